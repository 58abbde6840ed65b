// The process-wide worker pool. One arena, created on first parallel use and
// sized by VARNEXIS_NUM_THREADS (a positive integer) or else by the CPUs in the
// process's affinity mask. Parallel maps write result i to slot i, so results
// never depend on the thread count or the scheduling.
//
// The scheduler itself stays in pool.cpp: its headers are large, and nearly
// every unit reaches this one.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace varnexis::pool {

// The number of worker threads (including the calling thread) of the pool.
std::size_t threads();

namespace detail {
// Calls body(context, i) for every i in [0, n) on the pool's arena and
// returns when all are done.
void run_indices(std::size_t n, void* context, void (*body)(void*, std::size_t));
}  // namespace detail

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
    using Body = std::remove_reference_t<F>;
    detail::run_indices(n, const_cast<void*>(static_cast<const void*>(std::addressof(body))),
                        [](void* context, std::size_t i) { (*static_cast<Body*>(context))(i); });
}

// The thread count that the environment asks for, or 0 when it asks for none
// (unset, empty, not a positive integer). Exposed for tests.
std::size_t requested_threads(const char* env_value);

}  // namespace varnexis::pool
