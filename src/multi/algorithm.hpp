// The ask/tell contract through which the multi-objective engine drives an
// algorithm (NSGA-II, NSGA-III, SPEA2, SMS-EMOA, MOEA/D) over N objectives.
// The engine is generic over the algorithm and calls these operations
// directly; nothing here is virtual.
//
// What the engine relies on:
// - `ask` hands out the candidates to evaluate, borrowed from the algorithm
//   until the next call on it; asked again before a successful `tell`, it
//   gives the same candidates again. It may name no candidate at all.
// - `tell` takes one Scores per candidate, in candidate order. Without an
//   outstanding ask it fails with TellWithoutAsk, with another count with
//   FitnessCount {expected: candidates, got: scores}; both leave the
//   algorithm exactly as it was (the ask stays outstanding).
// - The six read-outs change only in a successful `tell`:
//   `generation`  0 after the tell that scores the initial population, one
//                 more after every later successful tell;
//   `evaluations` the number of scores received by successful tells (so not
//                 0 once anything was told, also for a restored algorithm);
//   `last_improvement` the generation at which the front last gained;
//   `population`, `front` (the distinct non-dominated individuals kept) and
//   `discarded` (what the last survival did not take).
//   All six belong to the algorithm's checkpoint state; the engine never
//   writes them.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "algorithm/algorithm.hpp"
#include "array_forms.hpp"
#include "error.hpp"
#include "individual.hpp"
#include "multi/scores.hpp"
#include "population.hpp"

namespace varnexis::multi::algorithm {

template <class G, std::size_t N>
using Individual = individual::Individual<G, scores::Scores<N>>;

template <class G, std::size_t N>
using Population = population::Population<G, scores::Scores<N>>;

template <class G, std::size_t N>
using Candidates = ::varnexis::algorithm::Candidates<G, scores::Scores<N>>;

// An algorithm names its genome type `Genome` and its objective count
// `kObjectives` (a static constexpr std::size_t, 2..6); everything else the
// engine needs follows from these two.
template <class A>
concept MultiObjectiveAlgorithm =
    requires {
        typename A::Genome;
        { A::kObjectives } -> std::convertible_to<std::size_t>;
    } && array_forms::ObjectiveCount<A::kObjectives> &&
    requires(A& a, const A& ca, std::span<const scores::Scores<A::kObjectives>> told) {
        { a.ask() } -> std::same_as<Candidates<typename A::Genome, A::kObjectives>>;
        { a.tell(told) } -> std::same_as<Result<void>>;
        { ca.population() } -> std::convertible_to<const Population<typename A::Genome, A::kObjectives>&>;
        { ca.front() } -> std::convertible_to<std::span<const Individual<typename A::Genome, A::kObjectives>>>;
        { ca.discarded() } -> std::convertible_to<std::span<const Individual<typename A::Genome, A::kObjectives>>>;
        { ca.generation() } -> std::same_as<std::uint64_t>;
        { ca.evaluations() } -> std::same_as<std::uint64_t>;
        { ca.last_improvement() } -> std::same_as<std::uint64_t>;
    };

}  // namespace varnexis::multi::algorithm
