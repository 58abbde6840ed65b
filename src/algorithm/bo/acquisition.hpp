// The mathematics of choosing where to evaluate next: training targets from
// told values, the acquisition functions and their gradients, the weighting by
// the probability of feasibility, and surrogates conditioned on fantasised
// results of chosen but unevaluated points. Lower targets are better; the
// acquisition is maximised.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "compact.hpp"
#include "error.hpp"
#include "model/gp.hpp"

namespace varnexis::algorithm::bo {

struct Acquisition {
    enum class Kind : std::uint8_t {
        ExpectedImprovement = 0,
        LogExpectedImprovement = 1,
        ProbabilityOfImprovement = 2,  // parameter xi
        UpperConfidenceBound = 3,      // parameter beta
    };
    Kind kind = Kind::LogExpectedImprovement;
    double parameter = 0.0;

    static Acquisition expected_improvement() noexcept { return {Kind::ExpectedImprovement, 0.0}; }
    static Acquisition log_expected_improvement() noexcept { return {Kind::LogExpectedImprovement, 0.0}; }
    static Acquisition probability_of_improvement(double xi) noexcept { return {Kind::ProbabilityOfImprovement, xi}; }
    static Acquisition upper_confidence_bound(double beta) noexcept { return {Kind::UpperConfidenceBound, beta}; }
    bool has_parameter() const noexcept {
        return kind == Kind::ProbabilityOfImprovement || kind == Kind::UpperConfidenceBound;
    }

    // The parameter must be finite and at least 0 (-0.0 passes); error under "acquisition".
    Result<void> check() const;

    void write(compact::Writer& w) const;
    static compact::Decoded<Acquisition> read(compact::Reader& r);
    friend bool operator==(const Acquisition& a, const Acquisition& b) noexcept;
};

// Targets from optional values: ln((v - min) + c) with `log`, v itself without;
// absent values take the worst target. Nothing when no value is present, or
// when the interrupt watch stopped the call (there may be millions of values).
std::optional<std::vector<double>> transform(std::span<const std::optional<double>> values, bool log);
// The offset c of the logarithmic targets for the present values and their minimum.
double log_offset(std::span<const double> present, double minimum);

namespace acquisition {
// ln(z Phi(z) + phi(z)) without underflow for very negative z.
double log_h(double z);
// (ln EI, d/dmean, d/dsd) of the log expected improvement below `incumbent`.
std::tuple<double, double, double> log_expected_improvement_derivatives(double mean, double sd, double incumbent);
// ln Phi(z) and phi(z)/Phi(z), stable far into the lower tail.
std::pair<double, double> log_cdf_and_ratio(double z);
// ln Phi(z) alone, as the feasibility query reports it.
double log_cdf(double z);
}  // namespace acquisition

// The models of one model-based ask.
struct Surrogate {
    std::optional<double> incumbent;  // in the objective model's standardised units
    model::gp::GaussianProcess objective_model;
    std::vector<model::gp::GaussianProcess> constraint_models;
    std::vector<double> thresholds;  // 0 in each constraint model's standardised units
};

struct Search {
    Acquisition acquisition;
    const Surrogate* surrogate = nullptr;
    double scale = 1.0;

    // The search value at unit coordinates u; `gradient` (d values) receives its gradient.
    double value(std::span<const double> u, std::optional<std::span<double>> gradient = std::nullopt) const;
};

struct Fantasies {
    std::vector<double> points;
    std::vector<double> values;
    std::vector<double> constraint_values;

    void push(std::span<const double> point, double value, std::span<const double> constraint_values_);
};

// The surrogate conditioned on every fantasy; nothing when a model cannot be conditioned.
std::optional<Surrogate> condition(const Surrogate& surrogate, const Fantasies& fantasies);

}  // namespace varnexis::algorithm::bo
