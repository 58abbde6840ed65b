// The optimiser memory shared by the momentum and Adam steps.
#include <gtest/gtest.h>

#include "algorithm/first_order.hpp"

using varnexis::algorithm::first_order::Moments;
namespace compact = varnexis::compact;

TEST(Moments, ResetKeepsLengthsAndStoredFormRoundTrips) {
    auto m = Moments::with(3, 0);
    EXPECT_EQ(m.first, (std::vector<double>{0, 0, 0}));
    EXPECT_TRUE(m.second.empty());
    m.first = {1, -2, 3};
    m.advance_powers(0.9, 0.999);
    m.advance_powers(0.9, 0.999);
    EXPECT_EQ(m.beta1_power, 0.9 * 0.9);
    EXPECT_EQ(m.beta2_power, 0.999 * 0.999);

    compact::Writer w;
    m.write(w);
    compact::Reader r(w.bytes());
    EXPECT_EQ(Moments::read(r).value(), m);
    // A cut stored form fails rather than reading short.
    auto cut = w.bytes();
    cut.pop_back();
    compact::Reader short_reader(cut);
    EXPECT_FALSE(Moments::read(short_reader).has_value());

    m.reset();
    EXPECT_EQ(m, Moments::with(3, 0));
}
