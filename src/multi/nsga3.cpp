/*
 * Chooses which members of a scored pool survive, using non-dominated fronts and reference
 * directions. survive splits the pool by feasibility. If the feasible members fit, all stay and
 * the infeasible ones fill up by violation; if not, select_feasible accepts whole fronts and cuts
 * the one that overflows by tying each member to its nearest direction and serving the least
 * occupied directions first. Normalization carries its ideal, worst and extreme points from call
 * to call, and normalize must run before nadir. Random draws share one generator, so changing
 * their order or number changes later results.
 */
#include "multi/nsga3.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

#include "float_text.hpp"
#include "interrupt.hpp"
#include "work_meter.hpp"

namespace varnexis::multi::nsga3 {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The IEEE totalOrder of doubles as an unsigned key: larger key, later in the order.
std::uint64_t total_order_key(double x) noexcept {
    // Because a NaN gets a key like any other value, comparing keys is a strict order for every
    // input, which std::stable_sort requires and a plain double comparison would not give.
    const auto b = std::bit_cast<std::uint64_t>(x);
    return (b >> 63) != 0 ? ~b : b | (std::uint64_t{1} << 63);
}

// Objective values become minimisation form by flipping the sign bit, so a
// maximised 0.0 becomes -0.0 and every other value keeps its magnitude.
template <std::size_t N>
Point<N> minimised(const Scores<N>& s, const Senses<N>& objectives) noexcept {
    // From here on smaller is better on every axis: a maximised 3.0 becomes -3.0, and a minimised
    // 3.0 stays as it is.
    Point<N> p{};
    for (std::size_t k = 0; k < N; ++k) p[k] = fitness::minimise(objectives[k]) ? s.objective(k) : -s.objective(k);
    return p;
}

// A usable, feasible record: not failed, and a violation of exactly 0.
template <std::size_t N>
bool feasible(const Scores<N>& s) noexcept {
    // A NaN violation also fails the comparison with 0, so such a record counts as infeasible.
    return !std::isnan(s.objective(0)) && s.violation() == 0.0;
}

}  // namespace

// ---- normalisation ------------------------------------------------------------------

template <std::size_t N>
    requires ObjectiveCount<N>
void Normalization<N>::normalize(std::span<const Point<N>> points, std::span<const std::size_t> first_front) {
    // ideal and worst are running extremes. They are not reset here, so each call can only widen
    // them, and a good value from an earlier generation still counts after its member has died
    // out.
    for (const auto& p : points)
        for (std::size_t k = 0; k < N; ++k) {
            // NaN coordinates fail both comparisons and so change nothing.
            if (p[k] < ideal[k]) ideal[k] = p[k];
            if (p[k] > worst[k]) worst[k] = p[k];
        }

    // Previous extremes come first so that they keep their axis on a tie.
    std::vector<Point<N>> candidates;
    candidates.reserve((extremes ? N : 0) + first_front.size());
    if (extremes) candidates.insert(candidates.end(), extremes->begin(), extremes->end());
    for (std::size_t i : first_front) {
        if (i >= points.size()) internal_error("NSGA-III normalisation: a first-front position beyond the points");
        candidates.push_back(points[i]);
    }
    if (candidates.empty()) internal_error("NSGA-III normalisation: no candidate for the extreme points");

    // Achievement scalarising value towards axis j. Differences below 0.001
    // count as none, so that near-ties on an off-axis objective do not let
    // their million-fold weight decide.
    auto score = [this](const Point<N>& c, std::size_t j) {
        double s = -kInf;
        for (std::size_t k = 0; k < N; ++k) {
            const double d = c[k] - ideal[k];
            if (std::isnan(d)) continue;
            // The lowest score marks the candidate nearest to axis j. For differences (2, 0.0005)
            // the score is 2 towards axis 0, since the second counts as 0, but 2e6 towards axis 1,
            // where the 2 is off-axis.
            const double t = d < 0.001 ? 0.0 : (k == j ? d : d * 1e6);
            if (t > s) s = t;
        }
        return s;
    };
    array_forms::Matrix<N> chosen{};
    for (std::size_t j = 0; j < N; ++j) {
        std::size_t best = 0;
        double best_score = score(candidates[0], j);
        for (std::size_t c = 1; c < candidates.size(); ++c) {
            const double s = score(candidates[c], j);
            // The strict comparison makes the earliest candidate win a tie, which is what lets a
            // previous extreme keep its axis. One candidate may win several axes; solve then meets
            // equal rows and reports no solution.
            if (s < best_score) {
                best = c;
                best_score = s;
            }
        }
        chosen[j] = candidates[best];
    }
    extremes = chosen;
}

template <std::size_t N>
    requires ObjectiveCount<N>
Point<N> Normalization<N>::nadir(std::span<const Point<N>> points, std::span<const std::size_t> first_front) const {
    // Two fallbacks are gathered: the maximum over the first front, used when the hyperplane
    // fails, and the maximum over all points, used on an axis where the estimate is too close to
    // the ideal.
    Point<N> front_max = filled(-kInf), pool_max = filled(-kInf);
    for (std::size_t i : first_front) {
        if (i >= points.size()) internal_error("NSGA-III nadir: a first-front position beyond the points");
        for (std::size_t j = 0; j < N; ++j)
            if (points[i][j] > front_max[j]) front_max[j] = points[i][j];
    }
    for (const auto& p : points)
        for (std::size_t j = 0; j < N; ++j)
            if (p[j] > pool_max[j]) pool_max[j] = p[j];
    if (!extremes) internal_error("NSGA-III nadir: normalized before");

    std::array<double, N * N> rows{};
    // Each row is an extreme point relative to the ideal. Solving rows times x = 1 gives the
    // hyperplane through them, which meets axis j at 1 / x[j]. Rows (4, 0) and (0, 2) give x =
    // (0.25, 0.5), so intercepts 4 and 2.
    for (std::size_t k = 0; k < N; ++k)
        for (std::size_t j = 0; j < N; ++j) rows[k * N + j] = (*extremes)[k][j] - ideal[j];
    const auto x = solve(N, rows);

    // The intercepts are taken all or not at all: one unusable axis means
    // the hyperplane is not to be trusted on the others either.
    Point<N> estimate = front_max;
    if (x) {
        if (x->size() != N) internal_error("NSGA-III nadir: a solution of the wrong size");
        bool usable = true;
        // A negative or tiny intercept makes the whole plane unusable. An x[j] of +0 gives an
        // infinite intercept, which passes here and is then capped at worst[j] below.
        for (std::size_t j = 0; j < N && usable; ++j) usable = 1.0 / (*x)[j] > 1e-6;
        if (usable)
            for (std::size_t j = 0; j < N; ++j) {
                const double sum = ideal[j] + 1.0 / (*x)[j];
                estimate[j] = (sum < worst[j] || std::isnan(worst[j])) ? sum : worst[j];
            }
    }
    // This check goes axis by axis, whichever estimate was used. An axis with almost no width
    // takes the pool's maximum, so that associate does not divide by a near-zero range when the
    // pool is wider.
    for (std::size_t j = 0; j < N; ++j)
        if (estimate[j] - ideal[j] <= 1e-6) estimate[j] = pool_max[j];
    return estimate;
}

// Solves rows times x = (1, ..., 1) by Gaussian elimination with partial pivoting. rows is n by n,
// row after row. A singular system, a non-finite pivot or result, or a poor fit gives nullopt, and
// nadir then falls back to the front's maximum.
std::optional<std::vector<double>> solve(std::size_t n, std::span<const double> rows) {
    if (rows.size() != n * n) internal_error("NSGA-III solve: the rows are not square");
    const std::size_t w = n + 1;
    // The working copy has one more column than rows, holding the right-hand side of ones, so row
    // swaps and eliminations carry it along.
    std::vector<double> m(n * w);
    for (std::size_t r = 0; r < n; ++r) {
        std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(r * n), n, m.begin() + static_cast<std::ptrdiff_t>(r * w));
        m[r * w + n] = 1.0;
    }
    // Absolute values compared as bits order a NaN above every number.
    auto magnitude = [](double v) { return std::bit_cast<std::uint64_t>(std::fabs(v)); };
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t p = c;
        std::uint64_t best = magnitude(m[c * w + c]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const std::uint64_t a = magnitude(m[r * w + c]);
            // With >= the lowest of several equally large rows becomes the pivot. The choice
            // affects rounding, so a plain > could change the last bits of the result.
            if (a >= best) {
                p = r;
                best = a;
            }
        }
        const double pivot = m[p * w + c];
        // A NaN in the column ranks as the largest magnitude, so it is chosen as pivot and caught
        // here instead of spreading through the rows.
        if (pivot == 0.0 || !std::isfinite(pivot)) return std::nullopt;
        if (p != c)
            std::swap_ranges(m.begin() + static_cast<std::ptrdiff_t>(c * w),
                             m.begin() + static_cast<std::ptrdiff_t>(c * w + w),
                             m.begin() + static_cast<std::ptrdiff_t>(p * w));
        for (std::size_t r = c + 1; r < n; ++r) {
            // The factor is read before the inner loop, whose first step overwrites this very
            // entry. The loop runs up to and including column n so that the right-hand side is
            // reduced too.
            const double f = m[r * w + c] / m[c * w + c];
            for (std::size_t k = c; k <= n; ++k) m[r * w + k] = m[r * w + k] - m[c * w + k] * f;
        }
    }
    std::vector<double> x(n, 0.0);
    // Back substitution goes from the last row up, because each x[i] needs the values after it.
    // The decrement inside the condition stops the unsigned index at 0 without wrapping.
    for (std::size_t i = n; i-- > 0;) {
        // Adding to -0.0 leaves every term unchanged, including a -0.0, which a start of +0.0
        // would turn into +0.0.
        double s = -0.0;
        for (std::size_t j = i + 1; j < n; ++j) s += m[i * w + j] * x[j];
        x[i] = (m[i * w + n] - s) / m[i * w + i];
    }
    // Checked against the caller's rows: elimination may have lost accuracy
    // that only the original system shows.
    for (std::size_t r = 0; r < n; ++r) {
        double d = -0.0;
        for (std::size_t k = 0; k < n; ++k) d += rows[r * n + k] * x[k];
        // The negated form also rejects a NaN residual, which a test for greater-than would let
        // through.
        if (!(std::fabs(d - 1.0) <= 1.001e-5)) return std::nullopt;
    }
    for (double v : x)
        if (!std::isfinite(v)) return std::nullopt;
    return x;
}

// ---- association ----------------------------------------------------------------------

template <std::size_t N>
    requires ObjectiveCount<N>
std::vector<DirectionLength> lengths(std::span<const Point<N>> directions) {
    // Stores the squared length of each direction and its inverse: (0.5, 0.5) gives 0.5 and 2. For
    // a length too extreme to invert reliably the inverse is infinite, which keeps associate from
    // ever skipping that direction.
    std::vector<DirectionLength> out;
    out.reserve(directions.size());
    for (const auto& d : directions) {
        double l = 0.0;
        for (std::size_t k = 0; k < N; ++k) l += d[k] * d[k];
        out.push_back({l, (l >= 1e-120 && l <= 1e120) ? 1.0 / l : kInf});
    }
    return out;
}

template <std::size_t N>
    requires ObjectiveCount<N>
Niche associate(std::span<const Point<N>> directions, const Point<N>& point, const Point<N>& ideal,
                const Point<N>& nadir, std::span<const DirectionLength> lengths) {
    // The two lists are parallel. With no directions the answer is niche 0 at infinite distance,
    // and callers must check the niche against their own count before indexing with it.
    const std::size_t count = std::min(directions.size(), lengths.size());
    if (count == 0) return {0, kInf};
    Point<N> x{};
    for (std::size_t m = 0; m < N; ++m) {
        double range = nadir[m] - ideal[m];
        // Where nadir equals ideal, a point at the ideal gets 0 instead of the NaN of 0 / 0, and a
        // point off it gets a very large coordinate.
        if (range == 0.0) range = 1e-12;
        x[m] = (point[m] - ideal[m]) / range;
    }
    double s = 0.0;
    for (std::size_t m = 0; m < N; ++m) s += x[m] * x[m];
    // The skip test compares |x|^2 - dot^2/L, which rounding can push either
    // way; the margin keeps it from skipping a direction that might be nearer.
    constexpr double factor = double(N + 2) * 0x1p-50;
    // For a tiny or NaN sum the margin is infinite, so the threshold cannot exceed anything and
    // every direction is worked out in full.
    const double margin = s >= 1e-120 ? s * factor : kInf;
    const double base = s - margin;

    Niche best{0, kInf};
    double best2 = kInf;
    // best2 starts infinite, so the first direction is never skipped.
    double threshold = base - best2;
    for (std::size_t j = 0; j < count; ++j) {
        const auto& w = directions[j];
        double dot = 0.0;
        for (std::size_t m = 0; m < N; ++m) dot += x[m] * w[m];
        // The squared distance to a direction's line is |x|^2 - dot^2/L, so a direction can be
        // skipped when |x|^2 - best2 exceeds dot^2/L. For x = (1, 0.5) with best2 = 0.25 from (1,
        // 0), the threshold is about 1; (0, 1) gives 0.25 and is skipped, its squared distance
        // being 1.
        if (threshold > (dot * dot) * lengths[j].inverse) continue;
        // q scales the direction to the foot of the perpendicular from x. The distance is then
        // summed from the remainders, which avoids the cancellation of subtracting two nearly
        // equal squares.
        const double q = dot / lengths[j].squared;
        double t = 0.0;
        for (std::size_t m = 0; m < N; ++m) {
            const double r = x[m] - q * w[m];
            t += r * r;
        }
        const double root = std::sqrt(t);
        // Both comparisons are strict, so the earlier direction wins a tie, even when two squared
        // distances differ but their roots round to the same value.
        if (t < best2 && root < best.distance) {
            best = {j, root};
            best2 = t;
            threshold = base - t;
        }
    }
    return best;
}

// ---- niching --------------------------------------------------------------------------

void shuffle(std::span<std::size_t> values, rng::StreamRng& rng) {
    // Without this return an empty list would wrap size() - 1 to a huge index. Lists of zero or
    // one element also use no random draws.
    if (values.size() < 2) return;
    // A Fisher-Yates shuffle from the end: position i swaps with one of 0 to i, which takes size -
    // 1 index calls.
    for (std::size_t i = values.size() - 1; i >= 1; --i) {
        const auto j = static_cast<std::size_t>(rng.index(i + 1));
        std::swap(values[i], values[j]);
    }
}

// Fills the open places from the overflowing front, always serving the directions with the fewest
// survivors. It returns the member field of the chosen records, not their positions in records,
// and raises counts in place. With counts {0, 2, 1} and candidates only at directions 1 and 2,
// direction 2 is served first, because direction 0 has nobody to offer.
std::vector<std::size_t> Niching::fill(std::span<const Association> records, std::span<std::uint64_t> counts,
                                       std::size_t places, rng::StreamRng& rng) {
    const std::size_t directions = counts.size();
    // Shrinking before the clear and growing after it reuses the storage of the lists that remain,
    // and the added ones start empty.
    if (members.size() > directions) members.resize(directions);
    for (auto& list : members) list.clear();
    members.resize(directions);
    for (std::size_t r = 0; r < records.size(); ++r) {
        if (records[r].niche >= directions) internal_error("NSGA-III niching: a niche beyond the directions");
        // The lists hold positions in records, in ascending order, so the distance can be looked
        // up later.
        members[records[r].niche].push_back(r);
    }
    active.clear();
    for (std::size_t d = 0; d < directions; ++d)
        if (!members[d].empty()) active.push_back(d);

    std::vector<std::size_t> picks;
    picks.reserve(places);
    // Each pick shuffles its direction's candidates, each pass scans the
    // active directions: asked by that work, a stopped call returns short.
    interrupt::WorkMeter meter;
    while (picks.size() < places) {
        if (meter.stop_requested(active.size() + 1)) return picks;
        // The caller must not ask for more places than there are records; otherwise the candidates
        // run out first and the call ends here.
        if (active.empty()) internal_error("NSGA-III niching: candidates left");
        std::uint64_t fewest = counts[active[0]];
        for (std::size_t d : active) fewest = std::min(fewest, counts[d]);
        least.clear();
        for (std::size_t d : active)
            if (counts[d] == fewest) least.push_back(d);
        shuffle(least, rng);
        // Short of places, a random subset of the tied directions is served.
        const std::size_t open = places - picks.size();
        if (least.size() > open) least.resize(open);

        for (std::size_t d : least) {
            if (meter.stop_requested(members[d].size())) return picks;
            // The shuffle works on a copy, so members[d] keeps its ascending order and the draws
            // of later passes start from the same arrangement on every run.
            pick_order.assign(members[d].begin(), members[d].end());
            shuffle(pick_order, rng);
            // The front of a shuffled list is a random pick, and it stands as it is when the
            // direction already has a survivor.
            std::size_t chosen = pick_order.front();
            if (counts[d] == 0) {
                // A direction's first member is its nearest candidate; the
                // shuffle decides among equal distances.
                for (std::size_t k = 1; k < pick_order.size(); ++k)
                    if (records[pick_order[k]].distance < records[chosen].distance) chosen = pick_order[k];
            }
            auto& list = members[d];
            const auto at = std::find(list.begin(), list.end(), chosen);
            if (at == list.end()) internal_error("NSGA-III niching: left");
            list.erase(at);
            // Erasing from active is allowed here because the loop walks least, a separate list.
            // erase also keeps active in direction order, so the shuffle of the tied directions
            // has a reproducible start.
            if (list.empty()) active.erase(std::find(active.begin(), active.end(), d));
            picks.push_back(records[chosen].member);
            // A direction occurs once in least, so it gets at most one pick per pass, and the
            // raised count decides whether it takes part in the next one.
            ++counts[d];
        }
    }
    return picks;
}

// ---- survival ----------------------------------------------------------------------------

template <std::size_t N>
    requires ObjectiveCount<N>
std::vector<std::size_t> feasible_members(std::span<const Scores<N>> scores) {
    // Positions come out in ascending pool order. Together with infeasible_members, which negates
    // the same test, each pool member lands in exactly one of the two lists.
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < scores.size(); ++i)
        if (feasible(scores[i])) out.push_back(i);
    return out;
}

template <std::size_t N>
    requires ObjectiveCount<N>
std::vector<std::size_t> infeasible_members(std::span<const Scores<N>> scores) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < scores.size(); ++i)
        if (!feasible(scores[i])) out.push_back(i);
    return out;
}

template <std::size_t N>
    requires ObjectiveCount<N>
std::vector<Point<N>> feasible_points(std::span<const std::size_t> feasible, std::span<const Scores<N>> scores,
                                      const Senses<N>& objectives) {
    // points[p] belongs to pool member feasible[p]. The fronts, associations and picks further
    // down all use these positions p, not pool indices.
    std::vector<Point<N>> out;
    out.reserve(feasible.size());
    for (std::size_t i : feasible) {
        if (i >= scores.size()) internal_error("NSGA-III survival: a feasible member beyond the scores");
        out.push_back(minimised(scores[i], objectives));
    }
    return out;
}

// Turns positions in the feasible list back into pool indices: with feasible {1, 4, 6}, accepted
// {2, 0} appends 6 and then 1.
void append_members(std::vector<std::size_t> accepted, std::span<const std::size_t> feasible,
                    std::vector<std::size_t>& survivors) {
    survivors.reserve(survivors.size() + accepted.size());
    for (std::size_t p : accepted) {
        if (p >= feasible.size()) internal_error("NSGA-III survival: an accepted position beyond the feasible list");
        survivors.push_back(feasible[p]);
    }
}

template <std::size_t N>
    requires ObjectiveCount<N>
std::vector<std::size_t> rank_infeasible(std::span<const Scores<N>> pool, std::span<const std::size_t> infeasible,
                                         rng::StreamRng& rng) {
    const std::size_t m = infeasible.size();
    // Every key is drawn before any comparison, so the number of draws does
    // not depend on the sort.
    std::vector<std::uint64_t> keys(m);
    for (auto& k : keys) k = rng.next_u64();
    std::vector<std::uint64_t> rank(m);
    for (std::size_t p = 0; p < m; ++p) {
        if (infeasible[p] >= pool.size()) internal_error("NSGA-III survival: an infeasible member beyond the pool");
        const auto& s = pool[infeasible[p]];
        // A failed record ranks as an infinite violation, behind every finite one.
        rank[p] = total_order_key(std::isnan(s.objective(0)) ? kInf : s.violation());
    }
    std::vector<std::size_t> order(m);
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (m >= 2)
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            // The smaller violation goes first and the random key decides between equal ones, so a
            // member's place in the pool gives it no advantage.
            if (rank[a] != rank[b]) return rank[a] < rank[b];
            return keys[a] < keys[b];
        });
    // order held positions in infeasible and now becomes pool indices. With infeasible {3, 5, 8},
    // violations 2.0 and 0.5 and a failed third record, {1, 0, 2} turns into {5, 3, 8}.
    for (auto& p : order) p = infeasible[p];
    return order;
}

template <std::size_t N>
    requires ObjectiveCount<N>
std::size_t select_feasible(const Survival<N>& s, std::span<const Scores<N>> pool,
                            std::span<const std::size_t> feasible, std::vector<std::size_t>& chosen) {
    const std::size_t places = static_cast<std::size_t>(s.places);
    // Sorting a copy of just the feasible scores makes the fronts hold positions in the feasible
    // list, matching points.
    std::vector<Scores<N>> copies;
    copies.reserve(feasible.size());
    for (std::size_t i : feasible) {
        if (i >= pool.size()) internal_error("NSGA-III survival: a feasible member beyond the pool");
        copies.push_back(pool[i]);
    }
    const auto fronts = pareto::non_dominated_sort<N>(copies, s.objectives);
    if (fronts.empty()) internal_error("NSGA-III survival: feasible members without a front");
    const auto points = feasible_points<N>(feasible, pool, s.objectives);

    std::vector<std::size_t> accepted;
    accepted.reserve(places);
    std::span<const std::size_t> last;
    for (const auto& front : fronts) {
        // With 10 places and fronts of 4, 3 and 6, the first two are accepted and the third
        // becomes last, with 3 places missing. If the fronts fit exactly, last stays empty and no
        // random number is drawn. last is only a view, so fronts must outlive it.
        if (accepted.size() + front.size() > places) {
            last = front;
            break;
        }
        accepted.insert(accepted.end(), front.begin(), front.end());
        if (accepted.size() == places) break;
    }

    // This runs even when no front is cut, so the ideal, worst and extreme points follow every
    // generation.
    s.normalization.normalize(points, fronts[0]);
    if (!last.empty()) {
        const Point<N> nadir = s.normalization.nadir(points, fronts[0]);
        const auto lens = lengths<N>(s.directions);
        const Point<N> ideal = s.normalization.ideal;
        auto niche_of = [&](std::size_t p) {
            if (p >= points.size()) internal_error("NSGA-III survival: a position beyond the points");
            return associate<N>(s.directions, points[p], ideal, nadir, lens);
        };
        // Associating is the members times the directions, niching the picks
        // times the candidates of a direction. A stopped tell ends the run,
        // so once stopped any choice of the right size will do.
        interrupt::WorkMeter meter;
        const std::uint64_t per_member = s.directions.size() + 1;
        bool stopped = interrupt::stopped();
        // Only members already accepted count as occupying a direction; those of the overflowing
        // front are candidates. If the first front alone overflows, all counts start at 0.
        std::vector<std::uint64_t> counts(s.directions.size(), 0);
        for (std::size_t k = 0; k < accepted.size() && !stopped; ++k) {
            if ((stopped = meter.stop_requested(per_member))) break;
            const std::size_t niche = niche_of(accepted[k]).niche;
            if (niche >= counts.size()) internal_error("NSGA-III survival: a niche beyond the directions");
            ++counts[niche];
        }
        std::vector<Association> records;
        records.reserve(last.size());
        for (std::size_t k = 0; k < last.size() && !stopped; ++k) {
            if ((stopped = meter.stop_requested(per_member))) break;
            const Niche n = niche_of(last[k]);
            // The member field keeps the position in the feasible list, so the picks can be
            // appended to accepted without translation.
            records.push_back({last[k], n.niche, n.distance});
        }
        // last did not fit, so missing is smaller than its size, and taking its first missing
        // entries below stays in range.
        const std::size_t missing = places - accepted.size();
        std::vector<std::size_t> picks;
        if (!stopped) picks = s.niching.fill(records, counts, missing, s.rng);
        // The global state is asked again because fill can stop partway and return too few picks
        // while the local flag is still false. The fallback keeps the number of survivors right.
        if (interrupt::stopped()) {
            accepted.insert(accepted.end(), last.begin(), last.begin() + static_cast<std::ptrdiff_t>(missing));
        } else {
            accepted.insert(accepted.end(), picks.begin(), picks.end());
        }
    }
    append_members(std::move(accepted), feasible, chosen);
    // The first front was accepted first, or is the one being cut, so its survivors lead chosen.
    // survive uses this size to number them.
    return fronts[0].size();
}

template <std::size_t N>
    requires ObjectiveCount<N>
Survivors survive(const Survival<N>& s, std::span<const Scores<N>> pool) {
    const std::size_t places = static_cast<std::size_t>(s.places);
    Survivors out;
    out.chosen.reserve(places);
    const auto feasible = feasible_members<N>(pool);

    if (feasible.size() > places) {
        const std::size_t first = select_feasible<N>(s, pool, feasible, out.chosen);
        // first_front holds places in the next population, not pool indices. A first front of 14
        // with 10 places gives positions 0 to 9.
        std::vector<std::size_t> positions(std::min(places, first));
        std::iota(positions.begin(), positions.end(), std::size_t{0});
        out.first_front = std::move(positions);
        return out;
    }

    out.chosen = feasible;
    out.chosen.reserve(places);
    // The keys are drawn even when no place is left for an infeasible member.
    const auto infeasible = infeasible_members<N>(pool);
    const auto ranked = rank_infeasible<N>(pool, infeasible, s.rng);
    // With 10 places, 7 feasible and 8 infeasible members, the 3 lowest violations get in. A pool
    // smaller than places simply yields fewer survivors.
    const std::size_t take = std::min(places - feasible.size(), ranked.size());
    out.chosen.insert(out.chosen.end(), ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(take));

    // Without a feasible member the normalisation state stays untouched and first_front is not
    // filled, since normalize needs at least one candidate on its first call.
    if (!feasible.empty()) {
        const auto points = feasible_points<N>(feasible, pool, s.objectives);
        std::vector<Scores<N>> copies;
        copies.reserve(feasible.size());
        for (std::size_t i : feasible) copies.push_back(pool[i]);
        auto fronts = pareto::non_dominated_sort<N>(copies, s.objectives);
        if (fronts.empty()) internal_error("NSGA-III survival: feasible members without a front");
        s.normalization.normalize(points, fronts[0]);
        // The feasible members lead the survivors in feasible order, so their
        // positions there are their places in the next population.
        out.first_front = std::move(fronts[0]);
    }
    return out;
}

template <std::size_t N>
    requires ObjectiveCount<N>
std::string direction_text(const Point<N>& direction) {
    std::string out = "[";
    for (std::size_t k = 0; k < N; ++k) {
        if (k > 0) out += ", ";
        out += text::debug(direction[k]);
    }
    out += "]";
    return out;
}

// The template bodies live in this source file, so other translation units can link only against
// the objective counts instantiated here. A new count, or a new template function used elsewhere,
// needs its own line.
#define VX_NSGA3_INSTANTIATE(N)                                                                                   \
    template struct Normalization<N>;                                                                             \
    template std::vector<DirectionLength> lengths<N>(std::span<const Point<N>>);                                  \
    template Niche associate<N>(std::span<const Point<N>>, const Point<N>&, const Point<N>&, const Point<N>&,     \
                                std::span<const DirectionLength>);                                                \
    template std::vector<std::size_t> feasible_members<N>(std::span<const Scores<N>>);                            \
    template std::vector<std::size_t> infeasible_members<N>(std::span<const Scores<N>>);                          \
    template std::vector<Point<N>> feasible_points<N>(std::span<const std::size_t>, std::span<const Scores<N>>,   \
                                                      const Senses<N>&);                                          \
    template std::vector<std::size_t> rank_infeasible<N>(std::span<const Scores<N>>, std::span<const std::size_t>, \
                                                         rng::StreamRng&);                                        \
    template std::size_t select_feasible<N>(const Survival<N>&, std::span<const Scores<N>>,                       \
                                            std::span<const std::size_t>, std::vector<std::size_t>&);             \
    template Survivors survive<N>(const Survival<N>&, std::span<const Scores<N>>);                                \
    template std::string direction_text<N>(const Point<N>&);

VX_NSGA3_INSTANTIATE(2)
VX_NSGA3_INSTANTIATE(3)
VX_NSGA3_INSTANTIATE(4)
VX_NSGA3_INSTANTIATE(5)
VX_NSGA3_INSTANTIATE(6)
#undef VX_NSGA3_INSTANTIATE

}  // namespace varnexis::multi::nsga3
