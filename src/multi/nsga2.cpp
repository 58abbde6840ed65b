#include "multi/nsga2.hpp"

namespace varnexis::multi::nsga2 {

std::uint64_t crowded_tournament(std::span<const std::uint64_t> ranks, std::span<const double> crowding,
                                 rng::StreamRng& rng) {
    const std::uint64_t n = ranks.size();
    if (n < 2 || crowding.size() != ranks.size())
        internal_error("crowded tournament: fewer than 2 members, or not one distance per rank");
    const std::uint64_t i = rng.index(n);
    // The second contender is drawn among the other n - 1 members, so the two
    // always differ and every ordered pair is equally likely.
    const std::uint64_t r = rng.index(n - 1);
    const std::uint64_t j = r >= i ? r + 1 : r;
    if (ranks[i] != ranks[j]) return ranks[i] < ranks[j] ? i : j;
    if (crowding[i] > crowding[j]) return i;
    if (crowding[j] > crowding[i]) return j;
    return (rng.next_u64() >> 63) != 0 ? j : i;
}

}  // namespace varnexis::multi::nsga2
