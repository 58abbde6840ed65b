/*
 * Improves a vector of bounded real genes by gradient steps, in rounds: ask hands out a trial
 * point and tell takes back its fitness. The gradient either arrives with the results or is
 * computed from extra stencil candidates in the same round. A good trial becomes the centre from
 * which the next ask steps on, while a failed one makes the next ask halve the distance back to
 * the centre. A round stays open until a tell is accepted. Convergence leads to a random restart
 * while some are left, and write and read carry the running state through a checkpoint, even
 * mid-round.
 */
#include "algorithm/first_order.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "float_text.hpp"

namespace varnexis::algorithm::first_order {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Projection onto the gene's range; a NaN coordinate goes to the lower bound.
double project(double v, const genome::real::Range& r) noexcept {
    // Infinite overshoots land on the bound they passed: in a range of 0..1, +inf gives 1 and -inf
    // gives 0. NaN fails both comparisons, hence the explicit test below.
    if (v > r.max) return r.max;
    if (v < r.min || std::isnan(v)) return r.min;
    return v;
}

// |moved| <= max(|from|, 1) * tolerance; a NaN difference is never small.
bool small_move(double moved, double from, double tolerance) noexcept {
    // The tolerance is relative above magnitude 1 and absolute below it. With 0.01, a gene at 50
    // may move 0.5 and still count as small, while one at 0.2 may move only 0.01.
    const double a = std::fabs(from);
    return std::fabs(moved) <= (a > 1 ? a : 1.0) * tolerance;
}

Error refuse_step(std::string reason) { return Error::invalid_setting("step", std::move(reason)); }

// One is excluded because take_step divides by one minus the running beta power, which would stay
// 0 for a beta of 1. NaN fails the comparison and is refused too.
bool unit_interval(double b) noexcept { return b >= 0 && b < 1; }

}  // namespace

// --- records ------------------------------------------------------------------

void Moments::reset() noexcept {
    // Filling in place keeps the vector lengths, which depend on the step kind and which take_step
    // indexes without a check.
    std::fill(first.begin(), first.end(), 0.0);
    std::fill(second.begin(), second.end(), 0.0);
    // One is the power before any step; take_step advances it first and only then derives the bias
    // corrections.
    beta1_power = 1.0;
    beta2_power = 1.0;
}

void Moments::write(compact::Writer& w) const {
    w.f64s(first);
    w.f64s(second);
    w.f64(beta1_power);
    w.f64(beta2_power);
}

// Fields come back in the order write emits them. The vector lengths are checked later, in
// FirstOrder::read, where the step kind and the gene count are both known.
compact::Decoded<Moments> Moments::read(compact::Reader& r) {
    Moments m;
    VX_TRY(m.first, r.f64s());
    VX_TRY(m.second, r.f64s());
    VX_TRY(m.beta1_power, r.f64());
    VX_TRY(m.beta2_power, r.f64());
    return m;
}

void Memory::write(compact::Writer& w) const {
    moments.write(w);
    w.u64(steps);
}

compact::Decoded<Memory> Memory::read(compact::Reader& r) {
    Memory m;
    VX_TRY(m.moments, Moments::read(r));
    VX_TRY(m.steps, r.u64());
    return m;
}

std::string_view name(Convergence c) noexcept {
    switch (c) {
        case Convergence::Gradient: return "gradient";
        case Convergence::Step: return "step";
        case Convergence::Invalid: return "invalid";
    }
    return "";
}

Result<void> Step::validate() const {
    // The condition is written as a negated "good" test so that NaN, which fails every ordered
    // comparison, is refused along with zero, negatives and infinity.
    if (!(learning_rate > 0 && std::isfinite(learning_rate)))
        return std::unexpected(
            refuse_step("the learning rate must be greater than 0 and finite, got " + text::plain(learning_rate)));
    // Only the settings that the chosen kind uses are checked, so an unused beta or momentum
    // cannot block a plain gradient step.
    if (uses_momentum() && !unit_interval(momentum))
        return std::unexpected(refuse_step("momentum must be in 0..1, got " + text::plain(momentum)));
    if (uses_adam()) {
        if (!unit_interval(beta1))
            return std::unexpected(refuse_step("beta1 must be in 0..1, got " + text::plain(beta1)));
        if (!unit_interval(beta2))
            return std::unexpected(refuse_step("beta2 must be in 0..1, got " + text::plain(beta2)));
        if (!(epsilon > 0 && std::isfinite(epsilon)))
            return std::unexpected(
                refuse_step("epsilon must be greater than 0 and finite, got " + text::plain(epsilon)));
    }
    if (kind == Kind::Adamw && !(weight_decay >= 0 && std::isfinite(weight_decay)))
        return std::unexpected(
            refuse_step("the weight decay must be 0 or more and finite, got " + text::plain(weight_decay)));
    return {};
}

void Step::write(compact::Writer& w) const {
    // The kind goes first because read needs it to know which of the following fields are present.
    // A condition changed here must change in read as well.
    w.variant(static_cast<std::uint32_t>(kind));
    w.f64(learning_rate);
    if (uses_momentum()) w.f64(momentum);
    if (uses_adam()) {
        w.f64(beta1);
        w.f64(beta2);
        w.f64(epsilon);
    }
    if (kind == Kind::Adamw) w.f64(weight_decay);
}

compact::Decoded<Step> Step::read(compact::Reader& r) {
    // Five matches the kinds that take_step handles. Settings that the kind does not use are
    // absent from the data and keep their defaults.
    VX_TRY(std::uint32_t index, r.variant(5));
    Step s;
    s.kind = static_cast<Kind>(index);
    VX_TRY(s.learning_rate, r.f64());
    if (s.uses_momentum()) {
        VX_TRY(s.momentum, r.f64());
    }
    if (s.uses_adam()) {
        VX_TRY(s.beta1, r.f64());
        VX_TRY(s.beta2, r.f64());
        VX_TRY(s.epsilon, r.f64());
    }
    if (s.kind == Kind::Adamw) {
        VX_TRY(s.weight_decay, r.f64());
    }
    return s;
}

// --- gradient source ------------------------------------------------------------

gradient::Gradients unprepared(const gradient::Gradients& gradients, const genome::real::Real& real) {
    if (gradients.kind() != gradient::Gradients::Kind::Auto) return gradients;
    // Resolves the automatic choice as if the engine provided nothing. If that fails, supplied
    // gradients stand in until prepare resolves again with what is really provided.
    auto r = gradients.resolve(engine::Provided{}, real);
    return r ? *r : gradient::Gradients::supplied();
}

Result<std::optional<gradient::Stencil>> stencil(const genome::real::Real& real, const gradient::Gradients& resolved) {
    // An empty optional is a success: supplied gradients need no stencil, and the rest of the
    // class takes its absence to mean rounds of a single candidate.
    if (!resolved.finite_differences()) return std::optional<gradient::Stencil>{};
    const std::uint64_t g = real.size();
    const std::uint64_t n_var = real.variable_genes().size();
    const bool central = resolved.kind() == gradient::Gradients::Kind::Central;
    // Central differences need two points per variable gene, forward differences one, plus the
    // trial itself. With 10 variable genes that is 21 or 11 genomes a round.
    const std::uint64_t points = central ? 2 * n_var + 1 : n_var + 1;
    std::uint64_t values;
    // An overflowing product is pinned to the largest value so that it fails the limit below
    // instead of wrapping to a small number that passes. Without overflow, 1000 genes, all
    // variable, with central differences give 1000 * 2001 = 2001000 values.
    if (__builtin_mul_overflow(g, points, &values)) values = std::numeric_limits<std::uint64_t>::max();
    if (values > kMaxRoundValues)
        return std::unexpected(Error::invalid_setting(
            "gradients", fmt::format("finite differences in {} genes would ask {} genomes of {} genes each round, {} "
                                     "values, above the {} allowed: supply the gradient (`Differentiable`, or "
                                     "`FitnessFunction::provides` and `evaluate_with`)",
                                     g, points, g, values, kMaxRoundValues)));
    VX_TRY(auto s, gradient::Stencil::make(real, resolved));
    return std::optional<gradient::Stencil>(std::move(s));
}

// --- building -------------------------------------------------------------------

Result<FirstOrder> FirstOrderBuilder::build() const& {
    if (!step_) return std::unexpected(Error::missing_setting("step"));
    VX_TRY_VOID(step_->validate());
    VX_TRY_VOID(gradients_.validate_step());
    VX_TRY_VOID(local::check_restarts(restarts_));
    // Zero is a legal tolerance: it still lets the run stop on an exactly zero gradient norm or on
    // a step that moves no gene.
    auto tolerance = [](std::string_view setting, double t) -> Result<void> {
        if (t >= 0 && std::isfinite(t)) return {};
        return std::unexpected(Error::invalid_setting(setting, "must be 0 or more and finite, got " + text::plain(t)));
    };
    VX_TRY_VOID(tolerance("gradient_tolerance", gradient_tolerance_));
    VX_TRY_VOID(tolerance("step_tolerance", step_tolerance_));
    if (initial_genome_) VX_TRY_VOID(real_.validate(*initial_genome_));

    FirstOrder m(real_);
    const std::size_t n = real_.size();
    // The seed is stored even when drawn from entropy, so it goes into the checkpoint and the same
    // random sequence can be started again.
    m.seed_ = seed_ ? *seed_ : rng::StreamRng::from_entropy().next_u64();
    m.rng_ = rng::StreamRng::seed_from_u64(m.seed_);
    // The start genome is drawn from the method's own generator, after seeding, so equal seeds
    // give equal starts. A given initial genome draws nothing, which leaves the generator at its
    // beginning for later restarts.
    FirstOrder::Genome start = initial_genome_ ? *initial_genome_ : m.real_.random_genome(m.rng_);
    m.step_ = *step_;
    m.gradients_ = gradients_;
    m.resolved_ = unprepared(gradients_, m.real_);
    m.gradient_tolerance_ = gradient_tolerance_;
    m.step_tolerance_ = step_tolerance_;
    m.restarts_ = restarts_;
    m.objective_ = objective_;
    // Lengths by kind: plain gradient steps keep no moments, Momentum and Nesterov keep the first
    // only, Adam and Adamw keep both. FirstOrder::read enforces the same table.
    m.memory_.moments = Moments::with(m.step_.kind == Step::Kind::Gradient ? 0 : n, m.step_.uses_adam() ? n : 0);
    // Infinity marks that no gradient has been measured yet.
    m.gradient_norm_ = kInf;
    m.point_ = start.genes;
    m.center_.individuals.emplace_back(start);
    m.candidates_.emplace_back(start);
    // Moving the start is left for last, after the other copies are taken. It also gives best_ a
    // genome of full length, which matters because settle may rotate this storage into candidate
    // 0, where restart and backtrack loop over the length they find.
    m.best_ = Individual(std::move(start));
    m.gradient_.assign(n, 0.0);
    VX_TRY(m.stencil_, stencil(m.real_, m.resolved_));
    // Has to follow the stencil assignment, since the round size depends on whether there is one.
    m.count_indices();
    return m;
}

void FirstOrder::count_indices() {
    asked_indices_.resize(round_size());
    for (std::size_t k = 0; k < asked_indices_.size(); ++k) asked_indices_[k] = k;
}

// --- the contract ---------------------------------------------------------------

Result<void> FirstOrder::prepare(const engine::Provided& provides) {
    // Resolution starts from the requested gradients_, not from the earlier resolved_, so calling
    // this again with other capabilities can still change the outcome.
    VX_TRY(gradient::Gradients r, gradients_.resolve(provides, real_));
    if (r == resolved_) return {};
    // The new stencil is built before any member changes, so a refusal leaves the previous source
    // and stencil working together.
    VX_TRY(auto s, first_order::stencil(real_, r));
    resolved_ = r;
    stencil_ = std::move(s);
    count_indices();
    return {};
}

bool FirstOrder::is_finished() const noexcept {
    // Convergence alone does not finish the run: while a restart is left, the next ask uses it. A
    // finished run can go on after begin_stage clears the convergence.
    return convergence_.has_value() && (restarts_.is_never() || restart_count_ >= restarts_.limit());
}

const FirstOrder::Individual* FirstOrder::best() const noexcept {
    switch (best_at_) {
        case BestAt::Nowhere: return nullptr;
        // The best individual may live inside the centre to save a copy. The pointer therefore
        // refers to storage that settle swaps, and what it shows can change with the next tell.
        case BestAt::Center: return &center_.individuals[0];
        case BestAt::Best: return &best_;
    }
    return nullptr;
}

Result<void> FirstOrder::set_learning_rate(double rate) {
    // The change is tried on a copy, so a refused rate leaves the current step untouched. Moments
    // gathered so far are kept.
    Step changed = step_;
    changed.learning_rate = rate;
    VX_TRY_VOID(changed.validate());
    step_ = changed;
    return {};
}

Result<void> FirstOrder::reevaluate() {
    if (asked_) return std::unexpected(Error::reevaluation_out_of_turn());
    // Without a measured centre there is nothing to evaluate again, so the request succeeds and
    // has no effect. Otherwise the next ask proposes the centre once more.
    reevaluating_ = started_ && has_center_;
    return {};
}

Result<void> FirstOrder::begin_stage(bool reset_memory) {
    // Runs first so that a call in the middle of a round fails before the memory or the
    // convergence is touched.
    VX_TRY_VOID(reevaluate());
    if (reset_memory) memory_.reset();
    convergence_.reset();
    return {};
}

void FirstOrder::restart() {
    restart_count_ += 1;
    // Candidate 0 is overwritten in place. The centre is left alone because the best individual
    // may still be stored there.
    auto& genes = candidates_[0].genome().genes;
    for (std::size_t i = 0; i < genes.size(); ++i) genes[i] = genome::real::random_in(real_.bound(i), rng_);
    point_.assign(genes.begin(), genes.end());
    memory_.reset();
    convergence_.reset();
    // With has_center_ false, a failure at the new point counts as Invalid rather than as a trial
    // to halve back from. The best individual stays and is compared with the new results in
    // settle.
    step_ready_ = small_step_ = has_center_ = false;
}

void FirstOrder::take_step() {
    // Flipping the gradient's sign when maximising lets one descent rule serve both objectives.
    const double sigma = fitness::minimise(objective_) ? 1.0 : -1.0;
    const double rate = multiplier_ * step_.learning_rate;
    auto& trial = candidates_[0].genome().genes;
    auto& first = memory_.moments.first;
    auto& second = memory_.moments.second;
    const std::size_t n = point_.size();
    trial.resize(n);
    bool small = true;
    // The powers advance before the corrections are taken: straight after a reset they are 1, and
    // both divisors below would be 0.
    if (step_.uses_adam()) memory_.moments.advance_powers(step_.beta1, step_.beta2);
    const double bias1 = 1 - memory_.moments.beta1_power;
    const double bias2 = 1 - memory_.moments.beta2_power;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& range = real_.bound(i);
        const double x = point_[i];
        const double g = gradient_[i];
        double next = x;
        double look = x;
        switch (step_.kind) {
            case Step::Kind::Gradient:
                next = project(x - (g * sigma) * rate, range);
                look = next;
                break;
            case Step::Kind::Momentum:
            case Step::Kind::Nesterov: {
                double& v = first[i];
                // With momentum 0.9, velocity -1, gradient 2 and rate 0.1, the new velocity is
                // -0.9 - 0.2 = -1.1. From x = 1 with a lower bound of 0, y = -0.1 is clamped to 0
                // and the velocity is rewritten as -1.
                v = v * step_.momentum - (g * sigma) * rate;
                const double y = x + v;
                next = project(y, range);
                // A clamped (or NaN) move becomes the velocity, so the next step
                // does not keep pushing against the bound.
                if (!(next == y)) v = next - x;
                // Nesterov has the gradient measured ahead of the point: after moving from 1 to
                // 0.5 with velocity -0.5 and momentum 0.9, the trial is 0.5 - 0.45 = 0.05, while
                // point_ keeps 0.5.
                look = step_.kind == Step::Kind::Nesterov ? project(next + step_.momentum * v, range) : next;
                break;
            }
            case Step::Kind::Adam:
            case Step::Kind::Adamw: {
                const double gh = g * sigma;
                double& m = first[i];
                double& v = second[i];
                m = (1 - step_.beta1) * gh + step_.beta1 * m;
                v = (1 - step_.beta2) * gh * gh + step_.beta2 * v;
                // The corrections undo the zero start of the moments. On a first step with
                // gradient 4 they give back mh = 4 and vh = 16, so the move is close to the
                // learning rate whatever the gradient's size.
                const double mh = m / bias1;
                const double vh = v / bias2;
                const double u = step_.learning_rate * mh / (std::sqrt(vh) + step_.epsilon);
                // The decay is decoupled from the adaptive step: not scaled by the rate.
                const double d = step_.weight_decay != 0 ? step_.weight_decay * x + u : u;
                // The multiplier enters here, once, and scales both the adaptive part and the
                // decay. That is why u uses the bare learning rate and not the local rate.
                next = project(x - d * multiplier_, range);
                look = next;
                break;
            }
        }
        // Measures the move of the point itself, not the look-ahead trial. One gene that moves far
        // enough makes the whole step count as large.
        small = small && small_move(next - x, x, step_tolerance_);
        point_[i] = next;
        trial[i] = look;
    }
    // Only recorded here; tell turns it into convergence once the trial has proved valid.
    small_step_ = small;
    memory_.steps += 1;
    iterations_ += 1;
}

void FirstOrder::backtrack() {
    auto& c = candidates_[0].genome().genes;
    const auto& z = center_.individuals[0].genome().genes;
    bool small = true;
    for (std::size_t i = 0; i < c.size(); ++i) {
        // Candidate 0 still holds the failed trial, because settle does not swap it away on
        // failure. With the centre at 1 and the trial at 5, repeated failures try 3, then 2, then
        // 1.5.
        c[i] = project((c[i] - z[i]) * 0.5 + z[i], real_.bound(i));
        small = small && small_move(((c[i] - z[i]) + z[i]) - z[i], z[i], step_tolerance_);
    }
    // The shortened trial also becomes the point, so the next step starts from what was evaluated,
    // for Nesterov as well.
    point_.assign(c.begin(), c.end());
    if (step_.uses_momentum())
        for (double& v : memory_.moments.first) v = v * 0.5;
    small_step_ = small;
}

// Candidate 0 resized to the round, stencil points written around it.
void FirstOrder::fill_round() {
    const std::size_t r = round_size();
    if (candidates_.size() > r) candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(r), candidates_.end());
    while (candidates_.size() < r) candidates_.emplace_back(Genome(candidates_[0].genome()));
    if (!stencil_) return;
    // The centre must be set before any point is written, since the points are placed around it.
    // Candidate k holds stencil point k - 1, and tell reads the results back by the same shift.
    expect(stencil_->set_center(candidates_[0].genome().genes), "a stencil around the trial point");
    for (std::size_t k = 1; k < r; ++k) {
        auto& c = candidates_[k];
        c.fitness.reset();
        c.age = 0;
        c.genome().genes.resize(point_.size());
        expect(stencil_->write_point(k - 1, c.genome().genes), "a stencil point");
    }
}

Candidates<FirstOrder::Genome> FirstOrder::ask() {
    // Asking again before tell repeats the open round without another step or random draw. The
    // candidates are refilled only if prepare has changed the round size in between.
    if (asked_) {
        if (candidates_.size() != round_size()) fill_round();
        return Candidates<Genome>(candidates_, asked_indices_);
    }
    auto& trial = candidates_[0];
    const bool restart_left = !restarts_.is_never() && restart_count_ < restarts_.limit();
    // The order of the branches is the priority: a requested re-evaluation comes before a restart,
    // and a restart before a step, so a converged run does not step on while restarts are left.
    if (reevaluating_) {
        trial.genome().assign_from(center_.individuals[0].genome());
        point_.assign(trial.genome().genes.begin(), trial.genome().genes.end());
    } else if (!started_) {
        // The start point is already in place.
    } else if (convergence_ && restart_left) {
        restart();
    } else if (step_ready_) {
        take_step();
    } else if (has_center_) {
        backtrack();
    } else {
        // Reached when the last point gave no valid centre and no restart applies, for instance
        // after begin_stage follows an Invalid result. The same point is proposed again.
        trial.genome().genes.assign(point_.begin(), point_.end());
    }
    if (started_ || reevaluating_) {
        // After settle's swap, candidate 0 can be an old centre that still carries its fitness,
        // which must not pass for a result of the new trial.
        trial.fitness.reset();
        trial.age = 0;
    }
    asked_ = true;
    fill_round();
    return Candidates<Genome>(candidates_, asked_indices_);
}

Result<void> FirstOrder::tell(std::span<const fitness::Fitness> results) {
    // An empty batch carries no gradient, so this route serves finite differences; with supplied
    // gradients the call is refused.
    engine::extras::BatchExtras none;
    return tell_evaluations(results, none);
}

Result<void> FirstOrder::tell_evaluations(std::span<const fitness::Fitness> results,
                                          engine::extras::BatchExtras& extras) {
    // Every refusal returns before asked_ is cleared, so the round stays open and the caller can
    // tell it again with corrected input.
    if (!asked_) return std::unexpected(Error::tell_without_ask());
    const std::size_t r = round_size();
    if (results.size() != r) return std::unexpected(Error::fitness_count(r, results.size()));
    const std::size_t n = real_.size();
    const double f0 = results[0].value();
    if (!stencil_) {
        const auto row = extras.get(0).gradient;
        if (extras.genes != n || !row || row->size() != n)
            return std::unexpected(Error::invalid_fitness(fmt::format(
                "the method uses supplied gradients and needs one of {} values with the fitness: tell it with "
                "`tell_evaluations`, or use finite differences (`Gradients::Forward`)",
                n)));
        std::copy(row->begin(), row->end(), gradient_.begin());
    } else {
        // The fitness values are canonical already: a NaN is always the quiet NaN.
        values_.resize(r - 1);
        for (std::size_t k = 1; k < r; ++k) values_[k - 1] = results[k].value();
        VX_TRY_VOID(stencil_->gradient(values_, gradient_, f0));
    }

    // The projected-gradient norm: a gene pressed against a bound by the step's
    // direction cannot move, so its component does not count.
    const bool minimising = fitness::minimise(objective_);
    const auto& c = candidates_[0].genome().genes;
    double norm = 0.0;
    // Success needs a fitness that is not NaN and a finite gradient in every gene, including genes
    // that the norm skips.
    bool finite = !std::isnan(f0);
    for (std::size_t i = 0; i < n; ++i) {
        const double g = gradient_[i];
        finite = finite && std::isfinite(g);
        const double d = minimising ? -g : g;
        const auto& range = real_.bound(i);
        // When minimising, a gene at its lower bound with gradient 3 has direction -3 and is
        // skipped; with gradient -3 it can move inward and counts. The norm is the largest
        // remaining magnitude.
        if ((d <= 0 && c[i] <= range.min) || (d >= 0 && c[i] >= range.max)) continue;
        const double a = std::fabs(g);
        if (a > norm) norm = a;
    }
    const bool ok = finite;

    asked_ = false;
    evaluations_ += r;
    // Stencil candidates keep their fitness too, because settle may find the best individual among
    // them.
    for (std::size_t k = 0; k < r; ++k) candidates_[k].fitness = results[k];
    const bool fresh = reevaluating_;
    reevaluating_ = false;
    // The very first round and re-evaluations do not count as generations.
    if (!fresh && started_) generation_ += 1;
    started_ = true;

    if (ok || !has_center_) {
        settle(ok, fresh);
        if (ok) {
            has_center_ = step_ready_ = true;
            gradient_norm_ = norm;
            // The flag describes an earlier step, and measuring the centre again says nothing
            // about a move.
            if (fresh) small_step_ = false;
            if (norm <= gradient_tolerance_) convergence_ = Convergence::Gradient;
            else if (!fresh && small_step_) convergence_ = Convergence::Step;
            else convergence_.reset();
        } else {
            step_ready_ = has_center_ = false;
            // A failure with no centre to return to leaves only a restart or the end of the run.
            convergence_ = Convergence::Invalid;
        }
        return {};
    }
    // A failed trial after a good centre: the next ask halves the step back,
    // unless the halved step would already be within the tolerance.
    const auto& z = center_.individuals[0].genome().genes;
    bool small = true;
    // Halving is tried out here before it is spent on a round: with tolerance 0.001, centre 1 and
    // trial 1.001, the next move would be 0.0005, so the run stops as Step.
    for (std::size_t i = 0; i < n; ++i) small = small && small_move(((c[i] - z[i]) * 0.5 + z[i]) - z[i], z[i], step_tolerance_);
    settle(false, fresh);
    step_ready_ = false;
    if (fresh) {
        // The centre itself has failed under the new evaluation, so halving back towards it would
        // make no sense.
        has_center_ = false;
        convergence_ = Convergence::Invalid;
    } else if (small) {
        convergence_ = Convergence::Step;
    } else {
        convergence_.reset();
    }
    return {};
}

void FirstOrder::settle(bool ok, bool fresh) {
    // On a re-evaluation the old best was scored under earlier conditions and is dropped from the
    // comparison, so the winner comes from this round.
    const Individual* incumbent = fresh ? nullptr : best();
    const std::size_t r = candidates_.size();
    auto scored = [](const Individual& m) { return m.fitness ? *m.fitness : fitness::Fitness::invalid(); };
    auto usable = [](const Individual& m) { return m.fitness && !std::isnan(m.fitness->value()); };
    std::optional<std::size_t> winner;
    fitness::Fitness current = fitness::Fitness::invalid();
    if (!incumbent) {
        // Candidate 0 wins by default, even with an invalid fitness, so that a best individual
        // exists after the first tell. A stencil point with a usable fitness then replaces an
        // invalid one.
        winner = 0;
        current = scored(candidates_[0]);
    } else {
        current = scored(*incumbent);
        if (usable(candidates_[0]) &&
            (std::isnan(current.value()) || fitness::better(*candidates_[0].fitness, current, objective_))) {
            winner = 0;
            current = *candidates_[0].fitness;
        }
    }
    for (std::size_t k = 1; k < r; ++k) {
        const auto& c = candidates_[k];
        if (usable(c) && (std::isnan(current.value()) || fitness::better(*c.fitness, current, objective_))) {
            winner = k;
            current = *c.fitness;
        }
    }
    auto& center = center_.individuals[0];
    if (winner) {
        best_generation_ = generation_;
        if (!ok) {
            // A failed trial must not become the centre, and candidate 0 must stay in place for
            // backtrack, so the winner is copied.
            best_.clone_from(candidates_[*winner]);
            best_at_ = BestAt::Best;
        } else if (*winner == 0) {
            // The trial becomes centre and best at once without a copy. The old centre lands in
            // candidate 0 as storage for the next ask to overwrite.
            std::swap(candidates_[0], center);
            best_at_ = BestAt::Center;
        } else {
            best_.clone_from(candidates_[*winner]);
            best_at_ = BestAt::Best;
            std::swap(candidates_[0], center);
        }
        return;
    }
    if (!ok) return;
    if (best_at_ == BestAt::Center) {
        // The old centre is still the best, so it moves to best_ before the trial takes its place.
        // Swapping in the other order would put the trial into best_ and leave the best in
        // candidate 0, to be overwritten.
        std::swap(best_, center);
        best_at_ = BestAt::Best;
    }
    std::swap(candidates_[0], center);
}

// --- checkpoint -------------------------------------------------------------------

namespace {

void write_individuals(compact::Writer& w, std::span<const Individual> list) {
    w.usize(list.size());
    for (const auto& m : list) m.write(w);
}

}  // namespace

// The order of fields is the format and must match read line for line. Candidates and flags are
// included, so a round that was asked but not told survives the checkpoint.
void FirstOrder::write(compact::Writer& w) const {
    real_.write(w);
    step_.write(w);
    w.f64(multiplier_);
    gradients_.write(w);
    resolved_.write(w);
    w.option_tag(stencil_.has_value());
    if (stencil_) stencil_->write(w);
    w.f64(gradient_tolerance_);
    w.f64(step_tolerance_);
    restarts_.write(w);
    fitness::write_objective(w, objective_);
    w.u64(seed_);
    rng_.write(w);
    w.f64s(point_);
    memory_.write(w);
    center_.write(w);
    w.f64s(gradient_);
    w.f64(gradient_norm_);
    w.boolean(small_step_);
    write_individuals(w, candidates_);
    w.usize(asked_indices_.size());
    for (auto i : asked_indices_) w.usize(i);
    w.f64s(values_);
    w.boolean(has_center_);
    w.boolean(step_ready_);
    w.option_tag(convergence_.has_value());
    if (convergence_) w.variant(static_cast<std::uint32_t>(*convergence_));
    w.u64(restart_count_);
    w.u64(iterations_);
    w.boolean(reevaluating_);
    w.boolean(started_);
    w.boolean(asked_);
    w.u64(generation_);
    w.u64(evaluations_);
    best_.write(w);
    w.variant(static_cast<std::uint32_t>(best_at_));
    w.u64(best_generation_);
}

compact::Decoded<FirstOrder> FirstOrder::read(compact::Reader& r) {
    VX_TRY(Representation real, Representation::read(r));
    FirstOrder m(std::move(real));
    VX_TRY(m.step_, Step::read(r));
    VX_TRY(m.multiplier_, r.f64());
    VX_TRY(m.gradients_, gradient::Gradients::read(r));
    VX_TRY(m.resolved_, gradient::Gradients::read(r));
    VX_TRY(bool has_stencil, r.option_tag());
    if (has_stencil) {
        VX_TRY(auto s, gradient::Stencil::read(r));
        m.stencil_.emplace(std::move(s));
    }
    VX_TRY(m.gradient_tolerance_, r.f64());
    VX_TRY(m.step_tolerance_, r.f64());
    VX_TRY(m.restarts_, local::Restarts::read(r));
    VX_TRY(m.objective_, fitness::read_objective(r));
    VX_TRY(m.seed_, r.u64());
    VX_TRY(m.rng_, rng::StreamRng::read(r));
    VX_TRY(m.point_, r.f64s());
    VX_TRY(m.memory_, Memory::read(r));
    VX_TRY(m.center_, Population::read(r));
    VX_TRY(m.gradient_, r.f64s());
    VX_TRY(m.gradient_norm_, r.f64());
    VX_TRY(m.small_step_, r.boolean());
    VX_TRY(m.candidates_, r.sequence<Individual>([](compact::Reader& in) { return Individual::read(in); }));
    VX_TRY(auto indices, r.sequence<std::uint64_t>([](compact::Reader& in) { return in.u64(); }));
    VX_TRY(m.values_, r.f64s());
    VX_TRY(m.has_center_, r.boolean());
    VX_TRY(m.step_ready_, r.boolean());
    VX_TRY(bool has_convergence, r.option_tag());
    if (has_convergence) {
        VX_TRY(std::uint32_t c, r.variant(3));
        m.convergence_ = static_cast<Convergence>(c);
    }
    VX_TRY(m.restart_count_, r.u64());
    VX_TRY(m.iterations_, r.u64());
    VX_TRY(m.reevaluating_, r.boolean());
    VX_TRY(m.started_, r.boolean());
    VX_TRY(m.asked_, r.boolean());
    VX_TRY(m.generation_, r.u64());
    VX_TRY(m.evaluations_, r.u64());
    VX_TRY(m.best_, Individual::read(r));
    VX_TRY(std::uint32_t at, r.variant(3));
    m.best_at_ = static_cast<BestAt>(at);
    VX_TRY(m.best_generation_, r.u64());

    // The fields have decoded one by one; the checks from here on make them agree with each other,
    // because later code indexes by gene without checking lengths.
    const std::size_t n = m.real_.size();
    auto fits = [n](const Individual& x) { return x.genome().size() == n; };
    const bool supplied = m.resolved_.kind() == gradient::Gradients::Kind::Supplied;
    const bool any_kind = m.resolved_.kind() == gradient::Gradients::Kind::Auto;
    const std::size_t first_len = m.step_.kind == Step::Kind::Gradient ? 0 : n;
    const std::size_t second_len = m.step_.uses_adam() ? n : 0;
    // A resolved source can no longer be automatic, and a stencil must be present exactly when the
    // gradient is not supplied.
    if (any_kind || supplied == m.stencil_.has_value()) return compact::reject();
    if (m.stencil_ && (m.stencil_->genes() != n || m.stencil_->variable_genes() != m.real_.variable_genes()))
        return compact::reject();
    // The candidate count may differ from the round size, as happens when prepare changes the
    // stencil during an open round; ask refills in that case. At least one is needed, since
    // candidate 0 is the trial.
    if (m.point_.size() != n || m.gradient_.size() != n || m.center_.size() != 1 || !fits(m.center_.individuals[0]) ||
        m.candidates_.empty() || !std::all_of(m.candidates_.begin(), m.candidates_.end(), fits) ||
        (m.best_at_ == BestAt::Best && !fits(m.best_)) || m.memory_.moments.first.size() != first_len ||
        m.memory_.moments.second.size() != second_len)
        return compact::reject();
    // Can be checked only after the stencil is restored, because the round size follows from it.
    // The indices must count up from 0, just as count_indices writes them.
    if (indices.size() != m.round_size()) return compact::reject();
    for (std::size_t k = 0; k < indices.size(); ++k)
        if (indices[k] != k) return compact::reject();
    m.asked_indices_.assign(indices.begin(), indices.end());
    return m;
}

}  // namespace varnexis::algorithm::first_order
