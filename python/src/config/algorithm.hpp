// The algorithm of a run: one of twenty kinds, each a record of settings. The
// variant index is the kind's position in the tag list, and each kind is read by
// the entry of the same position in the reader table (algorithm.cpp): adding a
// kind's record is replacing its `PendingKind` here and its table entry there.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "config/choices.hpp"
#include "config/frame.hpp"
#include "config/ga.hpp"
#include "config/kind_record.hpp"
#include "config/operators.hpp"
#include "config/vocabulary.hpp"

namespace varnexis_py::config {

// A kind whose record is not interpreted yet: its keys are checked against the
// kind's key list and its settings kept as written.
template <std::size_t K>
struct PendingKind {
    BufferedValue settings;
    bool operator==(const PendingKind&) const = default;
};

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
    bool operator==(const Acceptance&) const = default;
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

    using Kind = std::variant<Ga, PendingKind<1>, PendingKind<2>, PendingKind<3>, Islands, PendingKind<5>,
                              PendingKind<6>, PendingKind<7>, LocalSearch, PendingKind<9>, PendingKind<10>,
                              PendingKind<11>, PendingKind<12>, PendingKind<13>, PendingKind<14>, PendingKind<15>,
                              PendingKind<16>, PendingKind<17>, PendingKind<18>, PendingKind<19>>;
    Kind kind;

    static Read<Algorithm> read_kind(std::size_t kind, const BufferedValue& settings);
    bool operator==(const Algorithm&) const = default;
};

inline bool Algorithm::Islands::operator==(const Islands& o) const {
    return islands == o.islands && topology == o.topology && interval == o.interval && migrants == o.migrants &&
           seed == o.seed;
}

}  // namespace varnexis_py::config
