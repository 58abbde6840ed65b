/*
 * Implements real genomes that carry their own step size, and the representation that creates and
 * checks them. AdaptiveReal leaves the gene work to real_ and adds the step: random_genome
 * attaches initial_step_, and validate checks the genes, then the step. AdaptiveReals::read itself
 * tests neither against a representation, so validate is what ties a decoded genome to its bounds.
 */
#include "genome/adaptive.hpp"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "float_text.hpp"

namespace varnexis::genome::adaptive {
namespace {

// NaN fails as well, since x > 0.0 is false for it.
bool positive_finite(double x) { return x > 0.0 && std::isfinite(x); }

}  // namespace

bool operator==(const AdaptiveReals& a, const AdaptiveReals& b) noexcept {
    // The size test comes first so that memcmp stays inside both buffers, and the empty test keeps
    // possibly null data() pointers away from it. Comparing bits makes 0.0 and -0.0 differ.
    return a.genes.size() == b.genes.size() &&
           std::bit_cast<std::uint64_t>(a.step) == std::bit_cast<std::uint64_t>(b.step) &&
           (a.genes.empty() || std::memcmp(a.genes.data(), b.genes.data(), a.genes.size() * sizeof(double)) == 0);
}

std::string AdaptiveReals::debug() const {
    std::string out = "AdaptiveReals { genes: [";
    for (std::size_t i = 0; i < genes.size(); ++i) {
        if (i > 0) out += ", ";
        out += text::debug(genes[i]);
    }
    out += "], step: ";
    out += text::debug(step);
    out += " }";
    return out;
}

compact::Decoded<AdaptiveReals> AdaptiveReals::read(compact::Reader& r) {
    VX_TRY(auto genes, r.f64s());
    VX_TRY(double step, r.f64());
    return AdaptiveReals{std::move(genes), step};
}

Result<AdaptiveReal> AdaptiveReal::make(real::Real real, double initial_step) {
    if (!positive_finite(initial_step))
        return std::unexpected(Error::invalid_setting(
            "initial_step", fmt::format("must be positive and finite, got {}", text::plain(initial_step))));
    return AdaptiveReal(std::move(real), initial_step);
}

AdaptiveReals AdaptiveReal::random_genome(rng::StreamRng& rng) const {
    return AdaptiveReals{real_.random_genome(rng).genes, initial_step_};
}

Result<void> AdaptiveReal::validate(const AdaptiveReals& genome) const {
    VX_TRY_VOID(real_.validate_genes(genome.genes));
    if (!positive_finite(genome.step))
        return std::unexpected(Error::invalid_genome(
            fmt::format("the step size must be positive and finite, got {}", text::plain(genome.step))));
    return {};
}

compact::Decoded<AdaptiveReal> AdaptiveReal::read(compact::Reader& r) {
    VX_TRY(real::Real real, real::Real::read(r));
    VX_TRY(double step, r.f64());
    // Going through make holds decoded steps to the same rule as configured ones.
    auto a = make(std::move(real), step);
    if (!a) return compact::reject();
    return std::move(*a);
}

}  // namespace varnexis::genome::adaptive
