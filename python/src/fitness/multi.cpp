#include "fitness/multi.hpp"

#include <optional>

#include <fmt/format.h>

namespace varnexis_py::fitness {
namespace {

template <class T>
Converted<T> fail(py::Ref exception) {
    return std::unexpected(std::move(exception));
}

bool is_type_error(PyObject* e) { return PyErr_GivenExceptionMatches(e, PyExc_TypeError) != 0; }

py::Ref caused_by(py::Ref e, py::Ref cause) {
    PyException_SetCause(e.get(), cause.release());  // steals the cause
    return e;
}

// The qualified name of NumPy's array type, which the batch messages name.
std::string array_type_name() {
    py::Ref name = py::Ref::steal(PyType_GetQualName(&PyArray_Type));
    std::string_view text;
    if (!name || !py::utf8(name.get(), text)) {
        PyErr_Clear();
        return "ndarray";
    }
    return std::string(text);
}

// A float64 array in native byte order of exactly `dimensions` dimensions.
bool is_float_array(PyObject* object, int dimensions) {
    if (!PyArray_Check(object)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    return PyArray_TYPE(array) == NPY_DOUBLE && PyArray_ISNBO(PyArray_DESCR(array)->byteorder) &&
           PyArray_NDIM(array) == dimensions;
}

// Scores or violations for another number of genomes than the batch had.
py::Ref wrong_count(std::size_t rows, std::size_t genomes) {
    return exception(PyExc_ValueError,
                     fmt::format("the batch fitness function returned {} scores for {} genomes", rows, genomes));
}

template <std::size_t N>
std::string forms_message(PyObject* result) {
    return fmt::format(
        "a multi-objective fitness function returns a sequence of {} numbers, None (an invalid solution) or a tuple "
        "(scores, constraint violation), not {}",
        N, type_name(result));
}

}  // namespace

py::Ref not_numbers(py::Ref error, std::string_view wording) {
    if (!is_type_error(error.get())) return error;
    return caused_by(exception(PyExc_TypeError, wording), std::move(error));
}

template <std::size_t N>
Converted<std::array<double, N>> objectives(PyObject* result) {
    std::optional<std::size_t> announced;  // the sequence's own length, when it has one
    auto reading = [&]() -> Converted<std::vector<double>> {
        if (PyUnicode_Check(result))
            return fail<std::vector<double>>(exception(PyExc_TypeError, "a str is not read as a list of numbers"));
        if (!PySequence_Check(result)) return fail<std::vector<double>>(wrong_type(result, "Sequence"));
        std::vector<double> values;
        values.reserve(N + 1);
        // The length only tells the count in the message: a sequence whose
        // length fails, whatever the failure (none, a negative or oversized
        // `__len__`, one that raises), is read by iteration alone. Only what
        // is not an error of the length itself, a Ctrl-C or an exit that
        // lands inside `__len__`, goes on as it is.
        const Py_ssize_t size = PyObject_Size(result);
        if (size < 0) {
            if (!PyErr_ExceptionMatches(PyExc_Exception)) return fail<std::vector<double>>(current_exception());
            PyErr_Clear();
        } else {
            announced = static_cast<std::size_t>(size);
        }
        py::Ref iterator = py::Ref::steal(PyObject_GetIter(result));
        if (!iterator) return fail<std::vector<double>>(current_exception());
        // One item more than the objectives tells a wrong count; reading on
        // could last for ever, or exhaust memory, for a sequence whose length lies.
        while (values.size() <= N) {
            py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()));
            if (!item) break;
            auto x = to_number(item.get());
            if (!x) return fail<std::vector<double>>(std::move(x.error()));
            values.push_back(*x);
        }
        if (PyErr_Occurred()) return fail<std::vector<double>>(current_exception());
        return values;
    };
    auto values = reading();
    if (!values) {
        if (!is_type_error(values.error().get())) return fail<std::array<double, N>>(std::move(values.error()));
        return fail<std::array<double, N>>(
            caused_by(exception(PyExc_TypeError, forms_message<N>(result)), std::move(values.error())));
    }
    if (values->size() != N) {
        // Past N items the count is the announced length, when there is one.
        const std::size_t count = values->size() > N && announced && *announced > N ? *announced : values->size();
        return fail<std::array<double, N>>(exception(
            PyExc_ValueError, fmt::format("the fitness function returned {} scores, for {} objectives", count, N)));
    }
    std::array<double, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = (*values)[i];
    return out;
}

template <std::size_t N>
Converted<MultiValue<N>> multi_value(PyObject* result) {
    using V = MultiValue<N>;
    if (result == Py_None) return V::invalid();
    if (PyTuple_Check(result) && PyTuple_GET_SIZE(result) == 2) {
        PyObject* first = PyTuple_GetItem(result, 0);
        if (first == nullptr) return fail<V>(current_exception());
        bool pair = false;
        if (!PyFloat_CheckExact(first)) {
            const double x = PyFloat_AsDouble(first);
            if (x == -1.0 && PyErr_Occurred()) {
                py::Ref error = current_exception();
                if (!is_type_error(error.get())) return fail<V>(std::move(error));
                pair = true;  // a first item that is no number: (scores, violation)
            }
        }
        if (pair) {
            PyObject* second = PyTuple_GetItem(result, 1);
            if (second == nullptr) return fail<V>(current_exception());
            // The violation is read before the scores: a tuple with both wrong reports the violation.
            auto violation = to_number(second);
            if (!violation)
                return fail<V>(not_numbers(
                    std::move(violation.error()),
                    fmt::format("a multi-objective fitness function's tuple is (scores, constraint violation), the "
                                "violation a number, not {}",
                                item_types(result))));
            auto scores = objectives<N>(first);
            if (!scores) return fail<V>(std::move(scores.error()));
            return V::constrained(*scores, *violation);
        }
    }
    auto scores = objectives<N>(result);
    if (!scores) return fail<V>(std::move(scores.error()));
    return V::plain(*scores);
}

template <std::size_t N>
Converted<std::vector<MultiValue<N>>> multi_values(PyObject* result, std::size_t genomes) {
    using Vs = std::vector<MultiValue<N>>;
    if (!PyTuple_Check(result)) return fail<Vs>(wrong_type(result, "tuple"));
    const Py_ssize_t size = PyTuple_GET_SIZE(result);
    if (size != 2)
        return fail<Vs>(exception(PyExc_ValueError,
                                  fmt::format("expected tuple of length {}, but got tuple of length {}", 2, size)));
    PyObject* scores_object = PyTuple_GET_ITEM(result, 0);
    PyObject* violations_object = PyTuple_GET_ITEM(result, 1);
    if (!is_float_array(scores_object, 2)) return fail<Vs>(wrong_type(scores_object, array_type_name()));
    const bool constrained = violations_object != Py_None;
    if (constrained && !is_float_array(violations_object, 1))
        return fail<Vs>(wrong_type(violations_object, array_type_name()));
    auto scores = read_array(scores_object, 2);
    if (!scores) return fail<Vs>(std::move(scores.error()));
    if (scores->rows() != genomes) return fail<Vs>(wrong_count(scores->rows(), genomes));
    if (scores->columns() != N)
        return fail<Vs>(exception(PyExc_ValueError,
                                  fmt::format("the batch fitness function returned {} scores per genome, for {} objectives",
                                              scores->columns(), N)));
    std::optional<ArrayView> violations;
    if (constrained) {
        auto read = read_array(violations_object, 1);
        if (!read) return fail<Vs>(std::move(read.error()));
        if (read->size() != genomes) return fail<Vs>(wrong_count(read->size(), genomes));
        violations = *read;
    }
    Vs out;
    out.reserve(genomes);
    for (std::size_t r = 0; r < genomes; ++r) {
        std::array<double, N> row;
        for (std::size_t c = 0; c < N; ++c) row[c] = scores->at(r, c);
        out.push_back(violations ? MultiValue<N>::constrained(row, (*violations)[r]) : MultiValue<N>::plain(row));
    }
    return out;
}

VARNEXIS_MULTI_CONVERTERS(, 2)
VARNEXIS_MULTI_CONVERTERS(, 3)
VARNEXIS_MULTI_CONVERTERS(, 4)
VARNEXIS_MULTI_CONVERTERS(, 5)
VARNEXIS_MULTI_CONVERTERS(, 6)

}  // namespace varnexis_py::fitness
