/*
 * Minimises a differentiable score under constraints by solving a series of approximations bounded
 * by moving asymptotes, with one point evaluated at a time. `ask` has the next trial solved and
 * hands it out; `tell_evaluations` checks the reply and then accepts the trial, rejects it or uses
 * it for restoration. Acceptance makes the trial the current point, stores its values and
 * derivatives, moves the asymptotes and tests for convergence. `phase_` records which kind of
 * point is due, and the arrays must be sized by `prepare` or the first tell before a result is
 * stored. Scores to be maximised are negated inside, so the working arrays describe a
 * minimisation.
 */
#include "algorithm/mma.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "float_text.hpp"
#include "linalg/cholesky.hpp"
#include "linalg/triangular.hpp"
#include "rng.hpp"

namespace varnexis::algorithm::mma {

namespace {

// The spacing of doubles just above 1, used to estimate rounding errors in constraint values.
constexpr double kEps = 2.220446049250313e-16;
constexpr std::uint64_t kMaxConstraints = std::uint64_t{1} << 24;

Error refuse(std::string_view setting, std::string reason) {
    return Error::invalid_setting(setting, std::move(reason));
}

// Builds the refusal for a reply that lacks something the current phase needs; `what` names the
// missing part.
Error needs(std::string_view what) {
    return refuse("fitness", fmt::format("MMA needs the {} of each evaluated point: tell it with `tell_evaluations`, "
                                         "from a fitness function that provides it (e.g. `Constrained::differentiable`)",
                                         what));
}

// The part of `v` above zero. A NaN fails the comparison and gives 0.
double positive(double v) noexcept { return v > 0 ? v : 0.0; }

// Differs from `==` in two cases: a NaN equals a NaN with the same bits, and 0.0 differs from
// -0.0.
bool same_bits(double a, double b) noexcept { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace

std::string_view name(Convergence c) noexcept { return c == Convergence::Kkt ? "kkt" : "step"; }

// --- records --------------------------------------------------------------------

void MovingAsymptotes::write(compact::Writer& w) const {
    // `count` belongs with the two earlier points: it tells `update_asymptotes` whether they are
    // filled in yet.
    w.f64s(lower);
    w.f64s(upper);
    w.f64s(previous);
    w.f64s(before_previous);
    w.u64(count);
}

compact::Decoded<MovingAsymptotes> MovingAsymptotes::read(compact::Reader& r) {
    MovingAsymptotes a;
    VX_TRY(a.lower, r.f64s());
    VX_TRY(a.upper, r.f64s());
    VX_TRY(a.previous, r.f64s());
    VX_TRY(a.before_previous, r.f64s());
    VX_TRY(a.count, r.u64());
    return a;
}

void Phase::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(kind));
    // The attempt has a meaning only during restoration, so it is stored for that kind alone;
    // `read` makes the same distinction.
    if (kind == Kind::Restore) w.u32(attempt);
}

compact::Decoded<Phase> Phase::read(compact::Reader& r) {
    VX_TRY(std::uint32_t index, r.variant(4));
    Phase p;
    // The stored index is the enumerator's value, so reordering `Kind` would change the meaning of
    // saved states.
    p.kind = static_cast<Kind>(index);
    if (p.kind == Kind::Restore) {
        VX_TRY(p.attempt, r.u32());
        // An attempt at or above the limit cannot arise in a run, as `tell_evaluations` ends
        // restoration before reaching it.
        if (p.attempt >= kAttempts) return compact::reject();
    }
    return p;
}

// --- building -------------------------------------------------------------------

Result<Mma> MmaBuilder::build() && {
    // At least one gene must be able to move, because the number of such genes is a divisor in the
    // conservatism and in the KKT residual.
    if (real_.variable_genes().empty())
        return std::unexpected(refuse("real", "MMA needs a gene with more than one value"));
    auto given = [](std::string_view setting, const std::optional<double>& v) -> Result<double> {
        if (!v) return std::unexpected(Error::missing_setting(setting));
        return *v;
    };
    auto check = [](std::string_view setting, double v, bool ok, std::string_view rule) -> Result<void> {
        if (ok) return {};
        return std::unexpected(refuse(setting, fmt::format("{}, got {}", rule, text::plain(v))));
    };
    VX_TRY(double initial, given("asymptote_initial", asymptote_initial_));
    // The comparison turns away NaN as well as zero and negative values; infinity would pass it,
    // hence the separate test for finiteness.
    VX_TRY_VOID(check("asymptote_initial", initial, initial > 0 && std::isfinite(initial), "must be positive and finite"));
    VX_TRY(double decrease, given("asymptote_decrease", asymptote_decrease_));
    VX_TRY_VOID(check("asymptote_decrease", decrease, decrease > 0 && decrease <= 1, "must be above 0 and at most 1"));
    VX_TRY(double increase, given("asymptote_increase", asymptote_increase_));
    VX_TRY_VOID(
        check("asymptote_increase", increase, std::isfinite(increase) && increase >= 1, "must be finite and at least 1"));
    VX_TRY(double move, given("move_limit", move_limit_));
    VX_TRY_VOID(check("move_limit", move, move > 0 && std::isfinite(move), "must be positive and finite"));
    VX_TRY(double cost, given("constraint_cost", constraint_cost_));
    VX_TRY_VOID(check("constraint_cost", cost, cost > 0 && std::isfinite(cost), "must be positive and finite"));
    VX_TRY(double kkt, given("kkt_tolerance", kkt_tolerance_));
    VX_TRY_VOID(check("kkt_tolerance", kkt, std::isfinite(kkt) && kkt >= 0, "must be finite and at least 0"));
    VX_TRY(double step, given("step_tolerance", step_tolerance_));
    VX_TRY_VOID(check("step_tolerance", step, std::isfinite(step) && step >= 0, "must be finite and at least 0"));
    if (!method_) return std::unexpected(Error::missing_setting("method"));
    if (!restoration_) return std::unexpected(Error::missing_setting("restoration"));
    if (!parallel_sums_) return std::unexpected(Error::missing_setting("parallel_sums"));
    if (!objective_) return std::unexpected(Error::missing_setting("objective"));
    // The initial genome is validated while `real_` is still in the builder, since the next step
    // moves it out.
    if (initial_genome_) VX_TRY_VOID(real_.validate(*initial_genome_));

    Mma m(std::move(real_));
    m.seed_ = seed_ ? *seed_ : rng::StreamRng::from_entropy().next_u64();
    Mma::Genome start;
    if (initial_genome_) {
        start = std::move(*initial_genome_);
    } else {
        // This generator serves only to draw the start and is not kept, so giving an initial
        // genome changes nothing else in the run.
        auto rng = rng::StreamRng::seed_from_u64(m.seed_);
        start = m.real_.random_genome(rng);
    }
    m.method_ = *method_;
    m.asymptote_initial_ = initial;
    m.asymptote_decrease_ = decrease;
    m.asymptote_increase_ = increase;
    m.move_limit_ = move;
    m.constraint_cost_ = cost;
    m.kkt_tolerance_ = kkt;
    m.step_tolerance_ = step;
    m.restoration_ = *restoration_;
    m.parallel_sums_ = *parallel_sums_;
    m.objective_ = *objective_;
    // The trial begins as a copy of the start, which gives its genome the right length from the
    // outset.
    m.trial_ = Individual(start);
    m.pool_.individuals.emplace_back(std::move(start));
    // NaN marks that no residual has been computed yet; `accept` sets the first.
    m.kkt_residual_ = std::numeric_limits<double>::quiet_NaN();
    return m;
}

// Sizes the working arrays for `m` constraints and n genes. In the arrays of length m + 1, entry 0
// is the score and entry i is constraint i - 1. The Jacobian is stored row by row: with 3 genes,
// the gradient of constraint 1 starts at index 3.
void Mma::allocate(std::size_t m) {
    const std::size_t n = real_.size();
    values_.resize(m + 1, 0.0);
    gradient_.resize(n, 0.0);
    jacobian_.resize(m * n, 0.0);
    asymptotes_.lower.resize(n, 0.0);
    asymptotes_.upper.resize(n, 0.0);
    asymptotes_.previous.resize(n, 0.0);
    asymptotes_.before_previous.resize(n, 0.0);
    conservatism_.resize(m + 1, 1e-5);
    scale_.resize(m + 1, 0.0);
    multipliers_.resize(m, 0.0);
    approximation_.resize(m + 1, 0.0);
    approximation_scale_.resize(m + 1, 0.0);
}

// The width of a gene's range, with 1 in place of 0 for a fixed gene, so that its asymptotes still
// keep a distance from its value.
double Mma::unit_width(std::size_t j) const noexcept {
    const auto& r = real_.bound(j);
    const double w = r.max - r.min;
    return w > 0 ? w : 1.0;
}

// --- the contract ---------------------------------------------------------------

Result<void> Mma::prepare(const engine::Provided& provides) {
    if (!provides.gradient)
        return std::unexpected(refuse("fitness",
                                      "MMA needs the gradient of the score: supply it with `Differentiable`, or with "
                                      "`Constrained::differentiable` for a problem with constraints"));
    const std::uint64_t m = provides.constraints;
    if (m > 0 && !provides.jacobian)
        return std::unexpected(refuse(
            "fitness", fmt::format("the fitness function provides {} constraint values but not their Jacobian, which "
                                   "MMA needs: supply it with `Constrained::differentiable`",
                                   m)));
    // The count sizes the Jacobian: refuse one that no memory could hold.
    if (m > kMaxConstraints)
        return std::unexpected(refuse(
            "fitness", fmt::format("the fitness function provides {} constraints, more than the {} allowed", m,
                                   kMaxConstraints)));
    // The first call fixes the number of constraints and sizes the arrays. Later calls may only
    // confirm it, since multipliers, gradients and conservatism are kept per constraint.
    if (!constraint_count_) {
        constraint_count_ = m;
        allocate(static_cast<std::size_t>(m));
        return {};
    }
    if (*constraint_count_ == m) return {};
    return std::unexpected(refuse(
        "fitness", fmt::format("the fitness function provides {} constraints, and the run so far has {}", m,
                               *constraint_count_)));
}

// Tells the evaluator what to compute. A restoration point is judged by its values alone, so
// derivatives are not requested for it. While the number of constraints is unknown, constraint
// values and their Jacobian are requested in case there are some.
engine::Wants Mma::wants() const noexcept {
    if (phase_.kind == Phase::Kind::Restore && !reevaluating_) return engine::Wants{.constraint_values = true};
    const bool constrained = !constraint_count_ || *constraint_count_ > 0;
    return engine::Wants{.gradient = true, .constraint_values = constrained, .jacobian = constrained};
}

Candidates<Mma::Genome> Mma::ask() {
    // A new trial is solved for only when none is pending. At the start and in a re-evaluation the
    // current point is due, and in restoration the trial has already been filled in by
    // `restoration_point`.
    if (!asked_ && !reevaluating_ && phase_.kind != Phase::Kind::Start && phase_.kind != Phase::Kind::Restore) {
        // Asking after the end resumes the iteration from the current point, so `converged_` must
        // not keep the old verdict.
        if (phase_.kind == Phase::Kind::Done) {
            phase_.kind = Phase::Kind::Iterate;
            converged_.reset();
        }
        solve();
    }
    asked_ = true;
    if (phase_.kind == Phase::Kind::Start || reevaluating_)
        return Candidates<Genome>(std::span<const Individual>(pool_.individuals), kIndex);
    return Candidates<Genome>(std::span<const Individual>(&trial_, 1), kIndex);
}

Result<void> Mma::tell(std::span<const fitness::Fitness> results) {
    // A plain list of scores has no derivatives to pass on, so a default batch of extras goes
    // along and `check_extras` decides whether that is enough.
    engine::extras::BatchExtras none;
    return tell_evaluations(results, none);
}

Result<void> Mma::reevaluate() {
    if (asked_) return std::unexpected(Error::reevaluation_out_of_turn());
    // At the start the first evaluation is still to come and does the same work.
    if (phase_.kind != Phase::Kind::Start) reevaluating_ = true;
    return {};
}

Result<void> Mma::begin_stage(bool restart_asymptotes) {
    VX_TRY_VOID(reevaluate());
    if (restart_asymptotes && phase_.kind != Phase::Kind::Start) {
        // A count of 1 makes `update_asymptotes` ignore the earlier points and place the
        // asymptotes at their initial distance, as at the start of a run. The refusal above comes
        // first, so a pending ask leaves them untouched.
        asymptotes_.count = 1;
        update_asymptotes();
        move_scale_ = 1.0;
    }
    return {};
}

// Checks that the reply holds what the phase needs, in the right sizes, before any state is
// changed. Restoration needs the constraint values only; otherwise the gradient is required, and
// with constraints their values and Jacobian too.
Result<void> Mma::check_extras(const engine::extras::Extras& row, const engine::extras::BatchExtras& extras) const {
    const std::size_t n = real_.size();
    const std::size_t m = this->m();
    const bool restoring = phase_.kind == Phase::Kind::Restore && !reevaluating_;
    if (!restoring) {
        if (!extras.gradients || extras.genes != n || extras.gradients->size() < n || !row.gradient)
            return std::unexpected(needs("gradient"));
        if (m == 0) return {};
    }
    if (!extras.constraint_values || extras.constraints != m || extras.constraint_values->size() < m)
        return std::unexpected(needs("values of the constraints"));
    if (restoring) return {};
    std::size_t width;
    // The product is tested for overflow before it is compared, as a wrapped size could make a
    // short Jacobian look long enough.
    if (!extras.jacobians || __builtin_mul_overflow(m, extras.genes, &width) || extras.jacobians->size() < width ||
        width != m * n)
        return std::unexpected(needs("constraint Jacobian"));
    return {};
}

// Copies a reply into the working arrays. Score and gradient change sign when maximising, so a
// score of 5 is stored as -5; constraint values keep theirs, positive meaning violated. A part
// that is missing or too short leaves the old entries as they were.
void Mma::store(double value, const engine::extras::Extras& row) {
    const double s = fitness::minimise(objective_) ? 1.0 : -1.0;
    const std::size_t m = this->m();
    values_[0] = s * value;
    if (row.constraint_values && row.constraint_values->size() >= m)
        std::copy_n(row.constraint_values->begin(), m, values_.begin() + 1);
    if (row.gradient && row.gradient->size() >= gradient_.size())
        for (std::size_t j = 0; j < gradient_.size(); ++j) gradient_[j] = s * (*row.gradient)[j];
    if (m > 0 && row.jacobian && row.jacobian->size() >= jacobian_.size())
        std::copy_n(row.jacobian->begin(), jacobian_.size(), jacobian_.begin());
}

// Resets, for the score and each constraint, the conservatism and the size used to judge rounding.
// It reads the stored values and gradients, so it must follow `store`.
void Mma::reset_rho() {
    const std::size_t n = real_.size();
    const std::size_t m = this->m();
    const auto& xs = x();
    const double n_var = static_cast<double>(variable_count());
    for (std::size_t i = 0; i <= m; ++i) {
        const double* g = i == 0 ? gradient_.data() : jacobian_.data() + (i - 1) * n;
        double s = std::fabs(values_[i]);
        double spread = 0;
        for (std::size_t j = 0; j < n; ++j) {
            s += std::fabs(g[j] * xs[j]);
            const auto& r = real_.bound(j);
            spread += (r.max - r.min) * std::fabs(g[j]);
        }
        scale_[i] = s;
        if (method_ == Method::Gcmma) {
            // A tenth of the mean change that the gradient predicts over the gene ranges. Ranges 2
            // and 4 with gradients 3 and -1 give a spread of 6 + 4 = 10 and a rho of 0.1 * 10 / 2
            // = 0.5. The floor keeps it positive where the gradient vanishes.
            const double rho = 0.1 * spread / n_var;
            conservatism_[i] = rho > 1e-6 ? rho : 1e-6;
        } else {
            conservatism_[i] = 1e-5;
        }
    }
}

// Places each gene's asymptotes around the current point: at a fixed distance while fewer than two
// earlier points exist, then closer when the gene swings back and forth and further away when it
// keeps its direction.
void Mma::update_asymptotes() {
    const auto& xs = x();
    auto& a = asymptotes_;
    for (std::size_t j = 0; j < xs.size(); ++j) {
        const double w = unit_width(j);
        const double xj = xs[j];
        if (a.count <= 2) {
            a.lower[j] = xj - asymptote_initial_ * w;
            a.upper[j] = xj + asymptote_initial_ * w;
            continue;
        }
        const double x1 = a.previous[j], x2 = a.before_previous[j];
        // The product of the last two moves is negative when they have opposite directions. For
        // 0.2, 0.5, 0.4 it is 0.3 * -0.1, so the decrease applies: with a factor of 0.7 and an old
        // lower asymptote of 0.1, the new one is 0.4 - 0.7 * 0.4 = 0.12.
        const double trend = (x1 - x2) * (xj - x1);
        const double gamma = trend < 0 ? asymptote_decrease_ : trend > 0 ? asymptote_increase_ : 1.0;
        // The inner limit first, then the outer; a NaN candidate gives way to the limit.
        double lo = xj - gamma * (x1 - a.lower[j]);
        if (!(lo <= xj - 0.01 * w)) lo = xj - 0.01 * w;
        if (!(lo >= xj - 10 * w)) lo = xj - 10 * w;
        double up = xj + gamma * (a.upper[j] - x1);
        if (!(up >= xj + 0.01 * w)) up = xj + 0.01 * w;
        if (!(up <= xj + 10 * w)) up = xj + 10 * w;
        a.lower[j] = lo;
        a.upper[j] = up;
    }
}

// Keeps the best individual seen. The first is taken whatever its fitness; after that a NaN never
// replaces anything, and a NaN best gives way to the first other score. A smaller violation wins
// regardless of score, and the score decides only between equal violations.
void Mma::update_best(const Individual& c) {
    auto replace = [&] {
        best_.clone_from(c);
        has_best_ = true;
        best_generation_ = generation_;
    };
    if (!has_best_) return replace();
    if (!c.fitness || std::isnan(c.fitness->value())) return;
    const auto& b = best_.fitness;
    if (!b || std::isnan(b->value())) return replace();
    const double cv = c.fitness->violation(), bv = b->violation();
    if (same_bits(cv, bv) || cv == bv) {
        const auto kc = fitness::detail::total_key(c.fitness->value());
        const auto kb = fitness::detail::total_key(b->value());
        if (fitness::minimise(objective_) ? kc < kb : kc > kb) replace();
    } else if (fitness::detail::total_key(cv) < fitness::detail::total_key(bv)) {
        replace();
    }
}

// Tells whether the approximation was at least as high as the true value at the trial, for the
// score and each constraint, within rounding. It also raises the conservatism of those that fell
// short, so a second call for the same trial would raise it again.
bool Mma::conservative(const engine::extras::Extras& row) {
    const std::size_t m = this->m();
    const double s = fitness::minimise(objective_) ? 1.0 : -1.0;
    const double root = std::sqrt(static_cast<double>(variable_count()));
    bool all = true;
    for (std::size_t i = 0; i <= m; ++i) {
        const double truth = i == 0 ? s * trial_.fitness->value() : (*row.constraint_values)[i - 1];
        const double delta = truth - approximation_[i];
        const double tolerance = root * 2.220446049250313e-14 * (scale_[i] + approximation_scale_[i]);
        // The loop goes on after the first failure so that each function that was underestimated
        // is corrected in the same round.
        if (delta > tolerance) {
            all = false;
            if (distance_ > 0) {
                // The increase is what would have closed the gap, plus a tenth, but at most
                // tenfold. With 0.5, a gap of 0.2 and a distance of 0.1 it becomes 1.1 * 2.5 =
                // 2.75; at a distance of 0.01 the result of 22.55 is cut to 5.
                const double raised = 1.1 * (conservatism_[i] + delta / distance_);
                const double cap = 10 * conservatism_[i];
                conservatism_[i] = raised < cap ? raised : cap;
            }
        }
    }
    return all;
}

// Makes the trial the current point, then decides whether the run goes on, restores feasibility or
// ends. The derivatives in `row` belong to the trial, so they are stored right after the swap and
// before the asymptotes and the conservatism are renewed.
void Mma::accept(const engine::extras::Extras& row) {
    auto& a = asymptotes_;
    // The swap reuses the older buffer. The outgoing point has to be saved before the trial takes
    // its place in the pool, because both the asymptotes and the step test compare against it.
    std::swap(a.before_previous, a.previous);
    a.previous.assign(x().begin(), x().end());
    std::swap(pool_.individuals[0], trial_);
    store(pool_.individuals[0].fitness->value(), row);
    iterations_ += 1;
    inner_ = 0;
    move_scale_ = 1.0;
    // The count rises before the update: the second accepted trial brings it to 3, just when both
    // earlier points are real.
    a.count += 1;
    update_asymptotes();
    reset_rho();

    const std::size_t n = real_.size();
    const std::size_t m = this->m();
    const auto& xs = x();
    double sum = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const auto& r = real_.bound(j);
        const double w = r.max - r.min;
        if (!(w > 0)) continue;
        // The slope of the Lagrangian along gene j, which should vanish at an optimum unless a
        // bound holds the gene.
        double t = gradient_[j];
        for (std::size_t i = 0; i < m; ++i) t += multipliers_[i] * jacobian_[i * n + j];
        // A slope counts in proportion to the room left for descending. With slope 2 and range 0
        // to 10, the middle contributes 1, while the lower bound contributes 0, since the gene
        // cannot go lower.
        const double up = positive(t) * (xs[j] - r.min) / w;
        const double down = positive(-t) * (r.max - xs[j]) / w;
        sum += up * up + down * down;
    }
    for (std::size_t i = 0; i < m; ++i) {
        const double f = values_[1 + i];
        // A constraint adds to the residual when it is violated, or when it has slack and yet a
        // positive multiplier; at an optimum one of slack and multiplier is zero.
        const double slack = positive(-f) * multipliers_[i];
        const double excess = positive(f);
        sum += slack * slack + excess * excess;
    }
    kkt_residual_ = std::sqrt(sum / static_cast<double>(variable_count()));

    if (kkt_residual_ <= kkt_tolerance_) {
        converged_ = Convergence::Kkt;
    } else {
        double step = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const auto& r = real_.bound(j);
            const double w = r.max - r.min;
            if (!(w > 0)) continue;
            const double v = std::fabs(xs[j] - a.previous[j]) / w;
            if (v > step) step = v;
        }
        // The step is the largest move of a gene relative to its range. The negated test means
        // that a NaN tolerance could not end the run, and `phase_` stays as it is for the next
        // iteration.
        if (!(step <= step_tolerance_)) {
            converged_.reset();
            return;
        }
        converged_ = Convergence::Step;
    }
    for (std::size_t i = 0; i < m; ++i) {
        // A multiplier that has reached the constraint cost ends the run at once, without an
        // attempt at restoration.
        if (multipliers_[i] >= constraint_cost_) {
            phase_ = Phase{Phase::Kind::Done, 0};
            return;
        }
    }
    bool violated = false;
    for (std::size_t i = 0; i < m; ++i) violated = violated || values_[1 + i] > 0;
    // `restoration_point` overwrites the trial, so it is called last and only for a violated
    // constraint with restoration switched on. If it finds no step, the run ends at the current
    // point.
    if (violated && restoration_ && restoration_point(0)) phase_ = Phase{Phase::Kind::Restore, 0};
    else phase_ = Phase{Phase::Kind::Done, 0};
}

// Answers a trial with non-finite results. The current point stays, and the asymptotes are drawn
// closer so that the next trial is more cautious: a distance of half the range becomes 0.35 of it
// with a decrease of 0.7. They stop at a hundredth of the range.
void Mma::reject_invalid() {
    const auto& xs = x();
    auto& a = asymptotes_;
    bool changed = false;
    for (std::size_t j = 0; j < xs.size(); ++j) {
        const auto& r = real_.bound(j);
        const double w = r.max - r.min;
        if (!(w > 0)) continue;
        const double xj = xs[j];
        const double lo = std::min(xj - 0.01 * w, xj - asymptote_decrease_ * (xj - a.lower[j]));
        const double up = std::max(xj + 0.01 * w, xj + asymptote_decrease_ * (a.upper[j] - xj));
        changed = changed || !same_bits(lo, a.lower[j]) || !same_bits(up, a.upper[j]);
        a.lower[j] = lo;
        a.upper[j] = up;
    }
    if (changed) return;
    // The asymptotes cannot come any closer: shrink the move limit instead.
    move_scale_ = 0.5 * move_scale_;
    // Once the permitted move is no larger than the step tolerance, going on could not count as
    // progress. With a move limit of 0.5 and a tolerance of 0.01, this happens at the sixth
    // halving: 0.5 / 64 is about 0.008.
    if (step_tolerance_ >= move_limit_ * move_scale_) {
        converged_ = Convergence::Step;
        phase_ = Phase{Phase::Kind::Done, 0};
    }
}

// A linearised step towards the feasible side of the active constraints,
// aiming 2^attempt times their margin inside.
bool Mma::restoration_point(std::uint32_t attempt) {
    const std::size_t n = real_.size();
    const std::size_t m = this->m();
    const auto& xs = x();
    std::vector<std::size_t> active;
    // A constraint is active when it is violated or has a positive multiplier; the latter are
    // included so that repairing one constraint does not push another over its limit.
    for (std::size_t i = 0; i < m; ++i)
        if (values_[1 + i] > 0 || (i < multipliers_.size() && multipliers_[i] > 0)) active.push_back(i);
    if (active.empty()) return false;
    const std::size_t k = active.size();
    const double depth = std::ldexp(1.0, static_cast<int>(attempt));
    std::vector<double> y(k), matrix(k * k, 0.0);
    for (std::size_t a = 0; a < k; ++a) {
        const double* row = jacobian_.data() + active[a] * n;
        double size = 0;
        for (std::size_t j = 0; j < n; ++j) size += std::fabs(row[j] * xs[j]);
        const double tol = 16 * kEps * size;
        const double f = values_[1 + active[a]];
        const double margin = std::fabs(f) > tol ? std::fabs(f) : tol;
        // The step is meant to lower the linearised value by `y`. A violation of 0.2 gives 0.4 at
        // attempt 0, aiming at -0.2, and 0.6 at attempt 1, aiming at -0.4. The rounding tolerance
        // supplies a margin when the value is practically zero.
        y[a] = margin * depth + f;
    }
    // Genes on a bound, and so fixed genes too, take no part: they add nothing to the system and
    // keep their values.
    auto inside = [&](std::size_t j) { return real_.bound(j).min < xs[j] && xs[j] < real_.bound(j).max; };
    for (std::size_t a = 0; a < k; ++a) {
        const double* ra = jacobian_.data() + active[a] * n;
        for (std::size_t b = 0; b < k; ++b) {
            const double* rb = jacobian_.data() + active[b] * n;
            double s = 0;
            for (std::size_t j = 0; j < n; ++j) {
                if (!inside(j)) continue;
                const double w = real_.bound(j).max - real_.bound(j).min;
                // Weighting by the squared width measures moves relative to each gene's range, so
                // the solution is the smallest such step that reaches the targets.
                s += ra[j] * (w * w) * rb[j];
            }
            matrix[a * k + b] = s;
        }
    }
    // The factorisation fails when the active gradients are linearly dependent over the free
    // genes, for example with two identical constraints. The trial has not been touched up to
    // here.
    if (!linalg::cholesky::cholesky(matrix, k)) return false;
    linalg::triangular::cholesky_solve(matrix, k, y);

    auto& t = trial_.genome().genes;
    if (t.size() != n) t = xs;
    trial_.fitness.reset();
    trial_.age = 0;
    for (std::size_t j = 0; j < n; ++j) {
        if (!inside(j)) {
            t[j] = xs[j];
            continue;
        }
        const auto& r = real_.bound(j);
        const double w = r.max - r.min;
        double s = 0;
        for (std::size_t a = 0; a < k; ++a) s += jacobian_[active[a] * n + j] * (w * w) * y[a];
        // Clamping can cut the step short, and the constraints may curve, so the point can miss
        // its target; a later attempt aims deeper for that reason.
        t[j] = std::clamp(xs[j] - s, r.min, r.max);
    }
    return true;
}

// Takes the result of the one pending point and advances the run. The checks come first and return
// while `asked_` is still set, so the same point can be told again; after them, the phase decides
// what the result is used for.
Result<void> Mma::tell_evaluations(std::span<const fitness::Fitness> results, engine::extras::BatchExtras& extras) {
    if (!asked_) return std::unexpected(Error::tell_without_ask());
    if (results.size() != 1) return std::unexpected(Error::fitness_count(1, results.size()));
    // Without a `prepare`, the first reply fixes the number of constraints. If the extras then
    // prove incomplete at the start, the count is dropped again, so that a corrected reply can
    // settle it.
    const bool fixed_here = !constraint_count_;
    if (fixed_here && extras.constraints > kMaxConstraints) return std::unexpected(needs("values of the constraints"));
    if (fixed_here) {
        constraint_count_ = extras.constraints;
        allocate(extras.constraints);
    }
    const engine::extras::Extras row = extras.get(0);
    if (auto ok = check_extras(row, extras); !ok) {
        if (fixed_here && phase_.kind == Phase::Kind::Start && !reevaluating_) constraint_count_.reset();
        return ok;
    }
    const std::size_t m = this->m();
    const std::size_t n = real_.size();
    const fitness::Fitness f = results[0];
    if (f.violation() > 0 && m == 0)
        return std::unexpected(refuse("fitness",
                                      "the fitness function returns a constraint violation, but provides no constraint "
                                      "values: MMA needs each constraint's value and gradient, e.g. from "
                                      "`Constrained::differentiable`"));
    auto finite = [](const engine::extras::View& v, std::size_t len) {
        if (!v || v->size() < len) return true;
        return std::all_of(v->begin(), v->begin() + static_cast<std::ptrdiff_t>(len),
                           [](double d) { return std::isfinite(d); });
    };
    const bool valid = std::isfinite(f.value()) && finite(row.gradient, n) && finite(row.constraint_values, m) &&
                       finite(row.jacobian, m * n);
    // At these points there is no earlier valid result to fall back on, so an invalid one is
    // refused; a later trial can simply be rejected.
    if (!valid && (reevaluating_ || phase_.kind == Phase::Kind::Start))
        return std::unexpected(refuse(
            "initial_genome", fmt::format("the fitness at the {} point is {}: MMA needs a valid score and finite "
                                          "derivatives there",
                                          reevaluating_ ? "re-evaluated" : "initial", f.debug())));

    asked_ = false;
    trial_discarded_ = false;
    evaluations_ += 1;
    auto& current = pool_.individuals[0];
    if (reevaluating_) {
        current.fitness = f;
        store(f.value(), row);
        reset_rho();
        // The best restarts from the current point, because an older best still carries a fitness
        // from before the re-evaluation.
        best_.clone_from(current);
        has_best_ = true;
        best_generation_ = generation_;
        phase_ = Phase{Phase::Kind::Iterate, 0};
        converged_.reset();
        inner_ = 0;
        reevaluating_ = false;
        return {};
    }
    if (phase_.kind == Phase::Kind::Start) {
        current.fitness = f;
        store(f.value(), row);
        asymptotes_.count = 1;
        update_asymptotes();
        reset_rho();
        update_best(current);
        phase_ = Phase{Phase::Kind::Iterate, 0};
        return {};
    }
    // Only trials count as generations; the start and re-evaluations add to `evaluations_` alone.
    generation_ += 1;
    trial_.fitness = f;
    update_best(trial_);
    if (phase_.kind == Phase::Kind::Restore) {
        // A restoration point can become the best but never the current point, so each further
        // attempt starts from the same place with the same derivatives.
        trial_discarded_ = true;
        const std::uint32_t next = phase_.attempt + 1;
        if (next >= Phase::kAttempts || (f.violation() == 0 && !std::isnan(f.value()))) phase_ = Phase{Phase::Kind::Done, 0};
        else if (restoration_point(next)) phase_ = Phase{Phase::Kind::Restore, next};
        else phase_ = Phase{Phase::Kind::Done, 0};
        return {};
    }
    if (!valid) {
        trial_discarded_ = true;
        reject_invalid();
        return {};
    }
    if (method_ == Method::Gcmma && inner_ < 30) {
        // `conservative` must run even when the distance is 0, but raising the conservatism has no
        // effect then, so the trial is accepted. After 30 rejected trials in a row the check is
        // skipped, which bounds the evaluations spent on one iteration.
        if (!conservative(row) && distance_ > 0) {
            inner_ += 1;
            inner_iterations_ += 1;
            trial_discarded_ = true;
            return {};
        }
    }
    accept(row);
    return {};
}

// --- checkpoint -------------------------------------------------------------------

void Mma::write(compact::Writer& w) const {
    // The order here is the stored format and must match `read`. Optional parts are preceded by a
    // tag, so an unknown constraint count, an open verdict or a missing best takes no further
    // space.
    real_.write(w);
    w.variant(static_cast<std::uint32_t>(method_));
    for (double v : {asymptote_initial_, asymptote_decrease_, asymptote_increase_, move_limit_, constraint_cost_,
                     kkt_tolerance_, step_tolerance_})
        w.f64(v);
    w.boolean(restoration_);
    w.boolean(parallel_sums_);
    fitness::write_objective(w, objective_);
    w.u64(seed_);
    w.option_tag(constraint_count_.has_value());
    if (constraint_count_) w.u64(*constraint_count_);
    pool_.write(w);
    w.f64s(values_);
    w.f64s(gradient_);
    w.f64s(jacobian_);
    asymptotes_.write(w);
    w.f64s(conservatism_);
    w.f64s(scale_);
    w.f64s(multipliers_);
    trial_.write(w);
    w.f64s(approximation_);
    w.f64s(approximation_scale_);
    w.f64(distance_);
    w.f64(move_scale_);
    phase_.write(w);
    w.option_tag(converged_.has_value());
    if (converged_) w.variant(static_cast<std::uint32_t>(*converged_));
    w.f64(kkt_residual_);
    w.u64(iterations_);
    w.u64(inner_);
    w.u64(inner_iterations_);
    w.boolean(reevaluating_);
    w.boolean(asked_);
    w.boolean(trial_discarded_);
    w.u64(generation_);
    w.u64(evaluations_);
    w.option_tag(has_best_);
    if (has_best_) best_.write(w);
    w.u64(best_generation_);
}

compact::Decoded<Mma> Mma::read(compact::Reader& r) {
    VX_TRY(Representation real, Representation::read(r));
    Mma m(std::move(real));
    VX_TRY(std::uint32_t method, r.variant(2));
    m.method_ = static_cast<Method>(method);
    for (double* v : {&m.asymptote_initial_, &m.asymptote_decrease_, &m.asymptote_increase_, &m.move_limit_,
                      &m.constraint_cost_, &m.kkt_tolerance_, &m.step_tolerance_}) {
        VX_TRY(*v, r.f64());
    }
    VX_TRY(m.restoration_, r.boolean());
    VX_TRY(m.parallel_sums_, r.boolean());
    VX_TRY(m.objective_, fitness::read_objective(r));
    VX_TRY(m.seed_, r.u64());
    VX_TRY(bool counted, r.option_tag());
    if (counted) {
        VX_TRY(std::uint64_t count, r.u64());
        m.constraint_count_ = count;
    }
    VX_TRY(m.pool_, Population::read(r));
    VX_TRY(m.values_, r.f64s());
    VX_TRY(m.gradient_, r.f64s());
    VX_TRY(m.jacobian_, r.f64s());
    VX_TRY(m.asymptotes_, MovingAsymptotes::read(r));
    VX_TRY(m.conservatism_, r.f64s());
    VX_TRY(m.scale_, r.f64s());
    VX_TRY(m.multipliers_, r.f64s());
    VX_TRY(m.trial_, Individual::read(r));
    VX_TRY(m.approximation_, r.f64s());
    VX_TRY(m.approximation_scale_, r.f64s());
    VX_TRY(m.distance_, r.f64());
    VX_TRY(m.move_scale_, r.f64());
    VX_TRY(m.phase_, Phase::read(r));
    VX_TRY(bool has_converged, r.option_tag());
    if (has_converged) {
        VX_TRY(std::uint32_t c, r.variant(2));
        m.converged_ = static_cast<Convergence>(c);
    }
    VX_TRY(m.kkt_residual_, r.f64());
    VX_TRY(m.iterations_, r.u64());
    VX_TRY(m.inner_, r.u64());
    VX_TRY(m.inner_iterations_, r.u64());
    VX_TRY(m.reevaluating_, r.boolean());
    VX_TRY(m.asked_, r.boolean());
    VX_TRY(m.trial_discarded_, r.boolean());
    VX_TRY(m.generation_, r.u64());
    VX_TRY(m.evaluations_, r.u64());
    VX_TRY(m.has_best_, r.option_tag());
    if (m.has_best_) {
        VX_TRY(m.best_, Individual::read(r));
    }
    VX_TRY(m.best_generation_, r.u64());

    // Lengths must agree with the gene and constraint counts, or a later round
    // would index out of range.
    const std::size_t n = m.real_.size();
    if (m.pool_.size() != 1 || m.pool_.individuals[0].genome().size() != n) return compact::reject();
    if (!m.constraint_count_) {
        // Only a run that has not begun may lack the count. Its arrays need no check here, because
        // `allocate` sizes them once the count is known.
        if (m.phase_.kind != Phase::Kind::Start) return compact::reject();
        return m;
    }
    const std::uint64_t k = *m.constraint_count_;
    std::uint64_t mn;
    if (k >= (std::uint64_t{1} << 24) || __builtin_mul_overflow(k, std::uint64_t{n}, &mn)) return compact::reject();
    const auto& a = m.asymptotes_;
    // These are the lengths that `allocate` gives, which the loops over genes and constraints
    // index without checking.
    const bool sized = m.values_.size() == k + 1 && m.gradient_.size() == n && m.jacobian_.size() == mn &&
                       a.lower.size() == n && a.upper.size() == n && a.previous.size() == n &&
                       a.before_previous.size() == n && m.conservatism_.size() == k + 1 && m.scale_.size() == k + 1 &&
                       m.multipliers_.size() == k && m.approximation_.size() == k + 1 &&
                       m.approximation_scale_.size() == k + 1;
    if (!sized) return compact::reject();
    if (m.phase_.kind != Phase::Kind::Start && m.phase_.kind != Phase::Kind::Iterate && m.trial_.genome().size() != n)
        return compact::reject();
    return m;
}

}  // namespace varnexis::algorithm::mma
