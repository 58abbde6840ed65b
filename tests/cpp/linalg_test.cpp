// The dense linear algebra: the blocked Cholesky factorisation against the
// plain column algorithm bit for bit, the solves, the matrix-vector product
// and the symmetric eigen-decomposition.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "linalg/blas.hpp"
#include "linalg/cholesky.hpp"
#include "linalg/eigen.hpp"
#include "interrupt.hpp"
#include "linalg/triangular.hpp"
#include "rng.hpp"

using namespace varnexis::linalg;
using Matrix = std::vector<double>;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool same_bits(const Matrix& a, const Matrix& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
    return true;
}

// A random symmetric positive-definite matrix M M^T + n I whose strict upper
// triangle is NaN, to show it is never read.
Matrix spd(std::size_t n, std::uint64_t seed) {
    auto rng = varnexis::rng::StreamRng::seed_from_u64(seed);
    Matrix m(n * n);
    for (double& x : m) x = rng.uniform() * 2 - 1;
    Matrix a(n * n, kNaN);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            double s = 0;
            for (std::size_t k = 0; k < n; ++k) s = s + m[i * n + k] * m[j * n + k];
            a[i * n + j] = s + (i == j ? static_cast<double>(n) : 0.0);
        }
    return a;
}

// The right-looking column algorithm, the definition every path must match.
Matrix reference_factor(Matrix a, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        const double s = std::sqrt(a[j * n + j]);
        a[j * n + j] = s;
        for (std::size_t i = j + 1; i < n; ++i) a[i * n + j] = a[i * n + j] / s;
        for (std::size_t i = j + 1; i < n; ++i)
            for (std::size_t c = j + 1; c <= i; ++c) a[i * n + c] = a[i * n + c] - a[i * n + j] * a[c * n + j];
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) a[i * n + j] = 0.0;
    return a;
}

}  // namespace

TEST(Cholesky, OneByOnePivots) {
    const double subnormal = std::numeric_limits<double>::denorm_min();
    struct Case {
        double value;
        bool ok;
    } cases[] = {{4.0, true}, {subnormal, true}, {0.0, false}, {-1.0, false}, {kNaN, false}, {kInf, false}};
    for (auto c : cases) {
        Matrix a{c.value};
        auto r = cholesky::cholesky(a, 1);
        EXPECT_EQ(r.has_value(), c.ok) << c.value;
        if (!r) {
            EXPECT_EQ(r.error(), 0u);
        } else {
            EXPECT_EQ(a[0], std::sqrt(c.value));
        }
    }
}

TEST(Cholesky, FailsAtThePivotThatVanishesAfterElimination) {
    Matrix a{1, 0, 0, 1, 1, 0, 0, 0, 1};
    auto r = cholesky::cholesky(a, 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), 1u);
}

TEST(Cholesky, EveryPathMatchesTheColumnAlgorithmBitForBit) {
    // 128 is the last unblocked order; 129 leaves a one-row block; 384 has a
    // pooled first step; 400 ends on a partial block and partial tiles.
    for (std::size_t n : {1u, 7u, 128u, 129u, 384u, 400u}) {
        Matrix a = spd(n, n);
        Matrix expected = reference_factor(a, n);
        ASSERT_TRUE(cholesky::cholesky(a, n)) << n;
        EXPECT_TRUE(same_bits(a, expected)) << "order " << n;
    }
}

TEST(Cholesky, BlockedPathReportsTheGlobalPivot) {
    const std::size_t n = 300;
    Matrix a = spd(n, 3);
    a[200 * n + 200] = -1e9;
    auto r = cholesky::cholesky(a, n);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), 200u);
}

TEST(Cholesky, JitterGrowsTenfoldUpToTheCap) {
    Matrix out(4);
    // Positive definite: no jitter.
    EXPECT_EQ(cholesky::cholesky_with_jitter(Matrix{4, 0, 0, 9}, 2, out, 1e-10, 1e-6).value(), 0.0);
    EXPECT_EQ(out, (Matrix{2, 0, 0, 3}));
    // The second pivot needs more than 5e-9: 0, 1e-10, 1e-9 fail, 1e-8 works.
    const Matrix needs = {1, 0, 0, -5e-9};
    auto r = cholesky::cholesky_with_jitter(needs, 2, out, 1e-10, 1e-6);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 1e-10 * 10.0 * 10.0);
    EXPECT_EQ(out[3], std::sqrt(-5e-9 + *r));
    EXPECT_EQ(needs[3], -5e-9);
    // Beyond the cap the last attempt's pivot is reported.
    auto never = cholesky::cholesky_with_jitter(Matrix{1, 0, 0, -1}, 2, out, 1e-10, 1e-6);
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error(), 1u);
    // A first jitter of 0 (or above the cap) allows the plain attempt only.
    EXPECT_FALSE(cholesky::cholesky_with_jitter(needs, 2, out, 0.0, 1e-6));
    EXPECT_FALSE(cholesky::cholesky_with_jitter(needs, 2, out, 1e-5, 1e-6));
    Matrix none;
    EXPECT_EQ(cholesky::cholesky_with_jitter(Matrix{}, 0, none, 1e-10, 1e-6).value(), 0.0);
}

// The factorisation and the many-column solve of a model fit take a minute at
// a few thousand rows. Under a watch that has stopped the call they end at
// once: the factorisation fails at the first block it did not reach, without
// jitter retries, and the solve leaves its right-hand sides as they were.
// Under a watch that never stops them, every bit is as without one.
TEST(Cholesky, TheInterruptWatchEndsTheLongStepsAndChangesNoResult) {
    struct Quiet final : varnexis::interrupt::Watch {
        using Watch::Watch;
        bool poll() override { return false; }
    };
    const std::size_t n = 400;
    const Matrix a = spd(n, 4);
    std::atomic<bool> flag{false};
    Quiet watch(flag);
    varnexis::interrupt::Scope scope(&watch);

    Matrix l = a;
    ASSERT_TRUE(cholesky::cholesky(l, n));
    EXPECT_TRUE(same_bits(l, reference_factor(a, n)));
    Matrix inverse(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) inverse[i * n + i] = 1.0;
    const Matrix identity = inverse;
    triangular::cholesky_solve_multi(l, n, inverse, n);
    EXPECT_FALSE(same_bits(inverse, identity));

    watch.stop();
    Matrix stopped = a;
    auto r = cholesky::cholesky(stopped, n);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), cholesky::kBlock);
    Matrix out(n * n);
    auto j = cholesky::cholesky_with_jitter(a, n, out, 1e-10, 1.0);
    ASSERT_FALSE(j);
    EXPECT_EQ(out[0], std::sqrt(a[0]));  // the attempt without jitter was the last
    Matrix untouched = identity;
    triangular::cholesky_solve_multi(l, n, untouched, n);
    EXPECT_TRUE(same_bits(untouched, identity));
}

TEST(Triangular, SolvesRecoverTheSystemAndMultiMatchesSingle) {
    const std::size_t n = 9, m = 3;
    Matrix a = spd(n, 5);
    Matrix full = a;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) full[i * n + j] = full[j * n + i];
    Matrix l = a;
    ASSERT_TRUE(cholesky::cholesky(l, n));

    Matrix x{1, -2, 3, 0.5, 0, -1, 2, 4, -3};
    Matrix b(n);
    blas::gemv(n, n, full, x, 1.0, 0.0, b);
    triangular::cholesky_solve(l, n, b);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(b[i], x[i], 1e-12);

    auto rng = varnexis::rng::StreamRng::seed_from_u64(11);
    Matrix rhs(n * m);
    for (double& v : rhs) v = rng.uniform();
    Matrix multi = rhs;
    triangular::cholesky_solve_multi(l, n, multi, m);
    for (std::size_t c = 0; c < m; ++c) {
        Matrix col(n);
        for (std::size_t i = 0; i < n; ++i) col[i] = rhs[i * m + c];
        triangular::cholesky_solve(l, n, col);
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(multi[i * m + c]), std::bit_cast<std::uint64_t>(col[i]));
    }

    Matrix untouched{kNaN, 5};
    triangular::cholesky_solve(Matrix{}, 0, untouched);
    EXPECT_EQ(untouched[1], 5);
    triangular::cholesky_solve_multi(l, n, untouched, 0);
    EXPECT_EQ(untouched[1], 5);
}

TEST(Triangular, TransposedSolveIsBackSubstitution) {
    // L = [[2, 0], [1, 4]]: L^T x = y with y = (5, 8) gives x2 = 2, x1 = (5 - 2) / 2.
    Matrix y{5, 8};
    triangular::solve_lower_transposed(Matrix{2, 0, 1, 4}, 2, y);
    EXPECT_EQ(y, (Matrix{1.5, 2}));
}

TEST(Gemv, BetaDecidesWhetherTheOldValuesCount) {
    const std::size_t rows = 6, cols = 3;  // one block of four rows and two single rows
    Matrix a(rows * cols);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = 0.1 * static_cast<double>(i) - 0.7;
    const Matrix x{0.3, -1.1, 2.5};
    const double alpha = 1.5;
    auto expected = [&](std::size_t r, double beta, double old) {
        double s = beta == 0.0 ? 0.0 : beta * old;
        for (std::size_t k = 0; k < cols; ++k) s = s + (a[r * cols + k] * alpha) * x[k];
        return s;
    };
    Matrix y(rows, kNaN);
    blas::gemv(rows, cols, a, x, alpha, 0.0, y);
    for (std::size_t r = 0; r < rows; ++r) EXPECT_EQ(y[r], expected(r, 0.0, 0.0)) << r;

    Matrix y1(rows, 2.0);
    blas::gemv(rows, cols, a, x, alpha, 1.0, y1);
    for (std::size_t r = 0; r < rows; ++r) EXPECT_EQ(y1[r], expected(r, 1.0, 2.0)) << r;

    Matrix zero_cols{kNaN, 3.0};
    blas::gemv(2, 0, Matrix{}, Matrix{}, alpha, 0.0, zero_cols);
    EXPECT_EQ(zero_cols, (Matrix{0, 0}));
    Matrix scaled{1.0, 3.0};
    blas::gemv(2, 0, Matrix{}, Matrix{}, alpha, 2.0, scaled);
    EXPECT_EQ(scaled, (Matrix{2, 6}));
}

TEST(Eigen, SmallAndDiagonalInputs) {
    auto empty = eigen::eigen_transposed(Matrix{}, 0);
    EXPECT_TRUE(empty.values.empty());
    EXPECT_TRUE(empty.vectors.empty());

    auto one = eigen::eigen_transposed(Matrix{-3.5}, 1);
    EXPECT_EQ(one.values, (Matrix{-3.5}));
    EXPECT_EQ(one.vectors, (Matrix{1}));

    // Unsorted: the values come back in the diagonal's order.
    auto diag = eigen::eigen_transposed(Matrix{2, 0, 0, 0, 3, 0, 0, 0, 1}, 3);
    EXPECT_EQ(diag.values, (Matrix{2, 3, 1}));
    EXPECT_EQ(diag.vectors, (Matrix{1, 0, 0, 0, 1, 0, 0, 0, 1}));

    auto two = eigen::eigen_transposed(Matrix{2, 1, 1, 2}, 2);
    const double h = 1 / std::sqrt(2.0);
    EXPECT_NEAR(two.values[0], 3, 1e-15);
    EXPECT_NEAR(two.values[1], 1, 1e-15);
    // Each eigenvector up to its sign.
    EXPECT_NEAR(std::fabs(two.vectors[0]), h, 1e-15);
    EXPECT_NEAR(two.vectors[1], two.vectors[0], 1e-15);
    EXPECT_NEAR(std::fabs(two.vectors[2]), h, 1e-15);
    EXPECT_NEAR(two.vectors[3], -two.vectors[2], 1e-15);
}

TEST(Eigen, DecomposesARandomSymmetricMatrixFromItsUpperTriangle) {
    const std::size_t n = 12;
    auto rng = varnexis::rng::StreamRng::seed_from_u64(7);
    Matrix a(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i; j < n; ++j) a[i * n + j] = a[j * n + i] = rng.uniform() * 4 - 2;
    auto r = eigen::eigen_transposed(a, n);
    ASSERT_EQ(r.values.size(), n);
    ASSERT_EQ(r.vectors.size(), n * n);
    for (std::size_t k = 0; k < n; ++k) {
        const double* v = &r.vectors[k * n];
        for (std::size_t i = 0; i < n; ++i) {
            double av = 0;
            for (std::size_t j = 0; j < n; ++j) av += a[i * n + j] * v[j];
            EXPECT_NEAR(av, r.values[k] * v[i], 1e-12);
        }
        for (std::size_t q = 0; q < n; ++q) {
            double dot = 0;
            for (std::size_t i = 0; i < n; ++i) dot += v[i] * r.vectors[q * n + i];
            EXPECT_NEAR(dot, k == q ? 1.0 : 0.0, 1e-13);
        }
    }
    // The entries below the diagonal are never read.
    Matrix scrambled = a;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j) scrambled[i * n + j] = kNaN;
    auto again = eigen::eigen_transposed(scrambled, n);
    EXPECT_TRUE(same_bits(again.values, r.values));
    EXPECT_TRUE(same_bits(again.vectors, r.vectors));
}

TEST(Eigen, NonFiniteInputStillEnds) {
    auto r = eigen::eigen_transposed(Matrix{1, kNaN, 0, kNaN, 2, 3, 0, 3, 1}, 3);
    EXPECT_EQ(r.values.size(), 3u);
    EXPECT_EQ(r.vectors.size(), 9u);
}

TEST(Eigen, TransposeIntoReplacesTheDestination) {
    Matrix out{9, 9, 9, 9, 9, 9, 9, 9};
    eigen::transpose_into(Matrix{1, 2, 3, 4, 5, 6}, 3, out);
    EXPECT_EQ(out, (Matrix{1, 4, 2, 5, 3, 6}));
    eigen::transpose_into(Matrix{}, 3, out);
    EXPECT_TRUE(out.empty());
}
