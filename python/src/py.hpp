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

#ifndef PY_SSIZE_T_CLEAN  // the build defines it too, for the precompiled header
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <cxxabi.h>

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace varnexis_py::py {

// Whether the interpreter has begun finalising.
inline bool finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Whether this thread is shut out of a finalising interpreter: it holds no
// thread state and may never take one again. Late in finalisation the
// interpreter tears down its record of which thread holds which thread state;
// from then on PyGILState_Check answers yes on every thread, and attaching
// would build a thread state for an interpreter that is gone. Every thread is
// shut out then, the finalising one included: nothing may touch Python.
inline bool shut_out() noexcept {
    return finalizing() && (PyGILState_Check() == 0 || PyGILState_GetThisThreadState() == nullptr);
}

// Blocks the calling thread until the process ends.
[[noreturn]] void wait_for_exit() noexcept;
// Waits for the process to end unless this thread is the one finalising the
// interpreter (which may attach while one of its own native calls is detached).
void wait_if_shut_out() noexcept;
// Bookkeeping of the finalising thread's detached scopes.
void enter_finalising_detached() noexcept;
void leave_finalising_detached() noexcept;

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
    // A thread that lost the interpreter to its shutdown drops nothing: the
    // object may be freed under the finalising thread's feet otherwise.
    ~Ref() {
        if (p_ != nullptr && !shut_out()) drop(p_);
    }

    PyObject* get() const noexcept { return p_; }
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    // Freeing the object may run its finalizer, Python code that can let the
    // interpreter's lock go; taking it back at shutdown ends the thread with a
    // forced unwind. That unwind cannot pass this destructor, nor the
    // destructors of the containers holding references, which are all
    // noexcept: the thread waits for the process to end right here instead.
    static void drop(PyObject* p) noexcept {
        try {
            Py_DECREF(p);
        } catch (abi::__forced_unwind&) {
            wait_for_exit();
        }
    }
    PyObject* p_ = nullptr;
};

// Holds an attached thread state for its scope (taking the global lock on
// builds that have one). Safe to nest and to use on threads Python never saw.
//
// Interpreter shutdown: once the interpreter finalises, every thread but the
// finalising one that tries to attach is ended by the interpreter with a
// forced unwind (and from 3.14 on, blocked instead). These guards never
// re-attach to a finalising interpreter: the thread waits for the process to
// end instead, touching no Python object, as a pure-Python daemon thread would
// stop. A thread already inside Python when it is ended unwinds through our
// frames; nothing on that path may be `noexcept`, and the guards and `Ref`
// release nothing the thread no longer holds.
class Attached {
public:
    Attached() : state_(attach()) {}
    ~Attached() {
        if (!shut_out()) PyGILState_Release(state_);
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

private:
    static PyGILState_STATE attach() {
        if (finalizing()) wait_if_shut_out();
        return PyGILState_Ensure();
    }
    PyGILState_STATE state_;
};

// Runs `f` attached on a thread whose frames other threads are still using
// (the caller of a parallel map or of a pool task): should the interpreter
// end this thread at shutdown while it attaches, the thread waits for the
// process to end right there instead of unwinding those frames from under
// the other threads.
template <class F>
decltype(auto) attached_in_place(F&& f) {
    try {
        Attached attached;
        return std::forward<F>(f)();
    } catch (abi::__forced_unwind&) {
        wait_for_exit();
    }
}

// Detaches the calling thread from the interpreter for long native work; no
// Python object may be touched inside the scope. Re-attaching may end the
// thread (see Attached), so the destructor lets that unwind pass.
class Detached {
public:
    Detached() noexcept : finalising_(finalizing()), state_(PyEval_SaveThread()) {
        if (finalising_) enter_finalising_detached();
    }
    ~Detached() noexcept(false) {
        if (finalising_)
            leave_finalising_detached();
        else if (finalizing())
            wait_for_exit();
        PyEval_RestoreThread(state_);
    }
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;

private:
    // Detached by the finalising thread itself, which goes on using the interpreter.
    bool finalising_;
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
// traceback attached); null when none is set. Not noexcept: normalising may
// run the exception class's Python constructor, and a thread inside Python
// code can be ended by the interpreter's forced unwind at shutdown.
inline Ref fetch_exception() {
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
// itself replaces the original exception, as the interpreter would. Like
// `add_note`, it runs Python code and so is not noexcept (see Attached).
void add_note_to_current(std::string_view text);

// Adds a note to `exception`; returns false with a Python exception set when
// that fails.
bool add_note(PyObject* exception, std::string_view text);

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
