// Bodies of the algorithm families of the vector genome kinds: the genetic
// algorithm filled from its record with the binding's defaults, its island
// model and local search, each handed to the driver. Included only by the
// translation unit that compiles one (family, genome kind) pair.
#pragma once

#include "run/dispatch_impl.hpp"

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "algorithm/ga.hpp"
#include "algorithm/islands.hpp"
#include "algorithm/local_search.hpp"
#include "errors.hpp"
#include "operators/select.hpp"
#include "run/generational.hpp"

namespace varnexis_py::run {

namespace core_ga = varnexis::algorithm::ga;
namespace core_islands = varnexis::algorithm::islands;
namespace core_local = varnexis::algorithm::local_search;

template <class K>
using GaOf = core_ga::Ga<typename K::Rep, operators::AnySelect, typename K::Cx, typename K::Mu>;
template <class K>
using GaBuilderOf = core_ga::GaBuilder<typename K::Rep, operators::AnySelect, typename K::Cx, typename K::Mu>;
template <class K>
using LocalSearchOf = core_local::LocalSearch<typename K::Rep, typename K::Mu>;

// What the control handle needs to turn an operator record sent during a run
// into an operator of the run's kind: the kind, whose static members are the
// factories. The per-algorithm settings tables of the control handle take
// this over; until they exist the driver drops it.
template <class K>
struct Factories {
    using Kind = K;
};

inline constexpr double kCrossoverRate = 0.9;
inline constexpr double kMutationRate = 1.0;
inline constexpr std::uint64_t kElitism = 1;
inline constexpr std::uint64_t kNeighbors = 1;

inline core_ga::Scheme scheme_of(const config::Scheme& scheme) {
    return std::visit(
        [](const auto& s) -> core_ga::Scheme {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, config::Scheme::Generational>) return core_ga::Generational{s.elitism};
            else if constexpr (std::is_same_v<S, config::Scheme::SteadyState>)
                return core_ga::SteadyState{s.replacements};
            else if constexpr (std::is_same_v<S, config::Scheme::MuPlusLambda>) return core_ga::MuPlusLambda{s.lambda};
            else return core_ga::MuCommaLambda{s.lambda};
        },
        scheme.kind);
}

inline core_local::Acceptance acceptance_of(const config::Acceptance& acceptance) {
    return std::visit(
        [](const auto& a) -> core_local::Acceptance {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, config::Acceptance::Improving>) return core_local::Acceptance::Improving{};
            else if constexpr (std::is_same_v<A, config::Acceptance::NotWorse>)
                return core_local::Acceptance::NotWorse{};
            else if constexpr (std::is_same_v<A, config::Acceptance::Annealing>)
                return core_local::Acceptance::Annealing{a.initial_temperature, a.cooling};
            else return core_local::Acceptance::Tabu{a.tenure};
        },
        acceptance.kind);
}

// The genetic algorithm's builder filled from its record, not yet built. The
// operators are made before the objective count is looked at, so an unusable
// operator is what the user hears about first.
template <class K>
std::expected<GaBuilderOf<K>, std::string> ga_builder(typename K::Rep representation, const config::Ga& record,
                                                      const Context& context) {
    // Tree runs take their trees out of the record before they get here.
    if (record.initial_genomes)
        return std::unexpected(std::string("initial_genomes are the trees of a vx.gp.Gp genome"));
    auto select = operators::AnySelect::make(record.select);
    if (!select) return std::unexpected(std::move(select.error()));
    auto crossover = K::crossover(record.crossover);
    if (!crossover) return std::unexpected(std::move(crossover.error()));
    auto mutation = K::mutation(record.mutate);
    if (!mutation) return std::unexpected(std::move(mutation.error()));
    auto objective = context.single_objective();
    if (!objective) return std::unexpected(std::move(objective.error()));

    GaBuilderOf<K> builder(std::move(representation), std::move(*select), std::move(*crossover),
                           std::move(*mutation));
    builder.population_size(record.population_size)
        .objective(*objective)
        .crossover_rate(record.crossover_rate.value_or(kCrossoverRate))
        .mutation_rate(record.mutation_rate.value_or(kMutationRate))
        .scheme(record.scheme ? scheme_of(*record.scheme) : core_ga::Scheme(core_ga::Generational{kElitism}))
        .parallel(record.parallel_breeding.value_or(false));
    if (record.seed) builder.seed(*record.seed);
    return builder;
}

template <class K>
std::expected<GaOf<K>, std::string> build_ga(typename K::Rep representation, const config::Ga& record,
                                             const Context& context) {
    auto builder = ga_builder<K>(std::move(representation), record, context);
    if (!builder) return std::unexpected(std::move(builder.error()));
    auto ga = std::move(*builder).build();
    if (!ga) return std::unexpected(errors::message(ga.error()));
    return std::move(*ga);
}

// The island model around built members, with the record's settings or the
// island defaults (a ring, every 10 generations, 2 migrants, no seed).
template <class M>
std::expected<core_islands::Islands<M>, std::string> build_islands(std::vector<M> members,
                                                                  const config::Algorithm::Islands& record) {
    core_islands::IslandsBuilder<M> builder(std::move(members));
    // The configuration's topologies are the core's, in the same order.
    if (record.topology) builder.topology(static_cast<core_islands::Topology>(*record.topology));
    if (record.interval) builder.interval(*record.interval);
    if (record.migrants) builder.migrants(*record.migrants);
    if (record.seed) builder.seed(*record.seed);
    auto islands = std::move(builder).build();
    if (!islands) return std::unexpected(errors::message(islands.error()));
    return std::move(*islands);
}

// Every member is a genetic algorithm built from its own record with its own
// copy of the representation; the first failure ends the building.
template <class K>
std::expected<std::vector<GaOf<K>>, std::string> ga_members(const typename K::Rep& representation,
                                                            std::vector<config::Algorithm> records,
                                                            const Context& context) {
    std::vector<GaOf<K>> members;
    members.reserve(records.size());
    for (config::Algorithm& record : records) {
        if (const auto* ga = std::get_if<config::Ga>(&record.kind)) {
            auto member = build_ga<K>(representation, *ga, context);
            if (!member) return std::unexpected(std::move(member.error()));
            members.push_back(std::move(*member));
        } else if (std::holds_alternative<config::De>(record.kind) && !std::is_same_v<K, RealKind>) {
            return std::unexpected(std::string("De needs a Real genome"));
        } else {
            return std::unexpected(std::string("the islands are all Ga or all De"));
        }
    }
    return members;
}

template <class K>
Reply run_ga(typename K::Rep representation, const config::Ga& record, Context& context) {
    auto ga = build_ga<K>(std::move(representation), record, context);
    if (!ga) return failed(std::move(ga.error()));
    return generational(std::move(*ga), Factories<K>{}, context);
}

template <class K>
Reply run_ga_islands(typename K::Rep representation, config::Algorithm::Islands record, Context& context) {
    auto members = ga_members<K>(representation, std::move(record.islands), context);
    if (!members) return failed(std::move(members.error()));
    auto islands = build_islands(std::move(*members), record);
    if (!islands) return failed(std::move(islands.error()));
    return generational(std::move(*islands), Factories<K>{}, context);
}

template <class K>
Reply run_local_search(typename K::Rep representation, const config::Algorithm::LocalSearch& record,
                       Context& context) {
    auto move = K::mutation(record.neighbor);
    if (!move) return failed(std::move(move.error()));
    auto objective = context.single_objective();
    if (!objective) return failed(std::move(objective.error()));
    core_local::LocalSearchBuilder<typename K::Rep, typename K::Mu> builder(std::move(representation),
                                                                            std::move(*move));
    builder.neighbors(record.neighbors.value_or(kNeighbors))
        .acceptance(record.acceptance ? acceptance_of(*record.acceptance) : core_local::Acceptance{})
        .objective(*objective);
    if (record.restart) builder.restart(record.restart->first, record.restart->second);
    if (record.seed) builder.seed(*record.seed);
    auto search = builder.build();
    if (!search) return failed(errors::message(search.error()));
    return generational(std::move(*search), Factories<K>{}, context);
}

}  // namespace varnexis_py::run
