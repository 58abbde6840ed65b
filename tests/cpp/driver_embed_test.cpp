// The single-objective driver end to end against an embedded interpreter: a
// genetic algorithm with a Python fitness, `on_generation`, Ctrl-C and the
// result dict. The main thread stays detached between tests, as in a run.
#ifdef VARNEXIS_EMBED_PYTHON

#include "numpy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "algorithm/ga.hpp"
#include "algorithm/ga_impl.hpp"
#include "genome/adaptive.hpp"
#include "genome/binary.hpp"
#include "genome/real.hpp"
#include "operator/crossover.hpp"
#include "operator/mutate.hpp"
#include "operator/tournament.hpp"
#include "control/settings.hpp"
#include "embed_python.hpp"
#include "run/context.hpp"
#include "run/generational.hpp"

namespace {

namespace py = varnexis_py::py;
namespace run = varnexis_py::run;
namespace vx = varnexis;
using vx::algorithm::ga::GaBuilder;
using vx::fitness::Objective;

using varnexis_test::start_python;

// Uniform gene exchange; the core has no list crossover of its own.
struct Swap {
    // The representation parameter is unused and the genome type is left open, so the same
    // operator serves both the bit genome and the adaptive real genome in BestGenomeByKind. A
    // genome type needs only a `swap_uniform` member. Both genomes are changed in place.
    template <class R, class G>
    void crossover(const R&, G& a, G& b, vx::rng::StreamRng& rng) const {
        a.swap_uniform(b, rng, 0.5);
    }
    bool recombines() const { return true; }
    // The operator has no parameters to store, so a single zero byte stands for it.
    void write(vx::compact::Writer& w) const { w.u8(0); }
    // Consumes the one byte that `write` emits and ignores its value, so that a value decoded
    // after it starts at the right place.
    static vx::compact::Decoded<Swap> read(vx::compact::Reader& r) {
        VX_TRY(std::uint8_t b, r.u8());
        (void)b;
        return Swap{};
    }
};

// The tests rely on these numbers: three genes give the shape (3,), and a population of 8 means
// that generation 0 costs 8 fitness calls. The fixed seed makes the search repeatable.
auto real_ga(Objective objective = Objective::Minimize) {
    auto rep = *vx::genome::real::Real::uniform(3, {-2.0, 2.0});
    return *GaBuilder(std::move(rep), *vx::operators::select::Tournament::checked(2),
                      vx::operators::crossover::SimulatedBinaryCrossover{15.0},
                      *vx::operators::mutate::GaussianMutation::per_gene(0.3, 0.1))
                .objective(objective)
                .population_size(8)
                .seed(7)
                .build();
}

// Runs `source` like a small module in a fresh dict and returns that dict, so that one test's
// counters and functions do not leak into another's. The calling thread must be attached to the
// interpreter.
py::Ref namespace_of(const char* source) {
    py::Ref globals = py::Ref::steal(PyDict_New());
    // PyEval_GetBuiltins returns a borrowed reference and the dict takes its own, so nothing is
    // released here.
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    py::Ref np = py::Ref::steal(PyImport_ImportModule("numpy"));
    PyDict_SetItemString(globals.get(), "np", np.get());
    // The same dict serves as globals and locals. Functions defined in the source therefore find
    // `np`, each other and the counters they declare `global`.
    py::Ref done = py::Ref::steal(PyRun_String(source, Py_file_input, globals.get(), globals.get()));
    // PyErr_Print also clears the error, so later Python calls start without one pending. The test
    // is marked as failed but goes on with whatever names the source had bound by then.
    if (!done) {
        PyErr_Print();
        ADD_FAILURE() << "python source failed";
    }
    return globals;
}

// These runs have no `control`; their settings adapter knows no setting.
struct NoSettings {
    // Both members are templates over the algorithm type, so this one adapter fits the real, the
    // binary and the adaptive algorithm alike.
    template <class A>
    varnexis_py::control::Answer<varnexis_py::control::Value> get(const A&, std::string_view name) const {
        return varnexis_py::control::no_setting(name);
    }
    template <class A>
    varnexis_py::control::Answer<void> set(A&, std::string_view name, std::string_view) const {
        return varnexis_py::control::no_setting(name);
    }
};

// What one driver call gave: the result dict, the exception raised, or the
// message of a ValueError; with the namespace of the run's callables.
struct Driven {
    // Kept after the run so that tests can read what the callables left behind, such as `calls` or
    // `seen`.
    py::Ref ns;
    // `drive` fills just one of `result`, `exception` and `message`; the other two stay empty.
    py::Ref result;
    py::Ref exception;
    std::string message;

    // Has to be spelled out, because declaring the move constructor removes the implicit default
    // one.
    Driven() = default;
    // The destructor below suppresses the implicit move, so it is requested here. Declaring it
    // also deletes copying, which leaves one owner for each set of references.
    Driven(Driven&&) = default;
    ~Driven() {
        // Dropping a reference may free a Python object, which needs an attached thread, and the
        // main thread is detached once `drive` has returned.
        py::Attached a;
        // Members are destroyed after this body, when `a` has already detached again. Emptying
        // them here makes the references go while the thread is still attached.
        ns = result = exception = py::Ref();
    }

    // str() of a Python expression over the namespace, with the result as `r`
    // and the exception as `e`.
    std::string str(const char* expression) const {
        py::Attached a;
        // Both names are rebound on each call, with None for a missing object, so an expression
        // may mention `r` or `e` whatever the outcome was. They stay in the namespace afterwards,
        // so a source should not use these names for its own globals.
        PyDict_SetItemString(ns.get(), "r", result ? result.get() : Py_None);
        PyDict_SetItemString(ns.get(), "e", exception ? exception.get() : Py_None);
        py::Ref value = py::Ref::steal(PyRun_String(expression, Py_eval_input, ns.get(), ns.get()));
        py::Ref text = value ? py::Ref::steal(PyObject_Str(value.get())) : py::Ref();
        std::string_view view;
        // Catches a failed evaluation, a failed str() and a failed UTF-8 conversion alike. The
        // placeholder text then makes the caller's comparison fail as well.
        if (!text || !py::utf8(text.get(), view)) {
            PyErr_Print();
            ADD_FAILURE() << "python expression failed: " << expression;
            return "<failed>";
        }
        // The characters are copied while `text` is still alive, since it is released on return.
        return std::string(view);
    }
};

// `source` defines `fitness` and may define `on_generation`.
template <class A>
Driven drive(const char* source, varnexis_py::config::Stop stop, A algorithm) {
    // Must come before the thread is attached below: the first call starts the interpreter and
    // leaves the main thread detached.
    start_python();
    Driven out;
    py::Attached attached;
    out.ns = namespace_of(source);
    // PyDict_GetItemString gives a borrowed reference, so `borrow` takes one of its own to hand to
    // the context.
    py::Ref fitness = py::Ref::borrow(PyDict_GetItemString(out.ns.get(), "fitness"));
    // A missing name yields null without an error, so a source without `on_generation`, such as
    // kSphere, gives an empty reference and a run without the callback.
    py::Ref on_generation = py::Ref::borrow(PyDict_GetItemString(out.ns.get(), "on_generation"));
    {
        // The inner block ends the lives of the context and the reply while the thread is still
        // attached, because both can hold Python references. What the test needs is moved or
        // copied into `out` first.
        run::Context context(stop, std::move(fitness), varnexis_py::fitness::Gradient::absent(), false, false,
                             std::move(on_generation));
        // The context is told the objective separately from the algorithm, so it has to agree with
        // the one the algorithm was built with. The algorithms passed in here all minimise.
        context.objectives = {Objective::Minimize};
        run::Reply reply = run::generational(std::move(algorithm), NoSettings{}, context);
        if (reply)
            out.result = std::move(*reply);
        else if (reply.error().is_message())
            out.message = *reply.error().text();
        else
            out.exception = py::Ref::borrow(reply.error().exception());
    }
    return out;
}

// Sets one condition and leaves the others at their defaults, so the generation count alone ends
// the run.
varnexis_py::config::Stop generations(std::uint64_t n) {
    varnexis_py::config::Stop s;
    s.generations = n;
    return s;
}

// The minimum is 0 at the origin. float() turns numpy's scalar into a plain Python float.
constexpr const char* kSphere = "def fitness(x):\n    return float(np.sum(x * x))\n";

// The exact equality of `best_fitness` with a fresh fitness call holds only if the reported genome
// is the very one that was scored, with no rounding on its way into numpy. The evaluation count
// must exceed 8 because the initial population alone costs 8.
TEST(Driver, ResultDictHasEveryKeyInOrderWithItsType) {
    Driven d = drive(kSphere, generations(5), real_ga());
    ASSERT_TRUE(d.result) << d.message << d.str("repr(e)");
    EXPECT_EQ(d.str("list(r)"),
              "['best_genome', 'best_fitness', 'violation', 'generations', 'evaluations', 'seconds', 'stop_reason']");
    EXPECT_EQ(d.str("[type(r[k]).__name__ for k in r]"),
              "['ndarray', 'float', 'float', 'int', 'int', 'float', 'str']");
    EXPECT_EQ(d.str("(str(r['best_genome'].dtype), r['best_genome'].shape)"), "('float64', (3,))");
    EXPECT_EQ(d.str("r['best_fitness'] == fitness(r['best_genome'])"), "True");
    EXPECT_EQ(d.str("(r['violation'], r['generations'], r['stop_reason'])"), "(0.0, 5, 'generations')");
    EXPECT_EQ(d.str("r['evaluations'] > 8 and r['seconds'] >= 0"), "True");
}

// In the first two cases no individual has a usable value, yet the run still completes and reports
// a genome of three genes.
TEST(Driver, BestWithoutAValueReportsNoneAndNaN) {
    struct Case {
        const char* fitness;
        const char* fields;
    };
    // A returned pair is the fitness followed by the violation: (1.5, 2.0) comes back as a best
    // fitness of 1.5 and a violation of 2.0.
    const Case cases[] = {
        {"def fitness(x):\n    return None\n", "(None, nan)"},
        {"def fitness(x):\n    return float('nan')\n", "(None, nan)"},
        {"def fitness(x):\n    return (1.5, 2.0)\n", "(1.5, 2.0)"},
    };
    for (const Case& c : cases) {
        Driven d = drive(c.fitness, generations(2), real_ga());
        ASSERT_TRUE(d.result) << c.fitness << d.str("repr(e)");
        EXPECT_EQ(d.str("(r['best_fitness'], r['violation'])"), c.fields) << c.fitness;
        EXPECT_EQ(d.str("r['best_genome'].shape"), "(3,)") << c.fitness;
    }
}

// Four generations give five calls, 0 to 4. The last call must already see the final state, so its
// evaluation count and best fitness are compared with the result dict, and its genome is scored
// again to show that it belongs to that fitness. The third argument must not fall from one call to
// the next.
TEST(Driver, OnGenerationReceivesTheGenerationsState) {
    Driven d = drive(
        "seen = []\n"
        "def fitness(x):\n    return float(np.sum(x * x))\n"
        "def on_generation(*args):\n    seen.append(args)\n    return True\n",
        generations(4), real_ga());
    ASSERT_TRUE(d.result) << d.str("repr(e)");
    // The initial population is evaluated in generation 0.
    EXPECT_EQ(d.str("[a[0] for a in seen]"), "[0, 1, 2, 3, 4]");
    EXPECT_EQ(d.str("[type(x).__name__ for x in seen[-1]]"), "['int', 'int', 'float', 'float', 'ndarray', 'Snapshot']");
    EXPECT_EQ(d.str("seen[-1][1] == r['evaluations'] and seen[-1][3] == r['best_fitness']"), "True");
    EXPECT_EQ(d.str("all(a[2] <= b[2] for a, b in zip(seen, seen[1:]))"), "True");
    EXPECT_EQ(d.str("seen[-1][3] == fitness(seen[-1][4])"), "True");
}

TEST(Driver, OnGenerationVerdicts) {
    struct Case {
        const char* returns;  // the body's return expression; `g` is the generation
        const char* outcome;  // "stop_reason generations" or "Type: message"
    };
    // A false verdict stops the run at the generation that gave it: `g < 3` holds for 0, 1 and 2
    // and fails at 3, hence "aborted 3". numpy's bool is accepted like Python's, while None and
    // the integers 1 and 0 raise a TypeError instead of being judged by their truth value.
    const Case cases[] = {
        {"True", "generations 6"},
        {"g < 3", "aborted 3"},
        {"np.bool_(g < 2)", "aborted 2"},
        {"None", "TypeError: 'None' is not an instance of 'bool'"},
        {"1", "TypeError: 'int' object is not an instance of 'bool'"},
        {"0", "TypeError: 'int' object is not an instance of 'bool'"},
        {"1 / 0", "ZeroDivisionError: division by zero"},
    };
    for (const Case& c : cases) {
        const std::string source = std::string(kSphere) + "calls = 0\ndef on_generation(g, *rest):\n" +
                                   "    global calls\n    calls += 1\n    return " + c.returns + "\n";
        Driven d = drive(source.c_str(), generations(6), real_ga());
        if (d.result) {
            EXPECT_EQ(d.str("f\"{r['stop_reason']} {r['generations']}\""), c.outcome) << c.returns;
            // The callback also runs for generation 0, so a run that ends at generation 3 has made
            // 4 calls.
            EXPECT_EQ(d.str("calls == r['generations'] + 1"), "True") << c.returns;
        } else {
            EXPECT_EQ(d.str("f'{type(e).__name__}: {e}'"), c.outcome) << c.returns;
            EXPECT_EQ(d.str("calls"), "1") << c.returns;  // the run ended after that generation
        }
    }
}

// The KeyError would need an eleventh evaluation. Generation 0 uses 8, then `on_generation` raises
// its ValueError, and that is the exception the run returns.
TEST(Driver, FitnessErrorIsRaisedAndSilencesOnGeneration) {
    Driven d = drive(
        "calls = 0\nevaluated = 0\n"
        "def fitness(x):\n"
        "    global evaluated\n    evaluated += 1\n"
        "    if evaluated > 10:\n        raise KeyError('late')\n"
        "    return 1.0\n"
        "def on_generation(*args):\n    global calls\n    calls += 1\n    raise ValueError('not me')\n",
        generations(6), real_ga());
    ASSERT_FALSE(d.result);
    // The first generation's 8 evaluations pass and on_generation raises; the
    // fitness is not called again once the run holds an exception.
    EXPECT_EQ(d.str("(type(e).__name__, str(e), calls, evaluated)"), "('ValueError', 'not me', 1, 8)");
}

// `e is boom` compares identity, so the caller must get the same exception object, not a copy or a
// wrapper. The failure falls in generation 0, before the callback's first turn, so `calls` stays
// 0.
TEST(Driver, FirstFitnessExceptionWinsUnchanged) {
    Driven d = drive(
        "calls = 0\nboom = RuntimeError('boom')\n"
        "def fitness(x):\n    raise boom\n"
        "def on_generation(*args):\n    global calls\n    calls += 1\n    return True\n",
        generations(3), real_ga());
    ASSERT_FALSE(d.result);
    EXPECT_EQ(d.str("(e is boom, calls)"), "(True, 0)");
}

// A refused setting comes back as text and not as a Python exception, so `message` is filled while
// `result` stays empty.
TEST(Driver, StopSettingErrorsAreMessages) {
    Driven d = drive(kSphere, varnexis_py::config::Stop{}, real_ga());
    EXPECT_FALSE(d.result);
    EXPECT_EQ(d.message, "a run needs a stop condition: generations, evaluations, target, time or stagnation");
}

// Ctrl-C is noticed between generations even without on_generation and with a
// fitness that never runs Python code: a signal handler that raises
// KeyboardInterrupt stands in for the terminal's.
TEST(Driver, PendingSignalEndsTheRunWithItsException) {
    start_python();
    {
        py::Attached a;
        py::Ref ns = namespace_of(
            "import signal\n"
            "def interrupt(signum, frame):\n    raise KeyboardInterrupt\n"
            "signal.signal(signal.SIGALRM, interrupt)\n"
            "signal.setitimer(signal.ITIMER_REAL, 0.05)\n");
    }
    // The timer fires after 0.05 seconds, long before this limit. The 60 seconds only keep the
    // test from running on if the signal goes unnoticed.
    varnexis_py::config::Stop stop;
    stop.seconds = 60.0;
    // `len` is built in and returns 3 for each of these genomes. With no bytecode running in the
    // fitness, the interpreter has no occasion there to call the pending handler, so the driver
    // has to check for signals itself.
    Driven d = drive("fitness = len\n", stop, real_ga());
    {
        // The default handler is restored before the assertions, because a failing ASSERT leaves
        // the test at once and would leave the raising handler installed for later tests.
        py::Attached a;
        py::Ref ns = namespace_of("import signal\nsignal.signal(signal.SIGALRM, signal.SIG_DFL)\n");
    }
    ASSERT_FALSE(d.result);
    EXPECT_EQ(d.str("type(e).__name__"), "KeyboardInterrupt");
}

TEST(Driver, BestGenomeByKind) {
    // A length of 70 is a multiple of neither 8 nor 64, so a conversion that handed out whole
    // bytes or words would show up as a wrong shape.
    auto bits = *GaBuilder(*vx::genome::binary::Binary::make(70), *vx::operators::select::Tournament::checked(2), Swap{},
                           vx::operators::mutate::BitFlip{vx::operators::mutate::Mode::count(1)})
                     .objective(Objective::Minimize)
                     .population_size(6)
                     .seed(3)
                     .build();
    Driven b = drive("def fitness(x):\n    return float(x.sum())\n", generations(2), std::move(bits));
    ASSERT_TRUE(b.result) << b.str("repr(e)");
    EXPECT_EQ(b.str("(str(r['best_genome'].dtype), r['best_genome'].shape)"), "('bool', (70,))");

    // The four genes alone must reach numpy: whatever the adaptive genome carries besides them
    // would change the expected shape (4,).
    auto adaptive_rep = *vx::genome::adaptive::AdaptiveReal::make(*vx::genome::real::Real::uniform(4, {-1.0, 1.0}), 0.3);
    auto adaptive = *GaBuilder(std::move(adaptive_rep), *vx::operators::select::Tournament::checked(2), Swap{},
                               vx::operators::mutate::SelfAdaptiveMutation{std::nullopt, 1e-3})
                         .objective(Objective::Minimize)
                         .population_size(6)
                         .seed(3)
                         .build();
    Driven a = drive(kSphere, generations(2), std::move(adaptive));
    ASSERT_TRUE(a.result) << a.str("repr(e)");
    EXPECT_EQ(a.str("(str(r['best_genome'].dtype), r['best_genome'].shape)"), "('float64', (4,))");
}

TEST(ContextStop, SettingsBecomeConditionsOrMessages) {
    struct Case {
        varnexis_py::config::Stop stop;
        bool single;
        const char* message;  // empty: a condition is built
    };
    // Applies a small setter to a default Stop, so each row below names only the settings that
    // matter to it.
    auto with = [](auto set) {
        varnexis_py::config::Stop s;
        set(s);
        return s;
    };
    using S = varnexis_py::config::Stop;
    // Some rows fix the order of the checks: a NaN target with several objectives gets the message
    // about objectives, not the one about NaN. Negative zero counts as zero seconds and is
    // accepted, while 2^64 seconds is one more than a 64-bit count can hold.
    const Case cases[] = {
        {S{}, true, "a run needs a stop condition: generations, evaluations, target, time or stagnation"},
        {with([](S& s) { s.generations = 3; }), true, ""},
        {with([](S& s) { s.target = 1.0; }), false, "`target` needs a single objective"},
        {with([](S& s) { s.target = std::nan(""); }), false, "`target` needs a single objective"},
        {with([](S& s) { s.target = std::nan(""); }), true, "`target` is NaN"},
        {with([](S& s) { s.seconds = -0.0; }), true, ""},
        {with([](S& s) { s.seconds = -1.5; }), true,
         "`time` of -1.5 seconds: cannot convert float seconds to Duration: value is negative"},
        {with([](S& s) { s.seconds = std::nan(""); }), true,
         "`time` of NaN seconds: cannot convert float seconds to Duration: value is either too big or NaN"},
        {with([](S& s) { s.seconds = 18446744073709551616.0; }), true,
         "`time` of 18446744073709552000 seconds: cannot convert float seconds to Duration: value is either too big "
         "or NaN"},
        {with([](S& s) {
             // A valid generation limit does not excuse a bad setting beside it: the zero
             // stagnation still refuses the whole set.
             s.generations = 4;
             s.stagnation = 0;
         }),
         true, "`stagnation` must be at least 1 generation"},
    };
    start_python();
    py::Attached a;
    for (const Case& c : cases) {
        // The fitness and the callback are left empty because only the settings are translated
        // here and nothing is run.
        run::Context context(c.stop, py::Ref(), varnexis_py::fitness::Gradient::absent(), false, false, py::Ref());
        auto stop = context.stop(c.single);
        // An empty message marks a row that must succeed. In the other rows an unexpected success
        // is compared as the text "a condition", so the failure output says what happened.
        if (*c.message == '\0')
            EXPECT_TRUE(stop.has_value()) << stop.error();
        else
            EXPECT_EQ(stop ? std::string("a condition") : stop.error(), c.message);
    }
}

TEST(ContextStop, SecondsRoundToTheNearestNanosecond) {
    struct Case {
        double seconds;
        std::uint64_t whole;
        std::uint32_t nanos;
    };
    // The fraction is rounded to whole nanoseconds, and a full 1,000,000,000 carries over:
    // 2.9999999994 leaves 999,999,999.4 ns and rounds down, while 2.9999999999 becomes 3 seconds
    // and 0 ns. At 1e15 a double still represents steps of 0.125, so the added 0.25 is exact.
    const Case cases[] = {
        {0.0, 0, 0},
        {1.5, 1, 500'000'000},
        {0.1, 0, 100'000'000},           // 0.1000000000000000055...
        {2.9999999994, 2, 999'999'999},
        {2.9999999999, 3, 0},  // 999,999,999.9 ns round up into the seconds
        {0.9999999999999999, 1, 0},      // carries into the seconds
        {4e-10, 0, 0},
        {6e-10, 0, 1},
        {1e15 + 0.25, 1'000'000'000'000'000, 250'000'000},
        {9.2e18, 9'200'000'000'000'000'000u, 0},
    };
    for (const Case& c : cases) {
        auto d = run::duration_from_seconds(c.seconds);
        ASSERT_TRUE(d.has_value()) << c.seconds;
        EXPECT_EQ(d->seconds, c.whole) << c.seconds;
        EXPECT_EQ(d->nanos, c.nanos) << c.seconds;
    }
}

}  // namespace

#endif
