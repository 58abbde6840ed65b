// The JSON forms of primitive sets and trees as a run configuration carries
// them: a tree genome's "primitives" and a genetic algorithm's
// "initial_genomes". They are read here as plain data; turning them into the
// tree core's values is `build_primitive_set`'s job (and, for trees, the job of
// whoever takes `initial_genomes` out of the record). The operations and the
// constants' distributions are read only then, so a set whose counts are wrong
// is refused before its primitives' values are looked at.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "config/frame.hpp"
#include "config/json.hpp"
#include "trees/op.hpp"

namespace varnexis_py::config {

// A type is a number below the set's count of types.
using TypeIndex = std::uint16_t;

struct PrimitiveForm {
    std::string name;
    BufferedValue value;  // the operation in its own JSON form, read by the set's builder
    std::vector<TypeIndex> args;
    TypeIndex returns = 0;
    bool operator==(const PrimitiveForm&) const = default;
};

// The four parts of a set, unchecked.
struct PrimitiveSetParts {
    std::vector<std::string> types;
    std::vector<PrimitiveForm> primitives;
    std::vector<std::pair<TypeIndex, BufferedValue>> constants;  // distribution in its own JSON form
    TypeIndex root = 0;
    bool operator==(const PrimitiveSetParts&) const = default;
};

// The built set a tree genome holds; shared read-only once built.
using PrimitiveSetHandle = trees::SetHandle;

// The description of a set: an object with "types", "primitives", "constants"
// and "root" (keys it does not know are skipped) or an array of those four.
Read<PrimitiveSetParts> read_primitive_set_parts(const BufferedValue& v);

// Builds and checks the set. A refusal is the core error's text on the setting
// "primitives"; an operation or a distribution that does not read is the JSON
// reader's error, which takes the position of `reader` when one is given (the
// reader of the whole text, standing after the set).
Read<PrimitiveSetHandle> build_primitive_set(PrimitiveSetParts parts, const TextReader* reader = nullptr);

// One operation in its JSON form: {"Math": ...}, {"Logic": ...} or {"User": k}.
Read<trees::Op> read_op(const BufferedValue& v);
// One distribution of ephemeral constants: {"Uniform":{"low","high"}},
// {"Integers":{"low","high"}}, {"Choice":[...]} or {"Normal":{"mean","deviation"}}.
Read<varnexis::gp::primitives::Constants> read_constants(const BufferedValue& v);

struct TreeNode {
    struct Constant {
        TypeIndex ty = 0;
        double value = 0;
        bool operator==(const Constant&) const = default;
    };
    std::variant<std::uint32_t, Constant> node;  // a primitive's index, or a constant
    bool operator==(const TreeNode&) const = default;
};

// A tree as its prefix-ordered node list; checked against a set only by its user.
struct TreeForm {
    std::vector<TreeNode> nodes;
    bool operator==(const TreeForm&) const = default;
};

// {"nodes": [...]} (other keys skipped) or [[...]].
Read<TreeForm> read_tree(const BufferedValue& v);
inline constexpr auto as_tree = [](const BufferedValue& v) { return read_tree(v); };

// The tree core's tree of a read form.
varnexis::gp::tree::Tree to_tree(const TreeForm& form);

}  // namespace varnexis_py::config
