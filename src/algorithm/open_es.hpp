// A natural evolution strategy over real genomes. One search point, the mean,
// is probed each generation by mirrored pairs of Gaussian perturbations scaled
// to every gene's range; the ranks of the probes give centred weights, the
// weighted noise estimates an ascent direction in range-normalised
// coordinates, and a momentum or Adam step moves the mean along it, inside the
// box. Mirroring makes the estimate cancel the even part of the landscape, so
// few probes give a usable direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "algorithm/algorithm.hpp"
#include "algorithm/first_order.hpp"
#include "compact.hpp"
#include "error.hpp"
#include "fitness.hpp"
#include "genome/real.hpp"
#include "individual.hpp"
#include "population.hpp"
#include "rng.hpp"

namespace varnexis::algorithm::open_es {

inline constexpr std::uint64_t kMaxPopulation = std::uint64_t{1} << 24;

// The update rule of the mean.
class Optimizer {
public:
    struct Sgd {
        double learning_rate;
        double momentum;
        friend bool operator==(const Sgd&, const Sgd&) = default;
    };
    struct Adam {
        double learning_rate;
        double beta1;
        double beta2;
        friend bool operator==(const Adam&, const Adam&) = default;
    };
    using Variant = std::variant<Sgd, Adam>;

    Optimizer() : v_(Adam{0.01, 0.9, 0.999}) {}
    Optimizer(Sgd s) : v_(s) {}
    Optimizer(Adam a) : v_(a) {}

    const Variant& variant() const noexcept { return v_; }
    std::size_t index() const noexcept { return v_.index(); }
    double learning_rate() const noexcept;
    // The same rule and coefficients with another learning rate (unchecked).
    Optimizer with_learning_rate(double rate) const noexcept;

    // The builder's checks, also run by the control handle before it installs
    // a changed learning rate.
    Result<void> validate() const;

    void write(compact::Writer& w) const;
    static compact::Decoded<Optimizer> read(compact::Reader& r);

    friend bool operator==(const Optimizer&, const Optimizer&) = default;

private:
    Variant v_;
};

class OpenEsBuilder;

class OpenEs {
public:
    using Representation = genome::real::Real;
    using Genome = genome::real::Reals;
    using Individual = individual::Individual<Genome>;
    using Population = population::Population<Genome>;
    using Builder = OpenEsBuilder;

    // --- the ask/tell contract
    Candidates<Genome> ask();
    Result<void> tell(std::span<const fitness::Fitness> values);
    Result<void> reevaluate();

    const Population& population() const noexcept { return population_; }
    std::span<const Individual> discarded() const noexcept { return {}; }
    const Individual* best() const noexcept { return best_ ? &*best_ : nullptr; }
    std::uint64_t generation() const noexcept { return generation_; }
    std::uint64_t evaluations() const noexcept { return evaluations_; }
    std::uint64_t best_generation() const noexcept { return best_generation_; }
    fitness::Objective objective() const noexcept { return objective_; }

    // --- settings the control handle may change between a tell and the next ask
    // Refused with the builder's message when not positive and finite.
    Result<void> set_sigma(double sigma);
    // Checked with Optimizer::validate; the moments are kept.
    Result<void> set_optimizer(Optimizer optimizer);
    Result<void> set_learning_rate(double rate) { return set_optimizer(optimizer_.with_learning_rate(rate)); }

    // --- the rest of the state, read only
    const Representation& representation() const noexcept { return real_; }
    std::uint64_t population_size() const noexcept { return population_size_; }
    double sigma() const noexcept { return sigma_; }
    const Optimizer& optimizer() const noexcept { return optimizer_; }
    double weight_decay() const noexcept { return weight_decay_; }
    bool evaluate_mean() const noexcept { return evaluate_mean_; }
    bool parallel_breeding() const noexcept { return parallel_breeding_; }
    std::uint64_t seed() const noexcept { return seed_; }
    const rng::StreamRng& rng() const noexcept { return rng_; }
    std::span<const double> mean() const noexcept { return mean_; }
    const first_order::Moments& moments() const noexcept { return moments_; }
    const std::vector<std::vector<double>>& noises() const noexcept { return noises_; }
    bool reevaluating() const noexcept { return reevaluating_; }
    bool told() const noexcept { return told_; }
    bool asked() const noexcept { return asked_; }
    std::span<const std::size_t> indices() const noexcept { return indices_; }

    // The whole state in declaration order; work buffers are not stored.
    void write(compact::Writer& w) const;
    // Refuses (Rejected) only what would make a later ask or tell read out of
    // bounds: a population size the builder refuses, genomes or a mean of
    // another length than the representation, handed-out indices outside the
    // population.
    static compact::Decoded<OpenEs> read(compact::Reader& r);

private:
    friend class OpenEsBuilder;

    explicit OpenEs(Representation real) : real_(std::move(real)), rng_(rng::StreamRng::seed_from_u64(0)) {}

    void sample();
    // The position of the best member (member 0 when none is evaluated), or
    // none for an empty population.
    std::optional<std::size_t> best_of_population() const;
    // Fills weights_ with one centred rank weight per perturbed candidate.
    void rank_weights();
    // Fills step_ from gradient_ and advances the moments.
    void step();
    Candidates<Genome> view() const noexcept { return Candidates<Genome>(population_.individuals, indices_); }
    void keep_best(std::size_t member);

    // Stored, in this order.
    Representation real_;
    std::uint64_t population_size_ = 0;
    double sigma_ = 0.0;
    Optimizer optimizer_;
    double weight_decay_ = 0.0;
    bool evaluate_mean_ = false;
    bool parallel_breeding_ = false;
    fitness::Objective objective_ = fitness::Objective::Maximize;
    std::uint64_t seed_ = 0;
    rng::StreamRng rng_;
    std::vector<double> mean_;
    first_order::Moments moments_;
    std::vector<std::vector<double>> noises_;
    Population population_;
    bool reevaluating_ = false;
    bool told_ = false;
    bool asked_ = false;
    std::vector<std::size_t> indices_;
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
    std::optional<Individual> best_;
    std::uint64_t best_generation_ = 0;

    // Not stored: per-tell work lists that keep their storage.
    std::vector<std::size_t> order_;
    std::vector<double> weights_;
    std::vector<double> gradient_;
    std::vector<double> step_;
};

class OpenEsBuilder {
public:
    explicit OpenEsBuilder(genome::real::Real real) : real_(std::move(real)) {}

    // Setters store and check nothing; `build` checks everything.
#define VX_OPEN_ES_SETTER(name, type, member) \
    OpenEsBuilder& name(type v)& {            \
        member = std::move(v);                \
        return *this;                         \
    }                                         \
    OpenEsBuilder&& name(type v)&& {          \
        member = std::move(v);                \
        return std::move(*this);              \
    }
    VX_OPEN_ES_SETTER(population_size, std::uint64_t, population_size_)
    VX_OPEN_ES_SETTER(sigma, double, sigma_)
    VX_OPEN_ES_SETTER(optimizer, Optimizer, optimizer_)
    VX_OPEN_ES_SETTER(weight_decay, double, weight_decay_)
    VX_OPEN_ES_SETTER(evaluate_mean, bool, evaluate_mean_)
    VX_OPEN_ES_SETTER(parallel_breeding, bool, parallel_breeding_)
    VX_OPEN_ES_SETTER(objective, fitness::Objective, objective_)
    VX_OPEN_ES_SETTER(initial_mean, genome::real::Reals, initial_mean_)
    VX_OPEN_ES_SETTER(seed, std::uint64_t, seed_)
#undef VX_OPEN_ES_SETTER

    // Checks every setting before anything is drawn, then seeds the stream,
    // places the mean and samples the first population.
    Result<OpenEs> build() &&;

private:
    genome::real::Real real_;
    std::optional<std::uint64_t> population_size_;
    // The configuration's defaults, so a builder filled partly still builds.
    double sigma_ = 0.02;
    Optimizer optimizer_;
    double weight_decay_ = 0.0;
    bool evaluate_mean_ = false;
    bool parallel_breeding_ = false;
    fitness::Objective objective_ = fitness::Objective::Maximize;
    std::optional<genome::real::Reals> initial_mean_;
    std::optional<std::uint64_t> seed_;
};

static_assert(Algorithm<OpenEs>);
static_assert(Reevaluate<OpenEs>);

}  // namespace varnexis::algorithm::open_es
