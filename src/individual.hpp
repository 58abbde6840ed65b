// One candidate solution as the algorithms hold it: a genome, the result of
// its last evaluation (if any) and the number of generations it survived.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "compact.hpp"
#include "fitness.hpp"

namespace varnexis::individual {

// A genome whose gene storage can be refilled from another genome of its kind
// (the survivor buffers of one generation become the children of the next)
// and that has a stored form.
template <class G>
concept ReusableGenome = std::copy_constructible<G> &&
                         requires(G& g, const G& src, compact::Writer& w, compact::Reader& r) {
                             g.assign_from(src);
                             src.write(w);
                             { G::read(r) } -> std::same_as<compact::Decoded<G>>;
                         };

// A result kind with a stored form: `Fitness`, or the multi-objective scores.
template <class S>
concept StoredResult = std::copyable<S> && requires(const S& s, compact::Writer& w, compact::Reader& r) {
    s.write(w);
    { S::read(r) } -> std::same_as<compact::Decoded<S>>;
};

// Ages saturate: a very old individual stays at the largest count rather than
// wrapping to a newborn's 0.
constexpr std::uint32_t older(std::uint32_t age) noexcept {
    return age == std::numeric_limits<std::uint32_t>::max() ? age : age + 1;
}

template <class G, class S = fitness::Fitness>
class Individual {
public:
    using Genome = G;
    using Result = S;

    // A new individual: no result yet, age 0. `make` is the same as a named
    // factory (the natural name, `new`, is a C++ keyword).
    explicit Individual(G genome) : genome_(std::move(genome)) {}
    static Individual make(G genome) { return Individual(std::move(genome)); }

    Individual(G genome, std::optional<S> result, std::uint32_t age_)
        : genome_(std::move(genome)), fitness(std::move(result)), age(age_) {}

    // Copies are deep (the genome's own copy); moves hand over the gene buffer.
    Individual(const Individual&) = default;
    Individual(Individual&&) noexcept = default;
    Individual& operator=(const Individual&) = default;
    Individual& operator=(Individual&&) noexcept = default;

    const G& genome() const& noexcept { return genome_; }
    G& genome() & noexcept { return genome_; }
    // Consumes the individual for its genome buffer; nothing is copied.
    G into_genome() && noexcept { return std::move(genome_); }

    // Overwrites this individual with a copy of `src`, refilling the existing
    // gene storage (which grows only when too small).
    void clone_from(const Individual& src)
        requires ReusableGenome<G>
    {
        if (this == &src) return;
        genome_.assign_from(src.genome_);
        fitness = src.fitness;
        age = src.age;
    }

    void grow_older() noexcept { age = older(age); }
    bool is_evaluated() const noexcept { return fitness.has_value(); }

    void write(compact::Writer& w) const
        requires ReusableGenome<G> && StoredResult<S>
    {
        genome_.write(w);
        w.option_tag(fitness.has_value());
        if (fitness) fitness->write(w);
        w.u32(age);
    }
    static compact::Decoded<Individual> read(compact::Reader& r)
        requires ReusableGenome<G> && StoredResult<S>
    {
        VX_TRY(G genome, G::read(r));
        VX_TRY(bool present, r.option_tag());
        std::optional<S> result;
        if (present) {
            VX_TRY(S s, S::read(r));
            result.emplace(std::move(s));
        }
        VX_TRY(std::uint32_t age, r.u32());
        return Individual(std::move(genome), std::move(result), age);
    }

    friend bool operator==(const Individual& a, const Individual& b)
        requires std::equality_comparable<G> && std::equality_comparable<S>
    {
        return a.genome_ == b.genome_ && a.fitness == b.fitness && a.age == b.age;
    }

private:
    G genome_;

public:
    std::optional<S> fitness;
    std::uint32_t age = 0;
};

// The genomes of a list of individuals, in list order: copied (the
// individuals stay) or taken (the individuals are consumed, their buffers
// move).
template <class G, class S>
std::vector<G> copy_genomes(std::span<const Individual<G, S>> individuals) {
    std::vector<G> out;
    out.reserve(individuals.size());
    for (const auto& ind : individuals) out.push_back(ind.genome());
    return out;
}

template <class G, class S>
std::vector<G> take_genomes(std::vector<Individual<G, S>>&& individuals) {
    std::vector<G> out;
    out.reserve(individuals.size());
    for (auto& ind : individuals) out.push_back(std::move(ind).into_genome());
    individuals.clear();
    return out;
}

}  // namespace varnexis::individual
