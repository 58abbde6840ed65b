// A continuation over one gradient method: the generational driver around
// `Continuation<M>`, with the two stage callables wired in and the "stages"
// list added to the result. An exception of a stage callable is kept apart
// and wins over everything else the run produced.
#include <memory>
#include <mutex>
#include <utility>

#include "algorithm/continuation.hpp"
#include "control/gradient.hpp"
#include "genes.hpp"
#include "run/dispatch_impl.hpp"
#include "run/generational.hpp"
#include "run/gradient.hpp"
#include "stack.hpp"

namespace varnexis_py::run {

namespace co = varnexis::algorithm::continuation;

// Returns a new dict, or null with the exception set. The chain of inserts stops at the first
// failure, so that failure's exception is the one reported. A NaN best fitness is shown as None.
py::Ref stage_dict(const co::Stage& stage) {
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return {};
    const double best = stage.best.value();
    py::Ref best_value = std::isnan(best) ? py::Ref::borrow(Py_None) : py::Ref::steal(PyFloat_FromDouble(best));
    const char* end = stage.budget_spent ? "generations" : "finished";
    if (!insert(dict.get(), "index", py::Ref::steal(PyLong_FromUnsignedLongLong(stage.index))) ||
        !insert(dict.get(), "generations", py::Ref::steal(PyLong_FromUnsignedLongLong(stage.generations))) ||
        !insert(dict.get(), "evaluations", py::Ref::steal(PyLong_FromUnsignedLongLong(stage.evaluations))) ||
        !insert(dict.get(), "best_fitness", std::move(best_value)) ||
        !insert(dict.get(), "end", py::Ref::steal(PyUnicode_FromString(end))))
        return {};
    return dict;
}

namespace {

// The first exception a stage callable raised. Written by the handlers on
// the engine's thread, read once by the driver after the run.
struct StageError {
    std::mutex lock;
    py::Ref exception;

    bool holds() {
        std::lock_guard guard(lock);
        return static_cast<bool>(exception);
    }
    // Attached: the replaced exception is released here.
    void store(py::Ref e) {
        // Declared outside the locked block so that the old exception is released after the lock
        // is dropped. Releasing a Python object can run Python code, which must not happen while
        // the lock is held.
        py::Ref old;
        {
            std::lock_guard guard(lock);
            old = std::exchange(exception, std::move(e));
        }
    }
    py::Ref take() {
        std::lock_guard guard(lock);
        // Leaves the slot null, so a second take returns nothing.
        return std::exchange(exception, {});
    }
    ~StageError() {
        py::Attached attached;
        // Cleared in the body because members are destroyed after it, when `attached` is already
        // gone. Callable's destructor does the same for the same reason.
        exception = {};
    }
};

// A callable shared by every copy of the continuation; the last copy may go
// while the run is detached, so it attaches to let go.
struct Callable {
    py::Ref object;
    explicit Callable(py::Ref o) : object(std::move(o)) {}
    ~Callable() {
        py::Attached attached;
        object = {};
    }
};

// The user does not see this text: the stored exception replaces the reply at the end of `staged`.
// The error serves to make the engine stop.
varnexis::Error callback_failed(std::string_view setting) {
    return varnexis::Error::invalid_setting(setting, fmt::format("the {} callback raised an exception", setting));
}

template <class M>
struct OnStage {
    std::shared_ptr<StageError> error;
    std::shared_ptr<Callable> callable;

    varnexis::Result<void> operator()(std::uint64_t index, M&) const {
        // A failed stage-end callable ends the run at the next stage's start.
        if (error->holds()) return std::unexpected(callback_failed("on_stage_finished"));
        py::Attached attached;
        py::Ref arg = py::Ref::steal(PyLong_FromUnsignedLongLong(index));
        // A null argument or too little stack skips the call. Each of these paths has to leave a
        // Python exception set, because fetch_exception below collects it as the stage's error.
        py::Ref returned = arg && stack::has_room_for_call()
                               ? py::Ref::steal(PyObject_CallOneArg(callable->object.get(), arg.get()))
                               : py::Ref{};
        // The callable's return value is ignored. It is released before `attached`, as locals go
        // in reverse order of declaration.
        if (returned) return {};
        error->store(py::fetch_exception());
        return std::unexpected(callback_failed("on_stage"));
    }
};

template <class M>
struct OnStageFinished {
    std::shared_ptr<StageError> error;
    std::shared_ptr<Callable> callable;

    void operator()(const co::Stage& stage, const M& method) const {
        // Keeps the first exception: once one is held, the callable is not called again.
        if (error->holds()) return;
        py::Attached attached;
        py::Ref dict = stage_dict(stage);
        py::Ref point;
        if (dict) {
            const auto& individuals = method.population().individuals;
            // The callable gets the first individual's genome as its point, or an empty array when
            // the population is empty.
            point = individuals.empty() ? genes::array(varnexis::genome::real::Reals{})
                                        : genes::array(individuals.front().genome());
        }
        py::Ref returned = point && stack::has_room_for_call()
                               ? py::Ref::steal(PyObject_CallFunctionObjArgs(callable->object.get(), dict.get(),
                                                                              point.get(), nullptr))
                               : py::Ref{};
        // This handler returns nothing, so it can only store the failure. OnStage sees it at the
        // next stage, and after the last stage `staged` finds it.
        if (!returned) error->store(py::fetch_exception());
    }
};

template <class M, class S>
Reply staged(M method, S settings, const config::Continuation& record, Context& context) {
    if (!context.on_stage) return failed("a Continuation needs on_stage");
    // Shared by both handlers and this function, so the exception can still be read here after the
    // continuation holding the handlers has been moved into the run.
    auto error = std::make_shared<StageError>();
    co::ContinuationBuilder<M> builder(std::move(method));
    builder.stages(record.stages);
    builder.on_stage(OnStage<M>{error, std::make_shared<Callable>(context.on_stage)});
    if (record.generations) builder.generations(*record.generations);
    // Keeping only the point means that the method's memory is reset between stages; an absent key
    // leaves the builder's default.
    if (record.keep) builder.reset_memory(*record.keep == config::Keep::Point);
    if (context.on_stage_finished)
        builder.on_stage_finished(OnStageFinished<M>{error, std::make_shared<Callable>(context.on_stage_finished)});
    auto built = std::move(builder).build();
    if (!built) return failed(errors::message(built.error()));

    using A = co::Continuation<M>;
    // A saved continuation has no callbacks: it takes those of this run.
    auto resumed = context.checkpoints.resume(spare_of(*built));
    if (!resumed) return failed(std::move(resumed.error()));
    resumed->set_closures_of(*built);
    { A released = std::move(*built); }

    // A lambda, so that each early return inside still passes the check for a stored exception
    // below.
    auto reply = [&]() -> Reply {
        auto stop = context.stop(true);
        if (!stop) return failed(std::move(stop.error()));
        std::optional<ControlParts<A>> control;
        if (context.control) {
            auto made = control_parts(control::ContinuationSettings<S>(std::move(settings)), *resumed, context);
            if (!made) return std::unexpected(std::move(made.error()));
            control.emplace(std::move(*made));
        }
        // The run hands the algorithm back beside the result, and its finished stages are read
        // from there. A failed run returns before the list is made.
        auto [result, ran] = run_single(std::move(*resumed), std::move(*stop), context, std::move(control));
        if (!result) return result;
        py::Ref stages = py::Ref::steal(PyList_New(0));
        if (!stages) return std::unexpected(Failure::current());
        for (const auto& stage : ran.finished_stages()) {
            py::Ref dict = stage_dict(stage);
            if (!dict || PyList_Append(stages.get(), dict.get()) != 0) return std::unexpected(Failure::current());
        }
        if (!insert(result->get(), "stages", std::move(stages))) return std::unexpected(Failure::current());
        return result;
    }();
    // Checked even when the reply is a success: if on_stage_finished raises in the last stage, no
    // later stage start reports it, and this is where it surfaces.
    if (py::Ref raised = error->take()) return std::unexpected(Failure::python(std::move(raised)));
    return reply;
}

}  // namespace

Reply run_continuation(RealKind::Rep representation, const config::Continuation& record, Context& context) {
    auto inner = gradient_method(representation, *record.algorithm, context);
    if (!inner) return failed(std::move(inner.error()));
    return std::visit(
        [&](auto& method) -> Reply {
            using M = std::decay_t<decltype(method)>;
            // Picks the control settings that match the method held in the variant. The last
            // branch takes every type not named above it, so a gradient method added to the
            // variant needs its own branch or it gets MmaSettings.
            if constexpr (std::is_same_v<M, varnexis::algorithm::first_order::FirstOrder>)
                return staged(std::move(method), control::FirstOrderSettings{}, record, context);
            else if constexpr (std::is_same_v<M, varnexis::algorithm::lbfgsb::Lbfgsb>)
                return staged(std::move(method), control::LbfgsbSettings{}, record, context);
            else
                return staged(std::move(method), control::MmaSettings{}, record, context);
        },
        *inner);
}

}  // namespace varnexis_py::run
