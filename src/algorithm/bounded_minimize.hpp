// The synchronous box-constrained minimisation that the Gaussian-process
// likelihood fit and the acquisition search run from many starts at once.
// Callers go through this one function so that the inner method can be
// exchanged without touching them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "genome/real.hpp"

namespace varnexis::algorithm::bounded {

// The objective: the value at a point, with its gradient written into the
// second buffer (zero-filled before every call). NaN marks an undefined point.
using Objective = std::function<double(std::span<const double>, std::span<double>)>;

// Minimises over the box of `box` from `start` (clamped into it) with at most
// `cap` evaluations. Returns the best point and its value when that value is
// finite, otherwise nothing. Runs on the calling thread.
std::optional<std::pair<std::vector<double>, double>> minimize_with(const genome::real::Real& box,
                                                                     std::vector<double> start, std::size_t cap,
                                                                     const Objective& objective);

}  // namespace varnexis::algorithm::bounded
