// Argument reduction by pi/2. Small and medium arguments subtract n * pi/2
// with pi/2 split into 33-bit pieces (Cody-Waite, up to three rounds);
// huge arguments multiply by as many 24-bit digits of 2/pi as needed
// (Payne-Hanek style), so that even x near the top of the double range keeps
// a correctly reduced remainder.
#include "math_reduce.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace varnexis::math::reduce {
namespace {

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }
double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

// x * 2^n for results in the normal range (every use here stays there, so the
// product is exact).
double scale2(double x, int n) { return x * from_bits(static_cast<std::uint64_t>(0x3ff + n) << 52); }

// 2/pi in 24-bit digits, most significant first. A double's exponent needs at
// most about 45 of them plus a few for recomputation; the rest is headroom.
constexpr std::int32_t kTwoOverPi[] = {
    0xA2F983, 0x6E4E44, 0x1529FC, 0x2757D1, 0xF534DD, 0xC0DB62, 0x95993C, 0x439041, 0xFE5163, 0xABDEBB,
    0xC561B7, 0x246E3A, 0x424DD2, 0xE00649, 0x2EEA09, 0xD1921C, 0xFE1DEB, 0x1CB129, 0xA73EE8, 0x8235F5,
    0x2EBB44, 0x84E99C, 0x7026B4, 0x5F7E41, 0x3991D6, 0x398353, 0x39F49C, 0x845F8B, 0xBDF928, 0x3B1FF8,
    0x97FFDE, 0x05980F, 0xEF2F11, 0x8B5A0A, 0x6D1F6D, 0x367ECF, 0x27CB09, 0xB74F46, 0x3F669E, 0x5FEA2D,
    0x7527BA, 0xC7EBE5, 0xF17B3D, 0x0739F7, 0x8A5292, 0xEA6BFB, 0x5FB11F, 0x8D5D08, 0x560330, 0x46FC7B,
    0x6BABF0, 0xCFBC20, 0x9AF436, 0x1DA9E3, 0x91615E, 0xE61B08, 0x659985, 0x5F14A0, 0x68408D, 0xFFD880,
    0x4D7327, 0x310606, 0x1556CA, 0x73A8C9, 0x60E27B, 0xC08C6B,
};

// pi/2 in 24-bit pieces.
constexpr double kPiOver2Pieces[] = {
    1.57079625129699707031e+00,  // 0x3FF921FB40000000
    7.54978941586159635335e-08,  // 0x3E74442D00000000
    5.39030252995776476554e-15,  // 0x3CF8469880000000
    3.28200341580791294123e-22,  // 0x3B78CC5160000000
    1.27065575308067607349e-29,  // 0x39F01B8380000000
    1.22933308981111328932e-36,  // 0x387A252040000000
    2.73370053816464559624e-44,  // 0x36E3822280000000
    2.16741683877804819444e-51,  // 0x3569F31D00000000
};

// x[0..nx) are the 24-bit digits of |input| scaled by 2^-e0 (x[0] has 24
// integer bits). Returns n mod 8 and the remainder in y[0] + y[1].
int rem_pio2_large(const double* x, double* y, int e0, int nx) {
    constexpr int jk = 4;  // terms for double precision (more when cancellation needs them)
    constexpr int jp = jk;
    std::int32_t iq[20];
    double f[20], q[20];
    double fq[20] = {};  // fully written below; the compiler cannot see that jz >= 0

    const int jx = nx - 1;
    int jv = (e0 - 3) / 24;
    if (jv < 0) jv = 0;
    int q0 = e0 - 24 * (jv + 1);

    // f[0..jx+jk] are the digits of 2/pi that meet x's digits.
    for (int i = 0, j = jv - jx; i <= jx + jk; ++i, ++j) f[i] = j < 0 ? 0.0 : static_cast<double>(kTwoOverPi[j]);

    for (int i = 0; i <= jk; ++i) {
        double fw = 0.0;
        for (int j = 0; j <= jx; ++j) fw += x[j] * f[jx + i - j];
        q[i] = fw;
    }

    int jz = jk;
    int n = 0;
    int ih = 0;
    double z = 0.0;
    for (;;) {
        // Distil q[] into 24-bit integer digits, least significant first.
        int i = 0;
        z = q[jz];
        for (int j = jz; j > 0; ++i, --j) {
            const double fw = static_cast<double>(static_cast<std::int32_t>(0x1p-24 * z));
            iq[i] = static_cast<std::int32_t>(z - 0x1p24 * fw);
            z = q[j - 1] + fw;
        }

        z = scale2(z, q0);
        z -= 8.0 * std::floor(z * 0.125);  // only n mod 8 matters
        n = static_cast<std::int32_t>(z);
        z -= static_cast<double>(n);
        ih = 0;
        if (q0 > 0) {  // the integer part reaches into iq[jz-1]
            i = iq[jz - 1] >> (24 - q0);
            n += i;
            iq[jz - 1] -= i << (24 - q0);
            ih = iq[jz - 1] >> (23 - q0);
        } else if (q0 == 0) {
            ih = iq[jz - 1] >> 23;
        } else if (z >= 0.5) {
            ih = 2;
        }

        int carry = 0;
        if (ih > 0) {  // fraction above one half: take 1 - fraction, round n up
            n += 1;
            for (i = 0; i < jz; ++i) {
                const std::int32_t j = iq[i];
                if (carry == 0) {
                    if (j != 0) {
                        carry = 1;
                        iq[i] = 0x1000000 - j;
                    }
                } else {
                    iq[i] = 0xffffff - j;
                }
            }
            if (q0 == 1) iq[jz - 1] &= 0x7fffff;
            else if (q0 == 2) iq[jz - 1] &= 0x3fffff;
            if (ih == 2) {
                z = 1.0 - z;
                if (carry != 0) z -= scale2(1.0, q0);
            }
        }

        // A remainder that cancelled to zero over the digits computed so far
        // needs more digits of 2/pi.
        if (z == 0.0) {
            std::int32_t j = 0;
            for (i = jz - 1; i >= jk; --i) j |= iq[i];
            if (j == 0) {
                int k = 1;
                while (iq[jk - k] == 0) ++k;
                for (i = jz + 1; i <= jz + k; ++i) {
                    f[jx + i] = static_cast<double>(kTwoOverPi[jv + i]);
                    double fw = 0.0;
                    for (int jj = 0; jj <= jx; ++jj) fw += x[jj] * f[jx + i - jj];
                    q[i] = fw;
                }
                jz += k;
                continue;
            }
        }
        break;
    }

    // Drop zero digits, or split the leading part into 24-bit digits.
    if (z == 0.0) {
        jz -= 1;
        q0 -= 24;
        while (iq[jz] == 0) {
            --jz;
            q0 -= 24;
        }
    } else {
        z = scale2(z, -q0);
        if (z >= 0x1p24) {
            const double fw = static_cast<double>(static_cast<std::int32_t>(0x1p-24 * z));
            iq[jz] = static_cast<std::int32_t>(z - 0x1p24 * fw);
            jz += 1;
            q0 += 24;
            iq[jz] = static_cast<std::int32_t>(fw);
        } else {
            iq[jz] = static_cast<std::int32_t>(z);
        }
    }

    double fw = scale2(1.0, q0);
    for (int i = jz; i >= 0; --i) {
        q[i] = fw * static_cast<double>(iq[i]);
        fw *= 0x1p-24;
    }

    // Multiply the fraction (in units of 2pi/4) by pi/2.
    for (int i = jz; i >= 0; --i) {
        fw = 0.0;
        for (int k = 0; k <= jp && k <= jz - i; ++k) fw += kPiOver2Pieces[k] * q[i + k];
        fq[jz - i] = fw;
    }

    fw = 0.0;
    for (int i = jz; i >= 0; --i) fw += fq[i];
    y[0] = ih == 0 ? fw : -fw;
    fw = fq[0] - fw;
    for (int i = 1; i <= jz; ++i) fw += fq[i];
    y[1] = ih == 0 ? fw : -fw;
    return n & 7;
}

constexpr double kToInt = 1.5 / 0x1p-52;  // adding and removing it rounds to an integer
constexpr double kPiOver4 = 0x1.921fb54442d18p-1;
constexpr double kInvPiOver2 = 6.36619772367581382433e-01;  // 53 bits of 2/pi
constexpr double kPiOver2_1 = 1.57079632673412561417e+00;   // first 33 bits of pi/2
constexpr double kPiOver2_1t = 6.07710050650619224932e-11;  // pi/2 - kPiOver2_1
constexpr double kPiOver2_2 = 6.07710050630396597660e-11;   // second 33 bits of pi/2
constexpr double kPiOver2_2t = 2.02226624879595063154e-21;  // pi/2 - (kPiOver2_1 + kPiOver2_2)
constexpr double kPiOver2_3 = 2.02226624871116645580e-21;   // third 33 bits of pi/2
constexpr double kPiOver2_3t = 8.47842766036889956997e-32;  // pi/2 - (the three above)

// One subtraction of k * pi/2 for the few multiples next to zero, where k * the
// 33-bit piece is exact and one correction term reaches 85 bits.
Reduced near(double x, int k) {
    const double kd = static_cast<double>(k);
    const double z = x - kd * kPiOver2_1;
    const double hi = z - kd * kPiOver2_1t;
    return {k, hi, (z - hi) - kd * kPiOver2_1t};
}

Reduced medium(double x, std::uint32_t ix) {
    double fn = x * kInvPiOver2 + kToInt - kToInt;
    int n = static_cast<std::int32_t>(fn);
    double r = x - fn * kPiOver2_1;
    double w = fn * kPiOver2_1t;  // first round, good to 85 bits
    // Guards the rounding of fn itself; the remainder must stay within pi/4.
    if (r - w < -kPiOver4) {
        --n;
        fn -= 1.0;
        r = x - fn * kPiOver2_1;
        w = fn * kPiOver2_1t;
    } else if (r - w > kPiOver4) {
        ++n;
        fn += 1.0;
        r = x - fn * kPiOver2_1;
        w = fn * kPiOver2_1t;
    }
    double hi = r - w;
    const int ex = static_cast<int>(ix >> 20);
    int ey = static_cast<int>((bits(hi) >> 52) & 0x7ff);
    if (ex - ey > 16) {  // cancellation: second round, good to 118 bits
        double t = r;
        w = fn * kPiOver2_2;
        r = t - w;
        w = fn * kPiOver2_2t - ((t - r) - w);
        hi = r - w;
        ey = static_cast<int>((bits(hi) >> 52) & 0x7ff);
        if (ex - ey > 49) {  // third round, good to 151 bits, enough for every double
            t = r;
            w = fn * kPiOver2_3;
            r = t - w;
            w = fn * kPiOver2_3t - ((t - r) - w);
            hi = r - w;
        }
    }
    return {n, hi, (r - hi) - w};
}

}  // namespace

Reduced rem_pio2(double x) {
    const std::uint64_t u = bits(x);
    const bool negative = (u >> 63) != 0;
    const std::uint32_t ix = static_cast<std::uint32_t>(u >> 32) & 0x7fffffff;

    if (ix <= 0x400f6a7a) {                                  // |x| ~<= 5pi/4
        if ((ix & 0xfffff) == 0x921fb) return medium(x, ix);  // |x| ~= pi/2 or pi: cancellation
        if (ix <= 0x4002d97c) return near(x, negative ? -1 : 1);  // |x| ~<= 3pi/4
        return near(x, negative ? -2 : 2);
    }
    if (ix <= 0x401c463b) {                            // |x| ~<= 9pi/4
        if (ix <= 0x4015fdbc) {                        // |x| ~<= 7pi/4
            if (ix == 0x4012d97c) return medium(x, ix);  // |x| ~= 3pi/2
            return near(x, negative ? -3 : 3);
        }
        if (ix == 0x401921fb) return medium(x, ix);  // |x| ~= 2pi
        return near(x, negative ? -4 : 4);
    }
    if (ix < 0x413921fb) return medium(x, ix);  // |x| ~< 2^20 * pi/2

    if (ix >= 0x7ff00000) return {0, x - x, x - x};  // callers filter these; keep it total

    // Split |x| into three 24-bit digits of a number with 24 integer bits.
    double z = from_bits((u & (~std::uint64_t{0} >> 12)) | (static_cast<std::uint64_t>(0x3ff + 23) << 52));
    double tx[3];
    int i = 0;
    for (; i < 2; ++i) {
        tx[i] = static_cast<double>(static_cast<std::int32_t>(z));
        z = (z - tx[i]) * 0x1p24;
    }
    tx[i] = z;
    while (tx[i] == 0.0) --i;  // the first digit is never zero
    double ty[2];
    const int n = rem_pio2_large(tx, ty, static_cast<int>(ix >> 20) - (0x3ff + 23), i + 1);
    if (negative) return {-n, -ty[0], -ty[1]};
    return {n, ty[0], ty[1]};
}

}  // namespace varnexis::math::reduce
