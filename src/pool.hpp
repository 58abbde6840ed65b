// The process-wide worker pool. One arena, created on first parallel use and
// sized by VARNEXIS_NUM_THREADS (a positive integer) or else by the CPUs in the
// process's affinity mask. Parallel maps write result i to slot i, so results
// never depend on the thread count or the scheduling.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "interrupt.hpp"

namespace varnexis::pool {

// The number of worker threads (including the calling thread) of the pool.
std::size_t threads();

// The pool's arena (created on first call; safe from any thread).
tbb::task_arena& arena();

namespace detail {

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
// caller's thread, once every task has ended.
template <class F>
void for_each_index(std::size_t n, F&& body) {
    if (n == 0) return;
    if (n == 1 || threads() == 1) {
        for (std::size_t i = 0; i < n; ++i) body(i);
        return;
    }
    detail::Tasks tasks;
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer cannot see the synchronisation inside the
    // uninstrumented scheduler library, so sanitizer builds fork and join
    // plain threads instead: the same contract, visible to the checker.
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n;) tasks.run(body, i);
    };
    std::vector<std::thread> helpers;
    std::size_t extra = std::min(threads(), n) - 1;
    helpers.reserve(extra);
    for (std::size_t t = 0; t < extra; ++t) helpers.emplace_back(worker);
    worker();
    for (auto& h : helpers) h.join();
    tasks.rethrow();
    return;
#endif
    arena().execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) tasks.run(body, i);
        });
    });
    tasks.rethrow();
}

// The thread count that the environment asks for, or 0 when it asks for none
// (unset, empty, not a positive integer). Exposed for tests.
std::size_t requested_threads(const char* env_value);

}  // namespace varnexis::pool
