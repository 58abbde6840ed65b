// The fitness bridge and the genome arrays against a real interpreter,
// embedded in the test binary when the build has the Python module. Between
// tests the main thread stays detached, as a run is; each test attaches only
// around its own Python work.
#ifdef VARNEXIS_EMBED_PYTHON

#include "numpy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "embed_python.hpp"
#include "fitness/shared.hpp"
#include "fitness/single.hpp"
#include "fitness/value.hpp"
#include "float_text.hpp"
#include "genes.hpp"

namespace {

namespace fit = varnexis_py::fitness;
namespace genes = varnexis_py::genes;
namespace py = varnexis_py::py;
using fit::Value;

using varnexis_test::start_python;

// Runs Python source in a fresh namespace that has numpy as np; aborts the
// test on a syntax or run error.
py::Ref namespace_of(const char* source) {
    // PyDict_New and the import return new references, which Ref takes over. PyDict_SetItemString
    // adds a reference of its own, so `np` can be released at the end while the namespace keeps
    // the module.
    py::Ref globals = py::Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    py::Ref np = py::Ref::steal(PyImport_ImportModule("numpy"));
    PyDict_SetItemString(globals.get(), "np", np.get());
    // The same dictionary serves as globals and locals, so functions defined by the source see its
    // top-level names, and item() finds them afterwards.
    py::Ref done = py::Ref::steal(PyRun_String(source, Py_file_input, globals.get(), globals.get()));
    if (!done) {
        PyErr_Print();
        // This records a failure without leaving the function: the caller goes on with whatever
        // names the source had bound before it stopped.
        ADD_FAILURE() << "python source failed";
    }
    return globals;
}

// The dictionary returns a borrowed reference, so Ref has to add its own; stealing it would
// release the object once too often. A missing name gives null.
py::Ref item(const py::Ref& ns, const char* name) { return py::Ref::borrow(PyDict_GetItemString(ns.get(), name)); }

py::Ref evaluate_expression(const py::Ref& ns, const std::string& expression) {
    py::Ref r = py::Ref::steal(PyRun_String(expression.c_str(), Py_eval_input, ns.get(), ns.get()));
    if (!r) {
        PyErr_Print();
        // The Python error is printed, which also clears it, and the caller receives an empty Ref.
        // Later Python calls therefore don't start with an exception pending.
        ADD_FAILURE() << "python expression failed: " << expression;
    }
    return r;
}

std::string text_of(PyObject* object) {
    py::Ref s = py::Ref::steal(PyObject_Str(object));
    std::string_view v;
    return s && py::utf8(s.get(), v) ? std::string(v) : std::string("<unprintable>");
}

// "TypeError: message" of an exception object.
std::string describe(const py::Ref& exception) {
    if (!exception) return "<none>";
    return std::string(Py_TYPE(exception.get())->tp_name) + ": " + text_of(exception.get());
}

long as_long(const py::Ref& ns, const char* expression) {
    py::Ref r = evaluate_expression(ns, expression);
    const long value = r ? PyLong_AsLong(r.get()) : -1;
    // PyLong_AsLong returns -1 both for the number -1 and for a failure, so the pending exception
    // decides. A failed evaluation has already cleared its own and is not reported twice. Python's
    // bool is an int, which is why comparisons are checked against 1.
    if (PyErr_Occurred()) {
        PyErr_Print();
        ADD_FAILURE() << "not an integer: " << expression;
    }
    return value;
}

// Builds the run's bridge from a namespace's `fitness` (and `gradient`, when
// asked) and releases it attached.
struct Bridge {
    // Keeps the functions and the variables they record into, so a test can look at them after the
    // run.
    py::Ref ns;
    std::unique_ptr<fit::Shared> shared;

    Bridge(const char* source, bool batch, bool parallel, const char* gradient = "absent", std::size_t m = 0) {
        // Everything below creates or copies Python objects, so the thread is attached for the
        // whole constructor and detached again at its end.
        py::Attached a;
        ns = namespace_of(source);
        fit::Gradient g = fit::Gradient::absent();
        if (std::string(gradient) == "separate") g = fit::Gradient::separate(item(ns, "gradient"));
        if (std::string(gradient) == "combined") g = fit::Gradient::combined();
        shared = std::make_unique<fit::Shared>(item(ns, "fitness"), std::move(g), batch, parallel, py::Ref());
        // The number of constraints is set after construction; with the default 0 the fitness
        // counts as unconstrained.
        shared->constraints = m;
    }
    ~Bridge() {
        // Releasing Python references needs an attached thread. Both members are emptied in this
        // body because their own destructors run after it, when the thread is detached again.
        py::Attached a;
        shared.reset();
        ns = py::Ref();
    }
    long eval(const char* expression) {
        py::Attached a;
        return as_long(ns, expression);
    }
    void exec(const char* statement) {
        // eval(), exec() and error() each attach for themselves, so tests call them from the
        // detached state in which the bridge runs.
        py::Attached a;
        py::Ref done = py::Ref::steal(PyRun_String(statement, Py_file_input, ns.get(), ns.get()));
        if (!done) {
            PyErr_Print();
            ADD_FAILURE() << "python statement failed: " << statement;
        }
    }
    std::string error() {
        py::Attached a;
        return describe(shared->take_error());
    }
};

std::vector<genes::Reals> reals(std::initializer_list<std::vector<double>> rows) {
    std::vector<genes::Reals> out;
    for (const auto& r : rows) out.push_back(genes::Reals{r});
    return out;
}

template <class G>
std::vector<const G*> pointers(const std::vector<G>& genomes) {
    // The pointers refer into the given vector, which must outlive them and must not be resized
    // meanwhile.
    std::vector<const G*> out;
    for (const auto& g : genomes) out.push_back(&g);
    return out;
}

double score_of(const Value& v) {
    if (const auto* s = std::get_if<Value::Score>(&v.variant())) return s->score;
    if (const auto* c = std::get_if<Value::Constrained>(&v.variant())) return c->score;
    // An invalid value has no score. NaN compares unequal to every number, so an EXPECT_EQ on such
    // a value fails instead of passing by chance.
    return std::nan("");
}

class BridgeTest : public ::testing::Test {
protected:
    // Tests of this fixture begin with an interpreter; those written with plain TEST, on unpack
    // and into_fitness, do not start one.
    void SetUp() override { start_python(); }
};

// ---- genome arrays ---------------------------------------------------------

TEST(GenesTest, UnpackTakesWordsLeastSignificantBitFirst) {
    // 70 genes: bits 0..63 of word 0, then bits 0..5 of word 1.
    const std::uint64_t words[2] = {0x8000000000000005ull, 0b101010};
    // The fill value 7 is neither 0 nor 1, so a gene that was not written shows up.
    std::vector<std::uint8_t> out(70, 7);
    genes::unpack(words, out);
    for (std::size_t i = 0; i < 70; ++i) {
        const int expected = i < 64 ? (words[0] >> i) & 1 : (words[1] >> (i - 64)) & 1;
        EXPECT_EQ(out[i], expected) << "gene " << i;
    }
}

TEST_F(BridgeTest, ArraysOfEveryGenomeKind) {
    py::Attached a;
    auto bits = genes::Bits::from_bools(std::vector<bool>{true, false, true});
    auto order = varnexis::genome::permutation::Order::make({2, 0, 1});
    ASSERT_TRUE(order);
    genes::AdaptiveReals adaptive{{0.5, 1.5}, 0.25};
    py::Ref ns = namespace_of("");
    // The temporary array lives to the end of the statement, by which time the dictionary holds
    // its own reference.
    PyDict_SetItemString(ns.get(), "b", genes::array(bits).get());
    PyDict_SetItemString(ns.get(), "p", genes::array(*order).get());
    PyDict_SetItemString(ns.get(), "s", genes::array(adaptive).get());
    PyDict_SetItemString(ns.get(), "e", genes::array(genes::Bits()).get());
    EXPECT_EQ(as_long(ns, "b.dtype == np.bool_ and b.tolist() == [True, False, True]"), 1);
    EXPECT_EQ(as_long(ns, "p.dtype == np.int64 and p.tolist() == [2, 0, 1]"), 1);
    EXPECT_EQ(as_long(ns, "s.dtype == np.float64 and s.tolist() == [0.5, 1.5]"), 1);  // no step size
    // No genes still gives a one-dimensional array of the right type, not None or an error.
    EXPECT_EQ(as_long(ns, "e.dtype == np.bool_ and e.shape == (0,)"), 1);
}

TEST_F(BridgeTest, MatrixAndRefill) {
    py::Attached a;
    auto g = reals({{1, 2, 3}, {4, 5, 6}});
    auto ptrs = pointers(g);
    py::Ref m = genes::matrix(std::span<const genes::Reals* const>(ptrs));
    ASSERT_TRUE(m);
    py::Ref ns = namespace_of("");
    PyDict_SetItemString(ns.get(), "m", m.get());
    EXPECT_EQ(as_long(ns, "m.dtype == np.float64 and m.tolist() == [[1, 2, 3], [4, 5, 6]]"), 1);

    auto other = reals({{9, 8, 7}, {6, 5, 4}});
    auto optrs = pointers(other);
    std::span<const genes::Reals* const> os(optrs);
    // The array is rewritten in place, so the name `m` in the namespace shows the new numbers
    // without being bound again.
    EXPECT_TRUE(genes::refill_matrix(m.get(), os));
    EXPECT_EQ(as_long(ns, "m.tolist() == [[9, 8, 7], [6, 5, 4]]"), 1);

    // Nothing that does not fit exactly is touched.
    for (const char* unfit : {"np.zeros((2, 4))", "np.zeros((2, 3), dtype=np.int64)", "np.zeros((3, 2)).T",
                              "np.zeros((2, 3), dtype='>f8')", "np.zeros((2, 3))[:, :]",
                              "(lambda z: (z.setflags(write=False), z)[1])(np.zeros((2, 3)))"}) {
        // With copy=False an array passes through as it is. A copy could come out writable and in
        // row order, which would hide the very property under test.
        py::Ref candidate = evaluate_expression(ns, std::string("np.array(") + unfit + ", copy=False)");
        ASSERT_TRUE(candidate) << unfit;
        // A full slice is still a contiguous, writable float64 array of the right shape and is
        // accepted. The transposed one has the right shape as well, but its memory runs by
        // columns.
        const bool fits = std::string(unfit) == "np.zeros((2, 3))[:, :]";
        EXPECT_EQ(genes::refill_matrix(candidate.get(), os), fits) << unfit;
        PyDict_SetItemString(ns.get(), "c", candidate.get());
        if (!fits) {
            // The candidates start as zeros, so a sum of 0 shows that a rejected array was not
            // partly filled before the refusal.
            EXPECT_EQ(as_long(ns, "int(c.sum())"), 0) << unfit;
        }
    }

    // A matrix needs equal row lengths. The first genome sets the width of 3, and genome 1,
    // counted from 0, is the one that breaks it.
    auto uneven = reals({{1, 2, 3}, {4, 5, 6, 7}});
    auto uptrs = pointers(uneven);
    py::Ref bad = genes::matrix(std::span<const genes::Reals* const>(uptrs));
    EXPECT_FALSE(bad);
    // Fetching also clears the pending exception, so the calls that follow start without one.
    EXPECT_EQ(describe(py::fetch_exception()), "ValueError: genomes of different lengths: genome 1 has 4 genes, the first has 3");

    std::vector<const genes::Reals*> none;
    py::Ref empty = genes::matrix(std::span<const genes::Reals* const>(none));
    PyDict_SetItemString(ns.get(), "z", empty.get());
    // Without a first genome there is no width to take, so both dimensions are 0.
    EXPECT_EQ(as_long(ns, "z.shape == (0, 0)"), 1);
}

TEST_F(BridgeTest, BitAndPermutationMatrices) {
    py::Attached a;
    std::vector<genes::Bits> bits{genes::Bits::from_bools(std::vector<bool>{true, false}),
                                  genes::Bits::from_bools(std::vector<bool>{false, true})};
    auto bptrs = pointers(bits);
    py::Ref ns = namespace_of("");
    PyDict_SetItemString(ns.get(), "b", genes::matrix(std::span<const genes::Bits* const>(bptrs)).get());
    EXPECT_EQ(as_long(ns, "b.dtype == np.bool_ and b.tolist() == [[True, False], [False, True]]"), 1);

    // A shorter permutation leaves the rest of its row as it was.
    auto full = varnexis::genome::permutation::Order::make({2, 0, 1});
    auto shorter = varnexis::genome::permutation::Order::make({1, 0});
    std::vector<const varnexis::genome::permutation::Order*> rows{&*full, &*shorter};
    // Filled with 9, a number that neither permutation contains, so the untouched cell at the end
    // of row 1 can be recognised.
    py::Ref target = evaluate_expression(ns, "np.full((2, 3), 9, dtype=np.int64)");
    EXPECT_TRUE(genes::refill_matrix(target.get(), std::span<const varnexis::genome::permutation::Order* const>(rows)));
    PyDict_SetItemString(ns.get(), "t", target.get());
    EXPECT_EQ(as_long(ns, "t.tolist() == [[2, 0, 1], [1, 0, 9]]"), 1);
}

// ---- result forms ----------------------------------------------------------

TEST_F(BridgeTest, PlainReturnForms) {
    struct Case {
        const char* returned;
        const char* expected;  // a score, "invalid", "(score, violation)" or "Type: message"
    };
    // The rows cover numbers of Python and numpy, None and a pair. True counts as 1 because bool
    // is an int, and 10**400 is an integer that no double can hold, so its own OverflowError comes
    // through.
    const Case cases[] = {
        {"None", "invalid"},
        {"-1.0", "-1"},
        {"True", "1"},
        {"np.float32(0.5)", "0.5"},
        {"np.int64(3)", "3"},
        {"float('nan')", "nan"},
        {"(1.0, 0.5)", "(1, 0.5)"},
        {"[1.0]", "TypeError: a fitness function returns a number, None (an invalid solution) or a tuple (score, "
                  "constraint violation), not list"},
        {"(1.0, 'x')", "TypeError: a fitness function's tuple is (score, constraint violation), two numbers, not "
                       "(float, str)"},
        {"(1.0, 2.0, 3.0)", "TypeError: a fitness function's tuple is (score, constraint violation), two numbers, "
                            "not a tuple of length 3"},
        {"10**400", "OverflowError: int too large to convert to float"},
    };
    py::Attached a;
    py::Ref ns = namespace_of("");
    for (const auto& c : cases) {
        py::Ref r = evaluate_expression(ns, c.returned);
        // The result holds either a value or the Python exception object; nothing is left pending
        // for the next row to trip over.
        auto v = fit::value(r.get());
        std::string got;
        if (!v) {
            got = describe(v.error());
        } else if (v->is_invalid()) {
            got = "invalid";
        } else if (const auto* k = std::get_if<Value::Constrained>(&v->variant())) {
            got = "(" + varnexis::text::plain(k->score) + ", " + varnexis::text::plain(k->violation) + ")";
        } else {
            const double s = score_of(*v);
            // NaN is worded here, so the table doesn't depend on how the number formatter spells
            // it.
            got = std::isnan(s) ? "nan" : varnexis::text::plain(s);
        }
        EXPECT_EQ(got, c.expected) << c.returned;
    }
    // The wording replaces the interpreter's TypeError, which stays as the cause.
    auto listed = fit::value(evaluate_expression(ns, "[1.0]").get());
    ASSERT_FALSE(listed);
    // PyException_GetCause returns a new reference, which Ref takes over.
    py::Ref cause = py::Ref::steal(PyException_GetCause(listed.error().get()));
    ASSERT_TRUE(cause);
    EXPECT_TRUE(PyErr_GivenExceptionMatches(cause.get(), PyExc_TypeError));
}

TEST(ValueTest, IntoFitness) {
    using varnexis::fitness::Fitness;
    // A negative zero is stored as plain zero. Violations follow the same rule, so -0.0 is
    // accepted below although -0.5 is refused.
    EXPECT_EQ(*Value::score(-0.0).into_fitness(), *Fitness::try_new(0.0));
    EXPECT_EQ(*Value::constrained(1.0, -0.0).into_fitness(), *Fitness::try_constrained(1.0, 0.0));
    EXPECT_EQ(*Value::invalid().into_fitness(), Fitness::invalid());
    // Reading a NaN from Python is no error in itself; it is refused at this later step, for a
    // score and for a violation alike.
    EXPECT_TRUE(Value::score(std::nan("")).into_fitness().error().is<varnexis::error::NanFitness>());
    EXPECT_TRUE(Value::constrained(1.0, std::nan("")).into_fitness().error().is<varnexis::error::NanFitness>());
    EXPECT_EQ(Value::constrained(1.0, -0.5).into_fitness().error().message(),
              "invalid fitness: a constraint violation can't be negative, got -0.5");
}

TEST_F(BridgeTest, ConstraintValueForms) {
    struct Case {
        const char* returned;
        bool check;
        const char* expected;  // violation or "Type: message"
    };
    // The violation is the sum of the positive values: [0.5, -1.0] gives 0.5, [1, 2, 3] gives 6,
    // and values at or below 0 add nothing. NaN is passed on, not dropped. The count is compared
    // with the 2 constraints only when `check` is set.
    const Case cases[] = {
        {"(1.0, np.array([0.5, -1.0]))", true, "0.5"},
        {"(1.0, np.array([-1.0, -2.0]))", true, "0"},
        {"(1.0, np.array([float('nan'), 1.0]))", true, "NaN"},
        {"(1.0, np.array([1.0, 2.0, 3.0]))", false, "6"},
        {"(1.0, np.array([1.0, 2.0, 3.0]))", true,
         "ValueError: the fitness function returns 3 constraint values, for 2 constraints"},
        {"(1.0, [1.0, 2.0])", true, "TypeError: 'list' object is not an instance of 'ndarray'"},
        {"(1.0, np.array([1, 2]))", true,
         "TypeError: 'ndarray' object is not an instance of 'ndarray'"},
        {"(1.0, np.zeros((1, 2)))", true,
         "TypeError: 'ndarray' object is not an instance of 'ndarray'"},
        {"1.0", true, "TypeError: with constraints, the fitness function returns a tuple (value, constraint values), "
                      "not float"},
        {"(None, np.zeros(2))", true, "TypeError: must be real number, not NoneType"},
    };
    py::Attached a;
    py::Ref ns = namespace_of("");
    for (const auto& c : cases) {
        auto v = fit::with_values(evaluate_expression(ns, c.returned).get(), c.check, 2, std::nullopt);
        const std::string got =
            v ? varnexis::text::plain(std::get<Value::Constrained>(v->variant()).violation) : describe(v.error());
        EXPECT_EQ(got, c.expected) << c.returned;
    }
    // Strided values are read in index order into the buffer.
    std::vector<double> buffer(2, -7);
    // The slice takes items 0 and 2 of [3.0, 0.0, -4.0], so its values are not adjacent in memory.
    // The buffer gets the raw 3 and -4; the negative value is not cut off at 0 there.
    auto v = fit::with_values(evaluate_expression(ns, "(2.0, np.array([3.0, 0.0, -4.0])[::2])").get(), true, 2,
                              std::span<double>(buffer));
    ASSERT_TRUE(v);
    EXPECT_EQ(buffer, (std::vector<double>{3.0, -4.0}));
}

TEST_F(BridgeTest, GradientForms) {
    py::Attached a;
    py::Ref ns = namespace_of("");
    auto r = [&](const char* e) { return evaluate_expression(ns, e); };
    std::vector<double> gradient(2, 0.0);
    std::span<double> g(gradient);

    // Without a gradient asked, item 1 is not looked at.
    auto unasked = fit::value_without_gradient(r("(None, None)").get());
    ASSERT_TRUE(unasked);
    EXPECT_TRUE(unasked->is_invalid());
    // The same tuple fails once a gradient is wanted: a missing score doesn't excuse a missing
    // array.
    EXPECT_EQ(describe(fit::value_with_gradient(r("(None, None)").get(), g).error()),
              "TypeError: 'None' is not an instance of 'ndarray'");
    EXPECT_EQ(describe(fit::value_with_gradient(r("1.0").get(), g).error()),
              "TypeError: with gradient=True, the fitness function returns a tuple (value, gradient), not float");
    // The number of genes is taken from the length of the buffer lent, here 2.
    EXPECT_EQ(describe(fit::value_with_gradient(r("(1.0, np.zeros(3))").get(), g).error()),
              "ValueError: the gradient has 3 values, for 2 genes");
    auto read = fit::value_with_gradient(r("(5.0, np.array([1.0, 2.0]))").get(), g);
    ASSERT_TRUE(read);
    EXPECT_EQ(score_of(*read), 5.0);
    EXPECT_EQ(gradient, (std::vector<double>{1.0, 2.0}));

    // The four-item form fills every buffer lent, and words its own copy errors.
    std::vector<double> grad(2), values(1), jacobian(2);
    // Two genes and one constraint give a gradient of 2, one constraint value and a Jacobian of 1
    // x 2. The spans point into the vectors above, so the results are read from those.
    varnexis::engine::extras::Extras extras{std::span<double>(grad), std::span<double>(values),
                                            std::span<double>(jacobian)};
    auto full = fit::with_constraints(
        r("(1.0, np.array([1.0, 2.0]), np.array([0.25]), np.array([[3.0, 4.0]]))").get(), true, 1, &extras);
    ASSERT_TRUE(full);
    // The single constraint value 0.25 is positive and is therefore the whole violation.
    EXPECT_EQ(std::get<Value::Constrained>(full->variant()).violation, 0.25);
    EXPECT_EQ(grad, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(values, (std::vector<double>{0.25}));
    EXPECT_EQ(jacobian, (std::vector<double>{3.0, 4.0}));
    EXPECT_EQ(describe(fit::with_constraints(r("(1.0, np.zeros(3), np.zeros(1), np.zeros((1, 2)))").get(), true, 1,
                                             &extras)
                           .error()),
              "ValueError: the gradient has 3 values, for 2");
    // This Jacobian has the expected two numbers, but as 2 x 1; the shape is compared, not just
    // the size.
    EXPECT_EQ(describe(fit::with_constraints(r("(1.0, np.zeros(2), np.zeros(1), np.zeros((2, 1)))").get(), true, 1,
                                             &extras)
                           .error()),
              "ValueError: the jacobian has shape (2, 1), for 1 constraints of 2 genes");
    // A tuple of the wrong length gets the message for the whole form, which is why it ends in
    // "not tuple".
    EXPECT_EQ(describe(fit::with_constraints(r("(1.0, 2.0)").get(), true, 1, &extras).error()),
              "TypeError: with gradient=True and constraints, the fitness function returns a tuple (value, gradient, "
              "constraint values, jacobian), not tuple");
}

TEST_F(BridgeTest, BatchReturnForms) {
    py::Attached a;
    py::Ref ns = namespace_of("");
    auto r = [&](const char* e) { return evaluate_expression(ns, e); };
    auto scores = fit::values(r("(np.array([1.0, 2.0, 3.0]), None)").get(), 3);
    ASSERT_TRUE(scores);
    ASSERT_EQ(scores->size(), 3u);
    // None in place of the violations gives plain scores; an array there makes the values
    // constrained, as the next check shows.
    EXPECT_TRUE(std::holds_alternative<Value::Score>((*scores)[2].variant()));
    EXPECT_EQ(score_of((*scores)[2]), 3.0);
    auto constrained = fit::values(r("(np.array([1.0, 2.0]), np.array([0.0, 0.5]))").get(), 2);
    ASSERT_TRUE(constrained);
    EXPECT_EQ(std::get<Value::Constrained>((*constrained)[1].variant()).violation, 0.5);

    struct Case {
        const char* returned;
        const char* expected;
    };
    // Both arrays are measured against the 3 genomes, and a wrong number of violations is also
    // worded as scores. A list is refused even with two suitable items.
    const Case cases[] = {
        {"(np.zeros(3), np.zeros(4))", "ValueError: the batch fitness function returned 4 scores for 3 genomes"},
        {"(np.zeros(2), None)", "ValueError: the batch fitness function returned 2 scores for 3 genomes"},
        {"[np.zeros(3), None]", "TypeError: 'list' object is not an instance of 'tuple'"},
        {"None", "TypeError: 'None' is not an instance of 'tuple'"},
        {"(np.zeros(3), None, None)", "ValueError: expected tuple of length 2, but got tuple of length 3"},
        {"(np.zeros(3), 1.0)", "TypeError: 'float' object is not an instance of 'ndarray'"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(fit::values(r(c.returned).get(), 3).error()), c.expected) << c.returned;

    std::vector<double> gradients(6);
    // Three genomes share a buffer of six numbers, so each row has 6 / 3 = 2 genes.
    auto with = fit::values_with_gradients(r("(np.zeros(3), np.arange(6.0).reshape(3, 2))").get(), 3,
                                           std::span<double>(gradients));
    ASSERT_TRUE(with);
    EXPECT_EQ(gradients, (std::vector<double>{0, 1, 2, 3, 4, 5}));
    // Column-major input is read in row order too.
    auto strided = fit::gradient_rows(r("np.asfortranarray(np.arange(6.0).reshape(3, 2))").get(),
                                      std::span<double>(gradients), 3);
    ASSERT_TRUE(strided);
    EXPECT_EQ(gradients, (std::vector<double>{0, 1, 2, 3, 4, 5}));
    // The array has six numbers like the buffer, but its two rows can't stand for three genomes;
    // copying by size alone would mix up the gradients.
    EXPECT_EQ(describe(fit::gradient_rows(r("np.zeros((2, 3))").get(), std::span<double>(gradients), 3).error()),
              "ValueError: the gradients have shape (2, 3), for 3 genomes of 2 genes");
}

// ---- bridge state ----------------------------------------------------------

TEST_F(BridgeTest, FirstErrorIsKeptAndTakenOnce) {
    // The counter proves that the function was never called, which the returned value alone could
    // not show.
    Bridge b("calls = 0\ndef fitness(x):\n    global calls\n    calls += 1\n    return 1.0\n", false, false);
    {
        py::Attached a;
        EXPECT_FALSE(b.shared->has_error());
        // An argument that is already an exception is recorded; the fitness is not called.
        auto r = b.shared->call<Value>(fit::Argument(std::unexpected(fit::exception(PyExc_RuntimeError, "first"))),
                                       fit::value);
        EXPECT_FALSE(r);
        // The first error is kept and this one dropped, so the user sees the cause and not a
        // consequence of it.
        b.shared->fail(fit::exception(PyExc_ValueError, "second"));
        EXPECT_TRUE(b.shared->has_error());
        EXPECT_TRUE(b.shared->is_failed());
    }
    EXPECT_EQ(b.eval("calls"), 0);
    EXPECT_EQ(b.error(), "RuntimeError: first");
    EXPECT_EQ(b.error(), "<none>");
    // Taking the error empties the slot but leaves the run failed, so has_error() and is_failed()
    // are separate states.
    EXPECT_TRUE(b.shared->is_failed());
}

// ---- one call per genome ---------------------------------------------------

constexpr const char* kRaisesOnSecond =
    "calls = []\n"
    "def fitness(x):\n"
    "    calls.append(float(x[0]))\n"
    "    if x[0] == 2.0:\n"
    "        raise ValueError('bad genome')\n"
    "    return float(x.sum())\n";

TEST_F(BridgeTest, SequentialCallsStopAtTheFirstFailure) {
    Bridge b(kRaisesOnSecond, false, false);
    auto single = fit::Single<genes::Reals>::python(*b.shared);
    // The first gene of the second genome is 2, the value at which the function raises.
    auto g = reals({{1, 10}, {2, 20}, {3, 30}});
    auto ptrs = pointers(g);
    auto results = single.evaluate_batch(ptrs);
    ASSERT_EQ(results.size(), 3u);
    // The result obtained before the failure is kept: 1 + 10 = 11. The genome that raised and the
    // one never tried are both invalid.
    EXPECT_EQ(score_of(results[0]), 11.0);
    EXPECT_TRUE(results[1].is_invalid());
    EXPECT_TRUE(results[2].is_invalid());
    // Two calls: the one that succeeded and the one that raised. The function logs before it
    // raises, so the failing call counts.
    EXPECT_EQ(b.eval("len(calls)"), 2);
    // Later generations are answered without Python.
    auto again = single.evaluate_batch(ptrs);
    // Genome 0 scored 11 before and is invalid now, which shows that the answer comes from the
    // failed state and not from a new call.
    EXPECT_TRUE(again[0].is_invalid());
    EXPECT_EQ(single.evaluate(g[0]).is_invalid(), true);
    EXPECT_EQ(b.eval("len(calls)"), 2);
    EXPECT_EQ(b.error(), "ValueError: bad genome");
}

TEST_F(BridgeTest, ParallelResultsKeepGenomeOrder) {
    // Later genomes finish first.
    Bridge b("import time\ndef fitness(x):\n    time.sleep(0.002 * (8 - x[0]))\n    return float(x[0]) * 2\n", false,
             true);
    auto single = fit::Single<genes::Reals>::python(*b.shared);
    std::vector<genes::Reals> g;
    // Genome 0 sleeps 16 ms and genome 7 only 2 ms, so with enough threads the order of completion
    // is the reverse of the genome order.
    for (int i = 0; i < 8; ++i) g.push_back(genes::Reals{{double(i)}});
    auto ptrs = pointers(g);
    auto results = single.evaluate_batch(ptrs);
    ASSERT_EQ(results.size(), 8u);
    // Results are matched by position; if they were collected as they finished, the doubled
    // numbers would be out of order.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(score_of(results[i]), 2.0 * i);
    EXPECT_EQ(b.error(), "<none>");
}

TEST_F(BridgeTest, ParallelFailureIsRecordedOnce) {
    Bridge b("def fitness(x):\n    raise KeyError(int(x[0]))\n", false, true);
    auto single = fit::Single<genes::Reals>::python(*b.shared);
    std::vector<genes::Reals> g;
    for (int i = 0; i < 16; ++i) g.push_back(genes::Reals{{double(i)}});
    auto ptrs = pointers(g);
    auto results = single.evaluate_batch(ptrs);
    for (const auto& r : results) EXPECT_TRUE(r.is_invalid());
    // Which genome's error comes first depends on the threads, so only the start of the text is
    // compared.
    EXPECT_EQ(b.error().rfind("KeyError: ", 0), 0u);
    EXPECT_EQ(b.error(), "<none>");  // the others were dropped
}

TEST_F(BridgeTest, CtrlCDuringAParallelGenerationBecomesTheRunsError) {
    // The first call asks for a Ctrl-C on the main thread (the waiting one)
    // and keeps running long enough for the waiting thread's signal check.
    Bridge b("import _thread, time\n"
             "def fitness(x):\n"
             "    if x[0] == 0.0:\n"
             "        _thread.interrupt_main()\n"
             "        time.sleep(0.5)\n"
             "    return 1.0\n",
             false, true);
    auto single = fit::Single<genes::Reals>::python(*b.shared);
    auto g = reals({{0.0}, {1.0}});
    auto ptrs = pointers(g);
    // This thread waits here for the workers and is the one that receives the interrupt; the 0.5 s
    // sleep keeps the wait going long enough.
    auto results = single.evaluate_batch(ptrs);
    EXPECT_EQ(results.size(), 2u);
    // The exception has no message, so nothing follows the colon and the space.
    EXPECT_EQ(b.error(), "KeyboardInterrupt: ");
    EXPECT_TRUE(b.shared->is_failed());
}

// ---- batch calls -----------------------------------------------------------

TEST_F(BridgeTest, BatchArrayIsReusedOnlyWhenNobodyKeptIt) {
    // The function logs the array's identity, its shape and a copy of its numbers. tolist() keeps
    // no reference to the array, so with `keep` off nobody holds it after the call.
    Bridge b("seen = []\nkept = []\nkeep = False\n"
             "def fitness(x):\n"
             "    seen.append((id(x), x.shape, x.tolist()))\n"
             "    if keep:\n"
             "        kept.append(x)\n"
             "    return (x.sum(axis=1), None)\n",
             true, true);  // with both switches, one batch call per generation
    auto single = fit::Single<genes::Reals>::python(*b.shared);
    auto first = reals({{1, 2}, {3, 4}});
    auto second = reals({{5, 6}, {7, 8}});
    // Three rows instead of two, so the array used for the earlier generations can't be filled
    // with this one.
    auto third = reals({{1, 1}, {2, 2}, {3, 3}});
    auto p1 = pointers(first), p2 = pointers(second), p3 = pointers(third);

    auto r1 = single.evaluate_batch(p1);
    EXPECT_EQ(score_of(r1[1]), 7.0);
    single.evaluate_batch(p2);
    EXPECT_EQ(b.eval("len(seen)"), 2);
    // The same identity with the new numbers means that the second generation was written into the
    // first one's array.
    EXPECT_EQ(b.eval("seen[0][0] == seen[1][0] and seen[1][2] == [[5, 6], [7, 8]]"), 1);

    b.exec("keep = True");
    single.evaluate_batch(p1);  // kept by the fitness from here on
    // The function still holds the array of the call before. Refilling it would change data the
    // user kept, so a new array is expected and kept[0] must still show 1 to 4.
    single.evaluate_batch(p2);
    EXPECT_EQ(b.eval("seen[2][0] != seen[3][0] and kept[0].tolist() == [[1, 2], [3, 4]]"), 1);

    b.exec("keep = False");
    single.evaluate_batch(p3);
    // Index 4 is the fifth call. Its array takes the new shape, not the shape of the one before.
    EXPECT_EQ(b.eval("seen[4][1] == (3, 2)"), 1);
    EXPECT_EQ(b.error(), "<none>");
}

TEST_F(BridgeTest, BatchOfTheWrongCountInvalidatesTheGeneration) {
    // One result too few, so there is no telling which genome it belongs to, and all ten are
    // marked invalid instead of the last alone.
    Bridge b("calls = 0\ndef fitness(x):\n    global calls\n    calls += 1\n    return (np.zeros(len(x) - 1), None)\n",
             true, false);
    auto single = fit::Single<genes::Reals>::python(*b.shared);
    std::vector<genes::Reals> g(10, genes::Reals{{1.0}});
    auto ptrs = pointers(g);
    auto results = single.evaluate_batch(ptrs);
    for (const auto& r : results) EXPECT_TRUE(r.is_invalid());
    // The run has already failed, so this generation is answered without a call and the counter
    // stays at 1.
    single.evaluate_batch(ptrs);
    EXPECT_EQ(b.eval("calls"), 1);
    EXPECT_EQ(b.error(), "ValueError: the batch fitness function returned 9 scores for 10 genomes");
}

TEST_F(BridgeTest, BatchArgumentsOfOtherGenomeKinds) {
    Bridge b("seen = []\ndef fitness(x):\n    seen.append((str(x.dtype), x.shape))\n    return (np.zeros(len(x)), None)\n",
             true, false);
    // Five genes and a step size per genome; the expected shape (2, 5) shows that the step is not
    // passed as a sixth column.
    std::vector<genes::AdaptiveReals> adaptive(2, genes::AdaptiveReals{{1, 2, 3, 4, 5}, 0.5});
    std::vector<genes::Bits> bits(2, genes::Bits::from_bools(std::vector<bool>{true, false, true}));
    std::vector<genes::Integers> ints(2, genes::Integers{{1, 2}});
    auto pa = pointers(adaptive);
    auto pb = pointers(bits);
    auto pi = pointers(ints);
    // The three kinds run over one bridge in turn. An array left from the kind before has another
    // type or width, so it must not be handed over again.
    fit::Single<genes::AdaptiveReals>::python(*b.shared).evaluate_batch(pa);
    fit::Single<genes::Bits>::python(*b.shared).evaluate_batch(pb);
    fit::Single<genes::Integers>::python(*b.shared).evaluate_batch(pi);
    EXPECT_EQ(b.eval("seen == [('float64', (2, 5)), ('bool', (2, 3)), ('int64', (2, 2))]"), 1);
    EXPECT_EQ(b.error(), "<none>");
}

TEST_F(BridgeTest, EmptyGenerationMakesNoCall) {
    // A call with no rows would raise and be recorded, so the empty error below proves that there
    // was none.
    Bridge b("def fitness(x):\n    raise RuntimeError('called')\n", true, false);
    auto single = fit::Single<genes::Reals>::python(*b.shared);
    EXPECT_TRUE(single.evaluate_batch({}).empty());
    EXPECT_EQ(b.error(), "<none>");
}

// ---- extras ----------------------------------------------------------------

TEST_F(BridgeTest, SeparateGradientGetsTheFitnessArgument) {
    // Both functions log the identity of their argument, which shows whether the genome was
    // converted once or twice.
    Bridge b("ids = []\n"
             "def fitness(x):\n    ids.append(id(x))\n    return float(x.sum())\n"
             "def gradient(x):\n    ids.append(id(x))\n    return 2 * x\n",
             false, false, "separate");
    auto single = fit::Single<genes::Reals>::python(*b.shared);
    EXPECT_TRUE(single.provides().gradient);
    std::vector<double> gradient(2);
    // Only the gradient buffer is lent; the two empty optionals mean that neither constraint
    // values nor a Jacobian are wanted.
    varnexis::engine::extras::Extras extras{std::span<double>(gradient), std::nullopt, std::nullopt};
    auto v = single.evaluate_with(genes::Reals{{1.0, 3.0}}, extras);
    EXPECT_EQ(score_of(v), 4.0);
    // The score is 1 + 3 = 4 and the gradient 2x = (2, 6), written into the buffer by the separate
    // function.
    EXPECT_EQ(gradient, (std::vector<double>{2.0, 6.0}));
    EXPECT_EQ(b.eval("len(ids) == 2 and ids[0] == ids[1]"), 1);
}

TEST_F(BridgeTest, BatchWithGradients) {
    Bridge b("ids = []\n"
             "def fitness(x):\n    ids.append(id(x))\n    return (x.sum(axis=1), None)\n"
             "def gradient(x):\n    ids.append(id(x))\n    return 2 * x\n",
             true, false, "separate");
    auto single = fit::Single<genes::Reals>::python(*b.shared);
    auto g = reals({{1, 2}, {3, 4}});
    auto ptrs = pointers(g);
    std::vector<double> gradients(4), jacobians(4);
    // Two genomes of two genes need four gradient numbers, and the trailing 2 and 0 match two
    // genes and no constraints.
    varnexis::engine::extras::BatchExtras extras{std::span<double>(gradients), std::nullopt, std::nullopt, 2, 0};
    auto results = single.evaluate_batch_with(ptrs, extras);
    EXPECT_EQ(score_of(results[1]), 7.0);
    // The rows follow one another: 2 and 4 belong to genome 0, 6 and 8 to genome 1.
    EXPECT_EQ(gradients, (std::vector<double>{2, 4, 6, 8}));
    // One call of each function for the whole generation, both with the same matrix.
    EXPECT_EQ(b.eval("len(ids) == 2 and ids[0] == ids[1]"), 1);

    // Only a Jacobian asked of a fitness without constraints: the plain batch.
    varnexis::engine::extras::BatchExtras jacobian_only{std::nullopt, std::nullopt, std::span<double>(jacobians), 2,
                                                         0};
    auto plain = single.evaluate_batch_with(ptrs, jacobian_only);
    EXPECT_EQ(score_of(plain[0]), 3.0);
    // The count goes from 2 to 3: the fitness ran once more, and the gradient function was not
    // called.
    EXPECT_EQ(b.eval("len(ids)"), 3);
    EXPECT_EQ(b.error(), "<none>");
}

TEST_F(BridgeTest, ConstrainedExtrasGoOneGenomeAtATime) {
    // The last argument sets one constraint. The function reads x[0] as a number, so it works on a
    // single genome and not on a matrix, although the batch switch is on.
    Bridge b("calls = 0\n"
             "def fitness(x):\n    global calls\n    calls += 1\n    return (float(x[0]), np.array([x[0] - 1.0]))\n",
             true, false, "absent", 1);
    auto single = fit::Single<genes::Reals>::python(*b.shared);
    auto g = reals({{3}, {0}});
    auto ptrs = pointers(g);
    std::vector<double> values(2, -1);
    varnexis::engine::extras::BatchExtras extras{std::nullopt, std::span<double>(values), std::nullopt, 1, 1};
    // For x = 3 the constraint value is 3 - 1 = 2, a violation of 2. For x = 0 it is -1, which is
    // satisfied and gives a violation of 0.
    auto results = single.evaluate_batch_with(ptrs, extras);
    EXPECT_EQ(std::get<Value::Constrained>(results[0].variant()).violation, 2.0);
    EXPECT_EQ(std::get<Value::Constrained>(results[1].variant()).violation, 0.0);
    // The buffer receives the signed constraint values, so the second entry is -1 and not the
    // violation 0.
    EXPECT_EQ(values, (std::vector<double>{2.0, -1.0}));
    EXPECT_EQ(b.eval("calls"), 2);
    EXPECT_EQ(b.error(), "<none>");
}

}  // namespace

#endif  // VARNEXIS_EMBED_PYTHON
