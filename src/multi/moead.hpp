// MOEA/D: multi-objective evolution by decomposition, for 2 to 6 objectives
// with constraint violations.
//
// Every weight vector is one scalar subproblem with one current solution.
// A generation is an ask (one child per subproblem, its parents drawn from
// the subproblem's neighbourhood of nearest weight vectors or, by chance,
// from the whole population) and a tell (store the scores, lower the ideal
// point, then let each child, subproblems in shuffled order, take up to
// `max_replacements` slots of its own neighbourhood that it beats: a failed
// occupant, a larger violation, or at equal violation a strictly larger
// decomposition value). Before the first tell the population itself is what
// is evaluated.
//
// Generic over the representation, its crossover and mutation objects and the
// objective count. The template bodies live in moead_impl.hpp, included only
// where Moead is instantiated.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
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

namespace varnexis::multi::moead {

using array_forms::ObjectiveCount;
using pareto::Senses;
using scores::Scores;

// The cap on the number of weight vectors (= subproblems = population size).
inline constexpr std::uint64_t kMaxWeights = breed::kMaxPopulation;

template <std::size_t N>
using Weight = std::array<double, N>;

// The scalarising function of a subproblem: lower is better. Both variants
// read the objectives in minimisation form (maximised ones negated) measured
// from the ideal point.
class Decomposition {
public:
    // max_i |f'_i - z_i| * w_i
    struct Tchebycheff {};
    // Distance along the weight direction plus theta times the distance from it.
    struct Pbi {
        double theta;
    };

    Decomposition() noexcept = default;
    Decomposition(Tchebycheff) noexcept {}
    Decomposition(Pbi p) noexcept : pbi_(true), theta_(p.theta) {}

    bool is_pbi() const noexcept { return pbi_; }
    double theta() const noexcept { return theta_; }

    // Every sum runs in objective order, starting from its first term, so
    // the result is one exact IEEE value. NaN terms of the Tchebycheff maximum
    // are passed over (-inf when all are NaN); PBI lets NaN and infinities
    // propagate. No epsilon anywhere: the builder keeps all-zero weights out.
    template <std::size_t N>
        requires ObjectiveCount<N>
    double value(const std::array<double, N>& objectives, const Weight<N>& w, const std::array<double, N>& ideal,
                 const Senses<N>& senses) const noexcept {
        std::array<double, N> d;
        for (std::size_t i = 0; i < N; ++i)
            d[i] = (fitness::minimise(senses[i]) ? objectives[i] : -objectives[i]) - ideal[i];
        if (!pbi_) {
            double g = -std::numeric_limits<double>::infinity();
            for (std::size_t i = 0; i < N; ++i) {
                const double term = std::fabs(d[i]) * w[i];
                if (term > g) g = term;
            }
            return g;
        }
        double squares = w[0] * w[0];
        for (std::size_t i = 1; i < N; ++i) squares = squares + w[i] * w[i];
        const double norm = std::sqrt(squares);
        double dot = w[0] * d[0];
        for (std::size_t i = 1; i < N; ++i) dot = dot + w[i] * d[i];
        const double along = dot / norm;
        double off = 0.0;
        for (std::size_t i = 0; i < N; ++i) {
            const double p = d[i] - (w[i] * along) / norm;
            off = i == 0 ? p * p : off + p * p;
        }
        return std::sqrt(off) * theta_ + along;
    }

    // The variant index (0 Tchebycheff, 1 PBI), then theta for PBI.
    void write(compact::Writer& w) const;
    static compact::Decoded<Decomposition> read(compact::Reader& r);

    friend bool operator==(const Decomposition& a, const Decomposition& b) noexcept {
        return a.pbi_ == b.pbi_ && (!a.pbi_ || std::bit_cast<std::uint64_t>(a.theta_) ==
                                                   std::bit_cast<std::uint64_t>(b.theta_));
    }

private:
    bool pbi_ = false;
    double theta_ = 0.0;
};

// For every subproblem j, the `neighbors` (at most W) indices nearest to it:
// by squared distance between weight vectors (raw, summed in objective order,
// no square root), then j itself before any other index, then the lower
// index. The order is strict, so the lists have exactly one answer; list j
// starts with j.
template <std::size_t N>
    requires ObjectiveCount<N>
std::vector<std::vector<std::uint64_t>> neighbourhoods(std::span<const Weight<N>> weights, std::uint64_t neighbors);

// "[0.5, -0.5]": a weight vector as the builder's message shows it.
template <std::size_t N>
    requires ObjectiveCount<N>
std::string weight_text(const Weight<N>& w);

template <class R>
concept MoeadRepresentation = breed::BredRepresentation<R> && genome::Representation<R> &&
                              individual::ReusableGenome<typename R::Genome>;

template <class R, class C, class M, std::size_t N>
concept MoeadParts = MoeadRepresentation<R> && breed::BredCrossover<C, R> && breed::BredMutation<M, R> &&
                     ObjectiveCount<N>;

template <class R, class C, class M, std::size_t N>
struct MoeadBuilder;

template <class R, class C, class M, std::size_t N>
class Moead {
    static_assert(MoeadParts<R, C, M, N>, "MOEA/D needs a representation, its crossover and mutation, and 2 to 6 objectives");

public:
    using Representation = R;
    using Genome = typename R::Genome;
    using Scores = scores::Scores<N>;
    using Individual = individual::Individual<Genome, Scores>;
    using Population = population::Population<Genome, Scores>;
    using Variation = breed::Variation<R, C, M>;
    static constexpr std::size_t kObjectives = N;

    // --- the multi-objective ask/tell contract
    // Before the first tell: the whole population. Afterwards: one child per
    // subproblem, of which those that do not repeat a parent are listed. A
    // repeated ask before its tell hands out the same again and draws nothing.
    algorithm::Candidates<Genome, N> ask();
    // One Scores per listed candidate, in list order. Refused, with nothing
    // changed, out of turn or with the wrong number of scores.
    Result<void> tell(std::span<const Scores> scores);

    const Population& population() const noexcept { return population_; }
    std::span<const Individual> front() const noexcept { return front_; }
    // The children of the last tell that hold no slot, shown for one generation.
    std::span<const Individual> discarded() const noexcept { return rejected_; }
    std::uint64_t generation() const noexcept { return generation_; }
    std::uint64_t evaluations() const noexcept { return evaluations_; }
    std::uint64_t last_improvement() const noexcept { return last_improvement_; }

    // The decomposition value of raw objective values for subproblem j, from
    // the current ideal point. j must name a subproblem.
    double value(const std::array<double, N>& objectives, std::size_t j) const {
        if (j >= weights_.size()) internal_error("MOEA/D value: a subproblem beyond the weight vectors");
        return decomposition_.value<N>(objectives, weights_[j], ideal_, objectives_);
    }

    // --- the rest of the state, read only
    const Variation& variation() const noexcept { return variation_; }
    const Senses<N>& objectives() const noexcept { return objectives_; }
    std::span<const Weight<N>> weights() const noexcept { return weights_; }
    const std::vector<std::vector<std::uint64_t>>& neighbourhoods() const noexcept { return neighbourhoods_; }
    double neighbor_mating() const noexcept { return neighbor_mating_; }
    const rng::Chance& neighbor_chance() const noexcept { return neighbor_chance_; }
    std::uint64_t max_replacements() const noexcept { return max_replacements_; }
    const Decomposition& decomposition() const noexcept { return decomposition_; }
    std::uint64_t seed() const noexcept { return seed_; }
    const rng::StreamRng& rng() const noexcept { return rng_; }
    std::span<const Individual> offspring() const noexcept { return offspring_; }
    std::span<const std::size_t> pending() const noexcept { return pending_; }
    std::span<const Individual> rejected() const noexcept { return rejected_; }
    const breed::Spares<Genome>& spares() const noexcept { return spares_; }
    const std::array<double, N>& ideal() const noexcept { return ideal_; }
    bool started() const noexcept { return started_; }
    bool asked() const noexcept { return asked_; }

    // Every field but the spare buffers, in declaration order.
    void write(compact::Writer& w) const;
    // Takes every field as stored (neighbourhoods, chances and the stream are
    // not derived again). Refuses a state that no writer makes and that a
    // later ask or tell would trip over: fewer than 2 subproblems or more than
    // the cap, neighbourhoods or a population not one per weight vector, a
    // neighbour beyond the subproblems, children not one per subproblem while
    // a bred batch is outstanding (none otherwise), outstanding candidates
    // out of order or outside their batch, an unscored member once started,
    // genomes the representation does not accept.
    static compact::Decoded<Moead> read(compact::Reader& r);

private:
    friend struct MoeadBuilder<R, C, M, N>;

    Moead(Variation variation, const Senses<N>& objectives)
        : variation_(std::move(variation)), objectives_(objectives), rng_(rng::StreamRng::seed_from_u64(0)) {
        ideal_.fill(std::numeric_limits<double>::infinity());
    }

    void breed_children();
    void lower_ideal(const Scores& s) noexcept;
    void replace(std::vector<Individual>& children);
    void shuffle(std::vector<std::size_t>& list);
    void update_front();
    template <class Range>
    static void points_of(const Range& individuals, std::vector<Scores>& out);

    // Stored, in this order.
    Variation variation_;
    Senses<N> objectives_;
    std::vector<Weight<N>> weights_;
    std::vector<std::vector<std::uint64_t>> neighbourhoods_;
    double neighbor_mating_ = 0.0;
    rng::Chance neighbor_chance_;
    std::uint64_t max_replacements_ = 1;
    Decomposition decomposition_;
    std::uint64_t seed_ = 0;
    rng::StreamRng rng_;
    Population population_;
    std::vector<Individual> offspring_;
    std::vector<std::size_t> pending_;
    std::vector<Individual> front_;
    std::vector<Individual> rejected_;
    std::array<double, N> ideal_;
    bool started_ = false;
    bool asked_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
    std::uint64_t last_improvement_ = 0;

    // Not stored: genome buffers of dropped individuals, and working lists of
    // the tell that keep their storage from one generation to the next.
    breed::Spares<Genome> spares_;
    std::vector<Individual> taken_;
    std::vector<std::size_t> order_;
    std::vector<std::size_t> candidates_;
    std::vector<double> cache_;
    std::vector<std::uint8_t> cached_;
    std::vector<std::size_t> owner_;
    std::vector<std::uint8_t> occupied_;
    std::vector<Scores> points_;
    std::vector<Scores> old_points_;
};

// The settings of one run. The caller sets every field but `seed` (absent:
// drawn from entropy); the zero defaults only make the record constructible,
// and a forgotten weight list or count is refused. `build` checks them all,
// first failure reported, before anything is drawn.
template <class R, class C, class M, std::size_t N>
struct MoeadBuilder {
    using Genome = typename R::Genome;

    R representation;
    C crossover;
    M mutation;
    Senses<N> objectives{};
    std::vector<Weight<N>> weights;
    std::uint64_t neighbors = 0;
    double neighbor_mating = 0.0;
    std::uint64_t max_replacements = 0;
    Decomposition decomposition;
    std::optional<std::uint64_t> seed;
    std::vector<Genome> initial_genomes;
    double crossover_rate = 0.0;
    double mutation_rate = 0.0;

    Result<Moead<R, C, M, N>> build() &&
        requires MoeadParts<R, C, M, N>;
};

}  // namespace varnexis::multi::moead
