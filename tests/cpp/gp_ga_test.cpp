// The genetic algorithm over trees: a short run on a tiny regression target,
// and a run stopped, stored and resumed.
#include <gtest/gtest.h>

#include "algorithm/ga.hpp"
#include "algorithm/ga_impl.hpp"
#include "engine/fitness_function.hpp"
#include "gp/mutations.hpp"
#include "gp/operators.hpp"
#include "gp/regression.hpp"
#include "gp_testing.hpp"
#include "operator/tournament.hpp"

namespace varnexis::gp {
namespace {

using algorithm::ga::GaBuilder;
using Tournament = varnexis::operators::select::Tournament;
using regression::Math;
using K = Math::Kind;
using TreeGa = algorithm::ga::Ga<representation::Gp<Math>, Tournament, gp::operators::SubtreeCrossover,
                                 mutations::Mutations>;

// Stops the build here if the tree representation no longer meets what the algorithm asks of it.
static_assert(algorithm::ga::GaRepresentation<representation::Gp<Math>>);

regression::Regression target() {
    // y = x^2 + x on 21 points of [-1, 1].
    std::vector<double> x, y;
    for (int i = 0; i <= 20; ++i) {
        double v = -1 + 0.1 * i;
        x.push_back(v);
        y.push_back(v * v + v);
    }
    std::vector<std::string> names{"x"};
    // Add and Mul alone can express the target exactly, as x * x + x, so an error near 0 is within
    // reach.
    const Math fs[] = {K::Add, K::Sub, K::Mul, K::ProtectedDiv};
    auto set = expect(regression::primitives(fs, names), "set");
    auto sample = expect(regression::Sample::make({x}, y), "sample");
    auto r = expect(regression::Regression::make(std::move(set), regression::Dataset{std::move(sample), std::nullopt}),
                    "regression");
    // Without scaling a tree has to produce the target values itself; being right up to a factor
    // and an offset is not enough.
    r.linear_scaling = false;
    return r;
}

TreeGa build(const regression::Regression& fit, std::uint64_t seed) {
    auto gp = gp_testing::gp_of(fit.primitives(), 6, 40, representation::Init::ramped(1, 4));
    auto mix = expect(mutations::MutationsBuilder{}
                          .add(operators::SubtreeMutation{3}, 2)
                          .add(mutations::PointMutation{varnexis::operators::mutate::Mode::count(1)}, 1)
                          .add(mutations::Shrink{}, 1)
                          .build(),
                      "mix");
    // Fitness is an error here, so lower is better and 0 is a perfect fit.
    return expect(GaBuilder<representation::Gp<Math>, Tournament, gp::operators::SubtreeCrossover,
                            mutations::Mutations>(std::move(gp), Tournament{3},
                                                  gp::operators::SubtreeCrossover{0.9}, std::move(mix))
                      .objective(fitness::Objective::Minimize)
                      .population_size(60)
                      .seed(seed)
                      .build(),
                  "ga");
}

// Runs one generation: takes the trees, scores them and hands the scores back in the order the
// trees came. ASSERT macros need a function returning void and leave just this function, not the
// test that called it.
void generation(TreeGa& ga, const regression::Regression& fit) {
    auto asked = ga.ask();
    std::vector<fitness::Fitness> values;
    for (const auto& tree : asked) {
        ASSERT_TRUE(ga.representation().validate(tree)) << gp_testing::failure(ga.representation().validate(tree));
        values.push_back(*engine::into_evaluation(fit.evaluate(tree)).result);
    }
    ASSERT_TRUE(ga.tell(values));
}

TEST(GpGa, FindsATinyRegressionTarget) {
    auto fit = target();
    auto ga = build(fit, 42);
    // best() can be null before the first generation, so the pointer is tested before its fitness
    // is read; the loop ends early once the error is below 1e-9.
    for (int g = 0; g < 40 && !(ga.best() && ga.best()->fitness->value() < 1e-9); ++g) generation(ga, fit);
    ASSERT_NE(ga.best(), nullptr);
    EXPECT_LT(ga.best()->fitness->value(), 1e-9) << tree::to_text(ga.best()->genome(), fit.primitives());
}

TEST(GpGa, StoredRunsResumeIdentically) {
    auto fit = target();
    auto ga = build(fit, 7);
    for (int g = 0; g < 3; ++g) generation(ga, fit);
    // The run is stored between generations, after tell has answered the last ask.
    auto bytes = compact::encode(ga);
    compact::Reader r(bytes);
    auto resumed = TreeGa::read(r);
    ASSERT_TRUE(resumed);
    for (int g = 0; g < 3; ++g) {
        generation(ga, fit);
        generation(*resumed, fit);
    }
    // Both runs went three generations further on their own, so state lost in storing that steers
    // the search, such as the place in the random stream, would show up as different trees.
    EXPECT_EQ(compact::encode(*resumed), compact::encode(ga));
}

}  // namespace
}  // namespace varnexis::gp
