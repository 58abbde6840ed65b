// The branch of permutation genomes: order crossovers and order mutation.
#include "run/dispatch_impl.hpp"

namespace varnexis_py::run {

Reply with_operators(GenomeOr<PermutationKind::Rep> genome, config::Algorithm algorithm, Context& context) {
    return list_genome<PermutationKind>(std::move(genome), std::move(algorithm), context);
}

}  // namespace varnexis_py::run
