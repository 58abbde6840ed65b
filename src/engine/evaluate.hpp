// Evaluation of the candidates of one ask: one by one, on the worker pool, as
// one batch call, and together with extras (gradients, constraint values,
// Jacobians). Every path evaluates every candidate before any error is acted
// on and leaves one result per candidate, in candidate order, whatever the
// pool's scheduling. The lists and buffers are the engine's and are reused
// from ask to ask, so a warmed-up pass allocates nothing here.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "algorithm/algorithm.hpp"
#include "engine/extras.hpp"
#include "engine/fitness_function.hpp"
#include "engine/info.hpp"
#include "error.hpp"
#include "fitness.hpp"
#include "interrupt.hpp"
#include "pool.hpp"
#include "work_meter.hpp"

namespace varnexis::engine {

template <class G>
using NewInfos = std::vector<info::NewInfo<G>>;

// Working storage of the evaluation paths that outlives one call only to keep
// its capacity: the per-position infos of the pool paths, the genome list of
// the batch path and the row views of the row-parallel path.
template <class G>
struct Scratch {
    std::vector<std::optional<info::Info>> infos;
    std::vector<const G*> genomes;
    std::vector<extras::Extras> rows;
};

// Checked by an engine after each ask and each tell. Once the interrupt watch
// has stopped the run, a step may have been cut short (a breeding loop that
// left the ask short of children, a sort that left ranks unfinished), so the
// generation is neither evaluated, told, observed nor saved: the run ends with
// this error. The embedding that installed the watch reports its own
// interrupt instead, so no user sees the text.
inline Result<void> unless_stopped() {
    if (interrupt::stopped()) return std::unexpected(Error::internal("the run was stopped by an interrupt"));
    return {};
}

namespace detail {

// A candidate's evaluation may bring an info; it is kept with a copy of the
// genome (exactly the genome's length) for the information store.
template <class G>
void keep_info(NewInfos<G>& new_infos, const G& genome, std::optional<info::Info>& info) {
    if (info) new_infos.emplace_back(genome, std::move(*info));
}

inline bool is_nan_error(const Error& e) noexcept { return e.is<error::NanFitness>(); }

}  // namespace detail

// Appends one result per candidate, evaluating strictly in candidate order;
// no result is inspected, so errors stay at their candidate's position.
template <class G, class S, class Eval, class R>
void evaluate_sequential(const algorithm::Candidates<G, S>& candidates, const Eval& evaluator,
                         std::vector<Result<R>>& results, NewInfos<G>& new_infos) {
    results.reserve(results.size() + candidates.size());
    for (const G& g : candidates) {
        Evaluation<R> e = evaluator(g);
        results.push_back(std::move(e.result));
        detail::keep_info(new_infos, g, e.info);
    }
}

// Leaves exactly one result per candidate, computed on the worker pool, in
// position order. Infos are paired with genome copies afterwards, on this
// thread, so the new-info list also keeps candidate order.
template <class G, class S, class Eval, class R>
void evaluate_parallel(const algorithm::Candidates<G, S>& candidates, const Eval& evaluator,
                       std::vector<Result<R>>& results, NewInfos<G>& new_infos, Scratch<G>& scratch) {
    const std::size_t n = candidates.size();
    // A result has no default value (neither has a fitness), so every slot
    // starts as a placeholder error that its own position overwrites.
    results.clear();
    results.assign(n, Result<R>(std::unexpected(Error::nan_fitness())));
    auto& infos = scratch.infos;
    infos.clear();
    infos.resize(n);
    pool::for_each_index(n, [&](std::size_t p) {
        const G* g = candidates.get(p);
        if (g == nullptr) internal_error("position in bounds");
        Evaluation<R> e = evaluator(*g);
        results[p] = std::move(e.result);
        infos[p] = std::move(e.info);
    });
    for (std::size_t p = 0; p < n; ++p) detail::keep_info(new_infos, *candidates.get(p), infos[p]);
    infos.clear();
}

template <class G, class S, class Eval, class R>
void evaluate_parallel(const algorithm::Candidates<G, S>& candidates, const Eval& evaluator,
                       std::vector<Result<R>>& results, NewInfos<G>& new_infos) {
    Scratch<G> scratch;
    evaluate_parallel(candidates, evaluator, results, new_infos, scratch);
}

// The multi-objective entry: empties both lists, then one by one or on the
// pool. Reports nothing of its own; each error stays at its candidate.
template <class G, class S, class Eval, class R>
void evaluate_all(const algorithm::Candidates<G, S>& candidates, bool parallel, const Eval& evaluator,
                  std::vector<Result<R>>& results, NewInfos<G>& new_infos, Scratch<G>& scratch) {
    results.clear();
    new_infos.clear();
    if (parallel)
        evaluate_parallel(candidates, evaluator, results, new_infos, scratch);
    else
        evaluate_sequential(candidates, evaluator, results, new_infos);
}

template <class G, class S, class Eval, class R>
void evaluate_all(const algorithm::Candidates<G, S>& candidates, bool parallel, const Eval& evaluator,
                  std::vector<Result<R>>& results, NewInfos<G>& new_infos) {
    Scratch<G> scratch;
    evaluate_all(candidates, parallel, evaluator, results, new_infos, scratch);
}

// The single-objective one-by-one path: appends one fitness per candidate
// straight to the told list. A failed candidate is told as the invalid
// fitness; a NaN is no error unless `nan_is_error`; the first other error in
// candidate order is returned after every candidate was evaluated.
template <class G, class S, class Eval>
Result<void> evaluate_scores(const algorithm::Candidates<G, S>& candidates, const Eval& evaluator, bool nan_is_error,
                             std::vector<fitness::Fitness>& told, NewInfos<G>& new_infos) {
    std::optional<Error> first;
    told.reserve(told.size() + candidates.size());
    for (const G& g : candidates) {
        Evaluation<fitness::Fitness> e = evaluator(g);
        detail::keep_info(new_infos, g, e.info);
        if (e.result) {
            told.push_back(*e.result);
            continue;
        }
        told.push_back(fitness::Fitness::invalid());
        if (!nan_is_error && detail::is_nan_error(e.result.error())) continue;
        if (!first) first.emplace(std::move(e.result.error()));
    }
    if (first) return std::unexpected(std::move(*first));
    return {};
}

// Turns a result list into the told list, emptying the result list. A NaN
// result is told as `invalid` unless `nan_is_error`; any other error ends the
// walk and is returned, the remaining results being dropped. So does a stop
// of the interrupt watch, with the engine's stopped error.
template <class R>
Result<void> convert_results(std::vector<Result<R>>& results, bool nan_is_error, const R& invalid,
                             std::vector<R>& told) {
    told.clear();
    told.reserve(results.size());
    interrupt::WorkMeter meter;
    for (auto& r : results) {
        if (meter.stop_requested(1)) {
            results.clear();
            return unless_stopped();
        }
        if (r) {
            told.push_back(std::move(*r));
        } else if (!nan_is_error && detail::is_nan_error(r.error())) {
            told.push_back(invalid);
        } else {
            Error e = std::move(r.error());
            results.clear();
            return std::unexpected(std::move(e));
        }
    }
    results.clear();
    return {};
}

inline Result<void> convert_results(std::vector<Result<fitness::Fitness>>& results, bool nan_is_error,
                                    std::vector<fitness::Fitness>& told) {
    return convert_results(results, nan_is_error, fitness::Fitness::invalid(), told);
}

// One call of the batch operation for the whole ask, then one converted
// result per value in candidate order. A value count other than the candidate
// count is FitnessCount and leaves the result list as it was; the new-info
// list is emptied first in every case. Once the interrupt watch has stopped
// the run (during the call too: a Ctrl-C that the user's fitness raised), the
// values, maybe millions, are left unconverted and the run ends as after a
// stopped ask.
template <class G, class S, class Op, class Convert, class R>
Result<void> evaluate_batch(const algorithm::Candidates<G, S>& candidates, Op&& batch, const Convert& convert,
                            std::vector<Result<R>>& results, NewInfos<G>& new_infos, Scratch<G>& scratch) {
    new_infos.clear();
    auto& genomes = scratch.genomes;
    genomes.clear();
    genomes.reserve(candidates.size());
    for (const G& g : candidates) genomes.push_back(&g);
    auto values = batch(std::span<const G* const>(genomes));
    if (values.size() != genomes.size()) {
        const std::size_t expected = genomes.size();
        genomes.clear();
        return std::unexpected(Error::fitness_count(expected, values.size()));
    }
    results.clear();
    results.reserve(values.size());
    interrupt::WorkMeter meter;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (meter.stop_requested(1)) {
            genomes.clear();
            return unless_stopped();
        }
        Evaluation<R> e = convert(std::move(values[i]));
        results.push_back(std::move(e.result));
        detail::keep_info(new_infos, *genomes[i], e.info);
    }
    genomes.clear();
    return {};
}

template <class G, class S, class Op, class Convert, class R>
Result<void> evaluate_batch(const algorithm::Candidates<G, S>& candidates, Op&& batch, const Convert& convert,
                            std::vector<Result<R>>& results, NewInfos<G>& new_infos) {
    Scratch<G> scratch;
    return evaluate_batch(candidates, std::forward<Op>(batch), convert, results, new_infos, scratch);
}

// The extras shape of an evaluated ask: genes n, and the constraint count m
// when the constraint values or the Jacobian were wanted, else 0.
struct Dimensions {
    std::size_t genes = 0;
    std::size_t constraints = 0;
    friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

// The single-objective engine's reusable lists and extras buffers.
template <class G>
struct Workspace {
    std::vector<Result<fitness::Fitness>> results;  // one per candidate, before telling
    std::vector<fitness::Fitness> told;              // what tell / tell_evaluations receive
    NewInfos<G> new_infos;                           // for the information store
    std::vector<double> gradients;
    std::vector<double> constraint_values;
    std::vector<double> jacobians;
    Scratch<G> scratch;

    // The buffers as an ask's extras: a buffer is present exactly when wanted.
    extras::BatchExtras extras_view(const Wants& wants, Dimensions dims) noexcept {
        extras::BatchExtras b;
        if (wants.gradient) b.gradients = std::span<double>(gradients);
        if (wants.constraint_values) b.constraint_values = std::span<double>(constraint_values);
        if (wants.jacobian) b.jacobians = std::span<double>(jacobians);
        b.genes = dims.genes;
        b.constraints = dims.constraints;
        return b;
    }
};

// The evaluation step of the single-objective engine for an ask that wants no
// extras: one batch call when the fitness function takes whole generations,
// else on the pool when `parallel`, else one by one. Fills `ws.told` with one
// fitness per candidate; an error means the run ends before `tell`.
template <class G, class S, class F>
    requires FitnessFunctionOf<F, G>
Result<void> evaluate_generation(const algorithm::Candidates<G, S>& candidates, const F& f, bool parallel,
                                 bool nan_is_error, Workspace<G>& ws) {
    if (f.is_batch()) {
        auto batch = [&f](std::span<const G* const> genomes) { return f.evaluate_batch(genomes); };
        VX_TRY_VOID(evaluate_batch(candidates, batch, ToFitness{}, ws.results, ws.new_infos, ws.scratch));
        return convert_results(ws.results, nan_is_error, ws.told);
    }
    if (parallel) {
        ws.results.clear();
        ws.new_infos.clear();
        evaluate_parallel(candidates, per_genome(f), ws.results, ws.new_infos, ws.scratch);
        return convert_results(ws.results, nan_is_error, ws.told);
    }
    ws.new_infos.clear();
    ws.told.clear();
    return evaluate_scores(candidates, per_genome(f), nan_is_error, ws.told, ws.new_infos);
}

// Row-parallel evaluation with extras: candidate k is evaluated with row k's
// views on the pool. The rows are disjoint, so no task waits for another.
template <class G, class S, class F>
    requires FitnessFunctionOf<F, G>
void evaluate_rows_parallel(const algorithm::Candidates<G, S>& candidates, std::span<const extras::Extras> rows,
                            const F& f, std::vector<Result<fitness::Fitness>>& results, NewInfos<G>& new_infos,
                            Scratch<G>& scratch) {
    const std::size_t n = candidates.size();
    if (rows.size() != n) internal_error("one extras row per candidate");
    results.clear();
    results.assign(n, Result<fitness::Fitness>(std::unexpected(Error::nan_fitness())));
    auto& infos = scratch.infos;
    infos.clear();
    infos.resize(n);
    pool::for_each_index(n, [&](std::size_t p) {
        const G* g = candidates.get(p);
        if (g == nullptr) internal_error("position in bounds");
        Evaluation<fitness::Fitness> e = engine::into_evaluation(f.evaluate_with(*g, rows[p]));
        results[p] = std::move(e.result);
        infos[p] = std::move(e.info);
    });
    new_infos.clear();
    for (std::size_t p = 0; p < n; ++p) detail::keep_info(new_infos, *candidates.get(p), infos[p]);
    infos.clear();
}

namespace detail {

inline bool any_nan(const extras::View& v) noexcept {
    if (!v) return false;
    for (double x : *v)
        if (std::isnan(x)) return true;
    return false;
}

// count × width, refused when it does not fit the size type; never an
// undersized buffer.
inline Result<std::size_t> buffer_size(std::size_t count, std::size_t width, const char* what, std::size_t n,
                                       std::size_t m) {
    std::size_t total;
    if (__builtin_mul_overflow(count, width, &total))
        return std::unexpected(Error::invalid_setting(
            "fitness", std::string("the ") + what + " of " + std::to_string(count) + " candidates with " +
                           std::to_string(n) + " genes and " + std::to_string(m) +
                           " constraints are more values than can be held"));
    return total;
}

}  // namespace detail

// The evaluation of an ask that wants extras. Checks the wants against what
// the fitness function provides (before asking, so a refusal leaves
// everything untouched), asks, checks the genome lengths, sizes the buffers
// (zeroed, count rows each), evaluates (batch, row-parallel or one by one),
// and fills the told list. A result whose extras hold a NaN counts as a NaN
// result. Returns the dimensions for the `BatchExtras` of `tell_evaluations`
// (see Workspace::extras_view), or the first error in candidate order.
template <class A, class F, class G = typename A::Genome>
    requires FitnessFunctionOf<F, G>
Result<Dimensions> evaluate_with_extras(A& algorithm, const F& f, const Wants& wants, bool parallel,
                                        bool nan_is_error, Workspace<G>& ws) {
    const Provided provided = f.provides();
    auto refuse = [](const char* extra, const char* remedy) {
        return std::unexpected(Error::invalid_setting(
            "fitness", std::string("the algorithm wants the ") + extra +
                           ", which the fitness function doesn't provide: " + remedy));
    };
    if (wants.gradient && !provided.gradient)
        return refuse("gradient",
                      "supply it, e.g. with `Differentiable`, or let the algorithm compute it by finite differences");
    if (wants.constraint_values && provided.constraints == 0)
        return refuse("inequality constraint values", "supply them, e.g. with `Constrained`");
    if (wants.jacobian && !provided.has_jacobian())
        return refuse("constraint Jacobian", "supply them, e.g. with `Constrained`");

    const auto candidates = algorithm.ask();
    const std::size_t count = candidates.size();
    const std::size_t n = count == 0 ? 0 : candidates.get(0)->size();
    for (const G& g : candidates)
        if (g.size() != n)
            return std::unexpected(Error::invalid_genome("the genomes of an ask that wants extras must have the same length"));

    const std::size_t m = provided.constraints;
    const Dimensions dims{n, wants.constraint_values || wants.jacobian ? m : 0};
    std::size_t widths[3] = {0, 0, 0};
    std::size_t sizes[3] = {0, 0, 0};
    if (wants.gradient) {
        widths[0] = n;
        VX_TRY(sizes[0], detail::buffer_size(count, n, "gradients", n, m));
    }
    if (wants.constraint_values) {
        widths[1] = m;
        VX_TRY(sizes[1], detail::buffer_size(count, m, "constraint values", n, m));
    }
    if (wants.jacobian) {
        VX_TRY(widths[2], detail::buffer_size(m, n, "constraint Jacobians", n, m));
        VX_TRY(sizes[2], detail::buffer_size(count, widths[2], "constraint Jacobians", n, m));
    }
    std::vector<double>* buffers[3] = {&ws.gradients, &ws.constraint_values, &ws.jacobians};
    for (int e = 0; e < 3; ++e) {
        buffers[e]->clear();
        buffers[e]->resize(sizes[e], 0.0);
    }
    const extras::BatchExtras view = ws.extras_view(wants, dims);

    if (f.is_batch()) {
        auto batch = [&f, &view](std::span<const G* const> genomes) { return f.evaluate_batch_with(genomes, view); };
        VX_TRY_VOID(evaluate_batch(candidates, batch, ToFitness{}, ws.results, ws.new_infos, ws.scratch));
    } else if (count >= 2 && parallel) {
        rows_into(ws.scratch.rows, wants, widths, ws.gradients, ws.constraint_values, ws.jacobians, count);
        evaluate_rows_parallel(candidates, std::span<const extras::Extras>(ws.scratch.rows), f, ws.results,
                               ws.new_infos, ws.scratch);
        ws.scratch.rows.clear();
    } else {
        ws.results.clear();
        ws.new_infos.clear();
        ws.results.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            const G& g = *candidates.get(k);
            Evaluation<fitness::Fitness> e = engine::into_evaluation(f.evaluate_with(g, view.get(k)));
            ws.results.push_back(std::move(e.result));
            detail::keep_info(ws.new_infos, g, e.info);
        }
    }

    ws.told.clear();
    ws.told.reserve(ws.results.size());
    std::optional<Error> first;
    for (std::size_t k = 0; k < ws.results.size(); ++k) {
        auto& r = ws.results[k];
        if (r && r->is_valid()) {
            const extras::Extras row = view.get(k);
            if (detail::any_nan(row.gradient) || detail::any_nan(row.constraint_values) ||
                detail::any_nan(row.jacobian))
                r = std::unexpected(Error::nan_fitness());
        }
        if (r) {
            ws.told.push_back(*r);
            continue;
        }
        ws.told.push_back(fitness::Fitness::invalid());
        if (!nan_is_error && detail::is_nan_error(r.error())) continue;
        if (!first) first.emplace(std::move(r.error()));
    }
    ws.results.clear();
    if (first) return std::unexpected(std::move(*first));
    return dims;
}

}  // namespace varnexis::engine
