/*
 * Implements packed bit strings and the representation that fixes their length. The swaps work on
 * whole words through exchange, which takes a mask of the bits to trade, and they need both
 * strings to have the same length. Words from outside pass well_formed before a Bits is built,
 * while random_genome clears the spare bits itself, so word-by-word equality stays meaningful.
 */
#include "genome/binary.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace varnexis::genome::binary {
namespace {

// Exchanges the bits of word j under the mask between the two word lists.
inline void exchange(std::uint64_t& a, std::uint64_t& b, std::uint64_t mask) noexcept {
    // d marks the masked positions where the words differ; flipping exactly those in both words
    // swaps them, and equal bits need no change.
    std::uint64_t d = (a ^ b) & mask;
    a ^= d;
    b ^= d;
}

bool well_formed(const std::vector<std::uint64_t>& words, std::uint64_t len) noexcept {
    if (words.empty()) return len == 0;
    std::uint64_t r = len % 64;
    // For len 70 this asks for 2 words and for nothing above the low 6 bits of the second. A
    // multiple of 64 has no spare bits, so it is handled apart.
    if (r != 0) return words.size() == len / 64 + 1 && (words.back() >> r) == 0;
    return words.size() == len / 64;
}

}  // namespace

std::optional<Bits> Bits::from_words(std::vector<std::uint64_t> words, std::uint64_t len) {
    if (!well_formed(words, len)) return std::nullopt;
    return Bits(std::move(words), len);
}

void Bits::swap_range(Bits& other, std::uint64_t start, std::uint64_t end) {
    if (len_ != other.len_) detail::different_lengths();
    if (start > end || end > len_) detail::range_out_of_bounds(start, end, len_);
    if (start == end) return;
    std::uint64_t first = start / 64, last = (end - 1) / 64;
    std::uint64_t low = ~std::uint64_t{0} << (start % 64);
    // Keeps the bits below end in the last word: end 70 shifts by 58 and leaves 6 bits. The outer
    // % 64 makes end 128 shift by 0, because shifting a 64-bit word by 64 is undefined.
    std::uint64_t high = ~std::uint64_t{0} >> ((64 - end % 64) % 64);
    if (first == last) {
        // One exchange with both masks joined: for bits 3 to 5, low drops bits 0 to 2 and high
        // drops bits 6 and up. Two separate exchanges would also touch bits outside the range.
        exchange(words_[first], other.words_[first], low & high);
        return;
    }
    exchange(words_[first], other.words_[first], low);
    for (std::uint64_t j = first + 1; j < last; ++j) std::swap(words_[j], other.words_[j]);
    exchange(words_[last], other.words_[last], high);
}

void Bits::swap_uniform(Bits& other, rng::StreamRng& rng, double p) {
    if (len_ != other.len_) detail::different_lengths();
    if (p == 0.5) {
        // One output per word is exactly the set of bits a half chance would pick.
        std::size_t n = std::min(words_.size(), other.words_.size());
        // Random mask bits past len_ do no harm, since both strings hold zeros there and
        // exchanging them changes nothing.
        for (std::size_t j = 0; j < n; ++j) exchange(words_[j], other.words_[j], rng.next_u64());
        return;
    }
    auto chance = rng::Chance::make(p);
    rng.chosen(chance, static_cast<std::size_t>(len_), [&](std::size_t i) {
        exchange(words_[i / 64], other.words_[i / 64], std::uint64_t{1} << (i % 64));
    });
}

std::string Bits::debug() const { return fmt::format("Bits {{ words: [{}], len: {} }}", fmt::join(words_, ", "), len_); }

void Bits::write(compact::Writer& w) const {
    w.usize(words_.size());
    for (std::uint64_t word : words_) w.u64(word);
    w.u64(len_);
}

compact::Decoded<Bits> Bits::read(compact::Reader& r) {
    VX_TRY(auto words, r.sequence<std::uint64_t>([](compact::Reader& in) { return in.u64(); }));
    VX_TRY(std::uint64_t len, r.u64());
    // len arrives separately from the words, so the pair has to be checked before the private
    // constructor, which checks nothing.
    if (!well_formed(words, len)) return compact::reject();
    return Bits(std::move(words), len);
}

Result<Binary> Binary::make(std::uint64_t len) {
    if (len == 0) return std::unexpected(Error::invalid_setting("len", "a binary genome needs at least 1 bit"));
    if (len > kMaxGenes)
        return std::unexpected(Error::invalid_setting("len", fmt::format("must be at most {} (2^24), got {}", kMaxGenes, len)));
    return Binary(len);
}

Bits Binary::random_genome(rng::StreamRng& rng) const {
    std::vector<std::uint64_t> words(static_cast<std::size_t>((len_ + 63) / 64));
    for (auto& w : words) w = rng.next_u64();
    // Clears the spare bits of the last word: for 70 bits, r is 6 and the mask is 63. Without it,
    // equal genomes could compare unequal.
    if (std::uint64_t r = len_ % 64; r != 0) words.back() &= (std::uint64_t{1} << r) - 1;
    return Bits(std::move(words), len_);
}

Result<void> Binary::validate(const Bits& genome) const {
    if (genome.len() != len_)
        return std::unexpected(Error::invalid_genome(fmt::format("expected {} bits, got {}", len_, genome.len())));
    return {};
}

compact::Decoded<Binary> Binary::read(compact::Reader& r) {
    VX_TRY(std::uint64_t len, r.u64());
    auto b = make(len);
    if (!b) return compact::reject();
    return *b;
}

}  // namespace varnexis::genome::binary
