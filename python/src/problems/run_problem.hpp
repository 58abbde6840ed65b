// A built-in test problem as the fitness of a run: the description is read
// and checked, then checked against the run's configuration (objectives,
// their senses, the genome kind and its size) before anything runs.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "config/run.hpp"
#include "fitness/native.hpp"
#include "problems/interfaces.hpp"
#include "problems/problem.hpp"

namespace varnexis_py::problems {

// Exactly one is set.
struct RunProblem {
    std::shared_ptr<const varnexis::problems::DynProblem> single;
    std::shared_ptr<const IntegerProblem> integer;
    std::shared_ptr<const fitness::NativeMulti> multi;
};

// The problem of a run, or the message the run raises.
std::expected<RunProblem, std::string> for_run(std::string_view text, const config::Run& run);

}  // namespace varnexis_py::problems
