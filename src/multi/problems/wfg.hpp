// The nine WFG problems for M = 2..6 objectives and the toolkit they are built
// from: normalisation, shifts and biases of single values, reductions of
// groups, the shapes and the mapping to objectives, and the samplers of the
// convex and disconnected fronts.
//
// A genome has k position and l distance genes, gene i (from 1) in [0, 2i].
// Every transformed value is clamped into [0, 1] with NaN kept, so a NaN gene
// reaches the objectives and the adapter reports a failed solution.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "math.hpp"
#include "multi/problems.hpp"
#include "multi/problems/dtlz.hpp"
#include "work_meter.hpp"

namespace varnexis::multi::problems::wfg {

inline constexpr std::string_view kReference =
    "S. Huband, P. Hingston, L. Barone and L. While, A review of multiobjective test problems and a scalable test "
    "problem toolkit, IEEE Transactions on Evolutionary Computation 10(5), 477-506, 2006";
inline constexpr std::string_view kUrl = "https://doi.org/10.1109/TEVC.2005.861417";

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTenPi = 31.41592653589793;
inline constexpr double kHalfPi = 1.5707963267948966;
// b_param's constants as every problem uses them: A = 0.98 / 49.98, B, C.
inline constexpr double kParamA = 0.0196078431372549;
inline constexpr double kParamB = 0.02;
inline constexpr double kParamC = 50.0;

// ---------------------------------------------------------------------------
// Parameters, genome layout

// Aborts unless k is a positive multiple of M - 1, l is positive and, with
// `even`, l is even.
void check_parameters(std::string_view name, std::size_t m, std::uint64_t k, std::uint64_t l, bool even);
template <std::size_t M>
void check(std::string_view name, std::uint64_t k, std::uint64_t l, bool even) {
    check_parameters(name, M, k, l, even);
}

// The genome of k + l genes with gene i in [0, 2i].
Real bounds(std::uint64_t genes);

// y_i = z_i / (2i).
std::vector<double> normalized(std::span<const double> z);

// Aborts unless the genome has k + l genes.
void check_length(const Reals& genome, std::uint64_t k, std::uint64_t l);

// ---------------------------------------------------------------------------
// Transformations of one value

// 0 below 0, 1 above 1, NaN kept.
inline double clamp01(double v) noexcept {
    if (0 > v) v = 0.0;
    if (1 < v) v = 1.0;
    return v;
}

double s_linear(double y, double a);
double b_flat(double y, double a, double b, double c);
double b_poly(double y, double alpha);
double s_multi(double y, double a, double b, double c);
double s_decept(double y, double a, double b, double c);
double b_param(double y, double u, double a, double b, double c);

// ---------------------------------------------------------------------------
// Reductions

// The clamped mean, the values added in order; NaN for no values.
double r_mean(std::span<const double> y);
// The non-separable reduction over all of y with the degree a (1 <= a <= |y|).
double r_nonsep(std::span<const double> y, std::size_t a);

// t_j = reduce(position group j) for the M - 1 groups of k / (M - 1) values,
// t_M = reduce(everything after the k position values).
template <std::size_t M, class Reduce>
Point<M> reduced(std::span<const double> y, std::uint64_t k, Reduce reduce) {
    const std::size_t g = static_cast<std::size_t>(k / (M - 1));
    Point<M> t;
    for (std::size_t j = 0; j + 1 < M; ++j) t[j] = reduce(y.subspan(j * g, g));
    t[M - 1] = reduce(y.subspan(static_cast<std::size_t>(k)));
    return t;
}

template <std::size_t M>
Point<M> nonseparable(std::span<const double> y, std::uint64_t k) {
    return reduced<M>(y, k, [](std::span<const double> group) { return r_nonsep(group, group.size()); });
}

// ---------------------------------------------------------------------------
// Shapes and objectives

// x_1 ... x_(M-1) as the shape reads them (x_M is t_M and is not read).
template <std::size_t M>
using Shape = Point<M> (*)(const Point<M>& x);

// h_m = lead(x_1) ... lead(x_(M-m)) tail(x_(M-m+1)); h_1 has no tail factor.
template <std::size_t M, class Lead, class Tail>
Point<M> product_shape(const Point<M>& x, Lead lead, Tail tail) {
    Point<M> h;
    for (std::size_t m = 0; m < M; ++m) {
        double v = 1.0;
        for (std::size_t i = 0; i + 1 + m < M; ++i) v *= lead(x[i]);
        if (m > 0) v *= tail(x[M - 1 - m]);
        h[m] = v;
    }
    return h;
}

inline double angle(double x) { return (x * kPi) * 0.5; }

template <std::size_t M>
Point<M> concave(const Point<M>& x) {
    return product_shape<M>(
        x, [](double v) { return math::sin(angle(v)); }, [](double v) { return math::cos(angle(v)); });
}

// The convex shape for h_1 ... h_(M-1); h_M is left for the caller to set.
template <std::size_t M>
Point<M> convex(const Point<M>& x) {
    return product_shape<M>(
        x, [](double v) { return 1.0 - math::cos(angle(v)); }, [](double v) { return 1.0 - math::sin(angle(v)); });
}

template <std::size_t M>
Point<M> linear(const Point<M>& x) {
    return product_shape<M>(x, [](double v) { return v; }, [](double v) { return 1.0 - v; });
}

// WFG1's last shape value and WFG2's, of x_1.
double mixed(double x);
double disc(double x);

// x_i = (t_i - 0.5) max(t_M, A_i) + 0.5, then f_m = t_M + 2m clamp01(h_m).
template <std::size_t M, class ShapeFn>
Point<M> objectives(const Point<M>& t, bool degenerate, ShapeFn shape) {
    const double tm = t[M - 1];
    Point<M> x;
    for (std::size_t i = 0; i + 1 < M; ++i) {
        double a = i == 0 || !degenerate ? 1.0 : 0.0;
        double factor = tm > a ? tm : a;
        x[i] = (t[i] - 0.5) * factor + 0.5;
    }
    x[M - 1] = tm;
    Point<M> h = shape(x);
    Point<M> f;
    for (std::size_t m = 0; m < M; ++m) f[m] = tm + static_cast<double>(2 * (m + 1)) * clamp01(h[m]);
    return f;
}

// ---------------------------------------------------------------------------
// Front samplers

// What finding one point of a front by bisection costs, in the elementary
// operations the interrupt watch is asked by: about 54 halvings of a few
// sines and cosines each.
inline constexpr std::uint64_t kRootWork = 256;

// Halves [lo, hi] while a double lies strictly inside, keeping the half above
// mid when `above(mid)` holds; gives the final hi.
template <class Test>
double bisect(double lo, double hi, Test above) {
    double mid = (hi - lo) * 0.5 + lo;
    while (lo < mid && mid < hi) {
        if (above(mid))
            lo = mid;
        else
            hi = mid;
        mid = (hi - lo) * 0.5 + lo;
    }
    return hi;
}

// The Das–Dennis points with p divisions, every component lifted by 1e-30 so
// that ratios of components stay finite.
template <std::size_t M>
Front<M> directions(std::uint64_t p) {
    Front<M> out = das_dennis<M>(p);
    for (Point<M>& d : out)
        for (double& v : d) v = v + 1e-30;
    return out;
}

// WFG1's last shape value in the form the root search evaluates, which keeps
// its precision near x = 1.
double mixed_for_root(double x);

// (sigma + sigma) sigma with sigma = sin((x pi) / 4): 1 - cos((x pi) / 2).
double one_minus_cos(double x);
// min(1, atan(1 / (1 / sqrt(rho / 2) + 1)) 4 / pi): the x whose convex factors
// have the ratio rho.
double convex_root(double rho);

// What a direction fixes on the convex front: x_2 ... x_(M-1), and s_2, the
// factor 1 - sin of x_2's angle that x_1's equation needs.
template <std::size_t M>
struct Upper {
    Point<M> x{};
    double s2 = 0;
};

template <std::size_t M>
    requires(M >= 3)
Upper<M> convex_upper(const Point<M>& d) {
    Upper<M> u;
    std::array<double, M> s{};
    auto s_of = [](double x) {
        double sigma = math::sin(((1.0 - x) * kPi) * 0.25);
        return (sigma + sigma) * sigma;
    };
    u.x[M - 2] = convex_root(d[0] / d[1]);
    s[M - 2] = s_of(u.x[M - 2]);
    for (std::size_t m = 2; m + 2 <= M; ++m) {
        // x_(M-m) from d_m / (s_(M-m+1) d_(m+1)), 1-based.
        u.x[M - m - 1] = convex_root(d[m - 1] / (s[M - m] * d[m]));
        s[M - m - 1] = s_of(u.x[M - m - 1]);
    }
    u.s2 = s[1];
    return u;
}

// A point of WFG1's convex front in shape space for the direction d.
template <std::size_t M>
    requires(M >= 3)
std::optional<Point<M>> convex_position(const Point<M>& d) {
    Upper<M> u = convex_upper<M>(d);
    double x1 = bisect(0.0, 1.0, [&](double mid) {
        return mixed_for_root(mid) * d[M - 2] > ((one_minus_cos(mid) * u.s2) * d[M - 1]);
    });
    Point<M> t = u.x;
    t[0] = x1;
    t[M - 1] = 0.0;
    return t;
}

// A front of two objectives over pieces [a, b] of x_1, `count` points spread
// evenly by arc length; `point` maps x_1 to the front.
Front<2> curve_front(std::span<const std::pair<double, double>> pieces, std::uint64_t count,
                     Point<2> (*point)(double x));

// The six ranges of x_1 on which WFG2's front lies.
std::vector<std::pair<double, double>> wfg2_intervals();

// WFG2's and WFG3's reduction: the shifted distance values paired and reduced
// non-separably, then the plain means of the groups.
template <std::size_t M>
Point<M> wfg2_underlying(std::vector<double>& y, std::uint64_t k) {
    const std::size_t kk = static_cast<std::size_t>(k);
    for (std::size_t i = kk; i < y.size(); ++i) y[i] = s_linear(y[i], 0.35);
    std::size_t out = kk;
    for (std::size_t i = kk; i + 1 < y.size(); i += 2) {
        std::array<double, 2> pair{y[i], y[i + 1]};
        y[out++] = r_nonsep(pair, 2);
    }
    y.resize(out);
    return reduced<M>(y, k, r_mean);
}

// ---------------------------------------------------------------------------
// The problems

namespace detail {

// What all nine share; Self gives kName and evaluate.
template <class Self, std::size_t M>
class Family : public Base<Self, Reals, M> {
public:
    using Value = Point<M>;

    Family(std::uint64_t k, std::uint64_t l) : k_(k), l_(l) {}

    std::uint64_t k() const noexcept { return k_; }
    std::uint64_t l() const noexcept { return l_; }
    std::string_view name() const { return Self::kName; }
    std::string_view reference() const { return kReference; }
    std::optional<std::string_view> reference_url() const { return kUrl; }
    Real representation() const { return bounds(k_ + l_); }

    std::optional<Point<M>> ideal_point() const { return Point<M>{}; }
    std::optional<Point<M>> nadir_point() const { return scales(); }

    // 2, 4, ..., 2M.
    static Point<M> scales() {
        Point<M> s;
        for (std::size_t m = 0; m < M; ++m) s[m] = static_cast<double>(2 * (m + 1));
        return s;
    }

protected:
    std::uint64_t k_;
    std::uint64_t l_;
};

// WFG4 to WFG9 share the concave front.
template <class Self, std::size_t M>
class ConcaveFamily : public Family<Self, M> {
public:
    using Family<Self, M>::Family;
    std::optional<Front<M>> optimal_front(std::uint64_t count) const;
};

}  // namespace detail

template <std::size_t M>
    requires array_forms::ObjectiveCount<M>
class Wfg1 final : public detail::Family<Wfg1<M>, M> {
public:
    static constexpr std::string_view kName = "WFG1";
    using detail::Family<Wfg1, M>::Family;

    static Point<M> shape(const Point<M>& x) {
        Point<M> h = convex<M>(x);
        h[M - 1] = mixed(x[0]);
        return h;
    }

    Point<M> evaluate(const Reals& genome) const {
        check_length(genome, this->k_, this->l_);
        std::vector<double> y = normalized(genome.genes);
        const std::size_t k = static_cast<std::size_t>(this->k_);
        for (std::size_t i = k; i < y.size(); ++i) y[i] = b_flat(s_linear(y[i], 0.35), 0.8, 0.75, 0.85);
        for (double& v : y) v = b_poly(v, 0.02);
        // Weights 2i by the index in the whole genome.
        auto weighted = [&](std::size_t from, std::size_t to) {
            double num = 0.0, den = 0.0;
            for (std::size_t i = from; i < to; ++i) {
                double w = static_cast<double>(i + 1) * 2.0;
                num += w * y[i];
                den += w;
            }
            return clamp01(num / den);
        };
        const std::size_t g = k / (M - 1);
        Point<M> t;
        for (std::size_t j = 0; j + 1 < M; ++j) t[j] = weighted(j * g, (j + 1) * g);
        t[M - 1] = weighted(k, y.size());
        return objectives<M>(t, false, shape);
    }

    static Front<M> front(std::uint64_t count) {
        if constexpr (M == 2) {
            const std::pair<double, double> piece{0.0, 1.0};
            return curve_front(std::span(&piece, 1), count, [](double x) {
                return objectives<2>(Point<2>{x, 0.0}, false, shape);
            });
        } else {
            if (count == 0) return {};
            Front<M> out;
            interrupt::WorkMeter meter;
            for (const Point<M>& d : directions<M>(smallest_divisions<M>(count))) {
                std::optional<Point<M>> t = convex_position<M>(d);
                if (!t) internal_error("a root");
                out.push_back(objectives<M>(*t, false, shape));
                if (meter.stop_requested(kRootWork)) break;
            }
            return out;
        }
    }
    std::optional<Front<M>> optimal_front(std::uint64_t count) const { return front(count); }
};

template <std::size_t M>
    requires array_forms::ObjectiveCount<M>
class Wfg2 final : public detail::Family<Wfg2<M>, M> {
public:
    static constexpr std::string_view kName = "WFG2";
    using detail::Family<Wfg2, M>::Family;

    static Point<M> shape(const Point<M>& x) {
        Point<M> h = convex<M>(x);
        h[M - 1] = disc(x[0]);
        return h;
    }

    Point<M> evaluate(const Reals& genome) const {
        check_length(genome, this->k_, this->l_);
        std::vector<double> y = normalized(genome.genes);
        return objectives<M>(wfg2_underlying<M>(y, this->k_), false, shape);
    }

    static Front<M> front(std::uint64_t count);
    std::optional<Front<M>> optimal_front(std::uint64_t count) const { return front(count); }
};

template <std::size_t M>
    requires array_forms::ObjectiveCount<M>
Front<M> Wfg2<M>::front(std::uint64_t count) {
    const std::vector<std::pair<double, double>> intervals = wfg2_intervals();
    if constexpr (M == 2) {
        return curve_front(intervals, count,
                           [](double x) { return objectives<2>(Point<2>{x, 0.0}, false, shape); });
    } else {
        if (count == 0) return {};
        // Directions that fall into the gaps of the front give no point, so
        // the lattice grows until enough directions land on it.
        interrupt::WorkMeter meter;
        for (std::uint64_t p = smallest_divisions<M>(count);; ++p) {
            Front<M> out;
            for (const Point<M>& d : directions<M>(p)) {
                if (meter.stop_requested(kRootWork)) break;
                const Upper<M> u = convex_upper<M>(d);
                auto a = [&](double x) { return (one_minus_cos(x) * u.s2) * d[M - 1]; };
                auto b = [&](double x) { return clamp01(disc(x)) * d[M - 2]; };
                std::size_t found = intervals.size();
                for (std::size_t i = 0; i < intervals.size(); ++i) {
                    double hi = intervals[i].second;
                    if (a(hi) - b(hi) >= 0) {
                        found = i;
                        break;
                    }
                }
                if (found == intervals.size()) continue;
                auto [lo, hi] = intervals[found];
                if (found > 0 && !(a(lo) < b(lo))) continue;
                Point<M> t = u.x;
                t[0] = bisect(lo, hi, [&](double mid) { return b(mid) > a(mid); });
                t[M - 1] = 0.0;
                out.push_back(objectives<M>(t, false, shape));
            }
            if (out.size() >= count || interrupt::stopped()) return out;
        }
    }
}

template <std::size_t M>
    requires array_forms::ObjectiveCount<M>
class Wfg3 final : public detail::Family<Wfg3<M>, M> {
public:
    static constexpr std::string_view kName = "WFG3";
    using detail::Family<Wfg3, M>::Family;

    Point<M> evaluate(const Reals& genome) const {
        check_length(genome, this->k_, this->l_);
        std::vector<double> y = normalized(genome.genes);
        return objectives<M>(wfg2_underlying<M>(y, this->k_), true, linear<M>);
    }

    // The degenerate front is known as a line for two objectives only.
    std::optional<Front<M>> optimal_front(std::uint64_t count) const {
        if constexpr (M == 2) {
            Front<2> out;
            out.reserve(static_cast<std::size_t>(count));
            for (std::uint64_t i = 0; i < count; ++i) {
                double x = count >= 2 ? static_cast<double>(i) / static_cast<double>(count - 1) : 0.0;
                out.push_back({2.0 * x, 4.0 * (1.0 - x)});
            }
            return out;
        } else {
            return std::nullopt;
        }
    }
    std::optional<Point<M>> ideal_point() const {
        if constexpr (M == 2) return Point<M>{};
        return std::nullopt;
    }
    std::optional<Point<M>> nadir_point() const {
        if constexpr (M == 2) return this->scales();
        return std::nullopt;
    }
};

template <std::size_t M>
    requires array_forms::ObjectiveCount<M>
class Wfg4 final : public detail::ConcaveFamily<Wfg4<M>, M> {
public:
    static constexpr std::string_view kName = "WFG4";
    using detail::ConcaveFamily<Wfg4, M>::ConcaveFamily;

    Point<M> evaluate(const Reals& genome) const {
        check_length(genome, this->k_, this->l_);
        std::vector<double> y = normalized(genome.genes);
        for (double& v : y) v = s_multi(v, 30.0, 10.0, 0.35);
        return objectives<M>(reduced<M>(y, this->k_, r_mean), false, concave<M>);
    }

    // The sphere front with coordinate m scaled by 2m.
    static Front<M> front(std::uint64_t count) {
        Front<M> out = dtlz::spherical_front<M>(count);
        interrupt::WorkMeter meter;
        for (Point<M>& p : out) {
            for (std::size_t m = 0; m < M; ++m) p[m] = p[m] * static_cast<double>(2 * (m + 1));
            if (meter.stop_requested(M)) break;
        }
        return out;
    }
};

template <class Self, std::size_t M>
std::optional<Front<M>> detail::ConcaveFamily<Self, M>::optimal_front(std::uint64_t count) const {
    return Wfg4<M>::front(count);
}

template <std::size_t M>
    requires array_forms::ObjectiveCount<M>
class Wfg5 final : public detail::ConcaveFamily<Wfg5<M>, M> {
public:
    static constexpr std::string_view kName = "WFG5";
    using detail::ConcaveFamily<Wfg5, M>::ConcaveFamily;

    Point<M> evaluate(const Reals& genome) const {
        check_length(genome, this->k_, this->l_);
        std::vector<double> y = normalized(genome.genes);
        for (double& v : y) v = s_decept(v, 0.35, 0.001, 0.05);
        return objectives<M>(reduced<M>(y, this->k_, r_mean), false, concave<M>);
    }
};

template <std::size_t M>
    requires array_forms::ObjectiveCount<M>
class Wfg6 final : public detail::ConcaveFamily<Wfg6<M>, M> {
public:
    static constexpr std::string_view kName = "WFG6";
    using detail::ConcaveFamily<Wfg6, M>::ConcaveFamily;

    Point<M> evaluate(const Reals& genome) const {
        check_length(genome, this->k_, this->l_);
        std::vector<double> y = normalized(genome.genes);
        for (std::size_t i = static_cast<std::size_t>(this->k_); i < y.size(); ++i) y[i] = s_linear(y[i], 0.35);
        return objectives<M>(nonseparable<M>(y, this->k_), false, concave<M>);
    }
};

// u_i = clamp01(mean of y_(i+1) ... y_n) for i = 1 ... n - 1, one running sum
// from the last value back.
std::vector<double> later_means(std::span<const double> y);

template <std::size_t M>
    requires array_forms::ObjectiveCount<M>
class Wfg7 final : public detail::ConcaveFamily<Wfg7<M>, M> {
public:
    static constexpr std::string_view kName = "WFG7";
    using detail::ConcaveFamily<Wfg7, M>::ConcaveFamily;

    Point<M> evaluate(const Reals& genome) const {
        check_length(genome, this->k_, this->l_);
        std::vector<double> y = normalized(genome.genes);
        const std::vector<double> u = later_means(y);
        const std::size_t k = static_cast<std::size_t>(this->k_);
        for (std::size_t i = 0; i < k; ++i) y[i] = b_param(y[i], u[i], kParamA, kParamB, kParamC);
        for (std::size_t i = k; i < y.size(); ++i) y[i] = s_linear(y[i], 0.35);
        return objectives<M>(reduced<M>(y, this->k_, r_mean), false, concave<M>);
    }
};

template <std::size_t M>
    requires array_forms::ObjectiveCount<M>
class Wfg8 final : public detail::ConcaveFamily<Wfg8<M>, M> {
public:
    static constexpr std::string_view kName = "WFG8";
    using detail::ConcaveFamily<Wfg8, M>::ConcaveFamily;

    Point<M> evaluate(const Reals& genome) const {
        check_length(genome, this->k_, this->l_);
        std::vector<double> y = normalized(genome.genes);
        const std::size_t k = static_cast<std::size_t>(this->k_);
        // Each distance value is biased by the mean of all values before it,
        // taken before any of them changed.
        double p = 0.0;
        for (std::size_t i = 0; i < k; ++i) p += y[i];
        for (std::size_t i = k; i < y.size(); ++i) {
            double v = y[i];
            double u = clamp01(p / static_cast<double>(i));
            y[i] = s_linear(b_param(v, u, kParamA, kParamB, kParamC), 0.35);
            p += v;
        }
        return objectives<M>(reduced<M>(y, this->k_, r_mean), false, concave<M>);
    }
};

template <std::size_t M>
    requires array_forms::ObjectiveCount<M>
class Wfg9 final : public detail::ConcaveFamily<Wfg9<M>, M> {
public:
    static constexpr std::string_view kName = "WFG9";
    using detail::ConcaveFamily<Wfg9, M>::ConcaveFamily;

    Point<M> evaluate(const Reals& genome) const {
        check_length(genome, this->k_, this->l_);
        std::vector<double> y = normalized(genome.genes);
        const std::vector<double> u = later_means(y);
        for (std::size_t i = 0; i + 1 < y.size(); ++i) y[i] = b_param(y[i], u[i], kParamA, kParamB, kParamC);
        const std::size_t k = static_cast<std::size_t>(this->k_);
        for (std::size_t i = 0; i < k; ++i) y[i] = s_decept(y[i], 0.35, 0.001, 0.05);
        for (std::size_t i = k; i < y.size(); ++i) y[i] = s_multi(y[i], 30.0, 95.0, 0.35);
        return objectives<M>(nonseparable<M>(y, this->k_), false, concave<M>);
    }
};

}  // namespace varnexis::multi::problems::wfg
