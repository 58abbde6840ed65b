// NSGA-II: elitist multi-objective evolution by non-dominated sorting and
// crowding distance, for 2 to 6 objectives with constraint violations.
//
// One generation is an ask (breed `population_size` children whose parents win
// crowded tournaments) and a tell (store the scores, keep the best
// `population_size` of parents and children front by front, cutting the last
// front that does not fit by crowding distance with random tie keys, then
// refresh the stored distinct first front). Before the first tell the
// population itself is what is evaluated.
//
// Generic over the representation, its crossover and mutation objects and the
// objective count. The template bodies live in nsga2_impl.hpp, included only
// where Nsga2 is instantiated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "algorithm/algorithm.hpp"
#include "array_forms.hpp"
#include "compact.hpp"
#include "error.hpp"
#include "fitness.hpp"
#include "genome/representation.hpp"
#include "individual.hpp"
#include "multi/algorithm.hpp"
#include "multi/breed.hpp"
#include "multi/pareto.hpp"
#include "multi/scores.hpp"
#include "multi/start.hpp"
#include "population.hpp"
#include "rng.hpp"

namespace varnexis::multi::nsga2 {

using array_forms::ObjectiveCount;
using pareto::Senses;
using scores::Scores;

// The cap on the population size, like every count that sizes memory.
using breed::kMaxPopulation;

// NSGA-II's parent choice between two distinct members drawn uniformly: the
// lower front number wins, then the larger crowding distance; equal or
// unordered distances are settled by the top bit of one more draw (set: the
// second contender). Needs at least two members and a distance per rank.
std::uint64_t crowded_tournament(std::span<const std::uint64_t> ranks, std::span<const double> crowding,
                                 rng::StreamRng& rng);

// What NSGA-II needs of its representation besides breeding: making random
// genomes and checking given ones.
template <class R>
concept Nsga2Representation = breed::BredRepresentation<R> && genome::Representation<R> &&
                              individual::ReusableGenome<typename R::Genome>;

template <class R, class C, class M, std::size_t N>
concept Nsga2Parts = Nsga2Representation<R> && breed::BredCrossover<C, R> && breed::BredMutation<M, R> &&
                     ObjectiveCount<N>;

using breed::Unset;

template <class R, class C, class M, std::size_t N>
class Nsga2Builder;

template <class R, class C, class M, std::size_t N>
class Nsga2 {
    static_assert(Nsga2Parts<R, C, M, N>, "NSGA-II needs a representation, its crossover and mutation, and 2 to 6 objectives");

public:
    using Representation = R;
    using Genome = typename R::Genome;
    using Scores = scores::Scores<N>;
    using Individual = individual::Individual<Genome, Scores>;
    using Population = population::Population<Genome, Scores>;
    using Variation = breed::Variation<R, C, M>;
    static constexpr std::size_t kObjectives = N;

    // --- the multi-objective ask/tell contract
    // Before the first tell: the whole population. Afterwards: a new
    // generation of children, of which those without inherited scores are
    // listed. A repeated ask before its tell hands out the same again.
    algorithm::Candidates<Genome, N> ask();
    // One Scores per listed candidate, in list order. Refused, with nothing
    // changed, out of turn or with the wrong number of scores.
    Result<void> tell(std::span<const Scores> scores);

    const Population& population() const noexcept { return population_; }
    std::span<const Individual> front() const noexcept { return front_; }
    // The children that lost the last survival, shown for one generation.
    std::span<const Individual> discarded() const noexcept { return rejected_; }
    std::uint64_t generation() const noexcept { return generation_; }
    std::uint64_t evaluations() const noexcept { return evaluations_; }
    std::uint64_t last_improvement() const noexcept { return last_improvement_; }

    // --- the rest of the state, read only
    const Variation& variation() const noexcept { return variation_; }
    const Senses<N>& objectives() const noexcept { return objectives_; }
    std::uint64_t population_size() const noexcept { return population_size_; }
    double crossover_rate() const noexcept { return crossover_rate_; }
    double mutation_rate() const noexcept { return mutation_rate_; }
    std::uint64_t seed() const noexcept { return seed_; }
    const rng::StreamRng& rng() const noexcept { return rng_; }
    std::span<const std::uint64_t> ranks() const noexcept { return ranks_; }
    std::span<const double> crowding() const noexcept { return crowding_; }
    std::span<const Individual> offspring() const noexcept { return offspring_; }
    std::span<const std::size_t> pending() const noexcept { return pending_; }
    std::span<const Individual> rejected() const noexcept { return rejected_; }
    bool started() const noexcept { return started_; }
    bool asked() const noexcept { return asked_; }
    const breed::Spares<Genome>& spares() const noexcept { return spares_; }

    // Every field but the spare buffers, in declaration order.
    void write(compact::Writer& w) const;
    // Takes every field as stored (ranks, distances, front and chances are not
    // recomputed). Refuses a state that no writer makes and that a later ask
    // or tell would trip over: a population of another size than the setting,
    // a size below 2, ranks or distances not one per member once started,
    // outstanding candidates outside their batch, genomes the representation
    // does not accept.
    static compact::Decoded<Nsga2> read(compact::Reader& r);

private:
    friend class Nsga2Builder<R, C, M, N>;

    Nsga2(Variation variation, const Senses<N>& objectives)
        : variation_(std::move(variation)), objectives_(objectives), rng_(rng::StreamRng::seed_from_u64(0)) {}

    void rank_first();
    void survive();
    void update_front();
    // The point of each individual: its scores, or the failed Scores.
    template <class Range>
    static void points_of(const Range& individuals, std::vector<Scores>& out);

    // Stored, in this order.
    Variation variation_;
    Senses<N> objectives_;
    std::uint64_t population_size_ = 0;
    double crossover_rate_ = 0.0;
    double mutation_rate_ = 0.0;
    std::uint64_t seed_ = 0;
    rng::StreamRng rng_;
    Population population_;
    std::vector<std::uint64_t> ranks_;
    std::vector<double> crowding_;
    std::vector<Individual> offspring_;
    std::vector<std::size_t> pending_;
    std::vector<Individual> front_;
    std::vector<Individual> rejected_;
    bool started_ = false;
    bool asked_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
    std::uint64_t last_improvement_ = 0;

    // Not stored: genome buffers of dropped individuals, and working lists
    // that keep their storage from one generation to the next.
    breed::Spares<Genome> spares_;
    std::vector<Scores> points_;
    std::vector<Scores> old_points_;
    std::vector<Individual> next_;
    struct Survivor {
        std::size_t position;  // in the survival pool
        std::uint64_t rank;
        double distance;
    };
    std::vector<Survivor> survivors_;
    std::vector<std::uint8_t> chosen_;
    std::vector<std::uint64_t> keys_;
    std::vector<std::size_t> cut_order_;
};

// The settings of one run. The operators are part of the builder's type:
// `crossover(..)` and `mutation(..)` return a builder of the new type carrying
// every other setting over; only a builder with both can be built.
template <class R, class C, class M, std::size_t N>
class Nsga2Builder {
public:
    using Genome = typename R::Genome;

    Nsga2Builder(R representation, const Senses<N>& objectives)
        requires std::same_as<C, Unset> && std::same_as<M, Unset>
        : representation_(std::move(representation)), objectives_(objectives) {}

#define VX_NSGA2_SETTER(name, type, member)  \
    Nsga2Builder& name(type v)& {            \
        member = std::move(v);               \
        return *this;                        \
    }                                        \
    Nsga2Builder&& name(type v)&& {          \
        member = std::move(v);               \
        return std::move(*this);             \
    }
    VX_NSGA2_SETTER(objectives, Senses<N>, objectives_)
    VX_NSGA2_SETTER(population_size, std::uint64_t, population_size_)
    VX_NSGA2_SETTER(seed, std::uint64_t, seed_)
    VX_NSGA2_SETTER(crossover_rate, double, crossover_rate_)
    VX_NSGA2_SETTER(mutation_rate, double, mutation_rate_)
    VX_NSGA2_SETTER(eliminate_duplicates, bool, eliminate_duplicates_)
#undef VX_NSGA2_SETTER

    // Takes the genomes over in their order; a second call replaces the first list.
    // Genomes handed over as an rvalue sequence are moved, others copied.
    template <std::ranges::input_range Seq>
        requires std::constructible_from<Genome, std::ranges::range_reference_t<Seq>>
    Nsga2Builder& initial_genomes(Seq&& genomes) & {
        initial_genomes_ = breed::genome_list<Genome>(std::forward<Seq>(genomes));
        return *this;
    }
    template <std::ranges::input_range Seq>
        requires std::constructible_from<Genome, std::ranges::range_reference_t<Seq>>
    Nsga2Builder&& initial_genomes(Seq&& genomes) && {
        initial_genomes(std::forward<Seq>(genomes));
        return std::move(*this);
    }

    template <class C2>
    Nsga2Builder<R, C2, M, N> crossover(C2 crossover) && {
        return Nsga2Builder<R, C2, M, N>(std::move(*this), std::move(crossover), take(mutation_));
    }
    template <class M2>
    Nsga2Builder<R, C, M2, N> mutation(M2 mutation) && {
        return Nsga2Builder<R, C, M2, N>(std::move(*this), take(crossover_), std::move(mutation));
    }

    // Checks every setting before anything is drawn (entropy included), then
    // seeds the stream and fills the population, unevaluated.
    Result<Nsga2<R, C, M, N>> build() &&
        requires Nsga2Parts<R, C, M, N>;

private:
    template <class, class, class, std::size_t>
    friend class Nsga2Builder;

    template <class T>
    static T take(T& v) {
        return std::move(v);
    }

    template <class C0, class M0>
    Nsga2Builder(Nsga2Builder<R, C0, M0, N>&& from, C crossover, M mutation)
        : representation_(std::move(from.representation_)),
          crossover_(std::move(crossover)),
          mutation_(std::move(mutation)),
          objectives_(from.objectives_),
          population_size_(from.population_size_),
          seed_(from.seed_),
          initial_genomes_(std::move(from.initial_genomes_)),
          crossover_rate_(from.crossover_rate_),
          mutation_rate_(from.mutation_rate_),
          eliminate_duplicates_(from.eliminate_duplicates_) {}

    R representation_;
    C crossover_;
    M mutation_;
    Senses<N> objectives_;
    std::optional<std::uint64_t> population_size_;
    std::optional<std::uint64_t> seed_;
    std::vector<Genome> initial_genomes_;
    double crossover_rate_ = 0.9;
    double mutation_rate_ = 1.0;
    bool eliminate_duplicates_ = true;
};

// A builder for `representation` with the objective senses and no operators.
template <std::size_t N, class R>
    requires ObjectiveCount<N>
Nsga2Builder<R, Unset, Unset, N> builder(R representation, const Senses<N>& objectives) {
    return Nsga2Builder<R, Unset, Unset, N>(std::move(representation), objectives);
}

}  // namespace varnexis::multi::nsga2
