// Real-valued genomes: a vector of 64-bit floats, each gene inside its own
// inclusive range.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <ranges>
#include <span>
#include <string>
#include <vector>

#include "compact.hpp"
#include "error.hpp"
#include "genome/representation.hpp"
#include "rng.hpp"

namespace varnexis::genome::real {

using Range = genome::Range<double>;

// A real genome; any length and any values (NaN included) until validated.
// Equality and hashing go by bit pattern: 0.0 and -0.0 differ, a NaN equals
// itself.
struct Reals {
    std::vector<double> genes;

    std::size_t size() const noexcept { return genes.size(); }
    // Copies into the existing buffer, so a reused genome allocates only when it grows.
    void assign_from(const Reals& other) { genes.assign(other.genes.begin(), other.genes.end()); }

    friend bool operator==(const Reals& a, const Reals& b) noexcept;

    template <class H>
    void hash_words(H& h) const {
        h.word(genes.size());
        for (double x : genes) h.word(std::bit_cast<std::uint64_t>(x));
    }

    void swap_range(Reals& other, std::uint64_t start, std::uint64_t end) {
        detail::swap_list_range(genes, other.genes, start, end);
    }
    void swap_uniform(Reals& other, rng::StreamRng& rng, double p) {
        detail::swap_list_uniform(genes, other.genes, rng, p);
    }

    // "Reals { genes: [0.5, -2.0, 1e-5] }"
    std::string debug() const;

    void write(compact::Writer& w) const { w.f64s(genes); }
    static compact::Decoded<Reals> read(compact::Reader& r);
};

// A uniform value of the range: (max - min) * U + min with U of 53 random bits,
// capped at max. One 64-bit output, also for a fixed gene.
inline double random_in(const Range& range, rng::StreamRng& rng) {
    double u = rng::StreamRng::to_unit(rng.next_u64());
    double v = (range.max - range.min) * u + range.min;
    return std::min(v, range.max);
}

// The real-valued representation: finite, non-empty ranges of 1 to 2^24 genes.
class Real {
public:
    using Genome = Reals;

    // Builds from any sequence of ranges (or (min, max) pairs); a sized sequence
    // longer than the gene limit is refused without reading it.
    template <std::ranges::input_range Seq>
    static Result<Real> make(Seq&& bounds) {
        VX_TRY(auto collected, collect_bounds_as<Range>(std::forward<Seq>(bounds)));
        return from_list(std::move(collected));
    }
    static Result<Real> make(std::initializer_list<Range> bounds) { return make(std::vector<Range>(bounds)); }
    // n genes sharing one range.
    static Result<Real> uniform(std::uint64_t n, Range range);

    Reals random_genome(rng::StreamRng& rng) const;
    Result<void> validate(const Reals& genome) const { return validate_genes(genome.genes); }
    // The checks of `validate` on a bare gene list (shared with the self-adaptive genome).
    Result<void> validate_genes(std::span<const double> genes) const;
    // n genomes, one per stratum of every variable gene, strata paired across
    // genes by independent shuffles.
    Result<std::vector<Reals>> latin_hypercube(std::uint64_t n, rng::StreamRng& rng) const;

    const std::vector<Range>& bounds() const noexcept { return bounds_; }
    const Range& bound(std::size_t i) const noexcept { return bounds_[i]; }
    // Ascending indices of the genes with max > min; the only genes variation touches.
    const std::vector<std::uint64_t>& variable_genes() const noexcept { return variable_; }
    std::size_t size() const noexcept { return bounds_.size(); }

    friend bool operator==(const Real& a, const Real& b) noexcept { return a.bounds_ == b.bounds_; }

    // Only the bounds are stored; the variable genes are derived again on reading.
    void write(compact::Writer& w) const;
    static compact::Decoded<Real> read(compact::Reader& r);

private:
    // Runs every construction check on a gathered list.
    static Result<Real> from_list(std::vector<Range> bounds);

    std::vector<Range> bounds_;
    std::vector<std::uint64_t> variable_;
};

static_assert(Representation<Real>);
static_assert(SwapGenes<Reals>);

}  // namespace varnexis::genome::real
