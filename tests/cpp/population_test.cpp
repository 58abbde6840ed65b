/*
 * Exercises selection, ranking, copying and byte storage of populations and individuals. The
 * population tests build their input with make, which numbers individuals through their gene, call
 * one operation and read the numbers back with origins, so an expected outcome is a short list of
 * old positions. Ranking runs from feasible results through violating and invalid ones to
 * individuals with no result, and ties keep position order. The stored-form tests compare encoded
 * bytes with hand-written ones, or decode damaged input and look at the error. Tests share only
 * constants and helpers, since keep_best and the sort change the population they are called on.
 */
#include "population.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "test_genome.hpp"

namespace varnexis::population {
namespace {

using fitness::Fitness;
using fitness::Objective;
using testing::Genes;
using Ind = individual::Individual<Genes>;
using Pop = Population<Genes>;

const double nan = std::nan("");
// No result at all, which differs from Fitness::invalid(), a result that is present but not valid.
// The two rank apart: an invalid result still comes before an absent one.
const std::optional<Fitness> absent;

// Each individual carries its starting position as its only gene, so that the
// tests can tell where everyone came from.
Pop make(const std::vector<std::optional<Fitness>>& results) {
    Pop p;
    for (std::size_t i = 0; i < results.size(); ++i) {
        Ind ind(Genes{{static_cast<double>(i)}});
        ind.fitness = results[i];
        p.individuals.push_back(std::move(ind));
    }
    return p;
}

// Violation 0 means feasible, and a feasible result beats a violating one whatever their values:
// under Maximize, fit(2, 0) ranks ahead of fit(3, 1).
std::optional<Fitness> fit(double value, double violation = 0) { return Fitness::constrained(value, violation); }

// Inverse of make: turns a list back into starting positions. at(0) throws on a genome without
// genes, so this suits only individuals that carry their number.
std::vector<int> origins(const std::vector<Ind>& list) {
    std::vector<int> out;
    for (const auto& ind : list) out.push_back(static_cast<int>(ind.genome().genes.at(0)));
    return out;
}

TEST(Population, KeepBestEdgeCases) {
    struct Case {
        const char* name;
        std::vector<std::optional<Fitness>> results;
        Objective objective;
        std::size_t n;
        // Both orders are part of the expectation: kept runs best first, removed in whatever order
        // the chosen way of selecting leaves behind.
        std::vector<int> kept, removed;
    };
    const auto min = Objective::Minimize, max = Objective::Maximize;
    // Minimizing orders these positions 1, 2, 4, 0, 3, the two results of 1 tying at positions 1
    // and 2; maximizing gives 3, 0, 4, 1, 2, where that tie again keeps position order. With n=3
    // the removed part is {0, 3}, the tail of the sorted order; moving the chosen three forward by
    // swaps would have left {3, 0} instead.
    const std::vector<std::optional<Fitness>> five = {fit(3), fit(1), fit(1), fit(5), fit(2)};
    const Case cases[] = {
        {"n=0 hands back everyone in order", five, min, 0, {}, {0, 1, 2, 3, 4}},
        {"n>size sorts and removes nothing", five, min, 7, {1, 2, 4, 0, 3}, {}},
        {"n=size sorts", five, max, 5, {3, 0, 4, 1, 2}, {}},
        {"n=1 of one unevaluated stays", {absent}, min, 1, {0}, {}},
        {"n=2 with a tie keeps the earlier", five, min, 2, {1, 2}, {0, 3, 4}},
        {"n=1 scan keeps the first of a tie", five, min, 1, {1}, {0, 2, 3, 4}},
        {"n=3 > size/2 removes the sorted tail", five, min, 3, {1, 2, 4}, {0, 3}},
        {"tie at the cut", {fit(1), fit(2), fit(2), fit(2)}, min, 2, {0, 1}, {2, 3}},
        {"unevaluated and NaN rank last",
         {absent, Fitness::invalid(), fit(3, 1), fit(2, 0)},
         max,
         2,
         {3, 2},
         {0, 1}},
        {"n=1 swaps the best to the front", {absent, fit(9), fit(1), fit(4)}, min, 1, {2}, {1, 0, 3}},
    };
    for (const auto& c : cases) {
        // keep_best shrinks p to the kept individuals and returns the others, so a case needs a
        // population of its own.
        Pop p = make(c.results);
        auto removed = p.keep_best(c.n, c.objective);
        EXPECT_EQ(origins(p.individuals), c.kept) << c.name;
        EXPECT_EQ(origins(removed), c.removed) << c.name;
    }
}

TEST(Population, EmptyPopulation) {
    // These counts stay clear of the empty list on either side of the 16 and 17 where the way of
    // selecting changes.
    for (std::size_t n : {0, 1, 2, 17, 100}) {
        Pop p;
        EXPECT_TRUE(p.keep_best(n, Objective::Minimize).empty());
        EXPECT_TRUE(p.empty());
    }
    EXPECT_EQ(Pop().best_index(Objective::Maximize), std::nullopt);
}

TEST(Population, LargeTiesKeepIndexOrder) {
    // Forty equal results: both the insertion list (16) and the partial
    // selection (17) must break ties by position.
    std::vector<std::optional<Fitness>> same(40, fit(1.0, 0.5));
    // With 40 individuals, 20 is exactly half, the largest n that is still selected without
    // sorting everyone.
    for (std::size_t n : {16, 17, 20}) {
        Pop p = make(same);
        auto removed = p.keep_best(n, Objective::Minimize);
        // Nothing separates the results, so the winners must be the first n positions, in order.
        std::vector<int> want(n);
        for (std::size_t i = 0; i < n; ++i) want[i] = static_cast<int>(i);
        EXPECT_EQ(origins(p.individuals), want) << n;
        EXPECT_EQ(removed.size(), 40 - n);
    }
}

TEST(Population, RemovedOrderFollowsTheSwaps) {
    // Partial selection: the n chosen go to the front in ascending old
    // position by swaps, so the removed tail is the leftovers in the order
    // those swaps leave.
    std::vector<std::optional<Fitness>> r(40);
    for (std::size_t i = 0; i < 40; ++i) r[i] = fit(static_cast<double>(39 - i));  // the last ones are best
    Pop p = make(r);
    auto removed = p.keep_best(17, Objective::Minimize);
    std::vector<int> kept_want, removed_want;
    // Position 39 has result 0, the best, and position 23 has 16, so the 17 kept run from 39 down
    // to 23.
    for (int i = 39; i >= 23; --i) kept_want.push_back(i);
    // Positions 0..16 exchange with 23..39; the tail keeps 17..22 in place.
    for (int i = 17; i <= 22; ++i) removed_want.push_back(i);
    // The 17 exchanges put the old 0..16 into slots 23..39, behind the untouched 17..22: 6 + 17 =
    // 23 removed.
    for (int i = 0; i <= 16; ++i) removed_want.push_back(i);
    EXPECT_EQ(origins(p.individuals), kept_want);
    EXPECT_EQ(origins(removed), removed_want);

    // Insertion list, n = 2 of five: chosen {3, 4}; swaps 0<->3 then 1<->4.
    Pop q = make({fit(5), fit(4), fit(3), fit(1), fit(0)});
    // Traced: 0 1 2 3 4 becomes 3 1 2 0 4 after the first swap and 3 4 2 0 1 after the second. The
    // tail 2 0 1 is returned as it stands, while the front is then put best first, giving 4 3.
    auto gone = q.keep_best(2, Objective::Minimize);
    EXPECT_EQ(origins(q.individuals), (std::vector<int>{4, 3}));
    EXPECT_EQ(origins(gone), (std::vector<int>{2, 0, 1}));
}

TEST(Population, BestIndex) {
    const auto min = Objective::Minimize;
    EXPECT_EQ(make({fit(3), fit(1), fit(1), fit(5), fit(2)}).best_index(min), 1u);
    EXPECT_EQ(make({absent, absent, absent, absent, fit(7)}).best_index(min), 4u);
    // An invalid result still counts as a result, so the first of the two wins over the
    // unevaluated individual before them.
    EXPECT_EQ(make({absent, Fitness::invalid(), Fitness::invalid()}).best_index(min), 1u);
    // With nobody evaluated there is no best at all, rather than position 0.
    EXPECT_EQ(make({absent, absent}).best_index(min), std::nullopt);
    EXPECT_EQ(make({absent, Fitness::invalid(), fit(3, 1), fit(2, 0)}).best_index(Objective::Maximize), 3u);
}

// For many random populations, every n from 0 to size + 1 and both senses,
// keep_best keeps exactly the first min(n, size) of a plain stable sort, and
// best_index agrees with its head. Sizes reach past 34 so the partial
// selection case runs.
TEST(Population, KeepBestMatchesStableSort) {
    // The fixed seed repeats the same populations from run to run. The engine's output is fixed by
    // the standard but the distributions are not, so another standard library may draw different
    // ones.
    std::mt19937_64 rng(20240611);
    for (int trial = 0; trial < 60; ++trial) {
        std::size_t size = std::uniform_int_distribution<std::size_t>(0, 50)(rng);
        std::vector<std::optional<Fitness>> results(size);
        for (auto& r : results) {
            // About one individual in ten has no result and one in ten an invalid one; the
            // remainder draw from seven values, a quarter of them with violation 1.
            switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
                case 0: r = absent; break;
                case 1: r = Fitness::invalid(); break;
                // Few distinct values and violations so that ties are common.
                default:
                    r = fit(static_cast<double>(std::uniform_int_distribution<int>(-3, 3)(rng)),
                            std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? 1.0 : 0.0);
            }
        }
        for (Objective objective : {Objective::Minimize, Objective::Maximize}) {
            Pop reference = make(results);
            // The sort needs better to be a strict ordering: it must return false for two equal
            // results, including two absent or two invalid ones.
            std::stable_sort(reference.individuals.begin(), reference.individuals.end(),
                             [&](const Ind& a, const Ind& b) { return better(a.fitness, b.fitness, objective); });
            auto order = origins(reference.individuals);

            auto best = make(results).best_index(objective);
            // The size test comes first because order[0] does not exist for an empty population.
            // An absent head means everyone is unevaluated, as those rank last.
            if (size == 0 || !results[static_cast<std::size_t>(order[0])])
                EXPECT_EQ(best, std::nullopt);
            else
                EXPECT_EQ(best, static_cast<std::size_t>(order[0]));

            // Running to size + 1 includes the request for more individuals than there are, which
            // k cuts back to size.
            for (std::size_t n = 0; n <= size + 1; ++n) {
                Pop p = make(results);
                auto removed = p.keep_best(n, objective);
                std::size_t k = std::min(n, size);
                std::vector<int> want(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k));
                ASSERT_EQ(origins(p.individuals), want) << "trial " << trial << " size " << size << " n " << n;
                // Everyone else comes back exactly once.
                auto all = origins(p.individuals), back = origins(removed);
                // Kept and removed together must sort to 0..size-1, which exposes a lost or
                // doubled individual. The order of the removed ones is left open here, since it
                // depends on how the selection was done.
                all.insert(all.end(), back.begin(), back.end());
                std::sort(all.begin(), all.end());
                ASSERT_EQ(all.size(), size);
                for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(all[i], static_cast<int>(i));
            }
        }
    }
}

TEST(Population, SortBestFirstIsStable) {
    Pop p = make({fit(2), absent, fit(1), Fitness::invalid(), fit(2), fit(1, 1), absent, fit(1)});
    p.sort_best_first(Objective::Minimize);
    // Feasible 1s at 2 and 7, feasible 2s at 0 and 4, then the violating 1 at 5, the invalid
    // result at 3 and the unevaluated 1 and 6.
    EXPECT_EQ(origins(p.individuals), (std::vector<int>{2, 7, 0, 4, 5, 3, 1, 6}));
}

TEST(Individual, NewAndAge) {
    Ind a = Ind::make(Genes{{1.0}});
    EXPECT_FALSE(a.fitness);
    EXPECT_EQ(a.age, 0u);
    a.grow_older();
    EXPECT_EQ(a.age, 1u);
    a.age = UINT32_MAX;
    // At the largest value the age stays put; wrapping to 0 would turn the oldest individual into
    // a new one.
    a.grow_older();
    EXPECT_EQ(a.age, UINT32_MAX);
}

TEST(Individual, CloneFromReusesStorage) {
    Ind target(Genes{std::vector<double>(100, 0.0)});
    const double* storage = target.genome().genes.data();

    Ind small(Genes{std::vector<double>(10, 1.0)});
    small.fitness = fit(4, 1);
    small.age = 7;
    // Ten genes fit into the room for 100, so the old buffer must be kept: same address, and no
    // loss of capacity.
    target.clone_from(small);
    EXPECT_EQ(target, small);
    EXPECT_EQ(target.genome().genes.data(), storage);
    EXPECT_GE(target.genome().genes.capacity(), 100u);

    Ind large(Genes{std::vector<double>(200, 2.0)});
    // Now 200 genes exceed the capacity, so a new buffer is allowed and only its least size is
    // checked.
    target.clone_from(large);
    EXPECT_EQ(target, large);
    EXPECT_GE(target.genome().genes.capacity(), 200u);

    // A plain copy is deep and holds exactly the gene count.
    Ind copy = target;
    EXPECT_EQ(copy, target);
    EXPECT_NE(copy.genome().genes.data(), target.genome().genes.data());
    EXPECT_EQ(copy.genome().genes.capacity(), 200u);

    // Taken before the move: finding the same address afterwards shows that the genes were handed
    // over, not copied.
    const double* moved_storage = target.genome().genes.data();
    Genes g = std::move(target).into_genome();
    EXPECT_EQ(g.genes.data(), moved_storage);
}

TEST(Individual, GenomeLists) {
    Pop p = make({fit(1), absent, fit(2)});
    // Copying comes first, because take_genomes moves out of the individuals the copies are
    // compared with. Individuals without a result are included in both lists.
    auto copies = individual::copy_genomes<Genes, Fitness>(p.individuals);
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(p.individuals[2].genome(), copies[2]);
    auto taken = individual::take_genomes(std::move(p.individuals));
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[1].genes, std::vector<double>{1.0});
}

std::vector<std::uint8_t> hex(std::initializer_list<int> bytes) {
    std::vector<std::uint8_t> out;
    for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

TEST(Individual, StoredForm) {
    // Genes 1.0 and 2.5, not evaluated, age 3: the genome's 17 bytes, 00, 03.
    Ind fresh(Genes{{1.0, 2.5}});
    fresh.age = 3;
    // A gene count of 2, then two doubles with the low byte first: 1.0 is 3FF0 and 2.5 is 4004
    // followed by zeros, so 1 + 8 + 8 = 17 bytes.
    const auto genome_bytes = hex({0x02, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0x04, 0x40});
    auto want = genome_bytes;
    want.push_back(0x00);
    want.push_back(0x03);
    EXPECT_EQ(compact::encode(fresh), want);

    // Evaluated with (1.0, 0.0), age 0: 35 bytes.
    Ind done(Genes{{1.0, 2.5}});
    done.fitness = fit(1.0);
    want = genome_bytes;
    // Tag 01, value 1.0, violation 0.0 and age 0 take 1 + 8 + 8 + 1 = 18 bytes, which with the
    // genome's 17 makes 35.
    auto tail = hex({0x01, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(compact::encode(done), want);

    // The oldest age takes five bytes and comes back unchanged.
    Ind old(Genes{{}});
    old.age = UINT32_MAX;
    auto bytes = compact::encode(old);
    // Empty genome, no fitness, then the age in groups of seven bits: four FF bytes carry 28 bits
    // and 0F the last four.
    EXPECT_EQ(bytes, hex({0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
    auto back = compact::decode_with_rest<Ind>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, old);
    EXPECT_TRUE(back->rest.empty());
}

TEST(Individual, ReadFailuresAndNaN) {
    // Stored fitness (NaN, 5.0) comes back invalid.
    compact::Writer w;
    // Fields must be written in stored order: genome, option tag, value, violation, age.
    Genes{{0.5}}.write(w);
    w.option_tag(true);
    w.f64(nan);
    w.f64(5.0);
    w.u32(2);
    auto bytes = std::move(w).take();
    auto back = compact::decode_with_rest<Ind>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value.fitness, Fitness::invalid());
    EXPECT_EQ(back->value.age, 2u);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        compact::ReadError error;
    };
    // In the too-long age, the final 0x10 would set bit 32, one past what 32 bits hold; 0x0F is
    // the largest fifth byte. The cut genome announces two genes, 16 bytes, and supplies three.
    const Case cases[] = {
        {"option byte 2", hex({0x00, 0x02, 0x00}), compact::ReadError::BadOption},
        {"negative violation", [] {
             compact::Writer v;
             Genes{}.write(v);
             v.option_tag(true);
             v.f64(1.0);
             v.f64(-1.0);
             v.u32(0);
             return std::move(v).take();
         }(), compact::ReadError::Rejected},
        {"age varint too long", hex({0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x10}), compact::ReadError::BadVarint},
        {"no age", hex({0x00, 0x00}), compact::ReadError::InputEnded},
        {"genome cut short", hex({0x02, 0, 0, 0}), compact::ReadError::InputEnded},
    };
    for (const auto& c : cases) {
        auto r = compact::decode_with_rest<Ind>(c.bytes);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

TEST(Population, StoredForm) {
    Pop p = make({fit(1), absent, Fitness::invalid()});
    p.individuals[1].age = 300;
    auto bytes = compact::encode(p);
    EXPECT_EQ(bytes[0], 3);
    auto back = compact::decode_with_rest<Pop>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, p);

    // A failing member fails the whole population.
    bytes.back() = 0x80;  // the last age no longer terminates
    EXPECT_EQ(compact::decode_with_rest<Pop>(bytes).error(), compact::ReadError::InputEnded);

    // An announced count far past the input ends with input ended.
    const auto huge = hex({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01});
    EXPECT_EQ(compact::decode_with_rest<Pop>(huge).error(), compact::ReadError::InputEnded);
}

}  // namespace
}  // namespace varnexis::population
