// The boundary between the single-objective engine and whatever computes
// fitness: the fitness-function interface over one genome kind, and the
// conversion of the values it returns into evaluations.
#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/extras.hpp"
#include "engine/info.hpp"
#include "error.hpp"
#include "fitness.hpp"

namespace varnexis::engine {

// What evaluating one genome gives: a result (a fitness, the multi-objective
// scores, or the error of that genome) and the optional side information that
// came with the value.
template <class R = fitness::Fitness>
struct Evaluation {
    Result<R> result;
    std::optional<info::Info> info;
};

// The conversion of a value type into an evaluation. A value type converts by
// offering `Evaluation<Fitness> into_evaluation() &&`, or through a
// specialisation of this template. Every conversion keeps the same rules: NaN
// gives NanFitness, a negative violation gives InvalidFitness, -0.0 becomes
// +0.0, and nothing else fails.
template <class V>
struct IntoFitness {
    static Evaluation<fitness::Fitness> into_evaluation(V value)
        requires requires(V v) {
            { std::move(v).into_evaluation() } -> std::same_as<Evaluation<fitness::Fitness>>;
        }
    {
        return std::move(value).into_evaluation();
    }
};

// A plain number is the score.
template <>
struct IntoFitness<double> {
    static Evaluation<fitness::Fitness> into_evaluation(double x) { return {fitness::Fitness::try_new(x), {}}; }
};

// A ready fitness, as built-in evaluators compute it, passes exactly as it is.
template <>
struct IntoFitness<fitness::Fitness> {
    static Evaluation<fitness::Fitness> into_evaluation(fitness::Fitness f) { return {f, {}}; }
};

// An absent number (an evaluation that produced nothing usable) is the invalid
// fitness, not an error.
template <>
struct IntoFitness<std::optional<double>> {
    static Evaluation<fitness::Fitness> into_evaluation(std::optional<double> x) {
        if (!x) return {fitness::Fitness::invalid(), {}};
        return IntoFitness<double>::into_evaluation(*x);
    }
};

// A value that carries side information to keep with its genome.
template <class V>
struct WithInfo {
    V value;
    info::Info info;
};

template <class V>
concept IntoFitnessValue = requires(V v) {
    { IntoFitness<V>::into_evaluation(std::move(v)) } -> std::same_as<Evaluation<fitness::Fitness>>;
};

template <IntoFitnessValue V>
struct IntoFitness<WithInfo<V>> {
    static Evaluation<fitness::Fitness> into_evaluation(WithInfo<V> v) {
        auto e = IntoFitness<V>::into_evaluation(std::move(v.value));
        e.info = std::move(v.info);
        return e;
    }
};

template <IntoFitnessValue V>
Evaluation<fitness::Fitness> into_evaluation(V value) {
    return IntoFitness<V>::into_evaluation(std::move(value));
}

// The conversion as a function object, for the batch path.
struct ToFitness {
    template <IntoFitnessValue V>
    Evaluation<fitness::Fitness> operator()(V value) const {
        return IntoFitness<V>::into_evaluation(std::move(value));
    }
};

// A single-objective fitness function over genome kind G whose values are V.
// Only `evaluate` is required; the rest have the defaults below. The engine
// may call `evaluate` and `evaluate_with` from several pool threads at once
// through one shared reference, so implementations must allow that.
//
// The six operations are declared first and in this order so that any
// interface extending this one starts its operation table with them.
template <class G, class V>
class FitnessFunction {
public:
    using Genome = G;
    using Value = V;

    virtual V evaluate(const G& genome) const = 0;

    // True when the engine should hand whole generations to evaluate_batch.
    virtual bool is_batch() const { return false; }

    // One value per genome, in genome order (the caller checks the count).
    virtual std::vector<V> evaluate_batch(std::span<const G* const> genomes) const {
        std::vector<V> out;
        out.reserve(genomes.size());
        for (const G* g : genomes) out.push_back(evaluate(*g));
        return out;
    }

    virtual Provided provides() const { return {}; }

    // Evaluates and fills the present views; by default computes no extras
    // and leaves the views as they are.
    virtual V evaluate_with(const G& genome, const extras::Extras& extras) const {
        (void)extras;
        return evaluate(genome);
    }

    // Fills row i of each present buffer for genome i. With no buffer present
    // this is evaluate_batch, so a batch implementation keeps its one call.
    virtual std::vector<V> evaluate_batch_with(std::span<const G* const> genomes,
                                               const extras::BatchExtras& extras) const {
        if (!extras.gradients && !extras.constraint_values && !extras.jacobians) return evaluate_batch(genomes);
        std::vector<V> out;
        out.reserve(genomes.size());
        for (std::size_t i = 0; i < genomes.size(); ++i) out.push_back(evaluate_with(*genomes[i], extras.get(i)));
        return out;
    }

    virtual ~FitnessFunction() = default;

protected:
    FitnessFunction() = default;
    FitnessFunction(const FitnessFunction&) = default;
    FitnessFunction& operator=(const FitnessFunction&) = default;
};

// What the evaluation paths need of a fitness function: the six operations,
// whether through the interface above or written out by a plain type.
template <class F, class G>
concept FitnessFunctionOf = requires(const F& f, const G& g, std::span<const G* const> gs, const extras::Extras& e,
                                     const extras::BatchExtras& be) {
    typename F::Value;
    { f.evaluate(g) } -> std::same_as<typename F::Value>;
    { f.is_batch() } -> std::convertible_to<bool>;
    { f.evaluate_batch(gs) } -> std::same_as<std::vector<typename F::Value>>;
    { f.provides() } -> std::same_as<Provided>;
    { f.evaluate_with(g, e) } -> std::same_as<typename F::Value>;
    { f.evaluate_batch_with(gs, be) } -> std::same_as<std::vector<typename F::Value>>;
};

// The single-objective per-genome evaluator: `evaluate`, then the value's
// conversion. It holds only a shared reference, so pool threads share it.
template <class F>
auto per_genome(const F& f) {
    return [&f](const auto& genome) { return engine::into_evaluation(f.evaluate(genome)); };
}

}  // namespace varnexis::engine
