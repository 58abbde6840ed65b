// The seedless hash of genomes over 64-bit words: the same genome hashes the
// same in every run and process. Genomes feed whole words through
// `hash_words(h)`, a sequence's count before its elements.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace varnexis::engine::info
