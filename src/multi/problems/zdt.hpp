// The six two-objective ZDT problems: five over real genomes and ZDT5 over bit
// strings. None has constraints; all share one citation.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "genome/binary.hpp"
#include "multi/problems.hpp"
#include "work_meter.hpp"

namespace varnexis::multi::problems::zdt {

using genome::binary::Binary;
using genome::binary::Bits;

inline constexpr std::string_view kReference =
    "E. Zitzler, K. Deb and L. Thiele, Comparison of multiobjective evolutionary algorithms: empirical results, "
    "Evolutionary Computation 8(2), 173-195, 2000";
inline constexpr std::string_view kUrl = "https://doi.org/10.1162/106365600568202";

namespace detail {

// The parts the real ZDT problems share; Self gives kName and front_point.
template <class Self>
class RealZdt : public Base<Self, Reals, 2> {
public:
    using Value = Point<2>;

    std::uint64_t variables() const noexcept { return variables_; }
    std::string_view name() const { return Self::kName; }
    std::string_view reference() const { return kReference; }
    std::optional<std::string_view> reference_url() const { return kUrl; }
    Real representation() const { return varnexis::problems::uniform_real(variables_, 0.0, 1.0); }

    // Point i at t = i / (p - 1), or the single t = 0.
    std::optional<Front<2>> optimal_front(std::uint64_t points) const {
        Front<2> out;
        out.reserve(static_cast<std::size_t>(points));
        interrupt::WorkMeter meter;
        for (std::uint64_t i = 0; i < points; ++i) {
            // Dividing by points - 1 puts both ends of the front in the sample: five points give t
            // = 0, 0.25, 0.5, 0.75 and 1. A single point would divide by zero, hence the separate
            // case; zero points skip the loop and give an empty front.
            double t = points >= 2 ? static_cast<double>(i) / static_cast<double>(points - 1) : 0.0;
            out.push_back(Self::front_point(t));
            // A requested stop returns the points gathered so far, so callers can get fewer than
            // they asked for. The check follows the push, so a non-zero request yields at least
            // one.
            if (meter.stop_requested(4)) break;
        }
        return out;
    }

protected:
    // evaluate averages the genes after the first, so with a single variable it would divide by
    // zero.
    explicit RealZdt(std::uint64_t variables) : variables_(variables) {
        if (variables < 2) internal_error(std::string(Self::kName) + " needs at least 2 variables");
    }

    std::uint64_t variables_;
};

}  // namespace detail

// The front runs from (0, 1) to (1, 0), which gives the ideal and nadir points below.
class Zdt1 final : public detail::RealZdt<Zdt1> {
public:
    static constexpr std::string_view kName = "ZDT1";
    explicit Zdt1(std::uint64_t variables) : RealZdt(variables) {}
    Value evaluate(const Reals& genome) const;
    static Point<2> front_point(double t);
    std::optional<Point<2>> ideal_point() const { return Point<2>{0.0, 0.0}; }
    std::optional<Point<2>> nadir_point() const { return Point<2>{1.0, 1.0}; }
};

// Shares g with Zdt1 but squares the ratio x1 / g, which bends the front outward: at t = 0.5 f2 is
// 0.75, against about 0.29 for Zdt1. The end points are the same, so the ideal and nadir are too.
class Zdt2 final : public detail::RealZdt<Zdt2> {
public:
    static constexpr std::string_view kName = "ZDT2";
    explicit Zdt2(std::uint64_t variables) : RealZdt(variables) {}
    Value evaluate(const Reals& genome) const;
    static Point<2> front_point(double t);
    std::optional<Point<2>> ideal_point() const { return Point<2>{0.0, 0.0}; }
    std::optional<Point<2>> nadir_point() const { return Point<2>{1.0, 1.0}; }
};

class Zdt3 final : public detail::RealZdt<Zdt3> {
public:
    static constexpr std::string_view kName = "ZDT3";
    // Where the last of the front's five intervals ends.
    static constexpr double kEnd = 0.8518328654;
    explicit Zdt3(std::uint64_t variables) : RealZdt(variables) {}
    Value evaluate(const Reals& genome) const;
    // The front over the five intervals, spread evenly over their total length.
    static Point<2> front_point(double t);
    // The front's point over x: (x, 1 - sqrt(x) - sin(10 pi x) x).
    static Point<2> curve(double x);
    // Takes f1 from the start of the first interval and f2 from the end of the last, where the
    // front is lowest, at about -0.773.
    std::optional<Point<2>> ideal_point() const;
    std::optional<Point<2>> nadir_point() const { return Point<2>{kEnd, 1.0}; }
};

// Differs from Zdt1 in g and in the bounds of the genes after the first. At g = 1 the two share
// one front, so front_point can defer to Zdt1.
class Zdt4 final : public detail::RealZdt<Zdt4> {
public:
    static constexpr std::string_view kName = "ZDT4";
    explicit Zdt4(std::uint64_t variables) : RealZdt(variables) {}
    Value evaluate(const Reals& genome) const;
    // x1 in [0, 1], the others in [-5, 5].
    Real real() const;
    Real representation() const { return real(); }
    static Point<2> front_point(double t);
    std::optional<Point<2>> ideal_point() const { return Point<2>{0.0, 0.0}; }
    std::optional<Point<2>> nadir_point() const { return Point<2>{1.0, 1.0}; }
};

class Zdt6 final : public detail::RealZdt<Zdt6> {
public:
    static constexpr std::string_view kName = "ZDT6";
    // The smallest f1 that evaluate can reach for x1 in [0, 1]; f1 never gets to 0, so the front
    // starts here.
    static constexpr double kStart = 0.2807753188153697;
    // Equals 1 - kStart, so t = 1 lands on f1 = 1.
    static constexpr double kSpan = 0.7192246811846303;
    explicit Zdt6(std::uint64_t variables) : RealZdt(variables) {}
    Value evaluate(const Reals& genome) const;
    static Point<2> front_point(double t);
    std::optional<Point<2>> ideal_point() const { return Point<2>{kStart, 0.0}; }
    // The second value is f2 at the start of the front, 1 - kStart * kStart.
    std::optional<Point<2>> nadir_point() const { return Point<2>{1.0, 0.9211652203441275}; }
};

// Bit strings of first_bits + 5 * substrings bits: x1 and the 5-bit substrings.
class Zdt5 final : public Base<Zdt5, Bits, 2> {
public:
    using Value = Point<2>;
    static constexpr std::string_view kName = "ZDT5";

    Zdt5(std::uint64_t first_bits, std::uint64_t substrings);
    static Zdt5 make(std::uint64_t first_bits, std::uint64_t substrings) { return Zdt5(first_bits, substrings); }

    std::uint64_t first_bits() const noexcept { return first_bits_; }
    std::uint64_t substrings() const noexcept { return substrings_; }
    // Can't overflow, because the constructor has already bounded the sum by 2^24.
    std::uint64_t bits() const noexcept { return first_bits_ + 5 * substrings_; }

    std::string_view name() const { return kName; }
    std::string_view reference() const { return kReference; }
    std::optional<std::string_view> reference_url() const { return kUrl; }
    Binary representation() const;
    Value evaluate(const Bits& genome) const;

    // The first_bits + 1 points (k + 1, substrings / (k + 1)).
    Front<2> front() const;
    std::optional<Front<2>> optimal_front(std::uint64_t points) const { return spread_over(front(), points); }
    std::optional<Point<2>> ideal_point() const;
    std::optional<Point<2>> nadir_point() const;

private:
    // How many leading bits form x1; f1 is 1 plus the ones among them, so it runs from 1 to
    // first_bits_ + 1.
    std::uint64_t first_bits_;
    // Each substring takes five bits after x1 and adds at least 1 to g, so g is never below this
    // count.
    std::uint64_t substrings_;
};

}  // namespace varnexis::multi::problems::zdt
