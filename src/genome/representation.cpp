/*
 * Reports misuse of the gene exchange templates as internal errors, which callers do not get back
 * as a Result.
 */
#include "genome/representation.hpp"

namespace varnexis::genome::detail {

void different_lengths() { internal_error("genomes of different lengths"); }

void range_out_of_bounds(std::uint64_t start, std::uint64_t end, std::uint64_t len) {
    internal_error(fmt::format("range {}..{} out of bounds for length {}", start, end, len));
}

}  // namespace varnexis::genome::detail
