// Bayesian optimisation of one objective over a real box or an integer
// lattice, with inequality constraints, batches and fantasies. Each ask
// proposes a batch: first the whole initial design, later points that
// maximise an acquisition function over Gaussian-process surrogates of the
// objective and of each constraint.
//
// The state keeps no generator, only the seed: every draw comes from a fresh
// stream derived from the seed by purpose, generation key and item, so a
// restored state replays the uninterrupted run and parallel work does not
// depend on the thread count. Template bodies are in bo_impl.hpp; the two
// genome kinds are instantiated once in bo.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "algorithm/algorithm.hpp"
#include "algorithm/bo/acquisition.hpp"
#include "algorithm/bo/space.hpp"
#include "compact.hpp"
#include "engine/extras.hpp"
#include "error.hpp"
#include "fitness.hpp"
#include "genome/integer.hpp"
#include "genome/real.hpp"
#include "individual.hpp"
#include "model/gp.hpp"
#include "population.hpp"

namespace varnexis::algorithm::bo {

// How chosen but unevaluated points of a batch stand in while the next one is chosen.
struct Fantasy {
    enum class Kind : std::uint8_t { Believer = 0, Liar = 1 };
    enum class LiarValue : std::uint8_t { Min = 0, Mean = 1, Max = 2 };
    Kind kind = Kind::Believer;
    LiarValue liar = LiarValue::Min;  // read only for a liar

    static Fantasy believer() noexcept { return {}; }
    static Fantasy liar_with(LiarValue v) noexcept { return {Kind::Liar, v}; }

    void write(compact::Writer& w) const;
    static compact::Decoded<Fantasy> read(compact::Reader& r);
    friend bool operator==(const Fantasy& a, const Fantasy& b) noexcept {
        return a.kind == b.kind && (a.kind == Kind::Believer || a.liar == b.liar);
    }
};

// The transform of observed values before fitting.
enum class Output : std::uint8_t { Standardize = 0, Log = 1 };

// The configuration words: "expected_improvement", "believer", "liar-max",
// "standardize", ...
std::string_view word(Acquisition::Kind kind) noexcept;
std::string_view word(const Fantasy& fantasy) noexcept;
std::string_view word(Output output) noexcept;

// 1 to 2^24 points per ask.
Result<void> check_batch(std::uint64_t batch);

template <class Rep>
class Bo;

template <class Rep>
struct BoBuilder {
    using Genome = typename Rep::Genome;

    Rep representation;
    fitness::Objective objective;
    std::optional<std::uint64_t> initial_points;
    std::vector<Genome> initial_genomes;
    Acquisition acquisition = Acquisition::log_expected_improvement();
    model::gp::Kernel kernel = model::gp::Kernel::Matern52;
    model::gp::Noise noise = model::gp::Noise::fixed(0.0);
    Output output = Output::Standardize;
    std::uint64_t raw_samples = 1000;
    std::uint64_t acquisition_starts = 10;
    std::uint64_t hyperparameter_starts = 5;
    std::uint64_t batch = 1;
    Fantasy fantasy;
    std::optional<std::uint64_t> seed;

    BoBuilder(Rep rep, fitness::Objective objective_) : representation(std::move(rep)), objective(objective_) {}

    // Replaces the genomes that open the initial design.
    BoBuilder with_initial_genomes(std::vector<Genome> genomes) && {
        initial_genomes = std::move(genomes);
        return std::move(*this);
    }

    Result<Bo<Rep>> build() &&;
};

template <class Rep>
class Bo {
public:
    using Representation = Rep;
    using Genome = typename Rep::Genome;
    using Individual = individual::Individual<Genome>;
    using Population = population::Population<Genome>;
    using Space = space::Space<Rep>;

    // The state, field by field in the order of its stored form.
    struct State {
        Rep representation;
        std::uint64_t initial_points = 0;
        Acquisition acquisition;
        model::gp::Kernel kernel = model::gp::Kernel::Matern52;
        model::gp::Noise noise;
        Output output = Output::Standardize;
        std::uint64_t raw_samples = 0;
        std::uint64_t acquisition_starts = 0;
        std::uint64_t hyperparameter_starts = 0;
        std::uint64_t batch = 1;
        Fantasy fantasy;
        fitness::Objective objective = fitness::Objective::Minimize;
        std::uint64_t seed = 0;
        std::vector<Genome> design_points;
        Population population;
        std::optional<std::uint64_t> constraints;
        std::vector<double> constraint_values;
        std::optional<std::vector<double>> objective_parameters;
        std::vector<std::optional<std::vector<double>>> constraint_parameters;
        std::vector<Individual> pending;
        std::vector<std::size_t> indices;
        bool asked = false;
        bool reevaluating = false;
        std::uint64_t generation = 0;
        std::uint64_t evaluations = 0;
        std::optional<Individual> best;
        std::uint64_t best_generation = 0;
        std::uint64_t best_evaluation = 0;
        std::vector<Genome> excluded_points;
        std::vector<Genome> reserved_points;
        std::uint64_t reserved_count_a = 0;
        std::uint64_t reserved_count_b = 0;
        // The models of the last model-based ask; never stored.
        std::optional<Surrogate> surrogate;
    };

    explicit Bo(State state) : s_(std::move(state)) {}

    // --- the ask/tell contract
    Candidates<Genome> ask();
    Result<void> tell(std::span<const fitness::Fitness> values);
    Result<void> tell_evaluations(std::span<const fitness::Fitness> values, engine::extras::BatchExtras& extras);
    Result<void> prepare(const engine::Provided& provided);
    engine::Wants wants() const noexcept {
        engine::Wants w;
        w.constraint_values = s_.constraints.value_or(0) > 0;
        return w;
    }
    bool is_finished() const noexcept;
    Result<void> reevaluate();

    const Population& population() const noexcept { return s_.population; }
    std::span<const Individual> discarded() const noexcept { return {}; }
    const Individual* best() const noexcept { return s_.best ? &*s_.best : nullptr; }
    std::uint64_t generation() const noexcept { return s_.generation; }
    std::uint64_t evaluations() const noexcept { return s_.evaluations; }
    std::uint64_t best_generation() const noexcept { return s_.best_generation; }
    std::uint64_t best_evaluation() const noexcept { return s_.best_evaluation; }
    fitness::Objective objective() const noexcept { return s_.objective; }
    const State& state() const noexcept { return s_; }

    // --- run-time queries and controls (between generations)
    std::optional<double> acquisition_at(std::span<const double> point) const;
    std::optional<double> probability_of_feasibility_at(std::span<const double> point) const;
    Result<void> set_acquisition(Acquisition acquisition);
    Result<void> set_batch(std::uint64_t batch);
    void set_fantasy(Fantasy fantasy) noexcept { s_.fantasy = fantasy; }
    // The objective's model of the last ask, if any.
    const model::gp::GaussianProcess* surrogate_model() const noexcept {
        return s_.surrogate ? &s_.surrogate->objective_model : nullptr;
    }

    // --- the search space
    // A random genome that is neither evaluated nor in either list.
    std::optional<Genome> random_point(std::uint64_t key, std::uint64_t sub_key, std::span<const Genome> avoid_a,
                                       std::span<const Genome> avoid_b) const;
    // Unit coordinates of a point given as one float per gene (snapped to the lattice there).
    std::vector<double> unit_of(std::span<const double> point) const;

    void write(compact::Writer& w) const;
    static compact::Decoded<Bo> read(compact::Reader& r);

    // The steps of a model-based ask, exposed for tests.
    struct Fitted {
        Surrogate base;
        std::vector<double> start;
        double liar_min, liar_mean, liar_max;
    };
    struct Candidate {
        double value;
        Genome genome;
    };
    std::optional<Fitted> fit();
    std::vector<Candidate> maximize(const Search& search, std::uint64_t k, std::span<const double> start) const;
    std::vector<Candidate> maximize_lattice(const Search& search, std::uint64_t k, std::span<const double> start,
                                            std::span<const Genome> avoid, std::span<const Genome> batch) const;

private:
    void build_ask();
    void model_batch(Fitted&& fitted, std::vector<Genome>& batch);
    static bool consistent(const State& s);
    void random_batch(std::vector<Genome>& batch) const;
    void update_best(std::size_t from);
    bool is_new(const Genome& g, std::span<const Genome> a, std::span<const Genome> b) const;
    rng::StreamRng stream(std::uint64_t purpose) const;

    State s_;
};

using RealBo = Bo<genome::real::Real>;
using IntegerBo = Bo<genome::integer::Integer>;

extern template class Bo<genome::real::Real>;
extern template class Bo<genome::integer::Integer>;
extern template struct BoBuilder<genome::real::Real>;
extern template struct BoBuilder<genome::integer::Integer>;

}  // namespace varnexis::algorithm::bo
