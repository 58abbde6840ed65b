// The module functions that expose the built-in test problems to Python:
// evaluation, constraint values, information, optimal fronts, the design
// variables of the problems with discrete variables, and the catalogues' names.
#pragma once

#include "py.hpp"

namespace varnexis_py::problems {

extern PyMethodDef problem_info_method;
extern PyMethodDef evaluate_method;
extern PyMethodDef constraints_method;
extern PyMethodDef optimal_front_method;
extern PyMethodDef problem_names_method;
extern PyMethodDef design_method;
extern PyMethodDef multi_problem_names_method;

}  // namespace varnexis_py::problems
