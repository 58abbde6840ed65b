#include "stack.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdint>

#include "py.hpp"

namespace varnexis_py::stack {
namespace {

// What must be left at a check: room for everything that runs until the next
// one. One level of a chain of runs, from a run's start to its fitness call,
// takes about 29 KiB (a genetic algorithm's set-up and loop); from the fitness
// call to the next run's start the interpreter takes about 1.3 KiB for a plain
// Python function. A whole run of any algorithm with its Python callbacks,
// painted and measured over the test suite, reached at most 80 KiB below its
// start (a continuation of L-BFGS-B stages), most of them 30 to 65 KiB. The
// margin is three times that, for the user's own code between a call and the
// run it starts and for the exception's way out. A thread with a small stack
// keeps an eighth of it instead, so that a run that is not nested is never
// refused, however small the thread's stack.
constexpr std::size_t kMargin = 256 * 1024;

// The usable range [low, high) of the calling thread's stack and its margin;
// an empty range when the bounds cannot be learned. For the main thread the C
// library derives the low end from the stack's size limit, where the kernel
// stops growing it; for another thread it is the stack the thread was created
// with, its guard page excluded.
struct Bounds {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    std::size_t margin = 0;
};

Bounds learn() noexcept {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return {};
    void* base = nullptr;
    std::size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &base, &size) == 0;
    pthread_attr_destroy(&attributes);
    if (!known || base == nullptr || size == 0) return {};
    const auto low = reinterpret_cast<std::uintptr_t>(base);
    return {low, low + size, std::min(kMargin, size / 8)};
}

}  // namespace

bool has_room(std::string_view doing) {
    // A thread's stack stays where it is for the thread's life.
    thread_local const Bounds bounds = learn();
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // Outside the known range the code runs on a stack switched to by other
    // code (a coroutine library's), whose size is not known here.
    if (here <= bounds.low || here >= bounds.high || here - bounds.low > bounds.margin) return true;
    py::raise(PyExc_RecursionError,
              "maximum recursion depth exceeded {}: less than {} KiB of this thread's stack is left", doing,
              bounds.margin / 1024);
    return false;
}

}  // namespace varnexis_py::stack
