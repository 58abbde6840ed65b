#include "operator/crossover.hpp"

#include <array>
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
    const double e = eta + 1.0;
    const double certain = certain_beta(e);
    // Genes are crossed a batch at a time: first the draws of the batch, in
    // gene order (no draw depends on a computed value), then the powers of
    // the whole batch. One gene's powers form a chain of dependent
    // transcendental calls, but different genes' chains are independent, and
    // the processor overlaps them when they come one after another.
    struct Crossed {
        std::size_t gene;
        double y1, y2;  // the smaller and the larger parent value
        double u;
        bool lower_to_a;
        double alpha1 = 0.0, alpha2 = 0.0;
    };
    constexpr std::size_t kBatch = 16;
    std::array<Crossed, kBatch> batch;
    const std::size_t n = rep.size();
    for (std::size_t i = 0; i < n;) {
        std::size_t m = 0;
        for (; i < n && m < kBatch; ++i) {
            if (rng.next_u64() >= kTopBit) continue;
            const double x = a.genes[i], y = b.genes[i];
            if (std::fabs(x - y) <= 1e-14) continue;
            const double u = rng.uniform();
            const bool lower_to_a = rng.next_u64() >= kTopBit;
            batch[m++] = {i, x < y ? x : y, x < y ? y : x, u, lower_to_a};
        }
        for (std::size_t k = 0; k < m; ++k) {
            Crossed& c = batch[k];
            const genome::real::Range& range = rep.bound(c.gene);
            const double d = c.y2 - c.y1;
            c.alpha1 = spread_alpha(1.0 + 2.0 * (c.y1 - range.min) / d, e, certain);
            c.alpha2 = spread_alpha(1.0 + 2.0 * (range.max - c.y2) / d, e, certain);
        }
        for (std::size_t k = 0; k < m; ++k) {
            const Crossed& c = batch[k];
            const genome::real::Range& range = rep.bound(c.gene);
            const double y1 = c.y1, y2 = c.y2, d = y2 - y1;
            const double bq1 = spread_factor(c.u, c.alpha1, e);
            // Equal bits give equal factors: far from both bounds alpha is 2 on both sides.
            const double bq2 = std::bit_cast<std::uint64_t>(c.alpha1) == std::bit_cast<std::uint64_t>(c.alpha2)
                                   ? bq1
                                   : spread_factor(c.u, c.alpha2, e);
            double c1, c2;
            if (std::isfinite(y1 + y2) && std::isfinite(d)) {
                c1 = ((y1 + y2) - bq1 * d) * 0.5;
                c2 = ((y1 + y2) + bq2 * d) * 0.5;
            } else {
                // Parents near the ends of the float line: work with halves.
                const double s = y1 * 0.5 + y2 * 0.5;
                const double h = y2 * 0.5 - y1 * 0.5;
                c1 = s - bq1 * h;
                c2 = s + bq2 * h;
            }
            c1 = mutate::clamp_to(c1, range.min, range.max);
            c2 = mutate::clamp_to(c2, range.min, range.max);
            a.genes[c.gene] = c.lower_to_a ? c1 : c2;
            b.genes[c.gene] = c.lower_to_a ? c2 : c1;
        }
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
