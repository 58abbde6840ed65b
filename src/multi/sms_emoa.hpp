// SMS-EMOA: (μ+λ) evolution whose survival keeps whole Pareto fronts while
// they fit and thins the first front that does not fit by dropping, one at a
// time, the member with the smallest exclusive hypervolume contribution.
//
// One generation is an ask (breed λ children whose parents win two-member
// tournaments under constrained domination) and a tell (store the scores,
// merge parents and children, rank, fill the next population front by front,
// then refresh the stored distinct first front). Contributions are measured in
// a normalised space: every axis minimised, shifted and scaled by the range of
// the feasible members of the merged population, against the point 11 on every
// axis. A front of infeasible or failed members has no such measure and is
// thinned at random instead.
//
// Generic over the representation, its crossover and mutation objects and the
// objective count. The template bodies live in sms_emoa_impl.hpp, included
// only where SmsEmoa is instantiated; the parts that see only scores are
// compiled once per objective count in sms_emoa.cpp.
#pragma once

#include <array>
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

namespace varnexis::multi::sms_emoa {

using array_forms::ObjectiveCount;
using pareto::Senses;
using scores::Scores;

// The cap on μ and λ, like every count that sizes memory.
inline constexpr std::uint64_t kMaxCount = breed::kMaxPopulation;

// Every axis of the normalised space ends here; a +inf objective maps onto it
// and so contributes nothing.
inline constexpr double kReference = 11.0;

template <std::size_t N>
using Point = std::array<double, N>;

// Per-axis range of the oriented (smaller is better) finite values of the
// feasible, evaluated members.
template <std::size_t N>
struct Bounds {
    Point<N> lower;
    Point<N> upper;
};

// A member counts for the bounds, and a front may be thinned by contributions,
// only when it is feasible and evaluated: violation exactly 0, first objective
// a number.
template <std::size_t N>
    requires ObjectiveCount<N>
bool measurable(const Scores<N>& s) noexcept {
    return s.violation() == 0.0 && !s.is_failed();
}

// The bounds over every measurable member of `table`; none when no member is
// measurable. Infinite values are passed over axis by axis; an axis without a
// finite value gets the range 0..1.
template <std::size_t N>
    requires ObjectiveCount<N>
std::optional<Bounds<N>> normalization(std::span<const Scores<N>> table, const Senses<N>& senses) noexcept;

// The divisor of each axis: its range when that is positive and finite, else 1.
template <std::size_t N>
    requires ObjectiveCount<N>
Point<N> scale_of(const Bounds<N>& bounds) noexcept;

// The normalised point of one member: (oriented - lower) / scale per axis, the
// reference 11 for an oriented +inf and -1 for an oriented -inf.
template <std::size_t N>
    requires ObjectiveCount<N>
Point<N> normalized(const Scores<N>& s, const Senses<N>& senses, const Bounds<N>& bounds,
                    const Point<N>& scale) noexcept;

// Thins `front` (positions into `table`, ascending) to `room` members by
// removing the least hypervolume contributor until `room` remain, recomputing
// every contribution after each removal; ties go against the earlier member.
// The kept positions are appended to `out` in front order. Draws nothing.
// Every member must be measurable and 1 <= room < front.size(). The
// measurement asks the current interrupt watch by work done; once that has
// stopped the call, the thinning ends at once with `room` of the members not
// yet removed, a choice for a tell that is discarded.
template <std::size_t N>
    requires ObjectiveCount<N>
void drop_least_contributors(std::span<const std::size_t> front, std::size_t room, std::span<const Scores<N>> table,
                             const Senses<N>& senses, const Bounds<N>& bounds, std::vector<std::size_t>& out);

// A uniformly random `room`-subset of `front`, appended to `out` in ascending
// order: a shuffle from the end (index draws with bounds n down to 2) of which
// the first `room` entries are kept. `work` is scratch.
void keep_at_random(std::span<const std::size_t> front, std::size_t room, rng::StreamRng& rng,
                    std::vector<std::size_t>& work, std::vector<std::size_t>& out);

// The decision of one tournament between records a and b (an unscored member
// enters as the failed Scores): +1 when a wins, -1 when b wins, 0 on a tie.
// Whoever is infeasible or failed is ranked by violation alone (failed counts
// as an infinite violation); two feasible entrants by Pareto dominance.
template <std::size_t N>
    requires ObjectiveCount<N>
int duel(const Scores<N>& a, const Scores<N>& b, const Senses<N>& senses) noexcept;

// The parent choice: two distinct members drawn uniformly (the second among
// the other n - 1, one draw even when n = 2), the duel between them, and on a
// tie the top bit of one more draw (set: the second entrant). Needs n >= 2.
template <class G, std::size_t N>
    requires ObjectiveCount<N>
std::uint64_t binary_tournament(std::span<const individual::Individual<G, Scores<N>>> population,
                                const Senses<N>& senses, rng::StreamRng& rng) {
    const std::uint64_t n = population.size();
    if (n < 2) internal_error("SMS-EMOA tournament: fewer than 2 members");
    const std::uint64_t i = rng.index(n);
    const std::uint64_t k = rng.index(n - 1);
    const std::uint64_t j = k >= i ? k + 1 : k;
    static constexpr Scores<N> kFailed = Scores<N>::failed();
    const auto& a = population[i].fitness ? *population[i].fitness : kFailed;
    const auto& b = population[j].fitness ? *population[j].fitness : kFailed;
    const int d = duel<N>(a, b, senses);
    if (d > 0) return i;
    if (d < 0) return j;
    return (rng.next_u64() >> 63) != 0 ? j : i;
}

// What SMS-EMOA needs of its representation besides breeding: making random
// genomes and checking given ones.
template <class R>
concept SmsEmoaRepresentation = breed::BredRepresentation<R> && genome::Representation<R> &&
                                individual::ReusableGenome<typename R::Genome>;

template <class R, class C, class M, std::size_t N>
concept SmsEmoaParts = SmsEmoaRepresentation<R> && breed::BredCrossover<C, R> && breed::BredMutation<M, R> &&
                       ObjectiveCount<N>;

using breed::Unset;

template <class R, class C, class M, std::size_t N>
class SmsEmoaBuilder;

template <class R, class C, class M, std::size_t N>
class SmsEmoa {
    static_assert(SmsEmoaParts<R, C, M, N>,
                  "SMS-EMOA needs a representation, its crossover and mutation, and 2 to 6 objectives");

public:
    using Representation = R;
    using Genome = typename R::Genome;
    using Scores = scores::Scores<N>;
    using Individual = individual::Individual<Genome, Scores>;
    using Population = population::Population<Genome, Scores>;
    using Variation = breed::Variation<R, C, M>;
    static constexpr std::size_t kObjectives = N;

    // --- the multi-objective ask/tell contract
    // Before the first tell: the whole population. Afterwards: λ new children,
    // of which those without inherited scores are listed. A repeated ask
    // before its tell hands out the same again without drawing.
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
    std::uint64_t offspring_count() const noexcept { return offspring_count_; }
    double crossover_rate() const noexcept { return crossover_rate_; }
    double mutation_rate() const noexcept { return mutation_rate_; }
    std::uint64_t seed() const noexcept { return seed_; }
    const rng::StreamRng& rng() const noexcept { return rng_; }
    std::span<const Individual> offspring() const noexcept { return offspring_; }
    std::span<const std::size_t> pending() const noexcept { return pending_; }
    std::span<const Individual> rejected() const noexcept { return rejected_; }
    bool started() const noexcept { return started_; }
    bool asked() const noexcept { return asked_; }
    const breed::Spares<Genome>& spares() const noexcept { return spares_; }

    // Every field but the spare buffers, in declaration order.
    void write(compact::Writer& w) const;
    // Takes every field as stored. Refuses a state that no writer makes and
    // that a later ask or tell would trip over: sizes or rates the builder
    // refuses, a population of another size than the setting, outstanding
    // candidates outside their batch, genomes the representation does not
    // accept.
    static compact::Decoded<SmsEmoa> read(compact::Reader& r);

private:
    friend class SmsEmoaBuilder<R, C, M, N>;

    SmsEmoa(Variation variation, const Senses<N>& objectives)
        : variation_(std::move(variation)), objectives_(objectives), rng_(rng::StreamRng::seed_from_u64(0)) {}

    void breed();
    void survive();
    // Thins one overflowing front to `room` members, appended to survivors_.
    void thin(std::span<const std::size_t> front, std::size_t room, const std::optional<Bounds<N>>& bounds);
    // `known`: how many leading members of the population are the survivors
    // of the merged first front; absent, the population is ranked afresh.
    void update_front(std::optional<std::size_t> known);
    // The point of each individual: its scores, or the failed Scores.
    template <class Range>
    static void points_of(const Range& individuals, std::vector<Scores>& out);

    // Stored, in this order.
    Variation variation_;
    Senses<N> objectives_;
    std::uint64_t population_size_ = 0;
    std::uint64_t offspring_count_ = 0;
    double crossover_rate_ = 0.0;
    double mutation_rate_ = 0.0;
    std::uint64_t seed_ = 0;
    rng::StreamRng rng_;
    Population population_;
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
    std::vector<Scores> table_;
    std::vector<Scores> old_points_;
    std::vector<Individual> next_;
    std::vector<std::size_t> survivors_;
    std::vector<std::uint8_t> chosen_;
    std::vector<std::size_t> shuffle_;
};

// The settings of one run. The operators are part of the builder's type:
// `crossover(..)` and `mutation(..)` return a builder of the new type carrying
// every other setting over; only a builder with both can be built. The rates
// and the duplicate flag start at the configuration's defaults (0.9, 1.0,
// on); μ has none and λ defaults to μ.
template <class R, class C, class M, std::size_t N>
class SmsEmoaBuilder {
public:
    using Genome = typename R::Genome;

    SmsEmoaBuilder(R representation, const Senses<N>& objectives)
        requires std::same_as<C, Unset> && std::same_as<M, Unset>
        : representation_(std::move(representation)), objectives_(objectives) {}

#define VX_SMS_EMOA_SETTER(name, type, member) \
    SmsEmoaBuilder& name(type v)& {            \
        member = std::move(v);                 \
        return *this;                          \
    }                                          \
    SmsEmoaBuilder&& name(type v)&& {          \
        member = std::move(v);                 \
        return std::move(*this);               \
    }
    VX_SMS_EMOA_SETTER(objectives, Senses<N>, objectives_)
    VX_SMS_EMOA_SETTER(population_size, std::uint64_t, population_size_)
    VX_SMS_EMOA_SETTER(offspring, std::uint64_t, offspring_)
    VX_SMS_EMOA_SETTER(seed, std::uint64_t, seed_)
    VX_SMS_EMOA_SETTER(crossover_rate, double, crossover_rate_)
    VX_SMS_EMOA_SETTER(mutation_rate, double, mutation_rate_)
    VX_SMS_EMOA_SETTER(eliminate_duplicates, bool, eliminate_duplicates_)
#undef VX_SMS_EMOA_SETTER

    // Takes the genomes over in their order; a second call replaces the first
    // list. Genomes handed over as an rvalue sequence are moved, others copied.
    template <std::ranges::input_range Seq>
        requires std::constructible_from<Genome, std::ranges::range_reference_t<Seq>>
    SmsEmoaBuilder& initial_genomes(Seq&& genomes) & {
        initial_genomes_ = breed::genome_list<Genome>(std::forward<Seq>(genomes));
        return *this;
    }
    template <std::ranges::input_range Seq>
        requires std::constructible_from<Genome, std::ranges::range_reference_t<Seq>>
    SmsEmoaBuilder&& initial_genomes(Seq&& genomes) && {
        initial_genomes(std::forward<Seq>(genomes));
        return std::move(*this);
    }

    template <class C2>
    SmsEmoaBuilder<R, C2, M, N> crossover(C2 crossover) && {
        return SmsEmoaBuilder<R, C2, M, N>(std::move(*this), std::move(crossover), take(mutation_));
    }
    template <class M2>
    SmsEmoaBuilder<R, C, M2, N> mutation(M2 mutation) && {
        return SmsEmoaBuilder<R, C, M2, N>(std::move(*this), take(crossover_), std::move(mutation));
    }

    // Checks every setting before anything is drawn (entropy included), then
    // seeds the stream and fills the population, unevaluated.
    Result<SmsEmoa<R, C, M, N>> build() &&
        requires SmsEmoaParts<R, C, M, N>;

private:
    template <class, class, class, std::size_t>
    friend class SmsEmoaBuilder;

    template <class T>
    static T take(T& v) {
        return std::move(v);
    }

    template <class C0, class M0>
    SmsEmoaBuilder(SmsEmoaBuilder<R, C0, M0, N>&& from, C crossover, M mutation)
        : representation_(std::move(from.representation_)),
          crossover_(std::move(crossover)),
          mutation_(std::move(mutation)),
          objectives_(from.objectives_),
          population_size_(from.population_size_),
          offspring_(from.offspring_),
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
    std::optional<std::uint64_t> offspring_;
    std::optional<std::uint64_t> seed_;
    std::vector<Genome> initial_genomes_;
    double crossover_rate_ = 0.9;
    double mutation_rate_ = 1.0;
    bool eliminate_duplicates_ = true;
};

// A builder for `representation` with the objective senses and no operators.
template <std::size_t N, class R>
    requires ObjectiveCount<N>
SmsEmoaBuilder<R, Unset, Unset, N> builder(R representation, const Senses<N>& objectives) {
    return SmsEmoaBuilder<R, Unset, Unset, N>(std::move(representation), objectives);
}

}  // namespace varnexis::multi::sms_emoa
