/*
 * Factors a symmetric matrix in place, directly for small orders and block by block for larger
 * ones. Each block step factors the diagonal block, solves the rows below against it, packs those
 * rows into a separate panel and subtracts their products from the trailing matrix; the next step
 * relies on that subtraction being complete. Both row passes are cut into chunks that write only
 * their own rows, which lets the pool run them side by side. The jitter variant repeats the whole
 * factorisation on a fresh copy until one succeeds or the limit is passed.
 */
#include "linalg/cholesky.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "error.hpp"
#include "interrupt.hpp"
#include "pool.hpp"

namespace varnexis::linalg {

void for_each_chunk(std::span<double> data, std::size_t chunk_length, bool parallel,
                    const std::function<void(std::span<double>, std::size_t)>& callback) {
    if (chunk_length == 0) internal_error("for_each_chunk was given a chunk length of 0");
    // Rounds up: 10 entries in chunks of 4 make 3 chunks, the last with 10 - 8 = 2 entries. Empty
    // data makes none, so the callback is not called.
    const std::size_t chunks = (data.size() + chunk_length - 1) / chunk_length;
    auto one = [&](std::size_t k) {
        const std::size_t first = k * chunk_length;
        callback(data.subspan(first, std::min(chunk_length, data.size() - first)), k);
    };
    if (parallel) {
        pool::for_each_index(chunks, one);
    } else {
        for (std::size_t k = 0; k < chunks; ++k) one(k);
    }
}

}  // namespace varnexis::linalg

namespace varnexis::linalg::cholesky {
namespace {

constexpr std::size_t kPanelRows = 8;
// Must stay a multiple of kTile: every update chunk then starts on a packed group boundary, as
// trailing_update assumes when it takes packed_at(rt - e, 0) as the start of a tile.
constexpr std::size_t kUpdateRows = 32;
constexpr std::size_t kTile = 4;
// Below this many remaining rows a step is too small to be worth the pool.
constexpr std::size_t kParallelRows = 256;

// NaN fails the first comparison and +inf the second, so neither reaches the square root.
bool usable_pivot(double p) noexcept { return p > 0 && std::isfinite(p); }

void clear_upper(std::span<double> a, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) a[i * n + j] = 0.0;
}

std::size_t round_up4(std::size_t x) { return (x + kTile - 1) / kTile * kTile; }

// The panel rows e .. n-1 packed in groups of 4 rows: for block column k the
// group's 4 values sit side by side, so the tile kernel reads them in one run.
inline std::size_t packed_at(std::size_t row_from_e, std::size_t k) {
    // Row 5, column 2 lies in the second group: 1 * (4 * 128) + 2 * 4 + 1 = 521.
    return (row_from_e / kTile) * (kTile * kBlock) + k * kTile + row_from_e % kTile;
}

// Subtracts the block columns' products from the trailing rows [r0, r1),
// tile by tile; tiles lying wholly above the diagonal are skipped, those
// straddling it also write above it (cleared by the caller at the end).
void trailing_update(std::span<double> a, std::size_t n, std::size_t e, std::size_t w, std::span<const double> panel,
                     std::size_t r0, std::size_t r1) {
    for (std::size_t rt = r0; rt < r1; rt += kTile) {
        // Rows and columns are both tiled from e, so the last tile visited is the one on the
        // diagonal: with e = 128 and rt = 136, qt takes 128, 132 and 136.
        const std::size_t last_column = std::min(rt + kTile - 1, n - 1);
        const double* rows = panel.data() + packed_at(rt - e, 0);
        for (std::size_t qt = e; qt <= last_column; qt += kTile) {
            const double* cols = panel.data() + packed_at(qt - e, 0);
            double acc[kTile][kTile];
            for (std::size_t i = 0; i < kTile; ++i)
                for (std::size_t j = 0; j < kTile; ++j)
                    acc[i][j] = (rt + i < r1 && qt + j < n) ? a[(rt + i) * n + qt + j] : 0.0;
            // Products are subtracted one at a time by rising k, as the plain column algorithm
            // does. Summing them first and subtracting once would round differently and change the
            // factor's bits.
            for (std::size_t k = 0; k < w; ++k) {
                const double* rv = rows + k * kTile;
                const double* qv = cols + k * kTile;
                for (std::size_t i = 0; i < kTile; ++i)
                    for (std::size_t j = 0; j < kTile; ++j) acc[i][j] = acc[i][j] - rv[i] * qv[j];
            }
            for (std::size_t i = 0; i < kTile; ++i)
                for (std::size_t j = 0; j < kTile; ++j)
                    if (rt + i < r1 && qt + j < n) a[(rt + i) * n + qt + j] = acc[i][j];
        }
    }
}

std::expected<void, Pivot> blocked(std::span<double> a, std::size_t n) {
    std::vector<double> diag_t(kBlock * kBlock);
    std::vector<double> panel(round_up4(n) * kBlock);
    for (std::size_t c = 0, e = 0; c < n; c = e) {
        e = std::min(c + kBlock, n);
        if (auto f = factor_diagonal(a, n, c, e); !f) return f;
        if (e == n) break;
        // From here w equals kBlock, since only the last block can be shorter and it has just left
        // the loop. For n = 300 the blocks have 128, 128 and 44 columns.
        const std::size_t w = e - c;
        // Column k of the block's factor becomes row k, so the panel solve
        // walks it contiguously.
        for (std::size_t k = 0; k < w; ++k)
            for (std::size_t i = k; i < w; ++i) diag_t[k * kBlock + i] = a[(c + i) * n + c + k];

        const bool parallel = n - e >= kParallelRows;
        std::span<double> below = a.subspan(e * n, (n - e) * n);
        // Solves each row below the block by forward substitution: divide by the pivot, then
        // remove that column's share from the later columns. A row depends only on itself and
        // diag_t, so rows may be solved in any order.
        for_each_chunk(below, kPanelRows * n, parallel, [&](std::span<double> chunk, std::size_t index) {
            if (interrupt::stop_requested()) return;
            const std::size_t rows = chunk.size() / n;
            for (std::size_t t = 0; t < rows; ++t) {
                double* row = a.data() + (e + index * kPanelRows + t) * n + c;
                for (std::size_t k = 0; k < w; ++k) {
                    const double l = row[k] / diag_t[k * kBlock + k];
                    row[k] = l;
                    const double* lk = diag_t.data() + k * kBlock;
                    for (std::size_t q = k + 1; q < w; ++q) row[q] = row[q] - l * lk[q];
                }
            }
        });

        // All rows must be solved before they are packed. Padding to whole groups, 45 rows to 48
        // for instance, lets the kernel read full tiles; its bounds tests drop the results of the
        // padded rows.
        const std::size_t padded = round_up4(n - e);
        for (std::size_t r = 0; r < padded; ++r)
            for (std::size_t k = 0; k < kBlock; ++k)
                panel[packed_at(r, k)] = (r < n - e && k < w) ? a[(e + r) * n + c + k] : 0.0;

        // The tasks read the factor from the packed panel and write only their own rows of the
        // matrix, so none of them reads an entry that another is changing.
        for_each_chunk(below, kUpdateRows * n, parallel, [&](std::span<double> chunk, std::size_t index) {
            if (interrupt::stop_requested()) return;
            const std::size_t r0 = e + index * kUpdateRows;
            trailing_update(a, n, e, w, panel, r0, r0 + chunk.size() / n);
        });
        // A skipped chunk leaves rows unsolved or not updated, so the next diagonal block must not
        // be factored from them. Its first pivot, e, is reported as the one not reached.
        if (interrupt::stopped()) return std::unexpected(e);
    }
    clear_upper(a, n);
    return {};
}

}  // namespace

std::expected<void, Pivot> factor_diagonal(std::span<double> a, std::size_t n, std::size_t start, std::size_t end) {
    if (start >= end) return {};
    if (end - start > 2 * kBlock || end > n || a.size() < n * n)
        internal_error("factor_diagonal was given a block that does not fit");
    // Holds at most 255 values for a block of 256 rows. The copy keeps the column contiguous,
    // while in the matrix its entries lie n apart.
    double column[2 * kBlock];  // L(i, j) of the current column below the diagonal
    for (std::size_t j = start; j < end; ++j) {
        const double p = a[j * n + j];
        if (!usable_pivot(p)) return std::unexpected(j);
        const double s = std::sqrt(p);
        a[j * n + j] = s;
        for (std::size_t i = j + 1; i < end; ++i) {
            const double l = a[i * n + j] / s;
            a[i * n + j] = l;
            column[i - j - 1] = l;
        }
        // Updates the lower triangle of this block only; rows from end onwards are left to the
        // caller.
        for (std::size_t i = j + 1; i < end; ++i) {
            const double li = column[i - j - 1];
            double* row = a.data() + i * n;
            for (std::size_t c = j + 1; c <= i; ++c) row[c] = row[c] - li * column[c - j - 1];
        }
    }
    return {};
}

std::expected<void, Pivot> cholesky(std::span<double> matrix, std::size_t n) {
    if (matrix.size() < n * n) internal_error("cholesky was given fewer entries than its order needs");
    // Order 128 still takes the direct path and 129 is the first to be blocked. Order 0 succeeds
    // at once, since factor_diagonal accepts an empty range.
    if (n > kBlock) return blocked(matrix, n);
    if (auto f = factor_diagonal(matrix, n, 0, n); !f) return f;
    clear_upper(matrix, n);
    return {};
}

std::expected<double, Pivot> cholesky_with_jitter(std::span<const double> source, std::size_t n,
                                                  std::span<double> destination, double first_jitter,
                                                  double max_jitter) {
    if (source.size() != destination.size() || source.size() < n * n)
        internal_error("cholesky_with_jitter was given mismatched matrices");
    std::copy(source.begin(), source.end(), destination.begin());
    if (n == 0) return 0.0;
    double jitter = 0.0;
    for (;;) {
        // A failed attempt has overwritten the destination, so each one starts from the source
        // again and jitter values do not add up. The two matrices must therefore not share memory.
        std::copy(source.begin(), source.end(), destination.begin());
        for (std::size_t i = 0; i < n; ++i) destination[i * n + i] = destination[i * n + i] + jitter;
        auto factored = cholesky(destination, n);
        if (factored) return jitter;
        // A stopped factorisation is not retried: the call is ending.
        if (interrupt::stopped()) return std::unexpected(factored.error());
        // With first_jitter 1 and max_jitter 50 the attempts use 0, 1 and 10, and 100 ends the
        // search. The test for next > 0 also ends it when first_jitter is zero, negative or NaN; a
        // zero would otherwise repeat the same attempt for ever.
        const double next = jitter == 0.0 ? first_jitter : jitter * 10.0;
        if (!(next > 0 && next <= max_jitter)) return std::unexpected(factored.error());
        jitter = next;
    }
}

}  // namespace varnexis::linalg::cholesky
