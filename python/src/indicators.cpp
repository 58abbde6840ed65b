/*
 * Measures a front of points against a reference and returns one float to Python. The two arrays
 * are wrapped as strided views without a copy, the objective words become senses, and all of it is
 * bundled into a request that the dispatch runs with the number of objectives as a compile-time N.
 * Widths and row counts are checked before the views are copied into fixed-size points, because
 * the copying itself checks nothing. Failures inside the request travel as strings in
 * std::expected and turn into ValueError only at the end, after the interrupt watch has been
 * asked.
 */
#include "indicators.hpp"
#include "guard.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "args.hpp"
#include "fitness.hpp"
#include "multi/indicator.hpp"
#include "run/objectives.hpp"

namespace varnexis_py::indicators {
namespace {

namespace indicator = varnexis::multi::indicator;
using varnexis::fitness::Objective;

// Row counts beyond this are refused before they size the copies.
constexpr std::size_t kMaxPoints = std::size_t{1} << 24;

// A 2-D float64 array as given: any layout, strides honoured, only read.
struct View {
    py::Ref owner;  // keeps the buffer alive for the call
    const char* data = nullptr;
    std::size_t rows = 0;
    std::size_t columns = 0;
    // Strides are in bytes and may be negative, as in a reversed view, so they stay signed.
    npy_intp row_stride = 0;
    npy_intp column_stride = 0;

    // Neither index is checked against the shape. For a contiguous array of 3 columns the strides
    // are 24 and 8, so at(2, 1) reads the 8 bytes from offset 2 * 24 + 1 * 8 = 56.
    double at(std::size_t row, std::size_t column) const noexcept {
        double value;  // strided buffers need not be aligned
        std::memcpy(&value,
                    data + static_cast<npy_intp>(row) * row_stride + static_cast<npy_intp>(column) * column_stride,
                    sizeof value);
        return value;
    }
};

// The arrays and the words refuse what they cannot take with the parameter's
// name in the message, and the note naming it as every argument has.
bool view_argument(const char* param, PyObject* object, View& out) {
    // Must come first: the cast and the reads of the second dimension and stride below rely on a
    // two-dimensional array. On a refusal `out` stays as it was.
    if (!args::float_array_argument(param, object, 2)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    out.owner = py::Ref::borrow(object);
    out.data = static_cast<const char*>(PyArray_DATA(array));
    out.rows = static_cast<std::size_t>(PyArray_DIM(array, 0));
    out.columns = static_cast<std::size_t>(PyArray_DIM(array, 1));
    out.row_stride = PyArray_STRIDE(array, 0);
    out.column_stride = PyArray_STRIDE(array, 1);
    return true;
}

// A sequence of str, not a str itself (that would be split into letters).
bool words_argument(const char* param, PyObject* object, std::vector<std::string>& out) {
    if (PyUnicode_Check(object) || !PySequence_Check(object)) {
        py::raise(PyExc_TypeError, "argument '{}' must be a sequence of str, not {}", param, py::type_name(object));
        return args::failed(param);
    }
    const Py_ssize_t length = PySequence_Size(object);
    if (length < 0) return args::failed(param);
    out.clear();
    for (Py_ssize_t i = 0; i < length; ++i) {
        // Each item is a new reference, released at the end of its turn. The length was taken
        // once, so a sequence that shrinks meanwhile ends here with the exception of the failed
        // lookup.
        py::Ref item = py::Ref::steal(PySequence_GetItem(object, i));
        if (!item) return args::failed(param);
        if (!PyUnicode_Check(item.get())) {
            py::raise(PyExc_TypeError, "argument '{}' must be a sequence of str, got {} at item {}", param,
                      py::type_name(item.get()), i);
            return args::failed(param);
        }
        std::string word;
        if (!args::to_str(item.get(), word)) return args::failed(param);
        out.push_back(std::move(word));
    }
    return true;
}

// Characters that would not show in a message: controls and the invisible
// formatting marks.
bool invisible(char32_t c) noexcept {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || (c >= 0x200b && c <= 0x200f) ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x2064) || c == 0xfeff;
}

// The text as a quoted literal: double quotes, backslash escapes for quotes,
// backslashes and the usual controls, \u{...} for other invisible characters.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1f : length == 3 ? lead & 0x0f : lead & 0x07;
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (invisible(c))
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else
                    out.append(text.substr(i, length));
        }
        i += length;
    }
    out += '"';
    return out;
}

// N must be the view's column count, and the row count must have been checked, since neither is
// tested here: a narrower array would be read outside its rows.
template <std::size_t N>
std::vector<indicator::Point<N>> points(const View& view) {
    std::vector<indicator::Point<N>> out(view.rows);
    for (std::size_t i = 0; i < view.rows; ++i)
        for (std::size_t k = 0; k < N; ++k) out[i][k] = view.at(i, k);
    return out;
}

std::string width_message(std::string_view what, std::size_t columns, std::size_t n) {
    return fmt::format("{} has {} values per point, for {} objectives", what, columns, n);
}

// Exactly 2^24 rows still pass. Called before `points`, whose vector is sized by the row count.
std::expected<void, std::string> check_rows(std::string_view what, const View& view) {
    if (view.rows > kMaxPoints)
        return std::unexpected(fmt::format("{} has {} points, more than {} (2^24)", what, view.rows, kMaxPoints));
    return {};
}

// The request handed to the objective-count dispatch.
struct Indicator {
    // The request only borrows: the string, the views and the objectives belong to
    // indicator_function, which keeps them until the dispatch has returned.
    std::string_view kind;
    const View& front;
    const View& reference;
    const std::vector<Objective>& objectives;

    // Indexes `objectives` up to N - 1 unchecked, so N has to come from that vector's size, which
    // is what indicator_function gives the dispatch.
    template <std::size_t N>
    std::expected<double, std::string> with() const {
        if (front.columns != N) return std::unexpected(width_message("the front", front.columns, N));
        if (auto ok = check_rows("the front", front); !ok) return std::unexpected(ok.error());
        const auto front_points = points<N>(front);
        indicator::Senses<N> senses;
        for (std::size_t k = 0; k < N; ++k) senses[k] = objectives[k];

        // Handled apart because its reference is a single point: the row count must be exactly 1
        // before element 0 is taken, whereas the other kinds take a front of up to 2^24 rows.
        if (kind == "hypervolume") {
            if (reference.columns != N)
                return std::unexpected(width_message("the reference point", reference.columns, N));
            if (reference.rows != 1) return std::unexpected(std::string("the hypervolume takes one reference point"));
            return indicator::hypervolume<N>(front_points, points<N>(reference)[0], senses);
        }
        if (reference.columns != N)
            return std::unexpected(width_message("the reference front", reference.columns, N));
        if (auto ok = check_rows("the reference front", reference); !ok) return std::unexpected(ok.error());
        const auto reference_points = points<N>(reference);
        if (kind == "gd") return indicator::gd<N>(front_points, reference_points);
        if (kind == "igd") return indicator::igd<N>(front_points, reference_points);
        if (kind == "spread") return indicator::spread<N>(front_points, reference_points, senses);
        if (kind == "igd_plus") return indicator::igd_plus<N>(front_points, reference_points, senses);
        // An unknown kind is found only here, so a wrong width or too many rows is reported before
        // it. The kind is the caller's own text, hence the escaping.
        return std::unexpected("no indicator " + literal(kind));
    }
};

constexpr args::Param kIndicatorParams[] = {
    {"kind", true}, {"front", true}, {"reference", true}, {"objectives", true}};
constexpr args::Signature kIndicator{"indicator", kIndicatorParams};

PyObject* indicator_function(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[4];
    if (!args::parse(kIndicator, argv, nargs, kwnames, slots)) return nullptr;
    std::string kind;
    View front, reference;
    std::vector<std::string> words;
    // Evaluated left to right and stopped at the first refusal, so the earliest bad argument is
    // the one reported.
    if (!args::str_argument("kind", slots[0], kind) || !view_argument("front", slots[1], front) ||
        !view_argument("reference", slots[2], reference) || !words_argument("objectives", slots[3], words))
        return nullptr;

    std::vector<Objective> objectives;
    for (const auto& word : words) {
        auto sense = varnexis::fitness::objective_from_word(word);
        if (!sense)
            return py::raise(PyExc_ValueError, "each objective is \"maximize\" or \"minimize\", not {}", literal(word));
        objectives.push_back(*sense);
    }

    const Indicator request{kind, front, reference, objectives};
    // The arrays are read in place, so the measurement stays attached.
    guard::InterruptWatch interrupts;
    auto outcome = run::with_objectives(objectives.size(), request);
    // Asked before the outcome is looked at, so that a step cut short by a signal gives the kept
    // exception and not a value or a ValueError.
    if (interrupts.raise_if_stopped()) return nullptr;
    if (const auto* unsupported = std::get_if<run::UnsupportedCount>(&outcome))
        return py::raise(PyExc_ValueError, "the indicators take 2 to 6 objectives, not {}", unsupported->count);
    // With the unsupported count ruled out, alternative 0 holds what Indicator::with returned: the
    // value, or the message that becomes a ValueError.
    const auto& value = std::get<0>(outcome);
    if (!value) return py::raise(PyExc_ValueError, std::string_view(value.error()));
    return PyFloat_FromDouble(*value);
}

}  // namespace

PyMethodDef indicator_method = {
    "indicator",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<indicator_function>)),
    METH_FASTCALL | METH_KEYWORDS,
    "indicator(kind, front, reference, objectives)\n--\n\n"
    "The indicator `kind` (\"hypervolume\", \"igd\", \"gd\", \"igd_plus\" or \"spread\") of `front`, a point\n"
    "per row, against `reference`: the reference point (one row) for the hypervolume, the reference\n"
    "front for the others. `objectives` has \"minimize\" or \"maximize\" per column, 2 to 6 of them.",
};

}  // namespace varnexis_py::indicators
