/*
 * Checks the stop conditions from engine/stop.hpp by building small Progress snapshots by hand and
 * comparing the reason code that check() returns. Single conditions come first, then the any-of
 * and all-of combinators, whose answer depends on member order. The remaining tests cover
 * validate(), how or_ builds up a condition tree, the recursive has_target() query, and
 * engine::stalled, which decides from the shape of a condition and a count instead of a Progress.
 * No state is shared between tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/stop.hpp"

using namespace varnexis;
using engine::Duration;
using engine::Progress;
using engine::stop::Stop;
namespace stop = engine::stop;

namespace {

// Sets only the two fields the target check is tested with; the rest keep their defaults.
Progress progress_of(std::optional<fitness::Fitness> best, bool minimize) {
    Progress p;
    p.best = best;
    p.minimize = minimize;
    return p;
}

// Dereferences the result unchecked, so pass only values that try_constrained accepts. A violation
// above zero makes the fitness infeasible, as in the 0.25 row of the target table.
fitness::Fitness fit(double v, double violation = 0) { return *fitness::Fitness::try_constrained(v, violation); }

// Turns each outcome into a string, so a failed EXPECT_EQ prints what validate() really answered.
// Success and a foreign error type get their own words, which cannot be mistaken for a reason.
std::string invalid_reason(const Stop& s) {
    auto r = s.validate();
    if (r) return "valid";
    auto* e = r.error().get_if<error::InvalidSetting>();
    if (!e) return "other error";
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    EXPECT_EQ(e->setting, "stop_when");
    return e->reason;
}

}  // namespace

// Ties each name to its numeric value, so reordering or renumbering the codes fails here.
TEST(Stop, ReasonNamesInCodeOrder) {
    const char* names[] = {"target",     "generations", "evaluations", "time",     "stagnation",
                           "other",      "aborted",     "stalled",     "converged"};
    for (std::uint8_t code = 0; code < 9; ++code) EXPECT_EQ(stop::reason_name(code), names[code]);
    // Codes 0 to 8 all have non-empty names, so an empty one also shows that kKeepGoing lies
    // outside that range. Code 9 is the first past the end.
    EXPECT_TRUE(stop::reason_name(stop::kKeepGoing).empty());
    EXPECT_TRUE(stop::reason_name(9).empty());
}

// The direction comes from the Progress, not from the Stop. A target is met when a feasible best
// is equal to it or beyond it: minimizing towards 1.0, 0.5 passes, but the same 0.5 with violation
// 0.25 does not. The signed-zero rows need ordinary floating-point comparison, where -0.0 equals
// 0.0; an ordering by bits would tell them apart.
TEST(Stop, TargetTable) {
    struct Case {
        const char* name;
        double target;
        std::optional<fitness::Fitness> best;
        bool minimize;
        bool met;
    } cases[] = {
        {"no best yet", 1.0, std::nullopt, true, false},
        {"min: equal", 1.0, fit(1.0), true, true},
        {"min: better", 1.0, fit(0.5), true, true},
        {"min: infeasible", 1.0, fit(0.5, 0.25), true, false},
        {"min: invalid best", 1.0, fitness::Fitness::invalid(), true, false},
        {"min: worse", 1.0, fit(1.5), true, false},
        {"max: equal", 1.0, fit(1.0), false, true},
        {"max: short", 1.0, fit(0.999), false, false},
        {"min: -0.0 target met by 0.0", -0.0, fit(0.0), true, true},
        {"max: -0.0 target met by 0.0", -0.0, fit(0.0), false, true},
        {"min: -inf target", -std::numeric_limits<double>::infinity(), fit(-1e308), true, false},
        {"max: -inf best", 0.0, fit(-std::numeric_limits<double>::infinity()), false, false},
    };
    for (const auto& c : cases) {
        std::uint8_t want = c.met ? stop::kTarget : stop::kKeepGoing;
        EXPECT_EQ(Stop::target(c.target).check(progress_of(c.best, c.minimize)), want) << c.name;
    }
}

// Limits are inclusive: at generation 10 a limit of 10 is met and 11 is not.
TEST(Stop, CountsTimeAndStagnation) {
    Progress p;
    p.generation = 10;
    p.evaluations = 500;
    p.last_improvement = 7;
    p.elapsed = {2, 0};
    EXPECT_EQ(Stop::generations(10).check(p), stop::kGenerations);
    EXPECT_EQ(Stop::generations(11).check(p), stop::kKeepGoing);
    // A limit of zero already holds for a default Progress, before any generation has run.
    EXPECT_EQ(Stop::generations(0).check(Progress{}), stop::kGenerations);
    EXPECT_EQ(Stop::evaluations(500).check(p), stop::kEvaluations);
    EXPECT_EQ(Stop::evaluations(501).check(p), stop::kKeepGoing);

    EXPECT_EQ(Stop::time({2, 0}).check(p), stop::kTime);
    // One nanosecond short of two seconds. Seconds must be compared first, since the nanosecond
    // field alone (999,999,999 against 0) would point the other way.
    p.elapsed = {1, 999'999'999};
    EXPECT_EQ(Stop::time({2, 0}).check(p), stop::kKeepGoing);
    EXPECT_EQ(Stop::time({1, 999'999'999}).check(p), stop::kTime);
    // An over-long nanosecond field carries into the seconds.
    EXPECT_EQ(Stop::time({1, 1'000'000'000}).check(p), stop::kKeepGoing);

    // Stagnation is generation minus last improvement, here 10 - 7 = 3.
    EXPECT_EQ(Stop::stagnation(3).check(p), stop::kStagnation);
    EXPECT_EQ(Stop::stagnation(4).check(p), stop::kKeepGoing);
    // A last improvement past the generation saturates to zero stagnant
    // generations instead of wrapping to a huge count.
    p.last_improvement = 12;
    EXPECT_EQ(Stop::stagnation(3).check(p), stop::kKeepGoing);
    // Even the smallest limit that validate() accepts stays unmet, so the difference really is
    // zero.
    EXPECT_EQ(Stop::stagnation(1).check(p), stop::kKeepGoing);
}

TEST(Stop, CustomPredicateIsShared) {
    auto pred = std::make_shared<const stop::Predicate>([](const Progress& p) { return p.generation >= 3; });
    Stop a = Stop::custom(pred), b = Stop::custom(pred);
    Progress p;
    p.generation = 2;
    EXPECT_EQ(a.check(p), stop::kKeepGoing);
    p.generation = 3;
    EXPECT_EQ(a.check(p), stop::kOther);
    EXPECT_EQ(b.check(p), stop::kOther);
    // One owner is pred and the other two are a and b, so both conditions hold the same predicate
    // object and not a copy.
    EXPECT_EQ(pred.use_count(), 3);
}

// With several members met, an any-of reports the first in list order and an all-of the last. Both
// limits hold here, so only the order decides the code.
TEST(Stop, AnyAndAllReasonCodes) {
    Progress p;
    p.generation = 5;
    p.evaluations = 50;
    auto gens = [] { return Stop::generations(5); };
    auto evals = [] { return Stop::evaluations(50); };
    auto far = [] { return Stop::evaluations(51); };
    EXPECT_EQ(Stop::any([&] {
                  // push_back moves each Stop in, whereas a braced initializer list would have to
                  // copy its elements.
                  std::vector<Stop> v;
                  v.push_back(evals());
                  v.push_back(gens());
                  return v;
              }())
                  .check(p),
              stop::kEvaluations);
    std::vector<Stop> all_members;
    all_members.push_back(gens());
    all_members.push_back(evals());
    EXPECT_EQ(Stop::all(std::move(all_members)).check(p), stop::kEvaluations);  // the last member
    std::vector<Stop> half;
    half.push_back(gens());
    half.push_back(far());
    EXPECT_EQ(Stop::all(std::move(half)).check(p), stop::kKeepGoing);
    EXPECT_EQ(Stop::any({}).check(p), stop::kKeepGoing);
    // An empty all-of does not count as met, unlike the usual reading of "all" over an empty set.
    EXPECT_EQ(Stop::all({}).check(p), stop::kKeepGoing);
}

// The counting predicate sits second in both lists and answers true, so evaluating it would not
// change either result. Only the call counter can reveal a missing short circuit.
TEST(Stop, AnyStopsAtFirstMetAndAllAtFirstUnmet) {
    int calls = 0;
    auto counting = [&calls](bool answer) {
        // answer is captured by value because the predicate outlives this call; calls is a
        // reference so that the test sees the increments.
        return Stop::custom([&calls, answer](const Progress&) {
            ++calls;
            return answer;
        });
    };
    std::vector<Stop> any;
    any.push_back(Stop::generations(0));
    any.push_back(counting(true));
    EXPECT_EQ(Stop::any(std::move(any)).check(Progress{}), stop::kGenerations);
    std::vector<Stop> all;
    all.push_back(Stop::generations(1));
    all.push_back(counting(true));
    EXPECT_EQ(Stop::all(std::move(all)).check(Progress{}), stop::kKeepGoing);
    EXPECT_EQ(calls, 0);
}

TEST(Stop, Validation) {
    EXPECT_EQ(invalid_reason(Stop::target(std::nan(""))), "the target is NaN");
    // Zero is rejected for stagnation only; the other limits below accept it.
    EXPECT_EQ(invalid_reason(Stop::stagnation(0)), "stagnation must be at least 1 generation");
    EXPECT_EQ(invalid_reason(Stop::generations(0)), "valid");
    EXPECT_EQ(invalid_reason(Stop::evaluations(0)), "valid");
    EXPECT_EQ(invalid_reason(Stop::time({})), "valid");
    EXPECT_EQ(invalid_reason(Stop::any({})), "valid");
    EXPECT_EQ(invalid_reason(Stop::all({})), "valid");

    // Nested two levels deep, the first invalid member in list order wins.
    std::vector<Stop> inner;
    inner.push_back(Stop::generations(3));
    inner.push_back(Stop::stagnation(0));
    std::vector<Stop> outer;
    outer.push_back(Stop::time({1, 0}));
    outer.push_back(Stop::all(std::move(inner)));
    // Placed last and one level higher than the bad stagnation, so a search that visited shallow
    // members first would report the NaN instead.
    outer.push_back(Stop::target(std::nan("")));
    Stop nested = Stop::any(std::move(outer));
    EXPECT_EQ(invalid_reason(nested), "stagnation must be at least 1 generation");
    EXPECT_EQ(nested.validate().error().message(),
              "invalid setting `stop_when`: stagnation must be at least 1 generation");
}

// or_ appends to an existing any-of and otherwise wraps the left side in a new one. An any-of on
// the right stays nested as a single member, so the count goes 2, 3, 4.
TEST(Stop, OrAppendsWithoutFlattening) {
    Stop s = Stop::generations(10);
    s = std::move(s).or_(Stop::time({1, 0}));
    auto* any = std::get_if<stop::Any>(&s.condition());
    ASSERT_NE(any, nullptr);
    ASSERT_EQ(any->members.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<stop::Generations>(any->members[0].condition()));
    EXPECT_TRUE(std::holds_alternative<stop::Time>(any->members[1].condition()));

    s = std::move(s).or_(Stop::evaluations(3));
    // The pointer must be fetched again after each assignment, because s has been replaced and the
    // old one referred to its former contents.
    any = std::get_if<stop::Any>(&s.condition());
    ASSERT_EQ(any->members.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<stop::Evaluations>(any->members[2].condition()));

    std::vector<Stop> other;
    other.push_back(Stop::target(1.0));
    s = std::move(s).or_(Stop::any(std::move(other)));
    any = std::get_if<stop::Any>(&s.condition());
    ASSERT_EQ(any->members.size(), 4u);
    auto* nested = std::get_if<stop::Any>(&any->members[3].condition());
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->members.size(), 1u);

    // Or-ing onto an all-of wraps it as the first member of a new any-of.
    Stop all = Stop::all({});
    Stop wrapped = std::move(all).or_(Stop::generations(1));
    any = std::get_if<stop::Any>(&wrapped.condition());
    ASSERT_NE(any, nullptr);
    ASSERT_EQ(any->members.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<stop::All>(any->members[0].condition()));
}

// The search descends through both combinators: the target is found inside an all-of inside an
// any-of.
TEST(Stop, HasTarget) {
    std::vector<Stop> v;
    v.push_back(Stop::generations(1));
    v.push_back(Stop::all([] {
        std::vector<Stop> w;
        w.push_back(Stop::target(0));
        return w;
    }()));
    EXPECT_TRUE(Stop::any(std::move(v)).has_target());
    EXPECT_TRUE(Stop::target(2).has_target());
    EXPECT_FALSE(Stop::evaluations(2).has_target());
    EXPECT_FALSE(Stop::any({}).has_target());
    EXPECT_FALSE(Stop::all({}).has_target());
}

// On its own, an evaluation limit or a target can stall, while generations, stagnation, time and
// custom predicates cannot. An any-of stalls when all its members would, so adding a time limit
// keeps it running; an all-of stalls as soon as one member would. By the same rule an empty any-of
// stalls and an empty all-of does not.
TEST(Stop, StalledRule) {
    // Takes function pointers, to which the captureless lambdas below convert, so each list gets
    // freshly made conditions.
    auto list = [](std::initializer_list<Stop (*)()> makers) {
        std::vector<Stop> v;
        for (auto m : makers) v.push_back(m());
        return v;
    };
    auto target = [] { return Stop::target(1.0); };
    auto evals = [] { return Stop::evaluations(100); };
    auto time = [] { return Stop::time({5, 0}); };
    struct Case {
        const char* name;
        std::optional<Stop> stop;
        std::uint8_t at_threshold;
    };
    std::vector<Case> cases;
    cases.push_back({"evaluation limit", evals(), stop::kStalled});
    cases.push_back({"target", target(), stop::kStalled});
    cases.push_back({"any(target, evaluations)", Stop::any(list({target, evals})), stop::kStalled});
    cases.push_back({"any(evaluations, time)", Stop::any(list({evals, time})), stop::kKeepGoing});
    cases.push_back({"all(time, target)", Stop::all(list({time, target})), stop::kStalled});
    cases.push_back({"empty any", Stop::any({}), stop::kStalled});
    cases.push_back({"empty all", Stop::all({}), stop::kKeepGoing});
    cases.push_back({"generations", Stop::generations(5), stop::kKeepGoing});
    cases.push_back({"stagnation", Stop::stagnation(5), stop::kKeepGoing});
    cases.push_back({"custom", Stop::custom([](const Progress&) { return false; }), stop::kKeepGoing});
    cases.push_back({"no condition", std::nullopt, stop::kKeepGoing});
    for (const auto& c : cases) {
        // A null pointer stands for having no stop condition at all, which must not stall either.
        const Stop* s = c.stop ? &*c.stop : nullptr;
        // The threshold is inclusive at 10,000: one below it nothing stalls, and the largest
        // 64-bit count gives the same answer as the threshold itself.
        EXPECT_EQ(engine::stalled(s, 9'999), stop::kKeepGoing) << c.name;
        EXPECT_EQ(engine::stalled(s, 10'000), c.at_threshold) << c.name;
        EXPECT_EQ(engine::stalled(s, std::numeric_limits<std::uint64_t>::max()), c.at_threshold) << c.name;
    }
}
