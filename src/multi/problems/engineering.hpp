// Multi-objective problems from engineering design: trusses, a welded beam, a
// disc brake, a speed reducer, a car's side-impact structure, a rocket
// injector, a vehicle's crash structure, a ship and a water resource plan.
// They carry no settings: bounds, constants and stored designs are constants
// of their types.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "multi/problems.hpp"
#include "multi/problems/constrained.hpp"

namespace varnexis::multi::problems::engineering {

// One inclusive range per (lower, upper) pair, in order.
Real bounds(std::span<const std::pair<double, double>> pairs);

// Normalised two-objective points mapped back between an ideal and a nadir.
void scaled_front(Front<2>& points, const Point<2>& ideal, const Point<2>& nadir);

namespace detail {

// Reads its texts from static constants of the derived class Self, so it holds no data and needs
// no virtual calls. Self is still incomplete when it names this base. That works because the
// member bodies of a class template are compiled only when used, and by then kName, kReference and
// kUrl exist.
template <class Self, std::size_t N>
class Texts {
public:
    std::string_view name() const { return Self::kName; }
    std::string_view reference() const { return Self::kReference; }
    // The optional holds a value for each class built on this one, because Self must define kUrl.
    // A class without it fails to compile at the first call instead of returning nothing.
    std::optional<std::string_view> reference_url() const { return Self::kUrl; }
};

// A constrained design problem: Self gives `terms(genome)`.
template <class Self, std::size_t N, std::size_t C>
class Design : public ConstrainedBase<Self, N, C>, public Texts<Self, N> {};

// An unconstrained one: Self gives `objectives(genome)`.
template <class Self, std::size_t N>
class Free : public Base<Self, Reals, N>, public Texts<Self, N> {
public:
    using Value = Point<N>;
    // Self::objectives must be static and return a Point<N>. No step such as rounding or scaling
    // comes between it and the caller, so both ways of evaluating a genome give the same numbers.
    Value evaluate(const Reals& genome) const { return Self::objectives(genome); }
};

}  // namespace detail

namespace ref {
// These constants are views of string literals, which last as long as the program, so a view
// returned by name() or reference() stays valid after the problem object is gone. Neighbouring
// literals are joined exactly as written: the space before a closing quote is what keeps two words
// apart.
inline constexpr std::string_view kTruss =
    "T. Ray and K. M. Liew, A swarm metaphor for multiobjective design optimization, Engineering Optimization "
    "34(2), 141-153, 2002";
inline constexpr std::string_view kTrussUrl = "https://doi.org/10.1080/03052150210915";
inline constexpr std::string_view kDiscBrake =
    "T. Ray and K. M. Liew, A swarm metaphor for multiobjective design optimization: disc brake design, "
    "Engineering Optimization 34(2), 141-153, 2002";
// The fragment at the end is all that tells this text from kTrussUrl.
inline constexpr std::string_view kDiscBrakeUrl = "https://doi.org/10.1080/03052150210915#disc-brake";
inline constexpr std::string_view kSpeedReducer =
    "J. Golinski, Optimal synthesis problems solved by means of nonlinear programming and random methods, "
    "Journal of Mechanisms 5(3), 287-309, 1970";
inline constexpr std::string_view kSpeedReducerUrl = "https://doi.org/10.1016/0022-2569(70)90064-9";
inline constexpr std::string_view kFourBarTruss =
    "F. Y. Cheng and X. S. Li, Generalized center method for multiobjective engineering optimization, "
    "Engineering Optimization 31(5), 641-661, 1999";
inline constexpr std::string_view kFourBarTrussUrl = "https://doi.org/10.1080/03052159908941390";
inline constexpr std::string_view kCarSideImpact =
    "H. Jain and K. Deb, An evolutionary many-objective optimization algorithm using reference-point based "
    "nondominated sorting approach, part II, IEEE Transactions on Evolutionary Computation 18(4), 602-622, 2014";
inline constexpr std::string_view kCarSideImpactUrl = "https://doi.org/10.1109/TEVC.2013.2281534";
inline constexpr std::string_view kRocketInjector =
    "R. Vaidyanathan, K. Tucker, N. Papila and W. Shyy, Computational-fluid-dynamics-based design optimization "
    "for single-element rocket injector, Journal of Propulsion and Power 20(4), 705-717, 2004";
inline constexpr std::string_view kRocketInjectorUrl = "https://doi.org/10.2514/1.7998";
inline constexpr std::string_view kVehicle =
    "X. Liao, Q. Li, X. Yang, W. Zhang and W. Li, Multiobjective optimization for crash safety design of "
    "vehicles using stepwise regression model, Structural and Multidisciplinary Optimization 35(6), 561-569, 2008";
inline constexpr std::string_view kVehicleUrl = "https://doi.org/10.1007/s00158-007-0163-x";
inline constexpr std::string_view kMarine =
    "M. G. Parsons and R. L. Scott, Formulation of multicriterion design optimization problems for solution with "
    "scalar numerical optimization methods, Journal of Ship Research 48(1), 61-76, 2004";
inline constexpr std::string_view kMarineUrl = "https://doi.org/10.5957/jsr.2004.48.1.61";
inline constexpr std::string_view kWater =
    "T. Ray, K. Tai and K. C. Seow, Multiobjective design optimization by an evolutionary algorithm, "
    "Engineering Optimization 33(4), 399-424, 2001";
inline constexpr std::string_view kWaterUrl = "https://doi.org/10.1080/03052150108940926";
inline constexpr std::string_view kWeldedBeam =
    "K. Deb and A. Srinivasan, Innovization: innovative design principles through optimization, "
    "KanGAL report 2005007, 2005";
inline constexpr std::string_view kWeldedBeamUrl = "https://www.egr.msu.edu/~kdeb/papers/k2005007.pdf";
}  // namespace ref

// ---------------------------------------------------------------------------
// Two objectives

class TwoBarTruss final : public detail::Design<TwoBarTruss, 2, 1> {
public:
    static constexpr std::string_view kName = "TwoBarTruss", kReference = ref::kWeldedBeam,
                                      kUrl = ref::kWeldedBeamUrl;
    Real representation() const;
    static Terms<2, 1> terms(const Reals& genome) noexcept;
    std::optional<Front<2>> optimal_front(std::uint64_t points) const;
    // On a two-objective front the best value of one objective goes with the worst of the other.
    // This point and nadir_point() therefore give the two ends of the front: (0.004, 100000) and
    // about (0.0514, 8432.7).
    std::optional<Point<2>> ideal_point() const { return Point<2>{0.004, 8432.74042711568}; }
    // Worst values along the front, not over all designs. From ideal to nadir the first objective
    // spans about 0.047 and the second about 91567, so distances between raw points are ruled by
    // the second unless the points are scaled first.
    std::optional<Point<2>> nadir_point() const { return Point<2>{0.05138701197773616, 100000}; }
};

// The limits of the front are stored once, in extremes(). The ideal and nadir points only index
// into that array, so a changed number reaches both without further edits.
class WeldedBeam final : public detail::Design<WeldedBeam, 2, 4> {
public:
    static constexpr std::string_view kName = "WeldedBeam", kReference = ref::kWeldedBeam,
                                      kUrl = ref::kWeldedBeamUrl;
    Real representation() const;
    // Not noexcept, unlike terms() of the other two-objective designs here, so a caller must not
    // assume that it cannot throw.
    static Terms<2, 4> terms(const Reals& genome);
    // Smallest cost, smallest deflection, largest cost, largest deflection.
    static std::array<double, 4> extremes() noexcept {
        // Both minima come before both maxima, so indices 0 and 1 form the ideal point and 2 and 3
        // the nadir. Grouping the array by objective instead would mix cost with deflection in
        // both points. The ends of the front are a cost of about 2.38 with a deflection of
        // 0.01576, and a cost of 36.42 with 0.00043904.
        return {2.3811341168918188, 0.00043903999999999997, 36.42124539246574, 0.01575916439153145};
    }
    std::optional<Point<2>> ideal_point() const { return Point<2>{extremes()[0], extremes()[1]}; }
    std::optional<Point<2>> nadir_point() const { return Point<2>{extremes()[2], extremes()[3]}; }
};

class DiscBrake final : public detail::Design<DiscBrake, 2, 5> {
public:
    static constexpr std::string_view kName = "DiscBrake", kReference = ref::kDiscBrake, kUrl = ref::kDiscBrakeUrl;
    Real representation() const;
    // The five constraint values alone, as a plain array without the objectives. Being static, it
    // needs only a genome and no problem object.
    static std::array<double, 5> values(const Reals& genome) noexcept;
    static Terms<2, 5> terms(const Reals& genome) noexcept;
    // Together with nadir_point() this puts the ends of the front at about (0.1274, 16.655) and
    // (2.793, 2.071).
    std::optional<Point<2>> ideal_point() const { return Point<2>{0.12739999999999999, 2.071040071040071}; }
    std::optional<Point<2>> nadir_point() const { return Point<2>{2.793, 16.65492498369211}; }
};

// The third variable is a whole number carried as a double in a genome of reals. design() settles
// its value, so a formula that reads the raw gene instead would work with a fractional tooth
// count.
class SpeedReducer final : public detail::Design<SpeedReducer, 2, 11> {
public:
    static constexpr std::string_view kName = "SpeedReducer", kReference = ref::kSpeedReducer,
                                      kUrl = ref::kSpeedReducerUrl;
    // The third entries of both stored designs, 17 and 28, are already whole, so the rounding in
    // design() leaves them as they are. The designs share their fifth and seventh variables, and
    // kDesignB is larger in the other five.
    static constexpr std::array<double, 7> kDesignA{3.5, 0.7, 17, 7.3, 7.400000000000013, 3.168758048542292, 5.0};
    // The long decimals are part of the design. Shortening 3.5999999999999672 to 3.6 gives a
    // different double, and with it possibly different last digits in the objectives.
    static constexpr std::array<double, 7> kDesignB{
        3.5999999999999672, 0.7199999999999934, 28, 7.749999999999999, 7.400000000000013, 3.9, 5.0};
    Real representation() const;
    // The seven variables with the tooth count x3 rounded to an integer.
    static std::array<double, 7> design(const Reals& genome) noexcept;
    static std::array<double, 11> values(const Reals& genome) noexcept;
    static Point<2> objectives(const Reals& genome) noexcept;
    // Terms takes the objectives first and the constraint values second. Each function starts
    // again from the genome, so neither relies on the other having run.
    static Terms<2, 11> terms(const Reals& genome) noexcept { return {objectives(genome), values(genome)}; }
    std::optional<Point<2>> ideal_point() const;
    std::optional<Point<2>> nadir_point() const;
};

// Built on Free, so there are no constraint values: evaluate() returns the bare pair of
// objectives.
class FourBarTruss final : public detail::Free<FourBarTruss, 2> {
public:
    static constexpr std::string_view kName = "FourBarTruss", kReference = ref::kFourBarTruss,
                                      kUrl = ref::kFourBarTrussUrl;
    Real representation() const;
    static Point<2> objectives(const Reals& genome) noexcept;
    std::optional<Front<2>> optimal_front(std::uint64_t points) const;
    // The front runs from about (1400, 0.04) to (3048.5, 0.00276): raising the first objective
    // about 2.2 times cuts the second about 14.5 times.
    std::optional<Point<2>> ideal_point() const { return Point<2>{1400, 0.0027614237491539674}; }
    std::optional<Point<2>> nadir_point() const { return Point<2>{3048.528137423857, 0.04}; }
};

// ---------------------------------------------------------------------------
// Three and five objectives

class CarSideImpact final : public detail::Design<CarSideImpact, 3, 10> {
public:
    static constexpr std::string_view kName = "CarSideImpact", kReference = ref::kCarSideImpact,
                                      kUrl = ref::kCarSideImpactUrl;
    Real representation() const;
    // Gives the three objectives without the ten constraint values that terms() adds. Neither
    // function is noexcept.
    static Point<3> objectives(const Reals& genome);
    static Terms<3, 10> terms(const Reals& genome);
    // Only an ideal point is declared here, so a request for a nadir point or a front is left to
    // whatever the base class provides.
    std::optional<Point<3>> ideal_point() const;
};

// With three objectives and no constraints, evaluate() passes the genome straight to objectives().
class RocketInjector final : public detail::Free<RocketInjector, 3> {
public:
    static constexpr std::string_view kName = "RocketInjector", kReference = ref::kRocketInjector,
                                      kUrl = ref::kRocketInjectorUrl;
    Real representation() const;
    static Point<3> objectives(const Reals& genome) noexcept;
    std::optional<Point<3>> ideal_point() const;
};

class VehicleCrashworthiness final : public detail::Free<VehicleCrashworthiness, 3> {
public:
    static constexpr std::string_view kName = "VehicleCrashworthiness", kReference = ref::kVehicle,
                                      kUrl = ref::kVehicleUrl;
    Real representation() const;
    static Point<3> objectives(const Reals& genome) noexcept;
    std::optional<Point<3>> ideal_point() const {
        // Three separate minima, one per objective. Read them as a lower bound for each objective,
        // not as the values of one known design.
        return Point<3>{1661.7078224999998, 6.1428, 0.03939999999999995};
    }
};

// Quantities that MarineDesign::ship() works out for one design. All six are doubles, so an
// initialiser that lists them in the wrong order still compiles. Check each positional initialiser
// when members are added or moved.
struct Ship {
    double froude_number;
    double light_ship_weight;
    double deadweight;
    double annual_costs;
    double annual_freight;
    double metacentric_height;
};

// ship() turns a genome into physical quantities, values() gives the nine constraint values, and
// terms() returns those together with the three objectives. All three are static and take the
// genome itself, so each can be called on its own.
class MarineDesign final : public detail::Design<MarineDesign, 3, 9> {
public:
    static constexpr std::string_view kName = "MarineDesign", kReference = ref::kMarine, kUrl = ref::kMarineUrl;
    Real representation() const;
    static Ship ship(const Reals& genome) noexcept;
    static std::array<double, 9> values(const Reals& genome) noexcept;
    static Terms<3, 9> terms(const Reals& genome) noexcept;
    std::optional<Point<3>> ideal_point() const;
};

// kBoundary is a product, so it describes a curve and not a single design: at x1 = 0.1 it gives x2
// of about 0.0135, and at x1 = 0.05 about 0.027.
class WaterResourcePlanning final : public detail::Design<WaterResourcePlanning, 5, 7> {
public:
    static constexpr std::string_view kName = "WaterResourcePlanning", kReference = ref::kWater,
                                      kUrl = ref::kWaterUrl;
    // x1 x2 at which g1 is 0 when x3 = 0.01; the front lies on or above it.
    static constexpr double kBoundary = 0.0013487288957888608;
    Real representation() const;
    static Point<5> objectives(const Reals& genome) noexcept;
    static std::array<double, 7> values(const Reals& genome) noexcept;
    // The noexcept covers both calls: an exception from either would end the program.
    static Terms<5, 7> terms(const Reals& genome) noexcept { return {objectives(genome), values(genome)}; }
    // A grid of designs with x3 = 0.01, refined until it holds `points`.
    std::optional<Front<5>> optimal_front(std::uint64_t points) const;
    std::optional<Point<5>> ideal_point() const;
    // With five objectives the ideal and nadir points bound the front but do not name its ends,
    // because the best value of one objective does not fix the worst of another.
    std::optional<Point<5>> nadir_point() const;
};

}  // namespace varnexis::multi::problems::engineering
