/*
 * Checks that operator objects built from configuration records refuse bad settings with exact
 * messages, act like the core operators and survive storage. A record goes to a make function,
 * which yields an object or an error text; objects are then run beside their core counterparts, or
 * written and read back. Random streams come in two forms: scripted ones, whose words idx()
 * computes so that chosen indices come out, and equally seeded pairs, where the next word after
 * both runs shows that they drew alike. Reading stored bytes applies limits again, though it takes
 * some values that no builder makes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "algorithm/ga.hpp"
#include "compact.hpp"
#include "config/operators.hpp"
#include "genome/adaptive.hpp"
#include "genome/binary.hpp"
#include "genome/integer.hpp"
#include "genome/permutation.hpp"
#include "genome/real.hpp"
#include "operator/crossover.hpp"
#include "operator/mutate.hpp"
#include "operator/permutation.hpp"
#include "operator/select.hpp"
#include "operator/tournament.hpp"
#include "operators/crossover.hpp"
#include "operators/mutate.hpp"
#include "operators/select.hpp"

using namespace varnexis;
using namespace varnexis_py::operators;
namespace config = varnexis_py::config;
using compact::ReadError;
using fitness::Fitness;
using rng::StreamRng;

namespace {

// The genetic algorithm takes these objects as its operators for every vector genome kind.
namespace g = genome;
using algorithm::ga::GaOperators;
// Checked while compiling, so an operator type that stops fitting its genome kind breaks the build
// instead of a test. ListCrossover serves the bit, integer and adaptive genomes; plain reals and
// permutations have crossover types of their own.
static_assert(GaOperators<g::binary::Binary, AnySelect, ListCrossover, core_mutate::BitFlip>);
static_assert(GaOperators<g::integer::Integer, AnySelect, ListCrossover, core_mutate::UniformMutation>);
static_assert(GaOperators<g::adaptive::AdaptiveReal, AnySelect, ListCrossover, core_mutate::SelfAdaptiveMutation>);
static_assert(GaOperators<g::real::Real, AnySelect, RealCrossover, RealMutation>);
static_assert(GaOperators<g::permutation::Permutation, AnySelect, OrderCrossovers, OrderMutation>);

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The output that makes StreamRng::index(n) return j without a rejection.
std::uint64_t idx(std::uint64_t j, std::uint64_t n) {
    // Gives the middle of the j-th of n equal parts of the 64-bit range, far from the edges where
    // a draw could be rejected. For j = 2 and n = 4 it is 5/8 of 2^64; times 4 that is 2.5, whose
    // whole part is 2. The shift by 64 needs the 128-bit type.
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(2 * j + 1) << 64) / (2 * n));
}

// The message of a refused build, "" for a built object (so a mismatch shows both).
template <class T>
std::string message(const Built<T>& built) {
    // Flattens results of different object types to plain strings, which lets one table hold the
    // outcomes of several make functions.
    return built ? std::string() : built.error();
}

template <class T>
compact::Decoded<T> read_all(const std::vector<std::uint8_t>& bytes) {
    compact::Reader r(bytes);
    auto v = T::read(r);
    if (v) {
        // A record that reads well but leaves bytes over is a mismatch between write and read that
        // comparing the values alone would not show.
        EXPECT_EQ(r.remaining(), 0u) << "record did not use all its bytes";
    }
    return v;
}

template <class T>
void expect_round_trip(const T& value) {
    auto back = read_all<T>(compact::encode(value));
    // Returns from this helper on a refused read, so the value is dereferenced only when there is
    // one.
    ASSERT_TRUE(back.has_value()) << compact::text(back.error());
    EXPECT_TRUE(*back == value);
}

// Puts the eight bytes of a double between a head and an optional tail. Calls can be nested for
// records with two doubles, such as a Tarpeian selection inside another, where the inner rate
// comes before the outer one.
std::vector<std::uint8_t> with_f64(std::vector<std::uint8_t> head, double x, std::vector<std::uint8_t> tail = {}) {
    compact::Writer w;
    w.f64(x);
    head.insert(head.end(), w.bytes().begin(), w.bytes().end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// ---- selection records

using S = config::Select;
S tournament(std::uint64_t size) { return S{S::Tournament{size}}; }
S rank(double pressure) { return S{S::Rank{pressure}}; }
S truncation(double fraction) { return S{S::Truncation{fraction}}; }
S lexicographic(std::uint64_t size, std::optional<double> ratio) { return S{S::LexicographicTournament{size, ratio}}; }
// The third field is fixed to true here; a test that needs false spells out the record.
S double_tournament(std::uint64_t size, double parsimony) { return S{S::DoubleTournament{size, parsimony, true}}; }
// A Tarpeian record contains another selection record, so the type would contain itself; the box
// breaks that cycle.
S tarpeian(S inner, double rate) { return S{config::Boxed<S::Tarpeian>(S::Tarpeian{std::move(inner), rate})}; }
S random_select() { return S{S::Random{}}; }

// A genome that is only its size, which is all selections look at.
struct Sized {
    std::uint64_t n = 1;
    std::size_t size() const { return n; }
    friend bool operator==(const Sized&, const Sized&) = default;
};
using Ind = individual::Individual<Sized>;

// The size matters only to selections that weigh it, so it defaults to 1 and equal sizes leave the
// value to decide.
Ind ind(double value, std::uint64_t size = 1) { return Ind(Sized{size}, Fitness::constrained(value, 0.0), 0); }

struct SelectCase {
    std::string name;
    S record;
    std::string expected;  // "" when accepted
};

// The table covers both ends of the limits and the order of the checks. A case with two bad
// settings expects only the message of the first one.
TEST(SelectionObject, BuildChecksAndMessages) {
    const std::string size_reason = "must be between 1 and 16777216, got ";
    const std::string share_reason = "must be greater than 0 and at most 1, got ";
    std::vector<SelectCase> cases;
    cases.push_back({"tournament 1", tournament(1), ""});
    // The size limit is 2^24 = 16777216 inclusive; the case with one more is refused.
    cases.push_back({"tournament 2^24", tournament(16777216), ""});
    cases.push_back({"tournament 0", tournament(0), "invalid setting `Tournament.size`: " + size_reason + "0"});
    cases.push_back(
        {"tournament 2^24+1", tournament(16777217), "invalid setting `Tournament.size`: " + size_reason + "16777217"});
    cases.push_back({"rank 1", rank(1), ""});
    cases.push_back({"rank 2", rank(2), ""});
    // A check written as "below 1 or above 2" would let NaN through, since both comparisons are
    // false for it.
    cases.push_back({"rank NaN", rank(kNan), "invalid setting `Rank.pressure`: must be between 1 and 2, got NaN"});
    cases.push_back({"roulette", S{S::Roulette{}}, ""});
    cases.push_back({"universal", S{S::StochasticUniversalSampling{}}, ""});
    cases.push_back({"random", random_select(), ""});
    cases.push_back({"truncation 1", truncation(1), ""});
    cases.push_back({"truncation 0", truncation(0), "invalid setting `Truncation.fraction`: " + share_reason + "0"});
    // Size 0 and ratio 5 are both out of range, so this fixes that the size is checked before the
    // ratio.
    cases.push_back({"lexicographic size first", lexicographic(0, 5.0),
                     "invalid setting `LexicographicTournament.size`: " + size_reason + "0"});
    cases.push_back({"lexicographic ratio 1", lexicographic(3, 1.0), ""});
    cases.push_back({"lexicographic no ratio", lexicographic(3, std::nullopt), ""});
    cases.push_back({"lexicographic ratio NaN", lexicographic(3, kNan),
                     "invalid setting `LexicographicTournament.bucket_ratio`: " + share_reason + "NaN"});
    cases.push_back({"double size first", double_tournament(0, 3),
                     "invalid setting `DoubleTournament.fitness_size`: " + size_reason + "0"});
    cases.push_back({"double parsimony", double_tournament(2, 0.5),
                     "invalid setting `DoubleTournament.parsimony`: must be between 1 and 2, got 0.5"});
    // The inner selection is built first, so its size error hides the outer rate of 5.
    cases.push_back({"tarpeian inner error first", tarpeian(tournament(0), 5),
                     "invalid setting `Tournament.size`: " + size_reason + "0"});
    // Both rates and the inner tournament are valid here, so the nesting alone causes the refusal.
    cases.push_back({"tarpeian in tarpeian", tarpeian(tarpeian(tournament(2), 0.5), 0.5),
                     "invalid setting `Tarpeian.select`: a selection other than Tarpeian"});
    // The inner Tarpeian is built in full before the outer one looks at its kind. Its rate of 0 is
    // therefore reported ahead of the nesting.
    cases.push_back({"inner tarpeian's own rate first", tarpeian(tarpeian(tournament(2), 0), 0.5),
                     "invalid setting `Tarpeian.rate`: " + share_reason + "0"});
    cases.push_back({"tarpeian rate 1", tarpeian(tournament(2), 1), ""});
    cases.push_back({"tarpeian rate 1.5", tarpeian(tournament(2), 1.5),
                     "invalid setting `Tarpeian.rate`: " + share_reason + "1.5"});
    for (auto& c : cases) {
        auto built = AnySelect::make(c.record);
        EXPECT_EQ(message(built), c.expected) << c.name;
        if (built) {
            // The object's variant lists its kinds in the same order as the record's, so equal
            // indices mean that the right kind was built.
            EXPECT_EQ(built->index(), c.record.kind.index()) << c.name;
        }
    }
}

TEST(SelectionObject, KeepsSettingsUnchanged) {
    auto lex = AnySelect::make(lexicographic(3, std::nullopt));
    ASSERT_TRUE(lex);
    // A missing ratio stays missing and is not replaced by a default.
    EXPECT_EQ(std::get<AnySelect::LexicographicTournament>(lex->variant()),
              (core_select::LexicographicTournament{3, std::nullopt}));
    auto dbl = AnySelect::make(S{S::DoubleTournament{7, 1.25, false}});
    ASSERT_TRUE(dbl);
    EXPECT_EQ(std::get<AnySelect::DoubleTournament>(dbl->variant()), (core_select::DoubleTournament{7, 1.25, false}));
}

// Every kind hands the stream, objective and count to its core operator.
TEST(SelectionObject, DispatchesToTheCoreOperators) {
    std::vector<Ind> pop;
    // The values swing between positive and negative, and the sizes run through 1, 6, 4, 2, 7, 5,
    // 3 and start again. The varied sizes give the double tournament and the Tarpeian step
    // something to act on.
    for (int i = 0; i < 12; ++i) pop.push_back(ind(std::sin(i * 1.7) * 10, 1 + (i * 5) % 7));
    auto run = [&](const auto& op, bool minimise) {
        StreamRng rng = StreamRng::seed_from_u64(91);
        auto picks = op.select(pop, minimise, 9, rng);
        // The next word of the stream is returned with the picks. Equal picks after a different
        // number of draws would still change later generations, and this shows the difference.
        return std::pair(picks, rng.next_u64());
    };
    auto same = [&](S record, const auto& core) {
        auto built = AnySelect::make(std::move(record));
        ASSERT_TRUE(built);
        // Both directions are run, so an object that dropped or turned round the objective would
        // pick differently from the core operator.
        for (bool minimise : {false, true}) EXPECT_EQ(run(*built, minimise), run(core, minimise));
    };
    same(tournament(3), core_select::Tournament{3});
    same(rank(1.5), core_select::Rank{1.5});
    same(S{S::Roulette{}}, core_select::Roulette{});
    same(S{S::StochasticUniversalSampling{}}, core_select::StochasticUniversalSampling{});
    same(truncation(0.3), core_select::Truncation{0.3});
    same(lexicographic(4, 0.25), core_select::LexicographicTournament{4, 0.25});
    same(S{S::DoubleTournament{3, 1.4, true}}, core_select::DoubleTournament{3, 1.4, true});
    same(tarpeian(rank(1.8), 0.5), core_select::Tarpeian<core_select::Rank>{core_select::Rank{1.8}, 0.5});
}

TEST(SelectionObject, RandomDrawsUniformIndices) {
    auto random = AnySelect::make(random_select());
    ASSERT_TRUE(random);
    std::vector<Ind> pop{ind(1), ind(2), ind(3), ind(4), ind(5)};
    // With five individuals each pick is one index below 5, so the picks come out in the order of
    // the script.
    std::vector<std::uint64_t> script{idx(4, 5), idx(0, 5), idx(2, 5)};
    StreamRng rng = StreamRng::scripted(script);
    EXPECT_EQ(random->select(pop, true, 3, rng), (std::vector<std::uint64_t>{4, 0, 2}));
    EXPECT_EQ(rng.scripted_consumed(), 3u);

    // An empty population must return before drawing: four picks are asked for, but the scripted
    // stream has no words to give.
    std::vector<Ind> empty;
    StreamRng none = StreamRng::scripted({});
    EXPECT_TRUE(random->select(empty, false, 4, none).empty());
}

// The Tarpeian step marks the oversized best individual, so the inner
// tournament, seeing it as worst, lets the other entrant win.
TEST(SelectionObject, TarpeianHidesMarkedIndividualsFromItsInnerSelection) {
    auto built = AnySelect::make(tarpeian(tournament(2), 1.0));
    ASSERT_TRUE(built);
    // The sizes 1, 1 and 10 average 4, and only the last lies above that. It also has the best
    // value, 9, so it would win its tournament without the mark.
    std::vector<Ind> pop{ind(1.0, 1), ind(2.0, 1), ind(9.0, 10)};
    // Rate 1 marks without drawing; then the tournament draws entrants 2 and 0.
    std::vector<std::uint64_t> script{idx(2, 3), idx(0, 3)};
    StreamRng rng = StreamRng::scripted(script);
    // The direction is maximising and the entrants are 2 and 0. Individual 2 is marked and counts
    // as worst, so 0 wins with the lowest value of all; individual 1 scores higher but was not
    // drawn.
    EXPECT_EQ(built->select(pop, false, 1, rng), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(rng.scripted_consumed(), 2u);
}

TEST(SelectionObject, CopiesOwnTheirInnerSelection) {
    // Held on the heap so that the original can be destroyed while its copy lives on.
    auto first = std::make_unique<AnySelect>(*AnySelect::make(tarpeian(tournament(4), 0.75)));
    AnySelect copy = *first;
    EXPECT_EQ(copy, *first);
    // Different addresses show that the copy has an inner selection of its own rather than a
    // shared one.
    const auto* a = &std::get<AnySelect::Tarpeian>(first->variant()).inner.get();
    const auto* b = &std::get<AnySelect::Tarpeian>(copy.variant()).inner.get();
    EXPECT_NE(a, b);
    // From here on only the copy is read. Had it kept pointing into the original, the checks below
    // would read freed memory.
    first.reset();
    const auto& t = std::get<AnySelect::Tarpeian>(copy.variant());
    EXPECT_EQ(t.rate, 0.75);
    EXPECT_EQ(std::get<AnySelect::Tournament>(t.inner.get().variant()).size, 4u);
}

TEST(SelectionObjectDeathTest, InnerSelectionIsNeverTarpeian) {
    // Constructing the object from its variant goes round the checks in make, which would have
    // refused a Tarpeian inside a Tarpeian. The constructor of InnerSelect therefore has to hold
    // this rule by itself.
    AnySelect nested(AnySelect::Tarpeian{InnerSelect(AnySelect(AnySelect::Random{})), 0.5});
    EXPECT_DEATH(InnerSelect{nested}, "a Tarpeian selection in a Tarpeian one");
}

// ---- crossover records

using C = config::Crossover;

// The outcome is stored as text when the table is built, since the three crossover types return
// results of different types.
struct CrossoverCase {
    std::string name;
    std::string expected;
    std::string got;
};

TEST(CrossoverObjects, BuildChecksAndMessages) {
    const std::string list = "UniformCrossover, PointCrossover or NoCrossover";
    const std::string real =
        "SimulatedBinaryCrossover, BlendCrossover, ArithmeticCrossover, UniformCrossover, PointCrossover or "
        "NoCrossover";
    const std::string order =
        "OrderCrossover, PartiallyMappedCrossover, CycleCrossover, EdgeRecombinationCrossover or NoCrossover";
    const std::string points = "invalid setting `PointCrossover.points`: must be at least 1";
    // A record of the wrong kind is refused with a list of the kinds that fit, and for lists the
    // text includes the genome name passed in. Point counts have a lower limit but no upper one,
    // so ~0ull passes. An eta of -0.0 equals 0 and passes as well, while NaN and the infinities do
    // not.
    std::vector<CrossoverCase> cases{
        {"order on bits", "OrderCrossover doesn't work with binary genomes; use " + list,
         message(ListCrossover::make(C{C::Order{}}, "binary"))},
        {"blend on adaptive", "BlendCrossover doesn't work with adaptive real genomes; use " + list,
         message(ListCrossover::make(C{C::Blend{0.5}}, "adaptive real"))},
        {"list point 0", points, message(ListCrossover::make(C{C::Point{0}}, "integer"))},
        {"list point huge", "", message(ListCrossover::make(C{C::Point{~0ull}}, "integer"))},
        {"list none", "", message(ListCrossover::make(C{C::None{}}, "binary"))},
        {"subtree on reals", "SubtreeCrossover doesn't work with real genomes; use " + real,
         message(RealCrossover::make(C{C::Subtree{std::nullopt}}))},
        {"cycle on reals", "CycleCrossover doesn't work with real genomes; use " + real,
         message(RealCrossover::make(C{C::Cycle{}}))},
        {"real point 0", points, message(RealCrossover::make(C{C::Point{0}}))},
        {"eta 0", "", message(RealCrossover::make(C{C::SimulatedBinary{0.0}}))},
        {"eta -0", "", message(RealCrossover::make(C{C::SimulatedBinary{-0.0}}))},
        {"eta -1", "invalid setting `SimulatedBinaryCrossover.eta`: must be 0 or more and finite, got -1",
         message(RealCrossover::make(C{C::SimulatedBinary{-1.0}}))},
        {"eta NaN", "invalid setting `SimulatedBinaryCrossover.eta`: must be 0 or more and finite, got NaN",
         message(RealCrossover::make(C{C::SimulatedBinary{kNan}}))},
        {"eta inf", "invalid setting `SimulatedBinaryCrossover.eta`: must be 0 or more and finite, got inf",
         message(RealCrossover::make(C{C::SimulatedBinary{kInf}}))},
        {"alpha 0", "", message(RealCrossover::make(C{C::Blend{0.0}}))},
        {"alpha -inf", "invalid setting `BlendCrossover.alpha`: must be 0 or more and finite, got -inf",
         message(RealCrossover::make(C{C::Blend{-kInf}}))},
        {"uniform on permutations", "UniformCrossover doesn't work with permutation genomes; use " + order,
         message(OrderCrossovers::make(C{C::Uniform{}}))},
        {"one point on permutations", "OnePointCrossover doesn't work with permutation genomes; use " + order,
         message(OrderCrossovers::make(C{C::OnePoint{}}))},
        {"edge recombination", "", message(OrderCrossovers::make(C{C::EdgeRecombination{}}))},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(CrossoverObjects, BuiltVariants) {
    // The uniform record holds no probability; the built object gets 0.5, for lists and for reals
    // alike.
    EXPECT_EQ(*ListCrossover::make(C{C::Uniform{}}, "binary"), ListCrossover(UniformExchange{0.5}));
    EXPECT_EQ(*ListCrossover::make(C{C::Point{3}}, "binary"), ListCrossover(PointExchange{3}));
    // A crossover that exchanges nothing reports that it doesn't recombine, unlike the arithmetic
    // one below.
    EXPECT_FALSE(ListCrossover::make(C{C::None{}}, "binary")->recombines());
    EXPECT_EQ(*RealCrossover::make(C{C::Uniform{}}), RealCrossover(UniformExchange{0.5}));
    // Without a weight in the record the object keeps it empty instead of choosing a fixed number.
    EXPECT_EQ(*RealCrossover::make(C{C::Arithmetic{}}), RealCrossover(RealCrossover::Arithmetic{std::nullopt}));
    EXPECT_TRUE(RealCrossover::make(C{C::Arithmetic{}})->recombines());
    EXPECT_EQ(*RealCrossover::make(C{C::SimulatedBinary{2.5}}), RealCrossover(RealCrossover::SimulatedBinary{2.5}));
    using K = OrderCrossovers::Kind;
    // Pairs each record with the kind it must become, so two swapped cases in the conversion would
    // show up here.
    const std::vector<std::pair<C, K>> order{{C{C::Order{}}, K::Order},
                                             {C{C::PartiallyMapped{}}, K::PartiallyMapped},
                                             {C{C::Cycle{}}, K::Cycle},
                                             {C{C::EdgeRecombination{}}, K::EdgeRecombination},
                                             {C{C::None{}}, K::NoCrossover}};
    for (const auto& [record, kind] : order) EXPECT_EQ(OrderCrossovers::make(record)->kind(), kind);
}

// Genes count up from the base, so each value tells both its parent and its position: 103 is gene
// 3 of a parent based at 100. This holds for fewer than 100 genes.
genome::integer::Integers ints(std::size_t n, std::int64_t base) {
    genome::integer::Integers g;
    for (std::size_t i = 0; i < n; ++i) g.genes.push_back(base + static_cast<std::int64_t>(i));
    return g;
}

// Which positions of `a` now hold genes of the second parent (its genes start at 100).
std::vector<std::size_t> exchanged(const genome::integer::Integers& a) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < a.genes.size(); ++i)
        if (a.genes[i] >= 100) out.push_back(i);
    return out;
}

struct PointCase {
    std::string name;
    std::uint64_t points;
    std::size_t genes;
    std::vector<std::uint64_t> script;
    std::vector<std::size_t> expected;
};

TEST(CrossoverObjects, PointCrossoverCutsAndDraws) {
    // A cut at c lies after gene c. Genes after the first cut are exchanged up to and including
    // the second cut, then kept until the third, and so on; an odd last cut exchanges everything
    // to the end. For cuts 1 and 3 of six genes, positions 2 and 3 change parents.
    const std::vector<PointCase> cases{
        // One cut below n - 1 = 4: genes after it.
        {"one cut", 1, 5, {idx(2, 4)}, {3, 4}},
        // sample_pair(5): i below 4, then j below 5.
        {"two cuts", 2, 6, {idx(3, 4), idx(1, 5)}, {2, 3}},
        // Cuts capped at the 3 places between 4 genes: all of them.
        {"five points on four genes", 5, 4, {idx(0, 1), idx(1, 2), idx(0, 3)}, {1, 3}},
        // Floyd over 0..5: cuts {0, 2, 5}; pairs (0, 2), then the odd tail after 5.
        {"three cuts", 3, 7, {idx(2, 4), idx(0, 5), idx(5, 6)}, {1, 2, 6}},
        {"one gene", 4, 1, {}, {}},
        {"no points (stored)", 0, 5, {}, {}},
    };
    // The representation has length 1 while the genomes are up to seven genes long, so the cuts
    // must come from the genomes' own length.
    genome::integer::Integer rep = *genome::integer::Integer::uniform(1, {0, 1000});
    for (const auto& c : cases) {
        ListCrossover cx{PointExchange{c.points}};
        auto a = ints(c.genes, 0), b = ints(c.genes, 100);
        StreamRng rng = StreamRng::scripted(c.script);
        cx.crossover(rep, a, b, rng);
        EXPECT_EQ(exchanged(a), c.expected) << c.name;
        // The number of words used is checked as well, so a draw too many or too few is noticed
        // even where the genes come out right.
        EXPECT_EQ(rng.scripted_consumed(), c.script.size()) << c.name;
        // At position i the parents hold i and 100 + i, whose sum is 100 + 2i before and after.
        // This shows that genes are swapped in place, with none lost or copied.
        for (std::size_t i = 0; i < c.genes; ++i) EXPECT_EQ(a.genes[i] + b.genes[i], 100 + 2 * std::int64_t(i));
    }
}

// More than eight cuts come from the heap-backed cut list; the segments still alternate.
TEST(CrossoverObjects, ManyCutsAlternateSegments) {
    genome::integer::Integer rep = *genome::integer::Integer::uniform(1, {0, 1000});
    StreamRng rng = StreamRng::seed_from_u64(5);
    // A copy of the stream repeats the same draws, so the expected cuts can be computed without
    // reading them from the operator.
    StreamRng twin = rng;
    for (int round = 0; round < 3; ++round) {
        auto a = ints(30, 0), b = ints(30, 100);
        ListCrossover{PointExchange{11}}.crossover(rep, a, b, rng);
        // Thirty genes have 29 places between them, and eleven different ones are taken in
        // ascending order, which the pairing below relies on.
        auto cuts = twin.sample_distinct_small(11, 29);
        std::vector<std::size_t> expected;
        for (std::size_t k = 0; k < cuts.size(); k += 2) {
            // The segment ends after the next cut. Eleven cuts leave the last without a partner,
            // so its segment runs to the end at 30.
            std::size_t end = k + 1 < cuts.size() ? cuts[k + 1] + 1 : 30;
            for (std::size_t i = cuts[k] + 1; i < end; ++i) expected.push_back(i);
        }
        EXPECT_EQ(exchanged(a), expected);
        // Keeps the two streams in step for the next round; if this fails, later rounds compare
        // different cuts.
        EXPECT_EQ(rng.next_u64(), twin.next_u64());
    }
}

TEST(CrossoverObjects, UniformExchangeOnEveryListKind) {
    // Probability 0.5 takes one word per 64 genes, bit i exchanging gene i.
    std::vector<std::uint64_t> script{0b1010};
    {
        auto a = ints(4, 0), b = ints(4, 100);
        StreamRng rng = StreamRng::scripted(script);
        ListCrossover{UniformExchange{0.5}}.crossover(*genome::integer::Integer::uniform(4, {0, 1000}), a, b, rng);
        // Bits 1 and 3 of 0b1010 are set, so exactly these two genes change parents.
        EXPECT_EQ(exchanged(a), (std::vector<std::size_t>{1, 3}));
    }
    {
        genome::adaptive::AdaptiveReals a{{0, 1, 2, 3}, 0.25}, b{{10, 11, 12, 13}, 0.5};
        // Each block starts its own stream from the script, because the single word is used up by
        // one crossover.
        StreamRng rng = StreamRng::scripted(script);
        auto rep = *genome::adaptive::AdaptiveReal::make(*genome::real::Real::uniform(4, {0, 20}), 0.1);
        ListCrossover{UniformExchange{0.5}}.crossover(rep, a, b, rng);
        EXPECT_EQ(a.genes, (std::vector<double>{0, 11, 2, 13}));
        EXPECT_EQ(a.step, 0.25);  // step sizes stay with their genomes
        EXPECT_EQ(b.step, 0.5);
    }
    {
        genome::real::Reals a{{0, 1, 2, 3}}, b{{10, 11, 12, 13}};
        StreamRng rng = StreamRng::scripted(script);
        RealCrossover{UniformExchange{0.5}}.crossover(*genome::real::Real::uniform(4, {0, 20}), a, b, rng);
        EXPECT_EQ(a.genes, (std::vector<double>{0, 11, 2, 13}));
    }
}

TEST(CrossoverObjects, PointCrossoverOnBitsAndReals) {
    std::vector<std::uint64_t> script{idx(1, 4)};
    auto zeros = genome::binary::Bits::from_bools(std::vector<bool>(5, false));
    // All zeros against all ones shows directly which positions were exchanged.
    auto ones = genome::binary::Bits::from_bools(std::vector<bool>(5, true));
    StreamRng rng = StreamRng::scripted(script);
    ListCrossover{PointExchange{1}}.crossover(*genome::binary::Binary::make(5), zeros, ones, rng);
    // Five genes have four places; a cut at place 1 keeps genes 0 and 1 and exchanges 2 to 4. The
    // reals below use the same script and split at the same place.
    EXPECT_EQ(zeros, genome::binary::Bits::from_bools(std::vector<bool>{false, false, true, true, true}));

    genome::real::Reals a{{0, 1, 2, 3, 4}}, b{{5, 6, 7, 8, 9}};
    StreamRng rng2 = StreamRng::scripted(script);
    RealCrossover{PointExchange{1}}.crossover(*genome::real::Real::uniform(5, {0, 10}), a, b, rng2);
    EXPECT_EQ(a.genes, (std::vector<double>{0, 1, 7, 8, 9}));
}

TEST(CrossoverObjects, CoreVariantsMatchTheCoreOperators) {
    auto rep = *genome::real::Real::uniform(6, {-1, 3});
    auto check = [&](const RealCrossover& object, const auto& core) {
        StreamRng r1 = StreamRng::seed_from_u64(17), r2 = StreamRng::seed_from_u64(17);
        genome::real::Reals a{{0, 0.5, 1, 1.5, 2, 2.5}}, b{{2.5, 2, -1, 0, 3, -0.5}};
        // Crossover changes both parents in place, so the copies for the core operator have to be
        // made before the first call.
        auto c = a, d = b;
        object.crossover(rep, a, b, r1);
        core.crossover(rep, c, d, r2);
        EXPECT_EQ(a, c);
        EXPECT_EQ(b, d);
        // Equal children alone could hide an extra draw; the next word of both streams rules that
        // out.
        EXPECT_EQ(r1.next_u64(), r2.next_u64());
    };
    namespace cx = varnexis::operators::crossover;
    check(RealCrossover(cx::SimulatedBinaryCrossover{3}), cx::SimulatedBinaryCrossover{3});
    check(RealCrossover(cx::BlendCrossover{0.5}), cx::BlendCrossover{0.5});
    check(RealCrossover(cx::ArithmeticCrossover{std::nullopt}), cx::ArithmeticCrossover{std::nullopt});

    auto perm = *genome::permutation::Permutation::make(9);
    auto check_order = [&](OrderCrossovers::Kind kind, const auto& core) {
        // The parents come from a stream of their own, so the two operator streams start untouched
        // and equal.
        StreamRng seed = StreamRng::seed_from_u64(3);
        auto a = perm.random_genome(seed), b = perm.random_genome(seed);
        auto c = a, d = b;
        StreamRng r1 = StreamRng::seed_from_u64(8), r2 = StreamRng::seed_from_u64(8);
        OrderCrossovers(kind).crossover(perm, a, b, r1);
        core.crossover(perm, c, d, r2);
        EXPECT_EQ(a, c);
        EXPECT_EQ(b, d);
        EXPECT_EQ(r1.next_u64(), r2.next_u64());
    };
    namespace pm = varnexis::operators::permutation;
    check_order(OrderCrossovers::Kind::Order, pm::OrderCrossover{});
    check_order(OrderCrossovers::Kind::PartiallyMapped, pm::PartiallyMappedCrossover{});
    check_order(OrderCrossovers::Kind::Cycle, pm::CycleCrossover{});
    check_order(OrderCrossovers::Kind::EdgeRecombination, pm::EdgeRecombinationCrossover{});

    // Has no words to give, so NoCrossover must leave the stream alone as well as the parents.
    StreamRng none = StreamRng::scripted({});
    StreamRng seed = StreamRng::seed_from_u64(1);
    auto a = perm.random_genome(seed), b = perm.random_genome(seed);
    auto c = a, d = b;
    OrderCrossovers(OrderCrossovers::Kind::NoCrossover).crossover(perm, a, b, none);
    EXPECT_EQ(a, c);
    EXPECT_EQ(b, d);
}

TEST(CrossoverObjectsDeathTest, UnequalLengthsAbort) {
    // Lengths 3 and 4 break the precondition that both parents are equally long. The operator
    // stops the program with a message instead of exchanging genes beyond the shorter one.
    auto a = ints(3, 0), b = ints(4, 100);
    StreamRng rng = StreamRng::seed_from_u64(1);
    auto rep = *genome::integer::Integer::uniform(3, {0, 1000});
    EXPECT_DEATH(ListCrossover{PointExchange{1}}.crossover(rep, a, b, rng), "genomes of different lengths");
}

// ---- mutation records

using M = config::Mutate;
using OptF = std::optional<double>;
using OptU = std::optional<std::uint64_t>;

TEST(MutationObjects, BuildChecksAndMessages) {
    // Used both when neither setting is given and when both are: exactly one of them has to be
    // present.
    const std::string either = "a mutation needs either `rate` (per gene) or `count` (genes)";
    const std::string share = "must be greater than 0 and at most 1, got ";
    const std::string at_least = "must be at least 1";
    const std::string real_list = "PolynomialMutation, GaussianMutation or UniformMutation";
    const std::string order_list = "SwapMutation, InversionMutation, InsertionMutation or ScrambleMutation";
    struct Case {
        std::string name, expected, got;
    };
    // The kind is checked first, then rate or count, then the strength, as the cases with a sigma
    // or eta of -1 show. A count must be at least 1 but has no upper limit, so ~0ull swaps are
    // accepted. Empty braces leave an optional setting out. For the self-adaptive kind the
    // learning rate is checked before the smallest step.
    const std::vector<Case> cases{
        {"bit flip neither", either, message(bit_flip(M{M::BitFlip{}}))},
        {"bit flip both", either, message(bit_flip(M{M::BitFlip{0.1, 2}}))},
        {"bit flip rate 1", "", message(bit_flip(M{M::BitFlip{1.0, OptU{}}}))},
        {"bit flip rate 0", "invalid setting `BitFlip.rate`: " + share + "0", message(bit_flip(M{M::BitFlip{0.0, {}}}))},
        {"bit flip count 0", "invalid setting `BitFlip.count`: " + at_least, message(bit_flip(M{M::BitFlip{{}, 0}}))},
        {"kind before settings", "PolynomialMutation doesn't work with binary genomes; use BitFlip",
         message(bit_flip(M{M::Polynomial{{}, {}, -1}}))},
        {"integer rate NaN", "invalid setting `UniformMutation.rate`: " + share + "NaN",
         message(integer_mutation(M{M::Uniform{kNan, {}}}))},
        {"gaussian on integers", "GaussianMutation doesn't work with integer genomes; use UniformMutation",
         message(integer_mutation(M{M::Gaussian{0.1, {}, 1}}))},
        {"real uniform count 0", "invalid setting `UniformMutation.count`: " + at_least,
         message(RealMutation::make(M{M::Uniform{{}, 0}}))},
        {"gaussian count before sigma", "invalid setting `GaussianMutation.count`: " + at_least,
         message(RealMutation::make(M{M::Gaussian{{}, 0, -1}}))},
        {"gaussian sigma 0", "invalid setting `GaussianMutation.sigma`: must be positive and finite, got 0",
         message(RealMutation::make(M{M::Gaussian{{}, 3, 0}}))},
        {"gaussian rate before sigma", "invalid setting `GaussianMutation.rate`: " + share + "2",
         message(RealMutation::make(M{M::Gaussian{2.0, {}, -1}}))},
        {"gaussian rate, sigma inf", "invalid setting `GaussianMutation.sigma`: must be positive and finite, got inf",
         message(RealMutation::make(M{M::Gaussian{0.5, {}, kInf}}))},
        {"gaussian both", either, message(RealMutation::make(M{M::Gaussian{0.5, 2, 1}}))},
        {"polynomial eta 0", "", message(RealMutation::make(M{M::Polynomial{0.1, {}, 0}}))},
        {"polynomial eta NaN", "invalid setting `PolynomialMutation.eta`: must be 0 or more and finite, got NaN",
         message(RealMutation::make(M{M::Polynomial{0.1, {}, kNan}}))},
        {"polynomial count, eta -1", "invalid setting `PolynomialMutation.eta`: must be 0 or more and finite, got -1",
         message(RealMutation::make(M{M::Polynomial{{}, 2, -1}}))},
        {"polynomial rate 0", "invalid setting `PolynomialMutation.rate`: " + share + "0",
         message(RealMutation::make(M{M::Polynomial{0.0, {}, 1}}))},
        {"mix on reals", "Mutations doesn't work with real genomes; use " + real_list,
         message(RealMutation::make(M{M::Mutations{}}))},
        {"swap count 0", "invalid setting `SwapMutation.count`: " + at_least,
         message(OrderMutation::make(M{M::Swap{0}}))},
        {"swap huge count", "", message(OrderMutation::make(M{M::Swap{~0ull}}))},
        {"uniform on permutations", "UniformMutation doesn't work with permutation genomes; use " + order_list,
         message(OrderMutation::make(M{M::Uniform{0.5, {}}}))},
        {"bit flip on adaptive", "BitFlip doesn't work with adaptive real genomes; use SelfAdaptiveMutation",
         message(self_adaptive(M{M::BitFlip{0.5, {}}}))},
        {"learning rate 0",
         "invalid setting `SelfAdaptiveMutation.learning_rate`: must be positive and finite, got 0",
         message(self_adaptive(M{M::SelfAdaptive{0.0, -1.0}}))},
        {"min step inf", "invalid setting `SelfAdaptiveMutation.min_step`: must be positive and finite, got inf",
         message(self_adaptive(M{M::SelfAdaptive{0.5, kInf}}))},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(MutationObjects, BuiltOperators) {
    using core_mutate::Mode;
    // A rate of 1 turns into the chance that picks without fail, and is not kept as a plain
    // probability.
    EXPECT_EQ(*bit_flip(M{M::BitFlip{1.0, {}}}), core_mutate::BitFlip{Mode::rate(rng::Chance::always())});
    EXPECT_EQ(*bit_flip(M{M::BitFlip{0.5, {}}}), core_mutate::BitFlip{Mode::rate(rng::Chance::make(0.5))});
    // A rate of one half has a kind of its own in Chance, and the build has to arrive at it.
    EXPECT_EQ(bit_flip(M{M::BitFlip{0.5, {}}})->mode.as_rate()->chance.kind(), rng::Chance::Kind::Half);
    EXPECT_EQ(*integer_mutation(M{M::Uniform{{}, 3}}), core_mutate::UniformMutation{Mode::count(3)});
    EXPECT_EQ(*RealMutation::make(M{M::Gaussian{{}, 2, 0.3}}),
              RealMutation(core_mutate::GaussianMutation{Mode::count(2), 0.3}));
    EXPECT_EQ(*RealMutation::make(M{M::Polynomial{0.2, {}, 20}}),
              RealMutation(*core_mutate::PolynomialMutation::per_gene(0.2, 20)));
    EXPECT_EQ(*RealMutation::make(M{M::Uniform{0.2, {}}}),
              RealMutation(core_mutate::UniformMutation{Mode::rate(rng::Chance::make(0.2))}));

    // A smallest step of 50 is lowered to 10, and a missing one becomes 1e-12. A missing learning
    // rate stays empty in both cases.
    EXPECT_EQ(*self_adaptive(M{M::SelfAdaptive{{}, 50.0}}), (core_mutate::SelfAdaptiveMutation{std::nullopt, 10.0}));
    EXPECT_EQ(*self_adaptive(M{M::SelfAdaptive{}}), (core_mutate::SelfAdaptiveMutation{std::nullopt, 1e-12}));
    EXPECT_EQ(*self_adaptive(M{M::SelfAdaptive{0.3, 0.01}}), (core_mutate::SelfAdaptiveMutation{0.3, 0.01}));

    // Swaps keep their count as given, and 300 shows that it is not squeezed into one byte.
    EXPECT_EQ(*OrderMutation::make(M{M::Swap{300}}), OrderMutation(core_mutate::SwapMutation{300}));
    EXPECT_EQ(*OrderMutation::make(M{M::Inversion{}}), OrderMutation(OrderMutation::Inversion{}));
    EXPECT_EQ(*OrderMutation::make(M{M::Insertion{}}), OrderMutation(OrderMutation::Insertion{}));
    EXPECT_EQ(*OrderMutation::make(M{M::Scramble{}}), OrderMutation(OrderMutation::Scramble{}));
}

// The result is dereferenced without a check, so callers must pass a valid permutation of 0 to n -
// 1.
genome::permutation::Order order_of(std::vector<std::uint64_t> v) { return *genome::permutation::Order::make(v); }

TEST(MutationObjects, InversionDrawsCutPairsUntilTwoApart) {
    auto rep = *genome::permutation::Permutation::make(5);
    // The cuts are positions from 0 to n, and the genes between the two are reversed. Cuts one
    // apart enclose a single gene and would change nothing, so such a pair is drawn again.
    const OrderMutation inversion(OrderMutation::Inversion{});
    struct Case {
        std::string name;
        std::vector<std::uint64_t> genes, script, expected;
    };
    // A single gene has only the cuts 0 and 1, which are never two apart; the operator has to
    // return before drawing or it would repeat for ever. In the case of two genes, (0, 2) encloses
    // both, so {0, 1} becomes {1, 0}.
    const std::vector<Case> cases{
        // sample_pair(6): cuts 1 and 4 reverse positions 1..3.
        {"five", {0, 1, 2, 3, 4}, {idx(1, 5), idx(4, 6)}, {0, 3, 2, 1, 4}},
        // (1, 2) is one apart and drawn again; j equal to i becomes n, giving (0, 2).
        {"two", {0, 1}, {idx(1, 2), idx(2, 3), idx(0, 2), idx(0, 3)}, {1, 0}},
        {"one", {0}, {}, {0}},
    };
    for (const auto& c : cases) {
        auto g = order_of(c.genes);
        StreamRng rng = StreamRng::scripted(c.script);
        inversion.mutate(rep, g, rng);
        EXPECT_EQ(g.indices(), c.expected) << c.name;
        // Also counts the redrawn pair: four words for two genes, and none for one gene.
        EXPECT_EQ(rng.scripted_consumed(), c.script.size()) << c.name;
    }
}

TEST(MutationObjects, VariantsMatchTheCoreOperators) {
    auto rep = *genome::real::Real::uniform(8, {-2, 2});
    auto check = [&](const RealMutation& object, const auto& core) {
        StreamRng r1 = StreamRng::seed_from_u64(23), r2 = StreamRng::seed_from_u64(23);
        genome::real::Reals a{{0, 0.5, 1, 1.5, -2, -1.5, 0.25, 2}};
        // The operators work in place, so the second run needs a copy taken before the first.
        auto b = a;
        object.mutate(rep, a, r1);
        core.mutate(rep, b, r2);
        EXPECT_EQ(a, b);
        // Checks that object and core operator leave the stream at the same place, not just with
        // equal genes.
        EXPECT_EQ(r1.next_u64(), r2.next_u64());
    };
    using core_mutate::Mode;
    core_mutate::UniformMutation uniform{Mode::count(3)};
    // Count and rate modes are both used across the three operators, so each way of choosing genes
    // passes through the object at least once.
    core_mutate::GaussianMutation gaussian{Mode::rate(rng::Chance::make(0.4)), 0.2};
    core_mutate::PolynomialMutation polynomial{Mode::count(5), 15};
    check(RealMutation(uniform), uniform);
    check(RealMutation(gaussian), gaussian);
    check(RealMutation(polynomial), polynomial);

    auto perm = *genome::permutation::Permutation::make(10);
    auto check_order = [&](const OrderMutation& object, const auto& core) {
        StreamRng seed = StreamRng::seed_from_u64(4);
        // One random order from its own stream, then copied, so that both operators start from the
        // same genome.
        auto a = perm.random_genome(seed);
        auto b = a;
        StreamRng r1 = StreamRng::seed_from_u64(6), r2 = StreamRng::seed_from_u64(6);
        object.mutate(perm, a, r1);
        core.mutate(perm, b, r2);
        EXPECT_EQ(a, b);
        EXPECT_EQ(r1.next_u64(), r2.next_u64());
    };
    namespace pm = varnexis::operators::permutation;
    check_order(OrderMutation(core_mutate::SwapMutation{3}), core_mutate::SwapMutation{3});
    check_order(OrderMutation(OrderMutation::Insertion{}), pm::InsertionMutation{});
    check_order(OrderMutation(OrderMutation::Scramble{}), pm::ScrambleMutation{});
}

// ---- stored forms

TEST(StoredOperators, RoundTrips) {
    // Includes a missing and a given ratio, and a selection nested in a Tarpeian one, because
    // these change the layout of the record and not just its numbers.
    for (S record : {tournament(3), rank(1.5), S{S::Roulette{}}, S{S::StochasticUniversalSampling{}}, truncation(0.5),
                     random_select(), lexicographic(4, std::nullopt), lexicographic(4, 0.5),
                     S{S::DoubleTournament{2, 1.5, true}}, tarpeian(lexicographic(2, 0.25), 0.125)}) {
        expect_round_trip(*AnySelect::make(std::move(record)));
    }
    // A uniform exchange of 0.25 can't be built from a record, so the variant is constructed
    // directly to show that the probability itself is stored.
    for (auto v : {ListCrossover::Variant{UniformExchange{0.25}}, ListCrossover::Variant{PointExchange{7}},
                   ListCrossover::Variant{NoCrossover{}}})
        expect_round_trip(ListCrossover(v));
    namespace cx = varnexis::operators::crossover;
    for (auto v : {RealCrossover::Variant{UniformExchange{0.5}}, RealCrossover::Variant{PointExchange{2}},
                   RealCrossover::Variant{NoCrossover{}}, RealCrossover::Variant{cx::SimulatedBinaryCrossover{15}},
                   RealCrossover::Variant{cx::BlendCrossover{0.5}},
                   RealCrossover::Variant{cx::ArithmeticCrossover{std::nullopt}},
                   RealCrossover::Variant{cx::ArithmeticCrossover{0.3}}})
        expect_round_trip(RealCrossover(v));
    // The numbers 0 to 4 are the indices of the five kinds; the refusal test below shows that 5 is
    // no longer accepted.
    for (int k = 0; k < 5; ++k) expect_round_trip(OrderCrossovers(static_cast<OrderCrossovers::Kind>(k)));
    using core_mutate::Mode;
    // Two chances on either side of one half and one gene count, so both forms of the mode are
    // stored with each of the three operators.
    for (Mode mode : {Mode::rate(rng::Chance::make(0.1)), Mode::rate(rng::Chance::make(0.7)), Mode::count(4)}) {
        expect_round_trip(RealMutation(core_mutate::UniformMutation{mode}));
        expect_round_trip(RealMutation(core_mutate::GaussianMutation{mode, 0.1}));
        expect_round_trip(RealMutation(core_mutate::PolynomialMutation{mode, 0.0}));
    }
    for (auto v : {OrderMutation::Variant{core_mutate::SwapMutation{5}}, OrderMutation::Variant{OrderMutation::Inversion{}},
                   OrderMutation::Variant{OrderMutation::Insertion{}}, OrderMutation::Variant{OrderMutation::Scramble{}}})
        expect_round_trip(OrderMutation(v));
}

TEST(StoredOperators, ExactBytes) {
    using B = std::vector<std::uint8_t>;
    // One byte for the kind's index, then the size. A number below 128 fits in a single byte.
    EXPECT_EQ(compact::encode(*AnySelect::make(tournament(3))), (B{0x00, 0x03}));
    // The inner selection is written before the rate: 0x08 for Tarpeian, 0x05 for random, which
    // has no fields, and then the eight bytes of 0.25.
    EXPECT_EQ(compact::encode(*AnySelect::make(tarpeian(random_select(), 0.25))), with_f64({0x08, 0x05}, 0.25));
    EXPECT_EQ(compact::encode(ListCrossover(PointExchange{2})), (B{0x01, 0x02}));
    // Larger numbers are split into groups of seven bits, the lowest first, with the top bit
    // marking that more follow. 300 is 44 + 2 * 128, so the bytes are 44 + 128 = 0xAC and 0x02.
    EXPECT_EQ(compact::encode(OrderMutation(core_mutate::SwapMutation{300})), (B{0x00, 0xAC, 0x02}));
    EXPECT_EQ(compact::encode(OrderCrossovers(OrderCrossovers::Kind::EdgeRecombination)), (B{0x03}));
}

// Turns the outcome round: the error of a refused read, or nothing when the bytes were accepted,
// so an unexpected success also fails the comparison.
template <class T>
std::optional<ReadError> refusal(const std::vector<std::uint8_t>& bytes) {
    compact::Reader r(bytes);
    auto v = T::read(r);
    if (v) return std::nullopt;
    return v.error();
}

TEST(StoredOperators, Refusals) {
    using B = std::vector<std::uint8_t>;
    // Rejected stands for bytes that can be decoded but hold a value that is not allowed; broken
    // or cut-off bytes have errors of their own.
    const auto rejected = std::optional(ReadError::Rejected);
    // Indices past the last variant.
    EXPECT_EQ(refusal<AnySelect>(B{0x09}), rejected);
    // Valid indices start at 0, so the first one refused equals the number of kinds, here three.
    EXPECT_EQ(refusal<ListCrossover>(B{0x03}), rejected);
    EXPECT_EQ(refusal<RealCrossover>(B{0x06}), rejected);
    EXPECT_EQ(refusal<OrderCrossovers>(B{0x05}), rejected);
    EXPECT_EQ(refusal<RealMutation>(B{0x03}), rejected);
    EXPECT_EQ(refusal<OrderMutation>(B{0x04}), rejected);
    // Malformed fields.
    EXPECT_EQ(refusal<AnySelect>(B{0x06, 0x03, 0x02}), std::optional(ReadError::BadOption));
    // Size 3 and parsimony 1.5 are fine; the final byte has to be 0 or 1 to be a flag.
    EXPECT_EQ(refusal<AnySelect>(with_f64({0x07, 0x03}, 1.5, {0x02})), std::optional(ReadError::BadBool));
    // The rate needs eight bytes but only four are left.
    EXPECT_EQ(refusal<AnySelect>(B{0x08, 0x05, 0, 0, 0, 0}), std::optional(ReadError::InputEnded));
    // The top bit of 0x80 promises another byte that doesn't come.
    EXPECT_EQ(refusal<AnySelect>(B{0x00, 0x80}), std::optional(ReadError::InputEnded));
    // A Tarpeian selection inside a Tarpeian one.
    EXPECT_EQ(refusal<AnySelect>(with_f64(with_f64({0x08, 0x08, 0x05}, 0.5), 0.5)), rejected);
    // Settings no builder makes.
    EXPECT_EQ(refusal<AnySelect>(B{0x00, 0x00}), rejected);
    // The groups are 1, 0, 0 and 8, so the value is 1 + 8 * 2^21 = 16777217, one above the limit.
    EXPECT_EQ(refusal<AnySelect>(B{0x00, 0x81, 0x80, 0x80, 0x08}), rejected);  // 2^24 + 1
    // Reading repeats the limits of the builder: a pressure above 2 here, and a fraction of 0 on
    // the next line.
    EXPECT_EQ(refusal<AnySelect>(with_f64({0x01}, 2.5)), rejected);
    EXPECT_EQ(refusal<AnySelect>(with_f64({0x04}, 0.0)), rejected);
    // The byte 0x01 says that a ratio is present, so the NaN after it is read and checked.
    EXPECT_EQ(refusal<AnySelect>(with_f64({0x06, 0x02, 0x01}, kNan)), rejected);
    // Parsimony and flag are valid, which leaves the size of 0 as the only reason for the refusal.
    EXPECT_EQ(refusal<AnySelect>(with_f64({0x07, 0x00}, 1.5, {0x00})), rejected);
    EXPECT_EQ(refusal<AnySelect>(with_f64({0x08, 0x05}, 0.0)), rejected);
    EXPECT_EQ(refusal<RealCrossover>(with_f64({0x03}, -1.0)), rejected);
    EXPECT_EQ(refusal<RealCrossover>(with_f64({0x04}, kInf)), rejected);
    // The first byte is the index of the swap kind and the second its count, which must be at
    // least 1 here too.
    EXPECT_EQ(refusal<OrderMutation>(B{0x00, 0x00}), rejected);
    EXPECT_EQ(refusal<RealMutation>(B{0x00, 0x01, 0x00}), rejected);            // a count of 0 genes
    EXPECT_EQ(refusal<RealMutation>(B{0x00, 0x00, 0x00}), rejected);            // a chance that never picks
    // The bytes are the index of the Gaussian kind, the count mode and a count of 2, all valid, so
    // the refusal comes from sigma alone. The polynomial line below is laid out in the same way.
    EXPECT_EQ(refusal<RealMutation>(with_f64({0x01, 0x01, 0x02}, 0.0)), rejected);  // sigma 0
    EXPECT_EQ(refusal<RealMutation>(with_f64({0x02, 0x01, 0x02}, -0.5)), rejected);  // eta below 0
}

TEST(StoredOperators, ValuesNoBuilderMakesButThatAreHarmlessReadBack) {
    using B = std::vector<std::uint8_t>;
    // A point crossover of no cuts exchanges nothing.
    auto zero = read_all<ListCrossover>(B{0x01, 0x00});
    // Stops before the dereference if the read was refused.
    ASSERT_TRUE(zero);
    EXPECT_EQ(*zero, ListCrossover(PointExchange{0}));
    // Reals have their own crossover type with its own reader, so the same bytes are tried there
    // too.
    auto real_zero = read_all<RealCrossover>(B{0x01, 0x00});
    ASSERT_TRUE(real_zero);
    EXPECT_EQ(*real_zero, RealCrossover(PointExchange{0}));
    // A uniform exchange keeps the probability it was stored with.
    auto uniform = read_all<ListCrossover>(with_f64({0x00}, 0.25));
    ASSERT_TRUE(uniform);
    // Records lead to 0.5 only, so 0.25 shows that reading keeps the stored number and doesn't put
    // the usual one in its place.
    EXPECT_EQ(*uniform, ListCrossover(UniformExchange{0.25}));
}

}  // namespace
