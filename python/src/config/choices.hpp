// The plain-word choices (a value that is one word of a fixed list) and the
// untagged choices (a value whose forms are tried in a fixed order) of the
// configuration.
#pragma once

#include <cstdint>
#include <variant>

#include "config/frame.hpp"
#include "config/vocabulary.hpp"

namespace varnexis_py::config {

// Each enum value is the word's position in its list.
enum class Recombination : std::uint8_t { Intermediate, Dominant };
enum class EsSelection : std::uint8_t { Comma, Plus };
enum class StepSizes : std::uint8_t { One, PerGene };
enum class Topology : std::uint8_t { Ring, FullyConnected, Random, Isolated };
enum class Restarts : std::uint8_t { Never, Ipop, Bipop, Stop };
enum class Covariance : std::uint8_t { Full, Diagonal };
enum class GradientSource : std::uint8_t { Auto, Supplied, Forward, Central };
enum class MmaMethod : std::uint8_t { Mma, Gcmma };
enum class Keep : std::uint8_t { State, Point };
enum class KernelName : std::uint8_t { Matern52, SquaredExponential };
enum class BoOutput : std::uint8_t { Standardize, Log };
enum class BoFantasy : std::uint8_t { Believer, LiarMin, LiarMean, LiarMax };
enum class NeatInitial : std::uint8_t { FullyConnected, Unconnected };
enum class NeatSharing : std::uint8_t { Normalized, Raw };
// Just the strategies that need no parameters; the others are records and are held beside this
// enum in DeStrategy.
enum class DeStrategyName : std::uint8_t { Rand1, Best1 };
// A single word, because the other restart rule carries settings and is the record OnStagnation.
enum class DeRestartsName : std::uint8_t { Never };
enum class NelderMeadCoefficientsName : std::uint8_t { Adaptive, Standard };

// Ties an enum to its word list, so generic code can get from the type to the words. The list is
// bound by reference, not copied, and the use supplies the closing semicolon.
#define VX_WORDS(E, L)                                   \
    template <>                                          \
    struct WordsOf<E> {                                  \
        static constexpr const WordList& list = L;       \
    }
// Each specialisation has to be seen before code that uses WordsOf for that enum, so a new enum
// needs its line here. List and enum must keep the same order: index 2 in restarts_words becomes
// Restarts::Bipop.
VX_WORDS(Recombination, recombination_words);
VX_WORDS(EsSelection, es_selection_words);
VX_WORDS(StepSizes, step_sizes_words);
VX_WORDS(Topology, topology_words);
VX_WORDS(Restarts, restarts_words);
VX_WORDS(Covariance, covariance_words);
VX_WORDS(GradientSource, gradient_source_words);
VX_WORDS(MmaMethod, mma_method_words);
VX_WORDS(Keep, keep_words);
VX_WORDS(KernelName, kernel_name_words);
VX_WORDS(BoOutput, bo_output_words);
VX_WORDS(BoFantasy, bo_fantasy_words);
VX_WORDS(NeatInitial, neat_initial_words);
VX_WORDS(NeatSharing, neat_sharing_words);
VX_WORDS(DeStrategyName, de_strategy_name_words);
VX_WORDS(DeRestartsName, de_restarts_name_words);
VX_WORDS(NelderMeadCoefficientsName, nelder_mead_coefficients_name_words);
#undef VX_WORDS

// ---- records of the untagged choices (every key required)

struct CurrentToPBest {
    // The zeros only fill the record until its reader has stored both keys; they are not defaults
    // for absent settings.
    double p = 0, archive = 0;
    static Read<CurrentToPBest> read(const BufferedValue& v);
    bool operator==(const CurrentToPBest&) const = default;
};
struct CurrentToPBestRandomP {
    // Differs from CurrentToPBest in its first key, max_p in place of p, which is what tells the
    // two apart when written as objects.
    double max_p = 0, archive = 0;
    static Read<CurrentToPBestRandomP> read(const BufferedValue& v);
    bool operator==(const CurrentToPBestRandomP&) const = default;
};
struct Fixed {
    // A separate type from NoiseConfig::Fixed, which hides this name inside NoiseConfig.
    double f = 0, cr = 0;
    static Read<Fixed> read(const BufferedValue& v);
    bool operator==(const Fixed&) const = default;
};
struct Dither {
    // The reader accepts min_f above max_f; whoever uses the record has to check the order.
    double min_f = 0, max_f = 0, cr = 0;
    static Read<Dither> read(const BufferedValue& v);
    bool operator==(const Dither&) const = default;
};
struct Jade {
    double c = 0;
    static Read<Jade> read(const BufferedValue& v);
    bool operator==(const Jade&) const = default;
};
struct Shade {
    // An unsigned count, read with as_u64 where the other control records read floats.
    std::uint64_t memory = 0;
    static Read<Shade> read(const BufferedValue& v);
    bool operator==(const Shade&) const = default;
};
struct OnStagnation {
    // The key order is tolerance, then patience; the reader picks a float or an unsigned reader by
    // that position.
    double tolerance = 0;
    std::uint64_t patience = 0;
    static Read<OnStagnation> read(const BufferedValue& v);
    bool operator==(const OnStagnation&) const = default;
};
struct CustomCoefficients {
    // The reader's slot table lists these fields in the same order, so a field added here needs an
    // entry there and a key in the vocabulary.
    double reflection = 0, expansion = 0, contraction = 0, shrink = 0;
    static Read<CustomCoefficients> read(const BufferedValue& v);
    bool operator==(const CustomCoefficients&) const = default;
};

// ---- untagged choices

struct DeStrategy {
    // Holds exactly one form. A default-constructed value holds the first alternative at zero,
    // which is DeStrategyName::Rand1.
    std::variant<DeStrategyName, CurrentToPBest, CurrentToPBestRandomP> form;
    static Read<DeStrategy> read(const BufferedValue& v);
};
struct DeControl {
    // No word form here: a control is always one of the four records, and the default-constructed
    // one is a Fixed with zeros.
    std::variant<Fixed, Dither, Jade, Shade> form;
    static Read<DeControl> read(const BufferedValue& v);
};
struct DeRestarts {
    // Default construction gives DeRestartsName::Never. That differs from an absent setting, which
    // the optional in De keeps apart.
    std::variant<DeRestartsName, OnStagnation> form;
    static Read<DeRestarts> read(const BufferedValue& v);
};
struct NelderMeadCoefficients {
    // Either a named set or all four numbers; a custom set cannot be given in part, as each of its
    // keys is required.
    std::variant<NelderMeadCoefficientsName, CustomCoefficients> form;
    static Read<NelderMeadCoefficients> read(const BufferedValue& v);
};

// Wraps the static reader in an object that can be passed as an argument, as the forms of an
// untagged choice are.
template <class T>
inline constexpr auto as_record = [](const BufferedValue& v) { return T::read(v); };

}  // namespace varnexis_py::config
