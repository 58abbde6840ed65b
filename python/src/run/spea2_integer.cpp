// The SPEA2 path for one genome kind, for 2 to 6 objectives, compiled here only.
#include "run/spea2_impl.hpp"

namespace varnexis_py::run {

VARNEXIS_RUN_SPEA2(, IntegerKind)

}  // namespace varnexis_py::run
