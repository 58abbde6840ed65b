// The convex approximation of one MMA iteration, its dual in the multipliers,
// and the trial point that the dual solution gives.
#include <algorithm>
#include <cmath>
#include <limits>

#include "algorithm/mma.hpp"
#include "linalg/cholesky.hpp"
#include "linalg/triangular.hpp"
#include "pool.hpp"

namespace varnexis::algorithm::mma {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// max / min that skip a NaN operand (NaN only when both are NaN).
double max_skip(double a, double b) noexcept {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a < b ? b : a;
}
double min_skip(double a, double b) noexcept {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b < a ? b : a;
}

// A NaN also gives 0, because the comparison with it is false.
double positive(double v) noexcept { return v > 0 ? v : 0.0; }

// The clipped minimiser of a gene's part of the Lagrangian; a NaN bound is skipped.
double gene_step(const Gene& g, double p, double q) noexcept {
    // With U - y = a - d and y - L = b + d, the derivative p·a²/(a-d)² - q·b²/(b+d)² is zero where
    // √p·a·(b+d) = √q·b·(a-d), and solving that for d gives the quotient below. For a = b = 1, p =
    // 4, q = 1 it is (1 - 2)/(2 + 1) = -1/3, where both terms equal 2.25.
    const double a = g.upper_gap, b = g.lower_gap;
    const double sp = std::sqrt(p), sq = std::sqrt(q);
    double d = (a * b) * (sq - sp) / (a * sp + b * sq);
    if (d < g.step_min) d = g.step_min;
    if (d > g.step_max) d = g.step_max;
    return d;
}

}  // namespace

// Entries that were there before keep their old numbers, so dual() zeroes all three arrays after
// the call.
void DualPoint::resize(std::size_t m) {
    gradient.resize(m);
    hessian.resize(m * m);
    scale.resize(m);
}

void Scratch::resize(std::size_t m) {
    current.resize(m);
    trial.resize(m);
    low.resize(m);
    lambda_trial.resize(m);
    lambda_low.resize(m);
    direction.resize(m);
    // The free set changes length from one Newton step to the next, so it only gets capacity here;
    // newton and rhs are sized for its largest case, all m multipliers.
    free.reserve(m);
    newton.resize(m * m);
    rhs.resize(m);
    work.pairs.resize(2 * (m + 1));
    work.derivatives.resize(m);
}

void Approximation::coefficients(std::size_t j, std::span<double> out, std::size_t count, double inverse_width) const {
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < count; ++i) {
        const double g = i == 0 ? gradient[j] : jacobian[(i - 1) * n + j];
        const double gp = positive(g), gm = positive(-g);
        const double r = rho[i] * inverse_width;
        // The difference p - q is g again, since the rho term cancels and 1.001 - 0.001 = 1, so
        // the approximation has the true slope at x. With g = 2 and r = 0.1, p = 2.102 and q =
        // 0.102. The rho term only adds curvature, equally on both sides.
        out[2 * i] = r + (1.001 * gp + 0.001 * gm);
        out[2 * i + 1] = r + (0.001 * gp + 1.001 * gm);
    }
}

double Approximation::dual(std::span<const double> lambda, DualPoint& out, Work& work) const {
    const std::size_t m = constraints();
    const std::size_t n = x.size();
    // One value, m gradient entries, m scale entries and m² Hessian entries make 1 + 2m + m² = (m
    // + 1)².
    const std::size_t block = (m + 1) * (m + 1);
    // Rounded up, so 4097 genes give two chunks, the second holding one gene.
    const std::size_t chunks = n == 0 ? 0 : (n + kChunk - 1) / kChunk;
    work.partial.assign(chunks * block, 0.0);

    // One chunk of genes into its own block: W at 0, G at 1..m, S at m+1..2m, H after.
    auto run_chunk = [&](std::size_t c, std::span<double> pairs, std::span<double> deriv) {
        double* s = work.partial.data() + c * block;
        const std::size_t end = std::min(n, (c + 1) * kChunk);
        for (std::size_t j = c * kChunk; j < end; ++j) {
            const Gene& g = genes[j];
            coefficients(j, pairs, m + 1, g.inverse_width);
            // The Lagrangian of one gene has the same p, q form as a single function: the score's
            // pair plus each constraint's pair weighted by its multiplier.
            double p = pairs[0], q = pairs[1];
            for (std::size_t i = 0; i < m; ++i) {
                p += lambda[i] * pairs[2 * (i + 1)];
                q += lambda[i] * pairs[2 * (i + 1) + 1];
            }
            const double d = gene_step(g, p, q);
            const double a = g.upper_gap, b = g.lower_gap;
            // The 0.9 margins that solve() puts on the steps keep a - d and b + d at a tenth of
            // their gaps or more, so these ratios stay bounded.
            const double ua = a / (a - d), lb = b / (b + d);
            s[0] += d * (p * a / (a - d) - q * b / (b + d));
            // A gene held at a step limit does not move when lambda changes slightly, so it adds
            // to the value and gradient but not to the Hessian.
            const bool free = g.step_min < d && d < g.step_max;
            const double au = (a - d) * (a - d), bl = (b + d) * (b + d);
            for (std::size_t i = 0; i < m; ++i) {
                const double pi = pairs[2 * (i + 1)], qi = pairs[2 * (i + 1) + 1];
                // The dual's gradient is each constraint's approximation at the minimising step;
                // the change of d with lambda drops out there. The constraint's value at x is
                // added after the chunks are summed.
                s[1 + i] += d * (pi * ua - qi * lb);
                s[1 + m + i] += std::fabs(d) * (pi * ua + qi * lb);
                deriv[i] = pi * (a * a) / au - qi * (b * b) / bl;
            }
            if (free && m > 0) {
                // Second derivative of the gene's Lagrangian in d. The minimiser moves by
                // -deriv[k]/curvature per unit of lambda[k], which gives the Hessian term
                // -deriv[i]·deriv[k]/curvature.
                const double curvature = 2 * (p * (a * a) / (au * (a - d)) + q * (b * b) / (bl * (b + d)));
                double* h = s + 1 + 2 * m;
                for (std::size_t i = 0; i < m; ++i)
                    for (std::size_t k = 0; k < m; ++k) h[i * m + k] += -(deriv[i] * deriv[k] / curvature);
            }
        }
    };

    if (chunks >= 2 && parallel) {
        pool::for_each_index(chunks, [&](std::size_t c) {
            // Each chunk needs its own buffers here, as the ones in work are shared and would be
            // overwritten by chunks running at the same time.
            std::vector<double> pairs(2 * (m + 1)), deriv(m);
            run_chunk(c, pairs, deriv);
        });
    } else {
        work.pairs.resize(2 * (m + 1));
        work.derivatives.resize(m);
        for (std::size_t c = 0; c < chunks; ++c) run_chunk(c, work.pairs, work.derivatives);
    }

    out.resize(m);
    double w = 0.0;
    std::fill(out.gradient.begin(), out.gradient.end(), 0.0);
    std::fill(out.scale.begin(), out.scale.end(), 0.0);
    std::fill(out.hessian.begin(), out.hessian.end(), 0.0);
    // Adding the blocks in index order matters because floating-point sums depend on order; serial
    // and parallel runs then add the same numbers in the same sequence.
    for (std::size_t c = 0; c < chunks; ++c) {
        const double* s = work.partial.data() + c * block;
        w += s[0];
        for (std::size_t i = 0; i < m; ++i) {
            out.gradient[i] += s[1 + i];
            out.scale[i] += s[1 + m + i];
        }
        for (std::size_t k = 0; k < m * m; ++k) out.hessian[k] += s[1 + 2 * m + k];
    }
    w += values[0];
    for (std::size_t i = 0; i < m; ++i) {
        const double f = values[1 + i];
        out.gradient[i] += f;
        w += lambda[i] * f;
        out.scale[i] += std::fabs(f);
        // Above the cost a multiplier pays a quadratic penalty, which keeps the dual bounded when
        // the approximated constraints cannot all be met. With lambda 1002 and cost 1000 the
        // excess is 2: the value drops by 2, the gradient by 2 and the diagonal Hessian entry by
        // 1.
        const double excess = lambda[i] - cost;
        if (excess > 0) {
            out.gradient[i] -= excess;
            out.scale[i] += excess;
            w += -0.5 * (excess * excess);
            out.hessian[i * m + i] += -1.0;
        }
    }
    out.value = w;
    return w;
}

namespace {

double dot(std::span<const double> a, std::span<const double> b) noexcept {
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

// Solves the Newton system on the free set; false when no regularisation makes
// it positive definite.
bool newton_direction(const DualPoint& dp, Scratch& s) {
    const std::size_t m = dp.gradient.size();
    const std::size_t k = s.free.size();
    double largest = -kInf;
    for (auto i : s.free) largest = max_skip(largest, -dp.hessian[i * m + i]);
    // The negated Hessian is a sum of outer products and can be singular, for example when few
    // genes are free, so a small shift goes on its diagonal. A largest diagonal of 4 starts at
    // 4e-12 and grows tenfold per failure; with no positive diagonal the shift starts at 1.
    double tau = largest > 0 ? 1e-12 * largest : 1.0;
    std::span<double> matrix(s.newton.data(), k * k);
    for (;;) {
        // Rebuilt on every attempt, because the factorisation works in the same storage that
        // cholesky_solve later reads.
        for (std::size_t r = 0; r < k; ++r)
            for (std::size_t c = 0; c < k; ++c) matrix[r * k + c] = -dp.hessian[s.free[r] * m + s.free[c]];
        for (std::size_t r = 0; r < k; ++r) matrix[r * k + r] += tau;
        if (linalg::cholesky::cholesky(matrix, k)) break;
        tau = tau * 10;
        if (!std::isfinite(tau)) return false;
    }
    std::span<double> rhs(s.rhs.data(), k);
    for (std::size_t r = 0; r < k; ++r) rhs[r] = dp.gradient[s.free[r]];
    linalg::triangular::cholesky_solve(matrix, k, rhs);
    // Multipliers outside the free set get direction 0, so the line search leaves them where they
    // are.
    std::fill(s.direction.begin(), s.direction.end(), 0.0);
    for (std::size_t r = 0; r < k; ++r) s.direction[s.free[r]] = rhs[r];
    return true;
}

}  // namespace

void maximize_dual(const Approximation& approx, std::vector<double>& lambda, Scratch& s) {
    const std::size_t m = approx.constraints();
    for (double& l : lambda) l = l > 0 ? l : 0.0;
    // Evaluated before the m == 0 return, so scratch.current is filled even without constraints.
    approx.dual(lambda, s.current, s.work);
    if (m == 0) return;
    for (int iteration = 0; iteration < 100; ++iteration) {
        const DualPoint& cur = s.current;
        s.free.clear();
        // A multiplier at 0 whose gradient is not positive is already optimal against its bound
        // and stays out.
        for (std::size_t i = 0; i < m; ++i)
            if (lambda[i] > 0 || cur.gradient[i] > 0) s.free.push_back(i);
        if (s.free.empty()) return;
        bool stationary = true;
        // The gradient is a sum of terms that cancel, so it is judged against their total size:
        // terms adding up to 1000 allow a residue of 1e-9.
        for (auto i : s.free) stationary = stationary && std::fabs(cur.gradient[i]) <= 1e-12 * cur.scale[i];
        if (stationary) return;

        // Newton direction on the free set; a multiplier at 0 that the
        // direction would push below 0 leaves the set, and the direction is
        // computed again without it.
        for (;;) {
            if (!newton_direction(cur, s)) return;
            const std::size_t before = s.free.size();
            std::erase_if(s.free, [&](std::size_t i) { return lambda[i] <= 0 && !(s.direction[i] >= 0); });
            if (s.free.empty()) return;
            if (s.free.size() == before) break;
        }
        const double slope0 = dot(cur.gradient, s.direction);
        if (!(slope0 > 0)) return;

        // The longest step before some multiplier reaches 0; lambda 3 with direction -6 gives 0.5.
        // It is positive, since the loop above left no multiplier at 0 with a negative direction.
        double t_break = kInf;
        for (std::size_t i = 0; i < m; ++i)
            if (s.direction[i] < 0) t_break = std::min(t_break, lambda[i] / -s.direction[i]);
        auto place = [&](double t, std::vector<double>& out) {
            for (std::size_t i = 0; i < m; ++i) {
                const double d = s.direction[i];
                // Set to exactly 0 rather than computed, as rounding could leave a tiny positive
                // value that would keep the multiplier in the free set.
                if (d < 0 && t >= t_break && lambda[i] / -d <= t) out[i] = 0.0;
                else out[i] = positive(lambda[i] + t * d);
            }
        };

        double t = std::min(t_break, 1.0);
        // The search looks for a zero of the slope along the direction. t_lo has a positive slope,
        // and t_hi stays infinite until a trial overshoots.
        double t_lo = 0, slope_lo = slope0, t_hi = kInf, slope_hi = 0;
        enum class Last { None, Low, High } last = Last::None;
        bool accepted = false;
        bool accepted_low = false;
        for (int trials = 1;; ++trials) {
            place(t, s.lambda_trial);
            approx.dual(s.lambda_trial, s.trial, s.work);
            const double slope = dot(s.trial.gradient, s.direction);
            // Enough when the slope has fallen to a tenth of its start, or when the dual still
            // rises at the break point; there the next iteration chooses a new free set.
            if (std::fabs(slope) <= 0.1 * slope0 || (t >= t_break && slope >= 0)) {
                accepted = true;
                break;
            }
            if (slope > 0) {
                t_lo = t;
                slope_lo = slope;
                // Point and dual are swapped together, so lambda_low and low keep describing the
                // same multipliers.
                std::swap(s.lambda_low, s.lambda_trial);
                std::swap(s.low, s.trial);
                // When the same end moves twice running, the other end's slope is halved;
                // otherwise interpolation could creep towards the root from one side.
                if (last == Last::Low) slope_hi = slope_hi * 0.5;
                last = Last::Low;
            } else {
                t_hi = t;
                slope_hi = slope;
                if (last == Last::High) slope_lo = slope_lo * 0.5;
                last = Last::High;
            }
            double next;
            if (std::isinf(t_hi)) {
                next = std::min(4 * t, t_break);
            } else {
                const double span = t_hi - t_lo;
                // Zero of the straight line through both slopes: from t 0 with slope 6 to t 1 with
                // slope -2 it is 0.75. The clamp below keeps it strictly inside the bracket.
                next = t_lo + span * slope_lo / (slope_lo - slope_hi);
                next = std::min(std::max(next, t_lo + 1e-12 * span), t_hi - 1e-12 * span);
            }
            const bool go_on = t_lo < next && next < t_hi && trials < 40 &&
                               (std::isinf(t_hi) || t_hi - t_lo > 1e-9 * t_hi);
            if (!go_on) break;
            t = next;
        }
        if (!accepted) {
            // No trial had a positive slope, so lambda and scratch.current are left as they were,
            // still matching.
            if (t_lo == 0) return;
            // The dual is concave, so a point where the slope is still positive lies higher than
            // the start and is worth keeping.
            accepted_low = true;
        }
        std::vector<double>& next_lambda = accepted_low ? s.lambda_low : s.lambda_trial;
        if (std::equal(next_lambda.begin(), next_lambda.end(), lambda.begin())) return;
        // Both swaps belong together: scratch.current must be the dual at lambda on every return.
        std::swap(lambda, next_lambda);
        std::swap(s.current, accepted_low ? s.low : s.trial);
    }
}

void Mma::solve() {
    const std::size_t n = real_.size();
    const std::size_t m = this->m();
    const auto& xs = x();
    scratch_.resize(m);
    scratch_.genes.resize(n);
    const double move = move_limit_ * move_scale_;
    for (std::size_t j = 0; j < n; ++j) {
        const auto& r = real_.bound(j);
        const double w = r.max - r.min;
        Gene& g = scratch_.genes[j];
        g.upper_gap = asymptotes_.upper[j] - xs[j];
        g.lower_gap = xs[j] - asymptotes_.lower[j];
        // The tightest of three limits wins. For x = 0.5 in a range of 0 to 1 with the lower
        // asymptote at 0 and move 0.5, the candidates are -0.5, -0.45 and -0.5, so the step stops
        // at -0.45.
        g.step_min = max_skip(max_skip(r.min - xs[j], -0.9 * g.lower_gap), -move * w);
        g.step_max = min_skip(min_skip(r.max - xs[j], 0.9 * g.upper_gap), move * w);
        g.inverse_width = w > 0 ? 1 / w : 1.0;
    }
    Approximation approx{xs, asymptotes_.lower, asymptotes_.upper, real_.bounds(), gradient_, jacobian_,
                         values_, conservatism_, move, constraint_cost_, parallel_sums_, scratch_.genes};
    // multipliers_ enters with the result of the previous solve as the starting guess and leaves
    // with the new one.
    maximize_dual(approx, multipliers_, scratch_);

    auto& y = trial_.genome().genes;
    // Only the length matters here, as every gene is overwritten in the loop below.
    if (y.size() != n) y = xs;
    std::fill(approximation_.begin(), approximation_.end(), 0.0);
    std::fill(approximation_scale_.begin(), approximation_scale_.end(), 0.0);
    distance_ = 0;
    auto& pairs = scratch_.work.pairs;
    pairs.resize(2 * (m + 1));
    for (std::size_t j = 0; j < n; ++j) {
        const Gene& g = scratch_.genes[j];
        const auto& r = real_.bound(j);
        approx.coefficients(j, pairs, m + 1, g.inverse_width);
        double p = pairs[0], q = pairs[1];
        for (std::size_t i = 0; i < m; ++i) {
            p += multipliers_[i] * pairs[2 * (i + 1)];
            q += multipliers_[i] * pairs[2 * (i + 1) + 1];
        }
        const double d = gene_step(g, p, q);
        // x + d can round to just outside the range, hence the second clamp. The step is then
        // measured again from the clamped gene, so the predictions below belong to the point that
        // is handed out.
        const double yj = std::min(r.max, std::max(r.min, xs[j] + d));
        y[j] = yj;
        const double dd = yj - xs[j];
        const double a = g.upper_gap, b = g.lower_gap;
        const double ua = a / (a - dd), lb = b / (b + dd);
        for (std::size_t i = 0; i <= m; ++i) {
            const double pi = pairs[2 * i], qi = pairs[2 * i + 1];
            approximation_[i] += dd * (pi * ua - qi * lb);
            approximation_scale_[i] += std::fabs(dd) * (pi * ua + qi * lb);
        }
        const double lo = asymptotes_.lower[j], up = asymptotes_.upper[j];
        // This sum is the factor by which rho enters each approximation at the trial: raising
        // conservatism_[i] by δ raises approximation_[i] by δ times distance_ at the same point.
        // With asymptotes 0 and 1, width 1 and a move from 0.5 to 0.75, a gene adds
        // 0.0625/(0.25·0.75) = 1/3.
        distance_ += (up - lo) * (dd * dd) / ((up - yj) * (yj - lo)) * g.inverse_width;
    }
    for (std::size_t i = 0; i <= m; ++i) {
        approximation_[i] += values_[i];
        approximation_scale_[i] += std::fabs(values_[i]);
    }
    // The trial object is reused between solves, so the fitness of the earlier point must not stay
    // attached to the new genes.
    trial_.fitness.reset();
    trial_.age = 0;
}

}  // namespace varnexis::algorithm::mma
