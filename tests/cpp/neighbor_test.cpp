/*
 * Exercises neighbor(), which mutates a copy of a genome and tries again, up to 100 times, while
 * the result equals the input. Genomes with nothing to vary must come back equal, a mutation that
 * is sure to change something must run once, and rarely acting mutations must be repeated. The
 * random stream's word position and an external call counter reveal how many attempts were made,
 * which the returned genome alone can't show.
 */
#include <gtest/gtest.h>

#include <vector>

#include "operator/neighbor.hpp"

using namespace varnexis;
using namespace varnexis::operators;
using rng::Chance;
using rng::StreamRng;

namespace {

std::uint64_t words_used(const StreamRng& s) { return static_cast<std::uint64_t>(s.generator().word_pos()); }

// Changes the step size only on its k-th call; counts its calls.
struct StepOnlyOnCall {
    int k;
    // A pointer, because mutate is const and the test reads the count after neighbor returns.
    int* calls;
    void mutate(const genome::adaptive::AdaptiveReal&, genome::adaptive::AdaptiveReals& g, StreamRng&) const {
        if (++*calls == k) g.step = g.step * 2;
    }
};

}  // namespace

TEST(Neighbor, NoVariableGenesGivesAnEqualCopyAfterAHundredTries) {
    auto rep = expect(genome::real::Real::make({{1.0, 1.0}, {2.0, 2.0}}), "bounds");
    // The script is empty, so the check that nothing was consumed shows that fixed genes cost no
    // random numbers.
    StreamRng rng = StreamRng::scripted({});
    genome::real::Reals g{{1.0, 2.0}};
    EXPECT_EQ(neighbor(mutate::GaussianMutation{mutate::Mode::count(1), 0.1}, rep, g, rng), g);
    EXPECT_EQ(rng.scripted_consumed(), 0u);

    auto perm = expect(genome::permutation::Permutation::make(1), "len");
    auto one = expect(genome::permutation::Order::make({0}), "order");
    EXPECT_EQ(neighbor(permutation::InversionMutation{}, perm, one, rng), one);
}

TEST(Neighbor, ACountOfOneNeedsOneMutation) {
    StreamRng rng = StreamRng::seed_from_u64(6);
    auto ints = expect(genome::integer::Integer::make({{0, 9}, {4, 4}, {-3, 3}}), "bounds");
    mutate::UniformMutation m{mutate::Mode::count(1)};
    for (int round = 0; round < 20; ++round) {
        genome::integer::Integers g = ints.random_genome(rng);
        // The twin starts at the same stream position, so one direct mutation must match neighbor
        // in both genome and words used; a second attempt would move rng further.
        StreamRng twin = rng;
        genome::integer::Integers once = g;
        m.mutate(ints, once, twin);
        EXPECT_EQ(neighbor(m, ints, g, rng), once);
        EXPECT_EQ(words_used(rng), words_used(twin));
    }
    auto bin = expect(genome::binary::Binary::make(70), "len");
    genome::binary::Bits bits = bin.random_genome(rng);
    auto flipped = neighbor(mutate::BitFlip{mutate::Mode::count(1)}, bin, bits, rng);
    EXPECT_NE(flipped, bits);
}

TEST(Neighbor, LowRatesRetryUntilSomethingChanges) {
    auto rep = expect(genome::real::Real::uniform(10, {0.0, 1.0}), "bounds");
    auto m = expect(mutate::GaussianMutation::per_gene(0.001, 0.1), "mutation");
    StreamRng rng = StreamRng::seed_from_u64(12);
    int changed = 0;
    for (int round = 0; round < 50; ++round) {
        genome::real::Reals g = rep.random_genome(rng);
        changed += neighbor(m, rep, g, rng) != g;
    }
    // A draw of 100 mutations in a row that all pick nothing has probability
    // about 0.37 for 10 genes at this rate, so most calls still find a change.
    EXPECT_GT(changed, 20);
}

TEST(Neighbor, StepSizeAloneCountsAsAChange) {
    auto rep = expect(genome::adaptive::AdaptiveReal::make(expect(genome::real::Real::make({{0.0, 1.0}}), "b"), 0.1),
                      "rep");
    genome::adaptive::AdaptiveReals g{{0.5}, 0.1};
    StreamRng rng = StreamRng::seed_from_u64(0);
    int calls = 0;
    auto n = neighbor(StepOnlyOnCall{3, &calls}, rep, g, rng);
    EXPECT_EQ(calls, 3);
    // Doubling 0.1 is exact in binary floating point, so the plain comparison with 0.2 holds.
    EXPECT_EQ(n.step, 0.2);
    calls = 0;
    // The step would change only on call 1000, so all 100 attempts fail and the input comes back.
    EXPECT_EQ(neighbor(StepOnlyOnCall{1000, &calls}, rep, g, rng), g);
    EXPECT_EQ(calls, 100);
}
