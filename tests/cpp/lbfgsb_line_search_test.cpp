// The resumable Moré–Thuente line search: convergence on the classic test
// functions of the method, the stops, failed evaluations, the setting checks
// and resumption from the stored form.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "algorithm/line_search.hpp"
#include "compact.hpp"

using namespace varnexis::algorithm::line_search;

namespace {

// Drives the search by ask and tell: the caller reads step(), evaluates φ and its slope there and
// passes both to tell(), which proposes another trial or reports how the search ended. The φ
// builders pair a value with its analytic slope, and search() runs the loop to its end for the
// table of known results. Other tests feed hand-picked numbers straight to tell(), so no real
// function stands behind them. Steps that come from halving or clamping are compared exactly,
// those of the classic functions within a tolerance.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The slope must be the exact derivative of the value, because the search takes both on trust and
// the Wolfe checks use both.
struct Phi {
    std::function<double(double)> value;
    std::function<double(double)> slope;
};

// φ(α) = −α/(α² + 2): minimiser √2.
Phi rational() {
    return {[](double a) { return -a / (a * a + 2.0); },
            [](double a) { return (a * a - 2.0) / ((a * a + 2.0) * (a * a + 2.0)); }};
}
// φ(α) = (α + β)⁵ − 2(α + β)⁴, β = 0.004: minimiser 1.6 − β.
Phi quintic() {
    // The shift leaves a tiny slope at the origin, about −5.1e-7, so with gtol 0.1 the final slope
    // must be below about 5.1e-8 in size.
    const double b = 0.004;
    return {[b](double a) { return std::pow(a + b, 5) - 2.0 * std::pow(a + b, 4); },
            [b](double a) { return 5.0 * std::pow(a + b, 4) - 8.0 * std::pow(a + b, 3); }};
}
// A kinked line with a fast ripple: many local minimisers near α = 1.
Phi rippled() {
    const double b = 0.01, l = 39.0, pi = 3.141592653589793;
    // The parabola meets both straight arms in value and slope: at a = 1 − b it gives b/2 + b/2 =
    // b, the same as 1 − a, with slope −1.
    auto base = [b](double a) {
        if (a <= 1 - b) return 1 - a;
        if (a >= 1 + b) return a - 1;
        return (a - 1) * (a - 1) / (2 * b) + b / 2;
    };
    auto base_slope = [b](double a) {
        if (a <= 1 - b) return -1.0;
        if (a >= 1 + b) return 1.0;
        return (a - 1) / b;
    };
    // Copy capture matters here, since the returned functions outlive these locals. The sine's
    // amplitude times its frequency lπ/2 is 1 − b, which is the cosine's factor in the slope. At 0
    // the slope is −1 + 0.99 = −0.01, still a descent.
    return {[=](double a) { return base(a) + 2 * (1 - b) / (l * pi) * std::sin(l * pi / 2 * a); },
            [=](double a) { return base_slope(a) + (1 - b) * std::cos(l * pi / 2 * a); }};
}

struct Searched {
    Status status;
    // Counted by the loop itself, independently of the search's own trial_count().
    int evaluations = 0;
};

// The loop has no limit of its own; it relies on max_trials in the settings to end a search that
// does not converge.
Searched search(const Phi& phi, Settings s, double initial) {
    auto mt = MoreThuente::make(s, phi.value(0), phi.slope(0), initial);
    EXPECT_TRUE(mt) << mt.error().message();
    Searched run;
    for (;;) {
        const double a = mt->step();
        ++run.evaluations;
        run.status = mt->tell(phi.value(a), phi.slope(a));
        if (run.status.kind != Status::Kind::Trial) return run;
        // A Trial status carries the same step that step() returns next, so a caller may use
        // either.
        EXPECT_EQ(run.status.step, mt->step());
    }
}

}  // namespace

TEST(LineSearch, QuadraticConvergesAtOnce) {
    auto mt = MoreThuente::make(Settings{}, 1.0, -2.0, 1.0);
    ASSERT_TRUE(mt);
    // The numbers fit (1 − α)²: value 1 and slope −2 at the origin, value 0 and slope 0 at the
    // first trial, 1.
    EXPECT_EQ(mt->tell(0.0, 0.0), Status::converged(1.0));
    EXPECT_EQ(mt->trial_count(), 1u);
    // A finished search answers the same and counts nothing more.
    EXPECT_EQ(mt->tell(5.0, 5.0), Status::converged(1.0));
    EXPECT_EQ(mt->trial_count(), 1u);
}

TEST(LineSearch, ClassicFunctionsGiveTheKnownSteps) {
    // The published results of the method on its three classic test
    // functions: evaluations used and the converged step, per initial step.
    struct Case {
        const char* name;
        Phi phi;
        double ftol, gtol;
        double initial;
        // An exact count, so a change to how trial steps are chosen shows up here even when the
        // final step is still acceptable.
        int evaluations;
        // The accepted step need not be the minimiser. The rational function from 10 stops at
        // once: its value −0.098 is below the bound −0.005, and its slope 0.0094 is within 0.1 ·
        // 0.5 = 0.05.
        double step;
    };
    const Case cases[] = {
        {"rational", rational(), 1e-3, 0.1, 1e-3, 6, 1.365},
        {"rational", rational(), 1e-3, 0.1, 1e-1, 3, 1.4413720790892741},
        {"rational", rational(), 1e-3, 0.1, 1e1, 1, 10},
        {"rational", rational(), 1e-3, 0.1, 1e3, 4, 36.887606963966618},
        {"quintic", quintic(), 0.1, 0.1, 1e-3, 12, 1.596},
        {"quintic", quintic(), 0.1, 0.1, 1e-1, 8, 1.596},
        {"quintic", quintic(), 0.1, 0.1, 1e1, 8, 1.596},
        {"quintic", quintic(), 0.1, 0.1, 1e3, 11, 1.596},
        {"rippled", rippled(), 0.1, 0.1, 1e-3, 12, 1.0},
        {"rippled", rippled(), 0.1, 0.1, 1e-1, 12, 1.0},
        {"rippled", rippled(), 0.1, 0.1, 1e1, 10, 1.0},
        {"rippled", rippled(), 0.1, 0.1, 1e3, 13, 1.0},
    };
    for (const auto& c : cases) {
        // The fields run ftol, gtol, xtol, min_step, max_step, max_trials. The wide step range and
        // 40 trials leave room for the longest case, 13 evaluations.
        const Searched run = search(c.phi, Settings{c.ftol, c.gtol, 1e-10, 0.0, 1e10, 40}, c.initial);
        const std::string where = std::string(c.name) + " from " + std::to_string(c.initial);
        // Fatal, because the checks below only make sense for a converged step.
        ASSERT_EQ(run.status.kind, Status::Kind::Converged) << where;
        EXPECT_EQ(run.evaluations, c.evaluations) << where;
        const double a = run.status.step;
        EXPECT_NEAR(a, c.step, 1e-5) << where;
        // Both strong Wolfe conditions hold at the result.
        const double f0 = c.phi.value(0), g0 = c.phi.slope(0);
        EXPECT_LE(c.phi.value(a), f0 + c.ftol * a * g0) << where;
        EXPECT_LE(std::fabs(c.phi.slope(a)), c.gtol * std::fabs(g0)) << where;
    }
}

TEST(LineSearch, Stops) {
    // One trial that raises the value: the best step is still the origin.
    {
        auto mt = MoreThuente::make(Settings{1e-4, 0.9, 1e-10, 0.0, 10.0, 1}, 1.0, -1.0, 1.0);
        ASSERT_TRUE(mt);
        EXPECT_EQ(mt->tell(2.0, 1.0), Status::stopped(0.0, StopReason::MaxTrials));
    }
    // Initial step at the maximum on a steep descent.
    {
        // The trial at 1 decreases enough, but its slope size 10 exceeds 0.9 · 10 = 9, so the
        // search would go further and max_step forbids it.
        auto mt = MoreThuente::make(Settings{1e-4, 0.9, 1e-10, 0.0, 1.0, 20}, 0.0, -10.0, 1.0);
        ASSERT_TRUE(mt);
        EXPECT_EQ(mt->tell(-10.0, -10.0), Status::stopped(1.0, StopReason::MaxStep));
        // A late tell() with a flat slope would look converged; the stored outcome has to win.
        EXPECT_EQ(mt->tell(0.0, 0.0), Status::stopped(1.0, StopReason::MaxStep));
        EXPECT_EQ(mt->trial_count(), 1u);
    }
    // At the minimum step without sufficient decrease.
    {
        auto mt = MoreThuente::make(Settings{1e-4, 0.9, 1e-10, 0.5, 1.0, 20}, 0.0, -1.0, 0.5);
        ASSERT_TRUE(mt);
        // The reported step is the minimum step 0.5, although its value 1 is worse than the
        // origin's 0.
        EXPECT_EQ(mt->tell(1.0, 1.0), Status::stopped(0.5, StopReason::MinStep));
    }
}

TEST(LineSearch, FailedEvaluationsBisectTowardsTheBest) {
    // A failed trial becomes the upper cap and the next trial is the midpoint between the best
    // step and that cap: 4 gives 2, then 2 gives 1.
    auto mt = MoreThuente::make(Settings{1e-4, 0.9, 1e-10, 0.0, 10.0, 5}, 1.0, -1.0, 4.0);
    ASSERT_TRUE(mt);
    EXPECT_EQ(mt->tell(kNaN, kNaN), Status::trial(2.0));
    EXPECT_EQ(mt->upper_cap(), 4.0);
    // An infinite value counts as a failure even when the slope is finite.
    EXPECT_EQ(mt->tell(kInf, -1.0), Status::trial(1.0));
    EXPECT_EQ(mt->upper_cap(), 2.0);
    // A finite improvement at 1 moves the best step; the next failure caps from there.
    // The extrapolated step would pass the failed 2, so it goes half way there.
    EXPECT_EQ(mt->tell(0.5, -0.95), Status::trial(1.5));
    // Slope −0.95 just misses gtol 0.9, so the search goes on from 1, and 1.5 is the midpoint of 1
    // and the cap 2.
    EXPECT_EQ(mt->best_point().step, 1.0);

    // Once the halved candidate cannot leave the capped range, the search gives up.
    auto capped = MoreThuente::make(Settings{1e-4, 0.9, 1e-10, 0.4, 10.0, 20}, 1.0, -1.0, 1.0);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->tell(kNaN, 0.0), Status::trial(0.5));
    EXPECT_EQ(capped->tell(kNaN, 0.0), Status::trial(0.4));
    EXPECT_EQ(capped->tell(kNaN, 0.0), Status::stopped(0.0, StopReason::NonFinite));

    // The budget ends a run of failures too.
    auto short_budget = MoreThuente::make(Settings{1e-4, 0.9, 1e-10, 0.0, 10.0, 2}, 1.0, -1.0, 1.0);
    ASSERT_TRUE(short_budget);
    EXPECT_EQ(short_budget->tell(kNaN, kNaN), Status::trial(0.5));
    EXPECT_EQ(short_budget->tell(kNaN, kNaN), Status::stopped(0.0, StopReason::MaxTrials));
}

TEST(LineSearch, RefusesBadSettingsAndStarts) {
    const Settings ok{};
    // Changes a copy of the defaults, so each case differs from valid settings only in the field
    // it sets.
    auto with = [&](auto change) {
        Settings s = ok;
        change(s);
        return s;
    };
    struct Case {
        Settings s;
        double value, derivative, initial;
        // Compared in full, so the wording and the number formatting are part of what is tested.
        const char* message;
    };
    const Case cases[] = {
        {with([](Settings& s) { s.ftol = 1.0; }), 0, -1, 0.5,
         "invalid setting `ftol`: must be between 0 and 1 (exclusive), got 1"},
        {with([](Settings& s) { s.gtol = 0.0; }), 0, -1, 0.5,
         "invalid setting `gtol`: must be between 0 and 1 (exclusive), got 0"},
        {with([](Settings& s) { s.gtol = kNaN; }), 0, -1, 0.5,
         "invalid setting `gtol`: must be between 0 and 1 (exclusive), got NaN"},
        {with([](Settings& s) { s.xtol = -1e-9; }), 0, -1, 0.5,
         "invalid setting `xtol`: must be finite and at least 0, got -0.000000001"},
        {with([](Settings& s) { s.min_step = kInf; }), 0, -1, 0.5,
         "invalid setting `min_step`: must be finite and at least 0, got inf"},
        {with([](Settings& s) { s.min_step = 2.0; }), 0, -1, 0.5,
         "invalid setting `max_step`: must be finite and at least min_step (2), got 1"},
        {with([](Settings& s) { s.max_trials = 0; }), 0, -1, 0.5,
         "invalid setting `max_trials`: must be at least 1, got 0"},
        {ok, kNaN, -1, 0.5, "invalid setting `value`: φ(0) must be finite, got NaN"},
        {ok, 0, 0.0, 0.5,
         "invalid setting `derivative`: φ′(0) must be finite and negative (a descent direction), got 0"},
        {ok, 0, -0.0, 0.5,
         "invalid setting `derivative`: φ′(0) must be finite and negative (a descent direction), got -0"},
        {ok, 0, 1.0, 0.5,
         "invalid setting `derivative`: φ′(0) must be finite and negative (a descent direction), got 1"},
        {ok, 0, -1, 0.0,
         "invalid setting `initial_step`: must be positive and between min_step (0) and max_step (1), got 0"},
        {ok, 0, -1, 1.5,
         "invalid setting `initial_step`: must be positive and between min_step (0) and max_step (1), got 1.5"},
    };
    for (const auto& c : cases) {
        auto mt = MoreThuente::make(c.s, c.value, c.derivative, c.initial);
        ASSERT_FALSE(mt) << c.message;
        EXPECT_EQ(mt.error().message(), c.message);
    }
    // Negative zero passes the "at least 0" checks because it compares equal to 0, whereas a
    // derivative of −0 is refused for not being below 0. The initial step 1 equals max_step, so
    // that bound is inclusive.
    EXPECT_TRUE(MoreThuente::make(with([](Settings& s) {
                                      s.xtol = -0.0;
                                      s.min_step = -0.0;
                                  }),
                                  0, -1, 1.0));
}

TEST(LineSearch, ResumesFromItsStoredForm) {
    const Phi phi = rippled();
    auto live = MoreThuente::make(Settings{0.1, 0.1, 1e-10, 0.0, 1e10, 40}, phi.value(0), phi.slope(0), 1e-3);
    ASSERT_TRUE(live);
    // Three trials leave the search in progress, as the same function, settings and start need 12
    // in the table above. Both step() calls are evaluated before tell() moves the step on.
    for (int i = 0; i < 3; ++i) live->tell(phi.value(live->step()), phi.slope(live->step()));
    const auto bytes = varnexis::compact::encode(*live);
    varnexis::compact::Reader r(bytes);
    auto restored = MoreThuente::read(r);
    ASSERT_TRUE(restored);
    // The reader must consume exactly what was written, or data stored after it would be misread.
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(*restored, *live);
    for (int i = 0; i < 40; ++i) {
        const double a = live->step();
        // Equality is exact: a rounded field in the stored form would let the two searches drift
        // apart.
        ASSERT_EQ(a, restored->step());
        const Status s1 = live->tell(phi.value(a), phi.slope(a));
        const Status s2 = restored->tell(phi.value(a), phi.slope(a));
        ASSERT_EQ(s1, s2);
        if (s1.kind != Status::Kind::Trial) break;
    }
    EXPECT_EQ(*restored, *live);
    EXPECT_EQ(varnexis::compact::encode(*restored), varnexis::compact::encode(*live));

    // A stopped outcome with an unknown reason, and a cut payload, are refused.
    auto done = MoreThuente::make(Settings{1e-4, 0.9, 1e-10, 0.0, 10.0, 1}, 1.0, -1.0, 1.0);
    done->tell(2.0, 1.0);
    auto stored = varnexis::compact::encode(*done);
    // Confirms that the reason is the last byte, so the edit below changes nothing else.
    ASSERT_EQ(stored.back(), static_cast<std::uint8_t>(StopReason::MaxTrials));
    stored.back() = 6;
    varnexis::compact::Reader bad(stored);
    EXPECT_FALSE(MoreThuente::read(bad));
    // Removes the altered byte, so this refusal comes from the missing end and not from the
    // unknown reason.
    stored.pop_back();
    varnexis::compact::Reader cut(stored);
    EXPECT_FALSE(MoreThuente::read(cut));
}
