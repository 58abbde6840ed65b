/*
 * Simulates a cart on a bounded track that balances one or two poles, and measures how well a
 * policy controls it. A step turns an action into a force, integrates the motion through repeated
 * derivative calls and reports whether cart and poles are still within their limits. The state
 * holds cart position and velocity, then an angle and an angular velocity per pole. Rollouts
 * alternate scaled observation, policy action and step, and the double pole builds a damping score
 * and a success test on top of them.
 */
#include "problems/control.hpp"

#include <cmath>

#include "error.hpp"
#include "math.hpp"

namespace varnexis::problems::control {

namespace {

// -1, 0 or +1; 0 for both zeros and for NaN.
double sgn(double x) noexcept {
    if (x > 0) return 1.0;
    if (x < 0) return -1.0;
    return 0.0;
}

// 4 and 12 degrees, and 36 degrees for the double pole, as degrees * pi / 180.
constexpr double kStartAngle = 0.06981317007977318;
constexpr double kSingleFailure = 0.20943951023931953;
constexpr double kDoubleFailure = 0.6283185307179586;
constexpr double kCartFriction = 0.0005;
constexpr double kPoleFriction = 0.000002;
constexpr double kSixth = 0.0016666666666666668;  // 0.01 / 6

}  // namespace

// Solves the coupled equations in three passes: sum the pole contributions, solve for the cart's
// acceleration, then derive each pole's acceleration from it. The sign of the normal force is
// remembered in sign_ between calls, so a call can change the object as well as return a result.
template <std::size_t N>
typename Cart<N>::Derivative Cart<N>::derivative(const State& y, double force) {
    std::array<double, N> a{}, c{};
    // Every sum starts from its first term (0, the cart's mass, M g) and takes
    // the poles in order.
    double total_mass = masses_[0] + kCartMass;
    for (std::size_t i = 1; i < N; ++i) total_mass = total_mass + masses_[i];
    double b_sum = 0.0, e_sum = 0.0, big_c = kCartMass, big_d = total_mass * kGravity;
    for (std::size_t i = 0; i < N; ++i) {
        const double m = masses_[i], l = half_lengths_[i];
        const double theta = y[2 + 2 * i], omega = y[3 + 2 * i];
        const double si = math::sin(theta), ci = math::cos(theta);
        const double w2 = omega * omega;
        a[i] = kGravity * si - (pole_friction_ * omega) / (m * l);
        c[i] = ci;
        b_sum = b_sum + (m * l * w2 * si - 0.75 * m * a[i] * ci);
        big_c = big_c + (1.0 - 0.75 * (ci * ci)) * m;
        big_d = big_d - (l * w2 * ci + 0.75 * a[i] * si) * m;
        e_sum = e_sum + 0.75 * m * ci * si;
    }
    // A cart at rest gives 0, which removes track friction from the solution.
    const double direction = sgn(y[1]);

    auto solve = [&](double& xdd, double& normal) {
        const double k = sign_ * cart_friction_ * direction;
        xdd = ((force - k * big_d) + b_sum) / (e_sum * k + big_c);
        normal = e_sum * xdd + big_d;
    };
    double xdd = 0.0, normal = 0.0;
    solve(xdd, normal);
    // Friction depends on the sign of the normal force, which is known only after solving. The
    // remembered sign serves as the guess; if the result contradicts it, the sign flips and the
    // system is solved once more. A zero normal force keeps the guess.
    if (sgn(normal) == -sign_) {
        sign_ = -sign_;
        solve(xdd, normal);
    }

    Derivative out{};
    out.d[0] = y[1];
    out.d[1] = xdd;
    for (std::size_t i = 0; i < N; ++i) {
        out.d[2 + 2 * i] = y[3 + 2 * i];
        // Needs the final xdd, hence the separate loop. An upright pole at rest with half length
        // 0.5 gets (0 - 1) * 1.5 = -1.5 when xdd is 1, so it falls back against the cart's motion.
        out.d[3 + 2 * i] = (a[i] - c[i] * xdd) * (0.75 / half_lengths_[i]);
    }
    out.normal = normal;
    return out;
}

// Advances by two Runge-Kutta substeps of 0.01 with the force held constant. Limits are checked
// only after both, and state_ keeps the new values even when the result is false.
template <std::size_t N>
bool Cart<N>::step(double action) {
    double a = action;
    if (a > 1.0) a = 1.0;
    if (a < -1.0) a = -1.0;
    double force = kForce * a;
    // A weak push is raised to the minimum magnitude with its sign kept; an action of zero pushes
    // in the positive direction.
    if (std::fabs(force) < kMinForce) force = force < 0 ? -kMinForce : kMinForce;

    auto stage = [](const State& k, double h, const State& y) {
        State out;
        for (std::size_t j = 0; j < kState; ++j) out[j] = k[j] * h + y[j];
        return out;
    };
    for (int sub = 0; sub < 2; ++sub) {
        // A reference suffices because state_ is not written until all four slopes and next are
        // complete.
        const State& y = state_;
        const State k1 = derivative(y, force).d;
        const State k2 = derivative(stage(k1, 0.005, y), force).d;
        const State k3 = derivative(stage(k2, 0.005, y), force).d;
        const State k4 = derivative(stage(k3, 0.01, y), force).d;
        State next;
        for (std::size_t j = 0; j < kState; ++j)
            next[j] = y[j] + ((2.0 * k3[j] + (2.0 * k2[j] + k1[j])) + k4[j]) * kSixth;
        state_ = next;
    }
    // Written as a negated <= so that a NaN state counts as failure; a plain > would let it pass.
    if (!(std::fabs(state_[0]) <= kTrackHalfLength)) return false;
    for (std::size_t i = 0; i < N; ++i)
        if (!(std::fabs(state_[2 + 2 * i]) <= failure_angle_)) return false;
    return true;
}

template class Cart<1>;
template class Cart<2>;

CartPole::CartPole()
    : cart_({0.1}, {0.5}, {0.0, 0.0, kStartAngle, 0.0}, kCartFriction, kPoleFriction, kSingleFailure) {}

void CartPole::observe(std::span<double> out) const {
    if (out.size() < kObservations) internal_error("four observation values");
    const auto& s = cart_.state();
    out[0] = s[0] / kTrackHalfLength;
    out[1] = s[1] * 0.5;
    out[2] = s[2] / cart_.failure_angle();
    out[3] = s[3] * 0.5;
}

std::uint32_t CartPole::run(Policy& policy, std::uint32_t steps) const {
    // The scaling must match observe, or a policy would see different inputs here. The returned
    // number is how many values were written.
    return cart_.run(policy, steps, [](const Cart<1>& cart, std::span<double> out) {
        const auto& s = cart.state();
        out[0] = s[0] / kTrackHalfLength;
        out[1] = s[1] * 0.5;
        out[2] = s[2] / cart.failure_angle();
        out[3] = s[3] * 0.5;
        return std::size_t{4};
    });
}

// The second pole has a tenth of the first one's mass and length and starts upright; only the
// first starts tilted.
DoublePole::DoublePole(bool velocities)
    : cart_({0.1, 0.01}, {0.5, 0.05}, {0.0, 0.0, kStartAngle, 0.0, 0.0, 0.0}, kCartFriction, kPoleFriction,
            kDoubleFailure),
      velocities_(velocities) {}

// Without velocities the angles move up to slots 1 and 2, so the two layouts are not
// interchangeable for a policy.
void DoublePole::observe_state(const Cart<2>& cart, bool velocities, std::span<double> out) {
    const auto& s = cart.state();
    const double limit = cart.failure_angle();
    if (velocities) {
        if (out.size() < 6) internal_error("six observation values");
        out[0] = s[0] / kTrackHalfLength;
        out[1] = s[1] * 0.5;
        out[2] = s[2] / limit;
        out[3] = s[3] * 0.5;
        out[4] = s[4] / limit;
        out[5] = s[5] * 0.5;
    } else {
        if (out.size() < 3) internal_error("three observation values");
        out[0] = s[0] / kTrackHalfLength;
        out[1] = s[2] / limit;
        out[2] = s[4] / limit;
    }
}

void DoublePole::observe(std::span<double> out) const { observe_state(cart_, velocities_, out); }

std::uint32_t DoublePole::run(Policy& policy, std::uint32_t steps) const {
    const bool v = velocities_;
    return cart_.run(policy, steps, [v](const Cart<2>& cart, std::span<double> out) {
        observe_state(cart, v, out);
        return std::size_t{v ? 6u : 3u};
    });
}

// Rewards survival time plus calm motion over the last 100 steps. It works on a copy of the cart,
// leaving the stored one untouched.
double DoublePole::damping_fitness(Policy& policy) const {
    Cart<2> cart = cart_;
    cart.restart(cart_.initial());
    policy.reset();
    std::array<double, 6> observation{};
    std::array<double, 1> action{0.0};
    std::array<double, 100> ring{};
    const std::size_t n = observations();
    std::uint32_t t = kDampingSteps;
    for (std::uint32_t i = 0; i < kDampingSteps; ++i) {
        observe_state(cart, velocities_, observation);
        policy.act(std::span<const double>(observation.data(), n), action);
        if (!cart.step(action[0])) {
            // The ring is not yet full, so only the time share counts: failing at i = 50 gives
            // 0.005.
            if (i < 100) return (static_cast<double>(i) / 1000.0) * 0.1;
            t = i;
            break;
        }
        const auto& s = cart.state();
        // Only the cart and the first pole enter the sum; the second pole's motion does not.
        ring[i % 100] = ((std::fabs(s[1]) + std::fabs(s[0])) + std::fabs(s[2])) + std::fabs(s[3]);
    }
    double sum = 0.0;
    // Runs from oldest to newest entry. With t = 250 it starts at slot 50, holding step 150, and
    // ends at slot 49, holding step 249.
    for (std::uint32_t j = 0; j < 100; ++j) sum = sum + ring[(t + j) % 100];
    // Less motion gives a larger second term: t = 500 and a sum of 7.5 yield 0.05 + 0.09 = 0.14.
    return (static_cast<double>(t) / 1000.0) * 0.1 + (0.75 / sum) * 0.9;
}

// Counts how many of 5^4 = 625 starting states the policy survives for kDampingSteps steps.
std::uint32_t DoublePole::generalization(Policy& policy) const {
    static constexpr double kFractions[5] = {0.05, 0.25, 0.5, 0.75, 0.95};
    // Maps a fraction in [0, 1] onto [-half, half]: 0.05 with 2.16 gives -1.944, and 0.5 gives 0.
    auto spread = [](double p, double half) { return (p + p) * half - half; };
    std::uint32_t count = 0;
    const std::size_t n = observations();
    for (double px : kFractions)
        for (double pv : kFractions)
            for (double pt : kFractions)
                for (double pw : kFractions) {
                    Cart<2> cart = cart_;
                    cart.restart({spread(px, 2.16), spread(pv, 1.35), spread(pt, 0.06283185307179587),
                                  spread(pw, 0.15009831567151233), 0.0, 0.0});
                    // Clears what the policy carried over from the previous start, so the count
                    // does not depend on loop order.
                    policy.reset();
                    std::array<double, 6> observation{};
                    std::array<double, 1> action{0.0};
                    bool ok = true;
                    for (std::uint32_t i = 0; i < kDampingSteps && ok; ++i) {
                        observe_state(cart, velocities_, observation);
                        policy.act(std::span<const double>(observation.data(), n), action);
                        ok = cart.step(action[0]);
                    }
                    if (ok) ++count;
                }
    return count;
}

bool DoublePole::solved(Policy& policy) const {
    // The single long run comes first, so a policy that fails it skips the 625 rollouts.
    if (run(policy, kSuccessSteps) != kSuccessSteps) return false;
    if (velocities_) return true;
    return generalization(policy) >= kGeneralizationThreshold;
}

}  // namespace varnexis::problems::control
