// The settings records of the single-population algorithms: differential
// evolution, the evolution strategies, the swarm, the simplex and gradient
// methods with their staged continuation, Bayesian optimisation and NEAT.
//
// Each record is read from what its algorithm object holds beside "type" (an
// object of its keys, or the array of its values after the kind) by its
// `read`. The readers check JSON kinds and integer ranges only: every absent
// or null optional setting stays absent, and defaults and range checks are the
// run builders' business.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "config/boxed.hpp"
#include "config/choices.hpp"
#include "config/frame.hpp"
#include "config/record.hpp"
#include "config/vocabulary.hpp"

namespace varnexis_py::config {

struct Algorithm;

// ---- differential evolution

struct De {
    std::optional<std::uint64_t> population_size;
    std::optional<std::uint64_t> seed;
    std::optional<std::uint64_t> l_shade;  // evaluations over which the population shrinks to 4
    std::optional<DeStrategy> strategy;
    std::optional<DeControl> control;
    std::optional<DeRestarts> restarts;
    std::optional<bool> parallel_breeding;

    static Read<De> read(const BufferedValue& settings);
    bool operator==(const De&) const = default;
};

// ---- evolution strategies and the swarm

struct Es {
    std::uint64_t parents = 0;
    std::uint64_t offspring = 0;
    std::optional<Recombination> recombination;
    std::optional<std::uint64_t> rho;
    std::optional<EsSelection> selection;
    std::optional<StepSizes> step_sizes;
    std::optional<double> initial_step;
    std::optional<bool> parallel_breeding;
    std::optional<std::uint64_t> seed;

    static Read<Es> read(const BufferedValue& settings);
    bool operator==(const Es&) const = default;
};

struct Cmaes {
    std::optional<std::uint64_t> population_size;
    std::optional<std::uint64_t> seed;
    std::optional<Restarts> restarts;
    std::optional<double> initial_step;  // in coordinates where each gene's range spans 1
    std::optional<Covariance> covariance;
    std::optional<double> min_step;

    static Read<Cmaes> read(const BufferedValue& settings);
    bool operator==(const Cmaes&) const = default;
};

struct Pso {
    std::optional<std::uint64_t> population_size;
    std::optional<std::uint64_t> seed;
    std::optional<std::uint64_t> ring;  // neighbours on either side; absent: the whole swarm

    static Read<Pso> read(const BufferedValue& settings);
    bool operator==(const Pso&) const = default;
};

// The rule that moves the mean of OpenEs along its estimated gradient.
// (The kinds of the tagged records carry no member initialisers: the records
// are built with every value set.)
struct Optimizer {
    static constexpr const TaggedSpec& spec = optimizer_spec;

    struct Adam {
        double learning_rate, beta1, beta2;
        bool operator==(const Adam&) const = default;
    };
    struct Sgd {
        double learning_rate, momentum;
        bool operator==(const Sgd&) const = default;
    };

    using Kind = std::variant<Adam, Sgd>;
    Kind kind;

    static Read<Optimizer> read_kind(std::size_t kind, const BufferedValue& settings);
    VARNEXIS_TAGGED_RECORD_MEMBERS(Optimizer)
};

struct OpenEs {
    std::uint64_t population_size = 0;
    std::optional<double> sigma;
    std::optional<Optimizer> optimizer;
    std::optional<double> weight_decay;
    std::optional<bool> evaluate_mean;
    std::optional<std::vector<double>> initial_mean;
    std::optional<bool> parallel_breeding;
    std::optional<std::uint64_t> seed;

    static Read<OpenEs> read(const BufferedValue& settings);
    bool operator==(const OpenEs&) const = default;
};

// ---- simplex and gradient methods

struct NelderMead {
    std::optional<NelderMeadCoefficients> coefficients;
    std::optional<double> initial_step;           // relative to each gene's scale
    std::optional<double> initial_step_absolute;  // in gene units; wins over initial_step
    std::optional<double> tolerance;
    std::optional<std::uint64_t> restarts;
    std::optional<bool> speculative;
    std::optional<std::vector<double>> initial_genome;
    std::optional<std::uint64_t> seed;

    static Read<NelderMead> read(const BufferedValue& settings);
    bool operator==(const NelderMead&) const = default;
};

// The step rule of first-order descent.
struct FirstOrderStep {
    static constexpr const TaggedSpec& spec = first_order_step_spec;

    struct Gradient {
        double learning_rate;
        bool operator==(const Gradient&) const = default;
    };
    struct Momentum {
        double learning_rate, momentum;
        bool operator==(const Momentum&) const = default;
    };
    struct Nesterov {
        double learning_rate, momentum;
        bool operator==(const Nesterov&) const = default;
    };
    struct Adam {
        std::optional<double> learning_rate, beta1, beta2, epsilon;
        bool operator==(const Adam&) const = default;
    };
    struct Adamw {
        std::optional<double> learning_rate, beta1, beta2, epsilon;
        double weight_decay;
        bool operator==(const Adamw&) const = default;
    };

    using Kind = std::variant<Gradient, Momentum, Nesterov, Adam, Adamw>;
    Kind kind;

    static Read<FirstOrderStep> read_kind(std::size_t kind, const BufferedValue& settings);
    VARNEXIS_TAGGED_RECORD_MEMBERS(FirstOrderStep)
};

struct FirstOrder {
    FirstOrderStep step;
    std::optional<GradientSource> gradients;
    std::optional<double> difference_step;
    std::optional<double> gradient_tolerance;
    std::optional<double> step_tolerance;
    std::optional<std::uint64_t> restarts;
    std::optional<std::vector<double>> initial_genome;
    std::optional<std::uint64_t> seed;

    static Read<FirstOrder> read(const BufferedValue& settings);
    bool operator==(const FirstOrder&) const = default;
};

struct Mma {
    std::optional<MmaMethod> method;
    std::optional<double> asymptote_initial;
    std::optional<double> asymptote_decrease;
    std::optional<double> asymptote_increase;
    std::optional<double> move_limit;
    std::optional<double> constraint_cost;
    std::optional<double> kkt_tolerance;
    std::optional<double> step_tolerance;
    std::optional<bool> restoration;
    std::optional<bool> parallel_sums;
    std::optional<std::vector<double>> initial_genome;
    std::optional<std::uint64_t> seed;

    static Read<Mma> read(const BufferedValue& settings);
    bool operator==(const Mma&) const = default;
};

struct Lbfgsb {
    std::optional<std::uint64_t> memory;  // correction pairs
    std::optional<GradientSource> gradients;
    std::optional<double> difference_step;
    std::optional<double> gradient_tolerance;
    std::optional<double> function_tolerance;
    std::optional<std::uint64_t> max_line_search;
    std::optional<std::uint64_t> restarts;
    std::optional<bool> keep_pairs;
    std::optional<std::vector<double>> initial_genome;
    std::optional<std::uint64_t> seed;

    static Read<Lbfgsb> read(const BufferedValue& settings);
    bool operator==(const Lbfgsb&) const = default;
};

// A gradient method run through a sequence of stages. Any algorithm reads
// here, a continuation too; the run builders take only the gradient methods.
struct Continuation {
    Boxed<Algorithm> algorithm;
    std::uint64_t stages = 0;
    std::optional<std::uint64_t> generations;  // per stage; absent: until the method converges
    std::optional<Keep> keep;

    static Read<Continuation> read(const BufferedValue& settings);
    bool operator==(const Continuation&) const = default;
};

// ---- Bayesian optimisation

struct Acquisition {
    static constexpr const TaggedSpec& spec = acquisition_spec;

    struct ExpectedImprovement {
        bool operator==(const ExpectedImprovement&) const = default;
    };
    struct LogExpectedImprovement {
        bool operator==(const LogExpectedImprovement&) const = default;
    };
    struct ProbabilityOfImprovement {
        double xi;  // the margin to improve by
        bool operator==(const ProbabilityOfImprovement&) const = default;
    };
    struct UpperConfidenceBound {
        double beta;  // the exploration weight
        bool operator==(const UpperConfidenceBound&) const = default;
    };

    using Kind =
        std::variant<ExpectedImprovement, LogExpectedImprovement, ProbabilityOfImprovement, UpperConfidenceBound>;
    Kind kind;

    static Read<Acquisition> read_kind(std::size_t kind, const BufferedValue& settings);
    VARNEXIS_TAGGED_RECORD_MEMBERS(Acquisition)
};

struct NoiseConfig {
    static constexpr const TaggedSpec& spec = noise_spec;

    struct Fixed {
        double variance;
        bool operator==(const Fixed&) const = default;
    };
    struct Learned {
        double min;  // the least variance the fit may reach
        bool operator==(const Learned&) const = default;
    };

    using Kind = std::variant<Fixed, Learned>;
    Kind kind;

    static Read<NoiseConfig> read_kind(std::size_t kind, const BufferedValue& settings);
    VARNEXIS_TAGGED_RECORD_MEMBERS(NoiseConfig)
};

struct Bo {
    std::optional<std::uint64_t> initial_points;
    std::optional<std::vector<std::vector<double>>> initial_genomes;
    std::optional<Acquisition> acquisition;
    std::optional<KernelName> kernel;
    std::optional<NoiseConfig> noise;
    std::optional<BoOutput> output;
    std::optional<std::uint64_t> raw_samples;
    std::optional<std::uint64_t> acquisition_starts;
    std::optional<std::uint64_t> hyperparameter_starts;
    std::optional<std::uint64_t> batch;
    std::optional<BoFantasy> fantasy;
    std::optional<std::uint64_t> seed;

    static Read<Bo> read(const BufferedValue& settings);
    bool operator==(const Bo&) const = default;
};

// ---- neuroevolution

}  // namespace varnexis_py::config

namespace varnexis_py::networks {
// The activation functions of network nodes, by word.
enum class ActivationName : std::uint8_t { Identity, Tanh, Sigmoid, Relu, SteepSigmoid };
}  // namespace varnexis_py::networks

namespace varnexis_py::config {

using networks::ActivationName;
template <>
struct WordsOf<ActivationName> {
    static constexpr const WordList& list = activation_name_words;
};

struct Neat {
    std::optional<std::uint64_t> population_size;
    std::optional<std::array<double, 4>> compatibility;  // c1, c2, c3, threshold
    std::optional<std::array<double, 2>> weight_mutation;
    std::optional<std::array<double, 2>> weight_deviations;
    std::optional<std::array<double, 2>> structural_mutation;
    std::optional<std::array<double, 3>> reproduction;
    std::optional<std::pair<std::uint64_t, double>> selection;  // elite species size, survival fraction
    std::optional<std::uint64_t> stagnation;
    std::optional<ActivationName> activation;
    std::optional<bool> feed_forward;
    std::optional<NeatInitial> initial;
    std::optional<NeatSharing> sharing;
    std::optional<std::uint64_t> seed;

    static Read<Neat> read(const BufferedValue& settings);
    bool operator==(const Neat&) const = default;
};

}  // namespace varnexis_py::config
