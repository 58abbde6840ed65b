/*
 * Checks real-valued genomes from the bounds they are built with to the bytes they are stored as.
 * Bounds are collected from a sequence under a limit on their count, then tested for empty or
 * non-finite ranges; the resulting setting draws single genomes or a Latin hypercube and validates
 * genomes. Scripted streams fix the draws, so expected values can be worked out by hand. Genomes
 * compare by bit pattern, which lets NaN and -0.0 take part in round trips.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <ranges>
#include <utility>
#include <vector>

#include "genome/real.hpp"
#include "genome_testing.hpp"

using namespace varnexis;
using genome::kMaxGenes;
using genome::real::Range;
using genome::real::Real;
using genome::real::Reals;
using genome_testing::failure;
using rng::StreamRng;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(CollectBounds, SizedSequenceOverTheLimitIsRefusedUnread) {
    std::uint64_t reads = 0;
    auto seq = std::views::iota(std::uint64_t{0}, kMaxGenes + 1) |
               std::views::transform([&](std::uint64_t) { ++reads; return Range{0.0, 1.0}; });
    auto r = Real::make(seq);
    EXPECT_EQ(failure(r), "invalid setting `bounds`: at most 16777216 (2^24) genes, got 16777217");
    EXPECT_EQ(reads, 0u);
}

TEST(CollectBounds, UnsizedSequenceStopsOneItemPastTheLimit) {
    std::uint64_t reads = 0;
    // A filter view does not know its length ahead; the element type is kept tiny.
    auto counted = std::views::iota(std::uint64_t{0}) | std::views::filter([&](std::uint64_t) { ++reads; return true; }) |
                   std::views::transform([](std::uint64_t) { return std::uint8_t{0}; });
    // The source never ends, so the collector has to stop by itself, and the error can say only
    // that there were more.
    auto r = genome::collect_bounds(counted);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid setting `bounds`: at most 16777216 (2^24) genes, got more");
    // The item past the limit has to be reached to tell a full list from an overlong one; one
    // further step would raise the count to kMaxGenes + 2.
    EXPECT_EQ(reads, kMaxGenes + 1);
}

TEST(CollectBounds, ExactlyTheLimitIsAccepted) {
    auto sized = std::views::iota(std::uint64_t{0}, kMaxGenes) | std::views::transform([](std::uint64_t) { return std::uint8_t{1}; });
    auto a = genome::collect_bounds(sized);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size(), kMaxGenes);
    auto unsized = std::views::iota(std::uint64_t{0}, kMaxGenes) | std::views::filter([](std::uint64_t) { return true; }) |
                   std::views::transform([](std::uint64_t) { return std::uint8_t{1}; });
    auto b = genome::collect_bounds(unsized);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size(), kMaxGenes);
}

TEST(Real, ConstructionFailures) {
    const double next_above_one = std::nextafter(1.0, 2.0);
    // NaN fails ordered comparisons and is reported as an empty range. The bounds -1e308 and 1e308
    // are finite, but their width 2e308 exceeds the largest double, about 1.8e308, and becomes
    // infinite. In the last case the bad gene with the lower index is reported.
    struct Case {
        std::vector<Range> bounds;
        const char* message;
    } cases[] = {
        {{}, "invalid setting `bounds`: a real-valued genome needs at least 1 gene"},
        {{{0, 1}, {0, 1}, {1, 0}}, "invalid setting `bounds`: the range of gene 2 is empty: 1.0..=0.0"},
        {{{kNan, 1}}, "invalid setting `bounds`: the range of gene 0 is empty: NaN..=1.0"},
        {{{0, kInf}}, "invalid setting `bounds`: the range of gene 0 is not finite: 0.0..=inf"},
        {{{kInf, kInf}}, "invalid setting `bounds`: the range of gene 0 is not finite: inf..=inf"},
        {{{-1e308, 1e308}}, "invalid setting `bounds`: the range of gene 0 is not finite: -1e308..=1e308"},
        {{{0, next_above_one}, {2, 1}, {0, kInf}}, "invalid setting `bounds`: the range of gene 1 is empty: 2.0..=1.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(Real::make(c.bounds)), c.message);

    EXPECT_EQ(failure(Real::uniform(0, {0, 1})), "invalid setting `bounds`: a real-valued genome needs at least 1 gene");
    EXPECT_EQ(failure(Real::uniform(kMaxGenes + 1, {0, 1})),
              "invalid setting `bounds`: at most 16777216 (2^24) genes, got 16777217");
    EXPECT_EQ(failure(Real::uniform(3, {1, 0})), "invalid setting `bounds`: the range of gene 0 is empty: 1.0..=0.0");
}

TEST(Real, VariableGenesLeaveOutFixedOnes) {
    auto r = Real::make({{0, 1}, {3, 3}, {-1, 1}, {-0.0, 0.0}, {1.0, std::nextafter(1.0, 2.0)}});
    ASSERT_TRUE(r);
    // Genes 1 and 3 are fixed, as -0.0 and 0.0 compare equal, while two neighbouring doubles
    // already make a variable range.
    EXPECT_EQ(r->variable_genes(), (std::vector<std::uint64_t>{0, 2, 4}));
    EXPECT_EQ(r->size(), 5u);
    // Pairs are accepted as ranges too.
    auto p = Real::make(std::vector<std::pair<double, double>>{{0, 1}, {2, 2}});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->variable_genes(), (std::vector<std::uint64_t>{0}));
}

TEST(Real, RandomGenomeTakesOneOutputPerGene) {
    auto r = *Real::make({{0, 1}, {3, 3}, {-1, 1}});
    const std::uint64_t outs[] = {0x123456789abcdef0ULL, 0xffffffffffffffffULL, ~std::uint64_t{0}};
    auto s = StreamRng::scripted(outs);
    Reals g = r.random_genome(s);
    EXPECT_EQ(s.scripted_consumed(), 3u);
    ASSERT_EQ(g.genes.size(), 3u);
    // A unit draw keeps the top 53 bits of the output, as many as a double holds exactly, and
    // scales them by 2^-53.
    EXPECT_EQ(g.genes[0], static_cast<double>(outs[0] >> 11) * 0x1p-53);
    EXPECT_EQ(g.genes[1], 3.0);
    // The top output gives 1 - 2^-53, and -1 + 2 * (1 - 2^-53) = 1 - 2^-52, which a double holds
    // exactly.
    EXPECT_LT(g.genes[2], 1.0);  // the largest unit draw stays below max
    EXPECT_TRUE(r.validate(g));
}

TEST(Real, Validate) {
    auto r = *Real::make({{0, 1}, {-1, 1}, {0, 0}});
    // Both ends belong to the range, and -0.0 passes for a gene fixed at 0. The messages write the
    // gene as plain digits (2, 0.0000001) but the bounds with a decimal point (0.0..=1.0).
    struct Case {
        std::vector<double> genes;
        const char* message;  // "" when valid
    } cases[] = {
        {{0, 1, 0}, ""},
        {{1, -1, -0.0}, ""},
        {{0, 1}, "invalid genome: expected 3 genes, got 2"},
        {{kNan, 0, 0}, "invalid genome: gene 0 is NaN, outside 0.0..=1.0"},
        {{1.5, 0, 0}, "invalid genome: gene 0 is 1.5, outside 0.0..=1.0"},
        {{2, 0, 0}, "invalid genome: gene 0 is 2, outside 0.0..=1.0"},
        {{0.5, 0, 1e-7}, "invalid genome: gene 2 is 0.0000001, outside 0.0..=0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(r.validate(Reals{c.genes})), c.message);
}

TEST(Real, LatinHypercubeDrawOrderAndFixedGenes) {
    // The gene fixed at 7 takes no draws here, unlike in random_genome.
    auto r = *Real::make({{0, 4}, {7, 7}});
    // One shuffle draw (index below 2), then one position draw per genome.
    const std::uint64_t outs[] = {0, 0, std::uint64_t{1} << 63};
    auto s = StreamRng::scripted(outs);
    auto lhs = r.latin_hypercube(2, s);
    ASSERT_TRUE(lhs);
    EXPECT_EQ(s.scripted_consumed(), 3u);
    // The shuffle drew 0, so genome 0 got stratum 1 and genome 1 stratum 0.
    EXPECT_EQ((*lhs)[0], (Reals{{2.0, 7.0}}));
    // The range 0..4 splits into strata of width 2: genome 0 sits at the start of stratum 1 with
    // draw 0, giving 2, and genome 1 goes half way into stratum 0 with 2^63, giving 1.
    EXPECT_EQ((*lhs)[1], (Reals{{1.0, 7.0}}));

    const std::uint64_t one[] = {std::uint64_t{1} << 63};
    auto single = StreamRng::scripted(one);
    auto lone = r.latin_hypercube(1, single);
    ASSERT_TRUE(lone);
    // A single genome needs no shuffle, so the one output sets its position.
    EXPECT_EQ(single.scripted_consumed(), 1u);
    EXPECT_EQ((*lone)[0], (Reals{{2.0, 7.0}}));
}

TEST(Real, LatinHypercubeFillsEveryStratum) {
    auto r = *Real::make({{-1, 3}, {0, 1}, {5, 5}});
    auto s = StreamRng::seed_from_u64(7);
    auto lhs = *r.latin_hypercube(4, s);
    ASSERT_EQ(lhs.size(), 4u);
    for (std::size_t gene : {0, 1}) {
        std::vector<double> v;
        for (const auto& g : lhs) v.push_back(g.genes[gene]);
        std::ranges::sort(v);
        const auto& b = r.bound(gene);
        double w = (b.max - b.min) / 4;
        // After sorting, the k-th smallest value must lie in stratum k; two genomes sharing a
        // stratum would leave another empty and push a value out of place. For gene 0 the width is
        // 4 / 4 = 1, so the strata begin at -1, 0, 1 and 2.
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_GE(v[k], b.min + static_cast<double>(k) * w);
            EXPECT_LE(v[k], b.min + static_cast<double>(k + 1) * w);
        }
    }
    for (const auto& g : lhs) EXPECT_EQ(g.genes[2], 5.0);
}

TEST(Real, LatinHypercubeRefusesBadCounts) {
    auto r = *Real::make({{0, 1}});
    auto s = StreamRng::scripted({});
    EXPECT_EQ(failure(r.latin_hypercube(0, s)), "invalid setting `n`: a Latin hypercube needs at least 1 genome");
    EXPECT_EQ(failure(r.latin_hypercube(kMaxGenes + 1, s)),
              "invalid setting `n`: must be at most 16777216 (2^24), got 16777217");
    // A bad count is refused before the stream is touched, so the caller's random sequence stays
    // where it was.
    EXPECT_EQ(s.scripted_consumed(), 0u);
}

TEST(Reals, EqualityByBitPatternAndDebugForm) {
    EXPECT_NE(Reals{{0.0}}, Reals{{-0.0}});
    Reals nan{{kNan, 1.0}};
    // NaN is unequal to itself by value, so this holds only because bits are compared.
    EXPECT_EQ(nan, Reals(nan));
    EXPECT_NE(Reals{{1.0}}, (Reals{{1.0, 1.0}}));
    EXPECT_EQ((Reals{{0.5, -2.0, 1e-5}}).debug(), "Reals { genes: [0.5, -2.0, 1e-5] }");
    EXPECT_EQ(Reals{}.debug(), "Reals { genes: [] }");

    // Eight genes leave room for the two assigned later, so the assignment has to fill the
    // existing buffer; taking over the source's buffer would change the address.
    Reals target{std::vector<double>(8, 9.0)};
    const double* buffer = target.genes.data();
    target.assign_from(Reals{{1.0, 2.0}});
    EXPECT_EQ(target, (Reals{{1.0, 2.0}}));
    EXPECT_EQ(target.genes.data(), buffer);  // reused, not reallocated
}

TEST(Real, StoredForms) {
    auto r = *Real::make({{0, 1}, {3, 3}, {-1, 1}});
    Real back = genome_testing::round_trip(r);
    EXPECT_EQ(back, r);
    EXPECT_EQ(back.variable_genes(), r.variable_genes());

    Reals g{{0.5, -0.0, kNan}};
    EXPECT_EQ(genome_testing::round_trip(g), g);
    auto bytes = compact::encode(Reals{{1.0}});
    // A count of 1, then the bits of 1.0, 0x3ff0000000000000, lowest byte first.
    EXPECT_EQ(bytes, genome_testing::bytes({1, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}));

    // A stored representation goes through the construction checks again.
    compact::Writer bad;
    bad.usize(1);
    bad.f64(1.0);
    bad.f64(0.0);
    EXPECT_EQ(genome_testing::read_all<Real>(bad.bytes()).error(), compact::ReadError::Rejected);
    EXPECT_EQ(genome_testing::read_all<Real>(genome_testing::bytes({0})).error(), compact::ReadError::Rejected);
    // A huge announced count with nothing behind it ends the input, not the memory.
    compact::Writer huge;
    huge.u64(std::uint64_t{1} << 60);
    EXPECT_EQ(genome_testing::read_all<Real>(huge.bytes()).error(), compact::ReadError::InputEnded);
    EXPECT_EQ(genome_testing::read_all<Reals>(huge.bytes()).error(), compact::ReadError::InputEnded);
}
