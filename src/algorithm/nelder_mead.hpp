// The downhill simplex over real genomes. The simplex spans only the genes
// that can vary: with n of them it has n + 1 vertices, kept sorted best first.
// Each iteration reflects the worst vertex through the centroid of the others
// and, by how the reflection ranks, expands, contracts outside or inside, or
// shrinks everything towards the best vertex. Trial points are mirrored back
// into the box. Once the simplex is smaller than a tolerance (in units of the
// initial step) the method restarts from a random point, a set number of
// times, and then reports itself finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "algorithm/algorithm.hpp"
#include "algorithm/local.hpp"
#include "compact.hpp"
#include "error.hpp"
#include "fitness.hpp"
#include "genome/real.hpp"
#include "individual.hpp"
#include "population.hpp"
#include "rng.hpp"

namespace varnexis::algorithm::nelder_mead {

// The coefficient choice: Standard (1, 2, 0.5, 0.5), Adaptive (scaled by the
// dimension, which keeps the method from stalling in many genes) or Custom.
class Coefficients {
public:
    struct Adaptive {
        friend bool operator==(const Adaptive&, const Adaptive&) = default;
    };
    struct Standard {
        friend bool operator==(const Standard&, const Standard&) = default;
    };
    struct Custom {
        double reflection;
        double expansion;
        double contraction;
        double shrink;
        friend bool operator==(const Custom&, const Custom&) = default;
    };
    using Variant = std::variant<Adaptive, Standard, Custom>;

    Coefficients() = default;  // Adaptive
    Coefficients(Adaptive v) : v_(v) {}
    Coefficients(Standard v) : v_(v) {}
    Coefficients(Custom v) : v_(v) {}

    const Variant& variant() const noexcept { return v_; }
    std::size_t index() const noexcept { return v_.index(); }
    // α, β, γ, δ for a simplex over n variable genes.
    Custom resolve(std::size_t n) const noexcept;

    void write(compact::Writer& w) const;
    static compact::Decoded<Coefficients> read(compact::Reader& r);

    friend bool operator==(const Coefficients&, const Coefficients&) = default;

private:
    Variant v_;
};

// The initial step: a fraction of each gene's range width, or one length for all.
class InitialStep {
public:
    struct Relative {
        double fraction;
        friend bool operator==(const Relative&, const Relative&) = default;
    };
    struct Absolute {
        double length;
        friend bool operator==(const Absolute&, const Absolute&) = default;
    };
    using Variant = std::variant<Relative, Absolute>;

    InitialStep() : v_(Relative{0.1}) {}
    InitialStep(Relative v) : v_(v) {}
    InitialStep(Absolute v) : v_(v) {}

    const Variant& variant() const noexcept { return v_; }

    friend bool operator==(const InitialStep&, const InitialStep&) = default;

private:
    Variant v_;
};

// What the next ask produces.
enum class Step : std::uint8_t { Start = 0, Reflect = 1, Expand = 2, ContractOutside = 3, ContractInside = 4, Shrink = 5 };

using Individual = individual::Individual<genome::real::Reals>;

// Vertex 0 is x; vertex i moves gene genes[i-1] of x by scales[i-1], inwards
// when the outward step would leave the box, and to the farther bound when
// neither fits. Draws nothing.
std::vector<Individual> simplex_around(const genome::real::Real& real, std::span<const std::uint64_t> genes,
                                       std::span<const double> scales, const genome::real::Reals& x);

class NelderMeadBuilder;

class NelderMead {
public:
    using Representation = genome::real::Real;
    using Genome = genome::real::Reals;
    using Individual = nelder_mead::Individual;
    using Population = population::Population<Genome>;
    using Builder = NelderMeadBuilder;

    // --- the ask/tell contract
    Candidates<Genome> ask();
    Result<void> tell(std::span<const fitness::Fitness> values);
    Result<void> reevaluate();
    bool is_finished() const noexcept { return converged_ && step_ != Step::Start; }

    const Population& population() const noexcept { return simplex_; }
    std::span<const Individual> discarded() const noexcept { return discarded_; }
    const Individual* best() const noexcept { return best_ ? &*best_ : nullptr; }
    std::uint64_t generation() const noexcept { return generation_; }
    std::uint64_t evaluations() const noexcept { return evaluations_; }
    std::uint64_t best_generation() const noexcept { return best_generation_; }
    fitness::Objective objective() const noexcept { return objective_; }

    // The largest distance of a vertex from the best one along a variable
    // gene, in units of that gene's initial step; also read by the control handle.
    double size() const noexcept;

    // --- the rest of the state, read only
    const Representation& representation() const noexcept { return real_; }
    std::span<const std::uint64_t> genes() const noexcept { return genes_; }
    const Coefficients& coefficients() const noexcept { return coefficients_; }
    double reflection() const noexcept { return reflection_; }
    double expansion() const noexcept { return expansion_; }
    double contraction() const noexcept { return contraction_; }
    double shrink() const noexcept { return shrink_; }
    std::span<const double> scales() const noexcept { return scales_; }
    double tolerance() const noexcept { return tolerance_; }
    const local::Restarts& restarts() const noexcept { return restarts_; }
    bool speculative() const noexcept { return speculative_; }
    std::uint64_t seed() const noexcept { return seed_; }
    const rng::StreamRng& rng() const noexcept { return rng_; }
    Step step() const noexcept { return step_; }
    std::span<const Individual> trials() const noexcept { return trials_; }
    bool converged() const noexcept { return converged_; }
    std::uint64_t restart_count() const noexcept { return restart_count_; }
    std::uint64_t iterations() const noexcept { return iterations_; }
    bool reevaluating() const noexcept { return reevaluating_; }
    bool told() const noexcept { return told_; }
    bool asked() const noexcept { return asked_; }
    std::span<const std::size_t> indices() const noexcept { return indices_; }

    // The whole state in declaration order; work buffers are not stored.
    void write(compact::Writer& w) const;
    // Refuses (Rejected) only what would make a later ask or tell read out of
    // bounds: fewer than two vertices, genomes of another length than the
    // representation, variable genes outside it, a follow-up step without its
    // reflection point, handed-out indices outside the handed-out list.
    static compact::Decoded<NelderMead> read(compact::Reader& r);

private:
    friend class NelderMeadBuilder;

    explicit NelderMead(Representation real) : real_(std::move(real)), rng_(rng::StreamRng::seed_from_u64(0)) {}

    const std::vector<Individual>& handed() const noexcept {
        return step_ != Step::Start && !reevaluating_ ? trials_ : simplex_.individuals;
    }
    Candidates<Genome> view() const noexcept { return Candidates<Genome>(handed(), indices_); }
    void centroid();
    // The point on the line from the worst vertex through the centroid at factor f.
    Individual along(double f);
    void push_shrink_points();
    void accept(std::size_t k);
    void shrink_next();
    void end_iteration();
    void rescore(std::span<const fitness::Fitness> values);
    void track(const Individual& c);
    void decide();
    void count_indices(std::size_t n);
    // Genome buffers of dropped points, reused for new trial points so that a
    // warmed-up iteration allocates nothing.
    Genome take_buffer();
    void recycle(std::vector<Individual>& list);

    // Stored, in this order.
    Representation real_;
    std::vector<std::uint64_t> genes_;
    Coefficients coefficients_;
    double reflection_ = 1.0;
    double expansion_ = 2.0;
    double contraction_ = 0.5;
    double shrink_ = 0.5;
    std::vector<double> scales_;
    double tolerance_ = 1e-9;
    local::Restarts restarts_;
    bool speculative_ = false;
    fitness::Objective objective_ = fitness::Objective::Maximize;
    std::uint64_t seed_ = 0;
    rng::StreamRng rng_;
    Population simplex_;
    Step step_ = Step::Start;
    std::vector<Individual> trials_;
    std::vector<Individual> discarded_;
    bool converged_ = false;
    std::uint64_t restart_count_ = 0;
    std::uint64_t iterations_ = 0;
    bool reevaluating_ = false;
    bool told_ = false;
    bool asked_ = false;
    std::vector<std::size_t> indices_;
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
    std::optional<Individual> best_;
    std::uint64_t best_generation_ = 0;

    // Not stored: the centroid of the last ask, and spare genome buffers.
    std::vector<double> centroid_;
    std::vector<Genome> spares_;
};

class NelderMeadBuilder {
public:
    explicit NelderMeadBuilder(genome::real::Real real) : real_(std::move(real)) {}

    // Setters store and check nothing; `build` checks everything.
#define VX_NM_SETTER(name, type, member) \
    NelderMeadBuilder& name(type v)& {   \
        member = std::move(v);           \
        return *this;                    \
    }                                    \
    NelderMeadBuilder&& name(type v)&& { \
        member = std::move(v);           \
        return std::move(*this);         \
    }
    VX_NM_SETTER(coefficients, Coefficients, coefficients_)
    VX_NM_SETTER(initial_step, InitialStep, initial_step_)
    VX_NM_SETTER(tolerance, double, tolerance_)
    VX_NM_SETTER(restarts, local::Restarts, restarts_)
    VX_NM_SETTER(speculative, bool, speculative_)
    VX_NM_SETTER(objective, fitness::Objective, objective_)
    VX_NM_SETTER(initial_genome, genome::real::Reals, initial_genome_)
    VX_NM_SETTER(seed, std::uint64_t, seed_)
#undef VX_NM_SETTER

    // Checks every setting before anything is drawn, then seeds the stream
    // and lays out the first simplex.
    Result<NelderMead> build() &&;

private:
    genome::real::Real real_;
    // The configuration's defaults, so a builder filled partly still builds.
    Coefficients coefficients_;
    InitialStep initial_step_;
    double tolerance_ = 1e-9;
    local::Restarts restarts_;
    bool speculative_ = false;
    fitness::Objective objective_ = fitness::Objective::Maximize;
    std::optional<genome::real::Reals> initial_genome_;
    std::optional<std::uint64_t> seed_;
};

static_assert(Algorithm<NelderMead>);
static_assert(Reevaluate<NelderMead>);

}  // namespace varnexis::algorithm::nelder_mead
