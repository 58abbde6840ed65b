// The surrogate model the control handle hands out: a copy of a Gaussian
// process, with the gene count of the genome it was fitted over. Apart from
// the optimiser's header so that the handle's own unit stays light.
#pragma once

#include <cstddef>
#include <utility>

#include "control/slot.hpp"
#include "model/gp.hpp"

namespace varnexis_py::control {

struct GpModel final : Model {
    varnexis::model::gp::GaussianProcess model;
    std::size_t genes = 0;
    GpModel(varnexis::model::gp::GaussianProcess m, std::size_t g) : model(std::move(m)), genes(g) {}
};

}  // namespace varnexis_py::control
