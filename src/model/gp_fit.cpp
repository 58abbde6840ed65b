// Fitting: standardise the values, search the log-hyperparameters by
// maximising the log marginal likelihood from several starts on the worker
// pool, keep the best start and store what prediction needs.
#include <cmath>

#include <fmt/format.h>

#include "algorithm/bounded_minimize.hpp"
#include "float_text.hpp"
#include "linalg/cholesky.hpp"
#include "linalg/triangular.hpp"
#include "math.hpp"
#include "model/gp.hpp"
#include "operator/operator.hpp"
#include "interrupt.hpp"
#include "pool.hpp"
#include "rng.hpp"
#include "work_meter.hpp"

namespace varnexis::model::gp {

namespace {

constexpr double kLn2Pi = 1.8378770664093453;  // ln(2 pi)

// The hyperparameters after leaving log space, still in unit coordinates and standardised
// variance.
struct Unpacked {
    std::vector<double> length_scales;
    double signal_variance;
    double noise_variance;
};

// Theta holds d log length scales, then the log signal variance, then the log noise variance if
// the noise is learned. For d = 2 that is 4 entries with learned noise and 3 with fixed.
// parameter_box and the gradient in log_likelihood use the same order and must change with it.
Unpacked unpack(std::span<const double> theta, std::size_t d, const Noise& noise) {
    const std::size_t expected = d + (noise.is_learned() ? 2 : 1);
    if (theta.size() < expected) internal_error("packed Gaussian-process parameters are too short");
    Unpacked u;
    u.length_scales.resize(d);
    for (std::size_t l = 0; l < d; ++l) u.length_scales[l] = math::exp(theta[l]);
    u.signal_variance = math::exp(theta[d]);
    // A fixed noise is taken as it is, not as a logarithm, so it can be exactly 0.
    u.noise_variance = noise.is_learned() ? math::exp(theta[d + 1]) : noise.value;
    return u;
}

// NaN fails both comparisons and passes through.
double clamp_keep_nan(double x, const genome::real::Range& r) {
    if (x < r.min) return r.min;
    if (x > r.max) return r.max;
    return x;
}

}  // namespace

// Allocates two n x n matrices, about 8 MB each at 1000 points. The inverse and scratch stay empty
// until a gradient is asked for, so a plain fit or conditioning doesn't pay for them.
Workspace Workspace::make(std::size_t n) {
    Workspace w;
    w.kernel.assign(n * n, 0.0);
    w.factor.assign(n * n, 0.0);
    w.solved.assign(n, 0.0);
    w.weights.assign(n, 0.0);
    return w;
}

// Only the entries below the diagonal are computed from distances; the diagonal is set afterwards.
// On failure the workspace holds partial results and must not be passed to solve.
std::optional<double> Data::factor(std::span<const double> ls, double sf2, double sn2, Workspace& ws) const {
    const std::size_t n = count, d = dimension;
    interrupt::WorkMeter meter;
    for (std::size_t row = 0; row < n; ++row) {
        // The cost reported for a row is its number of coordinate differences; the + 1 keeps it
        // above 0 for the first row and when every gene is fixed.
        if (meter.stop_requested(row * d + 1)) return std::nullopt;
        const double* xd = points.data() + row * d;
        for (std::size_t i = 0; i < row; ++i) {
            const double* xi = points.data() + i * d;
            double r2 = 0.0;
            for (std::size_t l = 0; l < d; ++l) {
                const double t = (xd[l] - xi[l]) / ls[l];
                r2 += t * t;
            }
            double k;
            if (kernel == Kernel::SquaredExponential) {
                k = math::exp(-0.5 * r2) * sf2;
            } else {
                const double s = std::sqrt(5.0 * r2);
                // The same kernel formulas stand in predict_unit and in the gradient loop of
                // log_likelihood. They have to agree, or predictions and gradients would no longer
                // match the matrix factored here.
                k = (s * s / 3.0 + (s + 1.0)) * math::exp(-s) * sf2;
            }
            ws.kernel[row * n + i] = k;
        }
    }
    // A point is at distance 0 from itself, so its covariance is the full signal variance plus
    // noise. Two identical points still get no noise in their off-diagonal entry, which makes K
    // singular when the noise is 0.
    const double b = sf2 + sn2;
    for (std::size_t i = 0; i < n; ++i) ws.kernel[i * n + i] = b;
    // Rejects a NaN or an overflowed exponential before the jitter limits are derived from b.
    if (!(b > 0.0 && std::isfinite(b))) return std::nullopt;
    // Both jitter limits follow the diagonal, so rescaling the variances doesn't change how
    // readily K factors: b = 2 gives 2e-10 and 2.
    auto jitter = linalg::cholesky::cholesky_with_jitter(ws.kernel, n, ws.factor, b * 1e-10, b);
    if (!jitter) return std::nullopt;
    return *jitter;
}

// Needs a successful factor() on the same workspace and leaves that factor unchanged. Afterwards
// ws.weights holds K^-1 (y - m), the vector that prediction multiplies by the kernel column.
std::pair<double, double> Data::solve(Workspace& ws, std::optional<double> given_mean) const {
    const std::size_t n = count;
    ws.weights.assign(values.begin(), values.end());
    linalg::triangular::cholesky_solve(ws.factor, n, ws.weights);
    double m;
    if (given_mean) {
        // A given mean is kept as it is; solving for a vector filled with m yields the m K^-1 1
        // that is subtracted below.
        m = *given_mean;
        ws.solved.assign(n, m);
        linalg::triangular::cholesky_solve(ws.factor, n, ws.solved);
    } else {
        ws.solved.assign(n, 1.0);
        linalg::triangular::cholesky_solve(ws.factor, n, ws.solved);
        double sa = 0.0, ss = 0.0;
        for (std::size_t i = 0; i < n; ++i) sa += ws.weights[i];
        for (std::size_t i = 0; i < n; ++i) ss += ws.solved[i];
        // The generalised least-squares mean, 1' K^-1 y / 1' K^-1 1. If K is a multiple of the
        // identity it is the plain average; otherwise closely correlated points share their
        // influence.
        m = sa / ss;
        for (std::size_t i = 0; i < n; ++i) ws.solved[i] = m * ws.solved[i];
    }
    // Subtracting the two solutions gives K^-1 (y - m) without a third solve.
    for (std::size_t i = 0; i < n; ++i) ws.weights[i] = ws.weights[i] - ws.solved[i];
    double fit = 0.0, logdet = 0.0;
    for (std::size_t i = 0; i < n; ++i) fit += (values[i] - m) * ws.weights[i];
    // The logs of the factor's diagonal add up to half of ln det K, so the next line doesn't halve
    // them. A diagonal of 2 and 3 means det K = 36, and ln 2 + ln 3 = ln 6 is half of ln 36.
    for (std::size_t i = 0; i < n; ++i) logdet += math::ln(ws.factor[i * n + i]);
    const double ll = -0.5 * fit - logdet - (static_cast<double>(n) / 2.0) * kLn2Pi;
    return {m, ll};
}

// Re-estimates the mean at every theta. That mean already maximises the likelihood, so its own
// change adds nothing to the gradient and it can be held constant there. The gradient is by the
// log-parameters, which is why each term carries the parameter itself as a factor.
double Data::log_likelihood(std::span<const double> theta, Workspace& ws,
                            std::optional<std::span<double>> gradient) const {
    const std::size_t n = count, d = dimension;
    Unpacked p = unpack(theta, d, noise);
    if (!factor(p.length_scales, p.signal_variance, p.noise_variance, ws)) return std::nan("");
    auto [m, ll] = solve(ws, std::nullopt);
    (void)m;
    if (!gradient) return ll;

    auto& inv = ws.inverse;
    // The solve replaces its right-hand side, so the identity has to be written afresh for each
    // evaluation.
    inv.assign(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) inv[i * n + i] = 1.0;
    linalg::triangular::cholesky_solve_multi(ws.factor, n, inv, n);
    if (interrupt::stopped()) return std::nan("");  // the inverse is unfinished
    ws.scratch.resize(d);
    auto& grad = *gradient;
    // The pair loop accumulates into grad, so what the caller left there must be cleared.
    std::fill(grad.begin(), grad.end(), 0.0);
    const double sf2 = p.signal_variance;
    const auto& alpha = ws.weights;
    interrupt::WorkMeter meter;
    // The gradient is half the trace of (alpha alpha' - K^-1) dK. Both matrices are symmetric, so
    // visiting each pair once cancels the half; the diagonal is added after the loop.
    for (std::size_t i = 1; i < n; ++i) {
        if (meter.stop_requested(i * d)) return std::nan("");
        const double* xi = points.data() + i * d;
        for (std::size_t j = 0; j < i; ++j) {
            const double* xj = points.data() + j * d;
            double r2 = 0.0;
            for (std::size_t l = 0; l < d; ++l) {
                const double t = (xi[l] - xj[l]) / p.length_scales[l];
                // Kept per gene because the derivative of r2 by the log of length scale l is -2
                // times this term.
                ws.scratch[l] = t * t;
                r2 += ws.scratch[l];
            }
            double c, cp;
            if (kernel == Kernel::SquaredExponential) {
                c = math::exp(-0.5 * r2);
                cp = -c / 2.0;
            } else {
                const double s = std::sqrt(5.0 * r2);
                const double e = math::exp(-s);
                c = (s * s / 3.0 + (s + 1.0)) * e;
                // The derivative of c by r2, with s cancelled so that coinciding points don't
                // divide by 0.
                cp = -(5.0 / 6.0) * (1.0 + s) * e;
            }
            const double w = (alpha[i] * alpha[j] - inv[i * n + j]) * sf2;
            for (std::size_t l = 0; l < d; ++l) grad[l] -= 2.0 * cp * w * ws.scratch[l];
            grad[d] += w * c;
        }
    }
    double sigma = 0.0;
    // On the diagonal the distances are 0, so the length scales get no share; only the signal and
    // noise variances do. These entries occur once in the trace, so the half stays.
    for (std::size_t i = 0; i < n; ++i) sigma += alpha[i] * alpha[i] - inv[i * n + i];
    grad[d] += sf2 * sigma / 2.0;
    // Assigned, not added, since the noise appears only on the diagonal and the pair loop never
    // touches this slot.
    if (noise.is_learned()) grad[d + 1] = p.noise_variance * sigma / 2.0;
    return ll;
}

// Length scales may run from a hundredth to a hundred times a gene's range and start at half of
// it; the signal variance spans 0.001 to 1000 and starts at 1. A learned noise must have a
// positive minimum here, as its logarithm is taken.
ParameterBox parameter_box(std::size_t d, const Noise& noise) {
    ParameterBox box;
    const double ls_lo = math::ln(0.01), ls_hi = math::ln(100.0), ls_start = math::ln(0.5);
    for (std::size_t l = 0; l < d; ++l) {
        box.ranges.push_back({ls_lo, ls_hi});
        box.defaults.push_back(ls_start);
    }
    box.ranges.push_back({math::ln(0.001), math::ln(1000.0)});
    box.defaults.push_back(0.0);
    if (noise.is_learned()) {
        box.ranges.push_back({math::ln(noise.value), 0.0});
        // The noise starts at 1e-4 or at its minimum, whichever is larger: a minimum of 1e-6
        // starts at 1e-4, one of 0.01 starts at 0.01, so the start stays inside the box.
        box.defaults.push_back(math::ln(noise.value > 0.0001 ? noise.value : 0.0001));
    }
    return box;
}

std::vector<double> initial_parameters(const ParameterBox& box, std::optional<std::span<const double>> previous) {
    // A different length means another number of active genes or another noise kind, so the old
    // entries wouldn't line up.
    if (!previous || previous->size() != box.ranges.size()) return box.defaults;
    std::vector<double> out(previous->size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = clamp_keep_nan((*previous)[i], box.ranges[i]);
    return out;
}

// Start 0 uses the given vector and the others draw a random point in the box. Each start writes
// only its own slot of results, so the workers need no lock.
std::vector<double> maximize_likelihood(const Data& data, const ParameterBox& box, std::vector<double> start,
                                        std::uint64_t starts, std::uint64_t seed) {
    auto real = genome::real::Real::make(box.ranges);
    if (!real) return start;
    const std::size_t count = static_cast<std::size_t>(starts < 1 ? 1 : starts);
    const auto parent = rng::StreamRng::seed_from_u64(seed);
    std::vector<std::optional<std::pair<std::vector<double>, double>>> results(count);
    pool::for_each_index(count, [&](std::size_t k) {
        // A skipped start leaves its slot empty, and the selection below passes over it.
        if (interrupt::stop_requested()) return;
        std::vector<double> from;
        if (k == 0) {
            from = start;
        } else {
            // Deriving the stream from the index makes the drawn points independent of which
            // worker runs a start and when.
            auto child = parent.derive(k);
            from.reserve(box.ranges.size());
            for (const auto& r : box.ranges) from.push_back(genome::real::random_in(r, child));
        }
        // Every evaluation overwrites these buffers, so starts running at the same time can't
        // share them. Memory therefore grows with the number of starts in progress.
        Workspace ws = Workspace::make(data.count);
        results[k] = algorithm::bounded::minimize_with(
            *real, std::move(from), 200, [&](std::span<const double> theta, std::span<double> grad) {
                const double ll = data.log_likelihood(theta, ws, grad);
                if (!std::isfinite(ll)) return std::nan("");
                // The search minimises, so the value and its gradient must both change sign.
                for (double& g : grad) g = -g;
                return -ll;
            });
    });
    const std::pair<std::vector<double>, double>* best = nullptr;
    for (const auto& r : results) {
        if (!r) continue;
        // The strict comparison keeps the lowest index on a tie, so the choice doesn't depend on
        // the order in which starts finish.
        if (!best || r->second < best->second) best = &*r;
    }
    return best ? best->first : start;
}

// unit_points holds one row of d coordinates per value. The noise setting is a fraction of the
// sample variance, so it applies unchanged to the standardised values.
Result<GaussianProcess> GaussianProcess::fit_unit(const FitSettings& settings, Scaling scaling,
                                                  std::vector<double> unit_points, std::span<const double> values,
                                                  std::optional<std::span<const double>> previous) {
    const std::size_t n = values.size(), d = scaling.dimension();
    auto [offset, scale] = standardisation(values);
    std::vector<double> y(n);
    // Values that are all equal become 0 here, as their scale is 1.
    for (std::size_t i = 0; i < n; ++i) y[i] = (values[i] - offset) / scale;

    // A stopped fit is discarded by its caller. The search's matrices do not
    // fit in memory at millions of points, so a Ctrl-C pending from the
    // passes before must be seen before they are made.
    auto stopped = [] { return std::unexpected(Error::internal("the fit was stopped by an interrupt")); };
    if (interrupt::stop_requested()) return stopped();
    // Data borrows unit_points and y, so neither may be moved into the model until solve has
    // finished.
    Data data{settings.noise, unit_points, y, n, d, settings.kernel};
    ParameterBox box = parameter_box(d, settings.noise);
    std::vector<double> theta = maximize_likelihood(data, box, initial_parameters(box, previous), settings.starts,
                                                    settings.seed);
    // An interrupted search can still return a vector, so the flag has to be checked before that
    // vector is used.
    if (interrupt::stopped()) return stopped();
    Unpacked p = unpack(theta, d, settings.noise);
    // The search keeps only parameters, not matrices, so K is built and factored once more at the
    // chosen theta.
    Workspace ws = Workspace::make(n);
    auto jitter = data.factor(p.length_scales, p.signal_variance, p.noise_variance, ws);
    if (!jitter)
        return std::unexpected(Error::invalid_setting(
            "values", "the kernel matrix of the points doesn't factor, even with a jitter of its diagonal's scale"));
    auto [mean, ll] = data.solve(ws, std::nullopt);

    GaussianProcess gp;
    gp.scaling = std::move(scaling);
    gp.points = std::move(unit_points);
    gp.values = std::move(y);
    gp.count = n;
    gp.offset = offset;
    gp.scale = scale;
    gp.length_scales = std::move(p.length_scales);
    gp.mean = mean;
    // Stored in packed log form, ready to be passed as previous to a later fit.
    gp.parameters = std::move(theta);
    gp.signal_variance = p.signal_variance;
    gp.noise_variance = p.noise_variance;
    gp.factor = std::move(ws.factor);
    gp.jitter = *jitter;
    gp.weights = std::move(ws.weights);
    gp.log_likelihood = ll;
    gp.kernel = settings.kernel;
    return gp;
}

// Rebuilds and factors the whole matrix for all points instead of extending the old factor, so the
// cost follows the combined count. This model is left untouched.
std::optional<GaussianProcess> GaussianProcess::with_points(std::span<const double> extra_points,
                                                            std::span<const double> extra_values) const {
    const std::size_t d = dimension();
    const std::size_t n2 = count + extra_values.size();
    std::vector<double> pts(points);
    pts.insert(pts.end(), extra_points.begin(), extra_points.end());
    std::vector<double> vals(values);
    vals.insert(vals.end(), extra_values.begin(), extra_values.end());

    Data data{Noise::fixed(noise_variance), pts, vals, n2, d, kernel};
    Workspace ws = Workspace::make(n2);
    auto jit = data.factor(length_scales, signal_variance, noise_variance, ws);
    if (!jit) return std::nullopt;
    // The mean is estimated again over old and new values, so it can differ from this model's even
    // though the variances and length scales are kept.
    auto [m, ll] = data.solve(ws, std::nullopt);

    GaussianProcess gp;
    gp.scaling = scaling;
    gp.points = std::move(pts);
    gp.values = std::move(vals);
    gp.count = n2;
    // The offset and scale are not recomputed, so the extra values must have been standardised
    // with these same two numbers.
    gp.offset = offset;
    gp.scale = scale;
    gp.length_scales = length_scales;
    gp.mean = m;
    // Copied in its original layout, which still includes the log noise if the first fit learned
    // it.
    gp.parameters = parameters;
    gp.signal_variance = signal_variance;
    gp.noise_variance = noise_variance;
    gp.factor = std::move(ws.factor);
    gp.jitter = *jit;
    gp.weights = std::move(ws.weights);
    gp.log_likelihood = ll;
    gp.kernel = kernel;
    return gp;
}

// Takes user units and converts them to the model's own, the reverse of
// GaussianProcess::hyperparameters().
Result<GaussianProcess> GaussianProcessBuilder::with_hyperparameters(const Hyperparameters& h, Kernel kernel,
                                                                     Scaling scaling,
                                                                     std::vector<double> unit_points,
                                                                     std::span<const double> values) {
    const std::size_t genes = scaling.genes(), d = scaling.dimension(), n = values.size();
    if (h.length_scales.size() != genes)
        return std::unexpected(Error::invalid_setting(
            "hyperparameters",
            fmt::format("expected a length scale per gene, {}, got {}", genes, h.length_scales.size())));
    bool valid = h.signal_variance > 0.0 && std::isfinite(h.signal_variance) && std::isfinite(h.noise_variance) &&
                 h.noise_variance >= 0.0 && std::isfinite(h.mean);
    // Only active genes are checked, so the +inf that hyperparameters() reports for a fixed gene
    // is accepted when handed back.
    for (std::size_t l = 0; l < d && valid; ++l) {
        const double ls = h.length_scales[scaling.active[l]];
        valid = ls > 0.0 && std::isfinite(ls);
    }
    if (!valid)
        return std::unexpected(Error::invalid_setting(
            "hyperparameters",
            "length scales and the signal variance must be positive and finite, the noise variance finite and at "
            "least 0, and the mean finite; got " +
                h.debug()));

    auto [offset, scale] = standardisation(values);
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = (values[i] - offset) / scale;
    std::vector<double> ls(d);
    // A length scale of 5 on a gene of width 10 becomes 0.5 in unit coordinates.
    for (std::size_t l = 0; l < d; ++l) ls[l] = h.length_scales[scaling.active[l]] / scaling.width[l];
    const double sq = scale * scale;
    // Variances divide by the square: with scale 2, a signal variance of 8 becomes 2.
    const double sf2 = h.signal_variance / sq, sn2 = h.noise_variance / sq;

    Data data{Noise::fixed(sn2), unit_points, y, n, d, kernel};
    Workspace ws = Workspace::make(n);
    auto jitter = data.factor(ls, sf2, sn2, ws);
    if (!jitter)
        return std::unexpected(Error::invalid_setting(
            "hyperparameters", "the kernel matrix doesn't factor with these hyperparameters: " + h.debug()));
    // The given mean is standardised like the values and used as it is, not estimated.
    auto [mean, ll] = data.solve(ws, (h.mean - offset) / scale);

    GaussianProcess gp;
    // Packed as for a fixed noise, d + 1 entries without the noise variance. The logs must be
    // taken before ls is moved into the model below.
    gp.parameters.reserve(d + 1);
    for (double l : ls) gp.parameters.push_back(math::ln(l));
    gp.parameters.push_back(math::ln(sf2));
    gp.scaling = std::move(scaling);
    gp.points = std::move(unit_points);
    gp.values = std::move(y);
    gp.count = n;
    gp.offset = offset;
    gp.scale = scale;
    gp.length_scales = std::move(ls);
    gp.mean = mean;
    gp.signal_variance = sf2;
    gp.noise_variance = sn2;
    gp.factor = std::move(ws.factor);
    gp.jitter = *jitter;
    gp.weights = std::move(ws.weights);
    gp.log_likelihood = ll;
    gp.kernel = kernel;
    return gp;
}

// Checks everything before any arithmetic: an empty or non-finite input would otherwise turn the
// standardisation, and then the whole matrix, into NaN.
Result<GaussianProcess> GaussianProcessBuilder::fit(std::span<const genome::real::Reals> points,
                                                    std::span<const double> values) const {
    const std::size_t genes = representation.size();
    if (points.empty())
        return std::unexpected(Error::invalid_setting("points", "a Gaussian process needs at least 1 point"));
    if (values.size() != points.size())
        return std::unexpected(Error::invalid_setting(
            "values", fmt::format("expected a value per point, {}, got {}", points.size(), values.size())));
    for (std::size_t i = 0; i < points.size(); ++i) {
        bool ok = points[i].genes.size() == genes;
        for (double x : points[i].genes) ok = ok && std::isfinite(x);
        if (!ok)
            return std::unexpected(Error::invalid_setting(
                "points", fmt::format("point {} must have {} finite genes, got {}", i, genes, points[i].debug())));
    }
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(values[i]))
            return std::unexpected(Error::invalid_setting(
                "values", fmt::format("value {} isn't finite: {}", i, text::plain(values[i]))));
    // FitSettings lets 0 count as 1, but here an explicit 0 is refused.
    if (starts == 0) return std::unexpected(Error::invalid_setting("starts", "must be at least 1, got 0"));
    VX_TRY_VOID(operators::check_size("starts", starts));
    VX_TRY_VOID(Noise::validate(noise));

    Scaling scaling = Scaling::make(representation);
    const std::size_t d = scaling.dimension();
    // One row of d coordinates per point. If every gene is fixed, d is 0, the buffer is empty and
    // all points coincide.
    std::vector<double> unit(points.size() * d);
    for (std::size_t i = 0; i < points.size(); ++i)
        scaling.to_unit(points[i].genes, std::span<double>(unit).subspan(i * d, d));
    // With hyperparameters given there is no search: noise, starts and seed have been validated
    // but are not used, and the noise variance comes from the hyperparameters.
    if (hyperparameters) return with_hyperparameters(*hyperparameters, kernel, std::move(scaling), std::move(unit), values);
    return GaussianProcess::fit_unit(FitSettings{noise, starts, seed, kernel}, std::move(scaling), std::move(unit),
                                     values, std::nullopt);
}

}  // namespace varnexis::model::gp
