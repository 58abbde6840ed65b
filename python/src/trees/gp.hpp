// The tree representation from its description: the genome record of a run
// ("gp") or the same JSON as text, and the module functions that work with a
// representation outside a run.
#pragma once

#include "numpy.hpp"

#include <expected>
#include <string>
#include <string_view>

#include "config/genome.hpp"
#include "trees/variation.hpp"

namespace varnexis_py::trees {

// The representation of a genome record, or the message of its refusal.
std::expected<Gp, std::string> build_gp(const config::Gp& record);
// The representation of a genome description's text; null-free: a message
// that the caller raises as ValueError.
std::expected<Gp, std::string> parse_gp(std::string_view text);

extern PyMethodDef gp_check_method;
extern PyMethodDef gp_parse_method;
extern PyMethodDef gp_validate_method;
extern PyMethodDef gp_random_genome_method;
extern PyMethodDef gp_ramped_half_and_half_method;

}  // namespace varnexis_py::trees
