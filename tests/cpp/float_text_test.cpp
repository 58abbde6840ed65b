/*
 * Checks two ways of writing a double as text: a plain form that spells out all digits without an
 * exponent, and a debug form that marks a finite number as a float with a point or an exponent.
 * Ranges are printed from two debug forms.
 */
#include "float_text.hpp"

#include <bit>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace varnexis::text {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(FloatText, PlainAndDebugForms) {
    struct Case {
        double x;
        const char* plain;
        const char* debug;
    };
    // The debug form switches to an exponent from 1e16 upwards and below 1e-4, so
    // 9999999999999998.0 and 0.0001 are the last rows written out. A null plain text skips that
    // check; two of those long texts are built below.
    const Case cases[] = {
        {2.0, "2", "2.0"},
        {-2.0, "-2", "-2.0"},
        {0.0, "0", "0.0"},
        {-0.0, "-0", "-0.0"},
        {0.25, "0.25", "0.25"},
        {-0.25, "-0.25", "-0.25"},
        {0.1, "0.1", "0.1"},
        {1.0 / 3.0, "0.3333333333333333", "0.3333333333333333"},
        {1e16, "10000000000000000", "1e16"},
        {1.5e16, "15000000000000000", "1.5e16"},
        {9999999999999998.0, "9999999999999998", "9999999999999998.0"},
        {1e15, "1000000000000000", "1000000000000000.0"},
        {1.5e-5, "0.000015", "1.5e-5"},
        {1e-5, "0.00001", "1e-5"},
        {1e-4, "0.0001", "0.0001"},
        {0.00012, "0.00012", "0.00012"},
        {-2e20, "-200000000000000000000", "-2e20"},
        {123456789012345680000.0, "123456789012345680000", "1.2345678901234568e20"},
        {1e100, nullptr, "1e100"},
        {5e-324, nullptr, "5e-324"},
        {1.7976931348623157e308, nullptr, "1.7976931348623157e308"},
        {123.456, "123.456", "123.456"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
        {-std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
        {inf, "inf", "inf"},
        {-inf, "-inf", "-inf"},
    };
    for (const auto& c : cases) {
        if (c.plain) {
            EXPECT_EQ(plain(c.x), c.plain) << c.debug;
        }
        EXPECT_EQ(debug(c.x), c.debug);
    }
    EXPECT_EQ(plain(1e100), "1" + std::string(100, '0'));
    // The 5 stands at the 324th decimal place, hence 323 zeros after the point.
    EXPECT_EQ(plain(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(FloatText, PlainReadsBackExactly) {
    // The plain form never uses an exponent yet keeps every bit.
    for (double x : {0.1 + 0.2, 1e-7, 6.02214076e23, -3.0e-300, 2.2250738585072014e-308}) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(std::stod(plain(x))), std::bit_cast<std::uint64_t>(x)) << plain(x);
        EXPECT_EQ(plain(x).find('e'), std::string::npos);
    }
}

TEST(FloatText, DebugRange) {
    EXPECT_EQ(debug_range(0.0, 1.0), "0.0..=1.0");
    EXPECT_EQ(debug_range(-inf, 1e-5), "-inf..=1e-5");
}

}  // namespace
}  // namespace varnexis::text
