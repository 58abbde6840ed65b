/*
 * Compares the CTP test problems with reference numbers, from single evaluations up to whole
 * sampled fronts. Values come from the static terms, from evaluate on the concrete types, and from
 * boxed problems that let one table hold different problem types. A positive inequality value is a
 * broken constraint, and the violation adds up the positive ones. The later tests cover spread,
 * which picks a requested number of points from a stored front, and then the stored fronts, from
 * which CTP2's ideal and nadir points are checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "math.hpp"
#include "multi/problems/ctp.hpp"

namespace mp = varnexis::multi::problems;
namespace ctp = varnexis::multi::problems::ctp;
using mp::Front;
using mp::Point;
using varnexis::genome::real::Reals;

namespace {

TEST(Ctp, Ctp1ValuesAndFront) {
    auto a = ctp::Ctp1::terms(Reals{{0, 0}});
    EXPECT_EQ(a.objectives, (Point<2>{0, 1}));
    // With both objectives known, the values are 0.858 - 1 and 0.728 - 1. Both are negative, so
    // the point is feasible and its violation below is exactly 0.
    EXPECT_NEAR(a.values[0], -0.142, 1e-12);
    EXPECT_NEAR(a.values[1], -0.272, 1e-12);
    EXPECT_EQ(ctp::Ctp1().evaluate(Reals{{0, 0}}).violation, 0.0);
    auto b = ctp::Ctp1().evaluate(Reals{{1, 0}});
    EXPECT_NEAR(b.objectives[1], 0.367879, 1e-6);
    // Both constraints are broken here and their excesses add up: about 0.1316 + 0.1741 = 0.3058.
    EXPECT_NEAR(b.violation, 0.305758, 1e-6);

    // The lowest second objective is set by a constraint, not by the unconstrained 0.367879 seen
    // at x = (1, 0). The last front point below has to agree with it.
    EXPECT_NEAR(ctp::Ctp1().ideal_point().value()[1], 0.542019, 1e-6);
    EXPECT_EQ(ctp::Ctp1().optimal_front(0), Front<2>{});
    auto f = *ctp::Ctp1().optimal_front(30);
    ASSERT_EQ(f.size(), 30u);
    EXPECT_EQ(f.front(), (Point<2>{0, 1}));
    EXPECT_EQ(f.back()[0], 1.0);
    EXPECT_NEAR(f.back()[1], 0.542019, 1e-6);
}

TEST(Ctp, WaveValuesAtKnownPoints) {
    struct Case {
        mp::BoxedProblem<2> p;
        Reals x;
        std::vector<double> values;
        double violation;
    };
    std::vector<Case> cases;
    cases.push_back({mp::boxed<2>(ctp::Ctp2()), Reals{{0, 0}}, {0.0}, 0.0});
    cases.push_back({mp::boxed<2>(ctp::Ctp2()), Reals{{0.5, 0}}, {0.286710}, 0.286710});
    cases.push_back({mp::boxed<2>(ctp::Ctp6()), Reals{{0, 0}}, {36.6239}, 36.6239});
    cases.push_back({mp::boxed<2>(ctp::Ctp6()), Reals{{1, 10}}, {-8.584896}, 0.0});
    cases.push_back({mp::boxed<2>(ctp::Ctp7()), Reals{{0, 0}}, {1.564919}, 1.564919});
    // The violation is the sum over both waves: 36.6239 + 12.2910 = 48.9149. In the next case the
    // first wave is negative and adds nothing, so it must not offset the second.
    cases.push_back({mp::boxed<2>(ctp::Ctp8()), Reals{{0, 0}}, {36.6239, 12.2910}, 48.9149});
    cases.push_back({mp::boxed<2>(ctp::Ctp8()), Reals{{1, 10, 5}}, {-8.584896, 26.593595}, 26.593595});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.p->name()) + " at " + std::to_string(c.x.genes[0]));
        const auto got = c.p->constraints(c.x);
        // The sizes must match before the loop below indexes both vectors, so a mismatch ends the
        // test here.
        ASSERT_EQ(got.inequalities.size(), c.values.size());
        EXPECT_TRUE(got.equalities.empty());
        EXPECT_EQ(c.p->constraint_count(), c.values.size());
        for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_NEAR(got.inequalities[i], c.values[i], 1e-4);
        const auto s = c.p->evaluate(c.x);
        EXPECT_NEAR(s.violation(), c.violation, 1e-4);
    }
    EXPECT_NEAR(ctp::Ctp6::terms(Reals{{1, 10}}).objectives[1], 7.683375, 1e-6);
    // A NaN in either gene has to surface as a failed evaluation instead of an ordinary score.
    EXPECT_TRUE(mp::boxed<2>(ctp::Ctp3())->evaluate(Reals{{NAN, 0}}).is_failed());
    EXPECT_TRUE(mp::boxed<2>(ctp::Ctp1())->evaluate(Reals{{0.5, NAN}}).is_failed());
    EXPECT_EQ(ctp::Ctp8().reference_url(), std::nullopt);
    EXPECT_EQ(ctp::Ctp6().representation().bound(1).max, 10.0);
}

TEST(Ctp, SpreadPicksVerticesAlongParts) {
    EXPECT_TRUE(ctp::spread(Front<2>{}, 5, 0.01).empty());
    // Neighbours differ by 0.005 in each coordinate, which is within the 0.01 gap, so all four
    // points form one part. A single pick takes its last point, while two picks take both ends.
    const Front<2> line{{0, 1}, {0.005, 0.995}, {0.01, 0.99}, {0.015, 0.985}};
    EXPECT_TRUE(ctp::spread(line, 0, 0.01).empty());
    EXPECT_EQ(ctp::spread(line, 1, 0.01), (Front<2>{line.back()}));
    EXPECT_EQ(ctp::spread(line, 2, 0.01), (Front<2>{line.front(), line.back()}));
    const Front<2> two_parts{{0, 1}, {0.005, 0.995}, {0.5, 0.5}, {0.505, 0.495}};
    // The jump from 0.005 to 0.5 splits this front in two. With fewer picks than parts, the one
    // pick is the start of the first part.
    EXPECT_EQ(ctp::spread(two_parts, 1, 0.01), (Front<2>{two_parts.front()}));

    // Points 0.1 apart exceed the gap, so each one is a part of its own.
    Front<2> isolated;
    for (int k = 0; k < 13; ++k) isolated.push_back({k * 0.1, 1 - k * 0.1});
    auto ten = ctp::spread(isolated, 10, 0.01);
    ASSERT_EQ(ten.size(), 10u);
    // Ten picks are spaced evenly over indices 0 to 12 and rounded: g = 1 gives 1.33 and index 1,
    // g = 2 gives 2.67 and index 3, so index 2 is skipped.
    for (int g = 0; g < 10; ++g) EXPECT_EQ(ten[g], isolated[std::lround(g / 9.0 * 12)]) << g;
    auto twenty = ctp::spread(isolated, 20, 0.01);
    ASSERT_EQ(twenty.size(), 20u);
    Front<2> want;
    for (int k = 0; k < 13; ++k) {
        want.push_back(isolated[k]);
        // Asking for more points than exist repeats some. After one pick each, 7 of the 20 remain,
        // and they go to the seven even indices 0, 2, up to 12.
        if (k % 2 == 0) want.push_back(isolated[k]);
    }
    EXPECT_EQ(twenty, want);
}

TEST(Ctp, SampledFronts) {
    // CTP3's and CTP4's fronts are the 13 touching points of the wave.
    const double theta = -0.2 * 3.141592653589793;
    for (const Front<2>* front : {&ctp::Ctp3::front(), &ctp::Ctp4::front()}) {
        ASSERT_EQ(front->size(), 13u);
        EXPECT_NEAR((*front)[0][0], 0.0, 1e-12);
        EXPECT_NEAR((*front)[0][1], 1.0, 1e-12);
        // The points lie 0.1 apart on a line turned by theta from (0, 1), so the last is 12 steps
        // out: 1.2 * cos(theta) is about 0.9708, and 1 + 1.2 * sin(theta) is about 0.2947.
        EXPECT_NEAR(front->back()[0], 12 * varnexis::math::cos(theta) / 10, 1e-9);
        EXPECT_NEAR(front->back()[1], 0.294658, 1e-6);
    }
    const std::vector<std::pair<std::string, const Front<2>*>> all{
        {"CTP2", &ctp::Ctp2::front()}, {"CTP5", &ctp::Ctp5::front()}, {"CTP6", &ctp::Ctp6::front()},
        {"CTP7", &ctp::Ctp7::front()}, {"CTP8", &ctp::Ctp8::front()}};
    for (const auto& [name, front] : all) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(front->empty());
        EXPECT_NEAR(front->front()[0], 0.0, 1e-9);
        // A strictly falling second objective rules out repeated neighbours and keeps the order
        // that the first and last points rely on.
        for (std::size_t i = 1; i < front->size(); ++i) EXPECT_LT((*front)[i][1], (*front)[i - 1][1]);
    }
    EXPECT_NEAR(ctp::Ctp6::front().back()[0], 1.0, 1e-9);
    EXPECT_NEAR(ctp::Ctp7::front().back()[0], 1.0, 1e-9);

    // Front points are feasible objective vectors of CTP2 (with x2 = 0 on g = 1).
    const ctp::Ctp2 p;
    auto f = *p.optimal_front(40);
    ASSERT_EQ(f.size(), 40u);
    EXPECT_EQ(f, *p.optimal_front(40));
    for (const auto& q : f) EXPECT_LE(ctp::Ctp2::waves()[0].value(q[0], q[1]), 1e-9);
    // The front runs from the smallest first objective to the smallest second one. The ideal point
    // therefore takes one coordinate from each end, and the nadir point takes the opposite two.
    EXPECT_EQ(p.ideal_point(), (Point<2>{ctp::Ctp2::front().front()[0], ctp::Ctp2::front().back()[1]}));
    EXPECT_EQ(p.nadir_point(), (Point<2>{ctp::Ctp2::front().back()[0], ctp::Ctp2::front().front()[1]}));
    EXPECT_EQ(p.optimal_front(0), Front<2>{});
}

}  // namespace
