// The process-wide worker pool. One arena, created on first parallel use and
// sized by VARNEXIS_NUM_THREADS (a positive integer) or else by the CPUs in the
// process's affinity mask. Parallel maps write result i to slot i, so results
// never depend on the thread count or the scheduling.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace varnexis::pool {

// The number of worker threads (including the calling thread) of the pool.
std::size_t threads();

// The pool's arena (created on first call; safe from any thread).
tbb::task_arena& arena();

// Calls body(i) for every i in [0, n) on the pool and returns when all are
// done. Safe from a non-pool thread, from several callers at once, and nested
// inside another pool task. The body must not throw.
template <class F>
void for_each_index(std::size_t n, F&& body) {
    if (n == 0) return;
    if (n == 1 || threads() == 1) {
        for (std::size_t i = 0; i < n; ++i) body(i);
        return;
    }
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer cannot see the synchronisation inside the
    // uninstrumented scheduler library, so sanitizer builds fork and join
    // plain threads instead: the same contract, visible to the checker.
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n;) body(i);
    };
    std::vector<std::thread> helpers;
    std::size_t extra = std::min(threads(), n) - 1;
    helpers.reserve(extra);
    for (std::size_t t = 0; t < extra; ++t) helpers.emplace_back(worker);
    worker();
    for (auto& h : helpers) h.join();
    return;
#endif
    arena().execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
        });
    });
}

// The thread count that the environment asks for, or 0 when it asks for none
// (unset, empty, not a positive integer). Exposed for tests.
std::size_t requested_threads(const char* env_value);

}  // namespace varnexis::pool
