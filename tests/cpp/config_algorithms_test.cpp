/*
 * Checks how JSON descriptions of optimisation algorithms are read into typed records, and what
 * message each kind of bad input gives. Tables of cases go through one helper: accepted texts are
 * read as a bare algorithm, while rejected ones are wrapped in a run configuration so that the
 * message also carries the setting's name and position. A second helper reads a text and hands
 * back one typed record, whose fields the tests compare with expected values. A set of larger
 * examples is also rewritten with its keys reversed and as an array, and both rewrites must read
 * equal to the original. The tests share no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "config/algorithm.hpp"
#include "config/frame.hpp"
#include "config/run.hpp"

namespace vc = varnexis_py::config;
using vc::BufferedValue;

namespace {

using vc::Algorithm;

// Reads in two steps: the text is parsed into a buffered value, then the tag in that value selects
// the record to fill. Syntax errors come out of the first step and errors about kinds, fields and
// types out of the second, and both reach the caller through the same result type.
vc::Read<Algorithm> read_algorithm(std::string_view text) {
    auto v = vc::parse(text);
    // The parse result and the returned result hold different value types, so the error has to be
    // taken out and wrapped again rather than returned as it is.
    if (!v) return std::unexpected(std::move(v).error());
    // The buffered value is local and is destroyed on return, so the algorithm handed back must
    // own whatever it took from it.
    return vc::tagged<Algorithm>(*v);
}

// Reads a text and takes out the record of type T. On failure it returns a default T instead of
// stopping, so T must be default constructible and the caller's own expectations still run after
// the failure is recorded here.
template <class T>
T read_as(std::string_view text) {
    // An EXPECT is used below because the ASSERT macros return without a value, which a function
    // returning T cannot do.
    auto r = read_algorithm(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().text());
    // The kind is tested before std::get, which would throw on a mismatch and end the test with an
    // exception instead of a comparison.
    if (!r || !std::holds_alternative<T>(r->kind)) return T{};
    return std::get<T>(r->kind);
}

// One row of a table for check. For a rejected text, expected holds only the reader's own message;
// the prefix naming the setting and the suffix with line and column are added by check, so rows
// stay independent of how their text is laid out.
struct Case {
    std::string text;
    std::string expected;  // "ok" or the failure's text
};

// Reads each algorithm as the "algorithm" of a run configuration. A failure
// below the algorithm's tag names the member "algorithm" and stands where the
// reader stopped: past the closing brace of the run.
void check(const std::vector<Case>& cases) {
    // A rejected text that reads successfully trips the ASSERT below and returns from this
    // function, so the remaining rows of that table are not tried. The EXPECT checks let the loop
    // go on to the next row.
    for (const auto& c : cases) {
        if (c.expected == "ok") {
            // Accepted texts are read without the surrounding run, so "ok" means only that the
            // record itself can be read. Limits that apply to a run as a whole are not tested by
            // such a row.
            auto r = read_algorithm(c.text);
            // The streamed message is evaluated only when the expectation fails, so error() is not
            // called on a result that holds a value.
            EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().text();
            continue;
        }
        const std::string run = R"({"algorithm": )" + c.text + "}";
        // Raw string cases may span several source lines, and those line breaks are part of the
        // JSON. The position is therefore computed from the finished run rather than written in
        // the table, which lets a case be wrapped or indented differently without changing its
        // expected message.
        const auto last_line = run.rfind('\n');
        const auto line = 1 + std::count(run.begin(), run.end(), '\n');
        // Columns count from 1 and the reader has just consumed the final brace, so the column
        // equals the number of characters on the last line. Without a line break that is the whole
        // size; otherwise it is what follows the last break, with indentation and the closing
        // brace included.
        const auto column = last_line == std::string::npos ? run.size() : run.size() - last_line - 1;
        auto r = vc::read_with_path(run);
        ASSERT_FALSE(r.has_value()) << c.text;
        // The whole message is compared, so a change in wording, in the order of listed names or
        // in the reported position fails the row.
        EXPECT_EQ(r.error().text(), std::string("invalid setting `algorithm`: ") + c.expected + " at line " +
                                        std::to_string(line) + " column " + std::to_string(column))
            << c.text;
    }
}

// The same algorithm object with its keys reversed, and in its array form
// (the kind, then every key's value in declaration order, null for the absent).
std::vector<BufferedValue> other_forms(const BufferedValue& object) {
    // The tag is split from the settings because it takes a different place in each form: last in
    // the reversed object, first in the array.
    std::string kind;
    BufferedValue::Object rest;
    for (const auto& m : object.as_object()) {
        if (m.key == "type") kind = m.value.as_string();
        else rest.push_back(m);
    }
    // The declaration order comes from the reader's own table of kinds, not from the example,
    // because an array has no key names and its values are matched by position alone.
    const auto& kinds = vc::algorithm_spec.kinds;
    // The iterator is dereferenced directly, so the kind must be a word in that table. The caller
    // meets this by reading the original object successfully, with its tag written as a word,
    // before asking for other forms.
    auto keys = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.word == kind; })->keys;
    // Reversing only the settings and then appending the tag puts "type" at the very end. The
    // reader therefore meets all the settings before it knows which record they belong to, and has
    // to hold them until the tag turns up.
    BufferedValue::Object reversed(rest.rbegin(), rest.rend());
    reversed.push_back({"type", BufferedValue::string(kind)});
    // For {"type": "pso", "population_size": 30, "seed": 2, "ring": 1} the array becomes ["pso",
    // 30, 2, 1], while the reversed object lists ring, seed, population_size and then type.
    BufferedValue::Array array{BufferedValue::string(kind)};
    for (auto key : keys) {
        // Keys missing from the example must still take up a place, otherwise later values would
        // shift into the wrong fields. The bo example that sets only batch becomes the kind
        // followed by twelve values, eleven of them null.
        auto it = std::find_if(rest.begin(), rest.end(), [&](const auto& m) { return m.key == key; });
        array.push_back(it == rest.end() ? BufferedValue::null() : std::as_const(it->value));
    }
    return {BufferedValue::object(std::move(reversed)), BufferedValue::array(std::move(array))};
}

}  // namespace

// Reads each example as written, then in its two rewritten forms, and requires equal records. This
// ties the declared key order to the order in which array values are assigned: if the two
// disagreed, a value would land in another field or fail to read.
TEST(AlgorithmRecords, AnyKeyOrderAndTheArrayFormReadAlike) {
    // Only the outermost object is rewritten; nested settings are carried over unchanged. Some
    // examples therefore mix forms on purpose, such as a first_order whose step is already an
    // array, or a variation given as an array holding both arrays and objects. The kinds ga,
    // islands and local_search do not appear here.
    const char* full[] = {
        R"({"type": "de", "population_size": 40, "seed": 7, "l_shade": 9000, "strategy": {"p": 0.11, "archive": 2.6},
            "control": {"memory": 6}, "restarts": [1e-8, 50], "parallel_breeding": true})",
        R"({"type": "es", "parents": 5, "offspring": 35, "recombination": "dominant", "rho": 2, "selection": "plus",
            "step_sizes": "per_gene", "initial_step": 0.25, "parallel_breeding": false, "seed": 3})",
        R"({"type": "cmaes", "population_size": 12, "seed": 1, "restarts": "bipop", "initial_step": 0.3,
            "covariance": "diagonal", "min_step": 1e-9})",
        R"({"type": "pso", "population_size": 30, "seed": 2, "ring": 1})",
        R"({"type": "open_es", "population_size": 50, "sigma": 0.1, "optimizer": {"type": "sgd", "momentum": 0.9,
            "learning_rate": 0.01}, "weight_decay": 0.001, "evaluate_mean": true, "initial_mean": [0, 0.5],
            "parallel_breeding": true, "seed": 4})",
        R"({"type": "nelder_mead", "coefficients": [1, 2, 0.5, 0.5], "initial_step": 0.1, "initial_step_absolute": 2,
            "tolerance": 1e-10, "restarts": 3, "speculative": true, "initial_genome": [1, 2], "seed": 5})",
        R"({"type": "first_order", "step": ["adamw", 0.01, null, 0.999, null, 0.1], "gradients": "central",
            "difference_step": 1e-6, "gradient_tolerance": 1e-8, "step_tolerance": 1e-12, "restarts": 1,
            "initial_genome": [0.5], "seed": 6})",
        R"({"type": "mma", "method": "gcmma", "asymptote_initial": 0.5, "asymptote_decrease": 0.7,
            "asymptote_increase": 1.2, "move_limit": 0.1, "constraint_cost": 1000, "kkt_tolerance": 1e-6,
            "step_tolerance": 1e-9, "restoration": true, "parallel_sums": false, "initial_genome": [], "seed": 8})",
        R"({"type": "lbfgsb", "memory": 10, "gradients": "supplied", "difference_step": 1e-7,
            "gradient_tolerance": 1e-5, "function_tolerance": 1e-12, "max_line_search": 20, "restarts": 2,
            "keep_pairs": true, "initial_genome": [3, 4], "seed": 9})",
        R"({"type": "bo", "initial_points": 8, "initial_genomes": [[0, 1], [2, 3]], "acquisition":
            {"type": "upper_confidence_bound", "beta": 2}, "kernel": "squared_exponential", "noise": ["learned", 1e-6],
            "output": "log", "raw_samples": 512, "acquisition_starts": 5, "hyperparameter_starts": 3, "batch": 4,
            "fantasy": "liar-mean", "seed": 10})",
        R"({"type": "neat", "population_size": 150, "compatibility": [1, 1, 0.4, 3], "weight_mutation": [0.8, 0.1],
            "weight_deviations": [0.5, 1], "structural_mutation": [0.03, 0.05], "reproduction": [0.25, 0.001, 0.75],
            "selection": [5, 0.2], "stagnation": 15, "activation": "steep_sigmoid", "feed_forward": false,
            "initial": "unconnected", "sharing": "raw", "seed": 11})",
        R"({"type": "continuation", "algorithm": {"type": "lbfgsb", "memory": 5}, "stages": 4, "generations": 100,
            "keep": "point"})",
        R"({"type": "nsga2", "population_size": 100, "seed": 1, "variation": {"crossover": {"type": "simulated_binary",
            "eta": 15}, "mutate": ["polynomial", null, 1, 20], "crossover_rate": 0.9, "mutation_rate": 0.1,
            "eliminate_duplicates": true}, "initial_genomes": [{"nodes": [{"Primitive": 0}]}]})",
        R"({"type": "nsga3", "reference_directions": [[1, 0], [0.5, 0.5], [0, 1]], "population_size": 92, "seed": 2,
            "variation": [["uniform"], {"type": "bit_flip", "rate": 0.01}, null, null, null]})",
        R"({"type": "spea2", "population_size": 50, "seed": 3, "variation": {"crossover": {"type": "order"},
            "mutate": {"type": "swap", "count": 1}}})",
        R"({"type": "moead", "weights": [[1, 0], [0, 1]], "neighbors": 10, "neighbor_mating": 0.9,
            "max_replacements": 2, "decomposition": ["pbi", 5], "seed": 4, "variation": {"crossover":
            {"type": "blend", "alpha": 0.5}, "mutate": {"type": "gaussian", "count": 1, "sigma": 0.1}}})",
        R"({"type": "sms_emoa", "population_size": 20, "offspring": 1, "seed": 5, "variation": [["point", 2],
            ["uniform", 0.1, null], 0.8, null, false]})",
        // Absent settings read as nulls in the array form.
        R"({"type": "bo", "batch": 2})",
        R"({"type": "open_es", "population_size": 2})",
    };
    for (const char* text : full) {
        // The parsed value is kept because it serves twice: it is read for the reference record
        // and it is the source of the rewritten forms.
        auto v = vc::parse(text);
        ASSERT_TRUE(v.has_value()) << text;
        auto base = vc::tagged<Algorithm>(*v);
        // This must hold before the other forms are built, since they look the kind up without a
        // check and are compared with this record.
        ASSERT_TRUE(base.has_value()) << text << ": " << base.error().text();
        for (const auto& form : other_forms(*v)) {
            auto again = vc::tagged<Algorithm>(form);
            // The rewritten form is written back to text for the message, because the original
            // text would not show the key order or array that failed.
            ASSERT_TRUE(again.has_value()) << vc::write(form) << ": " << again.error().text();
            EXPECT_TRUE(*again == *base) << vc::write(form);
        }
    }
}

// Covers the de record, whose strategy, control and restarts are choices without a tag: the shape
// of the value alone decides which alternative is read.
TEST(AlgorithmRecords, DifferentialEvolution) {
    // Array lengths leave out the kind, so "de" with six nulls is length 6 against seven settings.
    // Too few values name the record that was expected, while too many report only the allowed
    // count. A null still counts as an occurrence of its key, which makes "seed": null followed by
    // "seed": 1 a duplicate. For the untagged choices, a missing key, an extra key and a wrong
    // number type all end in the same message.
    check({
        {R"({"type": "de"})", "ok"},
        {R"(["de", null, null, null, null, null, null, null])", "ok"},
        {R"({"type": "de", "l_shade": 0, "strategy": null, "control": null, "restarts": null})", "ok"},
        {R"({"type": "de", "population_size": -5})", "invalid value: integer `-5`, expected usize"},
        {R"({"type": "de", "seed": null, "seed": 1})", "duplicate field `seed`"},
        {R"({"type": "de", "Seed": 1})",
         "unknown field `Seed`, expected one of `population_size`, `seed`, `l_shade`, `strategy`, `control`, "
         "`restarts`, `parallel_breeding`"},
        {R"(["de", null, null, null, null, null, null])", "invalid length 6, expected struct De with 7 elements"},
        {R"(["de", null, null, null, null, null, null, null, null])", "invalid length 8, expected 7 elements in sequence"},
        // A bad value inside an untagged choice shows only the choice's own message.
        {R"({"type": "de", "strategy": "Best1"})", "data did not match any variant of untagged enum DeStrategy"},
        {R"({"type": "de", "strategy": {"best1": {}}})", "data did not match any variant of untagged enum DeStrategy"},
        {R"({"type": "de", "strategy": {"p": 0.1}})", "data did not match any variant of untagged enum DeStrategy"},
        {R"({"type": "de", "strategy": {"p": 0.1, "archive": 1.0, "max_p": 0.2}})",
         "data did not match any variant of untagged enum DeStrategy"},
        {R"({"type": "de", "control": {"memory": 6.5}})", "data did not match any variant of untagged enum DeControl"},
        {R"({"type": "de", "control": {"min_f": 0.4, "cr": 0.9}})",
         "data did not match any variant of untagged enum DeControl"},
        {R"({"type": "de", "control": "fixed"})", "data did not match any variant of untagged enum DeControl"},
        {R"({"type": "de", "restarts": {"never": {}}})", "data did not match any variant of untagged enum DeRestarts"},
        {R"({"type": "de", "restarts": {"tolerance": 1e-8}})",
         "data did not match any variant of untagged enum DeRestarts"},
        {R"({"type": "de", "restarts": {"tolerance": 1e-8, "patience": 50.5}})",
         "data did not match any variant of untagged enum DeRestarts"},
        {R"({"type": "de", "restarts": "ipop"})", "data did not match any variant of untagged enum DeRestarts"},
    });

    // A named alternative can be a plain word or an object with that word as its only key and null
    // as the value. The table above shows that an empty object in place of the null is refused
    // here.
    EXPECT_EQ(read_as<vc::De>(R"({"type": "de", "strategy": {"best1": null}})").strategy,
              vc::DeStrategy{vc::DeStrategyName::Best1});
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping:
    // the comma between 0.2 and 1.0 would otherwise split the macro's arguments.
    EXPECT_EQ(read_as<vc::De>(R"({"type": "de", "strategy": {"max_p": 0.2, "archive": 1}})").strategy,
              (vc::DeStrategy{vc::CurrentToPBestRandomP{0.2, 1.0}}));
    // A bare pair has no key to tell p from max_p, and it reads as the p form. The max_p form
    // therefore needs its key written out, as in the expectation above.
    EXPECT_EQ(read_as<vc::De>(R"({"type": "de", "strategy": [0.2, 1.0]})").strategy,
              (vc::DeStrategy{vc::CurrentToPBest{0.2, 1.0}}));
    // Length picks the alternative for arrays: one number gives Jade and three give Dither. The
    // integer 6 is accepted where a floating point value is stored.
    EXPECT_EQ(read_as<vc::De>(R"({"type": "de", "control": [6]})").control, vc::DeControl{vc::Jade{6.0}});
    EXPECT_EQ(read_as<vc::De>(R"({"type": "de", "control": [0.4, 0.9, 0.9]})").control,
              (vc::DeControl{vc::Dither{0.4, 0.9, 0.9}}));
    // The same word or record choice exists for restarts; a word outside the known names, such as
    // ipop, is refused in the table above although cmaes accepts it.
    EXPECT_EQ(read_as<vc::De>(R"({"type": "de", "restarts": "never"})").restarts,
              vc::DeRestarts{vc::DeRestartsName::Never});
    // The seven values follow the key order listed in the unknown field message: population_size
    // 40, seed absent, l_shade 0, then strategy, control and restarts absent, and
    // parallel_breeding true.
    auto de = read_as<vc::De>(R"(["de", 40, null, 0, null, null, null, true])");
    EXPECT_EQ(de.population_size, 40u);
    // A written zero has to survive as a value. Reading it as absent would lose the difference
    // between a setting given as 0 and one left out.
    EXPECT_EQ(de.l_shade, 0u);
    // These are optional fields, so the expression asks whether a value is present, not whether it
    // is nonzero. A single stray value in the group makes the expectation fail.
    EXPECT_FALSE(de.seed || de.strategy || de.control || de.restarts);
    EXPECT_EQ(de.parallel_breeding, true);
}

// Covers es, cmaes, pso and open_es, including the optimizer nested in open_es, which is chosen by
// its own tag.
TEST(AlgorithmRecords, EvolutionStrategiesAndSwarm) {
    // When several required fields are missing, the first in declaration order is named: an es
    // with nothing set reports parents, and offspring only once parents is given. A negative
    // integer is an invalid value for a count, while 2.5 is an invalid type. The kind of an
    // optimizer may be a word or an index, so 2 is out of range for its two kinds and true is
    // neither. Length messages for these kinds name a variant of Algorithm, where de names its own
    // struct.
    check({
        {R"({"type": "es", "parents": 5, "offspring": 10, "step_sizes": null})", "ok"},
        {R"({"type": "es"})", "missing field `parents`"},
        {R"({"type": "es", "parents": 5})", "missing field `offspring`"},
        {R"({"type": "es", "offspring": 10, "rho": 2})", "missing field `parents`"},
        {R"({"type": "es", "parents": 5, "offspring": 10, "selection": "Plus"})",
         "unknown variant `Plus`, expected `comma` or `plus`"},
        {R"({"type": "es", "parents": 5, "offspring": 10, "recombination": "global"})",
         "unknown variant `global`, expected `intermediate` or `dominant`"},
        {R"(["es", 5, 10, null, null, null, null, null, null])",
         "invalid length 8, expected struct variant Algorithm::Es with 9 elements"},
        {R"({"type": "cmaes"})", "ok"},
        {R"({"type": "cmaes", "restarts": "bipop", "covariance": {"diagonal": null}})", "ok"},
        // A CMA-ES restart policy is a word, not the DE record.
        {R"({"type": "cmaes", "restarts": {"tolerance": 1e-8, "patience": 50}})",
         "invalid value: map, expected map with a single key"},
        {R"({"type": "cmaes", "restarts": "sometimes"})",
         "unknown variant `sometimes`, expected one of `never`, `ipop`, `bipop`, `stop`"},
        {R"({"type": "cmaes", "covariance": "sparse"})", "unknown variant `sparse`, expected `full` or `diagonal`"},
        {R"(["cmaes", null, null, null, null, null, null, null])", "invalid length 7, expected 6 elements in sequence"},
        {R"({"type": "pso"})", "ok"},
        {R"({"type": "pso", "ring": 0})", "ok"},
        {R"({"type": "pso", "ring": -1})", "invalid value: integer `-1`, expected usize"},
        {R"({"type": "pso", "ring": 2.5})", "invalid type: floating point `2.5`, expected usize"},
        {R"({"type": "pso", "inertia": 0.7})", "unknown field `inertia`, expected one of `population_size`, `seed`, `ring`"},
        {R"(["pso"])", "invalid length 0, expected struct variant Algorithm::Pso with 3 elements"},
        {R"({"type": "open_es"})", "missing field `population_size`"},
        {R"({"type": "open_es", "population_size": 10, "initial_mean": []})", "ok"},
        {R"({"type": "open_es", "population_size": 10, "optimizer": {"type": "sgd", "learning_rate": 0.01,
            "momentum": 0.9}})", "ok"},
        {R"({"type": "open_es", "population_size": 10, "optimizer": {"type": "sgd", "learning_rate": 0.01}})",
         "missing field `momentum`"},
        {R"({"type": "open_es", "population_size": 10, "optimizer": {"type": "adam", "learning_rate": 0.01,
            "beta1": 0.9, "beta2": 0.999, "momentum": 0.5}})",
         "unknown field `momentum`, expected one of `learning_rate`, `beta1`, `beta2`"},
        {R"({"type": "open_es", "population_size": 10, "optimizer": {"learning_rate": 0.01}})",
         "missing field `type`"},
        {R"({"type": "open_es", "population_size": 10, "optimizer": "adam"})",
         "invalid type: string \"adam\", expected internally tagged enum Optimizer"},
        {R"({"type": "open_es", "population_size": 10, "optimizer": {"type": "rmsprop"}})",
         "unknown variant `rmsprop`, expected `adam` or `sgd`"},
        {R"({"type": "open_es", "population_size": 10, "optimizer": {"type": 2}})",
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {R"({"type": "open_es", "population_size": 10, "optimizer": {"type": true}})",
         "invalid type: boolean `true`, expected variant identifier"},
        {R"({"type": "open_es", "population_size": 10, "optimizer": ["sgd", 0.1]})",
         "invalid length 1, expected struct variant Optimizer::Sgd with 2 elements"},
        {R"({"type": "open_es", "population_size": 10, "initial_mean": [0, "1"]})",
         "invalid type: string \"1\", expected f64"},
    });

    // The keys come in the opposite order to the declaration, so swapped values would show in the
    // next two checks. The selection uses the single key form with an empty object, which is
    // accepted here although the untagged choices of de refuse it.
    auto es = read_as<vc::Es>(R"({"type": "es", "offspring": 10, "parents": 5, "selection": {"plus": {}}})");
    EXPECT_EQ(es.parents, 5u);
    EXPECT_EQ(es.offspring, 10u);
    EXPECT_EQ(es.selection, vc::EsSelection::Plus);
    EXPECT_FALSE(es.recombination || es.rho || es.step_sizes || es.initial_step || es.parallel_breeding || es.seed);
    // The leading 1 is an index into adam and sgd, so it selects sgd, and 0.5 and 0.9 fill its two
    // fields in order. The integers in initial_mean become doubles.
    auto open_es = read_as<vc::OpenEs>(R"({"type": "open_es", "population_size": 4, "optimizer": [1, 0.5, 0.9],
                                          "initial_mean": [0, 0.5, 1]})");
    EXPECT_EQ(open_es.optimizer, vc::Optimizer{(vc::Optimizer::Sgd{0.5, 0.9})});
    EXPECT_EQ(open_es.initial_mean, (std::vector<double>{0.0, 0.5, 1.0}));
}

// Covers nelder_mead, with its untagged choice of coefficients, and first_order, whose required
// step is chosen by a tag.
TEST(AlgorithmRecords, SimplexAndFirstOrder) {
    // The two nested settings fail differently. Bad coefficients give one general message, because
    // no alternative matched, while a bad step is reported precisely, because its tag has already
    // fixed which fields are expected. Optional fields may be left out of an object, so adam alone
    // is accepted and adamw lacks only weight_decay, but an array needs a place for each field:
    // adamw with four nulls is too short for its five.
    check({
        {R"({"type": "nelder_mead"})", "ok"},
        {R"({"type": "nelder_mead", "coefficients": null, "initial_step": 0.1, "initial_step_absolute": 2})", "ok"},
        {R"({"type": "nelder_mead", "coefficients": "Adaptive"})",
         "data did not match any variant of untagged enum NelderMeadCoefficients"},
        {R"({"type": "nelder_mead", "coefficients": {"reflection": 1, "expansion": 2, "contraction": 0.5}})",
         "data did not match any variant of untagged enum NelderMeadCoefficients"},
        {R"({"type": "nelder_mead", "coefficients": {"reflection": 1, "expansion": 2, "contraction": 0.5,
            "shrink": 0.5, "sigma": 1}})", "data did not match any variant of untagged enum NelderMeadCoefficients"},
        {R"({"type": "nelder_mead", "coefficients": ["standard"]})",
         "data did not match any variant of untagged enum NelderMeadCoefficients"},
        {R"({"type": "nelder_mead", "restarts": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"type": "nelder_mead", "seed": 2.5})", "invalid type: floating point `2.5`, expected u64"},
        {R"(["nelder_mead", null, null])", "invalid length 2, expected struct variant Algorithm::NelderMead with 8 elements"},
        {R"({"type": "first_order"})", "missing field `step`"},
        {R"({"type": "first_order", "step": null})",
         "invalid type: unit value, expected internally tagged enum FirstOrderStep"},
        {R"({"type": "first_order", "step": "adam"})",
         "invalid type: string \"adam\", expected internally tagged enum FirstOrderStep"},
        {R"({"type": "first_order", "step": {"learning_rate": 0.1}})", "missing field `type`"},
        {R"({"type": "first_order", "step": {"type": "sgd"}})",
         "unknown variant `sgd`, expected one of `gradient`, `momentum`, `nesterov`, `adam`, `adamw`"},
        {R"({"type": "first_order", "step": {"type": 5}})", "invalid value: integer `5`, expected variant index 0 <= i < 5"},
        {R"({"type": "first_order", "step": {"type": "adam"}})", "ok"},
        {R"({"type": "first_order", "step": {"type": "adamw"}})", "missing field `weight_decay`"},
        {R"({"type": "first_order", "step": {"type": "gradient"}})", "missing field `learning_rate`"},
        {R"({"type": "first_order", "step": {"type": "nesterov"}})", "missing field `learning_rate`"},
        {R"({"type": "first_order", "step": {"type": "momentum", "learning_rate": 0.1}})", "missing field `momentum`"},
        {R"({"type": "first_order", "step": {"type": "gradient", "learning_rate": 0.1, "momentum": 0.9}})",
         "unknown field `momentum`, expected `learning_rate`"},
        {R"({"type": "first_order", "step": {"type": "momentum", "learning_rate": 0.1, "momentum": 0.9,
            "beta1": 0.9}})", "unknown field `beta1`, expected `learning_rate` or `momentum`"},
        {R"({"type": "first_order", "step": ["momentum", 0.1]})",
         "invalid length 1, expected struct variant FirstOrderStep::Momentum with 2 elements"},
        {R"({"type": "first_order", "step": ["nesterov"]})",
         "invalid length 0, expected struct variant FirstOrderStep::Nesterov with 2 elements"},
        {R"({"type": "first_order", "step": ["adamw", null, null, null, null]})",
         "invalid length 4, expected struct variant FirstOrderStep::Adamw with 5 elements"},
        {R"({"type": "first_order", "step": ["gradient", 0.1, 0.2]})", "invalid length 2, expected 1 element in sequence"},
        // Ranges are the builders' business.
        {R"({"type": "first_order", "step": {"type": "gradient", "learning_rate": -1}})", "ok"},
        {R"({"type": "first_order", "step": ["gradient", 0.1], "gradients": "central", "difference_step": 1e-6})",
         "ok"},
        {R"({"type": "first_order", "step": ["gradient", 0.1], "gradients": "Central"})",
         "unknown variant `Central`, expected one of `auto`, `supplied`, `forward`, `central`"},
        {R"({"type": "first_order", "step": ["gradient", 0.1], "restarts": 2.5})",
         "invalid type: floating point `2.5`, expected u64"},
        {R"({"type": "first_order", "step": ["gradient", 0.1], "seed": -1})",
         "invalid value: integer `-1`, expected u64"},
    });

    using Coefficients = vc::NelderMeadCoefficients;
    // Expected by both the keyed and the positional spelling below, so the two must assign
    // reflection, expansion, contraction and shrink to the same members.
    const vc::CustomCoefficients custom{1.0, 2.0, 0.5, 0.5};
    EXPECT_EQ(read_as<vc::NelderMead>(R"({"type": "nelder_mead", "coefficients": {"reflection": 1, "expansion": 2,
              "contraction": 0.5, "shrink": 0.5}})").coefficients, Coefficients{custom});
    EXPECT_EQ(read_as<vc::NelderMead>(R"({"type": "nelder_mead", "coefficients": [1, 2, 0.5, 0.5]})").coefficients,
              Coefficients{custom});
    // As with de, a named alternative may be written as a single key holding null. The bare word
    // inside an array is refused in the table above.
    EXPECT_EQ(read_as<vc::NelderMead>(R"({"type": "nelder_mead", "coefficients": {"standard": null}})").coefficients,
              Coefficients{vc::NelderMeadCoefficientsName::Standard});

    using Step = vc::FirstOrderStep;
    // Places a step in the smallest first_order that can be read, since step is its only required
    // field. The argument has to be a complete JSON value.
    auto step = [](const char* text) {
        return read_as<vc::FirstOrder>(std::string(R"({"type": "first_order", "step": )") + text + "}").step;
    };
    EXPECT_EQ(step(R"(["momentum", 0.1, 0.9])"), Step{(Step::Momentum{0.1, 0.9})});
    EXPECT_EQ(step(R"(["nesterov", 0.1, 0.9])"), Step{(Step::Nesterov{0.1, 0.9})});
    // An adam with no settings must equal a default constructed one, so the fields left out stay
    // empty and no defaults are filled in while reading.
    EXPECT_EQ(step(R"({"type": "adam"})"), Step{Step::Adam{}});
    // Index 4 is the last of the five step kinds, adamw. Only the third and fifth members are set,
    // from beta2 and weight_decay; the other three stay empty, which shows that keys are placed by
    // name and not by the order in which they arrive.
    EXPECT_EQ(step(R"({"type": 4, "weight_decay": 0.01, "beta2": 0.99})"),
              Step{(Step::Adamw{{}, {}, 0.99, {}, 0.01})});
}

// Covers bo, where each of the twelve settings may be absent or null, and its nested acquisition
// and noise choices.
TEST(AlgorithmRecords, BayesianOptimisation) {
    // An acquisition kind without fields ignores other members of its object, so even "xi":
    // "anything" is accepted for expected_improvement. Its array form is stricter and refuses any
    // value after the kind. Kinds that do have fields reject unknown ones, as
    // upper_confidence_bound does with xi. A batch of 0 reads, since only the type and sign are
    // checked here, and words must match exactly, including case and the hyphen in liar-min.
    check({
        {R"({"type": "bo"})", "ok"},
        {R"({"type": "bo", "initial_points": null, "initial_genomes": null, "acquisition": null, "kernel": null,
            "noise": null, "output": null, "raw_samples": null, "acquisition_starts": null,
            "hyperparameter_starts": null, "batch": null, "fantasy": null, "seed": null})", "ok"},
        {R"({"type": "bo", "batch": 0})", "ok"},
        {R"({"type": "bo", "batch": -1})", "invalid value: integer `-1`, expected usize"},
        {R"({"type": "bo", "batch": 2.5})", "invalid type: floating point `2.5`, expected usize"},
        {R"({"type": "bo", "initial_genomes": {}})", "invalid type: map, expected a sequence"},
        {R"({"type": "bo", "initial_genomes": [[0, 1], 2]})", "invalid type: integer `2`, expected a sequence"},
        {R"({"type": "bo", "acquisition": {"type": "expected_improvement", "xi": "anything"}})", "ok"},
        {R"({"type": "bo", "acquisition": ["log_expected_improvement"]})", "ok"},
        {R"({"type": "bo", "acquisition": ["expected_improvement", 0.1]})",
         "invalid length 1, expected 0 elements in sequence"},
        {R"({"type": "bo", "acquisition": {"type": "probability_of_improvement"}})", "missing field `xi`"},
        {R"({"type": "bo", "acquisition": {"type": "upper_confidence_bound", "beta": 2, "xi": 0.1}})",
         "unknown field `xi`, expected `beta`"},
        {R"({"type": "bo", "acquisition": ["upper_confidence_bound"]})",
         "invalid length 0, expected struct variant Acquisition::UpperConfidenceBound with 1 element"},
        {R"({"type": "bo", "acquisition": {"type": 4}})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {R"({"type": "bo", "acquisition": {"type": "thompson"}})",
         "unknown variant `thompson`, expected one of `expected_improvement`, `log_expected_improvement`, "
         "`probability_of_improvement`, `upper_confidence_bound`"},
        {R"({"type": "bo", "acquisition": "expected_improvement"})",
         "invalid type: string \"expected_improvement\", expected internally tagged enum Acquisition"},
        {R"({"type": "bo", "noise": {"type": "learned"}})", "missing field `min`"},
        {R"({"type": "bo", "noise": {"type": "fixed", "variance": 1, "min": 0}})", "unknown field `min`, expected `variance`"},
        {R"({"type": "bo", "noise": {"type": 2}})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {R"({"type": "bo", "noise": 0.1})", "invalid type: floating point `0.1`, expected internally tagged enum NoiseConfig"},
        {R"({"type": "bo", "noise": ["fixed"]})", "invalid length 0, expected struct variant NoiseConfig::Fixed with 1 element"},
        {R"({"type": "bo", "fantasy": "liar_min"})",
         "unknown variant `liar_min`, expected one of `believer`, `liar-min`, `liar-mean`, `liar-max`"},
        {R"({"type": "bo", "kernel": "Matern52"})", "unknown variant `Matern52`, expected `matern52` or `squared_exponential`"},
        {R"({"type": "bo", "output": "LOG"})", "unknown variant `LOG`, expected `standardize` or `log`"},
        {R"(["bo", null, null, null, null, null, null, null, null, null, null, null])",
         "invalid length 11, expected struct Bo with 12 elements"},
        {R"(["bo", null, null, null, null, null, null, null, null, null, null, null, null, null])",
         "invalid length 13, expected 12 elements in sequence"},
    });

    // Each nested setting uses a different spelling: acquisition is an array whose index 2 selects
    // probability_of_improvement with xi 0.01, noise is an object with a tag, and fantasy is a
    // single key holding null.
    auto bo = read_as<vc::Bo>(R"({"type": "bo", "initial_genomes": [[0, 1], [2, 3]], "acquisition": [2, 0.01],
                                  "noise": {"type": "fixed", "variance": 0}, "fantasy": {"liar-max": null}})");
    EXPECT_EQ(bo.initial_genomes, (std::vector<std::vector<double>>{{0.0, 1.0}, {2.0, 3.0}}));
    EXPECT_EQ(bo.acquisition, vc::Acquisition{vc::Acquisition::ProbabilityOfImprovement{0.01}});
    // A variance of 0 is kept as given.
    EXPECT_EQ(bo.noise, vc::NoiseConfig{vc::NoiseConfig::Fixed{0.0}});
    EXPECT_EQ(bo.fantasy, vc::BoFantasy::LiarMax);
    // The tag comes after xi, so the member must be held until the kind is known and then dropped,
    // because expected_improvement has nowhere to store it.
    EXPECT_EQ(read_as<vc::Bo>(R"({"type": "bo", "acquisition": {"xi": 1, "type": "expected_improvement"}})").acquisition,
              vc::Acquisition{vc::Acquisition::ExpectedImprovement{}});
}

// Reads the nested settings directly from a text instead of from inside an algorithm. This route
// has rules of its own: the kind must be a word, the whole text must be used up, and some messages
// carry a position.
TEST(AlgorithmRecords, BayesianSettingsFromTextsOfTheirOwn) {
    // Turns the result into one string so that accepted and refused texts can be checked in the
    // same way. Unlike check, it adds nothing to the message, so positions are written out in the
    // expectations.
    auto acquisition = [](std::string_view t) {
        auto r = vc::read_from_text<vc::Acquisition>(t);
        return r ? std::string("ok") : r.error().text();
    };
    // White space around the value is allowed; other text after it is not.
    EXPECT_EQ(acquisition(R"( {"type": "upper_confidence_bound", "beta": 2} )"), "ok");
    // The ignored member may hold a nested value, which has to be skipped as a whole for the
    // closing brace to be found.
    EXPECT_EQ(acquisition(R"({"type": "expected_improvement", "beta": [1, 2]})"), "ok");
    // From a text the kind is a word.
    EXPECT_EQ(acquisition(R"({"type": 3, "beta": 2})"),
              "invalid type: integer `3`, expected variant identifier at line 1 column 10");
    // A field found missing is reported without a line and column, unlike the wrong kind above,
    // whose position is that of the number 3 in column 10.
    EXPECT_EQ(acquisition(R"({"type": "upper_confidence_bound"})"), "missing field `beta`");
    // The array takes up 24 characters and the space is the 25th, so the first character that does
    // not belong is the x in column 26.
    EXPECT_EQ(acquisition(R"(["expected_improvement"] x)"), "trailing characters at line 1 column 26");

    // The tag comes last here too, so reading from a text also has to cope with fields that arrive
    // before the kind.
    auto noise = vc::read_from_text<vc::NoiseConfig>(R"({"min": 1e-6, "type": "learned"})");
    ASSERT_TRUE(noise.has_value());
    EXPECT_EQ(*noise, vc::NoiseConfig{vc::NoiseConfig::Learned{1e-6}});
    auto fantasy = vc::read_from_text<vc::BoFantasy>(R"("liar-min")");
    ASSERT_TRUE(fantasy.has_value());
    EXPECT_EQ(*fantasy, vc::BoFantasy::LiarMin);
}

// Covers neat, where several settings are groups of fixed size written as arrays.
TEST(AlgorithmRecords, Neuroevolution) {
    // A group has to match its size exactly: three values for compatibility name the expected
    // tuple of 4, and five report the allowed 4 elements. Each place has its own type, so in
    // selection the first value must be a whole number and 5.5 is refused, while the second may be
    // a fraction. Booleans are not taken from numbers, so "feed_forward": 1 fails.
    check({
        {R"({"type": "neat"})", "ok"},
        {R"(["neat", null, null, null, null, null, null, null, null, null, null, null, null, null])", "ok"},
        {R"(["neat", null, null, null, null, null, null, null, null, null, null, null, null])",
         "invalid length 12, expected struct Neat with 13 elements"},
        {R"({"type": "neat", "population_size": null})", "ok"},
        {R"({"type": "neat", "population_size": 150.5})", "invalid type: floating point `150.5`, expected usize"},
        {R"({"type": "neat", "population_size": -3})", "invalid value: integer `-3`, expected usize"},
        {R"({"type": "neat", "seed": null, "seed": 3})", "duplicate field `seed`"},
        {R"({"type": "neat", "compatibility": [1, 1, 0]})", "invalid length 3, expected a tuple of size 4"},
        {R"({"type": "neat", "compatibility": [1, 1, 0, 3, 4]})", "invalid length 5, expected 4 elements in sequence"},
        {R"({"type": "neat", "weight_mutation": 0.5})", "invalid type: floating point `0.5`, expected a tuple of size 2"},
        {R"({"type": "neat", "reproduction": [0.25, 0.001]})", "invalid length 2, expected a tuple of size 3"},
        {R"({"type": "neat", "selection": [5.5, 0.2]})", "invalid type: floating point `5.5`, expected usize"},
        {R"({"type": "neat", "selection": [5]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"type": "neat", "sharing": "scaled"})", "unknown variant `scaled`, expected `normalized` or `raw`"},
        {R"({"type": "neat", "initial": "sparse"})", "unknown variant `sparse`, expected `fully_connected` or `unconnected`"},
        {R"({"type": "neat", "activation": "gelu"})",
         "unknown variant `gelu`, expected one of `identity`, `tanh`, `sigmoid`, `relu`, `steep_sigmoid`"},
        {R"({"type": "neat", "feed_forward": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"type": "neat", "inputs": 2})",
         "unknown field `inputs`, expected one of `population_size`, `compatibility`, `weight_mutation`, "
         "`weight_deviations`, `structural_mutation`, `reproduction`, `selection`, `stagnation`, `activation`, "
         "`feed_forward`, `initial`, `sharing`, `seed`"},
    });

    // Sets only part of the record, leaving the rest to show that absent settings stay absent.
    auto neat = read_as<vc::Neat>(R"({"type": "neat", "compatibility": [1, 1, 0, 3], "selection": [5, 0.2],
                                      "activation": "steep_sigmoid", "sharing": "raw", "initial": "fully_connected"})");
    EXPECT_EQ(neat.compatibility, (std::array<double, 4>{1.0, 1.0, 0.0, 3.0}));
    // The pair keeps two types side by side: the count 5 as an integer and 0.2 as a double.
    EXPECT_EQ(neat.selection, (std::pair<std::uint64_t, double>{5, 0.2}));
    EXPECT_EQ(neat.activation, vc::ActivationName::SteepSigmoid);
    EXPECT_EQ(neat.sharing, vc::NeatSharing::Raw);
    EXPECT_EQ(neat.initial, vc::NeatInitial::FullyConnected);
    EXPECT_FALSE(neat.population_size || neat.stagnation || neat.feed_forward || neat.seed);
}

// Covers mma and lbfgsb. Neither has a required setting, so the kind alone is enough to read them.
TEST(AlgorithmRecords, MovingAsymptotesAndBoxedQuasiNewton) {
    // Reading checks types and not sensible ranges: a memory of 0 and a negative
    // gradient_tolerance are both accepted. A count is still limited by its unsigned type, which
    // is why max_line_search refuses -2. A bad element inside initial_genome is reported by its
    // own type, while a number in place of the list is reported as a missing sequence.
    check({
        {R"({"type": "mma"})", "ok"},
        {R"({"type": "lbfgsb"})", "ok"},
        {R"({"type": "lbfgsb", "memory": 0, "gradient_tolerance": -1})", "ok"},
        {R"({"type": "mma", "method": "sgd"})", "unknown variant `sgd`, expected `mma` or `gcmma`"},
        {R"({"type": "mma", "restoration": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"type": "mma", "initial_genome": [0, "1"]})", "invalid type: string \"1\", expected f64"},
        {R"({"type": "mma", "initial_genome": 1})", "invalid type: integer `1`, expected a sequence"},
        {R"(["mma", null, null, null, null, null, null, null, null, null, null, null])",
         "invalid length 11, expected struct variant Algorithm::Mma with 12 elements"},
        {R"({"type": "lbfgsb", "gradients": "Forward"})",
         "unknown variant `Forward`, expected one of `auto`, `supplied`, `forward`, `central`"},
        {R"({"type": "lbfgsb", "max_line_search": -2})", "invalid value: integer `-2`, expected usize"},
        {R"({"type": "lbfgsb", "keep_pairs": "yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"(["lbfgsb", null, null, null, null, null, null, null, null, null])",
         "invalid length 9, expected struct variant Algorithm::Lbfgsb with 10 elements"},
        {R"(["lbfgsb", null, null, null, null, null, null, null, null, null, null, null])",
         "invalid length 11, expected 10 elements in sequence"},
    });

    // The move_limit is written as an integer on purpose: it must arrive as the double 1.0.
    auto mma = read_as<vc::Mma>(R"({"type": "mma", "method": "gcmma", "move_limit": 1, "kkt_tolerance": 1e-6})");
    EXPECT_EQ(mma.method, vc::MmaMethod::Gcmma);
    EXPECT_EQ(mma.move_limit, 1.0);
    // The comparison is exact, so the reader has to produce the same double for 1e-6 as the C++
    // literal.
    EXPECT_EQ(mma.kkt_tolerance, 1e-6);
    EXPECT_FALSE(mma.asymptote_initial || mma.asymptote_decrease || mma.asymptote_increase || mma.constraint_cost ||
                 mma.step_tolerance);
}

// Covers continuation, which holds another complete algorithm and so makes the reader call itself
// for the nested value.
TEST(AlgorithmRecords, StagedContinuation) {
    // The order matters as well as the names, because the message lists the kinds in declaration
    // order. There are twenty, so index 19 is the last valid one and [20] in the table is just out
    // of range.
    const std::string all_tags =
        "one of `ga`, `neat`, `de`, `es`, `islands`, `cmaes`, `pso`, `open_es`, `local_search`, `first_order`, `bo`, "
        "`nelder_mead`, `mma`, `lbfgsb`, `continuation`, `nsga2`, `nsga3`, `spea2`, `moead`, `sms_emoa`";
    const std::string unknown_tag = "unknown variant `gaa`, expected " + all_tags;
    // A fault inside the nested algorithm gives the nested message, so an inner first_order
    // without a step reports step and not algorithm. The required fields are algorithm and stages,
    // named in that order when missing. A stages of 2.0 is refused even though it is whole, since
    // a number written with a decimal point counts as floating point, while 0 stages can be read.
    check({
        {R"({"type": "continuation", "algorithm": {"type": "lbfgsb"}, "stages": 2})", "ok"},
        {R"({"type": "continuation", "algorithm": {"type": "mma"}, "stages": 0, "generations": 0, "keep": null})", "ok"},
        // Any kind reads here; the run builders take only the gradient methods.
        {R"({"type": "continuation", "stages": 1, "algorithm": {"type": "continuation", "stages": 2,
            "algorithm": ["ga", 10, null, ["random"], ["uniform"], ["swap", 1], null, null, null, null, null]}})", "ok"},
        {R"({"type": "continuation"})", "missing field `algorithm`"},
        {R"({"type": "continuation", "stages": 3})", "missing field `algorithm`"},
        {R"({"type": "continuation", "algorithm": {"type": "first_order", "step": {"type": "gradient",
            "learning_rate": 0.01}}})", "missing field `stages`"},
        {R"({"type": "continuation", "algorithm": {"type": "first_order"}, "stages": 2})", "missing field `step`"},
        {R"({"type": "continuation", "algorithm": {"stages": 2}, "stages": 2})", "missing field `type`"},
        {R"({"type": "continuation", "algorithm": {"type": "gaa"}, "stages": 2})", unknown_tag},
        {R"({"type": "continuation", "algorithm": [20], "stages": 2})",
         "invalid value: integer `20`, expected variant index 0 <= i < 20"},
        {R"({"type": "continuation", "algorithm": null, "stages": 2})",
         "invalid type: unit value, expected internally tagged enum Algorithm"},
        {R"({"type": "continuation", "algorithm": {"type": "mma"}, "stages": 2.0})",
         "invalid type: floating point `2.0`, expected usize"},
        {R"({"type": "continuation", "algorithm": {"type": "mma"}, "stages": -1})",
         "invalid value: integer `-1`, expected usize"},
        {R"({"type": "continuation", "algorithm": {"type": "mma"}, "stages": 2, "keep": "memory"})",
         "unknown variant `memory`, expected `state` or `point`"},
        {R"(["continuation", {"type": "mma"}, 4, null])",
         "invalid length 3, expected struct variant Algorithm::Continuation with 4 elements"},
    });

    // The null in third place leaves generations absent and keeps "state" lined up with keep, the
    // fourth field.
    auto c = read_as<vc::Continuation>(R"(["continuation", {"type": "mma"}, 4, null, "state"])");
    // The nested record sits behind a pointer-like member, so it is dereferenced to compare the
    // algorithm itself. An mma given by its kind alone must equal a default one.
    EXPECT_EQ(*c.algorithm, Algorithm{vc::Mma{}});
    EXPECT_EQ(c.stages, 4u);
    EXPECT_EQ(c.generations, std::nullopt);
    EXPECT_EQ(c.keep, vc::Keep::State);
    // Copies are deep: the nested algorithm is owned.
    auto copy = c;
    // The nested seed starts out absent in both objects. If the copy shared its algorithm with the
    // source, this write would change both and they would still compare equal.
    std::get<vc::Mma>(copy.algorithm->kind).seed = 1;
    EXPECT_FALSE(copy == c);
}

// Covers nsga2, nsga3, spea2, moead and sms_emoa, which share the variation record with its nested
// crossover and mutate choices.
TEST(AlgorithmRecords, MultiObjective) {
    // A fragment with one member and no outer braces or comma, meant to be spliced into a larger
    // object. It is the smallest variation that reads, as only crossover and mutate are required.
    const std::string variation = R"("variation": {"crossover": {"type": "uniform"}, "mutate": {"type": "swap", "count": 1}})";
    // Builds the object from a kind and the text that follows it. That text must be empty or begin
    // with a comma: "spea2" with ', "seed": 1.5' gives {"type": "spea2", "seed": 1.5}.
    auto with = [](const std::string& kind, const std::string& rest) { return R"({"type": ")" + kind + "\"" + rest + "}"; };
    const std::string spea2_keys = "one of `population_size`, `seed`, `variation`";
    const std::string spea2_unknown = "unknown field `offspring`, expected " + spea2_keys;
    // A wrong type is reported before missing fields are looked for, so spea2 with a seed of 1.5
    // complains about the seed although population_size is absent too. A null is refused for the
    // required population_size of nsga2 but accepted for the optional one of nsga3. Unlike the
    // acquisition kinds without fields, tchebycheff refuses extra members and says that there are
    // no fields. Variation follows the same array rule as the algorithms, so four values are too
    // few for its five fields.
    check({
        {with("nsga2", R"(, "population_size": 10, )" + variation), "ok"},
        {with("nsga2", ""), "missing field `population_size`"},
        {with("nsga2", R"(, "population_size": 10)"), "missing field `variation`"},
        {with("nsga2", R"(, "population_size": null, )" + variation), "invalid type: unit value, expected usize"},
        {with("nsga2", R"(, "population_size": 10, "variation": null)"),
         "invalid type: unit value, expected struct Variation"},
        {with("nsga2", R"(, "population_size": 10, "initial_genomes": [5], )" + variation),
         "invalid type: integer `5`, expected struct Tree"},
        {with("nsga3", R"(, "reference_directions": [], "population_size": null, )" + variation), "ok"},
        {with("nsga3", ""), "missing field `reference_directions`"},
        {with("nsga3", R"(, "reference_directions": [[1, 0], [0, "1"]], )" + variation),
         "invalid type: string \"1\", expected f64"},
        {with("nsga3", R"(, "reference_directions": [1, 0], )" + variation), "invalid type: integer `1`, expected a sequence"},
        {with("nsga3", R"(, "reference_directions": [], "initial_genomes": [], )" + variation),
         "unknown field `initial_genomes`, expected one of `reference_directions`, `population_size`, `seed`, `variation`"},
        {with("spea2", R"(, "population_size": 10, "offspring": 5, )" + variation), spea2_unknown},
        {with("spea2", R"(, "seed": 1.5)"), "invalid type: floating point `1.5`, expected u64"},
        {with("moead", R"(, "weights": [[1, 0]], )" + variation), "ok"},
        {with("moead", ""), "missing field `weights`"},
        {with("moead", R"(, "weights": [[1, 0]])"), "missing field `variation`"},
        // The run refuses duplicate elimination for MOEA/D; the record reads it.
        {with("moead", R"(, "weights": [[1, 0]], "variation": {"crossover": ["uniform"], "mutate": ["inversion"],
            "eliminate_duplicates": false})"), "ok"},
        {with("moead", R"(, "weights": [], "decomposition": {"type": "tchebycheff"}, )" + variation), "ok"},
        {with("moead", R"(, "weights": [], "decomposition": {"type": "tchebycheff", "theta": 5}, )" + variation),
         "unknown field `theta`, there are no fields"},
        {with("moead", R"(, "weights": [], "decomposition": {"type": "pbi"}, )" + variation), "missing field `theta`"},
        {with("moead", R"(, "weights": [], "decomposition": {"type": "pbi", "theta": 5, "alpha": 1}, )" + variation),
         "unknown field `alpha`, expected `theta`"},
        {with("moead", R"(, "weights": [], "decomposition": {"type": "weighted_sum"}, )" + variation),
         "unknown variant `weighted_sum`, expected `tchebycheff` or `pbi`"},
        {with("moead", R"(, "weights": [], "decomposition": {"type": 2}, )" + variation),
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {with("moead", R"(, "weights": [], "decomposition": "pbi", )" + variation),
         "invalid type: string \"pbi\", expected internally tagged enum Decomposition"},
        {with("moead", R"(, "weights": [], "decomposition": ["tchebycheff", 1], )" + variation),
         "invalid length 1, expected 0 elements in sequence"},
        {with("moead", R"(, "weights": [], "decomposition": ["pbi"], )" + variation),
         "invalid length 0, expected struct variant Decomposition::Pbi with 1 element"},
        {with("moead", R"(, "weights": [], "neighbor_mating": "often", )" + variation),
         "invalid type: string \"often\", expected f64"},
        {with("sms_emoa", R"(, "population_size": 10, "offspring": 0, )" + variation), "ok"},
        {with("sms_emoa", R"(, "offspring": 1)"), "missing field `population_size`"},
        {R"(["sms_emoa", 10, null, null])", "invalid length 3, expected struct variant Algorithm::SmsEmoa with 4 elements"},
        {R"(["spea2", 10, null])", "invalid length 2, expected struct variant Algorithm::Spea2 with 3 elements"},
        {R"(["nsga2", 10, null, [["none"], ["scramble"], null, null, null], null, null])", "invalid length 5, expected 4 elements in sequence"},
        {R"(["moead", [], null, null, null, null, null])",
         "invalid length 6, expected struct variant Algorithm::Moead with 7 elements"},
        // Breeding settings
        {with("spea2", R"(, "population_size": 10, "variation": {})"), "missing field `crossover`"},
        {with("spea2", R"(, "population_size": 10, "variation": {"crossover": {"type": "uniform"}})"),
         "missing field `mutate`"},
        {with("spea2", R"(, "population_size": 10, "variation": {"crossover": {"type": "uniform"},
            "mutate": {"type": "swap", "count": 1}, "eliminate_duplicates": 0})"),
         "invalid type: integer `0`, expected a boolean"},
        {with("spea2", R"(, "population_size": 10, "variation": {"crossover": {"type": "uniform"},
            "mutate": {"type": "swap", "count": 1}, "elitism": 1})"),
         "unknown field `elitism`, expected one of `crossover`, `mutate`, `crossover_rate`, `mutation_rate`, "
         "`eliminate_duplicates`"},
        {with("spea2", R"(, "population_size": 10, "variation": {"crossover": {"type": "uniform"},
            "mutate": {"type": "swap"}})"), "missing field `count`"},
        {with("spea2", R"(, "population_size": 10, "variation": [["uniform"], ["swap", 1], null, null])"),
         "invalid length 4, expected struct Variation with 5 elements"},
    });

    // The joined text is a temporary that lives until the end of this statement, long enough for
    // the view passed to read_as, and the record returned keeps its own data.
    auto nsga2 = read_as<vc::Nsga2>(std::string(R"({"type": "nsga2", "population_size": 10, )") + variation + "}");
    EXPECT_EQ(nsga2.variation.crossover, vc::Crossover{vc::Crossover::Uniform{}});
    EXPECT_EQ(nsga2.variation.mutate, vc::Mutate{vc::Mutate::Swap{1}});
    // The optional members of the nested variation are checked together with those of the
    // algorithm: none may be filled in just because the object around them was read.
    EXPECT_FALSE(nsga2.seed || nsga2.initial_genomes || nsga2.variation.crossover_rate ||
                 nsga2.variation.mutation_rate || nsga2.variation.eliminate_duplicates);
    // Index 1 selects pbi, the second decomposition, and 5 becomes its theta of 5.0.
    auto moead = read_as<vc::Moead>(std::string(R"({"type": "moead", "weights": [[1, 0], [0, 1]],
                                                    "decomposition": [1, 5], )") + variation + "}");
    EXPECT_EQ(moead.weights, (std::vector<std::vector<double>>{{1.0, 0.0}, {0.0, 1.0}}));
    EXPECT_EQ(moead.decomposition, vc::Decomposition{vc::Decomposition::Pbi{5.0}});
    // For nsga3 a missing population_size stays empty rather than turning into 0, so code that
    // uses the record can tell that no size was given.
    EXPECT_EQ(read_as<vc::Nsga3>(std::string(R"({"type": "nsga3", "reference_directions": [], )") + variation + "}")
                  .population_size,
              std::nullopt);
}
