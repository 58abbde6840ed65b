// The set-up of a multi-objective run for a fixed objective count: the
// objective senses fixed to N, the algorithm's core builder filled from its
// record with the binding's defaults, built, and handed to the driver.
// Included only by the translation units of the multi-objective paths.
#pragma once

#include "run/dispatch_impl.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "errors.hpp"
#include "run/multi.hpp"
#include "run/objectives.hpp"

namespace varnexis_py::run {

inline constexpr double kMultiCrossoverRate = 0.9;  // NSGA-II's
inline constexpr double kReferenceCrossoverRate = 1.0;  // NSGA-III's and MOEA/D's
inline constexpr double kMultiMutationRate = 1.0;
inline constexpr bool kEliminateDuplicates = true;

// Rows of N values each (reference directions, weights), or the message
// naming the configuration key at the first row of another length. Values
// are the builders' to check.
template <std::size_t N>
std::expected<std::vector<std::array<double, N>>, std::string> rows(std::string_view name,
                                                                    const std::vector<std::vector<double>>& given) {
    std::vector<std::array<double, N>> points;
    points.reserve(given.size());
    for (const auto& row : given) {
        if (row.size() != N)
            return std::unexpected(
                fmt::format("each row of `{}` has a value per objective, {}, not {}", name, N, row.size()));
        std::array<double, N> point;
        for (std::size_t i = 0; i < N; ++i) point[i] = row[i];
        points.push_back(point);
    }
    return points;
}

// The objective senses fixed to N, then `Branch` fills and builds its
// algorithm from the record for them.
template <class Branch, class K, std::size_t N, class Record>
Reply run_branch(MultiParts<K> parts, const Record& record, Context& context) {
    // The dispatch chose N from this very count; this guards that.
    if (context.objectives.size() != N) return failed("the number of objectives changed");
    std::array<varnexis::fitness::Objective, N> senses;
    for (std::size_t i = 0; i < N; ++i) senses[i] = context.objectives[i];
    return Branch::template run<K, N>(std::move(parts), record, senses, context);
}

// A built algorithm on to the driver, or the builder's error as the message.
template <class Built>
Reply drive(Built built, Context& context) {
    if (!built) return failed(errors::message(built.error()));
    return multi_objective_run(std::move(*built), context);
}

}  // namespace varnexis_py::run
