/*
 * Checks the in-place exchange of genes between two genomes, by a half-open range or by a chance
 * per position. The same typed tests run over three list genomes, and bit strings packed 64 to a
 * word get their own. Parents carry genes that tell where they came from, so positions can be
 * checked one by one after a swap. Scripted and seeded streams show how many outputs a chance
 * costs: none at 0 or 1, and one per 64 positions at one half.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "genome/adaptive.hpp"
#include "genome/binary.hpp"
#include "genome/integer.hpp"
#include "genome/real.hpp"

using namespace varnexis;
using genome::adaptive::AdaptiveReals;
using genome::binary::Bits;
using genome::integer::Integers;
using genome::real::Reals;
using rng::StreamRng;

namespace {

// Genomes whose genes tell which parent and which position they came from.
template <class G>
G parent(std::size_t n, int which) {
    using Gene = typename decltype(G::genes)::value_type;
    G g;
    // Gene i is 1000 + i in parent 1 and 2000 + i in parent 2, so 2000 separates them as long as n
    // is at most 1000.
    for (std::size_t i = 0; i < n; ++i) g.genes.push_back(static_cast<Gene>(which * 1000 + static_cast<int>(i)));
    // Only a genome type with a step member gets one; the two values differ so that an exchanged
    // step would show.
    if constexpr (requires { g.step; }) g.step = which == 1 ? 0.1 : 0.2;
    return g;
}

template <class G>
bool from_first(const G& g, std::size_t i) {
    return static_cast<int>(g.genes[i]) < 2000;
}

// The position counts 32-bit words, so a 64-bit output adds 2.
std::uint64_t words_used(const StreamRng& s) { return static_cast<std::uint64_t>(s.generator().word_pos()); }

}  // namespace

template <class G>
class ListSwap : public ::testing::Test {};
using ListGenomes = ::testing::Types<Reals, Integers, AdaptiveReals>;
TYPED_TEST_SUITE(ListSwap, ListGenomes);

TYPED_TEST(ListSwap, RangeExchangesExactlyThePositions) {
    auto a = parent<TypeParam>(6, 1), b = parent<TypeParam>(6, 2);
    genome::swap_range(a, b, 3, 3);
    EXPECT_EQ(a, (parent<TypeParam>(6, 1)));
    genome::swap_range(a, b, 2, 4);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(from_first(a, i), i < 2 || i >= 4) << i;
        EXPECT_EQ(from_first(b, i), i >= 2 && i < 4) << i;
    }
    a = parent<TypeParam>(6, 1), b = parent<TypeParam>(6, 2);
    genome::swap_range(a, b, 0, 6);
    // Just the genes are compared, since a step stays behind and whole genomes would then differ.
    EXPECT_EQ(a.genes, (parent<TypeParam>(6, 2).genes));
    EXPECT_EQ(b.genes, (parent<TypeParam>(6, 1).genes));
    if constexpr (requires { a.step; }) {
        EXPECT_EQ(a.step, 0.1);  // step sizes stay with their genomes
        EXPECT_EQ(b.step, 0.2);
    }
}

TYPED_TEST(ListSwap, UniformDrawsAsTheChanceDoes) {
    // Chances of 0 or less and NaN pick nothing and 1 picks everything; the empty script shows
    // that none of them needs an output.
    for (double p : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 1.0}) {
        auto a = parent<TypeParam>(5, 1), b = parent<TypeParam>(5, 2);
        auto s = StreamRng::scripted({});
        genome::swap_uniform(a, b, s, p);
        EXPECT_EQ(s.scripted_consumed(), 0u);
        EXPECT_EQ(a.genes, (parent<TypeParam>(5, p == 1.0 ? 2 : 1).genes)) << p;
        if constexpr (requires { a.step; }) {
            EXPECT_EQ(a.step, 0.1);
        }
    }

    // At one half, bit i % 64 of output i / 64 decides position i, as it does for bit strings.
    const std::uint64_t outs[] = {0x8000000000000005ULL, 0x0000000800000003ULL};
    // The two outputs pick positions 0, 2, 63, 64, 65 and 99: bit 35 of the second is position 64
    // + 35, the last one.
    auto s = StreamRng::scripted(outs);
    auto a = parent<TypeParam>(100, 1), b = parent<TypeParam>(100, 2);
    genome::swap_uniform(a, b, s, 0.5);
    EXPECT_EQ(s.scripted_consumed(), 2u);
    auto bits_a = Bits::from_bools(std::vector<bool>(100, false)), bits_b = Bits::from_bools(std::vector<bool>(100, true));
    auto t = StreamRng::scripted(outs);
    genome::swap_uniform(bits_a, bits_b, t, 0.5);
    for (std::size_t i = 0; i < 100; ++i) {
        bool picked = (outs[i / 64] >> (i % 64)) & 1;
        EXPECT_EQ(from_first(a, i), !picked) << i;
        EXPECT_EQ(bits_a.get(i), picked) << i;
    }

    auto seeded = StreamRng::seed_from_u64(11);
    auto c = parent<TypeParam>(10, 1), d = parent<TypeParam>(10, 2);
    genome::swap_uniform(c, d, seeded, 0.75);
    EXPECT_EQ(words_used(seeded), 20u);  // one 64-bit output per position

    // A small chance costs one output per pick plus one that runs past the end, which is not
    // needed when position 49 itself is picked. Picks at 3 and 20 take 3 outputs or 6 words; picks
    // at 3 and 49 take 2 outputs or 4 words.
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        auto g = StreamRng::seed_from_u64(seed);
        auto e = parent<TypeParam>(50, 1), f = parent<TypeParam>(50, 2);
        genome::swap_uniform(e, f, g, 0.1);
        std::uint64_t picks = 0;
        bool last_picked = false;
        for (std::size_t i = 0; i < 50; ++i) {
            picks += !from_first(e, i);
            last_picked = !from_first(e, i) && i == 49;
        }
        EXPECT_EQ(words_used(g), 2 * (picks + (last_picked ? 0 : 1))) << seed;
    }
}

TYPED_TEST(ListSwap, DifferentLengthsAbort) {
    auto a = parent<TypeParam>(3, 1), b = parent<TypeParam>(4, 2);
    // Unequal lengths abort even when the range is empty and no gene would move.
    EXPECT_DEATH(genome::swap_range(a, b, 0, 0), "internal error: genomes of different lengths");
    auto s = StreamRng::scripted({});
    EXPECT_DEATH(genome::swap_uniform(a, b, s, 1.0), "internal error: genomes of different lengths");
    auto c = parent<TypeParam>(3, 2);
    EXPECT_DEATH(genome::swap_range(a, c, 2, 1), "internal error: range 2..1 out of bounds for length 3");
    EXPECT_DEATH(genome::swap_range(a, c, 0, 4), "internal error: range 0..4 out of bounds for length 3");
}

TEST(BitsSwap, RangeMasksTheEdgeWords) {
    auto zeros = [] { return Bits::from_bools(std::vector<bool>(130, false)); };
    auto ones = [] { return Bits::from_bools(std::vector<bool>(130, true)); };
    Bits a = zeros(), b = ones();
    // Bits 60 to 63 are the top four of word 0, and bits 64 to 69 the low six of word 1. Word 2
    // holds just bits 128 and 129, hence 0x3 when full.
    genome::swap_range(a, b, 60, 70);
    EXPECT_EQ(a.words()[0], 0xf000000000000000ULL);
    EXPECT_EQ(a.words()[1], 0x3fULL);
    EXPECT_EQ(a.words()[2], 0u);
    EXPECT_EQ(b.words()[0], 0x0fffffffffffffffULL);
    EXPECT_EQ(b.words()[1], ~0x3fULL);
    EXPECT_EQ(b.words()[2], 0x3u);

    a = zeros(), b = ones();
    genome::swap_range(a, b, 0, 130);
    EXPECT_EQ(a, ones());
    EXPECT_EQ(b, zeros());
    genome::swap_range(a, b, 64, 128);  // whole middle word, end on a word boundary
    EXPECT_EQ(a.words()[1], 0u);
    // The end 128 is a multiple of 64, so the range has no bits in word 2, which must stay full.
    EXPECT_EQ(a.words()[2], 3u);
    genome::swap_range(a, b, 7, 7);
    EXPECT_EQ(a.words()[0], ~std::uint64_t{0});

    EXPECT_DEATH(genome::swap_range(a, b, 5, 3), "internal error: range 5\\.\\.3 out of bounds for length 130");
    EXPECT_DEATH(genome::swap_range(a, b, 0, 131), "internal error: range 0\\.\\.131 out of bounds for length 130");
}

TEST(BitsSwap, UniformDraws) {
    auto zeros = [] { return Bits::from_bools(std::vector<bool>(130, false)); };
    auto ones = [] { return Bits::from_bools(std::vector<bool>(130, true)); };
    const std::uint64_t outs[] = {~0ULL, ~0ULL, ~0ULL};
    Bits a = zeros(), b = ones();
    auto s = StreamRng::scripted(outs);
    genome::swap_uniform(a, b, s, 0.5);
    // 130 positions need 3 outputs; of the last one 2 bits are used and the other 62 must not set
    // anything.
    EXPECT_EQ(s.scripted_consumed(), 3u);
    EXPECT_EQ(a, ones());  // the tail past the length stays zero
    EXPECT_EQ(b, zeros());

    for (double p : {0.0, std::numeric_limits<double>::quiet_NaN(), 1.0}) {
        Bits c = zeros(), d = ones();
        auto none = StreamRng::scripted({});
        genome::swap_uniform(c, d, none, p);
        EXPECT_EQ(c, p == 1.0 ? ones() : zeros());
    }
    auto seeded = StreamRng::seed_from_u64(5);
    Bits c = zeros(), d = ones();
    genome::swap_uniform(c, d, seeded, 0.75);
    EXPECT_EQ(words_used(seeded), 2u * 130);

    Bits ten = Bits::from_bools(std::vector<bool>(10, true)), twelve = Bits::from_bools(std::vector<bool>(12, false));
    auto none = StreamRng::scripted({});
    // Both strings fit in one word, so comparing word counts would miss that 10 and 12 differ.
    EXPECT_DEATH(genome::swap_uniform(ten, twelve, none, 0.0), "internal error: genomes of different lengths");
    EXPECT_DEATH(genome::swap_range(ten, twelve, 0, 0), "internal error: genomes of different lengths");
}
