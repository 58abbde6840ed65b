// Template bodies of MOEA/D. Include only in the translation units that
// instantiate Moead for a genome kind and an objective count.
#pragma once

#include <algorithm>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "float_text.hpp"
#include "interrupt.hpp"
#include "multi/moead.hpp"

namespace varnexis::multi::moead {

// --- building ----------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
Result<Moead<R, C, M, N>> MoeadBuilder<R, C, M, N>::build() &&
    requires MoeadParts<R, C, M, N>
{
    // The number of weight vectors is the population size, with no setting of its own. Population
    // slot i, weight i and neighbourhood i belong to the same subproblem.
    const std::uint64_t count = weights.size();
    VX_TRY_VOID(breed::check_members("weights", "MOEA/D", "weight vectors", count));
    for (const auto& w : weights) {
        // With two objectives, (0, 1) passes, (0, 0) fails for want of a positive entry, and
        // (-0.5, 1.5) fails although its sum is 1.
        bool positive = false, usable = true;
        for (double x : w) {
            // -0.0 == 0 passes; NaN fails both tests.
            usable = usable && (x == 0.0 || (x > 0.0 && std::isfinite(x)));
            positive = positive || x > 0.0;
        }
        if (!usable || !positive)
            return std::unexpected(Error::invalid_setting(
                "weights", "must be non-negative, finite and not all 0, got " + weight_text<N>(w)));
    }
    if (neighbors < 2)
        return std::unexpected(Error::invalid_setting("neighbors", fmt::format("at least 2, got {}", neighbors)));
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(neighbor_mating >= 0.0 && neighbor_mating <= 1.0))
        return std::unexpected(
            Error::invalid_setting("neighbor_mating", "must be between 0 and 1, got " + text::plain(neighbor_mating)));
    if (max_replacements == 0) return std::unexpected(Error::invalid_setting("max_replacements", "must be at least 1"));
    // Theta is checked only when the decomposition is PBI; with another one it is not looked at
    // here.
    if (decomposition.is_pbi()) {
        const double theta = decomposition.theta();
        if (!std::isfinite(theta) || theta < 0.0)
            return std::unexpected(
                Error::invalid_setting("theta", "must be 0 or more and finite, got " + text::plain(theta)));
    }
    // Must come before the assembly below, which moves the representation and the crossover away.
    // It also follows the setting checks above, so a bad value among those returns before the
    // start is made.
    VX_TRY(auto s, breed::start(representation, crossover, crossover_rate, mutation_rate, std::move(initial_genomes),
                                count, breed::Room::WeightVectors, seed));

    // The neighbourhoods draw nothing: where they are made changes no result.
    auto lists = moead::neighbourhoods<N>(weights, neighbors);
    using Algorithm = Moead<R, C, M, N>;
    Algorithm a(Algorithm::Variation::assemble(std::move(representation), std::move(crossover), std::move(mutation),
                                               s.rates, false),
                objectives);
    // Moved only now, because the neighbourhoods were computed from this list.
    a.weights_ = std::move(weights);
    a.neighbourhoods_ = std::move(lists);
    a.neighbor_mating_ = neighbor_mating;
    a.neighbor_chance_ = rng::Chance::make(neighbor_mating);
    a.max_replacements_ = max_replacements;
    a.decomposition_ = decomposition;
    a.seed_ = s.seed;
    a.rng_ = std::move(s.rng);
    s.fill(a.population_.individuals);
    return a;
}

// --- ask ---------------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
algorithm::Candidates<typename R::Genome, N> Moead<R, C, M, N>::ask() {
    // A second ask before the tell skips this block, so it breeds nothing, draws nothing and lists
    // the same candidates again.
    if (!asked_) {
        pending_.clear();
        if (!started_) {
            const std::size_t n = population_.individuals.size();
            pending_.reserve(n);
            for (std::size_t i = 0; i < n; ++i) pending_.push_back(i);
        } else {
            breed_children();
            // Children with inherited scores are left out. If all of them inherited, the list is
            // empty and a tell with no scores is still needed to finish the generation.
            for (std::size_t i = 0; i < offspring_.size(); ++i)
                if (!offspring_[i].fitness) pending_.push_back(i);
        }
        asked_ = true;
    }
    // The pending indices refer to this list. Only a tell sets `started_`, so the choice cannot
    // change between an ask and its repeat.
    const auto& batch = started_ ? offspring_ : population_.individuals;
    return algorithm::Candidates<Genome, N>(batch, pending_);
}

// Breeds one child per subproblem, in index order, from the members as they stand; no slot changes
// until the tell. The draws come in a fixed order (pool, parents, their order, crossover,
// mutation), so moving one changes the results of a given seed.
template <class R, class C, class M, std::size_t N>
void Moead<R, C, M, N>::breed_children() {
    const auto& members = population_.individuals;
    const std::size_t n = members.size();
    if (n < 2 || neighbourhoods_.size() != n) internal_error("MOEA/D ask: not one neighbourhood per subproblem");
    auto coin = [this] { return (rng_.next_u64() >> 63) != 0; };
    const auto& v = variation_;

    offspring_.clear();
    offspring_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // A stopped breeding leaves the ask short; it is never told.
        if (interrupt::stop_requested_at(i)) return;
        const auto& pool = neighbourhoods_[i];
        // The size test comes first: a pool with fewer than two members cannot give a pair, so the
        // chance is not drawn and the parents come from the whole population.
        const bool local = pool.size() >= 2 && neighbor_chance_.draw(rng_);
        std::size_t x, y;
        if (local) {
            // The pair holds positions in the pool, not in the population. With pool {4, 0, 7},
            // the pair (2, 0) gives x = 7 and y = 4.
            const auto [a, b] = rng_.sample_pair(pool.size());
            x = static_cast<std::size_t>(pool[a]);
            y = static_cast<std::size_t>(pool[b]);
            if (x >= n || y >= n) internal_error("MOEA/D ask: a neighbour beyond the population");
        } else {
            std::tie(x, y) = rng_.sample_pair(n);
        }
        // Settles which of the two is the first parent. That matters to the crossover, which gets
        // p's copy first, and to the inheritance test, which tries p first.
        const bool swapped = coin();
        const Individual& p = members[swapped ? y : x];
        const Individual& q = members[swapped ? x : y];

        // Without crossover the child is a copy of either parent, by one coin. With it, two
        // children are made from copies, a coin picks the one to keep, and the other's buffer goes
        // to the spares for later copies.
        Genome child = [&] {
            if (!v.crossover_chance.draw(rng_)) return spares_.copy(coin() ? q.genome() : p.genome());
            Genome first = spares_.copy(p.genome());
            Genome second = spares_.copy(q.genome());
            v.crossover.crossover(v.representation, first, second, rng_);
            if (coin()) {
                spares_.push(std::move(first));
                return second;
            }
            spares_.push(std::move(second));
            return first;
        }();
        if (v.mutation_chance.draw(rng_)) v.mutation.mutate(v.representation, child, rng_);

        // A child equal to a parent is that parent again: it takes its scores
        // (the first parent is asked first, and its lack of scores wins too).
        std::optional<Scores> inherited;
        // Compared after the mutation, so a child that was changed and no longer equals a parent
        // gets no scores and is listed for evaluation.
        if (child == p.genome())
            inherited = p.fitness;
        else if (child == q.genome())
            inherited = q.fitness;
        offspring_.emplace_back(std::move(child), std::move(inherited), std::uint32_t{0});
    }
}

// --- tell --------------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
Result<void> Moead<R, C, M, N>::tell(std::span<const Scores> scores) {
    // Both refusals come before any change, so after a wrong count the same ask is still open and
    // can be told again.
    if (!asked_) return std::unexpected(Error::tell_without_ask());
    if (scores.size() != pending_.size()) return std::unexpected(Error::fitness_count(pending_.size(), scores.size()));
    asked_ = false;
    // Counts the listed candidates only. With 100 children of which 7 inherited their scores, this
    // adds 93.
    evaluations_ += scores.size();
    if (started_) {
        for (std::size_t k = 0; k < pending_.size(); ++k) {
            const std::size_t i = pending_[k];
            if (i >= offspring_.size()) internal_error("MOEA/D tell: a pending index beyond the offspring");
            offspring_[i].fitness = scores[k];
        }
        // Raised before the front is refreshed, so an improvement is recorded under this
        // generation's number. The first tell, which scores the starting population, does not
        // raise it.
        ++generation_;
        // The whole generation lowers the ideal point before any child competes. Since `replace`
        // does not move it, all its comparisons use the same point.
        for (const auto& child : offspring_)
            if (child.fitness) lower_ideal(*child.fitness);
        // The children leave the record; its offspring list takes the
        // working list's storage until the children's list is handed back.
        taken_.clear();
        taken_.swap(offspring_);
        replace(taken_);
        // The previous generation's losers give up their buffers here, before the new losers are
        // added, so the list covers one generation only.
        for (auto& ind : rejected_) spares_.push(std::move(ind).into_genome());
        rejected_.clear();
        for (std::size_t k = 0; k < taken_.size(); ++k) {
            // A child in a slot lives on as the slot's copy.
            if (occupied_[k] != 0)
                spares_.push(std::move(taken_[k]).into_genome());
            else
                rejected_.push_back(std::move(taken_[k]));
        }
        taken_.clear();
        // Returns the storage and leaves the offspring empty, which `read` demands of a started
        // state with no open ask.
        taken_.swap(offspring_);
    } else {
        auto& members = population_.individuals;
        const std::size_t n = std::min(scores.size(), members.size());
        // The first ask listed every member in index order, so score k belongs to member k.
        for (std::size_t k = 0; k < n; ++k) members[k].fitness = scores[k];
        for (const auto& s : scores) lower_ideal(s);
    }
    update_front();
    started_ = true;
    return {};
}

// Keeps the best value seen per objective, each on its own, so the point may combine values from
// different solutions.
template <class R, class C, class M, std::size_t N>
void Moead<R, C, M, N>::lower_ideal(const Scores& s) noexcept {
    // Only feasible solutions that were evaluated move the ideal point.
    if (s.is_failed() || s.violation() != 0.0) return;
    for (std::size_t i = 0; i < N; ++i) {
        // Maximised objectives are negated, so lower is better throughout. Scores of 5 and then 8
        // enter as -5 and -8, and the ideal becomes -8.
        const double v = fitness::minimise(objectives_[i]) ? s.objective(i) : -s.objective(i);
        if (std::isnan(v) || ideal_[i] < v) continue;
        ideal_[i] = v;
    }
}

// Fisher-Yates from the back: a list of three draws from 3 and then from 2 positions. An entry may
// stay where it is, and lists of length 0 or 1 draw nothing.
template <class R, class C, class M, std::size_t N>
void Moead<R, C, M, N>::shuffle(std::vector<std::size_t>& list) {
    for (std::size_t r = list.size(); r >= 2; --r) {
        const auto q = static_cast<std::size_t>(rng_.index(r));
        std::swap(list[r - 1], list[q]);
    }
}

// Leaves in `occupied_` a 1 for every child that still holds a slot.
template <class R, class C, class M, std::size_t N>
void Moead<R, C, M, N>::replace(std::vector<Individual>& children) {
    auto& members = population_.individuals;
    const std::size_t n = members.size();
    if (children.size() != n || neighbourhoods_.size() != n)
        internal_error("MOEA/D tell: not one child and one neighbourhood per subproblem");
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // Children compete in random order because a later child meets the slots as earlier ones left
    // them; index order would favour the same subproblems each time.
    order_.resize(n);
    for (std::size_t i = 0; i < n; ++i) order_[i] = i;
    shuffle(order_);
    // Done before any slot is overwritten, so a child placed below is not aged by this call.
    for (auto& m : members) m.grow_older();
    // While `cached_[j]` is 1, `cache_[j]` is the value of slot j's present occupant for
    // subproblem j. Neighbourhoods overlap, so several children may contend for one slot, and this
    // saves valuing its occupant again.
    cache_.assign(n, 0.0);
    cached_.assign(n, 0);
    owner_.assign(n, kNone);

    for (const std::size_t k : order_) {
        // The neighbour list is shuffled for every child, failed or not, so
        // that the draws do not depend on the scores.
        const auto& own = neighbourhoods_[k];
        // Shuffles a copy, since the neighbourhoods are part of the stored state and must keep
        // their order.
        candidates_.assign(own.begin(), own.end());
        shuffle(candidates_);
        const Individual& child = children[k];
        const bool failed = !child.fitness || child.fitness->is_failed();
        std::uint64_t taken = 0;
        for (const std::size_t j : candidates_) {
            // The cap counts slots won, not slots tried. With a cap of 2 and five neighbours, the
            // child stops after its second win, however many it lost before.
            if (taken == max_replacements_) break;
            if (failed) continue;
            if (j >= n) internal_error("MOEA/D tell: a neighbour beyond the population");
            Individual& slot = members[j];
            const Scores& cs = *child.fitness;
            bool keep_value = false;
            double child_value = 0.0;
            if (!slot.fitness || slot.fitness->is_failed()) {
                // anything evaluated beats a failed or unevaluated occupant
            } else if (slot.fitness->violation() != cs.violation()) {
                // The smaller violation wins whatever the objectives say: a child at 0 replaces an
                // occupant at 0.3. An unordered comparison keeps the occupant.
                if (!(slot.fitness->violation() > cs.violation())) continue;
            } else {
                child_value = value(cs.objectives(), j);
                if (cached_[j] == 0) {
                    cache_[j] = value(slot.fitness->objectives(), j);
                    cached_[j] = 1;
                }
                // Equal values and NaN on either side keep the occupant.
                if (!(cache_[j] > child_value)) continue;
                keep_value = true;
            }
            slot.clone_from(child);
            cache_[j] = child_value;
            // Only the branch that compared values computed the child's. In the other two
            // `child_value` is still 0.0, so the flag is cleared and the next contender has it
            // worked out.
            cached_[j] = keep_value ? 1 : 0;
            owner_[j] = k;
            ++taken;
        }
    }

    occupied_.assign(n, 0);
    // Only the last child to take a slot owns it. If child 3 takes slots 1 and 4 and child 7 then
    // takes slot 1, both are marked; if child 7 takes slot 4 as well, child 3 is not.
    for (const std::size_t k : owner_)
        if (k != kNone) occupied_[k] = 1;
}

// Writes exactly one point per individual, in order, so an index into the points is also an index
// into the individuals.
template <class R, class C, class M, std::size_t N>
template <class Range>
void Moead<R, C, M, N>::points_of(const Range& individuals, std::vector<Scores>& out) {
    out.clear();
    for (const auto& ind : individuals) out.push_back(ind.fitness ? *ind.fitness : Scores::failed());
}

// The old front's scores are saved first because `front_` is overwritten below. `points_` serves
// twice: for the members during the sort, then for the new front in the comparison with the old
// one.
template <class R, class C, class M, std::size_t N>
void Moead<R, C, M, N>::update_front() {
    const auto& members = population_.individuals;
    points_of(front_, old_points_);
    points_of(members, points_);
    const auto fronts = pareto::non_dominated_sort<N>(points_, objectives_);
    // Stays empty when the sort gives no fronts. Otherwise it views storage inside `fronts`, which
    // must outlive its use.
    std::span<const std::size_t> first;
    if (!fronts.empty()) first = fronts[0];
    breed::distinct_into(front_, members, breed::BorrowedIndices{first});
    points_of(front_, points_);
    if (pareto::gains<N>(points_, old_points_, objectives_)) last_improvement_ = generation_;
}

// --- stored form -------------------------------------------------------------

template <class R, class C, class M, std::size_t N>
void Moead<R, C, M, N>::write(compact::Writer& w) const {
    // Writes the length first, then the individuals, so that `read` knows where the list ends.
    auto individuals = [&w](std::span<const Individual> list) {
        w.usize(list.size());
        for (const auto& ind : list) ind.write(w);
    };
    // The order of these writes is the stored format, and `read` takes the fields in the same
    // order, so a change here needs the same change there. The spares and the working lists of
    // `replace` are left out; they hold nothing that a later result depends on.
    variation_.write(w);
    array_forms::write<fitness::Objective, N>(w, objectives_);
    w.usize(weights_.size());
    for (const auto& weight : weights_) array_forms::write<double, N>(w, weight);
    w.usize(neighbourhoods_.size());
    for (const auto& list : neighbourhoods_) {
        w.usize(list.size());
        for (auto j : list) w.u64(j);
    }
    w.f64(neighbor_mating_);
    neighbor_chance_.write(w);
    w.u64(max_replacements_);
    decomposition_.write(w);
    w.u64(seed_);
    rng_.write(w);
    population_.write(w);
    individuals(offspring_);
    w.usize(pending_.size());
    for (auto i : pending_) w.usize(i);
    individuals(front_);
    individuals(rejected_);
    array_forms::write<double, N>(w, ideal_);
    w.boolean(started_);
    w.boolean(asked_);
    w.u64(generation_);
    w.u64(evaluations_);
    w.u64(last_improvement_);
}

// Decodes every field first and checks them together afterwards, since most of the rules relate
// one field to another.
template <class R, class C, class M, std::size_t N>
compact::Decoded<Moead<R, C, M, N>> Moead<R, C, M, N>::read(compact::Reader& r) {
    auto individual = [](compact::Reader& in) { return Individual::read(in); };
    auto index = [](compact::Reader& in) { return in.u64(); };
    VX_TRY(Variation variation, Variation::read(r));
    VX_TRY(auto objectives, (array_forms::read<fitness::Objective, N>(r)));
    Moead a(std::move(variation), objectives);
    VX_TRY(a.weights_, r.sequence<Weight<N>>([](compact::Reader& in) { return array_forms::read<double, N>(in); }));
    VX_TRY(a.neighbourhoods_,
           r.sequence<std::vector<std::uint64_t>>([&index](compact::Reader& in) {
               return in.sequence<std::uint64_t>(index);
           }));
    VX_TRY(a.neighbor_mating_, r.f64());
    VX_TRY(a.neighbor_chance_, rng::Chance::read(r));
    VX_TRY(a.max_replacements_, r.u64());
    VX_TRY(a.decomposition_, Decomposition::read(r));
    VX_TRY(a.seed_, r.u64());
    VX_TRY(a.rng_, rng::StreamRng::read(r));
    VX_TRY(a.population_, Population::read(r));
    VX_TRY(a.offspring_, r.sequence<Individual>(individual));
    // Held as 64-bit values for now and converted to the index type once all fields are in.
    VX_TRY(auto pending, r.sequence<std::uint64_t>(index));
    VX_TRY(a.front_, r.sequence<Individual>(individual));
    VX_TRY(a.rejected_, r.sequence<Individual>(individual));
    VX_TRY(a.ideal_, (array_forms::read<double, N>(r)));
    VX_TRY(a.started_, r.boolean());
    VX_TRY(a.asked_, r.boolean());
    VX_TRY(a.generation_, r.u64());
    VX_TRY(a.evaluations_, r.u64());
    VX_TRY(a.last_improvement_, r.u64());

    // What the next ask and tell rely on; every state the writer makes passes.
    const auto& members = a.population_.individuals;
    const std::size_t n = a.weights_.size();
    // Must precede the check below, which is given the whole object, pending list included.
    a.pending_.assign(pending.begin(), pending.end());
    if (!breed::stored_state_usable(a, n) || a.neighbourhoods_.size() != n) return compact::reject();
    // A neighbour index at or past n would trip the internal errors in breeding and replacement,
    // so it is refused here as bad input.
    for (const auto& list : a.neighbourhoods_)
        for (auto j : list)
            if (j >= n) return compact::reject();
    // Children exist only between a later ask and its tell. Before the first tell the batch is the
    // population itself, and after a tell the list is empty again.
    const bool bred = a.started_ && a.asked_;
    if (a.offspring_.size() != (bred ? n : 0)) return compact::reject();
    if (a.asked_) {
        // Increasing (inside the batch, as checked above); before the first
        // tell, the whole population.
        for (std::size_t k = 1; k < pending.size(); ++k)
            if (pending[k] <= pending[k - 1]) return compact::reject();
        // Increasing indices below n that number exactly n can only be 0 to n - 1, which the first
        // tell relies on when it pairs scores with members by position.
        if (!a.started_ && pending.size() != n) return compact::reject();
    }
    // The first tell scores every member and later ones only put scored children into slots, so a
    // started population has no unscored member.
    if (a.started_ && !std::all_of(members.begin(), members.end(), [](const Individual& m) { return m.fitness; }))
        return compact::reject();
    return a;
}

}  // namespace varnexis::multi::moead
