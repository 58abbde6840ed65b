// The genetic algorithm over trees and its island model: the vector kinds'
// builders with the tree operators, after the record's initial trees are
// taken out of it. Included only by the units that compile them.
#pragma once

#include "run/families_impl.hpp"
#include "run/tree_run.hpp"

#include <string>
#include <utility>
#include <vector>

#include "config/gp_forms.hpp"
#include "trees/variation.hpp"

namespace varnexis_py::run {

inline std::expected<GaOf<TreeKind>, std::string> build_tree_ga(trees::Gp representation, config::Ga record,
                                                                const Context& context) {
    auto initial = std::exchange(record.initial_genomes, std::nullopt);
    auto builder = ga_builder<TreeKind>(std::move(representation), record, context);
    if (!builder) return std::unexpected(std::move(builder.error()));
    if (initial) builder->initial_genomes(initial_trees(*initial));
    auto ga = std::move(*builder).build();
    if (!ga) return std::unexpected(initial_error(ga.error()));
    return std::move(*ga);
}

}  // namespace varnexis_py::run
