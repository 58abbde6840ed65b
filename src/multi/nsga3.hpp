// NSGA-III: elitist multi-objective evolution that keeps its population spread
// along a set of reference directions, for 2 to 6 objectives with constraint
// violations.
//
// One generation is an ask (breed `population_size` children whose parents win
// tournaments on constraint violation) and a tell (store the scores, then keep
// `population_size` of parents and children). Survival keeps feasible members
// first: when they outnumber the places it takes whole non-dominated fronts
// and cuts the first front that does not fit by niching, after normalising
// the points against a running ideal point and a nadir estimate from the
// hyperplane through the extreme points; otherwise every feasible member
// stays and the rest go by violation with random tie keys.
//
// The geometry (normalisation, nadir, association, niching) and survival over
// plain score lists depend on the objective count only; they are compiled
// once per N in nsga3.cpp. The genome-generic record's bodies live in
// nsga3_impl.hpp, included only where Nsga3 is instantiated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ranges>
#include <span>
#include <string>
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

namespace varnexis::multi::nsga3 {

using array_forms::ObjectiveCount;
using pareto::Senses;
using scores::Scores;

// The cap on the population size, like every count that sizes memory.
using breed::kMaxPopulation;

// An objective vector in minimisation form (maximised objectives negated), or
// a reference direction.
template <std::size_t N>
using Point = std::array<double, N>;

// ---- geometry ------------------------------------------------------------------

// The running normalisation of one run: per-axis minimum and maximum of every
// feasible point seen, and per axis the extreme point (the candidate with the
// smallest achievement scalarising value for that axis).
template <std::size_t N>
    requires ObjectiveCount<N>
struct Normalization {
    Point<N> ideal = filled(kPosInf);
    Point<N> worst = filled(-kPosInf);
    std::optional<array_forms::Matrix<N>> extremes;

    // Folds `points` into ideal and worst, then re-chooses every extreme among
    // the previous extremes followed by the points at `first_front`.
    void normalize(std::span<const Point<N>> points, std::span<const std::size_t> first_front);

    // Where the hyperplane through the extremes cuts the axes, capped by worst;
    // the first front's maximum where the hyperplane is unusable, and the
    // maximum of all points on an axis whose range would collapse.
    Point<N> nadir(std::span<const Point<N>> points, std::span<const std::size_t> first_front) const;

    friend bool operator==(const Normalization&, const Normalization&) = default;

private:
    static constexpr double kPosInf = std::numeric_limits<double>::infinity();
    static constexpr Point<N> filled(double v) {
        Point<N> p{};
        p.fill(v);
        return p;
    }
};

// The solution x of rows . x = 1 for a square system of n rows given row-major
// (n * n values), by Gaussian elimination with partial pivoting; nothing when
// a pivot is zero or not finite, a row misses 1 by more than 1.001e-5, or x is
// not finite.
std::optional<std::vector<double>> solve(std::size_t n, std::span<const double> rows);

// Per reference direction: its squared length and the inverse used by the
// association's skip test (+inf, switching the test off, when the length is
// too small or too large for the inverse to be trusted).
struct DirectionLength {
    double squared;
    double inverse;
    friend bool operator==(const DirectionLength&, const DirectionLength&) = default;
};

template <std::size_t N>
    requires ObjectiveCount<N>
std::vector<DirectionLength> lengths(std::span<const Point<N>> directions);

// A point's niche (the reference direction nearest in perpendicular distance
// after normalisation) and that distance; ties keep the lower direction.
struct Niche {
    std::size_t niche;
    double distance;
    friend bool operator==(const Niche&, const Niche&) = default;
};

template <std::size_t N>
    requires ObjectiveCount<N>
Niche associate(std::span<const Point<N>> directions, const Point<N>& point, const Point<N>& ideal,
                const Point<N>& nadir, std::span<const DirectionLength> lengths);

// One candidate of the front being cut: its feasible position, niche and distance.
struct Association {
    std::size_t member;
    std::size_t niche;
    double distance;
};

// Fisher-Yates from the last entry down, one index draw per entry after the first.
void shuffle(std::span<std::size_t> values, rng::StreamRng& rng);

// The scratch of niching, kept by the algorithm so that its lists keep their
// storage from generation to generation; nothing in it outlives one call.
struct Niching {
    std::vector<std::vector<std::size_t>> members;  // per direction: unpicked record positions
    std::vector<std::size_t> active;                // directions with unpicked candidates
    std::vector<std::size_t> least;                 // the tied directions of one pass
    std::vector<std::size_t> pick_order;            // one direction's candidates, shuffled

    // Picks `places` feasible positions among the candidates, directions with
    // the fewest members first; the first member a direction receives is its
    // nearest candidate, later ones are random. `counts` (one per direction)
    // grows with every pick. Needs more candidates than places. Asks the
    // current interrupt watch as it goes; once that has stopped the call, it
    // returns short, for a caller that discards the picks.
    std::vector<std::size_t> fill(std::span<const Association> records, std::span<std::uint64_t> counts,
                                  std::size_t places, rng::StreamRng& rng);
};

// ---- survival over score lists ------------------------------------------------------

// Members that are evaluated and violate nothing, and all others; ascending.
template <std::size_t N>
    requires ObjectiveCount<N>
std::vector<std::size_t> feasible_members(std::span<const Scores<N>> scores);
template <std::size_t N>
    requires ObjectiveCount<N>
std::vector<std::size_t> infeasible_members(std::span<const Scores<N>> scores);

// The objectives of the listed members, maximised ones negated.
template <std::size_t N>
    requires ObjectiveCount<N>
std::vector<Point<N>> feasible_points(std::span<const std::size_t> feasible, std::span<const Scores<N>> scores,
                                      const Senses<N>& objectives);

// Appends feasible[p] for every accepted position p, in order.
void append_members(std::vector<std::size_t> accepted, std::span<const std::size_t> feasible,
                    std::vector<std::size_t>& survivors);

// Everything survival reads and writes besides the members themselves.
template <std::size_t N>
    requires ObjectiveCount<N>
struct Survival {
    const Senses<N>& objectives;
    std::span<const Point<N>> directions;
    std::uint64_t places;
    Normalization<N>& normalization;
    Niching& niching;
    rng::StreamRng& rng;
};

// The pool indices that survive, in the order of the next population, and the
// positions among them of the first front of the feasible survivors (none
// when nothing was feasible).
struct Survivors {
    std::vector<std::size_t> chosen;
    std::optional<std::vector<std::size_t>> first_front;
};

// Survival over one score per pool member (the failed Scores for a member
// without any): min(places, pool) members.
template <std::size_t N>
    requires ObjectiveCount<N>
Survivors survive(const Survival<N>& s, std::span<const Scores<N>> pool);

// The branch with more feasible members than places: fills `chosen` with
// exactly `places` feasible pool indices and returns the size of the first front.
template <std::size_t N>
    requires ObjectiveCount<N>
std::size_t select_feasible(const Survival<N>& s, std::span<const Scores<N>> pool,
                            std::span<const std::size_t> feasible, std::vector<std::size_t>& chosen);

// The infeasible members best first: smaller violation, failed ones as an
// infinite violation, ties by one random key per member drawn in list order.
template <std::size_t N>
    requires ObjectiveCount<N>
std::vector<std::size_t> rank_infeasible(std::span<const Scores<N>> pool, std::span<const std::size_t> infeasible,
                                         rng::StreamRng& rng);

// ---- the parent tournament ---------------------------------------------------------

// What a member weighs in the parent tournament: its violation, +inf when it
// has no usable scores.
template <std::size_t N>
double tournament_key(const std::optional<Scores<N>>& s) noexcept {
    if (!s || s->is_failed()) return std::numeric_limits<double>::infinity();
    return s->violation();
}

// Two distinct members drawn uniformly; the smaller key wins, equal keys are
// settled by the top bit of one more draw (set: the second contender).
template <class G, std::size_t N>
std::size_t violation_tournament(std::span<const individual::Individual<G, Scores<N>>> members,
                                 rng::StreamRng& rng) {
    const std::uint64_t n = members.size();
    if (n < 2) internal_error("violation tournament: fewer than 2 members");
    const std::uint64_t i = rng.index(n);
    const std::uint64_t r = rng.index(n - 1);
    const std::uint64_t j = r >= i ? r + 1 : r;
    const double ki = tournament_key<N>(members[i].fitness);
    const double kj = tournament_key<N>(members[j].fitness);
    if (ki < kj) return i;
    if (kj < ki) return j;
    return (rng.next_u64() >> 63) != 0 ? j : i;
}

// ---- the algorithm ----------------------------------------------------------------

template <class R>
concept Nsga3Representation = breed::BredRepresentation<R> && genome::Representation<R> &&
                              individual::ReusableGenome<typename R::Genome>;

template <class R, class C, class M, std::size_t N>
concept Nsga3Parts = Nsga3Representation<R> && breed::BredCrossover<C, R> && breed::BredMutation<M, R> &&
                     ObjectiveCount<N>;

using breed::Unset;

template <class R, class C, class M, std::size_t N>
class Nsga3Builder;

template <class R, class C, class M, std::size_t N>
class Nsga3 {
    static_assert(Nsga3Parts<R, C, M, N>, "NSGA-III needs a representation, its crossover and mutation, and 2 to 6 objectives");

public:
    using Representation = R;
    using Genome = typename R::Genome;
    using Scores = scores::Scores<N>;
    using Individual = individual::Individual<Genome, Scores>;
    using Population = population::Population<Genome, Scores>;
    using Variation = breed::Variation<R, C, M>;
    using Direction = Point<N>;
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
    std::span<const Direction> reference_directions() const noexcept { return reference_directions_; }
    std::uint64_t population_size() const noexcept { return population_size_; }
    double crossover_rate() const noexcept { return crossover_rate_; }
    double mutation_rate() const noexcept { return mutation_rate_; }
    std::uint64_t seed() const noexcept { return seed_; }
    const rng::StreamRng& rng() const noexcept { return rng_; }
    std::span<const Individual> offspring() const noexcept { return offspring_; }
    std::span<const std::size_t> pending() const noexcept { return pending_; }
    std::span<const Individual> rejected() const noexcept { return rejected_; }
    const Point<N>& ideal() const noexcept { return normalization_.ideal; }
    const Point<N>& worst() const noexcept { return normalization_.worst; }
    const std::optional<array_forms::Matrix<N>>& extremes() const noexcept { return normalization_.extremes; }
    bool started() const noexcept { return started_; }
    bool asked() const noexcept { return asked_; }
    const breed::Spares<Genome>& spares() const noexcept { return spares_; }
    const Niching& niching() const noexcept { return niching_; }

    // The geometry against this run's directions and running points.
    std::vector<DirectionLength> lengths() const { return nsga3::lengths<N>(reference_directions_); }
    Niche associate(const Point<N>& point, const Point<N>& ideal, const Point<N>& nadir,
                    std::span<const DirectionLength> lengths) const {
        return nsga3::associate<N>(reference_directions_, point, ideal, nadir, lengths);
    }

    // Every field but the spare buffers and the niching scratch, in declaration order.
    void write(compact::Writer& w) const;
    // Takes every field as stored. Refuses a state that no writer makes and
    // that a later ask or tell would trip over: no directions or an unusable
    // one, a population of another size than the setting, a size outside
    // 2..2^24, outstanding candidates outside their batch, genomes the
    // representation does not accept.
    static compact::Decoded<Nsga3> read(compact::Reader& r);

private:
    friend class Nsga3Builder<R, C, M, N>;

    Nsga3(Variation variation, const Senses<N>& objectives, std::vector<Direction> directions)
        : variation_(std::move(variation)),
          objectives_(objectives),
          reference_directions_(std::move(directions)),
          rng_(rng::StreamRng::seed_from_u64(0)) {}

    void breed();
    void survive();
    void update_front(std::optional<std::vector<std::size_t>> positions);
    template <class Range>
    static void points_of(const Range& individuals, std::vector<Scores>& out);

    // Stored, in this order.
    Variation variation_;
    Senses<N> objectives_;
    std::vector<Direction> reference_directions_;
    std::uint64_t population_size_ = 0;
    double crossover_rate_ = 0.0;
    double mutation_rate_ = 0.0;
    std::uint64_t seed_ = 0;
    rng::StreamRng rng_;
    Population population_;
    std::vector<Individual> offspring_;
    std::vector<std::size_t> pending_;
    std::vector<Individual> front_;
    std::vector<Individual> rejected_;
    Normalization<N> normalization_;  // ideal, worst, extremes
    bool started_ = false;
    bool asked_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
    std::uint64_t last_improvement_ = 0;

    // Not stored: genome buffers of dropped individuals, the niching scratch,
    // and working lists that keep their storage from one generation to the next.
    breed::Spares<Genome> spares_;
    Niching niching_;
    std::vector<Scores> points_;
    std::vector<Scores> old_points_;
    std::vector<Individual> next_;
    std::vector<std::uint8_t> slots_;
};

// The settings of one run. The operators are part of the builder's type:
// `crossover(..)` and `mutation(..)` return a builder of the new type carrying
// every other setting over; only a builder with both can be built.
template <class R, class C, class M, std::size_t N>
class Nsga3Builder {
public:
    using Genome = typename R::Genome;
    using Direction = Point<N>;

    Nsga3Builder(R representation, const Senses<N>& objectives)
        requires std::same_as<C, Unset> && std::same_as<M, Unset>
        : representation_(std::move(representation)), objectives_(objectives) {}

#define VX_NSGA3_SETTER(name, type, member)  \
    Nsga3Builder& name(type v)& {            \
        member = std::move(v);               \
        return *this;                        \
    }                                        \
    Nsga3Builder&& name(type v)&& {          \
        member = std::move(v);               \
        return std::move(*this);             \
    }
    VX_NSGA3_SETTER(objectives, Senses<N>, objectives_)
    VX_NSGA3_SETTER(reference_directions, std::vector<Direction>, reference_directions_)
    VX_NSGA3_SETTER(population_size, std::uint64_t, population_size_)
    VX_NSGA3_SETTER(seed, std::uint64_t, seed_)
    VX_NSGA3_SETTER(crossover_rate, double, crossover_rate_)
    VX_NSGA3_SETTER(mutation_rate, double, mutation_rate_)
    VX_NSGA3_SETTER(eliminate_duplicates, bool, eliminate_duplicates_)
    VX_NSGA3_SETTER(initial_genomes, std::vector<Genome>, initial_genomes_)
#undef VX_NSGA3_SETTER

    template <class C2>
    Nsga3Builder<R, C2, M, N> crossover(C2 crossover) && {
        return Nsga3Builder<R, C2, M, N>(std::move(*this), std::move(crossover), take(mutation_));
    }
    template <class M2>
    Nsga3Builder<R, C, M2, N> mutation(M2 mutation) && {
        return Nsga3Builder<R, C, M2, N>(std::move(*this), take(crossover_), std::move(mutation));
    }

    // Checks every setting before anything is drawn (entropy included), then
    // seeds the stream and fills the population, unevaluated.
    Result<Nsga3<R, C, M, N>> build() &&
        requires Nsga3Parts<R, C, M, N>;

private:
    template <class, class, class, std::size_t>
    friend class Nsga3Builder;

    template <class T>
    static T take(T& v) {
        return std::move(v);
    }

    template <class C0, class M0>
    Nsga3Builder(Nsga3Builder<R, C0, M0, N>&& from, C crossover, M mutation)
        : representation_(std::move(from.representation_)),
          crossover_(std::move(crossover)),
          mutation_(std::move(mutation)),
          objectives_(from.objectives_),
          reference_directions_(std::move(from.reference_directions_)),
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
    std::vector<Direction> reference_directions_;
    std::optional<std::uint64_t> population_size_;  // unset: one member per direction
    std::optional<std::uint64_t> seed_;
    std::vector<Genome> initial_genomes_;
    // What a run configuration without a variation record asks for.
    double crossover_rate_ = 1.0;
    double mutation_rate_ = 1.0;
    bool eliminate_duplicates_ = true;
};

// A builder for `representation` with the objective senses and no operators.
template <std::size_t N, class R>
    requires ObjectiveCount<N>
Nsga3Builder<R, Unset, Unset, N> builder(R representation, const Senses<N>& objectives) {
    return Nsga3Builder<R, Unset, Unset, N>(std::move(representation), objectives);
}

// The message form of a direction: "[1.0, 0.5]".
template <std::size_t N>
    requires ObjectiveCount<N>
std::string direction_text(const Point<N>& direction);

// Whether a direction can serve: every component +-0 or positive and finite,
// at least one above 0.
template <std::size_t N>
    requires ObjectiveCount<N>
bool usable_direction(const Point<N>& direction) noexcept {
    bool positive = false;
    for (double v : direction) {
        if (!(v == 0.0 || (v > 0.0 && v < std::numeric_limits<double>::infinity()))) return false;
        positive = positive || v > 0.0;
    }
    return positive;
}

}  // namespace varnexis::multi::nsga3
