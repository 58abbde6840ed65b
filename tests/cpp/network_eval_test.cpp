#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alloc_counter.hpp"
#include "math.hpp"
#include "neat/network.hpp"
#include "nn.hpp"
#include "problems/control.hpp"

namespace varnexis::neat::network {
namespace {

using nn::Activation;

double steep(double s) { return 1.0 / (math::exp(s * -4.9) + 1.0); }

// 1 input, bias 1, output 2, plus hidden nodes with the given ids.
Network shape(std::vector<std::uint32_t> hidden, Activation out = Activation::Identity) {
    auto n = Network::minimal(1, 1, out);
    for (auto id : hidden) n.insert_node({id, NodeKind::Hidden, Activation::Identity});
    return n;
}

TEST(NetworkEval, MinimalNetworksGiveTheActivationOfZero) {
    const std::pair<Activation, double> cases[] = {{Activation::SteepSigmoid, 0.5}, {Activation::Sigmoid, 0.5},
                                                   {Activation::Identity, 0.0}, {Activation::Tanh, 0.0},
                                                   {Activation::Relu, 0.0}};
    for (auto [act, expected] : cases) {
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
        EXPECT_EQ(out[0], steep((0.0 + 0.3 * x) + -0.7 * 1.0));
    }
}

TEST(NetworkEval, CyclesRefusedOnlyByFeedForward) {
    auto net = shape({3, 4});
    net.connections = {{0, 0, 3, 1.0, true}, {1, 3, 4, 1.0, true}, {2, 4, 3, 1.0, true}, {3, 4, 2, 1.0, true}};
    const char* cycle = "invalid genome: the enabled connections form a cycle: not a feed-forward network";
    ASSERT_FALSE(net.feed_forward().has_value());
    EXPECT_EQ(net.feed_forward().error().message(), cycle);
    EXPECT_TRUE(net.recurrent().has_value());
    net.connections[2].enabled = false;
    EXPECT_TRUE(net.feed_forward().has_value());

    auto self = shape({3});
    self.connections = {{0, 3, 3, 0.5, true}, {1, 3, 2, 1.0, true}};
    EXPECT_EQ(self.feed_forward().error().message(), cycle);
    ASSERT_TRUE(self.recurrent().has_value());
}

TEST(NetworkEval, MissingNodesNamed) {
    auto net = shape({});
    net.connections = {{0, 0, 2, 1.0, true}, {1, 1, 9, 1.0, true}};
    EXPECT_EQ(net.feed_forward().error().message(), "invalid genome: the network has no node 9");
    EXPECT_EQ(net.recurrent().error().message(), "invalid genome: the network has no node 9");
    net.connections[1].enabled = false;
    EXPECT_TRUE(net.feed_forward().has_value());

    auto two = Network::minimal(1, 2, Activation::Identity);
    two.nodes.pop_back();  // id inputs + 2
    EXPECT_EQ(two.feed_forward().error().message(), "invalid genome: the network has no node 3");
    auto no_bias = Network::minimal(1, 1, Activation::Identity);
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
    const double h5 = 0.0 + 2.0 * 1.5;
    const double h4 = (0.0 + 3.0 * h5) + 0.25 * 1.0;
    EXPECT_EQ(out[0], (0.0 + 0.5 * h4) + 1.0 * 1.5);
    // A hidden node without incoming connections holds activation(0).
    auto lonely = shape({3}, Activation::Identity);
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
    odd.inputs = 3;
    odd.outputs = 1;
    odd.nodes = {{3, NodeKind::Bias, Activation::Identity}, {4, NodeKind::Output, Activation::Identity}};
    odd.connections = {{0, 3, 4, 2.0, true}};
    auto ff = *odd.feed_forward();
    double in[] = {1.0, 2.0, 3.0}, out[1];
    ff.activate(in, out);
    EXPECT_EQ(out[0], 2.0);
}

// --- fixed-topology networks

TEST(FixedNetworks, DescriptionsRefused) {
    struct Case {
        std::vector<std::size_t> layers;
        const char* message;
    };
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
    EXPECT_TRUE(nn::Mlp::make({4095, 4096}, Activation::Tanh).has_value());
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
    EXPECT_EQ(mlp.weight_count(), 13u);
    std::vector<double> twelve(12, 0.0);
    EXPECT_EQ(mlp.with(twelve).error().message(), "invalid genome: expected 13 weights, got 12");
    // Hidden neuron j: inputs then bias; output: hidden values then bias.
    std::vector<double> w = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    auto net = *mlp.with(w);
    double in[] = {0.5, -1.0}, out[1];
    net.forward(in, out);
    const double h0 = (0.0 + 1 * 0.5 + 2 * -1.0) + 3, h1 = (0.0 + 4 * 0.5 + 5 * -1.0) + 6,
                 h2 = (0.0 + 7 * 0.5 + 8 * -1.0) + 9;
    EXPECT_EQ(out[0], (0.0 + 10 * h0 + 11 * h1 + 12 * h2) + 13);
    mlp.set_bias(false);
    EXPECT_EQ(mlp.weight_count(), 9u);

    auto elman = *nn::Elman::make(2, 2, 1, Activation::Identity);
    EXPECT_EQ(elman.weight_count(), 13u);

    auto one = *nn::Mlp::make({1, 1}, Activation::Tanh);
    one.set_bias(false);
    std::vector<double> single = {2.5};
    auto tiny = *one.with(single);
    double x[] = {3.0}, y[1];
    tiny.forward(x, y);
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
    std::vector<double> w = {0.5, -0.3, 0.8, 0.2, 0.1, -0.4, 0.6, -0.7, 0.9, 0.05, 1.0, -1.0, 0.3};
    auto net = *elman.with(w);
    double in[] = {1.0, 0.5}, a[1], b[1], c[1];
    net.forward(in, a);
    net.forward(in, b);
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
    std::vector<double> w(*mlp.weight_count(), 0.01);
    auto perceptron = *mlp.with(w);
    problems::control::CartPole task;
    double in[] = {0.3}, out[1], obs[4] = {0.1, 0.2, 0.3, 0.4};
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
