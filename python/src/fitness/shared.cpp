#include "fitness/shared.hpp"

#include <cxxabi.h>

#include <chrono>
#include <condition_variable>
#include <new>
#include <system_error>
#include <thread>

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

bool Shared::map_parallel(std::size_t n, IndexBody body) {
    // The completion channel: the helper thread marks it done on every way
    // out, so the wait below ends as soon as the helper has finished.
    struct Channel {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        std::exception_ptr failure;  // the first C++ failure of the map
        void keep(std::exception_ptr e) {
            std::lock_guard lock(mutex);
            if (!failure) failure = e;
        }
    } channel;

    auto helper = [&channel, body, n] {
        try {
            varnexis::pool::for_each_index(n, [&](std::size_t i) {
                // A pool task must not throw: keep the failure for the caller.
                try {
                    body.call(body.context, i);
                } catch (abi::__forced_unwind&) {
                    // The interpreter ended this thread inside a Python call at
                    // shutdown; the scheduler cannot unwind one of its threads,
                    // so it waits for the process to end instead.
                    py::wait_for_exit();
                } catch (...) {
                    channel.keep(std::current_exception());
                }
            });
        } catch (...) {
            channel.keep(std::current_exception());
        }
        std::lock_guard lock(channel.mutex);
        channel.done = true;
        channel.ready.notify_one();
    };

    std::thread thread;
    try {
        thread = std::thread(helper);
    } catch (...) {
        fail_native(std::current_exception());
        return false;
    }

    {
        std::unique_lock lock(channel.mutex);
        while (!channel.ready.wait_for(lock, std::chrono::milliseconds(50), [&] { return channel.done; })) {
            lock.unlock();
            {
                py::Attached attached;
                // A pending Ctrl-C becomes the run's error; workers that start
                // afterwards see `failed` and skip the fitness.
                if (PyErr_CheckSignals() != 0) fail(current_exception());
            }
            lock.lock();
        }
    }
    thread.join();
    if (channel.failure) {
        fail_native(channel.failure);
        return false;
    }
    return true;
}

}  // namespace varnexis_py::fitness
