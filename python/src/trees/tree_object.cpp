#include "trees/tree_object.hpp"

#include <bit>
#include <cstring>
#include <new>
#include <string>

#include <structmember.h>

#include "args.hpp"
#include "config/gp_forms.hpp"
#include "config/json.hpp"
#include "float_text.hpp"
#include "gp/representation.hpp"
#include "trees/primitive_set.hpp"

namespace varnexis_py::trees {

namespace {

struct TreeObject {
    PyObject_HEAD
    Tree tree;
    SetHandle set;
};

struct NodeObject {
    PyObject_HEAD
    PyObject* kind;
    PyObject* name;
    PyObject* arity;
    PyObject* type;
    PyObject* value;
};

TreeObject& self_of(PyObject* self) { return *reinterpret_cast<TreeObject*>(self); }

void tree_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    self_of(self).tree.~Tree();
    self_of(self).set.~SetHandle();
    type->tp_free(self);
    Py_DECREF(type);
}

Py_ssize_t tree_length(PyObject* self) { return static_cast<Py_ssize_t>(self_of(self).tree.size()); }

PyObject* text_object(const std::string& s) {
    return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

PyObject* tree_str(PyObject* self) {
    const TreeObject& t = self_of(self);
    return text_object(varnexis::gp::tree::to_text(t.tree, *t.set));
}

PyObject* tree_repr(PyObject* self) {
    py::Ref text = py::Ref::steal(tree_str(self));
    if (!text) return nullptr;
    return PyUnicode_FromFormat("Tree(%R)", text.get());
}

PyObject* display(PyObject* self, PyObject*) { return tree_str(self); }

PyObject* depth(PyObject* self, void*) {
    const TreeObject& t = self_of(self);
    return PyLong_FromUnsignedLongLong(t.tree.depth(*t.set));
}

py::Ref node_object(const Set& set, const varnexis::gp::tree::Node& node) {
    PyObject* type = node_type();
    if (type == nullptr) return {};
    py::Ref type_ref = py::Ref::steal(type);
    auto* tp = reinterpret_cast<PyTypeObject*>(type);
    const auto v = varnexis::gp::tree::view(set, node);
    py::Ref self = py::Ref::steal(tp->tp_alloc(tp, 0));
    if (!self) return {};
    auto* n = reinterpret_cast<NodeObject*>(self.get());
    n->kind = PyUnicode_FromStringAndSize(v.kind.data(), static_cast<Py_ssize_t>(v.kind.size()));
    n->name = text_object(v.name);
    n->arity = PyLong_FromSize_t(v.arity);
    n->type = text_object(v.type);
    n->value = v.value ? PyFloat_FromDouble(*v.value) : Py_NewRef(Py_None);
    if (!n->kind || !n->name || !n->arity || !n->type || !n->value) return {};
    return self;
}

PyObject* nodes(PyObject* self, PyObject*) {
    const TreeObject& t = self_of(self);
    py::Ref out = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(t.tree.size())));
    if (!out) return nullptr;
    for (std::size_t i = 0; i < t.tree.size(); ++i) {
        py::Ref node = node_object(*t.set, t.tree.nodes[i]);
        if (!node) return nullptr;
        PyTuple_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), node.release());
    }
    return out.release();
}

PyObject* tree_json(PyObject* self, PyObject*) {
    std::string out;
    self_of(self).tree.write_json(out);
    return text_object(out);
}

Py_hash_t tree_hash(PyObject* self) {
    const std::vector<std::uint8_t> bytes = self_of(self).tree.hash_bytes();
    return python_hash(siphash13(bytes));
}

PyObject* tree_richcompare(PyObject* self, PyObject* other, int op) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    bool equal = false;
    if (const Tree* o = tree_of(other)) {
        const TreeObject& a = self_of(self);
        const SetHandle& other_set = *set_of(other);
        equal = a.tree == *o && (a.set == other_set || *a.set == *other_set);
    }
    if (op == Py_NE) equal = !equal;
    return PyBool_FromLong(equal ? 1 : 0);
}

PyObject* primitives(PyObject* self, void*) { return set_object(self_of(self).set).release(); }

constexpr args::Param kFromJsonParams[] = {{"set", true}, {"tree", true}};
constexpr args::Signature kFromJsonSignature{"_from_json", kFromJsonParams};

PyObject* from_json(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[2];
    if (!args::parse(kFromJsonSignature, argv, nargs, kwnames, slots)) return nullptr;
    std::string set_text;
    std::string tree_text;
    if (!args::convert("set", slots[0], set_text, args::to_str) ||
        !args::convert("tree", slots[1], tree_text, args::to_str))
        return nullptr;
    SetHandle set = set_from_json(set_text);
    if (!set) return nullptr;
    auto value = config::parse(tree_text);
    if (!value) return py::raise(PyExc_ValueError, "invalid tree: " + value.error().text());
    auto form = config::read_tree(*value);
    if (!form) return py::raise(PyExc_ValueError, "invalid tree: " + form.error().text());
    Tree tree = config::to_tree(*form);
    auto checked = check_whole(*set, tree);
    if (!checked) return py::raise(PyExc_ValueError, checked.error().message());
    return tree_object(std::move(tree), set).release();
}

PyObject* tree_reduce(PyObject* self, PyObject*) {
    py::Ref reader = py::Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "_from_json"));
    if (!reader) return nullptr;
    std::string set_text;
    self_of(self).set->write_json(set_text);
    std::string tree_text;
    self_of(self).tree.write_json(tree_text);
    return Py_BuildValue("(O(s#s#))", reader.get(), set_text.data(), static_cast<Py_ssize_t>(set_text.size()),
                         tree_text.data(), static_cast<Py_ssize_t>(tree_text.size()));
}

PyMethodDef kTreeMethods[] = {
    {"display", display, METH_NOARGS, "display($self)\n--\n\nThe tree as text, e.g. `add(mul(x, x), 0.5)`."},
    {"nodes", nodes, METH_NOARGS,
     "nodes($self)\n--\n\nThe nodes in prefix order: each function followed by its children's subtrees, in order."},
    {"_json", tree_json, METH_NOARGS, "_json($self)\n--\n\nThe tree's nodes as JSON, for a run's description."},
    {"_from_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(from_json)),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "_from_json(set, tree)\n--\n\nThe tree of its JSON descriptions, as `_json` gives them."},
    {"__reduce__", tree_reduce, METH_NOARGS, "__reduce__($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kTreeGetSet[] = {
    {"depth", depth, nullptr, "The depth: 0 for a single node.", nullptr},
    {"primitives", primitives, nullptr, "The primitive set.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kTreeSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(tree_dealloc)},
    {Py_tp_methods, kTreeMethods},
    {Py_tp_getset, kTreeGetSet},
    {Py_tp_str, reinterpret_cast<void*>(tree_str)},
    {Py_tp_repr, reinterpret_cast<void*>(tree_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(tree_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(tree_richcompare)},
    {Py_sq_length, reinterpret_cast<void*>(tree_length)},
    {Py_mp_length, reinterpret_cast<void*>(tree_length)},
    {Py_tp_doc, const_cast<char*>("A tree of `vx.gp`: its nodes and its primitive set.")},
    {0, nullptr},
};

PyType_Spec kTreeSpec = {
    "varnexis._varnexis.Tree",
    sizeof(TreeObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    kTreeSlots,
};

void node_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    auto* n = reinterpret_cast<NodeObject*>(self);
    Py_XDECREF(n->kind);
    Py_XDECREF(n->name);
    Py_XDECREF(n->arity);
    Py_XDECREF(n->type);
    Py_XDECREF(n->value);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* node_repr(PyObject* self) {
    auto* n = reinterpret_cast<NodeObject*>(self);
    return PyUnicode_FromFormat("Node(kind='%U', name='%U', arity=%S, type='%U')", n->kind, n->name, n->arity,
                                n->type);
}

PyMemberDef kNodeMembers[] = {
    {"kind", T_OBJECT_EX, offsetof(NodeObject, kind), READONLY,
     "\"function\", \"terminal\" or \"constant\"."},
    {"name", T_OBJECT_EX, offsetof(NodeObject, name), READONLY,
     "The primitive's name, or a constant's value as the tree's text writes it."},
    {"arity", T_OBJECT_EX, offsetof(NodeObject, arity), READONLY, "The number of children."},
    {"type", T_OBJECT_EX, offsetof(NodeObject, type), READONLY, "The name of the node's type."},
    {"value", T_OBJECT_EX, offsetof(NodeObject, value), READONLY,
     "A constant's value; None for a function or terminal."},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot kNodeSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(node_dealloc)},
    {Py_tp_members, kNodeMembers},
    {Py_tp_repr, reinterpret_cast<void*>(node_repr)},
    {Py_tp_doc, const_cast<char*>(
                    "A node of a tree, as `Tree.nodes` gives it: its kind (\"function\", \"terminal\" or \"constant\"),\n"
                    "its name (a constant's value as the tree's text writes it), its number of children, its type\n"
                    "and a constant's value (None for a function or terminal).")},
    {0, nullptr},
};

PyType_Spec kNodeSpec = {
    "varnexis.gp.Node",
    sizeof(NodeObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    kNodeSlots,
};

// Made on first use, attached, and kept for the life of the process.
PyTypeObject* tree_type_object() {
    static PyObject* type = PyType_FromSpec(&kTreeSpec);
    return reinterpret_cast<PyTypeObject*>(type);
}
PyTypeObject* node_type_object() {
    static PyObject* type = PyType_FromSpec(&kNodeSpec);
    return reinterpret_cast<PyTypeObject*>(type);
}

PyObject* new_ref(PyTypeObject* type, const char* what) {
    if (type == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_RuntimeError, "the %s class could not be made", what);
        return nullptr;
    }
    Py_INCREF(type);
    return reinterpret_cast<PyObject*>(type);
}

std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

}  // namespace

varnexis::Result<void> check_whole(const Set& set, const Tree& tree) {
    namespace rep = varnexis::gp::representation;
    // Any depth range the builder accepts will do: nothing is generated.
    const std::uint64_t d = set.min_depth(set.root()).value_or(0);
    auto gp = rep::GpBuilder<Op>{set, rep::Init::full(d, d), rep::kMaxLimit, rep::kMaxLimit}.build();
    if (!gp) return std::unexpected(std::move(gp.error()));
    return gp->validate(tree);
}

PyObject* tree_type() { return new_ref(tree_type_object(), "Tree"); }
PyObject* node_type() { return new_ref(node_type_object(), "Node"); }

py::Ref tree_object(Tree tree, const SetHandle& set) {
    if (!set) return py::Ref::steal(py::raise(PyExc_RuntimeError, "a tree without its primitive set"));
    PyTypeObject* type = tree_type_object();
    if (type == nullptr) return py::Ref::steal(new_ref(type, "Tree"));
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return {};
    new (&self_of(self).tree) Tree(std::move(tree));
    new (&self_of(self).set) SetHandle(set);
    return py::Ref::steal(self);
}

py::Ref tree_tuple(std::span<const Tree* const> trees, const SetHandle& set) {
    if (!set) return py::Ref::steal(py::raise(PyExc_RuntimeError, "a tree without its primitive set"));
    py::Ref out = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(trees.size())));
    if (!out) return {};
    for (std::size_t i = 0; i < trees.size(); ++i) {
        py::Ref t = tree_object(*trees[i], set);
        if (!t) return {};
        PyTuple_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), t.release());
    }
    return out;
}

const Tree* tree_of(PyObject* object) noexcept {
    PyTypeObject* type = tree_type_object();
    if (object == nullptr || type == nullptr || Py_TYPE(object) != type) return nullptr;
    return &self_of(object).tree;
}

const SetHandle* set_of(PyObject* object) noexcept {
    if (tree_of(object) == nullptr) return nullptr;
    return &self_of(object).set;
}

py::Ref KeptTrees::genomes() const {
    std::vector<const Tree*> refs;
    refs.reserve(trees_.size());
    for (const Tree& t : trees_) refs.push_back(&t);
    return tree_tuple(refs, set_);
}

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) noexcept {
    std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                  v3 = 0x7465646279746573ULL;
    auto round = [&] {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    };
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t m = 0;
        for (int k = 0; k < 8; ++k) m |= std::uint64_t{bytes[i + k]} << (8 * k);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    std::uint64_t last = std::uint64_t{n & 0xff} << 56;
    for (std::size_t k = 0; i + k < n; ++k) last |= std::uint64_t{bytes[i + k]} << (8 * k);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    for (int r = 0; r < 3; ++r) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

Py_hash_t python_hash(std::uint64_t h) noexcept {
    auto s = static_cast<Py_hash_t>(h);
    return s == -1 ? -2 : s;
}

}  // namespace varnexis_py::trees
