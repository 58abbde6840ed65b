// What the binding's operator builders share: their result (the operator or a
// finished message for the user) and the refusal of a kind that the run's
// genome kind does not take.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "compact.hpp"
#include "error.hpp"

namespace varnexis_py::operators {

// The operator, or a message already worded with the configuration's keys,
// which the run entry raises as ValueError.
template <class T>
using Built = std::expected<T, std::string>;

inline std::unexpected<std::string> refuse(std::string message) { return std::unexpected(std::move(message)); }

// "{kind} doesn't work with {genome} genomes; use {accepted}"
std::unexpected<std::string> doesnt_work(std::string_view kind, std::string_view genome, std::string_view accepted);

// An invalid setting reported under the configuration key its builder name maps to.
std::unexpected<std::string> worded(const varnexis::Error& error);

// Stored settings are read back through the same range checks the builders
// apply: a failed check means the stored record was not written by this system.
template <class T>
varnexis::compact::Decoded<T> recheck(varnexis::Result<T>&& checked) {
    if (!checked) return varnexis::compact::reject();
    return std::move(*checked);
}

}  // namespace varnexis_py::operators
