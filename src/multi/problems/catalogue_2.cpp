/*
 * Instantiates the catalogue templates for two objectives, with 4 WFG position variables.
 */
#include "multi/problems/catalogue_impl.hpp"

namespace varnexis::multi::problems {

template void append_zdt<2>(Catalogue<2>&);
template void append_scalable<2>(Catalogue<2>&);
template Catalogue<2> all<2>();

}  // namespace varnexis::multi::problems
