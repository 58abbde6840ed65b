// Where the gradient of a gradient method comes from, and the finite-difference
// stencil that estimates it from extra evaluations around a centre point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "compact.hpp"
#include "engine/extras.hpp"
#include "error.hpp"
#include "genome/real.hpp"

namespace varnexis::gradient {

// The cost, in evaluations per gradient, above which `Auto` refuses to pick
// forward differences on its own.
inline constexpr std::uint64_t kAutoForwardLimit = 10000;
// sqrt(eps): balances truncation against rounding for forward differences.
inline constexpr double kForwardStep = 1.4901161193847656e-08;
// cbrt(eps): the same balance for central differences.
inline constexpr double kCentralStep = 6.0554544523933395e-06;

class Gradients {
public:
    // Declaration order is the stored variant index.
    enum class Kind : std::uint8_t { Auto = 0, Supplied = 1, Forward = 2, Central = 3 };

    static Gradients automatic() noexcept { return Gradients(Kind::Auto, std::nullopt); }
    static Gradients supplied() noexcept { return Gradients(Kind::Supplied, std::nullopt); }
    static Gradients forward(std::optional<double> step = std::nullopt) noexcept {
        return Gradients(Kind::Forward, step);
    }
    static Gradients central(std::optional<double> step = std::nullopt) noexcept {
        return Gradients(Kind::Central, step);
    }

    Gradients() noexcept = default;  // Auto

    Kind kind() const noexcept { return kind_; }
    // The relative step of Forward and Central; absent means the stencil's default.
    std::optional<double> step() const noexcept { return step_; }
    bool finite_differences() const noexcept { return kind_ == Kind::Forward || kind_ == Kind::Central; }
    // Refuses a finite-difference step that is present but not positive and finite.
    Result<void> validate_step() const;

    // The concrete source for a fitness function that declares `provides` over
    // `real`: Supplied, Forward or Central, never Auto.
    Result<Gradients> resolve(const engine::Provided& provides, const genome::real::Real& real) const;

    // "Auto", "Supplied", "Forward { step: None }", "Central { step: Some(1e-5) }".
    std::string debug() const;

    void write(compact::Writer& w) const;
    static compact::Decoded<Gradients> read(compact::Reader& r);

    friend bool operator==(const Gradients& a, const Gradients& b) noexcept;

private:
    Gradients(Kind kind, std::optional<double> step) noexcept : kind_(kind), step_(step) {}

    Kind kind_ = Kind::Auto;
    std::optional<double> step_;
};

// One or two points per variable gene around a centre, kept inside the gene's
// bounds, and the gradient from their values. The points are recomputed only by
// `set_center`; writing points and forming the gradient only read.
class Stencil {
public:
    using Pair = std::pair<double, double>;

    static Result<Stencil> make(const genome::real::Real& real, const Gradients& gradients);

    // Places the stencil around `center` (one value per gene). On failure the
    // previous centre stays.
    Result<void> set_center(std::span<const double> center);
    // Writes point `index` into `genome`: the centre with one gene moved.
    Result<void> write_point(std::size_t index, std::span<double> genome) const;
    // `values` holds the values of points 0 .. n_points-1 in order, `f0` the value
    // at the centre; writes one entry per gene (0 for genes that are not variable).
    Result<void> gradient(std::span<const double> values, std::span<double> gradient, double f0) const;

    bool central() const noexcept { return central_; }
    double step() const noexcept { return step_; }
    std::size_t genes() const noexcept { return bounds_.size(); }
    std::size_t n_points() const noexcept { return central_ ? 2 * variable_genes_.size() : variable_genes_.size(); }
    const std::vector<Pair>& bounds() const noexcept { return bounds_; }
    const std::vector<std::uint64_t>& variable_genes() const noexcept { return variable_genes_; }
    bool has_center() const noexcept { return !center_.empty(); }
    const std::vector<double>& center() const noexcept { return center_; }
    const std::vector<Pair>& points() const noexcept { return points_; }
    const std::vector<Pair>& offsets() const noexcept { return offsets_; }

    void write(compact::Writer& w) const;
    static compact::Decoded<Stencil> read(compact::Reader& r);

    friend bool operator==(const Stencil&, const Stencil&) = default;

private:
    Stencil() = default;

    bool central_ = false;
    double step_ = kForwardStep;
    std::vector<Pair> bounds_;
    std::vector<std::uint64_t> variable_genes_;
    std::vector<double> center_;
    std::vector<Pair> points_;
    std::vector<Pair> offsets_;
};

}  // namespace varnexis::gradient
