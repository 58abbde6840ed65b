// A built-in score of real genes that runs without the interpreter (the
// balancing tasks): the run entry makes it, the fitness bridge calls it.
#pragma once

#include <cstddef>
#include <span>

namespace varnexis_py::fitness {

class NativeScore {
public:
    virtual ~NativeScore() = default;
    // The genome's value; NaN when it has none. Called detached, from any thread.
    virtual double score(std::span<const double> genes) const noexcept = 0;
};

}  // namespace varnexis_py::fitness

namespace varnexis::gp::tree {
class Tree;
}

namespace varnexis_py::fitness {

// A built-in score of trees (the regression and Boolean problem objects given
// as a tree run's fitness): one value, the error, or two, the error and the
// size. Read-only; called detached, from any thread.
class TreeScore {
public:
    virtual ~TreeScore() = default;
    virtual std::size_t count() const noexcept = 0;
    // Fills the first `count()` places of `out`; false when the error can't be computed.
    virtual bool values(const varnexis::gp::tree::Tree& tree, std::span<double> out) const = 0;
};

}  // namespace varnexis_py::fitness
