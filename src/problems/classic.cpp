/*
 * Computes classic unconstrained test functions, many with an analytic gradient and their known
 * minima. An evaluate method folds the genes into one value; evaluate_with asks gradient_buffer
 * for a span, fills it if it is not empty, and then computes the value along the same path as
 * evaluate, so asking for a gradient never changes the value. Several gradients add to entries
 * they have not set, so the buffer has to start at zero. Evaluation changes no member. The
 * parentheses fix the order of floating-point operations; regrouping a formula can change its last
 * bits.
 */
#include "problems/classic.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "interrupt.hpp"
#include "math.hpp"

namespace varnexis::problems::classic {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double k2Pi = 6.283185307179586;
// The factor 10 * 2 pi from differentiating Rastrigin's cosine term, written out as one constant
// so that the gradient loop does no extra rounding.
constexpr double k20Pi = 62.83185307179586;
constexpr double kE = 2.718281828459045;

double sq(double x) { return x * x; }

}  // namespace

namespace detail {

// A lower limit only; the name goes into the message so that the failing function can be told from
// the others.
void check_size(std::string_view name, std::uint64_t n, std::uint64_t min) {
    if (n < min) internal_error(fmt::format("{} needs at least {} dimensions, got {}", name, min, n));
}

// Builds the optimum of a function whose minimiser has the same coordinate in every gene: n = 3
// and at = 1 give the point (1, 1, 1). The result is marked proven without a check, so it fits
// only minima known exactly.
Optimum<Reals> uniform_optimum(std::uint64_t n, double at, double value) {
    Optimum<Reals> o;
    // The parentheses select the count-and-value constructor of the vector. With braces, the two
    // numbers would become a list of two elements.
    o.solutions.push_back(Reals{std::vector<double>(static_cast<std::size_t>(n), at)});
    o.value = value;
    o.proven = true;
    return o;
}

}  // namespace detail

// ---- Sphere

double Sphere::evaluate(const Reals& genome) const {
    // Negative zero is the exact neutral element of addition: adding any x to it gives x, even
    // when x is -0.0. An empty genome therefore returns -0.0. The other sums here start the same
    // way.
    double f = -0.0;
    for (double x : genome.genes) f += x * x;
    return f;
}

double Sphere::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto g = gradient_buffer(extras, genome.size());
    // The loop runs over the buffer, not the genome, so it does nothing when no gradient is
    // wanted.
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = 2.0 * genome.genes[i];
    return evaluate(genome);
}

// ---- AxisParallelEllipsoid

double AxisParallelEllipsoid::evaluate(const Reals& genome) const {
    double f = -0.0;
    for (std::size_t i = 0; i < genome.size(); ++i) {
        double x = genome.genes[i];
        // Gene i, counted from 1, has weight i: the genes (1, 2) give 1 * 1 + 2 * 4 = 9.
        f += (static_cast<double>(i + 1) * x) * x;
    }
    return f;
}

double AxisParallelEllipsoid::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto g = gradient_buffer(extras, genome.size());
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = (2.0 * static_cast<double>(i + 1)) * genome.genes[i];
    return evaluate(genome);
}

// ---- Schwefel1_2

double Schwefel1_2::evaluate(const Reals& genome) const {
    // s is the running sum of the genes so far and f adds up its squares. For (1, 2, 3) s takes
    // the values 1, 3 and 6, and f ends at 46.
    double s = 0.0, f = -0.0;
    for (double x : genome.genes) {
        s = s + x;
        f += s * s;
    }
    return f;
}

double Schwefel1_2::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto g = gradient_buffer(extras, genome.size());
    // Suffix sums of the prefix sums: linear instead of the direct double sum.
    double s = 0.0;
    // First pass: the buffer temporarily holds the prefix sums, so no extra memory is needed. For
    // (1, 2, 3) it holds 1, 3, 6.
    for (std::size_t i = 0; i < g.size(); ++i) {
        s = s + genome.genes[i];
        g[i] = s;
    }
    double t = 0.0;
    // Second pass, from the back: gene i is part of every prefix sum from i on, so its derivative
    // is twice their total. The example's 1, 3, 6 become 20, 18, 12. Testing before the decrement
    // keeps the unsigned index from wrapping below zero.
    for (std::size_t i = g.size(); i-- > 0;) {
        t += g[i];
        g[i] = t + t;
    }
    return evaluate(genome);
}

// ---- Rastrigin

double Rastrigin::evaluate(const Reals& genome) const {
    double sum = -0.0;
    for (double x : genome.genes) sum += (math::cos(x * k2Pi) * -10.0) + x * x;
    // Adding 10 per gene at the end cancels the cosine terms at the origin: two zero genes give a
    // sum of -20 and a value of 0.
    return static_cast<double>(genome.size()) * 10.0 + sum;
}

double Rastrigin::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto g = gradient_buffer(extras, genome.size());
    for (std::size_t i = 0; i < g.size(); ++i) {
        double x = genome.genes[i];
        // The derivative of x^2 - 10 cos(2 pi x), which is 2x + 20 pi sin(2 pi x).
        g[i] = (math::sin(x * k2Pi) * k20Pi) + (x + x);
    }
    return evaluate(genome);
}

// ---- Rosenbrock

double Rosenbrock::evaluate(const Reals& genome) const {
    const auto& x = genome.genes;
    double f = -0.0;
    // Each step couples a gene with its successor. Writing i + 1 < size instead of i < size - 1
    // keeps an empty genome from wrapping the unsigned size.
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
        double c = x[i + 1] - x[i] * x[i];
        f += (c * c) * 100.0 + (x[i] - 1.0) * (x[i] - 1.0);
    }
    return f;
}

double Rosenbrock::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto g = gradient_buffer(extras, genome.size());
    const auto& x = genome.genes;
    // With fewer than two genes the function has no terms, and the buffer is left as it came.
    if (g.size() >= 2) {
        double prev = 0.0;  // c of the previous gene; the first gene's term is 0
        for (std::size_t i = 0; i + 1 < g.size(); ++i) {
            double c = x[i + 1] - x[i] * x[i];
            // An inner gene appears in two terms. Its own gives 2(x - 1) - 400 x c, and the
            // preceding one gives 200 times that term's c. For the genes (0, 1) c is 1, and the
            // gradient is (-2, 200).
            g[i] = (((x[i] - 1.0) + (x[i] - 1.0)) + (x[i] * -400.0) * c) + prev * 200.0;
            prev = c;
        }
        // The last gene has no term of its own, only the square in the term before it.
        g[g.size() - 1] = prev * 200.0;
    }
    return evaluate(genome);
}

// ---- Ackley

double Ackley::evaluate(const Reals& genome) const {
    double s = -0.0, k = -0.0;
    for (double x : genome.genes) {
        s += x * x;
        k += math::cos(x * k2Pi);
    }
    double m = static_cast<double>(genome.size());
    // Both sums are averaged over the genes. An empty genome divides zero by zero here, and the
    // result is NaN.
    double a = s / m, b = k / m;
    // The grouping lets the pairs cancel at the origin: 20 - 20 comes first, then kE meets exp(1).
    return ((20.0 - math::exp(std::sqrt(a) * -0.2) * 20.0) + kE) - math::exp(b);
}

double Ackley::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto g = gradient_buffer(extras, genome.size());
    if (!g.empty()) {
        double s = -0.0, k = -0.0;
        for (double x : genome.genes) {
            s += x * x;
            k += math::cos(x * k2Pi);
        }
        double m = static_cast<double>(genome.size());
        double a = s / m, b = k / m;
        // At the centre the radial term's derivative is 0/0; its limit there is 0.
        double h = 0.0;
        // Only a nonzero mean square may be divided by. At the origin h stays 0, so the radial
        // part contributes nothing.
        if (a > 0) {
            double r = std::sqrt(a);
            // Differentiating -20 exp(-0.2 r) with r = sqrt(s / m) gives 4 exp(-0.2 r) x / (r m).
            // Everything but x is the same for all genes and is computed once.
            h = (math::exp(-0.2 * r) * 4.0) / (r * m);
        }
        // The common factor of the cosine part; each gene adds only its own sine.
        double q = (k2Pi / m) * math::exp(b);
        for (std::size_t i = 0; i < g.size(); ++i) {
            double x = genome.genes[i];
            g[i] = (math::sin(x * k2Pi) * q) + h * x;
        }
    }
    return evaluate(genome);
}

// ---- Griewank

double Griewank::evaluate(const Reals& genome) const {
    double s = -0.0, p = 1.0;
    for (std::size_t i = 0; i < genome.size(); ++i) {
        double x = genome.genes[i];
        s += x * x;
        // The divisor grows with the position, counted from 1: the first gene is divided by 1 and
        // the fourth by 2.
        p = p * math::cos(x / std::sqrt(static_cast<double>(i + 1)));
    }
    return ((s / 4000.0) + 1.0) - p;
}

double Griewank::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto g = gradient_buffer(extras, genome.size());
    // Prefix products forward, suffix products backward: each entry gets the
    // product of all other cosines without a division by a possibly-zero one.
    double prefix = 1.0;
    // After this pass g[i] holds the product of the cosines before gene i. For cosines c1, c2, c3
    // that is 1, c1, c1 c2.
    for (std::size_t i = 0; i < g.size(); ++i) {
        g[i] = prefix;
        prefix = prefix * math::cos(genome.genes[i] / std::sqrt(static_cast<double>(i + 1)));
    }
    double suffix = 1.0;
    for (std::size_t i = g.size(); i-- > 0;) {
        double x = genome.genes[i];
        double r = std::sqrt(static_cast<double>(i + 1));
        double u = x / r;
        // Reads g[i] before overwriting it, and suffix before this gene's cosine joins it, so the
        // product leaves out exactly the gene being differentiated. Updating suffix first would
        // count the gene itself. The sine is positive because the product is subtracted in the
        // value.
        g[i] = ((math::sin(u) / r) * (g[i] * suffix)) + x / 2000.0;
        suffix = math::cos(u) * suffix;
    }
    return evaluate(genome);
}

// ---- Schwefel2_26

double Schwefel2_26::evaluate(const Reals& genome) const {
    double sum = -0.0;
    for (double x : genome.genes) sum += math::sin(std::sqrt(std::fabs(x))) * x;
    // The sum is negated as a whole, so an empty genome gives 0.0 here and not -0.0.
    return -sum;
}

double Schwefel2_26::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto g = gradient_buffer(extras, genome.size());
    for (std::size_t i = 0; i < g.size(); ++i) {
        double r = std::sqrt(std::fabs(genome.genes[i]));
        // The chain rule leaves |x| / (2 sqrt|x|), which is written as r / 2. That avoids a
        // division by zero at x = 0 and needs no case for the sign of x.
        g[i] = -(((r * 0.5) * math::cos(r)) + math::sin(r));
    }
    return evaluate(genome);
}

// ---- Levy

namespace {
double levy_w(double x) { return ((x - 1.0) * 0.25) + 1.0; }
}  // namespace

double Levy::evaluate(const Reals& genome) const {
    const auto& x = genome.genes;
    // Needed before the reads of the last and first gene, which do not exist in an empty genome.
    if (x.empty()) return -0.0;
    double wm = levy_w(x.back());
    double sm = math::sin(wm * k2Pi);
    // The last gene has a term of its own, with a sine of 2 pi w, and is left out of the loop
    // below.
    double tail = (sm * sm + 1.0) * sq(wm - 1.0);
    double sum = -0.0;
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
        double w = levy_w(x[i]);
        double s = math::sin(w * kPi + 1.0);
        sum += ((s * s) * 10.0 + 1.0) * sq(w - 1.0);
    }
    // The first gene also enters through this sine. With a single gene the loop is empty, and that
    // gene supplies both this term and the tail.
    double s1 = math::sin(levy_w(x[0]) * kPi);
    return tail + (s1 * s1 + sum);
}

double Levy::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto g = gradient_buffer(extras, genome.size());
    const std::size_t m = g.size();
    for (std::size_t i = 0; i < m; ++i) {
        double w = levy_w(genome.genes[i]);
        double d = w - 1.0;
        // D is the derivative with respect to w of the gene's squared term, by the product rule:
        // one part from the sine, one from (w - 1)^2. All genes but the last use the form with pi
        // w + 1.
        double D;
        if (i + 1 < m) {
            double s = math::sin(w * kPi + 1.0), c = math::cos(w * kPi + 1.0);
            D = ((((d * d) * 20.0) * kPi) * s) * c + ((10.0 * s) * s + 1.0) * (d + d);
        } else {
            double s = math::sin(w * k2Pi), c = math::cos(w * k2Pi);
            D = ((((d * d) * 4.0) * kPi) * s) * c + (s * s + 1.0) * (d + d);
        }
        // Only the first gene adds the derivative of sin^2(pi w), which is pi sin(2 pi w). The
        // factor 0.25 is dw/dx.
        g[i] = i == 0 ? ((math::sin(w * k2Pi) * kPi) + D) * 0.25 : D * 0.25;
    }
    return evaluate(genome);
}

// ---- Zakharov

namespace {
// s is the sum of squares and u the weighted sum with weights 0.5, 1, 1.5 and so on.
struct ZakharovSums {
    double s, u;
};
// Serves value and gradient alike, so both work from the same rounded u. The genes (1, 1) give s =
// 2 and u = 1.5.
ZakharovSums zakharov_sums(const Reals& genome) {
    double s = -0.0, u = -0.0;
    for (std::size_t i = 0; i < genome.size(); ++i) {
        double x = genome.genes[i];
        s += x * x;
        u += (static_cast<double>(i + 1) * 0.5) * x;
    }
    return {s, u};
}
}  // namespace

double Zakharov::evaluate(const Reals& genome) const {
    auto [s, u] = zakharov_sums(genome);
    double q = u * u;
    // This is s + u^2 + u^4; s = 2 and u = 1.5 give 2 + 2.25 + 5.0625 = 9.3125.
    return (q * q) + (s + q);
}

double Zakharov::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto g = gradient_buffer(extras, genome.size());
    if (!g.empty()) {
        double u = zakharov_sums(genome).u;
        // The derivative of u^2 + u^4 is 2u + 4u^3. The 0.5 is taken from the gene weights, so the
        // loop multiplies by the plain position.
        double c = ((((u * u) * u) * 4.0) + (u + u)) * 0.5;
        for (std::size_t i = 0; i < g.size(); ++i) {
            double x = genome.genes[i];
            g[i] = (static_cast<double>(i + 1) * c) + (x + x);
        }
    }
    return evaluate(genome);
}

// ---- Schwefel2_21, Schwefel2_22

double Schwefel2_21::evaluate(const Reals& genome) const {
    // Starting at 0 loses nothing, because no absolute value is smaller; an empty genome gives 0.
    double f = 0.0;
    for (double x : genome.genes) {
        double a = std::fabs(x);
        if (a > f) f = a;  // false for NaN, which is thereby skipped
    }
    return f;
}

double Schwefel2_22::evaluate(const Reals& genome) const {
    // The product starts at 1, so an empty genome gives 1. A single zero gene removes the product
    // and leaves only the sum.
    double sum = -0.0, product = 1.0;
    for (double x : genome.genes) {
        double a = std::fabs(x);
        sum += a;
        product = product * a;
    }
    return sum + product;
}

// ---- StyblinskiTang

double StyblinskiTang::evaluate(const Reals& genome) const {
    double sum = -0.0;
    // One term is x^4 - 16 x^2 + 5x. The halving is left to the end, while the gradient has it
    // already worked into 2x^3 - 16x + 2.5.
    for (double x : genome.genes) sum += x * 5.0 + ((x * x) * (x * x) - (x * 16.0) * x);
    return sum * 0.5;
}

double StyblinskiTang::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto g = gradient_buffer(extras, genome.size());
    for (std::size_t i = 0; i < g.size(); ++i) {
        double x = genome.genes[i];
        double cube = (x * x) * x;
        g[i] = ((cube + cube) - x * 16.0) + 2.5;
    }
    return evaluate(genome);
}

// ---- DixonPrice

double DixonPrice::evaluate(const Reals& genome) const {
    const auto& x = genome.genes;
    // The first gene is read outside the loop, so an empty genome must leave here.
    if (x.empty()) return 0.0;
    double sum = -0.0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        // Each gene from the second on is tied to its predecessor by 2 x^2 - previous, weighted by
        // its position. The genes (1, 1) give d = 1 and a value of 2.
        double d = (x[i] + x[i]) * x[i] - x[i - 1];
        sum += static_cast<double>(i + 1) * (d * d);
    }
    return (x[0] - 1.0) * (x[0] - 1.0) + sum;
}

double DixonPrice::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto g = gradient_buffer(extras, genome.size());
    const auto& x = genome.genes;
    if (!g.empty()) {
        g[0] = (x[0] - 1.0) + (x[0] - 1.0);
        for (std::size_t i = 1; i < g.size(); ++i) {
            double d = (x[i] + x[i]) * x[i] - x[i - 1];
            double fi = static_cast<double>(i + 1);
            // Term i depends on two genes, so it updates both entries: the predecessor loses 2 i
            // d, and the gene itself gains 8 i d x.
            g[i - 1] = g[i - 1] - (fi + fi) * d;
            // Reads g[i] before anything here has set it, so this entry has to arrive as zero.
            g[i] = ((fi * 8.0) * d) * x[i] + g[i];
        }
    }
    return evaluate(genome);
}

// Makes every term vanish in turn: the first gene is 1, and each further one is the square root of
// half its predecessor, giving 1, 0.7071, 0.5946 and so on.
std::optional<Optimum<Reals>> DixonPrice::optimum() const {
    std::vector<double> point(static_cast<std::size_t>(n_));
    point[0] = 1.0;
    for (std::size_t i = 1; i < point.size(); ++i) point[i] = std::sqrt(point[i - 1] * 0.5);
    std::vector<double> mirrored = point;
    // From two genes on the last one appears only squared, so changing its sign gives a second
    // minimum. The copy has to be taken before point is moved away below.
    mirrored.back() = -mirrored.back();
    Optimum<Reals> o;
    o.solutions.push_back(Reals{std::move(point)});
    o.solutions.push_back(Reals{std::move(mirrored)});
    o.value = 0.0;
    o.proven = true;
    return o;
}

// ---- Trid

double Trid::evaluate(const Reals& genome) const {
    const auto& x = genome.genes;
    double a = -0.0, b = -0.0;
    for (double xi : x) a += (xi - 1.0) * (xi - 1.0);
    for (std::size_t i = 1; i < x.size(); ++i) b += x[i - 1] * x[i];
    // The squared distances from 1 minus the products of neighbours; the second loop starts at 1
    // so that each product has a left neighbour.
    return a - b;
}

double Trid::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto g = gradient_buffer(extras, genome.size());
    const auto& x = genome.genes;
    const std::size_t m = g.size();
    for (std::size_t i = 0; i < m; ++i) {
        // 2(x - 1) from the gene's own square; the next two lines subtract whichever neighbours
        // exist. For the last gene of several, the right neighbour counts as 0.
        double v = (x[i] - 1.0) + (x[i] - 1.0);
        if (i > 0) v = v - x[i - 1];
        if (m >= 2) v = v - (i + 1 < m ? x[i + 1] : 0.0);
        g[i] = v;
    }
    return evaluate(genome);
}

Real Trid::representation() const {
    // The range grows with the square of the dimension because the minimiser does too: for n = 6
    // the box is -36 to 36 and the largest coordinate of the optimum is 12.
    double edge = static_cast<double>(n_ * n_);
    return uniform_real(n_, -edge, edge);
}

std::optional<Optimum<Reals>> Trid::optimum() const {
    std::vector<double> point(static_cast<std::size_t>(n_));
    // Coordinate i is i (n + 1 - i), worked out in integers before the conversion. For n = 6 this
    // gives 6, 10, 12, 12, 10, 6.
    for (std::uint64_t i = 1; i <= n_; ++i) point[i - 1] = static_cast<double>(i * (n_ + 1 - i));
    double n = static_cast<double>(n_);
    Optimum<Reals> o;
    o.solutions.push_back(Reals{std::move(point)});
    // The closed form -n (n + 4)(n - 1) / 6, which is -50 for n = 6.
    o.value = ((n - 1.0) * ((4.0 + n) * n)) / -6.0;
    o.proven = true;
    return o;
}

// ---- Powell

void Powell::check(std::uint64_t n) {
    // Genes are consumed in blocks of four. The first test also rejects 0, which the remainder
    // alone would let through.
    if (n < 4 || n % 4 != 0) internal_error(fmt::format("Powell needs a positive multiple of 4 dimensions, got {}", n));
}

double Powell::evaluate(const Reals& genome) const {
    const auto& x = genome.genes;
    double f = -0.0;
    // The bound k + 4 admits only whole blocks, so a genome with leftover genes has them ignored,
    // not read past the end.
    for (std::size_t k = 0; k + 4 <= x.size(); k += 4) {
        double a = x[k], b = x[k + 1], c = x[k + 2], d = x[k + 3];
        double p = b * 10.0 + a, q = b - (c + c), r = c - d, s = a - d;
        // The four parts are (a + 10b)^2, 5(c - d)^2, (b - 2c)^4 and 10(a - d)^4. All vanish when
        // the block is zero.
        f += ((p * p + (r * r) * 5.0) + (q * q) * (q * q)) + ((s * s) * (s * s)) * 10.0;
    }
    return f;
}

double Powell::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto g = gradient_buffer(extras, genome.size());
    const auto& x = genome.genes;
    for (std::size_t k = 0; k + 4 <= g.size(); k += 4) {
        double a = x[k], b = x[k + 1], c = x[k + 2], d = x[k + 3];
        double p = b * 10.0 + a, q = b - (c + c), r = c - d, s = a - d;
        double q3 = (q * q) * q, s3 = (s * s) * s;
        // Each gene occurs in two of the four parts, so each entry has two summands. The signs
        // follow from c entering q as -2c, and d entering r and s negatively.
        g[k] = (p + p) + s3 * 40.0;
        g[k + 1] = p * 20.0 + q3 * 4.0;
        g[k + 2] = r * 10.0 + q3 * -8.0;
        g[k + 3] = r * -10.0 - s3 * 40.0;
    }
    return evaluate(genome);
}

// ---- Michalewicz

namespace {

struct MichalewiczPowers {
    double s, s4, s16;
    // The twentieth power as 16 + 4. Keeping the product in one place gives the value and the
    // minimiser search the same rounding.
    double s20() const { return s16 * s4; }
};

// sin(i x^2 / pi) and the powers the value and gradient share.
MichalewiczPowers michalewicz_powers(double i, double x) {
    double s = math::sin(((i * x) * x) / kPi);
    double s2 = s * s, s4 = s2 * s2, s8 = s4 * s4, s16 = s8 * s8;
    return {s, s4, s16};
}

// Both evaluate() and optimum() go through here, so the reported optimum value equals an
// evaluation of the reported point.
double michalewicz_value(const std::vector<double>& x) {
    double v = -0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        auto pw = michalewicz_powers(static_cast<double>(i + 1), x[i]);
        v = v - pw.s20() * math::sin(x[i]);
    }
    return v;
}

}  // namespace

double Michalewicz::evaluate(const Reals& genome) const { return michalewicz_value(genome.genes); }

double Michalewicz::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto g = gradient_buffer(extras, genome.size());
    for (std::size_t k = 0; k < g.size(); ++k) {
        double i = static_cast<double>(k + 1), x = genome.genes[k];
        double u = ((i * x) * x) / kPi;
        double s = math::sin(u), c = math::cos(u);
        double s2 = s * s, s4 = s2 * s2, s8 = s4 * s4, s16 = s8 * s8;
        double s3 = s * s2, s19 = s16 * s3;
        // Half of the inner part of the derivative: 20 sin(x) s^19 c, still to be multiplied by
        // the 2 i x / pi that comes from differentiating u.
        double w = ((math::sin(x) * 20.0) * s19) * c;
        // Product rule: the first part differentiates sin(x), the second the twentieth power. Both
        // are negative because the value subtracts its terms.
        g[k] = ((-math::cos(x)) * s19) * s - (((w + w) * i) * x) / kPi;
    }
    return evaluate(genome);
}

std::optional<Optimum<Reals>> Michalewicz::optimum() const {
    std::vector<double> point(static_cast<std::size_t>(n_));
    // A search per gene: millions of genes take a while, and a stopped
    // optimum is no optimum.
    for (std::size_t j = 0; j < point.size(); ++j) {
        // Checked before each gene's search, so a stop request is noticed between genes and a
        // half-filled point is never returned.
        if (interrupt::stop_requested_at(j)) return std::nullopt;
        point[j] = michalewicz_minimizer(j);
    }
    Optimum<Reals> o;
    // The value has to be computed before the point is moved into the solution on the next line.
    o.value = michalewicz_value(point);
    o.solutions.push_back(Reals{std::move(point)});
    o.proven = true;
    return o;
}

// Finds the minimising coordinate of gene j, counted from 0. The function is a sum of terms of one
// gene each, so every gene can be solved alone. The range 0 to pi splits into t = j + 1 lobes
// between zeros of the inner sine; the search starts near pi/2, walks outwards both ways and stops
// where no further lobe can win.
double michalewicz_minimizer(std::uint64_t j) {
    constexpr double kHalfPi = 1.5707963267948966;
    constexpr double kGolden = 0.6180339887498949;
    const double t = static_cast<double>(j + 1);
    auto phi = [t](double x) { return (-math::sin(x)) * michalewicz_powers(t, x).s20(); };
    // Lobe k begins where t x^2 / pi equals k pi, that is at x = pi sqrt(k / t). Its end is the
    // start of lobe k + 1, and lobe j ends at pi.
    auto lo = [t](std::uint64_t k) { return std::sqrt(static_cast<double>(k) / t) * kPi; };
    auto hi = [t](std::uint64_t k) { return std::sqrt(static_cast<double>(k + 1) / t) * kPi; };

    // sin(t x^2/pi)^20 is unimodal on each lobe, so a golden-section search
    // finds the lobe's minimum of phi wherever sin x is monotone or peaks.
    auto golden = [&](std::uint64_t k) {
        double a = lo(k), b = hi(k);
        // Places two probes so that shrinking the interval turns one of them into a probe of the
        // next, smaller interval. Each step then costs one new evaluation of phi. On the interval
        // 0 to 1 the probes are 0.382 and 0.618.
        double d = (b - a) * kGolden;
        double x1 = b - d, x2 = a + d;
        double y1 = phi(x1), y2 = phi(x2);
        for (int step = 0; step < 200; ++step) {
            // Stops once the interval is as narrow as doubles near b can resolve. The fixed number
            // of steps ends the loop even if rounding keeps the interval from shrinking that far.
            if (std::max(std::fabs(b), 1.0) * 2.220446049250313e-16 >= b - a) break;
            // The left probe is no worse, so the minimum lies left of x2. In the example the
            // interval becomes 0 to 0.618, the old probe at 0.382 becomes x2, and the new x1 is
            // 0.236. The saved values must move in this order, or the probe would be overwritten
            // before it is reused.
            if (y2 >= y1) {
                b = x2;
                x2 = x1;
                y2 = y1;
                x1 = (b - a) * -kGolden + b;
                y1 = phi(x1);
            } else {
                a = x1;
                x1 = x2;
                y1 = y2;
                x2 = (b - a) * kGolden + a;
                y2 = phi(x2);
            }
        }
        // Returns the better probe; equal values give x1.
        return !(y1 <= y2) ? x2 : x1;
    };

    // Start in the lobe holding pi/2, where -sin x is lowest: the first lobe
    // below j whose upper end reaches pi/2, or lobe j. The upper ends grow
    // with k (each operation rounds monotonically), so a bisection finds
    // the lobe a walk from 0 would, in log j steps instead of j/4.
    std::uint64_t k0 = 0;
    // For j = 9 the lobes end at pi sqrt((k + 1) / 10). The middle falls on 4, 2 and 1; the ends
    // of 4 and 2 reach pi/2 and that of 1 does not, so k0 becomes 2, the lobe from 1.405 to 1.721.
    for (std::uint64_t top = j; k0 < top;) {
        // Adding half the distance instead of halving the sum keeps large indices from
        // overflowing.
        const std::uint64_t mid = k0 + (top - k0) / 2;
        if (hi(mid) >= kHalfPi) top = mid;
        else k0 = mid + 1;
    }
    double best_x = golden(k0);
    // A first best value is needed before the walk, since visit() compares every bound with it.
    double best = phi(best_x);

    // Returns false when the lobe cannot beat the best point: -sin at the
    // lobe's ends bounds phi there, and it only worsens further out.
    auto visit = [&](std::uint64_t k) {
        double l = lo(k), h = hi(k);
        // The power of the sine is at most 1, so phi cannot fall below -sin x. In the lobe that
        // holds pi/2 the bound is -1; elsewhere sin x is largest at one of the two ends.
        double bound = (l <= kHalfPi && kHalfPi <= h) ? -1.0 : -std::max(math::sin(l), math::sin(h));
        if (!(bound < best)) return false;
        double x = golden(k);
        double v = phi(x);
        // Only a strictly better value replaces the best one, so on a tie the lobe visited first
        // is kept.
        if (v < best) {
            best = v;
            best_x = x;
        }
        return true;
    };
    // Walks down from the starting lobe. The test before the decrement ends the loop after lobe 0
    // without wrapping, and visits nothing if k0 is 0.
    for (std::uint64_t k = k0; k-- > 0;)
        if (!visit(k)) break;
    // Walks up on the other side of the starting lobe. The first lobe whose bound cannot win ends
    // this direction too.
    for (std::uint64_t k = k0 + 1; k <= j; ++k)
        if (!visit(k)) break;
    return best_x;
}

}  // namespace varnexis::problems::classic

namespace varnexis::problems::classic {

namespace detail {

// The checked way from a genome to two variables. Genes beyond the second are ignored. The reads
// below the test rely on internal_error not returning.
Pair two_genes(const Reals& genome) {
    if (genome.size() < 2)
        internal_error(fmt::format("index out of range: a function of two variables got {} genes", genome.size()));
    return {genome.genes[0], genome.genes[1]};
}

// Turns the listed points into solutions in the order given, all sharing one value. Nothing is
// evaluated, so points and value must already agree.
Optimum<Reals> planar_optimum(std::initializer_list<Pair> points, double value, bool proven) {
    Optimum<Reals> o;
    for (const auto& p : points) o.solutions.push_back(Reals{{p.x1, p.x2}});
    o.value = value;
    o.proven = proven;
    return o;
}

}  // namespace detail

namespace {

constexpr double k3Pi = 9.42477796076938;
constexpr double k4Pi = 12.566370614359172;

// Writes the two partial derivatives when a gradient is wanted.
void write_pair(const engine::extras::Extras& extras, std::size_t genes, double d1, double d2) {
    // The arguments are worked out before this call even when no gradient is wanted. Functions
    // with a costlier derivative therefore test extras.gradient first. Only the first two entries
    // are set, however many genes there are.
    auto g = gradient_buffer(extras, genes);
    if (g.empty()) return;
    g[0] = d1;
    g[1] = d2;
}

}  // namespace

// ---- Beale

std::optional<Optimum<Reals>> Beale::optimum() const { return detail::planar_optimum({{3, 0.5}}, 0); }

double Beale::evaluate(const Reals& genome) const {
    auto [x, y] = detail::two_genes(genome);
    // The three residuals are 1.5 - x + xy, 2.25 - x + xy^2 and 2.625 - x + xy^3. At (3, 0.5) each
    // is 0.
    double a = (1.5 - x) + x * y, b = (x * y) * y + (2.25 - x), c = ((y * y) * y) * x + (2.625 - x);
    return (a * a + b * b) + c * c;
}

double Beale::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto [x, y] = detail::two_genes(genome);
    if (extras.gradient) {
        double a = (1.5 - x) + x * y, b = (x * y) * y + (2.25 - x), c = ((y * y) * y) * x + (2.625 - x);
        // e is half the derivative with respect to x, each residual times its own slope; it is
        // doubled when written. The second entry is 2x (a + 2by + 3cy^2).
        double e = (((y * y) * y) - 1.0) * c + ((y * y - 1.0) * b + (y - 1.0) * a);
        write_pair(extras, genome.size(), e + e, (x + x) * ((((c * 3.0) * y) * y) + ((b + b) * y + a)));
    }
    return evaluate(genome);
}

// ---- Booth

std::optional<Optimum<Reals>> Booth::optimum() const { return detail::planar_optimum({{1, 3}}, 0); }

double Booth::evaluate(const Reals& genome) const {
    auto [x1, x2] = detail::two_genes(genome);
    // The two linear residuals are both 0 at (1, 3): 1 + 6 - 7 and 2 + 3 - 5.
    double a = (x1 + (x2 + x2)) - 7.0, b = ((x1 + x1) + x2) - 5.0;
    return a * a + b * b;
}

double Booth::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto [x1, x2] = detail::two_genes(genome);
    double a = (x1 + (x2 + x2)) - 7.0, b = ((x1 + x1) + x2) - 5.0;
    // Each variable has slope 1 in one residual and 2 in the other, which gives the factors 2 and
    // 4 after squaring.
    write_pair(extras, genome.size(), b * 4.0 + (a + a), a * 4.0 + (b + b));
    return evaluate(genome);
}

// ---- Branin

namespace {
constexpr double kBraninB = 0.12918450914398066;  // 5.1 / (4 pi^2)
constexpr double kBraninC = 1.5915494309189535;   // 5 / pi
constexpr double kBraninS = 9.602112642270262;    // 10 (1 - 1 / (8 pi))
// The squared part of the function, shared by value and gradient: x2 minus a parabola in x1.
double branin_u(double x1, double x2) { return (x1 * kBraninC + ((-kBraninB * x1) * x1 + x2)) - 6.0; }
}  // namespace

std::optional<Optimum<Reals>> Branin::optimum() const {
    // At all three points cos(x1) is -1 and u is 0 up to rounding, so the value is 10 - 9.6021 =
    // 0.3979.
    return detail::planar_optimum({{-kPi, 12.275}, {kPi, 2.275}, {k3Pi, 2.475}}, 0.3978873577297384);
}

double Branin::evaluate(const Reals& genome) const {
    auto [x1, x2] = detail::two_genes(genome);
    double u = branin_u(x1, x2);
    return (math::cos(x1) * kBraninS + u * u) + 10.0;
}

double Branin::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto [x1, x2] = detail::two_genes(genome);
    double u = branin_u(x1, x2);
    // The factor 0.2583690182879613 is twice kBraninB, from differentiating the x1^2 term of u.
    // Both have to change together.
    write_pair(extras, genome.size(), (x1 * -0.2583690182879613 + kBraninC) * (u + u) + math::sin(x1) * -kBraninS,
               u + u);
    return evaluate(genome);
}

// ---- Bohachevsky

namespace {
// The bowl x1^2 + 2 x2^2 that all three functions share; they differ only in the cosine part.
double bohachevsky_s(double x1, double x2) { return (x2 + x2) * x2 + x1 * x1; }
// Amplitude times frequency of the cosine terms, as the gradients need it: 0.3 * 3 pi here, then
// 0.4 * 4 pi and 0.3 * 4 pi.
constexpr double k03x3Pi = 2.827433388230814;
constexpr double k04x4Pi = 5.026548245743669;
constexpr double k03x4Pi = 3.7699111843077517;
}  // namespace

std::optional<Optimum<Reals>> Bohachevsky1::optimum() const { return detail::planar_optimum({{0, 0}}, 0); }
std::optional<Optimum<Reals>> Bohachevsky2::optimum() const { return detail::planar_optimum({{0, 0}}, 0); }
std::optional<Optimum<Reals>> Bohachevsky3::optimum() const { return detail::planar_optimum({{0, 0}}, 0); }

double Bohachevsky1::evaluate(const Reals& genome) const {
    auto [x1, x2] = detail::two_genes(genome);
    double s = bohachevsky_s(x1, x2);
    // The constant 0.7 offsets the cosine amplitudes 0.3 and 0.4, which puts the minimum at the
    // origin at 0.
    return ((s + math::cos(x1 * k3Pi) * -0.3) + math::cos(x2 * k4Pi) * -0.4) + 0.7;
}

double Bohachevsky1::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto [x1, x2] = detail::two_genes(genome);
    write_pair(extras, genome.size(), (x1 + x1) + math::sin(x1 * k3Pi) * k03x3Pi,
               x2 * 4.0 + math::sin(x2 * k4Pi) * k04x4Pi);
    return evaluate(genome);
}

double Bohachevsky2::evaluate(const Reals& genome) const {
    auto [x1, x2] = detail::two_genes(genome);
    double s = bohachevsky_s(x1, x2);
    // Here the cosines are multiplied and not added, so one amplitude of 0.3 and one offset of 0.3
    // are enough.
    return (s - math::cos(x2 * k4Pi) * (math::cos(x1 * k3Pi) * 0.3)) + 0.3;
}

double Bohachevsky2::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto [x1, x2] = detail::two_genes(genome);
    double s1 = math::sin(x1 * k3Pi), c1 = math::cos(x1 * k3Pi);
    double s2 = math::sin(x2 * k4Pi), c2 = math::cos(x2 * k4Pi);
    write_pair(extras, genome.size(), (x1 + x1) + (s1 * k03x3Pi) * c2, x2 * 4.0 + (c1 * k03x4Pi) * s2);
    return evaluate(genome);
}

double Bohachevsky3::evaluate(const Reals& genome) const {
    auto [x1, x2] = detail::two_genes(genome);
    // A single cosine of the combined angle. Both derivatives therefore share sin(z) and differ
    // only in the factor 3 pi or 4 pi.
    double z = x2 * k4Pi + x1 * k3Pi;
    return (bohachevsky_s(x1, x2) - math::cos(z) * 0.3) + 0.3;
}

double Bohachevsky3::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto [x1, x2] = detail::two_genes(genome);
    double z = x2 * k4Pi + x1 * k3Pi;
    write_pair(extras, genome.size(), x1 * 2.0 + math::sin(z) * k03x3Pi, x2 * 4.0 + math::sin(z) * k03x4Pi);
    return evaluate(genome);
}

// ---- Easom

std::optional<Optimum<Reals>> Easom::optimum() const { return detail::planar_optimum({{kPi, kPi}}, -1); }

double Easom::evaluate(const Reals& genome) const {
    auto [x1, x2] = detail::two_genes(genome);
    double y1 = x1 - kPi, y2 = x2 - kPi;
    double s = y1 * y1 + y2 * y2;
    // The exponential is 1 at (pi, pi) and fades quickly with distance, so far from the minimum
    // the surface is practically flat at 0.
    return math::exp(-s) * (math::cos(x2) * -math::cos(x1));
}

double Easom::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto [x1, x2] = detail::two_genes(genome);
    if (extras.gradient) {
        double y1 = x1 - kPi, y2 = x2 - kPi;
        double e = math::exp(-(y1 * y1 + y2 * y2));
        double c1 = math::cos(x1), c2 = math::cos(x2);
        // Each entry has one part from the exponential, with factor 2y, and one from the cosine of
        // its own variable. Both keep the common factor e.
        write_pair(extras, genome.size(), (((y1 + y1) * c1) * c2 + math::sin(x1) * c2) * e,
                   (((y2 + y2) * c1) * c2 + math::sin(x2) * c1) * e);
    }
    return evaluate(genome);
}

// ---- Eggholder

std::optional<Optimum<Reals>> Eggholder::optimum() const {
    // The first coordinate is 512. The false marks the point as best known and not as proven.
    return detail::planar_optimum({{512, 404.2318051137578}}, -959.6406627208509, false);
}

double Eggholder::evaluate(const Reals& genome) const {
    auto [x1, x2] = detail::two_genes(genome);
    // The first sine uses x2 + x1 / 2 + 47 and the second x1 - (x2 + 47). The absolute values keep
    // both square roots defined for every input.
    double w = x2 + 47.0, u = 0.5 * x1 + x2;
    return math::sin(std::sqrt(std::fabs(-47.0 - u))) * -w - math::sin(std::sqrt(std::fabs(x1 - w))) * x1;
}

// ---- GoldsteinPrice

namespace {
// The intermediate values of the product A * B, with A = 1 + u^2 p and B = 30 + v^2 q. The fields
// a and b are the squares of u and v.
struct GoldsteinPriceParts {
    double u, a, p, A, v, b, q, B;
};
// Fills the parts in dependency order. At (0, -1) u is 0, so A is 1; v is 3 and q is -3, so B is
// 30 - 27 = 3 and the product is 3.
GoldsteinPriceParts goldstein_price(double x1, double x2) {
    GoldsteinPriceParts t;
    t.u = (x1 + x2) + 1.0;
    t.a = t.u * t.u;
    t.p = ((((19.0 - 14.0 * x1) + (3.0 * x1) * x1) - 14.0 * x2) + (6.0 * x1) * x2) + (3.0 * x2) * x2;
    t.A = t.a * t.p + 1.0;
    t.v = (x1 + x1) - 3.0 * x2;
    t.b = t.v * t.v;
    t.q = ((((18.0 - 32.0 * x1) + (12.0 * x1) * x1) + 48.0 * x2) + (-36.0 * x1) * x2) + (27.0 * x2) * x2;
    t.B = t.b * t.q + 30.0;
    return t;
}
}  // namespace

std::optional<Optimum<Reals>> GoldsteinPrice::optimum() const { return detail::planar_optimum({{0, -1}}, 3); }

double GoldsteinPrice::evaluate(const Reals& genome) const {
    auto [x1, x2] = detail::two_genes(genome);
    auto t = goldstein_price(x1, x2);
    return t.B * t.A;
}

double GoldsteinPrice::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto [x1, x2] = detail::two_genes(genome);
    auto t = goldstein_price(x1, x2);
    // The derivative of A. The variables enter u and p symmetrically, so one number serves both
    // entries.
    double da = ((6.0 * x1 - 14.0) + 6.0 * x2) * t.a + (t.u + t.u) * t.p;  // the same for both variables
    // The derivatives of B differ because v has slope 2 in x1 and -3 in x2, which gives the
    // factors 4v and -6v.
    double bx = ((24.0 * x1 - 32.0) - 36.0 * x2) * t.b + (4.0 * t.v) * t.q;
    double by = (54.0 * x2 + (48.0 - 36.0 * x1)) * t.b - (t.v * 6.0) * t.q;
    write_pair(extras, genome.size(), bx * t.A + t.B * da, by * t.A + t.B * da);
    return evaluate(genome);
}

// ---- Himmelblau

std::optional<Optimum<Reals>> Himmelblau::optimum() const {
    // All four points are zeros of both residuals. At (3, 2) they are 9 + 2 - 11 and 4 + 3 - 7;
    // the other three are rounded to double.
    return detail::planar_optimum({{3, 2},
                                   {-2.805118086952745, 3.131312518250573},
                                   {-3.779310253377747, -3.2831859912861696},
                                   {3.5844283403304917, -1.8481265269644036}},
                                  0);
}

double Himmelblau::evaluate(const Reals& genome) const {
    auto [x1, x2] = detail::two_genes(genome);
    double a = (x1 * x1 + x2) - 11.0, b = (x2 * x2 + x1) - 7.0;
    return a * a + b * b;
}

double Himmelblau::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto [x1, x2] = detail::two_genes(genome);
    double a = (x1 * x1 + x2) - 11.0, b = (x2 * x2 + x1) - 7.0;
    // Each variable is squared in one residual and linear in the other, hence the factors 4x and
    // 2.
    write_pair(extras, genome.size(), (b + b) + (4.0 * x1) * a, (a + a) + (4.0 * x2) * b);
    return evaluate(genome);
}

// ---- Matyas

std::optional<Optimum<Reals>> Matyas::optimum() const { return detail::planar_optimum({{0, 0}}, 0); }

double Matyas::evaluate(const Reals& genome) const {
    auto [x1, x2] = detail::two_genes(genome);
    return (x1 * -0.48) * x2 + (x1 * x1 + x2 * x2) * 0.26;
}

double Matyas::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto [x1, x2] = detail::two_genes(genome);
    // The factor 0.52 is twice the 0.26 of the value; the mixed term contributes 0.48 times the
    // other variable.
    write_pair(extras, genome.size(), 0.52 * x1 - 0.48 * x2, 0.52 * x2 - 0.48 * x1);
    return evaluate(genome);
}

// ---- SchafferF6

std::optional<Optimum<Reals>> SchafferF6::optimum() const { return detail::planar_optimum({{0, 0}}, 0); }

double SchafferF6::evaluate(const Reals& genome) const {
    auto [x1, x2] = detail::two_genes(genome);
    double r2 = x1 * x1 + x2 * x2;
    double sr = math::sin(std::sqrt(r2));
    double d1 = 0.001 * r2 + 1.0;
    // At the origin the quotient is -0.5 / 1, and adding 0.5 gives 0.
    return (sr * sr - 0.5) / (d1 * d1) + 0.5;
}

double SchafferF6::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto [x1, x2] = detail::two_genes(genome);
    if (extras.gradient) {
        double r2 = x1 * x1 + x2 * x2, r = std::sqrt(r2);
        double sr = math::sin(r);
        double d1 = 0.001 * r2 + 1.0, d = d1 * d1, n = sr * sr - 0.5;
        // sin(2r)/r tends to 2 at the origin.
        double h = r2 > 0 ? (math::cos(r) * (sr + sr)) / r : 2.0;
        // The value depends on the radius alone, so both derivatives are their coordinate times
        // this one factor: the first part differentiates the divisor, the second the squared sine.
        double k = (d1 * (n * -0.004)) / (d * d) + h / d;
        write_pair(extras, genome.size(), x1 * k, x2 * k);
    }
    return evaluate(genome);
}

// ---- SixHumpCamel

std::optional<Optimum<Reals>> SixHumpCamel::optimum() const {
    // Changing the sign of both variables leaves the function as it is, so the minima come as a
    // mirrored pair.
    return detail::planar_optimum(
        {{0.08984201310031806, -0.7126564030207396}, {-0.08984201310031806, 0.7126564030207396}},
        -1.0316284534898774);
}

double SixHumpCamel::evaluate(const Reals& genome) const {
    auto [x1, x2] = detail::two_genes(genome);
    double s = x1 * x1;
    // In powers this is 4 x1^2 - 2.1 x1^4 + x1^6 / 3 + x1 x2 - 4 x2^2 + 4 x2^4, nested to reuse s.
    return ((((4.0 * x2) * x2 - 4.0) * x2) * x2) + (x1 * x2 + ((s * s) / 3.0 + (4.0 - 2.1 * s)) * s);
}

double SixHumpCamel::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto [x1, x2] = detail::two_genes(genome);
    double s = x1 * x1, t = (s * s) * x1;
    write_pair(extras, genome.size(), ((t + t) + ((x1 * s) * -8.4 + 8.0 * x1)) + x2,
               (x1 - 8.0 * x2) + ((x2 * x2) * x2) * 16.0);
    return evaluate(genome);
}

// ---- ThreeHumpCamel

std::optional<Optimum<Reals>> ThreeHumpCamel::optimum() const { return detail::planar_optimum({{0, 0}}, 0); }

double ThreeHumpCamel::evaluate(const Reals& genome) const {
    auto [x1, x2] = detail::two_genes(genome);
    double s = x1 * x1;
    // The same pattern as the six-hump function, but x2 enters only through its square and the
    // mixed term.
    return (((s * s) / 6.0 + (2.0 - 1.05 * s)) * s + x1 * x2) + x2 * x2;
}

double ThreeHumpCamel::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    auto [x1, x2] = detail::two_genes(genome);
    double s = x1 * x1;
    write_pair(extras, genome.size(), ((s * s) * x1 + ((x1 * s) * -4.2 + 4.0 * x1)) + x2, (x2 + x2) + x1);
    return evaluate(genome);
}

}  // namespace varnexis::problems::classic

namespace varnexis::problems::classic {

// Has to run before any gene is indexed, because the loops below use fixed counts and not the
// genome's size. Extra genes are accepted and ignored.
void detail::need_genes(const Reals& genome, std::size_t n) {
    if (genome.size() < n)
        internal_error(fmt::format("index out of range: a function of {} variables got {} genes", n, genome.size()));
}

namespace {

// One row per term. Shekel5, Shekel7 and Shekel10 use the first 5, 7 or 10 rows, so reordering
// rows changes the smaller functions.
constexpr double kShekelA[10][4] = {{4, 4, 4, 4}, {1, 1, 1, 1}, {8, 8, 8, 8}, {6, 6, 6, 6}, {3, 7, 3, 7},
                                    {2, 9, 2, 9}, {5, 5, 3, 3}, {8, 1, 8, 1}, {6, 2, 6, 2}, {7, 3.6, 7, 3.6}};
// Added to the squared distance of the same row. Being positive, these keep the divisors away from
// zero, even at a row's own point.
constexpr double kShekelC[10] = {0.1, 0.2, 0.2, 0.4, 0.4, 0.6, 0.3, 0.7, 0.5, 0.5};

// The divisor of term i. At (4, 4, 4, 4) row 0 gives 0.1, so that term alone contributes 10 to the
// sum.
double shekel_s(std::size_t i, std::span<const double> x) {
    double d0 = x[0] - kShekelA[i][0], d1 = x[1] - kShekelA[i][1];
    double d2 = x[2] - kShekelA[i][2], d3 = x[3] - kShekelA[i][3];
    return (((d0 * d0 + d1 * d1) + d2 * d2) + d3 * d3) + kShekelC[i];
}

double shekel_value(std::size_t m, const Reals& genome) {
    detail::need_genes(genome, 4);
    double sum = -0.0;
    for (std::size_t i = 0; i < m; ++i) sum += 1.0 / shekel_s(i, genome.genes);
    return -sum;
}

double shekel_with(std::size_t m, const Reals& genome, const engine::extras::Extras& extras) {
    detail::need_genes(genome, 4);
    auto g = gradient_buffer(extras, genome.size());
    // The shared gradient routine checks its own sizes and adds into g; it is skipped when no
    // gradient is wanted.
    if (!g.empty()) gradients::shekel(m, genome.genes, g);
    return shekel_value(m, genome);
}

// Used by the gradient only. hartmann_value writes the same weights 1, 1.2, 3 and 3.2 into its
// sum, so both places must change together.
constexpr double kHartmannAlpha[4] = {1.0, 1.2, 3.0, 3.2};
constexpr double kHartmann3A[4][3] = {{3, 10, 30}, {0.1, 10, 35}, {3, 10, 30}, {0.1, 10, 35}};
constexpr double kHartmann3P[4][3] = {
    {0.3689, 0.117, 0.2673}, {0.4699, 0.4387, 0.747}, {0.1091, 0.8732, 0.5547}, {0.03815, 0.5743, 0.8828}};
constexpr double kHartmann6A[4][6] = {{10, 3, 17, 3.5, 1.7, 8},
                                      {0.05, 10, 17, 0.1, 8, 14},
                                      {3, 3.5, 1.7, 10, 17, 8},
                                      {17, 8, 0.05, 10, 0.1, 14}};
constexpr double kHartmann6P[4][6] = {{0.1312, 0.1696, 0.5569, 0.0124, 0.8283, 0.5886},
                                      {0.2329, 0.4135, 0.8307, 0.3736, 0.1004, 0.9991},
                                      {0.2348, 0.1451, 0.3522, 0.2883, 0.3047, 0.665},
                                      {0.4047, 0.8828, 0.8732, 0.5743, 0.1091, 0.0381}};

// One exponential term. Taking the tables as references to arrays fixes four rows and N columns at
// compile time, so tables of different widths cannot be mixed. The genome must already have been
// checked for N genes.
template <std::size_t N>
double hartmann_e(std::size_t i, const double (&a)[4][N], const double (&p)[4][N], const Reals& genome) {
    double s = -0.0;
    for (std::size_t j = 0; j < N; ++j) {
        double d = genome.genes[j] - p[i][j];
        s += (d * d) * a[i][j];
    }
    return math::exp(-s);
}

template <std::size_t N>
double hartmann_value(const double (&a)[4][N], const double (&p)[4][N], const Reals& genome) {
    detail::need_genes(genome, N);
    double e[4];
    for (std::size_t i = 0; i < 4; ++i) e[i] = hartmann_e(i, a, p, genome);
    return -(((e[0] + e[1] * 1.2) + e[2] * 3.0) + e[3] * 3.2);
}

template <std::size_t N>
double hartmann_with(const double (&a)[4][N], const double (&p)[4][N], const Reals& genome,
                     const engine::extras::Extras& extras) {
    detail::need_genes(genome, N);
    auto g = gradient_buffer(extras, genome.size());
    if (!g.empty()) {
        for (std::size_t i = 0; i < 4; ++i) {
            double e = hartmann_e(i, a, p, genome);
            // Twice the weighted exponential: the minus sign of the value and the one in the
            // exponent cancel, so the terms are added with a positive sign.
            double w = kHartmannAlpha[i] * e + kHartmannAlpha[i] * e;
            // Gathers the four rows into the same entries, which relies on the buffer starting at
            // zero.
            for (std::size_t j = 0; j < N; ++j) g[j] += (w * a[i][j]) * (genome.genes[j] - p[i][j]);
        }
    }
    return hartmann_value(a, p, genome);
}

// Paired by index with kKowalikU: entry i is the target that the fitted quotient should reach at
// that input.
constexpr double kKowalikA[11] = {0.1957, 0.1947, 0.1735, 0.16,   0.0844, 0.0627,
                                  0.0456, 0.0342, 0.0323, 0.0235, 0.0246};
constexpr double kKowalikU[11] = {0.25, 0.5, 1, 2, 4, 6, 8, 10, 12, 14, 16};

constexpr double kLangermannA[5][2] = {{3, 5}, {5, 2}, {2, 1}, {1, 4}, {7, 9}};
constexpr double kLangermannC[5] = {1, 2, 5, 2, 3};

constexpr double kFoxholeT[5] = {-32, -16, 0, 16, 32};

}  // namespace

double Shekel5::evaluate(const Reals& genome) const { return shekel_value(5, genome); }
double Shekel5::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    return shekel_with(5, genome, extras);
}
double Shekel7::evaluate(const Reals& genome) const { return shekel_value(7, genome); }
double Shekel7::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    return shekel_with(7, genome, extras);
}
double Shekel10::evaluate(const Reals& genome) const { return shekel_value(10, genome); }
double Shekel10::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    return shekel_with(10, genome, extras);
}

double Hartmann3::evaluate(const Reals& genome) const { return hartmann_value(kHartmann3A, kHartmann3P, genome); }
double Hartmann3::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    return hartmann_with(kHartmann3A, kHartmann3P, genome, extras);
}
double Hartmann6::evaluate(const Reals& genome) const { return hartmann_value(kHartmann6A, kHartmann6P, genome); }
double Hartmann6::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    return hartmann_with(kHartmann6A, kHartmann6P, genome, extras);
}

double Kowalik::evaluate(const Reals& genome) const {
    detail::need_genes(genome, 4);
    const auto& x = genome.genes;
    double f = -0.0;
    for (std::size_t i = 0; i < 11; ++i) {
        double b = 1.0 / kKowalikU[i], b2 = b * b;
        double n = x[1] * b + b2, d = (x[2] * b + b2) + x[3];
        // The residual against x0 (b^2 + x1 b) / (b^2 + x2 b + x3), where b is the reciprocal of
        // the table entry. The value is the sum of the squared residuals.
        double r = kKowalikA[i] - (x[0] * n) / d;
        f += r * r;
    }
    return f;
}

double Kowalik::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    detail::need_genes(genome, 4);
    auto g = gradient_buffer(extras, genome.size());
    const auto& x = genome.genes;
    if (!g.empty()) {
        for (std::size_t i = 0; i < 11; ++i) {
            double b = 1.0 / kKowalikU[i], b2 = b * b;
            double n = x[1] * b + b2, d = (x[2] * b + b2) + x[3];
            double r = kKowalikA[i] - (x[0] * n) / d;
            double e = r * -2.0;
            // The shared part of the two derivatives that go through the divisor d. The third gene
            // enters d times b and the fourth directly, hence b * z and z.
            double z = ((-(x[0] * n)) / (d * d)) * e;
            g[0] += (e * n) / d;
            g[1] += (b * (x[0] * e)) / d;
            g[2] += b * z;
            g[3] += z;
        }
    }
    return evaluate(genome);
}

double Langermann::evaluate(const Reals& genome) const {
    detail::need_genes(genome, 2);
    const auto& x = genome.genes;
    double f = -0.0;
    for (std::size_t i = 0; i < 5; ++i) {
        double d0 = x[0] - kLangermannA[i][0], d1 = x[1] - kLangermannA[i][1];
        double s = d0 * d0 + d1 * d1;
        // Each centre adds a cosine wave in the squared distance, damped by exp(-s / pi) and
        // scaled by its weight; at the centre itself the term equals the weight.
        f += math::cos(s * kPi) * (kLangermannC[i] * math::exp(s / -kPi));
    }
    return f;
}

double Langermann::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    detail::need_genes(genome, 2);
    auto g = gradient_buffer(extras, genome.size());
    const auto& x = genome.genes;
    if (!g.empty()) {
        for (std::size_t i = 0; i < 5; ++i) {
            double d0 = x[0] - kLangermannA[i][0], d1 = x[1] - kLangermannA[i][1];
            double s = d0 * d0 + d1 * d1;
            double e = math::exp(s / -kPi);
            // The bracket left by differentiating cosine times exponential with respect to s. Its
            // minus sign and the 2 from the squared distance go into k.
            double h = math::sin(s * kPi) * kPi + math::cos(s * kPi) / kPi;
            double k = ((-kLangermannC[i] * e) * h) * 2.0;
            g[0] += k * d0;
            g[1] += k * d1;
        }
    }
    return evaluate(genome);
}

namespace {
double pow6(double y) { return ((y * y) * (y * y)) * (y * y); }
double foxholes_sum(const Reals& genome) {
    double s = 0.002;
    for (std::size_t j = 0; j < 25; ++j) {
        // The remainder and the quotient by 5 walk through all 25 pairs of table entries. For j =
        // 7 the centre is (0, -16) and the added constant is 8.
        double y1 = genome.genes[0] - kFoxholeT[j % 5], y2 = genome.genes[1] - kFoxholeT[j / 5];
        // The constant j + 1 is at least 1, so no divisor can be zero. It is also smallest for j =
        // 0, which makes the hole at (-32, -32) the deepest.
        s += 1.0 / ((static_cast<double>(j + 1) + pow6(y1)) + pow6(y2));
    }
    return s;
}
}  // namespace

double ShekelFoxholes::evaluate(const Reals& genome) const {
    detail::need_genes(genome, 2);
    return 1.0 / foxholes_sum(genome);
}

double ShekelFoxholes::evaluate_with(const Reals& genome, const engine::extras::Extras& extras) const {
    detail::need_genes(genome, 2);
    auto g = gradient_buffer(extras, genome.size());
    if (!g.empty()) {
        // Summed in locals and assigned at the end, so this gradient does not depend on what the
        // buffer held.
        double g1 = 0.0, g2 = 0.0;
        for (std::size_t j = 0; j < 25; ++j) {
            double y1 = genome.genes[0] - kFoxholeT[j % 5], y2 = genome.genes[1] - kFoxholeT[j / 5];
            double q = (static_cast<double>(j + 1) + pow6(y1)) + pow6(y2);
            double w = 6.0 / (q * q);
            g1 = g1 - w * (y1 * ((y1 * y1) * (y1 * y1)));
            g2 = g2 - w * (y2 * ((y2 * y2) * (y2 * y2)));
        }
        double s = foxholes_sum(genome);
        // The value is 1 / s, so the derivative of the sum is multiplied by -1 / s^2. The sums
        // above are negative multiples of y^5, so the two signs cancel.
        double scale = -1.0 / (s * s);
        g[0] = g1 * scale;
        g[1] = g2 * scale;
    }
    return evaluate(genome);
}

}  // namespace varnexis::problems::classic

namespace varnexis::problems::gradients {

// Adds the gradient of the first m Shekel terms to what the span already holds, so a caller that
// wants the gradient alone must clear it first. The test covers the ten table rows and the four
// entries read and written per row.
void shekel(std::size_t m, std::span<const double> genes, std::span<double> gradient) {
    if (m > 10 || genes.size() < 4 || gradient.size() < 4)
        internal_error(fmt::format("index out of range: Shekel rows {}, genes {}, gradient entries {}", m,
                                   genes.size(), gradient.size()));
    for (std::size_t i = 0; i < m; ++i) {
        double s = classic::shekel_s(i, genes);
        // Differentiating -1 / s gives +1 / s^2 times the derivative of s, which is twice the
        // distance in each coordinate.
        double w = 1.0 / (s * s);
        for (std::size_t k = 0; k < 4; ++k) {
            double d = genes[k] - classic::kShekelA[i][k];
            gradient[k] += (d + d) * w;
        }
    }
}

}  // namespace varnexis::problems::gradients
