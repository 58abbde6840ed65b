/*
 * Computes the two objectives of each ZDT problem and samples the curve of their best trade-offs.
 * In the real-valued problems the first gene alone fixes f1, while the other genes feed a factor g
 * that is 1 at its best. Setting g to 1 in evaluate gives the curve front_point traces, so the two
 * must change together. Zdt5 splits its bits the same way, but its front is a finite list.
 */
#include "multi/problems/zdt.hpp"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "math.hpp"

namespace varnexis::multi::problems::zdt {

namespace {

constexpr double kTenPi = 31.41592653589793;
constexpr double kFourPi = 12.566370614359172;
constexpr double kSixPi = 18.84955592153876;

// x2 + ... + xn from -0.0, in index order.
double tail_sum(const Reals& genome) {
    double s = -0.0;
    for (std::size_t i = 1; i < genome.genes.size(); ++i) s += genome.genes[i];
    return s;
}

double tail_count(const Reals& genome) { return static_cast<double>(genome.genes.size() - 1); }

// g of ZDT1 to ZDT3.
double linear_g(const Reals& genome) { return (tail_sum(genome) / tail_count(genome)) * 9.0 + 1.0; }

struct Interval {
    double start, length;
};
constexpr Interval kZdt3Pieces[] = {
    {0.0, 0.0830015349},
    {0.182228728, 0.07553363540000002},
    {0.4093136748, 0.04456842929999999},
    {0.6183967944, 0.03411490940000006},
    {0.8233317983, 0.0285010671},
};
// The sum of the five lengths above, so it has to change whenever a piece does.
constexpr double kZdt3Length = 0.2657195761000001;

}  // namespace

Point<2> Zdt1::evaluate(const Reals& genome) const {
    double x1 = genome.genes[0];
    double g = linear_g(genome);
    return {x1, (1.0 - std::sqrt(x1 / g)) * g};
}

Point<2> Zdt1::front_point(double t) { return {t, 1.0 - std::sqrt(t)}; }

Point<2> Zdt2::evaluate(const Reals& genome) const {
    double x1 = genome.genes[0];
    double g = linear_g(genome);
    return {x1, (1.0 - (x1 / g) * (x1 / g)) * g};
}

Point<2> Zdt2::front_point(double t) { return {t, 1.0 - t * t}; }

Point<2> Zdt3::evaluate(const Reals& genome) const {
    double x1 = genome.genes[0];
    double g = linear_g(genome);
    double r = x1 / g;
    return {x1, ((1.0 - std::sqrt(r)) - math::sin(x1 * kTenPi) * r) * g};
}

Point<2> Zdt3::curve(double x) { return {x, (1.0 - std::sqrt(x)) - math::sin(x * kTenPi) * x}; }

Point<2> Zdt3::front_point(double t) {
    // Walks t's share of the total length through the pieces. For t = 0.5, h is about 0.13286; the
    // first piece takes 0.08300, and the remaining 0.04986 falls in the second, giving x of about
    // 0.23209.
    double h = t * kZdt3Length;
    for (const Interval& piece : kZdt3Pieces) {
        if (h <= piece.length) return curve(piece.start + h);
        h -= piece.length;
    }
    // Rounding near t = 1 can leave h just above the last length.
    return curve(kEnd);
}

std::optional<Point<2>> Zdt3::ideal_point() const { return Point<2>{0.0, curve(kEnd)[1]}; }

Point<2> Zdt4::evaluate(const Reals& genome) const {
    double x1 = genome.genes[0];
    double t = -0.0;
    for (std::size_t i = 1; i < genome.genes.size(); ++i) {
        double x = genome.genes[i];
        // A gene at 0 contributes -10, cancelling its share of the 10 per gene added to g below. A
        // gene at 0.5 costs only 0.25 more, since the cosine is 1 again, so g has many local
        // minima.
        t += math::cos(x * kFourPi) * -10.0 + x * x;
    }
    double g = (tail_count(genome) * 10.0 + 1.0) + t;
    return {x1, (1.0 - std::sqrt(x1 / g)) * g};
}

Real Zdt4::real() const {
    std::vector<genome::real::Range> bounds;
    bounds.reserve(static_cast<std::size_t>(variables_));
    bounds.push_back({0.0, 1.0});
    for (std::uint64_t i = 1; i < variables_; ++i) bounds.push_back({-5.0, 5.0});
    return expect(Real::make(std::move(bounds)), "valid bounds");
}

Point<2> Zdt4::front_point(double t) { return Zdt1::front_point(t); }

Point<2> Zdt6::evaluate(const Reals& genome) const {
    double x1 = genome.genes[0];
    // The fourth root makes g climb steeply near 0: a tail mean of 0.0001 already gives g = 1.9.
    double g = math::powf(tail_sum(genome) / tail_count(genome), 0.25) * 9.0 + 1.0;
    double s = math::sin(x1 * kSixPi);
    double s2 = s * s;
    double q = (s2 * s2) * s2;
    double f1 = 1.0 - (q * math::exp(x1 * -4.0));
    return {f1, (1.0 - (f1 / g) * (f1 / g)) * g};
}

Point<2> Zdt6::front_point(double t) {
    double x = t * kSpan + kStart;
    return {x, 1.0 - x * x};
}

Zdt5::Zdt5(std::uint64_t first_bits, std::uint64_t substrings) : first_bits_(first_bits), substrings_(substrings) {
    if (first_bits == 0 || substrings == 0) internal_error("ZDT5 needs at least 1 bit in x₁ and 1 substring");
    constexpr std::uint64_t kMaxBits = std::uint64_t{1} << 24;
    std::uint64_t rest, total;
    // The arithmetic is checked because a wrapped total could look small and pass the limit.
    if (__builtin_mul_overflow(substrings, std::uint64_t{5}, &rest) ||
        __builtin_add_overflow(first_bits, rest, &total) || total > kMaxBits)
        internal_error("ZDT5's genome has at most 2^24 bits");
}

Binary Zdt5::representation() const { return expect(Binary::make(bits()), "checked by the constructor"); }

Point<2> Zdt5::evaluate(const Bits& genome) const {
    if (genome.len() != bits())
        internal_error(fmt::format("ZDT5 takes genomes of {} bits, got {}", bits(), genome.len()));
    std::uint64_t ones = 0;
    for (std::uint64_t i = 0; i < first_bits_; ++i) ones += genome.get(i);
    std::uint64_t g = 0;
    for (std::uint64_t j = 0; j < substrings_; ++j) {
        std::uint64_t u = 0;
        for (std::uint64_t b = 0; b < 5; ++b) u += genome.get(first_bits_ + 5 * j + b);
        // A full substring scores 1, the best, yet four ones score 6, the worst, and no ones score
        // 2, so adding ones singly makes g worse until the last.
        g += u < 5 ? 2 + u : 1;
    }
    double f1 = static_cast<double>(1 + ones);
    return {f1, static_cast<double>(g) / f1};
}

Front<2> Zdt5::front() const {
    Front<2> out;
    out.reserve(static_cast<std::size_t>(first_bits_ + 1));
    for (std::uint64_t k = 0; k <= first_bits_; ++k)
        out.push_back({static_cast<double>(k + 1), static_cast<double>(substrings_) / static_cast<double>(k + 1)});
    return out;
}

std::optional<Point<2>> Zdt5::ideal_point() const {
    // front() lists f1 rising and f2 falling, so the smallest f1 is in its first point and the
    // smallest f2 in its last.
    Front<2> f = front();
    return Point<2>{f.front()[0], f.back()[1]};
}

std::optional<Point<2>> Zdt5::nadir_point() const {
    Front<2> f = front();
    return Point<2>{f.back()[0], f.front()[1]};
}

}  // namespace varnexis::multi::problems::zdt
