// DTLZ1 and DTLZ2 with one fixed transformation of their objectives: a convex
// front, a geometric scale per objective, and an inverted plane. Each front is
// the underlying DTLZ front with the same transformation applied point by point.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "float_text.hpp"
#include "multi/problems.hpp"
#include "multi/problems/dtlz.hpp"
#include "work_meter.hpp"

namespace varnexis::multi::problems::dtlz_variants {

inline constexpr std::string_view kReference =
    "K. Deb and H. Jain, An evolutionary many-objective optimization algorithm using reference-point-based "
    "nondominated sorting approach, part I, IEEE Transactions on Evolutionary Computation 18(4), 577-601, 2014";
inline constexpr std::string_view kUrl = "https://doi.org/10.1109/TEVC.2013.2281535";
inline constexpr std::string_view kInvertedReference =
    "H. Jain and K. Deb, An evolutionary many-objective optimization algorithm using reference-point based "
    "nondominated sorting approach, part II, IEEE Transactions on Evolutionary Computation 18(4), 602-622, 2014";
inline constexpr std::string_view kInvertedUrl = "https://doi.org/10.1109/TEVC.2013.2281534";

namespace detail {

template <class Self, std::size_t N>
class Variant : public Base<Self, Reals, N> {
public:
    using Value = Point<N>;

    std::uint64_t variables() const noexcept { return variables_; }
    std::string_view name() const { return Self::kName; }
    Real representation() const { return varnexis::problems::uniform_real(variables_, 0.0, 1.0); }
    // The origin for every problem here: squares, fourth powers and positive scale factors keep 0
    // at 0, and the inverted plane reaches 0 in a coordinate where its lattice point has 1.
    std::optional<Point<N>> ideal_point() const { return Point<N>{}; }

protected:
    explicit Variant(std::uint64_t variables) : variables_(variables) {
        dtlz::detail::check_variables(Self::kName, variables, N);
    }

    std::uint64_t variables_;
};

// c_1 = 1, c_i = c_(i-1) * factor: a running product, never a power.
template <std::size_t N>
Point<N> scales(double factor) {
    // Left unset here: c[0] is assigned by hand and the loop fills the rest in order, as each
    // entry reads the one before. For N = 3 and factor 10 it gives 1, 10, 100.
    Point<N> c;
    c[0] = 1.0;
    for (std::size_t i = 1; i < N; ++i) c[i] = c[i - 1] * factor;
    return c;
}

// The scaled problems share everything but their base problem; Self gives
// kName, the base values and the base front.
template <class Self, std::size_t N>
class Scaled : public Variant<Self, N> {
public:
    using Value = Point<N>;

    double factor() const noexcept { return factor_; }
    std::string_view reference() const { return kReference; }
    std::optional<std::string_view> reference_url() const { return kUrl; }

    // The same problem with `factor` in place of its factor (0 < factor < inf).
    Self with_factor(double factor) const {
        // Written as a negated test so that NaN is refused too: NaN > 0 is false, whereas a check
        // for factor <= 0 would let it through. Zero would flatten every objective after the
        // first.
        if (!(factor > 0 && factor < INFINITY))
            internal_error(std::string(Self::kName) + "'s scaling factor is finite and positive, not " +
                           text::plain(factor));
        // Copies the whole derived object, so the variable count carries over and this problem
        // keeps its own factor. The cast is valid only while Self derives from this very
        // instantiation of Scaled.
        Self out = static_cast<const Self&>(*this);
        out.factor_ = factor;
        return out;
    }

    Value evaluate(const Reals& genome) const {
        // base_values is static, so it is handed the variable count. optimal_front multiplies by
        // the same running-product scales, so evaluated points and front points are stretched
        // alike.
        Point<N> f = Self::base_values(this->variables_, genome);
        Point<N> c = scales<N>(factor_);
        for (std::size_t i = 0; i < N; ++i) f[i] = f[i] * c[i];
        return f;
    }

    std::optional<Front<N>> optimal_front(std::uint64_t count) const {
        Front<N> out = Self::base_front(count);
        Point<N> c = scales<N>(factor_);
        interrupt::WorkMeter meter;
        for (Point<N>& p : out) {
            for (std::size_t i = 0; i < N; ++i) p[i] = p[i] * c[i];
            // A stop leaves the points after this one unscaled, so the result then mixes two
            // fronts and must not be used as either.
            if (meter.stop_requested(N)) break;
        }
        return out;
    }

    std::optional<Point<N>> nadir_point() const {
        Point<N> c = scales<N>(factor_);
        // The largest coordinate of the base front times each scale: with kNadirScale 0.5, N = 3
        // and factor 10 the result is 0.5, 5, 50.
        for (double& v : c) v = v * Self::kNadirScale;
        return c;
    }

    // 10 up to five objectives; 3 for six, where 10^5 would swamp the first.
    static constexpr double kDefaultFactor = N == 6 ? 3.0 : 10.0;

protected:
    explicit Scaled(std::uint64_t variables) : Variant<Self, N>(variables), factor_(kDefaultFactor) {}

    // Positive and finite: it starts as kDefaultFactor, and with_factor checks a replacement
    // before storing it in the copy.
    double factor_;
};

}  // namespace detail

template <std::size_t N>
    requires array_forms::ObjectiveCount<N>
class ConvexDtlz2 final : public detail::Variant<ConvexDtlz2<N>, N> {
public:
    using Value = Point<N>;
    static constexpr std::string_view kName = "Convex DTLZ2";

    explicit ConvexDtlz2(std::uint64_t variables) : detail::Variant<ConvexDtlz2, N>(variables) {}
    static ConvexDtlz2 make(std::uint64_t variables) { return ConvexDtlz2(variables); }

    std::string_view reference() const { return kReference; }
    std::optional<std::string_view> reference_url() const { return kUrl; }

    // Every coordinate but the last to the fourth power, the last squared.
    static Point<N> convex(Point<N> p) {
        // On the unit sphere the squares sum to 1, so the results obey sqrt(f_1) + ... +
        // sqrt(f_(N-1)) + f_N = 1. For N = 2, (0.6, 0.8) becomes (0.1296, 0.64), and 0.36 + 0.64 =
        // 1.
        for (std::size_t i = 0; i + 1 < N; ++i) p[i] = (p[i] * p[i]) * (p[i] * p[i]);
        p[N - 1] = p[N - 1] * p[N - 1];
        return p;
    }

    Value evaluate(const Reals& genome) const {
        dtlz::detail::check_variables(dtlz::Dtlz2<N>::kName, this->variables_, N);
        // optimal_front sends its points through the same convex(); a change made for one of the
        // two alone would pull the front away from what evaluate can reach.
        return convex(dtlz::Dtlz2<N>::values(genome));
    }
    std::optional<Front<N>> optimal_front(std::uint64_t count) const {
        Front<N> out = dtlz::spherical_front<N>(count);
        interrupt::WorkMeter meter;
        for (Point<N>& p : out) {
            p = convex(p);
            if (meter.stop_requested(N)) break;
        }
        return out;
    }
    // Stays at 1 because 1 to the fourth or second power is still 1.
    std::optional<Point<N>> nadir_point() const { return dtlz::detail::uniform_point<N>(1.0); }
};

template <std::size_t N>
    requires array_forms::ObjectiveCount<N>
class ScaledDtlz1 final : public detail::Scaled<ScaledDtlz1<N>, N> {
public:
    static constexpr std::string_view kName = "Scaled DTLZ1";
    // Scaled::nadir_point multiplies this by each scale. The DTLZ1 front is the plane whose
    // objectives sum to 0.5, so no coordinate exceeds that.
    static constexpr double kNadirScale = 0.5;

    explicit ScaledDtlz1(std::uint64_t variables) : detail::Scaled<ScaledDtlz1, N>(variables) {}
    static ScaledDtlz1 make(std::uint64_t variables) { return ScaledDtlz1(variables); }

    static Point<N> base_values(std::uint64_t variables, const Reals& genome) {
        dtlz::detail::check_variables(dtlz::Dtlz1<N>::kName, variables, N);
        return dtlz::Dtlz1<N>::linear(dtlz::Dtlz1<N>::lead(genome), genome.genes);
    }
    static Front<N> base_front(std::uint64_t count) { return dtlz::Dtlz1<N>::front(count); }
};

template <std::size_t N>
    requires array_forms::ObjectiveCount<N>
class ScaledDtlz2 final : public detail::Scaled<ScaledDtlz2<N>, N> {
public:
    static constexpr std::string_view kName = "Scaled DTLZ2";
    // The spherical front reaches 1 on each axis, so the nadir equals the scales themselves: 1,
    // 10, 100 for N = 3 at the default factor.
    static constexpr double kNadirScale = 1.0;

    explicit ScaledDtlz2(std::uint64_t variables) : detail::Scaled<ScaledDtlz2, N>(variables) {}
    static ScaledDtlz2 make(std::uint64_t variables) { return ScaledDtlz2(variables); }

    static Point<N> base_values(std::uint64_t variables, const Reals& genome) {
        dtlz::detail::check_variables(dtlz::Dtlz2<N>::kName, variables, N);
        return dtlz::Dtlz2<N>::values(genome);
    }
    static Front<N> base_front(std::uint64_t count) { return dtlz::spherical_front<N>(count); }
};

template <std::size_t N>
    requires array_forms::ObjectiveCount<N>
class InvertedDtlz1 final : public detail::Variant<InvertedDtlz1<N>, N> {
public:
    using Value = Point<N>;
    static constexpr std::string_view kName = "Inverted DTLZ1";

    explicit InvertedDtlz1(std::uint64_t variables) : detail::Variant<InvertedDtlz1, N>(variables) {}
    static InvertedDtlz1 make(std::uint64_t variables) { return InvertedDtlz1(variables); }

    std::string_view reference() const { return kInvertedReference; }
    std::optional<std::string_view> reference_url() const { return kInvertedUrl; }

    // h - d_i: the lead of DTLZ1 less each of its objectives.
    Value evaluate(const Reals& genome) const {
        double h = dtlz::Dtlz1<N>::lead(genome);
        dtlz::detail::check_variables(dtlz::Dtlz1<N>::kName, this->variables_, N);
        Point<N> f = dtlz::Dtlz1<N>::linear(h, genome.genes);
        // Swaps the ends of each coordinate: an objective equal to the lead becomes 0, and one
        // equal to 0 becomes the lead.
        for (double& v : f) v = h - v;
        return f;
    }
    std::optional<Front<N>> optimal_front(std::uint64_t count) const {
        Front<N> out = dtlz::lattice<N>(count);
        interrupt::WorkMeter meter;
        for (Point<N>& p : out) {
            // This is h - d_i at h = 0.5, with d_i half the lattice coordinate. The lattice point
            // (1, 0, 0) becomes (0, 0.5, 0.5).
            for (double& v : p) v = (1.0 - v) * 0.5;
            if (meter.stop_requested(N)) break;
        }
        return out;
    }
    // Reached where a lattice coordinate is 0: (1 - 0) * 0.5.
    std::optional<Point<N>> nadir_point() const { return dtlz::detail::uniform_point<N>(0.5); }
};

}  // namespace varnexis::multi::problems::dtlz_variants
