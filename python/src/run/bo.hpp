// The run paths of Bayesian optimisation: over real genes from the real
// branch, over integer genes straight from `run`. Both fill the same core
// builder from the "bo" record; absent keys keep the builder's defaults.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "algorithm/bo.hpp"
#include "config/algorithms.hpp"
#include "control/bo.hpp"
#include "run/dispatch.hpp"

namespace varnexis_py::run {

Reply run_bo(GenomeOr<RealKind::Rep> genome, const config::Bo& record, Context& context);
Reply run_bo(GenomeOr<IntegerKind::Rep> genome, const config::Bo& record, Context& context);

// Gene values given as floats, each a whole number of magnitude at most 2^53;
// the first other value gives the message naming it.
std::expected<std::vector<std::int64_t>, std::string> integer_genome(std::vector<double> values);

// A build error: the one genome the builder checks is each initial genome.
std::string build_failure(const varnexis::Error& error);

// Every key of the record but "initial_genomes", which each kind converts
// its own way.
template <class Rep>
void fill(varnexis::algorithm::bo::BoBuilder<Rep>& builder, const config::Bo& record) {
    if (record.initial_points) builder.initial_points = *record.initial_points;
    if (record.acquisition) builder.acquisition = control::acquisition_of(*record.acquisition);
    if (record.kernel) builder.kernel = control::kernel_of(*record.kernel);
    if (record.noise) builder.noise = control::noise_of(*record.noise);
    if (record.output) builder.output = control::output_of(*record.output);
    if (record.raw_samples) builder.raw_samples = *record.raw_samples;
    if (record.acquisition_starts) builder.acquisition_starts = *record.acquisition_starts;
    if (record.hyperparameter_starts) builder.hyperparameter_starts = *record.hyperparameter_starts;
    if (record.batch) builder.batch = *record.batch;
    if (record.fantasy) builder.fantasy = control::fantasy_of(*record.fantasy);
    if (record.seed) builder.seed = *record.seed;
}

}  // namespace varnexis_py::run
