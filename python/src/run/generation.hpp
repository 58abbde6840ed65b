// What a single-objective run shows Python after every generation: the Ctrl-C
// check, the `on_generation` call, and the trailing arguments (best fitness,
// best genome, snapshot) that `on_generation` and `control` share.
#pragma once

#include "numpy.hpp"

#include <array>
#include <cmath>
#include <expected>
#include <span>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/progress.hpp"
#include "fitness/shared.hpp"
#include "genes.hpp"
#include "individual.hpp"
#include "observer.hpp"
#include "population.hpp"
#include "py.hpp"
#include "snapshot/snapshot.hpp"
#include "stack.hpp"

namespace varnexis_py::run {

// Best fitness, best genome, snapshot; or the Python exception met making them.
using State = std::expected<std::array<py::Ref, 3>, py::Ref>;

// A Python float of the fitness value, or None when there is none or it is NaN.
py::Ref best_fitness_object(const std::optional<varnexis::fitness::Fitness>& best);

// The seconds a run shows Python: whole seconds plus the nanoseconds as a fraction.
inline double seconds_of(const varnexis::engine::Duration& d) noexcept { return d.as_seconds(); }

// Copies of the trees of a run's individuals (single- or multi-objective)
// with a share of the run's primitive set.
template <class I>
std::unique_ptr<snapshot::Kept> kept_trees(std::span<const I> individuals, const fitness::Shared& shared) {
    if (!shared.primitives)
        varnexis::internal_error("entered unreachable code: a run of trees has their primitive set");
    std::vector<varnexis::gp::tree::Tree> trees;
    trees.reserve(individuals.size());
    for (const auto& individual : individuals) trees.push_back(individual.genome());
    return std::make_unique<trees::KeptTrees>(std::move(trees), shared.primitives);
}

// A new Snapshot of the population; null with the exception set. Trees keep
// a share of the run's primitive set with their copies.
template <class G>
py::Ref snapshot_of(const varnexis::population::Population<G>& population, const fitness::Shared& shared) {
    std::span<const varnexis::individual::Individual<G>> individuals(population.individuals);
    if constexpr (std::is_same_v<G, varnexis::gp::tree::Tree>) {
        snapshot::Snapshot s = snapshot::Snapshot::scores<G>(individuals);
        s.genomes = kept_trees(individuals, shared);
        return snapshot::object(std::move(s));
    } else {
        return snapshot::object(snapshot::Snapshot::single<G>(individuals));
    }
}

// Called attached, with the engine's population, best individual and progress
// of the generation just finished, and the bridge that turns genomes into
// Python objects.
template <class G>
State single_state(const varnexis::population::Population<G>& population,
                   const varnexis::individual::Individual<G>& best, const varnexis::engine::Progress& progress,
                   const fitness::Shared& shared) {
    std::array<py::Ref, 3> state;
    state[0] = best_fitness_object(progress.best);
    if (!state[0]) return std::unexpected(py::fetch_exception());
    state[1] = shared.object_of(best.genome());
    if (!state[1]) return std::unexpected(py::fetch_exception());
    state[2] = snapshot_of(population, shared);
    if (!state[2]) return std::unexpected(py::fetch_exception());
    return state;
}

// `on_generation`'s return as a truth value: exactly a bool or a NumPy boolean
// scalar; anything else is the TypeError, left set, and nothing comes back.
std::optional<bool> generation_verdict(PyObject* returned);

// The observer every single-objective run attaches, with or without
// `on_generation`: Ctrl-C is noticed here. It never fails towards the engine;
// failures are recorded in the bridge, whose flag stops the run.
template <class G>
class GenerationObserver final : public varnexis::observer::Observer<G> {
public:
    explicit GenerationObserver(fitness::Shared& shared) : shared_(&shared) {}

    void observe(const varnexis::observer::View<G>& view) override {
        py::Attached attached;
        shared_->check_interrupts();
        if (!shared_->on_generation || shared_->is_failed()) return;

        State state = single_state(view.population, view.best, view.progress, *shared_);
        if (!state) {
            shared_->fail(std::move(state.error()));
            return;
        }
        py::Ref arguments = arguments_of(view.progress, *state);
        if (!arguments) {
            shared_->fail(py::fetch_exception());
            return;
        }
        py::Ref returned;
        if (stack::has_room_for_call())
            returned = py::Ref::steal(PyObject_Call(shared_->on_generation.get(), arguments.get(), nullptr));
        if (!returned) {
            shared_->fail(py::fetch_exception());
            return;
        }
        std::optional<bool> go_on = generation_verdict(returned.get());
        if (!go_on) {
            shared_->fail(py::fetch_exception());
            return;
        }
        if (!*go_on) shared_->failed->store(true, std::memory_order_relaxed);
    }

private:
    // (generation, evaluations, seconds, best fitness, best genome, snapshot)
    static py::Ref arguments_of(const varnexis::engine::Progress& progress, std::array<py::Ref, 3>& state);

    fitness::Shared* shared_;
};

template <class G>
py::Ref GenerationObserver<G>::arguments_of(const varnexis::engine::Progress& progress,
                                            std::array<py::Ref, 3>& state) {
    py::Ref generation = py::Ref::steal(PyLong_FromUnsignedLongLong(progress.generation));
    py::Ref evaluations = py::Ref::steal(PyLong_FromUnsignedLongLong(progress.evaluations));
    py::Ref seconds = py::Ref::steal(PyFloat_FromDouble(seconds_of(progress.elapsed)));
    if (!generation || !evaluations || !seconds) return {};
    return py::Ref::steal(PyTuple_Pack(6, generation.get(), evaluations.get(), seconds.get(), state[0].get(),
                                       state[1].get(), state[2].get()));
}

}  // namespace varnexis_py::run
