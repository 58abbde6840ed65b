// Non-dominated sorting against its baseline, the pairwise domination count
// (O(n^2) comparisons), in the same run: the sweep (two objectives) and the
// binary-search sort (three and more) should pull away as n grows. The
// hypervolume at three objectives should grow about fourfold per doubling.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "multi/indicator.hpp"
#include "multi/pareto.hpp"

namespace {

using namespace varnexis;
using multi::scores::Scores;

template <std::size_t N>
std::vector<Scores<N>> random_scores(std::size_t n) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Scores<N>> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::array<double, N> obj;
        for (auto& v : obj) v = u(rng);
        out.push_back(Scores<N>::constrained(obj, 0.0));
    }
    return out;
}

template <std::size_t N>
multi::pareto::Senses<N> minimise_all() {
    multi::pareto::Senses<N> s;
    s.fill(fitness::Objective::Minimize);
    return s;
}

template <std::size_t N>
void BM_NonDominatedSort(benchmark::State& state) {
    const auto scores = random_scores<N>(static_cast<std::size_t>(state.range(0)));
    const auto senses = minimise_all<N>();
    for (auto _ : state) benchmark::DoNotOptimize(multi::pareto::non_dominated_sort<N>(scores, senses));
}

// The textbook first step: how many others dominate each point.
template <std::size_t N>
void BM_PairwiseBaseline(benchmark::State& state) {
    const auto scores = random_scores<N>(static_cast<std::size_t>(state.range(0)));
    const auto senses = minimise_all<N>();
    std::vector<std::size_t> count(scores.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < scores.size(); ++i) {
            count[i] = 0;
            for (std::size_t j = 0; j < scores.size(); ++j)
                count[i] += multi::pareto::dominates(scores[j], scores[i], senses) ? 1 : 0;
        }
        benchmark::DoNotOptimize(count.data());
    }
}

void BM_Hypervolume3(benchmark::State& state) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<multi::indicator::Point<3>> front(static_cast<std::size_t>(state.range(0)));
    for (auto& p : front) {
        // Points on the unit sphere's positive octant: all mutually non-dominated.
        double x = u(rng), y = u(rng), z = u(rng);
        double norm = std::sqrt(x * x + y * y + z * z);
        p = {x / norm, y / norm, z / norm};
    }
    const multi::indicator::Point<3> reference{1.1, 1.1, 1.1};
    const auto senses = minimise_all<3>();
    for (auto _ : state) benchmark::DoNotOptimize(multi::indicator::hypervolume<3>(front, reference, senses));
}

BENCHMARK(BM_NonDominatedSort<2>)->Arg(1000)->Arg(4000);
BENCHMARK(BM_PairwiseBaseline<2>)->Arg(1000)->Arg(4000);
BENCHMARK(BM_NonDominatedSort<3>)->Arg(1000)->Arg(4000);
BENCHMARK(BM_PairwiseBaseline<3>)->Arg(1000)->Arg(4000);
BENCHMARK(BM_Hypervolume3)->Arg(200)->Arg(400);

}  // namespace
