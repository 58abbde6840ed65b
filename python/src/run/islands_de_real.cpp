// The island model of differential evolution, compiled here only.
#include "algorithm/islands_impl.hpp"
#include "control/population.hpp"
#include "run/families_impl.hpp"
#include "run/population.hpp"

namespace varnexis_py::run {

Reply run_de_islands(RealKind::Rep representation, config::Algorithm::Islands record, Context& context) {
    std::vector<varnexis::algorithm::de::De> members;
    members.reserve(record.islands.size());
    // Members are built in list order and the first failure ends the set-up,
    // before the island settings are looked at.
    for (const config::Algorithm& member : record.islands) {
        auto de = build_de(representation, std::get<config::De>(member.kind), context);
        if (!de) return failed(std::move(de.error()));
        members.push_back(std::move(*de));
    }
    record.islands.clear();
    auto islands = build_islands(std::move(members), record);
    if (!islands) return failed(std::move(islands.error()));
    return generational(std::move(*islands), control::IslandsSettings(control::DeSettings{}), context);
}

}  // namespace varnexis_py::run
