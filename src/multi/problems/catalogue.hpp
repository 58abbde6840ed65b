// The catalogue of built-in multi-objective problems for each objective
// count, each problem with its catalogue defaults, and the parts of it that
// come from the ZDT, DTLZ and WFG suites.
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

// Every built-in problem for N objectives, in catalogue order: first the
// fixed-count problems of N objectives (ZDT, classic, CTP, the two-objective
// MW problems and the engineering problems), then for every N the scalable
// DTLZ and WFG problems, MW4, MW8 and MW14 with N + 12 variables, and the
// constrained DTLZ problems.
template <std::size_t N>
Catalogue<N> all();

// The position count of the catalogue's WFG problems: 4 up to three
// objectives, 2 (N - 1) beyond; the distance count is 20.
constexpr std::uint64_t wfg_positions(std::size_t n) { return n <= 3 ? 4 : 2 * (n - 1); }
inline constexpr std::uint64_t kWfgDistances = 20;

}  // namespace varnexis::multi::problems
