// The shape shared by the constrained test problems of fixed size: bounds
// given as runs of equal ranges, constraint values computed into fixed arrays
// (so that an evaluation folds them into a violation without allocating), and
// a stored best-known point. A problem type supplies its constants and its
// formulas; everything the interfaces ask of it is derived here.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "engine/extras.hpp"
#include "error.hpp"
#include "problems/problem.hpp"

namespace varnexis::problems::detail {

// `count` consecutive genes sharing the inclusive range [low, high].
struct Bound {
    double low, high;
    std::size_t count = 1;
};

// The representation of the bound runs in gene order. The tables are fixed
// and valid, so a refusal is a broken invariant.
inline Real bounds(std::span<const Bound> runs) {
    std::vector<genome::real::Range> list;
    for (const auto& b : runs) list.insert(list.end(), b.count, genome::real::Range{b.low, b.high});
    return expect(Real::make(list), "valid bounds");
}

// The genes of a genome numbered from 1, as the formulas are written: x[1] is
// gene 0. Built only after checking that the genome holds the genes read.
class Genes {
public:
    Genes(const Reals& genome, std::size_t n, std::string_view name) : p_(genome.genes.data()) {
        if (genome.size() < n)
            internal_error(fmt::format("index out of range: {} reads {} genes, got {}", name, n, genome.size()));
    }
    double operator[](std::size_t i) const noexcept { return p_[i - 1]; }

private:
    const double* p_;
};

// Copies the inequality values into the caller's buffer, whose length the
// engine sized from `provides`.
inline void write_values(const engine::extras::Extras& extras, std::span<const double> values) {
    if (!extras.constraint_values) return;
    std::span<double> out = *extras.constraint_values;
    if (out.size() != values.size())
        internal_error(fmt::format("a constraint buffer has a value per inequality (left: {}, right: {})",
                                   out.size(), values.size()));
    std::copy(values.begin(), values.end(), out.begin());
}

template <std::size_t N>
Optimum<Reals> one_point(const double (&point)[N], double value, bool proven) {
    Optimum<Reals> o;
    o.solutions.push_back(Reals{std::vector<double>(std::begin(point), std::end(point))});
    o.value = value;
    o.proven = proven;
    return o;
}

// Self supplies kName, kReference, kUrl (empty: no link), kGenes, kBounds,
// static `value(genome)`, static `values(genome)` (the M inequality values as
// a std::array) and, with equalities, static `equalities(genome)` (the P
// equality values) and `tolerance()`. Problems with equality constraints do
// not hand out their inequality values: an algorithm given only those would
// chase points that the equalities then rule out.
template <class Self, std::size_t M, std::size_t P = 0>
class Constrained : public RealProblem<ValueViolation> {
public:
    static constexpr std::size_t kInequalities = M, kEqualities = P;

    std::string_view name() const { return Self::kName; }
    Real representation() const { return bounds(Self::kBounds); }
    std::string_view reference() const { return Self::kReference; }
    std::optional<std::string_view> reference_url() const {
        if (Self::kUrl.empty()) return std::nullopt;
        return Self::kUrl;
    }

    Constraints constraints(const Reals& genome) const {
        Constraints c;
        if constexpr (M > 0) {
            auto g = Self::values(genome);
            c.inequalities.assign(g.begin(), g.end());
        }
        if constexpr (P > 0) {
            auto h = Self::equalities(genome);
            c.equalities.assign(h.begin(), h.end());
        }
        return c;
    }

    ValueViolation evaluate(const Reals& genome) const override {
        double f = Self::value(genome);
        return {f, violation(genome)};
    }

    engine::Provided provides() const override {
        if constexpr (P == 0) return {M, false, false};
        return {};
    }

    ValueViolation evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const override {
        if constexpr (P == 0) {
            auto g = Self::values(genome);
            write_values(extras, g);
            return {Self::value(genome), violation_of(g, {}, 0.0)};
        } else {
            return evaluate(genome);
        }
    }

protected:
    Constrained() = default;

    const Self& self() const noexcept { return static_cast<const Self&>(*this); }

    // The stored best-known point, value and flag of Self.
    static Optimum<Reals> stored() { return one_point(Self::kOptimum, Self::kOptimumValue, Self::kProven); }

private:
    double violation(const Reals& genome) const {
        std::array<double, M> g{};
        if constexpr (M > 0) g = Self::values(genome);
        if constexpr (P > 0) {
            auto h = Self::equalities(genome);
            return violation_of(g, h, self().tolerance());
        } else {
            return violation_of(g, {}, 0.0);
        }
    }
};

}  // namespace varnexis::problems::detail
