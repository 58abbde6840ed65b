// The error of every run path and driver, and how it reaches Python.
#pragma once

#include <string>
#include <variant>

#include "error.hpp"
#include "py.hpp"

namespace varnexis_py::run {

// Either a message (raised as ValueError) or a ready Python exception (raised
// unchanged: the user's own, KeyboardInterrupt, the interpreter's, or the
// OSError of a failed checkpoint write).
class Failure {
public:
    static Failure message(std::string text) { return Failure(std::move(text)); }
    static Failure python(py::Ref exception) { return Failure(std::move(exception)); }
    // The exception currently set, taken out of the thread state.
    static Failure current() { return python(py::fetch_exception()); }

    bool is_message() const noexcept { return std::holds_alternative<std::string>(v_); }
    const std::string* text() const noexcept { return std::get_if<std::string>(&v_); }
    PyObject* exception() const noexcept {
        const auto* ref = std::get_if<py::Ref>(&v_);
        return ref != nullptr ? ref->get() : nullptr;
    }

    // Sets the Python exception and returns nullptr, for `return f.raise();`.
    std::nullptr_t raise() &&;

private:
    explicit Failure(std::string text) : v_(std::move(text)) {}
    explicit Failure(py::Ref exception) : v_(std::move(exception)) {}
    std::variant<std::string, py::Ref> v_;
};

}  // namespace varnexis_py::run

namespace varnexis_py::errors {

// An error the engine returned while running: a failed checkpoint write is an
// OSError; everything else is reported with the core's own text, since it is
// not a configuration error. Call it attached: the OSError is made here.
run::Failure engine_error(const varnexis::Error& error);

}  // namespace varnexis_py::errors
