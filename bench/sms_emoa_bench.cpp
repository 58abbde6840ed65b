// SMS-EMOA's generation cost by population size. With λ = μ the overflowing
// front can hold up to 2μ members and lose up to μ of them one at a time,
// each removal re-measuring the rest, so a generation is at worst μ² on two
// objectives (measured: well below it, as the overflowing front is rarely
// that large); the steady-state form (λ = 1) removes one member per
// generation and should stay close to μ log μ, the ranking's cost.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "genome/real.hpp"
#include "multi/sms_emoa_impl.hpp"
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
constexpr fitness::Objective kMin = fitness::Objective::Minimize;

// ZDT1-like on two objectives, a plane front on three: fronts that the
// population keeps approaching, so the merged first front often overflows.
template <std::size_t N>
Scores<N> problem(const Reals& x) {
    double sum = 0.0;
    for (std::size_t i = N - 1; i < x.genes.size(); ++i) sum += x.genes[i];
    const double g = 1.0 + 9.0 * sum / double(x.genes.size() - N + 1);
    std::array<double, N> f;
    if constexpr (N == 2) {
        f = {x.genes[0], g * (1.0 - std::sqrt(x.genes[0] / g))};
    } else {
        f = {x.genes[0], x.genes[1], g * (3.0 - x.genes[0] - x.genes[1])};
    }
    return *Scores<N>::try_constrained(f, 0.0);
}

// Arg 0: μ; arg 1: λ (0 for λ = μ).
template <std::size_t N>
void BM_SmsEmoaGeneration(benchmark::State& state) {
    const auto mu = static_cast<std::uint64_t>(state.range(0));
    const auto lambda = state.range(1) == 0 ? mu : static_cast<std::uint64_t>(state.range(1));
    multi::pareto::Senses<N> senses;
    senses.fill(kMin);
    auto a = *multi::sms_emoa::builder<N>(*Real::uniform(kGenes, {0.0, 1.0}), senses)
                  .crossover(SimulatedBinaryCrossover{15.0})
                  .mutation(*PolynomialMutation::per_gene(1.0 / kGenes, 20.0))
                  .population_size(mu)
                  .offspring(lambda)
                  .seed(3)
                  .build();
    std::vector<Scores<N>> scores;
    auto step = [&] {
        auto c = a.ask();
        scores.clear();
        for (const auto& g : c) scores.push_back(problem<N>(g));
        if (!a.tell(scores)) state.SkipWithError("tell refused");
    };
    for (int k = 0; k < 5; ++k) step();
    for (auto _ : state) step();
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SmsEmoaGeneration<2>)->ArgsProduct({{64, 256, 1024}, {0}})->Complexity(benchmark::oNSquared);
BENCHMARK(BM_SmsEmoaGeneration<2>)->ArgsProduct({{64, 256, 1024, 4096}, {1}})->Complexity(benchmark::oNLogN);
BENCHMARK(BM_SmsEmoaGeneration<3>)->ArgsProduct({{32, 64, 128}, {0}});

}  // namespace
