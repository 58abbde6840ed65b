// The branch of integer genomes: list crossover and uniform mutation. Bayesian
// optimisation is the one real-vector method that also runs on integers.
#include "run/dispatch_impl.hpp"

namespace varnexis_py::run {

Reply with_operators(GenomeOr<IntegerKind::Rep> genome, config::Algorithm algorithm, Context& context) {
    if (genome && std::holds_alternative<config::Bo>(algorithm.kind)) return failed(not_available("bo"));
    return list_genome<IntegerKind>(std::move(genome), std::move(algorithm), context);
}

}  // namespace varnexis_py::run
