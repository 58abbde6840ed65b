/*
 * Checks two contracts of the algorithm layer: a candidate view reads genomes through a list of
 * positions without reordering the pool, and parallel breeding gives an item a result fixed by its
 * index and the generator alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "algorithm/algorithm.hpp"
#include "test_genome.hpp"

using namespace varnexis;

TEST(Candidates, ViewsGenomesByPosition) {
    using G = varnexis::testing::Genes;
    std::vector<individual::Individual<G>> pool;
    for (double v : {1.0, 2.0, 3.0}) pool.emplace_back(G{{v}});
    // Positions 2 and 0 of the pool 1, 2, 3 must read as 3 and then 1.
    std::vector<std::size_t> idx{2, 0};
    algorithm::Candidates<G> c(pool, idx);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c.get(0)->genes[0], 3.0);
    EXPECT_EQ(c.get(1)->genes[0], 1.0);
    EXPECT_EQ(c.get(2), nullptr);
    std::vector<double> seen;
    for (const G& g : c) seen.push_back(g.genes[0]);
    EXPECT_EQ(seen, (std::vector<double>{3.0, 1.0}));
    algorithm::Candidates<G> empty;
    EXPECT_EQ(empty.begin(), empty.end());
}

TEST(BreedInParallel, ResultsDependOnlyOnIndexAndSeed) {
    auto gen = rng::StreamRng::seed_from_u64(5).derive(0).derive(3);
    auto run = [&](std::size_t n) {
        std::vector<std::uint64_t> a, b;
        algorithm::breed_in_parallel(gen, std::vector<int>(n, 0),
                                     [](rng::StreamRng& s, int) { return std::pair{s.next_u64(), s.index(10)}; }, a,
                                     b);
        return std::pair{a, b};
    };
    auto small = run(3), big = run(500);
    // The first three of 500 items must equal a run of three, so an item's draws can't depend on
    // the batch size.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(small.first[i], big.first[i]);
        EXPECT_EQ(small.second[i], big.second[i]);
    }
    auto again = run(500);
    EXPECT_EQ(again, big);
    EXPECT_TRUE(run(0).first.empty());
}
