#include "fitness/shared.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "pool.hpp"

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
    if (interrupts != nullptr && exception &&
        PyErr_GivenExceptionMatches(exception.get(), PyExc_KeyboardInterrupt) != 0)
        interrupts->stop();
    py::Ref dropped;
    {
        auto lock = lock_attached(error_mutex_);
        if (!error_)
            error_ = std::move(exception);
        else
            dropped = std::move(exception);
        failed->store(true, std::memory_order_relaxed);
    }
    // `dropped` is released here, outside the lock: its release may run Python code.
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
// memory of its frame stack) every time. There is one per pool and helper
// thread, and the first attachment is never released: the interpreter clears
// and frees every thread state it still lists when it is finalised, these
// included, since their threads are detached between calls. Freeing one
// earlier is not safe: from another thread it would leave the owner's record
// of its thread state pointing at freed memory, and on the owner it needs an
// attachment, which a finalising interpreter refuses or answers by ending the
// thread.
void keep_thread_state() {
    if (PyGILState_GetThisThreadState() != nullptr || _Py_IsFinalizing()) return;
    PyGILState_Ensure();
    PyEval_SaveThread();
}

// One parallel generation's job for a helper thread: start the map, wait for
// it, and mark the job done. Its memory belongs to the waiting caller.
struct Job {
    void* context;
    void (*work)(void*);
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
};

// Helper threads outlive the generation that started them: starting a thread
// for every generation cost more than the whole work of a small generation.
// An idle helper sleeps until it is handed the next job; a job that finds no
// idle helper starts a new one, so concurrent runs each get their own.
// Helpers never attach to the interpreter and live until the process ends.
class Helpers {
public:
    // Hands `job` to a helper; throws when no thread can be started.
    void start(Job& job) {
        Helper* helper = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                helper = idle_.back();
                idle_.pop_back();
            }
        }
        if (helper == nullptr) {
            {
                // Room for every helper in the idle list, so that going idle
                // never allocates.
                std::lock_guard lock(mutex_);
                idle_.reserve(++count_);
            }
            auto fresh = std::make_unique<Helper>();
            try {
                std::thread(&Helpers::serve, this, fresh.get()).detach();
            } catch (const std::system_error& e) {
                throw varnexis::pool::StartFailed(e.code().value());
            }
            helper = fresh.release();
        }
        {
            std::lock_guard lock(helper->mutex);
            helper->job = &job;
        }
        helper->wake.notify_one();
    }

private:
    struct Helper {
        std::mutex mutex;
        std::condition_variable wake;
        Job* job = nullptr;
    };

    void serve(Helper* helper) {
        for (;;) {
            Job* job;
            {
                std::unique_lock lock(helper->mutex);
                helper->wake.wait(lock, [&] { return helper->job != nullptr; });
                job = std::exchange(helper->job, nullptr);
            }
            job->work(job->context);
            {
                // Idle again before the caller learns that the job is done,
                // so that its next generation finds this helper free.
                std::lock_guard lock(mutex_);
                idle_.push_back(helper);
            }
            std::lock_guard lock(job->mutex);
            job->done = true;
            job->ready.notify_one();
            // The job's memory may go as soon as the lock is released.
        }
    }

    std::mutex mutex_;
    std::vector<Helper*> idle_;
    std::size_t count_ = 0;
};

Helpers& helpers() {
    static Helpers* h = new Helpers();  // never destroyed: helpers run until exit
    return *h;
}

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
    auto keep = [&](std::exception_ptr e) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = e;
    };

    // Genomes are handed out one at a time to whichever pool thread is free,
    // as a plain thread pool would: fitness calls vary in length, and a thread
    // that got a fixed share of them would hold the generation back.
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> busy{0};
    const std::size_t width = spread(n);
    auto work = [&] {
        try {
            varnexis::pool::for_each_index(width, [&](std::size_t) {
                std::uint64_t mine = 0;
                for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) {
                    // A pool task must not throw: keep the failure for the caller.
                    try {
                        keep_thread_state();  // the body attaches for its call
                        mine += body.call(body.context, i);
                    } catch (abi::__forced_unwind&) {
                        // The interpreter ended this thread inside a Python call at
                        // shutdown; the scheduler cannot unwind one of its threads,
                        // so it waits for the process to end instead.
                        py::wait_for_exit();
                    } catch (...) {
                        keep(std::current_exception());
                    }
                }
                busy.fetch_add(mine, std::memory_order_relaxed);
            });
        } catch (...) {
            keep(std::current_exception());
        }
    };
    Job job{&work, [](void* w) { (*static_cast<decltype(work)*>(w))(); }};

    try {
        helpers().start(job);
    } catch (...) {
        fail_native(std::current_exception());
        return false;
    }

    {
        std::unique_lock lock(job.mutex);
        while (!job.ready.wait_for(lock, std::chrono::milliseconds(50), [&] { return job.done; })) {
            lock.unlock();
            // A pending Ctrl-C becomes the run's error; workers that start
            // afterwards see `failed` and skip the fitness. The map works on
            // this frame, so this thread may not unwind out of it.
            py::attached_in_place([&] {
                if (PyErr_CheckSignals() != 0) fail(current_exception());
            });
            lock.lock();
        }
    }
    busy_ns_.store(busy.load(std::memory_order_relaxed), std::memory_order_relaxed);
    if (failure) {
        fail_native(failure);
        return false;
    }
    return true;
}

}  // namespace varnexis_py::fitness
