// The state of one `run` call: what every run path and driver reads, built by
// the run entry before any driver starts and alive until the driver returns.
// It holds Python references, so it is built and dropped attached.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "checkpoint/checkpoints.hpp"
#include "config/run.hpp"
#include "engine/stop.hpp"
#include "fitness.hpp"
#include "fitness/shared.hpp"
#include "fitness/native.hpp"
#include "problems/interfaces.hpp"
#include "problems/problem.hpp"
#include "py.hpp"
#include "tree_problems/tree_fitness.hpp"

namespace varnexis_py::run {

struct Context {
    // `fitness` cannot move (its stop flag and lock are shared with the run),
    // so the context is built in place around it.
    Context(config::Stop stop_, py::Ref fitness_, fitness::Gradient gradient, bool batch, bool parallel_,
            py::Ref on_generation)
        : stop_settings(stop_),
          fitness(std::move(fitness_), std::move(gradient), batch, parallel_, std::move(on_generation)),
          parallel(parallel_) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    config::Stop stop_settings;
    fitness::Shared fitness;
    // The built-in evaluation sources (test problems, balancing tasks, native
    // tree fitnesses) join here with their subsystems.
    std::vector<varnexis::fitness::Objective> objectives;
    // A balancing task scores real genomes instead of the Python fitness.
    std::shared_ptr<const fitness::NativeScore> native;
    // A built-in test problem does, given by `problem`: at most one is set.
    std::shared_ptr<const varnexis::problems::DynProblem> problem;
    std::shared_ptr<const problems::IntegerProblem> integer_problem;
    std::shared_ptr<const fitness::NativeMulti> multi_problem;
    // A regression or Boolean problem object given as a tree run's fitness.
    std::shared_ptr<const tree_problems::TreeFitness> tree_fitness;
    checkpoint::Checkpoints checkpoints;
    py::Ref control;  // null when absent, like the two below
    py::Ref on_stage;
    py::Ref on_stage_finished;
    bool parallel = false;

    // Every given stop setting becomes one condition, in the order generations,
    // evaluations, target, time, stagnation; any of them ends the run. A message
    // instead for a setting that cannot hold, or for none at all.
    std::expected<varnexis::engine::stop::Stop, std::string> stop(bool single_objective) const;

    // The one objective of a single-objective algorithm, or the message that
    // sends the user to the multi-objective algorithms.
    std::expected<varnexis::fitness::Objective, std::string> single_objective() const;
};

// Float seconds to a duration, to the nearest nanosecond (ties to even); the
// reason of the refusal for a negative value, NaN, or 2^64 seconds or more.
std::expected<varnexis::engine::Duration, std::string_view> duration_from_seconds(double seconds);

}  // namespace varnexis_py::run
