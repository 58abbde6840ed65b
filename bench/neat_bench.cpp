// Network and control-task costs against baselines in the same run. A
// feed-forward activation is one pass over its incoming entries, so it should
// cost about as much as a plain dot product of the same length (the
// baseline); a recurrent one adds the copy of the computed values. A
// cart-pole control step is eight evaluations of the equations of motion plus
// one policy call; a NEAT generation of 150 small networks is dominated by
// breeding and speciation, not by the fitness used here.
#include <vector>

#include <benchmark/benchmark.h>

#include "neat/neat.hpp"
#include "neat/network.hpp"
#include "nn.hpp"
#include "problems/control.hpp"

namespace {

using namespace varnexis;
using neat::network::Network;

// A fully connected network with `inputs` inputs and one output.
Network wide(std::uint32_t inputs) {
    std::vector<double> w(inputs + 1);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = 0.001 * static_cast<double>(i);
    return Network::fully_connected(inputs, 1, w);
}

void BM_DotBaseline(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0)) + 1;
    std::vector<double> w(n, 0.5), x(n, 0.25);
    for (auto _ : state) {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) s = s + w[i] * x[i];
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_DotBaseline)->Arg(8)->Arg(64)->Arg(512);

void BM_FeedForward(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    auto ff = *wide(n).feed_forward();
    std::vector<double> in(n, 0.25), out(1);
    for (auto _ : state) {
        ff.activate(in, out);
        benchmark::DoNotOptimize(out[0]);
    }
}
BENCHMARK(BM_FeedForward)->Arg(8)->Arg(64)->Arg(512);

void BM_Recurrent(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    auto rec = *wide(n).recurrent();
    std::vector<double> in(n, 0.25), out(1);
    for (auto _ : state) {
        rec.activate(in, out);
        benchmark::DoNotOptimize(out[0]);
    }
}
BENCHMARK(BM_Recurrent)->Arg(8)->Arg(64)->Arg(512);

void BM_DoublePoleSteps(benchmark::State& state) {
    auto mlp = *nn::Mlp::make({6, 5, 1}, nn::Activation::Tanh);
    std::vector<double> w(*mlp.weight_count(), 0.0);
    auto net = *mlp.with(w);
    problems::control::DoublePole task(true);
    std::int64_t steps = 0;
    for (auto _ : state) {
        const auto balanced = task.run(net, 1000);
        benchmark::DoNotOptimize(balanced);
        steps += balanced + 1;  // the failing step is simulated too
    }
    state.SetItemsProcessed(steps);
}
BENCHMARK(BM_DoublePoleSteps);

void BM_NeatGeneration(benchmark::State& state) {
    auto neat = *neat::NeatBuilder(4, 2).seed(1).structural_mutation(0.1, 0.2).build();
    std::vector<fitness::Fitness> results;
    for (auto _ : state) {
        auto c = neat.ask();
        results.clear();
        for (const Network& n : c)
            results.push_back(*fitness::Fitness::try_new(static_cast<double>(n.connections.size())));
        benchmark::DoNotOptimize(neat.tell(results));
    }
}
BENCHMARK(BM_NeatGeneration);

}  // namespace
