/*
 * Instantiates the catalogue templates for four objectives, where WFG positions number 6.
 */
#include "multi/problems/catalogue_impl.hpp"

namespace varnexis::multi::problems {

template void append_zdt<4>(Catalogue<4>&);
template void append_scalable<4>(Catalogue<4>&);
template Catalogue<4> all<4>();

}  // namespace varnexis::multi::problems
