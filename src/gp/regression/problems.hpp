// The built-in symbolic-regression benchmarks: fixed targets, fixed samples
// drawn from fixed seeds, and one fixed primitive set, each wrapped in a
// Regression whose fitness is the benchmark's fitness.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/fitness_function.hpp"
#include "gp/regression.hpp"
#include "rng.hpp"

namespace varnexis::gp::regression::problems {

using Point = std::vector<double>;
using TargetFn = double (*)(std::span<const double>);

// The common face of the benchmarks. The set, the dataset and the fitness are all read through
// regression(), so a subclass that supplies that one object can't report a dataset other than the
// one its fitness uses.
class RegressionProblem : public engine::FitnessFunction<Tree, std::optional<double>> {
public:
    virtual std::string_view name() const = 0;
    virtual const Regression& regression() const = 0;
    const PrimitiveSet<Math>& primitives() const { return regression().primitives(); }
    const Dataset& dataset() const { return regression().dataset(); }
    virtual double target(std::span<const double> point) const = 0;
    virtual std::string_view formula() const = 0;
    virtual std::string_view reference() const = 0;
    virtual std::optional<std::string_view> reference_url() const = 0;

    // Passes the Regression's answer through unchanged, an empty optional included, so callers
    // have to handle a tree without a fitness.
    std::optional<double> evaluate(const Tree& tree) const override { return regression().evaluate(tree); }
};

// count points of d values, each u * (high - low) + low with u of 52 random bits.
std::vector<Point> uniform(rng::StreamRng& rng, std::size_t count, std::size_t d, double low, double high);
// steps + 1 points of one value from low to high.
std::vector<Point> grid(double low, double high, std::size_t steps);
// Labels both point sets with target_of and joins them. target_of is a plain function pointer, so
// a target can't carry state, and it may read only as many values as each point holds.
Dataset dataset(std::span<const Point> training, std::span<const Point> test, TargetFn target_of);
Regression koza_regression(TargetFn target_of);
// `number` selects the seeds. `variables` sets the length of the points and the sample sizes: one
// variable gets 20 training and 100 test points, two get 100 and 500. It must be 1 or 2, the names
// available to the primitive set.
Regression nguyen_regression(std::uint64_t number, std::size_t variables, TargetFn target_of, double low, double high);

// One benchmark type per problem; B supplies its constants and builds its regression.
template <class B>
class Benchmark : public RegressionProblem {
public:
    // The base is constructed before the B part of the object exists, so build() and the other
    // members taken from B are static and need no object.
    Benchmark() : regression_(B::build()) {}
    std::string_view name() const override { return B::kName; }
    const Regression& regression() const override { return regression_; }
    // Calls the very function that labelled the dataset, so it agrees with the stored targets and
    // also answers for points outside the samples.
    double target(std::span<const double> point) const override { return B::target_of(point); }
    std::string_view formula() const override { return B::kFormula; }
    std::string_view reference() const override { return B::reference_text(); }
    std::optional<std::string_view> reference_url() const override { return B::reference_link(); }

private:
    // Built once by the constructor. The references returned by regression(), primitives() and
    // dataset() lead into it, so they must not outlive the benchmark.
    Regression regression_;
};

// These functions return views of string literals, which last for the whole program, so a caller
// may keep the views.
std::string_view koza1_reference();
std::string_view koza23_reference();
std::string_view nguyen_reference();
std::string_view nguyen_link();

// `ref` names a function, which runs only when reference_text() is called. target_of is merely
// declared here, so a new problem also needs its own definition of it.
#define VARNEXIS_GP_KOZA(Type, label, text, ref)                                               \
    struct Type : Benchmark<Type> {                                                           \
        static constexpr std::string_view kName = label;                                      \
        static constexpr std::string_view kFormula = text;                                    \
        static double target_of(std::span<const double> p);                                   \
        static Regression build() { return koza_regression(&Type::target_of); }               \
        static std::string_view reference_text() { return ref(); }                            \
        static std::optional<std::string_view> reference_link() { return std::nullopt; }      \
    };
// `number` decides the seeds, so it has to be unique among these problems. `vars` must cover each
// coordinate that target_of reads: one that uses p[1] needs 2. `low` and `high` bound the training
// and the test points alike.
#define VARNEXIS_GP_NGUYEN(Type, label, text, number, vars, low, high)                               \
    struct Type : Benchmark<Type> {                                                                  \
        static constexpr std::string_view kName = label;                                             \
        static constexpr std::string_view kFormula = text;                                           \
        static double target_of(std::span<const double> p);                                          \
        static Regression build() { return nguyen_regression(number, vars, &Type::target_of, low, high); } \
        static std::string_view reference_text() { return nguyen_reference(); }                      \
        static std::optional<std::string_view> reference_link() { return nguyen_link(); }            \
    };

// The formula text is only returned by formula(), never parsed. Changing it doesn't change a
// target, so text and target_of have to be kept in step by hand.
VARNEXIS_GP_KOZA(Koza1, "Koza-1", "x^4 + x^3 + x^2 + x", koza1_reference)
VARNEXIS_GP_KOZA(Koza2, "Koza-2", "x^5 - 2x^3 + x", koza23_reference)
VARNEXIS_GP_KOZA(Koza3, "Koza-3", "x^6 - 2x^4 + x^2", koza23_reference)
VARNEXIS_GP_NGUYEN(Nguyen1, "Nguyen-1", "x^3 + x^2 + x", 1, 1, -1.0, 1.0)
VARNEXIS_GP_NGUYEN(Nguyen2, "Nguyen-2", "x^4 + x^3 + x^2 + x", 2, 1, -1.0, 1.0)
VARNEXIS_GP_NGUYEN(Nguyen3, "Nguyen-3", "x^5 + x^4 + x^3 + x^2 + x", 3, 1, -1.0, 1.0)
VARNEXIS_GP_NGUYEN(Nguyen4, "Nguyen-4", "x^6 + x^5 + x^4 + x^3 + x^2 + x", 4, 1, -1.0, 1.0)
VARNEXIS_GP_NGUYEN(Nguyen5, "Nguyen-5", "sin(x^2) cos(x) - 1", 5, 1, -1.0, 1.0)
VARNEXIS_GP_NGUYEN(Nguyen6, "Nguyen-6", "sin(x) + sin(x + x^2)", 6, 1, -1.0, 1.0)
VARNEXIS_GP_NGUYEN(Nguyen7, "Nguyen-7", "ln(x + 1) + ln(x^2 + 1)", 7, 1, 0.0, 2.0)
VARNEXIS_GP_NGUYEN(Nguyen8, "Nguyen-8", "sqrt(x)", 8, 1, 0.0, 4.0)
VARNEXIS_GP_NGUYEN(Nguyen9, "Nguyen-9", "sin(x) + sin(y^2)", 9, 2, -1.0, 1.0)
VARNEXIS_GP_NGUYEN(Nguyen10, "Nguyen-10", "2 sin(x) cos(y)", 10, 2, -1.0, 1.0)
VARNEXIS_GP_NGUYEN(Nguyen11, "Nguyen-11", "x^y", 11, 2, 0.0, 1.0)
VARNEXIS_GP_NGUYEN(Nguyen12, "Nguyen-12", "x^4 - x^3 + y^2/2 - y", 12, 2, -1.0, 1.0)

#undef VARNEXIS_GP_KOZA
#undef VARNEXIS_GP_NGUYEN

}  // namespace varnexis::gp::regression::problems
