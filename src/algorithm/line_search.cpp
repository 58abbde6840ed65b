/*
 * Runs a step search as a state machine that advances by one evaluation per call. `make` validates
 * the input and seeds the state; `tell` then tests the new point against the stopping rules,
 * derives the next trial from the best, other and new points by interpolation, and forces it into
 * the caps and step bounds. Non-finite results go to `after_failed_evaluation`, which tightens a
 * cap and leaves both stored points alone. Every end passes through `finish`, whose stored outcome
 * answers later calls. The write and read pairs must keep the same field order, or a saved search
 * cannot resume.
 */
#include "algorithm/line_search.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "float_text.hpp"

namespace varnexis::algorithm::line_search {
namespace {

Error refuse(std::string_view setting, std::string reason) {
    return Error::invalid_setting(setting, std::move(reason));
}

bool finite(double v) noexcept { return std::isfinite(v); }

// The minimiser of the cubic through (s0, v0, d0) and (s1, v1, d1), as
// v0 + c·τ + B·τ² + A·τ³ on τ ∈ [0, 1], computed on scaled coefficients so
// that no product overflows.
struct Cubic {
    // Stays false when all coefficients are zero or the step is not finite; callers then fall back
    // on a simpler step.
    bool usable = false;
    double step = 0.0;
    double discriminant = 0.0;  // before raising to 0
    double a = 0.0;
};

Cubic cubic(double s0, double v0, double d0, double s1, double v1, double d1) noexcept {
    Cubic out;
    const double h = s1 - s0;
    const double delta = v1 - v0;
    const double c = d0 * h;
    const double a = (d1 * h + c) - 2.0 * delta;
    const double b = (3.0 * delta - 2.0 * c) - d1 * h;
    // Kept unscaled and in terms of τ, which grows from s0 towards s1, so a positive value means
    // that the cubic rises without bound past s1.
    out.a = a;
    const double sigma = std::max(std::max(std::fabs(b), std::fabs(a)), std::fabs(c));
    if (!(sigma > 0.0) || !finite(sigma)) return out;
    const double as = a / sigma, bs = b / sigma, cs = c / sigma;
    double d = bs * bs - cs * (3.0 * as);
    out.discriminant = d;
    if (d < 0.0) d = 0.0;
    // Both forms give the same root of c + 2bτ + 3aτ²; choosing by the sign of b avoids
    // subtracting nearly equal numbers. For (0, 1, −2) and (2, 1, 2), c = −4, a = 0 and b = 4
    // scale to −1, 0 and 1, so d = 1, τ = 1 / (1 + 1) = 0.5 and the step is 1.
    const double tau = bs >= 0.0 ? -cs / (std::sqrt(d) + bs) : (std::sqrt(d) - bs) / (3.0 * as);
    out.step = h * tau + s0;
    out.usable = finite(out.step);
    return out;
}

// Needs lo <= hi. A value outside comes back as exactly the bound, which `tell` relies on when it
// compares alpha with max_step and min_step by ==.
double clamp(double t, double lo, double hi) noexcept {
    if (t < lo) t = lo;
    if (t > hi) t = hi;
    return t;
}

void write_point(compact::Writer& w, const Point& p) {
    w.f64(p.step);
    w.f64(p.value);
    w.f64(p.derivative);
}

compact::Decoded<Point> read_point(compact::Reader& r) {
    Point p;
    VX_TRY(p.step, r.f64());
    VX_TRY(p.value, r.f64());
    VX_TRY(p.derivative, r.f64());
    return p;
}

}  // namespace

Result<MoreThuente> MoreThuente::make(const Settings& s, double value, double derivative, double initial_step) {
    using text::plain;
    // These conditions state what is accepted and are then negated, so that NaN fails them.
    if (!(s.ftol > 0.0 && s.ftol < 1.0))
        return std::unexpected(refuse("ftol", "must be between 0 and 1 (exclusive), got " + plain(s.ftol)));
    if (!(s.gtol > 0.0 && s.gtol < 1.0))
        return std::unexpected(refuse("gtol", "must be between 0 and 1 (exclusive), got " + plain(s.gtol)));
    if (!(finite(s.xtol) && s.xtol >= 0.0))
        return std::unexpected(refuse("xtol", "must be finite and at least 0, got " + plain(s.xtol)));
    if (!(finite(s.min_step) && s.min_step >= 0.0))
        return std::unexpected(refuse("min_step", "must be finite and at least 0, got " + plain(s.min_step)));
    if (!(finite(s.max_step) && s.max_step >= s.min_step))
        return std::unexpected(refuse("max_step", "must be finite and at least min_step (" + plain(s.min_step) +
                                                      "), got " + plain(s.max_step)));
    if (s.max_trials == 0) return std::unexpected(refuse("max_trials", "must be at least 1, got 0"));
    if (!finite(value)) return std::unexpected(refuse("value", "φ(0) must be finite, got " + plain(value)));
    if (!(finite(derivative) && derivative < 0.0))
        return std::unexpected(refuse(
            "derivative", "φ′(0) must be finite and negative (a descent direction), got " + plain(derivative)));
    if (!(initial_step > 0.0 && initial_step >= s.min_step && initial_step <= s.max_step))
        return std::unexpected(refuse("initial_step", "must be positive and between min_step (" + plain(s.min_step) +
                                                          ") and max_step (" + plain(s.max_step) + "), got " +
                                                          plain(initial_step)));
    MoreThuente m;
    m.settings_ = s;
    m.origin_ = Point{0.0, value, derivative};
    m.best_ = m.origin_;
    m.other_ = m.origin_;
    m.step_ = initial_step;
    // The range for the trial after the first while there is no bracket: an initial step of 1
    // gives 2.1 to 5. `tell` applies the same rule with the best step in place of 0.
    m.stmin_ = 1.1 * initial_step + initial_step;
    m.stmax_ = 4.0 * initial_step + initial_step;
    return m;
}

// The failed step becomes a cap on its side of the best step, and caps only ever tighten. With the
// best step at 0, a failure at 1 sets the upper cap to 1 and proposes 0.5; a failure there lowers
// the cap to 0.5 and proposes 0.25.
Status MoreThuente::after_failed_evaluation(double alpha) {
    const double best = best_.step;
    if (alpha <= best)
        lower_cap_ = lower_cap_ ? std::max(*lower_cap_, alpha) : alpha;
    else
        upper_cap_ = upper_cap_ ? std::min(*upper_cap_, alpha) : alpha;
    if (trial_count_ >= settings_.max_trials) return finish(Status::stopped(best, StopReason::MaxTrials));

    double t = (alpha - best) * 0.5 + best;
    if (upper_cap_ && t >= *upper_cap_)
        t = (*upper_cap_ - best) * 0.5 + best;
    else if (lower_cap_ && t <= *lower_cap_)
        t = (*lower_cap_ - best) * 0.5 + best;
    t = clamp(t, settings_.min_step, settings_.max_step);
    // Fails once halving can no longer separate t from the best step, or when the clamp has pushed
    // t onto or past a cap.
    const bool admissible = (!upper_cap_ || t < *upper_cap_) && (!lower_cap_ || t > *lower_cap_) && t != best;
    if (!admissible) return finish(Status::stopped(best, StopReason::NonFinite));
    if (!bracketed_) {
        stmin_ = (t - best) * 1.1 + t;
        stmax_ = (t - best) * 4.0 + t;
    }
    step_ = t;
    return Status::trial(t);
}

// Once there is an outcome the arguments are ignored and no trial is counted. `step_` changes only
// when another trial is returned, so after an end it is still the last evaluated step, while the
// status may name the best one.
Status MoreThuente::tell(double f, double g) {
    if (outcome_) return *outcome_;
    ++trial_count_;
    const double alpha = step_;
    if (!finite(f) || !finite(g)) return after_failed_evaluation(alpha);

    const double g0 = origin_.derivative;
    const double gtest = settings_.ftol * g0;
    const double ftest = origin_.value + alpha * gtest;
    bool modified = false;
    if (f <= ftest) {
        if (std::fabs(g) <= (-g0) * settings_.gtol) return finish(Status::converged(alpha));
        // At the upper bound with the slope still at least as steep as gtest, a better step could
        // only lie beyond the bound. The next test is its mirror image at min_step.
        if (alpha == settings_.max_step && g <= gtest) return finish(Status::stopped(alpha, StopReason::MaxStep));
        if (alpha == settings_.min_step && g >= gtest) return finish(Status::stopped(alpha, StopReason::MinStep));
        // Never reset, so from here on the plain values of φ are used for good.
        if (g > 0.0) second_stage_ = true;
    } else {
        if (alpha == settings_.min_step) return finish(Status::stopped(alpha, StopReason::MinStep));
        // While the first stage lasts, a step without sufficient decrease but
        // below the best value is judged on ψ(α) = φ(α) − α·gtest, which keeps
        // the step choice from stalling on a function that decreases too slowly.
        modified = !second_stage_ && f <= best_.value;
    }

    auto shift = [&](const Point& p) -> Point {
        if (!modified) return p;
        return Point{p.step, p.value - p.step * gtest, p.derivative - gtest};
    };
    // Only these copies are shifted; the stored points keep plain φ values, because the next call
    // may choose differently. With φ(0) = 1 and gtest = −0.1, a value of 0.95 at α = 1 becomes
    // 1.05, so it counts as higher than the best point although φ itself fell.
    const Point A = shift(best_), B = shift(other_), N = shift(Point{alpha, f, g});
    const double a = A.step, fa = A.value, da = A.derivative;
    const double b = B.step;
    const double fn = N.value, gn = N.derivative;
    const Point plain_new{alpha, f, g};

    double t;
    if (fn > fa) {
        // A higher value: a minimiser lies between the best step and this one.
        const double q = (da / ((fa - fn) / (alpha - a) + da)) * 0.5 * (alpha - a) + a;
        // q minimises the parabola through both values and the slope at a. The cubic step is taken
        // if it lies nearer to a, otherwise the midpoint of the two.
        const Cubic c1 = cubic(a, fa, da, alpha, fn, gn);
        if (!c1.usable)
            t = q;
        else if (std::fabs(c1.step - a) < std::fabs(q - a))
            t = c1.step;
        else
            t = (q - c1.step) * 0.5 + c1.step;
        other_ = plain_new;
        bracketed_ = true;
    } else {
        const bool opposite = (gn < 0.0 && da > 0.0) || (gn > 0.0 && da < 0.0);
        // The zero of the line through the two slopes: −2 at 0 and 2 at 2 give 1. It is used only
        // in the first two branches below, where the slopes differ and the divisor is not zero.
        const double q = (da / (da - gn)) * (alpha - a) + a;
        if (opposite) {
            const Cubic c1 = cubic(a, fa, da, alpha, fn, gn);
            // The slopes enclose a minimiser, so the candidate farther from the new point is
            // taken.
            t = c1.usable && std::fabs(q - alpha) <= std::fabs(c1.step - alpha) ? c1.step : q;
        } else if (std::fabs(gn) < std::fabs(da)) {
            // The slope flattens without changing sign, so the cubic counts only if it has a real
            // minimiser past the new point and rises beyond it. Without a bracket the farther
            // candidate wins, limited to [stmin_, stmax_]; with one, the nearer wins.
            Cubic c1 = cubic(a, fa, da, alpha, fn, gn);
            const bool beyond = alpha > a ? c1.step > alpha : c1.step < alpha;
            const bool usable = c1.usable && c1.discriminant >= 0.0 && c1.a > 0.0 && beyond;
            if (!bracketed_) {
                double c = usable ? c1.step : (a < alpha ? stmax_ : stmin_);
                t = std::fabs(q - alpha) < std::fabs(c - alpha) ? c : q;
                t = std::max(t, stmin_);
                t = std::min(t, stmax_);
            } else {
                t = usable && std::fabs(c1.step - alpha) < std::fabs(q - alpha) ? c1.step : q;
                // Goes at most 66% of the way to the other end: from alpha = 1 with b = 2 the
                // limit is 1.66.
                const double p = (b - alpha) * 0.66 + alpha;
                t = alpha <= a ? std::max(t, p) : std::min(t, p);
            }
        } else {
            // The slope is no flatter than before, so interpolating with the best point tells
            // little: jump to the end of the range, or use the other end of the bracket.
            if (!bracketed_) {
                t = a < alpha ? stmax_ : stmin_;
            } else {
                const Cubic c1 = cubic(alpha, fn, gn, b, B.value, B.derivative);
                t = c1.usable ? c1.step : (b - alpha) * 0.5 + alpha;
            }
        }
        // The slope at the new point descends back towards the old best step, so that step becomes
        // the other end. This must precede the overwriting of `best_`.
        if (((a - alpha) > 0.0 && gn < 0.0) || ((a - alpha) < 0.0 && gn > 0.0)) {
            other_ = best_;
            bracketed_ = true;
        }
        best_ = plain_new;
    }

    // Tested after the update, so that the last evaluation can still become the reported best
    // step.
    if (trial_count_ >= settings_.max_trials) return finish(Status::stopped(best_.step, StopReason::MaxTrials));

    const double na = best_.step, nb = other_.step;
    if (!bracketed_) {
        stmin_ = (t - na) * 1.1 + t;
        stmax_ = (t - na) * 4.0 + t;
    } else {
        // Compares with the width two bracketed updates earlier, since `previous_width_` trails
        // `width_`. Widths of 4, 3 and 2.8 force a bisection, as 2.8 >= 0.66 · 4 = 2.64.
        if (previous_width_ && std::fabs(nb - na) >= 0.66 * *previous_width_) t = (nb - na) * 0.5 + na;
        previous_width_ = width_;
        width_ = std::fabs(nb - na);
        stmin_ = std::min(na, nb);
        stmax_ = std::max(na, nb);
    }

    if (upper_cap_ && t >= *upper_cap_)
        t = (*upper_cap_ - na) * 0.5 + na;
    else if (lower_cap_ && t <= *lower_cap_)
        t = (*lower_cap_ - na) * 0.5 + na;
    t = clamp(t, settings_.min_step, settings_.max_step);
    // The clamp above can undo the cap correction, for example when min_step is not below the
    // upper cap.
    if ((upper_cap_ && !(t < *upper_cap_)) || (lower_cap_ && !(t > *lower_cap_)))
        return finish(Status::stopped(na, StopReason::NonFinite));

    if (!bracketed_) {
        // Without a bracket the search must move forward: at a best step of max_step = 1, a
        // proposal of 5 is clamped to 1 and ends it.
        if (t <= na) return finish(Status::stopped(na, StopReason::MaxStep));
    } else {
        if (stmax_ - stmin_ <= settings_.xtol * stmax_) return finish(Status::stopped(na, StopReason::Xtol));
        // A trial on an end of the bracket would repeat a known point.
        if (!(stmin_ < t && t < stmax_)) return finish(Status::stopped(na, StopReason::RoundingErrors));
    }
    step_ = t;
    return Status::trial(t);
}

void Status::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(kind));
    w.f64(step);
    // The reason is stored for Stopped alone, matching `operator==`, which ignores it otherwise;
    // `read` must branch the same way.
    if (kind == Kind::Stopped) w.variant(static_cast<std::uint32_t>(reason));
}

compact::Decoded<Status> Status::read(compact::Reader& r) {
    Status s;
    // The 3 here and the 6 below match the enumerator counts of Kind and StopReason, whose numeric
    // values are the stored form.
    VX_TRY(std::uint32_t kind, r.variant(3));
    s.kind = static_cast<Kind>(kind);
    VX_TRY(s.step, r.f64());
    if (s.kind == Kind::Stopped) {
        VX_TRY(std::uint32_t reason, r.variant(6));
        s.reason = static_cast<StopReason>(reason);
    }
    return s;
}

void MoreThuente::write(compact::Writer& w) const {
    w.f64(settings_.ftol);
    w.f64(settings_.gtol);
    w.f64(settings_.xtol);
    w.f64(settings_.min_step);
    w.f64(settings_.max_step);
    w.u64(settings_.max_trials);
    write_point(w, origin_);
    write_point(w, best_);
    write_point(w, other_);
    w.boolean(bracketed_);
    w.boolean(second_stage_);
    w.optional_f64(width_);
    w.optional_f64(previous_width_);
    w.f64(stmin_);
    w.f64(stmax_);
    w.f64(step_);
    w.u64(trial_count_);
    w.optional_f64(upper_cap_);
    w.optional_f64(lower_cap_);
    w.option_tag(outcome_.has_value());
    if (outcome_) outcome_->write(w);
}

compact::Decoded<MoreThuente> MoreThuente::read(compact::Reader& r) {
    MoreThuente m;
    VX_TRY(m.settings_.ftol, r.f64());
    VX_TRY(m.settings_.gtol, r.f64());
    VX_TRY(m.settings_.xtol, r.f64());
    VX_TRY(m.settings_.min_step, r.f64());
    VX_TRY(m.settings_.max_step, r.f64());
    VX_TRY(m.settings_.max_trials, r.u64());
    VX_TRY(m.origin_, read_point(r));
    VX_TRY(m.best_, read_point(r));
    VX_TRY(m.other_, read_point(r));
    VX_TRY(m.bracketed_, r.boolean());
    VX_TRY(m.second_stage_, r.boolean());
    VX_TRY(m.width_, r.optional_f64());
    VX_TRY(m.previous_width_, r.optional_f64());
    VX_TRY(m.stmin_, r.f64());
    VX_TRY(m.stmax_, r.f64());
    VX_TRY(m.step_, r.f64());
    VX_TRY(m.trial_count_, r.u64());
    VX_TRY(m.upper_cap_, r.optional_f64());
    VX_TRY(m.lower_cap_, r.optional_f64());
    VX_TRY(bool present, r.option_tag());
    if (present) {
        VX_TRY(Status s, Status::read(r));
        m.outcome_ = s;
    }
    return m;
}

}  // namespace varnexis::algorithm::line_search
