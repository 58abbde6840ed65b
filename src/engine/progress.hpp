// What a run looks like from outside after each iteration: the record that stop
// conditions, observers and controls read, and the duration it measures time in.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>

#include "fitness.hpp"

namespace varnexis::engine {

// Whole seconds and nanoseconds (below 10^9), ordered seconds first.
struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;

    friend constexpr auto operator<=>(const Duration&, const Duration&) = default;

    // Monotonic time from `start` to `now`; a reading before `start` counts as zero.
    static Duration between(std::chrono::steady_clock::time_point start,
                            std::chrono::steady_clock::time_point now) noexcept {
        if (now <= start) return {};
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
        auto total = static_cast<std::uint64_t>(ns);
        return {total / 1'000'000'000u, static_cast<std::uint32_t>(total % 1'000'000'000u)};
    }
    double as_seconds() const noexcept { return static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9; }
};

// Built afresh after every iteration from the algorithm's own counts, so a
// resumed run continues them; only `elapsed` starts again at zero.
struct Progress {
    std::optional<fitness::Fitness> best;
    Duration elapsed;
    std::uint64_t generation = 0;
    std::uint64_t evaluations = 0;
    std::uint64_t last_improvement = 0;
    bool minimize = false;
};

}  // namespace varnexis::engine
