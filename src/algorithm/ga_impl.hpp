// Template bodies of the genetic algorithm. Include only in the translation
// units that instantiate Ga for a genome kind.
#pragma once

#include <algorithm>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "algorithm/ga.hpp"
#include "genome/permutation.hpp"
#include "interrupt.hpp"
#include "pool.hpp"

namespace varnexis::algorithm::ga {

namespace detail {

// A genome fits when the representation accepts it; an order genome must also
// be a permutation, which the permutation operators take for granted.
template <class Rep>
Result<void> check_genome(const Rep& rep, const typename Rep::Genome& g) {
    // This check runs first, so an order genome reaches the permutation check only after the
    // representation has accepted it.
    VX_TRY_VOID(rep.validate(g));
    if constexpr (std::same_as<typename Rep::Genome, genome::permutation::Order>)
        return check_permutation(g.indices());
    return {};
}

// The presence test must come before the NaN test, because f-> on an empty optional is undefined.
inline bool valid(const std::optional<fitness::Fitness>& f) noexcept { return f && !std::isnan(f->value()); }

// The memetic ranking: a member without a usable value (none, or NaN) ties with
// every other such member and loses to one with a number.
inline bool memetic_better(const std::optional<fitness::Fitness>& a, const std::optional<fitness::Fitness>& b,
                           fitness::Objective objective) noexcept {
    // With both values unusable, this returns false in either argument order. That makes them a
    // tie and keeps the relation a strict weak ordering, which std::sort requires in memetic_step.
    if (!valid(a)) return false;
    if (!valid(b)) return true;
    return fitness::rank_order(*a, *b, objective) < 0;
}

}  // namespace detail

// Scans for an individual that beats the stored best and copies it in. The result tells the caller
// whether to move best_generation_ forward.
template <class G>
bool update_best(std::optional<individual::Individual<G>>& best, std::span<const individual::Individual<G>> individuals,
                 fitness::Objective objective) {
    bool changed = false;
    for (const auto& ind : individuals) {
        // Skipping individuals without a value is what lets the comparison below dereference
        // best->fitness: once set here, best holds a value.
        if (!ind.fitness) continue;
        if (!best) {
            best.emplace(ind);
            changed = true;
        } else if (fitness::better(*ind.fitness, *best->fitness, objective)) {
            best->clone_from(ind);
            changed = true;
        }
    }
    return changed;
}

// Splits a pool into its n best and the rest by sorting once and cutting at position k. With 5
// individuals, n = 3 gives 3 and 2, while n = 8 gives 5 and an empty rest.
template <class G>
std::pair<std::vector<individual::Individual<G>>, std::vector<individual::Individual<G>>> best_of(
    std::vector<individual::Individual<G>> pool, std::uint64_t n, fitness::Objective objective) {
    population::Population<G> sorted(std::move(pool));
    sorted.sort_best_first(objective);
    auto& kept = sorted.individuals;
    // The minimum is taken in 64 bits before narrowing, so a huge n cannot wrap to a small size_t.
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, kept.size()));
    std::vector<individual::Individual<G>> rest;
    rest.reserve(kept.size() - k);
    rest.insert(rest.end(), std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(k)),
                std::make_move_iterator(kept.end()));
    // The tail holds only moved-from individuals by now and must go before kept is returned.
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(k), kept.end());
    return {std::move(kept), std::move(rest)};
}

// --- breeding -------------------------------------------------------------

template <class Rep, class Cx, class Mu>
template <class Take, class Emit>
void Breeding<Rep, Cx, Mu>::pair(const Individual& p1, const Individual& p2, std::uint64_t room, rng::StreamRng& rng,
                                 Take&& take, Emit&& emit) const {
    // Both children start as parent copies, whatever the crossover draw says. The caller's take
    // decides whether a copy reuses an old buffer.
    G c1 = take(p1.genome());
    G c2 = take(p2.genome());
    // The order of draws is part of the result: the crossover chance first, then for each finished
    // child its mutation chance and mutation. Reordering them changes what a given seed produces.
    if (crossover_chance.draw(rng)) crossover.crossover(representation, c1, c2, rng);
    auto finish = [&](G& child) {
        if (mutation_chance.draw(rng)) mutate.mutate(representation, child, rng);
        // A child that is still a parent's genome keeps that parent's value
        // and needs no evaluation; the first parent wins when both match.
        std::optional<fitness::Fitness> f;
        // The test compares genomes and does not ask whether an operator ran. Crossing two equal
        // parents without a mutation therefore still passes the value on.
        if (child == p1.genome()) f = p1.fitness;
        else if (child == p2.genome()) f = p2.fitness;
        emit(Individual(std::move(child), f, 0));
    };
    // With room for one child the second is dropped before its mutation chance is drawn, so an odd
    // count uses fewer draws in its last pair.
    if (room >= 1) finish(c1);
    if (room >= 2) finish(c2);
}

// Sequential breeding: walks the parents two at a time and appends children to out, all drawing
// from the one rng. An odd parent at the end of the list is ignored.
template <class Rep, class Cx, class Mu>
void Breeding<Rep, Cx, Mu>::pairs(std::span<const std::uint64_t> parents, std::uint64_t count, rng::StreamRng& rng,
                                  std::vector<G>& spares, std::vector<Individual>& out) const {
    // The target is an absolute size, so individuals already in out do not count towards the
    // children asked for.
    const std::uint64_t target = out.size() + count;
    auto take = [&](const G& src) -> G {
        // Without a spare the source is copied afresh; otherwise the last spare's buffer is
        // overwritten with the source genome.
        if (spares.empty()) return src;
        G g = std::move(spares.back());
        spares.pop_back();
        g.assign_from(src);
        return g;
    };
    auto emit = [&](Individual&& child) { out.push_back(std::move(child)); };
    for (std::size_t k = 0; k + 1 < parents.size(); k += 2) {
        // A stopped breeding leaves the ask short; it is never told.
        if (interrupt::stop_requested_at(k / 2)) break;
        // Clamping keeps the unsigned subtraction from wrapping. For a count of 5 and six parents
        // the rooms are 5, 3 and 1, giving 2 + 2 + 1 children.
        std::uint64_t room = target - std::min<std::uint64_t>(target, out.size());
        pair(members[parents[k]], members[parents[k + 1]], room, rng, take, emit);
    }
}

// Opens a round: breeds if the run is past its initial evaluation, then lists the pool positions
// that lack a value. In the initial phase the pool is the population, later it is the offspring.
template <class Rep, class Sel, class Cx, class Mu>
    requires GaOperators<Rep, Sel, Cx, Mu>
Candidates<typename Rep::Genome> Ga<Rep, Sel, Cx, Mu>::ask() {
    // A repeated ask returns the same candidates and must not breed again, which would advance the
    // generator and replace offspring still awaiting values.
    if (asked_) return view();
    if (phase_ == Phase::Evolving) breed();
    asked_indices_.clear();
    const auto& p = pool();
    // Children that inherited a parent's value are left out, so the list can be shorter than the
    // pool, or empty. The positions map the values given to tell back to their individuals.
    for (std::size_t i = 0; i < p.size(); ++i)
        if (!p[i].fitness) asked_indices_.push_back(i);
    asked_ = true;
    return view();
}

// Fills offspring_ for one generation: selected parents are paired into children first, then the
// memetic neighbours are appended. memetic_replacement relies on the neighbours being the tail.
template <class Rep, class Sel, class Cx, class Mu>
    requires GaOperators<Rep, Sel, Cx, Mu>
void Ga<Rep, Sel, Cx, Mu>::breed() {
    const std::uint64_t c = scheme_.offspring_count(population_size_);
    // Parents are used in pairs, so an odd count is rounded up. For c = 7, 8 parents are selected
    // and the fourth pair yields a single child.
    const std::vector<std::uint64_t> parents = select_.select(
        std::span<const Individual>(population_.individuals), fitness::minimise(objective_), c + (c % 2), rng_);
    // The positions index the population directly during breeding, so a bad one from a selection
    // operator has to stop here.
    for (std::uint64_t p : parents)
        if (p >= population_.size()) internal_error("the parent selection returned a position outside the population");
    offspring_.clear();
    if (!parallel_) {
        breeding().pairs(parents, c, rng_, spares_, offspring_);
    } else {
        breed_parallel(parents, c);
    }
    // The old list must go even when no memetic step follows, since its length says how many
    // offspring at the end are neighbours.
    memetic_parents_.clear();
    if (memetic_) memetic_step();
}

// Pair i draws from derive(i) of the generation stream and writes its children
// to offspring positions 2i and 2i + 1, so the children and their order match
// the sequential layout for any thread count. The spare buffers are handed out
// before the parallel part: pair i owns slots 2i and 2i + 1.
template <class Rep, class Sel, class Cx, class Mu>
    requires GaOperators<Rep, Sel, Cx, Mu>
void Ga<Rep, Sel, Cx, Mu>::breed_parallel(std::span<const std::uint64_t> parents, std::uint64_t count) {
    // The generation number is part of the derivation, so pair i draws from another stream in the
    // next generation.
    const rng::StreamRng generation_stream = rng_.derive(0).derive(generation_);
    slots_.clear();
    // At most one buffer per parent is moved over, which is two per pair; further spares stay in
    // the list for later.
    while (slots_.size() < parents.size() && !spares_.empty()) {
        slots_.push_back(std::move(spares_.back()));
        spares_.pop_back();
    }
    offspring_.reserve(count);
    // The placeholders give the vector its final size up front. Pairs can then assign to their own
    // elements without a push_back that would reallocate under other threads.
    for (std::uint64_t i = 0; i < count; ++i) offspring_.emplace_back(Genome{});

    const auto b = breeding();
    const std::size_t pairs = parents.size() / 2;
    pool::for_each_index(pairs, [&](std::size_t i) {
        if (interrupt::stop_requested_at(i)) return;
        rng::StreamRng stream = generation_stream.derive(i);
        // The take below counts down through slots 2i + 1 and 2i, skipping those past the end.
        // With 5 slots, pair 2 finds slot 5 missing, uses slot 4 for its first child and copies
        // afresh for its second.
        std::size_t next_slot = 2 * i + 2;  // the pair's own slots, taken from the back
        auto take = [&](const Genome& src) -> Genome {
            while (next_slot > 2 * i) {
                std::size_t s = --next_slot;
                if (s < slots_.size()) {
                    Genome g = std::move(slots_[s]);
                    g.assign_from(src);
                    return g;
                }
            }
            return src;
        };
        std::size_t out = 2 * i;
        auto emit = [&](Individual&& child) { offspring_[out++] = std::move(child); };
        // The room is what remains from position 2i on. For a count of 5, pair 2 gets room 1 and
        // writes position 4 only, staying inside offspring_.
        b.pair(b.members[parents[2 * i]], b.members[parents[2 * i + 1]], count - 2 * i, stream, take, emit);
    });
    slots_.clear();
}

// Ranks the members and appends mutated copies of the best ones to the offspring. It sorts
// positions instead of members, because the positions noted in memetic_parents_ must still be
// right when tell runs memetic_replacement.
template <class Rep, class Sel, class Cx, class Mu>
    requires GaOperators<Rep, Sel, Cx, Mu>
void Ga<Rep, Sel, Cx, Mu>::memetic_step() {
    const auto& members = population_.individuals;
    order_.resize(members.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    // Ties broken by position make the plain sort stable without a buffer.
    std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
        // Testing both directions separates a real order from a tie; only a tie falls through to
        // the position.
        if (detail::memetic_better(members[a].fitness, members[b].fitness, objective_)) return true;
        if (detail::memetic_better(members[b].fitness, members[a].fitness, objective_)) return false;
        return a < b;
    });
    const std::size_t parents = static_cast<std::size_t>(std::min<std::uint64_t>(memetic_->parents, members.size()));
    for (std::size_t r = 0; r < parents; ++r) {
        // The stop is checked between parents and not between neighbours, so each group in the
        // list is complete and its length stays a multiple of the neighbour count.
        if (interrupt::stop_requested()) break;
        const std::size_t pos = order_[r];
        for (std::uint64_t j = 0; j < memetic_->neighbors; ++j) {
            Genome g = take_copy(population_.individuals[pos].genome());
            // Mutate until the copy differs from its member, giving up after 100 tries.
            int applied = 0;
            // If 100 mutations still leave the genome equal, it is added all the same. Unlike a
            // bred child it takes no value from its parent here.
            do {
                mutate_.mutate(representation_, g, rng_);
                ++applied;
            } while (applied < 100 && g == population_.individuals[pos].genome());
            offspring_.emplace_back(std::move(g));
            // One entry is written per neighbour, not per parent. Two parents at positions 4 and 1
            // with 3 neighbours each give 4, 4, 4, 1, 1, 1.
            memetic_parents_.push_back(pos);
        }
    }
}

// Voids the members' values and goes back to the initial phase. The next ask then lists the whole
// population without breeding, and the next tell rebuilds the best without advancing the
// generation.
template <class Rep, class Sel, class Cx, class Mu>
    requires GaOperators<Rep, Sel, Cx, Mu>
Result<void> Ga<Rep, Sel, Cx, Mu>::reevaluate() {
    // With an ask open, the noted positions belong to the current pool, and switching phase would
    // make them point into another one.
    if (asked_) return std::unexpected(Error::reevaluation_out_of_turn());
    for (auto& m : population_.individuals) m.fitness.reset();
    const std::uint64_t need = breeding_need();
    for (auto& d : discarded_) give_back(std::move(d).into_genome(), need);
    discarded_.clear();
    phase_ = Phase::Initial;
    return {};
}

// --- survival -------------------------------------------------------------

template <class Rep, class Sel, class Cx, class Mu>
    requires GaOperators<Rep, Sel, Cx, Mu>
Result<void> Ga<Rep, Sel, Cx, Mu>::tell(std::span<const fitness::Fitness> values) {
    // Both checks come before the first write, so a refused tell leaves the state as it was and
    // the ask still open.
    if (!asked_) return std::unexpected(Error::tell_without_ask());
    if (values.size() != asked_indices_.size())
        return std::unexpected(Error::fitness_count(asked_indices_.size(), values.size()));
    auto& p = pool();
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (asked_indices_[k] >= p.size()) internal_error("a candidate position lies outside the pool");
        p[asked_indices_[k]].fitness = values[k];
    }
    // Only values told are counted; those inherited from a parent add nothing.
    evaluations_ += values.size();
    asked_ = false;

    if (phase_ == Phase::Initial) {
        // After a re-evaluation the stored best may carry a value that no longer holds, so it is
        // found anew among the members instead of being compared against.
        best_.reset();
        update_best(best_, std::span<const Individual>(population_.individuals), objective_);
        best_generation_ = generation_;
        phase_ = Phase::Evolving;
        return {};
    }

    // The step comes before the best is updated, so an improvement is recorded under the
    // generation its offspring form.
    ++generation_;
    // This must look at the offspring while they are all still in place: the steps below move
    // individuals out, and even a neighbour or child that does not survive may be the best so far.
    if (update_best(best_, std::span<const Individual>(offspring_), objective_)) best_generation_ = generation_;

    const std::uint64_t need = breeding_need();
    losers_.clear();
    winners_.clear();
    // This has to run before survive. The parent positions refer to the population's present
    // order, and the neighbours must leave the offspring so that survival handles bred children
    // only.
    if (memetic_) memetic_replacement(need);

    // Last generation's discarded individuals give up their buffers only now, so they stay
    // readable up to this tell.
    for (auto& d : discarded_) give_back(std::move(d).into_genome(), need);
    discarded_.clear();

    survive(need);

    for (auto& l : losers_) discarded_.push_back(std::move(l));
    losers_.clear();
    // A winner sits in the population as a member and can be removed again by survive, which only
    // recycles its buffer. The copy kept here is then reported as discarded, unless an equal
    // genome is still present.
    for (auto& w : winners_) {
        bool present = std::any_of(population_.individuals.begin(), population_.individuals.end(),
                                   [&](const Individual& m) { return m.genome() == w.genome(); });
        if (!present) discarded_.push_back(std::move(w));
    }
    winners_.clear();
    return {};
}

// The best neighbour of each group takes its parent's place when it is at least
// as good: a tie favours the newcomer, which keeps the search moving on plateaus.
template <class Rep, class Sel, class Cx, class Mu>
    requires GaOperators<Rep, Sel, Cx, Mu>
void Ga<Rep, Sel, Cx, Mu>::memetic_replacement(std::uint64_t) {
    // Cuts the last m offspring off into neighbours_ and settles each group of k against its
    // parent. Replacements enter the population directly; copies of them go to winners_ and the
    // others to losers_.
    const std::size_t m = memetic_parents_.size();
    const std::size_t k = static_cast<std::size_t>(memetic_->neighbors);
    // The zero test comes before the remainder, which would otherwise divide by zero.
    if (m > offspring_.size() || k == 0 || m % k != 0)
        internal_error("the memetic neighbours do not match their parent list");
    neighbours_.clear();
    const auto first = offspring_.begin() + static_cast<std::ptrdiff_t>(offspring_.size() - m);
    neighbours_.insert(neighbours_.end(), std::make_move_iterator(first), std::make_move_iterator(offspring_.end()));
    offspring_.erase(first, offspring_.end());

    // Each step covers one whole group. With m = 6 and k = 3 the groups start at 0 and 3, and the
    // entry at the start names the parent for the group.
    for (std::size_t g = 0; g < m; g += k) {
        const std::uint64_t p = memetic_parents_[g];
        if (p >= population_.size()) internal_error("a memetic parent lies outside the population");
        std::size_t best = g;
        // Only a strictly better neighbour takes over, so the earliest of equals is kept.
        for (std::size_t j = g + 1; j < g + k; ++j)
            if (detail::memetic_better(neighbours_[j].fitness, neighbours_[best].fitness, objective_)) best = j;
        const Individual& n = neighbours_[best];
        Individual& parent = population_.individuals[p];
        // A parent without a usable value gives way even to a neighbour that has none either.
        // Otherwise the neighbour needs a number, and a rank order of 0, a tie, is enough.
        bool replace = !detail::valid(parent.fitness) ||
                       (detail::valid(n.fitness) && fitness::rank_order(*n.fitness, *parent.fitness, objective_) <= 0);
        for (std::size_t j = g; j < g + k; ++j) {
            if (j == best && replace) {
                // The copy must be made before the move on the next line empties the neighbour.
                winners_.push_back(neighbours_[j]);
                parent = std::move(neighbours_[j]);
            } else {
                losers_.push_back(std::move(neighbours_[j]));
            }
        }
    }
    neighbours_.clear();
}

template <class Rep, class Sel, class Cx, class Mu>
    requires GaOperators<Rep, Sel, Cx, Mu>
void Ga<Rep, Sel, Cx, Mu>::survive(std::uint64_t need) {
    auto& members = population_.individuals;
    const std::uint64_t mu = population_size_;
    // Used by schemes that keep a set number of old members and add all the offspring without
    // ranking them against each other.
    auto keep_then_append = [&](std::uint64_t keep) {
        removed_.clear();
        population_.keep_best_into(static_cast<std::size_t>(keep), objective_, removed_);
        // Ageing happens before the offspring join, so only the kept members grow older and
        // newcomers stay at age 0.
        for (auto& m : members) m.grow_older();
        for (auto& r : removed_) give_back(std::move(r).into_genome(), need);
        removed_.clear();
        // When nobody is kept, swapping the vectors avoids moving each child and leaves the
        // emptied storage for the next generation.
        if (members.empty()) {
            std::swap(members, offspring_);
        } else {
            members.insert(members.end(), std::make_move_iterator(offspring_.begin()),
                           std::make_move_iterator(offspring_.end()));
        }
        offspring_.clear();
    };
    // The sorted pool's entries past mu leave: newcomers (age 0) are reported
    // as discarded, old members give their buffers back.
    auto cut = [&](bool old_members_in_pool) {
        population_.sort_best_first(objective_);
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(mu, members.size()));
        for (std::size_t i = k; i < members.size(); ++i) {
            // Age tells the two groups apart, which works only because the old members were aged
            // before the pool was joined. With mu = 4 and 6 entries, positions 4 and 5 leave.
            if (old_members_in_pool && members[i].age != 0)
                give_back(std::move(members[i]).into_genome(), need);
            else
                discarded_.push_back(std::move(members[i]));
        }
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(k), members.end());
    };

    switch (scheme_.index()) {
        case 0:
        case 1: keep_then_append(scheme_.survivors(mu)); break;
        case 2: {
            // Offspring first: a newcomer of equal rank beats an old member.
            for (auto& m : members) m.grow_older();
            // Parents and offspring compete for the same mu places here, so a strong old member
            // can stay on.
            offspring_.insert(offspring_.end(), std::make_move_iterator(members.begin()),
                              std::make_move_iterator(members.end()));
            members.clear();
            std::swap(members, offspring_);
            cut(true);
            break;
        }
        // The whole old population retires and only offspring compete for the mu places. The
        // entries cut are therefore all newcomers, and cut(false) reports them without looking at
        // age.
        default: {
            for (auto& m : members) give_back(std::move(m).into_genome(), need);
            members.clear();
            std::swap(members, offspring_);
            cut(false);
            break;
        }
    }
}

template <class Rep, class Sel, class Cx, class Mu>
    requires GaOperators<Rep, Sel, Cx, Mu>
Result<void> Ga<Rep, Sel, Cx, Mu>::immigrate(std::vector<Individual> migrants) {
    // Migrants may enter only between a tell and the next ask, when members carry values and no
    // positions are outstanding.
    if (phase_ != Phase::Evolving || asked_) return std::unexpected(Error::migration_out_of_turn());
    // The whole list is checked before the population is touched, so one unfit migrant refuses
    // them all and changes nothing.
    for (const auto& m : migrants) VX_TRY_VOID(detail::check_genome(representation_, m.genome()));
    // Migrants displace the worst members one for one and the size stays the same. With 10 members
    // and 3 migrants, 7 are kept; migrants beyond the population size are ignored.
    const std::size_t k = std::min(migrants.size(), population_.size());
    const std::size_t keep = population_.size() - k;
    removed_.clear();
    population_.keep_best_into(keep, objective_, removed_);
    const std::uint64_t need = breeding_need();
    for (auto& r : removed_) give_back(std::move(r).into_genome(), need);
    removed_.clear();
    auto& members = population_.individuals;
    members.insert(members.end(), std::make_move_iterator(migrants.begin()),
                   std::make_move_iterator(migrants.begin() + static_cast<std::ptrdiff_t>(k)));
    // Only the part from keep onwards is new, so the older members need no second look. Migrants
    // without a value are passed over.
    if (update_best(best_, std::span<const Individual>(members).subspan(keep), objective_))
        best_generation_ = generation_;
    return {};
}

// --- settings -------------------------------------------------------------

template <class Rep, class Sel, class Cx, class Mu>
    requires GaOperators<Rep, Sel, Cx, Mu>
Result<void> Ga<Rep, Sel, Cx, Mu>::set_crossover_rate(double rate) {
    // The new rate is checked together with the mutation rate and the crossover's kind, and
    // nothing is stored on an error.
    VX_TRY(auto rates, operators::check_rates(rate, mutation_rate_, crossover_.recombines()));
    crossover_rate_ = rates.crossover_rate;
    // Breeding draws from the chance and not from the rate, so both must change together.
    crossover_chance_ = rng::Chance::make(crossover_rate_);
    return {};
}

template <class Rep, class Sel, class Cx, class Mu>
    requires GaOperators<Rep, Sel, Cx, Mu>
Result<void> Ga<Rep, Sel, Cx, Mu>::set_mutation_rate(double rate) {
    // The unchanged crossover rate takes part in the check because the rates are validated as a
    // pair.
    VX_TRY(auto rates, operators::check_rates(crossover_rate_, rate, crossover_.recombines()));
    mutation_rate_ = rates.mutation_rate;
    mutation_chance_ = rng::Chance::make(mutation_rate_);
    return {};
}

template <class Rep, class Sel, class Cx, class Mu>
    requires GaOperators<Rep, Sel, Cx, Mu>
Result<void> Ga<Rep, Sel, Cx, Mu>::set_crossover(Cx crossover) {
    // The candidate operator is checked against the current rates before it is moved in, so a
    // refusal leaves the old crossover working.
    VX_TRY_VOID(operators::check_rates(crossover_rate_, mutation_rate_, crossover.recombines()));
    crossover_ = std::move(crossover);
    return {};
}

// --- building -------------------------------------------------------------

template <class Rep, class Sel, class Cx, class Mu>
    requires GaOperators<Rep, Sel, Cx, Mu>
Result<Ga<Rep, Sel, Cx, Mu>> GaBuilder<Rep, Sel, Cx, Mu>::build() && {
    // Checks every setting first and moves the operators out of the builder only afterwards. The
    // random fill comes last.
    VX_TRY_VOID(detail::check_population_size(population_size_));
    // The dereference relies on the check above refusing a missing size.
    const std::uint64_t mu = *population_size_;
    VX_TRY(auto rates, operators::check_rates(crossover_rate_, mutation_rate_, crossover_.recombines()));
    if (initial_genomes_.size() > mu)
        return std::unexpected(Error::invalid_setting(
            "initial_genomes", fmt::format("at most the population size {}, got {}", mu, initial_genomes_.size())));
    for (const auto& g : initial_genomes_) VX_TRY_VOID(detail::check_genome(representation_, g));
    VX_TRY_VOID(scheme_.validate(mu));
    if (memetic_) VX_TRY_VOID(detail::check_memetic(*memetic_, scheme_, mu));

    // A seed drawn from entropy is stored like a given one, so the run can be repeated from it.
    const std::uint64_t seed = seed_ ? *seed_ : rng::StreamRng::from_entropy().next_u64();
    Algorithm ga(std::move(representation_), std::move(select_), std::move(crossover_), std::move(mutate_));
    ga.objective_ = objective_;
    ga.population_size_ = mu;
    ga.crossover_rate_ = rates.crossover_rate;
    ga.mutation_rate_ = rates.mutation_rate;
    ga.scheme_ = scheme_;
    ga.seed_ = seed;
    ga.rng_ = rng::StreamRng::seed_from_u64(seed);
    ga.parallel_ = parallel_;
    auto& members = ga.population_.individuals;
    members.reserve(static_cast<std::size_t>(mu));
    // Given genomes take the first places and random ones fill the rest: with mu = 50 and 3 given,
    // 47 are drawn.
    for (auto& g : initial_genomes_) members.emplace_back(std::move(g));
    initial_genomes_.clear();
    // A stopped fill leaves the population short; the stopped call discards it.
    while (members.size() < mu && !interrupt::stop_requested())
        members.emplace_back(ga.representation_.random_genome(ga.rng_));
    ga.crossover_chance_ = rng::Chance::make(ga.crossover_rate_);
    ga.mutation_chance_ = rng::Chance::make(ga.mutation_rate_);
    ga.memetic_ = memetic_;
    return ga;
}

// --- stored form ----------------------------------------------------------

namespace detail {

template <class T>
void write_list(compact::Writer& w, std::span<const T> items) {
    w.usize(items.size());
    for (const auto& x : items) x.write(w);
}
inline void write_positions(compact::Writer& w, std::span<const std::uint64_t> positions) {
    w.usize(positions.size());
    for (auto p : positions) w.u64(p);
}
inline compact::Decoded<std::vector<std::uint64_t>> read_positions(compact::Reader& r) {
    return r.sequence<std::uint64_t>([](compact::Reader& in) { return in.u64(); });
}

}  // namespace detail

// The order of these calls is the stored format, and read must consume the fields in exactly the
// same order. Spare buffers and scratch lists are not written.
template <class Rep, class Sel, class Cx, class Mu>
    requires GaOperators<Rep, Sel, Cx, Mu>
void Ga<Rep, Sel, Cx, Mu>::write(compact::Writer& w) const {
    representation_.write(w);
    select_.write(w);
    crossover_.write(w);
    mutate_.write(w);
    fitness::write_objective(w, objective_);
    w.u64(population_size_);
    w.f64(crossover_rate_);
    w.f64(mutation_rate_);
    crossover_chance_.write(w);
    mutation_chance_.write(w);
    scheme_.write(w);
    w.u64(seed_);
    rng_.write(w);
    w.boolean(parallel_);
    population_.write(w);
    detail::write_list<Individual>(w, offspring_);
    detail::write_list<Individual>(w, discarded_);
    // The tag tells the reader whether the two numbers follow.
    w.option_tag(memetic_.has_value());
    if (memetic_) {
        w.u64(memetic_->parents);
        w.u64(memetic_->neighbors);
    }
    detail::write_positions(w, memetic_parents_);
    w.variant(static_cast<std::uint32_t>(phase_));
    w.boolean(asked_);
    w.usize(asked_indices_.size());
    // read takes these back through read_positions as u64, so both number forms must share one
    // encoding.
    for (auto i : asked_indices_) w.usize(i);
    w.u64(generation_);
    w.u64(evaluations_);
    w.option_tag(best_.has_value());
    if (best_) best_->write(w);
    w.u64(best_generation_);
}

// Reads the fields in the order write stored them, then checks how they fit together, since a
// field can be well formed alone and still contradict another.
template <class Rep, class Sel, class Cx, class Mu>
    requires GaOperators<Rep, Sel, Cx, Mu>
compact::Decoded<Ga<Rep, Sel, Cx, Mu>> Ga<Rep, Sel, Cx, Mu>::read(compact::Reader& r) {
    auto read_individual = [](compact::Reader& in) { return Individual::read(in); };
    VX_TRY(Rep rep, Rep::read(r));
    VX_TRY(Sel sel, Sel::read(r));
    VX_TRY(Cx cx, Cx::read(r));
    VX_TRY(Mu mu, Mu::read(r));
    Ga ga(std::move(rep), std::move(sel), std::move(cx), std::move(mu));
    VX_TRY(ga.objective_, fitness::read_objective(r));
    VX_TRY(ga.population_size_, r.u64());
    VX_TRY(ga.crossover_rate_, r.f64());
    VX_TRY(ga.mutation_rate_, r.f64());
    VX_TRY(ga.crossover_chance_, rng::Chance::read(r));
    VX_TRY(ga.mutation_chance_, rng::Chance::read(r));
    VX_TRY(ga.scheme_, Scheme::read(r));
    VX_TRY(ga.seed_, r.u64());
    VX_TRY(ga.rng_, rng::StreamRng::read(r));
    VX_TRY(ga.parallel_, r.boolean());
    VX_TRY(ga.population_, Population::read(r));
    VX_TRY(ga.offspring_, r.sequence<Individual>(read_individual));
    VX_TRY(ga.discarded_, r.sequence<Individual>(read_individual));
    VX_TRY(bool has_memetic, r.option_tag());
    if (has_memetic) {
        VX_TRY(std::uint64_t parents, r.u64());
        VX_TRY(std::uint64_t neighbors, r.u64());
        ga.memetic_ = Memetic{parents, neighbors};
    }
    VX_TRY(ga.memetic_parents_, detail::read_positions(r));
    // The bound is passed before the cast, so that a number outside the two phases is refused.
    VX_TRY(std::uint32_t phase, r.variant(2));
    ga.phase_ = static_cast<Phase>(phase);
    VX_TRY(ga.asked_, r.boolean());
    VX_TRY(auto asked_indices, detail::read_positions(r));
    ga.asked_indices_.assign(asked_indices.begin(), asked_indices.end());
    VX_TRY(ga.generation_, r.u64());
    VX_TRY(ga.evaluations_, r.u64());
    VX_TRY(bool has_best, r.option_tag());
    if (has_best) {
        VX_TRY(Individual best, Individual::read(r));
        ga.best_.emplace(std::move(best));
    }
    VX_TRY(ga.best_generation_, r.u64());

    // What later steps rely on. Every state the writer makes passes; anything
    // else would otherwise surface as an abort in the next ask or tell.
    const std::uint64_t size = ga.population_size_;
    if (!detail::check_population_size(size) || !ga.scheme_.validate(size)) return compact::reject();
    if (ga.memetic_ && !detail::check_memetic(*ga.memetic_, ga.scheme_, size)) return compact::reject();
    // The bound on memetic parents further down compares with size, which equals the real member
    // count only because of this test.
    if (ga.population_.size() != size) return compact::reject();
    const std::size_t genes = ga.representation_.size();
    // Genomes of varying length (trees) are checked by their representation.
    auto fits = [&ga, genes](const Individual& m) {
        if constexpr (requires { ga.representation_.fits_stored(m.genome()); })
            return ga.representation_.fits_stored(m.genome());
        else
            return m.genome().size() == genes;
    };
    if (!std::all_of(ga.population_.individuals.begin(), ga.population_.individuals.end(), fits) ||
        !std::all_of(ga.offspring_.begin(), ga.offspring_.end(), fits) ||
        !std::all_of(ga.discarded_.begin(), ga.discarded_.end(), fits))
        return compact::reject();
    // update_best dereferences the value of a stored best, so one without a value cannot be let
    // in.
    if (ga.best_ && (!ga.best_->fitness || !fits(*ga.best_))) return compact::reject();
    if (ga.best_generation_ > ga.generation_) return compact::reject();
    if (ga.asked_) {
        // The positions refer to the pool of the stored phase, matching where tell will write the
        // values.
        const std::size_t pool = ga.phase_ == Phase::Initial ? ga.population_.size() : ga.offspring_.size();
        for (auto i : ga.asked_indices_)
            if (i >= pool) return compact::reject();
        if (ga.phase_ == Phase::Evolving) {
            const std::size_t m = ga.memetic_parents_.size();
            if (!ga.memetic_) {
                if (m != 0) return compact::reject();
            } else {
                // These are conditions on which memetic_replacement would abort. With 3 neighbours
                // per parent, 6 entries pass and 7 are refused.
                if (m > ga.offspring_.size() || m % ga.memetic_->neighbors != 0) return compact::reject();
                for (auto p : ga.memetic_parents_)
                    if (p >= size) return compact::reject();
            }
        }
    }
    return ga;
}

}  // namespace varnexis::algorithm::ga
