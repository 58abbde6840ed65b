// Neurons shared by every network of the library: the five activation
// functions, and the two fixed-shape networks (multilayer perceptron, Elman)
// whose weights come from outside, typically a real-vector genome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "compact.hpp"
#include "error.hpp"
#include "problems/control.hpp"

namespace varnexis::nn {

// The code is the variant's position; the binding's activation words map onto
// these one to one, in this order.
enum class Activation : std::uint8_t { Identity = 0, Tanh = 1, Sigmoid = 2, Relu = 3, SteepSigmoid = 4 };

inline constexpr std::size_t kActivations = 5;
inline constexpr std::string_view kActivationNames[kActivations] = {"Identity", "Tanh", "Sigmoid", "Relu",
                                                                    "SteepSigmoid"};

double activate(Activation a, double x) noexcept;

constexpr std::string_view name(Activation a) noexcept { return kActivationNames[static_cast<std::size_t>(a)]; }
std::optional<Activation> activation_named(std::string_view name) noexcept;

inline void write_activation(compact::Writer& w, Activation a) { w.variant(static_cast<std::uint32_t>(a)); }
inline compact::Decoded<Activation> read_activation(compact::Reader& r) {
    VX_TRY(std::uint32_t code, r.variant(kActivations));
    return static_cast<Activation>(code);
}

inline constexpr std::uint64_t kMaxSize = std::uint64_t{1} << 24;

// The weight count of a description with the bias counted (absent on
// overflow), checked against the cap shared by both network kinds.
Result<std::uint64_t> check_parameters(std::optional<std::uint64_t> count);

class MlpNetwork;
class ElmanNetwork;

class Mlp {
public:
    static Result<Mlp> make(std::vector<std::size_t> layers, Activation activation);

    void set_output_activation(Activation a) noexcept { output_activation_ = a; }
    void set_bias(bool bias) noexcept { bias_ = bias; }

    std::span<const std::size_t> layers() const noexcept { return layers_; }
    Activation activation() const noexcept { return activation_; }
    Activation output_activation() const noexcept { return output_activation_; }
    bool bias() const noexcept { return bias_; }
    std::size_t inputs() const noexcept { return layers_.front(); }
    std::size_t outputs() const noexcept { return layers_.back(); }
    // With the description's own bias; absent only on overflow.
    std::optional<std::uint64_t> weight_count() const noexcept;

    // The network borrows both the description and the weights.
    Result<MlpNetwork> with(std::span<const double> weights) const;

private:
    Mlp(std::vector<std::size_t> layers, Activation activation) : layers_(std::move(layers)), activation_(activation) {}

    std::vector<std::size_t> layers_;
    Activation activation_;
    Activation output_activation_ = Activation::Identity;
    bool bias_ = true;
};

class Elman {
public:
    static Result<Elman> make(std::size_t inputs, std::size_t hidden, std::size_t outputs, Activation activation);

    void set_output_activation(Activation a) noexcept { output_activation_ = a; }
    void set_bias(bool bias) noexcept { bias_ = bias; }

    std::size_t inputs() const noexcept { return inputs_; }
    std::size_t hidden() const noexcept { return hidden_; }
    std::size_t outputs() const noexcept { return outputs_; }
    Activation activation() const noexcept { return activation_; }
    Activation output_activation() const noexcept { return output_activation_; }
    bool bias() const noexcept { return bias_; }
    std::optional<std::uint64_t> weight_count() const noexcept;

    Result<ElmanNetwork> with(std::span<const double> weights) const;

private:
    Elman(std::size_t inputs, std::size_t hidden, std::size_t outputs, Activation activation)
        : inputs_(inputs), hidden_(hidden), outputs_(outputs), activation_(activation) {}

    std::size_t inputs_, hidden_, outputs_;
    Activation activation_;
    Activation output_activation_ = Activation::Identity;
    bool bias_ = true;
};

class MlpNetwork final : public problems::control::Policy {
public:
    // Sizes are the caller's duty: a mismatch aborts.
    void forward(std::span<const double> inputs, std::span<double> outputs);
    void act(std::span<const double> observation, std::span<double> action) override { forward(observation, action); }

private:
    friend class Mlp;
    MlpNetwork(const Mlp& mlp, std::span<const double> weights, std::size_t widest)
        : mlp_(&mlp), weights_(weights), a_(widest, 0.0), b_(widest, 0.0) {}

    const Mlp* mlp_;
    std::span<const double> weights_;
    std::vector<double> a_, b_;
};

class ElmanNetwork final : public problems::control::Policy {
public:
    void forward(std::span<const double> inputs, std::span<double> outputs);
    void act(std::span<const double> observation, std::span<double> action) override { forward(observation, action); }
    void reset() override;

    std::span<const double> state() const noexcept { return state_; }

private:
    friend class Elman;
    ElmanNetwork(const Elman& elman, std::span<const double> weights)
        : elman_(&elman), weights_(weights), state_(elman.hidden(), 0.0), scratch_(elman.hidden(), 0.0) {}

    const Elman* elman_;
    std::span<const double> weights_;
    std::vector<double> state_, scratch_;
};

}  // namespace varnexis::nn
