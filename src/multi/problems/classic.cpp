/*
 * Computes the objectives, inequality values and known trade-off fronts of small problems with two
 * or three objectives. The constrained problems return objectives and inequality values together
 * as Terms, where a value at or below zero is satisfied. Fronts with a formula are mostly written
 * as pieces over a parameter t from 0 to 1 and handed to pieces_front, while the TNK front is
 * sampled along its boundary and then filtered. Many front formulas are the objectives with the
 * optimal genes already substituted, so a change to an objective must be carried into its front,
 * ideal point and nadir point.
 */
#include "multi/problems/classic.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "error.hpp"
#include "math.hpp"
#include "work_meter.hpp"

namespace varnexis::multi::problems::classic {

namespace {

double sq(double v) noexcept { return v * v; }

Real ranges(std::initializer_list<genome::real::Range> list) {
    return expect(Real::make(list), "valid bounds");
}

// Point i of m at 2 i / (m - 1), the quotient added to itself.
double doubled_fraction(std::uint64_t i, std::uint64_t m) noexcept {
    // The guard covers m = 1, which would divide by zero, and m = 0, where m - 1 wraps to a huge
    // unsigned value. With m = 5, i = 1 gives 0.25 and so 0.5, and i = 4 gives 2.
    const double q = m >= 2 ? static_cast<double>(i) / static_cast<double>(m - 1) : 0.0;
    return q + q;
}

// g1 of TNK at angle theta on its boundary: r(theta).
double tnk_radius(double theta) noexcept { return std::sqrt(math::cos(16.0 * theta) * 0.1 + 1.0); }

// Shared by Srn::terms and two pieces of Srn::optimal_front, so both follow the same arithmetic.
Point<2> srn_objectives(double x1, double x2) noexcept {
    return {(sq(x1 - 2.0) + sq(x2 - 1.0)) + 2.0, 9.0 * x1 - sq(x2 - 1.0)};
}

}  // namespace

// ---------------------------------------------------------------------------
// Without constraints

Real Schaffer1::representation() const { return ranges({{-1000.0, 1000.0}}); }

Point<2> Schaffer1::evaluate(const Reals& genome) const {
    const double x = genome.genes[0];
    return {x * x, sq(x - 2.0)};
}

// Between x = 0 and x = 2 one square grows while the other shrinks, so that interval is the whole
// trade-off. Five points take x = 0, 0.5, 1, 1.5 and 2 and run from (0, 4) to (4, 0); one point
// gives (0, 4), and zero points give an empty front.
std::optional<Front<2>> Schaffer1::optimal_front(std::uint64_t points) const {
    Front<2> out;
    out.reserve(points);
    for (std::uint64_t i = 0; i < points; ++i) {
        const double x = doubled_fraction(i, points);
        out.push_back({x * x, sq(x - 2.0)});
    }
    return out;
}

Real Schaffer2::representation() const { return ranges({{-5.0, 10.0}}); }

Point<2> Schaffer2::evaluate(const Reals& genome) const {
    const double x = genome.genes[0];
    double f1;
    // The branches meet without a jump: f1 is -1 at x = 1, 1 at x = 3 and 0 at x = 4. Each test
    // relies on the earlier ones having failed, so their order matters.
    if (x <= 1.0)
        f1 = -x;
    else if (x <= 3.0)
        f1 = x - 2.0;
    else if (x <= 4.0)
        f1 = 4.0 - x;
    else
        f1 = x - 4.0;  // also where a NaN gene falls through
    return {f1, sq(x - 5.0)};
}

std::optional<Front<2>> Schaffer2::optimal_front(std::uint64_t points) const {
    // The first piece is x = t + 1 and the second x = t + 4. Genes between 2 and 4 are left out
    // because x = 4 scores (0, 1), which beats them; the first piece would itself reach the beaten
    // point (0, 9) at t = 1.
    const Piece pieces[] = {
        {[](double t) { return Point<2>{t - 1.0, sq(t - 4.0)}; }, false},
        {[](double t) { return Point<2>{t, sq(t - 1.0)}; }, true},
    };
    return pieces_front(pieces, points);
}

FonsecaFleming::FonsecaFleming(std::uint64_t variables) : variables_(variables) {
    // With no variables the centre 1 / sqrt(n) used by evaluate would be infinite.
    if (variables == 0) internal_error("FON needs at least 1 variable");
}

Real FonsecaFleming::representation() const { return varnexis::problems::uniform_real(variables_, -4.0, 4.0); }

Point<2> FonsecaFleming::evaluate(const Reals& genome) const {
    // Scaling by the gene count keeps the extremes independent of it. With 4 genes c is 0.5; all
    // genes at 0.5 give minus = 0 and plus = 4 * 1 = 4.
    const double c = 1.0 / std::sqrt(static_cast<double>(genome.genes.size()));
    // Negative zero is the exact identity of addition: adding any x to it yields x, even when x is
    // itself -0.0.
    double minus = -0.0, plus = -0.0;
    for (double x : genome.genes) {
        minus += sq(x - c);
        plus += sq(x + c);
    }
    return {1.0 - math::exp(-minus), 1.0 - math::exp(-plus)};
}

std::optional<Front<2>> FonsecaFleming::optimal_front(std::uint64_t points) const {
    Front<2> out;
    out.reserve(points);
    for (std::uint64_t i = 0; i < points; ++i) {
        // The optimal genomes have all genes equal to s * c with s running from 1 to -1, which
        // turns the two sums into (s - 1)^2 and (s + 1)^2 whatever the gene count. Three points
        // give s = 1, 0, -1, so the middle one is about (0.632, 0.632).
        const double s = 1.0 - doubled_fraction(i, points);
        out.push_back({1.0 - math::exp(-sq(s - 1.0)), 1.0 - math::exp(-sq(s + 1.0))});
    }
    return out;
}

std::optional<Point<2>> FonsecaFleming::nadir_point() const {
    // Each objective is worst where the other is zero; there its sum is 4, as at the two ends of
    // the front.
    const double v = 1.0 - math::exp(-4.0);
    return Point<2>{v, v};
}

Kursawe::Kursawe(std::uint64_t variables) : variables_(variables) {
    // f1 sums over neighbouring pairs of genes, so a single variable would leave that sum empty.
    if (variables < 2) internal_error("KUR needs at least 2 variables");
}

Real Kursawe::representation() const { return varnexis::problems::uniform_real(variables_, -5.0, 5.0); }

Point<2> Kursawe::evaluate(const Reals& genome) const {
    const auto& x = genome.genes;
    double f1 = -0.0, f2 = -0.0;
    // Writing the test as i + 1 < size keeps an empty genome from wrapping size - 1 around. Three
    // genes give two terms, each -10 when both of its genes are zero.
    for (std::size_t i = 0; i + 1 < x.size(); ++i)
        f1 += math::exp(std::sqrt(x[i + 1] * x[i + 1] + x[i] * x[i]) * -0.2) * -10.0;
    // The absolute value keeps the fractional power defined for negative genes, while the cube
    // keeps its sign for the sine.
    for (double xi : x) f2 += math::sin(xi * xi * xi) * 5.0 + math::powf(std::fabs(xi), 0.8);
    return {f1, f2};
}

std::optional<Point<2>> Kursawe::ideal_point() const {
    const double n = static_cast<double>(variables_);
    // f1 has n - 1 pair terms of at least -10 each, and f2 is a sum of separate terms with one
    // lowest value per gene. For n = 3 this gives -20 and about -11.627.
    return Point<2>{(n - 1.0) * -10.0, n * -3.8757622790462816};
}

std::optional<Point<2>> Kursawe::nadir_point() const {
    const double n = static_cast<double>(variables_);
    // The factor is exp(-0.2 * sqrt(2) * 1.1527), the pair term when every gene sits near -1.1527,
    // where the f2 term is lowest. For n = 3 f1 is about -14.435 there. The f2 entry is its value
    // at the origin, where f1 is best.
    return Point<2>{((n - 1.0) * -10.0) * 0.7217731774519319, 0.0};
}

Real Poloni::representation() const { return ranges({{-kPi, kPi}, {-kPi, kPi}}); }

Point<2> Poloni::evaluate(const Reals& genome) const {
    const double x1 = genome.genes[0], x2 = genome.genes[1];
    // a1 and a2 are b1 and b2 taken at the genes (1, 2), so both differences vanish there and f1
    // reaches its minimum of 1. The two sets of coefficients must stay identical for that to hold.
    const double s1 = math::sin(1.0), c1 = math::cos(1.0), s2 = math::sin(2.0), c2 = math::cos(2.0);
    const double a1 = 0.5 * s1 - 2.0 * c1 + s2 - 1.5 * c2;
    const double a2 = 1.5 * s1 - c1 + 2.0 * s2 - 0.5 * c2;
    const double b1 = 0.5 * math::sin(x1) - 2.0 * math::cos(x1) + math::sin(x2) - 1.5 * math::cos(x2);
    const double b2 = 1.5 * math::sin(x1) - math::cos(x1) + 2.0 * math::sin(x2) - 0.5 * math::cos(x2);
    return {sq(a2 - b2) + (sq(a1 - b1) + 1.0), sq(x2 + 1.0) + sq(x1 + 3.0)};
}

Real Viennet1::representation() const { return ranges({{-2.0, 2.0}, {-2.0, 2.0}}); }

Point<3> Viennet1::evaluate(const Reals& genome) const {
    const double x1 = genome.genes[0], x2 = genome.genes[1];
    return {x1 * x1 + sq(x2 - 1.0), (sq(x2 + 1.0) + x1 * x1) + 1.0, (sq(x1 - 1.0) + x2 * x2) + 2.0};
}

std::optional<Front<3>> Viennet1::optimal_front(std::uint64_t points) const {
    // A request for zero points is raised to one. A triangular lattice with h divisions holds (h +
    // 1)(h + 2) / 2 points, so 7 requested points need h = 3 and yield 10.
    const std::uint64_t h = smallest_divisions<3>(std::max<std::uint64_t>(points, 1));
    Front<3> out = das_dennis<3>(h);
    // The minimisers of f1, f2 and f3, weighted by the lattice point.
    constexpr double v0[2] = {0.0, 1.0}, v1[2] = {0.0, -1.0}, v2[2] = {1.0, 0.0};
    interrupt::WorkMeter meter;
    for (auto& w : out) {
        // Each lattice point is replaced in place by its objectives, so both coordinates must be
        // computed before w is assigned. The weights (0.5, 0.5, 0) give the genes (0, 0) and the
        // objectives (1, 2, 3).
        const double x1 = v2[0] * w[2] + (v1[0] * w[1] + v0[0] * w[0]);
        const double x2 = v2[1] * w[2] + (v1[1] * w[1] + v0[1] * w[0]);
        w = evaluate(Reals{{x1, x2}});
        // A stopped call's front is discarded.
        if (meter.stop_requested(16)) break;
    }
    return out;
}

Real Viennet2::representation() const { return ranges({{-4.0, 4.0}, {-4.0, 4.0}}); }

Point<3> Viennet2::evaluate(const Reals& genome) const {
    const double x1 = genome.genes[0], x2 = genome.genes[1];
    return {sq(x2 + 1.0) / 13.0 + sq(x1 - 2.0) * 0.5 + 3.0,
            sq(x1 + x2 - 3.0) / 36.0 + sq(x2 - x1 + 2.0) * 0.125 - 17.0,
            sq(x1 + 2.0 * x2 - 1.0) / 175.0 + sq(2.0 * x2 - x1) / 17.0 - 13.0};
}

Real Viennet3::representation() const { return ranges({{-3.0, 3.0}, {-3.0, 3.0}}); }

Point<3> Viennet3::evaluate(const Reals& genome) const {
    const double x1 = genome.genes[0], x2 = genome.genes[1];
    // f1 and f3 depend on the genes only through this squared distance from the origin; f2 alone
    // tells directions apart.
    const double s = x2 * x2 + x1 * x1;
    return {0.5 * s + math::sin(s), sq(x1 - x2 + 1.0) / 27.0 + sq(3.0 * x1 - 2.0 * x2 + 4.0) * 0.125 + 15.0,
            math::exp(-s) * -1.1 + 1.0 / (s + 1.0)};
}

// ---------------------------------------------------------------------------
// With inequality constraints

Real Bnh::representation() const { return ranges({{-15.0, 30.0}, {-15.0, 30.0}}); }

Terms<2, 2> Bnh::terms(const Reals& genome) noexcept {
    const double x1 = genome.genes[0], x2 = genome.genes[1];
    // The first inequality keeps points inside the circle of radius 5 around (5, 0). The second
    // keeps them outside a circle around (8, -3) with squared radius 7.7, hence its reversed
    // signs.
    return {{4.0 * (x1 * x1) + 4.0 * (x2 * x2), sq(x1 - 5.0) + sq(x2 - 5.0)},
            {(x2 * x2 + sq(x1 - 5.0)) - 25.0, (7.7 - sq(x1 - 8.0)) - sq(x2 + 3.0)}};
}

std::optional<Front<2>> Bnh::optimal_front(std::uint64_t points) const {
    // Both genes move together from 0 to 5, the segment joining the minimisers of the two
    // objectives. It runs from (0, 50) to (200, 0), and the first inequality is exactly zero at
    // both ends.
    const Piece pieces[] = {{[](double t) {
                                 const double x = 5.0 * t;
                                 return Point<2>{8.0 * (x * x), 2.0 * sq(x - 5.0)};
                             },
                             true}};
    return pieces_front(pieces, points);
}

Real Srn::representation() const { return ranges({{-20.0, 20.0}, {-20.0, 20.0}}); }

Terms<2, 2> Srn::terms(const Reals& genome) noexcept {
    const double x1 = genome.genes[0], x2 = genome.genes[1];
    // The inequalities mean staying within radius 15 of the origin and on the side x1 <= 3 * x2 -
    // 10 of a line.
    return {srn_objectives(x1, x2), {(x2 * x2 + x1 * x1) - 225.0, (x1 - 3.0 * x2) + 10.0}};
}

std::optional<Front<2>> Srn::optimal_front(std::uint64_t points) const {
    // Where x1 = -2.5 meets the circle of radius 15.
    constexpr double kTop = 14.79019945774904;
    const Piece pieces[] = {
        {[](double t) {
             // Follows the line inequality at equality while x2 falls from 3.7 to 2.5, that is
             // from the genes (1.1, 3.7) to (-2.5, 2.5).
             const double x2 = t * -1.2 + 3.7;
             return srn_objectives(3.0 * x2 - 10.0, x2);
         },
         false},
        {[](double t) {
             // Here x1 stays at -2.5 and x2 climbs to the circle. The constants are that gene
             // substituted: (-2.5 - 2)^2 = 20.25 and 9 * -2.5 = -22.5.
             const double x2 = (kTop - 2.5) * t + 2.5;
             return Point<2>{(20.25 + sq(x2 - 1.0)) + 2.0, -22.5 - sq(x2 - 1.0)};
         },
         false},
        {[](double t) {
             // The last stretch follows the circle itself, by angle, from the end of the previous
             // piece to the point where f2 is lowest.
             const double a = math::atan2(kTop, -2.5);
             const double b = math::atan2(14.197356729147836, -4.840977370874673);
             const double theta = a + t * (b - a);
             return srn_objectives(15.0 * math::cos(theta), 15.0 * math::sin(theta));
         },
         true},
    };
    return pieces_front(pieces, points);
}

Real Tnk::representation() const { return ranges({{0.0, kPi}, {0.0, kPi}}); }

Terms<2, 2> Tnk::terms(const Reals& genome) noexcept {
    const double x1 = genome.genes[0], x2 = genome.genes[1];
    return {{x1, x2},
            {(0.1 * math::cos(16.0 * math::atan2(x1, x2)) + 1.0) - x1 * x1 - x2 * x2,
             (sq(x2 - 0.5) + sq(x1 - 0.5)) - 0.5}};
}

double Tnk::first_angle() noexcept {
    // The boundary point at angle 0 violates the second inequality and the one at 0.2 satisfies
    // it. The loop keeps lo on the violating side and hi on the satisfying side, so the returned
    // hi always satisfies the computed test.
    double lo = 0.0, hi = 0.2;
    for (;;) {
        const double mid = (hi + lo) * 0.5;
        // Once lo and hi are neighbouring doubles the midpoint rounds onto one of them and no
        // further progress is possible.
        if (lo >= mid || mid >= hi) break;
        const double r = tnk_radius(mid);
        const double v = sq(math::cos(mid) * r - 0.5) + sq(math::sin(mid) * r - 0.5) - 0.5;
        if (v > 0)
            lo = mid;
        else
            hi = mid;
        if (hi - lo <= 2.220446049250313e-16) break;
    }
    return hi;
}

std::optional<Point<2>> Tnk::ideal_point() const {
    const double a = first_angle();
    // The smallest x1 lies at the first feasible angle, about 0.0417, and symmetry gives x2 the
    // same minimum. nadir_point uses the cosine at the same angle, about 1.038.
    const double v = tnk_radius(a) * math::sin(a);
    return Point<2>{v, v};
}

std::optional<Point<2>> Tnk::nadir_point() const {
    const double a = first_angle();
    const double v = tnk_radius(a) * math::cos(a);
    return Point<2>{v, v};
}

std::optional<Front<2>> Tnk::optimal_front(std::uint64_t points) const {
    const double start = first_angle();
    // 16 times the mirrored angle differs from -16 * theta by whole turns, so the feasible range
    // ends as far before a right angle as it starts after zero.
    const double end = 1.5707963267948966 - start;
    std::uint64_t samples = std::max<std::uint64_t>(20 * points, 100000);
    Front<2> front;
    interrupt::WorkMeter meter;
    for (;;) {
        Front<2> kept;
        for (std::uint64_t i = 0; i < samples; ++i) {
            // A stopped call's front is discarded: it may end short.
            if (meter.stop_requested(8)) break;
            const double q = samples >= 2 ? static_cast<double>(i) / static_cast<double>(samples - 1) : 0.0;
            const double theta = (end - start) * q + start;
            const double r = tnk_radius(theta);
            const double c = r * math::cos(theta), s = r * math::sin(theta);
            // The small tolerance keeps the two end angles, which sit on the edge of the second
            // inequality, from being lost to rounding.
            if (sq(c - 0.5) + sq(s - 0.5) - 0.5 <= 1e-12) kept.push_back({s, c});
        }
        // A stopped sampling may have kept nothing to spread, and its sort
        // would only delay the interrupt.
        if (interrupt::stopped()) return kept;
        // The boundary is wavy, so feasible samples can still be dominated and must be filtered.
        // If fewer than points survive, the whole range is sampled again twice as densely; zero
        // requested points end after one round.
        front = non_dominated(std::move(kept));
        if (front.size() >= points) break;
        samples *= 2;
    }
    return spread_over(front, points);
}

Real Osy::representation() const {
    return ranges({{0.0, 10.0}, {0.0, 10.0}, {1.0, 5.0}, {0.0, 6.0}, {1.0, 5.0}, {0.0, 10.0}});
}

Point<2> Osy::objectives(const Reals& genome) noexcept {
    const auto& x = genome.genes;
    // The weighted sum is negated, so minimising f1 pushes the genes away from the listed centres.
    const double f1 =
        -(25.0 * sq(x[0] - 2.0) + sq(x[1] - 2.0) + sq(x[2] - 1.0) + sq(x[3] - 4.0) + sq(x[4] - 1.0));
    const double f2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] + x[4] * x[4] + x[5] * x[5];
    return {f1, f2};
}

std::array<double, 6> Osy::values(const Reals& genome) noexcept {
    const auto& x = genome.genes;
    // In order these require x[0] + x[1] >= 2, x[0] + x[1] <= 6, x[1] - x[0] <= 2, x[0] - 3 * x[1]
    // <= 2, then one parabola bound on x[2] with x[3] and one on x[4] with x[5].
    return {(2.0 - x[0]) - x[1],           (x[0] + x[1]) - 6.0,
            (x[1] - x[0]) - 2.0,           (x[0] - 3.0 * x[1]) - 2.0,
            (sq(x[2] - 3.0) + x[3]) - 4.0, (4.0 - sq(x[4] - 3.0)) - x[5]};
}

std::optional<Front<2>> Osy::optimal_front(std::uint64_t points) const {
    // Each piece begins at the objectives where the one before it ended, even when the genes jump:
    // the first ends and the second starts at (-258, 52). The constants 226, 16, 26, 25 and 1 are
    // fixed genes already substituted, so they depend on the formulas in objectives.
    const Piece pieces[] = {
        {[](double t) {
             const double x3 = t * -4.0 + 5.0;
             return Point<2>{-(sq(x3 - 1.0) + 226.0 + 16.0 + 16.0), x3 * x3 + 26.0 + 25.0};
         },
         false},
        {[](double t) {
             const double x3 = t * -4.0 + 5.0;
             return Point<2>{-(sq(x3 - 1.0) + 226.0 + 16.0), x3 * x3 + 26.0 + 1.0};
         },
         false},
        {[](double t) {
             // x[1] follows x[0] along the fourth inequality at equality, so x1 = 5 gives x2 = 1
             // and the point (-242, 28).
             const double x1 = t * -0.943456987568716 + 5.0;
             const double x2 = (x1 - 2.0) / 3.0;
             return Point<2>{-(25.0 * sq(x1 - 2.0) + sq(x2 - 2.0) + 16.0), x2 * x2 + x1 * x1 + 1.0 + 1.0};
         },
         false},
        {[](double t) {
             const double x3 = t * -2.731684756057475 + 3.731684756057475;
             return Point<2>{-(sq(x3 - 1.0) + 100.0 + 16.0), x3 * x3 + 4.0 + 1.0};
         },
         false},
        {[](double t) {
             // The sum of the first two genes is held at 2, the edge of the first inequality. The
             // piece ends at (-42, 4).
             const double x1 = t;
             const double x2 = 2.0 - x1;
             return Point<2>{-(25.0 * sq(x1 - 2.0) + sq(x2 - 2.0) + 16.0), x2 * x2 + x1 * x1 + 1.0 + 1.0};
         },
         true},
    };
    return pieces_front(pieces, points);
}

// The lower bound of 0.1 on the first gene keeps the division in the second objective away from
// zero.
Real Constr::representation() const { return ranges({{0.1, 1.0}, {0.0, 5.0}}); }

Terms<2, 2> Constr::terms(const Reals& genome) noexcept {
    const double x1 = genome.genes[0], x2 = genome.genes[1];
    return {{x1, (1.0 + x2) / x1}, {(6.0 - x2) - 9.0 * x1, (1.0 + x2) - 9.0 * x1}};
}

std::optional<Front<2>> Constr::optimal_front(std::uint64_t points) const {
    const Piece pieces[] = {
        {[](double t) {
             // 2/3 - 7/18 as the double it rounds to, not the nearest to 5/18.
             const double x1 = t * 0.27777777777777773 + 0.3888888888888889;
             // This is x2 = 6 - 9 * x1, the first inequality at equality, put into (1 + x2) / x1.
             // It starts at (7/18, 9), where both inequalities are zero, and reaches 1.5 at x1 =
             // 2/3.
             return Point<2>{x1, (-9.0 * x1 + 7.0) / x1};
         },
         false},
        {[](double t) {
             // From x1 = 2/3 on, x2 is zero and f2 is 1 / x1, starting at the same 1.5 and ending
             // at (1, 1).
             const double x1 = t / 3.0 + 0.6666666666666666;
             return Point<2>{x1, 1.0 / x1};
         },
         true},
    };
    return pieces_front(pieces, points);
}

}  // namespace varnexis::multi::problems::classic
