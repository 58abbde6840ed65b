// The MW suite: fourteen constrained problems whose feasible regions are
// narrow bands, disconnected arcs or holes cut out of simple fronts. Eleven
// have two objectives; MW4, MW8 and MW14 scale to any objective count.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "math.hpp"
#include "multi/problems.hpp"
#include "multi/problems/constrained.hpp"
#include "work_meter.hpp"

namespace varnexis::multi::problems::mw {

inline constexpr std::string_view kReference =
    "Z. Ma and Y. Wang, Evolutionary constrained multiobjective optimization: test suite construction and "
    "performance comparisons, IEEE Transactions on Evolutionary Computation 23(6), 972-986, 2019";
inline constexpr std::string_view kUrl = "https://doi.org/10.1109/TEVC.2019.2896967";

inline constexpr double kHalfPi = 1.5707963267948966;
inline constexpr double kQuarterPi = 0.7853981633974483;
inline constexpr double kThreeQuarterPi = 2.356194490192345;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kFiveHalvesPi = 7.853981633974483;
inline constexpr double kThreePi = 9.42477796076938;
inline constexpr double kThreePointTwoPi = 10.053096491487338;
inline constexpr double kElevenTenthsPi = 3.455751918948773;
inline constexpr double kSqrt2 = 1.4142135623730951;

// x^k by squaring from the lowest bit, so that every platform rounds alike.
double int_power(double x, std::uint64_t k) noexcept;

// The three distance functions; each is 1 at its optimum and adds that 1
// after the sum of its terms over genes m - 1 to n - 1.
double g1(const Reals& genome, std::size_t m) noexcept;
double cosine_distance(const Reals& genome, std::size_t m) noexcept;
double chain_distance(const Reals& genome, std::size_t m) noexcept;

// The square root of v, or 0 when v is not positive (NaN included).
inline double sqrt_positive(double v) noexcept { return std::sqrt(v > 0 ? v : 0.0); }

inline double pow8(double s) noexcept {
    double s2 = s * s;
    double s4 = s2 * s2;
    return s4 * s4;
}

// MW14's axis values: `first` values spread over [0, 0.7313522974897325]
// and `second` values that reach 1.5 from just above 1.5 - 0.1703660912597742.
std::vector<double> mw14_values(std::uint64_t first, std::uint64_t second);

// `points` points of a cached front spread by arc length over its parts
// (runs of points closer than 1% of the distance between its ends).
Front<2> spread_by_length(const Front<2>& front, std::uint64_t points);

namespace detail {

template <std::size_t C>
bool all_satisfied(const std::array<double, C>& values) noexcept {
    for (double v : values)
        if (!(v <= 0)) return false;
    return true;
}

template <std::size_t M>
Point<M> filled(double v) {
    Point<M> p;
    p.fill(v);
    return p;
}

// i^(M - 1), saturating.
inline std::uint64_t grid_size(std::uint64_t i, std::size_t dims) noexcept {
    std::uint64_t r = 1;
    for (std::size_t k = 0; k < dims; ++k) {
        if (i != 0 && r > UINT64_MAX / i) return UINT64_MAX;
        r *= i;
    }
    return r;
}

// Self gives kName, kObjectives (through Base), kUpper, kConstraints and
// `terms(genome)`.
template <class Self, std::size_t N, std::size_t C>
class Mw : public ConstrainedBase<Self, N, C> {
public:
    std::uint64_t variables() const noexcept { return variables_; }
    std::string_view name() const { return Self::kName; }
    std::string_view reference() const { return kReference; }
    std::optional<std::string_view> reference_url() const { return kUrl; }
    Real representation() const { return varnexis::problems::uniform_real(variables_, 0.0, Self::kUpper); }

protected:
    explicit Mw(std::uint64_t variables) : variables_(variables) {
        require_more_variables(variables, N, Self::kName);
    }

    std::uint64_t variables_;
};

}  // namespace detail

// The operations by which a two-objective problem's front is sampled in the
// objective plane: a parameter along the unconstrained front, the point at
// that parameter for a distance value g, and the boundary values whose zeros
// include every edge of the feasible region (unused slots hold 1).
#define VARNEXIS_MW_PLANE(Count)                                                  \
    static std::array<double, Count> values_at(const Point<2>& f) noexcept;     \
    static double parameter(double t) noexcept;                                  \
    static Point<2> point(double x, double g) noexcept;                          \
    static std::array<double, 8> boundaries(const Point<2>& f) noexcept;         \
    static const Front<2>& front();                                              \
    static bool feasible(const Point<2>& f) noexcept { return detail::all_satisfied(values_at(f)); } \
    std::optional<Front<2>> optimal_front(std::uint64_t points) const { return spread_by_length(front(), points); } \
    std::optional<Point<2>> ideal_point() const { return Point<2>{front().front()[0], front().back()[1]}; } \
    std::optional<Point<2>> nadir_point() const { return Point<2>{front().back()[0], front().front()[1]}; }

#define VARNEXIS_MW_TWO(Type, Name, Upper, Count)                                       \
    class Type final : public detail::Mw<Type, 2, Count> {                             \
    public:                                                                            \
        static constexpr std::string_view kName = Name;                                \
        static constexpr double kUpper = Upper;                                        \
        explicit Type(std::uint64_t variables) : Mw(variables) {}                      \
        static Terms<2, Count> terms(const Reals& genome) noexcept;                    \
        VARNEXIS_MW_PLANE(Count)                                                       \
    }

VARNEXIS_MW_TWO(Mw1, "MW1", 1.0, 1);
VARNEXIS_MW_TWO(Mw2, "MW2", 1.0, 1);
VARNEXIS_MW_TWO(Mw3, "MW3", 1.0, 2);
VARNEXIS_MW_TWO(Mw6, "MW6", 1.1, 1);
VARNEXIS_MW_TWO(Mw7, "MW7", 1.0, 2);
VARNEXIS_MW_TWO(Mw9, "MW9", 1.0, 1);
VARNEXIS_MW_TWO(Mw11, "MW11", kSqrt2, 4);
VARNEXIS_MW_TWO(Mw12, "MW12", 1.0, 2);

#undef VARNEXIS_MW_TWO

class Mw5 final : public detail::Mw<Mw5, 2, 3> {
public:
    static constexpr std::string_view kName = "MW5";
    static constexpr double kUpper = 1.0;
    explicit Mw5(std::uint64_t variables) : Mw(variables) {}
    static Terms<2, 3> terms(const Reals& genome) noexcept;
    // Where the second and third constraints touch the unit circle, which
    // regular samples would miss.
    static std::array<double, 14> touching() noexcept;
    VARNEXIS_MW_PLANE(3)
};

class Mw10 final : public detail::Mw<Mw10, 2, 3> {
public:
    static constexpr std::string_view kName = "MW10";
    static constexpr double kUpper = 1.0;
    explicit Mw10(std::uint64_t variables) : Mw(variables) {}
    static Point<2> objectives(const Reals& genome) noexcept;
    static Terms<2, 3> terms(const Reals& genome) noexcept;
    VARNEXIS_MW_PLANE(3)
};

class Mw13 final : public detail::Mw<Mw13, 2, 2> {
public:
    static constexpr std::string_view kName = "MW13";
    static constexpr double kUpper = 1.5;
    explicit Mw13(std::uint64_t variables) : Mw(variables) {}
    static Point<2> objectives(const Reals& genome) noexcept;
    static Terms<2, 2> terms(const Reals& genome) noexcept;
    VARNEXIS_MW_PLANE(2)
};

#undef VARNEXIS_MW_PLANE

template <std::size_t M>
class Mw4 final : public detail::Mw<Mw4<M>, M, 1> {
public:
    static constexpr std::string_view kName = "MW4";
    static constexpr double kUpper = 1.0;
    explicit Mw4(std::uint64_t variables) : detail::Mw<Mw4<M>, M, 1>(variables) {}

    static Terms<M, 1> terms(const Reals& genome) noexcept {
        const auto& x = genome.genes;
        const double g = g1(genome, M);
        Point<M> f;
        // f_j carries the first M - j factors (1 - x) and then x[M - j].
        for (std::size_t j = 1; j <= M; ++j) {
            double v = g;
            const std::size_t lead = M - j;
            for (std::size_t i = 0; i < lead; ++i) v = v * (1.0 - x[i]);
            if (j > 1) v = v * x[M - j];
            f[j - 1] = v;
        }
        double s_sum = f[0];
        for (std::size_t j = 1; j + 1 < M; ++j) s_sum += f[j];
        const double s = math::sin((f[M - 1] - s_sum) * kFiveHalvesPi);
        return {f, {-((0.4 * pow8(s) + 1.0) - (s_sum + f[M - 1]))}};
    }

    // The unit simplex: evenly spaced for two objectives, a whole lattice
    // beyond.
    std::optional<Front<M>> optimal_front(std::uint64_t points) const {
        Front<M> out;
        if (points == 0) return out;
        if constexpr (M == 2) {
            const std::uint64_t d = points < 3 ? 1 : points - 1;
            for (std::uint64_t i = 0; i <= d && out.size() < points; ++i)
                out.push_back({static_cast<double>(i) / static_cast<double>(d),
                               static_cast<double>(d - i) / static_cast<double>(d)});
            return out;
        } else {
            return das_dennis<M>(smallest_divisions<M>(points));
        }
    }
    std::optional<Point<M>> ideal_point() const { return detail::filled<M>(0.0); }
    std::optional<Point<M>> nadir_point() const { return detail::filled<M>(1.0); }
};

template <std::size_t M>
class Mw8 final : public detail::Mw<Mw8<M>, M, 1> {
public:
    static constexpr std::string_view kName = "MW8";
    static constexpr double kUpper = 1.0;
    explicit Mw8(std::uint64_t variables) : detail::Mw<Mw8<M>, M, 1>(variables) {}

    static Point<M> objectives(const Reals& genome) noexcept {
        const auto& x = genome.genes;
        const double g = cosine_distance(genome, M);
        Point<M> f;
        for (std::size_t j = 1; j <= M; ++j) {
            double v = g;
            const std::size_t lead = M - j;
            for (std::size_t i = 0; i < lead; ++i) v = v * math::cos(x[i] * kHalfPi);
            if (j > 1) v = v * math::sin(x[M - j] * kHalfPi);
            f[j - 1] = v;
        }
        return f;
    }

    static Terms<M, 1> terms(const Reals& genome) noexcept {
        const Point<M> f = objectives(genome);
        double r2 = f[0] * f[0];
        for (std::size_t j = 1; j < M; ++j) r2 += f[j] * f[j];
        double v = f[M - 1] / std::sqrt(r2);
        if (v < -1.0) v = -1.0;
        if (v > 1.0) v = 1.0;
        const double s = math::sin(math::asin(v) * 6.0);
        const double b = 1.25 - 0.5 * s * s;
        return {f, {-(b * b - r2)}};
    }

    // Whether a point of the unit sphere lies in a band where the constraint
    // holds; a hair of slack keeps the band edges.
    static bool in_bands(const Point<M>& p) noexcept {
        double v = p[M - 1];
        if (v < -1.0) v = -1.0;
        if (v > 1.0) v = 1.0;
        const double s = math::sin(math::asin(v) * 6.0);
        return s * s <= 0.500000000001;
    }

    static Front<M> front(std::uint64_t points) {
        Front<M> out;
        if (points == 0) return out;
        if constexpr (M == 2) {
            auto arc = [](double lo, double hi) {
                return Piece{[lo, hi](double t) {
                                 const double theta = t * (hi - lo) + lo;
                                 return Point<2>{math::cos(theta), math::sin(theta)};
                             },
                             true};
            };
            const Piece pieces[] = {arc(0.0, 0.1308996938995747), arc(0.39269908169872414, 0.6544984694978736),
                                    arc(0.916297857297023, 1.1780972450961724),
                                    arc(1.4398966328953218, 1.5707963267948966)};
            return pieces_front(pieces, points);
        } else {
            interrupt::WorkMeter meter;
            for (std::uint64_t i = smallest_divisions<M>(points);; ++i) {
                out.clear();
                for (Point<M> w : das_dennis<M>(i)) {
                    double n2 = w[0] * w[0];
                    for (std::size_t j = 1; j < M; ++j) n2 += w[j] * w[j];
                    const double len = std::sqrt(n2);
                    for (double& x : w) x = x / len;
                    if (in_bands(w)) out.push_back(w);
                    if (meter.stop_requested(2 * M + 16)) break;
                }
                // A stopped lattice is short: the growth must not go on.
                if (out.size() >= points || interrupt::stopped()) return out;
            }
        }
    }
    std::optional<Front<M>> optimal_front(std::uint64_t points) const { return front(points); }
    std::optional<Point<M>> ideal_point() const { return detail::filled<M>(0.0); }
    std::optional<Point<M>> nadir_point() const { return detail::filled<M>(1.0); }
};

template <std::size_t M>
class Mw14 final : public detail::Mw<Mw14<M>, M, 1> {
public:
    static constexpr std::string_view kName = "MW14";
    static constexpr double kUpper = 1.5;
    explicit Mw14(std::uint64_t variables) : detail::Mw<Mw14<M>, M, 1>(variables) {}

    static Point<M> objectives(const Reals& genome) noexcept {
        const auto& x = genome.genes;
        const double g = chain_distance(genome, M);
        Point<M> f;
        double t_sum = 0.0;
        for (std::size_t k = 0; k + 1 < M; ++k) {
            f[k] = x[k];
            const double t = (6.0 - math::exp(f[k])) - 1.5 * math::sin(kElevenTenthsPi * f[k] * f[k]);
            t_sum = k == 0 ? t : t_sum + t;
        }
        f[M - 1] = g * (t_sum / static_cast<double>(M - 1));
        return f;
    }

    // The constraint value of an objective vector: f_M above the mean of the
    // u_k curves is infeasible.
    static double value(const Point<M>& f) noexcept {
        double u_sum = 0.0;
        for (std::size_t k = 0; k + 1 < M; ++k) {
            const double u =
                6.1 - ((0.5 * f[k] * f[k] + (f[k] + 1.0)) + 1.5 * math::sin(kElevenTenthsPi * f[k] * f[k]));
            u_sum = k == 0 ? u : u_sum + u;
        }
        return -(u_sum / static_cast<double>(M - 1) - f[M - 1]);
    }

    static Terms<M, 1> terms(const Reals& genome) noexcept {
        const Point<M> f = objectives(genome);
        return {f, {value(f)}};
    }

    // A grid over the two intervals of each axis, the last objective taken
    // from the others; not tested against the constraint.
    static Front<M> front(std::uint64_t points) {
        Front<M> out;
        if (points == 0) return out;
        std::uint64_t i = points;
        if constexpr (M > 2) {
            i = 1;
            while (detail::grid_size(i, M - 1) < points) ++i;
        }
        std::vector<double> values{0.0};
        if (i >= 2) {
            const std::uint64_t rounded = static_cast<std::uint64_t>(
                std::round(static_cast<double>(i) * 0.7313522974897325 / 0.9017183887495068));
            const std::uint64_t c = rounded == 0 ? 1 : std::min(rounded, i - 1);
            values = mw14_values(c, i - c);
        }
        const std::uint64_t size = detail::grid_size(i, M - 1);
        out.reserve(size);
        interrupt::WorkMeter meter;
        for (std::uint64_t r = 0; r < size; ++r) {
            Point<M> f;
            std::uint64_t rest = r;
            for (std::size_t j = M - 1; j >= 1; --j) {
                f[j - 1] = values[rest % i];
                rest /= i;
            }
            double t_sum = 0.0;
            for (std::size_t j = 0; j + 1 < M; ++j) {
                const double t = (6.0 - math::exp(f[j])) - 1.5 * math::sin(kElevenTenthsPi * f[j] * f[j]);
                t_sum = j == 0 ? t : t_sum + t;
            }
            f[M - 1] = t_sum / static_cast<double>(M - 1);
            out.push_back(f);
            if (meter.stop_requested(4 * M)) break;
        }
        return out;
    }
    std::optional<Front<M>> optimal_front(std::uint64_t points) const { return front(points); }
    std::optional<Point<M>> ideal_point() const {
        Point<M> p = detail::filled<M>(0.0);
        p[M - 1] = 6.0 - math::exp(1.5) - math::sin(7.775441817634739) * 1.5;
        return p;
    }
    std::optional<Point<M>> nadir_point() const {
        Point<M> p = detail::filled<M>(1.5);
        p[M - 1] = 6.0 - math::exp(0.0) - math::sin(0.0) * 1.5;
        return p;
    }
};

}  // namespace varnexis::multi::problems::mw
