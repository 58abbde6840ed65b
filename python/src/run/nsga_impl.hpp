// The NSGA-II and NSGA-III branches of the multi-objective set-up. Included
// only by the multi_<kind>_<N>.cpp units, each of which compiles every
// multi-objective algorithm for one genome kind and objective count.
#pragma once

#include "run/multi_setup.hpp"

#include "multi/nsga2.hpp"
#include "multi/nsga2_impl.hpp"
#include "multi/nsga3.hpp"
#include "multi/nsga3_impl.hpp"

namespace varnexis_py::run {

// Turns an NSGA-II or NSGA-III record into a configured engine and runs it. The record's type
// selects the `run_multi` overload, which hands its branch to `run_branch`; the branch's `run`
// then gets the operator parts and one sense per objective. It moves the parts into a core
// builder, applies the record's settings or the binding's defaults, and passes what `build`
// returns to `drive`. Refusals made here come before the builder exists, so they win over the
// builder's own errors.
struct Nsga2Branch {
    template <class K, std::size_t N>
    static Reply run(MultiParts<K> parts, const config::Nsga2& record,
                     const std::array<varnexis::fitness::Objective, N>& senses, Context& context) {
        // Before the builder sees the record: it wins over every error of its numbers.
        if (record.initial_genomes) return failed("initial_genomes are the trees of a vx.gp.Gp genome");
        const config::Variation& v = record.variation;
        auto builder = varnexis::multi::nsga2::builder<N>(std::move(parts.representation), senses)
                           .crossover(std::move(parts.crossover))
                           .mutation(std::move(parts.mutation));
        // `value_or` replaces only an absent setting: a crossover rate given as 0.0 stays 0.0 and
        // does not become `kMultiCrossoverRate`.
        builder.population_size(record.population_size)
            .crossover_rate(v.crossover_rate.value_or(kMultiCrossoverRate))
            .mutation_rate(v.mutation_rate.value_or(kMultiMutationRate))
            .eliminate_duplicates(v.eliminate_duplicates.value_or(kEliminateDuplicates));
        // Tests presence, not value, so a given seed of 0 still reaches the builder.
        if (record.seed) builder.seed(*record.seed);
        return drive(std::move(builder).build(), context);
    }
};

// Unlike the NSGA-II branch, this one needs reference directions, treats the population size as
// optional and has its own default crossover rate.
struct Nsga3Branch {
    template <class K, std::size_t N>
    static Reply run(MultiParts<K> parts, const config::Nsga3& record,
                     const std::array<varnexis::fitness::Objective, N>& senses, Context& context) {
        // Converted for the compiled count N before any part is moved; a failure is returned as
        // the reply and nothing is built.
        auto directions = rows<N>("reference_directions", record.reference_directions);
        if (!directions) return failed(std::move(directions.error()));
        const config::Variation& v = record.variation;
        auto builder = varnexis::multi::nsga3::builder<N>(std::move(parts.representation), senses)
                           .crossover(std::move(parts.crossover))
                           .mutation(std::move(parts.mutation));
        builder.reference_directions(std::move(*directions))
            .crossover_rate(v.crossover_rate.value_or(kReferenceCrossoverRate))
            .mutation_rate(v.mutation_rate.value_or(kMultiMutationRate))
            .eliminate_duplicates(v.eliminate_duplicates.value_or(kEliminateDuplicates));
        // When absent, the setter is not called and the size is left to the builder.
        if (record.population_size) builder.population_size(*record.population_size);
        if (record.seed) builder.seed(*record.seed);
        return drive(std::move(builder).build(), context);
    }
};

template <class K, std::size_t N>
Reply run_multi(MultiParts<K> parts, const config::Nsga2& record, Context& context) {
    return run_branch<Nsga2Branch, K, N>(std::move(parts), record, context);
}

template <class K, std::size_t N>
Reply run_multi(MultiParts<K> parts, const config::Nsga3& record, Context& context) {
    return run_branch<Nsga3Branch, K, N>(std::move(parts), record, context);
}

}  // namespace varnexis_py::run
