// First-order descent's run path, compiled here only.
#include "control/gradient.hpp"
#include "run/generational.hpp"
#include "run/gradient.hpp"

namespace varnexis_py::run {

Reply run_first_order(varnexis::algorithm::first_order::FirstOrder method, Context& context) {
    return generational(std::move(method), control::FirstOrderSettings{}, context);
}

}  // namespace varnexis_py::run
