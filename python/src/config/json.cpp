/*
 * Turns JSON text into BufferedValue trees, turns such trees back into compact text, and builds
 * the wording and positions of read errors. A TextReader moves one offset forward through the
 * text: value() looks at the next character and hands over to number(), string(), array() or
 * object(), and the last two call value() again for what they hold. Failures travel up as
 * ReadError values, mostly with the line and column already worked out from the offset. A
 * PathTrack, when given, is pushed and popped around each nested value so that the failing place
 * can also be named by keys and indices. The writer sorts object members by key and drops repeated
 * ones, which the reader keeps.
 */
#include "config/json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "stack_room.hpp"
#include "float_text.hpp"

namespace varnexis_py::config {

// An error raised away from the text has no position, and its message then stands alone.
std::string ReadError::text() const {
    if (!position) return message;
    return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

// Dots go before keys and unknown parts but not before an index or the first segment: key `a`,
// index 2, key `b` gives `a[2].b`. An empty path is the root and is written as a single dot.
std::string ReadPath::text() const {
    if (segments.empty()) return ".";
    std::string out;
    bool first = true;
    for (const auto& s : segments) {
        switch (s.kind) {
            case PathSegment::Kind::Key:
                if (!first) out += '.';
                out += s.key;
                break;
            case PathSegment::Kind::Unknown:
                if (!first) out += '.';
                out += '?';
                break;
            case PathSegment::Kind::Index:
                out += fmt::format("[{}]", s.index);
                break;
        }
        first = false;
    }
    return out;
}

BufferedValue::BufferedValue() = default;
BufferedValue::BufferedValue(const BufferedValue&) = default;
BufferedValue::BufferedValue(BufferedValue&&) noexcept = default;
BufferedValue& BufferedValue::operator=(const BufferedValue&) = default;
BufferedValue& BufferedValue::operator=(BufferedValue&&) noexcept = default;
BufferedValue::~BufferedValue() = default;
// The default-constructed value is the one that stands for null.
BufferedValue BufferedValue::null() { return {}; }
BufferedValue BufferedValue::boolean(bool b) { return BufferedValue(b); }
BufferedValue BufferedValue::u64(std::uint64_t u) { return BufferedValue(u); }
BufferedValue BufferedValue::i64(std::int64_t i) { return BufferedValue(i); }
BufferedValue BufferedValue::f64(double f) { return BufferedValue(f); }
BufferedValue BufferedValue::string(std::string s) { return BufferedValue(std::move(s)); }
BufferedValue BufferedValue::array(Array a) { return BufferedValue(std::move(a)); }
BufferedValue BufferedValue::object(Object o) { return BufferedValue(std::move(o)); }

// The kinds must match before the contents are compared, so the integer 1 and the float 1.0 are
// unequal even though both are the number one. The accessors below are reached once both sides are
// known to hold the same kind.
bool BufferedValue::operator==(const BufferedValue& o) const {
    if (kind() != o.kind()) return false;
    switch (kind()) {
        case Kind::Null: return true;
        case Kind::Bool: return as_bool() == o.as_bool();
        case Kind::U64: return as_u64() == o.as_u64();
        case Kind::I64: return as_i64() == o.as_i64();
        // Bitwise, so that -0.0 and 0.0 stay apart.
        case Kind::F64: return std::bit_cast<std::uint64_t>(as_f64()) == std::bit_cast<std::uint64_t>(o.as_f64());
        case Kind::String: return as_string() == o.as_string();
        case Kind::Array: return as_array() == o.as_array();
        case Kind::Object: return as_object() == o.as_object();
    }
    return false;
}

// ---------------------------------------------------------------- messages

namespace {

// Shortest round-trip digits of |x| and the decimal exponent of the first digit.
void shortest(double x, std::string& digits, int& exp) {
    // `x` must be finite: the text of an infinity or a NaN has no `e` to split at. For 1234.5 the
    // conversion writes `1.2345e+03`, which leaves the digits `12345` and the exponent 3.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    auto e = s.find('e');
    digits.clear();
    for (std::size_t i = 0; i < e; ++i)
        if (s[i] != '.') digits += s[i];
    exp = 0;
    const bool neg = s[e + 1] == '-';
    // `from_chars` does not accept a leading plus, so either sign is stepped over here and a minus
    // is put back afterwards.
    std::from_chars(s.data() + e + (neg || s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
    if (neg) exp = -exp;
}

}  // namespace

// A finite value comes out with a point or an exponent, so number() reads the text back as a float
// and not as an integer. JSON has no infinities or NaN; they become `null`.
std::string json_float(double x) {
    if (!std::isfinite(x)) return "null";
    // Zero is settled first because its sign would be lost to a plain comparison with 0.
    if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
    std::string digits;
    int exp = 0;
    shortest(x, digits, exp);
    std::string out = std::signbit(x) ? "-" : "";
    const int n = static_cast<int>(digits.size());
    // Plain notation covers first-digit exponents from -5 to 15: 1e15 is written as
    // `1000000000000000.0`, while 1e16 becomes `1e+16` and 0.000001 becomes `1e-6`.
    if (exp >= -5 && exp <= 15) {
        if (exp < 0) {
            out += "0.";
            // The zeros between the point and the first digit: 0.00012 has digits `12` and
            // exponent -4, so three zeros are added.
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
        } else if (exp + 1 >= n) {
            out += digits;
            // A whole number may have fewer digits than places: 1200 has digits `12` and exponent
            // 3, so two zeros fill it up before `.0`.
            out.append(static_cast<std::size_t>(exp + 1 - n), '0');
            out += ".0";
        } else {
            // The point falls inside the digits: 1234.5 has exponent 3, so four digits go before
            // it and `5` after.
            out += digits.substr(0, static_cast<std::size_t>(exp + 1));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(exp + 1));
        }
        return out;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(exp < 0 ? -exp : exp);
    return out;
}

// A finite value whose plain text has no point gets `.0`, so that a message shows it as a float
// and not as an integer.
std::string buffered_float(double x) {
    std::string s = varnexis::text::plain(x);
    if (std::isfinite(x) && s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string quoted_text(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += ch;
        }
    }
    out += '"';
    return out;
}

// Names what was found, for the "invalid type" and "invalid value" messages. The flavor matters
// for null and for floats alone; the other kinds read the same in both. Sequences and maps are
// named without their contents, so a message stays short however large the value is.
std::string describe(const BufferedValue& v, Flavor flavor) {
    using K = BufferedValue::Kind;
    switch (v.kind()) {
        case K::Null: return flavor == Flavor::Text ? "null" : "unit value";
        case K::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case K::U64: return fmt::format("integer `{}`", v.as_u64());
        case K::I64: return fmt::format("integer `{}`", v.as_i64());
        case K::F64:
            return fmt::format("floating point `{}`",
                               flavor == Flavor::Text ? json_float(v.as_f64()) : buffered_float(v.as_f64()));
        case K::String: return "string " + quoted_text(v.as_string());
        case K::Array: return "sequence";
        case K::Object: return "map";
    }
    return {};
}

// One name stands alone, two are joined by "or", and three give "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// With the integer 3 and the expectation "a string" this gives "invalid type: integer `3`,
// expected a string". The result has no position; TextReader::fix or settle can add one.
std::string invalid_type(const BufferedValue& v, Flavor flavor, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(v, flavor), expected);
}
std::string invalid_value(const BufferedValue& v, Flavor flavor, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe(v, flavor), expected);
}
std::string invalid_length(std::size_t found, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", found, expected);
}
std::string elements_in_sequence(std::size_t n) {
    return n == 1 ? std::string("1 element in sequence") : fmt::format("{} elements in sequence", n);
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

// ---------------------------------------------------------------- reader

int TextReader::peek_ws() {
    // Stops on the first character that is not JSON whitespace and leaves it unread, so a caller
    // can decide on it and then eat it. The end of the text is reported as -1.
    while (pos_ < t_.size()) {
        char c = t_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
    return peek();
}

// Counts lines by scanning from the start of the text, a cost paid when an error is built and not
// while reading. The column is the number of bytes, not characters, between the last newline and
// the offset: in `a\nbc`, with a real newline, offset 3 is column 1 of the second line.
Position TextReader::position_at(std::size_t offset) const {
    offset = std::min(offset, t_.size());
    Position p;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i)
        if (t_[i] == '\n') {
            ++p.line;
            line_start = i + 1;
        }
    p.column = offset - line_start;
    return p;
}

// Blames the character that has not been read yet by counting it as read: in `[1 2]`, with the
// reader standing before the 2 at offset 3, the column is 4. At the end of the text the offset is
// held at the text's length.
ReadError TextReader::peek_error(std::string message) const {
    return {std::move(message), position_at(std::min(pos_ + 1, t_.size()))};
}
// Blames the character read last. Eating a character and then calling this gives the same position
// as peek_error before the eating, so a method must choose by what it has already consumed.
ReadError TextReader::here(std::string message) const { return {std::move(message), position_at(pos_)}; }
// A position set deeper down is more exact and is kept; the reader's own place is used for errors
// that came without one.
ReadError TextReader::fix(ReadError e) const {
    if (!e.position) e.position = position_at(pos_);
    return e;
}

// Places an error found after a container's contents were read. The closing bracket is taken first
// if it comes next, so the position stands on it. An error that already has a position is returned
// without moving the reader.
ReadError TextReader::settle(ReadError e, char closer) {
    if (e.position) return e;
    if (peek_ws() == static_cast<unsigned char>(closer)) eat();
    return fix(std::move(e));
}

// `depth_` counts down the levels that are left, and the level that would bring it to zero is
// refused. A refusal gives its level back before returning, so leave() belongs after a successful
// enter() and not after a failed one.
Read<void> TextReader::enter() {
    if (--depth_ == 0) {
        ++depth_;
        return std::unexpected(peek_error("recursion limit exceeded"));
    }
    // Each level takes its own frames, and a thread's stack may end well
    // before the depth limit does (small threads, long chains of callbacks
    // that each read a text): the reading stops while it can still unwind.
    if (!varnexis::stack::room_to_nest()) {
        ++depth_;
        return std::unexpected(peek_error(std::string(varnexis::stack::refuse_nesting())));
    }
    return {};
}

// Whitespace may follow the outermost value, but nothing else: `1 2` is refused at the 2.
Read<void> TextReader::finish() {
    if (peek_ws() != -1) return std::unexpected(peek_error("trailing characters"));
    return {};
}

// Checks the letters after the first, which value() has already eaten. A text that ends early,
// such as `nul`, is told apart from a wrong letter, as in `nuxl`, where the wrong letter has been
// read and the position points at it.
Read<void> TextReader::ident_rest(std::string_view rest) {
    for (char want : rest) {
        if (pos_ >= t_.size()) return std::unexpected(here("EOF while parsing a value"));
        char c = t_[pos_++];
        if (c != want) return std::unexpected(here("expected ident"));
    }
    return {};
}

namespace {
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Whether a decimal text whose conversion left the float range lies above it
// (overflow) rather than below (underflow to a signed zero).
bool overflows(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    std::int64_t lead = 0;  // decimal exponent of the first non-zero digit, before the exponent part
    bool found = false;
    std::int64_t int_digits = 0;
    for (; i < s.size() && is_digit(s[i]); ++i, ++int_digits)
        if (!found && s[i] != '0') {
            found = true;
            lead = -int_digits;  // corrected by the integer length below
        }
    // The first non-zero digit's place is turned into an exponent: in `123` it is digit 0 of 3,
    // giving 2, since the number is 1.23e2.
    if (found) lead += int_digits - 1;
    if (i < s.size() && s[i] == '.') {
        ++i;
        for (std::int64_t j = 1; i < s.size() && is_digit(s[i]); ++i, ++j)
            if (!found && s[i] != '0') {
                found = true;
                // After the point the exponent is negative: the 5 in `0.005` is the third digit,
                // giving -3.
                lead = -j;
            }
    }
    std::int64_t e = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool neg = false;
        if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
        // The cap keeps a very long exponent from overflowing the integer. The digits need no
        // check, as number() has walked the whole text before.
        for (; i < s.size(); ++i) e = std::min<std::int64_t>(e * 10 + (s[i] - '0'), 1'000'000'000);
        if (neg) e = -e;
    }
    // The text is known to be outside the float range, so the sign of the whole exponent is
    // enough: `0.001e400` gives -3 + 400 and is an overflow, `1e-400` gives -400 and is not.
    return found && lead + e > 0;
}
}  // namespace

// Walks the number by the JSON grammar first and converts afterwards, since `from_chars` has rules
// of its own. The result is a u64 for integers from zero up, an i64 for negative ones down to
// -2^63, and a float for the rest.
Read<BufferedValue> TextReader::number() {
    const std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
        negative = true;
        eat();
    }
    int c = peek();
    if (c == -1) return std::unexpected(here("EOF while parsing a value"));
    // A leading zero must be the whole integer part: `0` and `0.5` pass, `01` is refused.
    if (c == '0') {
        eat();
        if (is_digit(peek())) return std::unexpected(peek_error("invalid number"));
    } else if (is_digit(c)) {
        while (is_digit(peek())) eat();
    } else {
        // The wrong character is eaten first so that the position from here() falls on it.
        eat();
        return std::unexpected(here("invalid number"));
    }
    const std::size_t int_end = pos_;
    bool is_float = false;
    if (peek() == '.') {
        eat();
        if (!is_digit(peek()))
            return std::unexpected(peek_error(peek() == -1 ? "EOF while parsing a value" : "invalid number"));
        while (is_digit(peek())) eat();
        is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
        eat();
        if (peek() == '+' || peek() == '-') eat();
        // An exponent needs at least one digit after its optional sign, so `1e` and `1e+` end here
        // when the text does.
        if (peek() == -1) return std::unexpected(here("EOF while parsing a value"));
        if (!is_digit(peek())) {
            eat();
            return std::unexpected(here("invalid number"));
        }
        while (is_digit(peek())) eat();
        is_float = true;
    }
    if (!is_float) {
        std::uint64_t mag = 0;
        // The minus is left out, so the magnitude is read as unsigned and can reach 2^63, one more
        // than the largest i64.
        auto [p, ec] = std::from_chars(t_.data() + start + (negative ? 1 : 0), t_.data() + int_end, mag);
        (void)p;
        if (ec == std::errc{}) {
            if (!negative) return BufferedValue::u64(mag);
            // An integer has no negative zero; `-0` becomes a float to keep its sign.
            if (mag == 0) return BufferedValue::f64(-0.0);
            // The negation is done unsigned, where it wraps, because negating 2^63 as a signed
            // number would overflow. For that magnitude the result is the smallest i64.
            if (mag <= std::uint64_t{1} << 63) return BufferedValue::i64(static_cast<std::int64_t>(0 - mag));
        }
        // Too large for 64 bits: kept as a float.
    }
    // Floats and integers beyond 64 bits are converted from the whole text, sign included:
    // 18446744073709551616, one above the largest u64, becomes a float.
    std::string_view s = t_.substr(start, pos_ - start);
    double x = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
    (void)p;
    if (ec == std::errc::result_out_of_range) {
        // The conversion reports underflow the same way as overflow.
        if (overflows(s)) return std::unexpected(here("number out of range"));
        // A number too small for a float is accepted as zero with its sign kept: `-1e-400` becomes
        // -0.0.
        x = negative ? -0.0 : 0.0;
    } else if (ec != std::errc{} || !std::isfinite(x)) {
        return std::unexpected(here("number out of range"));
    }
    return BufferedValue::f64(x);
}

Read<std::uint16_t> TextReader::hex4() {
    if (t_.size() - pos_ < 4) {
        pos_ = t_.size();
        return std::unexpected(here("EOF while parsing a string"));
    }
    std::uint16_t n = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        char c = t_[pos_ + static_cast<std::size_t>(k)];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        // A wrong digit does not stop the loop: all four characters are consumed before the error
        // is raised, so its position falls on the fourth.
        if (d < 0) ok = false;
        n = static_cast<std::uint16_t>(n * 16 + (d < 0 ? 0 : d));
    }
    pos_ += 4;
    if (!ok) return std::unexpected(here("invalid escape"));
    return n;
}

namespace {
// Writes a code point as one to four bytes: 0x20AC takes the third branch and gives E2 82 AC.
// Surrogate halves have to be excluded beforehand, as escape() does.
void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}
}  // namespace

// Called with the backslash already read; appends what the escape stands for to `out`.
Read<void> TextReader::escape(std::string& out) {
    if (pos_ >= t_.size()) return std::unexpected(here("EOF while parsing a string"));
    char c = t_[pos_++];
    switch (c) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default: return std::unexpected(here("invalid escape"));
    }
    auto n1 = hex4();
    if (!n1) return std::unexpected(std::move(n1).error());
    // A low half cannot come first. Values outside both surrogate ranges are complete characters
    // and are written at once.
    if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) return std::unexpected(here("lone leading surrogate in hex escape"));
    if (*n1 < 0xD800 || *n1 > 0xDBFF) {
        put_utf8(out, *n1);
        return {};
    }
    for (char want : {'\\', 'u'}) {
        if (peek() == -1) return std::unexpected(here("EOF while parsing a string"));
        bool match = peek() == want;
        eat();
        if (!match) return std::unexpected(here("unexpected end of hex escape"));
    }
    auto n2 = hex4();
    if (!n2) return std::unexpected(std::move(n2).error());
    if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(here("lone leading surrogate in hex escape"));
    // Each half gives ten bits: D83D and DE00 give 0x3D << 10 | 0x200 = 0xF600, and adding 0x10000
    // makes 0x1F600.
    put_utf8(out, ((static_cast<std::uint32_t>(*n1) - 0xD800) << 10 | (static_cast<std::uint32_t>(*n2) - 0xDC00)) + 0x10000);
    return {};
}

// The reader must stand on the opening quote, which is eaten unchecked. Stretches without quotes,
// backslashes or control characters are copied in one piece, and the loop stops just to handle the
// character that ended the stretch.
Read<std::string> TextReader::string() {
    eat();  // the opening quote
    std::string out;
    for (;;) {
        std::size_t run = pos_;
        while (run < t_.size()) {
            auto c = static_cast<unsigned char>(t_[run]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++run;
        }
        out.append(t_.substr(pos_, run - pos_));
        pos_ = run;
        if (pos_ >= t_.size()) return std::unexpected(here("EOF while parsing a string"));
        char c = t_[pos_++];
        if (c == '"') return out;
        // A raw control character, a newline included, must be escaped inside a JSON string. It
        // has been read by now, so the position falls on it.
        if (c != '\\') return std::unexpected(here("control character (\\u0000-\\u001F) found while parsing a string"));
        if (auto r = escape(out); !r) return std::unexpected(std::move(r).error());
    }
}

// Steps to the next element. True leaves the reader before the element's first character; false
// leaves `]` unread for end_array(). `first` must start as true and is cleared here, since the
// first element has no comma before it.
Read<bool> TextReader::next_element(bool& first) {
    int c = peek_ws();
    if (c == -1) return std::unexpected(peek_error("EOF while parsing a list"));
    if (c == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
    eat();
    c = peek_ws();
    // After a comma an element has to follow, so `[1,]` is refused instead of ending the list.
    if (c == ']') return std::unexpected(peek_error("trailing comma"));
    if (c == -1) return std::unexpected(peek_error("EOF while parsing a value"));
    return true;
}

// Takes the closing bracket that next_element() left. The other branches answer a call made while
// elements remain: another element is reported as trailing characters, a comma right before `]` as
// a trailing comma.
Read<void> TextReader::end_array() {
    int c = peek_ws();
    if (c == ']') {
        eat();
        return {};
    }
    if (c == ',') {
        eat();
        return std::unexpected(peek_error(peek_ws() == ']' ? "trailing comma" : "trailing characters"));
    }
    if (c == -1) return std::unexpected(peek_error("EOF while parsing a list"));
    return std::unexpected(peek_error("trailing characters"));
}

// The counterpart of next_element() for objects. True promises that a quote comes next, which is
// what string() relies on when it eats it unchecked; false leaves the closing brace for
// end_object().
Read<bool> TextReader::next_key(bool& first) {
    int c = peek_ws();
    if (c == -1) return std::unexpected(peek_error("EOF while parsing an object"));
    if (c == '}') return false;
    if (first) {
        first = false;
        if (c == '"') return true;
        return std::unexpected(peek_error("key must be a string"));
    }
    if (c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
    eat();
    c = peek_ws();
    if (c == '"') return true;
    if (c == '}') return std::unexpected(peek_error("trailing comma"));
    if (c == -1) return std::unexpected(peek_error("EOF while parsing a value"));
    return std::unexpected(peek_error("key must be a string"));
}

Read<void> TextReader::colon() {
    int c = peek_ws();
    if (c == ':') {
        eat();
        return {};
    }
    if (c == -1) return std::unexpected(peek_error("EOF while parsing an object"));
    return std::unexpected(peek_error("expected `:`"));
}

// A comma is reported as trailing whatever follows it, where end_array() looks one step further.
Read<void> TextReader::end_object() {
    int c = peek_ws();
    if (c == '}') {
        eat();
        return {};
    }
    if (c == ',') return std::unexpected(peek_error("trailing comma"));
    if (c == -1) return std::unexpected(peek_error("EOF while parsing an object"));
    return std::unexpected(peek_error("trailing characters"));
}

// Reads a list whose opening bracket is next; value() has already counted the nesting level.
// `track` may be null, in which case no path is kept.
Read<BufferedValue> TextReader::array(PathTrack* track) {
    eat();
    BufferedValue::Array items;
    bool first = true;
    for (std::uint64_t i = 0;; ++i) {
        auto more = next_element(first);
        if (!more) {
            if (track) track->note();
            return std::unexpected(std::move(more).error());
        }
        if (!*more) break;
        if (track) track->push(PathSegment::of_index(i));
        auto v = value(track);
        if (track) {
            // The path has to be noted before the pop, while this index is still part of it. The
            // pop follows on success and failure alike, so the track is balanced when the caller
            // goes on.
            if (!v) track->note();
            track->pop();
        }
        if (!v) return std::unexpected(std::move(v).error());
        items.push_back(std::move(*v));
    }
    if (auto r = end_array(); !r) {
        if (track) track->note();
        return std::unexpected(std::move(r).error());
    }
    return BufferedValue::array(std::move(items));
}

// Members are kept in the order of the text and repeated keys are not merged; that is left to
// whoever uses the value, as the writer does.
Read<BufferedValue> TextReader::object(PathTrack* track) {
    eat();
    BufferedValue::Object members;
    bool first = true;
    for (;;) {
        auto more = next_key(first);
        if (!more) {
            // No key could be read, so the path ends in an unknown segment, shown as `?`.
            if (track) track->note_with(PathSegment::unknown());
            return std::unexpected(std::move(more).error());
        }
        if (!*more) break;
        auto key = string();
        if (!key) {
            if (track) track->note_with(PathSegment::unknown());
            return std::unexpected(std::move(key).error());
        }
        if (auto r = colon(); !r) {
            // The key has not been pushed yet, so a missing colon is noted at the object itself.
            if (track) track->note();
            return std::unexpected(std::move(r).error());
        }
        if (track) track->push(PathSegment::of_key(*key));
        auto v = value(track);
        if (track) {
            if (!v) track->note();
            track->pop();
        }
        if (!v) return std::unexpected(std::move(v).error());
        // The key is moved away here, after the value was read, because the path above is built
        // from it.
        members.push_back({std::move(*key), std::move(*v)});
    }
    if (auto r = end_object(); !r) {
        if (track) track->note();
        return std::unexpected(std::move(r).error());
    }
    return BufferedValue::object(std::move(members));
}

// Reads one value of whatever kind after skipping whitespace and stops right behind it; finish()
// is what checks the rest of the text.
Read<BufferedValue> TextReader::value(PathTrack* track) {
    int c = peek_ws();
    switch (c) {
        case -1: return std::unexpected(peek_error("EOF while parsing a value"));
        case 'n':
            eat();
            if (auto r = ident_rest("ull"); !r) return std::unexpected(std::move(r).error());
            return BufferedValue::null();
        case 't':
            eat();
            if (auto r = ident_rest("rue"); !r) return std::unexpected(std::move(r).error());
            return BufferedValue::boolean(true);
        case 'f':
            eat();
            if (auto r = ident_rest("alse"); !r) return std::unexpected(std::move(r).error());
            return BufferedValue::boolean(false);
        case '"': {
            auto s = string();
            if (!s) return std::unexpected(std::move(s).error());
            return BufferedValue::string(std::move(*s));
        }
        case '[':
        case '{': {
            if (auto r = enter(); !r) return std::unexpected(std::move(r).error());
            auto v = c == '[' ? array(track) : object(track);
            // The level is given back whether or not the contents could be read, so `depth_` is
            // right again for the caller.
            leave();
            return v;
        }
        default:
            if (c == '-' || is_digit(c)) return number();
            return std::unexpected(peek_error("expected value"));
    }
}

// Refuses a list or an object before reading into it. Other kinds are returned without being
// compared with `expected`, so the caller still has to check the kind it gets.
Read<BufferedValue> TextReader::scalar(std::string_view expected) {
    int c = peek_ws();
    if (c == '[' || c == '{') {
        // The bracket is left unread, so the position stands before it.
        return std::unexpected(
            here(fmt::format("invalid type: {}, expected {}", c == '[' ? "sequence" : "map", expected)));
    }
    return value();
}

// The text must hold exactly one value. Strings are copied out while reading, so the result does
// not depend on `text` afterwards.
Read<BufferedValue> parse(std::string_view text) {
    TextReader r(text);
    auto v = r.value();
    if (!v) return v;
    if (auto end = r.finish(); !end) return std::unexpected(std::move(end).error());
    return v;
}

// ---------------------------------------------------------------- writer

namespace {

void write_string(std::string& out, std::string_view s) {
    out += '"';
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                    out += fmt::format("\\u{:04x}", c);
                else
                    out += ch;
        }
    }
    out += '"';
}

void write_value(std::string& out, const BufferedValue& v) {
    using K = BufferedValue::Kind;
    switch (v.kind()) {
        case K::Null: out += "null"; return;
        case K::Bool: out += v.as_bool() ? "true" : "false"; return;
        case K::U64: out += std::to_string(v.as_u64()); return;
        case K::I64: out += std::to_string(v.as_i64()); return;
        // An infinity or a NaN is written as `null` and so reads back as null, not as a float.
        case K::F64: out += json_float(v.as_f64()); return;
        case K::String: write_string(out, v.as_string()); return;
        case K::Array: {
            out += '[';
            bool first = true;
            for (const auto& x : v.as_array()) {
                if (!first) out += ',';
                first = false;
                write_value(out, x);
            }
            out += ']';
            return;
        }
        case K::Object: {
            // A generic object holds each key once, the last value winning, as
            // a map would after reading the text.
            const auto& m = v.as_object();
            // Pointers are sorted instead of the members, which leaves the value untouched and
            // copies no nested data.
            std::vector<const BufferedValue::Member*> order;
            order.reserve(m.size());
            for (const auto& x : m) order.push_back(&x);
            // The sort must be stable: members with equal keys stay in the order of the text, so
            // the last one of a run is the last one read.
            std::stable_sort(order.begin(), order.end(),
                             [](const auto* a, const auto* b) { return a->key < b->key; });
            out += '{';
            bool first = true;
            for (std::size_t i = 0; i < order.size(); ++i) {
                // Skips a member when the next has the same key: `{"b":1,"a":2,"b":3}` is written
                // as `{"a":2,"b":3}`.
                if (i + 1 < order.size() && order[i + 1]->key == order[i]->key) continue;
                if (!first) out += ',';
                first = false;
                write_string(out, order[i]->key);
                out += ':';
                write_value(out, order[i]->value);
            }
            out += '}';
            return;
        }
    }
}

}  // namespace

// Writes without any spacing. As keys are sorted, two objects that differ in the order of distinct
// keys give the same text.
std::string write(const BufferedValue& v) {
    std::string out;
    write_value(out, v);
    return out;
}

}  // namespace varnexis_py::config
