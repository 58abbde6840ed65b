#include "run/generation.hpp"

#include <string_view>

namespace varnexis_py::run {

py::Ref best_fitness_object(const std::optional<varnexis::fitness::Fitness>& best) {
    if (!best || std::isnan(best->value())) return py::Ref::borrow(Py_None);
    return py::Ref::steal(PyFloat_FromDouble(best->value()));
}

namespace {

// A type's attribute as UTF-8 text; empty when it has none or it is no str.
std::string type_text(PyObject* type, const char* attribute) {
    py::Ref value = py::Ref::steal(PyObject_GetAttrString(type, attribute));
    std::string_view text;
    if (!value || !PyUnicode_Check(value.get()) || !py::utf8(value.get(), text)) {
        PyErr_Clear();
        return {};
    }
    return std::string(text);
}

// NumPy's boolean scalar type is known by its name and module: the module is
// not imported here for a type test, and NumPy renamed it across versions.
bool is_numpy_bool(PyObject* object) {
    auto* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    const std::string name = type_text(type, "__name__");
    if (name != "bool_" && name != "bool") return false;
    return type_text(type, "__module__") == "numpy";
}

}  // namespace

std::optional<bool> generation_verdict(PyObject* returned) {
    if (PyBool_Check(returned)) return returned == Py_True;
    if (is_numpy_bool(returned)) {
        PyNumberMethods* number = Py_TYPE(returned)->tp_as_number;
        if (number == nullptr || number->nb_bool == nullptr) {
            py::raise(PyExc_TypeError, "object of type '{}' does not define a '__bool__' conversion",
                      py::type_name(returned));
            return std::nullopt;
        }
        const int truth = number->nb_bool(returned);
        if (truth < 0) return std::nullopt;
        return truth != 0;
    }
    if (returned == Py_None) {
        py::raise(PyExc_TypeError, "'None' is not an instance of 'bool'");
        return std::nullopt;
    }
    py::raise(PyExc_TypeError, "'{}' object is not an instance of 'bool'", py::type_name(returned));
    return std::nullopt;
}

}  // namespace varnexis_py::run
