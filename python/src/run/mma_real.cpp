// MMA's run path, compiled here only.
#include "control/gradient.hpp"
#include "run/generational.hpp"
#include "run/gradient.hpp"

namespace varnexis_py::run {

Reply run_mma(varnexis::algorithm::mma::Mma method, Context& context) {
    return generational(std::move(method), control::MmaSettings{}, context);
}

}  // namespace varnexis_py::run
