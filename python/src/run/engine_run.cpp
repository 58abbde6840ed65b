#include "run/engine_run.hpp"

#include <mutex>
#include <vector>

namespace varnexis_py::run {

namespace {

struct Pending {
    std::mutex mutex;
    std::vector<py::Ref> references;
};

// Made on first use and never destroyed: a release may be queued during
// interpreter shutdown, after static destructors would have run.
Pending& pending() {
    static Pending* list = new Pending;
    return *list;
}

}  // namespace

void release_later(py::Ref reference) {
    if (!reference) return;
    Pending& p = pending();
    std::lock_guard lock(p.mutex);
    p.references.push_back(std::move(reference));
}

void release_pending() {
    std::vector<py::Ref> taken;
    {
        Pending& p = pending();
        auto lock = fitness::lock_attached(p.mutex);
        taken.swap(p.references);
    }
    // Released here, attached and outside the lock: a release may run Python code.
}

}  // namespace varnexis_py::run
