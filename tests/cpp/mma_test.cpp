// The method of moving asymptotes, driven by hand and by the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "algorithm/continuation.hpp"
#include "algorithm/mma.hpp"
#include "engine/engine_impl.hpp"
#include "float_text.hpp"

namespace {

using namespace varnexis;
namespace mma = algorithm::mma;
using fitness::Fitness;
using fitness::Objective;
using genome::real::Real;
using genome::real::Reals;
using mma::Method;
using mma::Mma;
using mma::MmaBuilder;
using mma::Phase;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The run entry's defaults, so each test states only what it changes.
MmaBuilder builder(Real real, Method method = Method::Mma) {
    // No initial genome is set here, so the start point follows from the seed unless a test
    // supplies one.
    MmaBuilder b(std::move(real));
    b.asymptote_initial(0.5)
        .asymptote_decrease(0.7)
        .asymptote_increase(1.2)
        .move_limit(0.5)
        .constraint_cost(1000.0)
        .kkt_tolerance(1e-9)
        .step_tolerance(1e-10)
        .method(method)
        .restoration(true)
        .parallel_sums(false)
        .objective(Objective::Minimize)
        .seed(11);
    return b;
}

Real box(std::size_t n, double lo = -5, double hi = 5) { return Real::uniform(n, {lo, hi}).value(); }

// A smooth problem with m constraints g_i(x) <= 0.
struct Problem {
    // With m at 0 the constraint callbacks stay empty and round() does not call them. The Jacobian
    // is stored row by row: the derivative of constraint i by value k is at i * n + k.
    std::size_t m = 0;
    std::function<double(const std::vector<double>&)> f;
    std::function<void(const std::vector<double>&, std::span<double>)> grad;
    std::function<void(const std::vector<double>&, std::span<double>)> cons = {};
    std::function<void(const std::vector<double>&, std::span<double>)> jac = {};
};

// Derived from m so that what prepare() is told agrees with what round() later supplies. A
// Jacobian is announced just when there are constraints.
engine::Provided provides(const Problem& p) {
    engine::Provided out;
    out.gradient = true;
    out.constraints = p.m;
    out.jacobian = p.m > 0;
    return out;
}

// Plays the engine's part for one step: asks for a candidate, evaluates it and tells the result.
// The outcome of the tell is returned unchecked, so tests can expect either success or a
// particular error.
Result<void> round(Mma& a, const Problem& p) {
    const auto wants = a.wants();
    auto c = a.ask();
    const auto& x = c.get(0)->genes;
    const std::size_t n = x.size();
    // The spans handed over below point into these vectors, which therefore have to live until the
    // tell returns.
    std::vector<double> g(n), cv(p.m), j(p.m * n);
    p.grad(x, g);
    double violation = 0;
    if (p.m) {
        p.cons(x, cv);
        p.jac(x, j);
        // Sums the positive parts, so satisfied constraints do not offset violated ones: values
        // 0.5, -2 and 0.25 give 0.75.
        for (double v : cv) violation += v > 0 ? v : 0;
    }
    engine::extras::BatchExtras ex;
    ex.genes = n;
    ex.constraints = p.m;
    // Data is attached just when the method wants it. That also exercises phases such as
    // restoration, where no gradient is requested and the span stays empty.
    if (wants.gradient) ex.gradients = std::span<double>(g);
    if (wants.constraint_values) ex.constraint_values = std::span<double>(cv);
    if (wants.jacobian) ex.jacobians = std::span<double>(j);
    std::vector<Fitness> told{Fitness::constrained(p.f(x), violation)};
    return a.tell_evaluations(told, ex);
}

// Sum of squared distances from c, with minimum 0 at c itself. For c = (2, 2) and x = (0, 0) the
// value is 8 and the gradient (-4, -4). The lambdas copy c, so the problem can outlive the
// argument.
Problem bowl(std::vector<double> c) {
    Problem p;
    p.f = [c](const std::vector<double>& x) {
        double s = 0;
        for (std::size_t i = 0; i < x.size(); ++i) s += (x[i] - c[i]) * (x[i] - c[i]);
        return s;
    };
    p.grad = [c](const std::vector<double>& x, std::span<double> g) {
        for (std::size_t i = 0; i < x.size(); ++i) g[i] = 2 * (x[i] - c[i]);
    };
    return p;
}

// (x0 - 2)^2 + (x1 - 2)^2 under x0 + x1 <= 2: the optimum is (1, 1) with multiplier 2.
Problem halfplane() {
    // At (1, 1) the score's gradient is (-2, -2) and the constraint's is (1, 1), so a multiplier
    // of 2 balances them.
    Problem p = bowl({2.0, 2.0});
    p.m = 1;
    p.cons = [](const std::vector<double>& x, std::span<double> g) { g[0] = x[0] + x[1] - 2; };
    p.jac = [](const std::vector<double>&, std::span<double> j) { j[0] = j[1] = 1; };
    return p;
}

// Takes the builder by value because build() consumes it. Success becomes the word "built", so
// accepted and refused settings can both be checked by comparing strings.
std::string error_of(MmaBuilder b) {
    auto r = std::move(b).build();
    return r ? "built" : r.error().message();
}

TEST(MmaBuilder, RefusesSettingsInOrder) {
    // Two settings are wrong at once, and the message has to name the gene before the move limit.
    // The gene is refused because its range 1.0 to 1.0 holds one value, not for its length:
    // one-gene boxes build in later tests.
    EXPECT_EQ(error_of(builder(Real::make({{1.0, 1.0}}).value()).move_limit(kNan)),
              "invalid setting `real`: MMA needs a gene with more than one value");
    struct Case {
        std::function<void(MmaBuilder&)> set;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[](auto& b) { b.asymptote_initial(0.0); }, "invalid setting `asymptote_initial`: must be positive and finite, got 0"},
        {[](auto& b) { b.asymptote_decrease(0.0); }, "invalid setting `asymptote_decrease`: must be above 0 and at most 1, got 0"},
        {[](auto& b) { b.asymptote_decrease(1.5); }, "invalid setting `asymptote_decrease`: must be above 0 and at most 1, got 1.5"},
        {[](auto& b) { b.asymptote_decrease(kNan); }, "invalid setting `asymptote_decrease`: must be above 0 and at most 1, got NaN"},
        {[](auto& b) { b.asymptote_increase(0.99); }, "invalid setting `asymptote_increase`: must be finite and at least 1, got 0.99"},
        {[](auto& b) { b.asymptote_increase(kInf); }, "invalid setting `asymptote_increase`: must be finite and at least 1, got inf"},
        {[](auto& b) { b.move_limit(-1.0); }, "invalid setting `move_limit`: must be positive and finite, got -1"},
        {[](auto& b) { b.constraint_cost(kInf); }, "invalid setting `constraint_cost`: must be positive and finite, got inf"},
        {[](auto& b) { b.kkt_tolerance(-1e-300); },
         "invalid setting `kkt_tolerance`: must be finite and at least 0, got " + text::plain(-1e-300)},
        {[](auto& b) { b.step_tolerance(kNan); }, "invalid setting `step_tolerance`: must be finite and at least 0, got NaN"},
        {[](auto& b) { b.method(std::nullopt); }, "missing setting `method`"},
    };
    for (const auto& c : cases) {
        // A fresh builder for each case keeps exactly one setting wrong, so the message cannot
        // come from an earlier case.
        auto b = builder(box(2));
        c.set(b);
        EXPECT_EQ(error_of(std::move(b)), c.message);
    }
    // Values exactly on the permitted edges are accepted: both factors at 1, tolerances of 0 and
    // -0, and the smallest positive double as initial asymptote distance.
    auto edge = builder(box(2));
    edge.asymptote_decrease(1.0).asymptote_increase(1.0).kkt_tolerance(0.0).step_tolerance(-0.0).asymptote_initial(
        std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(error_of(std::move(edge)), "built");
    // 9.0 lies outside the box of -5 to 5.
    EXPECT_TRUE(std::move(builder(box(2)).initial_genome(Reals{{9.0, 0.0}})).build().error().is<error::InvalidGenome>());
}

TEST(MmaBuilder, SeedFixesTheStartAndAFreshStateRoundTrips) {
    auto a = builder(box(3)).build().value();
    auto b = builder(box(3)).build().value();
    EXPECT_EQ(a.population().individuals[0].genome(), b.population().individuals[0].genome());
    auto given = std::move(builder(box(3)).initial_genome(Reals{{1.0, 2.0, 3.0}})).build().value();
    EXPECT_EQ(given.population().individuals[0].genome(), (Reals{{1.0, 2.0, 3.0}}));
    EXPECT_EQ(given.seed(), 11u);

    // Before the first tell the residual is NaN, which does not equal itself. The round trip is
    // therefore checked with isnan and by encoding the copy again and comparing bytes.
    auto bytes = compact::encode(a);
    compact::Reader r(bytes);
    auto back = Mma::read(r).value();
    EXPECT_TRUE(std::isnan(back.kkt_residual()));
    EXPECT_EQ(back.phase(), Phase{});
    EXPECT_EQ(compact::encode(back), bytes);
    // Losing even the last byte must make the read fail instead of returning a partly filled
    // state.
    bytes.pop_back();
    compact::Reader cut(bytes);
    EXPECT_FALSE(Mma::read(cut).has_value());
}

TEST(Mma, PrepareChecksWhatTheFitnessProvides) {
    // The same object goes through all the checks: no gradient, then constraints without a
    // Jacobian, then a complete description. The refusals must not stop the later prepare from
    // succeeding.
    auto a = builder(box(2)).build().value();
    EXPECT_EQ(a.prepare({}).error().message(),
              "invalid setting `fitness`: MMA needs the gradient of the score: supply it with `Differentiable`, or with "
              "`Constrained::differentiable` for a problem with constraints");
    engine::Provided p;
    p.gradient = true;
    p.constraints = 3;
    EXPECT_EQ(a.prepare(p).error().message(),
              "invalid setting `fitness`: the fitness function provides 3 constraint values but not their Jacobian, "
              "which MMA needs: supply it with `Constrained::differentiable`");
    p.jacobian = true;
    ASSERT_TRUE(a.prepare(p));
    EXPECT_EQ(a.multipliers().size(), 3u);
    // Three constraints times two genes.
    EXPECT_EQ(a.jacobian().size(), 6u);
    // The accepted prepare has fixed the count at 3, so a different count is refused from here on.
    p.constraints = 2;
    EXPECT_EQ(a.prepare(p).error().message(),
              "invalid setting `fitness`: the fitness function provides 2 constraints, and the run so far has 3");
}

TEST(Mma, FirstTellFixesTheCountAndRefusesWhatIsMissing) {
    auto a = builder(box(2)).build().value();
    const Problem p = halfplane();
    // This run skips prepare(), so the number of constraints has to be learned from the first
    // accepted tell.
    a.ask();
    std::vector<Fitness> told{Fitness::try_new(1.0).value()};
    engine::extras::BatchExtras none;
    EXPECT_EQ(a.tell_evaluations(told, none).error().message(),
              "invalid setting `fitness`: MMA needs the gradient of each evaluated point: tell it with "
              "`tell_evaluations`, from a fitness function that provides it (e.g. `Constrained::differentiable`)");
    EXPECT_FALSE(a.constraint_count().has_value());  // undone at the start point
    // Now the gradient is there and one constraint is announced, but its value is not supplied, so
    // the complaint moves on to the next missing item.
    std::vector<double> g{0, 0};
    engine::extras::BatchExtras only_gradient;
    only_gradient.gradients = std::span<double>(g);
    only_gradient.genes = 2;
    only_gradient.constraints = 1;
    EXPECT_NE(a.tell_evaluations(told, only_gradient).error().message().find("values of the constraints"),
              std::string::npos);
    // After two refused tells the run can still go on: a complete one is accepted, fixes the count
    // at 1 and moves the phase to Iterate.
    ASSERT_TRUE(round(a, p));
    EXPECT_EQ(a.constraint_count(), 1u);
    EXPECT_EQ(a.phase().kind, Phase::Kind::Iterate);

    // Without constraints a violation cannot be explained.
    auto b = builder(box(2)).build().value();
    // Here prepare() has already settled that there are no constraints, which is why the violation
    // of 0.5 is refused.
    ASSERT_TRUE(b.prepare(provides(bowl({0, 0}))));
    b.ask();
    engine::extras::BatchExtras ex;
    ex.gradients = std::span<double>(g);
    ex.genes = 2;
    std::vector<Fitness> violated{Fitness::constrained(1.0, 0.5)};
    EXPECT_EQ(b.tell_evaluations(violated, ex).error().message(),
              "invalid setting `fitness`: the fitness function returns a constraint violation, but provides no "
              "constraint values: MMA needs each constraint's value and gradient, e.g. from "
              "`Constrained::differentiable`");
    // One candidate was asked for, so two results are an error of their own kind.
    std::vector<Fitness> two(2, Fitness::try_new(0.0).value());
    EXPECT_TRUE(b.tell_evaluations(two, ex).error().is<error::FitnessCount>());
}

TEST(Mma, ConvergesOnSmoothProblems) {
    // Plain MMA, with first-order information only, may settle into a cycle
    // between its closest asymptotes on a quadratic; the globally convergent
    // variant converges. Both must improve a lot.
    for (Method method : {Method::Mma, Method::Gcmma}) {
        for (Objective objective : {Objective::Minimize, Objective::Maximize}) {
            auto a = std::move(builder(box(3), method).objective(objective)).build().value();
            Problem p = bowl({1.0, -2.0, 0.5});
            if (objective == Objective::Maximize) {
                // The original callbacks are copied out before p.f and p.grad are replaced,
                // because the new lambdas call them. Negating both score and gradient keeps the
                // best value at 0, so the same limits serve both directions.
                auto f = p.f;
                auto g = p.grad;
                p.f = [f](const auto& x) { return -f(x); };
                p.grad = [g](const auto& x, std::span<double> out) {
                    g(x, out);
                    for (double& v : out) v = -v;
                };
            }
            ASSERT_TRUE(a.prepare(provides(p)));
            // The cap keeps a run that does not settle from looping forever. Plain MMA is allowed
            // to reach it, while the Gcmma branch below requires that the run finished.
            for (int i = 0; i < 1000 && !a.is_finished(); ++i) ASSERT_TRUE(round(a, p));
            if (method == Method::Gcmma) {
                ASSERT_TRUE(a.is_finished());
                // The score is a squared distance, so 1e-12 puts the best point within 1e-6 of the
                // optimum; the 1e-2 allowed to plain MMA means within 0.1.
                EXPECT_LT(std::fabs(a.best()->fitness->value()), 1e-12);
                EXPECT_GT(a.inner_iterations(), 0u);
            } else {
                EXPECT_LT(std::fabs(a.best()->fitness->value()), 1e-2);
                EXPECT_EQ(a.inner_iterations(), 0u);
                // Exact equality is intended: the plain method must leave these factors untouched
                // however many rounds it runs.
                for (double rho : a.conservatism()) EXPECT_EQ(rho, 1e-5);
            }
        }
    }
    auto a = builder(box(2), Method::Gcmma).build().value();
    const Problem p = halfplane();
    ASSERT_TRUE(a.prepare(provides(p)));
    for (int i = 0; i < 1000 && !a.is_finished(); ++i) {
        ASSERT_TRUE(round(a, p));
        // Checked after each round, because the limit applies to the current count and a check at
        // the end could miss an earlier excess.
        EXPECT_LE(a.inner(), 30u);
    }
    ASSERT_TRUE(a.is_finished());
    const auto& x = a.best()->genome().genes;
    EXPECT_NEAR(x[0], 1.0, 1e-5);
    EXPECT_NEAR(x[1], 1.0, 1e-5);
    EXPECT_NEAR(a.multipliers()[0], 2.0, 1e-3);
}

TEST(Mma, InvalidPointsAtStartReevaluationAndTrial) {
    // The gradient stays finite, so the NaN score alone has to cause the refusal.
    Problem nan_everywhere = bowl({0, 0});
    nan_everywhere.f = [](const auto&) { return kNan; };
    auto a = builder(box(2)).build().value();
    ASSERT_TRUE(a.prepare(provides(nan_everywhere)));
    EXPECT_EQ(round(a, nan_everywhere).error().message(),
              "invalid setting `initial_genome`: the fitness at the initial point is Fitness(invalid): MMA needs a "
              "valid score and finite derivatives there");
    EXPECT_TRUE(a.asked());  // the same candidate can be told again

    // The box has width 1, so an initial distance of 0.01 puts the asymptotes at -0.01 and 0.01
    // around the start at 0.
    auto b = std::move(builder(box(1, -0.5, 0.5)).initial_genome(Reals{{0.0}}).asymptote_initial(0.01).step_tolerance(0.1))
                 .build()
                 .value();
    Problem p = bowl({0.4});
    ASSERT_TRUE(b.prepare(provides(p)));
    ASSERT_TRUE(round(b, p));
    // Asks for the current point to be evaluated again. An invalid score is then an error, as at
    // the start, and not a discarded trial, but the message names the re-evaluated point.
    ASSERT_TRUE(b.reevaluate());
    EXPECT_EQ(round(b, nan_everywhere).error().message(),
              "invalid setting `initial_genome`: the fitness at the re-evaluated point is Fitness(invalid): MMA needs "
              "a valid score and finite derivatives there");
    ASSERT_TRUE(round(b, p));  // told again, validly
    // The asymptotes sit at 1% of the width already, so invalid trials halve the move limit.
    std::vector<double> scales;
    while (!b.is_finished()) {
        ASSERT_TRUE(round(b, nan_everywhere));
        EXPECT_TRUE(b.trial_discarded());
        EXPECT_EQ(b.asymptotes().lower[0], -0.01);
        scales.push_back(b.move_scale());
        // Stops the test if the repeated halving does not lead to convergence.
        ASSERT_LT(scales.size(), 10u);
    }
    // With a move limit of 0.5 the last scale allows a move of 0.0625, the first below the step
    // tolerance of 0.1; a scale of 0.25 still allowed 0.125.
    EXPECT_EQ(scales, (std::vector<double>{0.5, 0.25, 0.125}));
    EXPECT_EQ(b.converged(), mma::Convergence::Step);
    // None of the invalid trials may replace the current point.
    EXPECT_EQ(b.population().individuals[0].genome().genes[0], 0.0);

    // With room to spare the asymptotes move in by the decrease factor instead.
    auto c = std::move(builder(box(1, -0.5, 0.5)).initial_genome(Reals{{0.0}})).build().value();
    ASSERT_TRUE(c.prepare(provides(p)));
    ASSERT_TRUE(round(c, p));
    ASSERT_TRUE(round(c, nan_everywhere));
    // The default initial distance of 0.5 places the lower asymptote at -0.5, and one discarded
    // trial pulls it to -0.35. The move scale stays at 1 because the asymptotes still had room.
    EXPECT_DOUBLE_EQ(c.asymptotes().lower[0], -0.5 * 0.7);
    EXPECT_EQ(c.move_scale(), 1.0);
}

TEST(Mma, RestorationLooksForAFeasiblePointAndTheCostCapSkipsIt) {
    // Minimise (x - 3)^2 under x^2 <= 1 from x = 3. The convex approximation
    // underestimates the curved constraint, so the first accepted point is
    // still infeasible; a large step tolerance declares it converged there.
    Problem p = bowl({3.0});
    p.m = 1;
    p.cons = [](const std::vector<double>& x, std::span<double> g) { g[0] = x[0] * x[0] - 1; };
    p.jac = [](const std::vector<double>& x, std::span<double> j) { j[0] = 2 * x[0]; };
    auto a = std::move(builder(box(1, -5.0, 5.0)).initial_genome(Reals{{3.0}}).step_tolerance(1.0)).build().value();
    ASSERT_TRUE(a.prepare(provides(p)));
    // The first round evaluates the start point, the second the first trial, which becomes the
    // current point.
    ASSERT_TRUE(round(a, p));
    ASSERT_TRUE(round(a, p));
    const double x = a.population().individuals[0].genome().genes[0];
    const double f = x * x - 1;
    ASSERT_GT(f, 0.0);
    ASSERT_EQ(a.converged(), mma::Convergence::Step);
    ASSERT_EQ(a.phase().kind, Phase::Kind::Restore);
    EXPECT_EQ(a.phase().attempt, 0u);
    // A restoration trial is told without a gradient, so round() leaves that span empty.
    EXPECT_FALSE(a.wants().gradient);
    // The linearised constraint lands one margin inside: x - 2 f / f'.
    EXPECT_NEAR(a.trial().genome().genes[0], x - 2 * f / (2 * x), 1e-12);
    // For this constraint the expression above reduces to 1 / x. Since x^2 - 1 is positive, 1 / x
    // has magnitude below 1 and so meets x^2 <= 1.
    ASSERT_TRUE(round(a, p));
    EXPECT_EQ(a.phase().kind, Phase::Kind::Done);
    EXPECT_TRUE(a.trial_discarded());
    // The feasible restoration point outranks the better-valued infeasible ones.
    EXPECT_TRUE(a.best()->fitness->is_feasible());

    // A score pulling hard against the constraint and a cheap elastic variable:
    // the multiplier reaches the cost and no restoration follows.
    Problem pull = p;
    // The copy keeps m = 1, but the constraint is now the straight line y <= 1. The score falls by
    // 10 per unit of x, so holding x back would need a multiplier of 10, far above the cost of 0.5
    // set below.
    pull.cons = [](const std::vector<double>& y, std::span<double> g) { g[0] = y[0] - 1; };
    pull.jac = [](const std::vector<double>&, std::span<double> j) { j[0] = 1; };
    pull.f = [](const std::vector<double>& x) { return -10 * x[0]; };
    pull.grad = [](const std::vector<double>&, std::span<double> g) { g[0] = -10; };
    auto b = std::move(builder(box(1, -5.0, 5.0))
                           .initial_genome(Reals{{3.0}})
                           .step_tolerance(1.0)
                           .move_limit(0.1)
                           .constraint_cost(0.5))
                 .build()
                 .value();
    ASSERT_TRUE(b.prepare(provides(pull)));
    ASSERT_TRUE(round(b, pull));
    ASSERT_TRUE(round(b, pull));
    // Compare the run above, which also stopped at an infeasible point but went to Restore. Here
    // the multiplier has reached the cost, so the run goes straight to Done.
    EXPECT_EQ(b.phase().kind, Phase::Kind::Done);
    EXPECT_GE(b.multipliers()[0], 0.5);
    EXPECT_GT(b.values()[1], 0.0);
}

TEST(Mma, CheckpointContinuesBitForBit) {
    for (Method method : {Method::Mma, Method::Gcmma}) {
        auto a = builder(box(2), method).build().value();
        const Problem p = halfplane();
        ASSERT_TRUE(a.prepare(provides(p)));
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(round(a, p));
        // Saving after an ask puts a candidate that has not been told yet into the checkpoint, so
        // that state has to survive as well.
        a.ask();
        auto bytes = compact::encode(a);
        compact::Reader r(bytes);
        auto copy = Mma::read(r).value();
        EXPECT_EQ(compact::encode(copy), bytes);
        // The copy continues without a prepare() of its own. Fifteen further rounds give a small
        // difference time to grow before the bytes are compared.
        for (int i = 0; i < 15; ++i) {
            ASSERT_TRUE(round(a, p));
            ASSERT_TRUE(round(copy, p));
        }
        EXPECT_EQ(compact::encode(copy), compact::encode(a));
    }
}

TEST(Mma, ParallelSumsGiveTheSameTrial) {
    // 4097 genes make two chunks of the dual sums.
    Problem p = bowl(std::vector<double>(4097, 0.25));
    // The second constraint links the last gene with one near the front, so its terms come from
    // both chunks.
    p.m = 2;
    p.cons = [](const std::vector<double>& x, std::span<double> g) {
        g[0] = x[0] + x[1] - 0.1;
        g[1] = x[4096] - x[7];
    };
    p.jac = [](const std::vector<double>&, std::span<double> j) {
        // Row 0 starts at index 0 and row 1 at 4097. Clearing first matters because just four
        // entries are written.
        std::fill(j.begin(), j.end(), 0.0);
        j[0] = j[1] = 1;
        j[4097 + 4096] = 1;
        j[4097 + 7] = -1;
    };
    std::vector<std::vector<std::uint8_t>> states;
    for (bool parallel : {false, true}) {
        auto a = std::move(builder(box(4097, -1.0, 1.0), Method::Gcmma).parallel_sums(parallel)).build().value();
        ASSERT_TRUE(a.prepare(provides(p)));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(round(a, p));
        // The extra ask makes the run compute its next trial, which is what the two settings are
        // compared on.
        a.ask();
        states.push_back(compact::encode(a.trial()));
        // The two multipliers are copied as raw bytes, so the comparison below is bitwise and
        // accepts no rounding difference between serial and parallel sums.
        states.push_back(std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(a.multipliers().data()),
                                                   reinterpret_cast<const std::uint8_t*>(a.multipliers().data() + 2)));
    }
    // Entries 0 and 1 come from the serial run, 2 and 3 from the parallel one.
    EXPECT_EQ(states[0], states[2]);
    EXPECT_EQ(states[1], states[3]);
}

TEST(Mma, StagesRestartTheAsymptotesAndReevaluate) {
    auto a = builder(box(2), Method::Gcmma).build().value();
    const Problem p = bowl({1.0, 1.0});
    auto cont = algorithm::continuation::ContinuationBuilder<Mma>(std::move(a))
                    .stages(2)
                    .reset_memory(true)
                    .on_stage([](std::uint64_t, Mma&) -> Result<void> { return {}; })
                    .build()
                    .value();
    ASSERT_TRUE(cont.prepare(provides(p)));
    std::uint64_t stage_one_at = 0;
    for (int i = 0; i < 2000 && !cont.is_finished(); ++i) {
        // The rounds go to the wrapped method directly, so after_tell() has to follow each one to
        // let the wrapper notice the end of a stage and start the next.
        ASSERT_TRUE(round(cont.method(), p));
        ASSERT_TRUE(cont.after_tell());
        // Stages count from 0, so 1 is the second. The recorded evaluation count doubles as a flag
        // that limits these checks to the moment of the switch, before further rounds change the
        // restarted state.
        if (cont.stage() == 1 && stage_one_at == 0) {
            stage_one_at = cont.method().evaluations();
            EXPECT_TRUE(cont.method().reevaluating());
            EXPECT_EQ(cont.method().asymptotes().count, 1u);
            EXPECT_EQ(cont.method().move_scale(), 1.0);
        }
    }
    ASSERT_EQ(cont.finished_stages().size(), 2u);
    // The last stage must have ended by converging and not by using up its budget.
    EXPECT_FALSE(cont.finished_stages()[1].budget_spent);
}

}  // namespace
