// Gaussian-process regression: the surrogate that Bayesian optimisation fits
// to what it has evaluated, and a model users can fit and query directly.
//
// The model works in unit coordinates (each gene with a positive width mapped
// linearly onto [0, 1]; fixed genes take no part) on standardised values (the
// observations minus their mean, over their standard deviation). Every variance
// it stores is in those standardised units; conversions to the user's units
// happen only where values leave the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compact.hpp"
#include "error.hpp"
#include "genome/real.hpp"

namespace varnexis::model::gp {

enum class Kernel : std::uint8_t { Matern52 = 0, SquaredExponential = 1 };

// "matern52" / "squared_exponential"
std::string_view word(Kernel k) noexcept;
void write_kernel(compact::Writer& w, Kernel k);
compact::Decoded<Kernel> read_kernel(compact::Reader& r);

// The observation noise: learned within [min, 1], or fixed; both as fractions
// of the sample variance of the values.
struct Noise {
    enum class Kind : std::uint8_t { Learned = 0, Fixed = 1 };
    Kind kind = Kind::Fixed;
    double value = 0.0;  // the least variance of a learned noise, or the fixed variance

    static Noise learned(double min) noexcept { return Noise{Kind::Learned, min}; }
    static Noise fixed(double variance) noexcept { return Noise{Kind::Fixed, variance}; }
    bool is_learned() const noexcept { return kind == Kind::Learned; }

    static Result<void> validate(const Noise& noise);
    // "Learned { min: 0.5 }" / "Fixed(1.0)"
    std::string debug() const;

    void write(compact::Writer& w) const;
    static compact::Decoded<Noise> read(compact::Reader& r);
    // Bitwise on the float, so a stored state compares equal to its reading.
    friend bool operator==(const Noise& a, const Noise& b) noexcept;
};

// The hyperparameters in the user's units (value units, gene units).
struct Hyperparameters {
    double mean = 0.0;
    std::vector<double> length_scales;  // one per gene; +inf for a fixed gene on output
    double signal_variance = 1.0;
    double noise_variance = 0.0;

    std::string debug() const;
};

// Genes to unit coordinates and back. Only genes whose upper bound is strictly
// above the lower bound get a coordinate.
struct Scaling {
    std::vector<double> base;          // every gene's lower bound
    std::vector<std::size_t> active;   // ascending
    std::vector<double> lower, upper, width;

    static Scaling make(const genome::real::Real& representation);
    static Scaling from_bounds(std::span<const std::pair<double, double>> pairs);

    std::size_t genes() const noexcept { return base.size(); }
    std::size_t dimension() const noexcept { return active.size(); }

    void to_unit(std::span<const double> genes, std::span<double> out) const noexcept {
        for (std::size_t l = 0; l < active.size(); ++l) out[l] = (genes[active[l]] - lower[l]) / width[l];
    }
    template <class T, class Convert>
    void to_unit_by(std::span<const T> genes, Convert&& convert, std::span<double> out) const {
        for (std::size_t l = 0; l < active.size(); ++l)
            out[l] = (convert(genes[active[l]]) - lower[l]) / width[l];
    }
    // The gene value of active gene l at unit coordinate u, saturating at the bounds.
    double gene_at(std::size_t l, double u) const noexcept;
    std::vector<double> to_genome(std::span<const double> unit) const;

    friend bool operator==(const Scaling&, const Scaling&) = default;
};

// What the unit-space fit needs besides the data.
struct FitSettings {
    Noise noise;
    std::uint64_t starts = 1;  // 0 counts as 1
    std::uint64_t seed = 0;
    Kernel kernel = Kernel::Matern52;
};

// The buffers of likelihood evaluations, made once per start and reused.
struct Workspace {
    std::vector<double> kernel;
    std::vector<double> factor;
    std::vector<double> inverse;  // filled only when a gradient is asked for
    std::vector<double> solved;
    std::vector<double> weights;
    std::vector<double> scratch;  // per-gene distance terms, gradient only

    static Workspace make(std::size_t n);
};

// A borrowed view of the training data the likelihood works on.
struct Data {
    Noise noise;  // a fixed noise here holds the standardised variance
    std::span<const double> points;
    std::span<const double> values;
    std::size_t count = 0;
    std::size_t dimension = 0;
    Kernel kernel = Kernel::Matern52;

    // Builds K (lower triangle) and factors it with a growing jitter; the jitter used, or nothing.
    // At a few thousand points building, factoring and (for a gradient) inverting K take
    // seconds to a minute, so each asks the interrupt watch: a stopped factor gives nothing and
    // a stopped likelihood NaN, which their callers discard.
    std::optional<double> factor(std::span<const double> length_scales, double signal_variance,
                                 double noise_variance, Workspace& ws) const;
    // Weights and log likelihood from a factored workspace: (mean, log likelihood).
    std::pair<double, double> solve(Workspace& ws, std::optional<double> given_mean) const;
    // The log marginal likelihood at packed log-parameters theta; NaN when K does not factor.
    double log_likelihood(std::span<const double> theta, Workspace& ws,
                          std::optional<std::span<double>> gradient) const;
};

// The packed log-parameters' box and default start for d genes and a noise model.
struct ParameterBox {
    std::vector<genome::real::Range> ranges;
    std::vector<double> defaults;
};
ParameterBox parameter_box(std::size_t dimension, const Noise& noise);
// The start of the search: `previous` clamped into the box when it has the box's
// length (NaN stays NaN), else the defaults.
std::vector<double> initial_parameters(const ParameterBox& box, std::optional<std::span<const double>> previous);
// The multi-start likelihood search; the start vector itself when no start succeeds.
std::vector<double> maximize_likelihood(const Data& data, const ParameterBox& box, std::vector<double> start,
                                        std::uint64_t starts, std::uint64_t seed);

// A fitted model. Immutable once built; conditioning makes a new one.
class GaussianProcess {
public:
    Scaling scaling;
    std::vector<double> points;  // n x d, unit coordinates
    std::vector<double> values;  // standardised
    std::size_t count = 0;
    double offset = 0.0;
    double scale = 1.0;
    std::vector<double> length_scales;  // unit space
    double mean = 0.0;
    std::vector<double> parameters;
    double signal_variance = 1.0;
    double noise_variance = 0.0;
    std::vector<double> factor;  // n x n, lower triangle
    double jitter = 0.0;
    std::vector<double> weights;
    double log_likelihood = 0.0;
    Kernel kernel = Kernel::Matern52;

    // The fit from unit points; values in the caller's units.
    static Result<GaussianProcess> fit_unit(const FitSettings& settings, Scaling scaling,
                                            std::vector<double> unit_points, std::span<const double> values,
                                            std::optional<std::span<const double>> previous);
    // This model conditioned on m more points (unit coordinates, standardised values),
    // with the same hyperparameters; nothing when the new matrix does not factor.
    std::optional<GaussianProcess> with_points(std::span<const double> extra_points,
                                               std::span<const double> extra_values) const;

    struct Gradients {
        std::span<double> mean;
        std::span<double> variance;
    };
    // (mean, variance) in standardised units at d unit coordinates.
    std::pair<double, double> predict_unit(std::span<const double> u,
                                           std::optional<Gradients> gradients = std::nullopt) const;
    // (mean, variance) in value units at one float per gene.
    std::pair<double, double> predict(std::span<const double> x) const;
    std::pair<double, double> predict_with_gradient(std::span<const double> x, std::span<double> mean_gradient,
                                                    std::span<double> variance_gradient) const;

    Hyperparameters hyperparameters() const;
    std::size_t genes() const noexcept { return scaling.genes(); }
    std::size_t dimension() const noexcept { return scaling.dimension(); }
    // The jitter in value units.
    double jitter_in_value_units() const noexcept { return jitter * (scale * scale); }
    // The log density of the observed values rather than of the standardised ones.
    double log_marginal_likelihood() const;
};

// The settings of a model fitted from genomes and raw values.
struct GaussianProcessBuilder {
    genome::real::Real representation;
    Noise noise = Noise::fixed(0.0);
    std::optional<Hyperparameters> hyperparameters;
    std::uint64_t starts = 1;
    std::uint64_t seed = 0;
    Kernel kernel = Kernel::Matern52;

    Result<GaussianProcess> fit(std::span<const genome::real::Reals> points, std::span<const double> values) const;
    // A model with given hyperparameters, nothing fitted.
    static Result<GaussianProcess> with_hyperparameters(const Hyperparameters& hyperparameters, Kernel kernel,
                                                        Scaling scaling, std::vector<double> unit_points,
                                                        std::span<const double> values);
};

// The sample mean and standard deviation of the values (1 when not positive and finite).
std::pair<double, double> standardisation(std::span<const double> values);

}  // namespace varnexis::model::gp
