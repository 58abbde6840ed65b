// The branch of integer genomes: list crossover and uniform mutation. Bayesian
// optimisation is the one real-vector method that also runs on integers.
#include "run/bo.hpp"
#include "run/dispatch_impl.hpp"

namespace varnexis_py::run {

Reply with_operators(GenomeOr<IntegerKind::Rep> genome, config::Algorithm algorithm, Context& context) {
    if (const auto* bo = std::get_if<config::Bo>(&algorithm.kind)) return run_bo(std::move(genome), *bo, context);
    return list_genome<IntegerKind>(std::move(genome), std::move(algorithm), context);
}

}  // namespace varnexis_py::run
