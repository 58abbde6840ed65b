/*
 * Checks symbolic regression from single operations up to whole benchmark problems. Operations
 * work on columns, one value per point, and a tree is evaluated bottom-up with its intermediate
 * columns kept in a reusable pool. On top of this, a regression fits an intercept and a slope on
 * the training sample, applies them to the tree's outputs and measures the error; an output that
 * isn't finite gives no error value at all. The benchmarks are then checked for their targets,
 * their seeded points and a score of zero for the true formula. Expected numbers are small enough
 * to follow by hand.
 */
#include "gp/regression.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "gp/evaluate.hpp"
#include "gp/regression/problems.hpp"
#include "gp_testing.hpp"

namespace varnexis::gp::regression {
namespace {

using gp_testing::failure;
using gp_testing::tree_of;
using K = Math::Kind;

// f(a, b) over single points, through the column rule.
double at(Math op, double a, double b = 0) {
    const std::vector<double> ca{a}, cb{b};
    const std::span<const double> args[] = {ca, cb};
    double out = 99;
    Math::apply_columns(op, args, {}, std::span<double>(&out, 1));
    return out;
}

TEST(GpMath, ProtectedAndPlainEdgeValues) {
    EXPECT_EQ(at(K::ProtectedDiv, 5, 0), 1);
    EXPECT_EQ(at(K::ProtectedDiv, 5, -0.0), 1);
    EXPECT_EQ(at(K::ProtectedDiv, 0, 0), 1);
    // Only a divisor of exactly zero is protected; a tiny one still divides, however large the
    // quotient gets.
    EXPECT_EQ(at(K::ProtectedDiv, 1, 1e-300), 1 / 1e-300);
    EXPECT_EQ(at(K::Div, 1, 0), INFINITY);
    EXPECT_EQ(at(K::ProtectedLog, 0), 0);
    // The protected logarithm takes the absolute value first, so this is ln(1) = 0 and not the
    // special case for 0 on the line above.
    EXPECT_EQ(at(K::ProtectedLog, -1), 0);
    EXPECT_EQ(at(K::ProtectedLog, -3.5), at(K::ProtectedLog, 3.5));
    EXPECT_TRUE(std::isnan(at(K::Log, -1)));
    EXPECT_EQ(at(K::Log, 0), -INFINITY);
    EXPECT_EQ(at(K::ProtectedSqrt, -4), 2);
    EXPECT_TRUE(std::isnan(at(K::Sqrt, -4)));
    EXPECT_EQ(at(K::Aq, 1, 0), 1);
    // The quotient is a / sqrt(1 + b^2), here 3 / sqrt(1 + 16), so no divisor can make it blow up;
    // b = 0 gives a itself.
    EXPECT_EQ(at(K::Aq, 3, 4), 3 / std::sqrt(17.0));
    // 0 and -0.0 compare equal, so only the sign bit shows the difference. Computing the negation
    // as 0 - x would give +0 here.
    EXPECT_TRUE(std::signbit(at(K::Neg, 0)));
    EXPECT_FALSE(std::signbit(at(K::Abs, -0.0)));
    EXPECT_EQ(at(K::Cube, -2), -8);
    EXPECT_EQ(at(K::Inv, 4), 0.25);
    EXPECT_EQ(at(K::Exp, 0), 1);
    EXPECT_EQ(Math::from_set_name("pdiv"), Math(K::ProtectedDiv));
    EXPECT_EQ(Math::from_set_name("x"), std::nullopt);
}

TEST(GpMath, StoredForm) {
    // Code 19 is followed by the variable's number in groups of 7 bits, lowest first. 300 = 2 *
    // 128 + 44: 44 with the continuation bit is 0xac, and then comes 2. Operations without a
    // number take the code alone.
    EXPECT_EQ(compact::encode(Math::variable(300)), (std::vector<std::uint8_t>{19, 0xac, 2}));
    EXPECT_EQ(compact::encode(Math(K::ProtectedLog)), (std::vector<std::uint8_t>{17}));
    // One past the code of a variable, the first that names no operation here.
    std::vector<std::uint8_t> bad{20};
    compact::Reader r(bad);
    EXPECT_FALSE(Math::read(r));
}

// `x` holds one vector per variable, not per point; all of them must be as long as `y`.
Sample sample(std::vector<std::vector<double>> x, std::vector<double> y) {
    return expect(Sample::make(std::move(x), std::move(y)), "sample");
}

TEST(GpColumns, ArgumentOrderVariablesAndPoolReuse) {
    std::vector<std::string> names{"x", "y"};
    const Math fs[] = {K::Sub, K::Add, K::Mul, K::Neg};
    auto set = expect(primitives(fs, names), "set");
    Sample s = sample({{5, 1}, {2, 7}}, {0, 0});
    // The pool is made for columns of two values, the number of points in the sample.
    evaluate::Columns pool(2);
    auto apply = [&](const Math& op, std::span<const std::span<const double>> args, std::span<double> out) {
        Math::apply_columns(op, args, s.x(), out);
    };
    // Subtraction shows swapped arguments: 5 - 2 = 3 and 1 - 7 = -6. The result is a view, so it
    // is copied into a vector before the pool is used for the next tree.
    auto v = tree_of(set, "sub(x, y)").evaluate_columns(set, pool, apply);
    EXPECT_EQ(std::vector<double>(v.begin(), v.end()), (std::vector<double>{3, -6}));
    // One column for each argument and one for the result.
    EXPECT_EQ(pool.columns.size(), 3u);
    auto c = tree_of(set, "x").evaluate_columns(set, pool, apply);
    EXPECT_EQ(std::vector<double>(c.begin(), c.end()), (std::vector<double>{5, 1}));
    // Works through -5 + 2 * 2 = -1 and -1 + 7 * 7 = 48, with a subtree on both sides, so columns
    // have to be handed back and taken again.
    auto k = tree_of(set, "add(neg(x), mul(y, y))").evaluate_columns(set, pool, apply);
    EXPECT_EQ(std::vector<double>(k.begin(), k.end()), (std::vector<double>{-1, 48}));
    // Nothing of the pool depends on the tree: a second pass needs no new columns.
    const auto columns = pool.columns.size();
    (void)tree_of(set, "sub(x, y)").evaluate_columns(set, pool, apply);
    EXPECT_EQ(pool.columns.size(), columns);

    // Variables read in place take no column of the pool and keep their place among the arguments.
    evaluate::Columns fresh(2);
    // Returns the sample's own column for a variable and an empty span for other operations, which
    // tells the evaluation to compute the node.
    auto given = [&](const Math& op) { return Math::given_column(op, s.x(), 2); };
    // y stands left of a deep subtree: it takes no column, but must still arrive as the first
    // argument after the right side has been computed.
    auto g = tree_of(set, "sub(y, add(neg(x), mul(y, y)))").evaluate_columns(set, fresh, apply, given);
    EXPECT_EQ(std::vector<double>(g.begin(), g.end()), (std::vector<double>{2 - (-5 + 4), 7 - (-1 + 49)}));
    EXPECT_EQ(fresh.columns.size(), 3u);
    // The same address shows that a lone variable is returned in place, without a copy. Such a
    // view lives only as long as the sample does.
    EXPECT_EQ(tree_of(set, "y").evaluate_columns(set, fresh, apply, given).data(), s.x()[1].data());
    EXPECT_TRUE(Math::given_column(K::Add, s.x(), 2).empty());
}

TEST(GpColumns, FiveArgumentsGoThroughTheSameRule) {
    // Plain integers serve as operations, which shows that the evaluation doesn't depend on
    // `Math`.
    primitives::PrimitiveSetBuilder<int> b;
    auto t = b.new_type("t");
    b.function("f5", 5, {t, t, t, t, t}, t).function("f4", 4, {t, t, t, t}, t);
    // The terminals carry -1 to -5, and `apply` negates them into the values 1 to 5. The sign is
    // what separates terminals from functions there.
    for (int i = 0; i < 5; ++i) b.terminal("v" + std::to_string(i), -1 - i, t);
    auto set = expect(std::move(b).build(t), "set");
    evaluate::Columns pool(1);
    // Terminals give their number; functions sum their arguments weighted by position.
    auto apply = [](int op, std::span<const std::span<const double>> args, std::span<double> out) {
        if (op < 0) {
            out[0] = -op;
            return;
        }
        double s = 0;
        // Weighting by position makes order visible: in order the five arguments give 1 + 4 + 9 +
        // 16 + 25 = 55, and any other order of these values gives less.
        for (std::size_t i = 0; i < args.size(); ++i) s += static_cast<double>(i + 1) * args[i][0];
        out[0] = s;
    };
    auto five = tree_of(set, "f5(v0, v1, v2, v3, v4)").evaluate_columns(set, pool, apply);
    EXPECT_EQ(five[0], 1 * 1 + 2 * 2 + 3 * 3 + 4 * 4 + 5 * 5);
    auto four = tree_of(set, "f4(v0, v1, v2, v3)").evaluate_columns(set, pool, apply);
    EXPECT_EQ(four[0], 1 * 1 + 2 * 2 + 3 * 3 + 4 * 4);
}

TEST(GpSample, Refusals) {
    using V = std::vector<double>;
    EXPECT_EQ(failure(Sample::make({}, {1})), "invalid setting `sample`: 1 to 65536 columns of variables, got 0");
    EXPECT_EQ(failure(Sample::make(std::vector<V>(65537, V{1}), {1})),
              "invalid setting `sample`: 1 to 65536 columns of variables, got 65537");
    // One column passes the count of variables, so the complaint is about the missing points.
    EXPECT_EQ(failure(Sample::make({V{}}, {})), "invalid setting `sample`: at least one point");
    EXPECT_EQ(failure(Sample::make({V{1, 2}, V{1}}, {1, 2})), "invalid setting `sample`: column 1 has 1 values for 2 targets");
    EXPECT_EQ(failure(Sample::make({V{1, NAN}}, {1, 2})), "invalid setting `sample`: every value finite");
    const std::vector<V> ragged{{1, 2}, {3}};
    auto target = [](std::span<const double>) { return 0.0; };
    // `from_points` takes one vector per point, whereas `make` takes one per variable; the message
    // therefore names a point and not a column.
    EXPECT_EQ(failure(Sample::from_points(ragged, target)), "invalid setting `sample`: point 1 has 1 values, the first 2");
    // Without points the number of variables is unknown and counts as 0, so the message is about
    // columns.
    EXPECT_EQ(failure(Sample::from_points({}, target)), "invalid setting `sample`: 1 to 65536 columns of variables, got 0");
    auto two = sample({{1}, {2}}, {0});
    EXPECT_EQ(failure(Dataset::with_test(Dataset{sample({{1}}, {0}), std::nullopt}, two)),
              "invalid setting `test`: the test sample has 2 variables, the training sample 1");
}

TEST(GpRegressionSet, Refusals) {
    std::vector<std::string> x{"x"};
    const Math twice[] = {K::Add, K::Add};
    EXPECT_EQ(failure(primitives(twice, x)), "invalid setting `primitives`: the name \"add\" is used twice");
    const Math sin[] = {K::Sin};
    // Functions and variables share their names, because both are written the same way in a tree's
    // text.
    std::vector<std::string> named_sin{"sin"};
    EXPECT_EQ(failure(primitives(sin, named_sin)), "invalid setting `primitives`: the name \"sin\" is used twice");
    const Math var[] = {Math::variable(0)};
    EXPECT_EQ(failure(primitives(var, x)),
              "invalid setting `primitives`: a variable isn't a function: name it among the variables");
    EXPECT_EQ(failure(primitives(sin, {})), "invalid setting `primitives`: at least one variable");
    std::vector<std::string> xy{"x", "y"};
    // The set knows x and y but the dataset has one column. The mismatch is caught when the
    // regression is made, before an evaluation could read a column that isn't there.
    auto set = expect(primitives(sin, xy), "set");
    EXPECT_EQ(failure(Regression::make(set, Dataset{sample({{1}}, {0}), std::nullopt})),
              "invalid setting `primitives`: the variable y is beyond the dataset's 1");
}

// Members are initialized in the order they are declared, and each one uses those above it: `set`
// needs `names`, `regression` needs `set`. Don't reorder them. Each test gets a fresh fixture.
struct RegressionFixture : ::testing::Test {
    std::vector<std::string> names{"x"};
    PrimitiveSet<Math> set = [&] {
        const Math fs[] = {K::Add, K::Mul, K::Div};
        return expect(primitives(fs, names, expect(Constants::uniform(-10, 10), "c")), "set");
    }();
    // y = x^2 at x = 0, 1, 2, 3.
    Regression regression =
        expect(Regression::make(set, Dataset{sample({{0, 1, 2, 3}}, {0, 1, 4, 9}), std::nullopt}), "regression");
};

TEST_F(RegressionFixture, ScalingAndErrors) {
    // An affine image of the target: 2 x^2 + 3 scales back to an exact fit.
    auto affine = tree_of(set, "add(mul(2.0, mul(x, x)), 3.0)");
    EXPECT_NEAR(*regression.evaluate(affine), 0.0, 1e-12);
    auto s = *regression.scaling(affine);
    EXPECT_NEAR(s.slope, 0.5, 1e-12);
    EXPECT_NEAR(s.intercept, -1.5, 1e-12);
    // A constant tree is scaled to the mean of the targets; the RMSE is their standard deviation over n.
    auto c = tree_of(set, "7.0");
    // A constant output has no variance to divide by, so the slope is set to 0 and the intercept
    // to the mean (0 + 1 + 4 + 9) / 4 = 3.5.
    auto sc = *regression.scaling(c);
    EXPECT_EQ(sc.slope, 0);
    EXPECT_EQ(sc.intercept, 3.5);
    EXPECT_DOUBLE_EQ(*regression.evaluate(c), std::sqrt((3.5 * 3.5 + 2.5 * 2.5 + 0.5 * 0.5 + 5.5 * 5.5) / 4));
    // A non-finite output at a training point gives no value.
    EXPECT_EQ(regression.evaluate(tree_of(set, "div(1.0, x)")), std::nullopt);

    Regression plain = regression;
    plain.linear_scaling = false;
    // With scaling off, the coefficients are intercept 0 and slope 1, which leave the outputs as
    // they are.
    EXPECT_EQ(*plain.scaling(c), (Scaling{0, 1}));
    EXPECT_EQ(*plain.evaluate(tree_of(set, "mul(x, x)")), 0);
    plain.metric = Metric::Mae;
    // The outputs 0, 1, 2, 3 miss the targets 0, 1, 4, 9 by 0, 0, 2 and 6, so the mean is 2 here
    // and 10 for the squares below.
    EXPECT_EQ(*plain.evaluate(tree_of(set, "x")), (0 + 0 + 2 + 6) / 4.0);
    plain.metric = Metric::Mse;
    EXPECT_EQ(*plain.evaluate(tree_of(set, "x")), (0 + 0 + 4 + 36) / 4.0);
}

TEST_F(RegressionFixture, PredictionsOnOtherSamplesAndDisplay) {
    auto other = sample({{4, 5}}, {16, 25});
    auto t = tree_of(set, "add(mul(x, x), 1.0)");
    // The coefficients come from the training sample and not from `other`: x^2 + 1 is fitted there
    // with slope 1 and intercept -1, which turns 17 and 26 into 16 and 25.
    auto p = *regression.predict(t, other);
    EXPECT_NEAR(p[0], 16, 1e-12);
    EXPECT_NEAR(p[1], 25, 1e-12);
    EXPECT_NEAR(*regression.error(t, other), 0, 1e-12);
    // `values` returns the tree's raw outputs, before any scaling.
    EXPECT_EQ(regression.values(other, t), (std::vector<double>{17, 26}));
    // Alternating between point counts rebuilds the thread's pool; results stay the same.
    EXPECT_EQ(regression.values(other, t), (std::vector<double>{17, 26}));
    EXPECT_EQ(regression.display(tree_of(set, "mul(x, x)")), "0 + 1 * (mul(x, x))");
    // Written as intercept + slope * (tree). From t = -2 x^2 + 3 follows x^2 = 1.5 - 0.5 t.
    EXPECT_EQ(regression.display(tree_of(set, "add(mul(-2.0, mul(x, x)), 3.0)")), "1.5 + -0.5 * (add(mul(-2.0, mul(x, x)), 3.0))");
    Regression plain = regression;
    plain.linear_scaling = false;
    EXPECT_EQ(plain.display(tree_of(set, "mul(x, x)")), "mul(x, x)");
}

TEST_F(RegressionFixture, ThreadsKeepTheirOwnPools) {
    auto t = tree_of(set, "add(mul(x, x), x)");
    const auto expected = regression.evaluate(t);
    std::vector<std::optional<double>> got(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] {
            // All threads share one regression, so `evaluate` has to keep its scratch columns per
            // thread. Each thread writes just its own slot of `got`, which needs no lock, and `i`
            // is captured by value because the loop moves on.
            for (int k = 0; k < 100; ++k) got[i] = regression.evaluate(t);
        });
    for (auto& th : threads) th.join();
    for (const auto& g : got) EXPECT_EQ(g, expected);
}

// --- the benchmarks

namespace bench = problems;

TEST(GpBenchmarks, NamesTargetsAndData) {
    bench::Koza1 koza1;
    bench::Nguyen2 nguyen2;
    EXPECT_EQ(bench::Nguyen10{}.name(), "Nguyen-10");
    EXPECT_EQ(bench::Nguyen11{}.formula(), "x^y");
    const auto& test = *koza1.dataset().test;
    // An even grid from -1 to 1 in steps of 0.02, so index 50 must be exactly 0 and the ends
    // exactly -1 and 1.
    ASSERT_EQ(test.points(), 101u);
    EXPECT_EQ(test.x()[0][0], -1);
    EXPECT_EQ(test.x()[0][50], 0);
    EXPECT_EQ(test.x()[0][100], 1);
    EXPECT_EQ(test.y()[0], 0);
    EXPECT_EQ(test.y()[50], 0);
    EXPECT_EQ(test.y()[100], 4);
    const double half[] = {0.5};
    // x^4 + x^3 + x^2 + x at 0.5 is 1/16 + 1/8 + 1/4 + 1/2 = 15/16. Both problems share this
    // target, but not their training points.
    EXPECT_EQ(koza1.target(half), 15.0 / 16);
    EXPECT_EQ(nguyen2.target(half), 15.0 / 16);
    EXPECT_NE(koza1.dataset().training, nguyen2.dataset().training);
    EXPECT_EQ(nguyen2.dataset().test->points(), 100u);
    const double four[] = {4}, zero2[] = {0, 0}, zero_half[] = {0, 0.5}, ones[] = {1, 1}, zero[] = {0};
    EXPECT_EQ(bench::Nguyen8{}.target(four), 2);
    // The formula is x^y, and 0^0 counts as 1 while 0^0.5 is 0.
    EXPECT_EQ(bench::Nguyen11{}.target(zero2), 1);
    EXPECT_EQ(bench::Nguyen11{}.target(zero_half), 0);
    EXPECT_EQ(bench::Nguyen12{}.target(ones), -0.5);
    EXPECT_EQ(bench::Nguyen7{}.target(zero), 0);
    bench::Nguyen9 nine;
    EXPECT_EQ(nine.dataset().training.points(), 100u);
    EXPECT_EQ(nine.dataset().training.variables(), 2u);
    EXPECT_EQ(nine.dataset().test->points(), 500u);
    EXPECT_EQ(bench::Koza2{}.reference_url(), std::nullopt);
    EXPECT_TRUE(bench::Nguyen1{}.reference_url());
    EXPECT_EQ(bench::Koza2{}.reference(), bench::Koza3{}.reference());
    EXPECT_EQ(nine.provides().constraints, 0u);
}

TEST(GpBenchmarks, TrainingPointsAreTheSeededDraws) {
    bench::Nguyen1 one;
    auto rng = rng::StreamRng::seed_from_u64(1002);
    const auto& x = one.dataset().training.x()[0];
    ASSERT_EQ(x.size(), 20u);
    // The top 52 bits times 2^-52 lie in [0, 1), and doubling and subtracting 1 moves them to [-1,
    // 1). Equality is exact, so changing the seed, the order of the draws or this formula changes
    // the benchmark.
    for (double v : x) EXPECT_EQ(v, static_cast<double>(rng.next_u64() >> 12) * 0x1p-52 * 2.0 - 1.0);
    EXPECT_EQ(bench::Nguyen1{}.dataset(), one.dataset());
}

TEST(GpBenchmarks, TheTargetItselfScoresZero) {
    bench::Nguyen1 one;
    const auto& set = one.primitives();
    auto t = tree_of(set, "add(add(mul(mul(x, x), x), mul(x, x)), x)");
    EXPECT_NEAR(*one.evaluate(t), 0, 1e-12);
    // The same tree twice: the batch must give one value for each entry, equal to that of a single
    // evaluation.
    const tree::Tree* batch[] = {&t, &t};
    auto values = one.evaluate_batch(batch);
    EXPECT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], one.evaluate(t));
}

}  // namespace
}  // namespace varnexis::gp::regression
