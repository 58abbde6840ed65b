// Template bodies of SMS-EMOA. Include only in the translation units that
// instantiate SmsEmoa for a genome kind and an objective count.
#pragma once

#include <algorithm>
#include <iterator>

#include "interrupt.hpp"
#include "multi/sms_emoa.hpp"
#include "operator/operator.hpp"

namespace varnexis::multi::sms_emoa {

// --- building ----------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
Result<SmsEmoa<R, C, M, N>> SmsEmoaBuilder<R, C, M, N>::build() &&
    requires SmsEmoaParts<R, C, M, N>
{
    // μ has no default, so its absence is an error, whereas an absent λ falls back to μ below.
    if (!population_size_) return std::unexpected(Error::missing_setting("population_size"));
    const std::uint64_t size = *population_size_;
    VX_TRY_VOID(breed::check_members("population_size", "SMS-EMOA", "individuals", size));
    const std::uint64_t children = offspring_ ? *offspring_ : size;
    if (children == 0) return std::unexpected(Error::invalid_setting("offspring", "must be at least 1"));
    VX_TRY_VOID(breed::check_at_most("offspring", children));
    // Runs before the representation and operators are moved into the algorithm, because it still
    // reads them. The seed setting is optional; the result carries the seed that the algorithm
    // stores.
    VX_TRY(auto s, breed::start(representation_, crossover_, crossover_rate_, mutation_rate_,
                                std::move(initial_genomes_), size, breed::Room::PopulationSize, seed_));

    using Algorithm = SmsEmoa<R, C, M, N>;
    Algorithm a(Algorithm::Variation::assemble(std::move(representation_), std::move(crossover_),
                                               std::move(mutation_), s.rates, eliminate_duplicates_),
                objectives_);
    a.population_size_ = size;
    a.offspring_count_ = children;
    // Taken from the same checked rates that the variation was assembled with, so the stored
    // settings and the operators agree.
    a.crossover_rate_ = s.rates.crossover_rate;
    a.mutation_rate_ = s.rates.mutation_rate;
    a.seed_ = s.seed;
    a.rng_ = std::move(s.rng);
    s.fill(a.population_.individuals);
    return a;
}

// --- ask ---------------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
algorithm::Candidates<typename R::Genome, N> SmsEmoa<R, C, M, N>::ask() {
    // Only the first ask of a turn breeds and fills the list; `asked_` stays set until a tell
    // accepts its scores.
    if (!asked_) {
        pending_.clear();
        if (!started_) {
            const std::size_t n = population_.individuals.size();
            pending_.reserve(n);
            for (std::size_t i = 0; i < n; ++i) pending_.push_back(i);
        } else {
            breed();
            // Lists only children without a fitness: if the second of four inherited its scores,
            // the list is {0, 2, 3}. It may be empty, and the tell then takes an empty list of
            // scores.
            for (std::size_t i = 0; i < offspring_.size(); ++i)
                if (!offspring_[i].fitness) pending_.push_back(i);
        }
        asked_ = true;
    }
    // Must follow the same flag as the filling above, since the pending indices mean nothing in
    // the other list.
    const auto& batch = started_ ? offspring_ : population_.individuals;
    return algorithm::Candidates<Genome, N>(batch, pending_);
}

template <class R, class C, class M, std::size_t N>
void SmsEmoa<R, C, M, N>::breed() {
    std::span<const Individual> parents = population_.individuals;
    const Senses<N>& senses = objectives_;
    // The tournament returns a position in `parents`, a view of the population, which must
    // therefore stay unchanged while children are bred. Children go into `offspring_`, which the
    // last survival left empty but with its storage.
    variation_.breed(parents, static_cast<std::size_t>(offspring_count_), rng_,
                     [parents, &senses](rng::StreamRng& s) { return binary_tournament<Genome, N>(parents, senses, s); },
                     offspring_, spares_);
}

// --- tell --------------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
Result<void> SmsEmoa<R, C, M, N>::tell(std::span<const Scores> scores) {
    // Both refusals come before the flag is cleared, so the caller can tell again with the right
    // number of scores.
    if (!asked_) return std::unexpected(Error::tell_without_ask());
    if (scores.size() != pending_.size()) return std::unexpected(Error::fitness_count(pending_.size(), scores.size()));
    asked_ = false;
    // Counts the scores handed in; children that inherited theirs add nothing.
    evaluations_ += scores.size();
    // The first tell only scores the starting population: there are no children to merge, so no
    // survival runs and the generation stays 0.
    if (!started_) {
        auto& members = population_.individuals;
        const std::size_t n = std::min(scores.size(), members.size());
        for (std::size_t k = 0; k < n; ++k) members[k].fitness = scores[k];
        update_front(std::nullopt);
        started_ = true;
        return {};
    }
    for (std::size_t k = 0; k < pending_.size(); ++k) {
        // Scores follow the pending list, not the batch: with pending {0, 2, 3}, the second score
        // belongs to child 2.
        const std::size_t i = pending_[k];
        if (i >= offspring_.size()) internal_error("SMS-EMOA tell: a pending index beyond the offspring");
        offspring_[i].fitness = scores[k];
    }
    // Raised before survival because update_front, called at its end, records this number as the
    // last improvement.
    ++generation_;
    survive();
    return {};
}

template <class R, class C, class M, std::size_t N>
template <class Range>
void SmsEmoa<R, C, M, N>::points_of(const Range& individuals, std::vector<Scores>& out) {
    // Unscored individuals get a failed record instead of being skipped, so entry i of the output
    // stays the record of individual i.
    out.clear();
    for (const auto& ind : individuals) out.push_back(ind.fitness ? *ind.fitness : Scores::failed());
}

template <class R, class C, class M, std::size_t N>
void SmsEmoa<R, C, M, N>::update_front(std::optional<std::size_t> known) {
    // A tell that Ctrl-C stopped is discarded with the run: its survivors or
    // ranks are unfinished, and copying a front of millions would only delay
    // the end of the run.
    if (interrupt::stopped()) return;
    // The old front's scores must be copied out before `front_` is overwritten, as the gain test
    // at the end compares the two.
    points_of(front_, old_points_);
    const auto& members = population_.individuals;
    // Survival places the first front's survivors at the head of the population, so the leading
    // `known` members are that front and no second sort is needed.
    if (known) {
        if (*known > members.size()) internal_error("SMS-EMOA front: more leading survivors than members");
        breed::distinct_into(front_, members, breed::IndexRange{0, *known});
    } else {
        points_of(members, table_);
        const auto fronts = pareto::non_dominated_sort<N>(table_, objectives_);
        if (interrupt::stopped()) return;
        if (fronts.empty())
            breed::distinct_into(front_, members, breed::IndexRange{});
        else
            breed::distinct_into(front_, members, breed::BorrowedIndices{fronts.front()});
    }
    // The table now changes meaning, from the scores of all members to those of the new front
    // alone.
    points_of(front_, table_);
    if (pareto::gains<N>(table_, old_points_, objectives_)) last_improvement_ = generation_;
}

// --- survival ----------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
void SmsEmoa<R, C, M, N>::survive() {
    // The pool is the old population followed by the offspring, in the old
    // population's storage; the offspring keep their storage for the next breeding.
    std::vector<Individual>& pool = population_.individuals;
    // The border within the pool: positions below it are old members, the rest children. Ageing
    // and the handling of losers both depend on it.
    const std::size_t parents = pool.size();
    pool.insert(pool.end(), std::make_move_iterator(offspring_.begin()), std::make_move_iterator(offspring_.end()));
    offspring_.clear();

    points_of(pool, table_);
    // Taken over everything feasible, not only the front that will need it,
    // so a member's normalised point does not depend on how the fronts fall.
    const auto bounds = normalization<N>(table_, objectives_);
    const auto fronts = pareto::non_dominated_sort<N>(table_, objectives_);

    const std::size_t want = static_cast<std::size_t>(population_size_);
    survivors_.clear();
    survivors_.reserve(want);
    std::size_t first_front = 0;
    // With μ = 4 and fronts of 3, 2 and 2, the first is taken whole, the second is thinned to 1,
    // and the third is not reached. The loop condition keeps `room` at 1 or more, as
    // drop_least_contributors requires.
    for (std::size_t f = 0; f < fronts.size() && survivors_.size() < want; ++f) {
        const auto& front = fronts[f];
        const std::size_t room = want - survivors_.size();
        if (front.size() <= room)
            survivors_.insert(survivors_.end(), front.begin(), front.end());
        else
            thin(front, room, bounds);
        // Counted after any thinning, so a first front of 6 with μ = 4 gives 4.
        if (f == 0) first_front = survivors_.size();
    }

    // 0: leaves, 1: chosen, 2: moved out already.
    chosen_.assign(pool.size(), 0);
    for (std::size_t s : survivors_) {
        if (s >= pool.size()) internal_error("SMS-EMOA survival: a survivor beyond the merged population");
        chosen_[s] = 1;
    }

    // Last generation's losers give their buffers back before this
    // generation's losing children take their place.
    for (auto& ind : rejected_) spares_.push(std::move(ind).into_genome());
    rejected_.clear();
    // Losing children are moved out before the survivors, and only children go on show as
    // rejected; losing parents give up just their genome buffers further down.
    for (std::size_t i = parents; i < pool.size(); ++i) {
        if (chosen_[i] == 1) continue;
        if (chosen_[i] != 0) internal_error("not taken yet");
        rejected_.push_back(std::move(pool[i]));
        chosen_[i] = 2;
    }

    next_.clear();
    next_.reserve(survivors_.size());
    for (std::size_t s : survivors_) {
        // A position listed twice would find 2 here on its second visit, which stops an emptied
        // individual from entering the population.
        if (chosen_[s] != 1) internal_error("chosen once");
        chosen_[s] = 2;
        Individual& ind = pool[s];
        // Only members carried over from the old population age; a child enters with the age it
        // was bred with.
        if (s < parents) ind.grow_older();
        next_.push_back(std::move(ind));
    }
    // Flag 0 now marks just the losing parents. Survivors carry 2 and have been moved from, so
    // they must not be recycled.
    for (std::size_t i = 0; i < parents; ++i)
        if (chosen_[i] == 0) spares_.push(std::move(pool[i]).into_genome());

    // The emptied pool storage becomes the next survival's list.
    pool.swap(next_);
    next_.clear();
    update_front(first_front);
}

template <class R, class C, class M, std::size_t N>
void SmsEmoa<R, C, M, N>::thin(std::span<const std::size_t> front, std::size_t room,
                               const std::optional<Bounds<N>>& bounds) {
    // One infeasible or failed member sends the whole front to random thinning. The test on
    // `bounds` comes first and also guards the dereference below. Only the random path advances
    // the run's generator.
    const bool by_contribution =
        bounds && std::all_of(front.begin(), front.end(), [this](std::size_t p) { return measurable<N>(table_[p]); });
    if (by_contribution)
        drop_least_contributors<N>(front, room, table_, objectives_, *bounds, survivors_);
    else
        keep_at_random(front, room, rng_, shuffle_, survivors_);
}

// --- stored form -------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
void SmsEmoa<R, C, M, N>::write(compact::Writer& w) const {
    // Each list is preceded by its length, which the reader needs to know where the list ends. The
    // order of the writes below is the format, so a change here must be matched in read.
    auto individuals = [&w](std::span<const Individual> list) {
        w.usize(list.size());
        for (const auto& ind : list) ind.write(w);
    };
    variation_.write(w);
    array_forms::write<fitness::Objective, N>(w, objectives_);
    w.u64(population_size_);
    w.u64(offspring_count_);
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
    w.boolean(started_);
    w.boolean(asked_);
    w.u64(generation_);
    w.u64(evaluations_);
    w.u64(last_improvement_);
}

template <class R, class C, class M, std::size_t N>
compact::Decoded<SmsEmoa<R, C, M, N>> SmsEmoa<R, C, M, N>::read(compact::Reader& r) {
    auto individual = [](compact::Reader& in) { return Individual::read(in); };
    auto index = [](compact::Reader& in) { return in.u64(); };
    VX_TRY(Variation variation, Variation::read(r));

    VX_TRY(auto objectives, (array_forms::read<fitness::Objective, N>(r)));
    // The constructor's generator, seeded with 0, is only a placeholder until the stored stream
    // replaces it below. The working lists start empty, which is harmless because each is cleared
    // or reassigned before use.
    SmsEmoa a(std::move(variation), objectives);
    VX_TRY(a.population_size_, r.u64());
    VX_TRY(a.offspring_count_, r.u64());
    VX_TRY(a.crossover_rate_, r.f64());
    VX_TRY(a.mutation_rate_, r.f64());
    VX_TRY(a.seed_, r.u64());
    VX_TRY(a.rng_, rng::StreamRng::read(r));
    VX_TRY(a.population_, Population::read(r));
    VX_TRY(a.offspring_, r.sequence<Individual>(individual));
    VX_TRY(auto pending, r.sequence<std::uint64_t>(index));
    VX_TRY(a.front_, r.sequence<Individual>(individual));
    VX_TRY(a.rejected_, r.sequence<Individual>(individual));
    VX_TRY(a.started_, r.boolean());
    VX_TRY(a.asked_, r.boolean());
    VX_TRY(a.generation_, r.u64());
    VX_TRY(a.evaluations_, r.u64());
    VX_TRY(a.last_improvement_, r.u64());

    // What the next ask and tell rely on; every state the writer makes passes.
    a.pending_.assign(pending.begin(), pending.end());
    if (!breed::stored_state_usable(a, a.population_size_)) return compact::reject();
    // The same limits on λ as the builder applies.
    if (a.offspring_count_ == 0 || a.offspring_count_ > kMaxCount) return compact::reject();
    // The rates are judged against the crossover just read, as whether it recombines is part of
    // the check.
    if (!operators::check_rates(a.crossover_rate_, a.mutation_rate_, a.variation_.crossover.recombines()))
        return compact::reject();
    return a;
}

}  // namespace varnexis::multi::sms_emoa
