// The JSON descriptions by which a caller names a built-in test problem and
// its sizes, e.g. {"type": "rastrigin", "dimensions": 10} or ["dtlz2", 3, null].
// A description is read once into a generic value, then first as one of the
// single-objective kinds and, failing that, as one of the multi-objective
// kinds. The reader checks shapes and types only; sizes are checked when the
// problem is built (build.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace varnexis_py::problems {

// The multi-objective kinds, in their declared order (the position of a kind
// may stand for its tag).
enum class MultiKind : std::uint8_t {
    Zdt1, Zdt2, Zdt3, Zdt4, Zdt6, Zdt5,
    Dtlz1, Dtlz2, Dtlz3, Dtlz4, Dtlz5, Dtlz6, Dtlz7,
    ConvexDtlz2, ScaledDtlz1, ScaledDtlz2, InvertedDtlz1,
    Wfg1, Wfg2, Wfg3, Wfg4, Wfg5, Wfg6, Wfg7, Wfg8, Wfg9,
    Schaffer1, Schaffer2, FonsecaFleming, Kursawe, Poloni, Viennet1, Viennet2, Viennet3,
    TwoBarTruss, MultiWeldedBeam, DiscBrake, MultiSpeedReducer, FourBarTruss,
    MultiCarSideImpact, RocketInjector, VehicleCrashworthiness, MarineDesign, WaterResourcePlanning,
    Bnh, Srn, Tnk, Osy, Constr,
    Ctp1, Ctp2, Ctp3, Ctp4, Ctp5, Ctp6, Ctp7, Ctp8,
    C1Dtlz1, C1Dtlz3, C2Dtlz2, ConvexC2Dtlz2, C3Dtlz1, C3Dtlz4,
    Mw1, Mw2, Mw3, Mw4, Mw5, Mw6, Mw7, Mw8, Mw9, Mw10, Mw11, Mw12, Mw13, Mw14,
};
inline constexpr std::size_t kMultiKinds = 77;

// A multi-objective description as read: its kind and the fields it gave.
struct MultiConfig {
    MultiKind kind = MultiKind::Zdt1;
    std::optional<std::uint64_t> variables, objectives, position, distance, first_bits, substrings;
    std::optional<double> radius, factor;

    // The objective count: the "objectives" field of a scalable kind, the
    // problem's own count otherwise.
    std::uint64_t objectives_count() const;
};

// The single-objective kinds, in their declared order.
enum class SingleKind : std::uint8_t {
    Sphere, AxisParallelEllipsoid, Schwefel12, Rastrigin, Rosenbrock, Ackley, Griewank, Schwefel226, Levy,
    Zakharov, StyblinskiTang, Michalewicz, Himmelblau, Branin, GoldsteinPrice, SixHumpCamel, Hartmann3,
    Hartmann6, Shekel5, Shekel7, Shekel10, Easom, Eggholder, SchafferF6, Schwefel221, Schwefel222, DixonPrice,
    Trid, Powell, Beale, Booth, Matyas, Bohachevsky1, Bohachevsky2, Bohachevsky3, ThreeHumpCamel, Langermann,
    ShekelFoxholes, Kowalik,
    G01, G02, G03, G04, G05, G06, G07, G08, G09, G10, G11, G12, G13, G14, G15, G16, G17, G18, G19, G20, G21,
    G22, G23, G24,
    WeldedBeam, WeldedBeamRagsdell, PressureVessel, TensionCompressionSpring, SpeedReducer, GearTrain,
    ThreeBarTruss, CantileverBeam, CarSideImpact,
};
inline constexpr std::size_t kSingleKinds = 72;

// A whole description: one single-objective kind with its fields, or a
// multi-objective description.
struct Config {
    std::optional<SingleKind> single;  // none for a multi-objective description
    std::optional<std::uint64_t> dimensions;
    std::optional<double> tolerance;
    MultiConfig multi;
};

// A failed reading: where it failed ("." for the description as a whole) and why.
struct ReadFailure {
    std::string path;
    std::string message;
};

// Reads the first JSON value of the text; what follows it is not looked at.
std::expected<Config, ReadFailure> read(std::string_view text);

}  // namespace varnexis_py::problems
