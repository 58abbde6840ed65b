// A read-only picture of a set of individuals after a generation: their
// genomes, their scores (or objective values) and their violations. It copies
// everything it shows when it is made, so a callback may keep it and read it
// after the run; every method builds a new result.
#pragma once

#include "numpy.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <span>
#include <vector>

#include "genome/adaptive.hpp"
#include "genome/binary.hpp"
#include "genome/integer.hpp"
#include "genome/permutation.hpp"
#include "genome/real.hpp"
#include "individual.hpp"
#include "multi/scores.hpp"

#include "neat/network.hpp"
#include "py.hpp"

namespace varnexis_py::snapshot {

// The genomes of a snapshot. Implementations own copies, never change them
// after they are made, and may be read from any thread.
class Kept {
public:
    virtual ~Kept() = default;
    // A new Python object of the genomes; null with the exception set. Called attached.
    virtual py::Ref genomes() const = 0;
};

// How each vector genome kind is packed: its element, its length and its
// elements (for bit strings the words, the length in bits).
template <class G>
struct Packing;

template <>
struct Packing<varnexis::genome::real::Reals> {
    using Element = double;
    static std::size_t length(const varnexis::genome::real::Reals& g) noexcept { return g.genes.size(); }
    static void append(const varnexis::genome::real::Reals& g, std::vector<Element>& out) {
        out.insert(out.end(), g.genes.begin(), g.genes.end());
    }
};

// Only the genes of a self-adaptive genome are shown, never its step size.
template <>
struct Packing<varnexis::genome::adaptive::AdaptiveReals> {
    using Element = double;
    static std::size_t length(const varnexis::genome::adaptive::AdaptiveReals& g) noexcept { return g.genes.size(); }
    static void append(const varnexis::genome::adaptive::AdaptiveReals& g, std::vector<Element>& out) {
        out.insert(out.end(), g.genes.begin(), g.genes.end());
    }
};

template <>
struct Packing<varnexis::genome::integer::Integers> {
    using Element = std::int64_t;
    static std::size_t length(const varnexis::genome::integer::Integers& g) noexcept { return g.genes.size(); }
    static void append(const varnexis::genome::integer::Integers& g, std::vector<Element>& out) {
        out.insert(out.end(), g.genes.begin(), g.genes.end());
    }
};

template <>
struct Packing<varnexis::genome::permutation::Order> {
    using Element = std::int64_t;
    static std::size_t length(const varnexis::genome::permutation::Order& g) noexcept { return g.size(); }
    static void append(const varnexis::genome::permutation::Order& g, std::vector<Element>& out) {
        for (std::uint64_t i : g.indices()) out.push_back(static_cast<Element>(i));
    }
};

// Bit strings stay packed, 64 to a word, until genomes() is called.
template <>
struct Packing<varnexis::genome::binary::Bits> {
    using Element = std::uint64_t;
    static std::size_t length(const varnexis::genome::binary::Bits& g) noexcept { return g.size(); }
    static void append(const varnexis::genome::binary::Bits& g, std::vector<Element>& out) {
        out.insert(out.end(), g.words().begin(), g.words().end());
    }
};

// The shape that did not fit, reported by genomes().
struct Mismatch {
    std::size_t row;
    std::size_t length;
};

// Vector genomes in one flat buffer, genome after genome, turned into one 2-D
// array on request.
template <class G>
class Packed final : public Kept {
public:
    using Element = typename Packing<G>::Element;

    // The genomes in order; `rows` of them.
    template <class Each>
    static std::unique_ptr<Packed> make(std::size_t rows, Each&& each) {
        auto packed = std::unique_ptr<Packed>(new Packed);
        packed->rows_ = rows;
        std::size_t row = 0;
        each([&](const G& genome) {
            Packed& p = *packed;
            const std::size_t length = Packing<G>::length(genome);
            if (row == 0) {
                Packing<G>::append(genome, p.genes_);
                p.width_ = length;
                // One allocation for the rest: later genomes share the first's size.
                p.genes_.reserve(p.genes_.size() * rows);
            } else if (!p.mismatch_) {
                if (length != p.width_)
                    p.mismatch_ = Mismatch{row, length};
                else
                    Packing<G>::append(genome, p.genes_);
            }
            ++row;
        });
        return packed;
    }

    std::size_t rows() const noexcept { return rows_; }
    std::size_t width() const noexcept { return width_; }
    std::span<const Element> genes() const noexcept { return genes_; }

    py::Ref genomes() const override;

private:
    Packed() = default;

    std::vector<Element> genes_;
    std::size_t rows_ = 0;
    std::size_t width_ = 0;
    std::optional<Mismatch> mismatch_;
};

extern template class Packed<varnexis::genome::real::Reals>;
extern template class Packed<varnexis::genome::adaptive::AdaptiveReals>;
extern template class Packed<varnexis::genome::integer::Integers>;
extern template class Packed<varnexis::genome::permutation::Order>;
extern template class Packed<varnexis::genome::binary::Bits>;

// The genomes of single-objective individuals of a vector genome kind. Trees
// and networks keep theirs with their own kinds of Kept.
template <class G>
std::unique_ptr<Kept> keep(std::span<const varnexis::individual::Individual<G>> individuals) {
    return Packed<G>::make(individuals.size(), [&](auto&& put) {
        for (const auto& individual : individuals) put(individual.genome());
    });
}

// The objective rows (N per individual, row after row) and violations that
// Python sees of multi-objective individuals. One without a usable result
// (no scores, or the failed scores) shows NaN throughout, its violation too.
template <class G, std::size_t N>
std::pair<std::vector<double>, std::vector<double>> objective_values(
    std::span<const varnexis::individual::Individual<G, varnexis::multi::scores::Scores<N>>> individuals) {
    std::pair<std::vector<double>, std::vector<double>> out;
    auto& [values, violations] = out;
    values.reserve(individuals.size() * N);
    violations.reserve(individuals.size());
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& individual : individuals) {
        const auto& scores = individual.fitness;
        if (scores && !std::isnan(scores->objectives()[0])) {
            values.insert(values.end(), scores->objectives().begin(), scores->objectives().end());
            violations.push_back(scores->violation());
        } else {
            values.insert(values.end(), N, nan);
            violations.push_back(nan);
        }
    }
    return out;
}

// Networks are kept as copies and shown as a tuple of network objects.
template <>
std::unique_ptr<Kept> keep<varnexis::neat::network::Network>(
    std::span<const varnexis::individual::Individual<varnexis::neat::network::Network>> individuals);

// The record behind one Python Snapshot; never changed after it is made.
struct Snapshot {
    std::unique_ptr<const Kept> genomes;  // absent for a front
    // One score per individual; or, with `objectives` N, N values per individual, row after row.
    std::vector<double> values;
    std::optional<std::size_t> objectives;
    std::vector<double> violations;

    // An unevaluated or invalid individual shows NaN as its score and as its
    // violation, whatever violation its fitness stores.
    template <class G>
    static Snapshot single(std::span<const varnexis::individual::Individual<G>> individuals) {
        Snapshot s = scores<G>(individuals);
        s.genomes = keep<G>(individuals);
        return s;
    }
    // The scores and violations only; the caller keeps the genomes its own way.
    template <class G>
    static Snapshot scores(std::span<const varnexis::individual::Individual<G>> individuals) {
        Snapshot s;
        s.values.reserve(individuals.size());
        s.violations.reserve(individuals.size());
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        for (const auto& individual : individuals) {
            const auto& fitness = individual.fitness;
            const bool shown = fitness && !std::isnan(fitness->value());
            s.values.push_back(shown ? fitness->value() : nan);
            s.violations.push_back(shown ? fitness->violation() : nan);
        }
        return s;
    }

    // Multi-objective individuals: N values per row; a front keeps no genomes.
    template <class G, std::size_t N>
    static Snapshot multi(
        std::span<const varnexis::individual::Individual<G, varnexis::multi::scores::Scores<N>>> individuals,
        bool with_genomes) {
        Snapshot s;
        auto [values, violations] = objective_values<G, N>(individuals);
        s.values = std::move(values);
        s.violations = std::move(violations);
        s.objectives = N;
        if (with_genomes)
            s.genomes = Packed<G>::make(individuals.size(), [&](auto&& put) {
                for (const auto& individual : individuals) put(individual.genome());
            });
        return s;
    }
};

// A new reference to the class, made once per process.
PyObject* snapshot_type();
// A new Snapshot object taking the record over; null with the exception set.
py::Ref object(Snapshot snapshot);

}  // namespace varnexis_py::snapshot
