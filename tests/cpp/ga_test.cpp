// The genetic algorithm driven by hand through ask and tell, with small native
// fitness functions and simple operators of each genome kind.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <iterator>
#include <string>
#include <vector>

#include "algorithm/ga.hpp"
#include "algorithm/ga_impl.hpp"
#include "genome/adaptive.hpp"
#include "genome/binary.hpp"
#include "genome/integer.hpp"
#include "genome/permutation.hpp"
#include "genome/real.hpp"
#include "operator/permutation.hpp"

namespace {

using namespace varnexis;
using namespace varnexis::algorithm::ga;
using fitness::Fitness;
using fitness::Objective;

// --- operators --------------------------------------------------------------

// Tournament of `size` uniformly drawn members; ties keep the first drawn.
struct Tournament {
    std::uint64_t size = 2;

    // Returns positions in members, not copies. Each pick costs one index draw for the first
    // candidate and one for each challenger, so size 2 means two draws; a size of 0 or 1 means one
    // draw and no comparison. The parallel stream test at the end counts on this number of draws.
    template <class G>
    std::vector<std::uint64_t> select(std::span<const individual::Individual<G>> members, bool minimise,
                                      std::uint64_t count, rng::StreamRng& rng) const {
        const auto objective = minimise ? Objective::Minimize : Objective::Maximize;
        std::vector<std::uint64_t> out;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint64_t best = rng.index(members.size());
            for (std::uint64_t k = 1; k < size; ++k) {
                std::uint64_t c = rng.index(members.size());
                if (fitness::better(members[c].fitness, members[best].fitness, objective)) best = c;
            }
            out.push_back(best);
        }
        return out;
    }
    void write(compact::Writer& w) const { w.u64(size); }
    static compact::Decoded<Tournament> read(compact::Reader& r) {
        VX_TRY(std::uint64_t s, r.u64());
        return Tournament{s};
    }
};

// Uniform gene exchange of list genomes, or the choice that recombines nothing.
struct Uniform {
    bool none = false;

    // With none set, the children stay as they are and nothing is drawn, so the generator doesn't
    // move either.
    template <class R, class G>
    void crossover(const R&, G& a, G& b, rng::StreamRng& rng) const {
        if (!none) genome::swap_uniform(a, b, rng, 0.5);
    }
    // Tells the algorithm whether crossover can produce anything new. The builder and the setters
    // need the answer to refuse a mutation rate of 0 together with a crossover that changes
    // nothing.
    bool recombines() const { return !none; }
    void write(compact::Writer& w) const { w.variant(none ? 1 : 0); }
    static compact::Decoded<Uniform> read(compact::Reader& r) {
        VX_TRY(std::uint32_t i, r.variant(2));
        return Uniform{i == 1};
    }
};

struct OrderCx {
    void crossover(const genome::permutation::Permutation&, genome::permutation::Order& a,
                   genome::permutation::Order& b, rng::StreamRng& rng) const {
        operators::permutation::order_crossover(a.indices(), b.indices(), rng);
    }
    bool recombines() const { return true; }
    void write(compact::Writer& w) const { w.variant(0); }
    // The stored index only has to be consumed so that the next field starts at the right place;
    // this type has no choices to restore from it.
    static compact::Decoded<OrderCx> read(compact::Reader& r) {
        VX_TRY(std::uint32_t i, r.variant(5));
        (void)i;
        return OrderCx{};
    }
};

// Redraws one gene (flips one bit, swaps two positions); the self-adaptive
// genome also rescales its step.
struct ResetOne {
    void mutate(const genome::real::Real& rep, genome::real::Reals& g, rng::StreamRng& rng) const {
        auto i = rng.index(g.size());
        // The new value is drawn from the bound of that very gene, so the child stays valid. The
        // draw may also return the old value, in which case the child can still equal its parent.
        g.genes[i] = genome::real::random_in(rep.bound(i), rng);
    }
    void mutate(const genome::integer::Integer& rep, genome::integer::Integers& g, rng::StreamRng& rng) const {
        auto i = rng.index(g.size());
        g.genes[i] = genome::integer::random_in(rep.bound(i), rng);
    }
    void mutate(const genome::binary::Binary&, genome::binary::Bits& g, rng::StreamRng& rng) const {
        g.flip(rng.index(g.size()));
    }
    void mutate(const genome::permutation::Permutation&, genome::permutation::Order& g, rng::StreamRng& rng) const {
        // Swapping two positions keeps every index present exactly once, which redrawing a single
        // entry would not.
        operators::permutation::swap_pairs(g.indices(), 1, rng);
    }
    void mutate(const genome::adaptive::AdaptiveReal& rep, genome::adaptive::AdaptiveReals& g,
                rng::StreamRng& rng) const {
        // The step is rescaled before the gene is picked. The order of the draws is part of a
        // seeded run: swapping these lines would give other children from the same seed.
        g.step *= 0.5 + rng.uniform();
        auto i = rng.index(g.size());
        g.genes[i] = genome::real::random_in(rep.bounds()[i], rng);
    }
    // The operator has no settings, so it writes a fixed marker byte instead. Reading refuses any
    // other byte, which exposes a state whose earlier fields were read with the wrong length.
    void write(compact::Writer& w) const { w.u8(7); }
    static compact::Decoded<ResetOne> read(compact::Reader& r) {
        VX_TRY(std::uint8_t b, r.u8());
        if (b != 7) return compact::reject();
        return ResetOne{};
    }
};

// --- genome kinds with a native fitness -------------------------------------

double sphere(std::span<const double> x) {
    double s = 0;
    for (double v : x) s += v * v;
    return s;
}

// A kind bundles a representation, a matching crossover, an objective and a native fitness under
// fixed names. The helpers and the typed tests use nothing but these names, so a new kind needs
// the same members. This one has its optimum, 0, at the origin.
struct RealKind {
    using Rep = genome::real::Real;
    using Cx = Uniform;
    static Rep rep() { return *Rep::uniform(2, {-5.0, 5.0}); }
    static constexpr Objective objective = Objective::Minimize;
    static Fitness fitness(const genome::real::Reals& g) { return *Fitness::try_new(sphere(g.genes)); }
};
struct IntegerKind {
    using Rep = genome::integer::Integer;
    using Cx = Uniform;
    static Rep rep() { return *Rep::uniform(4, {-20, 20}); }
    static constexpr Objective objective = Objective::Minimize;
    static Fitness fitness(const genome::integer::Integers& g) {
        double s = 0;
        // Genes stay within -20..20, so the negation can't overflow.
        for (auto v : g.genes) s += static_cast<double>(v < 0 ? -v : v);
        return *Fitness::try_new(s);
    }
};
struct BinaryKind {
    using Rep = genome::binary::Binary;
    using Cx = Uniform;
    // Seventy bits don't fill a whole number of machine words. The count of ones below goes over
    // entire words, so it is right only as long as the unused bits of the last word stay zero.
    static Rep rep() { return *Rep::make(70); }
    static constexpr Objective objective = Objective::Maximize;
    static Fitness fitness(const genome::binary::Bits& g) {  // OneMax
        double ones = 0;
        for (auto w : g.words()) ones += std::popcount(w);
        return *Fitness::try_new(ones);
    }
};
struct PermutationKind {
    using Rep = genome::permutation::Permutation;
    using Cx = OrderCx;
    static Rep rep() { return *Rep::make(8); }
    static constexpr Objective objective = Objective::Maximize;
    static Fitness fitness(const genome::permutation::Order& g) {
        double fixed = 0;
        // Counts the positions that hold their own index, so the identity order scores the maximum
        // of 8.
        for (std::size_t i = 0; i < g.size(); ++i) fixed += g[i] == i;
        return *Fitness::try_new(fixed);
    }
};
struct AdaptiveKind {
    using Rep = genome::adaptive::AdaptiveReal;
    using Cx = Uniform;
    static Rep rep() { return *Rep::make(*genome::real::Real::uniform(3, {-2.0, 2.0}), 0.3); }
    static constexpr Objective objective = Objective::Minimize;
    // Only the genes are scored; the step travels with the genome without affecting its fitness
    // directly.
    static Fitness fitness(const genome::adaptive::AdaptiveReals& g) { return *Fitness::try_new(sphere(g.genes)); }
};

template <class K>
using GaOf = Ga<typename K::Rep, Tournament, typename K::Cx, ResetOne>;
template <class K>
using BuilderOf = GaBuilder<typename K::Rep, Tournament, typename K::Cx, ResetOne>;

template <class K>
BuilderOf<K> builder() {
    // The population size is left unset on purpose of the builder's rule that it has no default:
    // each test has to choose one before build. The fixed seed makes the runs repeatable.
    return BuilderOf<K>(K::rep(), Tournament{}, typename K::Cx{}, ResetOne{}).objective(K::objective).seed(42);
}

using RealGa = GaOf<RealKind>;
using RealBuilder = BuilderOf<RealKind>;

static_assert(algorithm::Algorithm<RealGa>);
static_assert(algorithm::Reevaluate<RealGa>);
static_assert(algorithm::islands::Migrate<RealGa>);

// One ask and its tell, evaluating every candidate with the kind's fitness.
template <class K, class A>
void step(A& ga) {
    // The view holds just the genomes that need a value, and tell expects one value for each in
    // the same order. A failed ASSERT here leaves only this function, so the calling test carries
    // on and may report follow-up failures.
    auto view = ga.ask();
    std::vector<Fitness> values;
    for (const auto& g : view) values.push_back(K::fitness(g));
    ASSERT_TRUE(ga.tell(values).has_value());
}

template <class A>
std::vector<std::uint8_t> state(const A& ga) {
    // Comparing these bytes compares everything the algorithm stores at once, which is how the
    // tests below decide that two runs are in the same state.
    return compact::encode(ga);
}

template <class A>
A restore(const std::vector<std::uint8_t>& bytes) {
    compact::Reader r(bytes);
    auto back = A::read(r);
    EXPECT_TRUE(back.has_value());
    // Leftover bytes would mean that write and read disagree about the layout even though every
    // field could be read.
    EXPECT_EQ(r.remaining(), 0u);
    return std::move(*back);
}

// --- the contract ------------------------------------------------------------

TEST(GaContract, OutOfTurnCallsAndRepeatedAsk) {
    auto ga = *builder<RealKind>().population_size(6).build();

    // The new population hasn't been handed out yet, so there is nothing to tell and no evaluated
    // member that a migrant could be ranked against. Both calls must come back as errors.
    auto told = ga.tell({});
    ASSERT_FALSE(told.has_value());
    EXPECT_EQ(told.error().message(), "`tell` was called without a preceding `ask`");
    auto migrated = ga.immigrate({});
    ASSERT_FALSE(migrated.has_value());
    EXPECT_EQ(migrated.error().message(), "migrants can only arrive after a `tell` and before the next `ask`");

    auto first = ga.ask();
    ASSERT_EQ(first.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(first.indices()[i], i);
    // A repeated ask has to return the same buffers and leave the generator alone. If it bred
    // again, a caller that asks twice would end up with a different run from the same seed.
    const auto rng_after_first = ga.rng();
    auto second = ga.ask();
    EXPECT_EQ(second.individuals().data(), first.individuals().data());
    EXPECT_EQ(second.indices().data(), first.indices().data());
    EXPECT_TRUE(ga.rng() == rng_after_first);

    auto reeval = ga.reevaluate();
    ASSERT_FALSE(reeval.has_value());
    EXPECT_EQ(reeval.error().message(), "a re-evaluation can only start after a `tell` and before the next `ask`");
    EXPECT_FALSE(ga.immigrate({}).has_value());

    std::vector<Fitness> values(7, *Fitness::try_new(1.0));
    auto wrong = ga.tell(values);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(), "expected 6 fitness values, got 7");
    // A wrong number of values leaves the ask open, so the same candidates can still be told once
    // the count is right, as happens next with six.
    EXPECT_TRUE(ga.asked());
    values.pop_back();
    ASSERT_TRUE(ga.tell(values).has_value());
    EXPECT_EQ(ga.evaluations(), 6u);
    // The first tell only evaluates the initial population. It counts six evaluations but
    // completes no generation.
    EXPECT_EQ(ga.generation(), 0u);
    ASSERT_NE(ga.best(), nullptr);
    EXPECT_EQ(ga.phase(), Phase::Evolving);
    EXPECT_FALSE(ga.tell({}).has_value());

    // A re-evaluation hands the whole population out again and rebuilds the best from it.
    step<RealKind>(ga);
    ASSERT_TRUE(ga.reevaluate().has_value());
    EXPECT_TRUE(ga.discarded().empty());
    auto again = ga.ask();
    EXPECT_EQ(again.size(), 6u);
    // The view points into the population itself rather than at offspring, because no breeding
    // takes place for a re-evaluation.
    EXPECT_EQ(again.individuals().data(), ga.population().individuals.data());
    std::vector<Fitness> worse(6, *Fitness::try_new(100.0));
    ASSERT_TRUE(ga.tell(worse).has_value());
    // Every member now has 100, so the best must be 100 too, even though a better value was known
    // before. The generation count stays at 1, as a re-evaluation isn't a generation.
    EXPECT_EQ(ga.best()->fitness->value(), 100.0);
    EXPECT_EQ(ga.best_generation(), 1u);
    EXPECT_EQ(ga.generation(), 1u);
}

// Evaluations over an initial evaluation and five generations of a population
// of 10: c new children are handed out per generation (every child is mutated).
TEST(GaSchemes, EvaluationCountsPerScheme) {
    struct Case {
        Scheme scheme;
        std::uint64_t evaluations;
    };
    // Every run pays 10 evaluations for the initial population and then five times its number of
    // children: 9 beside one elite gives 55, 3 replacements give 25, 7 added children give 45 and
    // 12 give 70.
    const Case cases[] = {{Generational{1}, 10 + 5 * 9}, {SteadyState{3}, 25}, {MuPlusLambda{7}, 45},
                          {MuCommaLambda{12}, 70}};
    for (bool parallel : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.scheme.text() + (parallel ? " parallel" : ""));
            auto ga = *builder<RealKind>().population_size(10).scheme(c.scheme).parallel(parallel).build();
            // Six steps make five generations, since the first step evaluates the initial
            // population.
            for (int g = 0; g < 6; ++g) step<RealKind>(ga);
            EXPECT_EQ(ga.evaluations(), c.evaluations);
            EXPECT_EQ(ga.generation(), 5u);
            EXPECT_EQ(ga.population().size(), 10u);
            // The spares may not pile up beyond what one round of breeding can use, or memory
            // would grow with the length of the run.
            EXPECT_LE(ga.spares().size(), ga.breeding_need());
            for (const auto& m : ga.population().individuals) EXPECT_TRUE(m.fitness.has_value());
        }
    }
}

TEST(GaSchemes, SurvivorsAgesAndDiscarded) {
    // Generational: the elite come first, aged; the children follow with age 0.
    auto gen = *builder<RealKind>().population_size(8).scheme(Generational{2}).build();
    step<RealKind>(gen);
    // This must be a copy taken before the next step, which replaces the members. The copy is then
    // sorted to find out which two should survive as the elite.
    auto old = gen.population().individuals;
    population::Population<genome::real::Reals> sorted(old);
    sorted.sort_best_first(Objective::Minimize);
    step<RealKind>(gen);
    const auto& now = gen.population().individuals;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(now[i].genome(), sorted.individuals[i].genome());
        EXPECT_EQ(now[i].age, 1u);
    }
    for (std::size_t i = 2; i < 8; ++i) EXPECT_EQ(now[i].age, 0u);
    // Six old members were dropped, yet nothing is listed: the discarded list is about newcomers
    // that failed to get in, not about members that left.
    EXPECT_TRUE(gen.discarded().empty());

    // (mu+lambda): survivors sorted best first; the losing newcomers are reported.
    auto plus = *builder<RealKind>().population_size(6).scheme(MuPlusLambda{5}).build();
    for (int g = 0; g < 4; ++g) step<RealKind>(plus);
    const auto& members = plus.population().individuals;
    for (std::size_t i = 1; i < members.size(); ++i)
        EXPECT_FALSE(fitness::better(members[i].fitness, members[i - 1].fitness, Objective::Minimize));
    // Age 0 shows that each listed one was bred in the latest generation. At most all five
    // children can lose.
    for (const auto& d : plus.discarded()) EXPECT_EQ(d.age, 0u);
    EXPECT_LE(plus.discarded().size(), 5u);

    // (mu,lambda): no old member survives, however good.
    auto comma = *builder<RealKind>().population_size(4).scheme(MuCommaLambda{6}).build();
    step<RealKind>(comma);
    step<RealKind>(comma);
    for (const auto& m : comma.population().individuals) EXPECT_EQ(m.age, 0u);
    // Six children compete for four places, which leaves two.
    EXPECT_EQ(comma.discarded().size(), 2u);
}

TEST(GaBreeding, IdenticalParentsInheritTheirFitness) {
    const genome::real::Reals same{{1.0, 2.0}};
    // Swapping genes between equal parents yields the same genome again, and with a mutation rate
    // of 0 nothing else changes it. Each child therefore equals a parent whose fitness is already
    // known.
    auto ga = *builder<RealKind>()
                   .population_size(4)
                   .mutation_rate(0.0)
                   .crossover_rate(1.0)
                   .initial_genomes({same, same, same, same})
                   .build();
    step<RealKind>(ga);
    auto view = ga.ask();
    // One elite leaves room for three children, and all of them inherit. With nothing to evaluate,
    // an empty tell is still needed to finish the generation, and the evaluation count stays at 4.
    EXPECT_EQ(view.size(), 0u);
    EXPECT_EQ(ga.offspring().size(), 3u);
    for (const auto& child : ga.offspring()) EXPECT_EQ(child.fitness, RealKind::fitness(same));
    ASSERT_TRUE(ga.tell({}).has_value());
    EXPECT_EQ(ga.evaluations(), 4u);
    EXPECT_EQ(ga.generation(), 1u);
}

// Negates the first gene, or leaves the genome alone.
template <bool Negate>
struct Flip {
    void mutate(const genome::real::Real&, genome::real::Reals& g, rng::StreamRng&) const {
        // Negating 0.0 gives -0.0, which compares equal to it but has a different sign bit.
        if (Negate) g.genes[0] = -g.genes[0];
    }
    void write(compact::Writer& w) const { w.u8(0); }
    static compact::Decoded<Flip> read(compact::Reader& r) {
        VX_TRY(std::uint8_t b, r.u8());
        (void)b;
        return Flip{};
    }
};

template <bool Negate>
Ga<genome::real::Real, Tournament, Uniform, Flip<Negate>> zeros_ga(bool memetic) {
    // Both members are the same genome and crossover is off, so a child is a copy of it that only
    // Flip can change. Two members with one elite leave exactly one child, followed by one
    // neighbour when the memetic search is on.
    const genome::real::Reals zero{{0.0, 1.0}};
    auto b = GaBuilder<genome::real::Real, Tournament, Uniform, Flip<Negate>>(RealKind::rep(), Tournament{}, Uniform{},
                                                                              Flip<Negate>{})
                 .objective(Objective::Minimize)
                 .seed(3)
                 .population_size(2)
                 .crossover_rate(0.0)
                 .initial_genomes({zero, zero});
    if (memetic) b.memetic(Memetic{1, 1});
    auto ga = *std::move(b).build();
    auto first = ga.ask();
    EXPECT_TRUE(ga.tell(std::vector<Fitness>(first.size(), *Fitness::try_new(1.0))).has_value());
    return ga;
}

TEST(GaBreeding, SignedZeroChildIsNew) {
    auto ga = zeros_ga<true>(false);
    auto view = ga.ask();
    ASSERT_EQ(ga.offspring().size(), 1u);
    // An ordinary comparison would call -0.0 and 0.0 equal and let the child inherit. The child
    // must be handed out, because a fitness function can tell the two zeros apart, for instance by
    // dividing by them.
    EXPECT_EQ(view.size(), 1u);
    EXPECT_TRUE(std::signbit(ga.offspring()[0].genome().genes[0]));
}

TEST(GaMemetic, NeighbourStillIdenticalAfterHundredTriesIsHandedOut) {
    // This Flip never changes a gene, so no number of retries can produce a different neighbour.
    // Breeding has to give up at some point and hand out the copy instead of looping forever.
    auto ga = zeros_ga<false>(true);
    auto view = ga.ask();
    // The child is the parent's copy and inherits; the neighbour is asked for.
    ASSERT_EQ(ga.offspring().size(), 2u);
    ASSERT_EQ(view.size(), 1u);
    // Indices are positions in the offspring: 0 is the child, which needs no evaluation, and 1 is
    // the neighbour.
    EXPECT_EQ(view.indices()[0], 1u);
    EXPECT_EQ(ga.offspring()[1].genome(), ga.population().individuals[0].genome());
    EXPECT_EQ(ga.memetic_parents().size(), 1u);
}

TEST(GaMemetic, TiedNeighbourReplacesItsParentAndLosersAreDiscarded) {
    auto ga = *builder<RealKind>()
                   .population_size(5)
                   .scheme(Generational{2})
                   .memetic(Memetic{2, 3})
                   .build();
    step<RealKind>(ga);
    auto view = ga.ask();
    // Two elite members leave three children at positions 0 to 2. Two parents with three
    // neighbours each add six more: positions 3 to 5 belong to the first parent and 6 to 8 to the
    // second.
    ASSERT_EQ(ga.offspring().size(), 3u + 6u);
    ASSERT_EQ(ga.memetic_parents().size(), 6u);
    // The best member (position p) gets its neighbours first.
    const auto best_pos = *ga.population().best_index(Objective::Minimize);
    EXPECT_EQ(ga.memetic_parents()[0], best_pos);
    // Copied before the tell, which changes the population that best_pos refers to.
    const auto parent_fitness = *ga.population().individuals[best_pos].fitness;
    // Children: 10; first group: ties its parent with its second neighbour;
    // second group: all worse than anything.
    std::vector<Fitness> values;
    for (std::size_t k = 0; k < view.size(); ++k) {
        // Values are chosen by offspring position, not by k. A child that inherited its fitness is
        // missing from the view, so the two would drift apart. Position 4 is the second neighbour
        // of the best member.
        std::size_t pos = view.indices()[k];
        if (pos < 3) values.push_back(*Fitness::try_new(10.0));
        else if (pos == 4) values.push_back(parent_fitness);
        else values.push_back(*Fitness::try_new(1e9));
    }
    const auto tied = ga.offspring()[4].genome();
    ASSERT_TRUE(ga.tell(values).has_value());
    // Elitism 2 keeps the winner (a tie of the best) and the next best old member.
    EXPECT_EQ(ga.population().individuals[0].genome(), tied);
    // The winner takes over its parent's place and is then aged like any other elite member,
    // although it was bred in this generation.
    EXPECT_EQ(ga.population().individuals[0].age, 1u);
    // Losers: 2 of group one, 3 of group two; the winner survived, so no copy is listed.
    EXPECT_EQ(ga.discarded().size(), 5u);
    for (const auto& d : ga.discarded()) EXPECT_NE(d.genome(), tied);
}

// --- migration ---------------------------------------------------------------

TEST(GaImmigrate, ArrivalsReplaceTheWorstAndMayBecomeBest) {
    auto ga = *builder<RealKind>().population_size(4).build();
    step<RealKind>(ga);
    // Three arrivals will push out three of the four members, so only the current best can stay.
    // Its genome is copied because its position changes.
    const auto kept = *ga.population().best_index(Objective::Minimize);
    const auto kept_genome = ga.population().individuals[kept].genome();

    using Ind = individual::Individual<genome::real::Reals>;
    std::vector<Ind> migrants;
    for (int i = 0; i < 5; ++i)
        migrants.emplace_back(genome::real::Reals{{0.0, 0.001 * i}}, *Fitness::try_new(1e-6 * i), 7);
    // Out of bounds: refused as a whole, nothing changes.
    auto bad = migrants;
    bad[2].genome().genes[0] = 6.0;
    // Comparing the whole stored state shows that the two valid migrants ahead of the bad one
    // weren't let in either.
    auto before = state(ga);
    auto refused = ga.immigrate(std::move(bad));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is<error::InvalidGenome>());
    EXPECT_EQ(state(ga), before);

    // Three of the five are left, one fewer than the population size.
    migrants.erase(migrants.begin() + 3, migrants.end());
    // Passed as a copy, since the originals are compared with the new members below.
    ASSERT_TRUE(ga.immigrate(migrants).has_value());
    const auto& members = ga.population().individuals;
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].genome(), kept_genome);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(members[1 + i].genome(), migrants[i].genome());
        // Arrivals keep the age they came with; they don't start again at 0.
        EXPECT_EQ(members[1 + i].age, 7u);
    }
    // The first migrant carries fitness 0, the lowest value a sum of squares can reach.
    EXPECT_EQ(ga.best()->genome(), migrants[0].genome());
    EXPECT_LE(ga.spares().size(), ga.breeding_need());
}

TEST(GaImmigrate, OrderGenomesMustBePermutations) {
    auto bad = *genome::permutation::Order::make({0, 1, 2, 3, 4, 5, 6, 7});
    // A valid order is built first and then broken in place: 1 now appears twice and 3 is missing.
    bad.indices()[3] = 1;
    auto refused = builder<PermutationKind>().population_size(3).initial_genomes({bad}).build();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "invalid genome: not a permutation of 0..8: 1 is out of range or repeated");

    auto ga = *builder<PermutationKind>().population_size(3).build();
    step<PermutationKind>(ga);
    using Ind = individual::Individual<genome::permutation::Order>;
    std::vector<Ind> migrants;
    migrants.emplace_back(bad, *Fitness::try_new(8.0), 0);
    EXPECT_TRUE(ga.immigrate(std::move(migrants)).error().is<error::InvalidGenome>());
    std::vector<Ind> short_one;
    // {1, 0} is a proper permutation, only not of eight items, so the length has to be checked as
    // well.
    short_one.emplace_back(*genome::permutation::Order::make({1, 0}), *Fitness::try_new(8.0), 0);
    EXPECT_EQ(ga.immigrate(std::move(short_one)).error().message(), "invalid genome: expected 8 genes, got 2");
}

// --- the builder -------------------------------------------------------------

TEST(GaBuilder, EveryRefusalInCheckOrder) {
    const genome::real::Reals ok{{0.0, 0.0}};
    const genome::real::Reals outside{{0.0, 9.0}};
    const std::string memetic_tail =
        "(the elitism of a generational scheme, the population size minus the replacements of a steady-state one, "
        "the population size with (μ+λ), none with (μ,λ)), neighbors at least 1, and parents * neighbors at most "
        "16777216; got ";
    struct Case {
        const char* what;
        // A plain function pointer accepts only lambdas without captures, which is why a row that
        // needs genomes builds them inside its lambda.
        RealBuilder (*setup)(RealBuilder);
        std::string message;
    };
    const Case cases[] = {
        {"unset size", [](RealBuilder b) { return b; }, "missing setting `population_size`"},
        {"size 0", [](RealBuilder b) { return std::move(b).population_size(0); },
         "invalid setting `population_size`: must be at least 1"},
        {"size 2^24+1", [](RealBuilder b) { return std::move(b).population_size(16777217); },
         "invalid setting `population_size`: must be at most 16777216 (2^24), got 16777217"},
        {"crossover NaN", [](RealBuilder b) { return std::move(b).population_size(4).crossover_rate(std::nan("")); },
         "invalid setting `crossover_rate`: must be between 0 and 1, got NaN"},
        {"mutation 1.5", [](RealBuilder b) { return std::move(b).population_size(4).mutation_rate(1.5); },
         "invalid setting `mutation_rate`: must be between 0 and 1, got 1.5"},
        {"both 0", [](RealBuilder b) { return std::move(b).population_size(4).crossover_rate(0).mutation_rate(0); },
         "invalid setting `mutation_rate`: crossover_rate and mutation_rate are both 0, so every child would be a "
         "copy of a parent"},
        {"too many genomes, bad scheme",
         [](RealBuilder b) {
             genome::real::Reals g{{0.0, 0.0}};
             // Both settings are wrong here, as an elitism of 5 doesn't fit a population of 2
             // either. The message shows that the number of genomes is checked before the scheme.
             return std::move(b).population_size(2).scheme(Generational{5}).initial_genomes({g, g, g});
         },
         "invalid setting `initial_genomes`: at most the population size 2, got 3"},
        {"genome length",
         [](RealBuilder b) { return std::move(b).population_size(2).initial_genomes({genome::real::Reals{{0.0}}}); },
         "invalid genome: expected 2 genes, got 1"},
        {"elitism = mu", [](RealBuilder b) { return std::move(b).population_size(4).scheme(Generational{4}); },
         "invalid setting `scheme`: elitism must be less than the population size 4, got 4"},
        {"replacements 0", [](RealBuilder b) { return std::move(b).population_size(4).scheme(SteadyState{0}); },
         "invalid setting `scheme`: replacements must be between 1 and the population size 4, got 0"},
        {"replacements > mu", [](RealBuilder b) { return std::move(b).population_size(4).scheme(SteadyState{5}); },
         "invalid setting `scheme`: replacements must be between 1 and the population size 4, got 5"},
        {"plus lambda 0", [](RealBuilder b) { return std::move(b).population_size(4).scheme(MuPlusLambda{0}); },
         "invalid setting `scheme`: lambda must be at least 1"},
        {"plus lambda big",
         [](RealBuilder b) { return std::move(b).population_size(4).scheme(MuPlusLambda{16777217}); },
         "invalid setting `scheme`: lambda must be at most 16777216, got 16777217"},
        {"comma lambda big first",
         [](RealBuilder b) { return std::move(b).population_size(4).scheme(MuCommaLambda{16777217}); },
         "invalid setting `scheme`: lambda must be at most 16777216, got 16777217"},
        {"comma lambda < mu", [](RealBuilder b) { return std::move(b).population_size(4).scheme(MuCommaLambda{3}); },
         "invalid setting `scheme`: lambda must be at least the population size 4, got 3"},
        {"memetic parents > elitism",
         [](RealBuilder b) { return std::move(b).population_size(4).memetic(Memetic{2, 1}); },
         "invalid setting `memetic`: parents must be between 1 and the number of parents that survive a generation, "
         "1 with Generational { elitism: 1 } " + memetic_tail + "2 and 1"},
        {"memetic under comma",
         [](RealBuilder b) {
             // Under this scheme no parent survives, so the allowed number of parents is 0 and no
             // memetic setting can pass.
             return std::move(b).population_size(4).scheme(MuCommaLambda{4}).memetic(Memetic{1, 1});
         },
         "invalid setting `memetic`: parents must be between 1 and the number of parents that survive a generation, "
         "0 with MuCommaLambda { lambda: 4 } " + memetic_tail + "1 and 1"},
        {"memetic neighbors 0",
         [](RealBuilder b) {
             // Replacing one of four leaves three survivors, so three parents are allowed and only
             // the zero neighbours are at fault.
             return std::move(b).population_size(4).scheme(SteadyState{1}).memetic(Memetic{3, 0});
         },
         "invalid setting `memetic`: parents must be between 1 and the number of parents that survive a generation, "
         "3 with SteadyState { replacements: 1 } " + memetic_tail + "3 and 0"},
        {"memetic product overflows",
         [](RealBuilder b) {
             // The product is 4 * 2^63 = 2^65, which wraps to 0 in 64 bits. The limit must be
             // checked without that wrap, or this setting would look small enough.
             return std::move(b).population_size(4).scheme(MuPlusLambda{1}).memetic(
                 Memetic{4, std::uint64_t{1} << 63});
         },
         "invalid setting `memetic`: parents must be between 1 and the number of parents that survive a generation, "
         "4 with MuPlusLambda { lambda: 1 } " + memetic_tail + "4 and 9223372036854775808"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto built = c.setup(RealBuilder(RealKind::rep(), Tournament{}, Uniform{}, ResetOne{})).build();
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().message(), c.message);
    }
    auto out = RealBuilder(RealKind::rep(), Tournament{}, Uniform{}, ResetOne{}).population_size(2).initial_genomes(
        {ok, outside});
    EXPECT_TRUE(std::move(out).build().error().is<error::InvalidGenome>());
    // The crossover rate isn't 0 here, so the check for two zero rates doesn't apply. The
    // crossover itself has to be asked whether it recombines.
    auto none = RealBuilder(RealKind::rep(), Tournament{}, Uniform{true}, ResetOne{}).population_size(2).mutation_rate(0);
    EXPECT_EQ(std::move(none).build().error().message(),
              "invalid setting `mutation_rate`: mutation_rate is 0 and the crossover doesn't recombine (NoCrossover), "
              "so every child would be a copy of a parent");
}

TEST(GaBuilder, AcceptedLimitsAndSeeds) {
    // Limits that pass.
    EXPECT_TRUE(builder<RealKind>().population_size(4).scheme(Generational{0}).build().has_value());
    EXPECT_TRUE(builder<RealKind>().population_size(4).scheme(SteadyState{4}).build().has_value());
    // Elitism may go up to one below the population size, and the memetic parents up to the
    // elitism.
    EXPECT_TRUE(builder<RealKind>().population_size(4).scheme(Generational{3}).memetic(Memetic{3, 2}).build());
    // Exactly at the limit: the single member survives, and 1 * 2^24 neighbours equals the allowed
    // 16777216.
    EXPECT_TRUE(builder<RealKind>()
                    .population_size(1)
                    .scheme(MuPlusLambda{1})
                    .memetic(Memetic{1, std::uint64_t{1} << 24})
                    .build()
                    .has_value());

    // Same seed, same algorithm, stream position included.
    auto a = *builder<RealKind>().population_size(5).build();
    auto b = *builder<RealKind>().population_size(5).build();
    EXPECT_EQ(state(a), state(b));
    EXPECT_EQ(a.seed(), 42u);
    EXPECT_EQ(a.population().individuals.front().age, 0u);

    // A full set of initial genomes draws nothing; they open the population in order.
    const genome::real::Reals g1{{1.0, 1.0}}, g2{{2.0, 2.0}};
    auto full = *builder<RealKind>().population_size(2).initial_genomes({g1, g2}).build();
    EXPECT_TRUE(full.rng() == rng::StreamRng::seed_from_u64(42));
    EXPECT_EQ(full.population().individuals[1].genome(), g2);

    // Without a seed each build draws and keeps its own.
    auto e1 = *RealBuilder(RealKind::rep(), Tournament{}, Uniform{}, ResetOne{}).population_size(2).build();
    auto e2 = *RealBuilder(RealKind::rep(), Tournament{}, Uniform{}, ResetOne{}).population_size(2).build();
    EXPECT_NE(e1.seed(), e2.seed());
    // The seed drawn by an unseeded build can be read back, and building with it repeats that
    // algorithm byte for byte.
    auto again = *RealBuilder(RealKind::rep(), Tournament{}, Uniform{}, ResetOne{}).population_size(2).seed(e1.seed()).build();
    EXPECT_EQ(state(again), state(e1));
}

TEST(GaSettings, RateChangesAreCheckedTogether) {
    // With mutation at 0, crossover is the only source of change. It starts at its default rate of
    // 0.9 and mustn't be switched off.
    auto ga = *builder<RealKind>().population_size(4).mutation_rate(0.0).build();
    const auto chance = ga.crossover_chance();
    auto nan = ga.set_crossover_rate(std::nan(""));
    ASSERT_FALSE(nan.has_value());
    // A refused change leaves the old rate in force.
    EXPECT_EQ(ga.crossover_rate(), 0.9);
    EXPECT_FALSE(ga.set_crossover_rate(0.0).has_value());
    ASSERT_TRUE(ga.set_crossover_rate(0.9).has_value());
    EXPECT_TRUE(ga.crossover_chance() == chance);
    ASSERT_TRUE(ga.set_crossover_rate(0.3).has_value());
    // The chance is derived from the rate and has to follow it; a stale one would keep breeding at
    // 0.9.
    EXPECT_TRUE(ga.crossover_chance() == rng::Chance::make(0.3));
    // Refused while mutation is 0 and accepted once it is 0.5. After that the roles are reversed,
    // and mutation can't go back to 0.
    EXPECT_FALSE(ga.set_crossover(Uniform{true}).has_value());
    ASSERT_TRUE(ga.set_mutation_rate(0.5).has_value());
    EXPECT_TRUE(ga.set_crossover(Uniform{true}).has_value());
    EXPECT_FALSE(ga.set_mutation_rate(0.0).has_value());
    EXPECT_EQ(ga.mutation_rate(), 0.5);
}

TEST(GaSurvival, BestOfSplitsAfterTheCount) {
    using Ind = individual::Individual<genome::real::Reals>;
    // The pool is rebuilt for each call, as best_of takes its input by handing over the members.
    auto pool = [] {
        std::vector<Ind> v;
        for (double x : {3.0, 1.0, 2.0, 1.0}) v.emplace_back(genome::real::Reals{{x}}, *Fitness::try_new(x), 0);
        return v;
    };
    // Of 3, 1, 2 and 1 the two ones are kept, and the rest begins with the next best, 2.
    auto [kept, rest] = best_of(pool(), 2, Objective::Minimize);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].genome().genes[0], 1.0);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].genome().genes[0], 2.0);
    // A count beyond the pool size keeps all four members rather than failing.
    EXPECT_EQ(best_of(pool(), 9, Objective::Minimize).first.size(), 4u);
    auto [none, all] = best_of(pool(), 0, Objective::Maximize);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(all[0].genome().genes[0], 3.0);
}

// --- stored state ---------------------------------------------------------------

struct Config {
    Scheme scheme;
    std::optional<Memetic> memetic;
    bool parallel;
};

// Each scheme runs once sequentially and once in parallel. The memetic search is paired with all
// schemes except MuCommaLambda, where the builder refuses it. Six replacements and a lambda of 6
// sit right at the population size of 6.
const Config kConfigs[] = {
    {Generational{1}, std::nullopt, false}, {Generational{2}, Memetic{2, 2}, true},
    {SteadyState{3}, Memetic{1, 3}, false}, {SteadyState{6}, std::nullopt, true},
    {MuPlusLambda{7}, Memetic{2, 1}, false}, {MuPlusLambda{5}, std::nullopt, true},
    {MuCommaLambda{9}, std::nullopt, false}, {MuCommaLambda{6}, std::nullopt, true},
};

template <class K>
class GaStored : public ::testing::Test {};
using Kinds = ::testing::Types<RealKind, IntegerKind, BinaryKind, PermutationKind, AdaptiveKind>;
TYPED_TEST_SUITE(GaStored, Kinds);

// Saved after a tell or between an ask and its tell, restored and continued,
// the run is bit-identical to one that never stopped.
TYPED_TEST(GaStored, ResumedRunMatchesUnbrokenRun) {
    using K = TypeParam;
    using A = GaOf<K>;
    for (const auto& cfg : kConfigs) {
        SCOPED_TRACE(cfg.scheme.text());
        // The three runs must start from identical settings and the same seed, or comparing their
        // states would prove nothing.
        auto make = [&] {
            auto b = builder<K>().population_size(6).scheme(cfg.scheme).parallel(cfg.parallel).crossover_rate(0.7);
            if (cfg.memetic) b.memetic(*cfg.memetic);
            return *std::move(b).build();
        };
        auto unbroken = make();
        // The reference run: the initial evaluation and six generations without a stop.
        for (int g = 0; g < 7; ++g) step<K>(unbroken);

        auto told = make();
        for (int g = 0; g < 3; ++g) step<K>(told);
        auto resumed = restore<A>(state(told));
        // Spares aren't stored. The resumed run starts without them, so the equality below also
        // shows that they have no influence on the results.
        EXPECT_TRUE(resumed.spares().empty());
        EXPECT_EQ(state(resumed), state(told));
        for (int g = 3; g < 7; ++g) step<K>(resumed);
        EXPECT_EQ(state(resumed), state(unbroken));

        auto asked = make();
        for (int g = 0; g < 4; ++g) step<K>(asked);
        // Breeding for the fifth step has already happened when the state is saved, so the
        // candidates and the moved generator must both be in it.
        asked.ask();
        auto pending = restore<A>(state(asked));
        EXPECT_TRUE(pending.asked());
        // This must return the stored candidates without breeding again. Four steps, this pending
        // one and the two in the loop make up the seven of the unbroken run.
        auto view = pending.ask();
        std::vector<Fitness> values;
        for (const auto& genome : view) values.push_back(K::fitness(genome));
        ASSERT_TRUE(pending.tell(values).has_value());
        for (int g = 5; g < 7; ++g) step<K>(pending);
        EXPECT_EQ(state(pending), state(unbroken));
    }
}

TEST(GaStoredForm, NewAlgorithmLayoutAndTruncation) {
    auto ga = *builder<RealKind>().population_size(4).build();
    auto bytes = state(ga);
    // ... memetic 0, memetic parents 0, phase 0, asked 0, indices 0, generation,
    // evaluations 0, best 0, best generation 0.
    const std::vector<std::uint8_t> tail(bytes.end() - 9, bytes.end());
    // Small integers, absent options and empty lists take one byte each, so nine fields give nine
    // bytes.
    EXPECT_EQ(tail, std::vector<std::uint8_t>(9, 0));

    ga.ask();
    bytes = state(ga);
    // asked 1, four indices 0..3, then the four zero fields.
    const std::vector<std::uint8_t> asked_tail(bytes.end() - 10, bytes.end());
    EXPECT_EQ(asked_tail, (std::vector<std::uint8_t>{1, 4, 0, 1, 2, 3, 0, 0, 0, 0}));

    // Tries every proper prefix, from no bytes to all but one. Cutting even the final byte must be
    // noticed, since no trailing field is optional.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        compact::Reader r(std::span<const std::uint8_t>(bytes.data(), n));
        EXPECT_FALSE(RealGa::read(r).has_value()) << n;
    }
}

TEST(GaStoredForm, BrokenStatesAreRejected) {
    auto ga = *builder<RealKind>().population_size(4).build();
    ga.ask();
    auto asked = state(ga);
    auto read = [](const std::vector<std::uint8_t>& b) {
        compact::Reader r(b);
        return RealGa::read(r);
    };
    // The untouched bytes read well, so each rejection below is due to the one change made to
    // them.
    ASSERT_TRUE(read(asked).has_value());

    // A candidate position past the population.
    auto past = asked;
    // Four one-byte fields follow the indices, so the fifth byte from the end is the last index.
    // It was 3, and 9 is beyond the four members.
    past[past.size() - 5] = 9;
    EXPECT_EQ(read(past).error(), compact::ReadError::Rejected);

    // Best generation beyond the generation.
    step<RealKind>(ga);
    auto told = state(ga);
    ASSERT_TRUE(read(told).has_value());
    auto later = told;
    // The last byte is the best generation. Only the initial population has been evaluated, so the
    // generation is 0 and the best can't come from generation 1.
    later.back() = 1;
    EXPECT_EQ(read(later).error(), compact::ReadError::Rejected);

    // Genomes that do not fit the stored representation: a three-gene
    // representation in front of two-gene members.
    auto three = *genome::real::Real::uniform(3, {-5.0, 5.0});
    auto mine = compact::encode(RealKind::rep());
    auto spliced = compact::encode(three);
    // The state starts with the representation, so skipping the length of the old one leaves all
    // the other fields intact behind the new one.
    spliced.insert(spliced.end(), told.begin() + static_cast<std::ptrdiff_t>(mine.size()), told.end());
    EXPECT_EQ(read(spliced).error(), compact::ReadError::Rejected);

    // Variant indices without a variant: the scheme and the objective.
    const std::size_t objective_at = mine.size() + compact::encode(Tournament{}).size() +
                                     compact::encode(Uniform{}).size() + compact::encode(ResetOne{}).size();
    auto objective = told;
    // The two objectives are stored as 0 and 1, which makes 2 the first index without a meaning.
    objective[objective_at] = 2;
    EXPECT_EQ(read(objective).error(), compact::ReadError::Rejected);
    const std::size_t scheme_at = objective_at + 1 + 1 + 16 + compact::encode(ga.crossover_chance()).size() +
                                  compact::encode(ga.mutation_chance()).size();
    auto scheme = told;
    // Guards the offset sum above: the generational scheme is stored as 0, so another byte here
    // means the layout has moved and the edits below would hit the wrong field.
    ASSERT_EQ(scheme[scheme_at], 0);
    scheme[scheme_at] = 4;
    EXPECT_EQ(read(scheme).error(), compact::ReadError::Rejected);
    // A stored elitism equal to the population size is one the builder refuses.
    auto elitism = told;
    elitism[scheme_at + 1] = 4;
    EXPECT_EQ(read(elitism).error(), compact::ReadError::Rejected);
}

// --- parallel breeding -------------------------------------------------------------

// Writes the state of a parallel run to the file named by VARNEXIS_GA_DIGEST;
// does nothing when it is unset. Driven by the thread-count test below.
TEST(GaParallelDigest, WriteState) {
    const char* out = std::getenv("VARNEXIS_GA_DIGEST");
    if (out == nullptr) GTEST_SKIP() << "run by GaParallel.SameResultOnOneAndEightThreads";
    // Covers two schemes, two genome kinds and both crossovers, with populations large enough to
    // give several threads work.
    auto ga = *builder<BinaryKind>().population_size(40).scheme(Generational{3}).parallel(true).build();
    for (int g = 0; g < 8; ++g) step<BinaryKind>(ga);
    auto perm = *builder<PermutationKind>().population_size(30).scheme(MuPlusLambda{25}).parallel(true).build();
    for (int g = 0; g < 8; ++g) step<PermutationKind>(perm);
    std::ofstream f(out, std::ios::binary);
    auto a = state(ga), b = state(perm);
    // The two states are written one after the other without a separator, since the file is only
    // ever compared as a whole.
    f.write(reinterpret_cast<const char*>(a.data()), static_cast<std::streamsize>(a.size()));
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(GaParallel, SameResultOnOneAndEightThreads) {
    std::vector<std::string> outputs;
    for (int threads : {1, 8}) {
        std::string path = ::testing::TempDir() + "ga_digest_" + std::to_string(threads);
        // Each thread count gets a new process, with the setting in its environment. The path
        // names this process by number because /proc/self would mean the shell when the shell
        // opens it.
        std::string cmd = "VARNEXIS_NUM_THREADS=" + std::to_string(threads) + " VARNEXIS_GA_DIGEST=" + path +
                          " /proc/" + std::to_string(::getpid()) +
                          "/exe --gtest_filter=GaParallelDigest.WriteState > /dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream f(path, std::ios::binary);
        outputs.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        std::remove(path.c_str());
    }
    // Two empty files would be equal as well, for example if the child run had skipped its test.
    ASSERT_FALSE(outputs[0].empty());
    EXPECT_EQ(outputs[0], outputs[1]);
}

TEST(GaParallel, OwnStreamFeedsOnlyTheSelection) {
    auto par = *builder<RealKind>().population_size(8).parallel(true).build();
    auto seq = *builder<RealKind>().population_size(8).build();
    step<RealKind>(par);
    step<RealKind>(seq);
    // A copy taken before the ask, to be moved on by hand by the number of draws that selection
    // should need.
    auto expected = par.rng();
    // Binary tournaments over 8 members: two index draws per parent, never rejected.
    for (int i = 0; i < 2 * 8; ++i) expected.next_u64();
    par.ask();
    seq.ask();
    // Seven children are bred beside one elite member, from four pairs and so eight parents, which
    // makes 16 draws. Any further draw from this stream during parallel breeding would break the
    // equality.
    EXPECT_TRUE(par.rng() == expected);
    // Sequential breeding takes its crossover and mutation draws from the same stream, so it ends
    // up somewhere else.
    EXPECT_FALSE(seq.rng() == expected);
    EXPECT_EQ(par.offspring().size(), seq.offspring().size());
}

}  // namespace
