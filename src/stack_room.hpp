// How much of the calling thread's stack is left. The JSON readers take one
// more level of calls for every array or object they enter, and the Python
// binding keeps room before a run and before each call into user code; all of
// them ask here. A reading that stops for want of stack fails like any other
// reading, with the mark below set, and the binding raises that failure as the
// RecursionError it is.
#pragma once

#include <cstddef>
#include <string_view>

namespace varnexis::stack {

// The bytes between this call and the low end of the calling thread's stack;
// the largest size_t on a thread whose stack bounds cannot be learned, and on
// a stack not the thread's own.
std::size_t room_left() noexcept;

// Whether the calling thread has room for the reader to go one level deeper
// (see stack_room.cpp). When it has not, `refuse_nesting` marks this thread's
// reading as stopped for want of stack and gives the failure's message,
// "maximum recursion depth exceeded while reading a JSON text: less than {}
// KiB of this thread's stack is left" (also `refuse_nesting_text`).
bool room_to_nest() noexcept;
std::string_view refuse_nesting() noexcept;
std::string_view refuse_nesting_text() noexcept;

// True once, and the mark taken, when the calling thread's last reading
// stopped for want of stack and `message` words that failure (the reader's
// message, alone or inside its caller's).
bool take_nesting_refusal(std::string_view message) noexcept;

}  // namespace varnexis::stack
