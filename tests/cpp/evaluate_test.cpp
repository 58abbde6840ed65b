/*
 * Checks how fitness functions are run over a list of candidates and how their return values
 * become fitnesses, infos and extra rows of gradients, constraint values and Jacobians. The
 * helpers at the top supply a scripted fitness function, a source of candidates and text forms of
 * results. Most tests fill a workspace through one engine call and then compare its lists,
 * repeating the call one by one, in parallel and as a batch, since all three must agree on order,
 * errors and stale contents. Genomes are chosen so that each expected number can be traced back to
 * the gene it came from.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/evaluate.hpp"
#include "engine/fitness_function.hpp"
#include "genome/real.hpp"
#include "pool.hpp"

using namespace varnexis;
using engine::Evaluation;
using engine::Provided;
using engine::Wants;
using engine::info::Info;
using fitness::Fitness;
using genome::real::Reals;
using Ind = individual::Individual<Reals>;
using Cands = algorithm::Candidates<Reals>;

namespace {

using Genomes = std::vector<std::vector<double>>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A value with a constraint violation, converted through its own member.
struct Scored {
    double value;
    double violation;
    // The rvalue qualifier lets the conversion run only on a temporary or a moved value. A
    // rejected violation travels as an error inside the result, so one bad candidate doesn't stop
    // the others. The empty second member means no info is attached.
    Evaluation<Fitness> into_evaluation() && { return {Fitness::try_constrained(value, violation), {}}; }
};

// Genome (x, c, ...): the value x, the violation c (0 when absent). Counts calls
// and remembers the threads it ran on.
struct Problem : engine::FitnessFunction<Reals, Scored> {
    Provided provided{};
    bool batch = false;
    long sleep_us_per_step = 0;  // later genomes (larger x) finish sooner
    // Evaluation is const, so the bookkeeping has to be mutable. The counters are atomic because
    // parallel runs call evaluate from several threads at once.
    mutable std::atomic<int> calls{0};
    mutable std::atomic<int> batch_calls{0};
    // Guards threads, whose push_back would otherwise race in parallel runs. The mutex and atomics
    // also make Problem non-copyable, so the tests build a fresh one for each path and start with
    // counts at zero.
    mutable std::mutex m;
    mutable std::vector<std::thread::id> threads;

    // Needs at least one gene. Genome {2, -1.5} gives value 2 with violation -1.5, which the later
    // conversion rejects, while {2} gives violation 0.
    Scored evaluate(const Reals& g) const override {
        note();
        return Scored{g.genes[0], g.genes.size() > 1 ? g.genes[1] : 0.0};
    }
    bool is_batch() const override { return batch; }
    Provided provides() const override { return provided; }
    std::vector<Scored> evaluate_batch_with(std::span<const Reals* const> gs,
                                            const engine::extras::BatchExtras& ex) const override {
        // Counts the call as a whole, then leaves the work to the base class, so batch runs still
        // end in the per-genome methods below and above and raise calls once per genome.
        ++batch_calls;
        return FitnessFunction::evaluate_batch_with(gs, ex);
    }
    // Row entries encode the genome's value x: gradient j = x + j,
    // constraint i = 10x + i, Jacobian entry i·n + j = 100x + i·n + j.
    Scored evaluate_with(const Reals& g, const engine::extras::Extras& ex) const override {
        // Each buffer is optional and is written only if present, up to its own length. With x =
        // 3, three genes and two constraints this writes gradient 3, 4, 5, constraint values 30,
        // 31 and Jacobian 300 to 305, so a row given to the wrong candidate shows up as a wrong
        // number.
        const double x = g.genes[0];
        if (ex.gradient)
            for (std::size_t j = 0; j < ex.gradient->size(); ++j) (*ex.gradient)[j] = x + double(j);
        if (ex.constraint_values)
            for (std::size_t i = 0; i < ex.constraint_values->size(); ++i) (*ex.constraint_values)[i] = 10 * x + double(i);
        if (ex.jacobian)
            for (std::size_t i = 0; i < ex.jacobian->size(); ++i) (*ex.jacobian)[i] = 100 * x + double(i);
        return evaluate(g);
    }

    void note() const {
        ++calls;
        if (sleep_us_per_step > 0) {
            // The sleep shrinks as the call count grows: the first call waits 19 steps, the 19th
            // waits 1, and the 20th starts over at 20. In parallel runs this makes completion
            // order differ from start order.
            auto steps = 20 - static_cast<long>(calls.load() % 20);
            std::this_thread::sleep_for(std::chrono::microseconds(sleep_us_per_step * steps));
        }
        // Taken after the sleep, so waiting calls don't hold the lock and serialise the threads.
        std::lock_guard lock(m);
        threads.push_back(std::this_thread::get_id());
    }
};

// Individuals holding the given genomes, and the candidate positions to evaluate.
struct Ask {
    using Genome = Reals;
    std::vector<Ind> individuals;
    std::vector<std::size_t> indices;
    int asks = 0;

    explicit Ask(std::vector<std::vector<double>> genomes, std::vector<std::size_t> idx = {}) {
        for (auto& g : genomes) individuals.emplace_back(Reals{std::move(g)});
        // An empty index list stands for every individual in order. A test that wants no
        // candidates while holding individuals therefore has to clear indices after construction.
        if (idx.empty())
            for (std::size_t i = 0; i < individuals.size(); ++i) idx.push_back(i);
        indices = std::move(idx);
    }
    Cands ask() {
        // Only this entry point counts. The extras calls receive the whole Ask and fetch
        // candidates through here, so asks tells whether a refusal came before or after asking;
        // view() leaves the count alone.
        ++asks;
        return Cands(individuals, indices);
    }
    Cands view() const { return Cands(individuals, indices); }
};

// Comparing text lets one expected string cover plain, constrained and invalid fitnesses, and
// avoids comparing NaN, which is unequal to itself.
std::string fitness_text(const Fitness& f) { return f.debug(); }

std::vector<std::string> texts(const std::vector<Fitness>& told) {
    std::vector<std::string> out;
    for (const auto& f : told) out.push_back(fitness_text(f));
    return out;
}

template <class T>
std::string failure(const Result<T>& r) {
    // Success maps to an empty string, so comparing with "" both checks for success and prints the
    // engine's message when the check fails.
    return r ? std::string() : r.error().message();
}

enum class Path { OneByOne, Pool, Batch };
const Path kPaths[] = {Path::OneByOne, Path::Pool, Path::Batch};

Result<void> run_path(Path p, const Cands& c, Problem& f, bool nan_is_error, engine::Workspace<Reals>& ws) {
    // Batch evaluation is chosen by the function through is_batch(), whereas the pool is chosen by
    // an argument. The flag is set on every call, so a Problem reused with another path carries
    // nothing over.
    f.batch = p == Path::Batch;
    return engine::evaluate_generation(c, f, p == Path::Pool, nan_is_error, ws);
}

}  // namespace

TEST(IntoFitness, ConversionRules) {
    struct Row {
        Evaluation<Fitness> got;
        std::string want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The rows fix the precedence of checks: a negative violation is reported even when the value
    // is NaN, as in {NaN, -1}, while a NaN violation gives the NaN error. Violation -0.0 counts as
    // none, and an empty optional is an invalid fitness, not an error.
    Row rows[] = {
        {engine::into_evaluation(-0.0), "Fitness(0.0)"},
        {engine::into_evaluation(inf), "Fitness(inf)"},
        {engine::into_evaluation(kNaN), "fitness value is NaN"},
        {engine::into_evaluation(Scored{1.5, -0.0}), "Fitness(1.5)"},
        {engine::into_evaluation(Scored{1.0, inf}), "Fitness(1.0, violation inf)"},
        {engine::into_evaluation(Scored{kNaN, -1.0}),
         "invalid fitness: a constraint violation can't be negative, got -1"},
        {engine::into_evaluation(Scored{1.0, kNaN}), "fitness value is NaN"},
        {engine::into_evaluation(std::optional<double>()), "Fitness(invalid)"},
        {engine::into_evaluation(Fitness::invalid()), "Fitness(invalid)"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.got.result ? fitness_text(*r.got.result) : r.got.result.error().message(), r.want);
        EXPECT_FALSE(r.got.info.has_value());
    }
    auto signed_zero = engine::into_evaluation(-0.0);
    // 0.0 and -0.0 compare equal, so only the sign bit proves that the negative zero was
    // normalised.
    EXPECT_FALSE(std::signbit(signed_zero.result->value()));

    Info info = Info::make(7);
    auto carried = engine::into_evaluation(engine::WithInfo<double>{2.0, info});
    ASSERT_TRUE(carried.info.has_value());
    // Equal addresses show that the same info object was handed through, which equal contents
    // would not.
    EXPECT_EQ(carried.info->address(), info.address());
}

TEST(FitnessFunction, DefaultsOfAnEvaluateOnlyFunction) {
    struct Plain : engine::FitnessFunction<Reals, double> {
        mutable int batch_calls = 0;
        double evaluate(const Reals& g) const override { return g.genes[0]; }
        std::vector<double> evaluate_batch(std::span<const Reals* const> gs) const override {
            ++batch_calls;
            return FitnessFunction::evaluate_batch(gs);
        }
    } f;
    EXPECT_FALSE(f.is_batch());
    Provided p = f.provides();
    EXPECT_EQ(p.constraints, 0u);
    EXPECT_FALSE(p.gradient || p.jacobian);
    EXPECT_TRUE(f.evaluate_batch({}).empty());

    Reals a{{1.0, 2.0}}, b{{3.0, 4.0}};
    const Reals* gs[] = {&a, &b};
    std::vector<double> want{1.0, 3.0};
    // The empty evaluate_batch call above already went through the counting override, so the
    // counter is reset before the calls that matter.
    f.batch_calls = 0;
    EXPECT_EQ(f.evaluate_batch_with(gs, {}), want);
    EXPECT_EQ(f.batch_calls, 1) << "no buffer present: the batch call is kept";

    // Two genomes of two genes need four entries. The nines are markers: a function that only
    // implements evaluate fills no gradient, so they must survive the call.
    std::vector<double> grad{9, 9, 9, 9};
    engine::extras::BatchExtras ex;
    ex.gradients = std::span<double>(grad);
    ex.genes = 2;
    EXPECT_EQ(f.evaluate_batch_with(gs, ex), want);
    EXPECT_EQ(f.batch_calls, 1) << "with a buffer, genome by genome";
    EXPECT_EQ(grad, (std::vector<double>{9, 9, 9, 9}));
}

TEST(Evaluate, EveryPathKeepsCandidateOrder) {
    // Indices out of order and repeated; with sleeps, later positions finish first.
    std::vector<std::vector<double>> genomes;
    for (int i = 0; i < 40; ++i) genomes.push_back({double(i)});
    std::vector<std::size_t> idx;
    for (int i = 39; i >= 0; --i) idx.push_back(std::size_t(i));
    idx.push_back(5);
    idx.push_back(5);
    // The list has 42 candidates over 40 genomes: 39 down to 0, then 5 twice more. Genome 5 must
    // be evaluated three times, which is why calls is compared with the index count and not the
    // genome count.
    Ask ask(genomes, idx);
    std::vector<std::string> want;
    for (std::size_t i : idx) want.push_back(fitness_text(*Fitness::try_new(double(i))));

    for (Path p : kPaths) {
        Problem f;
        f.sleep_us_per_step = 50;
        engine::Workspace<Reals> ws;
        ASSERT_EQ(failure(run_path(p, ask.view(), f, false, ws)), "");
        EXPECT_EQ(texts(ws.told), want) << int(p);
        EXPECT_EQ(f.calls.load(), int(idx.size()));
        EXPECT_TRUE(ws.new_infos.empty());
    }
}

// The reported error is picked by candidate position, not by which one fails first in time, and a
// failure doesn't cut the run short: all six candidates are still evaluated. The told list after
// an error is checked for the one-by-one path only.
TEST(Evaluate, FirstErrorAfterEveryCandidate) {
    // Candidates 2 and 4 have negative violations; the error is candidate 2's.
    Ask ask({{0}, {1}, {2, -1.5}, {3}, {4, -4}, {5}});
    for (Path p : kPaths) {
        Problem f;
        engine::Workspace<Reals> ws;
        auto r = run_path(p, ask.view(), f, false, ws);
        EXPECT_EQ(failure(r), "invalid fitness: a constraint violation can't be negative, got -1.5") << int(p);
        EXPECT_EQ(f.calls.load(), 6) << int(p);
        if (p == Path::OneByOne) {
            // The one-by-one path tells the failed candidates as invalid.
            EXPECT_EQ(texts(ws.told), (std::vector<std::string>{"Fitness(0.0)", "Fitness(1.0)", "Fitness(invalid)",
                                                                "Fitness(3.0)", "Fitness(invalid)", "Fitness(5.0)"}));
        }
    }
}

TEST(Evaluate, NanIsInvalidUnlessTheFlagMakesItAnError) {
    Ask ask({{0}, {kNaN}, {2, kNaN}, {3, -1}});
    for (Path p : kPaths) {
        Problem f;
        engine::Workspace<Reals> ws;
        // Has no negative violation, so without the flag the run must succeed. Both NaN kinds, in
        // the value and in the violation, are then told as invalid.
        Ask clean({{0}, {kNaN}, {2, kNaN}});
        ASSERT_EQ(failure(run_path(p, clean.view(), f, false, ws)), "") << int(p);
        EXPECT_EQ(texts(ws.told), (std::vector<std::string>{"Fitness(0.0)", "Fitness(invalid)", "Fitness(invalid)"}));
        // A NaN ahead of a negative violation: only the flag makes it the error.
        EXPECT_EQ(failure(run_path(p, ask.view(), f, false, ws)).substr(0, 16), "invalid fitness:") << int(p);
        // The NaN at position 1 comes before the violation at position 3, so the flag changes
        // which error is first. The same workspace serves all three runs, including those after a
        // failure.
        EXPECT_EQ(failure(run_path(p, ask.view(), f, true, ws)), "fitness value is NaN") << int(p);
    }
}

TEST(Evaluate, EmptyAskLeavesEmptyLists) {
    Ask ask({{1}}, {});
    // Needed because the constructor expands an empty list to all individuals; without it the
    // single genome would be evaluated.
    ask.indices.clear();
    for (Path p : kPaths) {
        Problem f;
        engine::Workspace<Reals> ws;
        // Leftovers from a pretended earlier generation. They must be gone afterwards, even though
        // no candidate is there to overwrite them.
        ws.told.push_back(Fitness::invalid());
        ws.new_infos.emplace_back(Reals{{1}}, Info::make(1));
        ASSERT_EQ(failure(run_path(p, ask.view(), f, false, ws)), "");
        EXPECT_TRUE(ws.told.empty());
        EXPECT_TRUE(ws.results.empty());
        EXPECT_TRUE(ws.new_infos.empty());
        EXPECT_EQ(f.calls.load(), 0);
    }
}

TEST(Evaluate, InfosArePairedWithGenomeCopiesInCandidateOrder) {
    struct Tagged : engine::FitnessFunction<Reals, engine::WithInfo<double>> {
        engine::WithInfo<double> evaluate(const Reals& g) const override {
            // Only odd genomes bring an info.
            if (int(g.genes[0]) % 2 == 0) return {g.genes[0], Info::make(std::string("even"))};
            return {g.genes[0], Info::make(std::string("odd ") + std::to_string(int(g.genes[0])))};
        }
    } f;
    // Positions 4, 0, 2 select genomes 5, 1, 3, which is neither sorted nor reversed, so the infos
    // can match only if candidate order is kept.
    Ask ask({{1}, {2}, {3}, {4}, {5}}, {4, 0, 2});
    auto ev = engine::per_genome(f);
    std::vector<Result<Fitness>> results;
    engine::NewInfos<Reals> infos;
    // Both rounds share results and infos. A size of 3 in the second round shows that the infos
    // are replaced, not appended to.
    for (bool parallel : {false, true}) {
        engine::evaluate_all(ask.view(), parallel, ev, results, infos);
        ASSERT_EQ(infos.size(), 3u);
        EXPECT_EQ(infos[0].first.genes, std::vector<double>{5});
        EXPECT_EQ(*infos[0].second.get<std::string>(), "odd 5");
        EXPECT_EQ(infos[1].first.genes, std::vector<double>{1});
        EXPECT_EQ(infos[2].first.genes, std::vector<double>{3});
    }
}

TEST(EvaluateBatch, CountMismatchLeavesResultsUntouched) {
    Ask ask({{0}, {1}, {2}, {3}});
    struct Case {
        std::size_t candidates, values;
        std::string message;
    } cases[] = {{4, 3, "expected 4 fitness values, got 3"}, {3, 4, "expected 3 fitness values, got 4"}};
    for (const auto& c : cases) {
        // The larger case comes first so that this only shrinks the list. Growing it would add
        // zeros, that is, repeats of candidate 0.
        ask.indices.resize(c.candidates);
        std::vector<Result<Fitness>> results;
        results.push_back(*Fitness::try_new(42));
        engine::NewInfos<Reals> infos;
        infos.emplace_back(Reals{{1}}, Info::make(1));
        // Ignores the genomes and returns a fixed number of values, one too few or one too many
        // for the candidates given.
        auto op = [&](std::span<const Reals* const>) { return std::vector<double>(c.values, 1.0); };
        auto r = engine::evaluate_batch(ask.view(), op, engine::ToFitness{}, results, infos);
        EXPECT_EQ(failure(r), c.message);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0]->value(), 42);
        // The two outputs differ on a count mismatch: the old result 42 stays in place, but the
        // old infos are dropped.
        EXPECT_TRUE(infos.empty());
    }
}

TEST(EvaluateBatch, OneCallInCandidateOrderWithEachErrorInItsSlot) {
    // Candidate order is the reverse of storage order, and the bad violation -2 sits in the
    // middle, so its error must land in slot 1 between the values 2 and 0.
    Ask ask({{0}, {1, -2}, {2}}, {2, 1, 0});
    std::vector<Result<Fitness>> results;
    results.push_back(*Fitness::try_new(42));
    engine::NewInfos<Reals> infos;
    int calls = 0;
    std::vector<double> seen;
    auto op = [&](std::span<const Reals* const> gs) {
        ++calls;
        std::vector<Scored> out;
        for (const Reals* g : gs) {
            seen.push_back(g->genes[0]);
            out.push_back(Scored{g->genes[0], g->genes.size() > 1 ? g->genes[1] : 0.0});
        }
        return out;
    };
    // The call as a whole succeeds although one candidate failed. Only a wrong count fails the
    // call; a candidate's own error waits in its slot.
    ASSERT_EQ(failure(engine::evaluate_batch(ask.view(), op, engine::ToFitness{}, results, infos)), "");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, (std::vector<double>{2, 1, 0}));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]->value(), 2);
    EXPECT_EQ(failure(results[1]), "invalid fitness: a constraint violation can't be negative, got -2");
    EXPECT_EQ(results[2]->value(), 0);
}

// --- evaluation with extras ---

namespace {

enum class Mode { OneByOne, RowParallel, Batch };

struct ExtrasCase {
    Problem f;
    Ask ask;
    engine::Workspace<Reals> ws;
    // The default offers two constraints, a gradient and a Jacobian, so tests that aren't about
    // missing extras can want any of them.
    explicit ExtrasCase(std::vector<std::vector<double>> genomes, Provided p = {2, true, true}) : ask(std::move(genomes)) {
        f.provided = p;
    }
    Result<engine::Dimensions> run(const Wants& w, Mode mode = Mode::OneByOne, bool nan_is_error = false) {
        f.batch = mode == Mode::Batch;
        // Passes the Ask itself, not its candidates, so the engine decides when to ask. As in
        // run_path, batch is set on the function and parallel running by argument.
        return engine::evaluate_with_extras(ask, f, w, mode == Mode::RowParallel, nan_is_error, ws);
    }
};

}  // namespace

// A Jacobian also needs a constraint count above zero: the last case is refused although the
// function claims to have one. When both constraint values and Jacobian are wanted with zero
// constraints, the values are named first.
TEST(EvaluateWithExtras, RefusesMissingExtrasBeforeAsking) {
    const std::string prefix = "invalid setting `fitness`: the algorithm wants the ";
    struct Case {
        Wants wants;
        Provided provided;
        std::string message;
    } cases[] = {
        {{.gradient = true}, {3, false, true},
         "gradient, which the fitness function doesn't provide: supply it, e.g. with `Differentiable`, or let the "
         "algorithm compute it by finite differences"},
        {{.constraint_values = true, .jacobian = true}, {0, true, true},
         "inequality constraint values, which the fitness function doesn't provide: supply them, e.g. with "
         "`Constrained`"},
        {{.constraint_values = true, .jacobian = true}, {3, true, false},
         "constraint Jacobian, which the fitness function doesn't provide: supply them, e.g. with `Constrained`"},
        {{.jacobian = true}, {0, true, true},
         "constraint Jacobian, which the fitness function doesn't provide: supply them, e.g. with `Constrained`"},
    };
    for (const auto& c : cases) {
        ExtrasCase x({{1}}, c.provided);
        // Markers for the workspace. A refusal has to leave both lists as they were, besides never
        // calling ask().
        x.ws.gradients = {7};
        x.ws.told.push_back(Fitness::invalid());
        EXPECT_EQ(failure(x.run(c.wants)), prefix + c.message);
        EXPECT_EQ(x.ask.asks, 0);
        EXPECT_EQ(x.ws.gradients, std::vector<double>{7});
        EXPECT_EQ(x.ws.told.size(), 1u);
    }
}

// Rows are cut from flat buffers at one fixed width, so genomes of three and four genes can't
// share an ask. The check comes before any evaluation.
TEST(EvaluateWithExtras, GenomesOfDifferentLengthsAreRefused) {
    ExtrasCase x({{1, 0, 0}, {2, 0, 0, 0}});
    EXPECT_EQ(failure(x.run({.gradient = true})),
              "invalid genome: the genomes of an ask that wants extras must have the same length");
    EXPECT_EQ(x.f.calls.load(), 0);
}

TEST(EvaluateWithExtras, RowsBelongToTheirCandidatesInEveryMode) {
    // Three genes, two constraints; genome k has value x = k + 1.
    const Wants all{true, true, true};
    for (Mode mode : {Mode::OneByOne, Mode::RowParallel, Mode::Batch}) {
        ExtrasCase x({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
        x.ws.gradients.assign(100, 5.0);  // stale contents from an earlier ask
        auto r = x.run(all, mode);
        ASSERT_EQ(failure(r), "");
        EXPECT_EQ(*r, (engine::Dimensions{3, 2}));
        // Four candidates give 4 × 3 gradient entries, 4 × 2 constraint values and 4 × 6 Jacobian
        // entries. The hundred stale fives must shrink to 12, not merely be overwritten at the
        // front.
        ASSERT_EQ(x.ws.gradients.size(), 12u);
        ASSERT_EQ(x.ws.constraint_values.size(), 8u);
        ASSERT_EQ(x.ws.jacobians.size(), 24u);
        // Candidate k owns the entries from k times the row width. For k = 2 the value is 3, so
        // gradients 6 to 8 hold 3, 4, 5 and Jacobian entries 12 to 17 hold 300 to 305.
        for (std::size_t k = 0; k < 4; ++k) {
            const double v = double(k + 1);
            for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(x.ws.gradients[k * 3 + j], v + double(j));
            for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(x.ws.constraint_values[k * 2 + i], 10 * v + double(i));
            for (std::size_t e = 0; e < 6; ++e) EXPECT_EQ(x.ws.jacobians[k * 6 + e], 100 * v + double(e));
        }
        EXPECT_EQ(texts(x.ws.told), (std::vector<std::string>{"Fitness(1.0)", "Fitness(2.0)", "Fitness(3.0)",
                                                               "Fitness(4.0)"}));
        EXPECT_EQ(x.f.batch_calls.load(), mode == Mode::Batch ? 1 : 0);
        // The view for tell_evaluations cuts the same rows.
        auto view = x.ws.extras_view(all, *r);
        EXPECT_EQ((*view.get(2).gradient)[0], 3.0);
    }
}

TEST(EvaluateWithExtras, UnwantedBuffersStayEmptyAndUnwrittenEntriesZero) {
    struct Partial : Problem {
        Scored evaluate_with(const Reals& g, const engine::extras::Extras& ex) const override {
            if (ex.constraint_values) (*ex.constraint_values)[0] = -1;  // the second value left unwritten
            return evaluate(g);
        }
    };
    Partial f;
    f.provided = {2, true, true};
    Ask ask({{1, 0}, {2, 0}});
    engine::Workspace<Reals> ws;
    // Stale ones in both buffers: the unwanted Jacobian must be emptied, and the wanted constraint
    // values must be zeroed before evaluation, or the unwritten second entry of each row would
    // still read 1.
    ws.jacobians.assign(9, 1.0);
    ws.constraint_values.assign(9, 1.0);
    auto r = engine::evaluate_with_extras(ask, f, {.constraint_values = true}, false, false, ws);
    ASSERT_EQ(failure(r), "");
    EXPECT_EQ(*r, (engine::Dimensions{2, 2}));
    EXPECT_TRUE(ws.gradients.empty());
    EXPECT_TRUE(ws.jacobians.empty());
    EXPECT_EQ(ws.constraint_values, (std::vector<double>{-1, 0, -1, 0}));
    auto view = ws.extras_view({.constraint_values = true}, *r);
    EXPECT_FALSE(view.jacobians.has_value());
    EXPECT_EQ(view.constraints, 2u);

    ExtrasCase grad_only({{1, 0}});
    // The constraint count is reported as 0 when no constraint extra is wanted, even though the
    // function provides two.
    EXPECT_EQ(*grad_only.run({.gradient = true}), (engine::Dimensions{2, 0}));
}

TEST(EvaluateWithExtras, NanExtrasMakeAnInvalidResult) {
    struct NanGradient : Problem {
        Scored evaluate_with(const Reals& g, const engine::extras::Extras& ex) const override {
            (*ex.gradient)[1] = kNaN;
            return evaluate(g);
        }
    };
    for (Mode mode : {Mode::OneByOne, Mode::RowParallel}) {
        // The values 1 and 3 are fine in themselves; it is the NaN in their gradient rows that
        // turns them invalid. The override writes the gradient without a check, so each run here
        // has to want it.
        NanGradient f;
        f.provided = {0, true, false};
        // A NaN value is told unchanged; its extras are not looked at.
        Ask ask({{1, 0}, {kNaN, 0}, {3, 0}});
        engine::Workspace<Reals> ws;
        auto r = engine::evaluate_with_extras(ask, f, {.gradient = true}, mode == Mode::RowParallel, false, ws);
        ASSERT_EQ(failure(r), "");
        EXPECT_EQ(texts(ws.told), (std::vector<std::string>{"Fitness(invalid)", "Fitness(invalid)",
                                                              "Fitness(invalid)"}));
        r = engine::evaluate_with_extras(ask, f, {.gradient = true}, mode == Mode::RowParallel, true, ws);
        EXPECT_EQ(failure(r), "fitness value is NaN");
        // With the flag the call fails, yet the told list still has an entry for each candidate.
        EXPECT_EQ(ws.told.size(), 3u);
    }
}

// Both outer candidates fail, with -1 and -3, and the first by position is reported. In all three
// modes the told list is filled before the error returns, with failed candidates as invalid.
TEST(EvaluateWithExtras, FirstNegativeViolationAfterAllCandidates) {
    for (Mode mode : {Mode::OneByOne, Mode::RowParallel, Mode::Batch}) {
        ExtrasCase x({{1, -1}, {2, 0}, {3, -3}});
        EXPECT_EQ(failure(x.run({.gradient = true}, mode)),
                  "invalid fitness: a constraint violation can't be negative, got -1");
        EXPECT_EQ(texts(x.ws.told), (std::vector<std::string>{"Fitness(invalid)", "Fitness(2.0)", "Fitness(invalid)"}));
    }
}

TEST(EvaluateWithExtras, BatchCountErrorLeavesTheToldList) {
    struct Short : Problem {
        std::vector<Scored> evaluate_batch_with(std::span<const Reals* const>,
                                                const engine::extras::BatchExtras&) const override {
            // One value for two candidates. Values can't be matched to candidates then, so the
            // told list keeps its earlier entry instead of being refilled.
            return {Scored{1, 0}};
        }
    };
    Short f;
    f.provided = {0, true, false};
    f.batch = true;
    Ask ask(Genomes{{1}, {2}});
    engine::Workspace<Reals> ws;
    ws.told.push_back(Fitness::invalid());
    EXPECT_EQ(failure(engine::evaluate_with_extras(ask, f, {.gradient = true}, false, false, ws)),
              "expected 2 fitness values, got 1");
    EXPECT_EQ(ws.told.size(), 1u);
}

TEST(EvaluateWithExtras, EmptyAskAndSingleCandidate) {
    for (Mode mode : {Mode::OneByOne, Mode::RowParallel, Mode::Batch}) {
        ExtrasCase x({});
        auto r = x.run({.constraint_values = true}, mode);
        ASSERT_EQ(failure(r), "");
        // With no genome to measure, the gene count is 0, while the constraint count still comes
        // from provides().
        EXPECT_EQ(*r, (engine::Dimensions{0, 2}));
        EXPECT_TRUE(x.ws.told.empty());
        EXPECT_TRUE(x.ws.constraint_values.empty());
        // Batch mode makes its one call even for an empty ask, so a batch function has to cope
        // with an empty span.
        EXPECT_EQ(x.f.batch_calls.load(), mode == Mode::Batch ? 1 : 0);
    }
    ExtrasCase one(Genomes{{1}});
    // A single candidate runs on the calling thread even when parallel rows are requested.
    ASSERT_EQ(failure(one.run({.gradient = true}, Mode::RowParallel)), "");
    ASSERT_EQ(one.f.threads.size(), 1u);
    EXPECT_EQ(one.f.threads[0], std::this_thread::get_id());
}

TEST(EvaluateWithExtras, OversizedBuffersAreRefusedNotTruncated) {
    // Half the largest size fits by itself, but three times it wraps around. The Jacobian case
    // multiplies by three genes as well as three candidates. An unchecked product would give a
    // buffer too small for its rows.
    const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
    struct Case {
        Wants wants;
        Provided provided;
    } cases[] = {
        {{.constraint_values = true}, {huge, false, false}},
        {{.jacobian = true}, {huge, false, true}},
    };
    for (const auto& c : cases) {
        ExtrasCase x({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, c.provided);
        auto r = x.run(c.wants);
        // Only the setting prefix and one letter are compared, which leaves the rest of the
        // wording open; the full message is printed on a mismatch.
        EXPECT_EQ(failure(r).substr(0, 28), "invalid setting `fitness`: t") << failure(r);
        EXPECT_EQ(x.f.calls.load(), 0);
    }
}
