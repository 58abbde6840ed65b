// The island model: several single-objective algorithms of one kind run side
// by side as one algorithm. Each generation every island is asked, their
// candidates go out as one combined list, every island gets its share of the
// values back, and every `interval` generations copies of good members travel
// between islands along a topology.
//
// The model is generic over the island algorithm: anything with the ask/tell
// contract, re-evaluation, immigration, a representation with equality and a
// stored form can be an island. The template bodies live in islands_impl.hpp,
// included only where a model is instantiated.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "algorithm/algorithm.hpp"
#include "compact.hpp"
#include "engine/info.hpp"
#include "error.hpp"
#include "fitness.hpp"
#include "individual.hpp"
#include "population.hpp"
#include "rng.hpp"

namespace varnexis::algorithm::islands {

// Which islands each island sends its emigrants to. The numbering is the
// stored form.
enum class Topology : std::uint8_t { Ring = 0, FullyConnected = 1, Random = 2, Isolated = 3 };

// The configuration words: "ring", "fully_connected", "random", "isolated".
std::string_view word(Topology t) noexcept;
std::optional<Topology> topology_from_word(std::string_view w) noexcept;

void write_topology(compact::Writer& w, Topology t);
compact::Decoded<Topology> read_topology(compact::Reader& r);

// What an island algorithm must offer beyond the contract: its representation
// (with equality, so that migrants fit every island), whether an ask is
// outstanding, and its stored form.
template <class A>
concept Island = Algorithm<A> && algorithm::Reevaluate<A> && Migrate<A> &&
                 individual::ReusableGenome<typename A::Genome> && std::equality_comparable<typename A::Genome> &&
                 requires(const A& a, const typename A::Genome& g, engine::info::GenomeHasher& h, compact::Writer& w,
                          compact::Reader& r) {
                     { a.representation() == a.representation() } -> std::convertible_to<bool>;
                     { a.asked() } -> std::convertible_to<bool>;
                     g.hash_words(h);
                     a.write(w);
                     { A::read(r) } -> std::same_as<compact::Decoded<A>>;
                 };

// Spare individuals that rebuilding the combined views reuses, behind a lock
// because the views are built under shared access.
template <class G>
class Pool {
public:
    using Individual = individual::Individual<G>;

    Pool() = default;
    // Moving needs exclusive access to both sides, so the lock is not taken.
    Pool(Pool&& o) noexcept : spares(std::move(o.spares)) {}
    Pool& operator=(Pool&& o) noexcept {
        spares = std::move(o.spares);
        return *this;
    }

    std::mutex lock;
    std::vector<Individual> spares;
};

// A copy of `src` in the last spare individual (which leaves the list), its
// genome buffer refilled and grown only when too small; a fresh copy when
// there is no spare.
template <class G>
individual::Individual<G> copy(std::vector<individual::Individual<G>>& spares, const individual::Individual<G>& src) {
    if (spares.empty()) return src;
    individual::Individual<G> out = std::move(spares.back());
    spares.pop_back();
    out.clone_from(src);
    return out;
}

namespace detail {

// A value built once on first use under shared access (concurrent readers wait
// for the one build) and emptied again under exclusive access.
template <class T>
class OnceCell {
public:
    OnceCell() = default;
    OnceCell(OnceCell&& o) noexcept : value_(std::move(o.value_)) {
        ready_.store(value_.has_value(), std::memory_order_relaxed);
        o.value_.reset();
        o.ready_.store(false, std::memory_order_relaxed);
    }
    OnceCell& operator=(OnceCell&& o) noexcept {
        value_ = std::move(o.value_);
        ready_.store(value_.has_value(), std::memory_order_relaxed);
        o.value_.reset();
        o.ready_.store(false, std::memory_order_relaxed);
        return *this;
    }

    template <class F>
    const T& get_or_init(F&& build) const {
        if (!ready_.load(std::memory_order_acquire)) {
            std::lock_guard guard(m_);
            if (!ready_.load(std::memory_order_relaxed)) {
                value_.emplace(build());
                ready_.store(true, std::memory_order_release);
            }
        }
        return *value_;
    }
    bool filled() const noexcept { return ready_.load(std::memory_order_acquire); }
    // Exclusive access only.
    std::optional<T> take() noexcept {
        std::optional<T> out = std::move(value_);
        value_.reset();
        ready_.store(false, std::memory_order_relaxed);
        return out;
    }

private:
    mutable std::mutex m_;
    mutable std::atomic<bool> ready_{false};
    mutable std::optional<T> value_;
};

Result<void> check_island_count(std::size_t n);
Error shared_objective();
Error shared_representation(std::size_t island);
Error fresh_islands();
Result<void> check_migration(Topology topology, std::uint64_t interval, std::uint64_t migrants);

}  // namespace detail

template <Island Member>
class IslandsBuilder;

template <Island Member>
class Islands {
public:
    using Genome = typename Member::Genome;
    using Individual = individual::Individual<Genome>;
    using Population = population::Population<Genome>;
    using Builder = IslandsBuilder<Member>;

    // --- the ask/tell contract
    Candidates<Genome> ask();
    Result<void> tell(std::span<const fitness::Fitness> values);
    Result<void> reevaluate();

    // The combined views, built on first use after the last `forget_combined`.
    const Population& population() const;
    std::span<const Individual> discarded() const;
    // Drops both views so that they are rebuilt from the islands on next use;
    // call it before changing anything of an island.
    void forget_combined();

    const Individual* best() const noexcept { return best_ ? &*best_ : nullptr; }
    std::uint64_t generation() const noexcept { return generation_; }
    std::uint64_t evaluations() const noexcept { return evaluations_; }
    std::uint64_t best_generation() const noexcept { return best_generation_; }
    fitness::Objective objective() const noexcept { return islands_.front().objective(); }

    // --- the islands: read freely; `edit_island` forgets the views first, so
    // that a change shows in the next view
    std::size_t island_count() const noexcept { return islands_.size(); }
    std::span<const Member> islands() const noexcept { return islands_; }
    const Member* island(std::size_t i) const noexcept { return i < islands_.size() ? &islands_[i] : nullptr; }
    Member* edit_island(std::size_t i) noexcept {
        if (i >= islands_.size()) return nullptr;
        forget_combined();
        return &islands_[i];
    }

    // --- the rest of the state, read only
    Topology topology() const noexcept { return topology_; }
    std::uint64_t interval() const noexcept { return interval_; }
    std::uint64_t migrants() const noexcept { return migrants_; }
    std::uint64_t seed() const noexcept { return seed_; }
    const rng::StreamRng& rng() const noexcept { return rng_; }
    std::span<const Individual> candidates() const noexcept { return candidates_; }
    std::span<const std::uint64_t> island_counts() const noexcept { return island_counts_; }
    std::span<const std::size_t> candidate_indices() const noexcept { return candidate_indices_; }
    std::span<const Individual> displaced() const noexcept { return displaced_; }
    std::span<const Genome> spares() const noexcept { return spares_; }
    bool asked() const noexcept { return asked_; }
    bool started() const noexcept { return started_; }
    bool reevaluating() const noexcept { return reevaluating_; }
    bool population_built() const noexcept { return combined_population_.filled(); }
    bool discarded_built() const noexcept { return combined_discarded_.filled(); }
    std::size_t pool_size() const noexcept { return pool_.spares.size(); }

    // Moves copies of every island's best members along the topology; the
    // members that leave a population land in `displaced`. Only `tell` calls it.
    Result<void> migrate();

    // The whole state in declaration order; caches and spare buffers are not stored.
    void write(compact::Writer& w) const;
    // Refuses (Rejected) what no writer makes and later steps would trip over:
    // no island, a random topology with one island, a migrating topology with
    // interval or migrants 0, islands that differ in objective or
    // representation, and a pending ask whose counts and positions do not
    // match the candidates.
    static compact::Decoded<Islands> read(compact::Reader& r);

private:
    friend class IslandsBuilder<Member>;

    Islands(std::vector<Member> islands, Topology topology, std::uint64_t interval, std::uint64_t migrants,
            std::uint64_t seed)
        : islands_(std::move(islands)),
          topology_(topology),
          interval_(interval),
          migrants_(migrants),
          seed_(seed),
          rng_(rng::StreamRng::seed_from_u64(seed)) {}

    void update_best();
    Individual candidate_copy(const Individual& src);

    // Stored, in this order (spares, the views and the pool are not).
    std::vector<Member> islands_;
    Topology topology_;
    std::uint64_t interval_;
    std::uint64_t migrants_;
    std::uint64_t seed_;
    rng::StreamRng rng_;
    std::vector<Individual> candidates_;
    std::vector<std::uint64_t> island_counts_;
    std::vector<Genome> spares_;
    std::vector<std::size_t> candidate_indices_;
    detail::OnceCell<Population> combined_population_;
    detail::OnceCell<std::vector<Individual>> combined_discarded_;
    mutable Pool<Genome> pool_;
    std::vector<Individual> displaced_;
    bool asked_ = false;
    bool started_ = false;
    bool reevaluating_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
    std::optional<Individual> best_;
    std::uint64_t best_generation_ = 0;
};

template <Island Member>
class IslandsBuilder {
public:
    using Algorithm = Islands<Member>;

    // Starts as a configuration list does: ring, every 10 generations, 2 migrants, no seed.
    explicit IslandsBuilder(std::vector<Member> islands) : islands_(std::move(islands)) {}

    // Setters store and check nothing; `build` checks everything.
#define VX_ISLANDS_SETTER(name, type, member) \
    IslandsBuilder& name(type v)& {           \
        member = std::move(v);                \
        return *this;                         \
    }                                         \
    IslandsBuilder&& name(type v)&& {         \
        member = std::move(v);                \
        return std::move(*this);              \
    }
    VX_ISLANDS_SETTER(islands, std::vector<Member>, islands_)
    VX_ISLANDS_SETTER(topology, Topology, topology_)
    VX_ISLANDS_SETTER(interval, std::uint64_t, interval_)
    VX_ISLANDS_SETTER(migrants, std::uint64_t, migrants_)
    VX_ISLANDS_SETTER(seed, std::uint64_t, seed_)
#undef VX_ISLANDS_SETTER

    // Checks every setting before anything is drawn; the islands are dropped on an error.
    Result<Algorithm> build() &&;

private:
    std::vector<Member> islands_;
    Topology topology_ = Topology::Ring;
    std::uint64_t interval_ = 10;
    std::uint64_t migrants_ = 2;
    std::optional<std::uint64_t> seed_;
};

}  // namespace varnexis::algorithm::islands
