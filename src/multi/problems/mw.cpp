#include "multi/problems/mw.hpp"

#include <cmath>

namespace varnexis::multi::problems::mw {

namespace {

// The most an exponent taken from a variable count may be.
constexpr std::uint64_t kMaxExponent = (std::uint64_t{1} << 31) - 1;

double sq(double v) noexcept { return v * v; }

double pow6(double s) noexcept {
    double s2 = s * s;
    return (s2 * s2) * s2;
}

}  // namespace

double int_power(double x, std::uint64_t k) noexcept {
    if (k > kMaxExponent) k = kMaxExponent;
    double result = (k & 1) ? x : 1.0;
    double base = x;
    for (k >>= 1; k != 0; k >>= 1) {
        base = base * base;
        if (k & 1) result = result * base;
    }
    return result;
}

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

std::vector<double> mw14_values(std::uint64_t first, std::uint64_t second) {
    std::vector<double> out;
    out.reserve(first + second);
    for (std::uint64_t k = 0; k < first; ++k)
        out.push_back(first < 2 ? 0.0
                                : static_cast<double>(k) / static_cast<double>(first - 1) * 0.7313522974897325);
    for (std::uint64_t k = 0; k < second; ++k)
        out.push_back(1.5 - (static_cast<double>(second - 1 - k) * 0.1703660912597742) / static_cast<double>(second));
    return out;
}

Terms<2, 1> Mw1::terms(const Reals& genome) noexcept {
    const double g = g1(genome, 2);
    const double f1 = genome.genes[0];
    const double f2 = ((-0.85 * f1) / g + 1.0) * g;
    const double l = f2 * kSqrt2 - kSqrt2 * f1;
    const double s = math::sin(l * kTwoPi);
    return {{f1, f2}, {-(0.5 * pow8(s) + ((1.0 - f1) - f2))}};
}

Terms<2, 1> Mw2::terms(const Reals& genome) noexcept {
    const double g = cosine_distance(genome, 2);
    const double f1 = genome.genes[0];
    const double f2 = (1.0 - f1 / g) * g;
    const double l = f2 * kSqrt2 - kSqrt2 * f1;
    const double s = math::sin(l * kThreePi);
    return {{f1, f2}, {-(0.5 * pow8(s) + ((1.0 - f1) - f2))}};
}

Terms<2, 2> Mw3::terms(const Reals& genome) noexcept {
    const double g = chain_distance(genome, 2);
    const double f1 = genome.genes[0];
    const double f2 = (1.0 - f1 / g) * g;
    const double l = f2 * kSqrt2 - kSqrt2 * f1;
    const double s = math::sin(l * kThreeQuarterPi);
    return {{f1, f2}, {-(0.45 * pow6(s) + ((1.05 - f1) - f2)), 0.3 * s * s + ((0.85 - f1) - f2)}};
}

Terms<2, 3> Mw5::terms(const Reals& genome) noexcept {
    const double g = g1(genome, 2);
    const double x0 = genome.genes[0];
    const double f1 = x0 * g;
    const double f2 = sqrt_positive(1.0 - x0 * x0) * g;
    const double theta = math::atan2(f2, f1);
    const double psi = kHalfPi - 2.0 * std::fabs(theta - kQuarterPi);
    const double r2 = f2 * f2 + f1 * f1;
    const double a = math::sin(6.0 * psi * psi * psi);
    const double b = math::sin(2.0 * theta);
    return {{f1, f2},
            {-(sq(1.7 - 0.2 * b) - r2), sq(1.0 + 0.5 * a) - r2, sq(1.0 - 0.45 * a) - r2}};
}

Terms<2, 1> Mw6::terms(const Reals& genome) noexcept {
    const double g = cosine_distance(genome, 2);
    const double x0 = genome.genes[0];
    const double f1 = g * x0;
    // 1.1 squared in 64-bit floats, so that x0 = 1.1 gives f2 = 0 exactly.
    const double f2 = g * sqrt_positive(1.2100000000000002 - x0 * x0);
    const double theta = math::atan2(f2, f1);
    const double theta2 = theta * theta;
    const double c = math::cos((theta2 * theta2) * 6.0);
    const double c2 = c * c;
    const double c8 = sq(sq(c2));
    const double l = c8 * c2;
    const double a = f1 / (0.15 * l + 1.0);
    const double b = f2 / (0.75 * l + 1.0);
    return {{f1, f2}, {-((1.0 - a * a) - b * b)}};
}

Terms<2, 2> Mw7::terms(const Reals& genome) noexcept {
    const double g = chain_distance(genome, 2);
    const double x0 = genome.genes[0];
    const double f1 = x0 * g;
    const double f2 = sqrt_positive(1.0 - x0 * x0) * g;
    const double theta = math::atan2(f2, f1);
    const double s = math::sin(theta * 4.0);
    const double r2 = f2 * f2 + f1 * f1;
    const double s8 = pow8(s);
    return {{f1, f2}, {-(sq(0.4 * (s8 * s8) + 1.2) - r2), sq(1.15 - 0.2 * s8) - r2}};
}

Terms<2, 1> Mw9::terms(const Reals& genome) noexcept {
    const double g = g1(genome, 2);
    const double x0 = genome.genes[0];
    const double f1 = x0 * g;
    const double f2 = (1.0 - math::powf(x0, 0.6)) * g;
    const double t1 = ((1.0 - 0.36 * f1 * f1) - f2) * ((1.0 - 0.64 * f1 * f1) - f2);
    const double t2 = ((1.3224999999999998 - sq(f1 + 0.15)) - f2) * ((1.8225000000000002 - sq(f1 + 0.35)) - f2);
    // A NaN operand is passed over, so one NaN factor leaves the other bound.
    return {{f1, f2}, {std::fmin(t1, t2)}};
}

Point<2> Mw10::objectives(const Reals& genome) noexcept {
    const double g = cosine_distance(genome, 2);
    const double p = int_power(genome.genes[0], genome.genes.size());
    return {p * g, (1.0 - p * p) * g};
}

Terms<2, 3> Mw10::terms(const Reals& genome) noexcept {
    const Point<2> f = objectives(genome);
    const double f1 = f[0], f2 = f[1];
    const double q = f1 * f1;
    return {f,
            {-(((2.0 - 8.0 * q) - f2) * ((2.0 - 4.0 * q) - f2)), ((2.0 - 16.0 * q) - f2) * ((2.0 - 2.0 * q) - f2),
             ((1.2 - 1.2 * q) - f2) * ((1.0 - q) - f2)}};
}

Terms<2, 4> Mw11::terms(const Reals& genome) noexcept {
    const double g = chain_distance(genome, 2);
    const double x0 = genome.genes[0];
    const double f1 = x0 * g;
    const double f2 = sqrt_positive(2.0 - x0 * x0) * g;
    const double q = f1 * f1;
    return {{f1, f2},
            {-(((3.0 - 2.0 * q) - f2) * ((3.0 - q) - f2)), ((3.0 - 7.0 * q) - f2) * ((3.0 - 0.625 * q) - f2),
             -(((1.125 - 0.125 * q) - f2) * ((1.62 - 0.18 * q) - f2)),
             ((0.63 - 0.07 * q) - f2) * ((2.07 - 0.23 * q) - f2)}};
}

Terms<2, 2> Mw12::terms(const Reals& genome) noexcept {
    const double g = g1(genome, 2);
    const double x0 = genome.genes[0];
    const double f1 = x0 * g;
    const double f2 = ((0.85 - 0.8 * x0) - 0.08 * std::fabs(math::sin(x0 * kThreePointTwoPi))) * g;
    const double c1 = (((1.0 - 0.8 * f1) - f2) + 0.08 * math::sin((f2 - f1 / 1.5) * kTwoPi)) *
                      (((1.8 - 1.125 * f1) - f2) + 0.08 * math::sin((f2 / 1.8 - f1 / 1.6) * kTwoPi));
    const double c2 = -((((1.4 - 0.875 * f1) - f2) + 0.08 * math::sin((f2 / 1.4 - f1 / 1.6) * kTwoPi)) *
                        (((1.0 - 0.625 * f1) - f2) + 0.08 * math::sin((f2 - f1 / 1.6) * kTwoPi)));
    return {{f1, f2}, {c1, c2}};
}

Point<2> Mw13::objectives(const Reals& genome) noexcept {
    const double g = cosine_distance(genome, 2);
    const double x0 = genome.genes[0];
    return {x0 * g, ((5.0 - math::exp(x0)) - 0.5 * std::fabs(math::sin(x0 * kThreePi))) * g};
}

Terms<2, 2> Mw13::terms(const Reals& genome) noexcept {
    const Point<2> f = objectives(genome);
    const double f1 = f[0], f2 = f[1];
    // The bands follow the sine of f1 itself, without the absolute value the
    // objective takes.
    const double h = 0.5 * math::sin(f1 * kThreePi);
    const double e = math::exp(f1);
    const double c1 = (((5.0 - e) - h) - f2) * (((5.0 - (0.4 * f1 + 1.0)) - h) - f2);
    const double c2 = -((((5.0 - (0.7 * f1 + 1.0)) - h) - f2) * (((5.0 - (0.5 * f1 * f1 + (f1 + 1.0))) - h) - f2));
    return {f, {c1, c2}};
}

}  // namespace varnexis::multi::problems::mw
