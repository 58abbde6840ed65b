/*
 * Gives Python a class around a fitted Gaussian process. Construction reads a text description
 * into a Description, checks the NumPy arrays, copies their numbers into native vectors and fits
 * the model with the interpreter released; the result is then moved to the heap and owned by the
 * Python object. The methods and properties only read that model, and they compare the width of
 * the points they are given with the gene count stored beside it before indexing. Native code that
 * already has a fitted model can wrap it in the same class without going through the description.
 */
#include "model/gaussian_process.hpp"
#include "guard.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "args.hpp"
#include "config/algorithms.hpp"
#include "config/frame.hpp"
#include "config/run.hpp"
#include "errors.hpp"
#include "genome/real.hpp"
#include "read_failure.hpp"

namespace varnexis_py::model {

namespace gp = varnexis::model::gp;

// ---------------------------------------------------------------- the description

namespace {

// The order is part of the code: a key's position is the index that the switch in read_description
// receives, so a new or moved key needs its case changed as well.
constexpr std::array<std::string_view, 6> kDescriptionKeys{"bounds", "kernel", "noise", "starts", "seed",
                                                           "hyperparameters"};
// Positions match the cases of the switch in `given`, where the last key falls to the default.
constexpr std::array<std::string_view, 4> kHyperparameterKeys{"mean", "length_scales", "signal_variance",
                                                              "noise_variance"};

const config::RecordSpec& description_spec() {
    // The mask has bits 0 to 4 set, one per key from bounds to seed. Bit 5, hyperparameters, is
    // left clear, and that member is the one read through config::optional.
    static const config::RecordSpec spec{"struct Description", kDescriptionKeys, 0b11111};
    return spec;
}
const config::RecordSpec& hyperparameters_spec() {
    // All four bits are set, in contrast to the description's mask: given hyperparameters come as
    // a full set.
    static const config::RecordSpec spec{"struct GivenHyperparameters", kHyperparameterKeys, 0b1111};
    return spec;
}

config::Read<GivenHyperparameters> given(const config::BufferedValue& v) {
    GivenHyperparameters out;
    VX_READ(config::read_record(v, hyperparameters_spec(), [&](std::size_t f, const config::BufferedValue& x) {
        switch (f) {
            case 0: return config::put(out.mean, config::as_f64(x));
            case 1: return config::put(out.length_scales, config::list(x, config::as_f64));
            case 2: return config::put(out.signal_variance, config::as_f64(x));
            default: return config::put(out.noise_variance, config::as_f64(x));
        }
    }));
    return out;
}

// Each member is buffered whole and then read; a failure takes the reader's
// position there.
template <class R>
auto member(config::TextReader& r, const R& reader) -> config::Read<config::ReadValue<R>> {
    auto v = r.value();
    if (!v) return std::unexpected(std::move(v).error());
    return reader(*v);
}

}  // namespace

// Reads the members one at a time from the text, each through `member` with a small reader for its
// shape: bounds are a list of number pairs, the noise is a tagged choice, and hyperparameters may
// be absent. A failure in any of them is returned in place of the Description.
config::Read<Description> read_description(std::string_view text) {
    config::TextReader r(text);
    config::PathTrack track;
    Description out;
    auto bounds = [](const config::BufferedValue& v) {
        return config::list(v, [](const config::BufferedValue& x) { return config::pair(x, config::as_f64, config::as_f64); });
    };
    auto noise = [](const config::BufferedValue& v) { return config::tagged<config::NoiseConfig>(v); };
    auto hyper = [](const config::BufferedValue& v) {
        return config::optional(v, [](const config::BufferedValue& x) { return given(x); });
    };
    VX_READ(config::read_record_text(r, description_spec(), track, [&](std::size_t f, config::TextReader& in)
                                         -> config::Read<void> {
        switch (f) {
            case 0: return config::put(out.bounds, member(in, bounds));
            case 1: {
                auto k = member(in, config::as_word<config::KernelName>);
                if (!k) return std::unexpected(std::move(k).error());
                // Two-way choice: whatever is not SquaredExponential becomes Matern52, so a
                // further KernelName would need a branch of its own here.
                out.kernel = *k == config::KernelName::SquaredExponential ? gp::Kernel::SquaredExponential
                                                                          : gp::Kernel::Matern52;
                return {};
            }
            case 2: {
                auto n = member(in, noise);
                if (!n) return std::unexpected(std::move(n).error());
                // A fixed noise carries its variance, a learned one its minimum. The std::get in
                // the other branch relies on there being just these two alternatives and would
                // throw for a third.
                if (const auto* fixed = std::get_if<config::NoiseConfig::Fixed>(&n->kind))
                    out.noise = gp::Noise::fixed(fixed->variance);
                else
                    out.noise = gp::Noise::learned(std::get<config::NoiseConfig::Learned>(n->kind).min);
                return {};
            }
            case 3: return config::put(out.starts, member(in, config::as_u64));
            case 4: return config::put(out.seed, member(in, config::as_u64));
            default: return config::put(out.hyperparameters, member(in, hyper));
        }
    }));
    VX_READ(r.finish());
    return out;
}

// ---------------------------------------------------------------- the class

namespace {

struct Fitted {
    gp::GaussianProcess model;
    // Kept beside the model so that the methods can check the width of a point before they index
    // its genes.
    std::size_t genes = 0;
};

// The interpreter allocates this struct as zeroed memory and runs no C++ constructor or destructor
// on it. The model therefore sits behind a plain pointer, set in `make` and deleted in `dealloc`.
struct GpObject {
    PyObject_HEAD
    Fitted* fitted;  // owned; never null once the object is made
};

const Fitted& fitted_of(PyObject* self) { return *reinterpret_cast<GpObject*>(self)->fitted; }

// The type is read before the object is freed, and released last, because an instance of a heap
// type holds a reference to its type. `fitted` may be null here when `make` failed halfway;
// deleting null does nothing.
void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete reinterpret_cast<GpObject*>(self)->fitted;
    type->tp_free(self);
    Py_DECREF(type);
}

// A float64 array in native byte order with `dimensions` axes, read through
// its strides: nothing is converted, so lists, other dtypes and other shapes
// are refused under the argument's name.
bool array_argument(const char* name, PyObject* object, int dimensions, PyArrayObject*& out) {
    auto refuse = [&](std::string_view what) {
        py::raise(PyExc_TypeError, "argument '{}' must be a {}-D float64 NumPy array, got {}", name, dimensions,
                  what);
        return false;
    };
    if (!PyArray_Check(object)) return refuse(py::type_name(object));
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    // The axis count is settled before anything else is read, since callers go on to use
    // PyArray_DIM for each axis they asked for.
    if (PyArray_NDIM(array) != dimensions) return refuse(fmt::format("{} dimensions", PyArray_NDIM(array)));
    // The type number alone is not enough: a float64 array in the opposite byte order also has
    // NPY_DOUBLE. On a little-endian machine such an array is refused with "got dtype >f8".
    if (PyArray_TYPE(array) != NPY_DOUBLE || !PyArray_ISNOTSWAPPED(array)) {
        py::Ref dtype = py::Ref::steal(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(array))));
        std::string_view text;
        if (!dtype || !py::utf8(dtype.get(), text)) return false;
        return refuse(fmt::format("dtype {}", text));
    }
    // Borrowed, with no reference taken: the array stays alive through the arguments of the
    // running call.
    out = array;
    return true;
}

// Indices are not checked, and j is ignored for a 1-D array. Taking every second column of a
// contiguous array with 4 columns gives strides 32 and 16, so element (1, 1) is at byte 48, the
// original row 1, column 2. The copy by memcpy is needed because array_argument does not ask for
// alignment.
double element(PyArrayObject* array, std::size_t i, std::size_t j = 0) {
    const char* at = static_cast<const char*>(PyArray_DATA(array)) +
                     static_cast<npy_intp>(i) * PyArray_STRIDE(array, 0) +
                     (PyArray_NDIM(array) > 1 ? static_cast<npy_intp>(j) * PyArray_STRIDE(array, 1) : 0);
    double x;
    std::memcpy(&x, at, sizeof x);
    return x;
}

py::Ref vector_object(std::span<const double> values) {
    npy_intp shape[1] = {static_cast<npy_intp>(values.size())};
    py::Ref array = py::Ref::steal(PyArray_SimpleNew(1, shape, NPY_DOUBLE));
    // A new array is contiguous and in native order, so one copy fills it. The empty case is left
    // out because an empty span may have a null pointer, which memcpy must not be given.
    if (array && !values.empty())
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())), values.data(),
                    values.size() * sizeof(double));
    return array;
}

// Returns a null pointer constant so that callers can raise and return in one statement.
std::nullptr_t value_error(std::string_view text) { return stack::raise_read_failure(text); }

PyTypeObject* type_object();

PyObject* make(PyTypeObject* type, Fitted fitted) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    // The nothrow form matters: an exception from this allocation would leave without releasing
    // `self`. With null, the object is released first and MemoryError is set after that.
    reinterpret_cast<GpObject*>(self)->fitted = new (std::nothrow) Fitted(std::move(fitted));
    if (reinterpret_cast<GpObject*>(self)->fitted == nullptr) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return self;
}

// The cheap refusals come first (argument types, then the description, its bounds and the width of
// the points), and only then are the copies made and the fit started. The references from the
// argument parsing are borrowed.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"description", "points", "values", nullptr};
    PyObject *description = nullptr, *points_object = nullptr, *values_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:GaussianProcess", const_cast<char**>(keywords),
                                     &description, &points_object, &values_object))
        return nullptr;
    if (!PyUnicode_Check(description))
        return py::raise(PyExc_TypeError, "argument 'description' must be str, not {}", py::type_name(description));
    PyArrayObject *points = nullptr, *values = nullptr;
    if (!array_argument("points", points_object, 2, points) || !array_argument("values", values_object, 1, values))
        return nullptr;
    std::string_view text;
    if (!py::utf8(description, text)) return nullptr;

    auto read = read_description(text);
    if (!read) return value_error(fmt::format("invalid model: {}", read.error().text()));
    // Real::make judges the bounds, and its size is the gene count that everything below is
    // measured by.
    auto representation = varnexis::genome::real::Real::make(read->bounds);
    if (!representation) return value_error(errors::message(representation.error(), "Real"));
    const std::size_t genes = representation->size();
    const auto rows = static_cast<std::size_t>(PyArray_DIM(points, 0));
    const auto columns = static_cast<std::size_t>(PyArray_DIM(points, 1));
    // Checked before the copy below, which reads `genes` columns from every row. With 3 bounds,
    // points of shape (10, 2) are refused here; no rows at all pass this test if the width is
    // right.
    if (columns != genes)
        return value_error(fmt::format(
            "points is a point per row, a value per gene of the genome's {}, not of shape ({}, {})", genes, rows,
            columns));

    // Everything the fit reads is copied first, so the interpreter can be let
    // go of while it runs.
    std::vector<varnexis::genome::real::Reals> genomes(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        genomes[i].genes.resize(genes);
        for (std::size_t j = 0; j < genes; ++j) genomes[i].genes[j] = element(points, i, j);
    }
    std::vector<double> observed(static_cast<std::size_t>(PyArray_DIM(values, 0)));
    for (std::size_t i = 0; i < observed.size(); ++i) observed[i] = element(values, i);

    // The representation is moved away here, which is why its size was stored in `genes`
    // beforehand. Hyperparameters start as absent and are filled in below only if the description
    // gave them.
    gp::GaussianProcessBuilder builder{std::move(*representation), read->noise, std::nullopt, read->starts,
                                       read->seed, read->kernel};
    if (read->hyperparameters) {
        const GivenHyperparameters& h = *read->hyperparameters;
        builder.hyperparameters = gp::Hyperparameters{h.mean, h.length_scales, h.signal_variance, h.noise_variance};
    }
    guard::InterruptWatch interrupts;
    // The lambda bounds the detached stretch: `detached` ends with it, so the interpreter is held
    // again before the watch may set an exception. Nothing inside may touch a Python object, and
    // it uses only the native copies.
    varnexis::Result<gp::GaussianProcess> model = [&] {
        py::Detached detached;
        return builder.fit(genomes, observed);
    }();
    // The stop is looked at before the model, so that Ctrl-C during the fit is raised as itself
    // and not as a failed fit.
    if (interrupts.raise_if_stopped()) return nullptr;
    if (!model) return value_error(errors::message(model.error()));
    return make(type, Fitted{std::move(*model), genes});
}

// Takes the points row by row and returns a tuple of two 1-D arrays, means and variances, in row
// order. No rows give two empty arrays.
PyObject* predict(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr args::Param params[] = {{"points", true}};
    static constexpr args::Signature signature{"predict", params};
    PyObject* slots[1];
    PyArrayObject* points = nullptr;
    if (!args::parse(signature, argv, nargs, kwnames, slots) || !array_argument("points", slots[0], 2, points))
        return nullptr;
    const Fitted& f = fitted_of(self);
    const auto rows = static_cast<std::size_t>(PyArray_DIM(points, 0));
    const auto columns = static_cast<std::size_t>(PyArray_DIM(points, 1));
    if (columns != f.genes)
        return value_error(
            fmt::format("a point has {} values, not one per gene of the model's {}", columns, f.genes));
    // One buffer serves all rows: each turn overwrites every gene before the model sees it.
    std::vector<double> row(f.genes), means, variances;
    means.reserve(rows);
    variances.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < f.genes; ++j) row[j] = element(points, i, j);
        const auto [mean, variance] = f.model.predict(row);
        means.push_back(mean);
        variances.push_back(variance);
    }
    py::Ref m = vector_object(means);
    if (!m) return nullptr;
    py::Ref v = vector_object(variances);
    if (!v) return nullptr;
    // The tuple takes references of its own, so `m` and `v` can drop theirs on return.
    return PyTuple_Pack(2, m.get(), v.get());
}

PyObject* predict_with_gradient(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr args::Param params[] = {{"point", true}};
    static constexpr args::Signature signature{"predict_with_gradient", params};
    PyObject* slots[1];
    PyArrayObject* point = nullptr;
    if (!args::parse(signature, argv, nargs, kwnames, slots) || !array_argument("point", slots[0], 1, point))
        return nullptr;
    const Fitted& f = fitted_of(self);
    const auto length = static_cast<std::size_t>(PyArray_DIM(point, 0));
    if (length != f.genes)
        return value_error(fmt::format("point has {} values, not one per gene of the model's {}", length, f.genes));
    // Both gradient vectors get one entry per gene up front, because the model is handed them to
    // fill rather than returning them.
    std::vector<double> x(f.genes), mean_gradient(f.genes, 0.0), variance_gradient(f.genes, 0.0);
    for (std::size_t j = 0; j < f.genes; ++j) x[j] = element(point, j);
    const auto [mean, variance] = f.model.predict_with_gradient(x, mean_gradient, variance_gradient);
    py::Ref mg = vector_object(mean_gradient);
    if (!mg) return nullptr;
    py::Ref vg = vector_object(variance_gradient);
    if (!vg) return nullptr;
    // The O format adds a reference to each array, which leaves `mg` and `vg` free to release
    // theirs. The result is (mean, variance, mean gradient, variance gradient).
    return Py_BuildValue("(ddOO)", mean, variance, mg.get(), vg.get());
}

PyObject* hyperparameters(PyObject* self, void*) {
    const gp::Hyperparameters h = fitted_of(self).model.hyperparameters();
    py::Ref scales = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(h.length_scales.size())));
    if (!scales) return nullptr;
    for (std::size_t i = 0; i < h.length_scales.size(); ++i) {
        PyObject* x = PyFloat_FromDouble(h.length_scales[i]);
        if (x == nullptr) return nullptr;
        // The list takes over the reference to `x`, so it must not be released here. If a later
        // float fails, `scales` frees the partly filled list along with the items already in it.
        PyList_SET_ITEM(scales.get(), static_cast<Py_ssize_t>(i), x);
    }
    return Py_BuildValue("(dOdd)", h.mean, scales.get(), h.signal_variance, h.noise_variance);
}

PyObject* log_marginal_likelihood(PyObject* self, void*) {
    return PyFloat_FromDouble(fitted_of(self).model.log_marginal_likelihood());
}

PyObject* jitter(PyObject* self, void*) { return PyFloat_FromDouble(fitted_of(self).model.jitter_in_value_units()); }

PyObject* kernel(PyObject* self, void*) {
    // The word is a view with its own length, so the size is passed on instead of relying on a
    // terminating zero.
    const std::string_view word = gp::word(fitted_of(self).model.kernel);
    return PyUnicode_FromStringAndSize(word.data(), static_cast<Py_ssize_t>(word.size()));
}

PyObject* genes(PyObject* self, void*) { return PyLong_FromSize_t(fitted_of(self).genes); }

// Serves len() on the object. As a guarded slot it reports failure with -1, the value the
// interpreter expects from a length.
Py_ssize_t length(PyObject* self) { return static_cast<Py_ssize_t>(fitted_of(self).model.count); }

// Carries a function of the fastcall-with-keywords form into the PyCFunction field of the method
// table. The flags in the same entry must say METH_FASTCALL | METH_KEYWORDS, or the interpreter
// would call it with the wrong arguments.
template <class F>
PyCFunction fast(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef kMethods[] = {
    {"predict", fast(guard::guarded<predict>), METH_FASTCALL | METH_KEYWORDS,
     "predict($self, points)\n--\n\nThe posterior means and variances at `points`, a point per row."},
    {"predict_with_gradient", fast(guard::guarded<predict_with_gradient>), METH_FASTCALL | METH_KEYWORDS,
     "predict_with_gradient($self, point)\n--\n\nThe posterior mean and variance at `point`, with their gradients."},
    {nullptr, nullptr, 0, nullptr},
};

// All setters are null, which makes the attributes read-only. The entry of nulls ends the table
// and has to stay last.
PyGetSetDef kProperties[] = {
    {"hyperparameters", guard::guarded<hyperparameters>, nullptr,
     "The hyperparameters: the mean, the length scales, the signal and noise variances.", nullptr},
    {"log_marginal_likelihood", guard::guarded<log_marginal_likelihood>, nullptr, "The log density of the observed values.",
     nullptr},
    {"jitter", guard::guarded<jitter>, nullptr, "The jitter added to the kernel's diagonal, in value units.", nullptr},
    {"kernel", guard::guarded<kernel>, nullptr, "The kernel's word.", nullptr},
    {"genes", guard::guarded<genes>, nullptr, "The number of genes of a point.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char kDoc[] = "GaussianProcess(description, points, values)\n--\n\nA fitted Gaussian process.";

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(guard::guarded<construct>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kProperties},
    {Py_sq_length, reinterpret_cast<void*>(guard::guarded<length>)},
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE Python code cannot derive from the class. The object holds no
// references to other Python objects besides its type, and the garbage collection flag is not set.
PyType_Spec kSpec = {
    "varnexis._varnexis.GaussianProcess",
    sizeof(GpObject),
    0,
    Py_TPFLAGS_DEFAULT,
    kSlots,
};

// Made on first use, attached, and kept for the life of the process.
PyTypeObject* type_object() {
    // Tried once only: a failure leaves null for good. The first caller then has the exception
    // from PyType_FromSpec, and later callers, with none pending, get the RuntimeError below.
    static PyObject* type = PyType_FromSpec(&kSpec);
    if (type == nullptr && !PyErr_Occurred())
        PyErr_SetString(PyExc_RuntimeError, "the GaussianProcess class could not be made");
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

PyObject* gaussian_process_type() {
    PyTypeObject* type = type_object();
    if (type == nullptr) return nullptr;
    // The caller gets a reference of its own; the static pointer keeps the original one, so the
    // type survives when the caller releases it.
    Py_INCREF(type);
    return reinterpret_cast<PyObject*>(type);
}

// Takes over a model fitted elsewhere. `genes` must be that model's gene count: it is stored
// unchecked, and the width tests in `predict` and `predict_with_gradient` rely on it. On failure
// the returned Ref is empty.
py::Ref gaussian_process_object(gp::GaussianProcess model, std::size_t genes) {
    PyTypeObject* type = type_object();
    if (type == nullptr) return {};
    return py::Ref::steal(make(type, Fitted{std::move(model), genes}));
}

}  // namespace varnexis_py::model
