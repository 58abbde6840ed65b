// The per-generation `control` call: the algorithm is lent to the run's
// Running handle for exactly the length of the Python call, while a spare
// copy made once per run holds its place in the engine, and comes back with
// every change made through the handle, whether the callable returned or
// raised.
#pragma once

#include "numpy.hpp"

#include <optional>
#include <utility>

#include "control/slot.hpp"
#include "engine/progress.hpp"
#include "error.hpp"
#include "fitness/shared.hpp"
#include "py.hpp"
#include "run/generation.hpp"
#include "stack.hpp"

namespace varnexis_py::fitness {

template <class A>
struct ControlCall {
    A& algorithm;             // the engine's algorithm place
    std::optional<A>& spare;  // present between calls
    control::SlotOf<A>& slot;
    PyObject* running;        // the run's one Running object
    PyObject* callable;
};

template <class A>
bool Shared::control(const varnexis::engine::Progress& progress, ControlCall<A> call) {
    py::Attached attached;
    // An exception recorded earlier in the run ends it; the control is not
    // called again, and that is no failure of this call.
    if (has_error()) return true;

    py::Ref generation = py::Ref::steal(PyLong_FromUnsignedLongLong(progress.generation));
    py::Ref evaluations = py::Ref::steal(PyLong_FromUnsignedLongLong(progress.evaluations));
    py::Ref seconds = py::Ref::steal(PyFloat_FromDouble(progress.elapsed.as_seconds()));
    if (!generation || !evaluations || !seconds) {
        fail(py::fetch_exception());
        return false;
    }
    const auto* best = call.algorithm.best();
    if (best == nullptr) varnexis::internal_error("a best individual after a tell");
    run::State state = run::single_state(call.algorithm.population(), *best, progress, *this);
    if (!state) {
        fail(std::move(state.error()));
        return false;
    }

    // Lend the algorithm: the spare stands in the engine's place meanwhile.
    if (!call.spare) varnexis::internal_error("the spare is back after each call");
    A lent = std::exchange(call.algorithm, std::move(*call.spare));
    call.spare.reset();
    call.slot.fill(std::move(lent));

    py::Ref exception;
    {
        py::Ref arguments = py::Ref::steal(PyTuple_Pack(7, call.running, generation.get(), evaluations.get(),
                                                        seconds.get(), (*state)[0].get(), (*state)[1].get(),
                                                        (*state)[2].get()));
        py::Ref returned;
        if (arguments && stack::has_room_for_call())
            returned = py::Ref::steal(PyObject_Call(call.callable, arguments.get(), nullptr));
        if (!returned) {
            exception = py::fetch_exception();
            if (!exception) {
                PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
                exception = py::fetch_exception();
            }
        }
        // The return value means nothing: only on_generation can stop a run.
    }

    std::optional<A> back = call.slot.take();
    if (!back) varnexis::internal_error("the algorithm stays in its slot");
    call.spare.emplace(std::exchange(call.algorithm, std::move(*back)));

    if (exception) {
        fail(std::move(exception));
        return false;
    }
    return true;
}

}  // namespace varnexis_py::fitness
