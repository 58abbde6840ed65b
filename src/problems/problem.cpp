/*
 * Checks the length of a requested gradient before clearing it, so a problem can accumulate terms
 * with += and no stale values survive.
 */
#include "problems/problem.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace varnexis::problems {

std::span<double> gradient_buffer(const engine::extras::Extras& extras, std::size_t genes) {
    if (!extras.gradient) return {};
    std::span<double> g = *extras.gradient;
    if (g.size() != genes)
        internal_error(fmt::format("a gradient has a value per gene (left: {}, right: {})", g.size(), genes));
    std::fill(g.begin(), g.end(), 0.0);
    return g;
}

}  // namespace varnexis::problems
