// Evaluation of trees. Over columns: every subtree's value is a column with
// one entry per sample point, and each function node fills its result column
// in one pass over its argument columns. Columns come from a pool that keeps
// them between evaluations, so a thread that has evaluated one tree evaluates
// later ones of no greater need without allocating; a leaf whose values exist
// already (a variable of the sample) is read where it is, not copied. Over
// single values: the same walk with a stack of values, for words of 64
// Boolean cases.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "error.hpp"
#include "gp/tree.hpp"

namespace varnexis::gp::evaluate {

// A subtree's value on the evaluation stack: a column of the pool, or values
// the caller gave for a leaf (column kGiven), which are never written.
struct Slot {
    static constexpr std::uint32_t kGiven = UINT32_MAX;
    std::span<const double> values;
    std::uint32_t column;
};

class Columns {
public:
    Columns() = default;
    explicit Columns(std::size_t points) : points(points) {}

    // Discards every column when the point count changes; keeps them otherwise.
    void prepare(std::size_t n);

    std::vector<std::vector<double>> columns;
    std::vector<std::uint32_t> free;
    std::vector<Slot> stack;
    std::size_t points = 0;
};

// For evaluations without given leaves: every leaf is filled by apply.
struct NothingGiven {
    template <class Op>
    std::span<const double> operator()(const Op&) const noexcept {
        return {};
    }
};

namespace detail {
// std::fill two values per step: a constant's column is filled at every
// evaluation, and the compiler leaves the plain loop one value wide.
inline void fill_pairs(std::span<double> out, double value) {
    using Pair = double __attribute__((vector_size(16)));
    const Pair pair = {value, value};
    std::size_t i = 0;
    for (; i + 2 <= out.size(); i += 2) std::memcpy(out.data() + i, &pair, sizeof pair);
    if (i < out.size()) out[i] = value;
}

// The calling thread's pool, marked borrowed until released; taking it twice
// on one thread is a programming error.
Columns& take_thread_columns();
void release_thread_columns() noexcept;
}  // namespace detail

// Runs f(pool) with the calling thread's pool prepared for `points` points.
template <class F>
decltype(auto) with_thread_columns(std::size_t points, F&& f) {
    struct Release {
        ~Release() { detail::release_thread_columns(); }
    };
    Columns& pool = detail::take_thread_columns();
    Release release;
    pool.prepare(points);
    return std::forward<F>(f)(pool);
}

}  // namespace varnexis::gp::evaluate

namespace varnexis::gp::tree {

// apply(op, args, out): args are read-only views, first argument first; out has
// `points` values to fill. given(op) -> span: the values of a leaf that exist
// already and outlive the evaluation, or an empty span to have apply fill it.
template <class Set, class Apply, class Given>
std::span<const double> Tree::evaluate_columns(const Set& set, evaluate::Columns& pool, Apply&& apply,
                                               Given&& given) const {
    using evaluate::Slot;
    auto& cols = pool.columns;
    auto& free = pool.free;
    auto& stack = pool.stack;
    stack.clear();
    free.clear();
    for (std::size_t i = cols.size(); i-- > 0;) free.push_back(static_cast<std::uint32_t>(i));
    std::array<std::span<const double>, 4> fixed;
    std::vector<std::span<const double>> many;
    for (std::size_t k = nodes.size(); k-- > 0;) {
        const Node& n = nodes[k];
        const auto* prim = n.is_constant() ? nullptr : &set.primitive(n.index());
        if (prim != nullptr && prim->args.empty()) {
            if (std::span<const double> values = given(prim->value); !values.empty()) {
                stack.push_back({values, Slot::kGiven});
                continue;
            }
        }
        std::uint32_t out;
        if (free.empty()) {
            cols.emplace_back(pool.points, 0.0);
            out = static_cast<std::uint32_t>(cols.size() - 1);
        } else {
            out = free.back();
            free.pop_back();
        }
        std::span<double> target(cols[out]);
        if (prim == nullptr) {
            evaluate::detail::fill_pairs(target, n.value());
        } else {
            const std::size_t arity = prim->args.size();
            if (stack.size() < arity) internal_error("a tree of this primitive set");
            std::span<const std::span<const double>> args;
            const std::size_t top = stack.size() - 1;
            if (arity <= fixed.size()) {
                for (std::size_t a = 0; a < arity; ++a) fixed[a] = stack[top - a].values;
                args = std::span<const std::span<const double>>(fixed.data(), arity);
            } else {
                many.clear();
                for (std::size_t a = 0; a < arity; ++a) many.emplace_back(stack[top - a].values);
                args = many;
            }
            apply(prim->value, args, target);
            for (std::size_t a = stack.size() - arity; a < stack.size(); ++a)
                if (stack[a].column != Slot::kGiven) free.push_back(stack[a].column);
            stack.resize(stack.size() - arity);
        }
        stack.push_back({target, out});
    }
    if (stack.size() != 1) internal_error("a tree of this primitive set");
    return stack[0].values;
}

// apply(op, args) -> V with args first argument first; constant(value) -> V.
template <class V, class Set, class Apply, class Constant>
V Tree::evaluate(const Set& set, std::vector<V>& scratch, Apply&& apply, Constant&& constant) const {
    scratch.clear();
    for (std::size_t k = nodes.size(); k-- > 0;) {
        const Node& n = nodes[k];
        if (n.is_constant()) {
            scratch.push_back(constant(n.value()));
            continue;
        }
        const auto& prim = set.primitive(n.index());
        const std::size_t arity = prim.args.size();
        if (scratch.size() < arity) internal_error("a tree of this primitive set");
        auto first = scratch.end() - static_cast<std::ptrdiff_t>(arity);
        std::reverse(first, scratch.end());
        V v = apply(prim.value, std::span<const V>(scratch.data() + (scratch.size() - arity), arity));
        scratch.resize(scratch.size() - arity);
        scratch.push_back(std::move(v));
    }
    if (scratch.size() != 1) internal_error("a tree of this primitive set");
    V result = std::move(scratch.back());
    scratch.clear();
    return result;
}

}  // namespace varnexis::gp::tree
