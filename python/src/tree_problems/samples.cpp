/*
 * Wraps the core's samples and datasets as immutable Python objects and holds the conversions the
 * other tree problems share. NumPy input is converted to float64, copied column by column and
 * checked by the core before an object is made. Reading goes the other way: arrays, samples and
 * datasets handed to Python are fresh copies, so changing them can't reach the stored data. The
 * `..._of` functions test an object's class quietly, and the `to_...` functions build on such
 * tests and raise TypeError. A tree must also pass `tree_in`, after `to_tree`, before it is used.
 */
#include "tree_problems/samples.hpp"
#include "guard.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "args.hpp"
#include "errors.hpp"

namespace varnexis_py::tree_problems {
namespace {

// The header comes first so that the casts below hold. The optional is filled by both ways of
// making the object, so `sample_ref` reads it unchecked.
struct SampleObject {
    PyObject_HEAD
    std::optional<Sample> sample;
};
struct DatasetObject {
    PyObject_HEAD
    std::optional<Dataset> dataset;
};

// Valid only for a finished object of the right class; neither the class nor the optional is
// checked.
const Sample& sample_ref(PyObject* self) { return *reinterpret_cast<SampleObject*>(self)->sample; }
const Dataset& dataset_ref(PyObject* self) { return *reinterpret_cast<DatasetObject*>(self)->dataset; }

template <class O, class T>
void destroy(PyObject* self) {
    // One deallocator for both classes. The type pointer is saved first since it can't be read
    // from the object after `tp_free`, and the instance's reference to it is released last.
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<O*>(self)->~O();
    type->tp_free(self);
    Py_DECREF(type);
}

// Any object NumPy turns into a float64 array, as `asarray` with that dtype.
py::Ref float_array(PyObject* object) {
    // A null descriptor isn't possible for a built-in type number, and `PyArray_FromAny` takes
    // over the reference even when it fails, so nothing is released here.
    PyArray_Descr* descr = PyArray_DescrFromType(NPY_DOUBLE);  // stolen below
    // The zeros put no limit on the dimensions; callers check them. Integers such as `[1, 2]`
    // become 1.0 and 2.0, and lossy casts are accepted too. Contiguous memory isn't requested, so
    // readers must go by the strides.
    return py::Ref::steal(PyArray_FromAny(object, descr, 0, 0, NPY_ARRAY_ALIGNED | NPY_ARRAY_FORCECAST, nullptr));
}

// Strides are in bytes and may be negative or wider than an element, as in slices and transposed
// arrays. In a packed 3x2 array they are 16 and 8, so row 2 of column 1 is at 2 * 16 + 8 = 40. The
// array needs at least one dimension.
std::vector<double> column(PyArrayObject* a, npy_intp j) {
    const npy_intp rows = PyArray_DIM(a, 0);
    std::vector<double> out(static_cast<std::size_t>(rows));
    const char* base = PyArray_BYTES(a);
    const npy_intp rs = PyArray_STRIDE(a, 0);
    // A 1-D array has no second stride; with 0 it reads as a single column, which is how the
    // targets are read too.
    const npy_intp cs = PyArray_NDIM(a) == 2 ? PyArray_STRIDE(a, 1) : 0;
    for (npy_intp i = 0; i < rows; ++i) {
        double v;
        std::memcpy(&v, base + i * rs + j * cs, sizeof v);
        out[static_cast<std::size_t>(i)] = v;
    }
    return out;
}

// For error messages: a 3-D array gives "[4, 3, 2]", a bare number "[]".
std::string shape_text(PyArrayObject* a) {
    std::string out = "[";
    for (int d = 0; d < PyArray_NDIM(a); ++d) {
        if (d) out += ", ";
        out += std::to_string(PyArray_DIM(a, d));
    }
    return out + "]";
}

// Declared ahead because the specs can be defined only after the functions that their slots name.
PyType_Spec* sample_spec();
PyType_Spec* dataset_spec();

// Built once, on the first call; a failure is remembered as null and not tried again.
PyTypeObject* sample_type_object() {
    static PyObject* type = PyType_FromSpec(sample_spec());
    return reinterpret_cast<PyTypeObject*>(type);
}
PyTypeObject* dataset_type_object() {
    static PyObject* type = PyType_FromSpec(dataset_spec());
    return reinterpret_cast<PyTypeObject*>(type);
}

// Both arguments are converted before any shape is looked at, so an unusable `y` is reported
// before a wrongly shaped `x`. The object is allocated last, when the sample already exists, so a
// refused sample leaves nothing to clean up.
PyObject* sample_new(PyTypeObject* type, PyObject* a, PyObject* kw) {
    static constexpr args::Param kParams[] = {{"x", true}, {"y", true}};
    static constexpr args::Signature kSignature{"Sample", kParams};
    args::Call call;
    if (!args::from_call(a, kw, call)) return nullptr;
    PyObject* slots[2];
    if (!args::parse(kSignature, call.argv.data(), call.nargs, call.names.get(), slots)) return nullptr;
    py::Ref x = float_array(slots[0]);
    if (!x) return args::failed("x"), nullptr;
    py::Ref y = float_array(slots[1]);
    if (!y) return args::failed("y"), nullptr;
    auto* ya = reinterpret_cast<PyArrayObject*>(y.get());
    // Wrong dimensions of `y` are a TypeError tied to the parameter, those of `x` a ValueError.
    if (PyArray_NDIM(ya) != 1) {
        py::raise(PyExc_TypeError, "y is a 1-D array of targets, not of {} dimensions", PyArray_NDIM(ya));
        return args::failed("y"), nullptr;
    }
    auto* xa = reinterpret_cast<PyArrayObject*>(x.get());
    if (PyArray_NDIM(xa) != 1 && PyArray_NDIM(xa) != 2)
        return py::raise(PyExc_ValueError,
                         "x is a 2-D array, a point per row, or a 1-D array of one variable, not of shape {}",
                         shape_text(xa));
    // Too many columns are refused before any is copied.
    constexpr auto kMax = varnexis::gp::regression::kMaxVariables;
    // A 1-D `x` is one variable with a value per point, not one point: `[1, 2, 3]` gives 3 points.
    // A count of 0 passes the test below and is left to `Sample::make`.
    const npy_intp count = PyArray_NDIM(xa) == 2 ? PyArray_DIM(xa, 1) : 1;
    if (count > static_cast<npy_intp>(kMax))
        return py::raise(PyExc_ValueError, "invalid setting `sample`: 1 to {} columns of variables, got {}", kMax,
                         count);
    std::vector<std::vector<double>> columns;
    columns.reserve(static_cast<std::size_t>(count));
    for (npy_intp j = 0; j < count; ++j) columns.push_back(column(xa, j));
    // The lengths of `x` and `y` aren't compared here; the core gets both and its error becomes
    // the ValueError.
    auto sample = Sample::make(std::move(columns), column(ya, 0));
    if (!sample) return py::raise(PyExc_ValueError, errors::message(sample.error()));
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    new (&reinterpret_cast<SampleObject*>(self)->sample) std::optional<Sample>(std::move(*sample));
    return self;
}

// The sample stores a vector per variable, while the array has a row per point, so the copy
// transposes. With 2 variables, variable 1 of point 3 goes to index 3 * 2 + 1 = 7. The new array
// is packed in row order, which makes that index valid.
PyObject* sample_x(PyObject* self, void*) {
    const Sample& s = sample_ref(self);
    npy_intp dims[2] = {static_cast<npy_intp>(s.points()), static_cast<npy_intp>(s.variables())};
    PyObject* out = PyArray_SimpleNew(2, dims, NPY_DOUBLE);
    if (out == nullptr) return nullptr;
    auto* data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out)));
    for (std::size_t i = 0; i < s.points(); ++i)
        for (std::size_t j = 0; j < s.variables(); ++j) data[i * s.variables() + j] = s.x()[j][i];
    return out;
}

PyObject* sample_y(PyObject* self, void*) { return values_array(sample_ref(self).y()); }

PyObject* sample_points(PyObject* self, void*) { return PyLong_FromSize_t(sample_ref(self).points()); }
PyObject* sample_variables(PyObject* self, void*) { return PyLong_FromSize_t(sample_ref(self).variables()); }

// Divides by n, not n - 1: targets 1 and 3 have mean 2 and squares adding up to 2, so the result
// is sqrt(2 / 2) = 1.0.
PyObject* sample_deviation(PyObject* self, PyObject*) {
    const auto& y = sample_ref(self).y();
    const double n = static_cast<double>(y.size());
    // Negative zero is the neutral start of a floating-point sum: starting at 0.0 would turn a sum
    // of negative zeros into a positive one.
    double sum = -0.0;
    for (double v : y) sum += v;
    const double mean = sum / n;
    double squares = -0.0;
    for (double v : y) squares += (v - mean) * (v - mean);
    return PyFloat_FromDouble(std::sqrt(squares / n));
}

// Makes `len(sample)` the number of points, not of variables.
Py_ssize_t sample_length(PyObject* self) { return static_cast<Py_ssize_t>(sample_ref(self).points()); }

PyObject* sample_repr(PyObject* self) {
    const Sample& s = sample_ref(self);
    // The wording doesn't adapt to the count: "Sample(20 points of 1 variables)".
    return text_object(fmt::format("Sample({} points of {} variables)", s.points(), s.variables()));
}

PyMethodDef kSampleMethods[] = {
    {"deviation", guard::guarded<sample_deviation>, METH_NOARGS,
     "deviation($self)\n--\n\nThe standard deviation of the targets, divided by the number of points."},
    {nullptr, nullptr, 0, nullptr},
};

// Without setters the attributes are read-only, and each read of `x` or `y` makes a new array, so
// keep it in a variable when looping.
PyGetSetDef kSampleGetSet[] = {
    {"x", guard::guarded<sample_x>, nullptr, "The points, a row each with a value per variable.", nullptr},
    {"y", guard::guarded<sample_y>, nullptr, "The targets.", nullptr},
    {"points", guard::guarded<sample_points>, nullptr, "The number of points.", nullptr},
    {"variables", guard::guarded<sample_variables>, nullptr, "The number of variables.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSampleSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(guard::guarded<sample_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy<SampleObject, Sample>)},
    {Py_tp_methods, kSampleMethods},
    {Py_tp_getset, kSampleGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(guard::guarded<sample_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(guard::guarded<sample_length>)},
    {Py_tp_doc, const_cast<char*>("Sample(x, y)\n--\n\nPoints and their targets, for symbolic regression.")},
    {0, nullptr},
};

// No subclasses are allowed, which makes the exact type test in `sample_of` complete.
PyType_Spec kSampleSpec = {"varnexis._varnexis.Sample", sizeof(SampleObject), 0, Py_TPFLAGS_DEFAULT, kSampleSlots};
PyType_Spec* sample_spec() { return &kSampleSpec; }

// Copies the samples out of their objects, so the dataset doesn't depend on the Sample objects
// passed in.
PyObject* dataset_new(PyTypeObject* type, PyObject* a, PyObject* kw) {
    static constexpr args::Param kParams[] = {{"training", true}, {"test", false}};
    static constexpr args::Signature kSignature{"Dataset", kParams};
    args::Call call;
    if (!args::from_call(a, kw, call)) return nullptr;
    PyObject* slots[2];
    if (!args::parse(kSignature, call.argv.data(), call.nargs, call.names.get(), slots)) return nullptr;
    const Sample* training = nullptr;
    if (!args::convert("training", slots[0], training, to_sample)) return nullptr;
    const Sample* test = nullptr;
    // None counts as not given; any other object has to be a Sample.
    if (slots[1] != nullptr && slots[1] != Py_None && !args::convert("test", slots[1], test, to_sample))
        return nullptr;
    Dataset dataset{*training, std::nullopt};
    if (test != nullptr) {
        // The dataset is moved in and handed back only on success. On an error the moved-from
        // local isn't read again, as the function returns.
        auto with = Dataset::with_test(std::move(dataset), *test);
        if (!with) return py::raise(PyExc_ValueError, errors::message(with.error()));
        dataset = std::move(*with);
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    new (&reinterpret_cast<DatasetObject*>(self)->dataset) std::optional<Dataset>(std::move(dataset));
    return self;
}

// Returns a new Sample object with a copy at each read, so identity comparisons between two reads
// fail.
PyObject* dataset_training(PyObject* self, void*) { return sample_object(dataset_ref(self).training).release(); }
PyObject* dataset_test(PyObject* self, void*) {
    const auto& test = dataset_ref(self).test;
    if (!test) Py_RETURN_NONE;
    return sample_object(*test).release();
}
PyObject* dataset_variables(PyObject* self, void*) {
    return PyLong_FromSize_t(dataset_ref(self).training.variables());
}

// With 20 and 10 points: "Dataset(20 training points, 10 test points)"; without a test sample,
// "Dataset(20 training points)".
PyObject* dataset_repr(PyObject* self) {
    const Dataset& d = dataset_ref(self);
    std::string test = d.test ? fmt::format(", {} test points", d.test->points()) : std::string();
    return text_object(fmt::format("Dataset({} training points{})", d.training.points(), test));
}

PyGetSetDef kDatasetGetSet[] = {
    {"training", guard::guarded<dataset_training>, nullptr, "The training sample.", nullptr},
    {"test", guard::guarded<dataset_test>, nullptr, "The test sample, or None.", nullptr},
    {"variables", guard::guarded<dataset_variables>, nullptr, "The number of variables.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kDatasetSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(guard::guarded<dataset_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy<DatasetObject, Dataset>)},
    {Py_tp_getset, kDatasetGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(guard::guarded<dataset_repr>)},
    {Py_tp_doc, const_cast<char*>("Dataset(training, test=None)\n--\n\nA training sample, and a test sample the "
                                  "search never sees.")},
    {0, nullptr},
};

PyType_Spec kDatasetSpec = {"varnexis._varnexis.Dataset", sizeof(DatasetObject), 0, Py_TPFLAGS_DEFAULT,
                            kDatasetSlots};
PyType_Spec* dataset_spec() { return &kDatasetSpec; }

}  // namespace

// Copies into memory that NumPy owns, so the span needs to live only for the call. No values give
// an array of length 0.
PyObject* values_array(std::span<const double> values) {
    npy_intp dims[1] = {static_cast<npy_intp>(values.size())};
    PyObject* out = PyArray_SimpleNew(1, dims, NPY_DOUBLE);
    if (out == nullptr) return nullptr;
    std::copy(values.begin(), values.end(), static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out))));
    return out;
}

// Turns the remembered class pointer into a new reference. Only the call that failed to build the
// class has the original exception; later ones find null with none set and get the RuntimeError,
// so null never comes back without an exception.
PyObject* class_reference(PyTypeObject* type, const char* name) {
    if (type == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_RuntimeError, "the %s class could not be made", name);
        return nullptr;
    }
    Py_INCREF(type);
    return reinterpret_cast<PyObject*>(type);
}

PyObject* sample_type() { return class_reference(sample_type_object(), "Sample"); }
PyObject* dataset_type() { return class_reference(dataset_type_object(), "Dataset"); }

// The way from C++ to Python: stores a copy of the sample and skips the checks of `sample_new`,
// since a `Sample` has already been through them.
py::Ref sample_object(const Sample& sample) {
    PyTypeObject* type = sample_type_object();
    // `sample_type` sets the exception if needed and returns null, which becomes an empty Ref.
    if (type == nullptr) return py::Ref::steal(sample_type());
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return {};
    new (&reinterpret_cast<SampleObject*>(self)->sample) std::optional<Sample>(sample);
    return py::Ref::steal(self);
}

py::Ref dataset_object(const Dataset& dataset) {
    PyTypeObject* type = dataset_type_object();
    if (type == nullptr) return py::Ref::steal(dataset_type());
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return {};
    new (&reinterpret_cast<DatasetObject*>(self)->dataset) std::optional<Dataset>(dataset);
    return py::Ref::steal(self);
}

// A mismatch gives null without a TypeError, so callers may try one class after another. The
// pointer is borrowed and lasts as long as the object.
const Sample* sample_of(PyObject* object) noexcept {
    PyTypeObject* type = sample_type_object();
    if (object == nullptr || type == nullptr || Py_TYPE(object) != type) return nullptr;
    return &sample_ref(object);
}

const Dataset* dataset_of(PyObject* object) noexcept {
    PyTypeObject* type = dataset_type_object();
    if (object == nullptr || type == nullptr || Py_TYPE(object) != type) return nullptr;
    return &dataset_ref(object);
}

namespace {
// Returns false so that the converters can use it after `||`. The object must not be null, as its
// type name is read.
bool wrong_class(PyObject* object, const char* name) noexcept {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", Py_TYPE(object)->tp_name, name);
    return false;
}
}  // namespace

// On failure `out` is null, whereas `to_tree` leaves its output untouched.
bool to_sample(PyObject* object, const Sample*& out) noexcept {
    out = sample_of(object);
    return out != nullptr || wrong_class(object, "Sample");
}

bool to_dataset(PyObject* object, const Dataset*& out) noexcept {
    out = dataset_of(object);
    return out != nullptr || wrong_class(object, "Dataset");
}

// Passes the object on rather than the tree, because `tree_in` needs the object to find its set as
// well.
bool to_tree(PyObject* object, PyObject*& out) noexcept {
    if (trees::tree_of(object) == nullptr) return wrong_class(object, "Tree");
    out = object;
    return true;
}

const Tree* tree_in(PyObject* tree, const trees::SetHandle& set) {
    // Requires an object that passed `to_tree`: the set is dereferenced without a test.
    const trees::SetHandle& own = *trees::set_of(tree);
    // The same handle settles the usual case at once; only different handles cost a comparison by
    // value, which accepts trees of an equal set built separately.
    if (own != set && !(*own == *set))
        return py::raise(PyExc_ValueError, "the tree is of another primitive set: use a tree of this one");
    return trees::tree_of(tree);
}

bool check_variables(const trees::Set& set, std::size_t variables) {
    // The highest variable index plus one, not the number of variables: indices 0 and 2 need 3
    // columns. A set without variables needs 0 and accepts any sample.
    std::size_t needed = 0;
    for (const auto& p : set.primitives())
        if (const auto* m = p.value.math(); m != nullptr && m->kind() == trees::Math::Kind::Variable)
            needed = std::max<std::size_t>(needed, std::size_t{m->index()} + 1);
    // Extra columns are fine; only too few are refused, since a tree of the set could then read a
    // column that doesn't exist.
    if (variables >= needed) return true;
    py::raise(PyExc_ValueError, "the sample has {} variables, the primitive set {}", variables, needed);
    return false;
}

}  // namespace varnexis_py::tree_problems
