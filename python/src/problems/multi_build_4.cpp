// The multi-objective problems built for 4 objectives, compiled here only.
#include "problems/multi_build_impl.hpp"

namespace varnexis_py::problems {

template MultiNative<4> build<4>(const MultiConfig&);

}  // namespace varnexis_py::problems
