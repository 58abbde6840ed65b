// Bayesian optimisation over integer genes, compiled here only. `run` hands
// it over before the list genomes' switch: no other real-vector method runs
// on integers.
#include <cmath>

#include "float_text.hpp"
#include "run/bo.hpp"
#include "run/dispatch_impl.hpp"
#include "run/generational.hpp"

namespace varnexis_py::run {

namespace core_bo = varnexis::algorithm::bo;

std::expected<std::vector<std::int64_t>, std::string> integer_genome(std::vector<double> values) {
    // 2^53: beyond it not every whole number is a float, so a value there
    // may not be the one the user wrote.
    constexpr double kLargest = 9007199254740992.0;
    std::vector<std::int64_t> genes;
    genes.reserve(values.size());
    for (double v : values) {
        if (!(std::fabs(v) <= kLargest) || v != std::trunc(v))
            return std::unexpected(fmt::format("the initial genomes of an Integer genome are whole numbers, not {}",
                                               varnexis::text::plain(v)));
        genes.push_back(static_cast<std::int64_t>(v));
    }
    return genes;
}

Reply run_bo(GenomeOr<IntegerKind::Rep> genome, const config::Bo& record, Context& context) {
    if (!genome) return failed(std::move(genome.error()));
    auto objective = context.single_objective();
    if (!objective) return failed(std::move(objective.error()));
    core_bo::BoBuilder<IntegerKind::Rep> builder(std::move(*genome), *objective);
    if (record.initial_genomes) {
        std::vector<varnexis::genome::integer::Integers> genomes;
        genomes.reserve(record.initial_genomes->size());
        for (const auto& row : *record.initial_genomes) {
            auto genes = integer_genome(row);
            if (!genes) return failed(std::move(genes.error()));
            genomes.push_back(varnexis::genome::integer::Integers{std::move(*genes)});
        }
        builder.initial_genomes = std::move(genomes);
    }
    fill(builder, record);
    auto bo = std::move(builder).build();
    if (!bo) return failed(build_failure(bo.error()));
    return generational(std::move(*bo), control::BoSettings{}, context);
}

}  // namespace varnexis_py::run
