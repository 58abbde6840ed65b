/*
 * Instantiates the catalogue templates for three objectives, including both radius-dependent
 * constrained DTLZ problems.
 */
#include "multi/problems/catalogue_impl.hpp"

namespace varnexis::multi::problems {

template void append_zdt<3>(Catalogue<3>&);
template void append_scalable<3>(Catalogue<3>&);
template Catalogue<3> all<3>();

}  // namespace varnexis::multi::problems
