// Local search's run path for one genome kind, compiled here only.
#include "algorithm/local_search_impl.hpp"
#include "run/families_impl.hpp"

namespace varnexis_py::run {

template Reply run_local_search<IntegerKind>(typename IntegerKind::Rep, const config::Algorithm::LocalSearch&, Context&);

}  // namespace varnexis_py::run
