/*
 * Gives NumPy a vector of doubles without copying the values: the vector moves to the heap, a
 * capsule becomes responsible for deleting it, and the array viewing its memory keeps that capsule
 * as its base.
 */
#include "run/multi.hpp"

namespace varnexis_py::run {

namespace {

constexpr const char* kCapsule = "varnexis.owned_values";

void free_values(PyObject* capsule) {
    delete static_cast<std::vector<double>*>(PyCapsule_GetPointer(capsule, kCapsule));
}

}  // namespace

py::Ref owned_array(std::vector<double> values, std::size_t rows, std::optional<std::size_t> columns) {
    auto* owned = new std::vector<double>(std::move(values));
    py::Ref base = py::Ref::steal(PyCapsule_New(owned, kCapsule, free_values));
    if (!base) {
        // No capsule exists to delete the vector, so it's done by hand.
        delete owned;
        return {};
    }
    // Without columns the array has one dimension and the second extent goes unread.
    npy_intp shape[2] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(columns.value_or(0))};
    py::Ref array = py::Ref::steal(
        PyArray_SimpleNewFromData(columns ? 2 : 1, shape, NPY_DOUBLE, static_cast<void*>(owned->data())));
    // Here base still holds the capsule, and dropping it frees the vector.
    if (!array) return {};
    // The array owns the storage from here on, through the capsule.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), base.release()) != 0) return {};
    return array;
}

}  // namespace varnexis_py::run
