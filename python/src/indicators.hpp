// The module function `indicator`: quality indicators of a front given as a
// NumPy array, computed by the core for 2 to 6 objectives.
#pragma once

#include "py.hpp"

namespace varnexis_py::indicators {

extern PyMethodDef indicator_method;

}  // namespace varnexis_py::indicators
