/*
 * Checks the two pieces that let breeding reuse memory: a pool of spare genome buffers, and a copy
 * of chosen individuals that drops duplicate genomes. Spares hands out its last buffer filled with
 * a copy of a source genome, and distinct_into overwrites the output vector's existing elements
 * before it appends or destroys the rest. The tests compare values, and also data pointers,
 * capacities and a per-thread allocation count, because reuse can't be seen from the values. Many
 * expected capacities are exact, so a different growth policy breaks them.
 */
#include "multi/breed.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "fitness.hpp"
#include "individual.hpp"
#include "multi/scores.hpp"

namespace {

using namespace varnexis;
using genome::adaptive::AdaptiveReals;
using genome::binary::Bits;
using genome::integer::Integers;
using genome::permutation::Order;
using genome::real::Reals;
using multi::breed::BorrowedIndices;
using multi::breed::distinct_into;
using multi::breed::first_front;
using multi::breed::IndexRange;
using multi::breed::OwnedIndices;
using multi::breed::Spares;
using multi::scores::Scores;
using test_support::allocations_on_this_thread;

template <class G>
using Ind = individual::Individual<G, Scores<2>>;

// The result is dereferenced unchecked, so the helper is meant for scores that try_constrained
// accepts; the violation is fixed at 0.
Scores<2> s2(double a, double b) { return *Scores<2>::try_constrained({a, b}, 0.0); }

Reals reals_with_capacity(std::vector<double> genes, std::size_t capacity) {
    Reals r;
    // Reserving has to come before assign: filling within the reserved space does not reallocate,
    // so the genome keeps a capacity larger than its length. The tests also count on reserve
    // giving exactly the requested amount.
    r.genes.reserve(capacity);
    r.genes.assign(genes.begin(), genes.end());
    return r;
}

Bits bits_of(std::initializer_list<bool> b) { return Bits::from_bools(std::vector<bool>(b)); }

Order order_of(std::vector<std::uint64_t> v) { return *Order::make(std::move(v)); }

// ---------------------------------------------------------------- spares

TEST(Spares, EmptyPoolCopiesIntoAnExactlySizedBuffer) {
    Spares<Reals> pool;
    Reals src = reals_with_capacity({1.0, -0.0, 3.0}, 16);
    Reals got = pool.copy(src);
    EXPECT_EQ(got, src);
    // The source has room for 16 genes but holds 3, and the copy is sized by the length, not by
    // the source's capacity.
    EXPECT_EQ(got.genes.capacity(), 3u);
    EXPECT_TRUE(pool.empty());

    Reals none = pool.copy(Reals{});
    EXPECT_EQ(none.genes.capacity(), 0u);
}

TEST(Spares, TakesTheLastBufferAndKeepsItsLargerCapacity) {
    Spares<Reals> pool;
    pool.push(reals_with_capacity({9.0}, 10));
    pool.push(reals_with_capacity({7.0, 7.0, 7.0, 7.0, 7.0}, 8));
    // Moving a vector hands over its storage, so this address still identifies the buffer after
    // the pool has given it away.
    const double* last = pool.buffers().back().genes.data();

    Reals got = pool.copy(Reals{{1.0, 2.0, 3.0}});
    EXPECT_EQ(got.genes, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(got.genes.data(), last);
    EXPECT_EQ(got.genes.capacity(), 8u);
    // Only the buffer at the back was taken; the first one keeps its contents and its capacity of
    // 10.
    ASSERT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.buffers()[0].genes, std::vector<double>{9.0});
    EXPECT_EQ(pool.buffers()[0].genes.capacity(), 10u);
}

TEST(Spares, ATooSmallBufferGrowsLikeAVector) {
    struct Case {
        std::size_t old_capacity, length, expected;
    };
    // The expected capacity is the largest of twice the old one, the needed length and 4. For
    // example 3 to 5 gives max(6, 5, 4) = 6, 2 to 9 gives 9, and 0 to 1 gives 4.
    for (Case c : {Case{0, 1, 4}, Case{1, 2, 4}, Case{3, 5, 6}, Case{2, 9, 9}, Case{5, 7, 10}}) {
        Spares<Reals> pool;
        pool.push(reals_with_capacity({}, c.old_capacity));
        Reals src{std::vector<double>(c.length, 0.5)};
        Reals got = pool.copy(src);
        EXPECT_EQ(got, src) << c.old_capacity << " " << c.length;
        EXPECT_EQ(got.genes.capacity(), c.expected) << c.old_capacity << " " << c.length;
    }
}

TEST(Spares, BitsAndStepSizesComeFromTheSourceNotTheBuffer) {
    Spares<Bits> bits;
    // 130 bits need three 64-bit words, so the reused buffer holds more words than the 3-bit
    // source. Set bits or words left over from it would break equality and hashing.
    Bits long_one = Bits::from_bools(std::vector<bool>(130, true));
    bits.push(long_one);
    Bits got = bits.copy(bits_of({1, 0, 1}));
    EXPECT_EQ(got, bits_of({1, 0, 1}));
    EXPECT_EQ(got.words().size(), 1u);
    // Genes 0 and 2 are set, least significant bit first: 1 + 4 = 5.
    EXPECT_EQ(got.words()[0], 5u);
    EXPECT_GE(got.capacity(), 3u);  // the old buffer, not a new one

    Spares<AdaptiveReals> adaptive;
    // The spare has three genes and step 0.75; the copy must take the length and the step of the
    // source, so a step left behind in the buffer would show here.
    adaptive.push(AdaptiveReals{{1.0, 2.0, 3.0}, 0.75});
    AdaptiveReals a = adaptive.copy(AdaptiveReals{{4.0}, 0.125});
    EXPECT_EQ(a.genes, std::vector<double>{4.0});
    EXPECT_EQ(a.step, 0.125);
}

TEST(Spares, ExtendIsLastInFirstOut) {
    Spares<Integers> pool;
    std::vector<Integers> given{Integers{{1, 2}}, Integers{{3, 4, 5}}};
    // The addresses are read before the move, since `given` no longer owns the buffers afterwards.
    // y was added last and therefore comes out first.
    const std::int64_t* x = given[0].genes.data();
    const std::int64_t* y = given[1].genes.data();
    pool.extend(std::move(given));
    EXPECT_EQ(pool.copy(Integers{{8}}).genes.data(), y);
    EXPECT_EQ(pool.copy(Integers{{9}}).genes.data(), x);
    EXPECT_TRUE(pool.empty());
}

// A generation's worth of copies and drops, with genomes of one length,
// stops allocating once the pool holds enough buffers.
template <class G>
void expect_warm_pool_allocates_nothing(const G& sample) {
    Spares<G> pool;
    std::vector<G> live;
    // One generation takes six copies and then returns all six buffers. The copies are moved into
    // the pool, so their storage goes back instead of being freed.
    auto generation = [&] {
        for (int i = 0; i < 6; ++i) live.push_back(pool.copy(sample));
        while (!live.empty()) {
            pool.push(std::move(live.back()));
            live.pop_back();
        }
    };
    // Without this, growth of the helper vector itself would be counted as an allocation of the
    // pool.
    live.reserve(6);
    // The first round starts with an empty pool and has to allocate six genomes as well as the
    // pool's own storage. The second runs on those buffers, and only the third is measured.
    generation();
    generation();
    const std::size_t before = allocations_on_this_thread();
    generation();
    EXPECT_EQ(allocations_on_this_thread() - before, 0u);
    EXPECT_EQ(pool.copy(sample), sample);
}

TEST(Spares, WarmPoolCopiesWithoutAllocating) {
    expect_warm_pool_allocates_nothing(Reals{{0.5, -0.0, 2.0}});
    expect_warm_pool_allocates_nothing(Integers{{1, -2, 3}});
    expect_warm_pool_allocates_nothing(order_of({2, 0, 1}));
    expect_warm_pool_allocates_nothing(Bits::from_bools(std::vector<bool>(100, true)));
    expect_warm_pool_allocates_nothing(AdaptiveReals{{0.5, 1.5}, 0.25});
}

// ---------------------------------------------------------------- distinct copy

Ind<Reals> ind(std::vector<double> genes, std::optional<Scores<2>> scores = std::nullopt, std::uint32_t age = 0) {
    return Ind<Reals>(Reals{std::move(genes)}, scores, age);
}

std::vector<std::vector<double>> genes_of(const std::vector<Ind<Reals>>& v) {
    std::vector<std::vector<double>> out;
    for (const auto& i : v) out.push_back(i.genome().genes);
    return out;
}

TEST(DistinctInto, KeepsTheFirstOfEachGenomeInIndexOrder) {
    // Genomes: 0:a 1:b 2:a' (same genes as a, other scores and age) 3:c 4:b'
    std::vector<Ind<Reals>> pop{ind({1.0}, s2(1, 1), 1), ind({2.0}, s2(2, 2), 2), ind({1.0}, s2(9, 9), 9),
                                ind({3.0}, s2(3, 3), 3), ind({2.0}, std::nullopt, 8)};
    struct Case {
        std::vector<std::size_t> positions;
        std::vector<std::size_t> kept;  // the source individuals the output must copy
    };
    const std::vector<Case> cases{
        {{0, 1, 2, 3, 4}, {0, 1, 3}},
        {{2, 4, 0, 1}, {2, 4}},  // the first chosen wins, whatever its scores
        {{3, 3, 0, 3}, {3, 0}},  // a repeated position leaves no gap
        {{0, 2}, {0}},           // all equal: one copy of the first
        {{}, {}},
    };
    // In the case {2, 4, 0, 1} positions 0 and 1 repeat the genomes of 2 and 4, so the output is a
    // copy of individuals 2 and 4 in that order.
    for (const auto& c : cases) {
        std::vector<Ind<Reals>> out;
        distinct_into(out, pop, OwnedIndices{c.positions});
        ASSERT_EQ(out.size(), c.kept.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], pop[c.kept[i]]);
    }
}

TEST(DistinctInto, EveryIndexSourceChoosesTheSamePositions) {
    std::vector<Ind<Reals>> pop{ind({0.0}), ind({1.0}), ind({2.0}), ind({3.0}), ind({4.0})};
    const std::vector<std::size_t> front{3, 1};
    // Positions 1 and 3 have rank 0, so they are the first front, visited in ascending order.
    const std::vector<std::uint64_t> ranks{2, 0, 1, 0, 3};

    std::vector<Ind<Reals>> out;
    distinct_into(out, pop, IndexRange{1, 4});
    EXPECT_EQ(genes_of(out), (std::vector<std::vector<double>>{{1.0}, {2.0}, {3.0}}));
    // A start beyond the end is an empty range. Because `out` still holds three elements, this
    // also checks that they are removed.
    distinct_into(out, pop, IndexRange{4, 1});
    EXPECT_TRUE(out.empty());
    distinct_into(out, pop, BorrowedIndices{front});
    EXPECT_EQ(genes_of(out), (std::vector<std::vector<double>>{{3.0}, {1.0}}));
    distinct_into(out, pop, OwnedIndices{{4, 0}});
    EXPECT_EQ(genes_of(out), (std::vector<std::vector<double>>{{4.0}, {0.0}}));

    // The filter's bound is its whole range, however few positions pass.
    std::vector<Ind<Reals>> fresh;
    distinct_into(fresh, pop, first_front(ranks, pop.size()));
    EXPECT_EQ(genes_of(fresh), (std::vector<std::vector<double>>{{1.0}, {3.0}}));
    // Two of the five positions pass the filter, yet room for five is reserved, as the number that
    // pass isn't known beforehand.
    EXPECT_GE(fresh.capacity(), pop.size());

    // A bound above the source's length sizes nothing beyond the source.
    std::vector<Ind<Reals>> small;
    // Twelve positions are offered for a source of five, and there can't be more than five
    // distinct results, so the reservation stops at 5.
    distinct_into(small, pop, OwnedIndices{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    EXPECT_EQ(small.size(), 1u);
    EXPECT_EQ(small.capacity(), pop.size());
}

TEST(DistinctInto, OverwritesInPlaceAppendsAndDestroysTheRest) {
    std::vector<Ind<Reals>> pop;
    for (int i = 0; i < 5; ++i) pop.push_back(ind({double(i), double(i)}, s2(i, i), std::uint32_t(i)));

    // Longer output: the first elements keep their buffers, the surplus goes.
    std::vector<Ind<Reals>> out;
    // A capacity of 7 is enough for the two genes copied in below, so an overwritten element has
    // no need to reallocate. The odd scores and the age 99 would expose fields that were not
    // replaced.
    for (int i = 0; i < 10; ++i) out.push_back(Ind<Reals>(reals_with_capacity({-1.0}, 7), s2(-1, -1), 99));
    std::vector<const double*> buffers;
    for (const auto& o : out) buffers.push_back(o.genome().genes.data());
    // Four of the ten elements are overwritten and the last six destroyed; the saved addresses
    // prove that the survivors were not rebuilt.
    distinct_into(out, pop, IndexRange{0, 4});
    ASSERT_EQ(out.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(out[i], pop[i]);
        EXPECT_EQ(out[i].genome().genes.data(), buffers[i]);
        EXPECT_EQ(out[i].genome().genes.capacity(), 7u);
    }

    // Shorter output: overwritten in order, the rest appended with exact buffers.
    std::vector<Ind<Reals>> two;
    for (int i = 0; i < 2; ++i) two.emplace_back(reals_with_capacity({}, 5));  // moved in: keeps capacity 5
    const double* first = two[0].genome().genes.data();
    distinct_into(two, pop, IndexRange{0, 5});
    ASSERT_EQ(two.size(), 5u);
    EXPECT_EQ(two[0].genome().genes.data(), first);
    EXPECT_EQ(two[1].genome().genes.capacity(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(two[i], pop[i]);
    // Element 4 was appended, not overwritten, so its buffer is new and fits its two genes
    // exactly.
    EXPECT_EQ(two[4].genome().genes.capacity(), 2u);

    // An unevaluated source leaves the overwritten element unevaluated.
    std::vector<Ind<Reals>> unevaluated{ind({7.0})};
    // `two` still holds scores from the call before; they have to be cleared, not merely left
    // alone, when the source has none.
    distinct_into(two, unevaluated, IndexRange{0, 1});
    ASSERT_EQ(two.size(), 1u);
    EXPECT_FALSE(two[0].is_evaluated());
    EXPECT_EQ(two[0].age, 0u);
}

TEST(DistinctInto, LeftoverElementsAreNeverCompared) {
    std::vector<Ind<Reals>> pop{ind({1.0}), ind({2.0}), ind({1.0})};
    // These leftovers use the same genomes as the source. If the element still waiting at position
    // 1 were taken for a written one, genome 2.0 or 1.0 could be dropped wrongly.
    std::vector<Ind<Reals>> primed{ind({2.0}), ind({1.0}), ind({2.0}), ind({1.0})};
    std::vector<Ind<Reals>> empty;
    distinct_into(primed, pop, IndexRange{0, 3});
    distinct_into(empty, pop, IndexRange{0, 3});
    EXPECT_EQ(primed, empty);
    EXPECT_EQ(genes_of(empty), (std::vector<std::vector<double>>{{1.0}, {2.0}}));
}

// How many of [a, b, a, b] are written: 2 when the kind tells a and b apart.
template <class G>
std::size_t distinct_of_pair(const G& a, const G& b) {
    // Each genome appears twice, so the result is 1 when a and b count as equal and 2 when they
    // don't; 4 would mean that duplicates are not found.
    std::vector<Ind<G>> pop{Ind<G>(a), Ind<G>(b), Ind<G>(a), Ind<G>(b)};
    std::vector<Ind<G>> out;
    distinct_into(out, pop, IndexRange{0, 4});
    return out.size();
}

TEST(DistinctInto, DuplicatesAreExactGenomeEquality) {
    // Two quiet NaNs that differ in the last payload bit. Equality goes by the bits, so a NaN
    // equals itself here, and 0.0 differs from -0.0, unlike with the == of double.
    const double nan = std::bit_cast<double>(std::uint64_t{0x7ff8000000000001});
    const double other_nan = std::bit_cast<double>(std::uint64_t{0x7ff8000000000002});
    EXPECT_EQ(distinct_of_pair(Reals{{0.0, 1.0}}, Reals{{-0.0, 1.0}}), 2u);
    EXPECT_EQ(distinct_of_pair(Reals{{nan}}, Reals{{nan}}), 1u);
    EXPECT_EQ(distinct_of_pair(Reals{{nan}}, Reals{{other_nan}}), 2u);
    EXPECT_EQ(distinct_of_pair(Reals{{1.0}}, Reals{{1.0, 0.0}}), 2u);
    // Three and four bits can fill the same word value, 5 in both cases, so the length has to take
    // part in the comparison.
    EXPECT_EQ(distinct_of_pair(bits_of({1, 0, 1}), bits_of({1, 0, 1, 0})), 2u);
    EXPECT_EQ(distinct_of_pair(bits_of({1, 0, 1}), bits_of({1, 0, 1})), 1u);
    EXPECT_EQ(distinct_of_pair(AdaptiveReals{{0.5}, 0.1}, AdaptiveReals{{0.5}, 0.2}), 2u);
    EXPECT_EQ(distinct_of_pair(AdaptiveReals{{0.0}, 0.1}, AdaptiveReals{{-0.0}, 0.1}), 2u);
    EXPECT_EQ(distinct_of_pair(Integers{{1, 2}}, Integers{{2, 1}}), 2u);
    EXPECT_EQ(distinct_of_pair(order_of({0, 1, 2}), order_of({0, 1, 2})), 1u);
}

// Integer genes whose hash ignores the genes: every genome of one length
// collides, which only a full comparison can sort out.
struct Colliding {
    // The real genome behind the wrapper; copying and serialising are passed on to it, and only
    // the hash is weakened.
    Integers inner;

    void assign_from(const Colliding& o) { inner.assign_from(o.inner); }
    friend bool operator==(const Colliding&, const Colliding&) = default;
    template <class H>
    void hash_words(H& h) const {
        // Equal genomes still hash equally, as a hash table requires, but here 1, 2 and 3 collide
        // because each has one gene.
        h.word(inner.genes.size());
    }
    void write(compact::Writer& w) const { inner.write(w); }
    static compact::Decoded<Colliding> read(compact::Reader& r) {
        VX_TRY(Integers i, Integers::read(r));
        return Colliding{std::move(i)};
    }
};

TEST(DistinctInto, CollidingGenomesAreComparedInFull) {
    auto c = [](std::int64_t g, std::uint32_t age) {
        return individual::Individual<Colliding, fitness::Fitness>(Colliding{Integers{{g}}}, std::nullopt, age);
    };
    // The second argument is stored as the age and equals the position, so the ages 0, 1 and 2 in
    // the output prove that the first occurrence of each gene was kept.
    std::vector pop{c(1, 0), c(2, 1), c(3, 2), c(2, 3), c(1, 4), c(3, 5)};
    decltype(pop) out;
    distinct_into(out, pop, IndexRange{0, pop.size()});
    ASSERT_EQ(out.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].genome().inner.genes[0], std::int64_t(i + 1));
        EXPECT_EQ(out[i].age, i);
    }
}

TEST(DistinctInto, WarmRefreshAllocatesNothing) {
    std::vector<individual::Individual<Integers, fitness::Fitness>> pop;
    for (std::int64_t i = 0; i < 8; ++i)
        pop.emplace_back(Integers{std::vector<std::int64_t>(50, i % 6)}, fitness::Fitness::constrained(i, 0), 0);
    decltype(pop) front;
    distinct_into(front, pop, IndexRange{0, 8});  // warm-up: appends and allocates
    // Genes are i % 6, so individuals 6 and 7 repeat 0 and 1, and six of the eight are distinct.
    ASSERT_EQ(front.size(), 6u);

    std::size_t before = allocations_on_this_thread();
    // Positions 2 to 7 hold the values 2, 3, 4, 5, 0, 1: again six distinct genomes of 50 genes,
    // which fit the elements already there.
    distinct_into(front, pop, IndexRange{2, 8});  // other order, same genome lengths; the table's slots are reused
    EXPECT_EQ(allocations_on_this_thread() - before, 0u);
    EXPECT_EQ(front[0], pop[2]);

    // Nothing chosen: no table, and the output is emptied.
    before = allocations_on_this_thread();
    distinct_into(front, pop, IndexRange{3, 3});
    EXPECT_EQ(allocations_on_this_thread() - before, 0u);
    EXPECT_TRUE(front.empty());
    // No rank is 0, so the filter lets no position through although its range covers all eight.
    const std::vector<std::uint64_t> none(8, 1);
    distinct_into(front, pop, first_front(none, 8));
    EXPECT_TRUE(front.empty());
}

TEST(DistinctIntoDeathTest, APositionBeyondTheSourceAborts) {
    std::vector<Ind<Reals>> pop{ind({1.0})};
    std::vector<Ind<Reals>> out;
    // Position 0 is valid and position 1 is just past the end. The statement runs in a child
    // process, so `out` stays unchanged in this one.
    EXPECT_DEATH(distinct_into(out, pop, OwnedIndices{{0, 1}}), "");
    const std::vector<std::uint64_t> short_ranks{0};
    // The bound of 2 exceeds both the single rank and the source; it has to abort instead of
    // reading past them.
    EXPECT_DEATH(distinct_into(out, pop, first_front(short_ranks, 2)), "");
}

}  // namespace
