// Local search over bit strings, whose move is a core mutation, compiled once.
#include "algorithm/local_search_impl.hpp"

namespace varnexis::algorithm::local_search {

template class LocalSearch<genome::binary::Binary, operators::mutate::BitFlip>;
template class LocalSearchBuilder<genome::binary::Binary, operators::mutate::BitFlip>;

}  // namespace varnexis::algorithm::local_search
