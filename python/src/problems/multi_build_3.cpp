// The multi-objective problems built for 3 objectives, compiled here only.
#include "problems/multi_build_impl.hpp"

namespace varnexis_py::problems {

template MultiNative<3> build<3>(const MultiConfig&);

}  // namespace varnexis_py::problems
