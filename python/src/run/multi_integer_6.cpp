// Every multi-objective algorithm over integer genomes for 6 objectives, compiled here only.
#include "run/moead_impl.hpp"
#include "run/nsga_impl.hpp"
#include "run/sms_emoa_impl.hpp"
#include "run/spea2_impl.hpp"

namespace varnexis_py::run {

VARNEXIS_RUN_MULTI(, IntegerKind, 6)

}  // namespace varnexis_py::run
