/*
 * Finds the eigenvalues and eigenvectors of a symmetric matrix in two stages that share the same
 * storage. The input is copied into the output's vectors, where the first stage reduces it to
 * tridiagonal form and replaces it with the accumulated transformation. The diagonal then sits in
 * d and the off-diagonal in e, and the second stage turns d into the eigenvalues while rotating
 * the vectors to match. The order is fixed, since the iteration needs both the tridiagonal form
 * and the finished transformation.
 */
#include "linalg/eigen.hpp"

#include <cmath>

#include "error.hpp"

namespace varnexis::linalg::eigen {
namespace {

constexpr int kMaxPasses = 100;
constexpr double kEps = 2.220446049250313e-16;  // 2^-52

// sqrt(a^2 + b^2) without overflow, in this fixed form so that every
// platform rounds it alike (the C library's hypot differs between them).
double hypot2(double a, double b) {
    const double x = std::fabs(a), y = std::fabs(b);
    const double big = x > y ? x : y;
    const double small = x > y ? y : x;
    if (big == 0.0) return 0.0;
    // Dividing by the larger value keeps q at most 1, so the square cannot overflow. For 3 and 4,
    // q = 0.75 and the result is 4 * sqrt(1.5625) = 5.
    const double q = small / big;
    return big * std::sqrt(1.0 + q * q);
}

// The textbook matrix V[r][c] kept at c*n + r: the walks down a column of V
// become walks along memory, and column k ends as contiguous row k.
struct Transposed {
    double* v;
    std::size_t n;
    double& operator()(std::size_t r, std::size_t c) const noexcept { return v[c * n + r]; }
};

// Householder reduction to tridiagonal form, accumulating the transformations in V.
void tridiagonalise(Transposed V, std::size_t n, std::vector<double>& d, std::vector<double>& e) {
    // On entry to each step below, d[0..i-1] holds row i of the remaining matrix left of its
    // diagonal.
    for (std::size_t j = 0; j < n; ++j) d[j] = V(n - 1, j);
    for (std::size_t i = n - 1; i > 0; --i) {
        double scale = 0.0;
        double h = 0.0;
        for (std::size_t k = 0; k < i; ++k) scale = scale + std::fabs(d[k]);
        // The row is already zero left of the diagonal and needs no reflection. The h of 0 stored
        // in d[i] makes the accumulation skip it.
        if (scale == 0.0) {
            e[i] = d[i - 1];
            for (std::size_t j = 0; j < i; ++j) {
                d[j] = V(i - 1, j);
                V(i, j) = 0.0;
                V(j, i) = 0.0;
            }
        } else {
            for (std::size_t k = 0; k < i; ++k) {
                d[k] = d[k] / scale;
                h = h + d[k] * d[k];
            }
            double f = d[i - 1];
            double g = std::sqrt(h);
            // Giving g the opposite sign to f keeps f - g free of cancellation. A row (3, 4) has
            // scale 7, f = 4/7 and g = -5/7, so e[i] = -5 and h = 45/49, half the squared length
            // of the reflection vector.
            if (f > 0) g = -g;
            e[i] = scale * g;
            h = h - f * g;
            d[i - 1] = f - g;
            for (std::size_t j = 0; j < i; ++j) e[j] = 0.0;
            for (std::size_t j = 0; j < i; ++j) {
                f = d[j];
                // Keeps the reflection vector in column i, above the diagonal, for the
                // accumulation later. The rest of this loop builds the matrix times that vector in
                // e from the lower triangle alone.
                V(j, i) = f;
                g = e[j] + V(j, j) * f;
                for (std::size_t k = j + 1; k < i; ++k) {
                    g = g + V(k, j) * d[k];
                    e[k] = e[k] + V(k, j) * f;
                }
                e[j] = g;
            }
            f = 0.0;
            for (std::size_t j = 0; j < i; ++j) {
                e[j] = e[j] / h;
                f = f + e[j] * d[j];
            }
            // Together with the next line this turns e into the vector for which the two-sided
            // reflection becomes a symmetric rank-two update, applied below to the lower triangle
            // only.
            const double hh = f / (h + h);
            for (std::size_t j = 0; j < i; ++j) e[j] = e[j] - hh * d[j];
            for (std::size_t j = 0; j < i; ++j) {
                f = d[j];
                g = e[j];
                for (std::size_t k = j; k < i; ++k) V(k, j) = V(k, j) - (f * e[k] + g * d[k]);
                // Loads the next row to reduce, which the update of column j has just finished.
                d[j] = V(i - 1, j);
                V(i, j) = 0.0;
            }
        }
        d[i] = h;
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // Parks the diagonal entry in the last row, which the accumulation does not otherwise
        // touch, because V(i, i) is needed for the growing transformation. The final loop collects
        // these entries into d.
        V(n - 1, i) = V(i, i);
        V(i, i) = 1.0;
        const double h = d[i + 1];
        if (h != 0.0) {
            for (std::size_t k = 0; k <= i; ++k) d[k] = V(k, i + 1) / h;
            for (std::size_t j = 0; j <= i; ++j) {
                double g = 0.0;
                for (std::size_t k = 0; k <= i; ++k) g = g + V(k, i + 1) * V(k, j);
                for (std::size_t k = 0; k <= i; ++k) V(k, j) = V(k, j) - g * d[k];
            }
        }
        for (std::size_t k = 0; k <= i; ++k) V(k, i + 1) = 0.0;
    }
    for (std::size_t j = 0; j < n; ++j) {
        d[j] = V(n - 1, j);
        V(n - 1, j) = 0.0;
    }
    V(n - 1, n - 1) = 1.0;
    e[0] = 0.0;
}

// The implicit QL iteration with shifts on the tridiagonal (d, e), rotating V along.
void ql(Transposed V, std::size_t n, std::vector<double>& d, std::vector<double>& e) {
    // Afterwards e[i] couples d[i] and d[i + 1], the indexing used by the rest of the iteration.
    for (std::size_t i = 1; i < n; ++i) e[i - 1] = e[i];
    e[n - 1] = 0.0;
    double f = 0.0;
    double tst1 = 0.0;
    for (std::size_t l = 0; l < n; ++l) {
        const double size = std::fabs(d[l]) + std::fabs(e[l]);
        // The threshold grows with the largest size met so far and never shrinks, so negligible is
        // judged relative to the matrix's scale.
        if (size > tst1) tst1 = size;
        std::size_t m = l;
        while (m < n - 1 && !(std::fabs(e[m]) <= kEps * tst1)) ++m;
        if (m > l) {
            for (int pass = 1;; ++pass) {
                double g = d[l];
                // e[l] is not zero here: a pass starts only while it is above the threshold or
                // NaN.
                double p = (d[l + 1] - g) / (2.0 * e[l]);
                double r = hypot2(p, 1.0);
                if (p < 0) r = -r;
                d[l] = e[l] / (p + r);
                d[l + 1] = e[l] * (p + r);
                const double dl1 = d[l + 1];
                double h = g - d[l];
                for (std::size_t i = l + 2; i < n; ++i) d[i] = d[i] - h;
                // Every d after l has had these shifts subtracted, so f carries over from one l to
                // the next and is added back when d[l] is final. For d = (2, 2), e = 1, the shift
                // is 1, the pass leaves (0, 2), and adding it gives 1 and 3.
                f = f + h;

                p = d[m];
                double c = 1.0, c2 = 1.0, c3 = 1.0;
                // Saved because the sweep overwrites e[l + 1], while the closing formula needs the
                // old value; dl1 is kept for the same reason.
                const double el1 = e[l + 1];
                double s = 0.0, s2 = 0.0;
                // Runs from m - 1 down to l inclusive; testing before the decrement keeps the
                // unsigned index from wrapping when l is 0.
                for (std::size_t i = m; i-- > l;) {
                    c3 = c2;
                    c2 = c;
                    s2 = s;
                    g = c * e[i];
                    h = c * p;
                    r = hypot2(p, e[i]);
                    e[i + 1] = s * r;
                    s = e[i] / r;
                    c = p / r;
                    p = c * d[i] - s * g;
                    d[i + 1] = h + s * (c * g + s * d[i]);
                    double* vi = &V(0, i);
                    double* vi1 = &V(0, i + 1);
                    for (std::size_t k = 0; k < n; ++k) {
                        h = vi1[k];
                        vi1[k] = s * vi[k] + c * h;
                        vi[k] = c * vi[k] - s * h;
                    }
                }
                p = -s * s2 * c3 * el1 * e[l] / dl1;
                e[l] = s * p;
                d[l] = c * p;
                // An input that never converges (NaN) still ends.
                if (std::fabs(e[l]) <= kEps * tst1 || pass >= kMaxPasses) break;
            }
        }
        d[l] = d[l] + f;
        e[l] = 0.0;
    }
}

}  // namespace

Decomposition eigen_transposed(std::span<const double> matrix, std::size_t n) {
    Decomposition out;
    if (n == 0) return out;
    if (matrix.size() < n * n) internal_error("eigen_transposed was given fewer entries than its order needs");
    // The input is symmetric, so its row-major copy already is V in the
    // transposed addressing; only its upper triangle (V's lower) is read.
    out.vectors.assign(matrix.begin(), matrix.begin() + static_cast<std::ptrdiff_t>(n * n));
    out.values.assign(n, 0.0);
    std::vector<double> e(n, 0.0);
    Transposed V{out.vectors.data(), n};
    tridiagonalise(V, n, out.values, e);
    ql(V, n, out.values, e);
    return out;
}

// For 6 entries in 3 columns the source positions are taken in the order 0, 3, 1, 4, 2, 5. The
// source must not view the destination, which is cleared first.
void transpose_into(std::span<const double> source, std::size_t columns, std::vector<double>& destination) {
    destination.clear();
    if (source.empty() || columns == 0) return;
    for (std::size_t j = 0; j < columns; ++j)
        for (std::size_t i = j; i < source.size(); i += columns) destination.push_back(source[i]);
}

}  // namespace varnexis::linalg::eigen
