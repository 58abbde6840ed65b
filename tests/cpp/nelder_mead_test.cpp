// The simplex method driven by hand through ask/tell, with values chosen by
// the test to steer it down each branch, and by the engine to convergence.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "alloc_counter.hpp"
#include "algorithm/nelder_mead.hpp"
#include "engine/engine_impl.hpp"

using namespace varnexis;
using algorithm::local::Restarts;
using algorithm::nelder_mead::Coefficients;
using algorithm::nelder_mead::InitialStep;
using algorithm::nelder_mead::NelderMead;
using algorithm::nelder_mead::NelderMeadBuilder;
using algorithm::nelder_mead::Step;
using fitness::Fitness;
using genome::real::Real;
using genome::real::Reals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A gene whose two bounds are equal, such as {3, 3} below, is fixed.
Real box(std::vector<genome::Range<double>> ranges) { return Real::make(ranges).value(); }

// Two variable genes and a fixed one; the simplex starts at (0, 0) with steps of 2.
NelderMeadBuilder builder() {
    // The expected points in the step tests follow from these coefficients. With c the centroid of
    // all vertices but the worst, w, the reflection is c + (c - w), the expansion c + 2(c - w),
    // and the outside and inside contractions are c + 0.5(c - w) and c - 0.5(c - w). The fixed
    // gene has to be given as 3, or build refuses the genome. Tests override single settings by
    // calling the setter again.
    return NelderMeadBuilder(box({{-10, 10}, {-10, 10}, {3, 3}}))
        .coefficients(Coefficients::Standard{})
        .initial_genome(Reals{{0, 0, 3}})
        .objective(fitness::Objective::Minimize)
        .seed(5);
}

// Order matters: tell pairs each value with the candidate at the same position of the last ask.
std::vector<Fitness> values(std::vector<double> v) {
    std::vector<Fitness> out;
    for (double x : v) out.push_back(Fitness::constrained(x, 0));
    return out;
}

std::vector<double> genes(const NelderMead::Individual& m) { return m.genome().genes; }
std::vector<double> vertex(const NelderMead& nm, std::size_t i) { return genes(nm.population().individuals[i]); }
std::vector<double> values_of(std::span<const NelderMead::Individual> list) {
    std::vector<double> out;
    // NaN is unequal even to itself, so a member without a fitness makes a comparison of the whole
    // list fail instead of passing by chance.
    for (const auto& m : list) out.push_back(m.fitness ? m.fitness->value() : kNaN);
    return out;
}

// Comparing serialized states covers everything that is written, not just what a test reads
// through accessors.
std::vector<std::uint8_t> bytes_of(const NelderMead& nm) {
    compact::Writer w;
    nm.write(w);
    return w.bytes();
}

// The minimum is 0 where every gene is 1, at the end of a curved valley. For two genes, (0, 0)
// gives a = 0, b = 1 and so 1, while (-1, 1) gives a = 0, b = 2 and so 4.
double rosenbrock(const Reals& x) {
    double s = 0;
    // Written as i + 1 < size because size() - 1 would wrap around for an empty genome.
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
        const double a = x.genes[i + 1] - x.genes[i] * x.genes[i], b = 1 - x.genes[i];
        s += 100 * a * a + b * b;
    }
    return s;
}

struct Rosenbrock : engine::FitnessFunction<Reals, double> {
    double evaluate(const Reals& x) const override { return rosenbrock(x); }
};
// The minimum is 0 at all ones, away from the middle of the -5 to 5 boxes it is used with.
struct Sphere : engine::FitnessFunction<Reals, double> {
    double evaluate(const Reals& x) const override {
        double s = 0;
        for (double v : x.genes) s += (v - 1) * (v - 1);
        return s;
    }
};

// One ask/tell round with the given function.
void round(NelderMead& nm, const std::function<double(const Reals&)>& f) {
    const auto c = nm.ask();
    std::vector<Fitness> v;
    for (const auto& g : c) v.push_back(Fitness::constrained(f(g), 0));
    // ASSERT_TRUE returns from this helper only; the calling test records the failure but carries
    // on with its loop.
    ASSERT_TRUE(nm.tell(v));
}

}  // namespace

TEST(NelderMeadBuilder, EveryRefusalInCheckOrder) {
    struct Case {
        const char* name;
        std::function<NelderMeadBuilder()> make;
        std::string message;
    };
    // Several cases carry a second bad setting that is checked later, so the message also proves
    // the order: the all-fixed genome wins over the tolerance of -1, the coefficients over zero
    // restarts, restarts and step over the tolerance, and the tolerance over a genome of the wrong
    // length. A new check has to keep this order or change the cases.
    std::vector<Case> cases = {
        {"all fixed", [] { return NelderMeadBuilder(box({{1, 1}, {2, 2}})).tolerance(-1); },
         "invalid setting `real`: Nelder-Mead needs a gene with more than one value"},
        {"custom", [] { return builder().coefficients(Coefficients::Custom{1, 1, 0.5, 0.5}).restarts(Restarts::up_to(0)); },
         "invalid setting `coefficients`: need reflection > 0, finite expansion > 1 and > reflection, and contraction "
         "and shrink between 0 and 1 (exclusive); got 1, 1, 0.5 and 0.5"},
        {"custom nan", [] { return builder().coefficients(Coefficients::Custom{1, kNaN, 0.5, 0.5}); },
         "invalid setting `coefficients`: need reflection > 0, finite expansion > 1 and > reflection, and contraction "
         "and shrink between 0 and 1 (exclusive); got 1, NaN, 0.5 and 0.5"},
        {"custom inf", [] { return builder().coefficients(Coefficients::Custom{1, kInf, 0.5, 1}); },
         "invalid setting `coefficients`: need reflection > 0, finite expansion > 1 and > reflection, and contraction "
         "and shrink between 0 and 1 (exclusive); got 1, inf, 0.5 and 1"},
        {"restarts", [] { return builder().restarts(Restarts::up_to(0)).tolerance(2); },
         "invalid setting `restarts`: times must be at least 1 (`Restarts::Never` for none)"},
        {"absolute", [] { return builder().initial_step(InitialStep::Absolute{0}).tolerance(2); },
         "invalid setting `initial_step_absolute`: must be positive and finite, got 0"},
        {"absolute inf", [] { return builder().initial_step(InitialStep::Absolute{kInf}); },
         "invalid setting `initial_step_absolute`: must be positive and finite, got inf"},
        {"relative", [] { return builder().initial_step(InitialStep::Relative{1.5}); },
         "invalid setting `initial_step`: must be greater than 0 and at most 1, got 1.5"},
        {"relative nan", [] { return builder().initial_step(InitialStep::Relative{kNaN}); },
         "invalid setting `initial_step`: must be greater than 0 and at most 1, got NaN"},
        {"tolerance", [] { return builder().tolerance(1).initial_genome(Reals{{0}}); },
         "invalid setting `tolerance`: must be greater than 0 and smaller than 1, got 1"},
        {"genome", [] { return builder().initial_genome(Reals{{0, 0, 4}}); },
         "invalid genome: gene 2 is 4, outside 3.0..=3.0"},
    };
    for (auto& c : cases) {
        auto built = c.make().build();
        ASSERT_FALSE(built.has_value()) << c.name;
        EXPECT_EQ(built.error().message(), c.message) << c.name;
    }
    // A relative step of exactly 1 is allowed, whereas a tolerance of exactly 1 is not; the
    // tolerance may be tiny as long as it is above 0.
    EXPECT_TRUE(builder().initial_step(InitialStep::Relative{1}).tolerance(1e-300).build());
}

TEST(NelderMeadBuilder, ResolvedCoefficientsAndFirstSimplex) {
    // Only one gene varies here, so the simplex has two vertices. Without explicit coefficients
    // the values depend on the number n of variable genes, and for n = 1 they equal those for n =
    // 2, since a shrink of 1 - 1/n would be 0.
    auto one = NelderMeadBuilder(box({{0, 1}, {2, 2}})).seed(1).build().value();
    EXPECT_EQ(one.population().size(), 2u);
    EXPECT_EQ((std::vector{one.reflection(), one.expansion(), one.contraction(), one.shrink()}),
              (std::vector{1.0, 2.0, 0.5, 0.5}));
    // For n = 4 the expansion is 1 + 2/4 = 1.5, the contraction 0.75 - 1/8 = 0.625 and the shrink
    // 1 - 1/4 = 0.75.
    auto four = NelderMeadBuilder(Real::uniform(4, {0, 1}).value()).seed(1).build().value();
    EXPECT_EQ((std::vector{four.reflection(), four.expansion(), four.contraction(), four.shrink()}),
              (std::vector{1.0, 1.5, 0.625, 0.75}));

    // The fixed gene spans nothing: three vertices, each a step of 2 along one gene.
    auto nm = builder().build().value();
    EXPECT_EQ(nm.genes().size(), 2u);
    EXPECT_EQ(vertex(nm, 0), (std::vector<double>{0, 0, 3}));
    EXPECT_EQ(vertex(nm, 1), (std::vector<double>{2, 0, 3}));
    EXPECT_EQ(vertex(nm, 2), (std::vector<double>{0, 2, 3}));
    EXPECT_EQ(nm.size(), 1.0);
    EXPECT_EQ(nm.step(), Step::Start);
    EXPECT_FALSE(nm.is_finished());
}

TEST(NelderMeadGeometry, StartPointsAtTheBounds) {
    const auto real = box({{0, 1}});
    const std::vector<std::uint64_t> g = {0};
    // Returns the vertex next to the start point, moved along the single gene by s. From 0.4 a
    // step of 2 reaches 2.4 or -1.6, both outside, so the vertex goes to 1, which is 0.6 away, and
    // not to 0, which is 0.4 away. From 0.6 the distances swap and it goes to 0.
    auto second = [&](double x, double s) {
        const std::vector<double> scales = {s};
        return algorithm::nelder_mead::simplex_around(real, g, scales, Reals{{x}})[1].genome().genes[0];
    };
    EXPECT_EQ(second(1.0, 0.25), 0.75);  // inwards when the step would leave
    EXPECT_EQ(second(0.4, 2.0), 1.0);    // too wide both ways: the farther bound
    EXPECT_EQ(second(0.5, 2.0), 1.0);    // a tie goes up
    EXPECT_EQ(second(0.6, 2.0), 0.0);
}

TEST(NelderMeadGeometry, ReflectionsAreMirroredAtTheBounds) {
    // The expansion is set 10 above the reflection because build demands that it be larger; it
    // plays no part in the point returned.
    auto reflect = [](double reflection) {
        auto nm = NelderMeadBuilder(box({{0, 1}}))
                      .coefficients(Coefficients::Custom{reflection, reflection + 10, 0.5, 0.5})
                      .initial_step(InitialStep::Absolute{0.05})
                      .initial_genome(Reals{{0.9}})
                      .objective(fitness::Objective::Maximize)
                      .seed(1)
                      .build()
                      .value();
        nm.ask();
        EXPECT_TRUE(nm.tell(values({0.9, 0.95})));  // best 0.95, worst 0.9
        return nm.ask().individual(0).genome().genes[0];
    };
    // Written as a sum, not as 0.95, to repeat the rounding of the start simplex, since the
    // results are compared exactly. With one gene the centroid is simply the best vertex. A
    // reflection of 3 gives 0.95 + 3 * 0.05 = 1.1, mirrored to 0.9; one of 50 gives 3.45, mirrored
    // to -1.45 and then clamped to 0.
    const double c = 0.9 + 0.05, w = 0.9;
    const double over = (c - w) * 3 + c;
    EXPECT_EQ(reflect(3), 1 - (over - 1));  // lands as far inside as it overshot
    EXPECT_EQ(reflect(50), 0.0);            // still below the lower bound: clamped
}

// One optimizer runs through all branches, and each block starts from the simplex the block before
// it left behind. Changing a told value therefore shifts every expected point after it.
TEST(NelderMeadSteps, EachBranchWithTiesAndDiscards) {
    auto nm = builder().build().value();
    EXPECT_EQ(nm.ask().size(), 3u);
    ASSERT_TRUE(nm.tell(values({1, 2, 3})));
    EXPECT_EQ(nm.step(), Step::Reflect);

    // Reflection beats the best: an expansion follows, handed out alone at index 1.
    auto c = nm.ask();
    ASSERT_EQ(c.size(), 1u);
    // The worst vertex is (0, 2) and the centroid of the others is (1, 0), so the reflection is
    // (1, 0) + (1, -2) = (2, -2). The expansion doubles the same offset to reach (3, -4).
    EXPECT_EQ(genes(c.individual(0)), (std::vector<double>{2, -2, 3}));
    ASSERT_TRUE(nm.tell(values({0.5})));
    EXPECT_EQ(nm.step(), Step::Expand);
    c = nm.ask();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c.indices()[0], 1u);
    EXPECT_EQ(genes(nm.trials()[0]), (std::vector<double>{2, -2, 3}));
    EXPECT_EQ(genes(c.individual(0)), (std::vector<double>{3, -4, 3}));
    // A tie with the reflection keeps the reflection; the worst vertex just goes.
    ASSERT_TRUE(nm.tell(values({0.5})));
    EXPECT_EQ(values_of(nm.population().individuals), (std::vector<double>{0.5, 1, 2}));
    EXPECT_EQ(vertex(nm, 0), (std::vector<double>{2, -2, 3}));
    ASSERT_EQ(nm.discarded().size(), 1u);
    EXPECT_EQ(genes(nm.discarded()[0]), (std::vector<double>{3, -4, 3}));
    EXPECT_EQ(nm.iterations(), 1u);

    // Tied with the second worst: an outside contraction, which a tie with the
    // reflection accepts; it goes after the vertex it ties with.
    c = nm.ask();
    // Now (2, 0) is worst and the centroid is (1, -1), so the reflection is (0, -2). Its value 1
    // equals that of the second worst vertex, which isn't enough to accept it at once.
    EXPECT_EQ(genes(c.individual(0)), (std::vector<double>{0, -2, 3}));
    ASSERT_TRUE(nm.tell(values({1})));
    EXPECT_EQ(nm.step(), Step::ContractOutside);
    c = nm.ask();
    // Half the offset (-1, -1) from the centroid gives (0.5, -1.5), on the reflection's side.
    EXPECT_EQ(genes(c.individual(0)), (std::vector<double>{0.5, -1.5, 3}));
    ASSERT_TRUE(nm.tell(values({1})));
    EXPECT_EQ(values_of(nm.population().individuals), (std::vector<double>{0.5, 1, 1}));
    EXPECT_EQ(vertex(nm, 1), (std::vector<double>{0, 0, 3}));
    EXPECT_EQ(vertex(nm, 2), (std::vector<double>{0.5, -1.5, 3}));
    EXPECT_EQ(values_of(nm.discarded()), (std::vector<double>{1}));

    // Worse than the worst: an inside contraction that only ties the worst shrinks.
    c = nm.ask();
    ASSERT_TRUE(nm.tell(values({5})));
    EXPECT_EQ(nm.step(), Step::ContractInside);
    c = nm.ask();
    // The worst vertex is (0.5, -1.5), the later of the two tied at 1, and the centroid is again
    // (1, -1). Going back half the offset (0.5, 0.5) gives (0.75, -1.25), between centroid and
    // worst.
    EXPECT_EQ(genes(c.individual(0)), (std::vector<double>{0.75, -1.25, 3}));
    ASSERT_TRUE(nm.tell(values({1})));
    EXPECT_EQ(nm.step(), Step::Shrink);
    EXPECT_EQ(values_of(nm.discarded()), (std::vector<double>{5, 1}));
    // An iteration that needs a shrink isn't finished until the shrunken vertices have been told,
    // so the count stays at 2 here.
    EXPECT_EQ(nm.iterations(), 2u);

    // The shrink moves every other vertex halfway to the best.
    c = nm.ask();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(genes(c.individual(0)), (std::vector<double>{1, -1, 3}));
    EXPECT_EQ(genes(c.individual(1)), (std::vector<double>{1.25, -1.75, 3}));
    ASSERT_TRUE(nm.tell(values({3, 0.1})));
    // The simplex is sorted again after a shrink: a moved vertex with 0.1 passes the old best at
    // 0.5, which kept its value and wasn't evaluated again.
    EXPECT_EQ(values_of(nm.population().individuals), (std::vector<double>{0.1, 0.5, 3}));
    EXPECT_TRUE(nm.discarded().empty());
    EXPECT_EQ(nm.iterations(), 3u);

    // Between the best and the second worst: accepted at once, in its place.
    nm.ask();
    ASSERT_TRUE(nm.tell(values({0.3})));
    EXPECT_EQ(values_of(nm.population().individuals), (std::vector<double>{0.1, 0.3, 0.5}));
    EXPECT_EQ(nm.step(), Step::Reflect);
    // Nine tells were made, and the first simplex counts as generation 0. The evaluations are 3
    // for the start, 2 for the shrink and 1 for each of the other seven tells, 12 in all. The best
    // value came from the shrink, the eighth tell, hence generation 7.
    EXPECT_EQ(nm.generation(), 8u);
    EXPECT_EQ(nm.evaluations(), 12u);
    EXPECT_EQ(nm.best()->fitness->value(), 0.1);
    EXPECT_EQ(nm.best_generation(), 7u);
}

TEST(NelderMeadSteps, SpeculativeRoundsDecideInOneTell) {
    auto nm = builder().speculative(true).build().value();
    nm.ask();
    ASSERT_TRUE(nm.tell(values({1, 2, 3})));
    auto c = nm.ask();
    // All four points that an iteration may need are handed out together, in the fixed order
    // reflection, expansion, outside and inside contraction. This spends evaluations to save
    // rounds.
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(genes(c.individual(1)), (std::vector<double>{3, -4, 3}));      // expansion
    EXPECT_EQ(genes(c.individual(2)), (std::vector<double>{1.5, -1, 3}));    // outside
    EXPECT_EQ(genes(c.individual(3)), (std::vector<double>{0.5, 1, 3}));     // inside
    ASSERT_TRUE(nm.tell(values({0.5, 0.25, 9, 9})));  // the expansion wins
    EXPECT_EQ(values_of(nm.population().individuals), (std::vector<double>{0.25, 1, 2}));
    // The losing points are discarded in candidate order, including the contractions that this
    // branch had no use for.
    EXPECT_EQ(values_of(nm.discarded()), (std::vector<double>{0.5, 9, 9}));

    // An invalid reflection leads to the inside contraction, accepted when it
    // beats the worst, or a shrink when it is invalid too.
    nm.ask();
    auto v = values({0, 9, 9, 1.5});
    // The 0 put here first would be the best value of all, so the test would fail if the number
    // were used in place of the invalid mark.
    v[0] = Fitness::invalid();
    ASSERT_TRUE(nm.tell(v));
    EXPECT_EQ(values_of(nm.population().individuals), (std::vector<double>{0.25, 1, 1.5}));
    nm.ask();
    v = values({0, 9, 9, 0});
    v[0] = v[3] = Fitness::invalid();
    ASSERT_TRUE(nm.tell(v));
    EXPECT_EQ(nm.step(), Step::Shrink);
    // No trial point enters the simplex when the iteration ends in a shrink, so all four are
    // discarded.
    EXPECT_EQ(nm.discarded().size(), 4u);
}

TEST(NelderMeadContract, OutOfTurnCallsAndReevaluation) {
    auto nm = builder().build().value();
    EXPECT_TRUE(nm.tell(values({1, 2, 3})).error().is<error::TellWithoutAsk>());
    ASSERT_TRUE(nm.reevaluate());  // nothing told yet: no effect
    EXPECT_FALSE(nm.reevaluating());
    nm.ask();
    EXPECT_TRUE(nm.reevaluate().error().is<error::ReevaluationOutOfTurn>());
    // A tell with the wrong number of values must leave the state untouched and the ask pending,
    // which is why the right number is accepted straight afterwards.
    const auto before = bytes_of(nm);
    EXPECT_EQ(nm.tell(values({1, 2})).error().message(), "expected 3 fitness values, got 2");
    EXPECT_EQ(bytes_of(nm), before);
    ASSERT_TRUE(nm.tell(values({1, 2, 3})));
    nm.ask();
    ASSERT_TRUE(nm.tell(values({0.5})));
    ASSERT_EQ(nm.step(), Step::Expand);

    // A re-evaluation hands out the whole simplex, re-sorts it and takes its
    // new best even when worse; the expansion in progress starts over.
    ASSERT_TRUE(nm.reevaluate());
    // Taken before the tell, which sorts the vertices by their new values; the old order is needed
    // to recognise who moved to the front.
    const auto simplex = nm.population();
    auto c = nm.ask();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c.individual(2).genome(), simplex.individuals[2].genome());
    // The reversed values put the last vertex first. Its 7 becomes the best although lower values
    // were told before, because those no longer count after a re-evaluation.
    ASSERT_TRUE(nm.tell(values({9, 8, 7})));
    EXPECT_EQ(nm.population().individuals[0].genome(), simplex.individuals[2].genome());
    EXPECT_EQ(nm.best()->fitness->value(), 7.0);
    EXPECT_EQ(nm.step(), Step::Reflect);
    EXPECT_TRUE(nm.trials().empty());
    // Re-evaluating adds its 3 evaluations to the earlier 3 + 1 but doesn't advance the
    // generation.
    EXPECT_EQ(nm.generation(), 1u);
    EXPECT_EQ(nm.evaluations(), 7u);
}

TEST(NelderMeadEngine, ConvergesThenRestartsAsAllowed) {
    // Both runs share a seed and differ only in the restarts allowed, so the results can be
    // compared directly.
    auto run = [](Restarts restarts) {
        auto nm = NelderMeadBuilder(Real::uniform(3, {-5, 5}).value())
                      .tolerance(1e-6)
                      .restarts(restarts)
                      .objective(fitness::Objective::Minimize)
                      .seed(9)
                      .build()
                      .value();
        auto out = engine::Engine(std::move(nm), Sphere{})
                       .stop_when(engine::stop::Stop::generations(100000))
                       .run();
        EXPECT_TRUE(out) << out.error().message();
        return std::move(*out);
    };
    const auto once = run(Restarts::never());
    EXPECT_EQ(once.reason, engine::stop::kConverged);
    EXPECT_LT(once.best.fitness->value(), 1e-8);
    const auto thrice = run(Restarts::up_to(2));
    EXPECT_EQ(thrice.reason, engine::stop::kConverged);
    EXPECT_GT(thrice.evaluations, once.evaluations);
    // Restarts spend more evaluations but must not lose the best point found earlier, so the
    // result may be equal or better, never worse.
    EXPECT_LE(thrice.best.fitness->value(), once.best.fitness->value());
}

TEST(NelderMeadEngine, RestartCountAndBestSurvive) {
    auto nm = NelderMeadBuilder(Real::uniform(2, {-5, 5}).value())
                  .tolerance(1e-4)
                  .restarts(Restarts::up_to(2))
                  .speculative(true)
                  .objective(fitness::Objective::Minimize)
                  .seed(4)
                  .build()
                  .value();
    // Infinity makes the comparison in the loop hold until a real value has been recorded.
    double best_before_restart = kInf;
    for (int i = 0; i < 100000 && !nm.is_finished(); ++i) {
        // Step::Start with values already told means that a restart is about to hand out its new
        // simplex; the first simplex is skipped by told(). The best has to be read before the
        // round, as that round tells the new vertices.
        if (nm.step() == Step::Start && nm.told()) best_before_restart = nm.best()->fitness->value();
        round(nm, rosenbrock);
        if (nm.restart_count() > 0) {
            EXPECT_LE(nm.best()->fitness->value(), best_before_restart);
        }
    }
    EXPECT_TRUE(nm.is_finished());
    // Finishing requires that both allowed restarts have been used up, not just that one simplex
    // has converged.
    EXPECT_EQ(nm.restart_count(), 2u);
    EXPECT_LT(nm.best()->fitness->value(), 1e-3);
}

TEST(NelderMeadStored, ResumedRunMatchesUnbrokenRun) {
    for (bool speculative : {false, true}) {
        auto a = NelderMeadBuilder(Real::uniform(3, {-2, 2}).value())
                     .tolerance(1e-3)
                     .restarts(Restarts::up_to(3))
                     .speculative(speculative)
                     .objective(fitness::Objective::Minimize)
                     .seed(21)
                     .build()
                     .value();
        for (int i = 0; i < 7; ++i) round(a, rosenbrock);
        // The first round below asks again while this ask is pending, so the restored copy must
        // handle a repeated ask as the original does.
        a.ask();  // stored with an ask pending
        const auto saved = bytes_of(a);
        compact::Reader r(saved);
        auto b = NelderMead::read(r).value();
        // Writing the restored state again must give the same bytes, which shows that reading
        // dropped nothing of what was stored.
        EXPECT_EQ(bytes_of(b), saved);
        for (int i = 0; i < 300; ++i) {
            round(a, rosenbrock);
            round(b, rosenbrock);
        }
        EXPECT_EQ(bytes_of(a), bytes_of(b));
        // Guards against a hollow match in which both copies stop making progress early.
        EXPECT_GT(a.iterations(), 50u);
    }
}

TEST(NelderMeadStored, BadTagsAreRefused) {
    // A fresh state ends in 14 one-byte fields, the step first.
    const auto fresh = bytes_of(builder().build().value());
    // Patches one byte, counted back from the end, in a copy of the fresh state and reports
    // whether it can still be read. Adding a field at the end of the format shifts these offsets.
    auto at = [&](std::size_t from_end, std::uint8_t value) {
        auto bytes = fresh;
        bytes[bytes.size() - from_end] = value;
        compact::Reader r(bytes);
        return NelderMead::read(r).has_value();
    };
    // The accepted 5 is the highest step tag and 6 the first one beyond it. It also shows that the
    // patched bytes are otherwise readable, so the refusals come from the changed byte.
    EXPECT_TRUE(at(14, 5));
    EXPECT_FALSE(at(14, 6));
    EXPECT_FALSE(at(11, 2));  // `converged`
    // A follow-up step without its reflection point is never written.
    EXPECT_FALSE(at(14, 2));
}

TEST(NelderMeadSteps, WarmedUpIterationsAllocateNothing) {
    for (bool speculative : {false, true}) {
        auto nm = NelderMeadBuilder(Real::uniform(4, {-2, 2}).value())
                      .speculative(speculative)
                      .objective(fitness::Objective::Minimize)
                      .seed(3)
                      .build()
                      .value();
        std::vector<Fitness> v;
        // The largest batch is the starting simplex of 4 + 1 = 5 vertices, so this vector never
        // grows and the test adds no allocations of its own to the count.
        v.reserve(8);
        auto step = [&] {
            const auto c = nm.ask();
            v.clear();
            for (const auto& g : c) v.push_back(Fitness::constrained(rosenbrock(g), 0));
            return nm.tell(v).has_value();
        };
        // The first 60 rounds let the optimizer's buffers reach their final size; only the next 60
        // are measured.
        for (int i = 0; i < 60; ++i) ASSERT_TRUE(step());
        const auto before = test_support::allocations_on_this_thread();
        for (int i = 0; i < 60; ++i) ASSERT_TRUE(step());
        EXPECT_EQ(test_support::allocations_on_this_thread(), before) << speculative;
    }
}
