/*
 * Checks multi-objective scoring and the Pareto operations built on it: construction and stored
 * form of scores, constrained domination, sorting into fronts, crowding distance and the gains
 * test. The sections build on one another. Domination is pinned by hand-worked cases first,
 * because the reference sorter used against the real one calls the same dominates function. Fronts
 * are lists of indices into the population, so expected values name positions and their order
 * matters. A failed score holds NaN objectives, which is why several checks compare bit patterns
 * or encoded bytes instead of doubles.
 */
#include "multi/pareto.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "compact.hpp"
#include "individual.hpp"
#include "rng.hpp"

namespace {

using namespace varnexis;
using multi::pareto::Front;
using multi::scores::Scores;
using fitness::Objective;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr auto Min = Objective::Minimize;
constexpr auto Max = Objective::Maximize;

// Dereferences the result unchecked, so callers must pass a violation that is not negative and no
// NaN. Failed scores come from Scores<2>::failed() instead.
Scores<2> s2(double a, double b, double violation = 0.0) { return *Scores<2>::try_constrained({a, b}, violation); }

// Plain double comparison can't do this job: -0.0 equals 0.0, and NaN never equals itself.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// ---------------------------------------------------------------- scores

TEST(Scores, ConstructionChecksViolationFirstThenObjectives) {
    // Negative zero is turned into positive zero in both the objectives and the violation, so
    // equal scores also have equal bits.
    auto ok = Scores<2>::try_constrained({1.0, -0.0}, -0.0);
    ASSERT_TRUE(ok);
    EXPECT_EQ(bits(ok->objective(1)), bits(0.0));
    EXPECT_EQ(bits(ok->violation()), bits(0.0));

    struct Case {
        std::array<double, 2> objectives;
        double violation;
        const char* message;
    };
    // The first row breaks both rules at once and expects the violation message, which fixes the
    // order of the checks. A NaN violation is reported as NaN, not as negative.
    const Case cases[] = {
        {{nan, nan}, -1.0, "invalid fitness: a constraint violation can't be negative, got -1"},
        {{1.0, 2.0}, -inf, "invalid fitness: a constraint violation can't be negative, got -inf"},
        {{1.0, 2.0}, -0.25, "invalid fitness: a constraint violation can't be negative, got -0.25"},
        {{nan, 1.0}, 0.0, "fitness value is NaN"},
        {{1.0, 2.0}, nan, "fitness value is NaN"},
    };
    for (const auto& c : cases) {
        auto r = Scores<2>::try_constrained(c.objectives, c.violation);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
        // The same bad input through constrained yields a failed score where try_constrained
        // yields an error.
        EXPECT_TRUE(Scores<2>::constrained(c.objectives, c.violation).is_failed());
    }

    // Infinity is a legal value for an objective and for a violation; NaN is what gets refused. A
    // violation above zero makes the score infeasible.
    auto infeasible = Scores<2>::try_constrained({1.0, inf}, inf);
    ASSERT_TRUE(infeasible);
    EXPECT_EQ(infeasible->objective(1), inf);
    EXPECT_EQ(infeasible->violation(), inf);
    EXPECT_FALSE(infeasible->is_feasible());
}

// Failed scores carry NaN, so a member by member comparison would make one differ from itself.
// Equality has to handle that state separately, and it also takes the violation into account.
TEST(Scores, EqualityTreatsFailedAsOneValue) {
    EXPECT_EQ(Scores<3>::failed(), Scores<3>::failed());
    EXPECT_NE(Scores<3>::failed(), *Scores<3>::try_constrained({1, 2, 3}, 0));
    EXPECT_EQ(s2(1, 2), s2(1, 2));
    EXPECT_NE(s2(1, 2), s2(1, 2, 0.5));
    EXPECT_EQ(bits(Scores<2>::failed().objective(1)), 0x7ff8000000000000u);
}

TEST(Scores, StoredFormRoundTripsAndRejectsBrokenInvariants) {
    // The stored form is the objectives followed by the violation, as little-endian doubles with
    // no length or flag: 1.0 ends in F0 3F, 2.0 ends in 40, and the last eight bytes are the zero
    // violation.
    const auto bytes = compact::encode(s2(1, 2));
    const std::vector<std::uint8_t> expected = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40,
                                                0, 0, 0, 0, 0, 0, 0,    0};
    EXPECT_EQ(bytes, expected);

    for (const auto& s : {s2(-inf, 3, inf), Scores<2>::failed(), s2(0.5, -2, 0.125)}) {
        auto back = compact::decode_with_rest<Scores<2>>(compact::encode(s));
        ASSERT_TRUE(back);
        // Comparing encoded bytes catches a changed bit pattern that == on doubles would let
        // through.
        EXPECT_EQ(compact::encode(back->value), compact::encode(s));
    }

    // Writes doubles straight to the writer, which produces byte strings that the checked
    // constructors would refuse to build.
    auto raw = [](std::array<double, 3> values) {
        compact::Writer w;
        for (double v : values) w.f64(v);
        return std::move(w).take();
    };
    // When every objective is NaN the value decodes as failed, and the stored violation of 5.0 is
    // dropped in favour of zero.
    auto failed = compact::decode_with_rest<Scores<2>>(raw({nan, nan, 5.0}));
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->value.is_failed());
    EXPECT_EQ(bits(failed->value.violation()), bits(0.0));

    auto negzero = compact::decode_with_rest<Scores<2>>(raw({-0.0, 1.0, -0.0}));
    ASSERT_TRUE(negzero);
    EXPECT_EQ(bits(negzero->value.objective(0)), bits(0.0));
    EXPECT_EQ(bits(negzero->value.violation()), bits(0.0));

    // NaN in just some of the objectives is neither a failed score nor a valid one, so decoding
    // rejects it. A negative or NaN violation is rejected too.
    EXPECT_EQ(compact::decode_with_rest<Scores<2>>(raw({nan, 1.0, 0.0})).error(), compact::ReadError::Rejected);
    EXPECT_EQ(compact::decode_with_rest<Scores<2>>(raw({1.0, 1.0, -1.0})).error(), compact::ReadError::Rejected);
    EXPECT_EQ(compact::decode_with_rest<Scores<2>>(raw({1.0, 1.0, nan})).error(), compact::ReadError::Rejected);
    // One byte short of three doubles is reported as ended input, distinct from a complete value
    // that breaks a rule.
    auto short_input = raw({1.0, 1.0, 0.0});
    short_input.pop_back();
    EXPECT_EQ(compact::decode_with_rest<Scores<2>>(short_input).error(), compact::ReadError::InputEnded);
}

// Individuals carry scores as their optional result.
struct Genes {
    std::vector<double> genes;
    friend bool operator==(const Genes&, const Genes&) = default;
    void assign_from(const Genes& o) { genes = o.genes; }
    // Must stay the mirror of read, since the round trip below compares the decoded individual
    // with the one it started from.
    void write(compact::Writer& w) const { w.f64s(genes); }
    static compact::Decoded<Genes> read(compact::Reader& r) {
        VX_TRY(auto g, r.f64s());
        return Genes{std::move(g)};
    }
};

TEST(Scores, TravelInsideAStoredIndividual) {
    using Ind = individual::Individual<Genes, Scores<3>>;
    Ind ind(Genes{{1.5}}, *Scores<3>::try_constrained({1, 2, 3}, 0.5), 7);
    auto back = compact::decode_with_rest<Ind>(compact::encode(ind));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, ind);
}

// ------------------------------------------------------------- domination

TEST(Dominates, ConstrainedRules) {
    using multi::pareto::dominates;
    const std::array<Objective, 2> mm{Min, Min};
    const auto failed = Scores<2>::failed();
    // Domination is strict: nothing dominates itself, and two failed scores leave each other
    // alone. Any other score beats a failed one, even an infeasible one.
    EXPECT_FALSE(dominates(failed, failed, mm));
    for (const auto& x : {s2(1, 1), s2(5, 5, 3.0), s2(-inf, inf)}) {
        EXPECT_TRUE(dominates(x, failed, mm));
        EXPECT_FALSE(dominates(failed, x, mm));
        EXPECT_FALSE(dominates(x, x, mm));
    }
    // Between infeasible scores the smaller violation wins whatever the objectives say: (9, 9)
    // with violation 1 beats (0, 0) with violation 2. With equal violations neither wins, even if
    // one has better objectives.
    EXPECT_TRUE(dominates(s2(9, 9, 1), s2(0, 0, 2), mm));
    EXPECT_FALSE(dominates(s2(0, 0, 2), s2(9, 9, 1), mm));
    EXPECT_FALSE(dominates(s2(0, 0, 0.5), s2(9, 9, 0.5), mm));
    EXPECT_TRUE(dominates(s2(9, 9), s2(0, 0, 0.5), mm));

    // With the first objective maximized, (2, 1) beats (1, 1) by being better there and equal on
    // the second. Against (1, 0) it is better on one and worse on the other, so neither dominates.
    const std::array<Objective, 2> xm{Max, Min};
    EXPECT_TRUE(dominates(s2(2, 1), s2(1, 1), xm));
    EXPECT_FALSE(dominates(s2(2, 1), s2(1, 0), xm));
    EXPECT_FALSE(dominates(s2(1, 0), s2(2, 1), xm));
    EXPECT_FALSE(dominates(s2(2, 1), s2(2, 1), xm));
}

// ----------------------------------------------------------------- sorting

TEST(NonDominatedSort, FixedCases) {
    using multi::pareto::non_dominated_sort;
    std::vector<Scores<2>> grid{s2(1, 1), s2(1, 2), s2(2, 1), s2(2, 2)};
    EXPECT_EQ(non_dominated_sort<2>(grid, {Min, Min}), (std::vector<Front>{{0}, {1, 2}, {3}}));
    EXPECT_EQ(non_dominated_sort<2>(grid, {Max, Max}), (std::vector<Front>{{3}, {1, 2}, {0}}));
    // An empty population gives no fronts at all, not one empty front.
    EXPECT_TRUE(non_dominated_sort<2>(std::vector<Scores<2>>{}, {Min, Min}).empty());

    // Feasible scores fill the first fronts, then infeasible ones follow by rising violation:
    // index 4 at 0.2, then 3 and 5 tied at 0.5 despite their different objectives. The failed
    // score comes last.
    std::vector<Scores<2>> mixed{s2(1, 2), s2(2, 1), s2(3, 3), s2(0, 0, 0.5), s2(0, 0, 0.2), s2(9, 9, 0.5),
                                 Scores<2>::failed()};
    EXPECT_EQ(non_dominated_sort<2>(mixed, {Min, Min}), (std::vector<Front>{{0, 1}, {2}, {4}, {3, 5}, {6}}));

    std::vector<Scores<2>> failed(3, Scores<2>::failed());
    EXPECT_EQ(non_dominated_sort<2>(failed, {Min, Min}), (std::vector<Front>{{0, 1, 2}}));

    // Infinities are ordered like ordinary numbers. Minimizing both, (5, 0) beats (inf, 0), while
    // (-inf, 1) is incomparable with (5, 0) and shares its front.
    std::vector<Scores<2>> infinite{s2(inf, 0), s2(5, 0), s2(-inf, 1)};
    EXPECT_EQ(non_dominated_sort<2>(infinite, {Min, Min}), (std::vector<Front>{{1, 2}, {0}}));
    EXPECT_EQ(non_dominated_sort<2>(infinite, {Max, Min}), (std::vector<Front>{{0}, {1}, {2}}));

    // Duplicates don't dominate one another, so they stay together in a single front.
    std::vector<Scores<4>> same(5, *Scores<4>::try_constrained({1, 2, 3, 4}, 0));
    EXPECT_EQ(non_dominated_sort<4>(same, {Min, Max, Min, Max}), (std::vector<Front>{{0, 1, 2, 3, 4}}));
}

// The textbook definition: a Scores sits one front after the last front that
// holds a Scores dominating it.
template <std::size_t N>
std::vector<Front> reference_sort(const std::vector<Scores<N>>& s, const std::array<Objective, N>& senses) {
    const std::size_t n = s.size();
    std::vector<std::size_t> level(n, 0);
    bool changed = true;
    // Raises levels until a full pass changes nothing, so the order of visiting pairs doesn't
    // matter. For (1, 1), (1, 2), (2, 1), (2, 2) minimized, the levels settle at 0, 1, 1, 2. It
    // ends only because domination has no cycles; a score dominating itself would loop forever.
    while (changed) {
        changed = false;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                if (multi::pareto::dominates(s[j], s[i], senses) && level[i] <= level[j]) {
                    level[i] = level[j] + 1;
                    changed = true;
                }
    }
    std::vector<Front> fronts;
    // Walking i upwards leaves the indices in each front ascending, the order the comparison with
    // the real sorter relies on.
    for (std::size_t i = 0; i < n; ++i) {
        if (level[i] >= fronts.size()) fronts.resize(level[i] + 1);
        fronts[level[i]].push_back(i);
    }
    return fronts;
}

// The objective count is a template argument, so it can't vary in a runtime loop. Wrapping each
// count in a type lets the typed suite instantiate the test once per count.
template <class T>
class SortPerObjectiveCount : public ::testing::Test {};
using Counts = ::testing::Types<std::integral_constant<std::size_t, 2>, std::integral_constant<std::size_t, 3>,
                                std::integral_constant<std::size_t, 4>, std::integral_constant<std::size_t, 5>,
                                std::integral_constant<std::size_t, 6>>;
TYPED_TEST_SUITE(SortPerObjectiveCount, Counts);

TYPED_TEST(SortPerObjectiveCount, SortMatchesTheDefinitionOnRandomPopulations) {
    constexpr std::size_t N = TypeParam::value;
    // The seed is fixed for each objective count, so a failing round comes back on every run. The
    // generator is not reseeded between rounds, so a round depends on those before it.
    auto rng = rng::StreamRng::seed_from_u64(17 + N);
    for (int round = 0; round < 40; ++round) {
        // Sizes run from 0 to 29, which includes the empty population.
        const std::size_t n = rng.index(30);
        std::array<Objective, N> senses;
        for (auto& s : senses) s = rng.index(2) ? Min : Max;
        std::vector<Scores<N>> pop;
        for (std::size_t i = 0; i < n; ++i) {
            const auto kind = rng.index(10);
            if (kind == 0) {
                pop.push_back(Scores<N>::failed());
                continue;
            }
            std::array<double, N> obj;
            // Few distinct values, so ties and duplicates are common.
            for (auto& v : obj) v = static_cast<double>(rng.index(4)) - 1.5;
            if (rng.index(8) == 0) obj[rng.index(N)] = rng.index(2) ? inf : -inf;
            // About one score in ten is infeasible, with a violation of 0.25, 0.5 or 0.75, few
            // enough values for equal violations to turn up.
            const double violation = kind == 1 ? 0.25 * static_cast<double>(1 + rng.index(3)) : 0.0;
            pop.push_back(*Scores<N>::try_constrained(obj, violation));
        }
        EXPECT_EQ(multi::pareto::non_dominated_sort<N>(pop, senses), reference_sort<N>(pop, senses))
            << "round " << round;
    }
}

// ----------------------------------------------------- crowding and gains

TEST(CrowdingDistance, FixedCases) {
    using multi::pareto::crowding_distance;
    auto cd = [](std::vector<Scores<2>> s, std::vector<std::size_t> front) {
        return crowding_distance<2>(s, front);
    };
    // The ends of an objective's order get infinity. The middle member adds its neighbours' gap
    // over the range for each objective: (3 - 0) / 3 twice, giving 2.0.
    EXPECT_EQ(cd({s2(0, 3), s2(1, 2), s2(3, 0)}, {0, 1, 2}), (std::vector<double>{inf, 2.0, inf}));
    // The second objective has zero range and adds nothing, so the middle gets (2 - 1) / 1 = 1.0
    // from the first alone. When no objective has a range, as in the next case, even the ends stay
    // at 0.
    EXPECT_EQ(cd({s2(1, 5), s2(1, 5), s2(2, 5)}, {0, 1, 2}), (std::vector<double>{inf, 1.0, inf}));
    EXPECT_EQ(cd({s2(1, 1), s2(1, 1), s2(1, 1)}, {0, 1, 2}), (std::vector<double>{0, 0, 0}));
    // One failed member sets the distances of the whole front to zero.
    EXPECT_EQ(cd({s2(1, 1), Scores<2>::failed(), s2(3, 3)}, {0, 1, 2}), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(cd({s2(1, 1), Scores<2>::failed()}, {0, 1}), (std::vector<double>{0, 0}));
    EXPECT_EQ(cd({s2(1, 1), s2(2, 2)}, {1, 0}), (std::vector<double>{inf, inf}));
    EXPECT_EQ(cd({s2(1, 1)}, {}), (std::vector<double>{}));
    // The first objective spans an infinite range and adds nothing; the second
    // still sees the members in its own order.
    EXPECT_EQ(cd({s2(-inf, 0), s2(0, 1), s2(inf, 3)}, {0, 1, 2}), (std::vector<double>{inf, 1.0, inf}));
    // Members are taken through the front's indices, in front order.
    EXPECT_EQ(cd({s2(3, 0), s2(9, 9), s2(0, 3), s2(1, 2)}, {2, 3, 0}), (std::vector<double>{inf, 2.0, inf}));
}

TEST(Gains, FixedCases) {
    using multi::pareto::gains;
    const std::array<Objective, 2> mm{Min, Min};
    // The result is true when some renewed score is neither equal to an old one nor dominated by
    // one.
    auto g = [&](std::vector<Scores<2>> renewed, std::vector<Scores<2>> old) { return gains<2>(renewed, old, mm); };
    EXPECT_FALSE(g({}, {}));
    EXPECT_FALSE(g({}, {s2(1, 1)}));
    // With nothing old to compare against, even a failed score counts as a gain; beside any valid
    // old score it doesn't.
    EXPECT_TRUE(g({Scores<2>::failed()}, {}));
    EXPECT_FALSE(g({Scores<2>::failed()}, {s2(1, 1)}));
    EXPECT_FALSE(g({s2(1, 1)}, {s2(1, 1)}));
    // (0, 2) is incomparable with (1, 1), so it counts although the other renewed score is a
    // repeat.
    EXPECT_TRUE(g({s2(1, 1), s2(0, 2)}, {s2(1, 1)}));
    EXPECT_FALSE(g({s2(2, 2)}, {s2(1, 1)}));
    // Both renewed scores already exist among the old ones. Losing (1, 1) and changing the order
    // make no gain.
    EXPECT_FALSE(g({s2(3, 0), s2(0, 3)}, {s2(0, 3), s2(1, 1), s2(3, 0)}));
    EXPECT_FALSE(g({s2(0, 0, 1)}, {s2(5, 5)}));
    EXPECT_TRUE(g({s2(0, 0, 1)}, {s2(5, 5, 2)}));
}

}  // namespace
