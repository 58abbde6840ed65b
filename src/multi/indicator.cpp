#include "multi/indicator.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>

#include "error.hpp"
#include "interrupt.hpp"
#include "work_meter.hpp"

namespace varnexis::multi::indicator {
namespace {

using fitness::detail::total_key;

// Sign-bit flip: negation without rounding, NaN stays NaN.
inline double negated(double x) noexcept {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) ^ (std::uint64_t{1} << 63));
}

template <std::size_t N>
Point<N> oriented(const Point<N>& p, const Senses<N>& senses) noexcept {
    Point<N> out;
    for (std::size_t k = 0; k < N; ++k) out[k] = fitness::minimise(senses[k]) ? p[k] : negated(p[k]);
    return out;
}

template <std::size_t N>
std::vector<Point<N>> oriented_copy(std::span<const Point<N>> points, const Senses<N>& senses) {
    std::vector<Point<N>> out;
    out.reserve(points.size());
    for (const auto& p : points) out.push_back(oriented<N>(p, senses));
    return out;
}

// Ordinary comparison: false for NaN, so a NaN anywhere leaves the point out.
template <std::size_t N>
bool strictly_below(const Point<N>& p, const Point<N>& reference) noexcept {
    for (std::size_t k = 0; k < N; ++k)
        if (!(p[k] < reference[k])) return false;
    return true;
}

// Lexicographic total order on pairs, the order of the staircases.
inline bool pair_less(const Pair& a, const Pair& b) noexcept {
    auto a0 = total_key(a[0]), b0 = total_key(b[0]);
    if (a0 != b0) return a0 < b0;
    return total_key(a[1]) < total_key(b[1]);
}

// The area dominated by pairs sorted by the first value, then the second,
// below (right, top).
template <class Pairs>
double sweep_area(const Pairs& pairs, double right, double top) noexcept {
    double bound = top;
    double area = 0.0;
    for (const auto& p : pairs) {
        if (bound > p[1]) {
            area = area + (bound - p[1]) * (right - p[0]);
            bound = p[1];
        }
    }
    return area;
}

// The area that a growing set of pairs dominates below (right, top), as
// sweep_area would measure the whole set sorted: only the pairs that lower
// the bound in that order (the steps) take part, so only they are kept, and a
// pair that stops being a step never becomes one again. The running sums of
// the sweep are kept too: an insertion leaves the sums before it valid, and
// only those from it on are summed again, in the sweep's own order, so the
// result has the sweep's bits.
class Staircase {
public:
    Staircase(std::size_t capacity, double right, double top) : right_(right), top_(top) {
        steps_.reserve(capacity);
        sums_.reserve(capacity);
    }

    void insert(const Pair& p) {
        const auto at = std::upper_bound(steps_.begin(), steps_.end(), p, pair_less);
        const std::size_t pos = static_cast<std::size_t>(at - steps_.begin());
        const double bound = pos == 0 ? top_ : steps_[pos - 1][1];
        if (!(bound > p[1])) return;
        auto covered_end = at;
        while (covered_end != steps_.end() && !(p[1] > (*covered_end)[1])) ++covered_end;
        if (covered_end == at) {
            steps_.insert(at, p);
        } else {
            *at = p;
            steps_.erase(at + 1, covered_end);
        }
        valid_ = std::min(valid_, pos);
    }

    double area() {
        sums_.resize(steps_.size());
        double bound = valid_ == 0 ? top_ : steps_[valid_ - 1][1];
        double area = valid_ == 0 ? 0.0 : sums_[valid_ - 1];
        for (std::size_t k = valid_; k < steps_.size(); ++k) {
            area = area + (bound - steps_[k][1]) * (right_ - steps_[k][0]);
            bound = steps_[k][1];
            sums_[k] = area;
        }
        valid_ = steps_.size();
        return area;
    }

private:
    double right_;
    double top_;
    std::vector<Pair> steps_;
    std::vector<double> sums_;  // sums_[k]: the sweep's area after steps 0..k
    std::size_t valid_ = 0;     // sums_[0..valid_) hold for the current steps
};

// Inserts after every element that is less than or equal to `p`.
inline std::size_t insertion_point(const std::vector<Pair>& list, const Pair& p) {
    return static_cast<std::size_t>(std::upper_bound(list.begin(), list.end(), p, pair_less) - list.begin());
}

}  // namespace

// ---------------------------------------------------------------- hypervolume

// Sweeps of up to kSmallSweep points ask whether the caller wants to stop
// once per kInsertionsPerStopCheck insertions: such an insertion moves at most
// a few thousand steps, far less work than the clock read behind the question,
// so a run of them stays within a few milliseconds. Larger sweeps ask at each
// insertion.
constexpr std::size_t kSmallSweep = 4096;
constexpr std::size_t kInsertionsPerStopCheck = 256;

namespace {

// The volume of three-objective points already in stable order of their third
// coordinate: a staircase of the first two, swept level by level.
template <std::size_t N>
double sweep_volume(std::span<const Point<N>> points, const Point<N>& reference) {
    const std::size_t n = points.size();
    Staircase stairs(n, reference[0], reference[1]);
    double volume = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // A stopped measurement is discarded by its caller. With more
        // objectives this sweep runs once per slice, many times over.
        const bool ask = n > kSmallSweep || i % kInsertionsPerStopCheck == 0;
        if (ask && interrupt::stop_requested()) return volume;
        stairs.insert({points[i][0], points[i][1]});
        const double next = i + 1 < n ? points[i + 1][2] : reference[2];
        const double thickness = next - points[i][2];
        // Equal levels are measured once, after their last point is in.
        if (thickness > 0) volume = volume + thickness * stairs.area();
    }
    return volume;
}

template <std::size_t N>
bool third_below(const Point<N>& a, const Point<N>& b) {
    return total_key(a[2]) < total_key(b[2]);
}

}  // namespace

template <std::size_t N>
    requires ObjectiveCount<N>
double hypervolume_of(std::span<Point<N>> points, std::size_t d, const Point<N>& reference) {
    const std::size_t n = points.size();
    if (d == 0) return 0.0;
    if (d == 1) {
        double best = 0.0;
        for (const auto& p : points) {
            double v = reference[0] - p[0];
            if (v > best) best = v;
        }
        return best;
    }
    if (d == 2) {
        std::stable_sort(points.begin(), points.end(), [](const Point<N>& a, const Point<N>& b) {
            return pair_less({a[0], a[1]}, {b[0], b[1]});
        });
        return sweep_area(points, reference[0], reference[1]);
    }
    // d never exceeds N; the guards keep the compiler from instantiating
    // coordinate reads that a narrower point does not have.
    if constexpr (N >= 3) {
        if (d == 3) {
            std::stable_sort(points.begin(), points.end(), third_below<N>);
            return sweep_volume<N>(points, reference);
        }
    }
    if constexpr (N >= 4) {
        const std::size_t k = d - 1;
        std::stable_sort(points.begin(), points.end(),
                         [k](const Point<N>& a, const Point<N>& b) { return total_key(a[k]) < total_key(b[k]); });
        if (n == 0) return 0.0;
        std::vector<Point<N>> scratch;
        scratch.reserve(n);
        double volume = 0.0;
        for (std::size_t i = 1; i <= n; ++i) {
            if (interrupt::stop_requested()) return volume;
            if (k == 3) {
                // The four-objective slice goes to the three-objective sweep,
                // which wants it in stable order of the third coordinate. Each
                // slice is the previous one and one more point, the last in
                // slice order: entered after every point whose key is not
                // larger, it lands where a stable sort of the slice puts it.
                const Point<N>& p = points[i - 1];
                scratch.insert(std::upper_bound(scratch.begin(), scratch.end(), p, third_below<N>), p);
            }
            const double upper = i < n ? points[i][k] : reference[k];
            const double thickness = upper - points[i - 1][k];
            if (thickness > 0) {
                if (k == 3) {
                    volume = volume + thickness * sweep_volume<N>(scratch, reference);
                } else {
                    // A copy, since the measurement sorts by another objective.
                    scratch.assign(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(i));
                    volume = volume + thickness * hypervolume_of<N>(std::span<Point<N>>(scratch), k, reference);
                }
            }
        }
        return volume;
    }
    internal_error("hypervolume_of: more objectives measured than a point has");
}

template <std::size_t N>
    requires ObjectiveCount<N>
double hypervolume(std::span<const Point<N>> front, const Point<N>& reference, const Senses<N>& senses) {
    const Point<N> ref = oriented<N>(reference, senses);
    std::vector<Point<N>> kept;
    for (const auto& p : front) {
        Point<N> q = oriented<N>(p, senses);
        if (strictly_below<N>(q, ref)) kept.push_back(q);
    }
    if (kept.empty()) return 0.0;
    return hypervolume_of<N>(std::span<Point<N>>(kept), N, ref);
}

// -------------------------------------------------------------- contributions

double exclusive_strips(std::span<const Pair> strip, double right, double top) {
    const double x0 = strip[0][0], y0 = strip[0][1];
    double sum = 0.0;
    double ceiling = top;
    double left = x0;
    for (std::size_t i = 1; i < strip.size(); ++i) {
        const Pair& p = strip[i];
        if (p[0] >= right) break;
        if (ceiling > p[1]) {
            if (y0 < ceiling && left < p[0]) sum = sum + (ceiling - y0) * (p[0] - left);
            ceiling = p[1];
            left = p[0];
        }
    }
    if (y0 < ceiling && left < right) sum = sum + (ceiling - y0) * (right - left);
    return sum;
}

void staircase_contributions(std::span<const Pair> points, const Pair& reference, std::span<double> out) {
    std::fill(out.begin(), out.end(), 0.0);
    const std::size_t n = points.size();
    double top = reference[1];
    std::size_t k = 0;
    while (k < n) {
        const double xk = points[k][0], yk = points[k][1];
        // Points up to j are covered by k: their second value is not below yk.
        std::size_t j = k + 1;
        while (j < n && !(points[j][1] < yk)) ++j;
        const double right = j < n ? points[j][0] : reference[0];
        double ceiling = top;
        double covered = 0.0;
        for (std::size_t q = k + 1; q < j; ++q) {
            if (points[q][0] >= right) break;
            if (points[q][1] < ceiling) {
                covered = (ceiling - points[q][1]) * (right - points[q][0]) + covered;
                ceiling = points[q][1];
            }
        }
        double contribution = (top - yk) * (right - xk) - covered;
        // Infinite box minus infinite covered part: measure strip by strip.
        if (std::isnan(contribution)) contribution = exclusive_strips(points.subspan(k, j - k), right, top);
        out[k] = contribution;
        top = yk;
        k = j;
    }
}

namespace {

// Indices 0..n-1 sorted stably by `less` on indices.
template <class Less>
std::vector<std::size_t> sorted_indices(std::size_t n, Less less) {
    std::vector<std::size_t> idx(n);
    std::iota(idx.begin(), idx.end(), std::size_t{0});
    std::stable_sort(idx.begin(), idx.end(), less);
    return idx;
}

// The body of contributions_of, one meter for every level of the recursion.
// A stopped measurement returns what it has, one value per point; its caller
// sees the stop and discards the values.
std::vector<double> metered_contributions(std::span<const double> points, std::size_t stride,
                                          std::span<const double> reference, interrupt::WorkMeter& meter) {
    const std::size_t d = reference.size();
    const std::size_t n = stride == 0 ? 0 : points.size() / stride;
    std::vector<double> result(n, 0.0);
    if (n == 0) return result;
    auto at = [&](std::size_t i, std::size_t k) { return points[i * stride + k]; };

    if (d == 1) {
        auto idx = sorted_indices(n, [&](std::size_t a, std::size_t b) { return total_key(at(a, 0)) < total_key(at(b, 0)); });
        const double own = at(idx[0], 0);
        const double next = n > 1 ? at(idx[1], 0) : reference[0];
        result[idx[0]] = next == own ? 0.0 : next - own;
        return result;
    }
    if (d == 2) {
        auto idx = sorted_indices(n, [&](std::size_t a, std::size_t b) {
            return pair_less({at(a, 0), at(a, 1)}, {at(b, 0), at(b, 1)});
        });
        std::vector<Pair> pairs(n);
        for (std::size_t i = 0; i < n; ++i) pairs[i] = {at(idx[i], 0), at(idx[i], 1)};
        std::vector<double> out(n);
        staircase_contributions(pairs, {reference[0], reference[1]}, out);
        for (std::size_t i = 0; i < n; ++i) result[idx[i]] = out[i];
        return result;
    }
    if (d == 3) {
        auto idx = sorted_indices(n, [&](std::size_t a, std::size_t b) { return total_key(at(a, 2)) < total_key(at(b, 2)); });
        std::vector<Pair> list;
        std::vector<std::size_t> list_indices;
        std::vector<double> scratch(n);
        list.reserve(n);
        list_indices.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Every level of more objectives ends in this loop, and each
            // point costs a pass over the list: the innermost place to ask.
            if (meter.stop_requested(list.size() + 1)) return result;
            const Pair p{at(idx[i], 0), at(idx[i], 1)};
            const std::size_t where = insertion_point(list, p);
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(where), p);
            list_indices.insert(list_indices.begin() + static_cast<std::ptrdiff_t>(where), idx[i]);
            const double next = i + 1 < n ? at(idx[i + 1], 2) : reference[2];
            const double thickness = next - at(idx[i], 2);
            if (thickness > 0) {
                staircase_contributions(list, {reference[0], reference[1]}, std::span<double>(scratch).first(list.size()));
                for (std::size_t j = 0; j < list.size(); ++j)
                    if (scratch[j] > 0) result[list_indices[j]] = scratch[j] * thickness + result[list_indices[j]];
            }
        }
        return result;
    }
    const std::size_t k = d - 1;
    auto idx = sorted_indices(n, [&](std::size_t a, std::size_t b) { return total_key(at(a, k)) < total_key(at(b, k)); });
    std::vector<double> prefix;
    std::vector<std::size_t> prefix_indices;
    prefix.reserve(n * k);
    prefix_indices.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t c = 0; c < k; ++c) prefix.push_back(at(idx[i], c));
        prefix_indices.push_back(idx[i]);
        const double upper = i + 1 < n ? at(idx[i + 1], k) : reference[k];
        const double thickness = upper - at(idx[i], k);
        if (thickness > 0) {
            const auto slab = metered_contributions(prefix, k, reference.first(k), meter);
            if (interrupt::stopped()) return result;
            for (std::size_t j = 0; j < slab.size(); ++j)
                if (slab[j] > 0) result[prefix_indices[j]] = slab[j] * thickness + result[prefix_indices[j]];
        }
    }
    return result;
}

}  // namespace

std::vector<double> contributions_of(std::span<const double> points, std::size_t stride,
                                     std::span<const double> reference) {
    interrupt::WorkMeter meter;
    return metered_contributions(points, stride, reference, meter);
}

template <std::size_t N>
    requires(N >= 4 && N <= 6)
std::vector<double> hypervolume_contributions(std::span<const Point<N>> points, const Point<N>& reference,
                                              const Senses<N>& senses) {
    const Point<N> ref = oriented<N>(reference, senses);
    std::vector<std::size_t> collected;
    std::vector<double> values;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point<N> q = oriented<N>(points[i], senses);
        if (!strictly_below<N>(q, ref)) continue;
        collected.push_back(i);
        values.insert(values.end(), q.begin(), q.end());
    }
    std::vector<double> result(points.size(), 0.0);
    if (collected.empty()) return result;
    const auto contributions = contributions_of(values, N, ref);
    for (std::size_t i = 0; i < collected.size(); ++i) result[collected[i]] = contributions[i];
    return result;
}

template <std::size_t N>
    requires(N == 2 || N == 3)
Shrinking<N>::Shrinking(std::vector<Point<N>> points, const Point<N>& reference)
    : points_(std::move(points)), reference_(reference) {
    for (std::size_t i = 0; i < points_.size(); ++i)
        if (strictly_below<N>(points_[i], reference_)) kept_.push_back(i);
    if constexpr (N == 2) {
        std::stable_sort(kept_.begin(), kept_.end(), [&](std::size_t a, std::size_t b) {
            return pair_less({points_[a][0], points_[a][1]}, {points_[b][0], points_[b][1]});
        });
        kept_pairs_.reserve(kept_.size());
        for (std::size_t i : kept_) kept_pairs_.push_back({points_[i][0], points_[i][1]});
    } else {
        std::stable_sort(kept_.begin(), kept_.end(), [&](std::size_t a, std::size_t b) {
            return total_key(points_[a][2]) < total_key(points_[b][2]);
        });
    }
    contributions_.assign(points_.size(), 0.0);
    slice_contributions_.assign(kept_.size(), 0.0);
    slice_pairs_.reserve(kept_.size());
    slice_indices_.reserve(kept_.size());
}

template <std::size_t N>
    requires(N == 2 || N == 3)
std::span<const double> Shrinking<N>::contributions() {
    std::fill(contributions_.begin(), contributions_.end(), 0.0);
    const Pair ref{reference_[0], reference_[1]};
    if constexpr (N == 2) {
        auto out = std::span<double>(slice_contributions_).first(kept_.size());
        staircase_contributions(kept_pairs_, ref, out);
        for (std::size_t j = 0; j < kept_.size(); ++j) contributions_[kept_[j]] = out[j];
    } else {
        slice_pairs_.clear();
        slice_indices_.clear();
        for (std::size_t i = 0; i < kept_.size(); ++i) {
            // Each point costs a pass over the slice so far.
            if (meter_.stop_requested(slice_pairs_.size() + 1)) return contributions_;
            const Point<N>& p = points_[kept_[i]];
            const Pair pair{p[0], p[1]};
            const std::size_t where = insertion_point(slice_pairs_, pair);
            slice_pairs_.insert(slice_pairs_.begin() + static_cast<std::ptrdiff_t>(where), pair);
            slice_indices_.insert(slice_indices_.begin() + static_cast<std::ptrdiff_t>(where), kept_[i]);
            const double next = i + 1 < kept_.size() ? points_[kept_[i + 1]][2] : reference_[2];
            const double thickness = next - p[2];
            if (thickness > 0) {
                auto out = std::span<double>(slice_contributions_).first(slice_pairs_.size());
                staircase_contributions(slice_pairs_, ref, out);
                for (std::size_t j = 0; j < out.size(); ++j)
                    if (out[j] > 0) contributions_[slice_indices_[j]] = out[j] * thickness + contributions_[slice_indices_[j]];
            }
        }
    }
    return contributions_;
}

template <std::size_t N>
    requires(N == 2 || N == 3)
void Shrinking<N>::remove(std::size_t index) {
    auto it = std::find(kept_.begin(), kept_.end(), index);
    if (it == kept_.end()) return;
    const auto at = it - kept_.begin();
    kept_.erase(it);
    if constexpr (N == 2) kept_pairs_.erase(kept_pairs_.begin() + at);
}

// ------------------------------------------------------ distances and spread

namespace {

// IGD+ counts only the coordinates in which the front point is worse than the
// reference point (a NaN difference counts, and poisons the distance).
template <std::size_t N>
struct PlusDistance {
    double operator()(const Point<N>& r, const Point<N>& f) const noexcept {
        double sum = -0.0;
        for (std::size_t k = 0; k < N; ++k) {
            const double t = f[k] - r[k];
            const double term = (t > 0 || std::isnan(t)) ? t * t : 0.0;
            sum = sum + term;
        }
        return std::sqrt(sum);
    }
};

template <std::size_t N>
struct Euclidean {
    double operator()(const Point<N>& a, const Point<N>& b) const noexcept { return euclidean<N>(a, b); }
};

}  // namespace

template <std::size_t N>
    requires ObjectiveCount<N>
double gd(std::span<const Point<N>> front, std::span<const Point<N>> reference_front) {
    return mean_nearest<N>(front, reference_front, Euclidean<N>{});
}

template <std::size_t N>
    requires ObjectiveCount<N>
double igd(std::span<const Point<N>> front, std::span<const Point<N>> reference_front) {
    return mean_nearest<N>(reference_front, front, Euclidean<N>{});
}

template <std::size_t N>
    requires ObjectiveCount<N>
double igd_plus(std::span<const Point<N>> front, std::span<const Point<N>> reference_front, const Senses<N>& senses) {
    const auto f = oriented_copy<N>(front, senses);
    const auto r = oriented_copy<N>(reference_front, senses);
    return mean_nearest<N>(std::span<const Point<N>>(r), std::span<const Point<N>>(f), PlusDistance<N>{});
}

template <std::size_t N>
    requires ObjectiveCount<N>
double spread(std::span<const Point<N>> front, std::span<const Point<N>> reference_front, const Senses<N>& senses) {
    if (reference_front.empty() || front.size() < 2) return 1.0;
    const auto f = oriented_copy<N>(front, senses);
    const auto r = oriented_copy<N>(reference_front, senses);
    const std::span<const Point<N>> fs(f);
    const std::size_t n = f.size();

    // The extremes: for each objective the reference point worst in it; ties
    // (and NaN) keep the earlier point.
    interrupt::WorkMeter meter;
    double extremes = -0.0;
    for (std::size_t k = 0; k < N; ++k) {
        if (meter.stop_requested(n + r.size())) return 1.0;
        std::size_t chosen = 0;
        for (std::size_t i = 1; i < r.size(); ++i)
            if (r[i][k] > r[chosen][k]) chosen = i;
        extremes = extremes + nearest<N>(r[chosen], fs, Euclidean<N>{});
    }

    std::vector<double> neighbour(n);
    for (std::size_t i = 0; i < n; ++i) {
        // n * n distances in all: minutes for large fronts.
        if (meter.stop_requested(n)) return 1.0;
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const double d = euclidean<N>(f[i], f[j]);
            if (!std::isnan(d) && d < best) best = d;
        }
        neighbour[i] = best;
    }
    double total = -0.0;
    for (double d : neighbour) total = total + d;
    const double count = static_cast<double>(n);
    const double mean = total / count;
    double deviation = -0.0;
    for (double d : neighbour) deviation = deviation + std::fabs(d - mean);
    const double numerator = extremes + deviation;
    const double denominator = extremes + count * mean;
    return denominator > 0 ? numerator / denominator : 1.0;
}

// ------------------------------------------------------------------ instances

#define VX_INDICATOR_INSTANCES(N)                                                                                \
    template double hypervolume<N>(std::span<const Point<N>>, const Point<N>&, const Senses<N>&);                \
    template double hypervolume_of<N>(std::span<Point<N>>, std::size_t, const Point<N>&);                        \
    template double gd<N>(std::span<const Point<N>>, std::span<const Point<N>>);                                 \
    template double igd<N>(std::span<const Point<N>>, std::span<const Point<N>>);                                \
    template double igd_plus<N>(std::span<const Point<N>>, std::span<const Point<N>>, const Senses<N>&);         \
    template double spread<N>(std::span<const Point<N>>, std::span<const Point<N>>, const Senses<N>&);

VX_INDICATOR_INSTANCES(2)
VX_INDICATOR_INSTANCES(3)
VX_INDICATOR_INSTANCES(4)
VX_INDICATOR_INSTANCES(5)
VX_INDICATOR_INSTANCES(6)

#undef VX_INDICATOR_INSTANCES

template std::vector<double> hypervolume_contributions<4>(std::span<const Point<4>>, const Point<4>&, const Senses<4>&);
template std::vector<double> hypervolume_contributions<5>(std::span<const Point<5>>, const Point<5>&, const Senses<5>&);
template std::vector<double> hypervolume_contributions<6>(std::span<const Point<6>>, const Point<6>&, const Senses<6>&);
template class Shrinking<2>;
template class Shrinking<3>;

}  // namespace varnexis::multi::indicator
