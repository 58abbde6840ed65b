// The multi-objective test problems behind one shape: the static interface a
// problem value offers, the object interface through which run-time code holds
// a problem for N objectives, the adapter between them, and the lattice and
// two-objective front helpers that the problems share to build their fronts.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "array_forms.hpp"
#include "genome/real.hpp"
#include "multi/scores.hpp"
#include "problems/problem.hpp"
#include "work_meter.hpp"

namespace varnexis::multi::problems {

using genome::real::Real;
using genome::real::Reals;
using varnexis::problems::Constraints;

template <std::size_t N>
using Point = std::array<double, N>;
template <std::size_t N>
using Front = std::vector<Point<N>>;

// The most points a front may be asked for; the problems API never passes more.
inline constexpr std::uint64_t kMaxFrontPoints = std::uint64_t{1} << 24;

// ---------------------------------------------------------------------------
// The static interface

// What a problem does not supply: no constraints, no known front and no ideal
// or nadir point. A problem type derives from it and hides what it knows.
// It also offers the plain form of the multi-objective fitness interface
// (`Value`, `is_batch`, `evaluate_batch`) around the problem's own `evaluate`,
// so the engine takes a problem value as its fitness directly.
template <class Self, class G, std::size_t N>
    requires array_forms::ObjectiveCount<N>
class Base {
public:
    static constexpr std::size_t kObjectives = N;
    using Genome = G;

    std::uint64_t constraint_count() const noexcept { return 0; }
    Constraints constraints(const G& genome) const {
        (void)genome;
        return {};
    }
    std::optional<Front<N>> optimal_front(std::uint64_t points) const {
        (void)points;
        return std::nullopt;
    }
    std::optional<Point<N>> ideal_point() const { return std::nullopt; }
    std::optional<Point<N>> nadir_point() const { return std::nullopt; }

    bool is_batch() const noexcept { return false; }
    template <class S = Self>
    auto evaluate_batch(std::span<const G* const> genomes) const {
        std::vector<typename S::Value> out;
        out.reserve(genomes.size());
        for (const G* g : genomes) out.push_back(static_cast<const S&>(*this).evaluate(*g));
        return out;
    }
};

// The value of an evaluation: either the N objectives alone, or a record with
// `objectives` and a `violation` for a constrained problem.
template <class V, std::size_t N>
concept ObjectiveValue =
    std::same_as<V, Point<N>> || requires(const V& v) {
        { v.objectives } -> std::convertible_to<const Point<N>&>;
        { v.violation } -> std::convertible_to<double>;
    };

template <class P, std::size_t N>
concept MultiProblem = requires(const P& p, std::uint64_t points) {
    requires P::kObjectives == N;
    { p.name() } -> std::convertible_to<std::string_view>;
    { p.reference() } -> std::convertible_to<std::string_view>;
    { p.reference_url() } -> std::same_as<std::optional<std::string_view>>;
    p.representation();
    { p.constraint_count() } -> std::convertible_to<std::uint64_t>;
    { p.optimal_front(points) } -> std::same_as<std::optional<Front<N>>>;
    { p.ideal_point() } -> std::same_as<std::optional<Point<N>>>;
    { p.nadir_point() } -> std::same_as<std::optional<Point<N>>>;
};

// A problem over real genomes that the adapter can hold.
template <class P, std::size_t N>
concept RealMultiProblem = MultiProblem<P, N> && requires(const P& p, const Reals& g) {
    { p.representation() } -> std::same_as<Real>;
    { p.constraints(g) } -> std::same_as<Constraints>;
    { p.evaluate(g) } -> ObjectiveValue<N>;
};

// The one rule by which every evaluation becomes scores: a NaN objective, a
// NaN violation or a negative one is the failed scores, silently; -0.0 is
// stored as +0.0.
template <std::size_t N, class V>
    requires ObjectiveValue<V, N>
scores::Scores<N> to_scores(const V& value) noexcept {
    if constexpr (std::same_as<V, Point<N>>)
        return scores::Scores<N>::constrained(value, 0.0);
    else
        return scores::Scores<N>::constrained(value.objectives, value.violation);
}

// ---------------------------------------------------------------------------
// The object interface and the adapter

template <std::size_t N>
    requires array_forms::ObjectiveCount<N>
class DynMultiProblem {
public:
    virtual std::string_view name() const = 0;
    virtual Real real() const = 0;
    virtual scores::Scores<N> evaluate(const Reals& genome) const = 0;
    virtual std::string_view reference() const = 0;
    virtual std::optional<std::string_view> reference_url() const = 0;
    virtual std::uint64_t constraint_count() const = 0;
    virtual Constraints constraints(const Reals& genome) const = 0;
    virtual std::optional<Front<N>> optimal_front(std::uint64_t points) const = 0;
    virtual std::optional<Point<N>> ideal_point() const = 0;
    virtual std::optional<Point<N>> nadir_point() const = 0;

    virtual ~DynMultiProblem() = default;

protected:
    DynMultiProblem() = default;
    DynMultiProblem(const DynMultiProblem&) = default;
    DynMultiProblem& operator=(const DynMultiProblem&) = default;
};

// Owns a problem value and forwards to it; holds nothing else.
template <class P, std::size_t N>
    requires RealMultiProblem<P, N>
class Boxed final : public DynMultiProblem<N> {
public:
    explicit Boxed(P problem) : problem_(std::move(problem)) {}

    std::string_view name() const override { return problem_.name(); }
    Real real() const override { return problem_.representation(); }
    scores::Scores<N> evaluate(const Reals& genome) const override { return to_scores<N>(problem_.evaluate(genome)); }
    std::string_view reference() const override { return problem_.reference(); }
    std::optional<std::string_view> reference_url() const override { return problem_.reference_url(); }
    std::uint64_t constraint_count() const override { return problem_.constraint_count(); }
    Constraints constraints(const Reals& genome) const override { return problem_.constraints(genome); }
    std::optional<Front<N>> optimal_front(std::uint64_t points) const override {
        return problem_.optimal_front(points);
    }
    std::optional<Point<N>> ideal_point() const override { return problem_.ideal_point(); }
    std::optional<Point<N>> nadir_point() const override { return problem_.nadir_point(); }

    const P& problem() const noexcept { return problem_; }

private:
    P problem_;
};

template <std::size_t N>
using BoxedProblem = std::unique_ptr<DynMultiProblem<N>>;

// For a problem generic in the objective count, instantiated for N directly.
template <std::size_t N, class P>
    requires RealMultiProblem<P, N>
BoxedProblem<N> boxed(P problem) {
    return std::make_unique<Boxed<P, N>>(std::move(problem));
}

// For a fixed-count problem: a box when its own count is N, none (null)
// otherwise, the value then being dropped.
template <std::size_t N, class P>
BoxedProblem<N> try_boxed(P problem) {
    if constexpr (P::kObjectives == N)
        return boxed<N>(std::move(problem));
    else
        return nullptr;
}

// ---------------------------------------------------------------------------
// Lattices

// C(n, k), or none when it passes 128 bits: the exact point count that the
// caller of das_dennis reports when it refuses a lattice.
std::optional<unsigned __int128> binomial_exact(std::uint64_t n, std::uint64_t k) noexcept;

// C(n, k), saturating at the largest 64-bit value so that searches over the
// division count always end.
std::uint64_t binomial(std::uint64_t n, std::uint64_t k) noexcept;

// The number of Das–Dennis points of N coordinates and `divisions` divisions,
// saturated as `binomial`.
inline std::uint64_t lattice_size(std::size_t n, std::uint64_t divisions) noexcept {
    return binomial(divisions + n - 1, n - 1);
}

// The smallest division count from 1 up whose lattice holds at least `count`
// points (count >= 1).
template <std::size_t N>
std::uint64_t smallest_divisions(std::uint64_t count) noexcept {
    std::uint64_t h = 1;
    while (lattice_size(N, h) < count) ++h;
    return h;
}

// Appends the lattice points whose first `depth` counts are fixed, the first
// coordinate varying slowest and the last taking what remains; false once
// the interrupt watch has stopped the call.
template <std::size_t N>
bool fill(std::array<std::uint64_t, N>& counts, std::size_t depth, std::uint64_t remaining, std::uint64_t divisions,
          Front<N>& out, interrupt::WorkMeter& meter) {
    if (depth == N - 1) {
        counts[N - 1] = remaining;
        Point<N> p;
        for (std::size_t j = 0; j < N; ++j)
            p[j] = static_cast<double>(counts[j]) / static_cast<double>(divisions);
        out.push_back(p);
        return !meter.stop_requested(N);
    }
    for (std::uint64_t c = 0; c <= remaining; ++c) {
        counts[depth] = c;
        if (!fill<N>(counts, depth + 1, remaining - c, divisions, out, meter)) return false;
    }
    return true;
}

// Every point of non-negative multiples of 1/divisions summing to 1. A
// lattice of millions of points takes a while: Ctrl-C stops it short, and the
// caller, which ends with the user's interrupt, discards what it got.
template <std::size_t N>
    requires array_forms::ObjectiveCount<N>
Front<N> das_dennis(std::uint64_t divisions) {
    Front<N> out;
    if (divisions == 0) return out;
    // Reserved whole, so that no copy of a long vector as it grows keeps
    // Ctrl-C waiting; a lattice past any front asked for grows as it goes.
    if (const std::uint64_t size = lattice_size(N, divisions); size <= kMaxFrontPoints * 4)
        out.reserve(static_cast<std::size_t>(size));
    const double d = static_cast<double>(divisions);
    interrupt::WorkMeter meter;
    if constexpr (N == 2) {
        for (std::uint64_t i = 0; i <= divisions; ++i) {
            out.push_back({static_cast<double>(i) / d, static_cast<double>(divisions - i) / d});
            if (meter.stop_requested(N)) break;
        }
    } else {
        std::array<std::uint64_t, N> counts{};
        fill<N>(counts, 0, divisions, divisions, out, meter);
    }
    return out;
}

// The points of `das_dennis<N>(divisions)` in its order and with its values,
// handed one at a time to `visit` (which returns false to end the walk)
// instead of stored: for searches that scan many large lattices.
template <std::size_t N, class Visit>
    requires(N >= 2)
void visit_lattice(std::uint64_t divisions, Visit visit) {
    if (divisions == 0) return;
    const double d = static_cast<double>(divisions);
    // counts[N - 1] is what the others leave of `divisions`.
    std::array<std::uint64_t, N> counts{};
    counts[N - 1] = divisions;
    for (;;) {
        Point<N> p;
        for (std::size_t j = 0; j < N; ++j) p[j] = static_cast<double>(counts[j]) / d;
        if (!visit(p)) return;
        if (counts[N - 1] > 0) {
            ++counts[N - 2];
            --counts[N - 1];
            continue;
        }
        // Nothing left over: the last non-zero count before the remainder
        // goes back to 0 and the one before it grows by one.
        std::size_t k = N - 2;
        while (k > 0 && counts[k] == 0) --k;
        if (k == 0) return;
        ++counts[k - 1];
        counts[N - 1] = counts[k] - 1;
        counts[k] = 0;
    }
}

// ---------------------------------------------------------------------------
// Two-objective front helpers

// n points picked evenly, by index, out of a dense ordered front (non-empty
// when n >= 1); points repeat when n exceeds the front's size.
Front<2> spread_over(const Front<2>& front, std::uint64_t n);

// One piece of a piecewise front: the curve from t = 0 to t = 1. A piece that
// is not closed stops short of t = 1, where the next piece starts.
struct Piece {
    std::function<Point<2>(double)> curve;
    bool closed = true;
};

// `points` samples shared among the pieces by their measured lengths (pieces
// of positive total length).
Front<2> pieces_front(std::span<const Piece> pieces, std::uint64_t points);

// The non-dominated points, ascending in the first objective.
Front<2> non_dominated(Front<2> points);

}  // namespace varnexis::multi::problems
