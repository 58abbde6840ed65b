/*
 * Pins multi-objective engineering models to reference numbers: objective values at chosen
 * designs, constraint values, ideal and nadir points, and sampled fronts. Static functions such as
 * objectives, terms and values are called directly on a gene vector, while mp::boxed wraps a
 * problem behind a common interface that also decides whether an evaluation failed. Two models are
 * compared with their single-objective counterparts, so a change in either side shows up here.
 * Exact comparison is used where a formula is evaluated once, and tolerances where the reference
 * is a rounded number or a sampled end point.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "multi/problems/engineering.hpp"
#include "problems/engineering.hpp"

namespace mp = varnexis::multi::problems;
namespace en = varnexis::multi::problems::engineering;
using mp::Front;
using mp::Point;
using varnexis::genome::real::Reals;

namespace {

// Square root of 2 as a double. The four-bar truss designs below use it as a gene, and exact
// objective comparisons depend on its last digit.
const double kR = 1.4142135623730951;

TEST(EngineeringMulti, DiscBrakeRoundsTheFrictionSurfaces) {
    auto t = en::DiscBrake::terms(Reals{{55, 75, 1000, 2}});
    EXPECT_EQ(t.objectives[0], 0.12739999999999999);
    EXPECT_EQ(t.values[0], 0.0);
    EXPECT_EQ(en::DiscBrake().evaluate(Reals{{55, 75, 1000, 2}}).violation, 0.0);
    // The fourth gene is rounded before use, with halves going up: 2.5 gives the same objectives
    // as 3, while 2.4999 falls back to 2.
    EXPECT_EQ(en::DiscBrake::terms(Reals{{55, 75, 1000, 2.5}}).objectives,
              en::DiscBrake::terms(Reals{{55, 75, 1000, 3}}).objectives);
    EXPECT_EQ(en::DiscBrake::terms(Reals{{55, 75, 1000, 2.4999}}).objectives,
              en::DiscBrake::terms(Reals{{55, 75, 1000, 2}}).objectives);
    // Equal radii leave no braking surface: the stopping time is 0/0.
    EXPECT_TRUE(mp::boxed<2>(en::DiscBrake())->evaluate(Reals{{78, 78, 1000, 4}}).is_failed());
}

TEST(EngineeringMulti, SpeedReducerDesigns) {
    // The third gene is rounded to a whole number: 17.5 gives the objectives of 18 and 17.4999
    // becomes 17.
    EXPECT_EQ(en::SpeedReducer::objectives(Reals{{3, 0.75, 17.5, 8, 8, 3.5, 5.2}}),
              en::SpeedReducer::objectives(Reals{{3, 0.75, 18, 8, 8, 3.5, 5.2}}));
    EXPECT_EQ(en::SpeedReducer::design(Reals{{3, 0.75, 17.4999, 8, 8, 3.5, 5.2}})[2], 17.0);
    for (const auto& d : {en::SpeedReducer::kDesignA, en::SpeedReducer::kDesignB}) {
        Reals x{std::vector<double>(d.begin(), d.end())};
        // A constraint is met when its value is at most 0. The slack of 1e-9 lets one that holds
        // with equality round slightly above 0.
        for (double g : en::SpeedReducer::values(x)) EXPECT_LE(g, 1e-9);
    }
    auto ideal = *en::SpeedReducer().ideal_point(), nadir = *en::SpeedReducer().nadir_point();
    EXPECT_NEAR(ideal[0], 2771.9151495, 1e-6);
    EXPECT_NEAR(ideal[1], 694.7057436, 1e-6);
    EXPECT_NEAR(nadir[0], 5777.9202862, 1e-6);
    EXPECT_NEAR(nadir[1], 1300.0, 1e-6);
    EXPECT_EQ(mp::boxed<2>(en::SpeedReducer())->constraint_count(), 11u);
}

TEST(EngineeringMulti, WeldedBeamDropsTheDeflectionLimit) {
    Reals x{{0.5, 5, 1, 0.5}};  // deflection 4.39, far above the beam's 0.25
    auto c = en::WeldedBeam().constraints(x).inequalities;
    ASSERT_EQ(c.size(), 4u);
    // The single-objective beam returns five values and the multi-objective one keeps the first
    // four. The check on all[4] proves that this design really breaks the dropped limit, so the
    // comparison is not passing on a design that meets it anyway.
    auto all = varnexis::problems::engineering::WeldedBeamRagsdell::values(x);
    EXPECT_EQ(c, (std::vector<double>{all[0], all[1], all[2], all[3]}));
    EXPECT_GT(all[4], 0.0);
    EXPECT_EQ(en::WeldedBeam::terms(Reals{{1, 1, 10, 5}}).objectives[1], 0.00043903999999999997);
    EXPECT_EQ(en::WeldedBeam().optimal_front(10), std::nullopt);
}

TEST(EngineeringMulti, TrussFronts) {
    EXPECT_EQ(en::FourBarTruss::objectives(Reals{{1, kR, kR, 1}}), (Point<2>{1400, 0.04}));
    EXPECT_EQ(en::FourBarTruss::objectives(Reals{{3, 3, kR, 3}}), (Point<2>{3048.528137423857, 0.0027614237491539674}));
    // x1 = 0 leaves an infinite stress that passes through.
    auto inf = en::TwoBarTruss().evaluate(Reals{{0, 0.005, 2}});
    EXPECT_EQ(inf.objectives[1], INFINITY);
    EXPECT_EQ(inf.violation, INFINITY);

    // Asking for 0 points yields a present but empty front. That differs from std::nullopt, which
    // the welded beam returns because it offers no front.
    EXPECT_EQ(en::TwoBarTruss().optimal_front(0), Front<2>{});
    EXPECT_EQ(en::FourBarTruss().optimal_front(0), Front<2>{});
    // Expected end points of a sampled front: first has the smallest first objective, last the
    // smallest second one.
    struct Case {
        mp::BoxedProblem<2> p;
        Point<2> first, last;
    };
    std::vector<Case> cases;
    cases.push_back({mp::boxed<2>(en::TwoBarTruss()), {0.004, 100000}, {0.05138701197773616, 8432.74042711568}});
    cases.push_back(
        {mp::boxed<2>(en::FourBarTruss()), {1400, 0.04}, {3048.528137423857, 0.0027614237491539674}});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.p->name()));
        auto f = *c.p->optimal_front(50);
        ASSERT_EQ(f.size(), 50u);
        for (std::size_t k = 0; k < 2; ++k) {
            // The tolerance is relative because the coordinates differ widely in size: 100000 may
            // be off by 1e-4, but 0.004 only by 4e-12.
            EXPECT_NEAR(f.front()[k], c.first[k], 1e-9 * std::fabs(c.first[k]));
            EXPECT_NEAR(f.back()[k], c.last[k], 1e-9 * std::fabs(c.last[k]));
        }
        // Strictly rising first and strictly falling second objectives mean that no point
        // dominates or repeats another, and they fix the order of the front.
        for (std::size_t i = 1; i < f.size(); ++i) {
            EXPECT_GT(f[i][0], f[i - 1][0]);
            EXPECT_LT(f[i][1], f[i - 1][1]);
        }
    }
}

TEST(EngineeringMulti, ManyObjectiveModels) {
    // Apart from the fourth, these genes sit at the upper ends of the ranges listed for the
    // single-objective car model. The second objective has to equal response 7 of that model bit
    // for bit.
    const Reals car_f3{{1.5, 1.35, 1.5, 0.8534320020669085, 2.625, 1.2, 1.2}};
    EXPECT_EQ(en::CarSideImpact().evaluate(car_f3).violation, 0.0);
    EXPECT_EQ(en::CarSideImpact::objectives(car_f3)[1],
              varnexis::problems::engineering::CarSideImpact::responses(car_f3)[7]);
    auto car = *en::CarSideImpact().ideal_point();
    EXPECT_NEAR(car[0], 23.5856580, 1e-6);
    EXPECT_NEAR(car[1], 3.58525, 1e-6);
    EXPECT_NEAR(car[2], 10.6106438, 1e-6);

    auto rocket = *en::RocketInjector().ideal_point();
    EXPECT_NEAR(rocket[0], 0.0088934139, 1e-9);
    EXPECT_NEAR(rocket[1], -0.4315, 1e-12);
    EXPECT_NEAR(rocket[2], 0.00488, 1e-12);
    EXPECT_EQ(en::VehicleCrashworthiness::objectives(Reals{{1, 1, 1, 1, 1}})[0], 1661.7078224999998);

    auto marine = *en::MarineDesign().ideal_point();
    EXPECT_NEAR(marine[0], 8.3768942, 1e-6);
    EXPECT_NEAR(marine[1], 5240.3355595, 1e-6);
    EXPECT_NEAR(marine[2], -700552.7646316, 1e-6);
    const Reals ship{{193.86, 32.31, 15.728571428571431, 11.71, 0.6808788240227183, 14}};
    // As with the speed reducer, the slack only absorbs rounding in constraints that this design
    // meets with equality.
    for (double g : en::MarineDesign::values(ship)) EXPECT_LE(g, 1e-9);

    std::vector<mp::BoxedProblem<3>> free;
    free.push_back(mp::boxed<3>(en::RocketInjector()));
    free.push_back(mp::boxed<3>(en::VehicleCrashworthiness()));
    for (const auto& p : free) {
        EXPECT_EQ(p->constraint_count(), 0u);
        // An unconstrained problem still answers the call, with two empty lists that agree with
        // its count of 0.
        const auto c = p->constraints(Reals{std::vector<double>(5, 1.0)});
        EXPECT_TRUE(c.inequalities.empty() && c.equalities.empty());
        EXPECT_EQ(p->nadir_point(), std::nullopt);
        EXPECT_EQ(p->optimal_front(5), std::nullopt);
    }
    EXPECT_EQ(en::CarSideImpact().nadir_point(), std::nullopt);
    EXPECT_EQ(en::MarineDesign().optimal_front(5), std::nullopt);
}

TEST(EngineeringMulti, WaterResourceFront) {
    const en::WaterResourcePlanning w;
    auto ideal = *w.ideal_point(), nadir = *w.nadir_point();
    const Point<5> want_ideal{63840.2774, 40.4618669, 285346.8964942, 183749.9670609, 7.2222222};
    const Point<5> want_nadir{73450.5107, 1350, 2853468.9649418, 6575303.1262349, 25000};
    for (std::size_t k = 0; k < 5; ++k) {
        // Scaled by the expected value, since the coordinates run from about 7.2 to 6.6 million
        // and no absolute tolerance would suit both.
        EXPECT_NEAR(ideal[k], want_ideal[k], 1e-6 * want_ideal[k]) << k;
        EXPECT_NEAR(nadir[k], want_nadir[k], 1e-6 * want_nadir[k]) << k;
    }
    // The requested count is a lower bound here: 5 yields 9 points and 100 yields 118. A request
    // for 0 still returns 4 points, unlike the truss fronts, which come back empty.
    const std::vector<std::pair<std::uint64_t, std::size_t>> sizes{{0, 4}, {4, 4}, {5, 9}, {10, 16},
                                                                    {20, 24}, {50, 63}, {100, 118}};
    for (auto [count, size] : sizes) EXPECT_EQ(w.optimal_front(count)->size(), size) << count;
    auto four = *w.optimal_front(4);
    // Compared exactly and by position, so both the generating designs and their order in the
    // front are fixed.
    EXPECT_EQ(four[0], en::WaterResourcePlanning::objectives(Reals{{0.45, 0.01, 0.01}}));
    EXPECT_EQ(four[1], en::WaterResourcePlanning::objectives(Reals{{0.45, 0.09999999999999999, 0.01}}));
    EXPECT_EQ(four[2], en::WaterResourcePlanning::objectives(Reals{{0.013487288957888607, 0.1, 0.01}}));
    EXPECT_EQ(four[3], en::WaterResourcePlanning::objectives(Reals{{0.13487288957888596, 0.010000000000000009, 0.01}}));
    // Every front point lies inside the box of the ideal and nadir points.
    const auto fifty = *w.optimal_front(50);
    for (const auto& p : fifty)
        for (std::size_t k = 0; k < 5; ++k) {
            // Shrinking the lower limit and enlarging the upper one by a factor widens the box
            // only because these coordinates are positive.
            EXPECT_GE(p[k], ideal[k] * (1 - 1e-12));
            EXPECT_LE(p[k], nadir[k] * (1 + 1e-12));
        }
}

}  // namespace
