/*
 * Recognizes the Python problem objects, turns each into a `TreeFitness`, and uses that to accept
 * or refuse a run and to score its trees. `check` compares the run's primitive set and objectives
 * with the fitness, and `values` writes one number per objective: the error first and, under
 * `with_size`, the tree's size second.
 */
#include "tree_problems/tree_fitness.hpp"

#include <fmt/format.h>

#include "tree_problems/boolean.hpp"
#include "tree_problems/regression.hpp"

namespace varnexis_py::tree_problems {

const varnexis::gp::boolean::Table& table_of(const Boolean& problem) noexcept {
    return std::visit([](const auto& p) -> const varnexis::gp::boolean::Table& { return p.table; }, problem);
}

// The lookups run in turn and the first match wins. A `WithSize` object already holds a finished
// `TreeFitness`, so it is copied whole, flag included; the others start with one objective.
std::optional<TreeFitness> TreeFitness::from_object(PyObject* object) {
    if (auto r = regression_of(object)) return TreeFitness(*r->regression, *r->primitives, "Regression", false);
    if (auto r = regression_problem_of(object))
        return TreeFitness(*r->regression, *r->primitives, std::string(regression_problem_name(object)), false);
    if (auto b = boolean_of(object)) {
        std::string name = std::holds_alternative<varnexis::gp::boolean::Multiplexer>(*b->problem) ? "Multiplexer"
                                                                                                    : "EvenParity";
        return TreeFitness(*b->problem, *b->primitives, std::move(name), false);
    }
    if (const TreeFitness* w = with_size_of(object)) return *w;
    return std::nullopt;
}

std::optional<std::string> TreeFitness::check(const trees::Set& set,
                                              std::span<const varnexis::fitness::Objective> objectives) const {
    // Sets are compared by value, so an equal set built separately passes.
    if (!(set == *primitives))
        return fmt::format("{} evaluates trees of its own primitive set: build the Gp from its primitives", name);
    // The count comes before the directions, so a single objective given to a two-objective
    // fitness is refused here, whatever its direction.
    if (objectives.size() != count()) {
        if (with_size)
            return fmt::format("WithSize({}) has 2 objectives, the error and the size: use Nsga2 with 2 objectives",
                               name);
        return fmt::format("{} has one objective: use a single-objective algorithm, or WithSize", name);
    }
    for (auto o : objectives) {
        if (o == varnexis::fitness::Objective::Minimize) continue;
        if (with_size)
            return fmt::format(
                "WithSize({}) minimizes the error and the size: pass objectives=[\"minimize\", \"minimize\"]", name);
        return fmt::format("{} minimizes its error: pass objective=\"minimize\"", name);
    }
    return std::nullopt;
}

// `out` needs room for `count()` values. When a regression yields no error value, the result is
// false and `out` is left untouched.
bool TreeFitness::values(const varnexis::gp::tree::Tree& tree, std::span<double> out) const {
    if (const auto* regression = std::get_if<varnexis::gp::regression::Regression>(&problem)) {
        auto error = regression->evaluate(tree);
        if (!error) return false;
        out[0] = *error;
    } else {
        out[0] = static_cast<double>(table_of(std::get<Boolean>(problem)).errors(tree));
    }
    if (with_size) out[1] = static_cast<double>(tree.size());
    return true;
}

}  // namespace varnexis_py::tree_problems
