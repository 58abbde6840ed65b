// The scalable DTLZ1 to DTLZ7 problems for N = 2..6 objectives over genomes of
// genes in [0, 1], and the position functions and fronts that the variants,
// the constrained problems and the WFG fronts reuse. The genome's first N - 1
// genes are position genes; every gene after them is a distance gene, so the
// distance count follows the genome's length.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "math.hpp"
#include "multi/problems.hpp"
#include "work_meter.hpp"

namespace varnexis::multi::problems::dtlz {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwentyPi = 62.83185307179586;
inline constexpr double kThreePi = 9.42477796076938;
inline constexpr double kQuarterPi = 0.7853981633974483;

// DTLZ7's constants: the right end x* of the front's last interval, the end of
// the first interval, the width of the last and the first interval's share.
inline constexpr double kDtlz7XStar = 0.8594008566447239;
inline constexpr double kDtlz7FirstEnd = 0.2514118360889171;
inline constexpr double kDtlz7LastWidth = 0.22777432594466263;
inline constexpr double kDtlz7Total = 0.4791861620335798;

// The first four problems and the last three come from two publications.
inline constexpr std::string_view kReferenceA =
    "K. Deb, L. Thiele, M. Laumanns and E. Zitzler, Scalable multi-objective optimization test problems, "
    "Proceedings of the 2002 Congress on Evolutionary Computation, 825-830, 2002";
inline constexpr std::string_view kUrlA = "https://doi.org/10.1109/CEC.2002.1007032";
inline constexpr std::string_view kReferenceB =
    "K. Deb, L. Thiele, M. Laumanns and E. Zitzler, Scalable test problems for evolutionary multiobjective "
    "optimization, in Evolutionary Multiobjective Optimization, Springer, 105-145, 2005";
inline constexpr std::string_view kUrlB = "https://doi.org/10.1007/1-84628-137-7_6";

// ---------------------------------------------------------------------------
// Distance sums over the genes from N - 1 on, from zero in index order

namespace detail {

inline std::span<const double> distance_genes(const Reals& genome, std::size_t n_objectives) {
    return std::span<const double>(genome.genes).subspan(n_objectives - 1);
}

inline double sphere_sum(std::span<const double> d) {
    double s = 0.0;
    for (double x : d) s += (x - 0.5) * (x - 0.5);
    return s;
}

inline double rastrigin_sum(std::span<const double> d) {
    double s = 0.0;
    for (double x : d) s += (x - 0.5) * (x - 0.5) - math::cos((x - 0.5) * kTwentyPi);
    return s;
}

inline double power_sum(std::span<const double> d) {
    double s = 0.0;
    for (double x : d) s += math::powf(x, 0.1);
    return s;
}

inline double plain_sum(std::span<const double> d) {
    double s = 0.0;
    for (double x : d) s += x;
    return s;
}

// (k + R) * 100, the multi-modal distance of DTLZ1 and DTLZ3.
inline double rastrigin_g(std::span<const double> d) {
    return (static_cast<double>(d.size()) + rastrigin_sum(d)) * 100.0;
}

// The variable-count guard every DTLZ-based problem repeats with its own name.
inline void check_variables(std::string_view name, std::uint64_t variables, std::size_t n_objectives) {
    if (variables < n_objectives)
        internal_error(std::string(name) + " needs at least as many variables as objectives");
}

// The genome must hold its N - 1 position genes.
inline void check_positions(const Reals& genome, std::size_t n_objectives) {
    if (genome.genes.size() + 1 < n_objectives)
        internal_error("index out of range: a DTLZ genome needs at least N - 1 genes");
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Position functions

// The concave front of radius r: angles (x_i^a pi) / 2, the power skipped
// when a is exactly 1.
template <std::size_t N>
Point<N> spherical(double r, double a, std::span<const double> x) {
    std::array<double, N - 1> c{}, s{};
    for (std::size_t i = 0; i + 1 < N; ++i) {
        double y = a == 1.0 ? x[i] : math::powf(x[i], a);
        double theta = (y * kPi) * 0.5;
        c[i] = math::cos(theta);
        s[i] = math::sin(theta);
    }
    Point<N> f;
    for (std::size_t j = 0; j < N; ++j) {
        // f_(j+1) = r * cos θ_1 * ... * cos θ_(N-1-j) * sin θ_(N-j)
        double v = r;
        for (std::size_t i = 0; i + 1 + j < N; ++i) v *= c[i];
        if (j > 0) v *= s[N - 1 - j];
        f[j] = v;
    }
    return f;
}

// DTLZ5 and DTLZ6: the angles after the first squeezed towards pi/4 by g.
template <std::size_t N>
    requires(N >= 3)
Point<N> curve(std::span<const double> x, double g) {
    double r = g + 1.0;
    std::array<double, N - 1> c{}, s{};
    for (std::size_t i = 0; i + 1 < N; ++i) {
        double theta = i == 0 ? (kPi * x[0]) * 0.5 : (((g + g) * x[i] + 1.0) * kPi) / (4.0 * r);
        c[i] = math::cos(theta);
        s[i] = math::sin(theta);
    }
    Point<N> f;
    for (std::size_t j = 0; j < N; ++j) {
        double v = r;
        for (std::size_t i = 0; i + 1 + j < N; ++i) v *= c[i];
        if (j > 0) v *= s[N - 1 - j];
        f[j] = v;
    }
    return f;
}

// ---------------------------------------------------------------------------
// Fronts

// The Das–Dennis lattice of the smallest division count with at least `count`
// points; for two objectives only its first `count` points.
template <std::size_t N>
Front<N> lattice(std::uint64_t count) {
    if (count == 0) return {};
    Front<N> out = das_dennis<N>(smallest_divisions<N>(count));
    if constexpr (N == 2) out.resize(static_cast<std::size_t>(count));
    return out;
}

// The lattice on the unit sphere.
template <std::size_t N>
Front<N> spherical_front(std::uint64_t count) {
    Front<N> out = lattice<N>(count);
    interrupt::WorkMeter meter;
    for (Point<N>& w : out) {
        double sq = w[0] * w[0];
        for (std::size_t j = 1; j < N; ++j) sq += w[j] * w[j];
        double len = std::sqrt(sq);
        for (double& v : w) v = v / len;
        if (meter.stop_requested(2 * N)) break;
    }
    return out;
}

// DTLZ5's and DTLZ6's curve for two and three objectives: `count` points in
// equal steps of angle from 0 to pi/2.
template <std::size_t N>
    requires(N == 2 || N == 3)
Front<N> curve_front(std::uint64_t count) {
    Front<N> out;
    out.reserve(static_cast<std::size_t>(count));
    interrupt::WorkMeter meter;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (meter.stop_requested(4)) break;
        double t = count >= 2 ? static_cast<double>(i) / static_cast<double>(count - 1) : 0.0;
        double theta = (t * kPi) * 0.5;
        double c = math::cos(theta), s = math::sin(theta);
        if constexpr (N == 2)
            out.push_back({c, s});
        else
            out.push_back({c * math::cos(kQuarterPi), c * math::sin(kQuarterPi), s});
    }
    return out;
}

// The componentwise maximum of the curve's two ends; none past three objectives.
template <std::size_t N>
std::optional<Point<N>> curve_nadir() {
    if constexpr (N > 3) {
        return std::nullopt;
    } else {
        Point<N> a, b;
        if constexpr (N == 2) {
            a = {math::cos(0.0), math::sin(0.0)};
            double theta = (1.0 * kPi) * 0.5;
            b = {math::cos(theta), math::sin(theta)};
        } else {
            const std::array<double, 2> zeros{0.0, 0.0}, ones{1.0, 1.0};
            a = curve<3>(zeros, 0.0);
            b = curve<3>(ones, 0.0);
        }
        Point<N> out;
        for (std::size_t j = 0; j < N; ++j) out[j] = b[j] > a[j] || std::isnan(a[j]) ? b[j] : a[j];
        return out;
    }
}

// q coordinate values of DTLZ7's grid: b over the first interval, both ends
// included, and the rest ending at x*.
std::vector<double> dtlz7_values(std::uint64_t q);

// ---------------------------------------------------------------------------
// The problems

namespace detail {

// The parts all seven share; Self gives kName, evaluate and its front.
template <class Self, std::size_t N>
class Family : public Base<Self, Reals, N> {
public:
    using Value = Point<N>;

    std::uint64_t variables() const noexcept { return variables_; }
    std::string_view name() const { return Self::kName; }
    Real representation() const { return varnexis::problems::uniform_real(variables_, 0.0, 1.0); }
    std::optional<Point<N>> ideal_point() const { return Point<N>{}; }

protected:
    explicit Family(std::uint64_t variables) : variables_(variables) {
        check_variables(Self::kName, variables, N);
    }

    std::uint64_t variables_;
};

template <std::size_t N>
Point<N> uniform_point(double v) {
    Point<N> p;
    p.fill(v);
    return p;
}

}  // namespace detail

template <std::size_t N>
    requires array_forms::ObjectiveCount<N>
class Dtlz1 final : public detail::Family<Dtlz1<N>, N> {
public:
    using Value = Point<N>;
    static constexpr std::string_view kName = "DTLZ1";
    static constexpr std::uint64_t kStandardK = 5;

    explicit Dtlz1(std::uint64_t variables) : detail::Family<Dtlz1, N>(variables) {}
    static Dtlz1 make(std::uint64_t variables) { return Dtlz1(variables); }

    std::string_view reference() const { return kReferenceA; }
    std::optional<std::string_view> reference_url() const { return kUrlA; }

    // 0.5 (1 + g), the factor that leads every objective.
    static double lead(const Reals& genome) {
        detail::check_positions(genome, N);
        return (detail::rastrigin_g(detail::distance_genes(genome, N)) + 1.0) * 0.5;
    }
    // The objectives for a given lead h: h x_1 ... x_(N-j) (1 - x_(N-j+1)).
    static Point<N> linear(double h, std::span<const double> x) {
        Point<N> f;
        for (std::size_t j = 0; j < N; ++j) {
            double v = h;
            for (std::size_t i = 0; i + 1 + j < N; ++i) v *= x[i];
            if (j > 0) v *= 1.0 - x[N - 1 - j];
            f[j] = v;
        }
        return f;
    }
    Value evaluate(const Reals& genome) const { return linear(lead(genome), genome.genes); }

    // The lattice halved: the plane where the objectives sum to 0.5.
    static Front<N> front(std::uint64_t count) {
        Front<N> out = lattice<N>(count);
        interrupt::WorkMeter meter;
        for (Point<N>& p : out) {
            for (double& v : p) v = v * 0.5;
            if (meter.stop_requested(N)) break;
        }
        return out;
    }
    std::optional<Front<N>> optimal_front(std::uint64_t count) const { return front(count); }
    std::optional<Point<N>> nadir_point() const { return detail::uniform_point<N>(0.5); }
};

// DTLZ2 to DTLZ4: the sphere of radius from their distance function.
template <class Self, std::size_t N>
class SphericalFamily : public detail::Family<Self, N> {
public:
    std::string_view reference() const { return kReferenceA; }
    std::optional<std::string_view> reference_url() const { return kUrlA; }
    std::optional<Front<N>> optimal_front(std::uint64_t count) const { return spherical_front<N>(count); }
    std::optional<Point<N>> nadir_point() const { return detail::uniform_point<N>(1.0); }

protected:
    using detail::Family<Self, N>::Family;
};

template <std::size_t N>
    requires array_forms::ObjectiveCount<N>
class Dtlz2 final : public SphericalFamily<Dtlz2<N>, N> {
public:
    using Value = Point<N>;
    static constexpr std::string_view kName = "DTLZ2";
    static constexpr std::uint64_t kStandardK = 10;

    explicit Dtlz2(std::uint64_t variables) : SphericalFamily<Dtlz2, N>(variables) {}
    static Dtlz2 make(std::uint64_t variables) { return Dtlz2(variables); }

    static Value values(const Reals& genome) {
        detail::check_positions(genome, N);
        return spherical<N>(detail::sphere_sum(detail::distance_genes(genome, N)) + 1.0, 1.0, genome.genes);
    }
    Value evaluate(const Reals& genome) const { return values(genome); }
};

template <std::size_t N>
    requires array_forms::ObjectiveCount<N>
class Dtlz3 final : public SphericalFamily<Dtlz3<N>, N> {
public:
    using Value = Point<N>;
    static constexpr std::string_view kName = "DTLZ3";
    static constexpr std::uint64_t kStandardK = 10;

    explicit Dtlz3(std::uint64_t variables) : SphericalFamily<Dtlz3, N>(variables) {}
    static Dtlz3 make(std::uint64_t variables) { return Dtlz3(variables); }

    static Value values(const Reals& genome) {
        detail::check_positions(genome, N);
        return spherical<N>(detail::rastrigin_g(detail::distance_genes(genome, N)) + 1.0, 1.0, genome.genes);
    }
    Value evaluate(const Reals& genome) const { return values(genome); }
};

template <std::size_t N>
    requires array_forms::ObjectiveCount<N>
class Dtlz4 final : public SphericalFamily<Dtlz4<N>, N> {
public:
    using Value = Point<N>;
    static constexpr std::string_view kName = "DTLZ4";
    static constexpr std::uint64_t kStandardK = 10;

    explicit Dtlz4(std::uint64_t variables) : SphericalFamily<Dtlz4, N>(variables) {}
    static Dtlz4 make(std::uint64_t variables) { return Dtlz4(variables); }

    static Value values(const Reals& genome) {
        detail::check_positions(genome, N);
        return spherical<N>(detail::sphere_sum(detail::distance_genes(genome, N)) + 1.0, 100.0, genome.genes);
    }
    Value evaluate(const Reals& genome) const { return values(genome); }
};

// DTLZ5 and DTLZ6: the degenerate curve; its front is known up to three
// objectives only.
template <class Self, std::size_t N>
class CurveFamily : public detail::Family<Self, N> {
public:
    std::string_view reference() const { return kReferenceB; }
    std::optional<std::string_view> reference_url() const { return kUrlB; }
    std::optional<Front<N>> optimal_front(std::uint64_t count) const {
        if constexpr (N <= 3)
            return curve_front<N>(count);
        else
            return std::nullopt;
    }
    std::optional<Point<N>> nadir_point() const { return curve_nadir<N>(); }

    static Point<N> positions(const Reals& genome, double g) {
        if constexpr (N == 2) {
            double theta = (genome.genes[0] * kPi) * 0.5;
            return {(1.0 + g) * math::cos(theta), (1.0 + g) * math::sin(theta)};
        } else {
            return curve<N>(genome.genes, g);
        }
    }

protected:
    using detail::Family<Self, N>::Family;
};

template <std::size_t N>
    requires array_forms::ObjectiveCount<N>
class Dtlz5 final : public CurveFamily<Dtlz5<N>, N> {
public:
    using Value = Point<N>;
    static constexpr std::string_view kName = "DTLZ5";
    static constexpr std::uint64_t kStandardK = 10;

    explicit Dtlz5(std::uint64_t variables) : CurveFamily<Dtlz5, N>(variables) {}
    static Dtlz5 make(std::uint64_t variables) { return Dtlz5(variables); }

    Value evaluate(const Reals& genome) const {
        detail::check_positions(genome, N);
        return this->positions(genome, detail::sphere_sum(detail::distance_genes(genome, N)));
    }
};

template <std::size_t N>
    requires array_forms::ObjectiveCount<N>
class Dtlz6 final : public CurveFamily<Dtlz6<N>, N> {
public:
    using Value = Point<N>;
    static constexpr std::string_view kName = "DTLZ6";
    static constexpr std::uint64_t kStandardK = 10;

    explicit Dtlz6(std::uint64_t variables) : CurveFamily<Dtlz6, N>(variables) {}
    static Dtlz6 make(std::uint64_t variables) { return Dtlz6(variables); }

    Value evaluate(const Reals& genome) const {
        detail::check_positions(genome, N);
        return this->positions(genome, detail::power_sum(detail::distance_genes(genome, N)));
    }
};

template <std::size_t N>
    requires array_forms::ObjectiveCount<N>
class Dtlz7 final : public detail::Family<Dtlz7<N>, N> {
public:
    using Value = Point<N>;
    static constexpr std::string_view kName = "DTLZ7";
    static constexpr std::uint64_t kStandardK = 20;

    explicit Dtlz7(std::uint64_t variables) : detail::Family<Dtlz7, N>(variables) {}
    static Dtlz7 make(std::uint64_t variables) { return Dtlz7(variables); }

    std::string_view reference() const { return kReferenceB; }
    std::optional<std::string_view> reference_url() const { return kUrlB; }

    Value evaluate(const Reals& genome) const {
        detail::check_positions(genome, N);
        auto d = detail::distance_genes(genome, N);
        // With no distance genes this is 0 / 0 and every value NaN.
        double big_g = ((9.0 * detail::plain_sum(d)) / static_cast<double>(d.size()) + 1.0) + 1.0;
        Point<N> f;
        double acc = 0.0;
        for (std::size_t i = 0; i + 1 < N; ++i) {
            double x = genome.genes[i];
            f[i] = x;
            acc += (x / big_g) * (1.0 + math::sin(x * kThreePi));
        }
        f[N - 1] = (static_cast<double>(N) - acc) * big_g;
        return f;
    }

    // The grid of q^(N-1) points over dtlz7_values(q), for the smallest q that
    // reaches `count`; the last coordinate is f_N at g = 0.
    static Front<N> known_front(std::uint64_t count) {
        if (count == 0) return {};
        std::uint64_t q = 1, size = 1;
        for (;; ++q) {
            size = 1;
            bool overflow = false;
            for (std::size_t i = 0; i + 1 < N && !overflow; ++i) overflow = __builtin_mul_overflow(size, q, &size);
            if (overflow || size >= count) break;
        }
        std::vector<double> v = dtlz7_values(q);
        Front<N> out;
        out.reserve(static_cast<std::size_t>(size));
        interrupt::WorkMeter meter;
        for (std::uint64_t j = 0; j < size; ++j) {
            Point<N> p;
            std::uint64_t rest = j;
            for (std::size_t i = N - 1; i-- > 0;) {
                p[i] = v[static_cast<std::size_t>(rest % q)];
                rest /= q;
            }
            double acc = 0.0;
            for (std::size_t i = 0; i + 1 < N; ++i)
                acc += (1.0 + math::sin(p[i] * kThreePi)) * (p[i] * 0.5);
            p[N - 1] = (static_cast<double>(N) - acc) * 2.0;
            out.push_back(p);
            if (meter.stop_requested(4 * N)) break;
        }
        return out;
    }
    std::optional<Front<N>> optimal_front(std::uint64_t count) const { return known_front(count); }

    std::optional<Point<N>> ideal_point() const {
        double tau = (math::sin(kThreePi * kDtlz7XStar) + 1.0) * 0.42970042832236194;
        double acc = 0.0;
        for (std::size_t i = 0; i + 1 < N; ++i) acc += tau;
        Point<N> p{};
        p[N - 1] = (static_cast<double>(N) - acc) * 2.0;
        return p;
    }
    std::optional<Point<N>> nadir_point() const {
        Point<N> p = detail::uniform_point<N>(kDtlz7XStar);
        p[N - 1] = (static_cast<double>(N) - 0.0) * 2.0;
        return p;
    }
};

}  // namespace varnexis::multi::problems::dtlz
