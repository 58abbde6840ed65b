// The engine driving the real algorithms against native fitness functions, to
// each stop condition, with the outcomes the algorithms' counting predicts.
#include <gtest/gtest.h>

#include <cmath>

#include "algorithm/ga_impl.hpp"
#include "algorithm/islands_impl.hpp"
#include "algorithm/local_search_impl.hpp"
#include "engine/engine_impl.hpp"
#include "operator/crossover.hpp"
#include "operator/mutate.hpp"
#include "operator/tournament.hpp"

using namespace varnexis;
namespace g = varnexis::genome;
namespace op = varnexis::operators;

namespace {

// The sum of squares has its minimum of 0 at the origin, which lies inside the bounds of
// `real_ga`, so a small target can be reached.
struct Sphere : engine::FitnessFunction<g::real::Reals, double> {
    double evaluate(const g::real::Reals& x) const override {
        double s = 0;
        for (double v : x.genes) s += v * v;
        return s;
    }
};

// Counts the set bits, so the best possible value equals the genome's length: 16 for the genomes
// used below.
struct OneMax : engine::FitnessFunction<g::binary::Bits, double> {
    double evaluate(const g::binary::Bits& b) const override {
        double s = 0;
        for (std::uint64_t i = 0; i < b.len(); ++i) s += b.get(i) ? 1 : 0;
        return s;
    }
};

using RealGa = algorithm::ga::Ga<g::real::Real, op::select::Tournament, op::crossover::SimulatedBinaryCrossover,
                                 op::mutate::GaussianMutation>;

// The evaluation counts in the tests follow from the default population of 10: the first
// generation costs 10 evaluations and each later one 9, so one place per generation is filled
// without a new evaluation.
RealGa real_ga(std::uint64_t seed, std::uint64_t population = 10) {
    auto rep = g::real::Real::make({{-5.0, 5.0}, {-5.0, 5.0}}).value();
    return algorithm::ga::GaBuilder(rep, op::select::Tournament{2}, op::crossover::SimulatedBinaryCrossover{15.0},
                                    op::mutate::GaussianMutation::per_gene(1.0, 0.3).value())
        // Every child is mutated, so none is a copy of a parent that could
        // inherit its fitness: every child costs one evaluation.
        .mutation_rate(1.0)
        .population_size(population)
        .seed(seed)
        .objective(fitness::Objective::Minimize)
        .build()
        .value();
}

template <class A, class F>
engine::Outcome<typename A::Genome> drive(A a, F f, engine::stop::Stop stop) {
    // The engine is a temporary that takes over the algorithm and the fitness and is gone after
    // this statement; only the outcome remains.
    auto out = engine::Engine(std::move(a), std::move(f)).stop_when(std::move(stop)).run();
    if (!out) ADD_FAILURE() << out.error().message();
    return std::move(*out);
}

}  // namespace

TEST(EngineWithGa, EachStopCondition) {
    using engine::stop::Stop;
    // Five generations after the initial one cost 10 + 5 * 9 = 55 evaluations.
    auto gens = drive(real_ga(1), Sphere{}, Stop::generations(5));
    EXPECT_EQ(gens.reason, engine::stop::kGenerations);
    EXPECT_EQ(gens.generation, 5u);
    EXPECT_EQ(gens.evaluations, 10u + 5u * 9u);

    // The limit is tested between generations, not within one. The count goes 10, 19, 28, 37: 28
    // is still below 30, so one more full generation runs and the limit is passed by 7.
    auto evals = drive(real_ga(1), Sphere{}, Stop::evaluations(30));
    EXPECT_EQ(evals.reason, engine::stop::kEvaluations);
    EXPECT_EQ(evals.evaluations, 37u);  // 10, then generations of 9 until at least 30

    // The generation limit is a backstop: a search that never reached the target would still end,
    // and the check of the reason would then fail. The stagnation case below is built in the same
    // way.
    auto target = drive(real_ga(2, 30), Sphere{}, Stop::any({Stop::target(1e-3), Stop::generations(5000)}));
    EXPECT_EQ(target.reason, engine::stop::kTarget);
    EXPECT_LE(target.best.fitness->value(), 1e-3);

    auto stagnant = drive(real_ga(3), Sphere{}, Stop::any({Stop::stagnation(4), Stop::generations(100000)}));
    EXPECT_EQ(stagnant.reason, engine::stop::kStagnation);

    // A zero duration has already elapsed at the first check, so the run ends for time however
    // fast the machine is.
    auto timed = drive(real_ga(4), Sphere{}, Stop::time(engine::Duration{}));
    EXPECT_EQ(timed.reason, engine::stop::kTime);

    // The same seed gives the same run.
    auto again = drive(real_ga(1), Sphere{}, Stop::generations(5));
    // Compares with the first run of this test, which had the same seed, population and limit.
    // Exact equality of the genes is expected, not mere closeness.
    EXPECT_EQ(again.best.genome(), gens.best.genome());
}

TEST(EngineWithIslands, TwoIslandsOfAGeneticAlgorithm) {
    std::vector<RealGa> members;
    // The members get different seeds so that the two islands do not run identical searches.
    members.push_back(real_ga(11));
    members.push_back(real_ga(12));
    auto islands = algorithm::islands::IslandsBuilder<RealGa>(std::move(members)).seed(5).build().value();
    auto out = drive(std::move(islands), Sphere{}, engine::stop::Stop::generations(4));
    EXPECT_EQ(out.reason, engine::stop::kGenerations);
    // Each island costs 10 + 4 * 9 = 46 evaluations, and two of them 92. A generation of the whole
    // thus advances both islands, and nothing beyond their own evaluations is counted.
    EXPECT_EQ(out.evaluations, 92u);
}

TEST(EngineWithLocalSearch, OneMaxToGenerationsAndTarget) {
    // Only the seed varies between the two runs below; the 16 bits and 5 neighbours are what the
    // expected numbers rest on.
    auto build = [](std::uint64_t seed) {
        return algorithm::local_search::LocalSearchBuilder(g::binary::Binary::make(16).value(),
                                                           op::mutate::BitFlip{op::mutate::Mode::count(1)})
            .neighbors(5)
            .seed(seed)
            .objective(fitness::Objective::Maximize)
            .build()
            .value();
    };
    auto gens = drive(build(1), OneMax{}, engine::stop::Stop::generations(10));
    EXPECT_EQ(gens.reason, engine::stop::kGenerations);
    // One evaluation for the starting genome and 5 neighbours in each of 10 generations: 1 + 10 *
    // 5 = 51.
    EXPECT_EQ(gens.evaluations, 51u);
    // The target of 16 is the maximum for 16 bits, so it is met only when all of them are set. The
    // generation limit again bounds a search that fails.
    auto target = drive(build(2), OneMax{},
                        engine::stop::Stop::any({engine::stop::Stop::target(16), engine::stop::Stop::generations(10000)}));
    EXPECT_EQ(target.reason, engine::stop::kTarget);
    EXPECT_EQ(target.best.fitness->value(), 16.0);
}
