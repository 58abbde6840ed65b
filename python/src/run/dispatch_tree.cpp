// The branch of tree genomes: the representation from the genome record, then
// the three algorithms that breed trees.
#include "run/dispatch_impl.hpp"
#include "run/tree_run.hpp"

#include <fmt/format.h>

namespace varnexis_py::run {

namespace {

using varnexis::gp::representation::GpBuilder;
using varnexis::gp::representation::Init;

Init init_of(const config::Init& init) {
    const auto [start, end] = init.depths;
    switch (init.method) {
        case config::Init::Method::Full: return Init::full(start, end);
        case config::Init::Method::Grow: return Init::grow(start, end);
        default: return Init::ramped(start, end);
    }
}

// The builder's own setting names become the genome record's.
std::string gp_setting(std::string_view setting) {
    if (setting == "max_depth") return "Gp.max_depth";
    if (setting == "max_size") return "Gp.max_size";
    if (setting == "init") return "Gp.init";
    return std::string(setting);
}

}  // namespace

GenomeOr<trees::Gp> build_gp(const config::Gp& record) {
    if (!record.primitives) varnexis::internal_error("a gp genome record holds its built primitive set");
    auto gp = GpBuilder<trees::Op>{*record.primitives, init_of(record.init), record.max_depth, record.max_size}.build();
    if (!gp) {
        if (const auto* s = gp.error().get_if<varnexis::error::InvalidSetting>())
            return std::unexpected(fmt::format("invalid setting `{}`: {}", gp_setting(s->setting), s->reason));
        return std::unexpected(errors::message(gp.error()));
    }
    return std::move(*gp);
}

Reply tree_algorithm(GenomeOr<trees::Gp> genome, config::Algorithm algorithm, Context& context) {
    if (!genome) return failed(std::move(genome.error()));
    auto& kind = algorithm.kind;
    if (auto* ga = std::get_if<config::Ga>(&kind)) return run_tree_ga(std::move(*genome), std::move(*ga), context);
    if (auto* islands = std::get_if<config::Algorithm::Islands>(&kind))
        return run_tree_islands(std::move(*genome), std::move(*islands), context);
    if (auto* nsga2 = std::get_if<config::Nsga2>(&kind)) {
        const std::size_t count = context.objectives.size();
        if (count != 2)
            return failed(
                fmt::format("trees run with Nsga2 of 2 objectives, e.g. the error and the size, not {}", count));
        auto crossover = TreeKind::crossover(nsga2->variation.crossover);
        if (!crossover) return failed(std::move(crossover.error()));
        auto mutation = TreeKind::mutation(nsga2->variation.mutate);
        if (!mutation) return failed(std::move(mutation.error()));
        // The multi-objective driver is not part of this build.
        return failed(not_available("nsga2"));
    }
    return failed("trees run with Ga, Islands of Ga, or Nsga2 of 2 objectives");
}

}  // namespace varnexis_py::run
