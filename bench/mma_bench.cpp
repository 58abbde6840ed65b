// One MMA subproblem solve over many genes, with the dual sums on the calling
// thread (the baseline) and on the worker pool, in the same run: the pooled
// sums should pay off once there are several chunks of genes.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "algorithm/mma.hpp"

namespace {

using namespace varnexis;
namespace mma = algorithm::mma;

// Args: genes, parallel sums (0 or 1). Three linear constraints.
void BM_MmaSolve(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::size_t m = 3;
    auto a = mma::MmaBuilder(genome::real::Real::uniform(n, {-1.0, 1.0}).value())
                 .asymptote_initial(0.5)
                 .asymptote_decrease(0.7)
                 .asymptote_increase(1.2)
                 .move_limit(0.5)
                 .constraint_cost(1000.0)
                 .kkt_tolerance(1e-9)
                 .step_tolerance(1e-10)
                 .method(mma::Method::Mma)
                 .restoration(false)
                 .parallel_sums(state.range(1) != 0)
                 .objective(fitness::Objective::Minimize)
                 .seed(5)
                 .build()
                 .value();
    engine::Provided p;
    p.gradient = true;
    p.constraints = m;
    p.jacobian = true;
    (void)a.prepare(p);
    // Tell the start point: a bowl under three constraints that all bind.
    auto c = a.ask();
    const auto& x = c.get(0)->genes;
    std::vector<double> g(n), cv(m), jac(m * n);
    double f = 0;
    for (std::size_t j = 0; j < n; ++j) {
        f += (x[j] - 0.5) * (x[j] - 0.5);
        g[j] = 2 * (x[j] - 0.5);
        for (std::size_t i = 0; i < m; ++i) jac[i * n + j] = 1.0 / double(i + 1 + j % 3);
    }
    for (std::size_t i = 0; i < m; ++i) cv[i] = 0.1;
    engine::extras::BatchExtras ex;
    ex.gradients = std::span<double>(g);
    ex.constraint_values = std::span<double>(cv);
    ex.jacobians = std::span<double>(jac);
    ex.genes = n;
    ex.constraints = m;
    std::vector<fitness::Fitness> told{fitness::Fitness::constrained(f, 0.3)};
    (void)a.tell_evaluations(told, ex);
    for (auto _ : state) {
        // A fresh copy each time: the solve starts from the same multipliers.
        auto copy = a;
        benchmark::DoNotOptimize(copy.ask().get(0));
    }
}
BENCHMARK(BM_MmaSolve)->Args({20000, 0})->Args({20000, 1})->Unit(benchmark::kMillisecond);

}  // namespace
