// A scripted multi-objective algorithm and fitness for the engine tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "genome/real.hpp"
#include "multi/engine_impl.hpp"

namespace multi_engine_testing {

using namespace varnexis;
using genome::real::Reals;
using multi::engine::Constrained;
namespace stop = varnexis::engine::stop;
using stop::Stop;

// What the mocks did, in call order; shared by every copy of a mock, so it
// survives the engine taking the mock over.
struct Log {
    std::vector<std::string> calls;
    std::vector<std::uint64_t> saved_at;  // generations at which the checkpoint ran
    int asks = 0;
    int tells = 0;
    int fitness_calls = 0;  // through `evaluate`; atomic use is not needed single-threaded
    std::vector<std::size_t> batch_sizes;
};

// Tell t (0 for the initial population) hands out one candidate per entry of
// `genes(t)`, a genome of one gene each; `indices(t)` may reorder or repeat
// them. The first tell leaves the generation at 0, every later one adds 1.
// The population is the last pool, the front its first `front_size`
// members and the discarded individuals the population before.
struct Script {
    std::function<std::vector<double>(std::uint64_t)> genes = [](std::uint64_t t) {
        return std::vector<double>{100.0 * static_cast<double>(t), 100.0 * static_cast<double>(t) + 1};
    };
    std::function<std::vector<std::size_t>(std::uint64_t)> indices;  // default 0..n-1
    std::function<std::optional<Error>(std::uint64_t)> tell_error;
    std::function<bool(std::uint64_t generation)> improves = [](std::uint64_t) { return true; };
    std::size_t front_size = 1;
};

template <std::size_t N>
class ScriptedMulti {
public:
    using Genome = Reals;
    static constexpr std::size_t kObjectives = N;
    using Ind = multi::algorithm::Individual<Reals, N>;
    using Scores = multi::scores::Scores<N>;

    ScriptedMulti(std::shared_ptr<Log> log, Script script) : log_(std::move(log)), script_(std::move(script)) {}

    multi::algorithm::Candidates<Reals, N> ask() {
        log_->calls.push_back("ask");
        ++log_->asks;
        if (!asked_) {
            pool_.clear();
            for (double g : script_.genes(tells_)) pool_.emplace_back(Reals{{g}});
            indices_.clear();
            if (script_.indices) {
                indices_ = script_.indices(tells_);
            } else {
                for (std::size_t k = 0; k < pool_.size(); ++k) indices_.push_back(k);
            }
            asked_ = true;
        }
        return {pool_, indices_};
    }

    Result<void> tell(std::span<const Scores> told) {
        if (!asked_) return std::unexpected(Error::tell_without_ask());
        if (told.size() != indices_.size()) return std::unexpected(Error::fitness_count(indices_.size(), told.size()));
        if (script_.tell_error) {
            if (auto e = script_.tell_error(tells_)) return std::unexpected(std::move(*e));
        }
        log_->calls.push_back("tell");
        ++log_->tells;
        told_.assign(told.begin(), told.end());
        for (std::size_t k = 0; k < told.size(); ++k) pool_[indices_[k]].fitness = told[k];
        if (tells_ > 0) ++generation_;
        evaluations_ += told.size();
        discarded_ = std::move(population_.individuals);
        population_.individuals = pool_;
        front_.assign(population_.individuals.begin(),
                      population_.individuals.begin() +
                          static_cast<std::ptrdiff_t>(std::min(script_.front_size, population_.size())));
        if (script_.improves(generation_)) last_improvement_ = generation_;
        ++tells_;
        asked_ = false;
        return {};
    }

    const multi::algorithm::Population<Reals, N>& population() const { return population_; }
    std::span<const Ind> front() const { return front_; }
    std::span<const Ind> discarded() const { return discarded_; }
    std::uint64_t generation() const { return generation_; }
    std::uint64_t evaluations() const { return evaluations_; }
    std::uint64_t last_improvement() const { return last_improvement_; }

    // The scores of the last successful tell.
    const std::vector<Scores>& told() const { return told_; }
    bool asked() const { return asked_; }

    // As a restore from a checkpoint taken after `generation`: counts carried
    // over, and a front of one individual.
    void restore(std::uint64_t generation, std::uint64_t evaluations, double gene) {
        generation_ = generation;
        last_improvement_ = generation;
        evaluations_ = evaluations;
        tells_ = generation + 1;
        Ind one(Reals{{gene}});
        one.fitness = Scores::try_constrained({gene, -gene}, 0.0).value();
        population_.individuals = {one};
        front_ = {one};
    }

private:
    std::shared_ptr<Log> log_;
    Script script_;
    std::vector<Ind> pool_;
    std::vector<std::size_t> indices_;
    multi::algorithm::Population<Reals, N> population_;
    std::vector<Ind> front_;
    std::vector<Ind> discarded_;
    std::vector<Scores> told_;
    std::uint64_t tells_ = 0;
    std::uint64_t generation_ = 0;
    std::uint64_t evaluations_ = 0;
    std::uint64_t last_improvement_ = 0;
    bool asked_ = false;
};

static_assert(multi::algorithm::MultiObjectiveAlgorithm<ScriptedMulti<2>>);
static_assert(multi::algorithm::MultiObjectiveAlgorithm<ScriptedMulti<6>>);

// A test value: objectives with a violation, nothing (a failed solution) or
// an info to keep with the genome.
template <std::size_t N>
struct Val {
    std::optional<Constrained<N>> value;
    std::optional<varnexis::engine::info::Info> info;
};

}  // namespace multi_engine_testing

// The test value converts through a specialisation, as a value type that
// cannot carry a member function would.
template <std::size_t N>
struct varnexis::multi::engine::IntoScores<multi_engine_testing::Val<N>, N> {
    static varnexis::engine::Evaluation<scores::Scores<N>> into_evaluation(multi_engine_testing::Val<N> v) {
        varnexis::engine::Evaluation<scores::Scores<N>> e{
            v.value ? IntoScores<Constrained<N>, N>::into_scores(*v.value) : Result<scores::Scores<N>>(scores::Scores<N>::failed()),
            std::move(v.info)};
        return e;
    }
};

namespace multi_engine_testing {

// Objectives (x, -x) of the genome's first gene, feasible, unless `fn` says
// otherwise. With `batch` the engine hands it whole generations; `batch_fn`
// can then answer with any number of values.
template <std::size_t N = 2>
class ScriptedFitness : public multi::engine::MultiFitnessFunction<Reals, N, Val<N>> {
public:
    using Fn = std::function<Val<N>(const Reals&)>;
    using BatchFn = std::function<std::vector<Val<N>>(std::span<const Reals* const>)>;

    ScriptedFitness(std::shared_ptr<Log> log, Fn fn = {}, bool batch = false, BatchFn batch_fn = {})
        : log_(std::move(log)), fn_(std::move(fn)), batch_(batch), batch_fn_(std::move(batch_fn)) {}

    Val<N> evaluate(const Reals& g) const override {
        if (!parallel_safe_) {
            log_->calls.push_back("evaluate");
            ++log_->fitness_calls;
        }
        if (fn_) return fn_(g);
        return plain(g.genes[0]);
    }
    bool is_batch() const override { return batch_; }
    std::vector<Val<N>> evaluate_batch(std::span<const Reals* const> genomes) const override {
        log_->calls.push_back("batch");
        log_->batch_sizes.push_back(genomes.size());
        if (batch_fn_) return batch_fn_(genomes);
        std::vector<Val<N>> out;
        for (const Reals* g : genomes) out.push_back(fn_ ? fn_(*g) : plain(g->genes[0]));
        return out;
    }

    // Stops the logging that worker threads must not share.
    ScriptedFitness& for_pool() {
        parallel_safe_ = true;
        return *this;
    }

    static Val<N> plain(double x) {
        Constrained<N> c{};
        c.objectives.fill(-x);
        c.objectives[0] = x;
        c.violation = 0.0;
        return {c, std::nullopt};
    }

private:
    std::shared_ptr<Log> log_;
    Fn fn_;
    bool batch_ = false;
    BatchFn batch_fn_;
    bool parallel_safe_ = false;
};

template <std::size_t N = 2>
using Engine = multi::engine::MultiEngine<ScriptedMulti<N>, ScriptedFitness<N>>;

template <std::size_t N = 2>
Engine<N> engine_of(std::shared_ptr<Log> log, Script script, ScriptedFitness<N> fitness) {
    return Engine<N>::make(ScriptedMulti<N>(log, std::move(script)), std::move(fitness));
}

template <std::size_t N = 2>
Engine<N> engine_of(std::shared_ptr<Log> log, Script script = {}) {
    ScriptedFitness<N> fitness(log);
    return engine_of<N>(log, std::move(script), std::move(fitness));
}

}  // namespace multi_engine_testing
