// Module functions that give Python the core's own numerics, so that the
// Python package and its tests can reproduce exactly what a run computes.
#pragma once

#include "py.hpp"

// random_real needs the real genome representation; until it is part of the
// core, the function is built and registered only where its header exists.
#if __has_include("genome/real.hpp")
#define VARNEXIS_PY_RANDOM_REAL 1
#endif

namespace varnexis_py::portable {

extern PyMethodDef portable_math_method;
#if VARNEXIS_PY_RANDOM_REAL
extern PyMethodDef random_real_method;
#endif

}  // namespace varnexis_py::portable
