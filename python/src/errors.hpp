// How core errors read to the user of the Python package: builder setting
// names become the configuration keys the user wrote. Pure text: nothing here
// touches the interpreter (see failure.hpp for the exception side).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace varnexis_py::errors {

// `context` names the genome representation ("Binary", "Integer", "Real",
// "Permutation", "AdaptiveReal") when the error comes from building one.
std::string message(const varnexis::Error& error, std::optional<std::string_view> context = std::nullopt);

// The configuration key for a builder's setting name; unknown names unchanged.
std::string python(std::string_view setting, std::optional<std::string_view> context = std::nullopt);

// Operators whose builders use setting names that the shared table would
// translate wrongly carry their own two names.
struct SettingPairs {
    std::string_view first_setting, first_key;
    std::string_view second_setting, second_key;
};
inline constexpr SettingPairs point_mutation_settings{"point_mutation_rate", "PointMutation.rate",
                                                      "point_mutation_count", "PointMutation.count"};
inline constexpr SettingPairs lexicographic_tournament_settings{
    "tournament_size", "LexicographicTournament.size", "bucket_ratio", "LexicographicTournament.bucket_ratio"};

// Algorithm builders whose own keys share a name with an operator's setting in
// the shared table (CMA-ES's `min_step` is not the self-adaptive mutation's,
// L-BFGS-B's `memory` not the DE success memory's) word their errors with
// these, so the key reads as the user wrote it.
inline constexpr SettingPairs cmaes_settings{"min_step", "min_step", "initial_step", "initial_step"};
inline constexpr SettingPairs lbfgsb_settings{"memory", "memory", "max_line_search", "max_line_search"};

std::string setting_named(const SettingPairs& pairs, const varnexis::Error& error);

}  // namespace varnexis_py::errors
