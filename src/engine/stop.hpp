// Stop conditions: a tree of limits checked against the run's progress after
// every iteration, and the reason codes that say why a run ended.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/progress.hpp"
#include "error.hpp"

namespace varnexis::engine::stop {

// Reason codes travel from the engine to the caller as one byte.
using Reason = std::uint8_t;
inline constexpr Reason kTarget = 0;
inline constexpr Reason kGenerations = 1;
inline constexpr Reason kEvaluations = 2;
inline constexpr Reason kTime = 3;
inline constexpr Reason kStagnation = 4;
inline constexpr Reason kOther = 5;
inline constexpr Reason kAborted = 6;
inline constexpr Reason kStalled = 7;
inline constexpr Reason kConverged = 8;
inline constexpr Reason kKeepGoing = 255;

// The name a result reports for a reason; empty for "keep going" and for any
// byte that is no reason.
std::string_view reason_name(Reason reason) noexcept;

// Iterations in a row without a single evaluation after which a run whose
// condition only evaluations can meet is given up.
inline constexpr std::uint64_t kStallIterations = 10'000;

// Shared between conditions and threads and only ever called through a const
// reference, so one predicate can sit in several conditions.
using Predicate = std::function<bool(const Progress&)>;

class Stop;

struct Target {
    double value;
};
struct Generations {
    std::uint64_t limit;
};
struct Evaluations {
    std::uint64_t limit;
};
struct Time {
    Duration limit;
};
struct Stagnation {
    std::uint64_t count;
};
struct Custom {
    std::shared_ptr<const Predicate> predicate;
};
struct Any {
    std::vector<Stop> members;
};
struct All {
    std::vector<Stop> members;
};

using Condition = std::variant<Target, Generations, Evaluations, Time, Stagnation, Custom, Any, All>;

class Stop {
public:
    explicit Stop(Condition condition) : condition_(std::move(condition)) {}

    static Stop target(double value) { return Stop(Target{value}); }
    static Stop generations(std::uint64_t limit) { return Stop(Generations{limit}); }
    static Stop evaluations(std::uint64_t limit) { return Stop(Evaluations{limit}); }
    // Nanoseconds past a second carry into the seconds (saturating).
    static Stop time(Duration limit);
    static Stop stagnation(std::uint64_t count) { return Stop(Stagnation{count}); }
    static Stop custom(std::shared_ptr<const Predicate> predicate) { return Stop(Custom{std::move(predicate)}); }
    static Stop custom(Predicate predicate) { return custom(std::make_shared<const Predicate>(std::move(predicate))); }
    static Stop any(std::vector<Stop> members) { return Stop(Any{std::move(members)}); }
    static Stop all(std::vector<Stop> members) { return Stop(All{std::move(members)}); }

    const Condition& condition() const noexcept { return condition_; }

    // The reason this progress meets the condition with, or kKeepGoing.
    // Only for a validated condition.
    Reason check(const Progress& progress) const;

    // The first invalid member in list order, depth first.
    Result<void> validate() const;

    // `or` is reserved in C++. Appends to an any-of receiver (never flattening
    // `other`); otherwise a new any-of of the receiver, then `other`.
    Stop or_(Stop other) &&;

    bool has_target() const noexcept;

    // Whether only new evaluations can ever meet the condition: then a run that
    // evaluates nothing any more can be given up as stalled.
    bool needs_evaluations() const noexcept;

private:
    Condition condition_;
};

}  // namespace varnexis::engine::stop

namespace varnexis::engine {

// kStalled once `idle_iterations` reaches the threshold while a condition is
// set that only evaluations can meet; kKeepGoing otherwise.
stop::Reason stalled(const stop::Stop* stop, std::uint64_t idle_iterations) noexcept;

}  // namespace varnexis::engine
