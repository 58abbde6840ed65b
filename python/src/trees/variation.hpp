// The crossover and mutation of tree runs, made from the same configuration
// records as every other run's operators. The control handle uses the same
// two constructors for its writable settings, so a setting written during a
// run is accepted and refused exactly as in the configuration.
#pragma once

#include <variant>

#include "compact.hpp"
#include "config/operators.hpp"
#include "gp/mutations.hpp"
#include "gp/operators.hpp"
#include "gp/representation.hpp"
#include "operators/built.hpp"
#include "rng.hpp"
#include "trees/op.hpp"

namespace varnexis_py::trees {

using Gp = varnexis::gp::representation::Gp<Op>;
using varnexis::gp::tree::Tree;

class TreeCrossover {
public:
    using Subtree = varnexis::gp::operators::SubtreeCrossover;
    using OnePoint = varnexis::gp::operators::OnePointCrossover;
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };
    // The order is the stored variant index.
    using Variant = std::variant<Subtree, OnePoint, None>;

    static operators::Built<TreeCrossover> make(config::Crossover crossover);
    explicit TreeCrossover(Variant v) : v_(v) {}
    const Variant& variant() const noexcept { return v_; }

    void crossover(const Gp& gp, Tree& a, Tree& b, varnexis::rng::StreamRng& rng) const {
        if (const auto* s = std::get_if<Subtree>(&v_)) s->crossover(gp, a, b, rng);
        else if (const auto* o = std::get_if<OnePoint>(&v_)) o->crossover(gp, a, b, rng);
    }
    bool recombines() const noexcept { return !std::holds_alternative<None>(v_); }

    void write(varnexis::compact::Writer& w) const;
    static varnexis::compact::Decoded<TreeCrossover> read(varnexis::compact::Reader& r);
    friend bool operator==(const TreeCrossover&, const TreeCrossover&) = default;

private:
    Variant v_;
};

class TreeMutate {
public:
    using Single = varnexis::gp::mutations::TreeMutation;
    using Mix = varnexis::gp::mutations::Mutations;
    using Variant = std::variant<Single, Mix>;

    static operators::Built<TreeMutate> make(config::Mutate mutate);
    explicit TreeMutate(Variant v) : v_(std::move(v)) {}
    const Variant& variant() const noexcept { return v_; }

    void mutate(const Gp& gp, Tree& tree, varnexis::rng::StreamRng& rng) const {
        std::visit([&](const auto& m) { m.mutate(gp, tree, rng); }, v_);
    }

    void write(varnexis::compact::Writer& w) const;
    static varnexis::compact::Decoded<TreeMutate> read(varnexis::compact::Reader& r);
    friend bool operator==(const TreeMutate&, const TreeMutate&) = default;

private:
    Variant v_;
};

// One single (not mixed) mutation of a record.
operators::Built<varnexis::gp::mutations::TreeMutation> tree_mutation(const config::Mutate& mutate);

}  // namespace varnexis_py::trees
