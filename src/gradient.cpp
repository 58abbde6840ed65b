/*
 * Turns a choice of gradient source into a usable one and estimates gradients from extra
 * evaluations. Gradients::resolve settles the source first; for Forward or Central, Stencil::make
 * then takes the bounds and step. After that the order is set_center, write_point for each point,
 * evaluation by the caller, and gradient with the values in the same point order. set_center
 * stores each point together with its offset from the centre, and gradient divides by those stored
 * offsets, so values must come from the centre that was set last. Both types also have a compact
 * stored form, whose read mirrors its write field by field.
 */
#include "gradient.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "float_text.hpp"

namespace varnexis::gradient {

namespace {

constexpr std::string_view kSetting = "gradients";

// A NaN fails the first comparison, so it is refused along with zero, negative and infinite steps.
bool valid_step(double s) noexcept { return s > 0 && std::isfinite(s); }

Error bad_step(double s) {
    return Error::invalid_setting(kSetting, "a finite-difference step must be finite and above 0, got " + text::plain(s));
}

double next_up(double x) noexcept { return std::nextafter(x, std::numeric_limits<double>::infinity()); }
double next_down(double x) noexcept { return std::nextafter(x, -std::numeric_limits<double>::infinity()); }

// The step that the float grid really takes from x towards x + s: never zero,
// so a step smaller than half an ulp still moves to the neighbouring float.
double realised(double x, double s) noexcept {
    // Adding and subtracting x leaves the distance between two representable floats. With x = 1
    // and s = 1e-17 the sum rounds back to 1, e is 0, and the step becomes the gap to the next
    // float, about 2.2e-16. The expression must not be simplified to s, as value-changing float
    // optimisations would do.
    double e = (x + s) - x;
    if (e == 0) e = (s > 0 ? next_up(x) : next_down(x)) - x;
    return e;
}

// Limits v to [lo, hi]; a NaN stays NaN.
double clamp(double v, double lo, double hi) noexcept {
    // Both comparisons are false for a NaN, which is why it falls through to the last return.
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// max(v, 0) where a NaN counts as 0.
double room(double v) noexcept { return v > 0 ? v : 0.0; }

}  // namespace

// An absent step passes, because Stencil::make later fills in the default for the kind.
Result<void> Gradients::validate_step() const {
    if (finite_differences() && step_ && !valid_step(*step_)) return std::unexpected(bad_step(*step_));
    return {};
}

// Forward and Central are kept whatever the fitness function provides, and no cost limit applies
// to them. Auto prefers a supplied gradient, then falls back to forward differences with the
// default step.
Result<Gradients> Gradients::resolve(const engine::Provided& provides, const genome::real::Real& real) const {
    switch (kind_) {
        case Kind::Forward:
        case Kind::Central:
            if (step_ && !valid_step(*step_)) return std::unexpected(bad_step(*step_));
            return *this;
        case Kind::Auto: {
            if (provides.gradient) return supplied();
            // Forward differences need one extra point per variable gene; genes that are not
            // variable cost nothing. The limit is inclusive: 10000 variable genes still resolve to
            // Forward, 10001 give the error.
            const std::uint64_t cost = real.variable_genes().size();
            if (cost <= kAutoForwardLimit) return forward();
            return std::unexpected(Error::invalid_setting(
                kSetting,
                "the fitness function supplies no gradient, and forward differences would cost " +
                    std::to_string(cost) + " evaluations per gradient, above the " +
                    std::to_string(kAutoForwardLimit) +
                    " of `Gradients::Auto`: supply the gradient (`Differentiable`, or `FitnessFunction::provides` "
                    "and `evaluate_with`), or ask for finite differences explicitly (`Gradients::Forward` or "
                    "`Gradients::Central`)"));
        }
        case Kind::Supplied:
            if (provides.gradient) return *this;
            return std::unexpected(Error::invalid_setting(
                kSetting,
                "`Gradients::Supplied`, but the fitness function provides no gradient: supply it (`Differentiable`, "
                "or `FitnessFunction::provides` and `evaluate_with`), or use `Gradients::Auto` or finite "
                "differences"));
    }
    internal_error("a gradient source of no known kind");
}

std::string Gradients::debug() const {
    auto with_step = [this](std::string name) {
        return name + " { step: " + (step_ ? "Some(" + text::debug(*step_) + ")" : std::string("None")) + " }";
    };
    switch (kind_) {
        case Kind::Auto: return "Auto";
        case Kind::Supplied: return "Supplied";
        case Kind::Forward: return with_step("Forward");
        case Kind::Central: return with_step("Central");
    }
    internal_error("a gradient source of no known kind");
}

// Steps compare by bit pattern, so 0.0 and -0.0 differ while a NaN equals an identical NaN. That
// keeps equality in line with what write stores.
bool operator==(const Gradients& a, const Gradients& b) noexcept {
    if (a.kind_ != b.kind_ || a.step_.has_value() != b.step_.has_value()) return false;
    return !a.step_ || std::bit_cast<std::uint64_t>(*a.step_) == std::bit_cast<std::uint64_t>(*b.step_);
}

void Gradients::write(compact::Writer& w) const {
    w.u32(static_cast<std::uint32_t>(kind_));
    // The step is stored only for the two finite-difference kinds; read must test the same
    // condition or it would consume bytes belonging to the next field.
    if (finite_differences()) w.optional_f64(step_);
}

// The step is taken as stored, without a range check here; resolve and Stencil::make refuse a bad
// one when it is used.
compact::Decoded<Gradients> Gradients::read(compact::Reader& r) {
    VX_TRY(std::uint32_t index, r.variant(4));
    Gradients g(static_cast<Kind>(index), std::nullopt);
    if (g.finite_differences()) {
        VX_TRY(g.step_, r.optional_f64());
    }
    return g;
}

// Auto and Supplied are refused, so a caller starting from Auto has to resolve it first and build
// a stencil only if the outcome is Forward or Central.
Result<Stencil> Stencil::make(const genome::real::Real& real, const Gradients& gradients) {
    Stencil s;
    switch (gradients.kind()) {
        case Gradients::Kind::Forward:
        case Gradients::Kind::Central: {
            s.central_ = gradients.kind() == Gradients::Kind::Central;
            auto step = gradients.step();
            if (step && !valid_step(*step)) return std::unexpected(bad_step(*step));
            s.step_ = step ? *step : (s.central_ ? kCentralStep : kForwardStep);
            break;
        }
        case Gradients::Kind::Auto:
        case Gradients::Kind::Supplied:
            return std::unexpected(Error::invalid_setting(
                kSetting, "a stencil needs finite differences, `Gradients::Forward` or `Gradients::Central`, got " +
                              gradients.debug()));
    }
    // Bounds are kept for every gene, whereas points and offsets are kept per variable gene.
    // variable_genes_ maps a position in the latter to a gene index.
    s.bounds_.reserve(real.size());
    for (const auto& b : real.bounds()) s.bounds_.emplace_back(b.min, b.max);
    s.variable_genes_ = real.variable_genes();
    // Zero pairs are placeholders until set_center fills them by index; the empty center_ is what
    // marks the stencil as not yet placed.
    s.points_.assign(s.variable_genes_.size(), Pair{0.0, 0.0});
    s.offsets_.assign(s.variable_genes_.size(), Pair{0.0, 0.0});
    return s;
}

// The size check comes before any member changes, which is what preserves the previous centre on
// failure.
Result<void> Stencil::set_center(std::span<const double> center) {
    if (center.size() != bounds_.size())
        return std::unexpected(Error::invalid_genome("the stencil is for " + std::to_string(bounds_.size()) +
                                                     " genes, the center has " + std::to_string(center.size())));
    center_.assign(center.begin(), center.end());
    for (std::size_t j = 0; j < variable_genes_.size(); ++j) {
        const std::size_t i = variable_genes_[j];
        const double x = center_[i];
        const auto [lo, hi] = bounds_[i];
        const double up = room(hi - x);
        const double down = room(x - lo);
        const double ax = std::fabs(x);
        // The step is relative for large genes and absolute near zero: with a step of 1e-6, x =
        // -250 gives h = 2.5e-4, and x = 0.01 gives h = 1e-6 rather than shrinking towards
        // nothing.
        const double h = (ax > 1 ? ax : 1.0) * step_;
        if (!central_) {
            double s;
            // Upwards is preferred, then downwards; if neither side holds a full h, the step goes
            // all the way to the farther bound. The sign survives in the offset, so a backward
            // step needs no separate formula in gradient.
            if (up >= h) s = h;
            else if (down >= h) s = -h;
            else s = up >= down ? up : -down;
            // The offset is measured from the clamped point, not taken from h, so the later
            // division uses the distance really moved. Forward mode reads only the first of each
            // pair; the second is a copy.
            const double p = clamp(x + realised(x, s), lo, hi);
            points_[j] = {p, p};
            offsets_[j] = {p - x, p - x};
            continue;
        }
        double s1, s2;
        if (up >= h && down >= h) {
            s1 = h;
            s2 = -h;
        } else {
            // Not enough room on one side: both points go to the roomier side and
            // the one-sided second-order formula takes over.
            const double sigma = up >= down ? 1.0 : -1.0;
            // Half the room, because the second point lies twice as far out as the first. At x = 0
            // in [0, 1] the points are h and 2h; with only 1.5h of room they are 0.75h and 1.5h.
            const double half = (up >= down ? up : down) / 2;
            const double hp = h < half ? h : half;
            s1 = sigma * hp;
            s2 = 2 * sigma * hp;
        }
        // When just one float lies between x and the bound, both points can land on that bound,
        // giving equal offsets that gradient has to handle.
        const double p1 = clamp(x + realised(x, s1), lo, hi);
        const double p2 = clamp(x + realised(x, s2), lo, hi);
        points_[j] = {p1, p2};
        offsets_[j] = {p1 - x, p2 - x};
    }
    return {};
}

Result<void> Stencil::write_point(std::size_t index, std::span<double> genome) const {
    if (index >= n_points() || center_.empty())
        return std::unexpected(Error::invalid_genome("no point " + std::to_string(index) + " of a stencil with " +
                                                     std::to_string(n_points()) + " points" +
                                                     (center_.empty() ? " and no center" : "")));
    if (genome.size() != center_.size())
        return std::unexpected(Error::invalid_genome("a point of the stencil has " + std::to_string(center_.size()) +
                                                     " genes, got " + std::to_string(genome.size())));
    // The whole centre is copied each time, so one buffer can be reused for successive points
    // without a gene staying moved from the previous call.
    std::copy(center_.begin(), center_.end(), genome.begin());
    // Central points come in pairs per variable gene: index 5 is the second point of variable gene
    // 2. gradient reads its values in this same layout.
    const std::size_t j = central_ ? index / 2 : index;
    const Pair& p = points_[j];
    genome[variable_genes_[j]] = (central_ && index % 2 == 1) ? p.second : p.first;
    return {};
}

Result<void> Stencil::gradient(std::span<const double> values, std::span<double> gradient, double f0) const {
    // All checks run before the output is touched, so a refused call leaves the caller's gradient
    // as it was.
    if (values.size() != n_points()) return std::unexpected(Error::fitness_count(n_points(), values.size()));
    if (gradient.size() != bounds_.size() || center_.empty())
        return std::unexpected(Error::invalid_genome("the gradient needs a value per gene, " +
                                                     std::to_string(bounds_.size()) + ", got " +
                                                     std::to_string(gradient.size()) +
                                                     (center_.empty() ? ", and the stencil has no center" : "")));
    std::fill(gradient.begin(), gradient.end(), 0.0);
    for (std::size_t j = 0; j < variable_genes_.size(); ++j) {
        const auto [d1, d2] = offsets_[j];
        double g;
        if (!central_) {
            g = (values[j] - f0) / d1;
        } else {
            const double y1 = values[2 * j];
            const double y2 = values[2 * j + 1];
            if (d1 == d2) {
                // Clamping merged the two points: only a forward difference is left.
                g = (y1 - f0) / d1;
            } else {
                // Three points at unequal spacing: exact for quadratics.
                const double w1 = d2 / ((d2 - d1) * d1);
                // With offsets h and -h both weights are 1/(2h), giving (y1 - y2) / (2h). With h
                // and 2h they are 2/h and 1/(2h), and the f0 term completes (4*y1 - y2 - 3*f0) /
                // (2h).
                const double w2 = d1 / ((d2 - d1) * d2);
                g = y1 * w1 - y2 * w2;
                // Skipped for exactly opposite offsets, where f0 has no weight; multiplying an
                // infinite or NaN f0 by zero would otherwise turn the result into NaN.
                if (d1 + d2 != 0) g = g - ((d1 + d2) / (d2 * d1)) * f0;
            }
        }
        gradient[variable_genes_[j]] = g;
    }
    return {};
}

void Stencil::write(compact::Writer& w) const {
    auto pairs = [&w](const std::vector<Pair>& v) {
        w.usize(v.size());
        for (const auto& [a, b] : v) {
            w.f64(a);
            w.f64(b);
        }
    };
    w.boolean(central_);
    w.f64(step_);
    pairs(bounds_);
    w.usize(variable_genes_.size());
    for (auto i : variable_genes_) w.u64(i);
    w.f64s(center_);
    pairs(points_);
    pairs(offsets_);
}

compact::Decoded<Stencil> Stencil::read(compact::Reader& r) {
    auto pairs = [](compact::Reader& rd) {
        return rd.sequence<Pair>([](compact::Reader& x) -> compact::Decoded<Pair> {
            VX_TRY(double a, x.f64());
            VX_TRY(double b, x.f64());
            return Pair{a, b};
        });
    };
    Stencil s;
    VX_TRY(s.central_, r.boolean());
    VX_TRY(s.step_, r.f64());
    VX_TRY(s.bounds_, pairs(r));
    VX_TRY(s.variable_genes_, r.sequence<std::uint64_t>([](compact::Reader& x) { return x.u64(); }));
    VX_TRY(s.center_, r.f64s());
    VX_TRY(s.points_, pairs(r));
    VX_TRY(s.offsets_, pairs(r));
    // A record whose parts disagree would index out of range later; refuse it now.
    if (!valid_step(s.step_)) return compact::reject();
    // An empty centre is valid: it is a stencil stored before set_center was called.
    if (!s.center_.empty() && s.center_.size() != s.bounds_.size()) return compact::reject();
    if (s.points_.size() != s.variable_genes_.size() || s.offsets_.size() != s.variable_genes_.size())
        return compact::reject();
    for (std::size_t k = 0; k < s.variable_genes_.size(); ++k) {
        if (s.variable_genes_[k] >= s.bounds_.size()) return compact::reject();
        // Indices must rise strictly, which also rules out duplicates: 0, 2, 2 is refused at the
        // third entry. A repeated gene would have two sets of points, and gradient would keep only
        // the last estimate.
        if (k > 0 && s.variable_genes_[k] <= s.variable_genes_[k - 1]) return compact::reject();
    }
    return s;
}

}  // namespace varnexis::gradient
