// Column evaluation of a regression tree against its baseline in the same run,
// a walk of the tree for every point: the column form should win clearly on
// samples of hundreds of points, and a warmed-up thread pool allocates nothing.
// Also the Boolean table, whose cost is one tree walk per 64 cases.
#include <vector>

#include <benchmark/benchmark.h>

#include "gp/boolean.hpp"
#include "gp/evaluate.hpp"
#include "gp/parser.hpp"
#include "gp/regression.hpp"

namespace {

using namespace varnexis;
using gp::regression::Math;

constexpr const char* kTree = "add(mul(sin(x), cos(y)), pdiv(sub(x, mul(y, y)), add(exp(x), plog(y))))";

gp::regression::Regression regression(std::size_t points) {
    std::vector<double> x(points), y(points), t(points);
    for (std::size_t i = 0; i < points; ++i) {
        x[i] = -1 + 2.0 * static_cast<double>(i) / static_cast<double>(points);
        y[i] = 0.5 - x[i];
        t[i] = x[i] * y[i];
    }
    std::vector<std::string> names{"x", "y"};
    const Math fs[] = {Math::Kind::Add, Math::Kind::Sub, Math::Kind::Mul, Math::Kind::ProtectedDiv,
                       Math::Kind::Sin, Math::Kind::Cos, Math::Kind::Exp, Math::Kind::ProtectedLog};
    auto set = expect(gp::regression::primitives(fs, names), "set");
    auto sample = expect(gp::regression::Sample::make({x, y}, t), "sample");
    return expect(gp::regression::Regression::make(std::move(set), {std::move(sample), std::nullopt}), "regression");
}

void BM_ColumnFitness(benchmark::State& state) {
    auto r = regression(static_cast<std::size_t>(state.range(0)));
    auto tree = expect(gp::primitives::parse(r.primitives(), kTree), "tree");
    for (auto _ : state) benchmark::DoNotOptimize(r.evaluate(tree));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Baseline: the same tree walked once per point over single values.
void BM_PointByPointBaseline(benchmark::State& state) {
    auto r = regression(static_cast<std::size_t>(state.range(0)));
    auto tree = expect(gp::primitives::parse(r.primitives(), kTree), "tree");
    const auto& xs = r.dataset().training.x();
    std::vector<double> scratch;
    std::vector<double> out(xs[0].size());
    // The variables of the current point, as one-value columns.
    std::vector<std::vector<double>> point{{0.0}, {0.0}};
    for (auto _ : state) {
        for (std::size_t p = 0; p < out.size(); ++p) {
            point[0][0] = xs[0][p];
            point[1][0] = xs[1][p];
            out[p] = tree.evaluate<double>(
                r.primitives(), scratch,
                [&](const Math& op, std::span<const double> args) {
                    std::span<const double> views[2];
                    for (std::size_t a = 0; a < args.size(); ++a) views[a] = args.subspan(a, 1);
                    double o = 0;
                    Math::apply_columns(op, std::span<const std::span<const double>>(views, args.size()), point,
                                        std::span<double>(&o, 1));
                    return o;
                },
                [](double c) { return c; });
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MultiplexerErrors(benchmark::State& state) {
    auto mux = expect(gp::boolean::Multiplexer::make(static_cast<std::size_t>(state.range(0))), "mux");
    auto tree = expect(gp::primitives::parse(mux.table.primitives(), "if(a0, or(d0, d1), and(not(a1), d2))"), "tree");
    for (auto _ : state) benchmark::DoNotOptimize(mux.table.errors(tree));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mux.table.cases()));
}

BENCHMARK(BM_ColumnFitness)->Arg(100)->Arg(1000);
BENCHMARK(BM_PointByPointBaseline)->Arg(100)->Arg(1000);
BENCHMARK(BM_MultiplexerErrors)->Arg(2)->Arg(3)->Arg(4);

}  // namespace
