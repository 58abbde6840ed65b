// Constrained domination and what is built on it: non-dominated sorting into
// fronts, the crowding distance inside a front, and whether a renewed front
// gains on the old one. One instance per objective count N = 2..6 (pareto.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "fitness.hpp"
#include "multi/scores.hpp"

namespace varnexis::multi::pareto {

using scores::Scores;
using array_forms::ObjectiveCount;

template <std::size_t N>
using Senses = std::array<fitness::Objective, N>;

// Indices into the sorted sequence of Scores, ascending.
using Front = std::vector<std::size_t>;

// Whether `a` constrained-dominates `b`: a valid Scores beats a failed one, a
// smaller violation beats a larger one, and feasible ones compare by Pareto
// dominance under the senses. Inline: it runs in the innermost loops.
template <std::size_t N>
    requires ObjectiveCount<N>
bool dominates(const Scores<N>& a, const Scores<N>& b, const Senses<N>& senses) noexcept {
    if (a.is_failed()) return false;
    if (b.is_failed()) return true;
    if (a.violation() != b.violation()) return a.violation() < b.violation();
    if (a.violation() > 0) return false;
    bool strictly = false;
    for (std::size_t k = 0; k < N; ++k) {
        double x = a.objective(k), y = b.objective(k);
        if (fitness::minimise(senses[k])) {
            if (x > y) return false;
            strictly = strictly || x < y;
        } else {
            if (x < y) return false;
            strictly = strictly || x > y;
        }
    }
    return strictly;
}

// The levels of constrained domination: feasible Scores by Pareto rank, then
// one front per distinct violation (smallest first), then every failed one.
// Every index appears exactly once; indices ascend inside each front.
template <std::size_t N>
    requires ObjectiveCount<N>
std::vector<Front> non_dominated_sort(std::span<const Scores<N>> scores, const Senses<N>& senses);

// One distance per member of `front`, in front order. All zeros when a member
// failed; +inf for fronts of one or two members.
template <std::size_t N>
    requires ObjectiveCount<N>
std::vector<double> crowding_distance(std::span<const Scores<N>> scores, std::span<const std::size_t> front);

// True when some member of `renewed` is neither equal to nor dominated by any
// member of `old`; an empty renewed front never gains, a non-empty one always
// gains on an empty old front.
template <std::size_t N>
    requires ObjectiveCount<N>
bool gains(std::span<const Scores<N>> renewed, std::span<const Scores<N>> old, const Senses<N>& senses);

namespace detail {

// Oriented points (smaller is better in every coordinate) in the order the
// sweeps need: lexicographic by coordinate, ties by position.
template <std::size_t N>
std::vector<std::size_t> lexicographic_order(std::span<const std::array<double, N>> points);

// Front numbers of oriented points for three or more objectives, by position;
// `order` is the lexicographic order of the points.
template <std::size_t N>
std::vector<std::size_t> ens_ranks(std::span<const std::array<double, N>> points, std::span<const std::size_t> order);

}  // namespace detail

}  // namespace varnexis::multi::pareto
