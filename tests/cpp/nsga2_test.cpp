// NSGA-II driven by hand through ask and tell: the builder's checks, the turn
// order of ask and tell, the crowded tournament, survival by fronts and
// crowding with random tie keys, the stored front, convergence on a ZDT1-like
// problem, and exact continuation after a save and restore.
#include "multi/nsga2.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "genome/adaptive.hpp"
#include "genome/real.hpp"
#include "multi/engine_impl.hpp"
#include "multi/nsga2_impl.hpp"
#include "multi_algorithm_testing.hpp"
#include "operator/crossover.hpp"
#include "operator/mutate.hpp"

namespace {

using namespace varnexis;
using namespace multi_testing;
using fitness::Objective;
using genome::real::Real;
using genome::real::Reals;
using multi::nsga2::crowded_tournament;
using multi::scores::Scores;
using operators::crossover::SimulatedBinaryCrossover;
using operators::mutate::PolynomialMutation;

using Algo = multi::nsga2::Nsga2<Real, SimulatedBinaryCrossover, PolynomialMutation, 2>;
using Ind = Algo::Individual;
static_assert(multi::algorithm::MultiObjectiveAlgorithm<Algo>);

auto real_builder(std::size_t genes = 30) {
    return multi::nsga2::builder<2>(unit_box(genes), kMinMin)
        .crossover(SimulatedBinaryCrossover{15.0})
        .mutation(*PolynomialMutation::per_gene(1.0 / double(genes), 20.0));
}

Algo built(std::uint64_t size, std::uint64_t seed, std::size_t genes = 30) {
    return *real_builder(genes).population_size(size).seed(seed).build();
}

// ---- building ----------------------------------------------------------------

TEST(Nsga2Build, TheFirstFailingCheckIsReported) {
    const Reals inside{std::vector<double>(3, 0.5)};
    const Reals short_one{{0.5, 0.5}};
    const Reals outside{{0.5, 2.0, 0.5}};
    struct Case {
        const char* what;
        std::optional<std::uint64_t> size;
        double cr;
        std::vector<Reals> initial;
        std::string message;
    };
    const Case cases[] = {
        {"no size", std::nullopt, 0.9, {}, "missing setting `population_size`"},
        {"size 0", 0, 0.9, {}, "invalid setting `population_size`: NSGA-II needs at least 2 individuals, got 0"},
        {"size 1 beats a bad rate", 1, 2.0, {},
         "invalid setting `population_size`: NSGA-II needs at least 2 individuals, got 1"},
        {"above the cap", 16777217, 0.9, {},
         "invalid setting `population_size`: must be at most 16777216 (2^24), got 16777217"},
        {"a bad rate beats too many genomes", 2, 1.5, {inside, inside, inside},
         "invalid setting `crossover_rate`: must be between 0 and 1, got 1.5"},
        {"the count beats an invalid genome", 2, 0.9, {inside, outside, inside},
         "invalid setting `initial_genomes`: at most the population size 2, got 3"},
        {"the first invalid genome", 4, 0.9, {inside, short_one, outside},
         "invalid genome: expected 3 genes, got 2"},
        {"a gene outside its range", 4, 0.9, {outside}, "invalid genome: gene 1 is 2, outside 0.0..=1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = real_builder(3).crossover_rate(c.cr).initial_genomes(c.initial);
        if (c.size) b.population_size(*c.size);
        auto a = std::move(b).build();
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().message(), c.message);
    }
}

TEST(Nsga2Build, AFreshRecordHoldsTheGivenGenomesFirstAndNothingElse) {
    std::vector<Reals> given{Reals{{0.1, 0.2}}, Reals{{0.3, 0.4}}};
    auto full = *real_builder(2).population_size(2).seed(9).initial_genomes(given).build();
    EXPECT_EQ(full.population().individuals[0].genome(), given[0]);
    EXPECT_EQ(full.population().individuals[1].genome(), given[1]);
    EXPECT_TRUE(full.rng() == rng::StreamRng::seed_from_u64(9));  // nothing drawn for a full list

    auto a = *real_builder(2).population_size(5).seed(9).initial_genomes(given).build();
    ASSERT_EQ(a.population().size(), 5u);
    EXPECT_EQ(a.population().individuals[1].genome(), given[1]);
    EXPECT_FALSE(a.rng() == rng::StreamRng::seed_from_u64(9));
    for (const auto& m : a.population().individuals) {
        EXPECT_FALSE(m.fitness);
        EXPECT_EQ(m.age, 0u);
    }
    EXPECT_FALSE(a.started() || a.asked());
    EXPECT_EQ(a.generation() + a.evaluations() + a.last_improvement(), 0u);
    EXPECT_TRUE(a.ranks().empty() && a.crowding().empty() && a.offspring().empty() && a.pending().empty() &&
                a.front().empty() && a.rejected().empty() && a.spares().empty());
    EXPECT_EQ(a.crossover_rate(), 0.9);
    EXPECT_EQ(a.mutation_rate(), 1.0);
    EXPECT_TRUE(a.variation().eliminate_duplicates);
}

TEST(Nsga2Build, AnUnseededBuildRecordsTheSeedItDrew) {
    auto a = *real_builder(4).population_size(6).build();
    auto again = *real_builder(4).population_size(6).seed(a.seed()).build();
    EXPECT_EQ(bytes_of(a), bytes_of(again));
}

// ---- ask and tell --------------------------------------------------------------

TEST(Nsga2AskTell, CallsOutOfTurnAreRefusedWithoutChange) {
    auto a = built(10, 1, 3);
    expect_tell_without_ask_refused(a);
    expect_first_ask_lists_the_population(a, 10);

    std::vector<Scores<2>> nine(9, s2(1, 1));
    auto short_tell = a.tell(nine);
    ASSERT_FALSE(short_tell);
    EXPECT_EQ(short_tell.error().message(), "expected 10 fitness values, got 9");
    EXPECT_TRUE(a.asked());
    nine.push_back(s2(0, 0));
    ASSERT_TRUE(a.tell(nine));
    EXPECT_FALSE(a.tell(nine));

    expect_repeated_ask_draws_nothing(a, a.ask());
}

TEST(Nsga2AskTell, TheFirstTellRanksThePopulationAndKeepsItsDistinctFirstFront) {
    // Members 1 and 3 share a genome and a non-dominated point; 0 and 2 are
    // the front's ends, 4 is dominated, 5 is infeasible.
    std::vector<Reals> genomes{Reals{{0.0}}, Reals{{0.5}}, Reals{{1.0}}, Reals{{0.5}}, Reals{{0.7}}, Reals{{0.9}}};
    auto a = *real_builder(1).population_size(6).seed(3).initial_genomes(genomes).build();
    a.ask();
    const std::vector<Scores<2>> scores{s2(0, 4), s2(2, 2), s2(4, 0), s2(2, 2), s2(3, 3), s2(0, 0, 1.0)};
    ASSERT_TRUE(a.tell(scores));
    EXPECT_EQ(a.generation(), 0u);
    EXPECT_EQ(a.evaluations(), 6u);
    EXPECT_EQ(a.last_improvement(), 0u);
    EXPECT_TRUE(a.started());
    EXPECT_EQ(std::vector<std::uint64_t>(a.ranks().begin(), a.ranks().end()),
              (std::vector<std::uint64_t>{0, 0, 0, 0, 1, 2}));
    EXPECT_EQ(a.crowding()[0], kInf);
    EXPECT_EQ(a.crowding()[2], kInf);
    EXPECT_EQ(a.crowding()[1], 1.0);  // (4 - 0) / 4 in each objective, halved by the shared point
    ASSERT_EQ(a.front().size(), 3u);
    EXPECT_EQ(a.front()[0].genome(), genomes[0]);
    EXPECT_EQ(a.front()[1].genome(), genomes[1]);
    EXPECT_EQ(a.front()[2].genome(), genomes[2]);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(a.population().individuals[k].fitness, scores[k]);
}

TEST(Nsga2AskTell, AGenerationWhoseChildrenAllInheritScoresNeedsNoEvaluation) {
    // With no crossover and a mutation that changes nothing, every child is a
    // copy of a parent and carries its scores.
    auto a = *multi::nsga2::builder<2>(unit_box(2), kMinMin)
                  .crossover(SimulatedBinaryCrossover{15.0})
                  .mutation(Keep{})
                  .crossover_rate(0.0)
                  .eliminate_duplicates(false)
                  .population_size(4)
                  .seed(8)
                  .build();
    expect_inherited_generation_needs_no_evaluation(a);
}

TEST(Nsga2Tournament, RanksThenDistancesThenOneTopBitDecide) {
    const std::uint64_t low = 0, high = std::uint64_t{1} << 63;  // index(2) of these: 0 and 1
    struct Case {
        const char* what;
        std::vector<std::uint64_t> ranks;
        std::vector<double> crowding;
        std::vector<std::uint64_t> draws;
        std::uint64_t winner;
        std::size_t drawn;
    };
    const Case cases[] = {
        {"lower rank, NaN distance unread", {0, 1}, {kNaN, 5.0}, {low, low}, 0, 2},
        {"lower rank second", {3, 1}, {9.0, 0.0}, {low, low}, 1, 2},
        {"larger distance", {2, 2}, {2.0, 1.0}, {high, low}, 0, 2},
        {"both infinite: bit set, second contender", {0, 0}, {kInf, kInf}, {high, low, high}, 0, 3},
        {"both infinite: bit clear, first contender", {0, 0}, {kInf, kInf}, {high, low, low}, 1, 3},
        {"one NaN is a tie", {0, 0}, {kNaN, 1.0}, {low, low, high}, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto rng = rng::StreamRng::scripted(c.draws);
        EXPECT_EQ(crowded_tournament(c.ranks, c.crowding, rng), c.winner);
        EXPECT_EQ(rng.scripted_consumed(), c.drawn);
    }
    // Over more members the second contender skips the first: member 2 of 4,
    // then draw 2 of the other 3, which is member 3.
    auto rng = rng::StreamRng::scripted(std::vector<std::uint64_t>{high, ~std::uint64_t{0}});
    EXPECT_EQ(crowded_tournament(std::vector<std::uint64_t>{1, 1, 1, 0}, std::vector<double>{0, 0, 0, 0}, rng), 3u);
}

// ---- survival -------------------------------------------------------------------

// Four non-dominated parents, then four children scored (0, 0), (10, 10),
// (10, 10) and failed: the child at the origin takes the first place, the
// parents' front is cut to three by crowding distance and tie keys.
TEST(Nsga2Survival, FrontsFillInOrderAndTheCutFrontGoesByDistanceThenTieKey) {
    auto a = built(4, 21, 4);
    a.ask();
    ASSERT_TRUE(a.tell(std::vector<Scores<2>>{s2(1, 4), s2(2, 3), s2(3, 2), s2(4, 1)}));
    const auto parents = a.population().individuals;
    auto bred = a.ask();
    ASSERT_EQ(bred.size(), 4u);
    const auto children = a.offspring();
    const std::vector<Ind> kids(children.begin(), children.end());

    auto keys = a.rng();
    std::vector<std::uint64_t> key(4);
    for (auto& k : key) k = keys.next_u64();
    ASSERT_TRUE(a.tell(std::vector<Scores<2>>{s2(0, 0), s2(10, 10), s2(10, 10), Scores<2>::failed()}));
    EXPECT_TRUE(a.rng() == keys);  // one key per member of the cut front, nothing else

    // Parents 0 and 3 are the ends (+inf), 1 and 2 tie at 4/3.
    std::vector<std::size_t> ends{0, 3}, middle{1, 2};
    if (key[3] < key[0]) std::swap(ends[0], ends[1]);
    const std::size_t inner = key[2] < key[1] ? 2 : 1;
    const auto& pop = a.population().individuals;
    ASSERT_EQ(pop.size(), 4u);
    EXPECT_EQ(pop[0].genome(), kids[0].genome());
    EXPECT_EQ(pop[0].age, 0u);
    EXPECT_EQ(pop[1].genome(), parents[ends[0]].genome());
    EXPECT_EQ(pop[2].genome(), parents[ends[1]].genome());
    EXPECT_EQ(pop[3].genome(), parents[inner].genome());
    for (std::size_t k = 1; k < 4; ++k) EXPECT_EQ(pop[k].age, 1u);
    EXPECT_EQ(std::vector<std::uint64_t>(a.ranks().begin(), a.ranks().end()), (std::vector<std::uint64_t>{0, 1, 1, 1}));
    EXPECT_EQ(std::vector<double>(a.crowding().begin(), a.crowding().end()),
              (std::vector<double>{kInf, kInf, kInf, 4.0 / 3.0}));
    ASSERT_EQ(a.rejected().size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(a.rejected()[k].genome(), kids[k + 1].genome());
    EXPECT_EQ(a.spares().size(), 1u);  // the losing parent
    EXPECT_TRUE(a.offspring().empty());
    ASSERT_EQ(a.front().size(), 1u);
    EXPECT_EQ(a.last_improvement(), 1u);

    // Next survival: the children fill the population exactly, so nothing is
    // drawn, every old member loses, and last generation's losers are recycled.
    a.ask();
    const auto stream = a.rng();
    ASSERT_EQ(a.pending().size(), 4u);
    ASSERT_TRUE(a.tell(std::vector<Scores<2>>{s2(-1, -4), s2(-2, -3), s2(-3, -2), s2(-4, -1)}));
    EXPECT_TRUE(a.rng() == stream);
    EXPECT_EQ(a.rejected().size(), 0u);
    EXPECT_EQ(a.spares().size(), 3u + 4u);  // breeding took the one spare buffer
    for (const auto& m : a.population().individuals) EXPECT_EQ(m.age, 0u);
    EXPECT_EQ(a.front().size(), 4u);
    EXPECT_EQ(a.last_improvement(), 2u);
}

TEST(Nsga2Survival, ACutFrontOfFailedPointsGoesByTieKeyAlone) {
    // One feasible parent; everything else failed, so the failed front of
    // three parents and four children is cut to three with distances all 0.
    auto a = built(4, 33, 3);
    a.ask();
    ASSERT_TRUE(a.tell(std::vector<Scores<2>>{s2(1, 1), Scores<2>::failed(), Scores<2>::failed(),
                                              Scores<2>::failed()}));
    std::vector<Ind> pool = a.population().individuals;
    a.ask();
    ASSERT_EQ(a.pending().size(), 4u);
    pool.insert(pool.end(), a.offspring().begin(), a.offspring().end());
    auto keys = a.rng();
    std::vector<std::pair<std::uint64_t, std::size_t>> keyed;  // (key, pool position) in front order
    for (std::size_t p = 1; p < pool.size(); ++p) keyed.emplace_back(keys.next_u64(), p);
    std::sort(keyed.begin(), keyed.end());
    ASSERT_TRUE(a.tell(std::vector<Scores<2>>(4, Scores<2>::failed())));
    EXPECT_TRUE(a.rng() == keys);

    const auto& pop = a.population().individuals;
    EXPECT_EQ(pop[0].genome(), pool[0].genome());
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(pop[k + 1].genome(), pool[keyed[k].second].genome()) << k;
        EXPECT_EQ(pop[k + 1].age, keyed[k].second < 4 ? 1u : 0u);
    }
    EXPECT_EQ(std::vector<double>(a.crowding().begin(), a.crowding().end()), (std::vector<double>{kInf, 0, 0, 0}));
    EXPECT_EQ(a.rejected().size(), 4u - std::count_if(keyed.begin(), keyed.begin() + 3,
                                                      [](const auto& k) { return k.second >= 4; }));

    // Failed scores and zero distances are stored as they are.
    const auto bytes = bytes_of(a);
    auto back = decode<Algo>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(bytes_of(*back), bytes);
    EXPECT_TRUE(back->population().individuals[1].fitness->is_failed());
}

// ---- whole runs -----------------------------------------------------------------

TEST(Nsga2Run, ConvergesToTheFrontOfAZdt1LikeProblem) {
    auto a = built(60, 2024);
    for (int g = 0; g < 200; ++g) generation(a);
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
    EXPECT_EQ(a.generation(), 199u);  // the first tell is generation 0
    EXPECT_GT(a.last_improvement(), 150u);
}

TEST(Nsga2Checkpoint, ARestoredRunContinuesBitForBit) {
    auto a = built(12, 77, 5);
    for (int g = 0; g < 5; ++g) generation(a);
    expect_restored_run_continues(a);
    expect_fresh_state_restores(built(6, 1, 5), 6);
}

TEST(Nsga2Checkpoint, AnEngineRunResumedFromItsCheckpointEndsLikeTheUnbrokenRun) {
    using Engine = multi::engine::MultiEngine<Algo, Zdt1>;
    expect_resumed_run_ends_like_the_unbroken_one<Engine>([] { return built(16, 5, 6); }, true);
}

TEST(Nsga2Checkpoint, TheFieldsTheRecordEncodesItself) {
    auto a = built(8, 42, 2);
    const auto bytes = bytes_of(a);
    const std::size_t variation = compact::encode(a.variation()).size();
    // Senses, size 8, the default rates 0.9 and 1.0, seed 42.
    const std::vector<std::uint8_t> head{0x01, 0x01, 0x08, 0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xEC, 0x3F,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F, 0x2A};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + variation, bytes.begin() + variation + head.size()), head);
    // The tail: started, asked, then three counters of 0.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 5, bytes.end()), (std::vector<std::uint8_t>{0, 0, 0, 0, 0}));

    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        ASSERT_EQ(decode<Algo>(std::span(bytes).first(cut)).error(), compact::ReadError::InputEnded) << cut;

    auto bad_sense = bytes;
    bad_sense[variation] = 2;
    EXPECT_EQ(decode<Algo>(bad_sense).error(), compact::ReadError::Rejected);
    auto bad_flag = bytes;
    bad_flag[bytes.size() - 5] = 2;
    EXPECT_EQ(decode<Algo>(bad_flag).error(), compact::ReadError::BadBool);
    auto small = bytes;
    small[variation + 2] = 1;  // population_size 1: a later ask could not hold a tournament
    EXPECT_EQ(decode<Algo>(small).error(), compact::ReadError::Rejected);
}

// The engine will run every kind; one more instantiation keeps the record
// generic beyond real genomes and two objectives.
TEST(Nsga2Run, SelfAdaptiveGenomesWithThreeObjectives) {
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
    using A3 = multi::nsga2::Nsga2<AdaptiveReal, Uniform, Mut, 3>;
    auto rep = *AdaptiveReal::make(*Real::uniform(3, {-1.0, 1.0}), 0.3);
    auto a = *multi::nsga2::builder<3>(rep, {Objective::Minimize, Objective::Maximize, Objective::Minimize})
                  .crossover(Uniform{})
                  .mutation(Mut{std::nullopt, 1e-6})
                  .population_size(10)
                  .seed(5)
                  .build();
    for (int g = 0; g < 10; ++g) {
        auto c = a.ask();
        std::vector<Scores<3>> scores;
        for (const auto& x : c)
            scores.push_back(*Scores<3>::try_constrained({x.genes[0], x.genes[1], x.genes[0] * x.genes[2]}, 0.0));
        ASSERT_TRUE(a.tell(scores));
    }
    const auto bytes = compact::encode(a);
    compact::Reader r(bytes);
    auto back = A3::read(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(compact::encode(*back), bytes);
    EXPECT_FALSE(a.front().empty());
}

}  // namespace
