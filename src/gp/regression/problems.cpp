/*
 * Makes the data of symbolic-regression benchmarks and evaluates their target formulas.
 * koza_regression and nguyen_regression seed their own generators, sample points, label them
 * through the target function and join them with a primitive set in a Regression. No mutable state
 * is shared between builds, so the data of a problem doesn't depend on what was built before it.
 * The targets fix the order of their multiplications and additions, because floating-point results
 * depend on it.
 */
#include "gp/regression/problems.hpp"

#include <cmath>
#include <string>

#include "math.hpp"

namespace varnexis::gp::regression::problems {
namespace {

constexpr Math kFunctions[] = {Math::Kind::Add, Math::Kind::Sub, Math::Kind::Mul, Math::Kind::ProtectedDiv,
                               Math::Kind::Sin, Math::Kind::Cos, Math::Kind::Exp, Math::Kind::ProtectedLog};

// Made as the library loads, before any thread can ask for a benchmark: a
// function-local static would be made under a guard, which a process forked
// while another thread held it would leave its child waiting for.
const std::string kNames[] = {"x", "y"};

// The span covers the first `variables` names: 1 gives x alone, 2 gives x and y. A larger count
// would run past kNames.
PrimitiveSet<Math> benchmark_set(std::size_t variables, std::string_view what) {
    return expect(regression::primitives(kFunctions, std::span<const std::string>(kNames, variables)), what);
}

// Each power multiplies the one below by x, so p4(x) is ((x * x) * x) * x. Regrouping it as p2(x)
// * p2(x) can round differently and shift the targets.
double p2(double x) { return x * x; }
double p3(double x) { return p2(x) * x; }
double p4(double x) { return p3(x) * x; }
double p5(double x) { return p4(x) * x; }
double p6(double x) { return p5(x) * x; }

}  // namespace

// Draws point by point and, within a point, value by value, so rng advances count * d times.
// Swapping the loops would give the same draws to other coordinates.
std::vector<Point> uniform(rng::StreamRng& rng, std::size_t count, std::size_t d, double low, double high) {
    std::vector<Point> out(count, Point(d));
    for (auto& p : out)
        for (auto& v : p) {
            // The 52 bits left by the shift fit a double exactly, and u runs from 0 to 1 - 2^-52,
            // never 1. From -1 to 1, u = 0.25 gives 0.25 * 2 - 1 = -0.5.
            double u = static_cast<double>(rng.next_u64() >> 12) * 0x1p-52;
            v = u * (high - low) + low;
        }
    return out;
}

std::vector<Point> grid(double low, double high, std::size_t steps) {
    std::vector<Point> out;
    out.reserve(steps + 1);
    // The bound is inclusive, so the last factor is exactly 1. From -1 to 1 in 100 steps, i = 25
    // gives 0.25 * 2 - 1 = -0.5. steps must be at least 1, as it is the divisor.
    for (std::size_t i = 0; i <= steps; ++i)
        out.push_back({static_cast<double>(i) / static_cast<double>(steps) * (high - low) + low});
    return out;
}

Dataset dataset(std::span<const Point> training, std::span<const Point> test, TargetFn target_of) {
    auto train = expect(Sample::from_points(training, target_of), "finite targets at the problem's points");
    auto tested = expect(Sample::from_points(test, target_of), "finite targets at the problem's points");
    return expect(Dataset::with_test(Dataset{std::move(train), std::nullopt}, std::move(tested)), "the same variables");
}

Regression koza_regression(TargetFn target_of) {
    // The seed is a constant, so the Koza problems share their 20 training points and differ by
    // target alone.
    auto rng = rng::StreamRng::seed_from_u64(20);
    auto training = uniform(rng, 20, 1, -1.0, 1.0);
    auto test = grid(-1.0, 1.0, 100);
    auto data = dataset(training, test, target_of);
    return expect(Regression::make(benchmark_set(1, "Koza's primitive set"), std::move(data)), "the dataset's variable");
}

Regression nguyen_regression(std::uint64_t number, std::size_t variables, TargetFn target_of, double low, double high) {
    // Problem n takes the seeds 2n + 1000 and 2n + 1001, so no two problems share one and training
    // and test points have separate streams: problem 3 uses 1006 and 1007, problem 4 starts at
    // 1008.
    auto train_rng = rng::StreamRng::seed_from_u64(2 * number + 1000);
    auto training = uniform(train_rng, variables == 1 ? 20 : 100, variables, low, high);
    auto test_rng = rng::StreamRng::seed_from_u64(2 * number + 1001);
    auto test = uniform(test_rng, variables == 1 ? 100 : 500, variables, low, high);
    auto data = dataset(training, test, target_of);
    return expect(Regression::make(benchmark_set(variables, "Nguyen's primitive set"), std::move(data)),
                  "the dataset's variables");
}

std::string_view koza1_reference() {
    return "J. R. Koza, Genetic Programming: On the Programming of Computers by Means of Natural Selection, "
           "MIT Press, 1992";
}
std::string_view koza23_reference() {
    return "J. R. Koza, Genetic Programming II: Automatic Discovery of Reusable Programs, MIT Press, 1994";
}
std::string_view nguyen_reference() {
    return "N. Q. Uy, N. X. Hoai, M. O'Neill, R. I. McKay, E. Galvan-Lopez, Semantically-based crossover in "
           "genetic programming: application to real-valued symbolic regression, Genetic Programming and "
           "Evolvable Machines 12(2), 2011";
}
std::string_view nguyen_link() { return "https://doi.org/10.1007/s10710-010-9121-2"; }

double Koza1::target_of(std::span<const double> p) {
    double x = p[0];
    return ((p4(x) + p3(x)) + p2(x)) + x;
}
double Koza2::target_of(std::span<const double> p) {
    double x = p[0];
    // 2x^3 is formed by adding x to itself and multiplying twice. At x = 0.5 this is 0.03125 -
    // 0.25 + 0.5 = 0.28125.
    return (p5(x) - ((x + x) * x) * x) + x;
}
double Koza3::target_of(std::span<const double> p) {
    double x = p[0];
    return (p6(x) - (((x + x) * x) * x) * x) + p2(x);
}
double Nguyen1::target_of(std::span<const double> p) {
    double x = p[0];
    return (p3(x) + p2(x)) + x;
}
// The same polynomial as Koza1, called rather than repeated so that both agree to the last bit;
// the two problems differ in their sampled points.
double Nguyen2::target_of(std::span<const double> p) { return Koza1::target_of(p); }
double Nguyen3::target_of(std::span<const double> p) {
    double x = p[0];
    return (((p5(x) + p4(x)) + p3(x)) + p2(x)) + x;
}
double Nguyen4::target_of(std::span<const double> p) {
    double x = p[0];
    return ((((p6(x) + p5(x)) + p4(x)) + p3(x)) + p2(x)) + x;
}
double Nguyen5::target_of(std::span<const double> p) {
    double x = p[0];
    return math::sin(x * x) * math::cos(x) - 1.0;
}
double Nguyen6::target_of(std::span<const double> p) {
    double x = p[0];
    return math::sin(x) + math::sin(x * x + x);
}
double Nguyen7::target_of(std::span<const double> p) {
    double x = p[0];
    // The points come from 0 up to 2, so both arguments are at least 1 and both logarithms are
    // finite.
    return math::ln(x + 1.0) + math::ln(x * x + 1.0);
}
double Nguyen8::target_of(std::span<const double> p) { return std::sqrt(p[0]); }
double Nguyen9::target_of(std::span<const double> p) { return math::sin(p[0]) + math::sin(p[1] * p[1]); }
double Nguyen10::target_of(std::span<const double> p) {
    return (math::sin(p[0]) + math::sin(p[0])) * math::cos(p[1]);
}
double Nguyen11::target_of(std::span<const double> p) { return math::powf(p[0], p[1]); }
double Nguyen12::target_of(std::span<const double> p) {
    double x = p[0], y = p[1];
    return ((p4(x) - p3(x)) + (0.5 * y) * y) - y;
}

}  // namespace varnexis::gp::regression::problems
