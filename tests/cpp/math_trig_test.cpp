/*
 * Checks the library's trigonometric, hyperbolic, root and logarithm functions against stored bit
 * patterns and against the platform's long double functions. A reference file is parsed once into
 * a map keyed by function name, and a separate list supplies the callable, its precise counterpart
 * and an error limit. Both parameterised tests join the two through the name, so a function in the
 * list needs a section of the same name in the file. The remaining tests hold hand-picked cases
 * for domain errors, NaN payloads, signed zeros, overflow and argument reduction, and compare bits
 * wherever an exact result is required.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "math.hpp"

namespace vm = varnexis::math;

namespace {

// Comparing bits tells -0.0 from +0.0 and one NaN from another, which == on doubles cannot do.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }
double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

struct Row {
    double a;
    double b;  // second argument of two-argument functions
    double expected;
};

// The committed reference table: "@name arity" opens a section, each row holds
// the argument bits and the expected result bits in hex.
const std::map<std::string, std::vector<Row>>& reference() {
    // The lambda runs on the first call and its result is kept, so the file is read once and
    // references into the table stay valid for the whole run.
    static const auto table = [] {
        std::map<std::string, std::vector<Row>> t;
        std::ifstream in(std::string(VARNEXIS_TEST_DATA) + "/math_trig_reference.txt");
        std::string line;
        // Points into the map, whose nodes do not move when later sections are inserted. It is
        // null until the first header, so a header must come before any row.
        std::vector<Row>* section = nullptr;
        int arity = 1;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            std::istringstream fields(line);
            if (line[0] == '@') {
                std::string name;
                fields >> name >> arity;
                // Dropping the '@' makes "@atan2 2" the key "atan2" with arity 2. The arity then
                // applies to all rows up to the next header.
                section = &t[name.substr(1)];
                continue;
            }
            std::uint64_t v[3] = {};
            // A row has arity + 1 numbers because the result follows the arguments: two for sin,
            // three for atan2. The array has room for arity 2 at most.
            for (int i = 0; i <= arity; ++i) fields >> std::hex >> v[i];
            section->push_back(arity == 1 ? Row{from_bits(v[0]), 0.0, from_bits(v[1])}
                                          : Row{from_bits(v[0]), from_bits(v[1]), from_bits(v[2])});
        }
        return t;
    }();
    return table;
}

// Both callables take two arguments so that one- and two-argument functions share a table; the
// one-argument lambdas ignore the second. The name has to match a section of the reference file
// and also becomes part of the test name.
struct Function {
    const char* name;
    std::function<double(double, double)> ours;
    std::function<long double(long double, long double)> precise;  // for the accuracy check
    // Exclusive upper limit on the error. Below 1.0, the result must be one of the two doubles
    // around the precise value; entries with an extra rounding step set a wider limit.
    double max_ulp = 1.0;
};

const std::vector<Function>& functions() {
    static const std::vector<Function> fs = {
        {"sin", [](double x, double) { return vm::sin(x); }, [](long double x, long double) { return std::sin(x); }},
        {"cos", [](double x, double) { return vm::cos(x); }, [](long double x, long double) { return std::cos(x); }},
        {"tan", [](double x, double) { return vm::tan(x); }, [](long double x, long double) { return std::tan(x); }},
        {"asin", [](double x, double) { return vm::asin(x); },
         [](long double x, long double) { return std::asin(x); }},
        {"acos", [](double x, double) { return vm::acos(x); },
         [](long double x, long double) { return std::acos(x); }},
        {"atan", [](double x, double) { return vm::atan(x); },
         [](long double x, long double) { return std::atan(x); }},
        // pi - (atan(|y/x|) - pi_lo) adds a rounding on top of atan's.
        {"atan2", [](double y, double x) { return vm::atan2(y, x); },
         [](long double y, long double x) { return std::atan2(y, x); }, 1.5},
        {"cbrt", [](double x, double) { return vm::cbrt(x); },
         [](long double x, long double) { return std::cbrt(x); }},
        {"hypot", [](double x, double y) { return vm::hypot(x, y); },
         [](long double x, long double y) { return std::hypot(x, y); }},
        {"log10", [](double x, double) { return vm::log10(x); },
         [](long double x, long double) { return std::log10(x); }},
        {"log1p", [](double x, double) { return vm::ln_1p(x); },
         [](long double x, long double) { return std::log1p(x); }},
        {"expm1", [](double x, double) { return vm::exp_m1(x); },
         [](long double x, long double) { return std::expm1(x); }},
        // The quotient t / (t + 2) rounds twice after exp_m1's own error.
        {"tanh", [](double x, double) { return vm::tanh(x); },
         [](long double x, long double) { return std::tanh(x); }, 2.0},
    };
    return fs;
}

// Sixteen zero-padded digits plus the terminator take 17 of the 24 bytes. Printing the bits lets a
// failure be looked up in the reference file, which a rounded decimal would not.
std::string hex(double x) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits(x)));
    return buf;
}

class MathTrigTable : public ::testing::TestWithParam<Function> {};

// Requires the exact stored result for each row, so a change in even the last bit of a function
// shows up here although the accuracy test might still accept it.
TEST_P(MathTrigTable, MatchesReferenceBitForBit) {
    const Function& f = GetParam();
    const auto it = reference().find(f.name);
    ASSERT_NE(it, reference().end()) << "no reference rows for " << f.name;
    // A section that is present but cut short would otherwise pass with few rows checked.
    ASSERT_GT(it->second.size(), 1000u);
    int failures = 0;
    for (const Row& r : it->second) {
        const double got = f.ours(r.a, r.b);
        // Where the table expects NaN, any NaN will do; its sign and payload are checked by
        // separate tests. Elsewhere a zero of the wrong sign counts as a mismatch.
        const bool same = std::isnan(r.expected) ? std::isnan(got) : bits(got) == bits(r.expected);
        // The counter goes up on each mismatch, but the first ten alone are printed. The check
        // after the loop then reports the total.
        if (!same && ++failures <= 10) {
            ADD_FAILURE() << f.name << "(" << hex(r.a) << ", " << hex(r.b) << ") = " << hex(got) << ", expected "
                          << hex(r.expected);
        }
    }
    EXPECT_EQ(failures, 0);
}

// Error in units of the last place of the correctly rounded result, measured
// against the platform's long double functions, over the table's arguments.
// Only meaningful where long double carries more bits than double.
TEST_P(MathTrigTable, AccurateAgainstExtendedPrecision) {
    // A double has 53 significant bits and x87 extended precision has 64. With fewer than 64 the
    // reference would carry too little extra precision to judge errors below one ulp.
    if (std::numeric_limits<long double>::digits < 64) GTEST_SKIP() << "long double is no wider than double";
    const Function& f = GetParam();
    for (const Row& r : reference().at(f.name)) {
        const double got = f.ours(r.a, r.b);
        const long double precise = f.precise(r.a, r.b);
        if (!std::isfinite(got) || !std::isfinite(precise)) continue;
        const double rounded = static_cast<double>(precise);
        // The precise value can be finite as a long double and still overflow when narrowed. The
        // spacing computed from infinity would then be NaN and the comparison meaningless.
        if (rounded == 0.0 || !std::isfinite(rounded)) continue;
        // ulp of the correctly rounded result; subnormal results share the
        // smallest spacing.
        const double ulp = std::max(std::nextafter(std::fabs(rounded), INFINITY) - std::fabs(rounded),
                                    std::numeric_limits<double>::denorm_min());
        // The subtraction is done in long double because narrowing the precise value first would
        // round away the fraction of an ulp being measured. For a rounded result of 1.0 the ulp is
        // 2^-52.
        const double err = static_cast<double>(std::fabs(static_cast<long double>(got) - precise) / ulp);
        EXPECT_LT(err, f.max_ulp) << f.name << "(" << r.a << ", " << r.b << ") = " << got << ", precise "
                            << static_cast<double>(precise);
    }
}

INSTANTIATE_TEST_SUITE_P(Functions, MathTrigTable, ::testing::ValuesIn(functions()),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr double kInf = std::numeric_limits<double>::infinity();
// Positive sign, all exponent bits set and just the quiet bit in the fraction. An invalid
// operation on x86 yields the same pattern with the sign bit set, so passing the hardware's NaN
// through would fail the test.
constexpr std::uint64_t kDomainNaN = 0x7FF8000000000000;

// The last case is the negative number closest to zero: it is still a domain error, whereas
// log10(-0) gives -inf in the table of exact values.
TEST(MathTrig, DomainErrorsGiveTheOneQuietNaN) {
    const std::vector<std::pair<const char*, double>> cases = {
        {"sin(inf)", vm::sin(kInf)},          {"sin(-inf)", vm::sin(-kInf)},   {"cos(inf)", vm::cos(kInf)},
        {"tan(-inf)", vm::tan(-kInf)},        {"asin(2)", vm::asin(2.0)},      {"asin(-inf)", vm::asin(-kInf)},
        {"acos(-1.5)", vm::acos(-1.5)},       {"acos(inf)", vm::acos(kInf)},   {"log10(-1)", vm::log10(-1.0)},
        {"log10(-inf)", vm::log10(-kInf)},    {"ln_1p(-2)", vm::ln_1p(-2.0)},  {"ln_1p(-inf)", vm::ln_1p(-kInf)},
        {"log10(-min)", vm::log10(-0x1p-1074)},
    };
    for (const auto& [what, got] : cases) EXPECT_EQ(bits(got), kDomainNaN) << what;
}

// One payload is positive and one negative, so both the sign and the low bits have to come
// through. For atan2 the NaN is tried in each argument position.
TEST(MathTrig, NaNArgumentKeepsItsPayload) {
    const double payloads[] = {from_bits(0x7ff8000000012345), from_bits(0xfff800000000abcd)};
    const std::vector<std::pair<const char*, double (*)(double)>> unary = {
        {"sin", vm::sin},     {"cos", vm::cos},     {"tan", vm::tan},       {"asin", vm::asin},
        {"acos", vm::acos},   {"atan", vm::atan},   {"cbrt", vm::cbrt},     {"log10", vm::log10},
        {"ln_1p", vm::ln_1p}, {"exp_m1", vm::exp_m1}, {"tanh", vm::tanh},
    };
    for (const double nan : payloads) {
        for (const auto& [name, f] : unary) EXPECT_EQ(bits(f(nan)), bits(nan)) << name << "(" << hex(nan) << ")";
        EXPECT_EQ(bits(vm::atan2(nan, 1.0)), bits(nan));
        EXPECT_EQ(bits(vm::atan2(2.0, nan)), bits(nan));
    }
}

TEST(MathTrig, ExactValuesAndSignedZeros) {
    const double pi = 3.141592653589793;
    struct Case {
        const char* what;
        double got;
        double expected;
    };
    // The tiny hypot case is a 3-4-5 triangle scaled by 2^-1061: squaring its sides directly would
    // underflow to zero. exp_m1(-40) is exactly -1 because e^-40, about 4e-18, is less than half
    // the spacing of doubles next to 1. exp_m1(710) overflows, as the limit lies near 709.78.
    const Case cases[] = {
        {"sin(-0)", vm::sin(-0.0), -0.0},
        {"tan(-0)", vm::tan(-0.0), -0.0},
        {"cos(-0)", vm::cos(-0.0), 1.0},
        {"sin(1e22)", vm::sin(1e22), -0.8522008497671888},
        {"asin(-1)", vm::asin(-1.0), -pi / 2},
        {"acos(-1)", vm::acos(-1.0), pi},
        {"acos(1)", vm::acos(1.0), 0.0},
        {"asin(-0)", vm::asin(-0.0), -0.0},
        {"atan(-inf)", vm::atan(-kInf), -pi / 2},
        {"atan2(-0, +0)", vm::atan2(-0.0, 0.0), -0.0},
        {"atan2(+0, -0)", vm::atan2(0.0, -0.0), pi},
        {"atan2(-0, -1)", vm::atan2(-0.0, -1.0), -pi},
        {"atan2(1, 0)", vm::atan2(1.0, 0.0), pi / 2},
        {"atan2(-inf, inf)", vm::atan2(-kInf, kInf), -pi / 4},
        {"atan2(inf, -inf)", vm::atan2(kInf, -kInf), 3 * pi / 4},
        {"atan2(-1, inf)", vm::atan2(-1.0, kInf), -0.0},
        {"atan2(1, -inf)", vm::atan2(1.0, -kInf), pi},
        {"cbrt(-27)", vm::cbrt(-27.0), -3.0},
        {"cbrt(-0)", vm::cbrt(-0.0), -0.0},
        {"cbrt(-inf)", vm::cbrt(-kInf), -kInf},
        {"hypot(3, -4)", vm::hypot(3.0, -4.0), 5.0},
        {"hypot(-0, -0)", vm::hypot(-0.0, -0.0), 0.0},
        {"hypot(max, max)", vm::hypot(0x1.fffffffffffffp1023, 0x1.fffffffffffffp1023), kInf},
        {"hypot(3e-320, 4e-320)", vm::hypot(0x1.8p-1060, 0x1p-1059), 0x1.4p-1059},
        {"hypot(nan, -inf)", vm::hypot(std::nan(""), -kInf), kInf},
        {"hypot(inf, nan)", vm::hypot(kInf, std::nan("")), kInf},
        {"log10(1)", vm::log10(1.0), 0.0},
        {"log10(1000)", vm::log10(1000.0), 3.0},
        {"log10(-0)", vm::log10(-0.0), -kInf},
        {"log10(inf)", vm::log10(kInf), kInf},
        {"ln_1p(-1)", vm::ln_1p(-1.0), -kInf},
        {"ln_1p(-0)", vm::ln_1p(-0.0), -0.0},
        {"ln_1p(inf)", vm::ln_1p(kInf), kInf},
        {"exp_m1(-0)", vm::exp_m1(-0.0), -0.0},
        {"exp_m1(-inf)", vm::exp_m1(-kInf), -1.0},
        {"exp_m1(-40)", vm::exp_m1(-40.0), -1.0},
        {"exp_m1(710)", vm::exp_m1(710.0), kInf},
        {"exp_m1(inf)", vm::exp_m1(kInf), kInf},
        {"tanh(-0)", vm::tanh(-0.0), -0.0},
        {"tanh(-inf)", vm::tanh(-kInf), -1.0},
        {"tanh(30)", vm::tanh(30.0), 1.0},
    };
    for (const Case& c : cases) EXPECT_EQ(bits(c.got), bits(c.expected)) << c.what << " = " << c.got;
    // The largest finite exp_m1 argument stays finite.
    EXPECT_TRUE(std::isfinite(vm::exp_m1(7.09782712893383973096e+02)));
}

// Reduction by pi/2 must be consistent across its three regimes: sin and cos
// of the same argument lie on the unit circle, at the classic closest-to-a-
// multiple-of-pi/2 double as much as anywhere.
TEST(MathTrig, ReducedArgumentsStayOnTheUnitCircle) {
    // Starts with doubles next to small multiples of pi/2, goes on to one near 2^20 * pi/2, and
    // ends with the largest finite magnitude, negated.
    const double xs[] = {1.5707963267948966, 3.141592653589793, 4.71238898038469,  6.283185307179586,
                         1647099.3291652855, 6381956970095103.0 * 0x1p797,       1e300,
                         -0x1.fffffffffffffp1023};
    for (const double x : xs) {
        const double s = vm::sin(x);
        const double c = vm::cos(x);
        // The bound is just under two steps of 2^-52 above 1, which leaves room for the rounding
        // of the two squares and the sum but not for a wrong reduction.
        EXPECT_NEAR(s * s + c * c, 1.0, 4e-16) << x;
        // Sine must be exactly odd and cosine exactly even, so the reduction may not round
        // differently for a negative argument.
        EXPECT_EQ(bits(vm::sin(-x)), bits(-s)) << x;
        EXPECT_EQ(bits(vm::cos(-x)), bits(c)) << x;
    }
}

}  // namespace
