#include "py.hpp"

#include <unistd.h>

namespace varnexis_py::py {
namespace {

// How many detached scopes the finalising thread has open on this thread.
thread_local int finalising_detached = 0;

}  // namespace

void wait_for_exit() noexcept {
    for (;;) ::pause();
}

void wait_if_shut_out() noexcept {
    if (finalising_detached == 0 && shut_out()) wait_for_exit();
}

void enter_finalising_detached() noexcept { ++finalising_detached; }
void leave_finalising_detached() noexcept { --finalising_detached; }

bool add_note(PyObject* exception, std::string_view text) {
    Ref note = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!note) return false;
    Ref result = Ref::steal(PyObject_CallMethod(exception, "add_note", "O", note.get()));
    return static_cast<bool>(result);
}

void add_note_to_current(std::string_view text) {
    Ref exception = fetch_exception();
    if (!exception) return;
    if (!add_note(exception.get(), text)) return;  // the note's own failure is now the current exception
    restore_exception(std::move(exception));
}

}  // namespace varnexis_py::py
