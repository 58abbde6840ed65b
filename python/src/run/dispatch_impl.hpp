// The switch of the list genomes and the refusals every kind shares. Light on
// purpose: the engine's bodies stay in the family units (families_impl.hpp).
#pragma once

#include "run/dispatch.hpp"

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "errors.hpp"
#include "run/objectives.hpp"

namespace varnexis_py::run {

inline Reply failed(std::string message) { return std::unexpected(Failure::message(std::move(message))); }

// The records of the five multi-objective algorithms.
template <class Record>
inline constexpr bool kMultiRecord =
    std::is_same_v<Record, config::Nsga2> || std::is_same_v<Record, config::Nsga3> ||
    std::is_same_v<Record, config::Spea2> || std::is_same_v<Record, config::SmsEmoa> ||
    std::is_same_v<Record, config::Moead>;

// The value the objective-count dispatch hands to `with<N>`: the parts the
// run entry built, the algorithm's record and the run context.
template <class K, class Record>
struct MultiPath {
    MultiParts<K> parts;
    const Record& record;
    Context& context;

    template <std::size_t N>
    Reply with() && {
        return run_multi<K, N>(std::move(parts), record, context);
    }
};

// The multi-objective algorithms breed with the kind's operators; those are
// built first, so that an unusable operator is what the user hears about
// first, then the objective count is checked. An algorithm whose path is not
// part of this build is refused after both; adding one is its path unit and
// one line here.
template <class K, class Record>
Reply multi_objective(typename K::Rep representation, const Record& record, std::string_view word,
                      Context& context) {
    auto crossover = K::crossover(record.variation.crossover);
    if (!crossover) return failed(std::move(crossover.error()));
    auto mutation = K::mutation(record.variation.mutate);
    if (!mutation) return failed(std::move(mutation.error()));
    const std::size_t count = context.objectives.size();
    if (count < 2 || count > 6) return failed(objective_count_message(count));
    if constexpr (kMultiRecord<Record>) {
        auto out = with_objectives(count, MultiPath<K, Record>{{std::move(representation), std::move(*crossover),
                                                                std::move(*mutation)},
                                                               record,
                                                               context});
        if (auto* unsupported = std::get_if<UnsupportedCount>(&out))
            return failed(objective_count_message(unsupported->count));
        return std::move(std::get<Reply>(out));
    } else {
        return failed(not_available(word));
    }
}

// A record of one of the five multi-objective algorithms on to its path;
// nothing for any other record.
template <class K>
std::optional<Reply> multi_record(typename K::Rep& genome, const config::Algorithm& algorithm, Context& context) {
    return std::visit(
        [&]<class R>(const R& record) -> std::optional<Reply> {
            if constexpr (kMultiRecord<R>)
                return multi_objective<K>(std::move(genome), record, kind_word(algorithm), context);
            else
                return std::nullopt;
        },
        algorithm.kind);
}

inline constexpr std::string_view kNeatTakesNoGenome = "Neat evolves its own networks: it takes no genome";

// The switch of the list genomes (bit strings, integers, permutations,
// self-adaptive reals): the same table for all four.
template <class K>
Reply list_genome(GenomeOr<typename K::Rep> genome, config::Algorithm algorithm, Context& context) {
    if (!genome) return failed(std::move(genome.error()));
    auto& kind = algorithm.kind;
    if (auto* ga = std::get_if<config::Ga>(&kind)) return run_ga<K>(std::move(*genome), *ga, context);
    if (auto* islands = std::get_if<config::Algorithm::Islands>(&kind))
        return run_ga_islands<K>(std::move(*genome), std::move(*islands), context);
    if (auto* local = std::get_if<config::Algorithm::LocalSearch>(&kind))
        return run_local_search<K>(std::move(*genome), *local, context);
    if (auto reply = multi_record<K>(*genome, algorithm, context)) return std::move(*reply);
    if (std::holds_alternative<config::Neat>(kind)) return failed(std::string(kNeatTakesNoGenome));
    if (std::holds_alternative<config::Bo>(kind)) return failed("Bo needs a Real or an Integer genome");
    // Every other kind is a real-vector method.
    return failed(fmt::format("{} needs a Real genome", config::kind_name(kind_word(algorithm))));
}

}  // namespace varnexis_py::run
