// NSGA-II over trees, for two objectives (the error and the size, typically),
// compiled here only.
#include "gp/tree_buffer.hpp"
#include "run/multi_setup.hpp"
#include "run/tree_run.hpp"

#include <array>

#include <fmt/format.h>

#include "multi/nsga2.hpp"
#include "multi/nsga2_impl.hpp"

namespace varnexis_py::run {

// Builds its algorithm directly instead of going through run_branch and drive, so the objective
// count is checked here and build errors are worded by initial_error.
Reply run_tree_nsga2(trees::Gp representation, config::Nsga2 record, Context& context) {
    const std::size_t count = context.objectives.size();
    // Must come before senses is filled, which reads objectives 0 and 1 by index.
    if (count != 2)
        return failed(fmt::format("trees run with Nsga2 of 2 objectives, e.g. the error and the size, not {}", count));
    const config::Variation& v = record.variation;
    // The operators are resolved before the builder exists, crossover first, so when both are
    // wrong the crossover's message is the one reported.
    auto crossover = TreeKind::crossover(v.crossover);
    if (!crossover) return failed(std::move(crossover.error()));
    auto mutation = TreeKind::mutation(v.mutate);
    if (!mutation) return failed(std::move(mutation.error()));
    const std::array<varnexis::fitness::Objective, 2> senses{context.objectives[0], context.objectives[1]};
    auto builder = varnexis::multi::nsga2::builder<2>(std::move(representation), senses)
                       .crossover(std::move(*crossover))
                       .mutation(std::move(*mutation));
    // The population size is passed on as the record holds it. Unset variation fields become a
    // crossover rate of 0.9, a mutation rate of 1.0 and duplicate elimination switched on.
    builder.population_size(record.population_size)
        .crossover_rate(v.crossover_rate.value_or(kMultiCrossoverRate))
        .mutation_rate(v.mutation_rate.value_or(kMultiMutationRate))
        .eliminate_duplicates(v.eliminate_duplicates.value_or(kEliminateDuplicates));
    if (record.seed) builder.seed(*record.seed);
    // Given genomes are converted to trees first. When there are none, the setter isn't called.
    if (record.initial_genomes) builder.initial_genomes(initial_trees(*record.initial_genomes));
    auto built = std::move(builder).build();
    if (!built) return failed(initial_error(built.error()));
    return multi_objective_run(std::move(*built), context);
}

}  // namespace varnexis_py::run
