// The run-time settings of the genetic algorithm, of island models and of
// local search. Operator records arrive in the run configuration's own form
// and go through the same builders as at the start of a run, so they are
// accepted or refused with the same messages.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "config/operators.hpp"
#include "control/settings.hpp"
#include "errors.hpp"
#include "operators/built.hpp"
#include "operators/crossover.hpp"
#include "operators/mutate.hpp"
#include "operators/select.hpp"

namespace varnexis_py::control {

// A core setter's refusal, worded as the user reads it.
inline Answer<void> applied(const varnexis::Result<void>& result) {
    if (!result) return std::unexpected(errors::message(result.error()));
    return {};
}

template <class Cx, class Mu>
class GaSettings {
public:
    using CrossoverBuilder = operators::Built<Cx> (*)(config::Crossover);
    using MutationBuilder = operators::Built<Mu> (*)(config::Mutate);

    GaSettings(CrossoverBuilder crossover, MutationBuilder mutation)
        : crossover_builder_(crossover), mutation_builder_(mutation) {}

    template <class Ga>
    Answer<Value> get(const Ga& ga, std::string_view name) const {
        if (name == "crossover_rate") return number(ga.crossover_rate());
        if (name == "mutation_rate") return number(ga.mutation_rate());
        return no_setting(name);
    }

    // Operators and rates take effect from the algorithm's next breeding.
    template <class Ga>
    Answer<void> set(Ga& ga, std::string_view name, std::string_view text) const {
        if (name == "crossover_rate" || name == "mutation_rate") {
            auto rate = parse<double>(name, text);
            if (!rate) return std::unexpected(std::move(rate.error()));
            return applied(name == "crossover_rate" ? ga.set_crossover_rate(*rate) : ga.set_mutation_rate(*rate));
        }
        if (name == "select") {
            auto record = parse<config::Select>(name, text);
            if (!record) return std::unexpected(std::move(record.error()));
            auto select = operators::AnySelect::make(std::move(*record));
            if (!select) return std::unexpected(std::move(select.error()));
            ga.set_select(std::move(*select));
            return {};
        }
        if (name == "crossover") {
            auto record = parse<config::Crossover>(name, text);
            if (!record) return std::unexpected(std::move(record.error()));
            auto crossover = crossover_builder_(std::move(*record));
            if (!crossover) return std::unexpected(std::move(crossover.error()));
            // The setter checks the rates against the new crossover before it
            // replaces the old one, so a refusal leaves the old one in place.
            return applied(ga.set_crossover(std::move(*crossover)));
        }
        // The configuration calls this record "mutate"; at run time it is "mutation".
        if (name == "mutation") {
            auto record = parse<config::Mutate>(name, text);
            if (!record) return std::unexpected(std::move(record.error()));
            auto mutation = mutation_builder_(std::move(*record));
            if (!mutation) return std::unexpected(std::move(mutation.error()));
            ga.set_mutate(std::move(*mutation));
            return {};
        }
        return no_setting(name);
    }

private:
    CrossoverBuilder crossover_builder_;
    MutationBuilder mutation_builder_;
};

// Every name is "{island}/{setting}", served by the island algorithm's own
// adapter on that island alone; the model as a whole has no settings.
template <class Inner>
class IslandsSettings {
public:
    explicit IslandsSettings(Inner inner) : inner_(std::move(inner)) {}

    template <class Islands>
    Answer<Value> get(const Islands& islands, std::string_view name) const {
        auto at = island(name, islands.island_count());
        if (!at) return std::unexpected(std::move(at.error()));
        return inner_.get(*islands.island(at->index), at->name);
    }

    template <class Islands>
    Answer<void> set(Islands& islands, std::string_view name, std::string_view text) const {
        auto at = island(name, islands.island_count());
        if (!at) return std::unexpected(std::move(at.error()));
        // Editing drops the combined views first, so they show the change when
        // next built, whether or not the island's adapter accepts the value.
        return inner_.set(*islands.edit_island(at->index), at->name, text);
    }

private:
    Inner inner_;
};

template <class Mu>
class LocalSearchSettings {
public:
    using MutationBuilder = operators::Built<Mu> (*)(config::Mutate);

    explicit LocalSearchSettings(MutationBuilder mutation) : mutation_builder_(mutation) {}

    template <class Search>
    Answer<Value> get(const Search& search, std::string_view name) const {
        if (name == "neighbors") return count(search.neighbors());
        return no_setting(name);
    }

    // "neighbors" is the count a step makes; "neighbor" the move that makes one.
    template <class Search>
    Answer<void> set(Search& search, std::string_view name, std::string_view text) const {
        if (name == "neighbors") {
            auto n = parse<std::uint64_t>(name, text);
            if (!n) return std::unexpected(std::move(n.error()));
            return applied(search.set_neighbors(*n));
        }
        if (name == "neighbor") {
            auto record = parse<config::Mutate>(name, text);
            if (!record) return std::unexpected(std::move(record.error()));
            auto mutation = mutation_builder_(std::move(*record));
            if (!mutation) return std::unexpected(std::move(mutation.error()));
            search.set_mutate(std::move(*mutation));
            return {};
        }
        return no_setting(name);
    }

private:
    MutationBuilder mutation_builder_;
};

// The builders of each vector genome kind, as a run configuration uses them.
namespace kinds {

inline operators::Built<operators::ListCrossover> binary_crossover(config::Crossover c) {
    return operators::ListCrossover::make(std::move(c), "binary");
}
inline operators::Built<operators::ListCrossover> integer_crossover(config::Crossover c) {
    return operators::ListCrossover::make(std::move(c), "integer");
}
inline operators::Built<operators::ListCrossover> adaptive_crossover(config::Crossover c) {
    return operators::ListCrossover::make(std::move(c), "adaptive real");
}

using RealGa = GaSettings<operators::RealCrossover, operators::RealMutation>;
using OrderGa = GaSettings<operators::OrderCrossovers, operators::OrderMutation>;
using BinaryGa = GaSettings<operators::ListCrossover, operators::core_mutate::BitFlip>;
using IntegerGa = GaSettings<operators::ListCrossover, operators::core_mutate::UniformMutation>;
using AdaptiveGa = GaSettings<operators::ListCrossover, operators::core_mutate::SelfAdaptiveMutation>;

inline RealGa real_ga() { return {operators::RealCrossover::make, operators::RealMutation::make}; }
inline OrderGa order_ga() { return {operators::OrderCrossovers::make, operators::OrderMutation::make}; }
inline BinaryGa binary_ga() { return {binary_crossover, operators::bit_flip}; }
inline IntegerGa integer_ga() { return {integer_crossover, operators::integer_mutation}; }
inline AdaptiveGa adaptive_ga() { return {adaptive_crossover, operators::self_adaptive}; }

inline LocalSearchSettings<operators::RealMutation> real_local() { return LocalSearchSettings(operators::RealMutation::make); }
inline LocalSearchSettings<operators::OrderMutation> order_local() {
    return LocalSearchSettings(operators::OrderMutation::make);
}
inline LocalSearchSettings<operators::core_mutate::BitFlip> binary_local() {
    return LocalSearchSettings(operators::bit_flip);
}
inline LocalSearchSettings<operators::core_mutate::UniformMutation> integer_local() {
    return LocalSearchSettings(operators::integer_mutation);
}
inline LocalSearchSettings<operators::core_mutate::SelfAdaptiveMutation> adaptive_local() {
    return LocalSearchSettings(operators::self_adaptive);
}

}  // namespace kinds

}  // namespace varnexis_py::control
