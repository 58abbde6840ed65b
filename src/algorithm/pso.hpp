// Particle swarm optimisation over real genomes. Each particle has a position
// (an evaluated genome), a velocity (one value per gene) and a personal best;
// every generation its velocity is damped by the inertia and pulled towards
// its personal best and towards the best personal best of its neighbourhood
// (the whole swarm, or a ring of k particles on each side), each pull scaled
// by a fresh uniform factor per gene. Velocities are limited per gene to a
// fraction of the gene's range width and positions stay inside the bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

namespace varnexis::algorithm::pso {

inline constexpr std::uint64_t kMaxCount = std::uint64_t{1} << 24;

using Reals = genome::real::Reals;
using Velocity = std::vector<double>;
using Individual = individual::Individual<Reals>;

// Every particle follows the best personal best of the swarm.
struct Global {
    friend bool operator==(const Global&, const Global&) = default;
};
// Particle i follows the best personal best among i and the k particles on
// each side of it on the ring 0 .. n-1.
struct Ring {
    std::uint64_t k;
    friend bool operator==(const Ring&, const Ring&) = default;
};
using Topology = std::variant<Global, Ring>;

// The variant index, then k for a ring.
void write_topology(compact::Writer& w, const Topology& t);
compact::Decoded<Topology> read_topology(compact::Reader& r);

// The checks of the settings the control handle may also change at run time,
// with the builder's messages.
Result<void> check_inertia(double inertia);
Result<void> check_acceleration(double cognitive, double social);

class PsoBuilder;

class Pso {
public:
    using Genome = Reals;
    using Population = population::Population<Reals>;
    using Builder = PsoBuilder;

    // --- the ask/tell contract
    Candidates<Reals> ask();
    Result<void> tell(std::span<const fitness::Fitness> values);
    // Has the next cycle score the positions and the personal bests again
    // instead of moving; nothing to re-score before the first tell.
    Result<void> reevaluate();

    const Population& population() const noexcept { return particles_; }
    std::span<const Individual> discarded() const noexcept { return {}; }
    const Individual* best() const noexcept { return best_ ? &*best_ : nullptr; }
    std::uint64_t generation() const noexcept { return generation_; }
    std::uint64_t evaluations() const noexcept { return evaluations_; }
    std::uint64_t best_generation() const noexcept { return best_generation_; }
    fitness::Objective objective() const noexcept { return objective_; }

    // The position of the personal best that particle i follows, given the
    // position c of the swarm's best personal best.
    std::size_t neighborhood_best(std::size_t i, std::size_t c) const;
    // The position of the swarm's best personal best; the earliest of equals.
    std::size_t swarm_best() const;

    // --- settings the control handle may change between a tell and the next
    // ask; refused with the builder's messages, leaving the old values.
    double inertia() const noexcept { return inertia_; }
    std::pair<double, double> acceleration() const noexcept { return acceleration_; }
    Result<void> set_inertia(double inertia);
    Result<void> set_acceleration(double cognitive, double social);

    // --- the rest of the state, read only
    const genome::real::Real& real() const noexcept { return real_; }
    const Topology& topology() const noexcept { return topology_; }
    double max_velocity() const noexcept { return max_velocity_; }
    std::uint64_t seed() const noexcept { return seed_; }
    const rng::StreamRng& rng() const noexcept { return rng_; }
    std::span<const Velocity> velocities() const noexcept { return velocities_; }
    std::span<const Individual> personal_bests() const noexcept { return personal_bests_; }
    bool rescore_pending() const noexcept { return rescore_pending_; }
    std::span<const Individual> rescore_batch() const noexcept { return rescore_batch_; }
    bool started() const noexcept { return started_; }
    bool asked() const noexcept { return asked_; }
    std::span<const std::size_t> indices() const noexcept { return indices_; }

    // The whole state in declaration order.
    void write(compact::Writer& w) const;
    // Besides the field checks, refuses (Rejected) the states no writer makes
    // and that a move or a re-evaluation would trip over: settings the builder
    // refuses, lists whose lengths disagree, positions outside their pool.
    static compact::Decoded<Pso> read(compact::Reader& r);

private:
    friend class PsoBuilder;

    explicit Pso(genome::real::Real real) : real_(std::move(real)), rng_(rng::StreamRng::seed_from_u64(0)) {}

    std::span<const Individual> pool() const noexcept {
        if (rescore_pending_) return rescore_batch_;
        return particles_.individuals;
    }
    void ask_again();
    void move();
    void rescore(std::span<const fitness::Fitness> values);
    // Folds one evaluated individual into `best`; true when it changed.
    bool offer_best(const Individual& candidate);

    // Stored, in this order.
    genome::real::Real real_;
    Topology topology_ = Global{};
    double inertia_ = 0.0;
    std::pair<double, double> acceleration_{0.0, 0.0};
    double max_velocity_ = 0.0;
    fitness::Objective objective_ = fitness::Objective::Maximize;
    std::uint64_t seed_ = 0;
    rng::StreamRng rng_;
    Population particles_;
    std::vector<Velocity> velocities_;
    std::vector<Individual> personal_bests_;
    bool rescore_pending_ = false;
    std::vector<Individual> rescore_batch_;
    bool started_ = false;
    bool asked_ = false;
    std::vector<std::size_t> indices_;
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
    std::optional<Individual> best_;
    std::uint64_t best_generation_ = 0;

    // Not stored: the neighbourhood bests of one move.
    std::vector<std::size_t> followed_;
};

class PsoBuilder {
public:
    explicit PsoBuilder(genome::real::Real real) : real_(std::move(real)) {}

    // Setters store and check nothing; `build` checks everything.
#define VX_PSO_SETTER(name, type, member) \
    PsoBuilder& name(type v)& {           \
        member = std::move(v);            \
        return *this;                     \
    }                                     \
    PsoBuilder&& name(type v)&& {         \
        member = std::move(v);            \
        return std::move(*this);          \
    }
    VX_PSO_SETTER(population_size, std::uint64_t, population_size_)
    VX_PSO_SETTER(topology, Topology, topology_)
    VX_PSO_SETTER(inertia, double, inertia_)
    VX_PSO_SETTER(max_velocity, double, max_velocity_)
    VX_PSO_SETTER(initial_genomes, std::vector<Reals>, initial_genomes_)
    VX_PSO_SETTER(objective, fitness::Objective, objective_)
    VX_PSO_SETTER(seed, std::uint64_t, seed_)
#undef VX_PSO_SETTER

    PsoBuilder& acceleration(double cognitive, double social) & {
        acceleration_ = {cognitive, social};
        return *this;
    }
    PsoBuilder&& acceleration(double cognitive, double social) && {
        acceleration_ = {cognitive, social};
        return std::move(*this);
    }

    // Checks every setting in a fixed order before anything is drawn, then
    // seeds the stream and places the swarm.
    Result<Pso> build() &&;

private:
    genome::real::Real real_;
    std::optional<std::uint64_t> population_size_;
    Topology topology_ = Global{};
    double inertia_ = 0.7298;
    std::pair<double, double> acceleration_{1.49618, 1.49618};
    double max_velocity_ = 1.0;
    std::vector<Reals> initial_genomes_;
    fitness::Objective objective_ = fitness::Objective::Maximize;
    std::optional<std::uint64_t> seed_;
};

static_assert(Algorithm<Pso>);
static_assert(Reevaluate<Pso>);

}  // namespace varnexis::algorithm::pso
