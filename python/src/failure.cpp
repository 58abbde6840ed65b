/*
 * Turns a stored failure into the current Python exception, and an engine error into such a
 * failure.
 */
#include "failure.hpp"

namespace varnexis_py::run {

std::nullptr_t Failure::raise() && {
    if (auto* text = std::get_if<std::string>(&v_)) return py::raise(PyExc_ValueError, std::string_view(*text));
    // With the text ruled out above, the variant's other alternative is the reference.
    py::Ref exception = std::move(std::get<py::Ref>(v_));
    if (!exception) {
        // An interpreter failure that lost its exception: never leave a null
        // result without one.
        return py::raise(PyExc_SystemError, "a run failed without an exception");
    }
    py::restore_exception(std::move(exception));
    return nullptr;
}

}  // namespace varnexis_py::run

namespace varnexis_py::errors {

run::Failure engine_error(const varnexis::Error& error) {
    if (error.is<varnexis::error::Checkpoint>()) {
        const std::string text = error.message();
        // The length passes through C varargs, so it needs the exact type s# reads.
        py::Ref exception = py::Ref::steal(
            PyObject_CallFunction(PyExc_OSError, "s#", text.data(), static_cast<Py_ssize_t>(text.size())));
        // Creation can fail too, as on text that isn't UTF-8; that exception is then reported
        // instead.
        if (!exception) return run::Failure::current();
        return run::Failure::python(std::move(exception));
    }
    return run::Failure::message(error.message());
}

}  // namespace varnexis_py::errors
