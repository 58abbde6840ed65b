// The extras of an evaluation (gradient, inequality constraint values and
// their Jacobian) and the views through which they travel between the engine,
// the fitness function and the algorithm. Nothing here owns memory: the engine
// owns the buffers, these are borrowed writable views of them.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "error.hpp"

namespace varnexis::engine {

// What a fitness function can supply.
struct Provided {
    std::size_t constraints = 0;  // m: inequality constraint values it can fill
    bool gradient = false;
    bool jacobian = false;
    // The Jacobian is usable only together with at least one constraint.
    bool has_jacobian() const noexcept { return constraints > 0 && jacobian; }
};

// Which extras one ask wants.
struct Wants {
    bool gradient = false;
    bool constraint_values = false;
    bool jacobian = false;
    bool any() const noexcept { return gradient || constraint_values || jacobian; }
};

}  // namespace varnexis::engine

namespace varnexis::engine::extras {

using View = std::optional<std::span<double>>;

// The extras of one evaluation; a view is present exactly when it is wanted.
struct Extras {
    View gradient;           // n values
    View constraint_values;  // m values
    View jacobian;           // m*n values, row-major by constraint
};

// The extras of a whole ask, one row per candidate in candidate order.
struct BatchExtras {
    View gradients;
    View constraint_values;
    View jacobians;
    std::size_t genes = 0;        // n
    std::size_t constraints = 0;  // m when constraint values or the Jacobian are wanted, else 0

    // The extras of row i; views past a buffer's end (or whose bounds overflow) are absent.
    Extras get(std::size_t i) const noexcept {
        constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
        auto row = [i](const View& buf, std::size_t width) -> View {
            if (!buf) return std::nullopt;
            std::size_t start, end;
            if (__builtin_mul_overflow(i, width, &start) || __builtin_add_overflow(start, width, &end)) return std::nullopt;
            if (end > buf->size()) return std::nullopt;
            return buf->subspan(start, width);
        };
        std::size_t w;
        if (__builtin_mul_overflow(constraints, genes, &w)) w = kMax;
        return Extras{row(gradients, genes), row(constraint_values, constraints), row(jacobians, w)};
    }
};

}  // namespace varnexis::engine::extras

namespace varnexis::engine {

// Cuts the three buffers into `count` per-candidate extras, for row-parallel
// evaluation (disjoint rows need no locking), into `out` (its storage is
// reused). A buffer shorter than count rows breaks the engine's sizing and
// aborts.
inline void rows_into(std::vector<extras::Extras>& out, const Wants& wants, const std::size_t (&widths)[3],
                      std::span<double> gradients, std::span<double> constraint_values,
                      std::span<double> jacobians, std::size_t count) {
    out.clear();
    out.reserve(count);
    std::span<double> bufs[3] = {gradients, constraint_values, jacobians};
    const bool wanted[3] = {wants.gradient, wants.constraint_values, wants.jacobian};
    for (std::size_t k = 0; k < count; ++k) {
        extras::View v[3];
        for (int e = 0; e < 3; ++e) {
            if (widths[e] == 0 && !wanted[e]) continue;
            if (bufs[e].size() < widths[e]) internal_error("an extras buffer is shorter than its rows");
            auto r = bufs[e].first(widths[e]);
            bufs[e] = bufs[e].subspan(widths[e]);
            if (wanted[e]) v[e] = r;
        }
        out.push_back(extras::Extras{v[0], v[1], v[2]});
    }
}

// As rows_into, in a new list of exactly `count` elements.
inline std::vector<extras::Extras> rows(const Wants& wants, const std::size_t (&widths)[3], std::span<double> gradients,
                                        std::span<double> constraint_values, std::span<double> jacobians,
                                        std::size_t count) {
    std::vector<extras::Extras> out;
    rows_into(out, wants, widths, gradients, constraint_values, jacobians, count);
    return out;
}

}  // namespace varnexis::engine
