// The two text forms of 64-bit floats used in messages.
//   plain: shortest round-trip digits, never an exponent, no fraction on whole
//          numbers (2, -0, 0.25, 100000000000000000000), NaN, inf, -inf.
//   debug: the same digits with ".0" on whole numbers (2.0, -0.0); exponent form
//          with a lower-case e and no plus sign when the magnitude is at least
//          1e16 or below 1e-4 and not zero (1e16, 1.5e-5); NaN, inf, -inf.
#pragma once

#include <string>

namespace varnexis::text {

std::string plain(double x);
std::string debug(double x);
// An inclusive range in the debugging form: "0.0..=1.0".
std::string debug_range(double lo, double hi);

}  // namespace varnexis::text
