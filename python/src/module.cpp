// The module's door: `PyInit__varnexis` hands the interpreter the definition,
// and the exec slot registers the whole Python API in one fixed order.
#include <variant>

#include "indicators.hpp"
#include "model/gaussian_process.hpp"
#include "neat/objects.hpp"
#include "networks/networks.hpp"
#include "problems/control.hpp"
#include "tasks/tasks.hpp"
#include "numpy.hpp"
#include "problems/api.hpp"
#include "control/running.hpp"
#include "guard.hpp"
#include "portable.hpp"
#include "py.hpp"
#include "run/run.hpp"
#include "snapshot/snapshot.hpp"
#include "trees/gp.hpp"
#include "trees/primitive_set.hpp"
#include "trees/tree_object.hpp"
#include "tree_problems/boolean.hpp"
#include "tree_problems/regression.hpp"
#include "tree_problems/samples.hpp"

namespace varnexis_py {
namespace {

// A module-level function. Its Python name isn't stored here: add_entry reads it back from the
// function object it makes.
struct Function {
    // Held by pointer, and the function object keeps that pointer too, so the definition must live
    // as long as the function does.
    PyMethodDef* method;
};
// A class is listed by the function that makes it, so nothing is created until the exec slot walks
// the table.
struct Class {
    const char* name;        // the attribute name, which may differ from the class's own
    PyObject* (*type)();     // a new reference to the type, created once per process
};
// Becomes a Python int through PyLong_FromLong, so the value has to fit a long.
struct Integer {
    const char* name;
    long value;
};
// Becomes a Python str; the value is a null-terminated string read as UTF-8.
struct Text {
    const char* name;
    const char* value;
};
using Entry = std::variant<Function, Class, Integer, Text>;

// The registration order is part of the module's interface (it is the order of
// `__all__`). Entries that are not built yet stay commented in their place, so
// that adding one never reorders the others.
const Entry kEntries[] = {
    Function{&run::run_method},
    Class{"Running", control::running_type},
    Class{"Snapshot", snapshot::snapshot_type},
    Class{"GaussianProcess", model::gaussian_process_type},
    Function{&portable::das_dennis_method},
    Function{&problems::problem_info_method},
    Function{&problems::evaluate_method},
    Function{&problems::constraints_method},
    Function{&problems::optimal_front_method},
    Function{&problems::problem_names_method},
    Function{&problems::design_method},
    Function{&problems::multi_problem_names_method},
    Function{&indicators::indicator_method},
    Class{"Network", networks::network_type},
    Class{"Policy", networks::policy_type},
    Class{"NeatNetwork", neat::network_type},
    Class{"NodeGene", neat::node_gene_type},
    Class{"ConnectionGene", neat::connection_gene_type},
    Class{"FeedForward", neat::feed_forward_type},
    Class{"Recurrent", neat::recurrent_type},
    Function{&neat::neat_network_method},
    Class{"Task", tasks::task_type},
    Function{&tasks::balance_evaluate_method},
    Integer{"SUCCESS_STEPS", varnexis::problems::control::kSuccessSteps},
    Integer{"DAMPING_STEPS", varnexis::problems::control::kDampingSteps},
    Integer{"GENERALIZATION_THRESHOLD", varnexis::problems::control::kGeneralizationThreshold},
    Function{&portable::portable_math_method},
    Function{&portable::random_real_method},
    Class{"PrimitiveSet", trees::primitive_set_type},
    Class{"Tree", trees::tree_type},
    Class{"Node", trees::node_type},
    Function{&trees::user_primitives_method},
    Function{&trees::gp_check_method},
    Function{&trees::gp_ramped_half_and_half_method},
    Function{&trees::gp_random_genome_method},
    Function{&trees::gp_validate_method},
    Function{&trees::gp_parse_method},
    Class{"Sample", tree_problems::sample_type},
    Class{"Dataset", tree_problems::dataset_type},
    Class{"Regression", tree_problems::regression_type},
    Class{"RegressionProblem", tree_problems::regression_problem_type},
    Class{"BooleanProblem", tree_problems::boolean_problem_type},
    Class{"WithSize", tree_problems::with_size_type},
    Function{&tree_problems::regression_primitives_method},
    Text{"__version__", "0.13.0"},
};

// Appends the name to `__all__` (made on first use), then sets the attribute.
bool add(PyObject* module, PyObject* name, PyObject* value) {
    py::Ref all = py::Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        // Only a missing attribute means first use. Another exception from the lookup is a real
        // failure and stays set for the caller.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        all = py::Ref::steal(PyList_New(0));
        // The new list goes on the module at once, so the next call finds it and appends to the
        // same list.
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
    }
    if (!PyList_Check(all.get())) {
        py::raise(PyExc_TypeError, "__all__ of the module must be a list, not {}", py::type_name(all.get()));
        return false;
    }
    // Both calls take references of their own, so the caller keeps and releases its own. If the
    // second call fails the name is already listed, but the false result makes the whole import
    // fail.
    return PyList_Append(all.get(), name) == 0 && PyObject_SetAttr(module, name, value) == 0;
}

// Takes ownership of a freshly made value. A null value means that making it failed with the
// exception set, so callers can pass a constructor's result straight in without a check of their
// own.
bool add(PyObject* module, const char* name, py::Ref value) {
    if (!value) return false;
    py::Ref key = py::Ref::steal(PyUnicode_FromString(name));
    return key && add(module, key.get(), value.get());
}

// Turns one table row into a Python object and adds it under its name; false leaves the exception
// set.
bool add_entry(PyObject* module, PyObject* module_name, const Entry& entry) {
    if (const auto* function = std::get_if<Function>(&entry)) {
        // The module becomes the function's self argument and module_name its `__module__`.
        py::Ref object = py::Ref::steal(PyCFunction_NewEx(function->method, module, module_name));
        if (!object) return false;
        py::Ref name = py::Ref::steal(PyObject_GetAttrString(object.get(), "__name__"));
        if (!name) return false;
        if (!PyUnicode_Check(name.get())) {
            py::raise(PyExc_TypeError, "a function's __name__ must be a str, not {}", py::type_name(name.get()));
            return false;
        }
        return add(module, name.get(), object.get());
    }
    // The type function returns a new reference, which the Ref takes over and drops once the
    // module holds its own.
    if (const auto* type = std::get_if<Class>(&entry)) return add(module, type->name, py::Ref::steal(type->type()));
    if (const auto* integer = std::get_if<Integer>(&entry))
        return add(module, integer->name, py::Ref::steal(PyLong_FromLong(integer->value)));
    // Text is the one alternative left. A fifth kind of entry needs its own branch above, or
    // std::get throws here.
    const auto& text = std::get<Text>(entry);
    return add(module, text.name, py::Ref::steal(PyUnicode_FromString(text.value)));
}

}  // namespace

// The exec slot: registers the API on the module object the interpreter made.
int _varnexis(PyObject* module) {
    if (!PyModule_Check(module)) {
        py::raise(PyExc_TypeError, "expected a module object, got {}", py::type_name(module));
        return -1;
    }
    // NumPy's C API is a table of pointers that must be loaded before the first PyArray call, so
    // this comes before anything is registered.
    if (!numpy::import()) return -1;
    py::Ref module_name = py::Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    // The first failure ends the loop, and -1 from an exec slot makes the import raise the
    // exception already set.
    for (const Entry& entry : kEntries)
        if (!add_entry(module, module_name.get(), entry)) return -1;
    // Private, so not in `__all__`.
    py::Ref guarded = py::Ref::steal(PyCFunction_NewEx(&guard::guarded_method, module, module_name.get()));
    return guarded && PyObject_SetAttrString(module, guard::guarded_method.ml_name, guarded.get()) == 0 ? 0 : -1;
}

namespace {

// The second slot tells a free-threaded interpreter that the module runs without the global lock;
// without it the interpreter would turn the lock back on at import. The macro guard keeps the
// table valid for headers that don't have the slot.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(_varnexis)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

// The zero after the doc string is the size of the per-module state: the module asks for none.
PyModuleDef kDefinition = {
    PyModuleDef_HEAD_INIT,
    "_varnexis",
    "",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace varnexis_py

// Returns the definition instead of a finished module: this is multi-phase initialisation, in
// which the interpreter creates the module itself and then runs the slots.
PyMODINIT_FUNC PyInit__varnexis(void) { return PyModuleDef_Init(&varnexis_py::kDefinition); }
