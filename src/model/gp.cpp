/*
 * Answers queries on a fitted model and moves numbers between the caller's units and its internal
 * ones. A prediction maps genes to unit coordinates through Scaling, has predict_unit combine the
 * kernel column with the stored weights and Cholesky factor, then undoes the standardisation with
 * offset and scale. Gradients take the same path and are also divided by the gene widths. The
 * points, weights and factor must come from one and the same fit, since predict_unit reads them
 * together without checking. The rest reads, writes, checks and prints the settings.
 */
#include "model/gp.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "float_text.hpp"
#include "linalg/triangular.hpp"
#include "math.hpp"

namespace varnexis::model::gp {

std::string_view word(Kernel k) noexcept {
    return k == Kernel::Matern52 ? std::string_view("matern52") : std::string_view("squared_exponential");
}

// The enumerator's number is what gets stored, so renumbering Kernel would change the meaning of
// existing data.
void write_kernel(compact::Writer& w, Kernel k) { w.variant(static_cast<std::uint32_t>(k)); }

// The cast does no check of its own; the 2 given to the reader has to match the number of Kernel
// enumerators.
compact::Decoded<Kernel> read_kernel(compact::Reader& r) {
    VX_TRY(std::uint32_t code, r.variant(2));
    return static_cast<Kernel>(code);
}

Result<void> Noise::validate(const Noise& noise) {
    const double v = noise.value;
    // A learned minimum becomes the lower end of a log range whose top is ln 1 = 0, so 0 and 1 are
    // both excluded. NaN fails the comparisons and is refused in either case.
    const bool ok = noise.is_learned() ? (v > 0.0 && v < 1.0) : (std::isfinite(v) && v >= 0.0);
    if (ok) return {};
    return std::unexpected(Error::invalid_setting(
        "noise", "a learned noise's least variance must be between 0 and 1 (exclusive), and a fixed one finite and "
                 "at least 0; got " +
                     noise.debug()));
}

std::string Noise::debug() const {
    if (is_learned()) return "Learned { min: " + text::debug(value) + " }";
    return "Fixed(" + text::debug(value) + ")";
}

void Noise::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(kind));
    w.f64(value);
}

compact::Decoded<Noise> Noise::read(compact::Reader& r) {
    VX_TRY(std::uint32_t code, r.variant(2));
    VX_TRY(double v, r.f64());
    return Noise{static_cast<Kind>(code), v};
}

bool operator==(const Noise& a, const Noise& b) noexcept {
    // Comparing bits makes a NaN equal to itself, while 0.0 and -0.0 differ.
    return a.kind == b.kind && std::bit_cast<std::uint64_t>(a.value) == std::bit_cast<std::uint64_t>(b.value);
}

std::string Hyperparameters::debug() const {
    std::string out = "Hyperparameters { mean: " + text::debug(mean) + ", length_scales: [";
    for (std::size_t i = 0; i < length_scales.size(); ++i) {
        if (i > 0) out += ", ";
        out += text::debug(length_scales[i]);
    }
    out += "], signal_variance: " + text::debug(signal_variance) + ", noise_variance: " + text::debug(noise_variance) +
           " }";
    return out;
}

Scaling Scaling::make(const genome::real::Real& representation) {
    std::vector<std::pair<double, double>> pairs;
    pairs.reserve(representation.size());
    for (const auto& b : representation.bounds()) pairs.emplace_back(b.min, b.max);
    return from_bounds(pairs);
}

// base gets an entry per gene, the other vectors only one per active gene, all in step. Bounds
// (0,10), (3,3), (-1,1) give base {0,3,-1}, active {0,2} and width {10,2}.
Scaling Scaling::from_bounds(std::span<const std::pair<double, double>> pairs) {
    Scaling s;
    s.base.reserve(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto [lo, hi] = pairs[i];
        s.base.push_back(lo);
        // NaN compares false, so a range with a NaN bound is fixed at its lower value.
        if (hi > lo) {
            s.active.push_back(i);
            s.lower.push_back(lo);
            s.upper.push_back(hi);
            s.width.push_back(hi - lo);
        }
    }
    return s;
}

double Scaling::gene_at(std::size_t l, double u) const noexcept {
    if (std::isnan(u)) return u;
    // The ends return the stored bounds themselves, because lower + 1 * width can miss upper by a
    // rounding error.
    if (u >= 1.0) return upper[l];
    if (u <= 0.0) return lower[l];
    const double x = lower[l] + u * width[l];
    // Rounding can also push an inner coordinate just past a bound, hence the second clamp.
    return x < lower[l] ? lower[l] : (x > upper[l] ? upper[l] : x);
}

std::vector<double> Scaling::to_genome(std::span<const double> unit) const {
    // Starting from base gives the fixed genes their lower bound; only active genes are
    // overwritten.
    std::vector<double> out = base;
    for (std::size_t l = 0; l < active.size(); ++l) out[active[l]] = gene_at(l, unit[l]);
    return out;
}

// Divides by n, not n - 1: values 2 and 6 give offset 4, variance 4 and scale 2. Equal values, or
// a variance that overflows, leave the scale at 1, so callers can divide by it. An empty input
// gives a NaN offset.
std::pair<double, double> standardisation(std::span<const double> values) {
    const double n = static_cast<double>(values.size());
    double sum = 0.0;
    for (double v : values) sum += v;
    const double offset = sum / n;
    double squares = 0.0;
    for (double v : values) squares += (v - offset) * (v - offset);
    const double variance = squares / n;
    double scale = 1.0;
    if (variance > 0.0) {
        const double root = std::sqrt(variance);
        if (std::isfinite(root)) scale = root;
    }
    return {offset, scale};
}

// Inverts the conversions of with_hyperparameters: length scales grow by the gene's width,
// variances by scale squared. With scale 2, a signal variance of 1.5 comes out as 6.
Hyperparameters GaussianProcess::hyperparameters() const {
    Hyperparameters h;
    h.length_scales.assign(scaling.genes(), std::numeric_limits<double>::infinity());
    for (std::size_t l = 0; l < scaling.dimension(); ++l)
        h.length_scales[scaling.active[l]] = length_scales[l] * scaling.width[l];
    h.mean = scale * mean + offset;
    h.signal_variance = (scale * scale) * signal_variance;
    h.noise_variance = (scale * scale) * noise_variance;
    return h;
}

double GaussianProcess::log_marginal_likelihood() const {
    // Standardising divides each value by scale, which multiplies the joint density by scale once
    // per value; subtracting count * ln(scale) takes that back out.
    return log_likelihood - static_cast<double>(count) * math::ln(scale);
}

// Fills k with the covariances between u and the training points and g with their derivatives by
// the squared scaled distance r2. The mean needs only k and the weights; the variance needs a
// triangular solve, and the gradients a second one.
std::pair<double, double> GaussianProcess::predict_unit(std::span<const double> u,
                                                        std::optional<Gradients> gradients) const {
    const std::size_t n = count, d = scaling.dimension();
    std::vector<double> k(n), g(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double* xi = points.data() + i * d;
        double r2 = 0.0;
        for (std::size_t l = 0; l < d; ++l) {
            const double t = (u[l] - xi[l]) / length_scales[l];
            r2 += t * t;
        }
        if (kernel == Kernel::SquaredExponential) {
            const double c = math::exp(-0.5 * r2);
            k[i] = c * signal_variance;
            g[i] = signal_variance * (-c / 2.0);
        } else {
            const double s = std::sqrt(5.0 * r2);
            const double e = math::exp(-s);
            k[i] = (s * s / 3.0 + (s + 1.0)) * e * signal_variance;
            // The derivative of s by r2 has s in its denominator, but it cancels here, so a query
            // exactly on a training point divides by nothing.
            g[i] = signal_variance * (-(5.0 / 6.0) * (1.0 + s) * e);
        }
    }
    double mu = mean;
    for (std::size_t i = 0; i < n; ++i) mu += weights[i] * k[i];

    // v = L^-1 k by forward substitution; kept in k's place once k is used up.
    std::vector<double> v(n);
    // The squared length of L^-1 k equals k' K^-1 k, the variance explained by the data. It has to
    // be summed before the gradient branch overwrites v.
    double sum_sq = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double* row = factor.data() + j * n;
        double acc = k[j];
        for (std::size_t l = 0; l < j; ++l) acc -= row[l] * v[l];
        v[j] = acc / row[j];
    }
    for (std::size_t j = 0; j < n; ++j) sum_sq += v[j] * v[j];
    // This is the variance of the underlying function; the observation noise is not added.
    // Rounding can take it slightly below 0 near training points, so it is clamped on return.
    const double raw = signal_variance - sum_sq;

    if (gradients) {
        linalg::triangular::solve_lower_transposed(factor, n, v);  // v becomes K^-1 k
        auto& mg = gradients->mean;
        auto& vg = gradients->variance;
        std::fill(mg.begin(), mg.end(), 0.0);
        std::fill(vg.begin(), vg.end(), 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            const double* xi = points.data() + i * d;
            for (std::size_t l = 0; l < d; ++l) {
                // q is the derivative of k[i] by u[l]: g[i] times the derivative of r2, which is 2
                // (u - x) / length scale squared.
                const double q = (u[l] - xi[l]) * 2.0 * g[i] / (length_scales[l] * length_scales[l]);
                mg[l] += weights[i] * q;
                vg[l] -= 2.0 * v[i] * q;
            }
        }
        // Where the variance is clamped to 0 it is flat, so its gradient is zeroed to agree with
        // the returned value.
        if (!(raw > 0.0)) std::fill(vg.begin(), vg.end(), 0.0);
    }
    return {mu, raw > 0.0 ? raw : 0.0};
}

std::pair<double, double> GaussianProcess::predict(std::span<const double> x) const {
    // A wrong length is treated as a programming error, not reported as a Result. Genes outside
    // their bounds are not clamped and simply land outside [0, 1].
    if (x.size() != genes()) internal_error(fmt::format("a Gaussian process of {} genes", genes()));
    std::vector<double> u(dimension());
    scaling.to_unit(x, u);
    auto [mu, var] = predict_unit(u);
    return {offset + scale * mu, (scale * scale) * var};
}

std::pair<double, double> GaussianProcess::predict_with_gradient(std::span<const double> x,
                                                                 std::span<double> mean_gradient,
                                                                 std::span<double> variance_gradient) const {
    if (x.size() != genes() || mean_gradient.size() != genes() || variance_gradient.size() != genes())
        internal_error(fmt::format("a Gaussian process of {} genes", genes()));
    const std::size_t d = dimension();
    std::vector<double> u(d), mg(d), vg(d);
    scaling.to_unit(x, u);
    auto [mu, var] = predict_unit(u, Gradients{mg, vg});
    // Fixed genes have no coordinate, so their entries stay at the 0 written here.
    std::fill(mean_gradient.begin(), mean_gradient.end(), 0.0);
    std::fill(variance_gradient.begin(), variance_gradient.end(), 0.0);
    for (std::size_t l = 0; l < d; ++l) {
        const std::size_t gene = scaling.active[l];
        // Chain rule through both scalings: with scale 2 and width 10, a unit-space slope of 0.5
        // becomes 0.1 per gene unit.
        mean_gradient[gene] = mg[l] * scale / scaling.width[l];
        variance_gradient[gene] = vg[l] * (scale * scale) / scaling.width[l];
    }
    return {offset + scale * mu, (scale * scale) * var};
}

}  // namespace varnexis::model::gp
