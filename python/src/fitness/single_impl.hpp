// The bodies of the single-objective evaluator, for the units that instantiate it.
#pragma once

#include "fitness/single.hpp"

#include <algorithm>
#include <type_traits>

namespace varnexis_py::fitness {

// The converter depends on what the fitness returns beside the value: gradients when they are
// combined, constraint values when m is above 0. With a combined gradient and m = 2 this gives
// `value_without_derivatives`. A separate gradient callable leaves the return unchanged, so it
// counts as no gradient here. The count is read at each call, so it has to be set before the first
// evaluation.
template <class G>
ValueConverter Single<G>::plain_converter() const {
    const bool combined = shared_->gradient.is_combined();
    const bool constrained = shared_->constraints > 0;
    if (combined) return constrained ? value_without_derivatives : value_without_gradient;
    return constrained ? value_without_values : value;
}

// Built-in kinds return before the attach, so only the Python kind needs the interpreter. An
// Invalid result alone records nothing: the run fails only through `fail`, which the Python path
// reaches inside `call`.
template <class G>
Value Single<G>::evaluate(const G& genome) const {
    if (shared_->is_failed()) return Value::invalid();
    // Native scores evaluate here without attaching.
    if (const auto* native = std::get_if<Native>(&kind_)) {
        // The kind is known only at run time but G at compile time, so each branch must compile
        // for every genome type. A pair that does not match gives Invalid.
        if constexpr (std::is_same_v<G, genes::Reals> || std::is_same_v<G, genes::AdaptiveReals>)
            return Value::score(native->scorer->score(genome.genes));
        else
            return Value::invalid();
    }
    if (const auto* native = std::get_if<NativeProblem>(&kind_)) {
        if constexpr (std::is_same_v<G, genes::Reals>)
            return Value::native(native->problem->evaluate(genome));
        else if constexpr (std::is_same_v<G, genes::AdaptiveReals>)
            return Value::native(native->problem->evaluate(as_reals(genome.genes)));
        else
            return Value::invalid();
    }
    if (const auto* native = std::get_if<NativeInteger>(&kind_)) {
        if constexpr (std::is_same_v<G, genes::Integers>)
            return Value::native(varnexis::problems::to_fitness(native->problem->evaluate(genome)));
        else
            return Value::invalid();
    }
    if (const auto* trees = std::get_if<Trees>(&kind_)) {
        double error = 0.0;
        // The scorer writes its result through a one-element span over `error`. When it returns
        // false, `error` is not used and the tree is Invalid.
        if constexpr (std::is_same_v<G, varnexis::gp::tree::Tree>)
            if (trees->scorer->values(genome, std::span<double>(&error, 1))) return Value::score(error);
        return Value::invalid();
    }
    py::Attached attached;
    // Another thread may have failed while this one waited for the interpreter.
    if (shared_->is_failed()) return Value::invalid();
    // Building the argument can raise too. The exception then travels inside the Argument, `call`
    // records it without calling the fitness, and the empty optional becomes Invalid.
    return shared_->call<Value>(shared_->argument_for(genome), plain_converter()).value_or(Value::invalid());
}

// Tells the engine which extras it can ask for. For a Python fitness with m = 2 and a gradient
// source this is {2, true, true}; with m = 0 the last entry is false, as there are no constraints
// to differentiate.
template <class G>
varnexis::engine::Provided Single<G>::provides() const {
    if (const auto* native = std::get_if<NativeProblem>(&kind_)) return native->problem->provides();
    if (std::holds_alternative<NativeInteger>(kind_)) return {};
    const bool gradient = !shared_->gradient.is_absent();
    return {shared_->constraints, gradient, gradient && shared_->constraints > 0};
}

template <class G>
std::vector<Value> Single<G>::evaluate_batch(std::span<const G* const> genomes) const {
    if (!std::holds_alternative<Python>(kind_)) {
        // Built-in kinds run one after another on the calling thread. Each `evaluate` reads the
        // failure flag again, so a stop in mid-loop turns the remaining entries Invalid while the
        // result keeps one entry per genome.
        std::vector<Value> out;
        out.reserve(genomes.size());
        for (const G* g : genomes) out.push_back(evaluate(*g));
        return out;
    }
    // Both paths below expect at least one genome and a clear flag. An empty generation returns an
    // empty vector without calling Python.
    if (genomes.empty() || shared_->is_failed()) return std::vector<Value>(genomes.size(), Value::invalid());
    if (shared_->batch) return batch_call(genomes);
    return shared_->call_genomes(genomes, Value::invalid(), plain_converter());
}

// One Python call for the whole generation. The 2-D argument of the last call
// is refilled in place when it still fits and nobody kept it, so a steady run
// hands the fitness the same array object every generation.
template <class G>
std::vector<Value> Single<G>::batch_call(std::span<const G* const> genomes) const {
    const std::size_t n = genomes.size();
    std::vector<Value> invalid(n, Value::invalid());
    py::Attached attached;
    // Trees are new objects every generation; only arrays are refilled.
    py::Ref argument;
    // The array leaves the shared record while it is in use, so an overlapping batch call finds no
    // spare and builds its own. An array that the fitness stored has a second reference and is not
    // refilled, which keeps the user's copy unchanged.
    if constexpr (!std::is_same_v<G, varnexis::gp::tree::Tree>)
        argument = shared_->reuse_spare([&](PyObject* old) { return genes::refill_matrix(old, genomes); });
    if (!argument) {
        argument = shared_->batch_of(genomes);
        if (!argument) {
            shared_->fail(current_exception());
            return invalid;
        }
    }
    std::vector<Value> results;
    Converted<py::Ref> returned = invoke(shared_->fitness.get(), argument.get());
    if (!returned) {
        shared_->fail(std::move(returned.error()));
        results = std::move(invalid);
    } else {
        // With a combined gradient only the values count here.
        auto converted = shared_->gradient.is_combined() ? values_with_gradients(returned->get(), n, std::nullopt)
                                                         : values(returned->get(), n);
        *returned = py::Ref();
        // A return that cannot be converted fails the whole generation: none of its values are
        // kept.
        if (converted) {
            results = std::move(*converted);
        } else {
            shared_->fail(std::move(converted.error()));
            results = std::move(invalid);
        }
    }
    // Given back only after the call and the conversion, also when they failed. Doing it earlier
    // would let another batch call refill the array while this one still reads it.
    if constexpr (!std::is_same_v<G, varnexis::gp::tree::Tree>) shared_->keep_spare(std::move(argument));
    return results;
}

// Sends a genome to the cheapest path that can fill the extras asked for; only a Python fitness
// with constraints or a wanted gradient reaches `python_with`.
template <class G>
Value Single<G>::evaluate_with(const G& genome, const Extras& extras) const {
    if constexpr (!kExtras) {
        return evaluate(genome);
    } else {
        // Integer genomes fall through from here to the plain `evaluate` below, and so do the
        // other built-in kinds.
        if (const auto* native = std::get_if<NativeProblem>(&kind_)) {
            if (shared_->is_failed()) return Value::invalid();
            if constexpr (std::is_same_v<G, genes::Reals>)
                return Value::native(native->problem->evaluate_with(genome, extras));
        }
        if (!std::holds_alternative<Python>(kind_)) return evaluate(genome);
        if (shared_->is_failed()) return Value::invalid();
        const bool asks_gradient = extras.gradient.has_value();
        // With m = 0 and no gradient buffer there is nothing extra to read, so a separate gradient
        // callable is not called either.
        if (shared_->constraints == 0 && !asks_gradient) return evaluate(genome);
        return python_with(genome, extras);
    }
}

// Expects m above 0 or a gradient buffer in `extras`, which `evaluate_with` has checked. The
// unconstrained paths rely on this when they dereference `extras.gradient`.
template <class G>
Value Single<G>::python_with(const G& genome, const Extras& extras) const {
    Shared& shared = *shared_;
    const std::size_t m = shared.constraints;
    py::Attached attached;
    // Attaching may have waited while another thread failed, so the flag is tested again before
    // user code runs.
    if (shared.is_failed()) return Value::invalid();
    Argument argument = shared.argument_for(genome);
    if (!argument) {
        shared.fail(std::move(argument.error()));
        return Value::invalid();
    }
    // Turns a conversion result into a Value and records its exception, so each exit below reports
    // a failure in the same way.
    auto recorded = [&](auto&& converted) -> Value {
        if (converted) return *converted;
        shared.fail(std::move(converted.error()));
        return Value::invalid();
    };

    if (m > 0) {
        // With constraints the fitness returns everything itself; a separate
        // gradient callable is not consulted.
        Converted<py::Ref> returned = invoke(shared.fitness.get(), argument->get());
        if (!returned) return recorded(Converted<Value>(std::unexpected(std::move(returned.error()))));
        // Without a gradient source only the constraint values can be filled, so just that buffer
        // is passed on; otherwise the converter receives all the extras.
        if (shared.gradient.is_absent()) return recorded(with_values(returned->get(), true, m, extras.constraint_values));
        return recorded(with_constraints(returned->get(), true, m, &extras));
    }

    if (shared.gradient.is_combined()) {
        Converted<py::Ref> returned = invoke(shared.fitness.get(), argument->get());
        if (!returned) return recorded(Converted<Value>(std::unexpected(std::move(returned.error()))));
        return recorded(value_with_gradient(returned->get(), extras.gradient));
    }
    PyObject* gradient = shared.gradient.callable();
    // `call` consumes its argument and drops that reference before converting the return, so a
    // second one must be taken first.
    py::Ref same = *argument;  // the gradient callable gets the very object the fitness got
    std::optional<Value> v = shared.call<Value>(std::move(argument), value);
    // `call` has already recorded the exception, so `recorded` is not used here.
    if (!v) return Value::invalid();
    if (gradient == nullptr) return *v;
    Converted<py::Ref> returned = invoke(gradient, same.get());
    if (!returned) return recorded(Converted<Value>(std::unexpected(std::move(returned.error()))));
    // A gradient that cannot be read makes the genome Invalid, although its fitness value was
    // already obtained.
    auto read = gradient_into(returned->get(), *extras.gradient);
    if (!read) return recorded(Converted<Value>(std::unexpected(std::move(read.error()))));
    return *v;
}

template <class G>
std::vector<Value> Single<G>::evaluate_batch_with(std::span<const G* const> genomes,
                                                  const BatchExtras& extras) const {
    if constexpr (!kExtras) {
        return varnexis::engine::FitnessFunction<G, Value>::evaluate_batch_with(genomes, extras);
    } else {
        if (!extras.gradients && !extras.constraint_values && !extras.jacobians) return evaluate_batch(genomes);
        const std::size_t k = genomes.size();
        // These cases go genome by genome, with `extras.get(i)` giving the part of the buffers
        // that belongs to genome i.
        if (!std::holds_alternative<Python>(kind_) || !shared_->batch || shared_->constraints > 0) {
            std::vector<Value> out;
            out.reserve(k);
            for (std::size_t i = 0; i < k; ++i) out.push_back(evaluate_with(*genomes[i], extras.get(i)));
            return out;
        }
        // A fitness without constraints can give only gradients.
        if (!extras.gradients) return evaluate_batch(genomes);
        if (k == 0 || shared_->is_failed()) return std::vector<Value>(k, Value::invalid());
        std::span<double> gradients = *extras.gradients;
        // Cuts a larger buffer to the rows in use: 3 genomes of 4 genes take the first 12 entries
        // of a buffer of 20. A gene count of 0 or a buffer that is too small leaves the span as it
        // is.
        if (extras.genes > 0 && k * extras.genes <= gradients.size()) gradients = gradients.first(k * extras.genes);
        return batch_with_gradients(genomes, gradients);
    }
}

// One batch call that also reads the gradients. Its array is always new: the
// kept batch argument belongs to the plain batch path.
template <class G>
std::vector<Value> Single<G>::batch_with_gradients(std::span<const G* const> genomes,
                                                   std::span<double> gradients) const {
    Shared& shared = *shared_;
    const std::size_t k = genomes.size();
    std::vector<Value> invalid(k, Value::invalid());
    py::Attached attached;
    if (shared.is_failed()) return invalid;
    py::Ref array = shared.batch_of(genomes);
    if (!array) {
        shared.fail(current_exception());
        return invalid;
    }
    Converted<py::Ref> returned = invoke(shared.fitness.get(), array.get());
    if (!returned) {
        shared.fail(std::move(returned.error()));
        return invalid;
    }
    Converted<std::vector<Value>> results = shared.gradient.is_combined()
                                                ? values_with_gradients(returned->get(), k, gradients)
                                                : values(returned->get(), k);
    *returned = py::Ref();
    if (results) {
        // `callable()` is null for a combined or absent source, so gradients are read from one
        // place at most. `array` is still held, so the second callable receives the same object as
        // the fitness.
        if (PyObject* gradient = shared.gradient.callable()) {
            Converted<py::Ref> g = invoke(gradient, array.get());
            if (!g) {
                // Replacing `results` discards the values already converted, so a failed gradient
                // call makes the whole generation Invalid.
                results = std::unexpected(std::move(g.error()));
            } else if (auto read = gradient_rows(g->get(), gradients, k); !read) {
                results = std::unexpected(std::move(read.error()));
            }
        }
    }
    // Failures from converting the values, calling the gradient and reading its rows all meet here
    // and are recorded once.
    if (!results) {
        shared.fail(std::move(results.error()));
        return invalid;
    }
    return std::move(*results);
}

}  // namespace varnexis_py::fitness
