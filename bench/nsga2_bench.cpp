// NSGA-II's generation cost against its parts in the same run. Breeding with
// duplicate rejection should stay within a small factor of breeding without it
// (one key and one lookup per child once the key table is used, from 9
// children on), and a whole generation on two objectives should grow close to
// n log n with the population size.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "genome/real.hpp"
#include "multi/breed.hpp"
#include "multi/nsga2_impl.hpp"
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

Scores<2> zdt1(const Reals& x) {
    double sum = 0.0;
    for (std::size_t i = 1; i < x.genes.size(); ++i) sum += x.genes[i];
    const double g = 1.0 + 9.0 * sum / double(x.genes.size() - 1);
    return *Scores<2>::try_constrained({x.genes[0], g * (1.0 - std::sqrt(x.genes[0] / g))}, 0.0);
}

auto make_variation(bool eliminate) {
    using V = multi::breed::Variation<Real, SimulatedBinaryCrossover, PolynomialMutation>;
    return V::assemble(*Real::uniform(kGenes, {0.0, 1.0}), SimulatedBinaryCrossover{15.0},
                       *PolynomialMutation::per_gene(1.0 / kGenes, 20.0), operators::Rates{0.9, 1.0}, eliminate);
}

// Arg 0: children per call (and parents); arg 1: duplicate rejection on.
void BM_Breed(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto v = make_variation(state.range(1) != 0);
    auto rng = rng::StreamRng::seed_from_u64(1);
    const Real rep = v.representation;
    std::vector<individual::Individual<Reals, Scores<2>>> parents, out;
    for (std::size_t k = 0; k < n; ++k) parents.emplace_back(rep.random_genome(rng));
    multi::breed::Spares<Reals> spares;
    auto select = [&](rng::StreamRng& s) { return s.index(n); };
    for (auto _ : state) {
        for (auto& c : out) spares.push(std::move(c).into_genome());
        v.breed(parents, n, rng, select, out, spares);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_Breed)->ArgsProduct({{8, 64, 512}, {0, 1}});

// One ask, evaluation and tell of a warmed-up run.
void BM_Nsga2Generation(benchmark::State& state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    auto a = *multi::nsga2::builder<2>(*Real::uniform(kGenes, {0.0, 1.0}),
                                       {fitness::Objective::Minimize, fitness::Objective::Minimize})
                  .crossover(SimulatedBinaryCrossover{15.0})
                  .mutation(*PolynomialMutation::per_gene(1.0 / kGenes, 20.0))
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
BENCHMARK(BM_Nsga2Generation)->RangeMultiplier(4)->Range(64, 4096)->Complexity(benchmark::oNLogN);

}  // namespace
