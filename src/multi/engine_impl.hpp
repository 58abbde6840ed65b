// The run loop of the multi-objective engine. Included by the translation
// units that instantiate an engine; everything else includes engine.hpp.
#pragma once

#include <chrono>
#include <utility>

#include "multi/engine.hpp"

namespace varnexis::multi::engine {

#define VX_MULTI_ENGINE_TEMPLATE                                                   \
    template <class A, class F, std::size_t N>                                      \
        requires algorithm::MultiObjectiveAlgorithm<A> && (A::kObjectives == N) && \
                 MultiFitnessFunctionOf<F, typename A::Genome, N>

// In this order, first failure wins: some way to end the run, a valid
// condition, no target (there is no single best to compare with one), a
// checkpoint interval of at least one generation. The cancel flag's state is
// not looked at.
VX_MULTI_ENGINE_TEMPLATE
Result<void> MultiEngine<A, F, N>::check_settings() const {
    if (!stop_ && !cancel_) return std::unexpected(Error::missing_setting("stop_when"));
    if (stop_) {
        VX_TRY_VOID(stop_->validate());
        if (stop_->has_target())
            return std::unexpected(Error::invalid_setting(
                "stop_when",
                "a target needs a single objective; stop a multi-objective run by generations, evaluations, time, "
                "stagnation or a custom condition"));
    }
    if (checkpoint_ && checkpoint_->interval == 0)
        return std::unexpected(Error::invalid_setting("checkpoint_every", "must be at least 1 generation"));
    return {};
}

// Every count comes from the algorithm, so a restored run continues them.
VX_MULTI_ENGINE_TEMPLATE
Progress MultiEngine<A, F, N>::progress(Duration elapsed) const {
    Progress p;
    p.elapsed = elapsed;
    p.generation = algorithm_.generation();
    p.evaluations = algorithm_.evaluations();
    p.last_improvement = algorithm_.last_improvement();
    p.minimize = false;
    return p;
}

VX_MULTI_ENGINE_TEMPLATE
stop::Reason MultiEngine<A, F, N>::stop_reason(const Progress& p) const {
    // Acquire pairs with whoever raised the flag, so what they stored before
    // (the failure they recorded) is visible to the caller after the run.
    if (cancel_ && cancel_->load(std::memory_order_acquire)) return stop::kAborted;
    if (!stop_) return stop::kKeepGoing;
    if (stop::Reason r = stop_->check(p); r != stop::kKeepGoing) return r;
    return varnexis::engine::stalled(&*stop_, idle_generations_);
}

VX_MULTI_ENGINE_TEMPLATE
info::InfoStore<typename A::Genome> MultiEngine<A, F, N>::front_infos() const {
    info::InfoStore<Genome> out;
    if (infos_.empty()) return out;
    for (const auto& member : algorithm_.front()) {
        if (const info::Info* found = infos_.get(member.genome())) out.insert(member.genome(), *found);
    }
    return out;
}

// Fills the result list with one result per candidate, in candidate order:
// one batch call when the fitness takes whole generations, else genome by
// genome (on the pool with the parallel flag).
VX_MULTI_ENGINE_TEMPLATE
Result<void> MultiEngine<A, F, N>::evaluate(const algorithm::Candidates<Genome, N>& candidates) {
    const F& f = fitness_;
    if (f.is_batch()) {
        auto batch = [&f](std::span<const Genome* const> genomes) { return f.evaluate_batch(genomes); };
        return varnexis::engine::evaluate_batch(candidates, batch, ToScores<N>{}, results_, new_infos_, scratch_);
    }
    auto one = [&f](const Genome& g) { return IntoScores<typename F::Value, N>::into_evaluation(f.evaluate(g)); };
    varnexis::engine::evaluate_all(candidates, parallel_, one, results_, new_infos_, scratch_);
    return {};
}

// One ask, the evaluation and conversion of its candidates, one tell, and the
// bookkeeping that depends on what was told. An error leaves the ask
// outstanding and the idle count and store untouched; a Ctrl-C that stopped
// the ask or the tell ends the run here.
VX_MULTI_ENGINE_TEMPLATE
Result<void> MultiEngine<A, F, N>::evaluate_and_tell() {
    {
        // The candidates borrow the algorithm until its tell.
        const auto candidates = algorithm_.ask();
        VX_TRY_VOID(varnexis::engine::unless_stopped());
        VX_TRY_VOID(evaluate(candidates));
    }
    VX_TRY_VOID(varnexis::engine::convert_results(results_, nan_is_error_, Scores::failed(), scores_));
    VX_TRY_VOID(algorithm_.tell(std::span<const Scores>(scores_)));
    VX_TRY_VOID(varnexis::engine::unless_stopped());

    idle_generations_ = scores_.empty() ? idle_generations_ + 1 : 0;

    // Two count tests: a run whose fitness attaches no info never sweeps.
    if (!infos_.empty() || !new_infos_.empty())
        infos_.update(new_infos_, algorithm_.population().individuals, algorithm_.discarded(), algorithm_.front());
    return {};
}

VX_MULTI_ENGINE_TEMPLATE
MultiOutcome<typename A::Genome, N> MultiEngine<A, F, N>::outcome(const Progress& p, stop::Reason reason) const {
    const auto front = algorithm_.front();
    Outcome out;
    out.front.assign(front.begin(), front.end());
    out.elapsed = p.elapsed;
    out.infos = front_infos();
    out.generations = p.generation;
    out.evaluations = p.evaluations;
    out.reason = reason;
    return out;
}

VX_MULTI_ENGINE_TEMPLATE
Result<MultiOutcome<typename A::Genome, N>> MultiEngine<A, F, N>::run() {
    VX_TRY_VOID(check_settings());

    // An algorithm that has been told anything (restored, or run before) may
    // already be done: then nothing is asked, observed or saved.
    if (algorithm_.evaluations() != 0) {
        const Progress p = progress(Duration{});
        if (stop::Reason r = stop_reason(p); r != stop::kKeepGoing) return outcome(p, r);
    }

    // Time limits count from here, whatever an earlier run of this algorithm used.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        VX_TRY_VOID(evaluate_and_tell());

        const Progress p = progress(Duration::between(start, std::chrono::steady_clock::now()));

        if (!observers_.empty()) {
            const Snapshot snapshot{algorithm_.population(), algorithm_.front(), algorithm_.discarded(), p, infos_};
            for (auto& o : observers_) o(snapshot);
        }

        // After the observers, so a cancel flag raised by one of them ends
        // the run in this generation.
        const stop::Reason reason = stop_reason(p);
        const bool stopping = reason != stop::kKeepGoing;

        // Generation 0, the initial population's, is a multiple of every interval.
        if (checkpoint_ && (stopping || p.generation % checkpoint_->interval == 0))
            VX_TRY_VOID(checkpoint_->save(std::as_const(algorithm_)));

        if (stopping) return outcome(p, reason);
    }
}

#undef VX_MULTI_ENGINE_TEMPLATE

}  // namespace varnexis::multi::engine
