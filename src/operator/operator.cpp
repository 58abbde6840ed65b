/*
 * Checks settings, handing back the accepted values or an invalid-setting error that carries the
 * setting's name and a message.
 */
#include "operator/operator.hpp"

#include <fmt/format.h>

#include "float_text.hpp"

namespace varnexis::operators {

Result<std::uint64_t> check_size(std::string_view setting, std::uint64_t value) {
    // The cap itself passes: 16777216 is returned, 16777217 is refused.
    if (value > kMaxSize)
        return std::unexpected(
            Error::invalid_setting(setting, fmt::format("must be at most {} (2^24), got {}", kMaxSize, value)));
    return value;
}

Result<Rates> check_rates(double crossover_rate, double mutation_rate, bool recombines) {
    // Written so that NaN fails the range test.
    if (!(crossover_rate >= 0.0 && crossover_rate <= 1.0))
        return std::unexpected(Error::invalid_setting(
            "crossover_rate", "must be between 0 and 1, got " + text::plain(crossover_rate)));
    if (!(mutation_rate >= 0.0 && mutation_rate <= 1.0))
        return std::unexpected(
            Error::invalid_setting("mutation_rate", "must be between 0 and 1, got " + text::plain(mutation_rate)));
    // Without mutation a child can differ from its parents only through a crossover that both
    // recombines and is sometimes applied. So rates of 0.9 and 0 pass when `recombines` is true
    // and fail when it is false, while 0 and 0 fail either way.
    if (mutation_rate == 0.0) {
        if (!recombines)
            return std::unexpected(Error::invalid_setting(
                "mutation_rate",
                "mutation_rate is 0 and the crossover doesn't recombine (NoCrossover), so every child would be a "
                "copy of a parent"));
        if (crossover_rate == 0.0)
            return std::unexpected(Error::invalid_setting(
                "mutation_rate", "crossover_rate and mutation_rate are both 0, so every child would be a copy of a "
                                 "parent"));
    }
    return Rates{crossover_rate, mutation_rate};
}

}  // namespace varnexis::operators
