// Genomes out of the rows of a 2-D float64 array, checked strictly (the
// first bad value ends the conversion with its message), and new int64
// arrays that take a buffer over without a copy.
#pragma once

#include "numpy.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fitness/value.hpp"
#include "genome/real.hpp"
#include "problems/interfaces.hpp"

namespace varnexis_py::problems {

template <class T>
using Rows = std::expected<std::vector<T>, std::string>;

// Real genes, copied as they are (bounds are not looked at).
Rows<Reals> real_rows(std::string_view name, std::uint64_t genes, const fitness::ArrayView& array);
// 0.0 (or -0.0) is bit 0 and 1.0 bit 1; the column count is checked first.
Rows<Bits> bit_rows(std::string_view name, std::uint64_t bits, const fitness::ArrayView& array);
// Whole numbers within the signed 64-bit range.
Rows<Integers> integer_rows(std::string_view name, std::uint64_t genes, const fitness::ArrayView& array);
// One value as a bit, or "{} takes bits, 0 or 1, as genes, not {}".
std::expected<bool, std::string> bit(std::string_view name, double x);

// A new int64 array of `rows` values, or (rows, columns) when columns are
// given, that owns the values (the float64 form is the run's). Null with the
// exception set.
py::Ref owned_array(std::vector<std::int64_t> values, std::size_t rows, std::optional<std::size_t> columns);

}  // namespace varnexis_py::problems
