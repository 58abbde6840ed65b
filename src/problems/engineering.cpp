/*
 * Computes objective values and inequality constraints for engineering design problems, plus the
 * squared ratio error of a gear train. For the real-coded problems, value and values each read the
 * genome afresh through the 1-based Genes view, so neither depends on an earlier call. A
 * constraint holds when its entry is at most 0; value applies no penalty, so feasibility has to be
 * judged from values. Where a variable is discrete, both go through design first and see the same
 * rounded point. Three optimum methods nudge a known or derived point until the computed
 * constraints hold.
 */
#include "problems/engineering.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "math.hpp"

// Every expression below is written in the order it is computed: + and -
// group left to right, a product of several factors multiplies left to right
// (so a leading coefficient multiplies first), and a power is formed before
// anything multiplies it. Reordering any of them changes the last bits.

namespace varnexis::problems::engineering {

namespace {

using problems::detail::Genes;

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kPi = 3.141592653589793;

double sq(double a) { return a * a; }
double cube(double a) { return (a * a) * a; }
// Squares the square instead of multiplying cube(a) by a; the two groupings can round differently,
// so they are not interchangeable here.
double fourth(double a) { return (a * a) * (a * a); }
double sixth(double a) { return ((a * a) * (a * a)) * (a * a); }

// Takes the gene count and name from the problem class itself, so each formula needs to name its
// class just once. In the returned view x[1] is the first gene, whereas the kGrow lists below
// count from 0.
template <class Self>
Genes genes(const Reals& genome) {
    return Genes(genome, Self::kGenes, Self::kName);
}

}  // namespace

// ---- WeldedBeam

namespace {
// Weld and bar material: the cost both welded-beam models share.
double welded_cost(const Genes& x) {
    return ((1.10471 * x[1]) * x[1]) * x[2] + ((0.04811 * x[3]) * x[4]) * (x[2] + 14.0);
}
}  // namespace

double WeldedBeam::value(const Reals& genome) { return welded_cost(genes<WeldedBeam>(genome)); }

std::array<double, 7> WeldedBeam::values(const Reals& genome) {
    auto x = genes<WeldedBeam>(genome);
    double tau1 = 6000.0 / ((kSqrt2 * x[1]) * x[2]);
    // Half of x[1] + x[3]; its square enters both r and j, so a change here moves the two
    // together.
    double c = (x[1] + x[3]) * 0.5;
    double r = std::sqrt(0.25 * sq(x[2]) + c * c);
    double m = (0.5 * x[2] + 14.0) * 6000.0;
    // Holds half of the divisor that tau2 needs; the doubling happens as j + j on the next line.
    double j = (sq(x[2]) / 12.0 + c * c) * ((kSqrt2 * x[1]) * x[2]);
    double tau2 = (m * r) / (j + j);
    // Root of tau1^2 + 2 tau1 tau2 x[2] / (2 r) + tau2^2. The factor 2 sits in 2.0 * tau1 and the
    // 2 r is formed as r + r.
    double tau = std::sqrt((tau1 * tau1 + (x[2] * (tau2 * (2.0 * tau1))) / (r + r)) + tau2 * tau2);
    // The second factor shrinks linearly as x[3] grows but stays positive within the bounds: at
    // x[3] = 10 it is about 1 - 0.282 = 0.718.
    double p = ((std::sqrt((sq(x[3]) * sixth(x[4])) / 36.0) * 120390000.0) / 196.0) *
               (-0.7905694150420949 * (x[3] / 28.0) + 1.0);
    return {
        tau - 13600.0,
        504000.0 / ((x[4] * x[3]) * x[3]) - 30000.0,
        x[1] - x[4],
        (((0.04811 * x[3]) * x[4]) * (x[2] + 14.0) + (0.10471 * x[1]) * x[1]) - 5.0,
        0.125 - x[1],
        65856000.0 / ((30000000.0 * cube(x[3])) * x[4]) - 0.25,
        6000.0 - p,
    };
}

// ---- WeldedBeamRagsdell

double WeldedBeamRagsdell::value(const Reals& genome) { return welded_cost(genes<WeldedBeamRagsdell>(genome)); }

std::array<double, 5> WeldedBeamRagsdell::values(const Reals& genome) {
    auto x = genes<WeldedBeamRagsdell>(genome);
    double tau1 = 6000.0 / ((kSqrt2 * x[1]) * x[2]);
    // The full squared sum, not halved as c is in WeldedBeam; the factor 0.25 is applied later, in
    // both r and j.
    double s = (x[1] + x[3]) * (x[1] + x[3]);
    double r = std::sqrt((sq(x[2]) + s) * 0.25);
    double m = (0.5 * x[2] + 14.0) * 6000.0;
    // The factor 2 is already included, so tau2 divides by j alone, unlike WeldedBeam::values,
    // which divides by j + j.
    double j = 2.0 * ((s * 0.25 + sq(x[2]) / 12.0) * ((0.707 * x[1]) * x[2]));
    double tau2 = (m * r) / j;
    // The cross term has no visible 2 because 2 tau1 tau2 x[2] / (2 r) has been cancelled down to
    // tau2 x[2] tau1 / r.
    double tau = std::sqrt((tau2 * (x[2] * tau1)) / r + (tau2 * tau2 + tau1 * tau1));
    return {
        tau - 13600.0,
        504000.0 / ((x[3] * x[3]) * x[4]) - 30000.0,
        x[1] - x[4],
        6000.0 - ((64746.022 * (1.0 - 0.0282346 * x[3])) * x[3]) * cube(x[4]),
        2.1952 / (cube(x[3]) * x[4]) - 0.25,
    };
}

// ---- PressureVessel

std::array<double, 4> PressureVessel::design(const Reals& genome) {
    // Multiplying by 16, rounding and multiplying by 0.0625 snaps to the grid: 0.8 becomes 12.8,
    // then 13, then 0.8125. Halfway cases round away from zero. Genes 3 and 4 pass through
    // unchanged.
    auto x = genes<PressureVessel>(genome);
    return {std::round(16.0 * x[1]) * 0.0625, std::round(16.0 * x[2]) * 0.0625, x[3], x[4]};
}

// Uses the snapped thicknesses, so genomes that round to the same grid point cost exactly the
// same.
double PressureVessel::value(const Reals& genome) {
    auto [t1, t2, x3, x4] = design(genome);
    return ((((0.6224 * t1) * x3) * x4 + ((1.7781 * t2) * x3) * x3) + ((3.1661 * t1) * t1) * x4) +
           ((19.84 * t1) * t1) * x3;
}

std::array<double, 4> PressureVessel::values(const Reals& genome) {
    auto [t1, t2, x3, x4] = design(genome);
    // 4.1887902047863905 is 4 pi / 3 as doubles compute it.
    return {
        0.0193 * x3 - t1,
        0.00954 * x3 - t2,
        (-4.1887902047863905 * cube(x3) - ((kPi * x3) * x3) * x4) + 1296000.0,
        x4 - 240.0,
    };
}

std::optional<Optimum<Reals>> PressureVessel::optimum() const {
    // Index 3 is x4. Growing it lowers the third constraint and leaves the first two alone. x3
    // must not grow: 0.0193 * 42.0984455958549 already meets the thickness 0.8125. Growing a
    // thickness by one unit in the last place would be lost in the rounding.
    constexpr std::size_t kGrow[] = {3};
    Optimum<Reals> o;
    o.solutions.push_back(feasible_by_growing(Reals{{0.8125, 0.4375, 42.0984455958549, 176.6365958424394}}, kGrow,
                                              [](const Reals& x) { return values(x); }));
    // A stored constant, not recomputed from the grown solution, so it must be updated by hand if
    // the formulas change.
    o.value = 6059.714335048436;
    o.proven = true;
    return o;
}

// ---- TensionCompressionSpring

double TensionCompressionSpring::value(const Reals& genome) {
    auto x = genes<TensionCompressionSpring>(genome);
    return ((x[2] * (x[3] + 2.0)) * x[1]) * x[1];
}

// Limits are scaled to 1. The first and third entries need their quotient to be at least 1, the
// second and fourth need theirs to be at most 1; x[1] + x[2] = 1.5 gives exactly 0 in the last.
std::array<double, 4> TensionCompressionSpring::values(const Reals& genome) {
    auto x = genes<TensionCompressionSpring>(genome);
    return {
        1.0 - (x[3] * cube(x[2])) / (fourth(x[1]) * 71785.0),
        (((4.0 * x[2]) * x[2] - x[1] * x[2]) / ((cube(x[1]) * x[2] - fourth(x[1])) * 12566.0) +
         1.0 / ((5108.0 * x[1]) * x[1])) -
            1.0,
        1.0 - (140.45 * x[1]) / (x[3] * sq(x[2])),
        (x[1] + x[2]) / 1.5 - 1.0,
    };
}

// ---- SpeedReducer

std::array<double, 7> SpeedReducer::design(const Reals& genome) {
    // Gene 3 alone is rounded, so 17.4 is evaluated as 17. The result is 0-based, and callers
    // unpack it as y1 to y7 to keep the formulas' numbering.
    auto x = genes<SpeedReducer>(genome);
    return {x[1], x[2], std::round(x[3]), x[4], x[5], x[6], x[7]};
}

double SpeedReducer::value(const Reals& genome) {
    auto [y1, y2, y3, y4, y5, y6, y7] = design(genome);
    double t1 = (((0.7854 * y1) * y2) * y2) * (((3.3333 * y3) * y3 + 14.9334 * y3) - 43.0934);
    double t2 = (sq(y6) + sq(y7)) * (-1.508 * y1);
    double t3 = (cube(y6) + cube(y7)) * 7.4777;
    double t4 = ((y4 * y6) * y6 + (y5 * y7) * y7) * 0.7854;
    return ((t1 + t2) + t3) + t4;
}

std::array<double, 11> SpeedReducer::values(const Reals& genome) {
    auto [y1, y2, y3, y4, y5, y6, y7] = design(genome);
    // m, q4, q5 and w are shared subexpressions. w carries one factor y3, so the second constraint
    // multiplies by y3 again to get its square. The eighth and ninth entries together keep y1 / y2
    // between 5 and 12; 3.5 / 0.7 lies on the lower edge.
    double m = y2 * y3;
    double q4 = (745.0 * y4) / m, q5 = (745.0 * y5) / m;
    double w = ((y1 * y2) * y2) * y3;
    return {
        27.0 / w - 1.0,
        397.5 / (y3 * w) - 1.0,
        (1.93 * cube(y4)) / (fourth(y6) * m) - 1.0,
        (1.93 * cube(y5)) / (fourth(y7) * m) - 1.0,
        std::sqrt(q4 * q4 + 16900000.0) / (cube(y6) * 110.0) - 1.0,
        std::sqrt(q5 * q5 + 157500000.0) / (cube(y7) * 85.0) - 1.0,
        m / 40.0 - 1.0,
        (5.0 * y2) / y1 - 1.0,
        y1 / (12.0 * y2) - 1.0,
        (1.5 * y6 + 1.9) / y4 - 1.0,
        (1.1 * y7 + 1.9) / y5 - 1.0,
    };
}

// ---- ThreeBarTruss

double ThreeBarTruss::value(const Reals& genome) {
    auto x = genes<ThreeBarTruss>(genome);
    return (2.8284271247461903 * x[1] + x[2]) * 100.0;  // 2 sqrt(2)
}

std::array<double, 3> ThreeBarTruss::values(const Reals& genome) {
    auto x = genes<ThreeBarTruss>(genome);
    // The bounds start at 0, and x[1] = 0 makes d zero. The first two entries are then infinite if
    // x[2] is positive and NaN if it is 0 too, so such a point never passes a test for at most 0.
    double d = (2.0 * x[1]) * x[2] + (kSqrt2 * x[1]) * x[1];
    return {
        2.0 * ((kSqrt2 * x[1] + x[2]) / d) - 2.0,
        2.0 * (x[2] / d) - 2.0,
        2.0 * (1.0 / (kSqrt2 * x[2] + x[1])) - 2.0,
    };
}

std::optional<Optimum<Reals>> ThreeBarTruss::optimum() const {
    // Both genes may grow: at the start point the first constraint's numerator and d are both
    // about 1.5236, and d grows faster than the numerator, which pushes that entry below 0.
    constexpr std::size_t kGrow[] = {0, 1};
    Optimum<Reals> o;
    o.solutions.push_back(feasible_by_growing(Reals{{0.7886751345948128, 0.4082482904638631}}, kGrow,
                                              [](const Reals& x) { return values(x); }));
    o.value = 263.8958433764684;
    o.proven = true;
    return o;
}

// ---- CantileverBeam

double CantileverBeam::value(const Reals& genome) {
    auto x = genes<CantileverBeam>(genome);
    return ((((x[1] + x[2]) + x[3]) + x[4]) + x[5]) * 0.0624;
}

std::array<double, 1> CantileverBeam::values(const Reals& genome) {
    auto x = genes<CantileverBeam>(genome);
    return {((((61.0 / cube(x[1]) + 37.0 / cube(x[2])) + 19.0 / cube(x[3])) + 7.0 / cube(x[4])) + 1.0 / cube(x[5])) -
            1.0};
}

std::optional<Optimum<Reals>> CantileverBeam::optimum() const {
    // With the constraint active, x_i is proportional to c_i^(1/4); the sum
    // of the fourth roots fixes the scale.
    constexpr double kC[5] = {61, 37, 19, 7, 1};
    // Sum of the fourth roots, about 9.975. The coefficients in kC have to match those in values,
    // or the derived point no longer lies on the constraint.
    double s = math::powf(kC[0], 0.25);
    for (int i = 1; i < 5; ++i) s += math::powf(kC[i], 0.25);
    // With x_i = k c_i^(1/4) the constraint sum becomes s / k^3, which equals 1 when k is the cube
    // root of s. Here k is about 2.153, so the first gene starts near 6.016.
    double scale = math::cbrt(s);
    Reals start;
    for (double c : kC) start.genes.push_back(scale * math::powf(c, 0.25));
    // Each gene appears in a denominator of the constraint, so growing all five lowers every term.
    constexpr std::size_t kGrow[] = {0, 1, 2, 3, 4};
    Optimum<Reals> o;
    o.solutions.push_back(feasible_by_growing(std::move(start), kGrow, [](const Reals& x) { return values(x); }));
    // The genes add up to k s = s^(4/3), about 21.47; times 0.0624 that is about 1.340, the same
    // weight value computes up to rounding.
    o.value = math::powf(s, 1.3333333333333333) * 0.0624;
    o.proven = true;
    return o;
}

// ---- CarSideImpact

double CarSideImpact::value(const Reals& genome) {
    auto x = genes<CarSideImpact>(genome);
    // Adding one term per statement fixes the order of the additions, and with it the rounding.
    double f = 1.98 + 4.9 * x[1];
    f += 6.67 * x[2];
    f += 6.98 * x[3];
    f += 4.01 * x[4];
    f += 1.78 * x[5];
    f += 0.00001 * x[6];
    return f + 2.73 * x[7];
}

std::array<double, 10> CarSideImpact::responses(const Reals& genome) {
    auto x = genes<CarSideImpact>(genome);
    // Built up in steps like the sum in value. The paired x[1] terms and x[3] terms stay separate
    // because merging their coefficients could alter the last bits.
    double r3 = 0.214 + 0.00817 * x[5];
    r3 -= 0.045195 * x[1];
    r3 -= 0.0135168 * x[1];
    r3 += (0.03099 * x[2]) * x[6];
    r3 -= (0.018 * x[2]) * x[7];
    r3 += 0.007176 * x[3];
    r3 += 0.023232 * x[3];
    r3 -= (0.00364 * x[5]) * x[6];
    r3 -= (0.018 * x[2]) * x[2];
    return {
        (1.16 - (0.3717 * x[2]) * x[4]) - 0.0092928 * x[3],
        ((((0.261 - (0.0159 * x[1]) * x[2]) - 0.06486 * x[1]) - (0.019 * x[2]) * x[7]) + (0.0144 * x[3]) * x[5]) +
            0.0154464 * x[6],
        r3,
        ((0.74 - 0.61 * x[2]) - 0.031296 * x[3]) - 0.031872 * x[7] + (0.227 * x[2]) * x[2],
        (((28.98 + 3.818 * x[3]) - (4.2 * x[1]) * x[2]) + 1.27296 * x[6]) - 2.68065 * x[7],
        ((((33.86 + 2.95 * x[3]) - (5.057 * x[1]) * x[2]) - 3.795 * x[2]) - 3.4431 * x[7]) + 1.45728,
        (46.36 - 9.9 * x[2]) - 4.4505 * x[1],
        (4.72 - 0.5 * x[4]) - (0.19 * x[2]) * x[3],
        (10.58 - (0.674 * x[1]) * x[2]) - 0.67275 * x[2],
        (16.45 - (0.489 * x[3]) * x[7]) - (0.843 * x[5]) * x[6],
    };
}

std::array<double, 10> CarSideImpact::values(const Reals& genome) {
    // Limits are matched to responses by position, so reordering either list silently pairs a
    // response with the wrong limit.
    constexpr double kLimit[10] = {1, 0.32, 0.32, 0.32, 32, 32, 32, 4, 9.9, 15.7};
    auto r = responses(genome);
    std::array<double, 10> g{};
    for (std::size_t i = 0; i < 10; ++i) g[i] = r[i] - kLimit[i];
    return g;
}

// ---- GearTrain

genome::integer::Integer GearTrain::representation() const {
    return expect(genome::integer::Integer::uniform(kGenes, {12, 60}), "valid bounds");
}

std::optional<Optimum<GearTrain::Integers>> GearTrain::optimum() const {
    Optimum<Integers> o;
    // Swapping genes within a product leaves the ratio unchanged, so one design gives four
    // genomes: 16 * 19 = 304 over 43 * 49 = 2107 is about 0.144281, roughly 1.64e-6 from the
    // target.
    o.solutions = {Integers{{16, 19, 43, 49}}, Integers{{16, 19, 49, 43}}, Integers{{19, 16, 43, 49}},
                   Integers{{19, 16, 49, 43}}};
    o.value = 2.7008571488865134e-12;
    o.proven = true;
    return o;
}

double GearTrain::evaluate(const Integers& genome) const {
    // Checked before any gene is read. A longer genome is accepted and its extra genes are
    // ignored.
    if (genome.size() < kGenes)
        internal_error(fmt::format("index out of range: {} reads {} genes, got {}", kName, kGenes, genome.size()));
    const auto& x = genome.genes;
    // Exact as integers within the bounds; only the quotient rounds. Genes
    // far outside them wrap instead of overflowing.
    auto product = [](std::int64_t p, std::int64_t q) {
        // Unsigned multiplication is defined to wrap, where signed overflow would be undefined
        // behaviour. Within the bounds a product is at most 60 * 60 = 3600.
        std::uint64_t wrapped = static_cast<std::uint64_t>(p) * static_cast<std::uint64_t>(q);
        return static_cast<double>(static_cast<std::int64_t>(wrapped));
    };
    double a = product(x[0], x[1]);
    double b = product(x[3], x[2]);
    // A zero gene in the denominator, possible only outside the bounds, gives infinity, or NaN
    // when a is 0 as well; fitness reports that NaN as invalid.
    double d = 0.14427932477276006 - a / b;  // 1 / 6.931
    return d * d;
}

}  // namespace varnexis::problems::engineering
