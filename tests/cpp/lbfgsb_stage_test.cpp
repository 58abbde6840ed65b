// L-BFGS-B moving to a continuation's next stage: the point is evaluated
// again, the criterion forgotten, and the correction pairs kept only when the
// method keeps pairs and the memory is not to be reset.
#include <gtest/gtest.h>

#include <vector>

#include "algorithm/lbfgsb.hpp"

using namespace varnexis;
using namespace varnexis::algorithm::lbfgsb;

namespace {

using Vec = std::vector<double>;

// Writes the gradient through g, which must already hold two values, and returns the value. At the
// start (-1.2, 1.0) a is 2.2 and b is -0.44, so the value is 4.84 + 19.36 = 24.2.
double rosenbrock(const Vec& x, Vec& g) {
    const double a = 1 - x[0], b = x[1] - x[0] * x[0];
    g[0] = -2 * a - 400 * x[0] * b;
    g[1] = 200 * b;
    return a * a + 100 * b * b;
}

void generation(Lbfgsb& m) {
    const auto c = m.ask();
    std::vector<fitness::Fitness> values;
    Vec grad(2, 0.0), scratch(2, 0.0);
    // Just candidate 0 has its gradient told; the gradients of the others go to scratch so that
    // they cannot overwrite it.
    for (std::size_t i = 0; i < c.size(); ++i)
        values.push_back(fitness::Fitness::constrained(rosenbrock(c.get(i)->genes, i == 0 ? grad : scratch), 0.0));
    engine::extras::BatchExtras extras;
    extras.gradients = std::span<double>(grad);
    extras.genes = 2;
    ASSERT_TRUE(m.tell_evaluations(values, extras));
}

Lbfgsb finished(bool keep_pairs) {
    auto m = LbfgsbBuilder(genome::real::Real::make({{-2, 2}, {-2, 2}}).value())
                 .gradients(gradient::Gradients::supplied())
                 .keep_pairs(keep_pairs)
                 .initial_genome(genome::real::Reals{{-1.2, 1.0}})
                 .objective(fitness::Objective::Minimize)
                 .build()
                 .value();
    // The bound of 500 turns keeps a search that does not stop from hanging the test, so callers
    // must check is_finished themselves.
    for (int i = 0; i < 500 && !m.is_finished(); ++i) generation(m);
    return m;
}

}  // namespace

TEST(LbfgsbStage, NextStageEvaluatesThePointAgain) {
    struct Case {
        bool keep_pairs, reset_memory, pairs_survive;
    };
    for (const Case c : {Case{false, false, false}, Case{true, false, true}, Case{true, true, false}}) {
        SCOPED_TRACE(testing::Message() << "keep_pairs " << c.keep_pairs << ", reset " << c.reset_memory);
        Lbfgsb m = finished(c.keep_pairs);
        ASSERT_TRUE(m.is_finished());
        ASSERT_TRUE(m.criterion().has_value());
        const std::size_t pairs = m.memory().len();
        // With no pairs at the start, kept and dropped memory would look the same below.
        ASSERT_GT(pairs, 0u);
        const auto resets = m.memory_resets();
        const Vec x = m.population().individuals[0].genome().genes;

        ASSERT_TRUE(m.begin_stage(c.reset_memory));
        EXPECT_FALSE(m.is_finished());
        EXPECT_FALSE(m.criterion().has_value());
        EXPECT_EQ(m.memory().len(), c.pairs_survive ? pairs : 0u);
        // Dropping the pairs counts as one memory reset, also when the cause is keep_pairs being
        // off rather than the argument.
        EXPECT_EQ(m.memory_resets(), resets + (c.pairs_survive ? 0 : 1));
        // This ask also leaves a candidate out, which is what makes the next begin_stage fail.
        EXPECT_EQ(m.ask().get(0)->genes, x);
        // With candidates out the stage cannot change.
        EXPECT_FALSE(m.begin_stage(false));
    }
}

// Before the first evaluation there is no point to evaluate again, so even a requested reset
// leaves the reset count at 0.
TEST(LbfgsbStage, AFreshMethodHasNothingToEvaluateAgain) {
    auto m = LbfgsbBuilder(genome::real::Real::make({{-2, 2}}).value())
                 .objective(fitness::Objective::Minimize)
                 .build()
                 .value();
    ASSERT_TRUE(m.begin_stage(true));
    EXPECT_FALSE(m.reevaluation_pending());
    EXPECT_EQ(m.memory_resets(), 0u);
}
