// Template bodies of SPEA2. Include only in the translation units that
// instantiate Spea2 for a genome kind and an objective count.
#pragma once

#include <algorithm>
#include <bit>

#include "multi/spea2.hpp"

namespace varnexis::multi::spea2 {

// --- building ----------------------------------------------------------------

template <class R, std::size_t N, class C, class M>
Result<Spea2<R, C, M, N>> Spea2Builder<R, N, C, M>::build() &&
    requires Spea2Parts<R, C, M, N>
{
    // The size comes first because both the range check and the start step need it, and it is the
    // one setting tested here that has no default. Each failed check returns before anything is
    // moved into the algorithm.
    if (!population_size_) return std::unexpected(Error::missing_setting("population_size"));
    const std::uint64_t size = *population_size_;
    VX_TRY_VOID(breed::check_members("population_size", "SPEA2", "individuals", size));
    // The representation and operators are still intact here and are moved only further down, so
    // this step has to come before the assembly. The genome list is given up at this point.
    VX_TRY(auto s, breed::start(representation_, crossover_, crossover_rate_, mutation_rate_,
                                std::move(initial_genomes_), size, breed::Room::PopulationSize, seed_));

    using Algorithm = Spea2<R, C, M, N>;
    Algorithm a(Algorithm::Variation::assemble(std::move(representation_), std::move(crossover_),
                                               std::move(mutation_), s.rates, eliminate_duplicates_),
                objectives_);
    // The rates and seed are copied from the start step's result rather than from the builder,
    // whose seed may be unset. The stored values are thus the ones the run works with.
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
algorithm::Candidates<typename R::Genome, N> Spea2<R, C, M, N>::ask() {
    // While a batch is outstanding this block is skipped, so the batch and its index list stay as
    // they were, and no random number is consumed.
    if (!asked_) {
        pending_.clear();
        if (!started_) {
            const std::size_t n = population_.individuals.size();
            pending_.reserve(n);
            // The first list is the identity 0..n-1, which is why the first tell can assign score
            // k straight to member k.
            for (std::size_t i = 0; i < n; ++i) pending_.push_back(i);
        } else {
            breed();
            // Children that already carry scores are left out. With four children of which only
            // child 1 has scores, the list is 0, 2, 3, and tell stores its second score in child
            // 2.
            for (std::size_t i = 0; i < offspring_.size(); ++i)
                if (!offspring_[i].fitness) pending_.push_back(i);
        }
        asked_ = true;
    }
    // Only tell changes started_, so a repeated ask picks the same batch as the one before it.
    const auto& batch = started_ ? offspring_ : population_.individuals;
    return algorithm::Candidates<Genome, N>(batch, pending_);
}

template <class R, class C, class M, std::size_t N>
void Spea2<R, C, M, N>::breed() {
    // The keys cannot change while the children are made, so they are
    // taken once rather than per tournament.
    keys_.clear();
    // Key i and fitness i must describe archive member i, since the tournament indexes both with
    // the same draw. Keys 0 and 0.5 let the first member win whatever its fitness; keys 0 and 0
    // compare fitness; two failed members both have an infinite key and fall to the random bit.
    for (const auto& m : population_.individuals) keys_.push_back(constraint_key<N>(m.fitness));
    std::span<const double> keys = keys_;
    std::span<const double> fitness = fitness_;
    variation_.breed(population_.individuals, static_cast<std::size_t>(population_size_), rng_,
                     [keys, fitness](rng::StreamRng& s) { return binary_tournament(keys, fitness, s); }, offspring_,
                     spares_);
}

// --- tell --------------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
Result<void> Spea2<R, C, M, N>::tell(std::span<const Scores> scores) {
    if (!asked_) return std::unexpected(Error::tell_without_ask());
    // Both refusals come before the first assignment, so after a wrong count the batch is still
    // outstanding and tell can be called again.
    if (scores.size() != pending_.size()) return std::unexpected(Error::fitness_count(pending_.size(), scores.size()));
    asked_ = false;
    // Only listed candidates count as evaluations; children with inherited scores add nothing.
    evaluations_ += scores.size();
    if (started_) {
        for (std::size_t k = 0; k < pending_.size(); ++k) {
            const std::size_t i = pending_[k];
            if (i >= offspring_.size()) internal_error("SPEA2 tell: a pending index beyond the offspring");
            offspring_[i].fitness = scores[k];
        }
        // Counted before the front is refreshed, so an improvement is recorded under the
        // generation that produced it. The first tell does not count and leaves the generation at
        // 0.
        ++generation_;
        survive();
    } else {
        auto& members = population_.individuals;
        const std::size_t n = std::min(scores.size(), members.size());
        for (std::size_t k = 0; k < n; ++k) members[k].fitness = scores[k];
        rank_first();
    }
    update_front();
    started_ = true;
    return {};
}

// Keeps the order of the individuals, so positions in the ranking are positions in the list. A
// member without scores becomes a failed point, which every member that did not fail dominates.
template <class R, class C, class M, std::size_t N>
template <class Range>
void Spea2<R, C, M, N>::points_of(const Range& individuals, std::vector<Scores>& out) {
    out.clear();
    for (const auto& ind : individuals) out.push_back(ind.fitness ? *ind.fitness : Scores::failed());
}

template <class R, class C, class M, std::size_t N>
void Spea2<R, C, M, N>::rank_first() {
    points_of(population_.individuals, points_);
    strength_fitness<N>(points_, objectives_, scratch_);
    fitness_.assign(scratch_.fitness.begin(), scratch_.fitness.end());
}

// Sorts the archive alone, not the union, so it must run after the new archive is in place and
// fully scored.
template <class R, class C, class M, std::size_t N>
void Spea2<R, C, M, N>::update_front() {
    const auto& members = population_.individuals;
    points_of(members, points_);
    const auto fronts = pareto::non_dominated_sort<N>(points_, objectives_);
    // The old front's points have to be saved before the next step overwrites front_; without them
    // there is nothing to compare the new front with.
    points_of(front_, old_points_);
    std::span<const std::size_t> first;
    if (!fronts.empty()) first = fronts.front();
    breed::distinct_into(front_, members, breed::BorrowedIndices{first});
    points_of(front_, points_);
    if (pareto::gains<N>(points_, old_points_, objectives_)) last_improvement_ = generation_;
}

// --- environmental selection ----------------------------------------------------

template <class R, class C, class M, std::size_t N>
void Spea2<R, C, M, N>::survive() {
    // The union is the archive followed by the offspring, in the archive's
    // storage; the offspring keep their storage for the next breeding.
    std::vector<Individual>& pool = population_.individuals;
    // This boundary tells parents from children for the rest of the selection: indices below it
    // are archive members, the others offspring.
    const std::size_t archived = pool.size();
    pool.insert(pool.end(), std::make_move_iterator(offspring_.begin()), std::make_move_iterator(offspring_.end()));
    offspring_.clear();
    const std::size_t n = pool.size();
    const std::size_t want = static_cast<std::size_t>(population_size_);

    points_of(pool, points_);
    strength_fitness<N>(points_, objectives_, scratch_);
    const std::vector<double>& f = scratch_.fitness;

    // Below 1 is exactly "dominated by nobody".
    selected_.clear();
    // A dominated member has a dominator of strength at least 1, so its raw fitness is at least 1,
    // while the density term is at most 1/2. If A dominates B and C, and B dominates C, the
    // strengths are 2, 1, 0 and the raw values 0, 2, 3, so only A passes.
    for (std::size_t i = 0; i < n; ++i)
        if (f[i] < 1.0) selected_.push_back(i);
    if (selected_.size() < want) {
        rest_.clear();
        for (std::size_t i = 0; i < n; ++i)
            if (!(f[i] < 1.0)) rest_.push_back(i);
        // Stable: equal fitness keeps union order, archive before offspring.
        std::stable_sort(rest_.begin(), rest_.end(), [&f](std::size_t x, std::size_t y) {
            const auto kx = std::bit_cast<std::uint64_t>(f[x]), ky = std::bit_cast<std::uint64_t>(f[y]);
            // Fitness is never negative or NaN, so the bits order like the values.
            return kx < ky;
        });
        // With a size of 100 and 30 non-dominated members, the 70 best of the rest are appended,
        // after the non-dominated ones.
        const std::size_t missing = want - selected_.size();
        if (missing > rest_.size()) internal_error("SPEA2 selection: the union is smaller than the archive");
        selected_.insert(selected_.end(), rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(missing));
    } else if (selected_.size() > want) {
        // The matrix was built over the whole union, so its side is n and the selected indices
        // address it directly. Fitness is not recomputed after the cut; survivors keep the value
        // they had in the union.
        truncate(selected_, scratch_.distances, n, want, scratch_.lists, scratch_.list_rows);
    }

    // 0: left behind, 1: chosen, 2: moved out of the union.
    taken_.assign(n, 0);
    for (std::size_t i : selected_) {
        if (i >= n) internal_error("SPEA2 selection: a chosen member beyond the union");
        taken_[i] = 1;
    }

    // Last generation's losers give their buffers back before this
    // generation's losing children take their place.
    for (auto& ind : rejected_) spares_.push(std::move(ind).into_genome());
    rejected_.clear();
    // Only losing children are kept for display. Losing archive members stay marked 0, and their
    // genomes are recycled at the end.
    for (std::size_t j = archived; j < n; ++j) {
        if (taken_[j] != 0) continue;
        rejected_.push_back(std::move(pool[j]));
        taken_[j] = 2;
    }

    next_.clear();
    next_.reserve(selected_.size());
    fitness_.clear();
    for (std::size_t i : selected_) {
        // The mark turns to 2 as a member is moved out, so a repeated index is caught here before
        // a moved-from individual could enter the archive.
        if (taken_[i] != 1) internal_error("SPEA2 selection: a member chosen more than once");
        taken_[i] = 2;
        Individual& ind = pool[i];
        // Only survivors from the old archive age; children entering it now keep the age they came
        // with.
        if (i < archived) ind.grow_older();
        next_.push_back(std::move(ind));
        // Pushed in step with next_, which keeps fitness_ parallel to the new archive as the next
        // breeding requires.
        fitness_.push_back(f[i]);
    }
    for (std::size_t i = 0; i < archived; ++i)
        if (taken_[i] == 0) spares_.push(std::move(pool[i]).into_genome());

    // The emptied union storage becomes the next selection's list.
    pool.swap(next_);
    // Destroys the emptied individuals but keeps their storage, so the two vectors trade places
    // each generation.
    next_.clear();
}

// --- stored form -------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
void Spea2<R, C, M, N>::write(compact::Writer& w) const {
    // The count goes ahead of the items, because read has to know how many follow.
    auto individuals = [&w](std::span<const Individual> list) {
        w.usize(list.size());
        for (const auto& ind : list) ind.write(w);
    };
    // The order of these calls is the stored format. A field added, dropped or moved here needs
    // the same change in read.
    variation_.write(w);
    array_forms::write<fitness::Objective, N>(w, objectives_);
    w.u64(population_size_);
    w.f64(crossover_rate_);
    w.f64(mutation_rate_);
    w.u64(seed_);
    rng_.write(w);
    population_.write(w);
    w.f64s(fitness_);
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
compact::Decoded<Spea2<R, C, M, N>> Spea2<R, C, M, N>::read(compact::Reader& r) {
    auto individual = [](compact::Reader& in) { return Individual::read(in); };
    auto index = [](compact::Reader& in) { return in.u64(); };
    VX_TRY(Variation variation, Variation::read(r));

    VX_TRY(auto objectives, (array_forms::read<fitness::Objective, N>(r)));
    // The constructor needs the variation and the objectives, so they are decoded first. The
    // generator it seeds with 0 is only a placeholder until the stored one replaces it.
    Spea2 a(std::move(variation), objectives);
    VX_TRY(a.population_size_, r.u64());
    VX_TRY(a.crossover_rate_, r.f64());
    VX_TRY(a.mutation_rate_, r.f64());
    VX_TRY(a.seed_, r.u64());
    VX_TRY(a.rng_, rng::StreamRng::read(r));
    VX_TRY(a.population_, Population::read(r));
    VX_TRY(a.fitness_, r.f64s());
    VX_TRY(a.offspring_, r.sequence<Individual>(individual));
    VX_TRY(auto pending, r.sequence<std::uint64_t>(index));
    a.pending_.assign(pending.begin(), pending.end());
    VX_TRY(a.front_, r.sequence<Individual>(individual));
    VX_TRY(a.rejected_, r.sequence<Individual>(individual));
    VX_TRY(a.started_, r.boolean());
    VX_TRY(a.asked_, r.boolean());
    VX_TRY(a.generation_, r.u64());
    VX_TRY(a.evaluations_, r.u64());
    VX_TRY(a.last_improvement_, r.u64());

    // What the next ask and tell index with; every state the writer makes passes.
    if (!breed::stored_state_usable(a, a.population_size_)) return compact::reject();
    // Before the first tell no fitness exists, so the sizes are compared only once started. A
    // mismatch let through would stop the next breeding with an internal error in the tournament.
    if (a.started_ && a.fitness_.size() != a.population_.individuals.size()) return compact::reject();
    return a;
}

}  // namespace varnexis::multi::spea2
