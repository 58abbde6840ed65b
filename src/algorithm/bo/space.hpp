// The two spaces Bayesian optimisation searches: the real box and the integer
// lattice. Each says how its genomes map to the unit cube of the surrogates
// and back, and how it makes an initial design; the lattice can also list its
// points and the neighbours of a point. The set of spaces is closed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "error.hpp"
#include "genome/integer.hpp"
#include "genome/real.hpp"
#include "model/gp.hpp"
#include "rng.hpp"

namespace varnexis::algorithm::bo::space {

using uint128 = unsigned __int128;
inline constexpr uint128 kSaturated = ~uint128{0};

// The number of lattice points, saturating at 2^128 - 1.
uint128 lattice_size(const genome::integer::Integer& lattice) noexcept;

// The number of genomes a real box holds: the product over its genes of the
// floats from the lower to the upper bound, -0.0 and 0.0 counted once (no
// draw tells them apart), saturating at 2^128 - 1.
uint128 box_size(const genome::real::Real& box) noexcept;

// Rounds halves away from zero, saturates into the 64-bit range (NaN gives 0)
// and clamps into [lo, hi].
std::int64_t round_into(double x, std::int64_t lo, std::int64_t hi) noexcept;

namespace sealed {

template <class Rep>
struct Sealed;

template <>
struct Sealed<genome::real::Real> {
    using Genome = genome::real::Reals;
    static constexpr bool kLattice = false;

    static model::gp::Scaling scaling(const genome::real::Real& rep) { return model::gp::Scaling::make(rep); }
    static void to_unit(const model::gp::Scaling& s, const Genome& g, std::span<double> out) {
        s.to_unit(g.genes, out);
    }
    static Genome genome_at(const genome::real::Real&, const model::gp::Scaling& s, std::span<const double> unit) {
        return Genome{s.to_genome(unit)};
    }
    static Result<std::vector<Genome>> design(const genome::real::Real& rep, std::uint64_t count,
                                              rng::StreamRng& stream) {
        return rep.latin_hypercube(count, stream);
    }
    static Genome random_genome(const genome::real::Real& rep, rng::StreamRng& stream) {
        Genome g;
        g.genes.reserve(rep.size());
        for (const auto& b : rep.bounds()) g.genes.push_back(genome::real::random_in(b, stream));
        return g;
    }
};

template <>
struct Sealed<genome::integer::Integer> {
    using Genome = genome::integer::Integers;
    static constexpr bool kLattice = true;

    static model::gp::Scaling scaling(const genome::integer::Integer& rep);
    static void to_unit(const model::gp::Scaling& s, const Genome& g, std::span<double> out) {
        s.to_unit_by<std::int64_t>(g.genes, [](std::int64_t v) { return static_cast<double>(v); }, out);
    }
    static Genome genome_at(const genome::integer::Integer& rep, const model::gp::Scaling& s,
                            std::span<const double> unit);
    static Result<std::vector<Genome>> design(const genome::integer::Integer& rep, std::uint64_t count,
                                              rng::StreamRng& stream);
    static Genome random_genome(const genome::integer::Integer& rep, rng::StreamRng& stream) {
        Genome g;
        g.genes.reserve(rep.size());
        for (const auto& b : rep.bounds()) g.genes.push_back(genome::integer::random_in(b, stream));
        return g;
    }
    // Every lattice point, last gene fastest, when there are at most `limit`; else nothing.
    // Up to 2^24 points: Ctrl-C (the interrupt watch) ends the list early, for its caller to discard.
    static std::optional<std::vector<Genome>> enumerate(const genome::integer::Integer& rep, uint128 limit);
    // The points one step away along one gene, gene by gene, the lower step first.
    static void neighbors(const genome::integer::Integer& rep, const Genome& point, std::vector<Genome>& out);
};

}  // namespace sealed

template <class Rep>
using Space = sealed::Sealed<Rep>;

}  // namespace varnexis::algorithm::bo::space
