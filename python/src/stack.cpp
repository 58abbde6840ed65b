#include "stack.hpp"

#include <cstddef>
#include <string_view>

#include "py.hpp"
#include "read_failure.hpp"
#include "stack_room.hpp"

namespace varnexis_py::stack {
namespace {

// What must be left at each check, in fixed bytes: a run needs the same room
// whatever the size of the thread's stack. Measured by painting the stack
// below each run's start and reading how far the paint was overwritten when
// the run ended, over the whole Python test suite and a short run of every
// algorithm on every genome kind, with the release module (g++ 12, -O2,
// x86-64):
// - a run's own frames reach at most 60 KiB below its start at a call into
//   user code (a continuation of L-BFGS-B stages; L-BFGS-B itself 52 KiB, every
//   other algorithm 17 to 38 KiB), and at most 79 KiB counting the user's code
//   below that call (NumPy arithmetic in a fitness takes up to 20 KiB);
// - reading a configuration or a problem description nested to the reader's
//   depth limit takes 98 KiB before the run's first check;
// - from a call into a plain Python function to the start of the run that it
//   starts, the interpreter takes 1.3 KiB.
// With the checks left out, the smallest Python thread on which a run
// completes is 32 to 72 KiB (the continuation), and 104 KiB for a
// configuration at the reader's depth limit.
// A call into user code keeps 64 KiB, room for the user's code up to its next
// check and for the error raised there. A run's start keeps 192 KiB: twice
// the reader at its limit, and more than the deepest call plus a call's room
// (60 + 64 KiB), so that a run which starts is not refused later by its own
// calls. A thread whose stack is smaller than that refuses every run (Python
// allows stacks of 32 KiB); a Python thread of 256 KiB leaves about 248 KiB to
// a run it starts.
//
// Under AddressSanitizer every frame carries guard zones around its locals:
// the same runs reach 138 KiB at a call and 164 KiB in all, and the readers
// 535 KiB at their depth limit. The start keeps 224 KiB, more than the
// deepest call plus a call's room, but not room for a reader at that limit,
// so that a run still starts on a 256 KiB thread. The user's code, outside the
// module, is not instrumented: a call keeps the same room.
constexpr std::size_t kCallRoom = 64 * 1024;
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kRunRoom = 224 * 1024;
#else
constexpr std::size_t kRunRoom = 192 * 1024;
#endif

bool has_room(std::size_t room, std::string_view doing) {
    if (varnexis::stack::room_left() > room) return true;
    py::raise(PyExc_RecursionError,
              "maximum recursion depth exceeded {}: less than {} KiB of this thread's stack is left", doing,
              room / 1024);
    return false;
}

}  // namespace

bool has_room_for_run() { return has_room(kRunRoom, "while starting a run"); }

bool has_room_for_call() { return has_room(kCallRoom, "while calling a Python object"); }

bool reading_stopped(std::string_view text) {
    if (!varnexis::stack::take_nesting_refusal(text)) return false;
    py::raise(PyExc_RecursionError, varnexis::stack::refuse_nesting_text());
    return true;
}

std::nullptr_t raise_read_failure(std::string_view text) {
    if (!reading_stopped(text)) py::raise(PyExc_ValueError, text);
    return nullptr;
}

}  // namespace varnexis_py::stack
