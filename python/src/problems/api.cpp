/*
 * Answers Python's questions about benchmark problems described in JSON: scores, constraint
 * values, a dict of facts, optimal fronts, design variables and catalogue names. A function that
 * takes a description converts its arguments first, then reads the description and branches on the
 * kind of problem. For several objectives, with_count turns the run-time objective count into the
 * template argument N of a small request struct, whose with<N>() does the work. Long computations
 * run detached from the interpreter, and Python objects are made only outside those scopes. A null
 * result means that a Python exception is set.
 */
#include "problems/api.hpp"

#include "numpy.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "args.hpp"
#include "guard.hpp"
#include "multi/problems/catalogue.hpp"
#include "multi/problems/engineering.hpp"
#include "problems/build.hpp"
#include "problems/catalogue.hpp"
#include "problems/engineering.hpp"
#include "problems/rows.hpp"
#include "run/arrays.hpp"
#include "run/objectives.hpp"
#include "read_failure.hpp"

namespace varnexis_py::problems {
namespace {

using run::owned_array;
using problems::owned_array;
using varnexis::multi::problems::Front;
using varnexis::multi::problems::Point;
using varnexis::multi::scores::Scores;

// Written in place of whatever NaN a problem returns, so that invalid results carry one bit
// pattern, whatever sign or payload the computation left.
constexpr double kQuietNan = std::numeric_limits<double>::quiet_NaN();

// Every failure here is a bad value, but a description that could not be read
// for want of stack.
PyObject* value_error(std::string_view message) { return stack::raise_read_failure(message); }

// The request run for the objective count, or the refusal of a count
// outside 2 to 6.
template <class Request>
PyObject* with_count(std::uint64_t count, Request request) {
    // The variant holds either the request's own result or the refused count. A null PyObject*
    // from the request passes through unchanged, with the exception it has set.
    auto out = run::with_objectives(count, std::move(request));
    if (auto* unsupported = std::get_if<run::UnsupportedCount>(&out))
        return value_error(fmt::format("problems take 2 to 6 objectives, not {}", unsupported->count));
    return std::get<PyObject*>(out);
}

// A 2-D float64 array read in place, kept alive for the call.
struct Genomes {
    py::Ref owner;
    fitness::ArrayView view;
};

// Fills `out` only on success. A failure at either step leaves a Python exception set: the first
// call raises by itself, while read_array returns its exception as a value that has to be restored
// here.
bool to_genomes(const char* param, PyObject* object, Genomes& out) {
    if (!args::float_array_argument(param, object, 2)) return false;
    auto view = fitness::read_array(object, 2);
    if (!view) {
        py::restore_exception(std::move(view.error()));
        return false;
    }
    // The view refers to the array's memory without owning it, so the owner has to be held for as
    // long as the view is used, including while scoring runs detached.
    out.owner = py::Ref::borrow(object);
    out.view = *view;
    return true;
}

// Copies element by element into the genome type the problems take. It doesn't check the length;
// callers compare it with the problem's number of genes.
Reals copy_genome(const args::FloatArray& array) {
    Reals genome;
    genome.genes.resize(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) genome.genes[i] = array[i];
    return genome;
}

// Passes on a failure to build the value: an empty Ref gives false and leaves the exception that
// emptied it. Callers chain these calls with ||, so the first failure stops the chain and no later
// value is built with an exception pending. PyDict_SetItemString takes its own reference, and
// `value` drops its own on return.
bool set(PyObject* dict, const char* key, py::Ref value) {
    return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

// The length is passed explicitly, so the view needs no terminating zero. The bytes are decoded as
// UTF-8, and a failure gives an empty Ref.
py::Ref text(std::string_view s) {
    return py::Ref::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// A missing text becomes None, not an empty Ref, because set() reads an empty Ref as a failure.
py::Ref optional_text(std::optional<std::string_view> s) {
    if (!s) return py::Ref::borrow(Py_None);
    return text(*s);
}

// None for an unknown point, otherwise a list of N floats. PyList_SET_ITEM takes over the
// reference to `x`; if a later float fails, dropping the half-filled list releases the ones
// already stored.
template <std::size_t N>
py::Ref optional_point(const std::optional<Point<N>>& point) {
    if (!point) return py::Ref::borrow(Py_None);
    py::Ref list = py::Ref::steal(PyList_New(N));
    if (!list) return {};
    for (std::size_t i = 0; i < N; ++i) {
        PyObject* x = PyFloat_FromDouble((*point)[i]);
        if (!x) return {};
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), x);
    }
    return list;
}

// (low, high) tuples, one per gene; `pair` makes the two items.
template <class Range, class Make>
py::Ref bounds_list(std::span<const Range> ranges, Make make) {
    py::Ref list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(ranges.size())));
    if (!list) return {};
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // The N format hands both new references to the tuple, so they are not released here. If
        // `make` returned null, Py_BuildValue returns null too and keeps that exception.
        PyObject* pair = Py_BuildValue("(NN)", make(ranges[i].min), make(ranges[i].max));
        if (!pair) return {};
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return list;
}

// One word per objective: minimize(3) gives three times "minimize". The single-objective callers
// pass the problem's direction, while MultiInfo relies on the default.
py::Ref minimize(std::size_t n, bool minimized = true) {
    py::Ref list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!list) return {};
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* word = PyUnicode_FromString(minimized ? "minimize" : "maximize");
        if (!word) return {};
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), word);
    }
    return list;
}

// The (solutions x genes) array of an optimum's genomes.
template <class G, class T>
py::Ref solutions(const std::vector<G>& genomes, std::size_t genes) {
    std::vector<T> flat;
    flat.reserve(genomes.size() * genes);
    for (const G& g : genomes) {
        // The rows are laid end to end and given a shape afterwards, so one genome of another
        // length would shift those behind it. value_error returns null, which makes the Ref empty
        // with the exception set.
        if (g.genes.size() != genes)
            return py::Ref::steal(value_error(
                fmt::format("an optimal solution has {} genes, but the problem has {}", g.genes.size(), genes)));
        flat.insert(flat.end(), g.genes.begin(), g.genes.end());
    }
    // Two genomes of three genes make six values with shape (2, 3). The vector is moved in, so its
    // storage isn't needed here afterwards.
    return owned_array(std::move(flat), genomes.size(), genes);
}

// None if the problem has no optimum to give; an empty Ref only on failure. T is the element type
// of the solutions array: double for real genomes, int64 for integer ones.
template <class O, class T>
py::Ref optimum_dict(const std::optional<O>& optimum, std::size_t genes) {
    if (!optimum) return py::Ref::borrow(Py_None);
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return {};
    using G = typename decltype(optimum->solutions)::value_type;
    if (!set(dict.get(), "value", py::Ref::steal(PyFloat_FromDouble(optimum->value))) ||
        !set(dict.get(), "solutions", solutions<G, T>(optimum->solutions, genes)) ||
        !set(dict.get(), "proven", py::Ref::borrow(optimum->proven ? Py_True : Py_False)))
        return {};
    return dict;
}

// Counts by computing the constraints of an all-zero genome and looking only at the sizes of the
// two lists. The values don't matter, so zeros may lie outside the bounds, but the genome must
// have the problem's number of genes.
std::size_t constraint_count(const varnexis::problems::DynProblem& p, std::size_t genes) {
    Reals zeros;
    zeros.genes.assign(genes, 0.0);
    const auto c = p.constraints(zeros);
    return c.inequalities.size() + c.equalities.size();
}

// ---- evaluate

PyObject* evaluate_single(const varnexis::problems::DynProblem& p, const fitness::ArrayView& array) {
    const std::size_t n = p.real().bounds().size();
    // The rows are converted and checked in full before detaching, since a refusal has to raise a
    // Python exception.
    auto rows = real_rows(p.name(), n, array);
    if (!rows) return value_error(rows.error());
    const std::size_t k = constraint_count(p, n);
    std::vector<double> values(rows->size()), violations(rows->size());
    {
        // The inner scope ends the detached stretch before owned_array needs the interpreter
        // again. Nothing in the loop may touch a Python object.
        py::Detached detached;
        for (std::size_t r = 0; r < rows->size(); ++r) {
            const auto f = p.evaluate((*rows)[r]);
            // An invalid value makes the violation NaN as well, so that a caller can't take a
            // failed genome for a feasible one by its violation.
            const bool invalid = std::isnan(f.value());
            values[r] = invalid ? kQuietNan : f.value();
            violations[r] = invalid ? kQuietNan : f.violation();
        }
    }
    // Taken before the move, after which the vector's size can't be relied on.
    const std::size_t count = values.size();
    py::Ref scores = owned_array(std::move(values), count, std::nullopt);
    // The problem's constraint count decides the shape of the result, not the genomes: without
    // constraints the caller gets a bare array, even though violations were collected. If the
    // scores could not be made, release() gives the null that reports it.
    if (!scores || k == 0) return scores.release();
    py::Ref violated = owned_array(std::move(violations), count, std::nullopt);
    if (!violated) return nullptr;
    // PyTuple_Pack takes its own references, so the two Refs still drop theirs on return.
    return PyTuple_Pack(2, scores.get(), violated.get());
}

// The integer counterpart of evaluate_single. No constraints are asked for, so the result is a
// plain array of scores and never a tuple.
PyObject* evaluate_integer(const IntegerProblem& p, const fitness::ArrayView& array) {
    auto rows = integer_rows(p.name(), p.integer().bounds().size(), array);
    if (!rows) return value_error(rows.error());
    std::vector<double> values(rows->size());
    {
        py::Detached detached;
        for (std::size_t r = 0; r < rows->size(); ++r) {
            const double v = p.evaluate((*rows)[r]);
            values[r] = std::isnan(v) ? kQuietNan : v;
        }
    }
    const std::size_t count = values.size();
    return owned_array(std::move(values), count, std::nullopt).release();
}

// Holds references to the caller's config and view. That works because with_count runs the request
// before it returns; the struct must not be kept beyond that call.
struct MultiEvaluate {
    const MultiConfig& config;
    const fitness::ArrayView& array;

    template <std::size_t N>
    PyObject* with() && {
        // A built problem has either its binary or its real side. The binary side is tested first,
        // and the other branch uses `real` without a further check.
        MultiNative<N> problem = build<N>(config);
        std::vector<Scores<N>> scores;
        if (problem.binary) {
            auto rows = bit_rows(problem.name(), problem.binary->binary(), array);
            if (!rows) return value_error(rows.error());
            // Declared after the refusal above, which raises a Python exception, and ended with
            // the branch, so the arrays below are made attached again.
            py::Detached detached;
            scores.reserve(rows->size());
            for (const Bits& g : *rows) scores.push_back(problem.binary->evaluate(g));
        } else {
            auto rows = real_rows(problem.name(), problem.real->real().bounds().size(), array);
            if (!rows) return value_error(rows.error());
            py::Detached detached;
            scores.reserve(rows->size());
            for (const Reals& g : *rows) scores.push_back(problem.real->evaluate(g));
        }
        const std::size_t count = scores.size();
        std::vector<double> objectives, violations;
        objectives.reserve(count * N);
        violations.reserve(count);
        for (const Scores<N>& s : scores) {
            // The first objective stands for the whole genome: with N = 2, scores of (NaN, 3.0)
            // become the row (NaN, NaN) with a NaN violation.
            const bool failed = std::isnan(s.objectives()[0]);
            for (double x : s.objectives()) objectives.push_back(failed ? kQuietNan : x);
            violations.push_back(failed ? kQuietNan : s.violation());
        }
        const std::uint64_t k =
            problem.binary ? problem.binary->constraint_count() : problem.real->constraint_count();
        // The objectives lie genome by genome, so five genomes with N = 3 give 15 values with
        // shape (5, 3).
        py::Ref rows = owned_array(std::move(objectives), count, N);
        if (!rows || k == 0) return rows.release();
        py::Ref violated = owned_array(std::move(violations), count, std::nullopt);
        if (!violated) return nullptr;
        return PyTuple_Pack(2, rows.get(), violated.get());
    }
};

constexpr args::Param kProblemGenomes[] = {{"problem", true}, {"genomes", true}};
constexpr args::Signature kEvaluate{"evaluate", kProblemGenomes};

PyObject* evaluate_function(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[2];
    if (!args::parse(kEvaluate, argv, nargs, kwnames, slots)) return nullptr;
    std::string description;
    Genomes genomes;
    if (!args::str_argument("problem", slots[0], description) ||
        !to_genomes("genomes", slots[1], genomes))
        return nullptr;
    // Both arguments are converted before this, so a wrong genome array is reported ahead of a bad
    // description. A parsed problem that is neither single nor integer is used as multi-objective,
    // without a further check.
    auto problem = parse(description);
    if (!problem) return value_error(problem.error());
    if (problem->single) return evaluate_single(*problem->single, genomes.view);
    if (problem->integer) return evaluate_integer(*problem->integer, genomes.view);
    return with_count(problem->multi->objectives_count(), MultiEvaluate{*problem->multi, genomes.view});
}

// ---- constraints

PyObject* values_array(const varnexis::problems::Constraints& c) {
    std::vector<double> values(c.inequalities);
    // Equalities go after the inequalities: two inequalities and one equality give three values,
    // the equality last.
    values.insert(values.end(), c.equalities.begin(), c.equalities.end());
    const std::size_t count = values.size();
    return owned_array(std::move(values), count, std::nullopt).release();
}

// Reads one genome, unlike MultiEvaluate, which reads rows. Both members refer to objects in
// constraints_function's frame.
struct MultiConstraints {
    const MultiConfig& config;
    const args::FloatArray& genome;

    template <std::size_t N>
    PyObject* with() && {
        MultiNative<N> problem = build<N>(config);
        if (problem.binary) {
            // Every value is read as a bit before the length is compared.
            Bits bits;
            // A value that is refused as a bit ends the call at once, so a genome with both a bad
            // value and a wrong length is reported for the value.
            for (std::size_t i = 0; i < genome.size(); ++i) {
                auto b = bit(problem.name(), genome[i]);
                if (!b) return value_error(b.error());
                bits.push_back(*b);
            }
            const std::uint64_t n = problem.binary->binary();
            if (genome.size() != n)
                return value_error(
                    fmt::format("{} takes genomes of {} bits, not {}", problem.name(), n, genome.size()));
            return values_array(problem.binary->constraints(bits));
        }
        // check_length returns the refusal text, or nothing if the lengths agree. It comes first
        // so that the problem only sees genomes of its own length.
        if (auto refused = check_length(problem.name(), problem.real->real().bounds().size(), genome.size()))
            return value_error(*refused);
        return values_array(problem.real->constraints(copy_genome(genome)));
    }
};

constexpr args::Param kProblemGenome[] = {{"problem", true}, {"genome", true}};
constexpr args::Signature kConstraints{"constraints", kProblemGenome};

PyObject* constraints_function(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[2];
    if (!args::parse(kConstraints, argv, nargs, kwnames, slots)) return nullptr;
    std::string description;
    args::FloatArray genome;
    if (!args::str_argument("problem", slots[0], description) ||
        !args::float_array_argument("genome", slots[1], genome))
        return nullptr;
    auto problem = parse(description);
    if (!problem) return value_error(problem.error());
    if (problem->single) {
        const auto& p = *problem->single;
        if (auto refused = check_length(p.name(), p.real().bounds().size(), genome.size())) return value_error(*refused);
        return values_array(p.constraints(copy_genome(genome)));
    }
    if (problem->integer) {
        const auto& p = *problem->integer;
        if (auto refused = check_length(p.name(), p.integer().bounds().size(), genome.size()))
            return value_error(*refused);
        // Integer problems give an empty array, but only after the length check, so a genome of
        // the wrong length is still refused.
        return values_array({});
    }
    return with_count(problem->multi->objectives_count(), MultiConstraints{*problem->multi, genome});
}

// ---- problem_info

PyObject* info_single(const varnexis::problems::DynProblem& p) {
    // Some optima take a search per gene, minutes at millions of genes:
    // Ctrl-C ends it, and the optimum it cut short is dropped.
    std::optional<varnexis::problems::Optimum<Reals>> optimum;
    // Made before detaching and asked after attaching again, because raising the interrupt needs
    // the interpreter. The optimum is computed before the dict exists, so an interrupted call has
    // built nothing to throw away.
    guard::InterruptWatch interrupts;
    {
        py::Detached detached;
        optimum = p.optimum();
    }
    if (interrupts.raise_if_stopped()) return nullptr;
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    // Kept in a local so that the span over its bounds below refers to something that lives until
    // the dict is complete.
    const auto real = p.real();
    const std::size_t n = real.bounds().size();
    auto as_float = [](double x) { return PyFloat_FromDouble(x); };
    // The || chain stops at the first failure, and `dict` then frees what was already stored. The
    // keys are inserted in this order, which is also the order Python iterates them in.
    if (!set(dict.get(), "name", text(p.name())) || !set(dict.get(), "genome", text("real")) ||
        !set(dict.get(), "bounds", bounds_list(std::span(real.bounds()), as_float)) ||
        !set(dict.get(), "objectives", minimize(1, p.objective())) ||
        !set(dict.get(), "constraints", py::Ref::steal(PyLong_FromSize_t(constraint_count(p, n)))) ||
        !set(dict.get(), "optimum", optimum_dict<varnexis::problems::Optimum<Reals>, double>(optimum, n)) ||
        !set(dict.get(), "reference", text(p.reference())) ||
        !set(dict.get(), "reference_url", optional_text(p.reference_url())))
        return nullptr;
    return dict.release();
}

PyObject* info_integer(const IntegerProblem& p) {
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    const auto integer = p.integer();
    const std::size_t n = integer.bounds().size();
    // Makes Python ints, so 64-bit bounds stay exact; a float would round those beyond 2^53.
    auto as_int = [](std::int64_t x) { return PyLong_FromLongLong(x); };
    if (!set(dict.get(), "name", text(p.name())) || !set(dict.get(), "genome", text("integer")) ||
        !set(dict.get(), "bounds", bounds_list(std::span(integer.bounds()), as_int)) ||
        !set(dict.get(), "objectives", minimize(1, p.objective())) ||
        !set(dict.get(), "constraints", py::Ref::steal(PyLong_FromLong(0))) ||
        !set(dict.get(), "optimum", optimum_dict<varnexis::problems::Optimum<Integers>, std::int64_t>(p.optimum(), n)) ||
        !set(dict.get(), "reference", text(p.reference())) ||
        !set(dict.get(), "reference_url", optional_text(p.reference_url())))
        return nullptr;
    return dict.release();
}

// Reports ideal and nadir points, which the single-objective dicts lack. "optimum" is stored as
// None, so that key can be looked up for the three kinds of problem alike.
struct MultiInfo {
    const MultiConfig& config;

    template <std::size_t N>
    PyObject* with() && {
        MultiNative<N> problem = build<N>(config);
        py::Ref dict = py::Ref::steal(PyDict_New());
        if (!dict) return nullptr;
        py::Ref bounds;
        if (problem.binary) {
            // Every bit shares the one (0, 1) tuple.
            const std::uint64_t n = problem.binary->binary();
            py::Ref bit = py::Ref::steal(Py_BuildValue("(ii)", 0, 1));
            bounds = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(n)));
            if (!bit || !bounds) return nullptr;
            for (std::uint64_t i = 0; i < n; ++i) {
                // PyList_SET_ITEM takes over a reference, so each slot needs one of its own: 30
                // bits add 30 references to the one that `bit` holds and drops.
                Py_INCREF(bit.get());
                PyList_SET_ITEM(bounds.get(), static_cast<Py_ssize_t>(i), bit.get());
            }
        } else {
            const auto real = problem.real->real();
            bounds = bounds_list(std::span(real.bounds()), [](double x) { return PyFloat_FromDouble(x); });
        }
        // Calls `op` on whichever side the problem has. The conditional needs one type from both,
        // so `op` must return compatible types for the binary and the real problem.
        auto forward = [&](auto&& op) { return problem.binary ? op(*problem.binary) : op(*problem.real); };
        const std::uint64_t k = forward([](const auto& p) { return p.constraint_count(); });
        if (!set(dict.get(), "name", text(problem.name())) ||
            !set(dict.get(), "genome", text(problem.binary ? "binary" : "real")) ||
            !set(dict.get(), "bounds", std::move(bounds)) || !set(dict.get(), "objectives", minimize(N)) ||
            !set(dict.get(), "constraints", py::Ref::steal(PyLong_FromUnsignedLongLong(k))) ||
            !set(dict.get(), "ideal_point",
                 optional_point<N>(forward([](const auto& p) { return p.ideal_point(); }))) ||
            !set(dict.get(), "nadir_point",
                 optional_point<N>(forward([](const auto& p) { return p.nadir_point(); }))) ||
            !set(dict.get(), "optimum", py::Ref::borrow(Py_None)) ||
            !set(dict.get(), "reference", text(forward([](const auto& p) { return p.reference(); }))) ||
            !set(dict.get(), "reference_url",
                 optional_text(forward([](const auto& p) { return p.reference_url(); }))))
            return nullptr;
        return dict.release();
    }
};

constexpr args::Param kProblem[] = {{"problem", true}};
constexpr args::Signature kProblemInfo{"problem_info", kProblem};

PyObject* problem_info_function(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[1];
    if (!args::parse(kProblemInfo, argv, nargs, kwnames, slots)) return nullptr;
    std::string description;
    if (!args::str_argument("problem", slots[0], description)) return nullptr;
    auto problem = parse(description);
    if (!problem) return value_error(problem.error());
    if (problem->single) return info_single(*problem->single);
    if (problem->integer) return info_integer(*problem->integer);
    return with_count(problem->multi->objectives_count(), MultiInfo{*problem->multi});
}

// ---- optimal_front

struct MultiFront {
    const MultiConfig& config;
    std::uint64_t points;

    // Gives three outcomes: null with an exception after an interrupt, None if the front isn't
    // known, and otherwise an array. A known front without points is not None but an array with 0
    // rows and N columns.
    template <std::size_t N>
    PyObject* with() && {
        MultiNative<N> problem = build<N>(config);
        std::optional<Front<N>> front;
        // Sampling 2^24 points of some fronts takes minutes: Ctrl-C ends it,
        // and the short front a stopped sampler gives back is dropped.
        guard::InterruptWatch interrupts;
        {
            py::Detached detached;
            front = problem.binary ? problem.binary->optimal_front(points) : problem.real->optimal_front(points);
        }
        // Tested before the front is looked at: what a stopped sampler gives back must not pass
        // for a complete front or for an unknown one.
        if (interrupts.raise_if_stopped()) return nullptr;
        if (!front) Py_RETURN_NONE;
        // The points are laid end to end: 100 points with N = 3 make 300 values with shape (100,
        // 3).
        std::vector<double> flat;
        flat.reserve(front->size() * N);
        for (const Point<N>& p : *front) flat.insert(flat.end(), p.begin(), p.end());
        return owned_array(std::move(flat), front->size(), N).release();
    }
};

constexpr args::Param kProblemPoints[] = {{"problem", true}, {"points", true}};
constexpr args::Signature kOptimalFront{"optimal_front", kProblemPoints};

PyObject* optimal_front_function(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[2];
    if (!args::parse(kOptimalFront, argv, nargs, kwnames, slots)) return nullptr;
    std::string description;
    std::uint64_t points = 0;
    if (!args::str_argument("problem", slots[0], description) ||
        !args::u64_argument("points", slots[1], points))
        return nullptr;
    // Refused before the description is read, so that no work is done for it.
    if (points > kMaxSize) return value_error(fmt::format("optimal_front takes at most 2^24 points, not {}", points));
    auto problem = parse(description);
    if (!problem) return value_error(problem.error());
    // Single-objective problems are turned away before with_count. The name comes from whichever
    // of the two sides is set.
    if (problem->single || problem->integer) {
        const std::string_view name = problem->single ? problem->single->name() : problem->integer->name();
        return value_error(fmt::format("{} has one objective, and an optimum instead of a front", name));
    }
    return with_count(problem->multi->objectives_count(), MultiFront{*problem->multi, points});
}

// ---- design

constexpr args::Signature kDesign{"design", kProblemGenome};

PyObject* design_function(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[2];
    if (!args::parse(kDesign, argv, nargs, kwnames, slots)) return nullptr;
    std::string description;
    args::FloatArray array;
    if (!args::str_argument("problem", slots[0], description) ||
        !args::float_array_argument("genome", slots[1], array))
        return nullptr;
    const Reals genome = copy_genome(array);
    // Only the description's kind is needed here, so it is read into a config and no problem
    // object is built.
    auto config = read(description);
    if (!config) {
        const ReadFailure& f = config.error();
        // A path of "." is left out of the message, as it would point at no particular field;
        // other paths are put in front of it.
        return value_error(f.path == "." ? fmt::format("invalid problem: {}", f.message)
                                         : fmt::format("invalid problem: {}: {}", f.path, f.message));
    }
    // The shared part of the branches below. The length is checked before `make` runs, because the
    // makers index the genes directly: the disc brake reads genes[3] and so needs its four genes.
    auto designed = [&](std::string_view name, std::size_t genes, auto make) -> PyObject* {
        if (auto refused = check_length(name, genes, genome.genes.size())) return value_error(*refused);
        const auto values = make();
        // The makers return their own containers of values, so these are copied into the vector
        // that owned_array takes over.
        return owned_array(std::vector<double>(values.begin(), values.end()), values.size(), std::nullopt).release();
    };
    namespace eng = varnexis::problems::engineering;
    namespace multi_eng = varnexis::multi::problems::engineering;
    // Comparing an empty optional with a value is false, so a multi-objective description falls
    // through to the tests further down.
    if (config->single == SingleKind::PressureVessel)
        return designed("PressureVessel", 4, [&] { return eng::PressureVessel::design(genome); });
    if (config->single == SingleKind::SpeedReducer)
        return designed("SpeedReducer", 7, [&] { return eng::SpeedReducer::design(genome); });
    // `multi` is a plain member, so its kind can be read for a single-objective description too.
    // Testing `single` first keeps that kind from deciding anything there.
    if (!config->single && config->multi.kind == MultiKind::DiscBrake) {
        return designed("DiscBrake", 4, [&] {
            // The number of friction surfaces is a whole number.
            return std::array<double, 4>{genome.genes[0], genome.genes[1], genome.genes[2],
                                         std::round(genome.genes[3])};
        });
    }
    if (!config->single && config->multi.kind == MultiKind::MultiSpeedReducer)
        return designed("SpeedReducer", 7, [&] { return multi_eng::SpeedReducer::design(genome); });
    // Reached by the remaining kinds, and without a length check: the kind is refused whatever
    // genome was given.
    return value_error("only the problems with discrete variables have a design");
}

// ---- the catalogues' names

template <class List>
PyObject* names(const List& problems) {
    // A new list starts with empty slots. If a name fails, the early return drops the list, which
    // copes with slots that are still empty.
    py::Ref list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(problems.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < problems.size(); ++i) {
        py::Ref name = text(problems[i]->name());
        if (!name) return nullptr;
        // release() gives up the Ref's hold because the slot takes the reference over; keeping
        // both would release the string twice.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), name.release());
    }
    return list.release();
}

constexpr args::Signature kProblemNames{"problem_names", {}};

PyObject* problem_names_function(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    if (!args::parse(kProblemNames, argv, nargs, kwnames, {})) return nullptr;
    return names(varnexis::problems::all());
}

// Carries no data: only N matters, since each objective count has a catalogue of its own.
struct Names {
    template <std::size_t N>
    PyObject* with() && {
        return names(varnexis::multi::problems::all<N>());
    }
};

constexpr args::Param kObjectives[] = {{"objectives", true}};
constexpr args::Signature kMultiProblemNames{"multi_problem_names", kObjectives};

PyObject* multi_problem_names_function(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[1];
    if (!args::parse(kMultiProblemNames, argv, nargs, kwnames, slots)) return nullptr;
    std::uint64_t objectives = 0;
    if (!args::u64_argument("objectives", slots[0], objectives)) return nullptr;
    // No range check is needed before this, as with_count refuses counts outside 2 to 6 with the
    // same message that the problem functions give.
    return with_count(objectives, Names{});
}

// Casts through void (*)(), the generic function type compilers accept without a mismatched-cast
// warning. The cast hides the real signature, so the METH_FASTCALL | METH_KEYWORDS flags in each
// table entry have to tell CPython how to call F.
template <auto F>
PyCFunction fast() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

}  // namespace

// The text before the "--" line becomes the signature that inspect shows, so a change of
// parameters has to be made here and in kProblemInfo. The same holds for the entries below and
// their own signatures.
PyMethodDef problem_info_method = {
    "problem_info", fast<guard::guarded<problem_info_function>>(), METH_FASTCALL | METH_KEYWORDS,
    "problem_info(problem)\n--\n\n"
    "A dict describing the problem that `problem` (JSON) describes: its name, genome kind, bounds (a pair per "
    "gene, (0, 1) for a bit), objectives, number of constraints, reference and the reference's link; for a "
    "single-objective problem its optimum (None, or its value, its solutions a row each, and whether it is "
    "proven), for a multi-objective one its ideal and nadir points (None when not known).",
};

PyMethodDef evaluate_method = {
    "evaluate", fast<guard::guarded<evaluate_function>>(), METH_FASTCALL | METH_KEYWORDS,
    "evaluate(problem, genomes)\n--\n\n"
    "The values of `genomes`, a row each, for the problem that `problem` (JSON) describes: for a\n"
    "single-objective problem, an array of scores; for a multi-objective one, a 2-D array with a\n"
    "row of objective values per genome; and with constraints, a tuple of that and an array of\n"
    "constraint violations. NaN for an invalid value.",
};

PyMethodDef constraints_method = {
    "constraints", fast<guard::guarded<constraints_function>>(), METH_FASTCALL | METH_KEYWORDS,
    "constraints(problem, genome)\n--\n\n"
    "The constraint values of `genome` for the problem that `problem` (JSON) describes: the\n"
    "inequalities `g(x) <= 0`, then the equalities `h(x) = 0`.",
};

PyMethodDef optimal_front_method = {
    "optimal_front", fast<guard::guarded<optimal_front_function>>(), METH_FASTCALL | METH_KEYWORDS,
    "optimal_front(problem, points)\n--\n\n"
    "At least `points` points of the optimal front of the problem that `problem` (JSON) describes,\n"
    "a row each, or None if the front isn't known. A constrained front of which little or nothing\n"
    "is feasible within the lattice cap of 2^24 points gives fewer rows, or none.",
};

// Takes no arguments but keeps the fastcall flags, because the function has the same four C
// parameters as the others and hands them to args::parse.
PyMethodDef problem_names_method = {
    "problem_names", fast<guard::guarded<problem_names_function>>(), METH_FASTCALL | METH_KEYWORDS,
    "problem_names()\n--\n\n"
    "The names of the problems of `varnexis::problems::all()`, in its order.",
};

PyMethodDef design_method = {
    "design", fast<guard::guarded<design_function>>(), METH_FASTCALL | METH_KEYWORDS,
    "design(problem, genome)\n--\n\n"
    "The design variables of `genome` for a problem with discrete variables that its genome rounds:\n"
    "the pressure vessel, the speed reducers and the disc brake.",
};

PyMethodDef multi_problem_names_method = {
    "multi_problem_names", fast<guard::guarded<multi_problem_names_function>>(), METH_FASTCALL | METH_KEYWORDS,
    "multi_problem_names(objectives)\n--\n\n"
    "The names of the problems of `varnexis::multi::problems::all()` with `objectives` objectives,\n"
    "2 to 6, in its order.",
};

}  // namespace varnexis_py::problems
