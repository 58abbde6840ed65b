// MOEA/D driven by hand through ask and tell and by the multi-objective
// engine: the neighbourhoods, the decomposition values, the builder's checks,
// the draw order of mating, the replacement rules, convergence on a
// ZDT1-like problem, thread-count independence and exact continuation after a
// save and restore.
#include "multi/moead.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "genome/integer.hpp"
#include "genome/real.hpp"
#include "multi/engine_impl.hpp"
#include "multi/moead_impl.hpp"
#include "multi_algorithm_testing.hpp"
#include "operator/crossover.hpp"
#include "operator/mutate.hpp"

namespace {

using namespace varnexis;
using namespace multi_testing;
using fitness::Objective;
using genome::real::Real;
using genome::real::Reals;
using multi::moead::Decomposition;
using multi::moead::Weight;
using multi::scores::Scores;
using operators::crossover::SimulatedBinaryCrossover;
using operators::mutate::PolynomialMutation;

// Half of all 64-bit values are at or above this one, so comparing a raw draw with it tests the
// top bit and makes a fair coin. breed_like and the copying test use it to replay the algorithm's
// one-half choices.
constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

// W weight vectors evenly spread from (e, 1 - e) to (1 - e, e).
std::vector<Weight<2>> spread(std::size_t w, double e = 0.0) {
    // Needs w of at least 2 to be useful: w = 1 divides 0.0 by 0.0 and yields NaN weights, while w
    // = 0 just returns an empty list. With w = 3 and e = 0, t runs through 0, 0.5 and 1 and the
    // vectors are (0, 1), (0.5, 0.5) and (1, 0).
    std::vector<Weight<2>> out;
    for (std::size_t i = 0; i < w; ++i) {
        const double t = e + (1.0 - 2.0 * e) * double(i) / double(w - 1);
        out.push_back({t, 1.0 - t});
    }
    return out;
}

// Operators that draw nothing, so that a test can follow every draw.
struct SwapFirst {  // exchanges the first genes
    // Only reported through recombines(); the swap in crossover happens whatever its value. The
    // builder test turns it off to reach the check that refuses a crossover without recombination
    // paired with a mutation rate of 0.
    bool on = true;
    void crossover(const Real&, Reals& a, Reals& b, rng::StreamRng&) const { std::swap(a.genes[0], b.genes[0]); }
    bool recombines() const noexcept { return on; }
    void write(compact::Writer& w) const { w.boolean(on); }
    static compact::Decoded<SwapFirst> read(compact::Reader& r) {
        VX_TRY(bool on, r.boolean());
        return SwapFirst{on};
    }
};
// The enumerator's position is its stored index, so reordering the names changes what written
// bytes mean.
enum class Change : std::uint8_t { Bump, Keep, Negate };
struct Mutation {  // the last gene: + 0.5, untouched, or negated
    Change change = Change::Bump;
    void mutate(const Real&, Reals& g, rng::StreamRng&) const {
        // Adding 0.5 makes a child that differs from its parent and so has to be evaluated. Keep
        // falls through both tests and leaves an exact copy, and Negate turns 0.0 into -0.0, which
        // the inheritance test relies on.
        if (change == Change::Bump) g.genes.back() += 0.5;
        if (change == Change::Negate) g.genes.back() = -g.genes.back();
    }
    void write(compact::Writer& w) const { w.variant(static_cast<std::uint32_t>(change)); }
    static compact::Decoded<Mutation> read(compact::Reader& r) {
        // The 3 has to follow the number of Change enumerators, because the cast below turns
        // whatever index is accepted straight into a Change.
        VX_TRY(auto c, r.variant(3));
        return Mutation{static_cast<Change>(c)};
    }
};

using Plain = multi::moead::Moead<Real, SwapFirst, Mutation, 2>;
using PlainBuilder = multi::moead::MoeadBuilder<Real, SwapFirst, Mutation, 2>;
static_assert(multi::algorithm::MultiObjectiveAlgorithm<Plain>);

// Returns the builder rather than the finished algorithm, so that a test can spoil or tune single
// fields before build(). The 20 neighbours exceed the population of the tests that keep this
// default, which makes each neighbourhood the whole population there. With both rates at 1, each
// child is crossed and mutated without a coin being drawn for either.
PlainBuilder plain(std::vector<Weight<2>> weights, std::vector<Reals> initial = {}, Change change = Change::Bump) {
    return PlainBuilder{.representation = *Real::uniform(2, {-1.0, 100.0}),
                        .crossover = SwapFirst{},
                        .mutation = Mutation{change},
                        .objectives = kMinMin,
                        .weights = std::move(weights),
                        .neighbors = 20,
                        .neighbor_mating = 0.9,
                        .max_replacements = 2,
                        .decomposition = Decomposition::Tchebycheff{},
                        .seed = 1,
                        .initial_genomes = std::move(initial),
                        .crossover_rate = 1.0,
                        .mutation_rate = 1.0};
}

// Genomes (10 m, 10 m + 1): far enough apart that a bumped copy equals no member.
std::vector<Reals> spaced(std::size_t w) {
    // Keep w at 10 or less for plain(): member 9 is (90, 91), but member 10 would be (100, 101),
    // and 101 lies above the gene range of -1 to 100. Exchanging first genes also gives something
    // new, for example (10, 1) from (0, 1) and (10, 11).
    std::vector<Reals> out;
    for (std::size_t m = 0; m < w; ++m) out.push_back(Reals{{10.0 * double(m), 10.0 * double(m) + 1.0}});
    return out;
}

// The shuffle from the back, on a copy of the algorithm's stream.
void shuffle_like(rng::StreamRng& s, std::vector<std::size_t>& list) {
    // The ranges drawn go down from the list's size to 2, so three entries cost two draws, of
    // ranges 3 and 2, and a list of one or no entry costs none. The number and order of these
    // draws matter as much as the result, since the tests compare the stream state afterwards.
    for (std::size_t r = list.size(); r >= 2; --r) std::swap(list[r - 1], list[s.index(r)]);
}

// ---- neighbourhoods -------------------------------------------------------------

TEST(MoeadNeighbourhoods, NearestFirstThenSelfThenTheLowerIndex) {
    using Lists = std::vector<std::vector<std::uint64_t>>;
    struct Case {
        const char* what;
        std::vector<Weight<2>> weights;
        std::uint64_t neighbors;
        Lists expected;
    };
    // In the raw distance case, (1, 0) is at squared distance 2 from (0, 1) and 13 from (3, 3), so
    // list 0 is {0, 1}; scaled to sum 1, (3, 3) would become (0.5, 0.5) and be the nearer one. In
    // the overflow case the squares of 1e200 are infinite, so the other vectors tie and the index
    // decides. Equal vectors are both at distance 0, yet vector 1 still lists itself ahead of
    // vector 0.
    const Case cases[] = {
        {"two vectors", {{0, 1}, {1, 0}}, 7, {{0, 1}, {1, 0}}},
        {"all kept", {{0, 1}, {0.5, 0.5}, {1, 0}}, 3, {{0, 1, 2}, {1, 0, 2}, {2, 1, 0}}},
        {"a tie for the last place goes to the lower index", {{0, 1}, {0.5, 0.5}, {1, 0}}, 2, {{0, 1}, {1, 0}, {2, 1}}},
        {"equal vectors list themselves first", {{0.5, 0.5}, {0.5, 0.5}, {1, 0}}, 2, {{0, 1}, {1, 0}, {2, 0}}},
        {"raw distances, not normalised", {{1, 0}, {0, 1}, {3, 3}}, 2, {{0, 1}, {1, 0}, {2, 0}}},
        {"overflowing distances tie", {{1e200, 0}, {0, 1e200}, {1, 1}}, 2, {{0, 1}, {1, 0}, {2, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(multi::moead::neighbourhoods<2>(c.weights, c.neighbors), c.expected);
    }
    // Summed from the first objective on, both distances from (0, 0, 1) are the
    // same double; another summation order tells them apart.
    const std::vector<Weight<3>> three{{0, 0, 1}, {0.2, 0.5, 0.3}, {0.5, 0.2, 0.3}};
    // The squared differences are 0.04, 0.25, 0.49 and 0.25, 0.04, 0.49. Adding the first two
    // gives the same double in either order, so the final sums are equal and index 1 comes before
    // 2. Starting from 0.49 would round along two different paths.
    EXPECT_EQ(multi::moead::neighbourhoods<3>(three, 3)[0], (std::vector<std::uint64_t>{0, 1, 2}));

    // A selection over many vectors agrees with sorting them all.
    const auto weights = spread(40);
    // Inner vectors of an even spread have neighbours at nominally equal distances on both sides,
    // so a cut after five entries often falls near a tie. The short selection must break such ties
    // exactly as the full ordering does.
    const auto some = multi::moead::neighbourhoods<2>(weights, 5);
    // Asking for 1000 neighbours out of 40 vectors is capped at 40, which gives the complete
    // ordering to compare with.
    const auto all = multi::moead::neighbourhoods<2>(weights, 1000);
    for (std::size_t j = 0; j < 40; ++j) {
        ASSERT_EQ(all[j].size(), 40u);
        EXPECT_EQ(some[j], std::vector<std::uint64_t>(all[j].begin(), all[j].begin() + 5));
        EXPECT_EQ(some[j][0], j);
    }
}

// ---- decomposition --------------------------------------------------------------

TEST(MoeadDecomposition, TchebycheffAndPbiValues) {
    const auto pbi = [](double theta) { return Decomposition(Decomposition::Pbi{theta}); };
    const Decomposition tch = Decomposition::Tchebycheff{};
    // With these senses the first objective is compared by its negative, and the ideal point is
    // already held in that form. An objective of 5 against an ideal of -7 therefore lies -5 - (-7)
    // = 2 away.
    constexpr multi::pareto::Senses<2> max_min{Objective::Maximize, Objective::Minimize};
    struct Case {
        const char* what;
        Decomposition d;
        std::array<double, 2> f, w, z;
        multi::pareto::Senses<2> senses;
        double expected;
    };
    // The first Tchebycheff case takes the larger of 0.5 * 2 and 0.25 * 1, so 1. A zero weight
    // times an infinite distance is NaN and must not win or poison the maximum: with one such term
    // the other term, 3, remains, and with nothing but NaN terms the maximum stays at its start of
    // minus infinity. PBI has no such skip, so an infinite ideal makes the whole value NaN.
    const Case cases[] = {
        {"the largest weighted distance", tch, {3, 2}, {0.5, 0.25}, {1, 1}, kMinMin, 1.0},
        {"a zero weight drops its objective", tch, {3, 1e300}, {1, 0}, {0, 0}, kMinMin, 3.0},
        {"a zero weight against an infinite distance is skipped", tch, {3, 2}, {1, 0}, {0, kInf}, kMinMin, 3.0},
        {"every term NaN", tch, {3, 2}, {0, 0}, {kInf, kInf}, kMinMin, -kInf},
        {"an unreached ideal", tch, {3, 2}, {1, 1}, {kInf, 0}, kMinMin, kInf},
        {"a maximised objective is negated", tch, {5, 0}, {1, 0}, {-7, 0}, max_min, 2.0},
        {"PBI along the weight", pbi(9), {3, 0}, {1, 0}, {0, 0}, kMinMin, 3.0},
        {"PBI with theta 0 is the projection", pbi(0), {1, 0}, {1, 1}, {0, 0}, kMinMin, 1.0 / std::sqrt(2.0)},
        {"PBI against the weight is negative", pbi(0), {-2, -2}, {1, 1}, {0, 0}, kMinMin, -2.0 * std::sqrt(2.0)},
        {"PBI of an unreached ideal", pbi(5), {3, 2}, {1, 0}, {kInf, 0}, kMinMin, kNaN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double v = c.d.value<2>(c.f, c.w, c.z, c.senses);
        // NaN is unequal to itself, so a plain comparison with an expected NaN would fail even
        // when the value is right.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(v)) << v;
        else
            EXPECT_DOUBLE_EQ(v, c.expected);
    }
    // The point (1, 0) projects onto the direction (1, 1) at (0.5, 0.5). Both the length along the
    // weight and the distance from it are 1 / sqrt(2), so the value is (1 + 5) / sqrt(2) = 3 *
    // sqrt(2). The tolerance allows for rounding in the square roots.
    EXPECT_NEAR(pbi(5).value<2>({1, 0}, {1, 1}, {0, 0}, kMinMin), 3.0 * std::sqrt(2.0), 1e-12);

    // The stored form is an index byte, 0 for Tchebycheff and 1 for PBI, and PBI adds theta as a
    // little-endian double. 5.0 has the bit pattern 0x4014000000000000, which is why the list
    // below ends in 0x14, 0x40. An index of 2 names no decomposition and is refused.
    EXPECT_EQ(compact::encode(tch), (std::vector<std::uint8_t>{0}));
    EXPECT_EQ(compact::encode(pbi(5)), (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0x14, 0x40}));
    const std::vector<std::uint8_t> two{2};
    EXPECT_EQ(decode<Decomposition>(two).error(), compact::ReadError::Rejected);
    EXPECT_EQ(*decode<Decomposition>(compact::encode(pbi(5))), pbi(5));
}

// ---- building --------------------------------------------------------------------

TEST(MoeadBuild, TheFirstFailingCheckIsReported) {
    const Reals ok{{0.5, 0.5}};
    struct Case {
        const char* what;
        // Applied to a builder that is valid as it stands, so the reported message comes from this
        // change alone.
        std::function<void(PlainBuilder&)> change;
        std::string message;  // empty: accepted
    };
    // Cases that break two settings at once pin the order of the checks: the weight count before
    // neighbors, neighbors before max_replacements, the rates before the number of initial
    // genomes, and that number before the genomes themselves. Reordering the checks in build()
    // changes which message the caller sees and fails these cases.
    const Case cases[] = {
        {"no weights", [](auto& b) { b.weights.clear(); },
         "invalid setting `weights`: MOEA/D needs at least 2 weight vectors, got 0"},
        {"one weight beats every later check", [](auto& b) { b.weights.resize(1); b.neighbors = 0; },
         "invalid setting `weights`: MOEA/D needs at least 2 weight vectors, got 1"},
        {"all zeros", [](auto& b) { b.weights[1] = {0, 0}; },
         "invalid setting `weights`: must be non-negative, finite and not all 0, got [0.0, 0.0]"},
        {"negative", [](auto& b) { b.weights[1] = {0.5, -0.5}; },
         "invalid setting `weights`: must be non-negative, finite and not all 0, got [0.5, -0.5]"},
        {"NaN", [](auto& b) { b.weights[0] = {kNaN, 1}; },
         "invalid setting `weights`: must be non-negative, finite and not all 0, got [NaN, 1.0]"},
        {"infinite, and only the first bad vector", [](auto& b) { b.weights = {{1, 0}, {kInf, 0}, {0, 0}}; },
         "invalid setting `weights`: must be non-negative, finite and not all 0, got [inf, 0.0]"},
        {"tiny components in exponent form", [](auto& b) { b.weights[0] = {1e-7, -1}; },
         "invalid setting `weights`: must be non-negative, finite and not all 0, got [1e-7, -1.0]"},
        {"negative zero is zero", [](auto& b) { b.weights[0] = {-0.0, 1}; }, ""},
        {"neighbors 1", [](auto& b) { b.neighbors = 1; }, "invalid setting `neighbors`: at least 2, got 1"},
        {"neighbors beats max_replacements", [](auto& b) { b.neighbors = 0; b.max_replacements = 0; },
         "invalid setting `neighbors`: at least 2, got 0"},
        {"more neighbors than vectors", [](auto& b) { b.neighbors = 1000; }, ""},
        {"mating above 1", [](auto& b) { b.neighbor_mating = 1.5; },
         "invalid setting `neighbor_mating`: must be between 0 and 1, got 1.5"},
        {"mating NaN", [](auto& b) { b.neighbor_mating = kNaN; },
         "invalid setting `neighbor_mating`: must be between 0 and 1, got NaN"},
        {"mating 0", [](auto& b) { b.neighbor_mating = 0; }, ""},
        {"mating 1", [](auto& b) { b.neighbor_mating = 1; }, ""},
        {"no replacement", [](auto& b) { b.max_replacements = 0; },
         "invalid setting `max_replacements`: must be at least 1"},
        {"negative theta", [](auto& b) { b.decomposition = Decomposition::Pbi{-1}; },
         "invalid setting `theta`: must be 0 or more and finite, got -1"},
        {"infinite theta", [](auto& b) { b.decomposition = Decomposition::Pbi{kInf}; },
         "invalid setting `theta`: must be 0 or more and finite, got inf"},
        {"theta -0", [](auto& b) { b.decomposition = Decomposition::Pbi{-0.0}; }, ""},
        {"rates both 0", [](auto& b) { b.crossover_rate = 0; b.mutation_rate = 0; },
         "invalid setting `mutation_rate`: crossover_rate and mutation_rate are both 0, so every child would be a "
         "copy of a parent"},
        {"no recombination and no mutation", [](auto& b) { b.crossover = SwapFirst{false}; b.mutation_rate = 0; },
         "invalid setting `mutation_rate`: mutation_rate is 0 and the crossover doesn't recombine (NoCrossover), so "
         "every child would be a copy of a parent"},
        {"a bad rate beats too many genomes", [&](auto& b) { b.crossover_rate = 2; b.initial_genomes.assign(4, ok); },
         "invalid setting `crossover_rate`: must be between 0 and 1, got 2"},
        {"too many genomes beats an invalid one", [&](auto& b) { b.initial_genomes = {ok, Reals{{1}}, ok, ok}; },
         "invalid setting `initial_genomes`: at most the 3 weight vectors, got 4"},
        {"one genome per vector", [&](auto& b) { b.initial_genomes.assign(3, ok); }, ""},
        {"the first invalid genome", [&](auto& b) { b.initial_genomes = {ok, Reals{{1}}, Reals{{1, 500}}}; },
         "invalid genome: expected 2 genes, got 1"},
        {"a gene outside its range", [&](auto& b) { b.initial_genomes = {Reals{{1, 500}}}; },
         "invalid genome: gene 1 is 500, outside -1.0..=100.0"},
        {"a gene on its bound", [&](auto& b) { b.initial_genomes = {Reals{{-1, 100}}}; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Three weight vectors, so four initial genomes are one too many and three fill the
        // population exactly. A new builder is made for each case because build() consumes it and
        // the change must not carry over.
        auto b = plain(spread(3));
        c.change(b);
        auto a = std::move(b).build();
        if (c.message.empty()) {
            EXPECT_TRUE(a) << a.error().message();
        } else {
            ASSERT_FALSE(a);
            EXPECT_EQ(a.error().message(), c.message);
        }
    }
}

// Ten weight vectors and three given genomes leave seven members for build() to draw. The given
// ones must take the first slots in their order, since a slot's index ties a member to its weight
// vector and neighbourhood.
TEST(MoeadBuild, AFreshRecordHoldsTheGivenGenomesFirstAndStartsEmpty) {
    auto given = spaced(3);
    auto b = plain(spread(10), given);
    b.neighbors = 4;
    b.neighbor_mating = 0.3;
    b.decomposition = Decomposition::Pbi{5};
    b.seed = 9;
    auto a = *std::move(b).build();
    const auto& members = a.population().individuals;
    ASSERT_EQ(members.size(), 10u);
    for (std::size_t m = 0; m < 3; ++m) EXPECT_EQ(members[m].genome(), given[m]);
    for (const auto& m : members) {
        EXPECT_FALSE(m.fitness);
        EXPECT_EQ(m.age, 0u);
    }
    // The builder must pass its own weights and neighbour count on unchanged, so the stored lists
    // have to equal those computed directly from the same input.
    EXPECT_EQ(a.neighbourhoods(), multi::moead::neighbourhoods<2>(spread(10), 4));
    EXPECT_TRUE(a.neighbor_chance() == rng::Chance::make(0.3));
    EXPECT_EQ(a.decomposition(), Decomposition(Decomposition::Pbi{5}));
    EXPECT_FALSE(a.variation().eliminate_duplicates);
    EXPECT_FALSE(a.started() || a.asked());
    EXPECT_EQ(a.generation() + a.evaluations() + a.last_improvement(), 0u);
    EXPECT_TRUE(a.offspring().empty() && a.pending().empty() && a.front().empty() && a.rejected().empty() &&
                a.spares().empty());
    // Infinity stands for an ideal that no score has reached yet, so the first feasible value
    // becomes the minimum in each objective without a special case.
    EXPECT_EQ(a.ideal(), (std::array<double, 2>{kInf, kInf}));

    // The seven random genomes and the stream depend on the seed alone.
    auto again = plain(spread(10), given);
    again.neighbors = 4;
    again.neighbor_mating = 0.3;
    again.decomposition = Decomposition::Pbi{5};
    again.seed = 9;
    // Comparing the encoded records covers the genomes, the settings and the stream state in one
    // go, so a difference in any stored field shows up here.
    EXPECT_EQ(bytes_of(*std::move(again).build()), bytes_of(a));

    // One genome per vector: nothing is drawn.
    auto full = *plain(spread(3), spaced(3)).build();
    EXPECT_TRUE(full.rng() == rng::StreamRng::seed_from_u64(1));

    auto unseeded = plain(spread(5));
    // Without a seed the builder picks one itself, and seed() must report the value it used.
    // Building again with that value has to give the same record, or an unseeded run could not be
    // repeated.
    unseeded.seed.reset();
    auto drawn = *std::move(unseeded).build();
    auto reseeded = plain(spread(5));
    reseeded.seed = drawn.seed();
    EXPECT_EQ(bytes_of(*std::move(reseeded).build()), bytes_of(drawn));
}

// ---- ask and tell ------------------------------------------------------------------

TEST(MoeadAskTell, CallsOutOfTurnAreRefusedWithoutChange) {
    auto a = *plain(spread(10)).build();
    expect_tell_without_ask_refused(a);
    // Kept from before the first ask and tell, to show later that scoring the initial population
    // draws nothing.
    const auto stream = a.rng();
    expect_first_ask_lists_the_population(a, 10);

    std::vector<Scores<2>> scores;
    // The nine points have objectives that add up to 9, such as (0, 9) and (8, 1), so none
    // dominates another and all nine belong in the front. Their smallest values, 0 and 1, are the
    // ideal point expected below.
    for (int k = 0; k < 9; ++k) scores.push_back(s2(k, 9 - k));
    auto short_tell = a.tell(scores);
    ASSERT_FALSE(short_tell);
    EXPECT_EQ(short_tell.error().message(), "expected 10 fitness values, got 9");
    // A tell with the wrong number of scores must leave the question open, so that the caller can
    // send the right number without asking again.
    EXPECT_TRUE(a.asked());
    // The violation of 0.5 makes this score infeasible. Its first objective, -1, is the smallest
    // of the ten, so counting it by mistake would show in both the ideal point and the front.
    scores.push_back(s2(-1, 20, 0.5));
    ASSERT_TRUE(a.tell(scores));
    // The successful tell has already answered the ask, so the same scores are refused the second
    // time.
    EXPECT_FALSE(a.tell(scores));

    // The first tell stores the scores and the ideal point, and nothing else moves.
    EXPECT_TRUE(a.rng() == stream);
    // Scoring the initial population counts its evaluations but is not a generation; the counter
    // first moves with the tell that follows the first breeding.
    EXPECT_EQ(a.generation(), 0u);
    EXPECT_EQ(a.evaluations(), 10u);
    EXPECT_EQ(a.last_improvement(), 0u);
    EXPECT_EQ(a.ideal(), (std::array<double, 2>{0, 1}));  // the infeasible (-1, 20) does not count
    EXPECT_EQ(a.front().size(), 9u);
    for (std::size_t k = 0; k < 10; ++k) {
        EXPECT_EQ(a.population().individuals[k].fitness, scores[k]);
        EXPECT_EQ(a.population().individuals[k].age, 0u);
    }
    EXPECT_TRUE(a.rejected().empty() && a.spares().empty());

    // The inner ask breeds the children, one for each subproblem, and the helper then checks that
    // asking again before a tell uses no further random numbers.
    expect_repeated_ask_draws_nothing(a, a.ask());
    EXPECT_EQ(a.offspring().size(), 10u);
}

// What a later ask of `a` must make, drawn on a copy of its stream: `a`'s
// crossover and mutation chances are one half each (a top-bit test), its
// pool chance never, always or one half.
struct Bred {
    // One entry per subproblem, including the children that already took over a parent's scores;
    // pending holds the positions of those still without any, in ascending order, and after is the
    // stream state once the last child is made.
    std::vector<multi::algorithm::Individual<Reals, 2>> children;
    std::vector<std::size_t> pending;
    rng::StreamRng after;
};
// For each child the draws come in this order: the pool coin, if there is one to toss, the pair of
// parents, the coin that orders them, the crossover coin, the coin that picks one of two
// candidates, and the mutation coin. The algorithm is only read and its stream copied, so this
// must run before the ask it predicts.
Bred breed_like(const Plain& a) {
    const auto& parents = a.population().individuals;
    const std::size_t n = parents.size();
    auto s = a.rng();
    auto top_set = [&s] { return s.next_u64() >= kTop; };
    // The stream given here only fills the field; the final state replaces it after the loop.
    Bred out{{}, {}, s};
    for (std::size_t i = 0; i < n; ++i) {
        const auto& pool = a.neighbourhoods()[i];
        bool local = false;
        if (pool.size() >= 2) {
            // Never and Always cost no draw, so only Half tosses a coin. An extra draw for the
            // fixed cases would shift every later number in the stream.
            switch (a.neighbor_chance().kind()) {
                case rng::Chance::Kind::Always: local = true; break;
                // A chance of one half succeeds when the top bit is clear, hence the negation here
                // and in the crossover and mutation tests below. The coins that choose between two
                // parents or two children take the second when the bit is set.
                case rng::Chance::Kind::Half: local = !top_set(); break;
                default: break;
            }
        }
        std::size_t x, y;
        if (local) {
            // The pair holds positions within the neighbourhood, which still have to be mapped to
            // member indices. In the other branch the pair is drawn from the whole population and
            // needs no mapping.
            auto [u, v] = s.sample_pair(pool.size());
            x = pool[u], y = pool[v];
        } else {
            std::tie(x, y) = s.sample_pair(n);
        }
        // The order of the parents matters later: p supplies the scores when the child equals
        // both, so this coin has to be drawn even where the pair itself leaves no choice.
        if (top_set()) std::swap(x, y);
        const auto &p = parents[x], &q = parents[y];
        Reals child;
        if (!top_set()) {
            Reals c1 = p.genome(), c2 = q.genome();
            std::swap(c1.genes[0], c2.genes[0]);
            child = top_set() ? c2 : c1;
        } else {
            // Without crossover one coin is still spent on choosing which parent to copy, so
            // crossed and copied children use the same number of draws.
            child = top_set() ? q.genome() : p.genome();
        }
        if (!top_set()) child.genes[1] += 0.5;
        std::optional<Scores<2>> inherited;
        // The comparison is made after mutation, and the first parent is asked first. A child
        // equal to either parent takes that parent's scores and is left out of pending; it is not
        // sent for evaluation again.
        if (child == p.genome())
            inherited = p.fitness;
        else if (child == q.genome())
            inherited = q.fitness;
        if (!inherited) out.pending.push_back(i);
        out.children.emplace_back(child, inherited, 0);
    }
    out.after = s;
    return out;
}

// Takes six subproblems through their first ask and tell, so the next ask breeds. Both rates at
// one half make each child toss the crossover and mutation coins that breed_like replays with the
// top bit.
Plain half_chances(double mating) {
    auto b = plain(spread(6), spaced(6));
    b.neighbors = 3;
    b.neighbor_mating = mating;
    b.crossover_rate = 0.5;
    b.mutation_rate = 0.5;
    auto a = *std::move(b).build();
    a.ask();
    std::vector<Scores<2>> scores;
    for (int m = 0; m < 6; ++m) scores.push_back(s2(m, 10 - m));
    EXPECT_TRUE(a.tell(scores));
    return a;
}

void expect_bred(Plain& a, const Bred& expected) {
    auto bred = a.ask();
    // Equal stream states show that no draw was added or left out, even where a wrong draw would
    // have happened to give the same children.
    EXPECT_TRUE(a.rng() == expected.after);
    EXPECT_EQ(std::vector(bred.individuals().begin(), bred.individuals().end()), expected.children);
    EXPECT_EQ(std::vector(bred.indices().begin(), bred.indices().end()), expected.pending);
}

TEST(MoeadAsk, EveryDrawComesInItsOrder) {
    // The three probabilities reach the three kinds of pool chance: never, one half and always.
    for (const double mating : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(mating);
        auto a = half_chances(mating);
        // Must come before the ask in expect_bred, which advances the stream that breed_like
        // copies.
        const auto expected = breed_like(a);
        expect_bred(a, expected);
        // Both kinds of child occur with this seed.
        EXPECT_FALSE(expected.pending.empty() || expected.pending.size() == 6u);
    }

    // Neighbourhoods of fewer than 2 entries (only a stored record can hold
    // them) mate in the whole population without a pool draw.
    auto a = half_chances(0.5);
    auto bytes = bytes_of(a);
    // Skips the variation settings, two bytes of senses, one byte for the weight count and six
    // weight vectors of two 8-byte doubles. What follows is the number of lists, then for each
    // list its length and its entries, one byte apiece at these sizes.
    const std::size_t lists = compact::encode(a.variation()).size() + 2 + 1 + 6 * 16;
    ASSERT_EQ(bytes[lists], 6);
    ASSERT_EQ(std::vector<std::uint8_t>(bytes.begin() + lists + 1, bytes.begin() + lists + 3),
              (std::vector<std::uint8_t>{3, 0}));
    // Lowering the length to 1 means the second and third entries must be cut out as well, or they
    // would be read as the start of list 1. After that cut the length of list 1 sits at lists + 3,
    // and its three entries follow at lists + 4.
    bytes[lists + 1] = 1;  // list 0 keeps only itself
    bytes.erase(bytes.begin() + lists + 3, bytes.begin() + lists + 5);
    bytes[lists + 3] = 0;  // list 1 is empty
    bytes.erase(bytes.begin() + lists + 4, bytes.begin() + lists + 7);
    auto shortened = decode<Plain>(bytes);
    ASSERT_TRUE(shortened);
    ASSERT_EQ(shortened->neighbourhoods()[0], (std::vector<std::uint64_t>{0}));
    ASSERT_TRUE(shortened->neighbourhoods()[1].empty());
    const auto expected = breed_like(*shortened);
    expect_bred(*shortened, expected);
    // An empty neighbour list ends its child's turn in the tell.
    ASSERT_TRUE(shortened->tell(std::vector<Scores<2>>(expected.pending.size(), s2(-50, -50))));
}

TEST(MoeadAsk, AChildThatRepeatsAParentTakesItsScores) {
    // Two members with one genome and different scores: a copy (no crossover,
    // a mutation that changes nothing) is equal to both and takes the scores
    // of the parent drawn first.
    auto b = plain(spread(2), {Reals{{1, 2}}, Reals{{1, 2}}}, Change::Keep);
    // The builder refuses a setup where both rates are 0, so the mutation rate stays at 1 and the
    // Keep mutation does the copying. Rates of 0 and 1, and a neighbour mating of 1, need no
    // coins, which leaves the three draws per child replayed below.
    b.crossover_rate = 0;
    b.neighbor_mating = 1;
    auto a = *std::move(b).build();
    a.ask();
    const std::vector<Scores<2>> scores{s2(1, 5), s2(5, 1)};
    ASSERT_TRUE(a.tell(scores));
    auto s = a.rng();
    std::vector<Scores<2>> inherited;
    for (std::size_t i = 0; i < 2; ++i) {
        s.sample_pair(2);  // always (0, 1) of the neighbourhood [i, other]
        const bool second = s.next_u64() >= kTop;
        s.next_u64();  // the coin that picks the parent to copy
        // The neighbourhood of i is [i, other], so the first parent is i unless the ordering coin
        // swapped the pair; with two members the other one is 1 - i. The copying coin cannot
        // matter here, as both genomes are equal and the first parent's scores win.
        inherited.push_back(scores[second ? 1 - i : i]);
    }
    auto bred = a.ask();
    EXPECT_TRUE(a.rng() == s);
    EXPECT_TRUE(bred.empty());
    ASSERT_EQ(a.offspring().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(a.offspring()[i].fitness, inherited[i]);
        EXPECT_EQ(a.offspring()[i].age, 0u);
    }

    // Nothing to evaluate, yet the tell is a whole generation that shuffles.
    ASSERT_TRUE(a.tell({}));
    // Inherited scores cost nothing, so the count stays at the two evaluations of the initial
    // population while the generation still advances.
    EXPECT_EQ(a.evaluations(), 2u);
    EXPECT_EQ(a.generation(), 1u);
    EXPECT_FALSE(a.rng() == s);

    // -0.0 is not 0.0: a child whose zero gene changed sign is new.
    auto z = plain(spread(2), {Reals{{1, 0.0}}, Reals{{1, 0.0}}}, Change::Negate);
    z.crossover_rate = 0;
    auto signed_zero = *std::move(z).build();
    signed_zero.ask();
    ASSERT_TRUE(signed_zero.tell(scores));
    // Both children are (1, -0.0). Comparing the genes as ordinary doubles would call them equal
    // to their parents and hand them old scores, so genome equality has to tell the two zeros
    // apart.
    EXPECT_EQ(signed_zero.ask().size(), 2u);
}

// ---- replacement -------------------------------------------------------------------

TEST(MoeadTell, ViolationsFailuresAndValuesDecideTheSlots) {
    // Two subproblems, weights (0, 1) and (1, 0), each the other's neighbour,
    // up to two replacements: every case below ends the same whatever order
    // the children and their neighbours are visited in.
    const auto failed = Scores<2>::failed();
    struct Case {
        const char* what;
        std::vector<Scores<2>> members, children;
        std::vector<int> slots;  // per slot: the child that holds it, or -1 for the old member
        std::vector<std::size_t> rejected;
        std::array<double, 2> ideal;
        std::uint64_t last_improvement;
    };
    // Fourth case: the children lower the ideal to (0, -1) first. Slot 0 weighs only the second
    // objective, where the member scores 4 + 1 = 5 and child 0 scores 0, so it takes the slot;
    // slot 1 weighs only the first, where the member's 4 beats 9. Fifth case: child 1 sits on the
    // ideal and beats child 0 by 0 to 1 in both slots, so child 0 ends up rejected even if it was
    // visited first and held a slot for a while.
    const Case cases[] = {
        {"a smaller violation takes the slot, a larger never does",
         {s2(0, 0, 0.3), s2(1, 1, 0.1)}, {s2(5, 5, 0.1), s2(6, 6, 0.3)}, {0, -1}, {1}, {kInf, kInf}, 1},
        {"a failed child takes nothing; a failed member gives way whatever the violation",
         {failed, s2(1, 1)}, {failed, s2(9, 9, 0.5)}, {1, -1}, {0}, {1, 1}, 0},
        {"an equal value keeps the member", {s2(2, 2), s2(2, 2)}, {s2(2, 2), s2(2, 2)}, {-1, -1}, {0, 1}, {2, 2}, 0},
        {"a strictly smaller value takes the slot; ideal from the children first",
         {s2(0, 4), s2(4, 0)}, {s2(9, -1), s2(9, 9)}, {0, -1}, {1}, {0, -1}, 1},
        {"a child that beats everything takes both slots, the other child none",
         {s2(0, 4), s2(4, 0)}, {s2(-4, -4), s2(-5, -5)}, {1, 1}, {0}, {-5, -5}, 1},
        {"an unreached ideal leaves only the violation rule",
         {s2(0, 0, 1), s2(0, 0, 2)}, {s2(-9, -9, 1), s2(-9, -9, 3)}, {-1, 0}, {1}, {kInf, kInf}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = *plain({{0, 1}, {1, 0}}, spaced(2)).build();
        a.ask();
        ASSERT_TRUE(a.tell(c.members));
        ASSERT_EQ(a.ask().size(), 2u);
        // Copied because the tell empties the offspring, and the genomes are needed afterwards to
        // see which child went where.
        const std::vector kids(a.offspring().begin(), a.offspring().end());
        ASSERT_TRUE(a.tell(c.children));

        const auto& pop = a.population().individuals;
        for (std::size_t j = 0; j < 2; ++j) {
            if (c.slots[j] < 0) {
                EXPECT_EQ(pop[j].fitness, c.members[j]) << j;
                // A member that keeps its slot grows one generation older, while a child enters
                // with age 0, so the age tells the two apart even where their scores are equal, as
                // in the third case.
                EXPECT_EQ(pop[j].age, 1u) << j;
            } else {
                const auto& kid = kids[static_cast<std::size_t>(c.slots[j])];
                EXPECT_EQ(pop[j].genome(), kid.genome()) << j;
                EXPECT_EQ(pop[j].fitness, c.children[static_cast<std::size_t>(c.slots[j])]) << j;
                EXPECT_EQ(pop[j].age, 0u) << j;
            }
        }
        ASSERT_EQ(a.rejected().size(), c.rejected.size());
        for (std::size_t r = 0; r < c.rejected.size(); ++r) {
            EXPECT_EQ(a.rejected()[r].genome(), kids[c.rejected[r]].genome());
            EXPECT_EQ(a.rejected()[r].fitness, c.children[c.rejected[r]]);
        }
        // One buffer left over from breeding, and one per child in a slot.
        EXPECT_EQ(a.spares().size(), 3u - c.rejected.size());
        EXPECT_EQ(a.ideal(), c.ideal);
        // Taking a slot does not count as an improvement by itself: in the second case child 1
        // replaces a failed member, yet the value stays 0.
        EXPECT_EQ(a.last_improvement(), c.last_improvement);  // 0: the front gained nothing
        EXPECT_TRUE(a.offspring().empty());
    }
}

TEST(MoeadTell, ShuffledVisitsAndNeighboursWithOneReplacementEach) {
    // Three subproblems with neighbourhoods of two: the visiting order takes
    // draws of ranges 3 and 2, then each neighbour list one of range 2. Every
    // child beats every member but ties with every other child, so each child
    // takes the first slot of its shuffled list that no child holds yet.
    auto b = plain({{1, 0}, {0.5, 0.5}, {0, 1}}, spaced(3));
    b.neighbors = 2;
    b.max_replacements = 1;
    // Without crossover each child is a parent with 0.5 added to its last gene. The spaced genomes
    // keep it different from every member, so all three children must be evaluated and can be told
    // apart.
    b.crossover_rate = 0;
    for (const std::uint64_t seed : {1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(seed);
        b.seed = seed;
        // Built from a copy, because build() consumes its builder and the loop needs this one
        // again for the next seed.
        auto a = *PlainBuilder(b).build();
        ASSERT_EQ(a.neighbourhoods(), (std::vector<std::vector<std::uint64_t>>{{0, 1}, {1, 0}, {2, 1}}));
        a.ask();
        ASSERT_TRUE(a.tell(std::vector<Scores<2>>{s2(1, 3), s2(2, 2), s2(3, 1)}));
        ASSERT_EQ(a.ask().size(), 3u);
        const std::vector kids(a.offspring().begin(), a.offspring().end());

        // Taken after the second ask, so the copy starts exactly where the tell begins to draw.
        auto s = a.rng();
        std::vector<std::size_t> order{0, 1, 2};
        shuffle_like(s, order);
        std::vector<int> holder(3, -1);
        // A child gets no slot when both of its neighbours' slots are taken. If child 0 takes slot
        // 0 and child 2 takes slot 1, child 1, whose list holds only 1 and 0, is left out, and
        // slot 2 keeps its old member.
        for (const std::size_t k : order) {
            std::vector<std::size_t> list(a.neighbourhoods()[k].begin(), a.neighbourhoods()[k].end());
            shuffle_like(s, list);
            for (const std::size_t j : list)
                if (holder[j] < 0) {
                    holder[j] = static_cast<int>(k);
                    break;
                }
        }
        // Scores of (-10, -10) become the ideal point, so each child has value 0 in every
        // subproblem. That is strictly better than the members and never strictly better than
        // another child, which is why a slot changes hands at most once.
        ASSERT_TRUE(a.tell(std::vector<Scores<2>>(3, s2(-10, -10))));
        // Also shows that the neighbour list is shuffled in full for each child, even for one that
        // finds no slot or stops at its first entry.
        EXPECT_TRUE(a.rng() == s);
        std::vector<std::size_t> losers;
        // Collected by child index, since the rejected children are expected in breeding order and
        // not in the shuffled order of the visits.
        for (std::size_t k = 0; k < 3; ++k)
            if (std::find(holder.begin(), holder.end(), static_cast<int>(k)) == holder.end()) losers.push_back(k);
        for (std::size_t j = 0; j < 3; ++j) {
            const auto& m = a.population().individuals[j];
            if (holder[j] < 0) {
                EXPECT_EQ(m.age, 1u);
            } else {
                EXPECT_EQ(m.age, 0u);
                EXPECT_EQ(m.genome(), kids[static_cast<std::size_t>(holder[j])].genome());
            }
        }
        ASSERT_EQ(a.rejected().size(), losers.size());
        for (std::size_t r = 0; r < losers.size(); ++r) EXPECT_EQ(a.rejected()[r].genome(), kids[losers[r]].genome());
    }
}

// ---- whole runs --------------------------------------------------------------------

using Algo = multi::moead::Moead<Real, SimulatedBinaryCrossover, PolynomialMutation, 2>;
using AlgoBuilder = multi::moead::MoeadBuilder<Real, SimulatedBinaryCrossover, PolynomialMutation, 2>;

// The mutation probability of 1 / genes changes one gene per child on average, whatever the genome
// length. The weights run from (0.01, 0.99) to (0.99, 0.01), and the build result is dereferenced
// unchecked, so the arguments must make a valid setup, with w at least 2.
Algo zdt_moead(std::size_t w, std::uint64_t seed, std::size_t genes = 10) {
    return *AlgoBuilder{.representation = *Real::uniform(genes, {0.0, 1.0}),
                        .crossover = SimulatedBinaryCrossover{20.0},
                        .mutation = *PolynomialMutation::per_gene(1.0 / double(genes), 20.0),
                        .objectives = kMinMin,
                        // A zero weight would leave one objective free at the ends.
                        .weights = spread(w, 0.01),
                        .neighbors = 10,
                        .neighbor_mating = 0.9,
                        .max_replacements = 2,
                        .decomposition = Decomposition::Tchebycheff{},
                        .seed = seed,
                        .initial_genomes = {},
                        .crossover_rate = 1.0,
                        .mutation_rate = 1.0}
                .build();
}

using Engine = multi::engine::MultiEngine<Algo, Zdt1>;

TEST(MoeadRun, ConvergesToTheFrontOfAZdt1LikeProblemUnderTheEngine) {
    auto run = Engine(zdt_moead(50, 2024), Zdt1{}).stop_when(engine::stop::Stop::generations(250)).run();
    ASSERT_TRUE(run);
    ASSERT_GE(run->front.size(), 30u);
    // Started at opposite ends, so the first member of the front sets both limits.
    double lo = 1.0, hi = 0.0;
    for (const auto& m : run->front) {
        const auto& s = *m.fitness;
        // The ideal front is f2 = 1 - sqrt(f1), and a point may lie at most 0.02 above it: at f1 =
        // 0.25 the curve is at 0.5, so 0.519 passes and 0.53 fails. The point is printed when the
        // check fails.
        EXPECT_LT(s.objective(1) - (1.0 - std::sqrt(s.objective(0))), 0.02) << s.objective(0) << " " << s.objective(1);
        lo = std::min(lo, s.objective(0));
        hi = std::max(hi, s.objective(0));
    }
    EXPECT_GT(hi - lo, 0.9);  // one solution per weight vector spreads them along the front
    EXPECT_EQ(run->generations, 250u);
}

TEST(MoeadRun, ParallelEvaluationChangesNothing) {
    // A function that builds the algorithm is passed, not a single object, so that each run can
    // start from an identical state with seed 11.
    expect_serial_and_parallel_runs_alike<Engine>([] { return zdt_moead(24, 11); }, 30);
}

TEST(MoeadCheckpoint, ARestoredRunContinuesBitForBit) {
    auto a = zdt_moead(12, 77, 5);
    // A few generations first, so that the saved record holds scores, ages, a front and an ideal
    // point instead of the empty starting state.
    for (int g = 0; g < 5; ++g) generation(a);
    expect_restored_run_continues(a);

    // Under the engine: a run resumed from its checkpoint ends like the unbroken one.
    expect_resumed_run_ends_like_the_unbroken_one<Engine>([] { return zdt_moead(16, 5, 6); });
}

// ---- stored form ---------------------------------------------------------------------

// Integer genomes and three objectives, so the record is generic beyond one kind.
struct SwapInts {
    void crossover(const genome::integer::Integer&, genome::integer::Integers& a, genome::integer::Integers& b,
                   rng::StreamRng&) const {
        std::swap(a.genes[0], b.genes[0]);
    }
    bool recombines() const noexcept { return true; }
    // The type has no settings, so its record is the single index 0, and the reader accepts one
    // possible index. That still gives a corrupt byte a chance to be refused.
    void write(compact::Writer& w) const { w.variant(0); }
    static compact::Decoded<SwapInts> read(compact::Reader& r) {
        VX_TRY_VOID(r.variant(1));
        return SwapInts{};
    }
};
using Ints = multi::moead::Moead<genome::integer::Integer, SwapInts, operators::mutate::UniformMutation, 3>;

// Four subproblems with three objectives, the middle one maximised so that the stored senses are
// not all alike. The range of -70 to 70 lets genes such as 64 need two bytes when stored.
Ints ints(std::vector<genome::integer::Integers> initial = {}) {
    using B = multi::moead::MoeadBuilder<genome::integer::Integer, SwapInts, operators::mutate::UniformMutation, 3>;
    return *B{.representation = *genome::integer::Integer::uniform(2, {-70, 70}),
              .crossover = SwapInts{},
              .mutation = {operators::mutate::Mode::count(1)},
              .objectives = {Objective::Minimize, Objective::Maximize, Objective::Minimize},
              .weights = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}},
              .neighbors = 2,
              .neighbor_mating = 0.5,
              .max_replacements = 1,
              .decomposition = Decomposition::Pbi{5},
              .seed = 42,
              .initial_genomes = std::move(initial),
              .crossover_rate = 0.9,
              .mutation_rate = 0.1}
                .build();
}

TEST(MoeadCheckpoint, TheRecordsBytesAndWhatItsReaderRefuses) {
    using genome::integer::Integers;
    const auto fresh = ints({Integers{{-1, 1}}, Integers{{-64, 64}}});
    const auto bytes = bytes_of(fresh);
    // The record starts with the variation settings, whose length is measured rather than written
    // down; the later offsets build on this one.
    const std::size_t at = compact::encode(fresh.variation()).size();
    // Senses, no count; 4 weight vectors of 3 floats; 4 lists of 2.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + 4),
              (std::vector<std::uint8_t>{1, 0, 1, 4}));
    // Three bytes of senses and one count byte make the 4; the weights take 4 * 3 * 8 = 96 bytes.
    const std::size_t lists = at + 4 + 4 * 3 * 8;
    EXPECT_EQ(bytes[lists], 4);
    // Weight (1, 0, 0) is at squared distance 2 from each of the other three vectors, so the lower
    // index wins and list 0 is itself, then 1.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + lists + 1, bytes.begin() + lists + 4),
              (std::vector<std::uint8_t>{2, 0, 1}));
    // The tail: ideal +inf three times, started, asked and three zero counters.
    std::vector<std::uint8_t> tail;
    // Positive infinity is 0x7FF0000000000000, stored with its lowest byte first. Three of these
    // and the five zero bytes added next make the 29 bytes compared.
    for (int k = 0; k < 3; ++k) tail.insert(tail.end(), {0, 0, 0, 0, 0, 0, 0xF0, 0x7F});
    tail.insert(tail.end(), {0, 0, 0, 0, 0});
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 29, bytes.end()), tail);
    // The genes -1, 1, -64, 64 as zig-zag varints, in the population.
    const std::vector<std::uint8_t> genes{2, 0x01, 0x02, 0, 0, 2, 0x7F, 0x80, 0x01, 0, 0};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), genes.begin(), genes.end()), bytes.end());

    auto back = decode<Ints>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(bytes_of(*back), bytes);
    auto longer = bytes;
    longer.push_back(0xFF);
    compact::Reader r(longer);
    ASSERT_TRUE(Ints::read(r));
    EXPECT_EQ(r.remaining(), 1u);  // bytes after the record are left alone

    // Each proper prefix of the record must report that the input ended, so a truncated file is
    // never taken for a complete record or for a different fault.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        ASSERT_EQ(decode<Ints>(std::span(bytes).first(cut)).error(), compact::ReadError::InputEnded) << cut;

    struct Fault {
        const char* what;
        std::size_t position;
        std::uint8_t byte;
        compact::ReadError error;
    };
    // After the lists, neighbor_mating, its chance (one half: one byte) and max_replacements.
    const std::size_t chance = lists + 1 + 4 * 3 + 8;
    const std::size_t decomposition = chance + 2;
    // The two flag bytes are the first of the last five. A 2 there is no boolean, while a 1 is
    // readable but contradicts the rest of the record: a fresh one has no children waiting and no
    // scores, so the reader has to compare fields with each other. The neighbour index 4 is
    // likewise one past the last subproblem, 3.
    const Fault faults[] = {
        {"a sense index of 2", at + 1, 2, compact::ReadError::Rejected},
        {"a neighbour beyond the subproblems", lists + 2, 4, compact::ReadError::Rejected},
        {"a decomposition index of 2", decomposition, 2, compact::ReadError::Rejected},
        {"a started flag of 2", bytes.size() - 5, 2, compact::ReadError::BadBool},
        {"an asked flag of 2", bytes.size() - 4, 2, compact::ReadError::BadBool},
        {"asked without candidates", bytes.size() - 4, 1, compact::ReadError::Rejected},
        {"started without scores", bytes.size() - 5, 1, compact::ReadError::Rejected},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.what);
        auto bad = bytes;
        bad[f.position] = f.byte;
        auto got = decode<Ints>(bad);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), f.error);
    }

    // A count of 2^40 weight vectors reserves nothing and runs out of input.
    std::vector<std::uint8_t> huge(bytes.begin(), bytes.begin() + at + 3);
    // Each 0x80 contributes seven zero bits and announces another byte, so after five of them 0x20
    // is shifted by 35: 32 * 2^35 = 2^40. Only three bytes follow, so a reader that trusted the
    // count for its allocation would fail on memory before it noticed the missing input.
    huge.insert(huge.end(), {0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 1, 2, 3});
    EXPECT_EQ(decode<Ints>(huge).error(), compact::ReadError::InputEnded);

    // A pool chance that does not match its probability is kept as stored.
    auto mismatched = bytes;
    ASSERT_EQ(mismatched[chance], 2);  // one half
    mismatched[chance] = 1;            // always
    auto kept = decode<Ints>(mismatched);
    ASSERT_TRUE(kept);
    // The chance and the probability are separate stored fields, and the reader takes each as it
    // finds it. Recomputing the chance on reading would give one half here and change the draws of
    // a continued run.
    EXPECT_TRUE(kept->neighbor_chance() == rng::Chance::always());
    EXPECT_EQ(kept->neighbor_mating(), 0.5);
}

TEST(MoeadCheckpoint, IntegerRecordsRunAndResume) {
    auto a = ints();
    auto step = [](Ints& alg) {
        std::vector<Scores<3>> scores;
        // Only genomes that still need scores are listed, so there may be fewer than four when
        // children copy a parent. The scores must be pushed in the same order.
        for (const auto& g : alg.ask()) {
            const double x = double(g.genes[0]), y = double(g.genes[1]);
            // Genomes whose genes add up to more than 60 get a violation of 1, so the run can also
            // pass through the constraint rules.
            scores.push_back(*Scores<3>::try_constrained({x * x, x - y, y * y}, x + y > 60 ? 1.0 : 0.0));
        }
        ASSERT_TRUE(alg.tell(scores));
    };
    for (int g = 0; g < 4; ++g) step(a);
    // Decoded after four steps, when the record has scores and three generations behind it; from
    // here the original and the copy must draw and decide alike.
    auto b = *decode<Ints>(bytes_of(a));
    for (int g = 0; g < 6; ++g) {
        step(a);
        step(b);
    }
    EXPECT_EQ(bytes_of(a), bytes_of(b));
    // Ten steps make nine generations, because the first one only scores the initial population.
    EXPECT_EQ(a.generation(), 9u);
}

}  // namespace
