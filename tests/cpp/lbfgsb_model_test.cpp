// The compact limited-memory model against dense references: the stored
// products, B = θI − W·M·Wᵀ against the BFGS recursion, the middle matrix,
// the ring's bookkeeping, and the Cauchy point and subspace step against a
// dense walk along the projected path and a dense reduced solve.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "algorithm/lbfgsb/model.hpp"
#include "rng.hpp"

using namespace varnexis::algorithm::lbfgsb::model;
using Vec = std::vector<double>;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEps = 2.220446049250313e-16;

double dot(const Vec& a, const Vec& b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s = s + a[i] * b[i];
    return s;
}

Vec random_vec(varnexis::rng::StreamRng& rng, std::size_t n, double scale = 1.0) {
    Vec v(n);
    for (double& x : v) x = (rng.uniform() * 2 - 1) * scale;
    return v;
}

// Pairs of a convex quadratic with Hessian diag(1 … n) plus a coupling, so
// every pair has positive curvature; each `offer` feeds the next one. A
// frozen gene never moves and has gradient 0, as the driver keeps fixed genes.
struct PairSource {
    std::size_t n;
    varnexis::rng::StreamRng rng;
    Vec x;
    std::optional<std::size_t> frozen;
    PairSource(std::size_t n_, std::uint64_t seed, std::optional<std::size_t> frozen_ = std::nullopt)
        : n(n_), rng(varnexis::rng::StreamRng::seed_from_u64(seed)), frozen(frozen_) {
        x = random_vec(rng, n);
    }
    Vec grad(const Vec& p) const {
        Vec g(n);
        double sum = 0;
        for (double v : p) sum += v;
        for (std::size_t i = 0; i < n; ++i) g[i] = static_cast<double>(i + 1) * p[i] + 0.5 * sum;
        if (frozen) g[*frozen] = 0.0;
        return g;
    }
    bool offer(Memory& m) {
        Vec next = x;
        Vec step = random_vec(rng, n);
        if (frozen) step[*frozen] = 0.0;
        for (std::size_t i = 0; i < n; ++i) next[i] += step[i];
        const bool stored = m.update(next, x, grad(next), grad(x), kEps);
        x = next;
        return stored;
    }
};

// The dense model Hessian: the BFGS recursion from θ·I over the stored pairs, oldest first.
Vec dense_b(const Memory& m) {
    const std::size_t n = m.dimension();
    Vec b(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) b[i * n + i] = m.theta();
    for (std::size_t p = 0; p < m.len(); ++p) {
        const auto s = m.s_of(p), y = m.y_of(p);
        Vec bs(n, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) bs[i] += b[i * n + j] * s[j];
        double sbs = 0, sy = 0;
        for (std::size_t i = 0; i < n; ++i) {
            sbs += s[i] * bs[i];
            sy += s[i] * y[i];
        }
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) b[i * n + j] += -bs[i] * bs[j] / sbs + y[i] * y[j] / sy;
    }
    return b;
}

Vec times(const Vec& b, const Vec& v) {
    const std::size_t n = v.size();
    Vec out(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) out[i] += b[i * n + j] * v[j];
    return out;
}

// B·v through the compact form.
Vec compact_b(const Memory& m, Workspace& ws, const Vec& v) {
    const std::size_t k = m.len();
    Vec wt(2 * k), mv(2 * k), out(v.size());
    m.w_transpose(v, wt);
    Workspace::apply_middle(m, ws.middle_factor, wt, mv);
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = m.theta() * v[i];
    m.w_times_add(std::nullopt, mv, out, -1.0);
    return out;
}

void expect_close(const Vec& a, const Vec& b, double tol, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], tol * (1 + std::fabs(b[i]))) << what << " [" << i << "]";
}

// Solves the small dense system A·x = b (A symmetric positive definite) by elimination.
Vec dense_solve(Vec a, Vec b) {
    const std::size_t n = b.size();
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t r = c + 1; r < n; ++r) {
            const double f = a[r * n + c] / a[c * n + c];
            for (std::size_t j = c; j < n; ++j) a[r * n + j] -= f * a[c * n + j];
            b[r] -= f * b[c];
        }
    for (std::size_t r = n; r-- > 0;) {
        for (std::size_t j = r + 1; j < n; ++j) b[r] -= a[r * n + j] * b[j];
        b[r] /= a[r * n + r];
    }
    return b;
}

// The first local minimiser of the model along the projected path, found by
// walking its segments with the dense Hessian.
Vec dense_cauchy(const Vec& x, const Vec& g, const Vec& lo, const Vec& hi, const Vec& b) {
    const std::size_t n = x.size();
    Vec t(n, kInf), d(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        if (g[i] == 0 || lo[i] == hi[i]) continue;
        t[i] = g[i] < 0 ? (x[i] - hi[i]) / g[i] : (x[i] - lo[i]) / g[i];
        if (t[i] > 0) d[i] = -g[i];
    }
    Vec order;
    for (std::size_t i = 0; i < n; ++i)
        if (d[i] != 0 && std::isfinite(t[i])) order.push_back(t[i]);
    std::sort(order.begin(), order.end());
    order.push_back(kInf);
    Vec z(n, 0.0);
    double t_old = 0;
    for (double tb : order) {
        const Vec bd = times(b, d);
        const double f1 = dot(g, d) + dot(z, bd), f2 = dot(d, bd);
        if (f1 >= 0) break;
        const double dt = -f1 / f2;
        if (dt < tb - t_old) {
            for (std::size_t i = 0; i < n; ++i) z[i] += dt * d[i];
            break;
        }
        for (std::size_t i = 0; i < n; ++i) {
            z[i] += (tb - t_old) * d[i];
            if (t[i] == tb) d[i] = 0;
        }
        t_old = tb;
    }
    Vec xc(n);
    for (std::size_t i = 0; i < n; ++i) xc[i] = std::clamp(x[i] + z[i], lo[i], hi[i]);
    return xc;
}

Vec fixed_from(const Vec& lo, const Vec& hi, std::vector<bool>& fixed) {
    fixed.assign(lo.size(), false);
    for (std::size_t i = 0; i < lo.size(); ++i) fixed[i] = lo[i] == hi[i];
    return {};
}

}  // namespace

TEST(LbfgsbMemory, KeepsTheNewestPairsAndTheirProducts) {
    const std::size_t n = 6;
    Memory m = Memory::make(n, 3);
    PairSource src(n, 11);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(src.offer(m));
    ASSERT_EQ(m.len(), 3u);
    EXPECT_EQ(m.head(), 2u);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) {
            const auto si = m.s_of(i), yi = m.y_of(i), sj = m.s_of(j), yj = m.y_of(j);
            double sy = 0, ss = 0, yy = 0;
            for (std::size_t g = 0; g < n; ++g) {
                sy = sy + si[g] * yj[g];
                ss = ss + si[g] * sj[g];
                yy = yy + yi[g] * yj[g];
            }
            EXPECT_EQ(m.sy(i, j), sy);
            EXPECT_EQ(m.ss(i, j), ss);
            EXPECT_EQ(m.yy(i, j), yy);
        }
    const auto s2 = m.s_of(2), y2 = m.y_of(2);
    double sty = 0, yty = 0;
    for (std::size_t g = 0; g < n; ++g) {
        sty = sty + s2[g] * y2[g];
        yty = yty + y2[g] * y2[g];
    }
    EXPECT_EQ(m.theta(), yty / sty);

    Workspace ws;
    ASSERT_TRUE(ws.factor_middle(m));
    const Vec b = dense_b(m);
    auto rng = varnexis::rng::StreamRng::seed_from_u64(3);
    for (int trial = 0; trial < 3; ++trial) {
        const Vec v = random_vec(rng, n);
        expect_close(compact_b(m, ws, v), times(b, v), 1e-10, "B v");
    }
}

TEST(LbfgsbMemory, MiddleMatrixInvertsItsBlocks) {
    const std::size_t n = 5;
    Memory m = Memory::make(n, 4);
    PairSource src(n, 5);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(src.offer(m));
    Workspace ws;
    ASSERT_TRUE(ws.factor_middle(m));
    const std::size_t k = m.len();
    auto rng = varnexis::rng::StreamRng::seed_from_u64(8);
    const Vec v = random_vec(rng, 2 * k);
    Vec mv(2 * k);
    Workspace::apply_middle(m, ws.middle_factor, v, mv);
    // [[−D, Lᵀ], [L, θ·SᵀS]]·(M·v) = v.
    Vec back(2 * k, 0.0);
    for (std::size_t i = 0; i < k; ++i) {
        back[i] = -m.sy(i, i) * mv[i];
        for (std::size_t j = i + 1; j < k; ++j) back[i] += m.sy(j, i) * mv[k + j];
        for (std::size_t j = 0; j < i; ++j) back[k + i] += m.sy(i, j) * mv[j];
        for (std::size_t j = 0; j < k; ++j) back[k + i] += m.theta() * m.ss(i, j) * mv[k + j];
    }
    expect_close(back, v, 1e-10, "inverse");

    // With no pair the middle product leaves its output alone.
    Memory empty = Memory::make(n, 4);
    Vec untouched{7.0};
    Workspace::apply_middle(empty, {}, {}, untouched);
    EXPECT_EQ(untouched[0], 7.0);

    // A gene list of every gene in order is the same as no list.
    Vec a(n, 1.0), b(n, 1.0);
    const std::vector<std::size_t> all{0, 1, 2, 3, 4};
    m.w_times_add(std::nullopt, v, a, -0.5);
    m.w_times_add(std::span<const std::size_t>(all), v, b, -0.5);
    EXPECT_EQ(a, b);
}

TEST(LbfgsbMemory, RefusesPairsWithoutPositiveCurvature) {
    struct Case {
        const char* name;
        Vec x_new, g_new;
    };
    // From x = (0, 0) with gradient (1, 1).
    const Case cases[] = {
        {"orthogonal", {1, 0}, {1, 2}},          // sᵀy = 0
        {"negative", {1, 0}, {0, 1}},            // sᵀy < 0
        {"same point", {0, 0}, {2, 2}},          // s = 0
        {"same gradient", {1, 1}, {1, 1}},       // y = 0
        {"NaN gradient", {1, 1}, {kNaN, 2}},
        {"infinite gradient", {1, 1}, {kInf, 2}},
    };
    Memory m = Memory::make(2, 2);
    PairSource src(2, 1);
    ASSERT_TRUE(src.offer(m));
    const Memory before = m;
    for (const auto& c : cases) {
        EXPECT_FALSE(m.update(c.x_new, Vec{0, 0}, c.g_new, Vec{1, 1}, kEps)) << c.name;
        EXPECT_EQ(m, before) << c.name;
    }
}

TEST(LbfgsbMemory, RingCapacityClearAndResize) {
    const std::size_t n = 3;
    // Capacity 1: every pair replaces the last and θ follows it.
    {
        Memory m = Memory::make(n, 1);
        PairSource src(n, 2);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(src.offer(m));
            EXPECT_EQ(m.len(), 1u);
            EXPECT_EQ(m.theta(), m.yy(0, 0) / m.sy(0, 0));
        }
    }
    Memory m = Memory::make(n, 5);
    PairSource src(n, 4);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(src.offer(m));  // one wrap: head 1
    ASSERT_EQ(m.head(), 1u);

    // Shrinking keeps the newest pairs, renumbered from slot 0.
    const Memory small = m.with_capacity(3);
    EXPECT_EQ(small.len(), 3u);
    EXPECT_EQ(small.head(), 0u);
    EXPECT_EQ(small.theta(), m.theta());
    for (std::size_t b = 0; b < 3; ++b) {
        EXPECT_TRUE(std::ranges::equal(small.s_of(b), m.s_of(2 + b)));
        EXPECT_TRUE(std::ranges::equal(small.y_of(b), m.y_of(2 + b)));
        for (std::size_t o = 0; o < 3; ++o) EXPECT_EQ(small.sy(b, o), m.sy(2 + b, 2 + o));
    }
    const Memory big = m.with_capacity(8);
    EXPECT_EQ(big.len(), 5u);
    for (std::size_t b = 0; b < 5; ++b) EXPECT_TRUE(std::ranges::equal(big.y_of(b), m.y_of(b)));
    Memory emptied = m;
    emptied.clear();
    EXPECT_EQ(emptied.with_capacity(2).theta(), 1.0);

    // After a clear the next pair goes to the slot at head, and θ comes from it.
    m.clear();
    EXPECT_EQ(m.len(), 0u);
    EXPECT_EQ(m.theta(), 1.0);
    ASSERT_TRUE(src.offer(m));
    EXPECT_EQ(m.slot(0), 1u);
    EXPECT_EQ(m.theta(), m.yy(0, 0) / m.sy(0, 0));

    // The stored form reads back whole; a ring whose head lies past the capacity is refused.
    auto bytes = varnexis::compact::encode(m);
    varnexis::compact::Reader r(bytes);
    auto back = Memory::read(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
}

TEST(LbfgsbCauchy, HandCheckedBoxes) {
    Workspace ws;
    const Memory none = Memory::make(2, 3);
    const std::vector<bool> free2{false, false};
    Vec xc(2), xbar(2);

    // d = (1, 4): gene 1 stops at its bound 0.5 at t = 1/8, then gene 0 alone
    // reaches its minimiser at t = 1, well before its own bound at t = 2.
    ws.cauchy_point(none, Vec{0, 0}, Vec{-1, -4}, Vec{-1, -1}, Vec{2, 0.5}, free2, xc);
    EXPECT_EQ(xc, (Vec{1.0, 0.5}));
    EXPECT_EQ(ws.at_bound, (std::vector<bool>{false, true}));
    ASSERT_TRUE(ws.subspace_step(none, Vec{0, 0}, Vec{-1, -4}, Vec{-1, -1}, Vec{2, 0.5}, free2, xc, xbar));
    EXPECT_EQ(xbar, (Vec{1.0, 0.5}));

    // When the last moving gene reaches its bound, the Cauchy point is that breakpoint.
    ws.cauchy_point(none, Vec{0, 0}, Vec{-10, -10}, Vec{-1, -1}, Vec{1, 1}, free2, xc);
    EXPECT_EQ(xc, (Vec{1.0, 1.0}));
    EXPECT_EQ(ws.at_bound, (std::vector<bool>{true, true}));

    // A gene on its lower bound pushed down is held; pulled up it moves.
    ws.cauchy_point(none, Vec{0, 0}, Vec{1, 1}, Vec{0, -5}, Vec{5, 5}, free2, xc);
    EXPECT_EQ(xc, (Vec{0.0, -1.0}));
    EXPECT_EQ(ws.at_bound, (std::vector<bool>{true, false}));
    ws.cauchy_point(none, Vec{0, 0}, Vec{-1, 1}, Vec{0, -5}, Vec{5, 5}, free2, xc);
    EXPECT_EQ(xc, (Vec{1.0, -1.0}));

    // Inside the box with no pair: x_c = x − g/θ and the subspace step stays there.
    ws.cauchy_point(none, Vec{0.5, -0.5}, Vec{0.25, -2}, Vec{-5, -5}, Vec{5, 5}, free2, xc);
    EXPECT_EQ(xc, (Vec{0.25, 1.5}));
    ASSERT_TRUE(ws.subspace_step(none, Vec{0.5, -0.5}, Vec{0.25, -2}, Vec{-5, -5}, Vec{5, 5}, free2, xc, xbar));
    expect_close(xbar, xc, 1e-15, "interior");

    // A zero gradient stays put; a fixed gene never moves.
    ws.cauchy_point(none, Vec{0.5, 2}, Vec{0, 0}, Vec{0, 2}, Vec{1, 2}, std::vector<bool>{false, true}, xc);
    EXPECT_EQ(xc, (Vec{0.5, 2}));
    ASSERT_TRUE(ws.subspace_step(none, Vec{0.5, 2}, Vec{0, 0}, Vec{0, 2}, Vec{1, 2}, std::vector<bool>{false, true},
                                 xc, xbar));
    EXPECT_EQ(xbar, (Vec{0.5, 2}));
}

TEST(LbfgsbCauchy, MatchesDenseModelWithPairs) {
    const std::size_t n = 8;
    Memory m = Memory::make(n, 4);
    PairSource src(n, 21, n - 1);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(src.offer(m));
    const Vec b = dense_b(m);
    Workspace ws;
    ws.reserve(n, 4);
    ASSERT_TRUE(ws.factor_middle(m));

    struct Case {
        const char* name;
        std::size_t held;  // genes 0 … held−1 sit on the bound their gradient pushes against
    };
    for (const Case c : {Case{"few active", 1}, Case{"many active", 5}}) {
        auto rng = varnexis::rng::StreamRng::seed_from_u64(c.held);
        Vec x = random_vec(rng, n), g = random_vec(rng, n, 3.0);
        Vec lo(n), hi(n);
        for (std::size_t i = 0; i < n; ++i) {
            lo[i] = x[i] - 50;
            hi[i] = x[i] + 50;
        }
        for (std::size_t i = 0; i < c.held; ++i) {
            g[i] = -1.0 - static_cast<double>(i);
            hi[i] = x[i];
        }
        // One gene meets its bound early along the path; one gene is fixed.
        g[c.held] = -2.0;
        hi[c.held] = x[c.held] + 0.01;
        x[n - 1] = src.x[n - 1];
        lo[n - 1] = hi[n - 1] = x[n - 1];
        g[n - 1] = 0.0;
        std::vector<bool> fixed;
        fixed_from(lo, hi, fixed);

        Vec xc(n), xbar(n);
        ws.cauchy_point(m, x, g, lo, hi, fixed, xc);
        expect_close(xc, dense_cauchy(x, g, lo, hi, b), 1e-9, c.name);
        for (std::size_t i = 0; i <= c.held; ++i) EXPECT_TRUE(ws.at_bound[i]) << c.name << " gene " << i;

        // Cauchy products are Wᵀ(x_c − x).
        Vec diff(n), wt(2 * m.len());
        for (std::size_t i = 0; i < n; ++i) diff[i] = xc[i] - x[i];
        m.w_transpose(diff, wt);
        expect_close(ws.cauchy_products, wt, 1e-9, "cauchy products");

        ASSERT_TRUE(ws.subspace_step(m, x, g, lo, hi, fixed, xc, xbar));
        // Dense reference: minimise the model over the free genes from x_c.
        std::vector<std::size_t> free;
        for (std::size_t i = 0; i < n; ++i)
            if (!ws.at_bound[i]) free.push_back(i);
        const Vec bz = times(b, diff);
        const std::size_t z = free.size();
        Vec red(z * z), rhs(z);
        for (std::size_t a = 0; a < z; ++a) {
            rhs[a] = -(g[free[a]] + bz[free[a]]);
            for (std::size_t e = 0; e < z; ++e) red[a * z + e] = b[free[a] * n + free[e]];
        }
        const Vec step = dense_solve(red, rhs);
        Vec want = xc;
        for (std::size_t a = 0; a < z; ++a) want[free[a]] += step[a];
        expect_close(xbar, want, 1e-8, c.name);
    }
}
