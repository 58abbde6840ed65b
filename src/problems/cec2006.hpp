// The constrained benchmark suite G01 to G24 of the CEC 2006 competition. Each
// problem is a small value; those with equality constraints hold the equality
// tolerance of the violation rule. Every formula keeps one fixed order of
// operations, so values and constraint values agree to the bit everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "problems/constrained.hpp"
#include "problems/problem.hpp"

namespace varnexis::problems::cec2006 {

using problems::detail::bounds;

// The equality tolerance the catalogue builds with (the double nearest 1e-4);
// the stored optima of the problems with equalities meet them only to within it.
inline constexpr double kTolerance = 0.0001;

// One citation serves the whole suite. Plain and Tolerant copy it into static members, so a
// problem can give its reference without declaring one itself.
inline constexpr std::string_view kReference =
    "J. J. Liang, T. P. Runarsson, E. Mezura-Montes, M. Clerc, P. N. Suganthan, C. A. Coello Coello and "
    "K. Deb, Problem definitions and evaluation criteria for the CEC 2006 special session on constrained "
    "real-parameter optimization, Technical Report, Nanyang Technological University, Singapore, 2006";
// Passed on the same way as kReference. Both are views of string literals, which live as long as
// the program, so copying them is cheap and they never dangle.
inline constexpr std::string_view kUrl = "https://www3.ntu.edu.sg/home/EPNSugan/index_files/CEC-06/CEC06.htm";

namespace detail {

using problems::detail::Bound;

// Base of the problems without equality constraints. M is the number of inequality values and must
// agree with the number the derived class gives to VX_CEC_FORMULAS. No tolerance enters here, so
// the class adds no data of its own and hands out the stored optimum without a condition.
template <class Self, std::size_t M>
class Plain : public problems::detail::Constrained<Self, M> {
public:
    // The namespace qualification is needed: inside the initializer the bare name would already
    // mean the member being declared, not the suite's constant.
    static constexpr std::string_view kReference = cec2006::kReference, kUrl = cec2006::kUrl;
    // The explicit this-> is needed because the base class depends on Self; an unqualified
    // stored() would not be looked up there.
    std::optional<Optimum<Reals>> optimum() const { return this->stored(); }
};

// A problem with equality constraints. Its stored best-known point meets the
// equalities only to within the catalogue's tolerance, so under any other
// tolerance it is no optimum and none is returned.
template <class Self, std::size_t M, std::size_t P>
class Tolerant : public problems::detail::Constrained<Self, M, P> {
public:
    static constexpr std::string_view kReference = cec2006::kReference, kUrl = cec2006::kUrl;
    // Being explicit, it keeps a bare double from turning into a problem by accident. Derived
    // classes take it over with a using declaration, so building one of them means naming a
    // tolerance.
    explicit Tolerant(double tolerance) : tolerance_(tolerance) {}
    double tolerance() const noexcept { return tolerance_; }
    std::optional<Optimum<Reals>> optimum() const {
        // The comparison is exact. The literals 0.0001 and 1e-4 pass, while 0.00011, a looser
        // 0.001 or a NaN returns nothing, even where the stored point would still meet the
        // constraints.
        if (tolerance_ != kTolerance) return std::nullopt;
        return this->stored();
    }

private:
    // Set by the constructor and only read by the methods here. Since optimum() depends on it, two
    // objects of the same problem can differ in whether they have an optimum.
    double tolerance_;
};

}  // namespace detail

// The formula functions every problem declares: its objective and its
// inequality values, and the equality values of those that have them.
#define VX_CEC_FORMULAS(M)                                                                             \
    static double value(const Reals& genome);                                                          \
    static std::array<double, M> values(const Reals& genome);
// P must match the last template argument of Tolerant. Problems whose M is 0 declare value() by
// hand and use this macro alone, because VX_CEC_FORMULAS would also declare an inequality function
// with nothing to return.
#define VX_CEC_EQUALITIES(P) static std::array<double, P> equalities(const Reals& genome);

// Thirteen genes under nine inequalities. Like the other problems it consists of static constants
// and formula functions only; the base class turns the constants into an optimum.
class G01 final : public detail::Plain<G01, 9> {
public:
    static constexpr std::string_view kName = "G01";
    VX_CEC_FORMULAS(9)
    static constexpr std::size_t kGenes = 13;
    // Each entry is a lower bound, an upper bound and the number of consecutive genes it covers;
    // without a number it covers one. The counts must add up to kGenes: 9 + 3 + 1 = 13, so genes
    // 10 to 12 reach 100 and gene 13 ends at 1.
    static constexpr detail::Bound kBounds[] = {{0, 1, 9}, {0, 100, 3}, {0, 1}};
    // One coordinate per gene, in gene order. Ten of them sit on their upper bound of 1, and the
    // three values of 3 lie inside their range of 0 to 100.
    static constexpr double kOptimum[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 1};
    // The objective at kOptimum. The two belong together, so a change to one needs the other
    // recomputed.
    static constexpr double kOptimumValue = -15;
    // True states that the value is a proven optimum; false, as in G02, marks a best-known one
    // that may still be beaten.
    static constexpr bool kProven = true;
};

// The lower bound is 1.5e-154, not 0, so that every x_i^2 stays a normal
// double and the weighted sum under the square root is positive in bounds.
class G02 final : public detail::Plain<G02, 2> {
public:
    static constexpr std::string_view kName = "G02";
    VX_CEC_FORMULAS(2)
    static constexpr std::size_t kGenes = 20;
    // The square of 1.5e-154 is 2.25e-308, just above the smallest normal double of about
    // 2.225e-308. A bound of 1e-154 would already square to a subnormal.
    static constexpr detail::Bound kBounds[] = {{1.5e-154, 10, 20}};
    // The coordinates fall from first to last: eight values near 3, then twelve below 0.5. The
    // order matters, since swapping genes gives a different point.
    static constexpr double kOptimum[] = {
        3.16246061572185,  3.12833142812967,  3.09479212988791,  3.06145059523469,  3.02792915885555,
        2.9938260670173,   2.95866871765285,  2.9218422731245,   0.49482511456933,  0.4883571100549,
        0.48231642711865,  0.47664475092742,  0.47129550835493,  0.46623099264167,  0.46142004984199,
        0.45683664767217,  0.45245876903267,  0.44826762241853,  0.4442470095876,   0.44038285956317};
    // Negative because lower is better throughout the suite; a quantity to be maximised appears
    // here with its sign turned.
    static constexpr double kOptimumValue = -0.80361910412559;
    static constexpr bool kProven = false;
};

// The optimum is computed for the tolerance: under the relaxed equality the
// minimiser moves out to the sphere of radius sqrt(1 + t).
class G03 final : public detail::Tolerant<G03, 0, 1> {
public:
    static constexpr std::string_view kName = "G03";
    using Tolerant::Tolerant;
    // Declared without VX_CEC_FORMULAS because there are no inequality values; the single
    // constraint is the equality below.
    static double value(const Reals& genome);
    VX_CEC_EQUALITIES(1)
    static constexpr std::size_t kGenes = 10;
    static constexpr detail::Bound kBounds[] = {{0, 1, 10}};
    // Takes the place of the base class's optimum(), so the exact match with kTolerance does not
    // apply and no kOptimum array is kept.
    std::optional<Optimum<Reals>> optimum() const;
};

// Five genes under six inequalities, with bounds that start far from zero.
class G04 final : public detail::Plain<G04, 6> {
public:
    static constexpr std::string_view kName = "G04";
    VX_CEC_FORMULAS(6)
    static constexpr std::size_t kGenes = 5;
    // The counts 1 + 1 + 3 cover the five genes; the last three share the range 27 to 45.
    static constexpr detail::Bound kBounds[] = {{78, 102}, {33, 45}, {27, 45, 3}};
    // Three coordinates lie on the box: 78 and 33 on their lower bounds and 45 on its upper one.
    // Tightening any of these bounds would cut the stored point off.
    static constexpr double kOptimum[] = {78, 33, 29.9952560256816, 45, 36.77581290578821};
    static constexpr double kOptimumValue = -30665.53867178332;
    static constexpr bool kProven = true;
};

// Has both kinds of constraint, two inequalities and three equalities, so it uses both macros on
// top of the inherited constructor.
class G05 final : public detail::Tolerant<G05, 2, 3> {
public:
    static constexpr std::string_view kName = "G05";
    using Tolerant::Tolerant;
    VX_CEC_FORMULAS(2)
    VX_CEC_EQUALITIES(3)
    static constexpr std::size_t kGenes = 4;
    // The first two genes run to 1200 and the last two only to 0.55 either side of zero, so one
    // step length does not suit all four.
    static constexpr detail::Bound kBounds[] = {{0, 1200, 2}, {-0.55, 0.55, 2}};
    static constexpr double kOptimum[] = {679.9451482970287, 1026.066976000047, 0.11887636909441043,
                                          -0.39623348521517826};
    static constexpr double kOptimumValue = 5126.4967140071;
    static constexpr bool kProven = false;
};

// Two genes under two inequalities.
class G06 final : public detail::Plain<G06, 2> {
public:
    static constexpr std::string_view kName = "G06";
    VX_CEC_FORMULAS(2)
    static constexpr std::size_t kGenes = 2;
    static constexpr detail::Bound kBounds[] = {{13, 100}, {0, 100}};
    // Both coordinates lie strictly inside their bounds, so no side of the box is active at the
    // optimum.
    static constexpr double kOptimum[] = {14.095, 0.8429607892154796};
    static constexpr double kOptimumValue = -6961.81387558015;
    static constexpr bool kProven = true;
};

// Ten genes with one common range and eight inequalities.
class G07 final : public detail::Plain<G07, 8> {
public:
    static constexpr std::string_view kName = "G07";
    VX_CEC_FORMULAS(8)
    static constexpr std::size_t kGenes = 10;
    static constexpr detail::Bound kBounds[] = {{-10, 10, 10}};
    // No coordinate touches a bound; the closest is the eighth, at about 9.83 of 10.
    static constexpr double kOptimum[] = {2.17199634142692, 2.3636830416034,   8.77392573913157, 5.09598443745173,
                                          0.990654756560493, 1.43057392853463, 1.32164415364306, 9.82872576524495,
                                          8.2800915887356,   8.3759266477347};
    static constexpr double kOptimumValue = 24.30620906818;
    static constexpr bool kProven = true;
};

// NaN on the bound x1 = 0, where the quotient is 0/0.
class G08 final : public detail::Plain<G08, 2> {
public:
    static constexpr std::string_view kName = "G08";
    VX_CEC_FORMULAS(2)
    static constexpr std::size_t kGenes = 2;
    static constexpr detail::Bound kBounds[] = {{0, 10, 2}};
    // The first coordinate is about 1.23, well away from the edge x1 = 0 where the value is NaN.
    static constexpr double kOptimum[] = {1.227971352607526, 4.245373366122749};
    static constexpr double kOptimumValue = -0.0958250414180359;
    static constexpr bool kProven = true;
};

// Seven genes with one common range and four inequalities.
class G09 final : public detail::Plain<G09, 4> {
public:
    static constexpr std::string_view kName = "G09";
    VX_CEC_FORMULAS(4)
    static constexpr std::size_t kGenes = 7;
    static constexpr detail::Bound kBounds[] = {{-10, 10, 7}};
    static constexpr double kOptimum[] = {2.3304993514740517, 1.951372368471146,  -0.4775413995106158,
                                          4.365726249236259,  -0.624486959100389, 1.0381309941096217,
                                          1.594226678067152};
    static constexpr double kOptimumValue = 680.630057374402;
    static constexpr bool kProven = true;
};

// Eight genes under six inequalities, in three groups of very different scale.
class G10 final : public detail::Plain<G10, 6> {
public:
    static constexpr std::string_view kName = "G10";
    VX_CEC_FORMULAS(6)
    static constexpr std::size_t kGenes = 8;
    // The counts 1 + 2 + 5 give the eight genes. The first may go down to 100, while the next two
    // start at 1000.
    static constexpr detail::Bound kBounds[] = {{100, 10000}, {1000, 10000, 2}, {10, 1000, 5}};
    // The first three coordinates add up to the stored value: 579.3067 + 1359.9707 + 5109.9707 =
    // 7049.2480. That gives a quick check when either is edited.
    static constexpr double kOptimum[] = {579.3066850179796,  1359.970678079356, 5109.970657431333,
                                          182.01769963061534, 295.6011737027468, 217.98230036938463,
                                          286.4165259278685,  395.60117370274673};
    static constexpr double kOptimumValue = 7049.24802052867;
    static constexpr bool kProven = true;
};

// The optimum is computed for the tolerance: the exact minimiser under the
// relaxed equality |x2 - x1^2| <= t.
class G11 final : public detail::Tolerant<G11, 0, 1> {
public:
    static constexpr std::string_view kName = "G11";
    using Tolerant::Tolerant;
    static double value(const Reals& genome);
    VX_CEC_EQUALITIES(1)
    static constexpr std::size_t kGenes = 2;
    static constexpr detail::Bound kBounds[] = {{-1, 1, 2}};
    // Replaces the base class's optimum() as in G03: an answer does not depend on the tolerance
    // being equal to kTolerance.
    std::optional<Optimum<Reals>> optimum() const;
};

// Feasible inside any of the 729 spheres of radius 0.25 around the integer
// points of [1, 9]^3; the constraint value is the distance to the nearest one.
class G12 final : public detail::Plain<G12, 1> {
public:
    static constexpr std::string_view kName = "G12";
    VX_CEC_FORMULAS(1)
    static constexpr std::size_t kGenes = 3;
    static constexpr detail::Bound kBounds[] = {{0, 10, 3}};
    // The point is itself one of the integer centres, so its distance to the nearest one is 0,
    // well within the radius of 0.25.
    static constexpr double kOptimum[] = {5, 5, 5};
    static constexpr double kOptimumValue = -1;
    static constexpr bool kProven = true;
};

// Five genes held by three equalities and no inequality.
class G13 final : public detail::Tolerant<G13, 0, 3> {
public:
    static constexpr std::string_view kName = "G13";
    using Tolerant::Tolerant;
    static double value(const Reals& genome);
    VX_CEC_EQUALITIES(3)
    static constexpr std::size_t kGenes = 5;
    // The counts 2 + 3 split the genes into a pair within 2.3 of zero and a triple within 3.2.
    static constexpr detail::Bound kBounds[] = {{-2.3, 2.3, 2}, {-3.2, 3.2, 3}};
    static constexpr double kOptimum[] = {-1.71714224003, 1.59572124049468, 1.8272502406271, -0.763659881912867,
                                          -0.76365986736498};
    static constexpr double kOptimumValue = 0.053941514041898;
    static constexpr bool kProven = false;
};

// The lower bound is the smallest positive normal double, not 0, so that every
// logarithm of the objective is finite in bounds.
class G14 final : public detail::Tolerant<G14, 0, 3> {
public:
    static constexpr std::string_view kName = "G14";
    using Tolerant::Tolerant;
    static double value(const Reals& genome);
    VX_CEC_EQUALITIES(3)
    static constexpr std::size_t kGenes = 10;
    // With a bound of 0 a gene could reach log(0), which is minus infinity, and 0 times that is
    // NaN.
    static constexpr detail::Bound kBounds[] = {{2.2250738585072014e-308, 10, 10}};
    // All ten coordinates are clearly positive; the smallest is about 0.0007, far above the lower
    // bound.
    static constexpr double kOptimum[] = {0.0406684113216282,   0.147721240492452,  0.783205732104114,
                                          0.00141433931889084,  0.485293636780388,  0.000693183051556082,
                                          0.0274052040687766,   0.0179509660214818, 0.0373268186859717,
                                          0.0968844604336845};
    static constexpr double kOptimumValue = -47.7648884594915;
    static constexpr bool kProven = false;
};

// Three genes held by two equalities and no inequality.
class G15 final : public detail::Tolerant<G15, 0, 2> {
public:
    static constexpr std::string_view kName = "G15";
    using Tolerant::Tolerant;
    static double value(const Reals& genome);
    VX_CEC_EQUALITIES(2)
    static constexpr std::size_t kGenes = 3;
    static constexpr detail::Bound kBounds[] = {{0, 10, 3}};
    // The squares of these coordinates add up to 25.0001, one tolerance past 25. This is what
    // meeting an equality only to within kTolerance looks like in numbers, and why a smaller
    // tolerance rejects the point.
    static constexpr double kOptimum[] = {3.5121281261179513, 0.21698751042955614, 3.552178549291799};
    static constexpr double kOptimumValue = 961.715022289961;
    static constexpr bool kProven = false;
};

// Five genes and 38 inequalities, the most in the suite. The formulas run through a chain of
// intermediate quantities, which has a type and a function of its own.
class G16 final : public detail::Plain<G16, 38> {
public:
    static constexpr std::string_view kName = "G16";
    VX_CEC_FORMULAS(38)
    static constexpr std::size_t kGenes = 5;
    static constexpr detail::Bound kBounds[] = {
        {704.4148, 906.3855}, {68.6, 288.88}, {0, 134.75}, {193, 287.0966}, {25, 84.1988}};
    // The third coordinate is 1.5 * 68.6 as doubles compute it, one unit in the
    // last place below the double nearest 102.9.
    static constexpr double kOptimum[] = {705.1745370700905, 68.6, 102.89999999999999, 282.3249315936603,
                                          37.58411642580548};
    static constexpr double kOptimumValue = -1.90515525853479;
    static constexpr bool kProven = false;

    // The 17 quantities y and 17 quantities c of the model, y[i] and c[i]
    // numbered from 1 as the model numbers them (index 0 unused).
    struct Chain {
        // Eighteen entries leave room for indices 1 to 17, and the braces set every entry to zero,
        // including the unused index 0.
        std::array<double, 18> y{}, c{};
    };
    // Depends on the genome alone and returns the quantities by value, so it needs no object and
    // keeps nothing between calls.
    static Chain chain(const Reals& genome);
};

// Six genes held by four equalities and no inequality.
class G17 final : public detail::Tolerant<G17, 0, 4> {
public:
    static constexpr std::string_view kName = "G17";
    using Tolerant::Tolerant;
    static double value(const Reals& genome);
    VX_CEC_EQUALITIES(4)
    static constexpr std::size_t kGenes = 6;
    static constexpr detail::Bound kBounds[] = {{0, 400}, {0, 1000}, {340, 420, 2}, {-1000, 1000}, {0, 0.5236}};
    // Do not round the second coordinate to 100. The stored value is 30 * 201.78446 + 28 * 100 =
    // 8853.5339, and in the published problem the unit cost of 28 holds only below 100.
    static constexpr double kOptimum[] = {201.78446249355,  99.9999999999999,   383.07103485277327,
                                          420,              -10.907658451429265, 0.07314823120842871};
    static constexpr double kOptimumValue = 8853.5338748065;
    static constexpr bool kProven = false;
};

// Nine genes under thirteen inequalities; the last gene has a range of its own that excludes
// negative values.
class G18 final : public detail::Plain<G18, 13> {
public:
    static constexpr std::string_view kName = "G18";
    VX_CEC_FORMULAS(13)
    static constexpr std::size_t kGenes = 9;
    static constexpr detail::Bound kBounds[] = {{-10, 10, 8}, {0, 20}};
    static constexpr double kOptimum[] = {-0.6577761924279432, -0.15341877348243854, 0.32341387167524094,
                                          -0.9462576116513044, -0.6577761943767989,  -0.7532134346326914,
                                          0.32341387412357697, -0.34646294796233174, 0.5997946628521754};
    // This is minus half the square root of 3, to the digits given.
    static constexpr double kOptimumValue = -0.866025403784439;
    static constexpr bool kProven = false;
};

// Fifteen genes with one common range and five inequalities.
class G19 final : public detail::Plain<G19, 5> {
public:
    static constexpr std::string_view kName = "G19";
    VX_CEC_FORMULAS(5)
    static constexpr std::size_t kGenes = 15;
    static constexpr detail::Bound kBounds[] = {{0, 10, 15}};
    // Entries around 1e-16 are zeros up to rounding and still satisfy the lower bound of 0. The
    // sixth, 9.999999999999998, stays just under the upper bound of 10.
    static constexpr double kOptimum[] = {
        1.6699134132629134e-17, 3.953782292824565e-16, 3.945990451432338,     1.0603659747972121e-16,
        3.283177345845416,      9.999999999999998,     1.1282941467160533e-17, 1.2026194599794709e-17,
        2.507062760007697e-15,  2.2462412298797068e-15, 0.370764847417014,     0.27845602494295557,
        0.5238384876722412,     0.3886201525103228,    0.2981567649746786};
    static constexpr double kOptimumValue = 32.6555929502463;
    static constexpr bool kProven = false;
};

// The stored point is the best published one; it does not meet g1.
class G20 final : public detail::Tolerant<G20, 6, 14> {
public:
    static constexpr std::string_view kName = "G20";
    using Tolerant::Tolerant;
    VX_CEC_FORMULAS(6)
    VX_CEC_EQUALITIES(14)
    static constexpr std::size_t kGenes = 24;
    static constexpr detail::Bound kBounds[] = {{0, 10, 24}};
    // The coordinates add up to 1.0001, one tolerance above 1, and nearly all of that comes from
    // entries 13, 17 and 22.
    static constexpr double kOptimum[] = {
        1.2858234349852809e-18, 4.834603025261307e-34,  0,  0,
        6.3045992966078185e-18, 7.571925262011451e-34,  5.033506983728404e-34,  9.28268079616618e-34,
        0,                      1.7672338452554736e-17, 3.556861018229657e-34,  2.9941385008347135e-34,
        0.15814337633758083,    2.2960177416169983e-19, 1.0610693861104295e-18, 1.319683443195064e-18,
        0.5309025250442095,     0,                      2.8914831025777353e-18, 3.3489212618066616e-18,
        0,                      0.3109999741515773,     5.4124466631783356e-05, 4.849931652469596e-16};
    static constexpr double kOptimumValue = 0.2049794002;
    static constexpr bool kProven = false;
};

// Seven genes with one inequality and five equalities.
class G21 final : public detail::Tolerant<G21, 1, 5> {
public:
    static constexpr std::string_view kName = "G21";
    using Tolerant::Tolerant;
    VX_CEC_FORMULAS(1)
    VX_CEC_EQUALITIES(5)
    static constexpr std::size_t kGenes = 7;
    static constexpr detail::Bound kBounds[] = {{0, 1000}, {0, 40, 2}, {100, 300}, {6.3, 6.7}, {5.9, 6.4}, {4.5, 6.25}};
    // The first coordinate is also the stored value, about 193.7245, so the two have to be edited
    // together.
    static constexpr double kOptimum[] = {193.72451007003497, 5.569441315533684e-27, 17.31918872940849,
                                          100.04789780138684, 6.684451853623779,     5.991684284442648,
                                          6.2145164888607045};
    static constexpr double kOptimumValue = 193.724510070035;
    static constexpr bool kProven = false;
};

// The most equalities in the suite, nineteen for twenty-two genes, which leaves few directions in
// which a point can move and stay feasible.
class G22 final : public detail::Tolerant<G22, 1, 19> {
public:
    static constexpr std::string_view kName = "G22";
    using Tolerant::Tolerant;
    VX_CEC_FORMULAS(1)
    VX_CEC_EQUALITIES(19)
    static constexpr std::size_t kGenes = 22;
    // The counts in order are 1, 3, 3, 1, 1, 1, 1, 1, 3, 1, 1 and 5, which add up to 22. Ranges go
    // from about 11 wide to 40 million wide, so genes need scaling before they are compared.
    static constexpr detail::Bound kBounds[] = {
        {0, 20000},    {0, 1000000, 3}, {0, 40000000, 3}, {100, 299.99}, {100, 399.99},   {100.01, 300},
        {100, 400},    {100, 600},      {0, 500, 3},      {0.01, 300},   {0.01, 400},     {-4.7, 6.25, 5}};
    // As in G21 the first coordinate equals the stored value, here about 236.431.
    static constexpr double kOptimum[] = {
        236.43097550400105, 135.82847151732463, 204.81815254482458, 6446.546540594364, 3007540.839402156,
        4074188.6577134193, 32918270.50289529,  130.07540839431417, 170.81729497052862, 299.92459160547855,
        399.2581134235952,  330.81729497114276, 184.51831230897065, 248.64670239647424, 127.65854669454586,
        269.1826275287467,  160.00001672409095, 5.297882881026806,  5.135297359039457,  5.595315264440688,
        5.434444793144535,  5.075174535358344};
    static constexpr double kOptimumValue = 236.430975504001;
    static constexpr bool kProven = false;
};

// Nine genes with two inequalities and four equalities.
class G23 final : public detail::Tolerant<G23, 2, 4> {
public:
    static constexpr std::string_view kName = "G23";
    using Tolerant::Tolerant;
    VX_CEC_FORMULAS(2)
    VX_CEC_EQUALITIES(4)
    static constexpr std::size_t kGenes = 9;
    static constexpr detail::Bound kBounds[] = {{0, 300, 2}, {0, 100}, {0, 200}, {0, 100},
                                                {0, 300},    {0, 100}, {0, 200}, {0.01, 0.03}};
    // The last coordinate is only about 1e-8 above its lower bound of 0.01, and the eighth sits on
    // its upper bound of 200.
    static constexpr double kOptimum[] = {0.005100000000002595,   99.99470000000005,       9.019201629960459e-18,
                                          99.99990000000005,      0.00010000000002708609,  2.7570068338958454e-14,
                                          99.99999999999996,      200,                     0.01000001000001};
    static constexpr double kOptimumValue = -400.0550999999996;
    static constexpr bool kProven = false;
};

// Two genes under two inequalities.
class G24 final : public detail::Plain<G24, 2> {
public:
    static constexpr std::string_view kName = "G24";
    VX_CEC_FORMULAS(2)
    static constexpr std::size_t kGenes = 2;
    static constexpr detail::Bound kBounds[] = {{0, 3}, {0, 4}};
    // The stored value is minus the sum of the two coordinates: 2.32952 + 3.17849 = 5.50801.
    static constexpr double kOptimum[] = {2.32952019747762, 3.17849307411774};
    static constexpr double kOptimumValue = -5.50801327159536;
    static constexpr bool kProven = true;
};

#undef VX_CEC_FORMULAS
#undef VX_CEC_EQUALITIES

}  // namespace varnexis::problems::cec2006
