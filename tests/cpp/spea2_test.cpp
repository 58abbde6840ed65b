// SPEA2 driven by hand through ask and tell and by the multi-objective engine:
// the builder's checks, the strength fitness, the archive truncation, the
// parent tournament, the environmental selection on hand-made scores, the
// stored front, convergence on a ZDT1-like problem, and exact continuation
// after a save and restore.
#include "multi/spea2.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "genome/adaptive.hpp"
#include "genome/binary.hpp"
#include "genome/permutation.hpp"
#include "genome/real.hpp"
#include "multi/engine_impl.hpp"
#include "multi/spea2_impl.hpp"
#include "multi_algorithm_testing.hpp"
#include "operator/crossover.hpp"
#include "operator/mutate.hpp"

namespace {

using namespace varnexis;
using namespace multi_testing;
using fitness::Objective;
using genome::real::Real;
using genome::real::Reals;
using multi::scores::Scores;
using multi::spea2::Scratch;
using operators::crossover::SimulatedBinaryCrossover;
using operators::mutate::PolynomialMutation;

using Algo = multi::spea2::Spea2<Real, SimulatedBinaryCrossover, PolynomialMutation, 2>;
using Ind = Algo::Individual;
// Checked at compile time, so a member that drifts from what the concept asks for stops the build
// here, before it can surface inside the engine's templates.
static_assert(multi::algorithm::MultiObjectiveAlgorithm<Algo>);

// Leaves the population size and seed unset, so each test adds what it needs before `build`. The
// gene mutation rate is 1 / genes, about one changed gene per child: 30 genes give 1/30. `genes`
// must be at least 1, since the rate divides by it and the result is dereferenced unchecked.
auto real_builder(std::size_t genes = 30) {
    return multi::spea2::builder<2>(unit_box(genes), SimulatedBinaryCrossover{15.0},
                                    *PolynomialMutation::per_gene(1.0 / double(genes), 20.0), kMinMin);
}

// Unwraps the result of `build` without a check, so pass a size the builder accepts, 2 or more.
// Equal arguments must give equal states: the serial and pooled runs and the checkpoint tests each
// start from separate calls and compare what follows.
Algo built(std::uint64_t size, std::uint64_t seed, std::size_t genes = 30) {
    return *real_builder(genes).population_size(size).seed(seed).build();
}

// A crossover for any kind with swappable genes; `on` false is the kind's
// "no crossover" choice, which the rate checks treat differently.
struct Exchange {
    bool on = true;
    template <class Rep, class G>
    void crossover(const Rep&, G& a, G& b, rng::StreamRng& rng) const {
        // When off, this returns without touching `rng`, so the stream stays where it was.
        if (on) a.swap_uniform(b, rng, 0.5);
    }
    bool recombines() const noexcept { return on; }
    // The algorithm's encoding includes its operators, so the flag has to be stored. `read` must
    // take back exactly this one boolean, or the fields after it would be read from the wrong
    // place.
    void write(compact::Writer& w) const { w.boolean(on); }
    static compact::Decoded<Exchange> read(compact::Reader& r) {
        VX_TRY(bool on, r.boolean());
        return Exchange{on};
    }
};

// ---- building ----------------------------------------------------------------

TEST(Spea2Build, TheFirstFailingCheckIsReported) {
    // Judged against the three-gene unit box: `inside` is valid, `short_one` has a gene too few,
    // and `outside` has gene 1 at 2.0, above the upper bound of 1.
    const Reals inside{std::vector<double>(3, 0.5)};
    const Reals short_one{{0.5, 0.5}};
    const Reals outside{{0.5, 2.0, 0.5}};
    struct Case {
        const char* what;
        // An empty value means the size setter isn't called at all, which is a different error
        // from a size of 0.
        std::optional<std::uint64_t> size;
        double cr, mr;
        bool recombines;
        std::vector<Reals> initial;
        std::string message;
    };
    const std::string both_zero =
        "invalid setting `mutation_rate`: crossover_rate and mutation_rate are both 0, so every child would be a "
        "copy of a parent";
    const std::string no_crossover =
        "invalid setting `mutation_rate`: mutation_rate is 0 and the crossover doesn't recombine (NoCrossover), so "
        "every child would be a copy of a parent";
    // Several cases carry two faults at once, and the message shows which check runs first: size,
    // then rates, then the number of genomes, then each genome in list order. With size 2, rate
    // 1.5 and three genomes, the rate is reported. The case at the cap uses a bad rate, so the
    // build ends at that check and no population of 16777216 is made. A rate of -0.0 counts as 0.
    const Case cases[] = {
        {"no size beats bad rates", std::nullopt, 2.0, -1.0, true, {}, "missing setting `population_size`"},
        {"size 0", 0, 0.9, 1.0, true, {}, "invalid setting `population_size`: SPEA2 needs at least 2 individuals, got 0"},
        {"size 1 beats a bad rate", 1, 2.0, 1.0, true, {},
         "invalid setting `population_size`: SPEA2 needs at least 2 individuals, got 1"},
        {"above the cap", 16777217, 0.9, 1.0, true, {},
         "invalid setting `population_size`: must be at most 16777216 (2^24), got 16777217"},
        {"the cap itself passes the size check", 16777216, 1.5, 1.0, true, {},
         "invalid setting `crossover_rate`: must be between 0 and 1, got 1.5"},
        {"a bad rate beats too many genomes", 2, 1.5, 1.0, true, {inside, inside, inside},
         "invalid setting `crossover_rate`: must be between 0 and 1, got 1.5"},
        {"a NaN rate", 2, kNaN, 1.0, true, {outside},
         "invalid setting `crossover_rate`: must be between 0 and 1, got NaN"},
        {"both rates 0", 2, 0.0, -0.0, true, {}, both_zero},
        {"no mutation without crossover", 2, 0.5, 0.0, false, {}, no_crossover},
        {"the count beats an invalid genome", 10, 0.9, 1.0, true, std::vector<Reals>(11, inside),
         "invalid setting `initial_genomes`: at most the population size 10, got 11"},
        {"the first invalid genome", 4, 0.9, 1.0, true, {inside, short_one, outside},
         "invalid genome: expected 3 genes, got 2"},
        {"a gene outside its range", 4, 0.9, 1.0, true, {outside}, "invalid genome: gene 1 is 2, outside 0.0..=1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = multi::spea2::builder<2>(unit_box(3), Exchange{c.recombines}, Keep{}, kMinMin)
                     .crossover_rate(c.cr)
                     .mutation_rate(c.mr)
                     .initial_genomes(c.initial);
        if (c.size) b.population_size(*c.size);
        auto a = std::move(b).build();
        // Must be an ASSERT: the next line reads `error()`, which a successful result doesn't
        // have.
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().message(), c.message);
    }
    // Mutation rate 0 is fine while a real crossover does the work.
    EXPECT_TRUE(multi::spea2::builder<2>(unit_box(3), Exchange{}, Keep{}, kMinMin)
                    .population_size(2)
                    .mutation_rate(0.0)
                    .crossover_rate(0.5)
                    .build());
}

TEST(Spea2Build, InitialGenomesAreCheckedByTheirKind) {
    using genome::binary::Binary;
    using genome::binary::Bits;
    using genome::permutation::Order;
    using genome::permutation::Permutation;
    using genome::adaptive::AdaptiveReal;
    using genome::adaptive::AdaptiveReals;

    // Four bits are expected and five given, so the refusal has to come from the binary kind's own
    // check, worded in bits rather than genes.
    auto bits = multi::spea2::builder<2>(*Binary::make(4), Exchange{}, Keep{}, kMinMin)
                    .population_size(3)
                    .initial_genomes(std::vector<Bits>{Bits::from_bools(std::vector<bool>(5, true))})
                    .build();
    ASSERT_FALSE(bits);
    EXPECT_EQ(bits.error().message(), "invalid genome: expected 4 bits, got 5");

    // The given order has the right length and is accepted as the first member. The build after it
    // differs in passing an order of length 2 to a permutation of 4.
    auto order = multi::spea2::builder<3>(*Permutation::make(4), Keep{}, Keep{},
                                          {Objective::Minimize, Objective::Maximize, Objective::Minimize})
                     .population_size(3)
                     .initial_genomes(std::vector<Order>{*Order::make({3, 1, 0, 2})})
                     .build();
    ASSERT_TRUE(order);
    EXPECT_EQ(order->population().individuals[0].genome(), *Order::make({3, 1, 0, 2}));
    auto wrong = multi::spea2::builder<2>(*Permutation::make(4), Keep{}, Keep{}, kMinMin)
                     .population_size(3)
                     .initial_genomes(std::vector<Order>{*Order::make({1, 0})})
                     .build();
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "invalid genome: expected 4 genes, got 2");

    // The genes are valid in every round, so the step alone can cause the refusal. Zero, a
    // negative number, infinity and NaN cover both halves of the rule, positive and finite.
    const auto rep = *AdaptiveReal::make(unit_box(2), 0.3);
    for (double step : {0.0, -1.0, kInf, kNaN}) {
        SCOPED_TRACE(step);
        AdaptiveReals g;
        g.genes = {0.5, 0.5};
        g.step = step;
        auto a = multi::spea2::builder<2>(rep, Exchange{}, Keep{}, kMinMin)
                     .population_size(2)
                     .initial_genomes(std::vector<AdaptiveReals>{g})
                     .build();
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().message(),
                  "invalid genome: the step size must be positive and finite, got " + text::plain(step));
    }
}

TEST(Spea2Build, AFreshStateHoldsTheGivenGenomesFirstAndNothingElse) {
    // Two given genomes fill a population of 2 and leave the random stream untouched. With a
    // population of 5 they take slots 0 and 1, and slots 2 to 4 are drawn from the seed's stream.
    std::vector<Reals> given{Reals{{0.1, 0.2}}, Reals{{0.3, 0.4}}};
    auto full = *real_builder(2).population_size(2).seed(9).initial_genomes(given).build();
    EXPECT_EQ(full.population().individuals[0].genome(), given[0]);
    EXPECT_EQ(full.population().individuals[1].genome(), given[1]);
    EXPECT_TRUE(full.rng() == rng::StreamRng::seed_from_u64(9));  // nothing drawn for a full list

    auto a = *real_builder(2).population_size(5).seed(9).initial_genomes(given).build();
    ASSERT_EQ(a.population().size(), 5u);
    EXPECT_EQ(a.population().individuals[1].genome(), given[1]);
    // A second stream from the same seed replays the draws in slot order. Comparing the two
    // streams afterwards shows that the build drew those three genomes and nothing more; an extra
    // draw would change every later generation for a given seed.
    auto stream = rng::StreamRng::seed_from_u64(9);
    const Real box = unit_box(2);
    for (std::size_t k = 2; k < 5; ++k) EXPECT_EQ(a.population().individuals[k].genome(), box.random_genome(stream));
    EXPECT_TRUE(a.rng() == stream);
    for (const auto& m : a.population().individuals) {
        EXPECT_FALSE(m.fitness);
        EXPECT_EQ(m.age, 0u);
    }
    EXPECT_FALSE(a.started() || a.asked());
    // The counters are unsigned, so a sum of 0 stands for three zeros.
    EXPECT_EQ(a.generation() + a.evaluations() + a.last_improvement(), 0u);
    EXPECT_TRUE(a.fitness().empty() && a.offspring().empty() && a.pending().empty() && a.front().empty() &&
                a.rejected().empty() && a.spares().empty());
    EXPECT_EQ(a.crossover_rate(), 0.9);
    EXPECT_EQ(a.mutation_rate(), 1.0);
    EXPECT_TRUE(a.variation().eliminate_duplicates);

    // Without a seed one is drawn and kept: a build with it is the same state.
    auto drawn = *real_builder(4).population_size(6).build();
    EXPECT_EQ(bytes_of(*real_builder(4).population_size(6).seed(drawn.seed()).build()), bytes_of(drawn));
}

// ---- strength fitness ------------------------------------------------------------

TEST(Spea2StrengthFitness, StrengthRawFitnessAndDensityOfAHandMadeSet) {
    // (2, 2) is dominated by the other three, which dominate nothing else.
    // Both objectives span 2, n = 4 gives k = 2.
    const std::vector<Scores<2>> s{s2(0, 2), s2(1, 1), s2(2, 0), s2(2, 2)};
    // Strength counts the members one dominates, and raw fitness sums the strengths of one's
    // dominators: (2, 2) gets 1 + 1 + 1 = 3. Density adds 1 / (d + 2), where d is the distance to
    // the k-th nearest member. For (0, 2) the sorted distances are h, 1 and sqrt(2), so the second
    // gives 1/3; (1, 1) has h three times and gets 1 / (h + 2). Lower is better, and a
    // non-dominated member stays below 1.
    Scratch sc;
    multi::spea2::strength_fitness<2>(s, kMinMin, sc);
    EXPECT_EQ(sc.strength, (std::vector<std::uint64_t>{1, 1, 1, 0}));
    EXPECT_EQ(sc.raw, (std::vector<std::uint64_t>{0, 0, 0, 3}));
    const double h = std::sqrt(0.5);  // half a span in both objectives
    // Row by row, n * n values. The diagonal is infinite so that a member can't be counted as its
    // own nearest neighbour.
    EXPECT_EQ(sc.distances, (std::vector<double>{kInf, h, std::sqrt(2.0), 1, h, kInf, h, h, std::sqrt(2.0), h, kInf,
                                                 1, 1, h, 1, kInf}));
    EXPECT_EQ(sc.fitness, (std::vector<double>{1 / 3.0, 1 / (h + 2), 1 / 3.0, 3 + 1 / 3.0}));

    // Maximising both turns it round: (2, 2) dominates (0, 2), (1, 1), (2, 0).
    multi::spea2::strength_fitness<2>(s, {Objective::Maximize, Objective::Maximize}, sc);
    EXPECT_EQ(sc.strength, (std::vector<std::uint64_t>{0, 0, 0, 3}));
    EXPECT_EQ(sc.raw, (std::vector<std::uint64_t>{3, 3, 3, 0}));
}

TEST(Spea2StrengthFitness, ConstraintsAndFailuresRankBelowFeasibleMembers) {
    // Feasible, two infeasible at 0.5 that do not dominate each other, one at
    // 2, one failed.
    const std::vector<Scores<2>> s{s2(1, 1), s2(0, 0, 0.5), s2(5, 5, 0.5), s2(0, 0, 2.0), kFailed};
    Scratch sc;
    multi::spea2::strength_fitness<2>(s, kMinMin, sc);
    // The feasible member dominates the other four, each member at 0.5 dominates the one at 2 and
    // the failed one, and the one at 2 dominates the failed one. Summing the dominators' strengths
    // gives 4 for the members at 0.5, 4 + 2 + 2 = 8 for the next and 4 + 2 + 2 + 1 = 9 for the
    // failed one.
    EXPECT_EQ(sc.strength, (std::vector<std::uint64_t>{4, 2, 2, 1, 0}));
    EXPECT_EQ(sc.raw, (std::vector<std::uint64_t>{0, 4, 4, 8, 9}));
    EXPECT_EQ(sc.fitness[4], 9.0);  // no neighbour at all: no density
    for (std::size_t j = 0; j < 5; ++j) {
        EXPECT_EQ(sc.distances[4 * 5 + j], kInf);
        EXPECT_EQ(sc.distances[j * 5 + 4], kInf);
    }
    // Infeasible members are measured like feasible ones: the spans are 5.
    const double fifth = 1.0 / 5.0;
    EXPECT_EQ(sc.distances[0 * 5 + 1], std::sqrt(fifth * fifth + fifth * fifth));
    // Both members sit at (0, 0) with violations of 0.5 and 2, so a distance of 0 shows that the
    // violation plays no part in it.
    EXPECT_EQ(sc.distances[1 * 5 + 3], 0.0);

    // Failed members don't dominate each other, so raw fitness is 0, and without a measurable
    // neighbour no density is added. The result 0.0 is below 1, which makes a wholly failed set
    // count as non-dominated in the survival step.
    multi::spea2::strength_fitness<2>(std::vector<Scores<2>>(3, kFailed), kMinMin, sc);
    EXPECT_EQ(sc.fitness, (std::vector<double>(3, 0.0)));
}

TEST(Spea2StrengthFitness, EdgeSizesScalesAndNeighbours) {
    Scratch sc;
    // The same scratch serves calls of different sizes in this test, so each call has to resize
    // and refill it; here the empty input must leave every vector empty.
    multi::spea2::strength_fitness<2>(std::span<const Scores<2>>{}, kMinMin, sc);
    EXPECT_TRUE(sc.strength.empty() && sc.raw.empty() && sc.fitness.empty() && sc.distances.empty());

    multi::spea2::strength_fitness<2>(std::vector<Scores<2>>{s2(3, 4)}, kMinMin, sc);
    EXPECT_EQ(sc.fitness, (std::vector<double>{0.0}));
    EXPECT_EQ(sc.distances, (std::vector<double>{kInf}));

    // Two non-dominated members: k = 1, D = 1 / (d + 2), the spans unit.
    multi::spea2::strength_fitness<2>(std::vector<Scores<2>>{s2(0, 1), s2(1, 0)}, kMinMin, sc);
    EXPECT_EQ(sc.fitness, (std::vector<double>(2, 1 / (std::sqrt(2.0) + 2))));

    // Infinite values do not widen the scale (the only finite f2 is 5, so f2
    // is unscaled); a shared infinity adds nothing, a differing one makes the
    // pair infinitely far.
    multi::spea2::strength_fitness<2>(std::vector<Scores<2>>{s2(0, kInf), s2(1, kInf), s2(4, 5)},
                                      {Objective::Maximize, Objective::Minimize}, sc);
    // f1 spans 0 to 4, so the step from 0 to 1 is 1/4, and the infinity both members share in f2
    // adds nothing.
    EXPECT_EQ(sc.distances[0 * 3 + 1], 0.25);
    EXPECT_EQ(sc.distances[0 * 3 + 2], kInf);
    // f1 is maximised here. (4, 5) is better than both others in both objectives, while (1, inf)
    // beats (0, inf) on f1 and ties on f2, which is enough to dominate it.
    EXPECT_EQ(sc.strength, (std::vector<std::uint64_t>{0, 1, 2}));

    // Identical points neither dominate each other nor stand apart: D = 0.5
    // for k = 1.
    multi::spea2::strength_fitness<2>(std::vector<Scores<2>>{s2(1, 1), s2(1, 1), s2(0, 5)}, kMinMin, sc);
    EXPECT_EQ(sc.distances[0 * 3 + 1], 0.0);
    EXPECT_EQ(sc.fitness[0], 0.5);
    EXPECT_EQ(sc.fitness[1], 0.5);

    // n = 9 gives k = 3; a member with fewer than 3 measurable others (the
    // rest failed) gets no density.
    std::vector<Scores<2>> lonely(9, kFailed);
    lonely[0] = s2(0, 1);
    lonely[1] = s2(1, 0);
    lonely[2] = s2(0.5, 0.5);
    // Each of the three measurable members has two finite distances, so its third nearest is
    // infinitely far. Raw fitness is 0 as well, since none of the three dominates another, and 0.0
    // remains.
    multi::spea2::strength_fitness<2>(lonely, kMinMin, sc);
    EXPECT_EQ(sc.fitness[0], 0.0);
    EXPECT_EQ(sc.fitness[2], 0.0);
}

// ---- truncation -----------------------------------------------------------------

// The distance matrix of points on a line.
std::vector<double> line(const std::vector<double>& x) {
    const std::size_t n = x.size();
    // Uses the layout that `strength_fitness` produces, infinite diagonal included, so `truncate`
    // can be tested without any scores.
    std::vector<double> d(n * n, kInf);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (i != j) d[i * n + j] = std::abs(x[i] - x[j]);
    return d;
}

TEST(Spea2Truncate, RemovesTheMostCrowdedByNearestThenNextNearest) {
    struct Case {
        const char* what;
        std::vector<double> x;
        // Indices into `x`. Their order matters: on equal distance lists the entry nearest the
        // front of this list is removed, whatever its index, and the survivors keep their order.
        // From {3, 1, 2, 0} with four identical points, 3 goes first, then 1, leaving {2, 0}.
        std::vector<std::size_t> selected;
        std::size_t target;
        std::vector<std::size_t> kept;
    };
    const Case cases[] = {
        // 1 and 1.5 share the nearest distance; 1's second nearest is closer.
        // Then 0, 1.5 and 3 share 1.5, and 1.5's second nearest decides. The
        // unselected member 5 takes no part.
        {"nearest, then second nearest", {1, 10, 0, 1.5, 3, 1.2}, {1, 2, 3, 0, 4}, 3, {1, 2, 4}},
        {"identical points go first", {0, 4, 4, 8}, {0, 1, 2, 3}, 3, {0, 2, 3}},
        {"equal lists: from the front", {0, 0, 0, 0}, {3, 1, 2, 0}, 2, {2, 0}},
        {"nothing to remove", {0, 1, 2}, {2, 0}, 2, {2, 0}},
        {"short of the target", {0, 1, 2}, {1}, 2, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto d = line(c.x);
        // Copied because `truncate` removes entries in place and the case is const. The two
        // vectors after it are working space that the caller supplies.
        auto selected = c.selected;
        std::vector<double> lists;
        std::vector<std::size_t> rows;
        multi::spea2::truncate(selected, d, c.x.size(), c.target, lists, rows);
        EXPECT_EQ(selected, c.kept);
    }

    // Failed members are infinitely far from everyone: all lists are equal.
    std::vector<double> far(16, kInf);
    std::vector<std::size_t> selected{0, 1, 2, 3};
    std::vector<double> lists;
    std::vector<std::size_t> rows;
    multi::spea2::truncate(selected, far, 4, 2, lists, rows);
    EXPECT_EQ(selected, (std::vector<std::size_t>{2, 3}));
}

// ---- tournament -----------------------------------------------------------------

TEST(Spea2Tournament, ViolationThenFitnessThenOneTopBitDecide) {
    // The first draw picks the first entrant from all members, and the second picks the other
    // entrant from those left. With two members that second draw has one possible outcome, yet it
    // still uses up a value from the stream.
    const std::uint64_t low = 0, high = std::uint64_t{1} << 63;  // index(2) of these: 0 and 1
    using Key = std::optional<Scores<2>>;
    struct Case {
        const char* what;
        Key first, second;
        std::vector<double> fitness;
        std::vector<std::uint64_t> draws;
        // The index of the winning member, not the position of the entrant. `drawn` is the number
        // of stream values used, 2 for a decided match and 3 when a tie needs a bit.
        std::uint64_t winner;
        std::size_t drawn;
    };
    // On a tie a clear top bit keeps the first entrant and a set one takes the second. In "equal
    // fitness ties" the first draw is high, so member 1 enters first and member 0 second; the set
    // bit then picks member 0.
    const Case cases[] = {
        {"feasible beats violated, whatever the fitness", s2(0, 0), s2(0, 0, 0.5), {5.0, 0.1}, {low, low}, 0, 2},
        {"feasible second entrant", s2(0, 0, 0.5), s2(0, 0), {0.1, 5.0}, {low, low}, 1, 2},
        {"equal violations tie: bit set", s2(0, 0, 0.5), s2(9, 9, 0.5), {0.1, 5.0}, {low, low, high}, 1, 3},
        {"equal violations tie: bit clear", s2(0, 0, 0.5), s2(9, 9, 0.5), {0.1, 5.0}, {low, low, low}, 0, 3},
        {"smaller violation", s2(0, 0, 2.0), s2(0, 0, 0.5), {0.1, 5.0}, {low, low}, 1, 2},
        {"lower fitness", s2(0, 0), s2(1, 1), {0.25, 1.3}, {high, low}, 0, 2},
        {"equal fitness ties", s2(0, 0), s2(1, 1), {0.5, 0.5}, {high, low, high}, 0, 3},
        {"failed loses", kFailed, s2(0, 0, 7.0), {0.0, 9.0}, {low, low}, 1, 2},
        {"unevaluated loses", std::nullopt, s2(0, 0), {0.0, 9.0}, {low, low}, 1, 2},
        {"two failed tie", kFailed, std::nullopt, {0.0, 1.0}, {low, low, low}, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The key folds violation and failure into one number that is compared before fitness. A
        // failed and an unevaluated member must get equal keys, since they tie, and that key must
        // lose even to a violation of 7.
        const std::vector<double> keys{multi::spea2::constraint_key<2>(c.first),
                                       multi::spea2::constraint_key<2>(c.second)};
        auto rng = rng::StreamRng::scripted(c.draws);
        EXPECT_EQ(multi::spea2::binary_tournament(keys, c.fitness, rng), c.winner);
        // An extra draw, or one left out, would shift the stream for every later choice, so the
        // count is checked along with the winner.
        EXPECT_EQ(rng.scripted_consumed(), c.drawn);
    }
    // Over more members the second entrant skips the first: member 2 of 4,
    // then draw 2 of the other 3, which is member 3.
    auto rng = rng::StreamRng::scripted(std::vector<std::uint64_t>{high, ~std::uint64_t{0}});
    // Member 3 has fitness 9 against 0 for member 2, so the match is decided without a tie bit and
    // the two scripted values are enough.
    EXPECT_EQ(multi::spea2::binary_tournament(std::vector<double>(4, 0.0), std::vector<double>{0, 0, 0, 9}, rng), 2u);
}

// ---- ask and tell -----------------------------------------------------------------

TEST(Spea2AskTell, CallsOutOfTurnAreRefusedWithoutChange) {
    auto a = built(8, 1, 3);
    expect_tell_without_ask_refused(a);
    expect_first_ask_lists_the_population(a, 8);

    std::vector<Scores<2>> seven(7, s2(1, 1));
    const auto before = bytes_of(a);
    auto short_tell = a.tell(seven);
    ASSERT_FALSE(short_tell);
    EXPECT_EQ(short_tell.error().message(), "expected 8 fitness values, got 7");
    EXPECT_EQ(bytes_of(a), before);
    auto empty_tell = a.tell({});
    ASSERT_FALSE(empty_tell);
    EXPECT_EQ(empty_tell.error().message(), "expected 8 fitness values, got 0");
    // Neither refusal closed the open ask: the same eight candidates are still listed, and the
    // tell with eight scores that follows is accepted.
    EXPECT_EQ(a.ask().size(), 8u);
    seven.push_back(s2(0, 0));
    ASSERT_TRUE(a.tell(seven));
    const auto told = bytes_of(a);
    EXPECT_FALSE(a.tell(seven));
    EXPECT_EQ(bytes_of(a), told);

    expect_repeated_ask_draws_nothing(a, a.ask());
}

TEST(Spea2AskTell, TheFirstTellRanksTheArchiveAndKeepsItsDistinctFirstFront) {
    // Members 1 and 3 share a genome and a non-dominated point; 0 and 2 are
    // the front's ends, 4 is dominated, 5 is infeasible.
    std::vector<Reals> genomes{Reals{{0.0}}, Reals{{0.5}}, Reals{{1.0}}, Reals{{0.5}}, Reals{{0.7}}, Reals{{0.9}}};
    auto a = *real_builder(1).population_size(6).seed(3).initial_genomes(genomes).build();
    a.ask();
    // One score per member, in the order `ask` listed them. The last has the best objectives of
    // all, but its violation of 1 must keep it off the front.
    const std::vector<Scores<2>> scores{s2(0, 4), s2(2, 2), s2(4, 0), s2(2, 2), s2(3, 3), s2(0, 0, 1.0)};
    ASSERT_TRUE(a.tell(scores));
    EXPECT_EQ(a.generation(), 0u);
    EXPECT_EQ(a.evaluations(), 6u);
    EXPECT_EQ(a.last_improvement(), 0u);
    EXPECT_TRUE(a.started() && !a.asked());
    Scratch expected;
    multi::spea2::strength_fitness<2>(scores, kMinMin, expected);
    EXPECT_EQ(vec(a.fitness()), expected.fitness);
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(a.population().individuals[k].genome(), genomes[k]);
        EXPECT_EQ(a.population().individuals[k].fitness, scores[k]);
        EXPECT_EQ(a.population().individuals[k].age, 0u);
    }
    // Four members are non-dominated, and the one repeating the genome at index 1 is left out, so
    // three remain in archive order. The archive itself keeps both copies.
    ASSERT_EQ(a.front().size(), 3u);
    EXPECT_EQ(a.front()[0].genome(), genomes[0]);
    EXPECT_EQ(a.front()[1].genome(), genomes[1]);
    EXPECT_EQ(a.front()[2].genome(), genomes[2]);
    EXPECT_TRUE(a.rejected().empty() && a.spares().empty());
}

// Builds an archive of three with the given scores and breeds three children
// that all need scores.
Algo three_told(const std::vector<Scores<2>>& archive, std::uint64_t seed) {
    auto a = built(3, seed, 4);
    a.ask();
    EXPECT_TRUE(a.tell(archive));
    a.ask();
    EXPECT_EQ(a.pending().size(), 3u);
    return a;
}

TEST(Spea2Survival, TooFewNonDominatedAreFilledByFitnessArchiveFirstOnTies) {
    // Union: archive (0, 1) (3, 3) (2, 2), children (1, 0) (2, 2) (4, 4).
    // (0, 1) and (1, 0) are non-dominated; the two (2, 2) tie on fitness and
    // the archive's goes first.
    auto a = three_told({s2(0, 1), s2(3, 3), s2(2, 2)}, 11);
    // Parents and children are copied before the tell, because selection replaces the archive and
    // empties the offspring. In the union, indices 0 to 2 are the archive and 3 to 5 the children.
    const auto parents = a.population().individuals;
    const std::vector<Ind> kids(a.offspring().begin(), a.offspring().end());
    const std::vector<Scores<2>> union_scores{s2(0, 1), s2(3, 3), s2(2, 2), s2(1, 0), s2(2, 2), s2(4, 4)};
    Scratch expected;
    multi::spea2::strength_fitness<2>(union_scores, kMinMin, expected);
    // (0, 1) and (1, 0) each dominate four members, so both (2, 2) points have a raw fitness of 8.
    // They also share their density, which leaves union order to decide the last place.
    ASSERT_EQ(expected.fitness[2], expected.fitness[4]);

    ASSERT_TRUE(a.tell(std::vector<Scores<2>>{s2(1, 0), s2(2, 2), s2(4, 4)}));
    const auto& pop = a.population().individuals;
    ASSERT_EQ(pop.size(), 3u);
    EXPECT_EQ(pop[0].genome(), parents[0].genome());
    EXPECT_EQ(pop[1].genome(), kids[0].genome());
    EXPECT_EQ(pop[2].genome(), parents[2].genome());
    EXPECT_EQ(pop[0].age, 1u);
    EXPECT_EQ(pop[1].age, 0u);
    EXPECT_EQ(pop[2].age, 1u);
    // The stored fitness is the value computed over the union of six, carried along with each
    // survivor. It isn't worked out again for the three that remain.
    EXPECT_EQ(vec(a.fitness()), (std::vector<double>{expected.fitness[0], expected.fitness[3], expected.fitness[2]}));
    // `rejected` lists the children that lost. The parent that lost, (3, 3), isn't among them; its
    // genome goes straight to the spares.
    ASSERT_EQ(a.rejected().size(), 2u);
    EXPECT_EQ(a.rejected()[0].genome(), kids[1].genome());
    EXPECT_EQ(a.rejected()[1].genome(), kids[2].genome());
    EXPECT_EQ(a.rejected()[1].fitness, s2(4, 4));
    ASSERT_FALSE(a.spares().empty());
    EXPECT_EQ(a.spares().buffers().back(), parents[1].genome());
    EXPECT_TRUE(a.offspring().empty());
    EXPECT_EQ(a.generation(), 1u);
    EXPECT_EQ(a.evaluations(), 6u);
    ASSERT_EQ(a.front().size(), 2u);
    EXPECT_EQ(a.last_improvement(), 1u);  // (1, 0) is new

    // The next selection first hands last generation's losers to the spares;
    // children dominated by the whole archive all lose.
    a.ask();
    ASSERT_EQ(a.pending().size(), 3u);
    // Taken after `ask`, so that any buffers breeding uses are already out of the count. The tell
    // then adds the two children rejected a generation ago, while the three just rejected wait in
    // `rejected` for the next selection.
    const std::size_t after_breeding = a.spares().size();
    const auto kept = a.population().individuals;
    ASSERT_TRUE(a.tell(std::vector<Scores<2>>(3, s2(9, 9))));
    EXPECT_EQ(a.spares().size(), after_breeding + 2);
    EXPECT_EQ(a.rejected().size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(a.population().individuals[k].genome(), kept[k].genome());
    EXPECT_EQ(a.population().individuals[0].age, 2u);
    EXPECT_EQ(a.last_improvement(), 1u);
}

TEST(Spea2Survival, TooManyNonDominatedAreTruncatedInUnionOrder) {
    // Six evenly spaced points on one line, all non-dominated: the inner
    // crowded ones go, the union's members 0, 3 and 5 stay.
    auto a = three_told({s2(0, 5), s2(1, 4), s2(2, 3)}, 12);
    const auto parents = a.population().individuals;
    const std::vector<Ind> kids(a.offspring().begin(), a.offspring().end());
    const std::vector<Scores<2>> union_scores{s2(0, 5), s2(1, 4), s2(2, 3), s2(3, 2), s2(4, 1), s2(5, 0)};
    Scratch expected;
    multi::spea2::strength_fitness<2>(union_scores, kMinMin, expected);
    std::vector<std::size_t> kept{0, 1, 2, 3, 4, 5};
    multi::spea2::truncate(kept, expected.distances, 6, 3, expected.lists, expected.list_rows);
    // Count distances in steps between neighbouring points. Members 2 and 3 both have 1, 1, 2, 2,
    // 3, and the earlier one goes. Of the rest, 4 has neighbours at 1 and 1 and goes next. Member
    // 1, with 1 and 2 against 1 and 3 for member 0, goes last.
    ASSERT_EQ(kept, (std::vector<std::size_t>{0, 3, 5}));

    ASSERT_TRUE(a.tell(std::vector<Scores<2>>{s2(3, 2), s2(4, 1), s2(5, 0)}));
    const auto& pop = a.population().individuals;
    // Survivors are stored in union order, so kids[0] and kids[2], union members 3 and 5, follow
    // the parent.
    EXPECT_EQ(pop[0].genome(), parents[0].genome());
    EXPECT_EQ(pop[1].genome(), kids[0].genome());
    EXPECT_EQ(pop[2].genome(), kids[2].genome());
    EXPECT_EQ(vec(a.fitness()), (std::vector<double>{expected.fitness[0], expected.fitness[3], expected.fitness[5]}));
    ASSERT_EQ(a.rejected().size(), 1u);
    EXPECT_EQ(a.rejected()[0].genome(), kids[1].genome());
    EXPECT_EQ(a.front().size(), 3u);
}

TEST(Spea2Survival, AllFailedKeepsTheLastMembersOfTheUnion) {
    auto a = three_told({kFailed, kFailed, kFailed}, 13);
    ASSERT_EQ(a.front().size(), 3u);  // every member failed: all are the front
    const std::vector<Ind> kids(a.offspring().begin(), a.offspring().end());
    const std::uint64_t improved = a.last_improvement();
    // All six get a fitness of 0, so all count as non-dominated and the choice falls to
    // truncation. Their distances are all infinite, so removal runs from the front of the union:
    // the three parents go and the three children stay.
    ASSERT_TRUE(a.tell(std::vector<Scores<2>>(3, kFailed)));
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(a.population().individuals[k].genome(), kids[k].genome());
        EXPECT_EQ(a.population().individuals[k].age, 0u);
    }
    EXPECT_EQ(vec(a.fitness()), (std::vector<double>(3, 0.0)));
    // The losers are all archive members, and this list holds children only.
    EXPECT_TRUE(a.rejected().empty());
    EXPECT_EQ(a.last_improvement(), improved);  // a failed front never gains
}

TEST(Spea2Survival, AGenerationOfInheritedScoresNeedsNoEvaluation) {
    // With no change to any genome and duplicates allowed, every child is a
    // copy of a parent and carries its scores.
    auto a = *multi::spea2::builder<2>(unit_box(2), Keep{}, Keep{}, kMinMin)
                  .eliminate_duplicates(false)
                  .population_size(4)
                  .seed(8)
                  .build();
    expect_inherited_generation_needs_no_evaluation(a);
    EXPECT_EQ(a.population().size(), 4u);
}

// ---- whole runs -------------------------------------------------------------------

using Engine = multi::engine::MultiEngine<Algo, Zdt1>;

TEST(Spea2Run, ConvergesToTheFrontOfAZdt1LikeProblemUnderTheEngine) {
    auto serial = Engine(built(40, 2024), Zdt1{}).stop_when(engine::stop::Stop::generations(300)).run();
    ASSERT_TRUE(serial);
    ASSERT_GE(serial->front.size(), 25u);
    double lo = 1.0, hi = 0.0;
    for (const auto& m : serial->front) {
        const auto& s = *m.fitness;
        // Distance to the true front, measured in f2 at the same f1.
        EXPECT_LT(s.objective(1) - (1.0 - std::sqrt(s.objective(0))), 0.1);
        lo = std::min(lo, s.objective(0));
        hi = std::max(hi, s.objective(0));
    }
    EXPECT_GT(hi - lo, 0.7);  // spread along the front
    EXPECT_EQ(serial->generations, 300u);

    // Evaluations spread over the worker pool change nothing.
    auto pooled =
        Engine(built(40, 2024), Zdt1{}).stop_when(engine::stop::Stop::generations(300)).parallel(true).run();
    ASSERT_TRUE(pooled);
    EXPECT_EQ(pooled->front, serial->front);
    EXPECT_EQ(pooled->evaluations, serial->evaluations);
}

// ---- stored state -------------------------------------------------------------------

TEST(Spea2Checkpoint, ARestoredStateContinuesBitForBit) {
    auto a = built(12, 77, 5);
    for (int g = 0; g < 5; ++g) generation(a);
    ASSERT_FALSE(a.pending().empty());  // the batch just told is still listed
    // The working space isn't part of the stored state. A restored copy starts with it empty, and
    // the run must still continue identically, so no step may depend on what an earlier selection
    // left there.
    expect_restored_run_continues(a, [](const Algo& b) {
        EXPECT_TRUE(b.scratch().distances.empty() && b.scratch().fitness.empty());
    });
    expect_fresh_state_restores(built(6, 1, 5), 6);
}

TEST(Spea2Checkpoint, AnEngineRunResumedFromItsCheckpointEndsLikeTheUnbrokenRun) {
    // Passes a function rather than a state, so that separate runs can start from equal states
    // built from the same seed.
    expect_resumed_run_ends_like_the_unbroken_one<Engine>([] { return built(16, 5, 6); });
}

TEST(Spea2Checkpoint, TheStoredFieldsAndTheirRefusals) {
    auto a = built(300, 42, 2);
    const auto bytes = bytes_of(a);
    // The variation settings are stored first, so their encoded length is the offset of everything
    // after them.
    const std::size_t variation = compact::encode(a.variation()).size();
    // Senses, size 300, the default rates 0.9 and 1.0, seed 42.
    const std::vector<std::uint8_t> head{0x01, 0x01, 0xAC, 0x02, 0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xEC,
                                         0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F, 0x2A};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + variation, bytes.begin() + variation + head.size()), head);
    // Five empty vectors, then started, asked and three counters of 0.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 10, bytes.end()), std::vector<std::uint8_t>(10, 0));
    // The generator follows the head directly, and its last byte tells whether a normal deviate is
    // cached. It is 0 here, for none.
    const std::size_t spare_at = variation + head.size() + compact::encode(a.rng()).size() - 1;
    ASSERT_EQ(bytes[spare_at], 0x00);

    // Works on a copy each time, so every refusal comes from a single changed byte.
    auto refused = [&](std::size_t at, std::uint8_t value) {
        auto changed = bytes;
        changed[at] = value;
        return decode<Algo>(changed).error();
    };
    EXPECT_EQ(refused(variation, 2), compact::ReadError::Rejected);               // a sense
    EXPECT_EQ(refused(spare_at, 2), compact::ReadError::BadOption);               // the spare deviate
    // The last five bytes are `started`, `asked` and the three counters, one byte each while the
    // counters are small.
    EXPECT_EQ(refused(bytes.size() - 5, 2), compact::ReadError::BadBool);         // started
    EXPECT_EQ(refused(bytes.size() - 1, 0x80), compact::ReadError::InputEnded);  // a counter left open

    auto small = built(4, 42, 2);
    // Every proper prefix must fail with the same error, so a cut-off state can't pass for a
    // complete one, wherever the cut falls.
    auto small_bytes = bytes_of(small);
    for (std::size_t cut = 0; cut < small_bytes.size(); ++cut)
        ASSERT_EQ(decode<Algo>(std::span(small_bytes).first(cut)).error(), compact::ReadError::InputEnded) << cut;
    // Skips the two sense bytes. The size 4 takes a single byte, so overwriting it leaves the
    // later fields in place and the input still decodes up to the comparison of the size with the
    // archive.
    small_bytes[variation + 2] = 5;  // an archive of 4 under a size of 5
    EXPECT_EQ(decode<Algo>(small_bytes).error(), compact::ReadError::Rejected);

    // Mid-run: started, asked clear, and the counters at the end.
    auto run = built(6, 3, 3);
    for (int g = 0; g < 4; ++g) generation(run);
    const auto tail = bytes_of(run);
    // Four tells give generation 3, since the first one scores the initial archive as generation
    // 0, and 4 * 6 = 24 evaluations. The last improvement can't exceed 3, so it fits in one byte.
    EXPECT_EQ(std::vector<std::uint8_t>(tail.end() - 5, tail.end()),
              (std::vector<std::uint8_t>{1, 0, 3, 24, static_cast<std::uint8_t>(run.last_improvement())}));
}

// The binding will run every kind; one more instantiation keeps the state
// generic beyond real genomes and two objectives, and its stream caches a
// normal deviate that must survive the round trip.
TEST(Spea2Run, SelfAdaptiveGenomesWithThreeObjectives) {
    using genome::adaptive::AdaptiveReal;
    using genome::adaptive::AdaptiveReals;
    using Mut = operators::mutate::SelfAdaptiveMutation;
    using A3 = multi::spea2::Spea2<AdaptiveReal, Exchange, Mut, 3>;
    auto rep = *AdaptiveReal::make(*Real::uniform(2, {-1.0, 1.0}), 0.3);
    auto a = *multi::spea2::builder<3>(rep, Exchange{}, Mut{std::nullopt, 1e-6},
                                       {Objective::Minimize, Objective::Maximize, Objective::Minimize})
                  .population_size(9)  // an odd number of normal draws per generation
                  .seed(5)
                  .build();
    // Guards against an empty proof: if no checkpoint held a cached deviate, comparing the spares
    // would pass without testing anything.
    bool spare_seen = false;
    for (int g = 0; g < 10; ++g) {
        // One score is built per listed candidate, so the tell matches even if a generation lists
        // fewer than nine.
        auto c = a.ask();
        std::vector<Scores<3>> scores;
        for (const auto& x : c)
            scores.push_back(*Scores<3>::try_constrained({x.genes[0], x.genes[1], x.genes[0] * x.genes[1]}, 0.0));
        ASSERT_TRUE(a.tell(scores));
        const auto bytes = compact::encode(a);
        compact::Reader r(bytes);
        auto back = A3::read(r);
        ASSERT_TRUE(back);
        // Encoding the decoded state again must give the same bytes, which catches a field that is
        // written but not read back.
        EXPECT_EQ(compact::encode(*back), bytes);
        EXPECT_EQ(back->rng().spare(), a.rng().spare());
        spare_seen = spare_seen || a.rng().spare().has_value();
    }
    EXPECT_TRUE(spare_seen);
    EXPECT_FALSE(a.front().empty());
    EXPECT_EQ(a.population().size(), 9u);
}

}  // namespace
