// Reading records out of JSON values. A record reader names its key list and
// reads each present key with the typed readers below; the frame handles the
// object and array forms, unknown, duplicate and missing keys, and the tagged
// records whose "type" member picks the kind.
//
//   static const RecordSpec spec{kind_expecting(select_spec, 0), vocab::size, 0b1};
//   Tournament t;
//   VX_READ(read_record(settings, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
//       return put(t.size, as_usize(x));
//   }));
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/json.hpp"
#include "config/vocabulary.hpp"

// Early return of a reading failure.
#define VX_READ(...)                                                                 \
    do {                                                                             \
        if (auto vx_read_r = (__VA_ARGS__); !vx_read_r) [[unlikely]]                 \
            return std::unexpected(std::move(vx_read_r).error());                    \
    } while (0)

namespace varnexis_py::config {

// ---- plain values

struct UnsignedReader {
    std::string_view word;  // "u64", "usize", "u32", "u16"
    std::uint64_t max;
    Read<std::uint64_t> operator()(const BufferedValue& v, Flavor f = Flavor::Buffered) const;
};
inline constexpr UnsignedReader as_u64{"u64", UINT64_MAX};
inline constexpr UnsignedReader as_usize{"usize", UINT64_MAX};
inline constexpr UnsignedReader as_u32{"u32", UINT32_MAX};
inline constexpr UnsignedReader as_u16{"u16", UINT16_MAX};

struct I64Reader {
    Read<std::int64_t> operator()(const BufferedValue& v, Flavor f = Flavor::Buffered) const;
};
inline constexpr I64Reader as_i64{};
struct F64Reader {
    Read<double> operator()(const BufferedValue& v, Flavor f = Flavor::Buffered) const;
};
inline constexpr F64Reader as_f64{};
struct BoolReader {
    Read<bool> operator()(const BufferedValue& v, Flavor f = Flavor::Buffered) const;
};
inline constexpr BoolReader as_bool{};
struct StringReader {
    Read<std::string> operator()(const BufferedValue& v, Flavor f = Flavor::Buffered) const;
};
inline constexpr StringReader as_string{};

template <class R>
using ReadValue = typename std::invoke_result_t<const R&, const BufferedValue&>::value_type;

// Null means absent; anything else is read as the inner value.
template <class R>
Read<std::optional<ReadValue<R>>> optional(const BufferedValue& v, const R& inner) {
    if (v.is_null()) return std::optional<ReadValue<R>>{};
    auto r = inner(v);
    if (!r) return std::unexpected(std::move(r).error());
    return std::optional<ReadValue<R>>{std::move(*r)};
}

template <class R>
Read<std::vector<ReadValue<R>>> list(const BufferedValue& v, const R& element) {
    if (v.kind() != BufferedValue::Kind::Array) return fail(invalid_type(v, Flavor::Buffered, "a sequence"));
    std::vector<ReadValue<R>> out;
    out.reserve(v.as_array().size());  // already in memory, so already bounded by the text
    for (const auto& x : v.as_array()) {
        auto r = element(x);
        if (!r) return std::unexpected(std::move(r).error());
        out.push_back(std::move(*r));
    }
    return out;
}

std::string tuple_expecting(std::size_t n);

// A fixed group of N values of one type ("a tuple of size N").
template <std::size_t N, class R>
Read<std::array<ReadValue<R>, N>> tuple(const BufferedValue& v, const R& element) {
    if (v.kind() != BufferedValue::Kind::Array) return fail(invalid_type(v, Flavor::Buffered, tuple_expecting(N)));
    const auto& a = v.as_array();
    std::array<ReadValue<R>, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        if (i >= a.size()) return fail(invalid_length(a.size(), tuple_expecting(N)));
        auto r = element(a[i]);
        if (!r) return std::unexpected(std::move(r).error());
        out[i] = std::move(*r);
    }
    if (a.size() > N) return fail(invalid_length(a.size(), elements_in_sequence(N)));
    return out;
}

template <class RA, class RB>
Read<std::pair<ReadValue<RA>, ReadValue<RB>>> pair(const BufferedValue& v, const RA& first, const RB& second) {
    if (v.kind() != BufferedValue::Kind::Array) return fail(invalid_type(v, Flavor::Buffered, tuple_expecting(2)));
    const auto& a = v.as_array();
    if (a.empty()) return fail(invalid_length(0, tuple_expecting(2)));
    auto x = first(a[0]);
    if (!x) return std::unexpected(std::move(x).error());
    if (a.size() < 2) return fail(invalid_length(1, tuple_expecting(2)));
    auto y = second(a[1]);
    if (!y) return std::unexpected(std::move(y).error());
    if (a.size() > 2) return fail(invalid_length(a.size(), elements_in_sequence(2)));
    return std::pair{std::move(*x), std::move(*y)};
}

// Readers as values, for nesting: list(v, list_of(as_f64)).
template <class R>
auto list_of(R inner) {
    return [inner](const BufferedValue& v) { return list(v, inner); };
}
template <class R>
auto optional_of(R inner) {
    return [inner](const BufferedValue& v) { return optional(v, inner); };
}
template <std::size_t N, class R>
auto tuple_of(R inner) {
    return [inner](const BufferedValue& v) { return tuple<N>(v, inner); };
}

// Stores a successful reading into a field.
template <class T, class U>
Read<void> put(T& slot, Read<U>&& r) {
    if (!r) return std::unexpected(std::move(r).error());
    slot = std::move(*r);
    return {};
}

// ---- records

struct RecordSpec {
    std::string expecting;       // "struct Ga", "struct variant Select::Tournament"
    Names keys;                  // in field order
    std::uint64_t required = 0;  // bit i set: key i must be present
};

namespace detail {
Read<void> missing(const RecordSpec& spec, std::uint64_t seen);
Read<std::size_t> member_key(const RecordSpec& spec, std::string_view key, std::uint64_t& seen);
}  // namespace detail

// Reads a record from its object form (any key order, each key once, unknown
// keys refused) or its array form (values in field order). `field(i, value)`
// is called once per present key; required keys are checked afterwards.
template <class F>
Read<void> read_record(const BufferedValue& v, const RecordSpec& spec, F&& field) {
    using Kd = BufferedValue::Kind;
    if (v.kind() == Kd::Object) {
        std::uint64_t seen = 0;
        for (const auto& m : v.as_object()) {
            auto i = detail::member_key(spec, m.key, seen);
            if (!i) return std::unexpected(std::move(i).error());
            VX_READ(field(*i, m.value));
        }
        return detail::missing(spec, seen);
    }
    if (v.kind() == Kd::Array) {
        const auto& a = v.as_array();
        for (std::size_t i = 0; i < spec.keys.size(); ++i) {
            if (i >= a.size()) return fail(invalid_length(a.size(), length_text(spec.expecting, spec.keys.size())));
            VX_READ(field(i, a[i]));
        }
        if (a.size() > spec.keys.size())
            return fail(invalid_length(a.size(), elements_in_sequence(spec.keys.size())));
        return {};
    }
    return fail(invalid_type(v, Flavor::Buffered, spec.expecting));
}

// ---- tagged records

// A tagged record type: its spec, and the reader of one kind's settings (an
// object of the members beside "type", or the array of values after the kind).
template <class T>
concept TaggedRecord = requires(std::size_t kind, const BufferedValue& settings) {
    { T::spec } -> std::convertible_to<const TaggedSpec&>;
    { T::read_kind(kind, settings) } -> std::same_as<Read<T>>;
};

struct Split {
    std::size_t kind;
    BufferedValue settings;
};

// Takes the kind out of a buffered tagged record; a kind may be given by its
// position there.
Read<Split> split_tagged(const BufferedValue& v, const TaggedSpec& spec);
// The same straight from the text (the kind must be a word). With a track,
// failures record their paths; failures of the settings come later, from the
// kind's reader, and carry neither path nor position.
Read<Split> split_tagged_text(TextReader& r, const TaggedSpec& spec, PathTrack* track);

// The two key-less acquisition kinds: any member is ignored, no value may
// follow the kind in the array form.
Read<void> read_bare_kind(const BufferedValue& settings);

template <TaggedRecord T>
Read<T> tagged(const BufferedValue& v) {
    auto s = split_tagged(v, T::spec);
    if (!s) return std::unexpected(std::move(s).error());
    return T::read_kind(s->kind, s->settings);
}
template <TaggedRecord T>
inline constexpr auto as_tagged = [](const BufferedValue& v) { return tagged<T>(v); };

// A tagged record that has not been interpreted yet: its kind and settings as
// read. Stands in for records whose kinds are read elsewhere.
template <const TaggedSpec& S>
struct Unread {
    static constexpr const TaggedSpec& spec = S;
    std::size_t kind = 0;
    BufferedValue settings;
    static Read<Unread> read_kind(std::size_t kind, const BufferedValue& settings) {
        return Unread{kind, settings};
    }
};

// ---- plain-word choices

// The words of a plain-word choice type E (an enum whose values are the word
// positions): specialise `WordsOf<E>` with a `static constexpr const WordList& list`.
template <class E>
struct WordsOf;

template <class E>
concept WordChoice = std::is_enum_v<E> && requires { { WordsOf<E>::list } -> std::convertible_to<const WordList&>; };

// From a buffered value that the choice takes over: a string, or a one-member
// object whose value is null or {}.
Read<std::size_t> read_word(const BufferedValue& v, const WordList& words);
// By reference (the word form of an untagged choice): the member's value must be null.
Read<std::size_t> read_word_ref(const BufferedValue& v, const WordList& words);
// Straight from the text: a string, or {"word": null}. With a track, a failure
// of the member's value names the word as one more path segment.
Read<std::size_t> read_word_text(TextReader& r, const WordList& words, PathTrack* track);

template <WordChoice E>
Read<E> word(const BufferedValue& v) {
    auto i = read_word(v, WordsOf<E>::list);
    if (!i) return std::unexpected(std::move(i).error());
    return static_cast<E>(*i);
}
template <WordChoice E>
inline constexpr auto as_word = [](const BufferedValue& v) { return word<E>(v); };

template <WordChoice E>
Read<E> word_ref(const BufferedValue& v) {
    auto i = read_word_ref(v, WordsOf<E>::list);
    if (!i) return std::unexpected(std::move(i).error());
    return static_cast<E>(*i);
}

// ---- untagged choices

std::string no_variant_matched(std::string_view name);

// Tries each form on the same value in order; the first that reads wins and the
// failures before it leave no trace.
template <class T, class... Forms>
Read<T> untagged(const BufferedValue& v, std::string_view name, const Forms&... forms) {
    std::optional<T> out;
    auto attempt = [&](const auto& form) {
        if (out) return;
        auto r = form(v);
        if (r) out.emplace(std::move(*r));
    };
    (attempt(forms), ...);
    if (!out) return fail(no_variant_matched(name));
    return std::move(*out);
}

// ---- whole texts

// Reads one record from a text of its own; only whitespace may follow it.
// A failure found in a tagged record's settings carries no position unless
// `position_settings` is set: it then takes the one where the record ends.
template <class T>
Read<T> read_from_text(std::string_view text, bool position_settings = false) {
    TextReader r(text);
    std::optional<Read<T>> out;
    if constexpr (TaggedRecord<T>) {
        auto s = split_tagged_text(r, T::spec, nullptr);
        if (!s) return std::unexpected(std::move(s).error());
        out.emplace(T::read_kind(s->kind, s->settings));
    } else if constexpr (WordChoice<T>) {
        auto i = read_word_text(r, WordsOf<T>::list, nullptr);
        if (!i) return std::unexpected(std::move(i).error());
        out.emplace(static_cast<T>(*i));
    } else {
        // Untagged choices: the value is buffered whole, then each form tried.
        auto v = r.value();
        if (!v) return std::unexpected(std::move(v).error());
        out.emplace(T::read(*v));
    }
    if (!*out) {
        if (position_settings) return std::unexpected(r.fix(std::move(*out).error()));
        return std::move(*out);
    }
    VX_READ(r.finish());
    return std::move(*out);
}

}  // namespace varnexis_py::config
