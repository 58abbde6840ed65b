// Regression data as Python objects: `Sample` (points and their targets) and
// `Dataset` (a training sample and an optional test sample), both immutable,
// plus the helpers the regression and Boolean classes share: the checks of
// their tree and sample arguments.
#pragma once

#include "numpy.hpp"

#include <cstddef>
#include <span>
#include <string>

#include "gp/regression.hpp"
#include "py.hpp"
#include "trees/op.hpp"
#include "trees/tree_object.hpp"

namespace varnexis_py::tree_problems {

using varnexis::gp::regression::Dataset;
using varnexis::gp::regression::Sample;
using varnexis::gp::tree::Tree;

// New references to the classes, made once per process; null with the exception set.
PyObject* sample_type();
PyObject* dataset_type();

// A new reference to a class made once per process; null with the exception set.
PyObject* class_reference(PyTypeObject* type, const char* name);

// New objects holding copies; null with the exception set.
py::Ref sample_object(const Sample& sample);
py::Ref dataset_object(const Dataset& dataset);

// The data of an object, or null when it is not of the class.
const Sample* sample_of(PyObject* object) noexcept;
const Dataset* dataset_of(PyObject* object) noexcept;

// Argument converters: a TypeError for an object of another class.
bool to_sample(PyObject* object, const Sample*& out) noexcept;
bool to_dataset(PyObject* object, const Dataset*& out) noexcept;

// A `Tree` argument: its object, whose tree and set stay alive with it.
bool to_tree(PyObject* object, PyObject*& out) noexcept;
// The tree of a `Tree` argument when it belongs to `set` (the same shared set
// or an equal one); null with ValueError set otherwise.
const Tree* tree_in(PyObject* tree, const trees::SetHandle& set);

// False with ValueError set when the sample has fewer variables than the set reads.
bool check_variables(const trees::Set& set, std::size_t variables);

// Wraps a fast-call function for a method table.
inline PyCFunction fast(PyObject* (*f)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// A new 1-D float64 array of the values; null with the exception set.
PyObject* values_array(std::span<const double> values);

// A new str of the text; null with the exception set.
inline PyObject* text_object(std::string_view s) {
    return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

}  // namespace varnexis_py::tree_problems
