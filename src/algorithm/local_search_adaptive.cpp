// Local search over self-adaptive real genomes, whose move is a core mutation, compiled once.
#include "algorithm/local_search_impl.hpp"

namespace varnexis::algorithm::local_search {

template class LocalSearch<genome::adaptive::AdaptiveReal, operators::mutate::SelfAdaptiveMutation>;
template class LocalSearchBuilder<genome::adaptive::AdaptiveReal, operators::mutate::SelfAdaptiveMutation>;

}  // namespace varnexis::algorithm::local_search
