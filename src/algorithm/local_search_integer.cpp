// Local search over integer genomes, whose move is a core mutation, compiled once.
#include "algorithm/local_search_impl.hpp"

namespace varnexis::algorithm::local_search {

template class LocalSearch<genome::integer::Integer, operators::mutate::UniformMutation>;
template class LocalSearchBuilder<genome::integer::Integer, operators::mutate::UniformMutation>;

}  // namespace varnexis::algorithm::local_search
