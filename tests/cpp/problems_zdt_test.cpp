/*
 * Checks the ZDT two-objective benchmark problems against points worked out by hand, then against
 * their own generated fronts. The real-coded problems are fed genomes built from x1 and a constant
 * tail, while ZDT5 is fed bit strings. Fronts are tested from two sides: x1 values taken from a
 * front are evaluated again and must land on the same points, and the hypervolume of dense fronts
 * is compared with the exact area. Refused constructor arguments end the process, so they are
 * tested as death tests.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "math.hpp"
#include "multi/indicator.hpp"
#include "multi/problems/zdt.hpp"

namespace mp = varnexis::multi::problems;
namespace zdt = varnexis::multi::problems::zdt;
using mp::Front;
using mp::Point;
using varnexis::genome::binary::Bits;
using varnexis::genome::real::Reals;

namespace {

// x1 followed by n - 1 copies of `rest`.
Reals genome(std::size_t n, double x1, double rest = 0.0) {
    // Needs n of at least 1, because gene 0 is then overwritten without a check.
    Reals g{std::vector<double>(n, rest)};
    g.genes[0] = x1;
    return g;
}

Bits bits(std::vector<bool> b) { return Bits::from_bools(b); }

TEST(Zdt, ValuesAtKnownPoints) {
    EXPECT_EQ(zdt::Zdt1(30).evaluate(genome(30, 0)), (Point<2>{0, 1}));
    // With a zero tail g is 1, so f2 = 1 - sqrt(0.25) = 0.5. These inputs are exact in binary,
    // which allows plain equality.
    EXPECT_EQ(zdt::Zdt1(30).evaluate(genome(30, 0.25)), (Point<2>{0.25, 0.5}));
    EXPECT_EQ(zdt::Zdt2(30).evaluate(genome(30, 0.5)), (Point<2>{0.5, 0.75}));
    const double ten_pi = 31.41592653589793;
    auto z3 = zdt::Zdt3(30).evaluate(genome(30, 0.5));
    // Uses the library's own sine, because the comparison is exact and std::sin may round the last
    // bit differently.
    EXPECT_EQ(z3[1], (1 - std::sqrt(0.5)) - varnexis::math::sin(0.5 * ten_pi) * 0.5);
    EXPECT_NE(z3[1], 1 - std::sqrt(0.5));  // sin of the float nearest 5 pi is not 0
    EXPECT_EQ(zdt::Zdt4(10).evaluate(genome(10, 1)), (Point<2>{1, 0}));
    EXPECT_EQ(zdt::Zdt6(10).evaluate(genome(10, 0)), (Point<2>{1, 0}));
    // g grows with the tail: ZDT1 with every tail gene 1 has g = 10.
    EXPECT_DOUBLE_EQ(zdt::Zdt1(5).evaluate(genome(5, 0.4, 1))[1], (1 - std::sqrt(0.04)) * 10);

    auto box = mp::boxed<2>(zdt::Zdt1(2));
    auto s = box->evaluate(Reals{{-0.0, 0}});
    // Compares bits because -0.0 == 0.0 is true; only the bit pattern shows that the sign of zero
    // is gone.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(s.objective(0)), 0u);
    EXPECT_TRUE(box->evaluate(Reals{{0.5, NAN}}).is_failed());
    EXPECT_EQ(box->constraint_count(), 0u);
}

TEST(Zdt, ConstructorsAndBounds) {
    using Make = std::function<void()>;
    // Each constructor is wrapped in a callable so that it runs inside the death test and not
    // while the table is built.
    const std::vector<std::pair<std::string, Make>> cases{
        {"ZDT1", [] { zdt::Zdt1(1); }}, {"ZDT2", [] { zdt::Zdt2(1); }}, {"ZDT3", [] { zdt::Zdt3(0); }},
        {"ZDT4", [] { zdt::Zdt4(1); }}, {"ZDT6", [] { zdt::Zdt6(1); }},
    };
    for (const auto& [name, make] : cases) EXPECT_DEATH(make(), name + " needs at least 2 variables");

    auto z4 = zdt::Zdt4(3).representation();
    ASSERT_EQ(z4.size(), 3u);
    EXPECT_EQ(z4.bound(0).min, 0.0);
    EXPECT_EQ(z4.bound(0).max, 1.0);
    // Only gene 0 of ZDT4 keeps the range 0 to 1; the tail genes run from -5 to 5.
    EXPECT_EQ(z4.bound(2).min, -5.0);
    EXPECT_EQ(z4.bound(2).max, 5.0);
    EXPECT_EQ(zdt::Zdt1(30).representation().size(), 30u);
    EXPECT_EQ(zdt::Zdt6(10).representation().bound(9).max, 1.0);
    EXPECT_EQ(zdt::Zdt1(2).name(), "ZDT1");
    EXPECT_EQ(zdt::Zdt6(2).reference(), zdt::Zdt5(1, 1).reference());
}

TEST(Zdt, FrontsEndpointsAndSizes) {
    EXPECT_EQ(zdt::Zdt1(30).optimal_front(0), Front<2>{});
    EXPECT_EQ(zdt::Zdt1(30).optimal_front(1), (Front<2>{{0, 1}}));
    // ZDT6 cannot reach f1 = 0, so its front starts at the smallest f1, about 0.2808, with f2 = 1
    // - 0.2808^2, about 0.9212.
    EXPECT_EQ(zdt::Zdt6(10).optimal_front(1), (Front<2>{{0.2807753188153697, 0.9211652203441275}}));
    EXPECT_EQ(zdt::Zdt3(30).optimal_front(1), (Front<2>{{0, 1}}));
    auto z3 = *zdt::Zdt3(30).optimal_front(2);
    EXPECT_EQ(z3[0][0], 0.0);
    EXPECT_EQ(z3[1][0], 0.8518328654);
    EXPECT_EQ(z3[1], zdt::Zdt3::curve(0.8518328654));

    auto z2 = *zdt::Zdt2(30).optimal_front(5);
    // Even steps in f1 with f2 = 1 - f1^2, for example 1 - 0.75^2 = 0.4375.
    EXPECT_EQ(z2, (Front<2>{{0, 1}, {0.25, 0.9375}, {0.5, 0.75}, {0.75, 0.4375}, {1, 0}}));
    auto z6 = *zdt::Zdt6(10).optimal_front(100);
    ASSERT_EQ(z6.size(), 100u);
    EXPECT_EQ(z6.back(), (Point<2>{1, 0}));
}

TEST(Zdt, FrontPointsEvaluateOntoTheFront) {
    // With the tail at 0, g = 1 and x1 alone places the point.
    const auto z1_front = *zdt::Zdt1(30).optimal_front(50);
    // Exact equality requires the front and evaluate() to round alike.
    for (const auto& p : z1_front) EXPECT_EQ(zdt::Zdt1(30).evaluate(genome(30, p[0])), p);
    const auto z4_front = *zdt::Zdt4(10).optimal_front(50);
    for (const auto& p : z4_front) EXPECT_EQ(zdt::Zdt4(10).evaluate(genome(10, p[0])), p);
    auto z3 = *zdt::Zdt3(30).optimal_front(200);
    for (const auto& p : z3) EXPECT_EQ(zdt::Zdt3(30).evaluate(genome(30, p[0])), p);
    // Every point lies in one of the five intervals, and none dominates another.
    for (std::size_t i = 1; i < z3.size(); ++i) {
        // Strictly rising f1 with strictly falling f2 between neighbours rules out dominance
        // between any two points, not just adjacent ones.
        EXPECT_LT(z3[i - 1][0], z3[i][0]);
        EXPECT_GT(z3[i - 1][1], z3[i][1]);
    }

    using varnexis::fitness::Objective;
    const std::array<Objective, 2> min{Objective::Minimize, Objective::Minimize};
    auto z1 = *zdt::Zdt1(30).optimal_front(2000);
    // The area under 1 - sqrt(f1) is 1/3, leaving 2/3 of the unit square dominated. For ZDT2 the
    // area under the curve is 2/3, leaving 1/3.
    EXPECT_NEAR(varnexis::multi::indicator::hypervolume<2>(z1, {1, 1}, min), 2.0 / 3.0, 1e-3);
    auto z2 = *zdt::Zdt2(30).optimal_front(2000);
    EXPECT_NEAR(varnexis::multi::indicator::hypervolume<2>(z2, {1, 1}, min), 1.0 / 3.0, 1e-3);
}

TEST(Zdt, IdealAndNadir) {
    EXPECT_EQ(zdt::Zdt1(30).ideal_point(), (Point<2>{0, 0}));
    EXPECT_EQ(zdt::Zdt4(10).nadir_point(), (Point<2>{1, 1}));
    auto ideal3 = *zdt::Zdt3(30).ideal_point();
    EXPECT_EQ(ideal3[0], 0.0);
    EXPECT_NEAR(ideal3[1], -0.7733, 1e-4);
    EXPECT_EQ(zdt::Zdt3(30).nadir_point(), (Point<2>{0.8518328654, 1}));
    EXPECT_EQ(zdt::Zdt6(10).ideal_point(), (Point<2>{0.2807753188153697, 0}));
    EXPECT_EQ(zdt::Zdt6(10).nadir_point(), (Point<2>{1, 0.9211652203441275}));
    // The front's own minimum of f2 agrees with the ideal point.
    double lowest = 1;
    const auto dense = *zdt::Zdt3(30).optimal_front(5000);
    for (const auto& p : dense) lowest = std::min(lowest, p[1]);
    EXPECT_NEAR(lowest, ideal3[1], 1e-6);
}

TEST(Zdt5, Evaluation) {
    zdt::Zdt5 p(1, 1);
    EXPECT_EQ(p.representation().len(), 6u);
    EXPECT_EQ(p.evaluate(bits({1, 1, 1, 1, 1, 1})), (Point<2>{2, 0.5}));
    EXPECT_EQ(p.evaluate(bits({0, 0, 0, 0, 0, 0})), (Point<2>{1, 2}));
    // f1 counts x1's ones; each substring with u ones adds 2 + u, all five ones 1.
    zdt::Zdt5 q(3, 2);
    // x1 = 101 gives f1 = 1 + 2 = 3. The substrings 11000 and 11111 add 4 and 1, so g = 5 and f2 =
    // 5/3.
    EXPECT_EQ(q.evaluate(bits({1, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1})), (Point<2>{3, 5.0 / 3.0}));
    EXPECT_DEATH(p.evaluate(bits({1, 1, 1, 1, 1})), "ZDT5 takes genomes of 6 bits");
}

TEST(Zdt5, FrontAndConstruction) {
    zdt::Zdt5 p(1, 1);
    EXPECT_EQ(p.front(), (Front<2>{{1, 1}, {2, 0.5}}));
    EXPECT_EQ(p.ideal_point(), (Point<2>{1, 0.5}));
    EXPECT_EQ(p.nadir_point(), (Point<2>{2, 1}));
    EXPECT_EQ(p.optimal_front(0), Front<2>{});
    // Only two distinct points exist, so asking for three repeats one of them.
    EXPECT_EQ(p.optimal_front(3), (Front<2>{{1, 1}, {2, 0.5}, {2, 0.5}}));
    EXPECT_EQ(zdt::Zdt5(30, 10).optimal_front(2), (Front<2>{{1, 10}, {31, 10.0 / 31}}));

    // 1 + 5 * 3355443 is exactly 2^24, the largest size accepted; one more bit in x1 is refused
    // below.
    EXPECT_EQ(zdt::Zdt5(1, 3355443).bits(), std::uint64_t{1} << 24);
    EXPECT_DEATH(zdt::Zdt5(2, 3355443), "ZDT5's genome has at most 2\\^24 bits");
    // Here 5 * 2^62 no longer fits in 64 bits, yet the same size message must appear.
    EXPECT_DEATH(zdt::Zdt5(1, std::uint64_t{1} << 62), "ZDT5's genome has at most 2\\^24 bits");
    EXPECT_DEATH(zdt::Zdt5(0, 1), "ZDT5 needs at least 1 bit in x₁ and 1 substring");
    EXPECT_DEATH(zdt::Zdt5(1, 0), "ZDT5 needs at least 1 bit");
}

}  // namespace
