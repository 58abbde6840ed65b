// How much of the calling thread's stack is left. A run can be started from a
// Python function that another run calls, and so on with no bound of the
// library's own: every level holds a whole run's frames below the
// interpreter's. The interpreter's recursion limit counts calls, not bytes, and
// may be set high enough to let such a chain reach the end of the stack. So
// the binding checks the stack itself where a run starts and before it calls
// user code, and ends the chain with a RecursionError while there is still
// room to unwind it.
#pragma once

#include <cstddef>
#include <string_view>

namespace varnexis_py::stack {

// True when the calling thread has more than its margin of stack left below
// this call (see stack.cpp); otherwise false with a RecursionError set,
// "maximum recursion depth exceeded " followed by `doing` ("while starting a
// run"). A thread whose stack bounds cannot be learned, or that runs on a
// stack not its own, is never refused. Called attached.
bool has_room(std::string_view doing);

}  // namespace varnexis_py::stack
