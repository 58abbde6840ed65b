/*
 * Words the refusals of the operator builders, for a kind unsuited to the genome or a setting the
 * core rejects, as the error side of Built.
 */
#include "operators/built.hpp"

#include <fmt/format.h>

#include "errors.hpp"

namespace varnexis_py::operators {

std::unexpected<std::string> doesnt_work(std::string_view kind, std::string_view genome, std::string_view accepted) {
    return refuse(fmt::format("{} doesn't work with {} genomes; use {}", kind, genome, accepted));
}

std::unexpected<std::string> worded(const varnexis::Error& error) { return refuse(errors::message(error)); }

}  // namespace varnexis_py::operators
