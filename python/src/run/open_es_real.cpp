// The natural evolution strategy's run path, compiled here only.
#include "control/population.hpp"
#include "errors.hpp"
#include "run/dispatch_impl.hpp"
#include "run/generational.hpp"
#include "run/population.hpp"

namespace varnexis_py::run {

namespace core_open_es = varnexis::algorithm::open_es;

namespace {

// Runs the evolution strategy on a real-vector representation. `run_open_es` first asks the
// context for its single objective, then fills the core builder, using `optimizer_of` to turn a
// configured optimiser into the core's type, and passes the built method to `generational` with
// its settings adapter. `optimizer_of` tries Adam first and takes the rest as Sgd; another kind
// would make `std::get` throw.
core_open_es::Optimizer optimizer_of(const config::Optimizer& optimizer) {
    if (const auto* adam = std::get_if<config::Optimizer::Adam>(&optimizer.kind))
        return core_open_es::Optimizer::Adam{adam->learning_rate, adam->beta1, adam->beta2};
    const auto& sgd = std::get<config::Optimizer::Sgd>(optimizer.kind);
    return core_open_es::Optimizer::Sgd{sgd.learning_rate, sgd.momentum};
}

}  // namespace

Reply run_open_es(RealKind::Rep representation, const config::OpenEs& record, Context& context) {
    auto objective = context.single_objective();
    if (!objective) return failed(std::move(objective.error()));
    core_open_es::OpenEsBuilder builder(std::move(representation));
    // Absent settings get the binding's defaults here: a record with none of them runs Adam at
    // learning rate 0.01 with sigma 0.02 and no weight decay.
    builder.population_size(record.population_size)
        .optimizer(record.optimizer ? optimizer_of(*record.optimizer)
                                    : core_open_es::Optimizer(core_open_es::Optimizer::Adam{0.01, 0.9, 0.999}))
        .sigma(record.sigma.value_or(0.02))
        .weight_decay(record.weight_decay.value_or(0.0))
        .evaluate_mean(record.evaluate_mean.value_or(false))
        .parallel_breeding(record.parallel_breeding.value_or(false))
        .objective(*objective);
    // Without a given mean the setter is not called, so the starting point is the builder's
    // choice.
    if (record.initial_mean) builder.initial_mean(varnexis::genome::real::Reals{*record.initial_mean});
    if (record.seed) builder.seed(*record.seed);
    auto es = std::move(builder).build();
    // An invalid genome is reported under the setting's name, which the user can find in the
    // configuration; other errors keep their general wording.
    if (!es) {
        // The only genome the builder checks is the initial mean.
        if (const auto* genome = es.error().get_if<varnexis::error::InvalidGenome>())
            return failed(fmt::format("invalid setting `initial_mean`: {}", genome->reason));
        return failed(errors::message(es.error()));
    }
    return generational(std::move(*es), control::OpenEsSettings{}, context);
}

}  // namespace varnexis_py::run
