/*
 * Evaluates a family of constrained two-objective problems and builds sampled optimal fronts for
 * them. Each terms() condenses the genes after the first into a distance g of at least 1, places a
 * point with it and passes that point to values_at(). For a front, plane_front() walks the curve g
 * = 1 through parameter() and point(), raised() moves infeasible points outward, and
 * non_dominated() filters the result, which a function static keeps. The formulas in point() and
 * terms() must agree, and so must boundaries() and values_at(), or a front no longer belongs to
 * its problem. spread_by_length() then picks a wanted number of points from an ordered front.
 */
#include "multi/problems/mw.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numeric>
#include <optional>
#include <vector>

#include "made_once.hpp"

namespace varnexis::multi::problems::mw {

namespace {

// The most an exponent taken from a variable count may be.
constexpr std::uint64_t kMaxExponent = (std::uint64_t{1} << 31) - 1;

double sq(double v) noexcept { return v * v; }

// Uses three multiplications in a fixed grouping; another grouping may change the last bits. The
// power is even, so the sign of s does not matter.
double pow6(double s) noexcept {
    double s2 = s * s;
    return (s2 * s2) * s2;
}

}  // namespace

// Raises x to k by squaring, one binary digit of k at a time from the lowest. For k = 5 (binary
// 101) the result starts as x, the digit 0 skips x^2, and the digit 1 multiplies by x^4, giving
// x^5. With k = 0 the result is 1 for any x, NaN included.
double int_power(double x, std::uint64_t k) noexcept {
    // With the cap, k has at most 31 binary digits, so the loop below runs at most 30 times.
    if (k > kMaxExponent) k = kMaxExponent;
    double result = (k & 1) ? x : 1.0;
    double base = x;
    for (k >>= 1; k != 0; k >>= 1) {
        base = base * base;
        if (k & 1) result = result * base;
    }
    return result;
}

// Adds 1 - exp(-10 t^2) for each gene from index m - 1 on. A term is 0 when the gene to the power
// n - m equals 0.5 + i / (2n), and g is 1 when that holds for all of them. With n = 15 and m = 2,
// gene 1 to the 13th power must be 0.5 + 1/30, about 0.533.
double g1(const Reals& genome, std::size_t m) noexcept {
    const auto& x = genome.genes;
    const std::size_t n = x.size();
    const std::uint64_t k = n - m;
    const double two_n = static_cast<double>(n) + static_cast<double>(n);
    double sum = 0.0;
    for (std::size_t i = m - 1; i < n; ++i) {
        const double t = (int_power(x[i], k) - 0.5) - static_cast<double>(i) / two_n;
        sum += 1.0 - math::exp((t * -10.0) * t);
    }
    return sum + 1.0;
}

// Each gene from index m - 1 on has the target i / n, for example 1/15 for gene 1 of 15. There z
// is 0 and the term vanishes. Halfway, at z = 0.5, the term is just over 3. As z nears 1 it falls
// back to about 0.1 / n, so genes far from their targets lie in a second valley that is slightly
// worse than the true one.
double cosine_distance(const Reals& genome, std::size_t m) noexcept {
    const auto& x = genome.genes;
    const std::size_t n = x.size();
    const double nd = static_cast<double>(n);
    const double q = 0.1 / nd;
    double sum = 0.0;
    for (std::size_t i = m - 1; i < n; ++i) {
        const double d = x[i] - static_cast<double>(i) / nd;
        const double z = 1.0 - math::exp((d * -10.0) * d);
        sum += (q * z * z + 1.5) - math::cos(z * kTwoPi) * 1.5;
    }
    return sum + 1.0;
}

// Each gene is tied to the one before it: the term is 0 when x[i] = 1 - (x[i - 1] - 0.5)^2.
// Starting from x[0] = 0 the best next genes are 0.75 and then 0.9375. The loop reads x[i - 1]
// from i = m - 1, so m must be at least 2.
double chain_distance(const Reals& genome, std::size_t m) noexcept {
    const auto& x = genome.genes;
    const std::size_t n = x.size();
    double sum = 0.0;
    for (std::size_t i = m - 1; i < n; ++i) {
        const double t = ((x[i - 1] - 0.5) * (x[i - 1] - 0.5) + x[i]) - 1.0;
        sum += 2.0 * t * t;
    }
    return sum + 1.0;
}

// Joins two rising runs of values. The first is even from 0 to 0.7313522974897325 with both ends
// included. The second ends exactly at 1.5 and leaves out its lower limit.
std::vector<double> mw14_values(std::uint64_t first, std::uint64_t second) {
    std::vector<double> out;
    out.reserve(first + second);
    // A single value becomes 0, since first - 1 would make the division 0 / 0. With first = 3 the
    // values are 0, about 0.3657 and about 0.7314.
    for (std::uint64_t k = 0; k < first; ++k)
        out.push_back(first < 2 ? 0.0
                                : static_cast<double>(k) / static_cast<double>(first - 1) * 0.7313522974897325);
    // Counts back from 1.5, so k = second - 1 gives 1.5 itself. With second = 2 the values are
    // about 1.4148 and 1.5.
    for (std::uint64_t k = 0; k < second; ++k)
        out.push_back(1.5 - (static_cast<double>(second - 1 - k) * 0.1703660912597742) / static_cast<double>(second));
    return out;
}

// ---------------------------------------------------------------------------
// Sampling the two-objective fronts

namespace {

constexpr double kPi = 3.141592653589793;

// The class of a boundary value: satisfied (<= 0) or not (NaN included).
bool above(double v) noexcept { return !(v <= 0); }

// Pads unused places with 1.0, which above() puts in the same class at every g, so raised() never
// sees a crossing there. At most eight values fit.
std::array<double, 8> slots(std::initializer_list<double> used) noexcept {
    std::array<double, 8> b;
    b.fill(1.0);
    std::copy(used.begin(), used.end(), b.begin());
    return b;
}

// The point of parameter x pushed outward along g until it is feasible: the
// smallest g at which a boundary value changes class and the point is
// feasible, or else the first feasible g found by bisection.
template <class P>
std::optional<Point<2>> raised(double x, bool raise) {
    // The distance functions return at least 1, so g = 1 is the lowest curve a genome can reach
    // and the search only goes outward from it.
    const Point<2> p = P::point(x, 1.0);
    if (P::feasible(p)) return p;
    if (!raise) return std::nullopt;
    // lo is the last g found infeasible, and b_lo holds the boundary values there. Both move on
    // together at the end of each step.
    double lo = 1.0;
    std::array<double, 8> b_lo = P::boundaries(p);
    // Steps of 0.001 from g = 1.001 to g = 2. Each g comes from i and not from the previous g, so
    // rounding errors do not add up.
    for (int i = 1; i <= 1000; ++i) {
        const double g = static_cast<double>(i) * 0.001 + 1.0;
        const std::array<double, 8> b_g = P::boundaries(P::point(x, g));
        const double mid = (lo + g) * 0.5;
        // NaN stands for no candidate yet. std::fmin passes over a NaN operand, so the first real
        // candidate replaces it and later ones only lower it.
        double g_min = NAN;
        for (std::size_t k = 0; k < 8; ++k) {
            if (above(b_lo[k]) == above(b_g[k])) continue;
            double a = lo, c = g, m = mid;
            // Bisects until the midpoint equals one of the ends, when a and c are neighbouring
            // doubles. a keeps the class found at lo and c has the other, so the crossing lies
            // between them.
            while (a < m && m < c) {
                if (above(P::boundaries(P::point(x, m))[k]) != above(b_lo[k]))
                    c = m;
                else
                    a = m;
                m = (a + c) * 0.5;
            }
            double candidate = NAN;
            // Crossing one boundary does not make a point feasible, as the other constraints still
            // count, so both sides are tested in full. a comes first because it is the smaller g.
            // Where a value falls from above 0 to 0 or less, c is the side that satisfies it.
            if (P::feasible(P::point(x, a)))
                candidate = a;
            else if (P::feasible(P::point(x, c)))
                candidate = c;
            g_min = std::fmin(g_min, candidate);
        }
        if (!std::isnan(g_min)) return P::point(x, g_min);
        // Reached when no crossing gave a feasible point although g itself is feasible. The
        // bisection then runs on feasibility alone, and h stays feasible throughout, so it is the
        // value to return.
        if (P::feasible(P::point(x, g))) {
            double h = g, m = mid;
            while (lo < m && m < h) {
                if (P::feasible(P::point(x, m)))
                    h = m;
                else
                    lo = m;
                m = (lo + h) * 0.5;
            }
            return P::point(x, h);
        }
        lo = g;
        b_lo = b_g;
    }
    // Nothing up to g = 2 was feasible, so this x adds no point to the front.
    return std::nullopt;
}

// Samples t at 20000 even steps from 0 to 1. Dividing by kSamples - 1 makes the last t exactly 1,
// so both ends of the curve are tried. The extra parameters are appended after the samples, so the
// result is not in order along the curve when there are any.
template <class P>
Front<2> plane_front(std::span<const double> extra, bool raise) {
    constexpr int kSamples = 20000;
    Front<2> out;
    auto add = [&](double x) {
        if (auto p = raised<P>(x, raise)) out.push_back(*p);
    };
    for (int i = 0; i < kSamples; ++i) add(P::parameter(static_cast<double>(i) / (kSamples - 1)));
    for (double x : extra) add(x);
    return out;
}

template <class P>
Front<2> plane_front(bool raise = true) {
    return plane_front<P>(std::span<const double>{}, raise);
}

// Converting a double outside the integer's range is undefined behaviour in C++, so the limits are
// handled first. NaN and values of 0 or less become 0, and values from 2^64 up become UINT64_MAX.
// Others lose their fraction: 2.9 becomes 2.
std::uint64_t to_count(double v) noexcept {
    if (!(v > 0)) return 0;
    if (v >= 1.8446744073709552e19) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

}  // namespace

// Expects a front ordered along its curve. It cuts the front into parts at wide gaps, shares the
// wanted points among the parts by length, and takes the stored point nearest to each target. No
// new points are made, so one may be repeated when more are asked for than the front holds.
Front<2> spread_by_length(const Front<2>& front, std::uint64_t points) {
    Front<2> out;
    const std::size_t n = front.size();
    if (n == 0 || points == 0) return out;
    const double span = std::hypot(front.back()[0] - front.front()[0], front.back()[1] - front.front()[1]);
    // A gap wider than a hundredth of the distance between the first and last point separates two
    // parts.
    const double threshold = span * 0.01;
    // Covers the points from start up to but not including end. length is measured along the part,
    // and weight adds half of the gap on each side.
    struct Part {
        std::size_t start, end;
        double length, weight;
    };
    std::vector<Part> parts;
    double prev_gap = 0.0, length = 0.0;
    std::size_t start = 0;
    for (std::size_t k = 1; k <= n; ++k) {
        // The infinite distance after the last point forces the final part to be closed. It is set
        // to 0 below so that it adds nothing to the weight.
        double d = k < n ? std::hypot(front[k][0] - front[k - 1][0], front[k][1] - front[k - 1][1]) : INFINITY;
        if (d > threshold) {
            if (!std::isfinite(d)) d = 0.0;
            // Parts of length 1 and 2 with a gap of 1 between them get the weights 1.5 and 2.5, so
            // a gap is shared by its neighbours.
            parts.push_back({start, k, length, (prev_gap + d) * 0.5 + length});
            prev_gap = d;
            length = 0.0;
            start = k;
        } else {
            length += d;
        }
    }

    const std::uint64_t p_count = parts.size();
    std::vector<std::uint64_t> counts(parts.size(), 0);
    // Too few points for one per part, so they go to evenly spaced parts, ends included. Three
    // points over five parts go to parts 0, 2 and 4. The spacing is greater than 1, so no part is
    // chosen twice.
    if (points < p_count) {
        for (std::uint64_t k = 0; k < points; ++k) {
            const double r = points == 1 ? 0.0 : static_cast<double>(k) / static_cast<double>(points - 1);
            ++counts[to_count(std::round(r * static_cast<double>(p_count - 1)))];
        }
    } else {
        // Each part gets one point first, so none vanishes however short it is. Only the rest is
        // shared by weight.
        std::fill(counts.begin(), counts.end(), 1);
        const std::uint64_t extra = points - p_count;
        double total = 0.0;
        for (const Part& p : parts) total += p.weight;
        std::vector<double> fractions(parts.size());
        std::uint64_t given = p_count;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // When all weights are 0, as with a front of one point, this is 0 / 0. to_count()
            // turns the NaN into 0 and the loop after the sort hands out the points.
            const double share = parts[i].weight * static_cast<double>(extra) / total;
            const double whole = std::floor(share);
            counts[i] += to_count(whole);
            given += to_count(whole);
            fractions[i] = share - whole;
        }
        std::vector<std::size_t> order(parts.size());
        std::iota(order.begin(), order.end(), 0);
        // Puts the largest fractions first. std::strong_order also ranks NaN, which a plain >
        // would leave without a valid sort order. Equal fractions keep the order of the parts.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return std::strong_order(fractions[a], fractions[b]) > 0;
        });
        // Hands the points lost by rounding down to the parts with the largest fractions. It
        // starts again from the first if some are still left.
        for (std::size_t i = 0; given < points; i = (i + 1) % order.size()) {
            ++counts[order[i]];
            ++given;
        }
    }

    out.reserve(points);
    std::vector<double> cum;
    for (std::size_t pi = 0; pi < parts.size(); ++pi) {
        const Part& part = parts[pi];
        const std::uint64_t c = counts[pi];
        if (c == 0) continue;
        // cum holds the distance from the start of the part to each of its points, beginning with
        // 0.
        cum.assign(1, 0.0);
        for (std::size_t j = part.start + 1; j < part.end; ++j)
            cum.push_back(cum.back() + std::hypot(front[j][0] - front[j - 1][0], front[j][1] - front[j - 1][1]));
        for (std::uint64_t j = 0; j < c; ++j) {
            double q;
            // Several points include both ends of the part. A single one takes the start of the
            // first part, the end of the last or the middle of any other, which keeps the outer
            // ends of the front.
            if (c >= 2)
                q = static_cast<double>(j) / static_cast<double>(c - 1);
            else if (pi == 0)
                q = 0.0;
            else if (pi + 1 == parts.size())
                q = 1.0;
            else
                q = 0.5;
            const double target = q * part.length;
            std::size_t index = static_cast<std::size_t>(std::lower_bound(cum.begin(), cum.end(), target) - cum.begin());
            index = std::min(index, cum.size() - 1);
            // lower_bound gives the first point at or past the target. Step back if the one before
            // is strictly nearer; a tie keeps the later point.
            if (index > 0 && cum[index] - target > target - cum[index - 1]) --index;
            out.push_back(front[part.start + index]);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// The two-objective problems

namespace {

// sin(l a) of the l = f2 sqrt2 - sqrt2 f1 that the first three problems share.
double diagonal_sine(const Point<2>& f, double angle) noexcept {
    // l is 0 where f1 = f2 and only changes sign when the two are swapped. The callers use even
    // powers of the sine, so their constraints are symmetric in f1 and f2.
    const double l = f[1] * kSqrt2 - kSqrt2 * f[0];
    return math::sin(l * angle);
}

// Makes equal steps of t equal steps of angle, so samples are even along a circular arc and not
// crowded at one end. t = 0.5 gives about 0.7071.
double circle_parameter(double t) noexcept { return math::sin(t * kHalfPi); }

}  // namespace

Terms<2, 1> Mw1::terms(const Reals& genome) noexcept {
    const double g = g1(genome, 2);
    const double f1 = genome.genes[0];
    const Point<2> f{f1, ((-0.85 * f1) / g + 1.0) * g};
    return {f, values_at(f)};
}
std::array<double, 1> Mw1::values_at(const Point<2>& f) noexcept {
    const double s = diagonal_sine(f, kTwoPi);
    return {-(0.5 * pow8(s) + ((1.0 - f[0]) - f[1]))};
}
double Mw1::parameter(double t) noexcept { return t; }
// Multiplied out, the second objective is g - 0.85 x, so raising g moves the point straight up
// while x stays fixed.
Point<2> Mw1::point(double x, double g) noexcept { return {x, (1.0 - 0.85 * x / g) * g}; }
std::array<double, 8> Mw1::boundaries(const Point<2>& f) noexcept { return slots({values_at(f)[0]}); }
// The static outlives the call, which is what lets the front be returned by reference.
const Front<2>& Mw1::front() {
    static MadeOnce<Front<2>> cached;
    return cached.get([] { return non_dominated(plane_front<Mw1>()); });
}

Terms<2, 1> Mw2::terms(const Reals& genome) noexcept {
    const double g = cosine_distance(genome, 2);
    const double f1 = genome.genes[0];
    const Point<2> f{f1, (1.0 - f1 / g) * g};
    return {f, values_at(f)};
}
// For points made by terms(), f1 + f2 equals g, so the constraint limits g to 1 + 0.5 sin^8(3 pi
// l). Apart from rounding, the whole line g = 1 meets it.
std::array<double, 1> Mw2::values_at(const Point<2>& f) noexcept {
    const double s = diagonal_sine(f, kThreePi);
    return {-(0.5 * pow8(s) + ((1.0 - f[0]) - f[1]))};
}
double Mw2::parameter(double t) noexcept { return t; }
Point<2> Mw2::point(double x, double g) noexcept { return {x, (1.0 - x / g) * g}; }
std::array<double, 8> Mw2::boundaries(const Point<2>& f) noexcept { return slots({values_at(f)[0]}); }
const Front<2>& Mw2::front() {
    static MadeOnce<Front<2>> cached;
    return cached.get([] { return non_dominated(plane_front<Mw2>()); });
}

Terms<2, 2> Mw3::terms(const Reals& genome) noexcept {
    const double g = chain_distance(genome, 2);
    const double f1 = genome.genes[0];
    const Point<2> f{f1, (1.0 - f1 / g) * g};
    return {f, values_at(f)};
}
// The first value caps f1 + f2 at 1.05 + 0.45 s^6 and the second demands at least 0.85 + 0.3 s^2.
// On the line g = 1 the second fails where s^2 exceeds 0.5, and there raised() has to lift the
// points.
std::array<double, 2> Mw3::values_at(const Point<2>& f) noexcept {
    const double s = diagonal_sine(f, kThreeQuarterPi);
    return {-(0.45 * pow6(s) + ((1.05 - f[0]) - f[1])), 0.3 * s * s + ((0.85 - f[0]) - f[1])};
}
double Mw3::parameter(double t) noexcept { return t; }
Point<2> Mw3::point(double x, double g) noexcept { return {x, (1.0 - x / g) * g}; }
std::array<double, 8> Mw3::boundaries(const Point<2>& f) noexcept {
    const auto v = values_at(f);
    return slots({v[0], v[1]});
}
const Front<2>& Mw3::front() {
    static MadeOnce<Front<2>> cached;
    return cached.get([] { return non_dominated(plane_front<Mw3>()); });
}

Terms<2, 3> Mw5::terms(const Reals& genome) noexcept {
    const double g = g1(genome, 2);
    const double x0 = genome.genes[0];
    const Point<2> f{x0 * g, sqrt_positive(1.0 - x0 * x0) * g};
    return {f, values_at(f)};
}
// The point must lie within radius 1.7 - 0.2 b and outside both 1 + 0.5 a and 1 - 0.45 a. One of
// the inner radii exceeds 1 unless a is 0, so the circle g = 1 is feasible only at single angles.
// psi is 0 on the axes and pi / 2 on the diagonal, the same on both sides of it.
std::array<double, 3> Mw5::values_at(const Point<2>& f) noexcept {
    const double f1 = f[0], f2 = f[1];
    const double theta = math::atan2(f2, f1);
    const double psi = kHalfPi - 2.0 * std::fabs(theta - kQuarterPi);
    const double r2 = f2 * f2 + f1 * f1;
    const double a = math::sin(6.0 * psi * psi * psi);
    const double b = math::sin(2.0 * theta);
    return {-(sq(1.7 - 0.2 * b) - r2), sq(1.0 + 0.5 * a) - r2, sq(1.0 - 0.45 * a) - r2};
}
// First coordinates of the points on the unit circle where a is 0, that is where 6 psi^3 = k pi.
// Each k gives two angles, d below and d above pi / 4. k stops at 7 because k = 8 needs psi of
// about 1.61, more than its largest value pi / 2. For k = 1 the coordinates are about 0.920 and
// 0.392.
std::array<double, 14> Mw5::touching() noexcept {
    std::array<double, 14> out;
    for (int k = 1; k <= 7; ++k) {
        const double d = (kHalfPi - math::cbrt(static_cast<double>(k) * kPi / 6.0)) * 0.5;
        out[2 * (k - 1)] = math::cos(kQuarterPi - d);
        out[2 * (k - 1) + 1] = math::cos(d + kQuarterPi);
    }
    return out;
}
double Mw5::parameter(double t) noexcept { return circle_parameter(t); }
Point<2> Mw5::point(double x, double g) noexcept { return {x * g, sqrt_positive(1.0 - x * x) * g}; }
std::array<double, 8> Mw5::boundaries(const Point<2>& f) noexcept {
    const auto v = values_at(f);
    return slots({v[0], v[1], v[2]});
}
const Front<2>& Mw5::front() {
    static MadeOnce<Front<2>> cached;
    return cached.get([] {
        // Even samples can miss these single angles, and their neighbours are raised to a larger
        // g, so the touching points are added by hand.
        const auto extra = touching();
        return non_dominated(plane_front<Mw5>(extra, true));
    });
}

Terms<2, 1> Mw6::terms(const Reals& genome) noexcept {
    const double g = cosine_distance(genome, 2);
    const double x0 = genome.genes[0];
    // 1.1 squared in 64-bit floats, so that x0 = 1.1 gives f2 = 0 exactly.
    const Point<2> f{g * x0, g * sqrt_positive(1.2100000000000002 - x0 * x0)};
    return {f, values_at(f)};
}
std::array<double, 1> Mw6::values_at(const Point<2>& f) noexcept {
    const double f1 = f[0], f2 = f[1];
    const double theta = math::atan2(f2, f1);
    const double theta2 = theta * theta;
    const double c = math::cos((theta2 * theta2) * 6.0);
    const double c2 = c * c;
    const double l = sq(sq(c2)) * c2;
    const double a = f1 / (0.15 * l + 1.0);
    const double b = f2 / (0.75 * l + 1.0);
    return {-((1.0 - a * a) - b * b)};
}
double Mw6::parameter(double t) noexcept { return circle_parameter(t) * 1.1; }
// Ignores g because this front is sampled with raise off: raised() returns before it asks for
// another g or for boundaries(), which can therefore stay empty.
Point<2> Mw6::point(double x, double) noexcept { return {x, sqrt_positive(1.2100000000000002 - x * x)}; }
std::array<double, 8> Mw6::boundaries(const Point<2>&) noexcept { return slots({}); }
const Front<2>& Mw6::front() {
    // Points of the circle outside the feasible bands are dropped, not raised.
    static MadeOnce<Front<2>> cached;
    return cached.get([] { return non_dominated(plane_front<Mw6>(false)); });
}

Terms<2, 2> Mw7::terms(const Reals& genome) noexcept {
    const double g = chain_distance(genome, 2);
    const double x0 = genome.genes[0];
    const Point<2> f{x0 * g, sqrt_positive(1.0 - x0 * x0) * g};
    return {f, values_at(f)};
}
// The radius must lie between 1.15 - 0.2 s^8 and 1.2 + 0.4 s^16. At angle 0 that is 1.15 to 1.2,
// so the unit circle has to be raised. At pi / 8 it is 0.95 to 1.6 and g = 1 is feasible.
std::array<double, 2> Mw7::values_at(const Point<2>& f) noexcept {
    const double f1 = f[0], f2 = f[1];
    const double theta = math::atan2(f2, f1);
    const double s = math::sin(theta * 4.0);
    const double r2 = f2 * f2 + f1 * f1;
    const double s8 = pow8(s);
    return {-(sq(0.4 * (s8 * s8) + 1.2) - r2), sq(1.15 - 0.2 * s8) - r2};
}
double Mw7::parameter(double t) noexcept { return circle_parameter(t); }
Point<2> Mw7::point(double x, double g) noexcept { return {x * g, sqrt_positive(1.0 - x * x) * g}; }
std::array<double, 8> Mw7::boundaries(const Point<2>& f) noexcept {
    const auto v = values_at(f);
    return slots({v[0], v[1]});
}
const Front<2>& Mw7::front() {
    static MadeOnce<Front<2>> cached;
    return cached.get([] { return non_dominated(plane_front<Mw7>()); });
}

namespace {

// Height of four curves above the point, negative when the point lies above a curve. The long
// constants are 1.15 and 1.35 squared up to rounding, so the last two curves meet f2 = 0 at f1 =
// 1.
std::array<double, 4> mw9_brackets(const Point<2>& f) noexcept {
    const double f1 = f[0], f2 = f[1];
    return {(1.0 - 0.36 * f1 * f1) - f2, (1.0 - 0.64 * f1 * f1) - f2, (1.3224999999999998 - sq(f1 + 0.15)) - f2,
            (1.8225000000000002 - sq(f1 + 0.35)) - f2};
}

}  // namespace

Terms<2, 1> Mw9::terms(const Reals& genome) noexcept {
    const double g = g1(genome, 2);
    const double x0 = genome.genes[0];
    const Point<2> f{x0 * g, (1.0 - math::powf(x0, 0.6)) * g};
    return {f, values_at(f)};
}
// A product is negative when the point lies between its two curves, and the smaller product
// counts, so being in either band is enough. At (0.5, 0.88) the first two factors are 0.03 and
// -0.04, which makes the point feasible.
std::array<double, 1> Mw9::values_at(const Point<2>& f) noexcept {
    const auto b = mw9_brackets(f);
    // A NaN operand is passed over, so one NaN product leaves the other bound.
    return {std::fmin(b[0] * b[1], b[2] * b[3])};
}
double Mw9::parameter(double t) noexcept { return t; }
Point<2> Mw9::point(double x, double g) noexcept { return {x * g, (1.0 - math::powf(x, 0.6)) * g}; }
// Returns the factors and not their products. A product keeps its sign when both factors change
// within one step of raised(), while each factor still shows its own crossing.
std::array<double, 8> Mw9::boundaries(const Point<2>& f) noexcept {
    const auto b = mw9_brackets(f);
    return slots({b[0], b[1], b[2], b[3]});
}
const Front<2>& Mw9::front() {
    static MadeOnce<Front<2>> cached;
    return cached.get([] { return non_dominated(plane_front<Mw9>()); });
}

namespace {

std::array<double, 6> mw10_brackets(const Point<2>& f) noexcept {
    const double f2 = f[1], q = f[0] * f[0];
    return {(2.0 - 8.0 * q) - f2, (2.0 - 4.0 * q) - f2, (2.0 - 16.0 * q) - f2,
            (2.0 - 2.0 * q) - f2, (1.2 - 1.2 * q) - f2, (1.0 - q) - f2};
}

}  // namespace

// The first gene is raised to the number of genes, which crowds designs towards p = 0: with 15
// genes, 0.9 gives only about 0.206. point() takes p itself, so the front is sampled without this
// bias.
Point<2> Mw10::objectives(const Reals& genome) noexcept {
    const double g = cosine_distance(genome, 2);
    const double p = int_power(genome.genes[0], genome.genes.size());
    return {p * g, (1.0 - p * p) * g};
}
Terms<2, 3> Mw10::terms(const Reals& genome) noexcept {
    const Point<2> f = objectives(genome);
    return {f, values_at(f)};
}
// A negated product forbids the band between two curves and a plain one demands it. The point must
// stay out of the first band and lie in the other two, with edges allowed.
std::array<double, 3> Mw10::values_at(const Point<2>& f) noexcept {
    const auto b = mw10_brackets(f);
    return {-(b[0] * b[1]), b[2] * b[3], b[4] * b[5]};
}
double Mw10::parameter(double t) noexcept { return t; }
Point<2> Mw10::point(double x, double g) noexcept { return {x * g, (1.0 - x * x) * g}; }
std::array<double, 8> Mw10::boundaries(const Point<2>& f) noexcept {
    const auto b = mw10_brackets(f);
    return slots({b[0], b[1], b[2], b[3], b[4], b[5]});
}
const Front<2>& Mw10::front() {
    static MadeOnce<Front<2>> cached;
    return cached.get([] { return non_dominated(plane_front<Mw10>()); });
}

namespace {

std::array<double, 8> mw11_brackets(const Point<2>& f) noexcept {
    const double f2 = f[1], q = f[0] * f[0];
    return {(3.0 - 2.0 * q) - f2,        (3.0 - q) - f2,           (3.0 - 7.0 * q) - f2,
            (3.0 - 0.625 * q) - f2,      (1.125 - 0.125 * q) - f2, (1.62 - 0.18 * q) - f2,
            (0.63 - 0.07 * q) - f2,      (2.07 - 0.23 * q) - f2};
}

}  // namespace

Terms<2, 4> Mw11::terms(const Reals& genome) noexcept {
    const double g = chain_distance(genome, 2);
    const double x0 = genome.genes[0];
    const Point<2> f{x0 * g, sqrt_positive(2.0 - x0 * x0) * g};
    return {f, values_at(f)};
}
// The four bands alternate: stay out of the first, lie in the second, stay out of the third, lie
// in the fourth. A point on a curve has a product of 0 and satisfies either kind.
std::array<double, 4> Mw11::values_at(const Point<2>& f) noexcept {
    const auto b = mw11_brackets(f);
    return {-(b[0] * b[1]), b[2] * b[3], -(b[4] * b[5]), b[6] * b[7]};
}
double Mw11::parameter(double t) noexcept { return circle_parameter(t) * kSqrt2; }
Point<2> Mw11::point(double x, double g) noexcept { return {x * g, sqrt_positive(2.0 - x * x) * g}; }
// All eight places are in use, so nothing is padded through slots().
std::array<double, 8> Mw11::boundaries(const Point<2>& f) noexcept { return mw11_brackets(f); }
const Front<2>& Mw11::front() {
    static MadeOnce<Front<2>> cached;
    return cached.get([] {
        // x = 1 gives the point (1, 1), which lies exactly on two of the curves and is feasible at
        // g = 1. It belongs to t = 0.5, which falls between two samples because there are 19999
        // steps.
        const double extra[] = {1.0};
        return non_dominated(plane_front<Mw11>(extra, true));
    });
}

namespace {

std::array<double, 4> mw12_brackets(const Point<2>& f) noexcept {
    const double f1 = f[0], f2 = f[1];
    return {((1.0 - 0.8 * f1) - f2) + 0.08 * math::sin((f2 - f1 / 1.5) * kTwoPi),
            ((1.8 - 1.125 * f1) - f2) + 0.08 * math::sin((f2 / 1.8 - f1 / 1.6) * kTwoPi),
            ((1.4 - 0.875 * f1) - f2) + 0.08 * math::sin((f2 / 1.4 - f1 / 1.6) * kTwoPi),
            ((1.0 - 0.625 * f1) - f2) + 0.08 * math::sin((f2 - f1 / 1.6) * kTwoPi)};
}

}  // namespace

Terms<2, 2> Mw12::terms(const Reals& genome) noexcept {
    const double g = g1(genome, 2);
    const double x0 = genome.genes[0];
    const Point<2> f{x0 * g, ((0.85 - 0.8 * x0) - 0.08 * std::fabs(math::sin(x0 * kThreePointTwoPi))) * g};
    return {f, values_at(f)};
}
// The point must lie between the first two wavy lines and not between the last two. At x = 0 and g
// = 1 the point is (0, 0.85), below both of the first two, so it has to be raised.
std::array<double, 2> Mw12::values_at(const Point<2>& f) noexcept {
    const auto b = mw12_brackets(f);
    return {b[0] * b[1], -(b[2] * b[3])};
}
double Mw12::parameter(double t) noexcept { return t; }
Point<2> Mw12::point(double x, double g) noexcept {
    return {x * g, ((0.85 - 0.8 * x) - 0.08 * std::fabs(math::sin(x * kThreePointTwoPi))) * g};
}
std::array<double, 8> Mw12::boundaries(const Point<2>& f) noexcept {
    const auto b = mw12_brackets(f);
    return slots({b[0], b[1], b[2], b[3]});
}
const Front<2>& Mw12::front() {
    static MadeOnce<Front<2>> cached;
    return cached.get([] {
        Front<2> samples = plane_front<Mw12>();
        // The front's top end, which no sample reaches.
        samples.push_back({0.0, 1.0});
        return non_dominated(std::move(samples));
    });
}

namespace {

std::array<double, 4> mw13_brackets(const Point<2>& f) noexcept {
    const double f1 = f[0], f2 = f[1];
    // The bands follow the sine of f1 itself, without the absolute value the
    // objective takes.
    const double h = 0.5 * math::sin(f1 * kThreePi);
    // Without the wave, the first curve is 5 - exp(f1) and the last uses the first three terms of
    // the exponential series. All four start at f2 = 4 when f1 = 0, the same point that point()
    // gives for x = 0 and g = 1.
    return {((5.0 - math::exp(f1)) - h) - f2, ((5.0 - (0.4 * f1 + 1.0)) - h) - f2,
            ((5.0 - (0.7 * f1 + 1.0)) - h) - f2, ((5.0 - (0.5 * f1 * f1 + (f1 + 1.0))) - h) - f2};
}

}  // namespace

Point<2> Mw13::objectives(const Reals& genome) noexcept {
    const double g = cosine_distance(genome, 2);
    return point(genome.genes[0], g);
}
Terms<2, 2> Mw13::terms(const Reals& genome) noexcept {
    const Point<2> f = objectives(genome);
    return {f, values_at(f)};
}
// Demands the band between the first two curves and forbids the one between the last two.
std::array<double, 2> Mw13::values_at(const Point<2>& f) noexcept {
    const auto b = mw13_brackets(f);
    return {b[0] * b[1], -(b[2] * b[3])};
}
double Mw13::parameter(double t) noexcept { return t * 1.5; }
// Where the sine is negative, the absolute value pushes the point down while the bands move up. At
// x = 0.5 and g = 1 the second objective is about 2.85 but the lower edge of the wanted band is
// about 3.85, so raised() has to close the distance.
Point<2> Mw13::point(double x, double g) noexcept {
    return {x * g, ((5.0 - math::exp(x)) - 0.5 * std::fabs(math::sin(x * kThreePi))) * g};
}
std::array<double, 8> Mw13::boundaries(const Point<2>& f) noexcept {
    const auto b = mw13_brackets(f);
    return slots({b[0], b[1], b[2], b[3]});
}
const Front<2>& Mw13::front() {
    static MadeOnce<Front<2>> cached;
    return cached.get([] { return non_dominated(plane_front<Mw13>()); });
}

}  // namespace varnexis::multi::problems::mw
