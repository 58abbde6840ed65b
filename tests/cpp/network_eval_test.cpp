/*
 * Tests that compiled neural networks give exact results, mostly by comparing doubles for equality
 * instead of within a tolerance. Small hand-built genomes fix single rules: summing order, cycles,
 * missing nodes, recurrent delay, reset. Random genomes then go through reference_compile, a slow
 * and simple compiler, and the real evaluators must match its error text, steps, incoming entries
 * and output bits. The last group does the same by hand for the layered Mlp and Elman networks and
 * checks that running any of these evaluators allocates no memory. Expected values spell out each
 * addition in the evaluator's order, because regrouping floating-point terms can change the last
 * bit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <expected>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "alloc_counter.hpp"
#include "math.hpp"
#include "neat/network.hpp"
#include "nn.hpp"
#include "problems/control.hpp"

namespace varnexis::neat::network {
namespace {

using nn::Activation;

// The expected curve of SteepSigmoid, built on the project's math::exp so that equality can be
// exact. At s = 0 it gives 1 / (1 + 1) = 0.5.
double steep(double s) { return 1.0 / (math::exp(s * -4.9) + 1.0); }

// 1 input, bias 1, output 2, plus hidden nodes with the given ids.
Network shape(std::vector<std::uint32_t> hidden, Activation out = Activation::Identity) {
    // The minimal network takes ids 0, 1 and 2, so hidden ids passed in must start at 3. It has
    // hidden nodes but the tests assign their own connections afterwards.
    auto n = Network::minimal(1, 1, out);
    for (auto id : hidden) n.insert_node({id, NodeKind::Hidden, Activation::Identity});
    return n;
}

TEST(NetworkEval, MinimalNetworksGiveTheActivationOfZero) {
    const std::pair<Activation, double> cases[] = {{Activation::SteepSigmoid, 0.5}, {Activation::Sigmoid, 0.5},
                                                   {Activation::Identity, 0.0}, {Activation::Tanh, 0.0},
                                                   {Activation::Relu, 0.0}};
    for (auto [act, expected] : cases) {
        // No connection leads to an output here, so the inputs 3 and -7 must have no effect and
        // each sum stays 0.
        auto net = Network::minimal(2, 2, act);
        auto ff = *net.feed_forward();
        auto rec = *net.recurrent();
        double in[] = {3.0, -7.0}, out[2];
        ff.activate(in, out);
        EXPECT_EQ(out[0], expected);
        EXPECT_EQ(out[1], expected);
        rec.activate(in, out);
        EXPECT_EQ(out[1], expected);
    }
}

TEST(NetworkEval, FullyConnectedSumsInOrder) {
    const double w[] = {0.3, -0.7};
    auto ff = *Network::fully_connected(1, 1, w).feed_forward();
    for (double x : {0.1, 2.0, -5.5}) {
        double in[] = {x}, out[1];
        ff.activate(in, out);
        // The input's weight comes first and the bias weight last, with the bias as a constant
        // 1.0. For x = 2 the sum is 0.6 - 0.7, about -0.1.
        EXPECT_EQ(out[0], steep((0.0 + 0.3 * x) + -0.7 * 1.0));
    }
}

TEST(NetworkEval, CyclesRefusedOnlyByFeedForward) {
    auto net = shape({3, 4});
    // Each entry holds a number, the from id, the to id, the weight and the enabled flag. Nodes 3
    // and 4 feed each other, which leaves no valid feed-forward order, while a recurrent network
    // reads earlier values and accepts it.
    net.connections = {{0, 0, 3, 1.0, true}, {1, 3, 4, 1.0, true}, {2, 4, 3, 1.0, true}, {3, 4, 2, 1.0, true}};
    const char* cycle = "invalid genome: the enabled connections form a cycle: not a feed-forward network";
    ASSERT_FALSE(net.feed_forward().has_value());
    EXPECT_EQ(net.feed_forward().error().message(), cycle);
    EXPECT_TRUE(net.recurrent().has_value());
    // Switching off 4 -> 3 opens the loop, which shows that disabled connections take no part in
    // the cycle check.
    net.connections[2].enabled = false;
    EXPECT_TRUE(net.feed_forward().has_value());

    auto self = shape({3});
    // A self-loop is the shortest cycle: node 3 would have to wait for itself.
    self.connections = {{0, 3, 3, 0.5, true}, {1, 3, 2, 1.0, true}};
    EXPECT_EQ(self.feed_forward().error().message(), cycle);
    ASSERT_TRUE(self.recurrent().has_value());
}

TEST(NetworkEval, MissingNodesNamed) {
    auto net = shape({});
    // Node 9 does not exist. Both compilers must name it, but only while the connection is
    // enabled, as the disabled case below shows.
    net.connections = {{0, 0, 2, 1.0, true}, {1, 1, 9, 1.0, true}};
    EXPECT_EQ(net.feed_forward().error().message(), "invalid genome: the network has no node 9");
    EXPECT_EQ(net.recurrent().error().message(), "invalid genome: the network has no node 9");
    net.connections[1].enabled = false;
    EXPECT_TRUE(net.feed_forward().has_value());

    auto two = Network::minimal(1, 2, Activation::Identity);
    two.nodes.pop_back();  // id inputs + 2
    EXPECT_EQ(two.feed_forward().error().message(), "invalid genome: the network has no node 3");
    auto no_bias = Network::minimal(1, 1, Activation::Identity);
    // The bias sits at position 1, after the single input. It is required even though no
    // connection uses it.
    no_bias.nodes.erase(no_bias.nodes.begin() + 1);
    EXPECT_EQ(no_bias.recurrent().error().message(), "invalid genome: the network has no node 1");
}

TEST(NetworkEval, FeedForwardThroughHiddenNodes) {
    // input -> 5 -> 4 -> output, and input -> output directly; node 4 must wait for 5.
    auto net = shape({4, 5});
    net.connections = {{0, 0, 5, 2.0, true}, {1, 5, 4, 3.0, true}, {2, 4, 2, 0.5, true}, {3, 0, 2, 1.0, true},
                       {4, 1, 4, 0.25, true}};
    auto ff = *net.feed_forward();
    double in[] = {1.5}, out[1];
    ff.activate(in, out);
    // With input 1.5, h5 is 3, h4 is 9 + 0.25 = 9.25 and the output is 4.625 + 1.5 = 6.125. Terms
    // are added in the order of the connections list, so reordering that list means reordering
    // these sums.
    const double h5 = 0.0 + 2.0 * 1.5;
    const double h4 = (0.0 + 3.0 * h5) + 0.25 * 1.0;
    EXPECT_EQ(out[0], (0.0 + 0.5 * h4) + 1.0 * 1.5);
    // A hidden node without incoming connections holds activation(0).
    auto lonely = shape({3}, Activation::Identity);
    // Position 3 is the hidden node with id 3. Its sigmoid of an empty sum is 0.5, and the weight
    // 2 turns that into the expected 1.0.
    lonely.nodes[3].activation = Activation::Sigmoid;
    lonely.connections = {{0, 3, 2, 2.0, true}};
    auto lf = *lonely.feed_forward();
    lf.activate(in, out);
    EXPECT_EQ(out[0], 1.0);
}

TEST(NetworkEval, RecurrentStepsOneConnectionPerActivationAndResets) {
    auto chain = shape({3});
    chain.connections = {{0, 0, 3, 1.0, true}, {1, 3, 2, 1.0, true}};
    auto rec = *chain.recurrent();
    double out[1];
    std::vector<double> seen;
    for (double x : {1.0, 2.0, 3.0}) {
        double in[] = {x};
        rec.activate(in, out);
        seen.push_back(out[0]);
    }
    // Every node reads what its sources held after the previous activation, while inputs are
    // fresh. The hidden node takes 1, 2, 3 and the output, one activation behind, shows 0, 1, 2.
    EXPECT_EQ(seen, (std::vector<double>{0.0, 1.0, 2.0}));

    // A self-loop reads its own previous value: an accumulator.
    auto acc = shape({3});
    acc.connections = {{0, 0, 3, 1.0, true}, {1, 3, 3, 1.0, true}, {2, 3, 2, 1.0, true}};
    auto r = *acc.recurrent();
    std::vector<double> first, again;
    for (int k = 0; k < 4; ++k) {
        double in[] = {1.0};
        r.activate(in, out);
        first.push_back(out[0]);
    }
    EXPECT_EQ(first, (std::vector<double>{0.0, 1.0, 2.0, 3.0}));
    // After four activations the hidden node holds 4, so without the reset the second run would
    // start at 4 instead of 0.
    r.reset();
    for (int k = 0; k < 4; ++k) {
        double in[] = {1.0};
        r.activate(in, out);
        again.push_back(out[0]);
    }
    EXPECT_EQ(again, first);
}

TEST(NetworkEval, LayoutBreakingGenomesStayInBounds) {
    // Fewer nodes than inputs: only the bias and the output exist.
    Network odd;
    // With three inputs the bias has id 3 and the output id 4, but these are stored at positions 0
    // and 1. Copying three inputs into two node values would overrun them. The expected 2.0 is the
    // bias value 1.0 times its weight, so no input may be left in the bias's place.
    odd.inputs = 3;
    odd.outputs = 1;
    odd.nodes = {{3, NodeKind::Bias, Activation::Identity}, {4, NodeKind::Output, Activation::Identity}};
    odd.connections = {{0, 3, 4, 2.0, true}};
    auto ff = *odd.feed_forward();
    double in[] = {1.0, 2.0, 3.0}, out[1];
    ff.activate(in, out);
    EXPECT_EQ(out[0], 2.0);
}

// The compilation in its plainest form, one pass over all the collected
// connections per node: the reference the compiled evaluators must equal
// entry for entry. (steps, incoming entries) or the error's text.
struct Reference {
    // One step per hidden or output node, in evaluation order. Its start and end mark a half-open
    // range in incoming, so a node without connections has start equal to end.
    std::vector<Step> steps;
    // Sources are positions in the nodes list, not node ids.
    std::vector<Incoming> incoming;
};

// Compiles a genome by rescanning the whole link list for each node. The order of the checks
// matters, since the caller compares error texts: connections in list order with from before to,
// then the bias, then outputs by rising id, and the cycle last.
std::expected<Reference, std::string> reference_compile(const Network& net, bool feed_forward) {
    struct Link {
        std::uint32_t from, to;
        double weight;
    };
    // Takes 64 bits because an output id computed from the counts can be larger than a 32-bit id
    // can hold.
    auto missing = [](std::uint64_t id) { return "invalid genome: the network has no node " + std::to_string(id); };
    std::vector<Link> links;
    for (const auto& g : net.connections) {
        if (!g.enabled) continue;
        auto from = net.node_position(g.from);
        if (!from) return std::unexpected(missing(g.from));
        auto to = net.node_position(g.to);
        if (!to) return std::unexpected(missing(g.to));
        links.push_back({static_cast<std::uint32_t>(*from), static_cast<std::uint32_t>(*to), g.weight});
    }
    if (!net.has_node(net.inputs)) return std::unexpected(missing(net.inputs));
    for (std::uint64_t k = 0; k < net.outputs; ++k) {
        // Widening before the addition keeps a large input count from wrapping round to a small id
        // that happens to exist.
        const std::uint64_t id = std::uint64_t{net.inputs} + 1 + k;
        if (id > UINT32_MAX || !net.has_node(static_cast<std::uint32_t>(id))) return std::unexpected(missing(id));
    }
    const std::size_t n = net.nodes.size();
    std::vector<std::uint32_t> order;
    if (feed_forward) {
        std::vector<std::size_t> degree(n, 0);
        // Repeated links are counted one by one, and the loop below takes them off one by one, so
        // duplicates balance out.
        for (const auto& l : links) ++degree[l.to];
        // An ordered set hands out the lowest ready position first, which makes the order unique.
        // For the genome in FeedForwardThroughHiddenNodes the positions come out as 0, 1, 4, 3, 2:
        // node 5 at position 4 runs before node 4 at position 3, and the output is last.
        std::set<std::uint32_t> ready;
        for (std::uint32_t i = 0; i < n; ++i)
            if (degree[i] == 0) ready.insert(i);
        while (!ready.empty()) {
            const std::uint32_t node = *ready.begin();
            ready.erase(ready.begin());
            order.push_back(node);
            for (const auto& l : links)
                if (l.from == node && --degree[l.to] == 0) ready.insert(l.to);
        }
        // Nodes on a cycle, and those fed by one, never reach degree 0, so a short order means a
        // cycle.
        if (order.size() < n)
            return std::unexpected("invalid genome: the enabled connections form a cycle: not a feed-forward network");
    } else {
        // Recurrent steps read only values from the previous activation, so plain position order
        // will do.
        for (std::uint32_t i = 0; i < n; ++i) order.push_back(i);
    }
    Reference r;
    for (std::uint32_t node : order) {
        const NodeKind kind = net.nodes[node].kind;
        // Inputs and the bias get their values from outside and need no step. Links into them
        // still counted in the ordering above, so they can cause a cycle error, but they add no
        // incoming entries.
        if (kind != NodeKind::Output && kind != NodeKind::Hidden) continue;
        const auto start = static_cast<std::uint32_t>(r.incoming.size());
        // Entries keep the order of the connections list, which fixes the order of the
        // floating-point additions.
        for (const auto& l : links)
            if (l.to == node) r.incoming.push_back({l.from, l.weight});
        r.steps.push_back({node, start, static_cast<std::uint32_t>(r.incoming.size()), net.nodes[node].activation});
    }
    return r;
}

// A network of random shape: hidden ids with gaps, connections between any
// two nodes (into inputs and the bias too, repeated, disabled, from and to
// missing ids now and then), acyclic by a random ranking or not at all, and
// now and then without its bias or an output.
Network random_network(std::mt19937_64& rng, std::uint32_t max_hidden) {
    // Gives 0 to n - 1, and n must not be 0.
    auto below = [&](std::uint64_t n) { return static_cast<std::uint32_t>(rng() % n); };
    const Activation kinds[] = {Activation::Identity, Activation::Tanh, Activation::Sigmoid, Activation::Relu,
                                Activation::SteepSigmoid};
    Network net = Network::minimal(1 + below(4), 1 + below(3), kinds[below(5)]);
    // One past the last output id. With 2 inputs and 1 output the fixed ids are 0 to 3, this is 4,
    // and the first hidden id falls between 5 and 7. Ids only rise from here, so appending keeps
    // the nodes sorted by id.
    std::uint32_t id = net.inputs + net.outputs + 1;
    const std::uint32_t hidden = below(max_hidden + 1);
    for (std::uint32_t k = 0; k < hidden; ++k) {
        id += 1 + below(3);
        net.nodes.push_back({id, NodeKind::Hidden, kinds[below(5)]});
    }
    for (auto& node : net.nodes)
        if (node.kind == NodeKind::Output) node.activation = kinds[below(5)];
    std::vector<std::uint32_t> rank(net.nodes.size());
    for (std::uint32_t i = 0; i < rank.size(); ++i) rank[i] = i;
    std::shuffle(rank.begin(), rank.end(), rng);
    const bool acyclic = below(4) != 0;
    // Both zeros are included because they compare equal as doubles yet differ in their bits.
    const double weights[] = {0.5, -1.25, 0.0, -0.0, 2.0, 0.1, -3.5};
    const std::uint32_t links = below(3 * static_cast<std::uint32_t>(net.nodes.size()) + 1);
    for (std::uint32_t k = 0; k < links; ++k) {
        std::uint32_t a = below(net.nodes.size()), b = below(net.nodes.size());
        // Ranks are a permutation, so they are equal only when a and b are the same node, and that
        // link is dropped. Otherwise the swap makes each link lead to a higher rank, and links
        // that always climb cannot close a loop.
        if (acyclic && rank[a] >= rank[b]) {
            if (a == b) continue;
            std::swap(a, b);
        }
        ConnectionGene g{k, net.nodes[a].id, net.nodes[b].id, weights[below(7)], below(8) != 0};
        // No node has the id one past the highest, so about one link in 200 points at nothing at
        // one end.
        if (below(200) == 0) (below(2) ? g.from : g.to) = id + 1;
        net.connections.push_back(g);
    }
    // The lost node can be of any kind, and links to it then name a missing id. The list has at
    // least three nodes here, so the random position is valid.
    if (below(50) == 0) net.nodes.erase(net.nodes.begin() + below(net.nodes.size()));
    return net;
}

// The first entry where the compiled lists differ from the reference's, if any.
std::optional<std::string> first_difference(std::span<const Step> steps, std::span<const Incoming> incoming,
                                            const Reference& r) {
    // Sizes are compared before contents so that the loops can index both lists with the same i.
    if (steps.size() != r.steps.size()) return fmt::format("{} steps, not {}", steps.size(), r.steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i].node != r.steps[i].node || steps[i].start != r.steps[i].start ||
            steps[i].end != r.steps[i].end || steps[i].activation != r.steps[i].activation)
            return fmt::format("step {}: node {} entries {}..{}, not node {} entries {}..{}", i, steps[i].node,
                               steps[i].start, steps[i].end, r.steps[i].node, r.steps[i].start, r.steps[i].end);
    if (incoming.size() != r.incoming.size())
        return fmt::format("{} incoming entries, not {}", incoming.size(), r.incoming.size());
    // Weights are compared as bits, since == would let 0.0 pass for -0.0.
    for (std::size_t i = 0; i < incoming.size(); ++i)
        if (incoming[i].source != r.incoming[i].source ||
            std::bit_cast<std::uint64_t>(incoming[i].weight) != std::bit_cast<std::uint64_t>(r.incoming[i].weight))
            return fmt::format("incoming entry {}: ({}, {}), not ({}, {})", i, incoming[i].source,
                               incoming[i].weight, r.incoming[i].source, r.incoming[i].weight);
    return std::nullopt;
}

// The per-node lists of connections give the order and the entries of the
// reference's passes over all of them, so the same outputs to the bit.
TEST(NetworkEval, CompilesAsThePlainPassesOverAllConnectionsDo) {
    // The fixed seed repeats the same generator stream on each run, so the network number in a
    // failure trace can be found again.
    std::mt19937_64 rng(20251218);
    // (networks, largest hidden count)
    const std::pair<int, std::uint32_t> sizes[] = {{3000, 4}, {1500, 40}, {40, 1500}};
    int compiled = 0, refused = 0;
    for (auto [count, max_hidden] : sizes) {
        for (int t = 0; t < count; ++t) {
            const Network net = random_network(rng, max_hidden);
            for (bool feed_forward : {true, false}) {
                SCOPED_TRACE(testing::Message() << "network " << t << " of up to " << max_hidden
                                                << " hidden nodes, feed_forward " << feed_forward);
                const auto expected = reference_compile(net, feed_forward);
                // Buffer a receives the evaluator's outputs and b those worked out from the
                // reference.
                std::vector<double> in(net.inputs), a(net.outputs), b(net.outputs);
                for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.25 * static_cast<double>(i) - 0.4;
                // A generic lambda serves the results of both feed_forward() and recurrent(). Its
                // ASSERT macros leave only the lambda, which is why the loop tests HasFailure()
                // after each call.
                auto check = [&](auto got) {
                    ASSERT_EQ(got.has_value(), expected.has_value());
                    if (!got) {
                        ASSERT_EQ(got.error().message(), expected.error());
                        ++refused;
                        return;
                    }
                    ++compiled;
                    ASSERT_EQ(first_difference(got->steps(), got->incoming(), *expected), std::nullopt);
                    ASSERT_EQ(got->values().size(), net.nodes.size());
                    // The outputs' positions, seen through an activation.
                    if (net.nodes.size() < net.inputs) return;
                    // Starts at zero like a newly compiled evaluator. Three activations in a row
                    // also check the state a recurrent network carries from one to the next.
                    std::vector<double> values(net.nodes.size(), 0.0), next(net.nodes.size(), 0.0);
                    for (int step = 0; step < 3; ++step) {
                        got->activate(in, a);
                        std::copy(in.begin(), in.end(), values.begin());
                        // Must follow the copy of the inputs. If an input node was removed, the
                        // bias moves down one position, into the range the copy has just written.
                        values[*net.node_position(net.inputs)] = 1.0;
                        for (const Step& s : expected->steps) {
                            double sum = 0.0;
                            for (std::uint32_t e = s.start; e < s.end; ++e)
                                sum = sum + expected->incoming[e].weight * values[expected->incoming[e].source];
                            (feed_forward ? values : next)[s.node] = nn::activate(s.activation, sum);
                        }
                        // Recurrent results are held in next until all steps are done, so no step
                        // sees a value from the current activation. Feed-forward steps write
                        // straight to values because later ones need them.
                        if (!feed_forward)
                            for (const Step& s : expected->steps) values[s.node] = next[s.node];
                        // Outputs are found by id, not by a fixed position, because a removed node
                        // shifts those after it. The lookup succeeds because the reference has
                        // already checked that each output exists.
                        for (std::size_t k = 0; k < b.size(); ++k)
                            b[k] = values[*net.node_position(net.inputs + 1 + static_cast<std::uint32_t>(k))];
                        // Comparing bits tells the two zeros apart and lets a NaN match an
                        // identical NaN, which == would not.
                        for (std::size_t k = 0; k < a.size(); ++k)
                            ASSERT_EQ(std::bit_cast<std::uint64_t>(a[k]), std::bit_cast<std::uint64_t>(b[k]))
                                << "output " << k << ", step " << step;
                    }
                };
                if (feed_forward)
                    check(net.feed_forward());
                else
                    check(net.recurrent());
                if (HasFailure()) return;
            }
        }
    }
    // Both outcomes are well represented.
    EXPECT_GT(compiled, 6000);
    // The 4540 networks are each compiled in two ways, giving 9080 outcomes. These floors keep a
    // change to random_network from making nearly all of them valid or nearly all refused.
    EXPECT_GT(refused, 1000);
}

// --- fixed-topology networks

TEST(FixedNetworks, DescriptionsRefused) {
    struct Case {
        std::vector<std::size_t> layers;
        const char* message;
    };
    // The fourth case shows that sizes are checked from left to right, as 16777217 is reported
    // before the later 0. In the last, 4096 * 4096 is exactly 2^24 and the biases push it over.
    const Case cases[] = {
        {{3}, "invalid setting `layers`: must have an input and an output layer, got 1 layers"},
        {{}, "invalid setting `layers`: must have an input and an output layer, got 0 layers"},
        {{2, 0, 1}, "invalid setting `layers`: must be at least 1, got 0"},
        {{2, 16777217, 0}, "invalid setting `layers`: must be at most 16777216 (2^24), got 16777217"},
        {{4096, 4096}, "invalid setting `layers`: the network must have at most 16777216 (2^24) weights"},
    };
    for (const auto& c : cases) {
        auto m = nn::Mlp::make(c.layers, Activation::Tanh);
        ASSERT_FALSE(m.has_value());
        EXPECT_EQ(m.error().message(), c.message);
    }
    // The largest size that fits: 4095 inputs plus a bias for each of 4096 neurons makes exactly
    // 2^24 weights.
    EXPECT_TRUE(nn::Mlp::make({4095, 4096}, Activation::Tanh).has_value());
    // The links from hidden values back to the hidden layer alone take 4096 * 4096 = 2^24 weights,
    // so any others exceed the limit.
    EXPECT_EQ(nn::Elman::make(1, 4096, 1, Activation::Tanh).error().message(),
              "invalid setting `layers`: the network must have at most 16777216 (2^24) weights");
    EXPECT_EQ(nn::Elman::make(0, 1, 1, Activation::Tanh).error().message(),
              "invalid setting `inputs`: must be at least 1, got 0");
    EXPECT_EQ(nn::Elman::make(5, 0, 1, Activation::Tanh).error().message(),
              "invalid setting `hidden`: must be at least 1, got 0");
    EXPECT_EQ(nn::Elman::make(5, 1, 16777217, Activation::Tanh).error().message(),
              "invalid setting `outputs`: must be at most 16777216 (2^24), got 16777217");
}

TEST(FixedNetworks, WeightCountsAndOrder) {
    auto mlp = *nn::Mlp::make({2, 3, 1}, Activation::Identity);
    // Three hidden neurons with 2 inputs and a bias, then one output with 3 hidden values and a
    // bias: 9 + 4 = 13.
    EXPECT_EQ(mlp.weight_count(), 13u);
    std::vector<double> twelve(12, 0.0);
    EXPECT_EQ(mlp.with(twelve).error().message(), "invalid genome: expected 13 weights, got 12");
    // Hidden neuron j: inputs then bias; output: hidden values then bias.
    std::vector<double> w = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    auto net = *mlp.with(w);
    double in[] = {0.5, -1.0}, out[1];
    net.forward(in, out);
    // The hidden values are 1.5, 3 and 4.5, so the output is 15 + 33 + 54 + 13 = 115. The bias is
    // added after the weighted inputs.
    const double h0 = (0.0 + 1 * 0.5 + 2 * -1.0) + 3, h1 = (0.0 + 4 * 0.5 + 5 * -1.0) + 6,
                 h2 = (0.0 + 7 * 0.5 + 8 * -1.0) + 9;
    EXPECT_EQ(out[0], (0.0 + 10 * h0 + 11 * h1 + 12 * h2) + 13);
    mlp.set_bias(false);
    // Without biases 2 * 3 + 3 * 1 = 9 weights remain.
    EXPECT_EQ(mlp.weight_count(), 9u);

    auto elman = *nn::Elman::make(2, 2, 1, Activation::Identity);
    // Each of the 2 hidden neurons has 2 inputs, 2 context values and a bias, which makes 10, and
    // the output adds 2 + 1.
    EXPECT_EQ(elman.weight_count(), 13u);

    auto one = *nn::Mlp::make({1, 1}, Activation::Tanh);
    one.set_bias(false);
    std::vector<double> single = {2.5};
    auto tiny = *one.with(single);
    double x[] = {3.0}, y[1];
    tiny.forward(x, y);
    // The result is 2.5 * 3 with no tanh applied: the activation given to make does not reach the
    // output layer, which is linear unless set_output_activation changes it.
    EXPECT_EQ(y[0], 7.5);
}

TEST(FixedNetworks, ZeroWeightsGiveTheActivationOfZero) {
    std::vector<double> zeros(13, 0.0);
    for (auto [act, expected] : {std::pair{Activation::Identity, 0.0}, std::pair{Activation::Sigmoid, 0.5},
                                 std::pair{Activation::SteepSigmoid, 0.5}, std::pair{Activation::Tanh, 0.0}}) {
        auto mlp = *nn::Mlp::make({2, 3, 1}, Activation::Tanh);
        mlp.set_output_activation(act);
        auto net = *mlp.with(zeros);
        double in[] = {1.0, 2.0}, out[1];
        net.forward(in, out);
        EXPECT_EQ(out[0], expected);
    }
}

TEST(FixedNetworks, ElmanCarriesContextUntilReset) {
    auto elman = *nn::Elman::make(2, 2, 1, Activation::Tanh);
    // Five weights per hidden neuron, in the order inputs, context, bias, then the output's two
    // hidden weights and its bias.
    std::vector<double> w = {0.5, -0.3, 0.8, 0.2, 0.1, -0.4, 0.6, -0.7, 0.9, 0.05, 1.0, -1.0, 0.3};
    auto net = *elman.with(w);
    double in[] = {1.0, 0.5}, a[1], b[1], c[1];
    net.forward(in, a);
    net.forward(in, b);
    // The inputs are the same, but the second call also sees the hidden values left by the first
    // as context.
    EXPECT_NE(a[0], b[0]);
    // The first step by hand: context 0, so only inputs and bias count.
    const double h0 = math::tanh(((0.0 + 0.5 * 1.0 + -0.3 * 0.5) + 0.8 * 0.0 + 0.2 * 0.0) + 0.1);
    const double h1 = math::tanh(((0.0 + -0.4 * 1.0 + 0.6 * 0.5) + -0.7 * 0.0 + 0.9 * 0.0) + 0.05);
    EXPECT_EQ(a[0], (0.0 + 1.0 * h0 + -1.0 * h1) + 0.3);
    net.reset();
    net.forward(in, c);
    EXPECT_EQ(c[0], a[0]);

    auto mlp = *nn::Mlp::make({2, 1}, Activation::Tanh);
    std::vector<double> mw = {0.5, 0.5, 0.5};
    // An Mlp keeps nothing between calls, so reset() must leave its result unchanged.
    auto m = *mlp.with(mw);
    m.forward(in, a);
    m.reset();
    m.forward(in, b);
    EXPECT_EQ(a[0], b[0]);
}

// The evaluators drive control tasks for 800,000 equation evaluations per
// episode; once compiled they must not touch the heap.
TEST(NetworkEval, ActivationsAndEpisodesAllocateNothing) {
    auto net = shape({3, 4});
    net.connections = {{0, 0, 3, 0.5, true}, {1, 3, 4, -1.0, true}, {2, 4, 2, 2.0, true}, {3, 1, 3, 0.1, true}};
    auto ff = *net.feed_forward();
    auto rec = *net.recurrent();
    auto mlp = *nn::Mlp::make({4, 5, 1}, Activation::Tanh);
    // One weight for each of (4 + 1) * 5 + (5 + 1) = 31 connections and biases.
    std::vector<double> w(*mlp.weight_count(), 0.01);
    auto perceptron = *mlp.with(w);
    problems::control::CartPole task;
    double in[] = {0.3}, out[1], obs[4] = {0.1, 0.2, 0.3, 0.4};
    // Read only after the networks, buffers and task exist, because building them may allocate.
    // From here on a single allocation makes the final comparison fail.
    const auto before = test_support::allocations_on_this_thread();
    for (int k = 0; k < 100; ++k) {
        ff.activate(in, out);
        rec.activate(in, out);
        perceptron.forward(obs, out);
    }
    task.run(perceptron, 500);
    EXPECT_EQ(test_support::allocations_on_this_thread(), before);
}

}  // namespace
}  // namespace varnexis::neat::network
