// The algorithm of a run: one of twenty kinds, each a record of settings. The
// variant index is the kind's position in the tag list, and each kind is read by
// the entry of the same position in the reader table (algorithm.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "config/algorithms.hpp"
#include "config/choices.hpp"
#include "config/frame.hpp"
#include "config/ga.hpp"
#include "config/kind_record.hpp"
#include "config/multi_objective.hpp"
#include "config/operators.hpp"
#include "config/record.hpp"
#include "config/vocabulary.hpp"

namespace varnexis_py::config {

// The rule by which local search moves to the best neighbour of a step.
struct Acceptance {
    static constexpr const TaggedSpec& spec = acceptance_spec;

    struct Improving {
        bool operator==(const Improving&) const = default;
    };
    struct NotWorse {
        bool operator==(const NotWorse&) const = default;
    };
    struct Annealing {
        double initial_temperature;
        double cooling;  // the factor applied to the temperature after every step
        bool operator==(const Annealing&) const = default;
    };
    struct Tabu {
        std::uint64_t tenure;
        bool operator==(const Tabu&) const = default;
    };

    using Kind = std::variant<Improving, NotWorse, Annealing, Tabu>;
    Kind kind;

    static Read<Acceptance> read_kind(std::size_t kind, const BufferedValue& settings);
    VARNEXIS_TAGGED_RECORD_MEMBERS(Acceptance)
};

struct Algorithm {
    static constexpr const TaggedSpec& spec = algorithm_spec;

    // Several algorithms side by side, sending each other their best now and then.
    struct Islands {
        std::vector<Algorithm> islands;
        std::optional<Topology> topology;
        std::optional<std::uint64_t> interval;  // generations between migrations
        std::optional<std::uint64_t> migrants;
        std::optional<std::uint64_t> seed;
        bool operator==(const Islands&) const;
    };
    struct LocalSearch {
        std::optional<std::uint64_t> seed;
        Mutate neighbor;
        std::optional<std::uint64_t> neighbors;
        std::optional<Acceptance> acceptance;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> restart;  // patience, kicks
        bool operator==(const LocalSearch&) const = default;
    };

    using Kind = std::variant<Ga, Neat, De, Es, Islands, Cmaes, Pso, OpenEs, LocalSearch, FirstOrder, Bo, NelderMead,
                              Mma, Lbfgsb, Continuation, Nsga2, Nsga3, Spea2, Moead, SmsEmoa>;
    Kind kind;

    static Read<Algorithm> read_kind(std::size_t kind, const BufferedValue& settings);
    VARNEXIS_TAGGED_RECORD_MEMBERS(Algorithm)
};

}  // namespace varnexis_py::config
