// The run paths of the real-vector population methods: each fills its core
// builder from its record with the binding's defaults, checks that the run
// has one objective, builds, and hands the method to the driver with its
// settings adapter. One translation unit per method (<method>_real.cpp), so
// only that unit sees the engine's bodies for it.
#pragma once

#include <expected>
#include <string>

#include "algorithm/de.hpp"
#include "config/algorithm.hpp"
#include "run/dispatch.hpp"

namespace varnexis_py::run {

// Differential evolution from a "de" record in its classic profile, or in
// the L-SHADE profile when the record gives "l_shade"; not yet run. Shared by
// a lone run and by each member of differential-evolution islands.
std::expected<varnexis::algorithm::de::De, std::string> build_de(const RealKind::Rep& representation,
                                                                 const config::De& record, const Context& context);

Reply run_de(RealKind::Rep representation, const config::De& record, Context& context);
// Every member is a "de" record (the dispatch has checked); an empty list
// fails in the island builder's words.
Reply run_de_islands(RealKind::Rep representation, config::Algorithm::Islands record, Context& context);
Reply run_es(RealKind::Rep representation, const config::Es& record, Context& context);
Reply run_cmaes(RealKind::Rep representation, const config::Cmaes& record, Context& context);
Reply run_pso(RealKind::Rep representation, const config::Pso& record, Context& context);
Reply run_open_es(RealKind::Rep representation, const config::OpenEs& record, Context& context);
Reply run_nelder_mead(RealKind::Rep representation, const config::NelderMead& record, Context& context);

}  // namespace varnexis_py::run
