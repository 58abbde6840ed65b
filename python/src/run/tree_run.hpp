// Runs of tree genomes: from a "gp" genome record and the algorithm record to
// the driver's reply. The genetic algorithm, its islands and NSGA-II over
// trees are compiled in their own units (ga_tree.cpp, islands_tree.cpp,
// nsga2_tree.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/algorithm.hpp"
#include "config/genome.hpp"
#include "config/gp_forms.hpp"
#include "errors.hpp"
#include "run/dispatch.hpp"
#include "trees/variation.hpp"

namespace varnexis_py::run {

struct TreeKind {
    using Rep = trees::Gp;
    using Cx = trees::TreeCrossover;
    using Mu = trees::TreeMutate;
    static constexpr std::string_view name = "Gp";
    static operators::Built<Cx> crossover(config::Crossover c) { return Cx::make(std::move(c)); }
    static operators::Built<Mu> mutation(config::Mutate m) { return Mu::make(std::move(m)); }
};

// An initial tree the representation refuses names the setting; any other
// builder error is worded as usual.
inline std::string initial_error(const varnexis::Error& error) {
    if (const auto* genome = error.get_if<varnexis::error::InvalidGenome>())
        return "invalid setting `initial_genomes`: " + genome->reason;
    return errors::message(error);
}

// The trees of a record's "initial_genomes", in order.
inline std::vector<varnexis::gp::tree::Tree> initial_trees(const std::vector<config::TreeForm>& forms) {
    std::vector<varnexis::gp::tree::Tree> trees;
    trees.reserve(forms.size());
    for (const config::TreeForm& form : forms) trees.push_back(config::to_tree(form));
    return trees;
}

// Checks the algorithm record against trees and runs it.
Reply tree_algorithm(GenomeOr<trees::Gp> genome, config::Algorithm algorithm, Context& context);

Reply run_tree_ga(trees::Gp representation, config::Ga record, Context& context);
Reply run_tree_islands(trees::Gp representation, config::Algorithm::Islands record, Context& context);
Reply run_tree_nsga2(trees::Gp representation, config::Nsga2 record, Context& context);

}  // namespace varnexis_py::run
