// Particle swarm optimisation driven by hand through ask and tell, and whole
// runs through the engine with native fitness functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algorithm/pso.hpp"
#include "engine/engine_impl.hpp"

namespace {

using namespace varnexis;
using namespace varnexis::algorithm::pso;
using fitness::Fitness;
using fitness::Objective;
using genome::real::Real;

// Dereferences the result unchecked, so callers must pass a size and bounds that Real::uniform
// accepts.
Real box(std::size_t n, double lo = -5.0, double hi = 5.0) { return *Real::uniform(n, {lo, hi}); }

double sphere(const Reals& x) {
    double s = 0;
    for (double v : x.genes) s += v * v;
    return s;
}

// Comparing these bytes compares everything the stored form holds in one go, which is how the
// tests below show that a call changed nothing or that two runs agree.
std::vector<std::uint8_t> state(const Pso& pso) { return compact::encode(pso); }

Pso restore(const std::vector<std::uint8_t>& bytes) {
    compact::Reader r(bytes);
    auto pso = Pso::read(r);
    if (!pso) ADD_FAILURE() << "state did not read back";
    return std::move(*pso);
}

// A NaN in the list stands for a failed evaluation and becomes Fitness::invalid(), so tests can
// write failures in line with ordinary scores.
std::vector<Fitness> values(std::initializer_list<double> list) {
    std::vector<Fitness> out;
    for (double v : list) out.push_back(std::isnan(v) ? Fitness::invalid() : *Fitness::try_new(v));
    return out;
}

// Plays one full round. The values are collected from the batch that ask() hands out, not from the
// population size, so it also serves re-scoring rounds, whose batch can be longer than the swarm.
void step(Pso& pso) {
    auto view = pso.ask();
    std::vector<Fitness> out;
    for (const auto& g : view) out.push_back(*Fitness::try_new(sphere(g)));
    ASSERT_TRUE(pso.tell(out).has_value());
}

// Sets the objective explicitly because the default is to maximise, under which the sphere
// function would drive particles outwards.
PsoBuilder builder(std::size_t genes = 3) {
    return std::move(PsoBuilder(box(genes)).seed(5).objective(Objective::Minimize));
}

// --- building -----------------------------------------------------------------

TEST(PsoBuilder, EveryRefusalInCheckOrder) {
    // Several rows break two settings at once. The message then shows which check comes first, so
    // reordering the checks in build() fails this test even if each check still works.
    struct Case {
        const char* what;
        PsoBuilder (*setup)(PsoBuilder);
        std::string message;
    };
    // Size is reported before topology and inertia, topology before inertia, and inertia before
    // maximum velocity. For example, a size of 1 together with Ring{0} must complain about the
    // size.
    const Case cases[] = {
        {"no size", [](PsoBuilder b) { return std::move(b).inertia(-1); }, "missing setting `population_size`"},
        {"size 1", [](PsoBuilder b) { return std::move(b).population_size(1).topology(Ring{0}); },
         "invalid setting `population_size`: a swarm needs at least 2 particles, got 1"},
        {"size 2^24+1", [](PsoBuilder b) { return std::move(b).population_size(16777217); },
         "invalid setting `population_size`: must be at most 16777216 (2^24), got 16777217"},
        {"ring 0", [](PsoBuilder b) { return std::move(b).population_size(4).topology(Ring{0}).inertia(-1); },
         "invalid setting `topology`: a ring needs at least 1 neighbor"},
        {"inertia negative", [](PsoBuilder b) { return std::move(b).population_size(4).inertia(-0.5).max_velocity(0); },
         "invalid setting `inertia`: must be 0 or more and finite, got -0.5"},
        {"inertia NaN", [](PsoBuilder b) { return std::move(b).population_size(4).inertia(std::nan("")); },
         "invalid setting `inertia`: must be 0 or more and finite, got NaN"},
        {"inertia inf",
         [](PsoBuilder b) { return std::move(b).population_size(4).inertia(std::numeric_limits<double>::infinity()); },
         "invalid setting `inertia`: must be 0 or more and finite, got inf"},
        {"social negative", [](PsoBuilder b) { return std::move(b).population_size(4).acceleration(1.5, -2); },
         "invalid setting `acceleration`: must be 0 or more and finite, got 1.5 and -2"},
        {"cognitive NaN", [](PsoBuilder b) { return std::move(b).population_size(4).acceleration(std::nan(""), 1); },
         "invalid setting `acceleration`: must be 0 or more and finite, got NaN and 1"},
        {"max velocity 0", [](PsoBuilder b) { return std::move(b).population_size(4).max_velocity(0); },
         "invalid setting `max_velocity`: must be greater than 0 and finite, got 0"},
        {"max velocity inf",
         [](PsoBuilder b) { return std::move(b).population_size(4).max_velocity(std::numeric_limits<double>::infinity()); },
         "invalid setting `max_velocity`: must be greater than 0 and finite, got inf"},
        {"too many genomes",
         [](PsoBuilder b) {
             // The third genome is also too short, but the count of 3 against a population of 2 is
             // reported first.
             return std::move(b).population_size(2).initial_genomes({Reals{{0, 0, 0}}, Reals{{0, 0, 0}}, Reals{{9}}});
         },
         "invalid setting `initial_genomes`: at most the population size 2, got 3"},
        {"genome outside", [](PsoBuilder b) { return std::move(b).population_size(2).initial_genomes({Reals{{0, 0, -7}}}); },
         "invalid genome: gene 2 is -7, outside -5.0..=5.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto built = c.setup(PsoBuilder(box(3))).build();
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().message(), c.message);
    }
    // Zeros of either sign pass.
    EXPECT_TRUE(builder().population_size(2).inertia(-0.0).acceleration(-0.0, 0.0).build().has_value());
}

TEST(PsoBuilder, DefaultsPositionsAndVelocities) {
    // The ranges are 2, 0 and 100 wide, so a maximum velocity of 0.1 gives limits of 0.2, 0 and
    // 10. The setting is a fraction of each gene's range, not an absolute speed.
    auto rep = *Real::make({{-1.0, 1.0}, {3.0, 3.0}, {0.0, 100.0}});
    const Reals given{{0.5, 3.0, 0.0}};
    auto pso = *PsoBuilder(rep).population_size(3).seed(9).max_velocity(0.1).initial_genomes({given}).build();
    EXPECT_TRUE(std::holds_alternative<Global>(pso.topology()));
    EXPECT_EQ(pso.inertia(), 0.7298);
    EXPECT_EQ(pso.acceleration(), (std::pair{1.49618, 1.49618}));
    EXPECT_EQ(pso.objective(), Objective::Maximize);
    EXPECT_EQ(PsoBuilder(rep).population_size(2).build()->max_velocity(), 1.0);

    // Positions: the given ones, then random ones; then one more random point
    // per particle, half-way towards which each velocity starts.
    auto draw = rng::StreamRng::seed_from_u64(9);
    // Elements in braces are evaluated left to right, so the two random genomes are drawn in
    // particle order. Only two are needed because the first position is given.
    std::vector<Reals> x{given, rep.random_genome(draw), rep.random_genome(draw)};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pso.population().individuals[i].genome(), x[i]);
        // Drawn after all positions exist. Drawing a particle's position and velocity point
        // together would use the same number of outputs but give other values.
        const Reals u = rep.random_genome(draw);
        const auto& v = pso.velocities()[i];
        ASSERT_EQ(v.size(), 3u);
        // Both terms are halved before subtracting, and the test must do the same to match bit for
        // bit. Halving first also keeps the difference finite for very wide bounds.
        EXPECT_EQ(v[0], std::clamp(u.genes[0] * 0.5 - x[i].genes[0] * 0.5, -0.2, 0.2));
        EXPECT_EQ(v[1], 0.0);  // the fixed gene
        EXPECT_EQ(v[2], std::clamp(u.genes[2] * 0.5 - x[i].genes[2] * 0.5, -10.0, 10.0));
    }
    // Equal generators show that building used exactly these draws; one extra or missing draw
    // would shift everything that follows in a seeded run.
    EXPECT_TRUE(pso.rng() == draw);
    // Personal bests come into being with the first tell, since no position has a value before it.
    EXPECT_TRUE(pso.personal_bests().empty());
    EXPECT_FALSE(pso.best());
}

// --- neighbourhoods -------------------------------------------------------------

TEST(PsoNeighbourhood, RingAndGlobalFollowers) {
    // Each row gives the told values and, for every particle, the index of the particle it should
    // follow. Indices wrap round the ring: with five particles and one neighbour a side, particle
    // 0 sees 4, 0 and 1.
    struct Case {
        const char* what;
        std::uint64_t n;
        Topology topology;
        std::vector<double> values;
        std::vector<std::size_t> followed;
    };
    // In the tie row, particle 5 sees 3, 4, 5, 6 and 0. Both 0 and 6 hold the value 0, and it
    // follows 0 although 6 is closer. In the last row particle 3 sees only invalid values, so the
    // lowest index, 0, wins there too.
    const Case cases[] = {
        {"global", 5, Global{}, {5, 3, 4, 1, 2}, {3, 3, 3, 3, 3}},
        {"ring 1", 5, Ring{1}, {5, 3, 4, 1, 2}, {4, 1, 3, 3, 3}},
        {"ring 1, all equal: lowest index", 5, Ring{1}, {1, 1, 1, 1, 1}, {0, 0, 1, 2, 0}},
        {"ring 2 covers five", 5, Ring{2}, {5, 3, 4, 1, 2}, {3, 3, 3, 3, 3}},
        {"two particles", 2, Ring{1}, {2, 1}, {1, 1}},
        {"tie goes to the lowest, not the nearest", 7, Ring{2}, {0, 5, 5, 5, 5, 9, 0}, {0, 0, 0, 1, 6, 0, 0}},
        {"invalid values rank last", 4, Ring{1}, {NAN, 7, NAN, NAN}, {1, 1, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Fitness> v;
        // One gene is enough, because the told values alone decide who is followed; the positions
        // are not evaluated here.
        auto pso = *PsoBuilder(box(1)).population_size(c.n).topology(c.topology).seed(1).objective(Objective::Minimize).build();
        // The first ask opens the round; without it the tell below would be refused.
        pso.ask();
        for (double x : c.values) v.push_back(std::isnan(x) ? Fitness::invalid() : *Fitness::try_new(x));
        ASSERT_TRUE(pso.tell(v).has_value());
        const std::size_t best = pso.swarm_best();
        for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(pso.neighborhood_best(i, best), c.followed[i]) << i;
    }
}

// --- moves ----------------------------------------------------------------------

TEST(PsoMove, BoundsFixedGenesAndDraws) {
    // Gene 0 in [0, 1], gene 1 fixed at 2. Particle 1 sits on the better point
    // (1.0); particle 0 is pulled hard towards it with no inertia and no
    // cognitive pull, so its velocity is the full limit 1.
    auto rep = *Real::make({{0.0, 1.0}, {2.0, 2.0}});
    // Both starting positions are given, so nothing about the places is random. The social weight
    // of 1e6 pushes the velocity of particle 0 to its limit, which at the default setting is the
    // whole range of gene 0, 1.0.
    auto make = [&](double start) {
        return *PsoBuilder(rep)
                    .population_size(2)
                    .seed(3)
                    .objective(Objective::Minimize)
                    .inertia(0)
                    .acceleration(0, 1e6)
                    .initial_genomes({Reals{{start, 2.0}}, Reals{{1.0, 2.0}}})
                    .build();
    };
    for (double start : {0.0, 0.5}) {
        SCOPED_TRACE(start);
        auto pso = make(start);
        pso.ask();
        // Particle 1 gets the lower value and so becomes the leader for both particles.
        ASSERT_TRUE(pso.tell(values({5.0, 1.0})).has_value());
        auto expected = pso.rng();
        // That makes 8 outputs. The fixed gene and the zero cognitive weight still use up their
        // draws, so the random sequence does not depend on bounds or weights.
        for (int i = 0; i < 2 * 2 * 2; ++i) expected.next_u64();  // two uniforms per gene and particle
        auto view = pso.ask();
        EXPECT_TRUE(pso.rng() == expected);
        ASSERT_EQ(view.size(), 2u);
        EXPECT_EQ(*view.get(0), (Reals{{1.0, 2.0}}));
        // Particle 1 is its own leader, so its pull is zero, and without inertia it stays where it
        // is.
        EXPECT_EQ(*view.get(1), (Reals{{1.0, 2.0}}));
        // From 0 the step lands exactly on the bound and keeps its speed; from
        // 0.5 it would pass the bound and stops there.
        EXPECT_EQ(pso.velocities()[0][0], start == 0.0 ? 1.0 : 0.0);
        // A fixed gene has a range of zero and therefore a velocity limit of zero.
        EXPECT_EQ(pso.velocities()[0][1], 0.0);
        // A moved particle has lost its old value and has none until the next tell.
        EXPECT_FALSE(view.individual(0).fitness.has_value());
    }
}

TEST(PsoMove, NoInertiaNoPullNoMove) {
    // Particles start with velocities of their own; zero inertia is what removes them, and zero
    // acceleration adds nothing back.
    auto pso = *builder().population_size(4).inertia(0).acceleration(0, 0).build();
    step(pso);
    // Copied, because the next step replaces the individuals. The first ask hands out the starting
    // positions, so a move can only show from the second step on.
    const auto before = pso.population().individuals;
    step(pso);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pso.population().individuals[i].genome(), before[i].genome());
        for (double v : pso.velocities()[i]) EXPECT_EQ(v, 0.0);
    }
    // The first round counts as generation 0, so two rounds end at 1.
    EXPECT_EQ(pso.generation(), 1u);
}

TEST(PsoTell, PersonalBestsAndBest) {
    auto pso = *builder(1).population_size(3).build();
    pso.ask();
    ASSERT_TRUE(pso.tell(values({4.0, NAN, 2.0})).has_value());
    EXPECT_EQ(pso.generation(), 0u);
    // The particle with the NaN value gets a personal best as well, so the list lines up with the
    // population by index.
    ASSERT_EQ(pso.personal_bests().size(), 3u);
    EXPECT_EQ(pso.best()->fitness->value(), 2.0);
    EXPECT_EQ(pso.best_generation(), 0u);

    // Tie: the particle takes its personal best's place. Worse: the personal best
    // stays. NaN personal best: any particle takes over. NaN particle never replaces.
    pso.ask();
    // Taken after ask(), so these are the new positions that the coming values belong to.
    const auto moved = pso.population().individuals;
    // Particle 0 ties at 4, particle 1 has NaN against NaN, and particle 2 scores 3 against its
    // earlier 2.
    ASSERT_TRUE(pso.tell(values({4.0, NAN, 3.0})).has_value());
    EXPECT_EQ(pso.personal_bests()[0].genome(), moved[0].genome());
    EXPECT_EQ(pso.personal_bests()[1].genome(), moved[1].genome());
    EXPECT_NE(pso.personal_bests()[2].genome(), moved[2].genome());
    EXPECT_EQ(pso.personal_bests()[2].fitness->value(), 2.0);
    // The swarm's best is still the 2.0 from the first round, so its generation does not move.
    EXPECT_EQ(pso.best_generation(), 0u);
    pso.ask();
    const auto again = pso.population().individuals;
    // Particle 0 fails and keeps its 4. Particle 1 replaces its invalid personal best with 9.
    // Particle 2 improves to 1 and so sets a new swarm best in generation 2.
    ASSERT_TRUE(pso.tell(values({NAN, 9.0, 1.0})).has_value());
    EXPECT_EQ(pso.personal_bests()[0].fitness->value(), 4.0);
    EXPECT_EQ(pso.personal_bests()[1].genome(), again[1].genome());
    EXPECT_EQ(pso.personal_bests()[1].fitness->value(), 9.0);
    EXPECT_EQ(pso.best()->fitness->value(), 1.0);
    EXPECT_EQ(pso.best()->genome(), again[2].genome());
    EXPECT_EQ(pso.best_generation(), 2u);
    // Three rounds of three particles; failed evaluations count too.
    EXPECT_EQ(pso.evaluations(), 9u);
    EXPECT_TRUE(pso.discarded().empty());
}

// --- the contract and re-evaluation -------------------------------------------------

TEST(PsoContract, OutOfTurnCallsChangeNothing) {
    auto pso = *builder().population_size(3).build();
    const auto built = state(pso);
    EXPECT_TRUE(pso.tell({}).error().is<error::TellWithoutAsk>());
    // Accepted as a no-op before the first tell, unlike between an ask and its tell, where it is
    // refused.
    ASSERT_TRUE(pso.reevaluate().has_value());  // nothing to re-score yet
    EXPECT_EQ(state(pso), built);

    auto first = pso.ask();
    EXPECT_TRUE(pso.reevaluate().error().is<error::ReevaluationOutOfTurn>());
    const auto asked = state(pso);
    auto second = pso.ask();
    // Equal data pointers show that the second ask returns the open batch itself. Moving the swarm
    // again would leave the caller's values attached to the wrong positions.
    EXPECT_EQ(first.individuals().data(), second.individuals().data());
    EXPECT_EQ(state(pso), asked);
    // A wrong count must leave the round open: the tell with three values right after it still
    // succeeds.
    EXPECT_EQ(pso.tell(values({1, 2})).error().message(), "expected 3 fitness values, got 2");
    EXPECT_EQ(state(pso), asked);
    ASSERT_TRUE(pso.tell(values({1, 2, 3})).has_value());
}

TEST(PsoContract, ReevaluationRescoresPositionsAndPersonalBests) {
    // Re-evaluation replaces stored values instead of letting new ones compete with them, as is
    // needed when the fitness function changes during a run. Its batch holds all current
    // positions, followed by those personal bests that differ from their particle's position.
    auto pso = *builder(1).population_size(3).build();
    pso.ask();
    ASSERT_TRUE(pso.tell(values({1.0, 2.0, 3.0})).has_value());
    // Every particle is its own personal best: the batch is just the particles.
    ASSERT_TRUE(pso.reevaluate().has_value());
    EXPECT_EQ(pso.ask().size(), 3u);
    ASSERT_TRUE(pso.tell(values({7.0, 8.0, 9.0})).has_value());
    EXPECT_EQ(pso.best()->fitness->value(), 7.0);  // worse than before: rebuilt from the new values
    // A re-scoring round is not a generation, although its evaluations are counted.
    EXPECT_EQ(pso.generation(), 0u);

    // Particle 0 moves to a worse place; particles 1 and 2 improve.
    pso.ask();
    const auto positions = pso.population().individuals;
    // Particle 0 scores 10 against its re-scored 7, so its personal best stays behind at the old
    // place and now needs an evaluation of its own.
    ASSERT_TRUE(pso.tell(values({10.0, 1.0, 2.0})).has_value());
    EXPECT_EQ(pso.generation(), 1u);
    const auto kept = pso.personal_bests()[0].genome();
    ASSERT_TRUE(pso.reevaluate().has_value());
    auto batch = pso.ask();
    // Three positions plus the one personal best that differs, placed last.
    ASSERT_EQ(batch.size(), 4u);
    EXPECT_EQ(*batch.get(3), kept);
    // Now the old personal best of particle 0 scores worse than its position,
    // and the best does not change but its generation is set.
    ASSERT_TRUE(pso.tell(values({6.0, 1.0, 2.0, 12.0})).has_value());
    // The position scores 6 and the old personal best 12, so the position takes over. The lead
    // stays with particle 1 at 1.0.
    EXPECT_EQ(pso.personal_bests()[0].genome(), positions[0].genome());
    EXPECT_EQ(pso.personal_bests()[0].fitness->value(), 6.0);
    EXPECT_EQ(pso.best()->fitness->value(), 1.0);
    EXPECT_EQ(pso.best_generation(), 1u);
    EXPECT_FALSE(pso.rescore_pending());
    EXPECT_TRUE(pso.rescore_batch().empty());
    EXPECT_EQ(pso.evaluations(), 3u + 3u + 3u + 4u);

    // A NaN re-score of a differing personal best hands it the particle's place.
    pso.ask();
    ASSERT_TRUE(pso.tell(values({50.0, 1.0, 2.0})).has_value());
    ASSERT_TRUE(pso.reevaluate().has_value());
    // Particles 1 and 2 tied with their personal bests and took over their places, so again only
    // particle 0 adds an entry.
    ASSERT_EQ(pso.ask().size(), 4u);
    ASSERT_TRUE(pso.tell(values({50.0, 1.0, 2.0, NAN})).has_value());
    EXPECT_EQ(pso.personal_bests()[0].genome(), pso.population().individuals[0].genome());
    EXPECT_EQ(pso.personal_bests()[0].fitness->value(), 50.0);
}

TEST(PsoSettings, RuntimeChangesAreChecked) {
    auto pso = *builder().population_size(2).build();
    EXPECT_EQ(pso.set_inertia(-1).error().message(), "invalid setting `inertia`: must be 0 or more and finite, got -1");
    // Only the second value is bad, yet the checks below find both old values in place: the pair
    // is validated before either part is stored.
    EXPECT_FALSE(pso.set_acceleration(1, std::nan("")).has_value());
    EXPECT_EQ(pso.inertia(), 0.7298);
    EXPECT_EQ(pso.acceleration(), (std::pair{1.49618, 1.49618}));
    ASSERT_TRUE(pso.set_inertia(0.5).has_value());
    ASSERT_TRUE(pso.set_acceleration(2, 0).has_value());
    EXPECT_EQ(pso.inertia(), 0.5);
    EXPECT_EQ(pso.acceleration(), (std::pair{2.0, 0.0}));
}

// --- stored state -----------------------------------------------------------------

TEST(PsoStored, ResumedRunMatchesUnbrokenRun) {
    // Saves a run at several points, resumes it from the bytes and requires the final state to
    // equal that of a run that was not interrupted. Anything missing from the stored form that
    // affects later moves would show up as a difference.
    for (Topology topology : {Topology{Global{}}, Topology{Ring{1}}}) {
        SCOPED_TRACE(topology.index());
        // The seed is fixed in builder(), so each call starts an identical swarm and the byte
        // comparisons are meaningful.
        auto make = [&] { return *builder(4).population_size(6).topology(topology).build(); };
        // A re-evaluation in the middle of the run, as the control handle would ask.
        auto run = [](Pso& pso, int from, int to) {
            // Rounds are numbered from the start of the whole run, so a resumed part triggers the
            // re-evaluation at round 3 just as the unbroken run does.
            for (int g = from; g < to; ++g) {
                if (g == 3) {
                    ASSERT_TRUE(pso.reevaluate().has_value());
                }
                step(pso);
            }
        };
        auto unbroken = make();
        run(unbroken, 0, 7);

        // The cuts fall before the re-evaluation, directly in front of it, and after it.
        for (int cut : {2, 3, 5}) {
            SCOPED_TRACE(cut);
            auto told = make();
            run(told, 0, cut);
            auto resumed = restore(state(told));
            EXPECT_EQ(state(resumed), state(told));
            run(resumed, cut, 7);
            EXPECT_EQ(state(resumed), state(unbroken));

            // Between an ask and its tell (the cut at 3 is a re-scoring ask).
            auto asked = make();
            run(asked, 0, cut);
            // run() stopped before round 3, so the re-evaluation it would have requested is made
            // here by hand, ahead of the ask.
            if (cut == 3) {
                ASSERT_TRUE(asked.reevaluate().has_value());
            }
            asked.ask();
            auto pending = restore(state(asked));
            EXPECT_TRUE(pending.asked());
            // The ask inside step() returns the batch that was already open, so this finishes
            // round `cut`. The remaining rounds therefore start at cut + 1, which also avoids a
            // second re-evaluation.
            step(pending);
            run(pending, cut + 1, 7);
            EXPECT_EQ(state(pending), state(unbroken));
        }
    }
}

TEST(PsoStored, TruncatedAndBrokenStatesAreRefused) {
    auto pso = *PsoBuilder(box(1)).population_size(2).seed(1).topology(Ring{1}).build();
    pso.ask();
    auto bytes = state(pso);
    // Tries every proper prefix, so the state is cut inside each field as well as between fields.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        compact::Reader r(std::span<const std::uint8_t>(bytes.data(), n));
        EXPECT_FALSE(Pso::read(r).has_value()) << n;
    }
    auto read = [](const std::vector<std::uint8_t>& b) {
        compact::Reader r(b);
        return Pso::read(r);
    };
    ASSERT_TRUE(read(bytes).has_value());
    // After the representation: the topology index and k, four floats, the objective.
    const std::size_t at = compact::encode(box(1)).size();
    // Overwrites in place without changing the length, so the later fields keep their offsets.
    auto put_f64 = [](std::vector<std::uint8_t>& b, std::size_t pos, double v) {
        compact::Writer w;
        w.f64(v);
        auto enc = std::move(w).take();
        std::copy(enc.begin(), enc.end(), b.begin() + static_cast<std::ptrdiff_t>(pos));
    };
    // Offsets count from the end of the representation. The floats are 8 bytes each, so 2 + 24 is
    // the fourth one and 2 + 32 the byte after them. A byte of 0xff means that `f` is written
    // instead, so no row can use 0xff as a plain byte.
    const struct {
        const char* what;
        std::size_t offset;
        std::uint8_t byte;
        double f;
    } broken[] = {
        {"topology index", 0, 2, 0},   {"ring of 0", 1, 0, 0},        {"objective index", 2 + 32, 2, 0},
        {"inertia NaN", 2, 0xff, NAN}, {"max velocity 0", 2 + 24, 0xff, 0.0},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.what);
        auto bad = bytes;
        if (b.byte == 0xff)
            put_f64(bad, at + b.offset, b.f);
        else
            bad[at + b.offset] = b.byte;
        // These inputs have the right length and fail only because of a value, hence Rejected and
        // not an end-of-input error.
        EXPECT_EQ(read(bad).error(), compact::ReadError::Rejected);
    }
    // The same swarm as a global one with the ring's k removed reads back.
    auto global = bytes;
    global[at] = 0;
    // A global topology stores no k. Leaving that byte in would shift every field after it by one.
    global.erase(global.begin() + static_cast<std::ptrdiff_t>(at + 1));
    EXPECT_TRUE(read(global).has_value());
}

// --- through the engine -------------------------------------------------------------

struct Sphere : engine::FitnessFunction<Reals, double> {
    double evaluate(const Reals& x) const override { return sphere(x); }
};

struct Rosenbrock : engine::FitnessFunction<Reals, double> {
    double evaluate(const Reals& x) const override {
        double s = 0;
        // Written as i + 1 < size() because size() - 1 would wrap round for an empty genome.
        for (std::size_t i = 0; i + 1 < x.size(); ++i) {
            const double a = x.genes[i + 1] - x.genes[i] * x.genes[i], b = 1 - x.genes[i];
            s += 100 * a * a + b * b;
        }
        return s;
    }
};

template <class F>
engine::Outcome<Reals> drive(Pso pso, F f, std::uint64_t generations) {
    // The generation count is the only stop condition set here, which makes the number of
    // evaluations predictable.
    auto out = engine::Engine(std::move(pso), std::move(f)).stop_when(engine::stop::Stop::generations(generations)).run();
    if (!out) ADD_FAILURE() << out.error().message();
    return std::move(*out);
}

TEST(PsoEngine, ConvergesOnEasyFunctions) {
    auto global = drive(*builder(5).population_size(20).build(), Sphere{}, 200);
    EXPECT_EQ(global.reason, engine::stop::kGenerations);
    // 200 generations come after the first scoring of the starting swarm, so 201 rounds of 20 are
    // evaluated.
    EXPECT_EQ(global.evaluations, 20u * 201u);
    EXPECT_LT(global.best.fitness->value(), 1e-4);

    // In a ring a good position spreads only through neighbours, so the swarm closes in more
    // slowly; it gets more generations and a looser limit.
    auto ring = drive(*builder(5).population_size(20).topology(Ring{2}).build(), Sphere{}, 300);
    EXPECT_LT(ring.best.fitness->value(), 1e-3);

    // The minimum, 0 at (1, 1), lies inside this box, at the end of a narrow curved valley that
    // makes progress slower than on the sphere.
    auto rosen = drive(*PsoBuilder(box(2, -2.0, 2.0)).seed(2).objective(Objective::Minimize).population_size(30).build(),
                       Rosenbrock{}, 300);
    EXPECT_LT(rosen.best.fitness->value(), 1e-2);
}

}  // namespace
