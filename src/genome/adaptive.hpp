// Self-adaptive real genomes: real genes plus one step size that travels with
// the genome and that the self-adaptive mutation changes before the genes.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "compact.hpp"
#include "error.hpp"
#include "genome/real.hpp"
#include "genome/representation.hpp"
#include "rng.hpp"

namespace varnexis::genome::adaptive {

// Genes as in a real genome and the current step size, relative to each gene's
// range width. Equality and hashing go by bit pattern, step size included.
struct AdaptiveReals {
    std::vector<double> genes;
    double step = 0.0;

    std::size_t size() const noexcept { return genes.size(); }
    void assign_from(const AdaptiveReals& other) {
        genes.assign(other.genes.begin(), other.genes.end());
        step = other.step;
    }

    friend bool operator==(const AdaptiveReals& a, const AdaptiveReals& b) noexcept;

    template <class H>
    void hash_words(H& h) const {
        h.word(genes.size());
        for (double x : genes) h.word(std::bit_cast<std::uint64_t>(x));
        h.word(std::bit_cast<std::uint64_t>(step));
    }

    // Genes change places; each genome keeps its own step size.
    void swap_range(AdaptiveReals& other, std::uint64_t start, std::uint64_t end) {
        detail::swap_list_range(genes, other.genes, start, end);
    }
    void swap_uniform(AdaptiveReals& other, rng::StreamRng& rng, double p) {
        detail::swap_list_uniform(genes, other.genes, rng, p);
    }

    // "AdaptiveReals { genes: [0.5, 1.0], step: 0.25 }"
    std::string debug() const;

    void write(compact::Writer& w) const {
        w.f64s(genes);
        w.f64(step);
    }
    static compact::Decoded<AdaptiveReals> read(compact::Reader& r);
};

// A real representation plus the step size that every new genome starts with
// (greater than 0 and finite).
class AdaptiveReal {
public:
    using Genome = AdaptiveReals;

    static Result<AdaptiveReal> make(real::Real real, double initial_step);

    // The real representation's random genes (one output per gene), then the
    // initial step; nothing more is drawn.
    AdaptiveReals random_genome(rng::StreamRng& rng) const;
    Result<void> validate(const AdaptiveReals& genome) const;

    const real::Real& real() const noexcept { return real_; }
    const std::vector<real::Range>& bounds() const noexcept { return real_.bounds(); }
    const std::vector<std::uint64_t>& variable_genes() const noexcept { return real_.variable_genes(); }
    double initial_step() const noexcept { return initial_step_; }
    std::size_t size() const noexcept { return real_.size(); }

    friend bool operator==(const AdaptiveReal& a, const AdaptiveReal& b) noexcept {
        return a.real_ == b.real_ && std::bit_cast<std::uint64_t>(a.initial_step_) ==
                                         std::bit_cast<std::uint64_t>(b.initial_step_);
    }

    void write(compact::Writer& w) const {
        real_.write(w);
        w.f64(initial_step_);
    }
    static compact::Decoded<AdaptiveReal> read(compact::Reader& r);

private:
    AdaptiveReal(real::Real real, double initial_step) : real_(std::move(real)), initial_step_(initial_step) {}

    real::Real real_;
    double initial_step_;
};

static_assert(Representation<AdaptiveReal>);
static_assert(SwapGenes<AdaptiveReals>);

}  // namespace varnexis::genome::adaptive
