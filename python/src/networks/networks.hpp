// Fixed-topology networks for Python: the JSON network description, the
// validated description it builds, and the Python classes Network and Policy.
// A Policy drives the control tasks natively: a described network with its
// weights, or a compiled NEAT network with an affine action mapping.
#pragma once

#include "numpy.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "neat/network.hpp"
#include "nn.hpp"
#include "py.hpp"

namespace varnexis_py::networks {

// A validated description: a perceptron or an Elman network.
class Description {
public:
    // Reads the JSON text and builds it; the message the user sees otherwise.
    static std::expected<Description, std::string> parse(std::string_view text);

    std::size_t inputs() const noexcept;
    std::size_t outputs() const noexcept;
    std::uint64_t parameters() const noexcept;
    bool is_mlp() const noexcept { return std::holds_alternative<varnexis::nn::Mlp>(kind_); }

    // Every row of `inputs` (rows of the input count) into its row of
    // `outputs` with one network object; the weight-count message otherwise.
    std::expected<void, std::string> forward(std::span<const double> weights, std::span<const double> inputs,
                                             std::span<double> outputs) const;

private:
    using Kind = std::variant<varnexis::nn::Mlp, varnexis::nn::Elman>;
    explicit Description(Kind kind) : kind_(std::move(kind)) {}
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

PyObject* network_type();
PyObject* policy_type();

// A new Policy holding the driver; null with the exception set.
py::Ref policy_object(Driver driver);

}  // namespace varnexis_py::networks
