/*
 * Checks the mw problems from the outside in: constructor limits, bounds and constraint counts
 * through the boxed interface, then distance functions, objectives and constraint values, and
 * finally the optimal fronts. Many expected values are rebuilt from the genome inside the test and
 * compared with EXPECT_EQ, so their order of operations has to match the tested code bit for bit.
 * The problem types are used both through static functions that need no instance (terms,
 * objectives, front) and through instances that fix the variable count. check_plane holds the
 * rules shared by the two-objective fronts, and the last test covers how points are picked from a
 * front.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "math.hpp"
#include "multi/problems/mw.hpp"

namespace mp = varnexis::multi::problems;
namespace mw = varnexis::multi::problems::mw;
using mp::Point;
using varnexis::genome::real::Reals;

namespace {

// x1 followed by n - 1 copies of `rest`.
Reals genome(std::size_t n, double x1, double rest) {
    // Parentheses select the count-and-value constructor; braces would build a two-element vector
    // instead. n must be at least 1, because gene 0 is overwritten next.
    Reals g{std::vector<double>(n, rest)};
    g.genes[0] = x1;
    return g;
}

TEST(Mw, ConstructorsNeedMoreVariablesThanObjectives) {
    // EXPECT_DEATH searches the child's error output for the pattern. The caret here also pins the
    // message prefix, which the two checks below leave open. Equal counts are rejected, so 3
    // variables is the smallest size for two objectives and 7 for six.
    EXPECT_DEATH(mw::Mw1(2), "^internal error: MW1 needs more variables than objectives");
    EXPECT_DEATH(mw::Mw14<6>(6), "MW14 needs more variables than objectives");
    EXPECT_DEATH(mw::Mw4<5>(5), "MW4 needs more variables than objectives");
    EXPECT_EQ(mw::Mw1(3).variables(), 3u);
    EXPECT_EQ(mw::Mw14<6>(7).variables(), 7u);
}

TEST(Mw, BoundsNamesAndCounts) {
    // One row of expectations. `upper` is compared with the bound of gene 14, the last of 15, so
    // it describes the tail genes and not gene 0.
    struct Case {
        mp::BoxedProblem<2> p;
        std::string name;
        double upper;
        std::uint64_t constraints;
    };
    std::vector<Case> cases;
    cases.push_back({mp::boxed<2>(mw::Mw1(15)), "MW1", 1.0, 1});
    cases.push_back({mp::boxed<2>(mw::Mw3(15)), "MW3", 1.0, 2});
    cases.push_back({mp::boxed<2>(mw::Mw5(15)), "MW5", 1.0, 3});
    cases.push_back({mp::boxed<2>(mw::Mw6(15)), "MW6", 1.1, 1});
    cases.push_back({mp::boxed<2>(mw::Mw10(15)), "MW10", 1.0, 3});
    cases.push_back({mp::boxed<2>(mw::Mw11(15)), "MW11", 1.4142135623730951, 4});
    cases.push_back({mp::boxed<2>(mw::Mw13(15)), "MW13", 1.5, 2});
    cases.push_back({mp::boxed<2>(mw::Mw14<2>(15)), "MW14", 1.5, 1});
    cases.push_back({mp::boxed<2>(mw::Mw8<2>(15)), "MW8", 1.0, 1});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.p->name(), c.name);
        const auto real = c.p->real();
        // Fatal on purpose: the reads of bound(14) below need 15 genes to exist.
        ASSERT_EQ(real.size(), 15u);
        EXPECT_EQ(real.bound(14).min, 0.0);
        EXPECT_EQ(real.bound(14).max, c.upper);
        EXPECT_EQ(c.p->constraint_count(), c.constraints);
        // The genome only has to have the right length here, since the sizes of the returned lists
        // are compared and not their values.
        const auto values = c.p->constraints(genome(15, 0.5, 0.5));
        EXPECT_EQ(values.inequalities.size(), c.constraints);
        EXPECT_TRUE(values.equalities.empty());
        EXPECT_EQ(c.p->reference(), mw::kReference);
    }
    EXPECT_EQ(mp::boxed<5>(mw::Mw8<5>(17))->name(), "MW8");
    EXPECT_EQ(mp::boxed<5>(mw::Mw8<5>(17))->constraint_count(), 1u);
}

TEST(Mw, DistanceFunctions) {
    // At the optimum every term of each distance vanishes: g1 wants
    // x^k = 0.5 + i / 2n, cosine_distance x = i / n, chain_distance a chain.
    Reals g1_opt{{0.7, 0.5 + 1.0 / 6, 0.5 + 2.0 / 6}};
    EXPECT_NEAR(mw::g1(g1_opt, 2), 1.0, 1e-15);  // k = 1: the power is the gene itself
    Reals cos_opt{{0.1, 1.0 / 3, 2.0 / 3}};
    // With n = 3 the tail genes are 1/3 and 2/3, the same quotients i / n that the function
    // subtracts, so exact equality can be asked for.
    EXPECT_EQ(mw::cosine_distance(cos_opt, 2), 1.0);
    Reals chain{{0.0, 0.75, 15.0 / 16}};
    // Each gene follows from the one before: 1 - (0 - 0.5)^2 = 0.75 and 1 - (0.75 - 0.5)^2 =
    // 15/16. These are exact binary fractions, so no tolerance is needed.
    EXPECT_EQ(mw::chain_distance(chain, 2), 1.0);

    EXPECT_EQ(mw::int_power(1.5, 0), 1.0);
    EXPECT_EQ(mw::int_power(1.5, 5), ((1.5 * 1.5) * (1.5 * 1.5)) * 1.5);
    // An odd power has to keep the sign of a negative base.
    EXPECT_EQ(mw::int_power(-2.0, 3), -8.0);
}

TEST(Mw, Mw14OnTheChain) {
    // g = 1, f = (0, 5), and c1 = 5 - 5.1 in 64-bit floats.
    mw::Mw14<2> p(3);
    Reals x{{0.0, 0.75, 15.0 / 16}};
    auto t = p.terms(x);
    EXPECT_EQ(t.objectives, (Point<2>{0.0, 5.0}));
    // Kept as a subtraction because 5.0 - 5.1 in doubles is not the same number as -0.1. It is
    // negative, which counts as satisfied, hence the zero violation below.
    EXPECT_EQ(t.values[0], 5.0 - 5.1);
    EXPECT_EQ(p.evaluate(x).violation, 0.0);
    EXPECT_FALSE(mp::boxed<2>(p)->evaluate(x).is_failed());
}

TEST(Mw, SquareRootsVanishAtTheUpperBound) {
    // Gene 0 sits exactly on the upper bound of each problem. If rounding pushed the value under a
    // root below zero, the result would be NaN, which compares unequal to 0.0 and fails the check.
    EXPECT_EQ(mw::Mw11::terms(genome(15, 1.4142135623730951, 0.5)).objectives[1], 0.0);
    EXPECT_EQ(mw::Mw6::terms(genome(15, 1.1, 0.5)).objectives[1], 0.0);
    EXPECT_EQ(mw::Mw5::terms(genome(15, 1.0, 0.5)).objectives[1], 0.0);
    EXPECT_EQ(mw::Mw7::terms(genome(15, 1.0, 0.5)).objectives[1], 0.0);
}

TEST(Mw, ValuesFollowTheFormulas) {
    // MW1 at x0 = 0.3 with the tail on its optimum (g1 terms vanish up to
    // rounding): f2 close to 1 - 0.85 x0.
    {
        const std::size_t n = 4;
        Reals x{std::vector<double>(n)};
        x.genes[0] = 0.3;
        // With n = 4 and two objectives the power is k = 2, so the square root undoes it: gene 1
        // becomes sqrt(0.5 + 1/8), about 0.79. The root is rounded, which is why f2 gets a
        // tolerance while f1, a plain copy of gene 0, does not.
        for (std::size_t i = 1; i < n; ++i) x.genes[i] = std::pow(0.5 + i / 8.0, 1.0 / 2);
        auto t = mw::Mw1::terms(x);
        EXPECT_EQ(t.objectives[0], 0.3);
        EXPECT_NEAR(t.objectives[1], 1 - 0.85 * 0.3, 1e-12);
    }
    // MW3 by hand: g = chain_distance, then the two bands.
    {
        Reals x{{0.4, 0.2, 0.9}};
        const double g = mw::chain_distance(x, 2);
        // Algebra would shorten this to g - 0.4, but the rounding could then differ and the exact
        // comparison of the objectives would fail.
        const double f2 = (1.0 - 0.4 / g) * g;
        const double l = f2 * mw::kSqrt2 - mw::kSqrt2 * 0.4;
        const double s = varnexis::math::sin(l * mw::kThreeQuarterPi);
        const double s2 = s * s;
        auto t = mw::Mw3::terms(x);
        EXPECT_EQ(t.objectives, (Point<2>{0.4, f2}));
        // The sixth power is built as (s2 * s2) * s2, while the next check multiplies 0.3 * s * s
        // from the left. Both groupings matter for exact equality. A positive value means the
        // constraint is violated.
        EXPECT_EQ(t.values[0], -(0.45 * ((s2 * s2) * s2) + ((1.05 - 0.4) - f2)));
        EXPECT_EQ(t.values[1], 0.3 * s * s + ((0.85 - 0.4) - f2));
        const auto ev = mw::Mw3(3).evaluate(x);
        // Violation is the sum of the positive constraint values; a negative one adds nothing and
        // cannot offset another.
        const double want = (t.values[0] > 0 ? t.values[0] : 0.0) + (t.values[1] > 0 ? t.values[1] : 0.0);
        EXPECT_EQ(ev.violation, want);
    }
    // MW4 with three objectives: the objectives sum to g at every genome.
    {
        Reals x{{0.2, 0.7, 0.1, 0.9, 0.4}};
        auto f = mw::Mw4<3>::terms(x).objectives;
        const double g = mw::g1(x, 3);
        // The shares of g are 0.8 * 0.3 = 0.24, 0.8 * 0.7 = 0.56 and 0.2, which add up to 1. The
        // last objective depends on gene 0 and g alone.
        EXPECT_EQ(f[0], g * (1 - 0.2) * (1 - 0.7));
        EXPECT_EQ(f[1], g * (1 - 0.2) * 0.7);
        EXPECT_EQ(f[2], g * 0.2);
    }
    // MW8's last objective is g sin(x0 pi / 2).
    {
        Reals x{{0.3, 0.6, 0.5, 0.5}};
        auto f = mw::Mw8<3>::objectives(x);
        EXPECT_EQ(f[2], mw::cosine_distance(x, 3) * varnexis::math::sin(0.3 * mw::kHalfPi));
    }
    // MW10's power is the variable count.
    {
        Reals x{{0.9, 0.5, 0.5}};
        auto f = mw::Mw10::objectives(x);
        // Three variables give a cube. The grouping is part of the expectation, since 0.9 has no
        // exact binary form and another order may round differently.
        EXPECT_EQ(f[0], ((0.9 * 0.9) * 0.9) * mw::cosine_distance(x, 2));
    }
}

TEST(Mw, ViolationAndFailure) {
    // MW10 far from its front: every band is violated, summed in order.
    Reals x{{0.1, 1.0, 0.0}};
    mw::Mw10 p(3);
    auto c = p.constraints(x).inequalities;
    ASSERT_EQ(c.size(), 3u);
    double want = 0.0;
    // A value of exactly 0 counts as satisfied.
    for (double v : c) want += v > 0 ? v : 0.0;
    EXPECT_EQ(p.evaluate(x).violation, want);
    EXPECT_GE(p.evaluate(x).violation, 0.0);

    auto box = mp::boxed<2>(mw::Mw2(3));
    // NaN > 0 is false, so a sum of positive parts like the one above would turn a NaN constraint
    // into 0. The box therefore has to report the failure itself, and the raw constraint must
    // still show the NaN.
    EXPECT_TRUE(box->evaluate(Reals{{0.5, NAN, 0.5}}).is_failed());
    EXPECT_TRUE(std::isnan(box->constraints(Reals{{0.5, NAN, 0.5}}).inequalities[0]));
}

TEST(Mw, Mw9TakesTheLowerOfItsTwoBands) {
    Reals x{{0.5, 0.9, 0.1}};
    auto t = mw::Mw9::terms(x);
    const double f1 = t.objectives[0], f2 = t.objectives[1];
    // Each product is negative when f2 lies between its two curves and positive when it lies
    // outside both on the same side. Taking the lower product means that being inside one band is
    // enough to satisfy the constraint.
    const double t1 = ((1 - 0.36 * f1 * f1) - f2) * ((1 - 0.64 * f1 * f1) - f2);
    const double t2 =
        ((1.3224999999999998 - (f1 + 0.15) * (f1 + 0.15)) - f2) * ((1.8225000000000002 - (f1 + 0.35) * (f1 + 0.35)) - f2);
    EXPECT_EQ(t.values[0], std::min(t1, t2));
}

TEST(Mw, ScalableFronts) {
    EXPECT_EQ(mw::Mw4<2>(3).optimal_front(0), mp::Front<2>{});
    EXPECT_EQ(mw::Mw4<2>(3).optimal_front(1), (mp::Front<2>{{0, 1}}));
    EXPECT_EQ(mw::Mw4<2>(3).optimal_front(2), (mp::Front<2>{{0, 1}, {1, 0}}));
    EXPECT_EQ(mw::Mw4<2>(3).optimal_front(5),
              (mp::Front<2>{{0, 1}, {0.25, 0.75}, {0.5, 0.5}, {0.75, 0.25}, {1, 0}}));
    // Three objectives use a triangular grid, whose sizes run 1, 3, 6, 10. A request for 4 is
    // rounded up to 6.
    EXPECT_EQ(mw::Mw4<3>(4).optimal_front(4)->size(), 6u);
    EXPECT_EQ(mw::Mw4<5>(6).nadir_point(), (Point<5>{1, 1, 1, 1, 1}));

    auto arcs = mw::Mw8<2>::front(40);
    ASSERT_EQ(arcs.size(), 40u);
    for (const auto& p : arcs) {
        EXPECT_NEAR(p[0] * p[0] + p[1] * p[1], 1.0, 1e-15);
        EXPECT_TRUE(mw::Mw8<2>::in_bands(p));
    }
    EXPECT_EQ(mw::Mw8<3>::front(1), (mp::Front<3>{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}));
    // A NaN coordinate must not pass the band test just because its comparisons come out false.
    EXPECT_FALSE(mw::Mw8<3>::in_bands(Point<3>{0, 0, NAN}));
    EXPECT_EQ(mw::Mw8<4>(5).optimal_front(0), mp::Front<4>{});
    for (const auto& p : mw::Mw8<3>::front(30)) EXPECT_TRUE(mw::Mw8<3>::in_bands(p));

    // Second objective at f1 = 1.5, about 0.023. It uses the project's own exp and sin so that the
    // front, ideal and nadir checks below can be exact.
    const double last = 6 - varnexis::math::exp(1.5) - 1.5 * varnexis::math::sin(7.775441817634739);
    EXPECT_EQ(mw::Mw14<2>::front(1), (mp::Front<2>{{0, 5}}));
    EXPECT_EQ(mw::Mw14<2>::front(2), (mp::Front<2>{{0, 5}, {1.5, last}}));
    auto three = mw::Mw14<2>::front(3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[1][0], 0.7313522974897325);
    EXPECT_EQ(three[2][0], 1.5);
    auto grid = mw::Mw14<3>::front(5);
    // Two position objectives share one list of values, so the size is a square: 2 * 2 is too few
    // for 5, and 3 * 3 gives 9.
    ASSERT_EQ(grid.size(), 9u);
    EXPECT_EQ(grid[0], (Point<3>{0, 0, 5}));
    EXPECT_EQ(grid[1][0], 0.0);  // the last position objective changes fastest
    EXPECT_NE(grid[1][1], 0.0);
    EXPECT_EQ(mw::Mw14<2>(3).ideal_point(), (Point<2>{0, last}));
    EXPECT_EQ(mw::Mw14<2>(3).nadir_point(), (Point<2>{1.5, 5}));
    // Front points are objective vectors of genomes on the chain (g = 1).
    for (const auto& f : mw::Mw14<2>::front(6)) {
        Reals x{{f[0], 0, 0}};
        // Gene 2 is computed from gene 1, so the order counts. For f1 = 1.5 the genes become 0 and
        // then 0.75.
        x.genes[1] = 1 - (f[0] - 0.5) * (f[0] - 0.5);
        x.genes[2] = 1 - (x.genes[1] - 0.5) * (x.genes[1] - 0.5);
        EXPECT_NEAR(mw::Mw14<2>::objectives(x)[1], f[1], 1e-12);
    }
}

// Each cached two-objective front: feasible points, ascending f1 with
// descending f2, ends that give the ideal and nadir points.
template <class P>
void check_plane(const std::string& name) {
    SCOPED_TRACE(name);
    // The variable count does not affect the front, which comes from a static function.
    const P p(15);
    const auto& front = P::front();
    ASSERT_FALSE(front.empty());
    for (std::size_t i = 0; i < front.size(); ++i) {
        // MW12's top end is added as it stands, on its constraint boundary.
        if (!(name == "MW12" && i == 0)) {
            EXPECT_TRUE(P::feasible(front[i])) << i;
        }
        if (i > 0) {
            // Strict in both coordinates, so the front holds no duplicates and no point dominates
            // its neighbour.
            EXPECT_GT(front[i][0], front[i - 1][0]);
            EXPECT_LT(front[i][1], front[i - 1][1]);
        }
    }
    // Both points can be read off the ends only because the front is sorted: the first point has
    // the lowest f1 and highest f2, the last the reverse.
    EXPECT_EQ(p.ideal_point(), (Point<2>{front.front()[0], front.back()[1]}));
    EXPECT_EQ(p.nadir_point(), (Point<2>{front.back()[0], front.front()[1]}));
    EXPECT_EQ(p.optimal_front(0), mp::Front<2>{});
    EXPECT_EQ(p.optimal_front(1), (mp::Front<2>{front.front()}));
    EXPECT_EQ(p.optimal_front(2), (mp::Front<2>{front.front(), front.back()}));
    auto many = *p.optimal_front(100);
    ASSERT_EQ(many.size(), 100u);
    // Not strict, unlike the check on the full front: a short front has to repeat points to reach
    // 100.
    for (std::size_t i = 1; i < many.size(); ++i) EXPECT_GE(many[i][0], many[i - 1][0]);
}

TEST(Mw, PlaneFronts) {
    // The name is more than a trace label: check_plane compares it with "MW12" to excuse one
    // point, so that string must stay as it is.
    check_plane<mw::Mw1>("MW1");
    check_plane<mw::Mw2>("MW2");
    check_plane<mw::Mw3>("MW3");
    check_plane<mw::Mw5>("MW5");
    check_plane<mw::Mw6>("MW6");
    check_plane<mw::Mw7>("MW7");
    check_plane<mw::Mw9>("MW9");
    check_plane<mw::Mw10>("MW10");
    check_plane<mw::Mw11>("MW11");
    check_plane<mw::Mw12>("MW12");
    check_plane<mw::Mw13>("MW13");

    // MW2's samples all lie on its unconstrained front.
    ASSERT_EQ(mw::Mw2::front().size(), 20000u);
    EXPECT_EQ(mw::Mw2(3).ideal_point(), (Point<2>{0, 0}));
    EXPECT_EQ(mw::Mw2(3).nadir_point(), (Point<2>{1, 1}));
    EXPECT_EQ(mw::Mw2(3).optimal_front(2), (mp::Front<2>{{0, 1}, {1, 0}}));
    // MW6 drops what it cannot keep on the circle of radius 1.1.
    for (const auto& f : mw::Mw6::front()) EXPECT_NEAR(f[0] * f[0] + f[1] * f[1], 1.21, 1e-12);
    EXPECT_EQ(mw::Mw12::front().front(), (Point<2>{0, 1}));
    const auto touch = mw::Mw5::touching();
    // Both ends are excluded, so a value of exactly 0 or 1 fails.
    for (double x : touch) {
        EXPECT_GT(x, 0.0);
        EXPECT_LT(x, 1.0);
    }
}

TEST(Mw, SpreadByLength) {
    // An empty front gives an empty result even when points are requested.
    EXPECT_TRUE(mw::spread_by_length({}, 4).empty());
    const mp::Front<2> line{{0, 1}, {0.25, 0.75}, {0.5, 0.5}, {0.75, 0.25}, {1, 0}};
    EXPECT_TRUE(mw::spread_by_length(line, 0).empty());
    // The five points are evenly spaced, so half the length falls on (0.5, 0.5), and both ends are
    // kept.
    EXPECT_EQ(mw::spread_by_length(line, 3), (mp::Front<2>{{0, 1}, {0.5, 0.5}, {1, 0}}));
    // More points than the front holds: points repeat.
    auto nine = mw::spread_by_length(line, 9);
    ASSERT_EQ(nine.size(), 9u);
    EXPECT_EQ(nine.front(), line.front());
    EXPECT_EQ(nine.back(), line.back());
    // Three parts far apart: one point each at first, then by weight.
    const mp::Front<2> parts{{0, 1}, {0.001, 0.999}, {0.5, 0.5}, {0.501, 0.499}, {1, 0}};
    EXPECT_EQ(mw::spread_by_length(parts, 1), (mp::Front<2>{{0, 1}}));
    EXPECT_EQ(mw::spread_by_length(parts, 2), (mp::Front<2>{{0, 1}, {1, 0}}));
    auto three = mw::spread_by_length(parts, 3);
    // Pins which of the two close middle points is taken: (0.501, 0.499), not (0.5, 0.5).
    EXPECT_EQ(three, (mp::Front<2>{{0, 1}, {0.501, 0.499}, {1, 0}}));
}

}  // namespace
