// The SMS-EMOA branch of the multi-objective set-up. Included only by the
// multi_<kind>_<N>.cpp units.
#pragma once

#include "run/multi_setup.hpp"

#include "multi/sms_emoa.hpp"
#include "multi/sms_emoa_impl.hpp"

namespace varnexis_py::run {

// Turns an SMS-EMOA record into a configured engine and runs it. `run_multi` passes the branch to
// `run_branch`, whose call of `run` brings the operator parts and the senses of the N objectives.
// The parts are moved into the core builder, and the outcome of `build` goes to `drive`.
struct SmsEmoaBranch {
    template <class K, std::size_t N>
    static Reply run(MultiParts<K> parts, const config::SmsEmoa& record,
                     const std::array<varnexis::fitness::Objective, N>& senses, Context& context) {
        const config::Variation& v = record.variation;
        auto builder = varnexis::multi::sms_emoa::builder<N>(std::move(parts.representation), senses)
                           .crossover(std::move(parts.crossover))
                           .mutation(std::move(parts.mutation));
        // The population size comes straight from the record; the variation settings fall back to
        // the shared multi-objective defaults only when absent.
        builder.population_size(record.population_size)
            .crossover_rate(v.crossover_rate.value_or(kMultiCrossoverRate))
            .mutation_rate(v.mutation_rate.value_or(kMultiMutationRate))
            .eliminate_duplicates(v.eliminate_duplicates.value_or(kEliminateDuplicates));
        // Absent, the builder breeds as many children as the population holds.
        if (record.offspring) builder.offspring(*record.offspring);
        if (record.seed) builder.seed(*record.seed);
        // `build` consumes the builder, so every setting must be applied before this line.
        return drive(std::move(builder).build(), context);
    }
};

template <class K, std::size_t N>
Reply run_multi(MultiParts<K> parts, const config::SmsEmoa& record, Context& context) {
    return run_branch<SmsEmoaBranch, K, N>(std::move(parts), record, context);
}

}  // namespace varnexis_py::run
