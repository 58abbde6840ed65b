// How much of the calling thread's stack is left. A run can be started from a
// Python function that another run calls, and so on with no bound of the
// library's own: every level holds a whole run's frames below the
// interpreter's. The interpreter's recursion limit counts calls, not bytes, and
// may be set high enough to let such a chain reach the end of the stack; and a
// thread may be made with a stack too small for even one run. So the binding
// checks the stack itself where a run starts and before it calls user code,
// and refuses with a RecursionError while there is still room to unwind.
#pragma once

namespace varnexis_py::stack {

// True when the calling thread has room below this call for a whole run (see
// stack.cpp); otherwise false with the RecursionError "maximum recursion depth
// exceeded while starting a run: less than {} KiB of this thread's stack is
// left" set. Called attached.
bool has_room_for_run();

// True when the calling thread has room below this call for user code up to
// its next check; otherwise false with the RecursionError "maximum recursion
// depth exceeded while calling a Python object: ..." set. Called attached.
bool has_room_for_call();

// Both are true on a thread whose stack bounds cannot be learned, and on a
// stack not the thread's own.

}  // namespace varnexis_py::stack
