#include "operator/select.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "float_text.hpp"

namespace varnexis::operators::select {

namespace {

// The number of cumulative sums <= x (the first index whose sum exceeds x),
// lowered to the last positively weighted index: an x that lands exactly on a
// sum belongs to the next individual, and rounding up to the total can never
// pick past the last individual that has weight.
std::uint64_t pick(std::span<const double> sums, double x, std::uint64_t last) {
    auto k = static_cast<std::uint64_t>(std::upper_bound(sums.begin(), sums.end(), x) - sums.begin());
    return std::min(k, last);
}

struct Wheel {
    std::vector<double> sums;
    std::uint64_t last = 0;  // the largest index with a positive weight, 0 if none
};

Wheel wheel(std::span<const double> weights) {
    Wheel w;
    w.sums.reserve(weights.size());
    double acc = 0.0;
    for (double x : weights) {
        acc = w.sums.empty() ? x : acc + x;
        w.sums.push_back(acc);
    }
    for (std::size_t i = weights.size(); i-- > 0;)
        if (weights[i] > 0.0) {
            w.last = i;
            break;
        }
    return w;
}

}  // namespace

Indices uniform_indices(std::uint64_t n, std::uint64_t count, rng::StreamRng& rng) {
    Indices out;
    if (n == 0) return out;
    out.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k) out.push_back(rng.index(n));
    return out;
}

// --- setting checks ---------------------------------------------------------

Result<std::uint64_t> check_tournament_size(std::string_view setting, std::uint64_t size) {
    if (size < 1 || size > kMaxSize)
        return std::unexpected(
            Error::invalid_setting(setting, fmt::format("must be between 1 and {}, got {}", kMaxSize, size)));
    return size;
}

Result<double> check_pressure(std::string_view setting, double value) {
    if (!(value >= 1.0 && value <= 2.0))
        return std::unexpected(Error::invalid_setting(setting, "must be between 1 and 2, got " + text::plain(value)));
    return value;
}

Result<double> check_share(std::string_view setting, double value) {
    if (!(value > 0.0 && value <= 1.0))
        return std::unexpected(Error::invalid_setting(
            setting, "must be greater than 0 and at most 1, got " + text::plain(value)));
    return value;
}

Result<Rank> Rank::checked(double pressure) {
    VX_TRY(double p, check_pressure("rank_pressure", pressure));
    return Rank{p};
}

Result<Truncation> Truncation::checked(double fraction) {
    VX_TRY(double f, check_share("truncation_fraction", fraction));
    return Truncation{f};
}

// --- fitness-proportional ---------------------------------------------------

std::optional<std::vector<double>> proportional_weights_of(std::vector<double> usable, bool minimise) {
    const std::size_t n = usable.size();
    bool any = false;
    double largest_finite = 0.0;
    for (double v : usable) {
        if (std::isnan(v)) continue;
        any = true;
        if (std::isfinite(v)) largest_finite = std::max(largest_finite, std::fabs(v));
    }
    // Scale by a power of two (proportions kept exactly) so that no difference
    // and no running sum of n weights can overflow.
    double limit = std::numeric_limits<double>::max() / (4.0 * static_cast<double>(n));
    if (largest_finite >= limit) {
        double factor = 1.0;
        do factor *= 0x1p-32;
        while (largest_finite * factor >= limit);
        for (double& v : usable)
            if (!std::isnan(v)) v *= factor;
    }
    if (!any) return std::nullopt;

    double worst = minimise ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    double best = -worst;
    for (double v : usable) {
        if (std::isnan(v)) continue;
        if (minimise) {
            worst = std::max(worst, v);
            best = std::min(best, v);
        } else {
            worst = std::min(worst, v);
            best = std::max(best, v);
        }
    }

    std::vector<double> weights(n, 0.0);
    bool finite = true;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(usable[i])) continue;
        weights[i] = minimise ? worst - usable[i] : usable[i] - worst;
        if (!std::isfinite(weights[i])) finite = false;
    }
    if (finite) {
        double sum = -0.0;
        for (double w : weights) sum += w;
        if (sum > 0.0) return weights;
        return std::nullopt;
    }
    // An infinite value makes the differences meaningless: an infinite best
    // takes all the weight, an infinite worst gets none and the rest share equally.
    for (std::size_t i = 0; i < n; ++i) {
        double v = usable[i];
        bool chosen = !std::isnan(v) && (std::isinf(best) ? v == best : v != worst);
        weights[i] = chosen ? 1.0 : 0.0;
    }
    return weights;
}

Indices roulette_picks(std::span<const double> weights, std::uint64_t count, rng::StreamRng& rng) {
    Wheel w = wheel(weights);
    double total = w.sums.empty() ? 0.0 : w.sums.back();
    Indices out;
    out.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k) out.push_back(pick(w.sums, rng.uniform() * total, w.last));
    return out;
}

Indices universal_picks(std::span<const double> weights, std::uint64_t count, rng::StreamRng& rng) {
    Indices out;
    if (count == 0) return out;
    Wheel w = wheel(weights);
    double total = w.sums.empty() ? 0.0 : w.sums.back();
    double spacing = total / static_cast<double>(count);
    double start = rng.uniform() * spacing;
    out.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k) {
        double pointer = static_cast<double>(k) * spacing + start;
        out.push_back(pick(w.sums, pointer, w.last));
    }
    // The pointers visit the wheel in order; shuffle so that pairing
    // consecutive parents doesn't always mate neighbours in the population.
    for (std::uint64_t m = count; m >= 2; --m) std::swap(out[m - 1], out[rng.index(m)]);
    return out;
}

// --- rank -------------------------------------------------------------------

std::vector<double> rank_weights(std::span<const Key> keys, double pressure) {
    const std::size_t n = keys.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Ties need no stable order: tied individuals share one rank.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

    std::vector<double> weights(n);
    const double g = 2.0 - pressure;
    const double h = (pressure - 1.0) + (pressure - 1.0);
    const double m = static_cast<double>(n - 1);
    for (std::size_t c = 0; c < n;) {
        std::size_t e = c + 1;
        while (e < n && keys[order[e]] == keys[order[c]]) ++e;
        double r = static_cast<double>(c + e - 1) * 0.5;
        double w = (r * h) / m + g;
        for (std::size_t p = c; p < e; ++p) weights[order[p]] = w;
        c = e;
    }
    return weights;
}

// --- truncation -------------------------------------------------------------

std::uint64_t truncation_pool(std::uint64_t n, double fraction) {
    double x = static_cast<double>(n) * fraction;
    double r = std::round(x);
    // A product that is whole up to rounding counts as whole (100 × 0.07 is
    // one unit above 7 and must not give a pool of 8).
    double k = r * 0x1p-50 >= std::fabs(x - r) ? r : std::ceil(x);
    std::uint64_t pool = detail::saturating_u64(k);
    return pool == 0 ? 1 : std::min(pool, n);
}

Indices truncation_picks(std::span<const Key> keys, double fraction, std::uint64_t count, rng::StreamRng& rng) {
    Indices out;
    const std::size_t n = keys.size();
    if (n == 0) return out;
    std::vector<std::uint64_t> order(n);
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) { return keys[a] > keys[b]; });
    std::uint64_t pool = truncation_pool(n, fraction);
    out.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k) out.push_back(order[rng.index(pool)]);
    return out;
}

// --- Tarpeian -----------------------------------------------------------------

std::vector<std::size_t> above_average(std::span<const std::uint64_t> sizes) {
    Key total = 0;
    for (auto s : sizes) total += s;
    const Key n = sizes.size();
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (static_cast<Key>(sizes[i]) * n > total) out.push_back(i);
    return out;
}

}  // namespace varnexis::operators::select
