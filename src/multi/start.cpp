/*
 * Turns out-of-range counts into invalid-setting errors that carry the offending number; the
 * member check ends in the plain cap check, so both refuse a large count in the same words.
 */
#include "multi/start.hpp"

#include <fmt/format.h>

namespace varnexis::multi::breed {

Result<void> check_at_most(std::string_view setting, std::uint64_t count) {
    // The cap itself is accepted: 16777216 passes and 16777217 is refused.
    if (count > kMaxPopulation)
        return std::unexpected(
            Error::invalid_setting(setting, fmt::format("must be at most {} (2^24), got {}", kMaxPopulation, count)));
    return {};
}

Result<void> check_members(std::string_view setting, std::string_view algorithm, std::string_view members,
                           std::uint64_t count) {
    if (count < 2)
        return std::unexpected(Error::invalid_setting(
            setting, fmt::format("{} needs at least 2 {}, got {}", algorithm, members, count)));
    return check_at_most(setting, count);
}

// Only words the refusal; the caller has already compared given with size.
Error too_many_initial_genomes(Room room, std::uint64_t size, std::uint64_t given) {
    if (room == Room::WeightVectors)
        return Error::invalid_setting("initial_genomes",
                                      fmt::format("at most the {} weight vectors, got {}", size, given));
    return Error::invalid_setting("initial_genomes", fmt::format("at most the population size {}, got {}", size, given));
}

}  // namespace varnexis::multi::breed
