// The evolution strategy driven by hand through ask and tell, one child bred
// from hand-made parents with scripted streams, and whole runs through the
// engine with native fitness functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "algorithm/es.hpp"
#include "engine/engine_impl.hpp"
#include "math.hpp"

namespace {

using namespace varnexis;
using namespace varnexis::algorithm::es;
using fitness::Fitness;
using fitness::Objective;
using genome::real::Real;

// U = 0.75 and U = 0.25 for a uniform float; as a polar pair, (0.75, 0.75)
// gives the positive deviates ±0.8326 and (0.25, 0.25) the negative ones.
constexpr std::uint64_t kHigh = 0xC000000000000000ull;
constexpr std::uint64_t kLow = 0x4000000000000000ull;
// U = 0.5, the middle of a gene's range.
constexpr std::uint64_t kHalf = 0x8000000000000000ull;

Real box(std::size_t n, double lo = -5.0, double hi = 5.0) { return *Real::uniform(n, {lo, hi}); }

double sphere(const Reals& x) {
    double s = 0;
    for (double v : x.genes) s += v * v;
    return s;
}

// The encoded bytes serve as one comparison for all stored state. Spare buffers and the logs of
// the step sizes aren't part of them, so two strategies can be equal here and still differ in
// those.
std::vector<std::uint8_t> state(const Es& es) { return compact::encode(es); }

Es restore(const std::vector<std::uint8_t>& bytes) {
    compact::Reader r(bytes);
    auto es = Es::read(r);
    if (!es) ADD_FAILURE() << "state did not read back";
    return std::move(*es);
}

// One generation by hand: ask, score by the sphere, tell.
void step(Es& es) {
    auto view = es.ask();
    std::vector<Fitness> values;
    // Values go in the order of the view, because tell matches them to candidates by position.
    for (const auto& g : view) values.push_back(*Fitness::try_new(sphere(g)));
    ASSERT_TRUE(es.tell(values).has_value());
}

// A fixed seed makes each run repeatable, so exact and threshold checks give the same answer each
// time. Parents and offspring are left for the test to set.
EsBuilder builder(std::size_t genes = 3) {
    return std::move(EsBuilder(box(genes)).seed(7).objective(Objective::Minimize));
}

// --- building -----------------------------------------------------------------

TEST(EsBuilder, EveryRefusalInCheckOrder) {
    struct Case {
        const char* what;
        EsBuilder (*setup)(EsBuilder);
        std::string message;
    };
    // Most entries also break a later rule, which pins the order: both missing settings, then the
    // ranges of parents, offspring, rho and step, then the initial genomes. The first entry has an
    // offspring of 0 and a negative step, yet reports the missing parents.
    const Case cases[] = {
        {"no parents", [](EsBuilder b) { return std::move(b).offspring(0).initial_step(-1); },
         "missing setting `parents`"},
        {"no offspring", [](EsBuilder b) { return std::move(b).parents(0); }, "missing setting `offspring`"},
        {"mu 0", [](EsBuilder b) { return std::move(b).parents(0).offspring(0); },
         "invalid setting `parents`: must be at least 1"},
        {"mu 2^24+1", [](EsBuilder b) { return std::move(b).parents(16777217).offspring(0); },
         "invalid setting `parents`: must be at most 16777216 (2^24), got 16777217"},
        {"lambda 0", [](EsBuilder b) { return std::move(b).parents(2).offspring(0).selection(Selection::Plus); },
         "invalid setting `offspring`: must be at least 1, and at least the 2 parents with comma selection, got 0"},
        {"comma lambda < mu", [](EsBuilder b) { return std::move(b).parents(4).offspring(3); },
         "invalid setting `offspring`: must be at least 1, and at least the 4 parents with comma selection, got 3"},
        {"lambda 2^24+1",
         [](EsBuilder b) { return std::move(b).parents(2).offspring(16777217).recombination(Recombination::Dominant, 9); },
         "invalid setting `offspring`: must be at most 16777216 (2^24), got 16777217"},
        {"rho 0", [](EsBuilder b) { return std::move(b).parents(2).offspring(2).recombination(Recombination::Dominant, 0); },
         "invalid setting `rho`: must be between 1 and the 2 parents, got 0"},
        {"rho > mu",
         [](EsBuilder b) { return std::move(b).parents(2).offspring(2).recombination(Recombination::Intermediate, 3); },
         "invalid setting `rho`: must be between 1 and the 2 parents, got 3"},
        {"step 0", [](EsBuilder b) { return std::move(b).parents(2).offspring(2).initial_step(0); },
         "invalid setting `initial_step`: must be greater than 0 and at most 10, got 0"},
        {"step negative", [](EsBuilder b) { return std::move(b).parents(2).offspring(2).initial_step(-0.5); },
         "invalid setting `initial_step`: must be greater than 0 and at most 10, got -0.5"},
        {"step NaN", [](EsBuilder b) { return std::move(b).parents(2).offspring(2).initial_step(std::nan("")); },
         "invalid setting `initial_step`: must be greater than 0 and at most 10, got NaN"},
        {"step 10.5", [](EsBuilder b) { return std::move(b).parents(2).offspring(2).initial_step(10.5); },
         "invalid setting `initial_step`: must be greater than 0 and at most 10, got 10.5"},
        {"too many genomes",
         [](EsBuilder b) {
             // The second genome is also too short, but the number of genomes is checked before
             // their content.
             return std::move(b).parents(1).offspring(2).initial_genomes({Reals{{0, 0, 0}}, Reals{{9, 9}}});
         },
         "invalid setting `initial_genomes`: at most the 1 parents, got 2"},
        {"genome length", [](EsBuilder b) { return std::move(b).parents(2).offspring(2).initial_genomes({Reals{{0.0}}}); },
         "invalid genome: expected 3 genes, got 1"},
        {"gene outside",
         [](EsBuilder b) { return std::move(b).parents(2).offspring(2).initial_genomes({Reals{{0, 6, 0}}}); },
         "invalid genome: gene 1 is 6, outside -5.0..=5.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto built = c.setup(EsBuilder(box(3))).build();
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().message(), c.message);
    }
    // With all genes fixed there is nothing to mutate. The bad step is still reported first; only
    // with a valid step does the representation itself get refused.
    auto fixed = EsBuilder(*Real::make({{1.0, 1.0}, {2.0, 2.0}})).parents(1).offspring(1).initial_step(11).build();
    EXPECT_EQ(fixed.error().message(), "invalid setting `initial_step`: must be greater than 0 and at most 10, got 11");
    fixed = EsBuilder(*Real::make({{1.0, 1.0}, {2.0, 2.0}})).parents(1).offspring(1).build();
    EXPECT_EQ(fixed.error().message(),
              "invalid setting `real`: an evolution strategy needs a gene with more than one value");
}

TEST(EsBuilder, DefaultsAndFirstParents) {
    // Plus accepts fewer children than parents; a step of 10 is the largest allowed.
    EXPECT_TRUE(builder().parents(4).offspring(1).selection(Selection::Plus).initial_step(10).build().has_value());

    // One fixed gene among three: per-gene step vectors cover the two variable genes.
    auto rep = *Real::make({{-1.0, 1.0}, {3.0, 3.0}, {0.0, 2.0}});
    const Reals given{{0.5, 3.0, 1.5}};
    auto es = *EsBuilder(rep).parents(3).offspring(5).seed(11).initial_genomes({given}).build();
    EXPECT_EQ(es.rho(), 3u);
    EXPECT_EQ(es.recombination(), Recombination::Intermediate);
    EXPECT_EQ(es.selection(), Selection::Comma);
    EXPECT_EQ(es.step_sizes(), StepSizes::PerGene);
    EXPECT_EQ(es.objective(), Objective::Maximize);
    EXPECT_EQ(es.seed(), 11u);
    ASSERT_EQ(es.population().size(), 3u);
    EXPECT_EQ(es.population().individuals[0].genome(), given);
    // A given genome takes the first place and uses no random draws. The other two parents come
    // from the seeded stream in order, and the equal streams afterwards show that building draws
    // nothing else.
    auto expected = rng::StreamRng::seed_from_u64(11);
    EXPECT_EQ(es.population().individuals[1].genome(), rep.random_genome(expected));
    EXPECT_EQ(es.population().individuals[2].genome(), rep.random_genome(expected));
    EXPECT_TRUE(es.rng() == expected);
    // Two entries for three genes, as the fixed gene has no step size.
    for (const auto& s : es.steps()) EXPECT_EQ(s, (Steps{0.3, 0.3}));
    EXPECT_FALSE(es.best());
    EXPECT_FALSE(es.scored());

    auto one = *EsBuilder(rep).parents(2).offspring(2).step_sizes(StepSizes::One).initial_step(0.1).build();
    for (const auto& s : one.steps()) EXPECT_EQ(s, Steps{0.1});

    // Without a seed each build draws its own and keeps it.
    auto e1 = *EsBuilder(rep).parents(2).offspring(2).build();
    auto e2 = *EsBuilder(rep).parents(2).offspring(2).build();
    EXPECT_NE(e1.seed(), e2.seed());
    // Building again with the seed that e1 drew for itself gives the same state, so the seed alone
    // accounts for the randomness.
    EXPECT_EQ(state(*EsBuilder(rep).parents(2).offspring(2).seed(e1.seed()).build()), state(e1));
}

// --- one child ------------------------------------------------------------------

struct Brood {
    // Three parents over three genes whose middle gene is fixed at 5, so a child has two genes
    // that can move.
    Real real = *Real::make({{0.0, 1.0}, {5.0, 5.0}, {-1.0, 1.0}});
    std::vector<Individual> parents{Individual(Reals{{0.25, 5.0, 0.5}}), Individual(Reals{{0.5, 5.0, -0.5}}),
                                    Individual(Reals{{0.75, 5.0, 0.0}})};
    std::vector<Steps> steps;
    std::vector<double> logs;

    // Builds a view of the three parents with equal steps. The logs are already divided by rho, so
    // adding those of the chosen parents gives the logarithm of the geometric mean. They are
    // filled only for intermediate recombination of two or more parents and stay empty otherwise.
    Parents view(Recombination kind, std::uint64_t rho, StepSizes sizes, double step = 0.01) {
        steps.assign(3, Steps(sizes == StepSizes::One ? 1 : 2, step));
        logs.clear();
        if (kind == Recombination::Intermediate && rho >= 2)
            for (const auto& v : steps)
                for (double s : v) logs.push_back(math::ln(s) * (1.0 / static_cast<double>(rho)));
        return Parents{kind, rho, real, parents, steps, logs, 3, sizes};
    }
};

// Pins how much randomness one child uses and in which order. A change there would give other
// children for the same seed, even if each child were still valid.
TEST(EsOffspring, DrawsPerChildInOrder) {
    // Every uniform is 0.75: index draws never reject and every polar pair is
    // accepted at once, so the count is exact. Each normal pair serves two deviates.
    struct Case {
        Recombination kind;
        std::uint64_t rho;
        StepSizes sizes;
        std::size_t outputs;
    };
    // Per-gene steps need five deviates: one shared, two for the steps, two for the genes. That
    // takes three pairs, or 6 outputs. A single step needs three deviates, so two pairs or 4
    // outputs. The rest is the choice of parents.
    const Case cases[] = {
        {Recombination::Intermediate, 3, StepSizes::PerGene, 3 + 2 + 2 + 2},  // Floyd, G+Z0, Z1+x0, x1
        {Recombination::Intermediate, 3, StepSizes::One, 3 + 2 + 2},          // Floyd, Z+x0, x1
        {Recombination::Dominant, 2, StepSizes::PerGene, 2 + 2 + 2 + 2 + 2},  // Floyd, a parent per gene
        {Recombination::Dominant, 2, StepSizes::One, 2 + 2 + 1 + 2 + 2},      // ... and one for the step vector
        {Recombination::Dominant, 1, StepSizes::PerGene, 1 + 2 + 2 + 2},     // rho 1: no recombination draws
        {Recombination::Intermediate, 1, StepSizes::One, 1 + 2 + 2},
    };
    // Longer than the largest count in the table, 10, so the script doesn't run out.
    const std::vector<std::uint64_t> script(32, kHigh);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.kind) << " rho " << c.rho << " sizes "
                                          << static_cast<int>(c.sizes));
        Brood b;
        auto rng = rng::StreamRng::scripted(script);
        auto [genome, steps] = b.view(c.kind, c.rho, c.sizes).offspring(rng, std::nullopt);
        EXPECT_EQ(rng.scripted_consumed(), c.outputs);
        ASSERT_EQ(genome.size(), 3u);
        EXPECT_EQ(genome.genes[1], 5.0);  // the fixed gene
        EXPECT_EQ(steps.size(), c.sizes == StepSizes::One ? 1u : 2u);
        for (double s : steps) EXPECT_GT(s, 0.01);  // both deviates positive: steps grew
        for (double x : {genome.genes[0]}) EXPECT_TRUE(x >= 0.0 && x <= 1.0);
    }
}

TEST(EsOffspring, RecombinationOfGenesAndSteps) {
    // rho 1 with Floyd's single draw index(3) = 2 copies parent 2; the genes
    // then move by a small positive step.
    const std::vector<std::uint64_t> script(32, kHigh);
    {
        Brood b;
        auto rng = rng::StreamRng::scripted(script);
        auto [g, s] = b.view(Recombination::Intermediate, 1, StepSizes::One, 1e-9).offspring(rng, std::nullopt);
        EXPECT_NEAR(g.genes[0], 0.75, 1e-6);
        // Strictly greater shows that the gene did move; the step of 1e-9 keeps the move inside
        // the tolerance, so the copied parent can still be recognised.
        EXPECT_GT(g.genes[0], 0.75);
        EXPECT_NEAR(g.genes[2], 0.0, 1e-6);
    }
    // Intermediate over all three: the mean of the genes, the geometric mean of
    // the step sizes (before mutation: equal steps stay equal across positions).
    {
        Brood b;
        auto rng = rng::StreamRng::scripted(script);
        auto parents = b.view(Recombination::Intermediate, 3, StepSizes::PerGene, 1e-9);
        b.steps[1] = {4e-9, 4e-9};
        // The logs were worked out from the old steps, so after changing parent 1 they have to be
        // rebuilt in the same layout, parent by parent with two entries each.
        b.logs.clear();
        for (const auto& v : b.steps)
            for (double x : v) b.logs.push_back(math::ln(x) * (1.0 / 3.0));
        parents.log_steps = b.logs;
        auto [g, s] = parents.offspring(rng, std::nullopt);
        // (0.25 + 0.5 + 0.75) / 3 = 0.5 for gene 0, and (0.5 - 0.5 + 0) / 3 = 0 for gene 2.
        EXPECT_NEAR(g.genes[0], 0.5, 1e-6);
        EXPECT_NEAR(g.genes[2], 0.0, 1e-6);
        ASSERT_EQ(s.size(), 2u);
        // The geometric mean of 1e-9, 4e-9 and 1e-9 is the cube root of 4 times 1e-9, about
        // 1.59e-9. The positive deviates then raise it, hence greater and not equal.
        EXPECT_GT(s[0], std::cbrt(4.0) * 1e-9);
    }
    // A spare pair lends its storage.
    {
        Brood b;
        auto rng = rng::StreamRng::scripted(script);
        Reals buffer{std::vector<double>(64, 9.0)};
        // Taken before the buffer is moved; moving a vector hands its storage on, so the address
        // can be compared afterwards. The child's 3 genes fit into the 64 places, and no new
        // allocation is needed.
        const double* storage = buffer.genes.data();
        auto [g, s] = b.view(Recombination::Dominant, 2, StepSizes::PerGene)
                          .offspring(rng, std::pair{std::move(buffer), Steps(8, 1.0)});
        EXPECT_EQ(g.genes.data(), storage);
        EXPECT_EQ(g.size(), 3u);
        EXPECT_EQ(s.size(), 2u);
    }
}

TEST(EsOffspring, StepSizesStayInTheirRange) {
    // Steps of 10 pushed up stay 10; the smallest normal pushed down stays there.
    const std::vector<std::uint64_t> up(32, kHigh), down(32, kLow);
    // One parent and no mixing, so the steps under test come only from mutation and its limits.
    // The lower limit matters for recombination, since a step of 0 has no finite logarithm.
    for (auto sizes : {StepSizes::One, StepSizes::PerGene}) {
        Brood b;
        auto rng = rng::StreamRng::scripted(up);
        auto [g, s] = b.view(Recombination::Dominant, 1, sizes, 10.0).offspring(rng, std::nullopt);
        for (double x : s) EXPECT_EQ(x, 10.0);
        Brood c;
        auto rng2 = rng::StreamRng::scripted(down);
        auto [g2, s2] = c.view(Recombination::Dominant, 1, sizes, kMinStep).offspring(rng2, std::nullopt);
        for (double x : s2) EXPECT_EQ(x, 2.2250738585072014e-308);
    }
}

TEST(EsOffspring, FoldingReflectsAtBothBounds) {
    // lo 1, hi 3, W 2.
    const struct {
        double x, folded;
    } cases[] = {{3.5, 2.5}, {5.5, 1.5}, {0.5, 1.5}, {-3.5, 1.5}, {7.0, 3.0}, {4.0, 2.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        auto f = fold(c.x, 1.0, 3.0);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(*f, c.folded);
    }
    // An infinite or NaN position has no mirror image. The empty result tells the caller to draw
    // the gene anew.
    EXPECT_FALSE(fold(std::numeric_limits<double>::infinity(), 1.0, 3.0).has_value());
    EXPECT_FALSE(fold(std::nan(""), 1.0, 3.0).has_value());
}

TEST(EsOffspring, UnfoldableStepRedrawsUntilTheGeneChanges) {
    // A width near the largest float times a step of 10 overflows: the
    // Gaussian move is infinite, cannot fold, and the gene is redrawn.
    auto real = *Real::make({{-8e307, 8e307}});
    auto run = [&](double x0, std::vector<std::uint64_t> redraws) {
        std::vector<Individual> parents{Individual(Reals{{x0}})};
        std::vector<Steps> steps{Steps{10.0}};
        Parents view{Recombination::Intermediate, 1, real, parents, steps, {}, 1, StepSizes::One};
        // One deviate for the single step and one for the gene come from the same pair, so the
        // redraws start at the fourth output.
        std::vector<std::uint64_t> script{kHigh, kHigh, kHigh};  // the parent, then one polar pair
        script.insert(script.end(), redraws.begin(), redraws.end());
        auto rng = rng::StreamRng::scripted(script);
        auto child = view.offspring(rng, std::nullopt);
        // Equality shows that redrawing stops at the first different gene, or after 64 tries, and
        // takes no further output.
        EXPECT_EQ(rng.scripted_consumed(), script.size());
        return child.first.genes[0];
    };
    // The first uniform gives lo, equal to the parent's gene; the second differs.
    EXPECT_EQ(run(-8e307, {0, kHigh}), 0.75 * 1.6e308 - 8e307);
    // 64 draws equal to the gene: lo becomes hi, anything else becomes lo.
    EXPECT_EQ(run(-8e307, std::vector<std::uint64_t>(64, 0)), 8e307);
    // U = 0.5 gives -8e307 + 0.5 * 1.6e308 = 0, the gene itself, on each of the 64 tries. The
    // parent isn't at lo, so the fallback is lo.
    EXPECT_EQ(run(0.0, std::vector<std::uint64_t>(64, kHalf)), -8e307);
}

// --- the contract -----------------------------------------------------------------

TEST(EsContract, OutOfTurnCallsChangeNothing) {
    auto es = *builder().parents(2).offspring(4).build();
    auto before = state(es);
    EXPECT_TRUE(es.tell({}).error().is<error::TellWithoutAsk>());
    EXPECT_EQ(state(es), before);

    auto view = es.ask();
    EXPECT_EQ(view.size(), 2u);  // the parents first
    EXPECT_TRUE(es.reevaluate().error().is<error::ReevaluationOutOfTurn>());
    const std::vector<Fitness> three(3, *Fitness::try_new(1.0));
    // Taken after the ask, so the comparison below shows that a tell with the wrong count leaves
    // the ask open; the right count is then accepted.
    auto asked = state(es);
    EXPECT_EQ(es.tell(three).error().message(), "expected 2 fitness values, got 3");
    EXPECT_EQ(state(es), asked);
    ASSERT_TRUE(es.tell(std::span(three).first(2)).has_value());
    // Scoring the first parents counts as evaluations but not as a generation.
    EXPECT_EQ(es.generation(), 0u);
    EXPECT_EQ(es.evaluations(), 2u);

    // A breeding ask: a repeat hands out the same children and draws nothing.
    auto first = es.ask();
    const auto rng = es.rng();
    auto bred = state(es);
    auto second = es.ask();
    // Equal addresses show that the second ask returned the stored children instead of breeding
    // equal ones.
    EXPECT_EQ(first.individuals().data(), second.individuals().data());
    EXPECT_EQ(second.size(), 4u);
    EXPECT_TRUE(es.rng() == rng);
    EXPECT_EQ(state(es), bred);
}

TEST(EsSelection, CommaPlusTiesAndBuffers) {
    // Comma with lambda = mu: every child becomes a parent, the old parents' buffers go spare.
    {
        auto es = *builder().parents(3).offspring(3).build();
        step(es);
        auto view = es.ask();
        // Copied because the step below asks again, gets these same children and then tells, which
        // moves them out of the brood.
        std::vector<Reals> children(view.begin(), view.end());
        step(es);
        ASSERT_EQ(es.population().size(), 3u);
        for (const auto& m : es.population().individuals) {
            EXPECT_NE(std::find(children.begin(), children.end(), m.genome()), children.end());
            // Age 0 marks a newly bred member; an old parent that survived would be older.
            EXPECT_EQ(m.age, 0u);
        }
        EXPECT_TRUE(es.discarded().empty());
        // The three replaced parents leave their genomes and step vectors behind as buffers for
        // later children.
        EXPECT_EQ(es.spare().genomes.size(), 3u);
        EXPECT_EQ(es.spare().steps.size(), 3u);
        EXPECT_TRUE(es.children().empty());
    }
    // Comma with more children: the worst are discarded whole, best first kept.
    {
        auto es = *builder().parents(2).offspring(5).build();
        step(es);
        // The first step only scores the two parents. This one breeds five children and keeps the
        // best two.
        step(es);
        EXPECT_EQ(es.discarded().size(), 3u);
        const auto& p = es.population().individuals;
        EXPECT_LE(p[0].fitness->value(), p[1].fitness->value());
        for (const auto& d : es.discarded()) EXPECT_GE(d.fitness->value(), p[1].fitness->value());
        EXPECT_EQ(es.spare().steps.size(), 5u);  // 2 old parents + 3 dropped children, capped at lambda
        // Only the old parents' genomes are free so far, since the three discarded children are
        // kept whole for callers to look at.
        EXPECT_EQ(es.spare().genomes.size(), 2u);
        // The discarded children's genomes join the spares at the next tell; the cap holds.
        step(es);
        EXPECT_EQ(es.spare().genomes.size(), 5u);
    }
    // Plus: a child tied with a parent is kept before it; surviving parents age.
    {
        auto es = *builder(1).parents(1).offspring(1).selection(Selection::Plus).build();
        es.ask();
        ASSERT_TRUE(es.tell(std::vector{*Fitness::try_new(2.0)}).has_value());
        // Copied, because the next tell replaces this parent and the copy is needed for the
        // comparison with the discarded child.
        const Reals parent = es.population().individuals[0].genome();
        auto view = es.ask();
        const Reals child = *view.get(0);
        // The same value as the parent's, to force a tie.
        ASSERT_TRUE(es.tell(std::vector{*Fitness::try_new(2.0)}).has_value());
        EXPECT_EQ(es.population().individuals[0].genome(), child);
        // The displaced parent isn't reported as discarded; its genome goes to the spares instead.
        EXPECT_TRUE(es.discarded().empty());
        EXPECT_EQ(es.spare().genomes.size(), 1u);
        // A worse child: the parent stays and grows older; the child is discarded.
        es.ask();
        ASSERT_TRUE(es.tell(std::vector{*Fitness::try_new(3.0)}).has_value());
        EXPECT_EQ(es.population().individuals[0].genome(), child);
        EXPECT_EQ(es.population().individuals[0].age, 1u);
        ASSERT_EQ(es.discarded().size(), 1u);
        // What was discarded is the new child, not the first parent coming back from the spares.
        EXPECT_NE(es.discarded()[0].genome(), parent);
        // An invalid child never displaces a valid parent.
        es.ask();
        ASSERT_TRUE(es.tell(std::vector{Fitness::invalid()}).has_value());
        EXPECT_EQ(es.population().individuals[0].age, 2u);
        EXPECT_EQ(es.best()->fitness->value(), 2.0);
    }
}

// When the problem changes, old scores no longer hold. Three steps bring the strategy to
// generation 2 before the parents are scored again.
TEST(EsContract, ReevaluationRescoresTheParents) {
    auto es = *builder().parents(2).offspring(4).build();
    step(es);
    step(es);
    step(es);
    ASSERT_TRUE(es.reevaluate().has_value());
    auto view = es.ask();
    ASSERT_EQ(view.size(), 2u);
    // The view shows the parents in place, with no copies and no new children.
    EXPECT_EQ(view.individuals().data(), es.population().individuals.data());
    // The problem got worse everywhere: best follows the re-scored parents.
    ASSERT_TRUE(es.tell(std::vector{*Fitness::try_new(50.0), *Fitness::try_new(40.0)}).has_value());
    // The earlier best is given up even if its old value was lower, and the better of the two new
    // scores takes over.
    EXPECT_EQ(es.best()->fitness->value(), 40.0);
    EXPECT_EQ(es.generation(), 2u);
    EXPECT_EQ(es.best_generation(), 2u);
    // 2 for the first parents, 2 x 4 for two broods and 2 for the new scores make 12; re-scoring
    // adds evaluations but no generation.
    EXPECT_EQ(es.evaluations(), 2u + 2u * 4u + 2u);
    EXPECT_TRUE(es.discarded().empty());
    // The next cycle breeds again.
    EXPECT_EQ(es.ask().size(), 4u);
}

// --- stored state -----------------------------------------------------------------

TEST(EsStored, ResumedRunMatchesUnbrokenRun) {
    struct Config {
        Recombination kind;
        std::uint64_t rho;
        Selection selection;
        StepSizes sizes;
        bool parallel;
    };
    // Together these cover both kinds of recombination, both selections, both step layouts, and
    // sequential as well as parallel breeding, which draw their randomness differently.
    const Config configs[] = {
        {Recombination::Intermediate, 3, Selection::Comma, StepSizes::PerGene, false},
        {Recombination::Dominant, 2, Selection::Plus, StepSizes::One, false},
        {Recombination::Dominant, 1, Selection::Comma, StepSizes::PerGene, true},
        {Recombination::Intermediate, 2, Selection::Plus, StepSizes::One, true},
    };
    for (const auto& c : configs) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.kind) << c.rho << static_cast<int>(c.selection)
                                          << static_cast<int>(c.sizes) << c.parallel);
        // Each call starts from the same seed and settings, so runs differ only in where they are
        // interrupted.
        auto make = [&] {
            return *builder(4)
                        .parents(3)
                        .offspring(6)
                        .recombination(c.kind, c.rho)
                        .selection(c.selection)
                        .step_sizes(c.sizes)
                        .parallel_breeding(c.parallel)
                        .build();
        };
        auto unbroken = make();
        for (int g = 0; g < 6; ++g) step(unbroken);

        auto told = make();
        for (int g = 0; g < 3; ++g) step(told);
        auto resumed = restore(state(told));
        // Spare buffers and logs aren't stored. A resumed run starts without them and must still
        // arrive at the same bytes, so they can only save work and must not influence results.
        EXPECT_TRUE(resumed.spare().genomes.empty());
        EXPECT_TRUE(resumed.spare().steps.empty());
        EXPECT_TRUE(resumed.log_steps().empty());
        EXPECT_EQ(state(resumed), state(told));
        for (int g = 3; g < 6; ++g) step(resumed);
        EXPECT_EQ(state(resumed), state(unbroken));

        auto asked = make();
        for (int g = 0; g < 4; ++g) step(asked);
        // Leaves an ask open, so the stored state contains children that haven't been scored.
        asked.ask();
        auto pending = restore(state(asked));
        EXPECT_TRUE(pending.asked());
        // The ask inside this step repeats the open one and hands out the restored children. It is
        // the fifth step, and the next is the sixth.
        step(pending);
        step(pending);
        EXPECT_EQ(state(pending), state(unbroken));
    }
}

TEST(EsStored, TruncatedAndBrokenStatesAreRefused) {
    auto es = *builder(2).parents(2).offspring(3).build();
    step(es);
    // An open ask puts the children and their steps into the bytes, so the cuts below fall inside
    // them too.
    es.ask();
    auto bytes = state(es);
    // Tries each shorter length, including 0: no prefix of a valid state may be taken for a whole
    // one.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        compact::Reader r(std::span<const std::uint8_t>(bytes.data(), n));
        EXPECT_FALSE(Es::read(r).has_value()) << n;
    }
    auto read = [](const std::vector<std::uint8_t>& b) {
        compact::Reader r(b);
        return Es::read(r);
    };
    // The unchanged bytes must be accepted, or the refusals below would prove nothing.
    ASSERT_TRUE(read(bytes).has_value());
    // After the representation: parents, offspring, recombination, rho,
    // selection, step sizes, objective (one byte each here).
    const std::size_t at = compact::encode(box(2)).size();
    // Offsets count from the end of the encoded representation, and each entry changes one byte of
    // a valid state with two parents, three children and rho 2. Some values are impossible by
    // themselves, others only contradict the rest, such as a single step size when two are stored
    // per parent.
    const struct {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
    } broken[] = {
        {"recombination index", 2, 2}, {"selection index", 4, 2}, {"step sizes index", 5, 7},
        {"objective index", 6, 2},     {"no parents", 0, 0},      {"comma with fewer children", 1, 1},
        {"rho above mu", 3, 3},        {"rho 0", 3, 0},           {"parents without their steps", 0, 1},
        {"one step for per-gene steps", 5, 0},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.what);
        auto bad = bytes;
        bad[at + b.offset] = b.value;
        // Rejected, and not a report of missing bytes, since the length is still right.
        EXPECT_EQ(read(bad).error(), compact::ReadError::Rejected);
    }
}

// --- parallel breeding ------------------------------------------------------------

// Writes the state of a parallel run to the file named by VARNEXIS_ES_DIGEST;
// does nothing when it is unset. Driven by the thread-count test below.
TEST(EsParallelDigest, WriteState) {
    const char* out = std::getenv("VARNEXIS_ES_DIGEST");
    if (out == nullptr) GTEST_SKIP() << "run by EsParallel.SameChildrenOnOneAndEightThreads";
    auto es = *builder(6).parents(5).offspring(40).recombination(Recombination::Dominant, 3).parallel_breeding(true).build();
    for (int g = 0; g < 6; ++g) step(es);
    // Leaves a freshly bred brood in the state, so the file also covers children that no selection
    // has touched yet.
    es.ask();
    // Binary mode, so that the bytes are written without any conversion of line ends.
    std::ofstream f(out, std::ios::binary);
    auto a = state(es);
    f.write(reinterpret_cast<const char*>(a.data()), static_cast<std::streamsize>(a.size()));
}

// Runs the test above in a process of its own for each thread count and compares the files they
// write. Equal bytes mean that the way work is split among threads doesn't reach the result.
TEST(EsParallel, SameChildrenOnOneAndEightThreads) {
    std::vector<std::string> outputs;
    for (int threads : {1, 8}) {
        std::string path = ::testing::TempDir() + "es_digest_" + std::to_string(threads);
        // The path goes through this process's own id because /proc/self would mean the shell that
        // std::system starts, not the test program.
        std::string cmd = "VARNEXIS_NUM_THREADS=" + std::to_string(threads) + " VARNEXIS_ES_DIGEST=" + path +
                          " /proc/" + std::to_string(::getpid()) +
                          "/exe --gtest_filter=EsParallelDigest.WriteState > /dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream f(path, std::ios::binary);
        outputs.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        std::remove(path.c_str());
    }
    // A skipped test also exits with 0. Without this check, two missing files would read as two
    // equal empty strings and pass.
    ASSERT_FALSE(outputs[0].empty());
    EXPECT_EQ(outputs[0], outputs[1]);
}

TEST(EsParallel, ChildStreamsFollowTheGeneration) {
    auto par = *builder().parents(2).offspring(4).recombination(Recombination::Dominant, 2).parallel_breeding(true).build();
    step(par);
    // Copied before the ask; it is both the proof that breeding leaves the stream alone and the
    // starting point for deriving the child's own stream.
    const auto own = par.rng();
    auto view = par.ask();
    EXPECT_TRUE(par.rng() == own);  // the algorithm's stream is not advanced
    // Child k is what the view of the parents breeds from derive(2).derive(0).derive(k).
    auto stream = own.derive(2).derive(0).derive(3);
    // Breeds child 3 a second time, alone and outside the parallel loop, from the same parents and
    // logs. A match shows that a child depends only on its derived stream, not on the children
    // bred before it.
    Parents parents{Recombination::Dominant, 2,          par.real(), par.population().individuals,
                    par.steps(),            par.log_steps(), 2,       StepSizes::PerGene};
    auto [genome, steps] = parents.offspring(stream, std::nullopt);
    EXPECT_EQ(*view.get(3), genome);
    EXPECT_EQ(par.child_steps()[3], steps);
}

// --- through the engine -------------------------------------------------------------

struct Sphere : engine::FitnessFunction<Reals, double> {
    double evaluate(const Reals& x) const override { return sphere(x); }
};

struct Rosenbrock : engine::FitnessFunction<Reals, double> {
    // A curved valley with its minimum of 0 where all genes are 1. The steep term ties each gene
    // to the square of the one before, so single genes can't be improved independently.
    double evaluate(const Reals& x) const override {
        double s = 0;
        for (std::size_t i = 0; i + 1 < x.size(); ++i) {
            const double a = x.genes[i + 1] - x.genes[i] * x.genes[i], b = 1 - x.genes[i];
            s += 100 * a * a + b * b;
        }
        return s;
    }
};

template <class F>
engine::Outcome<Reals> drive(Es es, F f, std::uint64_t generations) {
    // The engine takes both over, and only the outcome comes back. A generation limit is the one
    // stop condition, so the length of the run is known in advance.
    auto out = engine::Engine(std::move(es), std::move(f)).stop_when(engine::stop::Stop::generations(generations)).run();
    if (!out) ADD_FAILURE() << out.error().message();
    return std::move(*out);
}

TEST(EsEngine, ConvergesOnEasyFunctions) {
    auto sphere_run = drive(*builder(5).parents(5).offspring(30).build(), Sphere{}, 150);
    EXPECT_EQ(sphere_run.reason, engine::stop::kGenerations);
    // The 5 first parents are scored before generation 1, then come 150 broods of 30, 4505
    // evaluations in all.
    EXPECT_EQ(sphere_run.evaluations, 5u + 150u * 30u);
    EXPECT_LT(sphere_run.best.fitness->value(), 1e-4);

    auto plus_one = drive(*builder(5).parents(3).offspring(12).selection(Selection::Plus).step_sizes(StepSizes::One)
                               .recombination(Recombination::Dominant, 2).build(),
                          Sphere{}, 200);
    // The bounds leave room and don't mark the best possible result. With fixed seeds, a failure
    // points to a change in the algorithm and not to bad luck.
    EXPECT_LT(plus_one.best.fitness->value(), 1e-3);

    // Uses its own seed and a smaller box, from -2 to 2, which still holds the minimum at (1, 1).
    auto rosen = drive(*EsBuilder(box(2, -2.0, 2.0)).seed(3).objective(Objective::Minimize).parents(10).offspring(60)
                            .selection(Selection::Plus).build(),
                       Rosenbrock{}, 300);
    EXPECT_LT(rosen.best.fitness->value(), 1e-2);
}

}  // namespace
