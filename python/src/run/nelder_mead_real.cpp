// Nelder–Mead's run path, compiled here only.
#include "control/population.hpp"
#include "errors.hpp"
#include "run/dispatch_impl.hpp"
#include "run/generational.hpp"
#include "run/population.hpp"

namespace varnexis_py::run {

namespace core_nm = varnexis::algorithm::nelder_mead;

namespace {

// No coefficients at all and a name other than Standard both give Adaptive. Custom coefficients
// carry their four numbers over unchanged.
core_nm::Coefficients coefficients_of(const std::optional<config::NelderMeadCoefficients>& coefficients) {
    if (!coefficients) return core_nm::Coefficients::Adaptive{};
    if (const auto* custom = std::get_if<config::CustomCoefficients>(&coefficients->form))
        return core_nm::Coefficients::Custom{custom->reflection, custom->expansion, custom->contraction,
                                             custom->shrink};
    // The custom form must have returned by now, because std::get throws when the variant holds
    // another alternative.
    const auto name = std::get<config::NelderMeadCoefficientsName>(coefficients->form);
    if (name == config::NelderMeadCoefficientsName::Standard) return core_nm::Coefficients::Standard{};
    return core_nm::Coefficients::Adaptive{};
}

}  // namespace

Reply run_nelder_mead(RealKind::Rep representation, const config::NelderMead& record, Context& context) {
    auto objective = context.single_objective();
    if (!objective) return failed(std::move(objective.error()));
    core_nm::NelderMeadBuilder builder(std::move(representation));
    // An absolute step, when given, wins over the relative one.
    using Step = core_nm::InitialStep;
    // With initial_step 0.2 and initial_step_absolute 0.5 the result is Absolute 0.5. With neither
    // given it is Relative 0.1.
    const Step step = record.initial_step_absolute ? Step(Step::Absolute{*record.initial_step_absolute})
                                                   : Step(Step::Relative{record.initial_step.value_or(0.1)});
    // The chain's result is discarded, so these setters count on changing the builder in place.
    // Unset restarts become never(), while a given number goes through up_to(), even when it is 0.
    builder.coefficients(coefficients_of(record.coefficients))
        .initial_step(step)
        .tolerance(record.tolerance.value_or(1e-9))
        .speculative(record.speculative.value_or(false))
        .restarts(record.restarts ? varnexis::algorithm::local::Restarts::up_to(*record.restarts)
                                  : varnexis::algorithm::local::Restarts::never())
        .objective(*objective);
    // Set only when given, since the error branch below relies on a rejected genome being this
    // one.
    if (record.initial_genome) builder.initial_genome(varnexis::genome::real::Reals{*record.initial_genome});
    if (record.seed) builder.seed(*record.seed);
    auto nm = std::move(builder).build();
    // An InvalidGenome error is reworded as an invalid setting named initial_genome, keeping its
    // reason, so the message points to the configuration key the user wrote. Other errors keep the
    // builder's own message.
    if (!nm) {
        // The only genome the builder checks is the start point.
        if (const auto* genome = nm.error().get_if<varnexis::error::InvalidGenome>())
            return failed(errors::message(varnexis::Error::invalid_setting("initial_genome", genome->reason)));
        return failed(errors::message(nm.error()));
    }
    return generational(std::move(*nm), control::NelderMeadSettings{}, context);
}

}  // namespace varnexis_py::run
