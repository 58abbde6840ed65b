// The method of moving asymptotes for real genes in their box: a smooth score
// under m >= 0 inequality constraints g_i(x) <= 0, using the score's gradient
// and the constraints' values and Jacobian with every evaluation. Each
// iteration replaces the score and the constraints by convex separable
// approximations inside moving asymptotes, solves the subproblem through its
// dual in the multipliers, and hands out the solution as the next trial. The
// globally convergent variant raises the conservatism of an approximation that
// underestimated its function and solves again at the same point.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "algorithm/algorithm.hpp"
#include "compact.hpp"
#include "engine/extras.hpp"
#include "error.hpp"
#include "fitness.hpp"
#include "genome/real.hpp"
#include "individual.hpp"
#include "population.hpp"

namespace varnexis::algorithm::mma {

enum class Method : std::uint8_t { Mma = 0, Gcmma = 1 };

// Why the method converged; shown as "kkt" and "step".
enum class Convergence : std::uint8_t { Kkt = 0, Step = 1 };
std::string_view name(Convergence c) noexcept;

struct MovingAsymptotes {
    std::vector<double> lower;
    std::vector<double> upper;
    std::vector<double> previous;         // the point accepted before the current one
    std::vector<double> before_previous;  // and the one before that
    // Points placed since the asymptotes were last started; the adaptive rule
    // needs two earlier points, so it starts above 2.
    std::uint64_t count = 0;

    void write(compact::Writer& w) const;
    static compact::Decoded<MovingAsymptotes> read(compact::Reader& r);
    friend bool operator==(const MovingAsymptotes&, const MovingAsymptotes&) = default;
};

struct Phase {
    enum class Kind : std::uint8_t { Start = 0, Iterate = 1, Restore = 2, Done = 3 };
    Kind kind = Kind::Start;
    std::uint32_t attempt = 0;  // restoration attempt, 0..7, meaningful in Restore

    static constexpr std::uint32_t kAttempts = 8;

    void write(compact::Writer& w) const;
    static compact::Decoded<Phase> read(compact::Reader& r);
    friend bool operator==(const Phase&, const Phase&) = default;
};

// The per-gene frame of one solve.
struct Gene {
    double upper_gap = 0;   // U - x
    double lower_gap = 0;   // x - L
    double step_min = 0;    // the lowest step allowed (bound, asymptote margin, move limit)
    double step_max = 0;    // the highest
    double inverse_width = 1;
};

// The dual at one set of multipliers.
struct DualPoint {
    std::vector<double> gradient;
    std::vector<double> hessian;  // m x m, row-major
    std::vector<double> scale;    // size of the terms of each gradient entry, for the stopping test
    double value = 0;

    void resize(std::size_t m);
};

struct Work {
    std::vector<double> partial;  // per chunk, (m + 1)^2 partial sums
    std::vector<double> pairs;    // (p, q) of every function at one gene
    std::vector<double> derivatives;
};

// The dual solver's buffers; not stored, reused from solve to solve.
struct Scratch {
    DualPoint current, trial, low;
    std::vector<double> lambda_trial, lambda_low, direction;
    std::vector<std::size_t> free;
    std::vector<double> newton, rhs;
    Work work;
    std::vector<Gene> genes;

    void resize(std::size_t m);
};

// Genes per chunk of the dual sums; each chunk has its own partial sums, so
// the totals do not depend on how the chunks are scheduled.
inline constexpr std::size_t kChunk = 4096;

// The convex separable approximation around one point, as one solve sees it.
struct Approximation {
    std::span<const double> x;
    std::span<const double> lower;
    std::span<const double> upper;
    std::span<const genome::real::Range> ranges;
    std::span<const double> gradient;  // n
    std::span<const double> jacobian;  // m * n
    std::span<const double> values;    // m + 1
    std::span<const double> rho;       // m + 1
    double move = 0;
    double cost = 0;
    bool parallel = false;
    std::span<const Gene> genes;

    std::size_t constraints() const noexcept { return values.size() - 1; }
    // (p~, q~) of functions 0 .. count-1 at gene j, into out[2i], out[2i+1].
    void coefficients(std::size_t j, std::span<double> out, std::size_t count, double inverse_width) const;
    // The dual at lambda, with its gradient, Hessian and scale; returns its value.
    double dual(std::span<const double> lambda, DualPoint& out, Work& work) const;
};

// Improves lambda in place by a projected Newton method with an active set and
// a line search; leaves the dual at the final lambda in scratch.current.
void maximize_dual(const Approximation& approx, std::vector<double>& lambda, Scratch& scratch);

using Individual = individual::Individual<genome::real::Reals>;

class MmaBuilder;

class Mma {
public:
    using Representation = genome::real::Real;
    using Genome = genome::real::Reals;
    using Individual = mma::Individual;
    using Population = population::Population<Genome>;
    using Builder = MmaBuilder;

    // --- the ask/tell contract
    Result<void> prepare(const engine::Provided& provides);
    engine::Wants wants() const noexcept;
    Candidates<Genome> ask();
    Result<void> tell_evaluations(std::span<const fitness::Fitness> results, engine::extras::BatchExtras& extras);
    Result<void> tell(std::span<const fitness::Fitness> results);
    Result<void> reevaluate();
    bool is_finished() const noexcept { return phase_.kind == Phase::Kind::Done && !reevaluating_; }

    const Population& population() const noexcept { return pool_; }
    std::span<const Individual> discarded() const noexcept {
        return trial_discarded_ ? std::span<const Individual>(&trial_, 1) : std::span<const Individual>();
    }
    const Individual* best() const noexcept { return has_best_ ? &best_ : nullptr; }
    std::uint64_t generation() const noexcept { return generation_; }
    std::uint64_t evaluations() const noexcept { return evaluations_; }
    std::uint64_t best_generation() const noexcept { return best_generation_; }
    fitness::Objective objective() const noexcept { return objective_; }

    // A continuation's move to its next stage: the current point is evaluated
    // again; with `restart_asymptotes` the asymptotes start afresh around it.
    Result<void> begin_stage(bool restart_asymptotes);
    bool asked() const noexcept { return asked_; }

    // Sizes the state for m constraints, keeping what is there.
    void allocate(std::size_t m);

    // --- the rest of the state, read only
    const Representation& representation() const noexcept { return real_; }
    Method method() const noexcept { return method_; }
    std::optional<std::uint64_t> constraint_count() const noexcept { return constraint_count_; }
    std::uint64_t seed() const noexcept { return seed_; }
    std::span<const double> values() const noexcept { return values_; }
    std::span<const double> gradient() const noexcept { return gradient_; }
    std::span<const double> jacobian() const noexcept { return jacobian_; }
    const MovingAsymptotes& asymptotes() const noexcept { return asymptotes_; }
    std::span<const double> conservatism() const noexcept { return conservatism_; }
    std::span<const double> scale() const noexcept { return scale_; }
    std::span<const double> multipliers() const noexcept { return multipliers_; }
    const Individual& trial() const noexcept { return trial_; }
    std::span<const double> approximation() const noexcept { return approximation_; }
    std::span<const double> approximation_scale() const noexcept { return approximation_scale_; }
    double distance() const noexcept { return distance_; }
    double move_scale() const noexcept { return move_scale_; }
    Phase phase() const noexcept { return phase_; }
    std::optional<Convergence> converged() const noexcept { return converged_; }
    double kkt_residual() const noexcept { return kkt_residual_; }
    std::uint64_t iterations() const noexcept { return iterations_; }
    std::uint64_t inner() const noexcept { return inner_; }
    std::uint64_t inner_iterations() const noexcept { return inner_iterations_; }
    bool reevaluating() const noexcept { return reevaluating_; }
    bool trial_discarded() const noexcept { return trial_discarded_; }

    void write(compact::Writer& w) const;
    // Refuses bad tags and records whose lengths disagree with the gene and
    // constraint counts.
    static compact::Decoded<Mma> read(compact::Reader& r);

private:
    friend class MmaBuilder;

    explicit Mma(Representation real) : real_(std::move(real)), trial_(Genome{}) {}

    std::size_t m() const noexcept { return static_cast<std::size_t>(constraint_count_.value_or(0)); }
    const std::vector<double>& x() const noexcept { return pool_.individuals[0].genome().genes; }
    std::size_t variable_count() const noexcept { return real_.variable_genes().size(); }
    // The width of gene j, or 1 where the formulas cannot use a zero width.
    double unit_width(std::size_t j) const noexcept;

    Result<void> check_extras(const engine::extras::Extras& row, const engine::extras::BatchExtras& extras) const;
    void store(double value, const engine::extras::Extras& row);
    void reset_rho();
    void update_asymptotes();
    void update_best(const Individual& candidate);
    void accept(const engine::extras::Extras& row);
    void reject_invalid();
    bool restoration_point(std::uint32_t attempt);
    bool conservative(const engine::extras::Extras& row);
    void solve();

    // Stored, in this order.
    Representation real_;
    Method method_ = Method::Mma;
    double asymptote_initial_ = 0.5;
    double asymptote_decrease_ = 0.7;
    double asymptote_increase_ = 1.2;
    double move_limit_ = 0.5;
    double constraint_cost_ = 1000;
    double kkt_tolerance_ = 1e-9;
    double step_tolerance_ = 1e-10;
    bool restoration_ = true;
    bool parallel_sums_ = false;
    fitness::Objective objective_ = fitness::Objective::Minimize;
    std::uint64_t seed_ = 0;
    std::optional<std::uint64_t> constraint_count_;
    Population pool_;
    std::vector<double> values_;
    std::vector<double> gradient_;
    std::vector<double> jacobian_;
    MovingAsymptotes asymptotes_;
    std::vector<double> conservatism_;
    std::vector<double> scale_;
    std::vector<double> multipliers_;
    Individual trial_;
    std::vector<double> approximation_;
    std::vector<double> approximation_scale_;
    double distance_ = 0;
    double move_scale_ = 1;
    Phase phase_;
    std::optional<Convergence> converged_;
    double kkt_residual_ = 0;
    std::uint64_t iterations_ = 0;
    std::uint64_t inner_ = 0;
    std::uint64_t inner_iterations_ = 0;
    bool reevaluating_ = false;
    bool asked_ = false;
    bool trial_discarded_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
    // The best point seen, valid when has_best_ holds (stored as an optional).
    Individual best_{Genome{}};
    bool has_best_ = false;
    std::uint64_t best_generation_ = 0;

    // Not stored.
    Scratch scratch_;
    static constexpr std::array<std::size_t, 1> kIndex{0};
};

// Every number, flag, the method and the objective must be given; only the
// seed and the start point are optional.
class MmaBuilder {
public:
    explicit MmaBuilder(genome::real::Real real) : real_(std::move(real)) {}

#define VX_MMA_SETTER(name, type)               \
    MmaBuilder& name(type v)& {                 \
        name##_ = std::move(v);                 \
        return *this;                           \
    }                                           \
    MmaBuilder&& name(type v)&& {               \
        name##_ = std::move(v);                 \
        return std::move(*this);                \
    }
    VX_MMA_SETTER(seed, std::optional<std::uint64_t>)
    VX_MMA_SETTER(initial_genome, std::optional<genome::real::Reals>)
    VX_MMA_SETTER(asymptote_initial, std::optional<double>)
    VX_MMA_SETTER(asymptote_decrease, std::optional<double>)
    VX_MMA_SETTER(asymptote_increase, std::optional<double>)
    VX_MMA_SETTER(move_limit, std::optional<double>)
    VX_MMA_SETTER(constraint_cost, std::optional<double>)
    VX_MMA_SETTER(kkt_tolerance, std::optional<double>)
    VX_MMA_SETTER(step_tolerance, std::optional<double>)
    VX_MMA_SETTER(method, std::optional<Method>)
    VX_MMA_SETTER(restoration, std::optional<bool>)
    VX_MMA_SETTER(parallel_sums, std::optional<bool>)
    VX_MMA_SETTER(objective, std::optional<fitness::Objective>)
#undef VX_MMA_SETTER

    Result<Mma> build() &&;

private:
    genome::real::Real real_;
    std::optional<std::uint64_t> seed_;
    std::optional<genome::real::Reals> initial_genome_;
    std::optional<double> asymptote_initial_;
    std::optional<double> asymptote_decrease_;
    std::optional<double> asymptote_increase_;
    std::optional<double> move_limit_;
    std::optional<double> constraint_cost_;
    std::optional<double> kkt_tolerance_;
    std::optional<double> step_tolerance_;
    std::optional<Method> method_;
    std::optional<bool> restoration_;
    std::optional<bool> parallel_sums_;
    std::optional<fitness::Objective> objective_;
};

static_assert(Algorithm<Mma>);
static_assert(Reevaluate<Mma>);

}  // namespace varnexis::algorithm::mma
