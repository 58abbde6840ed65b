/*
 * Gives Python three of the core's numerics as functions on float64 arrays: named math functions,
 * random real genomes and Das-Dennis points. They follow one path: args::parse sorts the call's
 * arguments into slots, args::convert turns each slot into a C++ value, the input is checked, and
 * a fresh NumPy array is filled and handed over with release(). A null return goes with a Python
 * exception that is already set. The objective count is known only at run time, so das_dennis
 * hands a request struct to run::with_objectives, which calls it with the count as a template
 * argument.
 */
#include "portable.hpp"
#include "guard.hpp"

#include <array>
#include <limits>
#include <string>
#include <ranges>
#include <string_view>
#include <variant>

#include "args.hpp"
#include "errors.hpp"
#include "math.hpp"
#include "genome/real.hpp"
#include "multi/problems.hpp"
#include "run/objectives.hpp"
#include "rng.hpp"

namespace varnexis_py::portable {
namespace {

namespace math = varnexis::math;

using Unary = double (*)(double);
using Binary = double (*)(double, double);

// The variant records how many arguments the function takes, so portable_math picks its branch
// from the table entry and needs no separate arity field.
struct Named {
    std::string_view name;
    std::variant<Unary, Binary> function;
};

// The Python-facing names follow the C library's, which is what users of the
// package know.
constexpr std::array<Named, 20> kFunctions{{
    {"sin", math::sin},     {"cos", math::cos},       {"tan", math::tan},     {"asin", math::asin},
    {"acos", math::acos},   {"atan", math::atan},     {"sinh", math::sinh},   {"cosh", math::cosh},
    {"tanh", math::tanh},   {"exp", math::exp},       {"exp2", math::exp2},   {"expm1", math::exp_m1},
    {"log", math::ln},      {"log2", math::log2},     {"log10", math::log10}, {"log1p", math::ln_1p},
    {"cbrt", math::cbrt},   {"atan2", math::atan2},   {"hypot", math::hypot}, {"pow", math::powf},
}};

// A new 1-D float64 array of `size` elements that owns its buffer; the caller
// fills it before handing it out.
py::Ref new_array(std::size_t size, double*& data) {
    // PyArray_SimpleNew leaves the elements uninitialised, so the caller has to write each one. On
    // failure `data` stays as it was and the returned Ref is empty, which is why callers test the
    // Ref and not the pointer.
    npy_intp dims[1] = {static_cast<npy_intp>(size)};
    py::Ref array = py::Ref::steal(PyArray_SimpleNew(1, dims, NPY_DOUBLE));
    if (array) data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
    return array;
}

// The flag tells whether the parameter is required. `b` is optional here because only the
// functions of two arguments need it, which is known only once the name has been looked up.
constexpr args::Param kPortableMathParams[] = {{"function", true}, {"a", true}, {"b", false}};
constexpr args::Signature kPortableMath{"portable_math", kPortableMathParams};

PyObject* portable_math(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[3];
    if (!args::parse(kPortableMath, argv, nargs, kwnames, slots)) return nullptr;
    std::string name;
    args::FloatArray a;
    std::optional<args::FloatArray> b;
    if (!args::convert("function", slots[0], name, args::to_str) || !args::convert("a", slots[1], a, args::to_float_array) ||
        !args::convert("b", slots[2], b, args::to_float_array))
        return nullptr;

    const Named* found = nullptr;
    // The names in the table are distinct, so running on after a match can't change `found`. It
    // points into the constexpr table and stays valid for the whole call.
    for (const auto& f : kFunctions)
        if (f.name == name) found = &f;
    if (found == nullptr) return py::raise(PyExc_ValueError, "varnexis.math has no function {}", name);

    double* out = nullptr;
    if (const auto* unary = std::get_if<Unary>(&found->function)) {
        py::Ref result = new_array(a.size(), out);
        if (!result) return nullptr;
        for (std::size_t i = 0; i < a.size(); ++i) out[i] = (*unary)(a[i]);
        return result.release();
    }
    // The variant has just two alternatives and Unary was ruled out above, so this std::get finds
    // a Binary.
    const Binary binary = std::get<Binary>(found->function);
    if (!b) return py::raise(PyExc_ValueError, "{} takes two arguments", name);
    // The loop below indexes both arrays with one counter up to the size of `a`; a shorter `b`
    // would be read past its end without this check.
    if (b->size() != a.size()) return py::raise(PyExc_ValueError, "the arguments have different lengths");
    py::Ref result = new_array(a.size(), out);
    if (!result) return nullptr;
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = binary(a[i], (*b)[i]);
    return result.release();
}

constexpr args::Param kRandomRealParams[] = {{"bounds", true}, {"seed", true}};
constexpr args::Signature kRandomReal{"random_real", kRandomRealParams};

PyObject* random_real(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[2];
    if (!args::parse(kRandomReal, argv, nargs, kwnames, slots)) return nullptr;
    args::Pairs bounds;
    std::uint64_t seed = 0;
    if (!args::convert("bounds", slots[0], bounds, args::to_pairs) || !args::convert("seed", slots[1], seed, args::to_u64))
        return nullptr;

    namespace real = varnexis::genome::real;
    auto representation = [&] {
        if (bounds.pairs.size() < bounds.length) {
            // Too long to read: hand the representation a sequence that only
            // announces the length, so that it refuses it in its own words.
            return real::Real::make(std::views::iota(std::size_t{0}, bounds.length) |
                                    std::views::transform([](std::size_t) { return real::Range{0.0, 1.0}; }));
        }
        return real::Real::make(bounds.pairs);
    }();
    // Both ways of making the representation end here, so unsuitable bounds and an overlong
    // sequence are reported through the same message function.
    if (!representation)
        return py::raise(PyExc_ValueError, std::string_view(errors::message(representation.error(), "Real")));
    auto rng = varnexis::rng::StreamRng::seed_from_u64(seed);
    // A reference into `representation`, which therefore has to outlive the loop below.
    const auto& ranges = representation->bounds();
    double* out = nullptr;
    py::Ref result = new_array(ranges.size(), out);
    if (!result) return nullptr;
    // One generator serves the whole genome, so the draws depend on gene order: filling the array
    // in another order would give different values for the same seed.
    for (std::size_t i = 0; i < ranges.size(); ++i) out[i] = real::random_in(ranges[i], rng);
    return result.release();
}

// The points of `divisions` divisions for N objectives, a row each.
struct DasDennis {
    std::uint64_t divisions;

    // Called by run::with_objectives with N as the objective count. An empty Ref means that NumPy
    // could not allocate the array and has set the exception.
    template <std::size_t N>
    py::Ref with() const {
        const auto points = varnexis::multi::problems::das_dennis<N>(divisions);
        npy_intp shape[2] = {static_cast<npy_intp>(points.size()), static_cast<npy_intp>(N)};
        py::Ref result = py::Ref::steal(PyArray_SimpleNew(2, shape, NPY_DOUBLE));
        if (!result) return {};
        auto* out = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result.get())));
        // A new array from PyArray_SimpleNew is contiguous and in row order, so one running
        // pointer fills it: with N = 3, the second point starts at element 3.
        for (const auto& point : points)
            for (double x : point) *out++ = x;
        return result;
    }
};

// The largest number of rows das_dennis agrees to make, 16777216. Two objectives give divisions +
// 1 points, so there 16777215 divisions are the most it accepts.
constexpr std::uint64_t kMaxPoints = std::uint64_t{1} << 24;

constexpr args::Param kDasDennisParams[] = {{"objectives", true}, {"divisions", true}};
constexpr args::Signature kDasDennis{"das_dennis", kDasDennisParams};

PyObject* das_dennis(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[2];
    if (!args::parse(kDasDennis, argv, nargs, kwnames, slots)) return nullptr;
    std::uint64_t objectives = 0;
    std::uint64_t divisions = 0;
    if (!args::convert("objectives", slots[0], objectives, args::to_u64) ||
        !args::convert("divisions", slots[1], divisions, args::to_u64))
        return nullptr;
    // Checked before the count is worked out: the factors below subtract from `objectives`, and
    // the std::get at the end relies on a supported count.
    if (objectives < 2 || objectives > 6)
        return py::raise(PyExc_ValueError, "das_dennis takes 2 to 6 objectives, not {}", objectives);
    if (divisions > 0) {
        // Counted exactly before anything is made, as C(d + M - 1, M - 1) built up
        // one factor at a time (each step is a binomial itself, so it divides
        // exactly); a count past 128 bits is the largest one.
        using U128 = unsigned __int128;
        constexpr U128 kLargest = ~static_cast<U128>(0);
        U128 count = 1;
        for (std::uint64_t j = 0; j + 1 < objectives; ++j) {
            // For 3 objectives and 12 divisions the factors are 14 and 13: 14 / 1 = 14, then 14 *
            // 13 / 2 = 91 points. The cast comes before the addition so that divisions near 2^64
            // can't wrap around.
            const U128 factor = static_cast<U128>(divisions) + (objectives - 1 - j);
            // Dividing the limit instead of multiplying finds the overflow before it happens. The
            // count then sticks at the 128-bit maximum, which is over the limit below and so is
            // refused.
            if (count > kLargest / factor) {
                count = kLargest;
                break;
            }
            count = count * factor / (j + 1);
        }
        if (count > static_cast<U128>(kMaxPoints)) {
            // fmt has no 128-bit integers to hand here: the decimal digits are made by hand.
            std::string digits;
            U128 rest = count;
            // Digits come out lowest first and are put in front: 91 gives "1", then "91". The
            // do-while writes at least one digit.
            do {
                digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
                rest /= 10;
            } while (rest != 0);
            return py::raise(PyExc_ValueError, "das_dennis({}, {}) would have {} points, more than 2^24", objectives,
                             divisions, digits);
        }
    }
    // By now the point count is bounded, so the request allocates at most 2^24 rows. The range
    // check above also means that the result holds a Ref and not the refusal of an unsupported
    // count.
    auto out = run::with_objectives(objectives, DasDennis{divisions});
    return std::get<py::Ref>(std::move(out)).release();
}

}  // namespace

// CPython takes the text before the "--" line as the function's signature for help() and inspect,
// so it has to match kPortableMathParams. The flags have to match the four-parameter form of the
// function, since the cast hides its type.
PyMethodDef portable_math_method = {
    "portable_math",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<portable_math>)),
    METH_FASTCALL | METH_KEYWORDS,
    "portable_math(function, a, b=None)\n--\n\n"
    "Apply `function` of the core's math module, by its name, to each value of `a`,\n"
    "or to each pair of values of `a` and `b` for the functions of two arguments,\n"
    "in their order: atan2(y, x) is portable_math(\"atan2\", y, x).\n"
    "`a` and `b` are 1-D float64 arrays; the result is a new float64 array of the\n"
    "length of `a`. The results are identical on every platform.",
};

PyMethodDef random_real_method = {
    "random_real",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<random_real>)),
    METH_FASTCALL | METH_KEYWORDS,
    "random_real(bounds, seed)\n--\n\n"
    "A random genome of the real genome of `bounds`, a (low, high) pair per gene,\n"
    "as the core's random genome of that representation gives it with a stream\n"
    "generator seeded from `seed`. Returns a new 1-D float64 array.",
};

PyMethodDef das_dennis_method = {
    "das_dennis",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<das_dennis>)),
    METH_FASTCALL | METH_KEYWORDS,
    "das_dennis(objectives, divisions)\n--\n\n"
    "Das-Dennis points for `objectives` objectives, 2 to 6, with `divisions` divisions:\n"
    "the reference directions of NSGA-III and the weights of MOEA/D, a point per row.\n"
    "Returns a new 2-D float64 array with `objectives` columns.",
};

}  // namespace varnexis_py::portable
