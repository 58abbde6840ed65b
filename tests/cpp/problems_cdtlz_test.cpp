/*
 * Checks the constrained DTLZ problems: which ones the catalogue lists for a number of objectives,
 * which constructor arguments abort, and whether constraint values and optimal fronts agree. A
 * constraint value of 0 or less means satisfied, and the violation adds up the positive ones. The
 * front tests feed generated points back into the constraint values, so the two computations check
 * each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "multi/problems/cdtlz.hpp"

namespace mp = varnexis::multi::problems;
namespace cd = varnexis::multi::problems::cdtlz;
using mp::Front;
using mp::Point;
using varnexis::genome::real::Reals;

namespace {

Reals uniform(std::size_t n, double v) { return Reals{std::vector<double>(n, v)}; }

template <std::size_t M>
std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& p : cd::all<M>()) out.emplace_back(p->name());
    return out;
}

TEST(Cdtlz, CatalogueParts) {
    EXPECT_EQ(names<3>(), (std::vector<std::string>{"C1-DTLZ1", "C1-DTLZ3", "C2-DTLZ2", "convex C2-DTLZ2",
                                                    "C3-DTLZ1", "C3-DTLZ4"}));
    // C1-DTLZ3 drops out here; its plain constructor aborts for four objectives because it has no
    // radius for them.
    EXPECT_EQ(names<4>(), (std::vector<std::string>{"C1-DTLZ1", "C2-DTLZ2", "C3-DTLZ1", "C3-DTLZ4"}));
    const auto five = cd::all<5>();
    ASSERT_EQ(five.size(), 6u);
    const std::vector<std::size_t> sizes{9, 14, 14, 14, 9, 9};
    for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(five[i]->real().size(), sizes[i]) << i;
    // Entry 4 has one constraint per objective, entry 1 a single one regardless of the objectives.
    EXPECT_EQ(five[4]->constraint_count(), 5u);
    EXPECT_EQ(five[1]->constraint_count(), 1u);
}

TEST(Cdtlz, ConstructorChecks) {
    EXPECT_DEATH(cd::C1Dtlz3<4>(20), "C1-DTLZ3 has no radius for 4 objectives in the paper: use with_radius");
    EXPECT_DEATH(cd::ConvexC2Dtlz2<2>(20),
                 "convex C2-DTLZ2 has no radius for 2 objectives in the paper: use with_radius");
    // Both zeros fail the strict bound. NaN compares false with everything, so a test for r <= 0
    // alone would let it pass.
    for (double r : {0.0, -0.0, double(NAN), double(INFINITY), -1.0})
        EXPECT_DEATH(cd::C2Dtlz2<3>::with_radius(12, r), "C2-DTLZ2 needs a finite radius above 0") << r;
    // With both arguments wrong the radius is reported, so it is checked before the number of
    // variables.
    EXPECT_DEATH(cd::C2Dtlz2<3>::with_radius(1, 0.0), "C2-DTLZ2 needs a finite radius above 0");
    EXPECT_DEATH(cd::C2Dtlz2<3>::with_radius(1, 0.5), "DTLZ2 needs at least as many variables as objectives");
    EXPECT_DEATH(cd::C1Dtlz3<3>::with_radius(12, NAN), "C1-DTLZ3 needs a finite radius above 0");
    EXPECT_DEATH(cd::C3Dtlz4<3>(2), "DTLZ4 needs at least as many variables as objectives");
    EXPECT_DEATH(cd::C1Dtlz1<3>(2), "DTLZ1 needs at least as many variables as objectives");
    // The smallest positive double is still accepted: the bound is 0 itself, with no margin.
    EXPECT_EQ(cd::C2Dtlz2<3>::with_radius(12, std::numeric_limits<double>::denorm_min()).radius(),
              std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(cd::C2Dtlz2<3>(12).radius(), 0.4);
}

TEST(Cdtlz, ConstraintValues) {
    {
        cd::C1Dtlz1<2> p(6);
        auto e = p.evaluate(uniform(6, 0.5));
        EXPECT_EQ(e.objectives, (Point<2>{0.25, 0.25}));
        // 0.5 + 0.25 / 0.6 - 1 is about -0.083, satisfied, hence no violation. The expected side
        // repeats the order of operations so that exact equality can hold.
        EXPECT_EQ(p.constraints(uniform(6, 0.5)).inequalities[0], (2 * 0.25 + 0.25 / 0.6) - 1);
        EXPECT_EQ(e.violation, 0.0);
    }
    {
        cd::C3Dtlz1<2> p(6);
        // The same point, on the front of plain DTLZ1, breaks both constraints by 0.25, which add
        // up to 0.5.
        EXPECT_EQ(p.constraints(uniform(6, 0.5)).inequalities, (std::vector<double>{0.25, 0.25}));
        EXPECT_EQ(p.evaluate(uniform(6, 0.5)).violation, 0.5);
    }
    {
        auto p = cd::C1Dtlz3<2>::with_radius(6, 3);
        // With s the squared length, the value is (16 - s)(s - 9) for radius 3: 6 * 1 = 6 at s =
        // 10, so infeasible. At s = 1 it is 15 * -8 = -120, feasible again.
        EXPECT_EQ(p.values(Point<2>{1, 3}), (std::array<double, 1>{6}));  // squared length 10
        EXPECT_EQ(p.values(Point<2>{1, 0})[0], 15.0 * (1 - 9));
    }
    {
        cd::C2Dtlz2<3> p(12);
        const double r2 = 0.4 * 0.4;
        // The point is itself a corner, so its distance is 0 and only minus the squared radius,
        // -0.16, remains.
        EXPECT_EQ(p.values(Point<3>{1, 0, 0})[0], -r2);
        const double c = 1 / std::sqrt(3.0);
        EXPECT_NEAR(p.values(Point<3>{c, c, c})[0], -r2, 1e-15);
        // Far from every corner and the centre: infeasible.
        const Point<3> off{0.9, 0.43588989435406733, 0};
        EXPECT_GT(p.values(off)[0], 0);
    }
    EXPECT_TRUE(mp::boxed<3>(cd::C3Dtlz4<3>(7))->evaluate(Reals{{NAN, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}}).is_failed());
}

TEST(Cdtlz, Fronts) {
    EXPECT_EQ(cd::C3Dtlz1<3>::front(10).size(), 10u);
    // Lattices for three objectives hold 10 and then 15 points, so a request for 11 is rounded up
    // to the next full one.
    EXPECT_EQ(cd::C3Dtlz1<3>::front(11).size(), 15u);
    // Asking for no points yields a front that is present but empty, not a missing one.
    for (const auto& p : cd::all<3>()) EXPECT_EQ(p->optimal_front(0), Front<3>{}) << p->name();

    auto c3 = cd::C3Dtlz1<2>::front(2);
    EXPECT_EQ(c3, (Front<2>{{0, 1}, {1, 0}}));
    // The C3 fronts lie on the boundary of their most binding constraint.
    for (const auto& f : cd::C3Dtlz4<3>::front(30)) {
        // A largest value of 0 says two things at once: the point is feasible, and it cannot move
        // closer without breaking a constraint.
        auto v = cd::C3Dtlz4<3>::values(f);
        EXPECT_NEAR(*std::max_element(v.begin(), v.end()), 0.0, 1e-12);
    }
    EXPECT_EQ(cd::C3Dtlz4<3>::front(3).front(), (Point<3>{0, 0, 2}));
    cd::C2Dtlz2<2> c2(11);
    auto two = *c2.optimal_front(20);
    ASSERT_EQ(two.size(), 20u);
    // Infeasible lattice points have to be left out, yet the requested 20 must still be reached.
    for (const auto& f : two) EXPECT_LE(c2.values(f)[0], 0.0);
    cd::ConvexC2Dtlz2<3> convex(12);
    auto three = *convex.optimal_front(20);
    EXPECT_GE(three.size(), 20u);
    for (const auto& f : three) EXPECT_LE(convex.values(f)[0], 0.0);
}

// C1-DTLZ3's objectives have squared lengths of 1 or more: below radius 1 the
// unit sphere is infeasible (violation 11.25 at radius 0.5) and the front is
// DTLZ3's scaled by 4, the least feasible length. (radius, scale)
TEST(Cdtlz, C1Dtlz3FrontFollowsTheRadius) {
    // Radius 1 is the switch: there 15 * (1 - 1) = 0 is just feasible, while the next double below
    // it already needs scale 4. The square of 1e-300 underflows to 0 and must give the same
    // answer.
    const std::pair<double, double> cases[] = {
        {0.5, 4.0}, {std::nextafter(1.0, 0.0), 4.0}, {1e-300, 4.0}, {1.0, 1.0}, {9.0, 1.0}, {3.0, 1.0}};
    const Front<3> unit = mp::dtlz::spherical_front<3>(30);
    for (auto [radius, scale] : cases) {
        SCOPED_TRACE(radius);
        const auto p = cd::C1Dtlz3<3>::with_radius(12, radius);
        Front<3> expected = unit;
        for (auto& q : expected)
            for (double& v : q) v = v * scale;
        EXPECT_EQ(*p.optimal_front(30), expected);
        EXPECT_EQ(*p.nadir_point(), (Point<3>{scale, scale, scale}));
        EXPECT_EQ(*p.ideal_point(), (Point<3>{0, 0, 0}));
    }
    EXPECT_EQ(cd::C1Dtlz3<3>::with_radius(12, 0.5).values(Point<3>{1, 0, 0})[0], 15.0 * (1 - 0.25));
}

// Asked for more points than the largest lattice within the 2^24 cap holds,
// the search still examines that lattice: with a radius this small only the
// corners of C2-DTLZ2's front are feasible.
TEST(Cdtlz, FrontBeyondTheLatticeCap) {
    const auto p = cd::C2Dtlz2<3>::with_radius(12, 1e-9);
    // Three points come back for millions requested, so callers cannot rely on receiving the
    // number they ask for.
    for (std::uint64_t n : {std::uint64_t{1} << 24, (std::uint64_t{1} << 24) - 1})
        EXPECT_EQ(*p.optimal_front(n), (Front<3>{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}})) << n;
}

}  // namespace
