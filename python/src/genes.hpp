// Vector genomes as NumPy arrays: one genome as a new 1-D array, a generation
// as a new 2-D array with a genome per row, and the in-place refill of such an
// array so that a batch fitness can be handed the same object every
// generation. Everything here runs attached to the interpreter.
//
// Element types: float64 for real genes (a self-adaptive genome's step size
// stays inside), int64 for integer genes and permutation indices, bool for
// bits (bit i of a genome is element i).
#pragma once

#include "numpy.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

#include "genome/adaptive.hpp"
#include "genome/binary.hpp"
#include "genome/integer.hpp"
#include "genome/permutation.hpp"
#include "genome/real.hpp"
#include "neat/network.hpp"

namespace varnexis_py::genes {

using varnexis::genome::adaptive::AdaptiveReals;
using varnexis::genome::binary::Bits;
using varnexis::genome::integer::Integers;
using varnexis::genome::permutation::Order;
using varnexis::genome::real::Reals;

// Writes one byte, 0 or 1, per gene into `out` (its size is the gene count):
// gene i is bit i % 64 of word i / 64. Words beyond the gene count are ignored.
void unpack(std::span<const std::uint64_t> words, std::span<std::uint8_t> out) noexcept;

// A new 1-D array of one genome, or null with a Python exception set (only an
// allocation can fail). Bit strings and permutations go through a scratch list
// of the calling thread that keeps its capacity between calls.
py::Ref through_buffer(const Bits& genome);
py::Ref through_buffer(const Order& genome);
py::Ref array(const Reals& genome);
py::Ref array(const AdaptiveReals& genome);
py::Ref array(const Integers& genome);
inline py::Ref array(const Bits& genome) { return through_buffer(genome); }
inline py::Ref array(const Order& genome) { return through_buffer(genome); }

// A new 2-D array of shape (n, genes of the first genome), row i = genome i;
// no genomes give a 0 x 0 array. Genomes of different lengths give null with
// ValueError "genomes of different lengths: ..." set.
py::Ref matrix(std::span<const Reals* const> genomes);
py::Ref matrix(std::span<const AdaptiveReals* const> genomes);
py::Ref matrix(std::span<const Integers* const> genomes);
py::Ref matrix(std::span<const Order* const> genomes);
py::Ref matrix(std::span<const Bits* const> genomes);

// Overwrites `object` in place with the genomes (as `matrix` lays them out)
// and returns true, or returns false and leaves it untouched unless it is an
// ndarray of exactly the kind's native element type, of shape (n, genes of the
// first genome) with both at least 1, writeable, aligned and C-contiguous.
// Whether anybody else still holds the array is the caller's question.
bool refill_matrix(PyObject* object, std::span<const Reals* const> genomes) noexcept;
bool refill_matrix(PyObject* object, std::span<const AdaptiveReals* const> genomes) noexcept;
bool refill_matrix(PyObject* object, std::span<const Integers* const> genomes) noexcept;
bool refill_matrix(PyObject* object, std::span<const Order* const> genomes) noexcept;
bool refill_matrix(PyObject* object, std::span<const Bits* const> genomes) noexcept;

// NEAT networks cross as Python network objects, a generation as a tuple of
// them; there is no array to refill. Defined with the network classes, so
// only the network run path links them.
using varnexis::neat::network::Network;
py::Ref array(const Network& genome);
py::Ref matrix(std::span<const Network* const> genomes);
inline bool refill_matrix(PyObject*, std::span<const Network* const>) noexcept { return false; }

}  // namespace varnexis_py::genes
