// The optimiser memory shared by the momentum and Adam steps.
#include <gtest/gtest.h>

#include "algorithm/first_order.hpp"

using varnexis::algorithm::first_order::Moments;
namespace compact = varnexis::compact;

// Covers the memory on its own: the two lengths given to `with` are independent, and a length of 0
// leaves that vector empty through a reset as well.
TEST(Moments, ResetKeepsLengthsAndStoredFormRoundTrips) {
    auto m = Moments::with(3, 0);
    EXPECT_EQ(m.first, (std::vector<double>{0, 0, 0}));
    EXPECT_TRUE(m.second.empty());
    m.first = {1, -2, 3};
    // Each call multiplies the stored powers by the betas, so two calls give the squares. Exact
    // comparison holds because both sides do the same floating-point product.
    m.advance_powers(0.9, 0.999);
    m.advance_powers(0.9, 0.999);
    EXPECT_EQ(m.beta1_power, 0.9 * 0.9);
    EXPECT_EQ(m.beta2_power, 0.999 * 0.999);

    compact::Writer w;
    m.write(w);
    compact::Reader r(w.bytes());
    EXPECT_EQ(Moments::read(r).value(), m);
    // A cut stored form fails rather than reading short.
    auto cut = w.bytes();
    // One missing byte is enough to make the read fail.
    cut.pop_back();
    compact::Reader short_reader(cut);
    EXPECT_FALSE(Moments::read(short_reader).has_value());

    m.reset();
    EXPECT_EQ(m, Moments::with(3, 0));
}

// --- the descent method ---------------------------------------------------------

#include <cmath>
#include <functional>
#include <limits>

#include "algorithm/first_order.hpp"
#include "engine/engine_impl.hpp"

namespace {

namespace fo = varnexis::algorithm::first_order;
namespace engine = varnexis::engine;
using varnexis::Error;
using varnexis::fitness::Fitness;
using varnexis::fitness::Objective;
using varnexis::genome::real::Real;
using varnexis::genome::real::Reals;
using varnexis::gradient::Gradients;
using varnexis::algorithm::local::Restarts;
using fo::Convergence;
using fo::FirstOrder;
using fo::FirstOrderBuilder;
using fo::Step;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A smooth test function with its gradient: sum of (x_i - c_i)^2 weighted by i + 1.
struct Bowl {
    // The minimum is 0 at `c`. For c = {1, -2, 0.5} and x = {4, 3, -4} the value is 9 + 50 + 60.75
    // = 119.75 and the gradient is {6, 20, -27}.
    std::vector<double> c;
    double value(std::span<const double> x) const {
        double s = 0;
        for (std::size_t i = 0; i < x.size(); ++i) s += double(i + 1) * (x[i] - c[i]) * (x[i] - c[i]);
        return s;
    }
    // Writes x.size() entries, so `g` must be at least that long. The factor i + 1 gives each
    // coordinate its own curvature, which keeps one learning rate from suiting all of them
    // equally.
    void gradient(std::span<const double> x, std::span<double> g) const {
        for (std::size_t i = 0; i < x.size(); ++i) g[i] = 2 * double(i + 1) * (x[i] - c[i]);
    }
};

using Value = std::function<double(std::span<const double>)>;
using Grad = std::function<void(std::span<const double>, std::span<double>)>;

// One ask and tell by hand; the gradient row is filled only when the method wants it.
varnexis::Result<void> round(FirstOrder& m, const Value& f, const Grad& grad = {}) {
    // Some tests call `ask` themselves before coming here. Asking again while candidates are out
    // hands back the same ones, so this completes the outstanding round instead of starting
    // another.
    auto c = m.ask();
    std::vector<Fitness> told;
    for (std::size_t k = 0; k < c.size(); ++k) {
        double v = f(c.get(k)->genes);
        // NaN is how a test function says that a point has no fitness; it is told as an invalid
        // fitness, since the method has to react to it.
        told.push_back(std::isnan(v) ? Fitness::invalid() : Fitness::try_new(v).value());
    }
    const std::size_t n = m.representation().size();
    // One row of n values per candidate, in ask order: candidate k owns k * n up to (k + 1) * n.
    // The extras only hold a span into this vector, so it has to outlive the tell.
    std::vector<double> rows(n * c.size());
    engine::extras::BatchExtras ex;
    if (m.wants().gradient && grad) {
        for (std::size_t k = 0; k < c.size(); ++k) grad(c.get(k)->genes, std::span<double>(rows).subspan(k * n, n));
        ex.gradients = std::span<double>(rows);
        ex.genes = n;
    }
    return m.tell_evaluations(told, ex);
}

// The fixed seed makes runs without an initial genome start from the same random point each time.
FirstOrderBuilder builder(Real real, Step step, Gradients g = Gradients::supplied()) {
    FirstOrderBuilder b(std::move(real), Objective::Minimize);
    b.step(step).gradients(g).seed(7);
    return b;
}

Real box(std::size_t n, double lo = -5, double hi = 5) { return Real::uniform(n, {lo, hi}).value(); }

engine::Provided with_gradient() {
    engine::Provided p;
    p.gradient = true;
    return p;
}

// Success comes back as "built", so a setting that is wrongly accepted fails the comparison with a
// readable text instead of reading an error that isn't there.
std::string setting_error(const FirstOrderBuilder& b) {
    auto r = b.build();
    if (r) return "built";
    return r.error().message();
}

TEST(FirstOrderBuilder, RefusesSettingsInOrder) {
    struct Case {
        std::function<void(FirstOrderBuilder&)> set;
        std::string message;
    };
    // Each entry spoils one setting of an otherwise valid builder. An empty message marks the
    // entry that is judged by error type instead of by text.
    const std::vector<Case> cases = {
        {[](auto& b) { b.step(std::nullopt); }, "missing setting `step`"},
        {[](auto& b) { b.step(Step::gradient(0.0)); },
         "invalid setting `step`: the learning rate must be greater than 0 and finite, got 0"},
        {[](auto& b) { b.step(Step::gradient(kInf)); },
         "invalid setting `step`: the learning rate must be greater than 0 and finite, got inf"},
        {[](auto& b) { b.step(Step::with_momentum(0.1, 1.0)); }, "invalid setting `step`: momentum must be in 0..1, got 1"},
        {[](auto& b) { b.step(Step::nesterov(0.1, kNan)); }, "invalid setting `step`: momentum must be in 0..1, got NaN"},
        {[](auto& b) { b.step(Step::adam(0.1, -0.5, 2.0, 1e-8)); }, "invalid setting `step`: beta1 must be in 0..1, got -0.5"},
        {[](auto& b) { b.step(Step::adam(0.1, 0.9, 1.0, 1e-8)); }, "invalid setting `step`: beta2 must be in 0..1, got 1"},
        {[](auto& b) { b.step(Step::adam(0.1, 0.9, 0.999, 0.0)); },
         "invalid setting `step`: epsilon must be greater than 0 and finite, got 0"},
        {[](auto& b) { b.step(Step::adamw(0.1, 0.9, 0.999, 1e-8, -1.0)); },
         "invalid setting `step`: the weight decay must be 0 or more and finite, got -1"},
        {[](auto& b) { b.gradients(Gradients::central(-0.0)); },
         "invalid setting `gradients`: a finite-difference step must be finite and above 0, got -0"},
        {[](auto& b) { b.restarts(Restarts::up_to(0)); },
         "invalid setting `restarts`: times must be at least 1 (`Restarts::Never` for none)"},
        {[](auto& b) { b.gradient_tolerance(-1e-3); },
         "invalid setting `gradient_tolerance`: must be 0 or more and finite, got -0.001"},
        {[](auto& b) { b.step_tolerance(kNan); }, "invalid setting `step_tolerance`: must be 0 or more and finite, got NaN"},
        {[](auto& b) { b.initial_genome(Reals{{1.0}}); }, ""},
    };
    for (const auto& c : cases) {
        // Every case starts from a fresh builder, so no bad setting leaks into the next one.
        auto b = builder(box(2), Step::gradient(0.1));
        // A later bad setting never hides an earlier one.
        b.step_tolerance(-1.0);
        // The step tolerance case overwrites the -1 set above, so its message must name NaN and
        // not -1.
        c.set(b);
        if (c.message.empty()) {
            // Repairs the tolerance so that the genome, one gene for a space of two, is the only
            // thing left to refuse.
            b.step_tolerance(0.0);
            auto r = b.build();
            ASSERT_FALSE(r.has_value());
            EXPECT_TRUE(r.error().is<varnexis::error::InvalidGenome>());
        } else {
            EXPECT_EQ(setting_error(b), c.message);
        }
    }
    // Edge values that are allowed.
    auto ok = builder(box(2), Step::adamw(0.1, 0.0, 0.0, 1e-300, -0.0));
    ok.gradient_tolerance(-0.0).step_tolerance(0.0);
    EXPECT_TRUE(ok.build().has_value());
}

// Runs each of the five update rules with each of the three gradient sources, 15 descents in all,
// from the same start inside the box.
TEST(FirstOrder, ConvergesOnABowlWithEveryRuleAndSource) {
    const Bowl bowl{{1.0, -2.0, 0.5}};
    const std::vector<Step> steps = {Step::gradient(0.05), Step::with_momentum(0.02, 0.8), Step::nesterov(0.02, 0.8),
                                     Step::adam(0.05, 0.9, 0.999, 1e-8), Step::adamw(0.05, 0.9, 0.999, 1e-8, 1e-9)};
    const std::vector<Gradients> sources = {Gradients::supplied(), Gradients::forward(), Gradients::central()};
    for (const auto& step : steps) {
        for (const auto& src : sources) {
            auto b = builder(box(3), step, src);
            b.gradient_tolerance(1e-5).initial_genome(Reals{{4.0, 3.0, -4.0}});
            auto m = b.build().value();
            ASSERT_TRUE(m.prepare(with_gradient()).has_value());
            // With 3 variable genes a round is the point alone when the gradient is supplied, 3 +
            // 1 = 4 points for forward differences and 2 * 3 + 1 = 7 for central ones.
            EXPECT_EQ(m.round_size(), src == Gradients::supplied() ? 1u : src == Gradients::forward() ? 4u : 7u);
            // The cap only keeps a rule that fails to converge from looping forever; reaching it
            // fails the next assertion.
            for (int i = 0; i < 5000 && !m.is_finished(); ++i)
                ASSERT_TRUE(round(m, [&](auto x) { return bowl.value(x); }, [&](auto x, auto g) { bowl.gradient(x, g); }));
            ASSERT_TRUE(m.is_finished()) << int(step.kind) << " " << src.debug();
            ASSERT_NE(m.best(), nullptr);
            // A gradient component g_i adds g_i^2 / (4(i + 1)) to the value, so components of 1e-5
            // leave less than 1e-10, well inside this bound.
            EXPECT_LT(m.best()->fitness->value(), 1e-8) << int(step.kind) << " " << src.debug();
            // Difference points count as evaluations too. The first round only measures the start
            // and is not a generation, hence the + 1.
            EXPECT_EQ(m.evaluations(), (m.generation() + 1) * m.round_size());
        }
    }
}

TEST(FirstOrder, MaximisingClimbsAndBoundsStopTheStep) {
    // f = 3x - 3y on [0, 1]^2, maximised: x runs to 1, y to 0, and there only
    // outward components remain, so the projected gradient is 0.
    auto b = builder(box(2, 0.0, 1.0), Step::with_momentum(0.2, 0.5), Gradients::supplied());
    b.objective(Objective::Maximize).initial_genome(Reals{{0.5, 0.5}});
    auto m = b.build().value();
    ASSERT_TRUE(m.prepare(with_gradient()));
    auto f = [](std::span<const double> x) { return 3 * x[0] - 3 * x[1]; };
    auto g = [](std::span<const double>, std::span<double> out) {
        out[0] = 3;
        out[1] = -3;
    };
    ASSERT_TRUE(round(m, f, g));
    // The norm is the largest absolute component: (3, -3) gives 3, where a Euclidean norm would
    // give about 4.24.
    EXPECT_EQ(m.gradient_norm(), 3.0);
    // The step is 0.2 * 3 = 0.6 each way, so from 0.5 the genes would land on 1.1 and -0.1 and are
    // clamped to 1 and 0.
    ASSERT_TRUE(round(m, f, g));  // the first step already hits both bounds
    EXPECT_EQ(m.population().individuals[0].genome().genes, (std::vector<double>{1.0, 0.0}));
    // The velocity is the clamped move, not the unclamped one.
    EXPECT_EQ(m.memory().moments.first, (std::vector<double>{0.5, -0.5}));
    EXPECT_EQ(m.convergence(), Convergence::Gradient);
    EXPECT_EQ(m.gradient_norm(), 0.0);
    EXPECT_TRUE(m.is_finished());
}

// NaN compares false with both bounds, so a plain range check would let it pass; the rule tested
// here is that such a gene lands on the lower bound.
TEST(FirstOrder, NanCoordinateGoesToTheLowerBound) {
    auto m = builder(box(1, -2.0, 3.0), Step::gradient(1.0)).initial_genome(Reals{{0.0}}).build().value();
    ASSERT_TRUE(m.prepare(with_gradient()));
    // An infinite learning-rate multiplier turns 0 * inf into NaN.
    m.set_multiplier(kInf);
    ASSERT_TRUE(round(m, [](auto) { return 1.0; }, [](auto, auto g) { g[0] = 0.0; }));
    EXPECT_EQ(m.convergence(), Convergence::Gradient);  // tolerance met by a zero gradient
    // The zero gradient has already ended the descent, so the convergence is cleared first to make
    // the next ask take the step that produces the NaN.
    m.clear_convergence();
    m.ask();
    EXPECT_EQ(m.point()[0], -2.0);
}

// Each refusal must leave the method as it was, so the same instance is told wrongly twice in a
// row.
TEST(FirstOrder, SuppliedGradientMissingFromTheTell) {
    auto m = builder(box(3), Step::gradient(0.1)).build().value();
    ASSERT_TRUE(m.prepare(with_gradient()));
    EXPECT_TRUE(m.wants().gradient);
    auto c = m.ask();
    ASSERT_EQ(c.size(), 1u);
    std::vector<Fitness> one{Fitness::try_new(1.0).value()};
    auto e = m.tell(one).error();
    EXPECT_EQ(e.message(),
              "invalid fitness: the method uses supplied gradients and needs one of 3 values with the fitness: tell "
              "it with `tell_evaluations`, or use finite differences (`Gradients::Forward`)");
    EXPECT_TRUE(m.asked());  // nothing changed: the same candidates are still out
    // This tell has the wrong count and also lacks the gradient; the count is what gets reported.
    std::vector<Fitness> two(2, Fitness::try_new(1.0).value());
    EXPECT_TRUE(m.tell(two).error().is<varnexis::error::FitnessCount>());
    // Never asked, so being out of turn is reported ahead of the missing gradient.
    auto fresh = builder(box(3), Step::gradient(0.1)).build().value();
    EXPECT_TRUE(fresh.tell(one).error().is<varnexis::error::TellWithoutAsk>());
}

// With restarts left, an invalid start ends only that descent. For 2 restarts the run takes three
// invalid rounds, the first plus one for each restart.
TEST(FirstOrder, InvalidFirstPointEndsTheRunUnlessRestartsRemain) {
    for (std::uint64_t restarts : {0u, 2u}) {
        auto b = builder(box(2), Step::gradient(0.1), Gradients::forward());
        if (restarts) b.restarts(Restarts::up_to(restarts));
        auto m = b.build().value();
        ASSERT_TRUE(m.prepare({}));
        ASSERT_TRUE(round(m, [](auto) { return kNan; }));
        EXPECT_EQ(m.convergence(), Convergence::Invalid);
        EXPECT_EQ(m.is_finished(), restarts == 0);
        if (restarts) {
            // Each restart starts from a new random point; after the last the run ends.
            for (std::uint64_t k = 0; k < restarts; ++k) {
                // The convergence reported above does not block the next round: that round
                // performs the restart and fails in turn.
                ASSERT_TRUE(round(m, [](auto) { return kNan; }));
                EXPECT_EQ(m.restart_count(), k + 1);
            }
            EXPECT_TRUE(m.is_finished());
        }
    }
}

// The gradient of -4 with rate 1 sends the first trial from 0 to 4. Each failure then halves the
// distance back to 0, giving trials at 2, 1, 0.5 and so on.
TEST(FirstOrder, FailedTrialsHalveBackUntilTheStepIsSmall) {
    auto b = builder(box(1, -10.0, 10.0), Step::gradient(1.0), Gradients::supplied());
    b.initial_genome(Reals{{0.0}}).step_tolerance(1e-3);
    auto m = b.build().value();
    ASSERT_TRUE(m.prepare(with_gradient()));
    // Finite only at 0: every step away fails.
    auto f = [](std::span<const double> x) { return x[0] == 0.0 ? 0.0 : kNan; };
    auto g = [](std::span<const double>, std::span<double> out) { out[0] = -4.0; };
    ASSERT_TRUE(round(m, f, g));
    ASSERT_TRUE(round(m, f, g));  // trial at 4 fails
    EXPECT_FALSE(m.convergence().has_value());
    EXPECT_EQ(m.best()->genome().genes[0], 0.0);
    std::vector<double> trials;
    while (!m.is_finished()) {
        // Asks and tells by hand, because `round` would not reveal the trial points.
        trials.push_back(m.ask().get(0)->genes[0]);
        std::vector<Fitness> told{Fitness::invalid()};
        engine::extras::BatchExtras ex;
        std::vector<double> row{-4.0};
        ex.gradients = std::span<double>(row);
        ex.genes = 1;
        ASSERT_TRUE(m.tell_evaluations(told, ex));
        ASSERT_LT(trials.size(), 40u);
    }
    ASSERT_FALSE(trials.empty());
    EXPECT_EQ(trials[0], 2.0);  // the midpoint of the failed trial and the centre
    // Halving is exact in binary floating point, so equality is the right test.
    for (std::size_t k = 1; k < trials.size(); ++k) EXPECT_EQ(trials[k], trials[k - 1] / 2);
    EXPECT_EQ(m.convergence(), Convergence::Step);
    // The step tolerance is met once half the last trial is at most 1e-3. From 2 downwards the
    // first such trial is 2^-9, about 0.00195, the eleventh; the limit of 40 above is only a
    // guard.
    EXPECT_LE(trials.back() / 2, 1e-3);
    EXPECT_EQ(m.best()->genome().genes[0], 0.0);
    EXPECT_EQ(m.best()->fitness->value(), 0.0);
}

// An automatic source is settled twice: provisionally at build, when nothing is known about the
// fitness function, and finally in `prepare`, which is told what it provides.
TEST(FirstOrder, AutoSourceAndTheRoundSizeCap) {
    auto m = builder(box(3), Step::gradient(0.1), Gradients::automatic()).build().value();
    EXPECT_EQ(m.resolved(), Gradients::forward());
    EXPECT_EQ(m.round_size(), 4u);
    ASSERT_TRUE(m.prepare(with_gradient()));
    EXPECT_EQ(m.resolved(), Gradients::supplied());
    // A supplied gradient needs no difference points, so the stencil chosen at build has to go.
    EXPECT_FALSE(m.stencil().has_value());
    EXPECT_EQ(m.round_size(), 1u);
    EXPECT_EQ(m.ask().size(), 1u);

    // Above 10,000 variable genes Auto cannot pick forward differences before preparing.
    auto wide = builder(box(10001), Step::gradient(0.1), Gradients::automatic()).build().value();
    // Supplied is only a provisional choice here, and preparing with no gradient on offer refuses
    // it with the cost of the alternative.
    EXPECT_EQ(wide.resolved(), Gradients::supplied());
    EXPECT_TRUE(wide.prepare({}).error().message().find("would cost 10001 evaluations") != std::string::npos);

    // 16384 genes with one fixed: exactly 2^28 values per forward round is allowed.
    std::vector<varnexis::genome::real::Range> ranges(16383, {0.0, 1.0});
    ranges.push_back({0.5, 0.5});
    // A gene with equal bounds needs no difference point, so the round is 16383 + 1 = 16384
    // genomes of 16384 genes, which is 2^28 values.
    EXPECT_TRUE(builder(Real::make(ranges).value(), Step::gradient(0.1), Gradients::forward()).build().has_value());
    // Freeing the last gene adds one genome: 16385 * 16384 = 268451840, just over the limit.
    ranges.back() = {0.0, 1.0};
    EXPECT_EQ(setting_error(builder(Real::make(ranges).value(), Step::gradient(0.1), Gradients::forward())),
              "invalid setting `gradients`: finite differences in 16384 genes would ask 16385 genomes of 16384 genes "
              "each round, 268451840 values, above the 268435456 allowed: supply the gradient (`Differentiable`, or "
              "`FitnessFunction::provides` and `evaluate_with`)");
}

// Without variable genes even central differences ask only for the point itself, 2 * 0 + 1 = 1. No
// component is left to be nonzero, so the first tell meets the gradient tolerance.
TEST(FirstOrder, AllFixedGenesConvergeAtOnce) {
    auto real = Real::make({{1.0, 1.0}, {2.0, 2.0}}).value();
    auto m = builder(real, Step::gradient(0.1), Gradients::central()).build().value();
    ASSERT_TRUE(m.prepare({}));
    EXPECT_EQ(m.round_size(), 1u);
    ASSERT_TRUE(round(m, [](auto x) { return x[0] + x[1]; }));
    EXPECT_EQ(m.convergence(), Convergence::Gradient);
    EXPECT_TRUE(m.is_finished());
}

TEST(FirstOrder, RestartsKeepTheBestAndTheIterationCount) {
    const Bowl bowl{{0.5, 0.5}};
    auto b = builder(box(2), Step::gradient(0.1), Gradients::supplied());
    b.restarts(Restarts::up_to(2)).gradient_tolerance(1e-3);
    auto m = b.build().value();
    ASSERT_TRUE(m.prepare(with_gradient()));
    int converged = 0;
    std::uint64_t iterations = 0;
    // Starts at infinity so that the first best found passes the comparison.
    double best = kInf;
    for (int i = 0; i < 3000 && !m.is_finished(); ++i) {
        ASSERT_TRUE(round(m, [&](auto x) { return bowl.value(x); }, [&](auto x, auto g) { bowl.gradient(x, g); }));
        if (m.best()) {
            EXPECT_LE(m.best()->fitness->value(), best);  // never lost, not even by a restart
            best = m.best()->fitness->value();
        }
        // A convergence shows after the tell that ended a descent and is gone after the next
        // round, so each descent is counted once.
        if (m.convergence()) {
            ++converged;
            EXPECT_GE(m.iterations(), iterations);
            iterations = m.iterations();
        }
    }
    EXPECT_TRUE(m.is_finished());
    // Two restarts after the first descent make three descents, each with its own convergence.
    EXPECT_EQ(converged, 3);
    EXPECT_EQ(m.restart_count(), 2u);
    // The step count in the memory starts over with each descent, while the iteration count runs
    // on across restarts.
    EXPECT_LT(m.memory().steps, m.iterations());
}

TEST(FirstOrder, ReevaluationIsNotAGenerationAndRefusedWhileAsked) {
    const Bowl bowl{{0.0, 0.0}};
    auto m = builder(box(2), Step::adam(0.1, 0.9, 0.99, 1e-8), Gradients::forward()).build().value();
    ASSERT_TRUE(m.prepare({}));
    auto f = [&](auto x) { return bowl.value(x); };
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(round(m, f));
    const auto center = m.population().individuals[0].genome();
    const auto generation = m.generation();
    // Leaves candidates out, which is the state in which a re-evaluation must be refused.
    m.ask();
    EXPECT_TRUE(m.reevaluate().error().is<varnexis::error::ReevaluationOutOfTurn>());
    ASSERT_TRUE(round(m, f));  // the outstanding round
    const auto center2 = m.population().individuals[0].genome();
    ASSERT_TRUE(m.reevaluate());
    // The re-evaluation round is built around the current point, without taking a step first.
    EXPECT_EQ(m.ask().get(0)->genes, center2.genes);
    // Shows that the outstanding round did move the point, so the check above could not pass on a
    // stale one.
    EXPECT_NE(center2, center);
    std::vector<Fitness> told;
    auto c = m.ask();
    // Shifting every value by the same 1000 mimics a changed fitness whose slopes stay the same.
    for (std::size_t k = 0; k < c.size(); ++k) told.push_back(Fitness::try_new(bowl.value(c.get(k)->genes) + 1000).value());
    ASSERT_TRUE(m.tell(told));
    EXPECT_EQ(m.generation(), generation + 1);  // the re-evaluation round did not count
    // The old, lower best was discarded: only the shifted values count now.
    EXPECT_GE(m.best()->fitness->value(), 1000.0);
}

TEST(FirstOrder, CheckpointContinuesBitForBit) {
    const Bowl bowl{{0.3, -0.7, 1.1}};
    auto f = [&](auto x) { return bowl.value(x); };
    // One rule that carries a velocity and one that carries Adam's moments and beta powers, so
    // both kinds of memory go through the stored form.
    for (const auto& step : {Step::nesterov(0.02, 0.9), Step::adamw(0.05, 0.9, 0.99, 1e-8, 1e-3)}) {
        auto m = builder(box(3), step, Gradients::central()).restarts(Restarts::up_to(1)).build().value();
        ASSERT_TRUE(m.prepare({}));
        for (int i = 0; i < 7; ++i) ASSERT_TRUE(round(m, f));
        m.ask();  // saved with candidates out
        auto bytes = compact::encode(m);
        compact::Reader r(bytes);
        // The copy is not prepared again, so the settled gradient source and the outstanding
        // candidates have to come from the record.
        auto copy = FirstOrder::read(r).value();
        EXPECT_TRUE(r.rest().empty());
        EXPECT_EQ(compact::encode(copy), bytes);
        // The first pass tells the candidates that were out at the save, in both instances.
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(round(m, f));
            ASSERT_TRUE(round(copy, f));
        }
        // Comparing the encodings covers the whole stored state, so a drift that has not yet
        // reached the best value is caught too.
        EXPECT_EQ(compact::encode(copy), compact::encode(m));
        // A cut record is refused, never read short.
        bytes.resize(bytes.size() - 3);
        compact::Reader cut(bytes);
        EXPECT_FALSE(FirstOrder::read(cut).has_value());
    }
}

// The engine drives the method through the extras path with a native fitness.
struct SuppliedBowl : engine::FitnessFunction<Reals, double> {
    Bowl bowl{{1.5, -0.5}};
    double evaluate(const Reals& x) const override { return bowl.value(x.genes); }
    // Offering a gradient here is what lets the automatic source settle on the supplied one.
    engine::Provided provides() const override { return with_gradient(); }
    double evaluate_with(const Reals& x, const engine::extras::Extras& e) const override {
        // The view is present only when a gradient is wanted, and writing through it fills the
        // batch's row directly. The returned fitness must equal that of `evaluate`, whether or not
        // the gradient was asked for.
        if (e.gradient) bowl.gradient(x.genes, *e.gradient);
        return evaluate(x);
    }
};

TEST(FirstOrder, EngineRunsItToConvergence) {
    auto m = builder(box(2), Step::gradient(0.1), Gradients::automatic()).build().value();
    auto out = engine::Engine(std::move(m), SuppliedBowl{})
                   .stop_when(engine::stop::Stop::generations(10000))
                   .run();
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(out->reason, engine::stop::kConverged);
    EXPECT_NEAR(out->best.genome().genes[0], 1.5, 1e-6);
    EXPECT_NEAR(out->best.genome().genes[1], -0.5, 1e-6);
}

}  // namespace
