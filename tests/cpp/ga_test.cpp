// The genetic algorithm driven by hand through ask and tell, with small native
// fitness functions and simple operators of each genome kind.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

    template <class R, class G>
    void crossover(const R&, G& a, G& b, rng::StreamRng& rng) const {
        if (!none) genome::swap_uniform(a, b, rng, 0.5);
    }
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
        operators::permutation::swap_pairs(g.indices(), 1, rng);
    }
    void mutate(const genome::adaptive::AdaptiveReal& rep, genome::adaptive::AdaptiveReals& g,
                rng::StreamRng& rng) const {
        g.step *= 0.5 + rng.uniform();
        auto i = rng.index(g.size());
        g.genes[i] = genome::real::random_in(rep.bounds()[i], rng);
    }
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
        for (auto v : g.genes) s += static_cast<double>(v < 0 ? -v : v);
        return *Fitness::try_new(s);
    }
};
struct BinaryKind {
    using Rep = genome::binary::Binary;
    using Cx = Uniform;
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
        for (std::size_t i = 0; i < g.size(); ++i) fixed += g[i] == i;
        return *Fitness::try_new(fixed);
    }
};
struct AdaptiveKind {
    using Rep = genome::adaptive::AdaptiveReal;
    using Cx = Uniform;
    static Rep rep() { return *Rep::make(*genome::real::Real::uniform(3, {-2.0, 2.0}), 0.3); }
    static constexpr Objective objective = Objective::Minimize;
    static Fitness fitness(const genome::adaptive::AdaptiveReals& g) { return *Fitness::try_new(sphere(g.genes)); }
};

template <class K>
using GaOf = Ga<typename K::Rep, Tournament, typename K::Cx, ResetOne>;
template <class K>
using BuilderOf = GaBuilder<typename K::Rep, Tournament, typename K::Cx, ResetOne>;

template <class K>
BuilderOf<K> builder() {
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
    auto view = ga.ask();
    std::vector<Fitness> values;
    for (const auto& g : view) values.push_back(K::fitness(g));
    ASSERT_TRUE(ga.tell(values).has_value());
}

template <class A>
std::vector<std::uint8_t> state(const A& ga) {
    return compact::encode(ga);
}

template <class A>
A restore(const std::vector<std::uint8_t>& bytes) {
    compact::Reader r(bytes);
    auto back = A::read(r);
    EXPECT_TRUE(back.has_value());
    EXPECT_EQ(r.remaining(), 0u);
    return std::move(*back);
}

// --- the contract ------------------------------------------------------------

TEST(GaContract, OutOfTurnCallsAndRepeatedAsk) {
    auto ga = *builder<RealKind>().population_size(6).build();

    auto told = ga.tell({});
    ASSERT_FALSE(told.has_value());
    EXPECT_EQ(told.error().message(), "`tell` was called without a preceding `ask`");
    auto migrated = ga.immigrate({});
    ASSERT_FALSE(migrated.has_value());
    EXPECT_EQ(migrated.error().message(), "migrants can only arrive after a `tell` and before the next `ask`");

    auto first = ga.ask();
    ASSERT_EQ(first.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(first.indices()[i], i);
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
    EXPECT_TRUE(ga.asked());
    values.pop_back();
    ASSERT_TRUE(ga.tell(values).has_value());
    EXPECT_EQ(ga.evaluations(), 6u);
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
    EXPECT_EQ(again.individuals().data(), ga.population().individuals.data());
    std::vector<Fitness> worse(6, *Fitness::try_new(100.0));
    ASSERT_TRUE(ga.tell(worse).has_value());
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
    const Case cases[] = {{Generational{1}, 10 + 5 * 9}, {SteadyState{3}, 25}, {MuPlusLambda{7}, 45},
                          {MuCommaLambda{12}, 70}};
    for (bool parallel : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.scheme.text() + (parallel ? " parallel" : ""));
            auto ga = *builder<RealKind>().population_size(10).scheme(c.scheme).parallel(parallel).build();
            for (int g = 0; g < 6; ++g) step<RealKind>(ga);
            EXPECT_EQ(ga.evaluations(), c.evaluations);
            EXPECT_EQ(ga.generation(), 5u);
            EXPECT_EQ(ga.population().size(), 10u);
            EXPECT_LE(ga.spares().size(), ga.breeding_need());
            for (const auto& m : ga.population().individuals) EXPECT_TRUE(m.fitness.has_value());
        }
    }
}

TEST(GaSchemes, SurvivorsAgesAndDiscarded) {
    // Generational: the elite come first, aged; the children follow with age 0.
    auto gen = *builder<RealKind>().population_size(8).scheme(Generational{2}).build();
    step<RealKind>(gen);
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
    EXPECT_TRUE(gen.discarded().empty());

    // (mu+lambda): survivors sorted best first; the losing newcomers are reported.
    auto plus = *builder<RealKind>().population_size(6).scheme(MuPlusLambda{5}).build();
    for (int g = 0; g < 4; ++g) step<RealKind>(plus);
    const auto& members = plus.population().individuals;
    for (std::size_t i = 1; i < members.size(); ++i)
        EXPECT_FALSE(fitness::better(members[i].fitness, members[i - 1].fitness, Objective::Minimize));
    for (const auto& d : plus.discarded()) EXPECT_EQ(d.age, 0u);
    EXPECT_EQ(members.size() + plus.discarded().size() <= 6 + 5, true);

    // (mu,lambda): no old member survives, however good.
    auto comma = *builder<RealKind>().population_size(4).scheme(MuCommaLambda{6}).build();
    step<RealKind>(comma);
    step<RealKind>(comma);
    for (const auto& m : comma.population().individuals) EXPECT_EQ(m.age, 0u);
    EXPECT_EQ(comma.discarded().size(), 2u);
}

TEST(GaBreeding, IdenticalParentsInheritTheirFitness) {
    const genome::real::Reals same{{1.0, 2.0}};
    auto ga = *builder<RealKind>()
                   .population_size(4)
                   .mutation_rate(0.0)
                   .crossover_rate(1.0)
                   .initial_genomes({same, same, same, same})
                   .build();
    step<RealKind>(ga);
    auto view = ga.ask();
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
    EXPECT_EQ(view.size(), 1u);
    EXPECT_TRUE(std::signbit(ga.offspring()[0].genome().genes[0]));
}

TEST(GaMemetic, NeighbourStillIdenticalAfterHundredTriesIsHandedOut) {
    auto ga = zeros_ga<false>(true);
    auto view = ga.ask();
    // The child is the parent's copy and inherits; the neighbour is asked for.
    ASSERT_EQ(ga.offspring().size(), 2u);
    ASSERT_EQ(view.size(), 1u);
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
    ASSERT_EQ(ga.offspring().size(), 3u + 6u);
    ASSERT_EQ(ga.memetic_parents().size(), 6u);
    // The best member (position p) gets its neighbours first.
    const auto best_pos = *ga.population().best_index(Objective::Minimize);
    EXPECT_EQ(ga.memetic_parents()[0], best_pos);
    const auto parent_fitness = *ga.population().individuals[best_pos].fitness;
    // Children: 10; first group: ties its parent with its second neighbour;
    // second group: all worse than anything.
    std::vector<Fitness> values;
    for (std::size_t k = 0; k < view.size(); ++k) {
        std::size_t pos = view.indices()[k];
        if (pos < 3) values.push_back(*Fitness::try_new(10.0));
        else if (pos == 4) values.push_back(parent_fitness);
        else values.push_back(*Fitness::try_new(1e9));
    }
    const auto tied = ga.offspring()[4].genome();
    ASSERT_TRUE(ga.tell(values).has_value());
    // Elitism 2 keeps the winner (a tie of the best) and the next best old member.
    EXPECT_EQ(ga.population().individuals[0].genome(), tied);
    EXPECT_EQ(ga.population().individuals[0].age, 1u);
    // Losers: 2 of group one, 3 of group two; the winner survived, so no copy is listed.
    EXPECT_EQ(ga.discarded().size(), 5u);
    for (const auto& d : ga.discarded()) EXPECT_NE(d.genome(), tied);
}

// --- migration ---------------------------------------------------------------

TEST(GaImmigrate, ArrivalsReplaceTheWorstAndMayBecomeBest) {
    auto ga = *builder<RealKind>().population_size(4).build();
    step<RealKind>(ga);
    const auto kept = *ga.population().best_index(Objective::Minimize);
    const auto kept_genome = ga.population().individuals[kept].genome();

    using Ind = individual::Individual<genome::real::Reals>;
    std::vector<Ind> migrants;
    for (int i = 0; i < 5; ++i)
        migrants.emplace_back(genome::real::Reals{{0.0, 0.001 * i}}, *Fitness::try_new(1e-6 * i), 7);
    // Out of bounds: refused as a whole, nothing changes.
    auto bad = migrants;
    bad[2].genome().genes[0] = 6.0;
    auto before = state(ga);
    auto refused = ga.immigrate(std::move(bad));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is<error::InvalidGenome>());
    EXPECT_EQ(state(ga), before);

    migrants.erase(migrants.begin() + 3, migrants.end());
    ASSERT_TRUE(ga.immigrate(migrants).has_value());
    const auto& members = ga.population().individuals;
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].genome(), kept_genome);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(members[1 + i].genome(), migrants[i].genome());
        EXPECT_EQ(members[1 + i].age, 7u);
    }
    EXPECT_EQ(ga.best()->genome(), migrants[0].genome());
    EXPECT_LE(ga.spares().size(), ga.breeding_need());
}

TEST(GaImmigrate, OrderGenomesMustBePermutations) {
    auto bad = *genome::permutation::Order::make({0, 1, 2, 3, 4, 5, 6, 7});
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
    short_one.emplace_back(*genome::permutation::Order::make({1, 0}), *Fitness::try_new(8.0), 0);
    EXPECT_EQ(ga.immigrate(std::move(short_one)).error().message(), "invalid genome: expected 8 genes, got 2");
}

}  // namespace
