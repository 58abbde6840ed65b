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

// The defaults of the two profiles. Classic DE keeps a population of 100 and
// restarts it when it stagnates; L-SHADE sizes it by the genes and instead
// shrinks it linearly to the smallest size DE works with over its budget.
struct Profile {
    std::uint64_t population_size;
    core_de::Strategy strategy;
    core_de::Control control;
    core_de::Restarts restarts;
};

constexpr std::uint64_t kMinPopulation = 4;

Profile classic() {
    return {100, core_de::CurrentToPBestRandomP{0.2, 1.0}, core_de::Shade{100}, core_de::OnStagnation{1e-12, 200}};
}

Profile l_shade(std::uint64_t genes) {
    // A representation holds at most 2^24 genes, so the product cannot overflow.
    return {std::max(18 * genes, kMinPopulation), core_de::CurrentToPBest{0.11, 2.6}, core_de::Shade{6},
            core_de::Never{}};
}

core_de::Restarts restarts_of(const config::DeRestarts& restarts) {
    if (const auto* on = std::get_if<config::OnStagnation>(&restarts.form))
        return core_de::OnStagnation{on->tolerance, on->patience};
    return core_de::Never{};
}

}  // namespace

std::expected<core_de::De, std::string> build_de(const RealKind::Rep& representation, const config::De& record,
                                                 const Context& context) {
    const Profile profile = record.l_shade ? l_shade(representation.size()) : classic();
    auto objective = context.single_objective();
    if (!objective) return std::unexpected(std::move(objective.error()));

    core_de::DeBuilder builder(representation);
    builder.population_size(record.population_size.value_or(profile.population_size))
        .strategy(record.strategy ? control::strategy_of(*record.strategy) : profile.strategy)
        .control(record.control ? control::control_of(*record.control) : profile.control)
        .restarts(record.restarts ? restarts_of(*record.restarts) : profile.restarts)
        .parallel_breeding(record.parallel_breeding.value_or(false))
        .objective(*objective);
    if (record.l_shade) builder.linear_reduction(core_de::LinearReduction{kMinPopulation, *record.l_shade});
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
