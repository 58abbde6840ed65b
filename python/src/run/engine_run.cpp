#include "run/engine_run.hpp"

#include <atomic>
#include <new>
#include <utility>

namespace varnexis_py::run {

namespace {

// A reference waiting for its release. The list takes no lock: a thread
// detached from the interpreter queues references on it at any moment, and a
// process forked while that thread held a lock would leave its child holding
// it for ever, so that the child's first run waited at its end.
struct Pending {
    py::Ref reference;
    Pending* next;
};

// Trivially destroyed: a release may be queued during interpreter shutdown,
// after static destructors have run.
std::atomic<Pending*> pending{nullptr};

}  // namespace

void release_later(py::Ref reference) {
    if (!reference) return;
    auto* entry = new (std::nothrow) Pending{std::move(reference), nullptr};
    if (entry == nullptr) {
        // Kept for ever rather than dropped detached, which is not safe.
        [[maybe_unused]] PyObject* kept = reference.release();
        return;
    }
    entry->next = pending.load(std::memory_order_relaxed);
    while (!pending.compare_exchange_weak(entry->next, entry, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

void release_pending() {
    // Taken newest first, released oldest first, as they were queued.
    Pending* oldest = nullptr;
    for (Pending* entry = pending.exchange(nullptr, std::memory_order_acquire); entry != nullptr;) {
        Pending* next = entry->next;
        entry->next = oldest;
        oldest = entry;
        entry = next;
    }
    // Released here, attached: a release may run Python code.
    while (oldest != nullptr) {
        Pending* next = oldest->next;
        delete oldest;
        oldest = next;
    }
}

}  // namespace varnexis_py::run
