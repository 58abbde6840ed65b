// The shared shape of the single-objective test problems over real genomes:
// what a problem returns (constraint values, its known optimum), the rule that
// folds constraint values into one violation, and the object interface through
// which the rest of the system holds a problem chosen at run time.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/extras.hpp"
#include "engine/fitness_function.hpp"
#include "error.hpp"
#include "fitness.hpp"
#include "genome/real.hpp"

namespace varnexis::problems {

using genome::real::Real;
using genome::real::Reals;

// The constraint values of one genome. Inequalities hold when g <= 0,
// equalities when |h| is within the problem's tolerance. Both lengths are fixed
// per problem, whatever the genome.
struct Constraints {
    std::vector<double> inequalities;
    std::vector<double> equalities;

    // Sum of the positive parts of the inequalities plus the sum of the
    // equality excesses over the tolerance. Each sum starts at -0 so that an
    // all-satisfied genome keeps the sign the conversion later normalises; a
    // NaN value stays NaN through both comparisons.
    static double violation(const Constraints& c, double tolerance) noexcept;
};

// The same rule over plain value lists, for problems that compute their
// constraint values into fixed arrays and should not allocate to fold them.
inline double violation_of(std::span<const double> inequalities, std::span<const double> equalities,
                           double tolerance) noexcept {
    double in = -0.0;
    for (double g : inequalities) in += g <= 0 ? 0.0 : g;
    double eq = -0.0;
    for (double h : equalities) {
        double a = std::fabs(h);
        eq += a <= tolerance ? 0.0 : a - tolerance;
    }
    return in + eq;
}

inline double Constraints::violation(const Constraints& c, double tolerance) noexcept {
    return violation_of(c.inequalities, c.equalities, tolerance);
}

// The known minimisers of a problem and their value; `proven` is false when
// they are only the best known.
template <class G>
struct Optimum {
    std::vector<G> solutions;
    double value = 0;
    bool proven = false;
};

// The raw result of a constrained problem. Converting it refuses a NaN or
// negative violation before looking at the value, as every constrained result
// in the engine does.
struct ValueViolation {
    double value;
    double violation;

    engine::Evaluation<fitness::Fitness> into_evaluation() && {
        return {fitness::Fitness::try_constrained(value, violation), {}};
    }
};

// The fitness at the object interface: conversion errors become the invalid
// fitness, and -0 becomes +0.
inline fitness::Fitness to_fitness(double value) noexcept { return fitness::Fitness::constrained(value, 0.0); }
inline fitness::Fitness to_fitness(const ValueViolation& r) noexcept {
    return fitness::Fitness::constrained(r.value, r.violation);
}

// Base of every problem type over real genomes: the fitness interface with
// value type V, and no constraints unless the problem says otherwise.
template <class V>
class RealProblem : public engine::FitnessFunction<Reals, V> {
public:
    Constraints constraints(const Reals& genome) const {
        (void)genome;
        return {};
    }

protected:
    RealProblem() = default;
    RealProblem(const RealProblem&) = default;
    RealProblem& operator=(const RealProblem&) = default;
};

// What every problem type offers besides the fitness interface.
template <class P>
concept Problem = engine::FitnessFunctionOf<P, Reals> && requires(const P& p, const Reals& g) {
    { p.name() } -> std::convertible_to<std::string_view>;
    { p.representation() } -> std::same_as<Real>;
    { p.optimum() } -> std::same_as<std::optional<Optimum<Reals>>>;
    { p.constraints(g) } -> std::same_as<Constraints>;
    { p.reference() } -> std::convertible_to<std::string_view>;
    { p.reference_url() } -> std::same_as<std::optional<std::string_view>>;
    { to_fitness(p.evaluate(g)) } -> std::same_as<fitness::Fitness>;
};

// n genes sharing one range; the problems pass only valid ranges and sizes
// their callers have checked, so a refusal is a broken invariant.
inline Real uniform_real(std::uint64_t n, double low, double high) {
    return expect(Real::uniform(n, {low, high}), "valid bounds");
}

// The gradient view of an evaluation, zero-filled, or an empty span when the
// caller asked for none. Its length is the engine's sizing invariant.
std::span<double> gradient_buffer(const engine::extras::Extras& extras, std::size_t genes);

// A problem whose type is chosen at run time. Evaluation never fails: an
// unusable result is the invalid fitness.
class DynProblem {
public:
    virtual std::string_view name() const = 0;
    virtual Real real() const = 0;
    // True when the objective is minimised.
    virtual bool objective() const = 0;
    virtual fitness::Fitness evaluate(const Reals& genome) const = 0;
    virtual std::optional<Optimum<Reals>> optimum() const = 0;
    virtual std::string_view reference() const = 0;
    virtual std::optional<std::string_view> reference_url() const = 0;
    virtual Constraints constraints(const Reals& genome) const = 0;
    virtual engine::Provided provides() const = 0;
    virtual fitness::Fitness evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const = 0;

    virtual ~DynProblem() = default;

protected:
    DynProblem() = default;
    DynProblem(const DynProblem&) = default;
    DynProblem& operator=(const DynProblem&) = default;
};

// Gives a problem value the object interface by forwarding; holds nothing else.
template <Problem P>
class Boxed final : public DynProblem {
public:
    explicit Boxed(P problem) : problem_(std::move(problem)) {}

    std::string_view name() const override { return problem_.name(); }
    Real real() const override { return problem_.representation(); }
    bool objective() const override { return true; }
    fitness::Fitness evaluate(const Reals& genome) const override { return to_fitness(problem_.evaluate(genome)); }
    std::optional<Optimum<Reals>> optimum() const override { return problem_.optimum(); }
    std::string_view reference() const override { return problem_.reference(); }
    std::optional<std::string_view> reference_url() const override { return problem_.reference_url(); }
    Constraints constraints(const Reals& genome) const override { return problem_.constraints(genome); }
    engine::Provided provides() const override { return problem_.provides(); }
    fitness::Fitness evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const override {
        return to_fitness(problem_.evaluate_with(genome, extras));
    }

    const P& problem() const noexcept { return problem_; }

private:
    P problem_;
};

template <Problem P>
std::unique_ptr<DynProblem> boxed(P problem) {
    return std::make_unique<Boxed<P>>(std::move(problem));
}

}  // namespace varnexis::problems
