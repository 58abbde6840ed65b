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
// floats from the lower to the upper bound, saturating at 2^128 - 1. Genomes
// are told apart bit for bit, so a range that holds zero holds both -0.0 and
// 0.0, even when no draw reaches one of them.
uint128 box_size(const genome::real::Real& box) noexcept;

// A real box's genomes have a fixed order: last gene fastest, each gene's
// floats ascending, -0.0 before 0.0. A start design that its redraws cannot
// complete takes the genomes it lacks in this order.

// Which genomes of a box of few genomes a design holds, one bit per genome at
// its place in the order: a redraw that repeats the design is found without
// reading the design's genomes. The box must outlive the bits.
class BoxBits {
public:
    // At most 16 MiB of bits.
    static constexpr uint128 kMaxGenomes = uint128{1} << 27;

    // Nothing for a box of more genomes than that.
    static std::optional<BoxBits> of(const genome::real::Real& box);
    // A genome of another length, or outside the box, is never held.
    bool contains(const genome::real::Reals& g) const;
    void insert(const genome::real::Reals& g);

private:
    struct Gene {
        std::int64_t first;    // the position of its first float, counted from zero
        std::uint64_t size;    // its floats
        std::uint64_t weight;  // the genomes one step of this gene passes over
        bool zeros;            // holds both -0.0 and 0.0
    };
    std::optional<std::uint64_t> place(const genome::real::Reals& g) const;

    const genome::real::Real* box_ = nullptr;
    std::vector<Gene> genes_;
    std::vector<std::uint64_t> words_;
};

// The genomes of a real box one after another in the order. However many the
// box holds, each step costs one gene's change and a carry.
class BoxWalk {
public:
    explicit BoxWalk(const genome::real::Real& box);
    const genome::real::Reals& current() const noexcept { return current_; }
    // Moves to the next genome; false, back at the first, after the last.
    bool advance();

private:
    const genome::real::Real* box_;
    genome::real::Reals current_;
};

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
        redraw(rep, stream, g);
        return g;
    }
    // The same draws into a genome's own storage.
    static void redraw(const genome::real::Real& rep, rng::StreamRng& stream, Genome& g) {
        const auto& bounds = rep.bounds();
        g.genes.resize(bounds.size());
        for (std::size_t i = 0; i < bounds.size(); ++i) g.genes[i] = genome::real::random_in(bounds[i], stream);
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
        redraw(rep, stream, g);
        return g;
    }
    static void redraw(const genome::integer::Integer& rep, rng::StreamRng& stream, Genome& g) {
        const auto& bounds = rep.bounds();
        g.genes.resize(bounds.size());
        for (std::size_t i = 0; i < bounds.size(); ++i) g.genes[i] = genome::integer::random_in(bounds[i], stream);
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
