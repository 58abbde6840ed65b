// What every settings adapter of the control handle shares: the shape of an
// adapter, the texts of its refusals, the reading of one setting value from
// its JSON text, and the names of island models ("{island}/{setting}").
// Pure C++: the slot turns the messages into Python exceptions.
#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "config/frame.hpp"
#include "config/json.hpp"
#include "config/operators.hpp"

namespace varnexis_py::control {

using Value = config::BufferedValue;

// A value, or the message the user sees (raised as ValueError).
template <class T>
using Answer = std::expected<T, std::string>;

// A settings adapter for the algorithm type A: `get` reads a setting as a JSON
// value, `set` parses the unparsed JSON text, checks it and applies it through
// the algorithm's own validating operations, leaving it untouched on refusal.
template <class S, class A>
concept Settings = requires(const S& s, const A& a, A& m, std::string_view name, std::string_view text) {
    { s.get(a, name) } -> std::same_as<Answer<Value>>;
    { s.set(m, name, text) } -> std::same_as<Answer<void>>;
};

inline std::unexpected<std::string> no_setting(std::string_view name) {
    return std::unexpected(fmt::format("the algorithm has no setting `{}` to control", name));
}

inline std::unexpected<std::string> invalid(std::string_view name, std::string_view reason) {
    return std::unexpected(fmt::format("invalid setting `{}`: {}", name, reason));
}

// A float reads as a JSON number while finite; NaN and the infinities as null.
inline Value number(double x) { return std::isfinite(x) ? Value::f64(x) : Value::null(); }
inline Value count(std::uint64_t n) { return Value::u64(n); }

namespace detail {

// One scalar from a whole text: an array or an object is refused unread, and
// only whitespace may follow the value.
template <class Reader>
auto scalar(std::string_view name, std::string_view text, const Reader& read, std::string_view expected)
    -> Answer<config::ReadValue<Reader>> {
    config::TextReader r(text);
    auto v = r.scalar(expected);
    if (!v) return invalid(name, v.error().text());
    auto x = read(*v, config::Flavor::Text);
    if (!x) return invalid(name, r.here(std::move(x.error().message)).text());
    if (auto end = r.finish(); !end) return invalid(name, end.error().text());
    return std::move(*x);
}

}  // namespace detail

// Reads the text as one JSON value of type T, or gives "invalid setting `{}`:
// {}" with the reader's error. Records are read exactly as in the run
// configuration, so a record a configuration may hold is accepted here too.
template <class T>
Answer<T> parse(std::string_view name, std::string_view text);

template <>
inline Answer<double> parse<double>(std::string_view name, std::string_view text) {
    return detail::scalar(name, text, config::as_f64, "f64");
}

template <>
inline Answer<std::uint64_t> parse<std::uint64_t>(std::string_view name, std::string_view text) {
    return detail::scalar(name, text, config::as_u64, "u64");
}

template <class T>
    requires std::same_as<T, config::Select> || std::same_as<T, config::Crossover> || std::same_as<T, config::Mutate>
Answer<T> parse_record(std::string_view name, std::string_view text) {
    auto record = config::read_from_text<T>(text);
    if (!record) return invalid(name, record.error().text());
    return std::move(*record);
}

template <>
inline Answer<config::Select> parse<config::Select>(std::string_view name, std::string_view text) {
    return parse_record<config::Select>(name, text);
}
template <>
inline Answer<config::Crossover> parse<config::Crossover>(std::string_view name, std::string_view text) {
    return parse_record<config::Crossover>(name, text);
}
template <>
inline Answer<config::Mutate> parse<config::Mutate>(std::string_view name, std::string_view text) {
    return parse_record<config::Mutate>(name, text);
}

// An island model's setting name split at its first '/': the island and the
// island's own setting name (which may be empty or hold further '/').
struct IslandName {
    std::size_t index;
    std::string_view name;
};

// The index is an unsigned decimal with an optional '+' (leading zeros are
// fine) below the island count; anything else names no island.
inline Answer<IslandName> island(std::string_view name, std::size_t islands) {
    const std::size_t slash = name.find('/');
    if (slash == std::string_view::npos) return no_setting(name);
    const std::string_view index = name.substr(0, slash);
    auto no_island = [&] { return std::unexpected(fmt::format("no island {} of the {}", index, islands)); };

    std::string_view digits = index;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return no_island();
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return no_island();
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return no_island();
        value = value * 10 + d;
    }
    if (value >= islands) return no_island();
    return IslandName{static_cast<std::size_t>(value), name.substr(slash + 1)};
}

}  // namespace varnexis_py::control
