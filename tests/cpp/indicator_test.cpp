/*
 * Checks hypervolume, contributions per point, distances to a reference set and spread, first on
 * small cases worked out by hand and then against slower, plainer computations. Two kinds of
 * random input serve different ends: multiples of 1/8 make sums exact, so brute force must agree
 * to the last digit, while irregular values test that the fast code rounds exactly like a simple
 * version. Helpers minimize every objective unless told otherwise, and the random tests use 1 in
 * each coordinate as the reference point. A point counts only when it is strictly better than the
 * reference everywhere.
 */
#include "multi/indicator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "rng.hpp"

namespace {

using namespace varnexis;
using namespace varnexis::multi::indicator;
using fitness::Objective;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr auto Min = Objective::Minimize;
constexpr auto Max = Objective::Maximize;

// Gives the senses for a front in which every objective is minimized, for any number of
// objectives.
template <std::size_t N>
constexpr Senses<N> all_min() {
    Senses<N> s;
    s.fill(Min);
    return s;
}

// Compares results more strictly than ==, which would take 0.0 and -0.0 as equal.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Takes the front as a vector by value, so that tests can write it as a braced list and leave out
// the senses.
template <std::size_t N>
double hv(std::vector<Point<N>> front, Point<N> reference, Senses<N> senses = all_min<N>()) {
    return hypervolume<N>(front, reference, senses);
}

// ------------------------------------------------------------ hypervolume

TEST(Hypervolume, FixedCases) {
    EXPECT_EQ(hv<2>({}, {4, 4}), 0.0);
    // The staircase is cut into strips of width 3, 2 and 1, each adding a height of 1: 3 + 2 + 1 =
    // 6.
    EXPECT_EQ(hv<2>({{1, 3}, {2, 2}, {3, 1}}, {4, 4}), 6.0);
    // The boxes measure 2 * 1 * 2 = 4 and 1 * 2 * 1 = 2 and share a unit cube, so the union is 4 +
    // 2 - 1 = 5.
    EXPECT_EQ(hv<3>({{1, 2, 1}, {2, 1, 2}}, {3, 3, 3}), 5.0);
    EXPECT_EQ(hv<2>({{1, 1}}, {0, 0}, {Max, Max}), 1.0);
    // The first objective gains 3 - 1 = 2 by being small, the second 5 - 2 = 3 by being large.
    EXPECT_EQ(hv<2>({{1, 5}}, {3, 2}, {Min, Max}), 6.0);
    // Not strictly better in every objective, or NaN anywhere: left out.
    EXPECT_EQ(hv<2>({{4, 0}, {5, -9}, {nan, 1}}, {4, 4}), 0.0);
    EXPECT_EQ(hv<3>({{1, 1, 1}}, {nan, 3, 3}), 0.0);
    // The second point equals the reference in its third coordinate and drops out. The first alone
    // spans 1 * 2 * 3 * 4 = 24.
    EXPECT_EQ(hv<4>({{0, 0, 0, 0}, {0, 0, 3, 0}}, {1, 2, 3, 4}), 24.0);
    // Unbounded on either side: +inf, never NaN.
    for (double v : {hv<2>({{-inf, 1}, {0, 0}}, {4, 4}), hv<3>({{0, 0, 0}, {1, -inf, 1}}, {2, 2, 2}),
                     hv<4>({{0, 0, 0, 0}}, {1, 1, inf, 1}), hv<5>({{0, 0, 0, 0, -inf}}, {1, 1, 1, 1, 1})})
        EXPECT_EQ(v, inf);
}

TEST(Hypervolume, DuplicatesAndOrderChangeNoBit) {
    const std::vector<Point<3>> front{{0.1, 0.7, 0.3}, {0.5, 0.2, 0.6}, {0.3, 0.3, 0.3}, {0.9, 0.05, 0.1}};
    const Point<3> ref{1, 1, 1};
    const double base = hv<3>(front, ref);
    auto doubled = front;
    doubled.insert(doubled.end(), front.begin(), front.end());
    // Floating-point sums depend on the order of their terms, so equal bits require that the
    // points are put in one fixed order and that repeats add nothing.
    EXPECT_EQ(bits(hv<3>(doubled, ref)), bits(base));
    auto reversed = front;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(bits(hv<3>(reversed, ref)), bits(base));
}

// Reference hypervolume: the grid of all coordinates cut the box into cells;
// a cell counts when some point dominates its lower corner.
template <std::size_t N>
double brute_hypervolume(const std::vector<Point<N>>& pts, const Point<N>& ref) {
    std::vector<Point<N>> kept;
    for (const auto& p : pts) {
        bool ok = true;
        // The comparison is also false for NaN, so such points are left out too.
        for (std::size_t k = 0; k < N; ++k) ok = ok && p[k] < ref[k];
        if (ok) kept.push_back(p);
    }
    std::array<std::vector<double>, N> grid;
    for (std::size_t k = 0; k < N; ++k) {
        // The reference closes the grid, so the last cell along each axis ends at the edge of the
        // box. The set sorts the values and merges equal ones.
        std::set<double> values{ref[k]};
        for (const auto& p : kept) values.insert(p[k]);
        grid[k].assign(values.begin(), values.end());
    }
    double volume = 0.0;
    std::array<std::size_t, N> cell{};
    for (;;) {
        bool covered = false;
        for (const auto& p : kept) {
            bool dom = true;
            // The grid contains every coordinate of every point, so no box edge runs through a
            // cell. Covering the lower corner therefore means covering the whole cell.
            for (std::size_t k = 0; k < N; ++k) dom = dom && p[k] <= grid[k][cell[k]];
            covered = covered || dom;
        }
        // The counters also visit the last grid value on each axis, which has no upper neighbor
        // and so starts no cell.
        bool valid = true;
        for (std::size_t k = 0; k < N; ++k) valid = valid && cell[k] + 1 < grid[k].size();
        if (covered && valid) {
            double v = 1.0;
            for (std::size_t k = 0; k < N; ++k) v *= grid[k][cell[k] + 1] - grid[k][cell[k]];
            volume += v;
        }
        // Counts like an odometer: a digit that reaches the end of its axis returns to 0 and the
        // next one advances. When all digits have wrapped, k reaches N and every cell has been
        // seen.
        std::size_t k = 0;
        while (k < N && ++cell[k] >= grid[k].size()) cell[k++] = 0;
        if (k == N) break;
    }
    return volume;
}

// The values run from 0 to 8/8. A coordinate of 1 equals the reference used by the tests, so some
// points fall outside the box as well.
template <std::size_t N>
std::vector<Point<N>> random_points(rng::StreamRng& rng, std::size_t n) {
    std::vector<Point<N>> pts(n);
    // Coarse values (multiples of 1/8), so coordinates tie and points repeat.
    for (auto& p : pts)
        for (auto& v : p) v = static_cast<double>(rng.index(9)) / 8.0;
    return pts;
}

// Typed tests are listed by type, so each number of objectives is wrapped in an integral_constant.
template <class T>
class IndicatorPerObjectiveCount : public ::testing::Test {};
using Counts = ::testing::Types<std::integral_constant<std::size_t, 2>, std::integral_constant<std::size_t, 3>,
                                std::integral_constant<std::size_t, 4>, std::integral_constant<std::size_t, 5>,
                                std::integral_constant<std::size_t, 6>>;
TYPED_TEST_SUITE(IndicatorPerObjectiveCount, Counts);

TYPED_TEST(IndicatorPerObjectiveCount, HypervolumeAndContributionsMatchBruteForce) {
    constexpr std::size_t N = TypeParam::value;
    auto rng = rng::StreamRng::seed_from_u64(100 + N);
    Point<N> ref;
    ref.fill(1.0);
    // The number of grid cells grows with the power N, so five and six objectives get fewer rounds
    // and fewer points.
    for (int round = 0; round < (N <= 4 ? 30 : 10); ++round) {
        auto pts = random_points<N>(rng, 1 + rng.index(N <= 4 ? 9 : 6));
        const double whole = brute_hypervolume<N>(pts, ref);
        // Multiples of 1/8 below 1: every partial sum is exact.
        EXPECT_EQ(hv<N>(pts, ref), whole) << "round " << round;

        std::vector<double> expected(pts.size());
        for (std::size_t i = 0; i < pts.size(); ++i) {
            auto without = pts;
            without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
            // A contribution is the volume lost when the point is taken out. A repeated point
            // loses nothing, because its twin still covers the same box.
            expected[i] = whole - brute_hypervolume<N>(without, ref);
        }
        std::vector<double> got;
        // From four objectives on, a free function computes the contributions; for two and three
        // the Shrinking class does.
        if constexpr (N >= 4) {
            got = hypervolume_contributions<N>(pts, ref, all_min<N>());
        } else {
            Shrinking<N> shrinking(pts, ref);
            auto view = shrinking.contributions();
            got.assign(view.begin(), view.end());
        }
        EXPECT_EQ(got, expected) << "round " << round;
    }
}

// Three objectives, measured the plain way: every pair so far, kept sorted,
// swept whole at each level. The kernel keeps only the staircase and its
// running sums, and must round exactly as this does.
double full_sweep_hypervolume(std::vector<Point<3>> pts, const Point<3>& ref) {
    auto key = [](double x) { return fitness::detail::total_key(x); };
    auto pair_less = [&](const Pair& a, const Pair& b) {
        return key(a[0]) != key(b[0]) ? key(a[0]) < key(b[0]) : key(a[1]) < key(b[1]);
    };
    // Written as a negated test so that a NaN coordinate removes the point as well.
    std::erase_if(pts, [&](const Point<3>& p) { return !(p[0] < ref[0] && p[1] < ref[1] && p[2] < ref[2]); });
    // Sorted by the third objective, so that each step of the loop adds one point and covers the
    // slab up to the next one.
    std::stable_sort(pts.begin(), pts.end(), [&](const Point<3>& a, const Point<3>& b) { return key(a[2]) < key(b[2]); });
    std::vector<Pair> list;
    double volume = 0.0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const Pair p{pts[i][0], pts[i][1]};
        list.insert(std::upper_bound(list.begin(), list.end(), p, pair_less), p);
        const double thickness = (i + 1 < pts.size() ? pts[i + 1][2] : ref[2]) - pts[i][2];
        // Points level in the third objective leave no slab between them. Their pairs are already
        // in the list and count from the next real slab on. Two levels of -inf give NaN here,
        // which this form of the test also skips.
        if (!(thickness > 0)) continue;
        // The bound starts at the reference and drops with each pair that lies lower. A pair that
        // does not lower it is covered by earlier ones and adds no area.
        double bound = ref[1], area = 0.0;
        for (const auto& q : list)
            if (bound > q[1]) {
                // With (1,2) and (2,1) against (3,3), the first strip is 1 * 2 and the second 1 *
                // 1, an area of 3.
                area = area + (bound - q[1]) * (ref[0] - q[0]);
                bound = q[1];
            }
        volume = volume + thickness * area;
    }
    return volume;
}

TEST(Hypervolume, ThreeObjectivesRoundLikeTheFullSweep) {
    auto rng = rng::StreamRng::seed_from_u64(17);
    const Point<3> ref{1.0, 1.0, 1.0};
    for (int round = 0; round < 40; ++round) {
        std::vector<Point<3>> pts(1 + rng.index(300));
        for (auto& p : pts) {
            // Mostly irregular values, with exact ties, repeats, signed zeros and
            // unbounded coordinates mixed in.
            for (auto& v : p) {
                const std::uint64_t pick = rng.index(40);
                v = pick == 0 ? -0.0 : pick == 1 ? 0.0 : pick == 2 ? 0.5 : pick == 3 ? -inf : rng.uniform();
            }
            // The source may be a point that has not been filled yet. It is then all zeros, which
            // is valid input too.
            if (rng.index(10) == 0) p = pts[rng.index(pts.size())];
        }
        if (round % 2 == 0)
            for (auto& p : pts) p[2] = -(p[0] + p[1]);  // mutually non-dominated in large numbers
        // Bits are compared because a small difference in the order of additions would pass any
        // tolerance unnoticed.
        EXPECT_EQ(bits(hv<3>(pts, ref)), bits(full_sweep_hypervolume(pts, ref))) << "round " << round;
    }
}

// Four or more objectives, sliced the plain way: every slice copied and
// sorted afresh, down to the three-objective measure. The kernel keeps the
// order of the four-objective slices up to date instead, and must round
// exactly as this does.
template <std::size_t N>
double sliced_hypervolume(std::vector<Point<N>> pts, std::size_t d, const Point<N>& ref) {
    // The recursion ends at three objectives with the library's own measure, so this comparison
    // tests only the slicing above it. The three-objective part has its own test.
    if (d == 3) return hypervolume_of<N>(std::span<Point<N>>(pts), 3, ref);
    const std::size_t k = d - 1;
    auto key = [](double x) { return fitness::detail::total_key(x); };
    // Slices along the last objective still in use. The sort is stable, so points with equal keys
    // keep their order from the level above.
    std::stable_sort(pts.begin(), pts.end(), [&](const Point<N>& a, const Point<N>& b) { return key(a[k]) < key(b[k]); });
    double volume = 0.0;
    for (std::size_t i = 1; i <= pts.size(); ++i) {
        // Slice i reaches from the level of point i - 1 to that of the next point, or to the
        // reference for the last one, and contains the first i points.
        const double thickness = (i < pts.size() ? pts[i][k] : ref[k]) - pts[i - 1][k];
        if (thickness > 0)
            volume = volume + thickness * sliced_hypervolume<N>({pts.begin(), pts.begin() + static_cast<std::ptrdiff_t>(i)}, k, ref);
    }
    return volume;
}

template <std::size_t N>
void expect_rounding_like_sorted_slices(std::uint64_t seed) {
    auto rng = rng::StreamRng::seed_from_u64(seed);
    Point<N> ref;
    ref.fill(1.0);
    for (int round = 0; round < 20; ++round) {
        std::vector<Point<N>> pts(1 + rng.index(40));
        for (auto& p : pts) {
            // Irregular values with exact ties, signed zeros and repeated points.
            for (auto& v : p) {
                const std::uint64_t pick = rng.index(20);
                // Every value has to stay below the reference 1, because the sliced version does
                // not filter out points beyond it.
                v = pick == 0 ? -0.0 : pick == 1 ? 0.0 : pick == 2 ? 0.5 : rng.uniform();
            }
            if (rng.index(8) == 0) p = pts[rng.index(pts.size())];
        }
        EXPECT_EQ(bits(hv<N>(pts, ref)), bits(sliced_hypervolume<N>(pts, N, ref))) << N << " objectives, round " << round;
    }
}

TEST(Hypervolume, MoreObjectivesRoundLikeSortingEverySlice) {
    expect_rounding_like_sorted_slices<4>(29);
    expect_rounding_like_sorted_slices<5>(31);
}

// ---------------------------------------------------------- contributions

TEST(Contributions, FixedCases) {
    // The contributions are a view, so they are copied out before the local object goes away.
    auto two = [](std::vector<Point<2>> pts, Point<2> ref) {
        Shrinking<2> s(std::move(pts), ref);
        auto v = s.contributions();
        return std::vector<double>(v.begin(), v.end());
    };
    // Each point alone covers one unit square at its corner of the staircase.
    EXPECT_EQ(two({{1, 3}, {2, 2}, {3, 1}}, {4, 4}), (std::vector<double>{1, 1, 1}));
    // The first box measures 3 * 2 = 6 and contains the second, which measures 2 * 1 = 2. Without
    // the first point 2 would remain, so it contributes 4 and the second nothing.
    EXPECT_EQ(two({{1, 2}, {2, 3}}, {4, 4}), (std::vector<double>{4, 0}));
    // Each of the equal points is covered by the other, and the third lies beyond the reference.
    EXPECT_EQ(two({{1, 2}, {1, 2}, {5, 0}}, {4, 4}), (std::vector<double>{0, 0, 0}));
    // The infinite box minus its infinite covered part is measured strip by strip.
    EXPECT_EQ(two({{1, 2}, {2, 3}}, {inf, 4}), (std::vector<double>{inf, 0}));

    Shrinking<3> three({{1, 2, 1}, {2, 1, 2}}, {3, 3, 3});
    auto v3 = three.contributions();
    // The boxes of 4 and 2 share a volume of 1, which neither point can claim.
    EXPECT_EQ(std::vector<double>(v3.begin(), v3.end()), (std::vector<double>{3, 1}));

    const std::vector<Point<4>> four{{1, 2, 1, 1}, {2, 1, 2, 2}, {1, 2, 1, 1}, {3, 0, 0, 0}};
    // The repeated point gets 0 twice. The second measures 1 * 2 * 1 * 1 = 2, of which 1 is
    // shared, and the last equals the reference in its first coordinate.
    EXPECT_EQ(hypervolume_contributions<4>(four, {3, 3, 3, 3}, all_min<4>()), (std::vector<double>{0, 1, 0, 0}));
    // The same two points without the repeat, their first coordinate negated and maximized. The
    // boxes are 8 and 2 with 1 shared, so 7 and 1 remain.
    const std::vector<Point<4>> flipped{{-1, 2, 1, 1}, {-2, 1, 2, 2}};
    EXPECT_EQ(hypervolume_contributions<4>(flipped, {-3, 3, 3, 3}, {Max, Min, Min, Min}),
              (std::vector<double>{7, 1}));
}

TEST(Contributions, StaircaseClearsItsOutputAndLeavesCoveredPointsAtZero) {
    // The old values of 7 must not leak into the result, not even for a covered point that nothing
    // is added to.
    std::vector<double> out(4, 7.0);
    staircase_contributions(std::vector<Pair>{{0, 2}, {1, 2}, {1, 1}}, {2, 3}, out);
    EXPECT_EQ(out, (std::vector<double>{1, 0, 1, 0}));
}

// Removing the smallest contributor one at a time reads the same values as a
// fresh computation on the points still kept.
template <std::size_t N>
void check_shrinking(rng::StreamRng& rng) {
    auto pts = random_points<N>(rng, 12);
    Point<N> ref;
    ref.fill(1.0);
    Shrinking<N> shrinking(pts, ref);
    // Points keep their original numbers throughout, and the contributions stay indexed by them
    // after removals.
    std::vector<std::size_t> present(pts.size());
    for (std::size_t i = 0; i < present.size(); ++i) present[i] = i;
    while (!present.empty()) {
        auto got = shrinking.contributions();
        std::vector<std::size_t> kept;
        std::vector<double> flat;
        for (std::size_t i : present) {
            // The fresh computation gets only points strictly inside the box, so those with a
            // coordinate of 1 are left out here.
            bool below = true;
            for (std::size_t k = 0; k < N; ++k) below = below && pts[i][k] < 1.0;
            if (!below) continue;
            kept.push_back(i);
            flat.insert(flat.end(), pts[i].begin(), pts[i].end());
        }
        // Removed points and points outside the box are expected to read 0, so only the kept ones
        // are filled in.
        std::vector<double> expected(pts.size(), 0.0);
        if (!kept.empty()) {
            auto fresh = contributions_of(flat, N, ref);
            // The fresh values follow the order of the kept points and are put back under their
            // original numbers.
            for (std::size_t j = 0; j < kept.size(); ++j) expected[kept[j]] = fresh[j];
        }
        ASSERT_EQ(std::vector<double>(got.begin(), got.end()), expected);
        std::size_t choice = 0;
        for (std::size_t j = 1; j < present.size(); ++j)
            if (got[present[j]] < got[present[choice]]) choice = j;
        shrinking.remove(present[choice]);
        shrinking.remove(present[choice]);  // twice: the second changes nothing
        present.erase(present.begin() + static_cast<std::ptrdiff_t>(choice));
    }
    for (double v : shrinking.contributions()) EXPECT_EQ(v, 0.0);
}

TEST(Contributions, ShrinkingFollowsRemovals) {
    auto rng = rng::StreamRng::seed_from_u64(5);
    for (int round = 0; round < 10; ++round) {
        check_shrinking<2>(rng);
        check_shrinking<3>(rng);
    }
}

// --------------------------------------------------- distances and spread

TEST(Distances, EmptySetsAndNaN) {
    using P = Point<2>;
    const std::vector<P> none, one{{1, 1}}, with_nan{{1, 1}, {nan, 0}};
    const auto mm = all_min<2>();
    // This distance averages over the front, so an empty front leaves nothing to average and gives
    // NaN. With an empty reference each point has no nearest neighbor and the result is inf. The
    // inverse forms swap the two roles.
    EXPECT_TRUE(std::isnan(gd<2>(none, one)));
    EXPECT_EQ(gd<2>(one, none), inf);
    EXPECT_TRUE(std::isnan(igd<2>(one, none)));
    EXPECT_EQ(igd<2>(none, one), inf);
    EXPECT_TRUE(std::isnan(igd_plus<2>(one, none, mm)));
    EXPECT_EQ(igd_plus<2>(none, one, mm), inf);
    // A point with NaN has no usable distance. It counts as infinitely far when averaged over, but
    // is passed over when a nearest point is sought, so the third of these cases is still 0.
    EXPECT_EQ(gd<2>(with_nan, one), inf);
    EXPECT_EQ(igd<2>(one, with_nan), inf);
    EXPECT_EQ(igd<2>(with_nan, one), 0.0);
    EXPECT_EQ(igd_plus<2>(one, with_nan, mm), inf);
}

TEST(Distances, ValuesAndSenses) {
    using P = Point<2>;
    const std::vector<P> front{{0, 0}, {3, 4}}, reference{{0, 1}, {3, 0}};
    // Nearest distances 1 and 4 from the front; 1 and 3 from the reference.
    EXPECT_EQ(gd<2>(front, reference), 2.5);
    EXPECT_EQ(igd<2>(front, reference), 2.0);
    // The two measures are one formula with the sets exchanged.
    EXPECT_EQ(gd<2>(reference, front), igd<2>(front, reference));

    const std::vector<P> f{{2, 2}}, r{{1, 1}};
    // Only objectives in which the front is worse than the reference count. At 2 against 1 it is
    // better in both when maximizing, worse by 1 in both when minimizing, and worse in one for
    // mixed senses.
    EXPECT_EQ(igd_plus<2>(f, r, {Max, Max}), 0.0);
    EXPECT_EQ(igd_plus<2>(f, r, {Min, Min}), std::sqrt(2.0));
    EXPECT_EQ(igd_plus<2>(f, r, {Min, Max}), 1.0);
}

TEST(Spread, FixedCases) {
    using P = Point<2>;
    const auto mm = all_min<2>();
    const std::vector<P> even{{0, 1}, {0.5, 0.5}, {1, 0}};
    // Equal gaps between neighbors and both extremes reached give the best value, 0.
    EXPECT_EQ(spread<2>(even, even, mm), 0.0);
    // Too few points, no reference or no distances at all leave the ratio undefined, and the
    // result is then 1.
    EXPECT_EQ(spread<2>(std::vector<P>{{0, 1}}, even, mm), 1.0);
    EXPECT_EQ(spread<2>(even, std::vector<P>{}, mm), 1.0);
    EXPECT_EQ(spread<2>(std::vector<P>{{0, 0}, {0, 0}}, std::vector<P>{{0, 0}}, mm), 1.0);
    // The neighbor distances are all 0, so only the distances to the extremes remain, and they
    // cancel to 1.
    EXPECT_EQ(spread<2>(std::vector<P>{{5, 5}, {5, 5}}, even, mm), 1.0);
    EXPECT_TRUE(std::isnan(spread<2>(std::vector<P>{{0, 1}, {nan, 0}}, even, mm)));
    EXPECT_TRUE(std::isnan(spread<2>(even, std::vector<P>{{0, 1}, {nan, 2}, {1, 0}}, mm)));
    // Neighbour distances 1, 1, 2 (mean 4/3) and both extremes on the front:
    // (1/3 + 1/3 + 2/3) / (3 * 4/3).
    const std::vector<P> uneven{{0, 1}, {1, 1}, {3, 1}};
    // Thirds are not exact in binary, so this case allows for rounding where the others ask for
    // equality.
    EXPECT_DOUBLE_EQ(spread<2>(uneven, std::vector<P>{{0, 1}, {3, 1}}, mm), 1.0 / 3.0);
}

}  // namespace
