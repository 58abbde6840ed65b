/*
 * Turns setting texts into typed values and builds the refusal messages that go with them. Scalars
 * and records take separate paths through the configuration's reader, but both report failures
 * through `invalid`, which adds the setting's name. Island names are split by hand, giving an
 * index checked against the island count and the rest of the name.
 */
#include "control/settings.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace varnexis_py::control {

std::unexpected<std::string> no_setting(std::string_view name) {
    return std::unexpected(fmt::format("the algorithm has no setting `{}` to control", name));
}

std::unexpected<std::string> invalid(std::string_view name, std::string_view reason) {
    return std::unexpected(fmt::format("invalid setting `{}`: {}", name, reason));
}

Value number(double x) { return std::isfinite(x) ? Value::f64(x) : Value::null(); }
Value count(std::uint64_t n) { return Value::u64(n); }

namespace {

// One scalar from a whole text: an array or an object is refused unread, and
// only whitespace may follow the value.
template <class Reader>
auto scalar(std::string_view name, std::string_view text, const Reader& read, std::string_view expected)
    -> Answer<config::ReadValue<Reader>> {
    config::TextReader r(text);
    auto v = r.scalar(expected);
    if (!v) return invalid(name, v.error().text());
    auto x = read(*v, config::Flavor::Text);
    // The converter's error brings only a message; the reader adds the position in the text.
    if (!x) return invalid(name, r.here(std::move(x.error().message)).text());
    // Without this check "0.5 1" would be accepted as 0.5.
    if (auto end = r.finish(); !end) return invalid(name, end.error().text());
    return std::move(*x);
}

template <class T>
Answer<T> parse_record(std::string_view name, std::string_view text) {
    auto record = config::read_from_text<T>(text);
    if (!record) return invalid(name, record.error().text());
    return std::move(*record);
}

}  // namespace

template <>
Answer<double> parse<double>(std::string_view name, std::string_view text) {
    return scalar(name, text, config::as_f64, "f64");
}

template <>
Answer<std::uint64_t> parse<std::uint64_t>(std::string_view name, std::string_view text) {
    return scalar(name, text, config::as_u64, "u64");
}

template <>
Answer<config::Select> parse<config::Select>(std::string_view name, std::string_view text) {
    return parse_record<config::Select>(name, text);
}
template <>
Answer<config::Crossover> parse<config::Crossover>(std::string_view name, std::string_view text) {
    return parse_record<config::Crossover>(name, text);
}
template <>
Answer<config::Mutate> parse<config::Mutate>(std::string_view name, std::string_view text) {
    return parse_record<config::Mutate>(name, text);
}

// With 3 islands, "+2/a/b" gives index 2 and name "a/b", "3/f" names no island, and "f" is refused
// as an unknown setting. The returned name is a view into the argument, so it must not outlive
// that text.
Answer<IslandName> island(std::string_view name, std::size_t islands) {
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
        // Tests for overflow before multiplying. The maximum is 18446744073709551615, so after
        // 1844674407370955161 a digit 5 still fits and a 6 is refused. Without this,
        // 18446744073709551616 would wrap round to island 0.
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return no_island();
        value = value * 10 + d;
    }
    if (value >= islands) return no_island();
    return IslandName{static_cast<std::size_t>(value), name.substr(slash + 1)};
}

}  // namespace varnexis_py::control
