/*
 * Computes the objectives and constraint values of engineering design problems, and for some of
 * them ideal and nadir points or a sampled Pareto front. Where a problem has constraints, its
 * terms pair the objectives with values that are met at or below zero. The reference points built
 * here come from running a problem's own formulas on fixed designs, so a changed formula moves
 * them too. The truss fronts are curves that arc_piece measures in normalised coordinates and
 * arc_front samples and scales back, so both need the same ideal and nadir. The water planning
 * front is built from grids instead.
 */
#include "multi/problems/engineering.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "error.hpp"
#include "math.hpp"
#include "problems/engineering.hpp"
#include "work_meter.hpp"

namespace varnexis::multi::problems::engineering {

namespace {

double sq(double v) noexcept { return v * v; }
double cube(double v) noexcept { return v * v * v; }

constexpr double kR = 1.4142135623730951;
constexpr double kTwoR = 2.8284271247461903;

// Chords measured along each piece of the truss fronts.
constexpr std::size_t kSteps = 4000;

Real ranges(std::initializer_list<genome::real::Range> list) { return expect(Real::make(list), "valid bounds"); }

Reals reals(std::initializer_list<double> genes) { return Reals{std::vector<double>(genes)}; }

template <std::size_t K>
Reals reals(const std::array<double, K>& genes) {
    return Reals{std::vector<double>(genes.begin(), genes.end())};
}

// A curve of objective space walked at constant speed in the coordinates
// normalised by the ideal and nadir points. The chord table is measured once
// per piece; every parameter then looks up its place along it.
Piece arc_piece(std::function<Point<2>(double)> curve, const Point<2>& ideal, const Point<2>& nadir, bool closed) {
    // Captures by value because the returned Piece keeps this lambda after the reference
    // parameters are gone. Ideal and nadir must differ in both coordinates, or the denominator is
    // zero.
    auto normalised = [curve, ideal, nadir](double u) {
        const Point<2> f = curve(u);
        return Point<2>{(f[0] - ideal[0]) / (nadir[0] - ideal[0]), (f[1] - ideal[1]) / (nadir[1] - ideal[1])};
    };
    // Entry k is the length of the first k chords. The entries never decrease, which is the order
    // lower_bound relies on below.
    std::vector<double> table(kSteps + 1);
    table[0] = 0.0;
    Point<2> prev = normalised(0.0);
    for (std::size_t k = 1; k <= kSteps; ++k) {
        const Point<2> q = normalised(static_cast<double>(k) / static_cast<double>(kSteps));
        const double dx = q[0] - prev[0], dy = q[1] - prev[1];
        table[k] = table[k - 1] + std::sqrt(dx * dx + dy * dy);
        prev = q;
    }
    // t is a share of the piece's length, not the curve's parameter u: the closure finds the chord
    // holding that length and turns it back into u. Points come out normalised, so the caller
    // still has to scale them.
    return {[table = std::move(table), normalised](double t) {
                const double target = t * table[kSteps];
                const std::size_t j =
                    static_cast<std::size_t>(std::lower_bound(table.begin(), table.end(), target) - table.begin());
                // t = 0 finds entry 0, which has no chord before it, so the first chord is used.
                // The upper clamp keeps the index inside the table if target exceeds the last
                // entry.
                const std::size_t i = j == 0 ? 1 : std::min(j, kSteps);
                // A chord of zero length would divide by 0; a fraction of 0 picks its start
                // instead.
                const double frac =
                    table[i - 1] < table[i] ? (target - table[i - 1]) / (table[i] - table[i - 1]) : 0.0;
                // With i = 5 and frac = 0.5 the point lies at u = 4.5 / 4000 = 0.001125.
                return normalised((static_cast<double>(i - 1) + frac) / static_cast<double>(kSteps));
            },
            closed};
}

Front<2> arc_front(std::span<const Piece> pieces, std::uint64_t points, const Point<2>& ideal,
                   const Point<2>& nadir) {
    // The pieces yield normalised points, so ideal and nadir here must be the ones given to
    // arc_piece.
    Front<2> out = pieces_front(pieces, points);
    scaled_front(out, ideal, nadir);
    return out;
}

}  // namespace

Real bounds(std::span<const std::pair<double, double>> pairs) {
    std::vector<genome::real::Range> list;
    list.reserve(pairs.size());
    for (const auto& [lo, hi] : pairs) list.push_back({lo, hi});
    return expect(Real::make(list), "valid bounds");
}

void scaled_front(Front<2>& points, const Point<2>& ideal, const Point<2>& nadir) {
    // Undoes the normalisation of arc_piece in place: (0, 0) goes to the ideal point and (1, 1) to
    // the nadir.
    for (auto& p : points)
        for (std::size_t k = 0; k < 2; ++k) p[k] = (nadir[k] - ideal[k]) * p[k] + ideal[k];
}

// ---------------------------------------------------------------------------
// Two objectives

Real TwoBarTruss::representation() const { return ranges({{0.0, 0.01}, {0.0, 0.01}, {1.0, 3.0}}); }

Terms<2, 1> TwoBarTruss::terms(const Reals& genome) noexcept {
    const double x1 = genome.genes[0], x2 = genome.genes[1], x3 = genome.genes[2];
    // x1 and x2 may be 0 at their lower bounds, while x3 starts at 1. The quotient is then
    // positive infinity, so the stress constraint counts the design as violated.
    const double s1 = 20.0 * std::sqrt(x3 * x3 + 16.0) / (x1 * x3);
    const double s2 = 80.0 * std::sqrt(x3 * x3 + 1.0) / (x3 * x2);
    const double stress = std::fmax(s1, s2);
    const double volume = x1 * std::sqrt(16.0 + x3 * x3) + x2 * std::sqrt(1.0 + x3 * x3);
    return {{volume, stress}, {stress - 100000.0}};
}

std::optional<Front<2>> TwoBarTruss::optimal_front(std::uint64_t points) const {
    const Point<2> ideal = *ideal_point(), nadir = *nadir_point();
    const Piece pieces[] = {
        arc_piece(
            [](double u) {
                // e is the stress, falling from 100000, the limit in terms, to about 8944.27 at u
                // = 1. Here x3 = 2 and both stresses equal e, which makes the two volume terms 200
                // / e each.
                const double e = 100000.0 - 91055.72809000083 * u;
                return Point<2>{400.0 / e, e};
            },
            ideal, nadir, false),
        arc_piece(
            [](double u) {
                // y is x3, growing from 2 to 3 while x2 stays at its upper bound 0.01, so the
                // stress is 80 * w / (y * 0.01) = 8000 * w / y. At u = 0 it is about 8944.27,
                // where the first piece ends.
                const double y = 2.0 + u;
                const double w = std::sqrt(y * y + 1.0);
                return Point<2>{(y * y + 4.0) / (80.0 * w), (8000.0 * w) / y};
            },
            ideal, nadir, true),
    };
    return arc_front(pieces, points, ideal, nadir);
}

Real WeldedBeam::representation() const { return ranges({{0.125, 5.0}, {0.1, 10.0}, {0.1, 10.0}, {0.125, 5.0}}); }

Terms<2, 4> WeldedBeam::terms(const Reals& genome) {
    const double x1 = genome.genes[0], x2 = genome.genes[1], x3 = genome.genes[2], x4 = genome.genes[3];
    const double cost = (x2 + 14.0) * (x3 * 0.04811 * x4) + 1.10471 * x1 * x1 * x2;
    // The lower bounds of x3 and x4, 0.1 and 0.125, keep this denominator above zero.
    const double deflection = 2.1952 / (x3 * x3 * x3 * x4);
    // The beam's own deflection limit is dropped: the deflection is minimised.
    const auto all = varnexis::problems::engineering::WeldedBeamRagsdell::values(genome);
    return {{cost, deflection}, {all[0], all[1], all[2], all[3]}};
}

Real DiscBrake::representation() const {
    return ranges({{55.0, 80.0}, {75.0, 110.0}, {1000.0, 3000.0}, {2.0, 20.0}});
}

std::array<double, 5> DiscBrake::values(const Reals& genome) noexcept {
    const double x1 = genome.genes[0], x2 = genome.genes[1], x3 = genome.genes[2];
    // The gene is continuous but the formulas use a whole number: 2.5 counts as 3, since
    // std::round moves halves away from zero. terms must round the same way, or objectives and
    // constraints would describe different designs.
    const double n = std::round(genome.genes[3]);
    const double d2 = x2 * x2 - x1 * x1;
    const double d3 = x2 * (x2 * x2) - x1 * x1 * x1;
    // The first entry asks x2 to exceed x1 by at least 20; the second caps n at 11, as (11 + 1) *
    // 2.5 - 30 = 0.
    return {(x1 - x2) * 1.0 + 20.0, (n + 1.0) * 2.5 - 30.0, x3 / (d2 * 3.14) - 0.4,
            0.00222 * x3 * d3 / (d2 * d2) - 1.0, -0.0266 * x3 * n * d3 / d2 + 900.0};
}

Terms<2, 5> DiscBrake::terms(const Reals& genome) noexcept {
    const double x1 = genome.genes[0], x2 = genome.genes[1], x3 = genome.genes[2];
    const double n = std::round(genome.genes[3]);
    const double d2 = x2 * x2 - x1 * x1;
    const double d3 = x2 * (x2 * x2) - x1 * x1 * x1;
    return {{(n - 1.0) * (d2 * 4.9e-05), 9820000.0 * d2 / (d3 * (x3 * n))}, values(genome)};
}

Real SpeedReducer::representation() const {
    static constexpr std::pair<double, double> kBounds[] = {{2.6, 3.6}, {0.7, 0.8}, {17.0, 28.0}, {7.3, 8.3},
                                                            {7.3, 8.3}, {2.9, 3.9}, {5.0, 5.5}};
    return bounds(kBounds);
}

std::array<double, 7> SpeedReducer::design(const Reals& genome) noexcept {
    const auto& g = genome.genes;
    // Rounds the third gene alone, so 17.5 becomes 18. values and objectives both take their
    // variables from here and so agree on the whole number.
    return {g[0], g[1], std::round(g[2]), g[3], g[4], g[5], g[6]};
}

std::array<double, 11> SpeedReducer::values(const Reals& genome) noexcept {
    const auto [x1, x2, x3, x4, x5, x6, x7] = design(genome);
    const double m = x1 * x2 * x2 * x3;
    // The limit on m is put as a reciprocal: the constant is 1 / 27, so the entry is met once m
    // reaches 27. The sixth and seventh entries hold x1 / x2 between 5 and 12.
    return {1.0 / m - 0.037037037037037035,
            1.0 / (x3 * m) - 0.0025157232704402514,
            cube(x4) / (x3 * x2 * (x6 * x6 * x6 * x6)) - 0.5181347150259068,
            cube(x5) / (x3 * x2 * (x7 * x7 * x7 * x7)) - 0.5181347150259068,
            x3 * x2 - 40.0,
            x1 / x2 - 12.0,
            5.0 - x1 / x2,
            1.5 * x6 + (1.9 - x4),
            1.1 * x7 + (1.9 - x5),
            std::sqrt(sq(745.0 * x4 / (x3 * x2)) + 16900000.0) / (0.1 * cube(x6)) - 1300.0,
            std::sqrt(sq(745.0 * x5 / (x3 * x2)) + 157500000.0) / (0.1 * cube(x7)) - 1100.0};
}

Point<2> SpeedReducer::objectives(const Reals& genome) noexcept {
    const auto [x1, x2, x3, x4, x5, x6, x7] = design(genome);
    const double weight =
        (cube(x7) + cube(x6)) * 7.477 +
        ((x6 * x6 + x7 * x7) * (-1.508 * x1) +
         (((10.0 * x3) * x3) / 3.0 + 14.933 * x3 - 43.0934) * (0.7854 * x1 * x2 * x2)) +
        (x5 * (x7 * x7) + x4 * (x6 * x6)) * 0.7854;
    // The same expression as the tenth constraint before its limit of 1300 is taken off, so an
    // edit to one belongs in the other.
    const double stress = std::sqrt(sq(745.0 * x4 / (x2 * x3)) + 16900000.0) / (0.1 * cube(x6));
    return {weight, stress};
}

std::optional<Point<2>> SpeedReducer::ideal_point() const {
    // Design A supplies the weight and design B the stress; nadir_point takes the other value from
    // each, as the two ends of a front trade places.
    return Point<2>{objectives(reals(kDesignA))[0], objectives(reals(kDesignB))[1]};
}

std::optional<Point<2>> SpeedReducer::nadir_point() const {
    return Point<2>{objectives(reals(kDesignB))[0], objectives(reals(kDesignA))[1]};
}

Real FourBarTruss::representation() const { return ranges({{1.0, 3.0}, {kR, 3.0}, {kR, 3.0}, {1.0, 3.0}}); }

Point<2> FourBarTruss::objectives(const Reals& genome) noexcept {
    const double x1 = genome.genes[0], x2 = genome.genes[1], x3 = genome.genes[2], x4 = genome.genes[3];
    // A larger x3 raises both objectives, through kR * x3 in the first and a smaller subtracted
    // kTwoR / x3 in the second. Hence optimal_front keeps x3 at its lower bound kR.
    return {(kR * x3 + (x2 * kR + (x1 + x1)) + x4) * 200.0,
            (2.0 / x4 + ((kTwoR / x2 + 2.0 / x1) - kTwoR / x3)) * 0.01};
}

std::optional<Front<2>> FourBarTruss::optimal_front(std::uint64_t points) const {
    const Point<2> ideal = *ideal_point(), nadir = *nadir_point();
    // Walks the front with one parameter a. Up to kR only x4 grows, the others resting on their
    // lower bounds. Then x1 = a / kR and x2 = x4 = a grow together, the ratio at which each gives
    // the same gain in the second objective per unit of the first. Past 3, x2 and x4 stay at their
    // upper bound and x1 goes on alone.
    auto over = [](double lo, double hi) {
        return [lo, hi](double u) {
            const double a = (hi - lo) * u + lo;
            if (a <= kR) return objectives(reals({1.0, kR, kR, a}));
            const double c = std::min(a, 3.0);
            return objectives(reals({a / kR, c, kR, c}));
        };
    };
    // Split where a bound starts or stops holding. The walk ends at 3 * kR, about 4.2426, where x1
    // reaches 3 as well.
    const Piece pieces[] = {
        arc_piece(over(1.0, kR), ideal, nadir, false),
        arc_piece(over(kR, 3.0), ideal, nadir, false),
        arc_piece(over(3.0, 4.242640687119286), ideal, nadir, true),
    };
    return arc_front(pieces, points, ideal, nadir);
}

// ---------------------------------------------------------------------------
// Three and five objectives

Real CarSideImpact::representation() const {
    static constexpr std::pair<double, double> kBounds[] = {{0.5, 1.5},   {0.45, 1.35}, {0.5, 1.5}, {0.5, 1.5},
                                                            {0.875, 2.625}, {0.4, 1.2}, {0.4, 1.2}};
    return bounds(kBounds);
}

Point<3> CarSideImpact::objectives(const Reals& genome) {
    const auto& x = genome.genes;
    const auto r = varnexis::problems::engineering::CarSideImpact::responses(genome);
    const double weight = 1.98 + 4.9 * x[0] + 6.67 * x[1] + 6.98 * x[2] + 4.01 * x[3] + 1.78 * x[4] +
                          0.00001 * x[5] + 2.73 * x[6];
    // The second objective is also a constraint in terms, less 4; the third is the mean of two
    // responses that terms limits one by one.
    return {weight, r[7], (r[9] + r[8]) * 0.5};
}

Terms<3, 10> CarSideImpact::terms(const Reals& genome) {
    const auto r = varnexis::problems::engineering::CarSideImpact::responses(genome);
    return {objectives(genome),
            {r[0] - 1.0, r[1] - 0.32, r[2] - 0.32, r[3] - 0.32, r[4] - 32.0, r[5] - 32.0, r[6] - 32.0, r[7] - 4.0,
             r[8] - 9.9, r[9] - 15.7}};
}

std::optional<Point<3>> CarSideImpact::ideal_point() const {
    // Each coordinate comes from its own design, so design and index must stay paired.
    return Point<3>{
        objectives(reals({0.5, 1.2257323232323225, 0.5, 1.2071108585858576, 0.875, 0.8841891204880524, 0.4}))[0],
        objectives(reals({1.4459121001649258, 1.35, 1.5, 1.5, 1.1177963245197091, 0.4624154175188812,
                          1.1147723703632886}))[1],
        objectives(reals({1.5, 1.35, 1.5, 0.8534320020669085, 2.625, 1.2, 1.2}))[2]};
}

Real RocketInjector::representation() const { return varnexis::problems::uniform_real(4, 0.0, 1.0); }

Point<3> RocketInjector::objectives(const Reals& genome) noexcept {
    const double x1 = genome.genes[0], x2 = genome.genes[1], x3 = genome.genes[2], x4 = genome.genes[3];
    // Squares shared by the three polynomials; the second also builds cubic products from them.
    // With all genes 0 just the constants remain: 0.692, 0.37, 0.153.
    const double a = x1 * x1, b = x2 * x2, c = x3 * x3, d = x4 * x4;
    const double f1 = 0.692 + 0.477 * x1 - 0.687 * x2 - 0.08 * x3 - 0.065 * x4 - 0.167 * a - 0.0129 * x2 * x1 +
                      0.0796 * b - 0.0634 * x3 * x1 - 0.0257 * x3 * x2 + 0.0877 * c - 0.0521 * x4 * x1 +
                      0.00156 * x4 * x2 + 0.00198 * x4 * x3 + 0.0184 * d;
    const double f2 = 0.37 - 0.205 * x1 + 0.0307 * x2 + 0.108 * x3 + 1.019 * x4 - 0.135 * a + 0.0141 * x2 * x1 +
                      0.0998 * b + 0.208 * x3 * x1 - 0.0301 * x3 * x2 - 0.226 * c + 0.353 * x4 * x1 -
                      0.0497 * x4 * x3 - 0.423 * d + 0.202 * x2 * a - 0.281 * a * x3 - 0.342 * b * x1 -
                      0.245 * b * x3 + 0.281 * c * x2 - 0.184 * d * x1 - 0.281 * x2 * x1 * x3;
    const double f3 = 0.153 - 0.322 * x1 + 0.396 * x2 + 0.424 * x3 + 0.0226 * x4 + 0.175 * a + 0.0185 * x2 * x1 -
                      0.0701 * b - 0.251 * x3 * x1 + 0.179 * x3 * x2 + 0.015 * c + 0.0134 * x4 * x1 +
                      0.0296 * x4 * x2 + 0.0752 * x4 * x3 + 0.0192 * d;
    return {f1, f2, f3};
}

std::optional<Point<3>> RocketInjector::ideal_point() const {
    // With the other genes 0, the third objective is 0.153 - 0.322 * x1 + 0.175 * x1 * x1, lowest
    // at x1 = 0.322 / 0.35 = 0.92. The x3 of the first design is a turning point too: 0.10372 /
    // 0.1754, about 0.5913.
    return Point<3>{objectives(reals({0.0, 1.0, 0.5913340911830963, 1.0}))[0],
                    objectives(reals({1.0, 1.0, 1.0, 0.0}))[1], objectives(reals({0.92, 0.0, 0.0, 0.0}))[2]};
}

Real VehicleCrashworthiness::representation() const { return varnexis::problems::uniform_real(5, 1.0, 3.0); }

Point<3> VehicleCrashworthiness::objectives(const Reals& genome) noexcept {
    const double x1 = genome.genes[0], x2 = genome.genes[1], x3 = genome.genes[2], x4 = genome.genes[3],
                 x5 = genome.genes[4];
    // Linear with positive coefficients, so it is least with all genes at 1, about 1661.708, and
    // greatest with all at 3, about 1704.559.
    const double f1 = 1640.2823 + 2.3573285 * x1 + 2.3220035 * x2 + 4.5688768 * x3 + 7.7213633 * x4 + 4.4559504 * x5;
    const double f2 = 6.5856 + 1.15 * x1 - 1.0427 * x2 + 0.9738 * x3 + 0.8364 * x4 - 0.3695 * x1 * x4 +
                      0.0861 * x1 * x5 + 0.3628 * x2 * x4 - 0.1106 * (x1 * x1) - 0.3437 * (x3 * x3) +
                      0.1764 * (x4 * x4);
    const double f3 = -0.0551 + 0.0181 * x1 + 0.1024 * x2 + 0.0421 * x3 - 0.0073 * x1 * x2 + 0.024 * x2 * x3 -
                      0.0118 * x2 * x4 - 0.0204 * x3 * x4 - 0.008 * x3 * x5 - 0.0241 * (x2 * x2) +
                      0.0109 * (x4 * x4);
    return {f1, f2, f3};
}

Real MarineDesign::representation() const {
    static constexpr std::pair<double, double> kBounds[] = {{150.0, 274.32}, {20.0, 32.31}, {10.0, 25.0},
                                                            {8.0, 11.71},    {0.63, 0.75},  {14.0, 18.0}};
    return bounds(kBounds);
}

Ship MarineDesign::ship(const Reals& genome) noexcept {
    const double l = genome.genes[0], b = genome.genes[1], d = genome.genes[2], t = genome.genes[3],
                 cb = genome.genes[4], v = genome.genes[5];
    Ship s;
    // The order matters from here on: the Froude number enters the power, the power enters the
    // machinery weight, and the weights fix the deadweight, from which cargo and costs follow.
    s.froude_number = 0.5144 * v / std::sqrt(9.8065 * l);
    const double displacement = 1.025 * l * b * t * cb;
    const double a_coef = -8105.61 * cb + 4977.06 * cb * cb + 4456.51;
    const double b_coef = 12817.0 * cb - 10847.2 * cb * cb - 6960.32;
    const double power =
        math::powf(displacement, 0.6666666666666666) * (v * v * v) / (b_coef * s.froude_number + a_coef);
    const double steel = math::powf(d, 0.4) * (math::powf(b, 0.7) * (math::powf(l, 1.7) * 0.034)) * std::sqrt(cb);
    const double outfit = math::powf(cb, 0.1) * (math::powf(d, 0.3) * (math::powf(b, 0.6) * math::powf(l, 0.8)));
    const double machinery = math::powf(power, 0.9) * 0.17;
    s.light_ship_weight = (steel + outfit) + machinery;
    s.deadweight = displacement - s.light_ship_weight;
    const double sea_days = 5000.0 / (v * 24.0);
    const double daily_fuel = 0.19 * power * 24.0 / 1000.0 + 0.2;
    const double root = std::sqrt(s.deadweight);
    const double cargo = s.deadweight - (5.0 + sea_days) * daily_fuel - (root + root);
    // Two equal halves of cargo / 8000 + 0.5 days: 40000 of cargo gives 5.5 + 5.5 = 11. At v = 14
    // the sea days are 5000 / 336, about 14.88, which allows about 13.5 voyages.
    const double port_days = (cargo / 8000.0 + 0.5) + (cargo / 8000.0 + 0.5);
    const double voyages = 350.0 / (port_days + sea_days);
    const double capital =
        (math::powf(power, 0.8) * 2400.0 + (outfit * 3500.0 + math::powf(steel, 0.85) * 2000.0)) * 1.3 * 0.2;
    // The first part recurs on every voyage; the second is added once, whatever the number of
    // voyages.
    s.annual_costs = (math::powf(s.deadweight, 0.8) * 6.3 + daily_fuel * 1.05 * sea_days * 100.0) * voyages +
                     (math::powf(s.deadweight, 0.3) * 40000.0 + capital);
    s.annual_freight = cargo * voyages;
    s.metacentric_height = (cb * 0.085 - 0.002) * b * b / (t * cb) + 0.53 * t - (d * 0.52 + 1.0);
    return s;
}

std::array<double, 9> MarineDesign::values(const Reals& genome) noexcept {
    const double l = genome.genes[0], b = genome.genes[1], d = genome.genes[2], t = genome.genes[3];
    const Ship s = ship(genome);
    return {6.0 - l / b,
            l / d - 15.0,
            l / t - 19.0,
            t - 0.45 * math::powf(s.deadweight, 0.31),
            t - (0.7 * d + 0.7),
            25000.0 - s.deadweight,
            s.deadweight - 500000.0,
            s.froude_number - 0.32,
            0.07 * b - s.metacentric_height};
}

Terms<3, 9> MarineDesign::terms(const Reals& genome) noexcept {
    const Ship s = ship(genome);
    // Freight is better when larger, so it is negated to fit objectives that are minimised. The
    // first objective is cost per unit of freight.
    return {{s.annual_costs / s.annual_freight, s.light_ship_weight, -s.annual_freight}, values(genome)};
}

std::optional<Point<3>> MarineDesign::ideal_point() const {
    // These designs lie on constraint edges, up to rounding: the first has l / b = 193.86 / 32.31
    // = 6, the third l / t = 222.49 / 11.71 = 19, and all three have t = 0.7 * d + 0.7.
    const Ship a = ship(reals({193.86, 32.31, 15.728571428571431, 11.71, 0.6808788240227183, 14.0}));
    const Ship b = ship(reals({150.72642745981346, 25.121071243302243, 13.841434387783172, 10.38900407144822, 0.75, 14.0}));
    const Ship c = ship(reals({222.49, 32.31, 15.728571428571431, 11.71, 0.75, 18.0}));
    return Point<3>{a.annual_costs / a.annual_freight, b.light_ship_weight, -c.annual_freight};
}

Real WaterResourcePlanning::representation() const { return ranges({{0.01, 0.45}, {0.01, 0.1}, {0.01, 0.1}}); }

Point<5> WaterResourcePlanning::objectives(const Reals& genome) noexcept {
    const double x1 = genome.genes[0], x2 = genome.genes[1], x3 = genome.genes[2];
    return {(x2 + x3) * 106780.37 + 61704.67, 3000.0 * x1, 699747300.0 * x2 / math::powf(137.34, 0.65),
            math::exp(9.9 * x3 - 39.75 * x2 + 2.74) * 572250.0, (4940.0 * x3 + 1.39 / (x2 * x1) - 80.0) * 25.0};
}

std::array<double, 7> WaterResourcePlanning::values(const Reals& genome) noexcept {
    const double x1 = genome.genes[0], x2 = genome.genes[1], x3 = genome.genes[2];
    // Every entry but the sixth has p in a denominator, so a small product breaks limits: at p =
    // 0.0001 that term alone adds 13.9 to the first.
    const double p = x1 * x2;
    return {4.94 * x3 + 0.00139 / p - 0.08 - 1.0,         1.082 * x3 + 0.000306 / p - 0.0986 - 1.0,
            49408.24 * x3 + 12.307 / p + 4051.02 - 50000.0, 8046.33 * x3 + 2.098 / p - 696.71 - 16000.0,
            7883.39 * x3 + 2.138 / p - 705.04 - 10000.0,    1721.26 * x3 + 0.417 * p - 136.54 - 2000.0,
            631.13 * x3 + 0.164 / p - 54.48 - 550.0};
}

std::optional<Front<5>> WaterResourcePlanning::optimal_front(std::uint64_t points) const {
    // Grids of i^2 points for i = 2, 3, ... until enough are feasible: cubic
    // in i, so Ctrl-C may come first; a stopped call's front is discarded.
    interrupt::WorkMeter meter;
    // Starts at 2 since i = 1 would make a zero and divide 0 by 0. Each round begins with an empty
    // front and adds at least i points, so the search ends at i = points or sooner.
    for (std::uint64_t i = 2;; ++i) {
        Front<5> out;
        const double a = static_cast<double>(i - 1);
        for (std::uint64_t k = 0; k < i; ++k) {
            if (meter.stop_requested(16 * i)) return out;
            const double x1 = static_cast<double>(k) * 0.44 / a + 0.01;
            for (std::uint64_t l = 0; l < i; ++l) {
                const double x2 = static_cast<double>(l) * 0.09 / a + 0.01;
                // x3 stays at its lower bound 0.01 because a larger value raises three objectives
                // and every constraint and lowers none. For i = 2 the products are 0.0001, 0.001,
                // 0.0045 and 0.045, of which the last two pass.
                if (x1 * x2 >= kBoundary) out.push_back(objectives(reals({x1, x2, 0.01})));
            }
        }
        for (std::uint64_t l = 0; l < i; ++l) {
            const double x2 = static_cast<double>(l) * -0.09 / a + 0.1;
            // Points on the edge itself, where g1 is 0. nextafter raises x1 by the smallest step
            // until the constraint holds. The 0.0494 is 4.94 * 0.01, the x3 term of the first
            // entry in values, so another x3 must change it too.
            double x1 = kBoundary / x2;
            // The quotient can land just inside the infeasible side of g1.
            while (0.00139 / (x2 * x1) + 0.049400000000000006 - 0.08 - 1.0 > 0)
                x1 = std::nextafter(x1, INFINITY);
            out.push_back(objectives(reals({x1, x2, 0.01})));
        }
        // May return more than asked: i = 2 gives two grid points and two edge points, so a
        // request for 1 still gets 4.
        if (out.size() >= points) return out;
    }
}

std::optional<Point<5>> WaterResourcePlanning::ideal_point() const {
    const Point<5> a = objectives(reals({0.45, 0.01, 0.01}));
    const Point<5> b = objectives(reals({0.013487288957888607, 0.1, 0.01}));
    const Point<5> c = objectives(reals({0.45, 0.1, 0.01}));
    // The first and third objectives grow with x2 and the second with x1, while the fourth falls
    // with x2 and the fifth with x1 * x2. b uses the smallest x1 that g1 allows, found at the
    // largest x2.
    return Point<5>{a[0], b[1], a[2], c[3], c[4]};
}

std::optional<Point<5>> WaterResourcePlanning::nadir_point() const {
    const Point<5> a = objectives(reals({0.45, 0.1, 0.01}));
    const Point<5> b = objectives(reals({0.13487288957888607, 0.01, 0.01}));
    const Point<5> c = objectives(reals({0.013487288957888607, 0.1, 0.01}));
    // The last coordinate lies on the edge of g1, where x1 * x2 is about 0.00134873: (49.4 +
    // 1030.6 - 80) * 25 gives about 25000.
    return Point<5>{a[0], a[1], a[2], b[3], c[4]};
}

}  // namespace varnexis::multi::problems::engineering
