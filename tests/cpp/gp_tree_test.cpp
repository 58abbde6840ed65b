/*
 * Covers trees as data and as text: spans and depths, the written form, equality and hashing, the
 * stored bytes, JSON, and the parser that turns text back into a tree. A tree is a flat list of
 * nodes in prefix order, with a function ahead of its arguments, and its shape follows from the
 * arities in the primitive set. That is why the depth, span and text calls take the set, while
 * equality, hashing and storage work on the nodes alone.
 */
#include "gp/tree.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "engine/info.hpp"
#include "gp/boolean.hpp"
#include "gp/parser.hpp"
#include "gp_testing.hpp"

namespace varnexis::gp::tree {
namespace {

using gp_testing::failure;
using regression::Math;

TEST(GpTree, DepthsSizesAndSpans) {
    auto set = gp_testing::arithmetic();
    Tree t({Node::primitive(0), Node::primitive(1), Node::primitive(2), Node::primitive(2), Node::constant(0, 0.5)});
    EXPECT_EQ(gp_testing::text(set, t), "add(mul(x, x), 0.5)");
    std::vector<std::uint64_t> depths;
    // The callback gets one depth per node in prefix order, with the root at 0. In add(mul(x, x),
    // 0.5) the two x nodes are at 2, and 0.5 goes back up to 1.
    for_each_depth(set, t.nodes, [&](std::uint64_t d) { depths.push_back(d); });
    EXPECT_EQ(depths, (std::vector<std::uint64_t>{0, 1, 2, 2, 1}));
    EXPECT_EQ(t.depth(set), 2u);
    // The end is one past the last node of the subtree: mul(x, x) starts at 1 and covers nodes 1
    // to 3, so it ends at 4.
    EXPECT_EQ(t.subtree_end(set, 1), 4u);
    EXPECT_EQ(t.subtree_end(set, 4), 5u);
    Tree leaf({Node::primitive(2)});
    EXPECT_EQ(leaf.depth(set), 0u);
    EXPECT_EQ(gp_testing::text(set, leaf), "x");
}

TEST(GpTree, TextForms) {
    auto set = gp_testing::arithmetic();
    struct Case {
        std::vector<Node> nodes;
        const char* text;
    };
    // Whole constants keep a ".0", and the sign of negative zero is written. Small values switch
    // to an exponent between 0.0001 and 0.00001. A primitive number outside the set becomes # and
    // the number. A missing argument leaves the text open after the comma, and surplus nodes are
    // simply written on.
    const Case cases[] = {
        {{Node::constant(0, 3)}, "3.0"},
        {{Node::constant(0, 0.00001)}, "1e-5"},
        {{Node::constant(0, 0.0001)}, "0.0001"},
        {{Node::constant(0, -0.0)}, "-0.0"},
        {{Node::constant(0, 2.5e20)}, "2.5e20"},
        {{Node::primitive(0), Node::primitive(2), Node::constant(0, 1)}, "add(x, 1.0)"},
        {{Node::primitive(0), Node::primitive(2), Node::primitive(1), Node::primitive(2), Node::primitive(2)},
         "add(x, mul(x, x))"},
        {{Node::primitive(7)}, "#7"},
        // Not well formed: the writer still finishes.
        {{Node::primitive(0), Node::primitive(2)}, "add(x, "},
        {{Node::primitive(2), Node::primitive(2)}, "xx"},
    };
    for (const auto& c : cases) EXPECT_EQ(gp_testing::text(set, Tree(c.nodes)), c.text);
}

TEST(GpTree, EqualityAndHashGoByBits) {
    Tree a({Node::primitive(0), Node::constant(0, 0.0), Node::primitive(2)});
    Tree b({Node::primitive(0), Node::constant(0, -0.0), Node::primitive(2)});
    // 0.0 and -0.0 compare equal as doubles but differ in their sign bit, so these trees are
    // different genomes. The hash has to follow the same rule as equality.
    EXPECT_NE(a, b);
    EXPECT_NE(engine::info::genome_hash(a), engine::info::genome_hash(b));
    EXPECT_EQ(a, Tree(a.nodes));
    EXPECT_EQ(TreeHash{3}(a), TreeHash{3}(Tree(a.nodes)));
    Tree nan1({Node::constant(0, NAN)});
    // A NaN isn't equal to itself as a double; comparing bits makes a copied tree equal to its
    // source.
    EXPECT_EQ(nan1, Tree(nan1.nodes));
    // Count, then per node: variant byte and little-endian fields.
    Tree small({Node::primitive(300), Node::constant(3, 1.0)});
    // The count 2 takes eight bytes. Primitive 300 is variant 0 and then 0x12c in four bytes, low
    // byte first. The constant is variant 1, its type 3 in two bytes, and the eight bytes of the
    // double 1.0. The widths are fixed, unlike in the stored form.
    EXPECT_EQ(small.hash_bytes(), (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0x2c, 1, 0, 0, 1, 3, 0, 0, 0, 0,
                                                            0, 0, 0, 0xf0, 0x3f}));
}

TEST(GpTree, NodeViewsAndIndividuals) {
    auto set = gp_testing::arithmetic();
    auto add = view(set, Node::primitive(0));
    EXPECT_EQ(add.kind, "function");
    EXPECT_EQ(add.arity, 2u);
    EXPECT_EQ(add.type, "num");
    auto c = view(set, Node::constant(0, 0.00001));
    EXPECT_EQ(c.kind, "constant");
    // A constant's name is its written form, while the number itself is in `value`, which stays
    // empty for primitives.
    EXPECT_EQ(c.name, "1e-5");
    EXPECT_EQ(c.value, 0.00001);
    EXPECT_EQ(view(set, Node::primitive(2)).value, std::nullopt);
    auto inds = to_individuals(std::vector<Tree>{Tree({Node::primitive(2)})});
    ASSERT_EQ(inds.size(), 1u);
    EXPECT_FALSE(inds[0].is_evaluated());
    EXPECT_EQ(inds[0].age, 0u);
    EXPECT_TRUE(to_individuals({}).empty());
}

TEST(GpTree, StoredForm) {
    // Constant of type 3 and value 1.0; primitive 300.
    EXPECT_EQ(compact::encode(Node::constant(3, 1.0)),
              (std::vector<std::uint8_t>{1, 3, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}));
    // Numbers are stored seven bits at a time, low part first, with the high bit set when more
    // follows: 300 is 2 * 128 + 44, and 44 with the high bit is 0xac, followed by 2.
    EXPECT_EQ(compact::encode(Node::primitive(300)), (std::vector<std::uint8_t>{0, 0xac, 2}));
    Tree t({Node::primitive(0), Node::constant(0, -0.25), Node::primitive(2)});
    auto bytes = compact::encode(t);
    compact::Reader r(bytes);
    EXPECT_EQ(*Tree::read(r), t);
    // One node is announced, but its variant is 2, and just 0 and 1 stand for a node.
    std::vector<std::uint8_t> bad_variant{1, 2};
    compact::Reader rb(bad_variant);
    EXPECT_FALSE(Tree::read(rb));
    // The count still promises three nodes, so losing the last byte cuts off the third one and
    // must be reported as input that ended.
    std::vector<std::uint8_t> truncated(bytes.begin(), bytes.end() - 1);
    compact::Reader rt(truncated);
    EXPECT_EQ(Tree::read(rt).error(), compact::ReadError::InputEnded);
}

// --- the parser

struct ParseFixture : ::testing::Test {
    primitives::PrimitiveSet<Math> set = gp_testing::arithmetic();
    // Text that parses gives an empty string here, so a missing error shows up as a mismatch.
    std::string parse_error(std::string_view text) { return failure(primitives::parse(set, text)); }
};

TEST_F(ParseFixture, WhitespaceAnywhereBetweenTokens) {
    const Tree expected({Node::primitive(0), Node::primitive(1), Node::primitive(2), Node::primitive(2),
                         Node::constant(0, 0.5)});
    for (const char* text : {"add(mul(x, x), 0.5)", "add(mul(x,x),0.5)", " add ( mul ( x , x ) ,\n0.5 )\t",
                             "add(mul(x, x), .5)", "add(mul(x, x), +0.5)", "add(mul(x, x), 0.5e0)",
                             "add\u3000(mul(x, x), 0.5)"}) {
        auto t = primitives::parse(set, text);
        ASSERT_TRUE(t) << failure(t);
        EXPECT_EQ(*t, expected) << text;
    }
}

TEST_F(ParseFixture, RoundTripsOfWrittenTrees) {
    auto rng = rng::StreamRng::seed_from_u64(3);
    auto gp = gp_testing::gp_of(set, 6, 60);
    for (int i = 0; i < 50; ++i) {
        Tree t = gp.random_genome(rng);
        // Equality goes by bits, so the text must carry enough digits to bring back the exact
        // double of a random constant.
        EXPECT_EQ(gp_testing::tree_of(set, gp_testing::text(set, t)), t);
    }
}

TEST_F(ParseFixture, ErrorsWithTheirPositions) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "at byte 0 of \"\": expected a name or a number"},
        {"   ", "at byte 3 of \"   \": expected a name or a number"},
        {"add(x)", "at byte 5 of \"add(x)\": expected `,`"},
        {"add(x, x, x)", "at byte 8 of \"add(x, x, x)\": expected `)`"},
        {"add x", "at byte 4 of \"add x\": expected `(`"},
        {"add(x, x", "at byte 8 of \"add(x, x\": expected `)`"},
        {"x()", "at byte 1 of \"x()\": expected the end of the tree"},
        {"x x", "at byte 2 of \"x x\": expected the end of the tree"},
        {"(x)", "at byte 0 of \"(x)\": expected a name or a number"},
        {"add(, x)", "at byte 4 of \"add(, x)\": expected a name or a number"},
        {"2", "at byte 0 of \"2\": the constant 2 isn't one of the constants of `num`"},
        {"1e400", "at byte 0 of \"1e400\": the constant 1e400 isn't one of the constants of `num`"},
        {"1_000", "at byte 0 of \"1_000\": `1_000` isn't a primitive of the set"},
        {"0x1", "at byte 0 of \"0x1\": `0x1` isn't a primitive of the set"},
        {"add(x,\n\"y)", "at byte 7 of \"add(x,\\n\\\"y)\": `\"y` isn't a primitive of the set"},
        {"add(é, x)", "at byte 4 of \"add(é, x)\": `é` isn't a primitive of the set"},
        {"add(x, x) é", "at byte 10 of \"add(x, x) é\": expected the end of the tree"},
        {"\u3000add(x)", "at byte 8 of \"\\u{3000}add(x)\": expected `,`"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), std::string("invalid genome: ") + c.message) << c.text;
}

TEST(GpParser, TypesAndConstantsOfTheExpectedPlace) {
    primitives::PrimitiveSetBuilder<Math> b;
    auto num = b.new_type("num");
    auto flag = b.new_type("flag");
    b.function("add", Math::Kind::Add, {num, num}, num).terminal("x", Math::variable(0), num).terminal("t", Math::variable(1), flag);
    b.constants_for(num, expect(primitives::Constants::integers(0, 5), "c"));
    auto set = expect(std::move(b).build(num), "set");
    EXPECT_EQ(failure(primitives::parse(set, "add(t, x)")),
              "invalid genome: at byte 4 of \"add(t, x)\": `t` returns `flag` where `num` is expected");
    EXPECT_EQ(failure(primitives::parse(set, "t")),
              "invalid genome: at byte 0 of \"t\": `t` returns `flag` where `num` is expected");
    // The allowed constants are the integers 0 to 5, and the spelling doesn't matter: 3 and 3.0
    // give the same node.
    EXPECT_EQ(gp_testing::tree_of(set, "3"), Tree({Node::constant(num, 3)}));
    EXPECT_EQ(gp_testing::tree_of(set, "3.0"), Tree({Node::constant(num, 3)}));
    EXPECT_EQ(failure(primitives::parse(set, "3.5")),
              "invalid genome: at byte 0 of \"3.5\": the constant 3.5 isn't one of the constants of `num`");

    primitives::PrimitiveSetBuilder<Math> nb;
    auto n2 = nb.new_type("num");
    auto f2 = nb.new_type("flag");
    nb.function("if", Math::Kind::Add, {f2, n2}, n2).terminal("x", Math::variable(0), n2).terminal("t", Math::variable(1), f2);
    nb.constants_for(n2, expect(primitives::Constants::choice({0.0}), "c"));
    auto set2 = expect(std::move(nb).build(n2), "set");
    // The first argument of `if` is a flag, a type without constants, so the message names the
    // type instead of saying that 1 isn't among the constants.
    EXPECT_EQ(failure(primitives::parse(set2, "if(1, x)")),
              "invalid genome: at byte 3 of \"if(1, x)\": the constant 1 where `flag`, which has no constants, is "
              "expected");
    for (const char* zero : {"0", "0.0", "+0"}) EXPECT_TRUE(primitives::parse(set2, zero)) << zero;
    // The one allowed constant is 0.0. Negative zero has other bits, so it is refused even though
    // it compares equal as a number.
    for (const char* negative : {"-0", "-0.0"}) EXPECT_FALSE(primitives::parse(set2, negative)) << negative;
}

}  // namespace
}  // namespace varnexis::gp::tree

namespace varnexis::gp::tree {
namespace {

TEST(GpTree, JsonForm) {
    Tree t({Node::primitive(0), Node::primitive(2), Node::constant(0, 0.5)});
    std::string out;
    t.write_json(out);
    EXPECT_EQ(out, R"({"nodes":[{"Primitive":0},{"Primitive":2},{"Constant":{"ty":0,"value":0.5}}]})");
    std::string inf;
    // JSON has no infinity, so the value is written as null and can't be recovered from this form.
    Node::constant(1, INFINITY).write_json(inf);
    EXPECT_EQ(inf, R"({"Constant":{"ty":1,"value":null}})");
    std::string logic;
    // `write_json` appends to the string, so two calls run together without a separator. An input
    // carries its index in an object, while And is a bare string.
    boolean::Logic::input(3).write_json(logic);
    boolean::Logic(boolean::Logic::Kind::And).write_json(logic);
    EXPECT_EQ(logic, R"({"Input":3}"And")");
}

}  // namespace
}  // namespace varnexis::gp::tree
