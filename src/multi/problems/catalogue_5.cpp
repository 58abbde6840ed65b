/*
 * Instantiates the catalogue templates for five objectives, where WFG positions number 8.
 */
#include "multi/problems/catalogue_impl.hpp"

namespace varnexis::multi::problems {

template void append_zdt<5>(Catalogue<5>&);
template void append_scalable<5>(Catalogue<5>&);
template Catalogue<5> all<5>();

}  // namespace varnexis::multi::problems
