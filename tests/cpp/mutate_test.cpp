/*
 * Checks the mutation operators for real, integer, binary and self-adaptive genomes, together with
 * the Mode that picks which positions they touch. Much of it pins down the random draws: scripted
 * streams feed known outputs and report how many were consumed, while a copied stream replays the
 * same draws for comparison. Mode picks positions and calls a step for each, and the real-valued
 * operators then look for a changed gene inside its range, with redraws as fallback. Further tests
 * cover refused settings, stored bytes, aborts on broken preconditions and allocation-free
 * repetition.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "alloc_counter.hpp"
#include "error.hpp"
#include "operator/mutate.hpp"

using namespace varnexis;
using namespace varnexis::operators::mutate;
using genome::real::Real;
using genome::real::Reals;
using rng::Chance;
using rng::StreamRng;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

StreamRng script(std::vector<std::uint64_t> outputs) { return StreamRng::scripted(outputs); }

// The 64-bit output whose uniform float is u (u a multiple of 2^-53).
std::uint64_t unit(double u) { return static_cast<std::uint64_t>(u * 0x1p53) << 11; }

// Records positions in the order in which the mode visits them. The step draws nothing itself, so
// whatever the stream loses was used for picking.
std::vector<std::size_t> touched(const Mode& mode, std::size_t n, StreamRng& rng) {
    std::vector<std::size_t> out;
    mode.apply(n, rng, [&](std::size_t i) { out.push_back(i); });
    return out;
}

// The position counts 32-bit words, so one 64-bit draw adds 2.
std::uint64_t words_used(const StreamRng& s) { return static_cast<std::uint64_t>(s.generator().word_pos()); }

std::vector<std::uint8_t> bytes_of(const auto& record) { return compact::encode(record); }

// Returns the reader's result as it is. Bytes left over after the value are not checked here.
template <class T>
compact::Decoded<T> decode(std::vector<std::uint8_t> bytes) {
    compact::Reader r(bytes);
    return T::read(r);
}

Real real_of(std::vector<genome::real::Range> bounds) { return expect(Real::make(bounds), "test bounds"); }

}  // namespace

TEST(MutationMode, CountsTouchDistinctPositionsInOrder) {
    StreamRng rng = StreamRng::seed_from_u64(1);
    // A copy taken before the first draw replays the same outputs, so picks and stream position
    // can both be compared.
    StreamRng twin = rng;
    auto three = touched(Mode::count(3), 10, rng);
    auto expected = twin.sample_distinct_small(3, 10);
    EXPECT_EQ(three, std::vector<std::size_t>(expected.begin(), expected.end()));
    // Equal positions show that the mode draws nothing beyond the sample itself.
    EXPECT_EQ(words_used(rng), words_used(twin));

    // A count above the number of positions is cut down to all of them, visited in ascending
    // order.
    EXPECT_EQ(touched(Mode::count(20), 10, rng), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Past eight positions the per-thread list takes over; the picks are the same.
    StreamRng a = StreamRng::seed_from_u64(2), b = a;
    auto many = touched(Mode::count(30), 100, a);
    auto ref = b.sample_distinct_small(30, 100);
    EXPECT_EQ(many, std::vector<std::size_t>(ref.begin(), ref.end()));
}

TEST(MutationMode, NothingToTouchDrawsNothing) {
    // With an empty script, the consumed count at the end must still be 0 after every call below.
    // That includes the chance of 1, which touches everything without needing a draw.
    StreamRng rng = script({});
    EXPECT_TRUE(touched(Mode::count(3), 0, rng).empty());
    EXPECT_TRUE(touched(Mode::rate(Chance::make(0.5)), 0, rng).empty());
    EXPECT_TRUE(touched(Mode::count(0), 10, rng).empty());
    EXPECT_TRUE(touched(Mode::rate(Chance::make(0.0)), 10, rng).empty());
    EXPECT_EQ(touched(Mode::rate(Chance::make(1.0)), 4, rng), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(rng.scripted_consumed(), 0u);
}

TEST(MutationMode, RatesInterleaveStepDrawsWithPicking) {
    // One half: one word per block of 64 positions, then the steps of that block.
    StreamRng rng = script({0b101, 7, 8, 0b1, 9});
    std::vector<std::uint64_t> seen;
    // The step draws from the same stream that picks the positions, so a change in the order of
    // picking and stepping would change the recorded values.
    Mode::rate(Chance::make(0.5)).apply(70, rng, [&](std::size_t i) { seen.push_back(i * 100 + rng.next_u64()); });
    // Word 0b101 selects positions 0 and 2, whose steps draw 7 and 8: 0 * 100 + 7 and 2 * 100 + 8.
    // Position 64 starts the second block, where 0b1 selects it and its step draws 9: 6400 + 9.
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{7, 208, 6409}));
    EXPECT_EQ(rng.scripted_consumed(), 5u);

    // A threshold: one word per position.
    StreamRng t = StreamRng::seed_from_u64(4);
    touched(Mode::rate(Chance::make(0.75)), 13, t);
    // 13 positions with one 64-bit draw each, at 2 words per draw.
    EXPECT_EQ(words_used(t), 26u);
}

TEST(MutationMode, StoredForm) {
    // The first byte tells the kind, 1 for a count and 0 for a rate. What follows is the count or
    // the stored chance.
    EXPECT_EQ(bytes_of(Mode::count(5)), (std::vector<std::uint8_t>{1, 5}));
    EXPECT_EQ(bytes_of(Mode::rate(Chance::make(0.5))), (std::vector<std::uint8_t>{0, 2}));
    for (Mode m : {Mode::count(5), Mode::count(0), Mode::rate(Chance::make(0.01)), Mode::rate(Chance::make(0.75))})
        EXPECT_EQ(decode<Mode>(bytes_of(m)), m);
    // An unknown kind and an unknown chance are refused as values, whereas a kind byte with
    // nothing behind it is reported as the end of the input.
    EXPECT_EQ(decode<Mode>({2, 5}).error(), compact::ReadError::Rejected);
    EXPECT_EQ(decode<Mode>({0, 9}).error(), compact::ReadError::Rejected);
    EXPECT_EQ(decode<Mode>({1}).error(), compact::ReadError::InputEnded);
}

TEST(ChangedGene, ReflectionFoldsAtBothBounds) {
    struct Case {
        double v, expected;
    };
    // Folding on [0, 1] repeats with period 2. So 2.5 becomes 0.5, and 3.25 first becomes 1.25 and
    // then 0.75. A value on a bound stays there.
    for (Case c : {Case{1.25, 0.75}, Case{-0.25, 0.25}, Case{2.5, 0.5}, Case{3.25, 0.75}, Case{0.3, 0.3},
                   Case{1.0, 1.0}, Case{-1.0, 1.0}}) {
        auto r = reflect_into(c.v, 0.0, 1.0);
        ASSERT_TRUE(r) << c.v;
        EXPECT_DOUBLE_EQ(*r, c.expected) << c.v;
    }
    // A value that is not finite has no folded position, so the result is empty and the caller can
    // treat it as a failed try.
    for (double v : {kNaN, kInf, -kInf}) EXPECT_FALSE(reflect_into(v, 0.0, 1.0)) << v;
    // (v - lo) overflows; the quotient is formed term by term instead.
    auto far = reflect_into(1.7e308, -1.7e308, -1.6e308);
    // Here v - lo would be 3.4e308, above the largest double. The test asks for a result inside
    // the range and not for an exact value, since rounding is coarse at this size.
    ASSERT_TRUE(far);
    EXPECT_TRUE(-1.7e308 <= *far && *far <= -1.6e308);
}

TEST(ChangedGeneDeathTest, BrokenRangeAborts) {
    // A range with lo above hi, or with a NaN bound, is a caller's mistake and ends the process
    // instead of returning an empty result.
    EXPECT_DEATH(reflect_into(2.0, 1.0, 0.0), "internal error");
    EXPECT_DEATH(reflect_into(2.0, kNaN, 0.0), "internal error");
}

TEST(ChangedGene, FailedTriesAndFallbacks) {
    // Nothing, the old value, and an out-of-range value are failed tries.
    StreamRng rng = script({});
    // In order: no candidate, the old value, a value above hi, and at last a usable one. The
    // fourth call must end the search, and the empty script shows that no fallback redraw is
    // needed before that.
    std::vector<std::optional<double>> candidates = {std::nullopt, 0.5, 1.5, 0.25};
    std::size_t next = 0;
    auto draw = [&](StreamRng&) { return candidates[next++]; };
    EXPECT_EQ(changed_gene(0.0, 1.0, rng, draw, 0.5), 0.25);

    // A single-valued range equal to old: 64 candidates, 64 uniform draws, then hi.
    StreamRng s = StreamRng::seed_from_u64(9);
    auto same = [](StreamRng& r) {
        r.next_u64();
        return std::optional<double>(2.0);
    };
    EXPECT_EQ(changed_gene(2.0, 2.0, s, same, 2.0), 2.0);
    // 64 tries and 64 uniform redraws make 128 draws of 2 words each.
    EXPECT_EQ(words_used(s), 2u * 128);

    // 64 uniform draws that all hit the old value fall back to lo.
    StreamRng half = script(std::vector<std::uint64_t>(64, unit(0.5)));
    // The scripted word for 0.5 is 2^52 shifted left by 11, or 2^63. All 64 redraws therefore give
    // the old value.
    EXPECT_EQ(redraw_other(0.0, 1.0, half, 0.5), 0.0);
    StreamRng at_lo = script(std::vector<std::uint64_t>(64, 0));
    // When the old value is lo itself, falling back to lo would change nothing, so hi is taken.
    EXPECT_EQ(redraw_other(0.0, 1.0, at_lo, 0.0), 1.0);
}

TEST(PerGeneBuilders, RefuseBadSettingsInOrder) {
    struct Case {
        double rate, param;
        const char* message;  // empty: accepted
    };
    // The rate is checked before sigma: the row with a NaN rate and sigma -1 reports the rate.
    // Sigma must be above zero, which rules out -0.0 but admits 5e-324, the smallest positive
    // double.
    const Case gaussian[] = {
        {0.0, 0.1, "invalid setting `gaussian_mutation_rate`: must be greater than 0 and at most 1, got 0"},
        {-0.1, 0.1, "invalid setting `gaussian_mutation_rate`: must be greater than 0 and at most 1, got -0.1"},
        {1.5, 0.1, "invalid setting `gaussian_mutation_rate`: must be greater than 0 and at most 1, got 1.5"},
        {kNaN, -1.0, "invalid setting `gaussian_mutation_rate`: must be greater than 0 and at most 1, got NaN"},
        {1.0, 0.0, "invalid setting `gaussian_sigma`: must be positive and finite, got 0"},
        {1.0, -0.0, "invalid setting `gaussian_sigma`: must be positive and finite, got -0"},
        {1.0, kInf, "invalid setting `gaussian_sigma`: must be positive and finite, got inf"},
        {1.0, 5e-324, ""},
    };
    for (const Case& c : gaussian) {
        auto m = GaussianMutation::per_gene(c.rate, c.param);
        EXPECT_EQ(m ? "" : m.error().message(), c.message);
    }
    auto g = GaussianMutation::per_gene(0.3, 0.1);
    ASSERT_TRUE(g);
    // The rate also decides how positions are picked: 0.3 leads to the geometric kind, while
    // exactly 0.5 gets a kind of its own, checked at the end of this test.
    EXPECT_EQ(g->mode.as_rate()->chance.kind(), Chance::Kind::Geometric);
    EXPECT_EQ(g->sigma, 0.1);

    // Unlike sigma, eta may be zero, so -0.0 passes here.
    const Case polynomial[] = {
        {0.0, -1.0, "invalid setting `polynomial_mutation_rate`: must be greater than 0 and at most 1, got 0"},
        {0.5, -1.0, "invalid setting `polynomial_eta`: must be 0 or more and finite, got -1"},
        {0.5, kNaN, "invalid setting `polynomial_eta`: must be 0 or more and finite, got NaN"},
        {0.5, kInf, "invalid setting `polynomial_eta`: must be 0 or more and finite, got inf"},
        {0.5, -0.0, ""},
    };
    for (const Case& c : polynomial) {
        auto m = PolynomialMutation::per_gene(c.rate, c.param);
        EXPECT_EQ(m ? "" : m.error().message(), c.message);
    }
    EXPECT_EQ(PolynomialMutation::per_gene(0.5, 0.0)->mode.as_rate()->chance.kind(), Chance::Kind::Half);
}

TEST(RealMutations, FixedGenesAreNeverTouched) {
    // The range from -0.0 to 0.0 counts as fixed as well, because its bounds compare equal
    // although their bits differ.
    Real rep = real_of({{1.0, 1.0}, {-0.0, 0.0}, {3.0, 3.0}});
    const Reals start{{1.0, -0.0, 3.0}};
    for (Mode mode : {Mode::count(1), Mode::rate(Chance::make(1.0)), Mode::rate(Chance::make(0.5))}) {
        StreamRng rng = script({});
        Reals g = start;
        UniformMutation{mode}.mutate(rep, g, rng);
        GaussianMutation{mode, 0.5}.mutate(rep, g, rng);
        PolynomialMutation{mode, 20.0}.mutate(rep, g, rng);
        EXPECT_EQ(g, start);
        // Fixed genes are left out before positions are picked. Without a variable gene, even a
        // count of 1 draws nothing.
        EXPECT_EQ(rng.scripted_consumed(), 0u);
    }
}

TEST(RealMutations, TouchedGenesMoveAndStayInRange) {
    // The third gene is fixed. The fourth has just two possible values, two neighbouring doubles,
    // so a change has to land on the other one.
    Real rep = real_of({{0.0, 1.0}, {-5.0, 5.0}, {2.0, 2.0}, {1.0, std::nextafter(1.0, 2.0)}});
    StreamRng rng = StreamRng::seed_from_u64(17);
    Mode all = Mode::rate(Chance::make(1.0));
    // Every gene starts on a bound, where a move outwards has to be folded back or tried again.
    const Reals start{{0.0, 5.0, 2.0, 1.0}};
    auto check = [&](auto mutation) {
        for (int round = 0; round < 200; ++round) {
            Reals g = start;
            mutation.mutate(rep, g, rng);
            EXPECT_TRUE(rep.validate(g));
            // With a rate of 1 each variable gene is touched in each round, and a touched gene has
            // to end up different.
            for (std::size_t i : {0, 1, 3}) EXPECT_NE(g.genes[i], start.genes[i]);
            EXPECT_EQ(g.genes[2], 2.0);
        }
    };
    check(UniformMutation{all});
    check(GaussianMutation{all, 0.3});
    check(GaussianMutation{all, 1e-300});  // candidates equal the old value: fallback redraws
    // The two extremes of eta: 0 spreads the moves over the range, while 100 keeps them close to
    // the old value.
    check(PolynomialMutation{all, 0.0});
    check(PolynomialMutation{all, 100.0});
}

TEST(RealMutations, PolynomialAtTheLowerBoundOnlyMovesUp) {
    Real rep = real_of({{0.0, 1.0}});
    // Count 1 of one position: one index draw, then u = 0.25 (a failed try:
    // the lower branch cannot move a gene at its bound), then u = 0.75.
    StreamRng rng = script({0, unit(0.25), unit(0.75)});
    Reals g{{0.0}};
    PolynomialMutation{Mode::count(1), 0.0}.mutate(rep, g, rng);
    // With x = 0 and hi = 1 this is 0 + (1.5 - 1) * 1 = 0.5.
    EXPECT_NEAR(g.genes[0], 0.5, 1e-12);  // x + (2u - 1)(hi - x)
    EXPECT_EQ(rng.scripted_consumed(), 3u);

    // The same u = 0.25 works away from the bound: 0.5 - (1 - 0.5) * 0.5 = 0.25.
    StreamRng lower = script({0, unit(0.25)});
    Reals h{{0.5}};
    PolynomialMutation{Mode::count(1), 0.0}.mutate(rep, h, lower);
    EXPECT_NEAR(h.genes[0], 0.25, 1e-12);  // x - (1 - 2u)(x - lo)
}

TEST(OtherMutations, IntegerBitAndSwapBasics) {
    auto ints = expect(genome::integer::Integer::make({{3, 4}, {7, 7}}), "bounds");
    StreamRng rng = StreamRng::seed_from_u64(3);
    for (int round = 0; round < 20; ++round) {
        genome::integer::Integers g{{3, 7}};
        UniformMutation{Mode::rate(Chance::make(1.0))}.mutate(ints, g, rng);
        // The outcome does not depend on the seed: 3 has 4 as its only alternative, and 7 is
        // fixed.
        EXPECT_EQ(g.genes, (std::vector<std::int64_t>{4, 7}));
    }

    auto bin = expect(genome::binary::Binary::make(100), "len");
    // A random genome supplies the right length, and clearing it gives a known start. Every bit
    // set later must come from the mutation.
    genome::binary::Bits zeros = bin.random_genome(rng);
    for (std::uint64_t i = 0; i < 100; ++i) zeros.set(i, false);
    genome::binary::Bits one = zeros;
    BitFlip{Mode::count(1)}.mutate(bin, one, rng);
    int set = 0;
    for (std::uint64_t i = 0; i < 100; ++i) set += one.get(i);
    EXPECT_EQ(set, 1);
    genome::binary::Bits all = zeros;
    BitFlip{Mode::rate(Chance::make(1.0))}.mutate(bin, all, rng);
    for (std::uint64_t i = 0; i < 100; ++i) EXPECT_TRUE(all.get(i));
}

TEST(SelfAdaptive, StepIsClampedBeforeGenesMove) {
    auto rep = expect(genome::adaptive::AdaptiveReal::make(real_of({{0.0, 1.0}, {0.0, 1.0}}), 0.2), "rep");
    // The first setting is large enough that the sign of the first normal draw alone decides
    // whether the step hits its upper limit of 10 or its lower limit of 1e-12.
    SelfAdaptiveMutation m{1e6, 1e-12};
    for (std::uint64_t seed = 0; seed < 6; ++seed) {
        StreamRng rng = StreamRng::seed_from_u64(seed), twin = rng;
        // The mutation draws its step factor first, so the twin's first normal is the same number.
        double z0 = twin.normal();
        genome::adaptive::AdaptiveReals g{{0.5, 0.5}, 5.0};
        m.mutate(rep, g, rng);
        EXPECT_EQ(g.step, z0 > 0 ? 10.0 : 1e-12) << seed;
        EXPECT_TRUE(rep.validate(g));
    }
}

TEST(SelfAdaptive, SomeGeneAlwaysChanges) {
    // Ranges of two adjacent floats and a tiny step: every Gaussian move rounds
    // back to the old value, so the final redraw picks one gene and moves it.
    double up = std::nextafter(1.0, 2.0);
    auto rep = expect(genome::adaptive::AdaptiveReal::make(real_of({{1.0, up}, {5.0, 5.0}, {1.0, up}}), 1e-12),
                      "rep");
    SelfAdaptiveMutation m{std::nullopt, 1e-12};
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        StreamRng rng = StreamRng::seed_from_u64(seed);
        genome::adaptive::AdaptiveReals g{{1.0, 5.0, 1.0}, 1e-12};
        m.mutate(rep, g, rng);
        // Both variable genes start at the lower neighbour. Exactly one may have moved, because
        // the final redraw picks a single gene.
        int moved = (g.genes[0] == up) + (g.genes[2] == up);
        EXPECT_EQ(moved, 1) << seed;
        EXPECT_EQ(g.genes[1], 5.0);
    }
    // Without variable genes nothing moves, not even the step, and nothing is drawn.
    auto fixed = expect(genome::adaptive::AdaptiveReal::make(real_of({{2.0, 2.0}}), 0.1), "rep");
    // The setup is a genome whose one gene is fixed, used with a stream that has nothing to give.
    StreamRng none = script({});
    genome::adaptive::AdaptiveReals g{{2.0}, 0.1};
    m.mutate(fixed, g, none);
    EXPECT_EQ(g.step, 0.1);
    EXPECT_EQ(none.scripted_consumed(), 0u);
}

TEST(StoredMutations, RoundTripsAndRefusals) {
    GaussianMutation gm{Mode::count(2), 0.25};
    // The mode comes first, as 1 and 2 for a count of 2. Then sigma follows as eight bytes, lowest
    // byte first: 0.25 has the bits 0x3FD0000000000000.
    std::vector<std::uint8_t> gbytes = {1, 2, 0, 0, 0, 0, 0, 0, 0xD0, 0x3F};
    EXPECT_EQ(bytes_of(gm), gbytes);
    EXPECT_EQ(decode<GaussianMutation>(gbytes), gm);
    PolynomialMutation pm{Mode::rate(Chance::make(0.1)), 20.0};
    EXPECT_EQ(decode<PolynomialMutation>(bytes_of(pm)), pm);
    EXPECT_EQ(decode<BitFlip>(bytes_of(BitFlip{Mode::count(1)})), BitFlip{Mode::count(1)});
    EXPECT_EQ(decode<UniformMutation>({1, 3}), UniformMutation{Mode::count(3)});
    // 300 does not fit into one byte, so this covers a longer stored number.
    EXPECT_EQ(decode<SwapMutation>(bytes_of(SwapMutation{300})), SwapMutation{300});

    SelfAdaptiveMutation sa{std::nullopt, 1e-12};
    // One byte marks the absent first setting, and eight hold the second.
    EXPECT_EQ(bytes_of(sa).size(), 9u);
    EXPECT_EQ(decode<SelfAdaptiveMutation>(bytes_of(sa)), sa);
    EXPECT_EQ(decode<SelfAdaptiveMutation>(bytes_of(SelfAdaptiveMutation{0.5, 10.0})),
              (SelfAdaptiveMutation{0.5, 10.0}));
    // Encoding does not check values, so it can produce these bad records. On reading, the second
    // setting must be above 0 and at most 10, and the first, if present, positive and finite.
    for (SelfAdaptiveMutation bad : {SelfAdaptiveMutation{std::nullopt, 0.0}, SelfAdaptiveMutation{std::nullopt, 10.5},
                                     SelfAdaptiveMutation{std::nullopt, kNaN}, SelfAdaptiveMutation{std::nullopt, -1.0},
                                     SelfAdaptiveMutation{0.0, 1.0}, SelfAdaptiveMutation{kInf, 1.0},
                                     SelfAdaptiveMutation{kNaN, 1.0}})
        EXPECT_EQ(decode<SelfAdaptiveMutation>(bytes_of(bad)).error(), compact::ReadError::Rejected);
    // The presence mark of an optional value may be 0 or 1. A 2 fails earlier than the value
    // checks and with its own error.
    EXPECT_EQ(decode<SelfAdaptiveMutation>({2}).error(), compact::ReadError::BadOption);
}

TEST(MutationsDeathTest, GenomeOfAnotherLengthAborts) {
    Real rep = real_of({{0.0, 1.0}, {0.0, 1.0}});
    StreamRng rng = StreamRng::seed_from_u64(0);
    // One gene against two ranges: the lengths must agree before any position is picked.
    Reals short_one{{0.5}};
    EXPECT_DEATH(UniformMutation{Mode::count(1)}.mutate(rep, short_one, rng), "internal error");
}

TEST(Mutations, NothingAllocatesAfterWarmUp) {
    Real rep = expect(Real::uniform(40, {-1.0, 1.0}), "bounds");
    auto adaptive = expect(genome::adaptive::AdaptiveReal::make(rep, 0.3), "rep");
    auto bin = expect(genome::binary::Binary::make(130), "len");
    StreamRng rng = StreamRng::seed_from_u64(21);
    Reals g = rep.random_genome(rng);
    auto a = adaptive.random_genome(rng);
    auto bits = bin.random_genome(rng);
    // Covers the different ways of picking positions. A count of 20 is above the eight that fit
    // without the per-thread list.
    auto round = [&] {
        for (Mode mode : {Mode::count(3), Mode::count(20), Mode::rate(Chance::make(0.1))}) {
            UniformMutation{mode}.mutate(rep, g, rng);
            GaussianMutation{mode, 0.2}.mutate(rep, g, rng);
            PolynomialMutation{mode, 15.0}.mutate(rep, g, rng);
            BitFlip{mode}.mutate(bin, bits, rng);
        }
        SelfAdaptiveMutation{std::nullopt, 1e-9}.mutate(adaptive, a, rng);
    };
    // The first round may allocate, since it fills buffers that are kept and used again. The
    // counter is read after it.
    round();
    std::size_t before = test_support::allocations_on_this_thread();
    for (int i = 0; i < 20; ++i) round();
    EXPECT_EQ(test_support::allocations_on_this_thread(), before);
}
