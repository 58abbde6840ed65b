#include "fitness/shared.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "pool.hpp"
#include "stack.hpp"

namespace varnexis_py::fitness {

std::unique_lock<std::mutex> lock_attached(std::mutex& mutex) {
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        py::Detached detached;
        lock.lock();
    }
    return lock;
}

Converted<py::Ref> invoke(PyObject* callable, PyObject* argument) {
    // The fitness may start a run of its own, and that one another.
    if (!stack::has_room_for_call()) return std::unexpected(current_exception());
    py::Ref returned = py::Ref::steal(PyObject_CallOneArg(callable, argument));
    if (!returned) return std::unexpected(current_exception());
    return returned;
}

Shared::Shared(py::Ref fitness_, Gradient gradient_, bool batch_, bool parallel_, py::Ref on_generation_)
    : gradient(std::move(gradient_)),
      fitness(std::move(fitness_)),
      on_generation(std::move(on_generation_)),
      batch(batch_),
      parallel(parallel_) {}

void Shared::fail(py::Ref exception) {
    const bool interrupted =
        exception && PyErr_GivenExceptionMatches(exception.get(), PyExc_KeyboardInterrupt) != 0;
    py::Ref dropped;
    {
        auto lock = lock_attached(error_mutex_);
        if (!error_)
            error_ = std::move(exception);
        else
            dropped = std::move(exception);
        failed->store(true, std::memory_order_relaxed);
    }
    // Only once the error is recorded: a stopped watch over a clear `failed`
    // flag means a stop from outside the run (see `check_interrupts`).
    if (interrupted && interrupts != nullptr) interrupts->stop();
    // `dropped` is released here, outside the lock: its release may run Python code.
}

void Shared::check_interrupts() {
    if (PyErr_CheckSignals() != 0) {
        fail(current_exception());
    } else if (stopped_from_outside()) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        fail(current_exception());
    }
}

py::Ref Shared::take_error() {
    auto lock = lock_attached(error_mutex_);
    return std::move(error_);
}

bool Shared::has_error() {
    auto lock = lock_attached(error_mutex_);
    return static_cast<bool>(error_);
}

bool Shared::error_pending() const {
    std::lock_guard lock(error_mutex_);
    return static_cast<bool>(error_);
}

void Shared::keep_spare(py::Ref argument) {
    {
        auto lock = lock_attached(spare_mutex_);
        std::swap(spare_, argument);
    }
    // The previous content (normally none) is released here, unlocked.
}

void Shared::fail_native(std::exception_ptr failure) {
    py::Attached attached;
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        py::raise(PyExc_RuntimeError, "a parallel fitness evaluation failed: {}", e.what());
    } catch (...) {
        py::raise(PyExc_RuntimeError, "a parallel fitness evaluation failed");
    }
    fail(current_exception());
}

namespace {

// A pool thread keeps the thread state that its first attachment creates: it
// stays detached between calls, so that attaching for a call takes only the
// interpreter's lock instead of creating and clearing a thread state (and the
// memory of its frame stack) every time. There is one per pool thread, and
// the first attachment is never released: the interpreter clears
// and frees every thread state it still lists when it is finalised, these
// included, since their threads are detached between calls. Freeing one
// earlier is not safe: from another thread it would leave the owner's record
// of its thread state pointing at freed memory, and on the owner it needs an
// attachment, which a finalising interpreter refuses or answers by ending the
// thread.
void keep_thread_state() {
    if (PyGILState_GetThisThreadState() != nullptr || py::finalizing()) return;
    PyGILState_Ensure();
    PyEval_SaveThread();
}

// Whether this is the thread that the interpreter runs signal handlers on:
// the thread that started it, which for the interpreter's own program is the
// process's first thread, whose thread id is the process id. In a forked
// child the only thread is the child's first one, and the interpreter makes it
// its main thread too; so the answer is not kept across calls. (An
// interpreter embedded and started on another thread gets the answer "no":
// its watcher then takes genomes too, as any other caller does.)
bool on_signal_thread() noexcept { return ::gettid() == ::getpid(); }

// How the watcher waits through a short generation. Spinning until its calls
// end spares the wake-up after a sleep, but only while a processor is free
// for the spin: where other work shares the processors, the spin takes one
// from the very pool thread that makes the calls, and the generation then
// lasts until the scheduler hands it back. So the watcher spins only while
// spinning pays: a spin that has not seen the calls end within its length,
// the time it was kept off its processor included, doubles the number of
// short generations that sleep after the pool's own short spin before the
// next try, up to kMostSleeping; a spin that pays halves it. On a quiet
// machine nearly every spin pays and every short generation spins; on busy
// processors one in about a thousand does. This only decides how the
// watcher waits, never which thread makes a call.
class ShortWait {
public:
    static constexpr std::chrono::microseconds kSpin{250};

    // Whether the coming short generation spins.
    bool spins() noexcept {
        const unsigned left = countdown_.load(std::memory_order_relaxed);
        if (left == 0) return true;
        countdown_.store(left - 1, std::memory_order_relaxed);
        return false;
    }
    // Spins through the first wait of `map`, learning whether that paid.
    void spin(varnexis::pool::JointMap& map) {
        const auto start = std::chrono::steady_clock::now();
        const bool ended = map.wait_for(std::chrono::milliseconds(0), kSpin);
        const bool paid = ended && std::chrono::steady_clock::now() - start <= kSpin;
        const unsigned sleeping = sleeping_.load(std::memory_order_relaxed);
        const unsigned next = paid ? sleeping / 2 : std::min(2 * sleeping + 1, kMostSleeping);
        sleeping_.store(next, std::memory_order_relaxed);
        countdown_.store(next, std::memory_order_relaxed);
    }

private:
    static constexpr unsigned kMostSleeping = 1023;
    // Only the process's first thread waits this way, one map at a time;
    // the counters are atomic only so that no other reader could race.
    std::atomic<unsigned> sleeping_{0};
    std::atomic<unsigned> countdown_{0};
};
constinit ShortWait short_wait;

}  // namespace

std::uint64_t Shared::now_ns() noexcept {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Every pool thread that joins a generation costs a wake-up, and while the
// calls hold the interpreter's lock the joined threads mostly hand that lock
// to one another: a generation of short calls runs faster on one thread than
// spread over all of them. So a generation is spread over one thread per
// kGrain of attached call time that the previous generation measured (all of
// them for the first). Which thread makes a call never changes its result.
std::size_t Shared::spread(std::size_t n) const noexcept {
    constexpr std::uint64_t kGrain = 100'000;  // ns
    const std::size_t most = std::min(n, varnexis::pool::threads());
    const std::uint64_t busy = busy_ns_.load(std::memory_order_relaxed);
    if (busy == kUnmeasured) return most;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(busy / kGrain, 1, most));
}

bool Shared::map_parallel(std::size_t n, IndexBody body) {
    std::mutex failure_mutex;
    std::exception_ptr failure;  // the first C++ failure of the map
    std::atomic<std::uint64_t> busy{0};

    // One genome, on whichever thread takes it. Nothing may be thrown out of
    // it: other threads may be working on this frame.
    auto one = [&](std::size_t i) {
        try {
            keep_thread_state();  // the body attaches for its call
            busy.fetch_add(body.call(body.context, i), std::memory_order_relaxed);
        } catch (abi::__forced_unwind&) {
            // The interpreter ended this thread inside a Python call at
            // shutdown; the frames of the map cannot be unwound under the
            // other threads, so it waits for the process to end instead.
            py::wait_for_exit();
        } catch (...) {
            std::lock_guard lock(failure_mutex);
            if (!failure) failure = std::current_exception();
        }
    };

    // Genomes are handed out one at a time to whichever thread is free, as a
    // plain thread pool would: fitness calls vary in length, and a thread
    // that got a fixed share of them would hold the generation back.
    //
    // The thread that Python runs signal handlers on leaves the calls to the
    // pool and only watches for signals: a Ctrl-C raised inside the user's
    // fitness could be swallowed there (a bare `except:`), and a long call
    // would hold the check back while the pool went on starting calls. Any
    // other thread takes genomes too, so the generation ends even when no
    // pool thread is free, as when every one of them is inside a fitness
    // call that runs a parallel run of its own, directly or on a thread it
    // joins. The watcher too takes genomes while no pool thread has come to
    // its map, and a map that got no pool call at all is done by its caller.
    const bool watcher = on_signal_thread();
    const std::size_t spread_over = spread(n);
    // A generation spread over fewer threads than the pool has is short, and
    // may leave a processor free: the watcher then spins through it instead
    // of sleeping, while that pays (see ShortWait).
    const bool spin = watcher && spread_over < varnexis::pool::threads() && short_wait.spins();
    std::optional<varnexis::pool::JointMap> map;
    try {
        map.emplace(n, watcher ? spread_over : spread_over - 1, &one,
                    [](void* context, std::size_t begin, std::size_t end) {
                        for (std::size_t i = begin; i != end; ++i) (*static_cast<decltype(one)*>(context))(i);
                    });
    } catch (...) {
        fail_native(std::current_exception());
        return false;
    }
    // A pending Ctrl-C becomes the run's error; calls that start afterwards
    // see `failed` and skip the fitness. It is looked for while this thread
    // waits for the others' calls and, when it makes calls itself, between
    // them.
    constexpr auto kCheckEvery = std::chrono::milliseconds(50);
    auto checked = std::chrono::steady_clock::now();
    auto work_until = [&](auto enough) {
        while (!enough() && map->work_one()) {
            const auto now = std::chrono::steady_clock::now();
            if (now - checked < kCheckEvery && !stopped_from_outside()) continue;
            checked = now;
            py::attached_in_place([&] { check_interrupts(); });
        }
    };
    if (!watcher || map->posted() == 0) work_until([] { return false; });
    if (spin) short_wait.spin(*map);
    while (!map->wait_for(kCheckEvery)) {
        py::attached_in_place([&] { check_interrupts(); });
        checked = std::chrono::steady_clock::now();
        // No pool thread has come to the map for a whole step: every one is
        // busy elsewhere, perhaps in calls that wait for what this map's
        // calls do. The watcher takes genomes itself until the pool does.
        if (watcher && map->started() == 0) work_until([&] { return map->started() > 0; });
    }
    map.reset();

    busy_ns_.store(busy.load(std::memory_order_relaxed), std::memory_order_relaxed);
    if (failure) {
        fail_native(failure);
        return false;
    }
    return true;
}

}  // namespace varnexis_py::fitness
