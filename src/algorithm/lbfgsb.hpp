// Limited-memory BFGS with bounds over real genomes. The box is the genome's
// own bounds; fixed genes never move. Each generation evaluates one trial
// point (plus its finite-difference stencil when the gradient is not
// supplied): from the current point x the compact model gives the generalized
// Cauchy point and a subspace step x̄, and a resumable Moré–Thuente search
// along d = x̄ − x takes one trial per generation. An accepted step stores its
// correction pair and moves x. The method minimises s·value (s = −1 when the
// objective is maximised), so every stored value and gradient carries s.
//
// It also runs synchronously on a callback (`minimize_with`) for the
// acquisition refinement and the likelihood fit.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "algorithm/algorithm.hpp"
#include "algorithm/lbfgsb/model.hpp"
#include "algorithm/line_search.hpp"
#include "algorithm/local.hpp"
#include "compact.hpp"
#include "engine/extras.hpp"
#include "error.hpp"
#include "fitness.hpp"
#include "genome/real.hpp"
#include "gradient.hpp"
#include "individual.hpp"
#include "interrupt.hpp"
#include "population.hpp"
#include "rng.hpp"

namespace varnexis::algorithm::lbfgsb {

// Why the last run from a start point stopped.
enum class Criterion : std::uint8_t { ProjectedGradient = 0, RelativeDecrease = 1, LineSearch = 2, NotFinite = 3 };
// "projected_gradient", "relative_decrease", "line_search", "not_finite".
std::string_view report_name(Criterion c) noexcept;

// Start: no search runs; the current point is due for evaluation, or a restart
// is due at the next ask. Searching: a line search runs. Finished: stopped
// with no restart left.
enum class Phase : std::uint8_t { Start = 0, Searching = 1, Finished = 2 };

using Individual = individual::Individual<genome::real::Reals>;

// The largest |clamp(x − g, lower, upper) − x| over the genes; 0 for no
// genes, NaN as soon as one component is NaN.
double projected_gradient(std::span<const double> x, std::span<const double> g, std::span<const double> lower,
                          std::span<const double> upper) noexcept;

// Keeps in `best` the best individual seen, by violation then value (IEEE
// total order), with the values as the fitness function returned them.
void update_best(std::optional<Individual>& best, std::uint64_t& best_generation, std::uint64_t generation,
                 fitness::Objective objective, std::span<const Individual> individuals);

class LbfgsbBuilder;

class Lbfgsb {
public:
    using Representation = genome::real::Real;
    using Genome = genome::real::Reals;
    using Individual = lbfgsb::Individual;
    using Population = population::Population<Genome>;
    using Builder = LbfgsbBuilder;

    // --- the ask/tell contract
    Result<void> prepare(const engine::Provided& provides);
    engine::Wants wants() const noexcept {
        engine::Wants w;
        w.gradient = resolved_.kind() == gradient::Gradients::Kind::Supplied && !stencil_;
        return w;
    }
    Candidates<Genome> ask();
    Result<void> tell(std::span<const fitness::Fitness> values);
    Result<void> tell_evaluations(std::span<const fitness::Fitness> values,
                                  const engine::extras::BatchExtras& extras);
    // The tell step itself: the values of the handed-out candidates and, for a
    // supplied source, the gradient at the trial point (n values).
    Result<void> receive(std::span<const fitness::Fitness> values, std::optional<std::span<const double>> gradient);
    // Has the current point evaluated again by the next ask; refused while an
    // ask is outstanding.
    Result<void> reevaluate();
    bool is_finished() const noexcept { return phase_ == Phase::Finished && !reevaluation_pending_; }

    const Population& population() const noexcept { return population_; }
    std::span<const Individual> discarded() const noexcept;
    const Individual* best() const noexcept { return best_ ? &*best_ : nullptr; }
    std::uint64_t generation() const noexcept { return generation_; }
    std::uint64_t evaluations() const noexcept { return evaluations_; }
    std::uint64_t best_generation() const noexcept { return best_generation_; }
    fitness::Objective objective() const noexcept { return objective_; }

    // --- runtime changes (between generations)
    // Installs a gradient source (not Auto) and its stencil.
    Result<void> set_resolved(const gradient::Gradients& source);
    // Changes the number of correction pairs kept; the newest survive.
    Result<void> set_memory(std::size_t m);
    // A stage change of a continuation: empties the memory, counted as a reset.
    void forget_pairs() noexcept {
        memory_.clear();
        ++memory_resets_;
    }
    void clear_criterion() noexcept { criterion_.reset(); }
    // A continuation's move to its next stage: an evaluated point is
    // evaluated again (the objective may have changed) and its criterion
    // forgotten; the pairs go with `reset_memory`, or whenever they are not
    // to be kept. Refused while candidates are out.
    Result<void> begin_stage(bool reset_memory);

    // --- what the control handle and the tests read
    // The projected gradient at x, NaN before x is evaluated.
    double current_projected_gradient() const noexcept {
        return evaluated_ ? projected_gradient(population_.individuals[0].genome().genes, point_gradient_, lower_,
                                               upper_)
                          : std::nan("");
    }
    // "auto", "supplied", "forward" or "central".
    std::string_view resolved_name() const noexcept;
    const Representation& representation() const noexcept { return real_; }
    std::span<const double> lower() const noexcept { return lower_; }
    std::span<const double> upper() const noexcept { return upper_; }
    const std::vector<bool>& fixed() const noexcept { return fixed_; }
    const gradient::Gradients& gradients() const noexcept { return gradients_; }
    const gradient::Gradients& resolved() const noexcept { return resolved_; }
    double gradient_tolerance() const noexcept { return gradient_tolerance_; }
    double function_tolerance() const noexcept { return function_tolerance_; }
    std::uint64_t max_line_search() const noexcept { return max_line_search_; }
    const local::Restarts& restarts() const noexcept { return restarts_; }
    bool keep_pairs() const noexcept { return keep_pairs_; }
    std::uint64_t seed() const noexcept { return seed_; }
    const rng::StreamRng& rng() const noexcept { return rng_; }
    const model::Memory& memory() const noexcept { return memory_; }
    double point_value() const noexcept { return point_value_; }
    std::span<const double> point_gradient() const noexcept { return point_gradient_; }
    std::span<const double> search_direction() const noexcept { return search_direction_; }
    std::span<const double> subspace_point() const noexcept { return subspace_point_; }
    std::span<const double> cauchy() const noexcept { return cauchy_; }
    const std::optional<line_search::MoreThuente>& line_searcher() const noexcept { return line_searcher_; }
    double trial_step() const noexcept { return trial_step_; }
    bool first_step() const noexcept { return first_step_; }
    const std::optional<gradient::Stencil>& stencil() const noexcept { return stencil_; }
    Phase phase() const noexcept { return phase_; }
    std::optional<Criterion> criterion() const noexcept { return criterion_; }
    std::uint64_t restart_count() const noexcept { return restart_count_; }
    std::uint64_t iterations() const noexcept { return iterations_; }
    std::uint64_t skipped_pairs() const noexcept { return skipped_pairs_; }
    std::uint64_t memory_resets() const noexcept { return memory_resets_; }
    std::uint64_t gradient_evaluations() const noexcept { return gradient_evaluations_; }
    std::uint64_t stencil_evaluations() const noexcept { return stencil_evaluations_; }
    bool reevaluation_pending() const noexcept { return reevaluation_pending_; }
    bool evaluated() const noexcept { return evaluated_; }
    bool asked() const noexcept { return asked_; }

    // Runs a method with fixed settings (supplied gradients, memory 10,
    // minimising) on `callback(point, gradient) -> value` from `start` for at
    // most `cap` evaluations; the gradient buffer is zero-filled before each
    // call. Returns the best point and its value, or nothing when no finite
    // value was found or anything failed.
    template <class F>
    static std::optional<std::pair<std::vector<double>, double>> minimize_with(const Representation& real,
                                                                             std::vector<double> start,
                                                                             std::uint64_t cap, F&& callback);

    // The whole state in declaration order; the in-memory fields are not stored.
    void write(compact::Writer& w) const;
    // Refuses (Rejected) a malformed payload, and one whose sizes disagree
    // with its representation, which would make a later step read out of bounds.
    static compact::Decoded<Lbfgsb> read(compact::Reader& r);

private:
    friend class LbfgsbBuilder;

    explicit Lbfgsb(Representation real)
        : real_(std::move(real)), rng_(rng::StreamRng::seed_from_u64(0)), memory_(model::Memory::make(0, 1)) {}

    void install(const gradient::Gradients& source, std::optional<gradient::Stencil> stencil);
    double sign() const noexcept { return fitness::minimise(objective_) ? 1.0 : -1.0; }
    std::span<const double> x() const noexcept { return population_.individuals[0].genome().genes; }
    void finish(Criterion c);
    void build_points();
    void next_direction();
    void at_new_point(double before);
    void start_branch(std::size_t count, bool finite, double value);
    void search_branch(std::size_t count, bool finite, double value);
    Candidates<Genome> view() const noexcept { return Candidates<Genome>(candidates_, indices_); }

    // Stored, in this order.
    Representation real_;
    std::vector<double> lower_;
    std::vector<double> upper_;
    std::vector<bool> fixed_;
    gradient::Gradients gradients_;
    gradient::Gradients resolved_;
    double gradient_tolerance_ = 1e-5;
    double function_tolerance_ = 2.220446049250313e-9;
    std::uint64_t max_line_search_ = 20;
    local::Restarts restarts_;
    bool keep_pairs_ = false;
    fitness::Objective objective_ = fitness::Objective::Minimize;
    std::uint64_t seed_ = 0;
    rng::StreamRng rng_;
    model::Memory memory_;
    Population population_;
    double point_value_ = std::nan("");
    std::vector<double> point_gradient_;
    std::vector<double> search_direction_;
    std::vector<double> subspace_point_;
    std::vector<double> cauchy_;
    std::optional<line_search::MoreThuente> line_searcher_;
    double trial_step_ = 1.0;
    bool first_step_ = true;
    double best_trial_step_ = 0.0;
    std::vector<double> best_trial_point_;
    double best_trial_value_ = std::nan("");
    std::vector<double> best_trial_gradient_;
    fitness::Fitness best_trial_fitness_ = fitness::Fitness::invalid();
    std::vector<double> trial_gradient_;
    std::optional<gradient::Stencil> stencil_;
    Phase phase_ = Phase::Start;
    std::optional<Criterion> criterion_;
    std::uint64_t restart_count_ = 0;
    std::uint64_t iterations_ = 0;
    std::uint64_t skipped_pairs_ = 0;
    std::uint64_t memory_resets_ = 0;
    std::uint64_t gradient_evaluations_ = 0;
    std::uint64_t stencil_evaluations_ = 0;
    bool reevaluation_pending_ = false;
    bool evaluated_ = false;
    bool asked_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
    std::optional<Individual> best_;
    std::uint64_t best_generation_ = 0;

    // Held only in memory: the handed-out points (trial, then stencil points;
    // they only grow), their indices, the stencil values of the last tell, the
    // model's buffers, the range of the last tell's candidates that did not
    // become the current point, and whether the candidates match the state.
    std::vector<Individual> candidates_;
    std::vector<std::size_t> indices_;
    std::vector<double> stencil_values_;
    model::Workspace workspace_;
    std::pair<std::size_t, std::size_t> discarded_{0, 0};
    bool built_ = false;
};

class LbfgsbBuilder {
public:
    explicit LbfgsbBuilder(genome::real::Real real) : real_(std::move(real)) {}

    // Setters store and check nothing; `build` checks everything.
#define VX_LBFGSB_SETTER(name, type, member) \
    LbfgsbBuilder& name(type v)& {           \
        member = std::move(v);               \
        return *this;                        \
    }                                        \
    LbfgsbBuilder&& name(type v)&& {         \
        member = std::move(v);               \
        return std::move(*this);             \
    }
    VX_LBFGSB_SETTER(restarts, local::Restarts, restarts_)
    VX_LBFGSB_SETTER(seed, std::optional<std::uint64_t>, seed_)
    VX_LBFGSB_SETTER(gradients, gradient::Gradients, gradients_)
    VX_LBFGSB_SETTER(initial_genome, std::optional<genome::real::Reals>, initial_genome_)
    VX_LBFGSB_SETTER(memory, std::uint64_t, memory_)
    VX_LBFGSB_SETTER(gradient_tolerance, double, gradient_tolerance_)
    VX_LBFGSB_SETTER(function_tolerance, double, function_tolerance_)
    VX_LBFGSB_SETTER(max_line_search, std::uint64_t, max_line_search_)
    VX_LBFGSB_SETTER(keep_pairs, bool, keep_pairs_)
    VX_LBFGSB_SETTER(objective, fitness::Objective, objective_)
#undef VX_LBFGSB_SETTER

    // Checks every setting before anything is drawn, then seeds the stream,
    // takes or draws the start point and installs the gradient source.
    Result<Lbfgsb> build() &&;

private:
    genome::real::Real real_;
    // The configuration's defaults, so that a builder filled in part still builds.
    local::Restarts restarts_;
    std::optional<std::uint64_t> seed_;
    gradient::Gradients gradients_;
    std::optional<genome::real::Reals> initial_genome_;
    std::uint64_t memory_ = 10;
    double gradient_tolerance_ = 1e-5;
    double function_tolerance_ = 2.220446049250313e-9;
    std::uint64_t max_line_search_ = 20;
    bool keep_pairs_ = false;
    fitness::Objective objective_ = fitness::Objective::Minimize;
};

static_assert(Algorithm<Lbfgsb>);
static_assert(Reevaluate<Lbfgsb>);

template <class F>
std::optional<std::pair<std::vector<double>, double>> Lbfgsb::minimize_with(const Representation& real,
                                                                          std::vector<double> start,
                                                                          std::uint64_t cap, F&& callback) {
    auto built = LbfgsbBuilder(real)
                     .restarts(local::Restarts::never())
                     .seed(0)
                     .gradients(gradient::Gradients::supplied())
                     .initial_genome(genome::real::Reals{std::move(start)})
                     .memory(10)
                     .gradient_tolerance(1e-5)
                     .function_tolerance(2.220446049250313e-9)
                     .max_line_search(20)
                     .keep_pairs(false)
                     .objective(fitness::Objective::Minimize)
                     .build();
    if (!built) return std::nullopt;
    Lbfgsb& method = *built;
    std::vector<double> gradient(real.size(), 0.0);
    while (method.evaluations() < cap && !method.is_finished()) {
        // One evaluation can be long (a likelihood over many points).
        if (interrupt::stop_requested()) return std::nullopt;
        const Candidates<Genome> asked = method.ask();
        if (asked.empty()) break;
        std::fill(gradient.begin(), gradient.end(), 0.0);
        const double v = callback(std::span<const double>(asked.get(0)->genes), std::span<double>(gradient));
        const fitness::Fitness f = fitness::Fitness::constrained(v, 0.0);
        if (!method.receive(std::span<const fitness::Fitness>(&f, 1), std::span<const double>(gradient)))
            return std::nullopt;
    }
    const Individual* best = method.best();
    if (!best || !best->fitness || !std::isfinite(best->fitness->value())) return std::nullopt;
    return std::pair<std::vector<double>, double>(best->genome().genes, best->fitness->value());
}

}  // namespace varnexis::algorithm::lbfgsb
