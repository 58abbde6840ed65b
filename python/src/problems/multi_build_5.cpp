// The multi-objective problems built for 5 objectives, compiled here only.
#include "problems/multi_build_impl.hpp"

namespace varnexis_py::problems {

template MultiNative<5> build<5>(const MultiConfig&);

}  // namespace varnexis_py::problems
