// The branch of tree genomes: the representation from the genome record, then
// the three algorithms that breed trees.
#include "run/dispatch_impl.hpp"
#include "run/tree_run.hpp"

#include "trees/gp.hpp"

namespace varnexis_py::run {

Reply tree_algorithm(GenomeOr<trees::Gp> genome, config::Algorithm algorithm, Context& context) {
    if (!genome) return failed(std::move(genome.error()));
    if (context.tree_fitness)
        if (auto refusal = context.tree_fitness->check(genome->primitives(), context.objectives))
            return failed(std::move(*refusal));
    auto& kind = algorithm.kind;
    if (auto* ga = std::get_if<config::Ga>(&kind)) return run_tree_ga(std::move(*genome), std::move(*ga), context);
    if (auto* islands = std::get_if<config::Algorithm::Islands>(&kind))
        return run_tree_islands(std::move(*genome), std::move(*islands), context);
    if (auto* nsga2 = std::get_if<config::Nsga2>(&kind))
        return run_tree_nsga2(std::move(*genome), std::move(*nsga2), context);
    return failed("trees run with Ga, Islands of Ga, or Nsga2 of 2 objectives");
}

}  // namespace varnexis_py::run
