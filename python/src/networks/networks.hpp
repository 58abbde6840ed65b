// Fixed-topology networks for Python: the JSON network description, the
// validated description it builds, and the Python classes Network and Policy.
// A Policy drives the control tasks natively: a described network with its
// weights, or a compiled NEAT network with an affine action mapping.
#pragma once

#include "numpy.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <type_traits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/json.hpp"
#include "neat/network.hpp"
#include "nn.hpp"
#include "problems/control.hpp"
#include "py.hpp"

namespace varnexis_py::networks {

// A validated description: a perceptron or an Elman network.
class Description {
public:
    // Reads the JSON text and builds it; the message the user sees otherwise.
    static std::expected<Description, std::string> parse(std::string_view text);
    // The description inside a larger record: the reader's error, or the
    // built description or its constructor's message.
    static config::Read<std::expected<Description, std::string>> read(const config::BufferedValue& value);

    std::size_t inputs() const noexcept;
    std::size_t outputs() const noexcept;
    std::uint64_t parameters() const noexcept;
    bool is_mlp() const noexcept { return std::holds_alternative<varnexis::nn::Mlp>(kind_); }

    // Every row of `inputs` (rows of the input count) into its row of
    // `outputs` with one network object; the weight-count message otherwise.
    std::expected<void, std::string> forward(std::span<const double> weights, std::span<const double> inputs,
                                             std::span<double> outputs) const;

    // Makes a fresh network object from the description and the weights and
    // calls f once with it as a policy; the weight-count or core message otherwise.
    template <class F>
    auto with_policy(std::span<const double> weights, F&& f) const
        -> std::expected<std::invoke_result_t<F&, varnexis::problems::control::Policy&>, std::string> {
        if (weights.size() != parameters())
            return std::unexpected(weight_count_message(weights.size()));
        return std::visit(
            [&](const auto& description)
                -> std::expected<std::invoke_result_t<F&, varnexis::problems::control::Policy&>, std::string> {
                auto network = description.with(weights);
                if (!network) return std::unexpected(core_message(network.error()));
                return f(static_cast<varnexis::problems::control::Policy&>(*network));
            },
            kind_);
    }

    using Kind = std::variant<varnexis::nn::Mlp, varnexis::nn::Elman>;
    explicit Description(Kind kind) : kind_(std::move(kind)) {}

private:
    std::string weight_count_message(std::size_t given) const;
    static std::string core_message(const varnexis::Error& error);
    Kind kind_;
};

// A compiled NEAT network under its action mapping.
struct NeatDriver {
    std::variant<varnexis::neat::network::FeedForward, varnexis::neat::network::Recurrent> evaluator;
    std::size_t inputs = 0;
    std::size_t outputs = 0;
    double scale = 1.0;
    double offset = 0.0;
};

struct WeightsDriver {
    Description network;
    std::vector<double> weights;
};

using Driver = std::variant<WeightsDriver, NeatDriver>;

// The driver of a Policy object, or null when `object` is no Policy.
const Driver* driver_of(PyObject* object);

// A NEAT evaluator as a control policy: the evaluator's outputs mapped to
// actions by scale x output + offset.
class Mapped final : public varnexis::problems::control::Policy {
public:
    explicit Mapped(NeatDriver& driver) : d_(&driver) {}
    void act(std::span<const double> observation, std::span<double> action) override;
    void reset() override;

private:
    NeatDriver* d_;
};

// Runs f with the driver as a policy: f's result or a message.
template <class F>
auto act(Driver& driver, F&& f)
    -> std::expected<std::invoke_result_t<F&, varnexis::problems::control::Policy&>, std::string> {
    if (auto* w = std::get_if<WeightsDriver>(&driver)) return w->network.with_policy(w->weights, f);
    Mapped mapped(std::get<NeatDriver>(driver));
    return f(static_cast<varnexis::problems::control::Policy&>(mapped));
}

// The counts the driver observes and acts with.
std::size_t driver_inputs(const Driver& driver) noexcept;
std::size_t driver_outputs(const Driver& driver) noexcept;

PyObject* network_type();
PyObject* policy_type();

// A new Policy holding the driver; null with the exception set.
py::Ref policy_object(Driver driver);

}  // namespace varnexis_py::networks
