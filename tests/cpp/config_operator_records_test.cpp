/*
 * Checks how the JSON descriptions of selection, crossover and mutation become Select, Crossover
 * and Mutate values. For each of the three, one test places bad descriptions inside a genetic
 * algorithm and compares the full failure message, and another requires different spellings of an
 * operator to give equal values. Operators that hold other operators are read recursively, so the
 * nested cases mix object and array forms at different depths. The last test reads whole texts
 * directly, where positions are counted from the start of the operator's own text.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/operators.hpp"
#include "config_records_testing.hpp"

namespace {

using namespace records_testing;
using vc::Crossover;
using vc::Mutate;
using vc::Select;

// Runs each case as the value of one member of a genetic algorithm, where
// every failure is named by the algorithm's path.
void expect_in_ga(std::string_view member, std::initializer_list<Case> cases) {
    // The algorithm built here has no members besides its type and the one under test, so a case
    // also relies on the member's own failure being reported ahead of anything the algorithm
    // lacks.
    for (const auto& c : cases) {
        // Splices the member's name and value into the object. For "select" and ["tournament"] the
        // text is {"type":"ga","select":["tournament"]}.
        std::string ga = R"({"type":"ga",")" + std::string(member) + "\":" + c.value + "}";
        // Both helpers get the whole algorithm text and not just the case's value, so that they
        // work from the same input. Only the short value is printed on failure.
        EXPECT_EQ(run_failure("algorithm", ga), expected_at_end("algorithm", ga, c.expected)) << c.value;
    }
}

// A kind is matched exactly, so `Tournament` with a capital is unknown. It may also be given as an
// index: the nine kinds take 0 to 8, which makes 9 an invalid value, while 1.0 is an invalid type
// because it isn't an integer at all.
TEST(SelectRecord, Failures) {
    // A failure deep inside a tarpeian step comes out with the innermost wording: the missing
    // `pressure` belongs to a rank selection two levels down. A kind without fields still refuses
    // extras, in an object as an unknown field and in an array as a length above 0. A bare string
    // is no shorthand for a kind, even where the kind is known.
    expect_in_ga("select", {
        {R"({"type":"roulette","size":3})", "unknown field `size`, there are no fields"},
        {R"({"type":"tournament"})", "missing field `size`"},
        {R"({"type":"tournament","size":2,"size":3})", "duplicate field `size`"},
        {R"({"type":"tournament","sizes":2})", "unknown field `sizes`, expected `size`"},
        {R"({"type":"tournament","size":2.0})", "invalid type: floating point `2.0`, expected usize"},
        {R"({"type":"double_tournament","parsimony":1,"size_first":true})", "missing field `fitness_size`"},
        {R"({"type":"double_tournament","fitness_size":2})", "missing field `parsimony`"},
        {R"({"type":"double_tournament","fitness_size":2,"parsimony":1,"size_first":1})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"type":"lexicographic_tournament","size":2,"bucket_ratio":"x"})",
         "invalid type: string \"x\", expected f64"},
        {R"({"type":"tarpeian","rate":0.1})", "missing field `select`"},
        {R"({"type":"tarpeian","select":{"type":"random"}})", "missing field `rate`"},
        {R"({"type":"tarpeian","rate":1,"select":{"type":"tarpeian","rate":1,"select":{"type":"rank"}}})",
         "missing field `pressure`"},
        {R"(["tournament"])", "invalid length 0, expected struct variant Select::Tournament with 1 element"},
        {R"(["tournament",1,2])", "invalid length 2, expected 1 element in sequence"},
        {R"(["roulette",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["double_tournament",1,1])", "invalid length 2, expected struct variant Select::DoubleTournament with 3 elements"},
        {R"(["tarpeian",["random"]])", "invalid length 1, expected struct variant Select::Tarpeian with 2 elements"},
        {R"("tournament")", "invalid type: string \"tournament\", expected internally tagged enum Select"},
        {R"({"type":9})", "invalid value: integer `9`, expected variant index 0 <= i < 9"},
        {R"({"type":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
        {R"({"type":"Tournament"})",
         "unknown variant `Tournament`, expected one of `tournament`, `rank`, `roulette`, `stochastic_universal_sampling`, "
         "`truncation`, `random`, `lexicographic_tournament`, `double_tournament`, `tarpeian`"},
    });
}

TEST(SelectRecord, FormsReadAlike) {
    // Index 2 is roulette because the kinds count from 0: tournament, rank, roulette.
    expect_all_read_as<Select>({R"({"type":"roulette"})", R"(["roulette"])", R"({"type":2})"}, Select{Select::Roulette{}});
    // An index works as the first element of an array too, so [0,3] is a tournament of size 3.
    expect_all_read_as<Select>({R"({"type":"tournament","size":3})", R"({"size":3,"type":"tournament"})",
                                R"(["tournament",3])", R"([0,3])"},
                               Select{Select::Tournament{3}});
    // An absent `bucket_ratio` and a null one both give an empty optional. The array form spells
    // the null out to fill its place.
    expect_all_read_as<Select>({R"({"type":"lexicographic_tournament","size":4})",
                                R"({"bucket_ratio":null,"type":"lexicographic_tournament","size":4})",
                                R"(["lexicographic_tournament",4,null])"},
                               Select{Select::LexicographicTournament{4, {}}});
    // Pins the positional order as fitness size, parsimony, size first. The object with its keys
    // reversed shows that order matters only in the array.
    expect_all_read_as<Select>({R"({"type":"double_tournament","fitness_size":7,"parsimony":1.4,"size_first":true})",
                                R"({"size_first":true,"parsimony":1.4,"fitness_size":7,"type":"double_tournament"})",
                                R"(["double_tournament",7,1.4,true])"},
                               Select{Select::DoubleTournament{7, 1.4, true}});
    // A Tarpeian step may wrap another, and the inner selection takes either form.
    Select inner{Select::Tarpeian{Select{Select::Rank{1.5}}, 0.25}};
    // The inner rate is 0.25 and the outer 0.5, so rates swapped between the levels would be
    // caught. By position the wrapped selection comes before the rate, and [1,1.5] is rank by
    // index with a pressure of 1.5.
    expect_all_read_as<Select>({R"({"type":"tarpeian","select":{"type":"tarpeian","select":{"type":"rank","pressure":1.5},"rate":0.25},"rate":0.5})",
                                R"({"rate":0.5,"select":["tarpeian",["rank",1.5],0.25],"type":"tarpeian"})",
                                R"(["tarpeian",{"rate":0.25,"type":"tarpeian","select":[1,1.5]},0.5])"},
                               Select{Select::Tarpeian{inner, 0.5}});
    // Copies are deep.
    Select a{Select::Tarpeian{inner, 0.5}};
    // The Tarpeian alternative sits in a Boxed, so whether a copy shares its contents can't be
    // told from the variant alone.
    Select b = a;
    // Changes only the copy, from 0.5 to 0.75.
    std::get<vc::Boxed<Select::Tarpeian>>(b.kind)->rate = 0.75;
    // If the two shared one box, both rates would now be 0.75 and the values would compare equal.
    EXPECT_FALSE(a == b);
}

// There are twelve kinds, with indices 0 to 11, so 12 is the first index refused. Short names in
// common use, such as `sbx`, are not accepted for the full ones.
TEST(CrossoverRecord, Failures) {
    // A key counts as seen even when its value is null, so `internal_rate` given as null and then
    // as 0.5 is a duplicate. An optional field can be left out of an object but not out of an
    // array: ["subtree"] fails with length 0, though {"type":"subtree"} reads.
    expect_in_ga("crossover", {
        {R"({"type":"uniform","rate":0.5})", "unknown field `rate`, there are no fields"},
        {R"({"type":"one_point","rate":0.5})", "unknown field `rate`, there are no fields"},
        {R"({"type":"point"})", "missing field `points`"},
        {R"({"type":"point","points":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"type":"blend","alpha":1,"alpha":2})", "duplicate field `alpha`"},
        {R"({"type":"subtree","internal_rate":null,"internal_rate":0.5})", "duplicate field `internal_rate`"},
        {R"({"type":"simulated_binary","eta":true})", "invalid type: boolean `true`, expected f64"},
        {R"(["subtree"])", "invalid length 0, expected struct variant Crossover::Subtree with 1 element"},
        {R"(["blend"])", "invalid length 0, expected struct variant Crossover::Blend with 1 element"},
        {R"(["none",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["point",1,2])", "invalid length 2, expected 1 element in sequence"},
        {R"({"type":12})", "invalid value: integer `12`, expected variant index 0 <= i < 12"},
        {R"({"type":"sbx"})",
         "unknown variant `sbx`, expected one of `uniform`, `point`, `none`, `simulated_binary`, `blend`, `arithmetic`, "
         "`order`, `partially_mapped`, `cycle`, `edge_recombination`, `subtree`, `one_point`"},
    });
}

TEST(CrossoverRecord, FormsReadAlike) {
    // Edge recombination is the tenth kind, hence index 9. A kind without fields makes an array of
    // one element.
    expect_all_read_as<Crossover>({R"({"type":"edge_recombination"})", R"(["edge_recombination"])", R"([9])"},
                                  Crossover{Crossover::EdgeRecombination{}});
    // An integer is taken where a double is wanted, so 15 equals 15.0. The reverse is refused, as
    // the tournament size of 2.0 shows.
    expect_all_read_as<Crossover>({R"({"type":"simulated_binary","eta":15})", R"({"eta":15.0,"type":"simulated_binary"})",
                                   R"(["simulated_binary",15])"},
                                  Crossover{Crossover::SimulatedBinary{15.0}});
    // Absent and null both leave the rate empty, which equals a default Subtree.
    expect_all_read_as<Crossover>({R"({"type":"subtree"})", R"({"internal_rate":null,"type":"subtree"})", R"(["subtree",null])"},
                                  Crossover{Crossover::Subtree{}});
    // With a number given, the optional holds it, so this value differs from the default one
    // above.
    expect_all_read_as<Crossover>({R"({"type":"subtree","internal_rate":0.9})", R"(["subtree",0.9])"},
                                  Crossover{Crossover::Subtree{0.9}});
    expect_all_read_as<Crossover>({R"({"points":2,"type":"point"})", R"(["point",2])"}, Crossover{Crossover::Point{2}});
}

// Null is accepted only where a field is optional. `count` may be null for bit_flip but not for
// swap, which requires it, and the required `sigma` of constant refuses null as well.
TEST(MutateRecord, Failures) {
    // Optional fields are never reported as missing: gaussian with only a rate lacks `sigma`, and
    // `count` isn't mentioned. In arrays a null still counts as an element, so
    // ["gaussian",0.1,null] has length 2 of 3. The text -0 is taken as the floating point -0.0, as
    // an integer has no negative zero, and so it fails as a count. Each entry of a mix must be an
    // array of exactly two, a number and then a mutation, and an object in its place is refused.
    expect_in_ga("mutate", {
        {R"({"type":"gaussian","rate":0.1})", "missing field `sigma`"},
        {R"({"type":"polynomial","count":1})", "missing field `eta`"},
        {R"({"type":"swap"})", "missing field `count`"},
        {R"({"type":"swap","count":null})", "invalid type: unit value, expected usize"},
        {R"({"type":"swap","count":2.5})", "invalid type: floating point `2.5`, expected usize"},
        {R"({"type":"bit_flip","count":-0})", "invalid type: floating point `-0.0`, expected usize"},
        {R"({"type":"constant","sigma":null})", "invalid type: unit value, expected f64"},
        {R"({"type":"inversion","count":1})", "unknown field `count`, there are no fields"},
        {R"({"type":"shrink","count":1})", "unknown field `count`, there are no fields"},
        {R"({"type":"point","rate":0.2,"size":3})", "unknown field `size`, expected `rate` or `count`"},
        {R"({"type":"gaussian","sigma":1,"sigma":1})", "duplicate field `sigma`"},
        {R"({"type":"mutations"})", "missing field `mutations`"},
        {R"(["inversion",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["gaussian",0.1,null])", "invalid length 2, expected struct variant Mutate::Gaussian with 3 elements"},
        {R"(["bit_flip",0.1])", "invalid length 1, expected struct variant Mutate::BitFlip with 2 elements"},
        {R"(["swap",1,2])", "invalid length 2, expected 1 element in sequence"},
        {R"({"type":"mutations","mutations":{}})", "invalid type: map, expected a sequence"},
        {R"({"type":"mutations","mutations":[[1]]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"type":"mutations","mutations":[[]]})", "invalid length 0, expected a tuple of size 2"},
        {R"({"type":"mutations","mutations":[[1,{"type":"hoist"},2]]})", "invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"mutations","mutations":[{"w":1}]})", "invalid type: map, expected a tuple of size 2"},
        {R"({"type":"mutations","mutations":[[1,{"type":"hoist"}],[1,{"type":"mutations","mutations":[["x",["hoist"]]]}]]})",
         "invalid type: string \"x\", expected f64"},
        {R"({"type":"mutations","mutations":[[1,"hoist"]]})", "invalid type: string \"hoist\", expected internally tagged enum Mutate"},
        {R"("swap")", "invalid type: string \"swap\", expected internally tagged enum Mutate"},
        {R"({"type":15})", "invalid value: integer `15`, expected variant index 0 <= i < 15"},
        {R"({"type":"swop"})",
         "unknown variant `swop`, expected one of `bit_flip`, `uniform`, `gaussian`, `polynomial`, `swap`, `inversion`, "
         "`insertion`, `scramble`, `self_adaptive`, `subtree`, `point`, `hoist`, `shrink`, `constant`, `mutations`"},
    });
}

TEST(MutateRecord, FormsReadAlike) {
    // Rate and count are not related by the reader: neither, or both, read.
    expect_all_read_as<Mutate>({R"({"type":"bit_flip"})", R"(["bit_flip",null,null])", R"({"rate":null,"type":"bit_flip"})"},
                               Mutate{Mutate::BitFlip{}});
    // Both values are kept as given, with neither taking the place of the other.
    expect_all_read_as<Mutate>({R"({"type":"bit_flip","rate":0.1,"count":3})", R"({"count":3,"type":"bit_flip","rate":0.1})",
                                R"(["bit_flip",0.1,3])"},
                               Mutate{Mutate::BitFlip{0.1, 3}});
    // Sigma is the third element, after rate and count, so the array needs two nulls to reach it.
    // In the object the absent count and the null rate come to the same.
    expect_all_read_as<Mutate>({R"({"type":"gaussian","rate":null,"sigma":1})", R"({"sigma":1.0,"type":"gaussian"})",
                                R"(["gaussian",null,null,1])"},
                               Mutate{Mutate::Gaussian{{}, {}, 1.0}});
    // The count is given and the rate is not, which shows that the two optionals are filled
    // independently and that eta stays last.
    expect_all_read_as<Mutate>({R"({"type":"polynomial","count":2,"eta":20})", R"(["polynomial",null,2,20.0])"},
                               Mutate{Mutate::Polynomial{{}, 2, 20.0}});
    // Swap is the fifth kind, hence index 4. The reader used here takes the index in an object,
    // while reading directly from text refuses it, as the last test shows.
    expect_all_read_as<Mutate>({R"({"type":"swap","count":3})", R"(["swap",3])", R"({"type":4,"count":3})"},
                               Mutate{Mutate::Swap{3}});
    expect_all_read_as<Mutate>({R"({"type":"inversion"})", R"(["inversion"])"}, Mutate{Mutate::Inversion{}});
    // Both settings are optional, yet the array form still has to hold a place for each.
    expect_all_read_as<Mutate>({R"({"type":"self_adaptive"})", R"(["self_adaptive",null,null])"}, Mutate{Mutate::SelfAdaptive{}});
    // The learning rate comes first by position and the smallest step second, though the object
    // names them the other way round. Exponent notation reads as an ordinary double.
    expect_all_read_as<Mutate>({R"({"min_step":1e-9,"type":"self_adaptive","learning_rate":0.5})",
                                R"(["self_adaptive",0.5,1e-9])"},
                               Mutate{Mutate::SelfAdaptive{0.5, 1e-9}});
    // Here the optional is a depth, and it follows the same rule: absent, null and a null element
    // are equal.
    expect_all_read_as<Mutate>({R"({"type":"subtree"})", R"({"type":"subtree","max_depth":null})", R"(["subtree",null])"},
                               Mutate{Mutate::Subtree{}});
    // With the rate absent, the count has to be the second element of the array, after a null.
    expect_all_read_as<Mutate>({R"({"type":"point","count":1})", R"(["point",null,1])"}, Mutate{Mutate::Point{{}, 1}});
    expect_all_read_as<Mutate>({R"({"type":"constant","sigma":0.5})", R"(["constant",0.5])"}, Mutate{Mutate::Constant{0.5}});
    // A mix holds mutations in either form, mixes included; the empty mix reads.
    Mutate mix{Mutate::Mutations{{{1.0, Mutate{Mutate::Hoist{}}}, {2.5, Mutate{Mutate::Constant{0.5}}}}}};
    // Each text uses both forms at once, an object holding an array mutation and the reverse, so
    // the form is chosen anew for every nested operator.
    expect_all_read_as<Mutate>({R"({"type":"mutations","mutations":[[1,{"type":"hoist"}],[2.5,["constant",0.5]]]})",
                                R"(["mutations",[[1.0,["hoist"]],[2.5,{"sigma":0.5,"type":"constant"}]]])"},
                               mix);
    // The mix from above becomes the only entry of another mix. Its number is 0, which the reader
    // takes like any other.
    expect_all_read_as<Mutate>({R"({"type":"mutations","mutations":[[0,{"type":"mutations","mutations":[[1,["hoist"]],[2.5,["constant",0.5]]]}]]})"},
                               Mutate{Mutate::Mutations{{{0.0, mix}}}});
    expect_all_read_as<Mutate>({R"({"type":"mutations","mutations":[]})"}, Mutate{Mutate::Mutations{}});
}

// The run-control settings read a whole text, where the kind must be a word.
TEST(OperatorRecords, FromText) {
    // White space around the value is allowed, and the kind comes after the field that depends on
    // it.
    auto swap = vc::read_from_text<Mutate>(R"( {"count": 2, "type": "swap"} )");
    ASSERT_TRUE(swap) << swap.error().text();
    EXPECT_EQ(*swap, Mutate{Mutate::Swap{2}});
    // The table only keeps texts and messages together. The entries are read as different types,
    // so each has its own line below instead of a shared loop.
    const Case cases[] = {
        {R"({"type": 4, "count": 2})", "invalid type: integer `4`, expected variant identifier at line 1 column 10"},
        {R"(["tournament", 3] x)", "trailing characters at line 1 column 19"},
        {R"({"type": "tournament"})", "missing field `size`"},
    };
    // The same index 4 was read as swap above. Here it is refused, and column 10 is where the
    // digit stands.
    EXPECT_EQ(vc::read_from_text<Mutate>(cases[0].value).error().text(), cases[0].expected);
    // The array is a valid tournament by itself. What fails is the x after it, at column 19, so
    // the reader checks that nothing but white space follows.
    EXPECT_EQ(vc::read_from_text<Select>(cases[1].value).error().text(), cases[1].expected);
    // A missing field is reported without a position, unlike the two failures above.
    EXPECT_EQ(vc::read_from_text<Select>(cases[2].value).error().text(), cases[2].expected);
    // This is an ordinary string literal, so \n is a real line break between the two elements, and
    // the value may span lines.
    auto c = vc::read_from_text<Crossover>("[\"blend\",\n0.5]");
    // Guards the dereference on the next line.
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, Crossover{Crossover::Blend{0.5}});
}

}  // namespace
