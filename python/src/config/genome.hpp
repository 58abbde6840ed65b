// The search space of a run: the genome kind and its size or bounds. Six kinds
// are small inline records; a tree genome carries its primitive set, tree
// limits and how the first trees are made. Ranges are the genome builders' to
// check; only the primitive set is built (and so checked) while it is read.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "config/boxed.hpp"
#include "config/frame.hpp"
#include "config/gp_forms.hpp"
#include "config/kind_record.hpp"
#include "config/vocabulary.hpp"

namespace varnexis_py::config {

// How the trees of the first population are made, and their depth range.
struct Init {
    static constexpr const TaggedSpec& spec = init_spec;
    enum class Method : std::uint8_t { Full, Grow, RampedHalfAndHalf };

    Method method = Method::Full;
    std::pair<std::uint64_t, std::uint64_t> depths{};  // min, max

    static Read<Init> read_kind(std::size_t kind, const BufferedValue& settings);
    bool operator==(const Init&) const = default;
};

struct Gp {
    PrimitiveSetHandle primitives;
    std::uint64_t max_depth = 0;
    std::uint64_t max_size = 0;
    Init init;

    // Two genomes are equal when their sets are, wherever each is held.
    bool operator==(const Gp& o) const {
        bool same_set = primitives == o.primitives || (primitives && o.primitives && *primitives == *o.primitives);
        return same_set && max_depth == o.max_depth && max_size == o.max_size && init == o.init;
    }
};

struct Genome {
    static constexpr const TaggedSpec& spec = genome_spec;

    struct Binary {
        std::uint64_t length;
        bool operator==(const Binary&) const = default;
    };
    struct Integer {
        std::vector<std::pair<std::int64_t, std::int64_t>> bounds;  // inclusive, per gene
        bool operator==(const Integer&) const = default;
    };
    struct Real {
        std::vector<std::pair<double, double>> bounds;
        bool operator==(const Real&) const = default;
    };
    struct Permutation {
        std::uint64_t length;
        bool operator==(const Permutation&) const = default;
    };
    struct AdaptiveReal {
        std::vector<std::pair<double, double>> bounds;
        double initial_step;  // a fraction of each gene's range width
        bool operator==(const AdaptiveReal&) const = default;
    };
    struct Network {
        std::uint64_t inputs;
        std::uint64_t outputs;
        bool operator==(const Network&) const = default;
    };

    using Kind = std::variant<Binary, Integer, Real, Permutation, AdaptiveReal, Network, Boxed<Gp>>;
    Kind kind;

    static Read<Genome> read_kind(std::size_t kind, const BufferedValue& settings);
    bool operator==(const Genome&) const = default;
};

}  // namespace varnexis_py::config
