// Every key, kind word and plain word the run configuration accepts, in the
// order that fixes field, kind and word indices, and the matchers over them.
// Names have exactly one accepted spelling: no aliases, no case folding.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "config/json.hpp"

namespace varnexis_py::config {

using Names = std::span<const std::string_view>;

// One kind of a tagged record. `record` names the record a kind is read as when
// it has one of its own ("ga" is read as `Ga`); `bare` marks the two key-less
// acquisition kinds that ignore every other member.
struct Kind {
    // Compared byte for byte with the input. The position of the Kind in its array, not the word,
    // is what the readers pass on.
    std::string_view word;
    // A view, not a copy: it must point at an array of static lifetime, as the lists in vocab are.
    // The position of a key is the field index handed to the reader.
    Names keys;
    // When set, kind_expecting says "struct Ga"; when empty, it builds the name from the word, as
    // in "struct variant Algorithm::Cmaes".
    std::string_view record = {};
    // Not the same as having no keys. "roulette" has none and is still described as a struct
    // variant, because this flag is false for it.
    bool bare = false;
};

struct TaggedSpec {
    std::string_view name;  // "Select"
    // Its length is also the limit match_index checks against, so extending the array is enough to
    // admit a new index.
    std::span<const Kind> kinds;
};

// For choices that carry no settings. The position of the word becomes an enum value by a plain
// cast, as objectives() in run.cpp does, so the enum has to list its values in the same order.
struct WordList {
    std::string_view name;
    Names words;
};

// ---- matchers

// The field index of `key`, or "unknown field `{}`, expected {}" /
// "unknown field `{}`, there are no fields".
Read<std::size_t> match_key(Names keys, std::string_view key);
// The position of `word`, or "unknown variant `{}`, expected {}" /
// "unknown variant `{}`, there are no variants".
Read<std::size_t> match_word(Names words, std::string_view word);
// The same on raw bytes; a rejection shows them decoded as UTF-8 with each
// invalid sequence replaced by U+FFFD.
Read<std::size_t> match_bytes(Names words, std::span<const std::uint8_t> bytes);
// The same for a key given as raw bytes; a miss is reported as an unknown field rather than an
// unknown variant.
Read<std::size_t> match_key_bytes(Names keys, std::span<const std::uint8_t> bytes);
// A kind given by its position (nested tagged records only).
Read<std::size_t> match_index(const TaggedSpec& spec, std::uint64_t index);
// Valid UTF-8 comes back unchanged. A sequence cut off by the end of the input yields one
// replacement character, not one for each byte.
std::string lossy_utf8(std::span<const std::uint8_t> bytes);

// ---- expecting texts

// "tournament" -> "Tournament", "open_es" -> "OpenEs".
std::string kind_name(std::string_view word);
// "internally tagged enum Select"
std::string tagged_expecting(const TaggedSpec& spec);
// "variant index 0 <= i < 9"
std::string index_expecting(const TaggedSpec& spec);
// "struct variant Select::Tournament", "struct Ga", "unit variant Acquisition::ExpectedImprovement"
std::string kind_expecting(const TaggedSpec& spec, std::size_t kind);
// "{expecting} with N elements" ("element" for one).
std::string length_text(std::string_view expecting, std::size_t keys);

inline constexpr std::string_view field_identifier = "field identifier";
inline constexpr std::string_view variant_identifier = "variant identifier";

namespace vocab {

using K = std::string_view;
// N is written by hand at each list. Too many names do not compile, but too few leave empty names
// at the end, and an empty key would then match one of them. Change N together with the names.
template <std::size_t N>
using L = std::array<std::string_view, N>;

// ---- records
inline constexpr L<4> run{"genome", "algorithm", "objectives", "stop"};
// stop_field switches on these positions, from generations at 0 to stagnation at 4.
// read_record_text marks the keys it has seen in the bits of a 64-bit word, so a list read through
// it can hold at most 64 keys.
inline constexpr L<5> stop{"generations", "evaluations", "target", "seconds", "stagnation"};
inline constexpr L<4> gp{"primitives", "max_depth", "max_size", "init"};
// Positions belong to one list only: seed is 1 here, 12 in neat and 11 in bo. An index must never
// be carried from one record's reader to another's.
inline constexpr L<10> ga{"population_size", "seed", "select", "crossover", "mutate",
                          "crossover_rate", "mutation_rate", "scheme", "parallel_breeding", "initial_genomes"};
// The key here is "selection", as in es, while ga has "select". With no aliases, either one used
// in the other's place is an unknown field.
inline constexpr L<13> neat{"population_size", "compatibility", "weight_mutation", "weight_deviations",
                            "structural_mutation", "reproduction", "selection", "stagnation",
                            "activation", "feed_forward", "initial", "sharing", "seed"};
inline constexpr L<7> de{"population_size", "seed", "l_shade", "strategy", "control", "restarts", "parallel_breeding"};
inline constexpr L<12> bo{"initial_points", "initial_genomes", "acquisition", "kernel",
                          "noise", "output", "raw_samples", "acquisition_starts",
                          "hyperparameter_starts", "batch", "fantasy", "seed"};
// Four of these keys also occur in ga but at other positions: crossover is 0 here and 3 there.
inline constexpr L<5> variation{"crossover", "mutate", "crossover_rate", "mutation_rate", "eliminate_duplicates"};
inline constexpr L<2> current_to_pbest{"p", "archive"};
// Differs from current_to_pbest only in its first key, so "p" is refused here and "max_p" there.
inline constexpr L<2> current_to_pbest_random_p{"max_p", "archive"};
// The key list with f and cr. The noise kind whose word is "fixed" does not use it; that one takes
// variance.
inline constexpr L<2> fixed{"f", "cr"};
inline constexpr L<3> dither{"min_f", "max_f", "cr"};
inline constexpr L<1> jade{"c"};
inline constexpr L<1> shade{"memory"};
inline constexpr L<2> on_stagnation{"tolerance", "patience"};
inline constexpr L<4> custom_coefficients{"reflection", "expansion", "contraction", "shrink"};

// ---- keys of kinds
inline constexpr L<0> none{};
inline constexpr L<1> length{"length"};
inline constexpr L<1> bounds{"bounds"};
inline constexpr L<2> adaptive_real{"bounds", "initial_step"};
inline constexpr L<2> network{"inputs", "outputs"};
inline constexpr L<1> depths{"depths"};
inline constexpr L<9> es{"parents", "offspring", "recombination", "rho", "selection",
                         "step_sizes", "initial_step", "parallel_breeding", "seed"};
inline constexpr L<5> islands{"islands", "topology", "interval", "migrants", "seed"};
inline constexpr L<6> cmaes{"population_size", "seed", "restarts", "initial_step", "covariance", "min_step"};
inline constexpr L<3> pso{"population_size", "seed", "ring"};
inline constexpr L<8> open_es{"population_size", "sigma", "optimizer", "weight_decay",
                              "evaluate_mean", "initial_mean", "parallel_breeding", "seed"};
inline constexpr L<5> local_search{"seed", "neighbor", "neighbors", "acceptance", "restart"};
inline constexpr L<8> first_order{"step", "gradients", "difference_step", "gradient_tolerance",
                                  "step_tolerance", "restarts", "initial_genome", "seed"};
// initial_step and initial_step_absolute are separate keys, at 1 and 2. Key matching does not stop
// both from being given, since it looks at one name at a time.
inline constexpr L<8> nelder_mead{"coefficients", "initial_step", "initial_step_absolute", "tolerance",
                                  "restarts", "speculative", "initial_genome", "seed"};
// "mma" names an algorithm at position 12 of algorithm_kinds and also a value at position 0 of
// mma_method. The two are matched against different lists and never meet.
inline constexpr L<12> mma{"method", "asymptote_initial", "asymptote_decrease", "asymptote_increase",
                           "move_limit", "constraint_cost", "kkt_tolerance", "step_tolerance",
                           "restoration", "parallel_sums", "initial_genome", "seed"};
inline constexpr L<10> lbfgsb{"memory", "gradients", "difference_step", "gradient_tolerance",
                              "function_tolerance", "max_line_search", "restarts", "keep_pairs",
                              "initial_genome", "seed"};
inline constexpr L<4> continuation{"algorithm", "stages", "generations", "keep"};
inline constexpr L<4> nsga2{"population_size", "seed", "variation", "initial_genomes"};
inline constexpr L<4> nsga3{"reference_directions", "population_size", "seed", "variation"};
inline constexpr L<3> spea2{"population_size", "seed", "variation"};
inline constexpr L<7> moead{"weights", "neighbors", "neighbor_mating", "max_replacements",
                            "decomposition", "seed", "variation"};
inline constexpr L<4> sms_emoa{"population_size", "offspring", "seed", "variation"};
inline constexpr L<1> size{"size"};
inline constexpr L<1> pressure{"pressure"};
inline constexpr L<1> fraction{"fraction"};
inline constexpr L<2> lexicographic_tournament{"size", "bucket_ratio"};
// Same order as the members of Select::DoubleTournament; the last key takes a truth value where
// the others take numbers.
inline constexpr L<3> double_tournament{"fitness_size", "parsimony", "size_first"};
// The value under "select" is a whole selection of its own, which is how one tarpeian can wrap
// another.
inline constexpr L<2> tarpeian{"select", "rate"};
inline constexpr L<1> points{"points"};
inline constexpr L<1> eta{"eta"};
inline constexpr L<1> alpha{"alpha"};
inline constexpr L<1> internal_rate{"internal_rate"};
// Shared by the mutations bit_flip, uniform and point, so a key added here is accepted by all
// three. The two lists below keep rate at 0 and count at 1 and put their own key at 2.
inline constexpr L<2> rate_count{"rate", "count"};
inline constexpr L<3> rate_count_sigma{"rate", "count", "sigma"};
inline constexpr L<3> rate_count_eta{"rate", "count", "eta"};
inline constexpr L<1> count{"count"};
inline constexpr L<2> self_adaptive{"learning_rate", "min_step"};
inline constexpr L<1> max_depth{"max_depth"};
inline constexpr L<1> sigma{"sigma"};
inline constexpr L<1> mutations{"mutations"};
inline constexpr L<1> elitism{"elitism"};
inline constexpr L<1> replacements{"replacements"};
// Serves both mu_plus_lambda and mu_comma_lambda, which differ only in their word.
inline constexpr L<1> lambda{"lambda"};
inline constexpr L<2> annealing{"initial_temperature", "cooling"};
inline constexpr L<1> tenure{"tenure"};
inline constexpr L<1> learning_rate{"learning_rate"};
// Used by the momentum and nesterov steps. The sgd list has the same two names but belongs to the
// optimizer kinds, so the two can change independently.
inline constexpr L<2> momentum{"learning_rate", "momentum"};
// Includes epsilon, which the adam list of the optimizer kinds lacks. The word "adam" therefore
// accepts epsilon as a first-order step and refuses it as an optimizer.
inline constexpr L<4> adam_step{"learning_rate", "beta1", "beta2", "epsilon"};
inline constexpr L<5> adamw_step{"learning_rate", "beta1", "beta2", "epsilon", "weight_decay"};
inline constexpr L<3> adam{"learning_rate", "beta1", "beta2"};
inline constexpr L<2> sgd{"learning_rate", "momentum"};
inline constexpr L<1> xi{"xi"};
inline constexpr L<1> beta{"beta"};
inline constexpr L<1> variance{"variance"};
inline constexpr L<1> min{"min"};
inline constexpr L<1> theta{"theta"};

// ---- kinds
inline constexpr std::array<Kind, 7> genome_kinds{{
    {"binary", length}, {"integer", bounds}, {"real", bounds}, {"permutation", length},
    {"adaptive_real", adaptive_real}, {"network", network}, {"gp", gp, "Gp"},
}};
// The three kinds take the same single key, so only the word tells them apart.
inline constexpr std::array<Kind, 3> init_kinds{{{"full", depths}, {"grow", depths}, {"ramped_half_and_half", depths}}};
// Four kinds, ga, neat, de and bo, name a record of their own; the rest are described by their
// word. A kind inserted in the middle shifts the index of each one after it, so new kinds disturb
// least at the end.
inline constexpr std::array<Kind, 20> algorithm_kinds{{
    {"ga", ga, "Ga"}, {"neat", neat, "Neat"}, {"de", de, "De"}, {"es", es},
    {"islands", islands}, {"cmaes", cmaes}, {"pso", pso}, {"open_es", open_es},
    {"local_search", local_search}, {"first_order", first_order}, {"bo", bo, "Bo"},
    {"nelder_mead", nelder_mead}, {"mma", mma}, {"lbfgsb", lbfgsb}, {"continuation", continuation},
    {"nsga2", nsga2}, {"nsga3", nsga3}, {"spea2", spea2}, {"moead", moead}, {"sms_emoa", sms_emoa},
}};
// `none` here is the empty key list: the three kinds that use it refuse any setting with "there
// are no fields". The order is that of Select::Kind, with lexicographic_tournament at 6.
inline constexpr std::array<Kind, 9> select_kinds{{
    {"tournament", size}, {"rank", pressure}, {"roulette", none}, {"stochastic_universal_sampling", none},
    {"truncation", fraction}, {"random", none}, {"lexicographic_tournament", lexicographic_tournament},
    {"double_tournament", double_tournament}, {"tarpeian", tarpeian},
}};
// In {"none", none} the first is the word a configuration uses and the second the empty key list;
// the other uses of `none` are only the key list.
inline constexpr std::array<Kind, 12> crossover_kinds{{
    {"uniform", none}, {"point", points}, {"none", none}, {"simulated_binary", eta},
    {"blend", alpha}, {"arithmetic", none}, {"order", none}, {"partially_mapped", none},
    {"cycle", none}, {"edge_recombination", none}, {"subtree", internal_rate}, {"one_point", none},
}};
// Words repeat between this list and the crossovers at other positions: "uniform" is 1 here and 0
// there, "subtree" 9 and 10. An index means nothing without its spec.
inline constexpr std::array<Kind, 15> mutate_kinds{{
    {"bit_flip", rate_count}, {"uniform", rate_count}, {"gaussian", rate_count_sigma},
    {"polynomial", rate_count_eta}, {"swap", count}, {"inversion", none}, {"insertion", none},
    {"scramble", none}, {"self_adaptive", self_adaptive}, {"subtree", max_depth},
    {"point", rate_count}, {"hoist", none}, {"shrink", none}, {"constant", sigma}, {"mutations", mutations},
}};
inline constexpr std::array<Kind, 4> scheme_kinds{{
    {"generational", elitism}, {"steady_state", replacements}, {"mu_plus_lambda", lambda}, {"mu_comma_lambda", lambda},
}};
inline constexpr std::array<Kind, 4> acceptance_kinds{{
    {"improving", none}, {"not_worse", none}, {"annealing", annealing}, {"tabu", tenure},
}};
inline constexpr std::array<Kind, 5> first_order_step_kinds{{
    {"gradient", learning_rate}, {"momentum", momentum}, {"nesterov", momentum},
    {"adam", adam_step}, {"adamw", adamw_step},
}};
inline constexpr std::array<Kind, 2> optimizer_kinds{{{"adam", adam}, {"sgd", sgd}}};
// The {} is an empty record name, there only so that `true` reaches `bare`. The last two kinds
// leave it false and are read with their one key, xi or beta.
inline constexpr std::array<Kind, 4> acquisition_kinds{{
    {"expected_improvement", none, {}, true}, {"log_expected_improvement", none, {}, true},
    {"probability_of_improvement", xi}, {"upper_confidence_bound", beta},
}};
inline constexpr std::array<Kind, 2> noise_kinds{{{"fixed", variance}, {"learned", min}}};
// "tchebycheff" has no keys but is not bare, so it is described as "struct variant
// Decomposition::Tchebycheff".
inline constexpr std::array<Kind, 2> decomposition_kinds{{{"tchebycheff", none}, {"pbi", theta}}};

// ---- plain words
inline constexpr L<2> objective{"maximize", "minimize"};
inline constexpr L<2> recombination{"intermediate", "dominant"};
inline constexpr L<2> es_selection{"comma", "plus"};
inline constexpr L<2> step_sizes{"one", "per_gene"};
inline constexpr L<4> topology{"ring", "fully_connected", "random", "isolated"};
// The full set of restart words. The de list below has its own, with "never" alone.
inline constexpr L<4> restarts{"never", "ipop", "bipop", "stop"};
inline constexpr L<2> covariance{"full", "diagonal"};
inline constexpr L<4> gradient_source{"auto", "supplied", "forward", "central"};
inline constexpr L<2> mma_method{"mma", "gcmma"};
inline constexpr L<2> keep{"state", "point"};
inline constexpr L<2> kernel_name{"matern52", "squared_exponential"};
inline constexpr L<2> bo_output{"standardize", "log"};
// The liar words are spelled with hyphens, unlike the underscores elsewhere, so "liar_min" is an
// unknown variant.
inline constexpr L<4> bo_fantasy{"believer", "liar-min", "liar-mean", "liar-max"};
// "fully_connected" is also a topology, at position 1 there and 0 here, so the two need separate
// enums.
inline constexpr L<2> neat_initial{"fully_connected", "unconnected"};
inline constexpr L<2> neat_sharing{"normalized", "raw"};
inline constexpr L<5> activation_name{"identity", "tanh", "sigmoid", "relu", "steep_sigmoid"};
inline constexpr L<2> de_strategy_name{"rand1", "best1"};
// With a single word, any other restart choice, "ipop" included, is refused as an unknown variant.
inline constexpr L<1> de_restarts_name{"never"};
inline constexpr L<2> nelder_mead_coefficients_name{"adaptive", "standard"};

}  // namespace vocab

// ---- the tagged records
inline constexpr TaggedSpec genome_spec{"Genome", vocab::genome_kinds};
// The name in a spec is plain text for messages and takes no part in matching. Nothing ties it to
// a C++ type, so renaming a type leaves the messages as they were until the text is changed too.
inline constexpr TaggedSpec init_spec{"Init", vocab::init_kinds};
inline constexpr TaggedSpec algorithm_spec{"Algorithm", vocab::algorithm_kinds};
// Select::spec refers to this object, and the kind count in its messages, 9, comes from the array
// itself.
inline constexpr TaggedSpec select_spec{"Select", vocab::select_kinds};
inline constexpr TaggedSpec crossover_spec{"Crossover", vocab::crossover_kinds};
inline constexpr TaggedSpec mutate_spec{"Mutate", vocab::mutate_kinds};
inline constexpr TaggedSpec scheme_spec{"Scheme", vocab::scheme_kinds};
inline constexpr TaggedSpec acceptance_spec{"Acceptance", vocab::acceptance_kinds};
inline constexpr TaggedSpec first_order_step_spec{"FirstOrderStep", vocab::first_order_step_kinds};
inline constexpr TaggedSpec optimizer_spec{"Optimizer", vocab::optimizer_kinds};
inline constexpr TaggedSpec acquisition_spec{"Acquisition", vocab::acquisition_kinds};
// Messages show "NoiseConfig", not the name of the array or of the key.
inline constexpr TaggedSpec noise_spec{"NoiseConfig", vocab::noise_kinds};
inline constexpr TaggedSpec decomposition_spec{"Decomposition", vocab::decomposition_kinds};

// ---- the plain-word choices
inline constexpr WordList objective_words{"Objective", vocab::objective};
inline constexpr WordList recombination_words{"Recombination", vocab::recombination};
inline constexpr WordList es_selection_words{"EsSelection", vocab::es_selection};
inline constexpr WordList step_sizes_words{"StepSizes", vocab::step_sizes};
inline constexpr WordList topology_words{"Topology", vocab::topology};
inline constexpr WordList restarts_words{"Restarts", vocab::restarts};
inline constexpr WordList covariance_words{"Covariance", vocab::covariance};
inline constexpr WordList gradient_source_words{"GradientSource", vocab::gradient_source};
inline constexpr WordList mma_method_words{"MmaMethod", vocab::mma_method};
inline constexpr WordList keep_words{"Keep", vocab::keep};
inline constexpr WordList kernel_name_words{"KernelName", vocab::kernel_name};
inline constexpr WordList bo_output_words{"BoOutput", vocab::bo_output};
inline constexpr WordList bo_fantasy_words{"BoFantasy", vocab::bo_fantasy};
inline constexpr WordList neat_initial_words{"NeatInitial", vocab::neat_initial};
inline constexpr WordList neat_sharing_words{"NeatSharing", vocab::neat_sharing};
inline constexpr WordList activation_name_words{"ActivationName", vocab::activation_name};
inline constexpr WordList de_strategy_name_words{"DeStrategyName", vocab::de_strategy_name};
inline constexpr WordList de_restarts_name_words{"DeRestartsName", vocab::de_restarts_name};
inline constexpr WordList nelder_mead_coefficients_name_words{"NelderMeadCoefficientsName",
                                                              vocab::nelder_mead_coefficients_name};

}  // namespace varnexis_py::config
