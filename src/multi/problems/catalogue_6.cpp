/*
 * Instantiates the catalogue templates for six objectives, where WFG positions number 10.
 */
#include "multi/problems/catalogue_impl.hpp"

namespace varnexis::multi::problems {

template void append_zdt<6>(Catalogue<6>&);
template void append_scalable<6>(Catalogue<6>&);
template Catalogue<6> all<6>();

}  // namespace varnexis::multi::problems
