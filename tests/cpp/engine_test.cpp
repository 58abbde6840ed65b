/*
 * Runs the engine with a scripted algorithm and a scripted fitness and checks the order of its
 * calls, its stop reasons, its errors and its saves. The engine takes both mocks over, so each
 * holds a shared pointer to a record that the test keeps as well: the algorithm writes what
 * happened to the log, while the fitness reads its settings from its script and counts its calls
 * there. A test fills in the scripts, builds an engine from the fixture, runs it and compares the
 * record with the expected sequence. Genes encode iteration and position, so expected values can
 * be worked out by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_impl.hpp"
#include "genome/real.hpp"
#include "interrupt.hpp"

using namespace varnexis;
using engine::Evaluation;
using engine::Provided;
using engine::Wants;
using engine::stop::Stop;
using fitness::Fitness;
using genome::real::Reals;
namespace stop = engine::stop;

namespace {

using Ind = individual::Individual<Reals>;

// What the mocks did, in call order, shared with the test after the engine
// has taken them over.
struct Log {
    std::vector<std::string> calls;
    std::vector<std::uint64_t> saved_at;    // generations at which the checkpoint ran
    std::vector<std::uint64_t> control_at;  // generations at which the controls ran
    int asks = 0;
    int tells = 0;
    int prepares = 0;
    std::vector<std::size_t> gradient_sizes;  // per tell_evaluations with extras
    // Gene count from the extras, pushed together with gradient_sizes, so entry i of both belongs
    // to the same tell.
    std::vector<std::size_t> genes;
};

// A scripted algorithm. Iteration i hands out `candidates(i)` genomes
// [100 i + k]; tells are minimised; generation advances per `advances(i)`
// (by default not on the first tell, as most algorithms behave).
struct Script {
    // Consulted once per iteration, at the first ask after a tell; a repeated ask doesn't call it
    // again. With the default, iteration 3 hands out the genomes 300 and 301.
    std::function<std::size_t(std::uint64_t)> candidates = [](std::uint64_t) { return std::size_t{2}; };
    // Consulted inside tell with the number of the iteration being told, before that number moves
    // on. With the default, iteration i therefore ends at generation i: the first tell leaves
    // generation 0.
    std::function<bool(std::uint64_t)> advances = [](std::uint64_t i) { return i > 0; };
    // Left empty, the algorithm doesn't finish by itself.
    std::function<bool(std::uint64_t generation)> finished;
    // When false, best() stays null even after a tell, which breaks what the engine expects of an
    // algorithm.
    bool forms_best = true;
    std::optional<Wants> wants;  // set: the algorithm asks for extras
};

class MockAlgorithm {
public:
    using Genome = Reals;

    MockAlgorithm(std::shared_ptr<Log> log, Script script) : log_(std::move(log)), script_(std::move(script)) {}

    // Asking again before a tell is logged but hands out the same pool, because the pool is
    // rebuilt only when no ask is open.
    algorithm::Candidates<Reals> ask() {
        log_->calls.push_back("ask");
        ++log_->asks;
        if (!asked_) {
            pool_.clear();
            indices_.clear();
            std::size_t n = script_.candidates(iteration_);
            for (std::size_t k = 0; k < n; ++k) {
                // The gene tells where a candidate came from: iteration 2, position 1 gives 201.
                // Later iterations have larger genes, so under minimisation the earliest valid
                // candidate stays the best.
                pool_.emplace_back(Reals{{static_cast<double>(100 * iteration_ + k)}});
                indices_.push_back(k);
            }
            asked_ = true;
        }
        return {pool_, indices_};
    }

    // Both refusals come before anything is logged or counted, so a refused tell leaves no trace
    // and the ask stays open.
    Result<void> tell(std::span<const Fitness> values) {
        if (!asked_) return std::unexpected(Error::tell_without_ask());
        if (values.size() != indices_.size()) return std::unexpected(Error::fitness_count(indices_.size(), values.size()));
        log_->calls.push_back("tell");
        ++log_->tells;
        evaluations_ += values.size();
        // The generation moves before the best is looked for, so a best found in this tell is
        // recorded under the generation that the tell completes.
        if (script_.advances(iteration_)) ++generation_;
        for (std::size_t k = 0; k < values.size(); ++k) {
            pool_[k].fitness = values[k];
            // An empty best_ lets each candidate through. With forms_best off, best_generation_
            // therefore still follows the generation while best_ stays empty.
            if (!best_ || fitness::better(pool_[k].fitness, best_->fitness, fitness::Objective::Minimize)) {
                if (script_.forms_best) best_ = pool_[k];
                best_generation_ = generation_;
            }
        }
        if (!best_ && script_.forms_best && !pool_.empty()) best_ = pool_[0];
        population_.individuals = pool_;
        ++iteration_;
        asked_ = false;
        return {};
    }

    // Notes the size of the extras and then takes the ordinary path through tell. A tell without
    // gradients is noted as size 0, so the plain path shows up in the log as well.
    Result<void> tell_evaluations(std::span<const Fitness> values, engine::extras::BatchExtras& extras) {
        log_->gradient_sizes.push_back(extras.gradients ? extras.gradients->size() : 0);
        log_->genes.push_back(extras.genes);
        return tell(values);
    }
    Wants wants() const { return script_.wants.value_or(Wants{}); }
    Result<void> prepare(const Provided&) {
        log_->calls.push_back("prepare");
        ++log_->prepares;
        return {};
    }
    // The emptiness check comes first because calling an empty std::function throws.
    bool is_finished() const { return script_.finished && script_.finished(generation_); }

    const population::Population<Reals>& population() const { return population_; }
    std::span<const Ind> discarded() const { return {}; }
    // Null until a best exists; otherwise it points into the algorithm's own storage, so it must
    // not outlive the algorithm.
    const Ind* best() const { return best_ ? &*best_ : nullptr; }
    std::uint64_t generation() const { return generation_; }
    std::uint64_t evaluations() const { return evaluations_; }
    std::uint64_t best_generation() const { return best_generation_; }
    fitness::Objective objective() const { return fitness::Objective::Minimize; }

    // As after a restore: a best and counts carried over.
    void restore(std::uint64_t generation, double best_value) {
        generation_ = generation;
        best_generation_ = generation;
        // The age of 3 is a marker that a test reads back from the outcome, to show that the
        // restored individual arrives there unchanged.
        best_ = Ind(Reals{{best_value}}, Fitness::try_new(best_value).value(), 3);
        // Past iteration 0, the default script advances on the very next tell, as an algorithm in
        // the middle of a run would.
        iteration_ = 1;
    }

private:
    std::shared_ptr<Log> log_;
    Script script_;
    std::vector<Ind> pool_;
    std::vector<std::size_t> indices_;
    population::Population<Reals> population_;
    std::optional<Ind> best_;
    std::uint64_t generation_ = 0, evaluations_ = 0, best_generation_ = 0, iteration_ = 0;
    bool asked_ = false;
};
// Fails at compile time, close to the mock, if the mock no longer meets the algorithm concept.
static_assert(algorithm::Algorithm<MockAlgorithm>);

// What the mock fitness returns for one genome. Value and violation are kept raw, so a NaN or a
// negative violation is only met in into_evaluation, when try_constrained turns the pair into a
// fitness.
struct Scored {
    double value;
    double violation;
    std::optional<engine::info::Info> info;
    Evaluation<Fitness> into_evaluation() && { return {Fitness::try_constrained(value, violation), info}; }
};

// Settings and counters of the mock fitness. The mock's methods are const, so what they record
// lives here, behind the shared pointer. Genomes are named by their first gene.
struct FitnessScript {
    bool batch = false;
    // Number of results cut from the end of each batch, to imitate a fitness that returns too few.
    std::size_t batch_short_by = 0;
    std::set<double> nan_at;
    std::map<double, double> violation_at;
    std::optional<double> info_at;  // this genome's value comes with an info
    Provided provided;
    // One entry per batch call, including calls with no genomes; it stays empty while genomes are
    // evaluated one at a time.
    std::vector<std::size_t> batch_sizes;
    // Atomic because parallel evaluation may call evaluate from several threads at once.
    std::atomic<int> evaluations{0};
    std::function<void(const Reals& first)> on_batch;  // called as a batch call ends
};

// The value is the genome's first gene.
class MockFitness : public engine::FitnessFunction<Reals, Scored> {
public:
    explicit MockFitness(std::shared_ptr<FitnessScript> s) : s_(std::move(s)) {}

    Scored evaluate(const Reals& g) const override {
        ++s_->evaluations;
        double x = g.genes[0];
        // The lookup by exact double works because genes are small whole numbers, which a double
        // holds exactly.
        Scored v{s_->nan_at.count(x) ? std::nan("") : x, 0.0, std::nullopt};
        if (auto it = s_->violation_at.find(x); it != s_->violation_at.end()) v.violation = it->second;
        if (s_->info_at && *s_->info_at == x) v.info = engine::info::Info::make(std::string("info of ") + std::to_string(x));
        return v;
    }
    bool is_batch() const override { return s_->batch; }
    std::vector<Scored> evaluate_batch(std::span<const Reals* const> genomes) const override {
        s_->batch_sizes.push_back(genomes.size());
        // The base class scores the genomes through evaluate, so the evaluation counter and the
        // scripted NaNs, violations and infos apply to batches too.
        auto out = FitnessFunction::evaluate_batch(genomes);
        // Capped at the size of the result, so an empty batch stays empty instead of wrapping
        // below zero.
        out.resize(out.size() - std::min(out.size(), s_->batch_short_by));
        // An empty batch has no first genome to pass on, so the hook is skipped for it.
        if (s_->on_batch && !genomes.empty()) s_->on_batch(*genomes[0]);
        return out;
    }
    Provided provides() const override { return s_->provided; }
    Scored evaluate_with(const Reals& g, const engine::extras::Extras& e) const override {
        // The gradient is written only when the engine hands over room for it; the ones are
        // filler, since the tests look at the size of the gradient and not at its content.
        if (e.gradient)
            for (double& d : *e.gradient) d = 1.0;
        return evaluate(g);
    }

private:
    std::shared_ptr<FitnessScript> s_;
};

using TestEngine = engine::Engine<MockAlgorithm, MockFitness>;

// Holds the two shared records for one test. Engines built from the same fixture write to the same
// log, so tests that run several cases make a new fixture for each.
struct Fixture {
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::shared_ptr<FitnessScript> fit = std::make_shared<FitnessScript>();

    TestEngine engine(Script script = {}) {
        return TestEngine(MockAlgorithm(log, std::move(script)), MockFitness(fit));
    }
    TestEngine restored(std::uint64_t generation, Script script = {}) {
        MockAlgorithm a(log, std::move(script));
        // The best value 0.5 lies between the whole-number genes, so an outcome that carries it
        // can only have come from the restore.
        a.restore(generation, 0.5);
        return TestEngine(std::move(a), MockFitness(fit));
    }
    // Observers, controls and saves log themselves too.
    TestEngine watched(TestEngine e) {
        // The callbacks copy the shared pointer instead of capturing the fixture, so the log lives
        // as long as an engine that still holds them.
        auto log_ = log;
        return std::move(e)
            .observe(observer::fn_observer<Reals>(
                [log_](const observer::View<Reals>&) { log_->calls.push_back("observe"); }))
            .control([log_](MockAlgorithm& a, const engine::Progress&) -> Result<void> {
                log_->calls.push_back("control");
                // Reads the generation from the algorithm itself, so the entry shows its state at
                // the moment the control runs.
                log_->control_at.push_back(a.generation());
                return {};
            })
            .checkpoint_every(5, [log_](const MockAlgorithm& a) -> Result<void> {
                log_->calls.push_back("save");
                log_->saved_at.push_back(a.generation());
                return {};
            });
    }
};

// Gives "ok" for a success, so one comparison covers both a wrong error and a missing one.
std::string failure(const auto& r) { return r ? std::string("ok") : r.error().message(); }

engine::StopFlag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace

// The configurations break several rules at once to pin the order of the checks: a missing stop
// condition is reported before an invalid one, and an invalid one before a bad interval. A flag
// counts as a way to stop, so with a flag set the interval is the first thing refused.
TEST(Engine, SetupErrorsComeBeforeAnyAsk) {
    struct Case {
        const char* name;
        std::function<TestEngine(TestEngine)> configure;
        const char* message;
    } cases[] = {
        {"no condition and no flag, even with a bad interval",
         [](TestEngine e) { return std::move(e).checkpoint_every(0, [](const MockAlgorithm&) -> Result<void> { return {}; }); },
         "missing setting `stop_when`"},
        {"invalid condition", [](TestEngine e) { return std::move(e).stop_when(Stop::stagnation(0)); },
         "invalid setting `stop_when`: stagnation must be at least 1 generation"},
        {"invalid condition before the interval",
         [](TestEngine e) {
             return std::move(e)
                 .stop_when(Stop::target(std::nan("")))
                 .checkpoint_every(0, [](const MockAlgorithm&) -> Result<void> { return {}; });
         },
         "invalid setting `stop_when`: the target is NaN"},
        {"interval 0 with a callback",
         [](TestEngine e) {
             return std::move(e)
                 .stop_flag(new_flag())
                 .checkpoint_every(0, [](const MockAlgorithm&) -> Result<void> { return {}; });
         },
         "invalid setting `checkpoint_every`: must be at least 1 generation"},
    };
    for (auto& c : cases) {
        Fixture f;
        TestEngine e = c.configure(f.engine());
        auto r = e.run();
        EXPECT_EQ(failure(r), c.message) << c.name;
        EXPECT_EQ(f.log->asks, 0) << c.name;
        EXPECT_EQ(f.log->prepares, 0) << c.name;
        // A refused run leaves the algorithm in the engine, where it can be taken back untouched:
        // no best and no evaluations.
        MockAlgorithm back = std::move(e).into_algorithm();
        EXPECT_EQ(back.best(), nullptr);
        EXPECT_EQ(back.evaluations(), 0u);
    }
    // The same fixture with one valid condition runs, so the refusals above come from the settings
    // and not from the mocks.
    Fixture f;
    auto r = f.engine().stop_when(Stop::generations(1)).run();
    ASSERT_TRUE(r) << failure(r);
}

// Iteration i ends at generation i here, so the run takes 13 iterations. Generations 0, 5 and 10
// are multiples of 5; 12 is not, and is saved because the run stops there.
TEST(Engine, SavesAtMultiplesOfTheIntervalAndAtTheStop) {
    Fixture f;
    auto e = f.watched(f.engine().stop_when(Stop::generations(12)));
    auto r = e.run();
    ASSERT_TRUE(r) << failure(r);
    EXPECT_EQ(r->reason, stop::kGenerations);
    EXPECT_EQ(r->generation, 12u);
    EXPECT_EQ(f.log->saved_at, (std::vector<std::uint64_t>{0, 5, 10, 12}));
    // Every iteration: ask, tell, observe, then controls, then the save.
    std::vector<std::string> first(f.log->calls.begin(), f.log->calls.begin() + 7);
    EXPECT_EQ(first, (std::vector<std::string>{"prepare", "ask", "tell", "observe", "control", "save", "ask"}));
    EXPECT_EQ(f.log->calls.back(), "save");
}

// The interval is tested against the current generation and not against the last save. Iterations
// 0 to 2 all end at generation 0 and each saves; generation 1 doesn't, and generation 2 saves as
// the stop.
TEST(Engine, IterationsThatStayOnAMultipleSaveAgain) {
    Fixture f;
    Script s;
    s.advances = [](std::uint64_t i) { return i >= 3; };  // generation 0 for the first three iterations
    auto e = f.watched(f.engine(s).stop_when(Stop::generations(2)));
    ASSERT_TRUE(e.run());
    EXPECT_EQ(f.log->saved_at, (std::vector<std::uint64_t>{0, 0, 0, 2}));
}

TEST(Engine, ControlsRunAfterAdvancingIterationsAndTheFirstOfAFreshRun) {
    Script s;
    // Advances on iterations 2, 3 and 5 only.
    s.advances = [](std::uint64_t i) { return i == 2 || i == 3 || i == 5; };
    {
        Fixture f;
        auto e = f.watched(f.engine(s).stop_when(Stop::generations(3)));
        auto r = e.run();
        ASSERT_TRUE(r) << failure(r);
        EXPECT_EQ(f.log->tells, 6);
        EXPECT_EQ(f.log->control_at, (std::vector<std::uint64_t>{0, 1, 2, 3}));
    }
    {
        // A restored algorithm's first iteration counts like any later one.
        Fixture f;
        Script never;
        // Starting from generation 7 at iteration 1, only iteration 3 advances, to 8. Iterations 1
        // and 2 are told and observed without a control.
        never.advances = [](std::uint64_t i) { return i == 3; };
        auto e = f.watched(f.restored(7, never).stop_when(Stop::generations(8)));
        auto r = e.run();
        ASSERT_TRUE(r) << failure(r);
        EXPECT_EQ(f.log->tells, 3);  // iterations 1, 2, 3 (restore left it at 1)
        EXPECT_EQ(f.log->control_at, (std::vector<std::uint64_t>{8}));
    }
}

// The stop condition is tested before the first ask, so a finished algorithm costs no evaluation.
// Only prepare has run: nothing is observed, controlled or saved, the elapsed time is zero, and
// the outcome is built from the restored best.
TEST(Engine, RestoredAlgorithmThatIsDoneStopsWithoutBeingAsked) {
    Fixture f;
    auto e = f.watched(f.restored(100).stop_when(Stop::generations(100)));
    auto r = e.run();
    ASSERT_TRUE(r) << failure(r);
    EXPECT_EQ(r->reason, stop::kGenerations);
    EXPECT_EQ(r->elapsed, engine::Duration{});
    EXPECT_EQ(r->generation, 100u);
    EXPECT_EQ(r->best.age, 3u);
    EXPECT_EQ(r->best.genome().genes, (std::vector<double>{0.5}));
    EXPECT_EQ(f.log->calls, (std::vector<std::string>{"prepare"}));
}

// Each case makes its stop reasons come true at generation 3 together, so the reported reason
// shows which one wins: the flag, then the condition, then the algorithm's own finish.
TEST(Engine, ReasonPrecedence) {
    struct Case {
        const char* name;
        bool flag_set_by_observer;
        bool condition_met;
        bool finished;
        std::uint8_t reason;
    } cases[] = {
        {"flag over condition and finish", true, true, true, stop::kAborted},
        {"condition over finish", false, true, true, stop::kGenerations},
        {"finish alone", false, false, true, stop::kConverged},
    };
    for (const auto& c : cases) {
        Fixture f;
        Script s;
        s.finished = [&c](std::uint64_t g) { return c.finished && g >= 3; };
        auto flag = new_flag();
        // A limit of 1000 generations stands for a condition that isn't met, because the engine
        // needs some way to stop before it will run.
        auto e = f.engine(s)
                     .stop_when(Stop::generations(c.condition_met ? 3 : 1000))
                     .stop_flag(flag)
                     .observe(observer::fn_observer<Reals>(
                         [&c, flag](const observer::View<Reals>& v) {
                             // Observers run before the stop check of the same iteration, so a
                             // flag set here ends the run at generation 3 and not one later.
                             if (c.flag_set_by_observer && v.progress.generation == 3) flag->store(true);
                         }));
        auto r = e.run();
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->reason, c.reason) << c.name;
        EXPECT_EQ(r->generation, 3u) << c.name;
    }
    // The algorithm's own finish is consulted before the stall rule.
    Fixture f;
    Script s;
    s.candidates = [](std::uint64_t i) { return std::size_t{i == 0 ? 1u : 0u}; };
    s.advances = [](std::uint64_t i) { return i > 0; };
    // Only iteration 0 has a candidate and iteration i ends at generation i. Generation 10,000 is
    // thus also the 10,000th idle iteration in a row, and finish and stall fall due together.
    s.finished = [](std::uint64_t g) { return g >= 10'000; };
    auto r = f.engine(s).stop_when(Stop::evaluations(5)).run();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->reason, stop::kConverged);
}

TEST(Engine, StallsAfterTenThousandIdleIterations) {
    // One evaluated candidate, then `idle` empty asks, then one candidate per ask.
    auto script = [](std::uint64_t idle) {
        Script s;
        s.candidates = [idle](std::uint64_t i) { return std::size_t{i == 0 || i > idle ? 1u : 0u}; };
        // Advancing on the first tell too makes the generation equal the number of tells, which
        // the limits below rely on.
        s.advances = [](std::uint64_t) { return true; };
        return s;
    };
    {
        Fixture f;
        f.fit->batch = true;  // an empty ask still makes one batch call
        auto r = f.engine(script(10'000)).stop_when(Stop::evaluations(3)).run();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->reason, stop::kStalled);
        // One iteration with a candidate plus 10,000 idle ones. The evaluation count stays at 1,
        // so the condition of 3 could not end this run.
        EXPECT_EQ(f.log->tells, 10'001);
        EXPECT_EQ(f.fit->batch_sizes.size(), 10'001u);
        EXPECT_EQ(f.fit->batch_sizes.back(), 0u);
    }
    {
        Fixture f;
        // One idle iteration short of the stall. Iterations 10,000 and 10,001 then bring
        // evaluations two and three, and the first of them sets the idle count back to 0.
        TestEngine e = f.engine(script(9'999)).stop_when(Stop::evaluations(3));
        auto r = e.run();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->reason, stop::kEvaluations);
        EXPECT_EQ(r->evaluations, 3u);
        EXPECT_EQ(e.idle_iterations(), 0u);
    }
    {
        // A generation limit among the alternatives can still end the run.
        Fixture f;
        auto r = f.engine(script(20'000)).stop_when(Stop::evaluations(3)).stop_when(Stop::generations(15'000)).run();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->reason, stop::kGenerations);
    }
    {
        // A flag alone never stalls.
        Fixture f;
        auto flag = new_flag();
        auto r = f.engine(script(20'000))
                     .stop_flag(flag)
                     .observe(observer::fn_observer<Reals>(
                         [flag](const observer::View<Reals>& v) {
                             // Generation 12,000 lies beyond the 10,000 idle iterations that would
                             // stall a run waiting for evaluations.
                             if (v.progress.generation == 12'000) flag->store(true);
                         }))
                     .run();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->reason, stop::kAborted);
    }
}

// Both failures strike at generation 2, where the run would have stopped normally, so the error
// has to take the place of a finished outcome.
TEST(Engine, FailingControlOrSaveTurnsTheRunIntoItsError) {
    for (bool fail_save : {false, true}) {
        Fixture f;
        auto log = f.log;
        bool later_control_called = false;
        auto e = f.engine()
                     .stop_when(Stop::generations(2))
                     .control([fail_save](MockAlgorithm& a, const engine::Progress&) -> Result<void> {
                         if (!fail_save && a.generation() == 2)
                             return std::unexpected(Error::invalid_setting("control", "the control raised an exception"));
                         return {};
                     })
                     .control([&](MockAlgorithm&, const engine::Progress&) -> Result<void> {
                         if (!fail_save) later_control_called = true;
                         return {};
                     })
                     .checkpoint_every(100, [fail_save, log](const MockAlgorithm& a) -> Result<void> {
                         // Logged before the failure is returned, so a failing save still shows in
                         // saved_at. The interval of 100 leaves only generation 0 and the stop to
                         // be saved.
                         log->saved_at.push_back(a.generation());
                         if (fail_save && a.generation() == 2) return std::unexpected(Error::checkpoint("disk full"));
                         return {};
                     });
        auto r = e.run();
        if (fail_save) {
            EXPECT_EQ(failure(r), "checkpoint: disk full");
            EXPECT_EQ(f.log->saved_at, (std::vector<std::uint64_t>{0, 2}));
        } else {
            EXPECT_EQ(failure(r), "invalid setting `control`: the control raised an exception");
            // Controls run before the save, so a failing control means that the save at the stop
            // doesn't happen.
            EXPECT_EQ(f.log->saved_at, (std::vector<std::uint64_t>{0}));
        }
    }
}

// A Ctrl-C seen inside an ask (a breeding loop cut short), inside a batch
// evaluation (one that the fitness itself raised) or inside a tell (a sort
// left unfinished) ends the run at once: the cut-short step is never
// evaluated or told, nothing after it is observed or saved, and the run
// returns an error for the embedding to replace with its interrupt.
TEST(Engine, AStepTheInterruptWatchStoppedEndsTheRun) {
    // Its poll reports nothing, so the watch stops only when a script calls stop(), at an exactly
    // chosen point.
    struct Quiet final : interrupt::Watch {
        using Watch::Watch;
        bool poll() override { return false; }
    };
    enum Step { Ask, Evaluation, Tell };
    struct Case {
        Step step;
        bool batch;  // the generation in one call, else a genome at a time
    };
    // Stopping in an evaluation is tried only with a batch, because the hook that raises it runs
    // at the end of a batch call.
    for (const Case& c : {Case{Ask, false}, Case{Ask, true}, Case{Evaluation, true}, Case{Tell, false},
                          Case{Tell, true}}) {
        const Step step = c.step;
        SCOPED_TRACE(step == Ask ? "stopped in an ask" : step == Evaluation ? "stopped in an evaluation" : "stopped in a tell");
        SCOPED_TRACE(c.batch ? "batch" : "one at a time");
        Fixture f;
        std::atomic<bool> flag{false};
        Quiet watch(flag);
        // Puts the watch in force for this case. Declared after the watch, the scope is destroyed
        // before it.
        interrupt::Scope scope(&watch);
        Script s;
        // The scripts run inside the mock's ask and tell, which makes them the place to stop the
        // watch in the middle of a step. All three hooks wait for iteration 3.
        s.candidates = [&](std::uint64_t i) {
            if (step == Ask && i == 3) watch.stop();
            return std::size_t{2};
        };
        s.advances = [&](std::uint64_t i) {
            if (step == Tell && i == 3) watch.stop();
            return i > 0;
        };
        f.fit->batch = c.batch;
        f.fit->on_batch = [&](const Reals& first) {
            // Gene 300 is the first candidate of iteration 3.
            if (step == Evaluation && first.genes[0] == 300.0) watch.stop();
        };
        auto e = f.watched(f.engine(s).stop_when(Stop::generations(100)));
        auto r = e.run();
        EXPECT_EQ(failure(r), "internal error: the run was stopped by an interrupt");
        EXPECT_EQ(f.log->asks, 4);
        // The mock logs a tell before it asks the script whether to advance, so a tell that is cut
        // short counts as the fourth.
        EXPECT_EQ(f.log->tells, step == Tell ? 4 : 3);
        // Two genomes per iteration: stopping in the fourth ask leaves 3 x 2 = 6 evaluations,
        // stopping later 4 x 2 = 8.
        EXPECT_EQ(f.fit->evaluations, step == Ask ? 6 : 8);
        EXPECT_EQ(f.log->calls.back(), step == Tell ? "tell" : "ask");
        EXPECT_EQ(f.log->saved_at, (std::vector<std::uint64_t>{0}));
        EXPECT_EQ(f.fit->batch_sizes.empty(), !c.batch);
    }
}

TEST(Engine, EvaluationOutcomesOnEveryPath) {
    enum Mode { Sequential, Parallel, Batch };
    for (Mode mode : {Sequential, Parallel, Batch}) {
        SCOPED_TRACE(mode);
        auto configure = [mode](Fixture& f) {
            f.fit->batch = mode == Batch;
            return f.engine().parallel(mode == Parallel).stop_when(Stop::generations(3));
        };
        {
            // NaN is told as the invalid fitness and the run goes on.
            Fixture f;
            // Genome 0 would have been the best of the run. As it scores NaN, the best is genome
            // 1, and both NaN candidates still count among the 8 evaluations of four iterations.
            f.fit->nan_at = {0.0, 101.0};
            auto r = configure(f).run();
            ASSERT_TRUE(r) << failure(r);
            EXPECT_EQ(r->evaluations, 8u);
            EXPECT_EQ(r->best.genome().genes[0], 1.0);
        }
        {
            // The first negative violation in candidate order ends the run,
            // after every candidate was evaluated, without a tell.
            Fixture f;
            // The map is written with 101 first, but candidate 100 comes first in the ask, so its
            // -2 is the one reported. Iteration 0 was told, and both iterations were evaluated in
            // full: one tell, four evaluations.
            f.fit->violation_at = {{101.0, -0.5}, {100.0, -2.0}};
            auto e = configure(f);
            auto r = e.run();
            EXPECT_EQ(failure(r), "invalid fitness: a constraint violation can't be negative, got -2");
            EXPECT_EQ(f.log->tells, 1);
            EXPECT_EQ(f.fit->evaluations.load(), 4);
        }
    }
    Fixture f;
    f.fit->batch = true;
    f.fit->batch_short_by = 1;
    Script ten;
    // Ten candidates with one result cut off give nine, and the count is checked before the
    // algorithm is told.
    ten.candidates = [](std::uint64_t) { return std::size_t{10}; };
    auto r = f.engine(ten).stop_when(Stop::generations(3)).run();
    EXPECT_EQ(failure(r), "expected 10 fitness values, got 9");
    EXPECT_EQ(f.log->tells, 0);
}

// The mock breaks its contract on purpose; the engine answers with an error instead of following
// the null best.
TEST(Engine, MissingBestAfterTellIsAnErrorValue) {
    Fixture f;
    Script s;
    s.forms_best = false;
    auto r = f.engine(s).stop_when(Stop::generations(3)).run();
    EXPECT_EQ(failure(r), "internal error: an algorithm has a best individual after a tell");
}

TEST(Engine, OutcomeCarriesTheBestGenomesInfoAndIsFixedBeforeControls) {
    Fixture f;
    f.fit->info_at = 0.0;  // the first candidate stays the best: values only grow
    std::size_t seen_in_store = 0;
    auto e = f.engine()
                 .stop_when(Stop::generations(2))
                 .observe(observer::fn_observer<Reals>(
                     [&](const observer::View<Reals>& v) { seen_in_store = v.infos.len(); }))
                 .control([](MockAlgorithm& a, const engine::Progress&) -> Result<void> {
                     // Changes the algorithm's best and generation on the last iteration. The
                     // outcome still shows generation 2 and genome 0, so it was put together
                     // before this control ran.
                     if (a.generation() == 2) a.restore(99, -1.0);
                     return {};
                 });
    auto r = e.run();
    ASSERT_TRUE(r) << failure(r);
    ASSERT_TRUE(r->info);
    EXPECT_EQ(*r->info->get<std::string>(), "info of 0.000000");
    // Only genome 0 came with an info, so the store that observers see holds one entry.
    EXPECT_EQ(seen_in_store, 1u);
    EXPECT_EQ(r->best.genome().genes[0], 0.0);
    EXPECT_EQ(r->generation, 2u);
}

// The use count of the shared pointer shows whether the first callback is still held: 2 while the
// engine keeps it, 1 once the second has replaced it.
TEST(Engine, BuilderCombinesConditionsAndReplacesTheCheckpoint) {
    Fixture f;
    auto first = std::make_shared<int>(0);
    auto e = f.engine()
                 .stop_when(Stop::generations(50))
                 .stop_when(Stop::evaluations(7))
                 .stop_when(Stop::target(-1))
                 .checkpoint_every(1, [first](const MockAlgorithm&) -> Result<void> { return {}; });
    EXPECT_EQ(first.use_count(), 2);
    e = std::move(e).checkpoint_every(3, [](const MockAlgorithm&) -> Result<void> { return {}; });
    EXPECT_EQ(first.use_count(), 1);
    // Three separate stop_when calls end up side by side in one list, not nested in each other.
    auto* any = std::get_if<stop::Any>(&e.stop_condition()->condition());
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->members.size(), 3u);
    auto r = e.run();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->reason, stop::kEvaluations);
    // Conditions are tested after whole iterations of two candidates, so the count goes 2, 4, 6, 8
    // and passes the limit of 7. The target of -1 is out of reach because no gene is below 0.
    EXPECT_EQ(r->evaluations, 8u);
}

TEST(Engine, ExtrasPathPreparesOnceAndTellsRowsPerCandidate) {
    Script s;
    s.wants = Wants{true, false, false};
    {
        Fixture f;
        f.fit->provided = Provided{0, true, false};
        auto r = f.engine(s).stop_when(Stop::generations(2)).run();
        ASSERT_TRUE(r) << failure(r);
        EXPECT_EQ(f.log->prepares, 1);
        EXPECT_EQ(f.log->calls.front(), "prepare");
        // Two generations take three tells, since the first doesn't advance, and prepare runs once
        // for all of them.
        EXPECT_EQ(f.log->gradient_sizes, (std::vector<std::size_t>{2, 2, 2}));  // 2 candidates x 1 gene
        EXPECT_EQ(f.log->genes, (std::vector<std::size_t>{1, 1, 1}));
    }
    {
        Fixture f;  // the fitness has no gradient: refused before the algorithm is asked
        auto r = f.engine(s).stop_when(Stop::generations(2)).run();
        EXPECT_EQ(failure(r),
                  "invalid setting `fitness`: the algorithm wants the gradient, which the fitness function doesn't "
                  "provide: supply it, e.g. with `Differentiable`, or let the algorithm compute it by finite "
                  "differences");
        EXPECT_EQ(f.log->asks, 0);
    }
    {
        Fixture f;  // wanting nothing this time: the plain path, told with no extras
        Script plain = s;
        plain.wants = Wants{};
        auto r = f.engine(plain).stop_when(Stop::generations(1)).run();
        ASSERT_TRUE(r);
        // Asking for nothing still goes through tell_evaluations, once per iteration, with no
        // gradient and a gene count of 0.
        EXPECT_EQ(f.log->gradient_sizes, (std::vector<std::size_t>{0, 0}));
        EXPECT_EQ(f.log->genes, (std::vector<std::size_t>{0, 0}));
    }
}
