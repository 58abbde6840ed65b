// Bit-string genomes, packed 64 bits to a word: bit i is bit i % 64 of word i / 64.
#pragma once

#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <vector>

#include "compact.hpp"
#include "error.hpp"
#include "genome/representation.hpp"
#include "rng.hpp"

namespace varnexis::genome::binary {

// A bit string. Invariants: exactly ceil(len / 64) words, and the bits of the
// last word at and above len % 64 are zero, so equal bits mean equal words.
class Bits {
public:
    Bits() = default;

    // Packs booleans, the first item being bit 0.
    template <std::ranges::input_range Seq>
    static Bits from_bools(Seq&& bools) {
        Bits out;
        for (bool b : bools) out.push_back(b);
        return out;
    }
    // Takes words and a length as they are, or nothing when they break the invariants.
    static std::optional<Bits> from_words(std::vector<std::uint64_t> words, std::uint64_t len);

    void push_back(bool bit) {
        if (len_ % 64 == 0) words_.push_back(0);
        if (bit) words_.back() |= std::uint64_t{1} << (len_ % 64);
        ++len_;
    }

    std::uint64_t len() const noexcept { return len_; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(len_); }
    std::span<const std::uint64_t> words() const noexcept { return words_; }

    bool get(std::uint64_t i) const noexcept { return (words_[i / 64] >> (i % 64)) & 1; }
    void flip(std::uint64_t i) noexcept { words_[i / 64] ^= std::uint64_t{1} << (i % 64); }
    void set(std::uint64_t i, bool bit) noexcept {
        std::uint64_t m = std::uint64_t{1} << (i % 64);
        words_[i / 64] = bit ? (words_[i / 64] | m) : (words_[i / 64] & ~m);
    }

    void assign_from(const Bits& other) {
        words_.assign(other.words_.begin(), other.words_.end());
        len_ = other.len_;
    }

    // Word storage, for pools that keep buffers warm across generations.
    std::size_t capacity() const noexcept { return words_.capacity(); }
    void reserve(std::size_t words) { words_.reserve(words); }

    friend bool operator==(const Bits&, const Bits&) = default;

    template <class H>
    void hash_words(H& h) const {
        h.word(words_.size());
        for (std::uint64_t w : words_) h.word(w);
        h.word(len_);
    }

    // Exchanges bits start..end-1, 64 at a time between the two edge words.
    void swap_range(Bits& other, std::uint64_t start, std::uint64_t end);
    // Exchanges each bit with probability p; at 0.5 one output per word is the mask.
    void swap_uniform(Bits& other, rng::StreamRng& rng, double p);

    // "Bits { words: [5], len: 3 }"
    std::string debug() const;

    void write(compact::Writer& w) const;
    static compact::Decoded<Bits> read(compact::Reader& r);

private:
    friend class Binary;
    Bits(std::vector<std::uint64_t> words, std::uint64_t len) : words_(std::move(words)), len_(len) {}

    std::vector<std::uint64_t> words_;
    std::uint64_t len_ = 0;
};

// The bit-string representation: strings of one length, 1 to 2^24 bits.
class Binary {
public:
    using Genome = Bits;

    static Result<Binary> make(std::uint64_t len);

    Bits random_genome(rng::StreamRng& rng) const;
    Result<void> validate(const Bits& genome) const;

    std::uint64_t len() const noexcept { return len_; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(len_); }

    friend bool operator==(const Binary&, const Binary&) = default;

    void write(compact::Writer& w) const { w.u64(len_); }
    static compact::Decoded<Binary> read(compact::Reader& r);

private:
    explicit Binary(std::uint64_t len) : len_(len) {}

    std::uint64_t len_ = 0;
};

static_assert(Representation<Binary>);
static_assert(SwapGenes<Bits>);

}  // namespace varnexis::genome::binary
