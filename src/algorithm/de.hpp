// Differential evolution over real genomes for one objective. Every
// generation each member (target vector) gets one trial vector from a mutation
// strategy and binomial crossover; the trial replaces its member when it is at
// least as good. F and CR come from fixed values, a dithered F, adaptive means
// or a success memory. Replaced parents may feed an external archive that the
// current-to-pbest strategies draw from; the population may shrink linearly
// with the evaluations spent, restart when it stagnates, and take in migrants
// as an island.
//
// One generation is an ask (restart when one is pending, then hand out the
// re-initialised members, or breed and hand out the trials) followed by a tell
// (store the values, keep the best, select, archive, adapt, reduce, test for
// stagnation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "algorithm/algorithm.hpp"
#include "compact.hpp"
#include "error.hpp"
#include "fitness.hpp"
#include "genome/real.hpp"
#include "individual.hpp"
#include "population.hpp"
#include "rng.hpp"

namespace varnexis::algorithm::de {

using genome::real::Real;
using genome::real::Reals;
using Individual = individual::Individual<Reals>;
using Population = population::Population<Reals>;

// Population sizes and memory slots are capped like every count that sizes memory.
inline constexpr std::uint64_t kMaxCount = std::uint64_t{1} << 24;

// --- mutation strategies ----------------------------------------------------

struct Rand1 {
    friend bool operator==(const Rand1&, const Rand1&) = default;
};
struct Best1 {
    friend bool operator==(const Best1&, const Best1&) = default;
};
// `p`: the fraction of the population the p-best donor comes from; `archive`:
// the archive capacity as a multiple of the population size (0: no archive).
struct CurrentToPBest {
    double p;
    double archive;
    friend bool operator==(const CurrentToPBest&, const CurrentToPBest&) = default;
};
// As CurrentToPBest, with a fraction drawn per trial between 2/N and `max_p`.
struct CurrentToPBestRandomP {
    double max_p;
    double archive;
    friend bool operator==(const CurrentToPBestRandomP&, const CurrentToPBestRandomP&) = default;
};
using Strategy = std::variant<Rand1, Best1, CurrentToPBest, CurrentToPBestRandomP>;

// --- control of F and CR -----------------------------------------------------

struct Fixed {
    double f;
    double cr;
    friend bool operator==(const Fixed&, const Fixed&) = default;
};
struct Dither {
    double min_f;
    double max_f;
    double cr;
    friend bool operator==(const Dither&, const Dither&) = default;
};
// Adaptive means of F and CR with learning rate `c`.
struct Jade {
    double c;
    friend bool operator==(const Jade&, const Jade&) = default;
};
// A success memory of `memory` slots.
struct Shade {
    std::uint64_t memory;
    friend bool operator==(const Shade&, const Shade&) = default;
};
using Control = std::variant<Fixed, Dither, Jade, Shade>;

// --- restarts -----------------------------------------------------------------

struct Never {
    friend bool operator==(const Never&, const Never&) = default;
};
// Restart when the best has not strictly improved for `patience` generations,
// or when values, violations and genes have all collapsed within `tolerance`.
struct OnStagnation {
    double tolerance;
    std::uint64_t patience;
    friend bool operator==(const OnStagnation&, const OnStagnation&) = default;
};
using Restarts = std::variant<Never, OnStagnation>;

// The minimum population size and the evaluation budget of a linear reduction.
struct LinearReduction {
    std::uint64_t min_size;
    std::uint64_t evaluations;
    friend bool operator==(const LinearReduction&, const LinearReduction&) = default;
};
// (initial size, minimum size, evaluation budget) as the running state keeps it.
struct Reduction {
    std::uint64_t initial;
    std::uint64_t min_size;
    std::uint64_t budget;
    friend bool operator==(const Reduction&, const Reduction&) = default;
};

// (F, CR) of one trial; (mean F, mean CR) of the adaptive means; (M_F, M_CR)
// of one memory slot, where a NaN M_CR is terminal and forces CR = 0.
struct Pair {
    double first;
    double second;
    friend bool operator==(const Pair&, const Pair&) = default;
};

void write_strategy(compact::Writer& w, const Strategy& s);
compact::Decoded<Strategy> read_strategy(compact::Reader& r);
void write_control(compact::Writer& w, const Control& c);
compact::Decoded<Control> read_control(compact::Reader& r);
void write_restarts(compact::Writer& w, const Restarts& r);
compact::Decoded<Restarts> read_restarts(compact::Reader& r);

// The checks of a strategy's fraction and archive rate (shared by the builder
// and the runtime setter).
Result<void> check_strategy(const Strategy& s);
// The checks of a control (shared by the builder and the runtime setter).
Result<void> check_control(const Control& c);

// round(x) half away from zero, as a count: negative or NaN give 0, values
// beyond the largest count give the largest count.
std::uint64_t round_count(double x) noexcept;
// The archive rate of a strategy: 0 for the strategies without an archive.
double archive_rate(const Strategy& s) noexcept;
// round(n * rate) half away from zero, as a count; negative or NaN give 0.
std::uint64_t archive_capacity(std::uint64_t n, double rate) noexcept;
// The length of the p-best list for a population of n.
std::uint64_t pbest_count(const Strategy& s, std::uint64_t n) noexcept;

// A Cauchy deviate of location mu and scale 0.1, redrawn until positive, capped at 1.
double adaptive_f(rng::StreamRng& rng, double mu);
// A normal deviate of mean mu and deviation 0.1, clamped to [0, 1].
double adaptive_cr(rng::StreamRng& rng, double mu);

// The read-only view one breeding lends to trial building.
struct Trials {
    const Strategy& strategy;
    const Control& control;
    const Real& real;
    std::span<const Pair> memory;
    std::span<const Individual> population;
    std::span<const Reals> archive;
    std::span<const std::size_t> pbest;
    Pair means;

    // Builds the trials of members start..end-1 in order, appending them and
    // their (F, CR); each takes its buffer from the end of `spare` when it can.
    void build(std::size_t start, std::size_t end, rng::StreamRng& rng, std::vector<Reals>& spare,
               std::vector<Individual>& trials, std::vector<Pair>& parameters) const;
    // The trial of member i written into `genome` (reused when it has the
    // right length); returns its (F, CR).
    Pair make(std::size_t i, rng::StreamRng& rng, Reals& genome) const;
};

// Trial i built on the worker pool from generation.derive(i) into slots[i];
// the results land at position i, so they do not depend on the thread count.
void build_in_parallel(const Trials& view, const rng::StreamRng& generation, std::vector<Reals>& slots,
                       std::vector<Individual>& trials, std::vector<Pair>& parameters);

class DeBuilder;

class De {
public:
    using Genome = Reals;
    using Builder = DeBuilder;

    // --- the ask/tell contract
    Candidates<Genome> ask();
    Result<void> tell(std::span<const fitness::Fitness> values);
    // The next ask hands out the whole population; its tell starts the
    // stagnation bookkeeping and the best afresh.
    Result<void> reevaluate();
    // Migrants replace the worst members; consumed in every case.
    Result<void> immigrate(std::vector<Individual> migrants);

    const Population& population() const noexcept { return population_; }
    std::span<const Individual> discarded() const noexcept { return discarded_; }
    const Individual* best() const noexcept { return best_ ? &*best_ : nullptr; }
    std::uint64_t generation() const noexcept { return generation_; }
    std::uint64_t evaluations() const noexcept { return evaluations_; }
    std::uint64_t best_generation() const noexcept { return best_generation_; }
    fitness::Objective objective() const noexcept { return objective_; }

    // --- settings the control handle may change between a tell and the next ask
    Result<void> set_control(Control control);
    Result<void> set_strategy(Strategy strategy);

    // --- the rest of the state, read only
    const Real& representation() const noexcept { return real_; }
    const Strategy& strategy() const noexcept { return strategy_; }
    const Control& control() const noexcept { return control_; }
    const Restarts& restarts() const noexcept { return restarts_; }
    std::uint64_t seed() const noexcept { return seed_; }
    const rng::StreamRng& rng() const noexcept { return rng_; }
    bool parallel_breeding() const noexcept { return parallel_breeding_; }
    std::span<const Individual> trials() const noexcept { return trials_; }
    std::span<const Pair> trial_parameters() const noexcept { return trial_parameters_; }
    std::span<const Reals> archive() const noexcept { return archive_; }
    Pair means() const noexcept { return means_; }
    std::span<const Pair> memory() const noexcept { return memory_; }
    std::uint64_t memory_index() const noexcept { return memory_index_; }
    const std::optional<Reduction>& reduction() const noexcept { return reduction_; }
    std::span<const std::size_t> reevaluate_indices() const noexcept { return reevaluate_; }
    std::uint64_t restart_count() const noexcept { return restart_count_; }
    const std::optional<fitness::Fitness>& run_best() const noexcept { return run_best_; }
    std::uint64_t improved_at() const noexcept { return improved_at_; }
    bool restart_pending() const noexcept { return restart_pending_; }
    std::span<const std::size_t> migrants() const noexcept { return migrants_; }
    bool ready() const noexcept { return ready_; }
    bool asked() const noexcept { return asked_; }
    std::span<const std::size_t> asked_indices() const noexcept { return asked_indices_; }
    std::span<const Reals> spare() const noexcept { return spare_; }

    // Index of the best member by the ranking rule (no fitness counts as NaN),
    // the first of equals.
    std::size_t best_index() const noexcept;

    // The whole state in declaration order; the spare buffers are not stored.
    void write(compact::Writer& w) const;
    // Refuses (Rejected) a population below 4 and any state no writer makes
    // that later steps would trip over.
    static compact::Decoded<De> read(compact::Reader& r);

private:
    friend class DeBuilder;

    De(Real real, Strategy strategy, Control control, fitness::Objective objective, std::uint64_t seed)
        : real_(std::move(real)),
          strategy_(strategy),
          control_(control),
          objective_(objective),
          seed_(seed),
          rng_(rng::StreamRng::seed_from_u64(seed)) {}

    bool trial_path() const noexcept { return ready_ && reevaluate_.empty(); }
    Candidates<Genome> view() const noexcept {
        return Candidates<Genome>(trial_path() ? std::span<const Individual>(trials_)
                                               : std::span<const Individual>(population_.individuals),
                                  asked_indices_);
    }
    void breed();
    void restart();
    void select();
    void adapt();
    void reduce();
    void track_start();
    bool stagnated() const;
    bool offer_best(const Individual& candidate);
    void archive_genome(Reals&& genome, std::uint64_t capacity);
    void shrink_archive(std::uint64_t capacity, bool keep_removed);
    void recycle_discarded();

    // Stored, in this order.
    Real real_;
    Strategy strategy_;
    Control control_;
    fitness::Objective objective_;
    std::uint64_t seed_;
    rng::StreamRng rng_;
    bool parallel_breeding_ = false;
    Population population_;
    std::vector<Individual> trials_;
    std::vector<Pair> trial_parameters_;
    std::vector<Reals> archive_;
    Pair means_{0.5, 0.5};
    std::vector<Pair> memory_;
    std::uint64_t memory_index_ = 0;
    std::optional<Reduction> reduction_;
    Restarts restarts_ = Never{};
    std::vector<std::size_t> reevaluate_;
    std::uint64_t restart_count_ = 0;
    std::optional<fitness::Fitness> run_best_;
    std::uint64_t improved_at_ = 0;
    bool restart_pending_ = false;
    std::vector<std::size_t> migrants_;
    std::vector<Individual> discarded_;
    bool ready_ = false;
    bool asked_ = false;
    std::vector<std::size_t> asked_indices_;
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
    std::optional<Individual> best_;
    std::uint64_t best_generation_ = 0;

    // Not stored: recycled genome buffers and working lists that keep their
    // storage across generations.
    std::vector<Reals> spare_;
    std::vector<Reals> slots_;
    std::vector<std::size_t> pbest_;
    std::vector<std::size_t> order_;
    struct Success {
        double f;
        double cr;
        double w;
    };
    std::vector<Success> successes_;
};

class DeBuilder {
public:
    using Algorithm = De;

    explicit DeBuilder(Real real) : real_(std::move(real)) {}

    // Setters store and check nothing; `build` checks everything. The builder
    // holds no defaults: population size, strategy, control, restarts and
    // objective must be given.
#define VX_DE_SETTER(name, type, member) \
    DeBuilder& name(type v)& {           \
        member = std::move(v);           \
        return *this;                    \
    }                                    \
    DeBuilder&& name(type v)&& {         \
        member = std::move(v);           \
        return std::move(*this);         \
    }
    VX_DE_SETTER(population_size, std::uint64_t, population_size_)
    VX_DE_SETTER(seed, std::uint64_t, seed_)
    VX_DE_SETTER(strategy, Strategy, strategy_)
    VX_DE_SETTER(control, Control, control_)
    VX_DE_SETTER(linear_reduction, LinearReduction, linear_reduction_)
    VX_DE_SETTER(restarts, Restarts, restarts_)
    VX_DE_SETTER(initial_genomes, std::vector<Reals>, initial_genomes_)
    VX_DE_SETTER(real, Real, real_)
    VX_DE_SETTER(objective, fitness::Objective, objective_)
    VX_DE_SETTER(parallel_breeding, bool, parallel_breeding_)
#undef VX_DE_SETTER

    // Checks every setting in a fixed order, then seeds the stream and draws
    // the random part of the first population.
    Result<De> build() &&;

private:
    Real real_;
    std::optional<std::uint64_t> population_size_;
    std::optional<std::uint64_t> seed_;
    std::optional<Strategy> strategy_;
    std::optional<Control> control_;
    std::optional<LinearReduction> linear_reduction_;
    std::optional<Restarts> restarts_;
    std::vector<Reals> initial_genomes_;
    std::optional<fitness::Objective> objective_;
    bool parallel_breeding_ = false;
};

}  // namespace varnexis::algorithm::de
