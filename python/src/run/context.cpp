/*
 * Turns the stop settings of a run into one joined condition and picks the objective of a
 * single-objective algorithm. Both return a message instead of throwing, and the first setting
 * that cannot hold ends the work. The time limit goes through a conversion from float seconds to
 * whole seconds and nanoseconds, done in integers so that it rounds only once.
 */
#include "run/context.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "float_text.hpp"
#include "interrupt.hpp"

namespace varnexis_py::run {

namespace stop = varnexis::engine::stop;

std::expected<varnexis::engine::Duration, std::string_view> duration_from_seconds(double seconds) {
    constexpr std::string_view negative = "cannot convert float seconds to Duration: value is negative";
    constexpr std::string_view too_big = "cannot convert float seconds to Duration: value is either too big or NaN";
    // NaN needs its own test first: it compares false with everything and would pass the range
    // checks below.
    if (std::isnan(seconds)) return std::unexpected(too_big);
    if (seconds < 0) return std::unexpected(negative);
    if (seconds >= 18446744073709551616.0) return std::unexpected(too_big);
    // This also catches -0.0, which is not below zero. From here on the sign bit is clear, so the
    // shift by 52 leaves the exponent alone.
    if (seconds == 0) return varnexis::engine::Duration{};

    // Exact arithmetic on the binary value: seconds = m * 2^e.
    const auto bits = std::bit_cast<std::uint64_t>(seconds);
    const int biased = static_cast<int>(bits >> 52);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    int e;
    if (biased == 0) {
        // A subnormal has no implicit leading bit and a fixed exponent.
        e = -1074;
    } else {
        // Restores the implicit leading bit; 1075 is the bias 1023 plus the 52 fraction bits. For
        // 1.5, m is 3 * 2^51 and e is -52.
        m |= std::uint64_t{1} << 52;
        e = biased - 1075;
    }
    if (e >= 0) return varnexis::engine::Duration{m << e, 0};  // below 2^64 by the check above
    const int shift = -e;
    // Below 2^-67 seconds nothing reaches half a nanosecond.
    if (shift > 120) return varnexis::engine::Duration{};
    // With a shift of 64 or more the value is below one second, as m is under 2^53, and shifting a
    // 64-bit integer that far would be undefined.
    std::uint64_t whole = 0;
    unsigned __int128 fraction = m;
    if (shift < 64) {
        whole = m >> shift;
        fraction = m & ((std::uint64_t{1} << shift) - 1);
    }
    // Fits easily: the fraction is below 2^53 and the factor below 2^30.
    const unsigned __int128 scaled = fraction * 1'000'000'000u;
    std::uint64_t nanos = static_cast<std::uint64_t>(scaled >> shift);
    const unsigned __int128 rest = scaled & ((static_cast<unsigned __int128>(1) << shift) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    // Ties go to the even count: 2^-10 seconds is 976562.5 ns and stays at 976562, while 3 * 2^-10
    // is 2929687.5 ns and becomes 2929688.
    if (rest > half || (rest == half && (nanos & 1) != 0)) ++nanos;
    // Rounding up can fill the second: 0.9999999999 gives 1000000000 ns, which is carried as 1
    // second and 0 ns.
    if (nanos == 1'000'000'000u) {
        nanos = 0;
        ++whole;  // cannot wrap: values this close to 2^64 have no fraction
    }
    return varnexis::engine::Duration{whole, static_cast<std::uint32_t>(nanos)};
}

std::expected<stop::Stop, std::string> Context::stop(bool single_objective) const {
    // Every driver asks for its stop condition after building (or reading)
    // its algorithm and before running it. A build stopped by Ctrl-C left a
    // short population that must not run; the run reports the interrupt.
    if (varnexis::interrupt::stop_requested()) return std::unexpected(std::string("stopped"));
    std::vector<stop::Stop> conditions;
    const config::Stop& s = stop_settings;
    if (s.generations) conditions.push_back(stop::Stop::generations(*s.generations));
    if (s.evaluations) conditions.push_back(stop::Stop::evaluations(*s.evaluations));
    if (s.target) {
        if (!single_objective) return std::unexpected(std::string("`target` needs a single objective"));
        if (std::isnan(*s.target)) return std::unexpected(std::string("`target` is NaN"));
        conditions.push_back(stop::Stop::target(*s.target));
    }
    if (s.seconds) {
        auto limit = duration_from_seconds(*s.seconds);
        if (!limit)
            return std::unexpected(fmt::format("`time` of {} seconds: {}", varnexis::text::plain(*s.seconds),
                                               limit.error()));
        conditions.push_back(stop::Stop::time(*limit));
    }
    if (s.stagnation) {
        if (*s.stagnation == 0) return std::unexpected(std::string("`stagnation` must be at least 1 generation"));
        conditions.push_back(stop::Stop::stagnation(*s.stagnation));
    }
    if (conditions.empty())
        return std::unexpected(
            std::string("a run needs a stop condition: generations, evaluations, target, time or stagnation"));
    stop::Stop joined = std::move(conditions.front());
    // Starts at 1 because the front was moved out above.
    for (std::size_t i = 1; i < conditions.size(); ++i) joined = std::move(joined).or_(std::move(conditions[i]));
    return joined;
}

std::expected<varnexis::fitness::Objective, std::string> Context::single_objective() const {
    // No objectives at all is refused too, with "not 0" in the message.
    if (objectives.size() == 1) return objectives.front();
    return std::unexpected(fmt::format(
        "this algorithm optimizes one objective, not {}; use Nsga2, Nsga3, Spea2, Moead or SmsEmoa for several",
        objectives.size()));
}

}  // namespace varnexis_py::run
