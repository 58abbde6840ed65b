// L-BFGS-B as a method: the builder's checks, runs on bounded problems with
// supplied and finite-difference gradients (alone and under the engine),
// stops, restarts, the contract's refusals, runtime memory changes, exact
// resumption from the stored form and the synchronous minimisation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "algorithm/lbfgsb.hpp"
#include "alloc_counter.hpp"
#include "engine/engine_impl.hpp"

using namespace varnexis;
using namespace varnexis::algorithm::lbfgsb;
using genome::real::Real;
using genome::real::Reals;
using gradient::Gradients;
using Vec = std::vector<double>;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A value and, when asked for, its gradient.
using Smooth = std::function<double(const Vec&, Vec*)>;

// Σ (i+1)·(x_i − c_i)² with c = (2, −3, 0.5): in [−1, 1]³ the minimiser
// (1, −1, 0.5) has two genes on a bound, and the value there is 9.
double bowl(const Vec& x, Vec* g) {
    // The centres repeat every three genes, so a longer x does not read past the array.
    const double c[] = {2.0, -3.0, 0.5};
    double f = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The weight grows with the index, which gives each gene its own curvature. Gene 1 at its
        // bound -1 has w = 2 and d = 2: it adds 8 to the value and its derivative is 8, so descent
        // pushes it further against that bound.
        const double w = static_cast<double>(i + 1), d = x[i] - c[i % 3];
        f += w * d * d;
        if (g) (*g)[i] = 2 * w * d;
    }
    return f;
}

// A null g skips the gradient, which finite-difference runs do not need. With x[0] held to at most
// 0.5 the minimum moves from (1, 1) to (0.5, 0.25), where b is 0 and the value is 0.5 squared,
// 0.25.
double rosenbrock(const Vec& x, Vec* g) {
    const double a = 1 - x[0], b = x[1] - x[0] * x[0];
    if (g) {
        (*g)[0] = -2 * a - 400 * x[0] * b;
        (*g)[1] = 200 * b;
    }
    return a * a + 100 * b * b;
}

// Unwraps the result without a check, so the ranges passed in must be ones that Real::make
// accepts.
Real box(std::initializer_list<genome::real::Range> r) { return Real::make(r).value(); }

// The fixed seed makes two builders with the same settings draw the same starting point. Tests
// that compare two methods without an initial genome depend on this.
LbfgsbBuilder builder(Real real, Gradients source = Gradients::supplied()) {
    return LbfgsbBuilder(std::move(real)).gradients(source).seed(7).objective(fitness::Objective::Minimize);
}

// One generation: evaluates what the method hands out and tells it, with the
// gradient in the extras when the source is supplied. `sign` flips the
// problem for a maximised objective.
Result<void> generation(Lbfgsb& m, const Smooth& f, double sign = 1.0) {
    // Asking again while a batch is out hands out the same candidates, so a test may call ask
    // itself before it calls this helper.
    const auto c = m.ask();
    std::vector<fitness::Fitness> values;
    const std::size_t n = m.representation().size();
    // Starts at zero, so a function that ignores its gradient argument still leads to a finite
    // gradient being told.
    Vec grad(n, 0.0);
    for (std::size_t i = 0; i < c.size(); ++i) {
        // The supplied gradient belongs to the first candidate. With a finite-difference source
        // wants().gradient is false and each candidate is evaluated for its value alone.
        const bool with_gradient = i == 0 && m.wants().gradient;
        const double v = sign * f(c.get(i)->genes, with_gradient ? &grad : nullptr);
        values.push_back(fitness::Fitness::constrained(v, 0.0));
    }
    // Negating the function negates its gradient too; without this a maximised run would be told a
    // gradient that contradicts its values.
    for (double& g : grad) g *= sign;
    // Plain tell is for sources that want no gradient; with a supplied source it is refused, as
    // ContractRefusals checks.
    if (!m.wants().gradient) return m.tell(values);
    engine::extras::BatchExtras extras;
    extras.gradients = std::span<double>(grad);
    extras.genes = n;
    return m.tell_evaluations(values, extras);
}

void run(Lbfgsb& m, const Smooth& f, int limit = 500) {
    // A refused tell leaves this helper at once but not the calling test. Using up the limit
    // without a stop is caught by the check after the loop.
    for (int i = 0; i < limit && !m.is_finished(); ++i) ASSERT_TRUE(generation(m, f));
    EXPECT_TRUE(m.is_finished());
}

// Turns success into the text "built", so that one table can hold accepted and refused settings
// alike.
std::string message(const Result<Lbfgsb>& r) { return r ? "built" : r.error().message(); }

}  // namespace

// Several rows break more than one setting on purpose: the message expected shows which check
// comes first. The first row has a wrong real, step, memory, line search and tolerance, and must
// report real.
TEST(Lbfgsb, BuilderChecksInOrder) {
    const Real two = box({{-1, 1}, {-1, 1}});
    struct Case {
        const char* name;
        LbfgsbBuilder b;
        const char* message;
    };
    // Negative zero is refused as a step but accepted as a tolerance: a step must be above 0, and
    // -0.0 is not, while a tolerance must be at least 0, and -0.0 compares equal to 0. The
    // accepted row also takes the smallest positive double as its step.
    const Case cases[] = {
        {"all fixed, all wrong",
         builder(box({{1, 1}, {2, 2}}), Gradients::forward(0.0)).memory(0).max_line_search(0).gradient_tolerance(kNaN),
         "invalid setting `real`: L-BFGS-B needs a gene with more than one value"},
        {"memory", builder(two).memory(0).max_line_search(0),
         "invalid setting `memory`: must be at least 1 correction pair, got 0"},
        {"zero step", builder(two, Gradients::forward(0.0)),
         "invalid setting `gradients`: a finite-difference step must be finite and above 0, got 0"},
        {"negative zero step", builder(two, Gradients::central(-0.0)),
         "invalid setting `gradients`: a finite-difference step must be finite and above 0, got -0"},
        {"negative step", builder(two, Gradients::forward(-1.0)),
         "invalid setting `gradients`: a finite-difference step must be finite and above 0, got -1"},
        {"NaN step", builder(two, Gradients::forward(kNaN)),
         "invalid setting `gradients`: a finite-difference step must be finite and above 0, got NaN"},
        {"infinite step", builder(two, Gradients::forward(kInf)),
         "invalid setting `gradients`: a finite-difference step must be finite and above 0, got inf"},
        {"gradient tolerance", builder(two).gradient_tolerance(kInf).function_tolerance(kNaN),
         "invalid setting `gradient_tolerance`: must be finite and at least 0, got inf"},
        {"function tolerance", builder(two).function_tolerance(kNaN),
         "invalid setting `function_tolerance`: must be finite and at least 0, got NaN"},
        {"negative tolerance", builder(two).function_tolerance(-1e-3),
         "invalid setting `function_tolerance`: must be finite and at least 0, got -0.001"},
        {"line search", builder(two).max_line_search(0).restarts(algorithm::local::Restarts::up_to(0)),
         "invalid setting `max_line_search`: must be at least 1 trial, got 0"},
        {"restarts", builder(two).restarts(algorithm::local::Restarts::up_to(0)).initial_genome(Reals{{5, 5}}),
         "invalid setting `restarts`: times must be at least 1 (`Restarts::Never` for none)"},
        {"initial genome", builder(two).initial_genome(Reals{{0.5}}), "invalid genome: expected 2 genes, got 1"},
        {"accepted edges",
         builder(two, Gradients::forward(4.9406564584124654e-324))
             .memory(1)
             .gradient_tolerance(-0.0)
             .function_tolerance(0.0)
             .restarts(algorithm::local::Restarts::never()),
         "built"},
    };
    // The table is const, so each row is built from a copy of its builder.
    for (const auto& c : cases) EXPECT_EQ(message(LbfgsbBuilder(c.b).build()), c.message) << c.name;
}

TEST(Lbfgsb, BuildsReproduciblyAndInstallsForwardUntilPrepared) {
    const Real r = box({{-1, 1}, {0, 0}, {-3, 3}});
    auto a = builder(r, Gradients::automatic()).build().value();
    auto b = builder(r, Gradients::automatic()).build().value();
    EXPECT_EQ(a.population().individuals[0].genome(), b.population().individuals[0].genome());
    // Equal encoded generators mean that later draws agree as well, not just the starting points.
    EXPECT_EQ(compact::encode(a.rng()), compact::encode(b.rng()));
    // An automatic source has to work before prepare is called, so it begins as forward
    // differences with a stencil in place.
    EXPECT_EQ(a.resolved(), Gradients::forward());
    ASSERT_TRUE(a.stencil());
    EXPECT_EQ(a.stencil()->n_points(), 2u);  // the fixed gene has no point
    EXPECT_EQ(a.resolved_name(), "forward");
    // No gradient has been told yet, and NaN says so; 0 would read as a converged point.
    EXPECT_TRUE(std::isnan(a.current_projected_gradient()));

    // A fitness function with a gradient turns Auto into Supplied; preparing
    // again with the same outcome keeps a pending ask, a changed one drops it.
    ASSERT_TRUE(a.prepare(engine::Provided{0, true, false}));
    // Supplied gradients need no extra points, so the stencil goes away together with the forward
    // source.
    EXPECT_EQ(a.resolved_name(), "supplied");
    EXPECT_FALSE(a.stencil());
    a.ask();
    ASSERT_TRUE(a.prepare(engine::Provided{0, true, false}));
    EXPECT_TRUE(a.asked());
    // An empty Provided offers no gradient, so the source falls back to forward. The pending ask
    // was made for a supplied gradient and is dropped with it.
    ASSERT_TRUE(a.prepare(engine::Provided{}));
    EXPECT_FALSE(a.asked());
    EXPECT_EQ(a.resolved_name(), "forward");
}

TEST(Lbfgsb, SolvesBoundedProblemsWithActiveBounds) {
    struct Case {
        const char* name;
        Real real;
        Smooth f;
        Gradients source;
        Vec solution;
        double value;
        double tolerance;
    };
    const Case cases[] = {
        {"bowl, supplied", box({{-1, 1}, {-1, 1}, {-1, 1}}), bowl, Gradients::supplied(), {1, -1, 0.5}, 9, 1e-6},
        {"bowl, forward", box({{-1, 1}, {-1, 1}, {-1, 1}}), bowl, Gradients::forward(), {1, -1, 0.5}, 9, 1e-5},
        {"bowl, central", box({{-1, 1}, {-1, 1}, {-1, 1}}), bowl, Gradients::central(), {1, -1, 0.5}, 9, 1e-5},
        {"rosenbrock, supplied", box({{-2, 0.5}, {-2, 2}}), rosenbrock, Gradients::supplied(), {0.5, 0.25}, 0.25,
         1e-5},
        {"rosenbrock, central", box({{-2, 0.5}, {-2, 2}}), rosenbrock, Gradients::central(), {0.5, 0.25}, 0.25, 1e-4},
    };
    for (const auto& c : cases) {
        // Every gene starts at -0.5, which lies inside each box of the table, so the searches
        // start off the bounds and have to find the active ones.
        auto m = builder(c.real, c.source).initial_genome(Reals{Vec(c.real.size(), -0.5)}).build().value();
        run(m, c.f);
        ASSERT_TRUE(m.best()) << c.name;
        const auto& x = m.best()->genome().genes;
        // The tolerances are wider for most difference-based rows, whose gradients carry a
        // truncation or rounding error.
        for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.solution[i], c.tolerance) << c.name << " " << i;
        EXPECT_NEAR(m.best()->fitness->value(), c.value, c.tolerance) << c.name;
        // Either convergence test may fire first, depending on the problem and the source. A
        // failed line search or a value that is not finite would not count as solved.
        EXPECT_TRUE(m.criterion() == Criterion::ProjectedGradient || m.criterion() == Criterion::RelativeDecrease)
            << c.name;
        EXPECT_GT(m.iterations(), 0u) << c.name;
        // Each gradient goes with one evaluation of a point itself; the rest belong to the
        // stencil. For a supplied source the stencil count is 0 and the two totals are equal.
        EXPECT_EQ(m.gradient_evaluations(), m.evaluations() - m.stencil_evaluations()) << c.name;
    }
}

TEST(Lbfgsb, MaximisingTheNegationTakesTheSameSteps) {
    // On this box the function is at least 0.25, so its negation is below 0 everywhere, which the
    // last check relies on.
    const Real r = box({{-2, 0.5}, {-2, 2}});
    auto lo = builder(r).build().value();
    auto hi = builder(r).objective(fitness::Objective::Maximize).build().value();
    for (int i = 0; i < 40 && !lo.is_finished(); ++i) {
        // The comparison is exact, not within a tolerance: flipping the sign of a double loses no
        // bits, so both searches must compute the same trial points.
        ASSERT_EQ(lo.ask().get(0)->genes, hi.ask().get(0)->genes) << "generation " << i;
        ASSERT_TRUE(generation(lo, rosenbrock));
        ASSERT_TRUE(generation(hi, rosenbrock, -1.0));
        EXPECT_EQ(lo.best()->fitness->value(), -hi.best()->fitness->value());
    }
    // The point's value is held in the minimising sense for both objectives, while the fitness
    // stored with the individual keeps the sign it was told.
    EXPECT_EQ(hi.point_value(), lo.point_value());
    EXPECT_LT(hi.population().individuals[0].fitness->value(), 0.0);  // kept as returned
}

TEST(Lbfgsb, StopsAndRestarts) {
    const Real r = box({{-1, 1}, {-1, 1}, {2, 2}});
    // NaN at every point: each start stops at once; two restarts, then finished.
    {
        // Two restarts follow the first start, so three starting points are expected in all.
        auto m = builder(r).restarts(algorithm::local::Restarts::up_to(2)).build().value();
        Vec starts;
        for (int i = 0; i < 10 && !m.is_finished(); ++i) {
            // Recorded before the tell, because the tell ends this start and a restart moves the
            // method to another point.
            starts.push_back(m.ask().get(0)->genes[0]);
            ASSERT_TRUE(generation(m, [](const Vec&, Vec*) { return kNaN; }));
            // The criterion of the start that just ended stays readable even when the tell has
            // already begun a restart.
            EXPECT_EQ(m.criterion(), Criterion::NotFinite);
        }
        EXPECT_EQ(m.restart_count(), 2u);
        EXPECT_EQ(starts.size(), 3u);
        EXPECT_NE(starts[0], starts[1]);
        EXPECT_EQ(m.phase(), Phase::Finished);
        // The first tell counts no generation; the restarts' tells do.
        EXPECT_EQ(m.generation(), 2u);
        // Finished: nothing to ask, an empty tell counts a generation, values are refused.
        EXPECT_TRUE(m.ask().empty());
        ASSERT_TRUE(m.tell({}));
        EXPECT_EQ(m.generation(), 3u);
        // A tell uses up its ask, so a second one is needed here; otherwise the refusal would be
        // for the missing ask and not for the count.
        m.ask();
        const fitness::Fitness one = fitness::Fitness::constrained(1.0, 0.0);
        Vec grad(3, 0.0);
        engine::extras::BatchExtras extras;
        // The gradient has the right length for three genes, which leaves the number of values as
        // the thing to refuse.
        extras.gradients = std::span<double>(grad);
        extras.genes = 3;
        const auto err = m.tell_evaluations(std::span<const fitness::Fitness>(&one, 1), extras);
        ASSERT_FALSE(err);
        EXPECT_EQ(err.error().message(), "expected 0 fitness values, got 1");
    }
    // A large tolerance stops right after the first tell.
    {
        // On this box the bowl's derivatives reach at most 6 for gene 0 and 16 for gene 1, far
        // below 1e9, so the first projected gradient passes whatever start is drawn.
        auto m = builder(r).gradient_tolerance(1e9).build().value();
        run(m, bowl, 2);
        EXPECT_EQ(m.criterion(), Criterion::ProjectedGradient);
        EXPECT_EQ(m.evaluations(), 1u);
        EXPECT_EQ(m.generation(), 0u);
    }
    // Every variable gene on the bound its descent direction crosses: projected gradient 0.
    {
        // At (1, -1) the derivatives are -2 and 8. Descent would raise gene 0 above 1 and lower
        // gene 1 below -1, so both are projected away, and the third gene is fixed. A tolerance of
        // 0 still stops the run because the comparison includes equality.
        auto m = builder(r).gradient_tolerance(0.0).initial_genome(Reals{{1, -1, 2}}).build().value();
        run(m, bowl, 2);
        EXPECT_EQ(m.criterion(), Criterion::ProjectedGradient);
        EXPECT_EQ(m.current_projected_gradient(), 0.0);
    }
}

TEST(Lbfgsb, FixedGenesStayAndGetNoGradient) {
    const Real r = box({{-1, 1}, {0.25, 0.25}, {-1, 1}});
    auto m = builder(r, Gradients::forward()).build().value();
    for (int i = 0; i < 30 && !m.is_finished(); ++i) {
        const auto asked = m.ask();  // the individuals live as long as the candidates
        // Looks at the whole batch, so difference points are held to the fixed value as well as
        // the trial point.
        for (const auto& ind : asked.individuals()) EXPECT_EQ(ind.genome().genes[1], 0.25);
        ASSERT_TRUE(generation(m, bowl));
        // The bowl's own derivative here would be 2 * 2 * (0.25 + 3) = 13; the method reports 0
        // because the gene cannot move.
        EXPECT_EQ(m.point_gradient()[1], 0.0);
    }
    EXPECT_EQ(m.population().individuals[0].genome().genes[1], 0.25);
}

TEST(Lbfgsb, ContractRefusals) {
    const Real r = box({{-1, 1}, {-1, 1}});
    auto m = builder(r).build().value();
    const fitness::Fitness one = fitness::Fitness::constrained(1.0, 0.0);
    const std::span<const fitness::Fitness> single(&one, 1);
    // Nothing has been asked yet, and that is reported before the missing gradient is.
    EXPECT_TRUE(m.tell(single).error().is<error::TellWithoutAsk>());
    m.ask();
    EXPECT_EQ(m.tell(single).error().message(),
              "invalid setting `gradients`: the gradients are supplied: tell them with `tell_evaluations`");
    engine::extras::BatchExtras none;
    EXPECT_EQ(m.tell_evaluations(single, none).error().message(),
              "invalid setting `gradients`: the gradients are supplied, but the evaluations have no gradient of 2 "
              "values");
    // Re-evaluation would replace the candidates that are out, so it has to wait until they are
    // told.
    EXPECT_TRUE(m.reevaluate().error().is<error::ReevaluationOutOfTurn>());
    // The refusals above change nothing: the ask is still open and no evaluation was counted, so a
    // caller can tell the same batch again correctly.
    EXPECT_TRUE(m.asked());
    EXPECT_EQ(m.evaluations(), 0u);

    // A finite-difference source ignores the extras.
    auto fd = builder(r, Gradients::forward()).build().value();
    const auto c = fd.ask();
    std::vector<fitness::Fitness> values(c.size(), one);
    EXPECT_TRUE(fd.tell_evaluations(values, none));
    // Forward differences add one point for each of the two variable genes; the value of the point
    // itself is not part of this count.
    EXPECT_EQ(fd.stencil_evaluations(), 2u);
}

TEST(Lbfgsb, MemoryChangesBetweenGenerations) {
    const Real r = box({{-2, 2}, {-2, 2}, {-2, 2}, {-2, 2}});
    // Zero tolerances keep the convergence tests from ending the run before enough pairs have been
    // collected.
    auto m = builder(r).memory(8).gradient_tolerance(0.0).function_tolerance(0.0).build().value();
    // A rotated quadratic keeps the memory filling.
    auto f = [](const Vec& x, Vec* g) {
        double v = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            // Each term also involves the next gene, and the last wraps round to the first, so no
            // gene can be solved on its own.
            const double d = x[i] - 0.1 * static_cast<double>(i) + 0.3 * x[(i + 1) % x.size()];
            v += static_cast<double>(i + 1) * d * d;
        }
        if (g) {
            // A central difference written out by hand: the function is summed at x plus and minus
            // 1e-7 in gene i, and the difference is divided by the distance 2e-7.
            for (std::size_t i = 0; i < x.size(); ++i) {
                Vec e = x;
                e[i] += 1e-7;
                Vec e2 = x;
                e2[i] -= 1e-7;
                double a = 0, b = 0;
                for (std::size_t j = 0; j < x.size(); ++j) {
                    const double da = e[j] - 0.1 * static_cast<double>(j) + 0.3 * e[(j + 1) % x.size()];
                    const double db = e2[j] - 0.1 * static_cast<double>(j) + 0.3 * e2[(j + 1) % x.size()];
                    a += static_cast<double>(j + 1) * da * da;
                    b += static_cast<double>(j + 1) * db * db;
                }
                (*g)[i] = (a - b) / 2e-7;
            }
        }
        return v;
    };
    for (int i = 0; i < 60 && m.memory().len() < 5; ++i) ASSERT_TRUE(generation(m, f));
    ASSERT_GE(m.memory().len(), 5u);
    // Declared without a reference, so this is an object of its own to compare with after the
    // method's memory changes.
    const auto before = m.memory();
    ASSERT_TRUE(m.set_memory(8));
    // Setting the capacity it already has must not drop or reorder pairs; the refused 0 below must
    // not either.
    EXPECT_EQ(m.memory(), before);
    EXPECT_EQ(m.set_memory(0).error().message(), "invalid setting `memory`: must be at least 1 correction pair, got 0");
    EXPECT_EQ(m.memory(), before);
    // Shrinking keeps the newest pairs, in order. With five pairs before, the new index 2 holds
    // what was index 4.
    ASSERT_TRUE(m.set_memory(3));
    EXPECT_EQ(m.memory().capacity(), 3u);
    EXPECT_TRUE(std::ranges::equal(m.memory().s_of(2), before.s_of(before.len() - 1)));
    // The search goes on with the smaller memory.
    for (int i = 0; i < 20 && !m.is_finished(); ++i) ASSERT_TRUE(generation(m, f));
    EXPECT_LE(m.memory().len(), 3u);
}

TEST(Lbfgsb, ResumesBitForBit) {
    // The two sources store different states: central differences have a stencil and a larger
    // batch, supplied gradients have neither.
    for (Gradients source : {Gradients::supplied(), Gradients::central()}) {
        const Real r = box({{-2, 0.5}, {-2, 2}, {0.5, 0.5}});
        auto f = [](const Vec& x, Vec* g) {
            const double v = rosenbrock(x, g);
            // The Rosenbrock function writes two derivatives; the fixed third gene needs its own
            // entry set.
            if (g) (*g)[2] = 0;
            return v;
        };
        auto live = builder(r, source).restarts(algorithm::local::Restarts::up_to(1)).build().value();
        for (int i = 0; i < 300 && !live.is_finished(); ++i) {
            // Store and restore at every turn, half the time between an ask and its tell.
            if (i % 2) live.ask();
            const auto bytes = compact::encode(live);
            compact::Reader reader(bytes);
            auto restored = Lbfgsb::read(reader);
            ASSERT_TRUE(restored) << i;
            // Nothing may be left over, or the reader and the writer would disagree about the
            // layout.
            ASSERT_EQ(reader.remaining(), 0u);
            // This leaves both methods with a batch out. The restored one was read with or without
            // an open ask, depending on the turn, and must hand out the same point either way.
            ASSERT_EQ(restored->ask().get(0)->genes, live.ask().get(0)->genes) << i;
            ASSERT_TRUE(generation(live, f));
            ASSERT_TRUE(generation(*restored, f));
            // Comparing the stored bytes covers the whole saved state, including parts that no
            // accessor shows, and does so to the last bit.
            ASSERT_EQ(compact::encode(*restored), compact::encode(live)) << i;
        }
        EXPECT_TRUE(live.is_finished());
        // Shows that the comparison also ran across a restart, where a new starting point has to
        // be drawn from the restored generator.
        EXPECT_EQ(live.restart_count(), 1u);
    }
}

TEST(Lbfgsb, ReaderRefusesBadIndices) {
    auto m = builder(box({{-1, 1}})).build().value();
    const auto bytes = compact::encode(m);
    // A fresh state ends with: phase, no criterion, six counts, three flags,
    // two counts, no best, the best's generation — one byte each.
    const std::size_t phase_at = bytes.size() - 15;
    // Guards the offset: the bytes counted from the end come to 1 + 1 + 6 + 3 + 2 + 1 + 1 = 15. If
    // the layout changes, the edits below would hit other fields.
    ASSERT_EQ(bytes[phase_at], 0);
    auto read = [](std::vector<std::uint8_t> b) {
        compact::Reader r(b);
        return Lbfgsb::read(r).has_value();
    };
    auto bad_phase = bytes;
    bad_phase[phase_at] = 3;
    EXPECT_FALSE(read(bad_phase));
    // Marks the criterion as present and inserts its index right after the mark, so the state
    // grows by one byte and the fields behind it move along.
    auto with_criterion = [&](std::uint8_t index) {
        auto b = bytes;
        b[phase_at + 1] = 1;
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(phase_at) + 2, index);
        return b;
    };
    // Index 3 is the last one accepted and 4 the first refused, so the pair of checks pins the
    // edge of the range.
    EXPECT_TRUE(read(with_criterion(3)));
    EXPECT_FALSE(read(with_criterion(4)));

    // Every cut of a state in the middle of a search fails cleanly.
    auto busy = builder(box({{-2, 0.5}, {-2, 2}}), Gradients::central()).build().value();
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(generation(busy, rosenbrock));
    // Leaves a batch out, so the stored state holds candidates as well as a line search in
    // progress.
    busy.ask();
    ASSERT_TRUE(busy.line_searcher());
    const auto full = compact::encode(busy);
    ASSERT_TRUE(read(full));
    // Tries every proper prefix, from no bytes to all but one. The full state was read just
    // before, so the cut is what makes each of these fail.
    for (std::size_t cut = 0; cut < full.size(); ++cut)
        EXPECT_FALSE(read(std::vector<std::uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut))))
            << cut;
}

TEST(Lbfgsb, MinimizeWith) {
    const Real r = box({{-1, 1}, {-1, 1}, {-1, 1}});
    // Adapts the span interface of minimize_with to the vector one of bowl; the gradient has to be
    // copied back into the caller's span.
    auto callback = [](std::span<const double> x, std::span<double> g) {
        Vec v(x.begin(), x.end()), grad(x.size());
        const double f = bowl(v, &grad);
        std::copy(grad.begin(), grad.end(), g.begin());
        return f;
    };
    auto found = Lbfgsb::minimize_with(r, Vec{0, 0, 0}, 200, callback);
    ASSERT_TRUE(found);
    EXPECT_NEAR(found->first[0], 1.0, 1e-6);
    EXPECT_NEAR(found->first[1], -1.0, 1e-6);
    EXPECT_NEAR(found->first[2], 0.5, 1e-6);
    // Stricter than the checks on the genes: at its bound gene 0 has slope -2, so being 1e-6 away
    // from it would already change the value by about 2e-6.
    EXPECT_NEAR(found->second, 9.0, 1e-9);

    // With no evaluations allowed there is no point to return, so the result is empty, as it is
    // when each value is NaN.
    EXPECT_FALSE(Lbfgsb::minimize_with(r, Vec{0, 0, 0}, 0, callback));
    EXPECT_FALSE(Lbfgsb::minimize_with(r, Vec{0, 0, 0}, 200, [](auto, auto) { return kNaN; }));
    EXPECT_FALSE(Lbfgsb::minimize_with(r, Vec{0, 0}, 200, callback));  // a start of the wrong length

    int calls = 0;
    Lbfgsb::minimize_with(r, Vec{0, 0, 0}, 5, [&](auto x, auto g) {
        ++calls;
        return callback(x, g);
    });
    // The limit counts callback calls, and a search that has not converged uses up all of them but
    // no more.
    EXPECT_EQ(calls, 5);
}

namespace {

// The same function offered to the engine with or without a gradient, as the flag says. The engine
// learns of it through provides and fetches it through evaluate_with.
struct Banana : engine::FitnessFunction<Reals, double> {
    bool gradient = false;
    double evaluate(const Reals& x) const override { return rosenbrock(x.genes, nullptr); }
    engine::Provided provides() const override { return engine::Provided{0, gradient, false}; }
    double evaluate_with(const Reals& x, const engine::extras::Extras& e) const override {
        // The caller may want the value alone; then there is no span to write to.
        if (!e.gradient) return evaluate(x);
        Vec g(2);
        const double v = rosenbrock(x.genes, &g);
        std::copy(g.begin(), g.end(), e.gradient->begin());
        return v;
    }
};

}  // namespace

TEST(Lbfgsb, RunsUnderTheEngine) {
    for (bool supplied : {true, false}) {
        Banana f;
        f.gradient = supplied;
        // The automatic source lets the method choose: supplied gradients when the function offers
        // them, forward differences when it does not.
        auto m = builder(box({{-2, 0.5}, {-2, 2}}), Gradients::automatic()).build().value();
        auto out = engine::Engine(std::move(m), f).stop_when(engine::stop::Stop::generations(1000)).run();
        ASSERT_TRUE(out) << out.error().message();
        // The reason must be convergence; stopping at 1000 generations could still leave the best
        // point near the solution.
        EXPECT_EQ(out->reason, engine::stop::kConverged);
        EXPECT_NEAR(out->best.genome().genes[0], 0.5, 1e-4);
        EXPECT_NEAR(out->best.genome().genes[1], 0.25, 1e-4);
    }
}

TEST(Lbfgsb, FailedSearchesResetTheMemoryThenStop) {
    const Real r = box({{-2, 2}, {-2, 2}});
    // The function below captures this by reference, so setting it later changes the gradients of
    // a search already under way.
    bool lie = false;
    // With `lie` set the gradient points the wrong way, so no step along the
    // promised descent ever decreases the value.
    const Smooth f = [&](const Vec& x, Vec* g) {
        const double v = rosenbrock(x, g);
        if (g && lie)
            for (double& e : *g) e = -e;
        return v;
    };
    auto m = builder(r).initial_genome(Reals{{-1.2, 1.0}}).build().value();
    for (int i = 0; i < 200 && m.memory().len() < 2; ++i) ASSERT_TRUE(generation(m, f));
    // Pairs must exist before the gradients go wrong, or there would be no memory for the first
    // failure to reset.
    ASSERT_GE(m.memory().len(), 2u);
    lie = true;
    run(m, f);
    // A failed search with pairs in memory drops them and tries again from the same point; failing
    // once more with none left ends the run.
    EXPECT_EQ(m.criterion(), Criterion::LineSearch);
    EXPECT_GE(m.memory_resets(), 1u);
    EXPECT_EQ(m.memory().len(), 0u);
}

TEST(Lbfgsb, ReevaluationHandsOutTheCurrentPointAgain) {
    auto m = builder(box({{-2, 2}, {-2, 2}})).build().value();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(generation(m, rosenbrock));
    const Vec x = m.population().individuals[0].genome().genes;
    const auto gen = m.generation();
    // Allowed here because the last batch has been told and no ask is open.
    ASSERT_TRUE(m.reevaluate());
    EXPECT_EQ(m.ask().get(0)->genes, x);
    // The problem changed: values are now shifted, and the best is forgotten.
    ASSERT_TRUE(generation(m, [](const Vec& v, Vec* g) { return rosenbrock(v, g) + 100.0; }));
    // Telling the re-evaluated point renews its value without counting as a step of the search.
    EXPECT_EQ(m.generation(), gen);
    EXPECT_FALSE(m.reevaluation_pending());
    EXPECT_EQ(m.best()->genome().genes, x);
    // The new value is 100 worse than the old one, so a best that was merely compared and not
    // forgotten would still show the old value.
    EXPECT_EQ(m.best()->fitness->value(), rosenbrock(x, nullptr) + 100.0);
    EXPECT_EQ(m.phase(), Phase::Searching);
}

TEST(Lbfgsb, WarmGenerationsAllocateNothing) {
    for (Gradients source : {Gradients::supplied(), Gradients::central()}) {
        const std::size_t n = 6;
        std::vector<genome::real::Range> ranges(n, genome::real::Range{-2, 2});
        auto m = builder(Real::make(ranges).value(), source)
                     .memory(4)
                     .gradient_tolerance(0)
                     .function_tolerance(0)
                     .build()
                     .value();
        // A chained Rosenbrock keeps the search busy for many generations.
        auto f = [n](std::span<const double> x, std::span<double> g) {
            double v = 0;
            // The gradient is summed up with +=, since inner genes appear in two neighbouring
            // terms; values from the last call have to be cleared first.
            std::fill(g.begin(), g.end(), 0.0);
            for (std::size_t i = 0; i + 1 < n; ++i) {
                const double a = 1 - x[i], b = x[i + 1] - x[i] * x[i];
                v += a * a + 100 * b * b;
                g[i] += -2 * a - 400 * x[i] * b;
                g[i + 1] += 200 * b;
            }
            return v;
        };
        // Sized once for the largest batch: central differences need two points for each of the
        // six genes and the point itself, 13 in all. Growing it inside the step would add
        // allocations of the test's own to the count.
        std::vector<fitness::Fitness> values(2 * n + 1, fitness::Fitness::invalid());
        Vec grad(n), scratch(n);
        engine::extras::BatchExtras extras;
        extras.gradients = std::span<double>(grad);
        extras.genes = n;
        auto step = [&] {
            const auto c = m.ask();
            for (std::size_t i = 0; i < c.size(); ++i) {
                const std::span<double> out = i == 0 ? std::span<double>(grad) : std::span<double>(scratch);
                // Reads the candidate's genes in place through a span; copying them to a vector
                // would allocate.
                values[i] = fitness::Fitness::constrained(f(c.get(i)->genes, out), 0.0);
            }
            return m.tell_evaluations(std::span<const fitness::Fitness>(values).first(c.size()), extras).has_value();
        };
        // These turns let the method's buffers and its four correction pairs reach their full size
        // before counting starts.
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(step());
        ASSERT_FALSE(m.is_finished());
        // The count is taken per thread, so work on other threads does not disturb it.
        const std::size_t before = test_support::allocations_on_this_thread();
        for (int i = 0; i < 30 && !m.is_finished(); ++i) ASSERT_TRUE(step());
        EXPECT_EQ(test_support::allocations_on_this_thread(), before) << m.resolved_name();
    }
}

TEST(Lbfgsb, TrialPointsFollowTheSearch) {
    const Real r = box({{-2, 0.5}, {-2, 2}});
    auto m = builder(r).initial_genome(Reals{{-1.2, 1.0}}).build().value();
    int unit_steps = 0, other_steps = 0;
    for (int i = 0; i < 100 && !m.is_finished(); ++i) {
        const Vec trial = m.ask().get(0)->genes;
        // The starting point is evaluated before any line search exists, so that turn has no step
        // or direction to compare with.
        if (m.phase() == Phase::Searching) {
            if (m.trial_step() == 1.0) {
                // The subspace point itself, not x + 1·d rounded.
                EXPECT_EQ(trial, Vec(m.subspace_point().begin(), m.subspace_point().end()));
                ++unit_steps;
            } else {
                // The individual is still the point the search started from, because the trial has
                // not been told yet. A step of 0.5 with direction 0.4 from gene value 0.4 gives
                // 0.6, which the upper bound cuts to 0.5.
                const auto& x = m.population().individuals[0].genome().genes;
                for (std::size_t g = 0; g < 2; ++g)
                    EXPECT_EQ(trial[g], std::clamp(x[g] + m.trial_step() * m.search_direction()[g], m.lower()[g],
                                                   m.upper()[g]));
                ++other_steps;
            }
        }
        ASSERT_TRUE(generation(m, rosenbrock));
    }
    // Both kinds of step must occur, or one of the two branches above would pass without having
    // checked a point.
    EXPECT_GT(unit_steps, 0);
    EXPECT_GT(other_steps, 0);
}
