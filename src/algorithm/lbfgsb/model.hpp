// The compact limited-memory quasi-Newton model of L-BFGS-B. With S and Y the
// stored steps and gradient changes (oldest first), the model Hessian is
//     B = θ·I − W·M·Wᵀ,  W = [Y  θ·S],  M = [[−D, Lᵀ], [L, θ·SᵀS]]⁻¹,
// D = diag(sᵢ·yᵢ), L the strict lower triangle of SᵀY. The memory keeps the
// pairs in a ring and their inner products incrementally; the workspace holds
// the reusable buffers of one direction search: the factor of M's middle
// block, the generalized Cauchy point and the subspace step.
//
// Every sum runs in increasing index order without fused operations, so a run
// repeats bit for bit on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "compact.hpp"
#include "linalg/cholesky.hpp"

namespace varnexis::algorithm::lbfgsb::model {

using linalg::Pivot;

class Memory {
public:
    // An empty memory of n genes and room for `capacity` (≥ 1) pairs.
    static Memory make(std::size_t dimension, std::size_t capacity);

    // The same dimension with room for `capacity` pairs, keeping the newest
    // min(capacity, len) pairs in slots 0, 1, … .
    Memory with_capacity(std::size_t capacity) const;

    // Offers the pair s = x_new − x_old, y = g_new − g_old; stores it only when
    // sᵀy and yᵀy are finite and epsilon·yᵀy < sᵀy (the curvature condition
    // that keeps B positive definite). Returns whether it was stored.
    bool update(std::span<const double> x_new, std::span<const double> x_old, std::span<const double> g_new,
                std::span<const double> g_old, double epsilon);

    // out(i) = (vector i of `which`, which is s() or y())·v for the stored pairs, oldest first.
    void products(const std::vector<double>& which, std::span<const double> v, std::span<double> out) const;
    // out = Wᵀ·v (2k entries).
    void w_transpose(std::span<const double> v, std::span<double> out) const;
    // out += factor·W_G·v over the genes G (all genes in order when absent).
    void w_times_add(std::optional<std::span<const std::size_t>> genes, std::span<const double> v,
                     std::span<double> out, double factor) const;
    // Forgets every pair; the ring position and the buffers stay.
    void clear() noexcept {
        len_ = 0;
        theta_ = 1.0;
    }

    std::size_t dimension() const noexcept { return dimension_; }
    std::size_t capacity() const noexcept { return capacity_; }
    std::size_t head() const noexcept { return head_; }
    std::size_t len() const noexcept { return len_; }
    double theta() const noexcept { return theta_; }
    const std::vector<double>& s() const noexcept { return s_; }
    const std::vector<double>& y() const noexcept { return y_; }
    // The ring slot of pair number i (0 = oldest).
    std::size_t slot(std::size_t i) const noexcept { return (head_ + i) % capacity_; }
    std::span<const double> s_of(std::size_t i) const noexcept {
        return std::span<const double>(s_).subspan(slot(i) * dimension_, dimension_);
    }
    std::span<const double> y_of(std::size_t i) const noexcept {
        return std::span<const double>(y_).subspan(slot(i) * dimension_, dimension_);
    }
    // Inner products by pair number.
    double sy(std::size_t i, std::size_t j) const noexcept { return sy_[i * capacity_ + j]; }
    double ss(std::size_t i, std::size_t j) const noexcept { return ss_[i * capacity_ + j]; }
    double yy(std::size_t i, std::size_t j) const noexcept { return yy_[i * capacity_ + j]; }

    void write(compact::Writer& w) const;
    // Takes the fields as they stand; refuses only what would make a later
    // operation index out of bounds (a capacity of 0, buffers of the wrong
    // size, head or len past the capacity).
    static compact::Decoded<Memory> read(compact::Reader& r);

    friend bool operator==(const Memory&, const Memory&) = default;

private:
    std::size_t dimension_ = 0;
    std::size_t capacity_ = 1;
    std::vector<double> s_;
    std::vector<double> y_;
    std::size_t head_ = 0;
    std::size_t len_ = 0;
    std::vector<double> sy_;
    std::vector<double> ss_;
    std::vector<double> yy_;
    double theta_ = 1.0;
};

// Reusable buffers of one direction search; never stored. Only
// `middle_factor`, `cauchy_products` and `at_bound` carry results from one
// operation to the next, the rest is scratch.
struct Workspace {
    std::vector<double> middle_factor;  // k × k Cholesky factor of θ·SᵀS + L·D⁻¹·Lᵀ
    std::vector<double> path_products;  // Wᵀd along the projected-gradient path
    std::vector<double> cauchy_products;  // Wᵀ(x_c − x)
    std::vector<double> middle_product;
    std::vector<double> breakpoint_row;
    std::vector<double> reduced_products;
    std::vector<double> solve_scratch;
    std::vector<double> free_yy, free_sy, active_ss, first_block, coupling, second_block, coupling_solved;
    std::vector<std::pair<double, std::size_t>> breakpoints;
    std::vector<double> direction;
    std::vector<bool> at_bound;
    std::vector<std::size_t> free, active;
    std::vector<double> reduced_gradient, subspace_direction;

    // Makes room for n genes and m pairs without changing contents.
    void reserve(std::size_t n, std::size_t m);

    // Forms T = θ·SᵀS + L·D⁻¹·Lᵀ and factors it into `middle_factor`.
    std::expected<void, Pivot> factor_middle(const Memory& memory);

    // out = M·v for v of 2k entries, with the factor from `factor_middle`.
    static void apply_middle(const Memory& memory, std::span<const double> factor, std::span<const double> v,
                             std::span<double> out);

    // The generalized Cauchy point x_c: the first local minimiser of the model
    // along the projected steepest-descent path from x. Leaves `at_bound` and
    // `cauchy_products` for the subspace step.
    void cauchy_point(const Memory& memory, std::span<const double> x, std::span<const double> g,
                      std::span<const double> lower, std::span<const double> upper, const std::vector<bool>& fixed,
                      std::span<double> x_c);

    // Minimises the model over the genes still free at x_c (direct primal
    // method) and projects the result into the box, into x_bar. Fails with the
    // pivot of one of its two factorisations; x_bar must then not be used.
    std::expected<void, Pivot> subspace_step(const Memory& memory, std::span<const double> x,
                                             std::span<const double> g, std::span<const double> lower,
                                             std::span<const double> upper, const std::vector<bool>& fixed,
                                             std::span<const double> x_c, std::span<double> x_bar);
};

}  // namespace varnexis::algorithm::lbfgsb::model
