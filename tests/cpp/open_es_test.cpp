// The natural evolution strategy driven by hand through ask/tell, with values
// chosen by the test, and by the engine against native functions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "alloc_counter.hpp"
#include "algorithm/open_es.hpp"
#include "engine/engine_impl.hpp"

using namespace varnexis;
using algorithm::first_order::Moments;
using algorithm::open_es::OpenEs;
using algorithm::open_es::OpenEsBuilder;
using algorithm::open_es::Optimizer;
using fitness::Fitness;
using genome::real::Real;
using genome::real::Reals;

namespace {

// Limits such as "greater than 0" need a NaN case of their own, since any ordered comparison with
// NaN is false.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Real box(std::vector<genome::Range<double>> ranges) { return Real::make(ranges).value(); }

// Shared starting point for the tests: three genes, the last with the zero-width range {1, 1} so
// that it can't move, two mirrored pairs, and plain SGD without momentum. A test changes a setting
// by calling its setter again, so the later call has to win.
OpenEsBuilder builder(Real real = box({{-5, 5}, {-2, 6}, {1, 1}})) {
    return OpenEsBuilder(std::move(real))
        .population_size(4)
        .sigma(0.1)
        .optimizer(Optimizer::Sgd{0.5, 0.0})
        .objective(fitness::Objective::Minimize)
        .seed(7);
}

std::vector<Fitness> values(std::vector<double> v) {
    std::vector<Fitness> out;
    for (double x : v) out.push_back(Fitness::constrained(x, 0));
    return out;
}

// Returns a copy of the genes, so a result stays usable after a later ask has replaced the
// population.
std::vector<double> genes_of(const OpenEs& es, std::size_t i) { return es.population().individuals[i].genome().genes; }

// The sum of squares is lowest, 0, at the origin. In the default box of builder() the third gene
// is fixed at 1, so there the value can't fall below 1.
struct Sphere : engine::FitnessFunction<Reals, double> {
    double evaluate(const Reals& x) const override {
        double s = 0;
        for (double v : x.genes) s += v * v;
        return s;
    }
};

// The state in its stored form. Comparing these bytes also covers stored fields that a test
// doesn't read through an accessor.
std::vector<std::uint8_t> bytes_of(const OpenEs& es) {
    compact::Writer w;
    es.write(w);
    return w.bytes();
}

}  // namespace

TEST(OpenEsBuilder, EveryRefusalInCheckOrder) {
    struct Case {
        const char* name;
        std::function<OpenEsBuilder()> make;
        std::string message;
    };
    // The cases capture this lambda by reference, so it has to outlive the loop that calls them.
    auto b = [] { return builder(); };
    // Where a case spoils two settings, the message must name the one checked first: size, then
    // sigma, optimizer, weight decay and initial mean. Within the optimizer the rate comes before
    // momentum, and beta1 before beta2. The size (1u << 24) + 2 is even, so it passes the parity
    // check and fails only on the upper limit.
    std::vector<Case> cases = {
        {"no size", [] { return OpenEsBuilder(box({{0, 1}})).sigma(-1); }, "missing setting `population_size`"},
        {"odd", [&] { return b().population_size(3).sigma(-1); },
         "invalid setting `population_size`: must be even and at least 2 (mirrored pairs), got 3"},
        {"zero", [&] { return b().population_size(0); },
         "invalid setting `population_size`: must be even and at least 2 (mirrored pairs), got 0"},
        {"too many", [&] { return b().population_size((1u << 24) + 2).sigma(-1); },
         "invalid setting `population_size`: must be at most 16777216 (2^24), got 16777218"},
        {"sigma 0", [&] { return b().sigma(0.0).optimizer(Optimizer::Sgd{0, 0}); },
         "invalid setting `sigma`: must be greater than 0 and finite, got 0"},
        {"sigma inf", [&] { return b().sigma(kInf); }, "invalid setting `sigma`: must be greater than 0 and finite, got inf"},
        {"sigma nan", [&] { return b().sigma(kNaN); }, "invalid setting `sigma`: must be greater than 0 and finite, got NaN"},
        {"rate", [&] { return b().optimizer(Optimizer::Sgd{0.0, 2.0}); },
         "invalid setting `optimizer`: the learning rate must be greater than 0 and finite, got 0"},
        {"momentum", [&] { return b().optimizer(Optimizer::Sgd{0.1, 1.0}).weight_decay(-1); },
         "invalid setting `optimizer`: momentum must be in 0..1, got 1"},
        {"beta1", [&] { return b().optimizer(Optimizer::Adam{0.1, kNaN, 2.0}); },
         "invalid setting `optimizer`: beta1 must be in 0..1, got NaN"},
        {"beta2", [&] { return b().optimizer(Optimizer::Adam{0.1, 0.0, -0.5}); },
         "invalid setting `optimizer`: beta2 must be in 0..1, got -0.5"},
        {"decay", [&] { return b().weight_decay(-1e-3).initial_mean(Reals{{0}}); },
         "invalid setting `weight_decay`: must be 0 or more and finite, got -0.001"},
        {"decay inf", [&] { return b().weight_decay(kInf); },
         "invalid setting `weight_decay`: must be 0 or more and finite, got inf"},
        {"mean length", [&] { return b().initial_mean(Reals{{0}}); }, "invalid genome: expected 3 genes, got 1"},
        {"mean outside", [&] { return b().initial_mean(Reals{{0, 7, 1}}); },
         "invalid genome: gene 1 is 7, outside -2.0..=6.0"},
    };
    for (auto& c : cases) {
        auto built = c.make().build();
        // A case that builds has no error to read, so the test stops here before the message is
        // compared.
        ASSERT_FALSE(built.has_value()) << c.name;
        EXPECT_EQ(built.error().message(), c.message) << c.name;
    }
    // Limits that pass: a subnormal sigma, a decay of -0.0, coefficients of 0,
    // the largest population.
    EXPECT_TRUE(builder().sigma(4.9e-324).weight_decay(-0.0).optimizer(Optimizer::Adam{1e-3, 0.0, 0.0}).build());
    // Two is the smallest size accepted, a single mirrored pair.
    EXPECT_TRUE(builder(box({{0, 1}})).population_size(2).build());
}

TEST(OpenEsSampling, SequentialDrawOrderAndMirroredClampedCandidates) {
    // A wide sigma, so that some candidates are clamped.
    auto es = builder().sigma(0.3).evaluate_mean(true).build().value();
    // This stream has the builder's seed and must repeat its draws in the same order: the random
    // mean first, then the noise pair by pair and gene by gene. One draw more or fewer shifts all
    // later values.
    auto ref = rng::StreamRng::seed_from_u64(7);
    const auto real = box({{-5, 5}, {-2, 6}, {1, 1}});
    const auto mean = real.random_genome(ref).genes;  // three outputs, then the noise
    ASSERT_EQ(std::vector<double>(es.mean().begin(), es.mean().end()), mean);
    ASSERT_EQ(es.noises().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        std::vector<double> eps;
        // The fixed gene takes a normal draw too, although its noise can't move it; skipping it
        // would shift the next pair's noise.
        for (int k = 0; k < 3; ++k) eps.push_back(ref.normal());
        EXPECT_EQ(es.noises()[i], eps);
        for (int s = 0; s < 2; ++s) {
            // Pair i sits at indices 2i and 2i + 1, first the plus and then the minus candidate,
            // so pair 1 is candidates 2 and 3.
            const auto got = genes_of(es, 2 * i + s);
            for (std::size_t k = 0; k < 3; ++k) {
                const auto& b = real.bound(k);
                // The comparison below is exact, so the grouping matters: range width times signed
                // sigma, then times the noise, then plus the mean. For gene 0 the width is 10, so
                // noise of 1 moves it by 3 either way before clamping.
                double x = ((b.max - b.min) * (s == 0 ? 0.3 : -0.3)) * eps[k] + mean[k];
                EXPECT_EQ(got[k], std::clamp(x, b.min, b.max));
            }
            EXPECT_EQ(got[2], 1.0);  // the fixed gene never moves
        }
    }
    // The mean candidate comes last, and the stream was left just after the noise.
    EXPECT_EQ(es.population().size(), 5u);
    EXPECT_EQ(genes_of(es, 4), mean);
    EXPECT_EQ(es.rng(), ref);
}

TEST(OpenEsSampling, ParallelNoiseComesFromNumberedChildStreams) {
    auto es = builder().parallel_breeding(true).build().value();
    // A copy taken after building. Noise is derived from this stream without advancing it, which
    // the last check of the test confirms.
    const auto untouched = es.rng();
    // Rebuilds the noise of one pair from its generation and pair numbers alone. Pair 1 can be
    // computed without pair 0, so the result doesn't depend on the order in which pairs are
    // filled.
    auto noise_for = [&](std::uint64_t generation, std::uint64_t pair) {
        auto s = untouched.derive(3).derive(generation).derive(pair);
        std::vector<double> eps;
        for (int k = 0; k < 3; ++k) eps.push_back(s.normal());
        return eps;
    };
    EXPECT_EQ(es.noises()[1], noise_for(0, 1));
    // The builder's sample and the first one after a tell share generation 0.
    es.ask();
    ASSERT_TRUE(es.tell(values({1, 2, 3, 4})));
    es.ask();
    EXPECT_EQ(es.generation(), 0u);
    EXPECT_EQ(es.noises()[0], noise_for(0, 0));
    ASSERT_TRUE(es.tell(values({1, 2, 3, 4})));
    es.ask();
    EXPECT_EQ(es.noises()[0], noise_for(1, 0));
    EXPECT_EQ(es.rng(), untouched);
}

TEST(OpenEsTell, TwoCandidatesGiveTheScaledNoise) {
    // P = 2 with plain SGD (no momentum): the step is ±ε/(2σ)·η in normalised units.
    const auto real = box({{-1, 1}, {0, 4}});
    auto es = OpenEsBuilder(real)
                  .population_size(2)
                  .sigma(0.05)
                  .optimizer(Optimizer::Sgd{0.01, 0.0})
                  .objective(fitness::Objective::Maximize)
                  .initial_mean(Reals{{0.25, 2.0}})
                  .seed(3)
                  .build()
                  .value();
    // Copied now, because the next sampling replaces the noise that the expected step is computed
    // from.
    const auto eps = es.noises()[0];
    es.ask();
    ASSERT_TRUE(es.tell(values({1.0, 5.0})));  // the minus candidate is better
    for (std::size_t k = 0; k < 2; ++k) {
        // The better minus candidate has weight 0.5 and the plus one -0.5, so the pair's factor is
        // -1. Dividing by 2 * 0.05 multiplies by 10: noise of 0.3 gives g = -3, a step of -0.03,
        // and with width 2 the first gene goes from 0.25 to 0.19.
        const double g = (eps[k] * -1.0) * (1.0 / (2.0 * 0.05));
        EXPECT_EQ(es.moments().first[k], g * (1 - 0.0) + 0.0);
        const auto& b = real.bound(k);
        EXPECT_EQ(es.mean()[k], std::clamp((b.max - b.min) * (g * 0.01) + (k == 0 ? 0.25 : 2.0), b.min, b.max));
    }
    // tell keeps the scored candidates in place until the next ask, so index 1 is still the minus
    // candidate.
    EXPECT_EQ(es.best()->genome().genes, genes_of(es, 1));
    EXPECT_EQ(es.generation(), 0u);
    EXPECT_EQ(es.evaluations(), 2u);
}

TEST(OpenEsTell, TiesRankByIndexAndStillMoveTheMean) {
    // Four equal values: weights 0.5, 1/6, -1/6, -0.5 by index, so every pair
    // adds its noise with d = 1/3.
    auto es = builder().initial_mean(Reals{{0, 0, 1}}).build().value();
    const auto noises = es.noises();
    es.ask();
    ASSERT_TRUE(es.tell(values({2, 2, 2, 2})));
    for (std::size_t k = 0; k < 2; ++k) {
        auto w = [](double j) { return 0.5 - j / 3.0; };
        // Both differences are 1/3 on paper but may round differently, so each is computed from
        // its own weights to keep the comparison exact.
        const double d0 = w(0) - w(1), d1 = w(2) - w(3);
        double g = noises[0][k] * d0 + 0.0;
        g = noises[1][k] * d1 + g;
        // The factor is 1 over population size times sigma, here 1 / (4 * 0.1) = 2.5.
        EXPECT_EQ(es.moments().first[k], g * (1.0 / (4.0 * 0.1)));
    }
    EXPECT_EQ(es.mean()[2], 1.0);
    // The first of the equals is the best.
    EXPECT_EQ(es.best()->genome().genes, genes_of(es, 0));
}

TEST(OpenEsTell, AdamFirstStepAndInvalidValuesRankLast) {
    auto es = builder().optimizer(Optimizer::Adam{0.2, 0.0, 0.5}).initial_mean(Reals{{0, 0, 1}}).build().value();
    const auto noises = es.noises();
    es.ask();
    // Candidate 0 is NaN, so it ranks last; 1 beats 3 beats 2.
    auto told = values({0, 1, 3, 2});
    // Replaces a 0 that would have been the best value when minimising, so the test fails if an
    // invalid value is ranked by its number.
    told[0] = Fitness::invalid();
    ASSERT_TRUE(es.tell(told));
    // After one step the stored powers are beta1 and beta2 themselves, 0 and 0.5.
    EXPECT_EQ(es.moments().beta1_power, 0.0);
    EXPECT_EQ(es.moments().beta2_power, 0.5);
    // Weights by rank: 1 → 0.5, 3 → 1/6, 2 → -1/6, 0 → -0.5.
    const double w0 = -0.5, w1 = 0.5, w2 = 0.5 - 2.0 / 3.0, w3 = 0.5 - 1.0 / 3.0;
    for (std::size_t k = 0; k < 2; ++k) {
        // Pair 0 has the factor -0.5 - 0.5 = -1 and pair 1 has -1/6 - 1/6 = -1/3. Noise of 0.4 and
        // 0.6 gives -0.6, which times 2.5 is -1.5; the second moment is then 0.5 * 2.25 = 1.125,
        // stored without bias correction.
        double g = noises[0][k] * (w0 - w1) + 0.0;
        g = noises[1][k] * (w2 - w3) + g;
        g = g * (1.0 / (4.0 * 0.1));
        EXPECT_EQ(es.moments().first[k], g);  // beta1 = 0: the gradient itself
        EXPECT_EQ(es.moments().second[k], ((1 - 0.5) * g) * g);
    }
    EXPECT_EQ(es.best()->fitness->value(), 1.0);
}

TEST(OpenEsTell, MeanCandidateCanBeBestButNeverSteers) {
    auto plain = builder().build().value();
    auto with_mean = builder().evaluate_mean(true).build().value();
    plain.ask();
    EXPECT_EQ(with_mean.ask().size(), 5u);
    ASSERT_TRUE(plain.tell(values({4, 3, 2, 1})));
    // The fifth value belongs to the mean candidate and is the lowest. If it took part in the
    // ranking, the weights of the other four would change and the two means would differ.
    ASSERT_TRUE(with_mean.tell(values({4, 3, 2, 1, 0})));
    EXPECT_EQ(std::vector<double>(plain.mean().begin(), plain.mean().end()),
              std::vector<double>(with_mean.mean().begin(), with_mean.mean().end()));
    EXPECT_EQ(with_mean.best()->fitness->value(), 0.0);
    EXPECT_EQ(with_mean.best()->genome().genes, genes_of(with_mean, 4));
}

TEST(OpenEsTell, WeightDecayPullsTowardsZeroExceptOnFixedGenes) {
    // Makes one step from a mean with a positive, a negative and a fixed gene, and returns the
    // whole object. Between runs only the decay differs, so the change in the gradient comes from
    // the decay alone.
    auto run = [](double decay) {
        auto es = builder().weight_decay(decay).initial_mean(Reals{{4, -1, 1}}).build().value();
        es.ask();
        EXPECT_TRUE(es.tell(values({4, 3, 2, 1})));
        return es;
    };
    const auto off = run(0.0), negzero = run(-0.0), on = run(0.5);
    EXPECT_EQ(off.moments(), negzero.moments());
    EXPECT_EQ(std::vector<double>(off.mean().begin(), off.mean().end()),
              std::vector<double>(negzero.mean().begin(), negzero.mean().end()));
    // Decay adds -decay * mean / width to the gradient: -(4 * 0.5) / 10 = -0.2 for gene 0, and
    // +0.0625 for gene 1, whose mean is -1. A tolerance is needed because the difference of two
    // rounded sums is not exact.
    EXPECT_NEAR(on.moments().first[0] - off.moments().first[0], -(4 * 0.5) / 10.0, 1e-12);
    EXPECT_NEAR(on.moments().first[1] - off.moments().first[1], (1 * 0.5) / 8.0, 1e-12);
    // The fixed gene has width 0, so a decay term divided by the width would not be finite; the
    // gene must be left out.
    EXPECT_EQ(on.moments().first[2], off.moments().first[2]);
    EXPECT_EQ(on.mean()[2], 1.0);
}

TEST(OpenEsContract, OutOfTurnCallsChangeNothing) {
    auto es = builder().build().value();
    EXPECT_TRUE(es.tell(values({1, 2, 3, 4})).error().is<error::TellWithoutAsk>());
    const auto first = es.ask();
    EXPECT_EQ(es.reevaluate().error().message(),
              "a re-evaluation can only start after a `tell` and before the next `ask`");
    // Taken with an ask pending, so that the refused tell can be shown to leave the stored state
    // as it was, including the wait for values.
    const auto before = bytes_of(es);
    EXPECT_EQ(es.tell(values({1, 2, 3})).error().message(), "expected 4 fitness values, got 3");
    EXPECT_EQ(bytes_of(es), before);
    // A repeated ask hands out the same candidates; the right count then works.
    EXPECT_EQ(es.ask().individuals().data(), first.individuals().data());
    EXPECT_TRUE(es.tell(values({1, 2, 3, 4})));
    EXPECT_TRUE(es.told());
}

TEST(OpenEsContract, ReevaluationRescoresWithoutMoving) {
    auto es = builder().build().value();
    ASSERT_TRUE(es.reevaluate());  // nothing told yet: no effect
    EXPECT_FALSE(es.reevaluating());
    es.ask();
    ASSERT_TRUE(es.tell(values({4, 3, 2, 1})));
    // A copy to compare with, as the object's own population is sampled again at the end of the
    // test.
    const auto population = es.population();
    const auto mean = std::vector<double>(es.mean().begin(), es.mean().end());
    ASSERT_TRUE(es.reevaluate());
    const auto again = es.ask();
    EXPECT_EQ(again.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(again.individual(i).genome(), population.individuals[i].genome());
    // Worse everywhere: the best follows the new values all the same.
    ASSERT_TRUE(es.tell(values({9, 8, 7, 10})));
    // The earlier best value was 1. The new values are 9, 8, 7 and 10, so the best is now 7 at
    // index 2: old scores don't survive a re-evaluation.
    EXPECT_EQ(es.best()->fitness->value(), 7.0);
    EXPECT_EQ(es.best()->genome(), population.individuals[2].genome());
    EXPECT_EQ(std::vector<double>(es.mean().begin(), es.mean().end()), mean);
    // Rescoring adds to the evaluations, 4 + 4 = 8, but not to the generation number.
    EXPECT_EQ(es.generation(), 0u);
    EXPECT_EQ(es.evaluations(), 8u);
    // The next ask samples anew.
    es.ask();
    EXPECT_NE(es.population().individuals[0].genome(), population.individuals[0].genome());
}

TEST(OpenEsControl, SigmaAndLearningRateAreChecked) {
    auto es = builder().build().value();
    EXPECT_EQ(es.set_sigma(-1).error().message(), "invalid setting `sigma`: must be greater than 0 and finite, got -1");
    EXPECT_EQ(es.set_learning_rate(kNaN).error().message(),
              "invalid setting `optimizer`: the learning rate must be greater than 0 and finite, got NaN");
    ASSERT_TRUE(es.set_sigma(0.25));
    ASSERT_TRUE(es.set_learning_rate(0.125));
    EXPECT_EQ(es.sigma(), 0.25);
    // Changing the rate keeps the kind of optimizer and its momentum of 0.
    EXPECT_EQ(es.optimizer(), Optimizer(Optimizer::Sgd{0.125, 0.0}));
}

TEST(OpenEsStored, ResumedRunMatchesUnbrokenRun) {
    for (bool parallel : {false, true}) {
        auto make = [&] {
            return builder()
                .population_size(6)
                .optimizer(Optimizer::Adam{0.05, 0.9, 0.999})
                .weight_decay(0.01)
                .evaluate_mean(true)
                .parallel_breeding(parallel)
                .build()
                .value();
        };
        // One ask and tell. ASSERT_TRUE returns only from this lambda, so the test itself goes on
        // after a failure.
        auto step = [](OpenEs& es) {
            const auto c = es.ask();
            std::vector<Fitness> v;
            for (const auto& g : c) v.push_back(Fitness::constrained(Sphere{}.evaluate(g), 0));
            ASSERT_TRUE(es.tell(v));
        };
        auto a = make();
        for (int i = 0; i < 3; ++i) step(a);
        a.ask();  // stored with an ask pending
        const auto saved = bytes_of(a);
        compact::Reader r(saved);
        auto b = OpenEs::read(r).value();
        EXPECT_EQ(bytes_of(b), saved);
        // The first ask repeats the candidates already pending when the state was saved, for the
        // original as well as for the restored object. Three full steps follow, so that a lost
        // moment or stream position has time to show.
        auto finish = [&](OpenEs& es) {
            auto c = es.ask();
            std::vector<Fitness> v;
            for (const auto& g : c) v.push_back(Fitness::constrained(Sphere{}.evaluate(g), 0));
            ASSERT_TRUE(es.tell(v));
            for (int i = 0; i < 3; ++i) step(es);
        };
        finish(a);
        finish(b);
        EXPECT_EQ(bytes_of(a), bytes_of(b)) << parallel;
    }
}

TEST(OpenEsStored, BadTagsAndBrokenStatesAreRefused) {
    auto es = builder().build().value();
    auto bytes = bytes_of(es);
    // The optimizer's variant index follows the bounds, the size and sigma.
    compact::Writer head;
    // Writes the same leading fields again to find the offset of the optimizer, rather than fixing
    // a byte position by hand.
    box({{-5, 5}, {-2, 6}, {1, 1}}).write(head);
    head.u64(4);
    head.f64(0.1);
    const std::size_t at = head.bytes().size();
    // Index 0 is SGD. The check shows that the computed offset really points at the variant index
    // before that byte is changed.
    ASSERT_EQ(bytes[at], 0);
    bytes[at] = 2;
    compact::Reader bad(bytes);
    EXPECT_FALSE(OpenEs::read(bad).has_value());
    // An odd population size is never written.
    auto odd = bytes_of(es);
    // Sigma takes the eight bytes before the optimizer and the size 4 takes one byte before sigma,
    // hence at - 9.
    odd[at - 9] = 3;
    compact::Reader r(odd);
    EXPECT_EQ(OpenEs::read(r).error(), compact::ReadError::Rejected);
}

TEST(OpenEsEngine, ConvergesOnTheSphere) {
    auto es = OpenEsBuilder(Real::uniform(5, {-5, 5}).value())
                  .population_size(20)
                  .sigma(0.05)
                  .optimizer(Optimizer::Adam{0.05, 0.9, 0.999})
                  .objective(fitness::Objective::Minimize)
                  .initial_mean(Reals{{3, -3, 2, 4, -4}})
                  .seed(11)
                  .build()
                  .value();
    auto out = engine::Engine(std::move(es), Sphere{}).stop_when(engine::stop::Stop::generations(400)).run();
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->reason, engine::stop::kGenerations);
    // The starting generation 0 is evaluated as well, so 400 generations cost 401 rounds of 20, or
    // 8020 evaluations.
    EXPECT_EQ(out->evaluations, 401u * 20u);
    // The starting mean scores 9 + 9 + 4 + 16 + 16 = 54, so a result below 0.5 takes a real
    // descent.
    EXPECT_LT(out->best.fitness->value(), 0.5);
}

TEST(OpenEsTell, WarmedUpGenerationsAllocateNothing) {
    auto es = builder().population_size(8).evaluate_mean(true).weight_decay(0.1).build().value();
    std::vector<Fitness> v;
    // Eight candidates and the mean make nine values. Reserving them keeps the test's own vector
    // from adding to the allocation count.
    v.reserve(9);
    auto step = [&] {
        const auto c = es.ask();
        v.clear();
        for (const auto& g : c) v.push_back(Fitness::constrained(Sphere{}.evaluate(g), 0));
        return es.tell(v).has_value();
    };
    // The first rounds may still grow buffers, so counting starts only after them.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(step());
    const auto before = test_support::allocations_on_this_thread();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(step());
    EXPECT_EQ(test_support::allocations_on_this_thread(), before);
}
