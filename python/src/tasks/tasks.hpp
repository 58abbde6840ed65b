// The cart-pole tasks for Python: the JSON task description and the Task
// class, which runs a native policy detached from the interpreter or a
// Python callable step by step.
#pragma once

#include "py.hpp"

namespace varnexis_py::tasks {

// A new reference to the class, made once per process; null with the exception set.
PyObject* task_type();

}  // namespace varnexis_py::tasks
