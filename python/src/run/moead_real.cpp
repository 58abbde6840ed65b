// The MOEA/D path for one genome kind, for 2 to 6 objectives, compiled here only.
#include "run/moead_impl.hpp"

namespace varnexis_py::run {

VARNEXIS_RUN_MOEAD(, RealKind)

}  // namespace varnexis_py::run
