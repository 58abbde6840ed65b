// The breeding operators of the configuration: how parents are selected, how
// they are recombined and how a genome is mutated. Each is a tagged record whose
// kinds keep the order of their word lists, so the variant index is the kind.
// The records carry numbers only; the run builders check them.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "config/boxed.hpp"
#include "config/frame.hpp"
#include "config/kind_record.hpp"
#include "config/record.hpp"
#include "config/vocabulary.hpp"

namespace varnexis_py::config {

// An empty Select holds the first alternative, a Tournament with size 0, so a default-built one is
// a valid object but not a usable setting by itself. The alternatives of Kind follow select_kinds
// one for one: "tournament" is 0 and "tarpeian" is 8. Adding or moving a kind means changing both
// lists alike.
struct Select {
    static constexpr const TaggedSpec& spec = select_spec;

    struct Tournament {
        std::uint64_t size;
        bool operator==(const Tournament&) const = default;
    };
    struct Rank {
        double pressure;
        // The defaulted comparison goes member by member on the raw double, with no tolerance. A
        // NaN pressure therefore makes the record unequal even to its own copy, and the same holds
        // for the other records with a double.
        bool operator==(const Rank&) const = default;
    };
    struct Roulette {
        bool operator==(const Roulette&) const = default;
    };
    struct StochasticUniversalSampling {
        bool operator==(const StochasticUniversalSampling&) const = default;
    };
    struct Truncation {
        double fraction;
        bool operator==(const Truncation&) const = default;
    };
    struct Random {
        bool operator==(const Random&) const = default;
    };
    struct LexicographicTournament {
        std::uint64_t size;
        // Left empty when no ratio was given, which stays distinct from a given 0 in comparisons
        // too.
        std::optional<double> bucket_ratio;
        bool operator==(const LexicographicTournament&) const = default;
    };
    struct DoubleTournament {
        // The members stand in the order of vocab::double_tournament, so fitness_size is field 0,
        // parsimony 1 and size_first 2.
        std::uint64_t fitness_size;
        double parsimony;
        bool size_first;
        bool operator==(const DoubleTournament&) const = default;
    };
    // Only declared here, because it holds a Select by value and Select is still incomplete at
    // this point. Boxed lets the variant name it before its size is known.
    struct Tarpeian;

    using Kind = std::variant<Tournament, Rank, Roulette, StochasticUniversalSampling, Truncation, Random,
                              LexicographicTournament, DoubleTournament, Boxed<Tarpeian>>;
    // The active alternative is the only state; there is no separate tag that could disagree with
    // it.
    Kind kind;

    // Takes the kind already matched to its position in spec.kinds, with the remaining settings
    // buffered. A failure comes back without a text position, which the caller has to add, as
    // tagged_member in run.cpp leaves to the run record.
    static Read<Select> read_kind(std::size_t kind, const BufferedValue& settings);
    VARNEXIS_TAGGED_RECORD_MEMBERS(Select)
};

// Defined once Select is complete. The inner select may itself be a Tarpeian, so the nesting can
// go to any depth, and code that walks a Select has to recurse.
struct Select::Tarpeian {
    Select select;
    double rate;
    bool operator==(const Tarpeian&) const = default;
};

// Follows crossover_kinds in the same way, from Uniform at 0 to OnePoint at 11. An empty Crossover
// is Uniform, not None.
struct Crossover {
    static constexpr const TaggedSpec& spec = crossover_spec;

    struct Uniform {
        bool operator==(const Uniform&) const = default;
    };
    struct Point {
        std::uint64_t points;
        bool operator==(const Point&) const = default;
    };
    // A kind chosen by the word "none" at position 2, not the absence of a crossover setting.
    struct None {
        bool operator==(const None&) const = default;
    };
    struct SimulatedBinary {
        double eta;
        bool operator==(const SimulatedBinary&) const = default;
    };
    struct Blend {
        double alpha;
        bool operator==(const Blend&) const = default;
    };
    struct Arithmetic {
        bool operator==(const Arithmetic&) const = default;
    };
    struct Order {
        bool operator==(const Order&) const = default;
    };
    struct PartiallyMapped {
        bool operator==(const PartiallyMapped&) const = default;
    };
    struct Cycle {
        bool operator==(const Cycle&) const = default;
    };
    struct EdgeRecombination {
        bool operator==(const EdgeRecombination&) const = default;
    };
    struct Subtree {
        // The one optional number among the crossover kinds; points, eta and alpha have no empty
        // state.
        std::optional<double> internal_rate;
        bool operator==(const Subtree&) const = default;
    };
    struct OnePoint {
        bool operator==(const OnePoint&) const = default;
    };

    using Kind = std::variant<Uniform, Point, None, SimulatedBinary, Blend, Arithmetic, Order, PartiallyMapped,
                              Cycle, EdgeRecombination, Subtree, OnePoint>;
    Kind kind;

    static Read<Crossover> read_kind(std::size_t kind, const BufferedValue& settings);
    VARNEXIS_TAGGED_RECORD_MEMBERS(Crossover)
};

// Follows mutate_kinds, from BitFlip at 0 to Mutations at 14. An empty Mutate is a BitFlip with
// neither rate nor count, which the builders' rule of exactly one does not accept.
struct Mutate {
    static constexpr const TaggedSpec& spec = mutate_spec;

    // Either a chance per gene or an exact number of genes; the reader leaves
    // both open and the builders insist on exactly one.
    struct BitFlip {
        std::optional<double> rate;
        std::optional<std::uint64_t> count;
        bool operator==(const BitFlip&) const = default;
    };
    // Has the same two members as BitFlip but must stay a type of its own, since the kind is told
    // apart by the variant alternative alone.
    struct Uniform {
        std::optional<double> rate;
        std::optional<std::uint64_t> count;
        bool operator==(const Uniform&) const = default;
    };
    struct Gaussian {
        std::optional<double> rate;
        std::optional<std::uint64_t> count;
        // Follows rate and count, as in vocab::rate_count_sigma, where sigma is field 2.
        double sigma;
        bool operator==(const Gaussian&) const = default;
    };
    struct Polynomial {
        std::optional<double> rate;
        std::optional<std::uint64_t> count;
        double eta;
        bool operator==(const Polynomial&) const = default;
    };
    struct Swap {
        // Not optional, unlike the count of the kinds above: there is no rate to stand in for it.
        std::uint64_t count;
        bool operator==(const Swap&) const = default;
    };
    struct Inversion {
        bool operator==(const Inversion&) const = default;
    };
    struct Insertion {
        bool operator==(const Insertion&) const = default;
    };
    struct Scramble {
        bool operator==(const Scramble&) const = default;
    };
    struct SelfAdaptive {
        std::optional<double> learning_rate;
        std::optional<double> min_step;
        bool operator==(const SelfAdaptive&) const = default;
    };
    struct Subtree {
        std::optional<std::uint64_t> max_depth;
        bool operator==(const Subtree&) const = default;
    };
    // Unrelated to Crossover::Point, which carries a number of points; only the word "point" is
    // shared, at position 10 here and 1 there.
    struct Point {
        std::optional<double> rate;
        std::optional<std::uint64_t> count;
        bool operator==(const Point&) const = default;
    };
    struct Hoist {
        bool operator==(const Hoist&) const = default;
    };
    struct Shrink {
        bool operator==(const Shrink&) const = default;
    };
    struct Constant {
        double sigma;
        bool operator==(const Constant&) const = default;
    };
    // A weighted mix; each entry is (weight, mutation).
    // The special members are defined with Mutate's: they destroy and copy
    // entries holding a `Mutate`, which is complete only there.
    struct Mutations {
        // The vector can be declared while Mutate is incomplete, but nothing may touch its entries
        // before Mutate ends. An entry may be a Mutations again, so mixes can nest.
        std::vector<std::pair<double, Mutate>> mutations;
        // Having this constructor means the type is no aggregate. It also converts from a plain
        // vector implicitly.
        Mutations(std::vector<std::pair<double, Mutate>> m);
        // Equality is declared here as well, for the same reason as the copies: comparing two
        // lists compares their Mutate entries in order, weights included.
        VARNEXIS_RECORD_MEMBERS(Mutations)
    };

    using Kind = std::variant<BitFlip, Uniform, Gaussian, Polynomial, Swap, Inversion, Insertion, Scramble,
                              SelfAdaptive, Subtree, Point, Hoist, Shrink, Constant, Mutations>;
    Kind kind;

    static Read<Mutate> read_kind(std::size_t kind, const BufferedValue& settings);
    VARNEXIS_TAGGED_RECORD_MEMBERS(Mutate)
};

// The control handle reads every operator record from text, in each run path
// unit; compiled once, in operators.cpp.
extern template Read<Select> read_from_text<Select>(std::string_view, bool);
extern template Read<Crossover> read_from_text<Crossover>(std::string_view, bool);
extern template Read<Mutate> read_from_text<Mutate>(std::string_view, bool);

}  // namespace varnexis_py::config
