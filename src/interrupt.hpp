// Stopping long native steps early. A loop whose length a user sets (multi-
// start fits, acquisition searches, tree or point generation) asks
// `stop_requested()` between small pieces of work. The embedding installs a
// `Watch` on the thread that entered the library; on that thread the watch
// asks the embedding whether the user wants to stop (Ctrl-C) at most about
// every 20 ms, and any thread working for the same call reads its flag. With
// no watch installed, nothing is ever stopped.
//
// A stopped step returns whatever it has; its caller discards the result,
// since the embedding ends the whole call with the user's interrupt. Nothing
// changes for steps that are not stopped, so results stay bit for bit.
//
// A call made inside another one (a run started by a fitness call of an
// outer run, on whichever thread the pool gave that call) stops with it: a
// watch made while another is current takes that one as its parent and
// counts as stopped once the parent is. The parent's call outlives it, since
// the outer call waits for every call it started.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace varnexis::interrupt {

class Watch {
public:
    // `flag` is the stop flag the watch sets and reads; it may be shared with
    // others who end the same call (a run's own stop flag). The current
    // thread's watch, if any, becomes the parent.
    explicit Watch(std::atomic<bool>& flag) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    virtual ~Watch() = default;

    // True once the call is to stop. Cheap: a flag read and, on the entering
    // thread, a clock read; only there is the embedding asked.
    // Not noexcept: the embedding's check may be unwound by a thread exit.
    bool stop_requested();
    bool stopped() const noexcept {
        return flag_->load(std::memory_order_acquire) || (parent_ != nullptr && parent_->stopped());
    }
    // Whether this watch's own call was stopped, leaving the parent aside.
    bool stopped_here() const noexcept { return flag_->load(std::memory_order_acquire); }
    void stop() noexcept { flag_->store(true, std::memory_order_release); }

protected:
    // Asks the embedding; true when the user wants the call to stop.
    virtual bool poll() = 0;

private:
    std::atomic<bool>* flag_;
    const Watch* parent_;
    std::thread::id owner_;
    std::chrono::steady_clock::time_point last_;
};

// The watch of the current thread, or none.
Watch* current() noexcept;

// Makes `watch` the current thread's watch for the scope's life (the pool's
// tasks carry their caller's watch this way); the previous one comes back at
// its end.
class Scope {
public:
    explicit Scope(Watch* watch) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Watch* previous_;
};

// The current thread's watch asked, or false without one.
inline bool stop_requested() {
    Watch* w = current();
    return w != nullptr && w->stop_requested();
}

// For loops of many short steps (a child bred, a point sampled): the watch
// at every 64th step, only its flag in between, so the clock is read rarely
// and a stop ends the loop on every thread at once.
inline bool stop_requested_at(std::uint64_t step) {
    Watch* w = current();
    if (w == nullptr) return false;
    return step % 64 == 0 ? w->stop_requested() : w->stopped();
}

// Whether the current thread's watch has already stopped the call, without
// asking the embedding: for the driver of a loop after a step that may have
// been cut short.
inline bool stopped() noexcept {
    const Watch* w = current();
    return w != nullptr && w->stopped();
}

}  // namespace varnexis::interrupt
