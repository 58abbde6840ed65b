// Solves with a Cholesky factor L (lower triangular, row-major, n x n). Every
// sum runs in a fixed order, so a solve repeats bit for bit.
#pragma once

#include <cstddef>
#include <span>

namespace varnexis::linalg::triangular {

// Solves (L L^T) x = b in place.
void cholesky_solve(std::span<const double> factor, std::size_t n, std::span<double> b);

// Solves L^T x = y in place (back substitution).
void solve_lower_transposed(std::span<const double> factor, std::size_t n, std::span<double> y);

// Solves (L L^T) X = B in place for the n x m row-major B whose columns are
// the right-hand sides; each column gets exactly the operations of
// cholesky_solve. With n right-hand sides (an inverse) this is the longest
// step of a model fit, a minute at a few thousand rows: it asks the interrupt
// watch by work done, and a stopped solve leaves B partly solved, for its
// caller to discard.
void cholesky_solve_multi(std::span<const double> factor, std::size_t n, std::span<double> rhs, std::size_t m);

}  // namespace varnexis::linalg::triangular
