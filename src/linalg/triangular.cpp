/*
 * Solves systems with a Cholesky factor by forward substitution through L and then back
 * substitution through its transpose, overwriting the right-hand side. Only the factor's lower
 * triangle is read, and its diagonal must be non-zero because each pass divides by it.
 */
#include "linalg/triangular.hpp"

#include "error.hpp"
#include "work_meter.hpp"

namespace varnexis::linalg::triangular {
namespace {

void check(std::span<const double> factor, std::size_t n, std::size_t entries, std::size_t need) {
    if (factor.size() < n * n || entries < need) internal_error("a triangular solve was given too few entries");
}

}  // namespace

void solve_lower_transposed(std::span<const double> factor, std::size_t n, std::span<double> y) {
    check(factor, n, y.size(), n);
    // Once y[i] is final its share is removed from all earlier entries. This walks row i of L,
    // whereas summing for one unknown at a time would stride down a column.
    for (std::size_t i = n; i-- > 0;) {
        y[i] = y[i] / factor[i * n + i];
        const double yi = y[i];
        const double* row = factor.data() + i * n;
        for (std::size_t j = 0; j < i; ++j) y[j] = y[j] - row[j] * yi;
    }
}

void cholesky_solve(std::span<const double> factor, std::size_t n, std::span<double> b) {
    check(factor, n, b.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        const double* row = factor.data() + i * n;
        double x = b[i];
        // b[j] for j < i already holds the solved values, so the rows must go upwards.
        for (std::size_t j = 0; j < i; ++j) x = x - row[j] * b[j];
        b[i] = x / row[i];
    }
    solve_lower_transposed(factor, n, b);
}

void cholesky_solve_multi(std::span<const double> factor, std::size_t n, std::span<double> rhs, std::size_t m) {
    if (n == 0 || m == 0) return;
    check(factor, n, rhs.size(), n * m);
    interrupt::WorkMeter meter;
    for (std::size_t i = 0; i < n; ++i) {
        // Row i costs i * m updates and m divisions, hence (i + 1) * m. Stopping here also skips
        // the back substitution.
        if (meter.stop_requested((i + 1) * m)) return;
        double* bi = rhs.data() + i * m;
        for (std::size_t j = 0; j < i; ++j) {
            const double l = factor[i * n + j];
            const double* bj = rhs.data() + j * m;
            for (std::size_t c = 0; c < m; ++c) bi[c] = bi[c] - l * bj[c];
        }
        const double d = factor[i * n + i];
        for (std::size_t c = 0; c < m; ++c) bi[c] = bi[c] / d;
    }
    for (std::size_t i = n; i-- > 0;) {
        if (meter.stop_requested((i + 1) * m)) return;
        double* bi = rhs.data() + i * m;
        const double d = factor[i * n + i];
        for (std::size_t c = 0; c < m; ++c) bi[c] = bi[c] / d;
        // Row i must be divided before this loop, which takes its final values out of every
        // earlier row.
        for (std::size_t j = 0; j < i; ++j) {
            const double l = factor[i * n + j];
            double* bj = rhs.data() + j * m;
            for (std::size_t c = 0; c < m; ++c) bj[c] = bj[c] - l * bi[c];
        }
    }
}

}  // namespace varnexis::linalg::triangular
