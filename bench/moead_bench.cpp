// MOEA/D's costs against the population size in the same run. The
// neighbourhoods are built once per run and should grow close to W^2 (a
// selection over all W indices per subproblem); a warmed-up generation should
// grow close to W log W on two objectives (the non-dominated sort of the
// front dominates; mating and replacement are linear in W times T).
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "genome/real.hpp"
#include "multi/moead_impl.hpp"
#include "operator/crossover.hpp"
#include "operator/mutate.hpp"

namespace {

using namespace varnexis;
using genome::real::Real;
using genome::real::Reals;
using multi::moead::Weight;
using multi::scores::Scores;
using operators::crossover::SimulatedBinaryCrossover;
using operators::mutate::PolynomialMutation;

constexpr std::size_t kGenes = 30;

Scores<2> zdt1(const Reals& x) {
    double sum = 0.0;
    for (std::size_t i = 1; i < x.genes.size(); ++i) sum += x.genes[i];
    const double g = 1.0 + 9.0 * sum / double(x.genes.size() - 1);
    return *Scores<2>::try_constrained({x.genes[0], g * (1.0 - std::sqrt(x.genes[0] / g))}, 0.0);
}

std::vector<Weight<2>> spread(std::size_t w) {
    std::vector<Weight<2>> out;
    for (std::size_t i = 0; i < w; ++i) {
        const double t = double(i) / double(w - 1);
        out.push_back({t, 1.0 - t});
    }
    return out;
}

void BM_MoeadNeighbourhoods(benchmark::State& state) {
    const auto weights = spread(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(multi::moead::neighbourhoods<2>(weights, 20));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MoeadNeighbourhoods)->RangeMultiplier(4)->Range(64, 4096)->Complexity(benchmark::oNSquared);

// One ask, evaluation and tell of a warmed-up run.
void BM_MoeadGeneration(benchmark::State& state) {
    using B = multi::moead::MoeadBuilder<Real, SimulatedBinaryCrossover, PolynomialMutation, 2>;
    auto a = *B{.representation = *Real::uniform(kGenes, {0.0, 1.0}),
                .crossover = SimulatedBinaryCrossover{20.0},
                .mutation = *PolynomialMutation::per_gene(1.0 / kGenes, 20.0),
                .objectives = {fitness::Objective::Minimize, fitness::Objective::Minimize},
                .weights = spread(static_cast<std::size_t>(state.range(0))),
                .neighbors = 20,
                .neighbor_mating = 0.9,
                .max_replacements = 2,
                .decomposition = multi::moead::Decomposition::Tchebycheff{},
                .seed = 3,
                .initial_genomes = {},
                .crossover_rate = 1.0,
                .mutation_rate = 1.0}
                  .build();
    std::vector<Scores<2>> scores;
    auto step = [&] {
        auto c = a.ask();
        scores.clear();
        for (const auto& g : c) scores.push_back(zdt1(g));
        if (!a.tell(scores)) state.SkipWithError("tell refused");
    };
    for (int k = 0; k < 5; ++k) step();
    for (auto _ : state) step();
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MoeadGeneration)->RangeMultiplier(4)->Range(64, 4096)->Complexity(benchmark::oNLogN);

}  // namespace
