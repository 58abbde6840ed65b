/*
 * Does the arithmetic behind the WFG problems that does not depend on the objective count. An
 * evaluation checks the genome length and normalises the genes, passes the values through the
 * shifts and biases, reduces them by groups, and leaves the mapping to objectives to the header's
 * templates. Front sampling runs the other way: the root helpers recover positions from a
 * direction, and wfg2_intervals supplies the pieces that curve_front walks. The functions keep no
 * state between calls, but the scale in bounds and the divisor in normalized must stay equal.
 */
#include "multi/problems/wfg.hpp"

#include <cmath>

#include <fmt/format.h>

#include "work_meter.hpp"

namespace varnexis::multi::problems::wfg {

void check_parameters(std::string_view name, std::size_t m, std::uint64_t k, std::uint64_t l, bool even) {
    // Zero needs its own test because 0 % (m - 1) is 0 and would pass as a multiple.
    if (k == 0 || k % (m - 1) != 0)
        internal_error(fmt::format("{} needs a positive multiple of M \u2212 1 = {} position parameters, not {}", name,
                                   m - 1, k));
    if (l == 0) internal_error(fmt::format("{} needs at least 1 distance parameter", name));
    if (even && l % 2 != 0)
        internal_error(fmt::format("{} needs an even number of distance parameters, not {}", name, l));
}

Real bounds(std::uint64_t genes) {
    if (genes > (std::uint64_t{1} << 24)) {
        // Real refuses it; let it say so rather than sizing a list first.
        return expect(Real::uniform(genes, {0.0, 1.0}), "valid bounds");
    }
    std::vector<genome::real::Range> ranges;
    ranges.reserve(static_cast<std::size_t>(genes));
    for (std::uint64_t i = 1; i <= genes; ++i) ranges.push_back({0.0, static_cast<double>(i) * 2.0});
    return expect(Real::make(std::move(ranges)), "valid bounds");
}

std::vector<double> normalized(std::span<const double> z) {
    std::vector<double> y(z.size());
    // The index is zero-based, so gene 3 is divided by 6: 4.5 becomes 0.75.
    for (std::size_t i = 0; i < z.size(); ++i) y[i] = z[i] / (static_cast<double>(i + 1) * 2.0);
    return y;
}

void check_length(const Reals& genome, std::uint64_t k, std::uint64_t l) {
    if (genome.genes.size() != k + l)
        internal_error(fmt::format("WFG takes genomes of k + l genes: {} != {}", genome.genes.size(), k + l));
}

double s_linear(double y, double a) {
    // The floor is 0 up to a and -1 above it, so the divisor is a or a - 1 and both ends map to 1.
    // With a = 0.35, y = 0.35 gives 0 and y = 0.675 gives 0.325 / 0.65 = 0.5.
    double q = std::fabs((y - a) / (std::floor(a - y) + a));
    return q > 1 ? 1.0 : q;
}

double b_flat(double y, double a, double b, double c) {
    // Each floor acts as a switch, -1 outside its edge of [b, c] and 0 inside, where the result is
    // just a. With a = 0.8, b = 0.75, c = 0.85, y = 0.375 gives 0.4 and y = 0.925 gives 0.9.
    double below = std::fmin(std::floor(y - b), 0.0);
    double above = std::fmin(std::floor(c - y), 0.0);
    double v = ((b - y) * (below * a)) / b + a - ((y - c) * (above * (1.0 - a))) / (1.0 - c);
    return clamp01(v);
}

double b_poly(double y, double alpha) { return clamp01(math::powf(y, alpha)); }

double s_multi(double y, double a, double b, double c) {
    // u is 0 at c, 0.5 at y = 0 and -0.5 at y = 1. For whole a the result is therefore 0 at c and
    // 1 at both ends, with the cosine adding the local dips between.
    double u = std::fabs(y - c) / ((std::floor(c - y) + c) * 2.0);
    double waves = (4.0 * a + 2.0) * kPi;
    return clamp01(((u * (4.0 * b)) * u + (math::cos((0.5 - u) * waves) + 1.0)) / (b + 2.0));
}

double s_decept(double y, double a, double b, double c) {
    // p and q set the slopes outside a - b and a + b so that both ends reach c. With a = 0.35, b =
    // 0.001, c = 0.05 the value is 0 at 0.35, climbs to 1 at 0.349 and 0.351, then falls to 0.05
    // at 0 and 1.
    const double p = 1.0 - c + (a - b) / b;
    const double q = 1.0 - c + (1.0 - a - b) / b;
    double t1 = std::floor((y - a) + b) * p / (a - b);
    double t2 = std::floor((a + b) - y) * q / (1.0 - a - b);
    return clamp01(((t1 + t2) + 1.0 / b) * (std::fabs(y - a) - b) + 1.0);
}

double b_param(double y, double u, double a, double b, double c) {
    // The exponent grows with u from b at 0 to c at 1. With the header's constants it is 1 at u =
    // 0.5, which leaves y unchanged.
    double e = (a - std::fabs(std::floor(0.5 - u) + a) * (1.0 - (u + u))) * (c - b) + b;
    return clamp01(math::powf(y, e));
}

double r_mean(std::span<const double> y) {
    double s = 0.0, count = 0.0;
    for (double v : y) {
        s += v;
        count += 1.0;
    }
    return clamp01(s / count);
}

double r_nonsep(std::span<const double> y, std::size_t a) {
    const std::size_t n = y.size();
    double s = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        s += y[j];
        for (std::size_t o = 0; o + 2 <= a; ++o) s += std::fabs(y[j] - y[(j + 1 + o) % n]);
    }
    // c is a / 2 rounded up, and the denominator is the largest sum possible. For a pair it is 3:
    // (1, 0) gives (1 + 2) / 3 = 1, while (1, 1) gives only 2 / 3.
    const std::size_t c = a - a / 2;
    const double ad = static_cast<double>(a);
    double denominator = ((2.0 * ad + 1.0) - 2.0 * static_cast<double>(c)) *
                         (static_cast<double>(n) * static_cast<double>(c)) / ad;
    return clamp01(s / denominator);
}

double mixed(double x) { return math::powf((1.0 - x) - math::cos(x * kTenPi + kHalfPi) / kTenPi, 1.0); }

double disc(double x) {
    double p = math::powf(x, 1.0);
    double c = math::cos((p * 5.0) * kPi);
    return 1.0 - (p * c) * c;
}

double mixed_for_root(double x) {
    double v = (1.0 - x) * kTenPi;
    if (v < 0.01) {
        // The series of v - sin v over 10 pi, as the difference cancels.
        double v2 = v * v;
        return ((v2 * v2) / 840.0 + (v2 / -20.0 + 1.0)) * ((v2 * v) / 188.49555921538757);
    }
    // Equals mixed, since with v = 10 pi (1 - x) the sine of 10 pi x is -sin v.
    return (1.0 - x) + math::sin(v) / -kTenPi;
}

double one_minus_cos(double x) {
    // The half-angle form avoids subtracting two nearly equal numbers when x is near 0.
    double sigma = math::sin((x * kPi) * 0.25);
    return (sigma + sigma) * sigma;
}

double convex_root(double rho) {
    // With T the tangent of a quarter of x pi, sqrt(rho / 2) is T / (1 - T), so the inner quotient
    // is T itself. An infinite rho gives 1 and a zero rho gives 0.
    double v = math::atan(1.0 / (1.0 / std::sqrt(rho * 0.5) + 1.0)) * 1.2732395447351628;
    return v < 1.0 ? v : 1.0;
}

Front<2> curve_front(std::span<const std::pair<double, double>> pieces, std::uint64_t count,
                     Point<2> (*point)(double x)) {
    Front<2> out;
    if (count == 0 || pieces.empty()) return out;
    constexpr int kSteps = 2000;
    struct Entry {
        double x, s;
    };
    std::vector<Entry> table;
    table.reserve(pieces.size() * (kSteps + 1));
    double s = 0.0;
    for (auto [a, b] : pieces) {
        // A new piece starts at the length where the last one ended, so gaps add no length and no
        // interpolation crosses one.
        table.push_back({a, s});
        Point<2> prev = point(a);
        for (int i = 1; i <= kSteps; ++i) {
            double x = (static_cast<double>(i) * (b - a)) / static_cast<double>(kSteps) + a;
            Point<2> q = point(x);
            s += std::hypot(q[0] - prev[0], q[1] - prev[1]);
            table.push_back({x, s});
            prev = q;
        }
    }
    const double total = s;

    out.reserve(static_cast<std::size_t>(count));
    std::size_t k = 0;
    interrupt::WorkMeter meter;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (meter.stop_requested(8)) break;
        double x;
        // The last point is set exactly to the end, free of rounding; a count of 1 gives the start
        // instead.
        if (i > 0 && i == count - 1) {
            x = pieces.back().second;
        } else {
            double tau = count < 2 ? 0.0 : static_cast<double>(i) / static_cast<double>(count - 1);
            // Targets never decrease, so k only moves forward and the whole table is scanned once.
            double target = tau * total;
            while (k + 1 < table.size() && target > table[k].s) ++k;
            if (k > 0 && target != table[k].s)
                x = ((target - table[k - 1].s) * (table[k].x - table[k - 1].x)) / (table[k].s - table[k - 1].s) +
                    table[k - 1].x;
            else
                x = table[k].x;
        }
        out.push_back(point(x));
    }
    return out;
}

std::vector<std::pair<double, double>> wfg2_intervals() {
    constexpr double kFivePi = 15.707963267948966;
    std::array<double, 6> minima{};
    for (int j = 0; j < 5; ++j) {
        double lo = static_cast<double>(j) / 5.0;
        minima[j] = bisect(lo, lo + 0.1, [j](double x) {
            double c = math::cos(x * kFivePi);
            double r = (x * kTenPi) * math::sin(x * kFivePi);
            // Tests whether disc is still falling, by the sign of its derivative. The cosine is
            // negative for odd j, which reverses the comparison.
            return j % 2 == 0 ? c > r : r > c;
        });
    }
    minima[5] = 1.0;
    std::vector<std::pair<double, double>> out;
    out.reserve(6);
    out.push_back({0.0, minima[0]});
    for (int i = 1; i <= 5; ++i) {
        // Each piece is the falling flank of a bump, from the level of the
        // previous minimum down to its own.
        double level = clamp01(disc(minima[i - 1]));
        // The search starts at a crest, where the cosine is 0 and disc is 1. Positions before the
        // found start are left out because they give no lower value than the previous minimum at a
        // smaller x.
        double start = bisect(static_cast<double>(2 * i - 1) / 10.0, minima[i],
                              [level](double mid) { return clamp01(disc(mid)) > level; });
        out.push_back({start, minima[i]});
    }
    return out;
}

std::vector<double> later_means(std::span<const double> y) {
    const std::size_t n = y.size();
    std::vector<double> u(n, 0.0);
    double s = 0.0;
    // The last entry stays 0, as nothing follows it. For 0.2, 0.4, 0.6 the result is 0.5, 0.6, 0.
    for (std::size_t i = n - 1; i-- > 0;) {
        s += y[i + 1];
        u[i] = clamp01(s / static_cast<double>(n - 1 - i));
    }
    return u;
}

}  // namespace varnexis::multi::problems::wfg
