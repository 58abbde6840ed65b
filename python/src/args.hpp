// Argument parsing for the module's fast-call functions and the converters of
// their parameters. Calling errors read as the interpreter's own for a Python
// function of the same signature; a failed conversion keeps its own exception
// and gains the note "while processing '{name}'".
//
// None of these is noexcept: they allocate and may run Python code (`__index__`,
// `__float__`, iteration), so a failed allocation has to reach the entry
// point's guard, and the interpreter's forced unwind of a thread at shutdown
// has to pass through them.
#pragma once

#include "numpy.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace varnexis_py::args {

struct Param {
    const char* name;
    bool required;
};

// Every parameter may be given by position or by keyword; required ones come
// first, as in a Python signature.
struct Signature {
    const char* function;
    std::span<const Param> params;
};

// Places the call's arguments into `slots` (one per parameter, borrowed, null
// when absent). False with a TypeError set on a calling error.
bool parse(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
           std::span<PyObject*> slots);

// A 1-D float64 array as given, any strides, only read.
class FloatArray {
public:
    FloatArray() = default;
    std::size_t size() const noexcept { return size_; }
    double operator[](std::size_t i) const noexcept;

private:
    friend bool to_float_array(PyObject*, FloatArray&);
    friend bool float_array_argument(const char*, PyObject*, FloatArray&);
    void read(PyObject* object);
    py::Ref owner_;  // keeps the buffer alive
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    npy_intp stride_ = 0;
};

// A class call's arguments (a tuple and a dict) laid out as a fast call, so
// that `parse` reads them: the positional arguments, then the keyword values.
struct Call {
    std::vector<PyObject*> argv;  // borrowed from the tuple and the dict
    Py_ssize_t nargs = 0;
    py::Ref names;  // null without keywords
};
// False with the exception set.
bool from_call(PyObject* args, PyObject* kwargs, Call& out);
// The interpreter's error for more positional arguments than the `allowed`
// ones before a bare `*`; false with the TypeError set.
bool positional_at_most(const char* function, Py_ssize_t nargs, Py_ssize_t allowed);

// Converters: true on success; false with the conversion's own exception set.
bool to_str(PyObject* object, std::string& out);
bool to_bool(PyObject* object, bool& out);  // Python bool or NumPy bool scalar
bool to_u64(PyObject* object, std::uint64_t& out);
bool to_object(PyObject* object, py::Ref& out);  // None means absent (a null Ref)
bool to_path(PyObject* object, std::filesystem::path& out);
bool to_float_array(PyObject* object, FloatArray& out);

// Converters that name the argument in the message itself, in the
// interpreter's form "argument '{param}' must be {expected}, not {given}" (or
// ", got {what}" for arrays), and add the note as the others do.
bool str_argument(const char* param, PyObject* object, std::string& out);
bool u64_argument(const char* param, PyObject* object, std::uint64_t& out);
bool float_array_argument(const char* param, PyObject* object, FloatArray& out);
// Only checks: a float64 NumPy array in native byte order with `dimensions`
// axes, any strides; nothing is converted.
bool float_array_argument(const char* param, PyObject* object, int dimensions);

// A sequence (not a str) of (low, high) pairs. A sequence longer than the
// 2^24 size limit is not read: `pairs` stays empty and `length` tells its
// announced length so that the caller can report it in its own terms.
struct Pairs {
    std::vector<std::pair<double, double>> pairs;
    std::size_t length = 0;
};
bool to_pairs(PyObject* object, Pairs& out);

// None means absent; anything else goes through `convert`.
template <class T>
bool optional(PyObject* object, std::optional<T>& out, bool (*convert)(PyObject*, T&)) {
    if (object == nullptr || object == Py_None) {
        out.reset();
        return true;
    }
    T value{};
    if (!convert(object, value)) return false;
    out = std::move(value);
    return true;
}

// Adds the note naming the parameter to the current exception; returns false
// so that a converter's failure can end with `return args::failed(name)`.
bool failed(const char* param);

// Converts one argument, noting the parameter on failure.
template <class T>
bool convert(const char* param, PyObject* object, T& out, bool (*fn)(PyObject*, T&)) {
    return fn(object, out) || failed(param);
}
template <class T>
bool convert(const char* param, PyObject* object, std::optional<T>& out,
             bool (*fn)(PyObject*, T&)) {
    return optional(object, out, fn) || failed(param);
}

}  // namespace varnexis_py::args
