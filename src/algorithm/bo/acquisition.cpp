/*
 * Computes the number that the search for the next point maximises, with its gradient. Told values
 * first become targets through transform; once models exist, Search::value asks them for a mean
 * and variance at a point, feeds these to the acquisition function and weights the result by the
 * probability that the constraints hold. The tail formulas work in logarithms, so that points with
 * almost no chance of improving still have a finite value and a usable slope. While a batch is
 * being filled, Fantasies collects assumed results and condition builds a new Surrogate from them,
 * leaving the old one unchanged.
 */
#include "algorithm/bo/acquisition.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "fitness.hpp"
#include "float_text.hpp"
#include "math.hpp"
#include "work_meter.hpp"

namespace varnexis::algorithm::bo {

namespace {

constexpr double kInvSqrt2 = 0.7071067811865476;
constexpr double kInvSqrt2Pi = 0.3989422804014327;
constexpr double kLnSqrt2Pi = 0.9189385332046728;
constexpr double kLnSqrtHalfPi = 0.22579135264472744;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kSqrtHalfPi = 1.2533141373155003;
// This is 2^26, so 1/z^2 is 2^-52 there and corrections of that relative size vanish in double
// rounding.
constexpr double kAsymptotic = 67108864.0;
// Caps the standard deviation from below at 1e-6, which keeps the divisions by it finite when a
// model reports zero or slightly negative variance.
constexpr double kVarianceFloor = 1e-12;

// Going through erfc of -z/sqrt(2) keeps relative precision for negative z, where 1 + erf would
// cancel.
double cdf(double z) { return math::erfc(z * (-kInvSqrt2)) * 0.5; }
double pdf(double z) { return math::exp((-0.5 * z) * z) * kInvSqrt2Pi; }

}  // namespace

Result<void> Acquisition::check() const {
    if (!has_parameter()) return {};
    if (std::isfinite(parameter) && parameter >= 0.0) return {};
    const char* name = kind == Kind::ProbabilityOfImprovement ? "xi" : "beta";
    return std::unexpected(Error::invalid_setting(
        "acquisition", fmt::format("{} must be finite and at least 0, got {}", name, text::plain(parameter))));
}

void Acquisition::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(kind));
    // Kinds without a parameter store the code alone, and read gives them 0.0 back.
    if (has_parameter()) w.f64(parameter);
}

compact::Decoded<Acquisition> Acquisition::read(compact::Reader& r) {
    VX_TRY(std::uint32_t code, r.variant(4));
    Acquisition a{static_cast<Kind>(code), 0.0};
    if (a.has_parameter()) {
        VX_TRY(double p, r.f64());
        a.parameter = p;
    }
    return a;
}

// Comparing bits makes 0.0 and -0.0 different and a NaN equal to an identical NaN. The parameter
// counts even for kinds that do not use it.
bool operator==(const Acquisition& a, const Acquisition& b) noexcept {
    return a.kind == b.kind &&
           std::bit_cast<std::uint64_t>(a.parameter) == std::bit_cast<std::uint64_t>(b.parameter);
}

// The lower quartile of the differences in their total order, or else the
// least positive one. There may be millions: both are found by selection in
// linear time, not by a sort that nothing could interrupt. Equal keys of the
// total order are equal bits, so the result is that of a sort.
double log_offset(std::span<const double> present, double minimum) {
    std::vector<double> diffs;
    diffs.reserve(present.size());
    for (double v : present) diffs.push_back(v - minimum);
    // The span must not be empty, since this position is dereferenced below. Values 3, 5, 4, 10
    // give differences 0, 2, 1, 7; position 4/4 = 1 of their order holds 1.
    const auto quarter = diffs.begin() + static_cast<std::ptrdiff_t>(diffs.size() / 4);
    std::nth_element(diffs.begin(), quarter, diffs.end(), [](double a, double b) {
        return fitness::detail::total_key(a) < fitness::detail::total_key(b);
    });
    const double quartile = *quarter;
    if (quartile > 0.0) return quartile;
    std::optional<double> least;
    for (double d : diffs)
        if (d > 0.0 && (!least || d < *least)) least = d;
    // The offset must be positive, or the best value would map to ln(0). Values 3, 3, 3, 3, 7 have
    // quartile 0 and yield 4; if all are equal the offset is 1 and each target is ln(1) = 0.
    return least.value_or(1.0);
}

std::optional<std::vector<double>> transform(std::span<const std::optional<double>> values, bool log) {
    interrupt::WorkMeter meter;
    std::vector<double> present;
    double minimum = std::numeric_limits<double>::infinity();
    for (const auto& v : values) {
        if (meter.stop_requested(1)) return std::nullopt;
        if (v) {
            present.push_back(*v);
            if (*v < minimum) minimum = *v;
        }
    }
    // Also guards log_offset, which needs at least one value.
    if (present.empty()) return std::nullopt;
    const double c = log ? log_offset(present, minimum) : 0.0;
    std::vector<double> out;
    out.reserve(values.size());
    double worst = -std::numeric_limits<double>::infinity();
    for (const auto& v : values) {
        if (meter.stop_requested(1)) return std::nullopt;
        // NaN marks an absent value until the worst target is known, so a told NaN is later
        // replaced in the same way. With log, the values 3, absent, 5, 4, 10 have minimum 3 and
        // offset 1; the targets are 0, ln 3, ln 2 and ln 8, and the absent one becomes ln 8.
        double t = std::numeric_limits<double>::quiet_NaN();
        if (v) t = log ? math::ln((*v - minimum) + c) : *v;
        if (!std::isnan(t) && t > worst) worst = t;
        out.push_back(t);
    }
    for (double& t : out)
        if (std::isnan(t)) t = worst;
    return out;
}

namespace acquisition {

double log_h(double z) {
    if (z > -1.0) return math::ln(cdf(z) * z + pdf(z));
    // Below -1 the two terms of the sum nearly cancel, so ln phi(z) is split off as e and the
    // remaining factor 1 + z Phi(z)/phi(z) is computed through erfcx, which does not underflow.
    const double e = (-0.5 * z) * z - kLnSqrt2Pi;
    if (z > -kAsymptotic) {
        const double t = math::ln(math::erfcx(z * (-kInvSqrt2)) * (-z)) + kLnSqrtHalfPi;
        // Takes ln(1 - exp(t)) for negative t, choosing the form that loses less precision on each
        // side of -ln 2. At z = -1, t is about -0.42 and the tail about -1.07; with e = -1.42 this
        // gives -2.49, matching the direct form.
        const double tail = t > -kLn2 ? math::ln(-math::exp_m1(t)) : math::ln_1p(-math::exp(t));
        return e + tail;
    }
    // Far out, the factor tends to 1/z^2, whose logarithm is -2 ln(-z).
    return e - 2.0 * math::ln(-z);
}

// Expected improvement is sd * h(z) with h(z) = z Phi(z) + phi(z). As h' = Phi, both derivatives
// follow from the one ratio r = Phi(z)/h(z). The caller must pass a positive sd.
std::tuple<double, double, double> log_expected_improvement_derivatives(double mean, double sd, double incumbent) {
    const double z = (incumbent - mean) / sd;
    double r;
    if (z > -1.0) {
        const double p = cdf(z);
        r = p / (z * p + pdf(z));
    } else if (z > -64.0) {
        const double w = math::erfcx(z * (-kInvSqrt2));
        r = (-kSqrtHalfPi * w) / math::exp_m1(math::ln(w * (-z)) + kLnSqrtHalfPi);
    } else {
        // The exp_m1 form would divide by a quantity near 1/z^2 and magnify its rounding error, so
        // a series in 1/z^2 takes over. At z = -100 it gives r of about 100.02.
        const double q = 1.0 / (z * z);
        r = (((42.0 * q - 6.0) * q + 2.0) * q + 1.0) * (-z);
    }
    return {log_h(z) + math::ln(sd), -r / sd, (1.0 - z * r) / sd};
}

std::pair<double, double> log_cdf_and_ratio(double z) {
    if (z > -1.0) {
        const double p = cdf(z);
        return {math::ln(p), pdf(z) / p};
    }
    // By z = -40 both cdf and pdf underflow to 0, which would leave ln(0) and 0/0. In the scaled
    // form exp(-z^2/2) cancels out of the ratio and enters the logarithm as a plain subtraction.
    const double w = math::erfcx(z * (-kInvSqrt2));
    return {math::ln(w * 0.5) - (0.5 * z) * z, 1.0 / (w * kSqrtHalfPi)};
}

double log_cdf(double z) {
    if (z > -1.0) return math::ln(0.5 * math::erfc(z * (-kInvSqrt2)));
    return math::ln(0.5 * math::erfcx(z * (-kInvSqrt2))) - z * z / 2.0;
}

}  // namespace acquisition

double Search::value(std::span<const double> u, std::optional<std::span<double>> gradient) const {
    const Surrogate& s = *surrogate;
    const std::size_t d = u.size();
    double a = 0.0;
    // Receive the gradients of the predicted mean and variance; they stay empty when no gradient
    // is wanted, and each model's prediction reuses them.
    std::vector<double> mg, vg;
    if (gradient) {
        if (gradient->size() != d) internal_error("a search gradient of the wrong length");
        mg.assign(d, 0.0);
        vg.assign(d, 0.0);
    }
    auto grads = [&](std::vector<double>& m, std::vector<double>& v) -> std::optional<model::gp::GaussianProcess::Gradients> {
        if (!gradient) return std::nullopt;
        return model::gp::GaussianProcess::Gradients{m, v};
    };

    // Without an incumbent there is nothing to improve on, so the objective model is skipped and
    // the search value is the log probability of feasibility alone, or a flat 0 if there are no
    // constraints.
    if (s.incumbent) {
        const double b = *s.incumbent;
        auto [mu, var] = s.objective_model.predict_unit(u, grads(mg, vg));
        const double sd = std::sqrt(std::max(var, kVarianceFloor));
        // Derivatives of the value with respect to the mean and the standard deviation, set by
        // each case for the chain rule below.
        double cm = 0.0, cs = 0.0;
        switch (acquisition.kind) {
            case Acquisition::Kind::ExpectedImprovement: {
                const double z = (b - mu) / sd;
                const double p = cdf(z), phi = pdf(z);
                const double product = sd * (z * p + phi);
                a = product > 0.0 ? product : 0.0;  // NaN becomes 0 as well
                cm = -p;
                cs = phi;
                break;
            }
            case Acquisition::Kind::LogExpectedImprovement:
                std::tie(a, cm, cs) = acquisition::log_expected_improvement_derivatives(mu, sd, b);
                break;
            case Acquisition::Kind::ProbabilityOfImprovement: {
                // The margin is divided by scale to match the standardised incumbent and mean: a
                // parameter of 2 with scale 4 demands 0.5.
                const double z = (b - mu - acquisition.parameter / scale) / sd;
                auto [lp, t] = acquisition::log_cdf_and_ratio(z);
                a = lp;
                cm = -t / sd;
                cs = -z * t / sd;
                break;
            }
            case Acquisition::Kind::UpperConfidenceBound: {
                const double root = std::sqrt(acquisition.parameter);
                // Lower means are better, so the mean is subtracted. With parameter 4, sd 0.5 and
                // mean 0.3 the value is 0.7.
                a = sd * root - mu;
                cm = -1.0;
                cs = root;
                break;
            }
        }
        if (gradient) {
            auto& g = *gradient;
            // The slope of sd is the variance slope over 2 sd. At the floor sd is constant, so it
            // contributes 0.
            const bool floored = var < kVarianceFloor;
            for (std::size_t l = 0; l < d; ++l)
                g[l] = mg[l] * cm + (floored ? 0.0 * cs : (vg[l] / (2.0 * sd)) * cs);
        }
    } else if (gradient) {
        std::fill(gradient->begin(), gradient->end(), 0.0);
    }

    const std::size_t k = std::min(s.constraint_models.size(), s.thresholds.size());
    if (k == 0) return a;

    // Sums log probabilities, treating the constraints as independent; p accumulates the gradient
    // of that sum.
    double lsum = 0.0;
    std::vector<double> p;
    if (gradient) p.assign(d, 0.0);
    for (std::size_t i = 0; i < k; ++i) {
        auto [mu, var] = s.constraint_models[i].predict_unit(u, grads(mg, vg));
        const double sd = std::sqrt(std::max(var, kVarianceFloor));
        const double z = (s.thresholds[i] - mu) / sd;
        auto [lp, t] = acquisition::log_cdf_and_ratio(z);
        lsum += lp;
        if (gradient) {
            const double cm = -t / sd, cs = -z * t / sd;
            const bool floored = var < kVarianceFloor;
            for (std::size_t l = 0; l < d; ++l)
                p[l] += mg[l] * cm + (floored ? 0.0 * cs : (vg[l] / (2.0 * sd)) * cs);
        }
    }

    if (!s.incumbent) {
        if (gradient) std::copy(p.begin(), p.end(), gradient->begin());
        return lsum;
    }
    // Expected improvement is not a logarithm, so it is multiplied by the probability and its
    // gradient follows the product rule. Two constraints at probability 0.5 each scale it by 0.25.
    // The other kinds add the log probability instead.
    if (acquisition.kind == Acquisition::Kind::ExpectedImprovement) {
        const double prob = math::exp(lsum);
        if (gradient) {
            auto& g = *gradient;
            for (std::size_t l = 0; l < d; ++l) g[l] = g[l] * prob + p[l] * (a * prob);
        }
        return a * prob;
    }
    if (gradient) {
        auto& g = *gradient;
        for (std::size_t l = 0; l < d; ++l) g[l] = g[l] + p[l];
    }
    return a + lsum;
}

// Appends one row to each flat array; every push must bring the same number of coordinates and of
// constraint values, because condition finds entries by stride.
void Fantasies::push(std::span<const double> point, double value, std::span<const double> constraint_values_) {
    points.insert(points.end(), point.begin(), point.end());
    values.push_back(value);
    constraint_values.insert(constraint_values.end(), constraint_values_.begin(), constraint_values_.end());
}

std::optional<Surrogate> condition(const Surrogate& s, const Fantasies& f) {
    auto objective = s.objective_model.with_points(f.points, f.values);
    if (!objective) return std::nullopt;
    Surrogate out;
    out.objective_model = std::move(*objective);
    const std::size_t m = s.constraint_models.size();
    const std::size_t count = f.values.size();
    std::vector<double> column(count);
    for (std::size_t j = 0; j < m; ++j) {
        // Gathers constraint j over all fantasies from the row layout: with two constraints,
        // fantasy 1 has its values at positions 2 and 3.
        for (std::size_t i = 0; i < count; ++i) column[i] = f.constraint_values[i * m + j];
        auto model = s.constraint_models[j].with_points(f.points, column);
        if (!model) return std::nullopt;
        out.constraint_models.push_back(std::move(*model));
    }
    std::optional<double> incumbent = s.incumbent;
    for (std::size_t i = 0; i < count; ++i) {
        bool feasible = true;
        // The negated comparison makes a NaN constraint value infeasible.
        for (std::size_t j = 0; j < m && j < s.thresholds.size(); ++j)
            if (!(f.constraint_values[i * m + j] <= s.thresholds[j])) feasible = false;
        // Fantasies are compared directly with the incumbent, so they must be in its standardised
        // units. From -0.5, an infeasible -0.8 is ignored and a feasible -0.6 becomes the
        // incumbent. If there was none, the first feasible fantasy supplies it, and Search::value
        // then starts using the objective model.
        if (feasible && (!incumbent || f.values[i] < *incumbent)) incumbent = f.values[i];
    }
    out.incumbent = incumbent;
    out.thresholds = s.thresholds;
    return out;
}

}  // namespace varnexis::algorithm::bo
