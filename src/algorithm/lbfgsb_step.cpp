// L-BFGS-B: one generation at a time. Each ask hands out the trial point of
// the running line search (or the current point at a start), each tell feeds
// it to the search; an ended search either accepts its best trial, stores the
// correction pair and tests for convergence, or empties the memory and tries
// again from the same point.
#include <algorithm>
#include <cmath>
#include <limits>

#include "algorithm/lbfgsb.hpp"

namespace varnexis::algorithm::lbfgsb {
namespace {

// The curvature threshold below which a correction pair is refused.
constexpr double kPairEpsilon = 2.220446049250313e-16;
// Starting value for the smallest bound ratio in next_direction. An infinite bound gives an
// infinite ratio, which is not below it, so the step limit stays finite.
constexpr double kLargest = 1.7976931348623157e308;
// Floor for the step limit, keeping it positive even if the smallest ratio comes out as zero.
constexpr double kSmallestNormal = 2.2250738585072014e-308;

// NaN fails both comparisons and passes through unchanged.
double clamp(double v, double lo, double hi) noexcept {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

}  // namespace

// Resolves the gradient source again and changes state only if it differs. Supplied gradients
// match by kind alone; other kinds must also agree on the step, either both absent or both equal.
Result<void> Lbfgsb::prepare(const engine::Provided& provides) {
    VX_TRY(gradient::Gradients r, gradients_.resolve(provides, real_));
    if (r.kind() == resolved_.kind()) {
        if (r.kind() == gradient::Gradients::Kind::Supplied) return {};
        const auto a = r.step(), b = resolved_.step();
        if ((!a && !b) || (a && b && *a == *b)) return {};
    }
    return set_resolved(r);
}

// Refused while a batch is out, because its values would be taken for the wrong point. Before the
// first evaluation there is nothing to measure again, so no flag is set.
Result<void> Lbfgsb::reevaluate() {
    if (asked_) return std::unexpected(Error::reevaluation_out_of_turn());
    if (evaluated_) reevaluation_pending_ = true;
    // The objective may have changed: curvature measured on the old one would
    // steer the next steps wrong.
    if (reevaluation_pending_ && memory_.len() > 0) forget_pairs();
    return {};
}

// Unlike reevaluate(), this can keep the pairs, and it clears the stopping criterion. That matters
// in start_branch, where a criterion still set in the start phase keeps the run stopped.
Result<void> Lbfgsb::begin_stage(bool reset_memory) {
    if (asked_) return std::unexpected(Error::reevaluation_out_of_turn());
    if (evaluated_) {
        reevaluation_pending_ = true;
        built_ = false;
    }
    if ((reset_memory || !keep_pairs_) && reevaluation_pending_ && memory_.len() > 0) forget_pairs();
    if (reevaluation_pending_) criterion_.reset();
    return {};
}

// The start phase makes the next ask restart from a random point; the finished phase makes it hand
// out an empty batch. With a limit of 2, stops at restart counts 0 and 1 lead to a restart, and a
// stop at count 2 ends the run.
void Lbfgsb::finish(Criterion c) {
    criterion_ = c;
    line_searcher_.reset();
    phase_ = restarts_.is_never() || restart_count_ >= restarts_.limit() ? Phase::Finished : Phase::Start;
}

Candidates<Lbfgsb::Genome> Lbfgsb::ask() {
    // Asking again before a tell returns the same batch, so it cannot trigger a second restart.
    if (asked_) {
        if (!built_) build_points();
        return view();
    }
    // The start phase with an evaluated point means the previous run ended. A first ask or a
    // pending re-evaluation skips this block and uses the existing point.
    if (phase_ == Phase::Start && evaluated_ && !reevaluation_pending_) {
        ++restart_count_;
        auto& genes = population_.individuals[0].genome().genes;
        for (std::size_t i = 0; i < genes.size(); ++i) genes[i] = genome::real::random_in(real_.bound(i), rng_);
        population_.individuals[0].fitness.reset();
        population_.individuals[0].age = 0;
        memory_.clear();
        criterion_.reset();
        first_step_ = true;
        line_searcher_.reset();
    }
    build_points();
    asked_ = true;
    return view();
}

// Candidate 0 is the trial point and the stencil points follow it, so a stencil of 6 points makes
// a batch of 7. The candidate list only grows; indices_ sets how much of it is in the batch.
void Lbfgsb::build_points() {
    const std::size_t s = stencil_ ? stencil_->n_points() : 0;
    // A finished run still gets one batch when a re-evaluation is pending.
    const bool live = phase_ != Phase::Finished || reevaluation_pending_;
    const std::size_t c = live ? s + 1 : 0;
    const std::size_t n = real_.size();
    while (candidates_.size() < c) candidates_.emplace_back(Genome{std::vector<double>(n, 0.0)});
    indices_.resize(c);
    for (std::size_t i = 0; i < c; ++i) indices_[i] = i;
    built_ = true;
    if (!live) return;

    Individual& trial = candidates_[0];
    trial.fitness.reset();
    trial.age = 0;
    auto& genes = trial.genome().genes;
    const auto xs = x();
    // A pending re-evaluation takes precedence over a running line search, which start_branch then
    // abandons.
    if (reevaluation_pending_ || phase_ == Phase::Start) {
        genes.assign(xs.begin(), xs.end());
    } else if (trial_step_ == 1.0) {
        // The subspace point itself, free of the rounding of x + 1·d.
        genes.assign(subspace_point_.begin(), subspace_point_.end());
    } else {
        // Rounding in x + α·d can land just past a bound, so each gene is clamped.
        genes.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            genes[i] = clamp(xs[i] + trial_step_ * search_direction_[i], lower_[i], upper_[i]);
    }
    // The centre is set only once the trial genes are final, because the stencil points are built
    // around it.
    if (stencil_) {
        // Both only fail on lengths, which the state keeps right.
        (void)stencil_->set_center(genes);
        for (std::size_t k = 0; k < s; ++k) {
            Individual& point = candidates_[k + 1];
            point.fitness.reset();
            point.age = 0;
            point.genome().genes.resize(n);
            (void)stencil_->write_point(k, point.genome().genes);
        }
    }
}

Result<void> Lbfgsb::tell(std::span<const fitness::Fitness> values) {
    // Plain values carry no gradient. An empty tell still passes, so a finished run can be told
    // its empty batch.
    if (asked_ && !values.empty() && resolved_.kind() == gradient::Gradients::Kind::Supplied)
        return std::unexpected(
            Error::invalid_setting("gradients", "the gradients are supplied: tell them with `tell_evaluations`"));
    return receive(values, std::nullopt);
}

Result<void> Lbfgsb::tell_evaluations(std::span<const fitness::Fitness> values,
                                      const engine::extras::BatchExtras& extras) {
    if (resolved_.kind() != gradient::Gradients::Kind::Supplied) return receive(values, std::nullopt);
    // An empty tell is accepted only for an empty batch and needs no gradient. It advances the
    // generation just as receive() does for a count of zero.
    if (values.empty()) {
        if (!asked_) return std::unexpected(Error::tell_without_ask());
        if (!indices_.empty()) return std::unexpected(Error::fitness_count(indices_.size(), 0));
        if (!built_) build_points();
        asked_ = false;
        built_ = false;
        ++generation_;
        discarded_ = {0, 0};
        return {};
    }
    const std::size_t n = real_.size();
    // Only the first n gradient values are used, those of the trial point.
    if (!extras.gradients || extras.genes != n || extras.gradients->size() < n)
        return std::unexpected(Error::invalid_setting(
            "gradients",
            "the gradients are supplied, but the evaluations have no gradient of " + std::to_string(n) + " values"));
    return receive(values, std::span<const double>(extras.gradients->first(n)));
}

Result<void> Lbfgsb::receive(std::span<const fitness::Fitness> values,
                             std::optional<std::span<const double>> gradient) {
    // Both checks precede any change of state, so a refused tell leaves the batch open and it can
    // be told again.
    if (!asked_) return std::unexpected(Error::tell_without_ask());
    if (values.size() != indices_.size()) return std::unexpected(Error::fitness_count(indices_.size(), values.size()));
    if (!built_) build_points();
    asked_ = false;
    built_ = false;
    const std::size_t count = values.size();
    evaluations_ += count;
    if (count == 0) {
        ++generation_;
        discarded_ = {0, 0};
        return {};
    }
    // A whole batch counts as one gradient evaluation: 7 values add 7 evaluations, 6 of them for
    // the stencil.
    ++gradient_evaluations_;
    stencil_evaluations_ += count - 1;
    for (std::size_t i = 0; i < count; ++i) candidates_[i].fitness = values[i];
    // The first evaluation and re-evaluations do not advance the generation. This must run before
    // start_branch changes both flags.
    if (!reevaluation_pending_ && evaluated_) ++generation_;
    discarded_ = {0, count};

    // The search seeks lower values, so the value and the gradient must take the same sign.
    const double s = sign();
    const double f = values[0].value();
    const std::size_t n = real_.size();
    // The stencil works on raw objective values, including the centre value f; the sign is applied
    // to its result afterwards.
    if (stencil_) {
        stencil_values_.resize(count - 1);
        for (std::size_t i = 1; i < count; ++i) stencil_values_[i - 1] = values[i].value();
        (void)stencil_->gradient(stencil_values_, trial_gradient_, f);
        for (double& g : trial_gradient_) g = g * s;
    } else if (gradient && gradient->size() >= n) {
        for (std::size_t i = 0; i < n; ++i) trial_gradient_[i] = s * (*gradient)[i];
    } else {
        // With no gradient, NaN makes the finite check fail, so the point is handled like any
        // other non-finite trial.
        std::fill(trial_gradient_.begin(), trial_gradient_.end(), std::numeric_limits<double>::quiet_NaN());
    }
    // Zeroing must come before the finite check, so that a NaN in a fixed gene does not spoil the
    // trial. It also removes these genes from the slope.
    for (std::size_t i = 0; i < n; ++i)
        if (fixed_[i]) trial_gradient_[i] = 0.0;
    bool finite = std::isfinite(f);
    for (double g : trial_gradient_) finite = finite && std::isfinite(g);

    if (reevaluation_pending_ || phase_ == Phase::Start)
        start_branch(count, finite, s * f);
    else
        search_branch(count, finite, s * f);
    return {};
}

// The trial was x itself: the value and gradient at the current point.
void Lbfgsb::start_branch(std::size_t count, bool finite, double value) {
    population_.individuals[0].fitness = candidates_[0].fitness;
    discarded_ = {1, count};
    if (reevaluation_pending_) {
        // The problem may have changed, so nothing seen before counts.
        best_.reset();
        best_generation_ = generation_;
    }
    update_best(best_, best_generation_, generation_, objective_,
                std::span<const Individual>(candidates_).first(count));
    evaluated_ = true;
    point_value_ = value;
    // Swapping avoids a copy; the old gradient left in trial_gradient_ is scratch for the next
    // tell.
    std::swap(point_gradient_, trial_gradient_);
    // Saved because the flag is cleared on the next line but still decides the early return below.
    const bool was_pending = reevaluation_pending_;
    reevaluation_pending_ = false;
    line_searcher_.reset();
    if (was_pending && phase_ == Phase::Start && criterion_) return;  // stays stopped; the restart follows
    // Set even when pairs were kept, so the first search from this point starts with the cautious
    // step length.
    first_step_ = true;
    // Tested before the tolerance, since a comparison with NaN is false and would not stop the
    // run.
    if (!finite) return finish(Criterion::NotFinite);
    const double p = projected_gradient(x(), point_gradient_, lower_, upper_);
    if (gradient_tolerance_ >= p) return finish(Criterion::ProjectedGradient);
    criterion_.reset();
    next_direction();
}

// The trial was x + α·d of the running search.
void Lbfgsb::search_branch(std::size_t count, bool finite, double value) {
    // Covers the whole batch, so a stencil point can become the best individual even if the search
    // rejects the trial.
    update_best(best_, best_generation_, generation_, objective_,
                std::span<const Individual>(candidates_).first(count));
    if (!line_searcher_) return;
    // A non-finite trial reaches the line search as NaN in both value and slope, even when only
    // the gradient was bad.
    double slope = std::numeric_limits<double>::quiet_NaN();
    if (finite) {
        slope = 0.0;
        for (std::size_t i = 0; i < trial_gradient_.size(); ++i)
            slope = slope + trial_gradient_[i] * search_direction_[i];
    } else {
        value = std::numeric_limits<double>::quiet_NaN();
    }
    const line_search::Status status = line_searcher_->tell(value, slope);
    const double t = status.step;
    const bool ended = status.kind != line_search::Status::Kind::Trial;
    // Saves the trial's data while it is the search's best, because the search may end on an
    // earlier step. If steps 1.0 and 2.5 are tried and it settles on 1.0, that point and gradient
    // are still at hand.
    if (finite && ((ended && t == trial_step_) || line_searcher_->best_point().step == trial_step_)) {
        best_trial_step_ = trial_step_;
        best_trial_value_ = value;
        best_trial_fitness_ = *candidates_[0].fitness;
        best_trial_point_.assign(candidates_[0].genome().genes.begin(), candidates_[0].genome().genes.end());
        std::swap(best_trial_gradient_, trial_gradient_);
    }
    if (!ended) {
        trial_step_ = t;
        return;
    }
    // Accepts only a positive step whose data was saved and whose value is strictly lower. As
    // next_direction resets best_trial_step_ to 0, data left from an earlier search cannot match.
    if (t > 0.0 && t == best_trial_step_ && point_value_ > best_trial_value_) {
        ++iterations_;
        line_searcher_.reset();
        // The pair needs the old point and gradient, so it is stored before the member is
        // overwritten and the gradients are swapped. A refused pair is only counted; the step is
        // still taken.
        if (!memory_.update(best_trial_point_, x(), best_trial_gradient_, point_gradient_, kPairEpsilon))
            ++skipped_pairs_;
        Individual& member = population_.individuals[0];
        member.genome().genes.assign(best_trial_point_.begin(), best_trial_point_.end());
        member.fitness = best_trial_fitness_;
        member.age = 0;
        std::swap(point_gradient_, best_trial_gradient_);
        const double before = point_value_;
        point_value_ = best_trial_value_;
        // Applies only when the accepted point is in the batch just told, not when it came from an
        // earlier one.
        if (t == trial_step_) discarded_ = {1, count};
        first_step_ = false;
        return at_new_point(before);
    }
    // A failed search with pairs in memory may be the fault of their curvature, so it is retried
    // once from the same point without them. A failure with an empty memory ends the run.
    if (memory_.len() > 0) {
        memory_.clear();
        ++memory_resets_;
        first_step_ = true;
        line_searcher_.reset();
        return next_direction();
    }
    finish(Criterion::LineSearch);
}

void Lbfgsb::at_new_point(double before) {
    const double after = point_value_;
    const double p = projected_gradient(x(), point_gradient_, lower_, upper_);
    if (gradient_tolerance_ >= p) return finish(Criterion::ProjectedGradient);
    // The floor of 1 turns the relative test into an absolute one for small values. Falling from
    // 100 to 99.5 with tolerance 0.001 compares 0.1 with 0.5 and goes on. Since accepted steps
    // strictly decrease, a tolerance of 0 does not stop the run here.
    double scale = std::fmax(std::fabs(before), std::fabs(after));
    scale = std::fmax(scale, 1.0);
    if (scale * function_tolerance_ >= before - after) return finish(Criterion::RelativeDecrease);
    criterion_.reset();
    next_direction();
}

void Lbfgsb::next_direction() {
    const std::size_t n = real_.size();
    const auto xs = x();
    // Runs at most twice: a failure with stored pairs empties the memory and tries again, and a
    // failure without pairs finishes.
    for (;;) {
        workspace_.reserve(n, memory_.capacity());
        // The factor must match the current pairs, so it is rebuilt on each pass; an empty memory
        // has nothing to factor.
        bool ok = !memory_.len() || workspace_.factor_middle(memory_).has_value();
        double slope = 0.0;
        if (ok) {
            // Must run before the subspace step, which uses the at_bound and cauchy_products it
            // leaves behind.
            workspace_.cauchy_point(memory_, xs, point_gradient_, lower_, upper_, fixed_, cauchy_);
            ok = workspace_
                     .subspace_step(memory_, xs, point_gradient_, lower_, upper_, fixed_, cauchy_, subspace_point_)
                     .has_value();
        }
        if (ok) {
            for (std::size_t i = 0; i < n; ++i) {
                search_direction_[i] = subspace_point_[i] - xs[i];
                slope = slope + search_direction_[i] * point_gradient_[i];
            }
            // A zero direction gives slope 0 and is refused here, so the norm below is positive.
            ok = std::isfinite(slope) && slope < 0.0;
        }
        if (ok) {
            double max_step, initial;
            // Limits the first trial to a move of at most unit length: a direction of length 5
            // starts at step 0.2, one of length 0.5 at step 1. The limit of 1 goes no further than
            // the subspace point, which lies in the box.
            if (first_step_) {
                double norm = 0.0;
                for (double d : search_direction_) norm = norm + d * d;
                max_step = 1.0;
                initial = std::min(1.0 / std::sqrt(norm), 1.0);
            } else {
                // The largest step that keeps every moving gene inside its bounds.
                double m = kLargest;
                // A gene at 2 with upper bound 5 and direction 1.5 allows a step of 2; the
                // smallest such ratio wins. Genes that do not move are skipped, which avoids
                // dividing by zero.
                for (std::size_t i = 0; i < n; ++i) {
                    const double d = search_direction_[i];
                    double ratio;
                    if (d > 0.0)
                        ratio = (upper_[i] - xs[i]) / d;
                    else if (d < 0.0)
                        ratio = (lower_[i] - xs[i]) / d;
                    else
                        continue;
                    if (ratio < m) m = ratio;
                }
                max_step = std::fmax(m, kSmallestNormal);
                initial = std::min(max_step, 1.0);
            }
            const line_search::Settings settings{1e-4, 0.9, 1e-10, 0.0, max_step, max_line_search_};
            auto search = line_search::MoreThuente::make(settings, point_value_, slope, initial);
            if (!search) return finish(Criterion::LineSearch);
            line_searcher_.emplace(std::move(*search));
            // When this is exactly 1, build_points hands out the subspace point itself.
            trial_step_ = initial;
            best_trial_step_ = 0.0;
            phase_ = Phase::Searching;
            return;
        }
        // With no pairs left to drop, another pass would repeat the same calculation.
        if (memory_.len() == 0) return finish(Criterion::LineSearch);
        memory_.clear();
        ++memory_resets_;
        first_step_ = true;
    }
}

}  // namespace varnexis::algorithm::lbfgsb
