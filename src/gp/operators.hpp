// Tree crossovers and subtree mutation. Both crossovers exchange one subtree
// between two children in place, choosing only exchanges that keep both
// children within the representation's depth and size limits; both work on
// per-node summaries (`Shape`) computed once per call.
#pragma once

#include <cstdint>
#include <vector>

#include "compact.hpp"
#include "gp/representation.hpp"
#include "gp/tree.hpp"
#include "rng.hpp"

namespace varnexis::gp::operators {

using primitives::SetCore;
using primitives::Type;
using representation::Gp;
using representation::Limits;
using tree::Node;
using tree::Tree;

struct Shape {
    std::uint32_t depth = 0;
    std::uint32_t height = 0;
    std::uint32_t size = 1;
    Type ty = 0;
    bool function = false;
    friend bool operator==(const Shape&, const Shape&) = default;
};

std::vector<Shape> shapes(const SetCore& set, std::span<const Node> nodes);

namespace detail {
void subtree_crossover(const SetCore& set, const Limits& limits, double internal_rate, Tree& a, Tree& b,
                       rng::StreamRng& rng);
void one_point_crossover(const SetCore& set, const Limits& limits, Tree& a, Tree& b, rng::StreamRng& rng);
bool subtree_mutation(const SetCore& set, const Limits& limits, std::uint64_t max_depth, Tree& tree,
                      rng::StreamRng& rng);
// Replaces nodes [start, end) of `tree` with `with`.
void splice(Tree& tree, std::size_t start, std::size_t end, std::span<const Node> with);
}  // namespace detail

// Exchanges a subtree between the children; `internal_rate` is the chance that
// a crossover point is a function rather than a leaf.
struct SubtreeCrossover {
    double internal_rate = 0.9;

    template <class O>
    void crossover(const Gp<O>& gp, Tree& a, Tree& b, rng::StreamRng& rng) const {
        detail::subtree_crossover(gp.primitives(), gp.limits(), internal_rate, a, b, rng);
    }
    bool recombines() const noexcept { return true; }

    void write(compact::Writer& w) const { w.f64(internal_rate); }
    static compact::Decoded<SubtreeCrossover> read(compact::Reader& r) {
        VX_TRY(double rate, r.f64());
        return SubtreeCrossover{rate};
    }
    friend bool operator==(const SubtreeCrossover&, const SubtreeCrossover&) = default;
};

// Exchanges a subtree at a point of the two trees' common region (the nodes
// both reach by stepping into functions of equal argument types).
struct OnePointCrossover {
    template <class O>
    void crossover(const Gp<O>& gp, Tree& a, Tree& b, rng::StreamRng& rng) const {
        detail::one_point_crossover(gp.primitives(), gp.limits(), a, b, rng);
    }
    bool recombines() const noexcept { return true; }

    void write(compact::Writer&) const {}
    static compact::Decoded<OnePointCrossover> read(compact::Reader&) { return OnePointCrossover{}; }
    friend bool operator==(const OnePointCrossover&, const OnePointCrossover&) = default;
};

// Replaces a random subtree by a newly grown one of the same type.
struct SubtreeMutation {
    std::uint64_t max_depth = 4;

    template <class O>
    bool apply(const Gp<O>& gp, Tree& tree, rng::StreamRng& rng) const {
        return detail::subtree_mutation(gp.primitives(), gp.limits(), max_depth, tree, rng);
    }

    void write(compact::Writer& w) const { w.u64(max_depth); }
    static compact::Decoded<SubtreeMutation> read(compact::Reader& r) {
        VX_TRY(std::uint64_t d, r.u64());
        return SubtreeMutation{d};
    }
    friend bool operator==(const SubtreeMutation&, const SubtreeMutation&) = default;
};

}  // namespace varnexis::gp::operators
