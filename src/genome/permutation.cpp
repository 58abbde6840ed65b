/*
 * Checks, shuffles and stores orderings of 0..n-1. Order::make vets lists that come from outside,
 * and Order::read passes decoded data through it, while random_genome skips it because swaps can
 * only rearrange the identity. Permutation carries just the length, and its make applies the
 * limits both to fresh settings and to decoded ones.
 */
#include "genome/permutation.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace varnexis::genome::permutation {

Result<Order> Order::make(std::vector<std::uint64_t> indices) {
    const std::uint64_t n = indices.size();
    std::vector<unsigned char> seen(indices.size(), 0);
    for (std::uint64_t x : indices) {
        // The range test has to come first, since it keeps seen[x] inside the vector. For {0, 2,
        // 2} the second 2 finds its mark set and is refused. n values in range without a repeat
        // must cover every number, so no final pass is needed.
        if (x >= n || seen[x])
            return std::unexpected(Error::invalid_genome(
                fmt::format("not a permutation of 0..{}: {} is out of range or repeated", n, x)));
        seen[x] = 1;
    }
    return Order(std::move(indices));
}

std::string Order::debug() const { return fmt::format("Order {{ indices: [{}] }}", fmt::join(indices_, ", ")); }

void Order::write(compact::Writer& w) const {
    w.usize(indices_.size());
    for (std::uint64_t x : indices_) w.u64(x);
}

compact::Decoded<Order> Order::read(compact::Reader& r) {
    VX_TRY(auto indices, r.sequence<std::uint64_t>([](compact::Reader& in) { return in.u64(); }));
    auto order = make(std::move(indices));
    if (!order) return compact::reject();
    return std::move(*order);
}

Result<Permutation> Permutation::make(std::uint64_t len) {
    if (len == 0) return std::unexpected(Error::invalid_setting("len", "a permutation needs at least 1 gene"));
    if (len > kMaxGenes)
        return std::unexpected(Error::invalid_setting("len", fmt::format("must be at most {} (2^24), got {}", kMaxGenes, len)));
    return Permutation(len);
}

Order Permutation::random_genome(rng::StreamRng& rng) const {
    std::vector<std::uint64_t> indices(static_cast<std::size_t>(len_));
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    // The unsigned len_ - 1 cannot wrap because make refuses 0; a single gene skips the loop and
    // draws nothing.
    for (std::uint64_t i = len_ - 1; i >= 1; --i) std::swap(indices[i], indices[rng.index(i + 1)]);
    return Order(std::move(indices));
}

Result<void> Permutation::validate(const Order& genome) const {
    // Length is the only thing compared: the content is already Order's invariant.
    if (genome.size() != len_)
        return std::unexpected(Error::invalid_genome(fmt::format("expected {} genes, got {}", len_, genome.size())));
    return {};
}

compact::Decoded<Permutation> Permutation::read(compact::Reader& r) {
    VX_TRY(std::uint64_t len, r.u64());
    auto p = make(len);
    if (!p) return compact::reject();
    return *p;
}

}  // namespace varnexis::genome::permutation
