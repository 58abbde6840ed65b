// The three ways algorithms vary genomes (choose parents, recombine two genomes,
// change one genome) and the setting checks that every builder with a crossover
// and a mutation rate shares.
//
// The module is `varnexis::operators`: `operator` is a C++ keyword, so the
// natural name for it cannot be a namespace.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "fitness.hpp"
#include "individual.hpp"
#include "rng.hpp"

namespace varnexis::operators {

// A parent selection over individuals whose genomes have type G: `count`
// indices below the number of individuals, in an order the caller relies on
// (consecutive indices are paired). G may be a genome kind or a const
// reference to one (the borrowed view a Tarpeian selection hands down).
// Selections never fail; degenerate populations are handled inside.
template <class S, class G>
concept Select = requires(const S& s, std::span<const individual::Individual<G, fitness::Fitness>> individuals,
                          bool minimise, std::uint64_t count, rng::StreamRng& rng) {
    { s.select(individuals, minimise, count, rng) } -> std::same_as<std::vector<std::uint64_t>>;
};

// Recombines two copies of the parents in place into two children that the
// representation accepts. Whether a pair is crossed at all is the caller's call.
template <class C, class R, class G>
concept Crossover = requires(const C& c, const R& representation, G& first, G& second, rng::StreamRng& rng) {
    c.crossover(representation, first, second, rng);
};

// Changes one genome in place, leaving it acceptable to the representation.
template <class M, class R, class G>
concept Mutate = requires(const M& m, const R& representation, G& genome, rng::StreamRng& rng) {
    m.mutate(representation, genome, rng);
};

// The cap on every size and count setting.
inline constexpr std::uint64_t kMaxSize = std::uint64_t{1} << 24;

// Returns `value` when it is at most 2^24; zero passes.
Result<std::uint64_t> check_size(std::string_view setting, std::uint64_t value);

struct Rates {
    double crossover_rate;
    double mutation_rate;
};

// Both rates in [0, 1], and not a setting under which every child would be a
// copy of a parent. `recombines` is false only for the no-crossover choice.
Result<Rates> check_rates(double crossover_rate, double mutation_rate, bool recombines);

}  // namespace varnexis::operators
