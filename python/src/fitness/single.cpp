/*
 * Compiles the evaluator's member bodies once per genome kind, so units including only the header
 * link against these.
 */
#include "fitness/single_impl.hpp"

namespace varnexis_py::fitness {

template class Single<genes::Reals>;
template class Single<genes::AdaptiveReals>;
template class Single<genes::Integers>;
template class Single<genes::Order>;
template class Single<genes::Bits>;
template class Single<varnexis::gp::tree::Tree>;

}  // namespace varnexis_py::fitness
