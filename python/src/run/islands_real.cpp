// The island model of genetic algorithms for one genome kind, compiled here only.
#include "algorithm/ga_impl.hpp"
#include "algorithm/islands_impl.hpp"
#include "run/families_impl.hpp"

namespace varnexis_py::run {

template Reply run_ga_islands<RealKind>(typename RealKind::Rep, config::Algorithm::Islands, Context&);

}  // namespace varnexis_py::run
