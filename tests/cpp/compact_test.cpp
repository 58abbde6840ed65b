/*
 * Checks the compact byte format from both sides: the bytes a Writer puts out and what a Reader
 * makes of them. Valid values are compared with bytes spelled out by hand or read back in the
 * order they were written; the bytes carry no names or types, so reads must mirror writes.
 * Malformed input goes straight to a Reader, and the tests pin the kind of error that comes back.
 * Later tests cover announced counts, buffer reuse, a record with trailing bytes, and a long read
 * ended by an interrupt watch.
 */
#include "compact.hpp"

#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interrupt.hpp"

namespace varnexis::compact {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the long varints: n copies of b, then the tail. The largest u64 is repeat(0xFF, 9,
// {0x01}), since nine groups of seven bits cover 63 bits and the last byte holds the one left.
Bytes repeat(std::uint8_t b, std::size_t n, Bytes tail = {}) {
    Bytes out(n, b);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

template <class F>
Bytes written(F f) {
    Writer w;
    f(w);
    return std::move(w).take();
}

constexpr auto u16max = std::numeric_limits<std::uint16_t>::max();
constexpr auto u32max = std::numeric_limits<std::uint32_t>::max();
constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
constexpr uint128 u128max = ~uint128{0};

TEST(Compact, WorkedExamplesOfIntegers) {
    struct Case {
        std::uint64_t value;
        Bytes bytes;
    };
    // The low seven bits go first, and the high bit of a byte says that more follow. 300 is 2 *
    // 128 + 44, so the first byte is 44 | 0x80 = 0xAC and the second is 2.
    const Case unsigned_cases[] = {
        {0, {0x00}},       {127, {0x7F}}, {128, {0x80, 0x01}}, {300, {0xAC, 0x02}}, {16384, {0x80, 0x80, 0x01}},
        {u64max, repeat(0xFF, 9, {0x01})},
    };
    for (const auto& c : unsigned_cases) {
        EXPECT_EQ(written([&](Writer& w) { w.u64(c.value); }), c.bytes) << c.value;
        Reader r(c.bytes);
        EXPECT_EQ(r.u64().value(), c.value);
        EXPECT_EQ(r.remaining(), 0u);
    }
    // The last byte carries the bits left over after the full groups: 16 - 14 = 2 bits give 0x03,
    // 32 - 28 = 4 bits give 0x0F, and 128 - 126 = 2 bits give 0x03.
    EXPECT_EQ(written([](Writer& w) { w.u16(u16max); }), (Bytes{0xFF, 0xFF, 0x03}));
    EXPECT_EQ(written([](Writer& w) { w.u32(u32max); }), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
    EXPECT_EQ(written([](Writer& w) { w.u128(u128max); }), repeat(0xFF, 18, {0x03}));

    struct Signed {
        std::int64_t value;
        Bytes bytes;
    };
    // Signed values are zigzag mapped before the varint: n becomes 2n when it is not negative and
    // -2n - 1 otherwise. So -2 becomes 3, 64 becomes 128 and needs two bytes, and i64min becomes
    // the largest u64.
    const Signed signed_cases[] = {
        {0, {0x00}}, {-1, {0x01}}, {1, {0x02}}, {-2, {0x03}}, {64, {0x80, 0x01}}, {i64min, repeat(0xFF, 9, {0x01})},
    };
    for (const auto& c : signed_cases) {
        EXPECT_EQ(written([&](Writer& w) { w.i64(c.value); }), c.bytes) << c.value;
        Reader r(c.bytes);
        EXPECT_EQ(r.i64().value(), c.value);
    }
}

TEST(Compact, EveryWidthRoundTrips) {
    const std::uint64_t plain[] = {0, 127, 128, 16383, 16384, u16max, u32max, u64max};
    for (std::uint64_t v : plain) {
        Bytes b = written([&](Writer& w) {
            // Narrow widths are written only when v fits, and the reads below repeat the same
            // conditions. If the two sides differed, the later reads would start at the wrong
            // byte.
            if (v <= u16max) w.u16(static_cast<std::uint16_t>(v));
            if (v <= u32max) w.u32(static_cast<std::uint32_t>(v));
            w.u64(v);
            w.u128(v);
            w.u128((uint128{v} << 64) | v);
        });
        Reader r(b);
        if (v <= u16max) {
            EXPECT_EQ(r.u16().value(), v);
        }
        if (v <= u32max) {
            EXPECT_EQ(r.u32().value(), v);
        }
        EXPECT_EQ(r.u64().value(), v);
        EXPECT_TRUE(r.u128().value() == uint128{v});
        EXPECT_TRUE(r.u128().value() == ((uint128{v} << 64) | v));
        EXPECT_EQ(r.remaining(), 0u);
    }
    for (std::int64_t v : {std::int64_t{0}, std::int64_t{-64}, std::int64_t{63}, std::int64_t{-65}, i64min, i64max}) {
        Bytes b = written([&](Writer& w) { w.i64(v); });
        Reader r(b);
        EXPECT_EQ(r.i64().value(), v);
    }
    Bytes b = written([](Writer& w) { w.u128(u128max); });
    Reader r(b);
    EXPECT_TRUE(r.u128().value() == u128max);
}

TEST(Compact, VarintLimits) {
    struct Case {
        const char* name;
        Bytes bytes;
        int width;  // 16, 32, 64, 128
        std::optional<std::uint64_t> value;  // absent = bad varint
    };
    // Padding with zero groups is accepted, but not past the longest form of the width. FF 80 80
    // 00 is 127 in four bytes, which suits 32 bits and up but not 16 bits, where three bytes are
    // the limit. The last byte must fit too: nine bytes fill 63 bits of a u64, so 02 in the tenth
    // would set bit 64.
    const Case cases[] = {
        {"64-bit, 10th byte 02", repeat(0xFF, 9, {0x02}), 64, std::nullopt},
        {"64-bit, 10th byte 81", repeat(0xFF, 9, {0x81}), 64, std::nullopt},
        {"64-bit, ten 80 then more", repeat(0x80, 10, {0x00}), 64, std::nullopt},
        {"32-bit, 5th byte 10", {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, 32, std::nullopt},
        {"16-bit, 3rd byte 04", {0xFF, 0xFF, 0x04}, 16, std::nullopt},
        {"128-bit, 19th byte 04", repeat(0xFF, 18, {0x04}), 128, std::nullopt},
        {"redundant zero", {0x80, 0x00}, 64, 0},
        {"redundant groups 32", {0xFF, 0x80, 0x80, 0x00}, 32, 127},
        {"redundant groups 64", {0xFF, 0x80, 0x80, 0x00}, 64, 127},
        {"redundant groups 128", {0xFF, 0x80, 0x80, 0x00}, 128, 127},
        {"redundant groups too long for 16", {0xFF, 0x80, 0x80, 0x00}, 16, std::nullopt},
    };
    for (const auto& c : cases) {
        Reader r(c.bytes);
        Decoded<std::uint64_t> got;
        switch (c.width) {
            case 16: got = r.u16(); break;
            case 32: got = r.u32(); break;
            case 64: got = r.u64(); break;
            default: {
                auto v = r.u128();
                got = v ? Decoded<std::uint64_t>(static_cast<std::uint64_t>(*v)) : std::unexpected(v.error());
            }
        }
        if (c.value) {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(*got, *c.value) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), ReadError::BadVarint) << c.name;
        }
    }
}

TEST(Compact, WorkedExamplesOfFloatsTextsAndOptions) {
    // A sequence is its count as a varint, then eight bytes per double, least significant first.
    // 1.0 has the bits 0x3FF0000000000000, so its bytes end in F0 3F.
    EXPECT_EQ(written([](Writer& w) { w.f64s(std::vector<double>{1.0, 2.5, -0.5}); }),
              (Bytes{0x03, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0x04, 0x40, 0, 0, 0, 0, 0, 0, 0xE0, 0xBF}));
    EXPECT_EQ(written([](Writer& w) { w.optional_f64(std::nullopt); }), Bytes{0x00});
    EXPECT_EQ(written([](Writer& w) { w.optional_f64(1.0); }), (Bytes{0x01, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_EQ(written([](Writer& w) { w.text("abc"); }), (Bytes{0x03, 0x61, 0x62, 0x63}));
    EXPECT_EQ(written([](Writer& w) { w.text(""); }), Bytes{0x00});
    EXPECT_EQ(written([](Writer& w) { w.f64s({}); }), Bytes{0x00});
    EXPECT_EQ(written([](Writer& w) {
                  w.boolean(false);
                  w.boolean(true);
                  w.variant(1);
              }),
              (Bytes{0x00, 0x01, 0x01}));

    // Floats go bit for bit, NaN payloads and signed zeros included.
    const double odd_nan = std::bit_cast<double>(std::uint64_t{0xFFF0000000000001});
    Bytes b = written([&](Writer& w) {
        w.f64(odd_nan);
        w.f64(-0.0);
        w.text("zß€😀");
        w.optional_f64(-1.25);
        w.i64s(std::vector<std::int64_t>{i64min, 0, i64max});
        w.boolean(true);
    });
    Reader r(b);
    // Compared as bits because a NaN is unequal to itself and -0.0 equals 0.0: comparing doubles
    // would fail on the first and miss a lost sign on the second.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r.f64().value()), 0xFFF0000000000001u);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r.f64().value()), std::bit_cast<std::uint64_t>(-0.0));
    EXPECT_EQ(r.text().value(), "zß€😀");
    EXPECT_EQ(r.optional_f64().value(), -1.25);
    EXPECT_EQ(r.i64s().value(), (std::vector<std::int64_t>{i64min, 0, i64max}));
    EXPECT_EQ(r.boolean().value(), true);
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(Compact, FailureKinds) {
    struct Case {
        const char* name;
        Bytes bytes;
        Decoded<void> (*read)(Reader&);
        ReadError error;
    };
// Turns a read of any type into one that keeps only the error, so that the rows share one plain
// function pointer type. The lambda captures nothing, as that conversion requires.
#define VX_READ(expr) [](Reader& r) -> Decoded<void> { \
    auto d = (expr);                                   \
    if (!d) return std::unexpected(d.error());         \
    return {};                                         \
}
    // Length and content of a text fail differently. A count of 5 with two bytes left is
    // InputEnded, while 02 61 C3 has both announced bytes and is BadText because its last
    // character is incomplete. variant(2) takes 0 and 1, so 2 is Rejected.
    const Case cases[] = {
        {"empty u8", {}, VX_READ(r.u8()), ReadError::InputEnded},
        {"varint cut short", {0x80, 0x80}, VX_READ(r.u64()), ReadError::InputEnded},
        {"float cut short", {0, 0, 0, 0, 0, 0, 0}, VX_READ(r.f64()), ReadError::InputEnded},
        {"text longer than input", {0x05, 0x61, 0x62}, VX_READ(r.text()), ReadError::InputEnded},
        {"text with a huge count", repeat(0xFF, 9, {0x01}), VX_READ(r.text()), ReadError::InputEnded},
        {"bool 02", {0x02}, VX_READ(r.boolean()), ReadError::BadBool},
        {"option tag 02", {0x02}, VX_READ(r.optional_f64()), ReadError::BadOption},
        {"variant 2 of two", {0x02}, VX_READ(r.variant(2)), ReadError::Rejected},
        {"overlong utf-8", {0x02, 0xC0, 0x80}, VX_READ(r.text()), ReadError::BadText},
        {"surrogate", {0x03, 0xED, 0xA0, 0x80}, VX_READ(r.text()), ReadError::BadText},
        {"above U+10FFFF", {0x04, 0xF4, 0x90, 0x80, 0x80}, VX_READ(r.text()), ReadError::BadText},
        {"lone continuation", {0x01, 0x80}, VX_READ(r.text()), ReadError::BadText},
        {"multi-byte character cut", {0x02, 0x61, 0xC3}, VX_READ(r.text()), ReadError::BadText},
        {"float sequence ends", {0x03, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, VX_READ(r.f64s()), ReadError::InputEnded},
    };
#undef VX_READ
    for (const auto& c : cases) {
        Reader r(c.bytes);
        auto got = c.read(r);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.error) << c.name;
    }
}

TEST(Compact, ErrorTexts) {
    EXPECT_EQ(text(ReadError::InputEnded), "Hit the end of buffer, expected more data");
    EXPECT_EQ(text(ReadError::BadBool), "Found a bool that wasn't 0 or 1");
    EXPECT_EQ(text(ReadError::BadText), "Tried to parse invalid utf-8");
    EXPECT_EQ(text(ReadError::BadOption), "Found an Option discriminant that wasn't 0 or 1");
    EXPECT_FALSE(text(ReadError::BadVarint).empty());
    EXPECT_FALSE(text(ReadError::Rejected).empty());
    EXPECT_EQ(text(WriteError::BufferFull), "The serialize buffer is full");
    EXPECT_EQ(text(WriteError::SequenceLengthUnknown), "The length of a sequence must be known");
}

TEST(Compact, AnnouncedCountsAreNotTrusted) {
    // 2^60 elements announced in a few bytes: nothing is reserved, and the
    // read ends with input ended once the bytes run out.
    Bytes b = written([](Writer& w) {
        w.u64(std::uint64_t{1} << 60);
        w.f64(1.0);
    });
    Reader probe(b);
    auto n = probe.count();
    ASSERT_TRUE(n);
    EXPECT_EQ(probe.reservation(*n, sizeof(double)), 0u);

    Reader r(b);
    EXPECT_EQ(r.f64s().error(), ReadError::InputEnded);
    std::vector<double> into;
    Reader r2(b);
    EXPECT_EQ(r2.f64s_into(into).error(), ReadError::InputEnded);
    // The one double present may have been stored before the failure, so the test bounds the
    // capacity and does not require zero.
    EXPECT_LT(into.capacity(), 1024u);

    // Within the input, reservations stop at 1 MiB worth of elements.
    Bytes big(3u << 20, 0);
    Reader wide(big);
    // 1 MiB / 8 = 131072 and 1 MiB / 16 = 65536, while 100 elements of 8 bytes stay below the cap.
    // The first request would take 8 MiB, more than the 3 MiB of input, yet it is capped and does
    // not drop to 0.
    EXPECT_EQ(wide.reservation(1u << 20, 8), 131072u);
    EXPECT_EQ(wide.reservation(1u << 20, 16), 65536u);
    EXPECT_EQ(wide.reservation(100, 8), 100u);
}

TEST(Compact, SequenceReusesBuffer) {
    Bytes b = written([](Writer& w) { w.f64s(std::vector<double>{1.0, 2.0}); });
    std::vector<double> into(50, 9.0);
    const double* storage = into.data();
    Reader r(b);
    ASSERT_TRUE(r.f64s_into(into));
    EXPECT_EQ(into, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(into.data(), storage);
}

// write and read must take the fields in the same order, as the bytes hold nothing to tell them
// apart. {300, "hi"} becomes AC 02 for a, then 02 68 69 for the counted text.
struct Pair {
    std::uint32_t a;
    std::string b;
    void write(Writer& w) const {
        w.u32(a);
        w.text(b);
    }
    static Decoded<Pair> read(Reader& r) {
        VX_TRY(auto a, r.u32());
        VX_TRY(auto b, r.text());
        return Pair{a, std::move(b)};
    }
};

TEST(Compact, DecodeWithRest) {
    Bytes b = encode(Pair{300, "hi"});
    EXPECT_EQ(b, (Bytes{0xAC, 0x02, 0x02, 0x68, 0x69}));
    b.push_back(0xEE);
    b.push_back(0x01);
    auto got = decode_with_rest<Pair>(b);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value.a, 300u);
    EXPECT_EQ(got->value.b, "hi");
    EXPECT_EQ(Bytes(got->rest.begin(), got->rest.end()), (Bytes{0xEE, 0x01}));

    Bytes cut = {0xAC, 0x02, 0x03, 0x68};
    EXPECT_EQ(decode_with_rest<Pair>(cut).error(), ReadError::InputEnded);
}

TEST(Compact, AStoppedCallEndsALongRead) {
    struct Quiet final : interrupt::Watch {
        using Watch::Watch;
        // Never asks for a stop by itself, so the stop in this test comes from the explicit stop()
        // below.
        bool poll() override { return false; }
    };
    const Bytes records = written([](Writer& w) {
        w.usize(10000);
        for (std::uint32_t i = 0; i < 10000; ++i) Pair{i, "x"}.write(w);
    });
    auto read = [&] {
        Reader r(records);
        return r.sequence<Pair>([](Reader& in) { return Pair::read(in); });
    };

    // An atomic cannot be copied, so the watch works on this one. The order of declaration keeps
    // flag alive longer than watch, and watch longer than scope.
    std::atomic<bool> flag{false};
    Quiet watch(flag);
    interrupt::Scope scope(&watch);
    // With the watch in place but not stopped, the read must finish, which ties the later failure
    // to the stop.
    auto whole = read();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->back().a, 9999u);
    watch.stop();
    EXPECT_EQ(read().error(), ReadError::Rejected);
}

}  // namespace
}  // namespace varnexis::compact
