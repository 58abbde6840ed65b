// Trigonometric and inverse trigonometric functions, cube root, hypot, log10,
// ln_1p, exp_m1 and tanh. These are the classic minimax-kernel algorithms,
// written with plain IEEE operations in a fixed evaluation order so that the
// bits do not depend on the platform: no libm call, no fused multiply-add
// (the build forbids contraction), no extended precision.
//
// Domain errors (sin of infinity, asin of 2, log10 of a negative number, ...)
// return the one quiet NaN 0x7FF8000000000000 rather than whatever NaN the
// processor's invalid operation yields, which differs between architectures.
// A NaN argument comes back through ordinary arithmetic, keeping its payload.
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "math.hpp"
#include "math_reduce.hpp"

namespace varnexis::math {
namespace {

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }
double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }
std::uint32_t high_word(double x) { return static_cast<std::uint32_t>(bits(x) >> 32); }
std::uint32_t low_word(double x) { return static_cast<std::uint32_t>(bits(x)); }
double clear_low_word(double x) { return from_bits(bits(x) & 0xffffffff00000000ULL); }

constexpr double kDomainNaN = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});

// ---------------------------------------------------------------------------
// Kernels on [-pi/4, pi/4]; y is the low part of the reduced argument.

double sin_kernel(double x, double y, bool has_tail) {
    constexpr double S1 = -1.66666666666666324348e-01;
    constexpr double S2 = 8.33333333332248946124e-03;
    constexpr double S3 = -1.98412698298579493134e-04;
    constexpr double S4 = 2.75573137070700676789e-06;
    constexpr double S5 = -2.50507602534068634195e-08;
    constexpr double S6 = 1.58969099521155010221e-10;
    const double z = x * x;
    const double w = z * z;
    const double r = S2 + z * (S3 + z * S4) + z * w * (S5 + z * S6);
    const double v = z * x;
    if (!has_tail) return x + v * (S1 + z * r);
    return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

double cos_kernel(double x, double y) {
    constexpr double C1 = 4.16666666666666019037e-02;
    constexpr double C2 = -1.38888888888741095749e-03;
    constexpr double C3 = 2.48015872894767294178e-05;
    constexpr double C4 = -2.75573143513906633035e-07;
    constexpr double C5 = 2.08757232129817482790e-09;
    constexpr double C6 = -1.13596475577881948265e-11;
    const double z = x * x;
    double w = z * z;
    const double r = z * (C1 + z * (C2 + z * C3)) + w * w * (C4 + z * (C5 + z * C6));
    const double hz = 0.5 * z;
    w = 1.0 - hz;
    // 1 - hz loses the low bits of hz; (1 - w) - hz puts them back.
    return w + (((1.0 - w) - hz) + (z * r - x * y));
}

constexpr double kPiOver4 = 7.85398163397448278999e-01;
constexpr double kPiOver4Lo = 3.06161699786838301793e-17;

// tan(x + y) when odd is false, -1/tan(x + y) when it is true.
double tan_kernel(double x, double y, bool odd) {
    constexpr double T[] = {
        3.33333333333334091986e-01,  1.33333333333201242699e-01, 5.39682539762260521377e-02,
        2.18694882948595424599e-02,  8.86323982359930005737e-03, 3.59207910759131235356e-03,
        1.45620945432529025516e-03,  5.88041240820264096874e-04, 2.46463134818469906812e-04,
        7.81794442939557092300e-05,  7.14072491382608190305e-05, -1.85586374855275456654e-05,
        2.59073051863633712884e-05,
    };
    const std::uint32_t hx = high_word(x);
    const bool big = (hx & 0x7fffffff) >= 0x3FE59428;  // |x| >= 0.6744
    bool negative = false;
    if (big) {
        // tan(pi/4 - x') converges faster than the polynomial near pi/4.
        negative = (hx >> 31) != 0;
        if (negative) {
            x = -x;
            y = -y;
        }
        x = (kPiOver4 - x) + (kPiOver4Lo - y);
        y = 0.0;
    }
    const double z = x * x;
    double w = z * z;
    // Odd and even terms apart, for a shorter dependency chain.
    double r = T[1] + w * (T[3] + w * (T[5] + w * (T[7] + w * (T[9] + w * T[11]))));
    double v = z * (T[2] + w * (T[4] + w * (T[6] + w * (T[8] + w * (T[10] + w * T[12])))));
    double s = z * x;
    r = y + z * (s * (r + v) + y) + s * T[0];
    w = x + r;
    if (big) {
        s = odd ? -1.0 : 1.0;
        v = s - 2.0 * (x + (r - w * w / (w + s)));
        return negative ? -v : v;
    }
    if (!odd) return w;
    // -1/(x + r) in one division errs by up to 2 ulp; split both the
    // denominator and the quotient to get the low bits right.
    const double w0 = clear_low_word(w);
    v = r - (w0 - x);  // w0 + v = r + x
    const double a = -1.0 / w;
    const double a0 = clear_low_word(a);
    return a0 + a * (1.0 + a0 * w0 + a0 * v);
}

// ---------------------------------------------------------------------------
// Inverse functions.

constexpr double kPiOver2Hi = 1.57079632679489655800e+00;
constexpr double kPiOver2Lo = 6.12323399573676603587e-17;

// asin(x) = x + x^3 R(x^2) on [0, 0.5], R a rational minimax approximation.
double asin_r(double z) {
    constexpr double pS0 = 1.66666666666666657415e-01;
    constexpr double pS1 = -3.25565818622400915405e-01;
    constexpr double pS2 = 2.01212532134862925881e-01;
    constexpr double pS3 = -4.00555345006794114027e-02;
    constexpr double pS4 = 7.91534994289814532176e-04;
    constexpr double pS5 = 3.47933107596021167570e-05;
    constexpr double qS1 = -2.40339491173441421878e+00;
    constexpr double qS2 = 2.02094576023350569471e+00;
    constexpr double qS3 = -6.88283971605453293030e-01;
    constexpr double qS4 = 7.70381505559019352791e-02;
    const double p = z * (pS0 + z * (pS1 + z * (pS2 + z * (pS3 + z * (pS4 + z * pS5)))));
    const double q = 1.0 + z * (qS1 + z * (qS2 + z * (qS3 + z * qS4)));
    return p / q;
}

// atan on [-7/16, 7/16] after the reduction below; id selects the breakpoint
// atan(0.5), atan(1), atan(1.5) or atan(inf) whose value is added back.
constexpr double kAtanHi[] = {
    4.63647609000806093515e-01,
    7.85398163397448278999e-01,
    9.82793723247329054082e-01,
    1.57079632679489655800e+00,
};
constexpr double kAtanLo[] = {
    2.26987774529616870924e-17,
    3.06161699786838301793e-17,
    1.39033110312309984516e-17,
    6.12323399573676603587e-17,
};

constexpr double kPi = 3.1415926535897931160E+00;
constexpr double kPiLo = 1.2246467991473531772E-16;

// ---------------------------------------------------------------------------
// Shared by log10 and ln_1p: ln(1 + f) = f - f^2/2 + s (f^2/2 + R(s^2)), with
// s = f / (2 + f) and R a minimax polynomial.

constexpr double Lg1 = 6.666666666666735130e-01;
constexpr double Lg2 = 3.999999999940941908e-01;
constexpr double Lg3 = 2.857142874366239149e-01;
constexpr double Lg4 = 2.222219843214978396e-01;
constexpr double Lg5 = 1.818357216161805012e-01;
constexpr double Lg6 = 1.531383769920937332e-01;
constexpr double Lg7 = 1.479819860511658591e-01;

double log_r(double z) {
    const double w = z * z;
    const double t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
    const double t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
    return t2 + t1;
}

constexpr double kLn2Hi = 6.93147180369123816490e-01;  // low 32 bits zero: k * kLn2Hi is exact
constexpr double kLn2Lo = 1.90821492927058770002e-10;

}  // namespace

// ---------------------------------------------------------------------------

double sin(double x) {
    const std::uint32_t ix = high_word(x) & 0x7fffffff;
    if (ix <= 0x3fe921fb) {               // |x| ~< pi/4
        if (ix < 0x3e500000) return x;    // |x| < 2^-26: sin x rounds to x
        return sin_kernel(x, 0.0, false);
    }
    if (ix >= 0x7ff00000) return std::isnan(x) ? x - x : kDomainNaN;
    const reduce::Reduced r = reduce::rem_pio2(x);
    switch (r.n & 3) {
        case 0: return sin_kernel(r.hi, r.lo, true);
        case 1: return cos_kernel(r.hi, r.lo);
        case 2: return -sin_kernel(r.hi, r.lo, true);
        default: return -cos_kernel(r.hi, r.lo);
    }
}

double cos(double x) {
    const std::uint32_t ix = high_word(x) & 0x7fffffff;
    if (ix <= 0x3fe921fb) {                 // |x| ~< pi/4
        if (ix < 0x3e46a09e) return 1.0;    // |x| < 2^-27 sqrt(2): cos x rounds to 1
        return cos_kernel(x, 0.0);
    }
    if (ix >= 0x7ff00000) return std::isnan(x) ? x - x : kDomainNaN;
    const reduce::Reduced r = reduce::rem_pio2(x);
    switch (r.n & 3) {
        case 0: return cos_kernel(r.hi, r.lo);
        case 1: return -sin_kernel(r.hi, r.lo, true);
        case 2: return -cos_kernel(r.hi, r.lo);
        default: return sin_kernel(r.hi, r.lo, true);
    }
}

double tan(double x) {
    const std::uint32_t ix = high_word(x) & 0x7fffffff;
    if (ix <= 0x3fe921fb) {               // |x| ~< pi/4
        if (ix < 0x3e400000) return x;    // |x| < 2^-27: tan x rounds to x
        return tan_kernel(x, 0.0, false);
    }
    if (ix >= 0x7ff00000) return std::isnan(x) ? x - x : kDomainNaN;
    const reduce::Reduced r = reduce::rem_pio2(x);
    return tan_kernel(r.hi, r.lo, (r.n & 1) != 0);
}

double asin(double x) {
    const std::uint32_t hx = high_word(x);
    const std::uint32_t ix = hx & 0x7fffffff;
    if (ix >= 0x3ff00000) {  // |x| >= 1 or NaN
        if (((ix - 0x3ff00000) | low_word(x)) == 0) return x * kPiOver2Hi;  // +-1
        return std::isnan(x) ? x - x : kDomainNaN;
    }
    if (ix < 0x3fe00000) {  // |x| < 0.5
        // Normal |x| < 2^-26: the cubic term is below half an ulp. (Subnormals
        // take the formula, where x * x is zero anyway.)
        if (ix < 0x3e500000 && ix >= 0x00100000) return x;
        return x + x * asin_r(x * x);
    }
    // 0.5 <= |x| < 1: asin(x) = pi/2 - 2 asin(sqrt((1 - |x|) / 2)).
    const double z = (1.0 - std::fabs(x)) * 0.5;
    const double s = std::sqrt(z);
    const double r = asin_r(z);
    double result;
    if (ix >= 0x3fef3333) {  // |x| > 0.975
        result = kPiOver2Hi - (2 * (s + s * r) - kPiOver2Lo);
    } else {
        // f + c = sqrt(z) with f exact to 21 bits, so 2f can be subtracted
        // from pi/4 without losing the low part.
        const double f = clear_low_word(s);
        const double c = (z - f * f) / (s + f);
        result = 0.5 * kPiOver2Hi - (2 * s * r - (kPiOver2Lo - 2 * c) - (0.5 * kPiOver2Hi - 2 * f));
    }
    return (hx >> 31) != 0 ? -result : result;
}

double acos(double x) {
    const std::uint32_t hx = high_word(x);
    const std::uint32_t ix = hx & 0x7fffffff;
    if (ix >= 0x3ff00000) {  // |x| >= 1 or NaN
        if (((ix - 0x3ff00000) | low_word(x)) == 0) return (hx >> 31) != 0 ? 2 * kPiOver2Hi : 0.0;
        return std::isnan(x) ? x - x : kDomainNaN;
    }
    if (ix < 0x3fe00000) {                         // |x| < 0.5
        if (ix <= 0x3c600000) return kPiOver2Hi;   // |x| < 2^-57
        return kPiOver2Hi - (x - (kPiOver2Lo - x * asin_r(x * x)));
    }
    if ((hx >> 31) != 0) {  // x <= -0.5: acos(x) = pi - 2 asin(sqrt((1 + x) / 2))
        const double z = (1.0 + x) * 0.5;
        const double s = std::sqrt(z);
        const double w = asin_r(z) * s - kPiOver2Lo;
        return 2 * (kPiOver2Hi - (s + w));
    }
    // x >= 0.5: acos(x) = 2 asin(sqrt((1 - x) / 2)), the square root split
    // into a 21-bit head and a correction.
    const double z = (1.0 - x) * 0.5;
    const double s = std::sqrt(z);
    const double df = clear_low_word(s);
    const double c = (z - df * df) / (s + df);
    const double w = asin_r(z) * s + c;
    return 2 * (df + w);
}

double atan(double x) {
    constexpr double aT[] = {
        3.33333333333329318027e-01,  -1.99999999998764832476e-01, 1.42857142725034663711e-01,
        -1.11111104054623557880e-01, 9.09088713343650656196e-02,  -7.69187620504482999495e-02,
        6.66107313738753120669e-02,  -5.83357013379057348645e-02, 4.97687799461593236017e-02,
        -3.65315727442169155270e-02, 1.62858201153657823623e-02,
    };
    const std::uint32_t hx = high_word(x);
    const bool negative = (hx >> 31) != 0;
    const std::uint32_t ix = hx & 0x7fffffff;
    if (ix >= 0x44100000) {  // |x| >= 2^66: atan is pi/2 to the last bit
        if (std::isnan(x)) return x + x;
        return negative ? -kAtanHi[3] : kAtanHi[3];
    }
    int id;
    if (ix < 0x3fdc0000) {               // |x| < 7/16
        if (ix < 0x3e400000) return x;   // |x| < 2^-27
        id = -1;
    } else {
        x = std::fabs(x);
        if (ix < 0x3ff30000) {      // |x| < 19/16
            if (ix < 0x3fe60000) {  // 7/16 <= |x| < 11/16
                id = 0;
                x = (2.0 * x - 1.0) / (2.0 + x);
            } else {  // 11/16 <= |x| < 19/16
                id = 1;
                x = (x - 1.0) / (x + 1.0);
            }
        } else if (ix < 0x40038000) {  // 19/16 <= |x| < 39/16
            id = 2;
            x = (x - 1.5) / (1.0 + 1.5 * x);
        } else {  // 39/16 <= |x| < 2^66
            id = 3;
            x = -1.0 / x;
        }
    }
    double z = x * x;
    const double w = z * z;
    // Odd and even coefficients apart, summed at the end.
    const double s1 = z * (aT[0] + w * (aT[2] + w * (aT[4] + w * (aT[6] + w * (aT[8] + w * aT[10])))));
    const double s2 = w * (aT[1] + w * (aT[3] + w * (aT[5] + w * (aT[7] + w * aT[9]))));
    if (id < 0) return x - x * (s1 + s2);
    z = kAtanHi[id] - (x * (s1 + s2) - kAtanLo[id] - x);
    return negative ? -z : z;
}

double atan2(double y, double x) {
    if (std::isnan(x) || std::isnan(y)) return x + y;
    const std::uint32_t hx_full = high_word(x);
    const std::uint32_t hy_full = high_word(y);
    const std::uint32_t lx = low_word(x);
    const std::uint32_t ly = low_word(y);
    if (((hx_full - 0x3ff00000) | lx) == 0) return atan(y);  // x == 1
    const unsigned m = ((hy_full >> 31) & 1) | ((hx_full >> 30) & 2);  // 2 * sign(x) + sign(y)
    const std::uint32_t ix = hx_full & 0x7fffffff;
    const std::uint32_t iy = hy_full & 0x7fffffff;

    if ((iy | ly) == 0) {  // y = +-0
        switch (m) {
            case 0:
            case 1: return y;
            case 2: return kPi;
            default: return -kPi;
        }
    }
    if ((ix | lx) == 0) return (m & 1) != 0 ? -kPi / 2 : kPi / 2;  // x = +-0
    if (ix == 0x7ff00000) {  // x = +-inf
        if (iy == 0x7ff00000) {
            switch (m) {
                case 0: return kPi / 4;
                case 1: return -kPi / 4;
                case 2: return 3 * kPi / 4;
                default: return -3 * kPi / 4;
            }
        }
        switch (m) {
            case 0: return 0.0;
            case 1: return -0.0;
            case 2: return kPi;
            default: return -kPi;
        }
    }
    // |y / x| > 2^64 (or y infinite): the angle is pi/2 to the last bit.
    if (ix + (64u << 20) < iy || iy == 0x7ff00000) return (m & 1) != 0 ? -kPi / 2 : kPi / 2;

    double z;
    if ((m & 2) != 0 && iy + (64u << 20) < ix) {
        z = 0.0;  // |y / x| < 2^-64 with x < 0: the result is +-pi; skip the underflowing quotient
    } else {
        z = atan(std::fabs(y / x));
    }
    switch (m) {
        case 0: return z;
        case 1: return -z;
        case 2: return kPi - (z - kPiLo);
        default: return (z - kPiLo) - kPi;
    }
}

double cbrt(double x) {
    // Exponent bias split for the first guess: (1023 - 1023/3 - 0.03306235651) * 2^20,
    // and the same with 54/3 less for subnormals scaled by 2^54.
    constexpr std::uint32_t B1 = 715094163;
    constexpr std::uint32_t B2 = 696219795;
    // |1/cbrt(x) - p(x)| < 2^-23.5
    constexpr double P0 = 1.87595182427177009643;
    constexpr double P1 = -1.88497979543377169875;
    constexpr double P2 = 1.621429720105354466140;
    constexpr double P3 = -0.758397934778766047437;
    constexpr double P4 = 0.145996192886612446982;

    std::uint32_t hx = high_word(x) & 0x7fffffff;
    if (hx >= 0x7ff00000) return x + x;  // NaN, +-inf

    std::uint64_t u;
    if (hx < 0x00100000) {  // zero or subnormal
        u = bits(x * 0x1p54);
        hx = static_cast<std::uint32_t>(u >> 32) & 0x7fffffff;
        if (hx == 0) return x;  // +-0
        hx = hx / 3 + B2;
    } else {
        u = bits(x);
        hx = hx / 3 + B1;
    }
    // First guess, good to about 5 bits: the exponent divided by three.
    u &= std::uint64_t{1} << 63;
    u |= static_cast<std::uint64_t>(hx) << 32;
    double t = from_bits(u);

    // Polynomial step to about 23 bits.
    double r = (t * t) * (t / x);
    t = t * ((P0 + r * (P1 + r * P2)) + ((r * r) * r) * (P3 + r * P4));

    // Round t to 22 bits, away from zero, so that t*t is exact and the last
    // step errs only in one direction.
    t = from_bits((bits(t) + 0x80000000) & 0xffffffffc0000000ULL);

    // One Newton step to 53 bits.
    const double s = t * t;
    r = x / s;
    const double w = t + t;
    r = (r - t) / (w + r);
    return t + t * r;
}

double hypot(double x, double y) {
    // Dekker split: hi = v*v rounded, lo its exact error (for |v| where
    // neither the square overflows nor the tail underflows).
    auto square = [](double v, double& hi, double& lo) {
        const double c = v * (0x1p27 + 1);
        const double vh = v - c + c;
        const double vl = v - vh;
        hi = v * v;
        lo = vh * vh - hi + 2 * vh * vl + vl * vl;
    };

    std::uint64_t ux = bits(x) & (~std::uint64_t{0} >> 1);
    std::uint64_t uy = bits(y) & (~std::uint64_t{0} >> 1);
    if (ux < uy) std::swap(ux, uy);  // |x| >= |y|, NaN above infinity
    const int ex = static_cast<int>(ux >> 52);
    const int ey = static_cast<int>(uy >> 52);
    x = from_bits(ux);
    y = from_bits(uy);
    if (ey == 0x7ff) return y;  // both inf or NaN; an infinity wins over a NaN
    if (ex == 0x7ff || uy == 0) return x;
    if (ex - ey > 64) return x + y;  // y^2 is far below half an ulp of x^2

    // Keep the squares finite and their tails normal.
    double z = 1.0;
    if (ex > 0x3ff + 510) {
        z = 0x1p700;
        x *= 0x1p-700;
        y *= 0x1p-700;
    } else if (ey < 0x3ff - 450) {
        z = 0x1p-700;
        x *= 0x1p700;
        y *= 0x1p700;
    }
    double hx, lx, hy, ly;
    square(x, hx, lx);
    square(y, hy, ly);
    return z * std::sqrt(ly + lx + hy + hx);
}

double log10(double x) {
    constexpr double kInvLn10Hi = 4.34294481878168880939e-01;  // low 32 bits zero
    constexpr double kInvLn10Lo = 2.50829467116452752298e-11;
    constexpr double kLog10Of2Hi = 3.01029995663611771306e-01;  // k * it is exact
    constexpr double kLog10Of2Lo = 3.69423907715893078616e-13;

    std::uint64_t u = bits(x);
    std::uint32_t hx = static_cast<std::uint32_t>(u >> 32);
    int k = 0;
    if (hx < 0x00100000 || (hx >> 31) != 0) {
        if ((u << 1) == 0) return -1.0 / (x * x);  // +-0: -inf
        if ((hx >> 31) != 0) return std::isnan(x) ? x - x : kDomainNaN;
        // Subnormal: scale into the normal range.
        k -= 54;
        x *= 0x1p54;
        u = bits(x);
        hx = static_cast<std::uint32_t>(u >> 32);
    } else if (hx >= 0x7ff00000) {
        return x;  // +inf or NaN
    } else if (hx == 0x3ff00000 && (u << 32) == 0) {
        return 0.0;
    }

    // x = 2^k (1 + f) with 1 + f in [sqrt(2)/2, sqrt(2)).
    hx += 0x3ff00000 - 0x3fe6a09e;
    k += static_cast<int>(hx >> 20) - 0x3ff;
    hx = (hx & 0x000fffff) + 0x3fe6a09e;
    u = static_cast<std::uint64_t>(hx) << 32 | (u & 0xffffffff);
    x = from_bits(u);

    const double f = x - 1.0;
    const double hfsq = 0.5 * f * f;
    const double s = f / (2.0 + f);
    const double R = log_r(s * s);

    // ln(1 + f) = hi + lo with hi exact to 32 bits, so that its product with
    // the 32-bit head of 1/ln 10 is exact.
    const double hi = clear_low_word(f - hfsq);
    const double lo = f - hi - hfsq + s * (hfsq + R);

    double val_hi = hi * kInvLn10Hi;
    const double dk = k;
    const double yk = dk * kLog10Of2Hi;
    double val_lo = dk * kLog10Of2Lo + (lo + hi) * kInvLn10Lo + lo * kInvLn10Hi;

    // Add k log10(2) in extra precision too; it tightens the error for many
    // arguments at little cost.
    const double w = yk + val_hi;
    val_lo += (yk - w) + val_hi;
    val_hi = w;
    return val_lo + val_hi;
}

double ln_1p(double x) {
    std::uint64_t u = bits(x);
    const std::uint32_t hx = static_cast<std::uint32_t>(u >> 32);
    int k = 1;
    double c = 0.0;
    double f = 0.0;
    if (hx < 0x3fda827a || (hx >> 31) != 0) {  // 1 + x < sqrt(2)+
        if (hx >= 0xbff00000) {                // x <= -1, -inf or a negative NaN
            if (x == -1.0) return -HUGE_VAL;
            return std::isnan(x) ? x - x : kDomainNaN;
        }
        if ((hx << 1) < (0x3ca00000u << 1)) return x;  // |x| < 2^-53: ln(1 + x) rounds to x
        if (hx <= 0xbfd2bec4) {                         // sqrt(2)/2- <= 1 + x < sqrt(2)+
            k = 0;
            c = 0.0;
            f = x;
        }
    } else if (hx >= 0x7ff00000) {
        return x;  // +inf or NaN
    }
    if (k != 0) {
        u = bits(1.0 + x);
        std::uint32_t hu = static_cast<std::uint32_t>(u >> 32);
        hu += 0x3ff00000 - 0x3fe6a09e;
        k = static_cast<int>(hu >> 20) - 0x3ff;
        const double onep = from_bits(u);
        // c corrects for the rounding of 1 + x; negligible (and prone to
        // underflow in c/u) once 1 + x is 2^54 or more.
        if (k < 54) {
            c = k >= 2 ? 1.0 - (onep - x) : x - (onep - 1.0);
            c /= onep;
        } else {
            c = 0.0;
        }
        hu = (hu & 0x000fffff) + 0x3fe6a09e;
        u = static_cast<std::uint64_t>(hu) << 32 | (u & 0xffffffff);
        f = from_bits(u) - 1.0;
    }
    const double hfsq = 0.5 * f * f;
    const double s = f / (2.0 + f);
    const double R = log_r(s * s);
    const double dk = k;
    return s * (hfsq + R) + (dk * kLn2Lo + c) - hfsq + f + dk * kLn2Hi;
}

double exp_m1(double x) {
    constexpr double kOverflow = 7.09782712893383973096e+02;
    constexpr double kInvLn2 = 1.44269504088896338700e+00;
    // Minimax coefficients of the rational approximation on [-ln2/2, ln2/2].
    constexpr double Q1 = -3.33333333333331316428e-02;
    constexpr double Q2 = 1.58730158725481460165e-03;
    constexpr double Q3 = -7.93650757867487942473e-05;
    constexpr double Q4 = 4.00821782732936239552e-06;
    constexpr double Q5 = -2.01099218183624371326e-07;

    const std::uint64_t ux = bits(x);
    const std::uint32_t hx = static_cast<std::uint32_t>(ux >> 32) & 0x7fffffff;
    const bool negative = (ux >> 63) != 0;

    if (hx >= 0x4043687A) {  // |x| >= 56 ln 2
        if (std::isnan(x)) return x + x;
        if (negative) return -1.0;
        if (x > kOverflow) return x * 0x1p1023;  // +inf
    }

    // x = k ln2 + (hi - lo), with c the rounding error of hi - lo.
    int k;
    double c = 0.0;
    if (hx > 0x3fd62e42) {      // |x| > ln2 / 2
        double hi, lo;
        if (hx < 0x3FF0A2B2) {  // and |x| < 3 ln2 / 2
            if (!negative) {
                hi = x - kLn2Hi;
                lo = kLn2Lo;
                k = 1;
            } else {
                hi = x + kLn2Hi;
                lo = -kLn2Lo;
                k = -1;
            }
        } else {
            k = static_cast<int>(kInvLn2 * x + (negative ? -0.5 : 0.5));
            const double t = k;
            hi = x - t * kLn2Hi;  // exact: kLn2Hi has 32 low zero bits
            lo = t * kLn2Lo;
        }
        x = hi - lo;
        c = (hi - x) - lo;
    } else if (hx < 0x3c900000) {  // |x| < 2^-54
        return x;
    } else {
        k = 0;
    }

    const double hfx = 0.5 * x;
    const double hxs = x * hfx;
    const double r1 = 1.0 + hxs * (Q1 + hxs * (Q2 + hxs * (Q3 + hxs * (Q4 + hxs * Q5))));
    const double t = 3.0 - r1 * hfx;
    double e = hxs * ((r1 - t) / (6.0 - x * t));
    if (k == 0) return x - (x * e - hxs);
    e = x * (e - c) - c;
    e -= hxs;
    // e^x - 1 = 2^k (x - e + 1) - 1, arranged per k to avoid cancellation.
    if (k == -1) return 0.5 * (x - e) - 0.5;
    if (k == 1) {
        if (x < -0.25) return -2.0 * (e - (x + 0.5));
        return 1.0 + 2.0 * (x - e);
    }
    const double twopk = from_bits(static_cast<std::uint64_t>(0x3ff + k) << 52);
    if (k < 0 || k > 56) {  // the -1 is lost in rounding or hardly matters
        double y = x - e + 1.0;
        if (k == 1024) y = y * 2.0 * 0x1p1023;  // 2^1024 is not a double
        else y = y * twopk;
        return y - 1.0;
    }
    const double twomk = from_bits(static_cast<std::uint64_t>(0x3ff - k) << 52);
    if (k < 20) return (x - e + (1.0 - twomk)) * twopk;
    return (x - (e + twomk) + 1.0) * twopk;
}

double tanh(double x) {
    const std::uint64_t u = bits(x);
    const bool negative = (u >> 63) != 0;
    x = from_bits(u & (~std::uint64_t{0} >> 1));
    const std::uint32_t w = static_cast<std::uint32_t>(bits(x) >> 32);
    double t;
    if (w > 0x3fe193ea) {      // |x| > ln(3)/2 or NaN
        if (w > 0x40340000) {  // |x| > 20 or NaN: 1 to the last bit
            t = 1.0 - 0.0 / x;
        } else {
            t = exp_m1(2 * x);
            t = 1.0 - 2.0 / (t + 2.0);
        }
    } else if (w > 0x3fd058ae) {  // |x| > ln(5/3)/2
        t = exp_m1(2 * x);
        t = t / (t + 2.0);
    } else if (w >= 0x00100000) {  // normal |x|
        t = exp_m1(-2 * x);
        t = -t / (t + 2.0);
    } else {
        t = x;  // subnormal
    }
    return negative ? -t : t;
}

}  // namespace varnexis::math
