// Symbolic regression from Python: `regression_primitives`, the metric names,
// the `Regression` fitness and the built-in benchmarks as `RegressionProblem`.
// Each object keeps its core regression beside the shared set over `Op` that
// its trees belong to; neither ever changes.
#pragma once

#include "numpy.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "gp/regression.hpp"
#include "gp/regression/problems.hpp"
#include "py.hpp"
#include "trees/op.hpp"

namespace varnexis_py::tree_problems {

using varnexis::gp::regression::Metric;
using varnexis::gp::regression::Regression;
using varnexis::gp::regression::problems::RegressionProblem;

// "rmse", "mse" or "mae"; otherwise the message the caller raises as ValueError.
std::expected<Metric, std::string> metric(std::string_view name);
std::string_view metric_name(Metric metric) noexcept;

PyObject* regression_type();
PyObject* regression_problem_type();

// The parts of an object, or null when it is not of the class.
struct RegressionParts {
    const Regression* regression;
    const trees::SetHandle* primitives;
};
std::optional<RegressionParts> regression_of(PyObject* object) noexcept;
std::optional<RegressionParts> regression_problem_of(PyObject* object) noexcept;
// The benchmark's name, e.g. "Koza-1"; the object is a `RegressionProblem`.
std::string_view regression_problem_name(PyObject* object) noexcept;

extern PyMethodDef regression_primitives_method;

}  // namespace varnexis_py::tree_problems
