/*
 * Checks the real-valued crossover operators by feeding them scripted random streams, whose raw
 * 64-bit outputs fix every choice, and comparing the children with values worked out by hand. The
 * operators overwrite both parents in place, so a test builds fresh genomes or copies them first.
 * The number of outputs consumed is checked beside the children, because one draw more or less
 * would shift all later random choices. Seeded streams cover the range checks, and a plain rewrite
 * of the simulated binary operator serves as a bit-for-bit reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "operator/crossover.hpp"
#include "operator/mutate.hpp"

using namespace varnexis;
using namespace varnexis::operators::crossover;
using genome::real::Real;
using genome::real::Reals;
using rng::StreamRng;

namespace {

constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

StreamRng script(std::vector<std::uint64_t> outputs) { return StreamRng::scripted(outputs); }
// Places u in the top 53 bits, the precision of a double: unit(0.5) is 1 shifted left by 63. u
// must be below 1, since 1.0 would be shifted out of the word and give 0.
std::uint64_t unit(double u) { return static_cast<std::uint64_t>(u * 0x1p53) << 11; }
Real real_of(std::vector<genome::real::Range> bounds) { return expect(Real::make(bounds), "test bounds"); }

template <class T>
compact::Decoded<T> round_trip(const T& record) {
    auto bytes = compact::encode(record);
    compact::Reader r(bytes);
    return T::read(r);
}

}  // namespace

TEST(SimulatedBinary, KnownChildrenAndSideChoice) {
    // eta 0, parents 0.25 and 0.75 in 0..1, u = 0.5: both sides give a spread
    // factor of 0.75, so the children are 0.3125 and 0.6875.
    Real rep = real_of({{0.0, 1.0}});
    for (bool lower_to_a : {true, false}) {
        // In order: 0 is below kTop, so the gene takes part; then u; then the side coin, where
        // kTop and kTop - 1 lie on either side of the threshold. For both bounds beta is 1 + 2 *
        // 0.25 / 0.5 = 2, alpha is 2 - 1/2 = 1.5, and 0.5 * 1.5 = 0.75.
        StreamRng rng = script({0, unit(0.5), lower_to_a ? kTop : kTop - 1});
        Reals a{{0.25}}, b{{0.75}};
        SimulatedBinaryCrossover{0.0}.crossover(rep, a, b, rng);
        EXPECT_NEAR(a.genes[0], lower_to_a ? 0.3125 : 0.6875, 1e-15);
        EXPECT_NEAR(b.genes[0], lower_to_a ? 0.6875 : 0.3125, 1e-15);
        EXPECT_EQ(rng.scripted_consumed(), 3u);
    }
}

TEST(SimulatedBinary, GenesThatSitOutDrawOnce) {
    Real rep = real_of({{0.0, 1.0}, {0.0, 1.0}, {2.0, 2.0}});
    // Gene 0 sits out (top bit set), gene 1 has equal parents, gene 2 is fixed
    // and equal: one draw each.
    StreamRng rng = script({kTop, 0, 0});
    // The parents of gene 1 differ by about 1e-15, so a plain test for equality would let the gene
    // through and draw more.
    Reals a{{0.1, 0.5, 2.0}}, b{{0.9, 0.5 + 1e-15, 2.0}};
    const Reals a0 = a, b0 = b;
    SimulatedBinaryCrossover{15.0}.crossover(rep, a, b, rng);
    EXPECT_EQ(a, a0);
    EXPECT_EQ(b, b0);
    EXPECT_EQ(rng.scripted_consumed(), 3u);
}

TEST(SimulatedBinary, ChildrenStayInRange) {
    // The second range makes parent sums overflow: the halves are used there.
    Real rep = real_of({{0.0, 1.0}, {1e308, 1.7e308}, {-3.0, -2.0}, {1.0, std::nextafter(1.0, 2.0)}});
    // The last range holds just two doubles, so a child that is off by one rounding step leaves
    // it.
    StreamRng rng = StreamRng::seed_from_u64(8);
    for (double eta : {0.0, 1.0, 20.0}) {
        for (int round = 0; round < 300; ++round) {
            Reals a = rep.random_genome(rng), b = rep.random_genome(rng);
            if (round % 3 == 0) {
                // Parents at the bounds.
                a = Reals{{0.0, 1e308, -3.0, 1.0}};
                b = Reals{{1.0, 1.7e308, -2.0, std::nextafter(1.0, 2.0)}};
            }
            SimulatedBinaryCrossover{eta}.crossover(rep, a, b, rng);
            EXPECT_TRUE(rep.validate(a) && rep.validate(b)) << eta;
        }
    }
}

// The operator written out plainly, gene by gene with every power computed:
// the real one draws a batch of genes ahead of their powers and skips the
// powers whose value cannot matter, and must give the same bits and draws.
void plain_simulated_binary(double eta, const Real& rep, Reals& a, Reals& b, StreamRng& rng) {
    const double e = eta + 1.0;
    // As u nears 1 the base nears beta^e and the result beta, which puts the child exactly on its
    // bound. With beta 2 and eta 0, u = 0.5 gives 0.75, a contraction, and u = 0.9 gives 1 / (2 -
    // 1.35), about 1.54, an expansion. For an infinite beta the power vanishes and alpha is 2.
    auto factor = [&](double u, double beta) {
        double alpha = std::isfinite(beta) ? 2.0 - spread_power(beta, -e) : 2.0;
        double base = u <= 1.0 / alpha ? u * alpha : 1.0 / (2.0 - u * alpha);
        return spread_power(base, 1.0 / e);
    };
    for (std::size_t i = 0; i < rep.size(); ++i) {
        if (rng.next_u64() >= kTop) continue;
        double x = a.genes[i], y = b.genes[i];
        if (std::fabs(x - y) <= 1e-14) continue;
        const auto& range = rep.bound(i);
        // One u serves both sides, but beta depends on each parent's distance to its own bound, so
        // the children need not lie symmetrically about the parents' midpoint.
        double y1 = std::min(x, y), y2 = std::max(x, y), d = y2 - y1, u = rng.uniform();
        double c1 = ((y1 + y2) - factor(u, 1.0 + 2.0 * (y1 - range.min) / d) * d) * 0.5;
        double c2 = ((y1 + y2) + factor(u, 1.0 + 2.0 * (range.max - y2) / d) * d) * 0.5;
        // Rounding can carry a child slightly past the bound that it should at most reach.
        c1 = operators::mutate::clamp_to(c1, range.min, range.max);
        c2 = operators::mutate::clamp_to(c2, range.min, range.max);
        bool lower_to_a = rng.next_u64() >= kTop;
        a.genes[i] = lower_to_a ? c1 : c2;
        b.genes[i] = lower_to_a ? c2 : c1;
    }
}

TEST(SimulatedBinary, SameBitsAsEveryPowerComputed) {
    // Parent gaps from 1e-13 to the whole range put beta on both sides of the
    // point beyond which the operator skips the power, for every eta.
    Real rep = real_of(std::vector<genome::real::Range>(64, {-1.0, 3.0}));
    StreamRng draws = StreamRng::seed_from_u64(21);
    for (double eta : {0.0, 0.5, 2.0, 15.0, 100.0, 1e4, 999999.0, 1e6, 1e7, 1e300}) {
        for (int round = 0; round < 200; ++round) {
            Reals a = rep.random_genome(draws), b = a;
            // The offset is at most 4 in size, the full width of the range, scaled by a power of
            // ten between 1 and 1e-13.
            for (double& g : b.genes)
                g = std::clamp(g + (draws.uniform() - 0.5) * std::pow(10.0, -13.0 * draws.uniform()) * 8.0, -1.0, 3.0);
            Reals plain_a = a, plain_b = b;
            StreamRng rng = StreamRng::seed_from_u64(round), plain_rng = rng;
            SimulatedBinaryCrossover{eta}.crossover(rep, a, b, rng);
            plain_simulated_binary(eta, rep, plain_a, plain_b, plain_rng);
            for (std::size_t i = 0; i < a.genes.size(); ++i) {
                // Bit patterns also tell 0.0 from -0.0, which == treats as equal.
                ASSERT_EQ(std::bit_cast<std::uint64_t>(a.genes[i]), std::bit_cast<std::uint64_t>(plain_a.genes[i]))
                    << "eta " << eta << " gene " << i;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(b.genes[i]), std::bit_cast<std::uint64_t>(plain_b.genes[i]))
                    << "eta " << eta << " gene " << i;
            }
            // Equal next outputs show that both versions used up the same number of draws.
            ASSERT_EQ(rng.next_u64(), plain_rng.next_u64()) << "eta " << eta;
        }
    }
}

TEST(SpreadPower, SpecialCases) {
    EXPECT_EQ(spread_power(0.7, 1.0), 0.7);
    EXPECT_EQ(spread_power(0.0, 2.0), 0.0);
    EXPECT_EQ(spread_power(0.0, 0.0), 1.0);
    EXPECT_EQ(spread_power(0.0, -1.0), INFINITY);
    EXPECT_NEAR(spread_power(2.0, -1.0), 0.5, 1e-15);
}

TEST(Blend, DrawsTwicePerGeneWithinTheWidenedInterval) {
    Real rep = real_of({{0.0, 1.0}, {4.0, 4.0}, {0.0, 10.0}});
    // Gene 0, alpha 0: both children between the parents. Gene 1 is fixed.
    // Gene 2: parents at the bounds keep the interval 0..10 whatever alpha is.
    StreamRng rng = script({unit(0.0), unit(0.5), unit(0.25), unit(0.75), unit(0.5), 0});
    // The first draw of a pair goes to a, the second to b: gene 0 gives 0.2 + 0 * 0.4 = 0.2 and
    // 0.2 + 0.5 * 0.4 = 0.4. The fixed gene still uses up its pair, which leaves the last two
    // outputs to gene 2.
    Reals a{{0.2, 4.0, 0.0}}, b{{0.6, 4.0, 10.0}};
    BlendCrossover{0.0}.crossover(rep, a, b, rng);
    EXPECT_EQ(rng.scripted_consumed(), 6u);
    EXPECT_DOUBLE_EQ(a.genes[0], 0.2);
    EXPECT_DOUBLE_EQ(b.genes[0], 0.4);
    EXPECT_EQ(a.genes[1], 4.0);
    EXPECT_EQ(b.genes[1], 4.0);
    EXPECT_EQ(a.genes[2], 5.0);
    EXPECT_EQ(b.genes[2], 0.0);

    StreamRng wide = StreamRng::seed_from_u64(2);
    for (int round = 0; round < 200; ++round) {
        Reals c{{0.0, 4.0, 0.0}}, d{{1.0, 4.0, 10.0}};
        // The parents already touch the bounds, so any widening that is not cut back to the range
        // shows up as an invalid child.
        BlendCrossover{3.0}.crossover(rep, c, d, wide);
        EXPECT_TRUE(rep.validate(c) && rep.validate(d));
    }
}

TEST(Arithmetic, FixedAndDrawnWeights) {
    Real rep = real_of({{0.0, 1.0}, {-5.0, 5.0}, {2.0, 2.0}});
    // An empty script has nothing to hand out: a fixed weight must work without a draw.
    StreamRng none = script({});
    Reals a{{0.2, -4.0, 2.0}}, b{{0.6, 1.0, 2.0}};
    ArithmeticCrossover{0.5}.crossover(rep, a, b, none);
    const double mean[] = {0.4, -1.5, 2.0};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(a.genes[i], mean[i]);
        EXPECT_DOUBLE_EQ(b.genes[i], mean[i]);
    }

    // One draw per call, whatever the gene count; the sum of each gene pair stays.
    StreamRng one = script({unit(0.25)});
    Reals c{{0.2, -4.0, 2.0}}, d{{0.6, 1.0, 2.0}};
    // The drawn weight belongs to the genome's own parent: c gets 0.25 * 0.2 + 0.75 * 0.6 = 0.5
    // and d gets 0.25 * 0.6 + 0.75 * 0.2 = 0.3.
    ArithmeticCrossover{std::nullopt}.crossover(rep, c, d, one);
    EXPECT_EQ(one.scripted_consumed(), 1u);
    EXPECT_DOUBLE_EQ(c.genes[0], 0.5);
    EXPECT_DOUBLE_EQ(d.genes[0], 0.3);
    // a still holds the means from the first part, so twice its gene is the sum of the same two
    // parents.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(c.genes[i] + d.genes[i], a.genes[i] * 2);
}

TEST(RealCrossovers, StoredFormsAndRecombination) {
    // A double is stored as eight bytes, lowest first: 2.0 is 0x4000000000000000, so only the last
    // byte is nonzero.
    EXPECT_EQ(compact::encode(SimulatedBinaryCrossover{2.0}),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0x40}));
    EXPECT_EQ(round_trip(SimulatedBinaryCrossover{15.0}), SimulatedBinaryCrossover{15.0});
    EXPECT_EQ(round_trip(BlendCrossover{0.5}), BlendCrossover{0.5});
    EXPECT_EQ(compact::encode(ArithmeticCrossover{std::nullopt}), (std::vector<std::uint8_t>{0}));
    EXPECT_EQ(round_trip(ArithmeticCrossover{0.3}), ArithmeticCrossover{0.3});
    std::vector<std::uint8_t> bad{2};
    compact::Reader r(bad);
    EXPECT_EQ(ArithmeticCrossover::read(r).error(), compact::ReadError::BadOption);

    EXPECT_TRUE(SimulatedBinaryCrossover{0.0}.recombines());
    EXPECT_TRUE(BlendCrossover{0.0}.recombines());
    EXPECT_TRUE(ArithmeticCrossover{std::nullopt}.recombines());
    EXPECT_TRUE(ArithmeticCrossover{0.5}.recombines());
    // Weights 1 and 0 only copy or swap the parents, so no new gene value can arise.
    EXPECT_FALSE(ArithmeticCrossover{1.0}.recombines());
    EXPECT_FALSE(ArithmeticCrossover{0.0}.recombines());
}

TEST(RealCrossoversDeathTest, ChildrenOfDifferentLengthsAbort) {
    Real rep = real_of({{0.0, 1.0}, {0.0, 1.0}});
    StreamRng rng = StreamRng::seed_from_u64(0);
    Reals a{{0.1, 0.2}}, b{{0.3}};
    // A death test runs its statement in a child process, so a and b are unchanged for the next
    // check.
    EXPECT_DEATH(SimulatedBinaryCrossover{1.0}.crossover(rep, a, b, rng), "genomes of different lengths");
    EXPECT_DEATH(BlendCrossover{1.0}.crossover(rep, a, b, rng), "genomes of different lengths");
    Reals c{{0.1}};
    // Here the two genomes agree in length and only the representation, with two genes, differs,
    // which is caught by another check with its own message.
    EXPECT_DEATH(ArithmeticCrossover{0.5}.crossover(rep, b, c, rng), "shorter than its representation");
}
