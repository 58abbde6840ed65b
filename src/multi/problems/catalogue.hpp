// The parts of the catalogue of built-in multi-objective problems that come
// from the ZDT, DTLZ and WFG suites, each problem with its catalogue defaults,
// appended in catalogue order. The whole catalogue interleaves them with the
// other suites' problems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "multi/problems.hpp"

namespace varnexis::multi::problems {

template <std::size_t N>
using Catalogue = std::vector<BoxedProblem<N>>;

// ZDT1, ZDT2, ZDT3 (30 variables), ZDT4 and ZDT6 (10 variables) when N = 2;
// nothing otherwise. ZDT5 works on bit strings and is not in the catalogue.
template <std::size_t N>
void append_zdt(Catalogue<N>& out);

// DTLZ1 to DTLZ7, Convex DTLZ2, Scaled DTLZ1, Scaled DTLZ2, Inverted DTLZ1 and
// WFG1 to WFG9, in that order.
template <std::size_t N>
void append_scalable(Catalogue<N>& out);

// The position count of the catalogue's WFG problems: 4 up to three
// objectives, 2 (N - 1) beyond; the distance count is 20.
constexpr std::uint64_t wfg_positions(std::size_t n) { return n <= 3 ? 4 : 2 * (n - 1); }
inline constexpr std::uint64_t kWfgDistances = 20;

}  // namespace varnexis::multi::problems
