// Small multi-objective test problems from the early literature: eight
// without constraints and five with inequality constraints, most with two
// variables and a front known in closed form or by pieces.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "multi/problems.hpp"
#include "multi/problems/constrained.hpp"

namespace varnexis::multi::problems::classic {

// Used as a box bound by Poloni and Tnk. The double lies just below the true value, so the box
// never passes it.
inline constexpr double kPi = 3.141592653589793;

namespace ref {
// These constants view string literals, which live for the whole program, so the views handed out
// by the problem types never dangle.
inline constexpr std::string_view kSchaffer =
    "J. D. Schaffer, Multiple objective optimization with vector evaluated genetic algorithms, Proceedings of the "
    "First International Conference on Genetic Algorithms, 93-100, 1985";
inline constexpr std::string_view kSchafferUrl = "https://dl.acm.org/doi/10.5555/645511.657079";
inline constexpr std::string_view kFonseca =
    "C. M. Fonseca and P. J. Fleming, An overview of evolutionary algorithms in multiobjective optimization, "
    "Evolutionary Computation 3(1), 1-16, 1995";
inline constexpr std::string_view kFonsecaUrl = "https://doi.org/10.1162/evco.1995.3.1.1";
inline constexpr std::string_view kKursawe =
    "F. Kursawe, A variant of evolution strategies for vector optimization, Parallel Problem Solving from Nature, "
    "193-197, 1991";
inline constexpr std::string_view kKursaweUrl = "https://doi.org/10.1007/BFb0029752";
inline constexpr std::string_view kPoloni =
    "C. Poloni, A. Giurgevich, L. Onesti and V. Pediroda, Hybridization of a multi-objective genetic algorithm, a "
    "neural network and a classical optimizer for a complex design problem in fluid dynamics, Computer Methods in "
    "Applied Mechanics and Engineering 186(2-4), 403-420, 2000";
inline constexpr std::string_view kPoloniUrl = "https://doi.org/10.1016/S0045-7825(99)00394-1";
inline constexpr std::string_view kViennet =
    "R. Viennet, C. Fonteix and I. Marc, Multicriteria optimization using a genetic algorithm for determining a "
    "Pareto set, International Journal of Systems Science 27(2), 255-260, 1996";
inline constexpr std::string_view kViennetUrl = "https://doi.org/10.1080/00207729608929211";
inline constexpr std::string_view kDeb =
    "K. Deb, Multi-Objective Optimization Using Evolutionary Algorithms, Wiley, 2001";
inline constexpr std::string_view kDebUrl = "https://www.wiley.com/en-us/9780471873396";
inline constexpr std::string_view kBnh =
    "T. T. Binh and U. Korn, MOBES: a multiobjective evolution strategy for constrained optimization problems, "
    "Proceedings of the Third International Conference on Genetic Algorithms (Mendel 97), 176-182, 1997";
inline constexpr std::string_view kSrn =
    "N. Srinivas and K. Deb, Multiobjective optimization using nondominated sorting in genetic algorithms, "
    "Evolutionary Computation 2(3), 221-248, 1994";
inline constexpr std::string_view kSrnUrl = "https://doi.org/10.1162/evco.1994.2.3.221";
inline constexpr std::string_view kTnk =
    "M. Tanaka, H. Watanabe, Y. Furukawa and T. Tanino, GA-based decision support system for multicriteria "
    "optimization, IEEE International Conference on Systems, Man and Cybernetics, 1556-1561, 1995";
inline constexpr std::string_view kTnkUrl = "https://doi.org/10.1109/ICSMC.1995.537993";
inline constexpr std::string_view kOsy =
    "A. Osyczka and S. Kundu, A new method to solve generalized multicriteria optimization problems using the "
    "simple genetic algorithm, Structural Optimization 10(2), 94-99, 1995";
inline constexpr std::string_view kOsyUrl = "https://doi.org/10.1007/BF01743536";
}  // namespace ref

namespace detail {

// The fixed texts of a problem type; Self gives kName, kReference and kUrl.
template <class Self, std::size_t N>
class Named : public Base<Self, Reals, N> {
public:
    // Self is still incomplete when this base is instantiated. Reading Self::kName inside a member
    // body works because that body is instantiated only when used, after Self is complete.
    std::string_view name() const { return Self::kName; }
    std::string_view reference() const { return Self::kReference; }
    // The optional is always filled here, since each derived type must define kUrl.
    std::optional<std::string_view> reference_url() const { return Self::kUrl; }
};

// The constrained counterpart of Named, fixed at two objectives. Evaluation and the constraint
// list come from ConstrainedBase, so Self has to supply terms as well as the three texts.
template <class Self, std::size_t C>
class NamedConstrained : public ConstrainedBase<Self, 2, C> {
public:
    std::string_view name() const { return Self::kName; }
    std::string_view reference() const { return Self::kReference; }
    std::optional<std::string_view> reference_url() const { return Self::kUrl; }
};

}  // namespace detail

// A problem of one gene, with its trade-off between x = 0 and x = 2. It holds no state of its own.
class Schaffer1 final : public detail::Named<Schaffer1, 2> {
public:
    using Value = Point<2>;
    static constexpr std::string_view kName = "SCH1", kReference = ref::kSchaffer, kUrl = ref::kSchafferUrl;
    Real representation() const;
    Value evaluate(const Reals& genome) const;
    std::optional<Front<2>> optimal_front(std::uint64_t points) const;
    // f1 is zero at x = 0 and f2 at x = 2, so no single genome reaches this point.
    std::optional<Point<2>> ideal_point() const { return Point<2>{0, 0}; }
    // At x = 2 the first objective is 4, and at x = 0 the second is 4.
    std::optional<Point<2>> nadir_point() const { return Point<2>{4, 4}; }
};

// A piecewise linear first objective against a parabola, which splits the front into two separate
// stretches.
class Schaffer2 final : public detail::Named<Schaffer2, 2> {
public:
    using Value = Point<2>;
    static constexpr std::string_view kName = "SCH2", kReference = ref::kSchaffer, kUrl = ref::kSchafferUrl;
    Real representation() const;
    Value evaluate(const Reals& genome) const;
    std::optional<Front<2>> optimal_front(std::uint64_t points) const;
    // f1 falls to -1 at x = 1 and f2 to 0 at x = 5.
    std::optional<Point<2>> ideal_point() const { return Point<2>{-1, 0}; }
    // These are the opposite ends of the front: x = 5 gives f1 = 1, and x = 1 gives f2 = (1 - 5)^2
    // = 16.
    std::optional<Point<2>> nadir_point() const { return Point<2>{1, 16}; }
};

// Two mirrored exponential bowls over any positive number of genes. The front and both reference
// points do not depend on that number.
class FonsecaFleming final : public detail::Named<FonsecaFleming, 2> {
public:
    using Value = Point<2>;
    static constexpr std::string_view kName = "FON", kReference = ref::kFonseca, kUrl = ref::kFonsecaUrl;
    // Requires at least one variable; zero ends in internal_error.
    explicit FonsecaFleming(std::uint64_t variables);
    std::uint64_t variables() const noexcept { return variables_; }
    Real representation() const;
    // Reads every gene of the genome given, whatever the stored count.
    Value evaluate(const Reals& genome) const;
    std::optional<Front<2>> optimal_front(std::uint64_t points) const;
    // f1 is zero when all genes equal 1 / sqrt(n), and f2 when all equal the negative of it.
    std::optional<Point<2>> ideal_point() const { return Point<2>{0, 0}; }
    std::optional<Point<2>> nadir_point() const;

private:
    // Sets the length of the representation. The front formula has no use for it because n cancels
    // out.
    std::uint64_t variables_;
};

// Couples neighbouring genes in the first objective and sums separate terms in the second. It
// declares the two reference points but no front of its own.
class Kursawe final : public detail::Named<Kursawe, 2> {
public:
    using Value = Point<2>;
    static constexpr std::string_view kName = "KUR", kReference = ref::kKursawe, kUrl = ref::kKursaweUrl;
    // Requires at least two variables, the fewest that form a neighbouring pair.
    explicit Kursawe(std::uint64_t variables);
    std::uint64_t variables() const noexcept { return variables_; }
    Real representation() const;
    Value evaluate(const Reals& genome) const;
    std::optional<Point<2>> ideal_point() const;
    std::optional<Point<2>> nadir_point() const;

private:
    // evaluate works from the length of the genome it is given, while ideal_point and nadir_point
    // use this count, so they describe only genomes of this length.
    std::uint64_t variables_;
};

// The first objective is lowest at the genes (1, 2) and the second at (-3, -1). No formula for the
// front is declared, only its two reference points.
class Poloni final : public detail::Named<Poloni, 2> {
public:
    using Value = Point<2>;
    static constexpr std::string_view kName = "POL", kReference = ref::kPoloni, kUrl = ref::kPoloniUrl;
    Real representation() const;
    Value evaluate(const Reals& genome) const;
    // f1 is 1 plus two squares that vanish at (1, 2), and f2 is two squares that vanish at (-3,
    // -1).
    std::optional<Point<2>> ideal_point() const { return Point<2>{1, 0}; }
    // Each entry is one objective taken at the minimiser of the other: at (1, 2) f2 is 3^2 + 4^2 =
    // 25, and at (-3, -1) f1 is about 16.772.
    std::optional<Point<2>> nadir_point() const { return Point<2>{16.772337779156782, 25}; }
};

// Three paraboloids of equal curvature, which is why weighted averages of their minimisers are
// optimal genomes.
class Viennet1 final : public detail::Named<Viennet1, 3> {
public:
    using Value = Point<3>;
    static constexpr std::string_view kName = "VNT1", kReference = ref::kViennet, kUrl = ref::kViennetUrl;
    Real representation() const;
    Value evaluate(const Reals& genome) const;
    // The image of a weight lattice over the three single-objective minimisers;
    // at least `points` points.
    std::optional<Front<3>> optimal_front(std::uint64_t points) const;
    // The offsets 0, 1 and 2 are what remains of each objective at its own minimiser: (0, 1), (0,
    // -1) and (1, 0).
    std::optional<Point<3>> ideal_point() const { return Point<3>{0, 1, 2}; }
    // Comes from the objectives at those minimisers, (0, 5, 4), (4, 1, 4) and (2, 3, 2), taking
    // the largest of each column.
    std::optional<Point<3>> nadir_point() const { return Point<3>{4, 5, 4}; }
};

class Viennet2 final : public detail::Named<Viennet2, 3> {
public:
    using Value = Point<3>;
    static constexpr std::string_view kName = "VNT2", kReference = ref::kViennet, kUrl = ref::kViennetUrl;
    Real representation() const;
    Value evaluate(const Reals& genome) const;
    // Each objective is a constant plus two squares that can vanish together: at (2, -1), (2.5,
    // 0.5) and (0.5, 0.25) in turn.
    std::optional<Point<3>> ideal_point() const { return Point<3>{3, -17, -13}; }
    std::optional<Point<3>> nadir_point() const {
        // f1 and f2 are taken at the minimiser of f3, (0.5, 0.25), and f3 at the minimiser of f1,
        // (2, -1), where it is 1/175 + 16/17 - 13.
        return Point<3>{4.2451923076923075, -16.4765625, -12.05310924369748};
    }
};

class Viennet3 final : public detail::Named<Viennet3, 3> {
public:
    using Value = Point<3>;
    static constexpr std::string_view kName = "VNT3", kReference = ref::kViennet, kUrl = ref::kViennetUrl;
    Real representation() const;
    Value evaluate(const Reals& genome) const;
    // The origin gives f1 = 0 and f3 = -1.1 + 1 = -0.1, and the genes (-2, -1) make both squares
    // of f2 vanish, leaving 15.
    std::optional<Point<3>> ideal_point() const { return Point<3>{0, 15, -0.1}; }
    std::optional<Point<3>> nadir_point() const {
        // The middle entry is f2 at the origin, 1/27 + 16/8 + 15. The first is a local peak of s /
        // 2 + sin(s), at s = 14 pi / 3.
        return Point<3>{8.196408262160622, 17.037037037037038, 0.1760420695066219};
    }
};

// ---------------------------------------------------------------------------
// With inequality constraints

class Bnh final : public detail::NamedConstrained<Bnh, 2> {
public:
    // The reference table has no link constant for kBnh, so this type gives the one that belongs
    // to kDeb.
    static constexpr std::string_view kName = "BNH", kReference = ref::kBnh, kUrl = ref::kDebUrl;
    Real representation() const;
    // ConstrainedBase calls this for both evaluate and constraints, so the violation and the
    // listed values come from one formula.
    static Terms<2, 2> terms(const Reals& genome) noexcept;
    std::optional<Front<2>> optimal_front(std::uint64_t points) const;
    std::optional<Point<2>> ideal_point() const { return Point<2>{0, 0}; }
    // At the genes (5, 5) f1 is 4 * 25 + 4 * 25 = 200, and at (0, 0) f2 is 25 + 25 = 50.
    std::optional<Point<2>> nadir_point() const { return Point<2>{200, 50}; }
};

class Srn final : public detail::NamedConstrained<Srn, 2> {
public:
    static constexpr std::string_view kName = "SRN", kReference = ref::kSrn, kUrl = ref::kSrnUrl;
    Real representation() const;
    static Terms<2, 2> terms(const Reals& genome) noexcept;
    std::optional<Front<2>> optimal_front(std::uint64_t points) const;
    // f1 is lowest at the genes (1.1, 3.7), on the line inequality: 0.81 + 7.29 + 2 = 10.1. f2 is
    // lowest on the circle of radius 15.
    std::optional<Point<2>> ideal_point() const { return Point<2>{10.100000000000001, -217.73902097425577}; }
    // The two ends of the front swapped: f1 at the far end of the arc, and f2 at (1.1, 3.7), which
    // is 9.9 - 7.29 = 2.61.
    std::optional<Point<2>> nadir_point() const { return Point<2>{222.96919602520305, 2.6099999999999994}; }
};

// The objectives are the two genes themselves, so the front is part of the edge of the feasible
// region. Both reference points and the front start from first_angle.
class Tnk final : public detail::NamedConstrained<Tnk, 2> {
public:
    static constexpr std::string_view kName = "TNK", kReference = ref::kTnk, kUrl = ref::kTnkUrl;
    Real representation() const;
    static Terms<2, 2> terms(const Reals& genome) noexcept;
    // The first angle of the boundary of g1 whose point also satisfies g2,
    // found by bisection; the front is symmetric about the diagonal.
    static double first_angle() noexcept;
    std::optional<Front<2>> optimal_front(std::uint64_t points) const;
    std::optional<Point<2>> ideal_point() const;
    std::optional<Point<2>> nadir_point() const;
};

// Six genes and six inequalities. The objectives and the values are computed by separate functions
// that terms joins.
class Osy final : public detail::NamedConstrained<Osy, 6> {
public:
    static constexpr std::string_view kName = "OSY", kReference = ref::kOsy, kUrl = ref::kOsyUrl;
    Real representation() const;
    static Point<2> objectives(const Reals& genome) noexcept;
    static std::array<double, 6> values(const Reals& genome) noexcept;
    // The objectives must come first, matching the member order of Terms.
    static Terms<2, 6> terms(const Reals& genome) noexcept { return {objectives(genome), values(genome)}; }
    std::optional<Front<2>> optimal_front(std::uint64_t points) const;
    // -274 is the start of the first front piece and 4 the end of the last.
    std::optional<Point<2>> ideal_point() const { return Point<2>{-274, 4}; }
    // The same two ends give the worst values: f1 = -42 where f2 is 4, and f2 = 76 where f1 is
    // -274.
    std::optional<Point<2>> nadir_point() const { return Point<2>{-42, 76}; }
};

// The first objective is a gene and the second divides by it, so the representation must keep that
// gene above zero.
class Constr final : public detail::NamedConstrained<Constr, 2> {
public:
    static constexpr std::string_view kName = "CONSTR", kReference = ref::kDeb, kUrl = ref::kDebUrl;
    Real representation() const;
    static Terms<2, 2> terms(const Reals& genome) noexcept;
    std::optional<Front<2>> optimal_front(std::uint64_t points) const;
    // 7/18 is the x1 at which both inequalities are zero, and f2 = 1 is reached at x1 = 1 with x2
    // = 0.
    std::optional<Point<2>> ideal_point() const { return Point<2>{0.3888888888888889, 1}; }
    // At x1 = 7/18 the other gene is 2.5, so f2 is 3.5 / (7/18) = 9.
    std::optional<Point<2>> nadir_point() const { return Point<2>{1, 9}; }
};

}  // namespace varnexis::multi::problems::classic
