// The NSGA-II path for one genome kind, for 2 to 6 objectives, compiled here only.
#include "run/nsga_impl.hpp"

namespace varnexis_py::run {

VARNEXIS_RUN_NSGA2(, IntegerKind)

}  // namespace varnexis_py::run
