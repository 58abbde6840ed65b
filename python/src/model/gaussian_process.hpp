// The Python class `GaussianProcess`: a Gaussian-process model fitted once,
// at construction, from a JSON description and NumPy arrays, and then only
// queried. The run-control handle hands out the surrogate of a running
// Bayesian optimisation as one of these too.
#pragma once

#include "numpy.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/json.hpp"
#include "model/gp.hpp"
#include "py.hpp"

namespace varnexis_py::model {

// The hyperparameters a description may fix, in value and gene units.
struct GivenHyperparameters {
    double mean = 0.0;
    std::vector<double> length_scales;
    double signal_variance = 1.0;
    double noise_variance = 0.0;
};

// The JSON description of a model: the box, the kernel, the noise and the
// fit's starts and seed; with hyperparameters nothing is fitted.
struct Description {
    std::vector<std::pair<double, double>> bounds;
    varnexis::model::gp::Kernel kernel = varnexis::model::gp::Kernel::Matern52;
    varnexis::model::gp::Noise noise;
    std::uint64_t starts = 0;
    std::uint64_t seed = 0;
    std::optional<GivenHyperparameters> hyperparameters;
};

// Reads the whole text as one description; the error names the key or value
// at fault with its line and column.
config::Read<Description> read_description(std::string_view text);

// A new reference to the class, made once per process.
PyObject* gaussian_process_type();
// A new object holding `model` over `genes` genes; null with the exception set.
py::Ref gaussian_process_object(varnexis::model::gp::GaussianProcess model, std::size_t genes);

}  // namespace varnexis_py::model
