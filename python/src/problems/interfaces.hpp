// The object interfaces of the two built-in problems whose genes are not
// real: the integer gear-train problem (one objective) and ZDT5 (two
// objectives over bit strings). Every caller that holds a problem chosen at
// run time reaches them through these, beside the core's interfaces of the
// real-gene problems. Header only: the fitness bridge holds them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "genome/binary.hpp"
#include "genome/integer.hpp"
#include "genome/real.hpp"
#include "multi/problems.hpp"
#include "multi/scores.hpp"
#include "problems/problem.hpp"

namespace varnexis_py::problems {

using varnexis::genome::binary::Bits;
using varnexis::genome::integer::Integers;
using varnexis::genome::real::Reals;

class IntegerProblem {
public:
    virtual std::string_view name() const = 0;
    virtual varnexis::genome::integer::Integer integer() const = 0;
    // True when the objective is minimised.
    virtual bool objective() const = 0;
    // NaN for an invalid solution.
    virtual double evaluate(const Integers& genome) const = 0;
    virtual std::optional<varnexis::problems::Optimum<Integers>> optimum() const = 0;
    virtual std::string_view reference() const = 0;
    virtual std::optional<std::string_view> reference_url() const = 0;

    virtual ~IntegerProblem() = default;

protected:
    IntegerProblem() = default;
    IntegerProblem(const IntegerProblem&) = default;
    IntegerProblem& operator=(const IntegerProblem&) = default;
};

template <std::size_t N>
class BinaryMultiProblem {
public:
    virtual std::string_view name() const = 0;
    // The bit count of the genome.
    virtual std::uint64_t binary() const = 0;
    virtual varnexis::multi::scores::Scores<N> evaluate(const Bits& genome) const = 0;
    virtual std::string_view reference() const = 0;
    virtual std::optional<std::string_view> reference_url() const = 0;
    virtual std::uint64_t constraint_count() const = 0;
    virtual varnexis::problems::Constraints constraints(const Bits& genome) const = 0;
    virtual std::optional<varnexis::multi::problems::Front<N>> optimal_front(std::uint64_t points) const = 0;
    virtual std::optional<varnexis::multi::problems::Point<N>> ideal_point() const = 0;
    virtual std::optional<varnexis::multi::problems::Point<N>> nadir_point() const = 0;

    virtual ~BinaryMultiProblem() = default;

protected:
    BinaryMultiProblem() = default;
    BinaryMultiProblem(const BinaryMultiProblem&) = default;
    BinaryMultiProblem& operator=(const BinaryMultiProblem&) = default;
};

}  // namespace varnexis_py::problems
