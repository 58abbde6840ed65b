#include "multi/moead.hpp"

#include <algorithm>
#include <numeric>

#include "float_text.hpp"
#include "interrupt.hpp"

namespace varnexis::multi::moead {

void Decomposition::write(compact::Writer& w) const {
    w.variant(pbi_ ? 1 : 0);
    if (pbi_) w.f64(theta_);
}

compact::Decoded<Decomposition> Decomposition::read(compact::Reader& r) {
    VX_TRY(std::uint32_t kind, r.variant(2));
    if (kind == 0) return Decomposition(Tchebycheff{});
    VX_TRY(double theta, r.f64());
    return Decomposition(Pbi{theta});
}

namespace {

// The IEEE totalOrder of doubles as an unsigned key, so that the neighbour
// order stays a strict order whatever the distances hold.
std::uint64_t total_order_key(double x) noexcept {
    const auto b = std::bit_cast<std::uint64_t>(x);
    return (b >> 63) != 0 ? ~b : b | (std::uint64_t{1} << 63);
}

}  // namespace

template <std::size_t N>
    requires ObjectiveCount<N>
std::vector<std::vector<std::uint64_t>> neighbourhoods(std::span<const Weight<N>> weights, std::uint64_t neighbors) {
    const std::size_t count = weights.size();
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(neighbors, count));
    std::vector<std::vector<std::uint64_t>> out;
    out.reserve(count);
    std::vector<std::size_t> work(count);
    for (std::size_t j = 0; j < count; ++j) {
        // W^2 distances for W up to 2^24: Ctrl-C may come first. A stopped
        // build is never run, so the lists may stay short.
        if (interrupt::stop_requested()) break;
        const Weight<N>& own = weights[j];
        // Recomputed per comparison: a table of W^2 distances would not fit
        // for large W, and N terms are cheap.
        auto key = [&](std::size_t a) {
            const Weight<N>& other = weights[a];
            double diff = own[0] - other[0];
            double sum = diff * diff;
            for (std::size_t k = 1; k < N; ++k) {
                diff = own[k] - other[k];
                sum = sum + diff * diff;
            }
            return total_order_key(sum);
        };
        auto nearer = [&](std::size_t a, std::size_t b) {
            const std::uint64_t ka = key(a), kb = key(b);
            if (ka != kb) return ka < kb;
            if (a == j || b == j) return a == j && b != j;
            return a < b;
        };
        std::iota(work.begin(), work.end(), std::size_t{0});
        const auto cut = work.begin() + static_cast<std::ptrdiff_t>(keep);
        if (keep < count) std::nth_element(work.begin(), cut, work.end(), nearer);
        std::sort(work.begin(), cut, nearer);
        out.emplace_back(work.begin(), cut);
    }
    return out;
}

template <std::size_t N>
    requires ObjectiveCount<N>
std::string weight_text(const Weight<N>& w) {
    std::string s = "[";
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) s += ", ";
        s += text::debug(w[i]);
    }
    s += "]";
    return s;
}

#define VX_MOEAD_INSTANCES(N)                                                                                   \
    template std::vector<std::vector<std::uint64_t>> neighbourhoods<N>(std::span<const Weight<N>>, std::uint64_t); \
    template std::string weight_text<N>(const Weight<N>&);
VX_MOEAD_INSTANCES(2)
VX_MOEAD_INSTANCES(3)
VX_MOEAD_INSTANCES(4)
VX_MOEAD_INSTANCES(5)
VX_MOEAD_INSTANCES(6)
#undef VX_MOEAD_INSTANCES

}  // namespace varnexis::multi::moead
