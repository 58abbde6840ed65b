// A gradient method run through stages.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "algorithm/continuation.hpp"
#include "algorithm/first_order.hpp"
#include "engine/engine_impl.hpp"

namespace {

using namespace varnexis;
namespace fo = algorithm::first_order;
namespace co = algorithm::continuation;
using co::Stage;
using fitness::Fitness;
using genome::real::Real;
using genome::real::Reals;
using gradient::Gradients;
using Cont = co::Continuation<fo::FirstOrder>;

// A bowl whose centre the stages move; shared between the fitness and the callbacks.
struct Target {
    // Equal to what the stage callback sets for stage 0, so a run without stages sees the same
    // bowl as a first stage.
    double c = 1.0;
};

// The value is the sum of (v - c)² over the genes, so the optimum has every gene at c and value 0.
// The centre is read at each evaluation, and a value obtained before a stage moved it no longer
// fits the same point.
struct MovingBowl : engine::FitnessFunction<Reals, double> {
    explicit MovingBowl(std::shared_ptr<Target> target) : t(std::move(target)) {}
    std::shared_ptr<Target> t;
    double evaluate(const Reals& x) const override {
        double s = 0;
        for (double v : x.genes) s += (v - t->c) * (v - t->c);
        return s;
    }
    // Announces that the fitness can supply gradients itself; evaluate_with is the place where it
    // does so.
    engine::Provided provides() const override {
        engine::Provided p;
        p.gradient = true;
        return p;
    }
    double evaluate_with(const Reals& x, const engine::extras::Extras& e) const override {
        // The gradient is written only when the caller passed room for it, and the returned value
        // is the same either way.
        if (e.gradient)
            for (std::size_t i = 0; i < x.size(); ++i) (*e.gradient)[i] = 2 * (x.genes[i] - t->c);
        return evaluate(x);
    }
};

// Starts from a fixed point and seed, so that separate runs can be compared exactly. A gradient
// step of 0.25 on the bowl covers 0.25 * 2 * (x - c), half the distance to the centre: with c = 1,
// the gene at 4 moves to 2.5.
fo::FirstOrder method(std::uint64_t restarts = 0) {
    fo::FirstOrderBuilder b(Real::uniform(2, {-5.0, 5.0}).value(), fitness::Objective::Minimize);
    b.step(fo::Step::gradient(0.25)).gradients(Gradients::automatic()).seed(3).initial_genome(Reals{{4.0, -4.0}});
    if (restarts) b.restarts(algorithm::local::Restarts::up_to(restarts));
    return b.build().value();
}

// Shared between the callbacks and the test, because the engine takes the continuation by move and
// the test has to look at the record afterwards.
struct Log {
    std::vector<std::uint64_t> started;
    std::vector<Stage> finished;
};

// Both callbacks hold shared pointers by value, so the target and the log outlive this function
// for as long as the continuation exists. An empty `budget` lets a stage run until the method
// itself finishes.
Cont continuation(std::shared_ptr<Target> t, std::shared_ptr<Log> log, std::uint64_t stages,
                  std::optional<std::uint64_t> budget) {
    return co::ContinuationBuilder<fo::FirstOrder>(method())
        .stages(stages)
        .generations(budget)
        .on_stage([t, log](std::uint64_t k, fo::FirstOrder&) -> Result<void> {
            log->started.push_back(k);
            t->c = 1.0 + double(k);  // every stage moves the optimum
            return {};
        })
        .on_stage_finished([log](const Stage& s, const fo::FirstOrder&) { log->finished.push_back(s); })
        .build()
        .value();
}

template <class A>
engine::Outcome<Reals> run(A a, std::shared_ptr<Target> t, std::uint64_t generations = 100000) {
    // The default limit of 100000 generations is a backstop: the tests expect the runs to end by
    // convergence well before it.
    auto out = engine::Engine(std::move(a), MovingBowl(t)).stop_when(engine::stop::Stop::generations(generations)).run();
    if (!out) ADD_FAILURE() << out.error().message();
    return std::move(*out);
}

// All but the last two calls carry more than one fault, which fixes the order of the checks:
// stages, then generations, then the callback. The first call, for example, has a budget of 0 as
// well, yet the missing `stages` is what it reports.
TEST(ContinuationBuilder, RefusesInOrder) {
    auto stage = [](std::uint64_t, fo::FirstOrder&) -> Result<void> { return {}; };
    auto msg = [](co::ContinuationBuilder<fo::FirstOrder> b) {
        auto r = std::move(b).build();
        return r ? std::string("built") : r.error().message();
    };
    using B = co::ContinuationBuilder<fo::FirstOrder>;
    EXPECT_EQ(msg(B(method()).generations(0).on_stage(stage)), "missing setting `stages`");
    EXPECT_EQ(msg(B(method()).stages(0).generations(0)), "invalid setting `stages`: must be at least 1, got 0");
    EXPECT_EQ(msg(B(method()).stages(2).generations(0)),
              "invalid setting `generations`: a stage's budget must be at least 1 generation, got 0");
    EXPECT_EQ(msg(B(method()).stages(2)), "missing setting `on_stage`");
    EXPECT_EQ(msg(B(method()).stages(2).on_stage(stage)), "built");
}

TEST(Continuation, OneStageIsTheMethodAlonePlusOneRecord) {
    auto t = std::make_shared<Target>();
    auto log = std::make_shared<Log>();
    // The staged run goes first and leaves the centre at 1.0 + 0 = 1.0, the value it started with,
    // so the plain run that follows has the same problem to solve.
    auto staged = run(continuation(t, log, 1, std::nullopt), t);
    auto alone = run(method(), t);
    EXPECT_EQ(staged.reason, engine::stop::kConverged);
    EXPECT_EQ(staged.best.genome(), alone.best.genome());
    EXPECT_EQ(staged.evaluations, alone.evaluations);
    EXPECT_EQ(log->started, (std::vector<std::uint64_t>{0}));
    ASSERT_EQ(log->finished.size(), 1u);
    // The method finished by itself, so the stage is not marked as having spent a budget.
    EXPECT_FALSE(log->finished[0].budget_spent);
    EXPECT_EQ(log->finished[0].generations, alone.generation);
    EXPECT_EQ(log->finished[0].evaluations, alone.evaluations);
}

TEST(Continuation, StagesEndByBudgetOrByFinishingAndCarryThePoint) {
    // A budget of one generation: the re-evaluation round opening a stage is not counted.
    auto t = std::make_shared<Target>();
    auto log = std::make_shared<Log>();
    auto out = run(continuation(t, log, 3, 1), t);
    // A last stage cut off by its budget still counts as convergence for the run as a whole.
    EXPECT_EQ(out.reason, engine::stop::kConverged);
    EXPECT_EQ(log->started, (std::vector<std::uint64_t>{0, 1, 2}));
    ASSERT_EQ(log->finished.size(), 3u);
    for (std::uint64_t k = 0; k < 3; ++k) {
        EXPECT_EQ(log->finished[k].index, k);
        EXPECT_EQ(log->finished[k].generations, 1u);
        EXPECT_TRUE(log->finished[k].budget_spent);
    }
    // The first stage has the start round plus one step; later ones a re-evaluation plus one step.
    EXPECT_EQ(log->finished[1].evaluations, 2u);

    // Without a budget every stage runs to convergence and the next one starts
    // from where it ended, towards the moved optimum.
    auto log2 = std::make_shared<Log>();
    // The target is still at 3.0 from the run before; the callback for stage 0 puts it back to
    // 1.0.
    auto out2 = run(continuation(t, log2, 3, std::nullopt), t);
    ASSERT_EQ(log2->finished.size(), 3u);
    for (const auto& s : log2->finished) {
        EXPECT_FALSE(s.budget_spent);
        // The best value is measured against the centre of its own stage, so it is near zero in
        // each of them.
        EXPECT_LT(s.best.value(), 1e-10);
    }
    // The last stage has index 2, which puts the centre at 1.0 + 2 = 3.0.
    EXPECT_NEAR(out2.best.genome().genes[0], 3.0, 1e-6);
}

TEST(Continuation, CallbackErrorsAndMissingCallbackEndTheRun) {
    auto t = std::make_shared<Target>();
    auto c = co::ContinuationBuilder<fo::FirstOrder>(method())
                 .stages(2)
                 .on_stage([](std::uint64_t k, fo::FirstOrder&) -> Result<void> {
                     // Stage 0 is let through and the refusal comes on entering the second stage,
                     // so the error has to travel out of a run already under way.
                     if (k == 1) return std::unexpected(Error::invalid_setting("stage", "refused"));
                     return {};
                 })
                 .build()
                 .value();
    // The engine is used directly here, since the run() helper reports a failed run as a test
    // failure.
    auto out = engine::Engine(std::move(c), MovingBowl(t)).stop_when(engine::stop::Stop::generations(1000)).run();
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "invalid setting `stage`: refused");

    // A continuation read back has no callbacks until they are restored.
    auto log = std::make_shared<Log>();
    auto built = continuation(t, log, 2, std::nullopt);
    auto bytes = compact::encode(built);
    compact::Reader r(bytes);
    auto restored = Cont::read(r).value();
    // The encoded bytes hold no callbacks, so prepare() refuses the restored object until
    // set_closures_of() has supplied them.
    EXPECT_EQ(restored.prepare({}).error().message(), "missing setting `on_stage`");
}

TEST(Continuation, CheckpointResumesBitForBitAndAfterTheLastStage) {
    auto t = std::make_shared<Target>();
    auto log = std::make_shared<Log>();
    auto c = continuation(t, log, 3, 4);
    engine::Provided p;
    p.gradient = true;
    // The test drives the method by hand, so it makes the engine's prepare() call itself, before
    // the first ask().
    ASSERT_TRUE(c.prepare(p));
    MovingBowl f(t);
    // One round as the engine would run it: ask, evaluate the candidates, tell, then after_tell,
    // where a continuation can move on. Gradients go in one flat array, candidate after candidate,
    // with `genes` as the row length; `rows` must live until the tell is over because the span
    // only points into it.
    auto step = [&](Cont& a) {
        auto cand = a.ask();
        std::vector<Fitness> told;
        std::vector<double> rows;
        for (const auto& g : cand) {
            told.push_back(Fitness::try_new(f.evaluate(g)).value());
            for (double x : g.genes) rows.push_back(2 * (x - t->c));
        }
        engine::extras::BatchExtras ex;
        ex.gradients = std::span<double>(rows);
        ex.genes = 2;
        ASSERT_TRUE(a.tell_evaluations(told, ex));
        ASSERT_TRUE(a.after_tell());
    };
    // The opening round is not counted, so the first stage takes 1 + 4 = 5 rounds and the sixth
    // belongs to the second.
    for (int i = 0; i < 6; ++i) step(c);  // into the second stage
    EXPECT_EQ(c.stage(), 1u);
    auto bytes = compact::encode(c);
    compact::Reader r(bytes);
    auto copy = Cont::read(r).value();
    // Reading must use up exactly the bytes that were written, or a record stored after this one
    // would be misread.
    EXPECT_TRUE(r.rest().empty());
    copy.set_closures_of(c);
    EXPECT_EQ(compact::encode(copy), bytes);
    // The callbacks move the shared target, so the two runs go one after the other.
    const double target_at_save = t->c;
    while (!c.is_finished()) step(c);
    t->c = target_at_save;
    while (!copy.is_finished()) step(copy);
    // Comparing the encodings covers the whole saved state, not just the best point.
    EXPECT_EQ(compact::encode(copy), compact::encode(c));

    // Resuming after the last stage: the engine stops at once, after calling on_stage again.
    const auto calls = log->started.size();
    auto done_bytes = compact::encode(c);
    compact::Reader dr(done_bytes);
    auto done = Cont::read(dr).value();
    done.set_closures_of(c);
    auto out = run(std::move(done), t);
    EXPECT_EQ(out.reason, engine::stop::kConverged);
    EXPECT_EQ(log->started.size(), calls + 1);
    // The evaluation count is that of the finished run, so the resumed one evaluated nothing.
    EXPECT_EQ(out.evaluations, c.evaluations());

    // Inconsistent records are refused: stage past the stage count.
    std::vector<std::uint8_t> bad = compact::encode(c.method());
    // The method's bytes come first in a record and the continuation's own fields follow in this
    // order, so the tail is written apart and appended. With 2 stages the valid indices are 0 and
    // 1.
    compact::Writer w;
    w.u64(2);              // stages
    w.option_tag(false);   // no budget
    w.boolean(false);      // reset_memory
    w.u64(2);              // stage = stages
    w.u64(0);
    w.u64(0);
    w.usize(0);
    w.boolean(false);
    auto tail = std::move(w).take();
    bad.insert(bad.end(), tail.begin(), tail.end());
    compact::Reader br(bad);
    EXPECT_FALSE(Cont::read(br).has_value());
}

TEST(Continuation, MemoryResetAtANewStageOnlyWhenAsked) {
    for (bool reset : {false, true}) {
        fo::FirstOrderBuilder b(Real::uniform(1, {-5.0, 5.0}).value(), fitness::Objective::Minimize);
        // Forward differences need only fitness values, which is why prepare() gets nothing
        // provided here and the tells carry no gradients.
        b.step(fo::Step::with_momentum(0.1, 0.9)).gradients(Gradients::forward()).seed(1).initial_genome(Reals{{3.0}});
        auto c = co::ContinuationBuilder<fo::FirstOrder>(b.build().value())
                     .stages(2)
                     .generations(2)
                     .reset_memory(reset)
                     .on_stage([](std::uint64_t, fo::FirstOrder&) -> Result<void> { return {}; })
                     .build()
                     .value();
        ASSERT_TRUE(c.prepare({}));
        // The loop ends as soon as the second stage has begun and before its first round, when the
        // effect of a reset can be seen.
        while (c.stage() == 0) {
            auto cand = c.ask();
            std::vector<Fitness> told;
            for (const auto& g : cand) told.push_back(Fitness::try_new(g.genes[0] * g.genes[0]).value());
            engine::extras::BatchExtras none;
            ASSERT_TRUE(c.tell_evaluations(told, none));
            ASSERT_TRUE(c.after_tell());
        }
        EXPECT_TRUE(c.method().reevaluating());
        // Two counted generations made two steps; a reset takes the count back to 0.
        EXPECT_EQ(c.method().memory().steps, reset ? 0u : 2u);
        // Descending from 3.0 leaves a moment that is not zero, so a zero here can only come from
        // the reset.
        EXPECT_EQ(c.method().memory().moments.first[0] == 0.0, reset);
    }
}

}  // namespace
