// The gradient methods filled from their records with the binding's defaults.
#include "run/gradient.hpp"

#include <optional>
#include <utility>

#include "errors.hpp"
#include "run/dispatch_impl.hpp"

namespace varnexis_py::run {

namespace fo = varnexis::algorithm::first_order;
namespace lb = varnexis::algorithm::lbfgsb;
namespace mm = varnexis::algorithm::mma;
using varnexis::gradient::Gradients;

namespace {

// A difference step means something only to the finite-difference sources.
std::expected<Gradients, std::string> gradients_of(std::optional<config::GradientSource> source,
                                                   std::optional<double> difference_step) {
    // A missing source counts as Auto. Forward and Central return at once, with or without a step;
    // Supplied and Auto leave the switch only when a step was given, and so reach the error. A
    // step of 1e-6 with no source is refused, while the same step with Forward is passed on.
    switch (source.value_or(config::GradientSource::Auto)) {
        case config::GradientSource::Forward: return Gradients::forward(difference_step);
        case config::GradientSource::Central: return Gradients::central(difference_step);
        case config::GradientSource::Supplied:
            if (!difference_step) return Gradients::supplied();
            break;
        case config::GradientSource::Auto:
            if (!difference_step) return Gradients::automatic();
            break;
    }
    return std::unexpected(std::string(R"(difference_step needs gradients="forward" or "central")"));
}

// Zero is not folded into "none given": it becomes `up_to(0)`, and only an absent value becomes
// `never()`.
varnexis::algorithm::local::Restarts restarts_of(std::optional<std::uint64_t> restarts) {
    return restarts ? varnexis::algorithm::local::Restarts::up_to(*restarts)
                    : varnexis::algorithm::local::Restarts::never();
}

// An empty vector still counts as a start point and goes on to the builder; only an absent one
// gives nullopt.
std::optional<varnexis::genome::real::Reals> start_of(const std::optional<std::vector<double>>& genes) {
    if (!genes) return std::nullopt;
    return varnexis::genome::real::Reals{*genes};
}

// The only genome the builders check is the start point.
// `own` names the method's settings that the shared key table would turn
// into another algorithm's keys.
std::string build_failure(const varnexis::Error& error, const errors::SettingPairs* own = nullptr) {
    // Tested before the setting tables, so that a rejected start point is reported under the
    // argument the user wrote, `initial_genome`, with the builder's reason kept.
    if (const auto* genome = error.get_if<varnexis::error::InvalidGenome>())
        return errors::message(varnexis::Error::invalid_setting("initial_genome", genome->reason));
    return own ? errors::setting_named(*own, error) : errors::message(error);
}

// The branches are `if constexpr` because each record has only its own fields: reading
// `s.momentum` from a Gradient record would not compile. Only the last two branches fill in
// defaults; an Adam record with nothing set gives 0.001, 0.9, 0.999 and 1e-8. The final `else`
// names no type, so a new kind of step with the same fields would silently become AdamW unless it
// gets its own branch above.
fo::Step step_of(const config::FirstOrderStep& step) {
    return std::visit(
        [](const auto& s) -> fo::Step {
            using S = std::decay_t<decltype(s)>;
            using R = config::FirstOrderStep;
            if constexpr (std::is_same_v<S, R::Gradient>) return fo::Step::gradient(s.learning_rate);
            else if constexpr (std::is_same_v<S, R::Momentum>) return fo::Step::with_momentum(s.learning_rate, s.momentum);
            else if constexpr (std::is_same_v<S, R::Nesterov>) return fo::Step::nesterov(s.learning_rate, s.momentum);
            else if constexpr (std::is_same_v<S, R::Adam>)
                return fo::Step::adam(s.learning_rate.value_or(0.001), s.beta1.value_or(0.9), s.beta2.value_or(0.999),
                                      s.epsilon.value_or(1e-8));
            else
                return fo::Step::adamw(s.learning_rate.value_or(0.001), s.beta1.value_or(0.9),
                                       s.beta2.value_or(0.999), s.epsilon.value_or(1e-8), s.weight_decay);
        },
        step.kind);
}

std::expected<GradientMethod, std::string> first_order(const RealKind::Rep& representation,
                                                       const config::FirstOrder& record,
                                                       varnexis::fitness::Objective objective) {
    // The gradient source is settled before the builder exists, so a misplaced difference step is
    // reported ahead of anything `build` would reject.
    auto gradients = gradients_of(record.gradients, record.difference_step);
    if (!gradients) return std::unexpected(std::move(gradients.error()));
    fo::FirstOrderBuilder builder(representation, objective);
    // Defaults are filled in here, method by method, and they differ: the gradient tolerance falls
    // back to 1e-6 here but to 1e-5 for L-BFGS-B, and the step tolerance to 1e-12 here but to
    // 1e-10 for MMA.
    builder.step(step_of(record.step))
        .gradients(*gradients)
        .gradient_tolerance(record.gradient_tolerance.value_or(1e-6))
        .step_tolerance(record.step_tolerance.value_or(1e-12))
        .restarts(restarts_of(record.restarts))
        .seed(record.seed)
        .initial_genome(start_of(record.initial_genome));
    auto built = builder.build();
    if (!built) return std::unexpected(build_failure(built.error()));
    // The index must follow the order of alternatives in `GradientMethod`; reordering that variant
    // means changing the index in all three builders.
    return GradientMethod(std::in_place_index<0>, std::move(*built));
}

std::expected<GradientMethod, std::string> lbfgsb(const RealKind::Rep& representation, const config::Lbfgsb& record,
                                                  varnexis::fitness::Objective objective) {
    auto gradients = gradients_of(record.gradients, record.difference_step);
    if (!gradients) return std::unexpected(std::move(gradients.error()));
    lb::LbfgsbBuilder builder(representation);
    builder.memory(record.memory.value_or(10))
        .gradient_tolerance(record.gradient_tolerance.value_or(1e-5))
        .function_tolerance(record.function_tolerance.value_or(2.220446049250313e-9))
        .max_line_search(record.max_line_search.value_or(20))
        .keep_pairs(record.keep_pairs.value_or(false))
        .gradients(*gradients)
        .restarts(restarts_of(record.restarts))
        .seed(record.seed)
        .initial_genome(start_of(record.initial_genome))
        .objective(objective);
    // Building consumes the builder, which must not be used after this line.
    auto built = std::move(builder).build();
    // Passes its own setting table, unlike the other two builders, so that errors name this
    // method's keys. A bad start point is still caught before the table is consulted.
    if (!built) return std::unexpected(build_failure(built.error(), &errors::lbfgsb_settings));
    return GradientMethod(std::in_place_index<1>, std::move(*built));
}

std::expected<GradientMethod, std::string> mma(const RealKind::Rep& representation, const config::Mma& record,
                                               varnexis::fitness::Objective objective) {
    mm::MmaBuilder builder(representation);
    // An absent method means plain MMA; only an explicit Gcmma selects the other variant. Unlike
    // its two siblings, this builder takes no gradient source, difference step or restart count
    // from its record.
    const bool gc = record.method.value_or(config::MmaMethod::Mma) == config::MmaMethod::Gcmma;
    builder.method(gc ? mm::Method::Gcmma : mm::Method::Mma)
        .asymptote_initial(record.asymptote_initial.value_or(0.5))
        .asymptote_decrease(record.asymptote_decrease.value_or(0.7))
        .asymptote_increase(record.asymptote_increase.value_or(1.2))
        .move_limit(record.move_limit.value_or(0.5))
        .constraint_cost(record.constraint_cost.value_or(1000.0))
        .kkt_tolerance(record.kkt_tolerance.value_or(1e-9))
        .step_tolerance(record.step_tolerance.value_or(1e-10))
        .restoration(record.restoration.value_or(true))
        .parallel_sums(record.parallel_sums.value_or(false))
        .seed(record.seed)
        .initial_genome(start_of(record.initial_genome))
        .objective(objective);
    auto built = std::move(builder).build();
    if (!built) return std::unexpected(build_failure(built.error()));
    return GradientMethod(std::in_place_index<2>, std::move(*built));
}

}  // namespace

std::expected<GradientMethod, std::string> gradient_method(const RealKind::Rep& representation,
                                                           const config::Algorithm& record, const Context& context) {
    const auto& kind = record.kind;
    // This list and the dispatch at the end of the function must stay in step. A kind added here
    // without its own branch below would reach `std::get<config::Mma>` and throw.
    const bool gradient_kind = std::holds_alternative<config::FirstOrder>(kind) ||
                               std::holds_alternative<config::Lbfgsb>(kind) ||
                               std::holds_alternative<config::Mma>(kind);
    if (!gradient_kind) return std::unexpected(std::string("Continuation wraps a gradient method: FirstOrder, Lbfgsb or Mma"));
    // Asked for only once the kind is accepted, so a record of the wrong kind is reported as such
    // even when the objective is also unusable.
    auto objective = context.single_objective();
    if (!objective) return std::unexpected(std::move(objective.error()));
    if (const auto* r = std::get_if<config::FirstOrder>(&kind)) return first_order(representation, *r, *objective);
    if (const auto* r = std::get_if<config::Lbfgsb>(&kind)) return lbfgsb(representation, *r, *objective);
    // Mma is the only kind left after the check and the two branches above, so this `std::get`
    // cannot throw.
    return mma(representation, std::get<config::Mma>(kind), *objective);
}

}  // namespace varnexis_py::run
