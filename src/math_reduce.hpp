// Reduction of an angle to the interval [-pi/4, pi/4] around a multiple of
// pi/2, for the trigonometric functions of math.hpp. Internal to the math
// module; nothing else should need it.
#pragma once

namespace varnexis::math::reduce {

// x = n * pi/2 + (hi + lo) with |hi + lo| <= ~pi/4, hi + lo carrying well over
// 53 bits of the remainder so that the kernels can use lo as a correction.
struct Reduced {
    int n;  // only n mod 4 matters to the callers, but the sign is kept
    double hi;
    double lo;
};

// The caller handles |x| <= ~pi/4 (no reduction needed) and inf/NaN before
// calling; any finite x is accepted.
Reduced rem_pio2(double x);

}  // namespace varnexis::math::reduce
