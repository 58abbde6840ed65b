/*
 * Implements integer genomes and the representation that holds one inclusive range per gene. The
 * ways of making an Integer, read included, end in from_list, which checks the ranges and derives
 * the list of genes that can vary. Genomes are decoded without reference to any ranges; validate
 * compares their length and values with a given Integer.
 */
#include "genome/integer.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace varnexis::genome::integer {

std::string range_text(const Range& range) { return fmt::format("{}..={}", range.min, range.max); }

std::string Integers::debug() const { return fmt::format("Integers {{ genes: [{}] }}", fmt::join(genes, ", ")); }

compact::Decoded<Integers> Integers::read(compact::Reader& r) {
    VX_TRY(auto genes, r.i64s());
    return Integers{std::move(genes)};
}

Result<Integer> Integer::uniform(std::uint64_t n, Range range) {
    // Checked before the list is built, so an oversized n never leads to a huge allocation or a
    // narrowing cast.
    if (n > kMaxGenes) return std::unexpected(detail::too_many_genes(std::to_string(n)));
    return from_list(std::vector<Range>(static_cast<std::size_t>(n), range));
}

Result<Integer> Integer::from_list(std::vector<Range> bounds) {
    if (bounds.size() > kMaxGenes) return std::unexpected(detail::too_many_genes(std::to_string(bounds.size())));
    if (bounds.empty()) return std::unexpected(Error::invalid_setting("bounds", "an integer genome needs at least 1 gene"));
    std::vector<std::uint64_t> variable;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        if (bounds[i].min > bounds[i].max)
            return std::unexpected(Error::invalid_setting(
                "bounds", fmt::format("the range of gene {} is empty: {}", i, range_text(bounds[i]))));
        // A range such as 3..=3 is allowed but its gene is fixed, so it is left out. The loop
        // order keeps the indices ascending.
        if (bounds[i].min < bounds[i].max) variable.push_back(i);
    }
    Integer out;
    out.bounds_ = std::move(bounds);
    out.variable_ = std::move(variable);
    return out;
}

Integers Integer::random_genome(rng::StreamRng& rng) const {
    Integers g;
    g.genes.reserve(bounds_.size());
    // Genes are drawn in index order from one stream, so reordering the draws would change the
    // genome that a given stream state produces.
    for (const Range& b : bounds_) g.genes.push_back(random_in(b, rng));
    return g;
}

Result<void> Integer::validate(const Integers& genome) const {
    if (genome.genes.size() != bounds_.size())
        return std::unexpected(
            Error::invalid_genome(fmt::format("expected {} genes, got {}", bounds_.size(), genome.genes.size())));
    for (std::size_t i = 0; i < bounds_.size(); ++i) {
        std::int64_t x = genome.genes[i];
        // Both ends belong to the range, so 0..=5 accepts 0 and 5 and refuses 6.
        if (x < bounds_[i].min || x > bounds_[i].max)
            return std::unexpected(
                Error::invalid_genome(fmt::format("gene {} is {}, outside {}", i, x, range_text(bounds_[i]))));
    }
    return {};
}

void Integer::write(compact::Writer& w) const {
    // The variable-gene list is not written, because read rebuilds it from the bounds through
    // from_list.
    w.usize(bounds_.size());
    for (const Range& b : bounds_) {
        w.i64(b.min);
        w.i64(b.max);
    }
}

compact::Decoded<Integer> Integer::read(compact::Reader& r) {
    VX_TRY(auto bounds, r.sequence<Range>([](compact::Reader& in) -> compact::Decoded<Range> {
        VX_TRY(std::int64_t lo, in.i64());
        VX_TRY(std::int64_t hi, in.i64());
        // A pair with lo above hi still passes here; from_list refuses it once the whole list is
        // read.
        return Range{lo, hi};
    }));
    auto integer = from_list(std::move(bounds));
    // The detailed error is dropped, and the caller sees only a decoding rejection.
    if (!integer) return compact::reject();
    return std::move(*integer);
}

}  // namespace varnexis::genome::integer
