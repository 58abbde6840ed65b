// The branch of tree genomes: the representation from the genome record, then
// the three algorithms that breed trees.
#include "run/dispatch_impl.hpp"
#include "run/tree_run.hpp"

#include <fmt/format.h>

#include "trees/gp.hpp"

namespace varnexis_py::run {

Reply tree_algorithm(GenomeOr<trees::Gp> genome, config::Algorithm algorithm, Context& context) {
    if (!genome) return failed(std::move(genome.error()));
    auto& kind = algorithm.kind;
    if (auto* ga = std::get_if<config::Ga>(&kind)) return run_tree_ga(std::move(*genome), std::move(*ga), context);
    if (auto* islands = std::get_if<config::Algorithm::Islands>(&kind))
        return run_tree_islands(std::move(*genome), std::move(*islands), context);
    if (auto* nsga2 = std::get_if<config::Nsga2>(&kind)) {
        const std::size_t count = context.objectives.size();
        if (count != 2)
            return failed(
                fmt::format("trees run with Nsga2 of 2 objectives, e.g. the error and the size, not {}", count));
        auto crossover = TreeKind::crossover(nsga2->variation.crossover);
        if (!crossover) return failed(std::move(crossover.error()));
        auto mutation = TreeKind::mutation(nsga2->variation.mutate);
        if (!mutation) return failed(std::move(mutation.error()));
        // The multi-objective driver is not part of this build.
        return failed(not_available("nsga2"));
    }
    return failed("trees run with Ga, Islands of Ga, or Nsga2 of 2 objectives");
}

}  // namespace varnexis_py::run
