// Trees as Python objects: the `Tree` class (one tree and a share of the set
// that gives it meaning), the `Node` class of its node descriptions, and the
// conversions the runs use to hand trees to Python. Every object holds its own
// copy of its nodes, so later changes of a population never show in objects
// already handed out, and an object outlives its run.
#pragma once

#include "numpy.hpp"

#include <memory>
#include <span>
#include <vector>

#include "gp/tree.hpp"
#include "py.hpp"
#include "snapshot/snapshot.hpp"
#include "trees/op.hpp"

namespace varnexis_py::trees {

using varnexis::gp::tree::Tree;

// New references to the classes, made once per process; null with the exception set.
PyObject* tree_type();
PyObject* node_type();

// A new `Tree` object, or null with the exception set; RuntimeError "a tree
// without its primitive set" when `set` is empty.
py::Ref tree_object(Tree tree, const SetHandle& set);
// A tuple of new `Tree` objects in order; null with the exception set.
py::Ref tree_tuple(std::span<const Tree* const> trees, const SetHandle& set);

// The tree and set of a `Tree` object, or null when `object` is not one.
const Tree* tree_of(PyObject* object) noexcept;
const SetHandle* set_of(PyObject* object) noexcept;

// Whether a tree is a whole tree of the set, within the largest limits.
varnexis::Result<void> check_whole(const Set& set, const Tree& tree);

// The kept genomes of one snapshot of a tree run.
class KeptTrees final : public snapshot::Kept {
public:
    KeptTrees(std::vector<Tree> trees, SetHandle set) : trees_(std::move(trees)), set_(std::move(set)) {}
    py::Ref genomes() const override;

private:
    std::vector<Tree> trees_;
    SetHandle set_;
};

// SipHash-1-3 with a zero key: hashes that stay the same in every process.
std::uint64_t siphash13(std::span<const std::uint8_t> bytes) noexcept;
// A 64-bit hash as Python shows it: signed, with -1 (the error mark) made -2.
Py_hash_t python_hash(std::uint64_t h) noexcept;

}  // namespace varnexis_py::trees
