/*
 * Multiplies a dense row-major matrix by a vector, first in groups of four rows and then one row
 * at a time for the rest. Both loops form each term as (a * alpha) * x and add the terms by rising
 * column, so grouping does not change the order of operations within a row.
 */
#include "linalg/blas.hpp"

#include "error.hpp"

namespace varnexis::linalg::blas {

void gemv(std::size_t rows, std::size_t columns, std::span<const double> matrix, std::span<const double> x,
          double alpha, double beta, std::span<double> y) {
    const std::size_t m = y.size();
    if (m > rows || matrix.size() < m * columns || x.size() < columns)
        internal_error("gemv was given operands that do not fit");
    auto start = [&](std::size_t r) { return beta == 0.0 ? 0.0 : beta * y[r]; };
    std::size_t r = 0;
    // Four rows at a time share each x(k); every row keeps its own order of sums.
    for (; r + 4 <= m; r += 4) {
        const double* a0 = matrix.data() + r * columns;
        const double* a1 = a0 + columns;
        const double* a2 = a1 + columns;
        const double* a3 = a2 + columns;
        double s0 = start(r), s1 = start(r + 1), s2 = start(r + 2), s3 = start(r + 3);
        for (std::size_t k = 0; k < columns; ++k) {
            const double xk = x[k];
            s0 = s0 + (a0[k] * alpha) * xk;
            s1 = s1 + (a1[k] * alpha) * xk;
            s2 = s2 + (a2[k] * alpha) * xk;
            s3 = s3 + (a3[k] * alpha) * xk;
        }
        y[r] = s0;
        y[r + 1] = s1;
        y[r + 2] = s2;
        y[r + 3] = s3;
    }
    // With m = 10 the groups start at rows 0 and 4 and this loop takes rows 8 and 9; with m below
    // 4 it takes every row.
    for (; r < m; ++r) {
        const double* a = matrix.data() + r * columns;
        double s = start(r);
        for (std::size_t k = 0; k < columns; ++k) s = s + (a[k] * alpha) * x[k];
        y[r] = s;
    }
}

}  // namespace varnexis::linalg::blas
