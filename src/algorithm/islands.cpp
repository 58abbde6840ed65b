/*
 * Turns the migration topology into its configuration word or stored number and back, and holds
 * the setting checks and error values for an island model. Both conversions rest on the enum's
 * numbering. The checks return errors instead of changing anything.
 */
#include "algorithm/islands.hpp"

#include <fmt/format.h>

namespace varnexis::algorithm::islands {

namespace {
// The position of a word is its Topology number, so the order must follow the enum: "random" at 2
// is Topology::Random.
constexpr std::string_view kWords[] = {"ring", "fully_connected", "random", "isolated"};
}

std::string_view word(Topology t) noexcept { return kWords[static_cast<std::size_t>(t)]; }

std::optional<Topology> topology_from_word(std::string_view w) noexcept {
    // The match is exact, including case; any other word gives nullopt.
    for (std::size_t i = 0; i < std::size(kWords); ++i)
        if (kWords[i] == w) return static_cast<Topology>(i);
    return std::nullopt;
}

void write_topology(compact::Writer& w, Topology t) { w.variant(static_cast<std::uint32_t>(t)); }

compact::Decoded<Topology> read_topology(compact::Reader& r) {
    // The 4 must grow with the enum.
    VX_TRY(std::uint32_t i, r.variant(4));
    return static_cast<Topology>(i);
}

namespace detail {

Result<void> check_island_count(std::size_t n) {
    if (n < 2) return std::unexpected(Error::invalid_setting("islands", fmt::format("at least 2 islands, got {}", n)));
    return {};
}

Error shared_objective() { return Error::invalid_setting("islands", "the islands must share an objective"); }

Error shared_representation(std::size_t island) {
    return Error::invalid_setting(
        "islands",
        fmt::format("the islands must share a representation, so migrants fit: island {} has another one than island 0",
                    island));
}

Error fresh_islands() { return Error::invalid_setting("islands", "the islands must not have run yet"); }

Result<void> check_migration(Topology topology, std::uint64_t interval, std::uint64_t migrants) {
    // Isolated islands never migrate, so an interval or migrant count of 0 is accepted for them.
    if (topology == Topology::Isolated) return {};
    if (interval == 0) return std::unexpected(Error::invalid_setting("interval", "at least 1 generation"));
    if (migrants == 0) return std::unexpected(Error::invalid_setting("migrants", "at least 1"));
    return {};
}

}  // namespace detail

}  // namespace varnexis::algorithm::islands
