// Symbolic regression: the op type of the built-in real functions and of
// variables, the regression data, and the fitness that scores a tree by its
// error on the training sample after optional linear scaling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compact.hpp"
#include "engine/fitness_function.hpp"
#include "error.hpp"
#include "gp/evaluate.hpp"
#include "gp/primitives.hpp"
#include "gp/tree.hpp"

namespace varnexis::gp::regression {

using primitives::Constants;
using primitives::PrimitiveSet;
using tree::Tree;

inline constexpr std::size_t kMaxVariables = std::size_t{1} << 16;

// A real function of the built-in set, or a variable of the sample.
class Math {
public:
    enum class Kind : std::uint16_t {
        Add, Sub, Mul, Div, Aq, Neg, Inv, Square, Cube, Sin, Cos, Exp, Log, Sqrt, Tanh, Abs,
        ProtectedDiv, ProtectedLog, ProtectedSqrt, Variable,
    };
    static constexpr std::uint32_t kVariants = 20;

    constexpr Math(Kind k = Kind::Add) noexcept : kind_(k) {}  // NOLINT: implicit, `Math::Kind::Sin` is a Math
    static constexpr Math variable(std::uint16_t i) noexcept {
        Math m(Kind::Variable);
        m.index_ = i;
        return m;
    }

    Kind kind() const noexcept { return kind_; }
    std::uint16_t index() const noexcept { return index_; }
    std::size_t arity() const noexcept;
    // The primitive name a built-in function gets in a set: "add", "pdiv", ...
    std::string_view set_name() const noexcept;
    // The variant's name: "Add", "ProtectedDiv", "Variable", ...
    std::string_view variant_name() const noexcept;
    // The built-in function of a set name; variables have no set name.
    static std::optional<Math> from_set_name(std::string_view name) noexcept;

    // Fills `out` with the op's value at every point; a variable copies its column.
    static void apply_columns(const Math& op, std::span<const std::span<const double>> args,
                              std::span<const std::vector<double>> variables, std::span<double> out);
    // A variable's column (its first `points` values) to read in place of a
    // copy; empty for every other op.
    static std::span<const double> given_column(const Math& op, std::span<const std::vector<double>> variables,
                                                std::size_t points);

    // "Add" for a function, {"Variable":3} for the variable.
    void write_json(std::string& out) const;

    void write(compact::Writer& w) const;
    static compact::Decoded<Math> read(compact::Reader& r);

    friend bool operator==(const Math& a, const Math& b) noexcept {
        return a.kind_ == b.kind_ && (a.kind_ != Kind::Variable || a.index_ == b.index_);
    }

private:
    Kind kind_;
    std::uint16_t index_ = 0;
};

// One variable column per variable and the target of every point.
class Sample {
public:
    static Result<Sample> make(std::vector<std::vector<double>> x, std::vector<double> y);
    static Result<Sample> from_points(std::span<const std::vector<double>> points,
                                      const std::function<double(std::span<const double>)>& target);

    const std::vector<std::vector<double>>& x() const noexcept { return x_; }
    const std::vector<double>& y() const noexcept { return y_; }
    std::size_t points() const noexcept { return y_.size(); }
    std::size_t variables() const noexcept { return x_.size(); }

    friend bool operator==(const Sample&, const Sample&) = default;

private:
    Sample(std::vector<std::vector<double>> x, std::vector<double> y) : x_(std::move(x)), y_(std::move(y)) {}
    std::vector<std::vector<double>> x_;
    std::vector<double> y_;
};

struct Dataset {
    Sample training;
    std::optional<Sample> test;

    static Result<Dataset> with_test(Dataset dataset, Sample test);
    friend bool operator==(const Dataset&, const Dataset&) = default;
};

enum class Metric : std::uint8_t { Rmse = 0, Mse = 1, Mae = 2 };

struct Scaling {
    double intercept = 0;
    double slope = 1;
    friend bool operator==(const Scaling&, const Scaling&) = default;
};

// A one-type ("real") set of the given functions, then the variables, with
// optional constants.
Result<PrimitiveSet<Math>> primitives(std::span<const Math> functions, std::span<const std::string> variables,
                                      std::optional<Constants> constants = std::nullopt);

class Regression : public engine::FitnessFunction<Tree, std::optional<double>> {
public:
    static Result<Regression> make(PrimitiveSet<Math> primitives, Dataset dataset);

    Regression(const Regression&) = default;
    Regression& operator=(const Regression&) = default;

    const PrimitiveSet<Math>& primitives() const noexcept { return primitives_; }
    const Dataset& dataset() const noexcept { return dataset_; }

    Metric metric = Metric::Rmse;
    bool linear_scaling = true;

    // The error on the training sample after scaling, or none for unusable outputs.
    std::optional<double> evaluate(const Tree& tree) const override;

    // Evaluates the tree on `sample` with the thread's column pool and hands
    // the result column to `consume`, which must copy what it keeps.
    template <class F>
    decltype(auto) with_values(const Sample& sample, const Tree& tree, F&& consume) const {
        return evaluate::with_thread_columns(sample.points(), [&](evaluate::Columns& pool) -> decltype(auto) {
            auto view = tree.evaluate_columns(primitives_, pool,
                                              [&](const Math& op, std::span<const std::span<const double>> args,
                                                  std::span<double> out) { Math::apply_columns(op, args, sample.x(), out); },
                                              [&](const Math& op) { return Math::given_column(op, sample.x(), sample.points()); });
            return std::forward<F>(consume)(view);
        });
    }

    std::vector<double> values(const Sample& sample, const Tree& tree) const;
    std::optional<Scaling> scaling(const Tree& tree) const;
    std::optional<Scaling> scaling_of(std::span<const double> outputs, const Sample& sample) const;
    double scaled(double output, const Scaling& s) const { return linear_scaling ? output * s.slope + s.intercept : output; }
    // The error of the outputs, scaled with `s`, against the sample's targets.
    std::optional<double> error_of(std::span<const double> outputs, const Scaling& s, const Sample& sample) const;
    std::optional<double> error(const Tree& tree, const Sample& sample) const;
    std::optional<std::vector<double>> predict(const Tree& tree, const Sample& sample) const;
    std::string display(const Tree& tree) const;

private:
    Regression(PrimitiveSet<Math> p, Dataset d) : primitives_(std::move(p)), dataset_(std::move(d)) {}
    PrimitiveSet<Math> primitives_;
    Dataset dataset_;
};

}  // namespace varnexis::gp::regression
