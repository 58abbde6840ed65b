/*
 * Checks how a whole run configuration is read from JSON: the exact failure texts with their
 * setting path, line and column, and the agreement of the object and array spellings. Run records
 * go through read_with_path, often by way of failure(), which folds the result into one string to
 * compare. The settings tests compare the canonical text that settings_text makes of a
 * configuration. The buffered tests build a small record from the reader's own parts, Sel for a
 * tagged member and holder() for the record around it, to pin down where a failure found after
 * buffering is placed.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/run.hpp"

namespace vc = varnexis_py::config;

namespace {

// Folds both outcomes into one string, so that a table row can compare a message or a successful
// read, which gives "ok", in the same way.
std::string failure(std::string_view text) {
    auto r = vc::read_with_path(text);
    if (r) return "ok";
    return r.error().text();
}

// Complete genome and algorithm records, so that a text built from them can only fail in what the
// test adds. G is 32 characters long and A is 95; a change to either shifts the columns expected
// from run_with texts.
const std::string G = R"({"type":"real","bounds":[[0,1]]})";
const std::string A = R"({"type":"ga","population_size":10,"select":["random"],"crossover":["none"],"mutate":["swap",1]})";

// The caller's `rest` must begin with its own comma. The text before it is 10 + 32 + 13 + 95 = 150
// characters long, so adding 16 for an empty `objectives` member and 1 for the closing brace gives
// 167, the column at which the missing `stop` is reported.
std::string run_with(std::string_view rest) {
    return R"({"genome":)" + G + R"(,"algorithm":)" + A + std::string(rest) + "}";
}

struct Case {
    std::string text;
    std::string expected;
};

TEST(RunRecord, MessagesWithPathAndPosition) {
    // The column is the number of characters taken on the current line, so an empty text fails at
    // column 0 and a newline starts the count again. In the `2.0` row the number fills columns 24
    // to 26 and the failure stands at 26, its last character. The path `.` is the run record
    // itself, and `?` appears where a key was due but none could be read. Editing a text here
    // means counting its column again.
    const Case cases[] = {
        {"", "invalid setting `.`: EOF while parsing a value at line 1 column 0"},
        {R"({"stop":{"generations":2.0}})",
         "invalid setting `stop.generations`: invalid type: floating point `2.0`, expected u64 at line 1 column 26"},
        {R"({"objectives":["Maximize"]})",
         "invalid setting `objectives[0]`: unknown variant `Maximize`, expected `maximize` or `minimize` at line 1 column 25"},
        {R"({"stop":{},})", "invalid setting `?`: trailing comma at line 1 column 12"},
        {"  \n ", "invalid setting `.`: EOF while parsing a value at line 2 column 1"},
        {"3", "invalid setting `.`: invalid type: integer `3`, expected struct Run at line 1 column 1"},
        {R"({"Stop":{}})",
         "invalid setting `Stop`: unknown field `Stop`, expected one of `genome`, `algorithm`, `objectives`, `stop` at line 1 column 7"},
        {R"({"stop":{"gens":1}})",
         "invalid setting `stop.gens`: unknown field `gens`, expected one of `generations`, `evaluations`, `target`, `seconds`, `stagnation` at line 1 column 15"},
        {R"({"stop":{"generations":-1}})",
         "invalid setting `stop.generations`: invalid value: integer `-1`, expected u64 at line 1 column 25"},
        {R"({"stop":{"generations":null,"generations":1}})",
         "invalid setting `stop`: duplicate field `generations` at line 1 column 41"},
        {R"({"stop":{"seconds":"x"}})",
         "invalid setting `stop.seconds`: invalid type: string \"x\", expected f64 at line 1 column 22"},
        {R"({"stop":{"seconds":{}}})", "invalid setting `stop.seconds`: invalid type: map, expected f64 at line 1 column 19"},
        {R"({"stop":{"generations":1e400}})", "invalid setting `stop.generations`: number out of range at line 1 column 28"},
        {R"({"stop":3})", "invalid setting `stop`: invalid type: integer `3`, expected struct Stop at line 1 column 9"},
        {R"({"stop":[1,2]})", "invalid setting `stop`: invalid length 2, expected struct Stop with 5 elements at line 1 column 13"},
        {R"({"stop":[1,2,3,4,5,6]})", "invalid setting `stop`: trailing characters at line 1 column 20"},
        {R"({"stop":[1,2,3,4,5,]})", "invalid setting `stop`: trailing comma at line 1 column 20"},
        {R"([1])", "invalid setting `[0]`: invalid type: integer `1`, expected internally tagged enum Genome at line 1 column 2"},
        {R"({"objectives":3})", "invalid setting `objectives`: invalid type: integer `3`, expected a sequence at line 1 column 15"},
        {R"({"objectives":[null]})", "invalid setting `objectives[0]`: expected value at line 1 column 16"},
        {R"({"objectives":[1]})", "invalid setting `objectives[0]`: expected value at line 1 column 16"},
        {R"({"objectives":[{}]})", "invalid setting `objectives[0]`: expected value at line 1 column 17"},
        {R"({"objectives":[{"minimize":{}}]})",
         "invalid setting `objectives[0].minimize`: invalid type: map, expected unit at line 1 column 27"},
        {R"({"objectives":[{"minimize":null,"x":1}]})", "invalid setting `objectives[0]`: expected value at line 1 column 32"},
        {R"({"objectives":[{"minimize":null}],"stop":{}})", "invalid setting `.`: missing field `genome` at line 1 column 44"},
        {R"({"stop" 1})", "invalid setting `.`: expected `:` at line 1 column 9"},
        {R"({"genome":"real"})",
         "invalid setting `genome`: invalid type: string \"real\", expected internally tagged enum Genome at line 1 column 16"},
        {R"({"genome":null})", "invalid setting `genome`: invalid type: null, expected internally tagged enum Genome at line 1 column 14"},
        {R"({"genome":{"type":0}})",
         "invalid setting `genome.type`: invalid type: integer `0`, expected variant identifier at line 1 column 19"},
        {R"({"genome":{"type":"reel"}})",
         "invalid setting `genome.type`: unknown variant `reel`, expected one of `binary`, `integer`, `real`, `permutation`, `adaptive_real`, `network`, `gp` at line 1 column 24"},
        {R"({"genome":{"bounds":[]} })", "invalid setting `genome`: missing field `type` at line 1 column 23"},
        {R"({"genome":{"type":"real","type":"real"}})", "invalid setting `genome`: duplicate field `type` at line 1 column 31"},
        {R"({"genome":[]})", "invalid setting `genome`: missing field `type` at line 1 column 12"},
        {R"({"genome":["reel"]})", "invalid setting `genome[0]`: unknown variant `reel`, expected one of `binary`, `integer`, `real`, `permutation`, `adaptive_real`, `network`, `gp` at line 1 column 17"},
        {R"({"algorithm":{"type":"ga","select":{"size":}}})", "invalid setting `algorithm.select.size`: expected value at line 1 column 44"},
        {R"({"algorithm":{"type":"gaa"}})",
         "invalid setting `algorithm.type`: unknown variant `gaa`, expected one of `ga`, `neat`, `de`, `es`, `islands`, `cmaes`, `pso`, `open_es`, `local_search`, `first_order`, `bo`, `nelder_mead`, `mma`, `lbfgsb`, `continuation`, `nsga2`, `nsga3`, `spea2`, `moead`, `sms_emoa` at line 1 column 26"},
        {R"({"algorithm":{"type":"ga","x":[1,]}})", "invalid setting `algorithm.x`: trailing comma at line 1 column 34"},
        {run_with(R"(,"objectives":[],"stop":{}, "genome":1)"), "invalid setting `.`: duplicate field `genome` at line 1 column 186"},
        {run_with(R"(,"objectives":[])"), "invalid setting `.`: missing field `stop` at line 1 column 167"},
    };
    // The JSON text is added to the failure output because the rows share this one line and could
    // not be told apart otherwise.
    for (const auto& c : cases) EXPECT_EQ(failure(c.text), c.expected) << c.text;
}

TEST(RunRecord, ReadsObjectAndArrayFormsAlike) {
    // The object form with its keys out of order: `stop` comes first, `genome` last, and the
    // algorithm's `type` follows one of its settings. The tag therefore cannot be relied on to
    // arrive before the members that depend on it.
    auto a = vc::read_with_path(
        R"({"stop":{"generations":5,"target":3},"objectives":["maximize",{"minimize":null}],)"
        R"("algorithm":{"population_size":10,"type":"ga","select":["random"],"crossover":["none"],"mutate":["swap",1]},)"
        R"("genome":{"type":"real","bounds":[[0,1]]}})");
    ASSERT_TRUE(a) << a.error().text();
    // The array form has no keys, so each value is known by its place. A tagged record starts with
    // its tag, and null holds the place of a setting that is not given: `[5,null,3,null,null]`
    // sets generations to 5 and target to 3.
    auto b = vc::read_with_path(
        R"([["real",[[0,1]]],["ga",10,null,["random"],["none"],["swap",1],null,null,null,null,null],["maximize","minimize"],)"
        R"([5,null,3,null,null]])");
    ASSERT_TRUE(b) << b.error().text();
    // Both results are held to the same literal values, since comparing them only with each other
    // would let a mistake common to both forms pass.
    for (const auto* r : {&*a, &*b}) {
        EXPECT_EQ(r->genome, (vc::Genome{vc::Genome::Real{{{0.0, 1.0}}}}));
        ASSERT_EQ(r->algorithm.kind.index(), 0u);
        EXPECT_EQ(std::get<vc::Ga>(r->algorithm.kind).population_size, 10u);
        EXPECT_EQ(r->objectives, (std::vector{vc::Objective::Maximize, vc::Objective::Minimize}));
        EXPECT_EQ(r->stop.generations, 5u);
        EXPECT_EQ(r->stop.target, 3.0);  // an integer where a float stands
        EXPECT_FALSE(r->stop.evaluations);
    }
    // Covers the algorithm settings that were not checked one by one above, among them those left
    // out in one form and null in the other.
    EXPECT_EQ(a->algorithm, b->algorithm);
}

TEST(RunRecord, StopsAfterTheValue) {
    // Reading ends at the brace that closes the run, so the second object and the bare word after
    // it are not looked at. The null for `generations` counts as not given, which makes the stop
    // record equal to a default one.
    auto r = vc::read_with_path(run_with(R"(,"objectives":[],"stop":{"generations":null})") + " {} trailing");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->stop, vc::Stop{});
}

// The nesting budget counts the run record itself.
TEST(RunRecord, NestingLimit) {
    // The run and genome objects take two levels, and the remaining depth - 2 are arrays. With a
    // depth of 127 there are 29 characters, 125 opening and 125 closing brackets and two braces,
    // which gives column 281.
    auto nested = [](int depth) {
        std::string s = R"({"genome":{"type":"real","x":)";
        for (int i = 0; i < depth - 2; ++i) s += '[';
        for (int i = 0; i < depth - 2; ++i) s += ']';
        return s + "}}";
    };
    // 127 levels are read: the failure is the genome's own, found afterwards.
    EXPECT_EQ(failure(nested(127)), "invalid setting `genome`: unknown field `x`, expected `bounds` at line 1 column 281");
    // The first array is the value of `genome.x` itself, so the 126th bracket, which opens level
    // 128, lies below 125 indices. Its column is 29 + 126 = 155.
    std::string path = "genome.x";
    for (int i = 0; i < 125; ++i) path += "[0]";
    EXPECT_EQ(failure(nested(128)), "invalid setting `" + path + "`: recursion limit exceeded at line 1 column 155");
}

TEST(SettingsText, CanonicalAndStopFree) {
    auto a = vc::settings_text(R"({"stop":{"generations":5},"b":[1,1.0,-2,0.5e1,1e16,1.5e-7,-0],"a":{"z":"\u00e9\n","y":true}})");
    ASSERT_TRUE(a);
    // Keys are sorted, the top-level `stop` is gone and blanks are dropped. Integers stay
    // integers, while a number written with a fraction or exponent is printed as a float: `0.5e1`
    // becomes 5.0. The integer spelling `-0` becomes -0.0, which keeps its sign.
    EXPECT_EQ(*a, "{\"a\":{\"y\":true,\"z\":\"\xC3\xA9\\n\"},\"b\":[1,1.0,-2,5.0,1e+16,1.5e-7,-0.0]}");
    // The same settings with other blanks, key order, number spelling and stop record must give
    // the same text, byte for byte.
    auto b = vc::settings_text(" {\"a\" : {\"y\":true, \"z\":\"\xC3\xA9\\n\"},\n\"b\":[1,1.0,-2,5.0,1e16,0.00000015,-0.0],\"stop\":{}}");
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, *b);
    // An integer and a float of equal value stay apart, whereas two spellings of one float do not.
    EXPECT_NE(*vc::settings_text(R"({"x":1})"), *vc::settings_text(R"({"x":1.0})"));
    EXPECT_EQ(*vc::settings_text(R"({"x":0.90})"), *vc::settings_text(R"({"x":0.9})"));
    // Deeper "stop" members stay; control characters get the JSON escapes.
    EXPECT_EQ(*vc::settings_text("{\"a\":{\"stop\":1},\"s\":\"\\u0001\\t\"}"), R"({"a":{"stop":1},"s":"\u0001\t"})");
    // The `stop` member is dropped only from an object at the top; under a top-level array it is
    // an ordinary member.
    EXPECT_EQ(*vc::settings_text(R"([3,{"stop":1}])"), R"([3,{"stop":1}])");
    // Unlike read_with_path, settings_text refuses anything after the value. The run closes at
    // column 177, a blank follows, and the second object's brace is at 179.
    auto bad = vc::settings_text(run_with(R"(,"objectives":[],"stop":{})") + " {}");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "trailing characters at line 1 column 179");
}

// A tagged member whose settings are read later: its failures name the member
// and take the position the record has reached by then.
struct Sel {
    static constexpr const vc::TaggedSpec& spec = vc::select_spec;
    // Reads the settings once the tag is known, from the buffered value and no longer from the
    // text. The settings are checked but not kept, as Sel has no fields.
    static vc::Read<Sel> read_kind(std::size_t kind, const vc::BufferedValue& s) {
        static const vc::RecordSpec tournament{vc::kind_expecting(spec, 0), vc::vocab::size, 0b1};
        // Kinds other than the first are accepted without a look at their settings, which is why
        // `["roulette"]` reads as ok.
        if (kind != 0) return Sel{};
        VX_READ(vc::read_record(s, tournament, [](std::size_t, const vc::BufferedValue& x) { return vc::as_usize(x); }));
        return Sel{};
    }
};

std::string holder(std::string_view text) {
    static const vc::RecordSpec spec{"struct Holder", vc::vocab::tarpeian, 0b1};
    vc::TextReader r(text);
    vc::PathTrack track;
    auto done = vc::read_record_text(r, spec, track, [&](std::size_t i, vc::TextReader& tr) -> vc::Read<void> {
        // Index 1 is `rate`, read straight from the text; the other member is `select`, which goes
        // through the buffered path below.
        if (i == 1) {
            std::optional<double> rate;
            return vc::put(rate, vc::optional_text(tr, vc::as_f64, "f64"));
        }
        // Takes the tag and buffers the other settings. Broken JSON inside the member is found
        // here, while the track still follows the text, so its path is the full
        // `select.size.x[0]`.
        auto s = vc::split_tagged_text(tr, Sel::spec, &track);
        if (!s) return std::unexpected(s.error());
        Sel sel;
        return vc::put(sel, Sel::read_kind(s->kind, s->settings));
    });
    if (done) return "ok";
    // The track notes the place of the failure before its path is taken out, and the path is then
    // joined with the error that the reader has fixed up.
    track.note();
    return vc::PathReadError{track.take(), r.fix(done.error())}.text();
}

TEST(RunRecord, BufferedFailuresNameTheTaggedMember) {
    // In the first row the tagged value closes at column 41, and the failure stands at 42, after
    // the blank and before the comma. Where the outer brace comes next it is counted too, as at
    // column 25 of the third row.
    const Case cases[] = {
        {R"({"select":{"type":"tournament","size":-1} , "rate":1})",
         "invalid setting `select`: invalid value: integer `-1`, expected usize at line 1 column 42"},
        {R"({"rate":1,"select":{"type":"tournament","sise":1} } )",
         "invalid setting `select`: unknown field `sise`, expected `size` at line 1 column 51"},
        {R"({"select":["tournament"]})",
         "invalid setting `select`: invalid length 0, expected struct variant Select::Tournament with 1 element at line 1 column 25"},
        {R"({"select":{"type":"tournament","size":{"x":[}}})", "invalid setting `select.size.x[0]`: expected value at line 1 column 45"},
        {R"({"select":["roulette"],"rate":1})", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(holder(c.text), c.expected) << c.text;
}

}  // namespace
