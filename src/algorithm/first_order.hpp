// Projected first-order descent over real genomes inside their gene box. Each
// round evaluates one trial point (plus the finite-difference points around it
// when the gradient is estimated); its gradient drives one step of the chosen
// rule, projected onto the box. A step whose value or gradient is not finite is
// halved back towards the last good point. The optimiser memory `Moments` is
// shared with the natural evolution strategy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "algorithm/algorithm.hpp"
#include "algorithm/local.hpp"
#include "compact.hpp"
#include "engine/extras.hpp"
#include "error.hpp"
#include "fitness.hpp"
#include "genome/real.hpp"
#include "gradient.hpp"
#include "individual.hpp"
#include "population.hpp"
#include "rng.hpp"

namespace varnexis::algorithm::first_order {

// The first moment (the velocity of a momentum step) and the second moment per
// gene, with the running powers beta1^t and beta2^t of an Adam step after t
// steps. A rule that needs no second moment keeps that sequence empty.
struct Moments {
    std::vector<double> first;
    std::vector<double> second;
    double beta1_power = 1.0;
    double beta2_power = 1.0;

    static Moments with(std::size_t first_len, std::size_t second_len) {
        Moments m;
        m.first.assign(first_len, 0.0);
        m.second.assign(second_len, 0.0);
        return m;
    }

    // Forgets everything learnt but keeps the lengths (and the storage).
    void reset() noexcept;

    // One more Adam step: the powers become beta1^(t+1) and beta2^(t+1).
    void advance_powers(double beta1, double beta2) noexcept {
        beta1_power = beta1_power * beta1;
        beta2_power = beta2_power * beta2;
    }

    void write(compact::Writer& w) const;
    static compact::Decoded<Moments> read(compact::Reader& r);

    friend bool operator==(const Moments&, const Moments&) = default;
};

// The step rule. Only the fields of its kind are meaningful and stored.
struct Step {
    // Declaration order is the stored variant index.
    enum class Kind : std::uint8_t { Gradient = 0, Momentum = 1, Nesterov = 2, Adam = 3, Adamw = 4 };

    Kind kind = Kind::Gradient;
    double learning_rate = 0.0;
    double momentum = 0.0;
    double beta1 = 0.0;
    double beta2 = 0.0;
    double epsilon = 0.0;
    double weight_decay = 0.0;

    static Step gradient(double learning_rate) { return Step{Kind::Gradient, learning_rate}; }
    static Step with_momentum(double learning_rate, double momentum) {
        return Step{Kind::Momentum, learning_rate, momentum};
    }
    static Step nesterov(double learning_rate, double momentum) { return Step{Kind::Nesterov, learning_rate, momentum}; }
    static Step adam(double learning_rate, double beta1, double beta2, double epsilon) {
        return Step{Kind::Adam, learning_rate, 0.0, beta1, beta2, epsilon};
    }
    static Step adamw(double learning_rate, double beta1, double beta2, double epsilon, double weight_decay) {
        return Step{Kind::Adamw, learning_rate, 0.0, beta1, beta2, epsilon, weight_decay};
    }

    bool uses_momentum() const noexcept { return kind == Kind::Momentum || kind == Kind::Nesterov; }
    bool uses_adam() const noexcept { return kind == Kind::Adam || kind == Kind::Adamw; }

    // The checks of the builder, also run by the control handle before it
    // changes the learning rate; all under the setting "step".
    Result<void> validate() const;

    void write(compact::Writer& w) const;
    static compact::Decoded<Step> read(compact::Reader& r);

    friend bool operator==(const Step&, const Step&) = default;
};

// The optimiser memory of `FirstOrder`: the moments and the steps since the last reset.
struct Memory {
    Moments moments;
    std::uint64_t steps = 0;

    void reset() noexcept {
        moments.reset();
        steps = 0;
    }

    void write(compact::Writer& w) const;
    static compact::Decoded<Memory> read(compact::Reader& r);

    friend bool operator==(const Memory&, const Memory&) = default;
};

// Why the method stopped; shown as "gradient", "step", "invalid".
enum class Convergence : std::uint8_t { Gradient = 0, Step = 1, Invalid = 2 };
std::string_view name(Convergence c) noexcept;

// Where the best individual is held: keeping it in the centre while the centre
// is the best saves copying genomes every round.
enum class BestAt : std::uint8_t { Nowhere = 0, Center = 1, Best = 2 };

using Individual = individual::Individual<genome::real::Reals>;

// Evaluations allowed per round of finite differences (genes times points).
inline constexpr std::uint64_t kMaxRoundValues = std::uint64_t{1} << 28;

// The source before the method learns what the fitness function provides:
// Auto picks forward differences when they are affordable, else Supplied.
gradient::Gradients unprepared(const gradient::Gradients& gradients, const genome::real::Real& real);
// The stencil of a resolved source: none for Supplied; refused when a round
// would ask too many values.
Result<std::optional<gradient::Stencil>> stencil(const genome::real::Real& real, const gradient::Gradients& resolved);

class FirstOrderBuilder;

class FirstOrder {
public:
    using Representation = genome::real::Real;
    using Genome = genome::real::Reals;
    using Individual = first_order::Individual;
    using Population = population::Population<Genome>;
    using Builder = FirstOrderBuilder;

    // --- the ask/tell contract
    Result<void> prepare(const engine::Provided& provides);
    engine::Wants wants() const noexcept { return engine::Wants{.gradient = !stencil_.has_value()}; }
    Candidates<Genome> ask();
    Result<void> tell_evaluations(std::span<const fitness::Fitness> results, engine::extras::BatchExtras& extras);
    // Without extras: only finite differences can succeed.
    Result<void> tell(std::span<const fitness::Fitness> results);
    Result<void> reevaluate();
    bool is_finished() const noexcept;

    const Population& population() const noexcept { return center_; }
    std::span<const Individual> discarded() const noexcept { return {}; }
    const Individual* best() const noexcept;
    std::uint64_t generation() const noexcept { return generation_; }
    std::uint64_t evaluations() const noexcept { return evaluations_; }
    std::uint64_t best_generation() const noexcept { return best_generation_; }
    fitness::Objective objective() const noexcept { return objective_; }

    // --- between rounds (control handle, continuation)
    double multiplier() const noexcept { return multiplier_; }
    void set_multiplier(double m) noexcept { multiplier_ = m; }
    // Checked like the builder's step; refused values change nothing.
    Result<void> set_learning_rate(double rate);
    // Zeroes the moments and the step count (a continuation's memory reset).
    void reset_memory() noexcept { memory_.reset(); }
    void clear_convergence() noexcept { convergence_.reset(); }
    // The move of a continuation to its next stage: the objective may have
    // changed, so the centre is evaluated again and the convergence forgotten;
    // the memory is zeroed only when asked. Refused while candidates are out.
    Result<void> begin_stage(bool reset_memory);

    // --- the rest of the state, read only
    const Representation& representation() const noexcept { return real_; }
    const Step& step() const noexcept { return step_; }
    const gradient::Gradients& gradients() const noexcept { return gradients_; }
    const gradient::Gradients& resolved() const noexcept { return resolved_; }
    const std::optional<gradient::Stencil>& stencil() const noexcept { return stencil_; }
    double gradient_tolerance() const noexcept { return gradient_tolerance_; }
    double step_tolerance() const noexcept { return step_tolerance_; }
    const local::Restarts& restarts() const noexcept { return restarts_; }
    std::uint64_t seed() const noexcept { return seed_; }
    const rng::StreamRng& rng() const noexcept { return rng_; }
    std::span<const double> point() const noexcept { return point_; }
    const Memory& memory() const noexcept { return memory_; }
    std::span<const double> gradient() const noexcept { return gradient_; }
    double gradient_norm() const noexcept { return gradient_norm_; }
    bool small_step() const noexcept { return small_step_; }
    std::span<const Individual> candidates() const noexcept { return candidates_; }
    std::span<const double> values() const noexcept { return values_; }
    bool has_center() const noexcept { return has_center_; }
    bool step_ready() const noexcept { return step_ready_; }
    std::optional<Convergence> convergence() const noexcept { return convergence_; }
    std::uint64_t restart_count() const noexcept { return restart_count_; }
    std::uint64_t iterations() const noexcept { return iterations_; }
    bool reevaluating() const noexcept { return reevaluating_; }
    bool started() const noexcept { return started_; }
    bool asked() const noexcept { return asked_; }
    BestAt best_at() const noexcept { return best_at_; }
    // Points per round: the trial plus the stencil's points.
    std::size_t round_size() const noexcept { return 1 + (stencil_ ? stencil_->n_points() : 0); }

    void write(compact::Writer& w) const;
    // Refuses records whose parts disagree in length (anything a later round
    // would index out of range), as well as bad tags.
    static compact::Decoded<FirstOrder> read(compact::Reader& r);

private:
    friend class FirstOrderBuilder;

    explicit FirstOrder(Representation real) : real_(std::move(real)), rng_(rng::StreamRng::seed_from_u64(0)) {}

    void take_step();
    void backtrack();
    void restart();
    void fill_round();
    void settle(bool ok, bool fresh);
    void count_indices();

    // Stored, in this order.
    Representation real_;
    Step step_;
    double multiplier_ = 1.0;
    gradient::Gradients gradients_;
    gradient::Gradients resolved_;
    std::optional<gradient::Stencil> stencil_;
    double gradient_tolerance_ = 1e-6;
    double step_tolerance_ = 1e-12;
    local::Restarts restarts_;
    fitness::Objective objective_ = fitness::Objective::Minimize;
    std::uint64_t seed_ = 0;
    rng::StreamRng rng_;
    std::vector<double> point_;
    Memory memory_;
    Population center_;
    std::vector<double> gradient_;
    double gradient_norm_ = 0.0;
    bool small_step_ = false;
    std::vector<Individual> candidates_;
    std::vector<std::size_t> asked_indices_;
    std::vector<double> values_;
    bool has_center_ = false;
    bool step_ready_ = false;
    std::optional<Convergence> convergence_;
    std::uint64_t restart_count_ = 0;
    std::uint64_t iterations_ = 0;
    bool reevaluating_ = false;
    bool started_ = false;
    bool asked_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
    Individual best_{Genome{}};
    BestAt best_at_ = BestAt::Nowhere;
    std::uint64_t best_generation_ = 0;
};

class FirstOrderBuilder {
public:
    FirstOrderBuilder(genome::real::Real real, fitness::Objective objective)
        : real_(std::move(real)), objective_(objective) {}

    // Setters store and check nothing; `build` checks everything.
#define VX_FO_SETTER(name, type, member) \
    FirstOrderBuilder& name(type v)& {   \
        member = std::move(v);           \
        return *this;                    \
    }                                    \
    FirstOrderBuilder&& name(type v)&& { \
        member = std::move(v);           \
        return std::move(*this);         \
    }
    VX_FO_SETTER(step, std::optional<Step>, step_)
    VX_FO_SETTER(gradients, gradient::Gradients, gradients_)
    VX_FO_SETTER(gradient_tolerance, double, gradient_tolerance_)
    VX_FO_SETTER(step_tolerance, double, step_tolerance_)
    VX_FO_SETTER(restarts, local::Restarts, restarts_)
    VX_FO_SETTER(objective, fitness::Objective, objective_)
    VX_FO_SETTER(seed, std::optional<std::uint64_t>, seed_)
    VX_FO_SETTER(initial_genome, std::optional<genome::real::Reals>, initial_genome_)
#undef VX_FO_SETTER

    Result<FirstOrder> build() const&;

private:
    genome::real::Real real_;
    fitness::Objective objective_;
    std::optional<Step> step_;  // required: there is no sensible default learning rate
    gradient::Gradients gradients_;
    double gradient_tolerance_ = 1e-6;
    double step_tolerance_ = 1e-12;
    local::Restarts restarts_;
    std::optional<std::uint64_t> seed_;
    std::optional<genome::real::Reals> initial_genome_;
};

static_assert(Algorithm<FirstOrder>);
static_assert(Reevaluate<FirstOrder>);

}  // namespace varnexis::algorithm::first_order
