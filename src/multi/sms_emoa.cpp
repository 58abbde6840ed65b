/*
 * Chooses survivors and duel winners from score records alone, without seeing a genome. Per-axis
 * bounds are taken from the measurable rows of a table, and an overflowing front is mapped through
 * them before its hypervolume contributions are measured. The objective count selects one of two
 * thinning loops: both drop the least contributor until the front fits, one on a shrinking state,
 * the other by measuring from scratch. Random thinning and the duel need no bounds. Fronts are
 * lists of positions into the table, and the kept positions are appended to the caller's list.
 */
#include "multi/sms_emoa.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "interrupt.hpp"
#include "multi/indicator.hpp"
#include "work_meter.hpp"

namespace varnexis::multi::sms_emoa {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Makes smaller better on every axis by negating maximised ones: a maximised 5 becomes -5, and a
// maximised +inf becomes -inf, the best value possible.
template <std::size_t N>
double oriented(const Scores<N>& s, const Senses<N>& senses, std::size_t k) noexcept {
    const double v = s.objective(k);
    return fitness::minimise(senses[k]) ? v : -v;
}

template <std::size_t N>
Point<N> reference_point() noexcept {
    Point<N> r;
    r.fill(kReference);
    return r;
}

// Removal order is the same for every N: the least contribution among the
// remaining positions, the earliest on ties; a NaN never takes or loses the place.
template <class At>
std::size_t least(std::size_t count, At contribution) noexcept {
    // The strict comparison gives ties to the earliest: {3, 1, 1} yields 1. A count of 0 would
    // also yield 0, so callers must pass at least one position; both loops do, as they run only
    // while more than `room` members remain.
    std::size_t best = 0;
    for (std::size_t j = 1; j < count; ++j)
        if (contribution(best) > contribution(j)) best = j;
    return best;
}

// Two and three objectives: the points are sorted once, and each step
// re-measures every kept point of what is left.
template <std::size_t N>
void drop_by_shrinking(std::span<const std::size_t> front, std::size_t room, std::span<const Scores<N>> table,
                       const Senses<N>& senses, const Bounds<N>& bounds, std::vector<std::size_t>& out) {
    const Point<N> scale = scale_of<N>(bounds);
    std::vector<Point<N>> points;
    points.reserve(front.size());
    for (std::size_t p : front) points.push_back(normalized<N>(table[p], senses, bounds, scale));
    indicator::Shrinking<N> state(std::move(points), reference_point<N>());

    // Holds positions within the front, not within the table, because the shrinking state keeps
    // numbering its points as they were handed over.
    std::vector<std::size_t> remaining(front.size());
    for (std::size_t p = 0; p < remaining.size(); ++p) remaining[p] = p;
    interrupt::WorkMeter meter;
    while (remaining.size() > room) {
        // Every removal passes over what is left a few times; measuring three
        // objectives costs far more and asks inside.
        if (meter.stop_requested(remaining.size())) break;
        const std::span<const double> c = state.contributions();
        if (interrupt::stopped()) break;
        // The result indexes `remaining`, not the state: with remaining {0, 2, 3} and a result of
        // 1, point 2 is the one to remove. The view `c` is last read here, before the removal
        // changes the state.
        const std::size_t best = least(remaining.size(), [&](std::size_t j) { return c[remaining[j]]; });
        const std::size_t p = remaining[best];
        // Erasing in place, rather than swapping with the last entry, keeps the list ascending;
        // the tie rule and the front order of the output both rest on that.
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best));
        state.remove(p);
    }
    // A stopped thinning keeps the first members left: a choice of the right
    // size that nobody uses, since a stopped tell ends the run.
    for (std::size_t p : std::span(remaining).first(room)) out.push_back(front[p]);
}

// Four to six objectives: every step measures the remaining members afresh.
template <std::size_t N>
void drop_by_recomputing(std::span<const std::size_t> front, std::size_t room, std::span<const Scores<N>> table,
                         const Senses<N>& senses, const Bounds<N>& bounds, std::vector<std::size_t>& out) {
    const Point<N> scale = scale_of<N>(bounds);
    // The points are already oriented, so the measure minimises every axis.
    Senses<N> minimise;
    minimise.fill(fitness::Objective::Minimize);
    const Point<N> reference = reference_point<N>();

    // These are table positions, unlike the front positions in drop_by_shrinking, so the survivors
    // are appended without another mapping.
    std::vector<std::size_t> candidates(front.begin(), front.end());
    std::vector<Point<N>> points;
    points.reserve(candidates.size());
    interrupt::WorkMeter meter;
    while (candidates.size() > room) {
        // The measurement asks inside; this covers the passes around it.
        if (meter.stop_requested(candidates.size())) break;
        // Rebuilt from the current candidates so that contribution j belongs to candidate j after
        // each erase.
        points.clear();
        for (std::size_t p : candidates) points.push_back(normalized<N>(table[p], senses, bounds, scale));
        const auto c = indicator::hypervolume_contributions<N>(points, reference, minimise);
        if (interrupt::stopped()) break;
        // Tested after the stop check, so a measurement that was cut short is not held to the full
        // count.
        if (c.size() != candidates.size()) internal_error("SMS-EMOA thinning: not one contribution per candidate");
        const std::size_t best = least(c.size(), [&](std::size_t j) { return c[j]; });
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(best));
    }
    // As for fewer objectives: stopped, the first members left.
    out.insert(out.end(), candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(room));
}

}  // namespace

template <std::size_t N>
    requires ObjectiveCount<N>
std::optional<Bounds<N>> normalization(std::span<const Scores<N>> table, const Senses<N>& senses) noexcept {
    Bounds<N> b;
    // The range starts inverted so that the first finite value sets both ends. Values 2 and 6 give
    // 2..6 when minimised and -6..-2 when maximised.
    b.lower.fill(kInf);
    b.upper.fill(-kInf);
    bool any = false;
    for (const auto& s : table) {
        if (!measurable<N>(s)) continue;
        any = true;
        for (std::size_t k = 0; k < N; ++k) {
            if (!std::isfinite(s.objective(k))) continue;
            const double o = oriented<N>(s, senses, k);
            if (o < b.lower[k]) b.lower[k] = o;
            if (o > b.upper[k]) b.upper[k] = o;
        }
    }
    if (!any) return std::nullopt;
    // An axis that met no finite value is still inverted, +inf above -inf, which is how it is
    // recognised here.
    for (std::size_t k = 0; k < N; ++k)
        if (b.upper[k] < b.lower[k]) {
            b.lower[k] = 0.0;
            b.upper[k] = 1.0;
        }
    return b;
}

template <std::size_t N>
    requires ObjectiveCount<N>
Point<N> scale_of(const Bounds<N>& bounds) noexcept {
    Point<N> scale;
    for (std::size_t k = 0; k < N; ++k) {
        const double d = bounds.upper[k] - bounds.lower[k];
        // A range of zero would divide by zero; with 1 instead, members sharing one value all land
        // on 0. Ends of -1e308 and 1e308 overflow to an infinite range, which would flatten finite
        // differences to 0.
        scale[k] = d > 0 && std::isfinite(d) ? d : 1.0;
    }
    return scale;
}

template <std::size_t N>
    requires ObjectiveCount<N>
Point<N> normalized(const Scores<N>& s, const Senses<N>& senses, const Bounds<N>& bounds,
                    const Point<N>& scale) noexcept {
    Point<N> p;
    for (std::size_t k = 0; k < N; ++k) {
        const double o = oriented<N>(s, senses, k);
        // Infinities are settled before the arithmetic. With bounds 2..6 a value of 3 becomes
        // 0.25, while -1 puts an infinitely good value ahead of the usual 0..1 and keeps its
        // volume finite.
        if (o == kInf)
            p[k] = kReference;
        else if (o == -kInf)
            p[k] = -1.0;
        else
            p[k] = (o - bounds.lower[k]) / scale[k];
    }
    return p;
}

template <std::size_t N>
    requires ObjectiveCount<N>
void drop_least_contributors(std::span<const std::size_t> front, std::size_t room, std::span<const Scores<N>> table,
                             const Senses<N>& senses, const Bounds<N>& bounds, std::vector<std::size_t>& out) {
    if (room == 0 || room >= front.size()) internal_error("SMS-EMOA thinning: the room is not below the front's size");
    // Checked once for the whole front, since both loops index the table without a check of their
    // own.
    for (std::size_t p : front)
        if (p >= table.size()) internal_error("SMS-EMOA thinning: a front names a member beyond the merged population");
    if constexpr (N <= 3)
        drop_by_shrinking<N>(front, room, table, senses, bounds, out);
    else
        drop_by_recomputing<N>(front, room, table, senses, bounds, out);
}

void keep_at_random(std::span<const std::size_t> front, std::size_t room, rng::StreamRng& rng,
                    std::vector<std::size_t>& work, std::vector<std::size_t>& out) {
    if (room > front.size()) internal_error("SMS-EMOA thinning: the room exceeds the front");
    work.assign(front.begin(), front.end());
    // Position m - 1 is settled in each round. For {4, 7, 9} with room 2, draws 0 and 1 give {9,
    // 7, 4}, and the kept pair is sorted to {7, 9}. The number of index calls depends on the
    // front's size, not on `room`.
    for (std::size_t m = work.size(); m >= 2; --m) {
        const auto j = static_cast<std::size_t>(rng.index(m));
        std::swap(work[m - 1], work[j]);
    }
    const auto kept = work.begin() + static_cast<std::ptrdiff_t>(room);
    std::sort(work.begin(), kept);
    out.insert(out.end(), work.begin(), kept);
}

template <std::size_t N>
    requires ObjectiveCount<N>
int duel(const Scores<N>& a, const Scores<N>& b, const Senses<N>& senses) noexcept {
    const double ka = a.is_failed() ? kInf : a.violation();
    const double kb = b.is_failed() ? kInf : b.violation();
    // One violated entrant is enough to settle it here: violations 0 and 2 go to the first. Two
    // failed entrants compare as infinity against infinity and tie, so dominance is not consulted
    // for them.
    if (ka > 0 || kb > 0) {
        if (ka < kb) return 1;
        if (kb < ka) return -1;
        return 0;
    }
    if (pareto::dominates<N>(a, b, senses)) return 1;
    if (pareto::dominates<N>(b, a, senses)) return -1;
    return 0;
}

// The bodies are visible only in this translation unit, so each objective count must be
// instantiated here or its callers will not link. keep_at_random is no template and needs no
// entry.
#define VX_SMS_EMOA_INSTANCES(N)                                                                                    \
    template std::optional<Bounds<N>> normalization<N>(std::span<const Scores<N>>, const Senses<N>&) noexcept;     \
    template Point<N> scale_of<N>(const Bounds<N>&) noexcept;                                                      \
    template Point<N> normalized<N>(const Scores<N>&, const Senses<N>&, const Bounds<N>&, const Point<N>&) noexcept; \
    template void drop_least_contributors<N>(std::span<const std::size_t>, std::size_t, std::span<const Scores<N>>, \
                                             const Senses<N>&, const Bounds<N>&, std::vector<std::size_t>&);        \
    template int duel<N>(const Scores<N>&, const Scores<N>&, const Senses<N>&) noexcept;

VX_SMS_EMOA_INSTANCES(2)
VX_SMS_EMOA_INSTANCES(3)
VX_SMS_EMOA_INSTANCES(4)
VX_SMS_EMOA_INSTANCES(5)
VX_SMS_EMOA_INSTANCES(6)

#undef VX_SMS_EMOA_INSTANCES

}  // namespace varnexis::multi::sms_emoa
