// The single-objective evaluator the engine runs a Python fitness through, one
// compiled variant per vector genome kind. The engine calls it detached; each
// operation that reaches Python attaches for its own length, and every
// failure is recorded in the run's Shared and shows as an Invalid result.
#pragma once

#include "numpy.hpp"

#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "engine/extras.hpp"
#include "engine/fitness_function.hpp"
#include "fitness/native.hpp"
#include "fitness/shared.hpp"
#include "fitness/value.hpp"
#include "problems/interfaces.hpp"
#include "problems/problem.hpp"

namespace varnexis_py::fitness {

template <class G>
class Single final : public varnexis::engine::FitnessFunction<G, Value> {
public:
    using Extras = varnexis::engine::extras::Extras;
    using BatchExtras = varnexis::engine::extras::BatchExtras;

    // The user's Python callable of the run.
    struct Python {};
    // The built-in fitnesses (test problems, the integer problem, balancing
    // tasks, native tree fitnesses) join this variant as their subsystems
    // arrive; they evaluate without the interpreter and only read `failed`.
    struct Native {
        std::shared_ptr<const NativeScore> scorer;
    };
    // A built-in test problem over real genes (also the genes of self-adaptive
    // genomes), with its own gradients and constraint values.
    struct NativeProblem {
        std::shared_ptr<const varnexis::problems::DynProblem> problem;
    };
    // The built-in problem over integer genes.
    struct NativeInteger {
        std::shared_ptr<const problems::IntegerProblem> problem;
    };
    // A native tree fitness: the error of a tree, scored without Python.
    struct Trees {
        std::shared_ptr<const TreeScore> scorer;
    };
    using Kind = std::variant<Python, Native, NativeProblem, NativeInteger, Trees>;

    static Single python(Shared& shared) { return Single(Python{}, shared); }
    static Single native(std::shared_ptr<const NativeScore> scorer, Shared& shared) {
        return Single(Native{std::move(scorer)}, shared);
    }
    static Single problem(std::shared_ptr<const varnexis::problems::DynProblem> problem, Shared& shared) {
        return Single(NativeProblem{std::move(problem)}, shared);
    }
    static Single integer(std::shared_ptr<const problems::IntegerProblem> problem, Shared& shared) {
        return Single(NativeInteger{std::move(problem)}, shared);
    }
    static Single trees(std::shared_ptr<const TreeScore> scorer, Shared& shared) {
        return Single(Trees{std::move(scorer)}, shared);
    }

    Value evaluate(const G& genome) const override;
    bool is_batch() const override { return std::holds_alternative<Python>(kind_); }
    std::vector<Value> evaluate_batch(std::span<const G* const> genomes) const override;
    varnexis::engine::Provided provides() const override;
    Value evaluate_with(const G& genome, const Extras& extras) const override;
    std::vector<Value> evaluate_batch_with(std::span<const G* const> genomes,
                                           const BatchExtras& extras) const override;

private:
    Single(Kind kind, Shared& shared) : kind_(std::move(kind)), shared_(&shared) {}

    // Only real and integer genes have extras to give.
    static constexpr bool kExtras = std::is_same_v<G, genes::Reals> || std::is_same_v<G, genes::Integers>;

    // The one-genome converter without extras, from the gradient source and m.
    ValueConverter plain_converter() const;
    std::vector<Value> batch_call(std::span<const G* const> genomes) const;
    Value python_with(const G& genome, const Extras& extras) const;
    std::vector<Value> batch_with_gradients(std::span<const G* const> genomes, std::span<double> gradients) const;

    Kind kind_;
    Shared* shared_;
};

static_assert(varnexis::engine::FitnessFunctionOf<Single<genes::Reals>, genes::Reals>);

extern template class Single<genes::Reals>;
extern template class Single<genes::AdaptiveReals>;
extern template class Single<genes::Integers>;
extern template class Single<genes::Order>;
extern template class Single<genes::Bits>;
extern template class Single<varnexis::gp::tree::Tree>;

}  // namespace varnexis_py::fitness
