/*
 * Decides whether a run should end by walking a tree of conditions against one progress record,
 * and maps the resulting reason code to its name. Leaves test one count, time or fitness, or call
 * a predicate, while Any and All recurse into their members, so checking, validating and both tree
 * queries are visits over the same variant. `stalled` is a separate way out for a run that has
 * ceased to evaluate, and asks `needs_evaluations` whether going on could still help.
 */
#include "engine/stop.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace varnexis::engine::stop {

namespace {

// Indexed by reason code, so the order must follow the constants from kTarget = 0 to kConverged =
// 8. `check` never returns the codes of the last three.
constexpr std::array<std::string_view, 9> kNames = {"target",     "generations", "evaluations",
                                                    "time",       "stagnation",  "other",
                                                    "aborted",    "stalled",     "converged"};

// Merges the call operators of several lambdas so that std::visit picks one by alternative type. A
// `const auto&` lambda loses to an exact match and so catches only the kinds not listed.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Spelled out for compilers without aggregate deduction (the fuzzing build).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

bool target_met(double target, const Progress& p) {
    if (!p.best) return false;
    double t = target + 0.0;  // as a returned value becomes a fitness: -0.0 counts as +0.0
    const fitness::Fitness& best = *p.best;
    if (std::isnan(best.value())) return false;
    // A best with a nonzero violation never meets the target, however good its value.
    if (best.violation() != 0) return false;
    auto b = fitness::detail::total_key(best.value()), k = fitness::detail::total_key(t);
    // Equal keys count as met in both directions.
    return p.minimize ? b <= k : b >= k;
}

}  // namespace

std::string_view reason_name(Reason reason) noexcept {
    // kKeepGoing is 255, so the bounds test alone gives it the empty name.
    return reason < kNames.size() ? kNames[reason] : std::string_view();
}

Stop Stop::time(Duration limit) {
    // Durations compare seconds first, so surplus nanoseconds must be carried or the limit would
    // be met early. {1 s, 2'500'000'000 ns} becomes {3 s, 500'000'000 ns}; left as it was, an
    // elapsed time of 2 s would already pass it.
    if (limit.nanos >= 1'000'000'000u) {
        std::uint64_t carry = limit.nanos / 1'000'000'000u;
        limit.nanos %= 1'000'000'000u;
        // Compares with max - carry because the sum itself could wrap round to a tiny limit.
        limit.seconds = limit.seconds > std::numeric_limits<std::uint64_t>::max() - carry
                            ? std::numeric_limits<std::uint64_t>::max()
                            : limit.seconds + carry;
    }
    return Stop(Time{limit});
}

Reason Stop::check(const Progress& p) const {
    return std::visit(
        Overloaded{
            [&](const Target& c) { return target_met(c.value, p) ? kTarget : kKeepGoing; },
            [&](const Generations& c) { return p.generation >= c.limit ? kGenerations : kKeepGoing; },
            [&](const Evaluations& c) { return p.evaluations >= c.limit ? kEvaluations : kKeepGoing; },
            [&](const Time& c) { return p.elapsed >= c.limit ? kTime : kKeepGoing; },
            [&](const Stagnation& c) {
                // The guard keeps the unsigned subtraction from wrapping to a huge count.
                // Generation 12 with the last improvement at 7 gives 5.
                std::uint64_t stagnant = p.generation > p.last_improvement ? p.generation - p.last_improvement : 0;
                return stagnant >= c.count ? kStagnation : kKeepGoing;
            },
            [&](const Custom& c) { return (*c.predicate)(p) ? kOther : kKeepGoing; },
            [&](const Any& c) {
                // The first met member in list order supplies the reason; later ones, custom
                // predicates included, are not called.
                for (const Stop& m : c.members)
                    if (Reason r = m.check(p); r != kKeepGoing) return r;
                return kKeepGoing;
            },
            [&](const All& c) {
                // One unmet member ends the walk. When all are met, the last one's reason stands
                // for the group; an empty group keeps the initial kKeepGoing.
                Reason last = kKeepGoing;
                for (const Stop& m : c.members) {
                    last = m.check(p);
                    if (last == kKeepGoing) return kKeepGoing;
                }
                return last;
            },
        },
        condition_);
}

Result<void> Stop::validate() const {
    return std::visit(
        Overloaded{
            [](const Target& c) -> Result<void> {
                if (std::isnan(c.value))
                    return std::unexpected(Error::invalid_setting("stop_when", "the target is NaN"));
                return {};
            },
            [](const Stagnation& c) -> Result<void> {
                if (c.count == 0)
                    return std::unexpected(
                        Error::invalid_setting("stop_when", "stagnation must be at least 1 generation"));
                return {};
            },
            [](const Any& c) -> Result<void> {
                for (const Stop& m : c.members) VX_TRY_VOID(m.validate());
                return {};
            },
            [](const All& c) -> Result<void> {
                for (const Stop& m : c.members) VX_TRY_VOID(m.validate());
                return {};
            },
            [](const auto&) -> Result<void> { return {}; },
        },
        condition_);
}

Stop Stop::or_(Stop other) && {
    // Chained calls grow one flat list: a.or_(b).or_(c) on a plain `a` ends as an any-of with
    // three members.
    if (auto* any = std::get_if<Any>(&condition_)) {
        any->members.push_back(std::move(other));
        return std::move(*this);
    }
    std::vector<Stop> members;
    members.reserve(2);
    members.push_back(std::move(*this));
    members.push_back(std::move(other));
    return Stop::any(std::move(members));
}

bool Stop::has_target() const noexcept {
    return std::visit(Overloaded{
                          [](const Target&) { return true; },
                          [](const Any& c) {
                              for (const Stop& m : c.members)
                                  if (m.has_target()) return true;
                              return false;
                          },
                          [](const All& c) {
                              for (const Stop& m : c.members)
                                  if (m.has_target()) return true;
                              return false;
                          },
                          [](const auto&) { return false; },
                      },
                      condition_);
}

bool Stop::needs_evaluations() const noexcept {
    return std::visit(Overloaded{
                          [](const Target&) { return true; },
                          [](const Evaluations&) { return true; },
                          // An empty any-of can never be met by check, so a
                          // run that evaluates nothing under it is stuck too.
                          [](const Any& c) {
                              // One member that can be met without evaluations is enough to end
                              // the run, so any-of {target, time} gives false.
                              for (const Stop& m : c.members)
                                  if (!m.needs_evaluations()) return false;
                              return true;
                          },
                          [](const All& c) {
                              // Here a single member that needs evaluations blocks the whole
                              // group, so all-of {target, time} gives true.
                              for (const Stop& m : c.members)
                                  if (m.needs_evaluations()) return true;
                              return false;
                          },
                          [](const auto&) { return false; },
                      },
                      condition_);
}

}  // namespace varnexis::engine::stop

namespace varnexis::engine {

stop::Reason stalled(const stop::Stop* stop, std::uint64_t idle_iterations) noexcept {
    // The count comes first, so the tree is walked only from the 10'000th idle iteration on.
    if (idle_iterations < stop::kStallIterations) return stop::kKeepGoing;
    if (stop == nullptr) return stop::kKeepGoing;
    return stop->needs_evaluations() ? stop::kStalled : stop::kKeepGoing;
}

}  // namespace varnexis::engine
