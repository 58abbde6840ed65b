// How the spare-genome pool of the multi-objective algorithms reaches a
// tree's node buffer, for NSGA-II over trees. Kept apart from the tree itself
// so that only the units breeding trees that way see the pool.
#pragma once

#include <cstddef>

#include "gp/tree.hpp"
#include "multi/breed.hpp"

namespace varnexis::multi::breed {

template <>
struct GenomeBuffer<gp::tree::Tree> {
    static std::size_t length(const gp::tree::Tree& t) noexcept { return t.nodes.size(); }
    static std::size_t capacity(const gp::tree::Tree& t) noexcept { return t.nodes.capacity(); }
    static void clear_and_reserve(gp::tree::Tree& t, std::size_t n) {
        t.nodes.clear();
        t.nodes.reserve(n);
    }
};

}  // namespace varnexis::multi::breed
