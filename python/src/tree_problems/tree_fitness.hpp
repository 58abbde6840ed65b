// The native fitness of a tree run: a copy, taken once when the run starts,
// of the problem behind one of the module's regression or Boolean objects,
// which scores trees inside the engine without the interpreter.
#pragma once

#include "numpy.hpp"

#include <optional>
#include <span>
#include <string>
#include <variant>

#include "fitness.hpp"
#include "fitness/native.hpp"
#include "gp/boolean.hpp"
#include "gp/regression.hpp"
#include "trees/op.hpp"

namespace varnexis_py::tree_problems {

using Boolean = std::variant<varnexis::gp::boolean::Multiplexer, varnexis::gp::boolean::EvenParity>;

class TreeFitness final : public fitness::TreeScore {
public:
    using Problem = std::variant<varnexis::gp::regression::Regression, Boolean>;

    TreeFitness(Problem problem_, trees::SetHandle primitives_, std::string name_, bool with_size_)
        : problem(std::move(problem_)),
          primitives(std::move(primitives_)),
          name(std::move(name_)),
          with_size(with_size_) {}

    // The fitness of a `Regression`, `RegressionProblem`, `BooleanProblem` or
    // `WithSize`; nothing for any other object. Called attached; never fails.
    static std::optional<TreeFitness> from_object(PyObject* object);

    // Whether the run's set and objectives suit this fitness; the message that
    // refuses the run otherwise.
    std::optional<std::string> check(const trees::Set& set,
                                     std::span<const varnexis::fitness::Objective> objectives) const;

    std::size_t count() const noexcept override { return with_size ? 2 : 1; }
    bool values(const varnexis::gp::tree::Tree& tree, std::span<double> out) const override;

    Problem problem;
    trees::SetHandle primitives;
    std::string name;
    bool with_size;
};

const varnexis::gp::boolean::Table& table_of(const Boolean& problem) noexcept;

}  // namespace varnexis_py::tree_problems
