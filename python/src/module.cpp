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

// A module function's definition as registered: a copy of the one its unit
// defines whose call goes through the guard, so that no module function can be
// registered without it. Every module function takes the fast-call convention
// with keywords, which registration checks.
template <PyMethodDef* M>
PyObject* forward(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    using FastCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
    auto call = reinterpret_cast<FastCall>(reinterpret_cast<void (*)()>(M->ml_meth));
    return call(module, args, nargs, kwnames);
}

template <PyMethodDef* M>
PyMethodDef* guarded_definition() {
    static PyMethodDef definition{M->ml_name,
                                  reinterpret_cast<PyCFunction>(
                                      reinterpret_cast<void (*)()>(guard::guarded<forward<M>>)),
                                  M->ml_flags, M->ml_doc};
    return &definition;
}

struct Function {
    PyMethodDef* (*definition)();
};
struct Class {
    const char* name;        // the attribute name, which may differ from the class's own
    PyObject* (*type)();     // a new reference to the type, created once per process
};
struct Integer {
    const char* name;
    long value;
};
struct Text {
    const char* name;
    const char* value;
};
using Entry = std::variant<Function, Class, Integer, Text>;

// The registration order is part of the module's interface (it is the order of
// `__all__`). Entries that are not built yet stay commented in their place, so
// that adding one never reorders the others.
const Entry kEntries[] = {
    Function{guarded_definition<&run::run_method>},
    Class{"Running", control::running_type},
    Class{"Snapshot", snapshot::snapshot_type},
    Class{"GaussianProcess", model::gaussian_process_type},
    Function{guarded_definition<&portable::das_dennis_method>},
    Function{guarded_definition<&problems::problem_info_method>},
    Function{guarded_definition<&problems::evaluate_method>},
    Function{guarded_definition<&problems::constraints_method>},
    Function{guarded_definition<&problems::optimal_front_method>},
    Function{guarded_definition<&problems::problem_names_method>},
    Function{guarded_definition<&problems::design_method>},
    Function{guarded_definition<&problems::multi_problem_names_method>},
    Function{guarded_definition<&indicators::indicator_method>},
    Class{"Network", networks::network_type},
    Class{"Policy", networks::policy_type},
    Class{"NeatNetwork", neat::network_type},
    Class{"NodeGene", neat::node_gene_type},
    Class{"ConnectionGene", neat::connection_gene_type},
    Class{"FeedForward", neat::feed_forward_type},
    Class{"Recurrent", neat::recurrent_type},
    Function{guarded_definition<&neat::neat_network_method>},
    Class{"Task", tasks::task_type},
    Function{guarded_definition<&tasks::balance_evaluate_method>},
    Integer{"SUCCESS_STEPS", varnexis::problems::control::kSuccessSteps},
    Integer{"DAMPING_STEPS", varnexis::problems::control::kDampingSteps},
    Integer{"GENERALIZATION_THRESHOLD", varnexis::problems::control::kGeneralizationThreshold},
    Function{guarded_definition<&portable::portable_math_method>},
    Function{guarded_definition<&portable::random_real_method>},
    Class{"PrimitiveSet", trees::primitive_set_type},
    Class{"Tree", trees::tree_type},
    Class{"Node", trees::node_type},
    Function{guarded_definition<&trees::user_primitives_method>},
    Function{guarded_definition<&trees::gp_check_method>},
    Function{guarded_definition<&trees::gp_ramped_half_and_half_method>},
    Function{guarded_definition<&trees::gp_random_genome_method>},
    Function{guarded_definition<&trees::gp_validate_method>},
    Function{guarded_definition<&trees::gp_parse_method>},
    Class{"Sample", tree_problems::sample_type},
    Class{"Dataset", tree_problems::dataset_type},
    Class{"Regression", tree_problems::regression_type},
    Class{"RegressionProblem", tree_problems::regression_problem_type},
    Class{"BooleanProblem", tree_problems::boolean_problem_type},
    Class{"WithSize", tree_problems::with_size_type},
    Function{guarded_definition<&tree_problems::regression_primitives_method>},
    Text{"__version__", "0.13.0"},
};

// Appends the name to `__all__` (made on first use), then sets the attribute.
bool add(PyObject* module, PyObject* name, PyObject* value) {
    py::Ref all = py::Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        all = py::Ref::steal(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
    }
    if (!PyList_Check(all.get())) {
        py::raise(PyExc_TypeError, "__all__ of the module must be a list, not {}", py::type_name(all.get()));
        return false;
    }
    return PyList_Append(all.get(), name) == 0 && PyObject_SetAttr(module, name, value) == 0;
}

bool add(PyObject* module, const char* name, py::Ref value) {
    if (!value) return false;
    py::Ref key = py::Ref::steal(PyUnicode_FromString(name));
    return key && add(module, key.get(), value.get());
}

// A module function's object, or null with the exception set.
py::Ref function_object(PyObject* module, PyObject* module_name, PyMethodDef* definition) {
    if (definition->ml_flags != (METH_FASTCALL | METH_KEYWORDS)) {
        py::raise(PyExc_SystemError, "the module function {} must take the fast-call convention with keywords",
                  definition->ml_name);
        return {};
    }
    return py::Ref::steal(PyCFunction_NewEx(definition, module, module_name));
}

bool add_entry(PyObject* module, PyObject* module_name, const Entry& entry) {
    if (const auto* function = std::get_if<Function>(&entry)) {
        py::Ref object = function_object(module, module_name, function->definition());
        if (!object) return false;
        py::Ref name = py::Ref::steal(PyObject_GetAttrString(object.get(), "__name__"));
        if (!name) return false;
        if (!PyUnicode_Check(name.get())) {
            py::raise(PyExc_TypeError, "a function's __name__ must be a str, not {}", py::type_name(name.get()));
            return false;
        }
        return add(module, name.get(), object.get());
    }
    if (const auto* type = std::get_if<Class>(&entry)) return add(module, type->name, py::Ref::steal(type->type()));
    if (const auto* integer = std::get_if<Integer>(&entry))
        return add(module, integer->name, py::Ref::steal(PyLong_FromLong(integer->value)));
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
    if (!numpy::import()) return -1;
    py::Ref module_name = py::Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    for (const Entry& entry : kEntries)
        if (!add_entry(module, module_name.get(), entry)) return -1;
    // Private, so not in `__all__`.
    py::Ref guarded = function_object(module, module_name.get(), guarded_definition<&guard::guarded_method>());
    return guarded && PyObject_SetAttrString(module, guard::guarded_method.ml_name, guarded.get()) == 0 ? 0 : -1;
}

namespace {

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(_varnexis)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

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

PyMODINIT_FUNC PyInit__varnexis(void) { return PyModuleDef_Init(&varnexis_py::kDefinition); }
