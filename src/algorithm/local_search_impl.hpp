// Member definitions of local search; included by the translation units that
// compile a genome kind.
#pragma once

#include <algorithm>
#include <cmath>

#include "algorithm/local_search.hpp"
#include "genome/representation.hpp"
#include "interrupt.hpp"
#include "math.hpp"
#include "operator/neighbor.hpp"

namespace varnexis::algorithm::local_search {

// ---------------------------------------------------------------------------
// Building

template <class R, class M>
Result<LocalSearch<R, M>> LocalSearchBuilder<R, M>::build() {
    // Each check returns its error before anything is moved out of the builder, so a refused build
    // leaves its representation, mutation and initial genome in place.
    VX_TRY_VOID(check_neighbors(neighbors_));
    VX_TRY_VOID(acceptance_.validate());
    if (restart_) {
        VX_TRY_VOID(check_restart(*restart_));
    }
    if (initial_genome_) {
        VX_TRY_VOID(representation_.validate(*initial_genome_));
    }

    // Only now that every setting passed may anything be drawn.
    std::uint64_t seed = seed_ ? *seed_ : rng::StreamRng::from_entropy().next_u64();
    // The representation and the mutation now belong to `s`, so a random start has to be drawn
    // through `s.representation_`. It uses `s.rng_`, the stream that later makes the neighbours:
    // with a given initial genome, the first neighbour gets the draws that a random start would
    // have used up.
    LocalSearch<R, M> s(std::move(representation_), std::move(mutate_), rng::StreamRng::seed_from_u64(seed));
    Genome start = initial_genome_ ? std::move(*initial_genome_) : s.representation_.random_genome(s.rng_);
    s.neighbors_ = neighbors_;
    s.objective_ = objective_;
    s.acceptance_ = acceptance_;
    s.temperature_ = acceptance_.annealing() ? acceptance_.annealing()->initial_temperature : 0.0;
    // The seed is kept even when it came from entropy, so that the run can be repeated from it.
    s.seed_ = seed;
    s.current_.individuals.emplace_back(std::move(start));
    s.restart_ = restart_;
    return s;
}

// ---------------------------------------------------------------------------
// Settings

template <class R, class M>
Result<void> LocalSearch<R, M>::set_neighbors(std::uint64_t neighbors) {
    VX_TRY_VOID(check_neighbors(neighbors));
    // A pending ask keeps the batch it was built with; the new count applies when the next set of
    // neighbours is made.
    neighbors_ = neighbors;
    return {};
}

// Changes the acceptance rule in mid-run and brings the state that belongs to a rule into line:
// the temperature for annealing, the remembered genomes for tabu. The rule is validated first, so
// a refused one changes nothing.
template <class R, class M>
Result<void> LocalSearch<R, M>::set_acceptance(Acceptance acceptance) {
    VX_TRY_VOID(acceptance.validate());
    if (const auto* a = acceptance.annealing()) {
        // Setting the same annealing again keeps the temperature reached so far. With a start of
        // 10 cooled to 2.5, an equal rule leaves 2.5, while one that starts at 8 sets 8.
        if (acceptance != acceptance_) temperature_ = a->initial_temperature;
    } else {
        temperature_ = 0.0;
    }
    // A shorter tenure forgets the oldest genomes first: from A, B, C with tenure 2, B and C stay.
    if (const auto* t = acceptance.tabu()) {
        while (tabu_list_.size() > t->tenure) tabu_list_.pop_front();
    } else {
        tabu_list_.clear();
    }
    // The set may point at entries just dropped; the next tell refills it.
    tabu_set_.clear();
    acceptance_ = acceptance;
    return {};
}

// ---------------------------------------------------------------------------
// Ask

template <class R, class M>
bool LocalSearch<R, M>::kick_due() const noexcept {
    if (!restart_) return false;
    // Patience counts from the later of the last improvement and the last restart. With patience
    // 10, a best from generation 4 and a restart at 7, the next kick is due at generation 17. The
    // subtraction is unsigned, so neither mark may lie beyond `generation_`; `consistent` checks
    // this for a state that was read.
    return generation_ - std::max(best_generation_, restart_generation_) >= restart_->patience;
}

// A neighbour of `from` in a recycled buffer when there is one. The draws are
// those of operators::neighbor: the same mutation calls and the same stop rule.
template <class R, class M>
typename LocalSearch<R, M>::Genome LocalSearch<R, M>::next_neighbor(const Genome& from) {
    if (spares_.empty()) return operators::neighbor(mutate_, representation_, from, rng_);
    Genome g = std::move(spares_.back());
    spares_.pop_back();
    g.assign_from(from);
    for (int tries = 0; tries < operators::kNeighborTries; ++tries) {
        mutate_.mutate(representation_, g, rng_);
        // A mutation can leave the genome as it was, so it is tried again up to the limit. If no
        // try changes it, the neighbour equals `from` and is still returned.
        if (!(g == from)) break;
    }
    return g;
}

// Builds a batch once and hands out the same one until it is told, so repeated asks draw no random
// numbers. A due re-evaluation comes before a kick, because the kick starts from the best genome
// and the patience count depends on when that best was set.
template <class R, class M>
Candidates<typename LocalSearch<R, M>::Genome> LocalSearch<R, M>::ask() {
    if (!asked_) {
        asked_indices_.clear();
        if (reevaluating_) {
            ask_again();
        } else if (!started_) {
            asked_indices_.push_back(0);
        } else if (kick_due()) {
            // The kicks are chained from a copy of the best genome, not of the current one: with
            // `kicks` at 3, the candidate is three successive moves away from the best.
            Genome g = best_->genome();
            // A stopped ask is left short or unfinished; it is never told.
            for (std::uint64_t k = 0; k < restart_->kicks && !interrupt::stop_requested_at(k); ++k)
                g = operators::neighbor(mutate_, representation_, g, rng_);
            recycle(candidates_);
            candidates_.emplace_back(std::move(g));
            asked_indices_.push_back(0);
            kicked_ = true;
        } else {
            recycle(candidates_);
            candidates_.reserve(neighbors_);
            asked_indices_.reserve(neighbors_);
            const Genome& from = current_.individuals[0].genome();
            for (std::uint64_t i = 0; i < neighbors_ && !interrupt::stop_requested_at(i); ++i) {
                candidates_.emplace_back(next_neighbor(from));
                asked_indices_.push_back(i);
            }
        }
        asked_ = true;
    }
    // Before the first tell the start itself is the candidate and lives in `current_`; later
    // batches live in `candidates_`.
    if (!started_) return Candidates<Genome>(current_.individuals, asked_indices_);
    return Candidates<Genome>(candidates_, asked_indices_);
}

// Lists the current individual first and the best last, an order that `rescore` relies on. When
// both have the same genome it is listed once, so one evaluation serves for both.
template <class R, class M>
void LocalSearch<R, M>::ask_again() {
    recycle(candidates_);
    const Individual& cur = current_.individuals[0];
    candidates_.push_back(cur);
    if (!(best_->genome() == cur.genome())) candidates_.push_back(*best_);
    for (std::size_t i = 0; i < candidates_.size(); ++i) asked_indices_.push_back(i);
}

// ---------------------------------------------------------------------------
// Tell

template <class R, class M>
Result<void> LocalSearch<R, M>::tell(std::span<const fitness::Fitness> values) {
    // Both refusals come before `asked_` is cleared, so the batch stays pending and can be told
    // again with the right number of values.
    if (!asked_) return std::unexpected(Error::tell_without_ask());
    if (values.size() != asked_indices_.size())
        return std::unexpected(Error::fitness_count(asked_indices_.size(), values.size()));
    asked_ = false;
    evaluations_ += values.size();
    // After a copy or a read the set starts empty; refill it before any lookup.
    if (tabu_set_.size() != tabu_list_.size()) rebuild_tabu_set();

    if (reevaluating_) {
        rescore(values);
    } else if (!started_) {
        Individual& cur = current_.individuals[0];
        cur.fitness = values[0];
        best_.emplace(cur);
        started_ = true;
        remember(cur.genome());
    } else {
        step(values);
    }
    return {};
}

// Finishes one generation: it stores the values, updates the best, then either completes a kick or
// lets the acceptance rule decide on a move. The best has to be copied before the move, which
// takes the chosen candidate out of the list.
template <class R, class M>
void LocalSearch<R, M>::step(std::span<const fitness::Fitness> values) {
    const std::size_t n = candidates_.size();
    for (std::size_t i = 0; i < n; ++i) candidates_[i].fitness = values[i];
    ++generation_;

    std::size_t m = 0;
    // Only a strictly better value takes over, so the earliest of equal candidates wins.
    for (std::size_t j = 1; j < n; ++j)
        if (beats(values[j], values[m])) m = j;

    // The old value is copied because `best_` may be overwritten just below, while the tabu rule
    // still needs it. When minimising with an old best of 5, a tabu candidate worth 4 is admitted
    // for beating 5; compared with the updated best of 4 it would be refused.
    const fitness::Fitness old_best = *best_->fitness;
    if (beats(values[m], old_best)) {
        best_->clone_from(candidates_[m]);
        best_->age = 0;
        best_generation_ = generation_;
    }

    if (kicked_) {
        // A restart moves unconditionally and neither ages, cools nor discards.
        kicked_ = false;
        restart_generation_ = generation_;
        ++restart_count_;
        recycle(discarded_);
        Individual old = std::exchange(current_.individuals[0], std::move(candidates_[0]));
        give_back(std::move(old).into_genome());
        candidates_.clear();
        remember(current_.individuals[0].genome());
        return;
    }

    bool move;
    if (const auto* tabu = acceptance_.tabu()) {
        (void)tabu;
        std::optional<std::size_t> pick;
        for (std::size_t i = 0; i < n; ++i) {
            bool admissible = !tabu_set_.contains(candidates_[i].genome()) || beats(values[i], old_best);
            if (admissible && (!pick || beats(values[i], values[*pick]))) pick = i;
        }
        // When each candidate is tabu and none beats the old best, nothing is picked and the
        // search stays where it is.
        move = pick.has_value();
        if (pick) m = *pick;
    } else {
        move = accepts(*current_.individuals[0].fitness, values[m]);
    }

    recycle(discarded_);
    if (move) {
        Individual chosen = std::move(candidates_[m]);
        // The last candidate fills the gap, so nothing is shifted. The test avoids moving an
        // element onto itself when the chosen one is already last.
        if (m + 1 != n) candidates_[m] = std::move(candidates_.back());
        candidates_.pop_back();
        chosen.age = 0;
        Individual old = std::exchange(current_.individuals[0], std::move(chosen));
        give_back(std::move(old).into_genome());
        remember(current_.individuals[0].genome());
    } else {
        current_.individuals[0].grow_older();
    }
    // The candidates not chosen stay readable in `discarded_` until a later step or a
    // re-evaluation recycles their buffers.
    for (Individual& c : candidates_) discarded_.push_back(std::move(c));
    candidates_.clear();

    // The temperature falls after each normal step, whether it moved or not: with cooling 0.9, 10
    // becomes 9 and then 8.1.
    if (const auto* a = acceptance_.annealing()) temperature_ = a->cooling * temperature_;
}

// Decides whether the search moves from `cur` to `cand` under the rules other than tabu, which
// `step` handles itself. A random number is drawn only for a worsening annealing move that gets
// past the early returns, so adding a draw elsewhere would change the results of a given seed.
template <class R, class M>
bool LocalSearch<R, M>::accepts(const fitness::Fitness& cur, const fitness::Fitness& cand) {
    switch (acceptance_.index()) {
        case 0:  // Improving
            return beats(cand, cur);
        case 1:  // NotWorse
            return !beats(cur, cand);
        default:
            break;
    }
    // Annealing.
    if (std::isnan(cur.value())) return true;
    if (std::isnan(cand.value())) return false;
    if (!beats(cur, cand)) return true;
    // A feasible point never trades down to an infeasible one.
    if (cur.violation() == 0 && cand.violation() != 0) return false;
    double delta;
    // Between two infeasible points with different violations, the loss is the growth in violation
    // and the scores play no part. Otherwise it is the loss in score, with the sign turned for
    // maximising so that worse is positive.
    if (cur.violation() != 0 && cur.violation() != cand.violation())
        delta = cand.violation() - cur.violation();
    else
        delta = fitness::minimise(objective_) ? cand.value() - cur.value() : cur.value() - cand.value();
    double u = rng_.uniform();
    // A loss of 2 at temperature 4 gives exp(-0.5), about 0.61, so the move is made for draws
    // below that.
    return math::exp(-delta / temperature_) > u;
}

// Takes over the new values of the current and the best genome. With a single value both ends of
// the span are the same; it cannot beat itself, so the best keeps its genome and just gets the new
// fitness. A NaN current never wins, and a NaN best loses to any current that is not NaN.
template <class R, class M>
void LocalSearch<R, M>::rescore(std::span<const fitness::Fitness> values) {
    const fitness::Fitness b = values[0];
    const fitness::Fitness c = values.back();
    Individual& cur = current_.individuals[0];
    cur.fitness = b;
    bool current_wins = !std::isnan(b.value()) && (std::isnan(c.value()) || beats(b, c));
    if (current_wins)
        best_->clone_from(cur);
    else
        best_->fitness = c;
    // The patience count starts afresh, since the old improvement was measured with values that no
    // longer hold.
    best_generation_ = generation_;
    recycle(discarded_);
    reevaluating_ = false;
}

// Requests a new evaluation of the current and best genomes at the next ask. Before the first tell
// there is nothing to repeat, so the flag stays off and the start is evaluated as usual.
template <class R, class M>
Result<void> LocalSearch<R, M>::reevaluate() {
    if (asked_) return std::unexpected(Error::reevaluation_out_of_turn());
    reevaluating_ = started_;
    return {};
}

// ---------------------------------------------------------------------------
// Memory and buffers

template <class R, class M>
void LocalSearch<R, M>::remember(const Genome& g) {
    const auto* tabu = acceptance_.tabu();
    // A genome already listed keeps its place, so coming back to it does not extend its stay.
    if (!tabu || tabu_set_.contains(g)) return;
    if (tabu->tenure == 0) return;  // nothing could stay listed
    if (tabu_list_.size() >= tabu->tenure) {
        // The oldest entry leaves; its buffer takes the newcomer.
        tabu_set_.erase(tabu_list_.front());
        Genome buf = std::move(tabu_list_.front());
        tabu_list_.pop_front();
        while (tabu_list_.size() >= tabu->tenure) {
            tabu_set_.erase(tabu_list_.front());
            tabu_list_.pop_front();
        }
        buf.assign_from(g);
        tabu_list_.push_back(std::move(buf));
    } else {
        tabu_list_.push_back(g);
    }
    // The set is given the list's own element, not `g`, because its entries refer to genomes held
    // in the list.
    tabu_set_.insert(tabu_list_.back());
}

template <class R, class M>
void LocalSearch<R, M>::rebuild_tabu_set() {
    tabu_set_.clear();
    for (const Genome& g : tabu_list_) tabu_set_.insert(g);
}

// Spare buffers are capped at what one step can use: the neighbours of the
// next ask, plus the one that a move frees while the step's discarded
// candidates still hold theirs. With that, the current point, the candidates,
// the discarded ones and the spares circulate 2n + 1 buffers and a normal step
// allocates none.
template <class R, class M>
void LocalSearch<R, M>::give_back(Genome&& g) {
    if (spares_.size() <= neighbors_) spares_.push_back(std::move(g));
}

// Hands each genome buffer to the spares, where those beyond the cap are dropped, and leaves the
// vector empty for reuse.
template <class R, class M>
void LocalSearch<R, M>::recycle(std::vector<Individual>& individuals) {
    for (Individual& ind : individuals) give_back(std::move(ind).into_genome());
    individuals.clear();
}

// ---------------------------------------------------------------------------
// Stored state

template <class R, class M>
void LocalSearch<R, M>::write(compact::Writer& w) const {
    // The order of the fields is the stored format, and `read` must follow it exactly. The tabu
    // set and the spare buffers are left out: the first is rebuilt from the list at the next tell,
    // the second only save allocations.
    representation_.write(w);
    mutate_.write(w);
    w.u64(neighbors_);
    fitness::write_objective(w, objective_);
    acceptance_.write(w);
    w.f64(temperature_);
    w.u64(seed_);
    rng_.write(w);
    current_.write(w);
    auto write_individuals = [&](const std::vector<Individual>& list) {
        w.usize(list.size());
        for (const Individual& ind : list) ind.write(w);
    };
    write_individuals(candidates_);
    write_individuals(discarded_);
    w.boolean(reevaluating_);
    w.boolean(started_);
    w.boolean(asked_);
    w.usize(asked_indices_.size());
    for (std::size_t i : asked_indices_) w.u64(i);
    w.u64(generation_);
    w.u64(evaluations_);
    w.option_tag(best_.has_value());
    if (best_) best_->write(w);
    w.u64(best_generation_);
    genome::write_genomes(w, tabu_list_);
    w.option_tag(restart_.has_value());
    if (restart_) {
        w.u64(restart_->patience);
        w.u64(restart_->kicks);
    }
    w.boolean(kicked_);
    w.u64(restart_generation_);
    w.u64(restart_count_);
}

// Reads the fields in the order of `write`, then has `consistent` judge the whole. A decoded field
// may be well formed and still clash with another, so the state is returned only after that check.
template <class R, class M>
compact::Decoded<LocalSearch<R, M>> LocalSearch<R, M>::read(compact::Reader& r) {
    VX_TRY(R representation, R::read(r));
    VX_TRY(M mutate, M::read(r));
    VX_TRY(std::uint64_t neighbors, r.u64());
    VX_TRY(fitness::Objective objective, fitness::read_objective(r));
    VX_TRY(Acceptance acceptance, Acceptance::read(r));
    VX_TRY(double temperature, r.f64());
    VX_TRY(std::uint64_t seed, r.u64());
    VX_TRY(rng::StreamRng stream, rng::StreamRng::read(r));

    LocalSearch s(std::move(representation), std::move(mutate), std::move(stream));
    s.neighbors_ = neighbors;
    s.objective_ = objective;
    s.acceptance_ = acceptance;
    s.temperature_ = temperature;
    s.seed_ = seed;
    auto read_individual = [](compact::Reader& rr) { return Individual::read(rr); };
    VX_TRY(s.current_, population::Population<Genome>::read(r));
    VX_TRY(s.candidates_, r.sequence<Individual>(read_individual));
    VX_TRY(s.discarded_, r.sequence<Individual>(read_individual));
    VX_TRY(s.reevaluating_, r.boolean());
    VX_TRY(s.started_, r.boolean());
    VX_TRY(s.asked_, r.boolean());
    VX_TRY(auto indices, r.sequence<std::uint64_t>([](compact::Reader& rr) { return rr.u64(); }));
    VX_TRY(s.generation_, r.u64());
    VX_TRY(s.evaluations_, r.u64());
    VX_TRY(bool has_best, r.option_tag());
    if (has_best) {
        VX_TRY(Individual best, Individual::read(r));
        s.best_.emplace(std::move(best));
    }
    VX_TRY(s.best_generation_, r.u64());
    VX_TRY(s.tabu_list_, genome::read_genomes<std::deque<Genome>>(r));
    VX_TRY(bool has_restart, r.option_tag());
    if (has_restart) {
        VX_TRY(std::uint64_t patience, r.u64());
        VX_TRY(std::uint64_t kicks, r.u64());
        s.restart_ = Restart{patience, kicks};
    }
    VX_TRY(s.kicked_, r.boolean());
    VX_TRY(s.restart_generation_, r.u64());
    VX_TRY(s.restart_count_, r.u64());

    s.asked_indices_.reserve(indices.size());
    for (std::uint64_t i : indices) {
        // An index past every list is refused below; keep it representable.
        s.asked_indices_.push_back(static_cast<std::size_t>(std::min<std::uint64_t>(i, SIZE_MAX)));
    }
    if (!s.consistent()) return compact::reject();
    return s;
}

// What ask and tell rely on without checking again. Every state the writer
// produces passes.
template <class R, class M>
bool LocalSearch<R, M>::consistent() const {
    if (!check_neighbors(neighbors_)) return false;
    if (restart_ && !check_restart(*restart_)) return false;
    if (const auto* t = acceptance_.tabu(); t && t->tenure == 0) return false;

    auto fits = [&](const Genome& g) { return representation_.validate(g).has_value(); };
    auto all_fit = [&](const std::vector<Individual>& list) {
        return std::all_of(list.begin(), list.end(), [&](const Individual& ind) { return fits(ind.genome()); });
    };
    if (current_.size() != 1 || !all_fit(current_.individuals) || !all_fit(candidates_) || !all_fit(discarded_))
        return false;

    // A best exists exactly from the first tell on, and both it and the current individual then
    // carry a fitness, which `step` dereferences without a test.
    if (started_ != best_.has_value()) return false;
    if (best_ && (!fits(best_->genome()) || !best_->fitness)) return false;
    if (started_ && !current_.individuals[0].fitness) return false;
    if (reevaluating_ && !started_) return false;
    if (kicked_ && (!restart_ || !asked_ || reevaluating_)) return false;
    if (best_generation_ > generation_ || restart_generation_ > generation_) return false;

    // A pending ask: the tell stores value i at candidate i, so the indices
    // must be exactly 0..n-1 of the list they point into.
    if (asked_) {
        std::size_t n = started_ ? candidates_.size() : current_.size();
        if (n == 0 || asked_indices_.size() != n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (asked_indices_[i] != i) return false;
        // A re-evaluation has one or two candidates, the current and perhaps the best; a kick has
        // exactly one.
        if (reevaluating_ && n > 2) return false;
        if (kicked_ && n != 1) return false;
    }

    // The tabu list: only under the tabu rule, distinct, within the tenure.
    if (!tabu_list_.empty()) {
        const auto* t = acceptance_.tabu();
        if (!t || tabu_list_.size() > t->tenure) return false;
        detail::TabuSet<Genome> seen;
        for (const Genome& g : tabu_list_) {
            if (!fits(g) || seen.contains(g)) return false;
            seen.insert(g);
        }
    }
    return true;
}

}  // namespace varnexis::algorithm::local_search
