// Logarithms, exponentials, powers, hyperbolic and error functions: the
// classic fdlibm algorithms, written against bit patterns so that nothing
// depends on the platform's libm or on extended-precision evaluation.
//
// NaN results never come from 0/0 or inf-inf in hardware: the default NaN of
// those operations differs between processors, so an invalid operation returns
// the canonical quiet NaN. A NaN argument is handed back unchanged, except by
// the logarithms, which answer every NaN with the canonical one.
#include "math.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace varnexis::math {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});

inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }
inline double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }
inline std::int32_t high(double x) { return static_cast<std::int32_t>(bits(x) >> 32); }
inline std::uint32_t low(double x) { return static_cast<std::uint32_t>(bits(x)); }
inline double with_high(double x, std::int32_t hi) {
    return from_bits((static_cast<std::uint64_t>(static_cast<std::uint32_t>(hi)) << 32) | low(x));
}
inline double without_low(double x) { return from_bits(bits(x) & 0xFFFFFFFF00000000); }
inline double make(std::uint32_t hi, std::uint32_t lo) {
    return from_bits((static_cast<std::uint64_t>(hi) << 32) | lo);
}
inline bool is_nan(double x) { return (bits(x) & 0x7FFFFFFFFFFFFFFF) > 0x7FF0000000000000; }

// y * 2^k for y near 1 (about 0.7 to 1.5) and k from -1075 to 1024. A result
// in the subnormal range is formed in two steps so that it is rounded once.
inline double scale(double y, int k) {
    if (k >= -1021) return from_bits(bits(y) + (static_cast<std::uint64_t>(static_cast<std::int64_t>(k)) << 52));
    y = from_bits(bits(y) + (static_cast<std::uint64_t>(static_cast<std::int64_t>(k + 1000)) << 52));
    return y * make(0x01700000, 0);  // 2^-1000
}

// ln 2 split so that a multiple of the high part by a small integer is exact.
constexpr double ln2_hi = std::bit_cast<double>(std::uint64_t{0x3FE62E42FEE00000});  // 6.93147180369123816490e-01
constexpr double ln2_lo = std::bit_cast<double>(std::uint64_t{0x3DEA39EF35793C76});  // 1.90821492927058770002e-10
constexpr double inv_ln2 = std::bit_cast<double>(std::uint64_t{0x3FF71547652B82FE});  // 1.44269504088896338700e+00
constexpr double two54 = 0x1p54;

// Remez coefficients of the logarithm kernel, R(z) ~ Lg1*s^2 + Lg2*s^4 + ...
constexpr double Lg1 = std::bit_cast<double>(std::uint64_t{0x3FE5555555555593});  // 6.666666666666735130e-01
constexpr double Lg2 = std::bit_cast<double>(std::uint64_t{0x3FD999999997FA04});  // 3.999999999940941908e-01
constexpr double Lg3 = std::bit_cast<double>(std::uint64_t{0x3FD2492494229359});  // 2.857142874366239149e-01
constexpr double Lg4 = std::bit_cast<double>(std::uint64_t{0x3FCC71C51D8E78AF});  // 2.222219843214978396e-01
constexpr double Lg5 = std::bit_cast<double>(std::uint64_t{0x3FC7466496CB03DE});  // 1.818357216161805012e-01
constexpr double Lg6 = std::bit_cast<double>(std::uint64_t{0x3FC39A09D078C69F});  // 1.531383769920937332e-01
constexpr double Lg7 = std::bit_cast<double>(std::uint64_t{0x3FC2F112DF3E5244});  // 1.479819860511658591e-01

// Remez coefficients of the exponential kernel, R(r^2) ~ r - (e^r - 1)...
constexpr double P1 = std::bit_cast<double>(std::uint64_t{0x3FC555555555553E});  // 1.66666666666666019037e-01
constexpr double P2 = std::bit_cast<double>(std::uint64_t{0xBF66C16C16BEBD93});  // -2.77777777770155933842e-03
constexpr double P3 = std::bit_cast<double>(std::uint64_t{0x3F11566AAF25DE2C});  // 6.61375632143793436117e-05
constexpr double P4 = std::bit_cast<double>(std::uint64_t{0xBEBBBD41C5D26BF1});  // -1.65339022054652515390e-06
constexpr double P5 = std::bit_cast<double>(std::uint64_t{0x3E66376972BEA4D0});  // 4.13813679705723846039e-08

// e^(hi - lo) * 2^k for |hi - lo| <= 0.5 ln 2 (a little more is harmless),
// where lo carries the bits of the reduced argument that hi cannot.
inline double exp_kernel(double hi, double lo, int k) {
    const double x = hi - lo;
    const double t = x * x;
    const double c = x - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
    const double y = 1.0 - ((lo - (x * c) / (2.0 - c)) - hi);
    return scale(y, k);
}

}  // namespace

double ln(double x) {
    std::int32_t hx = high(x);
    const std::uint32_t lx = low(x);
    // Negative numbers (with -inf) and NaNs of either sign all give one NaN;
    // -0 is not negative here.
    if (is_nan(x) || (hx < 0 && ((hx & 0x7FFFFFFF) | lx) != 0)) return kNaN;

    int k = 0;
    if (hx < 0x00100000) {  // zero or subnormal
        if ((hx & 0x7FFFFFFF) == 0 && lx == 0) return -kInf;
        k -= 54;
        x *= two54;
        hx = high(x);
    }
    if (hx >= 0x7FF00000) return x;  // +inf
    k += (hx >> 20) - 1023;
    hx &= 0x000FFFFF;
    // Normalise x or x/2 into [sqrt(2)/2, sqrt(2)).
    const std::int32_t i = (hx + 0x95F64) & 0x100000;
    x = with_high(x, hx | (i ^ 0x3FF00000));
    k += i >> 20;
    const double f = x - 1.0;
    if ((0x000FFFFF & (2 + hx)) < 3) {  // |f| < 2^-20
        if (f == 0.0) {
            if (k == 0) return 0.0;
            const double dk = k;
            return dk * ln2_hi + dk * ln2_lo;
        }
        const double R = f * f * (0.5 - 0.33333333333333333 * f);
        if (k == 0) return f - R;
        const double dk = k;
        return dk * ln2_hi - ((R - dk * ln2_lo) - f);
    }
    const double s = f / (2.0 + f);
    const double dk = k;
    const double z = s * s;
    std::int32_t ii = hx - 0x6147A;
    const double w = z * z;
    const std::int32_t j = 0x6B851 - hx;
    const double t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
    const double t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
    ii |= j;
    const double R = t2 + t1;
    if (ii > 0) {
        const double hfsq = 0.5 * f * f;
        if (k == 0) return f - (hfsq - s * (hfsq + R));
        return dk * ln2_hi - ((hfsq - (s * (hfsq + R) + dk * ln2_lo)) - f);
    }
    if (k == 0) return f - s * (f - R);
    return dk * ln2_hi - ((s * (f - R) - dk * ln2_lo) - f);
}

double exp(double x) {
    constexpr double o_threshold = std::bit_cast<double>(std::uint64_t{0x40862E42FEFA39EF});  // 709.782712893384
    constexpr double u_threshold = std::bit_cast<double>(std::uint64_t{0xC0874910D52D3051});  // -745.1332191019411

    std::uint32_t hx = static_cast<std::uint32_t>(high(x));
    const int xsb = static_cast<int>(hx >> 31);
    hx &= 0x7FFFFFFF;

    if (hx >= 0x40862E42) {  // |x| >= 709.78..., or not finite
        if (hx >= 0x7FF00000) {
            if (is_nan(x)) return x;
            return xsb == 0 ? x : 0.0;
        }
        if (x > o_threshold) return kInf;
        if (x < u_threshold) return 0.0;
    }

    double hi = 0.0;
    double lo = 0.0;
    int k = 0;
    if (hx > 0x3FD62E42) {  // |x| > 0.5 ln 2
        if (hx < 0x3FF0A2B2) {  // and |x| < 1.5 ln 2
            hi = xsb == 0 ? x - ln2_hi : x + ln2_hi;
            lo = xsb == 0 ? ln2_lo : -ln2_lo;
            k = 1 - xsb - xsb;
        } else {
            k = static_cast<int>(inv_ln2 * x + (xsb == 0 ? 0.5 : -0.5));
            const double t = k;
            hi = x - t * ln2_hi;  // exact: k has at most 11 bits
            lo = t * ln2_lo;
        }
    } else if (hx < 0x3E300000) {  // |x| < 2^-28
        return 1.0 + x;
    } else {
        // No reduction: the kernel with lo = 0 is the plain k = 0 formula.
        hi = x;
    }
    return exp_kernel(hi, lo, k);
}

// 2^x = 2^k * e^(r ln 2) with k the nearest integer to x and r = x - k exact;
// r ln 2 is formed as a sum of two doubles, so the exponential kernel sees the product
// to well beyond double precision and the result stays within one ulp.
double exp2(double x) {
    if (is_nan(x)) return x;
    if (x >= 1024.0) return kInf;
    if (x < -1075.0) return 0.0;
    if (std::fabs(x) < 0x1p-54) return 1.0 + x;
    const double kd = std::round(x);
    const double r = x - kd;
    // r keeps at most 21 significant bits in r1, and ln2_hi has 32, so the
    // product r1 * ln2_hi is exact.
    const double r1 = without_low(r);
    const double hi = r1 * ln2_hi;
    const double lo = -((r - r1) * ln2_hi + r * ln2_lo);
    return exp_kernel(hi, lo, static_cast<int>(kd));
}

// log2(x) = k + log(1 + f) / ln 2, with log(1 + f) as hi + lo and the
// division by ln 2 and the sum with k carried in extra precision, since
// near sqrt(2) and 1/sqrt(2) the sum cancels heavily.
double log2(double x) {
    constexpr double ivln2hi = std::bit_cast<double>(std::uint64_t{0x3FF7154765200000});  // 1.44269504072144627571e+00
    constexpr double ivln2lo = std::bit_cast<double>(std::uint64_t{0x3DE705FC2EEFA200});  // 1.67517131648865118353e-10

    std::uint32_t hx = static_cast<std::uint32_t>(high(x));
    if (is_nan(x) || ((hx >> 31) != 0 && (bits(x) << 1) != 0)) return kNaN;
    int k = 0;
    if (hx < 0x00100000 || (hx >> 31) != 0) {
        if ((bits(x) << 1) == 0) return -kInf;
        k -= 54;  // subnormal: scale up
        x *= two54;
        hx = static_cast<std::uint32_t>(high(x));
    } else if (hx >= 0x7FF00000) {
        return x;  // +inf
    } else if (hx == 0x3FF00000 && low(x) == 0) {
        return 0.0;
    }

    // Reduce x into [sqrt(2)/2, sqrt(2)].
    hx += 0x3FF00000 - 0x3FE6A09E;
    k += static_cast<int>(hx >> 20) - 0x3FF;
    hx = (hx & 0x000FFFFF) + 0x3FE6A09E;
    x = make(hx, low(x));

    const double f = x - 1.0;
    const double hfsq = 0.5 * f * f;
    const double s = f / (2.0 + f);
    const double z = s * s;
    double w = z * z;
    const double t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
    const double t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
    const double R = t2 + t1;

    // hi + lo = f - hfsq + s*(hfsq + R) ~ log(1 + f)
    const double hi = without_low(f - hfsq);
    const double lo = f - hi - hfsq + s * (hfsq + R);

    double val_hi = hi * ivln2hi;
    double val_lo = (lo + hi) * ivln2lo + lo * ivln2hi;

    const double y = k;
    w = y + val_hi;
    val_lo += (y - w) + val_hi;
    val_hi = w;
    return val_lo + val_hi;
}

// x^y as log2(x) in extra precision (t1 + t2), times y split the same way,
// then 2^(p_h + p_l) by the exponential kernel; with the usual C special
// cases (1^y = 1 and x^0 = 1 even for NaN, (-1)^(+-inf) = 1).
double powf(double x, double y) {
    constexpr double bp[] = {1.0, 1.5};
    constexpr double dp_h[] = {0.0, std::bit_cast<double>(std::uint64_t{0x3FE2B80340000000})};  // 5.84962487220764160156e-01
    constexpr double dp_l[] = {0.0, std::bit_cast<double>(std::uint64_t{0x3E4CFDEB43CFD006})};  // 1.35003920212974897128e-08
    constexpr double huge = 1.0e300;
    constexpr double tiny = 1.0e-300;
    constexpr double two53 = 0x1p53;
    // (3/2)(log(x) - 2s - 2/3 s^3) polynomial
    constexpr double L1 = std::bit_cast<double>(std::uint64_t{0x3FE3333333333303});  // 5.99999999999994648725e-01
    constexpr double L2 = std::bit_cast<double>(std::uint64_t{0x3FDB6DB6DB6FABFF});  // 4.28571428578550184252e-01
    constexpr double L3 = std::bit_cast<double>(std::uint64_t{0x3FD55555518F264D});  // 3.33333329818377432918e-01
    constexpr double L4 = std::bit_cast<double>(std::uint64_t{0x3FD17460A91D4101});  // 2.72728123808534006489e-01
    constexpr double L5 = std::bit_cast<double>(std::uint64_t{0x3FCD864A93C9DB65});  // 2.30660745775561754067e-01
    constexpr double L6 = std::bit_cast<double>(std::uint64_t{0x3FCA7E284A454EEF});  // 2.06975017800338417784e-01
    constexpr double lg2 = std::bit_cast<double>(std::uint64_t{0x3FE62E42FEFA39EF});    // 6.93147180559945286227e-01
    constexpr double lg2_h = std::bit_cast<double>(std::uint64_t{0x3FE62E4300000000});  // 6.93147182464599609375e-01
    constexpr double lg2_l = std::bit_cast<double>(std::uint64_t{0xBE205C610CA86C39});  // -1.90465429995776804525e-09
    constexpr double ovt = 8.0085662595372944372e-17;  // -(1024 - log2(ovfl + 0.5 ulp))
    constexpr double cp = std::bit_cast<double>(std::uint64_t{0x3FEEC709DC3A03FD});      // 2/(3 ln 2)
    constexpr double cp_h = std::bit_cast<double>(std::uint64_t{0x3FEEC709E0000000});    // cp as a float
    constexpr double cp_l = std::bit_cast<double>(std::uint64_t{0xBE3E2FE0145B01F5});    // tail of cp_h
    constexpr double ivln2 = std::bit_cast<double>(std::uint64_t{0x3FF71547652B82FE});   // 1/ln 2
    constexpr double ivln2_h = std::bit_cast<double>(std::uint64_t{0x3FF7154760000000}); // 24 bits of 1/ln 2
    constexpr double ivln2_l = std::bit_cast<double>(std::uint64_t{0x3E54AE0BF85DDF44}); // tail of 1/ln 2

    const std::int32_t hx = high(x);
    const std::uint32_t lx = low(x);
    const std::int32_t hy = high(y);
    const std::uint32_t ly = low(y);
    std::int32_t ix = hx & 0x7FFFFFFF;
    const std::int32_t iy = hy & 0x7FFFFFFF;

    if ((iy | static_cast<std::int32_t>(ly)) == 0) return 1.0;  // x^0 = 1, even for NaN x
    if (hx == 0x3FF00000 && lx == 0) return 1.0;                // 1^y = 1, even for NaN y
    if (is_nan(x)) return x;
    if (is_nan(y)) return y;

    // For x < 0: 0 when y is not an integer, 1 when it is odd, 2 when even.
    int yisint = 0;
    if (hx < 0) {
        if (iy >= 0x43400000) {
            yisint = 2;  // |y| >= 2^53: even
        } else if (iy >= 0x3FF00000) {
            const int k = (iy >> 20) - 0x3FF;
            if (k > 20) {
                const std::uint32_t j = ly >> (52 - k);
                if ((j << (52 - k)) == ly) yisint = 2 - static_cast<int>(j & 1);
            } else if (ly == 0) {
                const std::int32_t j = iy >> (20 - k);
                if ((j << (20 - k)) == iy) yisint = 2 - (j & 1);
            }
        }
    }

    if (ly == 0) {
        if (iy == 0x7FF00000) {  // y = +-inf
            if (((ix - 0x3FF00000) | static_cast<std::int32_t>(lx)) == 0) return 1.0;  // (-1)^(+-inf)
            if (ix >= 0x3FF00000) return hy >= 0 ? y : 0.0;  // |x| > 1
            return hy >= 0 ? 0.0 : -y;                       // |x| < 1
        }
        if (iy == 0x3FF00000) return hy >= 0 ? x : 1.0 / x;  // y = +-1
        if (hy == 0x40000000) return x * x;                   // y = 2
        if (hy == 0x3FE00000 && hx >= 0) return std::sqrt(x); // y = 0.5, x >= +0
    }

    double ax = std::fabs(x);
    if (lx == 0 && (ix == 0x7FF00000 || ix == 0 || ix == 0x3FF00000)) {  // x = +-0, +-inf, +-1
        double z = ax;
        if (hy < 0) z = 1.0 / z;
        if (hx < 0) {
            if (((ix - 0x3FF00000) | yisint) == 0) return kNaN;  // (-1)^non-integer
            if (yisint == 1) z = -z;
        }
        return z;
    }

    const bool negative = hx < 0;
    if (negative && yisint == 0) return kNaN;  // (x < 0)^non-integer
    const double sign = (negative && yisint == 1) ? -1.0 : 1.0;

    double t1;
    double t2;
    if (iy > 0x41E00000) {  // |y| > 2^31
        if (iy > 0x43F00000) {  // |y| > 2^64: over- or underflows whatever x
            if (ix <= 0x3FEFFFFF) return hy < 0 ? huge * huge : tiny * tiny;
            if (ix >= 0x3FF00000) return hy > 0 ? huge * huge : tiny * tiny;
        }
        if (ix < 0x3FEFFFFF) return hy < 0 ? sign * huge * huge : sign * tiny * tiny;
        if (ix > 0x3FF00000) return hy > 0 ? sign * huge * huge : sign * tiny * tiny;
        // |1 - x| <= 2^-20: log(x) from x - x^2/2 + x^3/3 - x^4/4.
        const double t = ax - 1.0;
        const double w = (t * t) * (0.5 - t * (0.3333333333333333333333 - t * 0.25));
        const double u = ivln2_h * t;
        const double v = t * ivln2_l - w * ivln2;
        t1 = without_low(u + v);
        t2 = v - (t1 - u);
    } else {
        int n = 0;
        if (ix < 0x00100000) {  // subnormal x
            ax *= two53;
            n -= 53;
            ix = high(ax);
        }
        n += (ix >> 20) - 0x3FF;
        const std::int32_t j = ix & 0x000FFFFF;
        int k;
        ix = j | 0x3FF00000;
        if (j <= 0x3988E) {
            k = 0;  // |x| < sqrt(3/2)
        } else if (j < 0xBB67A) {
            k = 1;  // |x| < sqrt(3)
        } else {
            k = 0;
            n += 1;
            ix -= 0x00100000;
        }
        ax = with_high(ax, ix);

        // ss = s_h + s_l = (x - 1)/(x + 1) or (x - 1.5)/(x + 1.5)
        double u = ax - bp[k];
        double v = 1.0 / (ax + bp[k]);
        const double ss = u * v;
        const double s_h = without_low(ss);
        double t_h = make(static_cast<std::uint32_t>(((ix >> 1) | 0x20000000) + 0x00080000 + (k << 18)), 0);
        double t_l = ax - (t_h - bp[k]);
        const double s_l = v * ((u - s_h * t_h) - s_h * t_l);
        double s2 = ss * ss;
        double r = s2 * s2 * (L1 + s2 * (L2 + s2 * (L3 + s2 * (L4 + s2 * (L5 + s2 * L6)))));
        r += s_l * (s_h + ss);
        s2 = s_h * s_h;
        t_h = without_low(3.0 + s2 + r);
        t_l = r - ((t_h - 3.0) - s2);
        u = s_h * t_h;
        v = s_l * t_h + t_l * ss;
        const double p_h = without_low(u + v);
        const double p_l = v - (p_h - u);
        const double z_h = cp_h * p_h;
        const double z_l = cp_l * p_h + p_l * cp + dp_l[k];
        // log2(ax) = n + dp_h + z_h + z_l
        const double t = n;
        t1 = without_low(((z_h + z_l) + dp_h[k]) + t);
        t2 = z_l - (((t1 - t) - dp_h[k]) - z_h);
    }

    // (y1 + y2) * (t1 + t2) with y1 the high half of y.
    const double y1 = without_low(y);
    const double p_l0 = (y - y1) * t1 + y * t2;
    double p_h = y1 * t1;
    double p_l = p_l0;
    double z = p_l + p_h;
    std::int32_t j = high(z);
    const std::uint32_t i = low(z);
    if (j >= 0x40900000) {  // z >= 1024
        if (((static_cast<std::uint32_t>(j) - 0x40900000) | i) != 0) return sign * huge * huge;
        if (p_l + ovt > z - p_h) return sign * huge * huge;
    } else if ((j & 0x7FFFFFFF) >= 0x4090CC00) {  // z <= -1075
        if (((static_cast<std::uint32_t>(j) - 0xC090CC00) | i) != 0) return sign * tiny * tiny;
        if (p_l <= z - p_h) return sign * tiny * tiny;
    }

    // 2^(p_h + p_l)
    const std::int32_t iz = j & 0x7FFFFFFF;
    int k = (iz >> 20) - 0x3FF;
    int n = 0;
    if (iz > 0x3FE00000) {  // |z| > 0.5: n = [z + 0.5]
        n = j + (0x00100000 >> (k + 1));
        k = ((n & 0x7FFFFFFF) >> 20) - 0x3FF;
        const double t = make(static_cast<std::uint32_t>(n & ~(0x000FFFFF >> k)), 0);
        n = ((n & 0x000FFFFF) | 0x00100000) >> (20 - k);
        if (j < 0) n = -n;
        p_h -= t;
    }
    const double t = without_low(p_l + p_h);
    const double u = t * lg2_h;
    const double v = (p_l - (t - p_h)) * lg2 + t * lg2_l;
    z = u + v;
    const double w = v - (z - u);
    const double tt = z * z;
    const double c = z - tt * (P1 + tt * (P2 + tt * (P3 + tt * (P4 + tt * P5))));
    const double r = (z * c) / (c - 2.0) - (w + z * w);
    z = 1.0 - (r - z);
    j = high(z) + static_cast<std::int32_t>(static_cast<std::uint32_t>(n) << 20);
    if ((j >> 20) <= 0) {
        z = scale(z, n);  // subnormal result, rounded once
    } else {
        z = with_high(z, j);
    }
    return sign * z;
}

namespace {

// e^x / 2 with sign, for |x| beyond ln(DBL_MAX) where e^x itself would
// overflow before the halving: e^(x - k ln 2) * 2^(k-1) with k = 2043.
double exp_half_large(double x, double sign) {
    constexpr double kln2 = 0x1.62066151add8bp+10;
    const double scale_half = make(static_cast<std::uint32_t>(0x3FF + 2043 / 2) << 20, 0);
    return exp(x - kln2) * (sign * scale_half) * scale_half;
}

}  // namespace

double cosh(double x) {
    if (is_nan(x)) return x;
    x = std::fabs(x);
    const std::uint32_t w = static_cast<std::uint32_t>(high(x));
    if (w < 0x3FE62E42) {  // |x| < ln 2
        if (w < 0x3FF00000 - (26 << 20)) return 1.0;
        const double t = exp_m1(x);
        return 1.0 + t * t / (2.0 * (1.0 + t));
    }
    if (w < 0x40862E42) {  // |x| < ln(DBL_MAX)
        const double t = exp(x);
        return 0.5 * (t + 1.0 / t);
    }
    return exp_half_large(x, 1.0);
}

double sinh(double x) {
    if (is_nan(x)) return x;
    const double h = (bits(x) >> 63) != 0 ? -0.5 : 0.5;
    const double absx = std::fabs(x);
    const std::uint32_t w = static_cast<std::uint32_t>(high(absx));
    if (w < 0x40862E42) {  // |x| < ln(DBL_MAX)
        const double t = exp_m1(absx);
        if (w < 0x3FF00000) {
            if (w < 0x3FF00000 - (26 << 20)) return x;
            return h * (2.0 * t - t * t / (t + 1.0));
        }
        return h * (t + t / (t + 1.0));
    }
    return exp_half_large(absx, 2.0 * h);
}

namespace {

constexpr double erx = std::bit_cast<double>(std::uint64_t{0x3FEB0AC160000000});  // 8.45062911510467529297e-01
// erf on [0, 0.84375]
constexpr double efx8 = std::bit_cast<double>(std::uint64_t{0x3FF06EBA8214DB69});  // 1.02703333676410069053e+00
constexpr double pp0 = std::bit_cast<double>(std::uint64_t{0x3FC06EBA8214DB68});
constexpr double pp1 = std::bit_cast<double>(std::uint64_t{0xBFD4CD7D691CB913});
constexpr double pp2 = std::bit_cast<double>(std::uint64_t{0xBF9D2A51DBD7194F});
constexpr double pp3 = std::bit_cast<double>(std::uint64_t{0xBF77A291236668E4});
constexpr double pp4 = std::bit_cast<double>(std::uint64_t{0xBEF8EAD6120016AC});
constexpr double qq1 = std::bit_cast<double>(std::uint64_t{0x3FD97779CDDADC09});
constexpr double qq2 = std::bit_cast<double>(std::uint64_t{0x3FB0A54C5536CEBA});
constexpr double qq3 = std::bit_cast<double>(std::uint64_t{0x3F74D022C4D36B0F});
constexpr double qq4 = std::bit_cast<double>(std::uint64_t{0x3F215DC9221C1A10});
constexpr double qq5 = std::bit_cast<double>(std::uint64_t{0xBED09C4342A26120});
// erf on [0.84375, 1.25]
constexpr double pa0 = std::bit_cast<double>(std::uint64_t{0xBF6359B8BEF77538});
constexpr double pa1 = std::bit_cast<double>(std::uint64_t{0x3FDA8D00AD92B34D});
constexpr double pa2 = std::bit_cast<double>(std::uint64_t{0xBFD7D240FBB8C3F1});
constexpr double pa3 = std::bit_cast<double>(std::uint64_t{0x3FD45FCA805120E4});
constexpr double pa4 = std::bit_cast<double>(std::uint64_t{0xBFBC63983D3E28EC});
constexpr double pa5 = std::bit_cast<double>(std::uint64_t{0x3FA22A36599795EB});
constexpr double pa6 = std::bit_cast<double>(std::uint64_t{0xBF61BF380A96073F});
constexpr double qa1 = std::bit_cast<double>(std::uint64_t{0x3FBB3E6618EEE323});
constexpr double qa2 = std::bit_cast<double>(std::uint64_t{0x3FE14AF092EB6F33});
constexpr double qa3 = std::bit_cast<double>(std::uint64_t{0x3FB2635CD99FE9A7});
constexpr double qa4 = std::bit_cast<double>(std::uint64_t{0x3FC02660E763351F});
constexpr double qa5 = std::bit_cast<double>(std::uint64_t{0x3F8BEDC26B51DD1C});
constexpr double qa6 = std::bit_cast<double>(std::uint64_t{0x3F888B545735151D});
// erfc on [1.25, 1/0.35]
constexpr double ra0 = std::bit_cast<double>(std::uint64_t{0xBF843412600D6435});
constexpr double ra1 = std::bit_cast<double>(std::uint64_t{0xBFE63416E4BA7360});
constexpr double ra2 = std::bit_cast<double>(std::uint64_t{0xC0251E0441B0E726});
constexpr double ra3 = std::bit_cast<double>(std::uint64_t{0xC04F300AE4CBA38D});
constexpr double ra4 = std::bit_cast<double>(std::uint64_t{0xC0644CB184282266});
constexpr double ra5 = std::bit_cast<double>(std::uint64_t{0xC067135CEBCCABB2});
constexpr double ra6 = std::bit_cast<double>(std::uint64_t{0xC054526557E4D2F2});
constexpr double ra7 = std::bit_cast<double>(std::uint64_t{0xC023A0EFC69AC25C});
constexpr double sa1 = std::bit_cast<double>(std::uint64_t{0x4033A6B9BD707687});
constexpr double sa2 = std::bit_cast<double>(std::uint64_t{0x4061350C526AE721});
constexpr double sa3 = std::bit_cast<double>(std::uint64_t{0x407B290DD58A1A71});
constexpr double sa4 = std::bit_cast<double>(std::uint64_t{0x40842B1921EC2868});
constexpr double sa5 = std::bit_cast<double>(std::uint64_t{0x407AD02157700314});
constexpr double sa6 = std::bit_cast<double>(std::uint64_t{0x405B28A3EE48AE2C});
constexpr double sa7 = std::bit_cast<double>(std::uint64_t{0x401A47EF8E484A93});
constexpr double sa8 = std::bit_cast<double>(std::uint64_t{0xBFAEEFF2EE749A62});
// erfc on [1/0.35, 28]
constexpr double rb0 = std::bit_cast<double>(std::uint64_t{0xBF84341239E86F4A});
constexpr double rb1 = std::bit_cast<double>(std::uint64_t{0xBFE993BA70C285DE});
constexpr double rb2 = std::bit_cast<double>(std::uint64_t{0xC031C209555F995A});
constexpr double rb3 = std::bit_cast<double>(std::uint64_t{0xC064145D43C5ED98});
constexpr double rb4 = std::bit_cast<double>(std::uint64_t{0xC083EC881375F228});
constexpr double rb5 = std::bit_cast<double>(std::uint64_t{0xC09004616A2E5992});
constexpr double rb6 = std::bit_cast<double>(std::uint64_t{0xC07E384E9BDC383F});
constexpr double sb1 = std::bit_cast<double>(std::uint64_t{0x403E568B261D5190});
constexpr double sb2 = std::bit_cast<double>(std::uint64_t{0x40745CAE221B9F0A});
constexpr double sb3 = std::bit_cast<double>(std::uint64_t{0x409802EB189D5118});
constexpr double sb4 = std::bit_cast<double>(std::uint64_t{0x40A8FFB7688C246A});
constexpr double sb5 = std::bit_cast<double>(std::uint64_t{0x40A3F219CEDF3BE6});
constexpr double sb6 = std::bit_cast<double>(std::uint64_t{0x407DA874E79FE763});
constexpr double sb7 = std::bit_cast<double>(std::uint64_t{0xC03670E242712D62});

// erfc(|x|) for 0.84375 <= |x| < 1.25
double erfc_near_one(double x) {
    const double s = std::fabs(x) - 1.0;
    const double P = pa0 + s * (pa1 + s * (pa2 + s * (pa3 + s * (pa4 + s * (pa5 + s * pa6)))));
    const double Q = 1.0 + s * (qa1 + s * (qa2 + s * (qa3 + s * (qa4 + s * (qa5 + s * qa6)))));
    return 1.0 - erx - P / Q;
}

// erfc(|x|) for 0.84375 <= |x| < 28; ix is the high word of |x|.
double erfc_tail(std::uint32_t ix, double x) {
    if (ix < 0x3FF40000) return erfc_near_one(x);
    x = std::fabs(x);
    const double s = 1.0 / (x * x);
    double R;
    double S;
    if (ix < 0x4006DB6D) {  // |x| < 1/0.35
        R = ra0 + s * (ra1 + s * (ra2 + s * (ra3 + s * (ra4 + s * (ra5 + s * (ra6 + s * ra7))))));
        S = 1.0 + s * (sa1 + s * (sa2 + s * (sa3 + s * (sa4 + s * (sa5 + s * (sa6 + s * (sa7 + s * sa8)))))));
    } else {
        R = rb0 + s * (rb1 + s * (rb2 + s * (rb3 + s * (rb4 + s * (rb5 + s * rb6)))));
        S = 1.0 + s * (sb1 + s * (sb2 + s * (sb3 + s * (sb4 + s * (sb5 + s * (sb6 + s * sb7))))));
    }
    // e^(-x^2) as e^(-z^2) e^((z - x)(z + x)) with z = x cut to 21 bits, so
    // that z^2 is exact and the second factor carries the small rest.
    const double z = without_low(x);
    return exp(-z * z - 0.5625) * exp((z - x) * (z + x) + R / S) / x;
}

// Rational approximation of (erf(x) - x) / x on |x| < 0.84375, in x^2.
double erf_small_ratio(double z) {
    const double r = pp0 + z * (pp1 + z * (pp2 + z * (pp3 + z * pp4)));
    const double s = 1.0 + z * (qq1 + z * (qq2 + z * (qq3 + z * (qq4 + z * qq5))));
    return r / s;
}

}  // namespace

double erf(double x) {
    if (is_nan(x)) return x;
    const std::uint32_t ix = static_cast<std::uint32_t>(high(x)) & 0x7FFFFFFF;
    const bool sign = (bits(x) >> 63) != 0;
    if (ix >= 0x7FF00000) return sign ? -1.0 : 1.0;
    if (ix < 0x3FEB0000) {  // |x| < 0.84375
        if (ix < 0x3E300000) return 0.125 * (8.0 * x + efx8 * x);  // |x| < 2^-28; scaled to spare subnormals
        return x + x * erf_small_ratio(x * x);
    }
    const double y = ix < 0x40180000 ? 1.0 - erfc_tail(ix, x) : 1.0 - 0x1p-1022;
    return sign ? -y : y;
}

double erfc(double x) {
    if (is_nan(x)) return x;
    const std::uint32_t ix = static_cast<std::uint32_t>(high(x)) & 0x7FFFFFFF;
    const bool sign = (bits(x) >> 63) != 0;
    if (ix >= 0x7FF00000) return sign ? 2.0 : 0.0;
    if (ix < 0x3FEB0000) {  // |x| < 0.84375
        if (ix < 0x3C700000) return 1.0 - x;  // |x| < 2^-56
        const double y = erf_small_ratio(x * x);
        if (sign || ix < 0x3FD00000) return 1.0 - (x + x * y);  // x < 1/4
        return 0.5 - (x - 0.5 + x * y);
    }
    if (ix < 0x403C0000) return sign ? 2.0 - erfc_tail(ix, x) : erfc_tail(ix, x);  // |x| < 28
    return sign ? 2.0 - 0x1p-1022 : 0x1p-1022 * 0x1p-1022;
}

double erfcx(double x) {
    if (is_nan(x)) return x;
    if (x >= 26.0) {
        // Asymptotic series: (1 / (x sqrt(pi))) (1 - 1/(2x^2) + 3/(2x^2)^2 - ...).
        const double t = 1.0 / x;
        const double f = (t * 0.5) * t;
        constexpr double coefficients[] = {2027025.0, -135135.0, 10395.0, -945.0, 105.0, -15.0, 3.0, -1.0};
        double q = 0.0;
        for (const double c : coefficients) q = q * f + c;
        q = q * f;
        return ((t * 1.1283791670955126) * 0.5) * (q + 1.0);
    }
    // e^(x^2), corrected for the rounding of x^2 with a Dekker split.
    const double s = x * x;
    const double E = exp(s);
    double factor = E;
    if (E != kInf) {
        const double c = 134217729.0 * x;
        const double hi = c - (c - x);
        const double lo = x - hi;
        const double e = lo * lo + ((2.0 * hi) * lo + (hi * hi - s));
        factor = E + e * E;
    }
    if (x < 0.0) return 2.0 * factor - erfcx(-x);
    return erfc(x) * factor;
}

}  // namespace varnexis::math
