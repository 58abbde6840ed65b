// Mutations of trees: five single mutations and a weighted mix of them. Each
// changes one tree in place, keeps it valid for the representation, and says
// whether it found a place to act; the mix uses that answer to try another.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "compact.hpp"
#include "error.hpp"
#include "gp/operators.hpp"
#include "gp/representation.hpp"
#include "operator/mutate.hpp"
#include "rng.hpp"

namespace varnexis::gp::mutations {

using operators::SubtreeMutation;
using primitives::SetCore;
using representation::Gp;
using representation::Limits;
using tree::Node;
using tree::Tree;

inline constexpr std::uint64_t kMaxMutations = std::uint64_t{1} << 24;

// How many different nodes may take this node's place in point mutation.
std::uint64_t replacements(const SetCore& set, const Node& node);
// One of those replacements, drawn uniformly.
Node replace(const SetCore& set, const Node& node, rng::StreamRng& rng);

// Replaces nodes picked by the mode with nodes of the same signature.
struct PointMutation {
    varnexis::operators::mutate::Mode mode = varnexis::operators::mutate::Mode::count(1);
    friend bool operator==(const PointMutation&, const PointMutation&) = default;
};

// Moves one constant by a step relative to its distribution.
struct ConstantMutation {
    double sigma = 0.1;
    friend bool operator==(const ConstantMutation&, const ConstantMutation&) = default;
};

struct Hoist {
    friend bool operator==(const Hoist&, const Hoist&) = default;
};
struct Shrink {
    friend bool operator==(const Shrink&, const Shrink&) = default;
};

namespace detail {
bool point(const SetCore& set, const PointMutation& m, Tree& tree, rng::StreamRng& rng);
bool hoist(const SetCore& set, Tree& tree, rng::StreamRng& rng);
bool shrink(const SetCore& set, Tree& tree, rng::StreamRng& rng);
bool constant(const SetCore& set, const ConstantMutation& m, Tree& tree, rng::StreamRng& rng);
}  // namespace detail

class TreeMutation {
public:
    using Variant = std::variant<SubtreeMutation, PointMutation, Hoist, Shrink, ConstantMutation>;

    TreeMutation() : v_(SubtreeMutation{}) {}
    template <class V>
        requires std::is_constructible_v<Variant, V&&>
    TreeMutation(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit, `TreeMutation(Hoist{})`

    const Variant& variant() const noexcept { return v_; }

    template <class O>
    bool apply(const Gp<O>& gp, Tree& tree, rng::StreamRng& rng) const {
        return apply_core(gp.primitives(), gp.limits(), tree, rng);
    }
    // The breeding loops' entry; they do not ask whether the mutation acted.
    template <class O>
    void mutate(const Gp<O>& gp, Tree& tree, rng::StreamRng& rng) const {
        (void)apply(gp, tree, rng);
    }
    bool apply_core(const SetCore& set, const Limits& limits, Tree& tree, rng::StreamRng& rng) const;

    void write(compact::Writer& w) const;
    static compact::Decoded<TreeMutation> read(compact::Reader& r);
    friend bool operator==(const TreeMutation&, const TreeMutation&) = default;

private:
    Variant v_;
};

class Mutations;

struct MutationsBuilder {
    std::vector<TreeMutation> mutations;
    std::vector<double> weights;

    MutationsBuilder& add(TreeMutation m, double weight) {
        mutations.push_back(std::move(m));
        weights.push_back(weight);
        return *this;
    }
    // Consumes the two lists.
    Result<Mutations> build();
};

// A weighted mix: draws one mutation in proportion to its weight and, when it
// finds no place to act, draws again among the ones not yet tried.
class Mutations {
public:
    const std::vector<TreeMutation>& mutations() const noexcept { return mutations_; }
    const std::vector<double>& weights() const noexcept { return weights_; }

    template <class O>
    bool apply(const Gp<O>& gp, Tree& tree, rng::StreamRng& rng) const {
        return apply_core(gp.primitives(), gp.limits(), tree, rng);
    }
    template <class O>
    void mutate(const Gp<O>& gp, Tree& tree, rng::StreamRng& rng) const {
        (void)apply(gp, tree, rng);
    }
    bool apply_core(const SetCore& set, const Limits& limits, Tree& tree, rng::StreamRng& rng) const;

    void write(compact::Writer& w) const;
    static compact::Decoded<Mutations> read(compact::Reader& r);
    friend bool operator==(const Mutations&, const Mutations&) = default;

private:
    friend struct MutationsBuilder;
    Mutations(std::vector<TreeMutation> m, std::vector<double> w) : mutations_(std::move(m)), weights_(std::move(w)) {}
    std::vector<TreeMutation> mutations_;
    std::vector<double> weights_;
};

}  // namespace varnexis::gp::mutations
