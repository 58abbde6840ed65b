// The dense matrix-vector product of the core.
#pragma once

#include <cstddef>
#include <span>

namespace varnexis::linalg::blas {

// y <- alpha A x + beta y for the row-major rows x columns matrix A; y's
// length decides how many rows are computed. With beta = 0 the old y is not
// read, so a NaN in it does not survive.
void gemv(std::size_t rows, std::size_t columns, std::span<const double> matrix, std::span<const double> x,
          double alpha, double beta, std::span<double> y);

}  // namespace varnexis::linalg::blas
