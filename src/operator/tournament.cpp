/*
 * Checks tournament settings, decodes stored entrant counts and prepares the ranking that the
 * select templates compare by. Each checked factory stops at the first setting refused and returns
 * its error. precompute_keys affects only cost: winners and random draws are the same either way.
 * ratio_buckets coarsens the keys into ranks, so genome size can decide between unequal fitnesses.
 */
#include "operator/tournament.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace varnexis::operators::select {

Result<Tournament> Tournament::checked(std::uint64_t size) {
    VX_TRY(std::uint64_t s, check_tournament_size("tournament_size", size));
    return Tournament{s};
}

Result<DoubleTournament> DoubleTournament::checked(std::uint64_t fitness_size, double parsimony, bool size_first) {
    VX_TRY(std::uint64_t s, check_tournament_size("tournament_size", fitness_size));
    VX_TRY(double p, check_pressure("parsimony", parsimony));
    return DoubleTournament{s, p, size_first};
}

Result<LexicographicTournament> LexicographicTournament::checked(std::uint64_t size,
                                                                 std::optional<double> bucket_ratio) {
    VX_TRY(std::uint64_t s, check_tournament_size("tournament_size", size));
    if (bucket_ratio) {
        VX_TRY_VOID(check_share("bucket_ratio", *bucket_ratio));
    }
    return LexicographicTournament{s, bucket_ratio};
}

// Accepts 0, which checked refuses, because the tournament loops treat it as 1.
compact::Decoded<std::uint64_t> read_tournament_size(compact::Reader& r) {
    VX_TRY(std::uint64_t s, r.u64());
    if (s > kMaxSize) return compact::reject();
    return s;
}

// With n = 100 and size 3, 50 tournaments give 50 × 2 = 100, so keys are precomputed; 49 give 98
// and they are not.
bool precompute_keys(std::uint64_t n, std::uint64_t size, std::uint64_t count) noexcept {
    std::uint64_t others = size == 0 ? 0 : size - 1;
    std::uint64_t product;
    if (__builtin_mul_overflow(count, others, &product)) return true;
    return product >= n;
}

// Ten distinct keys at ratio 0.5 fill buckets of 5, 3, 1 and 1, worst first.
std::vector<std::uint32_t> ratio_buckets(std::span<const Key> keys, double ratio) {
    const std::size_t n = keys.size();
    std::vector<std::uint32_t> buckets(n);
    if (n == 0) return buckets;
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::size_t start = 0;
    std::uint32_t bucket = 0;
    while (start < n) {
        std::size_t remaining = n - start;
        std::uint64_t c = detail::saturating_u64(std::ceil(static_cast<double>(remaining) * ratio));
        // At least 1 keeps the loop advancing when the ratio yields 0; at most remaining keeps end
        // within n.
        std::size_t take = static_cast<std::size_t>(std::clamp<std::uint64_t>(c, 1, remaining));
        std::size_t end = start + take;
        // A run of equal keys is never split; it stays in the lower bucket.
        while (end < n && keys[order[end]] == keys[order[end - 1]]) ++end;
        for (std::size_t p = start; p < end; ++p) buckets[order[p]] = bucket;
        ++bucket;
        start = end;
    }
    return buckets;
}

}  // namespace varnexis::operators::select
