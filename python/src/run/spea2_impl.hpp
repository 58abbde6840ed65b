// The SPEA2 branch of the multi-objective set-up. Included only by the
// multi_<kind>_<N>.cpp units.
#pragma once

#include "run/multi_setup.hpp"

#include "multi/spea2.hpp"
#include "multi/spea2_impl.hpp"

namespace varnexis_py::run {

// The strategy type that run_multi passes to run_branch; run is generic over genome kind and
// objective count.
struct Spea2Branch {
    template <class K, std::size_t N>
    static Reply run(MultiParts<K> parts, const config::Spea2& record,
                     const std::array<varnexis::fitness::Objective, N>& senses, Context& context) {
        const config::Variation& v = record.variation;
        // Moves the three operators out of parts, so parts must not be read after this statement.
        auto builder = varnexis::multi::spea2::builder<N>(std::move(parts.representation), std::move(parts.crossover),
                                                          std::move(parts.mutation), senses);
        // value_or tests presence, not truth: an explicit rate of 0 or a false flag is kept, and
        // an absent one takes the shared default.
        builder.population_size(record.population_size)
            .crossover_rate(v.crossover_rate.value_or(kMultiCrossoverRate))
            .mutation_rate(v.mutation_rate.value_or(kMultiMutationRate))
            .eliminate_duplicates(v.eliminate_duplicates.value_or(kEliminateDuplicates));
        // Without a seed in the record the builder keeps its own seeding.
        if (record.seed) builder.seed(*record.seed);
        return drive(std::move(builder).build(), context);
    }
};

template <class K, std::size_t N>
Reply run_multi(MultiParts<K> parts, const config::Spea2& record, Context& context) {
    return run_branch<Spea2Branch, K, N>(std::move(parts), record, context);
}

}  // namespace varnexis_py::run
