// Quality indicators of sets of objective vectors: the exact hypervolume and
// the exclusive contribution of each point to it, GD, IGD, IGD+ and the
// generalised spread. All measure in minimisation form (maximised objectives
// are negated on copies); sorts are stable under the IEEE total order, so the
// same points in any order give the same bits. Instances for N = 2..6 live in
// indicator.cpp.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "array_forms.hpp"
#include "fitness.hpp"
#include "work_meter.hpp"

namespace varnexis::multi::indicator {

using array_forms::ObjectiveCount;

template <std::size_t N>
using Point = std::array<double, N>;
template <std::size_t N>
using Senses = std::array<fitness::Objective, N>;

// ---------------------------------------------------------------- hypervolume

// The measure of what the front dominates below the reference point. Only
// points strictly better than the reference in every objective count; never
// negative or NaN; +inf when a kept point or the reference is unbounded.
template <std::size_t N>
    requires ObjectiveCount<N>
double hypervolume(std::span<const Point<N>> front, const Point<N>& reference, const Senses<N>& senses);

// The hypervolume of the first `d` values of oriented, kept points. Sorts
// `points` in place.
template <std::size_t N>
    requires ObjectiveCount<N>
double hypervolume_of(std::span<Point<N>> points, std::size_t d, const Point<N>& reference);

// -------------------------------------------------------------- contributions

using Pair = std::array<double, 2>;

// The exclusive contribution of each of `points` (sorted by the first value,
// then the second, all strictly below the reference) into out[0..n).
void staircase_contributions(std::span<const Pair> points, const Pair& reference, std::span<double> out);

// The exclusive area of strip[0] above the covered points strip[1..], summed
// strip by strip so that infinite bounds never meet each other.
double exclusive_strips(std::span<const Pair> strip, double right, double top);

// Exclusive contributions of n points of `stride` values each (row-major in
// `points`; only the first reference.size() values of each are measured),
// already in minimisation form and strictly below the reference. One value
// per point, in the points' order. Asks the current interrupt watch by work
// done; once that has stopped the call, the values are unfinished, for a
// caller that discards them.
std::vector<double> contributions_of(std::span<const double> points, std::size_t stride,
                                     std::span<const double> reference);

// Four to six objectives: one contribution per input point, 0.0 for points not
// strictly better than the reference. Stopped like contributions_of.
template <std::size_t N>
    requires(N >= 4 && N <= 6)
std::vector<double> hypervolume_contributions(std::span<const Point<N>> points, const Point<N>& reference,
                                              const Senses<N>& senses);

// Two or three objectives, for a front that loses its smallest contributor
// one point at a time: the points are sorted once, and each `contributions`
// call measures the points still kept, in minimisation form.
template <std::size_t N>
    requires(N == 2 || N == 3)
class Shrinking {
public:
    Shrinking(std::vector<Point<N>> points, const Point<N>& reference);

    // One value per point given to the constructor; 0.0 for points removed or
    // never kept. Valid until the next call on this object. Asks the current
    // interrupt watch as it goes: once that has stopped the call, the values
    // are unfinished, for a caller that discards them.
    std::span<const double> contributions();
    // Takes point `index` out; an index not kept (any more) changes nothing.
    void remove(std::size_t index);

private:
    std::vector<Point<N>> points_;
    Point<N> reference_;
    std::vector<std::size_t> kept_;
    std::vector<Pair> kept_pairs_;  // two objectives: the kept points in kept_ order
    std::vector<Pair> slice_pairs_;
    std::vector<std::size_t> slice_indices_;
    std::vector<double> slice_contributions_;
    std::vector<double> contributions_;
    interrupt::WorkMeter meter_;
};

// ------------------------------------------------------ distances and spread

// The Euclidean distance: squares summed in coordinate order, then the
// correctly rounded square root.
template <std::size_t N>
double euclidean(const Point<N>& a, const Point<N>& b) noexcept {
    double sum = -0.0;
    for (std::size_t k = 0; k < N; ++k) {
        double t = a[k] - b[k];
        sum = sum + t * t;
    }
    return std::sqrt(sum);
}

// The distance from p to its nearest point of `set`; NaN distances are passed
// over, so the result is +inf for an empty set and never NaN.
template <std::size_t N, class Distance>
double nearest(const Point<N>& p, std::span<const Point<N>> set, Distance distance) noexcept {
    double best = std::numeric_limits<double>::infinity();
    for (const auto& q : set) {
        double d = distance(p, q);
        if (!std::isnan(d) && d < best) best = d;
    }
    return best;
}

// The mean over `from` of the distance to the nearest point of `to`: NaN for
// an empty `from`, +inf for an empty `to`. A distance per pair of points takes
// minutes for large sets, so the current interrupt watch is asked by work
// done; once it has stopped the call, the mean is unfinished, for a caller
// that discards it.
template <std::size_t N, class Distance>
double mean_nearest(std::span<const Point<N>> from, std::span<const Point<N>> to, Distance distance) {
    interrupt::WorkMeter meter;
    double sum = -0.0;
    for (const auto& p : from) {
        if (meter.stop_requested(to.size() + 1)) break;
        sum = sum + nearest<N>(p, to, distance);
    }
    return sum / static_cast<double>(from.size());
}

// GD, IGD, IGD+ and spread ask the current interrupt watch as `mean_nearest`
// does, and are unfinished once it has stopped the call.
template <std::size_t N>
    requires ObjectiveCount<N>
double gd(std::span<const Point<N>> front, std::span<const Point<N>> reference_front);

template <std::size_t N>
    requires ObjectiveCount<N>
double igd(std::span<const Point<N>> front, std::span<const Point<N>> reference_front);

template <std::size_t N>
    requires ObjectiveCount<N>
double igd_plus(std::span<const Point<N>> front, std::span<const Point<N>> reference_front, const Senses<N>& senses);

template <std::size_t N>
    requires ObjectiveCount<N>
double spread(std::span<const Point<N>> front, std::span<const Point<N>> reference_front, const Senses<N>& senses);

}  // namespace varnexis::multi::indicator
