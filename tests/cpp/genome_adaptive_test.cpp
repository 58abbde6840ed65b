/*
 * Checks a real-valued genome that carries its own step size next to its genes. An AdaptiveReal
 * pairs a Real, built from one low and high bound per gene, with an initial step; it draws and
 * validates AdaptiveReals values holding genes and a step. The tests follow that pair through
 * construction, drawing, validation, equality and the compact byte form, where the step comes
 * last.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "genome/adaptive.hpp"
#include "genome_testing.hpp"

using namespace varnexis;
using genome::adaptive::AdaptiveReal;
using genome::adaptive::AdaptiveReals;
using genome::real::Real;
using genome_testing::failure;
using rng::StreamRng;

TEST(AdaptiveReal, InitialStepMustBePositiveAndFinite) {
    const auto real = *Real::make({{0, 1}});
    struct Case {
        double step;
        const char* message;
    } cases[] = {
        {0.0, "invalid setting `initial_step`: must be positive and finite, got 0"},
        {-0.1, "invalid setting `initial_step`: must be positive and finite, got -0.1"},
        {std::numeric_limits<double>::infinity(), "invalid setting `initial_step`: must be positive and finite, got inf"},
        {std::numeric_limits<double>::quiet_NaN(), "invalid setting `initial_step`: must be positive and finite, got NaN"},
        {std::numeric_limits<double>::denorm_min(), ""},
        {std::numeric_limits<double>::max(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(AdaptiveReal::make(real, c.step)), c.message);
}

TEST(AdaptiveReal, RandomGenomeIsTheRealOnePlusTheInitialStep) {
    auto a = *AdaptiveReal::make(*Real::make({{0, 1}, {3, 3}, {-1, 1}}), 0.2);
    // One output per gene: a count of 3 includes the zero-width {3, 3} range and leaves no draw
    // for the step.
    const std::uint64_t outs[] = {1ULL << 62, 5, 1ULL << 63};
    auto s1 = StreamRng::scripted(outs);
    // Drawing advances a stream, so the plain Real needs its own copy of the script to produce
    // comparable genes.
    auto s2 = StreamRng::scripted(outs);
    AdaptiveReals g = a.random_genome(s1);
    EXPECT_EQ(s1.scripted_consumed(), 3u);
    EXPECT_EQ(g.step, 0.2);
    EXPECT_EQ(g.genes, a.real().random_genome(s2).genes);
}

TEST(AdaptiveReal, ValidateChecksGenesBeforeTheStep) {
    auto a = *AdaptiveReal::make(*Real::make({{0, 1}, {0, 1}}), 0.1);
    EXPECT_TRUE(a.validate(AdaptiveReals{{0, 1}, 0.5}));
    EXPECT_EQ(failure(a.validate(AdaptiveReals{{0, 1}, 0.0})), "invalid genome: the step size must be positive and finite, got 0");
    // Both the gene count and the step are bad here; the count is what gets reported.
    EXPECT_EQ(failure(a.validate(AdaptiveReals{{0}, 0.0})), "invalid genome: expected 2 genes, got 1");
    EXPECT_EQ(failure(a.validate(AdaptiveReals{{0, 2}, -1.0})), "invalid genome: gene 1 is 2, outside 0.0..=1.0");
}

TEST(AdaptiveReals, EqualityIncludesTheStep) {
    EXPECT_NE((AdaptiveReals{{0.5}, 0.1}), (AdaptiveReals{{0.5}, 0.2}));
    EXPECT_EQ((AdaptiveReals{{0.5}, 0.1}), (AdaptiveReals{{0.5}, 0.1}));
    // Zeros of opposite sign differ, so gene equality is stricter than `==` on doubles.
    EXPECT_NE((AdaptiveReals{{0.0}, 0.1}), (AdaptiveReals{{-0.0}, 0.1}));
    EXPECT_EQ((AdaptiveReals{{0.5, 1.0}, 0.25}).debug(), "AdaptiveReals { genes: [0.5, 1.0], step: 0.25 }");
}

TEST(AdaptiveReal, StoredForms) {
    AdaptiveReals g{{0.5, 1.0}, 0.25};
    // A gene count, then little-endian doubles: 0.5 is 0x3fe0000000000000, hence the trailing e0
    // 3f. The step has no prefix.
    EXPECT_EQ(compact::encode(g), genome_testing::bytes({2, 0, 0, 0, 0, 0, 0, 0xe0, 0x3f, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f,
                                                        0, 0, 0, 0, 0, 0, 0xd0, 0x3f}));
    EXPECT_EQ(genome_testing::round_trip(g), g);

    auto a = *AdaptiveReal::make(*Real::make({{0, 1}, {2, 2}}), 0.3);
    AdaptiveReal back = genome_testing::round_trip(a);
    EXPECT_EQ(back, a);
    EXPECT_EQ(back.variable_genes(), a.variable_genes());

    // Written by hand because make refuses a zero step; reading must refuse it too.
    compact::Writer zero;
    a.real().write(zero);
    zero.f64(0.0);
    EXPECT_EQ(genome_testing::read_all<AdaptiveReal>(zero.bytes()).error(), compact::ReadError::Rejected);
    auto cut = compact::encode(a);
    // Drops exactly the step's eight bytes, leaving the ranges whole.
    cut.resize(cut.size() - 8);
    EXPECT_EQ(genome_testing::read_all<AdaptiveReal>(cut).error(), compact::ReadError::InputEnded);
}
