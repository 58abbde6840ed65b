/*
 * Compiles the three pairings that the header declares extern, so that other files link to these
 * copies instead of building their own. A pairing missing from both lists is still instantiated
 * where it is used; one removed only here can fail at link time.
 */
#include "operator/neighbor.hpp"

namespace varnexis::operators {

template genome::integer::Integers neighbor(const mutate::UniformMutation&, const genome::integer::Integer&,
                                            const genome::integer::Integers&, rng::StreamRng&);
template genome::binary::Bits neighbor(const mutate::BitFlip&, const genome::binary::Binary&,
                                       const genome::binary::Bits&, rng::StreamRng&);
template genome::adaptive::AdaptiveReals neighbor(const mutate::SelfAdaptiveMutation&,
                                                  const genome::adaptive::AdaptiveReal&,
                                                  const genome::adaptive::AdaptiveReals&, rng::StreamRng&);

}  // namespace varnexis::operators
