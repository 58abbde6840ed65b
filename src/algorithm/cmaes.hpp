// The covariance matrix adaptation evolution strategy over real genomes, with
// a full or a diagonal covariance model and IPOP / BIPOP restarts. It searches
// only the genes whose range holds more than one value, in unit-scaled
// coordinates ([0, 1] per searched gene), so one step size fits every gene
// whatever its range; fixed genes keep their only value in every candidate.
//
// One generation is an ask (restart when a criterion ended the run, then
// sample lambda candidates from N(m, sigma^2 C) inside the unit box) and a
// tell (rank, recombine, update the paths, C and sigma, refresh the
// eigenbasis every few generations, test the termination criteria).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "algorithm/algorithm.hpp"
#include "compact.hpp"
#include "error.hpp"
#include "fitness.hpp"
#include "genome/real.hpp"
#include "individual.hpp"
#include "population.hpp"
#include "rng.hpp"

namespace varnexis::algorithm::cmaes {

inline constexpr std::uint64_t kMaxCount = std::uint64_t{1} << 24;

enum class Restarts : std::uint8_t { Never = 0, Ipop = 1, Bipop = 2, Stop = 3 };
enum class Covariance : std::uint8_t { Full = 0, Diagonal = 1 };
// The termination criteria in the order they are tested (ConditionCov comes
// from the eigen refresh, before the others).
enum class Criterion : std::uint8_t {
    TolFun = 0,
    EqualFunVals = 1,
    TolX = 2,
    TolUpSigma = 3,
    NoEffectAxis = 4,
    NoEffectCoord = 5,
    ConditionCov = 6,
};

// The configuration words: "never", "ipop", "bipop", "stop" and "full", "diagonal".
std::string_view word(Restarts r) noexcept;
std::string_view word(Covariance c) noexcept;
std::optional<Restarts> restarts_from_word(std::string_view w) noexcept;
std::optional<Covariance> covariance_from_word(std::string_view w) noexcept;

// The strategy parameters of one run.
struct Parameters {
    std::uint64_t lambda = 0;
    std::vector<double> weights;  // mu = lambda / 2 positive, decreasing, summing to 1
    double mu_eff = 0;
    double c_sigma = 0;
    double d_sigma = 0;
    double c_c = 0;
    double c1 = 0;
    double c_mu = 0;
    double chi_n = 0;
    std::uint64_t eigen_interval = 1;
    std::uint64_t history_length = 0;

    // For n searched genes (n >= 1) and lambda >= 2 candidates.
    static Parameters make(std::uint64_t n, std::uint64_t lambda, bool diagonal);

    void write(compact::Writer& w) const;
    static compact::Decoded<Parameters> read(compact::Reader& r);
    friend bool operator==(const Parameters&, const Parameters&) = default;
};

// Writes the unit coordinates x of the searched genes into `genome`, which has
// one entry per gene; every other gene gets its lower bound (its only value).
void write_genome(std::span<const genome::real::Range> bounds, std::span<const std::uint64_t> searched,
                  std::span<const double> x, genome::real::Reals& genome);

class CmaesBuilder;
struct CmaesTesting;

class Cmaes {
public:
    using Genome = genome::real::Reals;
    using Individual = individual::Individual<Genome>;
    using Population = population::Population<Genome>;
    using Builder = CmaesBuilder;

    // --- the ask/tell contract
    Candidates<Genome> ask();
    Result<void> tell(std::span<const fitness::Fitness> values);
    // Honoured only after a tell: a request before the first tell does nothing.
    Result<void> reevaluate();
    bool is_finished() const noexcept { return restarts_ == Restarts::Stop && criterion_ && !rescoring_; }

    const Population& population() const noexcept { return population_; }
    // Nothing is discarded: the candidates stay until the next sampling.
    std::span<const Individual> discarded() const noexcept { return {}; }
    const Individual* best() const noexcept { return best_ ? &*best_ : nullptr; }
    std::uint64_t generation() const noexcept { return generation_; }
    std::uint64_t evaluations() const noexcept { return evaluations_; }
    std::uint64_t best_generation() const noexcept { return best_generation_; }
    fitness::Objective objective() const noexcept { return objective_; }

    // --- the rest of the state, read only
    const genome::real::Real& real() const noexcept { return real_; }
    std::span<const std::uint64_t> searched() const noexcept { return searched_; }
    Restarts restarts() const noexcept { return restarts_; }
    Covariance covariance() const noexcept { return covariance_; }
    double initial_step() const noexcept { return initial_step_; }
    double min_step() const noexcept { return min_step_; }
    std::uint64_t population_size() const noexcept { return population_size_; }
    std::uint64_t seed() const noexcept { return seed_; }
    const rng::StreamRng& rng() const noexcept { return rng_; }
    const Parameters& parameters() const noexcept { return parameters_; }
    std::span<const double> mean() const noexcept { return mean_; }
    double sigma() const noexcept { return sigma_; }
    double run_sigma() const noexcept { return run_sigma_; }
    std::span<const double> c() const noexcept { return c_; }
    std::span<const double> b() const noexcept { return b_; }
    std::span<const double> d() const noexcept { return d_; }
    std::span<const double> p_sigma() const noexcept { return p_sigma_; }
    std::span<const double> p_c() const noexcept { return p_c_; }
    double sigma_path_decay() const noexcept { return sigma_path_decay_; }
    std::uint64_t run_generation() const noexcept { return run_generation_; }
    std::uint64_t eigen_generation() const noexcept { return eigen_generation_; }
    const std::vector<std::vector<double>>& samples() const noexcept { return samples_; }
    const std::vector<std::vector<double>>& steps() const noexcept { return steps_; }
    const std::deque<std::optional<double>>& best_history() const noexcept { return best_history_; }
    const std::deque<bool>& flat_history() const noexcept { return flat_history_; }
    std::optional<Criterion> criterion() const noexcept { return criterion_; }
    std::uint64_t restart_count() const noexcept { return restart_count_; }
    std::uint64_t large_population() const noexcept { return large_population_; }
    std::uint64_t large_evaluations() const noexcept { return large_evaluations_; }
    std::uint64_t small_evaluations() const noexcept { return small_evaluations_; }
    bool small_run() const noexcept { return small_run_; }
    std::uint64_t run_evaluations() const noexcept { return run_evaluations_; }
    bool rescoring() const noexcept { return rescoring_; }
    bool told() const noexcept { return told_; }
    bool asked() const noexcept { return asked_; }

    // The whole state in declaration order; work buffers are not stored.
    void write(compact::Writer& w) const;
    // Refuses (Rejected) a state that no writer makes and that later steps
    // would trip over: vectors of the wrong length, an asymmetric covariance,
    // sizes the builder would refuse, positions outside the population.
    static compact::Decoded<Cmaes> read(compact::Reader& r);

private:
    friend class CmaesBuilder;
    friend struct CmaesTesting;

    explicit Cmaes(genome::real::Real real) : real_(std::move(real)), rng_(rng::StreamRng::seed_from_u64(0)) {}

    std::size_t n() const noexcept { return searched_.size(); }
    bool full() const noexcept { return covariance_ == Covariance::Full; }
    void start_run(std::uint64_t lambda, std::vector<double> mean, double sigma);
    void restart();
    void sample();
    void update();
    void refresh();
    void histories_and_criteria();
    std::optional<Criterion> first_criterion() const;
    void rescore();
    void rank();
    void random_mean(std::vector<double>& out);

    // Stored, in this order.
    genome::real::Real real_;
    std::vector<std::uint64_t> searched_;
    Restarts restarts_ = Restarts::Never;
    Covariance covariance_ = Covariance::Full;
    double initial_step_ = 0.3;
    double min_step_ = 0.0;
    std::uint64_t population_size_ = 0;
    fitness::Objective objective_ = fitness::Objective::Minimize;
    std::uint64_t seed_ = 0;
    rng::StreamRng rng_;
    Parameters parameters_;
    std::vector<double> mean_;
    double sigma_ = 0;
    double run_sigma_ = 0;
    std::vector<double> c_;
    std::vector<double> b_;
    std::vector<double> d_;
    std::vector<double> p_sigma_;
    std::vector<double> p_c_;
    double sigma_path_decay_ = 1;
    std::uint64_t run_generation_ = 0;
    std::uint64_t eigen_generation_ = 0;
    std::vector<std::vector<double>> samples_;
    std::vector<std::vector<double>> steps_;
    std::deque<std::optional<double>> best_history_;
    std::deque<bool> flat_history_;
    std::optional<Criterion> criterion_;
    std::uint64_t restart_count_ = 0;
    std::uint64_t large_population_ = 0;
    std::uint64_t large_evaluations_ = 0;
    std::uint64_t small_evaluations_ = 0;
    bool small_run_ = true;
    std::uint64_t run_evaluations_ = 0;
    Population population_;
    bool rescoring_ = false;
    bool told_ = false;
    bool asked_ = false;
    std::vector<std::size_t> indices_;
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
    std::optional<Individual> best_;
    std::uint64_t best_generation_ = 0;

    // Not stored: work buffers that keep their storage between generations.
    std::vector<std::size_t> order_;  // candidate positions, best first
    std::vector<double> bd_;
    std::vector<double> z_;
    std::vector<double> y_w_;
    std::vector<double> z_w_;
    std::vector<double> t_;
};

class CmaesBuilder {
public:
    CmaesBuilder(genome::real::Real real, fitness::Objective objective)
        : real_(std::move(real)), objective_(objective) {}

    // Setters store and check nothing; `build` checks everything.
#define VX_CMAES_SETTER(name, type, member) \
    CmaesBuilder& name(type v)& {           \
        member = std::move(v);              \
        return *this;                       \
    }                                       \
    CmaesBuilder&& name(type v)&& {         \
        member = std::move(v);              \
        return std::move(*this);            \
    }
    VX_CMAES_SETTER(objective, fitness::Objective, objective_)
    VX_CMAES_SETTER(population_size, std::uint64_t, population_size_)
    VX_CMAES_SETTER(initial_step, double, initial_step_)
    VX_CMAES_SETTER(min_step, double, min_step_)
    VX_CMAES_SETTER(covariance, Covariance, covariance_)
    VX_CMAES_SETTER(restarts, Restarts, restarts_)
    VX_CMAES_SETTER(initial_genome, genome::real::Reals, initial_genome_)
    VX_CMAES_SETTER(seed, std::uint64_t, seed_)
#undef VX_CMAES_SETTER

    // Checks every setting before anything is drawn, then seeds the stream,
    // starts the first run and samples its population.
    Result<Cmaes> build() &&;

private:
    genome::real::Real real_;
    fitness::Objective objective_;
    std::optional<std::uint64_t> population_size_;
    double initial_step_ = 0.3;
    double min_step_ = 0.0;
    Covariance covariance_ = Covariance::Full;
    Restarts restarts_ = Restarts::Never;
    std::optional<genome::real::Reals> initial_genome_;
    std::optional<std::uint64_t> seed_;
};

static_assert(Algorithm<Cmaes>);
static_assert(Reevaluate<Cmaes>);

}  // namespace varnexis::algorithm::cmaes
