// A value made on first use and kept for the life of the process, for values
// that take a while to make and are not always needed.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace varnexis {

// A function-local static would make the value under a guard that the making
// thread holds: a process forked while another thread was making it would
// leave its child waiting for that guard for ever at its first use. This one
// has no guard. Threads that find the value unmade each make it, and all keep
// the first one stored, so `make` must give the same value every time.
// Declared `static` inside a function it is constant-initialised and never
// destroyed, so it needs no guard of its own; the value is never freed.
template <class T>
class MadeOnce {
public:
    template <class Make>
    const T& get(Make&& make) {
        if (const T* value = value_.load(std::memory_order_acquire)) return *value;
        auto made = std::make_unique<const T>(std::forward<Make>(make)());
        const T* stored = nullptr;
        if (value_.compare_exchange_strong(stored, made.get(), std::memory_order_acq_rel, std::memory_order_acquire))
            return *made.release();
        return *stored;
    }

private:
    std::atomic<const T*> value_{nullptr};
};

}  // namespace varnexis
