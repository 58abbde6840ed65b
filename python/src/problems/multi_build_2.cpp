// The multi-objective problems built for 2 objectives, compiled here only.
#include "problems/multi_build_impl.hpp"

namespace varnexis_py::problems {

template MultiNative<2> build<2>(const MultiConfig&);

}  // namespace varnexis_py::problems
