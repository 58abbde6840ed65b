#include "pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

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

namespace detail {

// What a joint map's caller and its posted calls share.
struct Joint {
    Joint(std::size_t n_, void* context_, JointMap::Body body_) noexcept
        : n(n_), context(context_), body(body_), watch(interrupt::current()) {}

    const std::size_t n;
    // Read only by a thread that has taken an index below n, which the
    // caller's frame outlives: the caller returns once every call has ended.
    void* const context;
    const JointMap::Body body;
    interrupt::Watch* const watch;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> ended{0};
    std::mutex mutex;
    std::condition_variable finished;

    bool take() {
        const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= n) return false;
        {
            interrupt::Scope scope(watch);
            body(context, i);
        }
        end();
        return true;
    }
    // The last call to end wakes the caller. Its results are published by
    // the count, which the caller reads with acquire.
    void end() {
        if (ended.fetch_add(1, std::memory_order_acq_rel) + 1 != n) return;
        std::lock_guard lock(mutex);
        finished.notify_all();
    }
    bool all_ended() const noexcept { return ended.load(std::memory_order_acquire) == n; }
};

namespace {
// Posts up to `count` calls that take indices of `state` until none is left.
// Posting fewer only leaves more of the work to the caller.
void post(std::size_t count, const std::shared_ptr<Joint>& state);
}  // namespace

}  // namespace detail

JointMap::JointMap(std::size_t n, std::size_t helpers, void* context, Body body)
    : state_(std::make_shared<detail::Joint>(n, context, body)) {
    if (helpers > 0 && n > 1 && threads() > 1) detail::post(std::min(helpers, n - 1), state_);
}

JointMap::~JointMap() {
    detail::Joint& s = *state_;
    while (s.next.fetch_add(1, std::memory_order_relaxed) < s.n) s.end();
    std::unique_lock lock(s.mutex);
    s.finished.wait(lock, [&] { return s.all_ended(); });
}

bool JointMap::work_one() { return state_->take(); }

bool JointMap::wait_for(std::chrono::milliseconds timeout) {
    detail::Joint& s = *state_;
    if (s.all_ended()) return true;
    std::unique_lock lock(s.mutex);
    return s.finished.wait_for(lock, timeout, [&] { return s.all_ended(); });
}

#if !defined(__SANITIZE_THREAD__)
namespace {

// Makes the allocations that a thread would otherwise make the first time it
// reads a thread-local variable of this library or of the C++ runtime: the C
// library sets such blocks up lazily and ends the whole process when it finds
// no memory for one. A pool thread makes them as it starts, so that none is
// left for later, when a map may have used up the memory.
void touch_thread_locals() {
    [[maybe_unused]] interrupt::Watch* volatile watch = interrupt::current();
    [[maybe_unused]] volatile int unwinding = std::uncaught_exceptions();
}

// Starts a thread as the scheduler would start its own workers: with the
// scheduler's stack size, and trying again a few times over a few tenths of
// a second, since the system may refuse a thread for a moment.
int start_thread(void* (*routine)(void*), void* argument) {
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) return error;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    const std::size_t stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
    if (stack > 0) pthread_attr_setstacksize(&attributes, stack);
    int error = EAGAIN;
    pthread_t id;
    for (int attempt = 0; attempt < 20 && error == EAGAIN; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(attempt));
        error = pthread_create(&id, &attributes, routine, argument);
    }
    pthread_attr_destroy(&attributes);
    return error;
}

// The arena, and the threads that serve it. Left to itself the scheduler
// starts its workers lazily, from whichever thread happens to hand out work:
// a refused thread then ends the process (thrown on a worker) or leaves the
// arena unable to take more work (thrown halfway through its bookkeeping).
// So every slot of the arena is kept for threads that enter it themselves,
// the scheduler starts none, and the pool starts its own, which enter the
// arena and wait there, taking its tasks, for as long as the process lives.
// Callers enter the arena only once all of them are in, so a thread that
// starts always finds a free slot.
class Pool {
public:
    explicit Pool(std::size_t n) : arena_(static_cast<int>(n), static_cast<unsigned>(n)), wanted_(n - 1) {
        arena_.initialize();
    }

    // Starts the threads that are not running yet; throws `StartFailed` (or a
    // failed allocation) on the first that cannot start, keeping the others.
    void start() {
        if (running_.load(std::memory_order_acquire) == wanted_) return;
        std::lock_guard lock(start_mutex_);
        while (running_.load(std::memory_order_relaxed) < wanted_) {
            Launch launch(this);
            if (int error = start_thread(&Pool::serve, &launch); error != 0) throw StartFailed(error);
            {
                std::unique_lock wait(launch.mutex);
                launch.ready.wait(wait, [&] { return launch.done; });
            }
            if (launch.failure) std::rethrow_exception(launch.failure);
            running_.fetch_add(1, std::memory_order_release);
        }
    }

    tbb::task_arena& arena() noexcept { return arena_; }

private:
    // A thread being started tells its starter whether it is in the arena.
    struct Launch {
        explicit Launch(Pool* p) noexcept : pool(p) {}

        Pool* pool;
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        std::exception_ptr failure;

        // The thread's last touch of the launch: its starter may return, and
        // the launch go, as soon as the lock is released.
        void report(std::exception_ptr e) noexcept {
            std::lock_guard lock(mutex);
            failure = std::move(e);
            done = true;
            ready.notify_one();
        }
    };

    static void* serve(void* argument) {
        auto* launch = static_cast<Launch*>(argument);
        Pool& pool = *launch->pool;
        const std::thread::id self = std::this_thread::get_id();
        try {
            touch_thread_locals();
            pool.arena_.execute([&] {
                // A thread that found no slot would have this run by another
                // thread of the arena, which must not be kept here.
                if (std::this_thread::get_id() != self) throw StartFailed(EAGAIN);
                tbb::task_group_context context(tbb::task_group_context::isolated);
                tbb::task_group group(context);
                // Never run: while it is pending, waiting for the group keeps
                // this thread in the arena, taking the tasks of its callers.
                tbb::task_handle held = group.defer([] {});
                std::exchange(launch, nullptr)->report(nullptr);
                group.wait();
            });
        } catch (...) {
            // Once in the arena, only a forced unwind of the thread gets here.
            if (launch == nullptr) throw;
            launch->report(std::current_exception());
        }
        return nullptr;
    }

    tbb::task_arena arena_;
    const std::size_t wanted_;
    std::atomic<std::size_t> running_{0};
    std::mutex start_mutex_;
};

// Created on first call; safe from any thread.
Pool& pool() {
    static Pool* p = new Pool(threads());  // never destroyed: its threads run until exit
    return *p;
}

}  // namespace
#endif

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
    std::exception_ptr refused;
    try {
        for (std::size_t t = 0; t < extra; ++t) helpers.emplace_back(worker);
    } catch (...) {
        // The helpers already started stop after their task in hand and are
        // joined before the failure is reported.
        refused = std::current_exception();
        next.store(n);
    }
    if (!refused) worker();
    for (auto& h : helpers) h.join();
    if (refused) {
        try {
            std::rethrow_exception(refused);
        } catch (const std::system_error& e) {
            throw StartFailed(e.code().value());
        }
    }
#else
    Pool& p = pool();
    p.start();
    p.arena().execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) body(context, i);
        });
    });
#endif
}

namespace detail {
namespace {

#if defined(__SANITIZE_THREAD__)
// Plain threads, as for the maps above: the checker sees what they share.
void post(std::size_t count, const std::shared_ptr<Joint>& state) {
    for (std::size_t k = 0; k < count; ++k) {
        try {
            std::thread([state] {
                while (state->take()) {
                }
            }).detach();
        } catch (const std::exception&) {
            return;  // the caller takes the indices itself
        }
    }
}
#else
// Posted calls that no thread has started yet. While every pool thread is
// busy, maps keep posting calls that will only find their map ended; past
// this many the calls are not posted, so their memory stays bounded.
std::atomic<std::size_t> waiting{0};

void post(std::size_t count, const std::shared_ptr<Joint>& state) {
    Pool& p = pool();
    p.start();
    const std::size_t most = 64 * threads();
    for (std::size_t k = 0; k < count; ++k) {
        if (waiting.fetch_add(1, std::memory_order_relaxed) >= most) {
            waiting.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
        try {
            p.arena().enqueue([state] {
                waiting.fetch_sub(1, std::memory_order_relaxed);
                while (state->take()) {
                }
            });
        } catch (const std::bad_alloc&) {
            waiting.fetch_sub(1, std::memory_order_relaxed);
            return;  // the caller takes the indices itself
        }
    }
}
#endif

}  // namespace
}  // namespace detail

}  // namespace varnexis::pool
