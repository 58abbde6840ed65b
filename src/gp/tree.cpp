/*
 * Measures, hashes and prints trees held as flat node lists in prefix order. Nesting isn't stored:
 * subtree_end() and Display::write() recover it by counting the arguments still owed, with arities
 * from the set, so the set has to match the tree. The JSON and byte forms need the nodes alone.
 */
#include "gp/tree.hpp"

#include <algorithm>

#include "engine/info.hpp"
#include "float_text.hpp"

namespace varnexis::gp::tree {

std::uint64_t Tree::depth(const SetCore& set) const {
    std::uint64_t deepest = 0;
    for_each_depth(set, nodes, [&](std::uint64_t d) { deepest = std::max(deepest, d); });
    return deepest;
}

std::size_t Tree::subtree_end(const SetCore& set, std::size_t i) const {
    // Counts the nodes still owed; each node settles one and adds its arity. For add(x, mul(x, y))
    // from 0 the count runs 2, 1, 2, 1, 0, so the result is 5, one past the end.
    std::size_t pending = 1;
    for (std::size_t k = i; k < nodes.size(); ++k) {
        pending += nodes[k].arity(set);
        if (--pending == 0) return k + 1;
    }
    internal_error("a subtree that ends inside its tree");
}

std::vector<std::uint8_t> Tree::hash_bytes() const {
    std::vector<std::uint8_t> out;
    auto put = [&](std::uint64_t v, int bytes) {
        // Lowest byte first, so the bytes don't depend on the machine's byte order.
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(nodes.size(), 8);
    for (const Node& n : nodes) {
        if (n.is_constant()) {
            out.push_back(1);
            put(n.ty(), 2);
            // Takes the bits, not the value, so 0.0 and -0.0 give different bytes.
            put(std::bit_cast<std::uint64_t>(n.value()), 8);
        } else {
            out.push_back(0);
            put(n.index(), 4);
        }
    }
    return out;
}

std::size_t TreeHash::operator()(const Tree& t) const noexcept {
    engine::info::GenomeHasher h;
    h.word(key);
    t.hash_words(h);
    return static_cast<std::size_t>(h.finish());
}

void Node::write_json(std::string& out) const {
    if (kind_ == Kind::Primitive) {
        out += "{\"Primitive\":";
        out += std::to_string(index_);
        out += '}';
        return;
    }
    out += "{\"Constant\":{\"ty\":";
    out += std::to_string(ty_);
    out += ",\"value\":";
    primitives::json_number(out, value_);
    out += "}}";
}

void Tree::write_json(std::string& out) const {
    out += "{\"nodes\":[";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (i) out += ',';
        nodes[i].write_json(out);
    }
    out += "]}";
}

std::string number_text(double v) { return text::debug(v); }

void Display::write(std::string& out) const {
    std::vector<std::size_t> open;  // remaining arguments of each open function
    for (const Node& n : tree_.nodes) {
        if (n.is_constant()) {
            out += number_text(n.value());
        } else if (n.index() >= set_.primitive_count()) {
            out += '#';
            out += std::to_string(n.index());
        } else {
            out += set_.name(n.index());
            std::size_t k = set_.arity(n.index());
            if (k > 0) {
                out += '(';
                open.push_back(k);
                continue;
            }
        }
        // Closing a function also finishes an argument of the one around it, hence the loop. In
        // f(g(x), y), x closes g, then f still owes one and gets a comma.
        while (!open.empty()) {
            if (--open.back() == 0) {
                out += ')';
                open.pop_back();
            } else {
                out += ", ";
                break;
            }
        }
    }
}

NodeView view(const SetCore& set, const Node& node) {
    if (node.is_constant())
        return NodeView{"constant", number_text(node.value()), 0, set.type_name(node.ty()), node.value()};
    std::size_t k = set.arity(node.index());
    return NodeView{k > 0 ? "function" : "terminal", set.name(node.index()), k,
                    set.type_name(set.returns(node.index())), std::nullopt};
}

}  // namespace varnexis::gp::tree
