// `run`, the entry of every optimisation run: it reads and checks the
// configuration and its companions, builds the fitness bridge and the run
// context, picks the path by genome kind and hands back the path's result
// dict or raises its failure.
#pragma once

#include "py.hpp"

namespace varnexis_py::run {

extern PyMethodDef run_method;

}  // namespace varnexis_py::run
