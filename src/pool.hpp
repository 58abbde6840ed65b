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

// How many threads work on one parallel map. The pool has this many threads
// (none when it is 1: every map then runs on its caller); a map's caller that
// works on the map too takes the place of one of them, and one that only
// watches over it (the thread that handles the user's signals) leaves the
// map to all of them.
std::size_t threads();

// False in a process forked from one that had used the pool. Only the thread
// that forked lives on in the child; the pool's threads do not, and what the
// scheduler kept of them (threads it counts as running, queued calls, its
// locks) cannot be used again there. So the child never touches the
// scheduler: every map of the child, and of its own children, runs on its
// caller alone, with the same results. A process forked before any parallel
// map keeps a pool of its own.
bool available() noexcept;

// Thrown by `for_each_index` on its caller when the system refuses one of the
// pool's threads; the map is then not done. The threads started so far are
// kept, and the next parallel map tries again to start the others.
class StartFailed : public std::system_error {
public:
    explicit StartFailed(int error)
        : std::system_error(error, std::generic_category(), "could not start a worker thread") {}
};

namespace detail {

// What crosses a task boundary of the pool: the caller's interrupt watch goes
// into each task, and a failure of the body comes back out to the caller
// after the join (a failed allocation is the only one the library lets
// through; anything else is kept too, as a pool thread has nowhere to throw
// it). Once one task has failed, the tasks still to start are skipped.
class Tasks {
public:
    Tasks() noexcept : watch_(interrupt::current()) {}

    template <class F>
    void run(F& body, std::size_t begin, std::size_t end) {
        if (failed_.load(std::memory_order_relaxed)) return;
        interrupt::Scope scope(watch_);
        try {
            for (std::size_t i = begin; i != end; ++i) body(i);
        } catch (const std::exception&) {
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

// Calls body(context, begin, end) over chunks that cover [0, n) once, on the
// calling thread and on pool threads as they come free, and returns when all
// are done.
void run_chunks(std::size_t n, void* context, void (*body)(void*, std::size_t, std::size_t));

struct Joint;

}  // namespace detail

// Calls body(i) for every i in [0, n) on the pool and returns when all are
// done. Safe from any thread, from several callers at once, and nested inside
// another pool task or inside a thread that such a task joins: the caller
// works through the indices itself and never waits for a pool thread to come
// free, so every map ends even when every pool thread is busy. The body
// returns no errors through exceptions; only a failed allocation may escape
// it, and it is thrown again here, on the caller's thread, once every task
// has ended. Throws `StartFailed` when the pool's threads cannot be started;
// nothing has run then.
template <class F>
void for_each_index(std::size_t n, F&& body) {
    if (n == 0) return;
    if (n == 1 || threads() == 1 || !available()) {
        for (std::size_t i = 0; i < n; ++i) body(i);
        return;
    }
    struct Call {
        F& body;
        detail::Tasks tasks;
    } call{body, {}};
    detail::run_chunks(n, &call, [](void* context, std::size_t begin, std::size_t end) {
        auto& c = *static_cast<Call*>(context);
        c.tasks.run(c.body, begin, end);
    });
    call.tasks.rethrow();
}

// A map whose caller works on it too. Its indices are handed out in chunks
// from a shared counter: to the caller, and to up to `helpers` calls posted
// to the pool, which join in as pool threads come free. Nobody waits for a
// pool thread to start, only for calls already under way, so the map ends
// even when every pool thread is busy in a call that waits on a map of its
// own (a fitness call that starts a parallel run, directly or from a thread
// it joins); and no thread ever runs another map's work on its own stack.
// The map's state is owned jointly with the posted calls: one that starts
// after the map has ended finds no index left and returns. Each call carries
// the caller's interrupt watch.
//
// The body must not throw.
class JointMap {
public:
    // Calls body(context, i) for every i in [begin, end).
    using Body = void (*)(void* context, std::size_t begin, std::size_t end);

    // Starts the map of `body` over [0, n) in chunks of `chunk` indices (at
    // least one). Throws `StartFailed` when the pool's threads cannot be
    // started; nothing has run then.
    JointMap(std::size_t n, std::size_t helpers, void* context, Body body, std::size_t chunk = 1);
    // Takes the indices nobody has taken yet, without calling the body for
    // them, and waits for the calls under way.
    ~JointMap();
    JointMap(const JointMap&) = delete;
    JointMap& operator=(const JointMap&) = delete;

    // How many calls were posted to the pool. With none, nobody but the
    // caller will work on the map.
    std::size_t posted() const noexcept { return posted_; }
    // How many of the posted calls a pool thread has started so far. While
    // none has, every pool thread is busy elsewhere.
    std::size_t started() const noexcept;
    // Takes the next chunk and calls the body for it on this thread; false
    // once every index has been taken.
    bool work_one();
    // Waits up to `timeout` for the calls of other threads, spinning for the
    // first `spin` of it; true once every call has ended.
    bool wait_for(std::chrono::milliseconds timeout, std::chrono::microseconds spin = kSpin);
    static constexpr std::chrono::microseconds kSpin{20};

private:
    detail::Joint* state_;
    std::size_t posted_ = 0;
};

// The thread count that the environment asks for, or 0 when it asks for none
// (unset, empty, not a positive integer). Exposed for tests.
std::size_t requested_threads(const char* env_value);

}  // namespace varnexis::pool
