// Evaluation of trees. Over columns: every subtree's value is a column with
// one entry per sample point, and each function node fills its result column
// in one pass over its argument columns. Columns come from a pool that keeps
// them between evaluations, so a thread that has evaluated one tree evaluates
// later ones of no greater need without allocating. Over single values: the
// same walk with a stack of values, for words of 64 Boolean cases.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "error.hpp"
#include "gp/tree.hpp"

namespace varnexis::gp::evaluate {

class Columns {
public:
    Columns() = default;
    explicit Columns(std::size_t points) : points(points) {}

    // Discards every column when the point count changes; keeps them otherwise.
    void prepare(std::size_t n);

    std::vector<std::vector<double>> columns;
    std::vector<std::uint32_t> free;
    std::vector<std::uint32_t> stack;
    std::size_t points = 0;
};

namespace detail {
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
// `points` values to fill.
template <class Set, class Apply>
std::span<const double> Tree::evaluate_columns(const Set& set, evaluate::Columns& pool, Apply&& apply) const {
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
        std::uint32_t out;
        if (free.empty()) {
            cols.emplace_back(pool.points, 0.0);
            out = static_cast<std::uint32_t>(cols.size() - 1);
        } else {
            out = free.back();
            free.pop_back();
        }
        std::span<double> target(cols[out]);
        if (n.is_constant()) {
            std::fill(target.begin(), target.end(), n.value());
        } else {
            const auto& prim = set.primitive(n.index());
            const std::size_t arity = prim.args.size();
            if (stack.size() < arity) internal_error("a tree of this primitive set");
            std::span<const std::span<const double>> args;
            const std::size_t top = stack.size() - 1;
            if (arity <= fixed.size()) {
                for (std::size_t a = 0; a < arity; ++a) fixed[a] = cols[stack[top - a]];
                args = std::span<const std::span<const double>>(fixed.data(), arity);
            } else {
                many.clear();
                for (std::size_t a = 0; a < arity; ++a) many.emplace_back(cols[stack[top - a]]);
                args = many;
            }
            apply(prim.value, args, target);
            free.insert(free.end(), stack.end() - static_cast<std::ptrdiff_t>(arity), stack.end());
            stack.resize(stack.size() - arity);
        }
        stack.push_back(out);
    }
    if (stack.size() != 1) internal_error("a tree of this primitive set");
    return cols[stack[0]];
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
