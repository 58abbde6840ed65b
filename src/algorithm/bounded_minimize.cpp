/*
 * Minimizes an objective over a box of per-coordinate ranges, either by forwarding to another
 * solver or by running its own descent loop; the preprocessor picks one definition of the same
 * function. The local loop keeps a feasible point with its value and gradient, tries projected
 * steps from it, and replaces all three together once a trial is accepted. The cap counts
 * objective evaluations, not iterations, so rejected trials use it up too.
 */
#include "algorithm/bounded_minimize.hpp"

#include <algorithm>
#include <cmath>

// The limited-memory quasi-Newton method with bounds is the inner search
// whenever it is part of the build; the projected-gradient descent below
// stands in for it otherwise, with the same contract.
#if __has_include("algorithm/lbfgsb.hpp")
#include "algorithm/lbfgsb.hpp"
#define VARNEXIS_BOUNDED_WITH_LBFGSB 1
#endif

namespace varnexis::algorithm::bounded {

#if defined(VARNEXIS_BOUNDED_WITH_LBFGSB)

std::optional<std::pair<std::vector<double>, double>> minimize_with(const genome::real::Real& box,
                                                                     std::vector<double> start, std::size_t cap,
                                                                     const Objective& objective) {
    return lbfgsb::Lbfgsb::minimize_with(box, std::move(start), cap, objective);
}

#else

namespace {

constexpr double kGradientTolerance = 1e-5;
constexpr double kFunctionTolerance = 2.220446049250313e-9;
constexpr std::size_t kLineSearchTrials = 20;

double project(double x, const genome::real::Range& r) { return x < r.min ? r.min : (x > r.max ? r.max : x); }

}  // namespace

// Projected gradient descent with Barzilai-Borwein steps and an Armijo
// backtracking along the projection arc: cheap per iteration, needs no memory
// of earlier steps, and every operation runs in a fixed order.
std::optional<std::pair<std::vector<double>, double>> minimize_with(const genome::real::Real& box,
                                                                     std::vector<double> start, std::size_t cap,
                                                                     const Objective& objective) {
    const std::size_t n = box.size();
    // The start point costs one evaluation, so a zero cap cannot yield even that result.
    if (cap == 0 || start.size() != n) return std::nullopt;
    const auto& ranges = box.bounds();
    std::vector<double> x(n), g(n, 0.0), trial(n), trial_g(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) x[i] = project(start[i], ranges[i]);

    double f = objective(x, g);
    std::size_t evaluations = 1;
    if (!std::isfinite(f)) return std::nullopt;

    double largest = 0.0;
    for (double v : g) largest = std::max(largest, std::fabs(v));
    // Scales the first trial so that no coordinate moves by more than 1: a gradient of (4, -2)
    // gives step 0.25 and moves of -1 and 0.5 before projection.
    double step0 = largest > 0 ? 1.0 / largest : 1.0;

    while (evaluations < cap) {
        double projected = 0.0;
        // A coordinate held at its bound adds nothing here: with x = min = 0 and g = 3, projection
        // returns 0, so a minimum on the boundary still counts as converged.
        for (std::size_t i = 0; i < n; ++i) projected = std::max(projected, std::fabs(project(x[i] - g[i], ranges[i]) - x[i]));
        if (projected < kGradientTolerance) break;

        double step = step0;
        bool accepted = false;
        double ft = 0.0;
        for (std::size_t t = 0; t < kLineSearchTrials && evaluations < cap; ++t) {
            double slope = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                trial[i] = project(x[i] - step * g[i], ranges[i]);
                // Uses the move left after clipping, so the decrease demanded below matches the
                // distance actually travelled.
                slope += g[i] * (trial[i] - x[i]);
            }
            std::fill(trial_g.begin(), trial_g.end(), 0.0);
            ft = objective(trial, trial_g);
            ++evaluations;
            if (std::isfinite(ft) && ft <= f + 1e-4 * slope) {
                accepted = true;
                break;
            }
            step *= 0.5;
        }
        // Leaves x and f at the last accepted point, which is still a valid result.
        if (!accepted) break;

        double sy = 0.0, ss = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            double s = trial[i] - x[i], y = trial_g[i] - g[i];
            sy += s * y;
            ss += s * s;
        }
        // For curvature 4, s = 1 gives y = 4 and a next step of 1/4. Without positive curvature
        // the ratio is unusable, so the accepted step is doubled instead.
        step0 = sy > 0 ? std::clamp(ss / sy, 1e-10, 1e10) : std::min(step * 2.0, 1e10);
        const double decrease = f - ft;
        std::swap(x, trial);
        std::swap(g, trial_g);
        const double previous = f;
        f = ft;
        // The floor of 1.0 makes the test absolute when values are near zero.
        if (decrease <= kFunctionTolerance * std::max({std::fabs(previous), std::fabs(ft), 1.0})) break;
    }
    return std::pair<std::vector<double>, double>{std::move(x), f};
}

#endif

}  // namespace varnexis::algorithm::bounded
