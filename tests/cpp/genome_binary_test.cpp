/*
 * Checks a bit-string genome packed into 64-bit words, with bit 0 in the lowest bit of the first
 * word. Binary holds the length and draws or validates Bits of that length. Bits keeps two rules:
 * it has just enough words for its length, and bits past the length are zero. Drawing, building
 * from words and reading stored bytes are each tested against those rules.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "genome/binary.hpp"
#include "genome_testing.hpp"

using namespace varnexis;
using genome::kMaxGenes;
using genome::binary::Binary;
using genome::binary::Bits;
using genome_testing::failure;
using rng::StreamRng;

TEST(Binary, LengthLimits) {
    EXPECT_EQ(failure(Binary::make(0)), "invalid setting `len`: a binary genome needs at least 1 bit");
    EXPECT_EQ(failure(Binary::make(kMaxGenes + 1)), "invalid setting `len`: must be at most 16777216 (2^24), got 16777217");
    // Asserted, since the next line dereferences a second result.
    ASSERT_TRUE(Binary::make(kMaxGenes));
    EXPECT_EQ(Binary::make(kMaxGenes)->len(), kMaxGenes);
}

TEST(Binary, RandomGenomeTakesOneOutputPerWord) {
    const std::uint64_t a = 0xdeadbeefcafef00dULL, b = 0xffffffffffffffffULL;
    struct Case {
        std::uint64_t len;
        std::vector<std::uint64_t> words;
    } cases[] = {
        {64, {a}},
        {70, {a, 0x3f}},
        {1, {1}},
        {128, {a, b}},
    };
    for (const auto& c : cases) {
        // Length 70 needs 64 + 6 bits, so the second output is masked to 0x3f. Length 1 keeps only
        // the lowest bit of the first, yet still uses up a whole output.
        const std::uint64_t outs[] = {a, b};
        auto s = StreamRng::scripted(outs);
        Bits g = Binary::make(c.len)->random_genome(s);
        EXPECT_EQ(s.scripted_consumed(), c.words.size());
        EXPECT_EQ(g, *Bits::from_words(c.words, c.len)) << c.len;
    }
}

TEST(Binary, ValidateComparesLengthsOnly) {
    auto r = *Binary::make(12);
    EXPECT_EQ(failure(r.validate(Bits::from_bools(std::vector<bool>(10, true)))), "invalid genome: expected 12 bits, got 10");
    EXPECT_TRUE(r.validate(Bits::from_bools(std::vector<bool>(12, true))));
}

TEST(Bits, PackingFromBooleans) {
    Bits three = Bits::from_bools(std::vector<bool>{true, false, true});
    EXPECT_EQ(three.len(), 3u);
    // Bits 0 and 2 are set: 1 + 4 = 5.
    EXPECT_EQ(std::vector<std::uint64_t>(three.words().begin(), three.words().end()), std::vector<std::uint64_t>{5});
    EXPECT_TRUE(three.get(0));
    EXPECT_FALSE(three.get(1));

    EXPECT_EQ(Bits::from_bools(std::vector<bool>(64, true)).words().size(), 1u);
    // Index 64 is the first to spill over, landing in the lowest bit of the second word.
    std::vector<bool> b65(65, false);
    b65[64] = true;
    Bits g65 = Bits::from_bools(b65);
    ASSERT_EQ(g65.words().size(), 2u);
    EXPECT_EQ(g65.words()[0], 0u);
    EXPECT_EQ(g65.words()[1], 1u);
    Bits none = Bits::from_bools(std::vector<bool>{});
    EXPECT_EQ(none.len(), 0u);
    EXPECT_TRUE(none.words().empty());

    // Flipping bit 1 turns 5 into 7, then clearing bit 0 leaves 6.
    three.flip(1);
    three.set(0, false);
    EXPECT_EQ(three.words()[0], 6u);
    EXPECT_EQ(three.debug(), "Bits { words: [6], len: 3 }");
}

TEST(Bits, FromWordsChecksTheInvariants) {
    EXPECT_TRUE(Bits::from_words({}, 0));
    EXPECT_TRUE(Bits::from_words({~std::uint64_t{0}}, 64));
    // 13 is 1101 in binary, so bit 3 is set beyond a length of 3.
    EXPECT_FALSE(Bits::from_words({13}, 3));
    // Surplus words are refused as well: 64 bits fit in one, and zero bits need none.
    EXPECT_FALSE(Bits::from_words({1, 2}, 64));
    EXPECT_FALSE(Bits::from_words({0}, 0));
    EXPECT_FALSE(Bits::from_words({}, 5));
}

TEST(Bits, StoredForms) {
    // Word count, the word, then the bit length.
    EXPECT_EQ(compact::encode(Bits::from_bools(std::vector<bool>{true, false, true})), genome_testing::bytes({1, 5, 3}));
    // Seven bits per byte, low part first: 300 = 2 * 128 + 44, and 44 with the continuation bit is
    // 0xac.
    EXPECT_EQ(compact::encode(*Binary::make(300)), genome_testing::bytes({0xac, 0x02}));
    EXPECT_EQ(genome_testing::round_trip(*Binary::make(300)), *Binary::make(300));

    Bits g = *Bits::from_words({~std::uint64_t{0}, 0x2a}, 70);
    EXPECT_EQ(genome_testing::round_trip(g), g);
    EXPECT_TRUE(genome_testing::read_all<Bits>(genome_testing::bytes({0, 0})));

    using compact::ReadError;
    EXPECT_EQ(genome_testing::read_all<Bits>(genome_testing::bytes({1, 13, 3})).error(), ReadError::Rejected);
    // Both words are zero, so only the word count can be at fault.
    EXPECT_EQ(genome_testing::read_all<Bits>(genome_testing::bytes({2, 0, 0, 64})).error(), ReadError::Rejected);
    EXPECT_EQ(genome_testing::read_all<Bits>(genome_testing::bytes({1, 0, 0})).error(), ReadError::Rejected);
    EXPECT_EQ(genome_testing::read_all<Bits>(genome_testing::bytes({0, 3})).error(), ReadError::Rejected);
    // The length is missing, which is reported as ended input, not as a rejected value.
    EXPECT_EQ(genome_testing::read_all<Bits>(genome_testing::bytes({1, 5})).error(), ReadError::InputEnded);
    EXPECT_EQ(genome_testing::read_all<Binary>(genome_testing::bytes({0})).error(), ReadError::Rejected);
    // make refuses this length, so its encoding has to be written directly.
    compact::Writer over;
    over.u64(kMaxGenes + 1);
    EXPECT_EQ(genome_testing::read_all<Binary>(over.bytes()).error(), ReadError::Rejected);
}
