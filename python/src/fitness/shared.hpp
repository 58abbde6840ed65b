// The state of one `run` call that every path between the engines and the
// user's Python callables shares: the fitness and its gradient source, the
// failure flag (also the engine's stop flag), the first Python exception of
// the run, and the argument a batch call keeps for the next generation.
//
// Thread states: the run is detached for its whole length; every entry into
// Python attaches for its own duration. Reference counts change only while
// attached, so the record itself is built and destroyed attached. No lock of
// this record is held while Python code runs, and a lock taken while attached
// detaches while it waits, so a thread that waits never blocks the others.
#pragma once

#include "numpy.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "engine/progress.hpp"
#include "fitness/value.hpp"
#include "genes.hpp"
#include "gp/tree.hpp"
#include "interrupt.hpp"
#include "trees/op.hpp"
#include "trees/tree_object.hpp"

namespace varnexis_py::fitness {

// Where gradients come from: none, a second callable (the `gradient` argument
// of `run`), or the fitness's own return (`combined_gradient`).
struct Gradient {
    struct Absent {};
    struct Separate {
        py::Ref callable;
    };
    struct Combined {};
    std::variant<Absent, Separate, Combined> source;

    static Gradient absent() { return {Absent{}}; }
    static Gradient separate(py::Ref callable) { return {Separate{std::move(callable)}}; }
    static Gradient combined() { return {Combined{}}; }
    bool is_absent() const noexcept { return std::holds_alternative<Absent>(source); }
    bool is_combined() const noexcept { return std::holds_alternative<Combined>(source); }
    // The second callable, or null.
    PyObject* callable() const noexcept {
        const auto* s = std::get_if<Separate>(&source);
        return s != nullptr ? s->callable.get() : nullptr;
    }
};

// What one control call works with; see fitness/control.hpp.
template <class A>
struct ControlCall;

// The argument of one fitness call, or the Python exception met while making
// it (the fitness is then not called).
using Argument = std::expected<py::Ref, py::Ref>;

// Locks `mutex` from an attached thread; while it has to wait it detaches, so
// that the holder can take the interpreter if it needs it.
std::unique_lock<std::mutex> lock_attached(std::mutex& mutex);

// Calls `callable` with one positional argument: its return, or its exception.
Converted<py::Ref> invoke(PyObject* callable, PyObject* argument);

class Shared {
public:
    // Made attached, once per run; `on_generation` may be null. `constraints`
    // starts at 0 and the run entry sets it afterwards.
    Shared(py::Ref fitness, Gradient gradient, bool batch, bool parallel, py::Ref on_generation);
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    // Destroyed attached: it releases Python references.
    ~Shared() = default;

    const Gradient gradient;
    const py::Ref fitness;
    // Set by `fail` and by the observers when on_generation returns False;
    // never cleared. The engine reads the same flag as its stop flag.
    const std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
    const py::Ref on_generation;
    // The run's interrupt watch, set by the run for its length. A Ctrl-C that
    // reached Python code (the fitness, a callback) stops it as one that the
    // watch noticed itself does, so the native steps still to come (a tell of
    // millions) end at once instead of running to their end.
    varnexis::interrupt::Watch* interrupts = nullptr;
    std::size_t constraints = 0;
    const bool batch;
    const bool parallel;
    // The run's primitive set: present exactly for a run of trees, which need
    // it to become their Python objects. Set by the run entry before the run.
    trees::SetHandle primitives;

    // One genome as its Python object: an array, or a `Tree` of the run's set.
    // Null with the exception set. Called attached.
    template <class G>
    py::Ref object_of(const G& genome) const {
        if constexpr (std::is_same_v<G, varnexis::gp::tree::Tree>) return trees::tree_object(genome, primitives);
        else return genes::array(genome);
    }
    template <class G>
    Argument argument_for(const G& genome) const {
        py::Ref object = object_of(genome);
        if (!object) return std::unexpected(current_exception());
        return object;
    }
    // A generation as one Python object: a 2-D array, or a tuple of trees.
    template <class G>
    py::Ref batch_of(std::span<const G* const> genomes) const {
        if constexpr (std::is_same_v<G, varnexis::gp::tree::Tree>) return trees::tree_tuple(genomes, primitives);
        else return genes::matrix(genomes);
    }

    bool is_failed() const noexcept { return failed->load(std::memory_order_relaxed); }

    // Whether the call this run was started in (a fitness call of an outer
    // run) was interrupted while this run has not failed yet.
    bool stopped_from_outside() const noexcept {
        return interrupts != nullptr && interrupts->stopped() && !is_failed();
    }
    // Called attached between generations and while a parallel generation is
    // waited for: a pending signal's exception (KeyboardInterrupt for Ctrl-C)
    // becomes the run's error, and a stop from outside becomes a
    // KeyboardInterrupt of its own, so that a run started inside an
    // interrupted run ends with it.
    void check_interrupts();

    // Calls the fitness with the argument and converts the return; nothing
    // when a failure was recorded instead. Called attached; the caller checks
    // `failed` itself.
    template <class R, class Convert>
    std::optional<R> call(Argument argument, Convert&& convert) {
        if (!argument) {
            fail(std::move(argument.error()));
            return std::nullopt;
        }
        Converted<py::Ref> returned = invoke(fitness.get(), argument->get());
        argument = Argument();  // the argument goes whatever the outcome
        if (!returned) {
            fail(std::move(returned.error()));
            return std::nullopt;
        }
        Converted<R> converted = convert(returned->get());
        *returned = py::Ref();
        if (!converted) {
            fail(std::move(converted.error()));
            return std::nullopt;
        }
        return std::move(*converted);
    }

    // Records the run's first exception (later ones are dropped) and sets
    // `failed`. Called attached.
    void fail(py::Ref exception);
    // Takes the recorded exception out; called attached after the engine returned.
    py::Ref take_error();
    // Whether an exception is recorded: the checkpoint saver writes nothing
    // then, and the control callback is skipped. Called attached.
    bool has_error();
    // The same test for a thread that is detached (the checkpoint saver): it
    // waits on the lock without touching the interpreter, and the lock's
    // holders never need this thread while they hold it.
    bool error_pending() const;

    // The per-generation `control` call (defined in fitness/control.hpp):
    // skipped while has_error(), it lends the algorithm to the Running handle
    // for exactly the length of the Python call and records the callable's
    // exception with `fail`. False when this call recorded an exception.
    // Called detached, from the engine's thread.
    template <class A>
    bool control(const varnexis::engine::Progress& progress, ControlCall<A> call);

    // Takes the last batch argument out of `spare` and lets `reuse` refill it
    // in place: kept when nobody else holds it and `reuse` says it fits,
    // dropped otherwise. Called attached.
    template <class Reuse>
    py::Ref reuse_spare(Reuse&& reuse) {
        py::Ref kept;
        py::Ref old;
        {
            auto lock = lock_attached(spare_mutex_);
            old = std::move(spare_);
            if (old && Py_REFCNT(old.get()) == 1 && reuse(old.get())) kept = std::move(old);
        }
        return kept;  // an unfit `old` is released here, unlocked
    }
    // Keeps this call's argument for the next batch call.
    void keep_spare(py::Ref argument);

    // One fitness call per genome, results in genome order: on the calling
    // thread, or on the worker pool's threads at once, the calling thread
    // checking for signals every 50 ms (and taking calls too unless it is the
    // thread that handles signals). Called detached with at least one genome
    // and `failed` clear. Failures give `invalid` for their genome.
    template <class G, class R, class Convert>
    std::vector<R> call_genomes(std::span<const G* const> genomes, const R& invalid, Convert convert) {
        std::vector<R> results(genomes.size(), invalid);
        auto one = [&](std::size_t i) {
            if (is_failed()) return;
            if (auto r = call<R>(argument_for(*genomes[i]), convert)) results[i] = std::move(*r);
        };
        if (!parallel) {
            py::Attached attached;
            for (std::size_t i = 0; i < genomes.size(); ++i) one(i);
            return results;
        }
        // Each worker call reports how long it ran attached, which decides
        // how widely the next generation is spread.
        auto worker = [&](std::size_t i) -> std::uint64_t {
            py::Attached attached;
            const std::uint64_t start = now_ns();
            one(i);
            return now_ns() - start;
        };
        if (!map_parallel(genomes.size(), IndexBody::of(worker))) results.assign(genomes.size(), invalid);
        return results;
    }

private:
    // One worker call of the parallel path; it returns the nanoseconds it spent
    // attached.
    struct IndexBody {
        void* context;
        std::uint64_t (*call)(void*, std::size_t);
        template <class F>
        static IndexBody of(F& f) {
            return {&f, [](void* c, std::size_t i) { return (*static_cast<F*>(c))(i); }};
        }
    };

    static std::uint64_t now_ns() noexcept;
    // How many pool threads the next parallel generation of `n` calls uses.
    std::size_t spread(std::size_t n) const noexcept;

    // Runs body(i) for every index on the worker pool's threads and, unless
    // this is the thread that handles signals, on this one, checking for
    // signals every 50 ms while calls are under way. False when
    // the map could not run or a call ended in a C++ failure; that failure is
    // then recorded as the run's MemoryError or RuntimeError.
    bool map_parallel(std::size_t n, IndexBody body);
    // Records a C++ failure of the parallel path as a Python exception.
    void fail_native(std::exception_ptr failure);

    mutable std::mutex error_mutex_;
    py::Ref error_;
    std::mutex spare_mutex_;
    py::Ref spare_;
    // The attached time of the last parallel generation's calls, summed over
    // its calls; kUnmeasured before the first one.
    static constexpr std::uint64_t kUnmeasured = ~std::uint64_t{0};
    std::atomic<std::uint64_t> busy_ns_{kUnmeasured};
};

}  // namespace varnexis_py::fitness
