/*
 * Drives the multi-objective engine with scripted algorithms and fitness functions, and checks
 * when a run stops, why, and which callbacks fire on the way. A test usually builds an engine from
 * a shared `Log`, chains the settings, calls `run()` and compares the outcome with the log. The
 * mocks move into the engine, so the log, the cancel flag and values captured by reference are how
 * a test still sees what happened. The default script hands out two candidates per generation,
 * which explains most of the expected evaluation counts. Resumed runs are imitated by calling
 * `restore` on the algorithm before the engine takes it over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "multi_engine_testing.hpp"

using namespace multi_engine_testing;
using varnexis::engine::Duration;
using varnexis::engine::Progress;

namespace {

using Snapshot = multi::engine::MultiSnapshot<Reals, 2>;

// Compared as a whole string, so a change of wording in the engine has to be made here too,
// together with the length checked at the end of the first test.
const std::string kTargetRefusal =
    "invalid setting `stop_when`: a target needs a single objective; stop a multi-objective run by generations, "
    "evaluations, time, stagnation or a custom condition";

// Gives an empty string for a success, so comparing it with an expected message also fails when
// the run unexpectedly succeeded. The test of `r` has to come first, because `error()` may only be
// read when there is no value.
template <class T>
std::string failure(const Result<T>& r) {
    return r ? std::string() : r.error().message();
}

// Shared ownership lets a test raise the flag while the engine holds it, and lets it read
// `use_count()` to see whether the engine has let go.
std::shared_ptr<std::atomic<bool>> flag(bool raised = false) { return std::make_shared<std::atomic<bool>>(raised); }

// An ask that names nothing, from the second generation on.
Script idle_after_first() {
    // An empty gene list makes an empty pool, so tell receives no scores: the generation still
    // advances, but the evaluation count stays at 1. That is what makes an evaluation limit
    // unreachable in the stall tests.
    Script s;
    s.genes = [](std::uint64_t t) { return t == 0 ? std::vector<double>{1.0} : std::vector<double>{}; };
    return s;
}

TEST(MultiEngine, StartChecksRefuseInOrderBeforeAnything) {
    struct Case {
        const char* name;
        std::optional<Stop> stop;
        bool with_flag;
        std::optional<std::uint64_t> interval;
        std::string message;
    };
    // Puts the target two levels down, inside an all-of within an any-of, so a check of the
    // outermost condition alone would miss it.
    auto nested_target = [] { return Stop::any({Stop::generations(3), Stop::all({Stop::target(1.0)})}); };
    std::vector<Case> cases;
    // The interval of 0 is wrong as well; the expected message shows that a missing stop condition
    // is reported ahead of it.
    cases.push_back({"nothing ends the run", std::nullopt, false, 0, "missing setting `stop_when`"});
    cases.push_back({"NaN target", Stop::target(std::nan("")), false, std::nullopt,
                     "invalid setting `stop_when`: the target is NaN"});
    // Both members are unacceptable here, and the target comes first in the list. The stagnation
    // message must still win, so values are validated across the members before a target is
    // refused.
    cases.push_back({"validation before refusal", Stop::any({Stop::target(1.0), Stop::stagnation(0)}), false,
                     std::nullopt, "invalid setting `stop_when`: stagnation must be at least 1 generation"});
    cases.push_back({"nested target", nested_target(), true, std::nullopt, kTargetRefusal});
    cases.push_back({"bad stop before interval", Stop::stagnation(0), false, 0,
                     "invalid setting `stop_when`: stagnation must be at least 1 generation"});
    cases.push_back({"interval 0", Stop::generations(5), false, 0,
                     "invalid setting `checkpoint_every`: must be at least 1 generation"});
    // Taken by non-const reference because the stop condition is moved out of the case below.
    for (auto& c : cases) {
        auto log = std::make_shared<Log>();
        auto e = engine_of(log);
        // The setters are called on an rvalue and hand the engine back, so an optional setting is
        // applied by moving the engine out and assigning the result to it again.
        if (c.stop) e = std::move(e).stop_when(std::move(*c.stop));
        if (c.with_flag) e = std::move(e).cancel_flag(flag());
        if (c.interval) e = std::move(e).checkpoint_every(*c.interval, [log](const auto&) -> Result<void> {
            log->calls.push_back("save");
            return {};
        });
        e = std::move(e).on_generation([log](const Snapshot&) { log->calls.push_back("observe"); });
        auto r = e.run();
        EXPECT_EQ(failure(r), c.message) << c.name;
        // The mocks and both callbacks write to this one list, so an empty list shows that no ask,
        // evaluation, observer or save came before the refusal.
        EXPECT_TRUE(log->calls.empty()) << c.name;
    }
    EXPECT_EQ(kTargetRefusal.size() - std::string("invalid setting `stop_when`: ").size(), 129u);
}

TEST(MultiEngine, IntervalErrorComesBeforeAResumedRunsStop) {
    auto log = std::make_shared<Log>();
    ScriptedMulti<2> restored(log, {});
    // Generation 10 is already past the limit of 3, so this run would have nothing left to do. The
    // bad interval must be reported all the same, not hidden behind a finished outcome.
    restored.restore(10, 40, 0.5);
    auto e = Engine<2>::make(std::move(restored), ScriptedFitness<2>(log))
                 .stop_when(Stop::generations(3))
                 .checkpoint_every(0, [](const auto&) -> Result<void> { return {}; });
    EXPECT_EQ(failure(e.run()), "invalid setting `checkpoint_every`: must be at least 1 generation");
}

// Generation 0 is the initial population's: a limit g takes g + 1 generations.
TEST(MultiEngine, StopConditionsEndFreshRunsWithTheirReasons) {
    struct Case {
        const char* name;
        Stop stop;
        // The other expected counts derive from this one: 4 tells mean generations 0 to 3 and, at
        // two candidates each, 8 evaluations.
        int tells;
        stop::Reason reason;
    };
    auto never = [](const Progress&) { return false; };
    std::vector<Case> cases;
    cases.push_back({"generations 0", Stop::generations(0), 1, stop::kGenerations});
    cases.push_back({"generations 3", Stop::generations(3), 4, stop::kGenerations});
    // The count goes 2, 4, 6, so the limit of 5 is first met after the third tell, and the outcome
    // reports 6. A limit is checked between generations and does not cut one short.
    cases.push_back({"evaluations 5 at 2 a generation", Stop::evaluations(5), 3, stop::kEvaluations});
    // Zero time is up from the start, yet a fresh run still completes generation 0 before the
    // condition is consulted.
    cases.push_back({"zero time", Stop::time(Duration{}), 1, stop::kTime});
    cases.push_back({"custom at generation 2",
                     Stop::custom([](const Progress& p) { return p.generation >= 2; }), 3, stop::kOther});
    // At generation 2 there are also 6 evaluations, so both members hold at once and the order in
    // the list decides the reason.
    cases.push_back({"any-of, first that holds", Stop::any({Stop::generations(2), Stop::evaluations(6)}), 3,
                     stop::kGenerations});
    // The evaluation limit holds from generation 0 on and has to wait for generation 2. The reason
    // is taken from the last member in the list.
    cases.push_back({"all-of, last member's reason", Stop::all({Stop::evaluations(2), Stop::generations(2)}), 3,
                     stop::kGenerations});
    cases.push_back({"or-ed onto a custom condition", Stop::any({Stop::custom(never), Stop::evaluations(4)}), 2,
                     stop::kEvaluations});
    for (auto& c : cases) {
        auto log = std::make_shared<Log>();
        auto r = engine_of(log).stop_when(std::move(c.stop)).run();
        ASSERT_TRUE(r) << c.name << ": " << failure(r);
        EXPECT_EQ(log->tells, c.tells) << c.name;
        EXPECT_EQ(r->reason, c.reason) << c.name;
        EXPECT_EQ(r->generations, static_cast<std::uint64_t>(c.tells - 1)) << c.name;
        EXPECT_EQ(r->evaluations, static_cast<std::uint64_t>(2 * c.tells)) << c.name;
    }
}

TEST(MultiEngine, StagnationCountsFromTheLastImprovement) {
    auto log = std::make_shared<Log>();
    Script s;
    // Improvements stop after generation 2, so the third generation without one is 5, since 5 - 2
    // = 3.
    s.improves = [](std::uint64_t g) { return g <= 2; };
    auto r = engine_of(log, s).stop_when(Stop::stagnation(3)).run();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->reason, stop::kStagnation);
    EXPECT_EQ(r->generations, 5u);
}

TEST(MultiEngine, CustomConditionSeesNoBestAndAFalseObjectiveFlag) {
    auto log = std::make_shared<Log>();
    std::vector<Progress> seen;
    auto r = engine_of(log)
                 .stop_when(Stop::custom([&seen](const Progress& p) {
                     seen.push_back(p);
                     return p.generation == 1;
                 }))
                 .run();
    ASSERT_TRUE(r);
    ASSERT_EQ(seen.size(), 2u);
    // There is no single best value with several objectives, so the condition must find `best`
    // empty and must not rely on `minimize`.
    for (const auto& p : seen) {
        EXPECT_FALSE(p.best.has_value());
        EXPECT_FALSE(p.minimize);
    }
    EXPECT_EQ(seen[1].evaluations, 4u);
}

TEST(MultiEngine, CancelFlag) {
    {  // raised before a fresh run: its first generation still runs
        auto log = std::make_shared<Log>();
        // No `stop_when` is given: a cancel flag alone is enough for the engine to accept the run.
        auto r = engine_of(log).cancel_flag(flag(true)).run();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->reason, stop::kAborted);
        EXPECT_EQ(log->tells, 1);
    }
    {  // raised before a resumed run: nothing runs
        auto log = std::make_shared<Log>();
        ScriptedMulti<2> restored(log, {});
        restored.restore(4, 10, 0.5);
        auto r = Engine<2>::make(std::move(restored), ScriptedFitness<2>(log))
                     .stop_when(Stop::generations(100))
                     .cancel_flag(flag(true))
                     .run();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->reason, stop::kAborted);
        // A resumed run already has a told generation behind it, so the flag is honoured before
        // the first ask, unlike in the fresh run above.
        EXPECT_EQ(log->asks, 0);
    }
    {  // raised by the first of two observers: the second still runs, then the
       // checkpoint, and the flag wins over a limit reached in that generation
        auto log = std::make_shared<Log>();
        auto cancel = flag();
        auto r = engine_of(log)
                     .stop_when(Stop::generations(2))
                     .cancel_flag(cancel)
                     .on_generation([&](const Snapshot& s) {
                         log->calls.push_back("first");
                         // Raised in the very generation where the limit of 2 is reached, so both
                         // reasons compete.
                         if (s.progress.generation == 2) cancel->store(true);
                     })
                     .on_generation([&](const Snapshot&) { log->calls.push_back("second"); })
                     .checkpoint_every(100, [&](const auto& a) -> Result<void> {
                         log->saved_at.push_back(a.generation());
                         return {};
                     })
                     .run();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->reason, stop::kAborted);
        EXPECT_EQ(r->generations, 2u);
        // With an interval of 100 only generation 0 is due by the cadence; the save at 2 is there
        // because the run stops, even though it was cancelled.
        EXPECT_EQ(log->saved_at, (std::vector<std::uint64_t>{0, 2}));
        EXPECT_EQ(std::vector<std::string>(log->calls.end() - 2, log->calls.end()),
                  (std::vector<std::string>{"first", "second"}));
    }
    {  // a second flag replaces the first
        auto log = std::make_shared<Log>();
        auto first = flag(true);
        auto e = engine_of(log).stop_when(Stop::generations(3)).cancel_flag(first).cancel_flag(flag());
        // The replaced flag is released as soon as the second is set, not when the engine goes
        // away. It was raised, so a run that still looked at it would end as aborted instead of by
        // generations.
        EXPECT_EQ(first.use_count(), 1);
        auto r = e.run();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->reason, stop::kGenerations);
    }
}

// One generation: ask, evaluation, tell, observers, stop decision, checkpoint.
TEST(MultiEngine, GenerationStepsInOrder) {
    auto log = std::make_shared<Log>();
    auto r = engine_of(log)
                 .stop_when(Stop::custom([log](const Progress&) {
                     log->calls.push_back("stop?");
                     return true;
                 }))
                 .on_generation([log](const Snapshot&) { log->calls.push_back("observe"); })
                 .checkpoint_every(1, [log](const auto&) -> Result<void> {
                     log->calls.push_back("save");
                     return {};
                 })
                 .run();
    ASSERT_TRUE(r);
    // The two evaluations are the default script's two candidates. The save comes after the stop
    // decision because the stopping generation has to be saved whether or not the interval falls
    // on it.
    EXPECT_EQ(log->calls,
              (std::vector<std::string>{"ask", "evaluate", "evaluate", "tell", "observe", "stop?", "save"}));
}

// A run stalls after 10,000 idle generations in a row if its condition waits on evaluations that
// no longer come. A member that can still end the run without them prevents this in an any-of,
// while in an all-of one evaluation limit is enough to qualify.
TEST(MultiEngine, StallRule) {
    struct Case {
        const char* name;
        Stop stop;
        bool stalls;
    };
    std::vector<Case> cases;
    cases.push_back({"evaluation limit", Stop::evaluations(1000), true});
    cases.push_back({"all-of with an evaluation limit", Stop::all({Stop::generations(1u << 30), Stop::evaluations(1000)}),
                     true});
    // An any-of without members can never hold, so it would go on for ever; it is accepted as a
    // setting and ended by the stall rule.
    cases.push_back({"empty any-of", Stop::any({}), true});
    cases.push_back({"generation limit", Stop::generations(1u << 30), false});
    cases.push_back({"any-of with a time limit", Stop::any({Stop::evaluations(1000), Stop::time({1u << 30, 0})}),
                     false});
    cases.push_back({"all-of of no qualifying member", Stop::all({Stop::generations(1u << 30), Stop::time({1u << 30, 0})}),
                     false});
    // The expected reason is the flag, so an all-of without members neither ends the run at once
    // nor counts as waiting on evaluations.
    cases.push_back({"empty all-of", Stop::all({}), false});
    for (auto& c : cases) {
        auto log = std::make_shared<Log>();
        auto cancel = flag();
        // The flag ends the runs that never stall, well past the threshold.
        auto e = engine_of(log, idle_after_first())
                     .stop_when(std::move(c.stop))
                     .cancel_flag(cancel)
                     .on_generation([&](const Snapshot& s) {
                         // A hundred generations past the threshold, so a run that wrongly stalls
                         // ends with the other reason first.
                         if (s.progress.generation == 10'100) cancel->store(true);
                     });
        auto r = e.run();
        ASSERT_TRUE(r) << c.name;
        if (c.stalls) {
            EXPECT_EQ(r->reason, stop::kStalled) << c.name;
            // generation 0 evaluated; generations 1..10000 were idle
            EXPECT_EQ(r->generations, 10'000u) << c.name;
            // The count stays readable on the engine after the run, and it equals the threshold
            // exactly: the stall is declared in the 10,000th idle generation, not one later.
            EXPECT_EQ(e.idle_generations(), 10'000u) << c.name;
        } else {
            EXPECT_EQ(r->reason, stop::kAborted) << c.name;
        }
    }
}

TEST(MultiEngine, StallCountRestartsAndYieldsToTheCondition) {
    {  // one evaluated generation in between starts the count again
        auto log = std::make_shared<Log>();
        Script s;
        // The first idle stretch is generations 1 to 4999, too short to stall. Generation 5000
        // evaluates one candidate, and the count then runs from 5001 to 15,000, which is 10,000
        // idle generations.
        s.genes = [](std::uint64_t t) { return t == 0 || t == 5000 ? std::vector<double>{1.0} : std::vector<double>{}; };
        auto r = engine_of(log, s).stop_when(Stop::evaluations(1000)).run();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->reason, stop::kStalled);
        EXPECT_EQ(r->generations, 15'000u);
    }
    {  // a reason of the condition in the 10,000th idle generation wins
        auto log = std::make_shared<Log>();
        // The evaluation limit of 0 holds throughout, so the all-of first holds at generation
        // 10,000, the same one in which the stall would be declared. The last member supplies the
        // reason.
        auto r = engine_of(log, idle_after_first())
                     .stop_when(Stop::all({Stop::generations(10'000), Stop::evaluations(0)}))
                     .run();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->reason, stop::kEvaluations);
    }
    {  // a cancel flag alone never stalls
        auto log = std::make_shared<Log>();
        auto cancel = flag();
        auto r = engine_of(log, idle_after_first())
                     .cancel_flag(cancel)
                     .on_generation([&](const Snapshot& s) {
                         if (s.progress.generation == 10'050) cancel->store(true);
                     })
                     .run();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->reason, stop::kAborted);
    }
    {  // the count survives the run: a second run stalls before asking
        auto log = std::make_shared<Log>();
        auto e = engine_of(log, idle_after_first()).stop_when(Stop::evaluations(1000));
        // This run leaves the idle count at 10,000. The second run finds the threshold already met
        // and has to return before another ask, which the unchanged `asks` shows.
        ASSERT_EQ(e.run()->reason, stop::kStalled);
        const int asks = log->asks;
        auto again = e.run();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->reason, stop::kStalled);
        EXPECT_EQ(log->asks, asks);
    }
}

TEST(MultiEngine, CheckpointCadence) {
    struct Case {
        std::uint64_t interval;
        std::uint64_t limit;
        std::vector<std::uint64_t> saved_at;
    };
    // Generation 0 is a multiple of every interval, so it is saved in each case. The stopping
    // generation is added when it is not a multiple, as 7 is at interval 3, and saved just once
    // when it is, as 6 is.
    const Case cases[] = {
        {3, 7, {0, 3, 6, 7}}, {3, 6, {0, 3, 6}}, {5, 0, {0}}, {5, 12, {0, 5, 10, 12}}, {1, 2, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        auto log = std::make_shared<Log>();
        auto r = engine_of(log)
                     .stop_when(Stop::generations(c.limit))
                     .checkpoint_every(c.interval,
                                       [log](const auto& a) -> Result<void> {
                                           log->saved_at.push_back(a.generation());
                                           return {};
                                       })
                     .run();
        ASSERT_TRUE(r);
        EXPECT_EQ(log->saved_at, c.saved_at) << "interval " << c.interval << ", limit " << c.limit;
    }
    // Resumed after generation 10: the next multiple comes first, then the stop.
    auto log = std::make_shared<Log>();
    ScriptedMulti<2> restored(log, {});
    // Generation 10 is itself a multiple of 5, but it was told before this run and is not saved a
    // second time.
    restored.restore(10, 22, 0.5);
    auto r = Engine<2>::make(std::move(restored), ScriptedFitness<2>(log))
                 .stop_when(Stop::generations(17))
                 .checkpoint_every(5, [log](const auto& a) -> Result<void> {
                     log->saved_at.push_back(a.generation());
                     return {};
                 })
                 .run();
    ASSERT_TRUE(r);
    EXPECT_EQ(log->saved_at, (std::vector<std::uint64_t>{15, 17}));
}

TEST(MultiEngine, FailingCheckpointEndsTheRunWithItsError) {
    // With interval 3 and limit 5 the saves fall at 0, 3 and 5, so the two values cover a save due
    // by the cadence and one due to the stop.
    for (std::uint64_t failing : {3u, 5u}) {  // a multiple of the interval; the stopping generation
        auto log = std::make_shared<Log>();
        auto r = engine_of(log)
                     .stop_when(Stop::generations(5))
                     .checkpoint_every(3, [failing](const auto& a) -> Result<void> {
                         if (a.generation() == failing) return std::unexpected(Error::checkpoint("disk full"));
                         return {};
                     })
                     .run();
        // For the failure at generation 5 the stop condition already holds, yet the run must
        // return the error and not the finished outcome.
        EXPECT_EQ(failure(r), "checkpoint: disk full");
        EXPECT_EQ(log->tells, static_cast<int>(failing) + 1);
    }
}

TEST(MultiEngine, CheckpointReplacedBeforeTheRunReleasesTheFirst) {
    auto log = std::make_shared<Log>();
    // Serves as a probe: its use count tells how many copies of the first callback are alive.
    auto held = std::make_shared<int>(0);
    auto e = engine_of(log).stop_when(Stop::generations(2)).checkpoint_every(1, [held](const auto&) -> Result<void> {
        return std::unexpected(Error::checkpoint("first"));
    });
    // One owner is this local, the other the callback stored in the engine; a leftover copy made
    // while storing it would raise the count.
    EXPECT_EQ(held.use_count(), 2);
    e = std::move(e).checkpoint_every(2, [log](const auto& a) -> Result<void> {
        log->saved_at.push_back(a.generation());
        return {};
    });
    // Back to one, so the first callback was destroyed on replacement. Had it survived and run,
    // its error would also have failed the run at generation 0.
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(e.checkpoint_interval(), 2u);
    ASSERT_TRUE(e.run());
    EXPECT_EQ(log->saved_at, (std::vector<std::uint64_t>{0, 2}));
}

TEST(MultiEngine, ResumedRunThatIsDoneReturnsAtOnce) {
    for (Stop s : {Stop::generations(10), Stop::time(Duration{})}) {
        auto log = std::make_shared<Log>();
        ScriptedMulti<2> restored(log, {});
        restored.restore(10, 42, 0.25);
        // Worked out before the run is built, because `s` is moved into the engine below and can't
        // be inspected afterwards.
        const stop::Reason expected =
            std::holds_alternative<stop::Generations>(s.condition()) ? stop::kGenerations : stop::kTime;
        auto r = Engine<2>::make(std::move(restored), ScriptedFitness<2>(log))
                     .stop_when(std::move(s))
                     .on_generation([log](const Snapshot&) { log->calls.push_back("observe"); })
                     .checkpoint_every(1, [log](const auto&) -> Result<void> {
                         log->calls.push_back("save");
                         return {};
                     })
                     .run();
        ASSERT_TRUE(r);
        // Neither callback fires, not even for the restored generation 10, which is also a
        // multiple of the interval; nor is the algorithm asked.
        EXPECT_TRUE(log->calls.empty());
        EXPECT_EQ(r->reason, expected);
        EXPECT_EQ(r->elapsed, Duration{});
        EXPECT_EQ(r->generations, 10u);
        EXPECT_EQ(r->evaluations, 42u);
        ASSERT_EQ(r->front.size(), 1u);
        // The front comes straight from the restored algorithm, so a finished run still has a
        // result to report.
        EXPECT_EQ(r->front[0].genome(), Reals{{0.25}});
        EXPECT_EQ(r->infos.len(), 0u);
    }
}

TEST(MultiEngine, ResumedRunContinuesTheAlgorithmsCounts) {
    auto log = std::make_shared<Log>();
    ScriptedMulti<2> restored(log, {});
    restored.restore(10, 42, 0.25);
    auto r = Engine<2>::make(std::move(restored), ScriptedFitness<2>(log))
                 .stop_when(Stop::any({Stop::generations(12), Stop::time({3600, 0})}))
                 .run();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->reason, stop::kGenerations);
    // The limit is on the algorithm's total count, not on this run's share: from 10 to 12 takes
    // two tells, and their 4 evaluations bring 42 to 46.
    EXPECT_EQ(log->tells, 2);
    EXPECT_EQ(r->evaluations, 46u);
}

// What the observers see is what the outcome reports, and the outcome's
// elapsed time leaves out the stopping generation's callbacks.
TEST(MultiEngine, ObserversSeeTheToldStateAndTheOutcomeMatchesTheLastSnapshot) {
    auto log = std::make_shared<Log>();
    Script s;
    s.front_size = 2;
    std::vector<Progress> seen;
    std::vector<std::size_t> sizes;
    auto r = engine_of(log, s)
                 .stop_when(Stop::generations(2))
                 .on_generation([&](const Snapshot& snap) {
                     seen.push_back(snap.progress);
                     // Packs three sizes into one number, which works while each is below 10: 220
                     // is two in the population, two in the front and none discarded. Generation 0
                     // has no predecessor to discard, so the last digit becomes 2 only from
                     // generation 1 on.
                     sizes.push_back(snap.population.size() * 100 + snap.front.size() * 10 + snap.discarded.size());
                     // The script's first gene is 100 times the generation, so a population from
                     // before or after this tell would show up as a wrong value.
                     EXPECT_EQ(snap.population.individuals[0].genome(),
                               Reals{{100.0 * static_cast<double>(snap.progress.generation)}});
                 })
                 .run();
    ASSERT_TRUE(r);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{220, 222, 222}));
    ASSERT_EQ(seen.size(), 3u);
    // Equality is exact, so the time has to be read once per generation and reused for the
    // outcome, not taken again after the callbacks.
    EXPECT_EQ(r->elapsed, seen.back().elapsed);
    EXPECT_EQ(r->generations, seen.back().generation);
    EXPECT_EQ(r->evaluations, seen.back().evaluations);
    EXPECT_LE(seen[0].elapsed, seen[1].elapsed);
    ASSERT_EQ(r->front.size(), 2u);
    EXPECT_EQ(r->front[1].genome(), Reals{{201.0}});
    ASSERT_TRUE(r->front[1].fitness.has_value());
    EXPECT_EQ(r->front[1].fitness->objective(0), 201.0);
}

TEST(MultiEngine, AnObserverAddedTwiceIsCalledTwice) {
    auto log = std::make_shared<Log>();
    int calls = 0;
    // Counts through a reference, so both copies of the closure add to the same variable: two
    // observers over generations 0 and 1 make 4 calls.
    auto counting = [&calls](const Snapshot&) { ++calls; };
    auto e = engine_of(log).stop_when(Stop::generations(1)).on_generation(counting).on_generation(counting);
    EXPECT_EQ(e.observer_count(), 2u);
    ASSERT_TRUE(e.run());
    EXPECT_EQ(calls, 4);
}

TEST(MultiEngine, StopWhenWidensIntoOneAnyOf) {
    // `std::get` throws if the condition is not an any-of, so this also checks the kind and not
    // just the size.
    auto members = [](const Stop& s) { return std::get<stop::Any>(s.condition()).members.size(); };
    auto log = std::make_shared<Log>();
    auto one = engine_of(log).stop_when(Stop::generations(1));
    EXPECT_TRUE(std::holds_alternative<stop::Generations>(one.stop_condition()->condition()));
    // The second call wraps the single condition into an any-of; the third appends to it. Nesting
    // instead would give two members here.
    auto three = std::move(one).stop_when(Stop::evaluations(2)).stop_when(Stop::time({1, 0}));
    EXPECT_EQ(members(*three.stop_condition()), 3u);
    // An any-of passed in as the argument is not flattened: it stays one member beside the
    // generation limit, hence two and not three.
    auto nested = engine_of(log).stop_when(Stop::generations(1)).stop_when(Stop::any({Stop::evaluations(2), Stop::time({1, 0})}));
    const auto& outer = std::get<stop::Any>(nested.stop_condition()->condition()).members;
    ASSERT_EQ(outer.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<stop::Any>(outer[1].condition()));
    // An all-of must not be extended, since that would demand both conditions; it is wrapped as
    // one member of a new any-of.
    auto after_all = engine_of(log).stop_when(Stop::all({Stop::generations(1)})).stop_when(Stop::evaluations(2));
    EXPECT_EQ(members(*after_all.stop_condition()), 2u);
}

// A checkpoint taken through the callback (a copy of the algorithm) resumes
// into the same course as an uninterrupted run.
TEST(MultiEngine, SaveAndRestoreThroughTheCheckpointCallback) {
    Script s;
    s.front_size = 2;
    auto log = std::make_shared<Log>();
    auto whole = engine_of(log, s).stop_when(Stop::generations(12)).run();
    ASSERT_TRUE(whole);

    std::optional<ScriptedMulti<2>> saved;
    auto first = engine_of(log, s)
                     .stop_when(Stop::generations(6))
                     .checkpoint_every(4, [&saved](const ScriptedMulti<2>& a) -> Result<void> {
                         // Runs at generations 0, 4 and 6, and `emplace` replaces the earlier copy
                         // each time, so the one left is from the stopping generation.
                         saved.emplace(a);
                         return {};
                     })
                     .run();
    ASSERT_TRUE(first);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->generation(), 6u);

    // The copy carries the script and its tell counter, so the next ask produces the genes of
    // generation 7, as in the uninterrupted run. The fitness depends only on the genome and can be
    // made anew.
    auto resumed = Engine<2>::make(std::move(*saved), ScriptedFitness<2>(log)).stop_when(Stop::generations(12)).run();
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->generations, whole->generations);
    EXPECT_EQ(resumed->evaluations, whole->evaluations);
    ASSERT_EQ(resumed->front.size(), whole->front.size());
    for (std::size_t k = 0; k < whole->front.size(); ++k) EXPECT_EQ(resumed->front[k], whole->front[k]);
}

TEST(MultiEngine, EngineDroppedWithoutRunCallsNothing) {
    auto log = std::make_shared<Log>();
    auto cancel = flag();
    {
        auto e = engine_of(log)
                     .cancel_flag(cancel)
                     .on_generation([log](const Snapshot&) { log->calls.push_back("observe"); })
                     .checkpoint_every(1, [log](const auto&) -> Result<void> {
                         log->calls.push_back("save");
                         return {};
                     });
        EXPECT_EQ(cancel.use_count(), 2);
    }
    // Destroying an engine that never ran must release its flag and must not run a final save or
    // observer.
    EXPECT_EQ(cancel.use_count(), 1);
    EXPECT_TRUE(log->calls.empty());
}

// An algorithm that keeps its storage: four individuals scored in place,
// the first two its front.
class SteadyMulti {
public:
    using Genome = Reals;
    static constexpr std::size_t kObjectives = 2;
    using Ind = multi::algorithm::Individual<Reals, 2>;

    // The four individuals are created once and later tells overwrite just their fitness, so the
    // algorithm adds no allocations of its own to the ones being counted.
    SteadyMulti() {
        for (int k = 0; k < 4; ++k) population_.individuals.emplace_back(Reals{{static_cast<double>(k)}});
    }
    multi::algorithm::Candidates<Reals, 2> ask() { return {population_.individuals, indices_}; }
    Result<void> tell(std::span<const multi::scores::Scores<2>> told) {
        // The index table is the identity, so score `k` belongs to individual `k`. There is no
        // size check: `told` must not hold more than the four candidates that were handed out.
        for (std::size_t k = 0; k < told.size(); ++k) population_.individuals[k].fitness = told[k];
        // The evaluation count doubles as the mark of an earlier tell, so this must come before
        // the addition below; otherwise the first tell would already move the generation to 1.
        if (evaluations_ > 0) ++generation_;
        evaluations_ += told.size();
        return {};
    }
    const multi::algorithm::Population<Reals, 2>& population() const { return population_; }
    // Views into the population, so they stay valid while it keeps its storage, and show new
    // scores without copying. `first(2)` needs at least two individuals, which the constructor
    // provides.
    std::span<const Ind> front() const { return std::span<const Ind>(population_.individuals).first(2); }
    std::span<const Ind> discarded() const { return {}; }
    std::uint64_t generation() const { return generation_; }
    std::uint64_t evaluations() const { return evaluations_; }
    std::uint64_t last_improvement() const { return 0; }

private:
    multi::algorithm::Population<Reals, 2> population_;
    std::size_t indices_[4] = {0, 1, 2, 3};
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
};

struct ArrayFitness : multi::engine::MultiFitnessFunction<Reals, 2, std::array<double, 2>> {
    // The second objective is NaN for every genome; the test below still expects the run to
    // succeed and the warm generations to allocate nothing.
    std::array<double, 2> evaluate(const Reals& g) const override { return {g.genes[0], std::nan("")}; }
};

TEST(MultiEngine, MakingAnEngineAndAWarmGenerationAllocateNothing) {
    SteadyMulti algorithm;
    ArrayFitness fitness;
    auto cancel = flag();
    // Taken after the algorithm, the fitness and the flag exist, so their own allocations stay out
    // of the comparison and only moving them in and setting options is measured.
    const auto before_make = test_support::allocations_on_this_thread();
    auto e = multi::engine::MultiEngine<SteadyMulti, ArrayFitness>::make(std::move(algorithm), std::move(fitness))
                 .stop_when(Stop::generations(40))
                 .cancel_flag(cancel)
                 .parallel(false);
    EXPECT_EQ(test_support::allocations_on_this_thread(), before_make);

    std::vector<std::size_t> counts;
    // Room for more than the 41 entries to come, so the observer's `push_back` does not allocate
    // and disturb the count it records.
    counts.reserve(64);
    // Added after the check above, so whatever storing an observer costs is not charged to making
    // the engine.
    e = std::move(e).on_generation(
        [&counts](const Snapshot&) { counts.push_back(test_support::allocations_on_this_thread()); });
    ASSERT_TRUE(e.run());
    ASSERT_EQ(counts.size(), 41u);
    // The entries are running totals, so equal values at generations 3 and 40 mean that nothing
    // was allocated in between. The first generations are left out because buffers may still grow
    // there.
    EXPECT_EQ(counts.back(), counts[3]);
}

}  // namespace
