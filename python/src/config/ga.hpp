// The settings of a genetic algorithm and its replacement schemes. Optional
// settings stay absent when left out or null: the defaults are the genetic
// algorithm's, applied when its builder is filled.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "config/frame.hpp"
#include "config/gp_forms.hpp"
#include "config/kind_record.hpp"
#include "config/operators.hpp"
#include "config/record.hpp"
#include "config/vocabulary.hpp"

namespace varnexis_py::config {

// How the next population is formed from the parents and the children.
struct Scheme {
    static constexpr const TaggedSpec& spec = scheme_spec;

    struct Generational {
        std::uint64_t elitism;
        bool operator==(const Generational&) const = default;
    };
    struct SteadyState {
        std::uint64_t replacements;
        bool operator==(const SteadyState&) const = default;
    };
    struct MuPlusLambda {
        std::uint64_t lambda;
        bool operator==(const MuPlusLambda&) const = default;
    };
    struct MuCommaLambda {
        std::uint64_t lambda;
        bool operator==(const MuCommaLambda&) const = default;
    };

    using Kind = std::variant<Generational, SteadyState, MuPlusLambda, MuCommaLambda>;
    Kind kind;

    static Read<Scheme> read_kind(std::size_t kind, const BufferedValue& settings);
    VARNEXIS_TAGGED_RECORD_MEMBERS(Scheme)
};

struct Ga {
    std::uint64_t population_size = 0;
    std::optional<std::uint64_t> seed;
    Select select;
    Crossover crossover;
    Mutate mutate;
    std::optional<double> crossover_rate;
    std::optional<double> mutation_rate;
    std::optional<Scheme> scheme;
    std::optional<bool> parallel_breeding;
    // The first trees of a tree run; present (even empty) means given.
    std::optional<std::vector<TreeForm>> initial_genomes;

    // The settings beside "type" (object) or the values after it (array).
    static Read<Ga> read(const BufferedValue& settings);
    bool operator==(const Ga&) const = default;
};

}  // namespace varnexis_py::config
