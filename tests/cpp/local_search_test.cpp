/*
 * Drives a local search through its ask/tell cycle and checks what each step does to the current
 * point, the best, the counters, the random stream and the stored bytes. Small helpers build
 * searches over bit strings or bounded reals, and either compute fitness from the genomes handed
 * out or feed in scripted values. The first tell scores the start alone; later cycles score
 * neighbours, a kicked point or a re-evaluation. Comparing the stream before and after a call
 * shows whether that call drew random numbers, and comparing encoded states shows whether two
 * searches agree in full. The stored-state tests also edit single bytes, so they depend on the
 * exact field order of the encoding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "algorithm/local.hpp"
#include "algorithm/local_search_impl.hpp"
#include "genome/permutation.hpp"
#include "genome/real.hpp"
#include "math.hpp"

using namespace varnexis;
using namespace varnexis::algorithm::local_search;
using fitness::Fitness;
using fitness::Objective;
using genome::binary::Binary;
using genome::binary::Bits;
using genome::real::Real;
using genome::real::Reals;
using operators::mutate::BitFlip;
using operators::mutate::GaussianMutation;
using operators::mutate::Mode;

namespace {

using BitSearch = LocalSearch<Binary, BitFlip>;
using BitBuilder = LocalSearchBuilder<Binary, BitFlip>;
using RealSearch = LocalSearch<Real, GaussianMutation>;
using RealBuilder = LocalSearchBuilder<Real, GaussianMutation>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A violation of 0 stands for a feasible point, so scripted values only name a violation where a
// test is about infeasible ones.
Fitness fit(double v, double violation = 0.0) { return Fitness::constrained(v, violation); }

double one_max(const Bits& b) {
    double n = 0;
    for (std::uint64_t i = 0; i < b.len(); ++i) n += b.get(i) ? 1 : 0;
    return n;
}

// The sum of squares is 0 at the origin and grows away from it, which is why the reals builder
// minimises.
double sphere(const Reals& r) {
    double s = 0;
    for (double x : r.genes) s += x * x;
    return s;
}

// Leaves neighbours, acceptance and objective at the builder's defaults: one neighbour, not worse,
// maximise. Several tests rely on these, for instance by telling a single value per step or by
// expecting certain bytes in the stored state. The mutation flips one bit per neighbour.
BitBuilder bits(std::uint64_t len, std::uint64_t seed = 7) {
    BitBuilder b(expect(Binary::make(len), "binary"), BitFlip{Mode::count(1)});
    b.seed(seed);
    return b;
}

// The bounds of -5 to 5 matter beyond the descent test: the refusal test hands in a gene of 6 to
// fall outside them.
RealBuilder reals(std::uint64_t len, std::uint64_t seed = 7) {
    RealBuilder b(expect(Real::uniform(len, {-5.0, 5.0}), "real"), GaussianMutation{Mode::count(1), 0.1});
    b.seed(seed).objective(Objective::Minimize);
    return b;
}

// One ask/evaluate/tell pass with a native fitness.
template <class S, class F>
void pass(S& s, F&& f) {
    // Values are pushed in the order of the view because tell matches them to the candidates by
    // position.
    auto view = s.ask();
    std::vector<Fitness> values;
    for (const auto& g : view) values.push_back(fit(f(g)));
    expect(s.tell(values), "tell");
}

// Asks, then tells these values; returns the genomes handed out.
template <class S>
std::vector<typename S::Genome> step(S& s, std::vector<Fitness> values) {
    // The genomes are copied before the tell because the view can point into the search's own
    // population, which the tell may change. If an ask is already outstanding, this one repeats
    // it, so a test may ask first, inspect the search and then call this helper.
    auto view = s.ask();
    std::vector<typename S::Genome> out(view.begin(), view.end());
    expect(s.tell(values), "tell");
    return out;
}

// Encodes the whole search, random stream included, so equal bytes serve as the test for two
// searches being in the same state.
template <class S>
std::vector<std::uint8_t> state(const S& s) {
    return compact::encode(s);
}

// Returns the read error to the caller instead of failing, since some tests expect one. Leftover
// bytes are reported only after a successful read, because a refused read may stop anywhere in the
// input.
template <class S>
compact::Decoded<S> restore(const std::vector<std::uint8_t>& bytes) {
    compact::Reader r(bytes);
    auto s = S::read(r);
    if (s && r.remaining() != 0) ADD_FAILURE() << "bytes left over";
    return s;
}

// For states that have to be readable: a refusal ends in an internal error that carries the
// reader's text rather than in a result to check.
template <class S>
S must_restore(const std::vector<std::uint8_t>& bytes) {
    auto r = restore<S>(bytes);
    if (!r) internal_error("state refused: " + std::string(compact::text(r.error())));
    return std::move(*r);
}

// Tells every candidate of the next ask the same value.
template <class S>
void tell_all(S& s, Fitness value) {
    // The count comes from the ask itself, so this also fits a re-evaluation, which hands out one
    // or two candidates depending on whether the current point is still the best.
    auto n = s.ask().size();
    expect(s.tell(std::vector<Fitness>(n, value)), "tell");
}

std::string message_of(const Error& e) { return e.message(); }

}  // namespace

// ---------------------------------------------------------------------------
// The contract

TEST(LocalSearch, OutOfTurnCallsAreRefusedAndChangeNothing) {
    BitSearch s = expect(bits(16).neighbors(3).build(), "build");
    std::vector<Fitness> one{fit(1)}, two{fit(1), fit(2)};

    // No ask has been made yet, so there are no candidates these values could belong to.
    auto e = s.tell(one);
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().is<error::TellWithoutAsk>());

    // Before the start a re-evaluation is accepted and does nothing.
    ASSERT_TRUE(s.reevaluate());
    EXPECT_FALSE(s.reevaluating());

    // The first ask hands out the start itself, not a neighbour. The address check below shows
    // that the view refers to the individual in the population and not to a copy.
    auto first = s.ask();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.indices()[0], 0u);
    EXPECT_EQ(&first.individuals()[0], &s.population().individuals[0]);
    // With candidates handed out and not yet told, a re-evaluation is refused, unlike the call
    // before the start.
    EXPECT_TRUE(s.reevaluate().error().is<error::ReevaluationOutOfTurn>());
    // A wrong count is refused but leaves the ask outstanding, which is why the correct tell just
    // below succeeds without a new ask.
    e = s.tell(two);
    ASSERT_FALSE(e);
    EXPECT_EQ(message_of(e.error()), "expected 1 fitness values, got 2");
    ASSERT_TRUE(s.tell(one));
    EXPECT_EQ(s.generation(), 0u);
    EXPECT_EQ(s.evaluations(), 1u);
    ASSERT_NE(s.best(), nullptr);
    EXPECT_EQ(s.best()->genome(), s.population().individuals[0].genome());
    EXPECT_TRUE(s.discarded().empty());

    // A repeated ask hands out the same candidates and draws nothing.
    auto a = s.ask();
    // The stream is copied after the first of the two asks, so the draws that made the neighbours
    // are already in it and any difference later would come from the repeated ask.
    rng::StreamRng after_first = s.rng();
    std::vector<Bits> handed(a.begin(), a.end());
    auto b = s.ask();
    EXPECT_EQ(s.rng(), after_first);
    EXPECT_EQ(b.individuals().data(), a.individuals().data());
    EXPECT_EQ(std::vector<Bits>(b.begin(), b.end()), handed);
    EXPECT_EQ(std::vector<std::size_t>(b.indices().begin(), b.indices().end()), (std::vector<std::size_t>{0, 1, 2}));

    std::vector<Fitness> four{fit(0), fit(0), fit(0), fit(0)};
    auto c = s.tell(four);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().get_if<error::FitnessCount>()->expected, 3u);
    EXPECT_EQ(c.error().get_if<error::FitnessCount>()->got, 4u);
    // Dropping one value gives the three that are expected. The tell then closes the ask, so the
    // same values are refused the second time.
    four.pop_back();
    EXPECT_TRUE(s.tell(four));
    EXPECT_FALSE(s.tell(four));
}

TEST(LocalSearch, OneMaxOnSixteenBitsCountsOneEvaluationPlusNeighboursPerGeneration) {
    // The first tell evaluates the start alone and does not count as a
    // generation; each of the ten steps after it evaluates five neighbours.
    BitSearch s = expect(bits(16).neighbors(5).build(), "build");
    while (s.generation() < 10) pass(s, one_max);
    // The loop makes eleven passes because the first leaves the generation at 0: 1 + 10 * 5 = 51.
    EXPECT_EQ(s.evaluations(), 51u);
    EXPECT_EQ(s.population().size(), 1u);
    EXPECT_GE(s.best()->fitness->value(), s.population().individuals[0].fitness->value());
    // Every step discards all candidates but the one moved to.
    EXPECT_GE(s.discarded().size(), 4u);
}

TEST(LocalSearch, NormalStepsAllocateNothingOnceWarm) {
    // Both rules run without a tabu list or kicks; annealing adds the random draw and the cooling
    // to each step.
    for (Acceptance rule : {Acceptance(Acceptance::NotWorse{}), Acceptance(Acceptance::Annealing{1.0, 0.99})}) {
        BitSearch s = expect(bits(64).neighbors(6).acceptance(rule).build(), "build");
        std::vector<Fitness> values;
        // Six values are reserved up front and clear keeps the capacity, so the test's own buffer
        // adds nothing to the allocation count.
        values.reserve(6);
        auto run = [&](int steps) {
            for (int i = 0; i < steps; ++i) {
                auto view = s.ask();
                values.clear();
                for (const Bits& g : view) values.push_back(fit(one_max(g)));
                expect(s.tell(values), "tell");
            }
        };
        // The warm-up lets the search's buffers reach their working size. Only the fifty steps
        // after it are counted, and only on this thread.
        run(20);
        std::size_t before = test_support::allocations_on_this_thread();
        run(50);
        EXPECT_EQ(test_support::allocations_on_this_thread(), before);
    }
}

TEST(LocalSearch, SphereDescendsFromItsStart) {
    RealSearch s = expect(reals(4).neighbors(8).build(), "build");
    pass(s, sphere);
    // After a single pass only the start has been scored, so the best value is the start's own.
    double start = s.best()->fitness->value();
    for (int i = 0; i < 300; ++i) pass(s, sphere);
    EXPECT_LT(s.best()->fitness->value(), start / 4);
    EXPECT_EQ(s.evaluations(), 1u + 300u * 8u);
    // Scoring the best genome again must give the stored value exactly, which shows that genome
    // and fitness were kept as a pair.
    EXPECT_EQ(s.best()->fitness->value(), sphere(s.best()->genome()));
}

// ---------------------------------------------------------------------------
// Acceptance decisions on scripted values: the current point is told `cur`,
// then three neighbours the values below.

namespace {

// One scripted step. The index in `moves_to` refers to `neighbours`, and `draws` says whether the
// tell, not the ask, takes a number from the random stream.
struct DecisionCase {
    const char* name;
    Acceptance rule;
    Objective objective;
    Fitness cur;
    std::vector<Fitness> neighbours;
    std::optional<std::size_t> moves_to;  // nothing: stays
    bool draws;
};

}  // namespace

TEST(LocalSearch, AcceptanceDecisions) {
    // The annealing extremes work out for a loss of 1: -1 / 1e300 is so close to 0 that its
    // exponential rounds to 1, while -1 / 5e-324 overflows to minus infinity and its exponential
    // is 0.
    const Acceptance improving = Acceptance::Improving{}, not_worse = Acceptance::NotWorse{};
    // exp(-delta / T) is 1 for a hot search and 0 for a cold one whatever u is.
    const Acceptance hot = Acceptance::Annealing{1e300, 1.0}, cold = Acceptance::Annealing{5e-324, 1.0};
    const auto max = Objective::Maximize, min = Objective::Minimize;
    // The best neighbour is chosen first, the earliest on a tie, and the rule then judges that one
    // alone. In "the lower violation wins" the violations are 1, 3 and 1 against a current 2; the
    // first and third tie, and the value 2 beats 1, so index 2 is taken. With hot annealing and
    // values 4, 3 and 2, the loss is measured from the 4 at index 0.
    const std::vector<DecisionCase> cases = {
        {"improving ties stay", improving, max, fit(5), {fit(5), fit(5), fit(5)}, std::nullopt, false},
        {"improving takes the first best", improving, max, fit(5), {fit(4), fit(6), fit(6)}, 1, false},
        {"improving minimises", improving, min, fit(5), {fit(6), fit(4), fit(4.5)}, 1, false},
        {"not worse takes a tie", not_worse, max, fit(5), {fit(5), fit(5), fit(5)}, 0, false},
        {"not worse stays on worse", not_worse, max, fit(5), {fit(4), fit(3), fit(2)}, std::nullopt, false},
        {"not worse leaves a NaN current", not_worse, max, fit(kNaN), {fit(1), fit(3), fit(2)}, 1, false},
        {"NaN loses even to a higher violation", not_worse, max, fit(5), {fit(kNaN), fit(9, 3), fit(kNaN)},
         std::nullopt, false},
        {"the lower violation wins", not_worse, max, fit(5, 2), {fit(1, 1), fit(9, 3), fit(2, 1)}, 2, false},
        {"all NaN picks the first", not_worse, max, fit(kNaN), {fit(kNaN), fit(kNaN), fit(kNaN)}, 0, false},
        {"annealing takes a tie without a draw", hot, max, fit(5), {fit(5), fit(5), fit(5)}, 0, false},
        {"hot annealing takes a worse one", hot, max, fit(5), {fit(4), fit(3), fit(2)}, 0, true},
        {"cold annealing refuses a worse one", cold, max, fit(5), {fit(4), fit(3), fit(2)}, std::nullopt, true},
        {"a feasible point never goes infeasible", hot, max, fit(5), {fit(9, 1), fit(8, 1), fit(7, 1)}, std::nullopt,
         false},
        {"an infeasible point may go further", hot, max, fit(5, 1), {fit(9, 2), fit(8, 3), fit(7, 4)}, 0, true},
        {"annealing leaves a NaN current", cold, max, fit(kNaN), {fit(1), fit(3), fit(2)}, 1, false},
        {"annealing stays off NaN", hot, max, fit(5), {fit(kNaN), fit(kNaN), fit(kNaN)}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BitSearch s = expect(bits(16).neighbors(3).acceptance(c.rule).objective(c.objective).build(), "build");
        step(s, {c.cur});
        Bits start = s.population().individuals[0].genome();
        // Asking here makes the neighbours before the stream is copied. The ask inside the next
        // step repeats them without drawing, so any change in the stream comes from the acceptance
        // decision.
        s.ask();
        rng::StreamRng before = s.rng();
        auto handed = step(s, c.neighbours);
        EXPECT_EQ(s.rng() != before, c.draws);
        const auto& cur = s.population().individuals[0];
        if (c.moves_to) {
            EXPECT_EQ(cur.genome(), handed[*c.moves_to]);
            // In the case where everything is NaN this compares two NaN fitness values, so it
            // relies on Fitness equality treating them as equal.
            EXPECT_EQ(cur.fitness, c.neighbours[*c.moves_to]);
            EXPECT_EQ(cur.age, 0u);
            EXPECT_EQ(s.discarded().size(), 2u);
        } else {
            // Staying raises the age by one and discards all three neighbours, while a move resets
            // the age and discards the two that were not taken.
            EXPECT_EQ(cur.genome(), start);
            EXPECT_EQ(cur.age, 1u);
            EXPECT_EQ(s.discarded().size(), 3u);
        }
        // The generation advances whether or not the search moved.
        EXPECT_EQ(s.generation(), 1u);
    }
}

// Predicts each annealing decision from a copy of the stream. The loss is the growth in violation
// when that differs, and otherwise the loss in value.
TEST(LocalSearch, AnnealingDrawsAgainstTheViolationOrValueLoss) {
    struct Case {
        Fitness cur, cand;
        Objective objective;
        double delta;
    };
    // In the first case the value improves from 5 to 9, yet the loss is 2.5 - 1 = 1.5 because the
    // violations differ and decide alone.
    const std::vector<Case> cases = {
        {fit(5, 1), fit(9, 2.5), Objective::Maximize, 1.5},  // both infeasible: the violation grows
        {fit(5), fit(3.5), Objective::Maximize, 1.5},
        {fit(5), fit(6.5), Objective::Minimize, 1.5},
        {fit(5, 1), fit(3, 1), Objective::Maximize, 2.0},  // equal violations: the value
    };
    for (std::uint64_t seed = 0; seed < 12; ++seed) {
        for (const auto& c : cases) {
            BitSearch s = expect(
                bits(16, seed).acceptance(Acceptance::Annealing{2.0, 0.5}).objective(c.objective).build(), "build");
            step(s, {c.cur});
            s.ask();
            // The copy is taken after the ask, so its next uniform number is the one the tell will
            // use. Taken earlier, it would yield a number that went into making the neighbour.
            rng::StreamRng copy = s.rng();
            double u = copy.uniform();
            step(s, {c.cand});
            // The candidate's fitness differs from the current one in every case, so the fitness
            // alone tells whether the search moved.
            bool moved = s.population().individuals[0].fitness == c.cand;
            // At temperature 2 a loss of 1.5 is accepted when exp(-0.75), about 0.47, exceeds the
            // draw; a loss of 2 needs exp(-1), about 0.37, to exceed it.
            EXPECT_EQ(moved, math::exp(-c.delta / 2.0) > u) << seed;
            // Equal streams mean the tell drew exactly one uniform number. The temperature below
            // is 2 * 0.5 = 1 whether the worse candidate was taken or not.
            EXPECT_EQ(s.rng(), copy);
            EXPECT_EQ(s.temperature(), 1.0);
        }
    }
}

TEST(LocalSearch, AnnealingCoolsOnlyOnOrdinarySteps) {
    BitSearch s = expect(bits(16).acceptance(Acceptance::Annealing{3.0, 0.5}).restart(2, 1).build(), "build");
    EXPECT_EQ(s.temperature(), 3.0);
    step(s, {fit(10)});  // the start
    EXPECT_EQ(s.temperature(), 3.0);
    step(s, {fit(1)});
    step(s, {fit(1)});
    // Two ordinary steps halve the temperature twice: 3, 1.5, 0.75.
    EXPECT_EQ(s.temperature(), 0.75);
    // Two steps without a gain have used up the patience of 2, but the re-evaluation goes first
    // and starts the count again: two more ordinary steps follow before the kick.
    ASSERT_TRUE(s.reevaluate());
    // Annealing may or may not have moved off the start, so the number of candidates here depends
    // on the draws and is not written out.
    tell_all(s, fit(10));
    EXPECT_EQ(s.temperature(), 0.75);
    step(s, {fit(1)});
    step(s, {fit(1)});
    EXPECT_EQ(s.temperature(), 0.1875);
    step(s, {fit(1)});  // a kick
    EXPECT_EQ(s.restart_count(), 1u);
    EXPECT_EQ(s.temperature(), 0.1875);
}

TEST(LocalSearch, TabuSkipsListedPointsUnlessTheyBeatTheBest) {
    // One bit: every neighbour of 0 is 1 and of 1 is 0, so which neighbours are
    // listed is known in advance.
    BitSearch s = expect(bits(1).neighbors(2).acceptance(Acceptance::Tabu{2}).build(), "build");
    step(s, {fit(5)});
    const Bits g0 = s.population().individuals[0].genome();
    // The start is put on the list as soon as it has been scored.
    ASSERT_EQ(s.tabu_list().size(), 1u);
    EXPECT_EQ(s.tabu_list().front(), g0);

    // A worse, unlisted neighbour is taken.
    auto handed = step(s, {fit(3), fit(4)});
    // Both neighbours are the same one-bit genome, so the first can stand for either, although the
    // value kept is the better 4 of the second.
    const Bits g1 = handed[0];
    EXPECT_EQ(s.population().individuals[0].genome(), g1);
    EXPECT_EQ(s.population().individuals[0].fitness, fit(4));
    EXPECT_EQ(s.tabu_list().size(), 2u);

    // Listed neighbours that do not beat the best: stay, discard both. A
    // restored search knows its list as well as the one that wrote it.
    s = must_restore<BitSearch>(state(s));
    // Both candidates are the listed start again. Even 4.9, better than the current 4, is refused
    // because it does not beat the best of 5.
    step(s, {fit(4.5), fit(4.9)});
    EXPECT_EQ(s.population().individuals[0].genome(), g1);
    EXPECT_EQ(s.population().individuals[0].age, 1u);
    EXPECT_EQ(s.discarded().size(), 2u);

    // A listed neighbour that beats the best known before the step is admissible.
    step(s, {fit(4), fit(6)});
    // The 6 beats the best of 5, so the search returns to the listed start.
    EXPECT_EQ(s.population().individuals[0].genome(), g0);
    EXPECT_EQ(s.best()->fitness, fit(6));
    EXPECT_EQ(s.best_generation(), 3u);
    // Already listed: it keeps its place.
    EXPECT_EQ(s.tabu_list().front(), g0);
    EXPECT_EQ(s.tabu_list().size(), 2u);
}

TEST(LocalSearch, TabuMovesEvenToNaNAndForgetsPastTheTenure) {
    BitSearch s = expect(bits(2).neighbors(1).acceptance(Acceptance::Tabu{1}).build(), "build");
    step(s, {fit(5)});
    // With one neighbour that is not on the list there is nothing else to choose, so even a NaN is
    // moved to.
    auto handed = step(s, {fit(kNaN)});
    EXPECT_EQ(s.population().individuals[0].genome(), handed[0]);
    EXPECT_FALSE(s.population().individuals[0].fitness->is_valid());
    // A tenure of 1 holds only the newest point, so listing the new one has pushed out the start.
    ASSERT_EQ(s.tabu_list().size(), 1u);
    EXPECT_EQ(s.tabu_list().front(), handed[0]);
    EXPECT_EQ(s.best()->fitness, fit(5));
}

TEST(LocalSearch, KicksRestartFromTheBestAfterPatienceSteps) {
    // Patience is 2 steps and a kick is 3 mutations. Improving makes the search stay on every
    // worse value, so the steps without a gain are known in advance.
    BitSearch s = expect(bits(16).neighbors(2).acceptance(Acceptance::Improving{}).restart(2, 3).build(), "build");
    step(s, {fit(10)});
    const Bits best = s.best()->genome();
    step(s, {fit(1), fit(2)});
    step(s, {fit(1), fit(2)});
    EXPECT_EQ(s.discarded().size(), 2u);

    // Two steps without a gain have passed, so this ask offers one kicked point instead of two
    // neighbours.
    auto view = s.ask();
    ASSERT_EQ(view.size(), 1u);
    EXPECT_TRUE(s.kicked());
    Bits kicked = *view.get(0);
    EXPECT_NE(kicked, best);
    // Three successive single-bit moves from the best.
    std::uint64_t differ = 0;
    for (std::uint64_t i = 0; i < 16; ++i) differ += kicked.get(i) != best.get(i);
    // Each flip changes the parity of the distance, so after three it is odd. Three different
    // positions give 3; a position hit twice cancels out and leaves 1. It cannot be 0, which is
    // why the kicked genome must differ from the best.
    EXPECT_TRUE(differ == 1 || differ == 3);

    ASSERT_TRUE(s.tell(std::vector<Fitness>{fit(0)}));  // far worse, taken anyway
    EXPECT_FALSE(s.kicked());
    EXPECT_EQ(s.population().individuals[0].genome(), kicked);
    EXPECT_EQ(s.population().individuals[0].age, 0u);
    EXPECT_TRUE(s.discarded().empty());
    EXPECT_EQ(s.restart_count(), 1u);
    // The two ordinary steps were generations 1 and 2, and the kick counts as generation 3.
    EXPECT_EQ(s.restart_generation(), 3u);
    EXPECT_EQ(s.best()->fitness, fit(10));

    // The next kick waits another two steps; a kick that beats the best is the best.
    step(s, {fit(-1), fit(-1)});
    // Still two neighbours: the count runs from the kick at generation 3, so generations 4 and 5
    // are ordinary and the next kick is generation 6.
    EXPECT_EQ(s.ask().size(), 2u);
    ASSERT_TRUE(s.tell(std::vector<Fitness>{fit(-1), fit(-1)}));
    ASSERT_EQ(s.ask().size(), 1u);
    ASSERT_TRUE(s.tell(std::vector<Fitness>{fit(20)}));
    EXPECT_EQ(s.restart_count(), 2u);
    EXPECT_EQ(s.best()->fitness, fit(20));
    EXPECT_EQ(s.best_generation(), 6u);
    EXPECT_EQ(s.best()->genome(), s.population().individuals[0].genome());
}

TEST(LocalSearch, ReevaluationRescoresTheCurrentAndTheBest) {
    // Not worse walks onto equally good points while the best stays put, so
    // the current point and the best differ.
    BitSearch s = expect(bits(16).neighbors(1).restart(1, 1).build(), "build");
    step(s, {fit(5)});
    // The tie moves the current point, but the best is only replaced by something better, so it
    // remains the start.
    step(s, {fit(5)});
    const Bits best = s.best()->genome();
    const Bits cur = s.population().individuals[0].genome();
    ASSERT_NE(best, cur);
    ASSERT_TRUE(s.reevaluate());

    // The re-evaluation comes before the kick that is due.
    auto view = s.ask();
    // The current point comes first and the best second, and the values told below have to follow
    // that order.
    ASSERT_EQ(view.size(), 2u);
    EXPECT_FALSE(s.kicked());
    EXPECT_EQ(*view.get(0), cur);
    EXPECT_EQ(*view.get(1), best);
    ASSERT_TRUE(s.tell(std::vector<Fitness>{fit(8), fit(7)}));
    EXPECT_EQ(s.best()->genome(), cur);
    EXPECT_EQ(s.best()->fitness, fit(8));
    // Re-evaluating adds evaluations but no generation.
    EXPECT_EQ(s.generation(), 1u);
    EXPECT_EQ(s.best_generation(), 1u);
    EXPECT_TRUE(s.discarded().empty());

    // Now they share their genome: one candidate, and the best keeps it.
    ASSERT_TRUE(s.reevaluate());
    ASSERT_EQ(s.ask().size(), 1u);
    ASSERT_TRUE(s.tell(std::vector<Fitness>{fit(2)}));
    // The new value replaces the old one even though it fell from 8 to 2; a re-evaluation does not
    // hold on to the higher score.
    EXPECT_EQ(s.best()->fitness, fit(2));
    EXPECT_EQ(s.population().individuals[0].fitness, fit(2));
    // One for the start, one for the step, two for the first re-evaluation and one for the second:
    // 1 + 1 + 2 + 1 = 5.
    EXPECT_EQ(s.evaluations(), 5u);

    // A NaN current keeps the old best's genome with its new value.
    step(s, {fit(2)});
    ASSERT_NE(s.best()->genome(), s.population().individuals[0].genome());
    const Bits kept = s.best()->genome();
    ASSERT_TRUE(s.reevaluate());
    // The current point scores NaN and the old best scores 1, so the old best stays although its
    // value fell from 2.
    step(s, {fit(kNaN), fit(1)});
    EXPECT_EQ(s.best()->genome(), kept);
    EXPECT_EQ(s.best()->fitness, fit(1));
}

TEST(LocalSearch, AnUnmovedPointsAgeSaturates) {
    BitSearch s = expect(bits(8).acceptance(Acceptance::Improving{}).build(), "build");
    step(s, {fit(5)});
    // Reach the top through a stored state rather than four billion steps.
    auto bytes = state(s);
    // An age of 0 is stored as one byte, which the edit below depends on when it replaces a single
    // byte.
    ASSERT_EQ(s.population().individuals[0].age, 0u);
    // The age is the last byte of the one current individual: write it as the
    // largest 32-bit value instead.
    compact::Writer w;
    // The population is encoded on its own and looked up in the full state, so the test need not
    // know at which offset it is stored.
    s.population().write(w);
    std::vector<std::uint8_t> pop = std::move(w).take();
    auto pos = std::search(bytes.begin(), bytes.end(), pop.begin(), pop.end());
    ASSERT_NE(pos, bytes.end());
    // The offset of the population plus its length minus one is its last byte. That byte is erased
    // and five are inserted in the same place.
    auto at = (pos - bytes.begin()) + static_cast<std::ptrdiff_t>(pop.size()) - 1;
    bytes.erase(bytes.begin() + at);
    // Each byte holds seven bits, lowest first, and its top bit says that more follow. Four times
    // 0x7f gives 28 one bits and 0x0f gives four more, 32 in all: 4294967295.
    const std::uint8_t top[] = {0xff, 0xff, 0xff, 0xff, 0x0f};
    bytes.insert(bytes.begin() + at, std::begin(top), std::end(top));
    BitSearch old = must_restore<BitSearch>(bytes);
    ASSERT_EQ(old.population().individuals[0].age, 4294967295u);
    // Improving refuses the 1 against the current 5, so the point stays and its age would pass the
    // 32-bit maximum; it has to hold there instead of wrapping to 0.
    step(old, {fit(1)});
    EXPECT_EQ(old.population().individuals[0].age, 4294967295u);
}

// ---------------------------------------------------------------------------
// Building

TEST(LocalSearchBuilder, EveryRefusalInCheckOrder) {
    using A = Acceptance;
    // Each case applies its bad settings to a fresh builder over ten bits that would otherwise
    // build, so the message comes from those settings alone.
    struct Case {
        const char* name;
        std::function<void(BitBuilder&)> set;
        std::string message;
    };
    // Cases with two bad settings fix the order of the checks: neighbours, then acceptance, then
    // restart, then the initial genome, and within annealing the temperature before the cooling.
    // Reordering the checks would change which message is reported.
    const std::vector<Case> cases = {
        {"no neighbours", [](BitBuilder& b) { b.neighbors(0); }, "invalid setting `neighbors`: must be at least 1"},
        {"too many neighbours", [](BitBuilder& b) { b.neighbors(16777217); },
         "invalid setting `neighbors`: must be at most 16777216 (2^24), got 16777217"},
        {"neighbours before acceptance", [](BitBuilder& b) { b.neighbors(0).acceptance(A::Tabu{0}); },
         "invalid setting `neighbors`: must be at least 1"},
        {"tenure", [](BitBuilder& b) { b.acceptance(A::Tabu{0}); }, "invalid setting `tenure`: must be at least 1"},
        {"temperature before cooling", [](BitBuilder& b) { b.acceptance(A::Annealing{0.0, 2.0}); },
         "invalid setting `initial_temperature`: must be positive and finite, got 0"},
        {"negative zero temperature", [](BitBuilder& b) { b.acceptance(A::Annealing{-0.0, 0.5}); },
         "invalid setting `initial_temperature`: must be positive and finite, got -0"},
        {"infinite temperature",
         [](BitBuilder& b) { b.acceptance(A::Annealing{std::numeric_limits<double>::infinity(), 0.5}); },
         "invalid setting `initial_temperature`: must be positive and finite, got inf"},
        {"NaN temperature", [](BitBuilder& b) { b.acceptance(A::Annealing{kNaN, 0.5}); },
         "invalid setting `initial_temperature`: must be positive and finite, got NaN"},
        {"zero cooling", [](BitBuilder& b) { b.acceptance(A::Annealing{1.0, 0.0}); },
         "invalid setting `cooling`: must be greater than 0 and at most 1, got 0"},
        {"cooling above one", [](BitBuilder& b) { b.acceptance(A::Annealing{1.0, 1.5}); },
         "invalid setting `cooling`: must be greater than 0 and at most 1, got 1.5"},
        {"NaN cooling", [](BitBuilder& b) { b.acceptance(A::Annealing{1.0, kNaN}); },
         "invalid setting `cooling`: must be greater than 0 and at most 1, got NaN"},
        {"acceptance before restart", [](BitBuilder& b) { b.acceptance(A::Tabu{0}).restart(0, 5); },
         "invalid setting `tenure`: must be at least 1"},
        {"no patience", [](BitBuilder& b) { b.restart(0, 5); },
         "invalid setting `restart`: patience must be at least 1, and kicks between 1 and 16777216; got 0 and 5"},
        {"no kicks", [](BitBuilder& b) { b.restart(5, 0); },
         "invalid setting `restart`: patience must be at least 1, and kicks between 1 and 16777216; got 5 and 0"},
        {"too many kicks", [](BitBuilder& b) { b.restart(5, 16777217); },
         "invalid setting `restart`: patience must be at least 1, and kicks between 1 and 16777216; got 5 and "
         "16777217"},
        {"restart before genome",
         [](BitBuilder& b) { b.restart(0, 1).initial_genome(Bits::from_bools(std::vector<bool>(9, true))); },
         "invalid setting `restart`: patience must be at least 1, and kicks between 1 and 16777216; got 0 and 1"},
        {"short genome", [](BitBuilder& b) { b.initial_genome(Bits::from_bools(std::vector<bool>(9, true))); },
         "invalid genome: expected 10 bits, got 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BitBuilder b = bits(10);
        c.set(b);
        auto s = b.build();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), c.message);
    }

    using Perm = genome::permutation::Permutation;
    // The wording depends on the representation: a permutation counts genes where a bit string
    // counts bits, and the reals below name the first offending gene, counted from 0, with its
    // bounds.
    LocalSearchBuilder<Perm, operators::mutate::SwapMutation> p(expect(Perm::make(10), "perm"),
                                                                operators::mutate::SwapMutation{1});
    p.initial_genome(expect(genome::permutation::Order::make({0, 1, 2, 3, 4, 5, 6, 7, 8}), "order"));
    EXPECT_EQ(p.build().error().message(), "invalid genome: expected 10 genes, got 9");

    auto r = reals(2).initial_genome(Reals{{0.0, 6.0}}).build();
    EXPECT_EQ(r.error().message(), "invalid genome: gene 1 is 6, outside -5.0..=5.0");
}

TEST(LocalSearchBuilder, LimitsThatBuild) {
    using A = Acceptance;
    // These are the accepted ends of the ranges whose outer neighbours are refused above: 16777216
    // builds and 16777217 does not. 5e-324 is the smallest positive double, so it still counts as
    // a positive temperature.
    EXPECT_TRUE(bits(10).neighbors(1).build());
    EXPECT_TRUE(bits(10).neighbors(16777216).build());
    EXPECT_TRUE(bits(10).acceptance(A::Tabu{1}).build());
    EXPECT_TRUE(bits(10).acceptance(A::Annealing{5e-324, 1.0}).build());
    EXPECT_TRUE(bits(10).restart(1, 1).build());
    EXPECT_TRUE(bits(10).restart(1, 16777216).build());
    for (Acceptance a : {A(A::Improving{}), A(A::NotWorse{}), A(A::Tabu{3})})
        EXPECT_EQ(expect(bits(10).acceptance(a).build(), "build").temperature(), 0.0);
}

TEST(LocalSearchBuilder, SeedsDecideTheStartAndTheStream) {
    BitSearch a = expect(bits(100, 42).build(), "a");
    BitSearch b = expect(bits(100, 42).build(), "b");
    EXPECT_EQ(a.seed(), 42u);
    EXPECT_EQ(state(a), state(b));
    // The start is drawn from the seeded stream, nothing else.
    rng::StreamRng fresh = rng::StreamRng::seed_from_u64(42);
    // Drawing the start here also advances the fresh stream, which the next line compares with the
    // search's. The two lines must stay in this order.
    EXPECT_EQ(a.population().individuals[0].genome(), expect(Binary::make(100), "b").random_genome(fresh));
    EXPECT_EQ(a.rng(), fresh);

    // A given start draws nothing.
    Bits start = Bits::from_bools(std::vector<bool>(100, false));
    BitSearch given = expect(bits(100, 42).initial_genome(start).build(), "given");
    EXPECT_EQ(given.population().individuals[0].genome(), start);
    EXPECT_EQ(given.rng(), rng::StreamRng::seed_from_u64(42));

    // Without a seed one is drawn and recorded; giving it back repeats the search.
    BitBuilder unseeded(expect(Binary::make(100), "b"), BitFlip{Mode::count(1)});
    BitSearch drawn = expect(unseeded.build(), "drawn");
    // Both searches have the same settings, so equal states show that the recorded seed alone
    // accounts for the drawn start and stream.
    BitSearch again = expect(bits(100, drawn.seed()).build(), "again");
    EXPECT_EQ(state(drawn), state(again));
}

// ---------------------------------------------------------------------------
// Stored state

namespace {

// Runs `total` passes on two copies of `fresh`, one of them saved and restored
// after `save_at` passes (and again with an ask outstanding); the two must
// agree after every pass. (Small spaces can fall back into step after a
// divergence, so comparing only at the end is not enough.)
template <class S, class F>
void expect_resumes_identically(const S& fresh, F&& f, int save_at, int total) {
    // Both begin as copies of one search, so a pending re-evaluation or earlier steps in it are
    // shared by the two.
    S unbroken = fresh;
    S broken = fresh;
    for (int i = 0; i < total; ++i) {
        if (i == save_at) {
            broken = must_restore<S>(state(broken));
            // This ask leaves candidates outstanding across the second restore. The ask inside the
            // next pass must then repeat them; drawing new ones would put the two searches out of
            // step.
            broken.ask();
            broken = must_restore<S>(state(broken));
        }
        pass(unbroken, f);
        pass(broken, f);
        ASSERT_EQ(state(broken), state(unbroken)) << "pass " << i;
    }
}

}  // namespace

TEST(LocalSearchState, ResumedSearchesContinueBitForBit) {
    {
        SCOPED_TRACE("annealing on reals");
        expect_resumes_identically(
            expect(reals(5).neighbors(3).acceptance(Acceptance::Annealing{2.0, 0.97}).restart(15, 2).build(), "b"),
            sphere, 40, 120);
    }
    {
        SCOPED_TRACE("tabu on bits");
        // Short strings revisit points, so the restored list decides real moves.
        auto s = expect(bits(6).neighbors(4).acceptance(Acceptance::Tabu{5}).restart(6, 2).build(), "b");
        // Coarse plateaus make ties, so the list often decides the move.
        expect_resumes_identically(s, [](const Bits& b) { return std::floor(one_max(b) / 3); }, 30, 100);
        // Thirty passes are more than enough to fill the list, which must hold no more than its
        // tenure of 5.
        BitSearch t = s;
        for (int i = 0; i < 30; ++i) pass(t, one_max);
        EXPECT_EQ(t.tabu_list().size(), 5u);
    }
    {
        SCOPED_TRACE("a pending re-evaluation");
        auto s = expect(bits(12).neighbors(2).build(), "b");
        for (int i = 0; i < 5; ++i) pass(s, one_max);
        // The request is made before the copies, and saving at pass 0 stores it first unasked and
        // then with its candidates handed out.
        ASSERT_TRUE(s.reevaluate());
        expect_resumes_identically(s, one_max, 0, 10);
    }
}

TEST(LocalSearchState, FieldsOfAFreshSearch) {
    BitSearch s = expect(bits(8).acceptance(Acceptance::Tabu{5}).build(), "build");
    auto bytes = state(s);
    // ... tabu list (0), restart (0), kicked (0), restart generation and count (0).
    ASSERT_GE(bytes.size(), 20u);
    // Checked from the end because the fields in the middle, such as the genome, would shift any
    // offset counted from the start.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 5, bytes.end()), std::vector<std::uint8_t>(5, 0));
    // Binary 8, BitFlip count 1, one neighbour, maximise, tabu 5, temperature 0.0.
    std::vector<std::uint8_t> head{8, 1, 1, 1, 0, 3, 5, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 15), head);

    s.ask();
    auto asked = state(s);
    // reevaluating, started, asked, indices [0], then generation, evaluations, best (absent),
    // best generation, tabu list, restart, kicked, restart generation and count.
    std::vector<std::uint8_t> tail{0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The index list takes two bytes, its length 1 and the index 0, which is how thirteen fields
    // make fourteen bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(asked.end() - 14, asked.end()), tail);

    BitSearch r = expect(bits(8).restart(10, 3).build(), "build");
    auto with_restart = state(r);
    // After the empty tabu list come the tag 1 for a restart that is set, its patience 10 and
    // kicks 3, and then kicked, restart generation and count, each 0.
    EXPECT_EQ(std::vector<std::uint8_t>(with_restart.end() - 7, with_restart.end()),
              (std::vector<std::uint8_t>{0, 1, 10, 3, 0, 0, 0}));
}

TEST(LocalSearchAcceptance, StoredForms) {
    using A = Acceptance;
    EXPECT_EQ(compact::encode(A(A::Improving{})), (std::vector<std::uint8_t>{0}));
    EXPECT_EQ(compact::encode(A(A::NotWorse{})), (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(compact::encode(A(A::Tabu{5})), (std::vector<std::uint8_t>{3, 5}));
    auto annealing = compact::encode(A(A::Annealing{2.0, 0.5}));
    // One byte for the kind and eight for each of the two doubles: 1 + 8 + 8 = 17.
    ASSERT_EQ(annealing.size(), 17u);
    EXPECT_EQ(annealing[0], 2);
    // Parameters come back as stored, even ones the builder would refuse.
    for (A a : {A(A::Annealing{1.0, 0.0}), A(A::Annealing{kNaN, 2.0}), A(A::Tabu{0})}) {
        const auto bytes = compact::encode(a);
        compact::Reader r(bytes);
        auto back = A::read(r);
        ASSERT_TRUE(back);
        // Bytes are compared instead of values because a NaN temperature is not equal to itself.
        EXPECT_EQ(compact::encode(*back), compact::encode(a));
    }
    const std::vector<std::uint8_t> four{4};
    compact::Reader r(four);
    // The kinds use 0 to 3, so 4 is the first that has no meaning.
    EXPECT_EQ(A::read(r).error(), compact::ReadError::Rejected);
}

TEST(LocalSearchState, ReaderRefusesBrokenStates) {
    // A fresh asked search over 8 bits, not worse, one neighbour:
    //   [0] representation, [1..2] mutation, [3] neighbours, [4] objective,
    //   [5] acceptance, [6..13] temperature, then seed, stream, ...
    //   and from the end: -14 reevaluating, -13 started, -12 asked, -11 count,
    //   -10 index, -9 generation ... -5 tabu list, -4 restart tag, -3 kicked.
    BitSearch s = expect(bits(8).build(), "build");
    // The outstanding ask puts one index into the state, and the offsets from the end count on it.
    s.ask();
    const auto good = state(s);
    ASSERT_TRUE(restore<BitSearch>(good));
    // These three checks guard the offsets: if the layout shifted, the cases below would edit the
    // wrong bytes and might be refused for some other reason.
    ASSERT_EQ(good[3], 1);
    ASSERT_EQ(good[5], 1);
    ASSERT_EQ(good[good.size() - 12], 1);

    struct Case {
        const char* name;
        std::ptrdiff_t at;  // from the start when >= 0, else from the end
        std::uint8_t byte;
        compact::ReadError error;
    };
    using E = compact::ReadError;
    // Many of these edits leave a byte that is valid by itself but contradicts another field.
    // Lowering the representation to 7 bits clashes with the stored genome of 8, and a restart
    // generation of 1 lies past the current generation of 0.
    const std::vector<Case> cases = {
        {"bits longer than the representation", 0, 7, E::Rejected},
        {"no neighbours", 3, 0, E::Rejected},
        {"objective index 2", 4, 2, E::Rejected},
        {"acceptance index 4", 5, 4, E::Rejected},
        {"a bool byte of 2", -12, 2, E::BadBool},
        {"started without a best", -13, 1, E::Rejected},
        {"re-evaluating before the start", -14, 1, E::Rejected},
        {"an index past the current point", -10, 1, E::Rejected},
        {"kicked without a restart", -3, 1, E::Rejected},
        {"an optional tag of 2", -4, 2, E::BadOption},
        {"generation below the restart generation", -2, 1, E::Rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = good;
        // A negative offset counts back from the end: -12 becomes the size minus 12.
        bad[c.at >= 0 ? static_cast<std::size_t>(c.at) : bad.size() - static_cast<std::size_t>(-c.at)] = c.byte;
        auto r = restore<BitSearch>(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }

    // Every prefix of a mid-run state ends inside some field.
    BitSearch t = expect(bits(8).neighbors(3).acceptance(Acceptance::Tabu{4}).restart(3, 2).build(), "build");
    // Six passes with a tabu list and a restart fill the optional and variable-length fields, so
    // the cuts also fall inside those.
    for (int i = 0; i < 6; ++i) pass(t, one_max);
    t.ask();
    const auto full = state(t);
    ASSERT_TRUE(restore<BitSearch>(full));
    // Starts with the empty input and stops one byte short of the full state, which is the only
    // length that may be read.
    for (std::size_t n = 0; n < full.size(); ++n) {
        compact::Reader r(std::span<const std::uint8_t>(full.data(), n));
        auto back = BitSearch::read(r);
        ASSERT_FALSE(back) << n;
    }
}

// ---------------------------------------------------------------------------
// Control

TEST(LocalSearch, SettingsChangeBetweenSteps) {
    BitSearch s = expect(bits(16).neighbors(2).build(), "build");
    pass(s, one_max);
    EXPECT_EQ(s.set_neighbors(0).error().message(), "invalid setting `neighbors`: must be at least 1");
    ASSERT_TRUE(s.set_neighbors(6));
    // The new count applies from the next ask; the earlier refused 0 did not get in the way.
    EXPECT_EQ(s.ask().size(), 6u);
    expect(s.tell(std::vector<Fitness>(6, fit(0))), "tell");

    // Flipping 16 of 16 bits leaves only the exact complement, so each neighbour has to differ
    // from the current point at every position. With the old mutation just one would differ.
    s.set_mutate(BitFlip{Mode::count(16)});
    auto view = s.ask();
    const Bits& cur = s.population().individuals[0].genome();
    for (const Bits& g : view)
        for (std::uint64_t i = 0; i < 16; ++i) EXPECT_NE(g.get(i), cur.get(i));
    expect(s.tell(std::vector<Fitness>(6, fit(0))), "tell");

    EXPECT_EQ(s.set_acceptance(Acceptance::Annealing{1.0, 3.0}).error().message(),
              "invalid setting `cooling`: must be greater than 0 and at most 1, got 3");
    ASSERT_TRUE(s.set_acceptance(Acceptance::Annealing{4.0, 0.5}));
    // Switching to annealing starts at its initial temperature, and the one step after it cools
    // that to 4 * 0.5 = 2.
    EXPECT_EQ(s.temperature(), 4.0);
    pass(s, one_max);
    EXPECT_EQ(s.temperature(), 2.0);
    ASSERT_TRUE(s.set_acceptance(Acceptance::Tabu{3}));
    EXPECT_EQ(s.temperature(), 0.0);
    pass(s, one_max);
    // Points visited before the switch are not on the list, so a single step can have added one at
    // most.
    EXPECT_LE(s.tabu_list().size(), 1u);
}

// ---------------------------------------------------------------------------
// The restart policy of the local methods

TEST(LocalRestarts, StoredFormAndCheck) {
    using algorithm::local::Restarts;
    EXPECT_EQ(compact::encode(Restarts::never()), (std::vector<std::uint8_t>{0}));
    EXPECT_EQ(compact::encode(Restarts::up_to(3)), (std::vector<std::uint8_t>{1, 3}));
    // 300 does not fit in seven bits: its low seven are 44, stored as 44 + 128 = 172 to mark that
    // more follows, and the rest is 2, since 2 * 128 + 44 = 300.
    EXPECT_EQ(compact::encode(Restarts::up_to(300)), (std::vector<std::uint8_t>{1, 172, 2}));

    // A count of 0 reads back unchanged; refusing it is left to the separate check further down.
    for (Restarts r : {Restarts::never(), Restarts::up_to(300), Restarts::up_to(0)}) {
        const auto bytes = compact::encode(r);
        compact::Reader rd(bytes);
        EXPECT_EQ(Restarts::read(rd), r);
    }
    // The first input has an unknown tag. The second has the tag for a limit but ends before the
    // count, so it gives a different error.
    const std::vector<std::uint8_t> two{2}, cut{1};
    compact::Reader a(two), b(cut);
    EXPECT_EQ(Restarts::read(a).error(), compact::ReadError::Rejected);
    EXPECT_EQ(Restarts::read(b).error(), compact::ReadError::InputEnded);

    EXPECT_EQ(algorithm::local::check_restarts(Restarts::up_to(0)).error().message(),
              "invalid setting `restarts`: times must be at least 1 (`Restarts::Never` for none)");
    EXPECT_TRUE(algorithm::local::check_restarts(Restarts::up_to(1)));
    EXPECT_TRUE(algorithm::local::check_restarts(Restarts::never()));
}

// Checked by the compiler, so a search that no longer meets either interface stops the build
// instead of failing a test.
static_assert(algorithm::Algorithm<BitSearch>);
static_assert(algorithm::Reevaluate<BitSearch>);
