// The `PrimitiveSet` class: the Python face of one shared, never-changing
// primitive set over `Op`, with the parser of tree texts, the JSON form used
// for pickling, a process-independent hash and value equality.
#pragma once

#include "numpy.hpp"

#include <optional>
#include <string>

#include "py.hpp"
#include "trees/op.hpp"

namespace varnexis_py::trees {

// A new reference to the class, made once per process; null with the exception set.
PyObject* primitive_set_type();

// A new `PrimitiveSet` object around the shared set; null with the exception set.
py::Ref set_object(SetHandle set);
// The shared set of a `PrimitiveSet` object, or null when `object` is not one.
const SetHandle* handle_of(PyObject* object) noexcept;

// The set of a JSON text, or null with ValueError "invalid primitive set: {}" set.
SetHandle set_from_json(std::string_view text);
// The root type's constants as text ("Constants.uniform(-1.0, 1.0)"), if any.
std::optional<std::string> constants_text(const Set& set);

// A constants description (JSON of `vx.gp.Constants`), read and checked;
// nothing with ValueError set.
std::optional<varnexis::gp::primitives::Constants> parse_constants(std::string_view text);
// A sequence that is not a str, as a new list; null with TypeError set.
py::Ref sequence(PyObject* object);

extern PyMethodDef user_primitives_method;

}  // namespace varnexis_py::trees
