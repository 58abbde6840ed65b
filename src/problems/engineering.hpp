// Constrained engineering design problems: eight over real genomes, with
// inequality constraints only, and the gear train over integer genomes. Two of
// the formula functions (the Ragsdell welded beam's constraint values and the
// car side-impact responses) are shared with the multi-objective problems.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/fitness_function.hpp"
#include "genome/integer.hpp"
#include "problems/constrained.hpp"
#include "problems/problem.hpp"

namespace varnexis::problems::engineering {

using problems::detail::bounds;

namespace ref {
inline constexpr std::string_view kDeb =
    "K. Deb, Optimal design of a welded beam via genetic algorithms, AIAA Journal 29(11):2013-2015, 1991";
inline constexpr std::string_view kRagsdell =
    "K. M. Ragsdell and D. T. Phillips, Optimal design of a class of welded structures using geometric "
    "programming, Journal of Engineering for Industry 98(3):1021-1025, 1976";
inline constexpr std::string_view kKannanKramer =
    "B. K. Kannan and S. N. Kramer, An augmented Lagrange multiplier based method for mixed integer discrete "
    "continuous optimization and its applications to mechanical design, Journal of Mechanical Design "
    "116(2):405-411, 1994";
inline constexpr std::string_view kArora = "J. S. Arora, Introduction to Optimum Design, McGraw-Hill, 1989";
inline constexpr std::string_view kGolinski =
    "J. Golinski, An adaptive optimization system applied to machine synthesis, Mechanism and Machine Theory "
    "8(4):419-436, 1973";
inline constexpr std::string_view kRay =
    "T. Ray and P. Saini, Engineering design optimization using a swarm with an intelligent information "
    "sharing among individuals, Engineering Optimization 33(6):735-748, 2001";
inline constexpr std::string_view kChickermane =
    "H. Chickermane and H. C. Gea, Structural optimization using a new local approximation method, "
    "International Journal for Numerical Methods in Engineering 39(5):829-846, 1996";
inline constexpr std::string_view kGu =
    "L. Gu, R. J. Yang, C. H. Tho, M. Makowski, O. Faruque and Y. Li, Optimisation and robustness for "
    "crashworthiness of side impact, International Journal of Vehicle Design 26(4):348-360, 2001";
inline constexpr std::string_view kSandgren =
    "E. Sandgren, Nonlinear integer and discrete programming in mechanical design optimization, Journal of "
    "Mechanical Design 112(2):223-229, 1990";
}  // namespace ref

// Grows the listed genes (0-based) of `start` by one unit in the last place
// at a time until every inequality value that `values` gives is at most 0 (a
// NaN never is), for at most 256 steps; the point after the last step is
// returned untested. Turns an optimum known to the last digit into one that
// is feasible in floating point.
template <class Values>
Reals feasible_by_growing(Reals start, std::span<const std::size_t> grow, Values&& values) {
    constexpr double kStep = 1.0000000000000002;  // 1 + 2^-52
    for (int steps = 0;;) {
        bool feasible = true;
        for (double g : values(start)) feasible = feasible && g <= 0;
        if (feasible) return start;
        for (std::size_t i : grow) start.genes[i] *= kStep;
        if (++steps == 256) return start;
    }
}

namespace detail {

using problems::detail::Bound;

template <class Self, std::size_t M>
using Design = problems::detail::Constrained<Self, M>;

}  // namespace detail

#define VX_ENGINEERING_FORMULAS(M)                                                                     \
    static double value(const Reals& genome);                                                          \
    static std::array<double, M> values(const Reals& genome);

class WeldedBeam final : public detail::Design<WeldedBeam, 7> {
public:
    static constexpr std::string_view kName = "WeldedBeam", kReference = ref::kDeb, kUrl = {};
    static constexpr std::size_t kGenes = 4;
    static constexpr detail::Bound kBounds[] = {{0.1, 2}, {0.1, 10}, {0.1, 10}, {0.1, 2}};
    static constexpr double kOptimum[] = {0.205729639786, 3.470488665628, 9.03662391037356, 0.205729639786};
    static constexpr double kOptimumValue = 1.7248523085993899;
    static constexpr bool kProven = false;
    VX_ENGINEERING_FORMULAS(7)
    std::optional<Optimum<Reals>> optimum() const { return stored(); }
};

class WeldedBeamRagsdell final : public detail::Design<WeldedBeamRagsdell, 5> {
public:
    static constexpr std::string_view kName = "WeldedBeamRagsdell", kReference = ref::kRagsdell,
                                      kUrl = "https://doi.org/10.1115/1.3438995";
    static constexpr std::size_t kGenes = 4;
    static constexpr detail::Bound kBounds[] = {{0.125, 10}, {0.1, 10}, {0.1, 10}, {0.1, 10}};
    static constexpr double kOptimum[] = {0.24436895344980142, 6.21860691844998, 8.29147176970237,
                                          0.24436895344980142};
    static constexpr double kOptimumValue = 2.3811341169090015;
    static constexpr bool kProven = false;
    VX_ENGINEERING_FORMULAS(5)
    std::optional<Optimum<Reals>> optimum() const { return stored(); }
};

// Shell and head thicknesses (genes 1 and 2) come in steps of 1/16 inch: every
// evaluation rounds them to that grid.
class PressureVessel final : public detail::Design<PressureVessel, 4> {
public:
    static constexpr std::string_view kName = "PressureVessel", kReference = ref::kKannanKramer,
                                      kUrl = "https://doi.org/10.1115/1.2919393";
    static constexpr std::size_t kGenes = 4;
    static constexpr detail::Bound kBounds[] = {{0.0625, 6.1875, 2}, {10, 200, 2}};
    VX_ENGINEERING_FORMULAS(4)
    // The genome with genes 1 and 2 on the grid, as the formulas read it.
    static std::array<double, 4> design(const Reals& genome);
    std::optional<Optimum<Reals>> optimum() const;
};

class TensionCompressionSpring final : public detail::Design<TensionCompressionSpring, 4> {
public:
    static constexpr std::string_view kName = "TensionCompressionSpring", kReference = ref::kArora, kUrl = {};
    static constexpr std::size_t kGenes = 3;
    static constexpr detail::Bound kBounds[] = {{0.05, 2}, {0.25, 1.3}, {2, 15}};
    static constexpr double kOptimum[] = {0.051689057348001326, 0.3567176499508918, 11.288971019155943};
    static constexpr double kOptimumValue = 0.01266523278831971;
    static constexpr bool kProven = false;
    VX_ENGINEERING_FORMULAS(4)
    std::optional<Optimum<Reals>> optimum() const { return stored(); }
};

// The number of pinion teeth (gene 3) is an integer: every evaluation rounds it.
class SpeedReducer final : public detail::Design<SpeedReducer, 11> {
public:
    static constexpr std::string_view kName = "SpeedReducer", kReference = ref::kGolinski,
                                      kUrl = "https://doi.org/10.1016/0094-114X(73)90020-6";
    static constexpr std::size_t kGenes = 7;
    static constexpr detail::Bound kBounds[] = {{2.6, 3.6}, {0.7, 0.8}, {17, 28},  {7.3, 8.3},
                                                {7.8, 8.3}, {2.9, 3.9}, {5.0, 5.5}};
    // The published design; it misses g5 and g6 by a hair and its value is
    // rounded, so it is only the best known.
    static constexpr double kOptimum[] = {3.5, 0.7, 17, 7.3, 7.8, 3.350214, 5.286683};
    static constexpr double kOptimumValue = 2996.348165;
    static constexpr bool kProven = false;
    VX_ENGINEERING_FORMULAS(11)
    // The seven design variables, gene 3 rounded to an integer.
    static std::array<double, 7> design(const Reals& genome);
    std::optional<Optimum<Reals>> optimum() const { return stored(); }
};

class ThreeBarTruss final : public detail::Design<ThreeBarTruss, 3> {
public:
    static constexpr std::string_view kName = "ThreeBarTruss", kReference = ref::kRay, kUrl = {};
    static constexpr std::size_t kGenes = 2;
    static constexpr detail::Bound kBounds[] = {{0, 1, 2}};
    VX_ENGINEERING_FORMULAS(3)
    std::optional<Optimum<Reals>> optimum() const;
};

class CantileverBeam final : public detail::Design<CantileverBeam, 1> {
public:
    static constexpr std::string_view kName = "CantileverBeam", kReference = ref::kChickermane,
                                      kUrl =
                                          "https://doi.org/10.1002/"
                                          "(SICI)1097-0207(19960315)39:5<829::AID-NME884>3.0.CO;2-U";
    static constexpr std::size_t kGenes = 5;
    static constexpr detail::Bound kBounds[] = {{0.01, 100, 5}};
    VX_ENGINEERING_FORMULAS(1)
    std::optional<Optimum<Reals>> optimum() const;
};

class CarSideImpact final : public detail::Design<CarSideImpact, 10> {
public:
    static constexpr std::string_view kName = "CarSideImpact", kReference = ref::kGu,
                                      kUrl = "https://doi.org/10.1504/IJVD.2001.005210";
    static constexpr std::size_t kGenes = 7;
    static constexpr detail::Bound kBounds[] = {{0.5, 1.5},     {0.45, 1.35}, {0.5, 1.5}, {0.5, 1.5},
                                                {0.875, 2.625}, {0.4, 1.2},   {0.4, 1.2}};
    static constexpr double kOptimum[] = {0.5,   1.2257323232323225, 0.5, 1.2071108585858576,
                                          0.875, 0.8841891204880524, 0.4};
    static constexpr double kOptimumValue = 23.585657980780084;
    static constexpr bool kProven = false;
    VX_ENGINEERING_FORMULAS(10)
    // The ten crash responses r1 to r10, before their limits are subtracted.
    static std::array<double, 10> responses(const Reals& genome);
    std::optional<Optimum<Reals>> optimum() const { return stored(); }
};

#undef VX_ENGINEERING_FORMULAS

// Four gear tooth counts whose ratio should come as close to 1/6.931 as
// possible. Over integer genomes, so outside the catalogue of real problems.
class GearTrain final : public engine::FitnessFunction<genome::integer::Integers, double> {
public:
    using Integers = genome::integer::Integers;
    static constexpr std::string_view kName = "GearTrain", kReference = ref::kSandgren,
                                      kUrl = "https://doi.org/10.1115/1.2912596";
    static constexpr std::size_t kGenes = 4;

    std::string_view name() const { return kName; }
    genome::integer::Integer representation() const;
    bool objective() const { return true; }
    std::optional<Optimum<Integers>> optimum() const;
    std::string_view reference() const { return kReference; }
    std::optional<std::string_view> reference_url() const { return kUrl; }

    double evaluate(const Integers& genome) const override;
    // The value as the object interfaces report it: a NaN is the invalid fitness.
    fitness::Fitness fitness(const Integers& genome) const { return to_fitness(evaluate(genome)); }
};

}  // namespace varnexis::problems::engineering
