// The SMS-EMOA path for one genome kind, for 2 to 6 objectives, compiled here only.
#include "run/sms_emoa_impl.hpp"

namespace varnexis_py::run {

VARNEXIS_RUN_SMS_EMOA(, PermutationKind)

}  // namespace varnexis_py::run
