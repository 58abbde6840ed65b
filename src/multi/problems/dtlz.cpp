#include "multi/problems/dtlz.hpp"

#include <cmath>

namespace varnexis::multi::problems::dtlz {

std::vector<double> dtlz7_values(std::uint64_t q) {
    std::vector<double> out;
    if (q == 0) return out;
    out.reserve(static_cast<std::size_t>(q));
    if (q == 1) {
        out.push_back(0.0);
        return out;
    }
    // The first interval gets its share of the points by length, at least one
    // and leaving at least one for the last interval.
    double share = std::round((static_cast<double>(q) * kDtlz7FirstEnd) / kDtlz7Total);
    std::uint64_t b = share > 1 ? static_cast<std::uint64_t>(share) : 1;
    if (b > q - 1) b = q - 1;
    std::uint64_t r = q - b;
    if (b == 1)
        out.push_back(0.0);
    else
        for (std::uint64_t i = 0; i < b; ++i)
            out.push_back((static_cast<double>(i) / static_cast<double>(b - 1)) * kDtlz7FirstEnd);
    for (std::uint64_t j = 0; j < r; ++j)
        out.push_back(kDtlz7XStar -
                      (static_cast<double>(r - 1 - j) * kDtlz7LastWidth) / static_cast<double>(r));
    return out;
}

}  // namespace varnexis::multi::problems::dtlz
