/*
 * Gives a gp tree its Python class, Tree, with text, JSON, pickling, equality and hashing, and
 * evaluates it on data. A Tree object owns its nodes and shares its primitive set by handle,
 * because the nodes name primitives by index and cannot be read without the set. Evaluation takes
 * one of two paths: built-in primitives run over whole columns in C++ and fill a numpy array,
 * while a user's primitives are Python callables invoked node by node. Trees read back from JSON
 * pass check_whole before they become objects. The hash functions at the end also serve
 * PrimitiveSet.
 */
#include "trees/tree_object.hpp"
#include "guard.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <cstring>
#include <new>
#include <string>

#include <structmember.h>

#include "args.hpp"
#include "config/gp_forms.hpp"
#include "config/json.hpp"
#include "float_text.hpp"
#include "gp/evaluate.hpp"
#include "gp/representation.hpp"
#include <fmt/format.h>
#include "trees/primitive_set.hpp"
#include "read_failure.hpp"
#include "stack.hpp"

namespace varnexis_py::trees {

namespace {

// tree_object constructs both C++ members in place and tree_dealloc destroys them by hand; a new
// member has to be added in both functions.
struct TreeObject {
    PyObject_HEAD
    Tree tree;
    SetHandle set;
};

// The five fields are owned references. They are null from allocation until node_object fills
// them, so node_dealloc has to accept nulls.
struct NodeObject {
    PyObject_HEAD
    PyObject* kind;
    PyObject* name;
    PyObject* arity;
    PyObject* type;
    PyObject* value;
};

TreeObject& self_of(PyObject* self) { return *reinterpret_cast<TreeObject*>(self); }

// The members go before tp_free releases their memory, and the instance's reference to its heap
// type is dropped last.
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
    // Passes on the exception tree_str has set.
    if (!text) return nullptr;
    // `%R` applies repr to the text, so the result has quotes, as in Tree('add(x, 0.5)').
    return PyUnicode_FromFormat("Tree(%R)", text.get());
}

PyObject* display(PyObject* self, PyObject*) { return tree_str(self); }

PyObject* depth(PyObject* self, void*) {
    const TreeObject& t = self_of(self);
    // Worked out from the nodes at each access rather than stored; the set is needed to know how
    // many children a node has.
    return PyLong_FromUnsignedLongLong(t.tree.depth(*t.set));
}

py::Ref node_object(const Set& set, const varnexis::gp::tree::Node& node) {
    PyObject* type = node_type();
    if (type == nullptr) return {};
    // node_type hands out a new reference, which this Ref gives back on return. The instance is
    // unaffected, since tp_alloc takes a reference of its own for a heap type.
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
    // None gets a new reference so that each field is owned and node_dealloc can treat them alike.
    n->value = v.value ? PyFloat_FromDouble(*v.value) : Py_NewRef(Py_None);
    // One test after all five is enough: if one is null, dropping self runs node_dealloc, which
    // releases the others.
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
        // PyTuple_SET_ITEM takes over the reference, hence release. A failure on a later node
        // drops the tuple together with the nodes already in it.
        PyTuple_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), node.release());
    }
    return out.release();
}

// Writes the nodes only. The set is not in this text, which is why `_from_json` asks for both.
PyObject* tree_json(PyObject* self, PyObject*) {
    std::string out;
    self_of(self).tree.write_json(out);
    return text_object(out);
}

// The set does not enter the hash. Trees with the same nodes over different sets collide, and
// tree_richcompare separates them.
Py_hash_t tree_hash(PyObject* self) {
    const std::vector<std::uint8_t> bytes = self_of(self).tree.hash_bytes();
    return python_hash(siphash13(bytes));
}

PyObject* tree_richcompare(PyObject* self, PyObject* other, int op) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    bool equal = false;
    // tree_of doubles as the class test: any other object gives null and compares unequal. Once it
    // succeeds, set_of below cannot be null.
    if (const Tree* o = tree_of(other)) {
        const TreeObject& a = self_of(self);
        const SetHandle& other_set = *set_of(other);
        // Nodes are compared first, then the handles; the costly comparison of whole sets runs
        // only when the nodes match and the handles differ.
        equal = a.tree == *o && (a.set == other_set || *a.set == *other_set);
    }
    if (op == Py_NE) equal = !equal;
    return PyBool_FromLong(equal ? 1 : 0);
}

// ---- evaluate

bool any_user(const Set& set) {
    for (const auto& p : set.primitives())
        if (p.value.user() != nullptr) return true;
    return false;
}

// One Boolean function over columns: anything but 0 is true, results are 1 or 0.
void logic_columns(const Logic& op, std::span<const std::span<const double>> args,
                   std::span<const std::vector<double>> inputs, std::span<double> out) {
    // NaN differs from 0 and so counts as true, while -0.0 equals 0 and counts as false.
    auto truth = [](double v) { return v != 0.0; };
    auto as = [](bool b) { return b ? 1.0 : 0.0; };
    // args[k] is the column of the k-th child. For If with 0, 5 and 3 in a row, the condition is
    // false, so the third value decides and the result is 1. Input has no children and reads
    // inputs at its own index.
    for (std::size_t i = 0; i < out.size(); ++i) {
        switch (op.kind()) {
            case Logic::Kind::And: out[i] = as(truth(args[0][i]) && truth(args[1][i])); break;
            case Logic::Kind::Or: out[i] = as(truth(args[0][i]) || truth(args[1][i])); break;
            case Logic::Kind::Nand: out[i] = as(!(truth(args[0][i]) && truth(args[1][i]))); break;
            case Logic::Kind::Nor: out[i] = as(!truth(args[0][i]) && !truth(args[1][i])); break;
            case Logic::Kind::Not: out[i] = as(!truth(args[0][i])); break;
            case Logic::Kind::If: out[i] = as(truth(args[0][i]) ? truth(args[1][i]) : truth(args[2][i])); break;
            case Logic::Kind::Input: out[i] = as(truth(inputs[op.index()][i])); break;
        }
    }
}

// The variable columns and the column pool of Tree.evaluate on this thread.
// The columns are kept with a copy of the x they came from: a population is
// evaluated tree by tree on one x, and comparing its bytes costs far less
// than transposing it again.
struct EvaluationScratch {
    // One vector per variable, indexed as variables[column][row].
    std::vector<std::vector<double>> variables;
    std::vector<double> source;  // x, row by row, as the columns were made from it
    varnexis::gp::evaluate::Columns pool;
};

// Scratch of up to this many values (8 MiB) is kept for the next call.
constexpr std::size_t kKeptScratchValues = std::size_t{1} << 20;

// The scratch is thread-local, so threads evaluating at the same time work on columns of their
// own.
EvaluationScratch& evaluation_scratch() {
    thread_local EvaluationScratch scratch;
    return scratch;
}

// Converts x to contiguous doubles, checks its shape against the set, transposes it into columns
// unless they are already there, evaluates the tree over them and copies the outcome into a new
// array.
PyObject* evaluate_builtin(const TreeObject& t, PyObject* x) {
    const Set& set = *t.set;
    // The whole set is tested, not just the nodes: one user primitive rules out this path even if
    // the tree does not use it.
    if (any_user(set))
        return py::raise(PyExc_ValueError, "a tree of your own primitives is evaluated with evaluate(x, functions), "
                                           "functions mapping each function's name to a callable");
    // The two zeros put no limit on the number of dimensions, so the shape is checked below. Lists
    // and integer arrays are converted to doubles here.
    py::Ref array = py::Ref::steal(PyArray_FROMANY(x, NPY_DOUBLE, 0, 0, NPY_ARRAY_DEFAULT));
    if (!array) return nullptr;
    auto* a = reinterpret_cast<PyArrayObject*>(array.get());
    const int nd = PyArray_NDIM(a);
    if (nd != 1 && nd != 2) {
        // Only the opening bracket is added here; the closing one is part of the message's format
        // text.
        std::string shape = "[";
        for (int i = 0; i < nd; ++i) shape += (i ? ", " : "") + std::to_string(PyArray_DIM(a, i));
        return py::raise(PyExc_ValueError, fmt::format("x is a 2-D array, a point per row, or a 1-D array of one "
                                                       "variable, not of shape {}]", shape));
    }
    const std::size_t rows = static_cast<std::size_t>(PyArray_DIM(a, 0));
    const std::size_t cols = nd == 1 ? 1 : static_cast<std::size_t>(PyArray_DIM(a, 1));
    // Ends up as the highest variable or input index in the set plus one: indexes 0 and 2 need
    // three columns. It depends on the set and not on the variables this tree uses. Further
    // columns in x are allowed.
    std::size_t needed = 0;
    bool logic_only = true;
    for (const auto& p : set.primitives()) {
        if (const Math* m = p.value.math(); m != nullptr && m->kind() == Math::Kind::Variable)
            needed = std::max<std::size_t>(needed, m->index() + std::size_t{1});
        if (const Logic* l = p.value.logic(); l != nullptr && l->kind() == Logic::Kind::Input)
            needed = std::max<std::size_t>(needed, l->index() + std::size_t{1});
        // A single primitive that is not a Logic one makes the result an array of doubles instead
        // of bools.
        logic_only = logic_only && p.value.logic() != nullptr;
    }
    if (cols < needed)
        return py::raise(PyExc_ValueError,
                         fmt::format("the tree's set has {} variables, but x has {} columns", needed, cols));
    npy_intp dims[1] = {static_cast<npy_intp>(rows)};
    py::Ref result = py::Ref::steal(PyArray_SimpleNew(1, dims, logic_only ? NPY_BOOL : NPY_DOUBLE));
    if (!result) return nullptr;
    void* data = PyArray_DATA(reinterpret_cast<PyArrayObject*>(result.get()));
    // The array is C-contiguous (NPY_ARRAY_DEFAULT): row r, column c is at r * cols + c.
    const auto* x_data = static_cast<const double*>(PyArray_DATA(a));
    {
        // Nothing below calls into Python, so the thread's scratch cannot be
        // taken twice; it is kept between calls unless the sample is large.
        EvaluationScratch& scratch = evaluation_scratch();
        auto& columns = scratch.variables;
        const std::size_t values = rows * cols;
        // Equal value counts are not enough, since 2 by 6 and 3 by 4 both hold 12 values, so
        // columns and rows are compared too. The sizes are tested before memcmp, which reads that
        // many bytes from both sides. The tests for zero avoid columns[0] and memcmp when there is
        // no data.
        const bool same_x = columns.size() == cols && scratch.source.size() == values &&
                            (cols == 0 || columns[0].size() == rows) &&
                            (values == 0 || std::memcmp(scratch.source.data(), x_data, values * sizeof(double)) == 0);
        if (!same_x) {
            columns.resize(cols);
            for (auto& column : columns) column.resize(rows);
            // Row by row: x is read once, in its own order.
            for (std::size_t r = 0; r < rows; ++r)
                for (std::size_t c = 0; c < cols; ++c) columns[c][r] = x_data[r * cols + c];
            // The copy must match the columns just filled, or a later call would take stale
            // columns for the current x.
            scratch.source.assign(x_data, x_data + values);
        }
        py::Detached detached;
        auto& pool = scratch.pool;
        pool.prepare(rows);
        // The first callback computes a node's column from its children's columns. The second
        // offers a column that already exists, such as a variable's, and answers with an empty
        // span for operations that are not Math.
        auto view = t.tree.evaluate_columns(
            set, pool, [&](const Op& op, std::span<const std::span<const double>> args, std::span<double> out) {
                if (const Math* m = op.math()) Math::apply_columns(*m, args, columns, out);
                else if (const Logic* l = op.logic()) logic_columns(*l, args, columns, out);
                else std::fill(out.begin(), out.end(), std::numeric_limits<double>::quiet_NaN());
            },
            [&](const Op& op) {
                const Math* m = op.math();
                return m != nullptr ? Math::given_column(*m, columns, rows) : std::span<const double>();
            });
        // A bool array holds one byte per value, so the doubles are turned into 0 or 1 one at a
        // time; for numbers the bytes are copied unchanged. Both finish before the scratch below
        // can be replaced, as the view may refer to its columns.
        if (logic_only) {
            auto* b = static_cast<npy_bool*>(data);
            for (std::size_t i = 0; i < view.size(); ++i) b[i] = view[i] != 0.0;
        } else if (!view.empty()) {
            std::memcpy(data, view.data(), view.size() * sizeof(double));
        }
        // The variables and the copy of x each take cols * rows values, hence 2 * cols. With 3
        // columns, 10 pool columns and 60000 rows, 16 * 60000 = 960000 values are kept; at 100000
        // rows the 1600000 exceed 1048576 and are dropped.
        if ((2 * cols + pool.columns.size()) * rows > kKeptScratchValues) scratch = EvaluationScratch{};
    }
    return result.release();
}

// Whether an object is a mapping as Python code sees it: a dict, or any
// instance of `collections.abc.Mapping` (registered or derived). Objects that
// merely have `__getitem__` are not. -1 with the exception set.
int is_mapping(PyObject* object) {
    // A dict is recognised directly, which saves the import in that case.
    if (PyDict_Check(object)) return 1;
    py::Ref abc = py::Ref::steal(PyImport_ImportModule("collections.abc"));
    if (!abc) return -1;
    py::Ref mapping = py::Ref::steal(PyObject_GetAttrString(abc.get(), "Mapping"));
    if (!mapping) return -1;
    return PyObject_IsInstance(object, mapping.get());
}

// Collects one Python value for each primitive, a callable or a terminal's data, and then runs the
// nodes from last to first on a stack of results. No numpy conversion is applied to what the
// callables return.
PyObject* evaluate_user(const TreeObject& t, PyObject* x, PyObject* functions) {
    const Set& set = *t.set;
    // The mirror of the test in evaluate_builtin: here each primitive in the set has to be a
    // user's own.
    for (const auto& p : set.primitives())
        if (p.value.user() == nullptr)
            return py::raise(PyExc_ValueError,
                             "functions are for trees of your own primitives: varnexis evaluates its own, with "
                             "evaluate(x)");
    const int functions_mapping = is_mapping(functions);
    // is_mapping has three answers, and a negative one means an exception is pending that must not
    // be replaced by the message below.
    if (functions_mapping < 0) return nullptr;
    if (functions_mapping == 0)
        return py::raise(PyExc_ValueError, "functions is a mapping of each function's name to a callable");
    const std::size_t terminals = set.terminal_names().size();
    const int x_mapping = is_mapping(x);
    if (x_mapping < 0) return nullptr;
    const bool mapping = x_mapping == 1;
    std::vector<py::Ref> columns;
    if (!mapping) {
        py::Ref numpy = py::Ref::steal(PyImport_ImportModule("numpy"));
        if (!numpy) return nullptr;
        py::Ref array = py::Ref::steal(PyObject_CallMethod(numpy.get(), "asarray", "O", x));
        if (!array) return nullptr;
        py::Ref ndim_object = py::Ref::steal(PyObject_GetAttrString(array.get(), "ndim"));
        if (!ndim_object) return nullptr;
        const long ndim = PyLong_AsLong(ndim_object.get());
        // -1 could also be an ordinary result of PyLong_AsLong, so only a pending exception proves
        // a failure.
        if (ndim == -1 && PyErr_Occurred()) return nullptr;
        if (ndim == 1) {
            // The whole array is the single column, so this form suits a set with exactly one
            // terminal; other counts are refused below.
            columns.push_back(array);
        } else if (ndim == 2) {
            // Iterating over an array goes along its first axis, so iterating over the transpose
            // yields x column by column.
            py::Ref transposed = py::Ref::steal(PyObject_GetAttrString(array.get(), "T"));
            if (!transposed) return nullptr;
            py::Ref it = py::Ref::steal(PyObject_GetIter(transposed.get()));
            if (!it) return nullptr;
            while (py::Ref item = py::Ref::steal(PyIter_Next(it.get()))) columns.push_back(std::move(item));
            // PyIter_Next returns null both at the end and on an error; the pending exception
            // tells them apart.
            if (PyErr_Occurred()) return nullptr;
        } else {
            return py::raise(PyExc_ValueError, "x is a mapping of each terminal's name to its values, a 2-D array "
                                               "with a column per terminal, or a 1-D array of one terminal");
        }
        // The count has to match exactly, whereas evaluate_builtin accepts spare columns.
        if (columns.size() != terminals)
            return py::raise(PyExc_ValueError, fmt::format("the tree's set has {} terminals, but x has {} columns",
                                                           terminals, columns.size()));
    }
    // Filled in the order of the set's primitives, so a node's index finds its entry directly.
    // Each function must be present in the mapping even if this tree does not call it.
    std::vector<py::Ref> values;
    values.reserve(set.primitives().size());
    std::size_t next = 0;
    for (const auto& p : set.primitives()) {
        if (!p.is_terminal()) {
            py::Ref f = py::Ref::steal(PyMapping_GetItemString(functions, p.name.c_str()));
            if (!f) {
                // Whatever the lookup raised is replaced by a ValueError that names the function.
                PyErr_Clear();
                return py::raise(PyExc_ValueError, fmt::format("functions has no function `{}`", p.name));
            }
            values.push_back(std::move(f));
        } else if (!mapping) {
            // Terminals take the columns in the order of the set. The count check above keeps next
            // within range.
            values.push_back(columns[next++]);
        } else {
            py::Ref v = py::Ref::steal(PyMapping_GetItemString(x, p.name.c_str()));
            if (!v) {
                PyErr_Clear();
                return py::raise(PyExc_ValueError, fmt::format("x has no value for the terminal `{}`", p.name));
            }
            values.push_back(std::move(v));
        }
    }
    // The nodes are in prefix order, so walking backwards finishes a function's children before
    // the function. For sub(x, 2) the nodes are sub, x, 2: first 2 is pushed, then x, and sub then
    // takes x as its first argument and 2 as its second.
    std::vector<py::Ref> stack;
    for (std::size_t i = t.tree.size(); i-- > 0;) {
        const auto& node = t.tree.nodes[i];
        if (node.is_constant()) {
            py::Ref v = py::Ref::steal(PyFloat_FromDouble(node.value()));
            if (!v) return nullptr;
            stack.push_back(std::move(v));
            continue;
        }
        const auto& prim = set.primitive(node.index());
        if (prim.is_terminal()) {
            stack.push_back(values[node.index()]);
            continue;
        }
        const std::size_t k = prim.args.size();
        // Too few results means that the nodes do not form a tree of this set, which is an
        // internal error and not the caller's mistake.
        if (stack.size() < k) varnexis::internal_error("a valid tree of its set");
        py::Ref arguments = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(k)));
        if (!arguments) return nullptr;
        // The first child was pushed last.
        for (std::size_t j = 0; j < k; ++j) {
            // release hands the reference to the tuple, and pop_back then removes the emptied Ref.
            PyTuple_SET_ITEM(arguments.get(), static_cast<Py_ssize_t>(j), stack.back().release());
            stack.pop_back();
        }
        // Tested before each call because the user's callable may itself use a good deal of stack.
        if (!varnexis_py::stack::has_room_for_call()) return nullptr;
        py::Ref r = py::Ref::steal(PyObject_Call(values[node.index()].get(), arguments.get(), nullptr));
        if (!r) return nullptr;
        stack.push_back(std::move(r));
    }
    // Complete prefix nodes reduce to exactly one value, the root's.
    if (stack.size() != 1) varnexis::internal_error("a valid tree of its set");
    // Returned as it is: the root callable's own result, a float for a lone constant, or the
    // terminal's data itself for a lone terminal.
    return stack.back().release();
}

constexpr args::Param kEvaluateParams[] = {{"x", true}, {"functions", false}};
constexpr args::Signature kEvaluateSignature{"evaluate", kEvaluateParams};

// Leaving out functions and passing None mean the same and choose the built-in path. The choice
// rests on the argument alone; each path then checks whether the set suits it.
PyObject* evaluate(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[2];
    if (!args::parse(kEvaluateSignature, argv, nargs, kwnames, slots)) return nullptr;
    if (slots[1] == nullptr || slots[1] == Py_None) return evaluate_builtin(self_of(self), slots[0]);
    return evaluate_user(self_of(self), slots[0], slots[1]);
}

// Each access makes a new PrimitiveSet object around the same set, so two results are equal but
// not identical.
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
    // The set is read first because the tree can only be checked against it. Its exception is
    // already set on null.
    SetHandle set = set_from_json(set_text);
    if (!set) return nullptr;
    config::TextReader reader(tree_text);
    auto value = reader.value();
    if (!value) return stack::raise_read_failure("invalid tree: " + value.error().text());
    auto form = config::read_tree(*value);
    if (!form) return stack::raise_read_failure("invalid tree: " + reader.fix(std::move(form).error()).text());
    if (auto end = reader.finish(); !end) return stack::raise_read_failure("invalid tree: " + end.error().text());
    Tree tree = config::to_tree(*form);
    // Reading proves only that the JSON has the right form. The nodes are checked against the set
    // before an object exists, since evaluation uses their indexes without a further test.
    auto checked = check_whole(*set, tree);
    if (!checked) return py::raise(PyExc_ValueError, checked.error().message());
    return tree_object(std::move(tree), set).release();
}

// The pickle holds the set's text next to the tree's, so a tree can be restored on its own. Trees
// that shared one handle come back with separate sets, and comparing them then goes through the
// sets' contents.
PyObject* tree_reduce(PyObject* self, PyObject*) {
    py::Ref reader = py::Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "_from_json"));
    if (!reader) return nullptr;
    std::string set_text;
    self_of(self).set->write_json(set_text);
    std::string tree_text;
    self_of(self).tree.write_json(tree_text);
    // Each "s#" takes a pointer and a Py_ssize_t length. These are variable arguments, which are
    // not converted, so the casts have to give exactly that type.
    return Py_BuildValue("(O(s#s#))", reader.get(), set_text.data(), static_cast<Py_ssize_t>(set_text.size()),
                         tree_text.data(), static_cast<Py_ssize_t>(tree_text.size()));
}

// `_from_json` is static so that unpickling can call it without a tree. As in the set's table, the
// flags decide how Python calls a function and must agree with its signature.
PyMethodDef kTreeMethods[] = {
    {"display", guard::guarded<display>, METH_NOARGS, "display($self)\n--\n\nThe tree as text, e.g. `add(mul(x, x), 0.5)`."},
    {"nodes", guard::guarded<nodes>, METH_NOARGS,
     "nodes($self)\n--\n\nThe nodes in prefix order: each function followed by its children's subtrees, in order."},
    {"_json", guard::guarded<tree_json>, METH_NOARGS, "_json($self)\n--\n\nThe tree's nodes as JSON, for a run's description."},
    {"_from_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<from_json>)),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "_from_json(set, tree)\n--\n\nThe tree of its JSON descriptions, as `_json` gives them."},
    {"__reduce__", guard::guarded<tree_reduce>, METH_NOARGS, "__reduce__($self)\n--\n\n"},
    {"evaluate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<evaluate>)), METH_FASTCALL | METH_KEYWORDS,
     "evaluate($self, x, functions=None)\n--\n\n"
     "The tree's values at points, on all of them at once: `x` holds a point per row, a value\n"
     "per variable (or input) in the order of the set's terminals, or for one variable a 1-D\n"
     "array of its values. Numbers for regression's primitives, bools for the Boolean ones.\n\n"
     "With `functions`, a tree of the user's own primitives: each function's callable, by\n"
     "name, called once per node, its children's values before it; the terminals' values from\n"
     "`x`, a mapping by name or an array as above, a column per terminal."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kTreeGetSet[] = {
    {"depth", guard::guarded<depth>, nullptr, "The depth: 0 for a single node.", nullptr},
    {"primitives", guard::guarded<primitives>, nullptr, "The primitive set.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The length is filled in for both the sequence and the mapping protocol, but no item access is,
// so len(tree) works and tree[0] does not.
PyType_Slot kTreeSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(tree_dealloc)},
    {Py_tp_methods, kTreeMethods},
    {Py_tp_getset, kTreeGetSet},
    {Py_tp_str, reinterpret_cast<void*>(guard::guarded<tree_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(guard::guarded<tree_repr>)},
    {Py_tp_hash, reinterpret_cast<void*>(guard::guarded<tree_hash>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(guard::guarded<tree_richcompare>)},
    {Py_sq_length, reinterpret_cast<void*>(guard::guarded<tree_length>)},
    {Py_mp_length, reinterpret_cast<void*>(guard::guarded<tree_length>)},
    {Py_tp_doc, const_cast<char*>("A tree of `vx.gp`: its nodes and its primitive set.")},
    {0, nullptr},
};

// With instantiation disallowed and no base-type flag, Tree objects come from tree_object alone
// and have exactly this type, which tree_of relies on.
PyType_Spec kTreeSpec = {
    "varnexis._varnexis.Tree",
    sizeof(TreeObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    kTreeSlots,
};

// Py_XDECREF skips the fields that were not yet filled when node_object gave up. The fields hold
// only strings, numbers and None, so no reference cycle can form and the class needs no garbage
// collector support.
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

// `%U` demands a str object, which node_object ensures for kind, name and type. The arity is an
// int and goes through `%S`.
PyObject* node_repr(PyObject* self) {
    auto* n = reinterpret_cast<NodeObject*>(self);
    return PyUnicode_FromFormat("Node(kind='%U', name='%U', arity=%S, type='%U')", n->kind, n->name, n->arity,
                                n->type);
}

// T_OBJECT_EX would raise AttributeError for a null field, and READONLY keeps Python code from
// replacing the values.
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

// There are no comparison or hash slots, so nodes compare by identity: two calls of nodes() give
// unequal objects for the same position.
PyType_Slot kNodeSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(node_dealloc)},
    {Py_tp_members, kNodeMembers},
    {Py_tp_repr, reinterpret_cast<void*>(guard::guarded<node_repr>)},
    {Py_tp_doc, const_cast<char*>(
                    "A node of a tree, as `Tree.nodes` gives it: its kind (\"function\", \"terminal\" or \"constant\"),\n"
                    "its name (a constant's value as the tree's text writes it), its number of children, its type\n"
                    "and a constant's value (None for a function or terminal).")},
    {0, nullptr},
};

// The part before the last dot becomes the class's __module__, so Node presents itself as a member
// of varnexis.gp.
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

// A class that failed to be made stays null in its static, and only the first attempt leaves
// Python's own exception. This supplies one for later calls; what names the class in the message.
PyObject* new_ref(PyTypeObject* type, const char* what) {
    if (type == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_RuntimeError, "the %s class could not be made", what);
        return nullptr;
    }
    Py_INCREF(type);
    return reinterpret_cast<PyObject*>(type);
}

// b has to lie between 1 and 63, because with 0 the right shift would be by 64 bits, which C++
// leaves undefined.
std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

}  // namespace

// Sets up a throwaway configuration around the set just to use its validate. Both limits are at
// kMaxLimit, so the tree is not held to the tighter limits of some run. If the configuration
// itself cannot be built, that error is returned instead.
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
    // The methods dereference the handle without testing it, so a null set is stopped here.
    if (!set) return py::Ref::steal(py::raise(PyExc_RuntimeError, "a tree without its primitive set"));
    PyTypeObject* type = tree_type_object();
    if (type == nullptr) return py::Ref::steal(new_ref(type, "Tree"));
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return {};
    // Both members have to be constructed before self can be released, since tree_dealloc destroys
    // the two of them unconditionally.
    new (&self_of(self).tree) Tree(std::move(tree));
    new (&self_of(self).set) SetHandle(set);
    return py::Ref::steal(self);
}

// Copies each tree, so the objects do not depend on the originals, while all of them share one set
// handle. The pointers must not be null. A null set is refused even when there are no trees.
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

// Relies on tree_of for the tests on null and class, and lends a pointer that is valid only while
// the object lives.
const SetHandle* set_of(PyObject* object) noexcept {
    if (tree_of(object) == nullptr) return nullptr;
    return &self_of(object).set;
}

// Only pointers are collected here; the trees are copied once, inside tree_tuple. Each call makes
// a new tuple with new objects.
py::Ref KeptTrees::genomes() const {
    std::vector<const Tree*> refs;
    refs.reserve(trees_.size());
    for (const Tree& t : trees_) refs.push_back(&t);
    return tree_tuple(refs, set_);
}

// SipHash-1-3: one round for each 8-byte word and three at the end. It takes no seed, so the same
// bytes give the same hash in every process.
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
        // Puts the word together lowest byte first, so the result does not depend on the machine's
        // byte order: the bytes 1, 2 and six zeros give 0x0201.
        for (int k = 0; k < 8; ++k) m |= std::uint64_t{bytes[i + k]} << (8 * k);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    // The last word has the length modulo 256 in its top byte and the 0 to 7 leftover bytes below
    // it. For 10 bytes, i is 8, two bytes fill the lowest 16 bits and the top byte is 10. It is
    // mixed in even when nothing is left over.
    std::uint64_t last = std::uint64_t{n & 0xff} << 56;
    for (std::size_t k = 0; i + k < n; ++k) last |= std::uint64_t{bytes[i + k]} << (8 * k);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    for (int r = 0; r < 3; ++r) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// Python reads -1 from a hash function as an error, so a hash with all bits set, which is -1 after
// the cast, becomes -2. Both classes pass their hash through here.
Py_hash_t python_hash(std::uint64_t h) noexcept {
    auto s = static_cast<Py_hash_t>(h);
    return s == -1 ? -2 : s;
}

}  // namespace varnexis_py::trees
