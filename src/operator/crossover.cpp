#include "operator/crossover.hpp"

#include <bit>
#include <cmath>

#include "error.hpp"
#include "math.hpp"
#include "operator/mutate.hpp"

namespace varnexis::operators::crossover {

namespace {

constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;

void check_children(const genome::real::Real& rep, const genome::real::Reals& a, const genome::real::Reals& b) {
    if (a.size() != b.size()) internal_error("genomes of different lengths");
    if (a.size() < rep.size()) internal_error("a genome shorter than its representation");
}

double larger(double v, double bound) { return v > bound ? v : bound; }
double smaller(double v, double bound) { return v < bound ? v : bound; }

// Above this beta the power beta^-e in 2 - beta^-e cannot change the 2, so
// the two transcendental calls are skipped. The exact power is below e^-45;
// exp and ln err by less than an ulp and the product by half of one, so the
// computed power stays below e^-44, far under 2^-53, the half-gap below 2.
// The cap on e keeps the threshold well above 1, so its own rounding is
// negligible beside 45 / e; a larger e never skips.
double certain_beta(double e) { return e > 0.0 && e <= 1e6 ? math::exp(45.0 / e) : INFINITY; }

// 2 - beta^-e, the share of the spread distribution inside the bound.
double spread_alpha(double beta, double e, double certain) {
    return beta > certain || !std::isfinite(beta) ? 2.0 : 2.0 - spread_power(beta, -e);
}

// The SBX spread factor of one side for the shared uniform u.
double spread_factor(double u, double alpha, double e) {
    double base = u <= 1.0 / alpha ? u * alpha : 1.0 / (2.0 - u * alpha);
    return spread_power(base, 1.0 / e);
}

}  // namespace

double spread_power(double base, double y) {
    if (y == 1.0) return base;
    if (base == 0.0) return y > 0.0 ? 0.0 : (y == 0.0 ? 1.0 : INFINITY);
    return math::exp(y * math::ln(base));
}

void SimulatedBinaryCrossover::crossover(const genome::real::Real& rep, genome::real::Reals& a,
                                         genome::real::Reals& b, rng::StreamRng& rng) const {
    check_children(rep, a, b);
    double e = eta + 1.0;
    const double certain = certain_beta(e);
    for (std::size_t i = 0; i < rep.size(); ++i) {
        if (rng.next_u64() >= kTopBit) continue;
        double x = a.genes[i], y = b.genes[i];
        if (std::fabs(x - y) <= 1e-14) continue;
        const genome::real::Range& range = rep.bound(i);
        double y1 = x < y ? x : y;
        double y2 = x < y ? y : x;
        double d = y2 - y1;
        double u = rng.uniform();
        double alpha1 = spread_alpha(1.0 + 2.0 * (y1 - range.min) / d, e, certain);
        double alpha2 = spread_alpha(1.0 + 2.0 * (range.max - y2) / d, e, certain);
        double bq1 = spread_factor(u, alpha1, e);
        // Equal bits give equal factors: far from both bounds alpha is 2 on both sides.
        double bq2 = std::bit_cast<std::uint64_t>(alpha1) == std::bit_cast<std::uint64_t>(alpha2)
                         ? bq1
                         : spread_factor(u, alpha2, e);
        double c1, c2;
        if (std::isfinite(y1 + y2) && std::isfinite(d)) {
            c1 = ((y1 + y2) - bq1 * d) * 0.5;
            c2 = ((y1 + y2) + bq2 * d) * 0.5;
        } else {
            // Parents near the ends of the float line: work with halves.
            double s = y1 * 0.5 + y2 * 0.5;
            double h = y2 * 0.5 - y1 * 0.5;
            c1 = s - bq1 * h;
            c2 = s + bq2 * h;
        }
        c1 = mutate::clamp_to(c1, range.min, range.max);
        c2 = mutate::clamp_to(c2, range.min, range.max);
        bool lower_to_a = rng.next_u64() >= kTopBit;
        a.genes[i] = lower_to_a ? c1 : c2;
        b.genes[i] = lower_to_a ? c2 : c1;
    }
}

compact::Decoded<SimulatedBinaryCrossover> SimulatedBinaryCrossover::read(compact::Reader& r) {
    VX_TRY(double eta, r.f64());
    return SimulatedBinaryCrossover{eta};
}

void BlendCrossover::crossover(const genome::real::Real& rep, genome::real::Reals& a, genome::real::Reals& b,
                               rng::StreamRng& rng) const {
    check_children(rep, a, b);
    for (std::size_t i = 0; i < rep.size(); ++i) {
        const genome::real::Range& range = rep.bound(i);
        double x = a.genes[i], y = b.genes[i];
        double d = std::fabs(x - y) * alpha;
        double lower = larger((x < y ? x : y) - d, range.min);
        double upper = smaller((x < y ? y : x) + d, range.max);
        a.genes[i] = smaller(rng.uniform() * (upper - lower) + lower, upper);
        b.genes[i] = smaller(rng.uniform() * (upper - lower) + lower, upper);
    }
}

compact::Decoded<BlendCrossover> BlendCrossover::read(compact::Reader& r) {
    VX_TRY(double alpha, r.f64());
    return BlendCrossover{alpha};
}

void ArithmeticCrossover::crossover(const genome::real::Real& rep, genome::real::Reals& a, genome::real::Reals& b,
                                    rng::StreamRng& rng) const {
    check_children(rep, a, b);
    double w = weight ? *weight : rng.uniform();
    double rest = 1.0 - w;
    for (std::size_t i = 0; i < rep.size(); ++i) {
        const genome::real::Range& range = rep.bound(i);
        double x = a.genes[i], y = b.genes[i];
        a.genes[i] = mutate::clamp_to(w * x + rest * y, range.min, range.max);
        b.genes[i] = mutate::clamp_to(w * y + rest * x, range.min, range.max);
    }
}

compact::Decoded<ArithmeticCrossover> ArithmeticCrossover::read(compact::Reader& r) {
    VX_TRY(std::optional<double> weight, r.optional_f64());
    return ArithmeticCrossover{weight};
}

}  // namespace varnexis::operators::crossover
