// The run loop of the single-objective engine. Included by the translation
// units that instantiate an engine; everything else includes engine.hpp.
#pragma once

#include <chrono>

#include "engine/engine.hpp"

namespace varnexis::engine {

namespace detail {

// Algorithms that can want gradients or constraint values say so through
// `wants`; for all others the extras path is not even compiled.
template <class A>
constexpr bool kTakesExtras = requires(const A& a) { a.wants(); };

// A continuation moves between its stages after each successful tell.
template <class A>
constexpr bool kHasStageHook = requires(A& a) {
    { a.after_tell() } -> std::same_as<Result<void>>;
};

}  // namespace detail

template <algorithm::Algorithm A, class F>
    requires FitnessFunctionOf<F, typename A::Genome>
Progress Engine<A, F>::progress(Duration elapsed) const {
    Progress p;
    if (const auto* best = algorithm_.best()) p.best = best->fitness;
    p.elapsed = elapsed;
    p.generation = algorithm_.generation();
    p.evaluations = algorithm_.evaluations();
    p.last_improvement = algorithm_.best_generation();
    p.minimize = fitness::minimise(algorithm_.objective());
    return p;
}

// First match wins: the flag, the condition, the algorithm's own finish, and
// last the stall rule.
template <algorithm::Algorithm A, class F>
    requires FitnessFunctionOf<F, typename A::Genome>
stop::Reason Engine<A, F>::decide(const Progress& p) const {
    if (flag_ && flag_->load(std::memory_order_acquire)) return stop::kAborted;
    if (stop_) {
        if (stop::Reason r = stop_->check(p); r != stop::kKeepGoing) return r;
    }
    if (algorithm::is_finished(algorithm_)) return stop::kConverged;
    return stalled(stop_ ? &*stop_ : nullptr, idle_iterations_);
}

// Called only when the algorithm has a best individual.
template <algorithm::Algorithm A, class F>
    requires FitnessFunctionOf<F, typename A::Genome>
Outcome<typename A::Genome> Engine<A, F>::outcome(const Progress& p, stop::Reason reason) const {
    const auto& best = *algorithm_.best();
    Outcome<Genome> out{best, p.elapsed, p.generation, p.evaluations, std::nullopt, reason};
    if (!infos_.empty()) {
        if (const info::Info* found = infos_.get(best.genome())) out.info = *found;
    }
    return out;
}

// One ask, the evaluation of its candidates and one tell; the extras path
// replaces all three when the algorithm wants gradients or constraint values.
// A Ctrl-C that stopped the ask or the tell ends the run here.
template <algorithm::Algorithm A, class F>
    requires FitnessFunctionOf<F, typename A::Genome>
Result<void> Engine<A, F>::evaluate_and_tell() {
    if constexpr (detail::kTakesExtras<A>) {
        const Wants wants = algorithm::wants(algorithm_);
        if (wants.any()) {
            VX_TRY(Dimensions dims, evaluate_with_extras(algorithm_, fitness_, wants, parallel_, false, work_));
            VX_TRY_VOID(unless_stopped());
            extras::BatchExtras view = work_.extras_view(wants, dims);
            VX_TRY_VOID(algorithm::tell_evaluations(algorithm_, std::span<const fitness::Fitness>(work_.told), view));
            return unless_stopped();
        }
    }
    {
        const auto candidates = algorithm_.ask();
        VX_TRY_VOID(unless_stopped());
        VX_TRY_VOID(evaluate_generation(candidates, fitness_, parallel_, false, work_));
    }
    extras::BatchExtras none;
    VX_TRY_VOID(algorithm::tell_evaluations(algorithm_, std::span<const fitness::Fitness>(work_.told), none));
    return unless_stopped();
}

template <algorithm::Algorithm A, class F>
    requires FitnessFunctionOf<F, typename A::Genome>
void Engine<A, F>::observe_all(const Progress& p) {
    if (observers_.empty()) return;
    const observer::View<Genome> view{algorithm_.population(), algorithm_.discarded(), *algorithm_.best(), p,
                                      infos_};
    for (auto& o : observers_) o->observe(view);
}

template <algorithm::Algorithm A, class F>
    requires FitnessFunctionOf<F, typename A::Genome>
Result<Outcome<typename A::Genome>> Engine<A, F>::run() {
    if (!stop_ && !flag_) return std::unexpected(Error::missing_setting("stop_when"));
    if (stop_) VX_TRY_VOID(stop_->validate());
    if (checkpoint_ && checkpoint_->interval == 0)
        return std::unexpected(Error::invalid_setting("checkpoint_every", "must be at least 1 generation"));

    // Algorithms that take no extras accept anything, so this costs them one
    // question to the fitness.
    VX_TRY_VOID(algorithm::prepare(algorithm_, fitness_.provides()));

    // An algorithm that arrives with a best (restored, or run before) may
    // already be done: then nothing is asked, observed, controlled or saved.
    const bool fresh = algorithm_.best() == nullptr;
    if (!fresh) {
        const Progress p = progress(Duration{});
        if (stop::Reason r = decide(p); r != stop::kKeepGoing) return outcome(p, r);
    }

    const auto start = std::chrono::steady_clock::now();
    // Controls are skipped after an iteration that left the generation
    // unchanged, except the very first iteration of a fresh algorithm, whose
    // first tell typically stays at generation 0.
    bool warm = !fresh;
    for (;;) {
        const std::uint64_t generation_before = algorithm_.generation();
        VX_TRY_VOID(evaluate_and_tell());
        if constexpr (detail::kHasStageHook<A>) VX_TRY_VOID(algorithm_.after_tell());

        const bool same_generation = algorithm_.generation() == generation_before;
        idle_iterations_ = work_.told.empty() ? idle_iterations_ + 1 : 0;

        if (!infos_.empty() || !work_.new_infos.empty())
            infos_.update(work_.new_infos, algorithm_.population().individuals, algorithm_.discarded(),
                          algorithm_.best());

        if (algorithm_.best() == nullptr)
            return std::unexpected(Error::internal("an algorithm has a best individual after a tell"));

        const Progress p = progress(Duration::between(start, std::chrono::steady_clock::now()));
        observe_all(p);

        const stop::Reason reason = decide(p);
        const bool stopping = reason != stop::kKeepGoing;
        std::optional<Outcome<Genome>> out;
        if (stopping) out.emplace(outcome(p, reason));

        if (!(warm && same_generation)) {
            for (auto& c : controls_) VX_TRY_VOID(c(algorithm_, p));
        }
        if (checkpoint_ && (stopping || p.generation % checkpoint_->interval == 0))
            VX_TRY_VOID(checkpoint_->save(std::as_const(algorithm_)));

        if (stopping) return std::move(*out);
        warm = true;
    }
}

}  // namespace varnexis::engine
