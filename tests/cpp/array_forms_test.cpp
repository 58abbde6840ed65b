/*
 * Pins the byte layout of fixed arrays, optional matrices and lists of arrays, and the error a
 * damaged input gives. Values go through a compact writer, are compared with expected bytes or
 * sizes, and are read back. The failure cases pass short or malformed bytes to a reader through
 * one helper that keeps just the error kind.
 */
#include "array_forms.hpp"

#include <bit>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace varnexis::array_forms {
namespace {

using fitness::Objective;
using Bytes = std::vector<std::uint8_t>;

TEST(ArrayForms, FloatsAreBareLittleEndian) {
    compact::Writer w;
    write<double, 2>(w, {1.5, -2.0});
    // No length comes first: 1.5 is 0x3FF8000000000000 and -2.0 is 0xC000000000000000, both stored
    // low byte first, 16 bytes together.
    EXPECT_EQ(w.bytes(), (Bytes{0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0xC0}));

    // Bit for bit, for every N, with the next field right after the array.
    const double odd_nan = std::bit_cast<double>(std::uint64_t{0x7FF0000000000ABC});
    // These are compared as bits further down, because a NaN never equals itself and -0.0 equals
    // 0.0.
    const std::array<double, 6> six = {-0.0, odd_nan, -1e308, 5e-324, 1.0 / 0.0, 42.0};
    compact::Writer all;
    write<double, 6>(all, six);
    all.u8(0x5A);
    EXPECT_EQ(all.size(), 6u * 8 + 1);
    compact::Reader r(all.bytes());
    auto back = read<double, 6>(r);
    ASSERT_TRUE(back);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(std::bit_cast<std::uint64_t>((*back)[i]), std::bit_cast<std::uint64_t>(six[i])) << i;
    EXPECT_EQ(r.u8().value(), 0x5A);
}

TEST(ArrayForms, ObjectiveSenses) {
    compact::Writer w;
    write<Objective, 3>(w, {Objective::Minimize, Objective::Maximize, Objective::Minimize});
    EXPECT_EQ(w.bytes(), (Bytes{1, 0, 1}));
    compact::Reader r(w.bytes());
    auto back = read<Objective, 3>(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (std::array{Objective::Minimize, Objective::Maximize, Objective::Minimize}));

    const Bytes bad = {1, 2, 1};
    compact::Reader rb(bad);
    EXPECT_EQ((read<Objective, 3>(rb).error()), compact::ReadError::Rejected);
}

TEST(ArrayForms, Matrices) {
    compact::Writer w;
    option_matrix::write<2>(w, std::nullopt);
    EXPECT_EQ(w.bytes(), Bytes{0});

    const Matrix<2> m = {{{1.0, 2.0}, {3.0, 4.0}}};
    compact::Writer present;
    option_matrix::write<2>(present, m);
    // One presence byte and four floats of 8 bytes: 1 + 4 * 8 = 33.
    ASSERT_EQ(present.size(), 33u);
    EXPECT_EQ(present.bytes()[0], 1);
    compact::Writer rows;
    rows.f64(1.0);
    rows.f64(2.0);
    rows.f64(3.0);
    rows.f64(4.0);
    EXPECT_TRUE(std::equal(rows.bytes().begin(), rows.bytes().end(), present.bytes().begin() + 1));

    compact::Reader r(present.bytes());
    EXPECT_EQ(option_matrix::read<2>(r).value(), m);
    compact::Reader none(w.bytes());
    EXPECT_EQ(option_matrix::read<2>(none).value(), std::nullopt);

    Matrix<5> big{};
    // Row i, column j holds 10 * i + j, so the 25 cells differ and a swap of rows and columns
    // would show.
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = 0; j < 5; ++j) big[i][j] = static_cast<double>(10 * i + j);
    compact::Writer wb;
    write_matrix<5>(wb, big);
    EXPECT_EQ(wb.size(), 200u);
    compact::Reader rb(wb.bytes());
    EXPECT_EQ(read_matrix<5>(rb).value(), big);
}

TEST(ArrayForms, Lists) {
    const std::vector<std::array<double, 2>> list = {{1.0, 2.0}, {3.0, 4.0}};
    compact::Writer w;
    write_list<2>(w, list);
    ASSERT_EQ(w.size(), 33u);
    // The count comes first, one byte for 2, then two arrays of 16 bytes: 33 in all.
    EXPECT_EQ(w.bytes()[0], 2);
    compact::Reader r(w.bytes());
    EXPECT_EQ(read_list<2>(r).value(), list);
}

// The error kind of a read that must fail.
template <class F>
std::optional<compact::ReadError> failure(const Bytes& bytes, F read) {
    // A read that succeeds gives no value, which equals none of the expected error kinds, so the
    // caller's comparison fails.
    compact::Reader r(bytes);
    auto got = read(r);
    if (got) return std::nullopt;
    return got.error();
}

TEST(ArrayForms, ReadFailures) {
    compact::Writer three;
    write<double, 3>(three, {1.0, 2.0, 3.0});
    const Bytes cut(three.bytes().begin(), three.bytes().begin() + 20);  // inside the third float
    EXPECT_EQ(failure(cut, read<double, 3>), compact::ReadError::InputEnded);

    EXPECT_EQ(failure(Bytes{2}, option_matrix::read<3>), compact::ReadError::BadOption);
    EXPECT_EQ(failure(Bytes{}, option_matrix::read<3>), compact::ReadError::InputEnded);
    // The flag 1 announces a 3 by 3 matrix of 72 bytes, but 64 follow, so the ninth float is
    // missing.
    EXPECT_EQ(failure(Bytes(1 + 8 * 8, 1), option_matrix::read<3>), compact::ReadError::InputEnded);
    // All five bytes have the varint continuation bit set; the read must refuse the number itself
    // rather than report that the input ended.
    EXPECT_EQ(failure(Bytes{0x80, 0x80, 0x80, 0x80, 0x80}, read<Objective, 2>), compact::ReadError::BadVarint);
    // The 0 is a whole first sense, Maximize; the second has no byte left.
    EXPECT_EQ(failure(Bytes{0}, read<Objective, 2>), compact::ReadError::InputEnded);
    // A list announcing far more arrays than the input holds reserves nothing
    // and ends when the bytes run out.
    EXPECT_EQ(failure(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0}, read_list<4>),
              compact::ReadError::InputEnded);
}

}  // namespace
}  // namespace varnexis::array_forms
