// The module's boundary towards the interpreter. A failed allocation anywhere
// below an entry point (on the calling thread, or on a pool thread and thrown
// again after the join) becomes MemoryError there instead of ending the
// process, and a worker thread that the system refuses to start becomes
// RuntimeError; and a long native step can be stopped by Ctrl-C through an
// interrupt watch that asks the interpreter for pending signals.
#pragma once

#include <atomic>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "interrupt.hpp"
#include "pool.hpp"
#include "py.hpp"

namespace varnexis_py::guard {

namespace detail {

// Every guarded entry records itself when the module is loaded, in a list
// that needs no allocation, so that the module can tell whether a function,
// method or slot it registered goes through the guard.
struct Recorded {
    const void* entry = nullptr;
    const Recorded* next = nullptr;
};

inline const Recorded* recorded = nullptr;

// Runs during the loading of the module, on one thread.
inline bool record(Recorded& node, const void* entry) noexcept {
    node.entry = entry;
    node.next = recorded;
    recorded = &node;
    return true;
}

template <auto F>
struct Entry;

// Not noexcept: a forced unwind of the thread (the interpreter ending a thread
// during finalisation) must pass through; only allocation failures and
// refused pool threads stop here.
template <class R, class... A, R (*F)(A...)>
struct Entry<F> {
    static R call(A... a) {
        // Naming the record here makes every entry whose address is taken record itself.
        (void)&kRecorded;
        try {
            return F(a...);
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
        } catch (const std::length_error&) {
            PyErr_NoMemory();
        } catch (const varnexis::pool::StartFailed& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
        }
        if constexpr (std::is_pointer_v<R>)
            return nullptr;
        else
            return static_cast<R>(-1);
    }

    static inline Recorded node;  // constant-initialised, so that the order of the two does not matter
    static inline const bool kRecorded = record(node, reinterpret_cast<const void*>(&call));
};

}  // namespace detail

// `F` (a function the interpreter calls: a method, a constructor, a slot that
// reports failure with null or -1) with failed allocations turned into
// MemoryError.
template <auto F>
inline constexpr auto guarded = &detail::Entry<F>::call;

// Whether `entry` (a function's, method's or slot's address) is a guarded one.
inline bool is_guarded(const void* entry) noexcept {
    if (entry == nullptr) return false;
    for (const detail::Recorded* r = detail::recorded; r != nullptr; r = r->next)
        if (r->entry == entry) return true;
    return false;
}

// `_guarded(entry, slot=None)`, the module's private function that answers
// `is_guarded` for a registered function, method, getter and setter or slot.
extern PyMethodDef guarded_method;

// The interrupt watch of one call into the module on the current thread: it
// asks the interpreter for pending signals, keeps the exception a signal
// handler raised (KeyboardInterrupt for Ctrl-C) and stops the call's native
// loops. Create and check it attached; the native step may run detached.
class InterruptWatch : public varnexis::interrupt::Watch {
public:
    InterruptWatch() noexcept : Watch(flag_), scope_(this) {}

    // After the native step: true, with the kept exception set again, when the
    // step was stopped.
    bool raise_if_stopped() {
        if (!stopped()) return false;
        if (exception_) py::restore_exception(std::move(exception_));
        else PyErr_SetNone(PyExc_KeyboardInterrupt);
        return true;
    }

protected:
    // Takes the signal handler's exception; called attached.
    virtual void keep(py::Ref exception) { exception_ = std::move(exception); }

    // Pool tasks may run on the watch's own thread and share its frames.
    bool poll() final {
        return py::attached_in_place([&] {
            if (PyErr_CheckSignals() == 0) return false;
            keep(py::fetch_exception());
            return true;
        });
    }

private:
    std::atomic<bool> flag_{false};
    py::Ref exception_;
    varnexis::interrupt::Scope scope_;
};

}  // namespace varnexis_py::guard
