/*
 * Computes binomial coefficients, which give the sizes of lattices, and builds two-objective
 * fronts as ordered lists of points. A front comes from picking points out of a dense one, from
 * sampling curves in proportion to their length, or from filtering a point set down to its
 * non-dominated part. The sampling first measures every piece, then turns the lengths into whole
 * point counts, and only then evaluates the curves for output. No state is shared between calls.
 */
#include "multi/problems.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "error.hpp"
#include "work_meter.hpp"

namespace varnexis::multi::problems {

namespace {

// The first remainder brings the 128-bit value below b, so the rest of Euclid's algorithm runs in
// 64 bits. b must not be zero; binomial_exact passes its loop index, which starts at 1.
std::uint64_t gcd(unsigned __int128 a, std::uint64_t b) {
    std::uint64_t x = static_cast<std::uint64_t>(a % b), y = b;
    while (x != 0) {
        std::uint64_t t = y % x;
        y = x;
        x = t;
    }
    return y;
}

}  // namespace

std::optional<unsigned __int128> binomial_exact(std::uint64_t n, std::uint64_t k) noexcept {
    if (k > n) return 0;
    // C(n, k) equals C(n, n - k), so the loop takes the shorter side. For C(5, 3), k becomes 2 and
    // r goes 1, 4, 10.
    if (k > n - k) k = n - k;
    // r = C(n - k + i - 1, i - 1) times (n - k + i) is divisible by i; dividing
    // r and i by their common factor first leaves a factor of (n - k + i), so
    // the product overflows only when the next coefficient itself does.
    unsigned __int128 r = 1;
    for (std::uint64_t i = 1; i <= k; ++i) {
        std::uint64_t g = gcd(r, i);
        unsigned __int128 factor = (n - k + i) / (i / g);
        // The coefficients never shrink as i grows, so an overflow here means that the final
        // result does not fit either.
        if (__builtin_mul_overflow(r / g, factor, &r)) return std::nullopt;
    }
    return r;
}

std::uint64_t binomial(std::uint64_t n, std::uint64_t k) noexcept {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    auto r = binomial_exact(n, k);
    // A result of kMax can therefore mean saturation as well as an exact value.
    return r && *r <= kMax ? static_cast<std::uint64_t>(*r) : kMax;
}

Front<2> spread_over(const Front<2>& front, std::uint64_t n) {
    Front<2> out;
    if (n == 0) return out;
    // Checked after n == 0, so an empty front is accepted when nothing is asked of it; past this
    // point size() - 1 would wrap.
    if (front.empty()) internal_error("spread_over needs a non-empty front");
    out.reserve(static_cast<std::size_t>(n));
    const double last = static_cast<double>(front.size() - 1);
    for (std::uint64_t i = 0; i < n; ++i) {
        double t = n >= 2 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;
        // Three points out of a front of four give 0, 1.5 and 3, hence indices 0, 2 and 3.
        double r = std::round(t * last);  // halves away from zero
        std::size_t index = r > 0 ? static_cast<std::size_t>(r) : 0;
        out.push_back(front[index]);
    }
    return out;
}

namespace {

double distance(const Point<2>& a, const Point<2>& b) {
    double dx = b[0] - a[0], dy = b[1] - a[1];
    return std::sqrt(dx * dx + dy * dy);
}

// The IEEE total order as a signed integer key.
std::int64_t total_order_key(double x) {
    auto bits = std::bit_cast<std::int64_t>(x);
    // Flipping the lower bits of negatives reverses their order, so larger magnitudes sort lower;
    // -0.0 becomes -1, just below +0.0 at 0.
    return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// The length of a piece as a polyline through 1001 points of its curve.
double measure(const Piece& piece) {
    double length = -0.0;
    for (int k = 0; k < 999; ++k)
        length += distance(piece.curve(static_cast<double>(k) / 1000.0),
                           piece.curve(static_cast<double>(k + 1) / 1000.0));
    length += distance(piece.curve(0.999), piece.curve(1.0));
    return length;
}

}  // namespace

Front<2> pieces_front(std::span<const Piece> pieces, std::uint64_t points) {
    const std::size_t m = pieces.size();
    std::vector<double> lengths(m);
    for (std::size_t i = 0; i < m; ++i) lengths[i] = measure(pieces[i]);
    double total = -0.0;
    for (double l : lengths) total += l;
    // Written as a negation so that a NaN total is caught too, as is an empty list of pieces.
    if (!(total > 0)) internal_error("pieces_front needs pieces of positive total length");

    std::vector<std::uint64_t> counts(m);
    std::vector<double> fractions(m);
    std::uint64_t given = 0;
    for (std::size_t i = 0; i < m; ++i) {
        // Largest remainder: lengths 1 and 2 with 5 points give shares 1.67 and 3.33, floors 1 and
        // 3, and the missing point goes to the first piece.
        double share = (lengths[i] * static_cast<double>(points)) / total;
        double whole = std::floor(share);
        counts[i] = whole > 0 ? static_cast<std::uint64_t>(whole) : 0;  // NaN and negatives give 0
        fractions[i] = share - whole;
        given += counts[i];
    }
    std::vector<std::size_t> order(m);
    for (std::size_t i = 0; i < m; ++i) order[i] = i;
    // Stable, so pieces with equal fractions receive leftover points in their given order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return total_order_key(fractions[a]) > total_order_key(fractions[b]);
    });
    // Rounding could push the floors past the request; the test keeps the unsigned subtraction
    // from wrapping.
    std::uint64_t missing = points > given ? points - given : 0;
    for (std::size_t i : order) {
        if (missing == 0) break;
        ++counts[i];
        --missing;
    }

    Front<2> out;
    interrupt::WorkMeter meter;
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint64_t c = counts[i];
        for (std::uint64_t k = 0; k < c; ++k) {
            double t;
            // With three samples a closed piece uses t = 0, 0.5, 1 and an open one 0, 1/3, 2/3,
            // leaving its end out.
            if (pieces[i].closed)
                t = c >= 2 ? static_cast<double>(k) / static_cast<double>(c - 1) : 0.0;
            else
                t = static_cast<double>(k) / static_cast<double>(c);
            out.push_back(pieces[i].curve(t));
            // A stopped call's front is discarded: it may end short.
            if (meter.stop_requested(8)) return out;
        }
    }
    return out;
}

Front<2> non_dominated(Front<2> points) {
    std::stable_sort(points.begin(), points.end(), [](const Point<2>& a, const Point<2>& b) {
        auto a0 = total_order_key(a[0]), b0 = total_order_key(b[0]);
        if (a0 != b0) return a0 < b0;
        return total_order_key(a[1]) < total_order_key(b[1]);
    });
    Front<2> out;
    // Both objectives are minimised. Kept second coordinates strictly fall, so comparing with the
    // last one is enough; duplicates and ties are dropped. From (0, 3), (1, 3), (2, 1) the middle
    // point goes.
    for (const Point<2>& p : points)
        if (out.empty() || p[1] < out.back()[1]) out.push_back(p);
    return out;
}

}  // namespace varnexis::multi::problems
