// Crossovers of real-valued genomes. Each walks every gene of the
// representation in order, fixed genes included, and overwrites the two
// children (copies of the parents on entry) in place, keeping every gene inside
// its range.
#pragma once

#include <optional>

#include "compact.hpp"
#include "genome/real.hpp"
#include "operator/operator.hpp"
#include "rng.hpp"

namespace varnexis::operators::crossover {

// Bounded simulated binary crossover with distribution index eta. Each gene
// takes part with probability one half.
struct SimulatedBinaryCrossover {
    double eta;  // >= 0 and finite

    void crossover(const genome::real::Real& rep, genome::real::Reals& a, genome::real::Reals& b,
                   rng::StreamRng& rng) const;
    bool recombines() const noexcept { return true; }

    void write(compact::Writer& w) const { w.f64(eta); }
    static compact::Decoded<SimulatedBinaryCrossover> read(compact::Reader& r);
    bool operator==(const SimulatedBinaryCrossover&) const = default;
};

// BLX-alpha: both children uniform in the parents' interval widened by alpha
// times its width on each side, cut to the gene's range.
struct BlendCrossover {
    double alpha;  // >= 0 and finite

    void crossover(const genome::real::Real& rep, genome::real::Reals& a, genome::real::Reals& b,
                   rng::StreamRng& rng) const;
    bool recombines() const noexcept { return true; }

    void write(compact::Writer& w) const { w.f64(alpha); }
    static compact::Decoded<BlendCrossover> read(compact::Reader& r);
    bool operator==(const BlendCrossover&) const = default;
};

// Weighted means w a + (1 - w) b and w b + (1 - w) a; without a fixed weight
// one is drawn per call.
struct ArithmeticCrossover {
    std::optional<double> weight;

    void crossover(const genome::real::Real& rep, genome::real::Reals& a, genome::real::Reals& b,
                   rng::StreamRng& rng) const;
    // A fixed weight of 0 or 1 hands each child a parent unchanged.
    bool recombines() const noexcept { return !(weight && (*weight == 0.0 || *weight == 1.0)); }

    void write(compact::Writer& w) const { w.optional_f64(weight); }
    static compact::Decoded<ArithmeticCrossover> read(compact::Reader& r);
    bool operator==(const ArithmeticCrossover&) const = default;
};

// base^y as the crossover's spread factors need it: exp(y ln base) from the
// portable math, with base^1 = base and 0^y = 0, 1 or +inf for y >, = or < 0.
double spread_power(double base, double y);

static_assert(Crossover<SimulatedBinaryCrossover, genome::real::Real, genome::real::Reals>);
static_assert(Crossover<BlendCrossover, genome::real::Real, genome::real::Reals>);
static_assert(Crossover<ArithmeticCrossover, genome::real::Real, genome::real::Reals>);

}  // namespace varnexis::operators::crossover
