/*
 * Turns the raw arguments of a Python call into C++ values, with calling errors worded like the
 * interpreter's. `from_call` lays a tuple and a dict out in fast-call form, `parse` spreads such a
 * layout over one slot per parameter, and the converters read single slots. Slots and `argv`
 * entries are borrowed, so the call's own arguments must outlive them. Failure travels as false
 * with a Python exception set, and `failed` then notes the parameter on that exception.
 */
#include "args.hpp"

#include <algorithm>
#include <cstring>

namespace varnexis_py::args {
namespace {

// The size limit on genes, populations and points.
constexpr std::size_t kMaxLength = std::size_t{1} << 24;

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": the interpreter's list of missing names.
std::string quoted_list(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += fmt::format("'{}'", names[i]);
    }
    return out;
}

// The comparison raises no exception, so `parse` can run it over the parameter names without an
// error check after each.
bool keyword_is(PyObject* keyword, const char* name) noexcept {
    return PyUnicode_CompareWithASCIIString(keyword, name) == 0;
}

// Reads item `i` of a sequence as a new reference; lists without borrowing, so
// that a concurrent change of the list cannot free the item under us.
py::Ref item(PyObject* sequence, Py_ssize_t i) {
    if (PyList_CheckExact(sequence)) {
#if PY_VERSION_HEX >= 0x030D0000
        // The list hands out a strong reference in one step, which leaves no moment at which
        // another thread could drop the item.
        return py::Ref::steal(PyList_GetItemRef(sequence, i));
#else
        return py::Ref::borrow(PyList_GetItem(sequence, i));
#endif
    }
    // A list subclass also comes here, because it may override `__getitem__` and only the general
    // protocol honours that.
    return py::Ref::steal(PySequence_GetItem(sequence, i));
}

}  // namespace

bool from_call(PyObject* args, PyObject* kwargs, Call& out) {
    out.nargs = PyTuple_GET_SIZE(args);
    out.argv.clear();
    for (Py_ssize_t i = 0; i < out.nargs; ++i) out.argv.push_back(PyTuple_GET_ITEM(args, i));
    // Resets a reused `Call`, so that a call without keywords leaves `names` null rather than
    // holding an earlier call's tuple.
    out.names = py::Ref();
    if (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0) return true;
    out.names = py::Ref::steal(PyTuple_New(PyDict_GET_SIZE(kwargs)));
    if (!out.names) return false;
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0, at = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
        // The dict only lends its key while the tuple slot takes over a reference, hence the extra
        // count.
        Py_INCREF(key);
        PyTuple_SET_ITEM(out.names.get(), at++, key);
        // Appended in the same step as its name, so `argv[nargs + k]` belongs to name `k`, as
        // `parse` expects. For f(1, b=2), `argv` holds 1 and 2, `nargs` is 1 and `names` is
        // ("b",).
        out.argv.push_back(value);
    }
    return true;
}

// With one allowed and two given the text reads "f() takes 1 positional argument but 2 were
// given".
bool positional_at_most(const char* function, Py_ssize_t nargs, Py_ssize_t allowed) {
    if (nargs <= allowed) return true;
    py::raise(PyExc_TypeError, "{}() takes {} positional argument{} but {} {} given", function, allowed,
              allowed == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
    return false;
}

bool parse(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
           std::span<PyObject*> slots) {
    const auto count = static_cast<Py_ssize_t>(signature.params.size());
    // Null marks an absent argument: the duplicate test and the search for missing names below
    // both depend on it.
    for (auto& slot : slots) slot = nullptr;
    // Surplus positional values are not placed, which keeps the writes inside `slots`; they are
    // reported only after the keywords have been checked.
    for (Py_ssize_t i = 0; i < std::min(nargs, count); ++i) slots[static_cast<std::size_t>(i)] = args[i];

    // Keywords first, then the positional count, then what is missing: the
    // interpreter's own order for a Python function.
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        std::size_t j = 0;
        while (j < signature.params.size() && !keyword_is(keyword, signature.params[j].name)) ++j;
        if (j == signature.params.size()) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", signature.function,
                         keyword);
            return false;
        }
        // The slot was filled by position or by an earlier keyword.
        if (slots[j] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%S'", signature.function,
                         keyword);
            return false;
        }
        // In a fast call the keyword values follow the positional ones, so value `k` sits at
        // `nargs + k`.
        slots[j] = args[nargs + k];
    }

    if (nargs > count) {
        // With optional parameters the accepted count is a range: one required of two, called with
        // three values, gives "takes from 1 to 2 positional arguments but 3 were given".
        Py_ssize_t least = 0;
        for (const auto& p : signature.params) least += p.required ? 1 : 0;
        const std::string sig = least < count ? fmt::format("from {} to {}", least, count) : fmt::format("{}", count);
        // A range takes the plural even when it ends at one, as in "from 0 to 1 positional
        // arguments".
        const bool plural = least < count || count != 1;
        py::raise(PyExc_TypeError, "{}() takes {} positional argument{} but {} {} given", signature.function, sig,
                  plural ? "s" : "", nargs, nargs == 1 ? "was" : "were");
        return false;
    }

    // Names are collected before raising, so one error lists all the missing parameters in
    // signature order.
    std::vector<const char*> missing;
    for (std::size_t j = 0; j < signature.params.size(); ++j)
        if (signature.params[j].required && slots[j] == nullptr) missing.push_back(signature.params[j].name);
    if (!missing.empty()) {
        py::raise(PyExc_TypeError, "{}() missing {} required positional argument{}: {}", signature.function,
                  missing.size(), missing.size() == 1 ? "" : "s", quoted_list(missing));
        return false;
    }
    return true;
}

// Must be called with an exception already set, since the note is attached to that exception.
bool failed(const char* param) {
    py::add_note_to_current(fmt::format("while processing '{}'", param));
    return false;
}

bool to_str(PyObject* object, std::string& out) {
    if (!PyUnicode_Check(object)) {
        py::raise(PyExc_TypeError, "expected str, got {}", py::type_name(object));
        return false;
    }
    std::string_view text;
    if (!py::utf8(object, text)) return false;
    // Copies the characters, so the result does not depend on the Python object staying alive.
    out.assign(text);
    return true;
}

// Truthiness is not consulted: 0, 1 and "" are refused. NumPy's bool scalar needs its own test
// because it is not a subclass of Python's bool.
bool to_bool(PyObject* object, bool& out) {
    if (PyBool_Check(object)) {
        out = object == Py_True;
        return true;
    }
    if (PyArray_IsScalar(object, Bool)) {
        out = PyArrayScalar_VAL(object, Bool) != 0;
        return true;
    }
    py::raise(PyExc_TypeError, "expected bool, got {}", py::type_name(object));
    return false;
}

bool to_u64(PyObject* object, std::uint64_t& out) {
    // Anything with __index__ (NumPy integers too); floats are refused by it.
    py::Ref index = py::Ref::steal(PyNumber_Index(object));
    if (!index) return false;
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    // The error value equals 2^64 - 1, which is also a valid input, so only a pending exception
    // tells the two apart.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = value;
    return true;
}

// Cannot fail; the bool result gives it the signature that `convert` takes.
bool to_object(PyObject* object, py::Ref& out) {
    out = object == Py_None ? py::Ref() : py::Ref::borrow(object);
    return true;
}

bool to_path(PyObject* object, std::filesystem::path& out) {
    // The interpreter's own file-system conversion: os.fspath, the file-system
    // encoding for str, and the refusal of embedded null bytes.
    PyObject* raw = nullptr;
    if (PyUnicode_FSConverter(object, &raw) == 0) return false;
    // Takes ownership of the converter's new bytes object; `raw` stays usable below only while
    // this reference lives.
    py::Ref bytes = py::Ref::steal(raw);
    out = std::filesystem::path(std::string(PyBytes_AS_STRING(raw), static_cast<std::size_t>(PyBytes_GET_SIZE(raw))));
    return true;
}

// The stride counts bytes and is negative for a reversed view, so the index is made signed before
// multiplying. With a stride of 16, element 3 starts at byte 48. The index is not checked and must
// be below `size()`.
double FloatArray::operator[](std::size_t i) const noexcept {
    double value;  // strided buffers need not be aligned
    std::memcpy(&value, data_ + static_cast<npy_intp>(i) * stride_, sizeof value);
    return value;
}

namespace {

// What a refused float array argument is instead ("list", "2 dimensions",
// "dtype float32"), or nothing when it is a float64 array of `dimensions` axes
// in native byte order. False with the exception set when the dtype's name
// cannot be had.
bool refused_array(PyObject* object, int dimensions, std::optional<std::string>& given) {
    given.reset();
    if (!PyArray_Check(object)) {
        given = py::type_name(object);
        return true;
    }
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    const int ndim = PyArray_NDIM(array);
    // Checked before the dtype, so a 2-D float32 array given for a 1-D parameter is reported by
    // its dimensions.
    if (ndim != dimensions) {
        given = fmt::format("{} dimension{}", ndim, ndim == 1 ? "" : "s");
        return true;
    }
    // A byte-swapped float64 array has the same type number, so the byte order needs its own test;
    // its dtype text, such as ">f8", shows the difference.
    if (PyArray_TYPE(array) != NPY_DOUBLE || !PyArray_ISNOTSWAPPED(array)) {
        py::Ref dtype = py::Ref::steal(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(array))));
        std::string_view name;
        if (!dtype || !py::utf8(dtype.get(), name)) return false;
        given = fmt::format("dtype {}", name);
    }
    return true;
}

}  // namespace

// Requires an object that `refused_array` accepted with one dimension: the cast and the access to
// axis 0 are not checked here.
void FloatArray::read(PyObject* object) {
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    owner_ = py::Ref::borrow(object);
    data_ = static_cast<const char*>(PyArray_DATA(array));
    size_ = static_cast<std::size_t>(PyArray_DIM(array, 0));
    stride_ = PyArray_STRIDE(array, 0);
}

bool to_float_array(PyObject* object, FloatArray& out) {
    std::optional<std::string> given;
    if (!refused_array(object, 1, given)) return false;
    if (given) {
        py::raise(PyExc_TypeError, "expected a 1-D float64 NumPy array, got {}", *given);
        return false;
    }
    out.read(object);
    return true;
}

bool str_argument(const char* param, PyObject* object, std::string& out) {
    // Tested here although `to_str` tests it too, so that the message can name the argument.
    if (!PyUnicode_Check(object)) {
        py::raise(PyExc_TypeError, "argument '{}' must be str, not {}", param, py::type_name(object));
        return failed(param);
    }
    return to_str(object, out) || failed(param);
}

bool u64_argument(const char* param, PyObject* object, std::uint64_t& out) {
    // Anything with __index__, as `to_u64` takes; a negative or too large int
    // keeps the interpreter's OverflowError.
    if (!PyIndex_Check(object)) {
        py::raise(PyExc_TypeError, "argument '{}' must be int, not {}", param, py::type_name(object));
        return failed(param);
    }
    return to_u64(object, out) || failed(param);
}

bool float_array_argument(const char* param, PyObject* object, int dimensions) {
    std::optional<std::string> given;
    if (!refused_array(object, dimensions, given)) return failed(param);
    if (!given) return true;
    py::raise(PyExc_TypeError, "argument '{}' must be a {}-D float64 NumPy array, got {}", param, dimensions, *given);
    return failed(param);
}

bool float_array_argument(const char* param, PyObject* object, FloatArray& out) {
    // The checking overload has already added the note, so calling `failed` here would add it
    // twice.
    if (!float_array_argument(param, object, 1)) return false;
    out.read(object);
    return true;
}

bool to_pairs(PyObject* object, Pairs& out) {
    // A str is itself a sequence, so it is excluded by name.
    if (PyUnicode_Check(object) || !PySequence_Check(object)) {
        py::raise(PyExc_TypeError, "expected a sequence of (low, high) pairs, got {}", py::type_name(object));
        return false;
    }
    const Py_ssize_t length = PySequence_Size(object);
    if (length < 0) return false;
    out.pairs.clear();
    out.length = static_cast<std::size_t>(length);
    // Too long counts as success with `pairs` empty, so the caller must compare `length` before
    // using them.
    if (out.length > kMaxLength) return true;
    out.pairs.reserve(out.length);
    // The length is fixed up front: items appended while a `__float__` runs are not read.
    for (Py_ssize_t i = 0; i < length; ++i) {
        py::Ref pair = item(object, i);
        if (!pair) return false;
        if (PyUnicode_Check(pair.get()) || !PySequence_Check(pair.get())) {
            py::raise(PyExc_TypeError, "expected a (low, high) pair of floats, got {}", py::type_name(pair.get()));
            return false;
        }
        const Py_ssize_t size = PySequence_Size(pair.get());
        if (size < 0) return false;
        if (size != 2) {
            py::raise(PyExc_TypeError, "expected a (low, high) pair of floats, got {} items", size);
            return false;
        }
        double bounds[2];
        for (Py_ssize_t k = 0; k < 2; ++k) {
            py::Ref value = item(pair.get(), k);
            if (!value) return false;
            bounds[k] = PyFloat_AsDouble(value.get());
            // -1.0 is also a legitimate bound, so it means failure only with an exception pending.
            if (bounds[k] == -1.0 && PyErr_Occurred()) return false;
        }
        out.pairs.emplace_back(bounds[0], bounds[1]);
    }
    return true;
}

}  // namespace varnexis_py::args
