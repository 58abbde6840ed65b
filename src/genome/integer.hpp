// Integer genomes: a vector of signed 64-bit integers, each gene inside its own
// inclusive range.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ranges>
#include <string>
#include <vector>

#include "compact.hpp"
#include "error.hpp"
#include "genome/representation.hpp"
#include "rng.hpp"

namespace varnexis::genome::integer {

using Range = genome::Range<std::int64_t>;

// An integer genome; any length and values until validated.
struct Integers {
    std::vector<std::int64_t> genes;

    std::size_t size() const noexcept { return genes.size(); }
    void assign_from(const Integers& other) { genes.assign(other.genes.begin(), other.genes.end()); }

    friend bool operator==(const Integers&, const Integers&) = default;

    template <class H>
    void hash_words(H& h) const {
        h.word(genes.size());
        for (std::int64_t x : genes) h.word(static_cast<std::uint64_t>(x));
    }

    void swap_range(Integers& other, std::uint64_t start, std::uint64_t end) {
        detail::swap_list_range(genes, other.genes, start, end);
    }
    void swap_uniform(Integers& other, rng::StreamRng& rng, double p) {
        detail::swap_list_uniform(genes, other.genes, rng, p);
    }

    // "Integers { genes: [3, -1, 0] }"
    std::string debug() const;

    void write(compact::Writer& w) const { w.i64s(genes); }
    static compact::Decoded<Integers> read(compact::Reader& r);
};

// A uniform integer of the range (lo <= hi); the whole signed line takes one
// output as it is, other ranges the multiply-and-reject index draw.
inline std::int64_t random_in(const Range& range, rng::StreamRng& rng) {
    return rng.range_i64(range.min, range.max);
}

// A uniform integer of the range other than `old`. The range must hold at least
// two values and `old` must lie in it.
inline std::int64_t random_other_in(const Range& range, std::int64_t old, rng::StreamRng& rng) {
    auto lo = static_cast<std::uint64_t>(range.min);
    std::uint64_t span = static_cast<std::uint64_t>(range.max) - lo;
    std::uint64_t k = rng.index(span);
    std::uint64_t d = static_cast<std::uint64_t>(old) - lo;
    return static_cast<std::int64_t>(lo + k + (k >= d ? 1 : 0));
}

// "5..=2"
std::string range_text(const Range& range);

// The integer representation: non-empty ranges of 1 to 2^24 genes.
class Integer {
public:
    using Genome = Integers;

    template <std::ranges::input_range Seq>
    static Result<Integer> make(Seq&& bounds) {
        VX_TRY(auto collected, collect_bounds_as<Range>(std::forward<Seq>(bounds)));
        return from_list(std::move(collected));
    }
    static Result<Integer> make(std::initializer_list<Range> bounds) {
        return make(std::vector<Range>(bounds));
    }
    static Result<Integer> uniform(std::uint64_t n, Range range);

    Integers random_genome(rng::StreamRng& rng) const;
    Result<void> validate(const Integers& genome) const;

    const std::vector<Range>& bounds() const noexcept { return bounds_; }
    const Range& bound(std::size_t i) const noexcept { return bounds_[i]; }
    // Ascending indices of the genes with min < max.
    const std::vector<std::uint64_t>& variable_genes() const noexcept { return variable_; }
    std::size_t size() const noexcept { return bounds_.size(); }

    friend bool operator==(const Integer& a, const Integer& b) noexcept { return a.bounds_ == b.bounds_; }

    void write(compact::Writer& w) const;
    static compact::Decoded<Integer> read(compact::Reader& r);

private:
    static Result<Integer> from_list(std::vector<Range> bounds);

    std::vector<Range> bounds_;
    std::vector<std::uint64_t> variable_;
};

static_assert(Representation<Integer>);
static_assert(SwapGenes<Integers>);

}  // namespace varnexis::genome::integer
