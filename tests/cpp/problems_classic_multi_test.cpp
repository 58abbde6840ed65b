/*
 * Pins the values, bounds, constraints and Pareto fronts of the multi-objective benchmark problems
 * to numbers that can be worked out by hand. Some checks call the concrete problem and see raw
 * objectives, constraint terms and violation. Others go through the boxed form, which reports a
 * NaN objective as a failed fitness and lets problems of different types share one vector. Fronts
 * and ideal or nadir points come back as optionals, where nullopt differs from an empty front.
 * Exact comparison is the default, with a tolerance where rounding enters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "math.hpp"
#include "multi/problems/classic.hpp"

namespace mp = varnexis::multi::problems;
namespace cl = varnexis::multi::problems::classic;
using mp::Front;
using mp::Point;
using varnexis::genome::real::Reals;

namespace {

TEST(ClassicMulti, UnconstrainedValues) {
    EXPECT_EQ(cl::Schaffer1().evaluate(Reals{{3}}), (Point<2>{9, 1}));
    // Genes 1, 3 and 4 are the joints of a piecewise first objective and 4.5 lies on its last
    // slope, so a changed comparison or branch shows up here.
    const cl::Schaffer2 sch2;
    EXPECT_EQ(sch2.evaluate(Reals{{1}})[0], -1.0);
    EXPECT_EQ(sch2.evaluate(Reals{{3}})[0], 1.0);
    EXPECT_EQ(sch2.evaluate(Reals{{4}})[0], 0.0);
    EXPECT_EQ(sch2.evaluate(Reals{{4.5}})[0], 0.5);
    EXPECT_EQ(cl::Poloni().evaluate(Reals{{1, 2}}), (Point<2>{1, 25}));
    // FON reads 1/sqrt of the genome's own length.
    const double c = 1 / std::sqrt(2.0);
    // Built for 3 variables but given 2 genes. The first objective is 0 only if the offset is
    // 1/sqrt(2), taken from the genome rather than from the constructor argument.
    auto fon = cl::FonsecaFleming(3).evaluate(Reals{{c, c}});
    EXPECT_EQ(fon[0], 0.0);
    EXPECT_EQ(fon[1], 1 - varnexis::math::exp(-((c + c) * (c + c) + (c + c) * (c + c))));
    EXPECT_EQ(cl::FonsecaFleming(1).evaluate(Reals{}), (Point<2>{0, 0}));
    // The first objective sums over neighbouring pairs: one gene has no pair and gives 0, two zero
    // genes have one pair and give -10.
    EXPECT_EQ(cl::Kursawe(2).evaluate(Reals{{0}}), (Point<2>{0, 0}));
    EXPECT_EQ(cl::Kursawe(2).evaluate(Reals{{0, 0}})[0], -10.0);
    EXPECT_EQ(cl::Viennet1().evaluate(Reals{{1, 0}}), (Point<3>{2, 3, 2}));

    // Each NaN genome is sized from the problem's own representation, so a fixed-size problem gets
    // as many genes as it reads.
    std::vector<mp::BoxedProblem<2>> boxes;
    boxes.push_back(mp::boxed<2>(cl::Schaffer2()));
    boxes.push_back(mp::boxed<2>(cl::Kursawe(3)));
    boxes.push_back(mp::boxed<2>(cl::Poloni()));
    for (const auto& box : boxes) {
        Reals nan_genome{std::vector<double>(box->real().size(), NAN)};
        EXPECT_TRUE(box->evaluate(nan_genome).is_failed()) << box->name();
        EXPECT_EQ(box->constraint_count(), 0u);
    }
    EXPECT_TRUE(mp::boxed<3>(cl::Viennet3())->evaluate(Reals{{NAN, 0}}).is_failed());
}

TEST(ClassicMulti, ConstructorsAndBounds) {
    EXPECT_DEATH(cl::FonsecaFleming(0), "FON needs at least 1 variable");
    EXPECT_DEATH(cl::Kursawe(1), "KUR needs at least 2 variables");
    EXPECT_EQ(cl::Kursawe(3).representation().size(), 3u);
    EXPECT_EQ(cl::Kursawe(3).representation().bound(2).min, -5.0);
    // The six variables do not share one range, so these two indices catch bounds entered in the
    // wrong order.
    const auto osy = cl::Osy().representation();
    ASSERT_EQ(osy.size(), 6u);
    EXPECT_EQ(osy.bound(3).max, 6.0);
    EXPECT_EQ(osy.bound(4).min, 1.0);
    EXPECT_EQ(cl::Poloni().representation().bound(0).min, -3.141592653589793);
    EXPECT_EQ(cl::Constr().representation().bound(0).min, 0.1);
    EXPECT_EQ(cl::Constr().representation().bound(1).max, 5.0);
}

TEST(ClassicMulti, IdealAndNadirOfKur) {
    cl::Kursawe k(3);
    // For three genes the origin has two neighbouring pairs at -10 each, giving -20, and a second
    // objective of 0. Those are the first ideal and the second nadir coordinate.
    EXPECT_EQ(k.ideal_point(), (Point<2>{-20, -11.627286837138845}));
    EXPECT_EQ(k.nadir_point(), (Point<2>{-14.435463549038639, 0}));
}

TEST(ClassicMulti, UnconstrainedFronts) {
    // Zero requested points give an engaged optional holding an empty front. One point gives the
    // first end, and three sample x = 0, 1, 2, hence {0, 4}, {1, 1}, {4, 0}.
    EXPECT_EQ(cl::Schaffer1().optimal_front(0), Front<2>{});
    EXPECT_EQ(cl::Schaffer1().optimal_front(1), (Front<2>{{0, 4}}));
    EXPECT_EQ(cl::Schaffer1().optimal_front(3), (Front<2>{{0, 4}, {1, 1}, {4, 0}}));
    EXPECT_EQ(cl::Schaffer2().optimal_front(1), (Front<2>{{-1, 16}}));
    EXPECT_EQ(cl::Schaffer2().optimal_front(40)->size(), 40u);
    // At the far end each of n genes is 2/sqrt(n) from its target, so the squares sum to 4 for
    // whatever n.
    const double e4 = 1 - varnexis::math::exp(-4.0);
    EXPECT_EQ(cl::FonsecaFleming(3).optimal_front(1), (Front<2>{{0, e4}}));
    auto fon = *cl::FonsecaFleming(3).optimal_front(5);
    EXPECT_EQ(fon.back(), (Point<2>{e4, 0}));
    EXPECT_EQ(cl::Kursawe(3).optimal_front(10), std::nullopt);
    EXPECT_EQ(cl::Viennet2().optimal_front(10), std::nullopt);

    for (std::uint64_t m : {0, 1, 3}) {
        auto v = *cl::Viennet1().optimal_front(m);
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(v[0], (Point<3>{2, 3, 2}));
    }
    // The size is rounded up: 105 = 14 * 15 / 2 is the first triangular number not below 100, just
    // as 3 is the minimum above. Callers must not assume the requested count.
    EXPECT_EQ(cl::Viennet1().optimal_front(100)->size(), 105u);
}

TEST(ClassicMulti, ConstraintValuesAndViolation) {
    {
        auto t = cl::Bnh::terms(Reals{{5, 5}});
        EXPECT_EQ(t.objectives, (Point<2>{200, 0}));
        // A constraint value of exactly 0 lies on the boundary and counts as satisfied, so the
        // violation stays 0.
        EXPECT_EQ(t.values[0], 0.0);
        EXPECT_NEAR(t.values[1], -65.3, 1e-12);
        EXPECT_EQ(cl::Bnh().evaluate(Reals{{5, 5}}).violation, 0.0);
    }
    {
        auto c = cl::Srn().constraints(Reals{{0, 0}});
        EXPECT_EQ(c.inequalities, (std::vector<double>{-225, 10}));
        EXPECT_TRUE(c.equalities.empty());
        // Only the positive part counts: the slack of -225 does not offset the 10.
        EXPECT_EQ(cl::Srn().evaluate(Reals{{0, 0}}).violation, 10.0);
    }
    {
        // The origin leaves the angle in the first constraint as 0/0, yet the value must be
        // finite: 1 + 0.1 = 1.1.
        auto t = cl::Tnk::terms(Reals{{0, 0}});
        EXPECT_EQ(t.values[0], 1.1);
        EXPECT_EQ(t.values[1], 0.0);
        EXPECT_EQ(cl::Tnk().evaluate(Reals{{0, 0}}).violation, 1.1);
    }
    {
        Reals x{{5, 1, 5, 0, 5, 0}};
        EXPECT_EQ(cl::Osy::objectives(x), (Point<2>{-274, 76}));
        for (double g : cl::Osy::values(x)) EXPECT_LE(g, 0.0);
        EXPECT_EQ(mp::boxed<2>(cl::Osy())->constraint_count(), 6u);
    }
    {
        EXPECT_EQ(cl::Constr::terms(Reals{{1, 0}}).objectives, (Point<2>{1, 1}));
        auto t = cl::Constr::terms(Reals{{0.5, 0}});
        EXPECT_EQ(t.values[0], 1.5);
        EXPECT_EQ(t.values[1], -3.5);
        EXPECT_EQ(cl::Constr().evaluate(Reals{{0.5, 0}}).violation, 1.5);
    }
    auto box = mp::boxed<2>(cl::Srn());
    EXPECT_TRUE(box->evaluate(Reals{{NAN, 0}}).is_failed());
    EXPECT_TRUE(std::isnan(box->constraints(Reals{{NAN, 0}}).inequalities[0]));
}

TEST(ClassicMulti, TnkBisectionAndFront) {
    const double a = cl::Tnk::first_angle();
    EXPECT_NEAR(a, 0.0401, 1e-4);
    auto ideal = *cl::Tnk().ideal_point(), nadir = *cl::Tnk().nadir_point();
    // The radius at this angle is sqrt(1 + 0.1 * cos(16a)), about 1.0393. Times sin(a) it gives
    // 0.0417, times cos(a) 1.0384.
    EXPECT_NEAR(ideal[0], 0.0417, 1e-4);
    EXPECT_EQ(ideal[0], ideal[1]);
    EXPECT_NEAR(nadir[0], 1.0384, 1e-4);
    EXPECT_EQ(cl::Tnk().optimal_front(0), Front<2>{});
    auto front = *cl::Tnk().optimal_front(50);
    ASSERT_EQ(front.size(), 50u);
    for (std::size_t i = 1; i < front.size(); ++i) EXPECT_LT(front[i - 1][0], front[i][0]);
    // Front points are designs on the boundary of g1 that satisfy g2.
    for (const auto& p : front) {
        auto t = cl::Tnk::terms(Reals{{p[0], p[1]}});
        EXPECT_NEAR(t.values[0], 0.0, 1e-12);
        EXPECT_LE(t.values[1], 1e-12);
    }
}

TEST(ClassicMulti, PieceFrontsRunBetweenTheirCorners) {
    EXPECT_EQ(cl::Bnh().optimal_front(1), (Front<2>{{0, 50}}));
    EXPECT_EQ(cl::Constr().optimal_front(1), (Front<2>{{0.3888888888888889, 9}}));
    // One problem with the objective vectors its front must start and end at, in order of rising
    // first objective.
    struct Case {
        mp::BoxedProblem<2> p;
        Point<2> first, last;
    };
    std::vector<Case> cases;
    cases.push_back({mp::boxed<2>(cl::Bnh()), {0, 50}, {200, 0}});
    cases.push_back({mp::boxed<2>(cl::Osy()), {-274, 76}, {-42, 4}});
    cases.push_back({mp::boxed<2>(cl::Constr()), {7.0 / 18, 9}, {1, 1}});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.p->name()));
        auto f = *c.p->optimal_front(200);
        // The size is asserted before front() and back(), which need a non-empty vector.
        ASSERT_EQ(f.size(), 200u);
        EXPECT_NEAR(f.front()[0], c.first[0], 1e-9);
        EXPECT_NEAR(f.front()[1], c.first[1], 1e-9);
        EXPECT_NEAR(f.back()[0], c.last[0], 1e-9);
        EXPECT_NEAR(f.back()[1], c.last[1], 1e-9);
    }
    // SRN's front runs from its ideal f1 to its nadir f1.
    auto srn = *cl::Srn().optimal_front(100);
    ASSERT_EQ(srn.size(), 100u);
    EXPECT_NEAR(srn.front()[0], cl::Srn().ideal_point().value()[0], 1e-9);
    EXPECT_NEAR(srn.back()[0], cl::Srn().nadir_point().value()[0], 1e-9);
}

}  // namespace
