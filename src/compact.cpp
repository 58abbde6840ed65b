/*
 * Holds the decoding steps of the reader that are too long for the header, along with the fixed
 * error texts. Integers, counts and enumeration indexes all pass through one variable-length
 * routine, which is also where a long read notices a stop request. Text and float lists read their
 * count first and compare it with the unread bytes before they allocate. Failures come back as
 * error values, and the read position is not rewound after one.
 */
#include "compact.hpp"

#include "interrupt.hpp"

namespace varnexis::compact {

namespace {

// Reading a stored population of millions takes many seconds. Every stored
// record holds integers, so the integer reader asks, every few thousand
// integers, whether the call is to stop; a stopped read fails, and the
// stopped call discards it.
thread_local std::uint32_t tl_integers_read = 0;
constexpr std::uint32_t kIntegersPerCheck = 4096;

// The counter is per thread and shared by every reader on it, so many small records add up to a
// check just as one large record does. Only each 4096th call asks.
bool stopping() {
    if (++tl_integers_read < kIntegersPerCheck) return false;
    tl_integers_read = 0;
    return interrupt::stop_requested();
}

}  // namespace

std::string_view text(ReadError e) noexcept {
    switch (e) {
        case ReadError::InputEnded: return "Hit the end of buffer, expected more data";
        case ReadError::BadVarint: return "Found a varint that didn't terminate. Is the usize too big for this platform?";
        case ReadError::BadBool: return "Found a bool that wasn't 0 or 1";
        case ReadError::BadText: return "Tried to parse invalid utf-8";
        case ReadError::BadOption: return "Found an Option discriminant that wasn't 0 or 1";
        case ReadError::Rejected: return "Deserialize error";
    }
    return "Deserialize error";
}

std::string_view text(WriteError e) noexcept {
    switch (e) {
        case WriteError::BufferFull: return "The serialize buffer is full";
        case WriteError::SequenceLengthUnknown: return "The length of a sequence must be known";
    }
    return "";
}

bool valid_utf8(std::span<const std::uint8_t> s) noexcept {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        std::uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Compared by subtraction, so a sequence cut off by the end of input fails before its
        // missing bytes are touched.
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            std::uint8_t cc = s[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The lead byte alone can't exclude these: E0 80 80 decodes to 0 (overlong), ED A0 80 to
        // D800 (a surrogate) and F4 90 80 80 to 110000 (too large).
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Seven bits per byte, lowest group first: AC 02 gives 44 + (2 << 7) = 300.
Decoded<uint128> Reader::varint(int max_bytes, int width) {
    if (stopping()) return std::unexpected(ReadError::Rejected);
    uint128 value = 0;
    for (int i = 1; i <= max_bytes; ++i) {
        if (pos_ >= data_.size()) return std::unexpected(ReadError::InputEnded);
        std::uint8_t b = data_[pos_++];
        value |= static_cast<uint128>(b & 0x7f) << (7 * (i - 1));
        if (i < max_bytes) {
            if ((b & 0x80) == 0) return value;
        } else {
            // The last allowed byte must end the integer and fit the width.
            unsigned limit = (1u << (width - 7 * (max_bytes - 1))) - 1;
            // For 64 bits in 10 bytes, nine bytes carry 63 bits, so the tenth may only be 0 or 1;
            // for 16 bits in 3 bytes the limit is 3.
            if ((b & 0x80) != 0 || b > limit) return std::unexpected(ReadError::BadVarint);
            return value;
        }
    }
    return std::unexpected(ReadError::BadVarint);
}

Decoded<std::string> Reader::text() {
    VX_TRY(std::uint64_t n, count());
    if (n > remaining()) {
        pos_ = data_.size();
        return std::unexpected(ReadError::InputEnded);
    }
    auto bytes = data_.subspan(pos_, static_cast<std::size_t>(n));
    // The position moves only after this check, so bad text leaves it just past the count.
    if (!valid_utf8(bytes)) return std::unexpected(ReadError::BadText);
    pos_ += bytes.size();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Decoded<void> Reader::f64s_into(std::vector<double>& out) {
    VX_TRY(std::uint64_t n, count());
    out.clear();
    // Dividing avoids the overflow that n * 8 could have: with 20 bytes left, at most 2 floats
    // pass. It also bounds the reserve below by the input's real size.
    if (n > remaining() / 8) {
        pos_ = data_.size();
        return std::unexpected(ReadError::InputEnded);
    }
    out.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        VX_TRY(double v, f64());
        out.push_back(v);
    }
    return {};
}

}  // namespace varnexis::compact
