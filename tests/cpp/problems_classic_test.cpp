/*
 * Tests the single-objective benchmark problems and the boxing layer that turns their raw results
 * into fitness values. Two small fake problems first exercise the conversion of NaN, negative zero
 * and constraint violation. Three table builders then supply boxed problems with their expected
 * traits, and loops over those tables check descriptions, optima and gradients. Gradients are
 * requested through the extras argument, whose buffer must have one slot per gene, and are
 * compared with central differences of the value. Many expectations compare exact bits, so
 * reordering arithmetic in a problem can break them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "math.hpp"
#include "problems/classic.hpp"
#include "problems/problem.hpp"

namespace vp = varnexis::problems;
namespace vc = varnexis::problems::classic;
using varnexis::engine::Provided;
using varnexis::engine::extras::Extras;
using varnexis::genome::real::Reals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Takes the vector by value and moves it into the genome, so a caller that passes a named vector
// keeps its own copy.
Reals R(std::vector<double> g) { return Reals{std::move(g)}; }

// Unlike ==, this tells -0 from +0. Two NaNs match only when their payloads agree, so callers that
// expect NaN test for it separately.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// A constrained problem whose raw result is read off its genome: value gene 0,
// one inequality gene 1, one equality gene 2; writes its inequality when asked.
struct Echo final : vp::RealProblem<vp::ValueViolation> {
    // Equality slack used by evaluate: |gene 2| up to this amount adds no violation.
    double tolerance = 0.0001;
    std::string_view name() const { return "Echo"; }
    vp::Real representation() const { return vp::uniform_real(3, -1, 1); }
    std::optional<vp::Optimum<Reals>> optimum() const { return std::nullopt; }
    std::string_view reference() const { return "none"; }
    std::optional<std::string_view> reference_url() const { return std::nullopt; }
    // Braces fill the inequalities first and the equalities second, the same order as in the
    // violation tests below.
    vp::Constraints constraints(const Reals& g) const { return {{g.genes[1]}, {g.genes[2]}}; }
    vp::ValueViolation evaluate(const Reals& g) const override {
        return {g.genes[0], vp::Constraints::violation(constraints(g), tolerance)};
    }
    Provided provides() const override { return {1, false, false}; }
    // The constraint value is written before evaluate runs, so it is in the buffer even when the
    // value turns out NaN. The boxed test relies on that order.
    vp::ValueViolation evaluate_with(const Reals& g, const Extras& e) const override {
        if (e.constraint_values) (*e.constraint_values)[0] = g.genes[1];
        return evaluate(g);
    }
};
static_assert(vp::Problem<Echo>);

// A raw result that is exactly -0.
struct NegativeZero final : vp::RealProblem<double> {
    std::string_view name() const { return "NegativeZero"; }
    vp::Real representation() const { return vp::uniform_real(1, 0, 1); }
    std::optional<vp::Optimum<Reals>> optimum() const { return std::nullopt; }
    std::string_view reference() const { return "none"; }
    std::optional<std::string_view> reference_url() const { return std::nullopt; }
    double evaluate(const Reals&) const override { return -0.0; }
};

}  // namespace

TEST(ProblemViolation, SumsPositivePartsAndEqualityExcess) {
    // One constraint set, its equality tolerance and the expected sum. The last row mixes both
    // kinds: 1 from the inequality plus 2 - 0.5 from the equality gives 2.5.
    struct Case {
        vp::Constraints c;
        double tolerance;
        double expected;
    };
    const Case cases[] = {
        {{{-1.0, 0.0, 2.0, 0.5}, {}}, 0.0001, 2.5},
        {{{}, {0.0001, -0.0001}}, 0.0001, 0.0},          // |h| at the tolerance adds nothing
        {{{}, {-0.0003}}, 0.0001, 0.0003 - 0.0001},
        {{{}, {0.5, -0.25}}, 0.0, 0.75},                  // tolerance 0: every |h| counts
        {{{1.0}, {2.0}}, 0.5, 2.5},
    };
    for (const auto& c : cases) EXPECT_EQ(vp::Constraints::violation(c.c, c.tolerance), c.expected);
    // NaN > 0 is false, so a sum that merely skipped non-positive terms would lose the NaN. It has
    // to reach the result from either list, since the box uses it to mark the fitness invalid.
    EXPECT_TRUE(std::isnan(vp::Constraints::violation({{kNaN}, {}}, 0)));
    EXPECT_TRUE(std::isnan(vp::Constraints::violation({{}, {kNaN}}, 0)));
    EXPECT_TRUE(std::signbit(vp::Constraints::violation({}, 0)));  // the conversion makes it +0
}

TEST(ProblemBoxed, ConvertsRawResults) {
    // Genes such as 2.0 lie outside the declared -1 to 1 range. Evaluation does not check bounds,
    // so they can be used freely as raw values here.
    vp::Boxed<Echo> box{Echo{}};
    struct Case {
        std::vector<double> genes;
        double value, violation;  // NaN value = the invalid fitness
    };
    const Case cases[] = {
        {{2.0, -1.0, 0.0}, 2.0, 0.0},
        {{2.0, 0.5, 0.0}, 2.0, 0.5},
        {{-0.0, -1.0, 0.0}, 0.0, 0.0},  // -0 reported as +0
        {{kNaN, -1.0, 0.0}, kNaN, 0.0},
        {{1.0, kNaN, 0.0}, kNaN, 0.0},  // NaN constraint value
        {{1.0, 0.0, kNaN}, kNaN, 0.0},
    };
    for (const auto& c : cases) {
        // Both entry points must convert alike; with empty extras, Echo skips its write and
        // returns the same raw result.
        for (auto f : {box.evaluate(R(c.genes)), box.evaluate_with(R(c.genes), Extras{})}) {
            // NaN is accepted with whatever payload, while other values must match to the bit so
            // that a leftover -0 fails.
            EXPECT_TRUE(same_bits(f.value(), c.value) || (std::isnan(c.value) && std::isnan(f.value())));
            // An invalid fitness carries violation 0, also when the NaN came from a constraint and
            // the raw violation was itself NaN.
            EXPECT_TRUE(same_bits(f.violation(), c.violation));
        }
    }
    // Covers the other raw result type, a plain double without violation, where the sign of zero
    // has to be cleared as well.
    vp::Boxed<NegativeZero> zero{NegativeZero{}};
    EXPECT_TRUE(same_bits(zero.evaluate(R({0.5})).value(), 0.0));
    EXPECT_TRUE(same_bits(zero.evaluate_with(R({0.5}), Extras{}).value(), 0.0));

    // Extras written before an invalid result stay written.
    std::vector<double> cv{9.0};
    // The second slot of the extras holds the constraint values. Gene 0 is NaN, so the fitness is
    // invalid, yet the 9.0 must have become gene 1.
    auto f = box.evaluate_with(R({kNaN, 0.25, 0.0}), Extras{std::nullopt, std::span<double>(cv), std::nullopt});
    EXPECT_FALSE(f.is_valid());
    EXPECT_EQ(cv[0], 0.25);
}

TEST(ProblemBoxed, ForwardsTheProblem) {
    // Boxing erases the type behind a pointer, so each query below goes through the dynamic
    // interface and has to give what the concrete problem gives.
    auto box = vp::boxed(vc::Zakharov(3));
    EXPECT_EQ(box->name(), "Zakharov");
    EXPECT_TRUE(box->objective());
    EXPECT_EQ(box->real().size(), 3u);
    EXPECT_EQ(box->real().bound(2).min, -5.0);
    EXPECT_EQ(box->real().bound(2).max, 10.0);
    // The two problems cite the same source, so a differing text or link would mean one of them
    // was edited alone.
    EXPECT_EQ(box->reference(), vc::Trid(2).reference());
    EXPECT_EQ(box->reference_url(), vc::Trid(2).reference_url());
    auto c = box->constraints(R({1, 2, 3}));
    EXPECT_TRUE(c.inequalities.empty() && c.equalities.empty());
    auto p = box->provides();
    EXPECT_EQ(p.constraints, 0u);
    EXPECT_TRUE(p.gradient);
    EXPECT_FALSE(p.jacobian);
    auto o = box->optimum();
    ASSERT_TRUE(o);
    ASSERT_EQ(o->solutions.size(), 1u);
    EXPECT_EQ(o->solutions[0].genes, std::vector<double>(3, 0.0));
    EXPECT_TRUE(o->proven);
}

namespace {

// Expected traits of one scalable problem, along with an instance at its smallest size. The
// callback builds the same type at another size, which the type-erased instance cannot do; the
// death tests need it.
struct Entry {
    std::unique_ptr<vp::DynProblem> problem;
    std::uint64_t min_size;
    double low, high;
    bool gradient, link;
    std::function<void(std::uint64_t)> make;
};

// Builds the table row for type P. The lambda discards the object because only the constructor's
// size check matters.
template <class P>
Entry entry(std::uint64_t min, double low, double high, bool gradient, bool link) {
    return {vp::boxed(P(min)), min, low, high, gradient, link, [](std::uint64_t n) { (void)P(n); }};
}

// Returns a new table on each call, with each problem at its minimum size. The columns are minimum
// size, lower and upper bound, whether a gradient is provided and whether a reference link exists.
// A new scalable problem added here is picked up by the tests that loop over the table.
std::vector<Entry> all_classic() {
    std::vector<Entry> v;
    v.push_back(entry<vc::Sphere>(1, -100, 100, true, true));
    v.push_back(entry<vc::AxisParallelEllipsoid>(1, -5.12, 5.12, true, false));
    v.push_back(entry<vc::Schwefel1_2>(1, -100, 100, true, false));
    v.push_back(entry<vc::Rastrigin>(1, -5.12, 5.12, true, true));
    v.push_back(entry<vc::Rosenbrock>(2, -30, 30, true, true));
    v.push_back(entry<vc::Ackley>(1, -32, 32, true, true));
    v.push_back(entry<vc::Griewank>(1, -600, 600, true, true));
    v.push_back(entry<vc::Schwefel2_26>(1, -500, 500, true, false));
    v.push_back(entry<vc::Levy>(1, -10, 10, true, true));
    v.push_back(entry<vc::Zakharov>(1, -5, 10, true, true));
    v.push_back(entry<vc::Schwefel2_21>(1, -100, 100, false, false));
    v.push_back(entry<vc::Schwefel2_22>(1, -10, 10, false, false));
    v.push_back(entry<vc::StyblinskiTang>(1, -5, 5, true, true));
    v.push_back(entry<vc::DixonPrice>(2, -10, 10, true, true));
    // This range depends on the size: the bound is n squared, so 4 holds for n = 2 only. At n = 10
    // it is 100, which a later test checks.
    v.push_back(entry<vc::Trid>(2, -4, 4, true, true));
    v.push_back(entry<vc::Powell>(4, -4, 5, true, true));
    v.push_back(entry<vc::Michalewicz>(1, 0, 3.141592653589793, true, false));
    return v;
}

}  // namespace

TEST(ClassicProblems, DescribeThemselves) {
    for (const auto& e : all_classic()) {
        SCOPED_TRACE(std::string(e.problem->name()));
        auto real = e.problem->real();
        // The bounds loop would pass on an empty representation, so the size is asserted first.
        ASSERT_EQ(real.size(), e.min_size);
        for (const auto& b : real.bounds()) {
            EXPECT_EQ(b.min, e.low);
            EXPECT_EQ(b.max, e.high);
        }
        EXPECT_EQ(e.problem->provides().gradient, e.gradient);
        EXPECT_EQ(e.problem->provides().constraints, 0u);
        EXPECT_EQ(e.problem->reference_url().has_value(), e.link);
        EXPECT_FALSE(e.problem->reference().empty());
        auto o = e.problem->optimum();
        ASSERT_TRUE(o);
        EXPECT_TRUE(o->proven);
        // Stored minimisers must have as many genes as the problem, whatever size it was built
        // with.
        for (const auto& s : o->solutions) EXPECT_EQ(s.size(), e.min_size);
    }
}

TEST(ClassicProblemsDeathTest, RefuseTooFewDimensions) {
    for (const auto& e : all_classic()) {
        std::string name(e.problem->name());
        // Powell requires a multiple of 4 rather than a plain minimum, so its message differs and
        // is tested after the loop.
        if (name == "Powell") continue;
        // The message is built from the row, for example "Rosenbrock needs at least 2 dimensions,
        // got 1". Rewording it in the constructors breaks this match.
        std::string msg = name + " needs at least " + std::to_string(e.min_size) + " dimensions, got " +
                          std::to_string(e.min_size - 1);
        EXPECT_DEATH(e.make(e.min_size - 1), msg) << name;
    }
    // 0 is divisible by 4 but not positive, while 2 and 6 are positive but not multiples, so both
    // halves of the condition are covered.
    for (std::uint64_t n : {0, 2, 6})
        EXPECT_DEATH(vc::Powell{n}, "Powell needs a positive multiple of 4 dimensions, got " + std::to_string(n));
    EXPECT_EQ(vc::Powell(8).representation().size(), 8u);
}

TEST(ClassicProblems, EmptyGenome) {
    for (const auto& e : all_classic()) {
        std::string name(e.problem->name());
        double v = e.problem->evaluate(R({})).value();
        // Ackley averages over the gene count, which is 0/0 here. Schwefel2_22 adds a product to
        // its sum, and an empty product is 1. The other problems are plain sums or maxima and must
        // give +0.
        if (name == "Ackley")
            EXPECT_TRUE(std::isnan(v));
        else if (name == "Schwefel2_22")
            EXPECT_EQ(v, 1.0);
        else
            EXPECT_TRUE(same_bits(v, 0.0)) << name << " " << v;
    }
}

TEST(ClassicProblems, HandComputedValues) {
    struct Case {
        std::unique_ptr<vp::DynProblem> p;
        std::vector<double> genes;
        double expected;
    };
    // Two rows traced: Zakharov at {1, 2} has squares 5 and weighted sum 0.5 + 2 = 2.5, so 5 +
    // 6.25 + 39.0625 = 50.3125. Powell at {3, -1, 0, 1} gives 49 + 5 + 1 + 160 = 215. Rows with
    // fewer or more genes than the constructor argument show that the genome decides how many
    // terms are summed. The Schwefel2_21 rows show that a NaN gene is passed over by its maximum.
    Case cases[] = {
        {vp::boxed(vc::Sphere(3)), {1, 2, 3}, 14},
        {vp::boxed(vc::AxisParallelEllipsoid(3)), {1, 2, 3}, 36},
        {vp::boxed(vc::Schwefel1_2(3)), {1, 2, 3}, 46},
        {vp::boxed(vc::Rastrigin(30)), {0.5}, 20.25},  // the genome's own length counts
        {vp::boxed(vc::Rastrigin(2)), {1, 0.5}, 21.25},
        {vp::boxed(vc::Rosenbrock(2)), {0, 0}, 1},
        {vp::boxed(vc::Rosenbrock(2)), {2, 1}, 901},
        {vp::boxed(vc::Rosenbrock(2)), {5}, 0},
        {vp::boxed(vc::Schwefel2_26(2)), {1, -1}, 0},  // raw -0
        {vp::boxed(vc::Schwefel2_26(2)), {0, 4}, -(varnexis::math::sin(2.0) * 4)},
        {vp::boxed(vc::Zakharov(2)), {1, 2}, 50.3125},
        {vp::boxed(vc::Schwefel2_21(3)), {-3, 2, kNaN}, 3},
        {vp::boxed(vc::Schwefel2_21(1)), {kNaN}, 0},
        {vp::boxed(vc::Schwefel2_22(2)), {-1, 2}, 5},
        {vp::boxed(vc::StyblinskiTang(1)), {1}, -5},
        {vp::boxed(vc::DixonPrice(2)), {1, 1}, 2},
        {vp::boxed(vc::DixonPrice(3)), {2, 1, 1}, 4},
        {vp::boxed(vc::Trid(2)), {1, 1}, -1},
        {vp::boxed(vc::Powell(4)), {3, -1, 0, 1}, 215},
        {vp::boxed(vc::Powell(4)), {3, -1, 0, 1, 7, 7}, 215},  // partial block ignored
        {vp::boxed(vc::Powell(4)), {3, -1, 0}, 0},
    };
    for (auto& c : cases) {
        double v = c.p->evaluate(R(c.genes)).value();
        // Bits are compared because the box must deliver +0 where the raw sum is -0, which ==
        // would let through.
        EXPECT_TRUE(same_bits(v, c.expected)) << c.p->name() << ": " << v << " vs " << c.expected;
    }
    // Against the closed forms, to rounding.
    EXPECT_NEAR(vc::Griewank(2).evaluate(R({3, -2})),
                9.0 / 4000 + 4.0 / 4000 + 1 - std::cos(3.0) * std::cos(-2 / std::sqrt(2.0)), 1e-15);
    EXPECT_NEAR(vc::Ackley(2).evaluate(R({1, 1})), 20 - 20 * std::exp(-0.2) + std::exp(1.0) - std::exp(1.0), 1e-13);
    // At pi/2 the outer sine is 1 and the inner one is sin(pi/4) = 1/sqrt(2). Its 20th power is
    // 2^-10, hence 1/1024.
    EXPECT_NEAR(vc::Michalewicz(1).evaluate(R({1.5707963267948966})), -1.0 / 1024, 1e-15);
    // Gene 3 maps to w = 1.5. The next expression adds the three parts of the function: the
    // first-gene sine, one middle term and the closing term.
    double w = 1 + (3.0 - 1) / 4, s0 = std::sin(M_PI * w);
    double levy2 = s0 * s0 + (1 + 10 * std::pow(std::sin(M_PI * w + 1), 2)) * (w - 1) * (w - 1) +
                   (w - 1) * (w - 1) * (1 + std::pow(std::sin(2 * M_PI * w), 2));
    EXPECT_NEAR(vc::Levy(2).evaluate(R({3, 3})), levy2, 1e-14);
    // The concrete problem would return a raw NaN; the box is what turns it into an invalid
    // fitness.
    EXPECT_FALSE(vp::boxed(vc::Sphere(1))->evaluate(R({kNaN})).is_valid());
}

TEST(ClassicProblems, ValueAtTheOptimum) {
    // Exactly 0 at the stored point.
    std::vector<std::unique_ptr<vp::DynProblem>> zero;
    zero.push_back(vp::boxed(vc::Sphere(5)));
    zero.push_back(vp::boxed(vc::AxisParallelEllipsoid(5)));
    zero.push_back(vp::boxed(vc::Schwefel1_2(5)));
    zero.push_back(vp::boxed(vc::Rastrigin(5)));
    zero.push_back(vp::boxed(vc::Rosenbrock(5)));
    zero.push_back(vp::boxed(vc::Griewank(5)));
    zero.push_back(vp::boxed(vc::Zakharov(5)));
    zero.push_back(vp::boxed(vc::Schwefel2_21(5)));
    zero.push_back(vp::boxed(vc::Schwefel2_22(5)));
    zero.push_back(vp::boxed(vc::Powell(8)));
    // The stored optimum value and the evaluated one are checked separately, so a stale stored
    // value cannot hide behind a correct formula.
    for (const auto& p : zero) {
        auto o = p->optimum();
        EXPECT_EQ(o->value, 0.0);
        EXPECT_TRUE(same_bits(p->evaluate(o->solutions[0]).value(), 0.0)) << p->name();
    }
    // Near, not at, 0: the double constants are not the exact ones.
    EXPECT_EQ(vc::Ackley(4).evaluate(R({0, 0, 0, 0})), -4.440892098500626e-16);
    // With each w equal to 1, only sin(pi * w) squared remains. The double nearest pi gives about
    // 1.22e-16 there, and its square is about 1.5e-32.
    double levy = vc::Levy(3).evaluate(R({1, 1, 1}));
    EXPECT_GT(levy, 1e-32);
    EXPECT_LT(levy, 2e-32);

    struct Exact {
        std::unique_ptr<vp::DynProblem> p;
        double value;
    };
    // Trid's minimum follows -n(n + 4)(n - 1) / 6, so n = 6 gives -6 * 10 * 5 / 6 = -50. Stored
    // and evaluated values must agree exactly, so the order of summation matters for the
    // StyblinskiTang rows.
    Exact exact[] = {
        {vp::boxed(vc::StyblinskiTang(1)), -39.16616570377141},
        {vp::boxed(vc::StyblinskiTang(2)), -78.33233140754282},
        {vp::boxed(vc::StyblinskiTang(30)), -1174.9849711131424},
        {vp::boxed(vc::Trid(2)), -2},
        {vp::boxed(vc::Trid(6)), -50},
        {vp::boxed(vc::Trid(10)), -210},
    };
    for (auto& e : exact) {
        auto o = e.p->optimum();
        EXPECT_EQ(o->value, e.value) << e.p->name();
        EXPECT_EQ(e.p->evaluate(o->solutions[0]).value(), e.value) << e.p->name();
    }
    // Coordinate i, counted from 1, is i * (n + 1 - i): for n = 6 the second is 2 * 5 = 10.
    EXPECT_EQ(vc::Trid(6).optimum()->solutions[0].genes, (std::vector<double>{6, 10, 12, 12, 10, 6}));
    EXPECT_EQ(vc::Trid(10).optimum()->solutions[0].genes,
              (std::vector<double>{10, 18, 24, 28, 30, 30, 28, 24, 18, 10}));
    EXPECT_EQ(vc::Trid(10).representation().bound(0).min, -100.0);
    EXPECT_EQ(vc::Trid(10).representation().bound(9).max, 100.0);

    // Each coordinate after the first satisfies 2 * x[i]^2 = x[i-1], so 1 leads to 0.7071 and then
    // 0.5946. The last one enters only squared, which is why both signs are minimisers.
    auto dp = vc::DixonPrice(3).optimum();
    ASSERT_EQ(dp->solutions.size(), 2u);
    EXPECT_EQ(dp->solutions[0].genes, (std::vector<double>{1, 0.7071067811865476, 0.5946035575013605}));
    EXPECT_EQ(dp->solutions[1].genes, (std::vector<double>{1, 0.7071067811865476, -0.5946035575013605}));
    auto dp2 = vc::DixonPrice(2).optimum();
    // The residue is rounding: 2 * x^2 misses 1 by 2.2e-16 at the nearest double, and twice that
    // squared is 9.86e-32.
    for (const auto& s : dp2->solutions) EXPECT_EQ(vc::DixonPrice(2).evaluate(s), 9.860761315262648e-32);

    auto s26 = vc::Schwefel2_26(7).optimum();
    EXPECT_EQ(s26->value, 7.0 * -418.9828872724337);
    EXPECT_EQ(s26->solutions[0].genes, std::vector<double>(7, 420.96874635998205));
    // The coordinate is a rounded value and sines are summed seven times, so this comparison needs
    // a tolerance although the stored value is exact.
    EXPECT_NEAR(vc::Schwefel2_26(7).evaluate(s26->solutions[0]), s26->value, 1e-9);
}

TEST(ClassicProblems, MichalewiczOptimum) {
    struct Case {
        std::uint64_t n;
        double value;
    };
    const Case cases[] = {{1, -0.801303410099}, {2, -1.80130341010}, {5, -4.68765817909}, {10, -9.66015171564}};
    for (const auto& c : cases) {
        vc::Michalewicz m(c.n);
        auto o = m.optimum();
        ASSERT_EQ(o->solutions.size(), 1u);
        // The tolerance is relative. The optimum is negative, so fabs keeps the bound positive; a
        // negative bound would make the check fail.
        EXPECT_NEAR(o->value, c.value, std::fabs(c.value) * 1e-11) << c.n;
        // Exact equality holds only while the stored value is computed with the same operations as
        // evaluate.
        EXPECT_EQ(m.evaluate(o->solutions[0]), o->value);
    }
    auto two = vc::Michalewicz(2).optimum()->solutions[0].genes;
    EXPECT_NEAR(two[0], 2.20290552, 1e-7);
    EXPECT_NEAR(two[1], 1.57079632, 1e-7);
    // Coordinates already found do not move as n grows.
    auto ten = vc::Michalewicz(10).optimum()->solutions[0].genes;
    EXPECT_EQ(ten[0], two[0]);
    EXPECT_EQ(ten[1], two[1]);
    // The minimiser function counts coordinates from 0, so index 4 is the fifth gene. The terms
    // are separable, which is why a coordinate does not depend on n.
    EXPECT_EQ(ten[4], vc::michalewicz_minimizer(4));
}

namespace {

// Central differences of the raw value, one gene at a time.
std::vector<double> numeric_gradient(const vp::DynProblem& p, std::vector<double> x) {
    std::vector<double> g(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The step grows with the gene so that it is not lost in rounding: 1e-6 for a gene of
        // 0.25, 1e-4 for a gene of 100.
        double h = 1e-6 * std::max(1.0, std::fabs(x[i]));
        double keep = x[i];
        x[i] = keep + h;
        double up = p.evaluate(R(x)).value();
        x[i] = keep - h;
        double down = p.evaluate(R(x)).value();
        // The saved value is put back rather than undone by arithmetic, which would leave a
        // rounding error in the remaining differences.
        x[i] = keep;
        g[i] = (up - down) / (2 * h);
    }
    return g;
}

}  // namespace

TEST(ClassicProblems, GradientsMatchTheValue) {
    struct Case {
        std::unique_ptr<vp::DynProblem> p;
        std::vector<double> x;
    };
    // Smooth points chosen per problem. Trid with one gene and Powell with five check gradients
    // for genomes shorter or longer than the problem was built for, and the buffer follows the
    // genome.
    Case cases[] = {
        {vp::boxed(vc::Sphere(3)), {1.5, -2, 0.25}},
        {vp::boxed(vc::AxisParallelEllipsoid(3)), {1.5, -2, 0.25}},
        {vp::boxed(vc::Schwefel1_2(4)), {1.5, -2, 0.25, 3}},
        {vp::boxed(vc::Rastrigin(3)), {1.3, -2.2, 0.4}},
        {vp::boxed(vc::Rosenbrock(4)), {0.5, -1.2, 2, 0.3}},
        {vp::boxed(vc::Ackley(3)), {1.3, -2.2, 0.4}},
        {vp::boxed(vc::Griewank(4)), {3.1, -2, 5.5, 10}},
        {vp::boxed(vc::Schwefel2_26(3)), {100, -250, 3}},
        {vp::boxed(vc::Levy(4)), {1.3, -2.2, 0.4, 4}},
        {vp::boxed(vc::Levy(1)), {2.7}},
        {vp::boxed(vc::Zakharov(3)), {1.3, -2.2, 0.4}},
        {vp::boxed(vc::StyblinskiTang(3)), {1.3, -2.2, 0.4}},
        {vp::boxed(vc::DixonPrice(4)), {1.3, -2.2, 0.4, 0.9}},
        {vp::boxed(vc::Trid(4)), {1.3, -2.2, 0.4, 0.9}},
        {vp::boxed(vc::Trid(2)), {1.3}},
        {vp::boxed(vc::Powell(4)), {1.3, -2.2, 0.4, 0.9, 5}},
        {vp::boxed(vc::Michalewicz(3)), {1.1, 2.2, 0.7}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.p->name()));
        std::vector<double> g(c.x.size(), 123.0);  // stale contents must not leak into the result
        auto f = c.p->evaluate_with(R(c.x), Extras{std::span<double>(g), std::nullopt, std::nullopt});
        // Asking for a gradient must not change the value, even in the last bit.
        EXPECT_EQ(f, c.p->evaluate(R(c.x)));
        auto expected = numeric_gradient(*c.p, c.x);
        // The tolerance is relative for large slopes and 1e-5 absolute for small ones, so a
        // derivative near 0 does not demand impossible precision.
        for (std::size_t i = 0; i < g.size(); ++i)
            EXPECT_NEAR(g[i], expected[i], 1e-5 * std::max(1.0, std::fabs(expected[i]))) << "gene " << i;
    }
}

TEST(ClassicProblems, GradientEdgeCases) {
    // Fills the buffer with 7 before the call, so a slot that the problem forgets to write is
    // visible in the result.
    auto grad = [](const vp::DynProblem& p, std::vector<double> x) {
        std::vector<double> g(x.size(), 7.0);
        p.evaluate_with(R(x), Extras{std::span<double>(g), std::nullopt, std::nullopt});
        return g;
    };
    // The derivative of the square root divides by the root mean square, which is 0 at the origin.
    // The result must be zeros, not NaN.
    EXPECT_EQ(grad(*vp::boxed(vc::Ackley(3)), {0, 0, 0}), std::vector<double>(3, 0.0));
    auto st = vc::StyblinskiTang(2).optimum()->solutions[0].genes;
    EXPECT_EQ(grad(*vp::boxed(vc::StyblinskiTang(2)), st), std::vector<double>(2, 0.0));
    // The raw gradient keeps the sign of its zero; gradients do not get the -0 to +0 conversion
    // that fitness values get.
    EXPECT_TRUE(std::signbit(grad(*vp::boxed(vc::Schwefel2_26(1)), {0})[0]));
    // One gene forms no pair, so no term contributes, but the slot must still be overwritten with
    // 0.
    EXPECT_EQ(grad(*vp::boxed(vc::Rosenbrock(2)), {3}), std::vector<double>{0.0});
    // Genes 4 and 5 belong to an incomplete block of four. They add nothing to the value, and
    // their slots must become 0 rather than stay at 7.
    auto powell = grad(*vp::boxed(vc::Powell(4)), {3, -1, 0, 1, 7, 7});
    EXPECT_EQ(powell[4], 0.0);
    EXPECT_EQ(powell[5], 0.0);
    EXPECT_EQ(grad(*vp::boxed(vc::Powell(4)), {3, -1, 0}), std::vector<double>(3, 0.0));

    // Without a gradient the extras are not touched, whatever their length.
    std::unique_ptr<vp::DynProblem> flat[] = {vp::boxed(vc::Schwefel2_21(2)), vp::boxed(vc::Schwefel2_22(2))};
    for (const auto& p : flat) {
        // One slot for two genes: a problem that provides a gradient would abort on this length,
        // so passing also shows that no length check runs here.
        std::vector<double> g{7.0};
        std::vector<double> cv{8.0};
        auto f = p->evaluate_with(R({1, -2}), Extras{std::span<double>(g), std::span<double>(cv), std::nullopt});
        EXPECT_EQ(f, p->evaluate(R({1, -2})));
        EXPECT_EQ(g[0], 7.0);
        EXPECT_EQ(cv[0], 8.0);
    }
}

TEST(ClassicProblemsDeathTest, GradientBufferOfAnotherLength) {
    std::vector<double> g(2);
    // Three genes against a buffer of two. The length must match the genome exactly, and the call
    // aborts instead of writing part of the gradient.
    EXPECT_DEATH(vc::Sphere(3).evaluate_with(R({1, 2, 3}), Extras{std::span<double>(g), std::nullopt, std::nullopt}),
                 "a gradient has a value per gene");
}

namespace {

// Expected traits of a two-variable problem. Each variable has its own low and high pair, because
// Branin's two ranges differ. The gradient flag defaults to true so that rows omit it; Eggholder
// is the exception.
struct PlanarEntry {
    std::unique_ptr<vp::DynProblem> problem;
    double x1[2], x2[2];
    bool link;
    bool gradient = true;
};

// Lists the fixed-size planar problems; the tests below loop over it, with special cases chosen by
// name. A new row therefore has to meet the general expectations or get its own branch in the
// optimum test.
std::vector<PlanarEntry> all_planar() {
    std::vector<PlanarEntry> v;
    v.push_back({vp::boxed(vc::Beale{}), {-4.5, 4.5}, {-4.5, 4.5}, false});
    v.push_back({vp::boxed(vc::Booth{}), {-10, 10}, {-10, 10}, true});
    v.push_back({vp::boxed(vc::Branin{}), {-5, 10}, {0, 15}, true});
    v.push_back({vp::boxed(vc::Bohachevsky1{}), {-100, 100}, {-100, 100}, true});
    v.push_back({vp::boxed(vc::Bohachevsky2{}), {-100, 100}, {-100, 100}, true});
    v.push_back({vp::boxed(vc::Bohachevsky3{}), {-100, 100}, {-100, 100}, true});
    v.push_back({vp::boxed(vc::Easom{}), {-100, 100}, {-100, 100}, false});
    v.push_back({vp::boxed(vc::Eggholder{}), {-512, 512}, {-512, 512}, true, false});
    v.push_back({vp::boxed(vc::GoldsteinPrice{}), {-2, 2}, {-2, 2}, true});
    v.push_back({vp::boxed(vc::Himmelblau{}), {-5, 5}, {-5, 5}, false});
    v.push_back({vp::boxed(vc::Matyas{}), {-10, 10}, {-10, 10}, true});
    v.push_back({vp::boxed(vc::SchafferF6{}), {-100, 100}, {-100, 100}, false});
    v.push_back({vp::boxed(vc::SixHumpCamel{}), {-5, 5}, {-5, 5}, false});
    v.push_back({vp::boxed(vc::ThreeHumpCamel{}), {-5, 5}, {-5, 5}, true});
    return v;
}

}  // namespace

TEST(PlanarProblems, DescribeThemselves) {
    for (const auto& e : all_planar()) {
        SCOPED_TRACE(std::string(e.problem->name()));
        auto real = e.problem->real();
        ASSERT_EQ(real.size(), 2u);
        EXPECT_EQ(real.bound(0).min, e.x1[0]);
        EXPECT_EQ(real.bound(0).max, e.x1[1]);
        EXPECT_EQ(real.bound(1).min, e.x2[0]);
        EXPECT_EQ(real.bound(1).max, e.x2[1]);
        EXPECT_EQ(e.problem->reference_url().has_value(), e.link);
        EXPECT_EQ(e.problem->provides().gradient, e.gradient);
        // Eggholder's optimum is the one in this table that is not marked proven.
        EXPECT_EQ(e.problem->optimum()->proven, e.problem->name() != "Eggholder");
        EXPECT_FALSE(e.problem->evaluate(R({kNaN, 1})).is_valid());
    }
    // Problems that share a source must report identical text or links, so these pairs have to be
    // changed together.
    EXPECT_EQ(vc::Bohachevsky3{}.reference(), vc::Bohachevsky1{}.reference());
    EXPECT_EQ(vc::Bohachevsky2{}.reference_url(), vc::Bohachevsky1{}.reference_url());
    EXPECT_EQ(vc::Matyas{}.reference(), vc::ThreeHumpCamel{}.reference());
    EXPECT_EQ(vc::Booth{}.reference_url(), vc::ThreeHumpCamel{}.reference_url());
}

TEST(PlanarProblems, ValueAndGradientAtTheOptimum) {
    for (const auto& e : all_planar()) {
        std::string name(e.problem->name());
        // The branches first pin the number of minimisers and some coordinates. Branin's three lie
        // at -pi, pi and 3 * pi.
        auto o = e.problem->optimum();
        if (name == "Branin") {
            ASSERT_EQ(o->solutions.size(), 3u);
            EXPECT_EQ(o->solutions[0].genes, (std::vector<double>{-3.141592653589793, 12.275}));
            EXPECT_EQ(o->solutions[1].genes, (std::vector<double>{3.141592653589793, 2.275}));
            EXPECT_EQ(o->solutions[2].genes, (std::vector<double>{9.42477796076938, 2.475}));
            EXPECT_EQ(o->value, 0.3978873577297384);
        } else if (name == "Himmelblau") {
            ASSERT_EQ(o->solutions.size(), 4u);
            EXPECT_EQ(o->solutions[1].genes, (std::vector<double>{-2.805118086952745, 3.131312518250573}));
            EXPECT_EQ(o->solutions[3].genes, (std::vector<double>{3.5844283403304917, -1.8481265269644036}));
        } else if (name == "SixHumpCamel") {
            ASSERT_EQ(o->solutions.size(), 2u);
            EXPECT_EQ(o->solutions[1].genes, (std::vector<double>{-0.08984201310031806, 0.7126564030207396}));
        } else {
            ASSERT_EQ(o->solutions.size(), 1u) << name;
        }
        if (name == "Himmelblau" || name == "SixHumpCamel" || name == "Eggholder") {
            // Rounded minimisers: near the stored value, and only the closed-form point is exact.
            for (const auto& s : o->solutions)
                EXPECT_NEAR(e.problem->evaluate(s).value(), o->value, 1e-12) << name;
            // Solution 0 is the minimiser that doubles hold exactly, so value and gradient must be
            // exactly 0 there, which the rounded ones cannot promise.
            if (name == "Himmelblau") {
                std::vector<double> g(2, 5.0);
                auto f = e.problem->evaluate_with(o->solutions[0], Extras{std::span<double>(g), std::nullopt, std::nullopt});
                EXPECT_EQ(f.value(), 0.0);
                EXPECT_EQ(g, std::vector<double>(2, 0.0));
            }
            // These problems skip the exact checks below, which their rounded minimisers would not
            // meet.
            continue;
        }
        for (const auto& s : o->solutions) {
            std::vector<double> g(2, 5.0);
            auto f = e.problem->evaluate_with(s, Extras{std::span<double>(g), std::nullopt, std::nullopt});
            // Evaluating at the rounded multiples of pi gives a value a few units in the last
            // place below the stored optimum, so the computed number is pinned separately.
            if (name == "Branin") {
                EXPECT_EQ(f.value(), 0.39788735772973816);
                EXPECT_LT(std::fabs(g[0]), 1e-14);
                EXPECT_EQ(g[1], 0.0);
            } else {
                EXPECT_EQ(f.value(), o->value) << name;
                // Easom's gradient involves the sine of a rounded pi, so it is exempt from the
                // exact zero while its value still has to match.
                EXPECT_TRUE(name == "Easom" || g == std::vector<double>(2, 0.0)) << name;
            }
        }
    }
}

TEST(PlanarProblems, ValuesAndGradientsAwayFromTheOptimum) {
    // Two squares, (0 - 7)^2 + (0 - 5)^2 = 74. Beale below likewise sums 1.5, 2.25 and 2.625
    // squared, which doubles represent exactly.
    EXPECT_EQ(vc::Booth{}.evaluate(R({0, 0})), 74.0);
    EXPECT_EQ(vc::Beale{}.evaluate(R({0, 0})), 14.203125);
    EXPECT_NEAR(vc::Bohachevsky1{}.evaluate(R({1, 0})), 1 - 0.3 * std::cos(3 * M_PI) - 0.4 + 0.7, 1e-15);
    EXPECT_NEAR(vc::Bohachevsky2{}.evaluate(R({1, 0.5})),
                1.5 - 0.3 * std::cos(3 * M_PI) * std::cos(2 * M_PI) + 0.3, 1e-15);
    EXPECT_NEAR(vc::Bohachevsky3{}.evaluate(R({1, 0.5})), 1.5 - 0.3 * std::cos(5 * M_PI) + 0.3, 1e-14);

    // The exponent is about -21000, so the exponential becomes 0. The leading minus makes that -0,
    // and the box has to return +0.
    EXPECT_TRUE(same_bits(vp::boxed(vc::Easom{})->evaluate(R({-100, -100})).value(), 0.0));  // underflow
    EXPECT_NEAR(vc::Himmelblau{}.evaluate(R({0, 0})), 170.0, 0);
    EXPECT_EQ(vc::GoldsteinPrice{}.evaluate(R({0, 0})), 600.0);
    EXPECT_EQ(vc::ThreeHumpCamel{}.evaluate(R({1, 1})), (1.0 / 6 + 0.95) + 2);

    // Eggholder has no gradient and leaves the buffer alone.
    std::vector<double> untouched{4.0};
    vc::Eggholder{}.evaluate_with(R({1, 2}), Extras{std::span<double>(untouched), std::nullopt, std::nullopt});
    EXPECT_EQ(untouched[0], 4.0);

    for (const auto& e : all_planar()) {
        if (!e.gradient) continue;
        SCOPED_TRACE(std::string(e.problem->name()));
        std::vector<double> x{1.3, 0.7, 42.0};  // a third gene is ignored
        std::vector<double> g(3, 5.0);
        auto f = e.problem->evaluate_with(R(x), Extras{std::span<double>(g), std::nullopt, std::nullopt});
        // Compares against a genome without the third gene, which shows that 42 has no influence
        // on value or validity.
        EXPECT_EQ(f, e.problem->evaluate(R({1.3, 0.7})));
        auto expected = numeric_gradient(*e.problem, x);
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_NEAR(g[i], expected[i], 1e-5 * std::max(1.0, std::fabs(expected[i]))) << "gene " << i;
        // An ignored gene still owns a slot in the buffer, and its derivative is reported as 0
        // instead of the stale 5.
        EXPECT_EQ(g[2], 0.0);
    }
}

TEST(PlanarProblemsDeathTest, NeedTwoGenes) {
    // Unlike the scalable problems, which sum over whatever genes they get, a planar problem reads
    // its two genes by checked index and aborts when one is missing.
    EXPECT_DEATH(vc::Booth{}.evaluate(R({1})), "index out of range");
}

namespace {

// Expected traits of a problem driven by constant tables. One range is enough because its
// variables share the same bounds.
struct TabledEntry {
    std::unique_ptr<vp::DynProblem> problem;
    std::size_t genes;
    double low, high;
    bool link;
};

// Lists the table-driven problems with gene count, common range and whether a link exists. The
// gradient test also uses the range to pick its sample points.
std::vector<TabledEntry> all_tabled() {
    std::vector<TabledEntry> v;
    v.push_back({vp::boxed(vc::Hartmann3{}), 3, 0, 1, true});
    v.push_back({vp::boxed(vc::Hartmann6{}), 6, 0, 1, true});
    v.push_back({vp::boxed(vc::Kowalik{}), 4, -5, 5, true});
    v.push_back({vp::boxed(vc::Langermann{}), 2, 0, 10, true});
    v.push_back({vp::boxed(vc::Shekel5{}), 4, 0, 10, false});
    v.push_back({vp::boxed(vc::Shekel7{}), 4, 0, 10, false});
    v.push_back({vp::boxed(vc::Shekel10{}), 4, 0, 10, false});
    v.push_back({vp::boxed(vc::ShekelFoxholes{}), 2, -65.536, 65.536, true});
    return v;
}

}  // namespace

TEST(TabledProblems, DescribeThemselvesAndReachTheirOptimum) {
    for (const auto& e : all_tabled()) {
        SCOPED_TRACE(std::string(e.problem->name()));
        auto real = e.problem->real();
        ASSERT_EQ(real.size(), e.genes);
        for (const auto& b : real.bounds()) {
            EXPECT_EQ(b.min, e.low);
            EXPECT_EQ(b.max, e.high);
        }
        EXPECT_EQ(e.problem->reference_url().has_value(), e.link);
        EXPECT_TRUE(e.problem->provides().gradient);
        auto o = e.problem->optimum();
        ASSERT_EQ(o->solutions.size(), 1u);
        // These optima are numerical results, so they must be flagged as not proven, unlike those
        // of the scalable problems.
        EXPECT_FALSE(o->proven);
        // The allowed error is 1e-13, scaled up when the optimum is larger than 1 in size.
        EXPECT_NEAR(e.problem->evaluate(o->solutions[0]).value(), o->value, 1e-13 * std::max(1.0, std::fabs(o->value)));
    }
    EXPECT_EQ(vc::Hartmann6{}.reference_url(), vc::Hartmann3{}.reference_url());
    EXPECT_EQ(vc::Shekel10{}.reference(), vc::Shekel5{}.reference());
}

TEST(TabledProblems, KnownValues) {
    EXPECT_NEAR(vc::ShekelFoxholes{}.evaluate(R({-32, -32})), 0.99800383882, 1e-11);
    // The minimum is slightly off the centre of the hole, so the stored optimum must be lower than
    // the value at (-32, -32).
    EXPECT_GT(vc::ShekelFoxholes{}.evaluate(R({-32, -32})), vc::ShekelFoxholes{}.optimum()->value);
    // With all four parameters 0 the fitted curve vanishes, so the value is the sum of the squared
    // measurements. A mistyped entry in that table changes this sum.
    double a2 = 0;
    for (double a : {0.1957, 0.1947, 0.1735, 0.16, 0.0844, 0.0627, 0.0456, 0.0342, 0.0323, 0.0235, 0.0246}) a2 += a * a;
    EXPECT_NEAR(vc::Kowalik{}.evaluate(R({0, 0, 0, 0})), a2, 1e-15);
    EXPECT_FALSE(vp::boxed(vc::Kowalik{})->evaluate(R({0, 0, 0, -1})).is_valid());  // 0/0 at the third point
    // The three variants differ in how many terms they sum. At this point the result drops from
    // -0.154 to -1.837 and then to -1.859, so a variant using the wrong number of rows is caught.
    EXPECT_NEAR(vc::Shekel5{}.evaluate(R({2, 9, 2, 9})), -0.154, 5e-4);
    EXPECT_NEAR(vc::Shekel7{}.evaluate(R({2, 9, 2, 9})), -1.837, 5e-4);
    EXPECT_NEAR(vc::Shekel10{}.evaluate(R({2, 9, 2, 9})), -1.859, 5e-4);
    // Rows in the order the coordinates are tabled: hole 2 is at (-16, -32).
    EXPECT_LT(vc::ShekelFoxholes{}.evaluate(R({-16, -32})), 2.0);
    EXPECT_GT(vc::ShekelFoxholes{}.evaluate(R({-16, -32})), 1.99);
}

TEST(TabledProblems, GradientsMatchTheValue) {
    for (const auto& e : all_tabled()) {
        SCOPED_TRACE(std::string(e.problem->name()));
        auto x = e.problem->optimum()->solutions[0].genes;
        // For a range of 0 to 10, a coordinate of 4 becomes 3.6 + 0.05 = 3.65. At the optimum
        // itself the slopes would be near 0 and would test little.
        for (auto& xi : x) xi = xi * 0.9 + 0.05 * (e.high - e.low) * 0.1;  // off the optimum, inside the box
        x.push_back(3.0);  // an extra gene is ignored
        std::vector<double> g(x.size(), 5.0);
        auto f = e.problem->evaluate_with(R(x), Extras{std::span<double>(g), std::nullopt, std::nullopt});
        EXPECT_EQ(f, e.problem->evaluate(R(x)));
        auto expected = numeric_gradient(*e.problem, x);
        // Stops at the problem's own gene count; the appended gene is checked separately below and
        // must have derivative 0.
        for (std::size_t i = 0; i < e.genes; ++i)
            EXPECT_NEAR(g[i], expected[i], 1e-5 * std::max(1.0, std::fabs(expected[i]))) << "gene " << i;
        EXPECT_EQ(g.back(), 0.0);
    }
}
