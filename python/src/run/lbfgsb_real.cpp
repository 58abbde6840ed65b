// L-BFGS-B's run path, compiled here only.
#include "control/gradient.hpp"
#include "run/generational.hpp"
#include "run/gradient.hpp"

namespace varnexis_py::run {

Reply run_lbfgsb(varnexis::algorithm::lbfgsb::Lbfgsb method, Context& context) {
    return generational(std::move(method), control::LbfgsbSettings{}, context);
}

}  // namespace varnexis_py::run
