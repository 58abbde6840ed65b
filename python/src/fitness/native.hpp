// A built-in score of real genes that runs without the interpreter (the
// balancing tasks): the run entry makes it, the fitness bridge calls it.
#pragma once

#include <span>

namespace varnexis_py::fitness {

class NativeScore {
public:
    virtual ~NativeScore() = default;
    // The genome's value; NaN when it has none. Called detached, from any thread.
    virtual double score(std::span<const double> genes) const noexcept = 0;
};

}  // namespace varnexis_py::fitness
