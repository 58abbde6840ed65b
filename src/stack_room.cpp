#include "stack_room.hpp"

#include <pthread.h>

#include <cstdint>
#include <limits>

namespace varnexis::stack {
namespace {

// What must be left where a reader goes one level deeper: room for one more
// level's frames, for the work at the deepest level (a string, a number, a
// failure's message) and for the way back out. A level of the binding's
// reader takes about 0.73 KiB (g++ 12, -O2, x86-64); with the check at each
// level, readers of every kind of text at the depth limit, on Python threads
// of 32 to 128 KiB and at several starting depths, never crashed with 1 KiB
// kept and did with 0.5 KiB. 4 KiB keeps four times that, and costs a text
// about five levels of what a thread could hold. Under AddressSanitizer every
// frame carries guard zones (a level takes about 4.2 KiB, the reader at its
// limit 535 KiB instead of 98), so the room grows with it.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kNestRoom = 32 * 1024;
constexpr std::string_view kNestRefused =
    "maximum recursion depth exceeded while reading a JSON text: less than 32 KiB of this thread's stack is left";
#else
constexpr std::size_t kNestRoom = 4 * 1024;
constexpr std::string_view kNestRefused =
    "maximum recursion depth exceeded while reading a JSON text: less than 4 KiB of this thread's stack is left";
#endif

// The usable range [low, high) of the calling thread's stack; an empty range
// when the bounds cannot be learned. For the main thread the C library derives
// the low end from the stack's size limit, where the kernel stops growing it;
// for another thread it is the stack the thread was created with, its guard
// page excluded.
struct Bounds {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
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
    return {low, low + size};
}

// Set by a reading that stopped for want of stack, until the binding raises
// that failure.
thread_local bool nesting_refused = false;

}  // namespace

std::size_t room_left() noexcept {
    // A thread's stack stays where it is for the thread's life.
    thread_local const Bounds bounds = learn();
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // Outside the known range the code runs on a stack switched to by other
    // code (a coroutine library's), whose size is not known here.
    if (here <= bounds.low || here >= bounds.high) return std::numeric_limits<std::size_t>::max();
    return here - bounds.low;
}

bool room_to_nest() noexcept { return room_left() > kNestRoom; }

std::string_view refuse_nesting() noexcept {
    nesting_refused = true;
    return kNestRefused;
}

std::string_view refuse_nesting_text() noexcept { return kNestRefused; }

bool take_nesting_refusal(std::string_view message) noexcept {
    if (!nesting_refused || message.find(kNestRefused) == std::string_view::npos) return false;
    nesting_refused = false;
    return true;
}

}  // namespace varnexis::stack
