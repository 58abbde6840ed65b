// Crossovers and mutations of permutation genomes. Every operator keeps its
// genomes permutations of 0..n-1. They run for every child of every generation,
// often on many worker threads at once, so their working lists live in a
// per-thread scratch record that grows to the largest n seen and is reused:
// after warm-up nothing allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "genome/permutation.hpp"
#include "operator/operator.hpp"
#include "rng.hpp"

namespace varnexis::operators::permutation {

using Index = std::uint64_t;

// An edge-table entry of the edge recombination: at most four distinct
// neighbours (two in each parent), in the order they were added.
struct Edges {
    std::array<Index, 4> values{};
    std::uint8_t len = 0;
};

// Per-thread working storage. Contents carry no meaning between calls.
struct Scratch {
    std::vector<Index> first;
    std::vector<Index> second;
    std::vector<std::uint8_t> flags;
    std::vector<Edges> table_a;
    std::vector<Edges> table_b;
};

// Takes the calling thread's scratch for the lifetime of the lease (leaving an
// empty one in its place, so a nested call cannot trample it) and puts it back.
class ScratchLease {
public:
    ScratchLease();
    ~ScratchLease();
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    Scratch& operator*() noexcept { return s_; }
    Scratch* operator->() noexcept { return &s_; }

private:
    Scratch s_;
};

// The segment of a crossover: positions i..j-1 of 1 to n-1 genes, never the
// whole genome (n >= 2).
std::pair<std::size_t, std::size_t> crossover_segment(std::size_t n, rng::StreamRng& rng);
// The segment of an inversion or a scramble: at least two genes, the whole
// genome allowed (n >= 2).
std::pair<std::size_t, std::size_t> mutation_segment(std::size_t n, rng::StreamRng& rng);

// The kernels on the genes of two children (equal lengths; the callers check)
// or of one genome.
void partially_mapped(std::span<Index> a, std::span<Index> b, rng::StreamRng& rng);
void order_crossover(std::span<Index> a, std::span<Index> b, rng::StreamRng& rng);
void cycle_crossover(std::span<Index> a, std::span<Index> b);
void edge_recombination(std::span<Index> a, std::span<Index> b, rng::StreamRng& rng);

void invert(std::span<Index> genes, rng::StreamRng& rng);
void insert(std::span<Index> genes, rng::StreamRng& rng);
void scramble(std::span<Index> genes, rng::StreamRng& rng);
// `count` swaps of disjoint pairs, at most n / 2 of them.
void swap_pairs(std::span<Index> genes, std::uint64_t count, rng::StreamRng& rng);

// Builds the edge table of (x, y) into `table` (n >= 3); exposed for tests.
void build_edge_table(std::span<const Index> x, std::span<const Index> y, std::vector<Edges>& table);

// The operators proper. None has settings, so none stores anything; the
// representation is not consulted (both children already have its length).
struct PartiallyMappedCrossover {
    void crossover(const genome::permutation::Permutation&, genome::permutation::Order& a,
                   genome::permutation::Order& b, rng::StreamRng& rng) const {
        partially_mapped(a.indices(), b.indices(), rng);
    }
    bool recombines() const noexcept { return true; }
};

struct OrderCrossover {
    void crossover(const genome::permutation::Permutation&, genome::permutation::Order& a,
                   genome::permutation::Order& b, rng::StreamRng& rng) const {
        order_crossover(a.indices(), b.indices(), rng);
    }
    bool recombines() const noexcept { return true; }
};

// Draws nothing.
struct CycleCrossover {
    void crossover(const genome::permutation::Permutation&, genome::permutation::Order& a,
                   genome::permutation::Order& b, rng::StreamRng&) const {
        cycle_crossover(a.indices(), b.indices());
    }
    bool recombines() const noexcept { return true; }
};

struct EdgeRecombinationCrossover {
    void crossover(const genome::permutation::Permutation&, genome::permutation::Order& a,
                   genome::permutation::Order& b, rng::StreamRng& rng) const {
        edge_recombination(a.indices(), b.indices(), rng);
    }
    bool recombines() const noexcept { return true; }
};

struct InversionMutation {
    void mutate(const genome::permutation::Permutation&, genome::permutation::Order& genome,
                rng::StreamRng& rng) const {
        invert(genome.indices(), rng);
    }
};

struct InsertionMutation {
    void mutate(const genome::permutation::Permutation&, genome::permutation::Order& genome,
                rng::StreamRng& rng) const {
        insert(genome.indices(), rng);
    }
};

struct ScrambleMutation {
    void mutate(const genome::permutation::Permutation&, genome::permutation::Order& genome,
                rng::StreamRng& rng) const {
        scramble(genome.indices(), rng);
    }
};

namespace detail {
using genome::permutation::Order;
using genome::permutation::Permutation;
static_assert(Crossover<PartiallyMappedCrossover, Permutation, Order>);
static_assert(Crossover<OrderCrossover, Permutation, Order>);
static_assert(Crossover<CycleCrossover, Permutation, Order>);
static_assert(Crossover<EdgeRecombinationCrossover, Permutation, Order>);
static_assert(Mutate<InversionMutation, Permutation, Order>);
static_assert(Mutate<InsertionMutation, Permutation, Order>);
static_assert(Mutate<ScrambleMutation, Permutation, Order>);
}  // namespace detail

}  // namespace varnexis::operators::permutation
