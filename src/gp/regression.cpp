/*
 * Turns expression trees over real functions into predictions and error scores against sampled
 * data. Math gives an operation its arity, names and column arithmetic, and primitives() combines
 * chosen operations and variable names into the set that trees are built from. The Sample and
 * Dataset factories check shapes up front, and the scoring loops rely on that when they index
 * columns. Scoring runs a tree over a sample's columns through with_values, fits an intercept and
 * slope with scaling_of, then measures the distance to the targets with error_of. The fit comes
 * from the training sample even when another sample is scored, so error and predict evaluate the
 * tree twice.
 */
#include "gp/regression.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "float_text.hpp"
#include "math.hpp"

namespace varnexis::gp::regression {
namespace {

// One row of facts about an operation; arity is the number of argument columns that apply_columns
// requires.
struct Entry {
    std::string_view variant;
    std::string_view set_name;
    std::size_t arity;
};

// Indexed by the numeric value of Math::Kind, so the rows must stay in the order of that enum. A
// swapped row would compile and give an operation another one's arity and names. Variable must
// stay last, because from_set_name leaves out the final row.
constexpr std::array<Entry, Math::kVariants> kTable{{
    {"Add", "add", 2},       {"Sub", "sub", 2},
    {"Mul", "mul", 2},       {"Div", "div", 2},
    {"Aq", "aq", 2},         {"Neg", "neg", 1},
    {"Inv", "inv", 1},       {"Square", "square", 1},
    {"Cube", "cube", 1},     {"Sin", "sin", 1},
    {"Cos", "cos", 1},       {"Exp", "exp", 1},
    {"Log", "log", 1},       {"Sqrt", "sqrt", 1},
    {"Tanh", "tanh", 1},     {"Abs", "abs", 1},
    {"ProtectedDiv", "pdiv", 2}, {"ProtectedLog", "plog", 1},
    {"ProtectedSqrt", "psqrt", 1}, {"Variable", "", 0},
}};

// Stops at the shorter of the two columns, so a length mismatch leaves the tail of out unwritten
// rather than reading past the argument.
template <class F>
void unary(std::span<const std::span<const double>> args, std::span<double> out, F f) {
    auto a = args[0];
    const std::size_t n = std::min(out.size(), a.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i]);
}

template <class F>
void binary(std::span<const std::span<const double>> args, std::span<double> out, F f) {
    auto a = args[0], b = args[1];
    const std::size_t n = std::min({out.size(), a.size(), b.size()});
    for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i], b[i]);
}

// Two values per step for the operations that are single IEEE operations:
// each lane is rounded exactly as the scalar operation would round it, so the
// bits are those of `unary` and `binary`. The output column is never one of
// the arguments, which the compiler cannot see by itself.
using Pair = double __attribute__((vector_size(16)));

// memcpy lets the pair start at any double; reading through a cast pointer would demand the
// 16-byte alignment of Pair.
inline Pair load_pair(const double* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_pair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

// f must accept both a Pair and a plain double, hence the generic lambdas in apply_columns. With n
// = 5 the first loop handles indices 0-1 and 2-3, and the second handles index 4 alone.
template <class F>
void unary_pairs(std::span<const std::span<const double>> args, std::span<double> out, F f) {
    const double* a = args[0].data();
    double* o = out.data();
    const std::size_t n = std::min(out.size(), args[0].size());
    std::size_t i = 0;
    // Written as i + 2 <= n because n - 2 would wrap around for n below 2, the sizes being
    // unsigned.
    for (; i + 2 <= n; i += 2) store_pair(o + i, f(load_pair(a + i)));
    for (; i < n; ++i) o[i] = f(a[i]);
}

template <class F>
void binary_pairs(std::span<const std::span<const double>> args, std::span<double> out, F f) {
    const double* a = args[0].data();
    const double* b = args[1].data();
    double* o = out.data();
    const std::size_t n = std::min({out.size(), args[0].size(), args[1].size()});
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) store_pair(o + i, f(load_pair(a + i), load_pair(b + i)));
    for (; i < n; ++i) o[i] = f(a[i], b[i]);
}

Error bad(std::string_view setting, std::string reason) { return Error::invalid_setting(setting, std::move(reason)); }

}  // namespace

std::size_t Math::arity() const noexcept { return kTable[static_cast<std::size_t>(kind_)].arity; }
std::string_view Math::set_name() const noexcept { return kTable[static_cast<std::size_t>(kind_)].set_name; }
std::string_view Math::variant_name() const noexcept { return kTable[static_cast<std::size_t>(kind_)].variant; }

// Linear search that stops before the last row, Variable: a variable needs an index, which a set
// name can't supply.
std::optional<Math> Math::from_set_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i + 1 < kTable.size(); ++i)
        if (kTable[i].set_name == name) return Math(static_cast<Kind>(i));
    return std::nullopt;
}

// Computes one operation over whole columns. Domain errors aren't trapped here: Div by zero or Log
// of a negative number yields an infinity or NaN, which scaling_of later turns into "no result"
// for the tree.
void Math::apply_columns(const Math& op, std::span<const std::span<const double>> args,
                         std::span<const std::vector<double>> variables, std::span<double> out) {
    // The helpers read args[0] and args[1] unchecked, so a short argument list has to stop here.
    if (args.size() < op.arity()) internal_error("the arguments of a function");
    switch (op.kind_) {
        case Kind::Add: return binary_pairs(args, out, [](auto a, auto b) { return a + b; });
        case Kind::Sub: return binary_pairs(args, out, [](auto a, auto b) { return a - b; });
        case Kind::Mul: return binary_pairs(args, out, [](auto a, auto b) { return a * b; });
        case Kind::Div: return binary_pairs(args, out, [](auto a, auto b) { return a / b; });
        // The divisor is at least 1, so there is no pole at b = 0: a = 3, b = 0 gives 3 / sqrt(1)
        // = 3.
        case Kind::Aq: return binary(args, out, [](double a, double b) { return a / std::sqrt(b * b + 1.0); });
        case Kind::Neg: return unary_pairs(args, out, [](auto a) { return -a; });
        // The scalar 1.0 is spread over both lanes when a is a Pair.
        case Kind::Inv: return unary_pairs(args, out, [](auto a) { return 1.0 / a; });
        case Kind::Square: return unary_pairs(args, out, [](auto a) { return a * a; });
        case Kind::Cube: return unary_pairs(args, out, [](auto a) { return (a * a) * a; });
        case Kind::Sin: return unary(args, out, [](double a) { return math::sin(a); });
        case Kind::Cos: return unary(args, out, [](double a) { return math::cos(a); });
        case Kind::Exp: return unary(args, out, [](double a) { return math::exp(a); });
        case Kind::Log: return unary(args, out, [](double a) { return math::ln(a); });
        case Kind::Sqrt: return unary(args, out, [](double a) { return std::sqrt(a); });
        case Kind::Tanh: return unary(args, out, [](double a) { return math::tanh(a); });
        case Kind::Abs: return unary(args, out, [](double a) { return std::fabs(a); });
        // The comparison also matches -0.0. A NaN divisor doesn't match and passes through as NaN.
        case Kind::ProtectedDiv: return binary(args, out, [](double a, double b) { return b == 0 ? 1.0 : a / b; });
        case Kind::ProtectedLog:
            // Zero is singled out because the logarithm of its absolute value would be minus
            // infinity; a = -1 gives ln(1) = 0.
            return unary(args, out, [](double a) { return a == 0 ? 0.0 : math::ln(std::fabs(a)); });
        case Kind::ProtectedSqrt: return unary(args, out, [](double a) { return std::sqrt(std::fabs(a)); });
        case Kind::Variable: {
            // The column may be longer than out, in which case its first values are used, but a
            // shorter one can't fill it.
            if (op.index_ >= variables.size() || variables[op.index_].size() < out.size())
                internal_error("a variable of the sample");
            std::copy_n(variables[op.index_].begin(), out.size(), out.begin());
            return;
        }
    }
}

// The returned view points into the sample's own column, so it is valid only while that column
// lives unchanged. The length test comes before first(points), which requires at least that many
// values.
std::span<const double> Math::given_column(const Math& op, std::span<const std::vector<double>> variables,
                                           std::size_t points) {
    if (op.kind_ != Kind::Variable || op.index_ >= variables.size() || variables[op.index_].size() < points) return {};
    return std::span<const double>(variables[op.index_]).first(points);
}

void Math::write_json(std::string& out) const {
    if (kind_ == Kind::Variable) {
        out += "{\"Variable\":";
        out += std::to_string(index_);
        out += '}';
        return;
    }
    out += '"';
    out += variant_name();
    out += '"';
}

// The stored tag is the numeric value of the kind, so reordering Kind would change the meaning of
// records already written. The index follows for a variable alone, and read must mirror that
// layout.
void Math::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(kind_));
    if (kind_ == Kind::Variable) w.u16(index_);
}

compact::Decoded<Math> Math::read(compact::Reader& r) {
    VX_TRY(std::uint32_t k, r.variant(kVariants));
    if (static_cast<Kind>(k) != Kind::Variable) return Math(static_cast<Kind>(k));
    VX_TRY(std::uint16_t i, r.u16());
    return variable(i);
}

// ---------------------------------------------------------------------------

Result<Sample> Sample::make(std::vector<std::vector<double>> x, std::vector<double> y) {
    // The upper limit matches the 16-bit variable index: 65536 columns are numbered 0 to 65535.
    if (x.empty() || x.size() > kMaxVariables)
        return std::unexpected(bad("sample", fmt::format("1 to {} columns of variables, got {}", kMaxVariables, x.size())));
    if (y.empty()) return std::unexpected(bad("sample", "at least one point"));
    // Equal lengths let one point number index all columns and the targets alike.
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i].size() != y.size())
            return std::unexpected(
                bad("sample", fmt::format("column {} has {} values for {} targets", i, x[i].size(), y.size())));
    auto finite = [](const std::vector<double>& v) {
        return std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(d); });
    };
    // Finite data means that a non-finite score stems from the tree or from overflow, not from the
    // sample.
    if (!std::all_of(x.begin(), x.end(), finite) || !finite(y))
        return std::unexpected(bad("sample", "every value finite"));
    return Sample(std::move(x), std::move(y));
}

// Turns rows into columns and computes the targets: points {1, 2} and {3, 4} become columns {1, 3}
// and {2, 4}. The target function is called once per point, in order. An empty list gives d = 0
// and is refused by the column count check.
Result<Sample> Sample::from_points(std::span<const std::vector<double>> points,
                                   const std::function<double(std::span<const double>)>& target) {
    const std::size_t d = points.empty() ? 0 : points[0].size();
    for (std::size_t i = 0; i < points.size(); ++i)
        if (points[i].size() != d)
            return std::unexpected(
                bad("sample", fmt::format("point {} has {} values, the first {}", i, points[i].size(), d)));
    // The column count is checked before the columns are allocated.
    if (d == 0 || d > kMaxVariables)
        return std::unexpected(bad("sample", fmt::format("1 to {} columns of variables, got {}", kMaxVariables, d)));
    std::vector<std::vector<double>> x(d, std::vector<double>(points.size()));
    std::vector<double> y(points.size());
    for (std::size_t p = 0; p < points.size(); ++p) {
        for (std::size_t j = 0; j < d; ++j) x[j][p] = points[p][j];
        y[p] = target(points[p]);
    }
    // make still has to run, since neither the coordinates nor the results of target have been
    // checked for finiteness.
    return make(std::move(x), std::move(y));
}

// Both samples need the same number of variables because a tree refers to columns by index, and
// the same tree is run on either.
Result<Dataset> Dataset::with_test(Dataset dataset, Sample test) {
    if (test.variables() != dataset.training.variables())
        return std::unexpected(bad("test", fmt::format("the test sample has {} variables, the training sample {}",
                                                       test.variables(), dataset.training.variables())));
    dataset.test = std::move(test);
    return dataset;
}

// Functions take the first primitive numbers and variables follow, with variable k reading column
// k of the sample. The order of the names therefore has to match the order of the columns.
Result<PrimitiveSet<Math>> primitives(std::span<const Math> functions, std::span<const std::string> variables,
                                      std::optional<Constants> constants) {
    primitives::PrimitiveSetBuilder<Math> b;
    auto real = b.new_type("real");
    for (const Math& f : functions) {
        if (f.kind() == Math::Kind::Variable)
            return std::unexpected(bad("primitives", "a variable isn't a function: name it among the variables"));
        // All arguments share the single type, so a two-argument function gets the list {real,
        // real}.
        b.function(f.set_name(), f, std::vector<primitives::Type>(f.arity(), real), real);
    }
    // Must precede the loop: the cast to 16 bits would turn index 65536 into 0 and alias the first
    // variable.
    if (variables.size() > kMaxVariables)
        return std::unexpected(bad("primitives", fmt::format("at most {} variables", kMaxVariables)));
    for (std::size_t k = 0; k < variables.size(); ++k)
        b.terminal(variables[k], Math::variable(static_cast<std::uint16_t>(k)), real);
    if (variables.empty()) return std::unexpected(bad("primitives", "at least one variable"));
    std::vector<std::string_view> names;
    names.reserve(b.primitives.size());
    for (const auto& p : b.primitives) names.push_back(p.name);
    // Sorting brings equal names together, so comparing neighbours finds a duplicate, including a
    // variable named like a function such as "add". The views point into the builder's primitives,
    // so nothing may be added to them while names is in use.
    std::sort(names.begin(), names.end());
    for (std::size_t i = 1; i < names.size(); ++i)
        if (names[i] == names[i - 1])
            return std::unexpected(bad("primitives", fmt::format("the name {} is used twice", primitives::quoted_name(names[i]))));
    if (constants) b.constants_for(real, std::move(*constants));
    return std::move(b).build(real);
}

// ---------------------------------------------------------------------------

Result<Regression> Regression::make(PrimitiveSet<Math> primitives, Dataset dataset) {
    // Catches a variable without a column at construction, before apply_columns would stop on it
    // during evaluation. With two training columns, indices 0 and 1 pass and 2 is refused.
    for (const auto& p : primitives.primitives())
        if (p.value.kind() == Math::Kind::Variable && p.value.index() >= dataset.training.variables())
            return std::unexpected(bad("primitives", fmt::format("the variable {} is beyond the dataset's {}", p.name,
                                                                 dataset.training.variables())));
    return Regression(std::move(primitives), std::move(dataset));
}

// Least-squares fit of the targets on the outputs. Outputs {1, 2, 3} with targets {3, 5, 7} have
// means 2 and 5, cov = 4 and var = 2, so the slope is 2 and the intercept 5 - 2 * 2 = 1. The
// sample must have at least as many targets as there are outputs.
std::optional<Scaling> Regression::scaling_of(std::span<const double> outputs, const Sample& sample) const {
    // Runs before the scaling switch is looked at, so non-finite outputs give no result with
    // scaling off too.
    for (double o : outputs)
        if (!std::isfinite(o)) return std::nullopt;
    if (!linear_scaling) return Scaling{0.0, 1.0};
    const auto& y = sample.y();
    const std::size_t n = outputs.size();
    double so = 0, sy = 0;
    for (std::size_t i = 0; i < n; ++i) so += outputs[i];
    for (std::size_t i = 0; i < n; ++i) sy += y[i];
    const double mean_o = so / static_cast<double>(n), mean_y = sy / static_cast<double>(n);
    double cov = 0, var = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double d = outputs[i] - mean_o;
        cov += (y[i] - mean_y) * d;
        var += d * d;
    }
    Scaling s;
    // Constant outputs have var = 0; slope 0 then makes the intercept mean_y, so the tree predicts
    // the average target instead of dividing by zero.
    s.slope = var > 0 ? cov / var : 0.0;
    s.intercept = mean_y - mean_o * s.slope;
    // Finite outputs can still overflow in the sums or squares, so the fitted values are tested as
    // well.
    if (!std::isfinite(s.slope) || !std::isfinite(s.intercept)) return std::nullopt;
    return s;
}

// Expects at least as many outputs as targets. Deviations 3 and 4 give 3.5 for Mae, 12.5 for Mse
// and about 3.54 for Rmse. With scaling off, s is ignored.
std::optional<double> Regression::error_of(std::span<const double> outputs, const Scaling& s,
                                           const Sample& sample) const {
    const auto& y = sample.y();
    const std::size_t n = y.size();
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double p = linear_scaling ? outputs[i] * s.slope + s.intercept : outputs[i];
        double d = p - y[i];
        sum += metric == Metric::Mae ? std::fabs(d) : d * d;
    }
    double e = sum / static_cast<double>(n);
    if (metric == Metric::Rmse) e = std::sqrt(e);
    // Squares of large deviations can overflow to infinity; such a tree gets no score rather than
    // an infinite one.
    if (!std::isfinite(e)) return std::nullopt;
    return e;
}

// Fits and scores within one tree evaluation, while the output column is still available. The test
// sample plays no part.
std::optional<double> Regression::evaluate(const Tree& tree) const {
    const Sample& training = dataset_.training;
    return with_values(training, tree, [&](std::span<const double> out) -> std::optional<double> {
        auto s = scaling_of(out, training);
        if (!s) return std::nullopt;
        return error_of(out, *s, training);
    });
}

// Returns raw outputs without scaling or a finiteness check. The copy is needed because out
// belongs to the thread's column pool.
std::vector<double> Regression::values(const Sample& sample, const Tree& tree) const {
    return with_values(sample, tree, [](std::span<const double> out) { return std::vector<double>(out.begin(), out.end()); });
}

std::optional<Scaling> Regression::scaling(const Tree& tree) const {
    return with_values(dataset_.training, tree,
                       [&](std::span<const double> out) { return scaling_of(out, dataset_.training); });
}

// The fit is taken from the training sample, not refitted to the given one, so the result shows
// how the trained model carries over. scaling returns its numbers by value, so its evaluation has
// ended before the second one uses the pool.
std::optional<double> Regression::error(const Tree& tree, const Sample& sample) const {
    auto s = scaling(tree);
    if (!s) return std::nullopt;
    return with_values(sample, tree, [&](std::span<const double> out) { return error_of(out, *s, sample); });
}

// An empty result means the training fit failed; the outputs on the given sample aren't tested.
std::optional<std::vector<double>> Regression::predict(const Tree& tree, const Sample& sample) const {
    auto s = scaling(tree);
    if (!s) return std::nullopt;
    return with_values(sample, tree, [&](std::span<const double> out) {
        std::vector<double> p(out.size());
        for (std::size_t i = 0; i < out.size(); ++i) p[i] = scaled(out[i], *s);
        return p;
    });
}

// Shows the fitted line around the tree, intercept first, so the text describes what predict
// computes. Without scaling, or when no fit exists, the bare tree is shown. With scaling on, each
// call evaluates the tree on the training sample.
std::string Regression::display(const Tree& tree) const {
    std::string text = tree::to_text(tree, primitives_);
    if (!linear_scaling) return text;
    auto s = scaling(tree);
    if (!s) return text;
    return fmt::format("{} + {} * ({})", text::plain(s->intercept), text::plain(s->slope), text);
}

}  // namespace varnexis::gp::regression
