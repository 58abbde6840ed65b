// CMA-ES's run path, compiled here only.
#include "control/population.hpp"
#include "errors.hpp"
#include "run/dispatch_impl.hpp"
#include "run/generational.hpp"
#include "run/population.hpp"

namespace varnexis_py::run {

namespace core_cmaes = varnexis::algorithm::cmaes;

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// rule added to the configuration but not here. A value matching no case falls through to the
// internal error.
core_cmaes::Restarts restarts_of(config::Restarts r) {
    switch (r) {
        case config::Restarts::Never: return core_cmaes::Restarts::Never;
        case config::Restarts::Ipop: return core_cmaes::Restarts::Ipop;
        case config::Restarts::Bipop: return core_cmaes::Restarts::Bipop;
        case config::Restarts::Stop: return core_cmaes::Restarts::Stop;
    }
    varnexis::internal_error("a restart rule outside the configuration's words");
}

}  // namespace

Reply run_cmaes(RealKind::Rep representation, const config::Cmaes& record, Context& context) {
    auto objective = context.single_objective();
    if (!objective) return failed(std::move(objective.error()));
    // The population size is left to the builder (it grows with the genes).
    core_cmaes::CmaesBuilder builder(std::move(representation), *objective);
    // Absent keys get their defaults here, not from the builder: a first step of 0.3, a least step
    // of 0, and no restarts. Anything but Diagonal, an absent covariance included, gives Full.
    builder.initial_step(record.initial_step.value_or(0.3))
        .min_step(record.min_step.value_or(0.0))
        .covariance(record.covariance == config::Covariance::Diagonal ? core_cmaes::Covariance::Diagonal
                                                                      : core_cmaes::Covariance::Full)
        .restarts(restarts_of(record.restarts.value_or(config::Restarts::Never)));
    // Set only when given, like the seed below, so that the builder's own choice stands otherwise.
    if (record.population_size) builder.population_size(*record.population_size);
    if (record.seed) builder.seed(*record.seed);
    // The build consumes the builder, so it comes after the last setting.
    auto cmaes = std::move(builder).build();
    // Its own step keys, not the self-adaptive mutation's of the same names.
    if (!cmaes) return failed(errors::setting_named(errors::cmaes_settings, cmaes.error()));
    return generational(std::move(*cmaes), control::CmaesSettings{}, context);
}

}  // namespace varnexis_py::run
