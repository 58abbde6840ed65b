// Cholesky factorisation of dense symmetric positive-definite matrices, stored
// as flat row-major sequences beside their order. Large matrices are factored
// in blocks on the worker pool, yet every entry receives exactly the
// operations of the plain column algorithm in the same order, so the factor
// is the same bits whatever the block path or thread count.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>

namespace varnexis::linalg {

// The index of the first diagonal pivot that was not positive and finite.
using Pivot = std::size_t;

// Calls callback(chunk, chunk index) for consecutive chunks of `chunk_length`
// entries (the last may be shorter), on the pool when `parallel` holds.
void for_each_chunk(std::span<double> data, std::size_t chunk_length, bool parallel,
                    const std::function<void(std::span<double>, std::size_t)>& callback);

}  // namespace varnexis::linalg

namespace varnexis::linalg::cholesky {

// Above this order the factorisation works in blocks of this many columns.
inline constexpr std::size_t kBlock = 128;

// Factors the n x n matrix in place from its lower triangle; on success the
// lower triangle holds L (A = L L^T) and the strict upper triangle is zero.
// On failure the matrix is partly overwritten.
//
// A blocked factorisation takes seconds at a few thousand rows, so between
// pieces of work it asks the interrupt watch; a stopped one ends early and
// fails at the first pivot it did not reach, and its caller discards it.
std::expected<void, Pivot> cholesky(std::span<double> matrix, std::size_t n);

// Factors source + jitter * I into `destination`, trying jitter 0, then
// first_jitter, 10x that, ... while it stays at most max_jitter. Returns the
// jitter that worked, or the failing pivot of the last attempt; an attempt
// that the interrupt watch stopped is the last.
std::expected<double, Pivot> cholesky_with_jitter(std::span<const double> source, std::size_t n,
                                                  std::span<double> destination, double first_jitter,
                                                  double max_jitter);

// Factors the diagonal block [start, end) in place, every contribution of the
// columns before `start` already subtracted. Returns the global pivot index on
// failure. The block must span at most 256 rows.
std::expected<void, Pivot> factor_diagonal(std::span<double> matrix, std::size_t n, std::size_t start,
                                           std::size_t end);

}  // namespace varnexis::linalg::cholesky
