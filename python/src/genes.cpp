/*
 * Copies genomes into NumPy arrays, either a vector for one genome or a matrix with one row per
 * genome. The `Kind` specializations supply the element type, the width and the row writer, which
 * `matrix_of` uses to fill a new matrix and `refill_of` to overwrite an existing one. Packed bits
 * and permutation indices need converting first, so their single vectors pass through a scratch
 * list of the thread. The public overloads at the end only select the template instance or the
 * NumPy type.
 */
#include "genes.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace varnexis_py::genes {
namespace {

// Entry v holds bit t of v in its byte t (little-endian), so one load and one
// store turn eight bits into eight bytes.
constexpr std::array<std::uint64_t, 256> kSpread = [] {
    std::array<std::uint64_t, 256> table{};
    // For v = 5, bits 0 and 2 are set, so bytes 0 and 2 become 1 and the entry is 0x010001.
    for (std::uint64_t v = 0; v < 256; ++v)
        for (int t = 0; t < 8; ++t) table[v] |= ((v >> t) & 1) << (8 * t);
    return table;
}();

// Per-thread scratch lists: worker threads convert genomes at the same time,
// and a thread that converts genomes of one length allocates once.
thread_local std::vector<std::uint8_t> BOOLS;
thread_local std::vector<std::int64_t> INTEGERS;

// The primary template has no definition, so a genome type without a specialization fails to
// compile. `Element` and `type` must describe the same layout, because array data is cast to
// `Element*`.
template <class G>
struct Kind;

template <>
struct Kind<Reals> {
    using Element = double;
    static constexpr int type = NPY_DOUBLE;
    static std::size_t width(const Reals& g) noexcept { return g.genes.size(); }
    static void write(const Reals& g, Element* row, std::size_t w) noexcept {
        std::memcpy(row, g.genes.data(), w * sizeof(Element));
    }
};

template <>
struct Kind<AdaptiveReals> {
    using Element = double;
    static constexpr int type = NPY_DOUBLE;
    static std::size_t width(const AdaptiveReals& g) noexcept { return g.genes.size(); }
    static void write(const AdaptiveReals& g, Element* row, std::size_t w) noexcept {
        std::memcpy(row, g.genes.data(), w * sizeof(Element));
    }
};

template <>
struct Kind<Integers> {
    using Element = std::int64_t;
    static constexpr int type = NPY_INT64;
    static std::size_t width(const Integers& g) noexcept { return g.genes.size(); }
    static void write(const Integers& g, Element* row, std::size_t w) noexcept {
        std::memcpy(row, g.genes.data(), w * sizeof(Element));
    }
};

template <>
struct Kind<Order> {
    using Element = std::int64_t;
    static constexpr int type = NPY_INT64;
    static std::size_t width(const Order& g) noexcept { return g.size(); }
    // A shorter permutation leaves the rest of its row as it was.
    static void write(const Order& g, Element* row, std::size_t w) noexcept {
        const std::size_t k = std::min(g.size(), w);
        // The indices are converted one by one to the signed 64-bit type of the array.
        for (std::size_t i = 0; i < k; ++i) row[i] = static_cast<Element>(g[i]);
    }
};

template <>
struct Kind<Bits> {
    using Element = npy_bool;
    static constexpr int type = NPY_BOOL;
    static std::size_t width(const Bits& g) noexcept { return g.size(); }
    static void write(const Bits& g, Element* row, std::size_t w) noexcept {
        // `unpack` writes one byte per gene through a cast pointer, which fits the array only if
        // its bool is one byte wide.
        static_assert(sizeof(npy_bool) == 1);
        unpack(g.words(), std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(row), w));
    }
};

// Returns a new array with its own copy of the data, or a null reference when NumPy cannot
// allocate it.
template <class Element>
py::Ref new_vector(int type, const Element* data, std::size_t size) {
    npy_intp dims[1] = {static_cast<npy_intp>(size)};
    py::Ref out = py::Ref::steal(PyArray_SimpleNew(1, dims, type));
    // An empty genome may have a null data pointer, so nothing is copied for it.
    if (out && size > 0)
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.get())), data, size * sizeof(Element));
    return out;
}

// The first genome sets the width, and no genomes at all give a (0, 0) matrix.
template <class G>
py::Ref matrix_of(std::span<const G* const> genomes) {
    using K = Kind<G>;
    const std::size_t n = genomes.size();
    const std::size_t w = n == 0 ? 0 : K::width(*genomes[0]);
    // All lengths are compared before the array is allocated, since the row writers rely on `w`
    // and the new memory is uninitialized: a shorter row would leave garbage in it.
    for (std::size_t i = 1; i < n; ++i) {
        const std::size_t wi = K::width(*genomes[i]);
        if (wi != w)
            return py::Ref::steal(py::raise(PyExc_ValueError,
                                            "genomes of different lengths: genome {} has {} genes, the first has {}",
                                            i, wi, w));
    }
    npy_intp dims[2] = {static_cast<npy_intp>(n), static_cast<npy_intp>(w)};
    py::Ref out = py::Ref::steal(PyArray_SimpleNew(2, dims, K::type));
    if (!out || n == 0 || w == 0) return out;
    auto* data = static_cast<typename K::Element*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.get())));
    // Rows follow one another without gaps: with w = 4, row 2 starts at element 8.
    for (std::size_t i = 0; i < n; ++i) K::write(*genomes[i], data + i * w, w);
    return out;
}

// Returns false, with nothing written and no Python exception set, when the array does not fit. On
// success the data changes in place, so other holders of the array see the new genes.
template <class G>
bool refill_of(PyObject* object, std::span<const G* const> genomes) noexcept {
    using K = Kind<G>;
    if (object == nullptr || !PyArray_CheckExact(object)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_TYPE(array) != K::type || !PyArray_ISNBO(PyArray_DESCR(array)->byteorder)) return false;
    const std::size_t n = genomes.size();
    // This must come before the width is read from the first genome.
    if (n == 0) return false;
    const std::size_t w = K::width(*genomes[0]);
    // The number of dimensions is tested before `dims[1]` is read, which a vector does not have.
    if (w == 0 || PyArray_NDIM(array) != 2) return false;
    const npy_intp* dims = PyArray_DIMS(array);
    if (dims[0] != static_cast<npy_intp>(n) || dims[1] != static_cast<npy_intp>(w)) return false;
    // Rows are written from the start of the data one after the other, which
    // is the array's own layout only when it is C-contiguous.
    if (!PyArray_ISWRITEABLE(array) || !PyArray_ISALIGNED(array) || !PyArray_IS_C_CONTIGUOUS(array)) return false;
    auto* data = static_cast<typename K::Element*>(PyArray_DATA(array));
    if (data == nullptr) return false;
    for (std::size_t i = 0; i < n; ++i) K::write(*genomes[i], data + i * w, w);
    return true;
}

}  // namespace

void unpack(std::span<const std::uint64_t> words, std::span<std::uint8_t> out) noexcept {
    const std::size_t genes = out.size();
    // The words may be fewer than `out` asks for; the bytes they do not cover are left as they
    // were.
    const std::size_t whole = std::min(words.size(), genes / 64);
    std::uint8_t* dst = out.data();
    for (std::size_t k = 0; k < whole; ++k) {
        std::uint64_t word = words[k];
        for (int j = 0; j < 8; ++j) {
            // Byte j of the word holds genes 8j to 8j + 7. A low byte of 0b101 writes 1, 0, 1, 0,
            // 0, 0, 0, 0 to the first eight places.
            const std::uint64_t bytes = kSpread[(word >> (8 * j)) & 0xff];
            std::memcpy(dst + 64 * k + 8 * j, &bytes, 8);
        }
    }
    const std::size_t k = genes / 64;
    // The last partial word is written gene by gene, because an eight-byte store could run past
    // the end. For 70 genes, word 0 fills places 0 to 63 and this loop fills 64 to 69 from word 1.
    if (genes % 64 != 0 && k < words.size())
        for (std::size_t t = 0; t < genes % 64; ++t) dst[64 * k + t] = static_cast<std::uint8_t>((words[k] >> t) & 1);
}

py::Ref through_buffer(const Bits& genome) {
    auto& buffer = BOOLS;
    // Clearing first makes `resize` set all elements to zero; otherwise values of the previous
    // genome could remain where `unpack` writes nothing. The capacity is kept.
    buffer.clear();
    buffer.resize(genome.size(), 0);
    unpack(genome.words(), buffer);
    // The array gets its own copy, so the next genome converted on this thread does not change it.
    return new_vector(NPY_BOOL, buffer.data(), buffer.size());
}

py::Ref through_buffer(const Order& genome) {
    auto& buffer = INTEGERS;
    buffer.clear();
    for (std::uint64_t x : genome.indices()) buffer.push_back(static_cast<std::int64_t>(x));
    return new_vector(NPY_INT64, buffer.data(), buffer.size());
}

// Real and integer genes already have the array's element type, so they are copied directly,
// without a scratch list.
py::Ref array(const Reals& genome) { return new_vector(NPY_DOUBLE, genome.genes.data(), genome.genes.size()); }
py::Ref array(const AdaptiveReals& genome) {
    return new_vector(NPY_DOUBLE, genome.genes.data(), genome.genes.size());
}
py::Ref array(const Integers& genome) { return new_vector(NPY_INT64, genome.genes.data(), genome.genes.size()); }

py::Ref matrix(std::span<const Reals* const> genomes) { return matrix_of(genomes); }
py::Ref matrix(std::span<const AdaptiveReals* const> genomes) { return matrix_of(genomes); }
py::Ref matrix(std::span<const Integers* const> genomes) { return matrix_of(genomes); }
py::Ref matrix(std::span<const Order* const> genomes) { return matrix_of(genomes); }
py::Ref matrix(std::span<const Bits* const> genomes) { return matrix_of(genomes); }

// The overloads accept a null `object`, which gives false like an array that does not fit.
bool refill_matrix(PyObject* object, std::span<const Reals* const> genomes) noexcept {
    return refill_of(object, genomes);
}
bool refill_matrix(PyObject* object, std::span<const AdaptiveReals* const> genomes) noexcept {
    return refill_of(object, genomes);
}
bool refill_matrix(PyObject* object, std::span<const Integers* const> genomes) noexcept {
    return refill_of(object, genomes);
}
bool refill_matrix(PyObject* object, std::span<const Order* const> genomes) noexcept {
    return refill_of(object, genomes);
}
bool refill_matrix(PyObject* object, std::span<const Bits* const> genomes) noexcept {
    return refill_of(object, genomes);
}

}  // namespace varnexis_py::genes
