// The compact binary encoding: the byte form of every stored record (checkpoint
// payloads). Fields are written in declaration order with no names, marks or
// record lengths; a reader must know the exact type it reads.
//
// Every stored type offers, next to its definition:
//     void write(compact::Writer&) const;
//     static compact::Decoded<T> read(compact::Reader&);
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"  // VX_TRY

namespace varnexis::compact {

using uint128 = unsigned __int128;

// The decoder's error kinds. The first failing read decides the kind.
enum class ReadError : std::uint8_t {
    InputEnded,  // a read needed more bytes than were left
    BadVarint,   // a variable-length integer that did not terminate within its width
    BadBool,     // a boolean byte other than 00 and 01
    BadText,     // text bytes that are not valid UTF-8
    BadOption,   // an optional tag other than 00 and 01
    Rejected,    // an enumeration index without a variant, or a record's own refusal
};

// The fixed texts of the error kinds.
std::string_view text(ReadError e) noexcept;

// The encoder's error kinds. The growable writer never raises them; they exist
// for completeness of the encoding's texts.
enum class WriteError : std::uint8_t { BufferFull, SequenceLengthUnknown };
std::string_view text(WriteError e) noexcept;

template <class T>
using Decoded = std::expected<T, ReadError>;

inline std::unexpected<ReadError> reject() { return std::unexpected(ReadError::Rejected); }

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool valid_utf8(std::span<const std::uint8_t> bytes) noexcept;

class Writer {
public:
    Writer() = default;
    explicit Writer(std::vector<std::uint8_t> reuse) : out_(std::move(reuse)) { out_.clear(); }

    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v) { varint(v); }
    void u32(std::uint32_t v) { varint(v); }
    void u64(std::uint64_t v) { varint(v); }
    void u128(uint128 v) { varint(v); }
    void usize(std::size_t v) { varint(static_cast<std::uint64_t>(v)); }
    void i64(std::int64_t v) {
        u64((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
    }
    void f64(double v) {
        auto bits = std::bit_cast<std::uint64_t>(v);
        std::uint8_t b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(bits >> (8 * i));
        out_.insert(out_.end(), b, b + 8);
    }
    void boolean(bool v) { out_.push_back(v ? 1 : 0); }
    // The tag of an optional value; the caller writes the value after a true tag.
    void option_tag(bool present) { out_.push_back(present ? 1 : 0); }
    // The index of an enumeration's variant.
    void variant(std::uint32_t index) { u32(index); }
    void text(std::string_view s) {
        usize(s.size());
        out_.insert(out_.end(), s.begin(), s.end());
    }
    // Raw bytes with no count (a fixed-size array of bytes).
    void raw(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

    void optional_f64(const std::optional<double>& v) {
        option_tag(v.has_value());
        if (v) f64(*v);
    }
    // A sequence of floats: count, then each element.
    void f64s(std::span<const double> v) {
        usize(v.size());
        for (double x : v) f64(x);
    }
    void i64s(std::span<const std::int64_t> v) {
        usize(v.size());
        for (auto x : v) i64(x);
    }

    const std::vector<std::uint8_t>& bytes() const& noexcept { return out_; }
    std::vector<std::uint8_t> take() && noexcept { return std::move(out_); }
    std::size_t size() const noexcept { return out_.size(); }

private:
    template <class U>
    void varint(U v) {
        std::uint8_t buf[19];
        std::size_t n = 0;
        for (;;) {
            auto byte = static_cast<std::uint8_t>(v & 0x7f);
            v >>= 7;
            if (v != 0) {
                buf[n++] = byte | 0x80;
            } else {
                buf[n++] = byte;
                break;
            }
        }
        out_.insert(out_.end(), buf, buf + n);
    }

    std::vector<std::uint8_t> out_;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> input) noexcept : data_(input) {}

    std::size_t remaining() const noexcept { return data_.size() - pos_; }
    std::size_t position() const noexcept { return pos_; }
    std::span<const std::uint8_t> rest() const noexcept { return data_.subspan(pos_); }

    Decoded<std::uint8_t> u8() {
        if (pos_ >= data_.size()) return std::unexpected(ReadError::InputEnded);
        return data_[pos_++];
    }
    Decoded<std::uint16_t> u16() {
        VX_TRY(auto v, varint(3, 16));
        return static_cast<std::uint16_t>(v);
    }
    Decoded<std::uint32_t> u32() {
        VX_TRY(auto v, varint(5, 32));
        return static_cast<std::uint32_t>(v);
    }
    Decoded<std::uint64_t> u64() {
        VX_TRY(auto v, varint(10, 64));
        return static_cast<std::uint64_t>(v);
    }
    Decoded<uint128> u128() { return varint(19, 128); }
    Decoded<std::int64_t> i64() {
        VX_TRY(std::uint64_t u, u64());
        return static_cast<std::int64_t>((u >> 1) ^ (0 - (u & 1)));
    }
    Decoded<double> f64() {
        if (remaining() < 8) {
            pos_ = data_.size();
            return std::unexpected(ReadError::InputEnded);
        }
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
        pos_ += 8;
        return std::bit_cast<double>(bits);
    }
    Decoded<bool> boolean() {
        VX_TRY(auto b, u8());
        if (b > 1) return std::unexpected(ReadError::BadBool);
        return b == 1;
    }
    // Reads an optional value's tag: true when a value follows.
    Decoded<bool> option_tag() {
        VX_TRY(auto b, u8());
        if (b > 1) return std::unexpected(ReadError::BadOption);
        return b == 1;
    }
    // Reads an enumeration's variant index; an index at or above `variants` is rejected.
    Decoded<std::uint32_t> variant(std::uint32_t variants) {
        VX_TRY(auto i, u32());
        if (i >= variants) return reject();
        return i;
    }
    // A count or size, read as an unsigned 64-bit integer.
    Decoded<std::uint64_t> count() { return u64(); }
    Decoded<std::string> text();
    // Exactly n raw bytes (a fixed-size byte array).
    Decoded<std::span<const std::uint8_t>> raw(std::size_t n) {
        if (remaining() < n) {
            pos_ = data_.size();
            return std::unexpected(ReadError::InputEnded);
        }
        auto s = data_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    Decoded<std::optional<double>> optional_f64() {
        VX_TRY(bool present, option_tag());
        if (!present) return std::optional<double>{};
        VX_TRY(double v, f64());
        return std::optional<double>{v};
    }

    // How many elements of `element_size` bytes (in memory) to reserve ahead
    // for an announced count: nothing when the count exceeds the unread bytes,
    // else at most 1 MiB worth. Announced counts are never trusted for memory.
    std::size_t reservation(std::uint64_t announced, std::size_t element_size) const noexcept {
        if (announced > remaining()) return 0;
        std::size_t cap = (std::size_t{1} << 20) / (element_size == 0 ? 1 : element_size);
        return announced < cap ? static_cast<std::size_t>(announced) : cap;
    }

    // A sequence: the count, then `count` elements read by `elem(Reader&)`.
    template <class T, class F>
    Decoded<std::vector<T>> sequence(F&& elem) {
        VX_TRY(std::uint64_t n, count());
        std::vector<T> out;
        out.reserve(reservation(n, sizeof(T)));
        for (std::uint64_t i = 0; i < n; ++i) {
            VX_TRY(T v, elem(*this));
            out.push_back(std::move(v));
        }
        return out;
    }
    Decoded<std::vector<double>> f64s() {
        return sequence<double>([](Reader& r) { return r.f64(); });
    }
    Decoded<std::vector<std::int64_t>> i64s() {
        return sequence<std::int64_t>([](Reader& r) { return r.i64(); });
    }
    // Reads a sequence of floats into an existing buffer, reusing its storage.
    Decoded<void> f64s_into(std::vector<double>& out);

private:
    Decoded<uint128> varint(int max_bytes, int width);

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// Encodes a record into a new byte vector.
template <class T>
std::vector<std::uint8_t> encode(const T& record) {
    Writer w;
    record.write(w);
    return std::move(w).take();
}

template <class T>
struct WithRest {
    T value;
    std::span<const std::uint8_t> rest;
};

// Reads one record from the start of `bytes` and returns it with the bytes that follow it.
template <class T>
Decoded<WithRest<T>> decode_with_rest(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    VX_TRY(T value, T::read(r));
    return WithRest<T>{std::move(value), r.rest()};
}

}  // namespace varnexis::compact
