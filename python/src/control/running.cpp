/*
 * Exposes a slot that may hold the running algorithm to Python: the methods check their arguments,
 * call one slot operation and turn its outcome into a Python object or an exception. Setting
 * values pass through in both directions as JSON text that is not interpreted here. Refusals
 * travel as values, so exceptions and results are made once the slot's lock has been released. The
 * type is built once and shared, and `running_object` wraps a slot in a new instance of it.
 */
#include "control/running.hpp"
#include "guard.hpp"

#include <cstring>
#include <new>
#include <string_view>

#include "args.hpp"
#include "control/gp_model.hpp"
#include "error.hpp"
#include "model/gaussian_process.hpp"
#include "read_failure.hpp"

namespace varnexis_py::control {
namespace {

// Python allocates this memory, so the shared_ptr's constructor and destructor do not run by
// themselves: `running_object` constructs it in place and `dealloc` destroys it.
struct RunningObject {
    PyObject_HEAD
    std::shared_ptr<AnySlot> slot;
};

AnySlot& slot_of(PyObject* self) { return *reinterpret_cast<RunningObject*>(self)->slot; }

// The type is read before the memory is freed and released last, because an instance of a heap
// type holds a reference to its type.
void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // Ends this handle's share only; the slot lives on while another owner holds one.
    reinterpret_cast<RunningObject*>(self)->slot.~shared_ptr();
    type->tp_free(self);
    Py_DECREF(type);
}

// Raised here, after the slot's lock is gone.
std::nullptr_t raise(const Refusal& refusal) {
    // An empty slot is about when the call came, not what it asked for, so it gets an exception of
    // its own. The null returned here serves as the method's own result.
    if (refusal.kind == Refusal::Kind::Outside) return py::raise(PyExc_RuntimeError, refusal.text);
    return stack::raise_read_failure(refusal.text);
}

// The argument's name is in the message itself, not only in a note.
bool text_argument(const char* name, PyObject* object, std::string_view& out) {
    if (!PyUnicode_Check(object)) {
        py::raise(PyExc_TypeError, "argument '{}' must be str, not {}", name, py::type_name(object));
        return false;
    }
    return py::utf8(object, out);
}

// A 2-D float64 array in native byte order, read through its strides; nothing
// is converted, so lists, other dtypes and other shapes are refused.
bool points_argument(PyObject* object, Points& out) {
    auto refuse = [&](std::string_view what) {
        py::raise(PyExc_TypeError, "argument 'points' must be a 2-D float64 NumPy array, got {}", what);
        return false;
    };
    if (!PyArray_Check(object)) return refuse(py::type_name(object));
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) != 2) return refuse(fmt::format("{} dimensions", PyArray_NDIM(array)));
    // The type number alone does not settle the byte order: on a little-endian machine a '>f8'
    // array is NPY_DOUBLE too, and its bytes would be read as wrong numbers.
    if (PyArray_TYPE(array) != NPY_DOUBLE || !PyArray_ISNOTSWAPPED(array)) {
        py::Ref dtype = py::Ref::steal(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(array))));
        std::string_view name;
        // A failure here already has its own exception set, so `refuse` must not replace it.
        if (!dtype || !py::utf8(dtype.get(), name)) return false;
        return refuse(fmt::format("dtype {}", name));
    }
    // The view owns nothing, so the caller must keep the array alive while using it. Strides are
    // in bytes and may be negative: a contiguous 3x2 array has strides 16 and 8, its transpose 8
    // and 16.
    out.data = static_cast<const char*>(PyArray_DATA(array));
    out.rows = static_cast<std::size_t>(PyArray_DIM(array, 0));
    out.columns = static_cast<std::size_t>(PyArray_DIM(array, 1));
    out.row_stride = PyArray_STRIDE(array, 0);
    out.column_stride = PyArray_STRIDE(array, 1);
    return true;
}

PyObject* vector_object(const std::vector<double>& values) {
    npy_intp shape[1] = {static_cast<npy_intp>(values.size())};
    py::Ref array = py::Ref::steal(PyArray_SimpleNew(1, shape, NPY_DOUBLE));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes. A failed allocation skips the copy and is returned as null.
    if (array && !values.empty())
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())), values.data(),
                    values.size() * sizeof(double));
    return array.release();
}

// A signature's parameter count must agree with the `slots` array of the method that parses with
// it, and its names with the text signature in `kMethods`.
constexpr args::Param kNameParams[] = {{"name", true}};
constexpr args::Signature kGet{"get", kNameParams};
constexpr args::Param kSetParams[] = {{"name", true}, {"value", true}};
constexpr args::Signature kSet{"set", kSetParams};
constexpr args::Param kPointsParams[] = {{"points", true}};
// This and `kFeasibility` are template arguments of `at_points` by reference, so they need static
// storage.
constexpr args::Signature kAcquisition{"acquisition", kPointsParams};
constexpr args::Signature kFeasibility{"feasibility", kPointsParams};

PyObject* get(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[1];
    std::string_view name;
    if (!args::parse(kGet, argv, nargs, kwnames, slots) || !text_argument("name", slots[0], name)) return nullptr;
    Outcome<std::string> value = slot_of(self).get(name);
    if (!value) return raise(value.error());
    return PyUnicode_FromStringAndSize(value->data(), static_cast<Py_ssize_t>(value->size()));
}

// The value must itself be a str: "0.5" is passed on, while the float 0.5 is a TypeError. Whether
// the text is valid for the setting is decided by the slot.
PyObject* set(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[2];
    std::string_view name, value;
    if (!args::parse(kSet, argv, nargs, kwnames, slots) || !text_argument("name", slots[0], name) ||
        !text_argument("value", slots[1], value))
        return nullptr;
    if (Outcome<void> done = slot_of(self).set(name, value); !done) return raise(done.error());
    Py_RETURN_NONE;
}

// METH_NOARGS makes the interpreter refuse arguments before this runs, so nothing is parsed.
PyObject* reevaluate(PyObject* self, PyObject*) {
    if (Outcome<void> done = slot_of(self).reevaluate(); !done) return raise(done.error());
    Py_RETURN_NONE;
}

// The copy is owned here, so moving its parts into the Python object takes nothing from the run. A
// null copy is an ordinary answer and becomes None.
PyObject* model(PyObject* self, PyObject*) {
    Outcome<std::unique_ptr<Model>> copy = slot_of(self).model();
    if (!copy) return raise(copy.error());
    if (!*copy) Py_RETURN_NONE;
    // Made here, after the slot's lock is gone.
    if (auto* gp = dynamic_cast<GpModel*>(copy->get()))
        return model::gaussian_process_object(std::move(gp->model), gp->genes).release();
    // `GpModel` is the one kind of model with a branch above; another class derived from `Model`
    // needs its own or ends here.
    varnexis::internal_error("a surrogate model without its Python class");
}

// One body for both point queries: the signature drives the argument parsing and the member
// pointer selects the slot operation.
template <const args::Signature& Signature, Outcome<std::vector<double>> (AnySlot::*Operation)(const Points&)>
PyObject* at_points(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[1];
    Points points;
    if (!args::parse(Signature, argv, nargs, kwnames, slots) || !points_argument(slots[0], points)) return nullptr;
    // The array is only read, and only while this reference keeps it alive.
    py::Ref borrowed = py::Ref::borrow(slots[0]);
    // Waiting for the slot's lock can let other Python threads run, so the array must be held
    // before this call.
    Outcome<std::vector<double>> values = (slot_of(self).*Operation)(points);
    if (!values) return raise(values.error());
    return vector_object(*values);
}

// The flags in `kMethods` tell the interpreter the real parameters, so they must match the
// function passed here. The step through `void (*)()` avoids the compiler's warning about
// mismatched function types.
template <class F>
PyCFunction fast(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The type keeps pointing into this table, so it must have static storage. The null row ends it.
PyMethodDef kMethods[] = {
    {"get", fast(guard::guarded<get>), METH_FASTCALL | METH_KEYWORDS,
     "get($self, /, name)\n--\n\nThe setting's current value, as JSON text."},
    {"set", fast(guard::guarded<set>), METH_FASTCALL | METH_KEYWORDS,
     "set($self, /, name, value)\n--\n\nChanges the setting to the value given as JSON text."},
    {"reevaluate", guard::guarded<reevaluate>, METH_NOARGS,
     "reevaluate($self, /)\n--\n\nMarks what the algorithm keeps for evaluation by the next generation's ask."},
    {"model", guard::guarded<model>, METH_NOARGS, "model($self, /)\n--\n\nThe surrogate model that chose the last point, or None."},
    {"acquisition", fast(guard::guarded<at_points<kAcquisition, &AnySlot::acquisition>>), METH_FASTCALL | METH_KEYWORDS,
     "acquisition($self, /, points)\n--\n\nThe acquisition function at `points`, a point per row."},
    {"feasibility", fast(guard::guarded<at_points<kFeasibility, &AnySlot::feasibility>>), METH_FASTCALL | METH_KEYWORDS,
     "feasibility($self, /, points)\n--\n\nThe probability of feasibility at `points`, a point per row."},
    {nullptr, nullptr, 0, nullptr},
};

const char kDoc[] =
    "The running algorithm, for a control: valid during the control's call only. The Python\n"
    "package wraps it in a class per algorithm, e.g. `RunningGa`.";

PyType_Slot kSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};

// Instantiation from Python is disallowed because such an object would have no slot, and its
// methods would dereference a null pointer.
PyType_Spec kSpec = {
    "varnexis._varnexis.Running",
    sizeof(RunningObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    kSlots,
};

// Made on first use, attached, and kept for the life of the process.
PyTypeObject* type_object() {
    // A failed attempt is not repeated. The first call leaves the exception of PyType_FromSpec
    // set; later calls find null with none set, and the check below supplies one, as Python
    // requires with a null result.
    static PyObject* type = PyType_FromSpec(&kSpec);
    if (type == nullptr && !PyErr_Occurred())
        PyErr_SetString(PyExc_RuntimeError, "the Running class could not be made");
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

PyObject* running_type() {
    PyTypeObject* type = type_object();
    if (type == nullptr) return nullptr;
    // The static pointer keeps its own reference, so the caller gets a separate one.
    Py_INCREF(type);
    return reinterpret_cast<PyObject*>(type);
}

py::Ref running_object(std::shared_ptr<AnySlot> slot) {
    PyTypeObject* type = type_object();
    if (type == nullptr) return {};
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return {};
    // This must come before anything can drop the object, since `dealloc` destroys the pointer
    // unconditionally. Moving a shared_ptr cannot throw, so no half-made object is left behind.
    new (&reinterpret_cast<RunningObject*>(self)->slot) std::shared_ptr<AnySlot>(std::move(slot));
    return py::Ref::steal(self);
}

}  // namespace varnexis_py::control
