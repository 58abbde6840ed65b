/*
 * Pins down the ChaCha8 generator, the StreamRng draws built on it and the prepared Chance
 * probabilities, including how much output each draw uses. Seeded streams measure use by their
 * word position, where one 64-bit output takes two 32-bit words. Scripted streams replay a given
 * list of outputs, which makes rare edges reachable, such as a redraw or the top of a range.
 * Stored forms are written, read back and compared, since a restored stream must continue exactly
 * where the saved one stood.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "rng.hpp"

using namespace varnexis;
using rng::ChaCha8;
using rng::Chance;
using rng::StreamRng;

namespace {

// Reads two digits at a time and stops at the terminator; a single digit left at the end is
// dropped.
std::vector<std::uint8_t> hex(const char* s) {
    std::vector<std::uint8_t> out;
    for (; s[0] && s[1]; s += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(s, 2), nullptr, 16)));
    return out;
}

// Narrowed to 64 bits, which is enough for tests that start at position 0 and draw little.
std::uint64_t words_used(const StreamRng& s) { return static_cast<std::uint64_t>(s.generator().word_pos()); }

}  // namespace

TEST(ChaCha8, PublishedKeystreamForZeroKeyAndNonce) {
    // The published 8-round test vector for the all-zero 256-bit key and IV.
    ChaCha8 g(std::array<std::uint8_t, 32>{});
    // 128 bytes are two blocks of 64, so the step of the block counter from 0 to 1 is checked as
    // well.
    std::vector<std::uint8_t> out(128);
    g.fill_bytes(out);
    EXPECT_EQ(out, hex("3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e"
                       "984ce172b9216f419f445367456d5619314a42a3da86b001387bfdb80e0cfe42"
                       "d2aefa0deaa5c151bf0adb6c01f2a5adc0fd581259f9a2aadcf20f8fd566a26b"
                       "5032ec38bbc5da98ee0c6f568b872a65a08abf251deb21bb4b56e5d8821e68aa"));
}

TEST(ChaCha8, SeedExpansionIsPcg32) {
    // Independent transcription of the PCG32 (XSH RR) steps for the first key word.
    std::uint64_t s = 42;
    // The state advances before the output is formed, so the first key word already comes from the
    // stepped state.
    s = s * 6364136223846793005ULL + 11634580027462260723ULL;
    std::uint32_t x = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
    unsigned r = static_cast<unsigned>(s >> 59);
    // The mask matters when r is 0: a shift by 32 would be undefined for a 32-bit value, while (32
    // - 0) & 31 gives 0.
    std::uint32_t w = (x >> r) | (x << ((32 - r) & 31));
    auto key = ChaCha8::expand_seed(42);
    // Key bytes are stored low byte first. The last one is widened before the shift, since a plain
    // byte promotes to a signed int and could reach its sign bit.
    EXPECT_EQ(key[0] | (key[1] << 8) | (key[2] << 16) | (std::uint32_t(key[3]) << 24), w);
    EXPECT_NE(ChaCha8::expand_seed(42), ChaCha8::expand_seed(43));
}

TEST(ChaCha8, OutputsAreWordPairsLowFirstAtAnyPosition) {
    ChaCha8 a = ChaCha8::seed_from_u64(7);
    std::vector<std::uint32_t> words(200);
    for (auto& w : words) w = a.next_u32();
    // An odd word position (only reachable through a stored form) still pairs the
    // next two words, the first as the low half, across the buffer boundary too.
    for (std::uint64_t start : {0u, 1u, 63u, 64u, 127u, 130u}) {
        ChaCha8 b = ChaCha8::seed_from_u64(7);
        b.set_word_pos(start);
        // Start 63, for example, must pair words 63 and 64. The second word is widened first so
        // that the shift by 32 keeps it.
        EXPECT_EQ(b.next_u64(), std::uint64_t(words[start]) | (std::uint64_t(words[start + 1]) << 32)) << start;
        EXPECT_EQ(b.word_pos(), start + 2);
    }
}

TEST(ChaCha8, StreamSelectionKeepsPositionAndChangesWords) {
    ChaCha8 a = ChaCha8::seed_from_u64(1);
    a.set_word_pos(10);
    // Changing the stream after the position is set means words prepared for the old stream must
    // not be returned.
    a.set_stream(5);
    EXPECT_EQ(a.word_pos(), 10u);
    std::uint32_t out[16];
    ChaCha8::block([] {
        std::array<std::uint32_t, 8> k{};
        auto bytes = ChaCha8::expand_seed(1);
        for (int i = 0; i < 8; ++i)
            k[i] = bytes[4 * i] | (bytes[4 * i + 1] << 8) | (bytes[4 * i + 2] << 16) | (std::uint32_t(bytes[4 * i + 3]) << 24);
        return k;
    }(), 0, 5, out);
    // A block has 16 words, so position 10 is word 10 of block 0, here computed directly for
    // stream 5.
    EXPECT_EQ(a.next_u32(), out[10]);
}

TEST(ChaCha8, BufferedWordsAreTheBlockFunctionsAcrossTheCounterWrap) {
    std::array<std::uint8_t, 32> bytes = ChaCha8::expand_seed(42);
    std::array<std::uint32_t, 8> key{};
    for (int i = 0; i < 8; ++i)
        key[i] = bytes[4 * i] | (bytes[4 * i + 1] << 8) | (bytes[4 * i + 2] << 16) | (std::uint32_t(bytes[4 * i + 3]) << 24);
    const std::uint64_t stream = 0x0123456789abcdefULL;
    // Starts at block 0, and three blocks before the 64-bit counter wraps, so
    // that one refill holds blocks on both sides of the wrap.
    for (std::uint64_t first : {std::uint64_t{0}, ~std::uint64_t{0} - 2}) {
        ChaCha8 g(bytes);
        g.set_stream(stream);
        // A block number becomes a word position by multiplying by 16. The cast comes first
        // because 2^64 - 3 shifted left by 4 needs 68 bits.
        g.set_word_pos(static_cast<rng::uint128>(first) << 4);
        for (std::uint64_t b = 0; b < 9; ++b) {
            std::uint32_t expected[16];
            // Unsigned addition wraps as the counter does: from 2^64 - 3, the fourth block is
            // number 0.
            ChaCha8::block(key, first + b, stream, expected);
            for (std::uint32_t w : expected) ASSERT_EQ(g.next_u32(), w) << "block " << first + b;
        }
    }
}

TEST(StreamRng, SameSeedSameStream) {
    auto a = StreamRng::seed_from_u64(99), b = StreamRng::seed_from_u64(99), c = StreamRng::seed_from_u64(100);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(a.next_u64(), b.next_u64());
    EXPECT_NE(a.next_u64(), c.next_u64());
}

TEST(StreamRng, UniformNeverReachesOne) {
    auto s = StreamRng::scripted(std::vector<std::uint64_t>{~0ULL, 0});
    // The top 53 bits form the fraction, so the largest result is (2^53 - 1) / 2^53, one step
    // below 1.
    EXPECT_EQ(s.uniform(), 1.0 - 0x1p-53);
    EXPECT_EQ(s.uniform(), 0.0);
}

TEST(StreamRng, IndexDrawRejectionRule) {
    // Below 1: exactly one output. Powers of two never redraw.
    auto s = StreamRng::seed_from_u64(3);
    EXPECT_EQ(s.index(1), 0u);
    EXPECT_EQ(words_used(s), 2u);
    // 2^64 divides evenly by a power of two, so the rejection threshold is 0. Fifty draws
    // therefore take exactly 100 words.
    for (int i = 0; i < 50; ++i) s.index(std::uint64_t{1} << (i % 63));
    EXPECT_EQ(words_used(s), 2u + 100u);
    // n = 3: x = 0 gives lo = 0 < t = (2^64 - 3) mod 3 = 1 → redraw; x = 2^63 gives hi = 1.
    auto r = StreamRng::scripted(std::vector<std::uint64_t>{0, std::uint64_t{1} << 63});
    EXPECT_EQ(r.index(3), 1u);
    EXPECT_EQ(r.scripted_consumed(), 2u);
    // The top of the range maps to n - 1.
    auto t = StreamRng::scripted(std::vector<std::uint64_t>{~0ULL});
    EXPECT_EQ(t.index(10), 9u);
}

TEST(StreamRng, IntegerRanges) {
    auto s = StreamRng::scripted(std::vector<std::uint64_t>{5, ~0ULL});
    // The full range has 2^64 values, a count that does not fit in 64 bits, so the raw output is
    // added to the minimum directly.
    EXPECT_EQ(s.range_i64(INT64_MIN, INT64_MAX), INT64_MIN + 5);
    // Seven values; the largest output picks offset 6, and -3 + 6 = 3.
    EXPECT_EQ(s.range_i64(-3, 3), 3);
    auto r = StreamRng::seed_from_u64(11);
    for (int i = 0; i < 1000; ++i) {
        auto v = r.range_i64(-2, 2);
        EXPECT_GE(v, -2);
        EXPECT_LE(v, 2);
    }
}

TEST(StreamRng, ClosedFloatRange) {
    auto s = StreamRng::scripted(std::vector<std::uint64_t>{0, ~0ULL});
    EXPECT_EQ(s.range_f64(-1.0, 3.0), -1.0);
    // One step coarser than the 1 - 2^-53 that uniform() gives for the same output.
    EXPECT_EQ(s.range_f64(0.0, 1.0), 1.0 - 0x1p-52);
}

TEST(StreamRng, NormalKeepsSpareAcrossStoreAndOtherDraws) {
    // Normal values are made in pairs, and the second is kept as a spare. The spare is part of the
    // stored state; without it a restored stream would draw afresh and drift away from the
    // original.
    auto s = StreamRng::seed_from_u64(5);
    double first = s.normal();
    ASSERT_TRUE(s.spare().has_value());
    auto used = words_used(s);
    compact::Writer w;
    s.write(w);
    compact::Reader r(w.bytes());
    auto restored = StreamRng::read(r);
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(r.remaining(), 0u);
    s.next_u64();  // other draws leave the spare in place
    double second = s.normal();
    // The two words belong to the next_u64 call alone; the second normal came from the spare.
    EXPECT_EQ(words_used(s), used + 2);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(restored->normal()), std::bit_cast<std::uint64_t>(second));
    EXPECT_TRUE(std::isfinite(first));
}

TEST(StreamRng, NormalPolarMethodByHand) {
    // u = 0.75 → a = 0.5; u = 0.25 → b = -0.5; s = 0.5 is accepted.
    auto s = StreamRng::scripted(std::vector<std::uint64_t>{0xC000000000000000ULL, 0x4000000000000000ULL});
    // The polar method scales both values by sqrt(-2 ln(s) / s), here with s = 0.25 + 0.25 = 0.5.
    double f = std::sqrt(std::log(0.5) * -2.0 / 0.5);
    EXPECT_DOUBLE_EQ(s.normal(), 0.5 * f);
    EXPECT_DOUBLE_EQ(s.normal(), -0.5 * f);
    EXPECT_EQ(s.scripted_consumed(), 2u);
    // s = 0 (both 0.5) and s >= 1 are drawn again.
    auto t = StreamRng::scripted(std::vector<std::uint64_t>{1ULL << 63, 1ULL << 63, 0, 0, 0xC000000000000000ULL,
                                                           0x4000000000000000ULL});
    // The first pair gives s = 0, where the logarithm and the division break down. The second
    // gives a = b = -1 and s = 2. Only the third is accepted, hence six outputs.
    EXPECT_DOUBLE_EQ(t.normal(), 0.5 * f);
    EXPECT_EQ(t.scripted_consumed(), 6u);
}

TEST(StreamRng, SamplePair) {
    auto s = StreamRng::seed_from_u64(8);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(s.sample_pair(2), (std::pair<std::size_t, std::size_t>{0, 1}));
    // 20 calls with two outputs each are 80 words, even though with n = 2 the answer is fixed.
    EXPECT_EQ(words_used(s), 80u);
    // j == i maps to (i, n - 1).
    auto t = StreamRng::scripted(std::vector<std::uint64_t>{0, 1});
    // Both indices come out as 0. Replacing the repeat with n - 1 = 4 keeps the pair distinct
    // without another draw.
    EXPECT_EQ(t.sample_pair(5), (std::pair<std::size_t, std::size_t>{0, 4}));
}

TEST(StreamRng, SampleDistinctSmallAcrossStorages) {
    auto s = StreamRng::seed_from_u64(2);
    // Asking for more items than exist gives an empty result, as does asking for none, and neither
    // uses any output.
    EXPECT_TRUE(s.sample_distinct_small(5, 4).empty());
    EXPECT_TRUE(s.sample_distinct_small(0, 4).empty());
    EXPECT_EQ(words_used(s), 0u);
    auto all = s.sample_distinct_small(6, 6);
    EXPECT_EQ(std::vector<std::size_t>(all.begin(), all.end()), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    // Reference: Floyd's algorithm on a plain sorted vector; each storage must agree.
    for (std::size_t k : {1u, 3u, 8u, 9u, 30u, 64u, 65u, 200u}) {
        for (std::uint64_t seed = 0; seed < 5; ++seed) {
            auto a = StreamRng::seed_from_u64(seed), b = StreamRng::seed_from_u64(seed);
            std::size_t n = 300;
            auto got = a.sample_distinct_small(k, n);
            std::vector<std::size_t> ref;
            for (std::size_t i = n - k; i < n; ++i) {
                std::size_t t = b.index(i + 1);
                // index(i + 1) can return i at most. If t is already taken, i is free, because
                // earlier rounds could only insert values below it.
                if (std::find(ref.begin(), ref.end(), t) != ref.end()) t = i;
                ref.insert(std::lower_bound(ref.begin(), ref.end(), t), t);
            }
            EXPECT_EQ(std::vector<std::size_t>(got.begin(), got.end()), ref) << k;
        }
    }
}

TEST(StreamRng, ChosenDrawCounts) {
    // Returns the number of 64-bit outputs used and the visited indices, and checks on the way
    // that the visits are strictly ascending.
    auto count = [](Chance c, std::size_t n, std::uint64_t seed) {
        auto s = StreamRng::seed_from_u64(seed);
        std::vector<std::size_t> seen;
        s.chosen(c, n, [&](std::size_t i) { seen.push_back(i); });
        for (std::size_t k = 1; k < seen.size(); ++k) EXPECT_LT(seen[k - 1], seen[k]);
        return std::pair{words_used(s) / 2, seen};
    };
    // A chance of one half uses one bit per item, so 65 items need two outputs. At 0.75 below,
    // every item takes an output of its own.
    EXPECT_EQ(count(Chance::make(0.5), 65, 1).first, 2u);
    EXPECT_EQ(count(Chance::make(0.5), 0, 1).first, 0u);
    EXPECT_EQ(count(Chance::make(0.75), 65, 1).first, 65u);
    EXPECT_EQ(count(Chance::make(0.0), 65, 1).first, 0u);
    auto all = count(Chance::make(1.0), 65, 1);
    EXPECT_EQ(all.first, 0u);
    EXPECT_EQ(all.second.size(), 65u);
    // Geometric: one output per visit plus the final skip unless the last visit was at n - 1.
    auto g = count(Chance::make(0.1), 1000, 4);
    // With n = 1000 the last index is 999; after a visit there, nothing is left to skip to.
    std::size_t expect = g.second.size() + (g.second.empty() || g.second.back() != 999 ? 1 : 0);
    EXPECT_EQ(g.first, expect);
    // Half with n = 1 visits index 0 exactly when bit 0 of the output is set.
    auto h = StreamRng::scripted(std::vector<std::uint64_t>{1, 2});
    int visits = 0;
    h.chosen(Chance::make(0.5), 1, [&](std::size_t) { ++visits; });
    h.chosen(Chance::make(0.5), 1, [&](std::size_t) { ++visits; });
    EXPECT_EQ(visits, 1);
}

TEST(StreamRng, GeometricPicksHaveTheRightRate) {
    auto s = StreamRng::seed_from_u64(77);
    std::size_t picks = 0;
    for (int rep = 0; rep < 200; ++rep) s.chosen(Chance::make(0.05), 1000, [&](std::size_t) { ++picks; });
    // 200 runs over 1000 items give about 10000 expected picks. The standard deviation of the rate
    // is near 0.0005, so the tolerance is about six of them.
    EXPECT_NEAR(static_cast<double>(picks) / 200000.0, 0.05, 0.003);
}

TEST(StreamRng, DeriveDependsOnlyOnKeyAndNumber) {
    auto s = StreamRng::seed_from_u64(12);
    auto c1 = s.derive(7);
    // A copy looks ahead, so the next output is known without moving the original stream.
    auto peek = s;
    std::uint64_t next = peek.next_u64();
    for (int i = 0; i < 1000; ++i) s.next_u64();
    auto c2 = s.derive(7);
    EXPECT_EQ(c1, c2);
    EXPECT_FALSE(c1 == s.derive(8));
    EXPECT_EQ(words_used(c1), 0u);
    auto fresh = StreamRng::seed_from_u64(12);
    EXPECT_EQ(fresh.next_u64(), next);  // deriving does not advance the parent
    // By hand: words 2^64.. of stream 7 under the parent's key become the child's key.
    ChaCha8 g(fresh.generator().key());
    g.set_stream(7);
    // Child keys are read from word 2^64 onwards, far beyond the words a stream reaches by drawing
    // from position 0.
    g.set_word_pos(static_cast<rng::uint128>(1) << 64);
    std::array<std::uint8_t, 32> key{};
    g.fill_bytes(key);
    auto expect = StreamRng::from_key(key);
    EXPECT_EQ(c1, expect);
}

TEST(StreamRng, StoredFormRoundTripsAndFailsCleanly) {
    auto s = StreamRng::seed_from_u64(0);
    compact::Writer w;
    s.write(w);
    EXPECT_EQ(w.size(), 35u);  // 32 key bytes, 00 00 00
    EXPECT_EQ(w.bytes()[32], 0);
    // This position needs more than 64 bits, so a stored form that cut it down would fail the
    // comparison below.
    s.generator().set_word_pos(static_cast<rng::uint128>(5) << 70);
    compact::Writer w2;
    s.write(w2);
    compact::Reader r(w2.bytes());
    auto back = StreamRng::read(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    for (std::size_t cut = 0; cut < w2.size(); ++cut) {
        compact::Reader part(std::span(w2.bytes()).first(cut));
        EXPECT_EQ(StreamRng::read(part).error(), compact::ReadError::InputEnded) << cut;
    }
    auto bad = w.bytes();
    // The last byte says whether an optional value follows, so only 0 and 1 are valid.
    bad[34] = 2;
    compact::Reader rb(bad);
    EXPECT_EQ(StreamRng::read(rb).error(), compact::ReadError::BadOption);
}

TEST(Chance, Preparation) {
    EXPECT_EQ(Chance::make(0.0).kind(), Chance::Kind::Never);
    EXPECT_EQ(Chance::make(-1.0).kind(), Chance::Kind::Never);
    // NaN counts as no chance at all, and numbers outside 0 to 1 are taken as the nearer end
    // instead of being refused.
    EXPECT_EQ(Chance::make(NAN).kind(), Chance::Kind::Never);
    EXPECT_EQ(Chance::make(1.0).kind(), Chance::Kind::Always);
    EXPECT_EQ(Chance::make(2.0).kind(), Chance::Kind::Always);
    EXPECT_EQ(Chance::make(INFINITY).kind(), Chance::Kind::Always);
    EXPECT_EQ(Chance::make(0.5).kind(), Chance::Kind::Half);
    auto c = Chance::make(0.4);
    EXPECT_EQ(c.kind(), Chance::Kind::Threshold);
    EXPECT_EQ(c.threshold_value(), static_cast<std::uint64_t>(0.4 * 0x1p64));
    EXPECT_EQ(Chance::make(0.75).threshold_value(), 3ULL << 62);
    // 0.4 itself still uses the threshold method; the next smaller double already switches to
    // geometric skips.
    EXPECT_EQ(Chance::make(std::nextafter(0.4, 0.0)).kind(), Chance::Kind::Geometric);
    auto tiny = Chance::make(1e-9);
    EXPECT_EQ(tiny.kind(), Chance::Kind::Geometric);
    // For tiny p, ln(1 - p) is taken from its series as -p - p^2 / 2. Forming 1 - p first would
    // round away most digits of p.
    EXPECT_EQ(tiny.ln_one_minus_p(), (1e-9 * 1e-9) * -0.5 - 1e-9);
    EXPECT_EQ(tiny.threshold_value(), static_cast<std::uint64_t>(1e-9 * 0x1p64));
}

TEST(Chance, SingleDraws) {
    // A draw succeeds when the output is below p * 2^64, so each pair of outputs sits directly on
    // both sides of the threshold.
    auto s = StreamRng::scripted(std::vector<std::uint64_t>{(1ULL << 63) - 1, 1ULL << 63, (3ULL << 62) - 1, 3ULL << 62});
    EXPECT_TRUE(Chance::make(0.5).draw(s));
    EXPECT_FALSE(Chance::make(0.5).draw(s));
    EXPECT_TRUE(Chance::make(0.75).draw(s));
    EXPECT_FALSE(Chance::make(0.75).draw(s));
    // Never and Always take nothing.
    auto a = StreamRng::seed_from_u64(1), b = StreamRng::seed_from_u64(1);
    EXPECT_FALSE(Chance::make(0).draw(a));
    EXPECT_TRUE(Chance::make(1).draw(a));
    EXPECT_EQ(a.next_u64(), b.next_u64());
}

TEST(Chance, StoredFormDrawsLikeTheOriginal) {
    // The values cover all five kinds, with 0.01 and 1e-9 both geometric.
    for (double p : {0.0, 1.0, 0.5, 0.6, 0.01, 1e-9}) {
        auto c = Chance::make(p);
        compact::Writer w;
        c.write(w);
        compact::Reader r(w.bytes());
        auto back = Chance::read(r);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c);
        EXPECT_EQ(r.remaining(), 0u);
        auto s1 = StreamRng::seed_from_u64(3), s2 = StreamRng::seed_from_u64(3);
        std::vector<std::size_t> v1, v2;
        s1.chosen(c, 500, [&](std::size_t i) { v1.push_back(i); });
        s2.chosen(*back, 500, [&](std::size_t i) { v2.push_back(i); });
        EXPECT_EQ(v1, v2);
    }
    // The five kinds are numbered from 0, so 5 is the first number past the last one.
    std::vector<std::uint8_t> five{5};
    compact::Reader r(five);
    EXPECT_EQ(Chance::read(r).error(), compact::ReadError::Rejected);
}
