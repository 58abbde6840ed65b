// The cart-pole tasks for Python: the JSON task description and the Task
// class, which runs a native policy detached from the interpreter or a
// Python callable step by step.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "config/run.hpp"
#include "fitness/native.hpp"
#include "py.hpp"

namespace varnexis_py::tasks {

// A new reference to the class, made once per process; null with the exception set.
PyObject* task_type();

extern PyMethodDef balance_evaluate_method;

// Whether a `problem` text describes a balancing task: an object whose "type" is "balance".
bool describes_balance(std::string_view text);
// The balancing task of a run: parsed and checked against the run's record,
// or the message the run raises.
std::expected<std::shared_ptr<const fitness::NativeScore>, std::string> balance_for_run(std::string_view text,
                                                                                       const config::Run& run);

}  // namespace varnexis_py::tasks
