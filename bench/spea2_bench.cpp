// SPEA2's generation cost against its ranking kernels in the same run. The
// strength fitness compares and measures every pair once, so it grows as n^2.
// The truncation sorts each member's distance list once and then only deletes
// one entry per list and removal, so it is bounded by removals x m^2: cubic
// when half of an all non-dominated union must go (its worst case, measured
// here), while a warmed-up run on a converging problem stays near n^2 per
// generation because few members are cut.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "genome/real.hpp"
#include "multi/spea2_impl.hpp"
#include "operator/crossover.hpp"
#include "operator/mutate.hpp"

namespace {

using namespace varnexis;
using genome::real::Real;
using genome::real::Reals;
using multi::scores::Scores;
using operators::crossover::SimulatedBinaryCrossover;
using operators::mutate::PolynomialMutation;

constexpr std::size_t kGenes = 30;
constexpr multi::pareto::Senses<2> kMinMin{fitness::Objective::Minimize, fitness::Objective::Minimize};

Scores<2> zdt1(const Reals& x) {
    double sum = 0.0;
    for (std::size_t i = 1; i < x.genes.size(); ++i) sum += x.genes[i];
    const double g = 1.0 + 9.0 * sum / double(x.genes.size() - 1);
    return *Scores<2>::try_constrained({x.genes[0], g * (1.0 - std::sqrt(x.genes[0] / g))}, 0.0);
}

// n points on a convex front: nobody dominates anybody, the truncation's worst case.
std::vector<Scores<2>> front_points(std::size_t n) {
    std::vector<Scores<2>> s;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = double(i) / double(n);
        s.push_back(*Scores<2>::try_constrained({x, 1.0 - std::sqrt(x)}, 0.0));
    }
    return s;
}

void BM_StrengthFitness(benchmark::State& state) {
    const auto points = front_points(static_cast<std::size_t>(state.range(0)));
    multi::spea2::Scratch scratch;
    for (auto _ : state) {
        multi::spea2::strength_fitness<2>(points, kMinMin, scratch);
        benchmark::DoNotOptimize(scratch.fitness.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_StrengthFitness)->RangeMultiplier(2)->Range(128, 2048)->Complexity(benchmark::oNSquared);

// A union of 2n non-dominated members cut to n.
void BM_Truncate(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto points = front_points(2 * n);
    multi::spea2::Scratch scratch;
    multi::spea2::strength_fitness<2>(points, kMinMin, scratch);
    std::vector<std::size_t> selected;
    for (auto _ : state) {
        selected.clear();
        for (std::size_t i = 0; i < 2 * n; ++i) selected.push_back(i);
        multi::spea2::truncate(selected, scratch.distances, 2 * n, n, scratch.lists, scratch.list_rows);
        benchmark::DoNotOptimize(selected.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Truncate)->RangeMultiplier(2)->Range(64, 1024)->Complexity();

// One ask, evaluation and tell of a warmed-up run.
void BM_Spea2Generation(benchmark::State& state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    auto a = *multi::spea2::builder<2>(*Real::uniform(kGenes, {0.0, 1.0}), SimulatedBinaryCrossover{15.0},
                                       *PolynomialMutation::per_gene(1.0 / kGenes, 20.0), kMinMin)
                  .population_size(n)
                  .seed(3)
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
BENCHMARK(BM_Spea2Generation)->RangeMultiplier(4)->Range(64, 1024)->Complexity();

}  // namespace
