/*
 * Binds pole-balancing control tasks to Python and provides Balance, a native fitness that scores
 * a genome as the weights of a network driving such a task. A Task object holds a variant parsed
 * from a text description; its methods copy that task, turn the policy argument into a
 * control::Policy, let operate run it and let result build the Python value. Native network
 * policies run detached from the interpreter, while a Python callable runs attached and has its
 * first exception kept until the run ends. Balance::parse serves both balance_for_run, for an
 * algorithm's run, and balance_evaluate, for direct scoring.
 */
#include "tasks/tasks.hpp"
#include "guard.hpp"

#include "numpy.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "args.hpp"
#include "config/frame.hpp"
#include "config/kind_record.hpp"
#include "config/vocabulary.hpp"
#include "neat/objects.hpp"
#include "networks/networks.hpp"
#include "problems/control.hpp"
#include "read_failure.hpp"
#include "stack.hpp"

namespace varnexis_py::tasks {

namespace control = varnexis::problems::control;

namespace {

// ---- the description record

namespace words {
inline constexpr std::array<std::string_view, 0> none{};
inline constexpr std::array<std::string_view, 1> double_pole{"velocities"};
// The position here is the kind index: 0 for cart_pole, 1 for double_pole. Both parse functions
// and read_kind compare that index with 0, so the order must not change.
inline constexpr std::array<config::Kind, 2> kinds{{{"cart_pole", none}, {"double_pole", double_pole}}};
}  // namespace words

struct TaskConfig {
    static constexpr config::TaggedSpec spec{"TaskConfig", words::kinds};
    std::size_t kind = 0;
    bool velocities = false;

    static config::Read<TaskConfig> read_kind(std::size_t kind, const config::BufferedValue& s) {
        TaskConfig out{kind, false};
        // One bit per setting, in the order of the kind's key list: cart_pole requires nothing,
        // double_pole requires bit 0, velocities.
        const std::uint64_t required = kind == 0 ? 0 : 0b1;
        // The callback can ignore the key index because velocities is the sole setting of either
        // kind.
        VX_READ(config::read_kind_record(spec, kind, required, s,
                                         [&](std::size_t, const config::BufferedValue& x) -> config::Read<void> {
                                             return config::put(out.velocities, config::as_bool(x));
                                         }));
        return out;
    }
};

using Task = std::variant<control::CartPole, control::DoublePole>;

std::expected<Task, std::string> parse(std::string_view text) {
    config::TextReader r(text);
    config::PathTrack track;
    // The steps sit in a lambda so that every early return lands in one place below, where the
    // path and the reader's correction are added to the error.
    auto read = [&]() -> config::Read<TaskConfig> {
        auto s = config::split_tagged_text(r, TaskConfig::spec, &track);
        if (!s) return std::unexpected(std::move(s).error());
        auto record = TaskConfig::read_kind(s->kind, s->settings);
        if (!record) return record;
        VX_READ(r.finish());
        return record;
    }();
    if (!read) {
        track.note();
        return std::unexpected(
            fmt::format("invalid task `{}`: {}", track.take().text(), r.fix(std::move(read).error()).text()));
    }
    if (read->kind == 0) return Task(control::CartPole());
    return Task(control::DoublePole(read->velocities));
}

std::size_t observations(const Task& t) {
    if (const auto* d = std::get_if<control::DoublePole>(&t)) return d->observations();
    return control::CartPole::kObservations;
}
// Must equal the length of the cart state that episode appends at each step, since result divides
// by it: 12 values of a CartPole episode make 3 rows of 4.
std::size_t state_width(const Task& t) { return std::holds_alternative<control::CartPole>(t) ? 4 : 6; }
const char* task_name(const Task& t) { return std::holds_alternative<control::CartPole>(t) ? "CartPole" : "DoublePole"; }

// The state rows of one episode, end to end.
std::vector<double> episode(Task task, control::Policy& policy, std::uint32_t steps) {
    // The task was passed by value, so stepping it here leaves the caller's copy at its start; the
    // policy is a reference and is reset once, before its first observation.
    policy.reset();
    std::vector<double> rows;
    // Sized for the widest observation; each step passes on just the first n values, 4 for
    // CartPole.
    std::array<double, 6> observation{};
    std::array<double, 1> action{0.0};
    std::visit(
        [&](auto& t) {
            for (std::uint32_t i = 0; i < steps; ++i) {
                std::size_t n = 4;
                if constexpr (std::is_same_v<std::decay_t<decltype(t)>, control::DoublePole>) n = t.observations();
                t.observe(std::span<double>(observation.data(), n));
                policy.act(std::span<const double>(observation.data(), n), action);
                const bool balanced = t.step(action[0]);
                // Stored after the step but before the balance test, so the failing state is the
                // last row: a fall on the third of 10 steps gives 3 rows, and 0 steps give none.
                const auto& state = t.cart().state();
                rows.insert(rows.end(), state.begin(), state.end());
                if (!balanced) break;
            }
        },
        task);
    return rows;
}

// A Python callable as a policy: called with the observation and a zeroed
// action array; its first exception is kept, and from then on every action
// is NaN, which fails the step.
class Callable final : public control::Policy {
public:
    // Borrows the callable without taking a reference, so the caller must keep it alive while this
    // policy exists; method does so through its own argument.
    explicit Callable(PyObject* callable) : callable_(callable) {}

    void act(std::span<const double> observation, std::span<double> action) override {
        // Every failure ends here: the whole action becomes NaN, so the simulation never goes on
        // with a stale value from the step before.
        auto fail = [&] {
            for (double& a : action) a = std::numeric_limits<double>::quiet_NaN();
        };
        // After the first failure the callable is not called again, even if the run still asks for
        // actions, so the exception kept is the one that came first.
        if (pending_) return fail();
        npy_intp on[1] = {static_cast<npy_intp>(observation.size())};
        npy_intp an[1] = {static_cast<npy_intp>(action.size())};
        // Both arrays are new at each step, so a callable that keeps an observation does not see
        // it change later.
        py::Ref o = py::Ref::steal(PyArray_SimpleNew(1, on, NPY_DOUBLE));
        py::Ref a = py::Ref::steal(PyArray_ZEROS(1, an, NPY_DOUBLE, 0));
        if (!o || !a) {
            // The exception leaves the thread's state here and is put back by method once the run
            // is over.
            pending_ = py::fetch_exception();
            return fail();
        }
        if (!observation.empty())
            std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(o.get())), observation.data(),
                        observation.size() * sizeof(double));
        py::Ref returned;
        // A refused check has already set RecursionError and leaves returned empty, so it takes
        // the same path as an exception from the callable.
        if (stack::has_room_for_call())
            returned = py::Ref::steal(PyObject_CallFunctionObjArgs(callable_, o.get(), a.get(), nullptr));
        // Null alone counts as failure; the returned object is otherwise ignored, because the
        // action is read from the array that the callable filled.
        if (!returned) {
            pending_ = py::fetch_exception();
            return fail();
        }
        auto* array = reinterpret_cast<PyArrayObject*>(a.get());
        // The callable held the array itself and may have resized or reshaped it in place, so
        // contiguity and length are tested before the raw copy.
        if (!PyArray_ISCARRAY_RO(array) || PyArray_DIM(array, 0) != static_cast<npy_intp>(action.size())) {
            PyErr_SetString(PyExc_TypeError, "the action array must stay a contiguous array of one value");
            pending_ = py::fetch_exception();
            return fail();
        }
        std::memcpy(action.data(), PyArray_DATA(array), action.size() * sizeof(double));
    }

    // Hands over the kept exception, or an empty Ref when no call failed; meant for after the run,
    // since act() relies on it to stay silent after a failure.
    py::Ref take() { return std::move(pending_); }

private:
    PyObject* callable_;
    py::Ref pending_;
};

// ---- the balance fitness

namespace balance_words {
// The order fixes the field numbers in Balance::parse's switch and the bits of its required mask.
inline constexpr std::array<std::string_view, 4> keys{"task", "network", "fitness", "steps"};
// The index is the meaning: parse turns 1, damping, into the damping flag.
inline constexpr std::array<std::string_view, 2> fitness{"steps", "damping"};
}  // namespace balance_words

// Scores a genome by loading it as the network's weights and running the task. The constructor
// checks nothing; parse establishes what score relies on: matching inputs, one output, and damping
// with DoublePole alone.
class Balance final : public fitness::NativeScore {
public:
    Balance(networks::Description network, Task task, bool damping, std::uint32_t steps)
        : network_(std::move(network)), task_(std::move(task)), damping_(damping), steps_(steps) {}

    static std::expected<Balance, std::string> parse(std::string_view text);

    const networks::Description& network() const noexcept { return network_; }

    double score(std::span<const double> genes) const noexcept override {
        auto value = network_.with_policy(genes, [&](control::Policy& policy) -> double {
            // std::get holds because parse refuses damping for CartPole; a throw here would end
            // the process, as score is noexcept.
            if (damping_) return std::get<control::DoublePole>(task_).damping_fitness(policy);
            return static_cast<double>(std::visit([&](const auto& t) { return t.run(policy, steps_); }, task_));
        });
        // Genes from which no policy can be made score NaN instead of raising an error, since
        // score has no other way to report a failure.
        if (!value) return std::numeric_limits<double>::quiet_NaN();
        return *value == 0.0 ? 0.0 : *value;  // -0.0 as +0.0
    }

private:
    networks::Description network_;
    Task task_;
    bool damping_;
    std::uint32_t steps_;
};

// Single fields are checked while the record is read; checks that involve two fields, such as
// network against task or damping against task, wait until the record is complete.
std::expected<Balance, std::string> Balance::parse(std::string_view text) {
    auto problem = [](std::string_view path, const config::ReadError& e) {
        return std::unexpected(fmt::format("invalid problem `{}`: {}", path, e.text()));
    };
    auto value = config::parse(text);
    if (!value) return problem(".", value.error());
    // The type key is not among the spec's keys and would be refused as unknown, so it is removed
    // first. A value that is not an object goes on unchanged for read_record to judge.
    if (value->kind() == config::BufferedValue::Kind::Object)
        std::erase_if(value->as_object(), [](const auto& m) { return m.key == "type"; });
    // All four keys are required, so after a successful read both task_value and network are set
    // and may be dereferenced.
    static const config::RecordSpec spec{"struct BalanceConfig", balance_words::keys, 0b1111};
    std::optional<config::BufferedValue> task_value;
    std::optional<std::expected<networks::Description, std::string>> network;
    std::size_t fitness = 0;
    std::uint64_t steps = 0;
    std::string_view at = ".";
    auto read = config::read_record(*value, spec, [&](std::size_t f, const config::BufferedValue& x) -> config::Read<void> {
        // Remembers which key is being read, so that an error from its value names it, as in
        // "invalid problem `steps`: ...".
        at = balance_words::keys[f];
        switch (f) {
            case 0: {
                auto t = config::tagged<TaskConfig>(x);
                if (!t) return std::unexpected(std::move(t).error());
                // The tagged read above serves to report a bad task under its own key; the raw
                // value is what is kept, and it is converted after the record is read.
                task_value.emplace(x);
                return {};
            }
            case 1: {
                auto n = networks::Description::read(x);
                if (!n) return std::unexpected(std::move(n).error());
                network.emplace(std::move(*n));
                return {};
            }
            case 2: {
                if (x.kind() != config::BufferedValue::Kind::String)
                    return config::fail(config::invalid_type(x, config::Flavor::Buffered, "variant identifier"));
                auto i = config::match_word(balance_words::fitness, x.as_string());
                if (!i) return std::unexpected(std::move(i).error());
                fitness = *i;
                return {};
            }
            default: {
                auto u = config::as_u64(x);
                if (!u) return std::unexpected(std::move(u).error());
                // Read as 64 bits and then limited: 4294967295 passes, 4294967296 is refused. The
                // narrowing cast in the return statement depends on this.
                if (*u > std::numeric_limits<std::uint32_t>::max())
                    return config::fail(config::invalid_value(x, config::Flavor::Buffered, "u32"));
                steps = *u;
                return {};
            }
        }
    });
    if (!read) {
        // A missing or unknown key belongs to the record itself.
        const std::string message = read.error().text();
        // When a key is missing, `at` still names the last key read, so the path goes back to the
        // record. The test goes by the wording of the message, so changing those texts in the
        // config reader would change the reported path.
        const bool own = message.starts_with("missing field") || message.starts_with("unknown field") ||
                         message.starts_with("duplicate field");
        return problem(own ? std::string_view(".") : at, read.error());
    }
    // Used without a test because the same value already passed this conversion in case 0.
    auto task_record = config::tagged<TaskConfig>(*task_value);
    Task task = task_record->kind == 0 ? Task(control::CartPole()) : Task(control::DoublePole(task_record->velocities));
    // This inner error is a complete message of its own and goes out without the "invalid problem"
    // prefix.
    if (!*network) return std::unexpected(network->error());
    networks::Description description = std::move(**network);
    // The task supplies observations(task) numbers and takes one action, so a network of another
    // shape is refused before it can be run.
    if (description.inputs() != observations(task) || description.outputs() != 1)
        return std::unexpected(fmt::format("{} needs a network of {} inputs and 1 output, not {} inputs and {} outputs",
                                           task_name(task), observations(task), description.inputs(),
                                           description.outputs()));
    // steps stays a required key with damping, although score uses it only for the steps fitness.
    const bool damping = fitness == 1;
    if (damping && std::holds_alternative<control::CartPole>(task))
        return std::unexpected(std::string("the damping fitness is DoublePole's, not CartPole's"));
    return Balance(std::move(description), std::move(task), damping, static_cast<std::uint32_t>(steps));
}

// ---- the Python class

struct TaskObject {
    PyObject_HEAD
    std::optional<Task> task;
};

// Dereferenced without a test: task_new fills the optional before it returns the object.
const Task& task_of(PyObject* self) { return *reinterpret_cast<TaskObject*>(self)->task; }

// Mirrors task_new by hand: the optional was constructed in place, so it is destroyed explicitly,
// before tp_free releases its memory.
void task_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<TaskObject*>(self)->task.~optional();
    type->tp_free(self);
    Py_DECREF(type);
}

// tp_new receives a tuple and a dict, while args::parse takes the vectorcall layout: positional
// values, then keyword values, with the keyword names in a tuple. Task(description=d) becomes n =
// 0, argv = {d} and names = ("description",).
PyObject* task_new(PyTypeObject* type, PyObject* a, PyObject* kw) {
    static constexpr args::Param kParams[] = {{"description", true}};
    static constexpr args::Signature kSignature{"Task", kParams};
    const Py_ssize_t n = PyTuple_GET_SIZE(a);
    std::vector<PyObject*> argv;
    for (Py_ssize_t i = 0; i < n; ++i) argv.push_back(PyTuple_GET_ITEM(a, i));
    py::Ref names;
    if (kw != nullptr && PyDict_GET_SIZE(kw) > 0) {
        names = py::Ref::steal(PyTuple_New(PyDict_GET_SIZE(kw)));
        if (!names) return nullptr;
        PyObject *key, *value;
        Py_ssize_t pos = 0, at = 0;
        while (PyDict_Next(kw, &pos, &key, &value)) {
            // PyDict_Next lends the key but PyTuple_SET_ITEM steals a reference, so one is added
            // first. The values stay borrowed from kw, which outlives the parse.
            Py_INCREF(key);
            PyTuple_SET_ITEM(names.get(), at++, key);
            argv.push_back(value);
        }
    }
    PyObject* slots[1];
    if (!args::parse(kSignature, argv.data(), n, names.get(), slots)) return nullptr;
    std::string text;
    if (!args::convert("description", slots[0], text, args::to_str)) return nullptr;
    auto task = parse(text);
    // Goes through raise_read_failure so that text refused for its nesting raises RecursionError,
    // and other bad text ValueError.
    if (!task) return stack::raise_read_failure(task.error());
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    // The text is parsed before the allocation, so a bad description never leaves an instance
    // whose optional was not constructed but would be destroyed by task_dealloc.
    new (&reinterpret_cast<TaskObject*>(self)->task) std::optional<Task>(std::move(*task));
    return self;
}

PyObject* task_observations(PyObject* self, void*) { return PyLong_FromSize_t(observations(task_of(self))); }

enum class Method { Run, Solved, Episode, Generalization, Damping };

// Plain C++ data with one field in use per method, so that operate can fill it while detached and
// result can turn it into Python objects afterwards.
struct Outcome {
    std::uint32_t count = 0;
    bool solved = false;
    double damping = 0.0;
    std::vector<double> rows;
};

// Makes no Python call of its own, because method runs it detached for native policies. For
// Generalization and Damping the caller must have refused CartPole, or std::get throws.
Outcome operate(Method m, const Task& task, control::Policy& policy, std::uint32_t steps) {
    Outcome out;
    switch (m) {
        case Method::Run:
            out.count = std::visit([&](const auto& t) { return t.run(policy, steps); }, task);
            break;
        case Method::Solved:
            // run returns the number of steps balanced, so reaching the full kSuccessSteps means
            // the policy did not fail within them.
            if (const auto* c = std::get_if<control::CartPole>(&task))
                out.solved = c->run(policy, control::kSuccessSteps) == control::kSuccessSteps;
            else
                out.solved = std::get<control::DoublePole>(task).solved(policy);
            break;
        case Method::Episode: out.rows = episode(task, policy, steps); break;
        case Method::Generalization: out.count = std::get<control::DoublePole>(task).generalization(policy); break;
        case Method::Damping: out.damping = std::get<control::DoublePole>(task).damping_fitness(policy); break;
    }
    return out;
}

PyObject* result(Method m, Outcome& o, const Task& task) {
    switch (m) {
        case Method::Run:
        case Method::Generalization: return PyLong_FromUnsignedLong(o.count);
        case Method::Solved: return PyBool_FromLong(o.solved ? 1 : 0);
        case Method::Damping: return PyFloat_FromDouble(o.damping);
        // Episode alone leaves the switch and is built below as a 2-D array.
        case Method::Episode: break;
    }
    const std::size_t w = state_width(task);
    // An episode without steps still gets its column count, with shape (0, 4) or (0, 6).
    npy_intp dims[2] = {static_cast<npy_intp>(o.rows.size() / w), static_cast<npy_intp>(w)};
    py::Ref array = py::Ref::steal(PyArray_SimpleNew(2, dims, NPY_DOUBLE));
    if (!array) return nullptr;
    if (!o.rows.empty())
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())), o.rows.data(),
                    o.rows.size() * sizeof(double));
    return array.release();
}

template <Method M>
PyObject* method(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    constexpr bool with_steps = M == Method::Run || M == Method::Episode;
    static constexpr args::Param kWith[] = {{"policy", true}, {"steps", true}};
    static constexpr const char* kName = M == Method::Run           ? "run"
                                         : M == Method::Solved      ? "solved"
                                         : M == Method::Episode     ? "episode"
                                         : M == Method::Generalization ? "generalization"
                                                                       : "damping_fitness";
    // kWith lists both parameters, and the span is cut to the policy alone for methods that take
    // no step count.
    static constexpr args::Signature kSignature{kName, std::span<const args::Param>(kWith, with_steps ? 2 : 1)};
    PyObject* slots[2] = {nullptr, nullptr};
    if (!args::parse(kSignature, argv, nargs, kwnames, slots)) return nullptr;
    std::uint32_t steps = 0;
    if constexpr (with_steps) {
        std::uint64_t wide = 0;
        if (!args::convert("steps", slots[1], wide, args::to_u64)) return nullptr;
        // Refused rather than truncated: 4294967296 would otherwise become 0 steps in the cast
        // below.
        if (wide > std::numeric_limits<std::uint32_t>::max()) {
            py::raise(PyExc_OverflowError, "out of range integral type conversion attempted");
            py::add_note_to_current("while processing 'steps'");
            return nullptr;
        }
        steps = static_cast<std::uint32_t>(wide);
    }
    // The run works on its own copy, so nothing in self is read while the interpreter is released.
    Task task = task_of(self);
    // Keeps the std::get calls in operate valid; the test is compiled only into the two methods
    // that DoublePole alone supports.
    if constexpr (M == Method::Generalization || M == Method::Damping) {
        if (std::holds_alternative<control::CartPole>(task))
            return py::raise(PyExc_ValueError, "{} is DoublePole's, not CartPole's", kName);
    }
    PyObject* policy = slots[0];
    std::optional<networks::Driver> driver;
    // The order decides for an object that fits several tests: a native driver or a NEAT evaluator
    // is run natively even if it is also callable. Both are copied or built into driver, which the
    // detached run then uses.
    if (const networks::Driver* d = networks::driver_of(policy)) {
        driver.emplace(*d);
    } else if (neat::is_evaluator(policy)) {
        networks::NeatDriver nd;
        if (!neat::evaluator_driver(policy, nd)) return nullptr;
        driver.emplace(std::move(nd));
    } else if (!PyCallable_Check(policy)) {
        py::Ref r = py::Ref::steal(PyObject_Repr(policy));
        if (!r) return nullptr;
        // text views the string owned by r, so r must live until the message has been formatted.
        std::string_view text;
        if (!py::utf8(r.get(), text)) return nullptr;
        return py::raise(PyExc_TypeError,
                         "a policy is a network's policy, e.g. mlp.policy(weights), a NEAT network's evaluator, e.g. "
                         "network.feed_forward(), or a callable policy(observation, action), not {}",
                         text);
    }
    if (driver) {
        const std::size_t in = networks::driver_inputs(*driver), out = networks::driver_outputs(*driver);
        // Native drivers report their shape, so a mismatch is found before the run. A callable
        // declares none and is not checked here.
        if (in != observations(task) || out != 1)
            return py::raise(PyExc_ValueError, "{} needs a network of {} inputs and 1 output, not {} inputs and {} outputs",
                             task_name(task), observations(task), in, out);
        // Declared outside the inner block so that the interpreter is attached again before the
        // error is raised or the result is built.
        std::expected<Outcome, std::string> done;
        {
            py::Detached detached;
            done = networks::act(*driver, [&](control::Policy& p) { return operate(M, task, p, steps); });
        }
        if (!done) return py::raise(PyExc_ValueError, done.error());
        return result(M, *done, task);
    }
    // Stays attached for the whole run, since each step creates arrays and calls Python.
    Callable callable(policy);
    Outcome done = operate(M, task, callable, steps);
    // A kept exception outranks the outcome: the run was cut short by NaN actions, so its count or
    // rows would not describe the policy.
    if (py::Ref pending = callable.take()) {
        py::restore_exception(std::move(pending));
        return nullptr;
    }
    return result(M, done, task);
}

// The cast goes through a function type without parameters to avoid a warning about incompatible
// function types; the METH_FASTCALL | METH_KEYWORDS flags tell Python the real signature, so they
// must accompany it.
PyCFunction fast(PyObject* (*f)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef kMethods[] = {
    {"run", fast(guard::guarded<method<Method::Run>>), METH_FASTCALL | METH_KEYWORDS,
     "run($self, policy, steps)\n--\n\nThe steps balanced in an episode of at most `steps` steps."},
    {"solved", fast(guard::guarded<method<Method::Solved>>), METH_FASTCALL | METH_KEYWORDS,
     "solved($self, policy)\n--\n\nWhether `policy` solves the task."},
    {"episode", fast(guard::guarded<method<Method::Episode>>), METH_FASTCALL | METH_KEYWORDS,
     "episode($self, policy, steps)\n--\n\nThe state after each step of an episode of at most `steps` steps, a row "
     "each, until the\nstep that failed, included."},
    {"generalization", fast(guard::guarded<method<Method::Generalization>>), METH_FASTCALL | METH_KEYWORDS,
     "generalization($self, policy)\n--\n\nThe starts of the generalization test that `policy` balances for 1000 "
     "steps."},
    {"damping_fitness", fast(guard::guarded<method<Method::Damping>>), METH_FASTCALL | METH_KEYWORDS,
     "damping_fitness($self, policy)\n--\n\nGruau, Whitley and Pyeatt's damping fitness of `policy`."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kGetSet[] = {
    {"observations", guard::guarded<task_observations>, nullptr, const_cast<char*>("The number of variables a policy observes."),
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(guard::guarded<task_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(task_dealloc)},
    {Py_tp_getset, kGetSet},
    {Py_tp_methods, kMethods},
    {Py_tp_doc, const_cast<char*>("Task(description)\n--\n\nA control task of `vx.problems.control`, from its "
                                  "description.")},
    {0, nullptr},
};
PyType_Spec kSpec = {"varnexis._varnexis.Task", sizeof(TaskObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
                     kSlots};

PyObject* type_object = nullptr;

}  // namespace

// A test, not a validation: text that cannot be parsed or is not an object gives false without an
// error. The first type member decides, so a type of 3 gives false even if a later one says
// "balance".
bool describes_balance(std::string_view text) {
    auto value = config::parse(text);
    if (!value || value->kind() != config::BufferedValue::Kind::Object) return false;
    for (const auto& m : value->as_object())
        if (m.key == "type")
            return m.value.kind() == config::BufferedValue::Kind::String && m.value.as_string() == "balance";
    return false;
}

std::expected<std::shared_ptr<const fitness::NativeScore>, std::string> balance_for_run(std::string_view text,
                                                                                       const config::Run& run) {
    auto balance = Balance::parse(text);
    if (!balance) return std::unexpected(std::move(balance.error()));
    // The count is tested first, so that objectives[0] exists in the next check.
    if (run.objectives.size() != 1) return std::unexpected("Balance has one objective: use a single-objective algorithm");
    if (run.objectives[0] != config::Objective::Maximize)
        return std::unexpected("Balance maximizes its fitness: pass objective=\"maximize\" (the default)");
    const std::uint64_t weights = balance->network().parameters();
    // Stays empty for genome kinds other than Real and AdaptiveReal, which are then refused; for
    // those two, the number of bounds is the number of genes.
    std::optional<std::size_t> genes;
    if (const auto* r = std::get_if<config::Genome::Real>(&run.genome.kind)) genes = r->bounds.size();
    if (const auto* a = std::get_if<config::Genome::AdaptiveReal>(&run.genome.kind)) genes = a->bounds.size();
    if (!genes)
        return std::unexpected(fmt::format("Balance needs a Real genome of {} genes, the network's weights", weights));
    if (*genes != weights)
        return std::unexpected(fmt::format("the network has {} weights, but the genome has {} genes", weights, *genes));
    // Shared as const: score changes no member, so holders of the pointer see the same description
    // throughout the run.
    return std::make_shared<const Balance>(std::move(*balance));
}

namespace {

PyObject* balance_evaluate(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr args::Param kParams[] = {{"description", true}, {"genomes", true}};
    static constexpr args::Signature kSignature{"balance_evaluate", kParams};
    PyObject* slots[2];
    if (!args::parse(kSignature, argv, nargs, kwnames, slots)) return nullptr;
    std::string text;
    if (!args::convert("description", slots[0], text, args::to_str)) return nullptr;
    auto* array = reinterpret_cast<PyArrayObject*>(slots[1]);
    // PyArray_Check has to come first, because the other macros read array fields that another
    // object does not have. Contiguity is not demanded, as the copy below follows the strides.
    if (!PyArray_Check(slots[1]) || PyArray_NDIM(array) != 2 || PyArray_TYPE(array) != NPY_DOUBLE ||
        !PyArray_ISNOTSWAPPED(array)) {
        py::raise(PyExc_TypeError, "expected a 2-D float64 NumPy array, got {}", py::type_name(slots[1]));
        py::add_note_to_current("while processing 'genomes'");
        return nullptr;
    }
    auto balance = Balance::parse(text);
    if (!balance) return stack::raise_read_failure(balance.error());
    const auto rows = static_cast<std::size_t>(PyArray_DIM(array, 0));
    const auto columns = static_cast<std::size_t>(PyArray_DIM(array, 1));
    if (columns != balance->network().parameters())
        return py::raise(PyExc_ValueError, "the network has {} weights, but the genomes have {} genes",
                         balance->network().parameters(), columns);
    std::vector<double> genes(rows * columns);
    const char* data = static_cast<const char*>(PyArray_DATA(array));
    // Copies element by element through the strides, so slices and column-major arrays work too. A
    // row-major 3 x 4 array has strides 32 and 8, which puts element (2, 1) at byte 72. The copy
    // also keeps the detached loop away from memory that Python code could change.
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c)
            std::memcpy(&genes[r * columns + c],
                        data + static_cast<npy_intp>(r) * PyArray_STRIDE(array, 0) +
                            static_cast<npy_intp>(c) * PyArray_STRIDE(array, 1),
                        sizeof(double));
    std::vector<double> values(rows);
    {
        // Lives in its own block, so the interpreter is attached again before the result array is
        // created.
        py::Detached detached;
        for (std::size_t r = 0; r < rows; ++r)
            values[r] = balance->score(std::span<const double>(genes).subspan(r * columns, columns));
    }
    npy_intp dims[1] = {static_cast<npy_intp>(rows)};
    py::Ref out = py::Ref::steal(PyArray_SimpleNew(1, dims, NPY_DOUBLE));
    if (!out) return nullptr;
    if (rows > 0)
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.get())), values.data(), rows * sizeof(double));
    return out.release();
}

}  // namespace

PyMethodDef balance_evaluate_method = {
    "balance_evaluate",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<balance_evaluate>)),
    METH_FASTCALL | METH_KEYWORDS,
    "balance_evaluate(description, genomes)\n--\n\nThe fitness of each row of `genomes` for the `Balance` that "
    "`description` (JSON) describes,\nevaluated without the GIL.",
};

PyObject* task_type() {
    // A failed attempt leaves the pointer null, so the next call tries again; on success one
    // reference stays here and the caller receives another.
    if (type_object == nullptr) type_object = PyType_FromSpec(&kSpec);
    if (type_object == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "the Task class could not be made");
        return nullptr;
    }
    Py_INCREF(type_object);
    return type_object;
}

}  // namespace varnexis_py::tasks
