#include "multi/pareto.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <numeric>

#include "interrupt.hpp"
#include "work_meter.hpp"

namespace varnexis::multi::pareto {
namespace {

using fitness::detail::total_key;

template <std::size_t N>
using Point = std::array<double, N>;

// Flipping the sign bit turns a maximised objective into a minimised one
// without rounding (and keeps a NaN a NaN).
inline double negated(double x) noexcept {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) ^ (std::uint64_t{1} << 63));
}

template <std::size_t N>
Point<N> oriented(const Scores<N>& s, const Senses<N>& senses) noexcept {
    Point<N> p;
    for (std::size_t k = 0; k < N; ++k)
        p[k] = fitness::minimise(senses[k]) ? s.objective(k) : negated(s.objective(k));
    return p;
}

// Two objectives: sweep in lexicographic order. Each front keeps the second
// coordinate of its newest member; those tails never decrease from one front
// to the next, so the first front that the point is not dominated in is a
// binary search away.
std::vector<std::size_t> sweep_ranks(std::span<const Point<2>> points, std::span<const std::size_t> order) {
    std::vector<std::size_t> rank(points.size());
    std::vector<double> tails;
    for (std::size_t t = 0; t < order.size(); ++t) {
        const Point<2>& p = points[order[t]];
        std::size_t front;
        if (t > 0 && points[order[t - 1]][0] == p[0] && points[order[t - 1]][1] == p[1]) {
            // Duplicates are neighbours in the order and share a front.
            front = rank[order[t - 1]];
        } else {
            front = static_cast<std::size_t>(std::upper_bound(tails.begin(), tails.end(), p[1]) - tails.begin());
        }
        if (front == tails.size())
            tails.push_back(p[1]);
        else
            tails[front] = p[1];
        rank[order[t]] = front;
    }
    return rank;
}

// q precedes p in the lexicographic order, so q is not greater in the first
// coordinate; only the others need the no-worse test.
template <std::size_t N>
bool dominates_later(const Point<N>& q, const Point<N>& p) noexcept {
    for (std::size_t k = 1; k < N; ++k)
        if (q[k] > p[k]) return false;
    for (std::size_t k = 0; k < N; ++k)
        if (q[k] < p[k]) return true;
    return false;
}

}  // namespace

namespace detail {

template <std::size_t N>
std::vector<std::size_t> lexicographic_order(std::span<const std::array<double, N>> points) {
    // The points are sorted with their positions, so that comparisons read
    // neighbouring memory; the position tie-break makes the order total, so
    // the result is the same whatever the sorting algorithm.
    struct Entry {
        std::array<double, N> point;
        std::size_t position;
    };
    std::vector<Entry> entries(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) entries[i] = {points[i], i};
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        for (std::size_t k = 0; k < N; ++k) {
            if (a.point[k] < b.point[k]) return true;
            if (b.point[k] < a.point[k]) return false;
        }
        return a.position < b.position;
    });
    std::vector<std::size_t> order(points.size());
    for (std::size_t i = 0; i < entries.size(); ++i) order[i] = entries[i].position;
    return order;
}

template <std::size_t N>
std::vector<std::size_t> ens_ranks(std::span<const std::array<double, N>> points, std::span<const std::size_t> order) {
    std::vector<std::size_t> rank(points.size());
    std::vector<std::vector<Point<N>>> fronts;
    // Quadratic at worst, and one point may be tested against a front of
    // millions: the watch is asked by the tests done. A stopped sort leaves
    // the rest in the first front: ranks nobody uses, since a stopped tell
    // ends the run.
    interrupt::WorkMeter meter;
    std::uint64_t tests = 0;
    for (std::size_t t = 0; t < order.size(); ++t) {
        if (meter.stop_requested(tests + 1)) return rank;
        tests = 0;
        const std::size_t pos = order[t];
        const Point<N>& p = points[pos];
        // If a front holds a point dominating p, so does every earlier front.
        std::size_t lo = 0, hi = fronts.size();
        while (lo < hi) {
            std::size_t mid = lo + (hi - lo) / 2;
            const auto& members = fronts[mid];
            // Newest first: the most recent members are the likeliest to dominate.
            bool dominated = false;
            std::size_t j = members.size();
            while (j-- > 0) {
                if (dominates_later<N>(members[j], p)) {
                    dominated = true;
                    break;
                }
            }
            tests += dominated ? members.size() - j : members.size();
            if (dominated)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == fronts.size()) fronts.emplace_back();
        fronts[lo].push_back(p);
        rank[pos] = lo;
    }
    return rank;
}

}  // namespace detail

template <std::size_t N>
    requires ObjectiveCount<N>
std::vector<Front> non_dominated_sort(std::span<const Scores<N>> scores, const Senses<N>& senses) {
    std::vector<std::size_t> failed, infeasible, feasible;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        if (scores[i].is_failed())
            failed.push_back(i);
        else if (scores[i].violation() > 0)
            infeasible.push_back(i);
        else
            feasible.push_back(i);
    }

    std::vector<Point<N>> points;
    points.reserve(feasible.size());
    for (std::size_t i : feasible) points.push_back(oriented<N>(scores[i], senses));
    const std::vector<std::size_t> order = detail::lexicographic_order<N>(points);
    std::vector<std::size_t> rank;
    if constexpr (N == 2)
        rank = sweep_ranks(points, order);
    else
        rank = detail::ens_ranks<N>(points, order);

    std::vector<std::size_t> counts;
    for (std::size_t r : rank) {
        if (r >= counts.size()) counts.resize(r + 1, 0);
        ++counts[r];
    }
    std::vector<Front> fronts(counts.size());
    for (std::size_t f = 0; f < counts.size(); ++f) fronts[f].reserve(counts[f]);
    for (std::size_t pos = 0; pos < feasible.size(); ++pos) fronts[rank[pos]].push_back(feasible[pos]);

    std::stable_sort(infeasible.begin(), infeasible.end(), [&](std::size_t a, std::size_t b) {
        return total_key(scores[a].violation()) < total_key(scores[b].violation());
    });
    for (std::size_t start = 0; start < infeasible.size();) {
        std::size_t end = start + 1;
        const auto key = total_key(scores[infeasible[start]].violation());
        while (end < infeasible.size() && total_key(scores[infeasible[end]].violation()) == key) ++end;
        fronts.emplace_back(infeasible.begin() + static_cast<std::ptrdiff_t>(start),
                            infeasible.begin() + static_cast<std::ptrdiff_t>(end));
        start = end;
    }

    if (!failed.empty()) fronts.push_back(std::move(failed));
    return fronts;
}

template <std::size_t N>
    requires ObjectiveCount<N>
std::vector<double> crowding_distance(std::span<const Scores<N>> scores, std::span<const std::size_t> front) {
    const std::size_t m = front.size();
    std::vector<double> distance(m, 0.0);
    for (std::size_t i : front)
        if (scores[i].is_failed()) return distance;
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (m == 1 || m == 2) {
        std::fill(distance.begin(), distance.end(), inf);
        return distance;
    }
    if (m == 0) return distance;

    // Each member's total-order key beside its position: the sort compares
    // plain integers, and the position tie-break makes the order total, so
    // neither the sorting algorithm nor the previous objective's order matters.
    struct Entry {
        decltype(total_key(0.0)) key;
        std::size_t position;
    };
    std::vector<double> values(m);
    std::vector<Entry> sorted(m);
    for (std::size_t k = 0; k < N; ++k) {
        for (std::size_t i = 0; i < m; ++i) {
            values[i] = scores[front[i]].objective(k);
            sorted[i] = {total_key(values[i]), i};
        }
        std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
            return a.key != b.key ? a.key < b.key : a.position < b.position;
        });
        const double range = values[sorted[m - 1].position] - values[sorted[0].position];
        // A constant objective, or one with infinite values, says nothing about spacing.
        if (!(range > 0) || !std::isfinite(range)) continue;
        distance[sorted[0].position] = inf;
        distance[sorted[m - 1].position] = inf;
        for (std::size_t j = 1; j + 1 < m; ++j)
            distance[sorted[j].position] +=
                (values[sorted[j + 1].position] - values[sorted[j - 1].position]) / range;
    }
    return distance;
}

template <std::size_t N>
    requires ObjectiveCount<N>
bool gains(std::span<const Scores<N>> renewed, std::span<const Scores<N>> old, const Senses<N>& senses) {
    if (renewed.empty()) return false;
    if (old.empty()) return true;
    // A renewed front usually starts with the old members in their old order;
    // the cursor makes that case one comparison per member.
    std::size_t cursor = 0;
    for (const auto& s : renewed) {
        if (cursor < old.size() && old[cursor] == s) {
            ++cursor;
            continue;
        }
        bool covered = false;
        for (std::size_t j = 0; j < old.size(); ++j) {
            if (old[j] == s) {
                cursor = j + 1;
                covered = true;
                break;
            }
            if (dominates<N>(old[j], s, senses)) covered = true;
        }
        if (!covered) return true;
    }
    return false;
}

#define VX_PARETO_INSTANCES(N)                                                                                   \
    template std::vector<Front> non_dominated_sort<N>(std::span<const Scores<N>>, const Senses<N>&);             \
    template std::vector<double> crowding_distance<N>(std::span<const Scores<N>>, std::span<const std::size_t>); \
    template bool gains<N>(std::span<const Scores<N>>, std::span<const Scores<N>>, const Senses<N>&);            \
    template std::vector<std::size_t> detail::lexicographic_order<N>(std::span<const std::array<double, N>>);    \
    template std::vector<std::size_t> detail::ens_ranks<N>(std::span<const std::array<double, N>>,              \
                                                           std::span<const std::size_t>);

VX_PARETO_INSTANCES(2)
VX_PARETO_INSTANCES(3)
VX_PARETO_INSTANCES(4)
VX_PARETO_INSTANCES(5)
VX_PARETO_INSTANCES(6)

#undef VX_PARETO_INSTANCES

}  // namespace varnexis::multi::pareto
