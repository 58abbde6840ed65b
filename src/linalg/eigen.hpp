// Every eigenvalue and eigenvector of a dense real symmetric matrix:
// Householder tridiagonalisation with accumulated transformations, then the
// implicit QL iteration with shifts. The routine works on the transposed
// matrix so that its column walks run along contiguous memory, and it hands
// the eigenvectors back as rows.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace varnexis::linalg::eigen {

struct Decomposition {
    std::vector<double> values;   // n eigenvalues, in the order the iteration leaves them (unsorted)
    std::vector<double> vectors;  // n x n: eigenvector k at positions k*n .. k*n + n - 1
};

// Reads only the entries on and above the diagonal of the row-major n x n
// input. Never fails: non-finite input propagates, and the QL iteration stops
// after 100 passes per eigenvalue whether or not it has converged.
Decomposition eigen_transposed(std::span<const double> matrix, std::size_t n);

// Writes the transpose of the row-major `source` with `columns` columns into
// `destination` (cleared first, storage reused).
void transpose_into(std::span<const double> source, std::size_t columns, std::vector<double>& destination);

}  // namespace varnexis::linalg::eigen
