/*
 * Turns the rows of a float64 array into genomes and hands integer buffers to NumPy. The three row
 * readers share one path: the column count is compared first, then values are converted row by
 * row, and the first refusal is returned as a message in place of the genomes. In the other
 * direction, a capsule ties the life of a vector to the array that shows its memory. That part
 * creates Python objects, so it must run attached to the interpreter.
 */
#include "problems/rows.hpp"

#include <utility>

#include <fmt/format.h>

#include "float_text.hpp"
#include "problems/build.hpp"

namespace varnexis_py::problems {
namespace {

// Creation and release must use the same name, because PyCapsule_GetPointer fails on a mismatch.
// The capsule keeps the pointer, not a copy, so the text must have static lifetime.
constexpr const char* kCapsule = "varnexis.owned_integers";

void free_integers(PyObject* capsule) {
    delete static_cast<std::vector<std::int64_t>*>(PyCapsule_GetPointer(capsule, kCapsule));
}

// A value means refusal and nullopt means the width fits. The row count is not examined, so an
// array of no rows with the right width gives an empty list.
std::optional<std::string> columns(std::string_view name, std::uint64_t expected, const fitness::ArrayView& array,
                                   std::string_view unit) {
    if (array.columns() == expected) return std::nullopt;
    return fmt::format("{} takes genomes of {} {}, not {}", name, expected, unit, array.columns());
}

}  // namespace

// The comparison is exact: 0.5 is refused, and so is NaN, which equals neither number.
std::expected<bool, std::string> bit(std::string_view name, double x) {
    if (x == 0.0) return false;
    if (x == 1.0) return true;
    return std::unexpected(fmt::format("{} takes bits, 0 or 1, as genes, not {}", name, varnexis::text::plain(x)));
}

Rows<Reals> real_rows(std::string_view name, std::uint64_t genes, const fitness::ArrayView& array) {
    if (auto refused = columns(name, genes, array, "genes")) return std::unexpected(std::move(*refused));
    std::vector<Reals> out(array.rows());
    for (std::size_t r = 0; r < array.rows(); ++r) {
        out[r].genes.resize(array.columns());
        for (std::size_t c = 0; c < array.columns(); ++c) out[r].genes[c] = array.at(r, c);
    }
    return out;
}

Rows<Bits> bit_rows(std::string_view name, std::uint64_t bits, const fitness::ArrayView& array) {
    if (auto refused = columns(name, bits, array, "bits")) return std::unexpected(std::move(*refused));
    std::vector<Bits> out;
    out.reserve(array.rows());
    for (std::size_t r = 0; r < array.rows(); ++r) {
        Bits genome;
        // Rounds up to whole 64-bit words: 80 columns give 143 / 64 = 2, and 64 columns give 1.
        genome.reserve((array.columns() + 63) / 64);
        for (std::size_t c = 0; c < array.columns(); ++c) {
            auto b = bit(name, array.at(r, c));
            if (!b) return std::unexpected(std::move(b.error()));
            genome.push_back(*b);
        }
        out.push_back(std::move(genome));
    }
    return out;
}

Rows<Integers> integer_rows(std::string_view name, std::uint64_t genes, const fitness::ArrayView& array) {
    if (auto refused = columns(name, genes, array, "genes")) return std::unexpected(std::move(*refused));
    std::vector<Integers> out(array.rows());
    for (std::size_t r = 0; r < array.rows(); ++r) {
        out[r].genes.reserve(array.columns());
        for (std::size_t c = 0; c < array.columns(); ++c) {
            auto g = whole(name, array.at(r, c));
            if (!g) return std::unexpected(std::move(g.error()));
            out[r].genes.push_back(*g);
        }
    }
    return out;
}

// `values` must hold rows * columns numbers, or `rows` without columns; the shape is not compared
// with its size.
py::Ref owned_array(std::vector<std::int64_t> values, std::size_t rows, std::optional<std::size_t> columns) {
    auto* owned = new std::vector<std::int64_t>(std::move(values));
    py::Ref base = py::Ref::steal(PyCapsule_New(owned, kCapsule, free_integers));
    if (!base) {
        // With no capsule, free_integers will never run, so the vector is deleted by hand. From
        // here on the capsule owns it.
        delete owned;
        return {};
    }
    npy_intp shape[2] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(columns.value_or(0))};
    py::Ref array = py::Ref::steal(
        PyArray_SimpleNewFromData(columns ? 2 : 1, shape, NPY_INT64, static_cast<void*>(owned->data())));
    if (!array) return {};
    // PyArray_SetBaseObject takes over the reference even when it fails, hence release().
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), base.release()) != 0) return {};
    return array;
}

}  // namespace varnexis_py::problems
