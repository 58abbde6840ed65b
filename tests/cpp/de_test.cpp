// Differential evolution driven by hand through ask and tell, trial building
// against scripted streams, and whole runs under the engine (alone and as
// islands).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "algorithm/de.hpp"
#include "algorithm/islands_impl.hpp"
#include "engine/engine_impl.hpp"

namespace {

using namespace varnexis;
using namespace varnexis::algorithm::de;
using fitness::Fitness;
using fitness::Objective;
using genome::real::Range;

Real box(std::uint64_t genes, double lo = -5.0, double hi = 5.0) { return Real::uniform(genes, Range{lo, hi}).value(); }

// Baseline for most tests: F 0.5, CR 0.9, no restarts, minimizing over genes in -5..5. A test then
// overrides single settings. The setters can be chained but build() is called on an rvalue, hence
// the std::move around chained builders.
DeBuilder builder(std::uint64_t n, std::uint64_t genes = 3, std::uint64_t seed = 1) {
    DeBuilder b(box(genes));
    b.population_size(n)
        .seed(seed)
        .strategy(Rand1{})
        .control(Fixed{0.5, 0.9})
        .restarts(Never{})
        .objective(Objective::Minimize);
    return b;
}

double sphere(const Reals& x) {
    double s = 0;
    for (double v : x.genes) s += v * v;
    return s;
}

// The minimum is 0, reached when every gene is 1. Writing the condition as i + 1 < size keeps the
// unsigned arithmetic from wrapping for an empty genome, where the sum is 0.
double rosenbrock(const Reals& x) {
    double s = 0;
    for (std::size_t i = 0; i + 1 < x.genes.size(); ++i) {
        const double a = x.genes[i + 1] - x.genes[i] * x.genes[i];
        const double b = 1 - x.genes[i];
        s += 100 * a * a + b * b;
    }
    return s;
}

// Runs one whole generation: ask, evaluate every candidate, tell. Values are matched to candidates
// by position, so they are pushed in candidate order. A failed ASSERT here leaves only this
// helper; the calling test is marked as failed but carries on.
template <class F>
void step(De& de, F f) {
    auto c = de.ask();
    std::vector<Fitness> values;
    for (std::size_t k = 0; k < c.size(); ++k) values.push_back(Fitness::try_new(f(*c.get(k))).value());
    ASSERT_TRUE(de.tell(values).has_value());
}
void step(De& de) { step(de, sphere); }

// The encoded bytes stand for the whole stored state, so comparing two of these vectors compares
// two runs without listing their fields.
std::vector<std::uint8_t> state(const De& de) { return compact::encode(de); }

// Sends the algorithm through its stored form, as a stop and resume would. What is not stored
// comes back empty, such as the spare genomes.
De reread(const De& de) {
    auto bytes = state(de);
    compact::Reader r(bytes);
    auto back = De::read(r);
    EXPECT_TRUE(back.has_value());
    return std::move(*back);
}

std::vector<Fitness> values_of(std::initializer_list<double> v) {
    std::vector<Fitness> out;
    for (double x : v) out.push_back(Fitness::try_new(x).value());
    return out;
}

// --- builder ------------------------------------------------------------------------

TEST(DeBuilder, EveryRefusalInCheckOrder) {
    // One more than the limit of 2^24, so 16777217, the smallest value that is refused.
    const std::uint64_t big = (std::uint64_t{1} << 24) + 1;
    // A change applied to a valid builder of 10 individuals, and the exact message that build()
    // must then give.
    struct Case {
        std::function<void(DeBuilder&)> set;
        std::string message;
    };
    // Several entries break two rules at once, and the expected message shows which check comes
    // first. Population 3 is reported before p = 0, p = 0 before the archive rate -1, F 2.5 before
    // CR 7, and the linear reduction before the restarts. Reordering the checks in build() would
    // fail here.
    const std::vector<Case> cases = {
        {[](DeBuilder& b) { b.population_size(3).strategy(CurrentToPBest{0, 1}); },
         "invalid setting `population_size`: differential evolution needs at least 4 individuals, got 3"},
        {[&](DeBuilder& b) { b.population_size(big); },
         "invalid setting `population_size`: must be at most 16777216 (2^24), got 16777217"},
        {[](DeBuilder& b) { b.strategy(CurrentToPBest{0, -1}); },
         "invalid setting `p`: must be greater than 0 and at most 1, got 0"},
        {[](DeBuilder& b) { b.strategy(CurrentToPBestRandomP{1.5, 1}); },
         "invalid setting `max_p`: must be greater than 0 and at most 1, got 1.5"},
        {[](DeBuilder& b) { b.strategy(CurrentToPBest{0.1, -1}); },
         "invalid setting `archive`: must be 0 or more and finite, got -1"},
        {[](DeBuilder& b) { b.strategy(CurrentToPBestRandomP{0.1, INFINITY}); },
         "invalid setting `archive`: must be 0 or more and finite, got inf"},
        {[](DeBuilder& b) { b.control(Fixed{2.5, 7}); },
         "invalid setting `f`: must be greater than 0 and at most 2, got 2.5"},
        {[](DeBuilder& b) { b.control(Fixed{NAN, 0.5}); },
         "invalid setting `f`: must be greater than 0 and at most 2, got NaN"},
        {[](DeBuilder& b) { b.control(Dither{0.8, 0.5, 0.5}); },
         "invalid setting `f`: must be 0 < min_f <= max_f <= 2, got 0.8 and 0.5"},
        {[](DeBuilder& b) { b.control(Dither{0.2, 0.5, 1.5}); },
         "invalid setting `cr`: must be between 0 and 1, got 1.5"},
        {[](DeBuilder& b) { b.control(Jade{0}); }, "invalid setting `c`: must be greater than 0 and at most 1, got 0"},
        {[](DeBuilder& b) { b.control(Shade{0}); }, "invalid setting `memory`: must be at least 1"},
        {[&](DeBuilder& b) { b.control(Shade{big}); },
         "invalid setting `memory`: must be at most 16777216 (2^24), got 16777217"},
        {[](DeBuilder& b) { b.linear_reduction(LinearReduction{3, 100}).restarts(OnStagnation{-1, 0}); },
         "invalid setting `linear_reduction`: the minimum size must be between 4 and the population size 10, and "
         "the evaluations at least 1; got 3 and 100"},
        {[](DeBuilder& b) { b.linear_reduction(LinearReduction{11, 100}); },
         "invalid setting `linear_reduction`: the minimum size must be between 4 and the population size 10, and "
         "the evaluations at least 1; got 11 and 100"},
        {[](DeBuilder& b) { b.linear_reduction(LinearReduction{4, 0}); },
         "invalid setting `linear_reduction`: the minimum size must be between 4 and the population size 10, and "
         "the evaluations at least 1; got 4 and 0"},
        {[](DeBuilder& b) { b.restarts(OnStagnation{NAN, 5}); },
         "invalid setting `restarts`: the tolerance must be 0 or more and finite, and the patience at least 1; got "
         "NaN and 5"},
        {[](DeBuilder& b) { b.restarts(OnStagnation{0.5, 0}); },
         "invalid setting `restarts`: the tolerance must be 0 or more and finite, and the patience at least 1; got "
         "0.5 and 0"},
        {[](DeBuilder& b) { b.initial_genomes(std::vector<Reals>(11, Reals{{0, 0, 0}})); },
         "invalid setting `initial_genomes`: at most the population size 10, got 11"},
        {[](DeBuilder& b) { b.initial_genomes({Reals{{0, 0, 0}}, Reals{{0, 9, 0}}}); },
         "invalid genome: gene 1 is 9, outside -5.0..=5.0"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh builder, since a setting left over from an earlier case
        // could trigger the wrong refusal.
        auto b = builder(10);
        c.set(b);
        auto built = std::move(b).build();
        ASSERT_FALSE(built.has_value()) << c.message;
        EXPECT_EQ(built.error().message(), c.message);
    }
}

TEST(DeBuilder, AcceptedLimitsAndInitialState) {
    auto ok = [](DeBuilder b) { return std::move(b).build().has_value(); };
    // The limits themselves are accepted: p may be 1, F may be 2, CR 0 or 1, both dither bounds
    // may be equal and the reduction may end at the starting size. An archive rate of -0.0 passes
    // too, because -0.0 compares equal to 0.
    EXPECT_TRUE(ok(std::move(builder(4).strategy(CurrentToPBest{1, -0.0}))));
    EXPECT_TRUE(ok(std::move(builder(4).control(Fixed{2, 0}))));
    EXPECT_TRUE(ok(std::move(builder(4).control(Dither{0.5, 0.5, 1}))));
    EXPECT_TRUE(ok(std::move(builder(6).linear_reduction(LinearReduction{6, 1}))));

    // Initial genomes first, then random genomes drawn right after seeding.
    auto de = *std::move(builder(5).initial_genomes({Reals{{1, 2, 3}}}).control(Shade{4})).build();
    // A second stream from the same seed replays the draws. Genomes 1 to 4 must come out in index
    // order, and the equal streams afterwards show that building drew nothing else.
    auto rng = rng::StreamRng::seed_from_u64(1);
    EXPECT_EQ(de.population().individuals[0].genome(), (Reals{{1, 2, 3}}));
    for (std::size_t k = 1; k < 5; ++k) EXPECT_EQ(de.population().individuals[k].genome(), box(3).random_genome(rng));
    EXPECT_TRUE(de.rng() == rng);
    ASSERT_EQ(de.memory().size(), 4u);
    // Each slot is a pair of F and CR. A new memory and the running means both start at 0.5 and
    // 0.5.
    for (const auto& slot : de.memory()) EXPECT_EQ(slot, (Pair{0.5, 0.5}));
    EXPECT_EQ(de.means(), (Pair{0.5, 0.5}));

    // A full set of initial genomes draws nothing.
    auto full = *std::move(builder(4).initial_genomes(std::vector<Reals>(4, Reals{{0, 0, 0}}))).build();
    EXPECT_TRUE(full.rng() == rng::StreamRng::seed_from_u64(1));

    // Without a seed one is drawn, kept and stored.
    DeBuilder unseeded(box(2));
    // Sets every choice except the seed, so build() has to find one by itself.
    unseeded.population_size(4).strategy(Best1{}).control(Jade{0.1}).restarts(Never{}).objective(Objective::Maximize);
    auto a = *std::move(unseeded).build();
    // Seeds a stream with the reported seed and repeats the four random genomes. The streams agree
    // only if seed() reports the value that really started the run, which is what makes an
    // unseeded run repeatable.
    EXPECT_TRUE(a.rng() == [&] {
        auto r = rng::StreamRng::seed_from_u64(a.seed());
        for (int k = 0; k < 4; ++k) box(2).random_genome(r);
        return r;
    }());
    EXPECT_EQ(reread(a).seed(), a.seed());
}

// --- the contract ----------------------------------------------------------------------

TEST(DeContract, OutOfTurnCallsAndRepeatedAsk) {
    auto de = *builder(5).build();
    // Nothing has been asked yet, so there is nothing to tell. Migrants are refused as well, as
    // the members have no fitness to rank them against.
    EXPECT_TRUE(de.tell(values_of({})).error().is<error::TellWithoutAsk>());
    EXPECT_TRUE(de.immigrate({}).error().is<error::MigrationOutOfTurn>());
    auto first = de.ask();
    ASSERT_EQ(first.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(first.indices()[k], k);
    // Taken after the first ask, to show that asking again neither draws from the stream nor
    // changes any stored state.
    const auto before = state(de);
    auto again = de.ask();
    // The same address means that the waiting candidates themselves are handed out again, not a
    // rebuilt set.
    EXPECT_EQ(again.individuals().data(), first.individuals().data());
    EXPECT_EQ(state(de), before);
    // A wrong number of values is refused without ending the turn: the candidates still wait, and
    // the correct tell below succeeds.
    auto bad = de.tell(values_of({1, 2, 3, 4}));
    EXPECT_EQ(bad.error().message(), "expected 5 fitness values, got 4");
    EXPECT_TRUE(de.asked());
    EXPECT_TRUE(de.reevaluate().error().is<error::ReevaluationOutOfTurn>());
    EXPECT_TRUE(de.immigrate({}).error().is<error::MigrationOutOfTurn>());
    ASSERT_TRUE(de.tell(values_of({5, 4, 3, 2, 1})).has_value());
    // The evaluation of the initial population is generation 0. Only the next tell, the first one
    // with trials, raises the count to 1, while the evaluations grow by 5 both times.
    EXPECT_EQ(de.generation(), 0u);
    EXPECT_EQ(de.evaluations(), 5u);
    EXPECT_EQ(de.best()->fitness->value(), 1.0);
    EXPECT_TRUE(de.ready());
    step(de);
    EXPECT_EQ(de.generation(), 1u);
    EXPECT_EQ(de.evaluations(), 10u);
}

TEST(DeContract, ReevaluationHandsOutEveryMemberAndRebuildsTheBest) {
    auto de = *builder(4).build();
    step(de);
    step(de);
    // The next ask now hands out the members themselves instead of building trials, which the
    // address check below confirms.
    ASSERT_TRUE(de.reevaluate().has_value());
    auto c = de.ask();
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c.individuals().data(), de.population().individuals.data());
    ASSERT_TRUE(de.tell(values_of({9, 8, 7, 6})).has_value());
    // A reevaluation does not count as a generation, and normal breeding goes on with the next
    // step.
    EXPECT_EQ(de.generation(), 1u);
    EXPECT_EQ(de.best()->fitness->value(), 6.0);  // worse than before, but the new values rule
    EXPECT_EQ(de.best_generation(), 1u);
    EXPECT_EQ(de.run_best()->value(), 6.0);
    step(de);
    EXPECT_EQ(de.generation(), 2u);
}

// --- trial vectors ---------------------------------------------------------------------

// A 64-bit output giving index j below a power of two n, or the uniform u = j / n.
std::uint64_t pick(std::uint64_t j, std::uint64_t n) {
    // The shift needs 128 bits, because j << 64 does not fit into 64. For example pick(2, 4) is
    // 2^63, which reads as index 2 of 4 or as u = 0.5. With an n that is not a power of two the
    // division would round down and could land just below the wanted index.
    return static_cast<std::uint64_t>((static_cast<rng::uint128>(j) << 64) / n);
}

// Everything that building a trial reads, without a running algorithm. All genes of member k are k
// * 0.25, so 0, 0.25, 0.5 and 0.75, and the value of a trial gene tells which donors went into it.
struct TrialFixture {
    Real real;
    std::vector<Individual> members;
    std::vector<Reals> archive;
    std::vector<Pair> memory;
    std::vector<std::size_t> pbest;

    // real is declared first and so is set before the body runs, which needs its size. The
    // parameter r has been moved from by then.
    explicit TrialFixture(Real r) : real(std::move(r)) {
        for (double base : {0.0, 1.0, 2.0, 3.0})
            members.emplace_back(Reals{std::vector<double>(real.size(), base * 0.25)});
    }
    // Tests call make() in the same expression as view(), so temporary strategies and controls
    // passed in are still alive while the trial is built.
    Trials view(const Strategy& s, const Control& c, Pair means = {0.5, 0.5}) const {
        return Trials{s, c, real, memory, members, archive, pbest, means};
    }
};

TEST(DeTrials, Rand1DrawsAndForcedGene) {
    TrialFixture fx(box(4, -5, 5));
    const Strategy s = Rand1{};
    // CR 0 lets only the forced gene cross, so the result shows which gene was forced.
    const Control c = Fixed{0.5, 0};
    // r1 = 0 (i itself, drawn again) then 1; r2 = 2; r3 = 3; forced gene 2; then u for genes 0, 1, 3.
    const std::vector<std::uint64_t> script = {pick(0, 4), pick(1, 4), pick(2, 4), pick(3, 4), pick(2, 4),
                                               pick(3, 4), pick(3, 4), pick(3, 4)};
    auto rng = rng::StreamRng::scripted(script);
    Reals out;
    const Pair p = fx.view(s, c).make(0, rng, out);
    // Checking the count pins down the draw order: an output too many or too few would move every
    // later choice.
    EXPECT_EQ(rng.scripted_consumed(), script.size());
    EXPECT_EQ(p, (Pair{0.5, 0.0}));
    // The donors 1, 2 and 3 give 0.25 + (0.5 - 0.75) * 0.5 = 0.125, while the target, member 0, is
    // 0 in every gene.
    const double mutant = 0.25 + (0.5 - 0.75) * 0.5;
    EXPECT_EQ(out.genes, (std::vector<double>{0, 0, mutant, 0}));

    // With CR 1 every variable gene is crossed, since u < 1.
    auto all = rng::StreamRng::scripted(script);
    fx.view(s, Fixed{0.5, 1}).make(0, all, out);
    EXPECT_EQ(out.genes, std::vector<double>(4, mutant));
}

TEST(DeTrials, FixedGenesDrawNoForcedGeneAndKeepTheMember) {
    auto real = Real::make({Range{1, 1}, Range{-2, -2}}).value();
    TrialFixture fx(real);
    // A fixed gene has one legal value, so the default members of the fixture would lie outside
    // these ranges.
    for (auto& m : fx.members) m.genome().genes = {1, -2};
    // Both u are 0 and CR is 1, so the genes would cross if they could. They keep the member's
    // value because their range has no width.
    const std::vector<std::uint64_t> script = {pick(1, 4), pick(2, 4), pick(3, 4), pick(0, 4), pick(0, 4)};
    auto rng = rng::StreamRng::scripted(script);
    Reals out;
    fx.view(Rand1{}, Fixed{1, 1}).make(0, rng, out);
    EXPECT_EQ(rng.scripted_consumed(), script.size());  // three donors and one u per gene
    EXPECT_EQ(out.genes, (std::vector<double>{1, -2}));
}

TEST(DeTrials, BounceBackStaysFiniteAndBetweenBoundAndMember) {
    // lo and hi bound the only gene, x is the target's value, base, d1 and d2 are the three
    // donors, and expected is the gene after bouncing back.
    struct Case {
        double lo, hi, x, base, d1, d2, expected;
    };
    const double big = DBL_MAX;
    const std::vector<Case> cases = {
        {0, 1, 0.5, 0.0, 0.0, 1.0, 0.25},       // below: midpoint of member and lower bound
        {0, 1, 0.5, 1.0, 1.0, 0.0, 0.75},       // above: midpoint of member and upper bound
        {-big, 0, -big, -big, -big, 0, -big},  // the sum overflows: halves taken separately
    };
    // With F = 2 the first case gives 0 + (0 - 1) * 2 = -2, below 0, so the gene becomes halfway
    // between 0.5 and 0, or 0.25. The second gives 1 + (1 - 0) * 2 = 3 and ends at 0.75. In the
    // third the mutant is minus infinity, and adding member and bound before halving would be
    // infinite too.
    for (const auto& t : cases) {
        auto real = Real::make({Range{t.lo, t.hi}}).value();
        TrialFixture fx(real);
        fx.members[0].genome().genes = {t.x};
        fx.members[1].genome().genes = {t.base};
        fx.members[2].genome().genes = {t.d1};
        fx.members[3].genome().genes = {t.d2};
        // The last output picks the forced gene. With a single gene that is always gene 0, so it
        // crosses although CR is 0, and no u is drawn.
        const std::vector<std::uint64_t> script = {pick(1, 4), pick(2, 4), pick(3, 4), 0};
        auto rng = rng::StreamRng::scripted(script);
        Reals out;
        fx.view(Rand1{}, Fixed{2, 0}).make(0, rng, out);
        EXPECT_EQ(out.genes[0], t.expected) << t.lo << " " << t.x;
    }
}

TEST(DeTrials, CurrentToPBestDonorsAndArchive) {
    TrialFixture fx(box(4, -5, 5));
    // Member indices ranked best first, so the best donor is member 3, with the value 0.75.
    fx.pbest = {3, 1, 2, 0};
    // The values are negative to stand out from the members. r2 is drawn from members and archive
    // together: indices 0 to 3 are members and 4 to 7 archive genomes, so index 6 is the genome of
    // -3.
    fx.archive = {Reals{std::vector<double>(4, -1.0)}, Reals{std::vector<double>(4, -2.0)},
                  Reals{std::vector<double>(4, -3.0)}, Reals{std::vector<double>(4, -4.0)}};
    // p so small that round(p N) is 0: one draw below 1 picks the best. r1 = 1;
    // r2 = 6 of 8 is archive genome 2; forced gene 0; u for genes 1..3 never cross.
    const std::vector<std::uint64_t> script = {123, pick(1, 4), pick(6, 8), pick(0, 4), ~0ull, ~0ull, ~0ull};
    auto rng = rng::StreamRng::scripted(script);
    Reals out;
    fx.view(CurrentToPBest{1e-9, 1}, Fixed{0.5, 0.5}).make(0, rng, out);
    EXPECT_EQ(rng.scripted_consumed(), script.size());
    const double x = 0, xb = 0.75, x1 = 0.25, x2 = -3;
    // Works out as 0.375 + (0.25 + 3) * 0.5 = 2, inside the range, so no bounce back interferes.
    // The terms are grouped as the exact comparison needs them, since another order could round
    // differently.
    EXPECT_EQ(out.genes[0], ((xb - x) * 0.5 + x) + (x1 - x2) * 0.5);
    EXPECT_EQ(out.genes[1], 0.0);
}

TEST(DeTrials, ShadeTerminalSlotForcesCrZero) {
    TrialFixture fx(box(4, -5, 5));
    // NaN in place of the CR mean marks the slot as terminal: every CR taken from it is 0, so at
    // most the forced gene changes. F is still drawn around 0.5.
    fx.memory = {Pair{0.5, NAN}};
    auto rng = rng::StreamRng::seed_from_u64(3);
    Reals out;
    int total = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const Pair p = fx.view(Rand1{}, Shade{1}).make(i, rng, out);
        EXPECT_EQ(p.second, 0.0);
        EXPECT_GT(p.first, 0.0);
        int changed = 0;
        for (std::size_t g = 0; g < 4; ++g) changed += out.genes[g] != fx.members[i].genome().genes[g];
        EXPECT_LE(changed, 1);
        total += changed;
    }
    // A forced gene can by chance equal the member's value. For member 1 with donors 0, 3 and 2
    // and F capped at 1, the mutant is 0 + (0.75 - 0.5) * 1 = 0.25, which is what member 1 already
    // holds. So one unchanged trial is tolerated.
    EXPECT_GE(total, 3);
}

TEST(DeTrials, AdaptiveDrawsStayInRange) {
    auto rng = rng::StreamRng::seed_from_u64(9);
    for (int k = 0; k < 2000; ++k) {
        // The two centres strain both ends. Around 0 about half the raw draws are not positive and
        // must not come through, and around 0.95 many exceed 1 and are capped there.
        const double f = adaptive_f(rng, k % 2 ? 0.0 : 0.95);
        EXPECT_GT(f, 0.0);
        EXPECT_LE(f, 1.0);
    }
    // CR is clamped to 0..1 rather than drawn again, so centres far outside end exactly on a
    // bound.
    EXPECT_EQ(adaptive_cr(rng, 5.0), 1.0);
    EXPECT_EQ(adaptive_cr(rng, -5.0), 0.0);
    // Two normals per attempt: (z1 * 0.1) / z2 + mu.
    auto a = rng::StreamRng::seed_from_u64(4), b = a;
    // b is a copy of a and replays its normals. The order matters, as the first is the numerator
    // and the second the denominator.
    const double z1 = b.normal(), z2 = b.normal();
    const double expected = (z1 * 0.1) / z2 + 0.5;
    // Only a positive first attempt can be predicted from two normals, because any other result
    // makes adaptive_f draw again.
    if (expected > 0) {
        EXPECT_EQ(adaptive_f(a, 0.5), std::min(expected, 1.0));
    }
}

TEST(DeTrials, PBestCounts) {
    EXPECT_EQ(pbest_count(Rand1{}, 10), 0u);
    EXPECT_EQ(pbest_count(Best1{}, 10), 1u);
    EXPECT_EQ(pbest_count(CurrentToPBest{0.11, 1}, 100), 11u);
    // 0.001 * 100 rounds to 0, but at least one individual must remain to choose from.
    EXPECT_EQ(pbest_count(CurrentToPBest{0.001, 1}, 100), 1u);
    // The random p variant ranks one more than 0.2 * 100 = 20. In the next line the same rule
    // would give 5 of 4 and is cut to the population size.
    EXPECT_EQ(pbest_count(CurrentToPBestRandomP{0.2, 1}, 100), 21u);
    EXPECT_EQ(pbest_count(CurrentToPBestRandomP{1, 1}, 4), 4u);
    // 5 * 0.5 = 2.5 becomes 3 genomes.
    EXPECT_EQ(archive_capacity(5, 0.5), 3u);  // half away from zero
    EXPECT_EQ(archive_capacity(5, -0.0), 0u);
}

// --- selection and adaptation -------------------------------------------------------------

TEST(DeSelection, TiesReplaceNaNLosesAndArchiveReceivesParents) {
    // An archive rate of 1 gives room for 4 genomes, so nothing is evicted and the archive shows
    // every replaced parent.
    auto de = *std::move(builder(4).strategy(CurrentToPBest{0.5, 1})).build();
    ASSERT_TRUE(de.ask().size() == 4);
    ASSERT_TRUE(de.tell(std::vector<Fitness>{Fitness::try_new(1).value(), Fitness::try_new(2).value(),
                                             Fitness::invalid(), Fitness::try_new(4).value()})
                    .has_value());
    // A copy, because the next tell overwrites the members in place. The trials are copied below
    // for the same reason.
    auto parents = de.population().individuals;
    de.ask();
    const auto trials = std::vector<Individual>(de.trials().begin(), de.trials().end());
    // equal, NaN against a number, NaN against NaN, strictly better
    ASSERT_TRUE(de.tell(std::vector<Fitness>{Fitness::try_new(1).value(), Fitness::invalid(), Fitness::invalid(),
                                             Fitness::try_new(3).value()})
                    .has_value());
    const auto& m = de.population().individuals;
    EXPECT_EQ(m[0].genome(), trials[0].genome());
    // A trial that moves in starts at age 0, while a member that keeps its place grows one
    // generation older.
    EXPECT_EQ(m[0].age, 0u);
    EXPECT_EQ(m[1].genome(), parents[1].genome());
    EXPECT_EQ(m[1].age, 1u);
    // Two invalid values count as a tie, and a tie goes to the trial. This lets a population that
    // is stuck on invalid values keep moving.
    EXPECT_EQ(m[2].genome(), trials[2].genome());
    EXPECT_EQ(m[3].genome(), trials[3].genome());
    // One archived parent per replacement, in member order: 0, 2 and 3. Ties count, so a parent
    // goes in even where the trial was not strictly better.
    ASSERT_EQ(de.archive().size(), 3u);
    EXPECT_EQ(de.archive()[0], parents[0].genome());
    EXPECT_EQ(de.archive()[2], parents[3].genome());
    // The only losing trial, number 1, is handed over as discarded.
    ASSERT_EQ(de.discarded().size(), 1u);
    EXPECT_EQ(de.discarded()[0].genome(), trials[1].genome());
}

TEST(DeSelection, RandAndBestKeepNoArchive) {
    auto de = *builder(6).build();
    for (int g = 0; g < 5; ++g) step(de);
    EXPECT_TRUE(de.archive().empty());
    // Without an archive the genomes no longer needed end up among the spares.
    EXPECT_FALSE(de.spare().empty());
}

TEST(DeSelection, FullArchiveEvictsOneDrawnGenomePerReplacement) {
    // The capacity is 8 * 0.5 = 4 genomes, which the checks below use as the limit.
    auto de = *std::move(builder(8).strategy(CurrentToPBest{0.25, 0.5})).build();
    step(de);
    std::size_t most = 0;
    for (int g = 0; g < 20; ++g) {
        // The size is checked after every generation, because an overfull archive that is trimmed
        // later would go unnoticed at the end.
        step(de);
        most = std::max(most, de.archive().size());
        EXPECT_LE(de.archive().size(), 4u);
    }
    EXPECT_EQ(most, 4u);
    EXPECT_EQ(de.archive().size(), 4u);
    // Switching to a strategy without an archive hands every archived genome to the spares.
    const std::size_t spare = de.spare().size();
    ASSERT_TRUE(de.set_strategy(Rand1{}).has_value());
    EXPECT_TRUE(de.archive().empty());
    EXPECT_EQ(de.spare().size(), spare + 4);
    // A refused strategy must leave the current one in place, which the next line checks.
    EXPECT_EQ(de.set_strategy(CurrentToPBest{2, 1}).error().message(),
              "invalid setting `p`: must be greater than 0 and at most 1, got 2");
    EXPECT_TRUE(std::holds_alternative<Rand1>(de.strategy()));
}

// Five trials against five members, with weights 2, 1, 0, 2 and no success.
struct WeightCase {
    std::vector<Fitness> members, trials;
};
WeightCase weight_case() {
    // Builds a fitness from a value and a constraint violation, where violation 0 means feasible.
    // Trial 0 lowers the value by 2, and trial 3 lowers the violation from 3 to 1. Trial 1 turns
    // an infeasible member feasible and weighs 1. Trial 2 improves the value at equal violation
    // and weighs 0. Trial 4 is worse than its member.
    auto fc = [](double v, double c) { return Fitness::try_constrained(v, c).value(); };
    return {{fc(5, 0), fc(1, 2), fc(4, 1), fc(1, 3), fc(1, 0)}, {fc(3, 0), fc(9, 0), fc(2, 1), fc(7, 1), fc(2, 0)}};
}

TEST(DeAdaptation, ShadeWeightedMeansAndFallbackToEqualWeights) {
    for (bool zero_weights : {false, true}) {
        auto de = *std::move(builder(5).control(Shade{3})).build();
        auto wc = weight_case();
        if (zero_weights) {
            // Only successes between infeasible individuals of equal violation: all weights 0.
            auto fc = [](double v, double c) { return Fitness::try_constrained(v, c).value(); };
            // Trials 0 and 1 improve the value at equal violation 1, so they succeed with weight
            // 0. Trial 3 only ties: it takes the place but is no success. Trials 2 and 4 are
            // worse.
            wc.members = {fc(4, 1), fc(4, 1), fc(4, 1), fc(1, 3), fc(1, 0)};
            wc.trials = {fc(2, 1), fc(3, 1), fc(5, 1), fc(1, 3), fc(2, 0)};
        }
        de.ask();
        ASSERT_TRUE(de.tell(wc.members).has_value());
        de.ask();
        // Copied before the tell that uses them, so that the means can be worked out again
        // afterwards.
        const auto params = std::vector<Pair>(de.trial_parameters().begin(), de.trial_parameters().end());
        ASSERT_TRUE(de.tell(wc.trials).has_value());
        // If all weights are 0, dividing by their sum would give NaN, so each success then counts
        // 1. In the mixed case trial 2 stays in the list of successes but adds nothing.
        const std::vector<double> w = zero_weights ? std::vector<double>{1, 1} : std::vector<double>{2, 1, 0, 2};
        const std::vector<std::size_t> won = zero_weights ? std::vector<std::size_t>{0, 1}
                                                          : std::vector<std::size_t>{0, 1, 2, 3};
        // -0.0 is the exact neutral start for a sum, since adding it leaves every value unchanged,
        // even -0.0 itself.
        double sw = -0.0, scrw = -0.0, swff = -0.0, sfw = -0.0;
        for (std::size_t j = 0; j < won.size(); ++j) {
            const Pair p = params[won[j]];
            sw += w[j];
            scrw += p.second * w[j];
            swff += w[j] * p.first * p.first;
            sfw += p.first * w[j];
        }
        // F gets the weighted sum of squares over the weighted sum, which leans towards larger
        // factors, and CR the plain weighted mean. The comparison is exact, so the loop above has
        // to multiply and add in a matching order.
        EXPECT_EQ(de.memory()[0], (Pair{swff / sfw, scrw / sw})) << zero_weights;
        EXPECT_EQ(de.memory()[1], (Pair{0.5, 0.5}));
        // One generation fills one slot and moves the index on. The other slots keep their
        // starting values.
        EXPECT_EQ(de.memory_index(), 1u);
    }
}

TEST(DeAdaptation, JadeMeansFollowTheSuccesses) {
    auto de = *std::move(builder(5).control(Jade{0.1})).build();
    auto wc = weight_case();
    de.ask();
    ASSERT_TRUE(de.tell(wc.members).has_value());
    de.ask();
    const auto params = std::vector<Pair>(de.trial_parameters().begin(), de.trial_parameters().end());
    ASSERT_TRUE(de.tell(wc.trials).has_value());
    double sf = -0.0, sff = -0.0, scr = -0.0;
    // The four successes of the weight case count equally here, including the one that has weight
    // 0 under Shade.
    for (std::size_t k : {0, 1, 2, 3}) {
        sf += params[k].first;
        sff += params[k].first * params[k].first;
        scr += params[k].second;
    }
    // The new mean is one tenth of this generation's mean plus nine tenths of the old 0.5.
    // Dividing by 4 after multiplying by 0.1 matters for the exact comparison, as the other order
    // may round differently.
    EXPECT_EQ(de.means(), (Pair{(sff / sf) * 0.1 + (1 - 0.1) * 0.5, (scr * 0.1) / 4 + (1 - 0.1) * 0.5}));
}

TEST(DeAdaptation, AllZeroCrMakesTheSlotTerminalUntilReset) {
    // Fixed control with CR 0 gives every trial a CR of 0, which is the state that turns a memory
    // slot terminal.
    auto de = *std::move(builder(4).control(Fixed{0.5, 0})).build();
    step(de);
    de.ask();
    // A control change between ask and tell applies to this tell's adaptation.
    ASSERT_TRUE(de.set_control(Shade{2}).has_value());
    // The sphere function is never negative, so these values beat every member and all four trials
    // succeed.
    ASSERT_TRUE(de.tell(values_of({-1, -2, -3, -4})).has_value());
    EXPECT_TRUE(std::isnan(de.memory()[0].second));
    // The F half of the slot still adapts as usual: all factors were 0.5, and so is their mean.
    EXPECT_EQ(de.memory()[0].first, 0.5);
    double falling = -4;
    // Each evaluation returns less than all before it, so every trial succeeds and the memory is
    // written each generation. With two slots, slot 0 comes up again within the six generations
    // and must stay terminal.
    for (int g = 0; g < 6; ++g) step(de, [&](const Reals&) { return falling -= 1; });
    EXPECT_TRUE(std::isnan(de.memory()[0].second));

    // Same memory size keeps the memory; another size resets it; fixed controls touch nothing.
    const auto kept = std::vector<Pair>(de.memory().begin(), de.memory().end());
    ASSERT_TRUE(de.set_control(Shade{2}).has_value());
    EXPECT_TRUE(std::isnan(de.memory()[0].second));
    // The memory is kept while a fixed control is in use, so that the adapted state is not lost.
    ASSERT_TRUE(de.set_control(Fixed{1, 1}).has_value());
    EXPECT_EQ(de.memory().size(), kept.size());
    EXPECT_TRUE(std::isnan(de.memory()[0].second));
    // The refused control must not replace the fixed one or disturb the memory.
    EXPECT_EQ(de.set_control(Shade{0}).error().message(), "invalid setting `memory`: must be at least 1");
    EXPECT_TRUE(std::holds_alternative<Fixed>(de.control()));
    ASSERT_TRUE(de.set_control(Shade{5}).has_value());
    ASSERT_EQ(de.memory().size(), 5u);
    for (const auto& slot : de.memory()) EXPECT_EQ(slot, (Pair{0.5, 0.5}));
    // The index returns to 0 along with the reset, since an old position might not exist in a
    // memory of another size.
    EXPECT_EQ(de.memory_index(), 0u);
}

// --- reduction, restarts, migrants ------------------------------------------------------------

TEST(DeReduction, SizeFollowsTheEvaluationsSpent) {
    auto de = *std::move(builder(100, 2).strategy(CurrentToPBest{0.1, 1}).linear_reduction(LinearReduction{4, 1000}))
                  .build();
    step(de);
    EXPECT_EQ(de.population().size(), 100u);  // the first evaluation does not reduce
    // Runs past the 1000 evaluations of the schedule, to show that the size then stays at the
    // minimum.
    while (de.evaluations() < 1500) {
        const std::uint64_t n = de.population().size();
        de.ask();
        std::vector<Fitness> v;
        for (std::size_t k = 0; k < n; ++k) v.push_back(Fitness::try_new(sphere(de.trials()[k].genome())).value());
        ASSERT_TRUE(de.tell(v).has_value());
        const double e = static_cast<double>(std::min<std::uint64_t>(de.evaluations(), 1000));
        // A straight line from 100 at no evaluations to 4 at 1000. After 200 evaluations it gives
        // 0.2 * -96 + 100 = 80.8, so 81 individuals.
        const auto expected = std::max<std::uint64_t>(4, std::llround((e / 1000) * (4.0 - 100.0) + 100.0));
        // The size never grows again, hence the minimum with the size before this generation.
        EXPECT_EQ(de.population().size(), std::min(n, expected));
        // With archive rate 1 the capacity equals the population size, so the archive has to
        // shrink along with it.
        EXPECT_LE(de.archive().size(), de.population().size());
        for (const auto& d : de.discarded()) EXPECT_TRUE(d.fitness.has_value());
    }
    EXPECT_EQ(de.population().size(), 4u);
}

TEST(DeRestarts, CollapsedPopulationRestartsKeepingBestAndMigrants) {
    auto de = *std::move(builder(6)
                             .restarts(OnStagnation{0, 1000})
                             .initial_genomes(std::vector<Reals>(6, Reals{{1, 1, 1}})))
                   .build();
    step(de);
    EXPECT_FALSE(de.restart_pending());
    step(de);  // identical members breed identical trials: zero spreads stagnate even at tolerance 0
    ASSERT_TRUE(de.restart_pending());
    // The migrant is worse than the members, whose value is 3, so it survives the restart as a
    // migrant and not as the best.
    Individual migrant(Reals{{2, 2, 2}}, Fitness::try_new(12).value(), 0);
    ASSERT_TRUE(de.immigrate({migrant}).has_value());
    ASSERT_EQ(de.migrants().size(), 1u);
    // Both positions are noted before the ask, because the ask carries out the pending restart.
    const std::size_t kept_migrant = de.migrants()[0];
    const std::size_t best = de.best_index();
    auto c = de.ask();
    EXPECT_EQ(de.restart_count(), 1u);
    EXPECT_FALSE(de.restart_pending());
    EXPECT_FALSE(de.run_best().has_value());
    // Six members less the best and the migrant leave four new ones to evaluate.
    ASSERT_EQ(c.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_NE(c.indices()[k], best);
        EXPECT_NE(c.indices()[k], kept_migrant);
        // A restarted member has no fitness until the next tell, so an old value cannot be taken
        // for that of the new genome.
        EXPECT_FALSE(de.population().individuals[c.indices()[k]].fitness.has_value());
    }
    EXPECT_EQ(de.population().individuals[kept_migrant].genome(), migrant.genome());
    ASSERT_TRUE(de.tell(values_of({5, 6, 7, 8})).has_value());
    EXPECT_EQ(de.generation(), 2u);  // the restart's evaluation counts as a generation
    // The kept best, of value 3, takes part in the new run again and still beats the told values 5
    // to 8.
    EXPECT_EQ(de.run_best()->value(), 3.0);
    EXPECT_TRUE(de.reevaluate_indices().empty());
}

TEST(DeRestarts, PatienceWithoutStrictImprovement) {
    auto de = *std::move(builder(5).restarts(OnStagnation{0, 2})).build();
    // Constant values make every trial a tie: members are replaced, but nothing strictly improves.
    auto flat = [](const Reals&) { return 1.0; };
    step(de, flat);
    step(de, flat);
    EXPECT_FALSE(de.restart_pending());
    step(de, flat);
    // The last improvement was in generation 0. Generation 1 is one step later and within the
    // patience; generation 2 is two steps later and sets off the restart.
    EXPECT_TRUE(de.restart_pending());
    EXPECT_EQ(de.improved_at(), 0u);
}

TEST(DeMigration, MigrantsReplaceTheWorstAndMayBecomeBest) {
    auto de = *builder(5).build();
    de.ask();
    ASSERT_TRUE(de.tell(values_of({3, 9, 1, 7, 5})).has_value());
    // A migrant is checked against the representation before it can enter, even though its fitness
    // would make it the best.
    EXPECT_TRUE(de.immigrate({Individual(Reals{{9, 9, 9}}, Fitness::try_new(0).value(), 0)})
                    .error()
                    .message()
                    .starts_with("invalid genome: gene 0 is 9"));
    Individual a(Reals{{0, 0, 0}}, Fitness::try_new(0.5).value(), 3);
    Individual b(Reals{{1, 0, 0}}, Fitness::try_new(4).value(), 0);
    // The values are 3, 9, 1, 7 and 5, so members 1 and 3 are the worst two and are replaced in
    // the order in which the migrants arrive.
    ASSERT_TRUE(de.immigrate({a, b}).has_value());
    const auto& m = de.population().individuals;
    // The whole individual is compared, so the migrant also keeps its fitness and its age of 3.
    EXPECT_EQ(m[1], a);  // the worst
    EXPECT_EQ(m[3], b);  // the second worst
    EXPECT_EQ(de.migrants().size(), 2u);
    EXPECT_EQ(*de.best(), a);
    // Migrants may arrive several times between a tell and the next ask. Members now stand at 3,
    // 0.5, 1, 4 and 5.
    ASSERT_TRUE(de.immigrate({a}).has_value());  // member 4 (value 5) now the worst
    EXPECT_EQ(m[4], a);
    de.ask();
    EXPECT_TRUE(de.immigrate({a}).error().is<error::MigrationOutOfTurn>());
}

// --- stored state ---------------------------------------------------------------------------

TEST(DeStored, ResumedRunMatchesUnbrokenRun) {
    // Turns on the random p strategy, an archive, the Shade memory, restarts and reduction
    // together, so that a field missing from the stored form makes the two runs drift apart.
    auto make = [] {
        return *std::move(builder(12, 4, 7)
                              .strategy(CurrentToPBestRandomP{0.3, 1.5})
                              .control(Shade{4})
                              .restarts(OnStagnation{1e-3, 5})
                              .linear_reduction(LinearReduction{6, 300}))
                    .build();
    };
    // Whole-number values plateau, so the patience runs out and restarts happen.
    auto plateau = [](const Reals& x) { return std::floor(sphere(x)); };
    auto unbroken = make();
    auto broken = make();
    for (int g = 0; g < 6; ++g) {
        step(unbroken, plateau);
        step(broken, plateau);
    }
    broken.ask();  // written between an ask and its tell
    // The waiting trials must be stored as well: the next step's ask has to hand them out again
    // instead of breeding new ones.
    auto resumed = reread(broken);
    EXPECT_EQ(state(resumed), state(broken));
    EXPECT_TRUE(resumed.spare().empty());
    step(resumed, plateau);
    step(unbroken, plateau);
    for (int g = 0; g < 40; ++g) {
        step(resumed, plateau);
        step(unbroken, plateau);
        // Storing and reading back after each generation would expose even a small loss that a
        // single round trip might hide.
        auto again = reread(resumed);  // written after a tell
        resumed = std::move(again);
    }
    EXPECT_EQ(state(resumed), state(unbroken));
    // The run went through reductions and restarts.
    EXPECT_EQ(unbroken.population().size(), 6u);
    EXPECT_GT(unbroken.restart_count(), 0u);
}

TEST(DeStored, SmallPopulationAndBrokenMemoryAreRejected) {
    auto de = *std::move(builder(4).control(Shade{2})).build();
    // Writes the fields that precede the population in the stored form, in the same order, only to
    // learn their length. Changing that order or adding a field before the population means
    // changing this list too.
    compact::Writer prefix;
    de.representation().write(prefix);
    write_strategy(prefix, de.strategy());
    write_control(prefix, de.control());
    fitness::write_objective(prefix, de.objective());
    prefix.u64(de.seed());
    de.rng().write(prefix);
    prefix.boolean(false);
    auto bytes = state(de);
    // Guards the offset: the byte found there must be the population size before it is
    // overwritten.
    ASSERT_EQ(bytes[prefix.size()], 4);
    auto read = [](std::vector<std::uint8_t> b) {
        compact::Reader r(b);
        return De::read(r);
    };
    ASSERT_TRUE(read(bytes).has_value());
    auto small = bytes;
    // Three is below the minimum of four that the builder enforces, and reading must hold to the
    // same limit.
    small[prefix.size()] = 3;
    EXPECT_EQ(read(small).error(), compact::ReadError::Rejected);

    // A memory whose length does not match its control.
    auto other = *std::move(builder(4).control(Shade{3})).build();
    auto shade3 = state(other);
    compact::Writer p2;
    other.representation().write(p2);
    write_strategy(p2, other.strategy());
    auto mismatched = shade3;
    // control: variant 3 then memory 3 -> memory 2
    ASSERT_EQ(mismatched[p2.size()], 3);
    // Only the size in the control is changed, so the three stored slots no longer match it.
    // Accepting this would leave the memory and its control disagreeing about the number of slots.
    mismatched[p2.size() + 1] = 2;
    EXPECT_EQ(read(mismatched).error(), compact::ReadError::Rejected);
}

// --- parallel building ---------------------------------------------------------------------------

DeBuilder parallel_builder() {
    return std::move(builder(16, 5, 21).strategy(CurrentToPBest{0.2, 1}).control(Shade{5}).parallel_breeding(true));
}

// Not a check of its own but the child half of the thread test below. It runs eight generations
// and writes the state to the path in the environment variable; in an ordinary run the variable is
// unset and the test is skipped.
TEST(DeParallelDigest, WriteState) {
    const char* out = std::getenv("VARNEXIS_DE_DIGEST");
    if (out == nullptr) GTEST_SKIP() << "run by DeParallel.SameResultOnOneAndEightThreads";
    auto de = *parallel_builder().build();
    for (int g = 0; g < 8; ++g) step(de);
    std::ofstream f(out, std::ios::binary);
    auto a = state(de);
    f.write(reinterpret_cast<const char*>(a.data()), static_cast<std::streamsize>(a.size()));
}

// Runs this same binary once with one thread and once with eight and compares the written states
// byte by byte. Each thread count gets its own process, as it is passed through the environment.
TEST(DeParallel, SameResultOnOneAndEightThreads) {
    std::vector<std::string> outputs;
    for (int threads : {1, 8}) {
        std::string path = ::testing::TempDir() + "de_digest_" + std::to_string(threads);
        // The path names this process by its id, because /proc/self inside the command would refer
        // to the shell or its child. This needs a Linux-style /proc.
        std::string cmd = "VARNEXIS_NUM_THREADS=" + std::to_string(threads) + " VARNEXIS_DE_DIGEST=" + path +
                          " /proc/" + std::to_string(::getpid()) +
                          "/exe --gtest_filter=DeParallelDigest.WriteState > /dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream f(path, std::ios::binary);
        outputs.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        std::remove(path.c_str());
    }
    // Two missing files would both read as empty and compare equal, so the first must have
    // content.
    ASSERT_FALSE(outputs[0].empty());
    EXPECT_EQ(outputs[0], outputs[1]);
}

TEST(DeParallel, DerivedStreamsLeaveTheOwnStreamAlone) {
    auto par = *parallel_builder().build();
    auto seq = *std::move(parallel_builder().parallel_breeding(false)).build();
    step(par);
    step(seq);
    // A copy of the stream before breeding. Parallel breeding must leave it untouched, while
    // sequential breeding draws from it directly.
    const auto before = par.rng();
    par.ask();
    seq.ask();
    EXPECT_TRUE(par.rng() == before);
    EXPECT_FALSE(seq.rng() == before);
    // The two modes use different random numbers, so switching the setting changes the results of
    // a seeded run.
    EXPECT_NE(par.trials()[0].genome(), seq.trials()[0].genome());
}

// --- under the engine -------------------------------------------------------------------------

struct Sphere : engine::FitnessFunction<Reals, double> {
    double evaluate(const Reals& x) const override { return sphere(x); }
};
struct Rosenbrock : engine::FitnessFunction<Reals, double> {
    double evaluate(const Reals& x) const override { return rosenbrock(x); }
};

// Runs an algorithm to its stop condition and returns the outcome, reporting an engine error as a
// test failure with its message.
template <class A, class F>
engine::Outcome<Reals> drive(A a, F f, engine::stop::Stop stop) {
    auto out = engine::Engine(std::move(a), std::move(f)).stop_when(std::move(stop)).run();
    if (!out) ADD_FAILURE() << out.error().message();
    return std::move(*out);
}

TEST(DeEngine, ConvergesOnSphereAndRosenbrock) {
    using engine::stop::Stop;
    auto sphere_run = drive(*std::move(builder(30, 5, 2).strategy(CurrentToPBest{0.1, 1}).control(Shade{10})).build(),
                            Sphere{}, Stop::generations(300));
    EXPECT_EQ(sphere_run.reason, engine::stop::kGenerations);
    // The initial population is evaluated too, so 300 generations cost 301 rounds of 30.
    EXPECT_EQ(sphere_run.evaluations, 30u * 301u);
    EXPECT_LT(sphere_run.best.fitness->value(), 1e-6);

    // The generation limit only keeps a failing run from going on forever. The check below demands
    // that the target ended it.
    auto rosen = drive(*std::move(builder(40, 2, 3).control(Jade{0.1})).build(), Rosenbrock{},
                       Stop::any({Stop::target(1e-6), Stop::generations(3000)}));
    EXPECT_EQ(rosen.reason, engine::stop::kTarget);

    // Built from the same seed as the first run, so it must reach exactly the same genome.
    auto again = drive(*std::move(builder(30, 5, 2).strategy(CurrentToPBest{0.1, 1}).control(Shade{10})).build(),
                       Sphere{}, Stop::generations(300));
    EXPECT_EQ(again.best.genome(), sphere_run.best.genome());
}

TEST(DeEngine, TwoIslandsMigrate) {
    std::vector<De> members;
    members.push_back(*builder(8, 3, 31).build());
    // The islands use different seeds and different controls, so settings belong to each island
    // and need not match.
    members.push_back(*std::move(builder(8, 3, 32).control(Shade{4})).build());
    auto islands =
        algorithm::islands::IslandsBuilder<De>(std::move(members)).interval(2).migrants(2).seed(5).build().value();
    auto engine = engine::Engine(std::move(islands), Sphere{}).stop_when(engine::stop::Stop::generations(10));
    auto out = engine.run();
    ASSERT_TRUE(out.has_value()) << out.error().message();
    // Two islands of 8 make 16 evaluations per generation, over generations 0 to 10. Migrants
    // arrive with their fitness and cost no evaluation.
    EXPECT_EQ(out->evaluations, 16u * 11u);
    const auto model = std::move(engine).into_algorithm();
    // Passes as soon as either island holds migrants from the latest exchange; it does not demand
    // both.
    EXPECT_FALSE(model.island(0)->migrants().empty() && model.island(1)->migrants().empty());
    // The stored model reads back whole.
    auto bytes = compact::encode(model);
    compact::Reader r(bytes);
    auto back = algorithm::islands::Islands<De>::read(r);
    ASSERT_TRUE(back.has_value());
    // Encoding the model that was read back and comparing bytes covers all stored fields of both
    // islands at once.
    EXPECT_EQ(compact::encode(*back), bytes);
}

}  // namespace
