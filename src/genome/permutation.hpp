// Permutation genomes: orderings of the numbers 0 to n - 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compact.hpp"
#include "error.hpp"
#include "genome/representation.hpp"
#include "rng.hpp"

namespace varnexis::genome::permutation {

// An ordering of 0..n-1. Every way of making one (the checked construction,
// random genomes, the reader, the permutation operators) keeps it a permutation.
class Order {
public:
    Order() = default;

    // Takes the list over when it holds each of 0..len-1 exactly once; the
    // first index that is too large or repeated is named otherwise.
    static Result<Order> make(std::vector<std::uint64_t> indices);

    // Operators rearrange the indices in place and must leave a permutation.
    std::vector<std::uint64_t>& indices() noexcept { return indices_; }
    const std::vector<std::uint64_t>& indices() const noexcept { return indices_; }
    std::uint64_t operator[](std::size_t i) const noexcept { return indices_[i]; }
    std::size_t size() const noexcept { return indices_.size(); }

    void assign_from(const Order& other) { indices_.assign(other.indices_.begin(), other.indices_.end()); }

    friend bool operator==(const Order&, const Order&) = default;

    template <class H>
    void hash_words(H& h) const {
        h.word(indices_.size());
        for (std::uint64_t x : indices_) h.word(x);
    }

    // "Order { indices: [2, 0, 1] }"
    std::string debug() const;

    void write(compact::Writer& w) const;
    static compact::Decoded<Order> read(compact::Reader& r);

private:
    friend class Permutation;
    explicit Order(std::vector<std::uint64_t> indices) : indices_(std::move(indices)) {}

    std::vector<std::uint64_t> indices_;
};

// The permutation representation: orders of 1 to 2^24 indices.
class Permutation {
public:
    using Genome = Order;

    static Result<Permutation> make(std::uint64_t len);

    // The identity shuffled from the back: n - 1 index draws.
    Order random_genome(rng::StreamRng& rng) const;
    Result<void> validate(const Order& genome) const;

    std::uint64_t len() const noexcept { return len_; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(len_); }

    friend bool operator==(const Permutation&, const Permutation&) = default;

    void write(compact::Writer& w) const { w.u64(len_); }
    static compact::Decoded<Permutation> read(compact::Reader& r);

private:
    explicit Permutation(std::uint64_t len) : len_(len) {}

    std::uint64_t len_ = 0;
};

static_assert(Representation<Permutation>);

}  // namespace varnexis::genome::permutation
