// Side information that a fitness function returns with a value, and the
// store that keeps it for as long as its genome is alive in a run.
//
// The seedless hash of genomes over 64-bit words also lives here: the same
// genome hashes the same in every run and process. Genomes feed whole words
// through `hash_words(h)`, a sequence's count before its elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ranges>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace varnexis::engine::info {

class GenomeHasher {
public:
    void word(std::uint64_t x) noexcept {
        auto p = static_cast<unsigned __int128>(state_ ^ x) * 0x9e3779b97f4a7c15ULL;
        state_ = static_cast<std::uint64_t>(p >> 64) ^ static_cast<std::uint64_t>(p);
    }
    // The SplitMix64 finaliser of the state.
    std::uint64_t finish() const noexcept {
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::uint64_t state() const noexcept { return state_; }

private:
    std::uint64_t state_ = 0x243f6a8885a308d3ULL;  // the first 64 bits of the fraction of pi
};

template <class G>
std::uint64_t genome_hash(const G& genome) {
    GenomeHasher h;
    genome.hash_words(h);
    return h.finish();
}

// For hash maps and sets keyed by genomes (matched by the genome's own equality).
struct GenomeHash {
    template <class G>
    std::size_t operator()(const G& genome) const noexcept {
        return static_cast<std::size_t>(genome_hash(genome));
    }
};

// A shared handle to one value of any type. Handles are made on worker
// threads and released on the engine's thread, so the count is atomic (the
// shared_ptr's); the value itself is never changed once made, which is what
// makes sharing it across threads safe. The engines only copy, keep and
// release handles; whoever made the value reads it back with `get<T>()`.
class Info {
public:
    template <class T>
    static Info make(T value) {
        return Info(std::make_shared<const T>(std::move(value)), typeid(T));
    }

    const std::type_info& type() const noexcept { return *type_; }
    // The value when it is a T, else null.
    template <class T>
    const T* get() const noexcept {
        return *type_ == typeid(T) ? static_cast<const T*>(value_.get()) : nullptr;
    }
    // Identity of the shared value: two handles to one value, not two equal values.
    const void* address() const noexcept { return value_.get(); }
    long use_count() const noexcept { return value_.use_count(); }

private:
    Info(std::shared_ptr<const void> value, const std::type_info& type) : value_(std::move(value)), type_(&type) {}

    std::shared_ptr<const void> value_;
    const std::type_info* type_;
};

// A copy of an evaluated genome and the info that came with its value: what
// evaluation leaves for the store, in candidate order.
template <class G>
using NewInfo = std::pair<G, Info>;

struct Entry {
    Info info;
    // The last sweep that found the genome alive; 0 when freshly written,
    // which no sweep number ever is (sweeps count from 1).
    std::uint64_t mark = 0;
};

namespace detail {

// A live sequence may hold genomes, individuals (anything with `genome()`),
// or pointers to either; a null pointer stands for nothing (no best yet).
template <class G, class X>
const G* live_genome(const X& x) noexcept {
    if constexpr (std::is_pointer_v<X>) {
        return x == nullptr ? nullptr : live_genome<G>(*x);
    } else if constexpr (std::is_convertible_v<const X&, const G&>) {
        return &static_cast<const G&>(x);
    } else {
        return &x.genome();
    }
}

}  // namespace detail

// The infos of the genomes alive in a run. An entry lives from the update that
// files it until the first sweep that does not find its genome alive.
template <class G>
class InfoStore {
public:
    InfoStore() = default;

    // Files the new pairs (a later pair of one genome wins), then, unless the
    // store is empty, sweeps: marks every entry whose genome is in one of the
    // live sequences (read once, in order) and drops the rest. Leaves
    // `new_infos` empty with its capacity.
    template <class... Live>
    void update(std::vector<NewInfo<G>>& new_infos, const Live&... live) {
        for (auto& [genome, info] : new_infos) insert(std::move(genome), std::move(info));
        new_infos.clear();
        if (entries_.empty()) return;
        ++epoch_;  // wraps after 2^64 sweeps, long after any run ends
        (mark_alive(live), ...);
        std::erase_if(entries_, [this](const auto& kv) { return kv.second.mark != epoch_; });
    }

    // The info of the entry whose genome equals `genome`, or null.
    const Info* get(const G& genome) const {
        auto it = entries_.find(genome);
        return it == entries_.end() ? nullptr : &it->second.info;
    }

    std::size_t len() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    std::uint64_t epoch() const noexcept { return epoch_; }

    // An existing entry of an equal genome keeps its genome copy and takes the
    // new info (the old one is released here); otherwise a new entry.
    void insert(G genome, Info info) {
        // try_emplace leaves its arguments alone when the key exists.
        auto [it, added] = entries_.try_emplace(std::move(genome), std::move(info), std::uint64_t{0});
        if (!added) it->second = Entry{std::move(info), 0};
    }

    template <class F>
    void for_each(F&& f) const {
        for (const auto& [genome, entry] : entries_) f(genome, entry);
    }

private:
    // A live argument is a sequence, or a single genome, individual or pointer.
    template <class Seq>
    void mark_alive(const Seq& live) {
        if constexpr (std::ranges::input_range<const Seq> && !std::is_convertible_v<const Seq&, const G&>) {
            for (const auto& x : live) mark_one(detail::live_genome<G>(x));
        } else {
            mark_one(detail::live_genome<G>(live));
        }
    }
    void mark_one(const G* g) {
        if (g == nullptr) return;
        if (auto it = entries_.find(*g); it != entries_.end()) it->second.mark = epoch_;
    }

    std::unordered_map<G, Entry, GenomeHash> entries_;
    std::uint64_t epoch_ = 0;
};

}  // namespace varnexis::engine::info
