// Cart-pole balancing: a cart on a bounded track carrying one or two hinged
// poles, simulated by fourth-order Runge-Kutta, and the ways a controller is
// scored on it (steps balanced, solving, the damping fitness and the
// generalization test over 625 starts). Every task operation works on a
// private copy of the cart, so one task serves any number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace varnexis::problems::control {

// Anything that turns an observation into an action. The tasks call it through
// this dynamic interface so that one simulation serves every kind of controller.
class Policy {
public:
    virtual ~Policy() = default;
    // `action` holds one value; a policy that writes nothing leaves the previous action.
    virtual void act(std::span<const double> observation, std::span<double> action) = 0;
    // Called before every episode.
    virtual void reset() {}
};

inline constexpr std::uint32_t kSuccessSteps = 100000;
inline constexpr std::uint32_t kDampingSteps = 1000;
inline constexpr std::uint32_t kGeneralizationThreshold = 200;
inline constexpr std::uint32_t kGeneralizationStarts = 625;

inline constexpr double kTrackHalfLength = 2.4;
inline constexpr double kForce = 10.0;
inline constexpr double kMinForce = 0.0390625;
inline constexpr double kGravity = 9.8;
inline constexpr double kCartMass = 1.0;

// A cart with N poles. State order: x, x', then per pole theta, theta'.
template <std::size_t N>
class Cart {
public:
    static_assert(N == 1 || N == 2);
    static constexpr std::size_t kState = 2 + 2 * N;
    using State = std::array<double, kState>;

    Cart(std::array<double, N> masses, std::array<double, N> half_lengths, State initial, double cart_friction,
         double pole_friction, double failure_angle)
        : masses_(masses),
          half_lengths_(half_lengths),
          initial_(initial),
          state_(initial),
          cart_friction_(cart_friction),
          pole_friction_(pole_friction),
          failure_angle_(failure_angle) {}

    struct Derivative {
        State d;
        double normal;
    };

    // The time derivative of `y` under `force`; may flip the normal-force sign.
    Derivative derivative(const State& y, double force);
    // One control step (two integration steps); true while on the track and upright.
    bool step(double action);

    const State& state() const noexcept { return state_; }
    State& state() noexcept { return state_; }
    const State& initial() const noexcept { return initial_; }
    double sign() const noexcept { return sign_; }
    double failure_angle() const noexcept { return failure_angle_; }
    const std::array<double, N>& masses() const noexcept { return masses_; }
    const std::array<double, N>& half_lengths() const noexcept { return half_lengths_; }
    double cart_friction() const noexcept { return cart_friction_; }
    double pole_friction() const noexcept { return pole_friction_; }

    // Back to the start of an episode from `start`.
    void restart(const State& start) noexcept {
        state_ = start;
        sign_ = 1.0;
    }

    // One episode of at most `steps` control steps on a private copy; the
    // count of steps completed before the first failing one.
    template <class Observe>
    std::uint32_t run(Policy& policy, std::uint32_t steps, Observe&& observe) const;

private:
    std::array<double, N> masses_;
    std::array<double, N> half_lengths_;
    State initial_;
    State state_;
    double cart_friction_;
    double pole_friction_;
    double failure_angle_;
    double sign_ = 1.0;
};

class CartPole {
public:
    static constexpr std::size_t kObservations = 4;
    CartPole();

    void observe(std::span<double> out) const;
    bool step(double action) { return cart_.step(action); }
    std::uint32_t run(Policy& policy, std::uint32_t steps) const;

    const Cart<1>& cart() const noexcept { return cart_; }
    Cart<1>& cart() noexcept { return cart_; }

private:
    Cart<1> cart_;
};

class DoublePole {
public:
    explicit DoublePole(bool velocities);

    std::size_t observations() const noexcept { return velocities_ ? 6 : 3; }
    bool velocities() const noexcept { return velocities_; }
    // Writes 6 or 3 values; `out` must hold at least that many.
    void observe(std::span<double> out) const;
    bool step(double action) { return cart_.step(action); }
    std::uint32_t run(Policy& policy, std::uint32_t steps) const;
    double damping_fitness(Policy& policy) const;
    std::uint32_t generalization(Policy& policy) const;
    bool solved(Policy& policy) const;

    const Cart<2>& cart() const noexcept { return cart_; }
    Cart<2>& cart() noexcept { return cart_; }

private:
    static void observe_state(const Cart<2>& cart, bool velocities, std::span<double> out);

    Cart<2> cart_;
    bool velocities_;
};

extern template class Cart<1>;
extern template class Cart<2>;

template <std::size_t N>
template <class Observe>
std::uint32_t Cart<N>::run(Policy& policy, std::uint32_t steps, Observe&& observe) const {
    Cart copy = *this;
    copy.restart(initial_);
    policy.reset();
    std::array<double, 6> observation{};
    std::array<double, 1> action{0.0};
    for (std::uint32_t i = 0; i < steps; ++i) {
        std::size_t n = observe(copy, std::span<double>(observation));
        policy.act(std::span<const double>(observation.data(), n), action);
        if (!copy.step(action[0])) return i;
    }
    return steps;
}

}  // namespace varnexis::problems::control
