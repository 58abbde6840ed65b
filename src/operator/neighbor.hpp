// Neighbours for local search: the current genome mutated until it differs from
// where it started. A mutation that happens to change nothing (a low rate that
// picks no gene, a genome without variable genes) is applied again, at most 100
// times in all, so that a call always ends.
#pragma once

#include "operator/mutate.hpp"
#include "operator/permutation.hpp"
#include "rng.hpp"

namespace varnexis::operators {

inline constexpr int kNeighborTries = 100;

// The genome types' own equality is the comparison wanted: real values by bit
// pattern (0.0 to -0.0 is a change), bit strings by words and length, the
// self-adaptive step size included.
template <class M, class R, class G>
    requires Mutate<M, R, G>
G neighbor(const M& mutation, const R& representation, const G& genome, rng::StreamRng& rng) {
    G copy = genome;
    for (int tries = 0; tries < kNeighborTries; ++tries) {
        mutation.mutate(representation, copy, rng);
        if (!(copy == genome)) break;
    }
    return copy;
}

// The pairings local search runs, compiled once in neighbor.cpp.
extern template genome::integer::Integers neighbor(const mutate::UniformMutation&, const genome::integer::Integer&,
                                                   const genome::integer::Integers&, rng::StreamRng&);
extern template genome::binary::Bits neighbor(const mutate::BitFlip&, const genome::binary::Binary&,
                                              const genome::binary::Bits&, rng::StreamRng&);
extern template genome::adaptive::AdaptiveReals neighbor(const mutate::SelfAdaptiveMutation&,
                                                         const genome::adaptive::AdaptiveReal&,
                                                         const genome::adaptive::AdaptiveReals&, rng::StreamRng&);

}  // namespace varnexis::operators
