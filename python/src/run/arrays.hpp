// New float64 arrays that own the values they show, for results handed to Python.
#pragma once

#include "numpy.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace varnexis_py::run {

// A new float64 array that takes the values over without a copy: 1-D of
// `rows` entries when `columns` is absent, else (rows, columns). Null with
// the exception set.
py::Ref owned_array(std::vector<double> values, std::size_t rows, std::optional<std::size_t> columns);

}  // namespace varnexis_py::run
