/*
 * Checks the bounded inner minimiser on a small quadratic: it must settle on a bound when the free
 * minimum lies outside the box, and return nothing for a zero limit or a NaN objective.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "algorithm/bounded_minimize.hpp"

using varnexis::algorithm::bounded::minimize_with;
using varnexis::genome::real::Real;

TEST(BoundedMinimize, ContractOfTheInnerSearch) {
    auto box = Real::make({{-1.0, 1.0}, {0.5, 2.0}}).value();
    // (x - 0.25)^2 + (y - 0)^2: the second coordinate's minimiser lies below its bound.
    auto bowl = [](std::span<const double> p, std::span<double> g) {
        g[0] = 2 * (p[0] - 0.25);
        g[1] = 2 * p[1];
        return (p[0] - 0.25) * (p[0] - 0.25) + p[1] * p[1];
    };
    auto found = minimize_with(box, {0.9, 1.8}, 200, bowl);
    ASSERT_TRUE(found.has_value());
    EXPECT_NEAR(found->first[0], 0.25, 1e-4);
    EXPECT_EQ(found->first[1], 0.5);
    // At (0.25, 0.5) the bowl is 0 + 0.5 * 0.5 = 0.25, so the bound sets the whole value.
    EXPECT_NEAR(found->second, 0.25, 1e-8);

    EXPECT_FALSE(minimize_with(box, {0.0, 1.0}, 0, bowl).has_value());
    auto undefined = [](std::span<const double>, std::span<double>) { return std::nan(""); };
    EXPECT_FALSE(minimize_with(box, {0.0, 1.0}, 50, undefined).has_value());
}
