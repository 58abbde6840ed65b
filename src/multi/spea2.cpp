#include "multi/spea2.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "interrupt.hpp"

namespace varnexis::multi::spea2 {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The IEEE totalOrder of doubles as an unsigned key: larger key, later in the
// order; only identical bits tie. Distances are never NaN or negative, but a
// total order keeps every selection and sort independent of the method.
std::uint64_t total_order_key(double x) noexcept {
    const auto b = std::bit_cast<std::uint64_t>(x);
    return (b >> 63) != 0 ? ~b : b | (std::uint64_t{1} << 63);
}

bool total_less(double a, double b) noexcept { return total_order_key(a) < total_order_key(b); }

// +1 when a dominates b, -1 when b dominates a, 0 when neither: the
// constrained domination of pareto::dominates, both ways in one pass.
template <std::size_t N>
int domination(const Scores<N>& a, const Scores<N>& b, const Senses<N>& senses) noexcept {
    const bool a_failed = a.is_failed(), b_failed = b.is_failed();
    if (a_failed) return b_failed ? 0 : -1;
    if (b_failed) return 1;
    if (a.violation() != b.violation()) return a.violation() < b.violation() ? 1 : -1;
    if (a.violation() > 0) return 0;
    bool a_better = false, b_better = false;
    for (std::size_t k = 0; k < N; ++k) {
        double x = a.objective(k), y = b.objective(k);
        if (!fitness::minimise(senses[k])) std::swap(x, y);
        if (x < y)
            a_better = true;
        else if (y < x)
            b_better = true;
        if (a_better && b_better) return 0;
    }
    if (a_better) return 1;
    return b_better ? -1 : 0;
}

}  // namespace

template <std::size_t N>
    requires ObjectiveCount<N>
void strength_fitness(std::span<const Scores<N>> scores, const Senses<N>& objectives, Scratch& scratch) {
    const std::size_t n = scores.size();

    // Strength, recording who dominates whom so that the raw fitness needs one
    // pass over the pairs found instead of a second pass over all pairs.
    scratch.strength.assign(n, 0);
    scratch.dominance.clear();
    // Both passes over the pairs are quadratic in the union. A stopped pass
    // leaves every member the same fitness: a selection nobody uses, since a
    // stopped tell ends the run, but one of the right shape.
    auto stopped = [&](std::size_t i) {
        if (!interrupt::stop_requested_at(i)) return false;
        scratch.fitness.assign(n, 0.0);
        return true;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (stopped(i)) return;
        for (std::size_t j = i + 1; j < n; ++j) {
            const int d = domination<N>(scores[i], scores[j], objectives);
            if (d > 0) {
                ++scratch.strength[i];
                scratch.dominance.emplace_back(i, j);
            } else if (d < 0) {
                ++scratch.strength[j];
                scratch.dominance.emplace_back(j, i);
            }
        }
    }
    scratch.raw.assign(n, 0);
    for (const auto& [a, b] : scratch.dominance) scratch.raw[b] += scratch.strength[a];

    // Each objective is measured in units of its finite spread over the
    // members that did not fail; a spread that is empty, zero or overflowing
    // leaves the objective unscaled.
    std::array<double, N> scale{};
    for (std::size_t k = 0; k < N; ++k) {
        double lo = kInf, hi = -kInf;
        for (const auto& s : scores) {
            if (s.is_failed()) continue;
            const double v = s.objective(k);
            if (!std::isfinite(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        const double spread = hi - lo;
        scale[k] = spread > 0 && std::isfinite(spread) ? spread : 1.0;
    }

    scratch.distances.assign(n * n, kInf);
    for (std::size_t i = 0; i < n; ++i) {
        if (stopped(i)) return;
        if (scores[i].is_failed()) continue;
        for (std::size_t j = i + 1; j < n; ++j) {
            if (scores[j].is_failed()) continue;
            double sum = 0.0;
            for (std::size_t k = 0; k < N; ++k) {
                const double x = scores[i].objective(k), y = scores[j].objective(k);
                // Equal infinities would give NaN; equal values add nothing anyway.
                if (x == y) continue;
                const double d = (x - y) / scale[k];
                sum += d * d;
            }
            const double dist = std::sqrt(sum);
            scratch.distances[i * n + j] = dist;
            scratch.distances[j * n + i] = dist;
        }
    }

    // k = floor(sqrt(n)), kept within 1..max(n - 1, 1).
    std::size_t k = static_cast<std::size_t>(std::sqrt(static_cast<double>(n)));
    if (k == 0) k = 1;
    k = std::min(k, std::max<std::size_t>(n > 0 ? n - 1 : 0, 1));

    scratch.fitness.clear();
    scratch.fitness.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        scratch.row.assign(scratch.distances.begin() + static_cast<std::ptrdiff_t>(i * n),
                           scratch.distances.begin() + static_cast<std::ptrdiff_t>((i + 1) * n));
        const auto kth = scratch.row.begin() + static_cast<std::ptrdiff_t>(k - 1);
        std::nth_element(scratch.row.begin(), kth, scratch.row.end(), total_less);
        const double sigma = *kth;
        const double density = std::isnan(sigma) ? 0.0 : 1.0 / (sigma + 2.0);
        scratch.fitness.push_back(static_cast<double>(scratch.raw[i]) + density);
    }
}

template void strength_fitness<2>(std::span<const Scores<2>>, const Senses<2>&, Scratch&);
template void strength_fitness<3>(std::span<const Scores<3>>, const Senses<3>&, Scratch&);
template void strength_fitness<4>(std::span<const Scores<4>>, const Senses<4>&, Scratch&);
template void strength_fitness<5>(std::span<const Scores<5>>, const Senses<5>&, Scratch&);
template void strength_fitness<6>(std::span<const Scores<6>>, const Senses<6>&, Scratch&);

void truncate(std::vector<std::size_t>& selected, std::span<const double> distances, std::size_t n,
              std::size_t target, std::vector<double>& lists, std::vector<std::size_t>& list_rows) {
    const std::size_t m0 = selected.size();
    const std::size_t width = m0 > 0 ? m0 - 1 : 0;
    auto entry = [&](std::size_t a, std::size_t b) {
        if (a >= n || b >= n || a * n + b >= distances.size())
            internal_error("SPEA2 truncation: a member beyond the distance matrix");
        return distances[a * n + b];
    };

    // Each member's distances to all the others, sorted once; removals then
    // only delete one entry per list, so no list is ever sorted again.
    lists.clear();
    lists.reserve(m0 * width);
    // A stopped truncation keeps more members than the target: a selection
    // nobody uses, since a stopped tell ends the run.
    for (std::size_t row_number = 0; std::size_t e : selected) {
        if (interrupt::stop_requested_at(row_number++)) return;
        const std::size_t start = lists.size();
        for (std::size_t x : selected)
            if (x != e) lists.push_back(entry(e, x));
        std::sort(lists.begin() + static_cast<std::ptrdiff_t>(start), lists.end(), total_less);
    }
    if (lists.size() != m0 * width) internal_error("SPEA2 truncation: the selected members are not distinct");
    list_rows.resize(m0);
    for (std::size_t p = 0; p < m0; ++p) list_rows[p] = p;

    auto row = [&](std::size_t p) { return lists.data() + list_rows[p] * width; };
    for (std::size_t m = m0; m > target; --m) {
        if (interrupt::stop_requested_at(m)) return;
        const std::size_t valid = m - 1;
        std::size_t chosen = 0;
        for (std::size_t p = 1; p < m; ++p) {
            const double* candidate = row(chosen);
            const double* mine = row(p);
            for (std::size_t q = 0; q < valid; ++q) {
                const std::uint64_t a = total_order_key(mine[q]), b = total_order_key(candidate[q]);
                if (a == b) continue;
                if (a < b) chosen = p;
                break;
            }
        }
        const std::size_t r = selected[chosen];
        selected.erase(selected.begin() + static_cast<std::ptrdiff_t>(chosen));
        list_rows.erase(list_rows.begin() + static_cast<std::ptrdiff_t>(chosen));

        for (std::size_t j = 0; j + 1 < m; ++j) {
            double* list = row(j);
            const double d = entry(selected[j], r);
            double* at = std::lower_bound(list, list + valid, d, total_less);
            if (at == list + valid || total_order_key(*at) != total_order_key(d))
                internal_error("SPEA2 truncation: a removed member's distance is missing from a list");
            std::copy(at + 1, list + valid, at);
        }
    }
}

std::uint64_t binary_tournament(std::span<const double> keys, std::span<const double> fitness, rng::StreamRng& rng) {
    const std::uint64_t n = keys.size();
    if (n < 2 || fitness.size() != keys.size())
        internal_error("SPEA2 tournament: fewer than 2 members, or not one fitness per member");
    const std::uint64_t i = rng.index(n);
    // The second entrant is drawn among the other n - 1 members, so the two
    // always differ and every ordered pair is equally likely.
    const std::uint64_t r = rng.index(n - 1);
    const std::uint64_t j = r >= i ? r + 1 : r;
    double u = keys[i], v = keys[j];
    if (u <= 0 && v <= 0) {
        u = fitness[i];
        v = fitness[j];
    }
    if (u < v) return i;
    if (v < u) return j;
    return (rng.next_u64() >> 63) != 0 ? j : i;
}

}  // namespace varnexis::multi::spea2
