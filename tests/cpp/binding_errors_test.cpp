/*
 * Checks how errors from the core are worded for Python users: a setting's internal name becomes
 * the configuration key the user writes, and the explanation after it is normally kept. python()
 * does the name lookup with an optional context, message() builds the whole text with such keys,
 * and setting_named() consults the pairs of one operator or algorithm before it falls back to the
 * shared table. The expected strings are compared exactly, so a changed key or wording has to be
 * changed here as well.
 */
#include "errors.hpp"

#include <gtest/gtest.h>

namespace {

using varnexis::Error;
using varnexis_py::errors::message;
using varnexis_py::errors::python;

TEST(BindingErrors, SettingNamesBecomeConfigurationKeys) {
    struct Case {
        const char* setting;
        // An empty optional is a lookup without context. A context names the representation being
        // built, so `len` becomes `Binary.length` under "Binary" and stays `len` without one.
        std::optional<std::string_view> context;
        const char* key;
    };
    const Case cases[] = {
        {"f", {}, "control.f"},
        {"cr", {}, "control.cr"},
        {"max_p", {}, "strategy.max_p"},
        {"linear_reduction", {}, "l_shade"},
        {"topology", {}, "ring"},
        {"real", {}, "Real.bounds"},
        {"tournament_size", {}, "Tournament.size"},
        {"polynomial_mutation_count", {}, "PolynomialMutation.count"},
        {"len", "Binary", "Binary.length"},
        {"bounds", "Real", "Real.bounds"},
        {"initial_step", "AdaptiveReal", "AdaptiveReal.initial_step"},
        // Representation names are only translated while a representation is built.
        {"len", {}, "len"},
        {"bounds", {}, "bounds"},
        // Whole-name, case-sensitive matches only.
        {"tournament_sizes", {}, "tournament_sizes"},
        {"F", {}, "F"},
        {"population_size", "Real", "population_size"},
    };
    // A name without an entry comes back unchanged, even with a context: `population_size` under
    // "Real" is still `population_size`. The setting is streamed so that a failing row can be told
    // from its neighbours.
    for (const auto& c : cases) EXPECT_EQ(python(c.setting, c.context), c.key) << c.setting;
}

TEST(BindingErrors, Messages) {
    EXPECT_EQ(message(Error::missing_setting("tournament_size")), "`Tournament.size` is needed");
    EXPECT_EQ(message(Error::invalid_setting("len", "a binary genome needs at least 1 bit"), "Binary"),
              "invalid setting `Binary.length`: a binary genome needs at least 1 bit");
    EXPECT_EQ(message(Error::invalid_setting("bounds", "a real-valued genome needs at least 1 gene"), "Real"),
              "invalid setting `Real.bounds`: a real-valued genome needs at least 1 gene");
    // For `scheme` the explanation is reworded too: both occurrences of `lambda` become
    // `offspring`, while the next check shows the same word left alone under `mu`.
    EXPECT_EQ(message(Error::invalid_setting("scheme", "lambda must exceed mu; lambda = 2")),
              "invalid setting `scheme`: offspring must exceed mu; offspring = 2");
    EXPECT_EQ(message(Error::invalid_setting("mu", "lambda must exceed mu")),
              "invalid setting `mu`: lambda must exceed mu");
    // Every other variant keeps the core's own text.
    EXPECT_EQ(message(Error::fitness_count(10, 9)), "expected 10 fitness values, got 9");
    // The context has no effect here, because an invalid genome names no setting that could be
    // translated.
    EXPECT_EQ(message(Error::invalid_genome("gene 0 is 2, outside 0.0..=1.0"), "Real"),
              "invalid genome: gene 0 is 2, outside 0.0..=1.0");
    EXPECT_EQ(message(Error::checkpoint("disk full")), "checkpoint: disk full");
}

TEST(BindingErrors, OperatorOwnSettingPairs) {
    using varnexis_py::errors::lexicographic_tournament_settings;
    using varnexis_py::errors::point_mutation_settings;
    using varnexis_py::errors::setting_named;
    // The shared table turns `tournament_size` into `Tournament.size`, so the operator's own pairs
    // have to win over it here.
    EXPECT_EQ(setting_named(lexicographic_tournament_settings, Error::invalid_setting("tournament_size", "must be at least 1")),
              "invalid setting `LexicographicTournament.size`: must be at least 1");
    EXPECT_EQ(setting_named(lexicographic_tournament_settings, Error::invalid_setting("bucket_ratio", "r")),
              "invalid setting `LexicographicTournament.bucket_ratio`: r");
    EXPECT_EQ(setting_named(point_mutation_settings, Error::invalid_setting("point_mutation_count", "c")),
              "invalid setting `PointMutation.count`: c");
    // Other names and variants fall back to the shared table without a context.
    EXPECT_EQ(setting_named(point_mutation_settings, Error::invalid_setting("sbx_eta", "e")),
              "invalid setting `SimulatedBinaryCrossover.eta`: e");
    EXPECT_EQ(setting_named(point_mutation_settings, Error::invalid_setting("len", "l")), "invalid setting `len`: l");
    EXPECT_EQ(setting_named(point_mutation_settings, Error::missing_setting("point_mutation_rate")),
              "`point_mutation_rate` is needed");
}

TEST(BindingErrors, AlgorithmKeysThatShareAnOperatorSettingName) {
    using varnexis_py::errors::cmaes_settings;
    using varnexis_py::errors::lbfgsb_settings;
    using varnexis_py::errors::setting_named;
    // Both `min_step` and `memory` are ambiguous names. With an algorithm's pairs they stay bare
    // keys, while the shared table would send the user to `SelfAdaptiveMutation.min_step` or
    // `control.memory`.
    const auto min_step = Error::invalid_setting("min_step", "must be at least 0 and at most the initial step size 0.3, got -1");
    EXPECT_EQ(setting_named(cmaes_settings, min_step),
              "invalid setting `min_step`: must be at least 0 and at most the initial step size 0.3, got -1");
    EXPECT_EQ(setting_named(cmaes_settings, Error::invalid_setting("initial_step", "r")), "invalid setting `initial_step`: r");
    EXPECT_EQ(setting_named(lbfgsb_settings, Error::invalid_setting("memory", "must be at least 1 correction pair, got 0")),
              "invalid setting `memory`: must be at least 1 correction pair, got 0");
    // The shared table keeps the operators' keys.
    EXPECT_EQ(message(min_step), "invalid setting `SelfAdaptiveMutation.min_step`: must be at least 0 and at most the "
                                 "initial step size 0.3, got -1");
    EXPECT_EQ(message(Error::invalid_setting("memory", "must be at least 1")), "invalid setting `control.memory`: must be at least 1");
}

}  // namespace
