// The covariance matrix adaptation strategy driven by hand through ask/tell
// and by the engine: builder checks, strategy parameters, sampling inside the
// box, the update, criteria, restarts, re-evaluation and the stored state.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "algorithm/cmaes.hpp"
#include "engine/engine_impl.hpp"

using namespace varnexis;
using namespace varnexis::algorithm::cmaes;
using genome::real::Real;
using genome::real::Reals;
using fitness::Fitness;
using fitness::Objective;

// Reaches into the state to set up situations a run reaches only rarely.
struct varnexis::algorithm::cmaes::CmaesTesting {
    static void set_mean(Cmaes& es, std::vector<double> m) { es.mean_ = std::move(m); }
    static void set_sigma(Cmaes& es, double s) { es.sigma_ = s; }
    // Takes n * n values row by row for the full model and n values for the diagonal one. The
    // scales given by d() don't follow until refresh runs, so a test that needs them must call it
    // next.
    static void set_c(Cmaes& es, std::vector<double> c) { es.c_ = std::move(c); }
    static void sample(Cmaes& es) { es.sample(); }
    static void refresh(Cmaes& es) { es.refresh(); }
};

namespace {

// Not a number fails every ordered comparison, so a range check written as "below the minimum or
// above the maximum" would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Real box(std::size_t n, double lo = -5, double hi = 5) { return Real::uniform(n, {lo, hi}).value(); }

// Population size and step size stay at their defaults, so tests that use this rely on 7 samples
// for three genes and an initial step of 0.3.
Cmaes make(std::size_t n, std::uint64_t seed, Covariance cov = Covariance::Full, Restarts restarts = Restarts::Never) {
    return CmaesBuilder(box(n), Objective::Minimize).seed(seed).covariance(cov).restarts(restarts).build().value();
}

double sphere(const Reals& x) {
    double s = 0;
    for (double v : x.genes) s += v * v;
    return s;
}

// One generation with the given fitness of each genome.
template <class F>
void generation(Cmaes& es, F f) {
    auto cands = es.ask();
    std::vector<Fitness> values;
    for (std::size_t i = 0; i < cands.size(); ++i) values.push_back(f(*cands.get(i)));
    // A failed ASSERT leaves this helper and not the test that called it, so the calling test goes
    // on after a refused tell.
    ASSERT_TRUE(es.tell(values));
}

Fitness on_sphere(const Reals& x) { return Fitness::try_new(sphere(x)).value(); }
// Gives each candidate the same value, which makes the search run into its flat-fitness criterion
// and is the quick way here to end a run.
Fitness constant(const Reals&) { return Fitness::try_new(1.0).value(); }

// Two searches with equal bytes have the same stored state, so one comparison stands for a check
// of each stored part.
std::vector<std::uint8_t> bytes(const Cmaes& es) { return compact::encode(es); }

struct SphereFn : engine::FitnessFunction<Reals, double> {
    double evaluate(const Reals& x) const override { return sphere(x); }
};
// A curved valley whose minimum of 0 lies where all genes are 1. The box used with it runs from -2
// to 2 and contains that point.
struct Rosenbrock : engine::FitnessFunction<Reals, double> {
    double evaluate(const Reals& x) const override {
        double s = 0;
        for (std::size_t i = 0; i + 1 < x.size(); ++i) {
            const double a = x.genes[i + 1] - x.genes[i] * x.genes[i], b = 1 - x.genes[i];
            s += 100 * a * a + b * b;
        }
        return s;
    }
};

}  // namespace

TEST(CmaesBuilder, RefusesEachBadSettingWithItsMessage) {
    // Both genes have equal bounds, which leaves the search nothing to vary.
    auto fixed = Real::make({{1.0, 1.0}, {2.0, 2.0}}).value();
    struct Case {
        CmaesBuilder builder;
        // Where a builder carries two faults, the message shows which is checked first: the
        // population size before the initial step, and the initial step before the minimum step.
        const char* message;
    } cases[] = {
        {CmaesBuilder(fixed, Objective::Minimize), "invalid setting `real`: CMA-ES needs a gene with more than one value"},
        {CmaesBuilder(box(3), Objective::Minimize).population_size(1).initial_step(0),
         "invalid setting `population_size`: CMA-ES needs at least 2 samples, got 1"},
        {CmaesBuilder(box(3), Objective::Minimize).population_size(0),
         "invalid setting `population_size`: CMA-ES needs at least 2 samples, got 0"},
        {CmaesBuilder(box(3), Objective::Minimize).population_size(16777217),
         "invalid setting `population_size`: must be at most 16777216 (2^24), got 16777217"},
        {CmaesBuilder(box(3), Objective::Minimize).initial_step(0).min_step(-1),
         "invalid setting `initial_step`: must be greater than 0 and at most 1, got 0"},
        {CmaesBuilder(box(3), Objective::Minimize).initial_step(1.5),
         "invalid setting `initial_step`: must be greater than 0 and at most 1, got 1.5"},
        {CmaesBuilder(box(3), Objective::Minimize).initial_step(kNaN),
         "invalid setting `initial_step`: must be greater than 0 and at most 1, got NaN"},
        {CmaesBuilder(box(3), Objective::Minimize).min_step(-0.5),
         "invalid setting `min_step`: must be at least 0 and at most the initial step size 0.3, got -0.5"},
        {CmaesBuilder(box(3), Objective::Minimize).initial_step(0.2).min_step(0.25),
         "invalid setting `min_step`: must be at least 0 and at most the initial step size 0.2, got 0.25"},
        {CmaesBuilder(box(3), Objective::Minimize).initial_genome(Reals{{0, 0}}), "expected 3 genes, got 2"},
    };
    for (auto& c : cases) {
        auto r = std::move(c.builder).build();
        ASSERT_FALSE(r) << c.message;
        // Looks for the text within the message, since the full message may have words around it.
        EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
    }
    // The edges that pass.
    EXPECT_TRUE(CmaesBuilder(box(3), Objective::Minimize).initial_step(1).min_step(1).build());
    // Two samples leave a single parent with the whole weight, so the effective parent number is
    // 1. The rate c_mu has the factor mu_eff - 2 + 1 / mu_eff, which is then 1 - 2 + 1 = 0.
    auto two = CmaesBuilder(box(3), Objective::Minimize).population_size(2).seed(1).build().value();
    EXPECT_EQ(two.parameters().weights, std::vector<double>{1.0});
    EXPECT_EQ(two.parameters().mu_eff, 1.0);
    EXPECT_EQ(two.parameters().c_mu, 0.0);
}

TEST(CmaesParameters, DefaultPopulationAndRates) {
    // The default is 4 plus the whole part of 3 ln n: for 2 genes 3 ln 2 is about 2.08, giving 6,
    // and for 10 genes about 6.9, giving 10.
    for (auto [n, lambda] : {std::pair{1u, 4u}, {2u, 6u}, {10u, 10u}}) {
        auto es = make(n, 1);
        EXPECT_EQ(es.parameters().lambda, lambda) << n;
        EXPECT_EQ(es.population().size(), lambda);
    }

    const Parameters full = Parameters::make(10, 10, false);
    // Half of the 10 samples act as parents. Their weights must be positive, fall strictly with
    // rank and add up to 1, here within rounding.
    ASSERT_EQ(full.weights.size(), 5u);
    double sum = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_GT(full.weights[i], 0);
        if (i > 0) {
            EXPECT_LT(full.weights[i], full.weights[i - 1]);
        }
        sum += full.weights[i];
    }
    EXPECT_NEAR(sum, 1, 1e-15);
    // Compared exactly, so the formula here must round as the code under test does. 11.3 is n +
    // 1.3 for ten genes.
    EXPECT_EQ(full.c1, 2 / (11.3 * 11.3 + full.mu_eff));
    EXPECT_EQ(full.c_sigma, (full.mu_eff + 2) / (10 + full.mu_eff + 5));
    EXPECT_EQ(full.eigen_interval, 2u);
    // The length is 10 plus 30 n / lambda rounded up: 10 + 30 = 40 here. For one gene and four
    // samples below, 30 / 4 = 7.5 becomes 8 and gives 18.
    EXPECT_EQ(full.history_length, 40u);

    // The diagonal model scales both learning rates by (n + 2) / 3 = 4.
    const Parameters diag = Parameters::make(10, 10, true);
    EXPECT_EQ(diag.c1, 8 / (11.3 * 11.3 + diag.mu_eff));
    EXPECT_NEAR(diag.c_mu, 4 * full.c_mu, 1e-15);
    EXPECT_EQ(diag.eigen_interval, 1u);
    // The remaining values don't depend on the covariance model, so they must be identical and not
    // just close.
    EXPECT_EQ(diag.c_c, full.c_c);
    EXPECT_EQ(diag.d_sigma, full.d_sigma);
    EXPECT_EQ(diag.chi_n, full.chi_n);

    const Parameters one = Parameters::make(1, 4, false);
    EXPECT_EQ(one.chi_n, 1 * (1 - 1 / 4.0 + 1 / 21.0));
    EXPECT_EQ(one.history_length, 18u);
}

TEST(Cmaes, SearchesOnlyVariableGenesAndStartsFromTheInitialGenome) {
    // The middle gene has equal bounds, so the search works in two dimensions and puts the 7 back
    // into each genome it hands out.
    auto rep = Real::make({{-1.0, 1.0}, {7.0, 7.0}, {0.0, 10.0}}).value();
    auto es = CmaesBuilder(rep, Objective::Minimize).seed(3).initial_genome(Reals{{-1, 7, 10}}).build().value();
    EXPECT_EQ(es.mean().size(), 2u);
    // The mean is held in unit coordinates per variable gene: -1 in the range -1 to 1 becomes 0,
    // and 10 in the range 0 to 10 becomes 1. The search thus starts in a corner of the box, where
    // steps easily lead outside.
    EXPECT_EQ(es.mean()[0], 0.0);
    EXPECT_EQ(es.mean()[1], 1.0);
    for (int g = 0; g < 5; ++g) {
        auto cands = es.ask();
        for (const Reals& x : cands) {
            EXPECT_EQ(x.genes[1], 7.0);
            EXPECT_TRUE(x.genes[0] >= -1 && x.genes[0] <= 1);
            EXPECT_TRUE(x.genes[2] >= 0 && x.genes[2] <= 10);
        }
        std::vector<Fitness> values;
        for (const Reals& x : cands) values.push_back(on_sphere(x));
        ASSERT_TRUE(es.tell(values));
    }
}

TEST(Cmaes, SeedsRepeatAndTheDrawnSeedIsKept) {
    auto a = make(4, 42), b = make(4, 42);
    EXPECT_EQ(bytes(a), bytes(b));
    // Built without a seed, so one is drawn. Giving that seed to a second builder must repeat the
    // first population, which makes a run without a seed repeatable afterwards.
    auto drawn = CmaesBuilder(box(4), Objective::Minimize).build().value();
    auto again = CmaesBuilder(box(4), Objective::Minimize).seed(drawn.seed()).build().value();
    EXPECT_EQ(drawn.population().individuals, again.population().individuals);
}

TEST(Cmaes, CallsOutOfTurnChangeNothing) {
    auto es = make(3, 5);
    EXPECT_TRUE(es.tell({}).error().is<error::TellWithoutAsk>());
    auto first = es.ask();
    // Taken after the first ask, while its candidates wait for their values. The repeated ask and
    // the refused calls below must all leave these bytes as they are.
    const auto before = bytes(es);
    auto second = es.ask();
    EXPECT_EQ(first.individuals().data(), second.individuals().data());
    EXPECT_EQ(bytes(es), before);  // nothing drawn

    // One value too few. The error carries both counts, 7 expected and 6 given for three genes.
    std::vector<Fitness> short_values(es.population().size() - 1, Fitness::try_new(1).value());
    auto refused = es.tell(short_values);
    ASSERT_FALSE(refused);
    const auto* count = refused.error().get_if<error::FitnessCount>();
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->expected, es.population().size());
    EXPECT_EQ(count->got, es.population().size() - 1);
    // While candidates are waiting for values, a re-evaluation can't be started.
    EXPECT_TRUE(es.reevaluate().error().is<error::ReevaluationOutOfTurn>());
    EXPECT_EQ(bytes(es), before);
}

TEST(Cmaes, GenerationCountsFromTheSecondTell) {
    auto es = make(3, 6);
    generation(es, on_sphere);
    EXPECT_EQ(es.generation(), 0u);
    EXPECT_EQ(es.best_generation(), 0u);
    // Three genes give 7 samples, and the first tell scores them as generation 0.
    EXPECT_EQ(es.evaluations(), 7u);
    generation(es, on_sphere);
    EXPECT_EQ(es.generation(), 1u);
    // The two counters differ by one: generation() is still 0 after the first tell, while
    // run_generation() counts the tells of the current run.
    EXPECT_EQ(es.run_generation(), 2u);
}

TEST(Cmaes, AllInvalidCandidatesStillUpdateFromTheFirstSteps) {
    auto es = make(3, 7);
    es.ask();
    // Mean, step size and steps are read before tell, because the update replaces them and the
    // expected mean has to be worked out from the old ones.
    const std::vector<double> m(es.mean().begin(), es.mean().end());
    const double sigma = es.sigma();
    const auto steps = es.steps();
    const Reals first = es.population().individuals[0].genome();
    std::vector<Fitness> values(es.population().size(), Fitness::invalid());
    ASSERT_TRUE(es.tell(values));
    ASSERT_NE(es.best(), nullptr);
    // With no valid value to rank by, the candidates keep their order, so the first one becomes
    // the best and the first steps get the weights.
    EXPECT_EQ(es.best()->genome(), first);
    const auto& w = es.parameters().weights;
    for (std::size_t i = 0; i < 3; ++i) {
        double yw = 0;
        for (std::size_t k = 0; k < w.size(); ++k) yw = yw + w[k] * steps[k][i];
        // Compared without tolerance, so the sum and the product are formed in a fixed order;
        // another order could round differently. The clamp keeps the mean inside the unit box.
        EXPECT_EQ(es.mean()[i], std::clamp(yw * sigma + m[i], 0.0, 1.0));
    }
}

TEST(Cmaes, SamplesStayInsideTheBox) {
    auto es = make(4, 8);
    // Each coordinate of the mean lies on a bound and the step is as wide as the box, so many
    // draws land outside and have to be dealt with.
    CmaesTesting::set_mean(es, {0, 1, 0, 1});
    CmaesTesting::set_sigma(es, 1.0);
    CmaesTesting::sample(es);
    for (const auto& x : es.samples())
        for (double v : x) EXPECT_TRUE(v >= 0 && v <= 1);

    // A step so large that every attempt fails: the sample is clamped and its
    // step recomputed from it.
    CmaesTesting::set_mean(es, {0.5, 0.5, 0.5, 0.5});
    CmaesTesting::set_sigma(es, 1e6);
    CmaesTesting::sample(es);
    for (std::size_t k = 0; k < es.samples().size(); ++k)
        for (std::size_t i = 0; i < 4; ++i) {
            const double x = es.samples()[k][i];
            EXPECT_TRUE(x == 0.0 || x == 1.0);
            // The update moves the mean by the stored steps, so a clamped sample needs the step
            // that really leads to it: from 0.5 to 1.0 with a step size of 1e6 that is 5e-7.
            EXPECT_EQ(es.steps()[k][i], (x - 0.5) / 1e6);
        }
}

TEST(Cmaes, StepSizeNeverFallsBelowItsFloor) {
    auto es = CmaesBuilder(box(3), Objective::Minimize).seed(9).initial_step(0.1).min_step(0.1).build().value();
    // Without this flag the lower bound could hold just because the step size never came near it.
    // The start equals the floor, so any shrinking has to be caught there.
    bool floored = false;
    for (int g = 0; g < 30; ++g) {
        generation(es, on_sphere);
        EXPECT_GE(es.sigma(), 0.1);
        floored |= es.sigma() == 0.1;
    }
    EXPECT_TRUE(floored);
}

TEST(Cmaes, DegenerateCovarianceGetsARidge) {
    for (auto cov : {Covariance::Full, Covariance::Diagonal}) {
        auto es = make(2, 10, cov);
        // One variance is 4 and the other 0, so the matrix is singular. The full model stores it
        // row by row, which puts the second variance at index 3; the diagonal model has it at
        // index 1.
        CmaesTesting::set_c(es, cov == Covariance::Full ? std::vector<double>{4, 0, 0, 0} : std::vector<double>{4, 0});
        CmaesTesting::refresh(es);
        // The largest variance divided by 1e14, here 4e-14, plus a term far too small to change
        // that sum. The second term matters where the first is zero.
        const double ridge = 4 / 1e14 + 2.2250738585072014e-308;
        EXPECT_EQ(es.criterion(), Criterion::ConditionCov);
        EXPECT_EQ(es.c()[cov == Covariance::Full ? 3 : 1], ridge);
        EXPECT_EQ(es.d()[0], std::sqrt(4 + ridge));
        // The scales are square roots of the repaired variances, so the ridge has to be added
        // before they are taken; the second would otherwise be 0.
        EXPECT_EQ(es.d()[1], std::sqrt(ridge));
    }
}

TEST(Cmaes, FlatFitnessEndsTheRunPerPolicy) {
    // n = 2: the flat history is full after two generations, both flat.
    auto never = make(2, 11);
    generation(never, constant);
    EXPECT_FALSE(never.criterion());
    generation(never, constant);
    // This policy records the criterion but doesn't act on it: the run isn't finished, no restart
    // happens, and the criterion stays in place even after a generation whose values differ.
    EXPECT_EQ(never.criterion(), Criterion::EqualFunVals);
    EXPECT_FALSE(never.is_finished());
    generation(never, on_sphere);
    EXPECT_EQ(never.criterion(), Criterion::EqualFunVals);
    EXPECT_EQ(never.restart_count(), 0u);

    auto stop = make(2, 11, Covariance::Full, Restarts::Stop);
    generation(stop, constant);
    generation(stop, constant);
    EXPECT_TRUE(stop.is_finished());
    // A pending re-evaluation holds the end back until it is served.
    ASSERT_TRUE(stop.reevaluate());
    EXPECT_FALSE(stop.is_finished());
}

TEST(Cmaes, IpopDoublesThePopulationUpToItsCap) {
    auto es = CmaesBuilder(box(1), Objective::Minimize).seed(12).population_size(2).restarts(Restarts::Ipop).build().value();
    std::vector<std::uint64_t> sizes;
    // The bound of 60 generations ends the loop should restarts stop coming; the size list then
    // fails the comparison below.
    for (int g = 0; g < 60 && sizes.size() < 12; ++g) {
        const auto restarts = es.restart_count();
        generation(es, constant);
        if (es.restart_count() != restarts) {
            // Read after the generation in which the restart happened, so this is the size of the
            // new run. The sizes double from 2 until 2048, where they stay.
            sizes.push_back(es.parameters().lambda);
            EXPECT_EQ(es.sigma() > 0, true);
            // The new run's starting step size is the default 0.3. The current one has already
            // been changed by the tell in the same generation, so all that can be said of it is
            // that it's positive.
            EXPECT_EQ(es.run_sigma(), 0.3);
        }
    }
    const std::vector<std::uint64_t> expected{4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 2048, 2048};
    EXPECT_EQ(sizes, expected);
}

TEST(Cmaes, BipopAlternatesRegimesByTheirBudgets) {
    auto es = make(2, 13, Covariance::Full, Restarts::Bipop);
    std::uint64_t seen = 0;
    bool small_seen = false;
    for (int g = 0; g < 200 && seen < 8; ++g) {
        // Read before ask, because ask carries out the restart and changes the regime and the
        // counters this prediction is made from. The evaluations of the run about to end are added
        // to the total of its own regime.
        const bool small_due = es.criterion() && es.small_evaluations() + (es.small_run() ? es.run_evaluations() : 0) <
                                                     es.large_evaluations() + (es.small_run() ? 0 : es.run_evaluations());
        const bool restart_due = es.criterion().has_value();
        // Kept from before the restart, as the upper bound for a small run is half of this size.
        const auto large = es.large_population();
        es.ask();
        if (restart_due) {
            ++seen;
            if (seen == 1) {
                EXPECT_FALSE(es.small_run());  // the first restart is always large
            }
            EXPECT_EQ(es.small_run(), small_due);
            if (es.small_run()) {
                small_seen = true;
                EXPECT_GE(es.parameters().lambda, 6u);
                // A small run draws its size between the default 6 for two genes and half the
                // large size: a large size of 24 allows up to 12. When half is below 6, both
                // bounds are 6.
                EXPECT_LE(es.parameters().lambda, std::max<std::uint64_t>(6, large / 2));
                EXPECT_GE(es.sigma(), 0.3 / 100);
                EXPECT_LE(es.sigma(), 0.3);
            } else {
                // Read after ask, since the restart into a large run may have just raised this
                // size. A large run starts with the full step size; a small one may start with as
                // little as a hundredth of it.
                EXPECT_EQ(es.parameters().lambda, es.large_population());
                EXPECT_EQ(es.sigma(), 0.3);
            }
        }
        std::vector<Fitness> values(es.population().size(), Fitness::try_new(1).value());
        ASSERT_TRUE(es.tell(values));
    }
    EXPECT_GE(seen, 8u);
    // Without this, a sequence of large runs alone would pass and the bounds for small runs would
    // go untested.
    EXPECT_TRUE(small_seen);
}

TEST(Cmaes, ReevaluationHandsOutTheSameGenomesAndRebuildsTheBest) {
    auto es = make(3, 14);
    // Asking for a re-evaluation before any values were told succeeds and has no effect, as there
    // is nothing to score again.
    ASSERT_TRUE(es.reevaluate());
    EXPECT_FALSE(es.rescoring());  // nothing told yet

    generation(es, on_sphere);
    // Copied before the re-evaluation, to compare with what ask hands out next.
    const auto genomes = es.population().individuals;
    const auto generation_before = es.generation();
    ASSERT_TRUE(es.reevaluate());
    auto cands = es.ask();
    for (std::size_t i = 0; i < cands.size(); ++i) EXPECT_EQ(*cands.get(i), genomes[i].genome());
    // The problem changed: now the last candidate is the best.
    std::vector<Fitness> values;
    for (std::size_t i = 0; i < cands.size(); ++i)
        values.push_back(Fitness::try_new(static_cast<double>(cands.size() - i)).value());
    // The seven values run from 7 down to 1, so the last genome wins. The best must come from
    // these values alone, as the earlier one was measured on a problem that no longer holds.
    ASSERT_TRUE(es.tell(values));
    EXPECT_FALSE(es.rescoring());
    EXPECT_EQ(es.best()->genome(), genomes.back().genome());
    EXPECT_EQ(es.best()->fitness->value(), 1.0);
    EXPECT_EQ(es.generation(), generation_before);
    // Values from before and after the change can't be compared, so the history the criteria look
    // at starts empty, while the generation count stays.
    EXPECT_TRUE(es.best_history().empty());
}

TEST(Cmaes, StoredStateContinuesBitForBit) {
    for (auto cov : {Covariance::Full, Covariance::Diagonal}) {
        auto es = make(4, 15, cov, Restarts::Bipop);
        for (int g = 0; g < 5; ++g) generation(es, on_sphere);
        // Leaves candidates waiting for their values, so the stored state must include them along
        // with the position in the random stream.
        es.ask();  // saved between ask and tell
        const auto saved = bytes(es);
        compact::Reader r(saved);
        auto restored = Cmaes::read(r);
        ASSERT_TRUE(restored);
        EXPECT_EQ(r.remaining(), 0u);
        EXPECT_EQ(bytes(*restored), saved);
        for (int g = 0; g < 20; ++g) {
            // Each third generation is flat, beginning with the first, so both copies go through
            // more than the plain update. A difference anywhere along the way would show in the
            // final bytes.
            generation(es, g % 3 ? on_sphere : constant);
            generation(*restored, g % 3 ? on_sphere : constant);
        }
        EXPECT_EQ(bytes(*restored), bytes(es));
    }
}

TEST(Cmaes, ReaderRefusesBrokenStates) {
    auto es = make(2, 16);
    // The two off-diagonal entries are 0.5 and 0.25. Writing doesn't check the matrix, so the
    // bytes are complete and the refusal has to come from the reader's test of the values.
    CmaesTesting::set_c(es, {1, 0.5, 0.25, 1});  // not symmetric
    auto broken = bytes(es);
    compact::Reader r(broken);
    EXPECT_EQ(Cmaes::read(r).error(), compact::ReadError::Rejected);

    auto good = bytes(make(2, 16));
    // The cuts fall near the start, in the middle and one byte before the end, so running short is
    // noticed in different parts of the state.
    for (std::size_t cut : {std::size_t{10}, good.size() / 2, good.size() - 1}) {
        compact::Reader t(std::span<const std::uint8_t>(good).first(cut));
        EXPECT_FALSE(Cmaes::read(t)) << cut;
    }
}

TEST(CmaesWithEngine, ConvergesOnEasyFunctions) {
    using engine::stop::Stop;
    for (auto cov : {Covariance::Full, Covariance::Diagonal}) {
        // The generation limit bounds a search that fails to converge. It would then end with
        // another reason, and the check of the reason tells the two apart.
        auto out = engine::Engine(make(5, 17, cov), SphereFn{})
                       .stop_when(Stop::any({Stop::target(1e-10), Stop::generations(2000)}))
                       .run();
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(out->reason, engine::stop::kTarget);
    }
    auto rosen = engine::Engine(CmaesBuilder(box(2, -2, 2), Objective::Minimize).seed(18).build().value(), Rosenbrock{})
                     .stop_when(Stop::any({Stop::target(1e-8), Stop::generations(3000)}))
                     .run();
    ASSERT_TRUE(rosen);
    EXPECT_EQ(rosen->reason, engine::stop::kTarget);

    // The stop policy ends the run by itself once the search has nothing left to do.
    auto stop = engine::Engine(make(2, 19, Covariance::Full, Restarts::Stop), SphereFn{})
                    .stop_when(Stop::generations(100000))
                    .run();
    // No target is set and the generation limit is far away, so the reason shows that the search
    // reported its own end to the engine.
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->reason, engine::stop::kConverged);
}
