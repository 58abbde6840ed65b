// The survivor step against its baseline, a full stable sort of the
// population, in the same run: keep_best should win clearly when fewer than
// half survive and allocate nothing once warmed up.
#include <algorithm>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "population.hpp"

namespace {

using namespace varnexis;

struct Genes {
    std::vector<double> genes;
    // Assigning into the existing vector reuses its storage whenever the capacity already
    // suffices.
    void assign_from(const Genes& src) { genes.assign(src.genes.begin(), src.genes.end()); }
    void write(compact::Writer& w) const { w.f64s(genes); }
    static compact::Decoded<Genes> read(compact::Reader& r) {
        VX_TRY(auto g, r.f64s());
        return Genes{std::move(g)};
    }
};
using Pop = population::Population<Genes>;

Pop random_population(std::size_t size) {
    // The fixed seed gives both benchmarks the same population for a given size, so their timings
    // compare like with like.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    Pop p;
    for (std::size_t i = 0; i < size; ++i) {
        individual::Individual<Genes> ind(Genes{std::vector<double>(30, 0.0)});
        // Draws lie in [-1, 1), so about half the members get exactly 0 as second argument and the
        // rest a fresh draw shifted into [0, 2).
        ind.fitness = fitness::Fitness::constrained(u(rng), u(rng) < 0 ? 0.0 : u(rng) + 1.0);
        p.individuals.push_back(std::move(ind));
    }
    return p;
}

// Args: population size, survivors.
void BM_KeepBest(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto n = static_cast<std::size_t>(state.range(1));
    const Pop source = random_population(size);
    Pop p;
    std::vector<Pop::Member> removed;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs the unsorted population back; the copy is made with the clock
        // stopped so that only the survivor step is timed.
        p = source;
        removed.clear();
        state.ResumeTiming();
        p.keep_best_into(n, fitness::Objective::Minimize, removed);
        benchmark::DoNotOptimize(p.individuals.data());
    }
}

void BM_StableSortBaseline(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto n = static_cast<std::size_t>(state.range(1));
    const Pop source = random_population(size);
    Pop p;
    for (auto _ : state) {
        state.PauseTiming();
        p = source;
        state.ResumeTiming();
        std::stable_sort(p.individuals.begin(), p.individuals.end(), [](const auto& a, const auto& b) {
            return fitness::better(a.fitness, b.fitness, fitness::Objective::Minimize);
        });
        // Needs n <= size, which all the registered pairs satisfy; with {1000, 10} the 990 erased
        // members are destroyed on the clock.
        p.individuals.erase(p.individuals.begin() + static_cast<std::ptrdiff_t>(n), p.individuals.end());
        benchmark::DoNotOptimize(p.individuals.data());
    }
}

// Shared so that both benchmarks run the same cases: 0.1%, 1%, 10% and 70% of 1000 survive, then
// 5% of 100000.
#define POPULATION_ARGS ->Args({1000, 1})->Args({1000, 10})->Args({1000, 100})->Args({1000, 700})->Args({100000, 5000})

BENCHMARK(BM_KeepBest) POPULATION_ARGS;
BENCHMARK(BM_StableSortBaseline) POPULATION_ARGS;

}  // namespace
