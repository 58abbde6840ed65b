/*
 * Computes the objectives and constraints of problems G01 to G24, plus the optimum of G03 and G11.
 * Evaluators open the genome through genes<Self>(), whose view is indexed from 1 like the
 * formulas, and keep no state between calls. value() gives the quantity to minimise, values() the
 * inequality constraints, met at zero or below, and equalities() the residuals that should vanish
 * within the problem's tolerance. In the code here only the two optimum() methods read that
 * tolerance. G16 differs in routing both value() and values() through one intermediate
 * calculation, chain().
 */
#include "problems/cec2006.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "math.hpp"

// Every expression below is written in the order it is computed: + and -
// group left to right, a product of several factors multiplies left to right,
// and a power is formed before a coefficient multiplies it. Reordering any of
// them changes the last bits of the results.

namespace varnexis::problems::cec2006 {

namespace {

using problems::detail::Genes;

double sq(double a) { return a * a; }
double cube(double a) { return (a * a) * a; }
double fourth(double a) { return (a * a) * (a * a); }
// Multiplies three squares. Squaring cube(a) or calling a power function is equal on paper but may
// round differently, so the grouping is part of the result.
double sixth(double a) { return ((a * a) * (a * a)) * (a * a); }

// Takes the gene count and the name from the problem type itself, so the template argument has to
// be the struct whose method is running; naming another would pair the genome with the wrong size.
template <class Self>
Genes genes(const Reals& genome) {
    return Genes(genome, Self::kGenes, Self::kName);
}

}  // namespace

// ---- G01

double G01::value(const Reals& genome) {
    // Genes 1 to 4 each contribute 5(x - x^2), which is zero at both 0 and 1; genes 5 to 13 are
    // simply subtracted. With x1 to x9 and x13 at 1 and x10 to x12 at 3, s = q = 4 and r = 5 + 9 +
    // 1, giving -15.
    auto x = genes<G01>(genome);
    double s = ((x[1] + x[2]) + x[3]) + x[4];
    double q = ((sq(x[1]) + sq(x[2])) + sq(x[3])) + sq(x[4]);
    double r = x[5];
    for (std::size_t i = 6; i <= 13; ++i) r += x[i];
    return (5.0 * s - 5.0 * q) - r;
}

// The first three rows limit pairs of x10 to x12, and the other six cap each of those genes by
// earlier ones. At the point traced in value(), row one is 2 + 2 + 3 + 3 - 10 = 0 (active), row
// four is -8 + 3 = -5 (slack) and row seven is -2 - 1 + 3 = 0 (active).
std::array<double, 9> G01::values(const Reals& genome) {
    auto x = genes<G01>(genome);
    return {
        (((2.0 * x[1] + 2.0 * x[2]) + x[10]) + x[11]) - 10.0,
        (((2.0 * x[1] + 2.0 * x[3]) + x[10]) + x[12]) - 10.0,
        (((2.0 * x[2] + 2.0 * x[3]) + x[11]) + x[12]) - 10.0,
        -8.0 * x[1] + x[10],
        -8.0 * x[2] + x[11],
        -8.0 * x[3] + x[12],
        (-2.0 * x[4] - x[5]) + x[10],
        (-2.0 * x[6] - x[7]) + x[11],
        (-2.0 * x[8] - x[9]) + x[12],
    };
}

// ---- G02

double G02::value(const Reals& genome) {
    auto x = genes<G02>(genome);
    double c = math::cos(x[1]);
    // The first gene seeds all three accumulators, so the loop starts at 2: s sums cos^4, p
    // multiplies cos^2, and w sums i * x^2.
    double s = sq(c) * sq(c), p = sq(c), w = (1.0 * x[1]) * x[1];
    for (std::size_t i = 2; i <= 20; ++i) {
        c = math::cos(x[i]);
        s += sq(c) * sq(c);
        p *= sq(c);
        w += (static_cast<double>(i) * x[i]) * x[i];
    }
    // An all-zero genome has s = 20, p = 1 and w = 0, so the quotient is infinite and the result
    // is minus infinity. That point violates the product constraint in values(), where 0.75 - 0 is
    // positive.
    return -std::fabs((s - (p + p)) / std::sqrt(w));
}

std::array<double, 2> G02::values(const Reals& genome) {
    auto x = genes<G02>(genome);
    double p = x[1], s = x[1];
    for (std::size_t i = 2; i <= 20; ++i) {
        p *= x[i];
        s += x[i];
    }
    // The product of the genes must be at least 0.75 and their sum at most 150.
    return {0.75 - p, s - 150.0};
}

// ---- G03

namespace {
// -(sqrt(10))^10 as it was once rounded and stored: -(100000 + 7 * 2^-36).
// Recomputing it would give another double.
constexpr double kG03Scale = -100000.0000000001;
}  // namespace

double G03::value(const Reals& genome) {
    auto x = genes<G03>(genome);
    double p = x[1];
    for (std::size_t i = 2; i <= 10; ++i) p *= x[i];
    // With every gene at 1/sqrt(10) the product is 10^-5, which the scale turns into about -1.
    return p * kG03Scale;
}

std::array<double, 1> G03::equalities(const Reals& genome) {
    auto x = genes<G03>(genome);
    double s = sq(x[1]);
    for (std::size_t i = 2; i <= 10; ++i) s += sq(x[i]);
    return {s - 1.0};
}

// The tolerance lets the sum of squares reach 1 + t, and the best point uses all of it with ten
// equal genes, each sqrt((1 + t) / 10). Their product times the scale is then -(1 + t)^5: about
// -1.0005 for t = 0.0001, and -1 for t = 0. The value comes from this closed form, not from a call
// to value(), so the two can differ in the last bits.
std::optional<Optimum<Reals>> G03::optimum() const {
    // A NaN or negative tolerance relaxes nothing.
    double t = tolerance() > 0 ? tolerance() : 0.0;
    Optimum<Reals> o;
    o.solutions.push_back(Reals{std::vector<double>(kGenes, std::sqrt((t + 1.0) / 10.0))});
    o.value = -math::powf(t + 1.0, 5.0);
    o.proven = true;
    return o;
}

// ---- G04

double G04::value(const Reals& genome) {
    auto x = genes<G04>(genome);
    return (((5.3578547 * x[3]) * x[3] + (0.8356891 * x[1]) * x[5]) + 37.293239 * x[1]) - 40792.141;
}

std::array<double, 6> G04::values(const Reals& genome) {
    auto x = genes<G04>(genome);
    double u = ((85.334407 + (0.0056858 * x[2]) * x[5]) + (0.0006262 * x[1]) * x[4]) - (0.0022053 * x[3]) * x[5];
    double v = ((80.51249 + (0.0071317 * x[2]) * x[5]) + (0.0029955 * x[1]) * x[2]) + (0.0021813 * x[3]) * x[3];
    double w = ((9.300961 + (0.0047026 * x[3]) * x[5]) + (0.0012547 * x[1]) * x[3]) + (0.0019085 * x[3]) * x[4];
    // Three two-sided ranges become six one-sided rows: u in 0 to 92, v in 90 to 110, w in 20 to
    // 25. For u = 93 the first row is 1 and the second -93, so at most one row of a pair can be
    // violated.
    return {u - 92.0, -u, v - 110.0, 90.0 - v, w - 25.0, 20.0 - w};
}

// ---- G05

namespace {
// 0.000002 / 3 as doubles compute it, one unit in the last place below the
// double nearest the real quotient.
constexpr double kG05Cubic = 6.666666666666666e-07;
}  // namespace

double G05::value(const Reals& genome) {
    auto x = genes<G05>(genome);
    return ((3.0 * x[1] + 0.000001 * cube(x[1])) + 2.0 * x[2]) + kG05Cubic * cube(x[2]);
}

std::array<double, 2> G05::values(const Reals& genome) {
    auto x = genes<G05>(genome);
    // Together the rows say that x3 and x4 differ by at most 0.55.
    return {(x[3] - x[4]) - 0.55, (x[4] - x[3]) - 0.55};
}

// The first two residuals fix x1 and x2 once x3 and x4 are chosen. The third holds neither x1 nor
// x2, so it restricts x3 and x4 alone, and only one degree of freedom remains.
std::array<double, 3> G05::equalities(const Reals& genome) {
    auto x = genes<G05>(genome);
    return {
        ((1000.0 * math::sin(-x[3] - 0.25) + 1000.0 * math::sin(-x[4] - 0.25)) + 894.8) - x[1],
        ((1000.0 * math::sin(x[3] - 0.25) + 1000.0 * math::sin((x[3] - x[4]) - 0.25)) + 894.8) - x[2],
        (1000.0 * math::sin(x[4] - 0.25) + 1000.0 * math::sin((x[4] - x[3]) - 0.25)) + 1294.8,
    };
}

// ---- G06

double G06::value(const Reals& genome) {
    auto x = genes<G06>(genome);
    return cube(x[1] - 10.0) + cube(x[2] - 20.0);
}

std::array<double, 2> G06::values(const Reals& genome) {
    auto x = genes<G06>(genome);
    // The feasible set is a thin crescent: outside the circle of radius 10 around (5, 5) and
    // inside the circle of radius 9.1 around (6, 5), since 9.1^2 = 82.81.
    return {(-sq(x[1] - 5.0) - sq(x[2] - 5.0)) + 100.0, (sq(x[1] - 6.0) + sq(x[2] - 5.0)) - 82.81};
}

// ---- G07

double G07::value(const Reals& genome) {
    auto x = genes<G07>(genome);
    // Adding one term per statement gives the same left-to-right grouping as a single long sum.
    // Moving a term or folding two statements together can change the last bits.
    double f = sq(x[1]) + sq(x[2]);
    f += x[1] * x[2];
    f -= 14.0 * x[1];
    f -= 16.0 * x[2];
    f += sq(x[3] - 10.0);
    f += 4.0 * sq(x[4] - 5.0);
    f += sq(x[5] - 3.0);
    f += 2.0 * sq(x[6] - 1.0);
    f += 5.0 * sq(x[7]);
    f += 7.0 * sq(x[8] - 11.0);
    f += 2.0 * sq(x[9] - 10.0);
    f += sq(x[10] - 7.0);
    return f + 45.0;
}

std::array<double, 8> G07::values(const Reals& genome) {
    auto x = genes<G07>(genome);
    // The first three rows are linear and the remaining five quadratic. Constants sit where the
    // summation order puts them, so -105 opens its row while -12 closes another.
    return {
        (((-105.0 + 4.0 * x[1]) + 5.0 * x[2]) - 3.0 * x[7]) + 9.0 * x[8],
        ((10.0 * x[1] - 8.0 * x[2]) - 17.0 * x[7]) + 2.0 * x[8],
        (((-8.0 * x[1] + 2.0 * x[2]) + 5.0 * x[9]) - 2.0 * x[10]) - 12.0,
        (((3.0 * sq(x[1] - 2.0) + 4.0 * sq(x[2] - 3.0)) + 2.0 * sq(x[3])) - 7.0 * x[4]) - 120.0,
        (((5.0 * sq(x[1]) + 8.0 * x[2]) + sq(x[3] - 6.0)) - 2.0 * x[4]) - 40.0,
        (((sq(x[1]) + 2.0 * sq(x[2] - 2.0)) - (2.0 * x[1]) * x[2]) + 14.0 * x[5]) - 6.0 * x[6],
        (((0.5 * sq(x[1] - 8.0) + 2.0 * sq(x[2] - 4.0)) + 3.0 * sq(x[5])) - x[6]) - 30.0,
        ((-3.0 * x[1] + 6.0 * x[2]) + 12.0 * sq(x[9] - 8.0)) - 7.0 * x[10],
    };
}

// ---- G08

namespace {
constexpr double k2Pi = 6.283185307179586;
}  // namespace

double G08::value(const Reals& genome) {
    auto x = genes<G08>(genome);
    double s1 = math::sin(k2Pi * x[1]), s2 = math::sin(k2Pi * x[2]);
    // The leading minus applies to s1 before the multiplications, and the whole product is divided
    // last. At x1 = 0 this is 0/0 and yields NaN; the second row of values() is at least 1 there,
    // so the point is infeasible anyway.
    return (((-s1) * s1) * s1) * s2 / (cube(x[1]) * (x[1] + x[2]));
}

std::array<double, 2> G08::values(const Reals& genome) {
    auto x = genes<G08>(genome);
    // Rearranged, these require x2 >= x1^2 + 1 and x1 >= 1 + (x2 - 4)^2.
    return {(sq(x[1]) - x[2]) + 1.0, (1.0 - x[1]) + sq(x[2] - 4.0)};
}

// ---- G09

double G09::value(const Reals& genome) {
    auto x = genes<G09>(genome);
    // A running sum in fixed order, as in G07. The x6 * x7 cross term couples two genes; the other
    // terms each depend on a single gene.
    double f = sq(x[1] - 10.0);
    f += 5.0 * sq(x[2] - 12.0);
    f += fourth(x[3]);
    f += 3.0 * sq(x[4] - 11.0);
    f += 10.0 * sixth(x[5]);
    f += 7.0 * sq(x[6]);
    f += fourth(x[7]);
    f -= (4.0 * x[6]) * x[7];
    f -= 10.0 * x[6];
    return f - 8.0 * x[7];
}

std::array<double, 4> G09::values(const Reals& genome) {
    auto x = genes<G09>(genome);
    return {
        ((((2.0 * sq(x[1]) - 127.0) + 3.0 * fourth(x[2])) + x[3]) + 4.0 * sq(x[4])) + 5.0 * x[5],
        ((((7.0 * x[1] - 282.0) + 3.0 * x[2]) + 10.0 * sq(x[3])) + x[4]) - x[5],
        (((23.0 * x[1] - 196.0) + sq(x[2])) + 6.0 * sq(x[6])) - 8.0 * x[7],
        ((((4.0 * sq(x[1]) + sq(x[2])) - (3.0 * x[1]) * x[2]) + 2.0 * sq(x[3])) + 5.0 * x[6]) - 11.0 * x[7],
    };
}

// ---- G10

double G10::value(const Reals& genome) {
    auto x = genes<G10>(genome);
    return (x[1] + x[2]) + x[3];
}

std::array<double, 6> G10::values(const Reals& genome) {
    auto x = genes<G10>(genome);
    // The first three rows are scaled so that their limit is 1: x4 + x6 = 500 gives 0.0025 * 500 -
    // 1 = 0.25. The last three stay unscaled, with constants up to 1250000, so raw violations are
    // not comparable between the two groups.
    return {
        0.0025 * (x[4] + x[6]) - 1.0,
        0.0025 * ((x[5] + x[7]) - x[4]) - 1.0,
        0.01 * (x[8] - x[5]) - 1.0,
        (100.0 * x[1] + (833.33252 * x[4] - x[1] * x[6])) - 83333.333,
        (x[2] * x[4] + (1250.0 * x[5] - x[2] * x[7])) - 1250.0 * x[4],
        (x[3] * x[5] + (1250000.0 - x[3] * x[8])) - 2500.0 * x[5],
    };
}

// ---- G11

double G11::value(const Reals& genome) {
    auto x = genes<G11>(genome);
    return sq(x[1]) + sq(x[2] - 1.0);
}

std::array<double, 1> G11::equalities(const Reals& genome) {
    auto x = genes<G11>(genome);
    return {x[2] - sq(x[1])};
}

// Minimises u + (1 - v)^2 on the relaxed edge v - u = t. For t = 0.0001, u = 0.4999 and v = 0.5,
// giving 0.7499. For t = 0.7, u = 0 and v = 0.7, giving 0.09. From t = 1 on, v is capped at 1 and
// the value is 0.
std::optional<Optimum<Reals>> G11::optimum() const {
    // A NaN or negative tolerance relaxes nothing. u is x1^2 and v is x2 at
    // the minimiser: below t = 0.5 it sits at x2 = 0.5 with x1^2 = 0.5 - t,
    // from there on at x1 = 0 with x2 = min(t, 1).
    double t = tolerance() > 0 ? tolerance() : 0.0;
    double u = 0.5 - t > 0 ? 0.5 - t : 0.0;
    double v = t + u < 1 ? t + u : 1.0;
    Optimum<Reals> o;
    // x1 enters only as its square, so a nonzero u has two mirrored minimisers. At u = 0 they
    // coincide, and the branch avoids listing the same point twice.
    if (u != 0) {
        double r = std::sqrt(u);
        o.solutions.push_back(Reals{{-r, v}});
        o.solutions.push_back(Reals{{r, v}});
    } else {
        o.solutions.push_back(Reals{{0.0, v}});
    }
    o.value = u + sq(1.0 - v);
    o.proven = true;
    return o;
}

// ---- G12

double G12::value(const Reals& genome) {
    auto x = genes<G12>(genome);
    // The centre (5, 5, 5) gives 100 / -100 = -1, the lowest possible value; moving away raises
    // it.
    return (100.0 - ((sq(x[1] - 5.0) + sq(x[2] - 5.0)) + sq(x[3] - 5.0))) / -100.0;
}

// A point is feasible when it lies within 0.25 of at least one of the 729 centres with coordinates
// 1 to 9, as 0.0625 = 0.25^2. Since only the nearest centre matters, one distance replaces a scan
// of them all. For (5.2, 5, 5), d = 0.04 and the row is -0.0225; for (5.3, 5, 5), d = 0.09 and it
// is 0.0275.
std::array<double, 1> G12::values(const Reals& genome) {
    auto x = genes<G12>(genome);
    // The centres form a product grid, so the nearest one is found gene by
    // gene: the nearest integer, clamped to the grid. At a halfway coordinate
    // both neighbours are equally far, so the rounding direction is immaterial.
    auto centre = [](double a) {
        // Without this test the clamp would turn NaN into 1, because std::max keeps its first
        // argument when the comparison is false.
        if (std::isnan(a)) return a;
        return std::min(9.0, std::max(1.0, std::round(a)));
    };
    double d = sq(x[1] - centre(x[1]));
    d += sq(x[2] - centre(x[2]));
    d += sq(x[3] - centre(x[3]));
    return {d - 0.0625};
}

// ---- G13

double G13::value(const Reals& genome) {
    auto x = genes<G13>(genome);
    return math::exp((((x[1] * x[2]) * x[3]) * x[4]) * x[5]);
}

std::array<double, 3> G13::equalities(const Reals& genome) {
    auto x = genes<G13>(genome);
    // In order: the squares sum to 10, x2 * x3 equals 5 * x4 * x5, and the cubes of x1 and x2 sum
    // to -1.
    return {
        ((((sq(x[1]) + sq(x[2])) + sq(x[3])) + sq(x[4])) + sq(x[5])) - 10.0,
        x[2] * x[3] - (5.0 * x[4]) * x[5],
        (cube(x[1]) + cube(x[2])) + 1.0,
    };
}

// ---- G14

namespace {
constexpr double kG14C[10] = {-6.089, -17.164, -34.054, -5.914, -24.721, -14.986, -24.1, -10.708, -26.662, -22.179};
}  // namespace

double G14::value(const Reals& genome) {
    auto x = genes<G14>(genome);
    // The total must be complete before the second loop, because every term takes the logarithm of
    // its gene's share x[i] / s. Those shares have to be positive for the logarithms to be finite.
    // The coefficient table is 0-based, hence i - 1.
    double s = x[1];
    for (std::size_t i = 2; i <= 10; ++i) s += x[i];
    double f = x[1] * (math::ln(x[1] / s) + kG14C[0]);
    for (std::size_t i = 2; i <= 10; ++i) f += x[i] * (math::ln(x[i] / s) + kG14C[i - 1]);
    return f;
}

std::array<double, 3> G14::equalities(const Reals& genome) {
    auto x = genes<G14>(genome);
    return {
        ((((x[1] + 2.0 * x[2]) + 2.0 * x[3]) + x[6]) + x[10]) - 2.0,
        (((x[4] + 2.0 * x[5]) + x[6]) + x[7]) - 1.0,
        ((((x[3] + x[7]) + x[8]) + 2.0 * x[9]) + x[10]) - 1.0,
    };
}

// ---- G15

double G15::value(const Reals& genome) {
    auto x = genes<G15>(genome);
    return ((((1000.0 - sq(x[1])) - (2.0 * x[2]) * x[2]) - sq(x[3])) - x[1] * x[2]) - x[1] * x[3];
}

std::array<double, 2> G15::equalities(const Reals& genome) {
    auto x = genes<G15>(genome);
    // A sphere of radius 5 cut by a plane, so feasible points lie on a circle in the three-gene
    // space.
    return {
        ((sq(x[1]) + sq(x[2])) + sq(x[3])) - 25.0,
        ((8.0 * x[1] + 14.0 * x[2]) + 7.0 * x[3]) - 56.0,
    };
}

// ---- G16

namespace {
// 12.3 / 752.3 and 0.28 / 0.72 as doubles compute them.
constexpr double kG16C10 = 0.016349860428020738;
constexpr double kG16G1 = 0.38888888888888895;

// The two-sided bounds of y1 to y17 (index 0 unused).
constexpr double kG16Low[18] = {0,       213.1,   17.505,  11.275, 214.228,  7.458,    0.961, 1.612,   0.146,
                                107.99,  922.693, 926.832, 18.766, 1072.163, 8961.448, 0.063, 71084.33, 2802713};
constexpr double kG16High[18] = {0,       405.23,   1053.6667, 35.03,    665.585,   584.463, 265.916,
                                 7.046,   0.222,    273.366,   1286.105, 1444.046,  537.141, 3247.039,
                                 26844.086, 0.386,  140000,    12146108};
}  // namespace

// Fills y[1] to y[17] and c[1] to c[17] from the five genes, in dependency order rather than by
// index: each line reads only entries assigned above it. Indices match the formulas, so slot 0 is
// never assigned here. value() and values() each run the chain afresh, and a change to one line
// carries through to everything later that reads it.
G16::Chain G16::chain(const Reals& genome) {
    auto x = genes<G16>(genome);
    Chain ch;
    auto& y = ch.y;
    auto& c = ch.c;
    y[1] = (x[2] + x[3]) + 41.6;
    c[1] = 0.024 * x[4] - 4.62;
    y[2] = 12.5 / c[1] + 12.0;
    c[2] = ((0.0003535 * x[1]) * x[1] + 0.5311 * x[1]) + (0.08705 * y[2]) * x[1];
    c[3] = (0.052 * x[1] + 78.0) + (0.002377 * y[2]) * x[1];
    y[3] = c[2] / c[3];
    y[4] = 19.0 * y[3];
    // The gene difference x1 - y3 is written out each time and multiplied left to right, and y4 is
    // already 19 * y3, so the three parts of this sum all move with y3.
    c[4] = ((0.04782 * (x[1] - y[3]) + ((0.1956 * (x[1] - y[3])) * (x[1] - y[3])) / x[2]) + 0.6376 * y[4]) +
           1.594 * y[3];
    c[5] = 100.0 * x[2];
    c[6] = (x[1] - y[3]) - y[4];
    c[7] = 0.95 - c[4] / c[5];
    y[5] = c[6] * c[7];
    y[6] = ((x[1] - y[5]) - y[4]) - y[3];
    c[8] = (y[5] + y[4]) * 0.995;
    y[7] = c[8] / y[1];
    y[8] = c[8] / 3798.0;
    c[9] = (y[7] - (0.0663 * y[7]) / y[8]) - 0.3153;
    y[9] = 96.82 / c[9] + 0.321 * y[1];
    y[10] = ((1.29 * y[5] + 1.258 * y[4]) + 2.29 * y[3]) + 1.71 * y[6];
    y[11] = (1.71 * x[1] - 0.452 * y[4]) + 0.58 * y[3];
    c[10] = kG16C10;
    c[11] = (1.75 * y[2]) * (0.995 * x[1]);
    c[12] = 0.995 * y[10] + 1998.0;
    y[12] = c[10] * x[1] + c[11] / c[12];
    y[13] = c[12] - 1.75 * y[2];
    // Computed ahead of c[13] because y[14] on the next line divides by it, and c[13] in turn
    // needs y[14].
    c[17] = y[9] + x[5];
    y[14] = ((3623.0 + 64.4 * x[2]) + 58.4 * x[3]) + 146312.0 / c[17];
    c[13] = (((0.995 * y[10] + 60.8 * x[2]) + 48.0 * x[4]) - 0.1121 * y[14]) - 5095.0;
    y[15] = y[13] / c[13];
    y[16] = ((148000.0 - 331000.0 * y[15]) + 40.0 * y[13]) - (61.0 * y[15]) * y[13];
    c[14] = 2324.0 * y[10] - 28740000.0 * y[2];
    y[17] = ((14130000.0 - 1328.0 * y[10]) - 531.0 * y[11]) + c[14] / c[12];
    // The last two entries wait for y[13] and y[15]. Only value() uses them, as the ratio c[15] /
    // c[16].
    c[15] = y[13] / y[15] - y[13] / 0.52;
    c[16] = 1.104 - 0.72 * y[15];
    return ch;
}

double G16::value(const Reals& genome) {
    auto ch = chain(genome);
    const auto& y = ch.y;
    const auto& c = ch.c;
    double f = 0.000117 * y[14] + 0.1365;
    f += 0.00002358 * y[13];
    f += 0.000001502 * y[16];
    f += 0.0321 * y[12];
    f += 0.004324 * y[5];
    f += (0.0001 * c[15]) / c[16];
    f += (37.48 * y[2]) / c[12];
    return f - 0.0000005843 * y[17];
}

std::array<double, 38> G16::values(const Reals& genome) {
    auto x = genes<G16>(genome);
    auto ch = chain(genome);
    const auto& y = ch.y;
    const auto& c = ch.c;
    std::array<double, 38> g{};
    // The first four rows are special cases: y4 at least 0.28 / 0.72 of y5, x3 at most 1.5 * x2,
    // 3496 * y2 / c12 at most 21, and y1 + 110.6 at most 62212 / c17.
    g[0] = kG16G1 * y[5] - y[4];
    g[1] = x[3] - 1.5 * x[2];
    g[2] = (3496.0 * y[2]) / c[12] - 21.0;
    g[3] = (110.6 + y[1]) - 62212.0 / c[17];
    for (std::size_t i = 1; i <= 17; ++i) {
        // Each y[i] takes two adjacent slots, lower bound first. i = 1 writes g[4] and g[5], and i
        // = 17 writes g[36] and g[37], which exactly fills the 38 entries after the four above.
        g[2 + 2 * i] = kG16Low[i] - y[i];
        g[3 + 2 * i] = y[i] - kG16High[i];
    }
    return g;
}

// ---- G17

double G17::value(const Reals& genome) {
    auto x = genes<G17>(genome);
    // Strict comparisons: a breakpoint costs the higher rate, and a NaN gene
    // falls through to the last branch.
    double c1 = x[1] < 300 ? 30.0 * x[1] : 31.0 * x[1];
    // The rate applies to the whole amount, not just the part above the breakpoint, so the cost
    // jumps: x2 just under 100 costs nearly 2800, while x2 = 100 costs 2900.
    double c2 = x[2] < 100 ? 28.0 * x[2] : (x[2] < 200 ? 29.0 * x[2] : 30.0 * x[2]);
    return c1 + c2;
}

// The first three residuals give x1, x2 and x5 directly from x3, x4 and x6. The fourth contains
// only x3, x4 and x6 and restricts those. The shared factors k, q3 and q4 are formed once, each
// divided by 131.078 after its products.
std::array<double, 4> G17::equalities(const Reals& genome) {
    auto x = genes<G17>(genome);
    double k = (x[3] * x[4]) / 131.078;
    double q3 = ((0.90798 * x[3]) * x[3]) / 131.078;
    double q4 = ((0.90798 * x[4]) * x[4]) / 131.078;
    double s = math::sin(1.47588), c = math::cos(1.47588);
    return {
        ((300.0 - x[1]) - math::cos(1.48477 - x[6]) * k) + c * q3,
        ((-x[2]) - math::cos(x[6] + 1.48477) * k) + c * q4,
        ((-x[5]) - math::sin(x[6] + 1.48477) * k) + s * q4,
        (200.0 - math::sin(1.48477 - x[6]) * k) + s * q3,
    };
}

// ---- G18

double G18::value(const Reals& genome) {
    auto x = genes<G18>(genome);
    // Twice the signed area, by the shoelace rule, of the hexagon (0,0), (x1,x2), (x3,x4), (0,x9),
    // (x5,x6), (x7,x8). Terms with a zero coordinate drop out, leaving six. The factor -0.5 turns
    // maximising the area into a minimisation.
    double s = x[1] * x[4] - x[2] * x[3];
    s += x[3] * x[9];
    s -= x[5] * x[9];
    s += x[5] * x[8];
    s -= x[6] * x[7];
    return -0.5 * s;
}

std::array<double, 13> G18::values(const Reals& genome) {
    auto x = genes<G18>(genome);
    // The first nine rows keep pairs of the hexagon's vertices at most 1 apart, with the origin
    // and (0, x9) as the two vertices on the axis. The last four keep each cross product in
    // value() from being negative, so no part of the area is subtracted.
    return {
        (sq(x[4]) + sq(x[3])) - 1.0,
        sq(x[9]) - 1.0,
        (sq(x[6]) + sq(x[5])) - 1.0,
        (sq(x[2] - x[9]) + sq(x[1])) - 1.0,
        (sq(x[1] - x[5]) + sq(x[2] - x[6])) - 1.0,
        (sq(x[1] - x[7]) + sq(x[2] - x[8])) - 1.0,
        (sq(x[3] - x[5]) + sq(x[4] - x[6])) - 1.0,
        (sq(x[4] - x[8]) + sq(x[3] - x[7])) - 1.0,
        (sq(x[8] - x[9]) + sq(x[7])) - 1.0,
        x[2] * x[3] - x[4] * x[1],
        (-x[3]) * x[9],
        x[9] * x[5],
        x[6] * x[7] - x[5] * x[8],
    };
}

// ---- G19

namespace {
// The matrix is symmetric. value() sums over all its entries and values() reads it by column, so
// changing an entry means changing its mirror image too.
constexpr double kG19C[5][5] = {
    {30, -20, -10, 32, -10}, {-20, 39, -6, -31, 32}, {-10, -6, 10, -6, -10}, {32, -31, -6, 39, -20},
    {-10, 32, -10, -20, 30}};
// Row i for gene x(i+1), column j for constraint g(j+1).
constexpr double kG19A[10][5] = {
    {-16, 2, 0, 1, 0}, {0, -2, 0, 0.4, 2}, {-3.5, 0, 2, 0, 0}, {0, -2, 0, -4, -1}, {0, -9, -2, 1, -2.8},
    {2, 0, -4, 0, 0},  {-1, -1, -1, -1, -1}, {-1, -2, -3, -2, -1}, {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}};
constexpr double kG19B[10] = {-40, -2, -0.25, -4, -4, -1, -40, -60, 5, 1};
constexpr double kG19D[5] = {4, 8, 10, 6, 2};
constexpr double kG19E[5] = {-15, -27, -36, -18, -12};
}  // namespace

double G19::value(const Reals& genome) {
    auto x = genes<G19>(genome);
    auto y = [&](std::size_t j) { return x[10 + j]; };  // y1..y5 are x11..x15
    // q is the quadratic form in y over all 25 pairs, d the cubic part and b the linear part in x1
    // to x10. Unlike q, the sums d and b start from their first term.
    double q = 0.0;
    for (std::size_t j = 1; j <= 5; ++j)
        for (std::size_t k = 1; k <= 5; ++k) q += (kG19C[j - 1][k - 1] * y(j)) * y(k);
    double d = ((kG19D[0] * y(1)) * y(1)) * y(1);
    for (std::size_t j = 2; j <= 5; ++j) d += ((kG19D[j - 1] * y(j)) * y(j)) * y(j);
    double b = kG19B[0] * x[1];
    for (std::size_t i = 2; i <= 10; ++i) b += kG19B[i - 1] * x[i];
    return (q + 2.0 * d) - b;
}

std::array<double, 5> G19::values(const Reals& genome) {
    auto x = genes<G19>(genome);
    auto y = [&](std::size_t j) { return x[10 + j]; };
    std::array<double, 5> g{};
    for (std::size_t j = 1; j <= 5; ++j) {
        double cj = y(1) * kG19C[0][j - 1];
        for (std::size_t k = 2; k <= 5; ++k) cj += y(k) * kG19C[k - 1][j - 1];
        double aj = x[1] * kG19A[0][j - 1];
        for (std::size_t i = 2; i <= 10; ++i) aj += x[i] * kG19A[i - 1][j - 1];
        // Row j is aj - 2 * cj - 3 * d_j * y_j^2 - e_j, where cj and aj are the products of column
        // j of the two matrices with y and with x1 to x10. The tables are 0-based, so every index
        // is shifted by one.
        g[j - 1] = aj + ((cj * -2.0 + ((kG19D[j - 1] * -3.0) * y(j)) * y(j)) - kG19E[j - 1]);
    }
    return g;
}

// ---- G20

namespace {
constexpr double kG20A[12] = {0.0693, 0.0577, 0.05, 0.2, 0.26, 0.55, 0.06, 0.1, 0.12, 0.18, 0.1, 0.09};
constexpr double kG20B[12] = {44.094, 58.12, 58.12,  137.4,   120.9, 170.9,
                              62.501, 84.94, 133.425, 82.507, 46.07, 60.097};
constexpr double kG20C[12] = {123.7, 31.7, 45.7, 14.7, 84.7, 27.7, 49.7, 7.1, 2.1, 17.7, 0.85, 0.64};
constexpr double kG20D[12] = {31.244, 36.12, 34.784, 92.7, 82.7, 91.6, 56.708, 82.7, 80.8, 64.517, 49.4, 49.1};

double g20_sum(const Genes& x) {
    double s = x[1];
    for (std::size_t j = 2; j <= 24; ++j) s += x[j];
    return s;
}
}  // namespace

double G20::value(const Reals& genome) {
    auto x = genes<G20>(genome);
    // The 24 genes form two halves of twelve: gene i and gene 12 + i share the coefficient at
    // index i - 1. The halves are summed separately and joined only at the end.
    double f1 = kG20A[0] * x[1], f2 = kG20A[0] * x[13];
    for (std::size_t i = 2; i <= 12; ++i) {
        f1 += kG20A[i - 1] * x[i];
        f2 += kG20A[i - 1] * x[12 + i];
    }
    return f1 + f2;
}

std::array<double, 6> G20::values(const Reals& genome) {
    auto x = genes<G20>(genome);
    double s = g20_sum(x);
    // Rows pair gene i with gene 12 + i for i = 1, 2, 3, 7, 8 and 9; pairs 4 to 6 and 10 to 12
    // have no row here. Every divisor is the sum of all 24 genes plus its own offset.
    return {
        (x[1] + x[13]) / (s + 0.1), (x[2] + x[14]) / (s + 0.3), (x[3] + x[15]) / (s + 0.4),
        (x[7] + x[19]) / (s + 0.3), (x[8] + x[20]) / (s + 0.6), (x[9] + x[21]) / (s + 0.3),
    };
}

std::array<double, 14> G20::equalities(const Reals& genome) {
    auto x = genes<G20>(genome);
    double s = g20_sum(x);
    // These sums must be finished before the next loop, since all twelve residuals divide by u1
    // and u2. A half whose genes are all zero makes its sum zero, and the residuals become NaN
    // through 0/0.
    double u1 = x[1] / kG20B[0], u2 = x[13] / kG20B[0], v = x[1] / kG20D[0];
    for (std::size_t i = 2; i <= 12; ++i) {
        u1 += x[i] / kG20B[i - 1];
        u2 += x[12 + i] / kG20B[i - 1];
        v += x[i] / kG20D[i - 1];
    }
    std::array<double, 14> h{};
    for (std::size_t i = 1; i <= 12; ++i) {
        double b = kG20B[i - 1];
        h[i - 1] = x[12 + i] / (b * u2) - (kG20C[i - 1] * x[i]) / ((40.0 * b) * u1);
    }
    // The last two residuals ask for a gene total of 1 and for v + 142.224705 * u2 = 1.671.
    h[12] = s - 1.0;
    h[13] = (v + 142.224705 * u2) - 1.671;
    return h;
}

// ---- G21

double G21::value(const Reals& genome) { return genes<G21>(genome)[1]; }

std::array<double, 1> G21::values(const Reals& genome) {
    auto x = genes<G21>(genome);
    // Because value() is just x1, this row does the real work: it holds x1 at or above 35 *
    // (x2^0.6 + x3^0.6).
    return {(35.0 * math::powf(x[2], 0.6) - x[1]) + 35.0 * math::powf(x[3], 0.6)};
}

std::array<double, 5> G21::equalities(const Reals& genome) {
    auto x = genes<G21>(genome);
    // The first residual factors as (300 - x4)(25(x5 - x6) - x3) and the second as (100 - x4)(x2 +
    // 25 * x7 - 155.365), so x4 = 300 or x4 = 100 satisfies one of them on its own. They stay
    // expanded to keep the rounding. The last three set x5, x6 and x7 from x4, and their
    // logarithms need x4 between -300 and 350.
    return {
        ((((-300.0 * x[3] + 7500.0 * x[5]) - 7500.0 * x[6]) - (25.0 * x[4]) * x[5]) + (25.0 * x[4]) * x[6]) +
            x[3] * x[4],
        ((((100.0 * x[2] + 155.365 * x[4]) + 2500.0 * x[7]) - x[2] * x[4]) - (25.0 * x[4]) * x[7]) - 15536.5,
        math::ln(900.0 - x[4]) - x[5],
        math::ln(300.0 + x[4]) - x[6],
        math::ln(700.0 - (x[4] + x[4])) - x[7],
    };
}

// ---- G22

double G22::value(const Reals& genome) { return genes<G22>(genome)[1]; }

std::array<double, 1> G22::values(const Reals& genome) {
    auto x = genes<G22>(genome);
    // As in G21, the objective is x1 alone, and this row is its floor: the sum of x2, x3 and x4,
    // each to the power 0.6.
    return {((math::powf(x[2], 0.6) - x[1]) + math::powf(x[3], 0.6)) + math::powf(x[4], 0.6)};
}

std::array<double, 19> G22::equalities(const Reals& genome) {
    auto x = genes<G22>(genome);
    // Nineteen residuals on 22 genes. The first three sum to x5 + x6 + x7 - 40000000, because x8
    // and x9 cancel. The logarithms need x10 > 100, x8 < 300, x9 < 400, and positive x16 and x17;
    // rows ten and eleven make the latter two x11 - x8 and x12 - x9. Magnitudes run from millions
    // in the first rows to single digits in the logarithmic ones.
    return {
        (x[5] - 100000.0 * x[8]) + 10000000.0,
        (x[6] + 100000.0 * x[8]) - 100000.0 * x[9],
        (x[7] + 100000.0 * x[9]) - 50000000.0,
        (x[5] + 100000.0 * x[10]) - 33000000.0,
        (x[6] + 100000.0 * x[11]) - 44000000.0,
        (x[7] + 100000.0 * x[12]) - 66000000.0,
        x[5] - (120.0 * x[2]) * x[13],
        x[6] - (80.0 * x[3]) * x[14],
        x[7] - (40.0 * x[4]) * x[15],
        (x[8] - x[11]) + x[16],
        (x[9] - x[12]) + x[17],
        math::ln(x[10] - 100.0) - x[18],
        math::ln(300.0 - x[8]) - x[19],
        math::ln(x[16]) - x[20],
        math::ln(400.0 - x[9]) - x[21],
        math::ln(x[17]) - x[22],
        ((((-x[8]) - x[10]) + x[13] * x[18]) - x[13] * x[19]) + 400.0,
        ((((x[8] - x[9]) - x[11]) + x[14] * x[20]) - x[14] * x[21]) + 400.0,
        (((x[9] - x[12]) - 4.60517 * x[15]) + x[15] * x[22]) + 100.0,
    };
}

// ---- G23

double G23::value(const Reals& genome) {
    auto x = genes<G23>(genome);
    return ((((-9.0 * x[5]) - 15.0 * x[8]) + 6.0 * x[1]) + 16.0 * x[2]) + 10.0 * (x[6] + x[7]);
}

std::array<double, 2> G23::values(const Reals& genome) {
    auto x = genes<G23>(genome);
    // Since equalities() makes x5 = x3 + x6 and x8 = x4 + x7, these rows cap two blends of x9 with
    // 0.02, the first at 0.025 and the second at 0.015.
    return {
        (x[9] * x[3] + 0.02 * x[6]) - 0.025 * x[5],
        (x[9] * x[4] + 0.02 * x[7]) - 0.015 * x[8],
    };
}

std::array<double, 4> G23::equalities(const Reals& genome) {
    auto x = genes<G23>(genome);
    // The first two residuals together make x9 the average of 0.03 and 0.01 weighted by x1 and x2;
    // x1 = x2 > 0 gives 0.02. The last two are plain sums for x5 and x8.
    return {
        ((x[1] + x[2]) - x[3]) - x[4],
        (0.03 * x[1] + 0.01 * x[2]) - x[9] * (x[3] + x[4]),
        (x[3] + x[6]) - x[5],
        (x[4] + x[7]) - x[8],
    };
}

// ---- G24

double G24::value(const Reals& genome) {
    auto x = genes<G24>(genome);
    return (-x[1]) - x[2];
}

std::array<double, 2> G24::values(const Reals& genome) {
    auto x = genes<G24>(genome);
    // Each power is x1 times the previous one, a different grouping from fourth(), so the helper
    // is not a drop-in replacement.
    double p2 = x[1] * x[1], p3 = x[1] * p2, p4 = x[1] * p3;
    // Both rows are upper limits on x2 as a quartic in x1. At x1 = 2 the first is 64 - 32 - 32 +
    // x2 - 2, so x2 <= 2, and the second is x2 - 4, so the first one decides.
    return {
        (((8.0 * p3 - (p4 + p4)) - 8.0 * p2) + x[2]) - 2.0,
        ((((-4.0 * p4 + 32.0 * p3) - 88.0 * p2) + 96.0 * x[1]) + x[2]) - 36.0,
    };
}

}  // namespace varnexis::problems::cec2006
