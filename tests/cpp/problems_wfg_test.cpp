/*
 * Checks the wfg problems from their building blocks upwards: parameter checks, normalisation,
 * transformations, reductions and the final objective step first, then whole evaluations, then the
 * sampled fronts. A genome is divided by its upper bounds, transformed, reduced to M values of
 * which the last, t_M, is the distance from the front, and turned into objectives scaled by 2, 4,
 * 6 and so on. The small helpers build genomes whose normalised values are known, so many expected
 * points can be worked out by hand. Tolerances of 0.01 go with expected values written to two
 * decimals, much tighter ones with closed forms.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "math.hpp"
#include "multi/indicator.hpp"
#include "multi/problems/wfg.hpp"

namespace mp = varnexis::multi::problems;
namespace wfg = varnexis::multi::problems::wfg;
using mp::Front;
using mp::Point;
using varnexis::genome::real::Reals;

namespace {

constexpr double kPi = 3.141592653589793;

// Gene i (from 1) at scale * i, so every normalised value is scale / 2.
Reals scaled(std::size_t n, double scale) {
    Reals g{std::vector<double>(n)};
    // Gene i has the upper bound 2i, so scale 0.7 puts gene 3 at 2.1 out of 6, which is 0.35.
    // Scale must stay within 0 to 2 to respect the bounds.
    for (std::size_t i = 0; i < n; ++i) g.genes[i] = scale * static_cast<double>(i + 1);
    return g;
}

Reals zeros(std::size_t n) { return Reals{std::vector<double>(n, 0.0)}; }

// The distance genes at 0.7 i (normalised 0.35, the optimum of the shifts) and
// the k position genes at z i.
Reals positioned(std::size_t n, std::size_t k, double z) {
    Reals g = scaled(n, 0.7);
    // Overwrites the first k genes after the whole genome was set, so k must not exceed n. z = 2
    // puts them on their upper bounds.
    for (std::size_t i = 0; i < k; ++i) g.genes[i] = z * static_cast<double>(i + 1);
    return g;
}

// The tolerance is absolute and applied to each coordinate separately. A NaN coordinate fails, and
// the loop goes on to report the remaining ones.
template <std::size_t N>
void expect_near(const Point<N>& got, const Point<N>& want, double tol) {
    for (std::size_t i = 0; i < N; ++i) EXPECT_NEAR(got[i], want[i], tol) << "coordinate " << i;
}

// The concave front: the sum of (f_m / 2m)^2 is 1.
template <std::size_t N>
double sphere(const Point<N>& f) {
    double s = 0;
    // For (0, 4) the terms are (0 / 2)^2 + (4 / 4)^2 = 1.
    for (std::size_t m = 0; m < N; ++m) s += (f[m] / (2.0 * (m + 1))) * (f[m] / (2.0 * (m + 1)));
    return s;
}

TEST(WfgToolkit, Check) {
    // The minus sign in the message is the Unicode character U+2212, not a hyphen, so the pattern
    // must use it too.
    EXPECT_DEATH(wfg::check<2>("WFG1", 0, 5, false),
                 "^internal error: WFG1 needs a positive multiple of M \u2212 1 = 1 position parameters, not 0\n");
    EXPECT_DEATH(wfg::check<3>("WFG1", 3, 5, false),
                 "WFG1 needs a positive multiple of M \u2212 1 = 2 position parameters, not 3");
    EXPECT_DEATH(wfg::check<3>("WFG7", 4, 0, false), "WFG7 needs at least 1 distance parameter");
    // The last argument asks for an even number of distance parameters. The same odd 3 is accepted
    // further down, where it is false.
    EXPECT_DEATH(wfg::check<2>("WFG2", 4, 3, true), "WFG2 needs an even number of distance parameters, not 3");
    // Both counts are wrong here. The pattern ends at the end of the output, so the position
    // parameters must be reported first and nothing after them.
    EXPECT_DEATH(wfg::check<2>("WFG1", 0, 0, false), "position parameters, not 0\n$");
    // Valid settings: the test passes if these calls return at all.
    wfg::check<2>("WFG4", 4, 3, false);
    wfg::check<6>("WFG3", 10, 20, true);
}

TEST(WfgToolkit, NormalisationAndBounds) {
    // The divisors are 2, 4, 6 and 8, taken from each value's position.
    EXPECT_EQ(wfg::normalized(std::vector<double>{2, 4, 6, 0}), (std::vector<double>{1, 1, 1, 0}));
    auto real = wfg::Wfg4<3>(4, 2).representation();
    ASSERT_EQ(real.size(), 6u);
    EXPECT_EQ(real.bound(0).max, 2.0);
    EXPECT_EQ(real.bound(5).min, 0.0);
    EXPECT_EQ(real.bound(5).max, 12.0);
}

TEST(WfgToolkit, Transformations) {
    // The shift is 0 only at 0.35 and reaches 1 at both ends of the range.
    EXPECT_EQ(wfg::s_linear(0, 0.35), 1.0);
    EXPECT_EQ(wfg::s_linear(0.35, 0.35), 0.0);
    EXPECT_EQ(wfg::s_linear(1, 0.35), 1.0);
    // NaN has to survive each step, or a broken genome would end up with ordinary objectives.
    EXPECT_TRUE(std::isnan(wfg::s_linear(NAN, 0.35)));
    // Covers the middle and both edges of the flat stretch, which all map to 0.8.
    for (double y : {0.75, 0.8, 0.85}) EXPECT_DOUBLE_EQ(wfg::b_flat(y, 0.8, 0.75, 0.85), 0.8) << y;
    EXPECT_EQ(wfg::b_flat(0, 0.8, 0.75, 0.85), 0.0);
    EXPECT_EQ(wfg::b_flat(1, 0.8, 0.75, 0.85), 1.0);
    EXPECT_EQ(wfg::b_poly(0, 0.02), 0.0);
    EXPECT_EQ(wfg::b_poly(1, 0.02), 1.0);
    EXPECT_EQ(wfg::s_decept(0.35, 0.35, 0.001, 0.05), 0.0);
    // The far end at 0 gets a low value too, about 0.05, but only 0.35 reaches 0.
    EXPECT_NEAR(wfg::s_decept(0, 0.35, 0.001, 0.05), 0.05, 1e-3);
    EXPECT_NEAR(wfg::s_multi(0.35, 30, 10, 0.35), 0.0, 1e-15);
    EXPECT_EQ(wfg::s_multi(0, 30, 10, 0.35), 1.0);
    // u = 0.5 makes the exponent B + (C - B) A = 1, so the value is unchanged.
    EXPECT_DOUBLE_EQ(wfg::b_param(0.3, 0.5, wfg::kParamA, wfg::kParamB, wfg::kParamC), 0.3);
    // u = 0 gives the exponent 0.02, which lifts 0.5 to about 0.986.
    EXPECT_DOUBLE_EQ(wfg::b_param(0.5, 0, wfg::kParamA, wfg::kParamB, wfg::kParamC), std::pow(0.5, 0.02));
    EXPECT_TRUE(std::isnan(wfg::clamp01(NAN)));
    EXPECT_EQ(wfg::clamp01(-1), 0.0);
    EXPECT_EQ(wfg::clamp01(2), 1.0);
}

TEST(WfgToolkit, Reductions) {
    // The sum 0.8 plus the difference 0.4 counted once from each value makes 1.6, divided by 3.
    // With equal values the differences vanish, so twenty ones give 20 / 210 and not 1.
    EXPECT_DOUBLE_EQ(wfg::r_nonsep(std::array<double, 2>{0.2, 0.6}, 2), 1.6 / 3);
    EXPECT_EQ(wfg::r_nonsep(std::array<double, 1>{0.3}, 1), 0.3);
    EXPECT_DOUBLE_EQ(wfg::r_nonsep(std::vector<double>(20, 1.0), 20), 20.0 / 210);
    EXPECT_EQ(wfg::r_mean(std::array<double, 3>{0.1, 0.2, 0.6}), (0.1 + 0.2 + 0.6) / 3);
    // The mean of nothing is NaN, not 0.
    EXPECT_TRUE(std::isnan(wfg::r_mean({})));
    // Groups of k / (M - 1) values, then the distance part.
    auto t = wfg::reduced<3>(std::vector<double>{0, 1, 0.5, 0.5, 0.2, 0.4}, 4, wfg::r_mean);
    // With k = 4 and M = 3 each position group holds two values: {0, 1} and {0.5, 0.5} both
    // average to 0.5, and the remaining two values form the last entry.
    EXPECT_EQ(t, (Point<3>{0.5, 0.5, (0.2 + 0.4) / 2}));
}

TEST(WfgToolkit, Objectives) {
    auto f = wfg::objectives<3>({0.3, 0.6, 0.0}, false, wfg::concave<3>);
    // Subtracting and adding 0.5 looks idle, but it repeats the rounding of the tested code, which
    // the exact comparison needs.
    auto h = wfg::concave<3>({(0.3 - 0.5) + 0.5, (0.6 - 0.5) + 0.5, 0});
    EXPECT_EQ(f, (Point<3>{2 * h[0], 4 * h[1], 6 * h[2]}));
    auto g = wfg::objectives<3>({0.3, 0.6, 1.0}, false, wfg::concave<3>);
    // t_M = 1 adds 1 to each objective and leaves the shape part unchanged.
    EXPECT_EQ(g, (Point<3>{1 + 2 * h[0], 1 + 4 * h[1], 1 + 6 * h[2]}));
    // Degenerate: x_2 is squeezed to 0.5 when t_M = 0.
    auto d = wfg::objectives<3>({0.3, 0.9, 0.0}, true, wfg::linear<3>);
    // The linear shape yields 0.3 * 0.5, 0.3 * 0.5 and 1 - 0.3, which sum to 1 before the factors
    // 2, 4 and 6. Without the squeeze, the 0.9 would make the first two differ.
    EXPECT_DOUBLE_EQ(d[0], 2 * 0.3 * 0.5);
    EXPECT_DOUBLE_EQ(d[1], 4 * 0.3 * 0.5);
    EXPECT_DOUBLE_EQ(d[2], 6 * 0.7);
}

TEST(Wfg, AllZeroGenomes) {
    const double third = 2.0 / 3.0;
    // The distance genes are far from 0.35 and give t_M = 1, which moves the front's end (0, 4) to
    // (1, 5).
    expect_near(wfg::Wfg1<2>(4, 20).evaluate(zeros(24)), Point<2>{1, 5}, 1e-12);
    // The two distance genes shift to 1, and reducing that pair gives 2 / 3, which is added to
    // both objectives. WFG3 below averages ten such pairs and gets the same 2 / 3.
    expect_near(wfg::Wfg2<2>(4, 2).evaluate(zeros(6)), Point<2>{third, third + 4}, 1e-12);
    expect_near(wfg::Wfg3<2>(4, 20).evaluate(zeros(24)), Point<2>{third, 4 + third}, 1e-12);
    // s_multi also maps a position gene at 0 to 1, so this point sits at the other end: (2, 0)
    // plus 1.
    expect_near(wfg::Wfg4<2>(4, 20).evaluate(zeros(24)), Point<2>{3, 1}, 1e-12);
    expect_near(wfg::Wfg5<2>(4, 20).evaluate(zeros(24)), Point<2>{0.21, 4.04}, 0.01);
    // 2 / 21 is the 20 / 210 of the reductions test: twenty distance genes, all shifted to 1.
    expect_near(wfg::Wfg6<2>(4, 20).evaluate(zeros(24)), Point<2>{2.0 / 21, 4 + 2.0 / 21}, 1e-12);
    expect_near(wfg::Wfg7<2>(4, 20).evaluate(zeros(24)), Point<2>{1, 5}, 1e-12);
    expect_near(wfg::Wfg8<2>(4, 20).evaluate(zeros(24)), Point<2>{1, 5}, 1e-12);
    expect_near(wfg::Wfg9<2>(4, 20).evaluate(zeros(24)), Point<2>{0.16, 4.09}, 0.01);

    expect_near(wfg::Wfg1<3>(4, 20).evaluate(zeros(24)), Point<3>{1, 1, 7}, 1e-12);
    expect_near(wfg::Wfg3<3>(4, 20).evaluate(zeros(24)), Point<3>{third, third, 6 + third}, 1e-12);
    expect_near(wfg::Wfg4<3>(4, 20).evaluate(zeros(24)), Point<3>{3, 1, 1}, 1e-12);
    expect_near(wfg::Wfg5<3>(4, 20).evaluate(zeros(24)), Point<3>{0.06, 0.36, 6.03}, 0.01);
    expect_near(wfg::Wfg6<3>(4, 20).evaluate(zeros(24)), Point<3>{2.0 / 21, 2.0 / 21, 6 + 2.0 / 21}, 1e-12);
}

TEST(Wfg, MidpointAndUpperGenomes) {
    // Genes z_i = i: every normalised value is 0.5.
    const auto half = scaled(24, 1.0);
    expect_near(wfg::Wfg1<2>(4, 20).evaluate(half), Point<2>{2.93, 0.97}, 0.01);
    // The shift takes 0.5 to 0.15 / 0.65 = 3 / 13, and a pair of equal values reduces to two
    // thirds of that, 2 / 13. It is added to the middle of the line, (1, 2).
    expect_near(wfg::Wfg3<2>(4, 20).evaluate(half), Point<2>{1 + 2.0 / 13, 2 + 2.0 / 13}, 1e-12);
    expect_near(wfg::Wfg4<2>(4, 20).evaluate(half), Point<2>{0.19, 4.04}, 0.01);
    expect_near(wfg::Wfg5<2>(4, 20).evaluate(half), Point<2>{2.67, 2.13}, 0.01);

    // Genes at their upper bounds: every normalised value is 1.
    auto top = wfg::Wfg2<2>(4, 2).evaluate(scaled(6, 2.0));
    // At the top of the range the distance pair again reduces to 2 / 3, now added to the end (2,
    // 0).
    EXPECT_NEAR(top[0], 2.0 / 3 + 2, 1e-12);
    EXPECT_NEAR(top[1], 2.0 / 3, 1e-12);
}

TEST(Wfg, DistanceAtTheOptimumGivesFrontPoints) {
    // Distance genes at 0.7 i shift to 0, so t_M = 0 and the point lies on the front.
    for (std::size_t n : {24u, 30u}) {
        const auto on = scaled(n, 0.7);
        // The position genes are at 0.35 as well, and s_multi maps them to 0, so the point is the
        // corner (0, 0, 6) and not just somewhere on the front.
        expect_near(wfg::Wfg4<3>(4, n - 4).evaluate(on), Point<3>{0, 0, 6}, 1e-12);
        expect_near(wfg::Wfg5<2>(4, n - 4).evaluate(on), Point<2>{0, 4}, 1e-12);
    }
    for (double z : {0.0, 0.3, 1.1, 2.0}) {
        // The position genes choose where on the front a point lies, never its distance from it,
        // so the sphere sum must stay 1 from z = 0 up to the bound z = 2.
        const Reals g = positioned(24, 4, z);
        EXPECT_NEAR(sphere(wfg::Wfg4<2>(4, 20).evaluate(g)), 1, 1e-12) << z;
        EXPECT_NEAR(sphere(wfg::Wfg6<2>(4, 20).evaluate(g)), 1, 1e-12) << z;
        EXPECT_NEAR(sphere(wfg::Wfg7<2>(4, 20).evaluate(g)), 1, 1e-12) << z;
        EXPECT_NEAR(sphere(wfg::Wfg6<4>(6, 20).evaluate(positioned(26, 6, z))), 1, 1e-12) << z;
        EXPECT_NEAR(sphere(wfg::Wfg7<5>(8, 20).evaluate(positioned(28, 8, z))), 1, 1e-12) << z;
    }
    const Reals g = positioned(24, 4, 2.0);
    // Four position genes at 1 reduce to 4 / 10 = 0.4, and 0.4 of a quarter turn is the angle 0.2
    // pi.
    expect_near(wfg::Wfg6<2>(4, 20).evaluate(g), Point<2>{2 * std::sin(0.2 * kPi), 4 * std::cos(0.2 * kPi)}, 1e-12);
    expect_near(wfg::Wfg7<2>(4, 20).evaluate(g), Point<2>{2, 0}, 1e-6);
}

TEST(Wfg, GenomeLengthAndNaN) {
    // One gene too few and one too many are both refused. The plus sign is escaped because the
    // text is a regular expression.
    EXPECT_DEATH(wfg::Wfg1<2>(4, 20).evaluate(zeros(23)), "WFG takes genomes of k \\+ l genes");
    EXPECT_DEATH(wfg::Wfg9<2>(4, 20).evaluate(zeros(25)), "WFG takes genomes of k \\+ l genes");
    Reals g = zeros(24);
    // Only the last distance gene is NaN. It reaches the objectives through t_M, so a single bad
    // gene must fail the whole evaluation; the zero genome at the end is the counterpart that must
    // pass.
    g.genes[23] = NAN;
    EXPECT_TRUE(mp::boxed<2>(wfg::Wfg4<2>(4, 20))->evaluate(g).is_failed());
    EXPECT_TRUE(mp::boxed<2>(wfg::Wfg8<2>(4, 20))->evaluate(g).is_failed());
    EXPECT_FALSE(mp::boxed<2>(wfg::Wfg8<2>(4, 20))->evaluate(zeros(24)).is_failed());
}

TEST(Wfg, IdealNadirAndSharedFront) {
    EXPECT_EQ(wfg::Wfg4<4>(6, 20).ideal_point(), (Point<4>{}));
    EXPECT_EQ(wfg::Wfg4<4>(6, 20).nadir_point(), (Point<4>{2, 4, 6, 8}));
    EXPECT_EQ(wfg::Wfg1<6>(10, 20).nadir_point(), (Point<6>{2, 4, 6, 8, 10, 12}));
    EXPECT_EQ(wfg::Wfg2<3>(4, 20).nadir_point(), (Point<3>{2, 4, 6}));
    EXPECT_EQ(wfg::Wfg9<2>(4, 20).ideal_point(), (Point<2>{}));

    EXPECT_EQ(wfg::Wfg4<2>::front(0), Front<2>{});
    EXPECT_EQ(wfg::Wfg5<2>(4, 20).optimal_front(1), (Front<2>{{0, 4}}));
    auto three = *wfg::Wfg8<2>(4, 20).optimal_front(3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0], (Point<2>{0, 4}));
    // Halfway along the arc the angle is 45 degrees: 2 sin and 4 cos give sqrt(2) and 2 sqrt(2).
    expect_near(three[1], Point<2>{std::sqrt(2.0), 2 * std::sqrt(2.0)}, 1e-15);
    EXPECT_EQ(three[2], (Point<2>{2, 0}));
    EXPECT_EQ(wfg::Wfg6<3>(4, 20).optimal_front(4)->size(), 6u);
    const auto many = *wfg::Wfg9<5>(8, 20).optimal_front(100);
    // Grid sizes for five objectives jump from 70 with four steps to 126 with five, so a request
    // for 100 yields 126.
    EXPECT_EQ(many.size(), 126u);
    for (const auto& p : many) EXPECT_NEAR(sphere(p), 1, 1e-12);
}

TEST(Wfg3, DegenerateLine) {
    EXPECT_EQ(wfg::Wfg3<2>(4, 20).optimal_front(0), Front<2>{});
    EXPECT_EQ(wfg::Wfg3<2>(4, 20).optimal_front(1), (Front<2>{{0, 4}}));
    EXPECT_EQ(wfg::Wfg3<2>(4, 20).optimal_front(3), (Front<2>{{0, 4}, {1, 2}, {2, 0}}));
    EXPECT_EQ(wfg::Wfg3<2>(4, 20).ideal_point(), (Point<2>{0, 0}));
    EXPECT_EQ(wfg::Wfg3<2>(4, 20).nadir_point(), (Point<2>{2, 4}));
    // From three objectives on, WFG3 offers no front, ideal or nadir, so callers must test the
    // optional before reading it.
    EXPECT_FALSE(wfg::Wfg3<3>(4, 20).optimal_front(5).has_value());
    EXPECT_FALSE(wfg::Wfg3<3>(4, 20).ideal_point().has_value());
    EXPECT_FALSE(wfg::Wfg3<4>(6, 20).nadir_point().has_value());
}

TEST(Wfg1, Fronts) {
    EXPECT_EQ(wfg::Wfg1<2>::front(0), Front<2>{});
    EXPECT_EQ(wfg::Wfg1<2>::front(1), (Front<2>{{0, 4}}));
    auto two = wfg::Wfg1<2>::front(2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], (Point<2>{0, 4}));
    // The last sample stops one rounding step below 2, and the exact value is pinned on purpose.
    EXPECT_EQ(two[1][0], 1.9999999999999998);
    EXPECT_LT(two[1][1], 1e-15);
    auto three = wfg::Wfg1<2>::front(3);
    expect_near(three[1], Point<2>{0.65, 1.79}, 0.01);

    // The shape's points at t_M = 0 lie on the sampled curve (the polynomial
    // bias makes a genome with t_M exactly 0 hard to write down).
    const auto dense = wfg::Wfg1<2>::front(4000);
    for (double x : {0.01, 0.1, 0.5, 0.77, 0.9, 0.999}) {
        std::array<Point<2>, 1> one{wfg::objectives<2>({x, 0}, false, wfg::Wfg1<2>::shape)};
        // For a single point, gd is the distance to the nearest sample, so 4000 samples must lie
        // close enough together to stay under 2e-3.
        EXPECT_LT(varnexis::multi::indicator::gd<2>(one, dense), 2e-3) << x;
    }
    // The small slack allows neighbours to tie within rounding; any real rise fails.
    for (std::size_t i = 1; i < dense.size(); ++i) EXPECT_LT(dense[i][1], dense[i - 1][1] + 1e-12);

    // Requests for 1 to 3 points give the three corners, in this order. Larger ones round up to
    // the next triangular size: 4 gives 6, 10 fits exactly and 11 gives 15.
    for (std::uint64_t n : {1u, 2u, 3u}) {
        auto f = wfg::Wfg1<3>::front(n);
        ASSERT_EQ(f.size(), 3u);
        expect_near(f[0], Point<3>{0, 0, 6}, 1e-9);
        expect_near(f[1], Point<3>{0, 4, 0}, 1e-9);
        expect_near(f[2], Point<3>{2, 0, 0}, 1e-9);
    }
    EXPECT_EQ(wfg::Wfg1<3>::front(4).size(), 6u);
    EXPECT_EQ(wfg::Wfg1<3>::front(10).size(), 10u);
    EXPECT_EQ(wfg::Wfg1<3>(4, 20).optimal_front(11)->size(), 15u);
    EXPECT_EQ(wfg::Wfg1<6>::front(0), Front<6>{});
    // Each point lies on the convex shape: its own evaluation at t_M = 0.
    for (const auto& p : wfg::Wfg1<4>::front(30)) {
        for (double v : p) EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(p[3], 0.0);
    }
}

TEST(Wfg2, Intervals) {
    auto iv = wfg::wfg2_intervals();
    ASSERT_EQ(iv.size(), 6u);
    const std::array<std::pair<double, double>, 6> approx{
        {{0, 0.04}, {0.13, 0.21}, {0.35, 0.4}, {0.56, 0.6}, {0.77, 0.8}, {0.97, 1}}};
    // Value of disc at the right end of each interval. It falls from one interval to the next,
    // which is what leaves the front in six separate pieces.
    const std::array<double, 6> level{0.97, 0.8, 0.6, 0.4, 0.2, 0};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(iv[i].first, approx[i].first, 0.01) << i;
        EXPECT_NEAR(iv[i].second, approx[i].second, 0.01) << i;
        EXPECT_NEAR(wfg::clamp01(wfg::disc(iv[i].second)), level[i], 0.02) << i;
    }
    // The outer ends are exact, unlike the inner ones, so the front keeps both of its extreme
    // points.
    EXPECT_EQ(iv[0].first, 0.0);
    EXPECT_EQ(iv[5].second, 1.0);
}

TEST(Wfg2, Fronts) {
    EXPECT_EQ(wfg::Wfg2<2>::front(0), Front<2>{});
    EXPECT_EQ(wfg::Wfg2<2>::front(1), (Front<2>{{0, 4}}));
    auto two = wfg::Wfg2<2>::front(2);
    expect_near(two[1], Point<2>{2, 0}, 1e-12);
    auto three = wfg::Wfg2<2>::front(3);
    expect_near(three[1], Point<2>{0.77, 1.99}, 0.01);
    // With two objectives the requested count is met exactly.
    EXPECT_EQ(wfg::Wfg2<2>::front(101).size(), 101u);

    auto one = wfg::Wfg2<3>::front(1);
    ASSERT_EQ(one.size(), 3u);
    expect_near(one[0], Point<3>{0, 0, 6}, 1e-9);
    expect_near(one[1], Point<3>{0, 4, 0}, 1e-9);
    expect_near(one[2], Point<3>{2, 0, 0}, 1e-9);
    EXPECT_EQ(wfg::Wfg2<3>::front(8).size(), 8u);
    // The sizes are not the triangular ones of WFG1: 8 is met exactly, while 10 gives 12.
    EXPECT_EQ(wfg::Wfg2<3>(4, 20).optimal_front(10)->size(), 12u);
    EXPECT_EQ(wfg::Wfg2<5>::front(0), Front<5>{});
    // Only a lower bound is checked, because a front may hold more points than were asked for.
    EXPECT_GE(wfg::Wfg2<5>::front(50).size(), 50u);
}

}  // namespace
