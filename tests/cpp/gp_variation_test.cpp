/*
 * Runs subtree and one-point crossover, the separate tree mutations and their weighted mix on
 * small expression trees, and checks the trees that come out. A test builds a primitive set, wraps
 * it in a representation with its limits, parses trees from text or draws them at random, and lets
 * an operator change them in place. Nodes refer to primitives by index, so a tree has to be
 * parsed, validated and printed with the same set. Random streams are seeded or scripted, which
 * makes each run repeat. Exact results are expected only where the tree leaves a single possible
 * outcome; elsewhere the tests check validity, size or the returned flag.
 */
#include <gtest/gtest.h>

#include "gp/mutations.hpp"
#include "gp/operators.hpp"
#include "gp_testing.hpp"

namespace varnexis::gp {
namespace {

using gp_testing::failure;
using gp_testing::tree_of;
using operators::OnePointCrossover;
using operators::SubtreeCrossover;
using regression::Math;
using representation::Gp;
using representation::Init;
using tree::Node;
using tree::Tree;
using Builder = primitives::PrimitiveSetBuilder<Math>;

// Shapes come in the order of the node list, root first and each function before its arguments.
TEST(GpShapes, DepthHeightSizeTypeAndKind) {
    auto set = gp_testing::arithmetic();
    auto s = operators::shapes(set, tree_of(set, "add(mul(x, x), 0.5)").nodes);
    using operators::Shape;
    // The fields are depth, height, subtree size, type and whether the node is a function. The
    // root add has depth 0, height 2 and 5 nodes; mul sits at depth 1 with height 1 and 3 nodes;
    // leaves have height 0 and size 1.
    EXPECT_EQ(s, (std::vector<Shape>{{0, 2, 5, 0, true}, {1, 1, 3, 0, true}, {2, 0, 1, 0, false},
                                     {2, 0, 1, 0, false}, {1, 0, 1, 0, false}}));
}

TEST(GpCrossover, ChildrenStayValid) {
    auto gp = gp_testing::gp_of(gp_testing::arithmetic(), 5, 25, Init::ramped(1, 5));
    auto rng = rng::StreamRng::seed_from_u64(21);
    // 0.0 and 1.0 are the extremes, where the choice between leaf and function points is no longer
    // a matter of chance. Random trees may be single leaves, so a rate of 1.0 also meets trees
    // without any function.
    for (double rate : {0.0, 0.5, 0.9, 1.0}) {
        for (int i = 0; i < 200; ++i) {
            Tree a = gp.random_genome(rng), b = gp.random_genome(rng);
            // Taken before the call because both trees are changed in place. Crossover only trades
            // nodes between the two, so one tree may grow but the sum has to stay the same.
            const std::size_t total = a.size() + b.size();
            // Odd rounds use subtree crossover and even rounds one-point, 100 pairs of each per
            // rate. The rate plays no part in the one-point rounds.
            if (i % 2)
                SubtreeCrossover{rate}.crossover(gp, a, b, rng);
            else
                OnePointCrossover{}.crossover(gp, a, b, rng);
            ASSERT_TRUE(gp.validate(a)) << failure(gp.validate(a));
            ASSERT_TRUE(gp.validate(b)) << failure(gp.validate(b));
            ASSERT_EQ(a.size() + b.size(), total);
        }
    }
}

TEST(GpCrossover, LeavesSwapAndEmptyChildrenStay) {
    auto set = gp_testing::arithmetic();
    auto gp = gp_testing::gp_of(set, 3, 10);
    auto rng = rng::StreamRng::seed_from_u64(1);
    Tree a = tree_of(set, "x"), b = tree_of(set, "0.5");
    // Each tree is a single leaf, so the only possible trade is the whole tree, even though a rate
    // of 0.9 mostly asks for function nodes.
    SubtreeCrossover{0.9}.crossover(gp, a, b, rng);
    EXPECT_EQ(gp_testing::text(set, a), "0.5");
    EXPECT_EQ(gp_testing::text(set, b), "x");
    // The trees were swapped above, so a second swap brings x back to a.
    OnePointCrossover{}.crossover(gp, a, b, rng);
    EXPECT_EQ(gp_testing::text(set, a), "x");
    Tree empty;
    // A copy of the stream taken before the calls. If it still equals the original afterwards,
    // nothing was drawn for an empty child, and later random choices are not shifted by it.
    auto before = rng;
    SubtreeCrossover{0.5}.crossover(gp, empty, b, rng);
    OnePointCrossover{}.crossover(gp, a, empty, rng);
    EXPECT_EQ(rng, before);
    EXPECT_TRUE(empty.empty());
}

TEST(GpCrossover, NoCompatiblePointLeavesChildrenAfterTenAttempts) {
    // a's only leaf is typed flag; b has no flag node, so every attempt at rate 0 fails.
    Builder bld;
    auto num = bld.new_type("num");
    auto flag = bld.new_type("flag");
    // f takes a flag and returns a num, so f(t) is a num tree whose leaf can only be replaced by
    // another flag node.
    bld.function("f", Math::Kind::Neg, {flag}, num).terminal("x", Math::variable(0), num).terminal("t", Math::variable(1), flag);
    auto set = expect(std::move(bld).build(num), "set");
    auto gp = gp_testing::gp_of(set, 3, 10, Init::full(0, 1));
    Tree a = tree_of(set, "f(t)"), b = tree_of(set, "x");
    // Twenty scripted values are twice what ten attempts use, so an extra attempt would show up in
    // the count below instead of exhausting the script.
    std::vector<std::uint64_t> script(20, 0);
    auto rng = rng::StreamRng::scripted(script);
    SubtreeCrossover{0.0}.crossover(gp, a, b, rng);
    EXPECT_EQ(gp_testing::text(set, a), "f(t)");
    EXPECT_EQ(gp_testing::text(set, b), "x");
    // The single draw picks the point in a. Since b offers no node of that type, the attempt ends
    // before a second index is needed.
    EXPECT_EQ(rng.scripted_consumed(), 10u) << "one index per attempt; a rate of 0 draws no trial";
}

TEST(GpCrossover, OnePointWithDifferentRootsTradesWholeTrees) {
    Builder bld;
    auto num = bld.new_type("num");
    bld.function("add", Math::Kind::Add, {num, num}, num).function("neg", Math::Kind::Neg, {num}, num).terminal("x", Math::variable(0), num);
    auto set = expect(std::move(bld).build(num), "set");
    auto gp = gp_testing::gp_of(set, 4, 10);
    // add takes two arguments and neg one, so the trees match nowhere below their roots. The root
    // is the only shared point, which makes the result independent of the seed.
    Tree a = tree_of(set, "add(x, x)"), b = tree_of(set, "neg(x)");
    auto rng = rng::StreamRng::seed_from_u64(0);
    OnePointCrossover{}.crossover(gp, a, b, rng);
    EXPECT_EQ(gp_testing::text(set, a), "neg(x)");
    EXPECT_EQ(gp_testing::text(set, b), "add(x, x)");
}

// --- mutations

using mutations::ConstantMutation;
using mutations::Hoist;
using mutations::Mutations;
using mutations::MutationsBuilder;
using mutations::PointMutation;
using mutations::Shrink;
using mutations::TreeMutation;
using operators::SubtreeMutation;
using Mode = varnexis::operators::mutate::Mode;

TEST(GpMutation, EveryKindKeepsTreesValid) {
    primitives::PrimitiveSetBuilder<Math> b;
    auto num = b.new_type("num");
    b.function("add", Math::Kind::Add, {num, num}, num)
        .function("sub", Math::Kind::Sub, {num, num}, num)
        .function("neg", Math::Kind::Neg, {num}, num)
        .terminal("x", Math::variable(0), num)
        .terminal("y", Math::variable(1), num)
        .constants_for(num, expect(primitives::Constants::integers(-3, 3), "c"));
    auto gp = gp_testing::gp_of(expect(std::move(b).build(num), "set"), 5, 20, Init::ramped(1, 4));
    auto rng = rng::StreamRng::seed_from_u64(8);
    // TreeMutation can hold any of the kinds, so one loop drives them all through the same apply
    // call. Point mutation appears twice, once with a fixed count and once with a chance per node.
    const TreeMutation kinds[] = {SubtreeMutation{3}, PointMutation{Mode::count(2)},
                                  PointMutation{Mode::rate(rng::Chance::make(0.3))}, Hoist{}, Shrink{},
                                  ConstantMutation{0.5}};
    for (const auto& m : kinds) {
        for (int i = 0; i < 200; ++i) {
            Tree t = gp.random_genome(rng);
            // The returned flag is ignored on purpose: a random tree may be a lone leaf, on which
            // hoist and shrink have nothing to do. The tree must be valid either way.
            m.apply(gp, t, rng);
            ASSERT_TRUE(gp.validate(t)) << failure(gp.validate(t));
        }
    }
}

TEST(GpMutation, SubtreeAtTheDepthLimitPutsALeaf) {
    // One terminal and no constants: 100 growths give the same leaf, and the call still acts.
    Builder b;
    auto num = b.new_type("num");
    b.function("neg", Math::Kind::Neg, {num}, num).terminal("x", Math::variable(0), num);
    auto set = expect(std::move(b).build(num), "set");
    // The limits are depth 1 and 2 nodes, which neg(x) already fills. Below the root only a leaf
    // fits, although the mutation asks for depth 5.
    auto gp = gp_testing::gp_of(set, 1, 2, Init::full(1, 1));
    auto rng = rng::StreamRng::seed_from_u64(4);
    for (int i = 0; i < 20; ++i) {
        Tree t = tree_of(set, "neg(x)");
        // True is expected even when x is replaced by x: the flag tells that the mutation found a
        // place to act, not that the tree now differs.
        EXPECT_TRUE(SubtreeMutation{5}.apply(gp, t, rng));
        EXPECT_TRUE(gp.validate(t));
    }
}

TEST(GpMutation, PlacesToActOrNot) {
    auto set = gp_testing::arithmetic();
    auto gp = gp_testing::gp_of(set, 4, 20);
    auto rng = rng::StreamRng::seed_from_u64(2);
    Tree leaf = tree_of(set, "x");
    // Hoist needs a function below the root to lift up. A leaf has none, and in add(x, 0.5) the
    // only function is the root itself.
    EXPECT_FALSE(TreeMutation(Hoist{}).apply(gp, leaf, rng));
    Tree root_only = tree_of(set, "add(x, 0.5)");
    EXPECT_FALSE(TreeMutation(Hoist{}).apply(gp, root_only, rng));
    Tree nested = tree_of(set, "add(mul(x, x), 0.5)");
    // mul is the only function below the root, so the result is certain for any seed.
    EXPECT_TRUE(TreeMutation(Hoist{}).apply(gp, nested, rng));
    EXPECT_EQ(gp_testing::text(set, nested), "mul(x, x)");
    EXPECT_FALSE(TreeMutation(Shrink{}).apply(gp, leaf, rng));
    Tree shrunk = tree_of(set, "add(x, x)");
    EXPECT_TRUE(TreeMutation(Shrink{}).apply(gp, shrunk, rng));
    // The only function is the root, so shrinking leaves one leaf. Which leaf depends on the draw,
    // as both x and a constant fit, so only the size is checked.
    EXPECT_EQ(shrunk.size(), 1u);
}

TEST(GpMutation, PointReplacements) {
    auto set = gp_testing::arithmetic();
    // add <-> mul; x -> a fresh constant; a constant -> x or another constant.
    EXPECT_EQ(mutations::replacements(set, Node::primitive(0)), 1u);
    // Primitive 2 is x. A fresh constant counts as one replacement however many values it could
    // take.
    EXPECT_EQ(mutations::replacements(set, Node::primitive(2)), 1u);
    EXPECT_EQ(mutations::replacements(set, Node::constant(0, 0.5)), 2u);
    auto rng = rng::StreamRng::seed_from_u64(6);
    // With a single candidate the draw cannot matter, so add always becomes mul.
    EXPECT_EQ(mutations::replace(set, Node::primitive(0), rng), Node::primitive(1));
    EXPECT_TRUE(mutations::replace(set, Node::primitive(2), rng).is_constant());

    Builder b;
    auto num = b.new_type("num");
    auto flag = b.new_type("flag");
    b.function("f", Math::Kind::Neg, {flag}, num).terminal("x", Math::variable(0), num).terminal("t", Math::variable(1), flag);
    // In this set f is the only function from flag to num and t the only flag leaf, so neither
    // node of f(t) has a substitute and the mutation reports that it did nothing.
    auto lonely = expect(std::move(b).build(num), "set");
    auto gp = gp_testing::gp_of(lonely, 3, 10, Init::full(1, 1));
    Tree t = tree_of(lonely, "f(t)");
    EXPECT_FALSE(TreeMutation(PointMutation{Mode::count(3)}).apply(gp, t, rng));

    auto gp2 = gp_testing::gp_of(set, 3, 10);
    Tree two = tree_of(set, "add(x, x)");
    // A count of 3 covers all three nodes, so the root is certain to turn from add into mul,
    // primitive 1.
    EXPECT_TRUE(TreeMutation(PointMutation{Mode::count(3)}).apply(gp2, two, rng));
    EXPECT_EQ(two.nodes[0], Node::primitive(1));
}

TEST(GpMutation, ConstantsMoveInsideTheirDistribution) {
    auto rng = rng::StreamRng::seed_from_u64(12);
    // Builds a set whose only leaves are constants from the given distribution. The builder is
    // made anew each time because build consumes it.
    auto with = [](primitives::Constants c) {
        Builder b;
        auto num = b.new_type("num");
        b.function("add", Math::Kind::Add, {num, num}, num).constants_for(num, std::move(c));
        return expect(std::move(b).build(num), "set");
    };
    auto flip = with(expect(primitives::Constants::integers(0, 1), "c"));
    auto gp = gp_testing::gp_of(flip, 2, 7, Init::full(1, 2));
    Tree t({Node::constant(0, 0)});
    for (int i = 0; i < 6; ++i) {
        double before = t.nodes[0].value();
        // With only 0 and 1 allowed, a constant that must change has one place to go: 0, 1, 0, 1
        // and so on, even for a step as small as 0.3.
        EXPECT_TRUE(TreeMutation(ConstantMutation{0.3}).apply(gp, t, rng));
        EXPECT_EQ(t.nodes[0].value(), 1 - before);
    }
    auto choice = with(expect(primitives::Constants::choice({1, 2}), "c"));
    auto gpc = gp_testing::gp_of(choice, 2, 7, Init::full(1, 2));
    Tree c({Node::constant(0, 1)});
    // Values from a list of choices are not moved by this mutation, so the call reports false
    // although 2 would be a different value.
    EXPECT_FALSE(TreeMutation(ConstantMutation{0.3}).apply(gpc, c, rng));
    auto wide = with(expect(primitives::Constants::uniform(-1, 1), "c"));
    auto gpu = gp_testing::gp_of(wide, 2, 7, Init::full(1, 2));
    Tree u({Node::constant(0, 1)});
    for (int i = 0; i < 50; ++i) {
        double before = u.nodes[0].value();
        // The start value 1 is the upper bound and the step of 2.0 is as wide as the whole range,
        // so many moves would overshoot. Each must still end on a new value that the tree's
        // validation accepts.
        TreeMutation(ConstantMutation{2.0}).apply(gpu, u, rng);
        ASSERT_NE(u.nodes[0].value(), before);
        ASSERT_TRUE(gpu.validate(u));
    }
}

TEST(GpMutationMix, WeightsAndFallbacks) {
    auto set = gp_testing::arithmetic();
    auto gp = gp_testing::gp_of(set, 4, 20);
    auto rng = rng::StreamRng::seed_from_u64(3);
    // Hoist and shrink cannot act on a leaf; the constant mutation can.
    auto mix = expect(MutationsBuilder{}.add(Hoist{}, 1).add(Shrink{}, 1).add(ConstantMutation{0.1}, 1).build(), "mix");
    Tree c({Node::constant(0, 0.25)});
    // Two of the three equal weights belong to mutations that cannot act here. If one of them is
    // drawn first, the mix has to go on to the constant mutation rather than give up.
    EXPECT_TRUE(mix.apply(gp, c, rng));
    EXPECT_NE(c.nodes[0].value(), 0.25);
    Tree x = tree_of(set, "x");
    // x is a variable leaf, so none of the three can act and the mix as a whole reports false.
    EXPECT_FALSE(mix.apply(gp, x, rng));
    // A zero weight is never chosen.
    auto never = expect(MutationsBuilder{}.add(Shrink{}, 1).add(Hoist{}, 0).build(), "mix");
    Tree nested = tree_of(set, "add(mul(x, x), x)");
    for (int i = 0; i < 10; ++i) {
        Tree t = nested;
        ASSERT_TRUE(never.apply(gp, t, rng));
        // Hoisting this tree could only give mul(x, x), while shrinking can never give it. The
        // text therefore shows which mutation ran.
        ASSERT_NE(gp_testing::text(set, t), "mul(x, x)");
    }
}

TEST(GpMutationMix, BuilderMessages) {
    struct Case {
        std::vector<double> weights;
        const char* message;
    };
    // Weights are checked one by one before their total: 1 and -2 are refused for the -2, not for
    // their sum. Two weights of 1e308 pass singly but overflow when added. The empty list reports
    // -0, which fits a sum that starts at -0.
    const Case cases[] = {
        {{}, "invalid setting `mutations`: the weights must add up to a positive, finite total, got -0"},
        {{0, 0}, "invalid setting `mutations`: the weights must add up to a positive, finite total, got 0"},
        {{1, -2}, "invalid setting `mutations`: weights must be finite and at least 0, got -2"},
        {{1, INFINITY}, "invalid setting `mutations`: weights must be finite and at least 0, got inf"},
        {{1e308, 1e308}, "invalid setting `mutations`: the weights must add up to a positive, finite total, got inf"},
    };
    for (const auto& c : cases) {
        MutationsBuilder b;
        // Adding a bad weight reports nothing; the refusal comes from build.
        for (double w : c.weights) b.add(Hoist{}, w);
        EXPECT_EQ(failure(b.build()), c.message);
    }
}

TEST(GpMutationMix, StoredForms) {
    // The zero weight is part of the mix on purpose: it must survive storing although it is never
    // chosen.
    auto mix = expect(MutationsBuilder{}
                          .add(SubtreeMutation{3}, 1)
                          .add(PointMutation{Mode::count(2)}, 2)
                          .add(Hoist{}, 0)
                          .add(Shrink{}, 0.5)
                          .add(ConstantMutation{0.25}, 1)
                          .build(),
                      "mix");
    auto bytes = compact::encode(mix);
    compact::Reader r(bytes);
    EXPECT_EQ(*Mutations::read(r), mix);
    // A mix whose two lists differ in length.
    compact::Writer w;
    // One mutation is written, followed by two weights.
    w.usize(1);
    TreeMutation(Hoist{}).write(w);
    w.f64s(std::vector<double>{1, 1});
    compact::Reader rd(w.bytes());
    EXPECT_EQ(Mutations::read(rd).error(), compact::ReadError::Rejected);
    // The five kinds are tagged from 0 to 4, so 5 is the first tag without a meaning.
    std::vector<std::uint8_t> bad_kind{5};
    compact::Reader rk(bad_kind);
    EXPECT_FALSE(TreeMutation::read(rk));
    // Pins the byte layout: the tag 4, then 1.0 as a little-endian double.
    EXPECT_EQ(compact::encode(TreeMutation(ConstantMutation{1.0})),
              (std::vector<std::uint8_t>{4, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}));
}

}  // namespace
}  // namespace varnexis::gp
