// From a description to a problem that can be evaluated. `parse` reads the
// text, checks every size and setting with a message of its own, and builds
// a single-objective problem at once; a multi-objective description is kept
// checked but unbuilt until its objective count picks the compiled variant
// (`build<N>`). Every condition on which a problem constructor would stop
// the process is refused here first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "multi/problems.hpp"
#include "problems/descriptions.hpp"
#include "problems/interfaces.hpp"
#include "problems/problem.hpp"

namespace varnexis_py::problems {

// A size from outside may reach this bound and no further.
inline constexpr std::uint64_t kMaxSize = std::uint64_t{1} << 24;

// One of: a built single-objective problem over real genes, the integer
// problem, or a checked multi-objective description.
struct Problem {
    std::shared_ptr<const varnexis::problems::DynProblem> single;
    std::shared_ptr<const IntegerProblem> integer;
    std::optional<MultiConfig> multi;
};

// The message of a refused reading: "invalid problem `{path}`: {message}".
std::string reading_message(const ReadFailure& failure);

// The problem a description names, or the message of the first failed check.
std::expected<Problem, std::string> parse(std::string_view text);

// The first failed check of a multi-objective description, or none.
std::optional<std::string> check(const MultiConfig& config);

// A multi-objective problem built for N objectives: over real genes, or over
// bits (ZDT5, for N = 2 only).
template <std::size_t N>
struct MultiNative {
    std::unique_ptr<varnexis::multi::problems::DynMultiProblem<N>> real;
    std::unique_ptr<BinaryMultiProblem<N>> binary;

    std::string_view name() const { return real ? real->name() : binary->name(); }
};

// Builds a checked description whose objective count is N, with the defaults
// of every field it left out.
template <std::size_t N>
MultiNative<N> build(const MultiConfig& config);

extern template MultiNative<2> build<2>(const MultiConfig&);
extern template MultiNative<3> build<3>(const MultiConfig&);
extern template MultiNative<4> build<4>(const MultiConfig&);
extern template MultiNative<5> build<5>(const MultiConfig&);
extern template MultiNative<6> build<6>(const MultiConfig&);

// "{} takes genomes of {} genes, not {}" when the counts differ.
std::optional<std::string> check_length(std::string_view name, std::uint64_t expected, std::uint64_t actual);
// The gene as a signed 64-bit integer, or "{} takes whole numbers as genes, not {}".
std::expected<std::int64_t, std::string> whole(std::string_view name, double x);

}  // namespace varnexis_py::problems
