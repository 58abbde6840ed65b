// Template bodies of the island model. Include only in the translation units
// that instantiate Islands for an island algorithm.
#pragma once

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "algorithm/islands.hpp"

namespace varnexis::algorithm::islands {

namespace detail {

// Presence is tested before the value, so value() is not called on an empty optional. A NaN
// fitness counts as unusable here, just like a missing one.
inline bool valid(const std::optional<fitness::Fitness>& f) noexcept { return f && !std::isnan(f->value()); }

// Genome counts keyed by the genomes themselves (by pointer, so nothing is
// copied): two keys match when the genomes are bit-identical.
template <class G>
struct GenomeRefHash {
    // The pointer is followed on each lookup, so a genome used as a key must stay alive and
    // unchanged for as long as the map is used.
    std::size_t operator()(const G* g) const noexcept { return engine::info::GenomeHash{}(*g); }
};
template <class G>
struct GenomeRefEq {
    bool operator()(const G* a, const G* b) const noexcept { return *a == *b; }
};

}  // namespace detail

// --- ask and tell -------------------------------------------------------

template <Island Member>
typename Islands<Member>::Individual Islands<Member>::candidate_copy(const Individual& src) {
    // Takes a genome from spares_ when there is one and overwrites it with assign_from, so its
    // storage can be reused; tell refills that list. The result is built from the genome alone, so
    // a fitness held by src is not carried over.
    if (spares_.empty()) return Individual(src.genome());
    Genome g = std::move(spares_.back());
    spares_.pop_back();
    g.assign_from(src.genome());
    return Individual(std::move(g));
}

template <Island Member>
Candidates<typename Member::Genome> Islands<Member>::ask() {
    // A second ask before tell returns the same batch. The islands are not asked again, so
    // repeated calls neither advance them nor change the order the values must follow.
    if (asked_) return Candidates<Genome>(candidates_, candidate_indices_);
    candidates_.clear();
    island_counts_.clear();
    for (auto& island : islands_) {
        auto view = island.ask();
        // The count per island is what lets tell split the flat list of values again. With views
        // of 3 and 2 candidates the counts are {3, 2}: values 0 to 2 belong to the first island
        // and 3 to 4 to the second.
        island_counts_.push_back(view.size());
        candidates_.reserve(candidates_.size() + view.size());
        for (std::size_t k = 0; k < view.size(); ++k) candidates_.push_back(candidate_copy(view.individual(k)));
    }
    // The combined batch is viewed whole and in order, so the indices are simply 0, 1, 2 and so
    // on. read insists on the same pattern for a pending batch.
    candidate_indices_.resize(candidates_.size());
    std::iota(candidate_indices_.begin(), candidate_indices_.end(), std::size_t{0});
    asked_ = true;
    return Candidates<Genome>(candidates_, candidate_indices_);
}

template <Island Member>
Result<void> Islands<Member>::tell(std::span<const fitness::Fitness> values) {
    // Both checks come before any change. If 5 candidates are pending and 4 values arrive, the
    // call is refused and the batch stays open, so tell can be called again with the right number.
    if (!asked_) return std::unexpected(Error::tell_without_ask());
    if (values.size() != candidates_.size())
        return std::unexpected(Error::fitness_count(candidates_.size(), values.size()));
    asked_ = false;
    evaluations_ += values.size();
    // Holds the members displaced by the migration of the current tell, so those of the previous
    // one are dropped here, before migrate can add new ones.
    displaced_.clear();

    std::size_t at = 0;
    for (std::size_t i = 0; i < islands_.size(); ++i) {
        const auto count = static_cast<std::size_t>(island_counts_[i]);
        // Islands are told in the order in which ask collected their candidates. The counts add up
        // to candidates_.size(), which equals values.size(), so each subspan stays within the
        // values.
        VX_TRY_VOID(islands_[i].tell(values.subspan(at, count)));
        at += count;
    }

    // The next ask copies its candidates into these buffers.
    const std::size_t told = candidates_.size();
    for (auto& c : candidates_) {
        // Caps the spare list at the size of the batch just told, so it cannot grow from round to
        // round. With 5 candidates and 3 spares already held, two genomes are kept and the clear
        // below frees the rest.
        if (spares_.size() >= told) break;
        spares_.push_back(std::move(c).into_genome());
    }
    candidates_.clear();

    // A tell that answers reevaluate is not a generation: the counter stays and no migration runs.
    // The old best is dropped because its fitness came from before the reevaluation; update_best
    // then picks a new one from the islands.
    if (reevaluating_) {
        reevaluating_ = false;
        best_.reset();
    } else if (started_) {
        // The first tell only sets started_, so generation_ stays 0 after it. With an interval of
        // 5, the first migration therefore happens on the sixth tell, when generation_ reaches 5.
        ++generation_;
        // The reader refuses interval 0 unless isolated; the test keeps a bad state harmless anyway.
        if (topology_ != Topology::Isolated && interval_ != 0 && generation_ % interval_ == 0)
            VX_TRY_VOID(migrate());
    }
    started_ = true;
    // This has to follow the island tells and the migration, since both change what the combined
    // views show. Views cached earlier would otherwise still be returned.
    forget_combined();
    update_best();
    return {};
}

// Validity comes first: a best without a usable value gives way to any island
// best with one; between usable values only a strictly better one is taken.
template <Island Member>
void Islands<Member>::update_best() {
    const auto objective = this->objective();
    bool changed = false;
    for (const auto& island : islands_) {
        const Individual* b = island.best();
        if (!b) continue;
        bool take;
        // The first best found is taken even when its fitness is missing or NaN, so best_ is
        // filled as soon as one island has a best. Later islands can then replace it by the
        // validity rule.
        if (!best_) take = true;
        else
            take = detail::valid(b->fitness) &&
                   (!detail::valid(best_->fitness) || fitness::better(*b->fitness, *best_->fitness, objective));
        if (!take) continue;
        if (best_) best_->clone_from(*b);
        else best_.emplace(*b);
        changed = true;
    }
    // Set once after the loop, from the counter that tell has already advanced. An equal fitness
    // leaves changed false, so the generation recorded is that of the first hit.
    if (changed) best_generation_ = generation_;
}

template <Island Member>
Result<void> Islands<Member>::reevaluate() {
    // Refused between ask and tell, because the values still due belong to candidates the islands
    // have already handed out.
    if (asked_) return std::unexpected(Error::reevaluation_out_of_turn());
    for (auto& island : islands_) {
        if (island.asked()) return std::unexpected(Error::reevaluation_out_of_turn());
        VX_TRY_VOID(island.reevaluate());
    }
    // Makes the next tell rebuild best_ instead of counting a generation. Until then best_ keeps
    // its earlier value.
    reevaluating_ = true;
    displaced_.clear();
    forget_combined();
    return {};
}

// --- the combined views ---------------------------------------------------

template <Island Member>
const typename Islands<Member>::Population& Islands<Member>::population() const {
    // Built on first use and kept until forget_combined takes it away, so a returned reference
    // must not be held across a tell or a reevaluate. Members appear island by island, in each
    // island's own order.
    return combined_population_.get_or_init([this] {
        // Both combined views copy through pool_.spares from const methods, so the lock keeps two
        // threads that build different views at once from changing that list together.
        std::lock_guard guard(pool_.lock);
        std::size_t total = 0;
        for (const auto& island : islands_) total += static_cast<const Population&>(island.population()).size();
        std::vector<Individual> members;
        members.reserve(total);
        for (const auto& island : islands_)
            for (const auto& m : static_cast<const Population&>(island.population()).individuals)
                members.push_back(copy(pool_.spares, m));
        return Population(std::move(members));
    });
}

template <Island Member>
std::span<const typename Islands<Member>::Individual> Islands<Member>::discarded() const {
    return combined_discarded_.get_or_init([this] {
        std::lock_guard guard(pool_.lock);
        // The islands' own discards come first, followed by the members that the last migration
        // pushed out, which no island may list itself. As with population, the copies are cached.
        std::size_t total = displaced_.size();
        for (const auto& island : islands_) total += std::span<const Individual>(island.discarded()).size();
        std::vector<Individual> out;
        out.reserve(total);
        for (const auto& island : islands_)
            for (const auto& m : std::span<const Individual>(island.discarded())) out.push_back(copy(pool_.spares, m));
        for (const auto& m : displaced_) out.push_back(copy(pool_.spares, m));
        return out;
    });
}

template <Island Member>
void Islands<Member>::forget_combined() {
    // Exclusive access: nobody else can hold the pool's lock now.
    auto& spares = pool_.spares;
    // Taking the value empties the cache, so the next call to population builds it afresh. The
    // individuals taken out go to the pool, where the next build can reuse them.
    if (auto p = combined_population_.take())
        for (auto& m : p->individuals) spares.push_back(std::move(m));
    if (auto d = combined_discarded_.take())
        for (auto& m : *d) spares.push_back(std::move(m));
}

// --- migration -----------------------------------------------------------

template <Island Member>
Result<void> Islands<Member>::migrate() {
    if (topology_ == Topology::Isolated) return {};
    const auto objective = this->objective();
    const std::size_t n = islands_.size();

    // Every emigrant is chosen before anybody receives.
    std::vector<std::vector<Individual>> arrivals(n);
    // Holds indices into one island's population and is reused for each sender. The sort moves
    // these small numbers, not the individuals.
    std::vector<std::size_t> ranked;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& members = static_cast<const Population&>(islands_[i].population()).individuals;
        ranked.clear();
        for (std::size_t j = 0; j < members.size(); ++j)
            if (members[j].fitness) ranked.push_back(j);
        // Ties go to the lower population index, which keeps the sort stable without a buffer.
        std::sort(ranked.begin(), ranked.end(), [&](std::size_t a, std::size_t b) {
            auto c = fitness::rank_order(*members[a].fitness, *members[b].fitness, objective);
            return c < 0 || (c == 0 && a < b);
        });
        // The minimum is taken in 64 bits before the cast, so a huge migrants_ cannot be cut short
        // on the way. If migrants_ is 5 and three members have a fitness, three are sent.
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(migrants_, ranked.size()));
        auto send = [&](std::size_t target) {
            auto& list = arrivals[target];
            list.reserve(list.size() + count);
            // Emigrants are copied, not moved: the sender keeps its members, and under
            // FullyConnected the same member goes to several targets.
            for (std::size_t k = 0; k < count; ++k) list.push_back(members[ranked[k]]);
        };
        switch (topology_) {
            case Topology::Ring: send((i + 1) % n); break;
            case Topology::FullyConnected:
                for (std::size_t t = 0; t < n; ++t)
                    if (t != i) send(t);
                break;
            case Topology::Random: {
                // Drawn for every sender, also one with nothing to send, so the
                // stream does not depend on the populations.
                auto r = static_cast<std::size_t>(rng_.index(n - 1));
                // The draw covers 0 to n - 2, and values from i upwards shift by one to skip the
                // sender. With n = 4 and i = 1, draws of 0, 1 and 2 give targets 0, 2 and 3. This
                // needs at least two islands.
                send(r >= i ? r + 1 : r);
                break;
            }
            case Topology::Isolated: break;
        }
    }

    for (std::size_t j = 0; j < n; ++j) {
        if (arrivals[j].empty()) continue;
        // A full copy is needed because immigrate changes the population, and the members that
        // left can be found only by comparing before with after.
        std::vector<Individual> before = static_cast<const Population&>(islands_[j].population()).individuals;
        VX_TRY_VOID(islands_[j].immigrate(std::move(arrivals[j])));
        const auto& now = static_cast<const Population&>(islands_[j].population()).individuals;
        std::unordered_map<const Genome*, std::size_t, detail::GenomeRefHash<Genome>, detail::GenomeRefEq<Genome>>
            present;
        present.reserve(now.size());
        // Counts copies instead of just noting presence, so duplicates are matched one for one.
        // With A, A, B before and A, B, C after, the first A and B are matched and the second A
        // goes to displaced_.
        for (const auto& m : now) ++present[&m.genome()];
        // Members still present (the earlier ones first among equal genomes) did not leave.
        for (auto& m : before) {
            auto it = present.find(&m.genome());
            if (it != present.end() && it->second > 0) --it->second;
            else displaced_.push_back(std::move(m));
        }
    }
    return {};
}

// --- stored form ----------------------------------------------------------

template <Island Member>
void Islands<Member>::write(compact::Writer& w) const {
    // The order and width of these fields are the stored format. read takes them back in exactly
    // this sequence, so a field added or moved here must be changed there too.
    w.usize(islands_.size());
    for (const auto& island : islands_) island.write(w);
    write_topology(w, topology_);
    w.u64(interval_);
    w.u64(migrants_);
    w.u64(seed_);
    rng_.write(w);
    w.usize(candidates_.size());
    for (const auto& c : candidates_) c.write(w);
    w.usize(island_counts_.size());
    for (auto c : island_counts_) w.u64(c);
    w.usize(candidate_indices_.size());
    for (auto i : candidate_indices_) w.u64(i);
    w.usize(displaced_.size());
    for (const auto& d : displaced_) d.write(w);
    w.boolean(asked_);
    w.boolean(started_);
    w.boolean(reevaluating_);
    w.u64(generation_);
    w.u64(evaluations_);
    w.option_tag(best_.has_value());
    if (best_) best_->write(w);
    w.u64(best_generation_);
}

template <Island Member>
compact::Decoded<Islands<Member>> Islands<Member>::read(compact::Reader& r) {
    auto read_individual = [](compact::Reader& rr) { return Individual::read(rr); };
    auto read_u64 = [](compact::Reader& rr) { return rr.u64(); };

    VX_TRY(auto islands, r.sequence<Member>([](compact::Reader& rr) { return Member::read(rr); }));
    VX_TRY(Topology topology, read_topology(r));
    VX_TRY(std::uint64_t interval, r.u64());
    VX_TRY(std::uint64_t migrants, r.u64());
    VX_TRY(std::uint64_t seed, r.u64());
    VX_TRY(auto stream, rng::StreamRng::read(r));
    VX_TRY(auto candidates, r.sequence<Individual>(read_individual));
    VX_TRY(auto island_counts, r.sequence<std::uint64_t>(read_u64));
    VX_TRY(auto indices, r.sequence<std::uint64_t>(read_u64));
    VX_TRY(auto displaced, r.sequence<Individual>(read_individual));
    VX_TRY(bool asked, r.boolean());
    VX_TRY(bool started, r.boolean());
    VX_TRY(bool reevaluating, r.boolean());
    VX_TRY(std::uint64_t generation, r.u64());
    VX_TRY(std::uint64_t evaluations, r.u64());
    VX_TRY(bool has_best, r.option_tag());
    std::optional<Individual> best;
    if (has_best) {
        VX_TRY(Individual b, Individual::read(r));
        best.emplace(std::move(b));
    }
    VX_TRY(std::uint64_t best_generation, r.u64());

    // A random target is drawn below n - 1, and tell divides by the interval.
    if (islands.empty()) return compact::reject();
    if (topology == Topology::Random && islands.size() < 2) return compact::reject();
    if (!detail::check_migration(topology, interval, migrants)) return compact::reject();
    for (const auto& island : islands)
        if (island.objective() != islands.front().objective() ||
            !(island.representation() == islands.front().representation()))
            return compact::reject();
    // The batch is checked only while a tell is pending. Otherwise tell refuses to run, and the
    // next ask rebuilds the candidates, counts and indices from nothing.
    if (asked) {
        // The pending tell splits the values by these counts, one per island.
        if (island_counts.size() != islands.size() || indices.size() != candidates.size()) return compact::reject();
        std::uint64_t sum = 0;
        for (auto c : island_counts)
            if (__builtin_add_overflow(sum, c, &sum)) return compact::reject();
        if (sum != candidates.size()) return compact::reject();
        for (std::size_t k = 0; k < indices.size(); ++k)
            if (indices[k] != k) return compact::reject();
        for (const auto& island : islands)
            if (!island.asked()) return compact::reject();
    }

    Islands out(std::move(islands), topology, interval, migrants, seed);
    // The constructor receives the seed, but the stored stream replaces its generator, so random
    // targets continue from where the saved run had got to.
    out.rng_ = std::move(stream);
    out.candidates_ = std::move(candidates);
    out.island_counts_ = std::move(island_counts);
    out.candidate_indices_.assign(indices.begin(), indices.end());
    out.displaced_ = std::move(displaced);
    out.asked_ = asked;
    out.started_ = started;
    out.reevaluating_ = reevaluating;
    out.generation_ = generation;
    out.evaluations_ = evaluations;
    out.best_ = std::move(best);
    out.best_generation_ = best_generation;
    return out;
}

// --- building -------------------------------------------------------------

template <Island Member>
Result<Islands<Member>> IslandsBuilder<Member>::build() && {
    // The count is checked before front() is used, which needs at least one island.
    VX_TRY_VOID(detail::check_island_count(islands_.size()));
    const auto objective = islands_.front().objective();
    for (const auto& island : islands_)
        if (island.objective() != objective) return std::unexpected(detail::shared_objective());
    for (std::size_t i = 1; i < islands_.size(); ++i)
        if (!(islands_[i].representation() == islands_.front().representation()))
            return std::unexpected(detail::shared_representation(i));
    // Islands must not have been evaluated yet, so that they all start level with the combined
    // counters.
    for (const auto& island : islands_)
        if (island.evaluations() != 0) return std::unexpected(detail::fresh_islands());
    VX_TRY_VOID(detail::check_migration(topology_, interval_, migrants_));
    // A seed drawn from entropy is passed on like a chosen one, so it is stored with the state and
    // the run can be repeated from it.
    const std::uint64_t seed = seed_ ? *seed_ : rng::StreamRng::from_entropy().next_u64();
    return Algorithm(std::move(islands_), topology_, interval_, migrants_, seed);
}

}  // namespace varnexis::algorithm::islands
