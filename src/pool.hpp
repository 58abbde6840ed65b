// The process-wide worker pool. One arena, created on first parallel use and
// sized by VARNEXIS_NUM_THREADS (a positive integer) or else by the CPUs in the
// process's affinity mask. Parallel maps write result i to slot i, so results
// never depend on the thread count or the scheduling.
//
// The pool starts all its threads itself, on the calling thread, before the
// first parallel map runs, and keeps them until the process ends: a thread
// that the system refuses (no memory left for its stack, a cap on threads)
// is reported to that caller as `StartFailed`, and no thread is ever started
// in the middle of a map, where a refusal could neither be reported nor
// recovered from.
//
// The scheduler itself stays in pool.cpp: its headers are large, and nearly
// every unit reaches this one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#include "interrupt.hpp"

namespace varnexis::pool {

// The number of worker threads (including the calling thread) of the pool.
std::size_t threads();

// Thrown by `for_each_index` on its caller when the system refuses one of the
// pool's threads; the map is then not done. The threads started so far are
// kept, and the next parallel map tries again to start the others.
class StartFailed : public std::system_error {
public:
    explicit StartFailed(int error)
        : std::system_error(error, std::generic_category(), "could not start a worker thread") {}
};

namespace detail {
// Calls body(context, i) for every i in [0, n) on the pool's arena and
// returns when all are done.
void run_indices(std::size_t n, void* context, void (*body)(void*, std::size_t));

// What crosses a task boundary of the pool: the caller's interrupt watch goes
// into each task, and a failed allocation (the only exception the library
// lets through) comes back out to the caller after the join. Once one task
// has failed, the tasks still to start are skipped.
class Tasks {
public:
    Tasks() noexcept : watch_(interrupt::current()) {}

    template <class F>
    void run(F& body, std::size_t i) {
        if (failed_.load(std::memory_order_relaxed)) return;
        interrupt::Scope scope(watch_);
        try {
            body(i);
        } catch (const std::bad_alloc&) {
            keep(std::current_exception());
        } catch (const std::length_error&) {
            keep(std::current_exception());
        }
    }
    void rethrow() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void keep(std::exception_ptr e) noexcept {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(e);
        failed_.store(true, std::memory_order_relaxed);
    }

    interrupt::Watch* watch_;
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::exception_ptr failure_;
};

}  // namespace detail

// Calls body(i) for every i in [0, n) on the pool and returns when all are
// done. Safe from a non-pool thread, from several callers at once, and nested
// inside another pool task. The body returns no errors through exceptions;
// only a failed allocation may escape it, and it is thrown again here, on the
// caller's thread, once every task has ended. Throws `StartFailed` when the
// pool's threads cannot be started.
template <class F>
void for_each_index(std::size_t n, F&& body) {
    if (n == 0) return;
    if (n == 1 || threads() == 1) {
        for (std::size_t i = 0; i < n; ++i) body(i);
        return;
    }
    struct Call {
        F& body;
        detail::Tasks tasks;
    } call{body, {}};
    detail::run_indices(n, &call, [](void* context, std::size_t i) {
        auto& c = *static_cast<Call*>(context);
        c.tasks.run(c.body, i);
    });
    call.tasks.rethrow();
}

namespace detail {
struct Joint;
}

// A map whose caller works on it too. Its indices are taken one at a time
// from a shared counter: by the caller, and by up to `helpers` calls posted
// to the pool, which join in as pool threads come free. The caller never
// waits for a pool thread to start, only for calls already under way, so the
// map ends even when every pool thread is busy in a call that waits on a map
// of its own (a fitness call that starts a parallel run, directly or from a
// thread it joins). The map's state is owned jointly with the posted calls:
// one that starts after the map has ended finds no index left and returns.
// Each call carries the caller's interrupt watch.
//
// Unlike `for_each_index`, the body must not throw.
class JointMap {
public:
    using Body = void (*)(void* context, std::size_t i);

    // Starts the map of body(context, i) over [0, n). Throws `StartFailed`
    // when the pool's threads cannot be started; nothing has run then.
    JointMap(std::size_t n, std::size_t helpers, void* context, Body body);
    // Takes the indices nobody has taken yet, without calling the body for
    // them, and waits for the calls under way.
    ~JointMap();
    JointMap(const JointMap&) = delete;
    JointMap& operator=(const JointMap&) = delete;

    // Takes the next index and calls the body for it on this thread; false
    // once every index has been taken.
    bool work_one();
    // Waits up to `timeout` for the calls of other threads; true once every
    // call has ended.
    bool wait_for(std::chrono::milliseconds timeout);

private:
    std::shared_ptr<detail::Joint> state_;
};

// The thread count that the environment asks for, or 0 when it asks for none
// (unset, empty, not a positive integer). Exposed for tests.
std::size_t requested_threads(const char* env_value);

}  // namespace varnexis::pool
