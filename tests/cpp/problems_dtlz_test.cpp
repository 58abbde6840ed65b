/*
 * Compares the DTLZ problems and their convex, scaled and inverted variants with hand-computed
 * values. Genomes hold position genes first, which choose the place on the front, then distance
 * genes, which set how far the point lies from it; the genome helper builds that layout.
 * Evaluation, front sampling, and ideal and nadir points are checked separately and then against
 * each other, for instance by evaluating front points again. Exact comparison is used where the
 * arithmetic should reproduce a value bit for bit, and expect_near where rounding may differ.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "math.hpp"
#include "multi/problems/dtlz.hpp"
#include "multi/problems/dtlz_variants.hpp"

namespace mp = varnexis::multi::problems;
namespace dtlz = varnexis::multi::problems::dtlz;
namespace dv = varnexis::multi::problems::dtlz_variants;
using mp::Front;
using mp::Point;
using varnexis::genome::real::Reals;

namespace {

// The largest position that dtlz7_values returns once it gives two or more. It ends the second of
// two intervals, whose length 0.22777432594466263 is subtracted from it in the tests below.
constexpr double kXStar = 0.8594008566447239;

// The position genes followed by `k` copies of `distance`.
Reals genome(std::vector<double> positions, std::size_t k, double distance) {
    // The total length must suit the problem: M objectives use M - 1 position genes, so two
    // positions and k = 10 fit a three-objective problem with 12 variables.
    positions.insert(positions.end(), k, distance);
    return Reals{std::move(positions)};
}

template <std::size_t N>
void expect_near(const Point<N>& got, const Point<N>& want, double tol = 1e-12) {
    // The tolerance is absolute and applies to each coordinate separately.
    for (std::size_t i = 0; i < N; ++i) EXPECT_NEAR(got[i], want[i], tol) << "coordinate " << i;
}

TEST(Dtlz, ConstructorsCheckTheVariableCount) {
    using Make = std::function<void()>;
    // Each entry passes one variable fewer than there are objectives. The lambdas delay
    // construction until EXPECT_DEATH runs them, since the constructor ends the process.
    const std::vector<std::pair<std::string, Make>> cases{
        {"DTLZ1", [] { dtlz::Dtlz1<3>(2); }}, {"DTLZ2", [] { dtlz::Dtlz2<3>(2); }},
        {"DTLZ3", [] { dtlz::Dtlz3<3>(2); }}, {"DTLZ4", [] { dtlz::Dtlz4<3>(2); }},
        {"DTLZ5", [] { dtlz::Dtlz5<3>(2); }}, {"DTLZ6", [] { dtlz::Dtlz6<3>(2); }},
        {"DTLZ7", [] { dtlz::Dtlz7<6>(5); }}, {"Convex DTLZ2", [] { dv::ConvexDtlz2<3>(2); }},
        {"Scaled DTLZ1", [] { dv::ScaledDtlz1<3>(2); }}, {"Scaled DTLZ2", [] { dv::ScaledDtlz2<2>(1); }},
        {"Inverted DTLZ1", [] { dv::InvertedDtlz1<4>(3); }},
    };
    // The name directly follows the prefix, so a variant that reported its base problem's name
    // would not match.
    for (const auto& [name, make] : cases)
        EXPECT_DEATH(make(), "^internal error: " + name + " needs at least as many variables as objectives");
    // A variable count equal to the objective count is the smallest accepted one, leaving a single
    // distance gene.
    EXPECT_EQ(dtlz::Dtlz1<3>(3).variables(), 3u);
    EXPECT_EQ(dv::ConvexDtlz2<3>(3).representation().size(), 3u);
    EXPECT_EQ(dtlz::Dtlz7<2>(21).representation().bound(20).max, 1.0);
}

TEST(Dtlz, ValuesAtKnownPoints) {
    // Distance genes at 0.5 give g = 0, so the objectives are 0.5 * 0.5 * 0.5 twice and 0.5 * (1 -
    // 0.5) = 0.25.
    EXPECT_EQ(dtlz::Dtlz1<3>(5).evaluate(genome({0.5, 0.5}, 3, 0.5)), (Point<3>{0.125, 0.125, 0.25}));
    // Five distance genes at 0: each term 0.25 - 1, g = 125, h = 63.
    auto d1 = dtlz::Dtlz1<2>(6).evaluate(genome({0.25}, 5, 0.0));
    // The first objective is scaled by the position gene and the second by its complement, giving
    // 15.75 and 47.25.
    EXPECT_DOUBLE_EQ(d1[0], 63 * 0.25);
    EXPECT_DOUBLE_EQ(d1[1], 63 * 0.75);

    auto d2 = dtlz::Dtlz2<3>(12).evaluate(genome({0, 1}, 10, 0.5));
    // The double nearest to pi / 2 is not exact, so its cosine is about 6.1e-17. The test expects
    // that residue to be kept, not rounded to 0.
    EXPECT_EQ(d2[0], varnexis::math::cos(3.141592653589793 * 0.5));
    EXPECT_NEAR(d2[0], 6.1e-17, 1e-18);
    EXPECT_EQ(d2[1], 1.0);
    EXPECT_EQ(d2[2], 0.0);

    auto d4 = dtlz::Dtlz4<2>(11).evaluate(genome({0.5}, 10, 0.5));
    EXPECT_EQ(d4[0], 1.0);
    // DTLZ4 raises the position to the power 100 before turning it into an angle: 0.5^100 is about
    // 7.9e-31, and times pi / 2 that is 1.24e-30.
    EXPECT_NEAR(d4[1], 1.24e-30, 0.01e-30);

    // DTLZ3 and DTLZ1 share the multi-modal distance: at 0.5 it vanishes.
    expect_near(dtlz::Dtlz3<3>(12).evaluate(genome({0, 0}, 10, 0.5)), Point<3>{1, 0, 0});
    // DTLZ5 for two objectives is DTLZ2.
    auto g = genome({0.3}, 10, 0.7);
    EXPECT_EQ(dtlz::Dtlz5<2>(11).evaluate(g), dtlz::Dtlz2<2>(11).evaluate(g));
    // DTLZ6 at g = 0: the curve, whose middle angles are all pi/4.
    auto d6 = dtlz::Dtlz6<4>(13).evaluate(genome({0, 0.9, 0.1}, 10, 0.0));
    // The genes 0.9 and 0.1 have no effect at g = 0. With the first angle 0 and the others pi/4,
    // the products are 0.5, 0.5, cos(pi/4) and 0.
    expect_near(d6, Point<4>{0.5, 0.5, std::sqrt(0.5), 0});

    // With the tail at 0, g is 1 and the last objective is (1 + g) * (2 - 0) = 4. Three objectives
    // give 2 * 3 = 6 in the same way, a value used further below.
    EXPECT_EQ(dtlz::Dtlz7<2>(21).evaluate(genome({0}, 20, 0.0)), (Point<2>{0, 4}));
    auto box = mp::boxed<2>(dtlz::Dtlz7<2>(21));
    EXPECT_TRUE(box->evaluate(Reals{{0.5}}).is_failed());  // no distance genes: 0 / 0
    EXPECT_FALSE(box->evaluate(genome({0.5}, 20, 0.1)).is_failed());
}

TEST(Dtlz, LatticeFronts) {
    // Two objectives give exactly the requested number of points. From three on, the size is that
    // of the smallest lattice that is large enough: 3 points for 3, but 6 for 4.
    EXPECT_EQ(dtlz::Dtlz1<2>::front(0), Front<2>{});
    EXPECT_EQ(dtlz::Dtlz1<2>::front(1), (Front<2>{{0, 0.5}}));
    EXPECT_EQ(dtlz::Dtlz1<2>::front(2), (Front<2>{{0, 0.5}, {0.5, 0}}));
    EXPECT_EQ(dtlz::Dtlz1<2>::front(3), (Front<2>{{0, 0.5}, {0.25, 0.25}, {0.5, 0}}));
    EXPECT_EQ(dtlz::Dtlz1<3>::front(3), (Front<3>{{0, 0, 0.5}, {0, 0.5, 0}, {0.5, 0, 0}}));
    EXPECT_EQ(dtlz::Dtlz1<3>::front(4).size(), 6u);
    EXPECT_EQ(dtlz::Dtlz1<2>::front(17).size(), 17u);
    // The same lattice is projected onto the unit sphere, so the middle point (0.25, 0.25) becomes
    // (0.7071, 0.7071).
    EXPECT_EQ(dtlz::spherical_front<2>(3),
              (Front<2>{{0, 1}, {0.7071067811865475, 0.7071067811865475}, {1, 0}}));
    // With five objectives even a request for one point returns the five corners, the smallest
    // lattice used.
    EXPECT_EQ(dtlz::spherical_front<5>(1).size(), 5u);

    auto c = dtlz::curve_front<2>(3);
    // The curve starts at angle 0, so it runs from (1, 0) to (0, 1), opposite to the lattice
    // fronts above.
    EXPECT_EQ(c[0], (Point<2>{1, 0}));
    EXPECT_EQ(c[1], (Point<2>{varnexis::math::cos(0.7853981633974483), varnexis::math::sin(0.7853981633974483)}));
    EXPECT_EQ(c[2][1], 1.0);
    // A single point sits at angle 0. For three objectives the fixed pi/4 angle then splits the
    // first two coordinates, and the third is sin(0) = 0.
    EXPECT_EQ(dtlz::curve_front<3>(1), (Front<3>{{varnexis::math::cos(0.7853981633974483),
                                                  varnexis::math::sin(0.7853981633974483), 0}}));
    EXPECT_EQ(dtlz::curve_front<3>(7).size(), 7u);
}

TEST(Dtlz, FrontPointsEvaluateOntoTheFront) {
    // On the front the distance genes are 0.5 (DTLZ1 to DTLZ4): the plane sums
    // to 0.5 and the sphere has radius 1.
    for (double a : {0.0, 0.2, 0.7, 1.0})
        for (double b : {0.0, 0.4, 1.0}) {
            // Three position genes and five distance genes make up the 8 variables of the
            // four-objective problems.
            auto x = genome({a, b, 0.3}, 5, 0.5);
            auto f1 = dtlz::Dtlz1<4>(8).evaluate(x);
            EXPECT_NEAR(f1[0] + f1[1] + f1[2] + f1[3], 0.5, 1e-15);
            for (const auto& f : {dtlz::Dtlz2<4>(8).evaluate(x), dtlz::Dtlz3<4>(8).evaluate(x),
                                  dtlz::Dtlz4<4>(8).evaluate(x)})
                EXPECT_NEAR(f[0] * f[0] + f[1] * f[1] + f[2] * f[2] + f[3] * f[3], 1.0, 1e-14);
        }
    // A front point of DTLZ7 is the evaluation of its coordinates with the tail at 0.
    const auto f7 = dtlz::Dtlz7<3>::known_front(20);
    // DTLZ7's leading objectives are its position genes themselves, so p[0] and p[1] can be fed
    // back as genes. Only the last coordinate is really recomputed.
    for (const auto& p : f7) expect_near(dtlz::Dtlz7<3>(22).evaluate(genome({p[0], p[1]}, 20, 0.0)), p, 1e-14);
}

TEST(Dtlz, CurveProblemsOnlyKnowFewObjectives) {
    EXPECT_FALSE(dtlz::Dtlz5<4>(13).optimal_front(10).has_value());
    // An unknown front is an absent value even for a count of 0, unlike a known front, which gives
    // an empty one as checked below.
    EXPECT_FALSE(dtlz::Dtlz6<6>(15).optimal_front(0).has_value());
    EXPECT_FALSE(dtlz::Dtlz5<4>(13).nadir_point().has_value());
    EXPECT_EQ(dtlz::Dtlz6<4>(13).ideal_point(), (Point<4>{}));
    EXPECT_EQ(dtlz::Dtlz5<2>(11).nadir_point(), (Point<2>{1, 1}));
    auto n3 = *dtlz::Dtlz6<3>(12).nadir_point();
    // On the three-objective curve the first two coordinates are cos(t) * cos(pi/4) and cos(t) *
    // sin(pi/4), so neither exceeds sqrt(0.5), while the third reaches 1.
    expect_near(n3, Point<3>{std::sqrt(0.5), std::sqrt(0.5), 1});
    EXPECT_EQ(dtlz::Dtlz5<3>(12).optimal_front(0), Front<3>{});
    EXPECT_EQ(dtlz::Dtlz5<2>(11).optimal_front(3), dtlz::curve_front<2>(3));
}

TEST(Dtlz, Dtlz7FrontIdealAndNadir) {
    using V = std::vector<double>;
    EXPECT_EQ(dtlz::dtlz7_values(0), V{});
    EXPECT_EQ(dtlz::dtlz7_values(1), V{0});
    EXPECT_EQ(dtlz::dtlz7_values(2), (V{0, kXStar}));
    // Values are shared out by interval length: 3 * 0.2514 / 0.4792 is about 1.57, so two go to
    // the first interval, at its ends, and one to the second.
    EXPECT_EQ(dtlz::dtlz7_values(3), (V{0, 0.2514118360889171, kXStar}));
    // The second interval's start is left out and its values step up to the end. With two of them,
    // they are its midpoint and kXStar.
    EXPECT_EQ(dtlz::dtlz7_values(4), (V{0, 0.2514118360889171, kXStar - 0.22777432594466263 / 2, kXStar}));
    auto v = dtlz::dtlz7_values(100);
    ASSERT_EQ(v.size(), 100u);
    EXPECT_EQ(v.back(), kXStar);
    EXPECT_EQ(v[51], 0.2514118360889171);  // round(100 * 0.2514... / 0.4791...) = 52 values in the first interval
    // The strict comparison confirms that the first value after the jump lies beyond the excluded
    // start of the second interval.
    EXPECT_GT(v[52], kXStar - 0.22777432594466263);

    const auto ideal2 = *dtlz::Dtlz7<2>(21).ideal_point();
    EXPECT_EQ(ideal2[0], 0.0);
    EXPECT_GT(ideal2[1], 2.3);
    EXPECT_LT(ideal2[1], 2.32);
    EXPECT_EQ(dtlz::Dtlz7<2>::known_front(1), (Front<2>{{0, 4}}));
    auto f4 = dtlz::Dtlz7<2>::known_front(4);
    ASSERT_EQ(f4.size(), 4u);
    EXPECT_EQ(f4[0], (Point<2>{0, 4}));
    EXPECT_EQ(f4[2][0], kXStar - 0.22777432594466263 / 2);
    EXPECT_EQ(f4[3][1], ideal2[1]);
    for (std::size_t i = 1; i < f4.size(); ++i) EXPECT_LT(f4[i][1], f4[i - 1][1]);

    auto f3 = dtlz::Dtlz7<3>::known_front(5);
    // Every pair of positions is combined, so sizes are powers: 2 * 2 = 4 is too few for 5 points,
    // hence 3 * 3 = 9. With three positions and 9 points wanted, 2^3 = 8 falls short and 3^3 = 27
    // is used.
    ASSERT_EQ(f3.size(), 9u);
    EXPECT_EQ(f3.front(), (Point<3>{0, 0, 6}));
    EXPECT_EQ(f3.back(), (Point<3>{kXStar, kXStar, (*dtlz::Dtlz7<3>(22).ideal_point())[2]}));
    EXPECT_EQ(f3[1], (Point<3>{0, 0.2514118360889171, f3[1][2]}));  // the last position varies fastest
    EXPECT_EQ(dtlz::Dtlz7<3>(22).nadir_point(), (Point<3>{kXStar, kXStar, 6}));
    EXPECT_EQ(dtlz::Dtlz7<4>::known_front(9).size(), 27u);
}

TEST(DtlzVariants, Values) {
    auto s1 = dv::ScaledDtlz1<3>(7);
    EXPECT_EQ(s1.factor(), 10.0);
    // Objective i, counted from 0, is multiplied by factor^i. DTLZ1 gives (0, 0, 0.5) here, and
    // the last becomes 0.5 * 10^2 = 50.
    EXPECT_EQ(s1.evaluate(genome({0, 0}, 5, 0.5)), (Point<3>{0, 0, 50}));
    EXPECT_EQ(s1.nadir_point(), (Point<3>{0.5, 5, 50}));
    EXPECT_EQ(dv::ScaledDtlz1<5>(9).factor(), 10.0);
    // The default factor is 10 for five objectives but 3 for six.
    EXPECT_EQ(dv::ScaledDtlz1<6>(10).factor(), 3.0);

    // At g = 0 each DTLZ1 objective is subtracted from 0.5, so (0, 0.5) turns into (0.5, 0).
    EXPECT_EQ(dv::InvertedDtlz1<2>(6).evaluate(genome({0}, 5, 0.5)), (Point<2>{0.5, 0}));
    EXPECT_EQ(dv::InvertedDtlz1<2>(6).evaluate(genome({1}, 5, 0.5)), (Point<2>{0, 0.5}));
    expect_near(dv::ConvexDtlz2<2>(11).evaluate(genome({0.5}, 10, 0.5)), Point<2>{0.25, 0.5}, 1e-15);
    // All objectives but the last are raised to the fourth power and the last is squared: 2^4, 3^4
    // and 4^2.
    EXPECT_EQ(dv::ConvexDtlz2<3>::convex({2, 3, 4}), (Point<3>{16, 81, 16}));
}

TEST(DtlzVariants, ScalingFactor) {
    for (auto [factor, text] : std::vector<std::pair<double, std::string>>{
             {0.0, "0"}, {-0.0, "-0"}, {-1.0, "-1"}, {NAN, "NaN"}, {INFINITY, "inf"}, {-2.5, "-2.5"}}) {
        // The newline in the pattern ties down the end of the printed number, and the -0.0 case
        // shows that the sign of zero is kept in the message.
        EXPECT_DEATH(dv::ScaledDtlz1<2>(6).with_factor(factor),
                     "Scaled DTLZ1's scaling factor is finite and positive, not " + text + "\n");
        EXPECT_DEATH(dv::ScaledDtlz2<2>(11).with_factor(factor),
                     "Scaled DTLZ2's scaling factor is finite and positive, not " + text + "\n");
    }
    const double tiny = std::numeric_limits<double>::denorm_min();
    // The smallest positive double is still accepted, so the bound is strictly above 0 with no
    // extra margin.
    EXPECT_EQ(dv::ScaledDtlz1<2>(6).with_factor(tiny).factor(), tiny);

    // Factor 1 gives the underlying problems back.
    auto s1 = dv::ScaledDtlz1<3>(7).with_factor(1);
    auto s2 = dv::ScaledDtlz2<3>(12).with_factor(1);
    auto x = genome({0.3, 0.8}, 10, 0.2);
    auto x1 = genome({0.3, 0.8}, 5, 0.2);
    // Every power of 1 is 1, so the results must match exactly, not just closely. Distance genes
    // of 0.2 keep the points off the front, which makes the distance part count too.
    EXPECT_EQ(s1.evaluate(x1), dtlz::Dtlz1<3>(7).evaluate(x1));
    EXPECT_EQ(s2.evaluate(x), dtlz::Dtlz2<3>(12).evaluate(x));
    EXPECT_EQ(s1.optimal_front(10), dtlz::Dtlz1<3>(7).optimal_front(10));
    EXPECT_EQ(s2.optimal_front(10), dtlz::Dtlz2<3>(12).optimal_front(10));
    EXPECT_EQ(s1.nadir_point(), (Point<3>{0.5, 0.5, 0.5}));
    EXPECT_EQ(s2.nadir_point(), (Point<3>{1, 1, 1}));

    // The factor 3 gives the powers 3^0 to 3^5. DTLZ1's nadir coordinates start from 0.5, which
    // halves each of them in the next check.
    EXPECT_EQ(dv::ScaledDtlz2<6>(15).nadir_point(), (Point<6>{1, 3, 9, 27, 81, 243}));
    EXPECT_EQ(dv::ScaledDtlz1<6>(10).nadir_point(), (Point<6>{0.5, 1.5, 4.5, 13.5, 40.5, 121.5}));
    // with_factor keeps the variable count.
    EXPECT_EQ(dv::ScaledDtlz2<6>(20).with_factor(2).variables(), 20u);
}

TEST(DtlzVariants, FrontsIdealAndNadir) {
    EXPECT_EQ(dv::ConvexDtlz2<2>(11).optimal_front(0), Front<2>{});
    EXPECT_EQ(dv::InvertedDtlz1<5>(9).optimal_front(0), Front<5>{});
    EXPECT_EQ(dv::ConvexDtlz2<2>(11).optimal_front(1), (Front<2>{{0, 1}}));
    EXPECT_EQ(dv::ScaledDtlz1<2>(6).optimal_front(1), (Front<2>{{0, 5}}));
    EXPECT_EQ(dv::ScaledDtlz2<2>(11).optimal_front(1), (Front<2>{{0, 10}}));
    EXPECT_EQ(dv::InvertedDtlz1<2>(6).optimal_front(1), (Front<2>{{0.5, 0}}));
    // The three corners of the smallest lattice are inverted one by one, keeping their order: (0,
    // 0, 0.5) becomes (0.5, 0.5, 0).
    EXPECT_EQ(dv::InvertedDtlz1<3>(7).optimal_front(1), (Front<3>{{0.5, 0.5, 0}, {0.5, 0, 0.5}, {0, 0.5, 0.5}}));
    EXPECT_EQ(dv::ConvexDtlz2<4>(13).optimal_front(1)->size(), 4u);
    // Four objectives have lattices of 4, 10 and 20 points, so 10 is met exactly while 11 moves up
    // to 20.
    EXPECT_EQ(dv::ScaledDtlz2<4>(13).optimal_front(10)->size(), 10u);
    EXPECT_EQ(dv::ScaledDtlz2<4>(13).optimal_front(11)->size(), 20u);

    EXPECT_EQ(dv::ConvexDtlz2<3>(12).ideal_point(), (Point<3>{}));
    EXPECT_EQ(dv::InvertedDtlz1<3>(7).ideal_point(), (Point<3>{}));
    EXPECT_EQ(dv::ConvexDtlz2<3>(12).nadir_point(), (Point<3>{1, 1, 1}));
    EXPECT_EQ(dv::InvertedDtlz1<2>(6).nadir_point(), (Point<2>{0.5, 0.5}));

    // Front points are reached by genomes: Convex DTLZ2 with x on the circle.
    const auto convex = *dv::ConvexDtlz2<2>(11).optimal_front(9);
    EXPECT_EQ(convex.front(), (Point<2>{0, 1}));
    EXPECT_EQ(convex.back(), (Point<2>{1, 0}));
    // The first objective is a cosine to the fourth power and the second a squared sine, so
    // sqrt(p[0]) + p[1] = 1. For (0.25, 0.5) that is 0.5 + 0.5.
    for (const auto& p : convex) EXPECT_NEAR(std::sqrt(std::sqrt(p[0])) * std::sqrt(std::sqrt(p[0])) + p[1], 1, 1e-12);
}

}  // namespace
