// Small owning wrappers over the raw CPython C API. Every function of the
// binding that touches Python objects runs attached to the interpreter.
//
// Rules of use:
//   - `Ref::steal(p)` takes over a new reference (the result of most C API
//     calls); `Ref::borrow(p)` adds a reference of its own.
//   - `get()` lends the pointer, `release()` hands the reference to the caller
//     (to return it to the interpreter).
//   - A null `Ref` after a C API call means a Python exception is set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace varnexis_py::py {

class Ref {
public:
    Ref() noexcept = default;
    static Ref steal(PyObject* p) noexcept { return Ref(p); }
    static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }

    Ref(const Ref& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

// Holds an attached thread state for its scope (taking the global lock on
// builds that have one). Safe to nest and to use on threads Python never saw.
class Attached {
public:
    Attached() noexcept : state_(PyGILState_Ensure()) {}
    ~Attached() { PyGILState_Release(state_); }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

private:
    PyGILState_STATE state_;
};

// Detaches the calling thread from the interpreter for long native work; no
// Python object may be touched inside the scope.
class Detached {
public:
    Detached() noexcept : state_(PyEval_SaveThread()) {}
    ~Detached() { PyEval_RestoreThread(state_); }
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;

private:
    PyThreadState* state_;
};

// Sets `type` as the current exception with the text and returns nullptr, so
// that a function can `return py::raise(...)`.
inline std::nullptr_t raise(PyObject* type, std::string_view text) {
    Ref message = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (message) PyErr_SetObject(type, message.get());
    return nullptr;
}

template <class... Args>
std::nullptr_t raise(PyObject* type, fmt::format_string<Args...> format, Args&&... args) {
    return raise(type, std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

// Takes the current exception out of the thread state (normalised, with its
// traceback attached); null when none is set.
inline Ref fetch_exception() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return Ref::steal(PyErr_GetRaisedException());
#else
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return {};
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return Ref::steal(value);
#endif
}

// Makes `exception` the current exception again, unchanged: no context chaining,
// its own traceback kept.
inline void restore_exception(Ref exception) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception.release());
#else
    PyObject* value = exception.release();
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
    Py_INCREF(type);
    PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
}

// Adds a note to the current exception (through its own `add_note`, so
// exception classes that override it see the call). A failure of the note
// itself replaces the original exception, as the interpreter would.
void add_note_to_current(std::string_view text) noexcept;

// Adds a note to `exception`; returns false with a Python exception set when
// that fails.
bool add_note(PyObject* exception, std::string_view text) noexcept;

// The type's name as the interpreter's own messages write it ("int", "numpy.ndarray").
inline std::string type_name(PyObject* object) { return Py_TYPE(object)->tp_name; }

// Borrows the UTF-8 text of a str; empty view with an exception set on failure
// (a lone surrogate cannot be encoded).
inline bool utf8(PyObject* str, std::string_view& out) noexcept {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(str, &size);
    if (data == nullptr) return false;
    out = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

}  // namespace varnexis_py::py
