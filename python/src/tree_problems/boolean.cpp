/*
 * Gives Python two classes that score trees. BooleanProblem holds a truth-table problem and counts
 * the cases a tree gets wrong; WithSize wraps another fitness and pairs its value with the tree's
 * size. A call parses its arguments, checks the tree against the primitive set kept in the object,
 * and only then runs the native scoring, with the interpreter detached for error counts and
 * fitness values. Both classes are heap types created on first use. At the end, boolean_of and
 * with_size_of lend native callers the C++ values inside an instance, so the instance has to
 * outlive what they return.
 */
#include "tree_problems/boolean.hpp"
#include "guard.hpp"

#include <new>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "args.hpp"
#include "errors.hpp"
#include "gp/regression/problems.hpp"
#include "gp/primitives.hpp"
#include "trees/convert.hpp"
#include "trees/primitive_set.hpp"
#include "tree_problems/samples.hpp"

namespace varnexis_py::tree_problems {
namespace {

namespace boolean = varnexis::gp::boolean;
namespace gpp = varnexis::gp::primitives;

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;
// Shared by the methods and `__call__`; its single entry has to match the one-element `slots`
// array in single_tree.
constexpr args::Param kTreeParams[] = {{"tree", true}};

// The one tree argument of a method or a call, checked against `set`.
const Tree* single_tree(const char* function, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames,
                        const trees::SetHandle& set) {
    const args::Signature signature{function, kTreeParams};
    PyObject* slots[1];
    if (!args::parse(signature, argv, nargs, kwnames, slots)) return nullptr;
    PyObject* object = nullptr;
    if (!args::convert("tree", slots[0], object, to_tree)) return nullptr;
    return tree_in(object, set);
}

// `call` is destroyed on return while the tree pointer lives on, so it is `a` and `kw`, held by
// the interpreter for the whole call, that keep the tree object alive.
const Tree* called_tree(PyObject* a, PyObject* kw, const trees::SetHandle& set) {
    args::Call call;
    if (!args::from_call(a, kw, call)) return nullptr;
    return single_tree("__call__", call.argv.data(), call.nargs, call.names.get(), set);
}

// ---- BooleanProblem

struct BooleanObject {
    // The header must come first, because PyObject* and BooleanObject* are cast into each other.
    // The members after it are C++ objects that tp_alloc does not construct: boolean_new builds
    // them in place and boolean_dealloc destroys them.
    PyObject_HEAD
    std::optional<Boolean> problem;
    trees::SetHandle primitives;
};

BooleanObject& boolean_ref(PyObject* self) { return *reinterpret_cast<BooleanObject*>(self); }
// Dereferences the optional unchecked, which holds because boolean_new fills it before any
// instance is returned.
const boolean::Table& table(PyObject* self) { return table_of(*boolean_ref(self).problem); }

// The type is read first, since `self` is gone after tp_free, and released last, since an instance
// of a heap type owns a reference to its type.
void boolean_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    boolean_ref(self).~BooleanObject();
    type->tp_free(self);
    Py_DECREF(type);
}

// The core's own setting names become the class's.
std::string boolean_error(const varnexis::Error& error, std::string_view owner) {
    // With owner "Multiplexer", a setting `s` and a reason `r`, the message reads: invalid setting
    // `Multiplexer.s`: r.
    if (const auto* s = error.get_if<varnexis::error::InvalidSetting>())
        return fmt::format("invalid setting `{}.{}`: {}", owner, s->setting, s->reason);
    return errors::message(error);
}

// Every step that can fail comes before the allocation or is the allocation itself. An early
// return after it would leave an object whose members were never constructed, and its deallocation
// would run destructors on them.
PyObject* boolean_new(PyTypeObject* type, PyObject* a, PyObject* kw) {
    static constexpr args::Param kParams[] = {{"kind", true}, {"size", true}};
    static constexpr args::Signature kSignature{"BooleanProblem", kParams};
    args::Call call;
    if (!args::from_call(a, kw, call)) return nullptr;
    PyObject* slots[2];
    if (!args::parse(kSignature, call.argv.data(), call.nargs, call.names.get(), slots)) return nullptr;
    std::string kind;
    std::uint64_t size = 0;
    // The `||` stops at the first failed conversion, so `size` is not converted while an exception
    // about `kind` is pending.
    if (!args::convert("kind", slots[0], kind, args::to_str) || !args::convert("size", slots[1], size, args::to_u64))
        return nullptr;
    std::optional<Boolean> problem;
    // The match is exact and case-sensitive, and `size` changes meaning with it. A multiplexer of
    // size 3 has 3 address bits and 8 data bits, so 11 inputs and 2048 cases; even parity of size
    // 5 has 5 inputs and 32 cases.
    if (kind == "multiplexer") {
        auto made = boolean::Multiplexer::make(static_cast<std::size_t>(size));
        if (!made) return py::raise(PyExc_ValueError, boolean_error(made.error(), "Multiplexer"));
        problem.emplace(std::move(*made));
    } else if (kind == "even_parity") {
        auto made = boolean::EvenParity::make(static_cast<std::size_t>(size));
        if (!made) return py::raise(PyExc_ValueError, boolean_error(made.error(), "EvenParity"));
        problem.emplace(std::move(*made));
    } else {
        return py::raise(PyExc_ValueError, "no Boolean problem {}", gpp::quoted_name(kind));
    }
    // Has to run while `problem` still holds its table, before the move into the new object below.
    auto set = std::make_shared<const trees::Set>(trees::from_logic(table_of(*problem).primitives()));
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    auto* o = reinterpret_cast<BooleanObject*>(self);
    // Placement new, because the memory is only zero-filled: a plain assignment would treat it as
    // an already constructed optional.
    new (&o->problem) std::optional<Boolean>(std::move(problem));
    new (&o->primitives) trees::SetHandle(std::move(set));
    return self;
}

// No Python API may be used while `detached` is alive, and the caller must keep both the table and
// the tree alive. The count is computed before `detached` is destroyed, so the caller receives it
// attached again.
std::uint64_t count_errors(const boolean::Table& t, const Tree& tree) {
    py::Detached detached;
    return t.errors(tree);
}

PyObject* boolean_errors(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    const Tree* tree = single_tree("errors", argv, nargs, kwnames, boolean_ref(self).primitives);
    if (tree == nullptr) return nullptr;
    return PyLong_FromUnsignedLongLong(count_errors(table(self), *tree));
}

// The same count as `errors`, but as a float: 3 wrong cases give 3 there and 3.0 here.
PyObject* boolean_call(PyObject* self, PyObject* a, PyObject* kw) {
    const Tree* tree = called_tree(a, kw, boolean_ref(self).primitives);
    if (tree == nullptr) return nullptr;
    return PyFloat_FromDouble(static_cast<double>(count_errors(table(self), *tree)));
}

// PyList_SET_ITEM steals the reference to `w`, so it is not released here. If a later word fails,
// `list` drops the partly filled list; an empty span gives an empty list.
PyObject* word_list(std::span<const std::uint64_t> words) {
    py::Ref list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(words.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < words.size(); ++i) {
        PyObject* w = PyLong_FromUnsignedLongLong(words[i]);
        if (w == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), w);
    }
    return list.release();
}

PyObject* boolean_outputs(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    const Tree* tree = single_tree("outputs", argv, nargs, kwnames, boolean_ref(self).primitives);
    if (tree == nullptr) return nullptr;
    return word_list(table(self).outputs(*tree));
}

// Case 70, for example, is bit 6 of word 1, and the 2048 cases of the 11-input multiplexer fill 32
// words.
PyObject* boolean_targets(PyObject* self, PyObject*) { return word_list(table(self).targets()); }
PyObject* boolean_primitives(PyObject* self, PyObject*) {
    return trees::set_object(boolean_ref(self).primitives).release();
}
PyObject* boolean_inputs(PyObject* self, void*) { return PyLong_FromSize_t(table(self).inputs()); }
PyObject* boolean_cases(PyObject* self, void*) { return PyLong_FromSize_t(table(self).cases()); }
// get_if yields null when the variant holds another problem, which Python sees as None.
PyObject* boolean_address_bits(PyObject* self, void*) {
    const auto* m = std::get_if<boolean::Multiplexer>(&*boolean_ref(self).problem);
    if (m == nullptr) Py_RETURN_NONE;
    return PyLong_FromSize_t(m->address_bits);
}
PyObject* boolean_reference(PyObject*, void*) {
    // Both problems come from the same book.
    return text_object(varnexis::gp::regression::problems::koza1_reference());
}

// The type keeps pointers into this table, so it needs static storage, as do the getter and slot
// tables. The kFast flags must agree with the handlers' array-and-names parameters.
PyMethodDef kBooleanMethods[] = {
    {"errors", fast(guard::guarded<boolean_errors>), kFast,
     "errors($self, tree)\n--\n\nThe number of cases the tree gets wrong: the fitness, 0 at the optimum."},
    {"outputs", fast(guard::guarded<boolean_outputs>), kFast,
     "outputs($self, tree)\n--\n\nThe tree's outputs, as `targets` lays them out."},
    {"targets", guard::guarded<boolean_targets>, METH_NOARGS,
     "targets($self)\n--\n\nThe right outputs, 64 cases per word: case `c` at bit `c % 64` of word `c / 64`."},
    {"primitives", guard::guarded<boolean_primitives>, METH_NOARGS, "primitives($self)\n--\n\nThe paper's primitive set."},
    {nullptr, nullptr, 0, nullptr},
};

// The null setters make these attributes read-only.
PyGetSetDef kBooleanGetSet[] = {
    {"inputs", guard::guarded<boolean_inputs>, nullptr, "The number of inputs.", nullptr},
    {"cases", guard::guarded<boolean_cases>, nullptr, "The number of cases of the truth table, 2^inputs.", nullptr},
    {"address_bits", guard::guarded<boolean_address_bits>, nullptr, "The multiplexer's address bits, None for even parity.", nullptr},
    {"reference", guard::guarded<boolean_reference>, nullptr, "The source of the problem.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kBooleanSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(guard::guarded<boolean_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(boolean_dealloc)},
    {Py_tp_call, reinterpret_cast<void*>(guard::guarded<boolean_call>)},
    {Py_tp_methods, kBooleanMethods},
    {Py_tp_getset, kBooleanGetSet},
    {Py_tp_doc, const_cast<char*>("BooleanProblem(kind, size)\n--\n\nA Boolean problem of `gp::boolean`: Koza's "
                                  "multiplexer (\"multiplexer\", with its address\nbits) or even parity "
                                  "(\"even_parity\", with its inputs).")},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed, which is why boolean_of can compare
// types exactly.
PyType_Spec kBooleanSpec = {"varnexis._varnexis.BooleanProblem", sizeof(BooleanObject), 0, Py_TPFLAGS_DEFAULT,
                            kBooleanSlots};

// The static initializer runs once, and the reference it holds lasts for the process. The result
// can be null if creation failed, so users have to check it.
PyTypeObject* boolean_type_object() {
    static PyObject* type = PyType_FromSpec(&kBooleanSpec);
    return reinterpret_cast<PyTypeObject*>(type);
}

// ---- WithSize

struct WithSizeObject {
    PyObject_HEAD
    std::optional<TreeFitness> fitness;
    // The object as the caller passed it, kept for `repr` and the `fitness` getter; scoring uses
    // the native `fitness` above.
    PyObject* wrapped;  // owned
};

WithSizeObject& with_size_ref(PyObject* self) { return *reinterpret_cast<WithSizeObject*>(self); }

// Untracking comes first, so the garbage collector cannot traverse an object whose fields are
// being torn down.
void with_size_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    Py_CLEAR(with_size_ref(self).wrapped);
    with_size_ref(self).fitness.~optional();
    type->tp_free(self);
    Py_DECREF(type);
}

// Can run as soon as tp_alloc has tracked the object, before `wrapped` is set; the field is then
// still null from the zero-filled memory, and Py_VISIT skips null. The type is visited because the
// instance owns a reference to it.
int with_size_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(with_size_ref(self).wrapped);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

PyTypeObject* with_size_type_object();

PyObject* with_size_new(PyTypeObject* type, PyObject* a, PyObject* kw) {
    static constexpr args::Param kParams[] = {{"fitness", true}};
    static constexpr args::Signature kSignature{"WithSize", kParams};
    args::Call call;
    if (!args::from_call(a, kw, call)) return nullptr;
    PyObject* slots[1];
    if (!args::parse(kSignature, call.argv.data(), call.nargs, call.names.get(), slots)) return nullptr;
    PyObject* wrapped = slots[0];
    auto fitness = TreeFitness::from_object(wrapped);
    // Refuses both an object that is no known fitness and one that already carries the size, so
    // the size is never added twice.
    if (!fitness || fitness->with_size) {
        py::Ref repr = py::Ref::steal(PyObject_Repr(wrapped));
        if (!repr) return nullptr;
        // `text` views the string held by `repr`, which must therefore stay in scope until the
        // message is formatted.
        std::string_view text;
        if (!py::utf8(repr.get(), text)) return nullptr;
        return py::raise(PyExc_ValueError,
                         "WithSize takes a vx.gp.regression.Regression, a regression problem or a Boolean problem, "
                         "not {}",
                         text);
    }
    fitness->with_size = true;
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    auto* o = reinterpret_cast<WithSizeObject*>(self);
    new (&o->fitness) std::optional<TreeFitness>(std::move(*fitness));
    // The argument slot is only borrowed, so the object takes its own reference, released in
    // with_size_dealloc.
    Py_INCREF(wrapped);
    o->wrapped = wrapped;
    return self;
}

PyObject* with_size_call(PyObject* self, PyObject* a, PyObject* kw) {
    const TreeFitness& f = *with_size_ref(self).fitness;
    const Tree* tree = called_tree(a, kw, f.primitives);
    if (tree == nullptr) return nullptr;
    double values[2] = {0.0, 0.0};
    // Declared outside the block so that `detached` ends, and the interpreter is attached again,
    // before any Python object is built from the result.
    bool scored = false;
    {
        py::Detached detached;
        scored = f.values(*tree, values);
    }
    if (!scored) Py_RETURN_NONE;
    // Both parts are floats: a fitness of 0.25 on a 7-node tree gives (0.25, 7.0). A tree that
    // could not be scored has already returned None.
    return Py_BuildValue("(dd)", values[0], values[1]);
}

PyObject* with_size_repr(PyObject* self) {
    py::Ref inner = py::Ref::steal(PyObject_Repr(with_size_ref(self).wrapped));
    if (!inner) return nullptr;
    return PyUnicode_FromFormat("WithSize(%U)", inner.get());
}

PyObject* with_size_fitness(PyObject* self, void*) { return Py_NewRef(with_size_ref(self).wrapped); }

PyGetSetDef kWithSizeGetSet[] = {
    {"fitness", guard::guarded<with_size_fitness>, nullptr, "The fitness whose objectives are the first.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kWithSizeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(guard::guarded<with_size_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(with_size_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(with_size_traverse)},
    {Py_tp_call, reinterpret_cast<void*>(guard::guarded<with_size_call>)},
    {Py_tp_getset, kWithSizeGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(guard::guarded<with_size_repr>)},
    {Py_tp_doc, const_cast<char*>("WithSize(fitness)\n--\n\nA fitness of trees with the size as a second objective: "
                                  "`(fitness, number of nodes)`, both\nminimized, for NSGA-II.")},
    {0, nullptr},
};

// Takes part in garbage collection because `wrapped` is a Python object; the flag requires the
// traverse slot and the untracking in the deallocator.
PyType_Spec kWithSizeSpec = {"varnexis._varnexis.WithSize", sizeof(WithSizeObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, kWithSizeSlots};

PyTypeObject* with_size_type_object() {
    static PyObject* type = PyType_FromSpec(&kWithSizeSpec);
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

PyObject* boolean_problem_type() { return class_reference(boolean_type_object(), "BooleanProblem"); }
PyObject* with_size_type() { return class_reference(with_size_type_object(), "WithSize"); }

// A null or foreign object gives nullopt without raising, so the caller can go on to try other
// kinds. The two pointers borrow from `object` and are valid only while it lives.
std::optional<BooleanParts> boolean_of(PyObject* object) noexcept {
    PyTypeObject* type = boolean_type_object();
    if (object == nullptr || type == nullptr || Py_TYPE(object) != type) return std::nullopt;
    const BooleanObject& o = boolean_ref(object);
    return BooleanParts{&*o.problem, &o.primitives};
}

// Works like boolean_of, with null for a mismatch; the pointer leads into the instance itself.
const TreeFitness* with_size_of(PyObject* object) noexcept {
    PyTypeObject* type = with_size_type_object();
    if (object == nullptr || type == nullptr || Py_TYPE(object) != type) return nullptr;
    return &*with_size_ref(object).fitness;
}

}  // namespace varnexis_py::tree_problems
