// The multi-objective engine: owns one multi-objective algorithm and one
// fitness for a run, drives them generation by generation (ask, evaluate,
// convert into scores, tell), keeps the information store of living genomes,
// reports to observers, decides when to stop and calls the checkpoint
// callback. Configured through by-value builder operations before `run`; the
// loop itself is in engine_impl.hpp, included only where an engine is run.
//
// The stop conditions, the progress record, the evaluation paths and the
// information store are the single-objective engine's, used unchanged.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "algorithm/algorithm.hpp"
#include "engine/engine.hpp"
#include "engine/evaluate.hpp"
#include "engine/fitness_function.hpp"
#include "engine/info.hpp"
#include "engine/progress.hpp"
#include "engine/stop.hpp"
#include "error.hpp"
#include "individual.hpp"
#include "multi/algorithm.hpp"
#include "multi/scores.hpp"

namespace varnexis::multi::engine {

using varnexis::engine::Duration;
using varnexis::engine::Evaluation;
using varnexis::engine::Progress;
using varnexis::engine::StopFlag;
using varnexis::engine::WithInfo;
namespace info = varnexis::engine::info;
namespace stop = varnexis::engine::stop;

// ---------------------------------------------------------------------------
// Fitness values and their conversion into scores

// N objective values and a constraint violation, as a fitness returns them
// before any check.
template <std::size_t N>
struct Constrained {
    std::array<double, N> objectives;
    double violation;
};

template <class V, std::size_t N>
concept HasIntoScores = requires(V v) {
    { std::move(v).into_scores() } -> std::same_as<Result<scores::Scores<N>>>;
};

// The conversion of a multi-objective value type into scores. A value type
// converts by offering `Result<Scores<N>> into_scores() &&`, or through a
// specialisation. The rules are those of Scores::try_constrained: a NaN
// violation or objective is NanFitness, a negative violation InvalidFitness
// (tested first), -0.0 becomes +0.0; an absent value is the failed scores.
template <class V, std::size_t N>
struct IntoScores {
    static Result<scores::Scores<N>> into_scores(V value)
        requires HasIntoScores<V, N>
    {
        return std::move(value).into_scores();
    }
    // What the evaluation paths call: the scores and no info.
    static Evaluation<scores::Scores<N>> into_evaluation(V value)
        requires HasIntoScores<V, N>
    {
        return {std::move(value).into_scores(), {}};
    }
};

// Scores computed natively pass exactly as they are.
template <std::size_t N>
struct IntoScores<scores::Scores<N>, N> {
    static Result<scores::Scores<N>> into_scores(scores::Scores<N> s) { return s; }
    static Evaluation<scores::Scores<N>> into_evaluation(scores::Scores<N> s) { return {s, {}}; }
};

// Bare objective values: feasible.
template <std::size_t N>
struct IntoScores<std::array<double, N>, N> {
    static Result<scores::Scores<N>> into_scores(const std::array<double, N>& v) {
        return scores::Scores<N>::try_constrained(v, 0.0);
    }
    static Evaluation<scores::Scores<N>> into_evaluation(const std::array<double, N>& v) { return {into_scores(v), {}}; }
};

template <std::size_t N>
struct IntoScores<Constrained<N>, N> {
    static Result<scores::Scores<N>> into_scores(const Constrained<N>& v) {
        return scores::Scores<N>::try_constrained(v.objectives, v.violation);
    }
    static Evaluation<scores::Scores<N>> into_evaluation(const Constrained<N>& v) { return {into_scores(v), {}}; }
};

template <class V, std::size_t N>
concept IntoScoresValue = requires(V v) {
    { IntoScores<V, N>::into_evaluation(std::move(v)) } -> std::same_as<Evaluation<scores::Scores<N>>>;
};

// No value (an evaluation that produced nothing usable) is a failed solution,
// not an error.
template <class V, std::size_t N>
    requires IntoScoresValue<V, N>
struct IntoScores<std::optional<V>, N> {
    static Result<scores::Scores<N>> into_scores(std::optional<V> v) {
        if (!v) return scores::Scores<N>::failed();
        return IntoScores<V, N>::into_evaluation(std::move(*v)).result;
    }
    static Evaluation<scores::Scores<N>> into_evaluation(std::optional<V> v) {
        if (!v) return {scores::Scores<N>::failed(), {}};
        return IntoScores<V, N>::into_evaluation(std::move(*v));
    }
};

// A value that carries side information to keep with its genome.
template <class V, std::size_t N>
    requires IntoScoresValue<V, N>
struct IntoScores<WithInfo<V>, N> {
    static Evaluation<scores::Scores<N>> into_evaluation(WithInfo<V> v) {
        auto e = IntoScores<V, N>::into_evaluation(std::move(v.value));
        e.info = std::move(v.info);
        return e;
    }
};

// The conversion as a function object, for the batch path.
template <std::size_t N>
struct ToScores {
    template <IntoScoresValue<N> V>
    Evaluation<scores::Scores<N>> operator()(V value) const {
        return IntoScores<V, N>::into_evaluation(std::move(value));
    }
};

// ---------------------------------------------------------------------------
// The fitness interface

// A multi-objective fitness over genome kind G for N objectives whose values
// are V. Only `evaluate` is required. With the parallel flag the engine calls
// `evaluate` from several pool threads at once through one shared reference,
// so implementations must allow that.
template <class G, std::size_t N, class V>
    requires IntoScoresValue<V, N>
class MultiFitnessFunction {
public:
    using Genome = G;
    using Value = V;
    static constexpr std::size_t kObjectives = N;

    virtual V evaluate(const G& genome) const = 0;

    // True when the engine should hand whole generations to evaluate_batch.
    virtual bool is_batch() const { return false; }

    // One value per genome, in genome order (the engine checks the count).
    virtual std::vector<V> evaluate_batch(std::span<const G* const> genomes) const {
        std::vector<V> out;
        out.reserve(genomes.size());
        for (const G* g : genomes) out.push_back(evaluate(*g));
        return out;
    }

    virtual ~MultiFitnessFunction() = default;

protected:
    MultiFitnessFunction() = default;
    MultiFitnessFunction(const MultiFitnessFunction&) = default;
    MultiFitnessFunction& operator=(const MultiFitnessFunction&) = default;
};

// What the engine needs of a fitness, through the interface above or written
// out by a plain type.
template <class F, class G, std::size_t N>
concept MultiFitnessFunctionOf = requires(const F& f, const G& g, std::span<const G* const> gs) {
    typename F::Value;
    requires IntoScoresValue<typename F::Value, N>;
    { f.evaluate(g) } -> std::same_as<typename F::Value>;
    { f.is_batch() } -> std::convertible_to<bool>;
    { f.evaluate_batch(gs) } -> std::same_as<std::vector<typename F::Value>>;
};

// ---------------------------------------------------------------------------
// What the callbacks see and what a run gives

template <class G, std::size_t N>
using Individual = algorithm::Individual<G, N>;

// Borrowed from the engine for the observer calls of one generation only.
template <class G, std::size_t N>
struct MultiSnapshot {
    const algorithm::Population<G, N>& population;
    std::span<const Individual<G, N>> front;
    std::span<const Individual<G, N>> discarded;
    const Progress& progress;
    const info::InfoStore<G>& infos;  // already updated for this generation
};

// An observer may keep state of its own between calls; it cannot fail and
// can end the run only through the cancel flag it shares with the caller.
template <class G, std::size_t N>
using Observer = std::move_only_function<void(const MultiSnapshot<G, N>&)>;

// The result of a run that ended with a reason; it owns everything in it.
template <class G, std::size_t N>
struct MultiOutcome {
    std::vector<Individual<G, N>> front;  // copies, in the algorithm's front order
    Duration elapsed;                     // of the last progress record
    info::InfoStore<G> infos;             // the front's entries of the engine's store
    std::uint64_t generations = 0;
    std::uint64_t evaluations = 0;
    stop::Reason reason = stop::kKeepGoing;
};

// ---------------------------------------------------------------------------
// The engine

template <class A, class F, std::size_t N = A::kObjectives>
    requires algorithm::MultiObjectiveAlgorithm<A> && (A::kObjectives == N) &&
             MultiFitnessFunctionOf<F, typename A::Genome, N>
class MultiEngine {
public:
    using Genome = typename A::Genome;
    using Scores = scores::Scores<N>;
    using Snapshot = MultiSnapshot<Genome, N>;
    using Outcome = MultiOutcome<Genome, N>;
    using Save = varnexis::engine::Save<A>;

    MultiEngine(A algorithm, F fitness) : algorithm_(std::move(algorithm)), fitness_(std::move(fitness)) {}
    // The natural name, `new`, is a C++ keyword.
    static MultiEngine make(A algorithm, F fitness) { return MultiEngine(std::move(algorithm), std::move(fitness)); }

    MultiEngine(MultiEngine&&) noexcept = default;
    MultiEngine& operator=(MultiEngine&&) noexcept = default;

    // A second condition is or-ed onto the first, so a list of alternatives
    // grows by appending and the run stops at whichever holds first. Checked
    // by `run`, not here.
    MultiEngine stop_when(stop::Stop condition) && {
        if (stop_)
            stop_ = std::move(*stop_).or_(std::move(condition));
        else
            stop_.emplace(std::move(condition));
        return std::move(*this);
    }
    MultiEngine cancel_flag(StopFlag flag) && {
        cancel_ = std::move(flag);
        return std::move(*this);
    }
    MultiEngine parallel(bool on) && {
        parallel_ = on;
        return std::move(*this);
    }
    // Off by default: a NaN result is told as the failed scores. On, it ends
    // the run like any other evaluation error.
    MultiEngine nan_is_error(bool on) && {
        nan_is_error_ = on;
        return std::move(*this);
    }
    MultiEngine on_generation(Observer<Genome, N> observer) && {
        observers_.push_back(std::move(observer));
        return std::move(*this);
    }
    // Replaces any checkpoint set before; the interval is checked by `run`.
    MultiEngine checkpoint_every(std::uint64_t interval, Save save) && {
        checkpoint_.reset();
        checkpoint_.emplace(Checkpoint{interval, std::move(save)});
        return std::move(*this);
    }

    // Runs until a reason to stop holds; see engine_impl.hpp.
    Result<Outcome> run();

    // The reason this progress ends the run with, or kKeepGoing: the cancel
    // flag, then the condition, then the stall rule.
    stop::Reason stop_reason(const Progress& progress) const;

    // A new store with, for every front member whose genome has an entry in
    // the engine's store, a genome copy and another handle to the same info.
    info::InfoStore<Genome> front_infos() const;

    const A& algorithm() const noexcept { return algorithm_; }
    const F& fitness() const noexcept { return fitness_; }
    const std::optional<stop::Stop>& stop_condition() const noexcept { return stop_; }
    const StopFlag& cancel() const noexcept { return cancel_; }
    bool is_parallel() const noexcept { return parallel_; }
    std::size_t observer_count() const noexcept { return observers_.size(); }
    std::optional<std::uint64_t> checkpoint_interval() const noexcept {
        if (!checkpoint_) return std::nullopt;
        return checkpoint_->interval;
    }
    const info::InfoStore<Genome>& infos() const noexcept { return infos_; }
    std::uint64_t idle_generations() const noexcept { return idle_generations_; }
    // The scores told in the last generation (or, after a failed evaluation,
    // what was converted before the failing result).
    std::span<const Scores> scores() const noexcept { return scores_; }

private:
    struct Checkpoint {
        std::uint64_t interval;
        Save save;
    };

    Result<void> check_settings() const;
    Progress progress(Duration elapsed) const;
    Result<void> evaluate(const algorithm::Candidates<Genome, N>& candidates);
    Result<void> evaluate_and_tell();
    Outcome outcome(const Progress& progress, stop::Reason reason) const;

    A algorithm_;
    F fitness_;
    std::optional<stop::Stop> stop_;
    std::vector<Observer<Genome, N>> observers_;
    StopFlag cancel_;
    std::optional<Checkpoint> checkpoint_;
    std::vector<Result<Scores>> results_;
    std::vector<Scores> scores_;
    varnexis::engine::NewInfos<Genome> new_infos_;
    varnexis::engine::Scratch<Genome> scratch_;
    info::InfoStore<Genome> infos_;
    std::uint64_t idle_generations_ = 0;
    bool parallel_ = false;
    bool nan_is_error_ = false;
};

}  // namespace varnexis::multi::engine
