// The genetic algorithm: a population bred generation by generation under one
// of four replacement schemes, with an optional memetic step that tries
// mutated neighbours of the best members. Generic over the representation and
// the three operator types, so every operator call resolves statically.
//
// One generation is an ask (select parents, copy them pairwise into spare
// buffers, cross and mutate under two prepared chances, add memetic
// neighbours) followed by a tell (store the values, keep the best, apply the
// memetic replacement, form the survivors, recycle the genome buffers). The
// template bodies live in ga_impl.hpp, included only where Ga is instantiated.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "algorithm/algorithm.hpp"
#include "compact.hpp"
#include "error.hpp"
#include "fitness.hpp"
#include "genome/representation.hpp"
#include "individual.hpp"
#include "operator/operator.hpp"
#include "population.hpp"
#include "rng.hpp"

namespace varnexis::algorithm::ga {

// Population sizes, lambdas and memetic products are capped like every count
// that sizes memory from outside.
inline constexpr std::uint64_t kMaxCount = std::uint64_t{1} << 24;

// The replacement scheme. Each variant carries its one number.
struct Generational {
    std::uint64_t elitism;
    friend bool operator==(const Generational&, const Generational&) = default;
};
struct SteadyState {
    std::uint64_t replacements;
    friend bool operator==(const SteadyState&, const SteadyState&) = default;
};
struct MuPlusLambda {
    std::uint64_t lambda;
    friend bool operator==(const MuPlusLambda&, const MuPlusLambda&) = default;
};
struct MuCommaLambda {
    std::uint64_t lambda;
    friend bool operator==(const MuCommaLambda&, const MuCommaLambda&) = default;
};

class Scheme {
public:
    using Variant = std::variant<Generational, SteadyState, MuPlusLambda, MuCommaLambda>;

    Scheme() : v_(Generational{1}) {}
    template <class V>
        requires std::is_constructible_v<Variant, V&&>
    Scheme(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit, `scheme(SteadyState{3})`

    const Variant& variant() const noexcept { return v_; }
    std::size_t index() const noexcept { return v_.index(); }
    // The variant's only number (elitism, replacements or lambda).
    std::uint64_t number() const noexcept;

    // c: the children bred per generation, for a population of mu.
    std::uint64_t offspring_count(std::uint64_t mu) const noexcept;
    // s: the members that survive a generation unchanged (bounds the memetic parents).
    std::uint64_t survivors(std::uint64_t mu) const noexcept;
    Result<void> validate(std::uint64_t population_size) const;
    // "Generational { elitism: 1 }"
    std::string text() const;

    void write(compact::Writer& w) const;
    static compact::Decoded<Scheme> read(compact::Reader& r);

    friend bool operator==(const Scheme&, const Scheme&) = default;

private:
    Variant v_;
};

// The memetic step: the `parents` best members get `neighbors` mutated copies each.
struct Memetic {
    std::uint64_t parents;
    std::uint64_t neighbors;
    friend bool operator==(const Memetic&, const Memetic&) = default;
};

// Initial: the population itself awaits evaluation. Evolving: every ask breeds.
enum class Phase : std::uint8_t { Initial = 0, Evolving = 1 };

// Genome buffers a generation can reuse: c rounded up to even, plus the memetic neighbours.
std::uint64_t breeding_need(const Scheme& scheme, std::uint64_t population_size,
                            const std::optional<Memetic>& memetic) noexcept;

namespace detail {
Result<void> check_population_size(const std::optional<std::uint64_t>& size);
Result<void> check_memetic(const Memetic& m, const Scheme& scheme, std::uint64_t population_size);
// The order genome must hold each of 0..n-1 once; the length check is the representation's.
Result<void> check_permutation(std::span<const std::uint64_t> indices);
}  // namespace detail

// What the genetic algorithm needs of its representation beyond making and
// checking genomes: its gene count and its stored form.
template <class R>
concept GaRepresentation = genome::Representation<R> && individual::ReusableGenome<typename R::Genome> &&
                           std::equality_comparable<typename R::Genome> &&
                           requires(const R& rep, compact::Writer& w, compact::Reader& r) {
                               { rep.size() } -> std::convertible_to<std::size_t>;
                               rep.write(w);
                               { R::read(r) } -> std::same_as<compact::Decoded<R>>;
                           };

template <class T>
concept Stored = requires(const T& t, compact::Writer& w, compact::Reader& r) {
    t.write(w);
    { T::read(r) } -> std::same_as<compact::Decoded<T>>;
};

// The crossover object also says whether it recombines at all (false only for
// its no-crossover choice), which the rate checks need.
template <class C, class R>
concept GaCrossover = operators::Crossover<C, R, typename R::Genome> && Stored<C> && requires(const C& c) {
    { c.recombines() } -> std::convertible_to<bool>;
};

template <class Rep, class Sel, class Cx, class Mu>
concept GaOperators = GaRepresentation<Rep> && operators::Select<Sel, typename Rep::Genome> && Stored<Sel> &&
                      GaCrossover<Cx, Rep> && operators::Mutate<Mu, Rep, typename Rep::Genome> && Stored<Mu>;

// Folds the evaluated individuals, in order, into `best`; true when it changed.
// The first evaluated individual sets it whatever its value; later ones replace
// it only when strictly better, so the earliest of equals stays.
template <class G>
bool update_best(std::optional<individual::Individual<G>>& best, std::span<const individual::Individual<G>> individuals,
                 fitness::Objective objective);

// Sorts the pool best first (stable) and splits it after min(n, size): the
// kept entries stay in the pool's storage, the rest move to a new list.
template <class G>
std::pair<std::vector<individual::Individual<G>>, std::vector<individual::Individual<G>>> best_of(
    std::vector<individual::Individual<G>> pool, std::uint64_t n, fitness::Objective objective);

// The short-lived view one breeding ask lends to the pair breeding: the two
// chances as they are now (a rate change applies from the next ask), the
// operators and the parents' pool.
template <class Rep, class Cx, class Mu>
struct Breeding {
    using G = typename Rep::Genome;
    using Individual = individual::Individual<G>;

    rng::Chance crossover_chance;
    rng::Chance mutation_chance;
    const Rep& representation;
    const Cx& crossover;
    const Mu& mutate;
    std::span<const Individual> members;

    // Breeds consecutive pairs of `parents` (a last unpaired entry is ignored),
    // appending at most `count` children to `out`; buffers come from the end of
    // `spares`. Every pair is bred even past the count, so the draws of a pair
    // do not depend on how many of its children are kept.
    void pairs(std::span<const std::uint64_t> parents, std::uint64_t count, rng::StreamRng& rng,
               std::vector<G>& spares, std::vector<Individual>& out) const;

    // One pair: copies of the parents from `take(parent genome)`, crossed and
    // mutated; `emit(child individual)` receives the first min(2, room) children.
    template <class Take, class Emit>
    void pair(const Individual& p1, const Individual& p2, std::uint64_t room, rng::StreamRng& rng, Take&& take,
              Emit&& emit) const;
};

template <class Rep, class Sel, class Cx, class Mu>
    requires GaOperators<Rep, Sel, Cx, Mu>
class GaBuilder;

template <class Rep, class Sel, class Cx, class Mu>
    requires GaOperators<Rep, Sel, Cx, Mu>
class Ga {
public:
    using Representation = Rep;
    using Genome = typename Rep::Genome;
    using Individual = individual::Individual<Genome>;
    using Population = population::Population<Genome>;
    using Builder = GaBuilder<Rep, Sel, Cx, Mu>;

    // --- the ask/tell contract
    Candidates<Genome> ask();
    Result<void> tell(std::span<const fitness::Fitness> values);
    Result<void> reevaluate();
    // Evaluated migrants take the places of the worst members; consumed in every case.
    Result<void> immigrate(std::vector<Individual> migrants);

    const Population& population() const noexcept { return population_; }
    std::span<const Individual> discarded() const noexcept { return discarded_; }
    const Individual* best() const noexcept { return best_ ? &*best_ : nullptr; }
    std::uint64_t generation() const noexcept { return generation_; }
    std::uint64_t evaluations() const noexcept { return evaluations_; }
    std::uint64_t best_generation() const noexcept { return best_generation_; }
    fitness::Objective objective() const noexcept { return objective_; }

    // --- settings the control handle may change between a tell and the next ask
    Result<void> set_crossover_rate(double rate);
    Result<void> set_mutation_rate(double rate);
    void set_select(Sel select) { select_ = std::move(select); }
    // A crossover that does not recombine is refused while the mutation rate is 0.
    Result<void> set_crossover(Cx crossover);
    void set_mutate(Mu mutate) { mutate_ = std::move(mutate); }

    // --- the rest of the state, read only
    const Rep& representation() const noexcept { return representation_; }
    const Sel& select() const noexcept { return select_; }
    const Cx& crossover() const noexcept { return crossover_; }
    const Mu& mutate() const noexcept { return mutate_; }
    std::uint64_t population_size() const noexcept { return population_size_; }
    double crossover_rate() const noexcept { return crossover_rate_; }
    double mutation_rate() const noexcept { return mutation_rate_; }
    const rng::Chance& crossover_chance() const noexcept { return crossover_chance_; }
    const rng::Chance& mutation_chance() const noexcept { return mutation_chance_; }
    const Scheme& scheme() const noexcept { return scheme_; }
    std::uint64_t seed() const noexcept { return seed_; }
    const rng::StreamRng& rng() const noexcept { return rng_; }
    bool parallel() const noexcept { return parallel_; }
    std::span<const Individual> offspring() const noexcept { return offspring_; }
    const std::optional<Memetic>& memetic() const noexcept { return memetic_; }
    std::span<const std::uint64_t> memetic_parents() const noexcept { return memetic_parents_; }
    Phase phase() const noexcept { return phase_; }
    bool asked() const noexcept { return asked_; }
    std::span<const std::size_t> asked_indices() const noexcept { return asked_indices_; }
    std::span<const Genome> spares() const noexcept { return spares_; }
    std::uint64_t breeding_need() const noexcept { return ga::breeding_need(scheme_, population_size_, memetic_); }

    // The whole state in declaration order; spare buffers are not stored.
    void write(compact::Writer& w) const;
    // Refuses (Rejected) a state that no writer makes and that later steps
    // would trip over: genomes of another length, positions outside their
    // pools, sizes the builder would refuse, a best without a fitness.
    static compact::Decoded<Ga> read(compact::Reader& r);

private:
    friend class GaBuilder<Rep, Sel, Cx, Mu>;

    Ga(Rep representation, Sel select, Cx crossover, Mu mutate)
        : representation_(std::move(representation)),
          select_(std::move(select)),
          crossover_(std::move(crossover)),
          mutate_(std::move(mutate)),
          rng_(rng::StreamRng::seed_from_u64(0)) {}

    Breeding<Rep, Cx, Mu> breeding() const {
        return {crossover_chance_, mutation_chance_, representation_, crossover_, mutate_, population_.individuals};
    }
    void breed();
    void breed_parallel(std::span<const std::uint64_t> parents, std::uint64_t count);
    void memetic_step();
    void memetic_replacement(std::uint64_t need);
    void survive(std::uint64_t need);
    void give_back(Genome&& genome, std::uint64_t need) {
        if (spares_.size() < need) spares_.push_back(std::move(genome));
    }
    Genome take_copy(const Genome& src) {
        if (spares_.empty()) return src;
        Genome g = std::move(spares_.back());
        spares_.pop_back();
        g.assign_from(src);
        return g;
    }
    std::vector<Individual>& pool() noexcept {
        return phase_ == Phase::Initial ? population_.individuals : offspring_;
    }
    Candidates<Genome> view() const noexcept {
        const auto& p = phase_ == Phase::Initial ? population_.individuals : offspring_;
        return Candidates<Genome>(p, asked_indices_);
    }

    // Stored, in this order.
    Rep representation_;
    Sel select_;
    Cx crossover_;
    Mu mutate_;
    fitness::Objective objective_ = fitness::Objective::Maximize;
    std::uint64_t population_size_ = 0;
    double crossover_rate_ = 0.0;
    double mutation_rate_ = 0.0;
    rng::Chance crossover_chance_;
    rng::Chance mutation_chance_;
    Scheme scheme_;
    std::uint64_t seed_ = 0;
    rng::StreamRng rng_;
    bool parallel_ = false;
    Population population_;
    std::vector<Individual> offspring_;
    std::vector<Individual> discarded_;
    std::optional<Memetic> memetic_;
    std::vector<std::uint64_t> memetic_parents_;
    Phase phase_ = Phase::Initial;
    bool asked_ = false;
    std::vector<std::size_t> asked_indices_;
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
    std::optional<Individual> best_;
    std::uint64_t best_generation_ = 0;

    // Not stored: recycled genome buffers and per-step working lists that keep
    // their storage so that a warmed-up generation allocates little.
    std::vector<Genome> spares_;
    std::vector<Genome> slots_;
    std::vector<Individual> removed_;
    std::vector<Individual> neighbours_;
    std::vector<Individual> losers_;
    std::vector<Individual> winners_;
    std::vector<std::size_t> order_;
};

template <class Rep, class Sel, class Cx, class Mu>
    requires GaOperators<Rep, Sel, Cx, Mu>
class GaBuilder {
public:
    using Genome = typename Rep::Genome;
    using Algorithm = Ga<Rep, Sel, Cx, Mu>;

    GaBuilder(Rep representation, Sel select, Cx crossover, Mu mutate)
        : representation_(std::move(representation)),
          select_(std::move(select)),
          crossover_(std::move(crossover)),
          mutate_(std::move(mutate)) {}

    // Setters store and check nothing; `build` checks everything.
#define VX_GA_SETTER(name, type, member)          \
    GaBuilder& name(type v)& {                    \
        member = std::move(v);                    \
        return *this;                             \
    }                                             \
    GaBuilder&& name(type v)&& {                  \
        member = std::move(v);                    \
        return std::move(*this);                  \
    }
    VX_GA_SETTER(objective, fitness::Objective, objective_)
    VX_GA_SETTER(population_size, std::uint64_t, population_size_)
    VX_GA_SETTER(crossover_rate, double, crossover_rate_)
    VX_GA_SETTER(mutation_rate, double, mutation_rate_)
    VX_GA_SETTER(scheme, Scheme, scheme_)
    VX_GA_SETTER(seed, std::uint64_t, seed_)
    VX_GA_SETTER(parallel, bool, parallel_)
    VX_GA_SETTER(memetic, Memetic, memetic_)
    VX_GA_SETTER(initial_genomes, std::vector<Genome>, initial_genomes_)
#undef VX_GA_SETTER

    // Checks every setting before anything is drawn, then seeds the stream
    // and fills the first population.
    Result<Algorithm> build() &&;

private:
    Rep representation_;
    Sel select_;
    Cx crossover_;
    Mu mutate_;
    fitness::Objective objective_ = fitness::Objective::Maximize;
    std::optional<std::uint64_t> population_size_;
    double crossover_rate_ = 0.9;
    double mutation_rate_ = 1.0;
    Scheme scheme_ = Generational{1};
    std::optional<std::uint64_t> seed_;
    bool parallel_ = false;
    std::optional<Memetic> memetic_;
    std::vector<Genome> initial_genomes_;
};

}  // namespace varnexis::algorithm::ga
