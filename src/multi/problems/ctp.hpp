// The CTP suite: two-variable, two-objective problems whose feasible region
// is cut by exponential (CTP1) or wave-shaped (CTP2 to CTP8) constraints, so
// that their fronts follow constraint boundaries, break into parts or shrink
// to isolated points. The wave problems' fronts are sampled numerically once
// per process.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "multi/problems.hpp"
#include "multi/problems/constrained.hpp"

namespace varnexis::multi::problems::ctp {

inline constexpr std::string_view kReference =
    "K. Deb, A. Pratap and T. Meyarivan, Constrained test problems for multi-objective evolutionary optimization, "
    "Evolutionary Multi-Criterion Optimization, LNCS 1993, 284-298, 2001";
inline constexpr std::string_view kUrl = "https://doi.org/10.1007/3-540-44719-9_20";
inline constexpr std::string_view kReferenceCtp8 =
    "K. Deb, Multi-Objective Optimization Using Evolutionary Algorithms, Wiley, 2001 (the two-wave variant)";

struct Whole {
    std::int32_t value;
};
struct Fractional {
    double value;
};
using Exponent = std::variant<Whole, Fractional>;

// One wave-shaped constraint in coordinates rotated by theta and shifted by
// the offset e: a point satisfies it when v >= height(u).
struct Wave {
    double sin_theta;
    double cos_theta;
    double amplitude;
    double frequency;
    std::int32_t power;
    Exponent exponent;
    double offset;

    double height(double x) const noexcept;
    // height(u) - v of the point (f1, f2).
    double value(double f1, double f2) const noexcept;
};

// The front of a wave-constrained problem found on the boundary curves of its
// objective region, sorted by f1 with strictly decreasing f2.
Front<2> sampled_front(std::span<const Wave> waves, double g_max);

// n points picked along a set sorted by f1, shared among its parts (runs of
// points no further than `gap` apart) by their lengths; never interpolated.
Front<2> spread(std::span<const Point<2>> points, std::uint64_t n, double gap);

namespace detail {

// f1 = x1 and f2 = (1 - sqrt(f1 / g)) g with g = 1 + x2, for CTP2 to CTP8.
Point<2> objectives(const Reals& genome) noexcept;

template <class Self, std::size_t C>
class Ctp : public ConstrainedBase<Self, 2, C> {
public:
    std::string_view name() const { return Self::kName; }
    std::string_view reference() const { return kReference; }
    std::optional<std::string_view> reference_url() const { return kUrl; }
};

// Self gives kName, kUpper (of x2), static `waves()` and static `front()`.
template <class Self, std::size_t W>
class WaveCtp : public Ctp<Self, W> {
public:
    Real representation() const { return expect(Real::make({{0.0, 1.0}, {0.0, Self::kUpper}}), "valid bounds"); }
    static constexpr double g_max() noexcept { return 1.0 + Self::kUpper; }

    static std::array<double, W> values(const Reals& genome) noexcept;
    static Terms<2, W> terms(const Reals& genome) noexcept;

    std::optional<Front<2>> optimal_front(std::uint64_t points) const { return spread(Self::front(), points, 0.01); }
    std::optional<Point<2>> ideal_point() const {
        const Front<2>& f = Self::front();
        return Point<2>{f.front()[0], f.back()[1]};
    }
    std::optional<Point<2>> nadir_point() const {
        const Front<2>& f = Self::front();
        return Point<2>{f.back()[0], f.front()[1]};
    }
};

}  // namespace detail

class Ctp1 final : public detail::Ctp<Ctp1, 2> {
public:
    static constexpr std::string_view kName = "CTP1";
    Real representation() const;
    static Terms<2, 2> terms(const Reals& genome) noexcept;
    std::optional<Front<2>> optimal_front(std::uint64_t points) const;
    std::optional<Point<2>> ideal_point() const;
    std::optional<Point<2>> nadir_point() const { return Point<2>{1.0, 1.0}; }
};

#define VARNEXIS_CTP_WAVES(Type, Name, Upper, Count)                \
    class Type final : public detail::WaveCtp<Type, Count> {        \
    public:                                                         \
        static constexpr std::string_view kName = Name;             \
        static constexpr double kUpper = Upper;                     \
        static const std::array<Wave, Count>& waves();              \
        static const Front<2>& front();                             \
    }

VARNEXIS_CTP_WAVES(Ctp2, "CTP2", 1.0, 1);
VARNEXIS_CTP_WAVES(Ctp3, "CTP3", 1.0, 1);
VARNEXIS_CTP_WAVES(Ctp4, "CTP4", 1.0, 1);
VARNEXIS_CTP_WAVES(Ctp5, "CTP5", 1.0, 1);
VARNEXIS_CTP_WAVES(Ctp6, "CTP6", 10.0, 1);
VARNEXIS_CTP_WAVES(Ctp7, "CTP7", 10.0, 1);

#undef VARNEXIS_CTP_WAVES

class Ctp8 final : public detail::WaveCtp<Ctp8, 2> {
public:
    static constexpr std::string_view kName = "CTP8";
    static constexpr double kUpper = 10.0;
    static const std::array<Wave, 2>& waves();
    static const Front<2>& front();
    std::string_view reference() const { return kReferenceCtp8; }
    std::optional<std::string_view> reference_url() const { return std::nullopt; }
};

namespace detail {

template <class Self, std::size_t W>
Terms<2, W> WaveCtp<Self, W>::terms(const Reals& genome) noexcept {
    const Point<2> f = objectives(genome);
    Terms<2, W> t{f, {}};
    const auto& waves = Self::waves();
    for (std::size_t i = 0; i < W; ++i) t.values[i] = waves[i].value(f[0], f[1]);
    return t;
}

template <class Self, std::size_t W>
std::array<double, W> WaveCtp<Self, W>::values(const Reals& genome) noexcept {
    return terms(genome).values;
}

}  // namespace detail

}  // namespace varnexis::multi::problems::ctp
