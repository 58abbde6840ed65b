/*
 * Runs a particle swarm as a strict ask/tell cycle. ask moves the swarm, or gathers a re-scoring
 * batch, and hands out a pool with the indices to score; tell takes one fitness per index, updates
 * the personal bests and the overall best, and opens the next cycle. The first cycle hands out the
 * starting positions unmoved, and its tell creates the personal bests that later moves need.
 * Positions, velocities and personal bests are parallel lists, so index i means the same particle
 * in all three. The random stream is part of the stored state, so the order of draws decides the
 * result.
 */
#include "algorithm/pso.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "float_text.hpp"
#include "interrupt.hpp"

namespace varnexis::algorithm::pso {

namespace {

// The ranking key of an individual: one without a fitness counts as invalid.
fitness::Fitness key(const Individual& x) noexcept { return x.fitness ? *x.fitness : fitness::Fitness::invalid(); }

// A NaN value counts as unusable just like a missing fitness, so takes_over and offer_best can
// replace either.
bool unusable(const Individual& x) noexcept { return !x.fitness || std::isnan(x.fitness->value()); }

// Below zero means a ranks ahead of b under the objective and zero means a tie, so callers test <
// 0 for strictly better and <= 0 for at least as good.
std::weak_ordering compare(const Individual& a, const Individual& b, fitness::Objective objective) noexcept {
    return fitness::rank_order(key(a), key(b), objective);
}

// A personal best gives way to its particle when it has nothing usable, or
// when the particle has a usable value at least as good: on a plateau the
// personal best follows the swarm to the newer position.
bool takes_over(const Individual& particle, const Individual& personal, fitness::Objective objective) noexcept {
    // This holds even when the particle is unusable too, so a personal best without a value keeps
    // following its particle until one gets a value.
    if (unusable(personal)) return true;
    return !unusable(particle) && compare(particle, personal, objective) <= 0;
}

// A NaN fails both tests and passes through unchanged, which is why move replaces NaN before it
// clamps.
double clamp(double x, double lo, double hi) noexcept {
    if (x < lo) x = lo;
    if (x > hi) x = hi;
    return x;
}

void write_individuals(compact::Writer& w, std::span<const Individual> list) {
    w.usize(list.size());
    for (const auto& x : list) x.write(w);
}

compact::Decoded<std::vector<Individual>> read_individuals(compact::Reader& r) {
    return r.sequence<Individual>([](compact::Reader& in) { return Individual::read(in); });
}

Result<void> check_max_velocity(double v) {
    // Written as !(v > 0) rather than v <= 0 so that NaN is refused as well; isfinite then catches
    // positive infinity.
    if (!(v > 0) || !std::isfinite(v))
        return std::unexpected(
            Error::invalid_setting("max_velocity", "must be greater than 0 and finite, got " + text::plain(v)));
    return {};
}

Result<void> check_topology(const Topology& t) {
    // A k larger than the swarm passes, because neighborhood_best treats such a ring as the whole
    // swarm.
    if (const Ring* ring = std::get_if<Ring>(&t); ring && ring->k == 0)
        return std::unexpected(Error::invalid_setting("topology", "a ring needs at least 1 neighbor"));
    return {};
}

}  // namespace

void write_topology(compact::Writer& w, const Topology& t) {
    // The stored index follows the order of the alternatives in Topology, 0 for Global and 1 for
    // Ring, so reordering them would change the stored form.
    w.variant(static_cast<std::uint32_t>(t.index()));
    if (const Ring* ring = std::get_if<Ring>(&t)) w.u64(ring->k);
}

compact::Decoded<Topology> read_topology(compact::Reader& r) {
    VX_TRY(std::uint32_t index, r.variant(2));
    if (index == 0) return Topology{Global{}};
    // The k is taken as it comes; Pso::read refuses a ring of 0 later through check_topology.
    VX_TRY(std::uint64_t k, r.u64());
    return Topology{Ring{k}};
}

Result<void> check_inertia(double inertia) {
    if (!(inertia >= 0) || !std::isfinite(inertia))
        return std::unexpected(
            Error::invalid_setting("inertia", "must be 0 or more and finite, got " + text::plain(inertia)));
    return {};
}

Result<void> check_acceleration(double cognitive, double social) {
    auto ok = [](double c) { return c >= 0 && std::isfinite(c); };
    if (!ok(cognitive) || !ok(social))
        return std::unexpected(Error::invalid_setting(
            "acceleration",
            fmt::format("must be 0 or more and finite, got {} and {}", text::plain(cognitive), text::plain(social))));
    return {};
}

// --- neighbourhoods -------------------------------------------------------

std::size_t Pso::swarm_best() const {
    // An empty list would also give 0, which is then no valid position; move runs only after the
    // first tell has filled the list.
    std::size_t c = 0;
    for (std::size_t j = 1; j < personal_bests_.size(); ++j)
        if (compare(personal_bests_[j], personal_bests_[c], objective_) < 0) c = j;
    return c;
}

// The caller passes in the swarm's best, c, so a whole-swarm topology needs one scan per move
// instead of one per particle. With n = 5, n / 2 is 2 and a ring of k = 2 already reaches all 5
// particles; with n = 6, k = 2 reaches only 5, so the ring is scanned.
std::size_t Pso::neighborhood_best(std::size_t i, std::size_t c) const {
    const Ring* ring = std::get_if<Ring>(&topology_);
    const std::size_t n = personal_bests_.size();
    // A ring that reaches half-way round covers the whole swarm.
    if (ring == nullptr || ring->k >= n / 2) return c;
    // The search starts from the particle itself, and a tie goes to the lower index, so the result
    // does not depend on the order in which neighbors are visited.
    std::size_t chosen = i;
    auto consider = [&](std::size_t j) {
        auto order = compare(personal_bests_[j], personal_bests_[chosen], objective_);
        if (order < 0 || (order == 0 && j < chosen)) chosen = j;
    };
    for (std::uint64_t t = 1; t <= ring->k; ++t) {
        consider((i + t) % n);
        // Adding n before subtracting t keeps the unsigned value from wrapping below zero. With n
        // = 8, i = 1 and k = 2 the visits are 2, 0, 3 and 7; as k is below n / 2 here, the two
        // sides never meet.
        consider((i + n - t) % n);
    }
    return chosen;
}

// --- ask / tell -----------------------------------------------------------

Candidates<Reals> Pso::ask() {
    // A repeated ask before the tell returns the same pool again, without moving the swarm or
    // drawing random numbers.
    if (asked_) return Candidates<Reals>(pool(), indices_);
    indices_.clear();
    if (rescore_pending_) {
        ask_again();
    } else {
        // The starting positions must be scored first: move reads the personal bests, which do not
        // exist until the first tell.
        if (started_) move();
        for (std::size_t i = 0; i < particles_.size(); ++i) indices_.push_back(i);
    }
    asked_ = true;
    return Candidates<Reals>(pool(), indices_);
}

// The positions, then every personal best that is not also its particle's position.
void Pso::ask_again() {
    rescore_batch_.clear();
    const auto& particles = particles_.individuals;
    for (const auto& p : particles) rescore_batch_.push_back(p);
    // rescore repeats this genome comparison in the same order to match values to personal bests,
    // so the two loops must stay in step.
    for (std::size_t i = 0; i < particles.size(); ++i)
        if (!(personal_bests_[i].genome() == particles[i].genome())) rescore_batch_.push_back(personal_bests_[i]);
    for (std::size_t i = 0; i < rescore_batch_.size(); ++i) indices_.push_back(i);
}

void Pso::move() {
    const std::size_t n = particles_.size();
    // Every particle's guide is fixed before any particle moves.
    const std::size_t c = swarm_best();
    followed_.resize(n);
    for (std::size_t i = 0; i < n; ++i) followed_[i] = neighborhood_best(i, c);

    const double w = inertia_;
    const auto [c1, c2] = acceleration_;
    for (std::size_t i = 0; i < n; ++i) {
        // A stopped move leaves the swarm half moved; it is never told.
        if (interrupt::stop_requested_at(i)) break;
        Individual& particle = particles_.individuals[i];
        // The old value belonged to the position being left; until tell stores a new one, the
        // particle counts as invalid.
        particle.fitness.reset();
        particle.age = 0;
        auto& x = particle.genome().genes;
        auto& v = velocities_[i];
        const auto& p = personal_bests_[i].genome().genes;
        const auto& q = personal_bests_[followed_[i]].genome().genes;
        for (std::size_t g = 0; g < x.size(); ++g) {
            // Both factors are drawn for every gene, u1 before u2, even when a pull is zero.
            // Skipping or swapping a draw would change every later number of a seeded run.
            const double u1 = rng_.uniform();
            const double u2 = rng_.uniform();
            const auto& b = real_.bound(g);
            // For a gene bounded by -5 and 5, a max_velocity of 0.2 gives a limit of 2 per move.
            const double limit = (b.max - b.min) * max_velocity_;
            // Take x = 1, v = 2, w = 0.5, p = 3 and q = 5, with the pulls scaled to 0.5 and 0.25:
            // j goes from 1 to 2 to 3, a limit of 2 cuts it to 2, and the gene moves to 3.
            double j = v[g] * w;
            j = (p[g] - x[g]) * (u1 * c1) + j;
            j = (q[g] - x[g]) * (u2 * c2) + j;
            // Large terms can overflow to infinities of opposite sign, whose sum is NaN. Zero
            // leaves just this gene in place; a NaN would slip through the clamp and both bound
            // tests into the position.
            if (std::isnan(j)) j = 0;
            j = clamp(j, -limit, limit);
            const double next = x[g] + j;
            // A step past a bound stops on it; one that lands exactly on it keeps its speed.
            if (next < b.min) {
                // Without the reset, inertia would keep pressing the gene against the bound in the
                // next move.
                x[g] = b.min;
                v[g] = 0;
            } else if (next > b.max) {
                // With a maximum of 5, a gene at 4 moving by 2 stops at 5 with velocity 0, while a
                // gene at 3 moving by 2 lands on 5 and keeps velocity 2.
                x[g] = b.max;
                v[g] = 0;
            } else {
                x[g] = next;
                v[g] = j;
            }
        }
    }
}

// The first candidate is taken even if unusable, and the first usable one then replaces it. After
// that only a strictly better candidate wins, unlike in takes_over, so best_generation_ does not
// advance on ties.
bool Pso::offer_best(const Individual& candidate) {
    if (!best_) {
        best_.emplace(candidate);
        return true;
    }
    const bool replace =
        unusable(*best_) ? !unusable(candidate) : compare(candidate, *best_, objective_) < 0;
    if (replace) best_->clone_from(candidate);
    return replace;
}

Result<void> Pso::tell(std::span<const fitness::Fitness> values) {
    // Both refusals come before any state changes, so after a wrong count the ask is still open
    // and tell can be called again.
    if (!asked_) return std::unexpected(Error::tell_without_ask());
    if (values.size() != indices_.size()) return std::unexpected(Error::fitness_count(indices_.size(), values.size()));
    asked_ = false;
    // Re-scored values count as evaluations too, but that path returns before the generation
    // advances.
    evaluations_ += values.size();
    if (rescore_pending_) {
        rescore(values);
        return {};
    }

    // The first tell only scores the starting positions, which therefore belong to generation 0.
    if (started_) ++generation_;
    auto& particles = particles_.individuals;
    for (std::size_t i = 0; i < values.size(); ++i) particles[indices_[i]].fitness = values[i];
    bool changed = false;
    for (std::size_t i = 0; i < particles.size(); ++i) {
        const Individual& particle = particles[i];
        if (started_) {
            Individual& personal = personal_bests_[i];
            if (takes_over(particle, personal, objective_)) {
                personal.genome().assign_from(particle.genome());
                personal.fitness = particle.fitness;
                personal.age = 0;
            }
        } else {
            // Each particle is appended whatever its fitness, since a skipped one would shift the
            // later personal bests away from their particles.
            personal_bests_.push_back(particle);
        }
        changed |= offer_best(particle);
    }
    if (changed) best_generation_ = generation_;
    started_ = true;
    return {};
}

void Pso::rescore(std::span<const fitness::Fitness> values) {
    auto& particles = particles_.individuals;
    // The first values belong to the positions, and next walks the extras behind them. With three
    // particles whose personal bests 0 and 2 differ from their positions, values[3] goes to best 0
    // and values[4] to best 2.
    std::size_t next = particles.size();
    for (std::size_t i = 0; i < particles.size(); ++i) {
        Individual& particle = particles[i];
        Individual& personal = personal_bests_[i];
        particle.fitness = values[i];
        // A personal best at its particle's position was not sent out twice, so it shares the one
        // value and leaves next where it is.
        if (personal.genome() == particle.genome()) {
            personal.fitness = values[i];
            continue;
        }
        personal.fitness = values[next++];
        if (std::isnan(personal.fitness->value()))
            personal.clone_from(particle);
        else if (!std::isnan(particle.fitness->value()) && compare(particle, personal, objective_) <= 0)
            personal.clone_from(particle);
    }
    // The old best was scored on the old problem: rebuild it from the new values.
    best_.reset();
    // The positions need no offer of their own, because after the loop above each personal best is
    // at least as good as its particle or equally unusable.
    for (const auto& personal : personal_bests_) offer_best(personal);
    best_generation_ = generation_;
    rescore_batch_.clear();
    // Clearing the flag makes pool() the swarm again, so the next ask moves.
    rescore_pending_ = false;
}

Result<void> Pso::reevaluate() {
    // While an ask is open, the flag decides how tell reads the values; changing it then would
    // pair them with the wrong pool.
    if (asked_) return std::unexpected(Error::reevaluation_out_of_turn());
    rescore_pending_ = started_;
    return {};
}

Result<void> Pso::set_inertia(double inertia) {
    VX_TRY_VOID(check_inertia(inertia));
    // move reads the inertia once at its start, so a new value applies from the next ask that
    // moves the swarm.
    inertia_ = inertia;
    return {};
}

Result<void> Pso::set_acceleration(double cognitive, double social) {
    VX_TRY_VOID(check_acceleration(cognitive, social));
    acceleration_ = {cognitive, social};
    return {};
}

// --- building -------------------------------------------------------------

Result<Pso> PsoBuilder::build() && {
    if (!population_size_) return std::unexpected(Error::missing_setting("population_size"));
    const std::uint64_t n = *population_size_;
    if (n < 2)
        return std::unexpected(
            Error::invalid_setting("population_size", fmt::format("a swarm needs at least 2 particles, got {}", n)));
    if (n > kMaxCount)
        return std::unexpected(Error::invalid_setting(
            "population_size", fmt::format("must be at most {} (2^24), got {}", kMaxCount, n)));
    VX_TRY_VOID(check_topology(topology_));
    VX_TRY_VOID(check_inertia(inertia_));
    VX_TRY_VOID(check_acceleration(acceleration_.first, acceleration_.second));
    VX_TRY_VOID(check_max_velocity(max_velocity_));
    // Fewer genomes than particles is fine: they take the first places and random ones fill the
    // rest.
    if (initial_genomes_.size() > n)
        return std::unexpected(Error::invalid_setting(
            "initial_genomes", fmt::format("at most the population size {}, got {}", n, initial_genomes_.size())));
    for (const auto& g : initial_genomes_) VX_TRY_VOID(real_.validate(g));

    // A seed drawn from entropy is kept in the result, so the run can be repeated with the same
    // settings from what seed() reports.
    const std::uint64_t seed = seed_ ? *seed_ : rng::StreamRng::from_entropy().next_u64();
    // This moves the builder's real_ away, so the genomes are validated before it and everything
    // after it uses pso.real_.
    Pso pso(std::move(real_));
    pso.topology_ = topology_;
    pso.inertia_ = inertia_;
    pso.acceleration_ = acceleration_;
    pso.max_velocity_ = max_velocity_;
    pso.objective_ = objective_;
    pso.seed_ = seed;
    pso.rng_ = rng::StreamRng::seed_from_u64(seed);
    auto& particles = pso.particles_.individuals;
    particles.reserve(static_cast<std::size_t>(n));
    for (auto& g : initial_genomes_) particles.emplace_back(std::move(g));
    initial_genomes_.clear();
    // A stopped fill leaves the swarm short; the stopped call discards it.
    while (particles.size() < n && !interrupt::stop_requested())
        particles.emplace_back(pso.real_.random_genome(pso.rng_));

    // Each velocity starts half-way towards a random point of the box.
    pso.velocities_.reserve(particles.size());
    // Velocities are drawn in a second pass, after all the positions; mixing the two passes would
    // give a different swarm for the same seed.
    for (const auto& particle : particles) {
        if (interrupt::stop_requested()) break;
        const Reals u = pso.real_.random_genome(pso.rng_);
        const auto& x = particle.genome().genes;
        Velocity v(x.size());
        for (std::size_t g = 0; g < x.size(); ++g) {
            const auto& b = pso.real_.bound(g);
            const double limit = (b.max - b.min) * pso.max_velocity_;
            // Halving each term first keeps the difference from overflowing: with u at 1e308 and x
            // at -1e308, u - x would be infinite, while the halves give 1e308.
            v[g] = clamp(u.genes[g] * 0.5 - x[g] * 0.5, -limit, limit);
        }
        pso.velocities_.push_back(std::move(v));
    }
    return pso;
}

// --- stored form ----------------------------------------------------------

void Pso::write(compact::Writer& w) const {
    // read takes the fields back in exactly this order, so a change to one needs the same change
    // in the other.
    real_.write(w);
    write_topology(w, topology_);
    w.f64(inertia_);
    w.f64(acceleration_.first);
    w.f64(acceleration_.second);
    w.f64(max_velocity_);
    fitness::write_objective(w, objective_);
    w.u64(seed_);
    rng_.write(w);
    particles_.write(w);
    w.usize(velocities_.size());
    for (const auto& v : velocities_) w.f64s(v);
    write_individuals(w, personal_bests_);
    w.boolean(rescore_pending_);
    write_individuals(w, rescore_batch_);
    w.boolean(started_);
    w.boolean(asked_);
    w.usize(indices_.size());
    for (auto i : indices_) w.usize(i);
    w.u64(generation_);
    w.u64(evaluations_);
    w.option_tag(best_.has_value());
    if (best_) best_->write(w);
    w.u64(best_generation_);
}

compact::Decoded<Pso> Pso::read(compact::Reader& r) {
    VX_TRY(genome::real::Real real, genome::real::Real::read(r));
    Pso pso(std::move(real));
    // Values go in as they are read and are checked together after the last one, because many
    // checks compare one field with another.
    VX_TRY(pso.topology_, read_topology(r));
    VX_TRY(pso.inertia_, r.f64());
    VX_TRY(pso.acceleration_.first, r.f64());
    VX_TRY(pso.acceleration_.second, r.f64());
    VX_TRY(pso.max_velocity_, r.f64());
    VX_TRY(pso.objective_, fitness::read_objective(r));
    VX_TRY(pso.seed_, r.u64());
    VX_TRY(pso.rng_, rng::StreamRng::read(r));
    VX_TRY(pso.particles_, Population::read(r));
    VX_TRY(pso.velocities_, r.sequence<Velocity>([](compact::Reader& in) { return in.f64s(); }));
    VX_TRY(pso.personal_bests_, read_individuals(r));
    VX_TRY(pso.rescore_pending_, r.boolean());
    VX_TRY(pso.rescore_batch_, read_individuals(r));
    VX_TRY(pso.started_, r.boolean());
    VX_TRY(pso.asked_, r.boolean());
    VX_TRY(auto indices, r.sequence<std::uint64_t>([](compact::Reader& in) { return in.u64(); }));
    pso.indices_.assign(indices.begin(), indices.end());
    VX_TRY(pso.generation_, r.u64());
    VX_TRY(pso.evaluations_, r.u64());
    VX_TRY(bool has_best, r.option_tag());
    if (has_best) {
        VX_TRY(Individual best, Individual::read(r));
        pso.best_.emplace(std::move(best));
    }
    VX_TRY(pso.best_generation_, r.u64());

    // What moving and re-scoring rely on; every state the writer makes passes.
    const std::size_t n = pso.particles_.size(), genes = pso.real_.size();
    if (n < 2 || n > kMaxCount) return compact::reject();
    if (!check_topology(pso.topology_) || !check_inertia(pso.inertia_) ||
        !check_acceleration(pso.acceleration_.first, pso.acceleration_.second) ||
        !check_max_velocity(pso.max_velocity_))
        return compact::reject();
    // move uses one gene index for the position, velocity, both bests and bounds without checking
    // lengths, so every list must match the gene count.
    auto fits = [genes](const Individual& m) { return m.genome().size() == genes; };
    const auto& particles = pso.particles_.individuals;
    if (!std::all_of(particles.begin(), particles.end(), fits)) return compact::reject();
    if (pso.velocities_.size() != n ||
        !std::all_of(pso.velocities_.begin(), pso.velocities_.end(), [genes](const Velocity& v) { return v.size() == genes; }))
        return compact::reject();
    // Before the first tell this list must be empty, because that tell appends one entry per
    // particle.
    if (pso.personal_bests_.size() != (pso.started_ ? n : 0) ||
        !std::all_of(pso.personal_bests_.begin(), pso.personal_bests_.end(), fits))
        return compact::reject();
    // Re-scoring indexes the personal bests, which exist only once the swarm has started.
    if (pso.rescore_pending_ && !pso.started_) return compact::reject();
    // With no ask pending these lists need no check: ask clears indices_ and ask_again clears
    // rescore_batch_ before filling them.
    if (pso.asked_) {
        // A pending ask hands out its whole pool in order, and a re-scoring
        // batch holds exactly the extra personal bests that its tell reads.
        const auto pool = pso.pool();
        if (pso.indices_.size() != pool.size()) return compact::reject();
        for (std::size_t i = 0; i < pso.indices_.size(); ++i)
            if (pso.indices_[i] != i) return compact::reject();
        if (pso.rescore_pending_) {
            // tell accepts as many values as there are indices, and rescore then reads n plus one
            // for each differing best. With 3 particles and 2 differing bests the batch must hold
            // 5, or rescore would read past the values.
            std::size_t differing = 0;
            for (std::size_t i = 0; i < n; ++i)
                if (!(pso.personal_bests_[i].genome() == particles[i].genome())) ++differing;
            if (pool.size() != n + differing) return compact::reject();
        }
    }
    return pso;
}

}  // namespace varnexis::algorithm::pso
