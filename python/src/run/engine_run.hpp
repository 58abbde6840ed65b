// The part of a single-objective run that executes detached from the
// interpreter: the engine is built around the algorithm and the fitness
// adapter, configured, run to its end and taken apart, and the algorithm comes
// back whatever the run returned. Every entry into Python from inside (fitness
// calls, the generation observer, the control call) attaches for its own
// length.
#pragma once

#include "numpy.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "engine/engine.hpp"
#include "engine/engine_impl.hpp"
#include "control/slot.hpp"
#include "engine/stop.hpp"
#include "error.hpp"
#include "fitness/control.hpp"
#include "fitness/shared.hpp"
#include "fitness/single.hpp"
#include "py.hpp"
#include "run/context.hpp"
#include "run/generation.hpp"
#include "run/save.hpp"

namespace varnexis_py::run {

// A reference given up while its thread is detached must not be released
// there: it waits on a process-wide list until a detached run re-attaches.
void release_later(py::Ref reference);
// Releases everything on that list; called attached.
void release_pending();

// What a run with a `control` callable adds: the slot behind the handle, the
// handle itself, and the spare that stands in the engine during each call.
template <class A>
struct ControlParts {
    PyObject* callable;  // owned by the run context
    std::shared_ptr<control::SlotOf<A>> slot;
    py::Ref running;
    A spare;
};

// The engine's control callback. It lives inside the engine, which is taken
// apart detached, so its reference to the handle is released later.
template <class A>
class ControlHook {
public:
    ControlHook(ControlParts<A> parts, fitness::Shared& shared)
        : spare_(std::move(parts.spare)),
          shared_(&shared),
          slot_(std::move(parts.slot)),
          running_(std::move(parts.running)),
          callable_(parts.callable) {}
    ControlHook(ControlHook&&) noexcept = default;
    ControlHook& operator=(ControlHook&&) noexcept = default;
    ~ControlHook() { release_later(std::move(running_)); }

    varnexis::Result<void> operator()(A& algorithm, const varnexis::engine::Progress& progress) {
        if (shared_->control(progress, fitness::ControlCall<A>{algorithm, spare_, *slot_, running_.get(), callable_}))
            return {};
        // The recorded Python exception is what the user sees; this only ends the engine's run.
        return std::unexpected(varnexis::Error::invalid_setting("control", "the control raised an exception"));
    }

private:
    std::optional<A> spare_;
    fitness::Shared* shared_;
    std::shared_ptr<control::SlotOf<A>> slot_;
    py::Ref running_;
    PyObject* callable_;
};

template <class A>
struct EngineParts {
    using Genome = typename A::Genome;

    A algorithm;
    fitness::Single<Genome> fitness;
    varnexis::engine::stop::Stop stop_condition;
    fitness::Shared& shared;
    const bool& parallel;
    Context& context;
    std::optional<ControlParts<A>> control;
};

template <class A>
struct EngineResult {
    varnexis::Result<varnexis::engine::Outcome<typename A::Genome>> outcome;
    A algorithm;
};

// Called attached; returns attached.
template <class A>
EngineResult<A> run_engine(EngineParts<A> parts) {
    using varnexis::engine::Engine;
    using Genome = typename A::Genome;
    using Fit = fitness::Single<Genome>;

    EngineResult<A> result = [&] {
        py::Detached detached;
        auto engine = Engine<A, Fit>::make(std::move(parts.algorithm), std::move(parts.fitness))
                          .stop_when(std::move(parts.stop_condition))
                          .stop_flag(parts.shared.failed)
                          .parallel(parts.parallel)
                          .observe(GenerationObserver<Genome>(parts.shared));
        if (parts.control) engine = std::move(engine).control(ControlHook<A>(std::move(*parts.control), parts.shared));
        parts.control.reset();
        // Algorithms without a name in the file format have no checkpoint form.
        if constexpr (checkpoint::tags::Named<A>) {
            if (const auto& path = parts.context.checkpoints.path) {
                const Context& context = parts.context;
                engine = std::move(engine).checkpoint_every(
                    parts.context.checkpoints.every,
                    [&context, &path = *path](const A& algorithm) { return save(context, algorithm, path); });
            }
        }
        auto outcome = engine.run();
        A algorithm = std::move(engine).into_algorithm();
        return EngineResult<A>{std::move(outcome), std::move(algorithm)};
        // The engine goes before the thread re-attaches: nothing it holds may
        // release a Python reference directly.
    }();
    release_pending();
    return result;
}

}  // namespace varnexis_py::run
