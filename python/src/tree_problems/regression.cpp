/*
 * Exposes symbolic regression to Python as two classes, one wrapping a core regression and one
 * wrapping a built-in benchmark, plus a module function that builds primitive sets. Each method
 * parses its arguments, checks that the tree belongs to the object's own primitive set, runs the
 * core computation detached from the interpreter, and only then turns the result into a Python
 * object. An empty result from the core becomes None, while bad arguments raise. A regression made
 * from a benchmark shares its primitive set, so trees move freely between the two. The class
 * objects are built on first use and kept for the life of the process.
 */
#include "tree_problems/regression.hpp"
#include "guard.hpp"

#include <array>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "args.hpp"
#include "errors.hpp"
#include "gp/primitives.hpp"
#include "trees/convert.hpp"
#include "trees/primitive_set.hpp"
#include "tree_problems/samples.hpp"

namespace varnexis_py::tree_problems {
namespace {

namespace reg = varnexis::gp::regression;
namespace bench = varnexis::gp::regression::problems;
namespace gpp = varnexis::gp::primitives;

// ---- Regression

struct RegressionObject {
    // The object header has to come first: `regression_ref` and CPython both treat a pointer to
    // the object as a pointer to this struct.
    PyObject_HEAD
    std::optional<Regression> regression;
    // The set that argument trees are compared with. It is a shared handle, so a benchmark and the
    // regressions made from it point to one set.
    trees::SetHandle primitives;
};

// An unchecked cast: the caller must know that `self` is a Regression, as CPython guarantees for
// slots and methods of the class.
RegressionObject& regression_ref(PyObject* self) { return *reinterpret_cast<RegressionObject*>(self); }

// `tp_free` returns memory without running destructors, so the members are destroyed by hand
// first. The type is read before the object goes, and its reference is dropped last because each
// instance of a heap type holds one.
void regression_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    regression_ref(self).~RegressionObject();
    type->tp_free(self);
    Py_DECREF(type);
}

// Declared ahead because `new_regression` needs the class, whose slots in turn name functions
// defined further down.
PyTypeObject* regression_type_object();

// Makes a Regression object from C++ without passing through `regression_new`; the constructor and
// `problem_regression` both end here. An empty Ref means that an exception is set.
py::Ref new_regression(Regression regression, trees::SetHandle primitives) {
    PyTypeObject* type = regression_type_object();
    // With no class, `regression_type` returns null and makes sure an exception is set, so the
    // stolen Ref is empty and the caller sees a normal failure.
    if (type == nullptr) return py::Ref::steal(regression_type());
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return {};
    auto* o = reinterpret_cast<RegressionObject*>(self);
    // `tp_alloc` gives zeroed memory in which no C++ object lives yet. Placement new starts the
    // members' lifetimes; plain assignment would act on objects that were never constructed, and
    // `regression_dealloc` would later destroy them.
    new (&o->regression) std::optional<Regression>(std::move(regression));
    new (&o->primitives) trees::SetHandle(std::move(primitives));
    return py::Ref::steal(self);
}

// The keyword-only `metric` and `linear_scaling`: both read before the
// metric's name is checked; false with the exception set.
bool read_settings(PyObject* metric_slot, PyObject* scaling_slot, Metric& metric_out, bool& scaling_out) {
    // A null slot means the argument was not given. The metric then falls back to this name, while
    // the scaling keeps whatever the caller put in `scaling_out`.
    std::string name = "rmse";
    if (metric_slot != nullptr && !args::convert("metric", metric_slot, name, args::to_str)) return false;
    if (scaling_slot != nullptr && !args::convert("linear_scaling", scaling_slot, scaling_out, args::to_bool))
        return false;
    // `metric_out` is written only once the name is known, but `scaling_out` may already have
    // changed. With `metric="mape", linear_scaling=False` the scaling becomes false and the call
    // still fails, so callers must drop both values on false.
    auto m = metric(name);
    if (!m) return py::raise(PyExc_ValueError, m.error()), false;
    metric_out = *m;
    return true;
}

// The type argument is ignored since the class can't be subclassed: the result is always a plain
// Regression. Each step returns null at once with its exception set, and the Python object is
// allocated only after every check has passed.
PyObject* regression_new(PyTypeObject*, PyObject* a, PyObject* kw) {
    static constexpr args::Param kParams[] = {
        {"primitives", true}, {"dataset", true}, {"metric", false}, {"linear_scaling", false}};
    static constexpr args::Signature kSignature{"Regression", kParams};
    args::Call call;
    // At most two positional arguments makes `metric` and `linear_scaling` keyword-only:
    // `Regression(p, d, "mse")` is refused here, before the slots are filled.
    if (!args::from_call(a, kw, call) || !args::positional_at_most("Regression", call.nargs, 2)) return nullptr;
    PyObject* slots[4];
    if (!args::parse(kSignature, call.argv.data(), call.nargs, call.names.get(), slots)) return nullptr;
    const trees::SetHandle* set = trees::handle_of(slots[0]);
    if (set == nullptr) {
        // The TypeError is set first, then `args::failed` gets the name of the parameter it
        // concerns.
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PrimitiveSet'", Py_TYPE(slots[0])->tp_name);
        return args::failed("primitives"), nullptr;
    }
    // Points into the Dataset object held by the caller's arguments, so it is good only during
    // this call.
    const Dataset* dataset = nullptr;
    if (!args::convert("dataset", slots[1], dataset, to_dataset)) return nullptr;
    Metric m = Metric::Rmse;
    bool scaling = true;
    if (!read_settings(slots[2], slots[3], m, scaling)) return nullptr;
    // The core regression works on a set over its own function type, so the set over `Op` is
    // translated. No result means that some primitive has no counterpart there.
    auto math = trees::to_math(**set);
    if (!math) return py::raise(PyExc_ValueError, "Regression takes a primitive set of vx.gp.regression's functions");
    auto regression = Regression::make(std::move(*math), *dataset);
    if (!regression) return py::raise(PyExc_ValueError, errors::message(regression.error()));
    // `make` takes only the set and the dataset; the two settings are plain fields filled in
    // afterwards.
    regression->metric = m;
    regression->linear_scaling = scaling;
    // The object keeps the caller's handle, not the translated set, so trees made with that very
    // set pass `tree_in` by the quick pointer comparison.
    return new_regression(std::move(*regression), *set).release();
}

// The tree argument of a method, checked against the object's set.
const Tree* method_tree(PyObject* argument, const trees::SetHandle& set) {
    // Two checks with different exceptions: an argument that is no Tree is a TypeError, a tree of
    // a different set a ValueError. The returned pointer is borrowed from the argument and must
    // not outlive the call.
    PyObject* object = nullptr;
    if (!args::convert("tree", argument, object, to_tree)) return nullptr;
    return tree_in(object, set);
}

// Maps the core's "no value" to None; a float otherwise.
PyObject* optional_float(const std::optional<double>& v) {
    if (!v) Py_RETURN_NONE;
    return PyFloat_FromDouble(*v);
}

// The error on the training sample of a tree of `set`, detached.
PyObject* score(const Regression& regression, const trees::SetHandle& set, PyObject* argument) {
    // Shared by `evaluate`, `Regression.__call__` and `RegressionProblem.__call__`, so the three
    // can't drift apart. The tree is checked while still attached, because a failed check raises.
    const Tree* tree = method_tree(argument, set);
    if (tree == nullptr) return nullptr;
    std::optional<double> error;
    {
        // The inner scope matters: it reattaches the thread before `optional_float` touches the
        // Python API. Inside it only C++ data is read, kept alive by the references the caller
        // holds.
        py::Detached detached;
        error = regression.evaluate(*tree);
    }
    return optional_float(error);
}

// The parameter tables are shared, while each method builds its own signature so that errors name
// the right function.
constexpr args::Param kTreeParams[] = {{"tree", true}};
constexpr args::Param kTreeSampleParams[] = {{"tree", true}, {"sample", true}};

// The vectorcall form: `argv` holds the positional values followed by the keyword values, whose
// names are in `kwnames`.
PyObject* regression_evaluate(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr args::Signature kSignature{"evaluate", kTreeParams};
    PyObject* slots[1];
    if (!args::parse(kSignature, argv, nargs, kwnames, slots)) return nullptr;
    const RegressionObject& o = regression_ref(self);
    return score(*o.regression, o.primitives, slots[0]);
}

// The call slot receives a tuple and a dict rather than an argument vector; `from_call` converts
// them so that the same parser serves both forms. The result equals that of `evaluate`.
PyObject* regression_call(PyObject* self, PyObject* a, PyObject* kw) {
    static constexpr args::Signature kSignature{"__call__", kTreeParams};
    args::Call call;
    if (!args::from_call(a, kw, call)) return nullptr;
    PyObject* slots[1];
    if (!args::parse(kSignature, call.argv.data(), call.nargs, call.names.get(), slots)) return nullptr;
    const RegressionObject& o = regression_ref(self);
    return score(*o.regression, o.primitives, slots[0]);
}

// The tree and sample of a method, both checked; false with the exception set.
bool tree_and_sample(PyObject* self, const char* function, PyObject* const* argv, Py_ssize_t nargs,
                     PyObject* kwnames, const Tree*& tree, const Sample*& sample) {
    // Not static, unlike the other signatures: the function name differs between the callers
    // `error`, `values` and `predict`.
    const args::Signature signature{function, kTreeSampleParams};
    PyObject* slots[2];
    if (!args::parse(signature, argv, nargs, kwnames, slots)) return false;
    PyObject* tree_object = nullptr;
    // Both types are checked before the tree's set, so a sample of the wrong class is reported
    // even when the tree is foreign as well.
    if (!args::convert("tree", slots[0], tree_object, to_tree) ||
        !args::convert("sample", slots[1], sample, to_sample))
        return false;
    const RegressionObject& o = regression_ref(self);
    tree = tree_in(tree_object, o.primitives);
    // A null tree stops here with the exception of `tree_in`. Otherwise the sample must have a
    // column for every variable of the set, used by this tree or not: a set whose highest variable
    // index is 2 needs 3 columns.
    return tree != nullptr && check_variables(*o.primitives, sample->variables());
}

// Unlike `score`, this measures on a sample the caller passes, so the width of that sample is
// checked first.
PyObject* regression_error(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    const Tree* tree = nullptr;
    const Sample* sample = nullptr;
    if (!tree_and_sample(self, "error", argv, nargs, kwnames, tree, sample)) return nullptr;
    std::optional<double> error;
    {
        py::Detached detached;
        // `regression_ref` is only a cast and a member read, so it may run detached; nothing here
        // touches a reference count.
        error = regression_ref(self).regression->error(*tree, *sample);
    }
    return optional_float(error);
}

PyObject* regression_values(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    const Tree* tree = nullptr;
    const Sample* sample = nullptr;
    if (!tree_and_sample(self, "values", argv, nargs, kwnames, tree, sample)) return nullptr;
    std::vector<double> values;
    {
        py::Detached detached;
        // The core takes the sample first here, but the tree first in `error` and `predict`. The
        // result is a plain vector, so this method has no None case.
        values = regression_ref(self).regression->values(*sample, *tree);
    }
    // The numbers are copied into the array, so the local vector can go.
    return values_array(values);
}

PyObject* regression_predict(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    const Tree* tree = nullptr;
    const Sample* sample = nullptr;
    if (!tree_and_sample(self, "predict", argv, nargs, kwnames, tree, sample)) return nullptr;
    // Empty as a whole or a full vector: a caller gets None or one prediction per point, not a
    // partly filled array.
    std::optional<std::vector<double>> predicted;
    {
        py::Detached detached;
        predicted = regression_ref(self).regression->predict(*tree, *sample);
    }
    if (!predicted) Py_RETURN_NONE;
    return values_array(*predicted);
}

// Needs no sample argument and so no check of variables: the fit is on the regression's own
// training sample.
PyObject* regression_scaling(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr args::Signature kSignature{"scaling", kTreeParams};
    PyObject* slots[1];
    if (!args::parse(kSignature, argv, nargs, kwnames, slots)) return nullptr;
    const RegressionObject& o = regression_ref(self);
    const Tree* tree = method_tree(slots[0], o.primitives);
    if (tree == nullptr) return nullptr;
    std::optional<reg::Scaling> s;
    {
        py::Detached detached;
        s = o.regression->scaling(*tree);
    }
    if (!s) Py_RETURN_NONE;
    // The order is part of the Python interface: an intercept of 1.5 and a slope of 2 come out as
    // `(1.5, 2.0)`.
    return Py_BuildValue("(dd)", s->intercept, s->slope);
}

PyObject* regression_display(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr args::Signature kSignature{"display", kTreeParams};
    PyObject* slots[1];
    if (!args::parse(kSignature, argv, nargs, kwnames, slots)) return nullptr;
    // The text is made while attached, in contrast to the numeric methods.
    const RegressionObject& o = regression_ref(self);
    const Tree* tree = method_tree(slots[0], o.primitives);
    if (tree == nullptr) return nullptr;
    return text_object(o.regression->display(*tree));
}

// Shows the settings only, so the text can't be evaluated back to an object. Python's spelling of
// the booleans is written out because fmt would print `true` and `false`.
PyObject* regression_repr(PyObject* self) {
    const Regression& r = *regression_ref(self).regression;
    return text_object(fmt::format("Regression(metric=\"{}\", linear_scaling={})", metric_name(r.metric),
                                   r.linear_scaling ? "True" : "False"));
}

// Hands out the shared set itself rather than a translation of the core's, so trees made from it
// belong to this object.
PyObject* regression_primitives_get(PyObject* self, void*) {
    return trees::set_object(regression_ref(self).primitives).release();
}
// Each read builds a new Dataset object holding a copy, so `r.dataset is r.dataset` is False.
PyObject* regression_dataset(PyObject* self, void*) {
    return dataset_object(regression_ref(self).regression->dataset()).release();
}
PyObject* regression_metric(PyObject* self, void*) {
    return text_object(metric_name(regression_ref(self).regression->metric));
}
PyObject* regression_linear_scaling(PyObject* self, void*) {
    return PyBool_FromLong(regression_ref(self).regression->linear_scaling ? 1 : 0);
}

// The flags must match the C signature of the functions: with others CPython would call them with
// different arguments. Functions without arguments use `METH_NOARGS` instead.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// The first line of each text up to `--` is the signature that `inspect` reads; CPython strips it
// from `__doc__`. The null entry ends the table.
PyMethodDef kRegressionMethods[] = {
    {"evaluate", fast(guard::guarded<regression_evaluate>), kFast,
     "evaluate($self, tree)\n--\n\nThe error on the training sample, None if a value isn't finite."},
    {"error", fast(guard::guarded<regression_error>), kFast,
     "error($self, tree, sample)\n--\n\nThe error on `sample`, e.g. the test sample, after the scaling fitted on the "
     "training\nsample; None if a prediction isn't finite."},
    {"values", fast(guard::guarded<regression_values>), kFast,
     "values($self, tree, sample)\n--\n\nThe tree's values at the points of `sample`, before scaling."},
    {"predict", fast(guard::guarded<regression_predict>), kFast,
     "predict($self, tree, sample)\n--\n\nThe tree's predictions at the points of `sample`, after the scaling; None "
     "if a value on\nthe training sample isn't finite."},
    {"scaling", fast(guard::guarded<regression_scaling>), kFast,
     "scaling($self, tree)\n--\n\nThe linear scaling of the tree, `(intercept, slope)`, fitted on the training "
     "sample;\n`(0.0, 1.0)` without linear scaling; None if a value isn't finite."},
    {"display", fast(guard::guarded<regression_display>), kFast,
     "display($self, tree)\n--\n\nThe tree as text, with its scaling if linear scaling is on:\n`intercept + slope * "
     "(expression)`."},
    {nullptr, nullptr, 0, nullptr},
};

// No entry has a setter, so assigning to these attributes raises AttributeError and a regression
// keeps its settings once made.
PyGetSetDef kRegressionGetSet[] = {
    {"primitives", guard::guarded<regression_primitives_get>, nullptr, "The primitive set.", nullptr},
    {"dataset", guard::guarded<regression_dataset>, nullptr, "The dataset.", nullptr},
    {"metric", guard::guarded<regression_metric>, nullptr, "The error measure: \"rmse\", \"mse\" or \"mae\".", nullptr},
    {"linear_scaling", guard::guarded<regression_linear_scaling>, nullptr, "Whether the error is the one after linear scaling.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The destructor is the one function entered unwrapped; the others go through `guard::guarded`.
PyType_Slot kRegressionSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(guard::guarded<regression_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(regression_dealloc)},
    {Py_tp_call, reinterpret_cast<void*>(guard::guarded<regression_call>)},
    {Py_tp_methods, kRegressionMethods},
    {Py_tp_getset, kRegressionGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(guard::guarded<regression_repr>)},
    {Py_tp_doc, const_cast<char*>("Regression(primitives, dataset, *, metric=\"rmse\", linear_scaling=True)\n--\n\n"
                                  "The fitness of symbolic regression: the error of a tree on the training sample.")},
    {0, nullptr},
};

// Without `Py_TPFLAGS_BASETYPE` the class can't be subclassed. `regression_of` relies on that when
// it compares types exactly.
PyType_Spec kRegressionSpec = {"varnexis._varnexis.Regression", sizeof(RegressionObject), 0, Py_TPFLAGS_DEFAULT,
                               kRegressionSlots};

// The static is set on the first call only. A failed build is kept as well: later calls return
// null without an exception of their own, which `class_reference` makes up for.
PyTypeObject* regression_type_object() {
    static PyObject* type = PyType_FromSpec(&kRegressionSpec);
    return reinterpret_cast<PyTypeObject*>(type);
}

// ---- RegressionProblem

template <class B>
std::unique_ptr<const RegressionProblem> make_benchmark() {
    // One instantiation per benchmark gives plain functions of the same type, which a constant
    // table can hold; the pointer converts to the base on return.
    return std::make_unique<const B>();
}

// A name and the function that builds its benchmark. Nothing is built until `make` is called.
struct Named {
    std::string_view name;
    std::unique_ptr<const RegressionProblem> (*make)();
};

// The size must equal the number of entries, now 3 Koza and 12 Nguyen. A larger size would compile
// and leave an entry with an empty name and a null `make`, which `RegressionProblem("")` would
// find and call.
constexpr std::array<Named, 15> kBenchmarks{{
    {"Koza-1", make_benchmark<bench::Koza1>},       {"Koza-2", make_benchmark<bench::Koza2>},
    {"Koza-3", make_benchmark<bench::Koza3>},       {"Nguyen-1", make_benchmark<bench::Nguyen1>},
    {"Nguyen-2", make_benchmark<bench::Nguyen2>},   {"Nguyen-3", make_benchmark<bench::Nguyen3>},
    {"Nguyen-4", make_benchmark<bench::Nguyen4>},   {"Nguyen-5", make_benchmark<bench::Nguyen5>},
    {"Nguyen-6", make_benchmark<bench::Nguyen6>},   {"Nguyen-7", make_benchmark<bench::Nguyen7>},
    {"Nguyen-8", make_benchmark<bench::Nguyen8>},   {"Nguyen-9", make_benchmark<bench::Nguyen9>},
    {"Nguyen-10", make_benchmark<bench::Nguyen10>}, {"Nguyen-11", make_benchmark<bench::Nguyen11>},
    {"Nguyen-12", make_benchmark<bench::Nguyen12>},
}};

// Owns its benchmark outright. The core regression lives inside the benchmark, so pointers from
// `regression_problem_of` last only as long as this object.
struct ProblemObject {
    PyObject_HEAD
    std::unique_ptr<const RegressionProblem> problem;
    // The benchmark's set translated once to `Op`, since that is the form that trees from Python
    // belong to.
    trees::SetHandle primitives;
};

ProblemObject& problem_ref(PyObject* self) { return *reinterpret_cast<ProblemObject*>(self); }

// The same order as in `regression_dealloc`, for the same reasons.
void problem_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    problem_ref(self).~ProblemObject();
    type->tp_free(self);
    Py_DECREF(type);
}

// Everything that can fail comes before the allocation. An object released between `tp_alloc` and
// the placement news would have its destructor run on members that were never constructed.
PyObject* problem_new(PyTypeObject* type, PyObject* a, PyObject* kw) {
    static constexpr args::Param kParams[] = {{"name", true}};
    static constexpr args::Signature kSignature{"RegressionProblem", kParams};
    args::Call call;
    if (!args::from_call(a, kw, call)) return nullptr;
    PyObject* slots[1];
    if (!args::parse(kSignature, call.argv.data(), call.nargs, call.names.get(), slots)) return nullptr;
    std::string name;
    if (!args::convert("name", slots[0], name, args::to_str)) return nullptr;
    // The name must match exactly, case and hyphen included: "Koza-1" is found, "koza-1" and
    // "Koza1" raise ValueError.
    const Named* found = nullptr;
    for (const Named& b : kBenchmarks)
        if (b.name == name) found = &b;
    if (found == nullptr) return py::raise(PyExc_ValueError, "no regression problem named {}", gpp::quoted_name(name));
    std::unique_ptr<const RegressionProblem> problem;
    {
        // The benchmarks draw and evaluate their samples here.
        py::Detached detached;
        problem = found->make();
    }
    // Each object makes its own set, so two objects of one benchmark hold different pointers.
    // Their trees are still interchangeable when the sets compare equal, by the second test in
    // `tree_in`.
    auto set = std::make_shared<const trees::Set>(trees::from_math(problem->primitives()));
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    auto* o = reinterpret_cast<ProblemObject*>(self);
    new (&o->problem) std::unique_ptr<const RegressionProblem>(std::move(problem));
    new (&o->primitives) trees::SetHandle(std::move(set));
    return self;
}

// Scores with the benchmark's own regression and its settings; a different metric or scaling needs
// the object from `regression()`.
PyObject* problem_call(PyObject* self, PyObject* a, PyObject* kw) {
    static constexpr args::Signature kSignature{"__call__", kTreeParams};
    args::Call call;
    if (!args::from_call(a, kw, call)) return nullptr;
    PyObject* slots[1];
    if (!args::parse(kSignature, call.argv.data(), call.nargs, call.names.get(), slots)) return nullptr;
    const ProblemObject& o = problem_ref(self);
    return score(o.problem->regression(), o.primitives, slots[0]);
}

// A sequence of numbers, not a str; false with the exception set.
bool to_point(PyObject* object, std::vector<double>& out) {
    // A str is a sequence too, so it is turned away by name here instead of failing later on its
    // first character.
    if (PyUnicode_Check(object) || !PySequence_Check(object)) {
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'Sequence'", Py_TYPE(object)->tp_name);
        return false;
    }
    // A new list fixes the length and holds the items: `PyFloat_AsDouble` may run an item's
    // `__float__`, which could change the caller's own sequence during the loop.
    py::Ref list = py::Ref::steal(PySequence_List(object));
    if (!list) return false;
    out.clear();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
        const double v = PyFloat_AsDouble(PyList_GET_ITEM(list.get(), i));
        // -1.0 is both the error signal and a valid number, so only a set exception tells them
        // apart; the point `[-1.0]` passes.
        if (v == -1.0 && PyErr_Occurred()) return false;
        out.push_back(v);
    }
    return true;
}

// For the formula `x^4 + x^3 + x^2 + x` the point `[2.0]` gives 16 + 8 + 4 + 2 = 30.0.
PyObject* problem_target(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr args::Param kParams[] = {{"point", true}};
    static constexpr args::Signature kSignature{"target", kParams};
    PyObject* slots[1];
    if (!args::parse(kSignature, argv, nargs, kwnames, slots)) return nullptr;
    std::vector<double> point;
    if (!args::convert("point", slots[0], point, to_point)) return nullptr;
    const RegressionProblem& p = *problem_ref(self).problem;
    // The training sample tells how many variables the benchmark has. A point of another length is
    // refused, since `target` gets no count besides the point's own size.
    const std::size_t variables = p.dataset().training.variables();
    if (point.size() != variables)
        return py::raise(PyExc_ValueError, "a point of {} has {} values, not {}", p.name(), variables, point.size());
    return PyFloat_FromDouble(p.target(point));
}

// A method on this class, though an attribute on Regression: `problem.primitives()` but
// `regression.primitives`. The second argument is always null under `METH_NOARGS`.
PyObject* problem_primitives(PyObject* self, PyObject*) { return trees::set_object(problem_ref(self).primitives).release(); }
PyObject* problem_dataset(PyObject* self, PyObject*) {
    return dataset_object(problem_ref(self).problem->dataset()).release();
}

PyObject* problem_regression(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr args::Param kParams[] = {{"metric", false}, {"linear_scaling", false}};
    static constexpr args::Signature kSignature{"regression", kParams};
    // Zero positional arguments allowed: `problem.regression("mse")` fails,
    // `problem.regression(metric="mse")` works.
    if (!args::positional_at_most("regression", nargs, 0)) return nullptr;
    PyObject* slots[2];
    if (!args::parse(kSignature, argv, nargs, kwnames, slots)) return nullptr;
    Metric m = Metric::Rmse;
    bool scaling = true;
    if (!read_settings(slots[0], slots[1], m, scaling)) return nullptr;
    const ProblemObject& o = problem_ref(self);
    // The settings go on a copy, so calling the problem itself still uses the benchmark's own.
    // Without arguments the result is rmse with linear scaling, whatever the benchmark's
    // regression has.
    Regression copy = o.problem->regression();
    copy.metric = m;
    copy.linear_scaling = scaling;
    return new_regression(std::move(copy), o.primitives).release();
}

PyObject* problem_repr(PyObject* self) {
    // A copy, because the hyphens are erased in place: "Koza-1" is shown as `Koza1()`, which is
    // not the name the constructor takes.
    std::string name(problem_ref(self).problem->name());
    std::erase(name, '-');
    return text_object(name + "()");
}

PyObject* problem_name(PyObject* self, void*) { return text_object(problem_ref(self).problem->name()); }
PyObject* problem_formula(PyObject* self, void*) { return text_object(problem_ref(self).problem->formula()); }
PyObject* problem_reference(PyObject* self, void*) { return text_object(problem_ref(self).problem->reference()); }
PyObject* problem_reference_url(PyObject* self, void*) {
    // Optional in the core, unlike the other three texts, so this getter alone may return None.
    auto url = problem_ref(self).problem->reference_url();
    if (!url) Py_RETURN_NONE;
    return text_object(*url);
}

PyMethodDef kProblemMethods[] = {
    {"target", fast(guard::guarded<problem_target>), kFast, "target($self, point)\n--\n\nThe target at a point, a value per variable."},
    {"primitives", guard::guarded<problem_primitives>, METH_NOARGS, "primitives($self)\n--\n\nThe paper's primitive set."},
    {"dataset", guard::guarded<problem_dataset>, METH_NOARGS, "dataset($self)\n--\n\nThe training and test samples."},
    {"regression", fast(guard::guarded<problem_regression>), kFast,
     "regression($self, *, metric=\"rmse\", linear_scaling=True)\n--\n\nThe fitness function: the error of a tree on "
     "the training sample, by `metric`, after\nlinear scaling or not."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kProblemGetSet[] = {
    {"name", guard::guarded<problem_name>, nullptr, "The problem's name, e.g. \"Koza-1\".", nullptr},
    {"formula", guard::guarded<problem_formula>, nullptr, "The target as a formula, e.g. \"x^4 + x^3 + x^2 + x\".", nullptr},
    {"reference", guard::guarded<problem_reference>, nullptr, "The paper that defines the problem.", nullptr},
    {"reference_url", guard::guarded<problem_reference_url>, nullptr, "Its DOI or URL, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Construction from Python goes through `problem_new` alone; no other function here makes a
// RegressionProblem.
PyType_Slot kProblemSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(guard::guarded<problem_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(problem_dealloc)},
    {Py_tp_call, reinterpret_cast<void*>(guard::guarded<problem_call>)},
    {Py_tp_methods, kProblemMethods},
    {Py_tp_getset, kProblemGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(guard::guarded<problem_repr>)},
    {Py_tp_doc, const_cast<char*>("RegressionProblem(name)\n--\n\nA test problem of symbolic regression of "
                                  "`gp::regression::problems`, by its name.")},
    {0, nullptr},
};

// Closed to subclasses as well, for the exact type test in `regression_problem_of`.
PyType_Spec kProblemSpec = {"varnexis._varnexis.RegressionProblem", sizeof(ProblemObject), 0, Py_TPFLAGS_DEFAULT,
                            kProblemSlots};

PyTypeObject* problem_type_object() {
    static PyObject* type = PyType_FromSpec(&kProblemSpec);
    return reinterpret_cast<PyTypeObject*>(type);
}

// ---- regression_primitives

bool str_list(PyObject* object, std::vector<std::string>& out) {
    // Every item must be a str; the first that isn't ends the conversion with the exception set,
    // and `out` then holds the items before it.
    py::Ref list = trees::sequence(object);
    if (!list) return false;
    out.clear();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
        std::string s;
        if (!args::to_str(PyList_GET_ITEM(list.get(), i), s)) return false;
        out.push_back(std::move(s));
    }
    return true;
}

constexpr args::Param kPrimitivesParams[] = {{"functions", true}, {"variables", true}, {"constants", false}};
constexpr args::Signature kPrimitivesSignature{"regression_primitives", kPrimitivesParams};

// Turns names into functions, builds the core set, then translates it to `Op`. The core's own
// rules on the combination are applied by `reg::primitives`, whose error becomes a ValueError.
PyObject* regression_primitives(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[3];
    if (!args::parse(kPrimitivesSignature, argv, nargs, kwnames, slots)) return nullptr;
    std::vector<std::string> names;
    std::vector<std::string> variables;
    std::optional<std::string> constants_text;
    if (!args::convert("functions", slots[0], names, str_list) ||
        !args::convert("variables", slots[1], variables, str_list) ||
        !args::convert("constants", slots[2], constants_text, args::to_str))
        return nullptr;
    std::vector<reg::Math> functions;
    functions.reserve(names.size());
    for (const std::string& name : names) {
        auto m = reg::Math::from_set_name(name);
        if (!m) {
            std::string all;
            // The bound leaves out the last kind, so the message doesn't offer it: with 4 variants
            // it would list kinds 0, 1 and 2.
            for (std::uint32_t k = 0; k + 1 < reg::Math::kVariants; ++k) {
                if (k) all += ", ";
                all += reg::Math(static_cast<reg::Math::Kind>(k)).set_name();
            }
            return py::raise(PyExc_ValueError, "invalid setting `functions`: no function {}; the functions are {}",
                             gpp::quoted_name(name), all);
        }
        functions.push_back(*m);
    }
    // Stays empty when no text was given, and the core set is then built without constants. A text
    // that can't be parsed has already raised.
    std::optional<varnexis::gp::primitives::Constants> constants;
    if (constants_text) {
        constants = trees::parse_constants(*constants_text);
        if (!constants) return nullptr;
    }
    auto set = reg::primitives(functions, variables, std::move(constants));
    if (!set) return py::raise(PyExc_ValueError, errors::message(set.error()));
    return trees::set_object(std::make_shared<const trees::Set>(trees::from_math(*set))).release();
}

}  // namespace

// Case matters, so "RMSE" is refused. The message is returned rather than raised, which keeps this
// function free of the Python API.
std::expected<Metric, std::string> metric(std::string_view name) {
    if (name == "rmse") return Metric::Rmse;
    if (name == "mse") return Metric::Mse;
    if (name == "mae") return Metric::Mae;
    return std::unexpected(fmt::format("metric is \"rmse\", \"mse\" or \"mae\", not {}", gpp::quoted_name(name)));
}

// The inverse of `metric`. The default covers Rmse, so every value has a name and the function
// can't run off its end; a new metric would read "rmse" until it gets a case.
std::string_view metric_name(Metric metric) noexcept {
    switch (metric) {
        case Metric::Mse: return "mse";
        case Metric::Mae: return "mae";
        default: return "rmse";
    }
}

// Returns a new reference that the caller owns, or null with an exception set.
PyObject* regression_type() { return class_reference(regression_type_object(), "Regression"); }
PyObject* regression_problem_type() { return class_reference(problem_type_object(), "RegressionProblem"); }

// A test as well as an accessor: an object of another class gives nothing and sets no exception
// for it. Both pointers are borrowed and need the object kept alive.
std::optional<RegressionParts> regression_of(PyObject* object) noexcept {
    PyTypeObject* type = regression_type_object();
    if (object == nullptr || type == nullptr || Py_TYPE(object) != type) return std::nullopt;
    const RegressionObject& o = regression_ref(object);
    // The optional is read unchecked because `new_regression`, the one place that makes these
    // objects, always fills it.
    return RegressionParts{&*o.regression, &o.primitives};
}

std::optional<RegressionParts> regression_problem_of(PyObject* object) noexcept {
    PyTypeObject* type = problem_type_object();
    if (object == nullptr || type == nullptr || Py_TYPE(object) != type) return std::nullopt;
    const ProblemObject& o = problem_ref(object);
    // The same parts as for a Regression, so a caller can treat both classes alike once it has
    // them.
    return RegressionParts{&o.problem->regression(), &o.primitives};
}

// Does no check of its own: the object must have passed `regression_problem_of`, or the cast reads
// foreign memory.
std::string_view regression_problem_name(PyObject* object) noexcept { return problem_ref(object).problem->name(); }

// Outside the unnamed namespace because the header declares it for other translation units.
PyMethodDef regression_primitives_method = {
    "regression_primitives", fast(guard::guarded<regression_primitives>), METH_FASTCALL | METH_KEYWORDS,
    "regression_primitives(functions, variables, constants=None)\n--\n\n"
    "A primitive set of symbolic regression: the functions by name, the variables, and the\n"
    "constants (JSON, as `vx.gp.Constants` describes them) or none.",
};

}  // namespace varnexis_py::tree_problems
