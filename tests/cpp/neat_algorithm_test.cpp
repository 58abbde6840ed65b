/*
 * Checks the NEAT algorithm from its settings to solving XOR. A builder validates settings and
 * creates the first population; then ask hands out networks without results, and tell takes one
 * fitness per network in the same order, sorts them into species and prepares breeding. A registry
 * shared by the population numbers nodes and connections, so equal structural changes get equal
 * numbers. Many tests compare the random stream with a replayed copy, because a restored or
 * repeated run must draw exactly the same values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <vector>

#include "compact.hpp"
#include "engine/engine.hpp"
#include "engine/engine_impl.hpp"
#include "neat/neat.hpp"

namespace varnexis::neat {
namespace {

using fitness::Fitness;
using network::ConnectionGene;
using network::NodeKind;

// Callers pass a chain of setters through std::move, so the finished builder can be moved into the
// parameter.
Neat build(NeatBuilder b) {
    auto r = b.build();
    if (!r) ADD_FAILURE() << r.error().message();
    return std::move(*r);
}

// Results for every pending candidate from a score of its network.
std::vector<Fitness> score(Neat& neat, const std::function<double(const Network&)>& f) {
    // Scores without telling. Results follow the order of the candidates, which is how tell
    // matches them to networks. f has to return a value that try_new accepts.
    auto c = neat.ask();
    std::vector<Fitness> out;
    for (const Network& n : c) out.push_back(*Fitness::try_new(f(n)));
    return out;
}

// One full round of ask and tell. It fails the test when the results are refused.
void generation(Neat& neat, const std::function<double(const Network&)>& f) {
    auto results = score(neat, f);
    ASSERT_TRUE(neat.tell(results).has_value());
}

double weight_sum(const Network& n) {
    double s = 0.0;
    // Disabled connections add nothing, and the absolute value keeps the sum at 0 or above, so it
    // can also serve as a raw sharing score.
    for (const auto& c : n.connections) s += c.enabled ? std::fabs(c.weight) : 0.0;
    return s;
}

TEST(NeatBuilder, RefusesSettingsInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        // Each case makes its builder on demand. The setters accept bad values without complaint,
        // and build is where they are refused.
        std::function<NeatBuilder()> make;
        const char* message;
    };
    // Where two settings are bad, the message shows which check comes first: structural mutation
    // before reproduction, and stagnation before sharing, whatever the order of the calls.
    // 16777217 is 2^24 + 1, one above the limit.
    const Case cases[] = {
        {[] { return NeatBuilder(0, 1); }, "invalid setting `neat`: inputs and outputs must be 1 to 2^24, got 0 and 1"},
        {[] { return NeatBuilder(2, 16777217); },
         "invalid setting `neat`: inputs and outputs must be 1 to 2^24, got 2 and 16777217"},
        {[] { return std::move(NeatBuilder(2, 1).population_size(0)); },
         "invalid setting `population_size`: must be 1 to 2^24, got 0"},
        {[] { return std::move(NeatBuilder(2, 1).compatibility(-0.5, 1, 0.4, 3)); },
         "invalid setting `compatibility`: the coefficients must be at least 0 and the threshold positive, all "
         "finite, got -0.5, 1, 0.4 and 3"},
        {[=] { return std::move(NeatBuilder(2, 1).compatibility(1, inf, 0.4, 3)); },
         "invalid setting `compatibility`: the coefficients must be at least 0 and the threshold positive, all "
         "finite, got 1, inf, 0.4 and 3"},
        {[] { return std::move(NeatBuilder(2, 1).compatibility(1, 1, 0.4, 0)); },
         "invalid setting `compatibility`: the coefficients must be at least 0 and the threshold positive, all "
         "finite, got 1, 1, 0.4 and 0"},
        {[=] { return std::move(NeatBuilder(2, 1).weight_mutation(0.5, nan)); },
         "invalid setting `weight_mutation`: a probability must be in [0, 1], got NaN"},
        {[] { return std::move(NeatBuilder(2, 1).structural_mutation(1.5, 0).reproduction(2, 0, 0)); },
         "invalid setting `structural_mutation`: a probability must be in [0, 1], got 1.5"},
        {[] { return std::move(NeatBuilder(2, 1).reproduction(0, 0, -0.1)); },
         "invalid setting `reproduction`: a probability must be in [0, 1], got -0.1"},
        {[] { return std::move(NeatBuilder(2, 1).weight_deviations(1, 0)); },
         "invalid setting `weight_deviations`: must be positive and finite, got 0"},
        {[] { return std::move(NeatBuilder(2, 1).selection(5, 0)); },
         "invalid setting `selection`: the survival fraction must be in (0, 1], got 0"},
        {[] { return std::move(NeatBuilder(2, 1).selection(5, 1.5)); },
         "invalid setting `selection`: the survival fraction must be in (0, 1], got 1.5"},
        {[] { return std::move(NeatBuilder(2, 1).stagnation(0)); }, "invalid setting `stagnation`: must be at least 1"},
        {[] {
             return std::move(
                 NeatBuilder(2, 1).sharing(Sharing::Raw).objective(fitness::Objective::Minimize).stagnation(0));
         },
         "invalid setting `stagnation`: must be at least 1"},
        {[] { return std::move(NeatBuilder(2, 1).sharing(Sharing::Raw).objective(fitness::Objective::Minimize)); },
         "invalid setting `sharing`: raw fitness sharing needs maximization"},
    };
    for (const auto& c : cases) {
        auto r = c.make().build();
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
    // Edges that build.
    EXPECT_TRUE(NeatBuilder(16777216, 1).population_size(1).initial(Initial::Unconnected).seed(1).build());
    // -0.0 counts as at least 0, and a survival fraction of 1 is still allowed, while the
    // threshold has to be above 0.
    EXPECT_TRUE(NeatBuilder(2, 1).compatibility(-0.0, 0, 0, 1).selection(0, 1.0).seed(1).build());
    // Raw sharing builds without naming an objective, so the default one is maximization.
    EXPECT_TRUE(NeatBuilder(2, 1).sharing(Sharing::Raw).seed(1).build());
}

TEST(NeatInitial, FullyConnectedAndUnconnectedPopulations) {
    auto neat = build(std::move(NeatBuilder(2, 1).population_size(4).seed(7)));
    ASSERT_EQ(neat.population().size(), 4u);
    for (const auto& m : neat.population().individuals) {
        const auto& n = m.genome();
        // Two inputs with ids 0 and 1, the bias with id 2 and the output with id 3.
        ASSERT_EQ(n.nodes.size(), 4u);
        EXPECT_EQ(n.nodes[2].kind, NodeKind::Bias);
        EXPECT_EQ(n.nodes[3].activation, nn::Activation::SteepSigmoid);
        ASSERT_EQ(n.connections.size(), 3u);
        // The bias is connected like an input. Each source i has innovation i and leads to output
        // 3.
        for (std::uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(n.connections[i].innovation, i);
            EXPECT_EQ(n.connections[i].from, i);
            EXPECT_EQ(n.connections[i].to, 3u);
        }
        // Fitness stays empty until the first tell.
        EXPECT_FALSE(m.fitness.has_value());
    }
    // The networks share their structure and differ in their random weights.
    EXPECT_NE(neat.population().individuals[0].genome(), neat.population().individuals[1].genome());
    // The counters stand just past the numbers in use: innovations 0 to 2 and nodes 0 to 3.
    EXPECT_EQ(neat.registry().next_innovation, 3u);
    EXPECT_EQ(neat.registry().next_node, 4u);

    auto bare = build(std::move(NeatBuilder(2, 1).population_size(3).initial(Initial::Unconnected).seed(7)));
    for (const auto& m : bare.population().individuals) EXPECT_TRUE(m.genome().connections.empty());
    EXPECT_TRUE(bare.registry().connections.empty());
    // Without connections there are no weights to draw, so the stream is still at its start.
    EXPECT_EQ(bare.rng(), rng::StreamRng::seed_from_u64(7));

    // Same seed, same population; a drawn seed reproduces the run.
    auto again = build(std::move(NeatBuilder(2, 1).population_size(4).seed(7)));
    EXPECT_EQ(again.population(), neat.population());
    auto drawn = build(std::move(NeatBuilder(2, 1).population_size(4)));
    auto replay = build(std::move(NeatBuilder(2, 1).population_size(4).seed(drawn.seed())));
    // A builder without a seed picks one and remembers it. Equality covers the whole algorithm and
    // not just the population.
    EXPECT_EQ(drawn, replay);
}

TEST(NeatShares, LargestRemainder) {
    struct Case {
        std::vector<double> weights;
        std::uint64_t n;
        std::vector<std::uint64_t> counts;
    };
    // Each count is the whole part of n * weight / sum, and leftover units go to the largest
    // fractions, earlier entries first on a tie. Weights 3, 3, 2 with n = 10 give 3.75, 3.75, 2.5:
    // the whole parts make 8, and the last 2 go to the first two entries. If the sum is not
    // positive, the first entry takes all.
    const Case cases[] = {
        {{1, 1, 0}, 3, {2, 1, 0}}, {{3, 3, 2}, 10, {4, 4, 2}}, {{0, 0}, 5, {5, 0}},
        {{-1, 0.5}, 4, {4, 0}},    {{}, 4, {}},                {{1, 1, 1}, 2, {1, 1, 0}},
        {{0.2, 0.7, 0.1}, 150, {30, 105, 15}},
    };
    for (const auto& c : cases) EXPECT_EQ(largest_remainder(c.weights, c.n), c.counts);
}

Network with_genes(std::vector<std::pair<std::uint32_t, double>> genes) {
    // Node 0 is the input, 1 the bias and 2 the output. All genes join 0 to 2, since distance and
    // crossover go by innovation number and not by endpoints. The list must be in ascending order
    // of innovation.
    auto n = Network::minimal(1, 1, nn::Activation::Identity);
    for (auto [innovation, w] : genes) n.connections.push_back({innovation, 0, 2, w, true});
    return n;
}

TEST(NeatSpecies, CompatibilityDistance) {
    // In order: the factors for excess genes, for disjoint genes and for the mean weight
    // difference, then the species threshold, which plays no part in the distance.
    const Compatibility c{1.0, 2.0, 0.5, 3.0};
    // Matching 1 and 3 (weight differences 1 and 3), disjoint 2 and 4, excess 5 and 6.
    auto a = with_genes({{1, 0.0}, {2, 0.0}, {3, 1.0}, {5, 0.0}, {6, 0.0}});
    auto b = with_genes({{1, 1.0}, {3, -2.0}, {4, 0.0}});
    // Two disjoint genes at 2 each, two excess genes at 1 each and half the mean difference (1 +
    // 3) / 2 make 4 + 2 + 1 = 7. The divisor is 1 for such small networks.
    EXPECT_EQ(distance(a, b, c), (2.0 * 2 / 1 + 1.0 * 2 / 1) + 0.5 * 2.0);
    EXPECT_EQ(distance(b, a, c), distance(a, b, c));
    EXPECT_EQ(distance(a, a, c), 0.0);
    auto empty = with_genes({});
    // Against a network without genes all three are excess. With no matching gene, the weight term
    // is 0 instead of a division by zero.
    EXPECT_EQ(distance(empty, b, c), 3.0);
    EXPECT_EQ(distance(empty, empty, c), 0.0);
    // Normalised only from 20 genes on.
    std::vector<std::pair<std::uint32_t, double>> g19, g20;
    for (std::uint32_t i = 0; i < 19; ++i) g19.push_back({i, 0.0});
    g20 = g19;
    g20.push_back({19, 0.0});
    // 19 excess genes are divided by 1, while 20 are divided by 20. The distance drops from 19 to
    // 1 at that size.
    EXPECT_EQ(distance(with_genes(g19), empty, c), 19.0);
    EXPECT_EQ(distance(with_genes(g20), empty, c), 1.0);
}

TEST(NeatMutation, AddNodeUsesTheRegistry) {
    auto neat = build(std::move(NeatBuilder(2, 1).population_size(2).seed(3)));
    Network net = neat.population().individuals[0].genome();
    // Keep only innovation 0 enabled so the split is known.
    net.connections[1].enabled = net.connections[2].enabled = false;
    const double old = net.connections[0].weight;
    // Copied before the split, so that both networks can split the same connection.
    Network other = net;
    neat.add_node(net);
    ASSERT_EQ(net.nodes.size(), 5u);
    EXPECT_EQ(net.nodes[4], (network::NodeGene{4, NodeKind::Hidden, nn::Activation::SteepSigmoid}));
    EXPECT_FALSE(net.connections[0].enabled);
    ASSERT_EQ(net.connections.size(), 5u);
    // The incoming half gets weight 1 and the outgoing half the old weight. The new numbers 3 and
    // 4 follow the three initial innovations.
    EXPECT_EQ(net.connections[3], (ConnectionGene{3, 0, 4, 1.0, true}));
    EXPECT_EQ(net.connections[4], (ConnectionGene{4, 4, 3, old, true}));
    // Another network making the same split gets the same numbers.
    neat.add_node(other);
    // The registry finds the earlier split of innovation 0 and gives out its node and innovations
    // again, so the two networks stay comparable gene by gene.
    EXPECT_EQ(other.nodes[4].id, 4u);
    EXPECT_EQ(other.connections[4].innovation, 4u);
    // Splitting it again (re-enabled) gives the node of split count 1.
    net.connections[0].enabled = true;
    // With the two halves switched off, connection 0 is once more the only one that can be split.
    net.connections[3].enabled = net.connections[4].enabled = false;
    neat.add_node(net);
    EXPECT_TRUE(net.has_node(5));
    // The key is the split innovation and how many times this network has split it before. Without
    // the second part, the network would receive node 4 twice.
    EXPECT_EQ(neat.registry().nodes.at({0, 1}), 5u);
    // Nothing enabled: nothing changes and nothing is drawn.
    auto before = neat.rng();
    Network off = Network::minimal(2, 1, nn::Activation::Identity);
    neat.add_node(off);
    EXPECT_EQ(off, Network::minimal(2, 1, nn::Activation::Identity));
    // The stream is untouched because the search for an enabled connection ends before anything is
    // drawn.
    EXPECT_EQ(neat.rng(), before);
}

TEST(NeatMutation, FeedForwardConnectionsNeverCloseACycle) {
    auto neat = build(std::move(NeatBuilder(2, 1).population_size(1).seed(5)));
    Network full = neat.population().individuals[0].genome();
    Network copy = full;
    neat.add_connection(copy);
    EXPECT_EQ(copy, full);  // every pair exists or is the output's self-loop

    // High structural rates and an empty start make the network grow quickly, giving many chances
    // to close a cycle.
    auto mutator = build(std::move(NeatBuilder(3, 2)
                                       .population_size(1)
                                       .structural_mutation(0.5, 0.9)
                                       .seed(11)
                                       .initial(Initial::Unconnected)));
    Network net = mutator.population().individuals[0].genome();
    for (int k = 0; k < 300; ++k) {
        mutator.mutate(net);
        // A network has a feed-forward order exactly when it has no cycle, so this checks each
        // mutation as it happens.
        ASSERT_TRUE(net.feed_forward().has_value()) << k;
        // Nodes stay sorted by id and connections strictly by innovation. Comparing two networks
        // gene by gene relies on that order.
        ASSERT_TRUE(std::is_sorted(net.nodes.begin(), net.nodes.end(),
                                   [](auto& a, auto& b) { return a.id < b.id; }));
        for (std::size_t i = 1; i < net.connections.size(); ++i)
            ASSERT_LT(net.connections[i - 1].innovation, net.connections[i].innovation);
        for (const auto& c : net.connections) {
            // The registry is the one source of numbers: a pair of endpoints has the same
            // innovation in each network that uses it.
            ASSERT_EQ(mutator.registry().connections.at({c.from, c.to}), c.innovation);
            ASSERT_NE(net.node_position(c.to), std::nullopt);
        }
    }
    // Shows that nodes were really added, so the checks above did not pass on a network that never
    // grew.
    EXPECT_GT(net.hidden_count(), 0u);

    auto loose = build(std::move(NeatBuilder(1, 1)
                                     .population_size(1)
                                     .structural_mutation(0.3, 1.0)
                                     .feed_forward(false)
                                     .seed(2)
                                     .initial(Initial::Unconnected)));
    Network rec = loose.population().individuals[0].genome();
    bool cyclic = false;
    // Stops at the first cycle. 200 mutations are the limit, not the expected number.
    for (int k = 0; k < 200 && !cyclic; ++k) {
        loose.mutate(rec);
        cyclic = !rec.feed_forward().has_value();
    }
    EXPECT_TRUE(cyclic);
}

TEST(NeatMutation, ZeroProbabilitiesStillDrawThreeTimes) {
    auto neat = build(std::move(
        NeatBuilder(2, 1).population_size(1).seed(9).structural_mutation(0, 0).weight_mutation(0, 0)));
    Network net = neat.population().individuals[0].genome();
    const Network before = net;
    auto expected = neat.rng();
    // The mutation decisions use up their draws even when their probability is 0, three in all for
    // this network.
    for (int i = 0; i < 3; ++i) expected.next_u64();
    neat.mutate(net);
    EXPECT_EQ(net, before);
    EXPECT_EQ(neat.rng(), expected);
}

TEST(NeatContract, OutOfTurnCallsAndCounts) {
    auto neat = build(std::move(NeatBuilder(2, 1).population_size(5).seed(1)));
    EXPECT_EQ(neat.tell({}).error().message(), "`tell` was called without a preceding `ask`");
    // Before the first tell there is nothing to evaluate again, so the call succeeds and leaves
    // nothing pending.
    EXPECT_TRUE(neat.reevaluate().has_value());
    EXPECT_FALSE(neat.reevaluation_pending());

    auto first = neat.ask();
    EXPECT_EQ(first.size(), 5u);
    const auto rng = neat.rng();
    // A repeated ask hands out the same candidates and draws nothing. Otherwise asking twice would
    // change the run.
    auto second = neat.ask();
    EXPECT_EQ(std::vector(second.indices().begin(), second.indices().end()),
              std::vector(first.indices().begin(), first.indices().end()));
    EXPECT_EQ(neat.rng(), rng);
    EXPECT_EQ(neat.reevaluate().error().message(),
              "a re-evaluation can only start after a `tell` and before the next `ask`");

    // Too few and too many results are both refused without ending the wait, so the tell of five
    // below still belongs to the same ask.
    std::vector<Fitness> four(4, *Fitness::try_new(1.0)), six(6, *Fitness::try_new(1.0));
    EXPECT_EQ(neat.tell(four).error().message(), "expected 5 fitness values, got 4");
    EXPECT_EQ(neat.tell(six).error().message(), "expected 5 fitness values, got 6");
    std::vector<Fitness> five;
    for (int i = 0; i < 5; ++i) five.push_back(*Fitness::try_new(i));
    ASSERT_TRUE(neat.tell(five).has_value());
    EXPECT_EQ(neat.tell(five).error().message(), "`tell` was called without a preceding `ask`");
    // The first tell completes generation 0. The refused calls added nothing to the evaluations
    // either.
    EXPECT_EQ(neat.generation(), 0u);
    EXPECT_EQ(neat.evaluations(), 5u);
    EXPECT_TRUE(neat.discarded().empty());
    ASSERT_NE(neat.best(), nullptr);
    EXPECT_EQ(neat.best()->fitness->value(), 4.0);
    for (const auto& m : neat.population().individuals) EXPECT_TRUE(m.fitness.has_value());

    // A re-evaluation hands out everything and does not advance the generation.
    generation(neat, [](const Network&) { return 1.0; });
    EXPECT_EQ(neat.generation(), 1u);
    ASSERT_TRUE(neat.reevaluate().has_value());
    auto all = neat.ask();
    // All five are handed out although each already has a fitness; a normal ask leaves those out.
    EXPECT_EQ(all.size(), 5u);
    std::vector<Fitness> low(5, *Fitness::try_new(-3.0));
    ASSERT_TRUE(neat.tell(low).has_value());
    EXPECT_EQ(neat.generation(), 1u);
    // The best is taken from the new results, although higher scores were told earlier. Keeping
    // the old one would mix scores from two evaluations.
    EXPECT_EQ(neat.best()->fitness->value(), -3.0);
    // The species' records are rebuilt in the same way, so each counts as improved in the current
    // generation, 1.
    for (const auto& s : neat.species()) EXPECT_EQ(s.improved, 1u);
}

TEST(NeatSpecies, FirstTellOfAnUnconnectedPopulation) {
    auto neat = build(std::move(NeatBuilder(2, 1).population_size(6).initial(Initial::Unconnected).seed(4)));
    auto c = neat.ask();
    std::vector<Fitness> r;
    // The third candidate stands out with 5, so the best fitness of the species can be told from
    // the others.
    for (std::size_t i = 0; i < c.size(); ++i) r.push_back(*Fitness::try_new(i == 2 ? 5.0 : 1.0));
    auto before = neat.rng();
    ASSERT_TRUE(neat.tell(r).has_value());
    // Networks without connections are all at distance 0 from each other, so one species takes all
    // six.
    ASSERT_EQ(neat.species().size(), 1u);
    const auto& s = neat.species()[0];
    EXPECT_EQ(s.id, 0u);
    EXPECT_EQ(s.members.size(), 6u);
    EXPECT_EQ(s.created, 0u);
    EXPECT_EQ(s.improved, 0u);
    EXPECT_EQ(s.best_fitness->value(), 5.0);
    before.index(6);  // the one draw of tell: the new representative
    EXPECT_EQ(neat.rng(), before);
}

TEST(NeatSpecies, ThresholdIsStrict) {
    // Two initial networks differ only in weights; a threshold equal to their
    // distance is not close enough, the next double above it is.
    auto probe = build(std::move(NeatBuilder(1, 1).population_size(2).seed(6)));
    // Just the weight factor is set, so the distance is the mean weight difference alone.
    const Compatibility unit{0, 0, 1, 1};
    const double d = distance(probe.population().individuals[1].genome(),
                              probe.population().individuals[0].genome(), unit);
    // At a distance of 0 the next test value would no longer separate the two cases.
    ASSERT_GT(d, 0.0);
    for (auto [threshold, species] : {std::pair{d, 2u}, std::pair{std::nextafter(d, 10.0), 1u}}) {
        // The same seed and size create the same two networks as the probe, so the measured
        // distance applies to them as well.
        auto neat = build(std::move(NeatBuilder(1, 1).population_size(2).compatibility(0, 0, 1, threshold).seed(6)));
        generation(neat, [](const Network&) { return 1.0; });
        EXPECT_EQ(neat.species().size(), species);
        // Species ids count up from 0, so the next free id equals the number of species made so
        // far.
        EXPECT_EQ(neat.next_species(), species);
    }
}

TEST(NeatRawSharing, RefusedResultsLeaveTheAlgorithmWaiting) {
    auto neat = build(std::move(NeatBuilder(2, 1).population_size(3).sharing(Sharing::Raw).seed(8)));
    neat.ask();
    const auto snapshot = compact::encode(neat);
    std::vector<Fitness> bad = {*Fitness::try_new(1.0), *Fitness::try_new(-1.0), *Fitness::try_new(2.0)};
    EXPECT_EQ(neat.tell(bad).error().message(),
              "invalid fitness: raw fitness sharing needs valid, feasible and non-negative scores");
    // The encoded state is the same byte for byte, so the refusal left no trace, not even for the
    // valid first result.
    EXPECT_EQ(compact::encode(neat), snapshot);
    // The values are all non-negative here, but one has a violation of 0.5, and that alone is
    // reason to refuse.
    std::vector<Fitness> infeasible = {*Fitness::try_new(1.0), *Fitness::try_constrained(1.0, 0.5),
                                       *Fitness::try_new(2.0)};
    EXPECT_FALSE(neat.tell(infeasible).has_value());
    std::vector<Fitness> good = {*Fitness::try_new(1.0), *Fitness::try_new(0.0), *Fitness::try_new(2.0)};
    // No new ask is needed, because the candidates are still out.
    EXPECT_TRUE(neat.tell(good).has_value());
    auto shares = *neat.shared_values();
    EXPECT_EQ(shares, (std::vector<double>{1.0, 0.0, 2.0}));
}

TEST(NeatShares, NormalizedShares) {
    auto neat = build(std::move(NeatBuilder(1, 1).population_size(4).objective(fitness::Objective::Minimize).seed(2)));
    neat.ask();
    // One usable but poor value, an invalid one, the best usable one, and a low value that breaks
    // a constraint.
    std::vector<Fitness> r = {*Fitness::try_new(3.0), Fitness::invalid(), *Fitness::try_new(1.0),
                              *Fitness::try_constrained(0.0, 1.0)};
    ASSERT_TRUE(neat.tell(r).has_value());
    // The usable values 3 and 1 are scaled to run from 0 for the worst to 1 for the best. The
    // invalid and the infeasible result get 0, even though 0.0 would be the lowest value.
    EXPECT_EQ(*neat.shared_values(), (std::vector<double>{0.0, 0.0, 1.0, 0.0}));
    // The best ignores a NaN and ranks the violation first.
    EXPECT_EQ(neat.best()->fitness->value(), 1.0);
}

TEST(NeatBreeding, CountsAndChampions) {
    auto neat = build(std::move(NeatBuilder(2, 1).population_size(20).seed(12)));
    generation(neat, [](const Network& n) { return weight_sum(n); });
    // Species and counts are taken before the ask, because the ask breeds the next population and
    // replaces the current one.
    const auto species = std::vector<Species>(neat.species().begin(), neat.species().end());
    const auto counts = neat.offspring_counts();
    std::uint64_t total = 0;
    for (auto c : counts) total += c;
    EXPECT_EQ(total, 20u);
    auto c = neat.ask();
    EXPECT_EQ(neat.population().size(), 20u);
    // Champions of large species keep their fitness and are not handed out again.
    std::size_t kept = 0;
    // Children start without a fitness. A network that has one after the ask is a champion carried
    // over unchanged.
    for (const auto& m : neat.population().individuals) kept += m.fitness ? 1 : 0;
    std::size_t expected = 0;
    // A champion is kept for each species with more than five members that is also due at least
    // one offspring.
    for (std::size_t i = 0; i < species.size(); ++i) expected += (counts[i] > 0 && species[i].members.size() > 5);
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(c.size(), 20u - kept);
}

TEST(NeatBreeding, StagnantSpeciesGetNothingUnlessTheyHoldTheBest) {
    // One generation without improvement is enough to stagnate, and the low threshold of 0.8
    // splits the population into several species.
    auto neat = build(std::move(
        NeatBuilder(2, 1).population_size(30).stagnation(1).compatibility(1, 1, 0.4, 0.8).seed(17)));
    for (int g = 0; g < 4; ++g) {
        // A constant score never improves on itself, so a species counts as improved only in the
        // generation in which it appears.
        generation(neat, [](const Network&) { return 1.0; });
        const auto best = *neat.population().best_index(neat.objective());
        const auto counts = neat.offspring_counts();
        bool some_alive = false;
        for (std::size_t i = 0; i < counts.size(); ++i) {
            const auto& s = neat.species()[i];
            const bool holds_best = std::find(s.members.begin(), s.members.end(), best) != s.members.end();
            // Spelled out for a limit of 1: a species improved in generation 2 is alive in
            // generation 2, and in generation 3 it survives only if it holds the best network.
            const bool alive = holds_best || neat.generation() - s.improved < 1;
            some_alive = some_alive || alive;
            // Nothing is claimed about living species, since rounding may leave a small one
            // without offspring too.
            if (!alive) {
                EXPECT_EQ(counts[i], 0u) << "species " << s.id;
            }
        }
        EXPECT_TRUE(some_alive);
    }
    EXPECT_GT(neat.species().size(), 1u);
}

TEST(NeatBreeding, CrossoverTakesStructureFromTheFitter) {
    // The last probability is 1, so a gene that is disabled in either parent is surely disabled in
    // the child.
    auto neat = build(std::move(NeatBuilder(1, 1).population_size(1).seed(1).reproduction(0, 0, 1.0)));
    // The first argument of crossover is the fitter parent. The genes share innovations 0 and 5; 2
    // is found just here, and 1 and 7 just in the other.
    auto f = with_genes({{0, 1.0}, {2, 2.0}, {5, 3.0}});
    auto o = with_genes({{0, -1.0}, {1, 9.0}, {5, -3.0}, {7, 9.0}});
    o.connections[2].enabled = false;
    // The weight of a shared gene is drawn from either parent, so several children are made to see
    // both outcomes accepted.
    for (int k = 0; k < 10; ++k) {
        auto child = neat.crossover(f, o);
        // Innovations 0, 2 and 5 remain. Genes that exist only in the less fit parent are dropped,
        // whatever their weight.
        ASSERT_EQ(child.connections.size(), 3u);
        EXPECT_EQ(child.connections[1], f.connections[1]);
        EXPECT_TRUE(child.connections[0].weight == 1.0 || child.connections[0].weight == -1.0);
        EXPECT_FALSE(child.connections[2].enabled);  // disabled in a parent, with certainty here
    }
}

TEST(NeatCheckpoint, RestoredRunContinuesIdentically) {
    // Rewards large weights and added nodes, so structure is likely to spread. It is never
    // negative, which raw sharing below requires.
    auto fit = [](const Network& n) { return weight_sum(n) + static_cast<double>(n.nodes.size()); };
    auto neat = build(std::move(NeatBuilder(2, 2).population_size(30).structural_mutation(0.2, 0.3).seed(21)));
    for (int g = 0; g < 5; ++g) generation(neat, fit);
    neat.ask();  // stored with candidates out
    const auto bytes = compact::encode(neat);
    auto restored = compact::decode_with_rest<Neat>(bytes);
    ASSERT_TRUE(restored.has_value());
    // Nothing may be left over, or the decoder would have read less than the encoder wrote.
    EXPECT_TRUE(restored->rest.empty());
    Neat copy = std::move(restored->value);
    EXPECT_EQ(copy, neat);
    // The next ask inside generation hands out the stored candidates again, in both runs. Five
    // rounds then make any difference in the stream or the registry show up.
    for (int g = 0; g < 5; ++g) {
        generation(neat, fit);
        generation(copy, fit);
    }
    EXPECT_EQ(compact::encode(copy), compact::encode(neat));
    // Two inputs, the bias and two outputs use the ids 0 to 4. A next id above 5 proves that nodes
    // were added and that the registry had something to store.
    EXPECT_GT(neat.registry().next_node, 5u);

    // Raw sharing stores with children out (no fitness yet) as well as between generations.
    auto raw = build(std::move(NeatBuilder(2, 1).population_size(10).sharing(Sharing::Raw).seed(3)));
    for (int g = 0; g < 3; ++g) {
        // Here each network has a fitness. After the ask that follows, the children have none, and
        // the raw sharing check on reading must accept that as well.
        generation(raw, fit);
        EXPECT_TRUE(compact::decode_with_rest<Neat>(compact::encode(raw)).has_value());
        raw.ask();
        EXPECT_TRUE(compact::decode_with_rest<Neat>(compact::encode(raw)).has_value());
    }

    // Every truncation is refused.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 7)
        EXPECT_FALSE(compact::decode_with_rest<Neat>(std::span(bytes).first(cut)).has_value()) << cut;
}

TEST(NeatCheckpoint, RefusesPendingIndicesOutsideThePopulation) {
    auto neat = build(std::move(NeatBuilder(2, 1).population_size(3).seed(4)));
    neat.ask();
    auto bytes = compact::encode(neat);
    // The tail: pending [3: 0 1 2], flags 0 1 0, generation, evaluations, no best, last improvement.
    const std::vector<std::uint8_t> tail = {3, 0, 1, 2, 0, 1, 0, 0, 0, 0, 0};
    // Guards the byte positions used below. Counted from the end, the last pending index is at 8
    // and the asked flag at 6.
    ASSERT_TRUE(std::equal(tail.begin(), tail.end(), bytes.end() - 11));
    EXPECT_TRUE(compact::decode_with_rest<Neat>(bytes).has_value());
    // Index 3 is one past the end of a population of 3. Reading it back unchecked would let tell
    // write outside the population.
    bytes[bytes.size() - 8] = 3;
    EXPECT_EQ(compact::decode_with_rest<Neat>(bytes).error(), compact::ReadError::Rejected);
    // Put back first, so that the flag is the only thing wrong in the next attempt.
    bytes[bytes.size() - 8] = 2;
    bytes[bytes.size() - 6] = 2;  // the asked flag
    EXPECT_EQ(compact::decode_with_rest<Neat>(bytes).error(), compact::ReadError::BadBool);
}

// XOR under the engine: 4 minus the squared error over the four cases.
struct Xor : engine::FitnessFunction<Network, double> {
    double evaluate(const Network& n) const override {
        auto ff = n.feed_forward();
        // A network with a cycle cannot be run forwards. It gets 0, the lowest score possible
        // while outputs stay between 0 and 1.
        if (!ff) return 0.0;
        double error = 0.0;
        // Two inputs and then the wanted output. Only the first two go into the network.
        const double cases[4][3] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
        for (const auto& c : cases) {
            double out[1];
            ff->activate(std::span<const double>(c, 2), out);
            error += (out[0] - c[2]) * (out[0] - c[2]);
        }
        // An output of 0.5 in all four cases has an error of 4 * 0.25 = 1 and scores 3, while a
        // perfect network scores 4.
        return 4.0 - error;
    }
};

TEST(NeatEngine, SolvesXor) {
    for (std::uint64_t seed : {1, 2}) {
        auto neat = build(std::move(NeatBuilder(2, 1).seed(seed)));
        using engine::stop::Stop;
        // A target of 3.9 allows a total squared error of 0.1. The generation limit keeps a
        // failing run from going on without end.
        auto out = engine::Engine(std::move(neat), Xor{})
                       .stop_when(Stop::any({Stop::target(3.9), Stop::generations(300)}))
                       .run();
        ASSERT_TRUE(out.has_value()) << out.error().message();
        // The run has to stop because of the target; reaching generation 300 would also end it,
        // but without a solution.
        EXPECT_EQ(out->reason, engine::stop::kTarget) << "seed " << seed << " after " << out->generation;
        EXPECT_GE(out->best.fitness->value(), 3.9);
    }
}

}  // namespace
}  // namespace varnexis::neat
