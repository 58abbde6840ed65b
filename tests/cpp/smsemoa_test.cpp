// SMS-EMOA: the builder's checks, the tournament's draws and decisions, the
// normalised objective space, removal of the least hypervolume contributor for
// every objective count, survival by fronts with hypervolume or random
// thinning, the stored front, runs through the engine, and exact continuation
// after a save and restore.
#include "multi/sms_emoa.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "genome/binary.hpp"
#include "genome/real.hpp"
#include "interrupt.hpp"
#include "multi/engine_impl.hpp"
#include "multi/sms_emoa_impl.hpp"
#include "multi_algorithm_testing.hpp"
#include "operator/crossover.hpp"
#include "operator/mutate.hpp"

namespace {

using namespace varnexis;
using namespace multi_testing;
using fitness::Objective;
using genome::real::Real;
using genome::real::Reals;
using multi::scores::Scores;
using operators::crossover::SimulatedBinaryCrossover;
using operators::mutate::PolynomialMutation;
namespace sms = multi::sms_emoa;

constexpr Objective kMin = Objective::Minimize;
constexpr Objective kMax = Objective::Maximize;

// Simulated binary crossover that can be switched off, so that one builder
// type shows the checks of both a recombining crossover and the one that is not.
struct Cross {
    bool on = true;
    void crossover(const Real& rep, Reals& a, Reals& b, rng::StreamRng& rng) const {
        if (on) SimulatedBinaryCrossover{15.0}.crossover(rep, a, b, rng);
    }
    bool recombines() const noexcept { return on; }
    void write(compact::Writer& w) const { w.boolean(on); }
    static compact::Decoded<Cross> read(compact::Reader& r) {
        VX_TRY(bool on, r.boolean());
        return Cross{on};
    }
};

template <std::size_t N>
using AlgoN = sms::SmsEmoa<Real, Cross, PolynomialMutation, N>;
using Algo = AlgoN<2>;
using Ind = Algo::Individual;
static_assert(multi::algorithm::MultiObjectiveAlgorithm<Algo>);
static_assert(multi::algorithm::MultiObjectiveAlgorithm<AlgoN<6>>);

template <std::size_t N>
auto real_builder(std::size_t genes, const multi::pareto::Senses<N>& senses, Cross cross = {}) {
    return sms::builder<N>(*Real::uniform(genes, {0.0, 1.0}), senses)
        .crossover(cross)
        .mutation(*PolynomialMutation::per_gene(1.0 / double(genes), 20.0));
}

Algo built(std::uint64_t size, std::uint64_t seed, std::size_t genes = 4) {
    return *real_builder<2>(genes, kMinMin).population_size(size).seed(seed).build();
}

// The first tell with the given scores, then an ask: the children all lack
// scores (duplicates of a parent are rejected), so every one is pending.
void start(Algo& a, const std::vector<Scores<2>>& parents) {
    a.ask();
    ASSERT_TRUE(a.tell(parents));
    a.ask();
    ASSERT_EQ(a.pending().size(), a.offspring_count());
}

std::vector<Reals> genomes_of(std::span<const Ind> list) {
    std::vector<Reals> out;
    for (const auto& m : list) out.push_back(m.genome());
    return out;
}

// A draw whose index below m is k, far from any rejection.
std::uint64_t draw_for(std::uint64_t k, std::uint64_t m) {
    using u128 = unsigned __int128;
    return static_cast<std::uint64_t>(((u128(k) << 64) + (u128(1) << 63)) / m);
}
constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;

// ---- building ----------------------------------------------------------------

TEST(SmsEmoaBuild, TheFirstFailingCheckIsReported) {
    const Reals inside{std::vector<double>(3, 0.5)};
    const Reals short_one{{0.5, 0.5}};
    const Reals outside{{0.5, 2.0, 0.5}};
    struct Case {
        const char* what;
        std::optional<std::uint64_t> size;
        std::optional<std::uint64_t> offspring;
        double cr, mr;
        bool recombines;
        std::vector<Reals> initial;
        std::string message;
    };
    const Case cases[] = {
        {"no size", {}, {}, 0.9, 1.0, true, {}, "missing setting `population_size`"},
        {"size 0", 0, {}, 0.9, 1.0, true, {},
         "invalid setting `population_size`: SMS-EMOA needs at least 2 individuals, got 0"},
        {"size 1 beats offspring 0", 1, 0, 0.9, 1.0, true, {},
         "invalid setting `population_size`: SMS-EMOA needs at least 2 individuals, got 1"},
        {"above the cap", 16777217, {}, 0.9, 1.0, true, {},
         "invalid setting `population_size`: must be at most 16777216 (2^24), got 16777217"},
        {"the cap itself passes", 16777216, 0, 0.9, 1.0, true, {}, "invalid setting `offspring`: must be at least 1"},
        {"offspring above the cap", 4, 16777217, 0.9, 1.0, true, {},
         "invalid setting `offspring`: must be at most 16777216 (2^24), got 16777217"},
        {"offspring beats a bad rate", 4, 0, 1.5, 1.0, true, {}, "invalid setting `offspring`: must be at least 1"},
        {"crossover rate", 4, {}, 1.5, 1.0, true, {},
         "invalid setting `crossover_rate`: must be between 0 and 1, got 1.5"},
        {"NaN mutation rate", 4, {}, 0.5, kNaN, true, {},
         "invalid setting `mutation_rate`: must be between 0 and 1, got NaN"},
        {"both rates 0", 4, {}, 0.0, 0.0, true, {},
         "invalid setting `mutation_rate`: crossover_rate and mutation_rate are both 0, so every child would be a "
         "copy of a parent"},
        {"no crossover, mutation 0", 4, {}, 0.5, 0.0, false, {},
         "invalid setting `mutation_rate`: mutation_rate is 0 and the crossover doesn't recombine (NoCrossover), so "
         "every child would be a copy of a parent"},
        {"a bad rate beats too many genomes", 2, {}, 1.5, 1.0, true, {inside, inside, inside},
         "invalid setting `crossover_rate`: must be between 0 and 1, got 1.5"},
        {"the count beats an invalid genome", 2, {}, 0.9, 1.0, true, {inside, outside, inside},
         "invalid setting `initial_genomes`: at most the population size 2, got 3"},
        {"the first invalid genome", 4, {}, 0.9, 1.0, true, {inside, short_one, outside},
         "invalid genome: expected 3 genes, got 2"},
        {"a gene outside its range", 4, {}, 0.9, 1.0, true, {outside}, "invalid genome: gene 1 is 2, outside 0.0..=1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = real_builder<2>(3, kMinMin, Cross{c.recombines})
                     .crossover_rate(c.cr)
                     .mutation_rate(c.mr)
                     .initial_genomes(c.initial);
        if (c.size) b.population_size(*c.size);
        if (c.offspring) b.offspring(*c.offspring);
        auto a = std::move(b).build();
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().message(), c.message);
    }
    // Rates of exactly 0 and 1 pass, as does mutation 0 with a recombining crossover.
    EXPECT_TRUE(real_builder<2>(3, kMinMin).population_size(2).crossover_rate(0.0).mutation_rate(1.0).build());
    EXPECT_TRUE(real_builder<2>(3, kMinMin).population_size(2).crossover_rate(0.5).mutation_rate(0.0).build());
}

TEST(SmsEmoaBuild, AFreshStateHoldsTheGivenGenomesFirstAndNothingElse) {
    std::vector<Reals> given{Reals{{0.1, 0.2}}, Reals{{0.3, 0.4}}};
    auto full = *real_builder<2>(2, kMinMin).population_size(2).seed(9).initial_genomes(given).build();
    EXPECT_EQ(genomes_of(full.population().individuals), given);
    EXPECT_TRUE(full.rng() == rng::StreamRng::seed_from_u64(9));  // nothing drawn for a full list
    EXPECT_EQ(full.offspring_count(), 2u);

    auto a = *real_builder<2>(2, kMinMin).population_size(5).offspring(1).seed(9).initial_genomes(given).build();
    ASSERT_EQ(a.population().size(), 5u);
    EXPECT_EQ(a.population().individuals[1].genome(), given[1]);
    EXPECT_EQ(a.offspring_count(), 1u);
    for (const auto& m : a.population().individuals) {
        EXPECT_FALSE(m.fitness);
        EXPECT_EQ(m.age, 0u);
    }
    EXPECT_FALSE(a.started() || a.asked());
    EXPECT_EQ(a.generation() + a.evaluations() + a.last_improvement(), 0u);
    EXPECT_TRUE(a.offspring().empty() && a.pending().empty() && a.front().empty() && a.rejected().empty() &&
                a.spares().empty());
    EXPECT_TRUE(real_builder<2>(2, kMinMin).population_size(3).offspring(7).build());

    // Three objectives, senses kept in order.
    const multi::pareto::Senses<3> senses{kMax, kMin, kMax};
    auto three = *real_builder<3>(2, senses).population_size(3).seed(1).build();
    EXPECT_EQ(three.objectives(), senses);
}

TEST(SmsEmoaBuild, AnUnseededBuildRecordsTheSeedItDrew) {
    auto a = *real_builder<2>(4, kMinMin).population_size(6).build();
    auto again = *real_builder<2>(4, kMinMin).population_size(6).seed(a.seed()).build();
    EXPECT_EQ(compact::encode(a), compact::encode(again));
}

// ---- parent selection --------------------------------------------------------

TEST(SmsEmoaTournament, ViolationFirstThenParetoThenOneTopBit) {
    using Pop = std::vector<std::optional<Scores<2>>>;
    const multi::pareto::Senses<2> min_max{kMin, kMax};
    struct Case {
        const char* what;
        Pop scores;
        multi::pareto::Senses<2> senses;
        std::vector<std::uint64_t> draws;
        std::uint64_t winner;
        std::size_t drawn;
    };
    const std::uint64_t first1 = draw_for(1, 2), first0 = draw_for(0, 2);
    const Case cases[] = {
        {"two members: 1 then 0, dominance decides", {s2(2, 2), s2(1, 1)}, kMinMin, {first1, 0}, 1, 2},
        {"two failed tie, top bit set: second entrant", {kFailed, kFailed}, kMinMin, {first0, 0, kTopBit}, 1, 3},
        {"failed and unscored tie, top bit clear: first", {kFailed, std::nullopt}, kMinMin, {first1, 0, 0}, 1, 3},
        {"feasible beats infeasible whatever the values", {s2(0, 0, 0.1), s2(9, 9)}, kMinMin, {first0, 0}, 1, 2},
        {"the smaller violation wins without a tie draw", {s2(0, 0, 0.5), s2(9, 9, 0.25)}, kMinMin, {first0, 0}, 1, 2},
        {"equal violations tie despite dominance", {s2(0, 0, 0.5), s2(9, 9, 0.5)}, kMinMin, {first0, 0, kTopBit}, 1, 3},
        {"equal feasible vectors tie", {s2(1, 1), s2(1, 1)}, kMinMin, {first0, 0, 0}, 0, 3},
        {"(1, 5) dominates (2, 4) under (min, max)", {s2(1, 5), s2(2, 4)}, min_max, {first1, 0}, 0, 2},
        {"(1, 4) and (2, 5) under (min, max) tie", {s2(1, 4), s2(2, 5)}, min_max, {first0, 0, 0}, 0, 3},
        {"the top bit names the second drawn, not the larger index", {s2(1, 1), s2(1, 1)}, kMinMin,
         {first1, 0, kTopBit}, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Ind> pop;
        for (const auto& s : c.scores) pop.emplace_back(Reals{{0.0}}, s, 0u);
        auto rng = rng::StreamRng::scripted(c.draws);
        EXPECT_EQ((sms::binary_tournament<Reals, 2>(pop, c.senses, rng)), c.winner);
        EXPECT_EQ(rng.scripted_consumed(), c.drawn);
    }

    // Five members, first entrant 2: the second draw skips it.
    std::vector<Ind> five;
    for (int k = 0; k < 5; ++k) five.emplace_back(Reals{{0.0}}, k == 2 ? kFailed : s2(k, k), 0u);
    const std::uint64_t expected[] = {0, 1, 3, 4};
    for (std::uint64_t k = 0; k < 4; ++k) {
        auto rng = rng::StreamRng::scripted(std::vector<std::uint64_t>{draw_for(2, 5), draw_for(k, 4)});
        EXPECT_EQ((sms::binary_tournament<Reals, 2>(five, kMinMin, rng)), expected[k]) << k;
    }
}

// ---- normalised space -----------------------------------------------------------

TEST(SmsEmoaNormalisation, BoundsComeFromFiniteValuesOfFeasibleMembers) {
    using sms::normalization;
    const std::vector<Scores<2>> none{s2(0, 0, 1.0), kFailed};
    EXPECT_FALSE(normalization<2>(none, kMinMin));
    EXPECT_FALSE(normalization<2>(std::span<const Scores<2>>{}, kMinMin));

    // 1 and 3 on a minimised axis; 5 everywhere on the other; an infeasible
    // member's small values and a +inf widen nothing.
    const std::vector<Scores<2>> t{s2(1, 5), s2(3, 5), s2(-100, -100, 1.0), s2(kInf, 5)};
    auto b = *normalization<2>(t, kMinMin);
    EXPECT_EQ(b.lower, (sms::Point<2>{1, 5}));
    EXPECT_EQ(b.upper, (sms::Point<2>{3, 5}));
    const auto scale = sms::scale_of<2>(b);
    EXPECT_EQ(scale, (sms::Point<2>{2, 1}));
    EXPECT_EQ(sms::normalized<2>(t[0], kMinMin, b, scale), (sms::Point<2>{0, 0}));
    EXPECT_EQ(sms::normalized<2>(t[1], kMinMin, b, scale), (sms::Point<2>{1, 0}));
    EXPECT_EQ(sms::normalized<2>(t[3], kMinMin, b, scale), (sms::Point<2>{11, 0}));

    // Maximised, the values turn around and +inf is the best place.
    const multi::pareto::Senses<2> max_min{kMax, kMin};
    auto m = *normalization<2>(t, max_min);
    EXPECT_EQ(m.lower[0], -3.0);
    EXPECT_EQ(m.upper[0], -1.0);
    const auto ms = sms::scale_of<2>(m);
    EXPECT_EQ(sms::normalized<2>(t[0], max_min, m, ms)[0], 1.0);
    EXPECT_EQ(sms::normalized<2>(t[1], max_min, m, ms)[0], 0.0);
    EXPECT_EQ(sms::normalized<2>(t[3], max_min, m, ms)[0], -1.0);

    // An axis with no finite value spans 0..1; one whose range overflows scales by 1.
    const std::vector<Scores<2>> wild{s2(kInf, -1e308), s2(-kInf, 1e308)};
    auto w = *normalization<2>(wild, kMinMin);
    EXPECT_EQ(w.lower, (sms::Point<2>{0, -1e308}));
    EXPECT_EQ(w.upper, (sms::Point<2>{1, 1e308}));
    const auto ws = sms::scale_of<2>(w);
    EXPECT_EQ(ws, (sms::Point<2>{1, 1}));
    EXPECT_EQ(sms::normalized<2>(wild[0], kMinMin, w, ws), (sms::Point<2>{11, 0}));
    EXPECT_EQ(sms::normalized<2>(wild[1], kMinMin, w, ws), (sms::Point<2>{-1, kInf}));
}

// ---- removal of the least contributor ------------------------------------------

// Thins the front of every member of `table` (positions 10, 11, ... in the
// merged order, after ten members that are not in it).
template <std::size_t N>
std::vector<std::size_t> kept_of(const std::vector<std::array<double, N>>& values, std::size_t room,
                                 std::vector<Scores<N>> extra = {}) {
    std::vector<Scores<N>> table(10, Scores<N>::failed());
    std::vector<std::size_t> front;
    for (const auto& v : values) {
        front.push_back(table.size());
        table.push_back(*Scores<N>::try_constrained(v, 0.0));
    }
    table.insert(table.end(), extra.begin(), extra.end());
    multi::pareto::Senses<N> senses;
    senses.fill(kMin);
    const auto bounds = sms::normalization<N>(table, senses);
    std::vector<std::size_t> out{99};  // appended to, not replaced
    sms::drop_least_contributors<N>(front, room, table, senses, *bounds, out);
    EXPECT_EQ(out.front(), 99u);
    for (auto& p : out) p -= 10;
    out.erase(out.begin());
    return out;
}

using V = std::vector<std::size_t>;

TEST(SmsEmoaRemoval, TwoObjectives) {
    // Contributions 5, 0.25 and 5: the middle goes; then 10 and 10, the first goes.
    const std::vector<std::array<double, 2>> three{{0, 1}, {0.5, 0.5}, {1, 0}};
    EXPECT_EQ(kept_of<2>(three, 2), (V{0, 2}));
    EXPECT_EQ(kept_of<2>(three, 1), (V{2}));
    // A +inf objective sits on the reference: out before anything else, in
    // front order; a duplicate pair is 0 until one of them goes.
    const std::vector<std::array<double, 2>> inf{{0, 1}, {kInf, 0.2}, {1, 0}, {kInf, 0.1}};
    EXPECT_EQ(kept_of<2>(inf, 2), (V{0, 2}));
    const std::vector<std::array<double, 2>> twins{{0, 1}, {0.5, 0.5}, {0.5, 0.5}, {1, 0}};
    EXPECT_EQ(kept_of<2>(twins, 3), (V{0, 2, 3}));
    // Members all beyond the reference contribute 0 each: the last ones stay.
    // The bounds span the whole merged population, so two far members outside
    // the front overflow the range and push the front out of the box.
    const std::vector<std::array<double, 2>> beyond{{kInf, 0}, {kInf, 1}, {kInf, 2}};
    EXPECT_EQ(kept_of<2>(beyond, 1), (V{2}));
    EXPECT_EQ(kept_of<2>(three, 1, {s2(-1e308, 0), s2(1e308, 0)}), (V{2}));
    EXPECT_EQ(kept_of<2>(three, 2, {s2(-1e308, 0), s2(1e308, 0)}), (V{1, 2}));
}

TEST(SmsEmoaRemoval, ThreeObjectives) {
    // Contributions 7.5, 7.5, 7.5 and 1/8, then 10, 10, 10.
    const std::vector<std::array<double, 3>> four{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0.5, 0.5, 0.5}};
    EXPECT_EQ(kept_of<3>(four, 3), (V{0, 1, 2}));
    EXPECT_EQ(kept_of<3>(four, 2), (V{1, 2}));
    const std::vector<std::array<double, 3>> twins{{0, 0, 1}, {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, {1, 1, 0}};
    EXPECT_EQ(kept_of<3>(twins, 3), (V{0, 2, 3}));
    const std::vector<std::array<double, 3>> inf{{kInf, 0, 0}, {0, 0, 1}, {1, 1, 0}, {0, kInf, 0}};
    EXPECT_EQ(kept_of<3>(inf, 2), (V{1, 2}));
}

TEST(SmsEmoaRemoval, FourToSixObjectives) {
    // Contributions 1000, 1000, 2100: A goes (equal to B, and first); then B.
    const std::vector<std::array<double, 4>> abc{{0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 0, 0}};
    EXPECT_EQ(kept_of<4>(abc, 2), (V{1, 2}));
    EXPECT_EQ(kept_of<4>(abc, 1), (V{2}));
    const std::vector<std::array<double, 4>> inf{{0, 1, 1, 1}, {kInf, 0, 0, 0}, {1, 0, 1, 1}, {1, 1, 0, 0}};
    EXPECT_EQ(kept_of<4>(inf, 2), (V{2, 3}));
    // All at one point: every contribution is 0, the last ones stay.
    EXPECT_EQ(kept_of<5>(std::vector<std::array<double, 5>>(5, {1, 2, 3, 4, 5}), 2), (V{3, 4}));
    std::vector<std::array<double, 6>> six(4, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5});
    six.push_back({0, 0, 0, 0, 0, 1});
    six.push_back({1, 1, 1, 1, 1, 0});
    // The twins go first, in front order: each is 0 while another copy remains.
    EXPECT_EQ(kept_of<6>(six, 3), (V{3, 4, 5}));
}

// Points on the unit sphere's positive part: none dominates another.
template <std::size_t N>
std::vector<std::array<double, N>> sphere_points(std::size_t n) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0.1, 1.0);
    std::vector<std::array<double, N>> out(n);
    for (auto& p : out) {
        double norm = 0.0;
        for (auto& v : p) {
            v = u(rng);
            norm += v * v;
        }
        for (auto& v : p) v /= std::sqrt(norm);
    }
    return out;
}

// A Ctrl-C noticed while contributions are measured ends the thinning at
// once, before its first removal; it still hands over `room` members (the
// first ones), so survival can finish before the engine discards the tell.
// The fronts are large enough that one measurement asks the watch.
template <std::size_t N>
void check_stopped_thinning(std::size_t n) {
    std::atomic<bool> flag{false};
    StoppingWatch watch(flag);
    interrupt::Scope scope(&watch);
    // The embedding is asked at most every 20 ms: the first ask comes after.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    V first(n / 2);
    std::iota(first.begin(), first.end(), std::size_t{0});
    EXPECT_EQ(kept_of<N>(sphere_points<N>(n), n / 2), first);
    EXPECT_EQ(watch.polls, 1);
}

TEST(SmsEmoaRemoval, AThinningStoppedByCtrlCKeepsTheRightNumberOfMembers) {
    check_stopped_thinning<3>(600);
    check_stopped_thinning<4>(100);
    check_stopped_thinning<6>(40);
}

// ---- ask and tell --------------------------------------------------------------

TEST(SmsEmoaAskTell, CallsOutOfTurnAreRefusedWithoutChange) {
    auto a = built(10, 1);
    expect_tell_without_ask_refused(a);
    expect_first_ask_lists_the_population(a, 10);

    std::vector<Scores<2>> scores(11, s2(1, 1));
    for (std::size_t n : {9, 11}) {
        auto wrong = a.tell(std::span(scores).first(n));
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().message(), "expected 10 fitness values, got " + std::to_string(n));
        EXPECT_TRUE(a.asked());
    }
    scores.pop_back();
    ASSERT_TRUE(a.tell(scores));
    EXPECT_FALSE(a.tell(scores));
    EXPECT_EQ(a.generation(), 0u);
    EXPECT_EQ(a.evaluations(), 10u);
    EXPECT_TRUE(a.rejected().empty());

    auto second = a.ask();
    EXPECT_EQ(second.individuals().size(), 10u);
    expect_repeated_ask_draws_nothing(a, second);
}

TEST(SmsEmoaAskTell, AGenerationWhoseChildrenAllInheritScoresNeedsNoEvaluation) {
    // With no crossover, a mutation that changes nothing and no duplicate
    // check, every child is a copy of a parent and carries its scores.
    auto a = *sms::builder<2>(*Real::uniform(2, {0.0, 1.0}), kMinMin)
                  .crossover(Cross{})
                  .mutation(Keep{})
                  .crossover_rate(0.0)
                  .eliminate_duplicates(false)
                  .population_size(4)
                  .seed(8)
                  .build();
    expect_inherited_generation_needs_no_evaluation(a);
}

// ---- the stored front -----------------------------------------------------------

TEST(SmsEmoaFront, TheFirstTellKeepsTheDistinctFirstFrontOfThePopulation) {
    struct Case {
        const char* what;
        std::vector<Scores<2>> scores;
        std::vector<std::size_t> front;
    };
    // Members 1 and 3 share a genome.
    const Case cases[] = {
        {"feasible", {s2(0, 4), s2(2, 2), s2(4, 0), s2(2, 2), s2(3, 3), s2(0, 0, 1.0)}, {0, 1, 2}},
        {"no feasible member: the smallest violation", {s2(0, 0, 0.5), s2(0, 0, 0.25), s2(0, 0, 1), s2(0, 0, 0.25),
                                                         kFailed, s2(0, 0, 0.25)}, {1, 5}},
        {"all failed", std::vector<Scores<2>>(6, kFailed), {0, 1, 2, 4, 5}},
    };
    std::vector<Reals> genomes{Reals{{0.0}}, Reals{{0.5}}, Reals{{1.0}}, Reals{{0.5}}, Reals{{0.7}}, Reals{{0.9}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = *real_builder<2>(1, kMinMin).population_size(6).seed(3).initial_genomes(genomes).build();
        a.ask();
        ASSERT_TRUE(a.tell(c.scores));
        std::vector<Reals> expected;
        for (auto i : c.front) expected.push_back(genomes[i]);
        EXPECT_EQ(genomes_of(a.front()), expected);
        EXPECT_EQ(a.last_improvement(), 0u);
        for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(a.population().individuals[k].fitness, c.scores[k]);
    }
}

// ---- survival -------------------------------------------------------------------

TEST(SmsEmoaSurvival, AnOverflowingFeasibleFrontLosesItsLeastContributorWithoutDrawing) {
    // Parents (0, 4), (2, 2), (4, 0); children (1, 3), (5, 5), failed. The
    // bounds are 0..5 on both axes, so the first front's points are (0, 0.8),
    // (0.4, 0.4), (0.8, 0) and the child's (0.2, 0.6), whose 0.04 is least.
    auto a = built(3, 12);
    start(a, {s2(0, 4), s2(2, 2), s2(4, 0)});
    const auto parents = genomes_of(a.population().individuals);
    const auto children = genomes_of(a.offspring());
    const auto stream = a.rng();
    ASSERT_TRUE(a.tell(std::vector<Scores<2>>{s2(1, 3), s2(5, 5), kFailed}));
    EXPECT_TRUE(a.rng() == stream);
    EXPECT_EQ(genomes_of(a.population().individuals), parents);
    for (const auto& m : a.population().individuals) EXPECT_EQ(m.age, 1u);
    EXPECT_EQ(genomes_of(a.rejected()), children);
    EXPECT_TRUE(a.offspring().empty());
    EXPECT_EQ(a.generation(), 1u);
    EXPECT_EQ(a.evaluations(), 6u);
    EXPECT_EQ(genomes_of(a.front()), parents);
    EXPECT_EQ(a.last_improvement(), 0u);  // the same front: no gain

    // Now a child that dominates the middle parent: fronts {0, 2, 3} and {1};
    // the second one is cut away whole, no thinning, a gain at generation 2.
    a.ask();
    const auto kids = genomes_of(a.offspring());
    ASSERT_TRUE(a.tell(std::vector<Scores<2>>{kFailed, s2(1, 1), s2(6, 6)}));
    EXPECT_EQ(genomes_of(a.population().individuals), (std::vector<Reals>{parents[0], parents[2], kids[1]}));
    EXPECT_EQ(a.population().individuals[2].age, 0u);
    EXPECT_EQ(a.population().individuals[0].age, 2u);
    EXPECT_EQ(genomes_of(a.rejected()), (std::vector<Reals>{kids[0], kids[2]}));
    EXPECT_EQ(a.last_improvement(), 2u);
    EXPECT_EQ(a.front().size(), 3u);
}

TEST(SmsEmoaSurvival, AnOverflowingInfeasibleOrFailedFrontIsThinnedAtRandom) {
    struct Case {
        const char* what;
        Scores<2> other;
    };
    for (const Case& c : {Case{"failed", kFailed}, Case{"one violation", s2(0, 0, 0.5)}}) {
        SCOPED_TRACE(c.what);
        // One feasible parent; three parents and four children of the other
        // kind form a front of seven cut to three.
        auto a = built(4, 33);
        start(a, {s2(1, 1), c.other, c.other, c.other});
        std::vector<Ind> pool = a.population().individuals;
        pool.insert(pool.end(), a.offspring().begin(), a.offspring().end());
        auto draws = a.rng();
        std::vector<std::size_t> w{1, 2, 3, 4, 5, 6, 7};
        for (std::size_t m = 7; m >= 2; --m) std::swap(w[m - 1], w[draws.index(m)]);
        std::vector<std::size_t> kept(w.begin(), w.begin() + 3);
        std::sort(kept.begin(), kept.end());
        ASSERT_TRUE(a.tell(std::vector<Scores<2>>(4, c.other)));
        EXPECT_TRUE(a.rng() == draws);  // six index draws, nothing else

        const auto& pop = a.population().individuals;
        EXPECT_EQ(pop[0].genome(), pool[0].genome());
        std::vector<Reals> rejected;
        for (std::size_t p = 4; p < 8; ++p)
            if (std::find(kept.begin(), kept.end(), p) == kept.end()) rejected.push_back(pool[p].genome());
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(pop[k + 1].genome(), pool[kept[k]].genome()) << k;
            EXPECT_EQ(pop[k + 1].age, kept[k] < 4 ? 1u : 0u);
        }
        EXPECT_EQ(genomes_of(a.rejected()), rejected);
    }
}

TEST(SmsEmoaSurvival, FrontsThatFillThePopulationExactlyDrawNothingAndRecycleTheRest) {
    auto a = built(4, 5);
    start(a, {s2(1, 4), s2(2, 3), s2(3, 2), s2(4, 1)});
    const auto parents = genomes_of(a.population().individuals);
    for (int g = 1; g <= 10; ++g) {
        if (g > 1) a.ask();
        const auto stream = a.rng();
        const auto children = genomes_of(a.offspring());
        ASSERT_TRUE(a.tell(std::vector<Scores<2>>(4, kFailed)));
        EXPECT_TRUE(a.rng() == stream);
        EXPECT_EQ(genomes_of(a.population().individuals), parents);
        EXPECT_EQ(genomes_of(a.rejected()), children);
    }
    for (const auto& m : a.population().individuals) EXPECT_EQ(m.age, 10u);
    EXPECT_EQ(a.last_improvement(), 0u);

    // Four children that dominate every parent take every place: no child is
    // rejected, and last generation's rejected and this one's dead parents
    // all give their genomes to the spares.
    a.ask();
    const auto children = genomes_of(a.offspring());
    const std::size_t spare = a.spares().size();
    ASSERT_TRUE(a.tell(std::vector<Scores<2>>{s2(-1, -4), s2(-2, -3), s2(-3, -2), s2(-4, -1)}));
    EXPECT_EQ(genomes_of(a.population().individuals), children);
    EXPECT_TRUE(a.rejected().empty());
    EXPECT_EQ(a.spares().size(), spare + 8);
    for (const auto& m : a.population().individuals) EXPECT_EQ(m.age, 0u);
    EXPECT_EQ(a.last_improvement(), 11u);
}

TEST(SmsEmoaSurvival, AnAgeAtItsLargestStaysThere) {
    auto a = built(2, 7);
    start(a, {s2(0, 1), s2(1, 0)});
    auto bytes = compact::encode(a);
    // Rewrite the two parents' ages (the last byte of each stored individual)
    // as 2^32 - 1 through the stored form.
    const auto& members = a.population().individuals;
    std::vector<std::uint8_t> one = compact::encode(members[0]);
    std::vector<std::uint8_t> two = compact::encode(members[1]);
    std::vector<std::uint8_t> pop_bytes{2};
    pop_bytes.insert(pop_bytes.end(), one.begin(), one.end());
    pop_bytes.insert(pop_bytes.end(), two.begin(), two.end());
    auto at = std::search(bytes.begin(), bytes.end(), pop_bytes.begin(), pop_bytes.end());
    ASSERT_NE(at, bytes.end());
    Ind old0 = members[0], old1 = members[1];
    old0.age = old1.age = 0xFFFFFFFFu;
    std::vector<std::uint8_t> replaced{2};
    for (const Ind* m : {&old0, &old1}) {
        auto e = compact::encode(*m);
        replaced.insert(replaced.end(), e.begin(), e.end());
    }
    const auto offset = at - bytes.begin();
    bytes.erase(at, at + static_cast<std::ptrdiff_t>(pop_bytes.size()));
    bytes.insert(bytes.begin() + offset, replaced.begin(), replaced.end());
    auto b = decode<Algo>(bytes);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->tell(std::vector<Scores<2>>(2, kFailed)));
    for (const auto& m : b->population().individuals) EXPECT_EQ(m.age, 0xFFFFFFFFu);
}

// ---- whole runs -----------------------------------------------------------------

using Engine = multi::engine::MultiEngine<Algo, Zdt1>;

TEST(SmsEmoaRun, ConvergesToTheFrontOfAZdt1LikeProblem) {
    auto run = Engine(built(40, 2024, 12), Zdt1{}).stop_when(engine::stop::Stop::generations(150)).run();
    ASSERT_TRUE(run);
    ASSERT_GE(run->front.size(), 30u);
    double lo = 1.0, hi = 0.0;
    for (const auto& m : run->front) {
        const auto& s = *m.fitness;
        // Distance to the true front, measured in f2 at the same f1.
        EXPECT_LT(s.objective(1) - (1.0 - std::sqrt(s.objective(0))), 0.05);
        lo = std::min(lo, s.objective(0));
        hi = std::max(hi, s.objective(0));
    }
    EXPECT_GT(hi - lo, 0.8);  // spread along the whole front
    EXPECT_EQ(run->generations, 150u);
}

TEST(SmsEmoaRun, OneThreadOrManyGiveTheSameRun) {
    expect_serial_and_parallel_runs_alike<Engine>([] { return built(16, 9, 6); }, 15);
}

// Binary genomes with four objectives: the instantiation beyond real genomes
// and the recomputing removal inside a running algorithm.
TEST(SmsEmoaRun, BinaryGenomesWithFourObjectives) {
    using genome::binary::Binary;
    using genome::binary::Bits;
    struct Uniform {
        void crossover(const Binary&, Bits& a, Bits& b, rng::StreamRng& rng) const { a.swap_uniform(b, rng, 0.5); }
        bool recombines() const noexcept { return true; }
        void write(compact::Writer& w) const { w.variant(0); }
        static compact::Decoded<Uniform> read(compact::Reader& r) {
            VX_TRY_VOID(r.variant(1));
            return Uniform{};
        }
    };
    using Flip = operators::mutate::BitFlip;
    using A4 = sms::SmsEmoa<Binary, Uniform, Flip, 4>;
    auto a = *sms::builder<4>(*Binary::make(24), {kMin, kMax, kMin, kMax})
                  .crossover(Uniform{})
                  .mutation(Flip{operators::mutate::Mode::rate(rng::Chance::make(0.05))})
                  .population_size(12)
                  .offspring(8)
                  .seed(5)
                  .build();
    auto ones = [](const Bits& g, std::size_t from) {
        double n = 0;
        for (std::size_t i = from; i < from + 6; ++i) n += double((g.words()[0] >> i) & 1);
        return n;
    };
    for (int g = 0; g < 12; ++g) {
        auto c = a.ask();
        std::vector<Scores<4>> scores;
        for (const auto& x : c) {
            const double all = ones(x, 0) + ones(x, 6) + ones(x, 12) + ones(x, 18);
            scores.push_back(*Scores<4>::try_constrained({ones(x, 0), all, ones(x, 12), 24 - all}, 0.0));
        }
        ASSERT_TRUE(a.tell(scores));
        ASSERT_EQ(a.population().size(), 12u);
    }
    const auto bytes = compact::encode(a);
    auto back = decode<A4>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(compact::encode(*back), bytes);
    EXPECT_FALSE(a.front().empty());
}

// ---- stored form ----------------------------------------------------------------

TEST(SmsEmoaCheckpoint, ARestoredRunContinuesBitForBit) {
    auto a = built(12, 77, 5);
    for (int g = 0; g < 5; ++g) generation(a);
    expect_restored_run_continues(a);
    expect_fresh_state_restores(built(6, 1, 5), 6);
}

TEST(SmsEmoaCheckpoint, AnEngineRunResumedFromItsCheckpointEndsLikeTheUnbrokenRun) {
    expect_resumed_run_ends_like_the_unbroken_one<Engine>([] { return built(16, 5, 6); });
}

std::vector<std::uint8_t> f64_bytes(double v) {
    std::vector<std::uint8_t> out(8);
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int k = 0; k < 8; ++k) out[k] = static_cast<std::uint8_t>(bits >> (8 * k));
    return out;
}

TEST(SmsEmoaCheckpoint, TheFieldsOfTheStoredForm) {
    // Senses, sizes, rates and seed of a three-objective state.
    auto three = *real_builder<3>(1, {kMin, kMin, kMax})
                      .population_size(100)
                      .offspring(100)
                      .crossover_rate(0.9)
                      .mutation_rate(0.1)
                      .seed(42)
                      .build();
    const auto bytes3 = compact::encode(three);
    const std::size_t v3 = compact::encode(three.variation()).size();
    const std::vector<std::uint8_t> head{0x01, 0x01, 0x00, 0x64, 0x64, 0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,
                                         0xEC, 0x3F, 0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F, 0x2A};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes3.begin() + v3, bytes3.begin() + v3 + head.size()), head);

    // The empty lists and the tail of a fresh state, then the tail of a
    // state started at generation 300 with 900 evaluations and a gain at 297.
    auto a = built(4, 42, 2);
    const auto bytes = compact::encode(a);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 9, bytes.end()),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0}));
    auto late = bytes;
    late.erase(late.end() - 5, late.end());
    for (std::uint8_t b : {0x01, 0x00, 0xAC, 0x02, 0x84, 0x07, 0xA9, 0x02}) late.push_back(b);
    auto back = decode<Algo>(late);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->started());
    EXPECT_FALSE(back->asked());
    EXPECT_EQ(back->generation(), 300u);
    EXPECT_EQ(back->evaluations(), 900u);
    EXPECT_EQ(back->last_improvement(), 297u);
    EXPECT_EQ(compact::encode(*back), late);

    const std::size_t variation = compact::encode(a.variation()).size();
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        ASSERT_EQ(decode<Algo>(std::span(bytes).first(cut)).error(), compact::ReadError::InputEnded) << cut;
    struct Patch {
        const char* what;
        std::size_t at;
        std::uint8_t value;
        compact::ReadError error;
    };
    const Patch patches[] = {
        {"a sense of 2", variation, 2, compact::ReadError::Rejected},
        {"a started byte of 2", bytes.size() - 5, 2, compact::ReadError::BadBool},
        {"a population size the builder refuses", variation + 2, 1, compact::ReadError::Rejected},
        {"no offspring", variation + 3, 0, compact::ReadError::Rejected},
    };
    for (const auto& p : patches) {
        SCOPED_TRACE(p.what);
        auto bad = bytes;
        bad[p.at] = p.value;
        EXPECT_EQ(decode<Algo>(bad).error(), p.error);
    }

    // Asked before the first tell, the state ends with the pending list 0..3,
    // empty front and rejected, the two flags and three zero counters; a
    // pending index beyond the population is refused.
    a.ask();
    auto asked = compact::encode(a);
    ASSERT_EQ(std::vector<std::uint8_t>(asked.end() - 12, asked.end()),
              (std::vector<std::uint8_t>{4, 0, 1, 2, 3, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_TRUE(decode<Algo>(asked));
    asked[asked.size() - 8] = 4;
    EXPECT_EQ(decode<Algo>(asked).error(), compact::ReadError::Rejected);
}

TEST(SmsEmoaCheckpoint, StoredScoresAreCheckedAsTheyAreRead) {
    auto a = built(2, 3, 2);
    a.ask();
    ASSERT_TRUE(a.tell(std::vector<Scores<2>>{s2(123.25, 456.5), s2(789.5, 10.25)}));
    const auto bytes = compact::encode(a);
    auto locate = [&](double x, double y) {
        auto pattern = f64_bytes(x);
        auto second = f64_bytes(y);
        pattern.insert(pattern.end(), second.begin(), second.end());
        auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
        EXPECT_NE(at, bytes.end());
        return static_cast<std::size_t>(at - bytes.begin());
    };
    auto put = [](std::vector<std::uint8_t>& b, std::size_t at, double v) {
        const auto e = f64_bytes(v);
        std::copy(e.begin(), e.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    };
    // Numbers with a negative violation are refused; all-NaN objectives are
    // the failed scores whatever violation is stored.
    auto negative = bytes;
    put(negative, locate(123.25, 456.5) + 16, -1.0);
    EXPECT_EQ(decode<Algo>(negative).error(), compact::ReadError::Rejected);
    auto nan = bytes;
    const std::size_t at = locate(789.5, 10.25);
    put(nan, at, kNaN);
    put(nan, at + 8, kNaN);
    put(nan, at + 16, -1.0);
    auto back = decode<Algo>(nan);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->population().individuals[1].fitness->is_failed());
}

}  // namespace
