// One gradient method run through a fixed number of stages. Before each stage
// a callback may change the method or the caller's problem; the stage lasts
// until the method finishes or its generation budget is spent; the method's
// point carries over and is evaluated again at the start of the next stage,
// because the objective may have changed.
//
// A method M takes part by offering its counters, `best`, `is_finished`,
// `asked` and `begin_stage(reset_memory)`, its own new-stage steps
// (re-evaluation mark, optional memory reset, convergence handling).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "algorithm/algorithm.hpp"
#include "compact.hpp"
#include "engine/extras.hpp"
#include "error.hpp"
#include "fitness.hpp"

namespace varnexis::algorithm::continuation {

// The record of one finished stage.
struct Stage {
    std::uint64_t index = 0;
    std::uint64_t generations = 0;
    std::uint64_t evaluations = 0;
    // The method's best at the stage's end; invalid when it had none.
    fitness::Fitness best = fitness::Fitness::invalid();
    // True when the budget ended the stage, false when the method finished.
    bool budget_spent = false;

    void write(compact::Writer& w) const;
    static compact::Decoded<Stage> read(compact::Reader& r);

    friend bool operator==(const Stage&, const Stage&) = default;
};

template <class M>
concept StagedMethod = Algorithm<M> && requires(M& m, const M& cm, bool reset) {
    { cm.is_finished() } -> std::convertible_to<bool>;
    { cm.asked() } -> std::convertible_to<bool>;
    { m.begin_stage(reset) } -> std::same_as<Result<void>>;
    { m.prepare(engine::Provided{}) } -> std::same_as<Result<void>>;
    { cm.wants() } -> std::same_as<engine::Wants>;
};

template <StagedMethod M>
using OnStage = std::function<Result<void>(std::uint64_t stage, M& method)>;
template <StagedMethod M>
using OnStageFinished = std::function<void(const Stage& stage, const M& method)>;

template <StagedMethod M>
class ContinuationBuilder;

template <StagedMethod M>
class Continuation {
public:
    using Genome = typename M::Genome;
    using Individual = individual::Individual<Genome>;
    using Population = population::Population<Genome>;

    // --- the ask/tell contract, mostly the method's own
    Result<void> prepare(const engine::Provided& provides) {
        if (!on_stage_) return std::unexpected(Error::missing_setting("on_stage"));
        VX_TRY_VOID(method_.prepare(provides));
        return (*on_stage_)(stage_, method_);
    }
    engine::Wants wants() const noexcept { return method_.wants(); }
    Candidates<Genome> ask() { return method_.ask(); }
    Result<void> tell(std::span<const fitness::Fitness> results) { return method_.tell(results); }
    Result<void> tell_evaluations(std::span<const fitness::Fitness> results, engine::extras::BatchExtras& extras) {
        return method_.tell_evaluations(results, extras);
    }
    // Ends the stage when the method finished or the budget is spent, and starts
    // the next one. The engine calls it after every successful tell.
    Result<void> after_tell();
    bool is_finished() const noexcept { return finished_; }
    // A re-evaluation asked for through the control handle is the method's.
    Result<void> reevaluate() { return method_.reevaluate(); }

    decltype(auto) population() const noexcept { return method_.population(); }
    decltype(auto) discarded() const noexcept { return method_.discarded(); }
    const Individual* best() const noexcept { return method_.best(); }
    std::uint64_t generation() const noexcept { return method_.generation(); }
    std::uint64_t evaluations() const noexcept { return method_.evaluations(); }
    std::uint64_t best_generation() const noexcept { return method_.best_generation(); }
    fitness::Objective objective() const noexcept { return method_.objective(); }

    // Callbacks are not stored in checkpoints: a continuation read back takes
    // them from a freshly built one.
    void set_closures_of(const Continuation& other) {
        on_stage_ = other.on_stage_;
        on_stage_finished_ = other.on_stage_finished_;
    }

    const M& method() const noexcept { return method_; }
    M& method() noexcept { return method_; }
    std::uint64_t stages() const noexcept { return stages_; }
    std::optional<std::uint64_t> generations() const noexcept { return generations_; }
    bool reset_memory() const noexcept { return reset_memory_; }
    std::uint64_t stage() const noexcept { return stage_; }
    std::uint64_t stage_generation() const noexcept { return stage_generation_; }
    std::uint64_t stage_evaluations() const noexcept { return stage_evaluations_; }
    std::span<const Stage> finished_stages() const noexcept { return finished_stages_; }

    void write(compact::Writer& w) const {
        method_.write(w);
        w.u64(stages_);
        w.option_tag(generations_.has_value());
        if (generations_) w.u64(*generations_);
        w.boolean(reset_memory_);
        w.u64(stage_);
        w.u64(stage_generation_);
        w.u64(stage_evaluations_);
        w.usize(finished_stages_.size());
        for (const auto& s : finished_stages_) s.write(w);
        w.boolean(finished_);
    }
    // Refuses a stage index past the stages, more finished stages than stages,
    // and a zero budget.
    static compact::Decoded<Continuation> read(compact::Reader& r) {
        VX_TRY(M method, M::read(r));
        Continuation c(std::move(method));
        VX_TRY(c.stages_, r.u64());
        VX_TRY(bool budget, r.option_tag());
        if (budget) {
            VX_TRY(std::uint64_t g, r.u64());
            c.generations_ = g;
        }
        VX_TRY(c.reset_memory_, r.boolean());
        VX_TRY(c.stage_, r.u64());
        VX_TRY(c.stage_generation_, r.u64());
        VX_TRY(c.stage_evaluations_, r.u64());
        VX_TRY(c.finished_stages_, r.sequence<Stage>([](compact::Reader& in) { return Stage::read(in); }));
        VX_TRY(c.finished_, r.boolean());
        if (c.stage_ >= c.stages_ || c.stages_ < c.finished_stages_.size() || (c.generations_ && *c.generations_ == 0))
            return compact::reject();
        c.finished_stages_.reserve(static_cast<std::size_t>(c.stages_ < kReserveCap ? c.stages_ : kReserveCap));
        return c;
    }

private:
    friend class ContinuationBuilder<M>;

    // Room reserved for the stage records up front. A stage count is a
    // configured number, so the reservation is bounded; past it the records grow.
    static constexpr std::uint64_t kReserveCap = std::uint64_t{1} << 16;

    explicit Continuation(M method) : method_(std::move(method)) {}

    M method_;
    std::uint64_t stages_ = 1;
    std::optional<std::uint64_t> generations_;
    bool reset_memory_ = false;
    std::uint64_t stage_ = 0;
    std::uint64_t stage_generation_ = 0;
    std::uint64_t stage_evaluations_ = 0;
    std::vector<Stage> finished_stages_;
    bool finished_ = false;
    std::shared_ptr<const OnStage<M>> on_stage_;
    std::shared_ptr<const OnStageFinished<M>> on_stage_finished_;
};

template <StagedMethod M>
Result<void> Continuation<M>::after_tell() {
    if (finished_) return {};
    const std::uint64_t g = method_.generation() - stage_generation_;
    bool budget_spent;
    if (method_.is_finished()) budget_spent = false;
    else if (generations_ && g >= *generations_) budget_spent = true;
    else return {};

    Stage record;
    record.index = stage_;
    record.generations = g;
    record.evaluations = method_.evaluations() - stage_evaluations_;
    if (const auto* b = method_.best(); b && b->fitness) record.best = *b->fitness;
    record.budget_spent = budget_spent;
    finished_stages_.push_back(record);
    if (on_stage_finished_) (*on_stage_finished_)(finished_stages_.back(), method_);

    if (stage_ + 1 == stages_) {
        finished_ = true;
        return {};
    }
    stage_ += 1;
    stage_generation_ = method_.generation();
    stage_evaluations_ = method_.evaluations();
    if (method_.asked()) return std::unexpected(Error::reevaluation_out_of_turn());
    VX_TRY_VOID(method_.begin_stage(reset_memory_));
    if (!on_stage_) return std::unexpected(Error::missing_setting("on_stage"));
    return (*on_stage_)(stage_, method_);
}

template <StagedMethod M>
class ContinuationBuilder {
public:
    explicit ContinuationBuilder(M method) : method_(std::move(method)) {}

    // Setters store and check nothing; `build` checks everything.
#define VX_CO_SETTER(name, type, body)          \
    ContinuationBuilder& name(type v)& {        \
        body;                                   \
        return *this;                           \
    }                                           \
    ContinuationBuilder&& name(type v)&& {      \
        body;                                   \
        return std::move(*this);                \
    }
    VX_CO_SETTER(stages, std::optional<std::uint64_t>, stages_ = v)
    VX_CO_SETTER(generations, std::optional<std::uint64_t>, generations_ = v)
    VX_CO_SETTER(reset_memory, bool, reset_memory_ = v)
    // A new callback replaces (and releases) the earlier one.
    VX_CO_SETTER(on_stage, OnStage<M>, on_stage_ = v ? std::make_shared<const OnStage<M>>(std::move(v)) : nullptr)
    VX_CO_SETTER(on_stage_finished, OnStageFinished<M>,
                 on_stage_finished_ = v ? std::make_shared<const OnStageFinished<M>>(std::move(v)) : nullptr)
#undef VX_CO_SETTER

    Result<Continuation<M>> build() && {
        if (!stages_) return std::unexpected(Error::missing_setting("stages"));
        if (*stages_ == 0) return std::unexpected(Error::invalid_setting("stages", "must be at least 1, got 0"));
        if (generations_ && *generations_ == 0)
            return std::unexpected(
                Error::invalid_setting("generations", "a stage's budget must be at least 1 generation, got 0"));
        if (!on_stage_) return std::unexpected(Error::missing_setting("on_stage"));
        Continuation<M> c(std::move(method_));
        c.stages_ = *stages_;
        c.generations_ = generations_;
        c.reset_memory_ = reset_memory_;
        c.stage_generation_ = c.method_.generation();
        c.stage_evaluations_ = c.method_.evaluations();
        c.finished_stages_.reserve(
            static_cast<std::size_t>(*stages_ < Continuation<M>::kReserveCap ? *stages_ : Continuation<M>::kReserveCap));
        c.on_stage_ = std::move(on_stage_);
        c.on_stage_finished_ = std::move(on_stage_finished_);
        return c;
    }

private:
    M method_;
    std::optional<std::uint64_t> stages_;
    std::optional<std::uint64_t> generations_;
    bool reset_memory_ = false;
    std::shared_ptr<const OnStage<M>> on_stage_;
    std::shared_ptr<const OnStageFinished<M>> on_stage_finished_;
};

}  // namespace varnexis::algorithm::continuation
