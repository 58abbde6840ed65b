// The last stage of every single-objective run: resume or keep the algorithm,
// build the stop condition and the fitness adapter, run the engine detached,
// and report the first stored Python exception, an engine error or the
// result dict.
#pragma once

#include "numpy.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>
#include <utility>

#include "compact.hpp"
#include "control/running.hpp"
#include "engine/engine.hpp"
#include "engine/stop.hpp"
#include "errors.hpp"
#include "failure.hpp"
#include "fitness/single.hpp"
#include "genes.hpp"
#include "py.hpp"
#include "run/context.hpp"
#include "run/engine_run.hpp"
#include "run/generation.hpp"

namespace varnexis_py::run {

using Reply = std::expected<py::Ref, Failure>;

// Sets `key` to `value` in `dict`, taking the value over; false with the
// Python exception set when the value is null or the insertion fails.
bool insert(PyObject* dict, const char* key, py::Ref value);

// The common keys of a single-objective result, in their order: "best_genome"
// (already converted by the caller), "best_fitness", "violation",
// "generations", "evaluations", "seconds", "stop_reason". A new dict, or null
// with the exception set.
py::Ref result_dict(py::Ref best_genome, const std::optional<varnexis::fitness::Fitness>& best,
                    std::uint64_t generations, std::uint64_t evaluations, const varnexis::engine::Duration& elapsed,
                    varnexis::engine::stop::Reason reason);

template <class G>
Reply outcome_dict(const varnexis::engine::Outcome<G>& outcome, const fitness::Shared& shared) {
    py::Ref dict = result_dict(shared.object_of(outcome.best.genome()), outcome.best.fitness, outcome.generation,
                               outcome.evaluations, outcome.elapsed, outcome.reason);
    if (!dict) return std::unexpected(Failure::current());
    return dict;
}

// Hands the algorithm to the detached run and reports. Shared by every
// single-objective driver; called attached, returns attached.
template <class A>
std::pair<Reply, A> run_single(A algorithm, varnexis::engine::stop::Stop stop, Context& context,
                               std::optional<ControlParts<A>> control = std::nullopt) {
    using Genome = typename A::Genome;
    // The built-in evaluation sources are chosen here, before the Python
    // fitness, as they arrive.
    auto adapter = context.problem           ? fitness::Single<Genome>::problem(context.problem, context.fitness)
                   : context.integer_problem ? fitness::Single<Genome>::integer(context.integer_problem, context.fitness)
                   : context.tree_fitness    ? fitness::Single<Genome>::trees(context.tree_fitness, context.fitness)
                   : context.native          ? fitness::Single<Genome>::native(context.native, context.fitness)
                                             : fitness::Single<Genome>::python(context.fitness);
    EngineResult<A> ran = run_engine(EngineParts<A>{std::move(algorithm), std::move(adapter), std::move(stop),
                                                    context.fitness, context.parallel, context,
                                                    std::move(control)});
    // The first Python exception of the run wins over whatever the engine
    // returned: the fitness's, a callback's or a Ctrl-C.
    if (py::Ref stored = context.fitness.take_error())
        return {std::unexpected(Failure::python(std::move(stored))), std::move(ran.algorithm)};
    if (!ran.outcome) return {std::unexpected(errors::engine_error(ran.outcome.error())), std::move(ran.algorithm)};
    return {outcome_dict(*ran.outcome, context.fitness), std::move(ran.algorithm)};
}

// A second value of the algorithm for the engine's place during control
// calls; it is never read. Algorithms whose caches make them move-only are
// copied through their stored form, once per run.
template <class A>
A spare_of(const A& algorithm) {
    if constexpr (std::is_copy_constructible_v<A>) {
        return algorithm;
    } else {
        const std::vector<std::uint8_t> bytes = varnexis::compact::encode(algorithm);
        varnexis::compact::Reader reader(bytes);
        auto copy = A::read(reader);
        if (!copy)
            varnexis::internal_error(std::string("an algorithm reads back its own stored form: ") +
                                     std::string(varnexis::compact::text(copy.error())));
        return std::move(*copy);
    }
}

// The slot (empty), the run's one Running handle and the spare copy of the
// algorithm; the settings adapter moves into the slot. Called attached.
template <class A, class S>
std::expected<ControlParts<A>, Failure> control_parts(S settings, const A& algorithm, Context& context) {
    auto slot = std::make_shared<control::RunSlot<A, S>>(std::move(settings));
    py::Ref running = control::running_object(slot);
    if (!running) return std::unexpected(Failure::current());
    return ControlParts<A>{context.control.get(), std::move(slot), std::move(running), spare_of(algorithm)};
}

// The driver for an algorithm A and its settings adapter S (kept for the
// control slot; without a `control` callable it is dropped).
template <class A, class S>
Reply generational(A algorithm, S settings, Context& context) {
    // Resuming comes before the stop condition is read, so that a run whose
    // resume file and stop settings are both wrong reports the resume file.
    auto resumed = [&]() -> std::expected<A, std::string> {
        // Algorithms without a name in the file format (built only by tests
        // over core operators) have no checkpoint form.
        if constexpr (checkpoint::tags::Named<A>) return context.checkpoints.resume(std::move(algorithm));
        else return std::move(algorithm);
    }();
    if (!resumed) return std::unexpected(Failure::message(std::move(resumed.error())));
    auto stop = context.stop(true);
    if (!stop) return std::unexpected(Failure::message(std::move(stop.error())));
    std::optional<ControlParts<A>> control;
    if (context.control) {
        auto made = control_parts(std::move(settings), *resumed, context);
        if (!made) return std::unexpected(std::move(made.error()));
        control.emplace(std::move(*made));
    }
    return run_single(std::move(*resumed), std::move(*stop), context, std::move(control)).first;
}

}  // namespace varnexis_py::run
