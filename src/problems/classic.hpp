// The classic unconstrained benchmark functions of any number of variables.
// Each is a value holding its size n; its formulas evaluate whatever genome
// they are given, over that genome's own length, with every operation in a
// fixed order so that values and gradients agree to the bit everywhere.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <vector>
#include <optional>
#include <string_view>

#include "engine/extras.hpp"
#include "problems/problem.hpp"

namespace varnexis::problems::classic {

namespace detail {

// Aborts with "{name} needs at least {min} dimensions, got {n}" when n < min.
void check_size(std::string_view name, std::uint64_t n, std::uint64_t min);

// One point with every one of its n coordinates at `at`.
Optimum<Reals> uniform_optimum(std::uint64_t n, double at, double value);

// One shared constant for the functions here that announce a gradient, through the gradient macro,
// Planar or Tabled. A class that hands this out from provides() must also implement evaluate_with,
// because that is where a caller will go for the gradient. Being inline, it is a single object
// however many source files include the header.
inline constexpr engine::Provided kGradient{0, true, false};

// The parts every sized function shares, read from the constants of Self.
template <class Self>
class Scalable : public RealProblem<double> {
public:
    // The size fixed at construction. It decides the representation and the optimum but not the
    // evaluation: a Sphere built with size 10 and given a genome of three genes works over those
    // three.
    std::uint64_t size() const noexcept { return n_; }
    // Self is the derived class, so its constant is found at compile time without a virtual call.
    // This works although Self is still incomplete when it names Scalable as its base, because
    // member bodies are instantiated only when used.
    std::string_view name() const { return Self::kName; }
    // Gives all n genes the same range, so it suits functions whose box does not depend on n or on
    // the gene's position. Trid needs a box that grows with n and declares its own version.
    Real representation() const { return uniform_real(n_, Self::kLow, Self::kHigh); }
    std::optional<Optimum<Reals>> optimum() const {
        // The value is asked for through Self, so a derived optimum_value is chosen where there is
        // one and the zero below otherwise. StyblinskiTang of size 2 reports both genes at
        // -2.903534027771177 and the value 2 * -39.16616570377141 = -78.33233140754282, while
        // Sphere of size 2 reports (0, 0) and 0.
        return uniform_optimum(n_, Self::kOptimumAt, Self::optimum_value(n_));
    }
    std::string_view reference() const { return Self::kReference; }
    std::optional<std::string_view> reference_url() const {
        // An empty constant is turned into nullopt, so a caller can test for a link without having
        // to know that emptiness marks its absence.
        if (Self::kUrl.empty()) return std::nullopt;
        return Self::kUrl;
    }

    // The default for functions whose minimum is zero at any size. A derived class changes it by
    // declaring a static function of the same name and signature, which hides this one; the
    // parameter is there so that such a version can scale with n.
    static double optimum_value(std::uint64_t) { return 0.0; }
    // Can be hidden by a derived class in the same way as optimum_value, for a size rule that a
    // plain minimum cannot express. Powell does so.
    static void check(std::uint64_t n) { check_size(Self::kName, n, Self::kMinSize); }

protected:
    // The check runs while only the base part of the object exists, which is sound because it is a
    // static function and touches no member of Self. It must stay static in any class that hides
    // it. Rosenbrock built with 1 stops here, as its kMinSize is 2, so no object of a refused size
    // comes into being.
    explicit Scalable(std::uint64_t n) : n_(n) { Self::check(n); }

    // Has already passed Self::check once construction is complete, so derived optimum() and
    // representation() code can rely on at least kMinSize variables without testing again.
    std::uint64_t n_;
};

// Genes 0 and 1 of a genome of at least two genes; a shorter one aborts.
struct Pair {
    // x1 is gene 0 and x2 is gene 1: the names count from one, the genome from zero. The same
    // struct also carries the stored minimisers passed to planar_optimum, so the order matters in
    // both uses.
    double x1, x2;
};
// Returns copies of the two values, so the result stays usable after the genome is gone.
Pair two_genes(const Reals& genome);

// The parts the two-variable functions share, read from the constants of Self.
template <class Self>
class Planar : public RealProblem<double> {
public:
    std::string_view name() const { return Self::kName; }
    Real representation() const {
        // Builds one {low, high} pair per gene, gene 0 from kX1 and gene 1 from kX2, which lets
        // the two ranges differ as Branin's do. Real::make gives a result that has to be
        // unwrapped, and expect does that with a message for bounds that are refused; the
        // constants must therefore keep the low end first.
        return expect(Real::make({{Self::kX1[0], Self::kX1[1]}, {Self::kX2[0], Self::kX2[1]}}), "valid bounds");
    }
    std::string_view reference() const { return Self::kReference; }
    std::optional<std::string_view> reference_url() const {
        if (Self::kUrl.empty()) return std::nullopt;
        return Self::kUrl;
    }
    // Announces a gradient for every derived class by default. A two-variable function without
    // evaluate_with has to override this again, as Eggholder does, or it would promise something
    // it does not compute.
    engine::Provided provides() const override { return kGradient; }
};

// Stored minimisers in order, all with the one value.
Optimum<Reals> planar_optimum(std::initializer_list<Pair> points, double value, bool proven = true);

// Aborts unless the genome has at least n genes.
void need_genes(const Reals& genome, std::size_t n);

// The parts the fixed-size table-driven functions share.
template <class Self>
class Tabled : public RealProblem<double> {
public:
    std::string_view name() const { return Self::kName; }
    // The number of genes is a compile-time constant of Self, so unlike Scalable there is no
    // constructor argument and no size to check. All genes share one range.
    Real representation() const { return uniform_real(Self::kGenes, Self::kLow, Self::kHigh); }
    std::optional<Optimum<Reals>> optimum() const {
        Optimum<Reals> o;
        // The point takes its length from the kOptimum array and not from kGenes, so the two
        // constants of a derived class must agree. For Hartmann6 this copies six numbers, matching
        // its kGenes of 6.
        o.solutions.push_back(Reals{std::vector<double>(std::begin(Self::kOptimum), std::end(Self::kOptimum))});
        // The stored constant is reported as it stands and is not recomputed from the point.
        // Whoever changes kOptimum must change kOptimumValue with it.
        o.value = Self::kOptimumValue;
        // Marks the point as best known and not as a proven minimum. A search that lands slightly
        // below the stored value is therefore no contradiction. By contrast, planar_optimum takes
        // its points as proven unless told otherwise.
        o.proven = false;
        return o;
    }
    std::string_view reference() const { return Self::kReference; }
    std::optional<std::string_view> reference_url() const {
        if (Self::kUrl.empty()) return std::nullopt;
        return Self::kUrl;
    }
    // Holds for every table-driven function because the macro for them declares evaluate_with in
    // each class; the macro leaves out provides() for that reason.
    engine::Provided provides() const override { return kGradient; }
};

}  // namespace detail

namespace ref {
// These citations view string literals, which live as long as the program, so reference() can
// return them without copying and without any concern for the lifetime of the problem object.
// Adjacent literals are joined with nothing between them, so a piece that breaks between words
// must carry its own space.
inline constexpr std::string_view kDeJong =
    "K. A. De Jong, An analysis of the behavior of a class of genetic adaptive systems, PhD thesis, "
    "University of Michigan, 1975";
inline constexpr std::string_view kMolga =
    "M. Molga and C. Smutnicki, Test functions for optimization needs, 2005";
inline constexpr std::string_view kSchwefel =
    "H.-P. Schwefel, Numerical Optimization of Computer Models, Wiley, 1981";
inline constexpr std::string_view kRastrigin =
    "L. A. Rastrigin, Systems of Extremal Control, Nauka, Moscow, 1974";
inline constexpr std::string_view kRosenbrock =
    "H. H. Rosenbrock, An automatic method for finding the greatest or least value of a function, "
    "The Computer Journal 3(3):175-184, 1960";
inline constexpr std::string_view kAckley =
    "D. H. Ackley, A Connectionist Machine for Genetic Hillclimbing, Kluwer, 1987";
inline constexpr std::string_view kGriewank =
    "A. O. Griewank, Generalized descent for global optimization, Journal of Optimization Theory and "
    "Applications 34(1):11-39, 1981";
inline constexpr std::string_view kLevy =
    "A. V. Levy and A. Montalvo, The tunneling algorithm for the global minimization of functions, "
    "SIAM Journal on Scientific and Statistical Computing 6(1):15-29, 1985";
// Cited by several functions, namely Zakharov, Trid, Booth, Matyas and ThreeHumpCamel, so a change
// of wording here shows up in the reference() of each.
inline constexpr std::string_view kJamilYang =
    "M. Jamil and X.-S. Yang, A literature survey of benchmark functions for global optimisation problems, "
    "International Journal of Mathematical Modelling and Numerical Optimisation 4(2):150-194, 2013";
inline constexpr std::string_view kStyblinskiTang =
    "M. A. Styblinski and T.-S. Tang, Experiments in nonconvex optimization: stochastic approximation with "
    "function smoothing and simulated annealing, Neural Networks 3(4):467-483, 1990";
inline constexpr std::string_view kDixonPrice =
    "L. C. W. Dixon and R. C. Price, Truncated Newton method for sparse unconstrained optimization using "
    "automatic differentiation, Journal of Optimization Theory and Applications 60(2):261-275, 1989";
inline constexpr std::string_view kPowell =
    "M. J. D. Powell, An iterative method for finding stationary values of a function of several variables, "
    "The Computer Journal 5(2):147-151, 1962";
inline constexpr std::string_view kBeale =
    "E. M. L. Beale, On an iterative method for finding a local minimum of a function of more than one "
    "variable, Technical Report 25, Statistical Techniques Research Group, Princeton University, 1958";
inline constexpr std::string_view kBranin =
    "F. H. Branin, Widely convergent method for finding multiple solutions of simultaneous nonlinear "
    "equations, IBM Journal of Research and Development 16(5):504-522, 1972";
inline constexpr std::string_view kBohachevsky =
    "I. O. Bohachevsky, M. E. Johnson and M. L. Stein, Generalized simulated annealing for function "
    "optimization, Technometrics 28(3):209-217, 1986";
inline constexpr std::string_view kEasom =
    "E. E. Easom, A survey of global optimization techniques, M. Eng. thesis, University of Louisville, 1990";
inline constexpr std::string_view kEggholder =
    "D. Whitley, S. Rana, J. Dzubera and K. E. Mathias, Evaluating evolutionary algorithms, Artificial "
    "Intelligence 85(1-2):245-276, 1996";
inline constexpr std::string_view kGoldsteinPrice =
    "A. A. Goldstein and J. F. Price, On descent from local minima, Mathematics of Computation "
    "25(115):569-574, 1971";
inline constexpr std::string_view kHimmelblau =
    "D. M. Himmelblau, Applied Nonlinear Programming, McGraw-Hill, 1972";
inline constexpr std::string_view kSchaffer =
    "J. D. Schaffer, R. A. Caruana, L. J. Eshelman and R. Das, A study of control parameters affecting online "
    "performance of genetic algorithms for function optimization, Proceedings of the Third International "
    "Conference on Genetic Algorithms, 51-60, 1989";
inline constexpr std::string_view kDixonSzego =
    "L. C. W. Dixon and G. P. Szego, The global optimisation problem: an introduction, Towards Global "
    "Optimisation 2, North-Holland, 1-15, 1978";
inline constexpr std::string_view kHartman =
    "J. K. Hartman, Some experiments in global optimization, Naval Research Logistics Quarterly "
    "20(3):569-576, 1973";
inline constexpr std::string_view kYaoLiuLin =
    "X. Yao, Y. Liu and G. Lin, Evolutionary programming made faster, IEEE Transactions on Evolutionary "
    "Computation 3(2):82-102, 1999";
inline constexpr std::string_view kLangermann =
    "H. Bersini, M. Dorigo, S. Langerman, G. Seront and L. Gambardella, Results of the first international "
    "contest on evolutionary optimisation, Proceedings of the IEEE International Conference on Evolutionary "
    "Computation, 611-615, 1996";
inline constexpr std::string_view kShekel =
    "J. Shekel, Test functions for multimodal search techniques, Fifth Annual Princeton Conference on "
    "Information Science and Systems, 354-359, 1971";
inline constexpr std::string_view kMichalewicz =
    "Z. Michalewicz, Genetic Algorithms + Data Structures = Evolution Programs, Springer, 1996";
}  // namespace ref

// Declares a function with an analytic gradient.
#define VX_CLASSIC_GRADIENT_OPS                                                                        \
    double evaluate(const Reals& genome) const override;                                               \
    engine::Provided provides() const override { return detail::kGradient; }                           \
    double evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const override;

class Sphere final : public detail::Scalable<Sphere> {
public:
    // Scalable reads this set of constants through Self, so a new sized function has to define all
    // of them under exactly these names. A missing one shows up as a compile error where the base
    // member that reads it is instantiated.
    static constexpr std::string_view kName = "Sphere", kReference = ref::kDeJong;
    static constexpr std::string_view kUrl = "https://hdl.handle.net/2027.42/4507";
    static constexpr std::uint64_t kMinSize = 1;
    // The bounds are inclusive of the optimum and the origin is the centre of the box, so a search
    // that starts at the middle of this range already stands on the minimum.
    static constexpr double kLow = -100, kHigh = 100, kOptimumAt = 0;
    explicit Sphere(std::uint64_t n) : Scalable(n) {}
    // Declares evaluate, provides and evaluate_with as one group, so a class that uses it cannot
    // announce a gradient without also declaring the function that delivers it. The two evaluation
    // functions still need definitions in a source file.
    VX_CLASSIC_GRADIENT_OPS
};

class AxisParallelEllipsoid final : public detail::Scalable<AxisParallelEllipsoid> {
public:
    static constexpr std::string_view kName = "AxisParallelEllipsoid", kReference = ref::kMolga;
    static constexpr std::string_view kUrl = {};  // no link
    static constexpr std::uint64_t kMinSize = 1;
    static constexpr double kLow = -5.12, kHigh = 5.12, kOptimumAt = 0;
    explicit AxisParallelEllipsoid(std::uint64_t n) : Scalable(n) {}
    VX_CLASSIC_GRADIENT_OPS
};

// Its size limit, bounds and optimum are the same as those of Sphere, so the two differ only in
// name, reference and what their evaluation functions compute.
class Schwefel1_2 final : public detail::Scalable<Schwefel1_2> {
public:
    static constexpr std::string_view kName = "Schwefel1_2", kReference = ref::kSchwefel;
    static constexpr std::string_view kUrl = {};  // no link
    static constexpr std::uint64_t kMinSize = 1;
    static constexpr double kLow = -100, kHigh = 100, kOptimumAt = 0;
    explicit Schwefel1_2(std::uint64_t n) : Scalable(n) {}
    VX_CLASSIC_GRADIENT_OPS
};

class Rastrigin final : public detail::Scalable<Rastrigin> {
public:
    static constexpr std::string_view kName = "Rastrigin", kReference = ref::kRastrigin;
    static constexpr std::string_view kUrl = "https://www.sfu.ca/~ssurjano/rastr.html";
    static constexpr std::uint64_t kMinSize = 1;
    static constexpr double kLow = -5.12, kHigh = 5.12, kOptimumAt = 0;
    explicit Rastrigin(std::uint64_t n) : Scalable(n) {}
    VX_CLASSIC_GRADIENT_OPS
};

class Rosenbrock final : public detail::Scalable<Rosenbrock> {
public:
    static constexpr std::string_view kName = "Rosenbrock", kReference = ref::kRosenbrock;
    static constexpr std::string_view kUrl = "https://doi.org/10.1093/comjnl/3.3.175";
    // A size of 1 is refused, so the smallest instance has two variables.
    static constexpr std::uint64_t kMinSize = 2;
    // The minimiser has every gene at 1 and the inherited value 0, so it lies off the centre of
    // the box. A size of 3 gives the point (1, 1, 1).
    static constexpr double kLow = -30, kHigh = 30, kOptimumAt = 1;
    explicit Rosenbrock(std::uint64_t n) : Scalable(n) {}
    VX_CLASSIC_GRADIENT_OPS
};

class Ackley final : public detail::Scalable<Ackley> {
public:
    static constexpr std::string_view kName = "Ackley", kReference = ref::kAckley;
    static constexpr std::string_view kUrl = "https://doi.org/10.1007/978-1-4613-1997-9";
    static constexpr std::uint64_t kMinSize = 1;
    static constexpr double kLow = -32, kHigh = 32, kOptimumAt = 0;
    explicit Ackley(std::uint64_t n) : Scalable(n) {}
    VX_CLASSIC_GRADIENT_OPS
};

class Griewank final : public detail::Scalable<Griewank> {
public:
    static constexpr std::string_view kName = "Griewank", kReference = ref::kGriewank;
    static constexpr std::string_view kUrl = "https://doi.org/10.1007/BF00933356";
    static constexpr std::uint64_t kMinSize = 1;
    // The widest of the fixed boxes in this header, 1200 across for each gene. Only Trid can
    // exceed it, from n = 25 on, where n² is 625.
    static constexpr double kLow = -600, kHigh = 600, kOptimumAt = 0;
    explicit Griewank(std::uint64_t n) : Scalable(n) {}
    VX_CLASSIC_GRADIENT_OPS
};

// Without the usual constant offset, so the minimum is negative.
class Schwefel2_26 final : public detail::Scalable<Schwefel2_26> {
public:
    static constexpr std::string_view kName = "Schwefel2_26", kReference = ref::kSchwefel;
    static constexpr std::string_view kUrl = {};  // no link
    static constexpr std::uint64_t kMinSize = 1;
    // The repeated coordinate of the minimiser, well away from the centre and fairly close to the
    // upper bound of 500. It belongs with the per-gene value below: a size of 2 gives two genes of
    // 420.96874635998205 and the value -837.9657745448674.
    static constexpr double kLow = -500, kHigh = 500, kOptimumAt = 420.96874635998205;
    // The per-gene minimum times n, not the running sum at the point.
    static double optimum_value(std::uint64_t n) { return static_cast<double>(n) * -418.9828872724337; }
    explicit Schwefel2_26(std::uint64_t n) : Scalable(n) {}
    VX_CLASSIC_GRADIENT_OPS
};

class Levy final : public detail::Scalable<Levy> {
public:
    static constexpr std::string_view kName = "Levy", kReference = ref::kLevy;
    static constexpr std::string_view kUrl = "https://doi.org/10.1137/0906002";
    static constexpr std::uint64_t kMinSize = 1;
    // As with Rosenbrock the minimiser is all ones, but here a single variable is enough.
    static constexpr double kLow = -10, kHigh = 10, kOptimumAt = 1;
    explicit Levy(std::uint64_t n) : Scalable(n) {}
    VX_CLASSIC_GRADIENT_OPS
};

class Zakharov final : public detail::Scalable<Zakharov> {
public:
    static constexpr std::string_view kName = "Zakharov", kReference = ref::kJamilYang;
    static constexpr std::string_view kUrl = "https://doi.org/10.1504/IJMMNO.2013.055204";
    static constexpr std::uint64_t kMinSize = 1;
    // The range is lopsided, with its middle at 2.5, so the minimiser at the origin is not the
    // centre of the box.
    static constexpr double kLow = -5, kHigh = 10, kOptimumAt = 0;
    explicit Zakharov(std::uint64_t n) : Scalable(n) {}
    VX_CLASSIC_GRADIENT_OPS
};

// The largest |x_i|; NaN genes are passed over. Not differentiable, so no gradient.
class Schwefel2_21 final : public detail::Scalable<Schwefel2_21> {
public:
    static constexpr std::string_view kName = "Schwefel2_21", kReference = ref::kSchwefel;
    static constexpr std::string_view kUrl = {};  // no link
    static constexpr std::uint64_t kMinSize = 1;
    static constexpr double kLow = -100, kHigh = 100, kOptimumAt = 0;
    explicit Schwefel2_21(std::uint64_t n) : Scalable(n) {}
    // Declared by hand because the gradient macro would also override provides() and announce a
    // gradient. Without it the class keeps the provides() it inherits through RealProblem.
    double evaluate(const Reals& genome) const override;
};

class Schwefel2_22 final : public detail::Scalable<Schwefel2_22> {
public:
    static constexpr std::string_view kName = "Schwefel2_22", kReference = ref::kSchwefel;
    static constexpr std::string_view kUrl = {};  // no link
    static constexpr std::uint64_t kMinSize = 1;
    static constexpr double kLow = -10, kHigh = 10, kOptimumAt = 0;
    explicit Schwefel2_22(std::uint64_t n) : Scalable(n) {}
    // Like Schwefel2_21, this class stays clear of the gradient macro, so it neither declares
    // evaluate_with nor returns kGradient.
    double evaluate(const Reals& genome) const override;
};

class StyblinskiTang final : public detail::Scalable<StyblinskiTang> {
public:
    static constexpr std::string_view kName = "StyblinskiTang", kReference = ref::kStyblinskiTang;
    static constexpr std::string_view kUrl = "https://doi.org/10.1016/0893-6080(90)90029-K";
    static constexpr std::uint64_t kMinSize = 1;
    static constexpr double kLow = -5, kHigh = 5, kOptimumAt = -2.903534027771177;
    // Hides the zero default of Scalable, whose optimum() calls it through Self. One
    // multiplication rounds once, whereas adding the term n times would gather rounding error, so
    // the value evaluated at the minimiser may differ from this in the last digits. A size of 3
    // gives about -117.4985.
    static double optimum_value(std::uint64_t n) { return static_cast<double>(n) * -39.16616570377141; }
    explicit StyblinskiTang(std::uint64_t n) : Scalable(n) {}
    VX_CLASSIC_GRADIENT_OPS
};

// Declares its own optimum() because the version in Scalable can describe only one point whose
// coordinates are all equal, and this function has two minimisers that differ in the sign of their
// last coordinate.
class DixonPrice final : public detail::Scalable<DixonPrice> {
public:
    static constexpr std::string_view kName = "DixonPrice", kReference = ref::kDixonPrice;
    static constexpr std::string_view kUrl = "https://doi.org/10.1007/BF00940007";
    static constexpr std::uint64_t kMinSize = 2;
    static constexpr double kLow = -10, kHigh = 10, kOptimumAt = 0;
    explicit DixonPrice(std::uint64_t n) : Scalable(n) {}
    // Two minimisers, mirror images in the last coordinate.
    std::optional<Optimum<Reals>> optimum() const;
    VX_CLASSIC_GRADIENT_OPS
};

// Both the box and the optimum depend on n, so this class declares its own representation() and
// optimum() in place of those that Scalable builds from constants. With n = 3 each gene lies in
// [-9, 9], and with n = 10 in [-100, 100].
class Trid final : public detail::Scalable<Trid> {
public:
    static constexpr std::string_view kName = "Trid", kReference = ref::kJamilYang;
    static constexpr std::string_view kUrl = "https://doi.org/10.1504/IJMMNO.2013.055204";
    static constexpr std::uint64_t kMinSize = 2;
    static constexpr double kLow = 0, kHigh = 0, kOptimumAt = 0;
    explicit Trid(std::uint64_t n) : Scalable(n) {}
    // Every gene in [-n², n²].
    Real representation() const;
    std::optional<Optimum<Reals>> optimum() const;
    VX_CLASSIC_GRADIENT_OPS
};

// Reads whole blocks of four genes; a trailing partial block is ignored.
class Powell final : public detail::Scalable<Powell> {
public:
    static constexpr std::string_view kName = "Powell", kReference = ref::kPowell;
    static constexpr std::string_view kUrl = "https://doi.org/10.1093/comjnl/5.2.147";
    // One whole block of four. A genome of six genes is evaluated from genes 0 to 3 alone, since
    // genes 4 and 5 do not fill a second block.
    static constexpr std::uint64_t kMinSize = 4;
    static constexpr double kLow = -4, kHigh = 5, kOptimumAt = 0;
    // Hides the check in Scalable. The base constructor calls Self::check, so this is the version
    // that runs when a Powell is built, and renaming it or changing its signature would quietly
    // bring back the plain minimum test.
    static void check(std::uint64_t n);
    explicit Powell(std::uint64_t n) : Scalable(n) {}
    VX_CLASSIC_GRADIENT_OPS
};

// Steepness 10. The optimum has no closed form: it is searched for anew,
// coordinate by coordinate, on every call.
class Michalewicz final : public detail::Scalable<Michalewicz> {
public:
    static constexpr std::string_view kName = "Michalewicz", kReference = ref::kMichalewicz;
    static constexpr std::string_view kUrl = {};  // no link
    static constexpr std::uint64_t kMinSize = 1;
    // The upper bound is pi as a double, the same interval over which michalewicz_minimizer looks
    // for each coordinate, so changing one calls for changing the other.
    static constexpr double kLow = 0, kHigh = 3.141592653589793, kOptimumAt = 0;
    explicit Michalewicz(std::uint64_t n) : Scalable(n) {}
    // Replaces the version in Scalable, since the best coordinate differs with its index and
    // cannot be given by one repeated number. The cost of the search is paid on each call and
    // grows with n, so a caller that needs the result more than once should keep it.
    std::optional<Optimum<Reals>> optimum() const;
    VX_CLASSIC_GRADIENT_OPS
};

// ---- Functions of two variables. Genes past the second are ignored.

#define VX_CLASSIC_PLANAR_OPS                                                                          \
    std::optional<Optimum<Reals>> optimum() const;                                                     \
    double evaluate(const Reals& genome) const override;                                               \
    double evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const override;

class Beale final : public detail::Planar<Beale> {
public:
    static constexpr std::string_view kName = "Beale", kReference = ref::kBeale, kUrl = {};
    // Each array is {low, high} for one gene, which is the order that Planar::representation()
    // passes on to Real::make.
    static constexpr double kX1[2] = {-4.5, 4.5}, kX2[2] = {-4.5, 4.5};
    // Unlike the gradient macro this one declares optimum() and omits provides(): Planar has no
    // optimum of its own to offer, but does already announce the gradient.
    VX_CLASSIC_PLANAR_OPS
};

class Booth final : public detail::Planar<Booth> {
public:
    static constexpr std::string_view kName = "Booth", kReference = ref::kJamilYang,
                                      kUrl = "https://doi.org/10.1504/IJMMNO.2013.055204";
    static constexpr double kX1[2] = {-10, 10}, kX2[2] = {-10, 10};
    VX_CLASSIC_PLANAR_OPS
};

// Three global minimisers; the genes have ranges of their own.
class Branin final : public detail::Planar<Branin> {
public:
    static constexpr std::string_view kName = "Branin", kReference = ref::kBranin,
                                      kUrl = "https://doi.org/10.1147/rd.165.0504";
    // Gene 0 lies in [-5, 10] and gene 1 in [0, 15]. Swapping the two arrays would still compile
    // and still give valid bounds, but it would describe a different box, so their order has to be
    // kept.
    static constexpr double kX1[2] = {-5, 10}, kX2[2] = {0, 15};
    VX_CLASSIC_PLANAR_OPS
};

class Bohachevsky1 final : public detail::Planar<Bohachevsky1> {
public:
    static constexpr std::string_view kName = "Bohachevsky1", kReference = ref::kBohachevsky,
                                      kUrl = "https://doi.org/10.1080/00401706.1986.10488128";
    static constexpr double kX1[2] = {-100, 100}, kX2[2] = {-100, 100};
    VX_CLASSIC_PLANAR_OPS
};

class Bohachevsky2 final : public detail::Planar<Bohachevsky2> {
public:
    // The link comes from Bohachevsky1, which must therefore be declared earlier in the header. A
    // change made there reaches Bohachevsky3 as well.
    static constexpr std::string_view kName = "Bohachevsky2", kReference = ref::kBohachevsky,
                                      kUrl = Bohachevsky1::kUrl;
    static constexpr double kX1[2] = {-100, 100}, kX2[2] = {-100, 100};
    VX_CLASSIC_PLANAR_OPS
};

class Bohachevsky3 final : public detail::Planar<Bohachevsky3> {
public:
    static constexpr std::string_view kName = "Bohachevsky3", kReference = ref::kBohachevsky,
                                      kUrl = Bohachevsky1::kUrl;
    static constexpr double kX1[2] = {-100, 100}, kX2[2] = {-100, 100};
    VX_CLASSIC_PLANAR_OPS
};

class Easom final : public detail::Planar<Easom> {
public:
    static constexpr std::string_view kName = "Easom", kReference = ref::kEasom, kUrl = {};
    static constexpr double kX1[2] = {-100, 100}, kX2[2] = {-100, 100};
    VX_CLASSIC_PLANAR_OPS
};

// Only the best known minimum; no gradient.
class Eggholder final : public detail::Planar<Eggholder> {
public:
    static constexpr std::string_view kName = "Eggholder", kReference = ref::kEggholder,
                                      kUrl = "https://doi.org/10.1016/0004-3702(95)00124-7";
    static constexpr double kX1[2] = {-512, 512}, kX2[2] = {-512, 512};
    // Written out because the shared macro for two-variable functions would also declare
    // evaluate_with, which this class does not offer.
    std::optional<Optimum<Reals>> optimum() const;
    double evaluate(const Reals& genome) const override;
    // Takes back the gradient that Planar announces for its derived classes. Without this line a
    // caller would be told that a gradient is available here.
    engine::Provided provides() const override { return {}; }
};

class GoldsteinPrice final : public detail::Planar<GoldsteinPrice> {
public:
    static constexpr std::string_view kName = "GoldsteinPrice", kReference = ref::kGoldsteinPrice,
                                      kUrl = "https://doi.org/10.1090/S0025-5718-1971-0312365-X";
    static constexpr double kX1[2] = {-2, 2}, kX2[2] = {-2, 2};
    VX_CLASSIC_PLANAR_OPS
};

class Himmelblau final : public detail::Planar<Himmelblau> {
public:
    static constexpr std::string_view kName = "Himmelblau", kReference = ref::kHimmelblau, kUrl = {};
    static constexpr double kX1[2] = {-5, 5}, kX2[2] = {-5, 5};
    VX_CLASSIC_PLANAR_OPS
};

class Matyas final : public detail::Planar<Matyas> {
public:
    static constexpr std::string_view kName = "Matyas", kReference = ref::kJamilYang,
                                      kUrl = "https://doi.org/10.1504/IJMMNO.2013.055204";
    static constexpr double kX1[2] = {-10, 10}, kX2[2] = {-10, 10};
    VX_CLASSIC_PLANAR_OPS
};

class SchafferF6 final : public detail::Planar<SchafferF6> {
public:
    static constexpr std::string_view kName = "SchafferF6", kReference = ref::kSchaffer, kUrl = {};
    static constexpr double kX1[2] = {-100, 100}, kX2[2] = {-100, 100};
    VX_CLASSIC_PLANAR_OPS
};

// Shares its box with ThreeHumpCamel, [-5, 5] for both genes, but the two are separate functions
// with separate optima and references.
class SixHumpCamel final : public detail::Planar<SixHumpCamel> {
public:
    static constexpr std::string_view kName = "SixHumpCamel", kReference = ref::kDixonSzego, kUrl = {};
    static constexpr double kX1[2] = {-5, 5}, kX2[2] = {-5, 5};
    VX_CLASSIC_PLANAR_OPS
};

class ThreeHumpCamel final : public detail::Planar<ThreeHumpCamel> {
public:
    static constexpr std::string_view kName = "ThreeHumpCamel", kReference = ref::kJamilYang,
                                      kUrl = "https://doi.org/10.1504/IJMMNO.2013.055204";
    static constexpr double kX1[2] = {-5, 5}, kX2[2] = {-5, 5};
    VX_CLASSIC_PLANAR_OPS
};

#undef VX_CLASSIC_PLANAR_OPS

// ---- Functions over tables of constants; the optima are the best known.

#define VX_CLASSIC_TABLED_OPS                                                                          \
    double evaluate(const Reals& genome) const override;                                               \
    double evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const override;

class Hartmann3 final : public detail::Tabled<Hartmann3> {
public:
    static constexpr std::string_view kName = "Hartmann3", kReference = ref::kHartman,
                                      kUrl = "https://doi.org/10.1002/nav.3800200316";
    // Has to equal the number of entries in kOptimum, three here, because representation() is
    // sized by this constant and optimum() by the array.
    static constexpr std::size_t kGenes = 3;
    static constexpr double kLow = 0, kHigh = 1;
    static constexpr double kOptimum[] = {0.11461433858967196, 0.5556488499718569, 0.8525469535208658};
    static constexpr double kOptimumValue = -3.862782147820755;
    VX_CLASSIC_TABLED_OPS
};

class Hartmann6 final : public detail::Tabled<Hartmann6> {
public:
    // Reuses the link of Hartmann3, so that class has to come first.
    static constexpr std::string_view kName = "Hartmann6", kReference = ref::kHartman, kUrl = Hartmann3::kUrl;
    static constexpr std::size_t kGenes = 6;
    static constexpr double kLow = 0, kHigh = 1;
    static constexpr double kOptimum[] = {0.20168951100670543, 0.15001069182345797, 0.476873974221897,
                                          0.2753324304940561,  0.31165161660011326, 0.6573005340656204};
    static constexpr double kOptimumValue = -3.3223680114155147;
    VX_CLASSIC_TABLED_OPS
};

class Kowalik final : public detail::Tabled<Kowalik> {
public:
    static constexpr std::string_view kName = "Kowalik", kReference = ref::kYaoLiuLin,
                                      kUrl = "https://doi.org/10.1109/4235.771163";
    static constexpr std::size_t kGenes = 4;
    static constexpr double kLow = -5, kHigh = 5;
    static constexpr double kOptimum[] = {0.1928334529825086, 0.19083623878262915, 0.12311729627785713,
                                          0.13576598998153702};
    // The best known value is small but not zero, about 0.000307, so a stopping test that waits
    // for zero would not be met at the stored point.
    static constexpr double kOptimumValue = 0.00030748598780560606;
    VX_CLASSIC_TABLED_OPS
};

class Langermann final : public detail::Tabled<Langermann> {
public:
    static constexpr std::string_view kName = "Langermann", kReference = ref::kLangermann,
                                      kUrl = "https://doi.org/10.1109/ICEC.1996.542711";
    // Although it has two genes, this function is built on Tabled and not on Planar, so its box
    // comes from a single kLow and kHigh and its optimum is reported as unproven.
    static constexpr std::size_t kGenes = 2;
    static constexpr double kLow = 0, kHigh = 10;
    static constexpr double kOptimum[] = {2.7934022086450367, 1.5972325013283601};
    static constexpr double kOptimumValue = -4.155809291847785;
    VX_CLASSIC_TABLED_OPS
};

// Shekel5, Shekel7 and Shekel10 have the same four genes and the same box but different best known
// values, about -10.153, -10.403 and -10.536. Each therefore stores its own point and value, and
// none can stand in for another.
class Shekel5 final : public detail::Tabled<Shekel5> {
public:
    static constexpr std::string_view kName = "Shekel5", kReference = ref::kShekel, kUrl = {};
    // Matches the four entries, 0 to 3, that gradients::shekel reads from the genes and adds to in
    // the gradient.
    static constexpr std::size_t kGenes = 4;
    static constexpr double kLow = 0, kHigh = 10;
    // Genes 0 and 2 are equal here, as are genes 1 and 3. That pattern does not carry over to
    // Shekel7 or Shekel10, whose four entries all differ.
    static constexpr double kOptimum[] = {4.000037152819676, 4.00013327659156, 4.000037152819676, 4.00013327659156};
    static constexpr double kOptimumValue = -10.153199679058227;
    VX_CLASSIC_TABLED_OPS
};

class Shekel7 final : public detail::Tabled<Shekel7> {
public:
    static constexpr std::string_view kName = "Shekel7", kReference = ref::kShekel, kUrl = {};
    static constexpr std::size_t kGenes = 4;
    static constexpr double kLow = 0, kHigh = 10;
    static constexpr double kOptimum[] = {4.000572916185823, 4.000689366185305, 3.9994897088591506,
                                          3.9996061588586316};
    static constexpr double kOptimumValue = -10.40294056681866;
    VX_CLASSIC_TABLED_OPS
};

class Shekel10 final : public detail::Tabled<Shekel10> {
public:
    static constexpr std::string_view kName = "Shekel10", kReference = ref::kShekel, kUrl = {};
    static constexpr std::size_t kGenes = 4;
    static constexpr double kLow = 0, kHigh = 10;
    static constexpr double kOptimum[] = {4.000746531592046, 4.000592934138532, 3.9996633980403224,
                                          3.9995098005868077};
    static constexpr double kOptimumValue = -10.536409816692043;
    VX_CLASSIC_TABLED_OPS
};

class ShekelFoxholes final : public detail::Tabled<ShekelFoxholes> {
public:
    static constexpr std::string_view kName = "ShekelFoxholes", kReference = ref::kDeJong,
                                      kUrl = "https://hdl.handle.net/2027.42/4507";
    static constexpr std::size_t kGenes = 2;
    static constexpr double kLow = -65.536, kHigh = 65.536;
    // The two coordinates look alike but part at about the ninth decimal place, so one must not be
    // copied over the other. The value at this point is close to 0.998, not zero.
    static constexpr double kOptimum[] = {-31.97833483565697, -31.978334837300796};
    static constexpr double kOptimumValue = 0.9980038377944502;
    VX_CLASSIC_TABLED_OPS
};

#undef VX_CLASSIC_TABLED_OPS
#undef VX_CLASSIC_GRADIENT_OPS

// The minimiser in [0, pi] of the term of 0-based coordinate j of the
// Michalewicz function: a branch-and-bound over the lobes of sin(t x^2/pi)^20
// with a golden-section search inside each lobe searched.
double michalewicz_minimizer(std::uint64_t j);

}  // namespace varnexis::problems::classic

namespace varnexis::problems::gradients {

// Adds the gradient of the first m rows (m <= 10) of Shekel's function, at
// genes 0..3, to entries 0..3 of `gradient`.
void shekel(std::size_t m, std::span<const double> genes, std::span<double> gradient);

}  // namespace varnexis::problems::gradients
