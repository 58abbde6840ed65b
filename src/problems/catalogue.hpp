// The catalogue of every single-objective test problem over real genomes, in
// the one fixed order in which the problem names are listed.
#pragma once

#include <memory>
#include <vector>

#include "problems/problem.hpp"

namespace varnexis::problems {

// The 71 problems, boxed, as new values: the classic functions (the scalable
// ones at their customary sizes), the CEC 2006 suite with the equality
// tolerance 0.0001, then the engineering designs.
std::vector<std::unique_ptr<DynProblem>> all();

}  // namespace varnexis::problems
