// The single-objective engine: owns one algorithm and one fitness function for
// a run, drives them iteration by iteration (ask, evaluate, tell), reports to
// observers, decides when to stop and calls the control and checkpoint
// callbacks. Configured through by-value builder operations before `run`; the
// loop itself is in engine_impl.hpp, included only where an engine is run.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "algorithm/algorithm.hpp"
#include "engine/evaluate.hpp"
#include "engine/fitness_function.hpp"
#include "engine/info.hpp"
#include "engine/progress.hpp"
#include "engine/stop.hpp"
#include "error.hpp"
#include "individual.hpp"
#include "observer.hpp"

namespace varnexis::engine {

// Shared with whoever may end the run from another thread (fitness workers,
// observers, an interrupt check); the engine only reads it.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The result of a run that ended with a reason.
template <class G>
struct Outcome {
    individual::Individual<G> best;  // a copy, fixed when the reason was found
    Duration elapsed;
    std::uint64_t generation = 0;
    std::uint64_t evaluations = 0;
    std::optional<info::Info> info;  // what the store kept for the best genome
    stop::Reason reason = stop::kKeepGoing;
};

// A control callback may change the algorithm between iterations; an error
// ends the run.
template <class A>
using Control = std::move_only_function<Result<void>(A&, const Progress&)>;

// The checkpoint callback sees the algorithm between a tell and the next ask.
template <class A>
using Save = std::move_only_function<Result<void>(const A&)>;

template <algorithm::Algorithm A, class F>
    requires FitnessFunctionOf<F, typename A::Genome>
class Engine {
public:
    using Genome = typename A::Genome;

    Engine(A algorithm, F fitness) : algorithm_(std::move(algorithm)), fitness_(std::move(fitness)) {}
    // The natural name, `new`, is a C++ keyword.
    static Engine make(A algorithm, F fitness) { return Engine(std::move(algorithm), std::move(fitness)); }

    Engine(Engine&&) noexcept = default;
    Engine& operator=(Engine&&) noexcept = default;

    // A second condition is or-ed onto the first, so a list of alternatives
    // grows by appending and the run stops at whichever holds first.
    Engine stop_when(stop::Stop condition) && {
        if (stop_)
            stop_ = std::move(*stop_).or_(std::move(condition));
        else
            stop_.emplace(std::move(condition));
        return std::move(*this);
    }
    Engine stop_flag(StopFlag flag) && {
        flag_ = std::move(flag);
        return std::move(*this);
    }
    Engine parallel(bool on) && {
        parallel_ = on;
        return std::move(*this);
    }
    template <class O>
        requires std::derived_from<O, observer::Observer<Genome>>
    Engine observe(O observer) && {
        observers_.push_back(std::make_unique<O>(std::move(observer)));
        return std::move(*this);
    }
    Engine control(Control<A> callback) && {
        controls_.push_back(std::move(callback));
        return std::move(*this);
    }
    // The interval is checked by `run`, and only when a callback is set.
    Engine checkpoint_every(std::uint64_t interval, Save<A> save) && {
        checkpoint_.reset();
        checkpoint_.emplace(Checkpoint{interval, std::move(save)});
        return std::move(*this);
    }

    // Runs until a reason to stop holds; see engine_impl.hpp. Called once.
    Result<Outcome<Genome>> run();

    A into_algorithm() && { return std::move(algorithm_); }

    const A& algorithm() const noexcept { return algorithm_; }
    const F& fitness() const noexcept { return fitness_; }
    const std::optional<stop::Stop>& stop_condition() const noexcept { return stop_; }
    const info::InfoStore<Genome>& infos() const noexcept { return infos_; }
    std::uint64_t idle_iterations() const noexcept { return idle_iterations_; }

private:
    struct Checkpoint {
        std::uint64_t interval;
        Save<A> save;
    };

    Progress progress(Duration elapsed) const;
    stop::Reason decide(const Progress& progress) const;
    Outcome<Genome> outcome(const Progress& progress, stop::Reason reason) const;
    Result<void> evaluate_and_tell();
    void observe_all(const Progress& progress);

    A algorithm_;
    F fitness_;
    std::optional<stop::Stop> stop_;
    std::vector<std::unique_ptr<observer::Observer<Genome>>> observers_;
    std::vector<Control<A>> controls_;
    Workspace<Genome> work_;
    info::InfoStore<Genome> infos_;
    StopFlag flag_;
    std::optional<Checkpoint> checkpoint_;
    std::uint64_t idle_iterations_ = 0;
    bool parallel_ = false;
};

}  // namespace varnexis::engine
