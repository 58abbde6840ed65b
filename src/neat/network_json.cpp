// The JSON form of a NEAT network: a compact writer (members in field order)
// and a reader that accepts each record as an object or as an array of its
// fields, skips unknown members, and reports the first failure with its line
// and column.
#include <charconv>
#include <cmath>
#include <string>

#include "float_text.hpp"
#include "neat/network.hpp"
#include "stack_room.hpp"

namespace varnexis::neat::network {

namespace {

// JSON has no literal for infinity or NaN, so null stands in for both. The reader takes only
// number tokens as a weight: read_f64 answers null with an "invalid type" message.
void weight_text(std::string& out, double w) {
    if (std::isfinite(w))
        out += text::debug(w);
    else
        out += "null";
}

}  // namespace

// Builds the text by plain appending, with no whitespace and no escaping, so the kind and
// activation names must stay free of quotes, backslashes and control characters. Two inputs, one
// output and empty lists give {"inputs":2,"outputs":1,"nodes":[],"connections":[]}. Lists are
// written in their stored order.
std::string Network::to_json() const {
    std::string out = "{\"inputs\":" + std::to_string(inputs) + ",\"outputs\":" + std::to_string(outputs) +
                      ",\"nodes\":[";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& n = nodes[i];
        if (i) out += ',';
        // The enumerator's value is the index into the name table, so a kind outside 0 to 3 would
        // read past its end. A new kind needs its name at the matching place in kNodeKindNames.
        out += "{\"id\":" + std::to_string(n.id) + ",\"kind\":\"" +
               std::string(kNodeKindNames[static_cast<std::size_t>(n.kind)]) + "\",\"activation\":\"" +
               std::string(nn::name(n.activation)) + "\"}";
    }
    out += "],\"connections\":[";
    for (std::size_t i = 0; i < connections.size(); ++i) {
        const auto& c = connections[i];
        if (i) out += ',';
        out += "{\"innovation\":" + std::to_string(c.innovation) + ",\"from\":" + std::to_string(c.from) +
               ",\"to\":" + std::to_string(c.to) + ",\"weight\":";
        weight_text(out, c.weight);
        out += ",\"enabled\":";
        out += c.enabled ? "true" : "false";
        out += '}';
    }
    out += "]}";
    return out;
}

// The sorting is done by hand: the statements follow the alphabetical order of the keys on each
// level, so a new field has to be inserted at its sorted place. Only keys are ordered; list
// elements keep their stored order. from_json reads this form as well, because it finds members by
// name.
std::string Network::to_json_sorted() const {
    std::string out = "{\"connections\":[";
    for (std::size_t i = 0; i < connections.size(); ++i) {
        const auto& c = connections[i];
        if (i) out += ',';
        out += "{\"enabled\":";
        out += c.enabled ? "true" : "false";
        out += ",\"from\":" + std::to_string(c.from) + ",\"innovation\":" + std::to_string(c.innovation) +
               ",\"to\":" + std::to_string(c.to) + ",\"weight\":";
        weight_text(out, c.weight);
        out += '}';
    }
    out += "],\"inputs\":" + std::to_string(inputs) + ",\"nodes\":[";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& n = nodes[i];
        if (i) out += ',';
        out += "{\"activation\":\"" + std::string(nn::name(n.activation)) + "\",\"id\":" + std::to_string(n.id) +
               ",\"kind\":\"" + std::string(kNodeKindNames[static_cast<std::size_t>(n.kind)]) + "\"}";
    }
    out += "],\"outputs\":" + std::to_string(outputs) + "}";
    return out;
}

namespace {

// Holds a finished message with the position already in it. Being a type of its own, it also keeps
// the error of a Parsed<std::string> distinct from its value.
struct Failure {
    std::string message;
};

template <class T>
using Parsed = std::expected<T, Failure>;

// A number token as the reader sees it.
struct Number {
    // Tells which one of the three fields below holds the value; the other two stay zero. The sign
    // of the token decides between the integer kinds, so "-0" is Negative with i equal to 0.
    enum Kind { Unsigned, Negative, Float } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
};

// A forward-only cursor over the text, with one character of lookahead through peek. The position
// moves only in bump, which keeps line and column in step with it. The methods that read a token
// start exactly at the cursor, so a caller peeks first, both to pass whitespace and to choose the
// method by the character found.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    // Whitespace, then the next character without consuming it (0 at the end).
    char peek() {
        // Whitespace is consumed for good, so even a plain peek can move the line and column that
        // a later failure reports.
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\t' || s_[pos_] == '\r'))
            bump();
        return pos_ < s_.size() ? s_[pos_] : '\0';
    }
    // The position is tested too, because peek also returns 0 for a NUL byte standing in the text,
    // and that is not the end.
    bool at_end() { return peek() == '\0' && pos_ >= s_.size(); }
    // Must not be called at the end of the text, since it reads the current character first.
    // Columns count bytes consumed on the current line, so a multi-byte UTF-8 character adds more
    // than one.
    void bump() {
        if (s_[pos_] == '\n') {
            ++line_;
            col_ = 0;
        } else {
            ++col_;
        }
        ++pos_;
    }
    std::unexpected<Failure> fail(std::string message) const {
        return std::unexpected(
            Failure{message + " at line " + std::to_string(line_) + " column " + std::to_string(col_)});
    }

    Parsed<void> expect_char(char c, const char* message) {
        char p = peek();
        if (p == '\0') return fail(eof_message());
        if (p != c) {
            bump();
            return fail(message);
        }
        bump();
        return {};
    }

    std::string eof_message() const { return "EOF while parsing a value"; }

    // Compares from the cursor without skipping whitespace and does not look at what follows the
    // word. In "truex" the x is left for the caller, which refuses it where it expects a separator
    // or a closing bracket.
    Parsed<void> literal(std::string_view word) {
        for (char c : word) {
            if (pos_ >= s_.size()) return fail("EOF while parsing a value");
            if (s_[pos_] != c) {
                bump();
                return fail("expected ident");
            }
            bump();
        }
        return {};
    }

    // The caller must have peeked the opening quote, as it is dropped unchecked. Returns the
    // decoded content with the closing quote consumed; bytes from 0x80 up are copied unchanged.
    Parsed<std::string> string() {
        bump();  // the opening quote
        std::string out;
        for (;;) {
            if (pos_ >= s_.size()) return fail("EOF while parsing a string");
            char c = s_[pos_];
            bump();
            if (c == '"') return out;
            // Where char is signed, bytes from 0x80 up are negative and would compare below 0x20
            // without the cast, so non-ASCII text would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) return fail("EOF while parsing a string");
            char e = s_[pos_];
            bump();
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    VX_TRY(std::uint32_t cp, hex4());
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                            bump();
                            bump();
                            VX_TRY(std::uint32_t lo, hex4());
                            if (lo < 0xDC00 || lo >= 0xE000) return fail("lone leading surrogate in hex escape");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        } else {
                            return fail("lone leading surrogate in hex escape");
                        }
                    } else if (cp >= 0xDC00 && cp < 0xE000) {
                        return fail("lone leading surrogate in hex escape");
                    }
                    // No surrogate value gets this far: a leading half has been merged into a code
                    // point of at least 0x10000 and a lone trailing half has failed.
                    utf8(out, cp);
                    break;
                }
                default: return fail("invalid escape");
            }
        }
    }

    // The caller must have peeked a minus sign or a digit, so the first access is within the text.
    // The token is first delimited by the JSON grammar and only then converted, which keeps
    // spellings such as "+1", ".5" or "inf" from ever reaching from_chars.
    Parsed<Number> number() {
        const std::size_t start = pos_;
        bool negative = false, is_float = false;
        if (s_[pos_] == '-') {
            negative = true;
            bump();
        }
        if (pos_ >= s_.size()) return fail("EOF while parsing a value");
        // A leading zero ends the integer part. "012" yields the token "0" and leaves "12" for the
        // caller to refuse where it expects a separator.
        if (s_[pos_] == '0') {
            bump();
        } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') bump();
        } else {
            bump();
            return fail("invalid number");
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            is_float = true;
            bump();
            if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return fail("invalid number");
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') bump();
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            is_float = true;
            bump();
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) bump();
            if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return fail("invalid number");
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') bump();
        }
        const std::string_view tok = s_.substr(start, pos_ - start);
        Number n{};
        // Without a fraction or exponent the token is tried as a 64-bit integer. If it does not
        // fit, control falls through to the double below: 18446744073709551615 is still Unsigned,
        // while 18446744073709551616 becomes a Float.
        if (!is_float) {
            if (!negative) {
                std::uint64_t u = 0;
                auto r = std::from_chars(tok.data(), tok.data() + tok.size(), u);
                if (r.ec == std::errc()) {
                    n.kind = Number::Unsigned;
                    n.u = u;
                    return n;
                }
            } else {
                std::int64_t i = 0;
                auto r = std::from_chars(tok.data(), tok.data() + tok.size(), i);
                if (r.ec == std::errc()) {
                    n.kind = Number::Negative;
                    n.i = i;
                    return n;
                }
            }
        }
        // Floats, and integers too large for 64 bits.
        double f = 0.0;
        auto r = std::from_chars(tok.data(), tok.data() + tok.size(), f);
        // from_chars reports overflow and underflow with the same code, so the text of the token
        // has to tell them apart. 1e400 has a nonzero digit and no minus in its exponent and is
        // refused; -1e-400 becomes -0.0.
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow is a signed zero; only overflow is refused. A
            // mantissa that is all zeros cannot overflow either.
            const auto e = tok.find_first_of("eE");
            // Cut off before the exponent, so that its digits do not count as a nonzero mantissa.
            // Without an exponent, e is npos and the whole token is taken.
            const std::string_view mant = tok.substr(0, e);
            const bool zero = mant.find_first_of("123456789") == std::string_view::npos;
            const bool small = e != std::string_view::npos && tok.size() > e + 1 && tok[e + 1] == '-';
            if (!zero && !small) return fail("number out of range");
            f = negative ? -0.0 : 0.0;
        }
        n.kind = Number::Float;
        n.f = f;
        return n;
    }

    // Skips one value of any kind (an unknown member).
    Parsed<void> skip_value(int depth = 0) {
        // The skipped member itself has depth 0, so 129 nested lists pass and the 130th is
        // refused. Only skipped values need the limit, because the known records nest to a fixed
        // depth.
        if (depth > 128) return fail("recursion limit exceeded");
        // A thread's stack may end before the depth limit does; the reading
        // stops while it can still unwind.
        if (!stack::room_to_nest()) return fail(std::string(stack::refuse_nesting()));
        char c = peek();
        switch (c) {
            case '\0': return fail("EOF while parsing a value");
            case '"': {
                // The string is decoded although it is dropped, so a bad escape or a control
                // character is an error in an unknown member as well.
                VX_TRY(auto s, string());
                (void)s;
                return {};
            }
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            case '[': {
                bump();
                // The empty list is settled before the loop. Inside the loop a value must follow
                // each comma, so "[1,]" fails in the nested call with "expected value".
                if (peek() == ']') {
                    bump();
                    return {};
                }
                for (;;) {
                    VX_TRY_VOID(skip_value(depth + 1));
                    char d = peek();
                    if (d == ',') {
                        bump();
                        continue;
                    }
                    if (d == ']') {
                        bump();
                        return {};
                    }
                    if (d == '\0') return fail("EOF while parsing a list");
                    bump();
                    return fail("expected `,` or `]`");
                }
            }
            case '{': {
                bump();
                if (peek() == '}') {
                    bump();
                    return {};
                }
                for (;;) {
                    char k = peek();
                    if (k == '\0') return fail("EOF while parsing an object");
                    if (k != '"') {
                        bump();
                        return fail("key must be a string");
                    }
                    // Keys of skipped objects are not compared with each other, so repeated ones
                    // pass here, unlike known fields in read_record.
                    VX_TRY(auto key, string());
                    (void)key;
                    VX_TRY_VOID(colon());
                    VX_TRY_VOID(skip_value(depth + 1));
                    char d = peek();
                    if (d == ',') {
                        bump();
                        continue;
                    }
                    if (d == '}') {
                        bump();
                        return {};
                    }
                    if (d == '\0') return fail("EOF while parsing an object");
                    bump();
                    return fail("expected `,` or `}`");
                }
            }
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    VX_TRY(auto n, number());
                    (void)n;
                    return {};
                }
                bump();
                return fail("expected value");
        }
    }

    Parsed<void> colon() {
        char c = peek();
        if (c == '\0') return fail("EOF while parsing an object");
        bump();
        if (c != ':') return fail("expected `:`");
        return {};
    }

    // What an unexpected value is, for "invalid type" messages; consumes
    // scalars, leaves a list or object at its opening character.
    Parsed<std::string> describe() {
        // Used only on the way to a failure: its callers put the returned text into their message
        // and fail at once. A malformed scalar gives its own error instead, so "nul" is reported
        // as a broken literal and not as a wrong type.
        char c = peek();
        switch (c) {
            case '"': {
                VX_TRY(auto s, string());
                return "string \"" + s + "\"";
            }
            case 't': VX_TRY_VOID(literal("true")); return std::string("boolean `true`");
            case 'f': VX_TRY_VOID(literal("false")); return std::string("boolean `false`");
            case 'n': VX_TRY_VOID(literal("null")); return std::string("null");
            // Only the opening bracket is consumed, which makes the reported column point at it;
            // the content stays unread.
            case '[': bump(); return std::string("sequence");
            case '{': bump(); return std::string("map");
            case '\0': return fail("EOF while parsing a value");
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    VX_TRY(Number n, number());
                    return number_text(n);
                }
                bump();
                return fail("expected value");
        }
    }

    static std::string number_text(const Number& n) {
        switch (n.kind) {
            case Number::Unsigned: return "integer `" + std::to_string(n.u) + "`";
            case Number::Negative: return "integer `" + std::to_string(n.i) + "`";
            case Number::Float: return "floating point `" + text::debug(n.f) + "`";
        }
        return {};
    }

private:
    Parsed<std::uint32_t> hex4() {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            if (pos_ >= s_.size()) return fail("EOF while parsing a string");
            char c = s_[pos_];
            bump();
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return fail("invalid escape");
        }
        return v;
    }
    // Emits one to four bytes: the first carries the length mark and the top bits, the others six
    // bits each behind 0x80. 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC. The largest value a
    // surrogate pair can form, 0x10FFFF, fits the last branch.
    static void utf8(std::string& out, std::uint32_t cp) {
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

    // A view only, so the text must outlive the reader.
    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    // Starts at 0 because it counts consumed characters; after the first one is consumed it is 1.
    std::size_t col_ = 0;
};

// Takes only integers written without fraction or exponent. 4294967295 passes; 4294967296 and -1
// are an "invalid value"; 1.0 and 1e3 are an "invalid type", as is an integer too large for 64
// bits, since number() turns it into a Float.
Parsed<std::uint32_t> read_u32(Reader& in) {
    char c = in.peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
        VX_TRY(Number n, in.number());
        if (n.kind == Number::Unsigned && n.u <= UINT32_MAX) return static_cast<std::uint32_t>(n.u);
        if (n.kind == Number::Float) return in.fail("invalid type: " + Reader::number_text(n) + ", expected u32");
        return in.fail("invalid value: " + Reader::number_text(n) + ", expected u32");
    }
    VX_TRY(auto what, in.describe());
    return in.fail("invalid type: " + what + ", expected u32");
}

// Integer tokens are accepted and converted, so a weight written as 3 reads as 3.0. Integers
// beyond 2^53 may be rounded to the nearest double.
Parsed<double> read_f64(Reader& in) {
    char c = in.peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
        VX_TRY(Number n, in.number());
        switch (n.kind) {
            case Number::Unsigned: return static_cast<double>(n.u);
            case Number::Negative: return static_cast<double>(n.i);
            case Number::Float: return n.f;
        }
    }
    VX_TRY(auto what, in.describe());
    return in.fail("invalid type: " + what + ", expected f64");
}

Parsed<bool> read_bool(Reader& in) {
    char c = in.peek();
    if (c == 't') {
        VX_TRY_VOID(in.literal("true"));
        return true;
    }
    if (c == 'f') {
        VX_TRY_VOID(in.literal("false"));
        return false;
    }
    VX_TRY(auto what, in.describe());
    return in.fail("invalid type: " + what + ", expected a boolean");
}

// A field-less enumeration: its name as a string, or {"Name": null}.
template <std::size_t N>
Parsed<std::size_t> read_variant(Reader& in, const std::string_view (&names)[N]) {
    // Returns the position in the table, which callers cast to the enumeration, so table order and
    // enumerator values must agree. The comparison is exact, including case. A failure lists the
    // accepted names.
    auto lookup = [&](const std::string& name) -> Parsed<std::size_t> {
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == name) return i;
        std::string expected = "one of ";
        for (std::size_t i = 0; i < N; ++i) {
            if (i) expected += ", ";
            expected += "`" + std::string(names[i]) + "`";
        }
        return in.fail("unknown variant `" + name + "`, expected " + expected);
    };
    char c = in.peek();
    if (c == '"') {
        VX_TRY(auto name, in.string());
        return lookup(name);
    }
    if (c == '{') {
        in.bump();
        char k = in.peek();
        if (k != '"') {
            if (k == '\0') return in.fail("EOF while parsing an object");
            in.bump();
            return in.fail("key must be a string");
        }
        VX_TRY(auto name, in.string());
        // The name is looked up before the rest of the object is read, so an unknown name is
        // reported ahead of any error in its value.
        VX_TRY(std::size_t index, lookup(name));
        VX_TRY_VOID(in.colon());
        if (in.peek() != 'n') {
            VX_TRY(auto what, in.describe());
            return in.fail("invalid type: " + what + ", expected unit variant");
        }
        VX_TRY_VOID(in.literal("null"));
        // Exactly one member is allowed, so anything but the closing brace is refused here, a
        // comma included.
        char d = in.peek();
        if (d == '\0') return in.fail("EOF while parsing an object");
        in.bump();
        if (d != '}') return in.fail("expected `,` or `}`");
        return index;
    }
    if (c == '\0') return in.fail("EOF while parsing a value");
    in.bump();
    return in.fail("expected value");
}

// One record read from an object (by member name, unknown members skipped)
// or from an array of its fields in order. `field(i)` reads field i.
template <std::size_t N, class Field>
Parsed<void> read_record(Reader& in, std::string_view record, const std::string_view (&names)[N], Field&& field) {
    const std::string expected = "struct " + std::string(record);
    char c = in.peek();
    if (c == '{') {
        in.bump();
        // Marks the fields already read, by table index. It serves both the duplicate check in the
        // loop and the missing-field check after it.
        bool seen[N] = {};
        bool first = true;
        for (;;) {
            char k = in.peek();
            if (k == '}') {
                in.bump();
                break;
            }
            // The separator is checked at the start of each later round. After the comma the next
            // character is peeked again and must open a key, so a trailing comma as in {"id":1,}
            // fails with "key must be a string".
            if (!first) {
                if (k == '\0') return in.fail("EOF while parsing an object");
                in.bump();
                if (k != ',') return in.fail("expected `,` or `}`");
                k = in.peek();
            }
            first = false;
            if (k == '\0') return in.fail("EOF while parsing an object");
            if (k != '"') {
                in.bump();
                return in.fail("key must be a string");
            }
            VX_TRY(auto key, in.string());
            VX_TRY_VOID(in.colon());
            // N is no valid index and stands for an unknown name.
            std::size_t index = N;
            for (std::size_t i = 0; i < N; ++i)
                if (names[i] == key) index = i;
            if (index == N) {
                VX_TRY_VOID(in.skip_value());
                continue;
            }
            // Checked before the value is read, so a second occurrence never overwrites the first.
            // Unknown members may repeat.
            if (seen[index]) return in.fail("duplicate field `" + key + "`");
            seen[index] = true;
            VX_TRY_VOID(field(index));
        }
        // Every field is required, in any order. The first absent one in table order is named, so
        // {} read as a Network reports `inputs`.
        for (std::size_t i = 0; i < N; ++i)
            if (!seen[i]) return in.fail("missing field `" + std::string(names[i]) + "`");
        return {};
    }
    if (c == '[') {
        in.bump();
        // Fields are taken by position, so [7,0,3,0.5,true] is a connection with innovation 7 from
        // 0 to 3. A list that closes early reports how many elements it had: [7,0] gives "invalid
        // length 2, expected struct ConnectionGene with 5 elements".
        for (std::size_t i = 0; i < N; ++i) {
            char k = in.peek();
            if (k == ']') {
                in.bump();
                return in.fail("invalid length " + std::to_string(i) + ", expected " + expected + " with " +
                               std::to_string(N) + " elements");
            }
            if (i > 0) {
                if (k == '\0') return in.fail("EOF while parsing a list");
                in.bump();
                if (k != ',') return in.fail("expected `,` or `]`");
            }
            VX_TRY_VOID(field(i));
        }
        // All N fields are read by now, so a further comma means surplus elements and is refused.
        char k = in.peek();
        if (k == ']') {
            in.bump();
            return {};
        }
        if (k == '\0') return in.fail("EOF while parsing a list");
        in.bump();
        return in.fail("trailing characters");
    }
    VX_TRY(auto what, in.describe());
    return in.fail("invalid type: " + what + ", expected " + expected);
}

// A JSON array of records.
template <class T, class One>
Parsed<std::vector<T>> read_list(Reader& in, One&& one) {
    // Elements keep the order of the text, and `one` must consume exactly one element. The first
    // failure discards what was collected.
    std::vector<T> out;
    char c = in.peek();
    if (c != '[') {
        VX_TRY(auto what, in.describe());
        return in.fail("invalid type: " + what + ", expected a sequence");
    }
    in.bump();
    if (in.peek() == ']') {
        in.bump();
        return out;
    }
    for (;;) {
        VX_TRY(T v, one());
        out.push_back(std::move(v));
        char d = in.peek();
        if (d == ',') {
            in.bump();
            continue;
        }
        if (d == ']') {
            in.bump();
            return out;
        }
        if (d == '\0') return in.fail("EOF while parsing a list");
        in.bump();
        return in.fail("expected `,` or `]`");
    }
}

// The index in each of these tables is the case number in the matching switch below and the
// position in the array form. Names, cases and order have to change together.
constexpr std::string_view kNetworkFields[] = {"inputs", "outputs", "nodes", "connections"};
constexpr std::string_view kNodeFields[] = {"id", "kind", "activation"};
constexpr std::string_view kConnectionFields[] = {"innovation", "from", "to", "weight", "enabled"};

// read_record succeeds only once every field has been read, so none of the gene's default values
// survives into a returned gene.
Parsed<NodeGene> read_node(Reader& in) {
    NodeGene g;
    VX_TRY_VOID(read_record(in, "NodeGene", kNodeFields, [&](std::size_t i) -> Parsed<void> {
        switch (i) {
            case 0: {
                VX_TRY(g.id, read_u32(in));
                return {};
            }
            case 1: {
                VX_TRY(std::size_t k, read_variant(in, kNodeKindNames));
                g.kind = static_cast<NodeKind>(k);
                return {};
            }
            // Stands for index 2, the activation: read_record passes only indices below the
            // table's length.
            default: {
                VX_TRY(std::size_t a, read_variant(in, nn::kActivationNames));
                g.activation = static_cast<nn::Activation>(a);
                return {};
            }
        }
    }));
    return g;
}

Parsed<ConnectionGene> read_connection(Reader& in) {
    ConnectionGene g;
    VX_TRY_VOID(read_record(in, "ConnectionGene", kConnectionFields, [&](std::size_t i) -> Parsed<void> {
        switch (i) {
            case 0: {
                VX_TRY(g.innovation, read_u32(in));
                return {};
            }
            case 1: {
                VX_TRY(g.from, read_u32(in));
                return {};
            }
            case 2: {
                VX_TRY(g.to, read_u32(in));
                return {};
            }
            case 3: {
                VX_TRY(g.weight, read_f64(in));
                return {};
            }
            default: {
                VX_TRY(g.enabled, read_bool(in));
                return {};
            }
        }
    }));
    return g;
}

}  // namespace

// Fills the network while reading and returns it only if the whole text is accepted. Lists are
// neither sorted nor compared with the counts or with each other. node_position searches by
// bisection, so the text has to list its nodes by ascending id for lookups to work.
std::expected<Network, std::string> Network::from_json(std::string_view text) {
    Reader in(text);
    Network n;
    auto body = read_record(in, "Network", kNetworkFields, [&](std::size_t i) -> Parsed<void> {
        switch (i) {
            case 0: {
                VX_TRY(n.inputs, read_u32(in));
                return {};
            }
            case 1: {
                VX_TRY(n.outputs, read_u32(in));
                return {};
            }
            case 2: {
                VX_TRY(n.nodes, read_list<NodeGene>(in, [&] { return read_node(in); }));
                return {};
            }
            default: {
                VX_TRY(n.connections, read_list<ConnectionGene>(in, [&] { return read_connection(in); }));
                return {};
            }
        }
    });
    if (!body) return std::unexpected(std::move(body).error().message);
    // Only whitespace may follow the record. The first other character is consumed so that the
    // reported column points at it.
    if (!in.at_end()) {
        in.bump();
        return std::unexpected(in.fail("trailing characters").error().message);
    }
    return n;
}

}  // namespace varnexis::neat::network
