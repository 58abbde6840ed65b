#include "algorithm/bounded_minimize.hpp"

#include "algorithm/lbfgsb.hpp"

namespace varnexis::algorithm::bounded {

std::optional<std::pair<std::vector<double>, double>> minimize_with(const genome::real::Real& box,
                                                                     std::vector<double> start, std::size_t cap,
                                                                     const Objective& objective) {
    // The method refuses a start outside its box; the callers' starts come
    // from arithmetic that may step a rounding past a bound, so clamp first.
    const auto& ranges = box.bounds();
    if (start.size() == ranges.size())
        for (std::size_t i = 0; i < start.size(); ++i)
            start[i] = start[i] < ranges[i].min ? ranges[i].min : (start[i] > ranges[i].max ? ranges[i].max : start[i]);
    return lbfgsb::Lbfgsb::minimize_with(box, std::move(start), cap, objective);
}

}  // namespace varnexis::algorithm::bounded
