// The evolution strategy's run path, compiled here only.
#include "control/population.hpp"
#include "errors.hpp"
#include "run/dispatch_impl.hpp"
#include "run/generational.hpp"
#include "run/population.hpp"

namespace varnexis_py::run {

namespace core_es = varnexis::algorithm::es;

namespace {

// Every value other than Dominant maps to Intermediate.
core_es::Recombination recombination_of(config::Recombination r) {
    return r == config::Recombination::Dominant ? core_es::Recombination::Dominant
                                                : core_es::Recombination::Intermediate;
}

}  // namespace

Reply run_es(RealKind::Rep representation, const config::Es& record, Context& context) {
    // Asked for before the builder exists, so an objective error is reported ahead of a bad
    // setting.
    auto objective = context.single_objective();
    if (!objective) return failed(std::move(objective.error()));
    core_es::EsBuilder builder(std::move(representation));
    // Selection and step sizes map two ways, with Comma and PerGene taking whatever is not Plus or
    // One. For recombination, 15 parents with Dominant and no rho mix 15, while rho 2 alone gives
    // Intermediate over 2.
    builder.parents(record.parents)
        .offspring(record.offspring)
        .initial_step(record.initial_step.value_or(0.3))
        .selection(record.selection == config::EsSelection::Plus ? core_es::Selection::Plus
                                                                 : core_es::Selection::Comma)
        .step_sizes(record.step_sizes == config::StepSizes::One ? core_es::StepSizes::One
                                                                : core_es::StepSizes::PerGene)
        .parallel_breeding(record.parallel_breeding.value_or(false))
        .objective(*objective);
    // A named recombination mixes all parents unless rho says otherwise; rho
    // alone means intermediate recombination of that many. With neither, the
    // builder's own choice stands.
    if (record.recombination)
        builder.recombination(recombination_of(*record.recombination), record.rho.value_or(record.parents));
    else if (record.rho)
        builder.recombination(core_es::Recombination::Intermediate, *record.rho);
    if (record.seed) builder.seed(*record.seed);
    // The counts, the step and rho are passed on unchecked, so a setting the builder refuses shows
    // up here as its error, turned into text. The call consumes the builder, so every setting has
    // to be made before it.
    auto es = std::move(builder).build();
    if (!es) return failed(errors::message(es.error()));
    // The finished strategy moves into the driver, together with the settings type that belongs to
    // this algorithm.
    return generational(std::move(*es), control::EsSettings{}, context);
}

}  // namespace varnexis_py::run
