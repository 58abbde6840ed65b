// Mutations of list genomes. A mutation first decides which positions it
// touches (a `Mode`: a per-position rate or an exact count) and then gives each
// touched gene a new value; a touched real gene always ends inside its range and
// different from its old value, within fixed limits of 64 tries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "compact.hpp"
#include "error.hpp"
#include "genome/adaptive.hpp"
#include "genome/binary.hpp"
#include "genome/integer.hpp"
#include "genome/permutation.hpp"
#include "genome/real.hpp"
#include "operator/operator.hpp"
#include "rng.hpp"

namespace varnexis::operators::mutate {

// Which positions of a genome a mutation touches.
class Mode {
public:
    struct Rate {
        rng::Chance chance;
        bool operator==(const Rate&) const = default;
    };
    struct Count {
        std::uint64_t k;
        bool operator==(const Count&) const = default;
    };

    static Mode rate(rng::Chance chance) { return Mode(Rate{chance}); }
    static Mode count(std::uint64_t k) { return Mode(Count{k}); }

    const Rate* as_rate() const noexcept { return std::get_if<Rate>(&v_); }
    const Count* as_count() const noexcept { return std::get_if<Count>(&v_); }

    // Calls step(i) for every touched position of 0..n-1, in increasing order.
    // A count draws all its positions before the first step; a rate picks
    // lazily, so the step's own draws interleave with the picking draws.
    template <class F>
    void apply(std::size_t n, rng::StreamRng& rng, F&& step) const;

    void write(compact::Writer& w) const;
    static compact::Decoded<Mode> read(compact::Reader& r);

    bool operator==(const Mode&) const = default;

private:
    explicit Mode(std::variant<Rate, Count> v) : v_(v) {}
    std::variant<Rate, Count> v_;
};

namespace detail {
// The positions of a count of more than eight: a per-thread list taken for the
// call (so a nested apply on the same thread gets a list of its own) and put
// back, so that it keeps its capacity between calls.
rng::SmallIndices take_positions() noexcept;
void return_positions(rng::SmallIndices&& held) noexcept;
}  // namespace detail

template <class F>
void Mode::apply(std::size_t n, rng::StreamRng& rng, F&& step) const {
    if (n == 0) return;
    if (const Rate* r = as_rate()) {
        rng.chosen(r->chance, n, step);
        return;
    }
    std::uint64_t k = std::get<Count>(v_).k;
    std::size_t m = k < n ? static_cast<std::size_t>(k) : n;
    if (m <= 8) {
        rng::SmallIndices picked;  // inline storage, no allocation
        rng.sample_distinct_small(m, n, picked);
        for (std::size_t i : picked) step(i);
        return;
    }
    rng::SmallIndices picked = detail::take_positions();
    rng.sample_distinct_small(m, n, picked);
    for (std::size_t i : picked) step(i);
    detail::return_positions(std::move(picked));
}

// v carried into lo..hi by reflection at both bounds (period 2 (hi - lo)), or
// nothing when v is too far out (or NaN) to be folded back. Aborts on a broken
// range (lo > hi or a NaN bound).
std::optional<double> reflect_into(double v, double lo, double hi);

// A uniform value of lo..hi other than `old`: up to 64 uniform draws, then lo
// (or hi when lo is the old value).
double redraw_other(double lo, double hi, rng::StreamRng& rng, double old);

// A new value for a real gene: up to 64 candidates from `draw` (each an
// optional double; nothing is a failed try), the first inside lo..hi that
// differs from old wins; otherwise the fallback of redraw_other.
template <class Draw>
double changed_gene(double lo, double hi, rng::StreamRng& rng, Draw&& draw, double old) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::optional<double> v = draw(rng);
        if (v && *v != old && lo <= *v && *v <= hi) return *v;
    }
    return redraw_other(lo, hi, rng, old);
}

// One Gaussian candidate: old + z * step with z a standard normal deviate,
// reflected into lo..hi.
std::optional<double> gaussian_draw(double old, double step, double lo, double hi, rng::StreamRng& rng);

// One candidate of the bounded polynomial perturbation with distribution index
// eta, written with ln_1p / exp_m1 so that results stay accurate (and exact
// across platforms) for genes near their bounds.
double polynomial_draw(double x, double lo, double hi, double eta, rng::StreamRng& rng);

// The larger of lo and v, then the smaller of hi and that (a NaN v gives lo).
// Aborts on a broken range.
double clamp_to(double v, double lo, double hi);

// Inverts the bits the mode picks; every bit is a position.
struct BitFlip {
    Mode mode;

    void mutate(const genome::binary::Binary& rep, genome::binary::Bits& genome, rng::StreamRng& rng) const;

    void write(compact::Writer& w) const { mode.write(w); }
    static compact::Decoded<BitFlip> read(compact::Reader& r);
    bool operator==(const BitFlip&) const = default;
};

// Gives each picked variable gene a uniform value of its range other than the
// old one.
struct UniformMutation {
    Mode mode;

    void mutate(const genome::integer::Integer& rep, genome::integer::Integers& genome, rng::StreamRng& rng) const;
    void mutate(const genome::real::Real& rep, genome::real::Reals& genome, rng::StreamRng& rng) const;

    void write(compact::Writer& w) const { mode.write(w); }
    static compact::Decoded<UniformMutation> read(compact::Reader& r);
    bool operator==(const UniformMutation&) const = default;
};

// Moves each picked variable gene by a normal step of sigma times its range
// width, reflected into the range.
struct GaussianMutation {
    Mode mode;
    double sigma;  // > 0 and finite

    static Result<GaussianMutation> per_gene(double rate, double sigma);

    void mutate(const genome::real::Real& rep, genome::real::Reals& genome, rng::StreamRng& rng) const;

    void write(compact::Writer& w) const;
    static compact::Decoded<GaussianMutation> read(compact::Reader& r);
    bool operator==(const GaussianMutation&) const = default;
};

// The bounded polynomial perturbation with distribution index eta.
struct PolynomialMutation {
    Mode mode;
    double eta;  // >= 0 and finite

    static Result<PolynomialMutation> per_gene(double rate, double eta);

    void mutate(const genome::real::Real& rep, genome::real::Reals& genome, rng::StreamRng& rng) const;

    void write(compact::Writer& w) const;
    static compact::Decoded<PolynomialMutation> read(compact::Reader& r);
    bool operator==(const PolynomialMutation&) const = default;
};

// Mutates the genome's own step size first (log-normally, kept within
// min_step..10), then moves every variable gene by a normal step scaled by it.
struct SelfAdaptiveMutation {
    static constexpr double kMaxStep = 10.0;

    std::optional<double> learning_rate;  // absent: 1 / sqrt(variable genes)
    double min_step;                      // in (0, 10]

    void mutate(const genome::adaptive::AdaptiveReal& rep, genome::adaptive::AdaptiveReals& genome,
                rng::StreamRng& rng) const;

    void write(compact::Writer& w) const;
    // Refuses a record that could not have been built: a min_step outside
    // (0, 10] or a learning rate that is not positive and finite.
    static compact::Decoded<SelfAdaptiveMutation> read(compact::Reader& r);
    bool operator==(const SelfAdaptiveMutation&) const = default;
};

// Exchanges genes of a permutation in `count` disjoint pairs (at most n / 2).
struct SwapMutation {
    std::uint64_t count;

    void mutate(const genome::permutation::Permutation& rep, genome::permutation::Order& genome,
                rng::StreamRng& rng) const;

    void write(compact::Writer& w) const { w.u64(count); }
    static compact::Decoded<SwapMutation> read(compact::Reader& r);
    bool operator==(const SwapMutation&) const = default;
};

static_assert(Mutate<BitFlip, genome::binary::Binary, genome::binary::Bits>);
static_assert(Mutate<UniformMutation, genome::integer::Integer, genome::integer::Integers>);
static_assert(Mutate<UniformMutation, genome::real::Real, genome::real::Reals>);
static_assert(Mutate<GaussianMutation, genome::real::Real, genome::real::Reals>);
static_assert(Mutate<PolynomialMutation, genome::real::Real, genome::real::Reals>);
static_assert(Mutate<SelfAdaptiveMutation, genome::adaptive::AdaptiveReal, genome::adaptive::AdaptiveReals>);
static_assert(Mutate<SwapMutation, genome::permutation::Permutation, genome::permutation::Order>);

}  // namespace varnexis::operators::mutate
