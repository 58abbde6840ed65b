/*
 * Checks permutation crossovers and mutations in two ways: with random genomes against general
 * rules, and with scripted generator outputs against results worked out by hand. In the scripted
 * tests, gives turns a wanted index into a raw output, script feeds those outputs to the generator
 * in order, and the operator must then produce one exact genome. The outputs therefore have to
 * match the operator's draws in both order and bound. The crossovers and mutations tables give the
 * operators a common call shape, so the general tests can loop over them by name. Further tests
 * cover allocation, mismatched lengths and the operator types.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "operator/permutation.hpp"
#include "rng.hpp"

using namespace varnexis;
using namespace varnexis::operators::permutation;
using rng::StreamRng;

namespace {

using Genes = std::vector<Index>;

// A 64-bit output that the index draw below n maps to v without a redraw.
std::uint64_t gives(std::uint64_t v, std::uint64_t n) {
    // Picks the middle of slice v when the 64-bit range is cut into n equal slices, well away from
    // the slice edges. For v = 1 and n = 2 this is 3/4 of 2^64, and scaling that by 2 gives 1.5,
    // so index 1. The shift needs 128 bits, and v must be below n or the result no longer fits 64
    // bits.
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(2 * v + 1) << 64) / (2 * n));
}

StreamRng script(std::vector<std::uint64_t> outputs) { return StreamRng::scripted(outputs); }

// Sorting must give exactly 0, 1, ..., size - 1, so a duplicate, a gap or a value out of range
// shows up as a mismatch: {0, 2, 2} fails at position 1. An empty genome passes. The length is
// taken from g itself, so a genome that lost its largest genes would pass too; callers check the
// size separately.
bool is_permutation_of_n(const Genes& g) {
    Genes sorted = g;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i] != i) return false;
    return true;
}

// Shuffles from the back, swapping each position with one at or before it. The loop ends at i = 2,
// so lengths 0 and 1 draw nothing.
Genes random_order(std::size_t n, StreamRng& rng) {
    Genes g(n);
    std::iota(g.begin(), g.end(), Index{0});
    for (std::size_t i = n; i >= 2; --i) std::swap(g[i - 1], g[rng.index(i)]);
    return g;
}

using Cross = std::function<void(Genes&, Genes&, StreamRng&)>;
using Mut = std::function<void(Genes&, StreamRng&)>;

// The names are more than labels for messages: the identical-parents test skips an entry by
// comparing its name with "erx".
const std::vector<std::pair<std::string, Cross>>& crossovers() {
    static const std::vector<std::pair<std::string, Cross>> all = {
        {"pmx", [](Genes& a, Genes& b, StreamRng& r) { partially_mapped(a, b, r); }},
        {"ox", [](Genes& a, Genes& b, StreamRng& r) { order_crossover(a, b, r); }},
        {"cx", [](Genes& a, Genes& b, StreamRng&) { cycle_crossover(a, b); }},
        {"erx", [](Genes& a, Genes& b, StreamRng& r) { edge_recombination(a, b, r); }},
    };
    return all;
}

// The swap counts cover a single pair, a few pairs, and a count that asks for more disjoint pairs
// than a genome of under 40 genes has.
const std::vector<std::pair<std::string, Mut>>& mutations() {
    static const std::vector<std::pair<std::string, Mut>> all = {
        {"swap1", [](Genes& g, StreamRng& r) { swap_pairs(g, 1, r); }},
        {"swap3", [](Genes& g, StreamRng& r) { swap_pairs(g, 3, r); }},
        {"swap20", [](Genes& g, StreamRng& r) { swap_pairs(g, 20, r); }},
        {"inversion", [](Genes& g, StreamRng& r) { invert(g, r); }},
        {"insertion", [](Genes& g, StreamRng& r) { insert(g, r); }},
        {"scramble", [](Genes& g, StreamRng& r) { scramble(g, r); }},
    };
    return all;
}

}  // namespace

TEST(PermutationOps, EveryResultIsAPermutationForLengthsUpTo50) {
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
        // One generator runs through all lengths and operators of a seed, so a failure depends on
        // the draws made before it and is reproduced by replaying the seed from the start.
        StreamRng rng = StreamRng::seed_from_u64(seed);
        for (std::size_t n = 0; n <= 50; ++n) {
            for (const auto& [name, op] : crossovers()) {
                Genes a = random_order(n, rng), b = random_order(n, rng);
                op(a, b, rng);
                EXPECT_TRUE(is_permutation_of_n(a) && is_permutation_of_n(b)) << name << " n=" << n;
                // The permutation check accepts any length, so this catches a child that was cut
                // short but is still a valid permutation of fewer genes.
                ASSERT_EQ(a.size(), n);
            }
            for (const auto& [name, op] : mutations()) {
                Genes g = random_order(n, rng), before = g;
                op(g, rng);
                EXPECT_TRUE(is_permutation_of_n(g)) << name << " n=" << n;
                // Every mutation with something to do changes the genome.
                if (n >= 2) {
                    EXPECT_NE(g, before) << name << " n=" << n;
                }
            }
        }
    }
}

TEST(PermutationOps, TinyGenomesStayAndDrawNothing) {
    for (std::size_t n : {0, 1}) {
        // The script is empty because no operator may draw here; the consumed count after the
        // loops confirms it.
        StreamRng rng = script({});
        for (const auto& [name, op] : crossovers()) {
            Genes a(n, 0), b(n, 0);
            op(a, b, rng);
            EXPECT_EQ(a, Genes(n, 0)) << name;
        }
        for (const auto& [name, op] : mutations()) {
            Genes g(n, 0);
            op(g, rng);
            EXPECT_EQ(g, Genes(n, 0)) << name;
        }
        EXPECT_EQ(rng.scripted_consumed(), 0u);
    }
    // The edge recombination needs three genes to have edges worth following.
    StreamRng rng = script({});
    Genes a{0, 1}, b{1, 0};
    edge_recombination(a, b, rng);
    EXPECT_EQ(a, (Genes{0, 1}));
    EXPECT_EQ(b, (Genes{1, 0}));
}

TEST(PermutationOps, TwoGeneCrossoversNeverTakeTheWholeGenome) {
    // The first pair drawn is (0, 2), the whole genome, and must be drawn again:
    // index below 2 -> 0, index below 3 -> 2; then (0, 1).
    const std::vector<std::uint64_t> outputs = {gives(0, 2), gives(2, 3), gives(0, 2), gives(1, 3)};
    {
        StreamRng rng = StreamRng::scripted(outputs);
        Genes a{0, 1}, b{1, 0};
        partially_mapped(a, b, rng);
        // Segment (0, 1) gives position 0 the other parent's 1, and the displaced 0 moves to
        // position 1, so the two children end up trading genomes.
        EXPECT_EQ(a, (Genes{1, 0}));
        EXPECT_EQ(b, (Genes{0, 1}));
        EXPECT_EQ(rng.scripted_consumed(), 4u);
    }
    {
        StreamRng rng = StreamRng::scripted(outputs);
        Genes a{0, 1}, b{1, 0};
        order_crossover(a, b, rng);
        // With the same segment, each child keeps its own gene at position 0 and only one gene is
        // left for position 1, so nothing changes.
        EXPECT_EQ(a, (Genes{0, 1}));
        EXPECT_EQ(b, (Genes{1, 0}));
        EXPECT_EQ(rng.scripted_consumed(), 4u);
    }
    Genes a{0, 1}, b{1, 0};
    // Both positions belong to one cycle, and the first cycle stays where it is.
    cycle_crossover(a, b);
    EXPECT_EQ(a, (Genes{0, 1}));
    EXPECT_EQ(b, (Genes{1, 0}));
}

TEST(PermutationOps, PartiallyMappedKnownResult) {
    // Segment (3, 6) of nine genes: pair draws below 9 and 10.
    StreamRng rng = script({gives(3, 9), gives(6, 10)});
    Genes a{1, 2, 3, 4, 5, 6, 7, 8, 0}, b{3, 7, 5, 1, 6, 8, 2, 4, 0};
    partially_mapped(a, b, rng);
    // Positions 3 to 5 take 1, 6, 8 from b. Genes outside that now clash are replaced by following
    // the segment's pairs: 1 at position 0 becomes 4, while 8 at position 7 leads to 6, which is
    // also taken, and from there to 5.
    EXPECT_EQ(a, (Genes{4, 2, 3, 1, 6, 8, 7, 5, 0}));
    EXPECT_EQ(b, (Genes{3, 7, 8, 4, 5, 6, 2, 1, 0}));
}

TEST(PermutationOps, OrderCrossoverKnownResult) {
    StreamRng rng = script({gives(1, 5), gives(3, 6)});
    Genes a{0, 1, 2, 3, 4}, b{4, 3, 2, 1, 0};
    order_crossover(a, b, rng);
    // Positions 1 and 2 keep 1, 2. Reading b from position 3 with wrap gives 1, 0, 4, 3, 2;
    // without the kept genes that leaves 0, 4, 3, written to positions 3, 4 and then 0.
    EXPECT_EQ(a, (Genes{3, 1, 2, 0, 4}));
    EXPECT_EQ(b, (Genes{1, 3, 2, 4, 0}));
}

TEST(PermutationOps, OrderCrossoverSegmentAtTheEndWrapsTheWrites) {
    // Segment (2, 4) of four genes: writes start at position 0.
    StreamRng rng = script({gives(2, 4), gives(4, 5)});
    Genes a{0, 1, 2, 3}, b{3, 2, 1, 0};
    order_crossover(a, b, rng);
    EXPECT_EQ(a, (Genes{1, 0, 2, 3}));
    EXPECT_EQ(b, (Genes{2, 3, 1, 0}));
}

TEST(PermutationOps, CycleCrossoverTradesEveryOtherCycle) {
    Genes a{0, 1, 2, 3}, b{1, 0, 3, 2};
    // Position 0 pairs 0 with 1 and position 1 pairs 1 with 0, which closes the first cycle.
    // Positions 2 and 3 form the second, and that one is traded.
    cycle_crossover(a, b);
    EXPECT_EQ(a, (Genes{0, 1, 3, 2}));
    EXPECT_EQ(b, (Genes{1, 0, 2, 3}));
    // Three cycles: the third keeps its genes like the first.
    Genes c{0, 1, 2, 3, 4, 5}, d{1, 0, 3, 2, 5, 4};
    cycle_crossover(c, d);
    EXPECT_EQ(c, (Genes{0, 1, 3, 2, 4, 5}));
    EXPECT_EQ(d, (Genes{1, 0, 2, 3, 5, 4}));
}

TEST(PermutationOps, IdenticalParentsStayForSegmentAndCycleCrossovers) {
    StreamRng rng = StreamRng::seed_from_u64(3);
    for (int round = 0; round < 20; ++round) {
        Genes p = random_order(12, rng);
        for (const auto& [name, op] : crossovers()) {
            // Edge recombination may walk identical parents backwards, so its children need not
            // equal p.
            if (name == "erx") continue;
            Genes a = p, b = p;
            op(a, b, rng);
            EXPECT_EQ(a, p) << name;
            EXPECT_EQ(b, p) << name;
        }
    }
}

TEST(PermutationOps, EdgeTableListsNeighboursInOrder) {
    Genes a{0, 1, 2, 3, 4, 5}, b{2, 0, 1, 5, 3, 4};
    std::vector<Edges> table;
    build_edge_table(a, b, table);
    // Each list holds the predecessor and successor in a, then those in b, with repeats left out
    // and both genomes read as rings. Value 2 has 1 and 3 in a; in b it stands first, so its
    // predecessor wraps round to 4 and its successor is 0.
    const std::vector<Genes> expected = {{5, 1, 2}, {0, 2, 5}, {1, 3, 4, 0}, {2, 4, 5}, {3, 5, 2}, {4, 0, 1, 3}};
    for (std::size_t v = 0; v < expected.size(); ++v) {
        // Only the first len entries count as neighbours, so the comparison stops there.
        Genes got(table[v].values.begin(), table[v].values.begin() + table[v].len);
        EXPECT_EQ(got, expected[v]) << "value " << v;
    }
}

TEST(PermutationOps, EdgeRecombinationOfIdenticalParentsDrawsOnlyFirst) {
    // Index 0 takes the predecessor (read backwards), 1 the successor.
    for (auto [pick_a, pick_b] : {std::pair{0, 1}, std::pair{1, 0}}) {
        // One draw per child: from 0 the candidates 4 and 1 tie, and after that step each gene has
        // a single unused neighbour left. Both pick orders are tried to show that the children
        // choose independently.
        StreamRng rng = script({gives(pick_a, 2), gives(pick_b, 2)});
        Genes a{0, 1, 2, 3, 4}, b = a;
        edge_recombination(a, b, rng);
        Genes backwards{0, 4, 3, 2, 1}, forwards{0, 1, 2, 3, 4};
        EXPECT_EQ(a, pick_a == 0 ? backwards : forwards);
        EXPECT_EQ(b, pick_b == 0 ? backwards : forwards);
        EXPECT_EQ(rng.scripted_consumed(), 2u);
    }
}

TEST(PermutationOps, EdgeRecombinationDrawsOnlyOnTies) {
    // In (0 1 2, 0 2 1) every value neighbours both others: each walk ties at
    // its first step and then has a single candidate.
    StreamRng rng = script({gives(1, 2), gives(1, 2)});
    Genes a{0, 1, 2}, b{0, 2, 1};
    edge_recombination(a, b, rng);
    EXPECT_EQ(a, (Genes{0, 1, 2}));
    // The same index 1 leads to a different gene than in a: each child gets the successor of 0 in
    // its own parent, 1 in a and 2 in b.
    EXPECT_EQ(b, (Genes{0, 2, 1}));
    EXPECT_EQ(rng.scripted_consumed(), 2u);
}

TEST(PermutationOps, MutationSegmentsHoldAtLeastTwoGenes) {
    // Two genes: (0, 1) and (1, 2) are redrawn until the whole genome comes up.
    const std::vector<std::uint64_t> outputs = {gives(0, 2), gives(1, 3), gives(1, 2), gives(2, 3),
                                               gives(0, 2), gives(2, 3)};
    StreamRng rng = StreamRng::scripted(outputs);
    Genes g{0, 1};
    invert(g, rng);
    EXPECT_EQ(g, (Genes{1, 0}));
    EXPECT_EQ(rng.scripted_consumed(), 6u);

    // Segment (1, 4) is half-open, so positions 1 to 3 are reversed and the 4 at the end stays.
    StreamRng rng2 = script({gives(1, 5), gives(4, 6)});
    Genes h{0, 1, 2, 3, 4};
    invert(h, rng2);
    EXPECT_EQ(h, (Genes{0, 3, 2, 1, 4}));
}

TEST(PermutationOps, InsertionMovesOneGene) {
    struct Case {
        std::uint64_t p, t;
        Genes expected;
    };
    // t at or above p lands one place further (q = t + 1).
    for (const Case& c : {Case{1, 2, {0, 2, 3, 1, 4}}, Case{3, 1, {0, 3, 1, 2, 4}}, Case{0, 3, {1, 2, 3, 4, 0}},
                          Case{4, 0, {4, 0, 1, 2, 3}}}) {
        StreamRng rng = script({gives(c.p, 5), gives(c.t, 4)});
        Genes g{0, 1, 2, 3, 4};
        insert(g, rng);
        EXPECT_EQ(g, c.expected) << "p=" << c.p << " t=" << c.t;
    }
}

TEST(PermutationOps, SwapCountsMoveDisjointPairs) {
    struct Case {
        std::uint64_t count;
        std::size_t n, moved;
    };
    StreamRng rng = StreamRng::seed_from_u64(11);
    // The number of pairs is capped at half the length, rounded down: 3 pairs asked of 5 genes
    // become 2, so 4 genes move, and 10 asked of 6 become 3, so all 6 move.
    for (const Case& c : {Case{3, 5, 4}, Case{10, 6, 6}, Case{1, 7, 2}, Case{6, 40, 12}, Case{0, 5, 0}}) {
        for (int round = 0; round < 20; ++round) {
            Genes g(c.n);
            std::iota(g.begin(), g.end(), Index{0});
            swap_pairs(g, c.count, rng);
            std::size_t moved = 0;
            for (std::size_t i = 0; i < c.n; ++i) moved += g[i] != i;
            EXPECT_EQ(moved, c.moved) << "count " << c.count << " n " << c.n;
            // Disjoint pairs: every moved gene sits where its partner was.
            for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(g[g[i]], i);
        }
    }
}

TEST(PermutationOps, SwapOfOneUsesTwoIndexDraws) {
    // The second draw is below 4 and skips the first position: 2 is not below 2, so it becomes 3,
    // and positions 2 and 3 are swapped.
    StreamRng rng = script({gives(2, 5), gives(2, 4)});
    Genes g{0, 1, 2, 3, 4};
    swap_pairs(g, 1, rng);
    EXPECT_EQ(g, (Genes{0, 1, 3, 2, 4}));
    EXPECT_EQ(rng.scripted_consumed(), 2u);
}

TEST(PermutationOps, ScrambleRepeatsUntilTheSegmentChanges) {
    // Segment (0, 2) of two genes; first pass draws index 1 below 2 (no
    // change), the second index 0 (swap).
    StreamRng rng = script({gives(0, 2), gives(2, 3), gives(1, 2), gives(0, 2)});
    Genes g{0, 1};
    scramble(g, rng);
    EXPECT_EQ(g, (Genes{1, 0}));
    EXPECT_EQ(rng.scripted_consumed(), 4u);
}

TEST(PermutationOps, NothingAllocatesAfterWarmUp) {
    StreamRng rng = StreamRng::seed_from_u64(5);
    std::vector<std::pair<Genes, Genes>> parents;
    for (std::size_t n : {3, 17, 64, 200}) parents.emplace_back(random_order(n, rng), random_order(n, rng));
    Genes a, b;
    // 200 is the longest parent, so the assign calls in each round fit the reserved space and add
    // no allocations of their own.
    a.reserve(200);
    b.reserve(200);
    auto round = [&] {
        for (auto& [pa, pb] : parents) {
            a.assign(pa.begin(), pa.end());
            b.assign(pb.begin(), pb.end());
            partially_mapped(a, b, rng);
            order_crossover(a, b, rng);
            cycle_crossover(a, b);
            edge_recombination(a, b, rng);
            invert(a, rng);
            insert(a, rng);
            scramble(a, rng);
            swap_pairs(a, 1, rng);
            swap_pairs(a, 4, rng);
            swap_pairs(a, 30, rng);
        }
    };
    // The warm-up has to run every operator at every length before the count is read, so that any
    // working storage they keep has already grown.
    round();
    std::size_t before = test_support::allocations_on_this_thread();
    for (int i = 0; i < 50; ++i) round();
    EXPECT_EQ(test_support::allocations_on_this_thread(), before);
    // The counter itself is live.
    auto probe = std::make_unique<int>(1);
    EXPECT_EQ(test_support::allocations_on_this_thread(), before + 1);
}

TEST(PermutationOpsDeathTest, ChildrenOfDifferentLengthsAbort) {
    StreamRng rng = StreamRng::seed_from_u64(1);
    for (const auto& [name, op] : crossovers()) {
        Genes a{0, 1, 2}, b{1, 0, 2, 3};
        // The call runs in a child process whose error output is matched against the text, so a, b
        // and rng in this process stay as they were.
        EXPECT_DEATH(op(a, b, rng), "genomes of different lengths") << name;
    }
}

TEST(PermutationOps, OperatorTypesWorkOnOrders) {
    auto rep = expect(genome::permutation::Permutation::make(9), "len");
    StreamRng rng = StreamRng::seed_from_u64(2);
    auto a = rep.random_genome(rng), b = rep.random_genome(rng);
    // Both genomes pass through the operators in turn without being reset, and the orders are
    // checked once at the end.
    PartiallyMappedCrossover{}.crossover(rep, a, b, rng);
    OrderCrossover{}.crossover(rep, a, b, rng);
    CycleCrossover{}.crossover(rep, a, b, rng);
    EdgeRecombinationCrossover{}.crossover(rep, a, b, rng);
    InversionMutation{}.mutate(rep, a, rng);
    InsertionMutation{}.mutate(rep, a, rng);
    ScrambleMutation{}.mutate(rep, b, rng);
    // The checked construction accepts only permutations.
    EXPECT_TRUE(genome::permutation::Order::make(a.indices()));
    EXPECT_TRUE(genome::permutation::Order::make(b.indices()));
}
