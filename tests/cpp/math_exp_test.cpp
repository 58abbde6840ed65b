#include <gtest/gtest.h>

#include <quadmath.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "math.hpp"

namespace math = varnexis::math;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kCanonicalNaN = 0x7FF8000000000000;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }
double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

// Distance in representable doubles; -0 and +0 count as one point.
std::int64_t ulps(double a, double b) {
    auto ordered = [](double x) {
        const auto i = std::bit_cast<std::int64_t>(x);
        return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

// A fixed generator so the accuracy samples are the same on every run.
struct SplitMix {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        return z ^ (z >> 31);
    }
    double uniform(double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(next() >> 11) * 0x1p-53); }
    // Every positive finite double, subnormals included, with each binade
    // equally likely.
    double any_positive() { return from_bits(next() % 0x7FF0000000000000); }
};

using Fn = double (*)(double);
using Ref = __float128 (*)(__float128);

__float128 erfcx_ref(__float128 x) { return erfcq(x) * expq(x * x); }

TEST(MathExp, ClassicAnchorValues) {
    EXPECT_EQ(math::exp(1.0), 2.7182818284590455);  // one ulp above the correctly rounded e
    EXPECT_EQ(math::ln(3.0), 1.0986122886681096);
    EXPECT_EQ(math::ln(1.0), 0.0);
    EXPECT_EQ(math::exp(0.0), 1.0);
}

TEST(MathExp, LnSpecialCases) {
    const double smallest_subnormal = from_bits(1);
    for (double x : {-1.0, -kInf, -smallest_subnormal, from_bits(0xFFF8000000000000), from_bits(0xFFF0000000000001),
                     from_bits(0x7FF8000000000000), from_bits(0x7FF4000000000abc)}) {
        EXPECT_EQ(bits(math::ln(x)), kCanonicalNaN) << std::hex << bits(x);
    }
    EXPECT_EQ(math::ln(0.0), -kInf);
    EXPECT_EQ(math::ln(-0.0), -kInf);
    EXPECT_EQ(math::ln(kInf), kInf);
    // Subnormals are scaled up before the split, so they land on the exact
    // multiple of ln 2 rather than -inf or garbage.
    const double ln_tiny = math::ln(smallest_subnormal);
    EXPECT_TRUE(std::isfinite(ln_tiny));
    EXPECT_LE(ulps(ln_tiny, static_cast<double>(logq(static_cast<__float128>(smallest_subnormal)))), 1);
}

TEST(MathExp, ExpSpecialCases) {
    const double top = 709.782712893384;
    EXPECT_TRUE(std::isfinite(math::exp(top)));
    EXPECT_EQ(math::exp(std::nextafter(top, kInf)), kInf);
    EXPECT_EQ(math::exp(kInf), kInf);
    const double bottom = -745.1332191019411;
    for (double x : {std::nextafter(bottom, -kInf), -746.0, -1e300, -kInf}) {
        EXPECT_EQ(bits(math::exp(x)), bits(0.0)) << x;
    }
    for (std::uint64_t nan : {0x7FF8000000000000ULL, 0xFFF8000000000123ULL, 0x7FF0000000000001ULL}) {
        EXPECT_EQ(bits(math::exp(from_bits(nan))), nan);
    }
    // Below 2^-28 the result is 1 + x, rounded once.
    EXPECT_EQ(math::exp(0x1p-30), 1.0 + 0x1p-30);
    EXPECT_EQ(math::exp(-0x1p-54), 1.0 - 0x1p-54);
    // Subnormal results go through the two-step scaling and must be rounded
    // only once, at the final multiplication.
    for (double x : {-708.5, -720.0, -740.0, -744.44007192138122, -745.0}) {
        const double got = math::exp(x);
        EXPECT_GT(got, 0.0);
        EXPECT_LE(ulps(got, static_cast<double>(expq(x))), 1) << x;
    }
}

TEST(MathExp, ErfcxSpecialCases) {
    EXPECT_EQ(math::erfcx(0.0), 1.0);
    EXPECT_EQ(math::erfcx(-0.0), 1.0);
    EXPECT_EQ(bits(math::erfcx(kInf)), bits(0.0));
    EXPECT_EQ(math::erfcx(-kInf), kInf);
    // The first x whose square passes the overflow threshold of exp.
    double edge = -std::sqrt(709.782712893384);
    while (edge * edge <= 709.782712893384) edge = std::nextafter(edge, -kInf);
    EXPECT_EQ(math::erfcx(edge), kInf);
    EXPECT_EQ(math::erfcx(-27.0), kInf);
    EXPECT_TRUE(std::isfinite(math::erfcx(-26.0)));
    EXPECT_EQ(bits(math::erfcx(from_bits(0xFFF8000000000042))), 0xFFF8000000000042);

    // At 26 the asymptotic series takes over; just below it erfc(x) e^(x^2).
    const double below = std::nextafter(26.0, 0.0);
    const double series = [] {
        const double t = 1.0 / 26.0;
        const double f = (t * 0.5) * t;
        double q = 0.0;
        for (double c : {2027025.0, -135135.0, 10395.0, -945.0, 105.0, -15.0, 3.0, -1.0}) q = q * f + c;
        q = q * f;
        return ((t * 1.1283791670955126) * 0.5) * (q + 1.0);
    }();
    EXPECT_EQ(math::erfcx(26.0), series);
    EXPECT_EQ(math::erfcx(below), math::erfc(below) * [&] {
        const double s = below * below;
        const double e = math::exp(s);
        const double c = 134217729.0 * below;
        const double hi = c - (c - below);
        const double lo = below - hi;
        return e + (lo * lo + ((2.0 * hi) * lo + (hi * hi - s))) * e;
    }());
    // Both sides of the switch agree to the accuracy of the method.
    EXPECT_LE(ulps(math::erfcx(26.0), math::erfcx(below)), 4);
    // Far out the series is 1/(x sqrt(pi)) to full precision.
    EXPECT_EQ(math::erfcx(1e300), (1e-300 * 1.1283791670955126) * 0.5);
}

// Special values fixed by the usual C conventions, and exact results the
// algorithms must hit without rounding.
TEST(MathExp, SpecialValues) {
    struct Case {
        const char* what;
        double got;
        double want;
    };
    const double nan = from_bits(kCanonicalNaN);
    const Case cases[] = {
        {"exp2(0)", math::exp2(0.0), 1.0},
        {"exp2(10)", math::exp2(10.0), 1024.0},
        {"exp2(-1074)", math::exp2(-1074.0), from_bits(1)},
        {"exp2(-1075)", math::exp2(-1075.0), 0.0},
        {"exp2(-1074.5)", math::exp2(-1074.5), from_bits(1)},
        {"exp2(1023)", math::exp2(1023.0), 0x1p1023},
        {"exp2(1024)", math::exp2(1024.0), kInf},
        {"exp2(-inf)", math::exp2(-kInf), 0.0},
        {"log2(8)", math::log2(8.0), 3.0},
        {"log2(2^-1074)", math::log2(from_bits(1)), -1074.0},
        {"log2(1)", math::log2(1.0), 0.0},
        {"log2(0)", math::log2(0.0), -kInf},
        {"log2(-0)", math::log2(-0.0), -kInf},
        {"log2(inf)", math::log2(kInf), kInf},
        {"log2(-1)", math::log2(-1.0), nan},
        {"pow(2,10)", math::powf(2.0, 10.0), 1024.0},
        {"pow(-2,3)", math::powf(-2.0, 3.0), -8.0},
        {"pow(-2,-1075)", math::powf(-2.0, -1075.0), -0.0},
        {"pow(-2,0.5)", math::powf(-2.0, 0.5), nan},
        {"pow(nan,0)", math::powf(nan, 0.0), 1.0},
        {"pow(1,nan)", math::powf(1.0, nan), 1.0},
        {"pow(-1,inf)", math::powf(-1.0, kInf), 1.0},
        {"pow(-1,-inf)", math::powf(-1.0, -kInf), 1.0},
        {"pow(0.5,inf)", math::powf(0.5, kInf), 0.0},
        {"pow(0.5,-inf)", math::powf(0.5, -kInf), kInf},
        {"pow(2,-inf)", math::powf(2.0, -kInf), 0.0},
        {"pow(-0,-3)", math::powf(-0.0, -3.0), -kInf},
        {"pow(-0,-2)", math::powf(-0.0, -2.0), kInf},
        {"pow(-0,3)", math::powf(-0.0, 3.0), -0.0},
        {"pow(-inf,3)", math::powf(-kInf, 3.0), -kInf},
        {"pow(-inf,-3)", math::powf(-kInf, -3.0), -0.0},
        {"pow(-inf,2.5)", math::powf(-kInf, 2.5), kInf},
        {"pow(-1,1e300)", math::powf(-1.0, 1e300), 1.0},
        {"pow(-1,3)", math::powf(-1.0, 3.0), -1.0},
        {"pow(-1,0.5)", math::powf(-1.0, 0.5), nan},
        {"pow(10,309)", math::powf(10.0, 309.0), kInf},
        {"pow(-10,309)", math::powf(-10.0, 309.0), -kInf},
        {"pow(10,-400)", math::powf(10.0, -400.0), 0.0},
        {"pow(2,-1074)", math::powf(2.0, -1074.0), from_bits(1)},
        {"pow(2,1023)", math::powf(2.0, 1023.0), 0x1p1023},
        {"pow(1+2^-52,2^70)", math::powf(1.0 + 0x1p-52, 0x1p70), kInf},
        {"pow(1-2^-53,2^70)", math::powf(1.0 - 0x1p-53, 0x1p70), 0.0},
        {"pow(4,0.5)", math::powf(4.0, 0.5), 2.0},
        {"pow(-4,0.5)", math::powf(-4.0, 0.5), nan},
        {"pow(3,-1)", math::powf(3.0, -1.0), 1.0 / 3.0},
        {"cosh(0)", math::cosh(-0.0), 1.0},
        {"cosh(-inf)", math::cosh(-kInf), kInf},
        {"cosh(711)", math::cosh(711.0), kInf},
        {"sinh(-0)", math::sinh(-0.0), -0.0},
        {"sinh(-inf)", math::sinh(-kInf), -kInf},
        {"sinh(1e-300)", math::sinh(1e-300), 1e-300},
        {"erf(-0)", math::erf(-0.0), -0.0},
        {"erf(inf)", math::erf(kInf), 1.0},
        {"erf(-inf)", math::erf(-kInf), -1.0},
        {"erf(-6)", math::erf(-6.0), -1.0},
        {"erfc(inf)", math::erfc(kInf), 0.0},
        {"erfc(-inf)", math::erfc(-kInf), 2.0},
        {"erfc(28)", math::erfc(28.0), 0.0},
        {"erfc(-28)", math::erfc(-28.0), 2.0},
        {"erfc(0)", math::erfc(0.0), 1.0},
    };
    for (const Case& c : cases) EXPECT_EQ(bits(c.got), bits(c.want)) << c.what << " gave " << c.got;

    // Values close to the thresholds of the hyperbolic functions keep
    // working where e^x alone overflows.
    EXPECT_TRUE(std::isfinite(math::cosh(710.4)));
    EXPECT_TRUE(std::isfinite(math::sinh(-710.4)));
    EXPECT_LE(ulps(math::cosh(710.4), static_cast<double>(coshq(710.4))), 1);

    // A NaN argument comes back unchanged (x before y for the power).
    const double payload = from_bits(0xFFF800000000BEEF);
    const Fn unary[] = {math::exp2, math::cosh, math::sinh, math::erf, math::erfc, math::erfcx, math::exp};
    for (Fn f : unary) EXPECT_EQ(bits(f(payload)), bits(payload));
    EXPECT_EQ(bits(math::log2(payload)), kCanonicalNaN);
    EXPECT_EQ(bits(math::powf(payload, 2.0)), bits(payload));
    EXPECT_EQ(bits(math::powf(2.0, payload)), bits(payload));
}

// Error against a 113-bit reference over fixed samples. The bounds are those
// of the algorithms themselves: most stay within one ulp; the small-argument
// sinh, the exponential tail of erfc and the product erfc(x) e^(x^2) in erfcx
// compound a few roundings and reach a little further.
TEST(MathExp, AccuracyAgainstQuadPrecision) {
    struct Range {
        const char* name;
        Fn f;
        Ref ref;
        double lo;
        double hi;
        std::int64_t max_ulps;
    };
    const Range ranges[] = {
        {"exp", math::exp, expq, -745.1, 709.78, 1},
        {"exp", math::exp, expq, -1.0, 1.0, 1},
        {"exp2", math::exp2, exp2q, -1075.0, 1024.0, 1},
        {"exp2", math::exp2, exp2q, -1.0, 1.0, 1},
        {"ln", math::ln, logq, 0.5, 2.0, 1},
        {"log2", math::log2, log2q, 0.5, 2.0, 1},
        {"cosh", math::cosh, coshq, -710.4, 710.4, 1},
        {"cosh", math::cosh, coshq, -2.0, 2.0, 1},
        {"sinh", math::sinh, sinhq, -710.4, 710.4, 2},
        {"sinh", math::sinh, sinhq, -2.0, 2.0, 2},
        {"erf", math::erf, erfq, -6.5, 6.5, 1},
        {"erf", math::erf, erfq, -1.5, 1.5, 1},
        {"erfc", math::erfc, erfcq, -6.5, 1.25, 2},
        {"erfc", math::erfc, erfcq, 1.25, 27.3, 3},
        {"erfcx", math::erfcx, erfcx_ref, -26.6, 0.0, 2},
        {"erfcx", math::erfcx, erfcx_ref, 0.0, 26.0, 5},
        {"erfcx", math::erfcx, erfcx_ref, 26.0, 100.0, 2},
    };
    SplitMix rng{12345};
    for (const Range& r : ranges) {
        std::int64_t worst = 0;
        double worst_x = 0.0;
        for (int i = 0; i < 20000; ++i) {
            const double x = rng.uniform(r.lo, r.hi);
            const std::int64_t d = ulps(r.f(x), static_cast<double>(r.ref(x)));
            if (d > worst) {
                worst = d;
                worst_x = x;
            }
        }
        EXPECT_LE(worst, r.max_ulps) << r.name << " on [" << r.lo << ", " << r.hi << "] at " << worst_x;
    }

    // The logarithms over every binade, subnormals included.
    for (int i = 0; i < 50000; ++i) {
        const double x = rng.any_positive();
        const auto q = static_cast<__float128>(x);
        EXPECT_LE(ulps(math::ln(x), static_cast<double>(logq(q))), 1) << "ln at " << x;
        EXPECT_LE(ulps(math::log2(x), static_cast<double>(log2q(q))), 1) << "log2 at " << x;
    }

    // Powers: positive bases across many binades, negative bases with whole
    // exponents (odd and even), and results down in the subnormal range.
    struct PowWorst {
        std::int64_t ulps = 0;
        double x = 0.0;
        double y = 0.0;
        void check(double px, double py) {
            const std::int64_t d = ::ulps(math::powf(px, py), static_cast<double>(powq(px, py)));
            if (d > ulps) *this = {d, px, py};
        }
    };
    PowWorst general;
    PowWorst near_one;
    for (int i = 0; i < 20000; ++i) {
        general.check(rng.uniform(0.0, 4.0), rng.uniform(-300.0, 300.0));
        general.check(math::exp2(rng.uniform(-60.0, 60.0)), rng.uniform(-20.0, 20.0));
        general.check(-rng.uniform(0.1, 10.0), std::round(rng.uniform(-300.0, 300.0)));
        general.check(rng.uniform(0.5, 0.99), rng.uniform(7000.0, 74000.0));
        general.check(rng.any_positive(), rng.uniform(-2.0, 2.0));
        general.check(1.0 + rng.uniform(-0x1p-20, 0x1p-20), rng.uniform(-0x1p31, 0x1p31));
        // Beyond |y| = 2^31 the logarithm of a base within 2^-20 of 1 comes
        // from a short series whose leading product is not exact; the error
        // grows with the size of the result's exponent, to a few hundred ulps
        // at the edges of the range.
        near_one.check(1.0 + rng.uniform(-0x1p-20, 0x1p-20), rng.uniform(-0x1p40, 0x1p40));
    }
    EXPECT_LE(general.ulps, 1) << "pow at " << general.x << ", " << general.y;
    EXPECT_LE(near_one.ulps, 1024) << "pow at " << near_one.x << ", " << near_one.y;
}

// A table of argument and result bits recorded from this implementation.
// Every platform must reproduce it exactly; a change that moves one bit of
// one result shows up here. Set VARNEXIS_WRITE_MATH_GOLDEN=1 to rewrite it
// after a deliberate change.
struct GoldenFn {
    const char* name;
    Fn f;
};
const GoldenFn kGoldenUnary[] = {
    {"ln", math::ln},       {"exp", math::exp},   {"exp2", math::exp2}, {"log2", math::log2},
    {"cosh", math::cosh},   {"sinh", math::sinh}, {"erf", math::erf},   {"erfc", math::erfc},
    {"erfcx", math::erfcx},
};

std::vector<std::string> golden_rows() {
    // Branch boundaries of each function plus spread-out samples.
    const std::vector<double> common = {
        0.0,      -0.0,        1.0,          -1.0,   0.5,   -0.5,  0x1p-30, -0x1p-30, 0x1p-60, 1e-310,
        0.34657,  0.3465736,   1.0397207708, 0.84375, 1.25, -1.25, 2.857142857142857, 6.0, -6.0, 26.0,
        -26.0,    25.999999999999996, 28.0, -28.0, 709.782712893384, -745.1332191019411, 710.4, -710.4,
        1.4142135623730951, 0.7071067811865476, 1.0000000000000002, 0.9999999999999999, 1e300, 3.0};
    std::vector<std::string> rows;
    char line[96];
    std::uint64_t seed = 0;
    for (const GoldenFn& g : kGoldenUnary) {
        std::vector<double> args = common;
        SplitMix rng{++seed};
        for (int i = 0; i < 16; ++i) args.push_back(rng.uniform(-30.0, 30.0));
        for (int i = 0; i < 6; ++i) args.push_back(rng.uniform(-750.0, 750.0));
        for (int i = 0; i < 6; ++i) args.push_back(rng.any_positive());
        for (double x : args) {
            std::snprintf(line, sizeof line, "%s %016llx %016llx", g.name, static_cast<unsigned long long>(bits(x)),
                          static_cast<unsigned long long>(bits(g.f(x))));
            rows.emplace_back(line);
        }
    }
    SplitMix rng{99};
    std::vector<std::pair<double, double>> pairs = {
        {2.0, 0.5},       {-2.0, 3.0},          {-8.0, 1.0 / 3.0},   {10.0, 308.0},    {10.0, -323.0},
        {2.0, -1074.5},   {0.5, 1074.0},        {1.0 + 0x1p-40, 0x1p40}, {1.0 - 0x1p-21, 0x1p33}, {1e-310, 0.5},
        {1e-310, -0.9},   {-1e-310, -3.0},      {1.7976931348623157e308, 1.0000001}, {3.0, 646.0}, {1.5, 1.5},
        {1.2247448713915889, 2.0}, {1.7320508075688772, 7.5}, {0.0, -0.5}, {-0.0, -0.5}, {7.0, -0.0},
    };
    for (int i = 0; i < 30; ++i) pairs.emplace_back(rng.uniform(0.0, 5.0), rng.uniform(-200.0, 200.0));
    for (int i = 0; i < 10; ++i) pairs.emplace_back(-rng.uniform(0.0, 5.0), std::round(rng.uniform(-200.0, 200.0)));
    for (const auto& [x, y] : pairs) {
        std::snprintf(line, sizeof line, "powf %016llx %016llx %016llx", static_cast<unsigned long long>(bits(x)),
                      static_cast<unsigned long long>(bits(y)), static_cast<unsigned long long>(bits(math::powf(x, y))));
        rows.emplace_back(line);
    }
    return rows;
}

TEST(MathExp, GoldenBits) {
    const std::string path = std::string(VARNEXIS_TEST_DATA) + "/math_exp_golden.txt";
    const std::vector<std::string> rows = golden_rows();
    if (const char* w = std::getenv("VARNEXIS_WRITE_MATH_GOLDEN"); w != nullptr && std::string(w) == "1") {
        std::ofstream out(path);
        for (const std::string& r : rows) out << r << '\n';
        GTEST_SKIP() << "rewrote " << path;
    }
    std::ifstream in(path);
    ASSERT_TRUE(in) << "missing " << path;
    std::vector<std::string> stored;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) stored.push_back(line);
    }
    // The stored rows are the authority: recompute each from its own
    // arguments so the table keeps guarding even if the sample list changes.
    ASSERT_FALSE(stored.empty());
    for (const std::string& row : stored) {
        std::istringstream fields(row);
        std::string name;
        fields >> name;
        std::vector<std::uint64_t> words;
        for (std::string w; fields >> w;) words.push_back(std::stoull(w, nullptr, 16));
        std::uint64_t got = 0;
        if (name == "powf") {
            ASSERT_EQ(words.size(), 3u) << row;
            got = bits(math::powf(from_bits(words[0]), from_bits(words[1])));
        } else {
            ASSERT_EQ(words.size(), 2u) << row;
            Fn f = nullptr;
            for (const GoldenFn& g : kGoldenUnary) {
                if (name == g.name) f = g.f;
            }
            ASSERT_NE(f, nullptr) << row;
            got = bits(f(from_bits(words[0])));
        }
        EXPECT_EQ(got, words.back()) << row;
    }
}

}  // namespace
