// How a failed reading of JSON text reaches Python. The readers' callers word
// the failure (the reader's message, alone or inside their own); it is a
// ValueError, or the RecursionError it is when the reading stopped for want
// of stack (see stack_room.hpp).
#pragma once

#include <cstddef>
#include <string_view>

namespace varnexis_py::stack {

// True, with the RecursionError "maximum recursion depth exceeded while
// reading a JSON text: less than {} KiB of this thread's stack is left" set,
// when the reading that failed with `text` stopped for want of stack. Called
// attached, once for each failure.
bool reading_stopped(std::string_view text);

// Sets that RecursionError, or else a ValueError with `text`; returns nullptr,
// for `return raise_read_failure(...)`.
std::nullptr_t raise_read_failure(std::string_view text);

}  // namespace varnexis_py::stack
