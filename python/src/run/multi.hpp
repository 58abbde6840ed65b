// The multi-objective run driver: a freshly built algorithm for N objectives
// is resumed from its checkpoint if asked, run by the multi-objective engine
// detached from the interpreter (each generation reported to `on_generation`,
// Ctrl-C noticed once per generation), and its front becomes the result dict.
// Included only by the translation units that compile one algorithm path.
#pragma once

#include "numpy.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "checkpoint/checkpoints.hpp"
#include "errors.hpp"
#include "failure.hpp"
#include "fitness/multi.hpp"
#include "genes.hpp"
#include "multi/engine.hpp"
#include "multi/engine_impl.hpp"
#include "py.hpp"
#include "run/arrays.hpp"
#include "run/context.hpp"
#include "run/engine_run.hpp"
#include "run/generation.hpp"
#include "run/generational.hpp"
#include "run/save.hpp"
#include "snapshot/snapshot.hpp"
#include "stack.hpp"

namespace varnexis_py::run {

// The arrays "front_objectives" (rows, N) and "front_violations" (rows,).
struct ObjectiveRows {
    py::Ref objectives;
    py::Ref violations;
};

template <class G, std::size_t N>
std::expected<ObjectiveRows, py::Ref> objective_rows(
    std::span<const varnexis::individual::Individual<G, varnexis::multi::scores::Scores<N>>> front) {
    auto [values, violations] = snapshot::objective_values<G, N>(front);
    ObjectiveRows rows;
    rows.objectives = owned_array(std::move(values), front.size(), N);
    if (!rows.objectives) return std::unexpected(py::fetch_exception());
    rows.violations = owned_array(std::move(violations), front.size(), std::nullopt);
    if (!rows.violations) return std::unexpected(py::fetch_exception());
    return rows;
}

// The snapshot of multi-objective individuals; trees keep a share of the
// run's primitive set with their copies.
template <class G, std::size_t N>
snapshot::Snapshot multi_snapshot(std::span<const varnexis::multi::algorithm::Individual<G, N>> individuals,
                                  bool with_genomes, const fitness::Shared& shared) {
    if constexpr (std::is_same_v<G, varnexis::gp::tree::Tree>) {
        snapshot::Snapshot s;
        auto [values, violations] = snapshot::objective_values<G, N>(individuals);
        s.values = std::move(values);
        s.violations = std::move(violations);
        s.objectives = N;
        if (with_genomes) s.genomes = kept_trees(individuals, shared);
        return s;
    } else {
        return snapshot::Snapshot::multi<G, N>(individuals, with_genomes);
    }
}

// Front size, population snapshot (with genomes), front snapshot (without),
// the last three arguments of `on_generation`; or the exception met.
template <class G, std::size_t N>
State multi_state(const varnexis::multi::engine::MultiSnapshot<G, N>& view, const fitness::Shared& shared) {
    using Individual = varnexis::multi::algorithm::Individual<G, N>;
    std::array<py::Ref, 3> state;
    state[0] = py::Ref::steal(PyLong_FromSize_t(view.front.size()));
    if (!state[0]) varnexis::internal_error("the front size could not be made");
    const auto& population = view.population.individuals;
    state[1] = snapshot::object(
        multi_snapshot<G, N>(std::span<const Individual>(population.data(), population.size()), true, shared));
    if (!state[1]) return std::unexpected(py::fetch_exception());
    state[2] = snapshot::object(multi_snapshot<G, N>(view.front, false, shared));
    if (!state[2]) return std::unexpected(py::fetch_exception());
    return state;
}

// The observer of every multi-objective run, with or without `on_generation`:
// Ctrl-C is noticed here. It never fails towards the engine; failures are
// recorded in the bridge, whose flag stops the run.
template <class G, std::size_t N>
class MultiObserver {
public:
    explicit MultiObserver(fitness::Shared& shared) : shared_(&shared) {}

    void operator()(const varnexis::multi::engine::MultiSnapshot<G, N>& view) {
        py::Attached attached;
        shared_->check_interrupts();
        if (!shared_->on_generation || shared_->is_failed()) return;

        // Nothing is converted unless the callable is really called.
        State state = multi_state<G, N>(view, *shared_);
        if (!state) {
            shared_->fail(std::move(state.error()));
            return;
        }
        const auto& progress = view.progress;
        py::Ref generation = py::Ref::steal(PyLong_FromUnsignedLongLong(progress.generation));
        py::Ref evaluations = py::Ref::steal(PyLong_FromUnsignedLongLong(progress.evaluations));
        py::Ref seconds = py::Ref::steal(PyFloat_FromDouble(seconds_of(progress.elapsed)));
        if (!generation || !evaluations || !seconds)
            varnexis::internal_error("the generation numbers could not be made");
        py::Ref arguments = py::Ref::steal(PyTuple_Pack(6, generation.get(), evaluations.get(), seconds.get(),
                                                        (*state)[0].get(), (*state)[1].get(), (*state)[2].get()));
        if (!arguments) varnexis::internal_error("the generation arguments could not be made");
        py::Ref returned;
        if (stack::has_room_for_call())
            returned = py::Ref::steal(PyObject_Call(shared_->on_generation.get(), arguments.get(), nullptr));
        if (!returned) {
            shared_->fail(fitness::current_exception());
            return;
        }
        std::optional<bool> go_on = generation_verdict(returned.get());
        if (!go_on) {
            shared_->fail(fitness::current_exception());
            return;
        }
        if (!*go_on) shared_->failed->store(true, std::memory_order_relaxed);
    }

private:
    fitness::Shared* shared_;
};

// The result dict's seven keys, in their order.
template <class G, std::size_t N>
Reply front_dict(const varnexis::multi::engine::MultiOutcome<G, N>& outcome, const fitness::Shared& shared) {
    using Individual = varnexis::multi::algorithm::Individual<G, N>;
    const std::span<const Individual> front(outcome.front.data(), outcome.front.size());
    auto rows = objective_rows<G, N>(front);
    if (!rows) return std::unexpected(Failure::python(std::move(rows.error())));

    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return std::unexpected(Failure::current());
    std::vector<const G*> genomes;
    genomes.reserve(front.size());
    for (const auto& individual : front) genomes.push_back(&individual.genome());
    py::Ref front_genomes = shared.batch_of(std::span<const G* const>(genomes));
    if (!front_genomes) return std::unexpected(Failure::current());

    auto number = [](PyObject* made) { return py::Ref::steal(made); };
    const std::string_view reason = varnexis::engine::stop::reason_name(outcome.reason);
    if (!insert(dict.get(), "front_genomes", std::move(front_genomes)) ||
        !insert(dict.get(), "front_objectives", std::move(rows->objectives)) ||
        !insert(dict.get(), "front_violations", std::move(rows->violations)) ||
        !insert(dict.get(), "generations", number(PyLong_FromUnsignedLongLong(outcome.generations))) ||
        !insert(dict.get(), "evaluations", number(PyLong_FromUnsignedLongLong(outcome.evaluations))) ||
        !insert(dict.get(), "seconds", number(PyFloat_FromDouble(seconds_of(outcome.elapsed)))) ||
        !insert(dict.get(), "stop_reason",
                number(PyUnicode_FromStringAndSize(reason.data(), static_cast<Py_ssize_t>(reason.size())))))
        return std::unexpected(Failure::current());
    return dict;
}

// The driver of every multi-objective algorithm A over its vector genome.
// Called attached, returns attached.
template <class A, std::size_t N = A::kObjectives>
Reply multi_objective_run(A algorithm, Context& context) {
    using Genome = typename A::Genome;
    using Fit = fitness::Multi<Genome, N>;
    using Engine = varnexis::multi::engine::MultiEngine<A, Fit, N>;

    // The stop settings come before the resume file, and both before anything runs.
    auto stop = context.stop(false);
    if (!stop) return std::unexpected(Failure::message(std::move(stop.error())));
    auto resumed = [&]() -> std::expected<A, std::string> {
        if constexpr (checkpoint::tags::Named<A>) return context.checkpoints.resume(std::move(algorithm));
        else return std::move(algorithm);
    }();
    if (!resumed) return std::unexpected(Failure::message(std::move(resumed.error())));
    const bool parallel = context.parallel;
    // A described problem is built once, for this very count.
    std::unique_ptr<const fitness::NativeScores<N>> problem;
    if (context.multi_problem) problem = context.multi_problem->template build<N>();

    auto outcome = [&] {
        py::Detached detached;
        auto engine = Engine::make(std::move(*resumed), Fit(context.fitness, context.tree_fitness, problem.get()))
                          .stop_when(std::move(*stop))
                          .cancel_flag(context.fitness.failed)
                          .parallel(parallel)
                          .on_generation(MultiObserver<Genome, N>(context.fitness));
        if constexpr (checkpoint::tags::Named<A>) {
            if (const auto& path = context.checkpoints.path) {
                engine = std::move(engine).checkpoint_every(
                    context.checkpoints.every,
                    [&context, &path = *path](const A& a) { return save(context, a, path); });
            }
        }
        return engine.run();
        // The engine goes before the thread re-attaches: nothing it holds may
        // release a Python reference directly.
    }();
    release_pending();

    // The first Python exception of the run wins over whatever the engine
    // returned: the fitness's, the callback's or a Ctrl-C.
    if (py::Ref stored = context.fitness.take_error()) return std::unexpected(Failure::python(std::move(stored)));
    if (!outcome) return std::unexpected(errors::engine_error(outcome.error()));
    return front_dict<Genome, N>(*outcome, context.fitness);
}

}  // namespace varnexis_py::run
