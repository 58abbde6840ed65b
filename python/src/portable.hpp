// Module functions that give Python the core's own numerics, so that the
// Python package and its tests can reproduce exactly what a run computes.
#pragma once

#include "py.hpp"

namespace varnexis_py::portable {

extern PyMethodDef portable_math_method;
extern PyMethodDef random_real_method;
extern PyMethodDef das_dennis_method;

}  // namespace varnexis_py::portable
