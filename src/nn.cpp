/*
 * Validates the shapes of two kinds of fixed-size networks, binds them to flat weight vectors and
 * evaluates them. A description is built by make, may have its bias and output activation changed,
 * and then yields a network through with, which demands exactly the number of weights that the
 * shape implies. Evaluation walks the weights row by row, one row per neuron, so the counting
 * functions and the forward methods must agree on the layout. The network keeps a pointer to its
 * description and a view of the weights, so both must outlive it.
 */
#include "nn.hpp"

#include <algorithm>
#include <string>

#include "math.hpp"

namespace varnexis::nn {

double activate(Activation a, double x) noexcept {
    switch (a) {
        case Activation::Identity: return x;
        case Activation::Tanh: return math::tanh(x);
        case Activation::Sigmoid: return 1.0 / (math::exp(-x) + 1.0);
        // Only a value below zero is cut: -0.0 and NaN pass unchanged.
        case Activation::Relu: return x < 0 ? 0.0 : x;
        case Activation::SteepSigmoid: return 1.0 / (math::exp(x * -4.9) + 1.0);
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; it then acts as
    // Identity.
    return x;
}

std::optional<Activation> activation_named(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kActivations; ++i)
        if (kActivationNames[i] == name) return static_cast<Activation>(i);
    return std::nullopt;
}

namespace {

// Absence stands for overflow here and in checked_add, so that a wrapped, deceptively small count
// can't pass the cap in check_parameters.
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}
std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// Each neuron owns one weight per neuron of the layer before it, plus b for the bias. Layers {3,
// 4, 2} with b = 1 give (3 + 1) * 4 + (4 + 1) * 2 = 26. Fewer than two layers give 0.
std::optional<std::uint64_t> mlp_count(std::span<const std::size_t> layers, std::uint64_t b) {
    std::uint64_t total = 0;
    for (std::size_t k = 1; k < layers.size(); ++k) {
        auto row = checked_add(layers[k - 1], b);
        if (!row) return std::nullopt;
        auto layer = checked_mul(*row, layers[k]);
        if (!layer) return std::nullopt;
        auto sum = checked_add(total, *layer);
        if (!sum) return std::nullopt;
        total = *sum;
    }
    return total;
}

// A hidden row covers the inputs, the previous hidden state and the bias; an output row covers the
// hidden values and the bias. With in = 2, hidden = 3, out = 1 and b = 1 that is 3 * 6 + 1 * 4 =
// 22.
std::optional<std::uint64_t> elman_count(std::uint64_t in, std::uint64_t hidden, std::uint64_t out, std::uint64_t b) {
    auto row = checked_add(in, hidden);
    if (!row) return std::nullopt;
    row = checked_add(*row, b);
    if (!row) return std::nullopt;
    auto first = checked_mul(hidden, *row);
    if (!first) return std::nullopt;
    auto out_row = checked_add(hidden, b);
    if (!out_row) return std::nullopt;
    auto second = checked_mul(out, *out_row);
    if (!second) return std::nullopt;
    return checked_add(*first, *second);
}

Result<void> check_size(std::string_view setting, std::size_t size) {
    if (size == 0) return std::unexpected(Error::invalid_setting(setting, "must be at least 1, got 0"));
    if (size > kMaxSize)
        return std::unexpected(Error::invalid_setting(
            setting, "must be at most " + std::to_string(kMaxSize) + " (2^24), got " + std::to_string(size)));
    return {};
}

// One neuron: the products in index order, then the bias, then the activation.
inline double neuron(const double* row, std::span<const double> in, std::size_t n, bool bias, Activation a) {
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s = s + row[i] * in[i];
    // The bias weight follows the n input weights, so a row is n + 1 long with a bias and n
    // without; callers must step between rows by the same length.
    if (bias) s = s + row[n];
    return activate(a, s);
}

}  // namespace

Result<std::uint64_t> check_parameters(std::optional<std::uint64_t> count) {
    // An absent count has overflowed and is therefore above the cap too, so both cases share one
    // error. Exactly 16777216 passes.
    if (!count || *count > kMaxSize)
        return std::unexpected(
            Error::invalid_setting("layers", "the network must have at most 16777216 (2^24) weights"));
    return *count;
}

Result<Mlp> Mlp::make(std::vector<std::size_t> layers, Activation activation) {
    if (layers.size() < 2)
        return std::unexpected(Error::invalid_setting(
            "layers", "must have an input and an output layer, got " + std::to_string(layers.size()) + " layers"));
    for (std::size_t size : layers) VX_TRY_VOID(check_size("layers", size));
    // Counted with the bias although set_bias may later turn it off: that only lowers the count,
    // so the cap holds for either setting.
    VX_TRY_VOID(check_parameters(mlp_count(layers, 1)));
    return Mlp(std::move(layers), activation);
}

std::optional<std::uint64_t> Mlp::weight_count() const noexcept { return mlp_count(layers_, bias_ ? 1 : 0); }

Result<MlpNetwork> Mlp::with(std::span<const double> weights) const {
    // Uses the bias setting of this moment. Since forward reads the setting again through the
    // pointer, it must not change while the network is in use: {3, 4, 2} needs 26 weights with a
    // bias but 20 without.
    auto count = weight_count();
    if (!count || *count != weights.size())
        return std::unexpected(Error::invalid_genome("expected " + std::to_string(count.value_or(0)) +
                                                     " weights, got " + std::to_string(weights.size())));
    // The input layer is left out because forward reads it straight from the caller's span.
    std::size_t widest = 0;
    for (std::size_t k = 1; k < layers_.size(); ++k) widest = std::max(widest, layers_[k]);
    return MlpNetwork(*this, weights, widest);
}

Result<Elman> Elman::make(std::size_t inputs, std::size_t hidden, std::size_t outputs, Activation activation) {
    VX_TRY_VOID(check_size("inputs", inputs));
    VX_TRY_VOID(check_size("hidden", hidden));
    VX_TRY_VOID(check_size("outputs", outputs));
    VX_TRY_VOID(check_parameters(elman_count(inputs, hidden, outputs, 1)));
    return Elman(inputs, hidden, outputs, activation);
}

std::optional<std::uint64_t> Elman::weight_count() const noexcept {
    return elman_count(inputs_, hidden_, outputs_, bias_ ? 1 : 0);
}

Result<ElmanNetwork> Elman::with(std::span<const double> weights) const {
    auto count = weight_count();
    if (!count || *count != weights.size())
        return std::unexpected(Error::invalid_genome("expected " + std::to_string(count.value_or(0)) +
                                                     " weights, got " + std::to_string(weights.size())));
    return ElmanNetwork(*this, weights);
}

// Hidden layers alternate between two buffers, while the last layer writes directly into outputs.
// The outputs must not overlap the inputs: with two layers, every neuron reads the inputs after
// earlier results have been written.
void MlpNetwork::forward(std::span<const double> inputs, std::span<double> outputs) {
    const auto layers = mlp_->layers();
    if (inputs.size() != layers.front()) internal_error("the network's inputs");
    if (outputs.size() != layers.back()) internal_error("the network's outputs");
    const bool bias = mlp_->bias();
    const std::size_t b = bias ? 1 : 0;
    const double* w = weights_.data();
    std::span<const double> in = inputs;
    double* cur = a_.data();
    double* other = b_.data();
    for (std::size_t k = 1; k < layers.size(); ++k) {
        const bool last = k + 1 == layers.size();
        const Activation act = last ? mlp_->output_activation() : mlp_->activation();
        const std::size_t width = layers[k - 1], row = width + b;
        double* out = last ? outputs.data() : cur;
        for (std::size_t j = 0; j < layers[k]; ++j) out[j] = neuron(w + j * row, in, width, bias, act);
        w += layers[k] * row;
        // The layer just written becomes the next input, and the swap keeps the next hidden layer
        // from overwriting it while it is being read.
        if (!last) {
            in = std::span<const double>(cur, layers[k]);
            std::swap(cur, other);
        }
    }
}

void ElmanNetwork::forward(std::span<const double> inputs, std::span<double> outputs) {
    const std::size_t n_in = elman_->inputs(), n_h = elman_->hidden(), n_out = elman_->outputs();
    if (inputs.size() != n_in) internal_error("the network's inputs");
    if (outputs.size() != n_out) internal_error("the network's outputs");
    const bool bias = elman_->bias();
    const std::size_t b = bias ? 1 : 0;
    const double* w = weights_.data();
    const std::size_t hidden_row = n_in + n_h + b;
    for (std::size_t j = 0; j < n_h; ++j) {
        const double* row = w + j * hidden_row;
        double s = 0.0;
        for (std::size_t i = 0; i < n_in; ++i) s = s + row[i] * inputs[i];
        for (std::size_t i = 0; i < n_h; ++i) s = s + row[n_in + i] * state_[i];
        if (bias) s = s + row[n_in + n_h];
        // Goes to scratch_ because the remaining hidden neurons still need the previous step's
        // state_.
        scratch_[j] = activate(elman_->activation(), s);
    }
    w += n_h * hidden_row;
    // The outputs see the new hidden values, not the state from the previous call.
    for (std::size_t i = 0; i < n_out; ++i)
        outputs[i] = neuron(w + i * (n_h + b), scratch_, n_h, bias, elman_->output_activation());
    std::copy(scratch_.begin(), scratch_.end(), state_.begin());
}

// Restores the state of a new network, for the start of an independent sequence. scratch_ needs no
// clearing, as forward fills it before reading it.
void ElmanNetwork::reset() { std::fill(state_.begin(), state_.end(), 0.0); }

}  // namespace varnexis::nn
