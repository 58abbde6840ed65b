/*
 * Checks single-objective engineering design problems through one table of expected facts. The
 * designs function builds the boxed problems together with their gene count, constraint count,
 * bounds and optimum status, and several tests walk that table to compare descriptions, stored
 * optima, constraint buffers and the handling of odd genomes. Other tests call the static formulas
 * directly to check rounding of discrete genes and the growth that makes computed optima feasible.
 * An integer gear problem and a set of aborting calls are covered separately, since they do not
 * fit the table.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "problems/engineering.hpp"
#include "problems/problem.hpp"

namespace vp = varnexis::problems;
namespace ve = varnexis::problems::engineering;
using varnexis::engine::extras::Extras;
using varnexis::genome::integer::Integers;
using varnexis::genome::real::Reals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Reals R(std::vector<double> g) { return Reals{std::move(g)}; }

// Compares representations instead of values, so a NaN matches an identical NaN and -0.0 differs
// from 0.0. Plain == would decide both cases the other way.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Expected facts for one problem. The flag proven mirrors the optimum's own flag, link says
// whether a reference URL exists, and bounds holds one min and max pair per gene.
struct Shape {
    std::unique_ptr<vp::DynProblem> problem;
    std::size_t genes, inequalities;
    bool proven, link;
    std::vector<std::pair<double, double>> bounds;
};

// Builds a fresh table on each call. The order has to match the names array in DescribeThemselves,
// which is indexed in parallel. Entries are pushed one by one because Shape owns a unique_ptr and
// cannot be copied out of an initializer list.
std::vector<Shape> designs() {
    std::vector<Shape> v;
    v.push_back({vp::boxed(ve::WeldedBeam()), 4, 7, false, false, {{0.1, 2}, {0.1, 10}, {0.1, 10}, {0.1, 2}}});
    v.push_back({vp::boxed(ve::WeldedBeamRagsdell()), 4, 5, false, true,
                 {{0.125, 10}, {0.1, 10}, {0.1, 10}, {0.1, 10}}});
    v.push_back({vp::boxed(ve::PressureVessel()), 4, 4, true, true,
                 {{0.0625, 6.1875}, {0.0625, 6.1875}, {10, 200}, {10, 200}}});
    v.push_back({vp::boxed(ve::TensionCompressionSpring()), 3, 4, false, false, {{0.05, 2}, {0.25, 1.3}, {2, 15}}});
    v.push_back({vp::boxed(ve::SpeedReducer()), 7, 11, false, true,
                 {{2.6, 3.6}, {0.7, 0.8}, {17, 28}, {7.3, 8.3}, {7.8, 8.3}, {2.9, 3.9}, {5.0, 5.5}}});
    v.push_back({vp::boxed(ve::ThreeBarTruss()), 2, 3, true, false, {{0, 1}, {0, 1}}});
    v.push_back({vp::boxed(ve::CantileverBeam()), 5, 1, true, true,
                 std::vector<std::pair<double, double>>(5, {0.01, 100})});
    v.push_back({vp::boxed(ve::CarSideImpact()), 7, 10, false, true,
                 {{0.5, 1.5}, {0.45, 1.35}, {0.5, 1.5}, {0.5, 1.5}, {0.875, 2.625}, {0.4, 1.2}, {0.4, 1.2}}});
    return v;
}

}  // namespace

TEST(EngineeringProblems, DescribeThemselves) {
    const char* names[] = {"WeldedBeam",   "WeldedBeamRagsdell", "PressureVessel", "TensionCompressionSpring",
                           "SpeedReducer", "ThreeBarTruss",      "CantileverBeam", "CarSideImpact"};
    auto problems = designs();
    // Guards the parallel indexing below: a problem added to designs without a name would
    // otherwise read past the end of names.
    ASSERT_EQ(problems.size(), 8u);
    for (std::size_t i = 0; i < problems.size(); ++i) {
        const auto& s = problems[i];
        const auto& p = *s.problem;
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(p.name(), names[i]);
        EXPECT_TRUE(p.objective());
        EXPECT_FALSE(p.reference().empty());
        EXPECT_EQ(p.reference_url().has_value(), s.link);
        auto real = p.real();
        ASSERT_EQ(real.size(), s.genes);
        for (std::size_t k = 0; k < s.genes; ++k) {
            EXPECT_EQ(real.bound(k).min, s.bounds[k].first);
            EXPECT_EQ(real.bound(k).max, s.bounds[k].second);
        }
        auto pr = p.provides();
        EXPECT_EQ(pr.constraints, s.inequalities);
        EXPECT_FALSE(pr.gradient);
        EXPECT_FALSE(pr.jacobian);
        // A genome of ones lies outside some of the bounds, for example the speed reducer's first
        // gene starts at 2.6. That does not matter here, as only the number of returned values is
        // checked.
        auto c = p.constraints(R(std::vector<double>(s.genes, 1.0)));
        EXPECT_EQ(c.inequalities.size(), s.inequalities);
        EXPECT_TRUE(c.equalities.empty());
        auto o = p.optimum();
        ASSERT_TRUE(o);
        ASSERT_EQ(o->solutions.size(), 1u);
        EXPECT_EQ(o->proven, s.proven);
        // The stored solution has to pass the problem's own representation check, so its gene
        // count and ranges cannot drift apart from the bounds above.
        EXPECT_TRUE(real.validate(o->solutions[0]).has_value());
    }
}

TEST(EngineeringProblems, StoredOptimaEvaluateToTheirValues) {
    for (const auto& s : designs()) {
        const auto& p = *s.problem;
        std::string name(p.name());
        SCOPED_TRACE(name);
        auto o = p.optimum();
        auto f = p.evaluate(o->solutions[0]);
        if (name == "SpeedReducer") {
            // The published design is rounded: it gives another value and
            // misses g5 and g6 by a hair.
            EXPECT_EQ(f.value(), 2996.3478491063647);
            auto g = p.constraints(o->solutions[0]).inequalities;
            EXPECT_NEAR(g[4], 6.0e-7, 0.05e-7);
            EXPECT_NEAR(g[5], 1.3e-7, 0.05e-7);
            // The violation is the sum of the positive constraint values, about 6.0e-7 + 1.3e-7 =
            // 7.3e-7. Equality with these two terms also shows that the other nine add nothing.
            EXPECT_EQ(f.violation(), g[4] + g[5]);
            continue;
        }
        if (s.proven) {
            // Computed optima are made feasible; their value is the analytic one.
            EXPECT_EQ(f.violation(), 0.0);
            EXPECT_NEAR(f.value(), o->value, o->value * 1e-9);
        } else {
            // Optima not marked as proven must reproduce their stored value exactly. No claim
            // about their violation is made here.
            EXPECT_EQ(f.value(), o->value);
        }
    }
}

TEST(EngineeringProblems, ComputedOptimaAreGrownUntilFeasible) {
    // Three-bar truss: the analytic point misses g1 by one rounding; one step fixes it.
    EXPECT_EQ(ve::ThreeBarTruss::values(R({0.7886751345948128, 0.4082482904638631}))[0], 4.440892098500626e-16);
    auto truss = ve::ThreeBarTruss().optimum();
    // One step raised both genes to a slightly larger double, which moved g1 from 4.4e-16 to
    // -2.2e-16. The reported value stays the analytic one and is not recomputed from the grown
    // genes.
    EXPECT_EQ(truss->solutions[0].genes, (std::vector<double>{0.788675134594813, 0.4082482904638632}));
    EXPECT_EQ(ve::ThreeBarTruss::values(truss->solutions[0])[0], -2.220446049250313e-16);
    EXPECT_EQ(truss->value, 263.8958433764684);

    // Pressure vessel: ten steps of gene 4 bring g3 exactly to 0.
    EXPECT_GT(ve::PressureVessel::values(R({0.8125, 0.4375, 42.0984455958549, 176.6365958424394}))[2], 0.0);
    auto vessel = ve::PressureVessel().optimum();
    // Only the fourth gene differs from the starting point. The first two lie on the 1/16 grid,
    // 0.8125 being 13/16 and 0.4375 being 7/16.
    EXPECT_EQ(vessel->solutions[0].genes,
              (std::vector<double>{0.8125, 0.4375, 42.0984455958549, 176.63659584243968}));
    EXPECT_EQ(ve::PressureVessel::values(vessel->solutions[0])[2], 0.0);
    EXPECT_EQ(vessel->value, 6059.714335048436);

    auto beam = ve::CantileverBeam().optimum();
    EXPECT_LE(ve::CantileverBeam::values(beam->solutions[0])[0], 0.0);
    EXPECT_NEAR(beam->value, 1.3399563, 1e-7);

    // The growth gives up after 256 steps and returns the grown point untested.
    const std::size_t grow[] = {1};
    int calls = 0;
    // Reports one constraint value of 1.0 whatever the genes are, so the search cannot succeed,
    // and counts how often it is asked.
    auto never = [&calls](const Reals&) {
        ++calls;
        return std::array<double, 1>{1.0};
    };
    auto grown = ve::feasible_by_growing(R({1.0, 1.0}), grow, never);
    EXPECT_EQ(calls, 256);
    double expect = 1.0;
    // Each step multiplies by the next double above 1. The expected gene repeats the
    // multiplications one by one because a single power could round differently.
    for (int i = 0; i < 256; ++i) expect *= 1.0000000000000002;
    EXPECT_EQ(grown.genes, (std::vector<double>{1.0, expect}));
    // A NaN value is not satisfied; a feasible start is returned as it is.
    calls = 0;
    (void)ve::feasible_by_growing(R({1.0}), {}, [&calls](const Reals&) {
        ++calls;
        return std::array<double, 1>{kNaN};
    });
    // Satisfaction has to be tested as value <= 0, which is false for NaN. A test for value > 0 is
    // false as well and would have stopped after the first call.
    EXPECT_EQ(calls, 256);
    auto at_once =
        ve::feasible_by_growing(R({3.0}), grow, [](const Reals&) { return std::array<double, 2>{0.0, -1.0}; });
    EXPECT_EQ(at_once.genes, std::vector<double>{3.0});
}

TEST(EngineeringProblems, DiscreteVariablesAreRounded) {
    // A gene as given and the value the model should use for it.
    struct Case {
        double gene, used;
    };
    // 16 x = 12.48 rounds down; 16 x = 1.5 rounds half away from zero; grid
    // points (the bounds among them) stay.
    const Case grid[] = {{0.78, 0.75}, {0.09375, 0.125}, {0.0625, 0.0625}, {6.1875, 6.1875}, {0.5, 0.5}};
    for (auto c : grid) {
        SCOPED_TRACE(c.gene);
        auto d = ve::PressureVessel::design(R({c.gene, c.gene, 50, 60}));
        EXPECT_EQ(d[0], c.used);
        EXPECT_EQ(d[1], c.used);
        // The objective must see the rounded genes too, so a raw design and its rounded form cost
        // the same. Rounding only in design would pass the checks above and fail here.
        EXPECT_EQ(ve::PressureVessel::value(R({c.gene, c.gene, 50, 60})),
                  ve::PressureVessel::value(R({c.used, c.used, 50, 60})));
    }
    std::vector<double> x{3.5, 0.7, 17.5, 7.3, 7.8, 3.35, 5.29};
    for (auto c : {Case{17.5, 18}, Case{17.49, 17}, Case{28, 28}}) {
        x[2] = c.gene;
        auto d = ve::SpeedReducer::design(R(x));
        auto expected = x;
        // Only the third gene is replaced, so the comparison also proves that the other six pass
        // through design unchanged.
        expected[2] = c.used;
        EXPECT_EQ(std::vector<double>(d.begin(), d.end()), expected);
        EXPECT_EQ(ve::SpeedReducer::value(R(x)), ve::SpeedReducer::value(R(expected)));
        EXPECT_EQ(ve::SpeedReducer().constraints(R(x)).inequalities,
                  ve::SpeedReducer().constraints(R(expected)).inequalities);
    }
}

TEST(EngineeringProblems, ResponsesAndConstraintValues) {
    // At the lower bounds of the car, computed by hand term by term.
    Reals low = R({0.5, 0.45, 0.5, 0.5, 0.875, 0.4, 0.4});
    auto r = ve::CarSideImpact::responses(low);
    // These comparisons are exact, so the written expressions must round just as the model does.
    // Reordering their terms may change the last bit.
    EXPECT_EQ(r[0], 1.16 - 0.3717 * 0.45 * 0.5 - 0.0092928 * 0.5);
    EXPECT_EQ(r[6], 46.36 - 9.9 * 0.45 - 4.4505 * 0.5);
    EXPECT_EQ(r[9], 16.45 - 0.489 * 0.5 * 0.4 - 0.843 * 0.875 * 0.4);
    auto g = ve::CarSideImpact().constraints(low).inequalities;
    // Each constraint is its response minus the limit at the same index, so a positive value means
    // that the limit is exceeded. Index 8 is held to 9.9 and index 9 to 15.7.
    const double limits[] = {1, 0.32, 0.32, 0.32, 32, 32, 32, 4, 9.9, 15.7};
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(g[i], r[i] - limits[i]);

    // Simple constraint values that need no rounding to check.
    EXPECT_EQ(ve::WeldedBeam::values(R({0.5, 1, 1, 0.25}))[2], 0.25);     // g3 = x1 - x4
    EXPECT_EQ(ve::WeldedBeam::values(R({0.5, 1, 1, 0.25}))[4], -0.375);   // g5 = 0.125 - x1
    EXPECT_EQ(ve::WeldedBeamRagsdell::values(R({0.5, 1, 1, 0.25}))[2], 0.25);
    EXPECT_EQ(ve::TensionCompressionSpring::values(R({1, 0.5, 2}))[3], 0.0);  // (1 + 0.5) / 1.5 - 1
    EXPECT_EQ(ve::CantileverBeam::values(R({1, 1, 1, 1, 1}))[0], 124.0);
    // Five genes of 1 contribute 0.0624 each, about 0.312 in total.
    EXPECT_EQ(vp::boxed(ve::CantileverBeam())->evaluate(R({1, 1, 1, 1, 1})).value(), 5 * 0.0624);
}

TEST(EngineeringProblems, EvaluateWithWritesTheInequalities) {
    for (const auto& s : designs()) {
        const auto& p = *s.problem;
        SCOPED_TRACE(std::string(p.name()));
        auto x = p.optimum()->solutions[0];
        // Shrinking the second gene of the stored optimum by a tenth breaks at least one
        // constraint in every listed problem. The check that the violation is above 0 confirms it,
        // so the buffer comparison covers a violated case.
        x.genes[1] *= 0.9;  // make something infeasible
        // Both buffers start at 7.0 so that writes can be told from untouched entries: cv has to
        // be overwritten, whereas grad has to keep its 7.0 because these problems provide no
        // gradient.
        std::vector<double> cv(s.inequalities, 7.0), grad(x.size(), 7.0);
        // The spans only refer to cv and grad, so both vectors must outlive the call. The gradient
        // comes first and the inequalities second.
        auto f = p.evaluate_with(x, Extras{std::span<double>(grad), std::span<double>(cv), std::nullopt});
        auto plain = p.evaluate(x);
        EXPECT_TRUE(same_bits(f.value(), plain.value()));
        EXPECT_TRUE(same_bits(f.violation(), plain.violation()));
        EXPECT_GT(f.violation(), 0.0);
        EXPECT_EQ(cv, p.constraints(x).inequalities);
        EXPECT_EQ(grad, std::vector<double>(x.size(), 7.0));
    }
}

TEST(EngineeringProblems, InvalidAndLongGenomes) {
    for (const auto& s : designs()) {
        const auto& p = *s.problem;
        SCOPED_TRACE(std::string(p.name()));
        auto x = p.optimum()->solutions[0];
        auto longer = x;
        // The extra gene is NaN so that any use of it would spoil the result. Identical bits
        // therefore show that genes past the expected count are ignored.
        longer.genes.push_back(kNaN);
        EXPECT_TRUE(same_bits(p.evaluate(x).value(), p.evaluate(longer).value()));
        EXPECT_TRUE(same_bits(p.evaluate(x).violation(), p.evaluate(longer).violation()));
        auto nan = x;
        nan.genes[0] = kNaN;
        auto f = p.evaluate(nan);
        EXPECT_FALSE(f.is_valid());
        // A NaN gene makes the fitness invalid, and its violation is then reported as 0.0 and not
        // as NaN.
        EXPECT_EQ(f.violation(), 0.0);
    }
}

TEST(GearTrain, Problem) {
    ve::GearTrain gear;
    EXPECT_EQ(gear.name(), "GearTrain");
    EXPECT_TRUE(gear.objective());
    EXPECT_TRUE(gear.reference_url().has_value());
    auto rep = gear.representation();
    ASSERT_EQ(rep.size(), 4u);
    for (const auto& b : rep.bounds()) {
        EXPECT_EQ(b.min, 12);
        EXPECT_EQ(b.max, 60);
    }
    auto o = gear.optimum();
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->proven);
    EXPECT_EQ(o->value, 2.7008571488865134e-12);
    // Four solutions come from one design: two orders of 16 and 19 times two orders of 43 and 49.
    ASSERT_EQ(o->solutions.size(), 4u);
    EXPECT_EQ(o->solutions[0].genes, (std::vector<std::int64_t>{16, 19, 43, 49}));
    EXPECT_EQ(o->solutions[3].genes, (std::vector<std::int64_t>{19, 16, 49, 43}));
    for (const auto& x : o->solutions) {
        // Exact equality holds for the four orders because swapping the factors of an integer
        // product does not change it.
        EXPECT_EQ(gear.evaluate(x), 2.7008571488865134e-12);
        EXPECT_EQ(gear.fitness(x).value(), 2.7008571488865134e-12);
        EXPECT_EQ(gear.fitness(x).violation(), 0.0);
    }
    // Swapping within a gear pair never changes the ratio.
    for (auto g : {std::vector<std::int64_t>{12, 37, 55, 20}, std::vector<std::int64_t>{60, 13, 41, 29}}) {
        double f = gear.evaluate(Integers{g});
        EXPECT_EQ(gear.evaluate(Integers{{g[1], g[0], g[2], g[3]}}), f);
        EXPECT_EQ(gear.evaluate(Integers{{g[0], g[1], g[3], g[2]}}), f);
    }
    // A zero denominator is no failure of the problem: 0/0 is the invalid fitness.
    EXPECT_FALSE(gear.fitness(Integers{{0, 1, 0, 1}}).is_valid());
}

// EXPECT_DEATH runs its statement in a child process and matches the text against what that
// process writes to stderr. GoogleTest runs suites whose names end in DeathTest before the others.
TEST(EngineeringProblemsDeathTest, CallerErrorsAbort) {
    // Too few genes abort, while the surplus gene in InvalidAndLongGenomes is accepted. The
    // message names both the required and the actual count.
    EXPECT_DEATH((void)ve::SpeedReducer().evaluate(R(std::vector<double>(6, 3.0))),
                 "index out of range: SpeedReducer reads 7 genes, got 6");
    EXPECT_DEATH((void)ve::GearTrain().evaluate(Integers{{16, 19, 43}}),
                 "index out of range: GearTrain reads 4 genes, got 3");
    // One entry short of the welded beam's seven inequalities, so the size check has to fire.
    std::vector<double> cv(6);
    EXPECT_DEATH((void)ve::WeldedBeam().evaluate_with(R({0.2, 3.5, 9, 0.2}),
                                                      Extras{std::nullopt, std::span<double>(cv), std::nullopt}),
                 "a constraint buffer has a value per inequality");
}
