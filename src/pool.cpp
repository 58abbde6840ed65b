#include "pool.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace varnexis::pool {
namespace {

std::size_t affinity_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::size_t>(n);
    }
    unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? hw : 1;
}

std::size_t decide_threads() {
    std::size_t asked = requested_threads(std::getenv("VARNEXIS_NUM_THREADS"));
    return asked > 0 ? asked : affinity_cpus();
}

}  // namespace

std::size_t requested_threads(const char* v) {
    if (v == nullptr || *v == '\0') return 0;
    std::size_t n = 0;
    const char* end = v + std::strlen(v);
    auto r = std::from_chars(v, end, n);
    if (r.ec != std::errc() || r.ptr != end || n == 0) return 0;
    // More threads than this only wastes memory; an absurd request is capped.
    return n > 4096 ? 4096 : n;
}

std::size_t threads() {
    static const std::size_t n = decide_threads();
    return n;
}

namespace {

// Created on first call; safe from any thread.
tbb::task_arena& arena() {
    static tbb::task_arena* a = [] {
        auto* arena = new tbb::task_arena(static_cast<int>(threads()));
        arena->initialize();
        return arena;
    }();
    return *a;
}

}  // namespace

void detail::run_indices(std::size_t n, void* context, void (*body)(void*, std::size_t)) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer cannot see the synchronisation inside the
    // uninstrumented scheduler library, so sanitizer builds fork and join
    // plain threads instead: the same contract, visible to the checker.
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n;) body(context, i);
    };
    std::vector<std::thread> helpers;
    std::size_t extra = std::min(threads(), n) - 1;
    helpers.reserve(extra);
    for (std::size_t t = 0; t < extra; ++t) helpers.emplace_back(worker);
    worker();
    for (auto& h : helpers) h.join();
#else
    arena().execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) body(context, i);
        });
    });
#endif
}

}  // namespace varnexis::pool
