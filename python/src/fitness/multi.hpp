// The bridge of a multi-objective run: what a Python fitness may return for N
// objectives, how each return becomes scores, and the evaluator the engine
// runs it through. The engine calls the evaluator detached; every entry into
// Python attaches for its own length, and every failure is recorded in the
// run's Shared and shows as an invalid value.
#pragma once

#include "numpy.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <span>
#include <variant>
#include <vector>

#include "error.hpp"
#include "fitness/native.hpp"
#include "fitness/shared.hpp"
#include "fitness/value.hpp"
#include "genes.hpp"
#include "multi/engine.hpp"
#include "multi/scores.hpp"

namespace varnexis_py::fitness {

// One multi-objective result. It holds plain numbers only, as converted: the
// tests for NaN and sign wait for into_scores.
template <std::size_t N>
class MultiValue {
public:
    using Objectives = std::array<double, N>;
    struct Plain {
        Objectives objectives;
    };
    struct Constrained {
        Objectives objectives;
        double violation;
    };
    struct Invalid {};
    struct Native {
        varnexis::multi::scores::Scores<N> scores;
    };
    using Variant = std::variant<Plain, Constrained, Invalid, Native>;

    static MultiValue plain(const Objectives& o) noexcept { return MultiValue(Plain{o}); }
    static MultiValue constrained(const Objectives& o, double violation) noexcept {
        return MultiValue(Constrained{o, violation});
    }
    static MultiValue invalid() noexcept { return MultiValue(Invalid{}); }
    static MultiValue native(const varnexis::multi::scores::Scores<N>& s) noexcept { return MultiValue(Native{s}); }

    const Variant& variant() const noexcept { return v_; }

    // NaN anywhere is NanFitness (the engine makes it a failed solution), a
    // negative violation InvalidFitness; the invalid form is the failed scores.
    varnexis::Result<varnexis::multi::scores::Scores<N>> into_scores() && {
        using S = varnexis::multi::scores::Scores<N>;
        if (const auto* p = std::get_if<Plain>(&v_)) return S::try_constrained(p->objectives, 0.0);
        if (const auto* c = std::get_if<Constrained>(&v_)) return S::try_constrained(c->objectives, c->violation);
        if (const auto* n = std::get_if<Native>(&v_)) return n->scores;
        return S::failed();
    }

private:
    explicit MultiValue(Variant v) noexcept : v_(v) {}
    Variant v_;
};

// N objective values from a returned sequence.
template <std::size_t N>
Converted<std::array<double, N>> objectives(PyObject* result);
// One genome's return: a sequence of N numbers, None, or (scores, violation).
template <std::size_t N>
Converted<MultiValue<N>> multi_value(PyObject* result);
// A batch return: (scores array of (genomes, N), violations array or None).
template <std::size_t N>
Converted<std::vector<MultiValue<N>>> multi_values(PyObject* result, std::size_t genomes);

// A TypeError of a number conversion reworded as `wording` (the cause kept);
// any other exception unchanged.
py::Ref not_numbers(py::Ref error, std::string_view wording);

#define VARNEXIS_MULTI_CONVERTERS(prefix, N)                                          \
    prefix template Converted<std::array<double, N>> objectives<N>(PyObject*);        \
    prefix template Converted<MultiValue<N>> multi_value<N>(PyObject*);               \
    prefix template Converted<std::vector<MultiValue<N>>> multi_values<N>(PyObject*, std::size_t);
VARNEXIS_MULTI_CONVERTERS(extern, 2)
VARNEXIS_MULTI_CONVERTERS(extern, 3)
VARNEXIS_MULTI_CONVERTERS(extern, 4)
VARNEXIS_MULTI_CONVERTERS(extern, 5)
VARNEXIS_MULTI_CONVERTERS(extern, 6)

// The multi-objective evaluator of a Python fitness, a built-in problem or a
// native tree fitness.
template <class G, std::size_t N>
class Multi final : public varnexis::multi::engine::MultiFitnessFunction<G, N, MultiValue<N>> {
public:
    // With a built-in problem, or with `trees` (a native tree fitness of N
    // values), every genome is scored detached and Python is never called;
    // the problem must outlive the evaluator.
    explicit Multi(Shared& shared, std::shared_ptr<const TreeScore> trees = nullptr,
                   const NativeScores<N>* problem = nullptr)
        : shared_(&shared), trees_(std::move(trees)), problem_(problem) {}

    MultiValue<N> evaluate(const G& genome) const override {
        if (shared_->is_failed()) return MultiValue<N>::invalid();
        if (problem_) return MultiValue<N>::native(scored(genome));
        if (trees_) return native(genome);
        py::Attached attached;
        // Another thread may have failed while this one waited for the interpreter.
        if (shared_->is_failed()) return MultiValue<N>::invalid();
        return shared_->call<MultiValue<N>>(shared_->argument_for(genome), multi_value<N>)
            .value_or(MultiValue<N>::invalid());
    }

    // The native scores are evaluated genome by genome by the engine itself,
    // in parallel when the run asks for it.
    bool is_batch() const override { return !trees_ && problem_ == nullptr; }

    std::vector<MultiValue<N>> evaluate_batch(std::span<const G* const> genomes) const override {
        if (genomes.empty() || shared_->is_failed())
            return std::vector<MultiValue<N>>(genomes.size(), MultiValue<N>::invalid());
        if (trees_ || problem_) {
            std::vector<MultiValue<N>> out;
            out.reserve(genomes.size());
            for (const G* g : genomes) out.push_back(evaluate(*g));
            return out;
        }
        if (shared_->batch) return batch_call(genomes);
        return shared_->call_genomes(genomes, MultiValue<N>::invalid(), multi_value<N>);
    }

private:
    varnexis::multi::scores::Scores<N> scored(const G& genome) const {
        if constexpr (std::is_same_v<G, genes::Reals> || std::is_same_v<G, genes::Bits>)
            return problem_->scores(genome);
        else if constexpr (std::is_same_v<G, genes::AdaptiveReals>)
            return problem_->scores(as_reals(genome.genes));
        else
            return varnexis::multi::scores::Scores<N>::failed();
    }

    static constexpr bool kTree = std::is_same_v<G, varnexis::gp::tree::Tree>;

    MultiValue<N> native(const G& genome) const {
        if constexpr (kTree) {
            std::array<double, N> values{};
            if (trees_->count() == N && trees_->values(genome, values)) return MultiValue<N>::plain(values);
        }
        return MultiValue<N>::invalid();
    }

    // One Python call for the generation, its 2-D argument reused while the
    // fitness keeps no reference to it (trees are new objects every time).
    std::vector<MultiValue<N>> batch_call(std::span<const G* const> genomes) const {
        const std::size_t n = genomes.size();
        std::vector<MultiValue<N>> results;
        py::Attached attached;
        py::Ref argument;
        if constexpr (!kTree)
            argument = shared_->reuse_spare([&](PyObject* old) { return genes::refill_matrix(old, genomes); });
        if (!argument) {
            argument = shared_->batch_of(genomes);
            if (!argument) {
                shared_->fail(current_exception());
                return std::vector<MultiValue<N>>(n, MultiValue<N>::invalid());
            }
        }
        Converted<py::Ref> returned = invoke(shared_->fitness.get(), argument.get());
        if (!returned) {
            shared_->fail(std::move(returned.error()));
        } else {
            auto converted = multi_values<N>(returned->get(), n);
            *returned = py::Ref();
            if (converted) results = std::move(*converted);
            else shared_->fail(std::move(converted.error()));
        }
        if (results.empty()) results.assign(n, MultiValue<N>::invalid());
        if constexpr (!kTree) shared_->keep_spare(std::move(argument));
        return results;
    }

    Shared* shared_;
    std::shared_ptr<const TreeScore> trees_;
    const NativeScores<N>* problem_;
};

}  // namespace varnexis_py::fitness
