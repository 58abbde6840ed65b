/*
 * Keeps the most recent step and gradient-change pairs in a ring and turns them into the products
 * a quasi-Newton direction search needs. An accepted pair is written into its ring slot, then
 * multiplied against the stored pairs to extend the inner-product matrices, which are indexed by
 * age rather than by slot. The workspace builds and factors the model's middle block from those
 * matrices, then uses the factor to apply the middle matrix. A factor fits only the memory
 * contents it was built from, so it must be rebuilt after the pairs change.
 */
#include "algorithm/lbfgsb/model.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "error.hpp"
#include "linalg/blas.hpp"
#include "linalg/triangular.hpp"

namespace varnexis::algorithm::lbfgsb::model {

// Buffers get their full size here, so storing a pair later only overwrites entries. A capacity of
// zero is refused because slot() takes a remainder by it.
Memory Memory::make(std::size_t dimension, std::size_t capacity) {
    if (capacity == 0) internal_error("a limited memory needs room for at least one pair");
    Memory m;
    m.dimension_ = dimension;
    m.capacity_ = capacity;
    m.s_.assign(capacity * dimension, 0.0);
    m.y_.assign(capacity * dimension, 0.0);
    m.sy_.assign(capacity * capacity, 0.0);
    m.ss_.assign(capacity * capacity, 0.0);
    m.yy_.assign(capacity * capacity, 0.0);
    return m;
}

// Unrolls the ring, so the copy starts at head 0. Shrinking a full memory of 5 to 3 gives drop =
// 2, and pairs 2, 3, 4 become 0, 1, 2. The product matrices are indexed by age and need no slot
// lookup, but their row stride changes from the old capacity to the new one.
Memory Memory::with_capacity(std::size_t capacity) const {
    Memory m = make(dimension_, capacity);
    const std::size_t keep = std::min(capacity, len_);
    const std::size_t drop = len_ - keep;
    const std::size_t n = dimension_;
    for (std::size_t b = 0; b < keep; ++b) {
        const std::size_t from = slot(drop + b) * n;
        std::copy_n(s_.begin() + from, n, m.s_.begin() + b * n);
        std::copy_n(y_.begin() + from, n, m.y_.begin() + b * n);
        for (std::size_t o = 0; o < keep; ++o) {
            const std::size_t src = (drop + b) * capacity_ + (drop + o);
            const std::size_t dst = b * capacity + o;
            m.sy_[dst] = sy_[src];
            m.ss_[dst] = ss_[src];
            m.yy_[dst] = yy_[src];
        }
    }
    m.len_ = keep;
    // Theta belongs to the newest pair, which survives whenever anything is kept.
    m.theta_ = keep > 0 ? theta_ : 1.0;
    return m;
}

bool Memory::update(std::span<const double> x_new, std::span<const double> x_old, std::span<const double> g_new,
                    std::span<const double> g_old, double epsilon) {
    const std::size_t n = dimension_;
    double sty = 0.0, yty = 0.0;
    // The sums come first and the difference vectors are formed again below, so a refused pair
    // leaves the memory untouched.
    for (std::size_t g = 0; g < n; ++g) {
        const double s = x_new[g] - x_old[g];
        const double y = g_new[g] - g_old[g];
        sty = sty + s * y;
        yty = yty + y * y;
    }
    // Written as a negated comparison, so a zero step (0 < 0) is refused too. A stored pair
    // therefore has sᵀy > 0, which the divisions by sy(j, j) rely on.
    if (!std::isfinite(sty) || !std::isfinite(yty) || !(epsilon * yty < sty)) return false;

    const std::size_t m = capacity_;
    // A full memory drops its oldest pair by advancing the head and shifting the products one
    // place up and left: with capacity 3, entry (1, 2) moves to (0, 1). Increasing order reads
    // each source before it is overwritten. The last row and column are stale until the new
    // products fill them.
    if (len_ == m) {
        head_ = (head_ + 1) % m;
        len_ = m - 1;
        for (std::size_t i = 0; i + 1 < m; ++i)
            for (std::size_t j = 0; j + 1 < m; ++j) {
                sy_[i * m + j] = sy_[(i + 1) * m + j + 1];
                ss_[i * m + j] = ss_[(i + 1) * m + j + 1];
                yy_[i * m + j] = yy_[(i + 1) * m + j + 1];
            }
    }
    // The first free slot, or the one just vacated: with capacity 3 and head moved from 0 to 1,
    // slot(2) is 3 % 3 = 0.
    const std::size_t at = slot(len_) * n;
    for (std::size_t g = 0; g < n; ++g) {
        s_[at + g] = x_new[g] - x_old[g];
        y_[at + g] = g_new[g] - g_old[g];
    }
    ++len_;
    const std::size_t t = len_ - 1;

    // Four product vectors over the stored pairs; on the stack for the usual sizes.
    constexpr std::size_t kStack = 64;
    std::array<double, 4 * kStack> stack;
    std::vector<double> heap;
    std::span<double> buf;
    if (len_ <= kStack) {
        buf = std::span<double>(stack).first(4 * len_);
    } else {
        heap.assign(4 * len_, 0.0);
        buf = heap;
    }
    auto a = buf.subspan(0, len_), b = buf.subspan(len_, len_), c = buf.subspan(2 * len_, len_),
         d = buf.subspan(3 * len_, len_);
    const auto s_t = std::span<const double>(s_).subspan(at, n);
    const auto y_t = std::span<const double>(y_).subspan(at, n);
    // SᵀY is not symmetric, so the new column (sᵢ·y_t) and the new row (s_t·yᵢ) need separate
    // products. SᵀS and YᵀY need one each and are mirrored.
    products(s_, y_t, a);
    products(y_, s_t, b);
    products(s_, s_t, c);
    products(y_, y_t, d);
    for (std::size_t i = 0; i <= t; ++i) {
        sy_[i * m + t] = a[i];
        sy_[t * m + i] = b[i];
        ss_[i * m + t] = ss_[t * m + i] = c[i];
        yy_[i * m + t] = yy_[t * m + i] = d[i];
    }
    theta_ = yty / sty;
    return true;
}

void Memory::products(const std::vector<double>& which, std::span<const double> v, std::span<double> out) const {
    // The pairs occupy at most two runs of consecutive slots: head … end of the
    // ring, then 0 … ; each run is one matrix-vector product.
    const std::size_t n = dimension_;
    // With capacity 5, head 3 and 4 pairs, the first run covers slots 3 and 4 and the second
    // covers slots 0 and 1, so the output stays oldest first.
    const std::size_t first = std::min(len_, capacity_ - head_);
    const std::size_t second = len_ - first;
    if (first > 0)
        linalg::blas::gemv(first, n, std::span<const double>(which).subspan(head_ * n, first * n), v, 1.0, 0.0,
                           out.first(first));
    if (second > 0)
        linalg::blas::gemv(second, n, std::span<const double>(which).first(second * n), v, 1.0, 0.0,
                           out.subspan(first, second));
}

// The Y half comes first and the theta-scaled S half second, the same layout that w_times_add and
// apply_middle expect in their 2k entries.
void Memory::w_transpose(std::span<const double> v, std::span<double> out) const {
    const std::size_t k = len_;
    products(y_, v, out.first(k));
    products(s_, v, out.subspan(k, k));
    for (std::size_t i = 0; i < k; ++i) out[k + i] = out[k + i] * theta_;
}

// The output is indexed by position in the gene list, not by gene: for genes {4, 7}, out[1]
// belongs to gene 7. Results are added, so the caller must initialise the output. Regrouping the
// additions could change the last bits.
void Memory::w_times_add(std::optional<std::span<const std::size_t>> genes, std::span<const double> v,
                         std::span<double> out, double factor) const {
    const std::size_t k = len_;
    const std::size_t count = genes ? genes->size() : dimension_;
    for (std::size_t i = 0; i < k; ++i) {
        const double cy = v[i] * factor;
        const double cs = v[k + i] * (theta_ * factor);
        const double* yi = y_.data() + slot(i) * dimension_;
        const double* si = s_.data() + slot(i) * dimension_;
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t g = genes ? (*genes)[j] : j;
            out[j] = (out[j] + yi[g] * cy) + si[g] * cs;
        }
    }
}

// Writes the ring as it lies, including the head, in exactly the order read() consumes it.
void Memory::write(compact::Writer& w) const {
    w.usize(dimension_);
    w.usize(capacity_);
    w.f64s(s_);
    w.f64s(y_);
    w.usize(head_);
    w.usize(len_);
    w.f64s(sy_);
    w.f64s(ss_);
    w.f64s(yy_);
    w.f64(theta_);
}

compact::Decoded<Memory> Memory::read(compact::Reader& r) {
    Memory m;
    VX_TRY(std::uint64_t dimension, r.count());
    VX_TRY(std::uint64_t capacity, r.count());
    VX_TRY(m.s_, r.f64s());
    VX_TRY(m.y_, r.f64s());
    VX_TRY(std::uint64_t head, r.count());
    VX_TRY(std::uint64_t len, r.count());
    VX_TRY(m.sy_, r.f64s());
    VX_TRY(m.ss_, r.f64s());
    VX_TRY(m.yy_, r.f64s());
    VX_TRY(m.theta_, r.f64());
    // The buffers were read, so their sizes bound these products.
    if (capacity == 0 || head >= capacity || len > capacity) return compact::reject();
    // Dividing avoids the overflow that capacity · dimension could have. Both tests are needed:
    // with capacity 3 and dimension 4, sizes 12 and 13 both divide to 4, but only 12 leaves no
    // remainder.
    if (m.s_.size() / capacity != dimension || m.s_.size() % capacity != 0 || m.y_.size() != m.s_.size())
        return compact::reject();
    if (m.sy_.size() / capacity != capacity || m.sy_.size() % capacity != 0 || m.ss_.size() != m.sy_.size() ||
        m.yy_.size() != m.sy_.size())
        return compact::reject();
    m.dimension_ = static_cast<std::size_t>(dimension);
    m.capacity_ = static_cast<std::size_t>(capacity);
    m.head_ = static_cast<std::size_t>(head);
    m.len_ = static_cast<std::size_t>(len);
    return m;
}

// ---------------------------------------------------------------------------

void Workspace::reserve(std::size_t n, std::size_t m) {
    // Square blocks are bounded by the capacity m, while vectors in the W basis hold 2m entries,
    // one half for Y and one for S.
    for (auto* v : {&middle_factor, &free_yy, &free_sy, &active_ss, &first_block, &coupling, &second_block,
                    &coupling_solved})
        v->reserve(m * m);
    for (auto* v : {&path_products, &cauchy_products, &middle_product, &breakpoint_row, &reduced_products,
                    &solve_scratch})
        v->reserve(2 * m);
    breakpoints.reserve(n);
    direction.reserve(n);
    at_bound.reserve(n);
    free.reserve(n);
    active.reserve(n);
    reduced_gradient.reserve(n);
    subspace_direction.reserve(n);
}

// Only the lower triangle is filled, since T is symmetric. The inner sum stops before c because L
// is strictly lower: entry (2, 1) is θ·ss(2, 1) + sy(2, 0)·sy(1, 0) / sy(0, 0). An empty memory
// gives an empty factor.
std::expected<void, Pivot> Workspace::factor_middle(const Memory& memory) {
    const std::size_t k = memory.len();
    const double theta = memory.theta();
    middle_factor.assign(k * k, 0.0);
    for (std::size_t r = 0; r < k; ++r)
        for (std::size_t c = 0; c <= r; ++c) {
            double t = theta * memory.ss(r, c);
            for (std::size_t j = 0; j < c; ++j) t = t + (memory.sy(r, j) * memory.sy(c, j)) / memory.sy(j, j);
            middle_factor[r * k + c] = t;
        }
    return linalg::cholesky::cholesky(middle_factor, k);
}

// Solves the block system by elimination instead of forming M: T·o2 = v2 + L·D⁻¹·v1, then o1 =
// D⁻¹·(Lᵀ·o2 − v1). With one pair L is empty, so o2 = v2 / (θ·ss(0, 0)) and o1 = −v1 / sy(0, 0).
void Workspace::apply_middle(const Memory& memory, std::span<const double> factor, std::span<const double> v,
                             std::span<double> out) {
    const std::size_t k = memory.len();
    if (k == 0) return;
    auto v1 = v.first(k), v2 = v.subspan(k, k);
    auto o1 = out.first(k), o2 = out.subspan(k, k);
    for (std::size_t i = 0; i < k; ++i) {
        double t = v2[i];
        for (std::size_t j = 0; j < i; ++j) t = t + (v1[j] / memory.sy(j, j)) * memory.sy(i, j);
        o2[i] = t;
    }
    linalg::triangular::cholesky_solve(factor, k, o2);
    // Needs the finished o2, so it must follow the solve; sy(j, i) with j > i reads L as its
    // transpose.
    for (std::size_t i = 0; i < k; ++i) {
        double sigma = 0.0;
        for (std::size_t j = i + 1; j < k; ++j) sigma = sigma + o2[j] * memory.sy(j, i);
        o1[i] = (sigma - v1[i]) / memory.sy(i, i);
    }
}

}  // namespace varnexis::algorithm::lbfgsb::model
