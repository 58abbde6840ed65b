// Throughput of the portable sin and atan2 over arrays, next to the platform's
// libm as the baseline in the same run (the ratio is what to watch).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "math.hpp"

namespace {

constexpr std::size_t kCount = 4096;

// Deterministic arguments in [lo, hi) without pulling in the random streams.
std::vector<double> spread(double lo, double hi, std::uint64_t seed) {
    std::vector<double> v(kCount);
    std::uint64_t s = seed;
    for (double& x : v) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        x = lo + (hi - lo) * static_cast<double>(s >> 11) * 0x1p-53;
    }
    return v;
}

template <double (*F)(double)>
void unary(benchmark::State& state) {
    const double range = static_cast<double>(state.range(0));
    const std::vector<double> xs = spread(-range, range, 1);
    std::vector<double> out(kCount);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kCount; ++i) out[i] = F(xs[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}

template <double (*F)(double, double)>
void binary(benchmark::State& state) {
    const std::vector<double> ys = spread(-4.0, 4.0, 2);
    const std::vector<double> xs = spread(-4.0, 4.0, 3);
    std::vector<double> out(kCount);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kCount; ++i) out[i] = F(ys[i], xs[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}

double libm_sin(double x) { return std::sin(x); }
double libm_atan2(double y, double x) { return std::atan2(y, x); }

}  // namespace

// Ranges: the kernel alone, the Cody-Waite reduction, the multi-digit reduction.
BENCHMARK(unary<varnexis::math::sin>)->Name("sin/portable")->Arg(1)->Arg(1000)->Arg(1 << 30);
BENCHMARK(unary<libm_sin>)->Name("sin/libm")->Arg(1)->Arg(1000)->Arg(1 << 30);
BENCHMARK(binary<varnexis::math::atan2>)->Name("atan2/portable");
BENCHMARK(binary<libm_atan2>)->Name("atan2/libm");
