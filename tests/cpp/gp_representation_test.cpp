/*
 * Exercises a Gp from its construction to its stored form: which settings are refused, what the
 * generated trees look like, which genomes `validate` rejects, and how reading checks bytes. A
 * primitive set goes with an init and two limits through `build`, which yields a Gp or an error;
 * trees are then drawn from the Gp with a seeded or scripted random stream, so runs repeat. Error
 * messages are compared as whole strings, so a change of wording or of the order of checks shows
 * up here.
 */
#include "gp/representation.hpp"

#include <gtest/gtest.h>

#include <set>

#include "gp_testing.hpp"

namespace varnexis::gp::representation {
namespace {

using gp_testing::failure;
using regression::Math;
using Builder = primitives::PrimitiveSetBuilder<Math>;

// A root type whose smallest tree needs depth 2: wrap(neg(t)).
primitives::PrimitiveSet<Math> deep_set() {
    // A num needs a flag and a flag needs a bit, so t has depth 0, neg(t) depth 1 and wrap(neg(t))
    // depth 2. `add` gives no shallower way in, as its arguments are nums themselves.
    Builder b;
    auto num = b.new_type("num");
    auto flag = b.new_type("flag");
    auto bit = b.new_type("bit");
    b.function("wrap", Math::Kind::Neg, {flag}, num)
        .function("add", Math::Kind::Add, {num, num}, num)
        .function("neg", Math::Kind::Neg, {bit}, flag)
        .terminal("t", Math::variable(0), bit);
    return expect(std::move(b).build(num), "deep set");
}

// Hands back the result unopened, so a test can look at the error as well as the value. Both
// limits have the same type, so swapping depth and size would still compile.
template <class O>
Result<Gp<O>> build(primitives::PrimitiveSet<O> set, Init init, std::uint64_t depth, std::uint64_t size) {
    return GpBuilder<O>{std::move(set), init, depth, size}.build();
}

TEST(GpBuild, SettingChecksInOrder) {
    auto set = gp_testing::arithmetic();
    struct Case {
        Init init;
        std::uint64_t depth, size;
        const char* message;
    };
    // Apart from the size of 0, these rows break one setting apiece. With size 0 no tree could fit
    // either, yet the plain message about 1 node must come first. 3..=2 is an empty range, and
    // 2..=6 runs past a max_depth of 5.
    const Case cases[] = {
        {Init::full(0, 0), 16777217, 1, "invalid setting `max_depth`: must be at most 16777216 (2^24), got 16777217"},
        {Init::full(0, 0), 3, 16777217, "invalid setting `max_size`: must be at most 16777216 (2^24), got 16777217"},
        {Init::full(0, 0), 3, 0, "invalid setting `max_size`: a tree has at least 1 node"},
        {Init::full(3, 2), 5, 10,
         "invalid setting `init`: the depths must be a non-empty range up to max_depth, 5, got 3..=2"},
        {Init::full(2, 6), 5, 10,
         "invalid setting `init`: the depths must be a non-empty range up to max_depth, 5, got 2..=6"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(build(set, c.init, c.depth, c.size)), c.message);
    // Both limits are inclusive at the top. At the bottom, depth 0 with size 1 still leaves room
    // for the single leaf x.
    EXPECT_TRUE(build(set, Init::full(0, 0), 16777216, 16777216));
    EXPECT_TRUE(build(set, Init::full(0, 0), 0, 1));

    // Ten nodes would be plenty for the 3 nodes of wrap(neg(t)); it is the depth limit of 1 that
    // leaves the root type without a tree.
    EXPECT_EQ(failure(build(deep_set(), Init::full(0, 1), 1, 10)),
              "invalid setting `max_size`: no tree of the root type `num` has depth at most 1 and at most 10 nodes");
}

TEST(GpBuild, InitDepthsThatFitOnlyDeeperAreRefused) {
    // The smallest num tree has 5 nodes within depth 1 (wide) but 3 within depth 2 (g(h(t))).
    // No built-in function takes four arguments, so the ops are plain numbers.
    primitives::PrimitiveSetBuilder<int> b;
    auto num = b.new_type("num");
    auto mid = b.new_type("mid");
    auto leaf = b.new_type("leaf");
    b.function("wide", 0, {leaf, leaf, leaf, leaf}, num)
        .function("g", 1, {mid}, num)
        .function("h", 2, {leaf}, mid)
        .terminal("t", 3, leaf);
    auto set = expect(std::move(b).build(num), "set");
    // More depth can lower the smallest size, so a size limit of 4 rules out depth 1 and admits
    // depth 2.
    EXPECT_EQ(set.min_size(num, 1), 5u);
    EXPECT_EQ(set.min_size(num, 2), 3u);
    // The start of the init range decides, not max_depth: from depth 1 the smallest tree has 5
    // nodes, above 4, while from depth 2 it has 3.
    EXPECT_EQ(failure(build(set, Init::full(1, 4), 6, 4)),
              "invalid setting `init`: no tree of depth at most 1 fits in max_size, 4");
    EXPECT_TRUE(build(set, Init::full(2, 4), 6, 4));
}

TEST(GpGenerate, TreesKeepTheirLimitsAndValidate) {
    auto rng = rng::StreamRng::seed_from_u64(11);
    for (auto init : {Init::full(0, 5), Init::grow(0, 5), Init::ramped(1, 6)}) {
        for (std::uint64_t size : {1u, 7u, 30u}) {
            auto gp = expect(build(gp_testing::arithmetic(), init, 6, size), "gp");
            for (int i = 0; i < 100; ++i) {
                // `draw` picks a depth and a method from the init, and `make` builds the tree for
                // them. The drawn depth is an upper bound for the tree, and the end of the range
                // is itself allowed.
                auto [depth, grow] = gp.draw(rng);
                ASSERT_LE(depth, init.end);
                Tree t = gp.make(depth, grow, rng);
                ASSERT_TRUE(gp.validate(t)) << failure(gp.validate(t));
                ASSERT_LE(t.depth(gp.primitives()), depth);
                ASSERT_LE(t.size(), size);
                // With binary functions a full tree of depth d has 2^(d+1) - 1 nodes, and 2 << d
                // is 2^(d+1). The exact size is asserted when the limit is at least one above that
                // count: at size 30, depth 3 (15 nodes) is checked, but depth 4 (31 nodes) can't
                // fit and is skipped.
                if (!grow && size >= (std::uint64_t{2} << depth)) {
                    ASSERT_EQ(t.size(), (std::uint64_t{2} << depth) - 1) << "a full tree fills its depth";
                }
            }
        }
    }
}

TEST(GpGenerate, GrowWithAFunctionRootNeverGivesALeaf) {
    auto rng = rng::StreamRng::seed_from_u64(5);
    auto gp = expect(build(gp_testing::arithmetic(), Init::grow(1, 3), 4, 40), "gp");
    // The init starts at depth 1, so the root has to be a function even though grow may stop early
    // below it. With a start of 0 a lone leaf would be a valid outcome.
    for (int i = 0; i < 200; ++i) ASSERT_GT(gp.random_genome(rng).size(), 1u);
}

TEST(GpGenerate, ShallowDepthsAreRaisedAndSameSeedsRepeat) {
    auto gp = expect(build(deep_set(), Init::grow(0, 6), 6, 40), "gp");
    // Two streams with one seed stay in step as long as both see the same calls in the same order,
    // which the loop keeps to.
    auto a = rng::StreamRng::seed_from_u64(9), b = rng::StreamRng::seed_from_u64(9);
    for (std::uint64_t d : {0u, 1u, 2u}) {
        Tree t = gp.make(d, false, a);
        // Depths 0 and 1 are raised to 2, the least a num tree needs. `add` can't appear at that
        // depth, since its arguments would need depth 2 below it.
        EXPECT_EQ(t.depth(gp.primitives()), 2u);
        EXPECT_EQ(t, gp.make(d, false, b));
    }
}

TEST(GpGenerate, OneIndexDrawPerNode) {
    // Only the terminal can be chosen for a depth-0 tree, and the draw still happens.
    auto gp = expect(build(gp_testing::arithmetic(), Init::full(0, 0), 0, 1), "gp");
    // The script holds more values than one node needs, so the count consumed shows how many draws
    // took place. Skipping the draw when there is a single choice would shift the later values of
    // a seeded run.
    std::vector<std::uint64_t> script(4, 0);
    auto rng = rng::StreamRng::scripted(script);
    Tree t = gp.make(0, false, rng);
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(rng.scripted_consumed(), 1u);
}

TEST(GpRamped, DepthsCycleAndMethodsAlternate) {
    auto rng = rng::StreamRng::seed_from_u64(1);
    // The size limit of 200 leaves room for the largest full tree here, 127 nodes at depth 6.
    auto gp = expect(build(gp_testing::arithmetic(), Init::ramped(2, 6), 6, 200), "gp");
    auto trees = expect(gp.ramped_half_and_half(10, rng), "trees");
    ASSERT_EQ(trees.size(), 10u);
    // The range 2..=6 has five depths. Trees 0 to 4 go through them with the full method and trees
    // 5 to 9 go through them again with grow. For i = 0 the full size is (2 << 2) - 1 = 7, for i =
    // 4 it is 127; grow may stop early, so its depth has just an upper bound.
    for (std::size_t i = 0; i < 5; ++i) {
        // Full trees of a set whose functions are all binary reach 2^(d+1) - 1 nodes.
        EXPECT_EQ(trees[i].size(), (std::size_t{2} << (2 + i)) - 1) << i;
        EXPECT_LE(trees[5 + i].depth(gp.primitives()), 2 + i);
    }
    std::set<std::vector<std::uint8_t>> distinct;
    for (auto& t : trees) distinct.insert(t.hash_bytes());
    EXPECT_EQ(distinct.size(), 10u);
    // A copy of the stream is compared afterwards, so asking for no trees must leave the random
    // state untouched.
    auto before = rng;
    EXPECT_TRUE(expect(gp.ramped_half_and_half(0, rng), "none").empty());
    EXPECT_EQ(rng, before);
    EXPECT_EQ(failure(gp.ramped_half_and_half(16777217, rng)),
              "invalid setting `count`: must be at most 16777216 (2^24), got 16777217");
}

TEST(GpRamped, FewDistinctTreesRepeat) {
    // Only three distinct trees exist: the three leaves.
    Builder b;
    auto num = b.new_type("num");
    b.terminal("x", Math::variable(0), num).terminal("y", Math::variable(1), num).terminal("z", Math::variable(2), num);
    auto gp = expect(build(expect(std::move(b).build(num), "set"), Init::ramped(0, 0), 0, 1), "gp");
    auto rng = rng::StreamRng::seed_from_u64(2);
    // Asking for five when three exist must still return five: repeats fill the count, but not
    // before each leaf has turned up.
    auto trees = expect(gp.ramped_half_and_half(5, rng), "trees");
    EXPECT_EQ(trees.size(), 5u);
    std::set<std::uint32_t> leaves;
    for (auto& t : trees) leaves.insert(t.nodes[0].index());
    EXPECT_EQ(leaves.size(), 3u);
}

TEST(GpValidate, FaultsInOrder) {
    auto gp = expect(build(gp_testing::arithmetic(), Init::full(1, 2), 2, 7), "gp");
    auto ints_set = [] {
        Builder b;
        auto num = b.new_type("num");
        b.function("add", Math::Kind::Add, {num, num}, num).terminal("x", Math::variable(0), num);
        b.constants_for(num, expect(primitives::Constants::integers(0, 5), "c"));
        return expect(std::move(b).build(num), "set");
    };
    auto ints = expect(build(ints_set(), Init::full(1, 2), 2, 7), "gp");
    using N = Node;
    struct Case {
        // A pointer lets a row choose between the two Gps, which differ in their constants:
        // uniform in [-1, 1], or the integers 0 to 5.
        const Gp<Math>* gp;
        std::vector<Node> nodes;
        const char* message;
    };
    // Eight x nodes also run on past the end of a tree, yet the size is reported first. Of {x, x}
    // the first node already completes the tree, so the excess starts at 1. 2.5 lies between 0 and
    // 5 but isn't an integer, and type 4 doesn't exist. The last row is add(add(add(x, x), x), x):
    // 7 nodes just fit, but its depth is 3.
    const Case cases[] = {
        {&gp, {}, "invalid genome: a tree has at least 1 node"},
        {&gp, std::vector<Node>(8, N::primitive(2)), "invalid genome: 8 nodes, above max_size, 7"},
        {&gp, {N::primitive(2), N::primitive(2)}, "invalid genome: nodes after the end of the tree, from 1"},
        {&gp, {N::primitive(0), N::primitive(2)}, "invalid genome: 1 arguments are missing"},
        {&gp, {N::primitive(9)}, "invalid genome: node 0 is primitive 9, which isn't in the set"},
        {&gp, {N::constant(0, 2)}, "invalid genome: node 0 is the constant 2.0, which isn't a constant of its type"},
        {&ints, {N::constant(0, 2.5)},
         "invalid genome: node 0 is the constant 2.5, which isn't a constant of its type"},
        {&gp, {N::constant(4, 0.5)}, "invalid genome: node 0 is the constant 0.5, which isn't a constant of its type"},
        {&gp,
         {N::primitive(0), N::primitive(0), N::primitive(0), N::primitive(2), N::primitive(2), N::primitive(2),
          N::primitive(2)},
         "invalid genome: depth 3, above max_depth, 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.gp->validate(Tree(c.nodes))), c.message);

    Builder b;
    auto num = b.new_type("num");
    auto flag = b.new_type("flag");
    b.function("f", Math::Kind::Neg, {flag}, num).terminal("x", Math::variable(0), num).terminal("t", Math::variable(1), flag);
    auto typed = expect(build(expect(std::move(b).build(num), "set"), Init::full(1, 1), 3, 5), "gp");
    // f(x) has the right number of nodes, so the argument's type is the sole fault: x is a num and
    // f takes a flag.
    EXPECT_EQ(failure(typed.validate(Tree({N::primitive(0), N::primitive(1)}))),
              "invalid genome: node 1 returns `num` where `flag` is expected");
}

TEST(GpStored, RoundTripAndRefusals) {
    auto gp = expect(build(gp_testing::arithmetic(), Init::ramped(1, 3), 5, 40), "gp");
    auto bytes = compact::encode(gp);
    compact::Reader r(bytes);
    auto back = Gp<Math>::read(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, gp);
    // The last byte is max_size (40); 0 must fail the builder's checks.
    auto zero = bytes;
    zero.back() = 0;
    compact::Reader rz(zero);
    EXPECT_EQ(Gp<Math>::read(rz).error(), compact::ReadError::Rejected);
    // The init kind sits five bytes from the end.
    auto kind = bytes;
    // The four numbers after the kind, 1, 3, 5 and 40, take one byte apiece because they are below
    // 128. Larger limits in this test would move the offset. 3 is no init kind, so reading must
    // fail.
    kind[kind.size() - 5] = 3;
    compact::Reader rk(kind);
    EXPECT_FALSE(Gp<Math>::read(rk));
}

}  // namespace
}  // namespace varnexis::gp::representation
