/*
 * Checks and stores a set of typed primitives together with the constants of its types, and
 * answers lookups on it. SetCore::build validates the input and derives all the tables once:
 * primitives by name, by return type and by signature, and the smallest tree per type and depth.
 * The accessors then mostly index into those tables. Constants pass through Constants::checked,
 * also when they are decoded from bytes, and drawing, replacing and testing a constant rely on the
 * ranges it enforces. The text helpers define how names and numbers are spelled, and the parser
 * uses the same ones, so both sides split and read a text alike.
 */
#include "gp/primitives.hpp"

#include <algorithm>
#include <charconv>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include <fmt/format.h>

#include "float_text.hpp"
#include "genome/integer.hpp"

namespace varnexis::gp::primitives {
namespace {

// Made as the library loads, before any thread can read a number: a
// function-local static would be made under a guard, which a process forked
// while another thread held it would leave its child waiting for.
const locale_t kCLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));

Error bad_set(std::string reason) { return Error::invalid_setting("primitives", std::move(reason)); }
Error bad_constants(std::string reason) { return Error::invalid_setting("constants", std::move(reason)); }

// "1 argument", "3 arguments"
std::string arguments(std::size_t n) { return fmt::format("{} argument{}", n, n == 1 ? "" : "s"); }

// Decodes one UTF-8 character at s[i]; malformed bytes decode as themselves so
// that scanning always moves on.
char32_t decode(std::string_view s, std::size_t& i) noexcept {
    auto b = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length: 110 means 2 bytes, 1110 means 3 and 11110
    // means 4. Any other byte from 0x80 up, such as a stray continuation byte, gives 0.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // A bad first byte, or a sequence cut off by the end of s, yields U+FFFD and moves on by
    // exactly one byte. quoted_name uses that width to tell this case from a U+FFFD that is really
    // in the text, which takes 3 bytes.
    if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
        ++i;
        return 0xfffd;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    // Each further byte adds its low 6 bits. For the bytes e2 82 ac, c goes from 0x2 to 0x82 to
    // 0x20ac.
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3f);
    i += static_cast<std::size_t>(len);
    return c;
}

// A fixed list of code points, so where a token ends doesn't depend on the process's locale.
bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decides what quoted_name shows as it is. Control characters, spaces other than U+0020,
// zero-width and direction marks and surrogates are refused, since in a message they would be
// invisible or misleading.
bool printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return false;
    if (is_white_space(c) && c != 0x20) return false;
    if ((c >= 0x200b && c <= 0x200f) || c == 0xfeff || (c >= 0xd800 && c <= 0xdfff) || c == 0xfffe || c == 0xffff)
        return false;
    return true;
}

// Only s is folded to lower case, so word must already be in lower case.
bool ascii_word(std::string_view s, std::string_view word) {
    if (s.size() != word.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The widening multiply draw of a whole number below m (m >= 1).
std::uint64_t below(rng::StreamRng& rng, std::uint64_t m) { return rng.index(m); }


}  // namespace

std::string type_debug(Type t) { return fmt::format("Type({})", t); }

void json_string(std::string& out, std::string_view s) {
    out += '"';
    for (char ch : s) {
        // Where char is signed, a byte of a UTF-8 sequence such as 0xc3 would be negative and be
        // escaped as a control character. As an unsigned char it reaches the output unchanged.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20)
                    out += fmt::format("\\u{:04x}", c);
                else
                    out += ch;
        }
    }
    out += '"';
}

// to_chars writes the shortest digits that read back as exactly v, which fit in the 32 bytes. So 3
// becomes `3.0` and 1e23 stays `1e+23`. JSON has no infinity or NaN, so these are written as null.
void json_number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
    out += digits;
    // Whole numbers keep a point so that they read back as floats.
    if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
}

std::string quoted_name(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        std::size_t start = i;
        char32_t c = decode(s, i);
        // `continue` goes on with the next character of the loop, as decode has already moved i
        // past this one.
        switch (c) {
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (printable(c) && c != 0xfffd)
            out.append(s.substr(start, i - start));
        else if (c == 0xfffd && i - start == 3)
            out.append(s.substr(start, 3));
        else
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
    out += '"';
    return out;
}

// Returns nothing unless the whole token is a number. `5.`, `.5`, `1e-3` and `-INF` are numbers;
// `.`, `-`, `1e` and `0x10` aren't, and so may serve as names.
std::optional<double> read_number(std::string_view tok) {
    std::string_view body = tok;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    if (body.empty()) return std::nullopt;
    bool word = ascii_word(body, "inf") || ascii_word(body, "infinity") || ascii_word(body, "nan");
    if (word) {
        double v = ascii_word(body, "nan") ? std::numeric_limits<double>::quiet_NaN()
                                            : std::numeric_limits<double>::infinity();
        // body has lost its sign, so the sign is looked up in tok, which can't be empty here.
        return tok[0] == '-' ? -v : v;
    }
    std::size_t i = 0, n = body.size();
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < n && digit(body[i])) ++i, ++int_digits;
    if (i < n && body[i] == '.') {
        ++i;
        while (i < n && digit(body[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < n && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < n && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && digit(body[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    // Without this test `12abc` would pass, because the C library's reader stops at the first
    // character it can't use and returns 12.
    if (i != n) return std::nullopt;
    // The grammar is checked above; the C library's reader then gives the
    // correctly rounded value, infinity on overflow and 0 or a subnormal on
    // underflow. The C locale keeps the point the decimal mark whatever the
    // process's locale says.
    std::string text(tok);
    // The number is read from a copy because tok is a view, often into a longer text, with no
    // terminating zero where the number ends.
    return strtod_l(text.c_str(), nullptr, kCLocale);
}

// Returns the reason why a name can't be used, or nothing if it can. The characters refused are
// those at which the parser ends a token, so a name holding one could never be read back whole.
std::optional<std::string> check_name(std::string_view name) {
    bool bad = name.empty();
    for (std::size_t i = 0; !bad && i < name.size();) {
        char32_t c = decode(name, i);
        if (is_white_space(c) || c == '(' || c == ')' || c == ',') bad = true;
    }
    if (bad) return fmt::format("the name {} must be non-empty, without whitespace, `(`, `)` or `,`", quoted_name(name));
    // The parser looks a token up as a name first, so a primitive called `1` or `inf` would hide
    // the constant written that way.
    if (read_number(name)) return fmt::format("the name {} reads as a number, which is how constants are written",
                                              quoted_name(name));
    return std::nullopt;
}

// These two make the local helpers available outside, so that the parser ends a token at the same
// characters that check_name refuses.
bool white_space(char32_t c) noexcept { return is_white_space(c); }
char32_t decode_char(std::string_view s, std::size_t& i) noexcept { return decode(s, i); }

Result<Type> type_number(std::uint64_t n, std::size_t count) {
    // Compared at full width before the cast, so a large n can't wrap round to a valid type.
    if (n >= count) return std::unexpected(bad_set(fmt::format("no type {}", n)));
    return static_cast<Type>(n);
}

// ---------------------------------------------------------------------------
// Constants

Result<Constants> Constants::checked(Variant raw) {
    if (auto* u = std::get_if<Uniform>(&raw)) {
        // The negated comparison also catches a NaN at either end. The width has to be finite
        // because sample multiplies by it: -1e308 to 1e308 has finite ends, but its width of 2e308
        // overflows to infinity.
        if (!(u->low <= u->high) || !std::isfinite(u->high - u->low))
            return std::unexpected(bad_constants(
                fmt::format("the range must be non-empty and finite, got {}", text::debug_range(u->low, u->high))));
    } else if (auto* k = std::get_if<Integers>(&raw)) {
        // Constants are handed out as doubles, and up to 2^53 each integer has an exact one. The
        // bound also keeps high - low far from overflowing in 64 bits.
        if (k->low < -kMaxInteger || k->high > kMaxInteger || k->low > k->high)
            return std::unexpected(bad_constants(
                fmt::format("the range must be non-empty and within ±2^53, got {}..={}", k->low, k->high)));
    } else if (auto* c = std::get_if<Choice>(&raw)) {
        // all_of is true for an empty list, hence the separate test: sample would have nothing to
        // draw from.
        bool ok = !c->values.empty() && std::all_of(c->values.begin(), c->values.end(),
                                                     [](double v) { return std::isfinite(v); });
        if (!ok) {
            std::string list = "[";
            for (std::size_t i = 0; i < c->values.size(); ++i) {
                if (i) list += ", ";
                list += text::debug(c->values[i]);
            }
            list += "]";
            return std::unexpected(bad_constants(fmt::format("the values must be finite, and at least one, got {}", list)));
        }
        if (c->values.size() > kMaxChoices)
            return std::unexpected(
                bad_constants(fmt::format("must be at most {} (2^24), got {}", kMaxChoices, c->values.size())));
    } else {
        auto& nd = std::get<Normal>(raw);
        // `!(deviation > 0)` refuses NaN as well as zero and negative values.
        if (!std::isfinite(nd.mean) || !(nd.deviation > 0) || !std::isfinite(nd.deviation))
            return std::unexpected(bad_constants(
                fmt::format("the mean must be finite and the deviation positive and finite, got {} and {}",
                            text::plain(nd.mean), text::plain(nd.deviation))));
    }
    return Constants(std::move(raw));
}

// The cases follow the order of the alternatives in Variant: 0 is Uniform, 1 Integers, 2 Choice
// and the rest Normal. Reordering them would break this switch and those in the methods below, and
// change the meaning of bytes already written.
double Constants::sample(rng::StreamRng& rng) const {
    switch (v_.index()) {
        case 0: {
            auto& u = std::get<Uniform>(v_);
            double f = rng::StreamRng::to_unit(rng.next_u64());
            double v = u.low + (u.high - u.low) * f;
            // Keeps a result that was rounded upwards inside the range, so that contains accepts
            // each drawn value.
            return v >= u.high ? u.high : v;
        }
        case 1: {
            auto& k = std::get<Integers>(v_);
            // Both ends count, hence the + 1. For -2..=3 the span is 6, the draw is 0 to 5, and
            // the result is -2 to 3.
            auto span = static_cast<std::uint64_t>(k.high - k.low) + 1;
            return static_cast<double>(k.low + static_cast<std::int64_t>(below(rng, span)));
        }
        case 2: {
            auto& c = std::get<Choice>(v_);
            // The draw is over positions, so a value listed twice has twice the chance.
            return c.values[below(rng, c.values.size())];
        }
        default: {
            auto& nd = std::get<Normal>(v_);
            // With a large mean and deviation the sum can overflow to infinity, which contains
            // would refuse, so such a draw is thrown away.
            for (;;) {
                double v = rng.normal() * nd.deviation + nd.mean;
                if (std::isfinite(v)) return v;
            }
        }
    }
}

// Draws a replacement for current. For a choice, can_differ must hold beforehand: if no listed
// value differs, this ends in internal_error.
double Constants::other(rng::StreamRng& rng, double current) const {
    switch (v_.index()) {
        case 0: {
            auto& u = std::get<Uniform>(v_);
            // A range of a single point has no other value, so the point itself is returned, even
            // if it is current.
            if (!(u.low < u.high)) return sample(rng);
            for (int i = 0; i < 64; ++i) {
                double v = sample(rng);
                if (v != current) return v;
            }
            // A range of very few doubles could repeat current 64 times. An end then settles it:
            // in 0 to 1, a current of 0 gives 1 and any other gives 0, so the result still
            // differs.
            return current == u.low ? u.high : u.low;
        }
        case 1: {
            auto& k = std::get<Integers>(v_);
            bool whole = current == std::trunc(current);
            // Only a whole number inside a range of at least two values goes to random_other_in,
            // which makes the cast to an integer exact. A current of 2.5 or 99 in 1..=6 differs
            // from each member anyway, so a plain draw does.
            if (k.low < k.high && whole && static_cast<double>(k.low) <= current &&
                current <= static_cast<double>(k.high)) {
                return static_cast<double>(genome::integer::random_other_in(
                    genome::integer::Range{k.low, k.high}, static_cast<std::int64_t>(current), rng));
            }
            return sample(rng);
        }
        case 2: {
            auto& c = std::get<Choice>(v_);
            // Compared by bits, as in contains, so 0.0 and -0.0 are two different constants.
            auto bits = std::bit_cast<std::uint64_t>(current);
            std::uint64_t differing = 0;
            for (double v : c.values) differing += std::bit_cast<std::uint64_t>(v) != bits;
            if (differing == 0) internal_error("another constant of the choice");
            // Draws among the differing positions and then walks to the chosen one, skipping those
            // equal to current. With values 1, 1, 2, 3 and a current of 1, two differ: k = 0 gives
            // 2 and k = 1 gives 3.
            std::uint64_t k = below(rng, differing);
            for (double v : c.values) {
                if (std::bit_cast<std::uint64_t>(v) == bits) continue;
                if (k-- == 0) return v;
            }
            internal_error("another constant of the choice");
        }
        default: {
            auto bits = std::bit_cast<std::uint64_t>(current);
            for (;;) {
                double v = sample(rng);
                if (std::bit_cast<std::uint64_t>(v) != bits) return v;
            }
        }
    }
}

// NaN belongs to no kind: it fails the range comparisons and isfinite, and checked lets only
// finite values into a choice.
bool Constants::contains(double v) const noexcept {
    switch (v_.index()) {
        case 0: {
            auto& u = std::get<Uniform>(v_);
            return u.low <= v && v <= u.high;
        }
        case 1: {
            auto& k = std::get<Integers>(v_);
            // For an infinite v the difference is NaN, not 0, so it is refused here already.
            return v - std::trunc(v) == 0 && static_cast<double>(k.low) <= v && v <= static_cast<double>(k.high);
        }
        case 2: {
            auto bits = std::bit_cast<std::uint64_t>(v);
            for (double x : std::get<Choice>(v_).values)
                if (std::bit_cast<std::uint64_t>(x) == bits) return true;
            return false;
        }
        default: return std::isfinite(v);
    }
}

// A range of one point still offers a change if current lies off it: when low and high are both 3,
// a current of 4 can become 3.
bool Constants::can_differ(double current) const noexcept {
    auto bits = std::bit_cast<std::uint64_t>(current);
    switch (v_.index()) {
        case 0: {
            auto& u = std::get<Uniform>(v_);
            return u.high > u.low || bits != std::bit_cast<std::uint64_t>(u.low);
        }
        case 1: {
            auto& k = std::get<Integers>(v_);
            return k.low < k.high || current != static_cast<double>(k.low);
        }
        case 2:
            for (double x : std::get<Choice>(v_).values)
                if (std::bit_cast<std::uint64_t>(x) != bits) return true;
            return false;
        default: return true;
    }
}

// Writes an object whose single key is the kind, such as `{"Uniform":{"low":0.0,"high":1.0}}` or
// `{"Choice":[1.0,2.5]}`. The bounds of Integers are written as integers, without the point that
// json_number adds.
void Constants::write_json(std::string& out) const {
    std::visit(
        [&](const auto& d) {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, Uniform>) {
                out += "{\"Uniform\":{\"low\":";
                json_number(out, d.low);
                out += ",\"high\":";
                json_number(out, d.high);
                out += "}}";
            } else if constexpr (std::is_same_v<D, Integers>) {
                out += fmt::format("{{\"Integers\":{{\"low\":{},\"high\":{}}}}}", d.low, d.high);
            } else if constexpr (std::is_same_v<D, Choice>) {
                out += "{\"Choice\":[";
                for (std::size_t i = 0; i < d.values.size(); ++i) {
                    if (i) out += ',';
                    json_number(out, d.values[i]);
                }
                out += "]}";
            } else {
                out += "{\"Normal\":{\"mean\":";
                json_number(out, d.mean);
                out += ",\"deviation\":";
                json_number(out, d.deviation);
                out += "}}";
            }
        },
        v_);
}

// Writes the index of the kind, then its fields in the order in which read takes them back, so the
// two methods must change together.
void Constants::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(v_.index()));
    std::visit(
        [&](const auto& d) {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, Uniform>) {
                w.f64(d.low);
                w.f64(d.high);
            } else if constexpr (std::is_same_v<D, Integers>) {
                w.i64(d.low);
                w.i64(d.high);
            } else if constexpr (std::is_same_v<D, Choice>) {
                w.f64s(d.values);
            } else {
                w.f64(d.mean);
                w.f64(d.deviation);
            }
        },
        v_);
}

compact::Decoded<Constants> Constants::read(compact::Reader& r) {
    VX_TRY(std::uint32_t kind, r.variant(4));
    Variant raw;
    switch (kind) {
        case 0: {
            VX_TRY(double lo, r.f64());
            VX_TRY(double hi, r.f64());
            raw = Uniform{lo, hi};
            break;
        }
        case 1: {
            VX_TRY(std::int64_t lo, r.i64());
            VX_TRY(std::int64_t hi, r.i64());
            raw = Integers{lo, hi};
            break;
        }
        case 2: {
            VX_TRY(auto values, r.f64s());
            raw = Choice{std::move(values)};
            break;
        }
        default: {
            VX_TRY(double m, r.f64());
            VX_TRY(double d, r.f64());
            raw = Normal{m, d};
            break;
        }
    }
    // Decoded bytes can spell values that break the rules, such as a low above high, so they pass
    // the same test as settings do. The detailed reason is dropped in favour of a plain rejection.
    auto c = checked(std::move(raw));
    if (!c) return compact::reject();
    return std::move(*c);
}

bool operator==(const Constants& a, const Constants& b) noexcept {
    if (a.v_.index() != b.v_.index()) return false;
    switch (a.v_.index()) {
        case 0: {
            auto &x = std::get<0>(a.v_), &y = std::get<0>(b.v_);
            return x.low == y.low && x.high == y.high;
        }
        case 1: {
            auto &x = std::get<1>(a.v_), &y = std::get<1>(b.v_);
            return x.low == y.low && x.high == y.high;
        }
        // The order of the values counts: 1, 2 and 2, 1 hold the same constants but give different
        // results for the same drawn position.
        case 2: return std::get<2>(a.v_).values == std::get<2>(b.v_).values;
        default: {
            auto &x = std::get<3>(a.v_), &y = std::get<3>(b.v_);
            return x.mean == y.mean && x.deviation == y.deviation;
        }
    }
}

// ---------------------------------------------------------------------------
// Sets

const std::string& SetCore::type_name(Type t) const {
    // An index out of range is a mistake of the caller, not of the input, so this and the
    // accessors below report it through internal_error and not as a Result.
    if (t >= types_.size()) internal_error("a type of the set");
    return types_[t];
}
const std::string& SetCore::name(std::uint32_t i) const {
    if (i >= names_.size()) internal_error("a primitive of the set");
    return names_[i];
}
std::span<const Type> SetCore::args(std::uint32_t i) const {
    if (i >= names_.size()) internal_error("a primitive of the set");
    // The argument types of all primitives lie end to end in arg_types_, and primitive i owns
    // those from arg_start_[i] up to arg_start_[i + 1]. Arities of 2, 0 and 1 give starts of 0, 2,
    // 2, 3, so primitive 1 gets an empty span.
    return std::span<const Type>(arg_types_).subspan(arg_start_[i], arg_start_[i + 1] - arg_start_[i]);
}
Type SetCore::returns(std::uint32_t i) const {
    if (i >= names_.size()) internal_error("a primitive of the set");
    return returns_[i];
}
std::span<const std::uint32_t> SetCore::terminals(Type t) const {
    if (t >= types_.size()) internal_error("a type of the set");
    return tables_.terminals[t];
}
std::span<const std::uint32_t> SetCore::functions(Type t) const {
    if (t >= types_.size()) internal_error("a type of the set");
    return tables_.functions[t];
}
// Null means that the type has no constants. Otherwise the pointer leads into the set's own
// storage and must not outlive the set.
const Constants* SetCore::constants_of(Type t) const {
    if (t >= types_.size()) internal_error("a type of the set");
    auto k = tables_.constant_of[t];
    return k ? &constants_[*k].second : nullptr;
}
// The result is the position of the primitive among the shapes given to build, which is the index
// the other accessors take.
std::optional<std::uint32_t> SetCore::find(std::string_view name) const {
    auto it = tables_.by_name.find(name);
    if (it == tables_.by_name.end()) return std::nullopt;
    return it->second;
}
// The size of the smallest tree of type t that is at most d deep, or kNoTree if there is none. The
// last row of the table holds for all greater depths too, so a larger d is cut down to it.
std::uint32_t SetCore::min_size(Type t, std::uint64_t d) const {
    if (t >= types_.size()) internal_error("a type of the set");
    std::uint64_t row = std::min<std::uint64_t>(d, tables_.rows - 1);
    return tables_.min_size_table[row * types_.size() + t];
}
// The first row in which t has a tree gives its least depth: 0 for a type with a terminal or
// constants. Nothing is returned if no depth is enough.
std::optional<std::uint64_t> SetCore::min_depth(Type t) const {
    if (t >= types_.size()) internal_error("a type of the set");
    for (std::size_t d = 0; d < tables_.rows; ++d)
        if (tables_.min_size_table[d * types_.size() + t] != kNoTree) return d;
    return std::nullopt;
}
// The primitives with the same return type and the same argument types in the same order, i itself
// included. Terminals of one type form such a group as well.
std::span<const std::uint32_t> SetCore::same_signature(std::uint32_t i) const {
    if (i >= names_.size()) internal_error("a primitive of the set");
    return tables_.signatures[tables_.signature_of[i]];
}

// Finds the types that can occur in a tree of the root type, by following the arguments of
// functions from the root. A type is marked when it is pushed, so recursive types end and none is
// visited twice. The result is in ascending order.
std::vector<Type> SetCore::needed_types() const {
    std::vector<bool> seen(types_.size(), false);
    std::vector<Type> stack{root_};
    seen[root_] = true;
    while (!stack.empty()) {
        Type t = stack.back();
        stack.pop_back();
        for (std::uint32_t f : tables_.functions[t])
            for (Type a : args(f))
                if (!seen[a]) {
                    seen[a] = true;
                    stack.push_back(a);
                }
    }
    std::vector<Type> out;
    for (std::size_t t = 0; t < seen.size(); ++t)
        if (seen[t]) out.push_back(static_cast<Type>(t));
    return out;
}

// Equal neighbouring starts mean an empty argument list, which is what makes a primitive a
// terminal; function_names tests the opposite. Both keep the order of the shapes.
std::vector<std::string> SetCore::terminal_names() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (arg_start_[i] == arg_start_[i + 1]) out.push_back(names_[i]);
    return out;
}

std::vector<std::string> SetCore::function_names() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (arg_start_[i] != arg_start_[i + 1]) out.push_back(names_[i]);
    return out;
}

// Leaves the primitives out: two sets with different functions still match here if their types,
// constants and root are equal.
bool SetCore::same_parts(const SetCore& o) const {
    return types_ == o.types_ && constants_ == o.constants_ && root_ == o.root_;
}

namespace {

// Row d + 1 of the smallest sizes from row d, until a row repeats.
Result<std::pair<std::vector<std::uint32_t>, std::size_t>> min_sizes(std::size_t n, std::span<const SetCore::Shape> prims,
                                                                     const Tables& t) {
    // Row 0 is for trees of a single node: size 1 where the type has a terminal or constants,
    // kNoTree elsewhere.
    std::vector<std::uint32_t> table(n);
    for (std::size_t ty = 0; ty < n; ++ty)
        table[ty] = (!t.terminals[ty].empty() || t.constant_of[ty]) ? 1 : kNoTree;
    std::size_t rows = 1;
    std::vector<std::uint32_t> candidate;
    for (;;) {
        // This view leads into table, which may move when a row is added below, so it is made anew
        // in each round.
        std::span<const std::uint32_t> last(table.data() + (rows - 1) * n, n);
        // Starting from the last row keeps trees already found. Arguments are read from last and
        // never from candidate, since a size found in this round belongs to a tree one level too
        // deep.
        candidate.assign(last.begin(), last.end());
        for (const auto& p : prims) {
            if (p.args.empty()) continue;
            // The function's own node counts as 1. With a terminal of type A and f(A, A) returning
            // B, row 0 has 1 for A and kNoTree for B, and row 1 has 1 + 1 + 1 = 3 for B.
            std::uint64_t s = 1;
            for (Type a : p.args) {
                if (last[a] == kNoTree) {
                    s = kNoTree;
                    break;
                }
                s += last[a];
                // A sum that reaches kNoTree counts as no tree, which keeps the sentinel distinct
                // from real sizes. Adding in 64 bits and stopping here keeps the sum from
                // wrapping.
                if (s >= kNoTree) {
                    s = kNoTree;
                    break;
                }
            }
            if (s < candidate[p.returns]) candidate[p.returns] = static_cast<std::uint32_t>(s);
        }
        // A row depends on nothing but the one before, so once a row repeats, all later ones would
        // be the same and needn't be stored.
        if (std::equal(candidate.begin(), candidate.end(), last.begin())) break;
        // A long chain of types, each made from the next, adds a row per link, so the table could
        // otherwise grow with the square of the number of types.
        if ((rows + 1) * n > kMaxTableEntries)
            return std::unexpected(bad_set(fmt::format(
                "the table of the smallest trees per type and depth would have more than 2^24 entries ({} types)", n)));
        table.insert(table.end(), candidate.begin(), candidate.end());
        ++rows;
    }
    return std::pair{std::move(table), rows};
}

}  // namespace

// The limit on primitives also ensures that their positions fit the 32-bit indices used throughout
// the tables.
Result<void> SetCore::check_counts(std::size_t types, std::size_t primitives) {
    if (types < 1 || types > kMaxTypes)
        return std::unexpected(bad_set(fmt::format("a set needs 1 to 2^16 types, got {}", types)));
    if (primitives > kMaxPrimitives)
        return std::unexpected(bad_set(fmt::format("a set has at most 2^24 primitives, got {}", primitives)));
    return {};
}

// The steps depend on their order: type numbers are checked before tables are indexed by them,
// terminals and constants are entered before the sizes are computed, and the core is filled before
// its own accessors are called at the end.
Result<SetCore> SetCore::build(std::vector<std::string> types, std::span<const Shape> shapes,
                               std::vector<std::pair<Type, Constants>> constants, Type root) {
    const std::size_t n = types.size();
    VX_TRY_VOID(check_counts(n, shapes.size()));
    if (root >= n)
        return std::unexpected(bad_set(fmt::format("the root type {} isn't a type of the set", type_debug(root))));

    SetCore core;
    Tables& t = core.tables_;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const Shape& p = shapes[i];
        for (Type a : p.args)
            if (a >= n)
                return std::unexpected(
                    bad_set(fmt::format("`{}` has the type {}, which isn't a type of the set", p.name, type_debug(a))));
        if (p.returns >= n)
            return std::unexpected(bad_set(
                fmt::format("`{}` has the type {}, which isn't a type of the set", p.name, type_debug(p.returns))));
        // Evaluation hands an op exactly the arguments its primitive declares.
        if (p.op_arity && *p.op_arity != p.args.size())
            return std::unexpected(bad_set(fmt::format("`{}` has {}, but its operation {} takes {}", p.name,
                                                       arguments(p.args.size()), p.op_name, *p.op_arity)));
        if (auto why = check_name(p.name)) return std::unexpected(bad_set(std::move(*why)));
        // emplace leaves an existing entry alone and reports false, which reveals a duplicate.
        if (!t.by_name.emplace(std::string(p.name), static_cast<std::uint32_t>(i)).second)
            return std::unexpected(bad_set(fmt::format("the name `{}` is used twice", p.name)));
    }
    {
        // The keys are views into types, so the block ends the map's life before types is moved
        // from.
        std::map<std::string_view, bool> seen;
        for (const auto& name : types)
            if (!seen.emplace(name, true).second)
                return std::unexpected(bad_set(fmt::format("the type name `{}` is used twice", name)));
    }
    t.constant_of.assign(n, std::nullopt);
    for (std::size_t k = 0; k < constants.size(); ++k) {
        Type ty = constants[k].first;
        if (ty >= n)
            return std::unexpected(
                bad_set(fmt::format("constants of the type {}, which isn't a type of the set", type_debug(ty))));
        if (t.constant_of[ty])
            return std::unexpected(bad_set(fmt::format("the type `{}` is given constants twice", types[ty])));
        // Stores a position, not a pointer, so it stays right when constants is moved into the
        // core.
        t.constant_of[ty] = static_cast<std::uint32_t>(k);
    }
    t.terminals.assign(n, {});
    t.functions.assign(n, {});
    // Primitives are added in ascending order, so each list is sorted by index.
    for (std::size_t i = 0; i < shapes.size(); ++i)
        (shapes[i].args.empty() ? t.terminals : t.functions)[shapes[i].returns].push_back(static_cast<std::uint32_t>(i));

    VX_TRY(auto sizes, min_sizes(n, shapes, t));
    t.min_size_table = std::move(sizes.first);
    t.rows = sizes.second;

    std::map<std::pair<Type, std::vector<Type>>, std::uint32_t> groups;
    t.signature_of.reserve(shapes.size());
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        auto key = std::pair{shapes[i].returns, std::vector<Type>(shapes[i].args.begin(), shapes[i].args.end())};
        // The number offered is the position the next group would get, and it is ignored if the
        // signature is already known. For f(A, A), x, g(A, A), all returning A, signature_of
        // becomes 0, 1, 0 and the groups are {0, 2} and {1}.
        auto [it, fresh] = groups.emplace(std::move(key), static_cast<std::uint32_t>(t.signatures.size()));
        if (fresh) t.signatures.emplace_back();
        t.signatures[it->second].push_back(static_cast<std::uint32_t>(i));
        t.signature_of.push_back(it->second);
    }

    core.names_.reserve(shapes.size());
    core.arg_start_.reserve(shapes.size() + 1);
    core.returns_.reserve(shapes.size());
    // The leading 0 gives the array one entry more than there are primitives, so that args can
    // read arg_start_[i + 1] for the last one too.
    core.arg_start_.push_back(0);
    for (const auto& p : shapes) {
        core.names_.emplace_back(p.name);
        core.arg_types_.insert(core.arg_types_.end(), p.args.begin(), p.args.end());
        core.arg_start_.push_back(core.arg_types_.size());
        core.returns_.push_back(p.returns);
    }
    core.types_ = std::move(types);
    core.constants_ = std::move(constants);
    core.root_ = root;

    std::string missing;
    // Only types reachable from the root have to be makeable. A type that no tree of the root can
    // contain may lack terminals without the set being refused.
    for (Type ty : core.needed_types()) {
        if (core.min_depth(ty)) continue;
        // Opens the list at the first type; the closing bracket is part of the message below.
        missing += missing.empty() ? "[" : ", ";
        missing += quoted_name(core.types_[ty]);
    }
    if (!missing.empty())
        return std::unexpected(bad_set(fmt::format(
            "no tree can be made of the types {}]: each needs a terminal, constants, or a function whose arguments "
            "can be made",
            missing)));
    return core;
}

}  // namespace varnexis::gp::primitives
