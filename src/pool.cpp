#include "pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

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
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <tbb/global_control.h>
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

// Decided on first use, without the guard of a function-local static: a
// process forked while another thread held that guard would leave its child
// waiting for it for ever. Threads that find it undecided each decide, and all
// keep the first answer stored.
std::size_t threads() {
    static std::atomic<std::size_t> decided{0};
    std::size_t n = decided.load(std::memory_order_relaxed);
    if (n != 0) return n;
    const std::size_t mine = decide_threads();
    return decided.compare_exchange_strong(n, mine, std::memory_order_relaxed) ? mine : n;
}

namespace {

// Set, before the scheduler is first touched, by the first map that posts
// calls; a forked child inherits it, and then knows that the scheduler's
// state is its parent's.
std::atomic<bool> used{false};
std::atomic<bool> forked_after_use{false};

// Written once, so that maps posting at once do not share a written line.
void mark_used() noexcept {
    if (!used.load(std::memory_order_relaxed)) used.store(true);
}

}  // namespace

bool available() noexcept { return !forked_after_use.load(std::memory_order_relaxed); }

namespace detail {

// What a joint map's caller and its posted calls share. It is counted: the
// caller holds one reference and every posted call another, from its posting
// until it returns, so a call that starts after its map has ended still finds
// the state. A released state is kept for the next map, so that a map
// allocates nothing once the process has warmed up.
struct Joint {
    std::size_t n = 0;
    std::size_t chunk = 1;
    // Read only by a thread that has taken indices below n, which the
    // caller's frame outlives: the caller returns once every call has ended.
    void* context = nullptr;
    JointMap::Body body = nullptr;
    interrupt::Watch* watch = nullptr;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> ended{0};
    std::atomic<std::size_t> started{0};  // posted calls that a thread has begun
    std::atomic<std::size_t> references{0};
    std::mutex mutex;
    std::condition_variable finished;

    // What a posted call does on the thread that runs it.
    void serve() {
        started.fetch_add(1, std::memory_order_relaxed);
        while (take()) {
        }
    }
    // Takes the next chunk and calls the body for it; false when none is left.
    bool take() {
        const std::size_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
        if (begin >= n) return false;
        const std::size_t end = std::min(n, begin + chunk);
        {
            interrupt::Scope scope(watch);
            body(context, begin, end);
        }
        end_calls(end - begin);
        return true;
    }
    // Takes every chunk left without calling the body.
    void drop_rest() {
        for (std::size_t begin; (begin = next.fetch_add(chunk, std::memory_order_relaxed)) < n;)
            end_calls(std::min(n, begin + chunk) - begin);
    }
    // The call that ends the last index wakes the caller. The results are
    // published by the count, which the caller reads with acquire.
    void end_calls(std::size_t count) {
        if (ended.fetch_add(count, std::memory_order_acq_rel) + count != n) return;
        std::lock_guard lock(mutex);
        finished.notify_all();
    }
    bool all_ended() const noexcept { return ended.load(std::memory_order_acquire) == n; }
};

namespace {

// Released states kept for reuse. Only a few maps run at once, so a short
// list serves nearly every map; past it a state is freed.
constexpr std::size_t kKeptStates = 64;
std::mutex kept_mutex;
Joint* kept[kKeptStates];
std::size_t kept_count = 0;

Joint* acquire_state(std::size_t n, std::size_t chunk, void* context, JointMap::Body body) {
    Joint* s = nullptr;
    {
        std::lock_guard lock(kept_mutex);
        if (kept_count > 0) s = kept[--kept_count];
    }
    if (s == nullptr) s = new Joint;
    s->n = n;
    s->chunk = chunk;
    s->context = context;
    s->body = body;
    s->watch = interrupt::current();
    s->next.store(0, std::memory_order_relaxed);
    s->ended.store(0, std::memory_order_relaxed);
    s->started.store(0, std::memory_order_relaxed);
    s->references.store(1, std::memory_order_release);
    return s;
}

// A process that forks while another thread holds the list's lock would
// leave its child unable to start a map: the lock is held across the fork.
void lock_kept() noexcept { kept_mutex.lock(); }
void unlock_kept() noexcept { kept_mutex.unlock(); }
void forked() noexcept {
    unlock_kept();
    if (used.load(std::memory_order_relaxed)) forked_after_use.store(true, std::memory_order_relaxed);
}
[[maybe_unused]] const int fork_handlers = pthread_atfork(lock_kept, unlock_kept, forked);

void hold(Joint* s) noexcept { s->references.fetch_add(1, std::memory_order_relaxed); }

void release(Joint* s) noexcept {
    if (s->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    {
        std::lock_guard lock(kept_mutex);
        if (kept_count < kKeptStates) {
            kept[kept_count++] = s;
            return;
        }
    }
    delete s;
}

// Posts up to `count` calls that take chunks of `state` until none is left;
// returns how many were posted. Posting fewer only leaves more of the work to
// the caller.
std::size_t post(std::size_t count, Joint* state);

}  // namespace
}  // namespace detail

JointMap::JointMap(std::size_t n, std::size_t helpers, void* context, Body body, std::size_t chunk)
    : state_(detail::acquire_state(n, std::max<std::size_t>(chunk, 1), context, body)) {
    const std::size_t chunks = n == 0 ? 0 : (n - 1) / state_->chunk + 1;
    if (helpers > 0 && chunks > 0 && threads() > 1 && available()) {
        try {
            posted_ = detail::post(std::min(helpers, chunks), state_);
        } catch (...) {
            detail::release(state_);
            throw;
        }
    }
}

JointMap::~JointMap() {
    detail::Joint& s = *state_;
    s.drop_rest();
    {
        std::unique_lock lock(s.mutex);
        s.finished.wait(lock, [&] { return s.all_ended(); });
    }
    detail::release(state_);
}

namespace {
// Tells the processor that this thread only waits, which frees resources for
// a sibling hyperthread.
inline void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
}  // namespace

bool JointMap::work_one() { return state_->take(); }

std::size_t JointMap::started() const noexcept { return state_->started.load(std::memory_order_relaxed); }

bool JointMap::wait_for(std::chrono::milliseconds timeout, std::chrono::microseconds spin) {
    detail::Joint& s = *state_;
    // The calls still under way mostly end within microseconds of the
    // caller's own (the chunks are small): a short spin spares the caller
    // a sleep and the wake-up after it.
    const auto spin_until = std::chrono::steady_clock::now() + spin;
    while (!s.all_ended() && std::chrono::steady_clock::now() < spin_until) pause();
    if (s.all_ended()) return true;
    std::unique_lock lock(s.mutex);
    return s.finished.wait_for(lock, timeout, [&] { return s.all_ended(); });
}

void detail::run_chunks(std::size_t n, void* context, void (*body)(void*, std::size_t, std::size_t)) {
    // A few chunks per thread: fine-grained loops pay for the shared counter
    // once per chunk, and a thread that comes free late still finds work.
    const std::size_t chunk = std::max<std::size_t>(1, n / (8 * threads()));
    const std::size_t chunks = (n - 1) / chunk + 1;
    JointMap map(n, std::min(threads() - 1, chunks - 1), context, body, chunk);
    while (map.work_one()) {
    }
    while (!map.wait_for(std::chrono::milliseconds(1000))) {
    }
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

// The stack of a pool thread: as large as the main thread's (the soft stack
// limit), and no smaller than the scheduler's own. A fitness call runs on a
// pool thread as it would on the main thread, nested runs included, and
// should have as deep a stack to do it. The memory is only reserved; pages
// are taken as the stack grows.
std::size_t stack_size() {
    constexpr std::size_t kMainDefault = std::size_t{8} << 20;  // when the limit is unlimited
    constexpr std::size_t kMost = std::size_t{256} << 20;
    std::size_t size = kMainDefault;
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        size = std::min<std::size_t>(limit.rlim_cur, kMost);
    return std::max(size, tbb::global_control::active_value(tbb::global_control::thread_stack_size));
}

// Starts a thread as the scheduler would start its own workers, with the
// stack above, trying again a few times over a few tenths of a second, since
// the system may refuse a thread for a moment.
int start_thread(void* (*routine)(void*), void* argument) {
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) return error;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, stack_size());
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
// Callers never enter the arena: they post calls into it, which needs no
// slot, and work on their own maps on their own stacks. So a thread that
// starts always finds a free slot, no caller waits for one, and no caller's
// stack ever runs the work of another map.
class Pool {
public:
    explicit Pool(std::size_t n) : arena_(static_cast<int>(n), static_cast<unsigned>(n)), wanted_(n) {
        // Where the scheduler may start no worker of its own (one CPU in the
        // affinity mask, or a limit of one thread), it answers the first
        // posted call by starting one anyway, so that posted work always
        // progresses. That worker finds every slot kept for the pool's
        // threads and retries for as long as the process lives, yielding in
        // a loop: an idle process then burns a whole CPU. Allowing the
        // scheduler a worker of its own prevents it; it starts none, since
        // this arena wants none, and no other arena of this library exists.
        if (tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism) < 2)
            parallelism_.emplace(tbb::global_control::max_allowed_parallelism, 2);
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

    std::optional<tbb::global_control> parallelism_;  // made before the arena, kept while it lives
    tbb::task_arena arena_;
    const std::size_t wanted_;
    std::atomic<std::size_t> running_{0};
    std::mutex start_mutex_;
};

// Created on first call; safe from any thread. A child forked while another
// thread is inside this first call inherits its guard taken, but never waits
// for it: the map that makes the call marks the process as a user of the pool
// first, so the child runs every map on its caller.
Pool& pool() {
    static Pool* p = new Pool(threads());  // never destroyed: its threads run until exit
    return *p;
}

}  // namespace
#endif

namespace detail {
namespace {

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer cannot see the synchronisation inside the
// uninstrumented scheduler library, so sanitizer builds run posted calls on
// plain threads instead: the same contract, visible to the checker.
std::size_t post(std::size_t count, Joint* state) {
    mark_used();
    for (std::size_t k = 0; k < count; ++k) {
        hold(state);
        try {
            std::thread([state] {
                state->serve();
                release(state);
            }).detach();
        } catch (const std::exception&) {
            release(state);
            return k;  // the caller takes the indices itself
        }
    }
    return count;
}
#else
// Posted calls that no thread has started yet. While every pool thread is
// busy, maps keep posting calls that will only find their map ended; past
// this many the calls are not posted, so their memory stays bounded.
std::atomic<std::size_t> waiting{0};

std::size_t post(std::size_t count, Joint* state) {
    mark_used();  // before the scheduler is touched
    Pool& p = pool();
    p.start();
    const std::size_t most = 64 * threads();
    for (std::size_t k = 0; k < count; ++k) {
        if (waiting.fetch_add(1, std::memory_order_relaxed) >= most) {
            waiting.fetch_sub(1, std::memory_order_relaxed);
            return k;
        }
        hold(state);
        try {
            p.arena().enqueue([state] {
                waiting.fetch_sub(1, std::memory_order_relaxed);
                state->serve();
                release(state);
            });
        } catch (const std::bad_alloc&) {
            waiting.fetch_sub(1, std::memory_order_relaxed);
            release(state);
            return k;  // the caller takes the indices itself
        }
    }
    return count;
}
#endif

}  // namespace
}  // namespace detail

}  // namespace varnexis::pool
