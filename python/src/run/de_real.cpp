// Differential evolution's run path: the builder filled from a "de" record in
// one of its two default profiles, then the driver.
#include <algorithm>

#include "control/population.hpp"
#include "errors.hpp"
#include "run/dispatch_impl.hpp"
#include "run/generational.hpp"
#include "run/population.hpp"

namespace varnexis_py::run {

namespace core_de = varnexis::algorithm::de;

namespace {

// The classic profile restarts a stagnating population; the L-SHADE profile
// instead shrinks it linearly to this size over its evaluation budget.
constexpr std::uint64_t kClassicPopulation = 100;
constexpr std::uint64_t kLShadeGenesFactor = 18;
constexpr std::uint64_t kMinPopulation = 4;
constexpr double kStagnationTolerance = 1e-12;
constexpr std::uint64_t kStagnationPatience = 200;

}  // namespace

std::expected<core_de::De, std::string> build_de(const RealKind::Rep& representation, const config::De& record,
                                                 const Context& context) {
    const bool l_shade = record.l_shade.has_value();
    // A representation holds at most 2^24 genes, so the product cannot overflow.
    const std::uint64_t size =
        record.population_size.value_or(l_shade ? std::max(kLShadeGenesFactor * representation.size(), kMinPopulation)
                                                : kClassicPopulation);
    const core_de::Strategy strategy = record.strategy ? control::strategy_of(*record.strategy)
                                       : l_shade       ? core_de::Strategy(core_de::CurrentToPBest{0.11, 2.6})
                                                       : core_de::Strategy(core_de::CurrentToPBestRandomP{0.2, 1.0});
    const core_de::Control control = record.control ? control::control_of(*record.control)
                                                    : core_de::Control(core_de::Shade{l_shade ? 6u : 100u});
    core_de::Restarts restarts = l_shade ? core_de::Restarts(core_de::Never{})
                                         : core_de::Restarts(core_de::OnStagnation{kStagnationTolerance,
                                                                                   kStagnationPatience});
    if (record.restarts) {
        if (const auto* on = std::get_if<config::OnStagnation>(&record.restarts->form))
            restarts = core_de::OnStagnation{on->tolerance, on->patience};
        else
            restarts = core_de::Never{};
    }
    auto objective = context.single_objective();
    if (!objective) return std::unexpected(std::move(objective.error()));

    core_de::DeBuilder builder(representation);
    builder.population_size(size)
        .strategy(strategy)
        .control(control)
        .restarts(restarts)
        .parallel_breeding(record.parallel_breeding.value_or(false))
        .objective(*objective);
    if (l_shade) builder.linear_reduction(core_de::LinearReduction{kMinPopulation, *record.l_shade});
    if (record.seed) builder.seed(*record.seed);
    auto de = std::move(builder).build();
    if (!de) return std::unexpected(errors::message(de.error()));
    return std::move(*de);
}

Reply run_de(RealKind::Rep representation, const config::De& record, Context& context) {
    auto de = build_de(representation, record, context);
    if (!de) return failed(std::move(de.error()));
    return generational(std::move(*de), control::DeSettings{}, context);
}

}  // namespace varnexis_py::run
