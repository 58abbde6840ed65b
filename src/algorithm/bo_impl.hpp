// Template bodies of Bayesian optimisation; included only by bo.cpp.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_set>

#include <fmt/format.h>

#include "algorithm/bo.hpp"
#include "algorithm/bo/distinct.hpp"
#include "algorithm/bounded_minimize.hpp"
#include "interrupt.hpp"
#include "math.hpp"
#include "operator/operator.hpp"
#include "pool.hpp"
#include "rng.hpp"
#include "work_meter.hpp"

namespace varnexis::algorithm::bo {

namespace detail {

// Bounds the initial design, the lattices random_point is willing to list, and the counts a stored
// state may carry.
inline constexpr std::uint64_t kMaxCount = std::uint64_t{1} << 24;
inline constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Used by both prepare and set_acquisition: the bound may be chosen before or after the number of
// constraints is known, and either order has to be refused.
inline Error ucb_with_constraints(std::uint64_t m) {
    return Error::invalid_setting(
        "acquisition",
        fmt::format("the fitness function gives {} constraints, and Bayesian optimization with constraints weighs "
                    "the expected improvement (or its logarithm, or the probability of improvement) by the "
                    "probability of feasibility: the upper confidence bound can't be weighed so",
                    m));
}

// Sorts positions by value, largest first, NaN as -inf, ties by position.
inline void order_descending(std::vector<std::size_t>& order, std::span<const double> values) {
    order.resize(values.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // A bare NaN comparison would break the strict weak ordering std::stable_sort needs, so NaN is
    // replaced before the keys are compared. The values 1, NaN, 3, 1 give the order 2, 0, 3, 1.
    auto key = [&](std::size_t i) {
        return fitness::detail::total_key(std::isnan(values[i]) ? kNegInf : values[i]);
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) > key(b); });
}

// Folds the genes in one after another, so their order counts. The unsigned products wrap by
// definition, and a collision costs only time, since the set that uses this hash also compares the
// vectors themselves.
struct GenesHash {
    std::size_t operator()(const std::vector<std::int64_t>& genes) const noexcept {
        std::uint64_t h = 0x243f6a8885a308d3;
        for (std::int64_t v : genes) {
            h ^= static_cast<std::uint64_t>(v);
            h *= 0x9e3779b97f4a7c15;
            h ^= h >> 29;
        }
        return static_cast<std::size_t>(h);
    }
};

// Used before any drawing, when the box is plainly too small, and again if a walk through the
// whole box leaves the design short.
inline Error too_few_genomes(const genome::real::Real& box, std::uint64_t p) {
    const space::uint128 size = space::box_size(box);
    return Error::invalid_setting("initial_points", fmt::format("at most the {} genomes of the box, got {}", size, p));
}

template <class G>
bool contains(std::span<const G> list, const G& g) {
    // A genome that is absent costs a pass over the whole list, which is_new pays for each new
    // candidate.
    return std::find(list.begin(), list.end(), g) != list.end();
}

}  // namespace detail

// ----------------------------------------------------------------- builder

template <class Rep>
Result<Bo<Rep>> BoBuilder<Rep>::build() && {
    using Space = space::Space<Rep>;
    const model::gp::Scaling scaling = Space::scaling(representation);
    const std::uint64_t d = scaling.dimension();
    if (d == 0)
        return std::unexpected(
            Error::invalid_setting("representation", "Bayesian optimization needs a gene with more than one value"));
    // Counts only the dimensions the scaling searches: with 3 of them the default design has 8
    // points.
    std::uint64_t p = initial_points.value_or(2 * d + 2);
    if (p == 0) return std::unexpected(Error::invalid_setting("initial_points", "must be at least 1, got 0"));
    if (p > detail::kMaxCount)
        return std::unexpected(Error::invalid_setting(
            "initial_points", fmt::format("must be at most {} (2^24), got {}", detail::kMaxCount, p)));
    if constexpr (Space::kLattice) {
        const space::uint128 lattice = space::lattice_size(representation);
        // Only a size the user asked for is refused; a default that is too large is cut down
        // below. Two genes of two values each have a default of 6 and a lattice of 4, so p becomes
        // 4.
        if (initial_points && static_cast<space::uint128>(p) > lattice) {
            // The size is below p <= 2^24 here, so it prints as a 64-bit number.
            return std::unexpected(Error::invalid_setting(
                "initial_points", fmt::format("at most the {} points of the lattice, got {}",
                                              static_cast<std::uint64_t>(lattice), p)));
        }
        // Capped before narrowing, because a lattice of exactly 2^64 points would otherwise turn
        // into 0.
        const std::uint64_t cap = lattice > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(lattice);
        p = std::min(p, cap);
    } else {
        // A box of fewer genomes than the design would redraw its repeats for
        // ever, so it is refused, the default design size too.
        if (static_cast<space::uint128>(p) > space::box_size(representation))
            return std::unexpected(detail::too_few_genomes(representation, p));
    }
    const std::uint64_t n = initial_genomes.size();
    // Also protects the set below, which has room for p entries: the given genomes and the p - n
    // generated ones together never exceed it.
    if (n > p)
        return std::unexpected(Error::invalid_setting(
            "initial_genomes", fmt::format("at most the initial points, {}, got {}", p, n)));
    // Up to 2^24 points each way: the duplicate tests go by hash, and Ctrl-C
    // may come first. A stopped build returns a short design, which its
    // caller discards, since the run then ends with the user's interrupt.
    const std::uint64_t genes = representation.size();
    interrupt::WorkMeter meter;
    space::DistinctSet<Genome> seen(static_cast<std::size_t>(p));
    const std::span<const Genome> given(initial_genomes);
    for (std::size_t j = 0; j < initial_genomes.size(); ++j) {
        VX_TRY_VOID(representation.validate(initial_genomes[j]));
        // The lookup must come before the insert, which does not look for duplicates itself.
        if (seen.contains(given, initial_genomes[j]))
            return std::unexpected(Error::invalid_setting(
                "initial_genomes", fmt::format("genome {} is given twice: {}", j, initial_genomes[j].debug())));
        seen.insert(given, j);
        if (meter.stop_requested(genes + 1)) break;
    }
    VX_TRY_VOID(acquisition.check());
    VX_TRY_VOID(model::gp::Noise::validate(noise));
    if (raw_samples == 0) return std::unexpected(Error::invalid_setting("raw_samples", "must be at least 1, got 0"));
    VX_TRY_VOID(operators::check_size("raw_samples", raw_samples));
    // The raw samples are known to be at least 1 by now, so the allowed range is not empty.
    if (acquisition_starts == 0 || acquisition_starts > raw_samples)
        return std::unexpected(Error::invalid_setting(
            "acquisition_starts",
            fmt::format("must be at least 1 and at most the raw samples, {}, got {}", raw_samples, acquisition_starts)));
    if (hyperparameter_starts == 0)
        return std::unexpected(Error::invalid_setting("hyperparameter_starts", "must be at least 1, got 0"));
    VX_TRY_VOID(operators::check_size("hyperparameter_starts", hyperparameter_starts));
    VX_TRY_VOID(check_batch(batch));

    // A seed drawn here is kept in the state like a given one, so every later stream can be
    // derived again from it.
    const std::uint64_t the_seed = seed ? *seed : rng::StreamRng::from_entropy().next_u64();

    // The given genomes keep their indices 0 to n - 1 in the design, so the positions already
    // entered in `seen` stay right after the move.
    std::vector<Genome> design = std::move(initial_genomes);
    if (p > n && !interrupt::stopped()) {
        auto stream = rng::StreamRng::seed_from_u64(the_seed).derive(0);
        VX_TRY(std::vector<Genome> generated, Space::design(representation, p - n, stream));
        design.reserve(static_cast<std::size_t>(p));
        // Enough draws to fill even a box that holds just p genomes many times
        // over. Draws reach a box's genomes at unequal odds, and -0.0 never,
        // so on a box of barely p genomes they can run out: the box's own
        // genomes that the design lacks, in their order, then fill the rest.
        constexpr std::uint64_t kFewRedraws = 1000;
        // One budget for the whole design, not for each genome. For 10 missing genomes it is 64 *
        // 10 + 1000 = 1640 redraws.
        const std::uint64_t allowed = 64 * (p - n) + kFewRedraws;
        [[maybe_unused]] std::uint64_t redraws = allowed;
        // On such a box a redraw nearly always repeats the design: past the
        // first few, a bit per genome of the box, if it holds few enough,
        // tells so without reading the design's genomes.
        [[maybe_unused]] std::optional<space::BoxBits> bits;
        // Asks whichever record is in use. Both must hold the complete design at all times, which
        // is why additions go through `keep`.
        auto held = [&](const Genome& g) {
            if constexpr (!Space::kLattice)
                if (bits) return bits->contains(g);
            return seen.contains(std::span<const Genome>(design), g);
        };
        // Takes its genome by value because the walk passes its own current genome, which has to
        // stay intact for the next step. The push comes first, since the insert reads the genome
        // back from the list.
        auto keep = [&](Genome g) {
            design.push_back(std::move(g));
            seen.insert(std::span<const Genome>(design), design.size() - 1);
            if constexpr (!Space::kLattice)
                if (bits) bits->insert(design.back());
        };
        bool ran_out = false;
        for (Genome& g : generated) {
            // A lattice has no budget here: p is at most its size, so as long as the design lacks
            // a genome there is an unused point left to draw. On a box the redraws are counted.
            while (held(g)) {
                if constexpr (!Space::kLattice) {
                    if (redraws == 0) {
                        ran_out = true;
                        break;
                    }
                    // True once, after the first 1000 redraws: with a budget of 1640, when 640 are
                    // left.
                    if (--redraws == allowed - kFewRedraws) {
                        // The bits keep a pointer to `representation`, which is therefore moved
                        // into the state only after this block. For a box of more than 2^27
                        // genomes nothing comes back, and the hash set goes on answering.
                        bits = space::BoxBits::of(representation);
                        // The genomes accepted so far are entered in one go; from here on `keep`
                        // adds the later ones.
                        if (bits)
                            for (const Genome& kept : design) bits->insert(kept);
                    }
                }
                Space::redraw(representation, stream, g);
                if (meter.stop_requested(2 * genes + 1)) break;
            }
            // Has to come before `keep`: when the redraws ran out, g is still a repeat and must
            // not enter the design.
            if (ran_out || meter.stop_requested(genes + 1)) break;
            keep(std::move(g));
        }
        if constexpr (!Space::kLattice) {
            if (ran_out) {
                // The box holds at least p genomes, and each one looked at
                // is new or in the design: at most p are looked at.
                space::BoxWalk walk(representation);
                // Looks at the first genome before any step. The size is tested before advancing,
                // so the walk ends as soon as the design is full.
                do {
                    if (meter.stop_requested(genes + 1)) break;
                    if (!held(walk.current())) keep(walk.current());
                } while (design.size() < p && walk.advance());
                if (design.size() < p && !interrupt::stopped())
                    return std::unexpected(detail::too_few_genomes(representation, p));
            }
        }
    }

    typename Bo<Rep>::State s;
    s.representation = std::move(representation);
    s.initial_points = p;
    s.acquisition = acquisition;
    s.kernel = kernel;
    s.noise = noise;
    s.output = output;
    s.raw_samples = raw_samples;
    s.acquisition_starts = acquisition_starts;
    s.hyperparameter_starts = hyperparameter_starts;
    s.batch = batch;
    s.fantasy = fantasy;
    s.objective = objective;
    s.seed = the_seed;
    s.design_points = std::move(design);
    return Bo<Rep>(std::move(s));
}

// ----------------------------------------------------------------- streams and space

template <class Rep>
rng::StreamRng Bo<Rep>::stream(std::uint64_t purpose) const {
    // Starts from the seed on every call, so a stream depends on its purpose and not on what was
    // drawn before. Purpose 0 is the initial design, 1 the objective's fit, 2 the acquisition
    // search, 3 random points and 4 the constraint fits; a new use needs a number of its own, or
    // it repeats the draws of another.
    return rng::StreamRng::seed_from_u64(s_.seed).derive(purpose);
}

template <class Rep>
bool Bo<Rep>::is_new(const Genome& g, std::span<const Genome> a, std::span<const Genome> b) const {
    // Compares with every evaluated genome and then with the two lists. Pending candidates are not
    // looked at: during an ask they have been cleared, and the batch being built comes in as one
    // of the lists.
    for (const auto& ind : s_.population.individuals)
        if (ind.genome() == g) return false;
    return !detail::contains(a, g) && !detail::contains(b, g);
}

// Draws up to 1000 genomes and returns the first unknown one. If a lattice yields none, it may be
// nearly used up, so a small one is listed and searched for a free point. `key` is the generation
// and `sub_key` the place in the batch, which gives each place draws of its own.
template <class Rep>
std::optional<typename Bo<Rep>::Genome> Bo<Rep>::random_point(std::uint64_t key, std::uint64_t sub_key,
                                                              std::span<const Genome> avoid_a,
                                                              std::span<const Genome> avoid_b) const {
    auto r = stream(3).derive(key);
    // Place 0 uses the generation's stream itself, so a batch of one and the first place of a
    // larger batch start from the same draws.
    if (sub_key != 0) r = r.derive(sub_key);
    // Every draw is compared with every known genome, of which there may be
    // millions: a stopped search finds nothing, and its ask is discarded.
    interrupt::WorkMeter meter;
    // The cost of one draw as the meter counts it: about one comparison for each known genome.
    const std::uint64_t known_work = s_.population.size() + avoid_a.size() + avoid_b.size() + 1;
    constexpr int kDraws = 1000;
    for (int i = 0; i < kDraws; ++i) {
        if (meter.stop_requested(known_work)) return std::nullopt;
        Genome g = Space::random_genome(s_.representation, r);
        if (is_new(g, avoid_a, avoid_b)) return g;
        // A real box so narrow that every drawable genome is known would loop
        // for ever; its last draw stands in after the budget.
        if constexpr (!Space::kLattice)
            if (i + 1 == kDraws) return g;
    }
    if constexpr (Space::kLattice) {
        const space::uint128 size = space::lattice_size(s_.representation);
        const space::uint128 known =
            static_cast<space::uint128>(s_.population.size()) + avoid_a.size() + avoid_b.size();
        // Goes on only if a free point must exist and the whole lattice is small enough to list.
        if (known < size && size <= detail::kMaxCount) {
            // Up to 2^24 points against every known genome: look them up by value.
            std::unordered_set<std::vector<std::int64_t>, detail::GenesHash> seen;
            seen.reserve(static_cast<std::size_t>(known));
            const std::uint64_t genes = s_.representation.size();
            // Returns whether to stop, so the three loops below can fill the set and watch for the
            // interrupt in one call.
            auto enter = [&](const std::vector<std::int64_t>& g) {
                seen.insert(g);
                return meter.stop_requested(genes + 1);
            };
            for (const auto& ind : s_.population.individuals)
                if (enter(ind.genome().genes)) return std::nullopt;
            for (const auto& g : avoid_a)
                if (enter(g.genes)) return std::nullopt;
            for (const auto& g : avoid_b)
                if (enter(g.genes)) return std::nullopt;
            auto all = Space::enumerate(s_.representation, detail::kMaxCount);
            // An interrupted listing still comes back as a value, only short, so the interrupt is
            // asked for separately. Otherwise the first free point in lattice order is taken,
            // which makes the choice repeatable.
            if (all && !interrupt::stopped())
                for (Genome& g : *all)
                    if (!seen.contains(g.genes)) return std::move(g);
        }
    }
    return std::nullopt;
}

template <class Rep>
std::vector<double> Bo<Rep>::unit_of(std::span<const double> point) const {
    // A point of the wrong length is treated as an internal error, so callers check the length
    // before they get here.
    if (point.size() != s_.representation.size())
        internal_error(fmt::format("a genome of {} genes", s_.representation.size()));
    const model::gp::Scaling scaling = Space::scaling(s_.representation);
    std::vector<double> u(scaling.dimension());
    scaling.to_unit(point, u);
    // On a lattice the point is moved to the lattice point it rounds to and scaled again. The
    // surrogate is then asked where a real candidate could lie, not between two integers.
    if constexpr (Space::kLattice) {
        Genome snapped = Space::genome_at(s_.representation, scaling, u);
        Space::to_unit(scaling, snapped, u);
    }
    return u;
}

// ----------------------------------------------------------------- prepare, tell, best

template <class Rep>
Result<void> Bo<Rep>::prepare(const engine::Provided& provided) {
    const std::uint64_t m = provided.constraints;
    if (m > 0 && s_.acquisition.kind == Acquisition::Kind::UpperConfidenceBound)
        return std::unexpected(detail::ucb_with_constraints(m));
    const std::uint64_t stored = s_.constraints.value_or(0);
    // Stored constraint values are rows of m numbers, so m can change only while there are no
    // evaluations. With 10 evaluations of 2 constraints, the 20 numbers could not be read as rows
    // of 3.
    if (!s_.population.empty() && m != stored)
        return std::unexpected(Error::invalid_setting(
            "fitness", fmt::format("the fitness function gives {} constraints, and the evaluations so far have {}", m,
                                   stored)));
    s_.constraints = m;
    // One slot for each constraint, empty until its model has been fitted.
    s_.constraint_parameters.resize(static_cast<std::size_t>(m));
    return {};
}

template <class Rep>
Result<void> Bo<Rep>::tell(std::span<const fitness::Fitness> values) {
    // Hands over extras without constraint values, so this way in is for fitness functions without
    // constraints; with them, tell_evaluations asks for the values.
    engine::extras::BatchExtras none;
    return tell_evaluations(values, none);
}

template <class Rep>
Result<void> Bo<Rep>::tell_evaluations(std::span<const fitness::Fitness> values, engine::extras::BatchExtras& extras) {
    if (!s_.asked) return std::unexpected(Error::tell_without_ask());
    const std::size_t n = values.size();
    if (n != s_.pending.size()) return std::unexpected(Error::fitness_count(s_.pending.size(), n));
    const std::size_t m = static_cast<std::size_t>(s_.constraints.value_or(0));
    std::span<const double> rows;
    if (m > 0) {
        // Dividing the size by m, rather than multiplying n by m, keeps a large count from
        // wrapping in the test. For 3 constraints and 10 candidates at least 30 values are needed.
        const bool ok = extras.constraint_values && extras.constraints == m &&
                        n <= extras.constraint_values->size() / m;
        if (!ok)
            return std::unexpected(Error::invalid_setting(
                "fitness", fmt::format("Bayesian optimization with {} constraints needs their values with each "
                                       "fitness: tell them with `tell_evaluations` (as the engines do), from a "
                                       "fitness function that provides them",
                                       m)));
        rows = *extras.constraint_values;
    }
    // Nothing has been changed up to here, so a tell that was refused leaves the ask open and can
    // be repeated with correct values.
    s_.asked = false;
    s_.evaluations += n;
    s_.indices.clear();
    auto store_row = [&](std::size_t i, const fitness::Fitness& f, double* out) {
        // A candidate whose fitness is NaN gets NaN for its constraints as well, and fit then
        // leaves the row out of the constraint models too.
        for (std::size_t j = 0; j < m; ++j) out[j] = std::isnan(f.value()) ? std::nan("") : rows[i * m + j];
    };
    // Up to 2^24 candidates: Ctrl-C may end the pass early, and the engine
    // then discards the tell. A stopped pass leaves every shape consistent.
    interrupt::WorkMeter meter;
    const std::uint64_t work = s_.representation.size() + m + 1;
    // A re-evaluation adds no individuals and no generation. build_ask offered the population in
    // its own order, so value i belongs to individual i and overwrites its fitness and its row.
    if (s_.reevaluating) {
        s_.reevaluating = false;
        s_.pending.clear();
        const std::size_t count = std::min(n, s_.population.size());
        for (std::size_t i = 0; i < count; ++i) {
            if (meter.stop_requested(work)) break;
            s_.population.individuals[i].fitness = values[i];
            store_row(i, values[i], s_.constraint_values.data() + i * m);
        }
        // The old best may have become worse, so its record is dropped and the whole population is
        // compared again.
        s_.best.reset();
        update_best(0);
        return {};
    }
    const std::size_t before = s_.population.size();
    // The initial design leaves the generation as it is; each later batch adds one.
    if (before > 0) ++s_.generation;
    s_.population.individuals.reserve(before + n);
    // Sized before the loop because store_row writes through a plain pointer.
    s_.constraint_values.resize((before + n) * m);
    std::size_t told = 0;
    for (; told < n && !meter.stop_requested(work); ++told) {
        Individual& cand = s_.pending[told];
        // Read before the candidate is moved from in the next statement.
        const std::uint32_t age = cand.age;
        s_.population.individuals.emplace_back(std::move(cand).into_genome(), values[told], age);
        store_row(told, values[told], s_.constraint_values.data() + (before + told) * m);
    }
    // Cuts off the rows a stopped pass did not reach. The number of rows must equal the number of
    // individuals, or `consistent` refuses the state when it is read back.
    s_.constraint_values.resize((before + told) * m);
    s_.pending.clear();
    update_best(before);
    return {};
}

// Compares individuals from index `from` on with the best so far. The first one is taken whatever
// its fitness; after that a missing or NaN fitness never replaces anything, while an ordinary one
// replaces a best that is missing or NaN. A smaller violation wins before the objective is looked
// at, and a full tie keeps the earlier individual.
template <class Rep>
void Bo<Rep>::update_best(std::size_t from) {
    using fitness::detail::total_key;
    const auto& inds = s_.population.individuals;
    for (std::size_t i = from; i < inds.size(); ++i) {
        const Individual& ind = inds[i];
        bool replace = !s_.best;
        if (!replace && ind.fitness && !std::isnan(ind.fitness->value())) {
            const auto& b = s_.best->fitness;
            if (!b || std::isnan(b->value())) {
                replace = true;
            } else {
                const auto vi = total_key(ind.fitness->violation()), vb = total_key(b->violation());
                if (vi < vb) {
                    replace = true;
                } else if (vi == vb) {
                    const auto a = total_key(ind.fitness->value()), c = total_key(b->value());
                    replace = fitness::minimise(s_.objective) ? a < c : a > c;
                }
            }
        }
        if (replace) {
            s_.best = ind;
            s_.best_generation = s_.generation;
            // Counts from 1. When 5 values join 10 individuals, evaluations is 15 and index 12
            // gives 15 - 15 + 12 + 1 = 13. After those 15 are evaluated again, evaluations is 30
            // and the same index gives 28.
            s_.best_evaluation = s_.evaluations - inds.size() + i + 1;
        }
    }
}

template <class Rep>
bool Bo<Rep>::is_finished() const noexcept {
    if constexpr (Space::kLattice) {
        // A pending re-evaluation still has to be asked and told, even if every lattice point is
        // known.
        if (s_.reevaluating) return false;
        // Counting is enough because batches take only points that is_new accepts, so each
        // individual stands for a different lattice point.
        return static_cast<space::uint128>(s_.population.size()) >= space::lattice_size(s_.representation);
    } else {
        return false;
    }
}

template <class Rep>
Result<void> Bo<Rep>::reevaluate() {
    if (s_.asked) return std::unexpected(Error::reevaluation_out_of_turn());
    // With nothing evaluated yet the flag stays off, and the next ask offers the initial design as
    // usual.
    if (!s_.population.empty()) s_.reevaluating = true;
    return {};
}

// ----------------------------------------------------------------- run-time controls

template <class Rep>
std::optional<double> Bo<Rep>::acquisition_at(std::span<const double> point) const {
    // There is no surrogate before the first fit, or after an ask whose fit failed, since fit
    // drops the old one at its start.
    if (!s_.surrogate) return std::nullopt;
    const std::vector<double> u = unit_of(point);
    // The search points into the stored surrogate and must not outlive it; here it is used at
    // once.
    Search search{s_.acquisition, &*s_.surrogate, s_.surrogate->objective_model.scale};
    return search.value(u);
}

template <class Rep>
std::optional<double> Bo<Rep>::probability_of_feasibility_at(std::span<const double> point) const {
    // The same models answer as in acquisition_at: those of the last ask, without the assumed
    // values of its batch.
    if (!s_.surrogate) return std::nullopt;
    const std::vector<double> u = unit_of(point);
    const Surrogate& sur = *s_.surrogate;
    const std::size_t k = std::min(sur.constraint_models.size(), sur.thresholds.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
        auto [mu, var] = sur.constraint_models[i].predict_unit(u);
        // The threshold is already in the units of the model. With threshold 0.5, mean 0 and
        // variance 0.25, z is 0.5 / 0.5 = 1. The floor under the variance keeps the division
        // finite where the model is certain.
        const double z = (sur.thresholds[i] - mu) / std::sqrt(std::max(var, 1e-12));
        // Adding logarithms keeps many small probabilities from underflowing one after another.
        // Without constraints the sum stays 0 and the answer is 1.
        sum += acquisition::log_cdf(z);
    }
    return math::exp(sum);
}

template <class Rep>
Result<void> Bo<Rep>::set_acquisition(Acquisition acquisition) {
    VX_TRY_VOID(acquisition.check());
    if (acquisition.kind == Acquisition::Kind::UpperConfidenceBound && s_.constraints && *s_.constraints > 0)
        return std::unexpected(detail::ucb_with_constraints(*s_.constraints));
    // acquisition_at follows the new choice at once, while an ask that is already open keeps the
    // candidates it has.
    s_.acquisition = acquisition;
    return {};
}

template <class Rep>
Result<void> Bo<Rep>::set_batch(std::uint64_t batch) {
    VX_TRY_VOID(check_batch(batch));
    // Read when the next batch is built; the tell for an open ask still expects the old number of
    // values.
    s_.batch = batch;
    return {};
}

// ----------------------------------------------------------------- ask

template <class Rep>
Candidates<typename Bo<Rep>::Genome> Bo<Rep>::ask() {
    // Asking again before a tell returns the same candidates and draws nothing new. The flag is
    // set only after the build has finished.
    if (!s_.asked) {
        build_ask();
        s_.asked = true;
    }
    return Candidates<Genome>(s_.pending, s_.indices);
}

// The design and the population have up to 2^24 points each, so their copies
// ask the interrupt watch; a stopped ask is short, and the engine discards it.
template <class Rep>
void Bo<Rep>::build_ask() {
    s_.pending.clear();
    interrupt::WorkMeter meter;
    const std::uint64_t genes = s_.representation.size();
    // Must be tested before the other cases, since the population is not empty here and a new
    // batch would be built instead. The order of the copies is what lets tell_evaluations write
    // the values back by index.
    if (s_.reevaluating) {
        for (const auto& ind : s_.population.individuals) {
            if (meter.stop_requested(genes + 1)) break;
            s_.pending.emplace_back(ind.genome());
        }
    } else if (s_.population.empty()) {
        // Copied, not moved: the design stays in the state and is part of its stored form.
        for (const auto& g : s_.design_points) {
            if (meter.stop_requested(genes + 1)) break;
            s_.pending.emplace_back(g);
        }
    } else {
        std::vector<Genome> batch;
        // Random points step in when no model can be fitted. An interrupt also makes fit return
        // nothing, so it is ruled out before the fallback starts more work.
        if (auto fitted = fit())
            model_batch(std::move(*fitted), batch);
        else if (!interrupt::stopped())
            random_batch(batch);
        for (Genome& g : batch) s_.pending.emplace_back(std::move(g));
    }
    // Each candidate is its own entry: index i refers to pending i.
    s_.indices.resize(s_.pending.size());
    std::iota(s_.indices.begin(), s_.indices.end(), std::size_t{0});
}

// Turns the population into unit coordinates and targets, fits one model for the objective and one
// for each constraint, and gathers what the batch needs: the incumbent, a starting point for the
// climbs and the values a liar may assume. If any step fails it returns nothing.
template <class Rep>
std::optional<typename Bo<Rep>::Fitted> Bo<Rep>::fit() {
    // Dropped first, so that after a failed fit the run-time queries find no model rather than an
    // outdated one.
    s_.surrogate.reset();
    // The generation being asked for. The counter itself moves only in the tell, so repeating the
    // fit from the same state derives the same seeds.
    const std::uint64_t g = s_.generation + 1;
    const std::size_t m = static_cast<std::size_t>(s_.constraints.value_or(0));
    if (s_.constraint_parameters.size() < m) s_.constraint_parameters.resize(m);
    const model::gp::Scaling scaling = Space::scaling(s_.representation);
    const std::size_t d = scaling.dimension(), n = s_.population.size();
    const auto& inds = s_.population.individuals;

    // The passes over the points ask the interrupt watch: there may be
    // millions. A stopped fit gives nothing, and the engine discards the ask.
    interrupt::WorkMeter meter;
    // One row of d numbers for each individual: individual i starts at i * d.
    std::vector<double> x(n * d);
    for (std::size_t i = 0; i < n; ++i) {
        if (meter.stop_requested(d + 1)) return std::nullopt;
        Space::to_unit(scaling, inds[i].genome(), std::span<double>(x).subspan(i * d, d));
    }

    std::vector<std::optional<double>> oriented(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (meter.stop_requested(1)) return std::nullopt;
        const auto& f = inds[i].fitness;
        // Maximised values are negated, so everything below looks for the smallest. A value that
        // is not finite leaves its entry empty but keeps its place, so row i of x still belongs to
        // target i.
        if (f && std::isfinite(f->value())) oriented[i] = fitness::minimise(s_.objective) ? f->value() : -f->value();
    }
    auto targets = transform(oriented, s_.output == Output::Log);
    if (!targets || interrupt::stop_requested()) return std::nullopt;

    model::gp::FitSettings settings{s_.noise, s_.hyperparameter_starts, 0, s_.kernel};
    settings.seed = stream(1).derive(g).next_u64();
    std::optional<std::span<const double>> previous;
    if (s_.objective_parameters) previous = *s_.objective_parameters;
    auto objective = model::gp::GaussianProcess::fit_unit(settings, scaling, x, *targets, previous);
    if (!objective) return std::nullopt;
    // Replaced only after a successful fit, so a failure leaves the earlier parameters for the
    // next attempt.
    s_.objective_parameters = objective->parameters;

    Fitted out;
    for (std::size_t j = 0; j < m; ++j) {
        std::vector<std::optional<double>> column(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (meter.stop_requested(1)) return std::nullopt;
            // Takes column j out of the rows. With 3 constraints, constraint 1 of individual 4 is
            // entry 4 * 3 + 1 = 13.
            const double v = s_.constraint_values[i * m + j];
            if (std::isfinite(v)) column[i] = v;
        }
        // The log setting applies to the objective alone, so constraints are passed without it.
        auto ctargets = transform(column, false);
        if (!ctargets) return std::nullopt;
        // A separate stream for each constraint, so adding one does not change the seeds of those
        // before it.
        settings.seed = stream(4).derive(g).derive(j).next_u64();
        std::optional<std::span<const double>> cprev;
        if (s_.constraint_parameters[j]) cprev = *s_.constraint_parameters[j];
        auto model = model::gp::GaussianProcess::fit_unit(settings, scaling, x, *ctargets, cprev);
        if (!model) return std::nullopt;
        s_.constraint_parameters[j] = model->parameters;
        // A constraint is met at or below zero, and this is zero in the units of the model: offset
        // 2 and scale 4 give -0.5. It must be worked out before the model is moved away in the
        // next statement.
        out.base.thresholds.push_back((0.0 - model->offset) / model->scale);
        out.base.constraint_models.push_back(std::move(*model));
    }

    std::optional<std::size_t> winner;
    for (std::size_t i = 0; i < n; ++i) {
        if (!oriented[i]) continue;
        // With constraints only a feasible individual may set the value to beat; without any, a
        // finite value is enough. Equal targets keep the earlier row.
        if (m > 0 && !(inds[i].fitness && inds[i].fitness->violation() == 0.0)) continue;
        if (!winner || (*targets)[i] < (*targets)[*winner]) winner = i;
    }
    // Put into the objective model's units in the same way as the thresholds. With no winner it is
    // not set here.
    if (winner) out.base.incumbent = ((*targets)[*winner] - objective->offset) / objective->scale;

    std::size_t start_row = 0;
    if (winner) {
        start_row = *winner;
    } else {
        // With no feasible individual the climbs start from the one that breaks the constraints
        // least. A missing or NaN fitness counts as infinitely bad, and if all of them are so, row
        // 0 is used.
        double least = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < n; ++i) {
            const auto& f = inds[i].fitness;
            const double v = (f && !std::isnan(f->value())) ? f->violation() : std::numeric_limits<double>::infinity();
            if (v < least) {
                least = v;
                start_row = i;
            }
        }
    }
    out.start.assign(x.begin() + static_cast<std::ptrdiff_t>(start_row * d),
                     x.begin() + static_cast<std::ptrdiff_t>(start_row * d + d));

    // Gathers what a constant liar may claim. The values 1, NaN, 3 and 8 give the minimum 1, the
    // maximum 8 and the mean 4.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo, sum = 0.0;
    std::size_t counted = 0;
    for (double v : objective->values) {
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
        ++counted;
    }
    out.liar_min = lo;
    out.liar_max = hi;
    out.liar_mean = sum / static_cast<double>(counted);
    // Moved last, since the incumbent and the liar values above still read from it.
    out.base.objective_model = std::move(*objective);
    return out;
}

// Chooses the batch one point at a time. After each choice the model is conditioned on an assumed
// result there, so the next search sees the point as evaluated and tends to look elsewhere. Real
// results replace these assumptions at the next fit.
template <class Rep>
void Bo<Rep>::model_batch(Fitted&& fitted, std::vector<Genome>& batch) {
    const Surrogate& s0 = fitted.base;
    const model::gp::Scaling& scaling = s0.objective_model.scaling;
    const std::size_t d = scaling.dimension();
    std::optional<Surrogate> conditioned;
    Fantasies fantasies;
    const std::vector<Genome> avoid = s_.excluded_points;

    auto fantasise = [&](const Genome& genome) {
        const Surrogate& cur = conditioned ? *conditioned : s0;
        std::vector<double> u(d);
        Space::to_unit(scaling, genome, u);
        double value;
        // A believer assumes what the current model predicts, earlier assumptions included, while
        // a liar assumes the same value at every point.
        if (s_.fantasy.kind == Fantasy::Kind::Believer) {
            value = cur.objective_model.predict_unit(u).first;
        } else {
            switch (s_.fantasy.liar) {
                case Fantasy::LiarValue::Min: value = fitted.liar_min; break;
                case Fantasy::LiarValue::Mean: value = fitted.liar_mean; break;
                default: value = fitted.liar_max; break;
            }
        }
        std::vector<double> cv;
        cv.reserve(cur.constraint_models.size());
        // Constraints use the predicted mean in either case; the liar setting concerns the
        // objective only.
        for (const auto& cm : cur.constraint_models) cv.push_back(cm.predict_unit(u).first);
        fantasies.push(u, value, cv);
        // Conditions the original model on all assumptions so far, not the last conditioned one on
        // the newest. If that fails, the previous model stays in use and the point remains in the
        // list for the next attempt. `cur` may refer to the object replaced here, so it must not
        // be read after this line.
        if (auto c = condition(s0, fantasies)) conditioned = std::move(c);
    };
    // Excluded points are assumed evaluated before the first search, so even the first choice
    // takes them into account.
    for (const Genome& g : avoid) fantasise(g);

    const std::uint64_t g = s_.generation + 1;
    for (std::uint64_t k = 0; k < s_.batch; ++k) {
        // A stopped search finds nothing: the batch ends short, and the engine discards it.
        if (interrupt::stop_requested()) break;
        // Looked up again in each round, because the last call of `fantasise` may have replaced
        // the model.
        const Surrogate& cur = conditioned ? *conditioned : s0;
        Search search{s_.acquisition, &cur, cur.objective_model.scale};
        std::vector<Candidate> candidates;
        if constexpr (Space::kLattice)
            candidates = maximize_lattice(search, k, fitted.start, avoid, batch);
        else
            candidates = maximize(search, k, fitted.start);
        std::optional<Genome> chosen;
        // The candidates come best first, so the first acceptable one is the best that may be
        // used.
        for (Candidate& c : candidates) {
            // On a lattice -inf marks a known point or a value that was NaN, and neither is worth
            // taking ahead of a random point.
            if constexpr (Space::kLattice)
                if (std::isnan(c.value) || c.value == detail::kNegInf) continue;
            // A climb in a real box can end on a genome that is already known, so the acquisition
            // value alone does not decide.
            if (is_new(c.genome, avoid, batch)) {
                chosen = std::move(c.genome);
                break;
            }
        }
        if (!chosen) {
            // Nothing at all comes back when the lattice offers no free point or the search was
            // stopped; the batch then stays shorter than asked for.
            chosen = random_point(g, k, avoid, batch);
            if (!chosen) break;
        }
        // Skipped for the last point, as no search follows it. It must come before the genome is
        // moved into the batch.
        if (k + 1 < s_.batch) fantasise(*chosen);
        batch.push_back(std::move(*chosen));
    }
    // The model without assumptions is what the run-time queries see. The move comes last because
    // s0, scaling and perhaps `cur` refer to it.
    s_.surrogate = std::move(fitted.base);
}

template <class Rep>
void Bo<Rep>::random_batch(std::vector<Genome>& batch) const {
    const std::uint64_t g = s_.generation + 1;
    const std::vector<Genome>& avoid = s_.excluded_points;
    // A stopped search for a point finds none, so a stopped batch ends short.
    for (std::uint64_t k = 0; k < s_.batch; ++k) {
        // Each point found joins the batch and is passed back in, so the next one differs from it.
        // The keys are the same as for the fallback in model_batch.
        auto p = random_point(g, k, avoid, batch);
        if (!p) break;
        batch.push_back(std::move(*p));
    }
}

// Searches the unit cube in two stages: scores many uniform samples, then climbs from the best of
// them and from the best known point. The ends of the climbs come back as genomes, best first. An
// empty list is allowed and sends model_batch to a random point.
template <class Rep>
std::vector<typename Bo<Rep>::Candidate> Bo<Rep>::maximize(const Search& search, std::uint64_t k,
                                                           std::span<const double> start) const {
    const std::uint64_t g = s_.generation + 1;
    auto r = stream(2).derive(g);
    if (k > 0) r = r.derive(k);
    const std::size_t d = start.size();
    const std::size_t raw = static_cast<std::size_t>(s_.raw_samples);
    std::vector<double> samples(raw * d);
    // All draws are made before the parallel part, so the samples do not depend on how the threads
    // are scheduled.
    for (double& v : samples) v = r.uniform();
    std::vector<double> values(raw);
    pool::for_each_index(raw, [&](std::size_t i) {
        if (interrupt::stop_requested()) return;
        // Each task writes only its own entry, so no lock is needed.
        values[i] = search.value(std::span<const double>(samples).subspan(i * d, d));
    });
    // A stopped search is discarded: skip the climbs and their bookkeeping.
    if (interrupt::stop_requested()) return {};
    std::vector<std::size_t> order;
    detail::order_descending(order, values);
    const std::size_t extra = std::min<std::size_t>(static_cast<std::size_t>(s_.acquisition_starts), raw);
    std::vector<std::vector<double>> starts;
    starts.reserve(extra + 1);
    // The known point comes in addition to the samples: with 4 acquisition starts there are 5
    // climbs.
    starts.emplace_back(start.begin(), start.end());
    for (std::size_t i = 0; i < extra; ++i) {
        const double* p = samples.data() + order[i] * d;
        starts.emplace_back(p, p + d);
    }
    auto box = genome::real::Real::uniform(d, {0.0, 1.0});
    if (!box) internal_error("a unit box of the search's dimension");
    std::vector<std::optional<std::pair<std::vector<double>, double>>> found(starts.size());
    pool::for_each_index(starts.size(), [&](std::size_t i) {
        if (interrupt::stop_requested()) return;
        // The routine minimises, so the value and its gradient both change sign; flipping only one
        // would send it the wrong way. Infinite values are reported as NaN, like failed ones.
        found[i] = bounded::minimize_with(*box, starts[i], 200, [&](std::span<const double> u, std::span<double> grad) {
            std::fill(grad.begin(), grad.end(), 0.0);
            const double v = search.value(u, grad);
            for (double& x : grad) x = -x;
            return std::isfinite(v) ? -v : std::nan("");
        });
    });
    std::vector<double> acq;
    std::vector<const std::vector<double>*> points;
    // Climbs without a result drop out here. `points` holds addresses inside `found`, which must
    // therefore stay unchanged until the genomes have been made.
    for (const auto& f : found)
        if (f) {
            acq.push_back(-f->second);
            points.push_back(&f->first);
        }
    // Uses `order` again with a new meaning: it now ranks the finished climbs and no longer the
    // samples.
    detail::order_descending(order, acq);
    const model::gp::Scaling& scaling = search.surrogate->objective_model.scaling;
    std::vector<Candidate> out;
    out.reserve(order.size());
    for (std::size_t i : order) out.push_back(Candidate{acq[i], Space::genome_at(s_.representation, scaling, *points[i])});
    return out;
}

// The lattice counterpart of maximize. It scores the points themselves, all of them if the lattice
// is no larger than the raw samples, and climbs from neighbour to neighbour instead of along a
// gradient. The result holds the climbs and the samples together, best first.
template <class Rep>
std::vector<typename Bo<Rep>::Candidate> Bo<Rep>::maximize_lattice(const Search& search, std::uint64_t k,
                                                                   std::span<const double> start,
                                                                   std::span<const Genome> avoid,
                                                                   std::span<const Genome> batch) const {
    if constexpr (!Space::kLattice) {
        // model_batch picks the search at compile time, so a real box does not get here.
        internal_error("a lattice search on a real box");
    } else {
        const model::gp::Scaling& scaling = search.surrogate->objective_model.scaling;
        const std::size_t d = scaling.dimension();
        auto lattice_value = [&](const Genome& h) {
            // A known point scores -inf, so no climb moves onto one. A climb may still start on
            // one, as it does from the best evaluated point, and then moves to the best free
            // neighbour.
            if (!is_new(h, avoid, batch)) return detail::kNegInf;
            std::vector<double> u(d);
            Space::to_unit(scaling, h, u);
            const double v = search.value(u);
            return std::isnan(v) ? detail::kNegInf : v;
        };
        const std::size_t raw = static_cast<std::size_t>(s_.raw_samples);
        std::vector<Genome> sampled;
        if (space::lattice_size(s_.representation) <= raw) {
            // Dereferenced without a test because the size was just compared with the same limit.
            sampled = std::move(*Space::enumerate(s_.representation, raw));
        } else {
            const std::uint64_t g = s_.generation + 1;
            auto r = stream(2).derive(g);
            if (k > 0) r = r.derive(k);
            sampled.reserve(raw);
            interrupt::WorkMeter meter;
            for (std::size_t i = 0; i < raw; ++i) {
                if (meter.stop_requested(s_.representation.size() + 1)) return {};
                sampled.push_back(Space::random_genome(s_.representation, r));
            }
        }
        std::vector<double> values(sampled.size());
        pool::for_each_index(sampled.size(), [&](std::size_t i) {
            if (!interrupt::stop_requested()) values[i] = lattice_value(sampled[i]);
        });
        // Entries skipped by a stop are still 0 and could outrank real scores, so they must not be
        // sorted.
        if (interrupt::stop_requested()) return {};
        std::vector<std::size_t> order;
        detail::order_descending(order, values);

        const std::size_t extra = std::min<std::size_t>(static_cast<std::size_t>(s_.acquisition_starts), sampled.size());
        std::vector<Genome> starts;
        starts.reserve(extra + 1);
        starts.push_back(Space::genome_at(s_.representation, scaling, start));
        // Copied, since the samples themselves are moved into the result further down.
        for (std::size_t i = 0; i < extra; ++i) starts.push_back(sampled[order[i]]);
        std::vector<Candidate> climbs(starts.size(), Candidate{0.0, Genome{}});
        pool::for_each_index(starts.size(), [&](std::size_t i) {
            Genome c = starts[i];
            double v = lattice_value(c);
            std::vector<Genome> near;
            // Each move strictly raises the score, so a climb cannot go round in circles; the
            // limit only bounds a very long one.
            for (int moves = 0; moves < 10000 && !interrupt::stop_requested(); ++moves) {
                Space::neighbors(s_.representation, c, near);
                std::size_t pick = near.size();
                double pick_value = v;
                for (std::size_t j = 0; j < near.size(); ++j) {
                    const double nv = lattice_value(near[j]);
                    // Picks the best of all neighbours, not the first better one. Being strict, it
                    // keeps the first among equals and stays put on level ground.
                    if (nv > pick_value) {
                        pick_value = nv;
                        pick = j;
                    }
                }
                // No neighbour is better, so this is a local maximum. Its score may still be -inf
                // if the start and everything around it are known.
                if (pick == near.size()) break;
                c = std::move(near[pick]);
                v = pick_value;
            }
            climbs[i] = Candidate{v, std::move(c)};
        });
        std::vector<Candidate> all = std::move(climbs);
        all.reserve(all.size() + sampled.size());
        // The samples follow as a reserve in case the climbs end on points that cannot be used. A
        // genome may appear twice, which does no harm as only the first usable one is taken.
        for (std::size_t i : order) all.push_back(Candidate{values[i], std::move(sampled[i])});
        std::vector<double> keys(all.size());
        for (std::size_t i = 0; i < all.size(); ++i) keys[i] = all[i].value;
        // Ranks climbs and samples together. The sort is stable, so at equal scores a climb stays
        // ahead of a sample.
        detail::order_descending(order, keys);
        std::vector<Candidate> out;
        out.reserve(all.size());
        for (std::size_t i : order) out.push_back(std::move(all[i]));
        return out;
    }
}

// ----------------------------------------------------------------- stored form

// A stored state whose shapes disagree would make a later ask read out of
// bounds or size memory from a corrupted count, so reading refuses it.
template <class Rep>
bool Bo<Rep>::consistent(const State& s) {
    const std::size_t genes = s.representation.size();
    auto fits = [&](const Genome& g) { return g.size() == genes; };
    auto all_fit = [&](const auto& list) {
        for (const auto& item : list) {
            // Lists of individuals and lists of bare genomes share this check; whatever has a
            // `genome()` is asked for it.
            if constexpr (requires { item.genome(); }) {
                if (!fits(item.genome())) return false;
            } else {
                if (!fits(item)) return false;
            }
        }
        return true;
    };
    // build refuses such a representation as well: with no dimension to search there is nothing to
    // model.
    if (Space::scaling(s.representation).dimension() == 0) return false;
    if (s.raw_samples == 0 || s.raw_samples > detail::kMaxCount) return false;
    if (s.acquisition_starts == 0 || s.acquisition_starts > s.raw_samples) return false;
    if (s.hyperparameter_starts == 0 || s.hyperparameter_starts > detail::kMaxCount) return false;
    if (!check_batch(s.batch)) return false;
    const std::uint64_t m = s.constraints.value_or(0);
    // Bounded before it is used in the product below.
    if (m > detail::kMaxCount) return false;
    if (s.constraint_values.size() != s.population.size() * m) return false;
    // Fewer is fine, because fit fills the list up to m; more would belong to constraints that do
    // not exist.
    if (s.constraint_parameters.size() > m) return false;
    for (std::size_t i : s.indices)
        if (i >= s.pending.size()) return false;
    if (s.best && !fits(s.best->genome())) return false;
    return all_fit(s.design_points) && all_fit(s.population.individuals) && all_fit(s.pending) &&
           all_fit(s.excluded_points) && all_fit(s.reserved_points);
}

// The fields go out without names, so their order and types are the format: every change here
// needs the same change in read. An optional value is preceded by a tag saying whether it is
// there, and a list by its length. The surrogate is not written, so a state read back answers the
// acquisition queries only after its next model-based ask.
template <class Rep>
void Bo<Rep>::write(compact::Writer& w) const {
    const State& s = s_;
    s.representation.write(w);
    w.u64(s.initial_points);
    s.acquisition.write(w);
    model::gp::write_kernel(w, s.kernel);
    s.noise.write(w);
    w.variant(static_cast<std::uint32_t>(s.output));
    w.u64(s.raw_samples);
    w.u64(s.acquisition_starts);
    w.u64(s.hyperparameter_starts);
    w.u64(s.batch);
    s.fantasy.write(w);
    fitness::write_objective(w, s.objective);
    w.u64(s.seed);
    genome::write_genomes(w, s.design_points);
    s.population.write(w);
    w.option_tag(s.constraints.has_value());
    if (s.constraints) w.u64(*s.constraints);
    w.f64s(s.constraint_values);
    w.option_tag(s.objective_parameters.has_value());
    if (s.objective_parameters) w.f64s(*s.objective_parameters);
    w.usize(s.constraint_parameters.size());
    for (const auto& p : s.constraint_parameters) {
        w.option_tag(p.has_value());
        if (p) w.f64s(*p);
    }
    // The open ask is stored with its candidates and flags, so a run saved between ask and tell
    // can go on with the tell.
    w.usize(s.pending.size());
    for (const auto& ind : s.pending) ind.write(w);
    w.usize(s.indices.size());
    for (std::size_t i : s.indices) w.usize(i);
    w.boolean(s.asked);
    w.boolean(s.reevaluating);
    w.u64(s.generation);
    w.u64(s.evaluations);
    w.option_tag(s.best.has_value());
    if (s.best) s.best->write(w);
    w.u64(s.best_generation);
    w.u64(s.best_evaluation);
    genome::write_genomes(w, s.excluded_points);
    genome::write_genomes(w, s.reserved_points);
    w.u64(s.reserved_count_a);
    w.u64(s.reserved_count_b);
}

// Reads the fields in exactly the order of write, and any field that fails to decode ends the
// whole read. Single fields are decoded first, and how they fit together is judged once at the
// end.
template <class Rep>
compact::Decoded<Bo<Rep>> Bo<Rep>::read(compact::Reader& r) {
    State s;
    VX_TRY(s.representation, Rep::read(r));
    VX_TRY(s.initial_points, r.u64());
    VX_TRY(s.acquisition, Acquisition::read(r));
    VX_TRY(s.kernel, model::gp::read_kernel(r));
    VX_TRY(s.noise, model::gp::Noise::read(r));
    VX_TRY(std::uint32_t output, r.variant(2));
    s.output = static_cast<Output>(output);
    VX_TRY(s.raw_samples, r.u64());
    VX_TRY(s.acquisition_starts, r.u64());
    VX_TRY(s.hyperparameter_starts, r.u64());
    VX_TRY(s.batch, r.u64());
    VX_TRY(s.fantasy, Fantasy::read(r));
    VX_TRY(s.objective, fitness::read_objective(r));
    VX_TRY(s.seed, r.u64());
    VX_TRY(s.design_points, genome::read_genomes<std::vector<Genome>>(r));
    VX_TRY(s.population, Population::read(r));
    VX_TRY(bool has_constraints, r.option_tag());
    // Without the tag no number follows, and reading one anyway would shift every later field.
    if (has_constraints) {
        VX_TRY(std::uint64_t m, r.u64());
        s.constraints = m;
    }
    VX_TRY(s.constraint_values, r.f64s());
    VX_TRY(bool has_parameters, r.option_tag());
    if (has_parameters) {
        VX_TRY(auto p, r.f64s());
        s.objective_parameters = std::move(p);
    }
    VX_TRY(s.constraint_parameters,
           r.sequence<std::optional<std::vector<double>>>(
               [](compact::Reader& rr) -> compact::Decoded<std::optional<std::vector<double>>> {
                   // An absent entry still takes its place in the list, so the parameters stay
                   // lined up with their constraints.
                   VX_TRY(bool present, rr.option_tag());
                   if (!present) return std::optional<std::vector<double>>{};
                   VX_TRY(auto p, rr.f64s());
                   return std::optional<std::vector<double>>{std::move(p)};
               }));
    VX_TRY(s.pending, r.sequence<Individual>([](compact::Reader& rr) { return Individual::read(rr); }));
    VX_TRY(s.indices, r.sequence<std::size_t>([](compact::Reader& rr) -> compact::Decoded<std::size_t> {
        VX_TRY(std::uint64_t i, rr.u64());
        return static_cast<std::size_t>(i);
    }));
    VX_TRY(s.asked, r.boolean());
    VX_TRY(s.reevaluating, r.boolean());
    VX_TRY(s.generation, r.u64());
    VX_TRY(s.evaluations, r.u64());
    VX_TRY(bool has_best, r.option_tag());
    if (has_best) {
        VX_TRY(Individual b, Individual::read(r));
        s.best = std::move(b);
    }
    VX_TRY(s.best_generation, r.u64());
    VX_TRY(s.best_evaluation, r.u64());
    VX_TRY(s.excluded_points, genome::read_genomes<std::vector<Genome>>(r));
    VX_TRY(s.reserved_points, genome::read_genomes<std::vector<Genome>>(r));
    VX_TRY(s.reserved_count_a, r.u64());
    VX_TRY(s.reserved_count_b, r.u64());
    // The last gate before an object exists: up to here counts, lengths and indices are only what
    // the data claimed.
    if (!consistent(s)) return compact::reject();
    return Bo(std::move(s));
}

}  // namespace varnexis::algorithm::bo
