#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_set>

#include "engine/info.hpp"
#include "genome/adaptive.hpp"
#include "genome/binary.hpp"
#include "genome/integer.hpp"
#include "genome/permutation.hpp"
#include "genome/real.hpp"

using namespace varnexis;
using engine::info::genome_hash;
using genome::adaptive::AdaptiveReals;
using genome::binary::Bits;
using genome::integer::Integers;
using genome::permutation::Order;
using genome::real::Reals;

TEST(GenomeHash, PublishedValues) {
    EXPECT_EQ(genome_hash(Order{}), 0x6d8315b9dee0feb1ULL);
    EXPECT_EQ(genome_hash(Integers{}), 0x6d8315b9dee0feb1ULL);
    EXPECT_EQ(genome_hash(Reals{}), 0x6d8315b9dee0feb1ULL);
    EXPECT_EQ(genome_hash(*Order::make({2, 0, 1})), 0x7007c507a98e1f01ULL);
    EXPECT_EQ(genome_hash(Reals{{1.0}}), 0x8a6b465d686741f1ULL);
    EXPECT_EQ(genome_hash(Reals{{0.0}}), 0xe072f51004df07a0ULL);
    EXPECT_EQ(genome_hash(Reals{{-0.0}}), 0x9cfe8101f73a0e2dULL);
    EXPECT_EQ(genome_hash(Bits{}), 0xe157d9fff9d0eb86ULL);
}

TEST(GenomeHash, WordsFedPerKind) {
    // Integers feed two's-complement patterns, so they agree with the same words as indices.
    EXPECT_EQ(genome_hash(Integers{{2, 0, 1}}), genome_hash(*Order::make({2, 0, 1})));
    // The step size is fed after the genes, and makes the genome a different key.
    EXPECT_NE(genome_hash(AdaptiveReals{{1.0}, 0.1}), genome_hash(AdaptiveReals{{1.0}, 0.2}));
    EXPECT_NE(genome_hash(AdaptiveReals{{1.0}, 0.1}), genome_hash(Reals{{1.0}}));
    // Bits feed their length last: equal words, different lengths, different keys.
    auto three = Bits::from_bools(std::vector<bool>{true, false, true});
    auto four = Bits::from_bools(std::vector<bool>{true, false, true, false});
    EXPECT_EQ(three.words()[0], four.words()[0]);
    EXPECT_NE(genome_hash(three), genome_hash(four));

    std::unordered_set<Reals, engine::info::GenomeHash> set;
    set.insert(Reals{{0.0}});
    set.insert(Reals{{-0.0}});
    set.insert(Reals{{0.0}});
    EXPECT_EQ(set.size(), 2u);
}
