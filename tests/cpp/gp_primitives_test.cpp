/*
 * Checks how a set of typed primitives is built, queried, stored and printed, along with the
 * distributions that its constants are drawn from. A builder collects types, functions, terminals
 * and constants without complaint; `build` consumes it, runs the checks in a fixed order and
 * derives the lookup tables, such as the smallest tree for each type and depth. Reading a stored
 * set or distribution repeats the checks, so bytes can't bring in what a constructor would refuse.
 * Messages are compared in full, which makes their wording and their order part of the contract.
 */
#include "gp/primitives.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "compact.hpp"
#include "gp/boolean.hpp"
#include "gp_testing.hpp"

namespace varnexis::gp::primitives {
namespace {

using gp_testing::failure;
using regression::Math;
using Builder = PrimitiveSetBuilder<Math>;

TEST(GpPrimitiveSet, TablesOfAValidSet) {
    auto set = gp_testing::arithmetic();
    EXPECT_EQ(set.type_name(0), "num");
    // Primitives are numbered in one sequence across functions and terminals, here add 0, mul 1
    // and x 2. The two lists split these numbers by type and don't count from 0 again.
    EXPECT_EQ(std::vector<std::uint32_t>(set.terminals(0).begin(), set.terminals(0).end()), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(std::vector<std::uint32_t>(set.functions(0).begin(), set.functions(0).end()),
              (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(set.min_size(0, 0), 1u);
    // A depth far beyond the table's last row must be answered from that row and not read past it.
    EXPECT_EQ(set.min_size(0, 1'000'000), 1u);
    EXPECT_EQ(set.min_depth(0), 0u);
    // add and mul share a signature; x is alone in its own.
    EXPECT_EQ(set.same_signature(1).size(), 2u);
    EXPECT_EQ(set.same_signature(2).size(), 1u);
    EXPECT_EQ(set.find("mul"), 1u);
    EXPECT_EQ(set.find("Mul"), std::nullopt);
    ASSERT_NE(set.constants_of(0), nullptr);
}

TEST(GpPrimitiveSet, SmallestSizesGrowWithDepthWhenATypeNeedsFunctions) {
    // "num" has only a function of a "flag", "flag" only a terminal: a num tree needs depth 1, two nodes.
    Builder b;
    auto num = b.new_type("num");
    auto flag = b.new_type("flag");
    b.function("wrap", Math::Kind::Neg, {flag}, num).terminal("t", Math::variable(0), flag);
    // `build` works on an rvalue, so the builder has to be moved and is spent afterwards.
    auto set = std::move(b).build(num);
    ASSERT_TRUE(set) << failure(set);
    // At depth 0 a tree is a single leaf, and "num" has none, so the answer is a marker and not a
    // size. From depth 1 on, wrap(t) with two nodes is the smallest, and more depth can't shrink
    // it.
    EXPECT_EQ(set->min_size(num, 0), kNoTree);
    EXPECT_EQ(set->min_size(num, 1), 2u);
    EXPECT_EQ(set->min_size(num, 50), 2u);
    EXPECT_EQ(set->min_depth(num), 1u);
    // Only types that can occur below the root are listed, the root first.
    EXPECT_EQ(set->needed_types(), (std::vector<Type>{num, flag}));
}

TEST(GpPrimitiveSet, RefusalsInTheirOrder) {
    auto c = [](double lo, double hi) { return expect(Constants::uniform(lo, hi), "constants"); };
    // Each case owns its builder, because `build` uses it up; this is why the loop at the end
    // takes the cases by non-const reference and moves from them.
    struct Case {
        const char* what;
        Builder builder;
        Type root;
        const char* message;
    };
    // Fills a builder through a callback, so that each case fits into a single initializer.
    auto with = [](auto fill) {
        Builder b;
        fill(b);
        return b;
    };
    std::vector<Case> cases;
    // Root 0 isn't a type of this empty set either; the count of types is checked first.
    cases.push_back({"no types", Builder{}, 0, "invalid setting `primitives`: a set needs 1 to 2^16 types, got 0"});
    // The set has no primitives, so no tree could be made of it, yet the root's type is reported
    // before that.
    cases.push_back({"root", with([](Builder& b) { b.new_type("a"); }), 5,
                     "invalid setting `primitives`: the root type Type(5) isn't a type of the set"});
    cases.push_back({"arg type", with([](Builder& b) {
                         b.new_type("a");
                         b.function("f", Math::Kind::Neg, {7}, 0);
                     }),
                     0, "invalid setting `primitives`: `f` has the type Type(7), which isn't a type of the set"});
    // An op's own count of arguments is checked after the primitive's types
    // and before its name.
    cases.push_back({"type before arity", with([](Builder& b) {
                         b.new_type("a");
                         b.function("f", Math::Kind::Add, {7}, 0);
                     }),
                     0, "invalid setting `primitives`: `f` has the type Type(7), which isn't a type of the set"});
    // `terminal` doesn't ask whether the operation takes arguments; it adds a primitive with none,
    // and `build` finds the mismatch with Sin.
    cases.push_back({"too few", with([](Builder& b) {
                         b.new_type("a");
                         b.terminal("s", Math::Kind::Sin, 0);
                     }),
                     0, "invalid setting `primitives`: `s` has 0 arguments, but its operation Sin takes 1"});
    cases.push_back({"too many", with([](Builder& b) {
                         b.new_type("a");
                         b.terminal("x", Math::variable(0), 0).function("n", Math::Kind::Neg, {0, 0}, 0);
                     }),
                     0, "invalid setting `primitives`: `n` has 2 arguments, but its operation Neg takes 1"});
    cases.push_back({"arity before name", with([](Builder& b) {
                         b.new_type("a");
                         b.function("1", Math::variable(0), {0}, 0);
                     }),
                     0, "invalid setting `primitives`: `1` has 1 argument, but its operation Variable takes 0"});
    cases.push_back({"name", with([](Builder& b) {
                         b.new_type("a");
                         b.terminal("a b", Math::variable(0), 0);
                     }),
                     0,
                     "invalid setting `primitives`: the name \"a b\" must be non-empty, without whitespace, `(`, `)` "
                     "or `,`"});
    // Constants are written as bare numbers in a tree's text, so a primitive of such a name could
    // not be told apart from a constant when the text is read.
    cases.push_back({"number name", with([](Builder& b) {
                         b.new_type("a");
                         b.terminal("-2.5e3", Math::variable(0), 0);
                     }),
                     0,
                     "invalid setting `primitives`: the name \"-2.5e3\" reads as a number, which is how constants are "
                     "written"});
    // The operations differ, variables 0 and 1, but names alone identify a primitive in text and
    // in `find`.
    cases.push_back({"twice", with([](Builder& b) {
                         b.new_type("a");
                         b.terminal("x", Math::variable(0), 0).terminal("x", Math::variable(1), 0);
                     }),
                     0, "invalid setting `primitives`: the name `x` is used twice"});
    cases.push_back({"type twice", with([](Builder& b) {
                         b.new_type("a");
                         b.new_type("a");
                         b.terminal("x", Math::variable(0), 0);
                     }),
                     0, "invalid setting `primitives`: the type name `a` is used twice"});
    // The set has no leaf for "a" either; constants are matched with the types before the search
    // for possible trees.
    cases.push_back({"constants type", with([&](Builder& b) {
                         b.new_type("a");
                         b.constants_for(3, c(0, 1));
                     }),
                     0, "invalid setting `primitives`: constants of the type Type(3), which isn't a type of the set"});
    cases.push_back({"constants twice", with([&](Builder& b) {
                         b.new_type("a");
                         b.constants_for(0, c(0, 1)).constants_for(0, c(0, 2));
                     }),
                     0, "invalid setting `primitives`: the type `a` is given constants twice"});
    // A cycle: a needs b, b needs a, neither has leaves.
    cases.push_back({"no tree", with([](Builder& b) {
                         b.new_type("a");
                         b.new_type("b");
                         b.function("f", Math::Kind::Neg, {1}, 0).function("g", Math::Kind::Neg, {0}, 1);
                     }),
                     0,
                     "invalid setting `primitives`: no tree can be made of the types [\"a\", \"b\"]: each needs a "
                     "terminal, constants, or a function whose arguments can be made"});
    for (auto& c : cases) {
        auto set = std::move(c.builder).build(c.root);
        EXPECT_EQ(failure(set), c.message) << c.what;
    }
}

TEST(GpPrimitiveSet, TypesNoTreeOfTheRootNeedsMayLackTrees) {
    Builder b;
    // A type's name may be empty, unlike a primitive's. Type 1 has just a function from itself to
    // itself and so no tree, which is accepted because a tree of the root never needs one.
    auto a = b.new_type("");
    b.new_type("orphan");
    b.terminal("x", Math::variable(0), a).function("f", Math::Kind::Neg, {1}, 1);
    EXPECT_TRUE(std::move(b).build(a));
}

TEST(GpPrimitiveSet, OnlyConstantsMakeTrees) {
    Builder b;
    auto a = b.new_type("a");
    // Constants count as leaves: with no primitive at all, a single constant is a tree of size 1.
    b.constants_for(a, expect(Constants::choice({1.0}), "c"));
    auto set = std::move(b).build(a);
    ASSERT_TRUE(set) << failure(set);
    EXPECT_EQ(set->min_size(a, 0), 1u);
}

TEST(GpPrimitiveSet, TheSmallestSizeTableIsCapped) {
    // 65,536 types in a chain t0 <- t1 <- ... needs more than 256 rows.
    Builder b;
    // 2^16 types is the most a set may have, so this gets past the count and reaches the table's
    // limit: 2^24 entries over 65,536 types leave 256 rows, while t0 needs a depth of 65,535.
    for (int i = 0; i < 65536; ++i) b.new_type("t" + std::to_string(i));
    b.terminal("leaf", Math::variable(0), 65535);
    // Stops one short because the last type has no successor; it has the only leaf, which every
    // other type reaches through the chain.
    for (int i = 0; i < 65535; ++i)
        b.function("f" + std::to_string(i), Math::Kind::Neg, {static_cast<Type>(i + 1)}, static_cast<Type>(i));
    EXPECT_EQ(failure(std::move(b).build(0)),
              "invalid setting `primitives`: the table of the smallest trees per type and depth would have more than "
              "2^24 entries (65536 types)");
}

TEST(GpNames, NumbersAndSeparatorsAreRefused) {
    // `check_name` gives a value when it refuses a name and nothing when it accepts. Infinity and
    // NaN are refused in several spellings, since they read as numbers too.
    for (const char* bad : {"1", "-2.5e3", "inf", "Infinity", "NaN", ".5", "+1", "", "a b", "a\tb", "a,b", "f(", ")"})
        EXPECT_TRUE(check_name(bad)) << bad;
    // Near misses: "nano" merely starts like NaN, "1e" lacks its exponent and "." has no digit, so
    // none of them reads as a number.
    for (const char* good : {"x1", "1x", "nano", ".", "+", "é", "1e"}) EXPECT_FALSE(check_name(good)) << good;
    // A no-break space lies outside ASCII, so the whitespace check has to look at characters and
    // not just at single bytes.
    EXPECT_TRUE(check_name("a\u00a0b"));
}

TEST(GpConstants, ValidityMessages) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(failure(Constants::uniform(1, 0)),
              "invalid setting `constants`: the range must be non-empty and finite, got 1.0..=0.0");
    EXPECT_EQ(failure(Constants::uniform(0, inf)),
              "invalid setting `constants`: the range must be non-empty and finite, got 0.0..=inf");
    // Both ends are finite, but the width 2e308 overflows a double, whose largest value is about
    // 1.8e308, and a draw scaled by it would be infinite.
    EXPECT_FALSE(Constants::uniform(-1e308, 1e308));
    EXPECT_TRUE(Constants::uniform(2, 2));
    // Up to 2^53 a double holds every whole number exactly; beyond that, neighbours would fall
    // together.
    EXPECT_TRUE(Constants::integers(-kMaxInteger, kMaxInteger));
    EXPECT_EQ(failure(Constants::integers(5, 1)),
              "invalid setting `constants`: the range must be non-empty and within ±2^53, got 5..=1");
    EXPECT_FALSE(Constants::integers(0, kMaxInteger + 1));
    EXPECT_EQ(failure(Constants::choice({})),
              "invalid setting `constants`: the values must be finite, and at least one, got []");
    EXPECT_EQ(failure(Constants::choice({1, NAN})),
              "invalid setting `constants`: the values must be finite, and at least one, got [1.0, NaN]");
    EXPECT_EQ(failure(Constants::normal(1, -0.5)),
              "invalid setting `constants`: the mean must be finite and the deviation positive and finite, got 1 "
              "and -0.5");
    EXPECT_FALSE(Constants::normal(0, 0));
    // -0.0 equals 0 and isn't positive, so it is refused like plain 0.
    EXPECT_FALSE(Constants::normal(0, -0.0));
}

TEST(GpConstants, MembershipGoesByBitsForChoices) {
    // 0.0 == -0.0 holds, but the two behave differently, for example as divisors, so a choice
    // compares the bit patterns.
    auto zero = expect(Constants::choice({0.0}), "c");
    EXPECT_TRUE(zero.contains(0.0));
    EXPECT_FALSE(zero.contains(-0.0));
    auto ints = expect(Constants::integers(0, 5), "c");
    EXPECT_TRUE(ints.contains(3.0));
    EXPECT_FALSE(ints.contains(3.5));
    EXPECT_FALSE(ints.contains(6));
    auto u = expect(Constants::uniform(-1, 1), "c");
    EXPECT_FALSE(u.contains(NAN));
    // A normal distribution has no bounds, so a value counts as contained however unlikely its
    // draw is.
    EXPECT_TRUE(expect(Constants::normal(0, 1), "c").contains(1e300));
}

TEST(GpConstants, DrawsStayInsideAndOtherDiffers) {
    // The fixed seed makes the draws, and so the counts checked further down, the same in every
    // run.
    auto rng = rng::StreamRng::seed_from_u64(7);
    const Constants dists[] = {expect(Constants::uniform(-2, 3), "c"), expect(Constants::integers(-3, 3), "c"),
                               expect(Constants::choice({1, 2, 2}), "c"), expect(Constants::normal(5, 2), "c")};
    for (const auto& d : dists) {
        for (int i = 0; i < 200; ++i) {
            double v = d.sample(rng);
            ASSERT_TRUE(d.contains(v));
            // `other` must differ in value and not just in position: from a 2 in {1, 2, 2} it may
            // not pick the second 2, which leaves only 1.
            double w = d.other(rng, v);
            ASSERT_TRUE(d.contains(w));
            ASSERT_NE(w, v);
        }
    }
    // A value listed twice is twice as likely.
    int twos = 0;
    auto choice = expect(Constants::choice({1, 2, 2}), "c");
    for (int i = 0; i < 3000; ++i) twos += choice.sample(rng) == 2;
    // 3000 draws at 2/3 give 2000 on average with a deviation of about 26, so the margin of 150 is
    // almost six deviations wide.
    EXPECT_NEAR(twos, 2000, 150);
    // Integers: outside the range or not whole, `other` is a plain draw.
    auto ints = expect(Constants::integers(0, 1), "c");
    // 0.5 can't be excluded from {0, 1} as it isn't in it, so either number may come back.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(ints.contains(ints.other(rng, 0.5)));
}

TEST(GpPrimitiveSet, EqualityAndStoredForm) {
    auto a = gp_testing::arithmetic();
    auto b = gp_testing::arithmetic();
    EXPECT_EQ(a, b);
    auto bytes = compact::encode(a);
    compact::Reader r(bytes);
    auto back = PrimitiveSet<Math>::read(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, a);
    // The table of smallest sizes isn't part of the stored form; this shows that reading derives
    // it again.
    EXPECT_EQ(back->min_size(0, 3), 1u);
    // The root is the last field; a root beyond the types makes the set fail its checks.
    auto damaged = bytes;
    damaged.back() = 9;
    compact::Reader rd(damaged);
    // The bytes parse well; it is the set's own checks that refuse them, which is what `Rejected`
    // stands for.
    EXPECT_EQ(PrimitiveSet<Math>::read(rd).error(), compact::ReadError::Rejected);
    // Goes through every proper prefix, the empty one included. None may pass for a shorter set,
    // so the form has no optional tail.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        compact::Reader rc(std::span<const std::uint8_t>(bytes).first(cut));
        EXPECT_FALSE(PrimitiveSet<Math>::read(rc)) << cut;
    }
}

TEST(GpPrimitiveSet, StoredSetsAreCheckedForTheArgumentsOfTheirOps) {
    // The stored form of a set whose `If` has two arguments: readers refuse it
    // rather than let evaluation read past them.
    using boolean::Logic;
    // Writes the fields by hand, because the builder would refuse such a set: the number of types
    // and their names, the number of primitives and each of them, the number of constants, and the
    // root. A change to the stored form has to be made here as well.
    auto stored = [](std::size_t args) {
        compact::Writer w;
        w.usize(1);
        w.text("b");
        w.usize(2);
        Primitive<Logic>{"d0", Logic::input(0), {}, 0}.write(w);
        // The parentheses matter: this makes `args` copies of type 0, whereas braces would make a
        // list of two types.
        Primitive<Logic>{"if", Logic::Kind::If, std::vector<Type>(args, 0), 0}.write(w);
        w.usize(0);
        w.u16(0);
        return w.bytes();
    };
    for (std::size_t args : {2u, 4u}) {
        auto bytes = stored(args);
        compact::Reader r(bytes);
        EXPECT_EQ(PrimitiveSet<Logic>::read(r).error(), compact::ReadError::Rejected) << args;
    }
    // The same bytes with three arguments are accepted, so the refusals above come from the count
    // and not from a mistake in the layout.
    auto bytes = stored(3);
    compact::Reader r(bytes);
    EXPECT_TRUE(PrimitiveSet<Logic>::read(r));
}

TEST(GpConstants, StoredFormsAreCheckedAgain) {
    compact::Writer w;
    // Variant 0 is the uniform range, stored as its low and then its high end.
    // `Constants::uniform` would refuse 1 to 0, so the bytes are written directly.
    w.variant(0);
    w.f64(1);
    w.f64(0);  // low above high
    compact::Reader r(w.bytes());
    EXPECT_EQ(Constants::read(r).error(), compact::ReadError::Rejected);
    for (const auto& c : {expect(Constants::integers(-4, 9), "c"), expect(Constants::choice({0.5, -1}), "c"),
                          expect(Constants::normal(1, 2), "c")}) {
        auto bytes = compact::encode(c);
        compact::Reader rr(bytes);
        EXPECT_EQ(*Constants::read(rr), c);
    }
}

TEST(GpPrimitiveSet, TypeNumbersForCallers) {
    // The second argument is the number of types, so valid numbers run from 0 to 3 and 4 is the
    // first one refused.
    EXPECT_EQ(failure(type_number(4, 4)), "invalid setting `primitives`: no type 4");
    EXPECT_EQ(*type_number(3, 4), 3);
}

}  // namespace
}  // namespace varnexis::gp::primitives

namespace varnexis::gp::primitives {
namespace {

TEST(GpPrimitiveSet, JsonForm) {
    PrimitiveSetBuilder<regression::Math> b;
    // The quote in the name must come out escaped, or the text would not be valid JSON.
    auto num = b.new_type("n\"um");
    b.function("add", regression::Math::Kind::Add, {num, num}, num).terminal("x", regression::Math::variable(3), num);
    b.constants_for(num, expect(Constants::integers(-2, 2), "c"));
    auto set = expect(std::move(b).build(num), "set");
    std::string out;
    set.write_json(out);
    // Types appear as numbers in the arguments, the returns, the constants and the root; constants
    // are pairs of a type and its distribution. Integer bounds are written without a fraction.
    EXPECT_EQ(out,
              R"({"types":["n\"um"],"primitives":[{"name":"add","value":"Add","args":[0,0],"returns":0},)"
              R"({"name":"x","value":{"Variable":3},"args":[],"returns":0}],"constants":[[0,{"Integers":{"low":-2,"high":2}}]],"root":0})");
    // Doubles keep a decimal point or an exponent, so they stay distinct from integers, and -0.0
    // keeps its sign because choices compare bits.
    const std::pair<Constants, const char*> forms[] = {
        {expect(Constants::uniform(-1, 0.5), "c"), R"({"Uniform":{"low":-1.0,"high":0.5}})"},
        {expect(Constants::choice({1e20, -0.0}), "c"), R"({"Choice":[1e+20,-0.0]})"},
        {expect(Constants::normal(0, 2), "c"), R"({"Normal":{"mean":0.0,"deviation":2.0}})"},
    };
    for (const auto& [c, text] : forms) {
        std::string s;
        c.write_json(s);
        EXPECT_EQ(s, text);
    }
}

}  // namespace
}  // namespace varnexis::gp::primitives
