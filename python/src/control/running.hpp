// The Python class `Running`: the handle through which a `control` callable
// reads and changes the running algorithm. It holds one share of the run's
// slot and nothing else; every method goes through the slot's lock, so the
// handle may be used from several Python threads at once.
#pragma once

#include <memory>
#include <mutex>

#include "control/slot.hpp"
#include "fitness/shared.hpp"
#include "py.hpp"

namespace varnexis_py::control {

// The binding locks a slot from attached threads: a thread that has to wait
// lets go of the interpreter meanwhile.
struct AttachedLock {
    static std::unique_lock<std::mutex> take(std::mutex& mutex) { return fitness::lock_attached(mutex); }
};

template <class A, class S>
using RunSlot = Slot<A, S, AttachedLock>;

// A new reference to the class, made once per process.
PyObject* running_type();
// A new Running object sharing `slot`; null with the exception set.
py::Ref running_object(std::shared_ptr<AnySlot> slot);

}  // namespace varnexis_py::control
