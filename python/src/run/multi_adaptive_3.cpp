// Every multi-objective algorithm over self-adaptive real genomes for 3 objectives, compiled here only.
#include "run/moead_impl.hpp"
#include "run/nsga_impl.hpp"
#include "run/sms_emoa_impl.hpp"
#include "run/spea2_impl.hpp"

namespace varnexis_py::run {

VARNEXIS_RUN_MULTI(, AdaptiveKind, 3)

}  // namespace varnexis_py::run
