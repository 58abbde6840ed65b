/*
 * Checks how flat batch buffers are cut into one view per candidate. Plain vectors stand behind
 * the spans, and `offset` turns a view back into a position in its vector, so a wrong stride shows
 * as a wrong number. An absent view and a present but empty one are different results, and the
 * tests keep them apart.
 */
#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <vector>

#include "engine/extras.hpp"

using namespace varnexis::engine;
using extras::BatchExtras;
using extras::View;

namespace {

// Where a view starts within `buf`, or -1 when absent.
long offset(const View& v, const std::vector<double>& buf) {
    return v ? long(v->data() - buf.data()) : -1;
}

}  // namespace

TEST(BatchExtras, GetCutsRowsAndNeverOverruns) {
    // Row widths are n = 3, m = 2 and n * m = 6, so row 1 starts at 3, 2 and 6.
    std::vector<double> g(6), c(4), j(12);  // two rows of n = 3, m = 2
    BatchExtras b;
    b.gradients = std::span<double>(g);
    b.constraint_values = std::span<double>(c);
    b.jacobians = std::span<double>(j);
    b.genes = 3;
    b.constraints = 2;

    auto r1 = b.get(1);
    EXPECT_EQ(offset(r1.gradient, g), 3);
    EXPECT_EQ(offset(r1.constraint_values, c), 2);
    EXPECT_EQ(offset(r1.jacobian, j), 6);
    EXPECT_EQ(r1.jacobian->size(), 6u);

    // Index 2 is one past the last row. With the largest index, (k + 1) * width wraps to 0, so a
    // bound computed that way would let it through.
    for (std::size_t past : {std::size_t{2}, std::numeric_limits<std::size_t>::max()}) {
        auto r = b.get(past);
        EXPECT_FALSE(r.gradient || r.constraint_values || r.jacobian);
    }

    b.jacobians.reset();
    auto r0 = b.get(0);
    EXPECT_TRUE(r0.gradient && r0.constraint_values);
    EXPECT_FALSE(r0.jacobian);

    // Writing through row 1 touches row 1 only.
    for (double& x : *r1.gradient) x = 1;
    EXPECT_EQ(g, (std::vector<double>{0, 0, 0, 1, 1, 1}));
}

TEST(BatchExtras, OverflowingJacobianWidthAndEmptyRows) {
    std::vector<double> g(4), c(0), j(4);
    BatchExtras b;
    b.gradients = std::span<double>(g);
    b.constraint_values = std::span<double>(c);
    b.jacobians = std::span<double>(j);
    b.genes = 2;
    // Twice this count wraps to exactly 0, which unchecked would pass for an empty Jacobian row.
    b.constraints = std::numeric_limits<std::size_t>::max() / 2 + 1;  // genes × constraints overflows
    auto r = b.get(0);
    EXPECT_EQ(r.gradient->size(), 2u);
    EXPECT_FALSE(r.jacobian);

    b.constraints = 0;  // a present buffer of width 0 gives a present, empty row
    auto e = b.get(1);
    ASSERT_TRUE(e.constraint_values);
    EXPECT_TRUE(e.constraint_values->empty());
}

TEST(Rows, ConsecutiveRowsOfTheWantedBuffers) {
    std::vector<double> g(6);
    const std::size_t widths[3] = {2, 0, 0};
    // A count of 0 gives no rows even though the gradient is wanted.
    EXPECT_TRUE(rows({.gradient = true}, widths, g, {}, {}, 0).empty());
    auto out = rows({.gradient = true}, widths, g, {}, {}, 3);
    ASSERT_EQ(out.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(offset(out[k].gradient, g), long(2 * k));
        EXPECT_EQ(out[k].gradient->size(), 2u);
        EXPECT_FALSE(out[k].constraint_values || out[k].jacobian);
    }
}
