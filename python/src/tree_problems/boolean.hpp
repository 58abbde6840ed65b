// The Boolean problems as Python objects (`BooleanProblem`) and `WithSize`,
// which pairs a tree fitness with the tree's size for NSGA-II.
#pragma once

#include "numpy.hpp"

#include <optional>

#include "trees/op.hpp"
#include "tree_problems/tree_fitness.hpp"

namespace varnexis_py::tree_problems {

PyObject* boolean_problem_type();
PyObject* with_size_type();

struct BooleanParts {
    const Boolean* problem;
    const trees::SetHandle* primitives;
};
// The parts of an object, or nothing when it is not of the class.
std::optional<BooleanParts> boolean_of(PyObject* object) noexcept;
const TreeFitness* with_size_of(PyObject* object) noexcept;

}  // namespace varnexis_py::tree_problems
