// Expression trees, stored flat in prefix order: each function node is followed
// by its argument subtrees, first argument first. A tree holds only indices
// into its primitive set, so every operation that needs arities or names takes
// the set beside it. Nothing here builds linked nodes: every walk is one pass
// over the sequence with one small stack.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "compact.hpp"
#include "gp/primitives.hpp"
#include "individual.hpp"

namespace varnexis::gp::evaluate {
class Columns;
struct NothingGiven;
}

namespace varnexis::gp::tree {

using primitives::SetCore;
using primitives::Type;

class Node {
public:
    enum class Kind : std::uint8_t { Primitive = 0, Constant = 1 };

    Node() = default;
    static constexpr Node primitive(std::uint32_t index) noexcept {
        Node n;
        n.kind_ = Kind::Primitive;
        n.index_ = index;
        return n;
    }
    static constexpr Node constant(Type ty, double value) noexcept {
        Node n;
        n.kind_ = Kind::Constant;
        n.ty_ = ty;
        n.value_ = value;
        return n;
    }

    Kind kind() const noexcept { return kind_; }
    bool is_constant() const noexcept { return kind_ == Kind::Constant; }
    std::uint32_t index() const noexcept { return index_; }
    Type ty() const noexcept { return ty_; }
    double value() const noexcept { return value_; }

    // Arguments of the node: its primitive's for a primitive, none for a constant.
    std::size_t arity(const SetCore& set) const { return is_constant() ? 0 : set.arity(index_); }
    Type result_type(const SetCore& set) const { return is_constant() ? ty_ : set.returns(index_); }

    // Constants compare by bit pattern: 0.0 and -0.0 differ, a NaN equals itself.
    friend bool operator==(const Node& a, const Node& b) noexcept {
        if (a.kind_ != b.kind_) return false;
        if (a.kind_ == Kind::Primitive) return a.index_ == b.index_;
        return a.ty_ == b.ty_ && std::bit_cast<std::uint64_t>(a.value_) == std::bit_cast<std::uint64_t>(b.value_);
    }

    // {"Primitive":0} or {"Constant":{"ty":0,"value":0.5}}
    void write_json(std::string& out) const;

    void write(compact::Writer& w) const {
        w.variant(static_cast<std::uint32_t>(kind_));
        if (kind_ == Kind::Primitive) {
            w.u32(index_);
        } else {
            w.u16(ty_);
            w.f64(value_);
        }
    }
    static compact::Decoded<Node> read(compact::Reader& r) {
        VX_TRY(std::uint32_t kind, r.variant(2));
        if (kind == 0) {
            VX_TRY(std::uint32_t index, r.u32());
            return primitive(index);
        }
        VX_TRY(Type ty, r.u16());
        VX_TRY(double value, r.f64());
        return constant(ty, value);
    }

private:
    Kind kind_ = Kind::Primitive;
    Type ty_ = 0;
    std::uint32_t index_ = 0;
    double value_ = 0;
};

// Calls visit(depth) for every node in order; the root has depth 0.
template <class Visit>
void for_each_depth(const SetCore& set, std::span<const Node> nodes, Visit&& visit) {
    std::vector<std::uint64_t> pending{0};
    for (const Node& n : nodes) {
        if (pending.empty()) internal_error("a tree of this primitive set");
        std::uint64_t d = pending.back();
        pending.pop_back();
        visit(d);
        if (!n.is_constant()) pending.insert(pending.end(), set.arity(n.index()), d + 1);
    }
}

class Tree {
public:
    Tree() = default;
    explicit Tree(std::vector<Node> nodes) : nodes(std::move(nodes)) {}

    std::size_t size() const noexcept { return nodes.size(); }
    bool empty() const noexcept { return nodes.empty(); }

    std::uint64_t depth(const SetCore& set) const;
    // One past the last node of the subtree that starts at i.
    std::size_t subtree_end(const SetCore& set, std::size_t i) const;

    // The tree's value at every point of the pool's sample (see gp/evaluate.hpp).
    template <class Set, class Apply, class Given = evaluate::NothingGiven>
    std::span<const double> evaluate_columns(const Set& set, evaluate::Columns& pool, Apply&& apply,
                                             Given&& given = Given{}) const;
    // The tree's value over single values (such as words of 64 cases).
    template <class V, class Set, class Apply, class Constant>
    V evaluate(const Set& set, std::vector<V>& scratch, Apply&& apply, Constant&& constant) const;

    void assign_from(const Tree& other) { nodes.assign(other.nodes.begin(), other.nodes.end()); }

    template <class H>
    void hash_words(H& h) const {
        h.word(nodes.size());
        for (const Node& n : nodes) {
            if (n.is_constant()) {
                h.word(1);
                h.word(n.ty());
                h.word(std::bit_cast<std::uint64_t>(n.value()));
            } else {
                h.word(0);
                h.word(n.index());
            }
        }
    }
    // The byte sequence that byte-oriented hashers are fed: the count, then per
    // node its variant byte and fields, little-endian.
    std::vector<std::uint8_t> hash_bytes() const;

    // {"nodes":[...]}
    void write_json(std::string& out) const;

    void write(compact::Writer& w) const {
        w.usize(nodes.size());
        for (const Node& n : nodes) n.write(w);
    }
    static compact::Decoded<Tree> read(compact::Reader& r) {
        VX_TRY(auto nodes, r.sequence<Node>([](compact::Reader& rr) { return Node::read(rr); }));
        return Tree(std::move(nodes));
    }

    friend bool operator==(const Tree&, const Tree&) = default;

    std::vector<Node> nodes;
};

// The number form of a constant: 3.0, 0.5, 1e-5, 2.5e20, -0.0.
std::string number_text(double v);

// The one-line text of a tree: add(mul(x, x), 0.5).
class Display {
public:
    Display(const Tree& tree, const SetCore& set) : tree_(tree), set_(set) {}
    void write(std::string& out) const;
    std::string str() const {
        std::string s;
        write(s);
        return s;
    }

private:
    const Tree& tree_;
    const SetCore& set_;
};

inline std::string to_text(const Tree& tree, const SetCore& set) { return Display(tree, set).str(); }

// One node as Python shows it.
struct NodeView {
    std::string_view kind;  // "function", "terminal" or "constant"
    std::string name;
    std::size_t arity;
    std::string type;
    std::optional<double> value;
};
NodeView view(const SetCore& set, const Node& node);

// Unevaluated individuals of age 0, one per tree, in order.
template <class S = fitness::Fitness>
std::vector<individual::Individual<Tree, S>> to_individuals(std::vector<Tree> trees) {
    std::vector<individual::Individual<Tree, S>> out;
    out.reserve(trees.size());
    for (auto& t : trees) out.emplace_back(std::move(t));
    return out;
}

// For hash sets of trees: a keyed word hash, consistent with tree equality.
struct TreeHash {
    std::uint64_t key = 0;
    std::size_t operator()(const Tree& t) const noexcept;
};

}  // namespace varnexis::gp::tree
