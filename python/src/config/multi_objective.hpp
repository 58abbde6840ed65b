// The settings records of the multi-objective algorithms (NSGA-II, NSGA-III,
// SPEA2, MOEA/D, SMS-EMOA) and of their breeding.
//
// Like the other algorithm records they hold values only: absent optional
// settings stay absent, rows of reference directions and weights keep whatever
// length they were given, and the builders apply defaults and check ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "config/frame.hpp"
#include "config/gp_forms.hpp"
#include "config/operators.hpp"
#include "config/record.hpp"
#include "config/vocabulary.hpp"

namespace varnexis_py::config {

// How two parents make two children and how a child is changed.
struct Variation {
    Crossover crossover;
    Mutate mutate;
    std::optional<double> crossover_rate;
    std::optional<double> mutation_rate;
    std::optional<bool> eliminate_duplicates;  // MOEA/D refuses it, true or false

    static Read<Variation> read(const BufferedValue& v);
    bool operator==(const Variation&) const = default;
};

// The scalarising function by which MOEA/D compares a child with a neighbour.
struct Decomposition {
    static constexpr const TaggedSpec& spec = decomposition_spec;

    struct Tchebycheff {
        bool operator==(const Tchebycheff&) const = default;
    };
    struct Pbi {
        double theta;  // the penalty factor
        bool operator==(const Pbi&) const = default;
    };

    using Kind = std::variant<Tchebycheff, Pbi>;
    Kind kind;

    static Read<Decomposition> read_kind(std::size_t kind, const BufferedValue& settings);
    VARNEXIS_TAGGED_RECORD_MEMBERS(Decomposition)
};

struct Nsga2 {
    std::uint64_t population_size = 0;
    std::optional<std::uint64_t> seed;
    Variation variation;
    std::optional<std::vector<TreeForm>> initial_genomes;  // the first trees of a tree run

    static Read<Nsga2> read(const BufferedValue& settings);
    bool operator==(const Nsga2&) const = default;
};

struct Nsga3 {
    std::vector<std::vector<double>> reference_directions;  // one value per objective in each
    std::optional<std::uint64_t> population_size;
    std::optional<std::uint64_t> seed;
    Variation variation;

    static Read<Nsga3> read(const BufferedValue& settings);
    bool operator==(const Nsga3&) const = default;
};

struct Spea2 {
    std::uint64_t population_size = 0;
    std::optional<std::uint64_t> seed;
    Variation variation;

    static Read<Spea2> read(const BufferedValue& settings);
    bool operator==(const Spea2&) const = default;
};

struct Moead {
    std::vector<std::vector<double>> weights;  // one vector per subproblem
    std::optional<std::uint64_t> neighbors;
    std::optional<double> neighbor_mating;
    std::optional<std::uint64_t> max_replacements;
    std::optional<Decomposition> decomposition;
    std::optional<std::uint64_t> seed;
    Variation variation;

    static Read<Moead> read(const BufferedValue& settings);
    bool operator==(const Moead&) const = default;
};

struct SmsEmoa {
    std::uint64_t population_size = 0;
    std::optional<std::uint64_t> offspring;
    std::optional<std::uint64_t> seed;
    Variation variation;

    static Read<SmsEmoa> read(const BufferedValue& settings);
    bool operator==(const SmsEmoa&) const = default;
};

}  // namespace varnexis_py::config
