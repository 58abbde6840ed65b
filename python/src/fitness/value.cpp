/*
 * Converts what a Python fitness callable returned into `Value` objects, and copies gradients,
 * constraint values and jacobians into spans the caller supplies. Scalars go through `number` and
 * arrays through `read_array`, which gives a borrowed view. Shape and count checks come before an
 * array is copied or indexed. A failure travels back as an owned exception object inside
 * `Converted`, not as a pending interpreter error, so the calls here need the thread attached.
 * `Value::into_fitness` is the later, separate step that lets the engine judge the numbers.
 */
#include "fitness/value.hpp"

#include <cmath>
#include <cstring>

#include "error.hpp"

namespace varnexis_py::fitness {
namespace {

using varnexis::fitness::Fitness;

// `T` appears only in the return type, so callers name it: `fail<Value>(...)`. The exception
// object moves into the error side of the expected result.
template <class T>
Converted<T> fail(py::Ref exception) {
    return std::unexpected(std::move(exception));
}

template <class... Args>
py::Ref exception(PyObject* type, fmt::format_string<Args...> format, Args&&... args) {
    // The namespace is spelled out so that lookup finds the `string_view` function of the header;
    // the bare name would find this template again.
    return fitness::exception(type, std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

// Subclasses of TypeError match as well.
bool is_type_error(const py::Ref& e) { return PyErr_GivenExceptionMatches(e.get(), PyExc_TypeError) != 0; }

// Gives `e` the `__cause__` that a Python `raise ... from ...` would set, so the traceback still
// shows the original conversion error.
py::Ref caused_by(py::Ref e, py::Ref cause) {
    PyException_SetCause(e.get(), cause.release());  // steals the cause
    return e;
}

// A number: exactly a float is read directly, anything else through the
// interpreter's float conversion (int, bool, NumPy scalars, __float__, __index__).
Converted<double> number(PyObject* object) {
    // The check for an exact float lets the macro read the stored double without a call or an
    // error check.
    if (PyFloat_CheckExact(object)) return PyFloat_AS_DOUBLE(object);
    const double x = PyFloat_AsDouble(object);
    // -1.0 is both a possible number and the C API's error signal, so the pending exception
    // decides. A fitness of -1.0 with no exception set is returned as it is.
    if (x == -1.0 && PyErr_Occurred()) return fail<double>(current_exception());
    return x;
}

// Reads `__qualname__`, where `type_name` reads `__name__`: a class Inner nested in Outer gives
// "Outer.Inner" here and "Inner" there.
std::string qualified_name(PyObject* object) {
    py::Ref name = py::Ref::steal(PyType_GetQualName(Py_TYPE(object)));
    std::string_view text;
    if (!name || !py::utf8(name.get(), text)) {
        // A failed name lookup must not leave its own error pending while the real exception is
        // being built.
        PyErr_Clear();
        return "?";
    }
    return std::string(text);
}

// The interpreter's wording for an object of the wrong type.
py::Ref not_an_instance(PyObject* object, std::string_view wanted) {
    // None is named by its value, since the general wording would call it a 'NoneType' object.
    if (object == Py_None) return exception(PyExc_TypeError, "'None' is not an instance of '{}'", wanted);
    return exception(PyExc_TypeError, "'{}' object is not an instance of '{}'", qualified_name(object), wanted);
}

bool is_tuple_of(PyObject* object, Py_ssize_t length) {
    // The size macro does no type check, so the tuple test has to come first. Tuple subclasses
    // such as named tuples pass.
    return PyTuple_Check(object) && PyTuple_GET_SIZE(object) == length;
}

// The violation of constraint values g: the sum of the positive ones, NaN
// when any is NaN. Starting from -0.0 keeps an empty list at -0.0.
double violation(const ArrayView& g) {
    // Adding 0.0 to -0.0 gives 0.0, so a list with only satisfied constraints ends at 0.0. For g =
    // [-1, 0.5, 2] the sum is 0 + 0.5 + 2 = 2.5.
    double sum = -0.0;
    for (std::size_t i = 0; i < g.size(); ++i) {
        const double x = g[i];
        // NaN needs its own branch: `x > 0` is false for it, so it would otherwise count as a
        // satisfied constraint. Once added, it keeps the sum NaN.
        sum += std::isnan(x) ? x : (x > 0 ? x : 0.0);
    }
    return sum;
}

// With `check` false any number of values is accepted and `m` is not used.
Converted<ArrayView> constraint_values(PyObject* object, bool check, std::size_t m) {
    auto values = read_array(object, 1);
    if (!values) return values;
    if (check && values->size() != m)
        return fail<ArrayView>(exception(PyExc_ValueError,
                                         "the fitness function returns {} constraint values, for {} constraints",
                                         values->size(), m));
    return values;
}

// The shared first step of the batch converters: a tuple of two items.
Converted<void> batch_tuple(PyObject* returned) {
    // A wrong type is a TypeError, a wrong length a ValueError. Once this passes, the callers may
    // take items 0 and 1 with the unchecked macro.
    if (!PyTuple_Check(returned)) return fail<void>(not_an_instance(returned, "tuple"));
    if (PyTuple_GET_SIZE(returned) != 2)
        return fail<void>(exception(PyExc_ValueError, "expected tuple of length 2, but got tuple of length {}",
                                    PyTuple_GET_SIZE(returned)));
    return {};
}

// The callers index the arrays up to `k` without bounds checks, so this must succeed before they
// start their loops.
Converted<void> batch_count(std::size_t got, std::size_t k) {
    if (got == k) return {};
    return fail<void>(
        exception(PyExc_ValueError, "the batch fitness function returned {} scores for {} genomes", got, k));
}

}  // namespace

// Picks the engine constructor by the alternative held. `if constexpr` compiles only the matching
// branch for each type, and the last branch is `Native`, whose fitness is already made and passes
// through unchanged.
varnexis::Result<Fitness> Value::into_fitness() const {
    return std::visit(
        [](const auto& v) -> varnexis::Result<Fitness> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Score>) return Fitness::try_new(v.score);
            else if constexpr (std::is_same_v<T, Constrained>) return Fitness::try_constrained(v.score, v.violation);
            else if constexpr (std::is_same_v<T, Invalid>) return Fitness::invalid();
            else return v.fitness;
        },
        v_);
}

std::string type_name(PyObject* object) {
    py::Ref name = py::Ref::steal(PyType_GetName(Py_TYPE(object)));
    std::string_view text;
    if (!name || !py::utf8(name.get(), text)) {
        PyErr_Clear();
        return "?";
    }
    // The copy into a string outlives `name`, whose reference ends with this function.
    return std::string(text);
}

// The argument must be a tuple, because the item macros check nothing. A tuple of one int gives
// "(int)", without Python's trailing comma, and an empty one gives "()".
std::string item_types(PyObject* tuple) {
    std::string out = "(";
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(tuple); ++i) {
        if (i > 0) out += ", ";
        out += type_name(PyTuple_GET_ITEM(tuple, i));
    }
    return out + ")";
}

py::Ref exception(PyObject* type, std::string_view text) {
    // Raising and fetching straight back lets the interpreter build the exception instance, which
    // is then handed over as an object.
    py::raise(type, text);
    return current_exception();
}

py::Ref current_exception() {
    py::Ref e = py::fetch_exception();
    // A call can report failure without setting an exception. The substitute SystemError gives
    // callers an object to pass on in that case too.
    if (!e) {
        py::raise(PyExc_SystemError, "attempted to fetch exception but none was set");
        e = py::fetch_exception();
    }
    return e;
}

// Strides count bytes and may be negative, so the indices are made signed before multiplying. With
// a column stride of 16 (every second double of a buffer) element 3 lies 48 bytes on; with -8 (a
// reversed array) element 2 lies 16 bytes back. There is no bounds check.
double ArrayView::at(std::size_t row, std::size_t column) const noexcept {
    double x;
    // Copying the bytes works at any alignment, where reading through a `double*` would need an
    // aligned address.
    std::memcpy(&x, data_ + static_cast<npy_intp>(row) * row_stride_ + static_cast<npy_intp>(column) * column_stride_,
                sizeof x);
    return x;
}

void ArrayView::copy_to(std::span<double> out) const noexcept {
    if (contiguous_) {
        // An empty span may have a null pointer, which must not be passed to memcpy even for zero
        // bytes.
        if (!out.empty()) std::memcpy(out.data(), data_, out.size() * sizeof(double));
        return;
    }
    // Other layouts are gathered one element at a time. A 2 by 3 array in Fortran order has
    // strides 8 and 16, so row 0 is read at byte offsets 0, 16 and 32.
    std::size_t k = 0;
    for (std::size_t r = 0; r < rows_; ++r)
        for (std::size_t c = 0; c < columns_; ++c) out[k++] = at(r, c);
}

// Nothing is converted: a list, an integer array or a float32 array is refused. The view holds no
// reference, so the array has to outlive it.
Converted<ArrayView> read_array(PyObject* object, int dimensions) {
    // The refusal names the array type alone, as the interpreter's own
    // instance checks word it, whatever the element type or dimensions missed.
    constexpr std::string_view wanted = "ndarray";
    if (!PyArray_Check(object)) return fail<ArrayView>(not_an_instance(object, wanted));
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    // A byte-swapped float64 array has the same type number, so its byte order is tested
    // separately; its bytes would otherwise be read as wrong numbers.
    if (PyArray_TYPE(array) != NPY_DOUBLE || !PyArray_ISNBO(PyArray_DESCR(array)->byteorder) ||
        PyArray_NDIM(array) != dimensions)
        return fail<ArrayView>(not_an_instance(object, wanted));
    ArrayView view;
    view.data_ = static_cast<const char*>(PyArray_DATA(array));
    const npy_intp* dims = PyArray_DIMS(array);
    const npy_intp* strides = PyArray_STRIDES(array);
    // A vector is kept as one row, so `size()` is its length and `operator[]` can read row 0. The
    // row stride stays 0 because no second row is reached.
    if (dimensions == 1) {
        view.rows_ = 1;
        view.columns_ = static_cast<std::size_t>(dims[0]);
        view.column_stride_ = strides[0];
    } else {
        view.rows_ = static_cast<std::size_t>(dims[0]);
        view.columns_ = static_cast<std::size_t>(dims[1]);
        view.row_stride_ = strides[0];
        view.column_stride_ = strides[1];
    }
    view.contiguous_ = PyArray_IS_C_CONTIGUOUS(array);
    return view;
}

// Only the number of elements is compared, not the shape: a 2 by 6 array would fit a destination
// of 12 meant as 3 by 4. Callers that care about the shape check it first.
Converted<void> copy(std::string_view what, std::span<double> destination, const ArrayView& array) {
    if (array.size() != destination.size())
        return fail<void>(
            exception(PyExc_ValueError, "{} has {} values, for {}", what, array.size(), destination.size()));
    array.copy_to(destination);
    return {};
}

Converted<void> copy(std::span<double> destination, const ArrayView& array) {
    return copy("the jacobian", destination, array);
}

Converted<Value> value(PyObject* returned) {
    // None is handled before the number conversion, which would reject it with a TypeError.
    if (returned == Py_None) return Value::invalid();
    if (!PyTuple_Check(returned)) {
        auto x = number(returned);
        if (x) return Value::score(*x);
        // Only a TypeError means that the object is not a number. Other errors, such as the
        // OverflowError for an int too large for a double or one raised inside `__float__`, pass
        // on unchanged.
        if (!is_type_error(x.error())) return fail<Value>(std::move(x.error()));
        return fail<Value>(caused_by(exception(PyExc_TypeError,
                                               "a fitness function returns a number, None (an invalid solution) or "
                                               "a tuple (score, constraint violation), not {}",
                                               type_name(returned)),
                                     std::move(x.error())));
    }
    if (PyTuple_GET_SIZE(returned) != 2)
        return fail<Value>(exception(
            PyExc_TypeError,
            "a fitness function's tuple is (score, constraint violation), two numbers, not a tuple of length {}",
            PyTuple_GET_SIZE(returned)));
    double items[2];
    // The items are converted in order, so when both are bad the score's error becomes the cause,
    // while the message lists the types of both.
    for (Py_ssize_t i = 0; i < 2; ++i) {
        auto x = number(PyTuple_GET_ITEM(returned, i));
        if (!x) {
            if (!is_type_error(x.error())) return fail<Value>(std::move(x.error()));
            return fail<Value>(caused_by(
                exception(PyExc_TypeError,
                          "a fitness function's tuple is (score, constraint violation), two numbers, not {}",
                          item_types(returned)),
                std::move(x.error())));
        }
        items[i] = *x;
    }
    return Value::constrained(items[0], items[1]);
}

// The violation is computed from the constraint values: (3.0, [-1, 0.5]) gives score 3.0 and
// violation 0.5. The score goes through `number`, not `value`, so None is an error here and not an
// invalid solution.
Converted<Value> with_values(PyObject* returned, bool check, std::size_t m, Buffer buffer) {
    if (!is_tuple_of(returned, 2))
        return fail<Value>(exception(PyExc_TypeError,
                                     "with constraints, the fitness function returns a tuple (value, constraint "
                                     "values), not {}",
                                     type_name(returned)));
    auto score = number(PyTuple_GET_ITEM(returned, 0));
    if (!score) return fail<Value>(std::move(score.error()));
    auto g = constraint_values(PyTuple_GET_ITEM(returned, 1), check, m);
    if (!g) return fail<Value>(std::move(g.error()));
    // Without a buffer the values are still read, because the violation needs them; only the copy
    // is skipped.
    if (buffer) {
        auto copied = copy("the constraint values", *buffer, *g);
        if (!copied) return fail<Value>(std::move(copied.error()));
    }
    return Value::constrained(*score, violation(*g));
}

Converted<Value> value_without_values(PyObject* returned) { return with_values(returned, false, 0, std::nullopt); }

// The first item goes through `value`, so it may itself be None or a (score, violation) tuple.
// Without a buffer the second item is not looked at.
Converted<Value> value_with_gradient(PyObject* returned, Buffer gradient) {
    if (!is_tuple_of(returned, 2))
        return fail<Value>(exception(PyExc_TypeError,
                                     "with gradient=True, the fitness function returns a tuple (value, gradient), "
                                     "not {}",
                                     type_name(returned)));
    auto result = value(PyTuple_GET_ITEM(returned, 0));
    if (!result) return result;
    // An invalid value still has its gradient read: the form is checked the same.
    if (gradient) {
        auto read = gradient_into(PyTuple_GET_ITEM(returned, 1), *gradient);
        if (!read) return fail<Value>(std::move(read.error()));
    }
    return result;
}

Converted<Value> value_without_gradient(PyObject* returned) { return value_with_gradient(returned, std::nullopt); }

// Checks run in the order score, constraint values, gradient, jacobian, and the first failure is
// the one reported. With null `extras` the gradient and jacobian items are not examined.
Converted<Value> with_constraints(PyObject* returned, bool check, std::size_t m,
                                  const varnexis::engine::extras::Extras* extras) {
    if (!is_tuple_of(returned, 4))
        return fail<Value>(exception(PyExc_TypeError,
                                     "with gradient=True and constraints, the fitness function returns a tuple "
                                     "(value, gradient, constraint values, jacobian), not {}",
                                     type_name(returned)));
    auto score = number(PyTuple_GET_ITEM(returned, 0));
    if (!score) return fail<Value>(std::move(score.error()));
    auto g = constraint_values(PyTuple_GET_ITEM(returned, 2), check, m);
    if (!g) return fail<Value>(std::move(g.error()));
    if (extras != nullptr) {
        if (extras->gradient) {
            auto gradient = read_array(PyTuple_GET_ITEM(returned, 1), 1);
            if (!gradient) return fail<Value>(std::move(gradient.error()));
            auto copied = copy("the gradient", *extras->gradient, *gradient);
            if (!copied) return fail<Value>(std::move(copied.error()));
        }
        if (extras->constraint_values) {
            auto copied = copy("the constraint values", *extras->constraint_values, *g);
            if (!copied) return fail<Value>(std::move(copied.error()));
        }
        if (extras->jacobian) {
            auto jacobian = read_array(PyTuple_GET_ITEM(returned, 3), 2);
            if (!jacobian) return fail<Value>(std::move(jacobian.error()));
            const std::size_t p = g->size();
            // The gene count follows from the buffer: 12 slots for 3 constraints give 4 genes, so
            // the jacobian must be (3, 4). The maximum avoids a division by zero when there are no
            // constraints.
            const std::size_t genes = extras->jacobian->size() / std::max<std::size_t>(p, 1);
            if (jacobian->rows() != p || jacobian->columns() != genes)
                return fail<Value>(exception(PyExc_ValueError,
                                             "the jacobian has shape ({}, {}), for {} constraints of {} genes",
                                             jacobian->rows(), jacobian->columns(), p, genes));
            // The element count is compared once more here, which catches a buffer that does not
            // divide evenly by the constraints. A failure at this point leaves the gradient and
            // constraint values already written.
            auto copied = copy(*extras->jacobian, *jacobian);
            if (!copied) return fail<Value>(std::move(copied.error()));
        }
    }
    return Value::constrained(*score, violation(*g));
}

Converted<Value> value_without_derivatives(PyObject* returned) { return with_constraints(returned, false, 0, nullptr); }

Converted<void> gradient_into(PyObject* returned, std::span<double> gradient) {
    auto array = read_array(returned, 1);
    if (!array) return fail<void>(std::move(array.error()));
    if (array->size() != gradient.size())
        return fail<void>(exception(PyExc_ValueError, "the gradient has {} values, for {} genes", array->size(),
                                    gradient.size()));
    array->copy_to(gradient);
    return {};
}

Converted<void> gradient_rows(PyObject* returned, std::span<double> gradients, std::size_t k) {
    auto array = read_array(returned, 2);
    if (!array) return fail<void>(std::move(array.error()));
    // With 12 slots and k = 3 the rows must have 4 values. With k = 0 the division is skipped and
    // only a (0, 0) array is accepted.
    const std::size_t genes = k == 0 ? 0 : gradients.size() / k;
    if (array->rows() != k || array->columns() != genes)
        return fail<void>(exception(PyExc_ValueError, "the gradients have shape ({}, {}), for {} genomes of {} genes",
                                    array->rows(), array->columns(), k, genes));
    // `copy_to` needs a span of exactly the array's size, so slots left over by the division are
    // cut off.
    array->copy_to(gradients.first(k * genes));
    return {};
}

Converted<std::vector<Value>> values(PyObject* returned, std::size_t k) {
    using Out = std::vector<Value>;
    if (auto t = batch_tuple(returned); !t) return fail<Out>(std::move(t.error()));
    auto scores = read_array(PyTuple_GET_ITEM(returned, 0), 1);
    if (!scores) return fail<Out>(std::move(scores.error()));
    PyObject* second = PyTuple_GET_ITEM(returned, 1);
    std::optional<ArrayView> violations;
    if (second != Py_None) {
        auto read = read_array(second, 1);
        if (!read) return fail<Out>(std::move(read.error()));
        // Copies the view, not the numbers; it still points into the array that the returned tuple
        // keeps alive.
        violations = *read;
    }
    if (auto c = batch_count(scores->size(), k); !c) return fail<Out>(std::move(c.error()));
    if (violations)
        if (auto c = batch_count(violations->size(), k); !c) return fail<Out>(std::move(c.error()));
    Out out;
    out.reserve(k);
    // Without violations the results are plain scores, not constrained ones with a violation of
    // zero.
    for (std::size_t i = 0; i < k; ++i)
        out.push_back(violations ? Value::constrained((*scores)[i], (*violations)[i]) : Value::score((*scores)[i]));
    return out;
}

// The results carry scores only. The second item is examined only when there is a buffer to fill.
Converted<std::vector<Value>> values_with_gradients(PyObject* returned, std::size_t k, Buffer gradients) {
    using Out = std::vector<Value>;
    if (auto t = batch_tuple(returned); !t) return fail<Out>(std::move(t.error()));
    auto scores = read_array(PyTuple_GET_ITEM(returned, 0), 1);
    if (!scores) return fail<Out>(std::move(scores.error()));
    if (auto c = batch_count(scores->size(), k); !c) return fail<Out>(std::move(c.error()));
    if (gradients) {
        auto read = gradient_rows(PyTuple_GET_ITEM(returned, 1), *gradients, k);
        if (!read) return fail<Out>(std::move(read.error()));
    }
    Out out;
    out.reserve(k);
    for (std::size_t i = 0; i < k; ++i) out.push_back(Value::score((*scores)[i]));
    return out;
}

// `number` and `not_an_instance` have internal linkage, so these two functions open them to other
// source files.
Converted<double> to_number(PyObject* object) { return number(object); }
py::Ref wrong_type(PyObject* object, std::string_view wanted) { return not_an_instance(object, wanted); }

}  // namespace varnexis_py::fitness
