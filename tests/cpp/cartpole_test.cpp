#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "math.hpp"
#include "problems/control.hpp"

namespace varnexis::problems::control {
namespace {

// Answers from a script (the last entry repeats), counting resets and calls.
struct Scripted final : Policy {
    std::vector<double> actions;
    std::size_t calls = 0, resets = 0, last_observation = 0;
    explicit Scripted(std::vector<double> a) : actions(std::move(a)) {}
    void act(std::span<const double> observation, std::span<double> action) override {
        last_observation = observation.size();
        action[0] = actions[std::min(calls, actions.size() - 1)];
        ++calls;
    }
    void reset() override {
        ++resets;
        calls = 0;
    }
};

// NaN from call `at` on, 0 before.
Scripted fails_at(std::size_t at) {
    std::vector<double> a(at, 0.0);
    a.push_back(std::numeric_limits<double>::quiet_NaN());
    return Scripted(a);
}

TEST(CartPole, DerivativeAtTheStartMatchesTheEquations) {
    CartPole task;
    auto& cart = task.cart();
    const double theta = 0.06981317007977318, m = 0.1, l = 0.5;
    const double s = math::sin(theta), c = math::cos(theta);
    const double a = 9.8 * s - (0.000002 * 0.0) / (m * l);
    const double b = 0.0 + (m * l * 0.0 * s - 0.75 * m * a * c);
    const double big_c = 1.0 + (1.0 - 0.75 * (c * c)) * m;
    const double big_d = (m + 1.0) * 9.8 - (l * 0.0 * c + 0.75 * a * s) * m;
    const double e = 0.0 + 0.75 * m * c * s;
    const double force = 3.0;
    const double xdd = ((force - 0.0 * big_d) + b) / (e * 0.0 + big_c);  // at rest there is no friction
    auto d = cart.derivative(cart.state(), force);
    EXPECT_EQ(d.d[0], 0.0);
    EXPECT_EQ(d.d[1], xdd);
    EXPECT_EQ(d.d[2], 0.0);
    EXPECT_EQ(d.d[3], (a - c * xdd) * (0.75 / l));
    EXPECT_EQ(d.normal, e * xdd + big_d);
    EXPECT_EQ(cart.sign(), 1.0);
}

TEST(CartPole, ActionsBecomeForces) {
    // One step under an action equals one step under the action that asks for
    // the expected force exactly (force / 10, itself left unchanged).
    const std::pair<double, double> cases[] = {{0.0, 0.0390625}, {-0.0, 0.0390625}, {5.0, 10.0},
                                               {-0.001, -0.0390625}, {0.5, 5.0},        {-7.0, -10.0}};
    for (auto [action, force] : cases) {
        CartPole a, b;
        a.step(action);
        b.step(force / 10.0);
        EXPECT_EQ(a.cart().state(), b.cart().state()) << action;
    }
    CartPole left, right;
    left.step(-1.0);
    right.step(1.0);
    EXPECT_LT(left.cart().state()[1], 0.0);
    EXPECT_GT(right.cart().state()[1], 0.0);
    // Any push below the smallest force becomes the smallest force.
    CartPole tiny, zero;
    tiny.step(0.001);
    zero.step(0.0);
    EXPECT_EQ(tiny.cart().state(), zero.cart().state());
}

TEST(CartPole, EpisodesCountStepsBeforeTheFailingOne) {
    CartPole task;
    Scripted zero({0.0});
    EXPECT_EQ(task.run(zero, 0), 0u);
    EXPECT_EQ(zero.resets, 1u);

    // A constant 0 lets the pole fall within a few dozen steps; the count is
    // the steps completed before the first failing one.
    const auto balanced = task.run(zero, 1000);
    EXPECT_GT(balanced, 5u);
    EXPECT_LT(balanced, 100u);
    EXPECT_EQ(zero.calls, balanced + 1);
    EXPECT_EQ(zero.last_observation, 4u);
    EXPECT_EQ(task.run(zero, balanced), balanced);
    // The task itself never changes.
    EXPECT_EQ(task.cart().state(), task.cart().initial());

    auto nan = fails_at(0);
    EXPECT_EQ(task.run(nan, 10), 0u);

    DoublePole dp(true);
    Scripted z2({0.0});
    const auto steps = dp.run(z2, 1000);
    EXPECT_LT(steps, 1000u);
    EXPECT_EQ(z2.last_observation, 6u);
    DoublePole blind(false);
    blind.run(z2, 3);
    EXPECT_EQ(z2.last_observation, 3u);
}

TEST(CartPole, ObservationsAreScaled) {
    DoublePole dp(true);
    dp.cart().state() = {1.2, 2.0, 0.3, -4.0, 0.1, 6.0};
    double six[6], three[3];
    dp.observe(six);
    EXPECT_EQ(six[0], 1.2 / 2.4);
    EXPECT_EQ(six[1], 1.0);
    EXPECT_EQ(six[2], 0.3 / 0.6283185307179586);
    EXPECT_EQ(six[3], -2.0);
    EXPECT_EQ(six[4], 0.1 / 0.6283185307179586);
    EXPECT_EQ(six[5], 3.0);
    DoublePole blind(false);
    blind.cart().state() = dp.cart().state();
    blind.observe(three);
    EXPECT_EQ(three[0], six[0]);
    EXPECT_EQ(three[1], six[2]);
    EXPECT_EQ(three[2], six[4]);
}

TEST(CartPole, DampingFitnessOfEarlyFailures) {
    DoublePole dp(false);
    auto at10 = fails_at(10);
    EXPECT_EQ(dp.damping_fitness(at10), (10 / 1000.0) * 0.1);
    Scripted zero({0.0});
    const auto fell = dp.run(zero, 1000);
    ASSERT_LT(fell, 100u);
    EXPECT_EQ(dp.damping_fitness(zero), (fell / 1000.0) * 0.1);
    auto at0 = fails_at(0);
    EXPECT_EQ(dp.damping_fitness(at0), 0.0);
}

TEST(CartPole, SolvingNeedsTheFullRunFirst) {
    // A controller that fails at once is never solved, and the
    // generalization test (625 more resets) runs only after a full run.
    for (bool velocities : {true, false}) {
        DoublePole dp(velocities);
        auto bad = fails_at(3);
        EXPECT_FALSE(dp.solved(bad));
        EXPECT_EQ(bad.resets, 1u);
    }
    DoublePole dp(false);
    auto bad = fails_at(3);
    EXPECT_EQ(dp.generalization(bad), 0u);
    EXPECT_EQ(bad.resets, 625u);
}

}  // namespace
}  // namespace varnexis::problems::control
