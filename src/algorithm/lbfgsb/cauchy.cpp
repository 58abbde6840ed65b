// The two steps that turn the limited-memory model into a direction inside
// the box: the generalized Cauchy point along the projected steepest-descent
// path, then the minimisation of the model over the genes left free there.
#include <algorithm>
#include <cmath>

#include "algorithm/lbfgsb/model.hpp"
#include "linalg/cholesky.hpp"
#include "linalg/triangular.hpp"

namespace varnexis::algorithm::lbfgsb::model {
namespace {

using Breakpoint = std::pair<double, std::size_t>;

// Min-heap order by (breakpoint, gene index); the gene indices are distinct,
// so the pop order is fully determined.
struct Later {
    // The standard heap algorithms keep the greatest element under their comparison at the front,
    // so ranking later entries as smaller puts the earliest breakpoint there. On equal t the lower
    // gene index comes out first: (0.5, 3) before (0.5, 7).
    bool operator()(const Breakpoint& a, const Breakpoint& b) const noexcept {
        return a.first > b.first || (a.first == b.first && a.second > b.second);
    }
};

// Limits v to [lo, hi]; a NaN stays NaN.
double clamp(double v, double lo, double hi) noexcept {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

double dot(std::span<const double> a, std::span<const double> b, std::size_t n) noexcept {
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s = s + a[i] * b[i];
    return s;
}

}  // namespace

// Follows x − t·g, stopping each gene at its bound, to the first minimiser of the quadratic model
// whose matrix is theta·I − W·M·Wᵀ, with W = [Y, theta·S]. Besides x_c it leaves at_bound and
// cauchy_products behind, and subspace_step reads both, so it has to run first on the same memory
// and point. With no stored pairs the model is plain theta·I.
void Workspace::cauchy_point(const Memory& memory, std::span<const double> x, std::span<const double> g,
                             std::span<const double> lower, std::span<const double> upper,
                             const std::vector<bool>& fixed, std::span<double> x_c) {
    const std::size_t n = x.size();
    const std::size_t k = memory.len();
    const double theta = memory.theta();

    direction.assign(n, 0.0);
    // Fixed genes start out as bound, so the subspace step never counts them as free.
    at_bound.assign(fixed.begin(), fixed.end());
    breakpoints.clear();
    std::size_t moving = 0;
    std::size_t least = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (fixed[i] || g[i] == 0.0) continue;
        const double bound = g[i] < 0.0 ? upper[i] : lower[i];
        // The t at which gene i reaches its bound. With x = 1, upper = 3 and g = −4 it is (1 − 3)
        // / −4 = 0.5.
        const double t = (x[i] - bound) / g[i];
        if (t <= 0.0) {
            at_bound[i] = true;  // already on the bound it is pushed against
            continue;
        }
        direction[i] = -g[i];
        ++moving;
        // A gene with an infinite bound, or a NaN gradient, gets no breakpoint but still counts in
        // moving, so moving can stay above 1 after the last breakpoint.
        if (std::isfinite(t)) {
            // The strict comparison keeps the lower gene index on a tie, which agrees with the
            // heap order used for the later breakpoints.
            if (breakpoints.empty() || t < breakpoints[least].first) least = breakpoints.size();
            breakpoints.emplace_back(t, i);
        }
    }

    std::copy(x.begin(), x.end(), x_c.begin());
    // Holds Wᵀ(x_c − x) throughout, so zero is the right value when nothing moves and the function
    // returns early.
    cauchy_products.assign(2 * k, 0.0);
    if (moving == 0) return;

    auto d = std::span<const double>(direction);
    path_products.assign(2 * k, 0.0);
    middle_product.assign(2 * k, 0.0);
    auto& p = path_products;
    auto& c = cauchy_products;
    memory.w_transpose(d, p);
    const double dtd = dot(d, d, n);
    // f1 and f2 are the slope and curvature of the model along the current segment. The slope at x
    // is g·d, which equals −d·d because d is −g on the moving genes.
    double f1 = -dtd;
    double f2 = theta * dtd;
    if (k > 0) {
        apply_middle(memory, middle_factor, p, middle_product);
        f2 = f2 - dot(p, middle_product, 2 * k);
    }
    // A floor relative to the starting curvature. Subtractions at later breakpoints could
    // otherwise round f2 to zero or below and spoil the division.
    const double f2_min = 2.220446049250313e-16 * f2;
    double dt_min = dtd / f2;
    double t_old = 0.0;

    if (!breakpoints.empty()) {
        // The earliest breakpoint was found during the scan, so it is taken out by overwriting it
        // with the last entry, and just the rest is made into a heap.
        Breakpoint next = breakpoints[least];
        breakpoints[least] = breakpoints.back();
        breakpoints.pop_back();
        std::make_heap(breakpoints.begin(), breakpoints.end(), Later{});
        breakpoint_row.assign(2 * k, 0.0);
        for (;;) {
            const auto [t, b] = next;
            const double dt = t - t_old;
            if (dt_min < dt) break;  // the minimiser lies before this breakpoint

            // Assigning the bound itself, not x + t·d, leaves no rounding error on a gene that has
            // arrived.
            x_c[b] = direction[b] > 0.0 ? upper[b] : lower[b];
            const double z_b = x_c[b] - x[b];
            const double g_b = g[b];
            // The products advance over the finished segment while p still includes gene b; the
            // slope correction below needs c at the breakpoint.
            for (std::size_t e = 0; e < 2 * k; ++e) c[e] = c[e] + dt * p[e];
            // Uses the curvature of the segment just walked, so it must precede the f2 update.
            // With theta = 1, no pairs, g = (−1, −2) and gene 1 stopping at z = 1, t = 0.5: f1 =
            // −5 + (−2 + 2.5 + 4) = −0.5, then f2 = 5 − 4 = 1, and the minimiser lies 0.5 further
            // on.
            f1 = f1 + (z_b * (theta * g_b) + (dt * f2 + g_b * g_b));
            f2 = f2 - (theta * g_b) * g_b;
            if (k > 0) {
                auto& w_b = breakpoint_row;
                for (std::size_t i = 0; i < k; ++i) {
                    // Row b of W, needed to take gene b's share out of the slope, the curvature
                    // and p.
                    w_b[i] = memory.y_of(i)[b];
                    w_b[k + i] = theta * memory.s_of(i)[b];
                }
                apply_middle(memory, middle_factor, w_b, middle_product);
                const double w_c = dot(middle_product, c, 2 * k);
                const double w_p = dot(middle_product, p, 2 * k);
                const double w_w = dot(middle_product, w_b, 2 * k);
                f1 = f1 - w_c * g_b;
                f2 = f2 - (g_b * g_b * w_w + (g_b * 2.0) * w_p);
                // Dropping gene b changes d by +g_b in that component. This comes last because w_p
                // above needs p from before the change.
                for (std::size_t e = 0; e < 2 * k; ++e) p[e] = p[e] + g_b * w_b[e];
            }
            // A zero here makes the final loop leave x_c[b] on its bound.
            direction[b] = 0.0;
            at_bound[b] = true;
            t_old = t;
            // moving still counts gene b at this point, so 1 means nothing is left to move;
            // stopping here avoids dividing by a curvature that has shrunk to about zero.
            if (moving == 1) {
                dt_min = 0.0;  // every moving gene now sits on a bound
                break;
            }
            f2 = std::fmax(f2, f2_min);
            dt_min = -f1 / f2;
            if (breakpoints.empty()) break;
            std::pop_heap(breakpoints.begin(), breakpoints.end(), Later{});
            next = breakpoints.back();
            breakpoints.pop_back();
            --moving;
        }
    }

    // A negative dt_min means the slope is already non-negative at the last breakpoint, so the
    // path ends there. fmax also turns a NaN into 0.
    const double dt = std::fmax(dt_min, 0.0);
    const double t_c = t_old + dt;
    // Genes still moving have kept their original direction since x, so their position follows
    // from the total t_c and not from the last segment alone.
    for (std::size_t j = 0; j < n; ++j)
        if (direction[j] != 0.0 || std::isnan(direction[j]))
            x_c[j] = clamp(x[j] + direction[j] * t_c, lower[j], upper[j]);
    for (std::size_t e = 0; e < 2 * k; ++e) c[e] = c[e] + dt * p[e];
}

// Minimises the model over the genes that cauchy_point left off their bounds, holding the others
// at x_c, then brings the result back into the box. x_bar starts as x_c and is written again only
// after both factorisations succeed, so on a returned Pivot, or with no free gene, it equals x_c.
std::expected<void, Pivot> Workspace::subspace_step(const Memory& memory, std::span<const double> x,
                                                    std::span<const double> g, std::span<const double> lower,
                                                    std::span<const double> upper, const std::vector<bool>& fixed,
                                                    std::span<const double> x_c, std::span<double> x_bar) {
    const std::size_t n = x.size();
    const std::size_t k = memory.len();
    const double theta = memory.theta();
    std::copy(x_c.begin(), x_c.end(), x_bar.begin());

    free.clear();
    active.clear();
    // Fixed genes enter neither list; at_bound covers them too, hence the second test.
    for (std::size_t i = 0; i < n; ++i) {
        if (!at_bound[i])
            free.push_back(i);
        else if (!fixed[i])
            active.push_back(i);
    }
    const std::size_t z = free.size();
    if (z == 0) return {};
    // The gene list is left out when every gene is free: the same sums, fewer lookups.
    const std::optional<std::span<const std::size_t>> free_list =
        z == n ? std::nullopt : std::optional<std::span<const std::size_t>>(free);

    reduced_gradient.assign(z, 0.0);
    auto& r = reduced_gradient;
    for (std::size_t j = 0; j < z; ++j) {
        const std::size_t i = free[j];
        // Gradient of the model at x_c on the free genes, without the W·M·Wᵀ part, which is
        // subtracted below when pairs exist. r is indexed by position in free, not by gene.
        r[j] = (x_c[i] - x[i]) * theta + g[i];
    }
    subspace_direction.assign(z, 0.0);
    auto& d = subspace_direction;

    if (k == 0) {
        for (std::size_t j = 0; j < z; ++j) d[j] = (-r[j]) / theta;
    } else {
        middle_product.assign(2 * k, 0.0);
        apply_middle(memory, middle_factor, cauchy_products, middle_product);
        memory.w_times_add(free_list, middle_product, r, -1.0);

        // The reduced matrices summed over the shorter gene list and completed
        // from the memory's full products (fixed genes add nothing to either).
        const bool over_active = active.size() < free.size();
        const std::vector<std::size_t>& list = over_active ? active : free;
        free_yy.assign(k * k, 0.0);
        free_sy.assign(k * k, 0.0);
        active_ss.assign(k * k, 0.0);
        for (std::size_t i = 0; i < k; ++i) {
            const auto si = memory.s_of(i), yi = memory.y_of(i);
            for (std::size_t j = 0; j < k; ++j) {
                const auto yj = memory.y_of(j);
                double t = 0.0;
                for (std::size_t gi : list) t = t + si[gi] * yj[gi];
                free_sy[i * k + j] = t;
            }
            for (std::size_t j = 0; j <= i; ++j) {
                const auto sj = memory.s_of(j), yj = memory.y_of(j);
                double tyy = 0.0, tss = 0.0;
                for (std::size_t gi : list) {
                    tyy = tyy + yi[gi] * yj[gi];
                    tss = tss + sj[gi] * si[gi];
                }
                free_yy[i * k + j] = free_yy[j * k + i] = tyy;
                active_ss[i * k + j] = active_ss[j * k + i] = tss;
            }
        }
        for (std::size_t i = 0; i < k; ++i)
            for (std::size_t j = 0; j < k; ++j) {
                const std::size_t e = i * k + j;
                // Summing over active genes gives active_ss directly and leaves yy and sy to
                // complement; summing over free genes does the reverse.
                if (over_active) {
                    free_yy[e] = memory.yy(i, j) - free_yy[e];
                    free_sy[e] = memory.sy(i, j) - free_sy[e];
                } else {
                    active_ss[e] = memory.ss(i, j) - active_ss[e];
                }
            }

        // The step needs the solution (a, w2) of A·a − Cᵀ·w2 = −u1 and C·a + theta·active_ss·w2 =
        // u2. Here A is first_block, C is coupling, and u1, u2 are the two halves of Wᵀr.
        // Eliminating a leaves a system in w2 with second_block as its matrix, so two k×k Cholesky
        // factorisations suffice.
        first_block.assign(k * k, 0.0);
        for (std::size_t e = 0; e < k * k; ++e) first_block[e] = free_yy[e] / theta;
        for (std::size_t i = 0; i < k; ++i) first_block[i * k + i] = first_block[i * k + i] + memory.sy(i, i);
        if (auto f = linalg::cholesky::cholesky(first_block, k); !f) return f;

        coupling.assign(k * k, 0.0);
        for (std::size_t i = 0; i < k; ++i)
            for (std::size_t j = 0; j < k; ++j)
                coupling[i * k + j] = (j < i ? memory.sy(i, j) : 0.0) - free_sy[i * k + j];
        coupling_solved = coupling;
        // Solving row by row gives C·A⁻¹, since A is symmetric.
        for (std::size_t l = 0; l < k; ++l)
            linalg::triangular::cholesky_solve(first_block, k, std::span<double>(coupling_solved).subspan(l * k, k));

        second_block.assign(k * k, 0.0);
        for (std::size_t i = 0; i < k; ++i)
            for (std::size_t j = 0; j <= i; ++j) {
                // Forms theta·active_ss + C·A⁻¹·Cᵀ; being symmetric, it is computed for j ≤ i and
                // mirrored.
                double t = theta * active_ss[i * k + j];
                for (std::size_t m = 0; m < k; ++m) t = t + coupling[i * k + m] * coupling_solved[j * k + m];
                second_block[i * k + j] = second_block[j * k + i] = t;
            }
        if (auto f = linalg::cholesky::cholesky(second_block, k); !f) return f;

        reduced_products.assign(2 * k, 0.0);
        auto& u = reduced_products;
        if (!free_list) {
            memory.w_transpose(r, u);
        } else {
            for (std::size_t l = 0; l < k; ++l) {
                const auto yl = memory.y_of(l), sl = memory.s_of(l);
                double ty = 0.0, ts = 0.0;
                for (std::size_t j = 0; j < z; ++j) {
                    ty = ty + yl[free[j]] * r[j];
                    ts = ts + r[j] * sl[free[j]];
                }
                u[l] = ty;
                u[k + l] = theta * ts;
            }
        }

        solve_scratch.assign(2 * k, 0.0);
        // w1 becomes A⁻¹·u1, and w2 starts as u2 + C·w1 before its own solve.
        auto w1 = std::span<double>(solve_scratch).first(k);
        auto w2 = std::span<double>(solve_scratch).subspan(k, k);
        std::copy_n(u.begin(), k, w1.begin());
        linalg::triangular::cholesky_solve(first_block, k, w1);
        for (std::size_t l = 0; l < k; ++l) {
            double t = u[k + l];
            for (std::size_t m = 0; m < k; ++m) t = t + coupling[l * k + m] * w1[m];
            w2[l] = t;
        }
        linalg::triangular::cholesky_solve(second_block, k, w2);

        // Reused as plain storage for the solution, a in the first half and w2 in the second; the
        // breakpoint row it held is no longer needed.
        breakpoint_row.assign(2 * k, 0.0);
        auto a = std::span<double>(breakpoint_row).first(k);
        for (std::size_t l = 0; l < k; ++l) {
            double t = -u[l];
            for (std::size_t m = 0; m < k; ++m) t = t + coupling[m * k + l] * w2[m];
            a[l] = t;
        }
        linalg::triangular::cholesky_solve(first_block, k, a);
        std::copy(w2.begin(), w2.end(), breakpoint_row.begin() + static_cast<std::ptrdiff_t>(k));

        for (std::size_t j = 0; j < z; ++j) d[j] = -r[j] / theta;
        // Together with −r/theta this applies the inverse of the reduced model matrix to −r, by
        // the Sherman–Morrison–Woodbury identity.
        memory.w_times_add(free_list, breakpoint_row, d, -1.0 / (theta * theta));
    }

    bool clipped = false;
    for (std::size_t j = 0; j < z; ++j) {
        const std::size_t i = free[j];
        const double u = x_c[i] + d[j];
        x_bar[i] = clamp(u, lower[i], upper[i]);
        // Written as a negated equality so that a NaN counts as clipped too.
        if (!(x_bar[i] == u)) clipped = true;
    }
    if (clipped) {
        double delta = 0.0;
        // The slope g·(x_bar − x) runs over the whole genome because genes stopped at bounds by
        // the Cauchy path also contribute.
        for (std::size_t i = 0; i < n; ++i) delta = delta + (x_bar[i] - x[i]) * g[i];
        if (delta > 0.0) {
            // The projection turned the step uphill: keep the largest feasible
            // fraction of the direction from x_c instead.
            double alpha = 1.0;
            // The tightest bound decides: x_c = 2, upper = 3, d = 4 allows 0.25, and another gene
            // allowing 0.5 does not raise it.
            for (std::size_t j = 0; j < z; ++j) {
                const std::size_t i = free[j];
                double ratio;
                if (d[j] > 0.0)
                    ratio = (upper[i] - x_c[i]) / d[j];
                else if (d[j] < 0.0)
                    ratio = (lower[i] - x_c[i]) / d[j];
                else
                    continue;
                if (ratio < alpha) alpha = ratio;
            }
            alpha = std::max(alpha, 0.0);
            for (std::size_t j = 0; j < z; ++j) {
                const std::size_t i = free[j];
                // Clamping again absorbs rounding that could push the limiting gene just past its
                // bound.
                x_bar[i] = clamp(x_c[i] + d[j] * alpha, lower[i], upper[i]);
            }
        }
    }
    return {};
}

}  // namespace varnexis::algorithm::lbfgsb::model
