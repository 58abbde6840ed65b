// What every genome representation offers, the gathering of per-gene bounds
// under the gene limit, and the exchange of genes between two list genomes.
#pragma once

#include <concepts>
#include <cstdint>
#include <iterator>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "compact.hpp"
#include "error.hpp"
#include "rng.hpp"

namespace varnexis::genome {

// Genes per genome, and every other count that sizes memory from outside.
inline constexpr std::uint64_t kMaxGenes = std::uint64_t{1} << 24;

// An inclusive range of gene values.
template <class T>
struct Range {
    T min;
    T max;
    friend bool operator==(const Range&, const Range&) = default;
};

// A representation makes random genomes of its space and checks that a genome
// belongs to it. Algorithms are compiled for one representation each.
template <class R>
concept Representation = requires(const R& rep, rng::StreamRng& rng, const typename R::Genome& g) {
    typename R::Genome;
    { rep.random_genome(rng) } -> std::same_as<typename R::Genome>;
    { rep.validate(g) } -> std::same_as<Result<void>>;
};

namespace detail {

inline Error too_many_genes(std::string_view got) {
    return Error::invalid_setting("bounds", fmt::format("at most {} (2^24) genes, got {}", kMaxGenes, got));
}

// Accepts a Range<T> as it is, anything else that destructures into two values
// (a pair, a two-element array or tuple) as (min, max).
template <class Out, class Item>
Out to_range(Item&& item) {
    if constexpr (std::is_convertible_v<Item&&, Out>) {
        return std::forward<Item>(item);
    } else {
        auto&& [lo, hi] = item;
        return Out{lo, hi};
    }
}

}  // namespace detail

// Gathers the bounds of a sequence into a list, never reading more than one
// item past the gene limit. A sized sequence announces its length, so an
// oversized one is refused before any item is read.
template <class Out, std::ranges::input_range Seq>
Result<std::vector<Out>> collect_bounds_as(Seq&& seq) {
    std::vector<Out> out;
    if constexpr (std::ranges::sized_range<Seq>) {
        auto announced = static_cast<std::uint64_t>(std::ranges::size(seq));
        if (announced > kMaxGenes) return std::unexpected(detail::too_many_genes(std::to_string(announced)));
        out.reserve(static_cast<std::size_t>(announced));
    }
    auto it = std::ranges::begin(seq);
    auto end = std::ranges::end(seq);
    for (; it != end && out.size() < kMaxGenes; ++it) out.push_back(detail::to_range<Out>(*it));
    if (it != end) return std::unexpected(detail::too_many_genes("more"));
    return out;
}

template <std::ranges::input_range Seq>
auto collect_bounds(Seq&& seq) {
    return collect_bounds_as<std::ranges::range_value_t<Seq>>(std::forward<Seq>(seq));
}

// ---------------------------------------------------------------------------
// Gene exchange. A list genome exchanges genes with another of the same length,
// position by position; what else the genome carries stays with it.

template <class G>
concept SwapGenes = requires(G& a, G& b, rng::StreamRng& rng, std::uint64_t i, double p) {
    a.swap_range(b, i, i);
    a.swap_uniform(b, rng, p);
};

template <SwapGenes G>
void swap_range(G& a, G& b, std::uint64_t start, std::uint64_t end) {
    a.swap_range(b, start, end);
}

template <SwapGenes G>
void swap_uniform(G& a, G& b, rng::StreamRng& rng, double p) {
    a.swap_uniform(b, rng, p);
}

namespace detail {

[[noreturn]] void different_lengths();
[[noreturn]] void range_out_of_bounds(std::uint64_t start, std::uint64_t end, std::uint64_t len);

template <class T>
void swap_list_range(std::vector<T>& a, std::vector<T>& b, std::uint64_t start, std::uint64_t end) {
    if (a.size() != b.size()) different_lengths();
    if (start > end || end > a.size()) range_out_of_bounds(start, end, a.size());
    for (std::uint64_t i = start; i < end; ++i) std::swap(a[i], b[i]);
}

template <class T>
void swap_list_uniform(std::vector<T>& a, std::vector<T>& b, rng::StreamRng& rng, double p) {
    auto chance = rng::Chance::make(p);
    // The length check belongs to each exchanged position, so a call that
    // exchanges nothing does not look at the lengths.
    rng.chosen(chance, a.size(), [&](std::size_t i) { swap_list_range(a, b, i, i + 1); });
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Lists of genomes inside stored states: the count, then every genome in order
// (a queue from its front to its back).

template <class Container>
void write_genomes(compact::Writer& w, const Container& genomes) {
    w.usize(std::ranges::size(genomes));
    for (const auto& g : genomes) g.write(w);
}

template <class Container>
compact::Decoded<Container> read_genomes(compact::Reader& r) {
    using G = typename Container::value_type;
    VX_TRY(std::uint64_t n, r.count());
    Container out;
    if constexpr (requires { out.reserve(std::size_t{}); }) out.reserve(r.reservation(n, sizeof(G)));
    for (std::uint64_t i = 0; i < n; ++i) {
        VX_TRY(G g, G::read(r));
        out.push_back(std::move(g));
    }
    return out;
}

}  // namespace varnexis::genome
