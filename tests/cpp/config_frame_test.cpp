/*
 * Pins down how configuration text becomes typed values and the exact wording of each refusal,
 * since callers see these texts. JSON text is first parsed into a buffered value, which the typed
 * readers then turn into numbers, lists, tagged records, plain words or untagged choices. Most
 * tests are tables of input and expected outcome, sent either through `buffered`, which parses and
 * then reads, or through `vc::read_from_text`, which reads straight from the text and can add a
 * line and column. Two small record types defined here stand in for configuration records, so that
 * tagged reading can be tested with few fields. The tests share no mutable state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "config/choices.hpp"
#include "config/frame.hpp"

namespace vc = varnexis_py::config;
using vc::BufferedValue;

namespace {

struct Case {
    std::string text;
    std::string expected;  // "ok" or the failure's full text
};

// Drops the value on success, so "ok" shows that reading succeeded and nothing about what was
// read. Tests that care about the value check it separately. Because the value is never touched,
// `Read<void>` works here too.
template <class T>
std::string outcome(const vc::Read<T>& r) {
    return r ? std::string("ok") : r.error().text();
}

// Reads the text as a buffered value and hands it to `read`.
template <class F>
std::string buffered(std::string_view text, F&& read) {
    // `v` owns the value that `read` sees by reference. The result is reduced to a string before
    // `v` goes out of scope, so nothing outlives it.
    auto v = vc::parse(text);
    // The prefix keeps a malformed table row from being taken for a reader's refusal: the reader
    // texts expected below don't start with it.
    if (!v) return "syntax: " + v.error().text();
    return outcome(read(*v));
}

// A small tagged record written the way the configuration's records are: three
// selection kinds, one of them holding a selection again.
struct Sel {
    static constexpr const vc::TaggedSpec& spec = vc::select_spec;
    std::size_t kind = 0;
    std::uint64_t size = 0;
    double rate = 0;
    // Set for kind 8 alone and null otherwise. A pointer is needed because `Sel` can't hold a
    // member of its own, still incomplete type; a shared one keeps `Sel` copyable.
    std::shared_ptr<Sel> inner;

    // `vc::tagged` settles the kind and passes its index in the spec's list, with `s` carrying the
    // settings. Kinds 0 and 8 fill `out` through the callbacks; the others take no settings, so
    // just `kind` is set.
    static vc::Read<Sel> read_kind(std::size_t kind, const BufferedValue& s) {
        Sel out;
        out.kind = kind;
        // The mask has one bit per field of the vocabulary: 0b1 for the single `size`, 0b11 for
        // the two of tarpeian, 0 where there are none. The table below expects "missing field
        // `size`" when that one is left out. Being static, each spec is built on the first call
        // and reused.
        static const vc::RecordSpec tournament{vc::kind_expecting(spec, 0), vc::vocab::size, 0b1};
        static const vc::RecordSpec roulette{vc::kind_expecting(spec, 2), vc::vocab::none, 0};
        static const vc::RecordSpec tarpeian{vc::kind_expecting(spec, 8), vc::vocab::tarpeian, 0b11};
        switch (kind) {
            case 0:
                VX_READ(vc::read_record(s, tournament, [&](std::size_t, const BufferedValue& x) {
                    return vc::put(out.size, vc::as_usize(x));
                }));
                return out;
            case 8:
                // The return type is spelled out because the returns differ in form (a `put`
                // result, `std::unexpected`, an empty brace), so it could not be deduced.
                VX_READ(vc::read_record(s, tarpeian, [&](std::size_t f, const BufferedValue& x) -> vc::Read<void> {
                    // `f` is the field's place in the vocabulary, which is also its place in the
                    // sequence form: in `["tarpeian",[0,2],0.5]` the selection is field 0 and the
                    // rate field 1.
                    if (f == 1) return vc::put(out.rate, vc::as_f64(x));
                    // Recursion: the inner selection goes through the same tagged reading and
                    // comes back to `read_kind`. Its failure is passed on unchanged, so
                    // `["tarpeian",[9],0.5]` reports the bad inner index 9 with the same text as
                    // at the top level.
                    auto in = vc::tagged<Sel>(x);
                    if (!in) return std::unexpected(in.error());
                    out.inner = std::make_shared<Sel>(std::move(*in));
                    return {};
                }));
                return out;
            default:
                // The vocabulary is empty, so the callback has nothing to store. Going through
                // `read_record` still matters, as it refuses stray settings:
                // `{"type":"roulette","size":3}` fails with "there are no fields".
                VX_READ(vc::read_record(s, roulette, [](std::size_t, const BufferedValue&) -> vc::Read<void> { return {}; }));
                return out;
        }
    }
};
// Checked here, once the class is complete, so a `Sel` that stops fitting the concept fails at
// this line rather than deep inside a template.
static_assert(vc::TaggedRecord<Sel>);

// Covers kinds that ignore settings next to one that reads them. The result keeps the kind alone.
struct Acq {
    static constexpr const vc::TaggedSpec& spec = vc::acquisition_spec;
    std::size_t kind = 0;
    static vc::Read<Acq> read_kind(std::size_t kind, const BufferedValue& s) {
        // Kinds 0 and 1 are bare: unknown keys in a map are tolerated, unlike with the roulette
        // selection above, yet extra elements in a sequence are not.
        // `{"xi":0.1,"type":"expected_improvement","anything":[1]}` reads, while
        // `["expected_improvement",1]` fails on its length.
        if (kind < 2) {
            VX_READ(vc::read_bare_kind(s));
            return Acq{kind};
        }
        static const vc::RecordSpec pi{vc::kind_expecting(spec, 2), vc::vocab::xi, 0b1};
        // Read so that its type and its key are checked, then dropped.
        double xi = 0;
        VX_READ(vc::read_record(s, pi, [&](std::size_t, const BufferedValue& x) { return vc::put(xi, vc::as_f64(x)); }));
        return Acq{kind};
    }
};

TEST(JsonReader, SyntaxMessagesAndPositions) {
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"\"ab", "EOF while parsing a string at line 1 column 3"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"tru e", "expected ident at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {R"({"a":1,2})", "key must be a string at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1.5e400", "number out of range at line 1 column 8"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\u12g4")", "invalid escape at line 1 column 7"},
        {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\ud800\x")", "unexpected end of hex escape at line 1 column 9"},
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"[\n  1,\n  x]", "expected value at line 3 column 3"},
        {"\r\n\t{} ", "ok"},
    };
    // Streaming the text names the failing row, and `EXPECT_EQ` lets the remaining rows run.
    for (const auto& c : cases) EXPECT_EQ(outcome(vc::parse(c.text)), c.expected) << c.text;
}

// The class depends on spelling and size. A non-negative integer that fits is U64, a negative one
// that fits is I64, and the rest is F64: fractions, exponents, integers too large for either, and
// `-0`, whose sign an integer would lose. Underflow gives a signed zero, whereas the overflowing
// `1e400` in the test above is an error.
TEST(JsonReader, NumbersKeepTheirClass) {
    using K = BufferedValue::Kind;
    struct N {
        const char* text;
        K kind;
        double value;
    };
    const N cases[] = {
        {"0", K::U64, 0},
        {"18446744073709551615", K::U64, 18446744073709551615.0},
        {"18446744073709551616", K::F64, 18446744073709551616.0},
        {"-1", K::I64, -1},
        {"-9223372036854775808", K::I64, -9223372036854775808.0},
        {"-9223372036854775809", K::F64, -9223372036854775809.0},
        {"-0", K::F64, -0.0},
        {"2.0", K::F64, 2},
        {"1e3", K::F64, 1000},
        {"1e-400", K::F64, 0.0},
        {"-2.4e-324", K::F64, -0.0},
    };
    for (const auto& c : cases) {
        auto v = vc::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        // Must come before the accessor is chosen by the expected kind. It is also what tells
        // 18446744073709551615 from 18446744073709551616, because both become the same double.
        ASSERT_EQ(v->kind(), c.kind) << c.text;
        double got = c.kind == K::U64 ? static_cast<double>(v->as_u64())
                     : c.kind == K::I64 ? static_cast<double>(v->as_i64())
                                        : v->as_f64();
        EXPECT_EQ(got, c.value) << c.text;
        // -0.0 and 0.0 compare equal, so the line above would miss a lost sign in the rows for
        // `-0` and `-2.4e-324`.
        EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << c.text;
    }
    auto s = vc::parse(R"("\ud83d\ude00\u00e9\/\"")");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->as_string(), "\xF0\x9F\x98\x80\xC3\xA9/\"");
    // Duplicate keys are kept, in text order.
    auto o = vc::parse(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(o);
    // Guards the index 2 below. Keeping duplicates is what lets the record readers report
    // "duplicate field" later, instead of one value silently winning.
    ASSERT_EQ(o->as_object().size(), 3u);
    EXPECT_EQ(o->as_object()[2].key, "b");
}

TEST(JsonReader, NestingBudget) {
    auto nest = [](int n) { return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']'); };
    EXPECT_EQ(outcome(vc::parse(nest(127))), "ok");
    // 127 open levels are the limit. The 128th bracket is refused as it opens, hence column 128,
    // before any closing bracket is seen.
    EXPECT_EQ(outcome(vc::parse(nest(128))), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(outcome(vc::parse("[" + nest(127) + "]")), "recursion limit exceeded at line 1 column 128");
}

TEST(ValueReaders, TypesAndRanges) {
    auto u64 = [](const BufferedValue& v) { return vc::as_u64(v); };
    auto f64 = [](const BufferedValue& v) { return vc::as_f64(v); };
    // Elements are read before surplus ones are counted, so `[1,"x",3]` reports the bad string and
    // not the length 3. Too few and too many elements have different texts.
    auto pair = [](const BufferedValue& v) { return vc::tuple<2>(v, vc::as_f64); };
    // The number picks the reader: 0 for u64, 1 for f64, 2 for the pair. "Invalid type" means the
    // wrong class and "invalid value" an integer out of range, so `-0`, a float, gets the first
    // and `-5` the second. Floats are printed from their value, not their spelling: `5e0` appears
    // as `5.0`.
    const std::pair<Case, int> cases[] = {
        {{"5", "ok"}, 0},
        {{"5.0", "invalid type: floating point `5.0`, expected u64"}, 0},
        {{"5e0", "invalid type: floating point `5.0`, expected u64"}, 0},
        {{"1e20", "invalid type: floating point `100000000000000000000.0`, expected u64"}, 0},
        {{"-0", "invalid type: floating point `-0.0`, expected u64"}, 0},
        {{"-5", "invalid value: integer `-5`, expected u64"}, 0},
        {{"null", "invalid type: unit value, expected u64"}, 0},
        {{R"("a\"b\n")", "invalid type: string \"a\\\"b\\n\", expected u64"}, 0},
        {{"true", "invalid type: boolean `true`, expected u64"}, 0},
        {{"{}", "invalid type: map, expected u64"}, 0},
        {{"5", "ok"}, 1},
        {{"-5", "ok"}, 1},
        {{"[]", "invalid type: sequence, expected f64"}, 1},
        {{"[1,2]", "ok"}, 2},
        {{"[1]", "invalid length 1, expected a tuple of size 2"}, 2},
        {{"[1,2,3]", "invalid length 3, expected 2 elements in sequence"}, 2},
        {{"[1,\"x\",3]", "invalid type: string \"x\", expected f64"}, 2},
        {{"7", "invalid type: integer `7`, expected a tuple of size 2"}, 2},
    };
    for (const auto& [c, which] : cases) {
        // The lambdas have different types and can't share a table column, so the choice is made
        // here, where each branch yields a string.
        std::string got = which == 0 ? buffered(c.text, u64) : which == 1 ? buffered(c.text, f64) : buffered(c.text, pair);
        EXPECT_EQ(got, c.expected) << c.text;
    }
    // 4294967296 is 2^32, one past the largest u32. It parses without trouble, and the range check
    // belongs to the reader; the i64 case below does the same with 2^63.
    EXPECT_EQ(buffered("4294967296", [](auto& v) { return vc::as_u32(v); }),
              "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(buffered("9223372036854775808", [](auto& v) { return vc::as_i64(v); }),
              "invalid value: integer `9223372036854775808`, expected i64");
    // `optional` accepts the null that the plain u64 reader refuses above.
    EXPECT_EQ(buffered("null", [](auto& v) { return vc::optional(v, vc::as_usize); }), "ok");
    // `list_of` makes a list reader that serves as the element reader of the outer list. Inner
    // lists may differ in length.
    EXPECT_EQ(buffered("[[1],[2.5,-1]]", [](auto& v) { return vc::list(v, vc::list_of(vc::as_f64)); }), "ok");
    EXPECT_EQ(buffered("{}", [](auto& v) { return vc::list(v, vc::as_f64); }), "invalid type: map, expected a sequence");
}

TEST(TaggedRecords, BufferedKindsAndSettings) {
    auto sel = [](const BufferedValue& v) { return vc::tagged<Sel>(v); };
    auto acq = [](const BufferedValue& v) { return vc::tagged<Acq>(v); };
    // A record is a map with `type` at any place, or a sequence that starts with the kind. The
    // kind is a name, matched with its case, or an index below 9. Lengths leave the kind out:
    // `["tournament",3,4]` has length 2 and `["tournament"]` length 0.
    const Case cases[] = {
        {R"({"type":"tournament","size":3})", "ok"},
        {R"(["tournament",3])", "ok"},
        {R"([0,3])", "ok"},
        {R"({"type":9})", "invalid value: integer `9`, expected variant index 0 <= i < 9"},
        {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {R"({"type":0.0})", "invalid type: floating point `0.0`, expected variant identifier"},
        {R"({"type":null})", "invalid type: unit value, expected variant identifier"},
        {R"({"type":"Tournament"})",
         "unknown variant `Tournament`, expected one of `tournament`, `rank`, `roulette`, `stochastic_universal_sampling`, `truncation`, `random`, `lexicographic_tournament`, `double_tournament`, `tarpeian`"},
        {"{}", "missing field `type`"},
        {"[]", "missing field `type`"},
        {R"({"Type":"roulette"})", "missing field `type`"},
        {R"({"type":"roulette","type":"roulette"})", "duplicate field `type`"},
        {R"({"type":"roulette","size":3})", "unknown field `size`, there are no fields"},
        {R"(["roulette",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"({"type":"tournament"})", "missing field `size`"},
        {R"({"type":"tournament","size":3,"size":4})", "duplicate field `size`"},
        {R"({"type":"tournament","size":-3})", "invalid value: integer `-3`, expected usize"},
        {R"(["tournament"])", "invalid length 0, expected struct variant Select::Tournament with 1 element"},
        {R"(["tournament",3,4])", "invalid length 2, expected 1 element in sequence"},
        {R"("tournament")", "invalid type: string \"tournament\", expected internally tagged enum Select"},
        {"null", "invalid type: unit value, expected internally tagged enum Select"},
        {R"({"rate":0.5,"select":{"size":2,"type":0},"type":"tarpeian"})", "ok"},
        {R"(["tarpeian",[0,2],0.5])", "ok"},
        {R"(["tarpeian",[9],0.5])", "invalid value: integer `9`, expected variant index 0 <= i < 9"},
    };
    for (const auto& c : cases) EXPECT_EQ(buffered(c.text, sel), c.expected) << c.text;

    // The table shows just that this text reads; here the values are checked. `type` comes last in
    // both maps, so the settings have to wait in the buffer until the kind is known, and the inner
    // kind is given by index.
    auto t = vc::parse(R"({"rate":0.5,"select":{"size":2,"type":0},"type":"tarpeian"})");
    auto s = vc::tagged<Sel>(*t);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, 8u);
    EXPECT_EQ(s->rate, 0.5);
    // Has to stop the test when null, since the next line dereferences it.
    ASSERT_TRUE(s->inner);
    EXPECT_EQ(s->inner->size, 2u);

    const Case acquisitions[] = {
        {R"({"xi":0.1,"type":"expected_improvement","anything":[1]})", "ok"},
        {R"(["log_expected_improvement"])", "ok"},
        {R"(["expected_improvement",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"({"type":"probability_of_improvement","beta":2})", "unknown field `beta`, expected `xi`"},
    };
    for (const auto& c : acquisitions) EXPECT_EQ(buffered(c.text, acq), c.expected) << c.text;
}

TEST(TaggedRecords, FromATextOfTheirOwn) {
    // Stricter than the buffered route in one respect: a kind given as an index, `{"type":0}`, is
    // refused here but accepted there. Anything after the record is refused too, even when the
    // record itself reads.
    const Case cases[] = {
        {R"( {"size":3, "type":"tournament"} )", "ok"},
        // Failures of the kind's settings have no position; those of the text do.
        {R"({"type":"tournament","sise":3})", "unknown field `sise`, expected `size`"},
        {R"({"type":"tournamant"})",
         "unknown variant `tournamant`, expected one of `tournament`, `rank`, `roulette`, `stochastic_universal_sampling`, `truncation`, `random`, `lexicographic_tournament`, `double_tournament`, `tarpeian` at line 1 column 20"},
        {R"({"type":0})", "invalid type: integer `0`, expected variant identifier at line 1 column 9"},
        {R"({"size":3})", "missing field `type` at line 1 column 10"},
        {R"({"type":"roulette"} x)", "trailing characters at line 1 column 21"},
        {R"({"type":"roulette",})", "trailing comma at line 1 column 20"},
        {"7", "invalid type: integer `7`, expected internally tagged enum Select at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(vc::read_from_text<Sel>(c.text)), c.expected) << c.text;
}

TEST(PlainWords, FromBufferedValues) {
    auto sel = [](const BufferedValue& v) { return vc::word<vc::EsSelection>(v); };
    auto topo = [](const BufferedValue& v) { return vc::word<vc::Topology>(v); };
    // A word is a string, or a map with exactly one key whose value is null or an empty map. With
    // two names the text says "expected `comma` or `plus`"; longer lists begin with "expected one
    // of".
    const Case cases[] = {
        {R"("plus")", "ok"},
        {R"({"plus":null})", "ok"},
        {R"({"plus":{}})", "ok"},
        {R"({"plus":1})", "invalid type: integer `1`, expected unit"},
        {R"({"plus":null,"comma":null})", "invalid value: map, expected map with a single key"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"("Plus")", "unknown variant `Plus`, expected `comma` or `plus`"},
        {"[]", "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases) EXPECT_EQ(buffered(c.text, sel), c.expected) << c.text;
    const std::string ring_list = "expected one of `ring`, `fully_connected`, `random`, `isolated`";
    EXPECT_EQ(buffered("3", topo), "invalid type: integer `3`, expected string or map");
    EXPECT_EQ(buffered(R"({"type":"ring"})", topo), "unknown variant `type`, " + ring_list);
    // The key is matched before its value is looked at, so the complaint is about `mesh`, not the
    // 5. With a known key, as in `{"plus":1}` above, the value is at fault.
    EXPECT_EQ(buffered(R"({"mesh":5})", topo), "unknown variant `mesh`, " + ring_list);
    // These words are spelled with hyphens, unlike `fully_connected` above, and an underscore is
    // not taken as equal.
    EXPECT_EQ(buffered(R"("liar_min")", [](auto& v) { return vc::word<vc::BoFantasy>(v); }),
              "unknown variant `liar_min`, expected one of `believer`, `liar-min`, `liar-mean`, `liar-max`");
    EXPECT_EQ(buffered(R"("both")", [](auto& v) { return vc::word<vc::Keep>(v); }),
              "unknown variant `both`, expected `state` or `point`");
    // The parsed value is a temporary that is gone after this statement; `w` holds an enumerator
    // and doesn't depend on it.
    auto w = vc::word<vc::Topology>(*vc::parse(R"({"isolated":{}})"));
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, vc::Topology::Isolated);
}

TEST(PlainWords, FromATextOfTheirOwn) {
    // Here the value after the key must be null: the empty map that the buffered route accepts is
    // refused. That refusal gives column 12, the colon, because the brace at column 13 has not
    // been consumed yet.
    const Case cases[] = {
        {R"("liar-min")", "ok"},
        {R"( {"liar-min" : null} )", "ok"},
        {R"({"liar-min":{}})", "invalid type: map, expected unit at line 1 column 12"},
        {"null", "expected value at line 1 column 1"},
        {"{}", "expected value at line 1 column 2"},
        {"{1:null}", "key must be a string at line 1 column 2"},
        {R"({"liar-min" null})", "expected `:` at line 1 column 13"},
        {R"({"liar-min":nul})", "expected ident at line 1 column 16"},
        {R"("liar" )", "unknown variant `liar`, expected one of `believer`, `liar-min`, `liar-mean`, `liar-max` at line 1 column 6"},
        {R"("believer" "x")", "trailing characters at line 1 column 12"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(vc::read_from_text<vc::BoFantasy>(c.text)), c.expected) << c.text;
}

// Each form is tried in turn, and if none reads, one fixed text replaces their separate failures.
// A misspelt key and a wrong type therefore look the same to the caller.
TEST(UntaggedChoices, FirstFormThatReadsWins) {
    auto restarts = [](const BufferedValue& v) { return vc::DeRestarts::read(v); };
    const std::string no_restarts = "data did not match any variant of untagged enum DeRestarts";
    // The map form of the word is narrower than for plain words: `{"never":null}` reads,
    // `{"never":{}}` does not. The settings need both values, and `patience` must be an integer.
    const Case cases[] = {
        {R"("never")", "ok"},
        {R"({"never":null})", "ok"},
        {R"({"never":{}})", no_restarts},
        {R"("ipop")", no_restarts},
        {R"({"tolerance":1e-8,"patience":50})", "ok"},
        {R"([1e-8,50])", "ok"},
        {R"({"tolerance":1e-8})", no_restarts},
        {R"({"tolerance":1e-8,"patience":50.5})", no_restarts},
    };
    for (const auto& c : cases) EXPECT_EQ(buffered(c.text, restarts), c.expected) << c.text;

    auto strategy = [](std::string_view t) { return vc::DeStrategy::read(*vc::parse(t)); };
    // `std::get` throws if another form won, so these lines check the chosen form as well as its
    // values. The integer 1 is read as 1.0.
    EXPECT_EQ(std::get<vc::CurrentToPBestRandomP>(strategy(R"({"max_p":0.2,"archive":1})")->form),
              (vc::CurrentToPBestRandomP{0.2, 1.0}));
    // A sequence has no keys to tell the two-number forms apart; `CurrentToPBest` is the one that
    // must win, so reordering the forms could break this.
    EXPECT_EQ(std::get<vc::CurrentToPBest>(strategy("[0.2,1.0]")->form), (vc::CurrentToPBest{0.2, 1.0}));
    EXPECT_EQ(std::get<vc::DeStrategyName>(strategy(R"("best1")")->form), vc::DeStrategyName::Best1);
    EXPECT_EQ(outcome(strategy(R"("rand_1")")), "data did not match any variant of untagged enum DeStrategy");
    // Mixes the keys of two forms. Each refuses the key it doesn't know, so neither matches.
    EXPECT_EQ(outcome(strategy(R"({"p":0.1,"archive":1.0,"max_p":0.2})")),
              "data did not match any variant of untagged enum DeStrategy");

    auto control = [](std::string_view t) { return vc::DeControl::read(*vc::parse(t)); };
    EXPECT_TRUE(std::holds_alternative<vc::Jade>(control("[0.1]")->form));
    EXPECT_TRUE(std::holds_alternative<vc::Shade>(control(R"({"memory":6})")->form));
    EXPECT_TRUE(std::holds_alternative<vc::Dither>(control(R"({"min_f":0.4,"max_f":0.9,"cr":0.9})")->form));
    // One fault per text: an extra key, a fractional count, a missing `max_f` and an unknown word.
    for (const char* bad : {R"({"c":0.1,"x":1})", R"({"memory":6.5})", R"({"min_f":0.4,"cr":0.9})", R"("fixed")"})
        EXPECT_EQ(outcome(control(bad)), "data did not match any variant of untagged enum DeControl") << bad;

    auto coefficients = vc::NelderMeadCoefficients::read(*vc::parse("[1,2,0.5,0.5]"));
    ASSERT_TRUE(coefficients);
    EXPECT_EQ(std::get<vc::CustomCoefficients>(coefficients->form), (vc::CustomCoefficients{1, 2, 0.5, 0.5}));
    // Three of the four coefficients are not enough; no default fills in the fourth.
    EXPECT_EQ(outcome(vc::NelderMeadCoefficients::read(*vc::parse(R"({"reflection":1,"expansion":2,"contraction":0.5})"))),
              "data did not match any variant of untagged enum NelderMeadCoefficients");

    // From a text of its own: syntax failures have positions, a mismatch has none.
    EXPECT_EQ(outcome(vc::read_from_text<vc::DeStrategy>("{")), "EOF while parsing an object at line 1 column 1");
    EXPECT_EQ(outcome(vc::read_from_text<vc::DeStrategy>("3")), "data did not match any variant of untagged enum DeStrategy");
    // The word itself matches, but the rest of the text is still checked, and `x` stands at column
    // 9.
    EXPECT_EQ(outcome(vc::read_from_text<vc::DeStrategy>(R"("rand1" x)")), "trailing characters at line 1 column 9");
}

TEST(Vocabulary, MatchersAndTexts) {
    // Names are compared exactly, with neither case folding nor trimming: `Stop` and `neighbor `
    // with its trailing space both fail. On success the matcher returns the name's position in the
    // list.
    EXPECT_EQ(outcome(vc::match_key(vc::vocab::run, "Stop")),
              "unknown field `Stop`, expected one of `genome`, `algorithm`, `objectives`, `stop`");
    EXPECT_EQ(outcome(vc::match_key(vc::vocab::length, "bounds")), "unknown field `bounds`, expected `length`");
    EXPECT_EQ(outcome(vc::match_key(vc::vocab::local_search, "neighbor ")),
              "unknown field `neighbor `, expected one of `seed`, `neighbor`, `neighbors`, `acceptance`, `restart`");
    EXPECT_EQ(*vc::match_key(vc::vocab::nelder_mead, "initial_step_absolute"), 2u);
    // Bytes that aren't valid UTF-8 are replaced in the message. 0xFF becomes one U+FFFD, and the
    // cut-off sequence 0xE2 0x82 becomes one as well, not two.
    const std::uint8_t bad[] = {'r', 0xFF, 'n', 0xE2, 0x82};
    EXPECT_EQ(outcome(vc::match_bytes(vc::vocab::topology, bad)),
              "unknown variant `r\xEF\xBF\xBDn\xEF\xBF\xBD`, expected one of `ring`, `fully_connected`, `random`, `isolated`");
    const std::uint8_t ring[] = {'r', 'i', 'n', 'g'};
    EXPECT_EQ(*vc::match_bytes(vc::vocab::topology, ring), 0u);
    // The algorithm list has 20 kinds, so 19 is the last valid index and 20 the first refused.
    EXPECT_EQ(*vc::match_index(vc::algorithm_spec, 19), 19u);
    EXPECT_EQ(outcome(vc::match_index(vc::algorithm_spec, 20)),
              "invalid value: integer `20`, expected variant index 0 <= i < 20");

    // The wording depends on the kind: "struct variant" with the enum's name, a plain "struct"
    // with its own name, or "unit variant" for a kind without settings. These texts end up inside
    // the failures tested above, so changing one changes those.
    EXPECT_EQ(vc::kind_expecting(vc::algorithm_spec, 7), "struct variant Algorithm::OpenEs");
    EXPECT_EQ(vc::kind_expecting(vc::algorithm_spec, 0), "struct Ga");
    EXPECT_EQ(vc::kind_expecting(vc::genome_spec, 6), "struct Gp");
    EXPECT_EQ(vc::kind_expecting(vc::first_order_step_spec, 4), "struct variant FirstOrderStep::Adamw");
    EXPECT_EQ(vc::kind_expecting(vc::init_spec, 2), "struct variant Init::RampedHalfAndHalf");
    EXPECT_EQ(vc::kind_expecting(vc::acquisition_spec, 1), "unit variant Acquisition::LogExpectedImprovement");
    EXPECT_EQ(vc::tagged_expecting(vc::noise_spec), "internally tagged enum NoiseConfig");
    EXPECT_EQ(vc::index_expecting(vc::mutate_spec), "variant index 0 <= i < 15");
    // The count comes from the vocabulary's size, so adding a field to `es` changes this text. A
    // count of 1 takes the singular, as the next check shows.
    EXPECT_EQ(vc::length_text(vc::kind_expecting(vc::algorithm_spec, 3), vc::vocab::es.size()),
              "struct variant Algorithm::Es with 9 elements");
    EXPECT_EQ(vc::length_text("struct Jade", 1), "struct Jade with 1 element");
}

}  // namespace
