// SPEA2: multi-objective evolution with an archive of fixed size ranked by
// strength fitness, for 2 to 6 objectives with constraint violations.
//
// One generation is an ask (breed `population_size` children from the archive
// by binary tournaments: the less violated member wins, between two feasible
// members the lower fitness) and a tell (store the scores, rank archive and
// children together, keep every member nobody dominates, fill up with the
// best of the rest or cut down by nearest-neighbour truncation, then refresh
// the stored distinct first front). Before the first tell the archive itself
// is what is evaluated, and the first tell only ranks it.
//
// Fitness of a member (lower is better): the summed strengths (how many
// members each one dominates) of its dominators, plus 1 / (sigma + 2) with
// sigma the distance to its k-th nearest neighbour in normalised objective
// space, k = floor(sqrt(n)). So exactly the non-dominated members have a
// fitness below 1.
//
// Generic over the representation, its crossover and mutation objects and the
// objective count. The template bodies live in spea2_impl.hpp, included only
// where Spea2 is instantiated; the ranking kernels are compiled once in
// spea2.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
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

namespace varnexis::multi::spea2 {

using array_forms::ObjectiveCount;
using pareto::Senses;
using scores::Scores;

// The cap on the population size, like every count that sizes memory.
using breed::kMaxPopulation;

// Working buffers of one ranking. Every call clears and refills them, so they
// carry nothing from one tell to the next; they are kept only so that a
// warmed-up run ranks without allocating, and are never stored.
struct Scratch {
    std::vector<std::uint64_t> strength;                            // S(i): members i dominates
    std::vector<std::pair<std::size_t, std::size_t>> dominance;     // (a, b): a dominates b
    std::vector<std::uint64_t> raw;                                 // R(i): sum of S over i's dominators
    std::vector<double> fitness;                                    // R(i) + D(i)
    std::vector<double> distances;                                  // n x n, row-major, +inf diagonal
    std::vector<double> row;                                        // one row, for the k-th selection
    std::vector<double> lists;                                      // truncation: sorted distance rows
    std::vector<std::size_t> list_rows;                             // truncation: row of each member
};

// The SPEA2 fitness of every member of `scores` into `scratch.fitness`, and
// the matrix of normalised objective distances into `scratch.distances`
// (+inf on the diagonal and wherever a failed member takes part). Draws
// nothing; every ordering is total.
template <std::size_t N>
    requires ObjectiveCount<N>
void strength_fitness(std::span<const Scores<N>> scores, const Senses<N>& objectives, Scratch& scratch);

// Cuts `selected` (distinct rows of the n x n `distances`) down to `target`
// members, one at a time removing the member whose sorted list of distances
// to the others still present is smallest lexicographically: the nearest
// neighbour decides, ties go to the second nearest and so on, and equal lists
// to the earliest member. Survivors keep their order. `lists` and
// `list_rows` are working buffers.
void truncate(std::vector<std::size_t>& selected, std::span<const double> distances, std::size_t n,
              std::size_t target, std::vector<double>& lists, std::vector<std::size_t>& list_rows);

// The parent tournament between two distinct members drawn uniformly: the
// smaller constraint key wins (+inf for a member without usable scores, else
// its violation); when both are feasible the smaller fitness instead. A tie
// is settled by the top bit of one more draw (set: the second entrant).
// Needs at least two members and one fitness per member.
std::uint64_t binary_tournament(std::span<const double> keys, std::span<const double> fitness, rng::StreamRng& rng);

// The tournament's constraint key of one member.
template <std::size_t N>
double constraint_key(const std::optional<Scores<N>>& scores) noexcept {
    if (!scores || scores->is_failed()) return std::numeric_limits<double>::infinity();
    return scores->violation();
}

template <class R>
concept Spea2Representation = breed::BredRepresentation<R> && genome::Representation<R> &&
                              individual::ReusableGenome<typename R::Genome>;

template <class R, class C, class M, std::size_t N>
concept Spea2Parts = Spea2Representation<R> && breed::BredCrossover<C, R> && breed::BredMutation<M, R> &&
                     ObjectiveCount<N>;

template <class R, std::size_t N, class C, class M>
class Spea2Builder;

template <class R, class C, class M, std::size_t N>
class Spea2 {
    static_assert(Spea2Parts<R, C, M, N>, "SPEA2 needs a representation, its crossover and mutation, and 2 to 6 objectives");

public:
    using Representation = R;
    using Genome = typename R::Genome;
    using Scores = scores::Scores<N>;
    using Individual = individual::Individual<Genome, Scores>;
    using Population = population::Population<Genome, Scores>;
    using Variation = breed::Variation<R, C, M>;
    static constexpr std::size_t kObjectives = N;

    // --- the multi-objective ask/tell contract
    // Before the first tell: the whole archive. Afterwards: a new generation
    // of children, of which those without inherited scores are listed. A
    // repeated ask before its tell hands out the same again and draws nothing.
    algorithm::Candidates<Genome, N> ask();
    // One Scores per listed candidate, in list order. Refused, with nothing
    // changed, out of turn or with the wrong number of scores.
    Result<void> tell(std::span<const Scores> scores);

    const Population& population() const noexcept { return population_; }
    std::span<const Individual> front() const noexcept { return front_; }
    // The children that lost the last selection, shown for one generation.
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
    std::span<const double> fitness() const noexcept { return fitness_; }
    std::span<const Individual> offspring() const noexcept { return offspring_; }
    std::span<const std::size_t> pending() const noexcept { return pending_; }
    std::span<const Individual> rejected() const noexcept { return rejected_; }
    bool started() const noexcept { return started_; }
    bool asked() const noexcept { return asked_; }
    const breed::Spares<Genome>& spares() const noexcept { return spares_; }
    const Scratch& scratch() const noexcept { return scratch_; }

    // Every field but the spare buffers and the scratch, in declaration order.
    void write(compact::Writer& w) const;
    // Takes every field as stored (fitness and front are not recomputed).
    // Refuses a state that no writer makes and that a later ask or tell would
    // trip over: an archive of another size than the setting, a size outside
    // 2..2^24, not one fitness per member once started, outstanding
    // candidates outside their batch, genomes the representation refuses.
    static compact::Decoded<Spea2> read(compact::Reader& r);

private:
    template <class, std::size_t, class, class>
    friend class Spea2Builder;

    Spea2(Variation variation, const Senses<N>& objectives)
        : variation_(std::move(variation)), objectives_(objectives), rng_(rng::StreamRng::seed_from_u64(0)) {}

    // The breeding step of ask: `population_size` children of archive
    // parents chosen by binary tournaments, into `offspring`.
    void breed();
    // The environmental selection of a later tell: archive and scored
    // offspring ranked together, the next archive chosen from them.
    void survive();
    // The first tell's ranking of the archive alone; nothing is chosen.
    void rank_first();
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
    std::vector<double> fitness_;
    std::vector<Individual> offspring_;
    std::vector<std::size_t> pending_;
    std::vector<Individual> front_;
    std::vector<Individual> rejected_;
    bool started_ = false;
    bool asked_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
    std::uint64_t last_improvement_ = 0;

    // Not stored: genome buffers of dropped individuals, the ranking's
    // buffers, and working lists that keep their storage between generations.
    breed::Spares<Genome> spares_;
    Scratch scratch_;
    std::vector<Scores> points_;
    std::vector<Scores> old_points_;
    std::vector<Individual> next_;
    std::vector<std::size_t> selected_;
    std::vector<std::size_t> rest_;
    std::vector<std::uint8_t> taken_;
    std::vector<double> keys_;
};

// The settings of one run. No value is checked before `build`, which checks
// them all in a fixed order and reports the first failure.
template <class R, std::size_t N, class C, class M>
class Spea2Builder {
public:
    using Genome = typename R::Genome;

    Spea2Builder(R representation, C crossover, M mutation, const Senses<N>& objectives)
        : representation_(std::move(representation)),
          crossover_(std::move(crossover)),
          mutation_(std::move(mutation)),
          objectives_(objectives) {}

#define VX_SPEA2_SETTER(name, type, member) \
    Spea2Builder& name(type v)& {           \
        member = std::move(v);              \
        return *this;                       \
    }                                       \
    Spea2Builder&& name(type v)&& {         \
        member = std::move(v);              \
        return std::move(*this);            \
    }
    VX_SPEA2_SETTER(population_size, std::uint64_t, population_size_)
    VX_SPEA2_SETTER(seed, std::uint64_t, seed_)
    VX_SPEA2_SETTER(crossover_rate, double, crossover_rate_)
    VX_SPEA2_SETTER(mutation_rate, double, mutation_rate_)
    VX_SPEA2_SETTER(eliminate_duplicates, bool, eliminate_duplicates_)
#undef VX_SPEA2_SETTER

    // Takes the genomes over in their order; a second call replaces the first
    // list. Genomes handed over as an rvalue sequence are moved, others copied.
    template <std::ranges::input_range Seq>
        requires std::constructible_from<Genome, std::ranges::range_reference_t<Seq>>
    Spea2Builder& initial_genomes(Seq&& genomes) & {
        initial_genomes_ = breed::genome_list<Genome>(std::forward<Seq>(genomes));
        return *this;
    }
    template <std::ranges::input_range Seq>
        requires std::constructible_from<Genome, std::ranges::range_reference_t<Seq>>
    Spea2Builder&& initial_genomes(Seq&& genomes) && {
        initial_genomes(std::forward<Seq>(genomes));
        return std::move(*this);
    }

    // Checks every setting before anything is drawn (entropy included), then
    // seeds the stream and fills the archive, unevaluated.
    Result<Spea2<R, C, M, N>> build() &&
        requires Spea2Parts<R, C, M, N>;

private:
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

// A builder for `representation` with its operators and the objective senses.
template <std::size_t N, class R, class C, class M>
    requires ObjectiveCount<N>
Spea2Builder<R, N, C, M> builder(R representation, C crossover, M mutation, const Senses<N>& objectives) {
    return Spea2Builder<R, N, C, M>(std::move(representation), std::move(crossover), std::move(mutation), objectives);
}

}  // namespace varnexis::multi::spea2
