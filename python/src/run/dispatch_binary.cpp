// The branch of bit-string genomes: list crossover and bit-flip mutation.
#include "run/dispatch_impl.hpp"

namespace varnexis_py::run {

Reply with_operators(GenomeOr<BinaryKind::Rep> genome, config::Algorithm algorithm, Context& context) {
    return list_genome<BinaryKind>(std::move(genome), std::move(algorithm), context);
}

}  // namespace varnexis_py::run
