// The crossover objects of a run, one per family of genome kinds: list genomes
// (bits, integers, self-adaptive reals), real genomes and permutations. Each is
// built from the configuration's crossover record, refusing the kinds its
// genomes do not take, and is immutable afterwards, so breeding threads share it.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>
#include <variant>

#include "compact.hpp"
#include "config/operators.hpp"
#include "error.hpp"
#include "genome/adaptive.hpp"
#include "genome/binary.hpp"
#include "genome/integer.hpp"
#include "genome/permutation.hpp"
#include "genome/real.hpp"
#include "genome/representation.hpp"
#include "operator/crossover.hpp"
#include "operator/operator.hpp"
#include "operators/built.hpp"
#include "rng.hpp"

namespace varnexis_py::operators {

// Every gene position exchanged independently with `probability`.
struct UniformExchange {
    double probability = 0.5;

    friend bool operator==(const UniformExchange& a, const UniformExchange& b) noexcept {
        return std::bit_cast<std::uint64_t>(a.probability) == std::bit_cast<std::uint64_t>(b.probability);
    }
};

// k-point crossover: `points` cuts asked for, at most one between each two genes.
struct PointExchange {
    std::uint64_t points = 1;
    friend bool operator==(const PointExchange&, const PointExchange&) = default;
};

struct NoCrossover {
    friend bool operator==(const NoCrossover&, const NoCrossover&) = default;
};

namespace detail {

void check_lengths(std::size_t a, std::size_t b);

// The cut list of a crossover with more than two cuts, taken from the calling
// thread for the call and put back so its storage is reused.
varnexis::rng::SmallIndices take_cuts() noexcept;
void return_cuts(varnexis::rng::SmallIndices&& cuts) noexcept;

// Calls exchange(start, end) for the segments that a `points`-point crossover
// of n genes swaps, in ascending order; draws nothing when n <= 1 or points = 0.
template <class F>
void point_segments(std::size_t n, std::uint64_t points, varnexis::rng::StreamRng& rng, F&& exchange) {
    if (n <= 1 || points == 0) return;
    const std::size_t places = n - 1;
    const std::size_t cuts = points < places ? static_cast<std::size_t>(points) : places;
    if (cuts == 1) {
        std::size_t p = static_cast<std::size_t>(rng.index(places));
        exchange(p + 1, n);
        return;
    }
    if (cuts == 2) {
        auto [p, q] = rng.sample_pair(places);
        exchange(p + 1, q + 1);
        return;
    }
    varnexis::rng::SmallIndices at = take_cuts();
    rng.sample_distinct_small(cuts, places, at);
    for (std::size_t k = 0; k + 1 < cuts; k += 2) exchange(at[k] + 1, at[k + 1] + 1);
    if (cuts % 2 == 1) exchange(at[cuts - 1] + 1, n);
    return_cuts(std::move(at));
}

// The uniform and point exchanges on any genome that swaps genes with another.
template <varnexis::genome::SwapGenes G>
void exchange(const UniformExchange& u, G& a, G& b, varnexis::rng::StreamRng& rng) {
    check_lengths(a.size(), b.size());
    varnexis::genome::swap_uniform(a, b, rng, u.probability);
}

template <varnexis::genome::SwapGenes G>
void exchange(const PointExchange& p, G& a, G& b, varnexis::rng::StreamRng& rng) {
    check_lengths(a.size(), b.size());
    point_segments(a.size(), p.points, rng,
                   [&](std::size_t start, std::size_t end) { varnexis::genome::swap_range(a, b, start, end); });
}

}  // namespace detail

// Bits, integers and self-adaptive reals (whose step sizes stay with each genome).
class ListCrossover {
public:
    using Uniform = UniformExchange;
    using Point = PointExchange;
    using Variant = std::variant<Uniform, Point, NoCrossover>;

    // `genome` is the word the messages use: "binary", "integer" or "adaptive real".
    static Built<ListCrossover> make(config::Crossover crossover, std::string_view genome);
    explicit ListCrossover(Variant v) : v_(v) {}

    const Variant& variant() const noexcept { return v_; }

    template <class Rep, varnexis::genome::SwapGenes G>
    void crossover(const Rep&, G& a, G& b, varnexis::rng::StreamRng& rng) const {
        if (const auto* u = std::get_if<Uniform>(&v_)) detail::exchange(*u, a, b, rng);
        else if (const auto* p = std::get_if<Point>(&v_)) detail::exchange(*p, a, b, rng);
    }
    bool recombines() const noexcept { return !std::holds_alternative<NoCrossover>(v_); }

    void write(varnexis::compact::Writer& w) const;
    static varnexis::compact::Decoded<ListCrossover> read(varnexis::compact::Reader& r);
    friend bool operator==(const ListCrossover&, const ListCrossover&) = default;

private:
    Variant v_;
};

class RealCrossover {
public:
    using Uniform = UniformExchange;
    using Point = PointExchange;
    using SimulatedBinary = varnexis::operators::crossover::SimulatedBinaryCrossover;
    using Blend = varnexis::operators::crossover::BlendCrossover;
    using Arithmetic = varnexis::operators::crossover::ArithmeticCrossover;
    using Variant = std::variant<Uniform, Point, NoCrossover, SimulatedBinary, Blend, Arithmetic>;

    static Built<RealCrossover> make(config::Crossover crossover);
    explicit RealCrossover(Variant v) : v_(v) {}

    const Variant& variant() const noexcept { return v_; }

    void crossover(const varnexis::genome::real::Real& rep, varnexis::genome::real::Reals& a,
                   varnexis::genome::real::Reals& b, varnexis::rng::StreamRng& rng) const;
    bool recombines() const noexcept;

    void write(varnexis::compact::Writer& w) const;
    static varnexis::compact::Decoded<RealCrossover> read(varnexis::compact::Reader& r);
    friend bool operator==(const RealCrossover& a, const RealCrossover& b) noexcept;

private:
    Variant v_;
};

class OrderCrossovers {
public:
    // The order is the stored variant index.
    enum class Kind : std::uint8_t { Order, PartiallyMapped, Cycle, EdgeRecombination, NoCrossover };

    static Built<OrderCrossovers> make(config::Crossover crossover);
    explicit OrderCrossovers(Kind kind) : kind_(kind) {}

    Kind kind() const noexcept { return kind_; }

    void crossover(const varnexis::genome::permutation::Permutation& rep, varnexis::genome::permutation::Order& a,
                   varnexis::genome::permutation::Order& b, varnexis::rng::StreamRng& rng) const;
    bool recombines() const noexcept { return kind_ != Kind::NoCrossover; }

    void write(varnexis::compact::Writer& w) const;
    static varnexis::compact::Decoded<OrderCrossovers> read(varnexis::compact::Reader& r);
    friend bool operator==(const OrderCrossovers&, const OrderCrossovers&) = default;

private:
    Kind kind_;
};

namespace detail {
namespace g = varnexis::genome;
using varnexis::operators::Crossover;
static_assert(Crossover<ListCrossover, g::binary::Binary, g::binary::Bits>);
static_assert(Crossover<ListCrossover, g::integer::Integer, g::integer::Integers>);
static_assert(Crossover<ListCrossover, g::adaptive::AdaptiveReal, g::adaptive::AdaptiveReals>);
static_assert(Crossover<RealCrossover, g::real::Real, g::real::Reals>);
static_assert(Crossover<OrderCrossovers, g::permutation::Permutation, g::permutation::Order>);
}  // namespace detail

}  // namespace varnexis_py::operators
