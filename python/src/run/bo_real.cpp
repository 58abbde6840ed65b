// Bayesian optimisation over real genes, compiled here only.
#include "run/bo.hpp"

#include "errors.hpp"
#include "run/dispatch_impl.hpp"
#include "run/generational.hpp"

namespace varnexis_py::run {

namespace core_bo = varnexis::algorithm::bo;

// Only an InvalidGenome is reworded, keeping its reason under the user's key `initial_genomes`;
// any other error gets the general wording.
std::string build_failure(const varnexis::Error& error) {
    if (const auto* genome = error.get_if<varnexis::error::InvalidGenome>())
        return fmt::format("invalid setting `initial_genomes`: {}", genome->reason);
    return errors::message(error);
}

Reply run_bo(GenomeOr<RealKind::Rep> genome, const config::Bo& record, Context& context) {
    if (!genome) return failed(std::move(genome.error()));
    auto objective = context.single_objective();
    if (!objective) return failed(std::move(objective.error()));
    // The genome's and the objective's failures are returned before this point, in that order,
    // since the builder takes both as plain values.
    core_bo::BoBuilder<RealKind::Rep> builder(std::move(*genome), *objective);
    fill(builder, record);
    // Taken as given: the build checks them against the bounds.
    if (record.initial_genomes) {
        // The record is const, so each row is copied, while the finished list is moved into the
        // builder.
        std::vector<varnexis::genome::real::Reals> genomes;
        genomes.reserve(record.initial_genomes->size());
        for (const auto& row : *record.initial_genomes) genomes.push_back(varnexis::genome::real::Reals{row});
        builder.initial_genomes = std::move(genomes);
    }
    // Building consumes the builder, so every setting must be in place by now.
    auto bo = std::move(builder).build();
    if (!bo) return failed(build_failure(bo.error()));
    return generational(std::move(*bo), control::BoSettings{}, context);
}

}  // namespace varnexis_py::run
