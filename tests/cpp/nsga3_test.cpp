// NSGA-III: the builder's checks and messages, the violation tournament, the
// geometry of survival (normalisation, solve, nadir, association) and niching
// on hand-made points with scripted draws, survival over small score lists,
// the next population and its recycling through tell, and whole runs through
// the engine: convergence on a ZDT1-like problem, serial and parallel runs
// alike, and exact continuation after a save and restore.
#include "multi/nsga3.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "genome/adaptive.hpp"
#include "genome/real.hpp"
#include "interrupt.hpp"
#include "multi/engine_impl.hpp"
#include "multi/nsga3_impl.hpp"
#include "multi_algorithm_testing.hpp"
#include "operator/crossover.hpp"
#include "operator/mutate.hpp"
#include "operator/permutation.hpp"

namespace {

using namespace varnexis;
using namespace varnexis::multi::nsga3;
using namespace multi_testing;
using fitness::Objective;
using genome::real::Real;
using genome::real::Reals;
using multi::scores::Scores;
using operators::crossover::SimulatedBinaryCrossover;
using operators::mutate::PolynomialMutation;

using Algo = Nsga3<Real, SimulatedBinaryCrossover, PolynomialMutation, 2>;
using Ind = Algo::Individual;
using P2 = Point<2>;
static_assert(multi::algorithm::MultiObjectiveAlgorithm<Algo>);

// Evenly spread directions on the segment from (0, 1) to (1, 0).
std::vector<P2> simplex2(std::size_t count) {
    std::vector<P2> out;
    for (std::size_t i = 0; i < count; ++i) {
        const double a = double(i) / double(count - 1);
        out.push_back({a, 1.0 - a});
    }
    return out;
}

auto real_builder(std::size_t genes, std::vector<P2> directions) {
    return builder<2>(unit_box(genes), kMinMin)
        .crossover(SimulatedBinaryCrossover{15.0})
        .mutation(*PolynomialMutation::per_gene(1.0 / double(genes), 20.0))
        .reference_directions(std::move(directions));
}

Algo built(std::uint64_t size, std::uint64_t seed, std::size_t genes = 30) {
    return *real_builder(genes, simplex2(size)).seed(seed).build();
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// ---- building ----------------------------------------------------------------

TEST(Nsga3Build, TheFirstFailingCheckIsReported) {
    const Reals inside{std::vector<double>(3, 0.5)};
    const Reals short_one{{0.5, 0.5}};
    struct Case {
        const char* what;
        std::vector<P2> directions;
        std::optional<std::uint64_t> size;
        double cr;
        std::vector<Reals> initial;
        std::string message;
    };
    const std::string bad_direction =
        "invalid setting `reference_directions`: must be non-negative, finite and not all 0, got ";
    const std::string too_few = "invalid setting `population_size`: NSGA-III needs at least 2 individuals, got ";
    const Case cases[] = {
        {"no directions, whatever else is wrong", {}, 1, 2.0, {},
         "invalid setting `reference_directions`: at least 1 reference direction is needed"},
        {"all zero", {{0.0, 0.0}}, 4, 0.9, {}, bad_direction + "[0.0, 0.0]"},
        {"a negative zero and a zero", {{-0.0, 0.0}}, 4, 0.9, {}, bad_direction + "[-0.0, 0.0]"},
        {"negative", {{-1.0, 2.0}}, 4, 0.9, {}, bad_direction + "[-1.0, 2.0]"},
        {"infinite", {{kInf, 1.0}}, 4, 0.9, {}, bad_direction + "[inf, 1.0]"},
        {"NaN", {{kNaN, 1.0}}, 4, 0.9, {}, bad_direction + "[NaN, 1.0]"},
        {"exponent form", {{1.0, -1.5e-7}}, 4, 0.9, {}, bad_direction + "[1.0, -1.5e-7]"},
        {"a bad second direction beats a size of 1", {{1.0, 0.0}, {0.0, -1.0}}, 1, 0.9, {},
         bad_direction + "[0.0, -1.0]"},
        {"one direction and no size", {{1.0, 1.0}}, std::nullopt, 0.9, {}, too_few + "1"},
        {"size 0", {{1.0, 1.0}}, 0, 0.9, {}, too_few + "0"},
        {"above the cap", {{1.0, 1.0}}, 16777217, 0.9, {},
         "invalid setting `population_size`: must be at most 16777216 (2^24), got 16777217"},
        {"the cap itself passes, the rate does not", {{1.0, 1.0}}, 16777216, 2.0, {},
         "invalid setting `crossover_rate`: must be between 0 and 1, got 2"},
        {"a bad rate beats a bad genome", {{1.0, 1.0}}, 4, 1.5, {short_one},
         "invalid setting `crossover_rate`: must be between 0 and 1, got 1.5"},
        {"too many genomes", {{1.0, 1.0}}, 4, 0.9, {inside, inside, inside, inside, inside},
         "invalid setting `initial_genomes`: at most the population size 4, got 5"},
        {"a genome of the wrong length", {{1.0, 1.0}}, 4, 0.9, {inside, short_one},
         "invalid genome: expected 3 genes, got 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = real_builder(3, c.directions).crossover_rate(c.cr).initial_genomes(c.initial);
        if (c.size) b.population_size(*c.size);
        auto a = std::move(b).build();
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().message(), c.message);
    }
}

TEST(Nsga3Build, AcceptedDirectionsAreKeptAsGivenAndSizeTheDefaultPopulation) {
    const std::vector<P2> odd{{-0.0, 1.0}, {0.0, 1.0}, {1e-310, 0.0}, {0.0, 1.0}};
    auto a = real_builder(3, odd).seed(1).build();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->population_size(), 4u);
    ASSERT_EQ(a->reference_directions().size(), 4u);
    for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t j = 0; j < 2; ++j) EXPECT_EQ(bits(a->reference_directions()[k][j]), bits(odd[k][j]));

    // The size need not match the number of directions.
    EXPECT_EQ(real_builder(3, {{1.0, 1.0}}).population_size(2).seed(1).build()->population().size(), 2u);
    EXPECT_EQ(real_builder(3, simplex2(3)).population_size(100).seed(1).build()->population().size(), 100u);
}

TEST(Nsga3Build, AFreshRecordHoldsTheGivenGenomesFirstAndStartsEmpty) {
    std::vector<Reals> given(4, Reals{{0.5, 0.5}});  // equal genomes all stay
    auto full = *real_builder(2, simplex2(4)).seed(9).initial_genomes(given).build();
    EXPECT_TRUE(full.rng() == rng::StreamRng::seed_from_u64(9));  // nothing drawn for a full list
    for (const auto& m : full.population().individuals) EXPECT_EQ(m.genome(), given[0]);

    auto a = *real_builder(2, simplex2(5)).seed(9).initial_genomes(std::vector<Reals>(2, given[0])).build();
    ASSERT_EQ(a.population().size(), 5u);
    EXPECT_EQ(a.population().individuals[1].genome(), given[0]);
    for (const auto& m : a.population().individuals) {
        EXPECT_FALSE(m.fitness);
        EXPECT_EQ(m.age, 0u);
    }
    EXPECT_FALSE(a.started() || a.asked());
    EXPECT_EQ(a.generation() + a.evaluations() + a.last_improvement(), 0u);
    EXPECT_TRUE(a.offspring().empty() && a.pending().empty() && a.front().empty() && a.rejected().empty() &&
                a.spares().empty() && a.niching().members.empty());
    EXPECT_EQ(a.ideal(), (P2{kInf, kInf}));
    EXPECT_EQ(a.worst(), (P2{-kInf, -kInf}));
    EXPECT_FALSE(a.extremes());
    EXPECT_EQ(a.crossover_rate(), 1.0);
    EXPECT_EQ(a.mutation_rate(), 1.0);
    EXPECT_TRUE(a.variation().eliminate_duplicates);

    // The form ends with the empty lists, the running points, no extremes,
    // the two flags and three counters of 0.
    const auto bytes = bytes_of(a);
    std::vector<std::uint8_t> tail{0, 0, 0, 0};
    for (int k = 0; k < 2; ++k) tail.insert(tail.end(), {0, 0, 0, 0, 0, 0, 0xF0, 0x7F});
    for (int k = 0; k < 2; ++k) tail.insert(tail.end(), {0, 0, 0, 0, 0, 0, 0xF0, 0xFF});
    tail.insert(tail.end(), {0, 0, 0, 0, 0, 0});
    ASSERT_GT(bytes.size(), tail.size());
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - std::ptrdiff_t(tail.size()), bytes.end()), tail);
}

TEST(Nsga3Build, AnUnseededBuildRecordsTheSeedItDrew) {
    auto a = *real_builder(4, simplex2(6)).build();
    auto again = *real_builder(4, simplex2(6)).seed(a.seed()).build();
    EXPECT_EQ(bytes_of(a), bytes_of(again));
}

// ---- ask, tell and the tournament ----------------------------------------------------

TEST(Nsga3AskTell, CallsOutOfTurnAreRefusedWithoutChange) {
    auto a = built(10, 1, 3);
    auto refused = a.tell(std::vector<Scores<2>>(3, s2(1, 1)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "`tell` was called without a preceding `ask`");
    expect_tell_without_ask_refused(a);
    expect_first_ask_lists_the_population(a, 10);

    std::vector<Scores<2>> scores;
    for (const auto& g : a.ask()) scores.push_back(zdt1(g));
    auto short_tell = a.tell(std::span(scores).first(9));
    ASSERT_FALSE(short_tell);
    EXPECT_EQ(short_tell.error().message(), "expected 10 fitness values, got 9");
    EXPECT_TRUE(a.asked());
    ASSERT_TRUE(a.tell(scores));
    EXPECT_FALSE(a.tell(scores));
    EXPECT_EQ(a.generation(), 0u);
    EXPECT_EQ(a.evaluations(), 10u);
    EXPECT_EQ(a.last_improvement(), 0u);
    EXPECT_FALSE(a.front().empty());
    EXPECT_FALSE(a.extremes());  // the first tell stores scores and nothing else

    auto second = a.ask();
    EXPECT_EQ(second.individuals().size(), 10u);
    expect_repeated_ask_draws_nothing(a, second);
}

TEST(Nsga3Tournament, TheSmallerViolationWinsAndEqualKeysTossACoin) {
    const std::uint64_t low = 0, high = std::uint64_t{1} << 63;  // index(2) of these: 0 and 1
    const Reals g{{0.5}};
    auto member = [&](std::optional<Scores<2>> s) { return Ind(g, s, 0); };
    struct Case {
        const char* what;
        std::optional<Scores<2>> a, b;
        std::vector<std::uint64_t> draws;
        std::size_t winner;
        std::size_t drawn;
    };
    const Case cases[] = {
        {"feasible beats infeasible", s2(9, 9), s2(0, 0, 0.1), {low, low}, 0, 2},
        {"feasible beats unevaluated", std::nullopt, s2(9, 9), {low, low}, 1, 2},
        {"smaller violation", s2(0, 0, 2.0), s2(9, 9, 1.0), {high, low}, 1, 2},
        {"two feasible: bit set, second contender", s2(0, 0), s2(9, 9), {high, low, high}, 0, 3},
        {"two feasible: bit clear, first contender", s2(0, 0), s2(9, 9), {high, low, low}, 1, 3},
        {"failed, unevaluated and infinite violation tie", Scores<2>::failed(), s2(0, 0, kInf), {low, low, high}, 1, 3},
        {"unevaluated ties failed", std::nullopt, Scores<2>::failed(), {low, low, low}, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Ind> members{member(c.a), member(c.b)};
        auto rng = rng::StreamRng::scripted(c.draws);
        EXPECT_EQ((violation_tournament<Reals, 2>(members, rng)), c.winner);
        EXPECT_EQ(rng.scripted_consumed(), c.drawn);
    }
    // Over more members the second contender skips the first: member 2 of 4,
    // then draw 2 of the other 3, which is member 3.
    const std::vector<Ind> four{member(s2(0, 0, 1)), member(s2(0, 0, 1)), member(s2(0, 0, 1)), member(s2(0, 0))};
    auto rng = rng::StreamRng::scripted(std::vector<std::uint64_t>{high, ~std::uint64_t{0}});
    EXPECT_EQ((violation_tournament<Reals, 2>(four, rng)), 3u);
}

// ---- geometry ----------------------------------------------------------------------------

TEST(Nsga3Geometry, ShuffleDrawsOneIndexPerEntryAfterTheFirstFromTheEnd) {
    const std::uint64_t high = std::uint64_t{1} << 63;
    auto none = rng::StreamRng::scripted(std::vector<std::uint64_t>{});
    std::vector<std::size_t> empty, one{7};
    shuffle(empty, none);
    shuffle(one, none);
    EXPECT_EQ(one, std::vector<std::size_t>{7});

    for (auto [x, swapped] : {std::pair{high, false}, std::pair{std::uint64_t{5}, true}}) {
        std::vector<std::size_t> two{1, 2};
        auto rng = rng::StreamRng::scripted(std::vector<std::uint64_t>{x});
        shuffle(two, rng);
        const std::vector<std::size_t> want = swapped ? std::vector<std::size_t>{2, 1} : std::vector<std::size_t>{1, 2};
        EXPECT_EQ(two, want);
    }

    // n = 3 first: x = 0 gives a low half of 0, below 2^64 mod 3 = 1, and is
    // drawn again; 2^63 * 3 has high half 1. Then n = 2 with index 0.
    std::vector<std::size_t> three{10, 11, 12};
    auto rng = rng::StreamRng::scripted(std::vector<std::uint64_t>{0, high, 0});
    shuffle(three, rng);
    EXPECT_EQ(rng.scripted_consumed(), 3u);
    EXPECT_EQ(three, (std::vector<std::size_t>{12, 10, 11}));
}

TEST(Nsga3Geometry, SolveFindsTheHyperplaneOrNothing) {
    struct Case {
        const char* what;
        std::size_t n;
        std::vector<double> rows;
        std::optional<std::vector<double>> x;
    };
    const Case cases[] = {
        {"empty system", 0, {}, std::vector<double>{}},
        {"one row", 1, {4.0}, std::vector<double>{0.25}},
        {"axes", 2, {1.0, 0.0, 0.0, 2.0}, std::vector<double>{1.0, 0.5}},
        {"a parallel axis", 2, {1.0, 5.0, 2.0, 5.0}, std::vector<double>{0.0, 0.2}},
        {"equal rows", 2, {1.0, 1.0, 1.0, 1.0}, std::nullopt},
        {"a NaN in the pivot column", 2, {1.0, 0.0, kNaN, 1.0}, std::nullopt},
        {"an infinite entry", 2, {kInf, 0.0, 0.0, 1.0}, std::nullopt},
        {"three axes", 3, {2.0, 0.0, 0.0, 0.0, 4.0, 0.0, 0.0, 0.0, 8.0}, std::vector<double>{0.5, 0.25, 0.125}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(solve(c.n, c.rows), c.x);
    }
    // Equal magnitudes in the pivot column: the later row pivots, which leaves
    // a negative zero in the solution.
    const auto tie = solve(2, std::vector<double>{1.0, 0.0, 1.0, 1.0});
    ASSERT_TRUE(tie);
    EXPECT_EQ((*tie)[0], 1.0);
    EXPECT_EQ(bits((*tie)[1]), bits(-0.0));
}

TEST(Nsga3Geometry, NormalizeTracksIdealWorstAndExtremes) {
    // The 0.001 threshold: second differences below it count as none.
    Normalization<2> n;
    const std::vector<P2> points{{5, 0.0001}, {3, 0.0005}, {0, 0}};
    n.normalize(points, std::vector<std::size_t>{0, 1});
    EXPECT_EQ(n.ideal, (P2{0, 0}));
    EXPECT_EQ(n.worst, (P2{5, 0.0005}));
    ASSERT_TRUE(n.extremes);
    EXPECT_EQ((*n.extremes)[0], (P2{3, 0.0005}));
    EXPECT_EQ((*n.extremes)[1], (P2{3, 0.0005}));

    // A previous extreme keeps its axis on a tie with a new point.
    Normalization<2> kept{{0, 0}, {1, 1}, array_forms::Matrix<2>{P2{1, 0}, P2{0, 1}}};
    kept.normalize(std::vector<P2>{{1, 0.0005}}, std::vector<std::size_t>{0});
    EXPECT_EQ((*kept.extremes)[0], (P2{1, 0}));
    EXPECT_EQ((*kept.extremes)[1], (P2{0, 1}));

    // Exactly 0.001 off the axis counts, weighed a million-fold: 1000 loses to 2.
    Normalization<2> edge;
    edge.normalize(std::vector<P2>{{0, 0}, {1, 0.001}, {2, 0}}, std::vector<std::size_t>{1, 2});
    EXPECT_EQ((*edge.extremes)[0], (P2{2, 0}));

    // NaN coordinates are skipped; no points and no front re-chooses among the
    // previous rows alone.
    Normalization<2> nan{{0, 0}, {1, 1}, array_forms::Matrix<2>{P2{1, 0}, P2{0, 1}}};
    nan.normalize(std::vector<P2>{{kNaN, 5}}, std::vector<std::size_t>{});
    EXPECT_EQ(nan.ideal, (P2{0, 0}));
    EXPECT_EQ(nan.worst, (P2{1, 5}));
    EXPECT_EQ((*nan.extremes)[0], (P2{1, 0}));
}

TEST(Nsga3Geometry, TheNadirComesFromTheInterceptsOrFallsBack) {
    using M = array_forms::Matrix<2>;
    struct Case {
        const char* what;
        P2 worst;
        M extremes;
        std::vector<P2> points;  // the first front is points 0 and 1
        P2 nadir;
    };
    const Case cases[] = {
        {"intercepts, one capped by worst", {2, 1.5}, M{P2{2, 0}, P2{1, 1}}, {{2, 0}, {1, 1}}, {2, 1.5}},
        {"both intercepts", {5, 5}, M{P2{1, 0}, P2{0, 2}}, {{1, 0}, {0, 2}}, {1, 2}},
        {"a negative intercept drops both", {9, 9}, M{P2{1, 0}, P2{2, 1}}, {{1, 3}, {2, 1}, {7, 7}}, {2, 3}},
        {"equal extremes", {9, 9}, M{P2{1, 1}, P2{1, 1}}, {{1, 4}, {3, 1}}, {3, 4}},
        {"a parallel axis takes worst there", {4, 8}, M{P2{1, 5}, P2{2, 5}}, {{1, 5}, {2, 5}}, {4, 5}},
        {"a collapsed axis takes the overall maximum", {9, 9}, M{P2{1, 0}, P2{1, 0}}, {{1, 0}, {0.5, 0}, {3, 2}},
         {1, 2}},
        {"a range of exactly 1e-6 is replaced", {9, 9}, M{P2{1, 1e-6}, P2{1, 1e-6}}, {{1, 1e-6}, {0.5, 1e-6}, {3, 2}},
         {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Normalization<2> n{{0, 0}, c.worst, c.extremes};
        EXPECT_EQ(n.nadir(c.points, std::vector<std::size_t>{0, 1}), c.nadir);
    }
}

TEST(Nsga3Geometry, AssociationFindsTheNearestDirection) {
    const std::vector<P2> axes{{1, 0}, {0, 1}};
    const P2 zero{0, 0}, one{1, 1};
    auto near = [](const std::vector<P2>& dirs, P2 p, P2 ideal = {0, 0}, P2 nadir = {1, 1}) {
        return associate<2>(dirs, p, ideal, nadir, lengths<2>(dirs));
    };
    EXPECT_EQ(near(axes, {0.2, 0.8}).niche, 1u);
    EXPECT_NEAR(near(axes, {0.2, 0.8}).distance, 0.2, 1e-15);
    EXPECT_EQ(near(axes, {0.5, 0.5}).niche, 0u);  // equal distances keep the lower direction
    EXPECT_EQ(near(axes, zero), (Niche{0, 0.0}));
    EXPECT_EQ(near({{1, 1}, {2, 2}}, {0.3, 0.9}).niche, 0u);
    EXPECT_NEAR(near({{1, 1}}, {0.2, 0.8}).distance, std::sqrt(0.18), 1e-15);
    EXPECT_EQ(near({{0, 1}}, {2, 0}), (Niche{0, 2.0}));  // a distance, not its square
    EXPECT_EQ(near(axes, {kNaN, 0.5}), (Niche{0, kInf}));
    EXPECT_EQ(near(axes, {0.5, 0.5}, {0, kNaN}), (Niche{0, kInf}));
    EXPECT_EQ(associate<2>(std::vector<P2>{}, one, zero, one, {}), (Niche{0, kInf}));
    EXPECT_EQ(associate<2>(axes, one, zero, one, {}), (Niche{0, kInf}));
    // A zero range becomes 1e-12, a negative zero as well: 1e-6 off the ideal
    // is a million there.
    EXPECT_EQ(near({{1, 0}}, {0.5, 1e-6}, {0, 0}, {1, 0}), (Niche{0, 1e6}));
    EXPECT_EQ(near({{1, 0}}, {0.5, 1e-6}, {0, 0}, {1, -0.0}), (Niche{0, 1e6}));
    // A direction too short to project on never wins.
    EXPECT_EQ(near({{1e-170, 0}, {0, 1}}, {0.3, 0}), (Niche{1, 0.3}));

    EXPECT_EQ(lengths<2>(std::vector<P2>{{3, 4}, {1e-70, 0}, {1e70, 0}, {1e200, 0}}),
              (std::vector<DirectionLength>{{25, 0.04}, {1e-140, kInf}, {1e140, kInf}, {kInf, kInf}}));
}

// Records with niches 0, 0, 1 and 2 (distances 0.3, 0.1, 0.5, 0.2); niche
// counts 0, 0 and 2; members 10 + record position.
TEST(Nsga3Geometry, NichingServesTheLeastCrowdedDirectionsFirst) {
    const std::vector<Association> records{{10, 0, 0.3}, {11, 0, 0.1}, {12, 1, 0.5}, {13, 2, 0.2}};
    const std::uint64_t keep = std::uint64_t{1} << 63, swap = 0;  // a shuffle of two entries
    struct Case {
        const char* what;
        std::size_t places;
        std::vector<std::uint64_t> draws;
        std::vector<std::size_t> picks;
        std::vector<std::uint64_t> counts;
    };
    const Case cases[] = {
        {"no places, no draws", 0, {}, {}, {0, 0, 2}},
        {"direction 0 first, its nearest member", 2, {keep, keep}, {11, 12}, {1, 1, 2}},
        {"direction 1 first; the draw of direction 0 decides nothing", 2, {swap, swap}, {12, 11}, {1, 1, 2}},
        {"one place: a random one of the tied directions", 1, {swap}, {12}, {0, 1, 2}},
        {"a second pass serves the remaining member at random", 3, {keep, keep}, {11, 12, 10}, {2, 1, 2}},
        {"then the crowded direction", 4, {keep, keep}, {11, 12, 10, 13}, {2, 1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint64_t> counts{0, 0, 2};
        Niching niching;
        niching.members.resize(5, std::vector<std::size_t>{99});  // stale contents are cleared
        auto rng = rng::StreamRng::scripted(c.draws);
        EXPECT_EQ(niching.fill(records, counts, c.places, rng), c.picks);
        EXPECT_EQ(rng.scripted_consumed(), c.draws.size());
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(niching.members.size(), 3u);
    }
    // A direction that already has members gets a random one, not its nearest:
    // the shuffle of direction 0's two members with index 0 swaps them.
    std::vector<std::uint64_t> counts{1, 5, 5};
    Niching niching;
    auto rng = rng::StreamRng::scripted(std::vector<std::uint64_t>{swap});
    EXPECT_EQ(niching.fill(records, counts, 1, rng), std::vector<std::size_t>{11});
    auto rng2 = rng::StreamRng::scripted(std::vector<std::uint64_t>{keep});
    counts = {1, 5, 5};
    EXPECT_EQ(niching.fill(records, counts, 1, rng2), std::vector<std::size_t>{10});
}

// ---- survival over score lists ------------------------------------------------------------

struct Fixture {
    Senses<2> senses = kMinMin;
    std::vector<P2> directions;
    std::uint64_t places;
    Normalization<2> normalization;
    Niching niching;
    rng::StreamRng rng;

    Fixture(std::uint64_t places_, std::vector<std::uint64_t> draws, std::vector<P2> dirs = simplex2(3))
        : directions(std::move(dirs)), places(places_), rng(rng::StreamRng::scripted(draws)) {}
    Survivors run(const std::vector<Scores<2>>& pool) {
        return survive<2>(Survival<2>{senses, directions, places, normalization, niching, rng}, pool);
    }
};

TEST(Nsga3Survival, SplitListsAndPoints) {
    const std::vector<Scores<2>> pool{s2(3, 5), Scores<2>::failed(), s2(0, 5), s2(1, 1, 1e-300), s2(2, 2)};
    EXPECT_EQ(feasible_members<2>(pool), (std::vector<std::size_t>{0, 2, 4}));
    EXPECT_EQ(infeasible_members<2>(pool), (std::vector<std::size_t>{1, 3}));
    const auto points =
        feasible_points<2>(std::vector<std::size_t>{0, 2}, pool, Senses<2>{Objective::Maximize, Objective::Minimize});
    EXPECT_EQ(points, (std::vector<P2>{{-3, 5}, {-0.0, 5}}));
    EXPECT_EQ(bits(points[1][0]), bits(-0.0));

    std::vector<std::size_t> survivors{1};
    append_members({2, 0}, std::vector<std::size_t>{4, 7, 9}, survivors);
    EXPECT_EQ(survivors, (std::vector<std::size_t>{1, 9, 4}));
}

TEST(Nsga3Survival, WithoutFeasibleMembersViolationThenKeyDecides) {
    // Keys by pool index: 5, 9, 4, 3, 2. Violations 0.5, 0.2, failed, 0.2,
    // infinite: 3 before 1 by key; the failed and the infinite tie, 4 first by key.
    Fixture f(4, {5, 9, 4, 3, 2});
    const auto kept = f.run({s2(0, 0, 0.5), s2(0, 0, 0.2), Scores<2>::failed(), s2(0, 0, 0.2), s2(0, 0, kInf)});
    EXPECT_EQ(kept.chosen, (std::vector<std::size_t>{3, 1, 0, 4}));
    EXPECT_FALSE(kept.first_front);
    EXPECT_EQ(f.rng.scripted_consumed(), 5u);
    EXPECT_FALSE(f.normalization.extremes);
    EXPECT_EQ(f.normalization.ideal, (P2{kInf, kInf}));
}

TEST(Nsga3Survival, FeasibleMembersThatFitAllStayAndAreNormalized) {
    // Exactly as many feasible members as places: the infeasible one still
    // costs a key. A maximised objective enters the running points negated.
    Fixture f(2, {7});
    f.senses = {Objective::Maximize, Objective::Minimize};
    const auto kept = f.run({s2(0, 0, 1.0), s2(2, 2), s2(7, 1)});
    EXPECT_EQ(kept.chosen, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(kept.first_front, (std::vector<std::size_t>{1}));  // (7, 1) dominates when the first is maximised
    EXPECT_EQ(f.rng.scripted_consumed(), 1u);
    EXPECT_EQ(f.normalization.ideal, (P2{-7, 1}));
    EXPECT_EQ(f.normalization.worst, (P2{-2, 2}));

    // A pool smaller than the places: everyone, feasible first.
    Fixture g(10, {4, 4});
    const auto all = g.run({s2(0, 0, 2.0), s2(1, 3), s2(0, 0, 1.0), s2(3, 1)});
    EXPECT_EQ(all.chosen, (std::vector<std::size_t>{1, 3, 2, 0}));
    EXPECT_EQ(all.first_front, (std::vector<std::size_t>{0, 1}));
}

TEST(Nsga3Survival, WholeFrontsThatFillThePlacesNeedNoNiching) {
    // Fronts {1, 3}, {0, 4} and {2, 5, 6}; four places; nothing may be drawn.
    Fixture f(4, {});
    const auto kept = f.run({s2(2, 5), s2(1, 4), s2(3, 6), s2(4, 1), s2(5, 2), s2(6, 3), s2(5.5, 5.5)});
    EXPECT_EQ(kept.chosen, (std::vector<std::size_t>{1, 3, 0, 4}));
    EXPECT_EQ(kept.first_front, (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(f.normalization.extremes);
    EXPECT_EQ(f.normalization.worst, (P2{6, 6}));
}

TEST(Nsga3Survival, TheFrontThatDoesNotFitIsCutByNiching) {
    // One front of three, each on its own direction; two places. The shuffle
    // of the three tied directions (draws 2^63 for n = 3, then 0 for n = 2)
    // orders them 2, 0, 1, and the first two are served.
    Fixture f(2, {std::uint64_t{1} << 63, 0}, {{0, 1}, {1, 1}, {1, 0}});
    const auto kept = f.run({s2(0.5, 0.5), s2(1, 0), s2(0, 1), s2(2, 2, 3.0)});
    EXPECT_EQ(kept.chosen, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(kept.first_front, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(f.rng.scripted_consumed(), 2u);
    EXPECT_EQ(*f.normalization.extremes, (array_forms::Matrix<2>{P2{1, 0}, P2{0, 1}}));

    // The first front fits and the second is cut: the nearest member of the
    // uncrowded direction wins. Front {0} sits on direction (1, 0); the second
    // front, (3, 2) and (1.5, 3), goes to direction (1, 1), which is served
    // alone; its nearer candidate wins whatever the shuffle.
    Fixture g(2, {0}, {{1, 0}, {1, 1}});
    const auto cut = g.run({s2(1, 1), s2(3, 2), s2(1.5, 3)});
    EXPECT_EQ(cut.chosen, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(cut.first_front, (std::vector<std::size_t>{0}));
}

// A Ctrl-C noticed while niching picks its members ends the survival at once
// with the right number of members (the first of the front), so the tell can
// finish before the engine discards it. The watch asks the embedding once
// 20 ms have passed: niching this front takes far longer.
TEST(Nsga3Survival, NichingStoppedByCtrlCStillFillsThePlaces) {
    std::vector<Scores<2>> pool;
    const int n = 1 << 14;
    for (int i = 0; i < n; ++i) pool.push_back(s2(double(i) / n, 1.0 - double(i) / n));
    std::atomic<bool> flag{false};
    StoppingWatch watch(flag);
    interrupt::Scope scope(&watch);
    Senses<2> senses = kMinMin;
    const std::vector<P2> directions{{1, 0}, {0, 1}};
    Normalization<2> normalization;
    Niching niching;
    auto rng = rng::StreamRng::seed_from_u64(1);
    const auto kept = survive<2>(Survival<2>{senses, directions, n / 2, normalization, niching, rng}, pool);
    std::vector<std::size_t> first(n / 2);
    std::iota(first.begin(), first.end(), std::size_t{0});
    EXPECT_EQ(kept.chosen, first);
    EXPECT_EQ(watch.polls, 1);
}

// ---- the next population, through tell ------------------------------------------------------

TEST(Nsga3AskTell, SurvivorsAgeLosingChildrenAreShownAndLosingParentsRecycled) {
    auto a = built(4, 12, 3);
    a.ask();
    // Parents all infeasible: violations 1, 5, 2 and 6.
    ASSERT_TRUE(a.tell(std::vector<Scores<2>>{s2(0, 0, 1), s2(0, 0, 5), s2(0, 0, 2), s2(0, 0, 6)}));
    EXPECT_FALSE(a.extremes());
    const auto parents = a.population().individuals;
    auto bred = a.ask();
    ASSERT_EQ(bred.size(), 4u);  // duplicates are rejected, so no child inherits scores
    const std::vector<Ind> kids(a.offspring().begin(), a.offspring().end());
    const std::size_t spare = a.spares().size();  // children that breeding rejected

    // Pool 4..7: feasible, violation 3, feasible, violation 4. Both feasible
    // children stay, then parents 0 and 2 by violation; the six infeasible
    // members cost a key each.
    auto keys = a.rng();
    for (int k = 0; k < 6; ++k) keys.next_u64();
    ASSERT_TRUE(a.tell(std::vector<Scores<2>>{s2(1, 1), s2(0, 0, 3), s2(0, 2), s2(0, 0, 4)}));
    EXPECT_TRUE(a.rng() == keys);
    const auto& pop = a.population().individuals;
    ASSERT_EQ(pop.size(), 4u);
    EXPECT_EQ(pop[0].genome(), kids[0].genome());
    EXPECT_EQ(pop[1].genome(), kids[2].genome());
    EXPECT_EQ(pop[2].genome(), parents[0].genome());
    EXPECT_EQ(pop[3].genome(), parents[2].genome());
    EXPECT_EQ((std::vector<std::uint32_t>{pop[0].age, pop[1].age, pop[2].age, pop[3].age}),
              (std::vector<std::uint32_t>{0, 0, 1, 1}));
    ASSERT_EQ(a.rejected().size(), 2u);
    EXPECT_EQ(a.rejected()[0].genome(), kids[1].genome());
    EXPECT_EQ(a.rejected()[1].genome(), kids[3].genome());
    EXPECT_EQ(a.rejected()[1].fitness, s2(0, 0, 4));
    EXPECT_EQ(a.spares().size(), spare + 2);  // parents 1 and 3
    EXPECT_TRUE(a.offspring().empty());
    ASSERT_EQ(a.front().size(), 2u);  // the two feasible children, non-dominated
    EXPECT_EQ(a.front()[0].genome(), kids[0].genome());
    EXPECT_EQ(a.generation(), 1u);
    EXPECT_EQ(a.last_improvement(), 1u);
    EXPECT_EQ(a.evaluations(), 8u);
    EXPECT_EQ(a.ideal(), (P2{0, 1}));
}

// ---- whole runs -----------------------------------------------------------------

TEST(Nsga3Run, ConvergesToTheFrontOfAZdt1LikeProblem) {
    auto a = built(40, 2024);
    for (int g = 0; g < 250; ++g) generation(a);
    ASSERT_GE(a.front().size(), 20u);
    double lo = 1.0, hi = 0.0;
    for (const auto& m : a.front()) {
        const auto& s = *m.fitness;
        // Distance to the true front, measured in f2 at the same f1.
        EXPECT_LT(s.objective(1) - (1.0 - std::sqrt(s.objective(0))), 0.05);
        lo = std::min(lo, s.objective(0));
        hi = std::max(hi, s.objective(0));
    }
    EXPECT_GT(hi - lo, 0.8);  // spread along the whole front
    EXPECT_EQ(a.generation(), 249u);
}

using Engine = multi::engine::MultiEngine<Algo, Zdt1>;

TEST(Nsga3Run, SerialAndParallelEvaluationGiveTheSameRun) {
    expect_serial_and_parallel_runs_alike<Engine>([] { return built(24, 8, 6); }, 15);
}

TEST(Nsga3Checkpoint, ARestoredRunContinuesBitForBit) {
    auto a = built(12, 77, 5);
    for (int g = 0; g < 5; ++g) generation(a);
    ASSERT_TRUE(a.extremes());
    expect_restored_run_continues(a, [](const Algo& b) { EXPECT_TRUE(b.niching().members.empty()); });
}

TEST(Nsga3Checkpoint, AnEngineRunResumedFromItsCheckpointEndsLikeTheUnbrokenRun) {
    expect_resumed_run_ends_like_the_unbroken_one<Engine>([] { return built(16, 5, 6); });
}

TEST(Nsga3Checkpoint, DamagedFormsAreRefused) {
    auto a = built(4, 42, 2);
    a.ask();
    const auto bytes = bytes_of(a);
    const std::size_t variation = compact::encode(a.variation()).size();
    // Senses, then four directions: their count and 64 bytes.
    EXPECT_EQ(bytes[variation + 2], 4u);
    EXPECT_EQ(bytes[variation + 3 + 8 * 8], 4u);  // the population size after four directions

    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        ASSERT_EQ(decode<Algo>(std::span(bytes).first(cut)).error(), compact::ReadError::InputEnded) << cut;

    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
        compact::ReadError error;
    };
    const std::size_t end = bytes.size();
    const Case cases[] = {
        {"an objective index of 2", variation, 2, compact::ReadError::Rejected},
        {"a started byte of 2", end - 5, 2, compact::ReadError::BadBool},
        {"an extremes tag of 2", end - 6, 2, compact::ReadError::BadOption},
        {"a population size of 1", variation + 3 + 64, 1, compact::ReadError::Rejected},
        {"a negative direction", variation + 3 + 7, 0xBF, compact::ReadError::Rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto damaged = bytes;
        damaged[c.at] = c.value;
        EXPECT_EQ(decode<Algo>(damaged).error(), c.error);
    }
    auto none = bytes;  // no directions: the count 0 and the 64 bytes taken out
    none[variation + 2] = 0;
    none.erase(none.begin() + std::ptrdiff_t(variation + 3), none.begin() + std::ptrdiff_t(variation + 67));
    EXPECT_EQ(decode<Algo>(none).error(), compact::ReadError::Rejected);
}

// Another genome kind and three objectives, so that the record and its
// geometry are exercised beyond real genomes and two objectives.
TEST(Nsga3Run, SelfAdaptiveGenomesWithThreeObjectives) {
    using genome::adaptive::AdaptiveReal;
    using genome::adaptive::AdaptiveReals;
    struct Uniform {  // exchange of genes, keeping each child's own step
        void crossover(const AdaptiveReal&, AdaptiveReals& a, AdaptiveReals& b, rng::StreamRng& rng) const {
            genome::swap_uniform(a, b, rng, 0.5);
        }
        bool recombines() const noexcept { return true; }
        void write(compact::Writer& w) const { w.variant(0); }
        static compact::Decoded<Uniform> read(compact::Reader& r) {
            VX_TRY_VOID(r.variant(1));
            return Uniform{};
        }
    };
    using Mut = operators::mutate::SelfAdaptiveMutation;
    using A3 = Nsga3<AdaptiveReal, Uniform, Mut, 3>;
    std::vector<Point<3>> directions;
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; i + j <= 4; ++j) directions.push_back({i / 4.0, j / 4.0, (4 - i - j) / 4.0});
    auto rep = *AdaptiveReal::make(*Real::uniform(3, {0.0, 1.0}), 0.3);
    auto a = *builder<3>(rep, {Objective::Minimize, Objective::Maximize, Objective::Minimize})
                  .crossover(Uniform{})
                  .mutation(Mut{std::nullopt, 1e-6})
                  .reference_directions(directions)
                  .seed(5)
                  .build();
    EXPECT_EQ(a.population_size(), 15u);
    for (int g = 0; g < 15; ++g) {
        auto c = a.ask();
        std::vector<Scores<3>> scores;
        for (const auto& x : c)
            scores.push_back(*Scores<3>::try_constrained({x.genes[0], -x.genes[1], x.genes[2] + x.genes[0]}, 0.0));
        ASSERT_TRUE(a.tell(scores));
    }
    EXPECT_EQ(a.population().size(), 15u);
    EXPECT_EQ(a.niching().members.size(), directions.size());  // the front was cut at least once
    const auto bytes = compact::encode(a);
    compact::Reader r(bytes);
    auto back = A3::read(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(compact::encode(*back), bytes);
}


// Permutations over four objectives: the builder refuses a genome of the
// wrong length and a copy-only breeding, and a run keeps its form.
TEST(Nsga3Run, PermutationsWithFourObjectives) {
    using genome::permutation::Order;
    using genome::permutation::Permutation;
    struct Ox {
        bool mixes = true;
        void crossover(const Permutation& p, Order& a, Order& b, rng::StreamRng& rng) const {
            if (mixes) operators::permutation::OrderCrossover{}.crossover(p, a, b, rng);
        }
        bool recombines() const noexcept { return mixes; }
        void write(compact::Writer& w) const { w.boolean(mixes); }
        static compact::Decoded<Ox> read(compact::Reader& r) {
            VX_TRY(bool mixes, r.boolean());
            return Ox{mixes};
        }
    };
    struct Invert {
        void mutate(const Permutation& p, Order& g, rng::StreamRng& rng) const {
            operators::permutation::InversionMutation{}.mutate(p, g, rng);
        }
        void write(compact::Writer& w) const { w.variant(0); }
        static compact::Decoded<Invert> read(compact::Reader& r) {
            VX_TRY_VOID(r.variant(1));
            return Invert{};
        }
    };
    using A4 = Nsga3<Permutation, Ox, Invert, 4>;
    constexpr auto kMin = Objective::Minimize;
    auto make = [&](Ox ox) {
        std::vector<Point<4>> directions;
        for (std::size_t k = 0; k < 4; ++k) {
            Point<4> d{};
            d[k] = 1.0;
            directions.push_back(d);
        }
        directions.push_back({1, 1, 1, 1});
        return builder<4>(*Permutation::make(5), Senses<4>{kMin, kMin, kMin, Objective::Maximize})
            .crossover(ox)
            .mutation(Invert{})
            .reference_directions(std::move(directions))
            .population_size(8)
            .seed(3);
    };
    auto short_genome = make(Ox{}).initial_genomes({*Order::make({0, 1, 2, 3})}).build();
    ASSERT_FALSE(short_genome);
    EXPECT_EQ(short_genome.error().message(), "invalid genome: expected 5 genes, got 4");
    auto copies = make(Ox{false}).mutation_rate(0.0).initial_genomes({*Order::make({0, 1, 2, 3})}).build();
    ASSERT_FALSE(copies);
    EXPECT_EQ(copies.error().message(),
              "invalid setting `mutation_rate`: mutation_rate is 0 and the crossover doesn't recombine (NoCrossover), "
              "so every child would be a copy of a parent");

    auto a = *make(Ox{}).build();
    for (int g = 0; g < 12; ++g) {
        auto c = a.ask();
        std::vector<Scores<4>> scores;
        for (const auto& o : c) {
            const auto& x = o.indices();
            const double violation = x[0] == 4 ? 1.0 : 0.0;
            scores.push_back(
                *Scores<4>::try_constrained({double(x[0]), double(x[1]), double(x[2]), double(x[3] + x[4])}, violation));
        }
        ASSERT_TRUE(a.tell(scores));
    }
    EXPECT_EQ(a.population().size(), 8u);
    for (const auto& m : a.front()) EXPECT_EQ(m.fitness->violation(), 0.0);
    const auto bytes = compact::encode(a);
    compact::Reader r(bytes);
    auto back = A4::read(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(compact::encode(*back), bytes);
}

}  // namespace
