// The multi-objective problems built for 6 objectives, compiled here only.
#include "problems/multi_build_impl.hpp"

namespace varnexis_py::problems {

template MultiNative<6> build<6>(const MultiConfig&);

}  // namespace varnexis_py::problems
