// Particle swarm optimisation's run path, compiled here only.
#include "control/population.hpp"
#include "errors.hpp"
#include "run/dispatch_impl.hpp"
#include "run/generational.hpp"
#include "run/population.hpp"

namespace varnexis_py::run {

namespace core_pso = varnexis::algorithm::pso;

// Runs a particle swarm on a real-vector representation. The single objective is checked first, so
// a run without exactly that fails before a builder exists. Inertia, acceleration and maximum
// velocity are fixed here and not read from the record, while an absent `ring` selects the global
// topology.
Reply run_pso(RealKind::Rep representation, const config::Pso& record, Context& context) {
    auto objective = context.single_objective();
    if (!objective) return failed(std::move(objective.error()));
    core_pso::PsoBuilder builder(std::move(representation));
    // The constriction coefficients of the canonical swarm.
    builder.inertia(0.7298)
        .acceleration(1.49618, 1.49618)
        .max_velocity(1.0)
        .topology(record.ring ? core_pso::Topology(core_pso::Ring{*record.ring})
                              : core_pso::Topology(core_pso::Global{}))
        .objective(*objective);
    // Size and seed are set only when given; otherwise the builder decides.
    if (record.population_size) builder.population_size(*record.population_size);
    if (record.seed) builder.seed(*record.seed);
    auto pso = std::move(builder).build();
    if (!pso) return failed(errors::message(pso.error()));
    // Dereferenced only after the error check above.
    return generational(std::move(*pso), control::PsoSettings{}, context);
}

}  // namespace varnexis_py::run
