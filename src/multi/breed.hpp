// Genome buffers that outlive their individuals: a pool of spare genomes that
// children are copied into, and the duplicate-free copy that refreshes an
// algorithm's stored front in place. Both exist so that a warmed-up generation
// copies genomes without allocating gene storage.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/info.hpp"
#include "error.hpp"
#include "genome/adaptive.hpp"
#include "genome/binary.hpp"
#include "genome/integer.hpp"
#include "genome/permutation.hpp"
#include "genome/real.hpp"
#include "individual.hpp"
#include "interrupt.hpp"
#include "operator/operator.hpp"
#include "rng.hpp"

namespace varnexis::multi::breed {

// Hasher for tables keyed by a finished 64-bit genome hash: the key is already
// well mixed, so it is its own hash. Usable as a standard hash object, or fed
// words like a hasher, in which case it finishes with the last word written.
struct Identity {
    std::size_t operator()(std::uint64_t key) const noexcept { return static_cast<std::size_t>(key); }

    void word(std::uint64_t w) noexcept { last_ = w; }
    std::uint64_t finish() const noexcept { return last_; }

private:
    std::uint64_t last_ = 0;
};

// How the pool reaches a genome's element buffer: its element count, its
// capacity, and emptying it with room for at least n elements. Genome kinds
// that live elsewhere (trees) specialise it next to their definition.
template <class G>
struct GenomeBuffer;

namespace detail {
template <class G, class Elements>
struct VectorBuffer {
    static std::size_t length(const G& g) noexcept { return Elements::of(g).size(); }
    static std::size_t capacity(const G& g) noexcept { return Elements::of(g).capacity(); }
    static void clear_and_reserve(G& g, std::size_t n) {
        auto& v = Elements::of(g);
        v.clear();  // nothing of the old contents is worth copying into the larger buffer
        v.reserve(n);
    }
};
struct RealsGenes {
    static auto& of(genome::real::Reals& g) noexcept { return g.genes; }
    static const auto& of(const genome::real::Reals& g) noexcept { return g.genes; }
};
struct IntegersGenes {
    static auto& of(genome::integer::Integers& g) noexcept { return g.genes; }
    static const auto& of(const genome::integer::Integers& g) noexcept { return g.genes; }
};
struct OrderIndices {
    static auto& of(genome::permutation::Order& g) noexcept { return g.indices(); }
    static const auto& of(const genome::permutation::Order& g) noexcept { return g.indices(); }
};
struct AdaptiveGenes {
    static auto& of(genome::adaptive::AdaptiveReals& g) noexcept { return g.genes; }
    static const auto& of(const genome::adaptive::AdaptiveReals& g) noexcept { return g.genes; }
};
}  // namespace detail

template <>
struct GenomeBuffer<genome::real::Reals> : detail::VectorBuffer<genome::real::Reals, detail::RealsGenes> {};
template <>
struct GenomeBuffer<genome::integer::Integers>
    : detail::VectorBuffer<genome::integer::Integers, detail::IntegersGenes> {};
template <>
struct GenomeBuffer<genome::permutation::Order>
    : detail::VectorBuffer<genome::permutation::Order, detail::OrderIndices> {};
template <>
struct GenomeBuffer<genome::adaptive::AdaptiveReals>
    : detail::VectorBuffer<genome::adaptive::AdaptiveReals, detail::AdaptiveGenes> {};
template <>
struct GenomeBuffer<genome::binary::Bits> {
    using Bits = genome::binary::Bits;
    static std::size_t length(const Bits& g) noexcept { return g.words().size(); }
    static std::size_t capacity(const Bits& g) noexcept { return g.capacity(); }
    static void clear_and_reserve(Bits& g, std::size_t n) {
        g.assign_from(Bits{});  // empties the words, keeping the buffer
        g.reserve(n);
    }
};

template <class G>
concept PooledGenome = std::copy_constructible<G> && std::default_initializable<G> &&
                       requires(G& g, const G& src, std::size_t n) {
                           g.assign_from(src);
                           { GenomeBuffer<G>::length(src) } -> std::convertible_to<std::size_t>;
                           { GenomeBuffer<G>::capacity(src) } -> std::convertible_to<std::size_t>;
                           GenomeBuffer<G>::clear_and_reserve(g, n);
                       };

// Genomes that an algorithm dropped, kept for their buffers. Last in, first
// out: the most recently dropped buffer is the warmest. The pool never trims
// itself and is never stored; which buffer a copy lands in changes no result.
template <PooledGenome G>
class Spares {
public:
    Spares() = default;

    // A genome equal to `source`, in the last spare buffer when there is one.
    // A reused buffer grows as a vector would (at least doubling, at least 4)
    // and never shrinks; a fresh one is exactly the source's size.
    G copy(const G& source) {
        if (buffers_.empty()) return G(source);
        G g = std::move(buffers_.back());
        buffers_.pop_back();
        const std::size_t need = GenomeBuffer<G>::length(source);
        const std::size_t have = GenomeBuffer<G>::capacity(g);
        if (have < need) GenomeBuffer<G>::clear_and_reserve(g, std::max({2 * have, need, std::size_t{4}}));
        g.assign_from(source);
        return g;
    }

    void push(G genome) { buffers_.push_back(std::move(genome)); }

    // Appends in the given order, so the last genome given is the first taken.
    // Only genomes handed over are accepted: the pool owns what it holds.
    template <std::ranges::input_range R>
        requires(!std::is_lvalue_reference_v<R>) && std::constructible_from<G, std::ranges::range_rvalue_reference_t<R>>
    void extend(R&& genomes) {
        if constexpr (std::ranges::sized_range<R>)
            buffers_.reserve(buffers_.size() + static_cast<std::size_t>(std::ranges::size(genomes)));
        for (auto&& g : genomes) buffers_.push_back(std::move(g));
    }

    std::size_t size() const noexcept { return buffers_.size(); }
    bool empty() const noexcept { return buffers_.empty(); }
    std::span<const G> buffers() const noexcept { return buffers_; }

private:
    std::vector<G> buffers_;
};

// ---- Index sources: positions into the source, in order, with an upper bound
// on how many they yield (what the output and the key table are sized for).

template <class I>
concept IndexSource = requires(I& i, const I& ci, void (*visit)(std::size_t)) {
    { ci.bound() } -> std::convertible_to<std::size_t>;
    i.for_each(visit);
};

// The half-open range start..end.
struct IndexRange {
    std::size_t start = 0;
    std::size_t end = 0;

    std::size_t bound() const noexcept { return end > start ? end - start : 0; }
    template <class F>
    void for_each(F&& visit) const {
        for (std::size_t i = start; i < end; ++i) visit(i);
    }
};

// A list handed over to the copy; its storage goes with the call.
struct OwnedIndices {
    std::vector<std::size_t> list;

    std::size_t bound() const noexcept { return list.size(); }
    template <class F>
    void for_each(F&& visit) const {
        for (std::size_t i : list) visit(i);
    }
};

// A list that stays with the caller, such as a front of a sort.
struct BorrowedIndices {
    std::span<const std::size_t> list;

    std::size_t bound() const noexcept { return list.size(); }
    template <class F>
    void for_each(F&& visit) const {
        for (std::size_t i : list) visit(i);
    }
};

// The positions 0..length-1 that pass `pass`, asked once each, in increasing
// order. The bound is the whole range: how many pass is not known beforehand.
template <class Pred>
struct FilteredRange {
    std::size_t length = 0;
    Pred pass;

    std::size_t bound() const noexcept { return length; }
    template <class F>
    void for_each(F&& visit) {
        for (std::size_t i = 0; i < length; ++i)
            if (pass(i)) visit(i);
    }
};

// The positions 0..length-1 whose rank is 0: the first front of a population
// ranked by non-dominated sorting.
inline auto first_front(std::span<const std::uint64_t> ranks, std::size_t length) {
    auto pass = [ranks](std::size_t i) {
        if (i >= ranks.size()) internal_error("first-front filter: a position has no rank");
        return ranks[i] == 0;
    };
    return FilteredRange<decltype(pass)>{length, pass};
}

namespace detail {

// Genome hash -> output position of the first genome written under it. Open
// addressing sized once for the expected number of keys, so a call makes one
// allocation for it at most and the table never grows while filled. Tables
// are made every generation, so the slot storage of small ones is kept per
// thread and reused; a large table's allocation is small beside the work that
// fills it, and keeping it would hold its memory for the thread's lifetime.
class KeyTable {
public:
    explicit KeyTable(std::size_t expected) {
        if (expected == 0) return;
        const std::size_t size = std::bit_ceil(expected) * 2;
        auto& kept = kept_storage();
        if (size <= kKeptSlots && !kept.empty()) {
            slots_ = std::move(kept.back());
            kept.pop_back();
        }
        slots_.assign(size, Slot{});
        mask_ = slots_.size() - 1;
    }
    ~KeyTable() {
        if (slots_.capacity() == 0 || slots_.capacity() > kKeptSlots) return;
        auto& kept = kept_storage();
        // A thread holds few tables at once; more are simply freed.
        if (kept.size() < 4) kept.push_back(std::move(slots_));
    }
    KeyTable(const KeyTable&) = delete;
    KeyTable& operator=(const KeyTable&) = delete;

    // The position stored for `key`, or nullptr after entering `key` -> `position`.
    const std::size_t* find_or_insert(std::uint64_t key, std::size_t position) {
        if (slots_.empty()) internal_error("key table: an entry beyond the expected count");
        for (std::size_t i = Identity{}(key) & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.position == kEmpty) {
                // Half the slots stay empty, so every probe ends.
                if (++entries_ > slots_.size() / 2) internal_error("key table: an entry beyond the expected count");
                s.key = key;
                s.position = position;
                return nullptr;
            }
            if (s.key == key) return &s.position;
        }
    }

private:
    static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
    struct Slot {
        std::uint64_t key = 0;
        std::size_t position = kEmpty;
    };
    static constexpr std::size_t kKeptSlots = std::size_t{1} << 16;  // 1 MiB of slots
    static std::vector<std::vector<Slot>>& kept_storage() {
        thread_local std::vector<std::vector<Slot>> kept;
        return kept;
    }
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t entries_ = 0;
};

}  // namespace detail

// Copies the chosen source individuals into `out` in the order chosen, leaving
// out every one whose genome equals a genome already written in this call
// (exact equality: floats by bit pattern; results and ages play no part). The
// first individual with a genome is the one kept, with its own result and age.
// Existing elements of `out` are overwritten in place, keeping their genome
// buffers; elements left over at the end are destroyed, not recycled.
template <class G, class S, IndexSource I>
    requires individual::ReusableGenome<G> && std::equality_comparable<G>
void distinct_into(std::vector<individual::Individual<G, S>>& out,
                   std::span<const individual::Individual<G, S>> source, I indices) {
    if (!source.empty() && source.data() == out.data())
        internal_error("distinct_into: the output is the source");
    const std::size_t expected = std::min(source.size(), static_cast<std::size_t>(indices.bound()));
    out.reserve(expected);
    detail::KeyTable table(expected);
    std::size_t written = 0;

    indices.for_each([&](std::size_t p) {
        if (p >= source.size()) internal_error("distinct_into: a position beyond the source");
        const auto& s = source[p];
        const std::uint64_t key = engine::info::genome_hash(s.genome());
        if (const std::size_t* first = table.find_or_insert(key, written)) {
            if (out[*first].genome() == s.genome()) return;
            // Two different genomes share the key: only a full scan of what
            // this call wrote can tell a duplicate. The key keeps its first position.
            for (std::size_t j = 0; j < written; ++j)
                if (out[j].genome() == s.genome()) return;
        }
        if (written < out.size())
            out[written].clone_from(s);
        else
            out.push_back(s);
        ++written;
    });

    out.erase(out.begin() + static_cast<std::ptrdiff_t>(written), out.end());
}

// The usual call: the source is a whole population.
template <class G, class S, IndexSource I>
    requires individual::ReusableGenome<G> && std::equality_comparable<G>
void distinct_into(std::vector<individual::Individual<G, S>>& out,
                   const std::vector<individual::Individual<G, S>>& source, I indices) {
    distinct_into(out, std::span<const individual::Individual<G, S>>(source), std::move(indices));
}

// ---- Breeding settings and the offspring of one generation.

template <class R>
concept BredRepresentation =
    requires { typename R::Genome; } && PooledGenome<typename R::Genome> &&
    std::equality_comparable<typename R::Genome> &&
    requires(const R& rep, const typename R::Genome& g, engine::info::GenomeHasher& h, compact::Writer& w,
             compact::Reader& r) {
        g.hash_words(h);
        rep.write(w);
        { R::read(r) } -> std::same_as<compact::Decoded<R>>;
    };

// The crossover object also tells whether it recombines at all: only its
// no-crossover choice does not, and the rate checks depend on that.
template <class C, class R>
concept BredCrossover = operators::Crossover<C, R, typename R::Genome> &&
                        requires(const C& c, compact::Writer& w, compact::Reader& r) {
                            { c.recombines() } -> std::convertible_to<bool>;
                            c.write(w);
                            { C::read(r) } -> std::same_as<compact::Decoded<C>>;
                        };

template <class M, class R>
concept BredMutation = operators::Mutate<M, R, typename R::Genome> &&
                       requires(const M& m, compact::Writer& w, compact::Reader& r) {
                           m.write(w);
                           { M::read(r) } -> std::same_as<compact::Decoded<M>>;
                       };

// Below this many children a duplicate test scans the parents and the children
// made so far; from it on the genome keys go into a table first. Both find
// exactly the same duplicates.
inline constexpr std::size_t kKeyTableFrom = 9;

// Every rejected child spends one unit; 100 per wanted child, so a call whose
// operators cannot make anything new still ends.
constexpr std::uint64_t duplicate_budget(std::uint64_t count) noexcept {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    return count > most / 100 ? most : count * 100;
}

// How the multi-objective algorithms make children: the representation, the
// two operator objects, the chances prepared from the two accepted rates, and
// whether a child that repeats an existing genome is rejected. Built once by
// the algorithm's builder and never changed while the algorithm runs; the
// rates themselves are kept by the algorithm, not here.
template <BredRepresentation R, BredCrossover<R> C, BredMutation<R> M>
struct Variation {
    using Representation = R;
    using Genome = typename R::Genome;

    R representation;
    C crossover;
    M mutation;
    rng::Chance crossover_chance;
    rng::Chance mutation_chance;
    bool eliminate_duplicates = false;

    // The record from rates that `operators::check_rates` accepted.
    static Variation assemble(R representation, C crossover, M mutation, operators::Rates rates,
                              bool eliminate_duplicates) {
        rng::Chance cx = rng::Chance::make(rates.crossover_rate);
        rng::Chance mu = rng::Chance::make(rates.mutation_rate);
        return Variation{std::move(representation), std::move(crossover), std::move(mutation), cx, mu,
                         eliminate_duplicates};
    }

    // Fills `out` with exactly `count` children of `parents`, pair by pair.
    // `select(rng)` names a parent; it is called twice per pair, before any
    // other draw of the pair. A child equal to its first parent carries that
    // parent's scores (or none), else one equal to its second parent that
    // parent's; the caller evaluates only the children without scores.
    // Children's buffers come from `spares`, and rejected or surplus children
    // go back to it; what `out` held before is freed.
    template <class S, class F>
    void breed(std::span<const individual::Individual<Genome, S>> parents, std::size_t count, rng::StreamRng& rng,
               F&& select, std::vector<individual::Individual<Genome, S>>& out, Spares<Genome>& spares) const;

    template <class S, class F>
    void breed(const std::vector<individual::Individual<Genome, S>>& parents, std::size_t count, rng::StreamRng& rng,
               F&& select, std::vector<individual::Individual<Genome, S>>& out, Spares<Genome>& spares) const {
        breed(std::span<const individual::Individual<Genome, S>>(parents), count, rng, std::forward<F>(select), out,
              spares);
    }

    // The six fields in order, the flag as one byte; the chances are stored
    // as prepared, so a restored record draws exactly like the saved one.
    void write(compact::Writer& w) const {
        representation.write(w);
        crossover.write(w);
        mutation.write(w);
        crossover_chance.write(w);
        mutation_chance.write(w);
        w.boolean(eliminate_duplicates);
    }
    static compact::Decoded<Variation> read(compact::Reader& r) {
        VX_TRY(R rep, R::read(r));
        VX_TRY(C cx, C::read(r));
        VX_TRY(M mu, M::read(r));
        VX_TRY(rng::Chance cx_chance, rng::Chance::read(r));
        VX_TRY(rng::Chance mu_chance, rng::Chance::read(r));
        VX_TRY(bool eliminate, r.boolean());
        return Variation{std::move(rep), std::move(cx), std::move(mu), cx_chance, mu_chance, eliminate};
    }

    friend bool operator==(const Variation& a, const Variation& b)
        requires std::equality_comparable<R> && std::equality_comparable<C> && std::equality_comparable<M>
    {
        return a.representation == b.representation && a.crossover == b.crossover && a.mutation == b.mutation &&
               a.crossover_chance == b.crossover_chance && a.mutation_chance == b.mutation_chance &&
               a.eliminate_duplicates == b.eliminate_duplicates;
    }
};

namespace detail {

// The duplicate test of one breeding call: whether a child's genome equals a
// parent's or an accepted child's. With the key table, a key that names a
// different genome (two genomes, one key) falls back to the full scan, so the
// answer never depends on the table.
template <class G, class S>
class DuplicateTest {
public:
    using Ind = individual::Individual<G, S>;

    DuplicateTest(std::span<const Ind> parents, const std::vector<Ind>& accepted, std::size_t count)
        : parents_(parents), accepted_(accepted) {
        if (count < kKeyTableFrom) return;
        table_.emplace(parents.size() + count);
        for (std::size_t k = 0; k < parents.size(); ++k)
            table_->find_or_insert(engine::info::genome_hash(parents[k].genome()), k);
    }

    // A child that is not a duplicate is entered under the place it takes
    // next in the offspring vector; the caller appends it at once.
    bool duplicate(const G& child) {
        if (!table_) return scan(child);
        const std::uint64_t key = engine::info::genome_hash(child);
        const std::size_t* first = table_->find_or_insert(key, parents_.size() + accepted_.size());
        if (first == nullptr) return false;
        if (named(*first) == child) return true;
        return scan(child);
    }

private:
    const G& named(std::size_t index) const {
        if (index < parents_.size()) return parents_[index].genome();
        const std::size_t m = index - parents_.size();
        if (m >= accepted_.size()) internal_error("breeding: a key names a child that was never accepted");
        return accepted_[m].genome();
    }
    bool scan(const G& child) const {
        for (const auto& p : parents_)
            if (p.genome() == child) return true;
        for (const auto& c : accepted_)
            if (c.genome() == child) return true;
        return false;
    }

    std::span<const Ind> parents_;
    const std::vector<Ind>& accepted_;
    std::optional<KeyTable> table_;
};

}  // namespace detail

template <BredRepresentation R, BredCrossover<R> C, BredMutation<R> M>
template <class S, class F>
void Variation<R, C, M>::breed(std::span<const individual::Individual<Genome, S>> parents, std::size_t count,
                               rng::StreamRng& rng, F&& select, std::vector<individual::Individual<Genome, S>>& out,
                               Spares<Genome>& spares) const {
    out.clear();
    if (count == 0) return;
    out.reserve(count);
    std::uint64_t budget = duplicate_budget(count);
    std::optional<detail::DuplicateTest<Genome, S>> test;
    if (eliminate_duplicates) test.emplace(parents, out, count);

    const std::size_t p = parents.size();
    for (std::uint64_t pair = 0; out.size() < count; ++pair) {
        // A stopped breeding leaves `out` short; the ask is never told.
        if (interrupt::stop_requested_at(pair)) return;
        const std::size_t i = static_cast<std::size_t>(select(rng));
        const std::size_t j = static_cast<std::size_t>(select(rng));
        if (i >= p || j >= p) internal_error("breeding: the selection named a parent beyond the population");
        const auto& first = parents[i];
        const auto& second = parents[j];

        Genome a = spares.copy(first.genome());
        Genome b = spares.copy(second.genome());
        if (crossover_chance.draw(rng)) crossover.crossover(representation, a, b, rng);

        for (Genome* child : {&a, &b}) {
            if (out.size() >= count) {
                spares.push(std::move(*child));
                continue;
            }
            if (mutation_chance.draw(rng)) mutation.mutate(representation, *child, rng);
            if (test && budget > 0 && test->duplicate(*child)) {
                spares.push(std::move(*child));
                --budget;
                continue;
            }
            // The first parent is asked first, for both children: a child
            // equal to both parents carries the first one's scores, even none.
            std::optional<S> scores;
            if (*child == first.genome())
                scores = first.fitness;
            else if (*child == second.genome())
                scores = second.fitness;
            out.emplace_back(std::move(*child), std::move(scores), std::uint32_t{0});
        }
    }
}

}  // namespace varnexis::multi::breed
