// Conversions between the binding's sets over `Op` and the core's sets over
// its two built-in families. The regression and Boolean problem classes keep
// their problem's own set for scoring and show Python the same set over `Op`,
// so that trees made from it belong to the problem.
#pragma once

#include <optional>

#include "gp/boolean.hpp"
#include "gp/regression.hpp"
#include "trees/op.hpp"

namespace varnexis_py::trees {

Set from_logic(const varnexis::gp::primitives::PrimitiveSet<Logic>& set);
Set from_math(const varnexis::gp::primitives::PrimitiveSet<Math>& set);
// Present only when every operation of the set is a built-in real function.
std::optional<varnexis::gp::primitives::PrimitiveSet<Math>> to_math(const Set& set);

}  // namespace varnexis_py::trees
