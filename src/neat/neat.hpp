// NEAT: networks whose weights and structure evolve together. New nodes and
// connections take historical numbers from a run-wide registry, the
// population is divided into species by a compatibility distance, and each
// species breeds in proportion to the mean shared fitness of its members.
//
// One generation is an ask (breed: offspring counts per species, champions,
// parents from the best part of each species, crossover, mutation) followed
// by a tell (store the results, keep the best, speciate). Everything runs on
// the caller's thread and every draw comes from the algorithm's own stream in
// a fixed order, so a seed and the fitness values determine the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "algorithm/algorithm.hpp"
#include "compact.hpp"
#include "error.hpp"
#include "fitness.hpp"
#include "individual.hpp"
#include "neat/network.hpp"
#include "nn.hpp"
#include "population.hpp"
#include "rng.hpp"

namespace varnexis::neat {

using network::Network;

enum class Initial : std::uint8_t { FullyConnected = 0, Unconnected = 1 };
enum class Sharing : std::uint8_t { Normalized = 0, Raw = 1 };

inline constexpr std::uint64_t kMaxCount = std::uint64_t{1} << 24;

struct Compatibility {
    double excess = 1.0;    // c1
    double disjoint = 1.0;  // c2
    double weight = 0.4;    // c3
    double threshold = 3.0;
    friend bool operator==(const Compatibility&, const Compatibility&) = default;
};

struct Settings {
    std::uint32_t inputs = 0;
    std::uint32_t outputs = 0;
    std::uint64_t population_size = 150;
    fitness::Objective objective = fitness::Objective::Maximize;
    Compatibility compatibility;
    // The chance that a child's weights mutate at all; per connection, the
    // chance of a new weight instead of a perturbation.
    std::pair<double, double> weight_mutation{0.8, 0.1};
    // Deviation of a perturbation; deviation of a new weight.
    std::pair<double, double> weight_deviations{1.0, 1.0};
    // Add a node; add a connection.
    std::pair<double, double> structural_mutation{0.03, 0.05};
    // Mutation only; a mate from another species; a gene disabled in either parent stays disabled.
    std::array<double, 3> reproduction{0.25, 0.001, 0.75};
    // Species larger than the count keep their champion; the fraction of each species that may breed.
    std::uint64_t elite_size = 5;
    double survival = 0.2;
    std::uint64_t stagnation = 15;
    nn::Activation activation = nn::Activation::SteepSigmoid;
    bool feed_forward = true;
    Initial initial = Initial::FullyConnected;
    Sharing sharing = Sharing::Normalized;
    friend bool operator==(const Settings&, const Settings&) = default;
};

// Innovation numbers of connection pairs and node ids of split keys, shared by
// every network of a run. A key keeps its number for the whole run.
class Registry {
public:
    using Key = std::pair<std::uint32_t, std::uint32_t>;
    using Map = std::map<Key, std::uint32_t>;

    std::uint32_t innovation(std::uint32_t from, std::uint32_t to) {
        return lookup(connections, {from, to}, next_innovation);
    }
    // The node made by the k-th split of the connection `innovation`.
    std::uint32_t node(std::uint32_t innovation, std::uint32_t k) { return lookup(nodes, {innovation, k}, next_node); }

    Map connections;
    Map nodes;
    std::uint32_t next_innovation = 0;
    std::uint32_t next_node = 0;

    friend bool operator==(const Registry&, const Registry&) = default;

private:
    static std::uint32_t lookup(Map& map, Key key, std::uint32_t& next) {
        auto [it, added] = map.try_emplace(key, next);
        if (added) ++next;  // wraps silently past 2^32 - 1, like the counter it is
        return it->second;
    }
};

// One registry map as a list of (key, key, number) entries in key order.
void write_entries(compact::Writer& w, const Registry::Map& map);
compact::Decoded<Registry::Map> read_entries(compact::Reader& r);

struct Species {
    std::uint64_t id = 0;
    std::vector<std::size_t> members;
    Network representative;
    std::optional<fitness::Fitness> best_fitness;
    std::uint64_t improved = 0;
    std::uint64_t created = 0;

    void write(compact::Writer& w) const;
    static compact::Decoded<Species> read(compact::Reader& r);
    friend bool operator==(const Species&, const Species&) = default;
};

// The compatibility distance of two networks' connection genes.
double distance(const Network& a, const Network& b, const Compatibility& c) noexcept;

// Splits `total` in proportion to `weights`, the remainders going to the
// largest fractional parts (earlier first on ties).
std::vector<std::uint64_t> largest_remainder(std::span<const double> weights, std::uint64_t total);

class NeatBuilder;

class Neat {
public:
    using Genome = Network;
    using Individual = individual::Individual<Network>;
    using Population = population::Population<Network>;

    // --- the ask/tell contract
    algorithm::Candidates<Network> ask();
    Result<void> tell(std::span<const fitness::Fitness> results);
    Result<void> reevaluate();

    const Population& population() const noexcept { return population_; }
    std::span<const Individual> discarded() const noexcept { return {}; }
    const Individual* best() const noexcept { return best_ ? &*best_ : nullptr; }
    std::uint64_t generation() const noexcept { return generation_; }
    std::uint64_t evaluations() const noexcept { return evaluations_; }
    std::uint64_t best_generation() const noexcept { return last_improvement_; }
    std::uint64_t last_improvement() const noexcept { return last_improvement_; }
    fitness::Objective objective() const noexcept { return settings_.objective; }

    // --- the rest of the state, read only
    const Settings& settings() const noexcept { return settings_; }
    std::uint64_t seed() const noexcept { return seed_; }
    const rng::StreamRng& rng() const noexcept { return rng_; }
    const Registry& registry() const noexcept { return registry_; }
    std::span<const Species> species() const noexcept { return species_; }
    std::uint64_t next_species() const noexcept { return next_species_; }
    std::span<const std::size_t> pending() const noexcept { return pending_; }
    bool started() const noexcept { return started_; }
    bool asked() const noexcept { return asked_; }
    bool reevaluation_pending() const noexcept { return reevaluate_; }

    // --- steps, public so that they can be driven one at a time
    std::vector<Individual> initial_population();
    Result<std::vector<double>> shared_values() const;
    std::vector<std::uint64_t> offspring_counts() const;
    std::vector<Individual> breed();
    void mutate(Network& network);
    void add_node(Network& network);
    void add_connection(Network& network);
    Network crossover(const Network& fitter, const Network& other);
    void speciate();

    void write(compact::Writer& w) const;
    static compact::Decoded<Neat> read(compact::Reader& r);
    friend bool operator==(const Neat&, const Neat&) = default;

private:
    friend class NeatBuilder;
    Neat(Settings settings, std::uint64_t seed)
        : settings_(settings), seed_(seed), rng_(rng::StreamRng::seed_from_u64(seed)) {}

    // The members of a species best first (ties by population index).
    std::vector<std::size_t> ranked(const Species& s) const;
    std::size_t parent_count(std::size_t members) const noexcept;

    Settings settings_;
    std::uint64_t seed_;
    rng::StreamRng rng_;
    Registry registry_;
    Population population_;
    std::vector<Species> species_;
    std::uint64_t next_species_ = 0;
    std::vector<std::size_t> pending_;
    bool started_ = false;
    bool asked_ = false;
    bool reevaluate_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
    std::optional<Individual> best_;
    std::uint64_t last_improvement_ = 0;
};

static_assert(algorithm::Algorithm<Neat>);
static_assert(algorithm::Reevaluate<Neat>);

class NeatBuilder {
public:
    NeatBuilder(std::uint64_t inputs, std::uint64_t outputs) : inputs_(inputs), outputs_(outputs) {}

    NeatBuilder& population_size(std::uint64_t n) { s_.population_size = n; return *this; }
    NeatBuilder& objective(fitness::Objective o) { s_.objective = o; return *this; }
    NeatBuilder& compatibility(double c1, double c2, double c3, double threshold) {
        s_.compatibility = {c1, c2, c3, threshold};
        return *this;
    }
    NeatBuilder& weight_mutation(double rate, double replace) { s_.weight_mutation = {rate, replace}; return *this; }
    NeatBuilder& weight_deviations(double perturb, double fresh) {
        s_.weight_deviations = {perturb, fresh};
        return *this;
    }
    NeatBuilder& structural_mutation(double node, double connection) {
        s_.structural_mutation = {node, connection};
        return *this;
    }
    NeatBuilder& reproduction(double mutation_only, double interspecies, double disable) {
        s_.reproduction = {mutation_only, interspecies, disable};
        return *this;
    }
    NeatBuilder& selection(std::uint64_t elite_size, double survival) {
        s_.elite_size = elite_size;
        s_.survival = survival;
        return *this;
    }
    NeatBuilder& stagnation(std::uint64_t generations) { s_.stagnation = generations; return *this; }
    NeatBuilder& activation(nn::Activation a) { s_.activation = a; return *this; }
    NeatBuilder& feed_forward(bool on) { s_.feed_forward = on; return *this; }
    NeatBuilder& initial(Initial i) { s_.initial = i; return *this; }
    NeatBuilder& sharing(Sharing s) { s_.sharing = s; return *this; }
    NeatBuilder& seed(std::uint64_t seed) { seed_ = seed; return *this; }

    const Settings& settings() const noexcept { return s_; }

    Result<Neat> build() const;

private:
    std::uint64_t inputs_;
    std::uint64_t outputs_;
    Settings s_;
    std::optional<std::uint64_t> seed_;
};

}  // namespace varnexis::neat
