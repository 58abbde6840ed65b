// L-BFGS-B: the builder, the gradient source and memory setters, the shared
// helpers and the stored form. The iteration is in lbfgsb_step.cpp.
#include "algorithm/lbfgsb.hpp"

#include <cmath>
#include <string>

#include "algorithm/first_order.hpp"
#include "float_text.hpp"

namespace varnexis::algorithm::lbfgsb {
namespace {

// Counts from outside size memory only below this cap.
constexpr std::uint64_t kCountCap = std::uint64_t{1} << 24;

Error refuse(std::string_view setting, std::string reason) {
    return Error::invalid_setting(setting, std::move(reason));
}

// NaN and both infinities fail the first test, and zero is accepted, so a tolerance of 0 is a
// legal setting.
bool finite_at_least_zero(double v) noexcept { return std::isfinite(v) && v >= 0.0; }

// Writes the length and then one boolean per entry, the layout that read expects from its sequence
// of bool for fixed_.
void write_bools(compact::Writer& w, const std::vector<bool>& v) {
    w.usize(v.size());
    for (bool b : v) w.boolean(b);
}

}  // namespace

// Reached only with the four enumerators, each case returns its own text; the empty string after
// the switch covers a number outside the enum.
std::string_view report_name(Criterion c) noexcept {
    switch (c) {
        case Criterion::ProjectedGradient: return "projected_gradient";
        case Criterion::RelativeDecrease: return "relative_decrease";
        case Criterion::LineSearch: return "line_search";
        case Criterion::NotFinite: return "not_finite";
    }
    return "";
}

// Takes a full gradient step, clips it to the box and returns the largest move left over any
// coordinate. With x = 1, g = 5 and bounds 0 and 3, the step to -4 is clipped to 0, so the move is
// 1. At x = 0 the same gradient gives 0, since the bound blocks it. An empty input gives 0.
double projected_gradient(std::span<const double> x, std::span<const double> g, std::span<const double> lower,
                          std::span<const double> upper) noexcept {
    double largest = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = x[i] - g[i];
        if (v < lower[i]) v = lower[i];
        if (v > upper[i]) v = upper[i];
        const double p = v - x[i];
        // NaN passes both clips, because its comparisons are false, and std::max would then keep
        // the old maximum and hide it. Returning at once lets the caller see that the point or
        // gradient is not a number.
        if (std::isnan(p)) return p;
        largest = std::max(largest, std::fabs(p));
    }
    return largest;
}

// Keeps the best individual and its generation in step. Smaller violation wins first, and value
// decides only between equal violations. When minimising, a value of 1 with violation 0.5 does not
// replace a value of 3 with violation 0, but a value of 2 with violation 0 does. Ties keep the
// earlier individual.
void update_best(std::optional<Individual>& best, std::uint64_t& best_generation, std::uint64_t generation,
                 fitness::Objective objective, std::span<const Individual> individuals) {
    using fitness::detail::total_key;
    for (const Individual& ind : individuals) {
        // The first individual is taken whatever its fitness, so best is filled after any
        // non-empty batch, even one without a usable value.
        if (!best) {
            best.emplace(ind);
            best_generation = generation;
            continue;
        }
        if (!ind.fitness || std::isnan(ind.fitness->value())) continue;
        bool replace;
        // A stored best without a usable value has nothing to compare, so the first individual
        // with a real value takes its place.
        if (!best->fitness || std::isnan(best->fitness->value())) {
            replace = true;
        } else {
            const fitness::Fitness& a = *ind.fitness;
            const fitness::Fitness& b = *best->fitness;
            if (a.violation() == b.violation()) {
                const auto ka = total_key(a.value()), kb = total_key(b.value());
                replace = fitness::minimise(objective) ? ka < kb : ka > kb;
            } else {
                replace = total_key(a.violation()) < total_key(b.violation());
            }
        }
        if (replace) {
            best->clone_from(ind);
            best_generation = generation;
        }
    }
}

// Checks the settings before anything is moved out of the builder, so a refused setting is
// reported before work is done. The call consumes the builder: its representation and starting
// genome are moved into the result.
Result<Lbfgsb> LbfgsbBuilder::build() && {
    using text::plain;
    // If every gene has a single possible value there is no direction to search in.
    if (real_.variable_genes().empty())
        return std::unexpected(refuse("real", "L-BFGS-B needs a gene with more than one value"));
    if (memory_ == 0) return std::unexpected(refuse("memory", "must be at least 1 correction pair, got 0"));
    if (memory_ > kCountCap)
        return std::unexpected(refuse("memory", "must be at most " + std::to_string(kCountCap) +
                                                    " correction pairs, got " + std::to_string(memory_)));
    if (gradients_.finite_differences() && gradients_.step()) {
        const double step = *gradients_.step();
        // Written as a negated condition so that NaN is refused along with zero, negative and
        // infinite steps. Without a step of its own, the source is left to use the default and
        // this check is skipped.
        if (!(std::isfinite(step) && step > 0.0))
            return std::unexpected(
                refuse("gradients", "a finite-difference step must be finite and above 0, got " + plain(step)));
    }
    if (!finite_at_least_zero(gradient_tolerance_))
        return std::unexpected(
            refuse("gradient_tolerance", "must be finite and at least 0, got " + plain(gradient_tolerance_)));
    if (!finite_at_least_zero(function_tolerance_))
        return std::unexpected(
            refuse("function_tolerance", "must be finite and at least 0, got " + plain(function_tolerance_)));
    if (max_line_search_ == 0) return std::unexpected(refuse("max_line_search", "must be at least 1 trial, got 0"));
    VX_TRY_VOID(local::check_restarts(restarts_));
    // Must run while real_ still holds the representation, which is moved away a few lines below.
    if (initial_genome_) VX_TRY_VOID(real_.validate(*initial_genome_));

    // Read before the move for the same reason; it sizes all the vectors that follow.
    const std::size_t n = real_.size();
    Lbfgsb m(std::move(real_));
    // The seed is fixed before the generator is made, and the random start is drawn from that
    // generator, so one seed gives one starting point. With an initial genome nothing is drawn
    // here and the stream begins untouched.
    m.seed_ = seed_ ? *seed_ : rng::StreamRng::from_entropy().next_u64();
    m.rng_ = rng::StreamRng::seed_from_u64(m.seed_);
    genome::real::Reals start = initial_genome_ ? std::move(*initial_genome_) : m.real_.random_genome(m.rng_);

    m.lower_.resize(n);
    m.upper_.resize(n);
    m.fixed_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        m.lower_[i] = m.real_.bound(i).min;
        m.upper_[i] = m.real_.bound(i).max;
        // An exact comparison is enough: a gene is fixed when both bounds are the same number, so
        // it has no room to move.
        m.fixed_[i] = m.lower_[i] == m.upper_[i];
    }
    // Until `prepare` learns what the fitness function provides, Auto works as
    // forward differences with the default step.
    const gradient::Gradients source =
        gradients_.kind() == gradient::Gradients::Kind::Auto ? gradient::Gradients::forward() : gradients_;
    // Keeps the setting as it was given, Auto included, while install records the source in use in
    // resolved_. The two can therefore differ.
    m.gradients_ = gradients_;
    m.gradient_tolerance_ = gradient_tolerance_;
    m.function_tolerance_ = function_tolerance_;
    m.max_line_search_ = max_line_search_;
    m.restarts_ = restarts_;
    m.keep_pairs_ = keep_pairs_;
    m.objective_ = objective_;
    // The narrowing is harmless because memory_ was checked above to be between 1 and kCountCap,
    // which is 16777216.
    m.memory_ = model::Memory::make(n, static_cast<std::size_t>(memory_));
    // The population holds exactly one individual, the current point. read rejects a state with
    // any other number.
    m.population_.individuals.clear();
    m.population_.individuals.emplace_back(std::move(start));
    // Each of these working vectors has one entry per gene from the start, the same size that read
    // demands.
    for (auto* v : {&m.point_gradient_, &m.search_direction_, &m.subspace_point_, &m.cauchy_, &m.best_trial_point_,
                    &m.best_trial_gradient_, &m.trial_gradient_})
        v->assign(n, 0.0);
    if (gradients_.kind() == gradient::Gradients::Kind::Auto) {
        // Only a placeholder until `prepare`, which resolves Auto within the
        // bound or to a supplied gradient before the first round.
        VX_TRY(gradient::Stencil stencil, gradient::Stencil::make(m.real_, source));
        m.install(source, std::move(stencil));
    } else {
        VX_TRY_VOID(m.set_resolved(source));
    }
    return m;
}

// The stencil is made first and installed only on success, so when a source is refused the current
// one stays in place with its flags.
Result<void> Lbfgsb::set_resolved(const gradient::Gradients& source) {
    // A round of finite differences is bounded as in first-order descent: its
    // genomes are all made at once.
    VX_TRY(std::optional<gradient::Stencil> stencil, first_order::stencil(real_, source));
    install(source, std::move(stencil));
    return {};
}

void Lbfgsb::install(const gradient::Gradients& source, std::optional<gradient::Stencil> stencil) {
    stencil_ = std::move(stencil);
    resolved_ = source;
    // A change of source drops the pending round: candidates laid out for the old stencil do not
    // match the new one, so they must be asked for again.
    asked_ = false;
    built_ = false;
}

// Applies the same limits as the builder, so the memory can be changed during a run. Asking for
// the present capacity returns early and leaves the stored pairs untouched.
Result<void> Lbfgsb::set_memory(std::size_t m) {
    if (m == 0) return std::unexpected(refuse("memory", "must be at least 1 correction pair, got 0"));
    if (m > kCountCap)
        return std::unexpected(refuse("memory", "must be at most " + std::to_string(kCountCap) +
                                                    " correction pairs, got " + std::to_string(m)));
    if (m == memory_.capacity()) return {};
    memory_ = memory_.with_capacity(m);
    return {};
}

// Names the source in use, not the setting. After a build with Auto it reports "forward" until
// another source is installed.
std::string_view Lbfgsb::resolved_name() const noexcept {
    switch (resolved_.kind()) {
        case gradient::Gradients::Kind::Auto: return "auto";
        case gradient::Gradients::Kind::Supplied: return "supplied";
        case gradient::Gradients::Kind::Forward: return "forward";
        case gradient::Gradients::Kind::Central: return "central";
    }
    return "";
}

std::span<const Individual> Lbfgsb::discarded() const noexcept {
    const auto [start, end] = discarded_;
    // discarded_ is a half-open range into candidates_, so (3, 7) means four individuals from
    // index 3. A range that no longer fits, as when the candidates have been cleared, gives an
    // empty span, because subspan does not check its limits. The span is valid only while
    // candidates_ is unchanged.
    if (start > end || end > candidates_.size()) return {};
    return std::span<const Individual>(candidates_).subspan(start, end - start);
}

// The order of the fields is the format, and read must follow it step by step. candidates_,
// discarded_ and built_ are not written, so after reading they have the values the constructor
// gave them.
void Lbfgsb::write(compact::Writer& w) const {
    real_.write(w);
    w.f64s(lower_);
    w.f64s(upper_);
    write_bools(w, fixed_);
    gradients_.write(w);
    resolved_.write(w);
    w.f64(gradient_tolerance_);
    w.f64(function_tolerance_);
    w.u64(max_line_search_);
    restarts_.write(w);
    w.boolean(keep_pairs_);
    fitness::write_objective(w, objective_);
    w.u64(seed_);
    rng_.write(w);
    memory_.write(w);
    population_.write(w);
    w.f64(point_value_);
    w.f64s(point_gradient_);
    w.f64s(search_direction_);
    w.f64s(subspace_point_);
    w.f64s(cauchy_);
    // Each optional part is preceded by a tag, and the part itself is written only when the tag is
    // true. read uses the tag to decide whether to expect it.
    w.option_tag(line_searcher_.has_value());
    if (line_searcher_) line_searcher_->write(w);
    w.f64(trial_step_);
    w.boolean(first_step_);
    w.f64(best_trial_step_);
    w.f64s(best_trial_point_);
    w.f64(best_trial_value_);
    w.f64s(best_trial_gradient_);
    best_trial_fitness_.write(w);
    w.f64s(trial_gradient_);
    w.option_tag(stencil_.has_value());
    if (stencil_) stencil_->write(w);
    // The phase and the criterion are stored as their enumerator numbers, so reordering either
    // enum would change the meaning of states already saved.
    w.variant(static_cast<std::uint32_t>(phase_));
    w.option_tag(criterion_.has_value());
    if (criterion_) w.variant(static_cast<std::uint32_t>(*criterion_));
    for (std::uint64_t c : {restart_count_, iterations_, skipped_pairs_, memory_resets_, gradient_evaluations_,
                            stencil_evaluations_})
        w.u64(c);
    w.boolean(reevaluation_pending_);
    w.boolean(evaluated_);
    w.boolean(asked_);
    w.u64(generation_);
    w.u64(evaluations_);
    w.option_tag(best_.has_value());
    if (best_) best_->write(w);
    w.u64(best_generation_);
}

compact::Decoded<Lbfgsb> Lbfgsb::read(compact::Reader& r) {
    VX_TRY(Representation real, Representation::read(r));
    Lbfgsb m(std::move(real));
    // The gene count comes from the representation just read and is the measure for the size
    // checks at the end.
    const std::size_t n = m.real_.size();
    VX_TRY(m.lower_, r.f64s());
    VX_TRY(m.upper_, r.f64s());
    VX_TRY(m.fixed_, r.sequence<bool>([](compact::Reader& rr) { return rr.boolean(); }));
    VX_TRY(m.gradients_, gradient::Gradients::read(r));
    VX_TRY(m.resolved_, gradient::Gradients::read(r));
    VX_TRY(m.gradient_tolerance_, r.f64());
    VX_TRY(m.function_tolerance_, r.f64());
    VX_TRY(m.max_line_search_, r.u64());
    VX_TRY(m.restarts_, local::Restarts::read(r));
    VX_TRY(m.keep_pairs_, r.boolean());
    VX_TRY(m.objective_, fitness::read_objective(r));
    VX_TRY(m.seed_, r.u64());
    VX_TRY(m.rng_, rng::StreamRng::read(r));
    VX_TRY(m.memory_, model::Memory::read(r));
    VX_TRY(m.population_, Population::read(r));
    VX_TRY(m.point_value_, r.f64());
    VX_TRY(m.point_gradient_, r.f64s());
    VX_TRY(m.search_direction_, r.f64s());
    VX_TRY(m.subspace_point_, r.f64s());
    VX_TRY(m.cauchy_, r.f64s());
    VX_TRY(bool searching, r.option_tag());
    if (searching) {
        VX_TRY(line_search::MoreThuente ls, line_search::MoreThuente::read(r));
        m.line_searcher_.emplace(std::move(ls));
    }
    VX_TRY(m.trial_step_, r.f64());
    VX_TRY(m.first_step_, r.boolean());
    VX_TRY(m.best_trial_step_, r.f64());
    VX_TRY(m.best_trial_point_, r.f64s());
    VX_TRY(m.best_trial_value_, r.f64());
    VX_TRY(m.best_trial_gradient_, r.f64s());
    VX_TRY(m.best_trial_fitness_, fitness::Fitness::read(r));
    VX_TRY(m.trial_gradient_, r.f64s());
    VX_TRY(bool has_stencil, r.option_tag());
    if (has_stencil) {
        VX_TRY(gradient::Stencil s, gradient::Stencil::read(r));
        m.stencil_.emplace(std::move(s));
    }
    VX_TRY(std::uint32_t phase, r.variant(3));
    m.phase_ = static_cast<Phase>(phase);
    VX_TRY(bool has_criterion, r.option_tag());
    if (has_criterion) {
        // The limit is the number of criteria, the four listed in report_name, so that the cast
        // below yields a real enumerator. A new criterion needs a higher limit here.
        VX_TRY(std::uint32_t c, r.variant(4));
        m.criterion_ = static_cast<Criterion>(c);
    }
    // The same six counters in the same order as in write. They are all plain 64-bit numbers, so a
    // swap would not be noticed on reading.
    for (std::uint64_t* c : {&m.restart_count_, &m.iterations_, &m.skipped_pairs_, &m.memory_resets_,
                             &m.gradient_evaluations_, &m.stencil_evaluations_}) {
        VX_TRY(*c, r.u64());
    }
    VX_TRY(m.reevaluation_pending_, r.boolean());
    VX_TRY(m.evaluated_, r.boolean());
    VX_TRY(m.asked_, r.boolean());
    VX_TRY(m.generation_, r.u64());
    VX_TRY(m.evaluations_, r.u64());
    VX_TRY(bool has_best, r.option_tag());
    if (has_best) {
        VX_TRY(Individual best, Individual::read(r));
        m.best_.emplace(std::move(best));
    }
    VX_TRY(m.best_generation_, r.u64());

    // Every vector of the state has one entry per gene; anything else would
    // send a later step out of bounds.
    bool sized = m.lower_.size() == n && m.upper_.size() == n && m.fixed_.size() == n &&
                 m.memory_.dimension() == n && m.population_.individuals.size() == 1 &&
                 m.population_.individuals[0].genome().size() == n && m.best_trial_point_.size() == n;
    for (const auto* v : {&m.point_gradient_, &m.search_direction_, &m.subspace_point_, &m.cauchy_,
                          &m.best_trial_gradient_, &m.trial_gradient_})
        sized = sized && v->size() == n;
    if (m.stencil_) sized = sized && m.stencil_->genes() == n;
    // The chain above tests for a single individual before it looks at individuals[0], so an empty
    // population is rejected without being indexed. One wrong length is enough to refuse the whole
    // state.
    if (!sized) return compact::reject();
    return m;
}

}  // namespace varnexis::algorithm::lbfgsb
