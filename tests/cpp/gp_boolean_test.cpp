/*
 * Checks boolean problems whose whole truth table is packed into 64-bit words, one bit per case.
 * Bit i of a case number is the value of input i, and a tree's output words line up with the
 * target words, so its errors are the bits that differ. The tests work through multiplexer and
 * parity tables with known words, then cover refused sizes, constants and the stored form of a
 * single primitive.
 */
#include "gp/boolean.hpp"

#include <gtest/gtest.h>

#include "gp_testing.hpp"

namespace varnexis::gp::boolean {
namespace {

using gp_testing::failure;
using gp_testing::tree_of;

TEST(GpBoolean, MultiplexerOfOneAddressBit) {
    auto mux = expect(Multiplexer::make(1), "mux");
    const Table& t = mux.table;
    EXPECT_EQ(t.inputs(), 3u);
    EXPECT_EQ(t.cases(), 8u);
    EXPECT_EQ(std::vector<std::uint64_t>(t.input_words().begin(), t.input_words().end()),
              (std::vector<std::uint64_t>{0xAA, 0xCC, 0xF0}));
    // a0 picks d1 where it is 1 and d0 elsewhere: (0xAA & 0xF0) | (0x55 & 0xCC) = 0xA0 | 0x44 =
    // 0xE4.
    EXPECT_EQ(t.targets()[0], 0xE4u);
    const auto& set = t.primitives();
    EXPECT_EQ(t.errors(tree_of(set, "if(a0, d1, d0)")), 0u);
    EXPECT_EQ(t.errors(tree_of(set, "d0")), 2u);
    // Only the eight cases count, also for a word of all ones.
    EXPECT_EQ(t.errors(tree_of(set, "or(a0, not(a0))")), 4u);
    EXPECT_EQ(t.outputs(tree_of(set, "or(a0, not(a0))")), (std::vector<std::uint64_t>{0xFF}));
}

TEST(GpBoolean, LargerTables) {
    auto mux2 = expect(Multiplexer::make(2), "mux");
    EXPECT_EQ(mux2.table.inputs(), 6u);
    // The two address bits are the lowest of the case number and the four data bits above them
    // form a value v, so four cases in a row read out the bits of v: hex digit v is v itself.
    EXPECT_EQ(mux2.table.targets()[0], 0xFEDCBA9876543210u);
    // The 16 cases with address 0 are right, and of the other 48 half are wrong.
    EXPECT_EQ(mux2.table.errors(tree_of(mux2.table.primitives(), "d0")), 24u);
    auto mux3 = expect(Multiplexer::make(3), "mux");
    EXPECT_EQ(mux3.table.targets().size(), 32u);
    // 11 inputs with 2048 / 64 = 32 words for each.
    EXPECT_EQ(mux3.table.input_words().size(), 352u);
    EXPECT_EQ(mux3.table.errors(tree_of(mux3.table.primitives(),
                                        "if(a2, if(a1, if(a0, d7, d6), if(a0, d5, d4)), if(a1, if(a0, d3, d2), "
                                        "if(a0, d1, d0)))")),
              0u);
    EXPECT_EQ(expect(Multiplexer::make(4), "mux").table.inputs(), 20u);
}

TEST(GpBoolean, EvenParity) {
    auto two = expect(EvenParity::make(2), "parity");
    // Cases 0 and 3 have an even number of ones, which sets bits 0 and 3.
    EXPECT_EQ(two.table.targets()[0], 0x9u);
    auto and_tree = tree_of(two.table.primitives(), "and(d0, d1)");
    EXPECT_EQ(two.table.outputs(and_tree), (std::vector<std::uint64_t>{0x8}));
    EXPECT_EQ(two.table.errors(and_tree), 1u);
    EXPECT_EQ(two.table.errors(tree_of(two.table.primitives(), "or(and(d0, d1), nor(d0, d1))")), 0u);
    EXPECT_EQ(expect(EvenParity::make(3), "parity").table.targets()[0], 0x69u);
    auto twenty = expect(EvenParity::make(20), "parity");
    EXPECT_EQ(twenty.table.cases(), 1048576u);
    EXPECT_EQ(twenty.table.targets().size(), 16384u);
    // A single input is right on exactly half of the cases.
    EXPECT_EQ(twenty.table.errors(tree_of(twenty.table.primitives(), "d0")), 524288u);
}

TEST(GpBoolean, Refusals) {
    for (std::size_t k : {0u, 5u})
        EXPECT_EQ(failure(Multiplexer::make(k)),
                  "invalid setting `address_bits`: must be 1 to 4, got " + std::to_string(k));
    for (std::size_t n : {0u, 1u, 21u})
        EXPECT_EQ(failure(EvenParity::make(n)),
                  "invalid setting `inputs`: the problem must have 2 to 20 inputs (2^20 cases), got " + std::to_string(n));
}

TEST(GpBoolean, ConstantsAreAllOrNothingWords) {
    primitives::PrimitiveSetBuilder<Logic> b;
    auto t = b.new_type("bool");
    b.function("and", Logic::Kind::And, {t, t}, t).terminal("d0", Logic::input(0), t);
    b.constants_for(t, expect(primitives::Constants::choice({0.0, -0.0, 1.0}), "c"));
    auto set = expect(std::move(b).build(t), "set");
    auto table = Table::build(set, 2, [](std::uint64_t c) { return (c & 1) != 0; });
    EXPECT_EQ(table.outputs(tree_of(set, "and(d0, 1)")), (std::vector<std::uint64_t>{0xA}));
    // -0.0 counts as false by its value; its sign bit would make a test of the raw bits read true.
    EXPECT_EQ(table.outputs(tree_of(set, "and(d0, -0.0)")), (std::vector<std::uint64_t>{0}));
}

TEST(GpLogic, StoredForm) {
    EXPECT_EQ(compact::encode(Logic(Logic::Kind::Nor)), (std::vector<std::uint8_t>{3}));
    // The index follows the tag 6 in 7-bit groups, lowest first: 0x2C + 2 * 128 = 300.
    EXPECT_EQ(compact::encode(Logic::input(300)), (std::vector<std::uint8_t>{6, 0xAC, 0x02}));
    std::vector<std::uint8_t> bytes{6, 0xAC, 0x02};
    compact::Reader r(bytes);
    EXPECT_EQ(*Logic::read(r), Logic::input(300));
    // Refused are an unknown tag, the index 4 << 14 = 65536, and an index whose continuation bit
    // promises a byte that is not there.
    for (auto bad : {std::vector<std::uint8_t>{7}, std::vector<std::uint8_t>{6, 0x80, 0x80, 0x04},
                     std::vector<std::uint8_t>{6, 0x80}}) {
        compact::Reader rb(bad);
        EXPECT_FALSE(Logic::read(rb));
    }
}

}  // namespace
}  // namespace varnexis::gp::boolean
