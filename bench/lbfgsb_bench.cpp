// Cost of one L-BFGS-B direction (middle factor, Cauchy point, subspace step)
// over n genes with a full memory of m pairs, next to the baseline of the four
// products over the pairs that one memory update costs, in the same run. The
// direction should stay a small multiple of that baseline as n grows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "algorithm/lbfgsb/model.hpp"

namespace {

using varnexis::algorithm::lbfgsb::model::Memory;
using varnexis::algorithm::lbfgsb::model::Workspace;

struct Setup {
    Memory memory;
    std::vector<double> x, g, lower, upper, xc, xbar;
    std::vector<bool> fixed;
};

// A memory filled from a separable convex quadratic, and a point at which
// about a tenth of the genes sit on a bound.
Setup setup(std::size_t n, std::size_t m) {
    Setup s{Memory::make(n, m), {}, {}, {}, {}, {}, {}, {}};
    std::uint64_t state = 42;
    auto uniform = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1p-53 * 2 - 1;
    };
    auto grad = [&](const std::vector<double>& p) {
        std::vector<double> out(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(1 + i % 7) * p[i] + 0.1;
        return out;
    };
    std::vector<double> p(n);
    for (double& v : p) v = uniform();
    for (std::size_t k = 0; k < m; ++k) {
        std::vector<double> q = p;
        for (double& v : q) v += 0.1 * uniform();
        s.memory.update(q, p, grad(q), grad(p), 2.220446049250313e-16);
        p = q;
    }
    s.x = p;
    s.g = grad(p);
    s.lower.assign(n, -2.0);
    s.upper.assign(n, 2.0);
    for (std::size_t i = 0; i < n; i += 10) {
        if (s.g[i] < 0) s.upper[i] = s.x[i];
        else s.lower[i] = s.x[i];
    }
    s.fixed.assign(n, false);
    s.xc.assign(n, 0.0);
    s.xbar.assign(n, 0.0);
    return s;
}

void Direction(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Setup s = setup(n, 10);
    Workspace ws;
    ws.reserve(n, 10);
    for (auto _ : state) {
        if (!ws.factor_middle(s.memory)) state.SkipWithError("factor failed");
        ws.cauchy_point(s.memory, s.x, s.g, s.lower, s.upper, s.fixed, s.xc);
        if (!ws.subspace_step(s.memory, s.x, s.g, s.lower, s.upper, s.fixed, s.xc, s.xbar))
            state.SkipWithError("subspace step failed");
        benchmark::DoNotOptimize(s.xbar.data());
        benchmark::ClobberMemory();
    }
}

void UpdateProductsBaseline(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Setup s = setup(n, 10);
    std::vector<double> out(10);
    for (auto _ : state) {
        for (int r = 0; r < 2; ++r) {
            s.memory.products(s.memory.s(), s.g, out);
            s.memory.products(s.memory.y(), s.x, out);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(UpdateProductsBaseline)->Arg(1000)->Arg(10000);
BENCHMARK(Direction)->Arg(1000)->Arg(10000);
