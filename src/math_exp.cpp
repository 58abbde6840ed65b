// Logarithms, exponentials, powers, hyperbolic and error functions: the
// classic fdlibm algorithms, and for exp2 the table-driven one of current musl,
// written against bit patterns so that nothing depends on the platform's libm
// or on extended-precision evaluation.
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

namespace {

// 2^(i/128) for i = 0..127 as a pair of bit patterns: the rest t with
// 2^(i/128) = h (1 + t) to about 2^-105, and the bits of h, the nearest double,
// less i << 45, so that adding k << 45 for any k = 128 m + i gives the bits of
// 2^(k/128) directly (m lands in the exponent field). Computed once to 80
// decimal digits: h = round(2^(i/128)), t = round(2^(i/128) / h - 1).
constexpr std::uint64_t kExp2Table[256] = {
    0x0000000000000000, 0x3FF0000000000000, 0x3C9B3B4F1A88BF6E, 0x3FEFF63DA9FB3335,
    0xBC7160139CD8DC5D, 0x3FEFEC9A3E778061, 0xBC905E7A108766D1, 0x3FEFE315E86E7F85,
    0x3C8CD2523567F613, 0x3FEFD9B0D3158574, 0xBC8BCE8023F98EFA, 0x3FEFD06B29DDF6DE,
    0x3C60F74E61E6C861, 0x3FEFC74518759BC8, 0x3C90A3E45B33D399, 0x3FEFBE3ECAC6F383,
    0x3C979AA65D837B6D, 0x3FEFB5586CF9890F, 0x3C8EB51A92FDEFFC, 0x3FEFAC922B7247F7,
    0x3C3EBE3D702F9CD1, 0x3FEFA3EC32D3D1A2, 0xBC6A033489906E0B, 0x3FEF9B66AFFED31B,
    0xBC9556522A2FBD0E, 0x3FEF9301D0125B51, 0xBC5080EF8C4EEA55, 0x3FEF8ABDC06C31CC,
    0xBC91C923B9D5F416, 0x3FEF829AAEA92DE0, 0x3C80D3E3E95C55AF, 0x3FEF7A98C8A58E51,
    0xBC801B15EAA59348, 0x3FEF72B83C7D517B, 0xBC8F1FF055DE323D, 0x3FEF6AF9388C8DEA,
    0x3C8B898C3F1353BF, 0x3FEF635BEB6FCB75, 0xBC96D99C7611EB26, 0x3FEF5BE084045CD4,
    0x3C9AECF73E3A2F60, 0x3FEF54873168B9AA, 0xBC8FE782CB86389D, 0x3FEF4D5022FCD91D,
    0x3C8A6F4144A6C38D, 0x3FEF463B88628CD6, 0x3C807A05B0E4047D, 0x3FEF3F49917DDC96,
    0x3C968EFDE3A8A894, 0x3FEF387A6E756238, 0x3C875E18F274487D, 0x3FEF31CE4FB2A63F,
    0x3C80472B981FE7F2, 0x3FEF2B4565E27CDD, 0xBC96B87B3F71085E, 0x3FEF24DFE1F56381,
    0x3C82F7E16D09AB31, 0x3FEF1E9DF51FDEE1, 0xBC3D219B1A6FBFFA, 0x3FEF187FD0DAD990,
    0x3C8B3782720C0AB4, 0x3FEF1285A6E4030B, 0x3C6E149289CECB8F, 0x3FEF0CAFA93E2F56,
    0x3C834D754DB0ABB6, 0x3FEF06FE0A31B715, 0x3C864201E2AC744C, 0x3FEF0170FC4CD831,
    0x3C8FDD395DD3F84A, 0x3FEEFC08B26416FF, 0xBC86A3803B8E5B04, 0x3FEEF6C55F929FF1,
    0xBC924AEDCC4B5068, 0x3FEEF1A7373AA9CB, 0xBC9907F81B512D8E, 0x3FEEECAE6D05D866,
    0xBC71D1E83E9436D2, 0x3FEEE7DB34E59FF7, 0xBC991919B3CE1B15, 0x3FEEE32DC313A8E5,
    0x3C859F48A72A4C6D, 0x3FEEDEA64C123422, 0xBC9312607A28698A, 0x3FEEDA4504AC801C,
    0xBC58A78F4817895B, 0x3FEED60A21F72E2A, 0xBC7C2C9B67499A1B, 0x3FEED1F5D950A897,
    0x3C4363ED60C2AC11, 0x3FEECE086061892D, 0x3C9666093B0664EF, 0x3FEECA41ED1D0057,
    0x3C6ECCE1DAA10379, 0x3FEEC6A2B5C13CD0, 0x3C93FF8E3F0F1230, 0x3FEEC32AF0D7D3DE,
    0x3C7690CEBB7AAFB0, 0x3FEEBFDAD5362A27, 0x3C931DBDEB54E077, 0x3FEEBCB299FDDD0D,
    0xBC8F94340071A38E, 0x3FEEB9B2769D2CA7, 0xBC87DECCDC93A349, 0x3FEEB6DAA2CF6642,
    0xBC78DEC6BD0F385F, 0x3FEEB42B569D4F82, 0xBC861246EC7B5CF6, 0x3FEEB1A4CA5D920F,
    0x3C93350518FDD78E, 0x3FEEAF4736B527DA, 0x3C7B98B72F8A9B05, 0x3FEEAD12D497C7FD,
    0x3C9063E1E21C5409, 0x3FEEAB07DD485429, 0x3C34C7855019C6EA, 0x3FEEA9268A5946B7,
    0x3C9432E62B64C035, 0x3FEEA76F15AD2148, 0xBC8CE44A6199769F, 0x3FEEA5E1B976DC09,
    0xBC8C33C53BEF4DA8, 0x3FEEA47EB03A5585, 0xBC845378892BE9AE, 0x3FEEA34634CCC320,
    0xBC93CEDD78565858, 0x3FEEA23882552225, 0x3C5710AA807E1964, 0x3FEEA155D44CA973,
    0xBC93B3EFBF5E2228, 0x3FEEA09E667F3BCD, 0xBC6A12AD8734B982, 0x3FEEA012750BDABF,
    0xBC6367EFB86DA9EE, 0x3FEE9FB23C651A2F, 0xBC80DC3D54E08851, 0x3FEE9F7DF9519484,
    0xBC781F647E5A3ECF, 0x3FEE9F75E8EC5F74, 0xBC86EE4AC08B7DB0, 0x3FEE9F9A48A58174,
    0xBC8619321E55E68A, 0x3FEE9FEB564267C9, 0x3C909CCB5E09D4D3, 0x3FEEA0694FDE5D3F,
    0xBC7B32DCB94DA51D, 0x3FEEA11473EB0187, 0x3C94ECFD5467C06B, 0x3FEEA1ED0130C132,
    0x3C65EBE1ABD66C55, 0x3FEEA2F336CF4E62, 0xBC88A1C52FB3CF42, 0x3FEEA427543E1A12,
    0xBC9369B6F13B3734, 0x3FEEA589994CCE13, 0xBC805E843A19FF1E, 0x3FEEA71A4623C7AD,
    0xBC94D450D872576E, 0x3FEEA8D99B4492ED, 0x3C90AD675B0E8A00, 0x3FEEAAC7D98A6699,
    0x3C8DB72FC1F0EAB4, 0x3FEEACE5422AA0DB, 0xBC65B6609CC5E7FF, 0x3FEEAF3216B5448C,
    0x3C7BF68359F35F44, 0x3FEEB1AE99157736, 0xBC93091FA71E3D83, 0x3FEEB45B0B91FFC6,
    0xBC5DA9B88B6C1E29, 0x3FEEB737B0CDC5E5, 0xBC6C23F97C90B959, 0x3FEEBA44CBC8520F,
    0xBC92434322F4F9AA, 0x3FEEBD829FDE4E50, 0xBC85CA6CD7668E4B, 0x3FEEC0F170CA07BA,
    0x3C71AFFC2B91CE27, 0x3FEEC49182A3F090, 0x3C6DD235E10A73BB, 0x3FEEC86319E32323,
    0xBC87C50422622263, 0x3FEECC667B5DE565, 0x3C8B1C86E3E231D5, 0x3FEED09BEC4A2D33,
    0xBC91BBD1D3BCBB15, 0x3FEED503B23E255D, 0x3C90CC319CEE31D2, 0x3FEED99E1330B358,
    0x3C8469846E735AB3, 0x3FEEDE6B5579FDBF, 0xBC82DFCD978E9DB4, 0x3FEEE36BBFD3F37A,
    0x3C8C1A7792CB3387, 0x3FEEE89F995AD3AD, 0xBC907B8F4AD1D9FA, 0x3FEEEE07298DB666,
    0xBC55C3D956DCAEBA, 0x3FEEF3A2B84F15FB, 0xBC90A40E3DA6F640, 0x3FEEF9728DE5593A,
    0xBC68D6F438AD9334, 0x3FEEFF76F2FB5E47, 0xBC91EEE26B588A35, 0x3FEF05B030A1064A,
    0x3C74FFD70A5FDDCD, 0x3FEF0C1E904BC1D2, 0xBC91BDFBFA9298AC, 0x3FEF12C25BD71E09,
    0x3C736EAE30AF0CB3, 0x3FEF199BDD85529C, 0x3C8EE3325C9FFD94, 0x3FEF20AB5FFFD07A,
    0x3C84E08FD10959AC, 0x3FEF27F12E57D14B, 0x3C63CDAF384E1A67, 0x3FEF2F6D9406E7B5,
    0x3C676B2C6C921968, 0x3FEF3720DCEF9069, 0xBC808A1883CCB5D2, 0x3FEF3F0B555DC3FA,
    0xBC8FAD5D3FFFFA6F, 0x3FEF472D4A07897C, 0xBC900DAE3875A949, 0x3FEF4F87080D89F2,
    0x3C74A385A63D07A7, 0x3FEF5818DCFBA487, 0xBC82919E2040220F, 0x3FEF60E316C98398,
    0x3C8E5A50D5C192AC, 0x3FEF69E603DB3285, 0x3C843A59AC016B4B, 0x3FEF7321F301B460,
    0xBC82D52107B43E1F, 0x3FEF7C97337B9B5F, 0xBC892AB93B470DC9, 0x3FEF864614F5A129,
    0x3C74B604603A88D3, 0x3FEF902EE78B3FF6, 0x3C83C5EC519D7271, 0x3FEF9A51FBC74C83,
    0xBC8FF7128FD391F0, 0x3FEFA4AFA2A490DA, 0xBC8DAE98E223747D, 0x3FEFAF482D8E67F1,
    0x3C8EC3BC41AA2008, 0x3FEFBA1BEE615A27, 0x3C842B94C3A9EB32, 0x3FEFC52B376BBA97,
    0x3C8A64A931D185EE, 0x3FEFD0765B6E4540, 0xBC8E37BAE43BE3ED, 0x3FEFDBFDAD9CBE14,
    0x3C77893B4D91CD9D, 0x3FEFE7C1819E90D8, 0x3C5305C14160CC89, 0x3FEFF3C22B8F71F1,
};

// 2^r - 1 on |r| <= 1/256: r C1 + r^2 C2 + ... + r^5 C5, a minimax fit whose
// leading term is ln 2.
constexpr double kExp2C1 = 0x1.62e42fefa39efp-1;
constexpr double kExp2C2 = 0x1.ebfbdff82c424p-3;
constexpr double kExp2C3 = 0x1.c6b08d70cf4b5p-5;
constexpr double kExp2C4 = 0x1.3b2abd24650ccp-7;
constexpr double kExp2C5 = 0x1.5d7e09b4e3a84p-10;

// scale (1 + tmp) where scale is 2^(k/128) as bits that may have left the
// range of doubles: one step too far up for k > 0 (|x| near 1024), or below
// the normal range for k < 0. A subnormal result is rounded once: the sum is
// rounded to the precision left at 2^-1022 (by adding 1 in extra precision)
// before the exact scaling down.
double exp2_beyond(double tmp, std::uint64_t scale_bits, std::uint64_t k) {
    if ((k & 0x80000000) == 0) {
        const double scale = from_bits(scale_bits - (std::uint64_t{1} << 52));
        return 2.0 * (scale + scale * tmp);
    }
    const double scale = from_bits(scale_bits + (std::uint64_t{1022} << 52));
    double y = scale + scale * tmp;
    if (y < 1.0) {
        double lo = scale - y + scale * tmp;
        const double hi = 1.0 + y;
        lo = 1.0 - hi + y + lo;
        y = (hi + lo) - 1.0;
    }
    return 0x1p-1022 * y;
}

}  // namespace

// 2^x = 2^(k/128) 2^r with k the nearest integer to 128 x and |r| <= 1/256:
// 2^(k/128) comes from the table as h (1 + t), and the result is
// h + h (t + (2^r - 1)), rounded once.
double exp2(double x) {
    // Adding 1.5 * 2^45 rounds x to a multiple of 1/128 and leaves 128 x, as a
    // two's-complement integer, in the low bits of the sum.
    constexpr double shift = 0x1.8p45;
    const auto top12 = [](double v) { return static_cast<std::uint32_t>(bits(v) >> 52); };

    std::uint32_t abstop = top12(x) & 0x7FF;
    // One unsigned comparison picks out |x| < 2^-54, |x| >= 512 and the non-finite.
    if (abstop - top12(0x1p-54) >= top12(512.0) - top12(0x1p-54)) {
        if (abstop - top12(0x1p-54) >= 0x80000000) return 1.0 + x;  // |x| < 2^-54, zeros included
        if (abstop >= top12(1024.0)) {
            if (bits(x) == bits(-kInf)) return 0.0;
            if (abstop >= top12(kInf)) return x;       // +inf, or a NaN handed back
            if ((bits(x) >> 63) == 0) return kInf;       // x >= 1024
            if (bits(x) >= bits(-1075.0)) return 0.0;  // x <= -1075
        }
        if (2 * bits(x) > 2 * bits(928.0)) abstop = 0;  // |x| > 928: the scale needs care
    }

    double kd = x + shift;
    const std::uint64_t k = bits(kd);
    kd -= shift;
    const double r = x - kd;
    const std::uint64_t index = 2 * (k % 128);
    const double tail = from_bits(kExp2Table[index]);
    const std::uint64_t scale_bits = kExp2Table[index + 1] + (k << 45);
    const double r2 = r * r;
    const double tmp = tail + r * kExp2C1 + r2 * (kExp2C2 + r * kExp2C3) + r2 * r2 * (kExp2C4 + r * kExp2C5);
    if (abstop == 0) return exp2_beyond(tmp, scale_bits, k);
    const double scale = from_bits(scale_bits);
    return scale + scale * tmp;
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
