// The type tags of checkpoint files: a fixed text per stored record type, the
// record's full generic type name. The texts are part of the file format, so
// they are spelled out here from the format's own component names and never
// derived from the names this code gives its C++ types. Every tag is composed
// at compile time; nothing is formatted while a run saves or resumes.
//
// `kTags` lists every record type a run can checkpoint, including algorithms
// whose types are not compiled into this build yet; `tag_of<A>` gives the tag
// of a compiled algorithm type A and is checked against the table.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "algorithm/bo.hpp"
#include "algorithm/cmaes.hpp"
#include "algorithm/continuation.hpp"
#include "algorithm/de.hpp"
#include "algorithm/es.hpp"
#include "algorithm/first_order.hpp"
#include "algorithm/ga.hpp"
#include "algorithm/islands.hpp"
#include "algorithm/lbfgsb.hpp"
#include "algorithm/local_search.hpp"
#include "algorithm/mma.hpp"
#include "algorithm/nelder_mead.hpp"
#include "algorithm/open_es.hpp"
#include "algorithm/pso.hpp"
#include "genome/adaptive.hpp"
#include "genome/binary.hpp"
#include "genome/integer.hpp"
#include "genome/permutation.hpp"
#include "genome/real.hpp"
#include "multi/moead.hpp"
#include "multi/nsga2.hpp"
#include "multi/nsga3.hpp"
#include "multi/sms_emoa.hpp"
#include "multi/spea2.hpp"
#include "neat/neat.hpp"
#include "operator/mutate.hpp"
#include "operators/crossover.hpp"
#include "operators/mutate.hpp"
#include "operators/select.hpp"
#include "trees/variation.hpp"

namespace varnexis_py::checkpoint::tags {

// Compile-time concatenation of texts held in static storage; the result is
// itself such a text, so joins nest. Every unit that reads a checkpoint
// evaluates all of the table below, so the copy is one library call per part
// rather than a loop the compiler interprets character by character.
template <const std::string_view&... Parts>
struct Join {
    // The trailing 0 keeps the sum well formed for an empty pack, which then has size 0.
    static constexpr std::size_t size = (Parts.size() + ... + 0);
    struct Chars {
        // One byte more than the text, so the array is never of length zero and the text is
        // followed by a zero byte that `value` does not count.
        char data[size + 1];
    };
    // Kept as a static member because `value` points into it: the characters need static storage
    // for the view to stay valid in a constant and in further joins.
    static constexpr Chars chars = [] {
        Chars out{};
        // `at` marks the next free byte. The comma fold runs left to right, so the parts land in
        // the order of the template arguments: joining `open`, `digit<2>` and `close` gives size 3
        // and the text "<2>".
        char* at = out.data;
        ((at = std::char_traits<char>::copy(at, Parts.data(), Parts.size()) + Parts.size()), ...);
        return out;
    }();
    static constexpr std::string_view value{chars.data, size};
};

namespace text {
// Ends inside an open bracket, which `saved` closes after the record's name.
inline constexpr std::string_view prefix = "_varnexis::checkpoint::Saved<'_, ";
inline constexpr std::string_view open = "<";
// The space belongs to the format: tags are compared character by character, so a changed
// separator would alter every tag with two or more arguments.
inline constexpr std::string_view sep = ", ";
inline constexpr std::string_view close = ">";
// A one-character view into the digit string, so `digit<3>` is "3". It covers only 0 to 9, enough
// for the objective counts of 2 to 6 in the table.
template <int N>
inline constexpr std::string_view digit = std::string_view("0123456789").substr(N, 1);
}  // namespace text

// The genome kinds with their fixed representation, crossover and mutation.
struct PermutationKind {
    static constexpr std::string_view g = "varnexis::genome::permutation::Permutation";
    static constexpr std::string_view c = "_varnexis::operators::OrderCrossovers";
    static constexpr std::string_view m = "_varnexis::operators::OrderMutation";
};
// Each kind offers the same three members, `g`, `c` and `m`, so the name templates below can take
// any kind as their parameter `K`.
struct RealKind {
    static constexpr std::string_view g = "varnexis::genome::real::Real";
    static constexpr std::string_view c = "_varnexis::operators::RealCrossover";
    static constexpr std::string_view m = "_varnexis::operators::RealMutation";
};
struct BinaryKind {
    static constexpr std::string_view g = "varnexis::genome::binary::Binary";
    // Binary, integer and adaptive genomes repeat this same text. The one `Name` specialization
    // for `ListCrossover` relies on that, since it takes the text from this kind alone.
    static constexpr std::string_view c = "_varnexis::operators::ListCrossover";
    // The text says `operator` where the C++ namespace aliased as `core_mutate` is `operators`.
    // The spelling here is the one written to files and must not be aligned with the C++ name.
    static constexpr std::string_view m = "varnexis::operator::mutate::BitFlip";
};
struct IntegerKind {
    static constexpr std::string_view g = "varnexis::genome::integer::Integer";
    static constexpr std::string_view c = "_varnexis::operators::ListCrossover";
    static constexpr std::string_view m = "varnexis::operator::mutate::UniformMutation";
};
struct AdaptiveKind {
    static constexpr std::string_view g = "varnexis::genome::adaptive::AdaptiveReal";
    static constexpr std::string_view c = "_varnexis::operators::ListCrossover";
    static constexpr std::string_view m = "varnexis::operator::mutate::SelfAdaptiveMutation";
};
// Trees are kept out of `over_kinds`. In the table they appear with the genetic algorithm, with
// islands of it, and with NSGA-II for two objectives.
struct TreeKind {
    static constexpr std::string_view op = "_varnexis::trees::Op";
    static constexpr std::string_view gp = "varnexis::gp::representation::Gp";
    // Composed from the two members above, which must therefore stay declared first. The result is
    // "varnexis::gp::representation::Gp<_varnexis::trees::Op>".
    static constexpr std::string_view g = Join<gp, text::open, op, text::close>::value;
    static constexpr std::string_view c = "_varnexis::trees::TreeCrossover";
    static constexpr std::string_view m = "_varnexis::trees::TreeMutate";
};

namespace path {
// These are named objects rather than literals because the templates below take texts by
// reference, and such an argument must refer to an object with static storage. Some, such as `de`
// and `neat`, are complete names already; others, such as `ga`, become complete only with
// arguments in brackets.
inline constexpr std::string_view moead = "varnexis::multi::moead::Moead";
inline constexpr std::string_view nsga2 = "varnexis::multi::nsga2::Nsga2";
inline constexpr std::string_view nsga3 = "varnexis::multi::nsga3::Nsga3";
inline constexpr std::string_view spea2 = "varnexis::multi::spea2::Spea2";
inline constexpr std::string_view sms_emoa = "varnexis::multi::sms_emoa::SmsEmoa";
inline constexpr std::string_view ga = "varnexis::algorithm::ga::Ga";
inline constexpr std::string_view islands = "varnexis::algorithm::islands::Islands";
inline constexpr std::string_view local_search = "varnexis::algorithm::local_search::LocalSearch";
inline constexpr std::string_view continuation = "varnexis::algorithm::continuation::Continuation";
inline constexpr std::string_view bo = "varnexis::algorithm::bo::Bo";
inline constexpr std::string_view de = "varnexis::algorithm::de::De";
inline constexpr std::string_view es = "varnexis::algorithm::es::Es";
inline constexpr std::string_view mma = "varnexis::algorithm::mma::Mma";
inline constexpr std::string_view pso = "varnexis::algorithm::pso::Pso";
inline constexpr std::string_view cmaes = "varnexis::algorithm::cmaes::Cmaes";
inline constexpr std::string_view lbfgsb = "varnexis::algorithm::lbfgsb::Lbfgsb";
inline constexpr std::string_view open_es = "varnexis::algorithm::open_es::OpenEs";
inline constexpr std::string_view first_order = "varnexis::algorithm::first_order::FirstOrder";
inline constexpr std::string_view nelder_mead = "varnexis::algorithm::nelder_mead::NelderMead";
inline constexpr std::string_view neat = "varnexis::neat::Neat";
// The selection is the same text for each genome kind, so it stands here and not among the members
// of the kinds.
inline constexpr std::string_view any_select = "_varnexis::operators::AnySelect";
}  // namespace path

// Arguments joined by ", ".
template <const std::string_view& First, const std::string_view&... Rest>
struct List {
    // Reached only with a single argument, because the specialization below matches two or more;
    // it ends the recursion.
    static constexpr std::string_view value = First;
};
// Each step joins the first two texts into one and recurs with one argument fewer: A, B, C becomes
// "A, B" and C, then "A, B, C". There is no form for an empty list.
template <const std::string_view& First, const std::string_view& Second, const std::string_view&... Rest>
struct List<First, Second, Rest...> {
    static constexpr std::string_view value = List<Join<First, text::sep, Second>::value, Rest...>::value;
};

// A generic type's full name by the format's rule: its path, then its
// arguments' full names in "<...>".
template <const std::string_view& Path, const std::string_view&... Args>
struct Generic {
    // Needs at least one argument, because `List` has no empty form; a plain type uses its bare
    // path instead. With `path::islands` and `path::de` it gives
    // "varnexis::algorithm::islands::Islands<varnexis::algorithm::de::De>".
    static constexpr std::string_view value = Join<Path, text::open, List<Args...>::value, text::close>::value;
};

// Wraps a complete record name into a tag, so `path::de` becomes "_varnexis::checkpoint::Saved<'_,
// varnexis::algorithm::de::De>".
template <const std::string_view& Name>
inline constexpr std::string_view saved = Join<text::prefix, Name, text::close>::value;

// Builds a name from a genome kind, whereas `multi_algorithm_name` builds it from C++ types. Both
// must keep the order representation, crossover, mutation, count, or `tag_of` will not find its
// text in the table.
template <const std::string_view& Path, class K, int N>
inline constexpr std::string_view multi_name = [] {
    // The same range that `over_counts` lists; a wider one also needs larger array sizes in the
    // functions below.
    static_assert(N >= 2 && N <= 6);
    return Join<Path, text::open, K::g, text::sep, K::c, text::sep, K::m, text::sep, text::digit<N>,
                text::close>::value;
}();

// The selection stands second, between genome and crossover. The `Name` specialization for `Ga`
// passes its arguments in this same order.
template <class K>
inline constexpr std::string_view ga_name =
    Join<path::ga, text::open, K::g, text::sep, path::any_select, text::sep, K::c, text::sep, K::m, text::close>::value;
// The inner name is already complete, so the tag of an island model over a genetic algorithm ends
// in three closing brackets: the algorithm's, the islands' and the record's.
template <class K>
inline constexpr std::string_view islands_name = Join<path::islands, text::open, ga_name<K>, text::close>::value;
// Takes only the genome and the mutation of the kind; a local search record names no crossover.
template <class K>
inline constexpr std::string_view local_search_name =
    Join<path::local_search, text::open, K::g, text::sep, K::m, text::close>::value;
// `Inner` has to be a complete name. The table uses it with the first-order method, MMA and
// L-BFGS-B.
template <const std::string_view& Inner>
inline constexpr std::string_view continuation_name = Join<path::continuation, text::open, Inner, text::close>::value;
inline constexpr std::string_view islands_de_name = Join<path::islands, text::open, path::de, text::close>::value;
// A named variable so that the table and the `Name` of the integer optimiser share one definition.
inline constexpr std::string_view bo_integer_name = Join<path::bo, text::open, IntegerKind::g, text::close>::value;

namespace detail {

// The counts are written out because the objective count is a template argument, which a loop
// variable cannot be.
template <const std::string_view& Path, class K>
constexpr std::array<std::string_view, 5> over_counts() {
    return {saved<multi_name<Path, K, 2>>, saved<multi_name<Path, K, 3>>, saved<multi_name<Path, K, 4>>,
            saved<multi_name<Path, K, 5>>, saved<multi_name<Path, K, 6>>};
}

// Five kinds times five counts make the 25 entries, grouped by kind. The binary kind with three
// objectives lands at index 2 * 5 + 1 = 11.
template <const std::string_view& Path>
constexpr std::array<std::string_view, 25> over_kinds() {
    std::array<std::string_view, 25> out{};
    std::size_t at = 0;
    // The loop works because the five parts have the same array type. With one part too many, the
    // write past the end would stop the constant evaluation and so the build; with one too few,
    // empty texts would remain at the end.
    for (auto part : {over_counts<Path, PermutationKind>(), over_counts<Path, RealKind>(),
                      over_counts<Path, BinaryKind>(), over_counts<Path, IntegerKind>(),
                      over_counts<Path, AdaptiveKind>()})
        for (auto t : part) out[at++] = t;
    return out;
}

// The array size must follow the list: an entry too many does not compile, while one too few would
// leave an empty text at the end. The 33 are three continuations, five local searches, the integer
// optimiser, six genetic algorithms, six island models over them, islands of differential
// evolution, and eleven plain types.
constexpr std::array<std::string_view, 33> single_objective() {
    return {
        saved<continuation_name<path::first_order>>,
        saved<continuation_name<path::mma>>,
        saved<continuation_name<path::lbfgsb>>,
        saved<local_search_name<PermutationKind>>,
        saved<local_search_name<RealKind>>,
        saved<local_search_name<BinaryKind>>,
        saved<local_search_name<IntegerKind>>,
        saved<local_search_name<AdaptiveKind>>,
        saved<bo_integer_name>,
        saved<ga_name<TreeKind>>,
        saved<ga_name<PermutationKind>>,
        saved<ga_name<RealKind>>,
        saved<ga_name<BinaryKind>>,
        saved<ga_name<IntegerKind>>,
        saved<ga_name<AdaptiveKind>>,
        saved<islands_name<TreeKind>>,
        saved<islands_name<PermutationKind>>,
        saved<islands_name<RealKind>>,
        saved<islands_name<BinaryKind>>,
        saved<islands_name<IntegerKind>>,
        saved<islands_name<AdaptiveKind>>,
        saved<islands_de_name>,
        saved<path::neat>,
        saved<path::first_order>,
        saved<path::nelder_mead>,
        saved<path::bo>,
        saved<path::de>,
        saved<path::es>,
        saved<path::mma>,
        saved<path::pso>,
        saved<path::cmaes>,
        saved<path::lbfgsb>,
        saved<path::open_es>,
    };
}

// The total is 5 algorithms * 25 + 1 + 33 = 159. A new record type changes this size, that of the
// function that lists it, and that of `kTags`.
constexpr std::array<std::string_view, 159> all() {
    std::array<std::string_view, 159> out{};
    std::size_t at = 0;
    for (auto part : {over_kinds<path::moead>(), over_kinds<path::nsga2>(), over_kinds<path::nsga3>(),
                      over_kinds<path::spea2>(), over_kinds<path::sms_emoa>()})
        for (auto t : part) out[at++] = t;
    // `at` is 125 here, so the tree entry takes index 125 and the single-objective tags fill 126
    // to 158.
    out[at++] = saved<multi_name<path::nsga2, TreeKind, 2>>;
    for (auto t : single_objective()) out[at++] = t;
    return out;
}

}  // namespace detail

// Every record type's tag: the 126 multi-objective ones (each algorithm over
// the five vector kinds for 2 to 6 objectives, then NSGA-II over trees for 2),
// then the 33 single-objective ones.
inline constexpr std::array<std::string_view, 159> kTags = detail::all();

// Compares characters, not the objects behind the views, so a tag assembled from C++ types matches
// a table entry assembled from kinds when the texts agree. The search is linear, and its use in
// `tag_of` runs at compile time.
constexpr bool known(std::string_view tag) { return std::ranges::find(kTags, tag) != kTags.end(); }

// The full name of a compiled type, by the format's spelling.
template <class T>
struct Name;

namespace gen = varnexis::genome;
namespace core_mutate = varnexis::operators::mutate;
namespace alg = varnexis::algorithm;

// The primary template has no definition, so a type without a specialization is not `Named` and
// cannot be given a tag. The texts come from the kinds, which keeps the table and these names on
// one source.
template <> struct Name<gen::permutation::Permutation> { static constexpr std::string_view value = PermutationKind::g; };
template <> struct Name<gen::real::Real> { static constexpr std::string_view value = RealKind::g; };
template <> struct Name<gen::binary::Binary> { static constexpr std::string_view value = BinaryKind::g; };
template <> struct Name<gen::integer::Integer> { static constexpr std::string_view value = IntegerKind::g; };
template <> struct Name<gen::adaptive::AdaptiveReal> { static constexpr std::string_view value = AdaptiveKind::g; };
template <> struct Name<operators::OrderCrossovers> { static constexpr std::string_view value = PermutationKind::c; };
template <> struct Name<operators::RealCrossover> { static constexpr std::string_view value = RealKind::c; };
// One specialization serves three genome kinds, since their crossover texts are equal.
template <> struct Name<operators::ListCrossover> { static constexpr std::string_view value = BinaryKind::c; };
template <> struct Name<operators::OrderMutation> { static constexpr std::string_view value = PermutationKind::m; };
template <> struct Name<operators::RealMutation> { static constexpr std::string_view value = RealKind::m; };
// The C++ type lives under `operators::mutate`, while the stored text keeps `operator::mutate`.
template <> struct Name<core_mutate::BitFlip> { static constexpr std::string_view value = BinaryKind::m; };
template <> struct Name<core_mutate::UniformMutation> { static constexpr std::string_view value = IntegerKind::m; };
template <> struct Name<core_mutate::SelfAdaptiveMutation> { static constexpr std::string_view value = AdaptiveKind::m; };
template <> struct Name<operators::AnySelect> { static constexpr std::string_view value = path::any_select; };
// The stored name carries the operation type in brackets, although the C++ name used here shows no
// argument.
template <> struct Name<trees::Gp> { static constexpr std::string_view value = TreeKind::g; };
template <> struct Name<trees::TreeCrossover> { static constexpr std::string_view value = TreeKind::c; };
template <> struct Name<trees::TreeMutate> { static constexpr std::string_view value = TreeKind::m; };

// The real-vector population methods are plain types over real genes.
template <> struct Name<alg::de::De> { static constexpr std::string_view value = path::de; };
// A specialization holds the bare name without the record prefix, so the same text can stand alone
// in a tag or inside the brackets of islands or a continuation.
template <> struct Name<alg::es::Es> { static constexpr std::string_view value = path::es; };
template <> struct Name<alg::cmaes::Cmaes> { static constexpr std::string_view value = path::cmaes; };
template <> struct Name<alg::pso::Pso> { static constexpr std::string_view value = path::pso; };
template <> struct Name<alg::open_es::OpenEs> { static constexpr std::string_view value = path::open_es; };
template <> struct Name<alg::nelder_mead::NelderMead> { static constexpr std::string_view value = path::nelder_mead; };
// Bayesian optimisation over real genes keeps the bare path; over integers it
// names its genome.
template <> struct Name<alg::bo::RealBo> { static constexpr std::string_view value = path::bo; };
// Shares the table's own variable, so the two spellings cannot drift apart.
template <> struct Name<alg::bo::IntegerBo> { static constexpr std::string_view value = bo_integer_name; };
template <> struct Name<alg::first_order::FirstOrder> { static constexpr std::string_view value = path::first_order; };
template <> struct Name<alg::lbfgsb::Lbfgsb> { static constexpr std::string_view value = path::lbfgsb; };
template <> struct Name<alg::mma::Mma> { static constexpr std::string_view value = path::mma; };
template <> struct Name<varnexis::neat::Neat> { static constexpr std::string_view value = path::neat; };

// Whether a type has a name in the file format; only algorithms whose parts
// all have one can be stored.
template <class T>
concept Named = requires { Name<T>::value; };

// The constraint makes a combination with an unnamed part simply not `Named`, instead of an error
// inside the specialization. That lets the wrappers below test their member with the same concept.
template <class Rep, class Sel, class Cx, class Mu>
    requires(Named<Rep> && Named<Sel> && Named<Cx> && Named<Mu>)
struct Name<alg::ga::Ga<Rep, Sel, Cx, Mu>> {
    // Any four named parts produce a name here, even a pairing that no genome kind uses. Such a
    // name is missing from the table, so `tag_of` rejects it.
    static constexpr std::string_view value =
        Generic<path::ga, Name<Rep>::value, Name<Sel>::value, Name<Cx>::value, Name<Mu>::value>::value;
};
// The member may itself be a generic type: for islands of a genetic algorithm, the name of `Ga` is
// built first and then placed inside these brackets.
template <class Member>
    requires Named<Member>
struct Name<alg::islands::Islands<Member>> {
    static constexpr std::string_view value = Generic<path::islands, Name<Member>::value>::value;
};
template <class Rep, class Mu>
    requires(Named<Rep> && Named<Mu>)
struct Name<alg::local_search::LocalSearch<Rep, Mu>> {
    // The order is genome, then mutation, as in `local_search_name`.
    static constexpr std::string_view value = Generic<path::local_search, Name<Rep>::value, Name<Mu>::value>::value;
};

// The multi-objective algorithms over a vector kind: their representation,
// crossover, mutation and objective count.
template <const std::string_view& Path, class Rep, class Cx, class Mu, std::size_t N>
inline constexpr std::string_view multi_algorithm_name =
    Join<Path, text::open, Name<Rep>::value, text::sep, Name<Cx>::value, text::sep, Name<Mu>::value, text::sep,
         text::digit<static_cast<int>(N)>, text::close>::value;

// `N` is not limited here. A count of 7 would still produce a name, but the table ends at 6, so
// the assertion in `tag_of` stops the build.
template <class Rep, class Cx, class Mu, std::size_t N>
    requires(Named<Rep> && Named<Cx> && Named<Mu>)
struct Name<varnexis::multi::nsga2::Nsga2<Rep, Cx, Mu, N>> {
    static constexpr std::string_view value = multi_algorithm_name<path::nsga2, Rep, Cx, Mu, N>;
};
template <class Rep, class Cx, class Mu, std::size_t N>
    requires(Named<Rep> && Named<Cx> && Named<Mu>)
struct Name<varnexis::multi::nsga3::Nsga3<Rep, Cx, Mu, N>> {
    static constexpr std::string_view value = multi_algorithm_name<path::nsga3, Rep, Cx, Mu, N>;
};
template <class Rep, class Cx, class Mu, std::size_t N>
    requires(Named<Rep> && Named<Cx> && Named<Mu>)
struct Name<varnexis::multi::spea2::Spea2<Rep, Cx, Mu, N>> {
    static constexpr std::string_view value = multi_algorithm_name<path::spea2, Rep, Cx, Mu, N>;
};
template <class Rep, class Cx, class Mu, std::size_t N>
    requires(Named<Rep> && Named<Cx> && Named<Mu>)
struct Name<varnexis::multi::sms_emoa::SmsEmoa<Rep, Cx, Mu, N>> {
    static constexpr std::string_view value = multi_algorithm_name<path::sms_emoa, Rep, Cx, Mu, N>;
};
// Its template arguments come in the same order as those of the other four algorithms, so it can
// share `multi_algorithm_name` and differ only in the path.
template <class Rep, class Cx, class Mu, std::size_t N>
    requires(Named<Rep> && Named<Cx> && Named<Mu>)
struct Name<varnexis::multi::moead::Moead<Rep, Cx, Mu, N>> {
    static constexpr std::string_view value = multi_algorithm_name<path::moead, Rep, Cx, Mu, N>;
};

// Accepts any named method, yet the table holds just three continuations; one over another method
// would have a name but no tag.
template <class Method>
    requires Named<Method>
struct Name<alg::continuation::Continuation<Method>> {
    static constexpr std::string_view value = Generic<path::continuation, Name<Method>::value>::value;
};

// The tag of the record that stores an algorithm of type A.
template <class A>
inline constexpr std::string_view tag_of = [] {
    // For a type without a `Name`, compilation already fails here, before the assertion below is
    // reached.
    constexpr std::string_view tag = saved<Name<A>::value>;
    // Ties the two derivations together: the text built from the C++ types must equal one built
    // from the kinds. If an argument order or a spelling changes on one side only, the build stops
    // instead of producing files with a tag outside the table.
    static_assert(known(tag), "an algorithm type that no checkpoint file format tag names");
    return tag;
}();

}  // namespace varnexis_py::checkpoint::tags
