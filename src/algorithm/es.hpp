// The self-adaptive (mu/rho +, lambda) evolution strategy over real genomes.
// Each parent carries a vector of step sizes (one value, or one per variable
// gene) that evolves with it: a child recombines rho distinct parents, mutates
// the recombined step sizes log-normally and then its genes with Gaussian
// noise scaled by the step size and the gene's range width. Survivors are the
// mu best of the children (comma) or of children and parents (plus).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "algorithm/algorithm.hpp"
#include "compact.hpp"
#include "error.hpp"
#include "fitness.hpp"
#include "genome/real.hpp"
#include "individual.hpp"
#include "population.hpp"
#include "rng.hpp"

namespace varnexis::algorithm::es {

inline constexpr std::uint64_t kMaxCount = std::uint64_t{1} << 24;
// Step sizes live in [smallest positive normal, 10]: a step that underflows
// to 0 could never grow again, and one above 10 range widths only folds.
inline constexpr double kMinStep = 2.2250738585072014e-308;
inline constexpr double kMaxStep = 10.0;

enum class Recombination : std::uint8_t { Intermediate = 0, Dominant = 1 };
enum class Selection : std::uint8_t { Comma = 0, Plus = 1 };
enum class StepSizes : std::uint8_t { One = 0, PerGene = 1 };

using Reals = genome::real::Reals;
using Steps = std::vector<double>;
using Individual = individual::Individual<Reals>;

// Buffers of individuals that dropped out, for the next generation's children.
struct Spare {
    std::vector<Reals> genomes;  // stale contents
    std::vector<Steps> steps;
};

// Moves a mutated gene that left [lo, hi] back in by reflection at both
// bounds (period 2W). Nothing when the reflection cannot be computed or does
// not land inside; the caller then redraws.
std::optional<double> fold(double x, double lo, double hi);

// What breeding reads: the parents, their step sizes and the logarithms of
// those step sizes, already scaled by 1/rho for intermediate recombination.
struct Parents {
    Recombination recombination;
    std::uint64_t rho;
    const genome::real::Real& real;
    std::span<const Individual> individuals;
    std::span<const Steps> steps;
    std::span<const double> log_steps;
    std::uint64_t mu;
    StepSizes step_sizes;

    // One child; the spare pair, when given, lends its storage to the child.
    std::pair<Reals, Steps> offspring(rng::StreamRng& rng, std::optional<std::pair<Reals, Steps>> spare) const;
    // The same, into the given buffers, with a reusable list for the chosen parents.
    void offspring_into(rng::StreamRng& rng, Reals& genome, Steps& steps, rng::SmallIndices& chosen) const;
};

class EsBuilder;

class Es {
public:
    using Genome = Reals;
    using Population = population::Population<Reals>;
    using Builder = EsBuilder;

    // --- the ask/tell contract
    Candidates<Reals> ask();
    Result<void> tell(std::span<const fitness::Fitness> values);
    Result<void> reevaluate();

    const Population& population() const noexcept { return population_; }
    std::span<const Individual> discarded() const noexcept { return discarded_; }
    const Individual* best() const noexcept { return best_ ? &*best_ : nullptr; }
    std::uint64_t generation() const noexcept { return generation_; }
    std::uint64_t evaluations() const noexcept { return evaluations_; }
    std::uint64_t best_generation() const noexcept { return best_generation_; }
    fitness::Objective objective() const noexcept { return objective_; }

    // --- the rest of the state, read only
    const genome::real::Real& real() const noexcept { return real_; }
    std::uint64_t parents() const noexcept { return parents_; }
    std::uint64_t offspring() const noexcept { return offspring_; }
    Recombination recombination() const noexcept { return recombination_; }
    std::uint64_t rho() const noexcept { return rho_; }
    Selection selection() const noexcept { return selection_; }
    StepSizes step_sizes() const noexcept { return step_sizes_; }
    std::uint64_t seed() const noexcept { return seed_; }
    const rng::StreamRng& rng() const noexcept { return rng_; }
    bool parallel_breeding() const noexcept { return parallel_breeding_; }
    std::span<const Steps> steps() const noexcept { return steps_; }
    const Spare& spare() const noexcept { return spare_; }
    std::span<const Individual> children() const noexcept { return children_; }
    std::span<const Steps> child_steps() const noexcept { return child_steps_; }
    std::span<const double> log_steps() const noexcept { return log_steps_; }
    bool scored() const noexcept { return scored_; }
    bool asked() const noexcept { return asked_; }
    std::span<const std::size_t> indices() const noexcept { return indices_; }

    // The whole state in declaration order, without the spare buffers and the
    // logarithm scratch.
    void write(compact::Writer& w) const;
    // Besides the field checks, refuses (Rejected) the states no writer makes
    // and that breeding or selection would trip over: counts the builder
    // refuses, lists whose lengths disagree, positions outside their pool.
    static compact::Decoded<Es> read(compact::Reader& r);

private:
    friend class EsBuilder;

    explicit Es(genome::real::Real real) : real_(std::move(real)), rng_(rng::StreamRng::seed_from_u64(0)) {}

    Parents view_of_parents() const {
        return {recombination_, rho_, real_, population_.individuals, steps_, log_steps_, parents_, step_sizes_};
    }
    std::span<const Individual> pool() const noexcept {
        if (scored_) return children_;
        return population_.individuals;
    }
    void breed();
    void select();
    std::size_t step_length() const noexcept {
        return step_sizes_ == StepSizes::One ? 1 : real_.variable_genes().size();
    }

    // Stored, in this order.
    genome::real::Real real_;
    std::uint64_t parents_ = 0;
    std::uint64_t offspring_ = 0;
    Recombination recombination_ = Recombination::Intermediate;
    std::uint64_t rho_ = 1;
    Selection selection_ = Selection::Comma;
    StepSizes step_sizes_ = StepSizes::PerGene;
    fitness::Objective objective_ = fitness::Objective::Maximize;
    std::uint64_t seed_ = 0;
    rng::StreamRng rng_;
    bool parallel_breeding_ = false;
    Population population_;
    std::vector<Steps> steps_;
    Spare spare_;  // not stored
    std::vector<Individual> children_;
    std::vector<Steps> child_steps_;
    std::vector<double> log_steps_;  // not stored
    std::vector<Individual> discarded_;
    bool scored_ = false;
    bool asked_ = false;
    std::vector<std::size_t> indices_;
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
    std::optional<Individual> best_;
    std::uint64_t best_generation_ = 0;

    // Not stored: selection's working lists, kept for their storage.
    rng::SmallIndices chosen_;
    std::vector<std::size_t> order_;
    std::vector<Individual> next_population_;
    std::vector<Steps> next_steps_;
};

class EsBuilder {
public:
    explicit EsBuilder(genome::real::Real real) : real_(std::move(real)) {}

    // Setters store and check nothing; `build` checks everything.
#define VX_ES_SETTER(name, type, member) \
    EsBuilder& name(type v)& {           \
        member = std::move(v);           \
        return *this;                    \
    }                                    \
    EsBuilder&& name(type v)&& {         \
        member = std::move(v);           \
        return std::move(*this);         \
    }
    VX_ES_SETTER(parents, std::uint64_t, parents_)
    VX_ES_SETTER(offspring, std::uint64_t, offspring_)
    VX_ES_SETTER(selection, Selection, selection_)
    VX_ES_SETTER(step_sizes, StepSizes, step_sizes_)
    VX_ES_SETTER(initial_step, double, initial_step_)
    VX_ES_SETTER(initial_genomes, std::vector<Reals>, initial_genomes_)
    VX_ES_SETTER(objective, fitness::Objective, objective_)
    VX_ES_SETTER(parallel_breeding, bool, parallel_breeding_)
    VX_ES_SETTER(seed, std::uint64_t, seed_)
#undef VX_ES_SETTER

    // The kind and rho go together; left unset, every child mixes all parents
    // intermediately.
    EsBuilder& recombination(Recombination kind, std::uint64_t rho) & {
        recombination_.emplace(kind, rho);
        return *this;
    }
    EsBuilder&& recombination(Recombination kind, std::uint64_t rho) && {
        recombination_.emplace(kind, rho);
        return std::move(*this);
    }

    // Checks every setting in a fixed order before anything is drawn, then
    // seeds the stream and makes the first parents.
    Result<Es> build() &&;

private:
    genome::real::Real real_;
    std::optional<std::uint64_t> parents_;
    std::optional<std::uint64_t> offspring_;
    std::optional<std::pair<Recombination, std::uint64_t>> recombination_;
    Selection selection_ = Selection::Comma;
    StepSizes step_sizes_ = StepSizes::PerGene;
    double initial_step_ = 0.3;
    std::vector<Reals> initial_genomes_;
    fitness::Objective objective_ = fitness::Objective::Maximize;
    bool parallel_breeding_ = false;
    std::optional<std::uint64_t> seed_;
};

static_assert(Algorithm<Es>);
static_assert(Reevaluate<Es>);

}  // namespace varnexis::algorithm::es
