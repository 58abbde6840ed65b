// Runs of tree genomes: from a "gp" genome record and the algorithm record to
// the driver's reply. The genetic algorithm and its islands over trees are
// compiled in their own units (ga_tree.cpp, islands_tree.cpp).
#pragma once

#include <string_view>

#include "config/algorithm.hpp"
#include "config/genome.hpp"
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

// Checks the algorithm record against trees and runs it.
Reply tree_algorithm(GenomeOr<trees::Gp> genome, config::Algorithm algorithm, Context& context);

Reply run_tree_ga(trees::Gp representation, config::Ga record, Context& context);
Reply run_tree_islands(trees::Gp representation, config::Algorithm::Islands record, Context& context);

}  // namespace varnexis_py::run
