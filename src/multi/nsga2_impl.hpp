// Template bodies of NSGA-II. Include only in the translation units that
// instantiate Nsga2 for a genome kind and an objective count.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "multi/nsga2.hpp"

namespace varnexis::multi::nsga2 {

namespace detail {

// The IEEE totalOrder of doubles as an unsigned key: larger key, later in the
// order. +inf outranks every finite distance and only identical bits tie.
inline std::uint64_t total_order_key(double x) noexcept {
    // The key has the same order as the doubles. A clear sign bit gets set, so positives land in
    // the upper half; a negative has every bit inverted, so a larger magnitude gives a smaller
    // key. For example -0.0 becomes 0x7FFFFFFFFFFFFFFF and +0.0 becomes 0x8000000000000000, the
    // next key up.
    const auto b = std::bit_cast<std::uint64_t>(x);
    return (b >> 63) != 0 ? ~b : b | (std::uint64_t{1} << 63);
}

}  // namespace detail

// --- building ----------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
Result<Nsga2<R, C, M, N>> Nsga2Builder<R, C, M, N>::build() &&
    requires Nsga2Parts<R, C, M, N>
{
    if (!population_size_) return std::unexpected(Error::missing_setting("population_size"));
    const std::uint64_t size = *population_size_;
    VX_TRY_VOID(breed::check_members("population_size", "NSGA-II", "individuals", size));
    // This step reads representation_ and crossover_, so it has to come before they are moved into
    // the variation below.
    VX_TRY(auto s, breed::start(representation_, crossover_, crossover_rate_, mutation_rate_,
                                std::move(initial_genomes_), size, breed::Room::PopulationSize, seed_));

    using Algorithm = Nsga2<R, C, M, N>;
    Algorithm a(Algorithm::Variation::assemble(std::move(representation_), std::move(crossover_),
                                               std::move(mutation_), s.rates, eliminate_duplicates_),
                objectives_);
    a.population_size_ = size;
    // Rates, seed and generator are taken from what start returned, not from the builder's own
    // fields, so the algorithm stores the same rates its variation was assembled with.
    a.crossover_rate_ = s.rates.crossover_rate;
    a.mutation_rate_ = s.rates.mutation_rate;
    a.seed_ = s.seed;
    a.rng_ = std::move(s.rng);
    s.fill(a.population_.individuals);
    return a;
}

// --- ask ---------------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
algorithm::Candidates<typename R::Genome, N> Nsga2<R, C, M, N>::ask() {
    // Until tell clears asked_, a repeated ask skips this block: it returns the same batch and
    // draws nothing from rng_.
    if (!asked_) {
        pending_.clear();
        if (!started_) {
            // The first batch is the whole initial population, so pending_ is the identity 0 to
            // n-1. The first tell relies on that when it writes scores straight to members by
            // index.
            const std::size_t n = population_.individuals.size();
            pending_.reserve(n);
            for (std::size_t i = 0; i < n; ++i) pending_.push_back(i);
        } else {
            // ranks_ and crowding_ run parallel to population_.individuals, as the last tell left
            // them. The tournament compares parents through these views, so neither vector may
            // change while breeding runs.
            std::span<const std::uint64_t> ranks = ranks_;
            std::span<const double> crowding = crowding_;
            variation_.breed(population_.individuals, static_cast<std::size_t>(population_size_), rng_,
                             [ranks, crowding](rng::StreamRng& s) { return crowded_tournament(ranks, crowding, s); },
                             offspring_, spares_);
            // A child that already carries a fitness is not sent out again. With four children of
            // which child 1 has one, pending_ is {0, 2, 3} and the next tell must bring three
            // scores.
            for (std::size_t i = 0; i < offspring_.size(); ++i)
                if (!offspring_[i].fitness) pending_.push_back(i);
        }
        asked_ = true;
    }
    const auto& batch = started_ ? offspring_ : population_.individuals;
    return algorithm::Candidates<Genome, N>(batch, pending_);
}

// --- tell --------------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
Result<void> Nsga2<R, C, M, N>::tell(std::span<const Scores> scores) {
    // Both refusals come before any member changes, so after a wrong count the batch is still open
    // and the caller can tell again.
    if (!asked_) return std::unexpected(Error::tell_without_ask());
    if (scores.size() != pending_.size()) return std::unexpected(Error::fitness_count(pending_.size(), scores.size()));
    asked_ = false;
    evaluations_ += scores.size();
    if (started_) {
        for (std::size_t k = 0; k < pending_.size(); ++k) {
            // scores[k] belongs to the child at pending_[k], not to child k, because children with
            // a known fitness were left out of the batch.
            const std::size_t i = pending_[k];
            if (i >= offspring_.size()) internal_error("NSGA-II tell: a pending index beyond the offspring");
            offspring_[i].fitness = scores[k];
        }
        // The generation is counted before update_front runs, so an improvement found there is
        // recorded under the new number. The first tell does not count one.
        ++generation_;
        survive();
    } else {
        auto& members = population_.individuals;
        const std::size_t n = std::min(scores.size(), members.size());
        for (std::size_t k = 0; k < n; ++k) members[k].fitness = scores[k];
        rank_first();
    }
    // This reads the population and ranks_ that survive or rank_first has just rebuilt, so it has
    // to follow them. started_ changes only afterwards, and from then on ask breeds instead of
    // handing out the initial population.
    update_front();
    started_ = true;
    return {};
}

template <class R, class C, class M, std::size_t N>
template <class Range>
void Nsga2<R, C, M, N>::points_of(const Range& individuals, std::vector<Scores>& out) {
    // An individual without a fitness still takes a slot, as a failed record, so out[i] always
    // belongs to individual i and the positions in the sorted fronts stay valid.
    out.clear();
    for (const auto& ind : individuals) out.push_back(ind.fitness ? *ind.fitness : Scores::failed());
}

template <class R, class C, class M, std::size_t N>
void Nsga2<R, C, M, N>::rank_first() {
    // Sorts the initial population and spreads the result back to population order. Fronts {2, 0}
    // and {1} give ranks_ {0, 1, 0}. Later generations get their ranks from survive instead.
    const auto& members = population_.individuals;
    points_of(members, points_);
    const auto fronts = pareto::non_dominated_sort<N>(points_, objectives_);
    ranks_.assign(members.size(), 0);
    crowding_.assign(members.size(), 0.0);
    for (std::size_t r = 0; r < fronts.size(); ++r) {
        // distances runs parallel to the front: entry k is for the point fronts[r][k], not for
        // point k.
        const auto distances = pareto::crowding_distance<N>(points_, fronts[r]);
        for (std::size_t k = 0; k < fronts[r].size(); ++k) {
            const std::size_t i = fronts[r][k];
            if (i >= members.size()) internal_error("NSGA-II ranking: a front names a point beyond the population");
            ranks_[i] = r;
            crowding_[i] = distances[k];
        }
    }
}

template <class R, class C, class M, std::size_t N>
void Nsga2<R, C, M, N>::update_front() {
    // The old front's scores must be copied out before distinct_into overwrites front_, or there
    // would be nothing left to compare the new front with. points_ is only scratch here, so its
    // contents from the ranking step are lost.
    points_of(front_, old_points_);
    const auto& members = population_.individuals;
    breed::distinct_into(front_, members, breed::first_front(ranks_, members.size()));
    points_of(front_, points_);
    if (pareto::gains<N>(points_, old_points_, objectives_)) last_improvement_ = generation_;
}

// --- survival ----------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
void Nsga2<R, C, M, N>::survive() {
    // The pool is the old population followed by the offspring, in the old
    // population's storage; the offspring keep their storage for the next breeding.
    std::vector<Individual>& pool = population_.individuals;
    // This marks the border in the pool: positions below it are parents, the rest children. With
    // 100 of each, 0 to 99 are parents and 100 to 199 children. Ageing and the recycling of
    // genomes below depend on it.
    const std::size_t old_count = pool.size();
    pool.insert(pool.end(), std::make_move_iterator(offspring_.begin()), std::make_move_iterator(offspring_.end()));
    offspring_.clear();

    points_of(pool, points_);
    const auto fronts = pareto::non_dominated_sort<N>(points_, objectives_);

    const std::size_t want = static_cast<std::size_t>(population_size_);
    auto& survivors = survivors_;
    survivors.clear();
    survivors.reserve(want);
    // Fronts are taken whole while they fit, and n becomes the rank. With 10 places and fronts of
    // 6, 3 and 5, the first two give 9 survivors and the third is cut to 1.
    for (std::size_t n = 0; n < fronts.size() && survivors.size() < want; ++n) {
        const auto& front = fronts[n];
        // Distances are measured on the whole front and stored unchanged, so after a cut the
        // survivors keep the values they had among all members of that front.
        const auto distances = pareto::crowding_distance<N>(points_, front);
        const std::size_t room = want - survivors.size();
        if (front.size() <= room) {
            for (std::size_t k = 0; k < front.size(); ++k) survivors.push_back({front[k], n, distances[k]});
            continue;
        }
        // The cut: every member of the front gets a tie key, drawn in front
        // order before sorting, whether or not it ties.
        keys_.clear();
        for (std::size_t k = 0; k < front.size(); ++k) keys_.push_back(rng_.next_u64());
        cut_order_.resize(front.size());
        std::iota(cut_order_.begin(), cut_order_.end(), std::size_t{0});
        std::stable_sort(cut_order_.begin(), cut_order_.end(), [&](std::size_t x, std::size_t y) {
            const std::uint64_t dx = detail::total_order_key(distances[x]);
            const std::uint64_t dy = detail::total_order_key(distances[y]);
            // Larger distances go first, then smaller tie keys. Distances {2, inf, 0.5, inf} with
            // room for 3 keep both infinite ones, in key order, and then the 2.
            if (dx != dy) return dx > dy;
            return keys_[x] < keys_[y];
        });
        // room is below front.size() here, so the index stays in range, and filling it brings
        // survivors up to want, which ends the outer loop.
        for (std::size_t k = 0; k < room; ++k) {
            const std::size_t at = cut_order_[k];
            survivors.push_back({front[at], n, distances[at]});
        }
    }

    // One flag per pool position. The check below guards the moves that follow: an individual
    // listed twice would be moved from twice and leave an emptied one in the population.
    chosen_.assign(pool.size(), 0);
    for (const auto& s : survivors) {
        if (s.position >= pool.size() || chosen_[s.position] != 0)
            internal_error("NSGA-II survival: a pool member chosen twice or beyond the pool");
        chosen_[s.position] = 1;
    }

    // Last generation's losers give their buffers back before this
    // generation's losing children take their place.
    for (auto& ind : rejected_) spares_.push(std::move(ind).into_genome());
    rejected_.clear();
    // Losing children are kept whole until the next survival, while losing parents give up their
    // genomes at once further down.
    for (std::size_t i = old_count; i < pool.size(); ++i)
        if (chosen_[i] == 0) rejected_.push_back(std::move(pool[i]));

    next_.clear();
    next_.reserve(survivors.size());
    ranks_.clear();
    crowding_.clear();
    // Population, ranks_ and crowding_ are filled in one loop so that they stay parallel, best
    // front first. Only a surviving parent grows older; a child enters at the age it has.
    for (const auto& s : survivors) {
        Individual& ind = pool[s.position];
        if (s.position < old_count) ind.grow_older();
        next_.push_back(std::move(ind));
        ranks_.push_back(s.rank);
        crowding_.push_back(s.distance);
    }
    // Losing children and survivors have already been moved out, so this takes just the parents
    // left over, and every pool member is moved from exactly once.
    for (std::size_t i = 0; i < old_count; ++i)
        if (chosen_[i] == 0) spares_.push(std::move(pool[i]).into_genome());

    // The emptied pool storage becomes the next survival's list.
    pool.swap(next_);
    // After the swap next_ holds the old pool's moved-from individuals. Clearing drops them but
    // keeps the capacity.
    next_.clear();
}

// --- stored form -------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
void Nsga2<R, C, M, N>::write(compact::Writer& w) const {
    // The order of fields here is the format, and read must take them in the same order. Scratch
    // lists such as points_ and keys_ are left out because they are refilled before use.
    auto individuals = [&w](std::span<const Individual> list) {
        w.usize(list.size());
        for (const auto& ind : list) ind.write(w);
    };
    variation_.write(w);
    array_forms::write<fitness::Objective, N>(w, objectives_);
    w.u64(population_size_);
    w.f64(crossover_rate_);
    w.f64(mutation_rate_);
    w.u64(seed_);
    rng_.write(w);
    population_.write(w);
    w.usize(ranks_.size());
    for (auto r : ranks_) w.u64(r);
    w.f64s(crowding_);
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
compact::Decoded<Nsga2<R, C, M, N>> Nsga2<R, C, M, N>::read(compact::Reader& r) {
    auto individual = [](compact::Reader& in) { return Individual::read(in); };
    auto index = [](compact::Reader& in) { return in.u64(); };
    VX_TRY(Variation variation, Variation::read(r));

    // The extra parentheses keep the comma in the template arguments from splitting the macro
    // argument.
    VX_TRY(auto objectives, (array_forms::read<fitness::Objective, N>(r)));
    Nsga2 a(std::move(variation), objectives);
    VX_TRY(a.population_size_, r.u64());
    VX_TRY(a.crossover_rate_, r.f64());
    VX_TRY(a.mutation_rate_, r.f64());
    VX_TRY(a.seed_, r.u64());
    VX_TRY(a.rng_, rng::StreamRng::read(r));
    VX_TRY(a.population_, Population::read(r));
    VX_TRY(a.ranks_, r.sequence<std::uint64_t>(index));
    VX_TRY(a.crowding_, r.f64s());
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

    // What the next ask and tell rely on; every state the writer makes passes.
    const std::size_t members = a.population_.individuals.size();
    if (!breed::stored_state_usable(a, a.population_size_)) return compact::reject();
    // Parent selection looks up ranks_ and crowding_ by population index, so both must match its
    // size. Before the first tell they have not been filled yet, hence the test of started_.
    if (a.started_ && (a.ranks_.size() != members || a.crowding_.size() != members)) return compact::reject();
    return a;
}

}  // namespace varnexis::multi::nsga2
