// The transcendental functions of the core, from one portable implementation so
// that every platform and compiler gives the same bits. Nothing in the core may
// call the platform's libm for these (sqrt, fabs, rounding and the four
// arithmetic operations are exact IEEE operations and need no such care).
#pragma once

namespace varnexis::math {

double sin(double x);
double cos(double x);
double tan(double x);
double asin(double x);
double acos(double x);
double atan(double x);
double atan2(double y, double x);
double cbrt(double x);
double cosh(double x);
double sinh(double x);
double tanh(double x);
double exp2(double x);
double log2(double x);
double log10(double x);
double powf(double x, double y);  // the C `pow` in double precision, despite the name
double hypot(double x, double y);
double ln_1p(double x);
double exp_m1(double x);
double ln(double x);
double exp(double x);
double erfc(double x);
double erf(double x);
// e^(x^2) * erfc(x), without the overflow or underflow of the two factors.
double erfcx(double x);

}  // namespace varnexis::math
