// Local search: a trajectory through the genome space. The search stands on one
// point, asks for a batch of its neighbours (copies changed by the genome
// kind's mutation), moves to the best of them when its acceptance rule allows,
// keeps the best point it has seen and, when it stagnates, can restart from a
// perturbed copy of that best point.
//
// The member definitions live in local_search_impl.hpp; the kinds whose move
// is a core mutation are compiled once in their own translation units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "algorithm/algorithm.hpp"
#include "compact.hpp"
#include "engine/info.hpp"
#include "error.hpp"
#include "fitness.hpp"
#include "genome/adaptive.hpp"
#include "genome/binary.hpp"
#include "genome/integer.hpp"
#include "individual.hpp"
#include "operator/mutate.hpp"
#include "population.hpp"
#include "rng.hpp"

namespace varnexis::algorithm::local_search {

// Neighbours per step, kicks per restart: both size work from outside.
inline constexpr std::uint64_t kMaxCount = std::uint64_t{1} << 24;

// When the search leaves its current point for the best neighbour of a step.
class Acceptance {
public:
    // Only a strictly better neighbour.
    struct Improving {
        friend bool operator==(const Improving&, const Improving&) = default;
    };
    // Any neighbour the current point does not beat.
    struct NotWorse {
        friend bool operator==(const NotWorse&, const NotWorse&) = default;
    };
    // As NotWorse, and a worse neighbour with probability exp(-delta / T); T
    // starts at `initial_temperature` and shrinks by `cooling` every step.
    struct Annealing {
        double initial_temperature;
        double cooling;
        friend bool operator==(const Annealing&, const Annealing&) = default;
    };
    // The best neighbour not among the last `tenure` points stood on, unless a
    // listed one beats the best so far.
    struct Tabu {
        std::uint64_t tenure;
        friend bool operator==(const Tabu&, const Tabu&) = default;
    };
    using Rule = std::variant<Improving, NotWorse, Annealing, Tabu>;

    Acceptance() = default;  // NotWorse
    Acceptance(Improving v) : rule_(v) {}
    Acceptance(NotWorse v) : rule_(v) {}
    Acceptance(Annealing v) : rule_(v) {}
    Acceptance(Tabu v) : rule_(v) {}

    const Rule& rule() const noexcept { return rule_; }
    std::size_t index() const noexcept { return rule_.index(); }
    const Annealing* annealing() const noexcept { return std::get_if<Annealing>(&rule_); }
    const Tabu* tabu() const noexcept { return std::get_if<Tabu>(&rule_); }

    // The parameter checks of building; a stored rule is not checked again.
    Result<void> validate() const;

    void write(compact::Writer& w) const;
    static compact::Decoded<Acceptance> read(compact::Reader& r);

    friend bool operator==(const Acceptance&, const Acceptance&) = default;

private:
    Rule rule_{NotWorse{}};
};

// Iterated restart: once `patience` steps have passed without the best
// improving (or since the last restart), restart from the best point moved
// `kicks` times.
struct Restart {
    std::uint64_t patience;
    std::uint64_t kicks;
    friend bool operator==(const Restart&, const Restart&) = default;
};

template <class R, class M>
class LocalSearchBuilder;

namespace detail {

// The tabu memory for membership tests: pointers into the tabu list (whose
// elements never move while they are listed), hashed and compared by the
// genomes they point to. A copy or a move of the search gets an empty set,
// which the next tell refills from the list, so no pointer ever refers to
// another search's list.
template <class G>
class TabuSet {
public:
    TabuSet() = default;
    TabuSet(const TabuSet&) {}
    TabuSet(TabuSet&&) noexcept {}
    TabuSet& operator=(const TabuSet&) {
        set_.clear();
        return *this;
    }
    TabuSet& operator=(TabuSet&&) noexcept {
        set_.clear();
        return *this;
    }

    std::size_t size() const noexcept { return set_.size(); }
    bool contains(const G& g) const { return set_.find(&g) != set_.end(); }
    void insert(const G& listed) { set_.insert(&listed); }
    void erase(const G& listed) { set_.erase(&listed); }
    void clear() noexcept { set_.clear(); }

private:
    struct Hash {
        std::size_t operator()(const G* g) const noexcept { return engine::info::GenomeHash{}(*g); }
    };
    struct Equal {
        bool operator()(const G* a, const G* b) const noexcept { return *a == *b; }
    };
    std::unordered_set<const G*, Hash, Equal> set_;
};

}  // namespace detail

template <class R, class M>
class LocalSearch {
public:
    using Representation = R;
    using Mutation = M;
    using Genome = typename R::Genome;
    using Individual = individual::Individual<Genome>;

    // The contract.
    Candidates<Genome> ask();
    Result<void> tell(std::span<const fitness::Fitness> values);
    // Asks for the current point and the best one to be evaluated again by the
    // next step. Refused while candidates are out; no effect before the start.
    Result<void> reevaluate();

    const population::Population<Genome>& population() const noexcept { return current_; }
    std::span<const Individual> discarded() const noexcept { return discarded_; }
    const Individual* best() const noexcept { return best_ ? &*best_ : nullptr; }
    std::uint64_t generation() const noexcept { return generation_; }
    std::uint64_t evaluations() const noexcept { return evaluations_; }
    std::uint64_t best_generation() const noexcept { return best_generation_; }
    fitness::Objective objective() const noexcept { return objective_; }

    // Settings the run's control may read and change between a tell and the
    // next ask; a step uses the values current at its ask.
    std::uint64_t neighbors() const noexcept { return neighbors_; }
    Result<void> set_neighbors(std::uint64_t neighbors);
    const M& mutate() const noexcept { return mutate_; }
    void set_mutate(M mutate) { mutate_ = std::move(mutate); }
    const Acceptance& acceptance() const noexcept { return acceptance_; }
    // Validates the rule first. A new annealing rule starts again from its
    // initial temperature; leaving the tabu rule forgets the list, and a
    // shorter tenure forgets the oldest entries.
    Result<void> set_acceptance(Acceptance acceptance);

    // The rest of the state, read only.
    const R& representation() const noexcept { return representation_; }
    double temperature() const noexcept { return temperature_; }
    std::uint64_t seed() const noexcept { return seed_; }
    const rng::StreamRng& rng() const noexcept { return rng_; }
    std::span<const Individual> candidates() const noexcept { return candidates_; }
    bool started() const noexcept { return started_; }
    bool asked() const noexcept { return asked_; }
    bool reevaluating() const noexcept { return reevaluating_; }
    bool kicked() const noexcept { return kicked_; }
    const std::deque<Genome>& tabu_list() const noexcept { return tabu_list_; }
    const std::optional<Restart>& restart() const noexcept { return restart_; }
    std::uint64_t restart_generation() const noexcept { return restart_generation_; }
    std::uint64_t restart_count() const noexcept { return restart_count_; }

    // The whole state, field by field in declaration order. The reader refuses
    // (Rejected) a state that no search could have written: genomes that do not
    // fit the representation, indices out of range, counts outside what the
    // builder allows, or flags that contradict each other.
    void write(compact::Writer& w) const;
    static compact::Decoded<LocalSearch> read(compact::Reader& r);

private:
    friend class LocalSearchBuilder<R, M>;

    LocalSearch(R representation, M mutate, rng::StreamRng rng)
        : representation_(std::move(representation)), mutate_(std::move(mutate)), rng_(std::move(rng)) {}

    bool beats(const fitness::Fitness& a, const fitness::Fitness& b) const noexcept {
        return fitness::better(a, b, objective_);
    }
    bool kick_due() const noexcept;
    Genome next_neighbor(const Genome& from);
    void ask_again();
    void rescore(std::span<const fitness::Fitness> values);
    void step(std::span<const fitness::Fitness> values);
    bool accepts(const fitness::Fitness& cur, const fitness::Fitness& cand);
    void remember(const Genome& g);
    void rebuild_tabu_set();
    void give_back(Genome&& g);
    void recycle(std::vector<Individual>& individuals);
    bool consistent() const;

    // Stored, in this order.
    R representation_;
    M mutate_;
    std::uint64_t neighbors_ = 1;
    fitness::Objective objective_ = fitness::Objective::Maximize;
    Acceptance acceptance_;
    double temperature_ = 0.0;
    std::uint64_t seed_ = 0;
    rng::StreamRng rng_;
    population::Population<Genome> current_;
    std::vector<Individual> candidates_;
    std::vector<Individual> discarded_;
    bool reevaluating_ = false;
    bool started_ = false;
    bool asked_ = false;
    std::vector<std::size_t> asked_indices_;
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
    std::optional<Individual> best_;
    std::uint64_t best_generation_ = 0;
    std::deque<Genome> tabu_list_;
    std::optional<Restart> restart_;
    bool kicked_ = false;
    std::uint64_t restart_generation_ = 0;
    std::uint64_t restart_count_ = 0;

    // Not stored: neither changes a result.
    detail::TabuSet<Genome> tabu_set_;
    std::vector<Genome> spares_;
};

// The settings of a local search, checked by `build`.
template <class R, class M>
class LocalSearchBuilder {
public:
    using Genome = typename R::Genome;

    LocalSearchBuilder(R representation, M mutate)
        : representation_(std::move(representation)), mutate_(std::move(mutate)) {}

    LocalSearchBuilder& seed(std::uint64_t seed) {
        seed_ = seed;
        return *this;
    }
    LocalSearchBuilder& restart(std::optional<Restart> restart) {
        restart_ = restart;
        return *this;
    }
    LocalSearchBuilder& restart(std::uint64_t patience, std::uint64_t kicks) { return restart(Restart{patience, kicks}); }
    LocalSearchBuilder& mutate(M mutate) {
        mutate_ = std::move(mutate);
        return *this;
    }
    LocalSearchBuilder& acceptance(Acceptance acceptance) {
        acceptance_ = acceptance;
        return *this;
    }
    LocalSearchBuilder& initial_genome(Genome genome) {
        initial_genome_ = std::move(genome);
        return *this;
    }
    LocalSearchBuilder& neighbors(std::uint64_t neighbors) {
        neighbors_ = neighbors;
        return *this;
    }
    LocalSearchBuilder& objective(fitness::Objective objective) {
        objective_ = objective;
        return *this;
    }

    // Checks every setting before anything is drawn; the builder is spent
    // afterwards whatever the outcome.
    Result<LocalSearch<R, M>> build();

private:
    R representation_;
    M mutate_;
    std::optional<std::uint64_t> seed_;
    std::optional<Restart> restart_;
    Acceptance acceptance_;
    std::optional<Genome> initial_genome_;
    std::uint64_t neighbors_ = 1;
    fitness::Objective objective_ = fitness::Objective::Maximize;
};

// The checks of the neighbour count, shared by the builder and the control.
Result<void> check_neighbors(std::uint64_t neighbors);
Result<void> check_restart(const Restart& restart);

// The kinds whose move is a core mutation, compiled once.
extern template class LocalSearch<genome::binary::Binary, operators::mutate::BitFlip>;
extern template class LocalSearch<genome::integer::Integer, operators::mutate::UniformMutation>;
extern template class LocalSearch<genome::adaptive::AdaptiveReal, operators::mutate::SelfAdaptiveMutation>;
extern template class LocalSearchBuilder<genome::binary::Binary, operators::mutate::BitFlip>;
extern template class LocalSearchBuilder<genome::integer::Integer, operators::mutate::UniformMutation>;
extern template class LocalSearchBuilder<genome::adaptive::AdaptiveReal, operators::mutate::SelfAdaptiveMutation>;

}  // namespace varnexis::algorithm::local_search
