/*
 * Builds real-valued search spaces from one range per gene, and creates, checks and stores genomes
 * inside them. The public make, uniform and read all end in from_list, which refuses unusable
 * ranges and derives the list of variable genes, so sampling can count on finite widths.
 * random_genome draws every gene on its own, while latin_hypercube fills n genomes together, gene
 * by gene, to spread their values evenly.
 */
#include "genome/real.hpp"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "float_text.hpp"
#include "work_meter.hpp"

namespace varnexis::genome::real {

// Comparing bytes matches hash_words, which feeds the same bit patterns, so equal genomes hash
// alike. The empty test keeps memcmp away from a data() pointer that may be null.
bool operator==(const Reals& a, const Reals& b) noexcept {
    return a.genes.size() == b.genes.size() &&
           (a.genes.empty() || std::memcmp(a.genes.data(), b.genes.data(), a.genes.size() * sizeof(double)) == 0);
}

std::string Reals::debug() const {
    std::string out = "Reals { genes: [";
    for (std::size_t i = 0; i < genes.size(); ++i) {
        if (i > 0) out += ", ";
        out += text::debug(genes[i]);
    }
    out += "] }";
    return out;
}

compact::Decoded<Reals> Reals::read(compact::Reader& r) {
    VX_TRY(auto genes, r.f64s());
    return Reals{std::move(genes)};
}

Result<Real> Real::uniform(std::uint64_t n, Range range) {
    // Refused before the repeated list exists.
    if (n > kMaxGenes) return std::unexpected(detail::too_many_genes(std::to_string(n)));
    return from_list(std::vector<Range>(static_cast<std::size_t>(n), range));
}

Result<Real> Real::from_list(std::vector<Range> bounds) {
    if (bounds.size() > kMaxGenes) return std::unexpected(detail::too_many_genes(std::to_string(bounds.size())));
    if (bounds.empty()) return std::unexpected(Error::invalid_setting("bounds", "a real-valued genome needs at least 1 gene"));
    std::vector<std::uint64_t> variable;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        auto [lo, hi] = bounds[i];
        const char* problem = nullptr;
        // Negated so that a NaN bound is caught as well: comparisons with NaN are false, and lo >
        // hi would let it through.
        if (!(lo <= hi)) {
            problem = "is empty";
        } else {
            // The bounds -1e308 and 1e308 are finite, yet their width of 2e308 overflows to
            // infinity, and sampling multiplies by that width. Two equal infinite bounds give NaN
            // here and are refused too.
            if (!std::isfinite(hi - lo)) problem = "is not finite";  // an infinite bound or an overflowing width
        }
        if (problem)
            return std::unexpected(Error::invalid_setting(
                "bounds", fmt::format("the range of gene {} {}: {}", i, problem, text::debug_range(lo, hi))));
        // Visiting genes upward keeps the list ascending, as variable_genes promises.
        if (hi > lo) variable.push_back(i);
    }
    Real out;
    out.bounds_ = std::move(bounds);
    out.variable_ = std::move(variable);
    return out;
}

Reals Real::random_genome(rng::StreamRng& rng) const {
    Reals g;
    g.genes.reserve(bounds_.size());
    // Fixed genes use up a draw too, so the random numbers consumed depend on the genome's length
    // and not on its ranges.
    for (const Range& b : bounds_) g.genes.push_back(random_in(b, rng));
    return g;
}

Result<void> Real::validate_genes(std::span<const double> genes) const {
    if (genes.size() != bounds_.size())
        return std::unexpected(
            Error::invalid_genome(fmt::format("expected {} genes, got {}", bounds_.size(), genes.size())));
    for (std::size_t i = 0; i < bounds_.size(); ++i) {
        double x = genes[i];
        const Range& b = bounds_[i];
        // Both ends are allowed, and the negated form makes a NaN gene fail.
        if (!(b.min <= x && x <= b.max))
            return std::unexpected(Error::invalid_genome(
                fmt::format("gene {} is {}, outside {}", i, text::plain(x), text::debug_range(b.min, b.max))));
    }
    return {};
}

Result<std::vector<Reals>> Real::latin_hypercube(std::uint64_t n, rng::StreamRng& rng) const {
    if (n == 0) return std::unexpected(Error::invalid_setting("n", "a Latin hypercube needs at least 1 genome"));
    if (n > kMaxGenes)
        return std::unexpected(Error::invalid_setting("n", fmt::format("must be at most {} (2^24), got {}", kMaxGenes, n)));
    // Millions of points take seconds: Ctrl-C stops the design short, its
    // genomes unfinished, and the caller discards it.
    interrupt::WorkMeter meter;
    std::vector<Reals> out(static_cast<std::size_t>(n));
    for (Reals& g : out) {
        g.genes.reserve(bounds_.size());
        if (meter.stop_requested(4)) return out;
    }
    std::vector<std::uint64_t> perm(static_cast<std::size_t>(n));
    const double count = static_cast<double>(n);
    for (const Range& b : bounds_) {
        // Genes are added one position at a time across all genomes, so stopping here or during
        // the shuffle leaves every genome equally short, and validate_genes would refuse them.
        if (meter.stop_requested(n)) break;
        // Unlike random_genome, a fixed gene takes no random numbers here.
        if (b.min == b.max) {
            for (Reals& g : out) g.genes.push_back(b.min);
            continue;
        }
        // Starting again from the identity makes each gene's pairing depend on its own draws
        // alone.
        for (std::size_t k = 0; k < perm.size(); ++k) perm[k] = k;
        for (std::uint64_t k = n; k >= 2; --k) {
            std::swap(perm[k - 1], perm[rng.index(k)]);
            if (meter.stop_requested(1)) return out;
        }
        const double width = b.max - b.min;
        for (std::size_t g = 0; g < out.size(); ++g) {
            double u = rng::StreamRng::to_unit(rng.next_u64());
            // Genome g lands in stratum perm[g] of n equal slices. With n = 4, stratum 2, u = 0.5
            // and the range -1 to 1, this gives 2.5 / 4 * 2 - 1 = 0.25, the middle of the slice
            // from 0 to 0.5.
            double v = ((u + static_cast<double>(perm[g])) / count) * width + b.min;
            // Rounding can carry the value past an end, which validate_genes would refuse.
            v = v < b.min ? b.min : (v > b.max ? b.max : v);
            out[g].genes.push_back(v);
        }
    }
    return out;
}

void Real::write(compact::Writer& w) const {
    w.usize(bounds_.size());
    for (const Range& b : bounds_) {
        w.f64(b.min);
        w.f64(b.max);
    }
}

compact::Decoded<Real> Real::read(compact::Reader& r) {
    VX_TRY(auto bounds, r.sequence<Range>([](compact::Reader& in) -> compact::Decoded<Range> {
        VX_TRY(double lo, in.f64());
        VX_TRY(double hi, in.f64());
        return Range{lo, hi};
    }));
    // Stored bounds face the same checks as fresh ones, and any failure becomes a plain decoding
    // rejection.
    auto real = from_list(std::move(bounds));
    if (!real) return compact::reject();
    return std::move(*real);
}

}  // namespace varnexis::genome::real
