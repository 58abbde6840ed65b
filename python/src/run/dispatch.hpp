// The run paths of the vector genome kinds: from the representation that `run`
// built (or the message its failure became) and the algorithm record to the
// driver's reply. Each genome kind carries its fixed operator pair; the
// algorithm families are compiled once per kind in their own translation
// units (dispatch_<kind>.cpp holds the kind's switch, ga_/islands_/
// local_search_<kind>.cpp its instances), so an edit rebuilds little and only
// those units see the engine's bodies.
#pragma once

#include "numpy.hpp"

#include <expected>
#include <string>
#include <string_view>

#include "config/algorithm.hpp"
#include "config/ga.hpp"
#include "genome/adaptive.hpp"
#include "genome/binary.hpp"
#include "genome/integer.hpp"
#include "genome/permutation.hpp"
#include "genome/real.hpp"
#include "operator/mutate.hpp"
#include "operators/crossover.hpp"
#include "operators/mutate.hpp"
#include "failure.hpp"
#include "py.hpp"
#include "run/context.hpp"

namespace varnexis_py::run {

// The result dict of a run, or its failure (the driver's own reply type).
using Reply = std::expected<py::Ref, Failure>;

// The representation, or the message its building failed with; a path reports
// the message before it looks at the algorithm.
template <class R>
using GenomeOr = std::expected<R, std::string>;

// One vector genome kind: its representation and the crossover and mutation
// it breeds with, with the factories that make them from their records.
struct RealKind {
    using Rep = varnexis::genome::real::Real;
    using Cx = operators::RealCrossover;
    using Mu = operators::RealMutation;
    static constexpr std::string_view name = "Real";
    static operators::Built<Cx> crossover(config::Crossover c) { return Cx::make(std::move(c)); }
    static operators::Built<Mu> mutation(config::Mutate m) { return Mu::make(std::move(m)); }
};
struct BinaryKind {
    using Rep = varnexis::genome::binary::Binary;
    using Cx = operators::ListCrossover;
    using Mu = varnexis::operators::mutate::BitFlip;
    static constexpr std::string_view name = "Binary";
    static operators::Built<Cx> crossover(config::Crossover c) { return Cx::make(std::move(c), "binary"); }
    static operators::Built<Mu> mutation(config::Mutate m) { return operators::bit_flip(std::move(m)); }
};
struct IntegerKind {
    using Rep = varnexis::genome::integer::Integer;
    using Cx = operators::ListCrossover;
    using Mu = varnexis::operators::mutate::UniformMutation;
    static constexpr std::string_view name = "Integer";
    static operators::Built<Cx> crossover(config::Crossover c) { return Cx::make(std::move(c), "integer"); }
    static operators::Built<Mu> mutation(config::Mutate m) { return operators::integer_mutation(std::move(m)); }
};
struct PermutationKind {
    using Rep = varnexis::genome::permutation::Permutation;
    using Cx = operators::OrderCrossovers;
    using Mu = operators::OrderMutation;
    static constexpr std::string_view name = "Permutation";
    static operators::Built<Cx> crossover(config::Crossover c) { return Cx::make(std::move(c)); }
    static operators::Built<Mu> mutation(config::Mutate m) { return Mu::make(std::move(m)); }
};
struct AdaptiveKind {
    using Rep = varnexis::genome::adaptive::AdaptiveReal;
    using Cx = operators::ListCrossover;
    using Mu = varnexis::operators::mutate::SelfAdaptiveMutation;
    static constexpr std::string_view name = "AdaptiveReal";
    static operators::Built<Cx> crossover(config::Crossover c) { return Cx::make(std::move(c), "adaptive real"); }
    static operators::Built<Mu> mutation(config::Mutate m) { return operators::self_adaptive(std::move(m)); }
};

// The branch of every kind, called once per run by `run`.
Reply real_algorithm(GenomeOr<RealKind::Rep> genome, config::Algorithm algorithm, Context& context);
Reply with_operators(GenomeOr<BinaryKind::Rep> genome, config::Algorithm algorithm, Context& context);
Reply with_operators(GenomeOr<IntegerKind::Rep> genome, config::Algorithm algorithm, Context& context);
Reply with_operators(GenomeOr<PermutationKind::Rep> genome, config::Algorithm algorithm, Context& context);
Reply with_operators(GenomeOr<AdaptiveKind::Rep> genome, config::Algorithm algorithm, Context& context);

// The network genome's one algorithm: NEAT over networks of these counts.
Reply neat_algorithm(std::uint64_t inputs, std::uint64_t outputs, config::Algorithm algorithm, Context& context);

// The three families every vector kind runs, each built from its record and
// handed to the driver. Their bodies are in families_impl.hpp; each (family,
// kind) pair is compiled in one translation unit only.
template <class K>
Reply run_ga(typename K::Rep representation, const config::Ga& record, Context& context);
template <class K>
Reply run_ga_islands(typename K::Rep representation, config::Algorithm::Islands record, Context& context);
template <class K>
Reply run_local_search(typename K::Rep representation, const config::Algorithm::LocalSearch& record,
                       Context& context);

#define VARNEXIS_RUN_FAMILIES(prefix, K)                                                                       \
    prefix template Reply run_ga<K>(typename K::Rep, const config::Ga&, Context&);                            \
    prefix template Reply run_ga_islands<K>(typename K::Rep, config::Algorithm::Islands, Context&);           \
    prefix template Reply run_local_search<K>(typename K::Rep, const config::Algorithm::LocalSearch&, Context&);

VARNEXIS_RUN_FAMILIES(extern, RealKind)
VARNEXIS_RUN_FAMILIES(extern, BinaryKind)
VARNEXIS_RUN_FAMILIES(extern, IntegerKind)
VARNEXIS_RUN_FAMILIES(extern, PermutationKind)
VARNEXIS_RUN_FAMILIES(extern, AdaptiveKind)

// What a multi-objective path is handed: the representation and the two
// operators the run entry built from the record's variation.
template <class K>
struct MultiParts {
    typename K::Rep representation;
    typename K::Cx crossover;
    typename K::Mu mutation;
};

// The multi-objective paths: every algorithm over kind K for N objectives is
// compiled in one translation unit per (kind, count), multi_<kind>_<N>.cpp, so
// that what the five algorithms share for one kind and count (the fitness
// bridge, the observer, the snapshots, the engine's helpers) is compiled once.
template <class K, std::size_t N>
Reply run_multi(MultiParts<K> parts, const config::Nsga2& record, Context& context);
template <class K, std::size_t N>
Reply run_multi(MultiParts<K> parts, const config::Nsga3& record, Context& context);
template <class K, std::size_t N>
Reply run_multi(MultiParts<K> parts, const config::Spea2& record, Context& context);
template <class K, std::size_t N>
Reply run_multi(MultiParts<K> parts, const config::SmsEmoa& record, Context& context);
template <class K, std::size_t N>
Reply run_multi(MultiParts<K> parts, const config::Moead& record, Context& context);

#define VARNEXIS_RUN_MULTI(prefix, K, N)                                                  \
    prefix template Reply run_multi<K, N>(MultiParts<K>, const config::Nsga2&, Context&);   \
    prefix template Reply run_multi<K, N>(MultiParts<K>, const config::Nsga3&, Context&);   \
    prefix template Reply run_multi<K, N>(MultiParts<K>, const config::Spea2&, Context&);   \
    prefix template Reply run_multi<K, N>(MultiParts<K>, const config::SmsEmoa&, Context&); \
    prefix template Reply run_multi<K, N>(MultiParts<K>, const config::Moead&, Context&);
#define VARNEXIS_RUN_MULTI_COUNTS(prefix, K)                                                   \
    VARNEXIS_RUN_MULTI(prefix, K, 2) VARNEXIS_RUN_MULTI(prefix, K, 3) VARNEXIS_RUN_MULTI(prefix, K, 4) \
        VARNEXIS_RUN_MULTI(prefix, K, 5) VARNEXIS_RUN_MULTI(prefix, K, 6)

VARNEXIS_RUN_MULTI_COUNTS(extern, RealKind)
VARNEXIS_RUN_MULTI_COUNTS(extern, BinaryKind)
VARNEXIS_RUN_MULTI_COUNTS(extern, IntegerKind)
VARNEXIS_RUN_MULTI_COUNTS(extern, PermutationKind)
VARNEXIS_RUN_MULTI_COUNTS(extern, AdaptiveKind)

// "multi-objective algorithms take 2 to 6 objectives, not {}"
std::string objective_count_message(std::size_t count);

// "the `{}` algorithm is not available in this build"
std::string not_available(std::string_view algorithm_word);
// The configuration word of the record's kind ("ga", "open_es").
std::string_view kind_word(const config::Algorithm& algorithm);

}  // namespace varnexis_py::run
