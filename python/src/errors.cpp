/*
 * Words the core's errors for Python users, replacing the core's setting names with the keys used
 * on the Python side. `message` picks the wording by the kind of error and gets each key from
 * `python`, which consults a fixed table, then the representation's names, and otherwise keeps the
 * name. `setting_named` lets a caller put two keys of its own ahead of that lookup.
 */
#include "errors.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace varnexis_py::errors {
namespace {

using Row = std::pair<std::string_view, std::string_view>;

// The size must follow the rows: with too few rows the rest would be empty pairs, and an empty
// setting name would match them. One name has one key here, whatever algorithm raised the error;
// callers that need another key use `setting_named`.
constexpr std::array<Row, 33> kKeys{{
    {"f", "control.f"},
    {"c", "control.c"},
    {"cr", "control.cr"},
    {"memory", "control.memory"},
    {"p", "strategy.p"},
    {"max_p", "strategy.max_p"},
    {"archive", "strategy.archive"},
    {"linear_reduction", "l_shade"},
    {"theta", "Pbi.theta"},
    {"tenure", "Tabu.tenure"},
    {"cooling", "Annealing.cooling"},
    {"initial_temperature", "Annealing.initial_temperature"},
    {"topology", "ring"},
    {"real", "Real.bounds"},
    {"min_step", "SelfAdaptiveMutation.min_step"},
    {"learning_rate", "SelfAdaptiveMutation.learning_rate"},
    {"tournament_size", "Tournament.size"},
    {"rank_pressure", "Rank.pressure"},
    {"truncation_fraction", "Truncation.fraction"},
    {"crossover_points", "PointCrossover.points"},
    {"blend_alpha", "BlendCrossover.alpha"},
    {"sbx_eta", "SimulatedBinaryCrossover.eta"},
    {"swap_count", "SwapMutation.count"},
    {"bit_flip_rate", "BitFlip.rate"},
    {"bit_flip_count", "BitFlip.count"},
    {"uniform_mutation_rate", "UniformMutation.rate"},
    {"uniform_mutation_count", "UniformMutation.count"},
    {"gaussian_sigma", "GaussianMutation.sigma"},
    {"gaussian_mutation_rate", "GaussianMutation.rate"},
    {"gaussian_mutation_count", "GaussianMutation.count"},
    {"polynomial_eta", "PolynomialMutation.eta"},
    {"polynomial_mutation_rate", "PolynomialMutation.rate"},
    {"polynomial_mutation_count", "PolynomialMutation.count"},
}};

// Names that belong to the representation being built: prefixed by its name,
// and only meaningful when one is being built.
constexpr std::array<Row, 3> kRepresentationKeys{{
    {"len", "length"},
    {"bounds", "bounds"},
    {"initial_step", "initial_step"},
}};

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would never end. Longer words are changed
// too: "lambdas" becomes "offsprings".
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// The fixed table wins even when a context is given, so "cr" is "control.cr" either way. "len"
// becomes "Real.length" in the context "Real" and stays "len" without one.
std::string python(std::string_view setting, std::optional<std::string_view> context) {
    for (const auto& [name, key] : kKeys)
        if (name == setting) return std::string(key);
    if (context)
        for (const auto& [name, key] : kRepresentationKeys)
            if (name == setting) return fmt::format("{}.{}", *context, key);
    return std::string(setting);
}

// Only missing and invalid settings are reworded; other errors keep the core's own text, in which
// names are not translated.
std::string message(const varnexis::Error& error, std::optional<std::string_view> context) {
    namespace e = varnexis::error;
    if (const auto* missing = error.get_if<e::MissingSetting>())
        return fmt::format("`{}` is needed", python(missing->setting, context));
    if (const auto* invalid = error.get_if<e::InvalidSetting>()) {
        // The evolution strategies' scheme speaks of lambda; the configuration
        // calls that count the offspring.
        const std::string reason =
            invalid->setting == "scheme" ? replace_all(invalid->reason, "lambda", "offspring") : invalid->reason;
        return fmt::format("invalid setting `{}`: {}", python(invalid->setting, context), reason);
    }
    return error.message();
}

// Only an invalid setting is compared with the pairs, and its reason is passed on unchanged. If
// both pairs name the same setting, the first key is used.
std::string setting_named(const SettingPairs& pairs, const varnexis::Error& error) {
    if (const auto* invalid = error.get_if<varnexis::error::InvalidSetting>()) {
        if (invalid->setting == pairs.first_setting)
            return fmt::format("invalid setting `{}`: {}", pairs.first_key, invalid->reason);
        if (invalid->setting == pairs.second_setting)
            return fmt::format("invalid setting `{}`: {}", pairs.second_key, invalid->reason);
    }
    // Everything else takes the general wording without a context, so a name such as "len" keeps
    // its core form.
    return message(error);
}

}  // namespace varnexis_py::errors
