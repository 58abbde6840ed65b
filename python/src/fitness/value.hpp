// What a single-objective Python fitness may return, and how each return
// becomes a result of the bridge. Every converter runs attached, borrows the
// returned object and gives either its result or a Python exception object;
// none records anything itself (the caller hands failures to Shared::fail).
#pragma once

#include "numpy.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/extras.hpp"
#include "engine/fitness_function.hpp"
#include "fitness.hpp"

namespace varnexis_py::fitness {

// A converted result, or the Python exception (an owned exception object) that
// took its place.
template <class T>
using Converted = std::expected<T, py::Ref>;

// One single-objective result.
class Value {
public:
    struct Score {
        double score;
    };
    struct Constrained {
        double score;
        double violation;
    };
    struct Invalid {};
    struct Native {
        varnexis::fitness::Fitness fitness;
    };
    using Variant = std::variant<Score, Constrained, Invalid, Native>;

    static Value score(double s) noexcept { return Value(Score{s}); }
    static Value constrained(double s, double violation) noexcept { return Value(Constrained{s, violation}); }
    static Value invalid() noexcept { return Value(Invalid{}); }
    static Value native(varnexis::fitness::Fitness f) noexcept { return Value(Native{f}); }

    const Variant& variant() const noexcept { return v_; }
    bool is_invalid() const noexcept { return std::holds_alternative<Invalid>(v_); }

    // The engine's conversion: a NaN score or violation is NanFitness (the
    // engine makes it the invalid fitness), a negative violation InvalidFitness.
    varnexis::Result<varnexis::fitness::Fitness> into_fitness() const;
    varnexis::engine::Evaluation<varnexis::fitness::Fitness> into_evaluation() && { return {into_fitness(), {}}; }

private:
    explicit Value(Variant v) noexcept : v_(v) {}
    Variant v_;
};

static_assert(varnexis::engine::IntoFitnessValue<Value>);

// The `__name__` of the object's type ("list", "NoneType"), or "?" when it
// cannot be read.
std::string type_name(PyObject* object);
// The item types of a tuple: "(float, str)".
std::string item_types(PyObject* tuple);

// A new exception object of `type` with the text (made attached).
py::Ref exception(PyObject* type, std::string_view text);
// Takes the exception a failed C API call left, or makes a SystemError
// "attempted to fetch exception but none was set" when it left none.
py::Ref current_exception();

// The plain converters: one returned object, nothing else.
Converted<Value> value(PyObject* returned);
Converted<Value> value_without_values(PyObject* returned);
Converted<Value> value_without_gradient(PyObject* returned);
Converted<Value> value_without_derivatives(PyObject* returned);

using ValueConverter = Converted<Value> (*)(PyObject*);

// The converters that read extras into the engine's buffers.
using Buffer = std::optional<std::span<double>>;
Converted<Value> with_values(PyObject* returned, bool check, std::size_t m, Buffer constraint_values);
Converted<Value> value_with_gradient(PyObject* returned, Buffer gradient);
Converted<Value> with_constraints(PyObject* returned, bool check, std::size_t m,
                                  const varnexis::engine::extras::Extras* extras);

// A batch return: (scores, violations or None) and (scores, gradients).
Converted<std::vector<Value>> values(PyObject* returned, std::size_t k);
Converted<std::vector<Value>> values_with_gradients(PyObject* returned, std::size_t k, Buffer gradients);

// Gradients returned on their own: n values, or a (k, n) array for a batch.
Converted<void> gradient_into(PyObject* returned, std::span<double> gradient);
Converted<void> gradient_rows(PyObject* returned, std::span<double> gradients, std::size_t k);

// A float64 ndarray of a fixed number of dimensions, read in place (any
// strides, any alignment); valid while the object it was read from lives.
class ArrayView {
public:
    std::size_t rows() const noexcept { return rows_; }
    std::size_t columns() const noexcept { return columns_; }
    std::size_t size() const noexcept { return rows_ * columns_; }
    double at(std::size_t row, std::size_t column) const noexcept;
    double operator[](std::size_t i) const noexcept { return at(0, i); }
    // Element i in row-major order.
    // Copies all elements in row-major order into `out` (out.size() == size()).
    void copy_to(std::span<double> out) const noexcept;

private:
    friend Converted<ArrayView> read_array(PyObject*, int);
    const char* data_ = nullptr;
    std::size_t rows_ = 0, columns_ = 0;
    npy_intp row_stride_ = 0, column_stride_ = 0;
    bool contiguous_ = false;
};

// Reads a float64 ndarray of exactly `dimensions` (1 or 2) dimensions; any
// other object gives the TypeError that names the array type.
Converted<ArrayView> read_array(PyObject* object, int dimensions);

// Copies an array into an extras buffer when their element counts agree;
// ValueError "{what} has {} values, for {}" otherwise, with nothing written.
Converted<void> copy(std::string_view what, std::span<double> destination, const ArrayView& array);
Converted<void> copy(std::span<double> destination, const ArrayView& array);

}  // namespace varnexis_py::fitness

namespace varnexis_py::fitness {

// The number conversion every fitness return goes through: an exact float
// directly, anything else through the interpreter's float conversion.
Converted<double> to_number(PyObject* object);
// The interpreter's wording for an object of the wrong type, with the
// qualified name of the object's type and the type wanted.
py::Ref wrong_type(PyObject* object, std::string_view wanted);

}  // namespace varnexis_py::fitness
