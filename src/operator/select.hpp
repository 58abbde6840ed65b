// Parent selections: the selection key they rank by, the borrowed population
// view, uniform indices, fitness-proportional, rank and truncation selection,
// and the Tarpeian wrapper. The tournaments live in operator/tournament.hpp.
//
// Every selection takes a read-only contiguous sequence of individuals (a
// vector, a span, or the view of borrowed genomes that Tarpeian selection
// builds), the objective as a flag (true = minimise), the number of indices
// wanted and the caller's stream, and returns exactly `count` indices below
// the number of individuals. The random draws are part of the result: every
// selection consumes exactly the outputs its algorithm describes, so seeded
// runs and checkpoints repeat.
#pragma once

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "compact.hpp"
#include "error.hpp"
#include "fitness.hpp"
#include "individual.hpp"
#include "operator/operator.hpp"
#include "rng.hpp"

namespace varnexis::operators::select {

using Indices = std::vector<std::uint64_t>;

namespace detail {

// A float to an unsigned count, saturating: NaN and negatives give 0, values
// beyond the range the largest count.
inline std::uint64_t saturating_u64(double x) noexcept {
    if (!(x > 0.0)) return 0;
    if (x >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

}  // namespace detail

// One unsigned 128-bit number per individual whose integer order is the
// ranking order: larger is better. High half: the complemented bits of the
// violation (never negative, so its bits grow with it). Low half: the value's
// bits made order-preserving, complemented once more when minimising. 0 for
// an unevaluated individual or a NaN value, below every other key.
using Key = unsigned __int128;

inline Key selection_key(const std::optional<fitness::Fitness>& f, bool minimise) noexcept {
    if (!f || std::isnan(f->value())) return 0;
    auto v = std::bit_cast<std::uint64_t>(f->value());
    auto c = std::bit_cast<std::uint64_t>(f->violation());
    std::uint64_t low = (v >> 63) != 0 ? ~v : v ^ (std::uint64_t{1} << 63);
    if (minimise) low = ~low;
    return (static_cast<Key>(~c) << 64) | low;
}

// The population view handed to the selection inside a Tarpeian one: the
// individuals in population order, each referring to the population's genome
// and carrying its own copy of the fitness (which the wrapper may replace).
template <class G>
using Borrowed = individual::Individual<const std::remove_cvref_t<G>&, fitness::Fitness>;

// The size that parsimony pressure compares: genes of a vector genome (the step
// size of a self-adaptive genome not counted), bits of a bit string, nodes of a tree.
template <class G>
std::uint64_t genome_size(const G& genome) {
    return static_cast<std::uint64_t>(genome.size());
}

// A read-only contiguous sequence of single-objective individuals.
template <class R>
concept IndividualRange =
    std::ranges::contiguous_range<const R> && std::ranges::sized_range<const R> &&
    requires(const std::ranges::range_value_t<R>& ind) {
        { ind.fitness } -> std::convertible_to<const std::optional<fitness::Fitness>&>;
        ind.genome();
    };

template <IndividualRange R>
auto as_span(const R& individuals) {
    return std::span<const std::ranges::range_value_t<R>>(std::ranges::data(individuals),
                                                          std::ranges::size(individuals));
}

template <IndividualRange R>
std::vector<Key> sort_keys(const R& individuals, bool minimise) {
    std::vector<Key> keys;
    keys.reserve(std::ranges::size(individuals));
    for (const auto& ind : as_span(individuals)) keys.push_back(selection_key(ind.fitness, minimise));
    return keys;
}

template <IndividualRange R>
std::vector<std::uint64_t> genome_sizes(const R& individuals) {
    std::vector<std::uint64_t> sizes;
    sizes.reserve(std::ranges::size(individuals));
    for (const auto& ind : as_span(individuals)) sizes.push_back(genome_size(ind.genome()));
    return sizes;
}

// `count` uniform index draws below n, in draw order; nothing (and no draw) when n = 0.
Indices uniform_indices(std::uint64_t n, std::uint64_t count, rng::StreamRng& rng);

// ---------------------------------------------------------------------------
// Setting checks of the selections, for whoever builds one from user input.
// The selections themselves check nothing.

// 1 to 2^24, under `setting`.
Result<std::uint64_t> check_tournament_size(std::string_view setting, std::uint64_t size);
// 1 to 2, NaN refused.
Result<double> check_pressure(std::string_view setting, double value);
// Greater than 0 and at most 1, NaN refused.
Result<double> check_share(std::string_view setting, double value);

// ---------------------------------------------------------------------------
// Fitness-proportional selection.

// Kernels over the usable values of a population, one entry per individual:
// the value of a feasible, evaluated individual, NaN for every other.
std::optional<std::vector<double>> proportional_weights_of(std::vector<double> usable, bool minimise);
// One roulette spin per pick over the weights (some entry positive).
Indices roulette_picks(std::span<const double> weights, std::uint64_t count, rng::StreamRng& rng);
// One spin with `count` evenly spaced pointers, then a shuffle of the picks.
Indices universal_picks(std::span<const double> weights, std::uint64_t count, rng::StreamRng& rng);

template <IndividualRange R>
std::vector<double> usable_values(const R& individuals) {
    std::vector<double> usable;
    usable.reserve(std::ranges::size(individuals));
    for (const auto& ind : as_span(individuals)) {
        const auto& f = ind.fitness;
        usable.push_back(f && f->violation() == 0.0 ? f->value() : std::nan(""));
    }
    return usable;
}

// Weights proportional to how far each feasible value is from the worst one;
// nothing when no two usable values differ (and no infinity makes a winner).
template <IndividualRange R>
std::optional<std::vector<double>> proportional_weights(const R& individuals, bool minimise) {
    return proportional_weights_of(usable_values(individuals), minimise);
}

struct Roulette {
    template <IndividualRange R>
    Indices select(const R& individuals, bool minimise, std::uint64_t count, rng::StreamRng& rng) const {
        auto weights = proportional_weights(individuals, minimise);
        if (!weights) return uniform_indices(std::ranges::size(individuals), count, rng);
        return roulette_picks(*weights, count, rng);
    }

    void write(compact::Writer&) const {}
    static compact::Decoded<Roulette> read(compact::Reader&) { return Roulette{}; }
    friend bool operator==(const Roulette&, const Roulette&) = default;
};

struct StochasticUniversalSampling {
    template <IndividualRange R>
    Indices select(const R& individuals, bool minimise, std::uint64_t count, rng::StreamRng& rng) const {
        auto weights = proportional_weights(individuals, minimise);
        if (!weights) return uniform_indices(std::ranges::size(individuals), count, rng);
        return universal_picks(*weights, count, rng);
    }

    void write(compact::Writer&) const {}
    static compact::Decoded<StochasticUniversalSampling> read(compact::Reader&) {
        return StochasticUniversalSampling{};
    }
    friend bool operator==(const StochasticUniversalSampling&, const StochasticUniversalSampling&) = default;
};

// ---------------------------------------------------------------------------
// Linear ranking: weights from ranks by key (ties share the average rank),
// the best weighing `pressure`, the worst 2 - `pressure`.

// Rank weights in population order for keys of at least two individuals.
std::vector<double> rank_weights(std::span<const Key> keys, double pressure);

struct Rank {
    double pressure = 1.0;  // 1 to 2; unchecked here

    static Result<Rank> checked(double pressure);

    template <IndividualRange R>
    Indices select(const R& individuals, bool minimise, std::uint64_t count, rng::StreamRng& rng) const {
        std::size_t n = std::ranges::size(individuals);
        if (n < 2) return uniform_indices(n, count, rng);
        auto weights = rank_weights(sort_keys(individuals, minimise), pressure);
        return roulette_picks(weights, count, rng);
    }

    void write(compact::Writer& w) const { w.f64(pressure); }
    static compact::Decoded<Rank> read(compact::Reader& r) {
        VX_TRY(double p, r.f64());
        return Rank{p};
    }
    friend bool operator==(const Rank& a, const Rank& b) noexcept {
        return std::bit_cast<std::uint64_t>(a.pressure) == std::bit_cast<std::uint64_t>(b.pressure);
    }
};

// ---------------------------------------------------------------------------
// Truncation: uniform picks among the best share of the population.

// The pool size for n >= 1 individuals: n × fraction, counted as a whole
// number when it is one up to a relative error of 2^-50, else rounded up;
// always between 1 and n.
std::uint64_t truncation_pool(std::uint64_t n, double fraction);
// Picks from keys: best first (ties by index), then `count` uniform draws below the pool size.
Indices truncation_picks(std::span<const Key> keys, double fraction, std::uint64_t count, rng::StreamRng& rng);

struct Truncation {
    double fraction = 1.0;  // greater than 0, at most 1; unchecked here

    static Result<Truncation> checked(double fraction);

    template <IndividualRange R>
    Indices select(const R& individuals, bool minimise, std::uint64_t count, rng::StreamRng& rng) const {
        if (std::ranges::size(individuals) == 0) return {};
        return truncation_picks(sort_keys(individuals, minimise), fraction, count, rng);
    }

    void write(compact::Writer& w) const { w.f64(fraction); }
    static compact::Decoded<Truncation> read(compact::Reader& r) {
        VX_TRY(double f, r.f64());
        return Truncation{f};
    }
    friend bool operator==(const Truncation& a, const Truncation& b) noexcept {
        return std::bit_cast<std::uint64_t>(a.fraction) == std::bit_cast<std::uint64_t>(b.fraction);
    }
};

// ---------------------------------------------------------------------------
// Tarpeian bloat control: before the inner selection runs, each individual
// strictly larger than the average genome size is marked with chance `rate`
// and shows an invalid fitness to the inner selection, which therefore ranks
// it worst. The population itself is never changed.

// Positions of the candidates (size × n > total, exact in 128 bits), ascending.
std::vector<std::size_t> above_average(std::span<const std::uint64_t> sizes);

template <class Inner>
struct Tarpeian {
    Inner inner;         // any selection over a borrowed view
    double rate = 1.0;   // greater than 0, at most 1; unchecked here

    static Result<Tarpeian> checked(Inner inner, double rate) {
        VX_TRY(double r, check_share("tarpeian_rate", rate));
        return Tarpeian{std::move(inner), r};
    }

    // Ascending population indices to mark; draws nothing without candidates.
    template <IndividualRange R>
    std::vector<std::size_t> marks(const R& individuals, rng::StreamRng& rng) const {
        auto candidates = above_average(genome_sizes(individuals));
        std::vector<std::size_t> marked;
        // A geometric chance draws its first skip before it looks at the
        // length, so an empty candidate list must not reach it.
        if (candidates.empty()) return marked;
        rng.chosen(rng::Chance::make(rate), candidates.size(),
                   [&](std::size_t pos) { marked.push_back(candidates[pos]); });
        return marked;
    }

    template <IndividualRange R>
    Indices select(const R& individuals, bool minimise, std::uint64_t count, rng::StreamRng& rng) const {
        using G = std::remove_cvref_t<decltype(std::declval<const std::ranges::range_value_t<R>&>().genome())>;
        auto marked = marks(individuals, rng);
        std::vector<Borrowed<G>> view;
        view.reserve(std::ranges::size(individuals));
        auto next = marked.begin();
        std::size_t i = 0;
        for (const auto& ind : as_span(individuals)) {
            std::optional<fitness::Fitness> f = ind.fitness;
            if (next != marked.end() && *next == i) {
                f = fitness::Fitness::invalid();
                ++next;
            }
            view.emplace_back(ind.genome(), f, ind.age);
            ++i;
        }
        return inner.select(std::span<const Borrowed<G>>(view), minimise, count, rng);
    }

    void write(compact::Writer& w) const {
        inner.write(w);
        w.f64(rate);
    }
    static compact::Decoded<Tarpeian> read(compact::Reader& r) {
        VX_TRY(Inner in, Inner::read(r));
        VX_TRY(double rate, r.f64());
        return Tarpeian{std::move(in), rate};
    }
};

}  // namespace varnexis::operators::select
