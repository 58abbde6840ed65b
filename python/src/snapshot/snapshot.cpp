/*
 * Shows a Snapshot record to Python as an object whose methods each build a new NumPy array from
 * the copied data. object() moves a record into a newly allocated instance, the methods read it
 * through record_of, and dealloc destroys it by hand. Packed<G>::genomes is defined and
 * instantiated here for the vector genome kinds, matching the extern declarations in the header.
 * The Python type is made once and shared by snapshot_type and object().
 */
#include "snapshot/snapshot.hpp"
#include "guard.hpp"

#include <cstring>
#include <new>
#include <type_traits>

#include "genes.hpp"

namespace varnexis_py::snapshot {

namespace {

template <class Element>
constexpr int numpy_type() {
    if constexpr (std::is_same_v<Element, double>)
        return NPY_DOUBLE;
    else if constexpr (std::is_same_v<Element, std::int64_t>)
        return NPY_INT64;
    else
        return NPY_BOOL;  // bit words unpack to one bool per bit
}

// A failed allocation comes back as an empty Ref with NumPy's exception set, so callers test the
// result before they touch its data.
py::Ref new_array(int dimensions, npy_intp* shape, int type) {
    return py::Ref::steal(PyArray_SimpleNew(dimensions, shape, type));
}

// An empty vector gives an array of shape (0,); the copy is skipped then, because data() may be
// null.
py::Ref vector_of(const std::vector<double>& values) {
    npy_intp shape[1] = {static_cast<npy_intp>(values.size())};
    py::Ref array = new_array(1, shape, NPY_DOUBLE);
    if (array && !values.empty())
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())), values.data(),
                    values.size() * sizeof(double));
    return array;
}

}  // namespace

template <class G>
py::Ref Packed<G>::genomes() const {
    // make() stops appending at the first genome of another length, so the buffer is then too
    // short for the full shape. Lengths 5, 5, 4 report genome 2 with 4 genes against 5.
    if (mismatch_)
        return py::Ref::steal(py::raise(PyExc_ValueError,
                                        "genomes of different lengths: genome {} has {} genes, the first has {}",
                                        mismatch_->row, mismatch_->length, width_));
    npy_intp shape[2] = {static_cast<npy_intp>(rows_), static_cast<npy_intp>(width_)};
    py::Ref array = new_array(2, shape, numpy_type<Element>());
    if (!array || rows_ == 0 || width_ == 0) return array;
    void* data = PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get()));
    if constexpr (std::is_same_v<G, varnexis::genome::binary::Bits>) {
        static_assert(sizeof(npy_bool) == 1);
        // Words are rounded up per genome: 70 bits take 2 words, so row i starts at word 2 * i and
        // at byte 70 * i, and the 58 spare bits have no place in the output.
        const std::size_t words = (width_ + 63) / 64;
        auto* bytes = static_cast<std::uint8_t*>(data);
        for (std::size_t i = 0; i < rows_; ++i)
            genes::unpack(std::span<const std::uint64_t>(genes_).subspan(i * words, words),
                          std::span<std::uint8_t>(bytes + i * width_, width_));
    } else {
        std::memcpy(data, genes_.data(), rows_ * width_ * sizeof(Element));
    }
    return array;
}

// A new vector kind needs its line here as well as in the header, or its genomes() has no
// definition to link to.
template class Packed<varnexis::genome::real::Reals>;
template class Packed<varnexis::genome::adaptive::AdaptiveReals>;
template class Packed<varnexis::genome::integer::Integers>;
template class Packed<varnexis::genome::permutation::Order>;
template class Packed<varnexis::genome::binary::Bits>;

namespace {

struct SnapshotObject {
    PyObject_HEAD
    Snapshot record;
};

const Snapshot& record_of(PyObject* self) { return reinterpret_cast<SnapshotObject*>(self)->record; }

// The type is read before tp_free, after which self is gone; the reference that an instance of a
// heap type holds on its type is dropped last.
void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<SnapshotObject*>(self)->record.~Snapshot();
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* genomes(PyObject* self, PyObject*) {
    const Snapshot& s = record_of(self);
    if (!s.genomes) Py_RETURN_NONE;
    return s.genomes->genomes().release();
}

PyObject* values(PyObject* self, PyObject*) {
    const Snapshot& s = record_of(self);
    if (!s.objectives) return vector_of(s.values).release();
    // The row count comes from violations, which has one entry per individual: 3 individuals with
    // 2 objectives have 3 violations and 6 values, shown as (3, 2).
    npy_intp shape[2] = {static_cast<npy_intp>(s.violations.size()), static_cast<npy_intp>(*s.objectives)};
    py::Ref array = new_array(2, shape, NPY_DOUBLE);
    if (array && !s.values.empty())
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())), s.values.data(),
                    s.values.size() * sizeof(double));
    return array.release();
}

PyObject* violations(PyObject* self, PyObject*) { return vector_of(record_of(self).violations).release(); }

PyMethodDef kMethods[] = {
    {"genomes", guard::guarded<genomes>, METH_NOARGS, "genomes($self)\n--\n\nThe genomes, a row each; None for a front."},
    {"values", guard::guarded<values>, METH_NOARGS,
     "values($self)\n--\n\nThe scores, a 1-D array; or the objective values, a row each."},
    {"violations", guard::guarded<violations>, METH_NOARGS, "violations($self)\n--\n\nThe constraint violations."},
    {nullptr, nullptr, 0, nullptr},
};

const char kDoc[] =
    "Individuals after a generation: their genomes (the population's, not the front's), their\n"
    "scores or objective values (NaN for an invalid solution) and their constraint violations (0\n"
    "for a feasible solution, NaN for an invalid one).";

PyType_Slot kSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};

PyType_Spec kSpec = {
    "varnexis._varnexis.Snapshot",
    sizeof(SnapshotObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    kSlots,
};

// Made on first use, attached, and kept for the life of the process.
PyTypeObject* type_object() {
    static PyObject* type = PyType_FromSpec(&kSpec);
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

PyObject* snapshot_type() {
    PyTypeObject* type = type_object();
    if (type == nullptr) {
        // If making the type failed once, the static stays null and later calls find no exception
        // set, so one is supplied here.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "the Snapshot class could not be made");
        return nullptr;
    }
    Py_INCREF(type);
    return reinterpret_cast<PyObject*>(type);
}

py::Ref object(Snapshot snapshot) {
    PyTypeObject* type = type_object();
    if (type == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "the Snapshot class could not be made");
        return {};
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return {};
    // tp_alloc gives raw memory in which no Snapshot lives yet, so the record is constructed in
    // place rather than assigned.
    new (&reinterpret_cast<SnapshotObject*>(self)->record) Snapshot(std::move(snapshot));
    return py::Ref::steal(self);
}

}  // namespace varnexis_py::snapshot
