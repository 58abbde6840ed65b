/*
 * Checks the search-space helpers and the `Bo` optimiser built on them, using integer lattices and
 * real boxes small enough to work out by hand. The lattice tests call the static functions of
 * `Lattice` directly: counting, listing, neighbours, unit coordinates and the initial design. The
 * later tests build an optimiser from a seeded builder and query `random_point` and `unit_of`,
 * sometimes after telling it the results of its initial design. Randomness comes from explicit
 * seeds, so draws can be compared with a second stream derived in the same way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "algorithm/bo.hpp"

namespace bo = varnexis::algorithm::bo;
using Lattice = bo::space::Space<varnexis::genome::integer::Integer>;
using varnexis::fitness::Fitness;
using varnexis::fitness::Objective;
using varnexis::genome::integer::Integer;
using varnexis::genome::integer::Integers;
using varnexis::genome::real::Real;
using varnexis::genome::real::Reals;

namespace {

Integers I(std::vector<std::int64_t> g) { return Integers{std::move(g)}; }

// Runs the initial design and tells the given values in order.
template <class Rep>
void tell_design(bo::Bo<Rep>& b, const std::vector<double>& values) {
    // `ask` comes before `tell`, which takes one fitness per asked genome in the same order. A
    // failing ASSERT here leaves only this helper, so the calling test still runs on.
    auto c = b.ask();
    ASSERT_EQ(c.size(), values.size());
    std::vector<Fitness> f;
    for (double v : values) f.push_back(Fitness::try_new(v).value());
    ASSERT_TRUE(b.tell(f).has_value());
}

}  // namespace

TEST(BayesLattice, EnumerationAndNeighbours) {
    // The sizes multiply to 3 * 1 * 2 = 6. The listing varies the last gene fastest.
    auto lattice = Integer::make({{0, 2}, {5, 5}, {-1, 0}}).value();
    EXPECT_EQ(bo::space::lattice_size(lattice), 6u);
    auto all = Lattice::enumerate(lattice, 6);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, (std::vector<Integers>{I({0, 5, -1}), I({0, 5, 0}), I({1, 5, -1}), I({1, 5, 0}), I({2, 5, -1}),
                                           I({2, 5, 0})}));
    // The second argument is an inclusive limit: 6 points pass with 6 and are refused with 5.
    EXPECT_FALSE(Lattice::enumerate(lattice, 5).has_value());

    // The stale entry shows that `neighbors` replaces the contents of `out`. Genes are stepped in
    // order, down before up. Steps leaving the bounds are dropped, so the fixed gene adds none.
    std::vector<Integers> out{I({9})};
    Lattice::neighbors(lattice, I({0, 5, 0}), out);
    EXPECT_EQ(out, (std::vector<Integers>{I({1, 5, 0}), I({0, 5, -1})}));
    Lattice::neighbors(lattice, I({1, 5, -1}), out);
    EXPECT_EQ(out, (std::vector<Integers>{I({0, 5, -1}), I({2, 5, -1}), I({1, 5, 0})}));

    // 2^64 values times 2 gives 2^65, which needs the 128-bit count. Three such full ranges would
    // give 2^192, so that count saturates instead of wrapping.
    auto whole = Integer::make({{INT64_MIN, INT64_MAX}, {0, 1}}).value();
    EXPECT_EQ(bo::space::lattice_size(whole), static_cast<bo::space::uint128>(1) << 65);
    EXPECT_FALSE(Lattice::enumerate(whole, UINT64_MAX).has_value());
    auto huge = Integer::uniform(3, {INT64_MIN, INT64_MAX}).value();
    EXPECT_EQ(bo::space::lattice_size(huge), bo::space::kSaturated);
}

TEST(BayesLattice, UnitCoordinatesSnapToLatticePoints) {
    auto lattice = Integer::make({{0, 3}, {-3, 0}, {4, 4}}).value();
    auto s = Lattice::scaling(lattice);
    // Unit vectors hold only the non-fixed genes, hence two entries for three genes. Here 0 + 0.5
    // * 3 = 1.5 becomes 2, and -3 + 1.5 = -1.5 becomes -2.
    std::vector<double> half{0.5, 0.5};
    EXPECT_EQ(Lattice::genome_at(lattice, s, half), I({2, -2, 4}));  // halves away from zero
    // Coordinates outside 0..1 end at the nearest bound.
    std::vector<double> outside{1.7, -0.2};
    EXPECT_EQ(Lattice::genome_at(lattice, s, outside), I({3, -3, 4}));
    // The caller sizes `u` to the two free genes. Gene -1 maps to 2/3, which must round back to
    // -1.
    std::vector<double> u(2);
    Lattice::to_unit(s, I({3, -1, 4}), u);
    EXPECT_EQ(u[0], 1.0);
    EXPECT_EQ(Lattice::genome_at(lattice, s, u), I({3, -1, 4}));
}

TEST(BayesLattice, DesignIsALatinHypercubeOverCells) {
    auto lattice = Integer::make({{0, 1}, {7, 7}, {-50, 50}}).value();
    auto stream = varnexis::rng::StreamRng::seed_from_u64(3);
    auto design = Lattice::design(lattice, 4, stream).value();
    ASSERT_EQ(design.size(), 4u);
    int zeros = 0;
    std::vector<std::int64_t> third;
    for (const auto& g : design) {
        zeros += g.genes[0] == 0;
        EXPECT_EQ(g.genes[1], 7);
        third.push_back(g.genes[2]);
    }
    // Four cells over two values put exactly two points on each value.
    EXPECT_EQ(zeros, 2);
    std::sort(third.begin(), third.end());
    // One value per quarter of the 101 values.
    for (int k = 0; k < 4; ++k) {
        // Cell edges fall between integers, so neighbouring ranges overlap slightly: k = 1 allows
        // -26 to 0.
        EXPECT_GE(third[k], -50 + 101 * k / 4 - 1);
        EXPECT_LE(third[k], -50 + 101 * (k + 1) / 4);
    }
    // A single point draws no shuffle: one uniform value per non-fixed gene.
    auto counted = varnexis::rng::StreamRng::seed_from_u64(3);
    ASSERT_TRUE(Lattice::design(lattice, 1, counted).has_value());
    auto reference = varnexis::rng::StreamRng::seed_from_u64(3);
    // Two draws for the two free genes; the next outputs match only if `design` consumed exactly
    // as many.
    reference.next_u64();
    reference.next_u64();
    EXPECT_EQ(counted.next_u64(), reference.next_u64());

    EXPECT_EQ(Lattice::design(lattice, 0, stream).error().message(),
              "invalid setting `n`: a Latin hypercube needs at least 1 genome");
    EXPECT_EQ(Lattice::design(lattice, 16777217, stream).error().message(),
              "invalid setting `n`: must be at most 16777216 (2^24), got 16777217");
}

TEST(BayesRandomPoint, ReplaysFromTheSeedAndAvoidsKnownGenomes) {
    bo::BoBuilder<Real> builder(Real::make({{0.0, 1.0}, {0.0, 1.0}}).value(), Objective::Minimize);
    builder.seed = 5;
    auto b = std::move(builder).build().value();
    auto p = b.random_point(3, 1, {}, {});
    ASSERT_TRUE(p.has_value());
    // Repeating a key and sub-key repeats the point, so earlier calls must not shift later ones.
    EXPECT_EQ(b.random_point(3, 1, {}, {}), p);
    EXPECT_NE(b.random_point(3, 2, {}, {}), p);
    // Sub-key 0 is the key's own stream.
    auto direct = varnexis::rng::StreamRng::seed_from_u64(5).derive(3).derive(3);
    auto first = bo::space::Space<Real>::random_genome(b.state().representation, direct);
    EXPECT_EQ(b.random_point(3, 0, {}, {}), first);
    // A genome to avoid is skipped; the next draw of the same stream comes instead.
    std::vector<Reals> avoid{*p};
    auto other = b.random_point(3, 1, avoid, {});
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(*other, *p);
    // -0.0 and +0.0 are different genomes.
    Reals zero{{0.0, 0.5}}, negative{{-0.0, 0.5}};
    // Plain double comparison would call these equal.
    EXPECT_FALSE(zero == negative);
}

TEST(BayesRandomPoint, ExhaustedLatticeGivesNothingAndTheLastPointIsFound) {
    bo::BoBuilder<Integer> builder(Integer::make({{0, 1}, {0, 1}}).value(), Objective::Minimize);
    builder.seed = 9;
    auto b = std::move(builder).build().value();
    ASSERT_EQ(b.state().design_points.size(), 4u);  // the default 6 shrinks to the lattice
    tell_design(b, {1, 2, 3, 4});
    // All four points have been told, so none is left to propose.
    EXPECT_FALSE(b.random_point(1, 0, {}, {}).has_value());
    EXPECT_TRUE(b.is_finished());

    bo::BoBuilder<Integer> three(Integer::make({{0, 1}, {0, 1}}).value(), Objective::Minimize);
    three.seed = 9;
    three.initial_points = 3;
    auto c = std::move(three).build().value();
    // Three of the four points are now used, leaving exactly one for `random_point` to return.
    tell_design(c, {1, 2, 3});
    EXPECT_FALSE(c.is_finished());
    auto last = c.random_point(1, 0, {}, {});
    ASSERT_TRUE(last.has_value());
    for (const auto& ind : c.population().individuals) EXPECT_NE(ind.genome(), *last);
}

TEST(BayesRandomPoint, LastFreeLatticePointIsFoundAmongThousands) {
    bo::BoBuilder<Integer> builder(Integer::make({{0, 2999}}).value(), Objective::Minimize);
    builder.seed = 2;
    auto b = std::move(builder).build().value();
    std::vector<Integers> known;
    for (std::int64_t v = 0; v < 3000; ++v)
        if (v != 1234) known.push_back(I({v}));
    // Two avoid lists together leave one point; the draws rarely hit it, the listing must.
    std::span<const Integers> all(known);
    EXPECT_EQ(b.random_point(1, 0, all.first(1500), all.subspan(1500)), I({1234}));
    // Growing the vector may reallocate it and invalidate `all`, so the last call passes `known`
    // itself.
    known.push_back(I({1234}));
    EXPECT_FALSE(b.random_point(1, 0, known, {}).has_value());
}

TEST(BayesUnitOfDeathTest, RealPointsExtrapolateAndLatticePointsSnap) {
    bo::BoBuilder<Real> rb(Real::make({{0.0, 2.0}, {3.0, 3.0}}).value(), Objective::Minimize);
    rb.seed = 1;
    auto r = std::move(rb).build().value();
    // 3.0 / 2.0 = 1.5 is kept unclamped, and the fixed gene's 99.0 is dropped.
    EXPECT_EQ(r.unit_of(std::vector<double>{3.0, 99.0}), std::vector<double>{1.5});

    bo::BoBuilder<Integer> ib(Integer::make({{0, 5}, {0, 4}}).value(), Objective::Minimize);
    ib.seed = 1;
    auto i = std::move(ib).build().value();
    // 7.4 snaps to the bound 5, giving 1.0; 1.6 rounds to 2, giving 2 / 4 = 0.5.
    EXPECT_EQ(i.unit_of(std::vector<double>{7.4, 1.6}), (std::vector<double>{1.0, 0.5}));
    // A wrong gene count ends the process, so the check needs a death test.
    EXPECT_DEATH(i.unit_of(std::vector<double>{1.0}), "a genome of 2 genes");
}
