/*
 * Checks how the JSON description of a genome becomes a Genome, and what is said when it can't.
 * Bad texts go through run_failure and are compared with the full message, so the wording is
 * pinned as well as the refusal. Good texts are grouped by meaning: several spellings of one
 * genome must equal the same value. The gp kind carries a whole set of primitives, so its texts
 * are assembled from shared pieces, and its first reading serves as the reference for the other
 * spellings.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/genome.hpp"
#include "config_records_testing.hpp"

namespace {

using namespace records_testing;
using vc::Genome;

// A one-type set with one terminal and constants of that type.
const std::string P =
    R"({"types":["real"],"primitives":[{"name":"x","value":{"User":0},"args":[],"returns":0}],)"
    R"("constants":[[0,{"Uniform":{"low":-1,"high":1}}]],"root":0})";
// The same with a root that is not one of its types.
const std::string P_bad_root = R"({"types":["real"],"primitives":[],"constants":[],"root":3})";

// The rest is pasted straight after the set, so it must bring its own leading comma. An empty rest
// leaves a genome with only its primitives, which is how the case of the missing `max_depth` is
// made.
std::string gp(std::string_view rest) { return R"({"type":"gp","primitives":)" + P + std::string(rest) + "}"; }

// In the array form the kind is not counted in the length: ["binary"] has length 0 and
// ["network",1,2,3] has length 3. Too few elements name the struct that was wanted, while too many
// only give the number that fits. Numbers split in a similar way: a whole number out of range is
// an invalid value, a fraction where an integer belongs is an invalid type. 9223372036854775808 is
// 2^63, one more than an i64 holds, and 70000 is above the 65535 of a u16.
TEST(GenomeRecord, Failures) {
    // A field that is present but wrong is reported before one that is absent. The gp cases with a
    // bad `init` or `max_size` lack `max_depth` too, yet the message is about the field that was
    // given. With several fields absent, the first in the struct's order is named, so gp("")
    // reports `max_depth` and not `max_size` or `init`.
    const Case cases[] = {
        {R"({"type":"binary"})", "missing field `length`"},
        {R"({"type":"binary","length":16,"size":1})", "unknown field `size`, expected `length`"},
        {R"({"type":"permutation","length":-3})", "invalid value: integer `-3`, expected usize"},
        {R"({"type":"integer","bounds":[[0,1.5]]})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"type":"integer","bounds":[[0,9223372036854775808]]})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"type":"real","bounds":[[0]]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"type":"real","bounds":[[0,1,2]]})", "invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"real","bounds":[5]})", "invalid type: integer `5`, expected a tuple of size 2"},
        {R"({"type":"real","bounds":{}})", "invalid type: map, expected a sequence"},
        {R"({"type":"adaptive_real","initial_step":0.1})", "missing field `bounds`"},
        {R"({"type":"adaptive_real","bounds":[]})", "missing field `initial_step`"},
        {R"({"type":"network","outputs":1})", "missing field `inputs`"},
        {R"({"type":"network","inputs":1,"inputs":1,"outputs":1})", "duplicate field `inputs`"},
        {R"(["binary"])", "invalid length 0, expected struct variant Genome::Binary with 1 element"},
        {R"(["adaptive_real",[[0,1]]])", "invalid length 1, expected struct variant Genome::AdaptiveReal with 2 elements"},
        {R"(["network",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"gp"})", "missing field `primitives`"},
        {gp(""), "missing field `max_depth`"},
        {R"(["gp",)" + P + "]", "invalid length 1, expected struct Gp with 4 elements"},
        {gp(R"(,"max_depth":8,"max_size":50,"init":{"type":"ramped_half_and_half","depths":[2]})"),
         "invalid length 1, expected a tuple of size 2"},
        {gp(R"(,"init":{"type":"full"})"), "missing field `depths`"},
        {gp(R"(,"init":{"type":"ramped","depths":[1,2]})"),
         "unknown variant `ramped`, expected one of `full`, `grow`, `ramped_half_and_half`"},
        {gp(R"(,"init":{"type":3,"depths":[1,2]})"), "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {gp(R"(,"init":["grow"])"), "invalid length 0, expected struct variant Init::Grow with 1 element"},
        {gp(R"(,"max_size":1.5)"), "invalid type: floating point `1.5`, expected usize"},
        // The set is built where its key stands: later keys, wrong or missing, come after.
        {R"({"type":"gp","primitives":)" + P_bad_root + R"(,"init":5})",
         "invalid setting `primitives`: the root type Type(3) isn't a type of the set"},
        {R"({"type":"gp","primitives":)" + P_bad_root + "}",
         "invalid setting `primitives`: the root type Type(3) isn't a type of the set"},
        {R"({"type":"gp","primitives":{"types":[],"primitives":[],"constants":[],"root":0}})",
         "invalid setting `primitives`: a set needs 1 to 2^16 types, got 0"},
        {R"({"type":"gp","primitives":{"types":["real"],"primitives":[],"constants":[]}})", "missing field `root`"},
        {R"({"type":"gp","primitives":{"types":["real"],"types":[]}})", "duplicate field `types`"},
        {R"({"type":"gp","primitives":"x"})", "invalid type: string \"x\", expected struct Raw"},
        {R"({"type":"gp","primitives":[["real"]]})", "invalid length 1, expected struct Raw with 4 elements"},
        {R"({"type":"gp","primitives":[["real"],[],[],0,1]})", "invalid length 5, expected 4 elements in sequence"},
        {R"({"type":"gp","primitives":[["real"],[],[],70000]})", "invalid value: integer `70000`, expected u16"},
        {R"({"type":"gp","primitives":[["real"],[{"name":"x","value":null,"args":[]}],[],0]})", "missing field `returns`"},
        {R"({"type":"gp","primitives":[["real"],[],[[0]],0]})", "invalid length 1, expected a tuple of size 2"},
    };
    // The case's value goes to both helpers because the expected message depends on the text as
    // well as on the short wording in the table. Printing the value tells which case failed.
    for (const auto& c : cases) EXPECT_EQ(run_failure("genome", c.value), expected_at_end("genome", c.value, c.expected)) << c.value;
}

// Failures of the tag itself are noticed in the text, where they stand.
TEST(GenomeRecord, TagFailures) {
    // The columns fit a value that follows the ten characters of {"genome": on the same line. The
    // object is 13 characters long, so its closing brace, where the absence of a kind is certain,
    // stands at 10 + 13 = 23.
    EXPECT_EQ(run_failure("genome", R"({"length":16})"), "invalid setting `genome`: missing field `type` at line 1 column 23");
    // The path goes down to the `type` key here, and column 19 is the digit 6 itself.
    EXPECT_EQ(run_failure("genome", R"({"type":6})"),
              "invalid setting `genome.type`: invalid type: integer `6`, expected variant identifier at line 1 column 19");
    // In the array form the kind is element 0, so the path ends in an index instead of a key.
    // Column 19 is the closing quote of the misspelt word.
    EXPECT_EQ(run_failure("genome", R"(["binery",8])"),
              "invalid setting `genome[0]`: unknown variant `binery`, expected one of `binary`, `integer`, `real`, "
              "`permutation`, `adaptive_real`, `network`, `gp` at line 1 column 19");
}

TEST(GenomeRecord, FormsReadAlike) {
    // The kind may come after the fields it governs, so a reader can't rely on knowing it when it
    // meets `length`.
    expect_all_read_as<Genome>({R"({"type":"binary","length":16})", R"({"length":16,"type":"binary"})", R"(["binary",16])"},
                               Genome{Genome::Binary{16}});
    // Zero is a valid length as far as reading goes.
    expect_all_read_as<Genome>({R"({"type":"permutation","length":0})", R"(["permutation",0])"}, Genome{Genome::Permutation{0}});
    // Whole numbers are accepted for real bounds, so 0 and 0.0 give the same double, and one pair
    // may mix both styles.
    expect_all_read_as<Genome>({R"({"type":"real","bounds":[[0,1],[-5,5.5]]})", R"({"bounds":[[0.0,1.0],[-5,5.5]],"type":"real"})",
                                R"(["real",[[0,1],[-5,5.5]]])"},
                               Genome{Genome::Real{{{0.0, 1.0}, {-5.0, 5.5}}}});
    expect_all_read_as<Genome>({R"({"type":"integer","bounds":[[-3,7]]})", R"(["integer",[[-3,7]]])"},
                               Genome{Genome::Integer{{{-3, 7}}}});
    // An empty list of bounds reads, and equals a default Integer. Leaving the key out is a
    // different matter, as the adaptive_real failure for `bounds` shows.
    expect_all_read_as<Genome>({R"({"type":"integer","bounds":[]})", R"(["integer",[]])"}, Genome{Genome::Integer{}});
    // The array form has a fixed order, bounds and then initial step, whatever order the object's
    // keys take.
    expect_all_read_as<Genome>({R"({"type":"adaptive_real","bounds":[[0,2]],"initial_step":0.1})",
                                R"({"initial_step":0.1,"type":"adaptive_real","bounds":[[0,2]]})",
                                R"(["adaptive_real",[[0,2]],0.1])"},
                               Genome{Genome::AdaptiveReal{{{0.0, 2.0}}, 0.1}});
    // The two counts differ, so inputs and outputs read in the wrong order would be noticed.
    expect_all_read_as<Genome>({R"({"type":"network","inputs":4,"outputs":2})", R"({"outputs":2,"inputs":4,"type":"network"})",
                                R"(["network",4,2])"},
                               Genome{Genome::Network{4, 2}});
}

TEST(GenomeRecord, TreeGenome) {
    // Keys of the set's description that it does not know are skipped.
    const std::string P_noted = R"({"root":0,"note":[1],"constants":[[0,{"Uniform":{"low":-1,"high":1}}]],)"
                                R"("types":["real"],"primitives":[{"returns":0,"args":[],"name":"x","why":1,"value":{"User":0}}]})";
    // The set P without keys: types, primitives, constants, root. Each primitive is likewise name,
    // value, args, returns.
    const std::string P_array = R"([["real"],[["x",{"User":0},[],0]],[[0,{"Uniform":{"low":-1,"high":1}}]],0])";
    auto first = vc::read_from_text<Genome>(gp(R"(,"max_depth":8,"max_size":50,"init":{"type":"ramped_half_and_half","depths":[2,6]})"));
    // Stops the test here on failure, since the lines below dereference the result.
    ASSERT_TRUE(first) << first.error().text();
    const auto& g = *std::get<vc::Boxed<vc::Gp>>(first->kind);
    EXPECT_EQ(g.max_depth, 8u);
    EXPECT_EQ(g.max_size, 50u);
    EXPECT_EQ(g.init, (vc::Init{vc::Init::Method::RampedHalfAndHalf, {2, 6}}));
    // The set is held through a pointer, which must not be null before it is asked to write
    // itself.
    ASSERT_TRUE(g.primitives);
    std::string written;
    g.primitives->write_json(written);
    // Compared with a literal and not with P, because the bounds of Uniform come back as floating
    // point: -1 is written as -1.0 and 1 as 1.0.
    EXPECT_EQ(written, R"({"types":["real"],"primitives":[{"name":"x","value":{"User":0},"args":[],"returns":0}],)"
                       R"("constants":[[0,{"Uniform":{"low":-1.0,"high":1.0}}]],"root":0})");
    // The reference value was checked field by field above, so equality is enough here. The last
    // text gives `init` by position and index: 2 picks ramped_half_and_half from full, grow,
    // ramped_half_and_half.
    expect_all_read_as<Genome>(
        {R"({"init":{"depths":[2,6],"type":"ramped_half_and_half"},"max_size":50,"type":"gp","max_depth":8,"primitives":)" +
             P_noted + "}",
         R"(["gp",)" + P_array + R"(,8,50,["ramped_half_and_half",[2,6]]])",
         R"({"type":"gp","primitives":)" + P + R"(,"max_depth":8,"max_size":50,"init":[2,[2,6]]})"},
        *first);
    // Depths out of order or beyond the limit are the tree builder's to refuse.
    EXPECT_TRUE(vc::read_from_text<Genome>(gp(R"(,"max_depth":3,"max_size":5,"init":["full",[6,2]])")));
    // The genome is complete after 28 characters. The space at 29 is allowed, and the comma at 30
    // is what gets reported.
    auto trailing = vc::read_from_text<Genome>(R"({"type":"binary","length":3} ,)");
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().text(), "trailing characters at line 1 column 30");
}

}  // namespace
