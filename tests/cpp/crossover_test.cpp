#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "operator/crossover.hpp"

using namespace varnexis;
using namespace varnexis::operators::crossover;
using genome::real::Real;
using genome::real::Reals;
using rng::StreamRng;

namespace {

constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

StreamRng script(std::vector<std::uint64_t> outputs) { return StreamRng::scripted(outputs); }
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
        BlendCrossover{3.0}.crossover(rep, c, d, wide);
        EXPECT_TRUE(rep.validate(c) && rep.validate(d));
    }
}

TEST(Arithmetic, FixedAndDrawnWeights) {
    Real rep = real_of({{0.0, 1.0}, {-5.0, 5.0}, {2.0, 2.0}});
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
    ArithmeticCrossover{std::nullopt}.crossover(rep, c, d, one);
    EXPECT_EQ(one.scripted_consumed(), 1u);
    EXPECT_DOUBLE_EQ(c.genes[0], 0.5);
    EXPECT_DOUBLE_EQ(d.genes[0], 0.3);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(c.genes[i] + d.genes[i], a.genes[i] * 2);
}

TEST(RealCrossovers, StoredFormsAndRecombination) {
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
    EXPECT_FALSE(ArithmeticCrossover{1.0}.recombines());
    EXPECT_FALSE(ArithmeticCrossover{0.0}.recombines());
}

TEST(RealCrossoversDeathTest, ChildrenOfDifferentLengthsAbort) {
    Real rep = real_of({{0.0, 1.0}, {0.0, 1.0}});
    StreamRng rng = StreamRng::seed_from_u64(0);
    Reals a{{0.1, 0.2}}, b{{0.3}};
    EXPECT_DEATH(SimulatedBinaryCrossover{1.0}.crossover(rep, a, b, rng), "genomes of different lengths");
    EXPECT_DEATH(BlendCrossover{1.0}.crossover(rep, a, b, rng), "genomes of different lengths");
    Reals c{{0.1}};
    EXPECT_DEATH(ArithmeticCrossover{0.5}.crossover(rep, b, c, rng), "shorter than its representation");
}
