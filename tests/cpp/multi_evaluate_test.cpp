/*
 * Checks how an engine for several objectives turns fitness results into scores and tells them to
 * its algorithm. A run repeats ask, evaluate, convert and tell. The tests script the asked genomes
 * and the fitness, run the engine until a generation limit, then inspect the algorithm, the engine
 * and a shared log. They compare one-by-one, pooled and batch evaluation, the handling of NaN and
 * of other errors, and the store of infos attached to genomes. The log and script are set up
 * before the engine takes over the fitness.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "multi_engine_testing.hpp"

using namespace multi_engine_testing;
using varnexis::engine::info::Info;
using Scores2 = multi::scores::Scores<2>;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Maps success to an empty string, so one string comparison covers both an expected error message
// and an expected success.
template <class T>
std::string failure(const Result<T>& r) {
    return r ? std::string() : r.error().message();
}

// Floating-point equality treats -0.0 and 0.0 as equal and a NaN as unequal to itself. Comparing
// the bit patterns tells the zeros apart and lets a NaN match.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// A value type that converts itself.
struct Own {
    double x;
    // A negative x also becomes infeasible: Own{-2.0} gives objectives -2 and -2 with violation 1.
    Result<Scores2> into_scores() && { return Scores2::try_constrained({x, x}, x < 0 ? 1.0 : 0.0); }
};

// Carries no info, so tests that need one set it on the returned value.
Val<2> value(double a, double b, double violation = 0.0) { return {Constrained<2>{{a, b}, violation}, std::nullopt}; }

TEST(MultiEvaluate, ConversionIntoScores) {
    using multi::engine::IntoScores;
    struct Case {
        const char* name;
        Result<Scores2> got;
        std::string error;  // empty: a success with the scores below
        // A NaN here stands for the one quiet NaN pattern checked below, not for just any NaN.
        std::array<double, 2> objectives{};
        double violation = 0.0;
    };
    // The conversions run while this table is built; the loop below merely compares. An array
    // takes the plain path and Constrained adds a violation. The row with both a bad violation and
    // NaN objectives fixes the order of the checks: the violation is looked at first.
    const Case cases[] = {
        {"negative zero objectives", IntoScores<std::array<double, 2>, 2>::into_scores({-0.0, 2.0}), "", {0.0, 2.0}},
        {"NaN objective", IntoScores<std::array<double, 2>, 2>::into_scores({1.0, kNaN}), "fitness value is NaN"},
        {"negative zero violation", IntoScores<Constrained<2>, 2>::into_scores({{1.0, 2.0}, -0.0}), "", {1.0, 2.0}, 0.0},
        {"NaN violation", IntoScores<Constrained<2>, 2>::into_scores({{1.0, 2.0}, kNaN}), "fitness value is NaN"},
        {"negative violation before NaN objectives",
         IntoScores<Constrained<2>, 2>::into_scores({{kNaN, kNaN}, -1.0}),
         "invalid fitness: a constraint violation can't be negative, got -1"},
        {"negative infinite violation", IntoScores<Constrained<2>, 2>::into_scores({{1.0, 2.0}, -kInf}),
         "invalid fitness: a constraint violation can't be negative, got -inf"},
        {"infinities pass", IntoScores<Constrained<2>, 2>::into_scores({{-kInf, kInf}, kInf}), "", {-kInf, kInf}, kInf},
        {"own conversion", multi::engine::IntoScores<Own, 2>::into_evaluation(Own{-2.0}).result, "", {-2.0, -2.0}, 1.0},
        {"no value is a failed solution",
         IntoScores<std::optional<std::array<double, 2>>, 2>::into_scores(std::nullopt), "", {kNaN, kNaN}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(c.got), c.error) << c.name;
        // Past this point the result is dereferenced, so rows that expect an error and rows that
        // failed unexpectedly must leave here.
        if (!c.error.empty() || !c.got) continue;
        for (std::size_t k = 0; k < 2; ++k)
            EXPECT_EQ(bits(c.got->objective(k)), bits(std::isnan(c.objectives[k]) ? std::bit_cast<double>(0x7ff8000000000000ULL) : c.objectives[k]))
                << c.name;
        // An input violation of -0.0 has to come out as +0.0, which only the bit comparison can
        // show.
        EXPECT_EQ(bits(c.got->violation()), bits(c.violation)) << c.name;
    }
}

// Candidates 2, 0, 2 of three genomes: results follow the index list, and a
// repeated index is evaluated twice.
TEST(MultiEvaluate, EveryPathToldOneScoresPerCandidateInCandidateOrder) {
    Script s;
    // Genes depend on the generation t, so the told scores reveal which generation they came from:
    // the third genome is 30 at t = 0 and 31 at t = 1.
    s.genes = [](std::uint64_t t) { return std::vector<double>{10.0 + t, 20.0 + t, 30.0 + t}; };
    s.indices = [](std::uint64_t) { return std::vector<std::size_t>{2, 0, 2}; };
    // Path 0 evaluates one by one, path 1 uses the pool and path 2 hands over whole batches.
    for (int path = 0; path < 3; ++path) {
        auto log = std::make_shared<Log>();
        ScriptedFitness<2> fitness(log, {}, path == 2);
        if (path == 1) fitness.for_pool();
        // Generations count from 0, so a limit of 1 means two rounds of ask and tell, or 2 * 3 = 6
        // evaluations.
        auto e = engine_of<2>(log, s, std::move(fitness)).parallel(path == 1).stop_when(Stop::generations(1));
        auto r = e.run();
        ASSERT_TRUE(r) << failure(r);
        const auto& told = e.algorithm().told();
        ASSERT_EQ(told.size(), 3u) << path;
        // The last tell is that of t = 1. Indices 2, 0, 2 select the genes 31, 11, 31, and the
        // scripted fitness gives the negated gene as second objective.
        EXPECT_EQ(told[0].objective(0), 31.0) << path;
        EXPECT_EQ(told[1].objective(0), 11.0) << path;
        EXPECT_EQ(told[2].objective(0), 31.0) << path;
        EXPECT_EQ(told[0].objective(1), -31.0) << path;
        EXPECT_EQ(r->evaluations, 6u) << path;
        if (path == 0) {
            EXPECT_EQ(log->fitness_calls, 6);
        }
        if (path == 2) {
            // One batch call per generation, with the repeated index counted twice in its size.
            EXPECT_EQ(log->batch_sizes, (std::vector<std::size_t>{3, 3}));
        }
    }
}

TEST(MultiEvaluate, PoolAndOneByOneTellTheSame) {
    Script s;
    s.genes = [](std::uint64_t t) {
        std::vector<double> g;
        // The arguments t * 97 + k run on from one generation to the next without overlap, so each
        // generation brings new genes.
        for (int k = 0; k < 97; ++k) g.push_back(std::sin(static_cast<double>(t * 97 + k)));
        return g;
    };
    auto fn = [](const Reals& g) {
        const double x = g.genes[0];
        // Mixes all kinds of result in one run: no value below -0.9, a violation equal to x above
        // 0.5, and a feasible score in between.
        return x < -0.9 ? Val<2>{} : value(x * x, std::cos(x), x > 0.5 ? x : 0.0);
    };
    std::vector<std::vector<Scores2>> told;
    for (bool parallel : {false, true}) {
        auto log = std::make_shared<Log>();
        ScriptedFitness<2> fitness(log, fn);
        fitness.for_pool();
        auto e = engine_of<2>(log, s, std::move(fitness)).parallel(parallel).stop_when(Stop::generations(3));
        ASSERT_TRUE(e.run());
        // The engine ends with each pass of the loop, so its scores are kept outside for the
        // comparison.
        told.push_back(e.algorithm().told());
    }
    ASSERT_EQ(told[0].size(), 97u);
    // This needs failed scores to compare equal to each other although their objectives are NaN.
    EXPECT_EQ(told[0], told[1]);
}

TEST(MultiEvaluate, BatchCountMismatchEndsTheRunUntold) {
    auto log = std::make_shared<Log>();
    Script s;
    s.genes = [](std::uint64_t) { return std::vector<double>{1.0, 2.0, 3.0}; };
    ScriptedFitness<2> fitness(log, {}, true, [](std::span<const Reals* const> gs) {
        // One value short on purpose: 3 genomes come in and 2 values go out.
        return std::vector<Val<2>>(gs.size() - 1, value(1.0, 1.0));
    });
    auto e = engine_of<2>(log, s, std::move(fitness)).stop_when(Stop::generations(5));
    EXPECT_EQ(failure(e.run()), "expected 3 fitness values, got 2");
    EXPECT_EQ(log->tells, 0);
    // The algorithm is still waiting for its tell, because the count is checked before anything is
    // passed on.
    EXPECT_TRUE(e.algorithm().asked());
    EXPECT_EQ(e.idle_generations(), 0u);
}

TEST(MultiEvaluate, EmptyAskStillCallsTheBatchAndCountsAsIdle) {
    auto log = std::make_shared<Log>();
    Script s;
    // Generation 0 asks for one genome and later generations for none. With a limit of 2 this
    // makes three rounds, two of them idle.
    s.genes = [](std::uint64_t t) { return t == 0 ? std::vector<double>{1.0} : std::vector<double>{}; };
    ScriptedFitness<2> fitness(log, {}, true);
    auto e = engine_of<2>(log, s, std::move(fitness)).stop_when(Stop::generations(2));
    auto r = e.run();
    ASSERT_TRUE(r);
    EXPECT_EQ(log->batch_sizes, (std::vector<std::size_t>{1, 0, 0}));
    EXPECT_EQ(log->tells, 3);
    EXPECT_EQ(e.idle_generations(), 2u);
    EXPECT_EQ(r->evaluations, 1u);
}

// Success, NaN, negative violation, success: the run ends with the third
// result's error; the first two were converted and nothing was told.
TEST(MultiEvaluate, FirstErrorOtherThanNanEndsTheRun) {
    Script s;
    s.genes = [](std::uint64_t) { return std::vector<double>{0.0, 1.0, 2.0, 3.0}; };
    for (bool batch : {false, true}) {
        auto log = std::make_shared<Log>();
        ScriptedFitness<2> fitness(log, [](const Reals& g) {
            // The gene doubles as the case number, so the fitness needs no counter: 0 and 3
            // succeed, 1 gives NaN and 2 a negative violation.
            switch (static_cast<int>(g.genes[0])) {
                case 1: return value(kNaN, 1.0);
                case 2: return value(1.0, 1.0, -1.0);
                default: return value(g.genes[0], 0.0);
            }
        }, batch);
        auto e = engine_of<2>(log, s, std::move(fitness)).stop_when(Stop::generations(5));
        EXPECT_EQ(failure(e.run()), "invalid fitness: a constraint violation can't be negative, got -1");
        EXPECT_EQ(log->tells, 0);
        // The engine's score buffer keeps the part converted before the error: candidate 0 and the
        // NaN of candidate 1, which became a failed score.
        ASSERT_EQ(e.scores().size(), 2u);
        EXPECT_EQ(e.scores()[0].objective(0), 0.0);
        EXPECT_TRUE(e.scores()[1].is_failed());
    }
}

TEST(MultiEvaluate, NanResultsAreToldAsFailedScores) {
    auto all_nan = [](const Reals&) { return value(kNaN, 0.0); };
    {
        auto log = std::make_shared<Log>();
        // A limit of 0 stops after the first tell. The default script supplies two genomes.
        auto e = engine_of<2>(log, {}, ScriptedFitness<2>(log, all_nan)).stop_when(Stop::generations(0));
        auto r = e.run();
        ASSERT_TRUE(r);
        ASSERT_EQ(e.algorithm().told().size(), 2u);
        for (const auto& sc : e.algorithm().told()) EXPECT_EQ(sc, Scores2::failed());
        // Failed scores still count as evaluated candidates, so the generation is not idle.
        EXPECT_EQ(e.idle_generations(), 0u);
        EXPECT_EQ(r->evaluations, 2u);
    }
    {  // unless NaN is to be an error
        auto log = std::make_shared<Log>();
        auto e = engine_of<2>(log, {}, ScriptedFitness<2>(log, all_nan)).nan_is_error(true).stop_when(Stop::generations(0));
        EXPECT_EQ(failure(e.run()), "fitness value is NaN");
        EXPECT_EQ(log->tells, 0);
    }
}

TEST(MultiEvaluate, FailedScoresOfSixObjectives) {
    auto log = std::make_shared<Log>();
    auto e = engine_of<6>(log, {}, ScriptedFitness<6>(log, [](const Reals&) { return Val<6>{}; }))
                 .stop_when(Stop::generations(0));
    ASSERT_TRUE(e.run());
    const auto& sc = e.algorithm().told().at(0);
    for (double x : sc.objectives()) EXPECT_EQ(bits(x), 0x7ff8000000000000ULL);
    // Bits of 0 mean a violation of exactly +0.0: a failed solution is marked by its objectives
    // and not by its violation.
    EXPECT_EQ(bits(sc.violation()), 0u);
}

TEST(MultiEvaluate, TellErrorsPassThroughUnchanged) {
    auto log = std::make_shared<Log>();
    Script s;
    s.tell_error = [](std::uint64_t t) -> std::optional<Error> {
        if (t == 1) return Error::fitness_count(7, 2);
        return std::nullopt;
    };
    auto e = engine_of(log, s).stop_when(Stop::generations(5));
    EXPECT_EQ(failure(e.run()), "expected 7 fitness values, got 2");
    // The tell of generation 0 succeeded and was logged. The refused one at t = 1 was not, and it
    // leaves the ask open.
    EXPECT_EQ(log->tells, 1);
    EXPECT_TRUE(e.algorithm().asked());
}

// Every genome comes with an info. The population is the current pool, the
// discarded individuals the pool before, the front the population's first
// member: after a generation the store holds exactly those four genomes.
TEST(MultiEvaluate, InfoStoreKeepsLivingGenomesAndTheOutcomeTheFronts) {
    auto log = std::make_shared<Log>();
    auto with_info = [](const Reals& g) {
        Val<2> v = value(g.genes[0], 0.0);
        // The info is ten times the gene, so genome 200 must later be found with 2000.
        v.info = Info::make(g.genes[0] * 10);
        return v;
    };
    std::vector<std::size_t> store_sizes;
    std::optional<multi::engine::MultiOutcome<Reals, 2>> kept;
    {
        auto e = engine_of<2>(log, {}, ScriptedFitness<2>(log, with_info))
                     .stop_when(Stop::generations(2))
                     .on_generation([&](const multi::engine::MultiSnapshot<Reals, 2>& snap) {
                         store_sizes.push_back(snap.infos.len());
                     });
        auto r = e.run();
        ASSERT_TRUE(r);
        // Generation 0 has no pool before it and holds 2 genomes. From then on two pools of 2 are
        // alive, and older ones are dropped.
        EXPECT_EQ(store_sizes, (std::vector<std::size_t>{2, 4, 4}));
        EXPECT_EQ(e.infos().get(Reals{{0.0}}), nullptr);  // generation 0's genomes are gone
        ASSERT_EQ(r->infos.len(), 1u);
        EXPECT_EQ(r->infos.epoch(), 0u);
        const Info* mine = r->infos.get(Reals{{200.0}});
        const Info* engines = e.infos().get(Reals{{200.0}});
        ASSERT_TRUE(mine && engines);
        EXPECT_EQ(mine->address(), engines->address());
        // The outcome shares the info with the engine's store, one reference each, instead of
        // making a second one.
        EXPECT_EQ(mine->use_count(), 2);
        // Moved out of the block so that the outcome outlives the engine. Afterwards its reference
        // is the only one left.
        kept.emplace(std::move(*r));
    }
    const Info* after = kept->infos.get(Reals{{200.0}});
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(*after->get<double>(), 2000.0);
    EXPECT_EQ(after->use_count(), 1);
}

TEST(MultiEvaluate, EqualGenomesShareOneKeyAndTheLaterInfoWins) {
    auto log = std::make_shared<Log>();
    Script s;
    s.genes = [](std::uint64_t) { return std::vector<double>{5.0, 5.0, 6.0}; };
    s.front_size = 3;
    int n = 0;
    auto numbered = [&n](const Reals& g) {
        Val<2> v = value(g.genes[0], 0.0);
        // The two equal genomes get the infos 0 and 1, and 6.0 gets none. The store therefore ends
        // with a single entry, holding 1.
        if (g.genes[0] == 5.0) v.info = Info::make(n++);
        return v;
    };
    auto e = engine_of<2>(log, s, ScriptedFitness<2>(log, numbered)).stop_when(Stop::generations(0));
    auto r = e.run();
    ASSERT_TRUE(r);
    EXPECT_EQ(e.algorithm().told().size(), 3u);
    ASSERT_EQ(e.infos().len(), 1u);
    EXPECT_EQ(*e.infos().get(Reals{{5.0}})->get<int>(), 1);
    // Two front members with the genome: one entry in the outcome too.
    EXPECT_EQ(r->infos.len(), 1u);
}

TEST(MultiEvaluate, RunsWithoutInfosNeverFillTheStore) {
    auto log = std::make_shared<Log>();
    Script s;
    s.front_size = 2;
    auto e = engine_of(log, s).stop_when(Stop::generations(3));
    auto r = e.run();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->front.size(), 2u);
    EXPECT_EQ(r->infos.len(), 0u);
    // The epoch is still at its start, so the store was not even swept in the course of the run.
    EXPECT_EQ(e.infos().epoch(), 0u);
}

}  // namespace
