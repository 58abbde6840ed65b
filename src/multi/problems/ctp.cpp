/*
 * Builds wave-shaped constraints and the fronts they leave. A Wave is a rotated, shifted sine
 * curve, and sampled_front walks along the waves and the edges of the reachable region, keeps
 * feasible points and discards the dominated ones. The wave problems obtain their table and front
 * through get on static holders, and front() reads its waves through waves(). Ctp1 needs no
 * sampling, because its front is the upper envelope of three exponentials. The separate spread
 * function thins a dense, ordered front to a requested number of points while respecting its gaps.
 */
#include "multi/problems/ctp.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <functional>
#include <limits>
#include <numeric>
#include <vector>

#include "error.hpp"
#include "made_once.hpp"
#include "math.hpp"

namespace varnexis::multi::problems::ctp {

namespace {

constexpr double kPi = 3.141592653589793;

// x^k by squaring from the lowest bit; a negative k takes the reciprocal.
double int_power(double x, std::int64_t k) noexcept {
    const bool negative = k < 0;
    std::uint64_t e = negative ? static_cast<std::uint64_t>(-k) : static_cast<std::uint64_t>(k);
    // The lowest bit is handled before the loop, so k = 0 returns 1 even for x = 0. For k = 6,
    // binary 110, the result starts at 1, becomes x^2 after one squaring and x^6 after the next.
    double result = (e & 1) ? x : 1.0;
    double base = x;
    for (e >>= 1; e != 0; e >>= 1) {
        base = base * base;
        if (e & 1) result = result * base;
    }
    return negative ? 1.0 / result : result;
}

// Float to a signed count, saturating, NaN giving 0.
std::int64_t to_int(double v) noexcept {
    // Converting NaN or an out-of-range double to an integer is undefined in C++, so those cases
    // must return before the cast.
    if (std::isnan(v)) return 0;
    // The bound is 2^63. The largest signed count has no exact double, so equality already counts
    // as overflow.
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Float to an unsigned count, saturating, NaN and negatives giving 0.
std::uint64_t to_count(double v) noexcept {
    // The negated comparison also catches NaN, which a plain v <= 0 would let through to the cast.
    if (!(v > 0)) return 0;
    if (v >= 1.8446744073709552e19) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

void check_genome(const Reals& genome) {
    // objectives and Ctp1::terms read genes 0 and 1 by index straight after this check.
    if (genome.genes.size() < 2) internal_error("a CTP problem reads two genes");
}

// Stores the sine and cosine of the angle, so each evaluation of the wave reuses them. The
// aggregate is filled by position, sine before cosine.
Wave make_wave(double theta, double a, double b, std::int32_t c, Exponent d, double e) {
    return {math::sin(theta), math::cos(theta), a, b, c, d, e};
}

double distance(const Point<2>& p, const Point<2>& q) noexcept {
    const double dx = q[0] - p[0], dy = q[1] - p[1];
    return std::sqrt(dy * dy + dx * dx);
}

}  // namespace

double Wave::height(double x) const noexcept {
    // The absolute value makes s run from 0 to 1, so a fractional exponent never meets a negative
    // base. The height is zero wherever frequency * x^power is a whole number: with frequency 10
    // and power 1 it vanishes at x = 0.1 and peaks at x = 0.05.
    const double s = std::fabs(math::sin((frequency * kPi) * int_power(x, power)));
    if (const auto* w = std::get_if<Whole>(&exponent)) return amplitude * int_power(s, w->value);
    return amplitude * math::powf(s, std::get<Fractional>(exponent).value);
}

double Wave::value(double f1, double f2) const noexcept {
    // Shifts the point down by offset and rotates it, so that u runs along the wave and v across
    // it. The result is at most zero when the point lies on or beyond the wave; the point (0,
    // offset) gives u = v = 0 and lies exactly on it.
    const double u = cos_theta * f1 + sin_theta * (f2 - offset);
    const double v = cos_theta * (f2 - offset) - sin_theta * f1;
    return height(u) - v;
}

namespace detail {

Point<2> objectives(const Reals& genome) noexcept {
    check_genome(genome);
    // For non-negative genes g is at least 1, so the quotient is defined. The genes (1, 3) give g
    // = 4 and f2 = (1 - 0.5) * 4 = 2.
    const double f1 = genome.genes[0], g = 1.0 + genome.genes[1];
    return {f1, (1.0 - std::sqrt(f1 / g)) * g};
}

}  // namespace detail

Front<2> sampled_front(std::span<const Wave> waves, double g_max) {
    auto feasible = [&](const Point<2>& p, std::size_t skip) {
        const double f1 = p[0], f2 = p[1];
        // For a fixed f1 the second objective rises with g, so the curves for g = 1 and g = g_max
        // bound what is reachable. The tolerances keep points generated on those curves, and the
        // negated form rejects NaN.
        if (!(f1 >= 0.0 && f1 <= 1.0 && f2 >= 1.0 - std::sqrt(f1) - 1e-12 &&
              f2 <= (1.0 - std::sqrt(f1 / g_max)) * g_max + 1e-12))
            return false;
        for (std::size_t j = 0; j < waves.size(); ++j)
            if (j != skip && !(waves[j].value(f1, f2) <= 1e-10)) return false;
        return true;
    };
    // An index no wave has, so passing it as skip checks all of them.
    const std::size_t none = waves.size();

    struct Range {
        double lo, hi;
    };
    std::vector<Range> ranges;
    for (const Wave& w : waves) {
        double lo = INFINITY, hi = -INFINITY;
        // u is linear in both objectives, so its extremes over the rectangle that encloses the
        // region lie at the corners.
        for (const Point<2>& corner : {Point<2>{0, 0}, Point<2>{1, 0}, Point<2>{0, g_max}, Point<2>{1, g_max}}) {
            const double u = w.cos_theta * corner[0] + w.sin_theta * (corner[1] - w.offset);
            lo = std::min(lo, u);
            hi = std::max(hi, u);
        }
        ranges.push_back({lo, hi});
    }

    std::vector<std::function<Point<2>(double)>> curves;
    for (std::size_t j = 0; j < waves.size(); ++j) {
        // The range is copied, but the wave is held by reference into waves, which must outlive
        // the curve.
        curves.push_back([&w = waves[j], r = ranges[j]](double t) {
            const double u = r.lo + (r.hi - r.lo) * t;
            const double h = w.height(u);
            // Undoes the rotation in Wave::value with v set to the wave height, so every point
            // lies on the constraint's edge. Both formulas must change together.
            return Point<2>{u * w.cos_theta - w.sin_theta * h, w.cos_theta * h + w.offset + u * w.sin_theta};
        });
    }
    // f2 on the outermost curve at f1 = 1, which is where the right-hand edge ends. For g_max = 4
    // it is 4 * (1 - 0.5) = 2.
    const double side = g_max * (1.0 - std::sqrt(1.0 / g_max));
    curves.push_back([](double t) { return Point<2>{t, 1.0 - std::sqrt(t)}; });
    curves.push_back([g_max](double t) { return Point<2>{t, (1.0 - std::sqrt(t / g_max)) * g_max}; });
    // The two straight edges close the region: f1 = 0 with f2 from 1 to g_max, and f1 = 1 with f2
    // from 0 to side.
    curves.push_back([g_max](double t) { return Point<2>{0.0, (g_max - 1.0) * t + 1.0}; });
    curves.push_back([side](double t) { return Point<2>{1.0, side * t}; });

    constexpr std::uint64_t kSamples = 200000;
    Front<2> candidates;
    for (const auto& curve : curves) {
        bool prev_ok = false;
        double prev_t = 0.0;
        for (std::uint64_t i = 0; i < kSamples; ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(kSamples - 1);
            const Point<2> p = curve(t);
            const bool ok = feasible(p, none);
            if (ok) candidates.push_back(p);
            // Where feasibility changes, the boundary between the samples is
            // itself a candidate: it may be the front's own end point.
            if (i > 0 && ok != prev_ok) {
                // a always holds the feasible parameter and b the infeasible one, whichever is
                // larger. Sixty halvings of a step of about 5e-6 go below double precision, and
                // since only a is used, the added point has passed the test.
                double a = ok ? t : prev_t, b = ok ? prev_t : t;
                for (int k = 0; k < 60; ++k) {
                    const double m = (a + b) * 0.5;
                    if (feasible(curve(m), none))
                        a = m;
                    else
                        b = m;
                }
                candidates.push_back(curve(a));
            }
            prev_ok = ok;
            prev_t = t;
        }
    }

    // Where a wave touches the line v = 0, its feasible region may shrink to
    // a single point that no boundary curve reaches.
    for (std::size_t j = 0; j < waves.size(); ++j) {
        const Wave& w = waves[j];
        const Range r = ranges[j];
        std::vector<double> us;
        if (w.power == 1) {
            // With power 1 the wave touches v = 0 at u = k / frequency. Rounding lo up and hi down
            // keeps k in range: frequency 10 over [-0.25, 0.32] gives k from -2 to 3.
            const std::int64_t first = to_int(std::ceil(r.lo * w.frequency));
            const std::int64_t last = to_int(std::floor(r.hi * w.frequency));
            for (std::int64_t k = first; k <= last; ++k) {
                us.push_back(static_cast<double>(k) / w.frequency);
                // last may have been saturated to the largest count, and incrementing k past it
                // would overflow.
                if (k == std::numeric_limits<std::int64_t>::max()) break;
            }
        } else {
            // This branch solves frequency * u^2 = k, so it fits power 2 and no other. The larger
            // end of the range bounds k, and add then drops roots beyond the shorter side.
            const double m = std::max(std::fabs(r.lo), std::fabs(r.hi));
            const std::int64_t count = to_int(std::floor(m * m * w.frequency));
            if (count >= 0) {
                auto add = [&](double u) {
                    if (u >= r.lo && u <= r.hi) us.push_back(u);
                };
                // Zero is added apart from the loop, which would otherwise list it twice, as a
                // root and as its negative.
                add(std::sqrt(0.0 / w.frequency));
                for (std::int64_t k = 1; k <= count; ++k) {
                    const double root = std::sqrt(static_cast<double>(k) / w.frequency);
                    add(root);
                    add(-root);
                }
            }
        }
        for (double u : us) {
            const Point<2> p{w.cos_theta * u, u * w.sin_theta + w.offset};
            // The wave's own test is skipped because the point is on it by construction. With
            // exponent 0.5, a rounding error of 1e-16 in the sine grows to 1e-8, which even times
            // an amplitude of 0.1 exceeds the 1e-10 tolerance.
            if (feasible(p, j)) candidates.push_back(p);
        }
    }
    return non_dominated(std::move(candidates));
}

// Expects points in order along the front, and returns n of them by equal arc length within each
// part. Points are only ever copied from the input, never interpolated, so short inputs yield
// duplicates.
Front<2> spread(std::span<const Point<2>> points, std::uint64_t n, double gap) {
    Front<2> out;
    if (points.empty() || n == 0) return out;
    struct Part {
        std::size_t first, last;
        double length;
    };
    std::vector<Part> parts{{0, 0, 0.0}};
    for (std::size_t i = 1; i < points.size(); ++i) {
        const double d = distance(points[i - 1], points[i]);
        // A step longer than gap starts a new part, and its length is counted in neither part, so
        // no points are spent on the empty stretch.
        if (d > gap) {
            parts.push_back({i, i, 0.0});
        } else {
            parts.back().last = i;
            parts.back().length += d;
        }
    }
    const std::uint64_t p_count = parts.size();
    auto spot = [&](std::uint64_t i, std::uint64_t m) {
        // Spaces m picks evenly over the parts, both ends included: 3 picks over 5 parts choose 0,
        // 2 and 4. A single pick takes part 0.
        const double x = m < 2 ? 0.0 : static_cast<double>(i) / static_cast<double>(m - 1);
        return static_cast<std::size_t>(to_count(std::round(x * static_cast<double>(p_count - 1))));
    };
    std::vector<std::uint64_t> counts(parts.size(), 0);
    // There are not enough points for every part, so some parts stay empty.
    if (n < p_count) {
        for (std::uint64_t g = 0; g < n; ++g) ++counts[spot(g, n)];
    } else {
        std::fill(counts.begin(), counts.end(), 1);
        // Every part already has one point, and the rest is shared by length. Lengths 3 and 1 with
        // n = 7 leave 5 extra: the shares 3.75 and 1.25 give 3 and 1, the last goes to the larger
        // fraction, and the counts end as 5 and 2.
        const std::uint64_t extra = n - p_count;
        double total = -0.0;
        for (const Part& p : parts) total += p.length;
        // The total is zero when every part is a single location. Sharing by length would then
        // divide zero by zero, so the extra points are spaced by index instead.
        if (total > 0) {
            std::vector<double> fractions(parts.size());
            std::uint64_t given = p_count;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                const double share = parts[i].length * static_cast<double>(extra) / total;
                const double whole = std::floor(share);
                counts[i] += to_count(whole);
                given += to_count(whole);
                fractions[i] = share - whole;
            }
            std::vector<std::size_t> order(parts.size());
            std::iota(order.begin(), order.end(), 0);
            // The stable sort gives equal fractions to the earlier part first, and strong_order
            // stays a valid ordering even for NaN.
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return std::strong_order(fractions[a], fractions[b]) > 0;
            });
            for (std::size_t i : order) {
                if (given >= n) break;
                ++counts[i];
                ++given;
            }
        } else {
            for (std::uint64_t i = 0; i < extra; ++i) ++counts[spot(i, extra)];
        }
    }

    out.reserve(n);
    for (std::size_t pi = 0; pi < parts.size(); ++pi) {
        const Part& part = parts[pi];
        const std::uint64_t c = counts[pi];
        if (c == 0) continue;
        if (c == 1 || part.first == part.last) {
            // A lone pick takes the start of its part, except in the last part, where it takes the
            // end so that the front's far end is kept.
            const Point<2>& p = pi + 1 == parts.size() ? points[part.last] : points[part.first];
            for (std::uint64_t j = 0; j < c; ++j) out.push_back(p);
            continue;
        }
        const double length = part.length;
        // k and acc carry over from one pick to the next. The targets only grow, so the part is
        // walked once in total.
        std::size_t k = part.first;
        double acc = 0.0;
        for (std::uint64_t j = 0; j < c; ++j) {
            // The end point is taken directly, so rounding in the target cannot miss it.
            if (j == c - 1) {
                out.push_back(points[part.last]);
                break;
            }
            const double target = (static_cast<double>(j) / static_cast<double>(c - 1)) * length;
            std::size_t chosen = part.last;
            while (k < part.last) {
                const double next_acc = distance(points[k], points[k + 1]) + acc;
                // The small allowance treats a target that equals the next point's arc length up
                // to rounding as having reached that point.
                if (target + 1e-15 * length < next_acc) {
                    // Picks the nearer end of the segment, and the earlier one on a tie. With
                    // points at arc lengths 0, 1, 2 and 3 and c = 3, the middle target 1.5 selects
                    // the point at 1.
                    chosen = (target - acc) > (next_acc - target) ? k + 1 : k;
                    break;
                }
                ++k;
                acc = next_acc;
                chosen = k;
            }
            out.push_back(points[chosen]);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------

Real Ctp1::representation() const { return expect(Real::make({{0.0, 1.0}, {0.0, 1.0}}), "valid bounds"); }

Terms<2, 2> Ctp1::terms(const Reals& genome) noexcept {
    check_genome(genome);
    const double f1 = genome.genes[0], g = 1.0 + genome.genes[1];
    const double f2 = g * math::exp(-f1 / g);
    // Both inequalities ask f2 to lie on or above a flatter exponential. The genes (0, 0) give f2
    // = 1 and the values -0.142 and -0.272, so both hold.
    return {{f1, f2}, {0.858 * math::exp(-0.541 * f1) - f2, 0.728 * math::exp(-0.295 * f1) - f2}};
}

namespace {

// The upper envelope of the unconstrained front and the two constraint curves.
double ctp1_envelope(double f1) noexcept {
    return std::fmax(std::fmax(math::exp(-f1), 0.858 * math::exp(-0.541 * f1)), 0.728 * math::exp(-0.295 * f1));
}

}  // namespace

std::optional<Front<2>> Ctp1::optimal_front(std::uint64_t points) const {
    // r1, about 0.334, solves exp(-f1) = 0.858 * exp(-0.541 * f1), and r2, about 0.668, is where
    // the two constraint curves cross. Splitting there puts the kinks of the envelope at piece
    // ends.
    const double r1 = math::ln(0.858) / (0.541 - 1.0);
    const double r2 = math::ln(0.858 / 0.728) / (0.541 - 0.295);
    auto over = [](double lo, double hi) {
        // The bounds are captured by value because the returned function outlives this call.
        return [lo, hi](double t) {
            const double f1 = lo + (hi - lo) * t;
            return Point<2>{f1, ctp1_envelope(f1)};
        };
    };
    const Piece pieces[] = {{over(0.0, r1), false}, {over(r1, r2), false}, {over(r2, 1.0), true}};
    return pieces_front(pieces, points);
}

std::optional<Point<2>> Ctp1::ideal_point() const {
    // The envelope falls as f1 grows, so its lowest value is at f1 = 1. The three candidates are
    // about 0.368, 0.500 and 0.542, and the last one decides.
    return Point<2>{0.0, std::fmax(std::fmax(math::exp(-1.0), 0.858 * math::exp(-0.541)), 0.728 * math::exp(-0.295))};
}

// The tables' angles are the products -0.2 pi, 0.1 pi and -0.05 pi.
#define VARNEXIS_CTP_CACHES(Type, Count, ...)                                   \
    const std::array<Wave, Count>& Type::waves() {                              \
        static MadeOnce<std::array<Wave, Count>> table;                         \
        return table.get([] { return std::array<Wave, Count>{__VA_ARGS__}; });  \
    }                                                                           \
    const Front<2>& Type::front() {                                             \
        static MadeOnce<Front<2>> cached;                                       \
        return cached.get([] { return sampled_front(waves(), g_max()); });      \
    }

// Each line defines waves() and front() for one type. Only Ctp5 has power 2 and so takes the
// square-root branch of sampled_front. Ctp8 has two waves, and a candidate for its front must
// satisfy both.
VARNEXIS_CTP_CACHES(Ctp2, 1, make_wave(-0.2 * kPi, 0.2, 10.0, 1, Whole{6}, 1.0))
VARNEXIS_CTP_CACHES(Ctp3, 1, make_wave(-0.2 * kPi, 0.1, 10.0, 1, Fractional{0.5}, 1.0))
VARNEXIS_CTP_CACHES(Ctp4, 1, make_wave(-0.2 * kPi, 0.75, 10.0, 1, Fractional{0.5}, 1.0))
VARNEXIS_CTP_CACHES(Ctp5, 1, make_wave(-0.2 * kPi, 0.1, 10.0, 2, Fractional{0.5}, 1.0))
VARNEXIS_CTP_CACHES(Ctp6, 1, make_wave(0.1 * kPi, 40.0, 0.5, 1, Whole{2}, -2.0))
VARNEXIS_CTP_CACHES(Ctp7, 1, make_wave(-0.05 * kPi, 40.0, 5.0, 1, Whole{6}, 0.0))
VARNEXIS_CTP_CACHES(Ctp8, 2, make_wave(0.1 * kPi, 40.0, 0.5, 1, Whole{2}, -2.0),
                    make_wave(-0.05 * kPi, 40.0, 2.0, 1, Whole{6}, 0.0))

#undef VARNEXIS_CTP_CACHES

}  // namespace varnexis::multi::problems::ctp
