// The run paths of the gradient methods (first-order descent, L-BFGS-B, MMA)
// and of a continuation over one of them. Building is shared: a continuation
// builds its inner method exactly as a lone run does.
#pragma once

#include <expected>
#include <string>
#include <variant>

#include "algorithm/first_order.hpp"
#include "algorithm/lbfgsb.hpp"
#include "algorithm/mma.hpp"
#include "config/algorithms.hpp"
#include "run/dispatch.hpp"

namespace varnexis_py::run {

using GradientMethod = std::variant<varnexis::algorithm::first_order::FirstOrder,
                                    varnexis::algorithm::lbfgsb::Lbfgsb, varnexis::algorithm::mma::Mma>;

// A "first_order", "lbfgsb" or "mma" record built for the run's one
// objective; any other kind is refused with the continuation's message.
std::expected<GradientMethod, std::string> gradient_method(const RealKind::Rep& representation,
                                                           const config::Algorithm& record, const Context& context);

Reply run_first_order(varnexis::algorithm::first_order::FirstOrder method, Context& context);
Reply run_lbfgsb(varnexis::algorithm::lbfgsb::Lbfgsb method, Context& context);
Reply run_mma(varnexis::algorithm::mma::Mma method, Context& context);
Reply run_continuation(RealKind::Rep representation, const config::Continuation& record, Context& context);

}  // namespace varnexis_py::run
