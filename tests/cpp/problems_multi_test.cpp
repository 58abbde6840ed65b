#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "multi/problems.hpp"

namespace mp = varnexis::multi::problems;
using mp::Front;
using mp::Point;
using varnexis::genome::real::Reals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Needed because 0.0 == -0.0 is true, so an ordinary comparison could not show that a negative
// zero was replaced.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Reads its objectives straight off the genome: f_i = gene i.
template <std::size_t K>
struct Echo final : mp::Base<Echo<K>, Reals, K> {
    using Value = Point<K>;
    std::string_view name() const { return "Echo"; }
    std::string_view reference() const { return "none"; }
    std::optional<std::string_view> reference_url() const { return std::nullopt; }
    mp::Real representation() const { return varnexis::problems::uniform_real(K, -1, 1); }
    Value evaluate(const Reals& g) const {
        Value v;
        for (std::size_t i = 0; i < K; ++i) v[i] = g.genes[i];
        return v;
    }
};

// Two objectives from genes 0 and 1, the violation from gene 2.
struct Constrained final : mp::Base<Constrained, Reals, 2> {
    struct Value {
        Point<2> objectives;
        double violation;
    };
    std::string_view name() const { return "Constrained"; }
    std::string_view reference() const { return "none"; }
    std::optional<std::string_view> reference_url() const { return std::nullopt; }
    mp::Real representation() const { return varnexis::problems::uniform_real(3, -1, 1); }
    std::uint64_t constraint_count() const { return 1; }
    mp::Constraints constraints(const Reals& g) const { return {{g.genes[2]}, {}}; }
    // The third gene is passed on as the violation unchecked, even when it is negative or NaN, so
    // the box has to judge it.
    Value evaluate(const Reals& g) const { return {{g.genes[0], g.genes[1]}, g.genes[2]}; }
};

TEST(MultiProblemBoxed, EvaluationRule) {
    auto echo = mp::boxed<2>(Echo<2>{});
    // One NaN objective fails the whole evaluation. The NaN can still be read at its position, and
    // the violation is 0.
    auto s = echo->evaluate(Reals{{0.5, kNaN}});
    EXPECT_TRUE(s.is_failed());
    EXPECT_TRUE(std::isnan(s.objective(0)));
    EXPECT_EQ(s.violation(), 0.0);

    // Negative zero is stored as positive zero, and an infinite objective is kept as it is.
    s = echo->evaluate(Reals{{-0.0, INFINITY}});
    EXPECT_TRUE(same_bits(s.objective(0), 0.0));
    EXPECT_EQ(s.objective(1), INFINITY);

    auto c = mp::boxed<2>(Constrained{});
    // A violation must be a number of at least 0. Both -1 and NaN fail the evaluation, and the
    // stored violation becomes 0 in place of the bad number.
    for (double v : {-1.0, kNaN}) {
        auto f = c->evaluate(Reals{{1, 2, v}});
        EXPECT_TRUE(f.is_failed()) << v;
        EXPECT_EQ(f.violation(), 0.0);
    }
    // Negative zero is not below 0, so this violation is accepted and only loses its sign.
    auto ok = c->evaluate(Reals{{-0.0, 2, -0.0}});
    EXPECT_TRUE(same_bits(ok.objective(0), 0.0));
    EXPECT_TRUE(same_bits(ok.violation(), 0.0));
    EXPECT_EQ(c->evaluate(Reals{{1, 2, 0.5}}).violation(), 0.5);
    EXPECT_EQ(c->constraint_count(), 1u);
    EXPECT_EQ(c->constraints(Reals{{1, 2, 3}}).inequalities, std::vector<double>{3});
}

TEST(MultiProblemBoxed, ForwardsAndDefaults) {
    // The box asks for two objectives and the problem has three, which gives a null pointer. The
    // matching count below gives a usable box.
    EXPECT_EQ(mp::try_boxed<2>(Echo<3>{}), nullptr);
    auto box = mp::try_boxed<3>(Echo<3>{});
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->name(), "Echo");
    EXPECT_EQ(box->real(), box->real());
    EXPECT_EQ(box->real().size(), 3u);
    EXPECT_EQ(box->constraint_count(), 0u);
    auto c = box->constraints(Reals{{0, 0, 0}});
    EXPECT_TRUE(c.inequalities.empty() && c.equalities.empty());
    for (std::uint64_t n : {0, 1, 100}) EXPECT_FALSE(box->optimal_front(n).has_value());
    EXPECT_FALSE(box->ideal_point().has_value());
    EXPECT_FALSE(box->nadir_point().has_value());
    EXPECT_FALSE(box->reference_url().has_value());
}

TEST(DasDennis, Counts) {
    EXPECT_TRUE(mp::das_dennis<2>(0).empty());
    EXPECT_TRUE(mp::das_dennis<6>(0).empty());
    // With H divisions and N objectives the lattice has C(H + N - 1, N - 1) points. H = 12 and N =
    // 3 give C(14, 2) = 91, and H = 3 and N = 5 give C(7, 4) = 35. H = 0 is treated as an empty
    // lattice.
    EXPECT_EQ(mp::das_dennis<3>(12).size(), mp::binomial(14, 2));
    EXPECT_EQ(mp::das_dennis<4>(7).size(), mp::binomial(10, 3));
    EXPECT_EQ(mp::das_dennis<5>(3).size(), 35u);
    auto six = mp::das_dennis<6>(12);
    ASSERT_EQ(six.size(), 6188u);
    for (const auto& p : six) {
        double s = 0;
        for (double v : p) s += v;
        // Coordinates are fractions of the division number, so each point sums to 1 up to
        // rounding.
        EXPECT_NEAR(s, 1.0, 1e-12);
    }
}

template <std::size_t N>
void expect_unit_vectors() {
    auto pts = mp::das_dennis<N>(1);
    ASSERT_EQ(pts.size(), N);
    // One division leaves only the unit vectors. They come in ascending lexicographic order, so
    // the 1 starts in the last coordinate and moves towards the first.
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j) EXPECT_EQ(pts[i][j], j == N - 1 - i ? 1.0 : 0.0) << N << " " << i;
}

TEST(DasDennis, OrderOfPoints) {
    expect_unit_vectors<2>();
    expect_unit_vectors<3>();
    expect_unit_vectors<4>();
    expect_unit_vectors<5>();
    expect_unit_vectors<6>();
    EXPECT_EQ(mp::das_dennis<2>(4), (Front<2>{{0, 1}, {0.25, 0.75}, {0.5, 0.5}, {0.75, 0.25}, {1, 0}}));
    EXPECT_EQ(mp::das_dennis<3>(2),
              (Front<3>{{0, 0, 1}, {0, 0.5, 0.5}, {0, 1, 0}, {0.5, 0, 0.5}, {0.5, 0.5, 0}, {1, 0, 0}}));
}

template <std::size_t N>
void expect_visited_as_stored(std::uint64_t divisions) {
    Front<N> visited;
    // The visitor returns true to continue. Collecting the points allows a comparison that covers
    // their order as well as their values.
    mp::visit_lattice<N>(divisions, [&](const Point<N>& p) {
        visited.push_back(p);
        return true;
    });
    EXPECT_EQ(visited, mp::das_dennis<N>(divisions)) << N << " objectives, " << divisions << " divisions";
}

TEST(DasDennis, VisitedLatticeIsTheStoredOneInOrder) {
    for (std::uint64_t h : {0, 1, 2, 3, 7, 13}) {
        expect_visited_as_stored<3>(h);
        expect_visited_as_stored<4>(h);
        expect_visited_as_stored<6>(h);
    }
    expect_visited_as_stored<5>(9);
    // The walk ends when the visitor says so.
    std::size_t seen = 0;
    // The visitor returns false on its fourth call, and that point has already been counted, so
    // seen ends at 4 out of the 66 lattice points.
    mp::visit_lattice<3>(10, [&](const Point<3>&) { return ++seen < 4; });
    EXPECT_EQ(seen, 4u);
}

TEST(DasDennis, BinomialSaturatesAndDivisionSearch) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(mp::binomial(17, 5), 6188u);
    EXPECT_EQ(mp::binomial(5, 7), 0u);
    EXPECT_EQ(mp::binomial(10002, 2), 50015001u);
    // The largest 64-bit value is about 1.8e19. C(66, 33) is about 7.2e18 and stays exact, whereas
    // C(68, 34) is about 2.8e19 and saturates.
    EXPECT_EQ(mp::binomial(66, 33), 7219428434016265740ull);
    EXPECT_EQ(mp::binomial(68, 34), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(mp::binomial(200, 100), kMax);
    // Exact past 64 bits, none past 128: C(10^6 + 5, 5) and C(300, 150).
    auto wide = mp::binomial_exact(1000005, 5);
    ASSERT_TRUE(wide.has_value());
    unsigned __int128 want = 1;
    // Multiplies 1000001 to 1000005, which is about 1e30 and fits in 128 bits. Dividing by 5! =
    // 120 then gives the binomial.
    for (std::uint64_t i = 1; i <= 5; ++i) want = want * (1000000 + i);
    EXPECT_TRUE(*wide == want / 120);
    EXPECT_TRUE(*mp::binomial_exact(130, 65) > (static_cast<unsigned __int128>(1) << 64) * 1000000);
    EXPECT_FALSE(mp::binomial_exact(300, 150).has_value());
    EXPECT_TRUE(*mp::binomial_exact(10002, 2) == 50015001);
    // The count is C(kMax - 3, 2), far beyond 64 bits, so the result has to saturate and must not
    // wrap around.
    EXPECT_EQ(mp::lattice_size(3, kMax - 5), kMax);
    // Finds the smallest division number whose lattice has at least the requested points. For
    // three objectives the sizes are 3, 6, 10 and 15, so 10 points need 3 divisions and 11 need 4.
    EXPECT_EQ(mp::smallest_divisions<3>(1), 1u);
    EXPECT_EQ(mp::smallest_divisions<3>(4), 2u);
    EXPECT_EQ(mp::smallest_divisions<3>(10), 3u);
    EXPECT_EQ(mp::smallest_divisions<3>(11), 4u);
    // With six objectives 69 divisions give 16108764 points, short of 2^24 = 16777216, and 70 give
    // 17259390.
    EXPECT_EQ(mp::smallest_divisions<6>(std::uint64_t{1} << 24), 70u);
}

// The first coordinate is the point's index, so firsts shows which points a helper picked.
Front<2> numbered(std::size_t n) {
    Front<2> f;
    for (std::size_t i = 0; i < n; ++i) f.push_back({static_cast<double>(i), 0});
    return f;
}

std::vector<double> firsts(const Front<2>& f) {
    std::vector<double> out;
    for (const auto& p : f) out.push_back(p[0]);
    return out;
}

TEST(FrontHelpers, SpreadOver) {
    const auto five = numbered(5);
    EXPECT_EQ(firsts(mp::spread_over(five, 3)), (std::vector<double>{0, 2, 4}));
    // Nine picks from five points step through the indices by 4 / 8 = 0.5, and halves round up: 0,
    // 0.5, 1, 1.5 become 0, 1, 1, 2.
    EXPECT_EQ(firsts(mp::spread_over(five, 9)), (std::vector<double>{0, 1, 1, 2, 2, 3, 3, 4, 4}));
    EXPECT_TRUE(mp::spread_over(five, 0).empty());
    EXPECT_EQ(firsts(mp::spread_over(five, 1)), (std::vector<double>{0}));
    EXPECT_EQ(firsts(mp::spread_over(numbered(1), 4)), (std::vector<double>{0, 0, 0, 0}));
}

// A straight piece from (x0, 0) of the given length along the first axis.
mp::Piece line(double x0, double length, bool closed = true) {
    // The lambda captures its numbers by value because the piece outlives this call. The closed
    // flag says whether the end at t = 1 belongs to the piece.
    return {[x0, length](double t) { return Point<2>{x0 + t * length, 0}; }, closed};
}

// Assigns each point to the last start that is not beyond it, so starts must be ascending. With
// starts 0 and 10 a point at 10.5 belongs to the second piece.
std::vector<std::size_t> counts_by_origin(const Front<2>& f, const std::vector<double>& starts) {
    std::vector<std::size_t> out(starts.size());
    for (const auto& p : f)
        for (std::size_t i = starts.size(); i-- > 0;)
            if (p[0] >= starts[i]) {
                ++out[i];
                break;
            }
    return out;
}

TEST(FrontHelpers, PiecesFrontSharesByLength) {
    std::vector<mp::Piece> two{line(0, 1), line(10, 2)};
    auto f = mp::pieces_front(two, 10);
    ASSERT_EQ(f.size(), 10u);
    // Lengths 1 and 2 share ten points as 3.33 and 6.67. Whole parts give 3 and 6, and the point
    // left over goes to the larger fraction.
    EXPECT_EQ(counts_by_origin(f, {0, 10}), (std::vector<std::size_t>{3, 7}));

    // Equal fractional parts: the extra point goes to the first piece.
    std::vector<mp::Piece> three{line(0, 1), line(10, 1), line(20, 1)};
    EXPECT_EQ(counts_by_origin(mp::pieces_front(three, 10), {0, 10, 20}), (std::vector<std::size_t>{4, 3, 3}));

    EXPECT_TRUE(mp::pieces_front(two, 0).empty());
}

TEST(FrontHelpers, PiecesFrontParameters) {
    std::vector<mp::Piece> closed{line(0, 1)};
    // A single point is placed at the start of the piece, where spacing by n - 1 would divide by
    // zero.
    EXPECT_EQ(mp::pieces_front(closed, 1), (Front<2>{{0, 0}}));
    EXPECT_EQ(firsts(mp::pieces_front(closed, 3)), (std::vector<double>{0, 0.5, 1}));
    std::vector<mp::Piece> open{line(0, 1, false)};
    // An open piece is stepped by 1 / n, so four points stop at 0.75 and the excluded end is not
    // sampled. The closed piece above is stepped by 1 / (n - 1) and includes both ends.
    EXPECT_EQ(firsts(mp::pieces_front(open, 4)), (std::vector<double>{0, 0.25, 0.5, 0.75}));
}

TEST(FrontHelpers, NonDominated) {
    Front<2> pts{{1, 5}, {0, 6}, {1, 4}, {2, 4}, {3, 1}};
    // The result is ordered by the first objective. {1, 5} loses to {1, 4}, and {2, 4} is dropped
    // because it only ties with {1, 4} in the second objective while being worse in the first.
    EXPECT_EQ(mp::non_dominated(pts), (Front<2>{{0, 6}, {1, 4}, {3, 1}}));
    EXPECT_TRUE(mp::non_dominated({}).empty());
    // A NaN second objective is never smaller, so it is never kept after the first.
    EXPECT_EQ(mp::non_dominated({{0, 1}, {1, kNaN}}), (Front<2>{{0, 1}}));
}

}  // namespace
