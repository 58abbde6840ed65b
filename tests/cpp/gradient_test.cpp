// Gradient sources and the finite-difference stencil.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "gradient.hpp"

namespace {

using varnexis::Error;
using varnexis::engine::Provided;
using varnexis::genome::real::Real;
using varnexis::gradient::Gradients;
using varnexis::gradient::kCentralStep;
using varnexis::gradient::kForwardStep;
using varnexis::gradient::Stencil;
namespace compact = varnexis::compact;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Everything but the gradient flag keeps its default, so the tests vary just what the choice of
// gradient source depends on.
Provided with_gradient(bool g) {
    Provided p;
    p.gradient = g;
    return p;
}

// Only for errors that hold an InvalidSetting, because the result of get_if is dereferenced
// without a check.
std::string reason(const Error& e) { return e.get_if<varnexis::error::InvalidSetting>()->reason; }

// For settings that are expected to work. Tests of refusals call Stencil::make themselves to get
// at the error.
Stencil stencil(const Real& real, Gradients g) { return Stencil::make(real, g).value(); }

// Values of f at every stencil point, then the gradient.
template <class F>
std::vector<double> estimate(Stencil& s, std::vector<double> center, F f) {
    // The center has to be set before any point is written, since the points are laid out around
    // it.
    EXPECT_TRUE(s.set_center(center).has_value());
    std::vector<double> values, point(center.size());
    for (std::size_t k = 0; k < s.n_points(); ++k) {
        // The same buffer serves every point, so write_point must fill in all genes, including
        // those that were moved for the point before.
        EXPECT_TRUE(s.write_point(k, point).has_value());
        values.push_back(f(point));
    }
    // 99 is a filler that none of the expected gradients comes near. An entry that gradient left
    // unwritten would stand out, which matters for fixed genes that must be set to 0.
    std::vector<double> g(center.size(), 99.0);
    // The value at the center goes in as well, because forward and one-sided formulas measure
    // their differences from it.
    EXPECT_TRUE(s.gradient(values, g, f(center)).has_value());
    return g;
}

TEST(Gradients, AutoResolvesBySuppliedGradientAndForwardCost) {
    auto big = Real::uniform(20000, {-1.0, 1.0}).value();
    // Forward differences would need 20,000 evaluations here, beyond the limit of the automatic
    // choice, but a supplied gradient wins before any cost is counted.
    EXPECT_EQ(Gradients::automatic().resolve(with_gradient(true), big).value(), Gradients::supplied());

    // Fixed genes cost nothing: 10,000 variable genes plus fixed ones still fit.
    std::vector<varnexis::genome::real::Range> ranges(10000, {-1.0, 1.0});
    // A range whose two ends are equal fixes its gene. That makes 10,005 genes with 10,000
    // evaluations per gradient, exactly at the limit and still accepted.
    ranges.insert(ranges.end(), 5, {2.0, 2.0});
    auto at_limit = Real::make(ranges).value();
    EXPECT_EQ(Gradients::automatic().resolve(with_gradient(false), at_limit).value(), Gradients::forward());

    // One more gene that can vary brings the cost to 10,001, the number quoted in the message.
    ranges.push_back({0.0, 1.0});
    auto over = Real::make(ranges).value();
    auto e = Gradients::automatic().resolve(with_gradient(false), over).error();
    EXPECT_EQ(e.message(),
              "invalid setting `gradients`: the fitness function supplies no gradient, and forward differences "
              "would cost 10001 evaluations per gradient, above the 10000 of `Gradients::Auto`: supply the gradient "
              "(`Differentiable`, or `FitnessFunction::provides` and `evaluate_with`), or ask for finite differences "
              "explicitly (`Gradients::Forward` or `Gradients::Central`)");

    auto small = Real::uniform(2, {-1.0, 1.0}).value();
    // An explicit request for the supplied gradient is refused when there is none; it does not
    // quietly turn into finite differences.
    EXPECT_EQ(reason(Gradients::supplied().resolve(with_gradient(false), small).error()),
              "`Gradients::Supplied`, but the fitness function provides no gradient: supply it (`Differentiable`, or "
              "`FitnessFunction::provides` and `evaluate_with`), or use `Gradients::Auto` or finite differences");
    EXPECT_EQ(Gradients::supplied().resolve(with_gradient(true), small).value(), Gradients::supplied());
    // Explicit finite differences stay as asked even when a gradient is on offer.
    EXPECT_EQ(Gradients::central(1e-4).resolve(with_gradient(true), small).value(), Gradients::central(1e-4));
}

TEST(Gradients, StepMustBePositiveAndFinite) {
    auto real = Real::uniform(2, {-1.0, 1.0}).value();
    struct Case {
        double step;
        const char* shown;
    };
    // Negative zero is refused like zero, and the message keeps its sign. NaN and the infinities
    // fail the demand for a finite step.
    for (auto [step, shown] : {Case{0.0, "0"}, Case{-0.0, "-0"}, Case{-1e-3, "-0.001"}, Case{kNan, "NaN"},
                               Case{kInf, "inf"}, Case{-kInf, "-inf"}}) {
        std::string want = std::string("a finite-difference step must be finite and above 0, got ") + shown;
        // Resolving and building a stencil check the step separately, and both must give the same
        // reason, so a bad step is caught whichever is called first.
        for (auto g : {Gradients::forward(step), Gradients::central(step)}) {
            EXPECT_EQ(reason(g.resolve(with_gradient(false), real).error()), want) << g.debug();
            EXPECT_EQ(reason(Stencil::make(real, g).error()), want) << g.debug();
        }
    }
    // The smallest positive double is the edge of the allowed range: tiny steps are accepted and
    // kept as given, not rounded up.
    const double tiny = std::numeric_limits<double>::denorm_min();
    EXPECT_TRUE(Gradients::forward(tiny).resolve(with_gradient(false), real).has_value());
    EXPECT_EQ(stencil(real, Gradients::central(tiny)).step(), tiny);

    // A stencil has to know its formula, so the two choices that do not name a finite difference
    // are refused by name.
    EXPECT_EQ(reason(Stencil::make(real, Gradients::automatic()).error()),
              "a stencil needs finite differences, `Gradients::Forward` or `Gradients::Central`, got Auto");
    EXPECT_EQ(reason(Stencil::make(real, Gradients::supplied()).error()),
              "a stencil needs finite differences, `Gradients::Forward` or `Gradients::Central`, got Supplied");
    EXPECT_EQ(stencil(real, Gradients::forward()).step(), kForwardStep);
    EXPECT_EQ(stencil(real, Gradients::central()).step(), kCentralStep);
}

TEST(Gradients, StoredFormRoundTripsAndRefusesBadTags) {
    // The list has forms with and without an explicit step, as the stored form has to keep them
    // apart.
    for (auto g : {Gradients::automatic(), Gradients::supplied(), Gradients::forward(), Gradients::forward(1e-7),
                   Gradients::central(), Gradients::central(0.25)}) {
        auto bytes = compact::encode(g);
        compact::Reader r(bytes);
        EXPECT_EQ(Gradients::read(r).value(), g) << g.debug();
        // Reading must use up exactly the bytes that were written, or whatever is stored after the
        // value would be read from the wrong place.
        EXPECT_TRUE(r.rest().empty());
    }
    // Tag 2 stands for forward differences, and the 0 after it says that no step follows.
    EXPECT_EQ(compact::encode(Gradients::forward()), (std::vector<std::uint8_t>{2, 0}));
    // The tag 4 is unknown. In the second record the tag 3 is fine, but the byte after it may only
    // be 0 or 1.
    for (auto bad : {std::vector<std::uint8_t>{4}, std::vector<std::uint8_t>{3, 2}}) {
        compact::Reader r(bad);
        EXPECT_FALSE(Gradients::read(r).has_value());
    }
}

TEST(Stencil, NominalStepScalesWithTheCentre) {
    auto real = Real::uniform(2, {-1e4, 1e4}).value();
    auto s = stencil(real, Gradients::forward());
    ASSERT_TRUE(s.set_center(std::vector<double>{0.0, 1000.0}).has_value());
    // The step is multiplied by the larger of 1 and the size of the coordinate: 0 gives the plain
    // step, 1000 gives a thousand times as much. Without the floor of 1, a center at 0 would get
    // no step at all.
    EXPECT_EQ(s.offsets()[0].first, kForwardStep);
    EXPECT_EQ(s.offsets()[1].first, 1000 * kForwardStep);
    // Forward differences use one point per gene, so both halves of the pair hold the same value.
    EXPECT_EQ(s.points()[1].first, s.points()[1].second);

    auto c = stencil(real, Gradients::central());
    ASSERT_TRUE(c.set_center(std::vector<double>{0.0, 1000.0}).has_value());
    // A central pair lists the upper point first, then the lower one.
    EXPECT_EQ(c.offsets()[0], (Stencil::Pair{kCentralStep, -kCentralStep}));
    // Two points for each of the two genes.
    EXPECT_EQ(c.n_points(), 4u);
}

TEST(Stencil, BoundsTurnThePointsInward) {
    // Gene 0 sits at its upper bound, gene 1 has less room than the step on both
    // sides. Powers of two keep every offset exact.
    const double lo_room = std::ldexp(1.0, -32);
    auto real = Real::make({{-1.0, 2.0}, {0.0, 4 * lo_room}}).value();
    // Gene 0 has no room above. Gene 1 has one unit of 2^-32 below it and three above.
    std::vector<double> center{2.0, lo_room};
    const double h = 2 * kForwardStep;  // |x| = 2 scales the step

    auto f = stencil(real, Gradients::forward());
    ASSERT_TRUE(f.set_center(center).has_value());
    // The upward step would leave the range, so the same step is taken downwards.
    EXPECT_EQ(f.offsets()[0].first, -h);
    EXPECT_EQ(f.offsets()[1].first, 3 * lo_room);  // the whole of the larger room, upwards

    auto c = stencil(real, Gradients::central(std::ldexp(1.0, -10)));
    ASSERT_TRUE(c.set_center(center).has_value());
    // The step 2^-10 doubles to 2^-9 because the coordinate is 2. With no room above, both points
    // go down, one and two steps away.
    EXPECT_EQ(c.offsets()[0], (Stencil::Pair{-std::ldexp(1.0, -9), -std::ldexp(1.0, -8)}));
    // Neither side has room for a full step, so the larger room of three units is used, with one
    // point halfway and one at its end.
    EXPECT_EQ(c.offsets()[1], (Stencil::Pair{1.5 * lo_room, 3 * lo_room}));

    // The one-sided formulas still give the gradient: forward to first order,
    // the three-point rule exactly for a quadratic.
    auto quad = [](const std::vector<double>& x) { return 3 * x[0] * x[0] + 5 * x[1]; };
    auto gf = estimate(f, center, quad);
    // The slope of 3x^2 at 2 is 12. A forward difference of a quadratic is off by 3h, hence the
    // looser tolerance than for the three-point rule below.
    EXPECT_NEAR(gf[0], 12.0, 1e-6);
    // The offset for gene 1 is only about 7e-10. One rounding unit of a value near 12, roughly
    // 1.8e-15, divided by that would already shift the slope by 2.5e-6.
    EXPECT_NEAR(gf[1], 5.0, 1e-5);
    auto gc = estimate(c, center, quad);
    EXPECT_NEAR(gc[0], 12.0, 1e-9);
    EXPECT_NEAR(gc[1], 5.0, 1e-5);
}

TEST(Stencil, StepBelowHalfAnUlpStillMovesOneFloat) {
    const double hi = 1.0;
    // The two floats just under 1, so that the centers lie one and two floats from the bound.
    const double one_below = std::nextafter(hi, 0.0);
    const double two_below = std::nextafter(one_below, 0.0);
    auto real = Real::make({{0.0, hi}, {0.0, hi}}).value();
    // Forward differences step up into the tiny room: the realised point is the next float.
    auto f = stencil(real, Gradients::forward(1e-30));
    ASSERT_TRUE(f.set_center(std::vector<double>{one_below, two_below}).has_value());
    // Adding 1e-30 to a number near 1 changes nothing, and an unmoved point would make the formula
    // divide by zero. The point therefore goes to the next float, which for gene 0 is the bound
    // itself.
    EXPECT_EQ(f.points()[0].first, hi);
    EXPECT_EQ(f.points()[1].first, one_below);
    EXPECT_GT(f.offsets()[0].first, 0.0);
    EXPECT_GT(f.offsets()[1].first, 0.0);

    // A centre exactly at the bound with a large step goes down, and never to 0.
    auto g = stencil(real, Gradients::forward(1e-300));
    ASSERT_TRUE(g.set_center(std::vector<double>{hi, 0.0}).has_value());
    // There is no float above 1 within the range, so the point is the nearest one below.
    EXPECT_EQ(g.points()[0].first, one_below);
    // Near 0 floats are dense enough for 1e-300 to be a real move, so it is kept unchanged.
    EXPECT_EQ(g.points()[1].first, 1e-300);
}

TEST(Stencil, MergedCentralPointsFallBackToForward) {
    // One float of room above, none below: both central points land on the same float.
    const double up = std::nextafter(1.0, 2.0);
    auto real = Real::make({{1.0, up}}).value();
    auto c = stencil(real, Gradients::central());
    auto g = estimate(c, {1.0}, [](const std::vector<double>& x) { return x[0] == 1.0 ? 0.0 : 1.0; });
    // With equal points the spread between them is 0, so the usual central quotient cannot be
    // used.
    EXPECT_EQ(c.offsets()[0].first, c.offsets()[0].second);
    // The fallback divides the rise from the center by the one offset: the function goes from 0 to
    // 1 over 2^-52, which gives 2^52.
    EXPECT_EQ(g[0], 1.0 / (up - 1.0));
}

TEST(Stencil, FixedGenesStayAndGetZero) {
    auto real = Real::make({{3.0, 3.0}, {-1.0, 1.0}, {7.0, 7.0}}).value();
    auto c = stencil(real, Gradients::central());
    std::vector<double> center{3.0, 0.5, 7.0};
    ASSERT_TRUE(c.set_center(center).has_value());
    std::vector<double> point(3);
    for (std::size_t k = 0; k < c.n_points(); ++k) {
        ASSERT_TRUE(c.write_point(k, point).has_value());
        // No point may move a fixed gene, whichever gene it is meant to probe.
        EXPECT_EQ(point[0], 3.0);
        EXPECT_EQ(point[2], 7.0);
    }
    auto g = estimate(c, center, [](const std::vector<double>& x) { return x[0] * x[1] * x[1] + x[2]; });
    // The function does depend on the fixed genes, with slopes 0.25 and 1, yet they get 0 because
    // they cannot move. For gene 1 the slope is 2 * 3 * 0.5 = 3.
    EXPECT_EQ(g[0], 0.0);
    EXPECT_NEAR(g[1], 3.0, 1e-8);
    EXPECT_EQ(g[2], 0.0);
}

TEST(Stencil, RefusesMisfitsAndKeepsItsState) {
    auto real = Real::uniform(3, {-1.0, 1.0}).value();
    auto s = stencil(real, Gradients::forward());
    std::vector<double> point(3), g(3);
    // The number of points is known from the genes alone, so the message can give it before a
    // center exists.
    EXPECT_EQ(s.write_point(0, point).error().message(), "invalid genome: no point 0 of a stencil with 3 points and no center");
    // The count of values is right here. What is lacking is the center, and the call must still be
    // refused.
    EXPECT_EQ(s.gradient(std::vector<double>{1, 2, 3}, g, 0.0).error().message(),
              "invalid genome: the gradient needs a value per gene, 3, got 3, and the stencil has no center");

    ASSERT_TRUE(s.set_center(std::vector<double>{0.1, 0.2, 0.3}).has_value());
    // Kept to show that a refused center leaves the earlier one and its points untouched, not half
    // replaced.
    auto before = s;
    auto e = s.set_center(std::vector<double>{0.1, 0.2}).error();
    EXPECT_EQ(e.message(), "invalid genome: the stencil is for 3 genes, the center has 2");
    EXPECT_EQ(s, before);

    // Points are numbered from 0, so 3 is the first index out of range.
    EXPECT_EQ(s.write_point(3, point).error().message(), "invalid genome: no point 3 of a stencil with 3 points");
    std::vector<double> short_point(2);
    EXPECT_EQ(s.write_point(0, short_point).error().message(), "invalid genome: a point of the stencil has 3 genes, got 2");
    // One value too few and one too many. This mismatch has its own error type with both counts,
    // so callers can tell it from a wrongly sized buffer.
    for (std::size_t n : {2u, 4u}) {
        auto err = s.gradient(std::vector<double>(n, 1.0), g, 0.0).error();
        ASSERT_TRUE(err.is<varnexis::error::FitnessCount>());
        EXPECT_EQ(err.get_if<varnexis::error::FitnessCount>()->expected, 3u);
        EXPECT_EQ(err.get_if<varnexis::error::FitnessCount>()->got, n);
    }
    std::vector<double> short_g(2);
    EXPECT_EQ(s.gradient(std::vector<double>{1, 2, 3}, short_g, 0.0).error().message(),
              "invalid genome: the gradient needs a value per gene, 3, got 2");
}

TEST(Stencil, StoredFormKeepsCentreAndPointsAndRefusesInconsistentRecords) {
    auto real = Real::make({{-1.0, 1.0}, {2.0, 2.0}, {0.0, 5.0}}).value();
    auto s = stencil(real, Gradients::central(1e-4));
    // The first round stores a stencil without a center. The center set at its end makes the
    // second round store one with points, among them a fixed gene and a gene at its upper bound.
    for (int round = 0; round < 2; ++round) {
        auto bytes = compact::encode(s);
        compact::Reader r(bytes);
        auto back = Stencil::read(r).value();
        EXPECT_EQ(back, s);
        EXPECT_TRUE(r.rest().empty());
        ASSERT_TRUE(s.set_center(std::vector<double>{0.5, 2.0, 5.0}).has_value());
    }
    // A point list that disagrees with the variable genes is refused, not trusted.
    compact::Writer w;
    w.boolean(false);
    w.f64(1e-8);
    // The range from 0 to 1 has width, so its gene can vary and has to be matched by the lists
    // further down.
    w.usize(1);
    w.f64(0.0);
    w.f64(1.0);
    w.usize(1);
    w.u64(0);
    w.f64s(std::vector<double>{});
    w.usize(0);
    w.usize(0);
    auto bytes = std::move(w).take();
    compact::Reader r(bytes);
    EXPECT_FALSE(Stencil::read(r).has_value());
}

}  // namespace
