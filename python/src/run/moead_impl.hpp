// The MOEA/D branch of the multi-objective set-up. Included only by the
// multi_<kind>_<N>.cpp units.
#pragma once

#include "run/multi_setup.hpp"

#include "multi/moead.hpp"
#include "multi/moead_impl.hpp"

namespace varnexis_py::run {

// Each of these three defaults applies only when the record leaves its field unset. A given value,
// even 0, goes to the builder as it is.
inline constexpr std::uint64_t kMoeadNeighbors = 20;
inline constexpr double kMoeadNeighborMating = 0.9;
inline constexpr std::uint64_t kMoeadMaxReplacements = 2;

// Passed as a type to run_branch, which fixes the senses to N and then calls run<K, N>. The struct
// is what lets a function template over both K and N travel as one template argument.
struct MoeadBranch {
    template <class K, std::size_t N>
    static Reply run(MultiParts<K> parts, const config::Moead& record,
                     const std::array<varnexis::fitness::Objective, N>& senses, Context& context) {
        // Checked before parts is moved from. With N = 3, a row of 2 values ends the set-up here
        // with a message naming `weights`.
        auto weights = rows<N>("weights", record.weights);
        if (!weights) return failed(std::move(weights.error()));
        // A child replaces neighbours one at a time, so there is nothing to
        // deduplicate: a given flag, either way, is a misunderstanding.
        if (record.variation.eliminate_duplicates)
            return failed("Moead has no eliminate_duplicates: it replaces its neighbors one child at a time");
        const config::Variation& v = record.variation;
        // Keeps its default value unless the record holds the Pbi form, whose theta is then copied
        // in. Another form would keep the default too, so adding one needs its own branch here.
        varnexis::multi::moead::Decomposition decomposition;
        if (record.decomposition)
            if (const auto* pbi = std::get_if<config::Decomposition::Pbi>(&record.decomposition->kind))
                decomposition = varnexis::multi::moead::Decomposition::Pbi{pbi->theta};
        // Designated initialisers must stand in the order in which the builder declares its
        // fields, so reordering them here or there breaks the build. An unset crossover rate
        // becomes 1.0 here, not the 0.9 of kMultiCrossoverRate.
        varnexis::multi::moead::MoeadBuilder<typename K::Rep, typename K::Cx, typename K::Mu, N> builder{
            .representation = std::move(parts.representation),
            .crossover = std::move(parts.crossover),
            .mutation = std::move(parts.mutation),
            .objectives = senses,
            .weights = std::move(*weights),
            .neighbors = record.neighbors.value_or(kMoeadNeighbors),
            .neighbor_mating = record.neighbor_mating.value_or(kMoeadNeighborMating),
            .max_replacements = record.max_replacements.value_or(kMoeadMaxReplacements),
            .decomposition = decomposition,
            .seed = record.seed,
            .initial_genomes = {},
            .crossover_rate = v.crossover_rate.value_or(kReferenceCrossoverRate),
            .mutation_rate = v.mutation_rate.value_or(kMultiMutationRate),
        };
        return drive(std::move(builder).build(), context);
    }
};

// N can't be deduced from the arguments, so the caller has to name it. run_branch compares it with
// the context's objective count before MoeadBranch runs.
template <class K, std::size_t N>
Reply run_multi(MultiParts<K> parts, const config::Moead& record, Context& context) {
    return run_branch<MoeadBranch, K, N>(std::move(parts), record, context);
}

}  // namespace varnexis_py::run
