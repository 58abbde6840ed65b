/*
 * Checks the shuffle behind random permutations and the rule that an order holds each index from 0
 * to n - 1 exactly once. One type keeps a length and draws or validates orders; the other keeps
 * the indices and checks them when made or read back. Scripted outputs make single swaps visible,
 * and a seeded run covers a long shuffle.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "genome/permutation.hpp"
#include "genome_testing.hpp"

using namespace varnexis;
using genome::kMaxGenes;
using genome::permutation::Order;
using genome::permutation::Permutation;
using genome_testing::failure;
using rng::StreamRng;

TEST(Permutation, LengthLimits) {
    EXPECT_EQ(failure(Permutation::make(0)), "invalid setting `len`: a permutation needs at least 1 gene");
    EXPECT_EQ(failure(Permutation::make(kMaxGenes + 1)),
              "invalid setting `len`: must be at most 16777216 (2^24), got 16777217");
    EXPECT_TRUE(Permutation::make(kMaxGenes));
}

TEST(Permutation, RandomGenomeShufflesFromTheBack) {
    auto one = StreamRng::scripted({});
    // With one gene there is nothing to swap, and the empty script shows that no output is taken.
    EXPECT_EQ(Permutation::make(1)->random_genome(one).indices(), std::vector<std::uint64_t>{0});

    struct Case {
        std::uint64_t output;
        std::vector<std::uint64_t> expected;
    } cases[] = {{0, {1, 0}}, {~std::uint64_t{0}, {0, 1}}};
    for (const auto& c : cases) {
        const std::uint64_t outs[] = {c.output};
        auto s = StreamRng::scripted(outs);
        EXPECT_EQ(Permutation::make(2)->random_genome(s).indices(), c.expected);
        EXPECT_EQ(s.scripted_consumed(), 1u);
    }

    // i = 3, 2, 1 draw below 4, 3, 2: k = 0 swaps with the front, the top output keeps i in place.
    const std::uint64_t outs[] = {0, ~std::uint64_t{0}, 0};
    auto s = StreamRng::scripted(outs);
    // From 0 1 2 3 the first swap gives 3 1 2 0, the second step leaves position 2 alone, and the
    // third swaps the first two entries to give 1 3 2 0.
    Order o = Permutation::make(4)->random_genome(s);
    EXPECT_EQ(s.scripted_consumed(), 3u);
    EXPECT_EQ(o.indices(), (std::vector<std::uint64_t>{1, 3, 2, 0}));
    auto seeded = StreamRng::seed_from_u64(3);
    Order big = Permutation::make(1000)->random_genome(seeded);
    std::vector<std::uint64_t> sorted = big.indices();
    std::ranges::sort(sorted);
    // Once sorted, entry i must be i; a lost or doubled index shows up as a mismatch.
    for (std::uint64_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i);
}

TEST(Order, CheckedConstruction) {
    EXPECT_TRUE(Order::make({2, 0, 1}));
    // An order of no genes is accepted, although a setting of length 0 is refused.
    EXPECT_TRUE(Order::make({}));
    struct Case {
        std::vector<std::uint64_t> indices;
        const char* message;
    } cases[] = {
        {{0, 0, 1}, "invalid genome: not a permutation of 0..3: 0 is out of range or repeated"},
        {{0, 3, 1}, "invalid genome: not a permutation of 0..3: 3 is out of range or repeated"},
        {{3, 3}, "invalid genome: not a permutation of 0..2: 3 is out of range or repeated"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(Order::make(c.indices)), c.message);
}

TEST(Permutation, ValidateAndStoredForms) {
    auto p = *Permutation::make(5);
    // The order is valid in itself, so only its length can fail against the setting.
    EXPECT_EQ(failure(p.validate(*Order::make({0, 1, 2, 3}))), "invalid genome: expected 5 genes, got 4");

    Order o = *Order::make({2, 0, 1});
    EXPECT_EQ(compact::encode(o), genome_testing::bytes({3, 2, 0, 1}));
    EXPECT_EQ(compact::encode(*Permutation::make(3)), genome_testing::bytes({3}));
    EXPECT_EQ(genome_testing::round_trip(o), o);
    EXPECT_EQ(genome_testing::round_trip(p), p);
    EXPECT_EQ(genome_testing::read_all<Order>(genome_testing::bytes({2, 1, 1})).error(), compact::ReadError::Rejected);
    EXPECT_EQ(genome_testing::read_all<Permutation>(genome_testing::bytes({0})).error(), compact::ReadError::Rejected);
    EXPECT_EQ(o.debug(), "Order { indices: [2, 0, 1] }");
}
