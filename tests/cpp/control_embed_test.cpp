// The control call and the snapshot against an embedded interpreter: a
// genetic algorithm with a Python fitness and a `control` callable that
// reads, changes and re-evaluates it through its Running handle.
#ifdef VARNEXIS_EMBED_PYTHON

#include "numpy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "algorithm/ga.hpp"
#include "algorithm/ga_impl.hpp"
#include "config/frame.hpp"
#include "control/evolutionary.hpp"
#include "embed_python.hpp"
#include "run/context.hpp"
#include "run/generational.hpp"
#include "snapshot/snapshot.hpp"

namespace {

namespace py = varnexis_py::py;
namespace run = varnexis_py::run;
namespace vx = varnexis;
namespace ops = varnexis_py::operators;
namespace config = varnexis_py::config;
namespace control = varnexis_py::control;
using vx::fitness::Objective;
using vx::genome::real::Real;
using RealGa = vx::algorithm::ga::Ga<Real, ops::AnySelect, ops::RealCrossover, ops::RealMutation>;

using varnexis_test::start_python;

// The text must be a valid record of type T, because the result is dereferenced without a check.
template <class T>
T record(const char* text) {
    return *config::read_from_text<T>(text);
}

RealGa real_ga(double mutation_rate = 0.1) {
    return *vx::algorithm::ga::GaBuilder(*Real::uniform(3, {-2.0, 2.0}),
                                         *ops::AnySelect::make(record<config::Select>(R"({"type":"tournament","size":2})")),
                                         *ops::RealCrossover::make(record<config::Crossover>(R"(["simulated_binary",15])")),
                                         *ops::RealMutation::make(record<config::Mutate>(R"({"type":"gaussian","sigma":0.3,"rate":0.5})")))
                .objective(Objective::Minimize)
                .population_size(8)
                .mutation_rate(mutation_rate)
                .seed(11)
                .build();
}

// The run's namespace, result and exception; evaluated from Python with `r` and `e`.
struct Driven {
    py::Ref ns;
    py::Ref result;
    py::Ref exception;
    // Filled when the run failed with a plain message and not with a Python exception; `result`
    // and `exception` are then both empty.
    std::string message;

    Driven() = default;
    // The destructor below would otherwise suppress the move constructor; declaring it also rules
    // out copies.
    Driven(Driven&&) = default;
    // The references are cleared in the body, while the interpreter is attached. The members' own
    // destructors run only after `a` has gone, and by then they have nothing left to release.
    ~Driven() {
        py::Attached a;
        ns = result = exception = py::Ref();
    }

    // Evaluates a single expression in the run's namespace and returns its str(), so a Python
    // string comes back without quotes. The names `r` and `e` are bound again at each call and are
    // None where there is no result or exception.
    std::string str(const char* expression) const {
        py::Attached a;
        PyDict_SetItemString(ns.get(), "r", result ? result.get() : Py_None);
        PyDict_SetItemString(ns.get(), "e", exception ? exception.get() : Py_None);
        py::Ref value = py::Ref::steal(PyRun_String(expression, Py_eval_input, ns.get(), ns.get()));
        py::Ref text = value ? py::Ref::steal(PyObject_Str(value.get())) : py::Ref();
        std::string_view view;
        if (!text || !py::utf8(text.get(), view)) {
            // Printing also clears the pending exception, so a later call into Python does not
            // start with it still set.
            PyErr_Print();
            ADD_FAILURE() << "python expression failed: " << expression;
            return "<failed>";
        }
        // The view points into the Python string held by `text`, so the characters are copied
        // before that reference is dropped.
        return std::string(view);
    }
};

// The caller must already be attached to the interpreter. One dictionary serves as both globals
// and locals, so functions defined by the source can see each other and the lists beside them.
py::Ref namespace_of(const char* source) {
    py::Ref globals = py::Ref::steal(PyDict_New());
    // Code run in a bare dictionary needs its builtins; they are put in explicitly, as a borrowed
    // reference of which the dictionary takes its own.
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    py::Ref np = py::Ref::steal(PyImport_ImportModule("numpy"));
    PyDict_SetItemString(globals.get(), "np", np.get());
    py::Ref done = py::Ref::steal(PyRun_String(source, Py_file_input, globals.get(), globals.get()));
    if (!done) {
        PyErr_Print();
        ADD_FAILURE() << "python source failed";
    }
    return globals;
}

// `source` defines `fitness` and may define `on_generation` and `control`.
// Runs to `generations`; the driver reports the result or the exception.
Driven drive(const char* source, std::uint64_t generations, RealGa algorithm) {
    // The interpreter has to be running before Attached can attach to it.
    start_python();
    Driven out;
    py::Attached attached;
    out.ns = namespace_of(source);
    // The lookup gives a borrowed reference, or null with no exception set when the source does
    // not define the name; this is how the optional callbacks are left out.
    auto callable = [&](const char* name) { return py::Ref::borrow(PyDict_GetItemString(out.ns.get(), name)); };
    config::Stop stop;
    stop.generations = generations;
    {
        run::Context context(stop, callable("fitness"), varnexis_py::fitness::Gradient::absent(), false, false,
                             callable("on_generation"));
        // One objective, matching the single float that the fitness returns and the direction set
        // in real_ga().
        context.objectives = {Objective::Minimize};
        context.control = callable("control");
        run::Reply reply = run::generational(std::move(algorithm), control::kinds::real_ga(), context);
        // A reply has three outcomes, each with its own place in Driven: a result, a plain
        // message, or a Python exception, which is kept as an object so that a test can check its
        // identity.
        if (reply)
            out.result = std::move(*reply);
        else if (reply.error().is_message())
            out.message = *reply.error().text();
        else
            out.exception = py::Ref::borrow(reply.error().exception());
    }
    return out;
}

// `evaluated` stores copies, so its entries stay as they were whatever happens to the array passed
// in. `attempt` turns an exception into "Type: message" and anything else into "ok", which lets a
// test compare refusals as text.
constexpr const char* kSphere =
    "evaluated = []\n"
    "def attempt(f):\n"
    "    try:\n        f()\n        return 'ok'\n"
    "    except Exception as x:\n        return f'{type(x).__name__}: {x}'\n"
    "def fitness(x):\n    evaluated.append(x.copy())\n    return float(np.sum(x * x))\n";

std::string with_sphere(const char* rest) { return std::string(kSphere) + rest; }

TEST(ControlCall, HandleReadsAndChangesTheAlgorithmOnlyDuringItsCall) {
    // `calls` collects three shapes of entry: a tuple starting with the argument tuple, a tuple
    // starting with a label, and a bare string with the mutation rate. The expressions below sort
    // them by type. The rate is changed in generation 1, and the invalid crossover rate is tried
    // in each call.
    Driven d = drive(with_sphere("calls = []\nseen = []\nkept = []\n"
                                 "def on_generation(*args):\n"
                                 "    seen.append(args)\n"
                                 "    if kept:\n"
                                 "        try:\n            kept[0].get('crossover_rate')\n"
                                 "        except RuntimeError as x:\n            calls.append(('outside', str(x)))\n"
                                 "    return True\n"
                                 "def control(running, *args):\n"
                                 "    kept.append(running)\n"
                                 "    calls.append((args, running.get('crossover_rate')))\n"
                                 "    try:\n        running.set('crossover_rate', '1.5')\n"
                                 "    except ValueError as x:\n        calls.append(('refused', str(x)))\n"
                                 "    if args[0] == 1:\n        running.set('mutation_rate', '0.25')\n"
                                 "    calls.append(running.get('mutation_rate'))\n"
                                 "    return False\n")
                         .c_str(),
                     3, real_ga());
    ASSERT_TRUE(d.result) << d.str("repr(e)") << d.message;
    // Three generations after the initial one make four control calls, so returning False does not
    // end the run. The rate still reads 0.9 after each refused attempt to set 1.5, so a refusal
    // leaves the old value in place.
    EXPECT_EQ(d.str("[c[1] for c in calls if type(c) is tuple and type(c[0]) is tuple]"),
              "['0.9', '0.9', '0.9', '0.9']");
    // The reading is taken after the possible change: generation 0 gives 0.1, and generation 1
    // already shows the 0.25 set earlier in the same call.
    EXPECT_EQ(d.str("[c for c in calls if type(c) is str]"), "['0.1', '0.25', '0.25', '0.25']");
    // A set, so identical refusals from the four calls fold into one entry.
    EXPECT_EQ(d.str("{c[1] for c in calls if c[0] == 'refused'}"),
              "{'invalid setting `crossover_rate`: must be between 0 and 1, got 1.5'}");
    // on_generation finds a handle in `kept` from an earlier control call, so the refusal also
    // holds while the run is still going.
    EXPECT_EQ(d.str("[c[1] for c in calls if c[0] == 'outside'][0]"),
              "the running algorithm can be changed only during its control call");
    // The control's trailing arguments are on_generation's of the same generation.
    EXPECT_EQ(d.str("[c[0][:4] for c in calls if type(c) is tuple and type(c[0]) is tuple] == "
                    "[a[:2] + a[2:4] for a in seen]"),
              "True");
    // The same handle object is passed to each call, so keeping it does not collect separate
    // handles.
    EXPECT_EQ(d.str("all(k is kept[0] for k in kept) and type(kept[0]).__name__"), "Running");
    // The run is over by now. The arguments are well formed, so the refusal comes from the time of
    // the call, and it comes ahead of the complaint that this algorithm has no acquisition
    // function or constraint model.
    for (const char* use : {"kept[0].get('crossover_rate')", "kept[0].set('mutation_rate', '0.5')",
                            "kept[0].reevaluate()", "kept[0].model()",
                            "kept[0].acquisition(np.zeros((1, 3)))", "kept[0].feasibility(np.zeros((0, 3)))"}) {
        // The lambda delays the call until it is inside the try block of `attempt`.
        const std::string attempt = std::string("attempt(lambda: ") + use + ")";
        EXPECT_EQ(d.str(attempt.c_str()), "RuntimeError: the running algorithm can be changed only during its control call")
            << use;
    }
}

TEST(ControlCall, ArgumentErrorsAreTypeErrorsNamingTheArgument) {
    // The control is called more than once, so the first line of its body returns when `outs` is
    // already filled; otherwise the list would hold the messages twice.
    Driven d = drive(with_sphere("outs = []\n"
                                 "def control(running, *args):\n"
                                 "    if outs: return\n"
                                 "    outs.append(attempt(lambda: running.set('mutation_rate', 0.5)))\n"
                                 "    outs.append(attempt(lambda: running.get(name=3)))\n"
                                 "    outs.append(attempt(lambda: running.acquisition([[1.0, 2.0, 3.0]])))\n"
                                 "    outs.append(attempt(lambda: running.acquisition(np.zeros((2, 3), dtype=np.int64))))\n"
                                 "    outs.append(attempt(lambda: running.acquisition(np.zeros(3))))\n"
                                 "    outs.append(attempt(lambda: running.acquisition(np.zeros((2, 3), dtype='>f8'))))\n"
                                 "    outs.append(attempt(lambda: running.acquisition(np.zeros((3, 2)).T)))\n"
                                 "    outs.append(attempt(lambda: running.feasibility(points=np.zeros((4, 9))[::2])))\n"
                                 "    outs.append(attempt(lambda: running.get()))\n"
                                 "    outs.append(attempt(lambda: running.model()))\n")
                         .c_str(),
                     1, real_ga());
    ASSERT_TRUE(d.result) << d.str("repr(e)");
    // The transposed and the sliced array pass the argument check, so an array need not be
    // contiguous; what stops them is the algorithm's lack of the function asked for. The slice has
    // 9 columns for 3 genes, yet the missing model is what gets reported. Big-endian floats are
    // refused by dtype. In contrast to those two methods, model() does not raise for an algorithm
    // without a model.
    EXPECT_EQ(d.str("'\\n'.join(outs)"),
              "TypeError: argument 'value' must be str, not float\n"
              "TypeError: argument 'name' must be str, not int\n"
              "TypeError: argument 'points' must be a 2-D float64 NumPy array, got list\n"
              "TypeError: argument 'points' must be a 2-D float64 NumPy array, got dtype int64\n"
              "TypeError: argument 'points' must be a 2-D float64 NumPy array, got 1 dimensions\n"
              "TypeError: argument 'points' must be a 2-D float64 NumPy array, got dtype >f8\n"
              "ValueError: the algorithm has no acquisition function\n"
              "ValueError: the algorithm has no model of the constraints\n"
              "TypeError: get() missing 1 required positional argument: 'name'\n"
              "ok");
}

TEST(ControlCall, RaisingControlEndsTheRunWithItsOwnException) {
    // The exception object is made in advance, so the test can ask for that very object and not
    // just one of the same type. The rate is changed just before the raise, to show that a change
    // made in the same call does not hide the exception.
    Driven d = drive(with_sphere("calls = 0\nboom = KeyError('boom')\n"
                                 "def control(running, g, *args):\n"
                                 "    global calls\n    calls += 1\n"
                                 "    if g == 1:\n        running.set('mutation_rate', '0.3')\n        raise boom\n")
                         .c_str(),
                     5, real_ga());
    ASSERT_FALSE(d.result);
    // Generations 0 and 1 make two calls, and no later call follows although the limit is 5.
    EXPECT_EQ(d.str("(e is boom, calls)"), "(True, 2)");
}

// A re-evaluation makes the next iteration evaluate the kept population
// again without advancing the generation, and the control is not called
// after it.
TEST(ControlCall, ReevaluationEvaluatesTheKeptPopulationAgain) {
    // `before` remembers how many evaluations had been made when the request came, which marks
    // where the repeated ones begin in `evaluated`. The request is made twice in one call to show
    // that this still leads to a single re-evaluation.
    Driven d = drive(with_sphere("controls = []\ngenerations = []\nbefore = []\n"
                                 "def on_generation(g, e, s, b, genome, snap):\n"
                                 "    generations.append((g, e, snap.genomes().tolist(), snap.values().tolist()))\n"
                                 "    return True\n"
                                 "def control(running, g, e, *args):\n"
                                 "    controls.append((g, e))\n"
                                 "    if g == 2:\n"
                                 "        before.append(len(evaluated))\n"
                                 "        running.reevaluate()\n        running.reevaluate()\n")
                         .c_str(),
                     4, real_ga());
    ASSERT_TRUE(d.result) << d.str("repr(e)");
    // Generation 2 appears once here but twice in the on_generation list below, the second time
    // for the re-evaluation.
    EXPECT_EQ(d.str("[g for g, _ in controls]"), "[0, 1, 2, 3, 4]");
    EXPECT_EQ(d.str("[g[0] for g in generations]"), "[0, 1, 2, 2, 3, 4]");
    // The re-evaluation hands out the population of generation 2, in order.
    EXPECT_EQ(d.str("[x.tolist() for x in evaluated[before[0]:before[0] + 8]] == generations[2][2]"), "True");
    // Entry 2 is the first report of generation 2 and entry 3 the one after the re-evaluation. The
    // fitness is deterministic, so genomes and values must both agree.
    EXPECT_EQ(d.str("generations[3][2] == generations[2][2] and generations[3][3] == generations[2][3]"), "True");
    // The evaluation count moves on by the population size of 8 while the generation number stands
    // still.
    EXPECT_EQ(d.str("generations[3][1] - generations[2][1]"), "8");
}

// A rate raised through the handle gives exactly the run of an algorithm
// whose rate was set that way at the same point.
TEST(ControlCall, RaisedMutationRateContinuesBitIdentically) {
    // Genomes and values are stored as raw bytes, so equality means equal bits and not just
    // numbers that print alike.
    const char* source =
        "history = []\n"
        "def on_generation(g, e, s, b, genome, snap):\n"
        "    history.append((g, e, b, snap.genomes().tobytes(), snap.values().tobytes()))\n"
        "    return True\n"
        "def control(running, g, *args):\n"
        "    if g == 2:\n        running.set('mutation_rate', '0.8')\n";
    Driven steered = drive(with_sphere(source).c_str(), 6, real_ga());
    ASSERT_TRUE(steered.result) << steered.str("repr(e)");

    // The same algorithm run to generation 2, changed directly, then run on.
    start_python();
    Driven direct;
    {
        py::Attached attached;
        // The same source is executed afresh, so `history` starts empty. It defines `control` too,
        // but the contexts below are not given it, and the rate changes only through the direct
        // call.
        direct.ns = namespace_of(with_sphere(source).c_str());
        auto callable = [&](const char* name) { return py::Ref::borrow(PyDict_GetItemString(direct.ns.get(), name)); };
        // Runs one leg and hands the algorithm back for the next. Both legs use the callbacks of
        // one namespace, so their generations join up in a single `history`. The limit is the
        // generation to stop at and not a number of further ones: the second leg passes 6 and adds
        // four generations.
        auto run_to = [&](RealGa algorithm, std::uint64_t generations) {
            config::Stop stop;
            stop.generations = generations;
            run::Context context(stop, callable("fitness"), varnexis_py::fitness::Gradient::absent(), false, false,
                                 callable("on_generation"));
            context.objectives = {Objective::Minimize};
            auto [reply, back] = run::run_single(std::move(algorithm), std::move(*context.stop(true)), context);
            EXPECT_TRUE(reply.has_value());
            if (reply) direct.result = std::move(*reply);
            // `back` is a structured binding, which a plain return would not move, so the move is
            // spelled out.
            return std::move(back);
        };
        RealGa ga = run_to(real_ga(), 2);
        // Made after generation 2 has been reported and before the next one is bred, the same
        // point at which the control makes its change in the steered run.
        ASSERT_TRUE(ga.set_mutation_rate(0.8).has_value());
        (void)run_to(std::move(ga), 6);
    }
    // Generation 2 appears once, so continuing an algorithm does not report the generation it
    // already stands at again.
    EXPECT_EQ(direct.str("[h[0] for h in history]"), "[0, 1, 2, 3, 4, 5, 6]");
    PyObject* steered_history;
    {
        py::Attached a;
        // A borrowed reference, kept alive by the steered namespace; storing it in the other
        // dictionary adds a reference of its own.
        steered_history = PyDict_GetItemString(steered.ns.get(), "history");
        PyDict_SetItemString(direct.ns.get(), "steered", steered_history);
    }
    EXPECT_EQ(direct.str("steered == history"), "True");
    // Index 3 of a row is the genome bytes. The check makes sure that the population still changes
    // after the rate was raised, as two runs that stood still would be equal without proving
    // anything.
    EXPECT_EQ(direct.str("steered[6][3] != steered[3][3]"), "True");
}

// Snapshots: one row per individual in population order, with the NaN rules
// for unevaluated and invalid individuals, for every vector genome kind.
TEST(Snapshot, RowsByGenomeKind) {
    start_python();
    py::Attached attached;
    namespace g = vx::genome;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    using vx::fitness::Fitness;
    // Compares the repr of dtype, genomes, values and violations as one text. NaN is unequal to
    // itself, so comparing the numbers would fail where the printed `nan` matches.
    auto check = [&](py::Ref snapshot, const char* expected) {
        // Empty source still yields a namespace with the builtins and numpy, which is all the
        // expression needs.
        py::Ref ns = namespace_of("");
        PyDict_SetItemString(ns.get(), "s", snapshot.get());
        py::Ref value = py::Ref::steal(PyRun_String(
            "(str(s.genomes().dtype), s.genomes().tolist(), s.values().tolist(), s.violations().tolist())",
            Py_eval_input, ns.get(), ns.get()));
        py::Ref text = value ? py::Ref::steal(PyObject_Repr(value.get())) : py::Ref();
        std::string_view view;
        if (!text || !py::utf8(text.get(), view)) {
            PyErr_Print();
            ADD_FAILURE() << expected;
            return;
        }
        EXPECT_EQ(view, expected);
    };
    namespace snapshot = varnexis_py::snapshot;

    // One individual for each case: feasible, not evaluated, invalid, and evaluated with a
    // violation of 0.5. The middle two give NaN in both columns, while the last keeps its value of
    // 5.0 beside the violation.
    std::vector<vx::individual::Individual<g::real::Reals>> reals;
    reals.emplace_back(g::real::Reals{{1.5, -2.0}}, Fitness::constrained(3.0, 0.0), 0);
    reals.emplace_back(g::real::Reals{{0.0, 4.0}}, std::nullopt, 0);
    reals.emplace_back(g::real::Reals{{2.0, 2.0}}, Fitness::invalid(), 0);
    reals.emplace_back(g::real::Reals{{1.0, 1.0}}, Fitness::constrained(5.0, 0.5), 0);
    check(snapshot::object(snapshot::Snapshot::single<g::real::Reals>(reals)),
          "('float64', [[1.5, -2.0], [0.0, 4.0], [2.0, 2.0], [1.0, 1.0]], [3.0, nan, nan, 5.0], [0.0, nan, nan, 0.5])");

    std::vector<vx::individual::Individual<g::adaptive::AdaptiveReals>> adaptive;
    // The 0.7 carried next to the genes does not show up in the matrix; the row has just the three
    // genes.
    adaptive.emplace_back(g::adaptive::AdaptiveReals{{1.0, 2.0, 3.0}, 0.7}, Fitness::constrained(1.0, 0.0), 0);
    check(snapshot::object(snapshot::Snapshot::single<g::adaptive::AdaptiveReals>(adaptive)),
          "('float64', [[1.0, 2.0, 3.0]], [1.0], [0.0])");

    std::vector<vx::individual::Individual<g::integer::Integers>> integers;
    integers.emplace_back(g::integer::Integers{{-3, 9}}, Fitness::constrained(2.0, 0.0), 0);
    // A NaN value makes the violation NaN as well, although 0.0 was given, so this individual
    // reads just like an invalid one.
    integers.emplace_back(g::integer::Integers{{4, 0}}, Fitness::constrained(nan, 0.0), 0);
    check(snapshot::object(snapshot::Snapshot::single<g::integer::Integers>(integers)),
          "('int64', [[-3, 9], [4, 0]], [2.0, nan], [0.0, nan])");

    std::vector<vx::individual::Individual<g::permutation::Order>> orders;
    // Order::make can refuse its input, hence the dereference; both lists are permutations of 0 to
    // 2.
    orders.emplace_back(*g::permutation::Order::make({2, 0, 1}), Fitness::constrained(1.0, 0.0), 0);
    orders.emplace_back(*g::permutation::Order::make({0, 1, 2}), Fitness::constrained(2.0, 0.0), 0);
    check(snapshot::object(snapshot::Snapshot::single<g::permutation::Order>(orders)),
          "('int64', [[2, 0, 1], [0, 1, 2]], [1.0, 2.0], [0.0, 0.0])");

    // 70 bits: 70 columns, not 128; bit 65 lives in the second word.
    std::vector<bool> on(70, false);
    // The last bit set is 69, the final column, so a matrix cut short by a single column would be
    // noticed.
    on[0] = on[65] = on[69] = true;
    std::vector<vx::individual::Individual<g::binary::Bits>> bits;
    bits.emplace_back(g::binary::Bits::from_bools(on), Fitness::constrained(3.0, 0.0), 0);
    // A row with no bits set that is also unevaluated: the genome must still come out as a full
    // row, whose sum is 0.
    bits.emplace_back(g::binary::Bits::from_bools(std::vector<bool>(70, false)), std::nullopt, 0);
    py::Ref bit_snapshot = snapshot::object(snapshot::Snapshot::single<g::binary::Bits>(bits));
    py::Ref ns = namespace_of("");
    PyDict_SetItemString(ns.get(), "s", bit_snapshot.get());
    // Shape and positions of the set bits are compared instead of the full lists, which would run
    // to 140 entries.
    py::Ref shape = py::Ref::steal(PyRun_String(
        "(str(s.genomes().dtype), s.genomes().shape, np.flatnonzero(s.genomes()[0]).tolist(), int(s.genomes()[1].sum()))",
        Py_eval_input, ns.get(), ns.get()));
    ASSERT_TRUE(shape);
    py::Ref text = py::Ref::steal(PyObject_Repr(shape.get()));
    std::string_view view;
    ASSERT_TRUE(py::utf8(text.get(), view));
    EXPECT_EQ(view, "('bool', (2, 70), [0, 65, 69], 0)");

    // Empty: (0, 0) genomes of the kind's dtype; every call makes new arrays.
    std::vector<vx::individual::Individual<g::integer::Integers>> none;
    py::Ref empty = snapshot::object(snapshot::Snapshot::single<g::integer::Integers>(none));
    // Rebinds `s` in the namespace used for the bits, so the expression below sees the empty
    // snapshot.
    PyDict_SetItemString(ns.get(), "s", empty.get());
    py::Ref facts = py::Ref::steal(PyRun_String(
        "(s.genomes().shape, str(s.genomes().dtype), s.values().shape, s.violations().shape, s.values() is not "
        "s.values(), type(s).__name__, type(s).__module__)",
        Py_eval_input, ns.get(), ns.get()));
    ASSERT_TRUE(facts);
    text = py::Ref::steal(PyObject_Repr(facts.get()));
    ASSERT_TRUE(py::utf8(text.get(), view));
    EXPECT_EQ(view, "((0, 0), 'int64', (0,), (0,), True, 'Snapshot', 'varnexis._varnexis')");
}

TEST(Snapshot, GenomesOfDifferentLengthsFailOnlyWhenAskedFor) {
    start_python();
    py::Attached attached;
    namespace g = vx::genome;
    namespace snapshot = varnexis_py::snapshot;
    std::vector<vx::individual::Individual<g::real::Reals>> reals;
    // The rows have 2 genes and 1 gene and cannot form a matrix. Taking the snapshot still
    // succeeds, and so does violations(), which needs only one number per individual.
    reals.emplace_back(g::real::Reals{{1.0, 2.0}}, std::nullopt, 0);
    reals.emplace_back(g::real::Reals{{1.0}}, std::nullopt, 0);
    py::Ref s = snapshot::object(snapshot::Snapshot::single<g::real::Reals>(reals));
    ASSERT_TRUE(s);
    py::Ref genomes = py::Ref::steal(PyObject_CallMethod(s.get(), "genomes", nullptr));
    ASSERT_FALSE(genomes);
    // Takes the pending exception away, so the violations() call that follows starts without one.
    py::Ref e = py::fetch_exception();
    EXPECT_TRUE(PyErr_GivenExceptionMatches(e.get(), PyExc_ValueError));
    py::Ref violations = py::Ref::steal(PyObject_CallMethod(s.get(), "violations", nullptr));
    EXPECT_TRUE(violations);
    // No constructor: Python code cannot make one.
    py::Ref made = py::Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(Py_TYPE(s.get()))));
    EXPECT_FALSE(made);
    py::Ref te = py::fetch_exception();
    EXPECT_TRUE(PyErr_GivenExceptionMatches(te.get(), PyExc_TypeError));
}

}  // namespace

#endif  // VARNEXIS_EMBED_PYTHON
