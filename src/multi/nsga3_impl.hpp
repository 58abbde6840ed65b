// Template bodies of NSGA-III. Include only in the translation units that
// instantiate Nsga3 for a genome kind and an objective count.
#pragma once

#include <algorithm>
#include <ranges>

#include <fmt/format.h>

#include "interrupt.hpp"
#include "multi/nsga3.hpp"

namespace varnexis::multi::nsga3 {

// --- building ----------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
Result<Nsga3<R, C, M, N>> Nsga3Builder<R, C, M, N>::build() &&
    requires Nsga3Parts<R, C, M, N>
{
    // Checked first because later steps lean on it: the direction count is the default population
    // size, and an empty list would give a size of 0.
    if (reference_directions_.empty())
        return std::unexpected(
            Error::invalid_setting("reference_directions", "at least 1 reference direction is needed"));
    // One bad direction refuses the whole build, and the message shows its components. For two
    // objectives [0.0, 1.0] passes, while [0.0, 0.0] and [1.0, -0.5] do not.
    for (const auto& d : reference_directions_)
        if (!usable_direction<N>(d))
            return std::unexpected(Error::invalid_setting(
                "reference_directions",
                fmt::format("must be non-negative, finite and not all 0, got {}", direction_text<N>(d))));
    // Read here, while the builder still holds the directions; they are moved into the algorithm
    // further down. With 91 directions and no explicit size the run gets 91 individuals.
    const std::uint64_t size = population_size_.value_or(reference_directions_.size());
    VX_TRY_VOID(breed::check_members("population_size", "NSGA-III", "individuals", size));
    // The representation and crossover are only lent here and moved into the variation afterwards,
    // so this call has to come before the assembly.
    VX_TRY(auto s, breed::start(representation_, crossover_, crossover_rate_, mutation_rate_,
                                std::move(initial_genomes_), size, breed::Room::PopulationSize, seed_));

    using Algorithm = Nsga3<R, C, M, N>;
    Algorithm a(Algorithm::Variation::assemble(std::move(representation_), std::move(crossover_),
                                               std::move(mutation_), s.rates, eliminate_duplicates_),
                objectives_, std::move(reference_directions_));
    // The constructor leaves sizes and rates at 0 and the stream on a fixed seed, so each of these
    // assignments is needed before the first ask. The rates come from the same `s.rates` that the
    // variation was assembled with, which keeps the two in agreement.
    a.population_size_ = size;
    a.crossover_rate_ = s.rates.crossover_rate;
    a.mutation_rate_ = s.rates.mutation_rate;
    a.seed_ = s.seed;
    a.rng_ = std::move(s.rng);
    s.fill(a.population_.individuals);
    return a;
}

// --- ask ---------------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
algorithm::Candidates<typename R::Genome, N> Nsga3<R, C, M, N>::ask() {
    // A repeated ask skips this block, so it breeds nothing, draws nothing from the stream and
    // leaves the pending list alone.
    if (!asked_) {
        pending_.clear();
        if (!started_) {
            const std::size_t n = population_.individuals.size();
            pending_.reserve(n);
            for (std::size_t i = 0; i < n; ++i) pending_.push_back(i);
        } else {
            breed();
            // Children that already carry scores are left out. If child 2 of 4 has inherited its
            // scores, the list is 0, 1, 3 and tell expects three scores.
            for (std::size_t i = 0; i < offspring_.size(); ++i)
                if (!offspring_[i].fitness) pending_.push_back(i);
        }
        asked_ = true;
    }
    // `started_` changes only in tell, so the batch chosen here is the one the pending indices
    // were made for.
    const auto& batch = started_ ? offspring_ : population_.individuals;
    return algorithm::Candidates<Genome, N>(batch, pending_);
}

// Fills `offspring_` from the current population. Parents are compared on violation alone: two
// members with violation 0 tie and a random bit settles it, so front rank has no say in mating.
template <class R, class C, class M, std::size_t N>
void Nsga3<R, C, M, N>::breed() {
    std::span<const Individual> parents = population_.individuals;
    variation_.breed(parents, static_cast<std::size_t>(population_size_), rng_,
                     [parents](rng::StreamRng& s) { return violation_tournament<Genome, N>(parents, s); },
                     offspring_, spares_);
}

// --- tell --------------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
Result<void> Nsga3<R, C, M, N>::tell(std::span<const Scores> scores) {
    // Both refusals come before the first write, so after a wrong count the ask is still open and
    // tell can be called again with the right number.
    if (!asked_) return std::unexpected(Error::tell_without_ask());
    if (scores.size() != pending_.size()) return std::unexpected(Error::fitness_count(pending_.size(), scores.size()));
    asked_ = false;
    // Counts only the scores handed in; children with inherited scores add nothing.
    evaluations_ += scores.size();
    if (started_) {
        // Scores arrive in list order, not child order: with pending 0, 1, 3 the third score
        // belongs to child 3.
        for (std::size_t k = 0; k < pending_.size(); ++k) {
            const std::size_t i = pending_[k];
            if (i >= offspring_.size()) internal_error("NSGA-III tell: a pending index beyond the offspring");
            offspring_[i].fitness = scores[k];
        }
        // Raised before survival because `update_front`, called at its end, records this number as
        // the last improvement. The first tell does not raise it, so an improvement there is
        // recorded as generation 0.
        ++generation_;
        survive();
    } else {
        auto& members = population_.individuals;
        const std::size_t n = std::min(scores.size(), members.size());
        // The first ask listed every member in order, so score k belongs to member k.
        for (std::size_t k = 0; k < n; ++k) members[k].fitness = scores[k];
        update_front(std::nullopt);
    }
    // Set last, since the branch above needs the old value; from here on ask breeds children.
    started_ = true;
    return {};
}

// Gives one entry per individual, with the failed scores standing in for missing ones, so that
// position k in the list is always individual k.
template <class R, class C, class M, std::size_t N>
template <class Range>
void Nsga3<R, C, M, N>::points_of(const Range& individuals, std::vector<Scores>& out) {
    out.clear();
    for (const auto& ind : individuals) out.push_back(ind.fitness ? *ind.fitness : Scores::failed());
}

// Rebuilds `front_` from the current population and notes whether it gained on the previous one.
// `positions` index `population_.individuals`, so the new population must be in place before the
// call.
template <class R, class C, class M, std::size_t N>
void Nsga3<R, C, M, N>::update_front(std::optional<std::vector<std::size_t>> positions) {
    // A tell that Ctrl-C stopped is discarded with the run: its survivors or
    // ranks are unfinished, and copying a front of millions would only delay
    // the end of the run.
    if (interrupt::stopped()) return;
    // The old front's scores first: the copy below overwrites its members in place.
    points_of(front_, old_points_);
    const auto& members = population_.individuals;
    if (positions) {
        breed::distinct_into(front_, members, breed::OwnedIndices{std::move(*positions)});
    } else {
        // Reached on the first tell, when no survival has run, and when survival had no feasible
        // member to report. The whole population is then sorted.
        points_of(members, points_);
        const auto fronts = pareto::non_dominated_sort<N>(points_, objectives_);
        if (interrupt::stopped()) return;
        if (fronts.empty())
            breed::distinct_into(front_, members, breed::OwnedIndices{});
        else
            breed::distinct_into(front_, members, breed::BorrowedIndices{fronts[0]});
    }
    // `points_` is reused: until here it may hold the population's scores, now it holds the new
    // front's for the comparison with the old.
    points_of(front_, points_);
    if (pareto::gains<N>(points_, old_points_, objectives_)) last_improvement_ = generation_;
}

// --- survival ----------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
void Nsga3<R, C, M, N>::survive() {
    // The pool is the old population followed by the offspring, in the old
    // population's storage; the offspring keep their storage for the next breeding.
    std::vector<Individual>& pool = population_.individuals;
    // Taken before the insert, as it divides the pool: indices below it are old members, the rest
    // children.
    const std::size_t parents = pool.size();
    pool.insert(pool.end(), std::make_move_iterator(offspring_.begin()), std::make_move_iterator(offspring_.end()));
    offspring_.clear();

    points_of(pool, points_);
    // The normalisation and the stream are passed by reference, so the running ideal, worst and
    // extreme points carry over to the next generation.
    Survivors kept = nsga3::survive<N>(
        Survival<N>{objectives_, reference_directions_, population_size_, normalization_, niching_, rng_}, points_);

    constexpr std::uint8_t kChosen = 1, kTaken = 2;
    // One flag byte per pool member: chosen is set for all survivors first, taken when a member is
    // moved out. With 4 parents, 4 children and chosen 5, 0, 2, 4, children 6 and 7 go to
    // `rejected_` and parents 1 and 3 to the spares.
    slots_.assign(pool.size(), 0);
    for (std::size_t i : kept.chosen) {
        if (i >= pool.size()) internal_error("NSGA-III survival: a survivor beyond the pool");
        slots_[i] |= kChosen;
    }

    // Last generation's losers give their buffers back before this
    // generation's losing children take their place.
    spares_.extend(rejected_ | std::views::transform([](Individual& ind) { return std::move(ind).into_genome(); }));
    rejected_.clear();
    for (std::size_t i = parents; i < pool.size(); ++i) {
        if ((slots_[i] & kChosen) != 0) continue;
        if ((slots_[i] & kTaken) != 0) internal_error("NSGA-III survival: not taken yet");
        slots_[i] |= kTaken;
        rejected_.push_back(std::move(pool[i]));
    }

    next_.clear();
    next_.reserve(kept.chosen.size());
    // Keeps the order of `chosen`, because `first_front` holds positions in that order.
    for (std::size_t i : kept.chosen) {
        if (i >= pool.size()) internal_error("NSGA-III survival: a survivor beyond the pool");
        // A repeated index would move the same individual out twice and leave an emptied one in
        // the population.
        if ((slots_[i] & kTaken) != 0) internal_error("NSGA-III survival: chosen once");
        slots_[i] |= kTaken;
        Individual& ind = pool[i];
        // Only old members age; a surviving child enters with the age it has.
        if (i < parents) ind.grow_older();
        next_.push_back(std::move(ind));
    }
    // Parents not taken by now have lost; their genome buffers go to breeding, and they are not
    // shown among the discarded.
    for (std::size_t i = 0; i < parents; ++i)
        if ((slots_[i] & kTaken) == 0) spares_.push(std::move(pool[i]).into_genome());

    // The emptied pool storage becomes the next survival's list.
    pool.swap(next_);
    next_.clear();
    // Must follow the swap, since the positions refer to the new population.
    update_front(std::move(kept.first_front));
}

// --- stored form -------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
void Nsga3<R, C, M, N>::write(compact::Writer& w) const {
    // Writes the length ahead of the entries, for the lists that `read` takes back as sequences.
    auto individuals = [&w](std::span<const Individual> list) {
        w.usize(list.size());
        for (const auto& ind : list) ind.write(w);
    };
    variation_.write(w);
    array_forms::write<fitness::Objective, N>(w, objectives_);
    array_forms::write_list<N>(w, reference_directions_);
    w.u64(population_size_);
    w.f64(crossover_rate_);
    w.f64(mutation_rate_);
    w.u64(seed_);
    rng_.write(w);
    population_.write(w);
    individuals(offspring_);
    w.usize(pending_.size());
    for (auto i : pending_) w.usize(i);
    individuals(front_);
    individuals(rejected_);
    array_forms::write<double, N>(w, normalization_.ideal);
    array_forms::write<double, N>(w, normalization_.worst);
    array_forms::option_matrix::write<N>(w, normalization_.extremes);
    w.boolean(started_);
    w.boolean(asked_);
    w.u64(generation_);
    w.u64(evaluations_);
    w.u64(last_improvement_);
}

// Reads the fields in exactly the order `write` puts them, so a new field needs the same place in
// both. The first three are read into locals because the constructor takes them. Scratch lists and
// spares start empty.
template <class R, class C, class M, std::size_t N>
compact::Decoded<Nsga3<R, C, M, N>> Nsga3<R, C, M, N>::read(compact::Reader& r) {
    auto individual = [](compact::Reader& in) { return Individual::read(in); };
    auto index = [](compact::Reader& in) { return in.u64(); };
    VX_TRY(Variation variation, Variation::read(r));
    VX_TRY(auto objectives, (array_forms::read<fitness::Objective, N>(r)));
    VX_TRY(auto directions, array_forms::read_list<N>(r));
    Nsga3 a(std::move(variation), objectives, std::move(directions));
    VX_TRY(a.population_size_, r.u64());
    VX_TRY(a.crossover_rate_, r.f64());
    VX_TRY(a.mutation_rate_, r.f64());
    VX_TRY(a.seed_, r.u64());
    VX_TRY(a.rng_, rng::StreamRng::read(r));
    VX_TRY(a.population_, Population::read(r));
    VX_TRY(a.offspring_, r.sequence<Individual>(individual));
    VX_TRY(auto pending, r.sequence<std::uint64_t>(index));
    a.pending_.assign(pending.begin(), pending.end());
    VX_TRY(a.front_, r.sequence<Individual>(individual));
    VX_TRY(a.rejected_, r.sequence<Individual>(individual));
    VX_TRY(a.normalization_.ideal, (array_forms::read<double, N>(r)));
    VX_TRY(a.normalization_.worst, (array_forms::read<double, N>(r)));
    VX_TRY(a.normalization_.extremes, array_forms::option_matrix::read<N>(r));
    VX_TRY(a.started_, r.boolean());
    VX_TRY(a.asked_, r.boolean());
    VX_TRY(a.generation_, r.u64());
    VX_TRY(a.evaluations_, r.u64());
    VX_TRY(a.last_improvement_, r.u64());

    // What the next ask and tell rely on; every state the writer makes passes.
    if (a.reference_directions_.empty() ||
        !std::ranges::all_of(a.reference_directions_, [](const Direction& d) { return usable_direction<N>(d); }))
        return compact::reject();
    // Runs once all fields are in, because it judges the state as a whole against the stored
    // population size.
    if (!breed::stored_state_usable(a, a.population_size_)) return compact::reject();
    return a;
}

}  // namespace varnexis::multi::nsga3
