/*
 * Turns a problem description into something that can be evaluated, or into a message saying why
 * it is refused. `parse` reads the text, then takes one of two paths: a single-objective kind is
 * checked and built at once in `single`, while a multi-objective one passes through `check` and is
 * handed back as a plain description. The checks run before the constructors and dereference
 * optional fields directly, relying on the reader having refused descriptions that lack a required
 * field. `check_length` and `whole` do the same kind of refusing for genomes.
 */
#include "problems/build.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "float_text.hpp"
#include "problems/cec2006.hpp"
#include "problems/classic.hpp"
#include "problems/engineering.hpp"

namespace varnexis_py::problems {
namespace {

namespace classic = varnexis::problems::classic;
namespace cec = varnexis::problems::cec2006;
namespace eng = varnexis::problems::engineering;
using varnexis::problems::boxed;
using varnexis::text::plain;
using S = SingleKind;
using M = MultiKind;

using Checked = std::optional<std::string>;

// The gear-train problem behind the integer interface.
class GearTrain final : public IntegerProblem {
public:
    std::string_view name() const override { return problem_.name(); }
    varnexis::genome::integer::Integer integer() const override { return problem_.representation(); }
    bool objective() const override { return problem_.objective(); }
    double evaluate(const Integers& genome) const override { return problem_.evaluate(genome); }
    std::optional<varnexis::problems::Optimum<Integers>> optimum() const override { return problem_.optimum(); }
    std::string_view reference() const override { return problem_.reference(); }
    std::optional<std::string_view> reference_url() const override { return problem_.reference_url(); }

private:
    // Held by value, so the adapter carries its problem with it and the forwarding methods above
    // need no null test.
    eng::GearTrain problem_;
};

// The minimum test comes before the cap.
Checked at_least(std::uint64_t value, std::uint64_t minimum, std::string_view name, std::string_view unit) {
    // Both bounds are inclusive. Rosenbrock has a minimum of 2, so 1 gives "Rosenbrock needs at
    // least 2 dimensions, not 1", while 2 and 16777216 pass and 16777217 meets the cap below.
    if (value < minimum) return fmt::format("{} needs at least {} {}, not {}", name, minimum, unit, value);
    if (value > kMaxSize) return fmt::format("{} takes at most {} (2^24) {}, not {}", name, kMaxSize, unit, value);
    return std::nullopt;
}

// An absent tolerance falls back to the CEC default, and a given one is passed on unchanged. Zero
// is allowed and asks for exact equality.
std::expected<double, std::string> equality_tolerance(std::optional<double> given) {
    if (!given) return cec::kTolerance;
    const double t = *given;
    // NaN fails both comparisons and positive infinity fails `isfinite`, so both end in the
    // message below together with the negative numbers.
    if (t == 0.0 || (t > 0.0 && std::isfinite(t))) return t;
    return std::unexpected(fmt::format("the equality tolerance is a finite number of at least 0, not {}", plain(t)));
}

// One row per kind that takes a dimension count: the spelling used in messages and the smallest
// count accepted.
struct Sized {
    SingleKind kind;
    std::string_view name;
    std::uint64_t minimum;
};
// A new sized kind needs a row here as well as a case in `sized`. The loop in `single` passes over
// kinds it does not find, so a kind without a row would reach its constructor with its count
// untested.
constexpr Sized kSized[] = {
    {S::Sphere, "Sphere", 1},           {S::AxisParallelEllipsoid, "AxisParallelEllipsoid", 1},
    {S::Schwefel12, "Schwefel1_2", 1},  {S::Rastrigin, "Rastrigin", 1},
    {S::Rosenbrock, "Rosenbrock", 2},   {S::Ackley, "Ackley", 1},
    {S::Griewank, "Griewank", 1},       {S::Schwefel226, "Schwefel2_26", 1},
    {S::Levy, "Levy", 1},               {S::Zakharov, "Zakharov", 1},
    {S::StyblinskiTang, "StyblinskiTang", 1}, {S::Michalewicz, "Michalewicz", 1},
    {S::Schwefel221, "Schwefel2_21", 1}, {S::Schwefel222, "Schwefel2_22", 1},
    {S::DixonPrice, "DixonPrice", 2},   {S::Trid, "Trid", 2},
    {S::Powell, "Powell", 4},
};

using Built = std::expected<std::shared_ptr<const varnexis::problems::DynProblem>, std::string>;

// Expects a count that `single` has already tested; nothing is checked again here. The kinds must
// be the ones the description table lists with a `dimensions` field, since that field is what
// leads here.
Built sized(SingleKind kind, std::uint64_t n) {
    switch (kind) {
        case S::Sphere: return boxed(classic::Sphere(n));
        case S::AxisParallelEllipsoid: return boxed(classic::AxisParallelEllipsoid(n));
        case S::Schwefel12: return boxed(classic::Schwefel1_2(n));
        case S::Rastrigin: return boxed(classic::Rastrigin(n));
        case S::Rosenbrock: return boxed(classic::Rosenbrock(n));
        case S::Ackley: return boxed(classic::Ackley(n));
        case S::Griewank: return boxed(classic::Griewank(n));
        case S::Schwefel226: return boxed(classic::Schwefel2_26(n));
        case S::Levy: return boxed(classic::Levy(n));
        case S::Zakharov: return boxed(classic::Zakharov(n));
        case S::StyblinskiTang: return boxed(classic::StyblinskiTang(n));
        case S::Michalewicz: return boxed(classic::Michalewicz(n));
        case S::Schwefel221: return boxed(classic::Schwefel2_21(n));
        case S::Schwefel222: return boxed(classic::Schwefel2_22(n));
        case S::DixonPrice: return boxed(classic::DixonPrice(n));
        case S::Trid: return boxed(classic::Trid(n));
        case S::Powell: return boxed(classic::Powell(n));
        default: varnexis::internal_error("a sized kind");
    }
}

// The cases must match the list of kinds in `single` that selects this function, and that list
// must match the kinds whose description accepts a `tolerance`. A kind added in one place only
// would either end in the internal error or have its tolerance ignored.
Built with_tolerance(SingleKind kind, double t) {
    switch (kind) {
        case S::G03: return boxed(cec::G03(t));
        case S::G05: return boxed(cec::G05(t));
        case S::G11: return boxed(cec::G11(t));
        case S::G13: return boxed(cec::G13(t));
        case S::G14: return boxed(cec::G14(t));
        case S::G15: return boxed(cec::G15(t));
        case S::G17: return boxed(cec::G17(t));
        case S::G20: return boxed(cec::G20(t));
        case S::G21: return boxed(cec::G21(t));
        case S::G22: return boxed(cec::G22(t));
        case S::G23: return boxed(cec::G23(t));
        default: varnexis::internal_error("a kind with an equality tolerance");
    }
}

// Takes the kinds that have neither a dimension count nor a tolerance. GearTrain is left out
// because it works on integers and `single` returns it before coming here, so a newly added kind
// without settings needs its own case.
Built fixed(SingleKind kind) {
    switch (kind) {
        case S::Himmelblau: return boxed(classic::Himmelblau());
        case S::Branin: return boxed(classic::Branin());
        case S::GoldsteinPrice: return boxed(classic::GoldsteinPrice());
        case S::SixHumpCamel: return boxed(classic::SixHumpCamel());
        case S::Hartmann3: return boxed(classic::Hartmann3());
        case S::Hartmann6: return boxed(classic::Hartmann6());
        case S::Shekel5: return boxed(classic::Shekel5());
        case S::Shekel7: return boxed(classic::Shekel7());
        case S::Shekel10: return boxed(classic::Shekel10());
        case S::Easom: return boxed(classic::Easom());
        case S::Eggholder: return boxed(classic::Eggholder());
        case S::SchafferF6: return boxed(classic::SchafferF6());
        case S::Beale: return boxed(classic::Beale());
        case S::Booth: return boxed(classic::Booth());
        case S::Matyas: return boxed(classic::Matyas());
        case S::Bohachevsky1: return boxed(classic::Bohachevsky1());
        case S::Bohachevsky2: return boxed(classic::Bohachevsky2());
        case S::Bohachevsky3: return boxed(classic::Bohachevsky3());
        case S::ThreeHumpCamel: return boxed(classic::ThreeHumpCamel());
        case S::Langermann: return boxed(classic::Langermann());
        case S::ShekelFoxholes: return boxed(classic::ShekelFoxholes());
        case S::Kowalik: return boxed(classic::Kowalik());
        case S::G01: return boxed(cec::G01());
        case S::G02: return boxed(cec::G02());
        case S::G04: return boxed(cec::G04());
        case S::G06: return boxed(cec::G06());
        case S::G07: return boxed(cec::G07());
        case S::G08: return boxed(cec::G08());
        case S::G09: return boxed(cec::G09());
        case S::G10: return boxed(cec::G10());
        case S::G12: return boxed(cec::G12());
        case S::G16: return boxed(cec::G16());
        case S::G18: return boxed(cec::G18());
        case S::G19: return boxed(cec::G19());
        case S::G24: return boxed(cec::G24());
        case S::WeldedBeam: return boxed(eng::WeldedBeam());
        case S::WeldedBeamRagsdell: return boxed(eng::WeldedBeamRagsdell());
        case S::PressureVessel: return boxed(eng::PressureVessel());
        case S::TensionCompressionSpring: return boxed(eng::TensionCompressionSpring());
        case S::SpeedReducer: return boxed(eng::SpeedReducer());
        case S::ThreeBarTruss: return boxed(eng::ThreeBarTruss());
        case S::CantileverBeam: return boxed(eng::CantileverBeam());
        case S::CarSideImpact: return boxed(eng::CarSideImpact());
        default: varnexis::internal_error("a kind without fields");
    }
}

// Requires `config.single` to be set, which `parse` tests before calling. The result has exactly
// one of `integer` and `single` filled.
std::expected<Problem, std::string> single(const Config& config) {
    const SingleKind kind = *config.single;
    Problem out;
    // Must come before the dispatch below: GearTrain has no dimensions and no tolerance, so it
    // would fall through to `fixed` and hit the internal error there.
    if (kind == S::GearTrain) {
        out.integer = std::make_shared<const GearTrain>();
        return out;
    }
    // A placeholder, because `Built` has to hold something before a branch is chosen. Each branch
    // below either overwrites it or returns.
    Built built = std::unexpected(std::string());
    // The presence of the field stands for the class of the kind: the reader demands `dimensions`
    // for the sized kinds and accepts it for no others.
    if (config.dimensions) {
        const std::uint64_t n = *config.dimensions;
        for (const Sized& s : kSized) {
            if (s.kind != kind) continue;
            if (auto refused = at_least(n, s.minimum, s.name, "dimensions")) return std::unexpected(*refused);
        }
        // Runs after the minimum of 4, which has already caught 0, itself a multiple of 4. A count
        // of 6 passes the minimum but leaves a remainder of 2 and is refused; 8 is accepted.
        if (kind == S::Powell && n % 4 != 0)
            return std::unexpected(fmt::format("Powell needs a multiple of 4 dimensions, not {}", n));
        built = sized(kind, n);
    } else if (kind == S::G03 || kind == S::G05 || kind == S::G11 || kind == S::G13 || kind == S::G14 ||
               kind == S::G15 || kind == S::G17 || (kind >= S::G20 && kind <= S::G23)) {
        auto t = equality_tolerance(config.tolerance);
        if (!t) return std::unexpected(std::move(t.error()));
        built = with_tolerance(kind, *t);
    } else {
        built = fixed(kind);
    }
    // Dereferenced without a test because the three builders never return an error text, only a
    // boxed problem. If one of them gains an error return, `built` has to be tested before this
    // line.
    out.single = std::move(*built);
    return out;
}

// ---- the checks of the multi-objective descriptions

Checked objective_range(std::uint64_t m, std::string_view family) {
    // The limits match the variants `build<N>` is instantiated for, 2 to 6. Raising the upper one
    // needs another instantiation too.
    if (m < 2 || m > 6) return fmt::format("{} takes 2 to 6 objectives in Python, not {}", family, m);
    return std::nullopt;
}

// With 3 objectives a given count of 2 variables is refused and 3 is the smallest accepted. An
// omitted count passes, since the default is filled in only when the problem is built.
Checked check_dtlz(const MultiConfig& c) {
    const std::uint64_t m = *c.objectives;
    if (auto r = objective_range(m, "DTLZ")) return r;
    if (c.variables) return at_least(*c.variables, m, "DTLZ with this many objectives", "variables");
    return std::nullopt;
}

// An empty `name` marks a kind that has no radius setting, so only the counts are checked.
// Otherwise the name is used in the radius messages.
Checked check_constrained_dtlz(const MultiConfig& c, std::string_view name) {
    const std::uint64_t m = *c.objectives;
    if (m < 2 || m > 6)
        return fmt::format("the constrained DTLZ problems take 2 to 6 objectives in Python, not {}", m);
    if (c.variables) {
        if (auto r = at_least(*c.variables, m, "a DTLZ problem with this many objectives", "variables")) return r;
    }
    if (name.empty()) return std::nullopt;
    // A radius that is given settles the matter for any objective count in range, so the question
    // of a known default is not asked. C1-DTLZ3 with 4 objectives is therefore accepted with a
    // radius of 2.5 and refused without one.
    if (c.radius) {
        const double r = *c.radius;
        // Written as a negated condition so that NaN, which fails every ordering comparison, is
        // refused with the zero, negative and infinite values.
        if (!(r > 0.0 && std::isfinite(r))) return fmt::format("{} needs a finite radius above 0, not {}", name, plain(r));
        return std::nullopt;
    }
    // The paper gives C2-DTLZ2 a radius for every count, the other two for 3 and 5 only.
    const bool known = c.kind == M::C2Dtlz2 || m == 3 || m == 5;
    if (!known) return fmt::format("{} has no radius for {} objectives in the paper: give one", name, m);
    return std::nullopt;
}

Checked check_wfg(const MultiConfig& c) {
    const std::uint64_t m = *c.objectives;
    // Recovers the digit of the name from the enumerator's position, so Wfg1 to Wfg9 must stay
    // contiguous and in order. Wfg5 lies 4 after Wfg1 and gives 5.
    const auto index = static_cast<unsigned>(c.kind) - static_cast<unsigned>(M::Wfg1) + 1;
    const std::string name = fmt::format("WFG{}", index);
    // Has to precede the remainder below: one objective would make `m - 1` zero and the remainder
    // undefined, and zero objectives would wrap it around to a huge number.
    if (auto r = objective_range(m, "WFG")) return r;
    // With 3 objectives the count must be a multiple of 2, so 4 passes and 3 does not. With 2
    // objectives every positive count passes. Zero divides evenly and therefore needs its own
    // test.
    if (c.position && (*c.position == 0 || *c.position % (m - 1) != 0))
        return fmt::format("{} needs a positive multiple of {} (objectives − 1) position parameters, not {}", name,
                           m - 1, *c.position);
    const std::uint64_t l = *c.distance;
    if (l == 0) return fmt::format("{} needs at least 1 distance parameter", name);
    // Only WFG2 and WFG3 carry this condition; 3 distance parameters are fine for WFG1 and refused
    // for these two.
    if ((c.kind == M::Wfg2 || c.kind == M::Wfg3) && l % 2 != 0)
        return fmt::format("{} needs an even number of distance parameters, not {}", name, l);
    // The position count assumed when none is given: 4 for 2 objectives, 4 for 3 and 10 for 6.
    // Each is a multiple of `m - 1`, as demanded of a given count above.
    const std::uint64_t k = c.position.value_or(m == 2 ? 4 : 2 * (m - 1));
    std::uint64_t sum;
    // Neither count has been capped on its own, so the sum can wrap. With k = 2^64 - 1 and l = 2
    // it would come out as 1 and slip under the cap; saturating makes it fail instead.
    if (__builtin_add_overflow(k, l, &sum)) sum = UINT64_MAX;
    if (sum > kMaxSize)
        return fmt::format("{} takes at most {} (2^24) position and distance parameters together, not {}", name,
                           kMaxSize, sum);
    return std::nullopt;
}

// Anything not listed comes out as ZDT6, so call it only for the kinds grouped in `check`. ZDT5
// has a branch of its own there and must not be passed.
std::string_view zdt_name(MultiKind kind) {
    switch (kind) {
        case M::Zdt1: return "ZDT1";
        case M::Zdt2: return "ZDT2";
        case M::Zdt3: return "ZDT3";
        case M::Zdt4: return "ZDT4";
        default: return "ZDT6";
    }
}

}  // namespace

// The unguarded dereferences rest on the masks from `required` in the reader: a count that is
// mandatory for a kind is set by the time a description arrives. A `MultiConfig` assembled by hand
// must keep to the same rule. Fields that may be absent are tested first.
std::optional<std::string> check(const MultiConfig& c) {
    switch (c.kind) {
        case M::Zdt1:
        case M::Zdt2:
        case M::Zdt3:
        case M::Zdt4:
        case M::Zdt6: return at_least(*c.variables, 2, zdt_name(c.kind), "variables");
        case M::Zdt5: {
            if (auto r = at_least(*c.first_bits, 1, "ZDT5", "bits in x₁")) return r;
            if (auto r = at_least(*c.substrings, 1, "ZDT5", "substrings")) return r;
            // Both are at most 2^24 here, so the length cannot overflow.
            if (*c.first_bits + 5 * *c.substrings > kMaxSize) return std::string("ZDT5's genome has at most 2^24 bits");
            return std::nullopt;
        }
        case M::FonsecaFleming: return at_least(*c.variables, 1, "FON", "variables");
        case M::Kursawe: return at_least(*c.variables, 2, "KUR", "variables");
        case M::Mw1:
        case M::Mw2:
        case M::Mw3:
        case M::Mw5:
        case M::Mw6:
        case M::Mw7:
        case M::Mw9:
        case M::Mw10:
        case M::Mw11:
        case M::Mw12:
        case M::Mw13: return at_least(*c.variables, 3, "MW", "variables");
        case M::Mw4:
        case M::Mw8:
        case M::Mw14: {
            const std::uint64_t m = *c.objectives;
            if (auto r = objective_range(m, "MW")) return r;
            // One more variable than objectives is the least allowed: with 3 objectives, 4
            // variables pass and 3 do not.
            if (c.variables) return at_least(*c.variables, m + 1, "MW with this many objectives", "variables");
            return std::nullopt;
        }
        case M::Dtlz1:
        case M::Dtlz2:
        case M::Dtlz3:
        case M::Dtlz4:
        case M::Dtlz5:
        case M::Dtlz6:
        case M::Dtlz7:
        case M::ConvexDtlz2:
        case M::InvertedDtlz1: return check_dtlz(c);
        case M::ScaledDtlz1:
        case M::ScaledDtlz2: {
            if (auto r = check_dtlz(c)) return r;
            // Tested after the sizes, so a description wrong in both respects reports its size
            // first. An omitted factor is accepted.
            if (c.factor && !(*c.factor > 0.0 && std::isfinite(*c.factor)))
                return fmt::format("a scaling factor is finite and positive, not {}", plain(*c.factor));
            return std::nullopt;
        }
        case M::Wfg1:
        case M::Wfg2:
        case M::Wfg3:
        case M::Wfg4:
        case M::Wfg5:
        case M::Wfg6:
        case M::Wfg7:
        case M::Wfg8:
        case M::Wfg9: return check_wfg(c);
        case M::C1Dtlz1:
        case M::C3Dtlz1:
        // These three kinds accept no radius field, and the empty name tells the check to stop
        // after the counts.
        case M::C3Dtlz4: return check_constrained_dtlz(c, {});
        case M::C1Dtlz3: return check_constrained_dtlz(c, "C1-DTLZ3");
        case M::C2Dtlz2: return check_constrained_dtlz(c, "C2-DTLZ2");
        case M::ConvexC2Dtlz2: return check_constrained_dtlz(c, "convex C2-DTLZ2");
        // Reached by the kinds that have no settings, such as the CTP problems. A new kind with
        // settings needs a case above, or it would be accepted unchecked.
        default: return std::nullopt;
    }
}

std::string reading_message(const ReadFailure& failure) {
    return fmt::format("invalid problem `{}`: {}", failure.path, failure.message);
}

// Reading failures gain the "invalid problem" prefix and a path, while failed checks return their
// own sentence as it stands.
std::expected<Problem, std::string> parse(std::string_view text) {
    auto config = read(text);
    if (!config) return std::unexpected(reading_message(config.error()));
    // `read` sets this member only for a single-objective kind. When it is empty, the description
    // is in `multi`.
    if (config->single) return single(*config);
    if (auto refused = check(config->multi)) return std::unexpected(std::move(*refused));
    Problem out;
    out.multi = config->multi;
    return out;
}

// Lengths must be equal: a genome that is too long is refused just like one that is too short.
std::optional<std::string> check_length(std::string_view name, std::uint64_t expected, std::uint64_t actual) {
    if (expected == actual) return std::nullopt;
    return fmt::format("{} takes genomes of {} genes, not {}", name, expected, actual);
}

std::expected<std::int64_t, std::string> whole(std::string_view name, double x) {
    // 2^63 itself is the first value beyond the range; NaN and the
    // infinities fail the whole-number test.
    constexpr double kLimit = 9223372036854775808.0;
    // The range test must pass before the cast, because converting an out-of-range double to an
    // integer is undefined behaviour. The lower bound is inclusive, as -2^63 fits. So 3.0 gives 3,
    // 2.5 leaves a fraction of 0.5, and infinity minus infinity is NaN, which is not equal to
    // zero.
    if (x - std::trunc(x) == 0.0 && x >= -kLimit && x < kLimit) return static_cast<std::int64_t>(x);
    return std::unexpected(fmt::format("{} takes whole numbers as genes, not {}", name, plain(x)));
}

}  // namespace varnexis_py::problems
