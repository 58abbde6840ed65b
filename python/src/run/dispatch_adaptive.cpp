// The branch of self-adaptive real genomes: list crossover and self-adaptive
// mutation, which moves each genome's own step size with its genes.
#include "run/dispatch_impl.hpp"

namespace varnexis_py::run {

Reply with_operators(GenomeOr<AdaptiveKind::Rep> genome, config::Algorithm algorithm, Context& context) {
    return list_genome<AdaptiveKind>(std::move(genome), std::move(algorithm), context);
}

}  // namespace varnexis_py::run
