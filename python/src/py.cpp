#include "py.hpp"

namespace varnexis_py::py {

bool add_note(PyObject* exception, std::string_view text) noexcept {
    Ref note = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!note) return false;
    Ref result = Ref::steal(PyObject_CallMethod(exception, "add_note", "O", note.get()));
    return static_cast<bool>(result);
}

void add_note_to_current(std::string_view text) noexcept {
    Ref exception = fetch_exception();
    if (!exception) return;
    if (!add_note(exception.get(), text)) return;  // the note's own failure is now the current exception
    restore_exception(std::move(exception));
}

}  // namespace varnexis_py::py
