// Offspring breeding of the multi-objective algorithms: the settings record and
// its stored form, the pair loop (draw order, counts, surplus children), score
// inheritance, and the duplicate test in both of its modes.
#include "multi/breed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.hpp"
#include "genome/integer.hpp"
#include "genome/permutation.hpp"
#include "genome/real.hpp"
#include "multi/scores.hpp"
#include "operator/crossover.hpp"
#include "operator/mutate.hpp"

namespace {

using namespace varnexis;
using genome::integer::Integer;
using genome::integer::Integers;
using genome::real::Real;
using genome::real::Reals;
using multi::breed::Spares;
using multi::breed::Variation;
using multi::scores::Scores;

using Ind = individual::Individual<Integers, Scores<2>>;

// Dereferences the result of `try_constrained` unchecked, so it suits only literal scores that are
// known to be accepted. The violation is fixed at 0.
Scores<2> s2(double a, double b) { return *Scores<2>::try_constrained({a, b}, 0.0); }

// Test operators that draw nothing, so that every draw of a call is breeding's
// own (or the selection's) and can be counted.
struct SwapFirst {  // exchanges gene 0 of the two children
    // Written out by `write` and restored by `read`, so the defaulted comparison sees a difference
    // if the stored tag doesn't come back.
    std::uint8_t tag = 0;
    template <class Rep>
    void crossover(const Rep&, Integers& a, Integers& b, rng::StreamRng&) const {
        // Both genomes need at least one gene. For {2, 2} and {3, 3} the children become {3, 2}
        // and {2, 3}, which equal neither parent; parents that agree in gene 0 would come out
        // unchanged.
        std::swap(a.genes[0], b.genes[0]);
    }
    bool recombines() const noexcept { return true; }
    void write(compact::Writer& w) const { w.variant(tag); }
    static compact::Decoded<SwapFirst> read(compact::Reader& r) {
        VX_TRY(std::uint32_t t, r.variant(1));
        return SwapFirst{static_cast<std::uint8_t>(t)};
    }
    bool operator==(const SwapFirst&) const = default;
};
// A crossover that leaves both children as copies and says so through `recombines`. With it, only
// the mutation can make a new genome.
struct NoCross {
    template <class Rep, class G>
    void crossover(const Rep&, G&, G&, rng::StreamRng&) const {}
    bool recombines() const noexcept { return false; }
    void write(compact::Writer& w) const { w.variant(0); }
    static compact::Decoded<NoCross> read(compact::Reader& r) {
        VX_TRY_VOID(r.variant(1));
        return NoCross{};
    }
    bool operator==(const NoCross&) const = default;
};
struct AddOne {  // a mutation that always makes a new genome
    template <class Rep>
    void mutate(const Rep&, Integers& g, rng::StreamRng&) const {
        // The stream is left alone, so a mutation costs breeding no draw beyond the decision to
        // mutate.
        g.genes[0] += 1;
    }
    void write(compact::Writer& w) const { w.variant(0); }
    static compact::Decoded<AddOne> read(compact::Reader& r) {
        VX_TRY_VOID(r.variant(1));
        return AddOne{};
    }
    bool operator==(const AddOne&) const = default;
};
struct Jump {  // a mutation with few outcomes, so that children often repeat
    template <class Rep>
    void mutate(const Rep&, Integers& g, rng::StreamRng& s) const {
        // Each gene takes its own draw, giving 6 * 6 = 36 outcomes. When both draws are 0 the
        // child stays a copy of its parent, so this mutation can repeat parents as well as
        // siblings.
        g.genes[0] += static_cast<std::int64_t>(s.index(6));
        g.genes[1] += static_cast<std::int64_t>(s.index(6));
    }
    void write(compact::Writer& w) const { w.variant(0); }
    static compact::Decoded<Jump> read(compact::Reader& r) {
        VX_TRY_VOID(r.variant(1));
        return Jump{};
    }
    bool operator==(const Jump&) const = default;
};
struct Keep {  // a mutation that changes nothing
    template <class Rep, class G>
    void mutate(const Rep&, G&, rng::StreamRng&) const {}
    void write(compact::Writer& w) const { w.variant(0); }
    static compact::Decoded<Keep> read(compact::Reader& r) {
        VX_TRY_VOID(r.variant(1));
        return Keep{};
    }
    bool operator==(const Keep&) const = default;
};

// Every gene gets the same range, far wider than the values in these tests, so adding 1 or a small
// jump stays well inside the bounds.
Integer wide_integer(std::size_t genes) {
    return *Integer::make(std::vector<genome::Range<std::int64_t>>(genes, {-1'000'000, 1'000'000}));
}

// Fixes the genome length at 2, so parents passed to the result need two genes. The rates go
// straight into `assemble` without `check_rates`, which the rates test calls itself beforehand.
template <class C, class M>
Variation<Integer, C, M> integer_variation(C cx, M mu, double cr, double mr, bool eliminate) {
    return Variation<Integer, C, M>::assemble(wide_integer(2), cx, mu, operators::Rates{cr, mr}, eliminate);
}

// Parent k is scored (k, -k), so parents 1, 2 and 3 get (1, -1), (2, -2) and (3, -3). As no two
// parents share scores, a child's inherited scores tell which parent they came from, even when two
// parents hold the same genome.
std::vector<Ind> parents_of(std::vector<std::vector<std::int64_t>> genes) {
    std::vector<Ind> out;
    for (std::size_t k = 0; k < genes.size(); ++k)
        out.emplace_back(Integers{genes[k]}, std::optional<Scores<2>>(s2(double(k), -double(k))), 7u);
    return out;
}

// A selection that replays a script of parent indices and counts its calls.
struct Script {
    // Must not be empty, because the call takes the index modulo its size. A short script starts
    // over: {0, 1, 2} read for three pairs gives (0, 1), (2, 0), (1, 2).
    std::vector<std::size_t> picks;
    // Goes on counting past the end of the script, so it is the total number of parents asked for.
    // Breeding asks for two per pair, which lets a test work out how many pairs were made.
    std::size_t calls = 0;
    std::size_t operator()(rng::StreamRng&) { return picks[calls++ % picks.size()]; }
};

// Hands the outcome of `T::read` on unchanged, so a test can look at the restored value or compare
// the error.
template <class T>
compact::Decoded<T> decode(const std::vector<std::uint8_t>& bytes) {
    compact::Reader r(bytes);
    return T::read(r);
}

// Builds the stream a test expects after exactly `draws` raw values. Comparing it with the stream
// breeding used checks the number of draws without intercepting any of them.
rng::StreamRng advanced(std::uint64_t seed, int draws) {
    auto s = rng::StreamRng::seed_from_u64(seed);
    for (int k = 0; k < draws; ++k) s.next_u64();
    return s;
}

// Rejected rows compare the whole message; accepted rows go on to check which kind of chance each
// rate is prepared into. The first row has both rates out of range and expects the crossover rate
// to be the one reported.
TEST(BreedSettings, RatesAreCheckedAndPreparedIntoChances) {
    using K = rng::Chance::Kind;
    // `recombines` is passed to `check_rates` alone; the variation assembled afterwards uses
    // `SwapFirst` in every accepted row. The two kinds in a rejected row are placeholders that are
    // not compared.
    struct Case {
        double cr, mr;
        bool recombines;
        const char* setting;  // null: accepted
        std::string reason;
        K cx_kind, mu_kind;
    };
    // The shared ending of two rejections: both rates 0, and a mutation rate of 0 with a crossover
    // that doesn't recombine. The last row shows that such a crossover is accepted once the
    // mutation rate is above 0.
    const std::string copies = "so every child would be a copy of a parent";
    const Case cases[] = {
        {1.5, 7.0, true, "crossover_rate", "must be between 0 and 1, got 1.5", K::Never, K::Never},
        {std::nan(""), 0.5, true, "crossover_rate", "must be between 0 and 1, got NaN", K::Never, K::Never},
        {0.0, 0.0, true, "mutation_rate", "crossover_rate and mutation_rate are both 0, " + copies, K::Never, K::Never},
        {0.7, 0.0, false, "mutation_rate",
         "mutation_rate is 0 and the crossover doesn't recombine (NoCrossover), " + copies, K::Never, K::Never},
        {0.3, 0.0, true, nullptr, "", K::Geometric, K::Never},
        {0.0, 0.2, true, nullptr, "", K::Never, K::Geometric},
        {0.5, 0.4, true, nullptr, "", K::Half, K::Threshold},
        {0.39, 1.0, false, nullptr, "", K::Geometric, K::Always},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cr << " " << c.mr << " " << c.recombines);
        auto rates = operators::check_rates(c.cr, c.mr, c.recombines);
        if (c.setting) {
            ASSERT_FALSE(rates);
            EXPECT_EQ(rates.error().message(), std::string("invalid setting `") + c.setting + "`: " + c.reason);
            // A rejected row has no rates to dereference, so the checks below must be skipped.
            continue;
        }
        ASSERT_TRUE(rates);
        auto v = integer_variation(SwapFirst{}, AddOne{}, rates->crossover_rate, rates->mutation_rate, true);
        EXPECT_EQ(v.crossover_chance.kind(), c.cx_kind);
        EXPECT_EQ(v.mutation_chance.kind(), c.mu_kind);
    }
}

// A size-5 permutation record with the first crossover choice, a mutation that
// writes "00 01", both chances always and the flag set.
struct SwapOne {
    template <class Rep, class G>
    void mutate(const Rep&, G&, rng::StreamRng&) const {}
    void write(compact::Writer& w) const {
        w.variant(0);
        w.u64(1);
    }
    static compact::Decoded<SwapOne> read(compact::Reader& r) {
        VX_TRY_VOID(r.variant(1));
        VX_TRY(std::uint64_t n, r.u64());
        // The count is part of the stored form, so any value other than the one `write` puts out
        // is refused instead of being dropped silently.
        if (n != 1) return compact::reject();
        return SwapOne{};
    }
    bool operator==(const SwapOne&) const = default;
};
struct OrderFirst {
    template <class Rep, class G>
    void crossover(const Rep&, G&, G&, rng::StreamRng&) const {}
    bool recombines() const noexcept { return true; }
    // Writes a single byte 00, which sits between the representation and the mutation in the
    // expected record.
    void write(compact::Writer& w) const { w.variant(0); }
    static compact::Decoded<OrderFirst> read(compact::Reader& r) {
        VX_TRY_VOID(r.variant(5));
        return OrderFirst{};
    }
    bool operator==(const OrderFirst&) const = default;
};

// Pins the exact bytes, so reordering the fields or changing their encoding fails here even if
// writing and reading still agree with each other.
TEST(BreedSettings, StoredFormIsTheSixFieldsInOrder) {
    using V = Variation<genome::permutation::Permutation, OrderFirst, SwapOne>;
    auto v = V::assemble(*genome::permutation::Permutation::make(5), OrderFirst{}, SwapOne{},
                         operators::Rates{1.0, 1.0}, true);
    const auto bytes = compact::encode(v);
    // Reads as 05 for the permutation's size, 00 for the crossover, 00 01 for the mutation, 01 and
    // 01 for the two chances, and 01 for the flag.
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x05, 0x00, 0x00, 0x01, 0x01, 0x01, 0x01}));

    // Rates of 0.39 and 0.4 prepare into the Geometric and Threshold kinds, and the flag is off,
    // so this round trip covers values that the record above doesn't contain.
    auto geometric = V::assemble(*genome::permutation::Permutation::make(5), OrderFirst{}, SwapOne{},
                                 operators::Rates{0.39, 0.4}, false);
    auto back = decode<V>(compact::encode(geometric));
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == geometric);

    auto bad_flag = bytes;
    // The flag is the last byte, and 2 is neither false nor true. Dropping that same byte further
    // down makes the input end where the flag is expected.
    bad_flag.back() = 2;
    EXPECT_EQ(decode<V>(bad_flag).error(), compact::ReadError::BadBool);
    auto cut = bytes;
    cut.pop_back();
    EXPECT_EQ(decode<V>(cut).error(), compact::ReadError::InputEnded);
}

// The output starts with one old child and the pool with one buffer. Afterwards the pool still
// holds one, so `breed` drops the old children without collecting their buffers; a caller that
// wants to reuse them must push them first.
TEST(Breed, CountZeroEmptiesTheOutputAndDrawsNothing) {
    auto v = integer_variation(SwapFirst{}, AddOne{}, 0.5, 0.5, true);
    auto parents = parents_of({{1, 1}, {2, 2}});
    std::vector<Ind> out = parents_of({{9, 9}});
    Spares<Integers> spares;
    spares.push(Integers{{5}});
    auto rng = rng::StreamRng::seed_from_u64(3);
    Script select{{0}};
    v.breed(parents, 0, rng, select, out, spares);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(select.calls, 0u);
    EXPECT_EQ(spares.size(), 1u);
    EXPECT_TRUE(rng == rng::StreamRng::seed_from_u64(3));
}

// `SwapFirst`, `AddOne` and `Script` draw nothing, so the stream moves only by breeding's own
// decisions. Elimination is off, so no child is rejected and the counts are exact.
TEST(Breed, OddCountsMakeWholePairsAndReturnTheSurplusUndrawn) {
    // Half chances draw one value per decision: a crossover decision per pair
    // and a mutation decision per kept child; the surplus child takes none.
    for (std::size_t count : {1u, 5u}) {
        SCOPED_TRACE(count);
        auto v = integer_variation(SwapFirst{}, AddOne{}, 0.5, 0.5, false);
        auto parents = parents_of({{1, 1}, {2, 2}, {3, 3}});
        std::vector<Ind> out;
        Spares<Integers> spares;
        auto rng = rng::StreamRng::seed_from_u64(11);
        Script select{{0, 1, 2}};
        v.breed(parents, count, rng, select, out, spares);
        // Rounds up: a count of 1 takes 1 pair and 1 + 1 = 2 draws, and a count of 5 takes 3 pairs
        // and 3 + 5 = 8 draws.
        const std::size_t pairs = (count + 1) / 2;
        EXPECT_EQ(out.size(), count);
        EXPECT_EQ(select.calls, 2 * pairs);
        // The last pair makes one child too many, and its genome goes to the pool instead of being
        // lost.
        EXPECT_EQ(spares.size(), 1u);
        EXPECT_TRUE(rng == advanced(11, int(pairs + count)));
        for (const auto& c : out) EXPECT_EQ(c.age, 0u);
    }
}

// With a crossover rate of 0 and a mutation that changes nothing, every child is an exact copy.
// What is left to test is which parent is compared first and whether its scores, or the lack of
// them, are taken over.
TEST(Breed, ChildrenEqualToAParentCarryItsScoresFirstParentFirst) {
    auto v = integer_variation(SwapFirst{}, Keep{}, 0.0, 1.0, false);
    auto parents = parents_of({{1, 1}, {2, 2}, {1, 1}, {3, 3}});
    parents[0].fitness.reset();  // member 0 and member 2 share a genome; only 2 has scores
    std::vector<Ind> out;
    Spares<Integers> spares;
    auto rng = rng::StreamRng::seed_from_u64(1);
    // Pairs: (0, 2): both children equal member 0 -> no scores even though 2 has some.
    //        (2, 0): member 2 is asked first -> its scores.  (1, 3): their own.
    Script select{{0, 2, 2, 0, 1, 3}};
    v.breed(parents, 6, rng, select, out, spares);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_FALSE(out[0].fitness);
    // This child was copied from member 2, but it also equals member 0, the pair's first parent.
    // The first match decides, even when it has no scores to give.
    EXPECT_FALSE(out[1].fitness);
    EXPECT_EQ(out[2].fitness, parents[2].fitness);
    // The reverse case: a copy of the unscored member 0 takes the scores of member 2, because
    // member 2 comes first in this pair.
    EXPECT_EQ(out[3].fitness, parents[2].fitness);
    EXPECT_EQ(out[4].fitness, parents[1].fitness);
    EXPECT_EQ(out[5].fitness, parents[3].fitness);

    // After a crossover the children are new: (1, 3) swapped gene 0 equals neither.
    auto crossing = integer_variation(SwapFirst{}, Keep{}, 1.0, 1.0, false);
    Script pair{{1, 3}};
    // `out` still holds the six earlier children. `breed` replaces them, so the first two entries
    // below belong to this pair.
    crossing.breed(parents, 2, rng, pair, out, spares);
    EXPECT_EQ(out[0].genome().genes, (std::vector<std::int64_t>{3, 2}));
    EXPECT_FALSE(out[0].fitness);
    EXPECT_FALSE(out[1].fitness);
}

// Counts 3 and 9 fall on either side of the switch from scanning to the key table, so the budget
// is checked in both modes.
TEST(Breed, DuplicatesAreRejectedUntilTheBudgetIsSpent) {
    // Every child equals its parent: the first 100 * count children are
    // rejected, two per pair, and the rest are accepted untested with scores.
    for (std::size_t count : {3u, 9u}) {
        SCOPED_TRACE(count);
        auto v = integer_variation(NoCross{}, Keep{}, 0.5, 1.0, true);
        auto parents = parents_of({{4, 4}, {4, 4}});
        std::vector<Ind> out;
        Spares<Integers> spares;
        auto rng = rng::StreamRng::seed_from_u64(2);
        Script select{{1, 0}};
        v.breed(parents, count, rng, select, out, spares);
        ASSERT_EQ(out.size(), count);
        // For a count of 3, 300 rejected children take 150 pairs and the accepted ones 2 more, so
        // 152 pairs and 304 selections. For 9 it is 450 + 5 = 455 pairs and 910 selections.
        const std::size_t pairs = 50 * count + (count + 1) / 2;
        EXPECT_EQ(select.calls, 2 * pairs);
        // The script always names member 1 first and both parents share a genome, so each child
        // takes the scores of member 1, never those of member 0.
        for (const auto& c : out) EXPECT_EQ(c.fitness, parents[1].fitness);
    }
}

// Gene 0 can reach 0 to 10 and gene 1 can reach 0 to 5, which makes 66 genomes, 62 of them not
// parents. Even 24 distinct children are therefore available. Once the budget ran out, repeats
// would be accepted and these checks would no longer hold.
TEST(Breed, WithBudgetLeftTheChildrenAreDistinctFromEachOtherAndTheParents) {
    // The mutation has 36 outcomes per parent, so children often repeat each
    // other and the parents; both modes must end up duplicate-free.
    for (std::size_t count : {8u, 9u, 24u}) {
        SCOPED_TRACE(count);
        auto v = integer_variation(NoCross{}, Jump{}, 0.5, 1.0, true);
        auto parents = parents_of({{0, 0}, {1, 0}, {2, 0}, {5, 0}});
        std::vector<Ind> out;
        Spares<Integers> spares;
        auto rng = rng::StreamRng::seed_from_u64(5);
        auto select = [&](rng::StreamRng& s) { return s.index(parents.size()); };
        v.breed(parents, count, rng, select, out, spares);
        ASSERT_EQ(out.size(), count);
        for (std::size_t a = 0; a < out.size(); ++a) {
            // A child that differs from both its parents has nothing to inherit, so it must still
            // be waiting for evaluation.
            EXPECT_FALSE(out[a].fitness);
            for (const auto& p : parents) EXPECT_NE(out[a].genome(), p.genome());
            for (std::size_t b = a + 1; b < out.size(); ++b) EXPECT_NE(out[a].genome(), out[b].genome());
        }
    }
}

// A genome whose key ignores its content: every genome of one length shares a
// key, which is what forces the table's fall-back scan.
struct Coarse {
    std::vector<double> genes;
    template <class H>
    void hash_words(H& h) const {
        // Only the length enters the key: {1, 2} and {1, 3} collide although they are unequal, so
        // a matching key alone must not count as a duplicate.
        h.word(genes.size());
    }
    friend bool operator==(const Coarse& a, const Coarse& b) noexcept {
        // The lengths are compared first because the `std::equal` call takes no end for the second
        // range. Genes are compared by their bits, so 0.0 and -0.0 differ and a NaN equals itself,
        // which the ordinary comparison of doubles would reverse.
        return a.genes.size() == b.genes.size() &&
               std::equal(a.genes.begin(), a.genes.end(), b.genes.begin(),
                          [](double x, double y) { return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y); });
    }
};

// Feeds the children to one duplicate test in order and records each verdict. `count` sizes the
// test and thereby picks its mode: the callers use 8 for the scan and 9 for the table.
template <class G>
std::vector<bool> answers(const std::vector<G>& parents, const std::vector<G>& children, std::size_t count) {
    using I = individual::Individual<G, Scores<2>>;
    std::vector<I> pop, accepted;
    for (const auto& g : parents) pop.emplace_back(g);
    // Built while `accepted` is still empty. The test has to notice the children appended later,
    // or a repeat of an earlier child would go undetected.
    multi::breed::detail::DuplicateTest<G, Scores<2>> test(pop, accepted, count);
    std::vector<bool> out;
    for (const auto& c : children) {
        bool dup = test.duplicate(c);
        out.push_back(dup);
        // Only a child found to be new joins the accepted ones, and it does so before the next
        // question, as the verdict on a later sibling depends on it.
        if (!dup) accepted.emplace_back(c);
    }
    return out;
}

TEST(Breed, BothDuplicateModesGiveTheSameAnswersAlsoUnderSharedKeys) {
    // Two NaNs that differ only in their last bits, so an equality that treats all NaNs alike
    // would give the wrong answer for `nan_b`.
    const double nan_a = std::bit_cast<double>(std::uint64_t{0x7ff8000000000001});
    const double nan_b = std::bit_cast<double>(std::uint64_t{0x7ff8000000000002});
    struct Case {
        const char* what;
        std::vector<std::vector<double>> parents, children;
        std::vector<bool> expected;
    };
    // In the first case {1, 3} must be found behind {1, 2}, which holds the same coarse key. {1,
    // 4} is then new once and a duplicate the second time, and {2, 2} is new despite sharing the
    // key too.
    const Case cases[] = {
        {"a child equal to the second holder of a shared key",
         {{1, 2}, {1, 3}},
         {{1, 3}, {1, 4}, {1, 4}, {2, 2}},
         {true, false, true, false}},
        {"two equal parents, and a repeat of an earlier child",
         {{7, 7}, {7, 7}},
         {{7, 7}, {8, 8}, {8, 8}},
         {true, false, true}},
        {"signed zeros differ, a NaN equals its own bits only",
         {{0.0}, {nan_a}},
         {{-0.0}, {0.0}, {nan_a}, {nan_b}, {nan_b}},
         {false, true, true, false, true}},
        {"no genes at all", {{}}, {{}, {1}}, {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Coarse> ps, cs;
        std::vector<Reals> pr, cr;
        // The same genes are loaded into both genome types, so one list of expected answers serves
        // colliding keys and the real genome's own keys.
        for (const auto& g : c.parents) ps.push_back({g}), pr.push_back({g});
        for (const auto& g : c.children) cs.push_back({g}), cr.push_back({g});
        EXPECT_EQ(answers(ps, cs, 8), c.expected);  // scan
        EXPECT_EQ(answers(ps, cs, 9), c.expected);  // table, every key shared
        EXPECT_EQ(answers(pr, cr, 9), c.expected);  // table, real keys
    }
}

using RealVariation = Variation<Real, operators::crossover::SimulatedBinaryCrossover, operators::mutate::PolynomialMutation>;
using RealInd = individual::Individual<Reals, Scores<2>>;

// The mutation is always applied, but at 1/6 per gene it changes one of the six genes on average.
// The box must have the same six genes as the one in `real_parents`.
RealVariation real_variation(bool eliminate) {
    auto rep = *Real::uniform(6, {0.0, 1.0});
    auto mu = *operators::mutate::PolynomialMutation::per_gene(1.0 / 6.0, 20.0);
    return RealVariation::assemble(rep, {15.0}, mu, operators::Rates{0.9, 1.0}, eliminate);
}

// The parents depend only on the seed and `n`, and they carry no scores, as the tests using them
// look at genomes and allocations.
std::vector<RealInd> real_parents(std::uint64_t seed, std::size_t n) {
    auto rng = rng::StreamRng::seed_from_u64(seed);
    auto rep = *Real::uniform(6, {0.0, 1.0});
    std::vector<RealInd> out;
    for (std::size_t k = 0; k < n; ++k) out.emplace_back(rep.random_genome(rng));
    return out;
}

// Several independent breedings, each on its own stream, shared out among
// plain threads (whose hand-overs the thread sanitizer sees).
std::vector<std::vector<RealInd>> breed_jobs(int threads) {
    const std::size_t jobs = 8;
    // Sized before the threads start, so the outer vector never reallocates and each worker writes
    // only to the entries of the jobs it took.
    std::vector<std::vector<RealInd>> results(jobs);
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // `fetch_add` returns the old value, so each index is handed out once. A worker stops at
        // the first index past the end.
        for (std::size_t k; (k = next.fetch_add(1)) < jobs;) {
            auto v = real_variation(k % 2 == 0);
            auto parents = real_parents(k, 12);
            auto rng = rng::StreamRng::seed_from_u64(100 + k);
            Spares<Reals> spares;
            auto select = [&](rng::StreamRng& s) { return s.index(parents.size()); };
            for (int generation = 0; generation < 3; ++generation)
                v.breed(parents, 4 + 5 * k, rng, select, results[k], spares);
        }
    };
    std::vector<std::thread> helpers;
    // Starts at 1 because the calling thread works as well; with `threads` at 1 no helper is
    // created.
    for (int t = 1; t < threads; ++t) helpers.emplace_back(worker);
    worker();
    // All helpers must finish before `results` is returned, since they write into it by reference.
    for (auto& h : helpers) h.join();
    return results;
}

// The second serial run shows that the seeds alone fix the outcome; only then does a difference
// with four threads point to the threading.
TEST(Breed, SeededBreedingRepeatsWhateverTheThreadCount) {
    const auto one = breed_jobs(1);
    EXPECT_EQ(one, breed_jobs(1));
    EXPECT_EQ(one, breed_jobs(4));
}

TEST(Breed, AWarmPoolMakesBreedingAllocationFree) {
    for (std::size_t count : {8u, 16u}) {  // a scan, then a key table
        SCOPED_TRACE(count);
        auto v = real_variation(true);
        auto parents = real_parents(9, 8);
        std::vector<RealInd> out;
        Spares<Reals> spares;
        auto rng = rng::StreamRng::seed_from_u64(4);
        auto select = [&](rng::StreamRng& s) { return s.index(parents.size()); };
        // The first round starts with an empty pool and an empty `out`, so it has to allocate.
        // Repeating it lets the buffers reach the sizes that the measured call needs.
        for (int k = 0; k < 3; ++k) {
            // The caller gives the children's buffers back, as the algorithms do.
            for (auto& c : out) spares.push(std::move(c).into_genome());
            v.breed(parents, count, rng, select, out, spares);
        }
        // Done before the counter is read, so that any growth of the pool itself isn't charged to
        // `breed`.
        for (auto& c : out) spares.push(std::move(c).into_genome());
        // The counter covers the current thread only, which is enough as long as `breed` does its
        // work on the calling thread.
        const auto before = test_support::allocations_on_this_thread();
        v.breed(parents, count, rng, select, out, spares);
        EXPECT_EQ(test_support::allocations_on_this_thread(), before);
        EXPECT_EQ(out.size(), count);
    }
}

}  // namespace
