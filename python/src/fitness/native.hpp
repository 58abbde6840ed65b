// The built-in scores that run without the interpreter: the run entry makes
// them from a `problem` description, the fitness bridge calls them. All are
// called detached, from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "genome/binary.hpp"
#include "genome/real.hpp"
#include "multi/scores.hpp"

namespace varnexis_py::fitness {

// A balancing task over the weights of its network.
class NativeScore {
public:
    virtual ~NativeScore() = default;
    // The genome's value; NaN when it has none. Called detached, from any thread.
    virtual double score(std::span<const double> genes) const noexcept = 0;
};

// A built-in multi-objective problem built for N objectives. A genome kind the
// problem does not take gets the failed scores.
template <std::size_t N>
class NativeScores {
public:
    virtual ~NativeScores() = default;
    virtual varnexis::multi::scores::Scores<N> scores(const varnexis::genome::real::Reals& genome) const = 0;
    virtual varnexis::multi::scores::Scores<N> scores(const varnexis::genome::binary::Bits& genome) const = 0;
};

// A multi-objective problem of a run, kept as its description until the
// objective count picks the compiled variant; each run builds it once.
class NativeMulti {
public:
    virtual ~NativeMulti() = default;

    template <std::size_t N>
    std::unique_ptr<const NativeScores<N>> build() const {
        if constexpr (N == 2) return build2();
        else if constexpr (N == 3) return build3();
        else if constexpr (N == 4) return build4();
        else if constexpr (N == 5) return build5();
        else return build6();
    }

private:
    virtual std::unique_ptr<const NativeScores<2>> build2() const = 0;
    virtual std::unique_ptr<const NativeScores<3>> build3() const = 0;
    virtual std::unique_ptr<const NativeScores<4>> build4() const = 0;
    virtual std::unique_ptr<const NativeScores<5>> build5() const = 0;
    virtual std::unique_ptr<const NativeScores<6>> build6() const = 0;
};

}  // namespace varnexis_py::fitness

namespace varnexis_py::fitness {

// The genes of a self-adaptive genome as a real genome, in a buffer of the
// calling thread that keeps its capacity; valid until the thread's next call.
inline const varnexis::genome::real::Reals& as_reals(std::span<const double> genes) {
    thread_local varnexis::genome::real::Reals scratch;
    scratch.genes.assign(genes.begin(), genes.end());
    return scratch;
}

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
