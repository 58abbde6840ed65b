/*
 * Pins down the 24 CEC 2006 constrained problems. suite builds them in catalogue order with their
 * expected counts, and the tests walk that list through the common boxed interface, checking
 * descriptions, bounds, values at the stored optima, extra outputs and surplus genes. Other tests
 * use the concrete classes to vary the equality tolerance or to provoke aborts. An equality h adds
 * only the part of |h| above the tolerance to the violation, an inequality its positive part.
 * Several tables are matched to suite by position, so its order must not change.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "problems/cec2006.hpp"
#include "problems/problem.hpp"

namespace vp = varnexis::problems;
namespace g6 = varnexis::problems::cec2006;
using varnexis::engine::extras::Extras;
using varnexis::genome::real::Reals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double t = g6::kTolerance;

Reals R(std::vector<double> g) { return Reals{std::move(g)}; }

// Plain == calls -0 and +0 equal and NaN different from itself. Comparing the bits tells the zeros
// apart and accepts identical NaNs.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// A boxed problem with the figures expected of it. It owns the problem through a unique_ptr and so
// can be moved but not copied.
struct Shape {
    std::unique_ptr<vp::DynProblem> problem;
    std::size_t genes, inequalities, equalities;
    bool optimum_tied_to_tolerance, proven;
};

// Wraps the concrete problem so that differing types fit into one list.
template <class P>
Shape shape(P p, std::size_t genes, std::size_t m, std::size_t e, bool tied, bool proven) {
    return {vp::boxed(std::move(p)), genes, m, e, tied, proven};
}

// Every problem with its figures, in catalogue order.
std::vector<Shape> suite() {
    // Filled by push_back because a braced list would have to copy its elements, which Shape does
    // not allow. The problems given t are exactly those with equalities.
    std::vector<Shape> v;
    v.push_back(shape(g6::G01(), 13, 9, 0, false, true));
    v.push_back(shape(g6::G02(), 20, 2, 0, false, false));
    v.push_back(shape(g6::G03(t), 10, 0, 1, false, true));
    v.push_back(shape(g6::G04(), 5, 6, 0, false, true));
    v.push_back(shape(g6::G05(t), 4, 2, 3, true, false));
    v.push_back(shape(g6::G06(), 2, 2, 0, false, true));
    v.push_back(shape(g6::G07(), 10, 8, 0, false, true));
    v.push_back(shape(g6::G08(), 2, 2, 0, false, true));
    v.push_back(shape(g6::G09(), 7, 4, 0, false, true));
    v.push_back(shape(g6::G10(), 8, 6, 0, false, true));
    v.push_back(shape(g6::G11(t), 2, 0, 1, false, true));
    v.push_back(shape(g6::G12(), 3, 1, 0, false, true));
    v.push_back(shape(g6::G13(t), 5, 0, 3, true, false));
    v.push_back(shape(g6::G14(t), 10, 0, 3, true, false));
    v.push_back(shape(g6::G15(t), 3, 0, 2, true, false));
    v.push_back(shape(g6::G16(), 5, 38, 0, false, false));
    v.push_back(shape(g6::G17(t), 6, 0, 4, true, false));
    v.push_back(shape(g6::G18(), 9, 13, 0, false, false));
    v.push_back(shape(g6::G19(), 15, 5, 0, false, false));
    v.push_back(shape(g6::G20(t), 24, 6, 14, true, false));
    v.push_back(shape(g6::G21(t), 7, 1, 5, true, false));
    v.push_back(shape(g6::G22(t), 22, 1, 19, true, false));
    v.push_back(shape(g6::G23(t), 9, 2, 4, true, false));
    v.push_back(shape(g6::G24(), 2, 2, 0, false, true));
    return v;
}

}  // namespace

TEST(Cec2006, DescribeThemselves) {
    auto problems = suite();
    ASSERT_EQ(problems.size(), 24u);
    for (std::size_t i = 0; i < problems.size(); ++i) {
        const auto& s = problems[i];
        const auto& p = *s.problem;
        SCOPED_TRACE(std::string(p.name()));
        EXPECT_EQ(p.name(), fmt::format("G{:02}", i + 1));
        EXPECT_TRUE(p.objective());
        EXPECT_EQ(p.real().size(), s.genes);
        EXPECT_EQ(p.reference(), g6::kReference);
        EXPECT_EQ(p.reference_url(), g6::kUrl);

        // Only the lengths are used. The point may lie outside the bounds, as for G04, whose first
        // gene starts at 78, because constraints does not test them.
        auto c = p.constraints(R(std::vector<double>(s.genes, 0.5)));
        EXPECT_EQ(c.inequalities.size(), s.inequalities);
        EXPECT_EQ(c.equalities.size(), s.equalities);
        // Only problems without equalities hand out their inequality values.
        auto pr = p.provides();
        // G05, for instance, has two inequalities but reports none because of its three
        // equalities.
        EXPECT_EQ(pr.constraints, s.equalities == 0 ? s.inequalities : 0u);
        EXPECT_FALSE(pr.gradient);
        EXPECT_FALSE(pr.jacobian);

        auto o = p.optimum();
        ASSERT_TRUE(o);
        EXPECT_EQ(o->proven, s.proven);
        ASSERT_GE(o->solutions.size(), 1u);
        // Sizes are compared before the bounds of the same points are validated below.
        for (const auto& x : o->solutions) EXPECT_EQ(x.size(), s.genes);
        // The stored points lie inside the bounds.
        for (const auto& x : o->solutions) EXPECT_TRUE(p.real().validate(x).has_value());
    }
}

TEST(Cec2006, Bounds) {
    struct Case {
        std::unique_ptr<vp::DynProblem> p;
        std::vector<std::size_t> genes;  // 0-based
        // Paired with genes by index, so both lists need equal lengths. Only selected genes of a
        // problem are listed.
        std::vector<std::pair<double, double>> ranges;
    };
    // G14's lower bound is the smallest normal double: it keeps 0 * ln 0, which is NaN, out of the
    // allowed range. G22's gene 9 starts at 100.01 for a similar reason, as its logarithm is -inf
    // at 100.
    Case cases[] = {
        {vp::boxed(g6::G01()), {0, 8, 9, 11, 12}, {{0, 1}, {0, 1}, {0, 100}, {0, 100}, {0, 1}}},
        {vp::boxed(g6::G02()), {0, 19}, {{1.5e-154, 10}, {1.5e-154, 10}}},
        {vp::boxed(g6::G04()), {0, 1, 2, 4}, {{78, 102}, {33, 45}, {27, 45}, {27, 45}}},
        {vp::boxed(g6::G05(t)), {1, 2}, {{0, 1200}, {-0.55, 0.55}}},
        {vp::boxed(g6::G10()), {0, 2, 3}, {{100, 10000}, {1000, 10000}, {10, 1000}}},
        {vp::boxed(g6::G13(t)), {1, 2}, {{-2.3, 2.3}, {-3.2, 3.2}}},
        {vp::boxed(g6::G14(t)), {9}, {{2.2250738585072014e-308, 10}}},
        {vp::boxed(g6::G16()), {0, 4}, {{704.4148, 906.3855}, {25, 84.1988}}},
        {vp::boxed(g6::G17(t)), {3, 4, 5}, {{340, 420}, {-1000, 1000}, {0, 0.5236}}},
        {vp::boxed(g6::G18()), {7, 8}, {{-10, 10}, {0, 20}}},
        {vp::boxed(g6::G21(t)), {4, 5, 6}, {{6.3, 6.7}, {5.9, 6.4}, {4.5, 6.25}}},
        {vp::boxed(g6::G22(t)),
         {0, 3, 4, 7, 8, 9, 10, 11, 14, 15, 16, 21},
         {{0, 20000}, {0, 1000000}, {0, 40000000}, {100, 299.99}, {100, 399.99}, {100.01, 300}, {100, 400},
          {100, 600}, {0, 500}, {0.01, 300}, {0.01, 400}, {-4.7, 6.25}}},
        {vp::boxed(g6::G23(t)), {3, 8}, {{0, 200}, {0.01, 0.03}}},
        {vp::boxed(g6::G24()), {0, 1}, {{0, 3}, {0, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.p->name()));
        auto real = c.p->real();
        for (std::size_t k = 0; k < c.genes.size(); ++k) {
            EXPECT_EQ(real.bound(c.genes[k]).min, c.ranges[k].first) << "gene " << c.genes[k];
            EXPECT_EQ(real.bound(c.genes[k]).max, c.ranges[k].second) << "gene " << c.genes[k];
        }
    }
}

TEST(Cec2006, ValueAndViolationAtTheStoredPoints) {
    // The figures involving only +, - and * are exact consequences of the
    // operation orders; those involving sin, cos, ln, exp or pow are checked to
    // the digits the published optimum carries.
    struct Case {
        double value;
        double value_tolerance;  // 0: bit-exact
        // Tiny values here come from rounding at constraints that are exactly active at the
        // optimum. G20 is the exception, with a real violation of about 0.1438.
        double violation;
        double violation_tolerance;
    };
    // Row i belongs to entry i of suite, so the G01 to G24 order must match.
    const Case cases[24] = {
        {-15, 0, 0, 0},                                           // G01
        {-0.80361910412559, 2e-14, 0, 0},                         // G02
        {-1.0005001000100011, 0, 0, 0},                           // G03
        {-30665.538671783317, 0, 0, 0},                           // G04
        {5126.4967140071, 2e-9, 0, 1e-12},                        // G05
        {-6961.813875580139, 0, 0, 0},                            // G06
        {24.30620906817991, 0, 9.592326932761353e-14, 0},         // G07
        {-0.0958250414180359, 2e-16, 0, 0},                       // G08
        {680.630057374402, 2e-12, 4.440892098500626e-16, 0},      // G09
        {7049.24802052867, 2e-11, 0, 0},                          // G10
        {0.7499, 1e-15, 0, 0},                                    // G11
        {-1, 0, 0, 0},                                            // G12
        {0.053941514041898, 2e-15, 3.3196508692975857e-15, 0},    // G13
        {-47.7648884594915, 2e-13, 1.5322758253194513e-15, 0},    // G14
        {961.715022289961, 2e-12, 0, 0},                          // G15
        {-1.90515525853479, 2e-14, 0, 0},                         // G16
        {8853.533874806497, 0, 0, 0},                             // G17
        {-0.8660254037844387, 0, 0, 0},                           // G18
        {32.65559295024633, 0, 1.8e-15, 1e-16},                   // G19
        {0.204979400285636, 1e-15, 0.1438, 1e-4},                 // G20
        {193.72451007003497, 0, 1.1e-12, 1e-13},                  // G21
        {236.43097550400105, 0, 0, 0},                            // G22
        {-400.0550999999997, 0, 3.3e-15, 1e-16},                  // G23
        {-5.50801327159536, 0, 1.7e-13, 1e-14},                   // G24
    };
    auto problems = suite();
    for (std::size_t i = 0; i < 24; ++i) {
        const auto& p = *problems[i].problem;
        SCOPED_TRACE(std::string(p.name()));
        auto o = p.optimum();
        ASSERT_TRUE(o);
        // Only the first stored solution is evaluated against the table.
        auto f = p.evaluate(o->solutions[0]);
        const auto& c = cases[i];
        // A zero tolerance asks for equality to the last bit, so even reordering a sum inside such
        // a problem can fail the test.
        if (c.value_tolerance == 0)
            EXPECT_EQ(f.value(), c.value);
        else
            EXPECT_NEAR(f.value(), c.value, c.value_tolerance);
        if (c.violation_tolerance == 0)
            EXPECT_EQ(f.violation(), c.violation);
        else
            EXPECT_NEAR(f.violation(), c.violation, c.violation_tolerance);
        // The stored value agrees with the objective at the stored point, to
        // the digits it was published with (ten decimals for G20).
        double digits = p.name() == "G20" ? 1e-10 : std::max(1e-12, std::fabs(o->value) * 1e-12);
        EXPECT_NEAR(o->value, f.value(), digits);
    }
}

TEST(Cec2006, ConstraintValuesAtTheStoredPoints) {
    // Returns the constraint lists by value, so the temporary boxed problem may go at the end of
    // the calling statement.
    auto at_optimum = [](const vp::DynProblem& p) { return p.constraints(p.optimum()->solutions[0]); };
    auto g01 = at_optimum(*vp::boxed(g6::G01()));
    // The zeros are the constraints that hold the optimum in place; the three of -5 have room to
    // spare.
    EXPECT_EQ(g01.inequalities, (std::vector<double>{0, 0, 0, -5, -5, -5, 0, 0, 0}));
    EXPECT_EQ(at_optimum(*vp::boxed(g6::G04())).inequalities[0], 0.0);
    EXPECT_EQ(at_optimum(*vp::boxed(g6::G06())).inequalities, (std::vector<double>{0, 0}));
    auto g07 = at_optimum(*vp::boxed(g6::G07())).inequalities;
    // These two residues make up the whole violation in the value table: 5.684e-14 + 3.908e-14 =
    // 9.592e-14.
    EXPECT_EQ(g07[0], 5.684341886080802e-14);
    EXPECT_EQ(g07[2], 3.907985046680551e-14);
    EXPECT_EQ(at_optimum(*vp::boxed(g6::G02())).inequalities[0], -1.2878587085651816e-14);
    // Just below the tolerance, so the equality counts as met and adds nothing to the violation.
    EXPECT_EQ(at_optimum(*vp::boxed(g6::G03(t))).equalities[0], 9.99999999995449e-05);
    // The optimum uses up the tolerance on each equality, in one direction or the other, hence the
    // absolute value.
    for (double h : at_optimum(*vp::boxed(g6::G05(t))).equalities) EXPECT_NEAR(std::fabs(h), t, 1e-12);

    auto g16 = at_optimum(*vp::boxed(g6::G16())).inequalities;
    ASSERT_EQ(g16.size(), 38u);
    // k counts from 0 while the message counts from 1: these are g2 to g5 and g36.
    for (std::size_t k : {1, 2, 3, 4, 35}) EXPECT_EQ(g16[k], 0.0) << "g" << k + 1;
    // y16 sits exactly on its upper bound there.
    EXPECT_EQ(g6::G16::chain(g6::G16().optimum()->solutions[0]).y[16], 140000.0);

    // G20's published point is infeasible through g1 alone.
    auto g20 = at_optimum(*vp::boxed(g6::G20(t)));
    EXPECT_NEAR(g20.inequalities[0], 0.1438, 1e-4);
    // The bound of 3e-18 only allows for rounding; together with the equalities within tolerance
    // this leaves g1 as the sole contribution.
    for (std::size_t k = 1; k < 6; ++k) EXPECT_LE(g20.inequalities[k], 3e-18);
    for (double h : g20.equalities) EXPECT_LE(std::fabs(h), t);
}

TEST(Cec2006, ComputedOptima) {
    // G03: the sphere of radius sqrt(1 + t).
    auto g03 = g6::G03(t).optimum();
    ASSERT_TRUE(g03);
    // Ten equal genes on that sphere are sqrt(1.0001 / 10) = 0.31624..., and the optimum is
    // -(1.0001)^5. The last digits differ from the evaluated value in the earlier table because
    // the closed form rounds differently from the product over the genes.
    EXPECT_EQ(g03->solutions[0].genes, std::vector<double>(10, 0.3162435770098738));
    EXPECT_EQ(g03->value, -1.0005001000100004);
    EXPECT_TRUE(g03->proven);
    // Zero, negative and NaN tolerances all give the optimum of the exact equality, with genes
    // sqrt(0.1) and value -1.
    for (double tol : {0.0, -1.0, kNaN}) {
        auto o = g6::G03(tol).optimum();
        EXPECT_EQ(o->solutions[0].genes, std::vector<double>(10, std::sqrt(0.1)));
        EXPECT_EQ(o->value, -1.0);
    }

    struct Case {
        double tolerance;
        std::vector<std::vector<double>> points;
        double value;
    };
    // For a tolerance d below 0.5, x2 stays 0.5 and x1^2 = 0.5 - d, so the value is 0.75 - d:
    // 0.7499 for t. At 0.5 the two mirrored points meet at x1 = 0 and only one is returned. From 1
    // on, x2 = 1 is within reach and the value is 0, however large d becomes.
    const Case cases[] = {
        {t, {{-0.7070360669725414, 0.5}, {0.7070360669725414, 0.5}}, 0.7499},
        {0, {{-0.7071067811865476, 0.5}, {0.7071067811865476, 0.5}}, 0.75},
        {kNaN, {{-0.7071067811865476, 0.5}, {0.7071067811865476, 0.5}}, 0.75},
        {0.5, {{0, 0.5}}, 0.25},
        {1, {{0, 1}}, 0},
        {7, {{0, 1}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tolerance);
        auto o = g6::G11(c.tolerance).optimum();
        ASSERT_TRUE(o);
        ASSERT_EQ(o->solutions.size(), c.points.size());
        for (std::size_t k = 0; k < c.points.size(); ++k) EXPECT_EQ(o->solutions[k].genes, c.points[k]);
        EXPECT_EQ(o->value, c.value);
        EXPECT_TRUE(o->proven);
    }
    // The computed point must also be feasible when evaluated: rounding x1 the wrong way would
    // leave a small violation.
    auto f = vp::boxed(g6::G11(t))->evaluate(R({-0.7070360669725414, 0.5}));
    EXPECT_EQ(f.value(), 0.7499);
    EXPECT_EQ(f.violation(), 0.0);
}

TEST(Cec2006, StoredOptimaOfEqualityProblemsHoldOnlyForTheCatalogueTolerance) {
    // make is a factory taking the tolerance, so one check serves classes of different types.
    auto check = [](auto make) {
        EXPECT_TRUE(make(t).optimum());
        // A larger tolerance removes the optimum as well, since the stored point need not be the
        // best one there. G03 and G11 differ: they compute theirs from the tolerance.
        for (double tol : {0.0, 0.001, kNaN}) EXPECT_FALSE(make(tol).optimum()) << tol;
    };
    check([](double x) { return g6::G05(x); });
    check([](double x) { return g6::G13(x); });
    check([](double x) { return g6::G14(x); });
    check([](double x) { return g6::G15(x); });
    check([](double x) { return g6::G17(x); });
    check([](double x) { return g6::G20(x); });
    check([](double x) { return g6::G21(x); });
    check([](double x) { return g6::G22(x); });
    check([](double x) { return g6::G23(x); });

    // Another tolerance still evaluates with it: |h2| of G13 at its stored
    // point exceeds 0.0001 slightly, and everything beyond 0 under tolerance 0.
    auto point = g6::G13(t).optimum()->solutions[0];
    auto h = g6::G13(t).constraints(point).equalities;
    // Without tolerance the violation is the plain sum of |h|, added in this order so that it
    // matches to the last bit.
    double all = std::fabs(h[0]) + std::fabs(h[1]) + std::fabs(h[2]);
    EXPECT_EQ(g6::G13(0).evaluate(point).violation, all);
    // Each |h| is below 0.001, so nothing is left over although the point itself is unchanged.
    EXPECT_EQ(g6::G13(0.001).evaluate(point).violation, 0.0);
}

TEST(Cec2006, EdgeCases) {
    struct Case {
        std::unique_ptr<vp::DynProblem> p;
        std::vector<double> genes;
        // A negative violation means that it is not checked for this case.
        double value, violation;  // NaN value: the invalid fitness
    };
    // G17 charges by steps: 299 at 30 gives 8970, but 300 goes at 31 and 100 at 29, so 9300 + 2900
    // = 12200; 200 at 30 gives 6000. G12 measures the squared distance to the nearest centre less
    // 0.0625: the zero genome is 3 away from (1, 1, 1), giving 2.9375, and the halfway point has
    // 0.25 - 0.0625 = 0.1875.
    Case cases[] = {
        // The product -0 of the zero genome reports as +0.
        {vp::boxed(g6::G03(t)), std::vector<double>(10, 0.0), 0.0, 1.0 - t},
        {vp::boxed(g6::G08()), {0, 4}, kNaN, 0},  // 0/0 on the bound x1 = 0
        {vp::boxed(g6::G12()), {5, 5, 5}, -1, 0},
        {vp::boxed(g6::G12()), {0, 0, 0}, -0.25, 2.9375},
        {vp::boxed(g6::G12()), {1.5, 1, 1}, -0.5575, 0.1875},  // halfway between two centres
        {vp::boxed(g6::G14(t)), {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, kNaN, 0},  // 0 * ln 0
        {vp::boxed(g6::G17(t)), {300, 100, 340, 340, 0, 0}, 12200, -1},
        {vp::boxed(g6::G17(t)), {0, 200, 340, 340, 0, 0}, 6000, -1},
        {vp::boxed(g6::G17(t)), {299, 0, 340, 340, 0, 0}, 8970, -1},
        {vp::boxed(g6::G18()), std::vector<double>(9, 0.0), 0.0, 0.0},
        {vp::boxed(g6::G19()), std::vector<double>(15, 0.0), 0.0, 108},
        {vp::boxed(g6::G20(t)), std::vector<double>(24, 0.0), kNaN, 0},
        {vp::boxed(g6::G24()), {0, 0}, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.p->name()) + " " + ::testing::PrintToString(c.genes));
        auto f = c.p->evaluate(R(c.genes));
        // NaN equals nothing, so it cannot be compared as a value. An invalid fitness carries
        // violation 0, which therefore must not be read as feasible without testing is_valid
        // first.
        if (std::isnan(c.value)) {
            EXPECT_FALSE(f.is_valid());
            EXPECT_EQ(f.violation(), 0.0);
            continue;
        }
        // Ordinary equality would accept -0 here, so the bits are compared instead.
        if (c.value == 0)
            EXPECT_TRUE(same_bits(f.value(), 0.0)) << f.value();
        else if (c.p->name() == "G12")
            EXPECT_NEAR(f.value(), c.value, 1e-15);
        else
            EXPECT_EQ(f.value(), c.value);
        if (c.violation >= 0) {
            EXPECT_EQ(f.violation(), c.violation);
        }
    }
    // The point is a centre, so its distance is 0 and minus the squared radius 0.25^2 remains.
    EXPECT_EQ(g6::G12().constraints(R({5, 5, 5})).inequalities[0], -0.0625);
    // These five sum to 108, the violation listed for the same genome above.
    EXPECT_EQ(g6::G19().constraints(R(std::vector<double>(15, 0.0))).inequalities,
              (std::vector<double>{15, 27, 36, 18, 12}));
    EXPECT_EQ(g6::G24().constraints(R({0, 0})).inequalities, (std::vector<double>{-2, -36}));
    for (double g : g6::G18().constraints(R(std::vector<double>(9, 0.0))).inequalities)
        EXPECT_TRUE(g == -1.0 || g == 0.0);

    // G14 on its positive lower bound stays finite.
    EXPECT_TRUE(std::isfinite(
        g6::G14(t).evaluate(R(std::vector<double>(10, 2.2250738585072014e-308))).value));

    // G20 with either half of the genome all 0 divides 0 by 0.
    std::vector<double> half(24, 1.0);
    // Zeroes the second twelve genes only; the first twelve stay at 1.
    for (std::size_t i = 12; i < 24; ++i) half[i] = 0;
    EXPECT_FALSE(vp::boxed(g6::G20(t))->evaluate(R(half)).is_valid());

    // G22 at x10 = 100 has ln 0 = -inf: infinitely infeasible but valid; below
    // 100 the logarithm is NaN.
    auto g22 = g6::G22(t).optimum()->solutions[0];
    // Gene 9 is x10. Both values tried are below its lower bound of 100.01, and evaluate takes
    // them without complaint, since keeping to the bounds is up to the caller.
    g22.genes[9] = 100;
    auto f = vp::boxed(g6::G22(t))->evaluate(g22);
    EXPECT_TRUE(f.is_valid());
    EXPECT_EQ(f.violation(), kInf);
    g22.genes[9] = 99;
    EXPECT_FALSE(vp::boxed(g6::G22(t))->evaluate(g22).is_valid());
}

TEST(Cec2006, EvaluateWithHandsOutInequalitiesOfProblemsWithoutEqualities) {
    for (const auto& s : suite()) {
        const auto& p = *s.problem;
        SCOPED_TRACE(std::string(p.name()));
        auto x = p.optimum()->solutions[0];
        x.genes[0] += 0.125;  // away from the optimum, so some values are positive
        auto plain = p.evaluate(x);
        // One slot more than the problem reports, filled with 7: the last one reveals a write past
        // the end, and the gradient buffer a write by problems that provide no gradient.
        std::vector<double> cv(p.provides().constraints + 1, 7.0), grad(x.size(), 7.0);
        std::span<double> cv_view(cv.data(), p.provides().constraints);
        auto f = p.evaluate_with(x, Extras{std::span<double>(grad), cv_view, std::nullopt});
        // Asking for extras must not change the result. Two NaNs count as equal even if their bits
        // differ.
        EXPECT_TRUE(same_bits(f.value(), plain.value()) || (std::isnan(f.value()) && std::isnan(plain.value())));
        EXPECT_TRUE(same_bits(f.violation(), plain.violation()));
        EXPECT_EQ(grad, std::vector<double>(x.size(), 7.0));
        EXPECT_EQ(cv.back(), 7.0);
        // Drops the guard slot so that the remaining length matches the number of inequalities.
        cv.pop_back();
        if (s.equalities == 0)
            EXPECT_EQ(cv, p.constraints(x).inequalities);
        else
            EXPECT_TRUE(cv.empty());
    }
    // Problems with equalities leave even a buffer they were not sized for untouched.
    std::vector<double> cv(3, 7.0);
    auto point = g6::G13(t).optimum()->solutions[0];
    (void)g6::G13(t).evaluate_with(point, Extras{std::nullopt, std::span<double>(cv), std::nullopt});
    EXPECT_EQ(cv, std::vector<double>(3, 7.0));
}

TEST(Cec2006, GenesBeyondTheProblemAreIgnored) {
    for (const auto& s : suite()) {
        const auto& p = *s.problem;
        SCOPED_TRACE(std::string(p.name()));
        auto x = p.optimum()->solutions[0];
        auto longer = x;
        // A NaN in the surplus gene would spread into the result if it were read, so equal bits
        // show that it was not.
        longer.genes.push_back(kNaN);
        auto a = p.evaluate(x), b = p.evaluate(longer);
        EXPECT_TRUE(same_bits(a.value(), b.value()));
        EXPECT_TRUE(same_bits(a.violation(), b.violation()));
    }
}

TEST(Cec2006DeathTest, CallerErrorsAbort) {
    // EXPECT_DEATH runs the call in a child process, so the abort does not end the test program.
    // One gene too few is already refused, while surplus genes are accepted.
    EXPECT_DEATH((void)g6::G09().evaluate(R(std::vector<double>(6, 1.0))),
                 "index out of range: G09 reads 7 genes, got 6");
    EXPECT_DEATH((void)g6::G20(t).constraints(R({1.0})), "index out of range: G20 reads 24 genes, got 1");
    // G01 has nine inequalities, so three slots cannot hold them and the call aborts instead of
    // filling part of the buffer.
    std::vector<double> cv(3);
    EXPECT_DEATH((void)g6::G01().evaluate_with(R(std::vector<double>(13, 1.0)),
                                               Extras{std::nullopt, std::span<double>(cv), std::nullopt}),
                 "a constraint buffer has a value per inequality");
}
