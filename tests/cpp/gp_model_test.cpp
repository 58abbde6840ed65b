/*
 * Checks a Gaussian-process model from its settings through fitting to prediction. The fitting
 * tests turn gene bounds into a builder, let `fit` check settings and data, and then compare the
 * model with closed forms, training values or finite differences. Between genes and kernel stands
 * a scaling: genes whose bounds have width become unit coordinates, while the others are left out
 * of the distances. Tests that need exact numbers hand in the hyperparameters, so the result
 * doesn't depend on a search from several starts. Each test builds its own builder and model, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "math.hpp"
#include "model/gp.hpp"

namespace gp = varnexis::model::gp;
using varnexis::genome::real::Real;
using varnexis::genome::real::Reals;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Writes the noise through the compact writer and returns the raw bytes, so that tests can pin the
// stored layout itself and not just a round trip.
std::vector<std::uint8_t> bytes_of(const gp::Noise& n) {
    varnexis::compact::Writer w;
    n.write(w);
    return w.bytes();
}

// Takes one lower and upper bound per gene; a pair with equal ends makes a fixed gene. Everything
// but the representation keeps the builder's defaults, so a test sets just the fields it is about.
gp::GaussianProcessBuilder builder(std::vector<std::pair<double, double>> bounds) {
    gp::GaussianProcessBuilder b;
    b.representation = Real::make(bounds).value();
    return b;
}

// Folds both outcomes of `fit` into one string. A fit that succeeds where a refusal was expected
// then fails the comparison with "ok" in the output instead of reading an error that isn't there.
std::string fit_error(const gp::GaussianProcessBuilder& b, std::vector<Reals> points, std::vector<double> values) {
    auto r = b.fit(points, values);
    return r ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(GpNoise, ValidateAcceptsOnlyTheDocumentedRanges) {
    // The learned bound is open at both ends, so 0 and 1 are refused. The fixed variance is closed
    // at 0: -0.0 compares equal to 0 and passes, while -1e-300 is refused however tiny it is. NaN
    // has to be refused in both forms, although it is neither below nor above a limit.
    struct Case {
        gp::Noise noise;
        bool ok;
    } cases[] = {
        {gp::Noise::learned(0.0), false},   {gp::Noise::learned(1.0), false}, {gp::Noise::learned(kNaN), false},
        {gp::Noise::learned(0.5), true},    {gp::Noise::fixed(0.0), true},    {gp::Noise::fixed(-0.0), true},
        {gp::Noise::fixed(1e300), true},    {gp::Noise::fixed(-1e-300), false}, {gp::Noise::fixed(kInf), false},
        {gp::Noise::fixed(kNaN), false},
    };
    for (const auto& c : cases) EXPECT_EQ(gp::Noise::validate(c.noise).has_value(), c.ok) << c.noise.debug();
    auto bad = gp::Noise::validate(gp::Noise::fixed(-1e-300));
    EXPECT_EQ(bad.error().message(),
              "invalid setting `noise`: a learned noise's least variance must be between 0 and 1 (exclusive), and a "
              "fixed one finite and at least 0; got Fixed(-1e-300)");
    EXPECT_EQ(gp::Noise::learned(0.5).debug(), "Learned { min: 0.5 }");
}

TEST(GpNoise, CompactFormRoundTripsAndRefusesUnknownCodes) {
    // One byte for the kind, 1 for fixed and 0 for learned, then the double in little-endian
    // order. 1.0 is 0x3FF0000000000000, so its last two bytes are F0 3F. Data already stored
    // depends on these exact bytes.
    EXPECT_EQ(bytes_of(gp::Noise::fixed(1.0)), (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_EQ(bytes_of(gp::Noise::learned(0.5)), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}));
    auto b = bytes_of(gp::Noise::learned(0.25));
    varnexis::compact::Reader r(b);
    EXPECT_EQ(gp::Noise::read(r).value(), gp::Noise::learned(0.25));
    // Nine bytes are as long as a valid noise, so the refusal comes from the code 2 and not from
    // input that ends too early.
    std::vector<std::uint8_t> bad{2, 0, 0, 0, 0, 0, 0, 0, 0};
    varnexis::compact::Reader rb(bad);
    EXPECT_FALSE(gp::Noise::read(rb).has_value());
    std::vector<std::uint8_t> kernel_bad{2};
    varnexis::compact::Reader rk(kernel_bad);
    EXPECT_FALSE(gp::read_kernel(rk).has_value());
}

TEST(GpScaling, MapsActiveGenesAndSaturatesAtTheBounds) {
    // Only pairs whose upper bound exceeds the lower one give an active gene. {2, 2} has no width,
    // {4, 1} is reversed and the NaN pair compares false, which leaves genes 0 and 2 with widths 1
    // and 2.
    std::vector<std::pair<double, double>> bounds{{0, 1}, {2, 2}, {3, 5}, {4, 1}, {kNaN, 1}};
    auto s = gp::Scaling::from_bounds(bounds);
    EXPECT_EQ(s.active, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(s.width, (std::vector<double>{1, 2}));
    // An inactive gene still has a base, its lower bound, because `to_genome` has to fill its
    // place with something.
    EXPECT_EQ(s.base[3], 4.0);
    // One entry per active gene, not per gene. 0.5 becomes 0 + 0.5 * 1 in gene 0; 2.0 lies beyond
    // the unit range, so gene 2 stops at its upper bound 5; gene 1 comes from its base 2.
    std::vector<double> u{0.5, 2.0};
    auto g = s.to_genome(u);
    EXPECT_EQ(g[0], 0.5);
    EXPECT_EQ(g[1], 2.0);
    EXPECT_EQ(g[2], 5.0);
    // The way back reads the active genes alone: gene 0 gives (1 - 0) / 1 = 1 and gene 2 gives (4
    // - 3) / 2 = 0.5. The caller sizes `out` to the number of active genes beforehand.
    std::vector<double> genes{1, 2, 4, 0, 0}, out(2);
    s.to_unit(genes, out);
    EXPECT_EQ(out, (std::vector<double>{1, 0.5}));
    // u = 1 must give the upper bound exactly, even where lower + width rounds.
    auto odd = gp::Scaling::from_bounds(std::vector<std::pair<double, double>>{{0.1, 0.7}});
    EXPECT_EQ(odd.gene_at(0, 1.0), 0.7);
    EXPECT_EQ(odd.gene_at(0, -3.0), 0.1);
    // Clamping must not turn NaN into a bound, or a broken coordinate would pass for a valid gene.
    EXPECT_TRUE(std::isnan(odd.gene_at(0, kNaN)));
}

TEST(GpFit, BuilderChecksInOrderWithTheirMessages) {
    // The checks run from the data to the settings: number of points, number of values, each
    // point, each value, starts, noise. Where two things are wrong at once, the earlier check
    // decides the message.
    auto b = builder({{0, 1}, {0, 2}});
    Reals ok{{0.5, 1.0}};
    EXPECT_EQ(fit_error(b, {}, {}), "invalid setting `points`: a Gaussian process needs at least 1 point");
    EXPECT_EQ(fit_error(b, {ok, ok, ok}, {1, 2}), "invalid setting `values`: expected a value per point, 3, got 2");
    // Point 1 is a gene short and value 1 is NaN; the message about the point shows that points
    // are looked at before values.
    EXPECT_EQ(fit_error(b, {ok, Reals{{0.5}}}, {1, kNaN}),
              "invalid setting `points`: point 1 must have 2 finite genes, got Reals { genes: [0.5] }");
    EXPECT_EQ(fit_error(b, {Reals{{kInf, 1.0}}}, {1}),
              "invalid setting `points`: point 0 must have 2 finite genes, got Reals { genes: [inf, 1.0] }");
    EXPECT_EQ(fit_error(b, {ok, ok}, {1, kNaN}), "invalid setting `values`: value 1 isn't finite: NaN");
    auto no_starts = b;
    no_starts.starts = 0;
    EXPECT_EQ(fit_error(no_starts, {ok}, {1}), "invalid setting `starts`: must be at least 1, got 0");
    auto bad_noise = b;
    bad_noise.noise = gp::Noise::learned(1.0);
    EXPECT_EQ(fit_error(bad_noise, {ok}, {1}),
              "invalid setting `noise`: a learned noise's least variance must be between 0 and 1 (exclusive), and a "
              "fixed one finite and at least 0; got Learned { min: 1.0 }");
    // With given hyperparameters the starts and the noise are still checked.
    auto given = no_starts;
    // The fields are the mean, the length scales, the signal variance and the noise variance, in
    // this order. These are valid, so the error can only come from the starts.
    given.hyperparameters = gp::Hyperparameters{0, {1, 1}, 1, 0};
    EXPECT_EQ(fit_error(given, {ok}, {1}), "invalid setting `starts`: must be at least 1, got 0");
}

TEST(GpFit, GivenHyperparametersAreCheckedAndUsedAsGiven) {
    // Gene 1 is fixed at 5. The list of length scales still needs an entry for it, so that
    // positions in the list match gene numbers.
    auto b = builder({{0, 1}, {5, 5}});
    b.hyperparameters = gp::Hyperparameters{0, {1}, 1, 0};
    EXPECT_EQ(fit_error(b, {Reals{{0.5, 5}}}, {1}),
              "invalid setting `hyperparameters`: expected a length scale per gene, 2, got 1");
    b.hyperparameters = gp::Hyperparameters{0, {-1, 1}, 1, 0};
    EXPECT_EQ(fit_error(b, {Reals{{0.5, 5}}}, {1}),
              "invalid setting `hyperparameters`: length scales and the signal variance must be positive and finite, "
              "the noise variance finite and at least 0, and the mean finite; got Hyperparameters { mean: 0.0, "
              "length_scales: [-1.0, 1.0], signal_variance: 1.0, noise_variance: 0.0 }");
    // A fixed gene's length scale is not looked at.
    b.hyperparameters = gp::Hyperparameters{0.25, {0.5, -7}, 2, 0};
    b.noise = gp::Noise::learned(0.5);
    auto model = b.fit(std::vector<Reals>{Reals{{0.0, 5}}, Reals{{1.0, 5}}}, std::vector<double>{1, 3});
    ASSERT_TRUE(model.has_value());
    // The two entries are the active gene's length scale and the signal variance. The given noise
    // variance of 0 replaces the learned noise, so there is nothing to estimate for it.
    EXPECT_EQ(model->parameters.size(), 2u);  // no noise entry although the builder's noise is learned
    auto h = model->hyperparameters();
    EXPECT_DOUBLE_EQ(h.mean, 0.25);
    EXPECT_DOUBLE_EQ(h.length_scales[0], 0.5);
    // A fixed gene is reported with an infinite length scale, meaning that distance along it
    // counts for nothing; the -7 passed in is not handed back.
    EXPECT_EQ(h.length_scales[1], kInf);
    EXPECT_DOUBLE_EQ(h.signal_variance, 2.0);
    EXPECT_EQ(h.noise_variance, 0.0);
}

TEST(GpFit, IdenticalPointsFactorWithTheFirstJitter) {
    // Two equal points make the covariance [[1, 1], [1, 1]], which is singular, and there is no
    // noise to lift its diagonal. The factorization succeeds only once a jitter is added, and the
    // smallest step, 1e-10, is enough. With a scale of 1 the jitter is the same number in the
    // units of the values.
    auto b = builder({{0, 1}});
    b.hyperparameters = gp::Hyperparameters{2, {1}, 1, 0};
    auto model = b.fit(std::vector<Reals>{Reals{{0.5}}, Reals{{0.5}}}, std::vector<double>{1, 3});
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->offset, 2.0);
    EXPECT_EQ(model->scale, 1.0);
    EXPECT_EQ(model->jitter, 1e-10);
    EXPECT_EQ(model->jitter_in_value_units(), 1e-10);
}

TEST(GpFit, DegenerateDataStillFits) {
    auto b = builder({{0, 1}, {0, 1}});
    b.starts = 3;
    auto one = b.fit(std::vector<Reals>{Reals{{0.2, 0.3}}}, std::vector<double>{7});
    ASSERT_TRUE(one.has_value());
    // One value has no spread. The scale becomes 1 instead of 0, so standardizing (7 - 7) / 1
    // gives 0 and not NaN.
    EXPECT_EQ(one->scale, 1.0);
    EXPECT_EQ(one->values, std::vector<double>{0.0});
    auto same = b.fit(std::vector<Reals>{Reals{{0.2, 0.3}}, Reals{{0.8, 0.1}}, Reals{{0.5, 0.5}}},
                      std::vector<double>{4, 4, 4});
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->scale, 1.0);
    EXPECT_EQ(same->values, (std::vector<double>{0, 0, 0}));
    // All standardized values are 0, so the prediction is exactly the offset 4, with no rounding
    // to allow for, even away from the points.
    EXPECT_EQ(same->predict(std::vector<double>{0.9, 0.9}).first, 4.0);
}

TEST(GpFit, InterpolatesTrainingPointsAndIsDeterministic) {
    auto b = builder({{-2, 2}});
    b.starts = 4;
    b.seed = 11;
    std::vector<Reals> pts;
    std::vector<double> vals;
    for (int i = 0; i < 7; ++i) {
        // Seven evenly spaced points from -2 to 2, both ends included, 2/3 apart.
        double x = -2 + 4.0 * i / 6.0;
        pts.push_back(Reals{{x}});
        vals.push_back(std::sin(2 * x) + x);
    }
    auto m = b.fit(pts, vals);
    ASSERT_TRUE(m.has_value());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        auto [mu, var] = m->predict(pts[i].genes);
        EXPECT_NEAR(mu, vals[i], 1e-5);
        EXPECT_LT(var, 1e-6);
        // Near a training point the variance is a difference of almost equal numbers, so rounding
        // could push it below 0; callers who take its square root rely on this bound.
        EXPECT_GE(var, 0.0);
    }
    // Between points the model is uncertain, and far away it falls back to its prior.
    EXPECT_GT(m->predict(std::vector<double>{-1.8}).second, 0.0);
    // 1e6 is far outside the gene's bounds and must not be clamped to them: at x = 2 it would meet
    // a training point with almost no variance. Unclamped, the kernel vanishes and only the prior
    // is left, turned back into value units by the offset and the scale.
    auto [far_mu, far_var] = m->predict(std::vector<double>{1e6});
    EXPECT_NEAR(far_mu, m->offset + m->scale * m->mean, 1e-9);
    EXPECT_NEAR(far_var, m->scale * m->scale * m->signal_variance, 1e-9);

    // Equality is exact on purpose: the same seed has to give the same starts and the same optimum
    // to the last bit.
    auto again = b.fit(pts, vals);
    EXPECT_EQ(again->parameters, m->parameters);
    EXPECT_EQ(again->weights, m->weights);
    EXPECT_EQ(again->log_likelihood, m->log_likelihood);
    // Dividing 7 values by the scale multiplies their density by scale^7, so the likelihood of the
    // original values is lower by 7 * ln(scale).
    EXPECT_EQ(m->log_marginal_likelihood(), m->log_likelihood - 7 * varnexis::math::ln(m->scale));
}

TEST(GpFit, LearnedNoiseStaysInItsBox) {
    auto b = builder({{0, 1}});
    b.noise = gp::Noise::learned(0.5);
    b.starts = 2;
    std::vector<Reals> pts{Reals{{0.1}}, Reals{{0.4}}, Reals{{0.6}}, Reals{{0.9}}};
    auto m = b.fit(pts, std::vector<double>{1, -1, 2, 0});
    ASSERT_TRUE(m.has_value());
    // The noise is searched as a logarithm, and the exponential of a bound's logarithm can land a
    // rounding step outside the box, hence the slack of 1e-12.
    EXPECT_GE(m->noise_variance, 0.5 * (1 - 1e-12));
    EXPECT_LE(m->noise_variance, 1.0 * (1 + 1e-12));
    auto box = gp::parameter_box(1, gp::Noise::learned(0.5));
    EXPECT_EQ(box.defaults.back(), varnexis::math::ln(0.5));
    // A previous vector of the wrong length is ignored; one of the right length is clamped.
    EXPECT_EQ(gp::initial_parameters(box, std::vector<double>{1.0}), box.defaults);
    // The box has three entries: length scale, signal variance and noise. 100 is cut to the
    // maximum and -5 is raised to the minimum, since it lies below ln(0.5), about -0.69; NaN
    // passes through unchanged.
    auto clamped = gp::initial_parameters(box, std::vector<double>{100, kNaN, -5});
    EXPECT_EQ(clamped[0], box.ranges[0].max);
    EXPECT_TRUE(std::isnan(clamped[1]));
    EXPECT_EQ(clamped[2], box.ranges[2].min);
}

TEST(GpLikelihood, GradientMatchesFiniteDifferences) {
    std::vector<double> pts{0.1, 0.2, 0.5, 0.9, 0.8, 0.4, 0.3, 0.7};  // 4 points, d = 2
    std::vector<double> y{0.5, -1.0, 1.2, -0.7};
    for (auto kernel : {gp::Kernel::Matern52, gp::Kernel::SquaredExponential}) {
        gp::Data data{gp::Noise::learned(0.01), pts, y, 4, 2, kernel};
        auto ws = gp::Workspace::make(4);
        // Logarithms of the hyperparameters, d + 2 = 4 entries with the noise last. exp(-3) is
        // about 0.05, which keeps the noise above its least value 0.01, so small steps stay inside
        // the range.
        std::vector<double> theta{-0.5, 0.3, 0.2, -3.0}, grad(4);
        data.log_likelihood(theta, ws, std::span<double>(grad));
        for (std::size_t k = 0; k < theta.size(); ++k) {
            auto up = theta, down = theta;
            up[k] += 1e-6;
            down[k] -= 1e-6;
            // A central difference: steps of 1e-6 to both sides, hence the division by 2e-6.
            // Without a span for the gradient the call gives the value alone, and the workspace is
            // reused from call to call. The tolerance grows with the derivative's size.
            double fd = (data.log_likelihood(up, ws, std::nullopt) - data.log_likelihood(down, ws, std::nullopt)) / 2e-6;
            EXPECT_NEAR(grad[k], fd, 1e-4 * (1 + std::fabs(fd))) << "kernel " << int(kernel) << " entry " << k;
        }
    }
}

TEST(GpPredict, GradientsMatchFiniteDifferencesAndFixedGenesAreInert) {
    auto b = builder({{0, 2}, {1, 1}, {-1, 1}});
    b.hyperparameters = gp::Hyperparameters{0.1, {0.7, 1, 0.9}, 1.5, 0.01};
    std::vector<Reals> pts{Reals{{0.2, 1, 0.5}}, Reals{{1.5, 1, -0.5}}, Reals{{1.0, 1, 0.0}}};
    auto m = b.fit(pts, std::vector<double>{1, 2, -1}).value();
    // Gradients have one entry per gene, fixed ones included, so gene 1 keeps its place and gets
    // 0.
    std::vector<double> x{0.8, 1, 0.3}, mg(3), vg(3);
    auto [mu, var] = m.predict_with_gradient(x, mg, vg);
    EXPECT_EQ(mg[1], 0.0);
    EXPECT_EQ(vg[1], 0.0);
    auto moved = x;
    moved[1] = 123;  // a fixed gene's entry has no influence
    EXPECT_EQ(m.predict(moved).first, mu);
    // The differences are taken in genes, not in unit coordinates. Gene 0 is 2 wide, so a gradient
    // that missed the division by the width would be off by a factor of 2.
    for (std::size_t g : {0u, 2u}) {
        auto up = x, down = x;
        up[g] += 1e-6;
        down[g] -= 1e-6;
        auto a = m.predict(up), c = m.predict(down);
        EXPECT_NEAR(mg[g], (a.first - c.first) / 2e-6, 1e-5);
        EXPECT_NEAR(vg[g], (a.second - c.second) / 2e-6, 1e-5);
    }
    EXPECT_GT(var, 0.0);
}

TEST(GpPredict, SingleSquaredExponentialPointFollowsTheFormula) {
    auto b = builder({{0, 1}});
    b.kernel = gp::Kernel::SquaredExponential;
    b.hyperparameters = gp::Hyperparameters{0, {0.5}, 1, 0};
    auto m = b.fit(std::vector<Reals>{Reals{{0.25}}}, std::vector<double>{3}).value();
    std::vector<double> u{0.75};
    // The squared distance in length scales: (0.75 - 0.25) / 0.5 = 1, so the kernel is the signal
    // variance times exp(-0.5), about 0.61. With bounds 0 and 1 the unit coordinate is the gene
    // itself.
    const double r2 = (0.5 / 0.5) * (0.5 / 0.5);
    auto [mu, var] = m.predict_unit(u);
    EXPECT_DOUBLE_EQ(mu, m.mean + m.weights[0] * m.signal_variance * std::exp(-r2 / 2));
    EXPECT_GE(var, 0.0);
}

TEST(GpPredict, AllGenesFixedPredictsTheSameEverywhere) {
    auto b = builder({{1, 1}, {2, 2}});
    auto m = b.fit(std::vector<Reals>{Reals{{1, 2}}, Reals{{1, 2}}}, std::vector<double>{1, 2});
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->dimension(), 0u);
    // Filled with 9 so that the zeros below prove the gradients were written and not merely left
    // alone.
    std::vector<double> mg(2, 9), vg(2, 9);
    auto a = m->predict_with_gradient(std::vector<double>{0, 0}, mg, vg);
    auto c = m->predict(std::vector<double>{5, -5});
    EXPECT_EQ(a, c);
    EXPECT_EQ(mg, (std::vector<double>{0, 0}));
    EXPECT_EQ(vg, (std::vector<double>{0, 0}));
}

TEST(GpPredictDeathTest, WrongLengthNamesTheGeneCount) {
    auto b = builder({{0, 1}, {0, 1}});
    auto m = b.fit(std::vector<Reals>{Reals{{0.5, 0.5}}}, std::vector<double>{1}).value();
    // A wrong number of genes is a programming error and ends the process with a message instead
    // of returning an error. GoogleTest runs suites whose names end in DeathTest first, so keep
    // that ending.
    EXPECT_DEATH(m.predict(std::vector<double>{0.5}), "a Gaussian process of 2 genes");
}

TEST(GpWithPoints, ConditionsWithoutRefittingAndReestimatesTheMean) {
    auto b = builder({{0, 1}});
    b.hyperparameters = gp::Hyperparameters{5, {0.3}, 1, 0};
    auto m = b.fit(std::vector<Reals>{Reals{{0.1}}, Reals{{0.9}}}, std::vector<double>{1, 2}).value();
    std::vector<double> extra_u{0.5}, extra_y{0.25};
    // Takes the new points as unit coordinates and returns a new model. Length scales and
    // parameters carry over without a search; the mean is computed anew from all three values.
    auto c = m.with_points(extra_u, extra_y);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->count, 3u);
    EXPECT_EQ(c->length_scales, m.length_scales);
    EXPECT_EQ(c->parameters, m.parameters);
    EXPECT_NE(c->mean, m.mean);  // least squares now, not the given mean
    // There is no noise, so the new model must pass through the added point; the value goes in and
    // comes out in the units of `predict_unit`.
    EXPECT_NEAR(c->predict_unit(extra_u).first, 0.25, 1e-6);
    EXPECT_EQ(m.count, 2u);  // the original is untouched
}
