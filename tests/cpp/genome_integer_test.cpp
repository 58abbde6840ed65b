/*
 * Checks integer genomes against hand-picked random outputs and literal bytes. A factory call
 * tests the bounds and returns either an error text or a setting, which then draws genomes and
 * validates them. A scripted stream replays given 64-bit outputs and counts how many were taken,
 * so a test pins both the value and the number of draws. Stored forms are compared byte by byte,
 * and bad bounds are refused again on reading.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <ranges>
#include <vector>

#include "genome/integer.hpp"
#include "genome_testing.hpp"

using namespace varnexis;
using genome::kMaxGenes;
using genome::integer::Integer;
using genome::integer::Integers;
using genome::integer::Range;
using genome_testing::failure;
using rng::StreamRng;

namespace {
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
}  // namespace

TEST(Integer, ConstructionFailures) {
    // Gene 3 is reported although gene 4 is empty too, so the lowest bad index wins; 0..=0 holds
    // one value and passes.
    struct Case {
        std::vector<Range> bounds;
        const char* message;
    } cases[] = {
        {{}, "invalid setting `bounds`: an integer genome needs at least 1 gene"},
        {{{0, 1}, {0, 1}, {0, 0}, {5, 2}, {9, 1}}, "invalid setting `bounds`: the range of gene 3 is empty: 5..=2"},
        {{{-3, -4}}, "invalid setting `bounds`: the range of gene 0 is empty: -3..=-4"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(Integer::make(c.bounds)), c.message);
    // The count is checked before the range: with 0 genes the empty range 5..=2 goes unmentioned.
    EXPECT_EQ(failure(Integer::uniform(0, {5, 2})), "invalid setting `bounds`: an integer genome needs at least 1 gene");
    EXPECT_EQ(failure(Integer::uniform(kMaxGenes + 1, {0, 1})),
              "invalid setting `bounds`: at most 16777216 (2^24) genes, got 16777217");
    EXPECT_EQ(failure(Integer::uniform(2, {5, 2})), "invalid setting `bounds`: the range of gene 0 is empty: 5..=2");

    std::uint64_t reads = 0;
    auto oversized = std::views::iota(std::uint64_t{0}, kMaxGenes + 1) |
                     std::views::transform([&](std::uint64_t) { ++reads; return Range{0, 1}; });
    EXPECT_EQ(failure(Integer::make(oversized)), "invalid setting `bounds`: at most 16777216 (2^24) genes, got 16777217");
    EXPECT_EQ(reads, 0u);
}

TEST(Integer, RandomGenomeAndVariableGenes) {
    auto r = *Integer::make({{0, 0}, {1, 5}, {-3, -3}});
    EXPECT_EQ(r.variable_genes(), (std::vector<std::uint64_t>{1}));
    // The outputs 99 and 7 go to genes 0 and 2, which take one although they have a single
    // possible value.
    const std::uint64_t outs[] = {99, std::uint64_t{1} << 63, 7};
    auto s = StreamRng::scripted(outs);
    Integers g = r.random_genome(s);
    EXPECT_EQ(s.scripted_consumed(), 3u);
    EXPECT_EQ(g, (Integers{{0, 3, -3}}));  // 2^63 * 5 >> 64 = 2
}

TEST(Integer, RandomInRedrawsOnlyWhenRejected) {
    // An output x picks offset x * m >> 64 among m values. For m = 3 the top output gives 2, while
    // 0 is thrown away because 2^64 leaves remainder 1 when divided by 3, one output too many for
    // three equal shares.
    struct Case {
        Range range;
        std::vector<std::uint64_t> outputs;
        std::int64_t expected;
        std::size_t consumed;
    } cases[] = {
        {{kMin, kMax}, {5}, kMin + 5, 1},            // the whole line: the output as it is
        {{kMin, kMax}, {0}, kMin, 1},
        {{0, 2}, {0, ~std::uint64_t{0}}, 2, 2},      // 0 is the only rejected output for m = 3
        {{0, 2}, {1, 0}, 0, 1},
        {{0, 3}, {0}, 0, 1},                          // a power of two never redraws
        {{10, 10}, {12345}, 10, 1},                   // a fixed gene still takes its output
    };
    for (const auto& c : cases) {
        auto s = StreamRng::scripted(c.outputs);
        EXPECT_EQ(genome::integer::random_in(c.range, s), c.expected);
        EXPECT_EQ(s.scripted_consumed(), c.consumed);
    }
}

TEST(Integer, RandomOtherInSkipsTheOldValue) {
    // The draw is among one value fewer, and results from the old value upward move up by one: in
    // 0..=2 with old 1, output 0 gives 0, and the top output gives 1, which becomes 2.
    struct Case {
        Range range;
        std::int64_t old;
        std::uint64_t output;
        std::int64_t expected;
    } cases[] = {
        {{0, 1}, 0, 12345, 1},
        {{0, 1}, 1, ~std::uint64_t{0}, 0},
        {{0, 2}, 1, 0, 0},
        {{0, 2}, 1, ~std::uint64_t{0}, 2},
        {{kMin, kMax}, kMin, 1, kMin + 1},
        {{kMin, kMax}, kMax, ~std::uint64_t{0}, kMax - 1},
    };
    for (const auto& c : cases) {
        const std::uint64_t outs[] = {c.output};
        auto s = StreamRng::scripted(outs);
        EXPECT_EQ(genome::integer::random_other_in(c.range, c.old, s), c.expected);
        EXPECT_EQ(s.scripted_consumed(), 1u);
    }
}

TEST(Integer, Validate) {
    auto r = *Integer::make({{0, 5}, {0, 5}});
    EXPECT_TRUE(r.validate(Integers{{0, 5}}));
    EXPECT_EQ(failure(r.validate(Integers{{1, 7}})), "invalid genome: gene 1 is 7, outside 0..=5");
    // The length comes first: all three 9s are out of range, yet only the count is reported.
    EXPECT_EQ(failure(r.validate(Integers{{9, 9, 9}})), "invalid genome: expected 2 genes, got 3");
}

TEST(Integer, StoredFormsAndDebugForm) {
    // The gene count comes first, then the genes in zigzag code: 1 becomes 2, -1 becomes 1 and 0
    // stays 0.
    EXPECT_EQ(compact::encode(Integers{{1, -1, 0}}), genome_testing::bytes({3, 2, 1, 0}));
    auto single = *Integer::make({{-1, 1}});
    EXPECT_EQ(compact::encode(single), genome_testing::bytes({1, 1, 2}));

    auto r = *Integer::make({{0, 0}, {kMin, kMax}, {-3, -3}});
    Integer back = genome_testing::round_trip(r);
    EXPECT_EQ(back, r);
    // The stored bytes hold just the ranges, so reading has to work out the variable genes again.
    EXPECT_EQ(back.variable_genes(), r.variable_genes());
    EXPECT_EQ(genome_testing::round_trip(Integers{{kMin, kMax, 0}}), (Integers{{kMin, kMax, 0}}));

    // (5, 2) and an empty list are refused on reading.
    EXPECT_EQ(genome_testing::read_all<Integer>(genome_testing::bytes({1, 10, 4})).error(), compact::ReadError::Rejected);
    EXPECT_EQ(genome_testing::read_all<Integer>(genome_testing::bytes({0})).error(), compact::ReadError::Rejected);

    EXPECT_EQ((Integers{{3, -1, 0}}).debug(), "Integers { genes: [3, -1, 0] }");
}

TEST(Integer, QueueOfGenomesStoredFrontToBack) {
    std::deque<Integers> queue{Integers{{1}}, Integers{{-1, 0}}};
    compact::Writer w;
    genome::write_genomes(w, queue);
    // Two genomes: 1 gene holding 1 (stored as 2), then 2 genes holding -1 and 0 (stored as 1 and
    // 0).
    EXPECT_EQ(w.bytes(), genome_testing::bytes({2, 1, 2, 2, 1, 0}));
    compact::Reader r(w.bytes());
    auto back = genome::read_genomes<std::deque<Integers>>(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, queue);
    // A huge announced count reserves nothing and ends with the input.
    compact::Writer huge;
    huge.u64(std::uint64_t{1} << 62);
    compact::Reader h(huge.bytes());
    EXPECT_EQ(genome::read_genomes<std::vector<Integers>>(h).error(), compact::ReadError::InputEnded);
}
