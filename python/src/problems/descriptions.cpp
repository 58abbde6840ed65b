/*
 * Reads the text of a problem description into a `Config`, driven by two tables that pair each
 * kind's word with the fields it accepts. `read` parses one value, tries it against the
 * single-objective table and then the multi-objective one, and finally makes sure nothing follows
 * it. A kind's position in its table becomes its enumerator, and a field's position in its list
 * becomes its bit in the mask of required fields, so the order of both matters. Sizes and ranges
 * are not judged here, only which fields are present and how they read.
 */
#include "problems/descriptions.hpp"

#include <array>
#include <utility>

#include "config/frame.hpp"
#include "config/kind_record.hpp"

namespace varnexis_py::problems {
namespace {

using config::BufferedValue;
using config::Kind;
using config::Read;

// The field lists; required fields are marked per kind below.
constexpr std::array<std::string_view, 0> kNone{};
constexpr std::array<std::string_view, 1> kDimensions{"dimensions"};
constexpr std::array<std::string_view, 1> kTolerance{"tolerance"};
constexpr std::array<std::string_view, 1> kVariables{"variables"};
// Here `variables` may be omitted, whereas in the one-field list above it must be given;
// `required` tells the two apart by the length of the list.
constexpr std::array<std::string_view, 2> kObjectivesVariables{"objectives", "variables"};
// Gives a required mask of binary 101: `objectives` and `distance` must be present, `position` may
// be left out.
constexpr std::array<std::string_view, 3> kWfg{"objectives", "position", "distance"};
constexpr std::array<std::string_view, 3> kRadius{"objectives", "variables", "radius"};
constexpr std::array<std::string_view, 3> kFactor{"objectives", "variables", "factor"};
constexpr std::array<std::string_view, 2> kBits{"first_bits", "substrings"};

// These helpers choose a kind's field list, and with it which settings it accepts and which of
// them it must have.
constexpr Kind sized(std::string_view word) { return {word, kDimensions}; }
constexpr Kind bare(std::string_view word) { return {word, kNone}; }
constexpr Kind tolerant(std::string_view word) { return {word, kTolerance}; }

// The index of a row is cast straight to `SingleKind`, so rows must follow the order of the
// enumerators. A row inserted in the middle without a matching enumerator would make the later
// words name the wrong problems.
constexpr std::array<Kind, kSingleKinds> kSingle{{
    sized("sphere"), sized("axis_parallel_ellipsoid"), sized("schwefel_1_2"), sized("rastrigin"),
    sized("rosenbrock"), sized("ackley"), sized("griewank"), sized("schwefel_2_26"), sized("levy"),
    sized("zakharov"), sized("styblinski_tang"), sized("michalewicz"), bare("himmelblau"), bare("branin"),
    bare("goldstein_price"), bare("six_hump_camel"), bare("hartmann3"), bare("hartmann6"), bare("shekel5"),
    bare("shekel7"), bare("shekel10"), bare("easom"), bare("eggholder"), bare("schaffer_f6"),
    sized("schwefel_2_21"), sized("schwefel_2_22"), sized("dixon_price"), sized("trid"), sized("powell"),
    bare("beale"), bare("booth"), bare("matyas"), bare("bohachevsky1"), bare("bohachevsky2"), bare("bohachevsky3"),
    bare("three_hump_camel"), bare("langermann"), bare("shekel_foxholes"), bare("kowalik"),
    bare("g01"), bare("g02"), tolerant("g03"), bare("g04"), tolerant("g05"), bare("g06"), bare("g07"), bare("g08"),
    bare("g09"), bare("g10"), tolerant("g11"), bare("g12"), tolerant("g13"), tolerant("g14"), tolerant("g15"),
    bare("g16"), tolerant("g17"), bare("g18"), bare("g19"), tolerant("g20"), tolerant("g21"), tolerant("g22"),
    tolerant("g23"), bare("g24"),
    bare("welded_beam"), bare("welded_beam_ragsdell"), bare("pressure_vessel"), bare("tension_compression_spring"),
    bare("speed_reducer"), bare("gear_train"), bare("three_bar_truss"), bare("cantilever_beam"),
    bare("car_side_impact"),
}};

constexpr Kind v(std::string_view word) { return {word, kVariables}; }
constexpr Kind ov(std::string_view word) { return {word, kObjectivesVariables}; }
constexpr Kind wfg(std::string_view word) { return {word, kWfg}; }
constexpr Kind ovr(std::string_view word) { return {word, kRadius}; }
constexpr Kind ovf(std::string_view word) { return {word, kFactor}; }

// Rows are cast by index to `MultiKind`, so the order must match it, including zdt5 standing after
// zdt6. The rows wfg1 to wfg9 must also stay together, because the WFG check derives the number in
// its messages from the distance to the first.
constexpr std::array<Kind, kMultiKinds> kMulti{{
    v("zdt1"), v("zdt2"), v("zdt3"), v("zdt4"), v("zdt6"), {"zdt5", kBits},
    ov("dtlz1"), ov("dtlz2"), ov("dtlz3"), ov("dtlz4"), ov("dtlz5"), ov("dtlz6"), ov("dtlz7"),
    ov("convex_dtlz2"), ovf("scaled_dtlz1"), ovf("scaled_dtlz2"), ov("inverted_dtlz1"),
    wfg("wfg1"), wfg("wfg2"), wfg("wfg3"), wfg("wfg4"), wfg("wfg5"), wfg("wfg6"), wfg("wfg7"), wfg("wfg8"),
    wfg("wfg9"),
    bare("schaffer1"), bare("schaffer2"), v("fonseca_fleming"), v("kursawe"), bare("poloni"), bare("viennet1"),
    bare("viennet2"), bare("viennet3"),
    bare("two_bar_truss"), bare("multi_welded_beam"), bare("disc_brake"), bare("multi_speed_reducer"),
    bare("four_bar_truss"), bare("multi_car_side_impact"), bare("rocket_injector"),
    bare("vehicle_crashworthiness"), bare("marine_design"), bare("water_resource_planning"),
    bare("bnh"), bare("srn"), bare("tnk"), bare("osy"), bare("constr"),
    bare("ctp1"), bare("ctp2"), bare("ctp3"), bare("ctp4"), bare("ctp5"), bare("ctp6"), bare("ctp7"), bare("ctp8"),
    ov("c1_dtlz1"), ovr("c1_dtlz3"), ovr("c2_dtlz2"), ovr("convex_c2_dtlz2"), ov("c3_dtlz1"), ov("c3_dtlz4"),
    v("mw1"), v("mw2"), v("mw3"), ov("mw4"), v("mw5"), v("mw6"), v("mw7"), ov("mw8"), v("mw9"), v("mw10"),
    v("mw11"), v("mw12"), v("mw13"), ov("mw14"),
}};

constexpr config::TaggedSpec kSingleSpec{"Config", kSingle};
constexpr config::TaggedSpec kMultiSpec{"MultiConfig", kMulti};

// Which fields of a list must be given: the counts that the kind cannot do
// without. Optional fields may be absent or null.
std::uint64_t required(std::span<const std::string_view> keys) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string_view k = keys[i];
        // `variables` is optional only beside other fields, where the objective count allows a
        // default. Alone in its list it is required. A new optional field has to be named here, as
        // anything unnamed is taken as required.
        const bool optional = k == "tolerance" || k == "radius" || k == "factor" || k == "position" ||
                              (k == "variables" && keys.size() > 1);
        // Bit i stands for `keys[i]`. The list of `objectives`, `variables` and `radius` gives 1,
        // and the two ZDT5 counts give 3.
        if (!optional) bits |= std::uint64_t{1} << i;
    }
    return bits;
}

Read<void> count(std::optional<std::uint64_t>& slot, const BufferedValue& x) {
    return config::put(slot, config::as_u64(x));
}
// Differs from `count` in accepting null, which leaves the setting to its default.
Read<void> optional_count(std::optional<std::uint64_t>& slot, const BufferedValue& x) {
    return config::put(slot, config::optional(x, config::as_u64));
}
Read<void> optional_real(std::optional<double>& slot, const BufferedValue& x) {
    return config::put(slot, config::optional(x, config::as_f64));
}

Read<Config> read_single(const BufferedValue& value) {
    auto split = config::split_tagged(value, kSingleSpec);
    if (!split) return std::unexpected(std::move(split).error());
    Config out;
    // Setting this is what marks the result as single-objective; `read_multi` leaves it empty, and
    // the caller branches on it.
    out.single = static_cast<SingleKind>(split->kind);
    // The same list supplies the required mask and the names looked up in the callback, so `f`
    // refers to the same field in both.
    const auto keys = kSingle[split->kind].keys;
    VX_READ(config::read_kind_record(kSingleSpec, split->kind, required(keys), split->settings,
                                     [&](std::size_t f, const BufferedValue& x) -> Read<void> {
                                         if (keys[f] == "dimensions") return count(out.dimensions, x);
                                         // The fallthrough stands for `tolerance`, the only other
                                         // field in the single-objective lists. A third field
                                         // would need its own test before this line, or its value
                                         // would land in the tolerance.
                                         return optional_real(out.tolerance, x);
                                     }));
    return out;
}

Read<Config> read_multi(const BufferedValue& value) {
    auto split = config::split_tagged(value, kMultiSpec);
    if (!split) return std::unexpected(std::move(split).error());
    Config out;
    MultiConfig& m = out.multi;
    m.kind = static_cast<MultiKind>(split->kind);
    const auto keys = kMulti[split->kind].keys;
    const std::uint64_t must = required(keys);
    VX_READ(config::read_kind_record(kMultiSpec, split->kind, must, split->settings,
                                     [&](std::size_t f, const BufferedValue& x) -> Read<void> {
                                         const std::string_view k = keys[f];
                                         // The shift binds tighter than the `&`, so this picks out
                                         // bit f. It matters for `variables` alone: null is
                                         // refused for zdt1, where the count is required, and
                                         // accepted for dtlz1.
                                         const bool needed = (must >> f & 1) != 0;
                                         if (k == "variables") return needed ? count(m.variables, x)
                                                                             : optional_count(m.variables, x);
                                         if (k == "objectives") return count(m.objectives, x);
                                         if (k == "position") return optional_count(m.position, x);
                                         if (k == "distance") return count(m.distance, x);
                                         if (k == "first_bits") return count(m.first_bits, x);
                                         if (k == "substrings") return count(m.substrings, x);
                                         if (k == "radius") return optional_real(m.radius, x);
                                         // What remains here is `factor`. A field added to a list
                                         // above needs a branch before this one.
                                         return optional_real(m.factor, x);
                                     }));
    return out;
}

}  // namespace

// Kinds with an `objectives` field always carry it after reading, since `required` marks it
// mandatory. The switch thus serves the kinds whose count is fixed.
std::uint64_t MultiConfig::objectives_count() const {
    if (objectives) return *objectives;
    switch (kind) {
        case MultiKind::Viennet1:
        case MultiKind::Viennet2:
        case MultiKind::Viennet3:
        case MultiKind::MultiCarSideImpact:
        case MultiKind::RocketInjector:
        case MultiKind::VehicleCrashworthiness:
        case MultiKind::MarineDesign: return 3;
        case MultiKind::WaterResourcePlanning: return 5;
        // A new kind with a fixed count other than 2 must be listed above, or it would be taken
        // for a two-objective problem.
        default: return 2;
    }
}

std::expected<Config, ReadFailure> read(std::string_view text) {
    config::TextReader reader(text);
    config::PathTrack track;
    auto value = reader.value(&track);
    // Only a failure to parse the value itself reports a path from the track; the later failures
    // use "." for the whole description.
    if (!value) return std::unexpected(ReadFailure{track.take().text(), value.error().text()});
    // A description that reads as a single-objective kind is never tried as a
    // multi-objective one; the reasons of both failures are dropped alike.
    auto described = read_single(*value);
    // A known single-objective word with bad settings also gets here. A `sphere` without
    // `dimensions` fails the first reader, is not in the second table, and ends in the general
    // message that no variant matched.
    if (!described) described = read_multi(*value);
    if (!described) return std::unexpected(ReadFailure{".", config::no_variant_matched("Config")});
    // A second value or stray text after the description would otherwise be
    // dropped unseen, and a doubled description run as its first half.
    if (auto end = reader.finish(); !end) return std::unexpected(ReadFailure{".", end.error().text()});
    return std::move(*described);
}

}  // namespace varnexis_py::problems
