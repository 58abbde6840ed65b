// The shape shared by the constrained multi-objective test problems: a
// problem computes its objectives and its inequality values together into
// fixed arrays, and the evaluation folds the values into a violation without
// allocating, while `constraints` hands the same values out as a list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "multi/problems.hpp"

namespace varnexis::multi::problems {

// N objectives and the violation of one evaluation.
template <std::size_t N>
struct Evaluation {
    Point<N> objectives;
    double violation;
};

// N objectives and the C inequality values (satisfied when <= 0) of a genome.
template <std::size_t N, std::size_t C>
struct Terms {
    Point<N> objectives;
    std::array<double, C> values;
};

// Self supplies `terms(genome)` returning Terms<N, C>. The violation is the
// sum of the positive parts in list order; a NaN value keeps it NaN, which
// the adapter then reports as the failed scores.
template <class Self, std::size_t N, std::size_t C>
class ConstrainedBase : public Base<Self, Reals, N> {
public:
    using Value = Evaluation<N>;

    std::uint64_t constraint_count() const noexcept { return C; }

    Value evaluate(const Reals& genome) const {
        const Terms<N, C> t = self().terms(genome);
        return {t.objectives, varnexis::problems::violation_of(t.values, {}, 0.0)};
    }

    Constraints constraints(const Reals& genome) const {
        const Terms<N, C> t = self().terms(genome);
        return {std::vector<double>(t.values.begin(), t.values.end()), {}};
    }

private:
    const Self& self() const noexcept { return static_cast<const Self&>(*this); }
};

// The stop of a constructor given fewer variables than a problem can use.
inline void require_more_variables(std::uint64_t variables, std::size_t objectives, std::string_view name) {
    if (variables <= objectives) internal_error(std::string(name) + " needs more variables than objectives");
}

}  // namespace varnexis::multi::problems
