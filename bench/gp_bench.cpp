// Gaussian-process costs against their baseline in the same run. One
// likelihood evaluation is one Cholesky factorisation plus solves, so it should
// track the bare factorisation of the same order; a gradient adds the inverse
// (n more solves) and the pass over pairs, a small multiple of the value. A prediction
// is one triangular solve, so it grows about fourfold per doubling of n. One
// ask of Bayesian optimisation is dominated by its raw samples and starts.
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "algorithm/bo.hpp"
#include "linalg/cholesky.hpp"
#include "model/gp.hpp"

namespace {

using namespace varnexis;
namespace gp = model::gp;

struct Points {
    std::vector<double> x;
    std::vector<double> y;
};

Points random_points(std::size_t n, std::size_t d) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    Points p;
    p.x.resize(n * d);
    for (double& v : p.x) v = u(rng);
    p.y.resize(n);
    for (std::size_t i = 0; i < n; ++i) p.y[i] = std::sin(6 * p.x[i * d]) + p.x[i * d + 1];
    return p;
}

void BM_LikelihoodValue(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0)), d = 3;
    const Points p = random_points(n, d);
    gp::Data data{gp::Noise::fixed(1e-6), p.x, p.y, n, d, gp::Kernel::Matern52};
    auto ws = gp::Workspace::make(n);
    std::vector<double> theta{-1, -1, -1, 0};
    for (auto _ : state) benchmark::DoNotOptimize(data.log_likelihood(theta, ws, std::nullopt));
}

void BM_LikelihoodGradient(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0)), d = 3;
    const Points p = random_points(n, d);
    gp::Data data{gp::Noise::fixed(1e-6), p.x, p.y, n, d, gp::Kernel::Matern52};
    auto ws = gp::Workspace::make(n);
    std::vector<double> theta{-1, -1, -1, 0}, grad(4);
    for (auto _ : state) benchmark::DoNotOptimize(data.log_likelihood(theta, ws, std::span<double>(grad)));
}

// The baseline: the factorisation alone of a matrix of the same order.
void BM_CholeskyBaseline(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<double> a(n * n), f(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) a[i * n + j] = i == j ? double(n) : 1.0 / double(1 + i + j);
    for (auto _ : state) {
        f = a;
        benchmark::DoNotOptimize(linalg::cholesky::cholesky(f, n));
    }
}

void BM_Predict(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0)), d = 3;
    const Points p = random_points(n, d);
    auto scaling = gp::Scaling::make(genome::real::Real::uniform(d, {0.0, 1.0}).value());
    auto model = gp::GaussianProcessBuilder::with_hyperparameters(gp::Hyperparameters{0, {0.3, 0.3, 0.3}, 1, 1e-6},
                                                                 gp::Kernel::Matern52, scaling, p.x, p.y)
                     .value();
    std::vector<double> u{0.4, 0.5, 0.6};
    for (auto _ : state) benchmark::DoNotOptimize(model.predict_unit(u));
}

void BM_BoAsk(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        algorithm::bo::BoBuilder<genome::real::Real> b(genome::real::Real::uniform(3, {0.0, 1.0}).value(),
                                                       fitness::Objective::Minimize);
        b.seed = 1;
        b.initial_points = n;
        b.raw_samples = 500;
        b.acquisition_starts = 5;
        b.hyperparameter_starts = 2;
        auto bo = std::move(b).build().value();
        auto c = bo.ask();
        std::vector<fitness::Fitness> v;
        for (std::size_t i = 0; i < c.size(); ++i) {
            double s = 0;
            for (double x : c.individual(i).genome().genes) s += (x - 0.3) * (x - 0.3);
            v.push_back(fitness::Fitness::try_new(s).value());
        }
        (void)bo.tell(v);
        state.ResumeTiming();
        benchmark::DoNotOptimize(bo.ask());
    }
}

}  // namespace

BENCHMARK(BM_LikelihoodValue)->RangeMultiplier(2)->Range(32, 256);
BENCHMARK(BM_LikelihoodGradient)->RangeMultiplier(2)->Range(32, 256);
BENCHMARK(BM_CholeskyBaseline)->RangeMultiplier(2)->Range(32, 256);
BENCHMARK(BM_Predict)->RangeMultiplier(2)->Range(32, 256);
BENCHMARK(BM_BoAsk)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond);
