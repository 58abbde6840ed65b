// The constrained DTLZ problems: the DTLZ objectives kept as they are, with
// inequality constraints on the objective values that cut holes into the
// front (C1, C2) or move it onto a constraint boundary (C3).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "error.hpp"
#include "multi/problems.hpp"
#include "multi/problems/constrained.hpp"
#include "multi/problems/ctp.hpp"
#include "multi/problems/dtlz.hpp"
#include "multi/problems/dtlz_variants.hpp"
#include "work_meter.hpp"

namespace varnexis::multi::problems::cdtlz {

inline constexpr std::string_view kReference =
    "H. Jain and K. Deb, An evolutionary many-objective optimization algorithm using reference-point based "
    "nondominated sorting approach, part II: handling constraints and extending to an adaptive approach, IEEE "
    "Transactions on Evolutionary Computation 18(4), 602-622, 2014";
inline constexpr std::string_view kUrl = "https://doi.org/10.1109/TEVC.2013.2281534";

// The radii of the constrained problems' paper; none where it gives none.
template <std::size_t M>
constexpr std::optional<double> c1_dtlz3_radius() {
    if constexpr (M == 3) return 9.0;
    if constexpr (M == 5) return 12.5;
    return std::nullopt;
}
template <std::size_t M>
constexpr double c2_dtlz2_radius() {
    return M == 3 ? 0.4 : 0.5;
}
template <std::size_t M>
constexpr std::optional<double> convex_c2_dtlz2_radius() {
    if constexpr (M == 3 || M == 5) return 0.225;
    return std::nullopt;
}

namespace detail {

inline void check_radius(std::string_view name, double radius) {
    if (!(std::isfinite(radius) && radius > 0)) internal_error(std::string(name) + " needs a finite radius above 0");
}

// The largest lattice a front search examines, and the lattice points it
// examines over all its lattices before the lattices grow by doubling.
inline constexpr std::uint64_t kMaxLattice = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kRefinementBudget = std::uint64_t{1} << 25;

// Self gives kName, kConstraints, static `objectives(genome)`, `values(f)`
// and, where it differs from the sum of positive parts, `violation(values)`.
template <class Self, std::size_t M, std::size_t C>
class Problem : public Base<Self, Reals, M> {
public:
    using Value = Evaluation<M>;

    std::uint64_t variables() const noexcept { return variables_; }
    std::string_view name() const { return Self::kName; }
    std::string_view reference() const { return kReference; }
    std::optional<std::string_view> reference_url() const { return kUrl; }
    Real representation() const { return varnexis::problems::uniform_real(variables_, 0.0, 1.0); }
    std::uint64_t constraint_count() const noexcept { return C; }

    Value evaluate(const Reals& genome) const {
        const Point<M> f = self().objectives(genome);
        return {f, Self::violation(self().values(f))};
    }
    Constraints constraints(const Reals& genome) const {
        const auto v = self().values(self().objectives(genome));
        return {std::vector<double>(v.begin(), v.end()), {}};
    }
    static double violation(const std::array<double, C>& values) noexcept {
        return varnexis::problems::violation_of(values, {}, 0.0);
    }

    std::optional<Point<M>> ideal_point() const { return Point<M>{}; }

protected:
    explicit Problem(std::uint64_t variables) : variables_(variables) {}

    const Self& self() const noexcept { return static_cast<const Self&>(*this); }

    std::uint64_t variables_;
};

template <std::size_t M>
Point<M> filled(double v) {
    Point<M> p;
    p.fill(v);
    return p;
}

template <std::size_t M>
double sum_of_squares(const Point<M>& f) noexcept {
    double s = f[0] * f[0];
    for (std::size_t j = 1; j < M; ++j) s += f[j] * f[j];
    return s;
}

}  // namespace detail

// The front points in the directions of the unit simplex that `keep` accepts
// after `project` maps them onto the front: for two objectives n points spread
// over 100000 directions, beyond that a whole lattice of at least n points.
// The lattice is refined one division at a time until it holds n feasible
// points; once the points examined over all lattices pass a budget, each
// next lattice is at least twice as large, so that a front of which little
// is feasible ends in bounded time. Where even the largest lattice within the
// cap holds fewer than n, its feasible points are the front (fewer than
// asked, or none); nothing is searched when `possible` says that nothing of
// the front is feasible.
template <std::size_t M, class Project, class Keep>
Front<M> filtered_front(std::uint64_t n, Project project, Keep keep, bool possible = true) {
    Front<M> out;
    if (n == 0) return out;
    if constexpr (M == 2) {
        constexpr std::uint64_t kCandidates = 100000;
        Front<2> points;
        for (std::uint64_t i = 0; i < kCandidates; ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(kCandidates - 1);
            const Point<2> p = project(Point<2>{t, 1.0 - t});
            if (keep(p)) points.push_back(p);
        }
        std::stable_sort(points.begin(), points.end(),
                         [](const Point<2>& a, const Point<2>& b) { return std::strong_order(a[0], b[0]) < 0; });
        return ctp::spread(points, n, 0.01);
    } else {
        if (!possible) return out;
        // Where even the first lattice of n points lies beyond the cap, the
        // search starts, and ends, at the largest lattice within it.
        const std::uint64_t first = smallest_divisions<M>(n);
        std::uint64_t largest = 1;
        while (lattice_size(M, largest + 1) <= detail::kMaxLattice) ++largest;
        interrupt::WorkMeter meter;
        std::uint64_t examined = 0;
        for (std::uint64_t h = std::min(first, largest);;) {
            out.clear();
            visit_lattice<M>(h, [&](const Point<M>& w) {
                const Point<M> p = project(w);
                if (keep(p)) out.push_back(p);
                return !meter.stop_requested(4 * M);
            });
            // A stopped lattice is short: the growth must not go on.
            if (out.size() >= n || h == largest || interrupt::stopped()) return out;
            const std::uint64_t size = lattice_size(M, h);
            examined += size;
            ++h;
            if (examined >= detail::kRefinementBudget)
                while (h < largest && lattice_size(M, h) < 2 * size) ++h;
        }
    }
}

template <std::size_t M>
class C1Dtlz1 final : public detail::Problem<C1Dtlz1<M>, M, 1> {
public:
    static constexpr std::string_view kName = "C1-DTLZ1";
    explicit C1Dtlz1(std::uint64_t variables) : detail::Problem<C1Dtlz1, M, 1>(variables) {
        dtlz::detail::check_variables("DTLZ1", variables, M);
    }
    static Point<M> objectives(const Reals& genome) {
        return dtlz::Dtlz1<M>::linear(dtlz::Dtlz1<M>::lead(genome), genome.genes);
    }
    // Below the plane through 0.5 on each axis but the last, 0.6 on that.
    static std::array<double, 1> values(const Point<M>& f) noexcept {
        double s = 2.0 * f[0];
        for (std::size_t j = 1; j + 1 < M; ++j) s += 2.0 * f[j];
        return {(s + f[M - 1] / 0.6) - 1.0};
    }
    std::optional<Front<M>> optimal_front(std::uint64_t n) const { return dtlz::Dtlz1<M>::front(n); }
    std::optional<Point<M>> nadir_point() const { return detail::filled<M>(0.5); }
};

template <std::size_t M>
class C1Dtlz3 final : public detail::Problem<C1Dtlz3<M>, M, 1> {
public:
    static constexpr std::string_view kName = "C1-DTLZ3";
    static C1Dtlz3 with_radius(std::uint64_t variables, double radius) { return C1Dtlz3(variables, radius); }
    explicit C1Dtlz3(std::uint64_t variables) : C1Dtlz3(variables, standard()) {}

    double radius() const noexcept { return radius_; }
    static Point<M> objectives(const Reals& genome) { return dtlz::Dtlz3<M>::values(genome); }
    // A band of squared lengths between r^2 and 16 is infeasible.
    std::array<double, 1> values(const Point<M>& f) const noexcept {
        const double s = detail::sum_of_squares<M>(f);
        return {(-(s - 16.0)) * (s - radius_ * radius_)};
    }
    // DTLZ3's objectives have squared lengths of 1 or more: below radius 1
    // the unit sphere lies in the infeasible band, and the front is the
    // sphere of radius 4, the least feasible length, in the same directions.
    std::optional<Front<M>> optimal_front(std::uint64_t n) const {
        Front<M> front = dtlz::spherical_front<M>(n);
        if (radius_ < 1.0)
            for (Point<M>& p : front)
                for (double& v : p) v = v * 4.0;
        return front;
    }
    std::optional<Point<M>> nadir_point() const { return detail::filled<M>(radius_ < 1.0 ? 4.0 : 1.0); }

private:
    C1Dtlz3(std::uint64_t variables, double radius) : detail::Problem<C1Dtlz3, M, 1>(variables), radius_(radius) {
        detail::check_radius(kName, radius);
        dtlz::detail::check_variables("DTLZ3", variables, M);
    }
    static double standard() {
        if (auto r = c1_dtlz3_radius<M>()) return *r;
        internal_error(fmt::format("C1-DTLZ3 has no radius for {} objectives in the paper: use with_radius", M));
    }

    double radius_;
};

template <std::size_t M>
class C2Dtlz2 final : public detail::Problem<C2Dtlz2<M>, M, 1> {
public:
    static constexpr std::string_view kName = "C2-DTLZ2";
    static C2Dtlz2 with_radius(std::uint64_t variables, double radius) { return C2Dtlz2(variables, radius); }
    explicit C2Dtlz2(std::uint64_t variables) : C2Dtlz2(variables, c2_dtlz2_radius<M>()) {}

    double radius() const noexcept { return radius_; }
    static Point<M> objectives(const Reals& genome) { return dtlz::Dtlz2<M>::values(genome); }
    // Feasible near a corner of the unit sphere or near its centre point.
    std::array<double, 1> values(const Point<M>& f) const noexcept {
        const double r2 = radius_ * radius_;
        const double s = detail::sum_of_squares<M>(f);
        double v = INFINITY;
        for (std::size_t j = 0; j < M; ++j) {
            const double a = ((s - 2.0 * f[j]) + 1.0) - r2;
            if (a < v) v = a;
        }
        const double centre = 1.0 / std::sqrt(static_cast<double>(M));
        double c = (f[0] - centre) * (f[0] - centre);
        for (std::size_t j = 1; j < M; ++j) c += (f[j] - centre) * (f[j] - centre);
        c = c - r2;
        if (c < v) v = c;
        return {v};
    }
    // The minimum has already passed over NaN terms.
    static double violation(const std::array<double, 1>& v) noexcept { return v[0] > 0 ? v[0] : 0.0; }

    static Front<M> front(std::uint64_t n, const C2Dtlz2& p) {
        return filtered_front<M>(
            n,
            [](const Point<M>& w) {
                const double len = std::sqrt(detail::sum_of_squares<M>(w));
                Point<M> out;
                for (std::size_t j = 0; j < M; ++j) out[j] = w[j] / len;
                return out;
            },
            [&p](const Point<M>& q) { return p.values(q)[0] <= 0; });
    }
    std::optional<Front<M>> optimal_front(std::uint64_t n) const { return front(n, *this); }
    std::optional<Point<M>> nadir_point() const { return detail::filled<M>(1.0); }

private:
    C2Dtlz2(std::uint64_t variables, double radius) : detail::Problem<C2Dtlz2, M, 1>(variables), radius_(radius) {
        detail::check_radius(kName, radius);
        dtlz::detail::check_variables("DTLZ2", variables, M);
    }

    double radius_;
};

template <std::size_t M>
class ConvexC2Dtlz2 final : public detail::Problem<ConvexC2Dtlz2<M>, M, 1> {
public:
    static constexpr std::string_view kName = "convex C2-DTLZ2";
    static ConvexC2Dtlz2 with_radius(std::uint64_t variables, double radius) {
        return ConvexC2Dtlz2(variables, radius);
    }
    explicit ConvexC2Dtlz2(std::uint64_t variables) : ConvexC2Dtlz2(variables, standard()) {}

    double radius() const noexcept { return radius_; }
    static Point<M> objectives(const Reals& genome) {
        return dtlz_variants::ConvexDtlz2<M>::convex(dtlz::Dtlz2<M>::values(genome));
    }
    // Feasible at least r away from the diagonal through the origin.
    std::array<double, 1> values(const Point<M>& f) const noexcept {
        double sum = f[0];
        for (std::size_t j = 1; j < M; ++j) sum += f[j];
        const double lambda = sum / static_cast<double>(M);
        double d = (f[0] - lambda) * (f[0] - lambda);
        for (std::size_t j = 1; j < M; ++j) d += (f[j] - lambda) * (f[j] - lambda);
        return {radius_ * radius_ - d};
    }

    static Front<M> front(std::uint64_t n, const ConvexC2Dtlz2& p) {
        // The front lies farthest from the diagonal at its corners, (M-1)/M
        // away in square: beyond that radius nothing of it is feasible. The
        // margin leaves rounding near the corners to the search.
        const double farthest = static_cast<double>(M - 1) / static_cast<double>(M);
        const bool possible = p.radius_ * p.radius_ <= farthest * (1.0 + 1e-9);
        return filtered_front<M>(
            n,
            [](Point<M> w) {
                for (std::size_t j = 0; j + 1 < M; ++j) w[j] = w[j] * w[j];
                return w;
            },
            [&p](const Point<M>& q) { return p.values(q)[0] <= 0; }, possible);
    }
    std::optional<Front<M>> optimal_front(std::uint64_t n) const { return front(n, *this); }
    std::optional<Point<M>> nadir_point() const { return detail::filled<M>(1.0); }

private:
    ConvexC2Dtlz2(std::uint64_t variables, double radius)
        : detail::Problem<ConvexC2Dtlz2, M, 1>(variables), radius_(radius) {
        detail::check_radius(kName, radius);
        dtlz::detail::check_variables("DTLZ2", variables, M);
    }
    static double standard() {
        if (auto r = convex_c2_dtlz2_radius<M>()) return *r;
        internal_error(
            fmt::format("convex C2-DTLZ2 has no radius for {} objectives in the paper: use with_radius", M));
    }

    double radius_;
};

template <std::size_t M>
class C3Dtlz1 final : public detail::Problem<C3Dtlz1<M>, M, M> {
public:
    static constexpr std::string_view kName = "C3-DTLZ1";
    explicit C3Dtlz1(std::uint64_t variables) : detail::Problem<C3Dtlz1, M, M>(variables) {
        dtlz::detail::check_variables("DTLZ1", variables, M);
    }
    static Point<M> objectives(const Reals& genome) {
        return dtlz::Dtlz1<M>::linear(dtlz::Dtlz1<M>::lead(genome), genome.genes);
    }
    static std::array<double, M> values(const Point<M>& f) noexcept {
        double s = f[0];
        for (std::size_t j = 1; j < M; ++j) s += f[j];
        std::array<double, M> v;
        for (std::size_t j = 0; j < M; ++j) v[j] = 1.0 - (2.0 * f[j] + (s - f[j]));
        return v;
    }
    static Front<M> front(std::uint64_t n) {
        return filtered_front<M>(
            n,
            [](Point<M> w) {
                const double d = 1.0 + *std::min_element(w.begin(), w.end());
                for (double& x : w) x = x / d;
                return w;
            },
            [](const Point<M>&) { return true; });
    }
    std::optional<Front<M>> optimal_front(std::uint64_t n) const { return front(n); }
    std::optional<Point<M>> nadir_point() const { return detail::filled<M>(1.0); }
};

template <std::size_t M>
class C3Dtlz4 final : public detail::Problem<C3Dtlz4<M>, M, M> {
public:
    static constexpr std::string_view kName = "C3-DTLZ4";
    explicit C3Dtlz4(std::uint64_t variables) : detail::Problem<C3Dtlz4, M, M>(variables) {
        dtlz::detail::check_variables("DTLZ4", variables, M);
    }
    static Point<M> objectives(const Reals& genome) { return dtlz::Dtlz4<M>::values(genome); }
    static std::array<double, M> values(const Point<M>& f) noexcept {
        const double s = detail::sum_of_squares<M>(f);
        std::array<double, M> v;
        for (std::size_t j = 0; j < M; ++j) v[j] = ((0.75 * f[j]) * f[j] - s) + 1.0;
        return v;
    }
    static Front<M> front(std::uint64_t n) {
        return filtered_front<M>(
            n,
            [](Point<M> w) {
                double m = 0.0;
                for (double x : w) m = std::max(m, x);
                const double d = std::sqrt((m * -0.75) * m + detail::sum_of_squares<M>(w));
                for (double& x : w) x = x / d;
                return w;
            },
            [](const Point<M>&) { return true; });
    }
    std::optional<Front<M>> optimal_front(std::uint64_t n) const { return front(n); }
    std::optional<Point<M>> nadir_point() const { return detail::filled<M>(2.0); }
};

// The constrained DTLZ part of the catalogue for M objectives.
template <std::size_t M>
std::vector<BoxedProblem<M>> all() {
    std::vector<BoxedProblem<M>> out;
    out.push_back(boxed<M>(C1Dtlz1<M>(M + 4)));
    if constexpr (c1_dtlz3_radius<M>().has_value()) out.push_back(boxed<M>(C1Dtlz3<M>(M + 9)));
    out.push_back(boxed<M>(C2Dtlz2<M>(M + 9)));
    if constexpr (convex_c2_dtlz2_radius<M>().has_value()) out.push_back(boxed<M>(ConvexC2Dtlz2<M>(M + 9)));
    out.push_back(boxed<M>(C3Dtlz1<M>(M + 4)));
    out.push_back(boxed<M>(C3Dtlz4<M>(M + 4)));
    return out;
}

}  // namespace varnexis::multi::problems::cdtlz
