/*
 * Exercises three layers that attach extra data to genomes: a hash over a genome's words, a shared
 * holder for one typed value, and a store that finds such holders by genome. New pairs collect in
 * a vector; an update files them in order, then keeps just the entries whose genomes are listed as
 * live. Matching goes by bit pattern, which is why signed zeros and NaN get cases of their own.
 * The store counts its sweeps in an epoch, so the tests can tell an update that did nothing from
 * one that removed everything.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/info.hpp"
#include "genome/binary.hpp"
#include "genome/integer.hpp"
#include "genome/permutation.hpp"
#include "genome/real.hpp"
#include "individual.hpp"

using namespace varnexis;
using engine::info::GenomeHasher;
using engine::info::Info;
using engine::info::InfoStore;
using engine::info::NewInfo;
using genome::real::Reals;

namespace {

Reals reals(std::vector<double> g) { return Reals{std::move(g)}; }

// Gives a missing entry and a value of another type their own strings, so a failed lookup shows up
// as a readable mismatch instead of a null dereference.
std::string text_of(const Info* info) {
    if (info == nullptr) return "<none>";
    const std::string* s = info->get<std::string>();
    return s ? *s : "<other type>";
}

}  // namespace

TEST(GenomeHasher, KnownValuesPerKind) {
    using engine::info::genome_hash;
    // Empty permutation, integer and real genomes share this value, so the hash alone does not
    // separate genome kinds.
    const std::uint64_t empty = 0x6d8315b9dee0feb1ULL;
    EXPECT_EQ(genome_hash(genome::permutation::Order()), empty);
    EXPECT_EQ(genome_hash(genome::integer::Integers{}), empty);
    EXPECT_EQ(genome_hash(reals({})), empty);
    EXPECT_EQ(genome_hash(*genome::permutation::Order::make({2, 0, 1})), 0x7007c507a98e1f01ULL);
    EXPECT_EQ(genome_hash(reals({1.0})), 0x8a6b465d686741f1ULL);
    EXPECT_EQ(genome_hash(reals({0.0})), 0xe072f51004df07a0ULL);
    EXPECT_EQ(genome_hash(reals({-0.0})), 0x9cfe8101f73a0e2dULL);
    EXPECT_EQ(genome_hash(genome::binary::Bits()), 0xe157d9fff9d0eb86ULL);
}

TEST(GenomeHasher, FeedsWholeWordsInOrder) {
    // An integer genome feeds two's-complement patterns, so -1 is the all-ones word.
    GenomeHasher h;
    // The genome holds one gene yet matches two words: a leading 1 comes before the gene's own
    // word.
    h.word(1);
    h.word(~std::uint64_t{0});
    EXPECT_EQ(engine::info::genome_hash(genome::integer::Integers{{-1}}), h.finish());
    GenomeHasher a, b;
    a.word(1);
    a.word(2);
    b.word(2);
    b.word(1);
    EXPECT_NE(a.finish(), b.finish());
}

TEST(Info, SharesOneValueAndKeepsItsType) {
    Info a = Info::make(std::string("x"));
    Info b = a;
    EXPECT_EQ(a.address(), b.address());
    EXPECT_EQ(a.use_count(), 2);
    EXPECT_EQ(*b.get<std::string>(), "x");
    EXPECT_EQ(b.get<int>(), nullptr);
    EXPECT_EQ(b.type(), typeid(std::string));
}

TEST(InfoStore, EmptyUpdateChangesNothing) {
    InfoStore<Reals> store;
    std::vector<NewInfo<Reals>> fresh;
    std::vector<Reals> live{reals({1})};
    store.update(fresh, live);
    EXPECT_EQ(store.len(), 0u);
    EXPECT_EQ(store.epoch(), 0u);
}

TEST(InfoStore, PairsOfDeadGenomesAreFiledThenSweptAway) {
    InfoStore<Reals> store;
    std::vector<NewInfo<Reals>> fresh;
    // Room for eight lets the last check prove that the update empties the vector but keeps its
    // buffer.
    fresh.reserve(8);
    fresh.emplace_back(reals({1}), Info::make(std::string("a")));
    fresh.emplace_back(reals({2}), Info::make(std::string("b")));
    std::vector<Reals> live;
    store.update(fresh, live);
    EXPECT_EQ(store.epoch(), 1u);
    EXPECT_EQ(store.len(), 0u);
    EXPECT_TRUE(fresh.empty());
    EXPECT_EQ(fresh.capacity(), 8u);
}

TEST(InfoStore, KeepsLiveEntriesAndTheLatestInfo) {
    InfoStore<Reals> store;
    Info first = Info::make(std::string("first"));
    std::vector<NewInfo<Reals>> fresh;
    fresh.emplace_back(reals({1}), first);
    fresh.emplace_back(reals({2}), Info::make(std::string("two")));
    fresh.emplace_back(reals({1}), Info::make(std::string("second")));
    fresh.emplace_back(reals({3}), Info::make(std::string("three")));
    // A genome listed twice is marked twice; one with no entry adds nothing.
    std::vector<Reals> live{reals({1}), reals({2}), reals({1}), reals({9})};
    // Four pairs cover three genomes: 1 ends with its later info, 2 and 3 are filed, then 3 is
    // swept as not live, which leaves two.
    store.update(fresh, live);
    EXPECT_EQ(store.len(), 2u);
    EXPECT_EQ(text_of(store.get(reals({1}))), "second");
    EXPECT_EQ(text_of(store.get(reals({2}))), "two");
    EXPECT_EQ(store.get(reals({3})), nullptr);
    EXPECT_EQ(store.get(reals({9})), nullptr);
    EXPECT_EQ(first.use_count(), 1) << "the replaced info must be released";

    // No new pairs: the sweep still runs and drops what left the run.
    std::vector<Reals> live2{reals({2})};
    store.update(fresh, live2);
    EXPECT_EQ(store.epoch(), 2u);
    EXPECT_EQ(store.len(), 1u);
    EXPECT_EQ(text_of(store.get(reals({2}))), "two");

    // Evaluated again with a new info: the entry holds the new one.
    fresh.emplace_back(reals({2}), Info::make(std::string("two again")));
    store.update(fresh, live2);
    EXPECT_EQ(text_of(store.get(reals({2}))), "two again");
}

TEST(InfoStore, MatchesByBitPattern) {
    InfoStore<Reals> store;
    // NaN is unequal to itself and 0.0 equals -0.0 under ==, so a store comparing values would
    // lose the first and merge the other two.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    store.insert(reals({0.0}), Info::make(std::string("plus")));
    store.insert(reals({-0.0}), Info::make(std::string("minus")));
    store.insert(reals({nan}), Info::make(std::string("nan")));
    EXPECT_EQ(store.len(), 3u);
    EXPECT_EQ(text_of(store.get(reals({-0.0}))), "minus");
    EXPECT_EQ(text_of(store.get(reals({nan}))), "nan");
}

TEST(InfoStore, LiveGenomesComeFromIndividualsAndPointers) {
    using Ind = individual::Individual<Reals>;
    InfoStore<Reals> store;
    std::vector<NewInfo<Reals>> fresh;
    for (double x : {1.0, 2.0, 3.0, 4.0}) fresh.emplace_back(reals({x}), Info::make(std::string("i")));
    std::vector<Ind> population{Ind(reals({1})), Ind(reals({5}))};
    std::vector<Ind> discarded{Ind(reals({2}))};
    Ind best(reals({3}));
    const Ind* none = nullptr;
    // Accepts containers and pointers side by side, and a null pointer adds no genome. Genomes 1,
    // 2 and 3 are live, 4 is swept, and 5 has no entry to keep, hence three.
    store.update(fresh, population, discarded, &best, none);
    EXPECT_EQ(store.len(), 3u);
    EXPECT_EQ(store.get(reals({4})), nullptr);
    EXPECT_NE(store.get(reals({3})), nullptr);
}
