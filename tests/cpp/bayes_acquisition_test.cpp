/*
 * Checks the acquisition side of Bayesian optimization against formulas worked out independently
 * in the tests. Raw values are first transformed into model targets; a surrogate of an objective
 * model, optional constraint models and an incumbent is then searched by an acquisition value with
 * its gradient. Small models with fixed hyperparameters supply the predictions, and the expected
 * values are computed from those same predictions, so a mismatch points at the acquisition and not
 * at the fit. Gradients are compared with central differences, and the remaining tests cover
 * fantasy points, parameter checks and the stored form.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "algorithm/bo/acquisition.hpp"
#include "fitness.hpp"
#include "math.hpp"
#include "rng.hpp"

namespace bo = varnexis::algorithm::bo;
namespace gp = varnexis::model::gp;
using varnexis::genome::real::Real;
using varnexis::genome::real::Reals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The normal distribution function by way of erfc, which keeps its relative precision far into the
// lower tail, where 1 minus an upper value near 1 would cancel to zero.
double Phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }
double phi(double z) { return std::exp(-0.5 * z * z) / std::sqrt(2 * M_PI); }

// A 2-gene model with fixed hyperparameters, so the expected values can be
// computed from its own prediction.
gp::GaussianProcess model(std::vector<double> values) {
    gp::GaussianProcessBuilder b;
    b.representation = Real::make({{0.0, 1.0}, {0.0, 1.0}}).value();
    b.hyperparameters = gp::Hyperparameters{0, {0.4, 0.6}, 1, 1e-6};
    std::vector<Reals> pts{Reals{{0.1, 0.2}}, Reals{{0.8, 0.3}}, Reals{{0.4, 0.9}}};
    return b.fit(pts, values).value();
}

// A surrogate over three points, with one constraint model if asked for. An absent incumbent
// stands for a search that has no feasible point yet.
bo::Surrogate surrogate(bool with_constraint, std::optional<double> incumbent) {
    bo::Surrogate s;
    s.objective_model = model({1.0, 2.0, 0.5});
    s.incumbent = incumbent;
    if (with_constraint) {
        s.constraint_models.push_back(model({-1.0, 0.5, 0.2}));
        const auto& c = s.constraint_models.back();
        // A constraint holds at or below 0 in its own units. The model predicts standardised
        // values, so the limit 0 goes through the same offset and scale before the two can be
        // compared.
        s.thresholds.push_back((0.0 - c.offset) / c.scale);
    }
    return s;
}

}  // namespace

TEST(BayesTransform, TargetsFromPresentValues) {
    using O = std::optional<double>;
    // Missing values take the largest present one: 3 out of 3 and 1. In a minimisation that makes
    // them as bad as the worst value seen.
    auto plain = bo::transform(std::vector<O>{std::nullopt, 3.0, 1.0, std::nullopt}, false);
    EXPECT_EQ(*plain, (std::vector<double>{3, 3, 1, 3}));
    auto ln = varnexis::math::ln;
    // The differences from the minimum are 0, 1, 2, 3, 4 and the one at index 5 / 4 = 1 is 1, so
    // the target is ln(v - 1 + 1), which is ln(v).
    auto logs = bo::transform(std::vector<O>{1.0, 2.0, 3.0, 4.0, 5.0}, true);
    EXPECT_EQ(*logs, (std::vector<double>{0.0, ln(2), ln(3), ln(4), ln(5)}));
    // The differences are 0, 0, 0, 4. Index 4 / 4 = 1 gives 0, which can't serve as an offset, so
    // the least positive one, 4, is taken: ln(0 + 4) and ln(4 + 4).
    auto shifted = bo::transform(std::vector<O>{3.0, 3.0, 3.0, 7.0}, true);
    EXPECT_EQ(*shifted, (std::vector<double>{ln(4), ln(4), ln(4), ln(8)}));
    // A single value has the difference 0 and no positive one, so the offset falls back to 1 and
    // the target is ln(1) = 0.
    EXPECT_EQ(*bo::transform(std::vector<O>{42.0}, true), std::vector<double>{0.0});
    EXPECT_FALSE(bo::transform(std::vector<O>{std::nullopt, std::nullopt}, true).has_value());
}

// The offset is found by selection, not by sorting: it must still be the
// lower quartile of the sorted differences, else their least positive one,
// bit for bit, with ties, signed zeros and infinities among them.
TEST(BayesTransform, LogOffsetIsTheQuartileOfTheSortedDifferences) {
    // The reference answer by a full sort. The total order puts -0.0 before 0.0, which a plain
    // comparison would leave as a tie, so the element at the quartile is fixed even in its sign.
    auto sorted_offset = [](std::vector<double> present, double minimum) {
        std::vector<double> diffs;
        for (double v : present) diffs.push_back(v - minimum);
        std::stable_sort(diffs.begin(), diffs.end(), [](double a, double b) {
            return varnexis::fitness::detail::total_key(a) < varnexis::fitness::detail::total_key(b);
        });
        if (diffs[diffs.size() / 4] > 0.0) return diffs[diffs.size() / 4];
        for (double d : diffs)
            if (d > 0.0) return d;
        return 1.0;
    };
    // In the first case the sorted differences are 0 to 4 and index 1 gives 1. In the last one
    // index 3 / 4 = 0 gives 0, so the least positive difference, 1e308, is the answer.
    const std::vector<std::pair<std::vector<double>, double>> cases = {
        {{5.0, 1.0, 4.0, 2.0, 3.0}, 1.0},
        {{3.0, 3.0, 3.0, 7.0, 3.0, 3.0, 9.0}, 3.0},            // quartile 0: the least positive
        {{0.0, -0.0, -0.0, 5.0}, 0.0},                       // -0 - +0 is -0, which sorts first
        {{2.0, 2.0}, 2.0},                                   // no positive difference
        {{-1e308, 1e308, 1e308, 1e308, 1e308}, -1e308},      // differences that overflow to +inf
        {{-1e308, 1e308, 0.5}, -1e308},
    };
    for (const auto& [present, minimum] : cases) {
        const double got = bo::log_offset(present, minimum), want = sorted_offset(present, minimum);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << want;
    }
    auto rng = varnexis::rng::StreamRng::seed_from_u64(3);
    for (std::size_t n : {1u, 2u, 7u, 100u, 1001u}) {
        std::vector<double> present(n);
        // The values are whole numbers from -2 to 3, so at the larger sizes the minimum is itself
        // repeated and the quartile may land on a difference of 0.
        for (double& v : present) v = std::floor(rng.uniform() * 6.0) - 2.0;  // many ties
        const double minimum = *std::min_element(present.begin(), present.end());
        EXPECT_EQ(bo::log_offset(present, minimum), sorted_offset(present, minimum)) << n;
    }
}

TEST(BayesAcquisition, LogHAcrossItsBranches) {
    // At 0 the term z * Phi(z) vanishes and h is the density there, 1 / sqrt(2 * pi), whose
    // logarithm is -0.9189.
    EXPECT_EQ(bo::acquisition::log_h(0.0), varnexis::math::ln(0.3989422804014327));
    EXPECT_NEAR(bo::acquisition::log_h(0.0), -0.9189385332046728, 1e-15);
    // Three of the points crowd around -1 from both sides, so a jump between two ways of computing
    // the value would show there. The tolerance is relative because the logarithm is already near
    // -207 at -20.
    for (double z : {2.0, 0.3, -0.999, -1.0, -1.001, -5.0, -20.0}) {
        const double direct = std::log(z * Phi(z) + phi(z));
        EXPECT_NEAR(bo::acquisition::log_h(z), direct, 1e-9 * std::fabs(direct)) << z;
    }
    // Far into the tail only the leading asymptotic term is left.
    const double z = -67108864.0;
    // In the lower tail h(z) approaches phi(z) / z^2, which gives the three terms. With z = -2^26
    // the first is -2^51. The comparison is exact, so the order of the operations matters here.
    EXPECT_EQ(bo::acquisition::log_h(z), (-0.5 * z) * z - 0.9189385332046728 - 2.0 * varnexis::math::ln(-z));
    // At this distance phi(z) underflows to 0, and the direct formula would give minus infinity.
    EXPECT_TRUE(std::isfinite(bo::acquisition::log_h(-1e6)));
    EXPECT_TRUE(std::isnan(bo::acquisition::log_h(kNaN)));
}

TEST(BayesAcquisition, LogExpectedImprovementDerivativesMatchFiniteDifferences) {
    auto value = [](double mu, double sd) { return std::get<0>(bo::acquisition::log_expected_improvement_derivatives(mu, sd, 0.0)); };
    // With sd 2, a mu of 200 lies 100 standard deviations from 0, where a density computed before
    // its logarithm is taken underflows to 0.
    for (double mu : {-1.0, 0.5, 3.0, 40.0, 200.0}) {
        const double sd = 2.0;
        auto [v, dm, ds] = bo::acquisition::log_expected_improvement_derivatives(mu, sd, 0.0);
        // The step grows with mu, to 2e-4 at 200, which keeps the difference of two large values
        // above their rounding error.
        const double h = 1e-6 * std::max(1.0, std::fabs(mu));
        EXPECT_NEAR(dm, (value(mu + h, sd) - value(mu - h, sd)) / (2 * h), 1e-4 * std::max(1.0, std::fabs(dm))) << mu;
        EXPECT_NEAR(ds, (value(mu, sd + 1e-6) - value(mu, sd - 1e-6)) / 2e-6, 1e-4 * std::max(1.0, std::fabs(ds))) << mu;
        EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(BayesSearch, ValuesFollowTheFormulas) {
    auto s = surrogate(false, 0.2);
    std::vector<double> u{0.3, 0.6};
    auto [mu, var] = s.objective_model.predict_unit(u);
    const double sd = std::sqrt(var);
    const double b = 0.2;

    bo::Search ei{bo::Acquisition::expected_improvement(), &s, 4.0};
    // Lower is better, so z is positive where the predicted mean lies below the incumbent b.
    const double z = (b - mu) / sd;
    EXPECT_NEAR(ei.value(u), sd * (z * Phi(z) + phi(z)), 1e-12);

    bo::Search lei{bo::Acquisition::log_expected_improvement(), &s, 4.0};
    EXPECT_NEAR(lei.value(u), std::log(sd * (z * Phi(z) + phi(z))), 1e-9);

    // xi = 2 on a target scale of 4 moves the threshold by 0.5 standardised units.
    bo::Search pi{bo::Acquisition::probability_of_improvement(2.0), &s, 4.0};
    // This acquisition is valued as the logarithm of the probability, not as the probability
    // itself.
    EXPECT_NEAR(pi.value(u), std::log(Phi((b - mu - 0.5) / sd)), 1e-12);

    bo::Search ucb0{bo::Acquisition::upper_confidence_bound(0.0), &s, 4.0};
    // With beta 0 the spread drops out and the negated mean is left, since the search maximises
    // while the objective is minimised.
    EXPECT_EQ(ucb0.value(u), -mu);
    bo::Search ucb{bo::Acquisition::upper_confidence_bound(4.0), &s, 4.0};
    // Beta enters by its square root: 4 weighs the standard deviation by 2.
    EXPECT_EQ(ucb.value(u), sd * 2.0 - mu);

    // Without an incumbent and without constraints there is nothing to gain.
    auto none = surrogate(false, std::nullopt);
    bo::Search nothing{bo::Acquisition::log_expected_improvement(), &none, 1.0};
    // The buffer starts at 7 so that a gradient left unwritten can't pass for the zeros expected
    // below.
    std::vector<double> g(2, 7.0);
    EXPECT_EQ(nothing.value(u, std::span<double>(g)), 0.0);
    EXPECT_EQ(g, (std::vector<double>{0, 0}));
}

TEST(BayesSearch, ConstraintsWeighTheValue) {
    auto s = surrogate(true, 0.2);
    std::vector<double> u{0.3, 0.6};
    auto [cm, cv] = s.constraint_models[0].predict_unit(u);
    // The logarithm of the probability that the constraint's prediction lies at or below its
    // threshold. It multiplies the plain improvement as exp(lpf) and is added to a logarithmic
    // one.
    const double lpf = std::log(Phi((s.thresholds[0] - cm) / std::sqrt(cv)));

    auto plain = surrogate(false, 0.2);
    bo::Search ei_plain{bo::Acquisition::expected_improvement(), &plain, 1.0};
    bo::Search ei{bo::Acquisition::expected_improvement(), &s, 1.0};
    EXPECT_NEAR(ei.value(u), ei_plain.value(u) * std::exp(lpf), 1e-12);
    bo::Search lei_plain{bo::Acquisition::log_expected_improvement(), &plain, 1.0};
    bo::Search lei{bo::Acquisition::log_expected_improvement(), &s, 1.0};
    EXPECT_NEAR(lei.value(u), lei_plain.value(u) + lpf, 1e-12);

    // No feasible point yet: every acquisition searches for feasibility alone.
    auto infeasible = surrogate(true, std::nullopt);
    for (auto a : {bo::Acquisition::expected_improvement(), bo::Acquisition::probability_of_improvement(1.0)}) {
        // Both acquisitions must give the log probability of feasibility here, even the expected
        // improvement, whose value is otherwise not a logarithm.
        bo::Search search{a, &infeasible, 1.0};
        EXPECT_NEAR(search.value(u), lpf, 1e-12);
    }
}

TEST(BayesSearch, GradientsMatchFiniteDifferences) {
    const bo::Acquisition acquisitions[] = {
        bo::Acquisition::expected_improvement(), bo::Acquisition::log_expected_improvement(),
        bo::Acquisition::probability_of_improvement(0.3), bo::Acquisition::upper_confidence_bound(2.0)};
    for (bool constrained : {false, true}) {
        auto s = surrogate(constrained, 0.1);
        for (const auto& a : acquisitions) {
            // The upper confidence bound has no form weighed by feasibility, so it is checked
            // without constraints.
            if (constrained && a.kind == bo::Acquisition::Kind::UpperConfidenceBound) continue;
            bo::Search search{a, &s, 2.0};
            std::vector<double> u{0.35, 0.55}, g(2);
            search.value(u, std::span<double>(g));
            for (std::size_t l = 0; l < 2; ++l) {
                auto up = u, down = u;
                up[l] += 1e-6;
                down[l] -= 1e-6;
                // A central difference: the two points lie 2e-6 apart, and its error shrinks with
                // the square of the step.
                const double fd = (search.value(up) - search.value(down)) / 2e-6;
                EXPECT_NEAR(g[l], fd, 1e-4 * std::max(1.0, std::fabs(fd)))
                    << "acquisition " << int(a.kind) << " constrained " << constrained << " coordinate " << l;
            }
        }
    }
}

TEST(BayesCondition, FantasiesMoveTheIncumbentOnlyWhenFeasible) {
    auto s = surrogate(true, 0.4);
    bo::Fantasies f;
    std::vector<double> u1{0.5, 0.5}, u2{0.6, 0.1};
    f.push(u1, -3.0, std::vector<double>{s.thresholds[0] + 1.0});  // infeasible
    // The fantasy value -3 beats the incumbent 0.4, but its constraint lies 1 above the threshold,
    // so the incumbent stays.
    auto c1 = bo::condition(s, f);
    ASSERT_TRUE(c1.has_value());
    EXPECT_EQ(c1->incumbent, 0.4);
    f.push(u2, -2.0, std::vector<double>{s.thresholds[0]});  // on the threshold: feasible
    auto c2 = bo::condition(s, f);
    ASSERT_TRUE(c2.has_value());
    EXPECT_EQ(c2->incumbent, -2.0);
    // Three fitted points and two fantasies make 5. The surrogate passed in must still hold 3,
    // because conditioning gives a new one.
    EXPECT_EQ(c2->objective_model.count, 5u);
    EXPECT_EQ(c2->constraint_models[0].count, 5u);
    EXPECT_EQ(c2->thresholds, s.thresholds);
    EXPECT_EQ(s.objective_model.count, 3u);
}

TEST(BayesAcquisition, ParameterChecksAndStoredForm) {
    EXPECT_TRUE(bo::Acquisition::probability_of_improvement(-0.0).check().has_value());
    EXPECT_EQ(bo::Acquisition::probability_of_improvement(kNaN).check().error().message(),
              "invalid setting `acquisition`: xi must be finite and at least 0, got NaN");
    EXPECT_EQ(bo::Acquisition::upper_confidence_bound(INFINITY).check().error().message(),
              "invalid setting `acquisition`: beta must be finite and at least 0, got inf");
    auto bytes = [](const bo::Acquisition& a) {
        varnexis::compact::Writer w;
        a.write(w);
        return w.bytes();
    };
    EXPECT_EQ(bytes(bo::Acquisition::expected_improvement()), std::vector<std::uint8_t>{0});
    // The tag 2 is followed by xi as a little-endian float; 0.5 is 0x3FE0000000000000.
    EXPECT_EQ(bytes(bo::Acquisition::probability_of_improvement(0.5)),
              (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}));
    auto b = bytes(bo::Acquisition::upper_confidence_bound(3.0));
    varnexis::compact::Reader r(b);
    EXPECT_EQ(bo::Acquisition::read(r).value(), bo::Acquisition::upper_confidence_bound(3.0));
    // The tag 4 names no acquisition and must be refused.
    std::vector<std::uint8_t> bad{4};
    varnexis::compact::Reader rb(bad);
    EXPECT_FALSE(bo::Acquisition::read(rb).has_value());
}
