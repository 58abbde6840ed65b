// The JSON text reader behind every configuration and description: it reports
// each failure with the exact message, the line and column, and (for the run
// configuration) the path of the value that failed. Values below a tagged record
// are buffered whole and read later from the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace varnexis_py::config {

struct Position {
    std::uint64_t line = 1;    // from 1
    std::uint64_t column = 0;  // bytes since the last line feed
    bool operator==(const Position&) const = default;
};

struct ReadError {
    std::string message;
    std::optional<Position> position;

    // "{message}" or "{message} at line {line} column {column}".
    std::string text() const;
};

template <class T>
using Read = std::expected<T, ReadError>;

inline std::unexpected<ReadError> fail(std::string message) { return std::unexpected(ReadError{std::move(message), {}}); }

struct PathSegment {
    enum class Kind : std::uint8_t { Key, Index, Unknown };
    Kind kind = Kind::Unknown;
    std::string key;
    std::uint64_t index = 0;

    static PathSegment of_key(std::string k) { return {Kind::Key, std::move(k), 0}; }
    static PathSegment of_index(std::uint64_t i) { return {Kind::Index, {}, i}; }
    static PathSegment unknown() { return {}; }
    bool operator==(const PathSegment&) const = default;
};

struct ReadPath {
    std::vector<PathSegment> segments;
    // "." for the empty path; keys joined by ".", indices as "[i]", "?" for a
    // member whose key was never read.
    std::string text() const;
};

// A JSON value held in memory. Numbers keep the class they were written in:
// unsigned when written without sign, fraction or exponent and fitting 64 bits,
// signed when negative and fitting, float otherwise ("-0" is the float -0.0).
// Objects keep their members in text order, repeated keys included.
class BufferedValue {
public:
    struct Member;
    using Array = std::vector<BufferedValue>;
    using Object = std::vector<Member>;
    enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

    // Defined in json.cpp: making, copying or dropping a value instantiates
    // the members of every alternative, and an object's members must be
    // complete by then; the units that only pass values along skip them.
    BufferedValue();
    BufferedValue(const BufferedValue&);
    BufferedValue(BufferedValue&&) noexcept;
    BufferedValue& operator=(const BufferedValue&);
    BufferedValue& operator=(BufferedValue&&) noexcept;
    ~BufferedValue();
    static BufferedValue null();
    static BufferedValue boolean(bool b);
    static BufferedValue u64(std::uint64_t u);
    static BufferedValue i64(std::int64_t i);
    static BufferedValue f64(double f);
    static BufferedValue string(std::string s);
    static BufferedValue array(Array a);
    static BufferedValue object(Object o);

    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
    bool is_null() const noexcept { return kind() == Kind::Null; }
    bool as_bool() const { return std::get<bool>(v_); }
    std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
    std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
    double as_f64() const { return std::get<double>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    bool operator==(const BufferedValue& o) const;

private:
    // Never a copy or move: those are the members above.
    template <class T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, BufferedValue>)
    explicit BufferedValue(T&& x) : v_(std::forward<T>(x)) {}
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

struct BufferedValue::Member {
    std::string key;
    BufferedValue value;
    bool operator==(const Member&) const = default;
};

// A value read straight from the text is described a little differently from a
// buffered one in messages: null is "null" rather than "unit value", and floats
// take the reader's own shortest form.
enum class Flavor : std::uint8_t { Text, Buffered };

// The description of a found value in "invalid type: {}, expected {}".
std::string describe(const BufferedValue& v, Flavor flavor);
// The float forms: the writer's (also used for floats read from the text) and
// the buffered one (positional, ".0" on whole numbers).
std::string json_float(double x);
std::string buffered_float(double x);
// A string as shown in messages: in double quotes with escapes.
std::string quoted_text(std::string_view s);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

std::string invalid_type(const BufferedValue& v, Flavor flavor, std::string_view expected);
std::string invalid_value(const BufferedValue& v, Flavor flavor, std::string_view expected);
std::string invalid_length(std::size_t found, std::string_view expected);
// "1 element in sequence" / "{} elements in sequence".
std::string elements_in_sequence(std::size_t n);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// The path of the first failure of a path-reporting reading. Levels push their
// segment while they read; the innermost level that notices a failure records
// the path, and outer levels leave it alone.
class PathTrack {
public:
    void push(PathSegment s) { stack_.push_back(std::move(s)); }
    void pop() { stack_.pop_back(); }
    void note() {
        if (!first_) first_ = ReadPath{stack_};
    }
    // Records the current path plus one more segment (used for key failures).
    void note_with(PathSegment s) {
        if (first_) return;
        first_ = ReadPath{stack_};
        first_->segments.push_back(std::move(s));
    }
    ReadPath take() { return first_ ? std::move(*first_) : ReadPath{stack_}; }

private:
    std::vector<PathSegment> stack_;
    std::optional<ReadPath> first_;
};

// Streaming reader over one UTF-8 text. Every operation that fails returns a
// ReadError carrying its position.
class TextReader {
public:
    static constexpr int depth_budget = 128;

    explicit TextReader(std::string_view text) : t_(text) {}

    std::string_view text() const noexcept { return t_; }
    std::size_t offset() const noexcept { return pos_; }

    // Skips blanks, tabs, line feeds and carriage returns; the next byte, or
    // -1 at the end of the text.
    int peek_ws();
    int peek() const noexcept { return pos_ < t_.size() ? static_cast<unsigned char>(t_[pos_]) : -1; }
    void eat() noexcept { ++pos_; }

    // A failure noticed on the next byte: its 1-based column.
    ReadError peek_error(std::string message) const;
    // A failure noticed after something was read: the offset just past it.
    ReadError here(std::string message) const;
    // Gives a failure without a position the reader's current one.
    ReadError fix(ReadError e) const;
    Position position_at(std::size_t offset) const;

    // One nesting level for the bracket or brace about to be read.
    Read<void> enter();
    void leave() noexcept { ++depth_; }

    // A whole value, buffered; with a track, failures inside note their paths.
    Read<BufferedValue> value(PathTrack* track = nullptr);
    // A value meant to be a number, string, boolean or null: an array or object
    // fails at once (unread) with "invalid type: {sequence|map}, expected {}".
    Read<BufferedValue> scalar(std::string_view expected);
    // A string; the next byte must be the opening quote.
    Read<std::string> string();

    // The steps of an array: after `[` was eaten, `next_element` says whether
    // an element follows; `end_array` checks the closing bracket.
    Read<bool> next_element(bool& first);
    Read<void> end_array();
    // The steps of an object: `next_key` says whether a member follows (the
    // next byte is then its opening quote), `colon` eats the separator,
    // `end_object` the closing brace.
    Read<bool> next_key(bool& first);
    Read<void> colon();
    Read<void> end_object();
    // After a failure inside a container: the whitespace and the container's
    // closing byte (when it is next) count as read, then the failure takes the
    // position.
    ReadError settle(ReadError e, char closer);

    // Only whitespace may follow the value of a whole text.
    Read<void> finish();
    // The rest of a literal whose first letter was eaten ("ull" of null).
    Read<void> ident_rest(std::string_view rest);

private:
    Read<BufferedValue> number();
    Read<void> escape(std::string& out);
    Read<std::uint16_t> hex4();
    Read<BufferedValue> array(PathTrack* track);
    Read<BufferedValue> object(PathTrack* track);

    std::string_view t_;
    std::size_t pos_ = 0;
    int depth_ = depth_budget;
};

// Reads the whole text as one value; only whitespace may follow it.
Read<BufferedValue> parse(std::string_view text);

// Compact JSON: no whitespace, members of every object sorted by key bytes,
// strings with only the escapes JSON requires, integers in decimal and floats
// in their shortest form (always marked as floats).
std::string write(const BufferedValue& v);

}  // namespace varnexis_py::config
