// Islands of genetic algorithms over trees, compiled here only.
#include "algorithm/ga_impl.hpp"
#include "algorithm/islands_impl.hpp"
#include "run/tree_impl.hpp"

namespace varnexis_py::run {

Reply run_tree_islands(trees::Gp representation, config::Algorithm::Islands record, Context& context) {
    std::vector<GaOf<TreeKind>> members;
    members.reserve(record.islands.size());
    for (config::Algorithm& island : record.islands) {
        auto* ga = std::get_if<config::Ga>(&island.kind);
        if (ga == nullptr) return failed("the islands of trees are Ga");
        // Each island gets its own copy of the representation.
        auto member = build_tree_ga(representation, std::move(*ga), context);
        if (!member) return failed(std::move(member.error()));
        members.push_back(std::move(*member));
    }
    auto islands = build_islands(std::move(members), record);
    if (!islands) return failed(std::move(islands.error()));
    return generational(std::move(*islands), control::IslandsSettings(ga_settings<TreeKind>()), context);
}

}  // namespace varnexis_py::run
