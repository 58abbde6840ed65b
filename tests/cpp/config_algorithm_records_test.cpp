/*
 * Reads algorithm settings from JSON and checks both the values built and the exact wording of
 * refusals. A record may be an object with a type key, or a list that starts with the tag and
 * gives the fields in order; the tag is a name or an index. Failure tests pass small texts through
 * run_failure, while the FormsReadAlike tests hand several spellings of one setting to
 * expect_all_read_as with the value they must equal. Reading checks shape and integer width but
 * not sense: a mutation_rate of 1.5 or a tenure of 0 reads as given.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/algorithm.hpp"
#include "config_records_testing.hpp"

namespace {

using namespace records_testing;
using vc::Algorithm;
using vc::Ga;

// S, X and M are shared parts of the longer texts. They stand before GA and GA_SIMPLE because
// those are joined from them at start-up, and such objects in one source file are initialised in
// order of definition.
const std::string S = R"({"type":"tournament","size":2})";
const std::string X = R"(["uniform"])";
const std::string M = R"({"type":"bit_flip","rate":0.1})";
const std::string GA = R"({"type":"ga","population_size":10,"select":)" + S + R"(,"crossover":)" + X + R"(,"mutate":)" + M + "}";
// The tag, then ten fields by position: population_size, seed, select, crossover, mutate and five
// optional ones. A skipped field needs its null, since dropping it would shift the rest and leave
// the list too short.
const std::string GA_SIMPLE = R"(["ga",10,null,)" + S + "," + X + "," + M + ",null,null,null,null,null]";

// more is pasted in as raw text, so it must be empty or begin with a comma. The required fields
// are already present, which means that repeating one, such as population_size, yields a
// duplicate.
std::string ga_with(std::string_view more) {
    return R"({"type":"ga","population_size":10,"select":)" + S + R"(,"crossover":)" + X + R"(,"mutate":)" + M +
           std::string(more) + "}";
}
std::string local_search_with(std::string_view more) {
    return R"({"type":"local_search","neighbor":["swap",1])" + std::string(more) + "}";
}

// The table gives only the reason; expected_at_end builds the full message from it and the JSON
// text, which is why it takes c.value too.
void expect_failures(std::initializer_list<Case> cases) {
    for (const auto& c : cases)
        EXPECT_EQ(run_failure("algorithm", c.value), expected_at_end("algorithm", c.value, c.expected)) << c.value;
}

// A tree node has no type key: it is a map with one key, Primitive or Constant, so a second key is
// refused. A bare string is taken as a name without content, so "Leaf" fails on the name and
// "Primitive" on the missing content.
TEST(GaRecord, Failures) {
    // Missing fields are reported in declaration order: with only a type, population_size is
    // named, though select, crossover and mutate are absent as well. A null counts as given, so
    // seed as null and then 1 is a duplicate. List lengths leave out the tag: the list ending in
    // four nulls has nine elements, not ten. Integers must fit their width: 4294967296 is 2^32,
    // one above the largest u32, and 70000 is above 65535, the largest u16.
    expect_failures({
        {R"({"type":"ga"})", "missing field `population_size`"},
        {R"({"type":"ga","population_size":10})", "missing field `select`"},
        {R"({"type":"ga","population_size":10,"select":["random"],"mutate":["swap",1]})", "missing field `crossover`"},
        {ga_with(R"(,"memetic":true)"),
         "unknown field `memetic`, expected one of `population_size`, `seed`, `select`, `crossover`, `mutate`, "
         "`crossover_rate`, `mutation_rate`, `scheme`, `parallel_breeding`, `initial_genomes`"},
        {ga_with(R"(,"population_size":10)"), "duplicate field `population_size`"},
        {ga_with(R"(,"seed":null,"seed":1)"), "duplicate field `seed`"},
        {ga_with(R"(,"seed":-1)"), "invalid value: integer `-1`, expected u64"},
        {R"({"type":"ga","population_size":"10"})", "invalid type: string \"10\", expected usize"},
        {ga_with(R"(,"parallel_breeding":1)"), "invalid type: integer `1`, expected a boolean"},
        {ga_with(R"(,"crossover_rate":"high")"), "invalid type: string \"high\", expected f64"},
        {R"(["ga",10,null,["random"],["none"],["swap",1],null,null,null,null])",
         "invalid length 9, expected struct Ga with 10 elements"},
        {R"(["ga",10,null,["random"],["none"],["swap",1],null,null,null,null,null,null])",
         "invalid length 11, expected 10 elements in sequence"},
        // Schemes
        {ga_with(R"(,"scheme":{"type":"generational"})"), "missing field `elitism`"},
        {ga_with(R"(,"scheme":{"type":"mu_plus_lambda","lambda":1,"elitism":1})"), "unknown field `elitism`, expected `lambda`"},
        {ga_with(R"(,"scheme":{"type":"steady_state","replacements":1,"replacements":2})"), "duplicate field `replacements`"},
        {ga_with(R"(,"scheme":{"type":"elitist"})"),
         "unknown variant `elitist`, expected one of `generational`, `steady_state`, `mu_plus_lambda`, `mu_comma_lambda`"},
        {ga_with(R"(,"scheme":{"type":4,"lambda":1})"), "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {ga_with(R"(,"scheme":["generational"])"), "invalid length 0, expected struct variant Scheme::Generational with 1 element"},
        {ga_with(R"(,"scheme":["steady_state",1,2])"), "invalid length 2, expected 1 element in sequence"},
        // The first trees of a tree run
        {ga_with(R"(,"initial_genomes":{})"), "invalid type: map, expected a sequence"},
        {ga_with(R"(,"initial_genomes":[{"nodes":[{"Primitive":0}]},{"nodes":[{"Leaf":1}]}])"),
         "unknown variant `Leaf`, expected `Primitive` or `Constant`"},
        {ga_with(R"(,"initial_genomes":[{}])"), "missing field `nodes`"},
        {ga_with(R"(,"initial_genomes":[[]])"), "invalid length 0, expected struct Tree with 1 element"},
        {ga_with(R"(,"initial_genomes":[[[],[]]])"), "invalid length 2, expected 1 element in sequence"},
        {ga_with(R"(,"initial_genomes":[5])"), "invalid type: integer `5`, expected struct Tree"},
        {ga_with(R"(,"initial_genomes":[{"nodes":["Primitive"]}])"), "invalid type: unit variant, expected newtype variant"},
        {ga_with(R"(,"initial_genomes":[{"nodes":["Constant"]}])"), "invalid type: unit variant, expected struct variant"},
        {ga_with(R"(,"initial_genomes":[{"nodes":["Leaf"]}])"), "unknown variant `Leaf`, expected `Primitive` or `Constant`"},
        {ga_with(R"(,"initial_genomes":[{"nodes":[{"Primitive":0,"Constant":{}}]}])"),
         "invalid value: map, expected map with a single key"},
        {ga_with(R"(,"initial_genomes":[{"nodes":[3]}])"), "invalid type: integer `3`, expected string or map"},
        {ga_with(R"(,"initial_genomes":[{"nodes":[{"Primitive":4294967296}]}])"),
         "invalid value: integer `4294967296`, expected u32"},
        {ga_with(R"(,"initial_genomes":[{"nodes":[{"Constant":{"ty":70000,"value":2}}]}])"),
         "invalid value: integer `70000`, expected u16"},
        {ga_with(R"(,"initial_genomes":[{"nodes":[{"Constant":[0]}]}])"),
         "invalid length 1, expected struct variant Node::Constant with 2 elements"},
    });
}

TEST(GaRecord, FormsReadAlike) {
    Ga plain;
    plain.population_size = 10;
    plain.select = vc::Select{vc::Select::Tournament{2}};
    plain.crossover = vc::Crossover{vc::Crossover::Uniform{}};
    plain.mutate = vc::Mutate{vc::Mutate::BitFlip{0.1, {}}};
    // The fourth text puts type last, so the reader must find the tag wherever it stands in the
    // object; the fifth uses index 0 in place of the name.
    expect_all_read_as<Algorithm>(
        {GA, GA_SIMPLE,
         ga_with(R"(,"seed":null,"crossover_rate":null,"mutation_rate":null,"scheme":null,"parallel_breeding":null,"initial_genomes":null)"),
         R"({"mutate":)" + M + R"(,"crossover":)" + X + R"(,"select":)" + S + R"(,"population_size":10,"type":"ga"})",
         R"([0,10,null,)" + S + "," + X + "," + M + ",null,null,null,null,null]"},
        Algorithm{plain});

    Ga full = plain;
    full.seed = 7;
    full.crossover_rate = 1.0;
    full.mutation_rate = 1.5;  // out of range: the builder refuses it
    full.scheme = vc::Scheme{vc::Scheme::SteadyState{5}};
    full.parallel_breeding = true;
    // The second tree has no nodes and still reads, written as {"nodes":[]} or as [[]], a
    // one-field list holding an empty node list. A bare [] would lack that field and is refused in
    // the failure test.
    full.initial_genomes = std::vector<vc::TreeForm>{
        vc::TreeForm{{vc::TreeNode{0u}, vc::TreeNode{vc::TreeNode::Constant{0, 0.5}}}}, vc::TreeForm{}};
    // Unknown keys are passed over inside a tree and a Constant (note and x in the second text),
    // although the ga record and its scheme refuse them. Whole numbers are taken for real fields,
    // as in crossover_rate 1 for 1.0.
    expect_all_read_as<Algorithm>(
        {ga_with(R"(,"seed":7,"crossover_rate":1,"mutation_rate":1.5,"scheme":{"type":1,"replacements":5},)"
                 R"("parallel_breeding":true,"initial_genomes":[{"nodes":[{"Primitive":0},{"Constant":{"ty":0,"value":0.5}}]},{"nodes":[]}])"),
         R"(["ga",10,7,)" + S + "," + X + "," + M +
             R"(,1.0,1.5,["steady_state",5],true,[{"note":1,"nodes":[{"Primitive":0},{"Constant":{"value":0.5,"x":1,"ty":0}}]},[[]]]])",
         R"(["ga",10,7,)" + S + "," + X + "," + M +
             R"(,1,1.5,{"replacements":5,"type":"steady_state"},true,[[[{"Primitive":0},{"Constant":[0,0.5]}]],{"nodes":[]}]])"},
        Algorithm{full});

    // An empty list of first trees is given, not absent.
    auto empty = vc::parse(ga_with(R"(,"initial_genomes":[])"));
    auto r = vc::tagged<Algorithm>(*empty);
    ASSERT_TRUE(r);
    // The expected value is a list without trees; a field left absent must not pass for it.
    EXPECT_EQ(std::get<Ga>(r->kind).initial_genomes, std::vector<vc::TreeForm>{});
    expect_all_read_as<vc::Scheme>({R"({"type":"mu_comma_lambda","lambda":0})", R"(["mu_comma_lambda",0])", R"([3,0])"},
                                   vc::Scheme{vc::Scheme::MuCommaLambda{0}});
    expect_all_read_as<vc::Scheme>({R"({"elitism":2,"type":"generational"})", R"(["generational",2])"},
                                   vc::Scheme{vc::Scheme::Generational{2}});
}

// A fault inside an island is reported with the island's own reason: the second ga lacks select,
// and the message says just that. Topology is not a record with a type key but a bare name or a
// map with one key, so the number 1 is refused.
TEST(IslandsRecord, Failures) {
    expect_failures({
        {R"({"type":"islands"})", "missing field `islands`"},
        {R"({"type":"islands","islands":{}})", "invalid type: map, expected a sequence"},
        {R"({"type":"islands","islands":[)" + GA + R"(,{"type":"ga","population_size":5}]})", "missing field `select`"},
        {R"({"type":"islands","islands":[{"type":20}]})", "invalid value: integer `20`, expected variant index 0 <= i < 20"},
        {R"({"type":"islands","islands":["ga"]})", "invalid type: string \"ga\", expected internally tagged enum Algorithm"},
        {R"({"type":"islands","islands":[],"topology":"star"})",
         "unknown variant `star`, expected one of `ring`, `fully_connected`, `random`, `isolated`"},
        {R"({"type":"islands","islands":[],"topology":1})", "invalid type: integer `1`, expected string or map"},
        {R"({"type":"islands","islands":[],"topology":{"ring":null,"random":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"type":"islands","islands":[],"interval":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"type":"islands","islands":[],"period":1})",
         "unknown field `period`, expected one of `islands`, `topology`, `interval`, `migrants`, `seed`"},
        {R"({"type":"islands","islands":[],"seed":1,"seed":2})", "duplicate field `seed`"},
        {R"(["islands",[],null,null,null])", "invalid length 4, expected struct variant Algorithm::Islands with 5 elements"},
        {R"(["islands",[],null,null,null,null,null])", "invalid length 6, expected 5 elements in sequence"},
    });
}

TEST(IslandsRecord, FormsReadAlike) {
    auto ga = vc::tagged<Algorithm>(*vc::parse(GA));
    ASSERT_TRUE(ga);
    Algorithm two{Algorithm::Islands{{*ga, *ga}, {}, {}, {}, {}}};
    // The islands mix GA and GA_SIMPLE in either order; both read as the same Ga, so each text
    // must equal two.
    expect_all_read_as<Algorithm>(
        {R"({"type":"islands","islands":[)" + GA + "," + GA_SIMPLE + "]}",
         R"({"seed":null,"islands":[)" + GA + "," + GA + R"(],"migrants":null,"type":"islands","interval":null,"topology":null})",
         R"(["islands",[)" + GA_SIMPLE + "," + GA + "],null,null,null,null]"},
        two);
    // Any kind may stand on an island, islands included; the builders decide.
    Algorithm nested{Algorithm::Islands{{*ga, two}, vc::Topology::Isolated, 0, 3, 42}};
    const std::string two_text = R"(["islands",[)" + GA + "," + GA + "],null,null,null,null]";
    // isolated may be a bare name or the single key of a map with null or {} as content. The
    // interval of 0 must arrive as a given 0, unlike a null, which leaves it out. In the list, 4
    // is the tag and the closing 0, 3, 42 are interval, migrants and seed.
    expect_all_read_as<Algorithm>(
        {R"({"type":"islands","islands":[)" + GA + "," + two_text + R"(],"topology":"isolated","interval":0,"migrants":3,"seed":42})",
         R"([4,[)" + GA + "," + two_text + R"(],{"isolated":null},0,3,42])",
         R"({"topology":{"isolated":{}},"seed":42,"migrants":3,"interval":0,"islands":[)" + GA + "," + two_text +
             R"(],"type":"islands"})"},
        nested);
}

// neighbor and neighbors are different fields: the first is a whole Mutate record and is required,
// the second is an optional count. restart is a pair whose halves have their own types, so -50 in
// front is refused as u64 and -3 behind as usize. Variants without fields take no content in
// either form: improving refuses tenure, and a not_worse list may hold only its tag.
TEST(LocalSearchRecord, Failures) {
    expect_failures({
        {R"({"type":"local_search"})", "missing field `neighbor`"},
        {R"({"type":"local_search","seed":1})", "missing field `neighbor`"},
        {local_search_with(R"(,"neighbours":1)"),
         "unknown field `neighbours`, expected one of `seed`, `neighbor`, `neighbors`, `acceptance`, `restart`"},
        {R"({"type":"local_search","neighbor":"swap"})", "invalid type: string \"swap\", expected internally tagged enum Mutate"},
        {local_search_with(R"(,"neighbors":-2)"), "invalid value: integer `-2`, expected usize"},
        {local_search_with(R"(,"restart":50)"), "invalid type: integer `50`, expected a tuple of size 2"},
        {local_search_with(R"(,"restart":[50])"), "invalid length 1, expected a tuple of size 2"},
        {local_search_with(R"(,"restart":[50,3,1])"), "invalid length 3, expected 2 elements in sequence"},
        {local_search_with(R"(,"restart":[50,-3])"), "invalid value: integer `-3`, expected usize"},
        {local_search_with(R"(,"restart":[-50,3])"), "invalid value: integer `-50`, expected u64"},
        {local_search_with(R"(,"acceptance":{"type":"annealing","initial_temperature":1})"), "missing field `cooling`"},
        {local_search_with(R"(,"acceptance":{"type":"annealing","cooling":0.9})"), "missing field `initial_temperature`"},
        {local_search_with(R"(,"acceptance":{"type":"improving","tenure":3})"), "unknown field `tenure`, there are no fields"},
        {local_search_with(R"(,"acceptance":{"type":"tabu"})"), "missing field `tenure`"},
        {local_search_with(R"(,"acceptance":["annealing",1])"),
         "invalid length 1, expected struct variant Acceptance::Annealing with 2 elements"},
        {local_search_with(R"(,"acceptance":["tabu"])"), "invalid length 0, expected struct variant Acceptance::Tabu with 1 element"},
        {local_search_with(R"(,"acceptance":["not_worse",1])"), "invalid length 1, expected 0 elements in sequence"},
        {local_search_with(R"(,"acceptance":{"type":"greedy"})"),
         "unknown variant `greedy`, expected one of `improving`, `not_worse`, `annealing`, `tabu`"},
        {local_search_with(R"(,"acceptance":{"type":4})"), "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {local_search_with(R"(,"acceptance":"tabu")"), "invalid type: string \"tabu\", expected internally tagged enum Acceptance"},
        {R"(["local_search",null,["swap",1],null,null])",
         "invalid length 4, expected struct variant Algorithm::LocalSearch with 5 elements"},
        {R"(["local_search",null,["swap",1],null,null,null,null])", "invalid length 6, expected 5 elements in sequence"},
    });
}

TEST(LocalSearchRecord, FormsReadAlike) {
    // Must equal both ["swap",1] and {"count":1,"type":"swap"}, as a nested record may use another
    // form than the outer one.
    const vc::Mutate swap{vc::Mutate::Swap{1}};
    expect_all_read_as<Algorithm>(
        {local_search_with(""), local_search_with(R"(,"seed":null,"neighbors":null,"acceptance":null,"restart":null)"),
         R"(["local_search",null,["swap",1],null,null,null])", R"([8,null,{"count":1,"type":"swap"},null,null,null])"},
        Algorithm{Algorithm::LocalSearch{{}, swap, {}, {}, {}}});
    // Out-of-range cooling and tenure read; the builder refuses them.
    expect_all_read_as<Algorithm>(
        {local_search_with(R"(,"seed":3,"neighbors":8,"acceptance":{"type":"annealing","initial_temperature":2,"cooling":1.5},"restart":[50,3])"),
         R"({"restart":[50,3],"acceptance":["annealing",2.0,1.5],"neighbors":8,"neighbor":["swap",1],"seed":3,"type":"local_search"})",
         R"(["local_search",3,["swap",1],8,[2,2,1.5],[50,3]])"},
        Algorithm{Algorithm::LocalSearch{3, swap, 8, vc::Acceptance{vc::Acceptance::Annealing{2.0, 1.5}}, std::pair{50ull, 3ull}}});
    expect_all_read_as<vc::Acceptance>({R"({"type":"tabu","tenure":10})", R"(["tabu",10])", R"([3,10])"},
                                       vc::Acceptance{vc::Acceptance::Tabu{10}});
    expect_all_read_as<vc::Acceptance>({R"({"type":"tabu","tenure":0})"}, vc::Acceptance{vc::Acceptance::Tabu{0}});
    // Without fields, the list form shrinks to the tag alone, as a name or as index 1.
    expect_all_read_as<vc::Acceptance>({R"({"type":"not_worse"})", R"(["not_worse"])", R"([1])"},
                                       vc::Acceptance{vc::Acceptance::NotWorse{}});
}

// The kinds whose records are read elsewhere still refuse keys they do not have.
TEST(AlgorithmRecord, KindsNotYetInterpreted) {
    auto de = vc::tagged<Algorithm>(*vc::parse(R"({"population_size":5,"type":"de","strategy":"rand1"})"));
    ASSERT_TRUE(de);
    // Ends the test before std::get, which throws if the variant holds another alternative.
    ASSERT_EQ(de->kind.index(), 2u);
    // settings keeps the record as JSON: type is taken out from between the two keys, and the
    // others stay in their order.
    EXPECT_EQ(vc::write(std::get<vc::PendingKind<2>>(de->kind).settings), R"({"population_size":5,"strategy":"rand1"})");
    // Keeping the JSON does not mean taking anything: keys are still checked against the kind's
    // own list, and a list may not be longer than its fields. For pso, four elements after the tag
    // exceed three.
    expect_failures({
        {R"({"type":"es","x":1})",
         "unknown field `x`, expected one of `parents`, `offspring`, `recombination`, `rho`, `selection`, `step_sizes`, "
         "`initial_step`, `parallel_breeding`, `seed`"},
        {R"(["pso",1,2,3,4])", "invalid length 4, expected 3 elements in sequence"},
    });
}

}  // namespace
