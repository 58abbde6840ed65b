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

std::unexpected<std::string> no_setting(std::string_view name);
std::unexpected<std::string> invalid(std::string_view name, std::string_view reason);

// A float reads as a JSON number while finite; NaN and the infinities as null.
Value number(double x);
Value count(std::uint64_t n);

// Reads the text as one JSON value of type T, or gives "invalid setting `{}`:
// {}" with the reader's error. Records are read exactly as in the run
// configuration, so a record a configuration may hold is accepted here too.
template <class T>
Answer<T> parse(std::string_view name, std::string_view text);

template <>
Answer<double> parse<double>(std::string_view name, std::string_view text);
template <>
Answer<std::uint64_t> parse<std::uint64_t>(std::string_view name, std::string_view text);
template <>
Answer<config::Select> parse<config::Select>(std::string_view name, std::string_view text);
template <>
Answer<config::Crossover> parse<config::Crossover>(std::string_view name, std::string_view text);
template <>
Answer<config::Mutate> parse<config::Mutate>(std::string_view name, std::string_view text);

// An island model's setting name split at its first '/': the island and the
// island's own setting name (which may be empty or hold further '/').
struct IslandName {
    std::size_t index;
    std::string_view name;
};

// The index is an unsigned decimal with an optional '+' (leading zeros are
// fine) below the island count; anything else names no island.
Answer<IslandName> island(std::string_view name, std::size_t islands);

}  // namespace varnexis_py::control
