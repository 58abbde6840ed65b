// The genetic algorithm's run path for one genome kind, compiled here only.
#include "algorithm/ga_impl.hpp"
#include "run/families_impl.hpp"

namespace varnexis_py::run {

template Reply run_ga<PermutationKind>(typename PermutationKind::Rep, const config::Ga&, Context&);

}  // namespace varnexis_py::run
