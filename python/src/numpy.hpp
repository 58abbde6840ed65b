// The NumPy C API for every translation unit of the module. The API table is
// one symbol shared by the whole module and filled once, at module exec.
#pragma once

#include "py.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL varnexis_py_ARRAY_API
#ifndef VARNEXIS_PY_NUMPY_IMPORT
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
#include <numpy/arrayscalars.h>

namespace varnexis_py::numpy {

// Fills the API table; false with a Python exception set on failure.
bool import() noexcept;

}  // namespace varnexis_py::numpy
