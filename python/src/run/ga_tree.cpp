// The genetic algorithm over trees, compiled here only.
#include "algorithm/ga_impl.hpp"
#include "run/tree_impl.hpp"

namespace varnexis_py::run {

Reply run_tree_ga(trees::Gp representation, config::Ga record, Context& context) {
    auto ga = build_tree_ga(std::move(representation), std::move(record), context);
    if (!ga) return failed(std::move(ga.error()));
    return generational(std::move(*ga), ga_settings<TreeKind>(), context);
}

}  // namespace varnexis_py::run
