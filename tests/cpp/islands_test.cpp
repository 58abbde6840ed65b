// The island model driven by hand: a small scripted island algorithm for the
// exact bookkeeping of asks, tells and migration, and islands of the genetic
// algorithm for whole runs and their stored state.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "algorithm/ga.hpp"
#include "algorithm/ga_impl.hpp"
#include "algorithm/islands.hpp"
#include "algorithm/islands_impl.hpp"
#include "genome/real.hpp"
#include "operator/tournament.hpp"

namespace {

using namespace varnexis;
using namespace varnexis::algorithm::islands;
using fitness::Fitness;
using fitness::Objective;
using genome::real::Real;
using genome::real::Reals;
using Ind = individual::Individual<Reals>;
using Pop = population::Population<Reals>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// --- a scripted island ---------------------------------------------------------

// Hands out its unevaluated members, stores the values it is told, and takes
// migrants in place of its worst members, recording what arrived.
struct Stub {
    using Genome = Reals;

    // Stubs start with equal bounds and objective, so the builder's sharing checks pass unless a
    // test changes one by hand.
    Real rep = *Real::uniform(1, {-100.0, 100.0});
    Objective obj = Objective::Minimize;
    Pop pop;
    std::vector<Ind> disc;
    std::optional<Ind> best_;
    std::uint64_t evals = 0;
    // True from an ask until a tell of the right length. Together with told it guards the order of
    // calls: migrants are taken only after a tell and with no ask pending.
    bool asked_ = false;
    bool told = false;
    // Positions in pop.individuals of the candidates handed out. The k-th told value belongs to
    // idx[k], and the list outlives the tell until the next fresh ask rebuilds it.
    std::vector<std::size_t> idx;
    // Not stored: what the tests look at.
    int asks = 0;
    // One inner list per accepted immigrate call, so its length counts the deliveries to this
    // island.
    std::vector<std::vector<Ind>> received;

    static Stub of(std::vector<double> genes) {
        Stub s;
        for (double g : genes) s.pop.individuals.emplace_back(Reals{{g}});
        return s;
    }

    // Collects the positions only when no ask is pending. A second call before the tell therefore
    // returns the same candidates and leaves asks alone, which is how tests see whether the model
    // really came back to the island.
    algorithm::Candidates<Reals> ask() {
        if (!asked_) {
            ++asks;
            idx.clear();
            for (std::size_t i = 0; i < pop.size(); ++i)
                if (!pop.individuals[i].fitness) idx.push_back(i);
            asked_ = true;
        }
        return {pop.individuals, idx};
    }
    // Both refusals come before any change, so a failed tell leaves the ask pending. With nothing
    // to evaluate, an empty list is the right answer and still marks the island as told.
    Result<void> tell(std::span<const Fitness> values) {
        if (!asked_) return std::unexpected(Error::tell_without_ask());
        if (values.size() != idx.size()) return std::unexpected(Error::fitness_count(idx.size(), values.size()));
        for (std::size_t k = 0; k < idx.size(); ++k) pop.individuals[idx[k]].fitness = values[k];
        evals += values.size();
        asked_ = false;
        told = true;
        algorithm::ga::update_best(best_, std::span<const Ind>(pop.individuals), obj);
        return {};
    }
    // Dropping the fitness values makes the next ask hand out the whole population. The best goes
    // too, as it rests on the old values, and clearing told blocks migrants until new values
    // arrive.
    Result<void> reevaluate() {
        if (asked_) return std::unexpected(Error::reevaluation_out_of_turn());
        for (auto& m : pop.individuals) m.fitness.reset();
        best_.reset();
        told = false;
        return {};
    }
    Result<void> immigrate(std::vector<Ind> migrants) {
        if (!told || asked_) return std::unexpected(Error::migration_out_of_turn());
        received.push_back(migrants);
        // Caps the number at the population size so the subtraction cannot wrap. With 4 members
        // and 2 migrants, the 2 best stay and 2 arrive; with 4 migrants the whole population is
        // replaced.
        std::size_t k = std::min(migrants.size(), pop.size());
        (void)pop.keep_best(pop.size() - k, obj);
        for (std::size_t i = 0; i < k; ++i) pop.individuals.push_back(std::move(migrants[i]));
        // Only the newly appended tail needs comparing, since the survivors were weighed in an
        // earlier tell or migration.
        algorithm::ga::update_best(best_, std::span<const Ind>(pop.individuals).subspan(pop.size() - k), obj);
        return {};
    }

    const Pop& population() const { return pop; }
    // Stays empty in the stub, so whatever the model lists as discarded comes from migration
    // alone.
    std::span<const Ind> discarded() const { return disc; }
    const Ind* best() const { return best_ ? &*best_ : nullptr; }
    // Fixed at 0, while the tests expect the model's generation to rise, so the model has to count
    // for itself.
    std::uint64_t generation() const { return 0; }
    std::uint64_t evaluations() const { return evals; }
    std::uint64_t best_generation() const { return 0; }
    Objective objective() const { return obj; }
    const Real& representation() const { return rep; }
    bool asked() const { return asked_; }

    // Fields go out in a fixed order that read follows step by step, so both must change together.
    // The pending flag and positions are included, which lets an island saved between ask and tell
    // accept its values afterwards.
    void write(compact::Writer& w) const {
        rep.write(w);
        w.u8(static_cast<std::uint8_t>(obj));
        pop.write(w);
        w.boolean(asked_);
        w.boolean(told);
        w.usize(idx.size());
        for (auto i : idx) w.u64(i);
        w.u64(evals);
        w.option_tag(best_.has_value());
        if (best_) best_->write(w);
    }
    static compact::Decoded<Stub> read(compact::Reader& r) {
        Stub s;
        VX_TRY(s.rep, Real::read(r));
        VX_TRY(std::uint8_t o, r.u8());
        s.obj = static_cast<Objective>(o);
        VX_TRY(s.pop, Pop::read(r));
        VX_TRY(s.asked_, r.boolean());
        VX_TRY(s.told, r.boolean());
        VX_TRY(auto idx, r.sequence<std::uint64_t>([](compact::Reader& rr) { return rr.u64(); }));
        s.idx.assign(idx.begin(), idx.end());
        VX_TRY(s.evals, r.u64());
        VX_TRY(bool has_best, r.option_tag());
        if (has_best) {
            VX_TRY(Ind b, Ind::read(r));
            s.best_.emplace(std::move(b));
        }
        return s;
    }
};

static_assert(Island<Stub>);
using StubModel = Islands<Stub>;

// A violation of 0 means feasible; between two numbers the violation is compared before the value.
Fitness fit(double v, double violation = 0.0) { return Fitness::constrained(v, violation); }

// Tells the pending ask the given values (or the genes of each candidate as its value).
template <class M>
Result<void> tell_genes(M& model) {
    // When no member lacks a fitness the view is empty and an empty tell follows. The tests use
    // this to move one generation forward without new evaluations.
    auto view = model.ask();
    std::vector<Fitness> values;
    for (const auto& g : view) values.push_back(fit(g.genes[0]));
    return model.tell(values);
}

// --- building -------------------------------------------------------------------

TEST(IslandsBuilder, EveryRefusalInCheckOrder) {
    auto two = [] { return std::vector<Stub>{Stub::of({1}), Stub::of({2})}; };
    auto maximising = [] {
        Stub s = Stub::of({3});
        s.obj = Objective::Maximize;
        return s;
    };
    auto other_bounds = [] {
        Stub s = Stub::of({3});
        s.rep = *Real::uniform(1, {-1.0, 1.0});
        return s;
    };
    auto has_run = [] {
        Stub s = Stub::of({3});
        s.evals = 1;
        return s;
    };
    struct Case {
        const char* name;
        std::vector<Stub> islands;
        Topology topology;
        std::uint64_t interval, migrants;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"none", {}, Topology::Ring, 10, 2, "invalid setting `islands`: at least 2 islands, got 0"});
    // Interval and migrants are 0 here and in the next three cases as well, so these also prove
    // that the island checks run before the settings checks.
    cases.push_back({"one", {Stub::of({1})}, Topology::Ring, 0, 0,
                     "invalid setting `islands`: at least 2 islands, got 1"});
    {
        // The objective is checked before the representation, and both before the not-run check.
        auto v = two();
        v.push_back(maximising());
        v.back().rep = *Real::uniform(1, {-1.0, 1.0});
        v.back().evals = 3;
        cases.push_back({"objective", std::move(v), Topology::Ring, 0, 0,
                         "invalid setting `islands`: the islands must share an objective"});
    }
    {
        auto v = two();
        v.push_back(other_bounds());
        v.back().evals = 3;
        cases.push_back({"representation", std::move(v), Topology::Ring, 0, 0,
                         "invalid setting `islands`: the islands must share a representation, so migrants fit: "
                         "island 2 has another one than island 0"});
    }
    {
        auto v = two();
        v.push_back(has_run());
        cases.push_back({"not run", std::move(v), Topology::Ring, 0, 0,
                         "invalid setting `islands`: the islands must not have run yet"});
    }
    // Both settings are wrong, and the interval is reported first. The next case repairs the
    // interval to reach the migrants check.
    cases.push_back({"interval", two(), Topology::Random, 0, 0, "invalid setting `interval`: at least 1 generation"});
    cases.push_back({"migrants", two(), Topology::FullyConnected, 1, 0, "invalid setting `migrants`: at least 1"});

    for (auto& c : cases) {
        auto built = IslandsBuilder<Stub>(std::move(c.islands)).topology(c.topology).interval(c.interval).migrants(c.migrants).build();
        ASSERT_FALSE(built.has_value()) << c.name;
        EXPECT_EQ(built.error().message(), c.message) << c.name;
    }

    // Isolated islands never migrate, so 0 is fine for both.
    auto isolated =
        IslandsBuilder<Stub>(two()).topology(Topology::Isolated).interval(0).migrants(0).seed(1).build();
    ASSERT_TRUE(isolated.has_value());
}

TEST(IslandsBuilder, DefaultsAndDrawnSeed) {
    // No seed is given, so building draws one and reports it through seed(). The stream must still
    // be at its start afterwards, so building itself takes nothing from it.
    auto model = *IslandsBuilder<Stub>({Stub::of({1}), Stub::of({2})}).build();
    EXPECT_EQ(model.topology(), Topology::Ring);
    EXPECT_EQ(model.interval(), 10u);
    EXPECT_EQ(model.migrants(), 2u);
    EXPECT_EQ(model.generation(), 0u);
    EXPECT_EQ(model.best(), nullptr);
    // Building again with the drawn seed gives the same stream.
    auto again = *IslandsBuilder<Stub>({Stub::of({1}), Stub::of({2})}).seed(model.seed()).build();
    EXPECT_TRUE(again.rng() == model.rng());
    EXPECT_TRUE(model.rng() == rng::StreamRng::seed_from_u64(model.seed()));

    for (auto t : {Topology::Ring, Topology::FullyConnected, Topology::Random, Topology::Isolated})
        EXPECT_EQ(topology_from_word(word(t)), t);
    EXPECT_EQ(topology_from_word("star"), std::nullopt);
}

// --- ask and tell ---------------------------------------------------------------

TEST(IslandsAskTell, CombinesIslandsAndSplitsValues) {
    // The middle island already has its fitness but zero evaluations, so it passes the not-run
    // check and contributes no candidates, which tests a zero-length share between two real ones.
    Stub none = Stub::of({7});
    none.pop.individuals[0].fitness = fit(7);  // asks for nothing
    none.told = true;
    auto model = *IslandsBuilder<Stub>({Stub::of({1, 2, 3, 4}), std::move(none), Stub::of({5, 6, 8})})
                      .seed(3)
                      .build();

    EXPECT_EQ(model.tell({}).error().message(), "`tell` was called without a preceding `ask`");

    auto view = model.ask();
    ASSERT_EQ(view.size(), 7u);
    // These counts drive the split of the told values: the first 4 go to island 0, none to island
    // 1, the last 3 to island 2.
    EXPECT_EQ(std::vector<std::uint64_t>(model.island_counts().begin(), model.island_counts().end()),
              (std::vector<std::uint64_t>{4, 0, 3}));
    std::vector<double> genes;
    for (const auto& g : view) genes.push_back(g.genes[0]);
    EXPECT_EQ(genes, (std::vector<double>{1, 2, 3, 4, 5, 6, 8}));
    for (std::size_t k = 0; k < 7; ++k) {
        // Positions run through the model's own gathered list, not the islands' populations: gene
        // 5 is member 0 of island 2 but candidate 4.
        EXPECT_EQ(model.candidate_indices()[k], k);
        EXPECT_FALSE(view.individual(k).fitness);
    }

    // A repeated ask asks no island again and hands out the same candidates.
    auto again = model.ask();
    EXPECT_EQ(again.individuals().data(), view.individuals().data());
    EXPECT_EQ(model.islands()[0].asks, 1);

    std::vector<Fitness> values;
    // Ten times the gene makes misrouted values visible: gene 4 must come back as 40 and gene 8 as
    // 80.
    for (double g : genes) values.push_back(fit(10 * g));
    auto short_by_one = model.tell(std::span(values).first(6));
    ASSERT_FALSE(short_by_one);
    EXPECT_EQ(short_by_one.error().message(), "expected 7 fitness values, got 6");
    EXPECT_TRUE(model.asked());

    ASSERT_TRUE(model.tell(values));
    EXPECT_EQ(model.evaluations(), 7u);
    EXPECT_EQ(model.generation(), 0u);
    EXPECT_TRUE(model.candidates().empty());
    EXPECT_EQ(model.spares().size(), 7u);
    EXPECT_EQ(model.candidate_indices().size(), 7u);  // kept until the next ask
    EXPECT_EQ(model.islands()[0].pop.individuals[3].fitness, fit(40));
    EXPECT_EQ(model.islands()[1].pop.individuals[0].fitness, fit(7));
    EXPECT_EQ(model.islands()[2].pop.individuals[2].fitness, fit(80));
    // The lowest told value is 10, so a best of 7 can only come from island 1, whose empty tell
    // still looked at its member.
    ASSERT_NE(model.best(), nullptr);
    EXPECT_EQ(model.best()->fitness, fit(7));  // island 1's, told nothing this time
}

TEST(IslandsAskTell, GenerationsAndMigrationInterval) {
    auto model = *IslandsBuilder<Stub>({Stub::of({1, 2}), Stub::of({3, 4})}).interval(3).migrants(1).seed(5).build();
    std::vector<std::uint64_t> migrated_at;
    for (int t = 0; t < 8; ++t) {
        ASSERT_TRUE(tell_genes(model));
        if (model.islands()[0].received.size() > migrated_at.size()) migrated_at.push_back(model.generation());
    }
    EXPECT_EQ(model.generation(), 7u);  // the first tell counts none
    // The 8 tells give generations 0 to 7, and of these 3 and 6 are the multiples of 3 above zero.
    EXPECT_EQ(migrated_at, (std::vector<std::uint64_t>{3, 6}));
}

TEST(IslandsAskTell, BestKeepsTiesAndPrefersValidValues) {
    Stub a = Stub::of({1});
    Stub b = Stub::of({2});
    auto model = *IslandsBuilder<Stub>({std::move(a), std::move(b)}).seed(1).build();
    model.ask();
    ASSERT_TRUE(model.tell(std::vector<Fitness>{Fitness::invalid(), fit(5, 1.0)}));
    // A NaN best gives way to a number whatever its violation.
    EXPECT_EQ(model.best()->genome().genes[0], 2.0);

    ASSERT_TRUE(model.reevaluate());
    model.ask();
    ASSERT_TRUE(model.tell(std::vector<Fitness>{fit(5, 1.0), fit(5, 1.0)}));
    EXPECT_EQ(model.best()->genome().genes[0], 1.0);  // the tie keeps the earlier island
    ASSERT_TRUE(model.reevaluate());
    model.ask();
    ASSERT_TRUE(model.tell(std::vector<Fitness>{fit(9, 1.0), fit(50, 0.5)}));
    EXPECT_EQ(model.best()->genome().genes[0], 2.0);  // the lower violation wins
}

TEST(IslandsAskTell, ReevaluationOutOfTurnAndAfterwards) {
    auto model = *IslandsBuilder<Stub>({Stub::of({1, 2}), Stub::of({3, 4})}).interval(1).migrants(1).seed(5).build();
    // The first tell sets generation 0, which does not migrate even at interval 1.
    ASSERT_TRUE(tell_genes(model));
    ASSERT_TRUE(tell_genes(model));  // generation 1, migrates
    EXPECT_EQ(model.islands()[0].received.size(), 1u);
    // Migrants keep their fitness, so nothing is waiting here, yet the ask is pending and a
    // re-evaluation is refused until the empty tell closes it.
    model.ask();
    EXPECT_EQ(model.reevaluate().error().message(),
              "a re-evaluation can only start after a `tell` and before the next `ask`");
    ASSERT_TRUE(model.tell({}));  // generation 2, migrates
    EXPECT_EQ(model.islands()[0].received.size(), 2u);

    ASSERT_TRUE(model.reevaluate());
    EXPECT_TRUE(model.reevaluating());
    EXPECT_TRUE(model.displaced().empty());
    auto view = model.ask();
    EXPECT_EQ(view.size(), 4u);
    // Worse values than before: the rebuilt best is worse, counted at the unchanged generation.
    ASSERT_TRUE(model.tell(std::vector<Fitness>(4, fit(100))));
    // A re-evaluation tell does not advance the generation, and it also holds back the migration
    // that an ordinary tell would bring at interval 1.
    EXPECT_EQ(model.generation(), 2u);
    EXPECT_EQ(model.best_generation(), 2u);
    EXPECT_EQ(model.best()->fitness, fit(100));
    EXPECT_EQ(model.islands()[0].received.size(), 2u);  // no migration
}

// --- migration ------------------------------------------------------------------

// Three islands of four members; island i's member j has the gene 10 i + j.
// Ranked emigrants (minimising): island 0 {2, 3} (a tie keeps the lower
// index, NaN last), island 1 {1, 2} (the violated member ranks after the
// feasible ones), island 2 {1, 3}.
std::vector<Fitness> migration_values() {
    // A row per island in member order. Island 0 ranks 1, 1, 3, invalid; island 1 ranks 2, 9, then
    // 0.5 because of its violation, then invalid; island 2 ranks 4, 6, 7, invalid.
    return {fit(3), Fitness::invalid(), fit(1), fit(1),  //
            fit(0.5, 1.0), fit(2), fit(9), Fitness::invalid(),   //
            Fitness::invalid(), fit(4), fit(7), fit(6)};
}

// Returns at generation 0 with the values told and no migration done, so the caller's next tell is
// the first that can migrate, depending on the interval.
StubModel migration_model(Topology topology, std::uint64_t seed, std::uint64_t interval = 1) {
    auto model = *IslandsBuilder<Stub>({Stub::of({0, 1, 2, 3}), Stub::of({10, 11, 12, 13}), Stub::of({20, 21, 22, 23})})
                      .topology(topology)
                      .interval(interval)
                      .migrants(2)
                      .seed(seed)
                      .build();
    model.ask();
    EXPECT_TRUE(model.tell(migration_values()));
    return model;
}

std::vector<double> genes_of(std::span<const Ind> list) {
    std::vector<double> out;
    for (const auto& m : list) out.push_back(m.genome().genes[0]);
    return out;
}

TEST(IslandsMigration, EmigrantsTravelAlongEachTopology) {
    const std::vector<double> best0{2, 3}, best1{11, 12}, best2{21, 23};
    auto cat = [](std::vector<double> a, const std::vector<double>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::uint64_t seed = 99;
    // The random targets, drawn below n - 1 = 2 and shifted past the sender.
    auto draws = rng::StreamRng::seed_from_u64(seed);
    std::vector<std::vector<double>> random_arrivals(3);
    const std::vector<double>* bests[] = {&best0, &best1, &best2};
    for (std::size_t i = 0; i < 3; ++i) {
        auto r = draws.index(2);
        // For sender 1 a draw of 0 stays 0 and a draw of 1 becomes 2, so the sender itself is
        // skipped. Sender 0 shifts both possible draws up, sender 2 neither.
        auto target = r >= i ? r + 1 : r;
        // Two senders may hit one island, so lists are joined in sender order; an island nobody
        // picks keeps an empty list.
        random_arrivals[target] = cat(random_arrivals[target], *bests[i]);
    }

    struct Case {
        Topology topology;
        std::vector<std::vector<double>> arrivals;  // per receiving island
    };
    // In the ring, island j receives from j - 1, and island 0 from the last one. Fully connected,
    // an island gets 4 migrants and loses its 4 members, so island 1 sees island 0's own {2, 3}
    // only if the emigrants are picked before the first delivery.
    const Case cases[] = {
        {Topology::Ring, {best2, best0, best1}},
        {Topology::FullyConnected, {cat(best1, best2), cat(best0, best2), cat(best0, best1)}},
        {Topology::Random, random_arrivals},
        {Topology::Isolated, {{}, {}, {}}},
    };
    for (const auto& c : cases) {
        auto model = migration_model(c.topology, seed);
        const auto stream_before = model.rng();
        ASSERT_TRUE(tell_genes(model)) << word(c.topology);  // nothing to evaluate; generation 1 migrates
        for (std::size_t j = 0; j < 3; ++j) {
            const auto& got = model.islands()[j].received;
            // With no arrivals the model must not call immigrate at all, not even with an empty
            // list.
            if (c.arrivals[j].empty()) {
                EXPECT_TRUE(got.empty()) << word(c.topology) << " island " << j;
                continue;
            }
            ASSERT_EQ(got.size(), 1u) << word(c.topology) << " island " << j;
            EXPECT_EQ(genes_of(got[0]), c.arrivals[j]) << word(c.topology) << " island " << j;
            // Migrants keep their fitness and age.
            for (const auto& m : got[0]) {
                EXPECT_TRUE(m.fitness);
                EXPECT_EQ(m.age, 0u);
            }
        }
        if (c.topology == Topology::Random) {
            // Equal streams mean the model drew what the test drew: one index per sender, in
            // island order.
            EXPECT_TRUE(model.rng() == draws);
        } else {
            EXPECT_TRUE(model.rng() == stream_before) << word(c.topology);
        }
    }
}

TEST(IslandsMigration, DisplacedMembersAndTheDiscardedView) {
    auto model = migration_model(Topology::Ring, 1, 2);
    ASSERT_TRUE(tell_genes(model));
    EXPECT_TRUE(model.displaced().empty());
    // By rank, island 0 loses 3 and invalid (genes 0 and 1), island 1 the violated 0.5 and invalid
    // (10 and 13), island 2 invalid and 7 (20 and 22).
    ASSERT_TRUE(tell_genes(model));  // generation 2 migrates
    // Each receiver drops its two worst members; they are listed island by
    // island, in their former order, with the fitness they had.
    EXPECT_EQ(genes_of(model.displaced()), (std::vector<double>{0, 1, 10, 13, 20, 22}));
    EXPECT_EQ(model.displaced()[2].fitness, fit(0.5, 1.0));
    EXPECT_EQ(genes_of(model.discarded()), genes_of(model.displaced()));
    EXPECT_EQ(genes_of(model.islands()[1].pop.individuals), (std::vector<double>{11, 12, 2, 3}));

    ASSERT_TRUE(tell_genes(model));  // the next tell, which does not migrate, empties them
    EXPECT_TRUE(model.displaced().empty());
    EXPECT_TRUE(model.discarded().empty());
}

TEST(IslandsMigration, MembersStillPresentAreNotDisplaced) {
    // Island 1 drops its member 5, but 5 arrives again from island 0, so it did
    // not leave. Island 0 drops 0.0 while -0.0 arrives: another genome.
    auto model = *IslandsBuilder<Stub>({Stub::of({5, 0.0, 6}), Stub::of({5, -0.0, 7})})
                      .interval(1)
                      .migrants(1)
                      .seed(2)
                      .build();
    model.ask();
    // In candidate order, island 0 gets 1, 9, 2 and sends its 5; island 1 gets 50, 0.5, 3 and
    // sends its -0.0. Each then drops its worst: 0.0 with 9, and 5 with 50.
    ASSERT_TRUE(model.tell(std::vector<Fitness>{fit(1), fit(9), fit(2), fit(50), fit(0.5), fit(3)}));
    ASSERT_TRUE(tell_genes(model));
    EXPECT_EQ(genes_of(model.islands()[1].pop.individuals), (std::vector<double>{-0.0, 7, 5}));
    ASSERT_EQ(model.displaced().size(), 1u);
    // Compared as bits, because 0.0 == -0.0 would hold for the wrong zero too.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(model.displaced()[0].genome().genes[0]), std::bit_cast<std::uint64_t>(0.0));
    EXPECT_EQ(model.displaced()[0].fitness, fit(9));
}

// --- the combined views ---------------------------------------------------------

TEST(IslandsViews, BuiltOnceAndRebuiltAfterForgetting) {
    auto model = *IslandsBuilder<Stub>({Stub::of({1, 2}), Stub::of({3})}).seed(4).build();
    ASSERT_TRUE(tell_genes(model));
    // The combined population is built on demand, so a tell alone leaves it unbuilt.
    EXPECT_FALSE(model.population_built());
    const auto& first = model.population();
    EXPECT_EQ(genes_of(first.individuals), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(&model.population(), &first);
    EXPECT_EQ(model.population().individuals.data(), first.individuals.data());

    // A change of one island through the control path shows in the next view,
    // built from the pooled individuals.
    model.edit_island(1)->pop.individuals[0].genome().genes[0] = 30;
    // Taking the edit handle already drops the built view and moves its 3 individuals to the pool,
    // from which the rebuild takes all 3 back.
    EXPECT_FALSE(model.population_built());
    EXPECT_EQ(model.pool_size(), 3u);
    EXPECT_EQ(genes_of(model.population().individuals), (std::vector<double>{1, 2, 30}));
    EXPECT_EQ(model.pool_size(), 0u);
}

TEST(IslandsViews, ConcurrentReadersShareOneBuild) {
    auto model = migration_model(Topology::Ring, 1);
    ASSERT_TRUE(tell_genes(model));  // displaced members join the discarded view
    // Readers go through a const reference, so the first one to arrive must build the lazy views
    // behind a const call while the others wait or reuse them.
    const StubModel& shared = model;
    std::vector<const Pop*> populations(8);
    std::vector<const Ind*> discarded(8);
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < 8; ++t)
        readers.emplace_back([&, t] {
            populations[t] = &shared.population();
            discarded[t] = shared.discarded().data();
        });
    for (auto& r : readers) r.join();
    for (std::size_t t = 1; t < 8; ++t) {
        EXPECT_EQ(populations[t], populations[0]);
        EXPECT_EQ(discarded[t], discarded[0]);
    }
    EXPECT_EQ(model.population().size(), 12u);
    EXPECT_EQ(model.discarded().size(), 6u);
}

TEST(IslandsViews, CopyReusesTheLastSpare) {
    Ind src(Reals{{1.5, -0.0}}, fit(2), 7);
    std::vector<Ind> spares;
    EXPECT_EQ(copy(spares, src), src);
    // Four genes leave more than enough room for the source's two, so assigning into the spare
    // needs no new allocation and its buffer address stays.
    spares.emplace_back(Reals{{9, 9, 9, 9}});
    const double* buffer = spares.back().genome().genes.data();
    auto reused = copy(spares, src);
    EXPECT_TRUE(spares.empty());
    EXPECT_EQ(reused, src);
    EXPECT_EQ(reused.genome().genes.data(), buffer);
}

// --- islands of the genetic algorithm ----------------------------------------

struct Uniform {
    template <class R, class G>
    void crossover(const R&, G& a, G& b, rng::StreamRng& rng) const {
        genome::swap_uniform(a, b, rng, 0.5);
    }
    bool recombines() const { return true; }
    void write(compact::Writer& w) const { w.variant(0); }
    static compact::Decoded<Uniform> read(compact::Reader& r) {
        // There are no settings to restore, but the tag must still be consumed or the next field
        // would be read from the wrong place.
        VX_TRY(std::uint32_t i, r.variant(1));
        (void)i;
        return Uniform{};
    }
};

// Redraws one gene inside its bounds.
struct ResetOne {
    void mutate(const Real& rep, Reals& g, rng::StreamRng& rng) const {
        auto i = rng.index(g.size());
        g.genes[i] = genome::real::random_in(rep.bound(i), rng);
    }
    void write(compact::Writer& w) const { w.u8(7); }
    static compact::Decoded<ResetOne> read(compact::Reader& r) {
        VX_TRY(std::uint8_t b, r.u8());
        // A byte other than the one written means the reader is out of step, so decoding stops
        // here.
        if (b != 7) return compact::reject();
        return ResetOne{};
    }
};

using RealGa = algorithm::ga::Ga<Real, operators::select::Tournament, Uniform, ResetOne>;
using RealGaBuilder = algorithm::ga::GaBuilder<Real, operators::select::Tournament, Uniform, ResetOne>;
using GaModel = Islands<RealGa>;

// The real algorithm must meet the same island interface as the stub, and the combined model must
// itself pass as an algorithm that can be re-evaluated.
static_assert(Island<RealGa>);
static_assert(algorithm::Algorithm<GaModel>);
static_assert(algorithm::Reevaluate<GaModel>);

// Islands of one test differ by seed alone, so they share objective and bounds as the builder
// demands but start from different populations.
RealGa sphere_ga(std::uint64_t seed, std::uint64_t size = 10) {
    return *RealGaBuilder(*Real::uniform(2, {-5.0, 5.0}), operators::select::Tournament{2}, Uniform{}, ResetOne{})
                .objective(Objective::Minimize)
                .population_size(size)
                .seed(seed)
                .build();
}

// The value is the sum of two squares, lowest at 0 in the origin; tell_genes would look at the
// first gene alone.
Result<void> sphere_step(GaModel& model) {
    auto view = model.ask();
    std::vector<Fitness> values;
    for (const auto& g : view) values.push_back(fit(g.genes[0] * g.genes[0] + g.genes[1] * g.genes[1]));
    return model.tell(values);
}

TEST(IslandsGa, TwoIslandsForFourGenerations) {
    std::vector<RealGa> islands;
    islands.push_back(sphere_ga(1));
    islands.push_back(sphere_ga(2));
    auto model = *IslandsBuilder<RealGa>(std::move(islands)).interval(2).seed(8).build();
    while (model.generation() < 4) ASSERT_TRUE(sphere_step(model));
    // Both initial populations (2 x 10), then per generation every island
    // breeds 10 - 1 children under the default elitism of 1, each one mutated
    // and so evaluated (2 x 9 x 4); migrants arrive with their fitness.
    EXPECT_EQ(model.evaluations(), 92u);
    EXPECT_EQ(model.population().size(), 20u);
    EXPECT_LE(model.best()->fitness->value(), model.islands()[0].best()->fitness->value());
    EXPECT_LE(model.best()->fitness->value(), model.islands()[1].best()->fitness->value());
}

TEST(IslandsGa, RestoredMidRunContinuesBitIdentically) {
    std::vector<RealGa> islands;
    for (std::uint64_t s : {11, 12, 13}) islands.push_back(sphere_ga(s, 8));
    // Random targets at interval 1 use the model's own stream at each migration, so a restore that
    // lost its state would soon diverge.
    auto model = *IslandsBuilder<RealGa>(std::move(islands)).topology(Topology::Random).interval(1).migrants(2).seed(21)
                      .build();
    for (int t = 0; t < 3; ++t) ASSERT_TRUE(sphere_step(model));
    // Saved between an ask and its tell, so the pending candidates travel too.
    model.ask();
    auto saved = compact::encode(model);
    compact::Reader r(saved);
    auto restored = GaModel::read(r);
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(r.remaining(), 0u);
    // Encoding the restored model again must give the same bytes; built views and spares are not
    // part of them and start out empty.
    EXPECT_EQ(compact::encode(*restored), saved);
    EXPECT_FALSE(restored->population_built());
    EXPECT_TRUE(restored->spares().empty());

    for (int t = 0; t < 5; ++t) {
        // The first round answers the ask that was pending at the save, once from the original's
        // list and once from the restored one.
        ASSERT_TRUE(sphere_step(model));
        ASSERT_TRUE(sphere_step(*restored));
        ASSERT_EQ(compact::encode(*restored), compact::encode(model)) << "step " << t;
        ASSERT_EQ(genes_of(restored->discarded()), genes_of(model.discarded()));
    }
    EXPECT_FALSE(model.rng() == rng::StreamRng::seed_from_u64(21));  // the random topology drew
}

// --- stored form ------------------------------------------------------------------

// A stored model of two stub islands, field by field, with knobs for the
// fields the reader checks.
struct Payload {
    std::size_t islands = 2;
    // Written as a variant index: 0 is the ring, 2 random and 3 isolated in the cases below, and 4
    // is out of range.
    std::uint32_t topology = 0;
    std::uint64_t interval = 10, migrants = 2;
    // Bytes instead of bools, so a case can write 2, which no bool encodes to.
    std::uint8_t asked = 0, started = 0, reevaluating = 0;
    std::vector<std::uint64_t> counts;
    // Sets the number of stored individuals and of their positions, which bytes() writes as 0, 1,
    // 2 and so on.
    std::size_t candidates = 0;

    std::vector<std::uint8_t> bytes() const {
        compact::Writer w;
        w.usize(islands);
        for (std::size_t i = 0; i < islands; ++i) {
            Stub s = Stub::of({1, 2});
            s.asked_ = asked != 0;
            s.write(w);
        }
        w.variant(topology);
        w.u64(interval);
        w.u64(migrants);
        w.u64(5);
        rng::StreamRng::seed_from_u64(5).write(w);
        w.usize(candidates);
        for (std::size_t i = 0; i < candidates; ++i) Ind(Reals{{1}}).write(w);
        w.usize(counts.size());
        for (auto c : counts) w.u64(c);
        w.usize(candidates);
        for (std::size_t i = 0; i < candidates; ++i) w.u64(i);
        w.usize(0);
        w.u8(asked);
        w.u8(started);
        w.u8(reevaluating);
        w.u64(0);
        w.u64(0);
        w.option_tag(false);
        w.u64(0);
        return std::move(w).take();
    }
};

compact::Decoded<StubModel> read_model(const std::vector<std::uint8_t>& bytes) {
    compact::Reader r(bytes);
    return StubModel::read(r);
}

TEST(IslandsState, FreshModelLayout) {
    auto model = *IslandsBuilder<Stub>({Stub::of({1, 2}), Stub::of({1, 2})}).seed(5).build();
    auto bytes = compact::encode(model);
    // Ties the hand-written layout to the real writer. If the fields change order or size, this
    // fails, and bytes() needs the same change before the reader cases below mean anything.
    EXPECT_EQ(bytes, Payload{}.bytes());
    // Fields 7 to 17 of a model never told: empty lists, clear flags, zero counters, no best.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 11, bytes.end()), std::vector<std::uint8_t>(11, 0));
}

TEST(IslandsState, ReaderChecks) {
    struct Case {
        const char* name;
        Payload payload;
        std::optional<compact::ReadError> error;  // none: reads
    };
    // Starts from a payload that reads and changes just the fields under test, so a refusal can be
    // traced to them.
    auto with = [](auto f) {
        Payload p;
        f(p);
        return p;
    };
    const auto rejected = compact::ReadError::Rejected;
    // Counts must have an entry per island and add up to the candidates: {1, 2} fits 3, {1, 1}
    // falls short, {3} has the right sum but one entry for two islands. 3 plus the largest 64-bit
    // value wraps to 2, equal to the candidates, so the sum has to be checked for overflow. One
    // island reads although the builder wants two, but not with random targets, which need another
    // island to pick.
    const Case cases[] = {
        {"as written", Payload{}, std::nullopt},
        {"one island", with([](Payload& p) { p.islands = 1; }), std::nullopt},
        {"no island", with([](Payload& p) { p.islands = 0; }), rejected},
        {"topology 4", with([](Payload& p) { p.topology = 4; }), rejected},
        {"random with one island", with([](Payload& p) { p.islands = 1, p.topology = 2; }), rejected},
        {"interval 0", with([](Payload& p) { p.interval = 0; }), rejected},
        {"migrants 0", with([](Payload& p) { p.migrants = 0; }), rejected},
        {"isolated with 0 and 0", with([](Payload& p) { p.topology = 3, p.interval = 0, p.migrants = 0; }),
         std::nullopt},
        {"asked bool 2", with([](Payload& p) { p.asked = 2; }), compact::ReadError::BadBool},
        {"started bool 2", with([](Payload& p) { p.started = 2; }), compact::ReadError::BadBool},
        {"reevaluating bool 2", with([](Payload& p) { p.reevaluating = 2; }), compact::ReadError::BadBool},
        {"pending ask", with([](Payload& p) { p.asked = 1, p.candidates = 3, p.counts = {1, 2}; }), std::nullopt},
        {"counts short of candidates", with([](Payload& p) { p.asked = 1, p.candidates = 3, p.counts = {1, 1}; }),
         rejected},
        {"a count per island", with([](Payload& p) { p.asked = 1, p.candidates = 3, p.counts = {3}; }), rejected},
        {"overflowing counts",
         with([](Payload& p) { p.asked = 1, p.candidates = 2, p.counts = {3, ~std::uint64_t{0}}; }), rejected},
    };
    for (const auto& c : cases) {
        auto read = read_model(c.payload.bytes());
        if (!c.error) {
            EXPECT_TRUE(read.has_value()) << c.name;
        } else {
            ASSERT_FALSE(read.has_value()) << c.name;
            EXPECT_EQ(read.error(), *c.error) << c.name;
        }
    }

    // A pending ask whose islands are not asked, or positions out of order.
    Payload p;
    p.asked = 1, p.candidates = 2, p.counts = {1, 1};
    auto bytes = p.bytes();
    ASSERT_TRUE(read_model(bytes).has_value());
    compact::Reader r(bytes);
    auto model = *StubModel::read(r);
    EXPECT_EQ(model.ask().size(), 2u);
    EXPECT_EQ(model.islands()[0].asks, 0);  // answered from the stored candidates

    auto unasked = *IslandsBuilder<Stub>({Stub::of({1}), Stub::of({2})}).seed(5).build();
    compact::Writer w;
    unasked.write(w);
    auto fresh = std::move(w).take();
    // Flip `asked` on (fields 11..17 are the last 7 bytes) with no candidates: counts missing.
    fresh[fresh.size() - 7] = 1;
    EXPECT_EQ(read_model(fresh).error(), rejected);
}

}  // namespace
