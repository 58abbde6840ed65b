/*
 * Pins down the observable behaviour of the network genome and its activation functions: computed
 * values, default layouts, equality, and the exact bytes and text they are stored as. Most tests
 * build a small genome with `minimal` or `fully_connected`, sometimes alter its public vectors,
 * then send it through one output path and compare with literals. The reading tests go the other
 * way and check that damaged or shortened input yields an error value rather than a genome.
 * Bitwise equality of weights underlies the round trips, so a lost zero sign fails them. Changing
 * an expected literal here means changing the stored form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "compact.hpp"
#include "math.hpp"
#include "neat/network.hpp"
#include "nn.hpp"

namespace varnexis::neat::network {
namespace {

using nn::Activation;

TEST(Activation, ValuesAtChosenPoints) {
    for (auto a : {Activation::Identity, Activation::Tanh, Activation::Relu})
        EXPECT_EQ(nn::activate(a, 0.0), 0.0) << nn::name(a);
    // At 0 both sigmoids compute 1 / (1 + 1), which is exactly 0.5, so exact comparison is fine.
    EXPECT_EQ(nn::activate(Activation::Sigmoid, 0.0), 0.5);
    EXPECT_EQ(nn::activate(Activation::SteepSigmoid, 0.0), 0.5);
    EXPECT_EQ(nn::activate(Activation::Relu, -3.0), 0.0);
    // Since -0.0 == 0.0, an equality check could not tell whether the sign survived; only the sign
    // bit shows it.
    EXPECT_TRUE(std::signbit(nn::activate(Activation::Relu, -0.0)));
    EXPECT_TRUE(std::isnan(nn::activate(Activation::Relu, std::nan(""))));
    EXPECT_EQ(nn::activate(Activation::Relu, 2.5), 2.5);
    // The steep sigmoid multiplies by -4.9 before the exponential.
    EXPECT_EQ(nn::activate(Activation::SteepSigmoid, 1.0), 1.0 / (math::exp(1.0 * -4.9) + 1.0));
    EXPECT_EQ(nn::activate(Activation::Sigmoid, 2.0), 1.0 / (math::exp(-2.0) + 1.0));
    EXPECT_EQ(nn::activate(Activation::Tanh, 0.5), math::tanh(0.5));
    // exp(1000) overflows to infinity, and 1 / (infinity + 1) is exactly 0 rather than NaN.
    EXPECT_EQ(nn::activate(Activation::Sigmoid, -1000.0), 0.0);
}

TEST(Activation, StoredCodes) {
    compact::Writer w;
    nn::write_activation(w, Activation::SteepSigmoid);
    EXPECT_EQ(w.bytes(), std::vector<std::uint8_t>{4});
    // 4 is the highest activation code, so 5 is the first value the reader must refuse.
    std::vector<std::uint8_t> bad{5};
    compact::Reader r(bad);
    EXPECT_FALSE(nn::read_activation(r).has_value());
    EXPECT_EQ(nn::activation_named("Sigmoid"), Activation::Sigmoid);
    // Lookup by name is case-sensitive.
    EXPECT_FALSE(nn::activation_named("sigmoid").has_value());
}

TEST(NetworkGenome, MinimalAndFullyConnectedLayouts) {
    // Ids run through the inputs, then the bias, then the outputs: 0 to 2, 3 and 4 here, so 3 + 1
    // + 1 = 5 nodes. Only the output takes the requested activation.
    auto m = Network::minimal(3, 1, Activation::Tanh);
    ASSERT_EQ(m.nodes.size(), 5u);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(m.nodes[i], (NodeGene{i, NodeKind::Input, Activation::Identity}));
    EXPECT_EQ(m.nodes[3], (NodeGene{3, NodeKind::Bias, Activation::Identity}));
    EXPECT_EQ(m.nodes[4], (NodeGene{4, NodeKind::Output, Activation::Tanh}));
    EXPECT_TRUE(m.connections.empty());
    EXPECT_EQ(m.hidden_count(), 0u);

    // Two inputs and the bias feed each of two outputs, so (2 + 1) * 2 = 6 weights are needed.
    const double w[] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    auto f = Network::fully_connected(2, 2, w);
    ASSERT_EQ(f.connections.size(), 6u);
    // Weights are taken output by output: the first three go from nodes 0, 1 and 2 (the bias) into
    // node 3, the next three into node 4. Innovation numbers follow the same order.
    const std::uint32_t from[] = {0, 1, 2, 0, 1, 2}, to[] = {3, 3, 3, 4, 4, 4};
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(f.connections[i], (ConnectionGene{i, from[i], to[i], w[i], true})) << i;
    EXPECT_EQ(f.nodes[3].activation, Activation::SteepSigmoid);
    EXPECT_EQ(f.enabled_count(), 6u);
}

// Weights compare by bit pattern, not by value: 0.0 and -0.0 make different genomes, while a NaN
// weight equals its own copy, which `==` on doubles would deny.
TEST(NetworkGenome, EqualityByWeightBits) {
    const double a[] = {0.0, 1.0}, b[] = {-0.0, 1.0}, n[] = {std::nan(""), 1.0};
    EXPECT_NE(Network::fully_connected(1, 1, a), Network::fully_connected(1, 1, b));
    auto with_nan = Network::fully_connected(1, 1, n);
    EXPECT_EQ(with_nan, Network(with_nan));
}

TEST(NetworkGenome, HasherFeedWidths) {
    auto net = Network::minimal(1, 1, Activation::Identity);
    net.connections.push_back({0, 0, 2, 1.0, true});
    std::vector<std::size_t> widths;
    net.feed([&](const void*, std::size_t n) { widths.push_back(n); });
    // Two 4-byte counts, an 8-byte node count, three nodes of 4 + 8 + 8 (id, kind, activation), an
    // 8-byte connection count, then one connection of 4 + 4 + 4 + 8 + 1. Another width or order
    // would feed a hasher different bytes for the same genome.
    const std::vector<std::size_t> expected{4, 4, 8, 4, 8, 8, 4, 8, 8, 4, 8, 8, 8, 4, 4, 4, 8, 1};
    EXPECT_EQ(widths, expected);
}

TEST(NetworkGenome, CompactForm) {
    auto net = Network::minimal(1, 1, Activation::Identity);
    auto bytes = compact::encode(net);
    // Inputs, outputs and the node count 3, then an id, kind and activation byte per node, and
    // last the connection count 0.
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 1, 3, 0, 0, 0, 1, 1, 0, 2, 2, 0, 0}));

    const double w[] = {0.25, -1.5};
    auto full = Network::fully_connected(1, 1, w);
    // One disabled connection makes the round trip cover both values of the flag.
    full.connections[1].enabled = false;
    auto round = compact::decode_with_rest<Network>(compact::encode(full));
    ASSERT_TRUE(round.has_value());
    EXPECT_EQ(round->value, full);

    // A kind code above 3, an activation above 4, an enabled byte above 1, and early ends.
    auto broken = [&](std::size_t at, std::uint8_t value) {
        // Each call damages a fresh encoding, so a refusal comes from that one byte.
        auto b = compact::encode(full);
        b[at] = value;
        return !compact::decode_with_rest<Network>(b).has_value();
    };
    // Offsets: three leading bytes, so node 0 has its id at 3, kind at 4 and activation at 5.
    // Three nodes end at 11, the connection count is at 12, and connection 0 holds three ids at 13
    // to 15, its weight at 16 to 23 and its flag at 24.
    EXPECT_TRUE(broken(4, 4));   // first node's kind
    EXPECT_TRUE(broken(5, 5));   // first node's activation
    EXPECT_TRUE(broken(24, 2));  // first connection's enabled byte
    auto b = compact::encode(full);
    for (std::size_t cut = 0; cut < b.size(); ++cut)
        EXPECT_FALSE(compact::decode_with_rest<Network>(std::span(b).first(cut)).has_value()) << cut;
}

TEST(NetworkJson, WritesFieldOrderAndReadsBack) {
    // The -0.0 must keep its sign through the text, because the final comparison is by weight
    // bits.
    const double w[] = {0.5, -0.0, 1e-7, 3.0};
    auto net = Network::fully_connected(1, 2, w);
    // Id 7 sits at index 4, so the id has to be stored and read back, not derived from the
    // position.
    net.nodes.push_back({7, NodeKind::Hidden, Activation::Relu});
    net.connections[2].enabled = false;
    const auto text = net.to_json();
    EXPECT_EQ(text.substr(0, 33), R"({"inputs":1,"outputs":2,"nodes":[)");
    EXPECT_NE(text.find(R"({"id":0,"kind":"Input","activation":"Identity"})"), std::string::npos);
    EXPECT_NE(text.find(R"({"innovation":0,"from":0,"to":2,"weight":0.5,"enabled":true})"), std::string::npos);
    auto back = Network::from_json(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, net);

    // The sorted form orders keys alphabetically at each level, inside nodes and connections too.
    const auto sorted = net.to_json_sorted();
    EXPECT_EQ(sorted.substr(0, 16), R"({"connections":[)");
    EXPECT_NE(sorted.find(R"({"enabled":true,"from":0,"innovation":0,"to":2,"weight":0.5})"), std::string::npos);
    EXPECT_NE(sorted.find(R"("inputs":1,"nodes":[{"activation":"Identity","id":0,"kind":"Input"})"),
              std::string::npos);
}

TEST(NetworkJson, ArraysAndVariantObjectsAndUnknownMembers) {
    // Nodes and connections may be positional arrays or objects, a kind may be a string or a
    // one-key object holding null, unknown members are skipped, and the integer -2 is accepted as
    // a weight.
    auto n = Network::from_json(
        R"( {"extra":[1,{"a":null}],"inputs":1,"outputs":1,
            "nodes":[[0,"Input","Identity"],{"id":1,"kind":{"Bias":null},"activation":"Identity"},[2,"Output","Sigmoid"]],
            "connections":[[0,0,2,-2,false]]} )");
    ASSERT_TRUE(n.has_value()) << n.error();
    EXPECT_EQ(n->nodes[1].kind, NodeKind::Bias);
    EXPECT_EQ(n->nodes[2].activation, Activation::Sigmoid);
    EXPECT_EQ(n->connections[0], (ConnectionGene{0, 0, 2, -2.0, false}));
    // Layout is not checked on reading.
    EXPECT_TRUE(Network::from_json(R"({"inputs":5,"outputs":9,"nodes":[],"connections":[]})").has_value());
}

TEST(NetworkJson, RefusesWithMessageAndPosition) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Columns count from 1 and restart after a newline. A missing field is reported at the closing
    // brace, a bad number at its last digit: in `{"inputs":-1}` the value spans columns 11 and 12,
    // giving 12. 4294967296 is 2^32, one more than a u32 holds. Empty input reports column 0.
    const Case cases[] = {
        {"{}", "missing field `inputs` at line 1 column 2"},
        {R"({"inputs":1,"outputs":1,"nodes":[{"id":0,"kind":"input","activation":"Identity"}],"connections":[]})",
         "unknown variant `input`, expected one of `Input`, `Bias`, `Output`, `Hidden` at line 1 column 55"},
        {R"({"inputs":1,"outputs":1,"nodes":[[0,"Input","sigmoid"]],"connections":[]})",
         "unknown variant `sigmoid`, expected one of `Identity`, `Tanh`, `Sigmoid`, `Relu`, `SteepSigmoid` at "
         "line 1 column 53"},
        {R"({"inputs":1,"outputs":1,"nodes":[],"connections":[{"innovation":0,"from":0,"to":2,"weight":1}]})",
         "missing field `enabled` at line 1 column 93"},
        {R"({"inputs":1,"inputs":1})", "duplicate field `inputs` at line 1 column 21"},
        {R"([1,1,[]])", "invalid length 3, expected struct Network with 4 elements at line 1 column 8"},
        {R"({"inputs":1,"outputs":1,"nodes":[[0,"Input"]],"connections":[]})",
         "invalid length 2, expected struct NodeGene with 3 elements at line 1 column 44"},
        {R"({"inputs":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
        {R"({"inputs":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        {R"({"inputs":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 13"},
        {R"("net")", "invalid type: string \"net\", expected struct Network at line 1 column 5"},
        {R"({"inputs":1,"outputs":1,"nodes":[[0,5,"Identity"]],"connections":[]})",
         "expected value at line 1 column 37"},
        {R"({"inputs":1,"outputs":1,"nodes":[],"connections":[[0,0,2,null,true]]})",
         "invalid type: null, expected f64 at line 1 column 61"},
        {R"({"inputs":1,"outputs":1,"nodes":[],"connections":[[0,0,2,1.5,1]]})",
         "invalid type: integer `1`, expected a boolean at line 1 column 62"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"inputs\":1,\n\"outputs\":1,\"nodes\":[],\"connections\":[]} x", "trailing characters at line 2 column 42"},
    };
    for (const auto& c : cases) {
        auto r = Network::from_json(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
}

TEST(NetworkJson, EveryTruncationFailsCleanly) {
    const double w[] = {0.5, -2.25};
    auto net = Network::fully_connected(1, 1, w);
    net.nodes[2].kind = NodeKind::Output;
    // Mixes the accepted forms, with an unknown nested member, a unicode escape and an exponent,
    // so that cuts land inside many different parser states.
    const std::string text = R"({"inputs":1,"outputs":1,"nodes":[[0,{"Input":null},"Identity"],)"
                             R"({"id":1,"kind":"Bias","activation":"Identity","x":[1,{"y":"\u00e9"}]},)"
                             R"([2,"Output","SteepSigmoid"]],"connections":[[0,0,2,0.5,true],)"
                             R"({"innovation":1,"from":1,"to":2,"weight":-2.25e0,"enabled":true}]})";
    // The whole text must parse first; otherwise the failures below could have a cause other than
    // the cut.
    auto full = Network::from_json(text);
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(*full, net);
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
        auto r = Network::from_json(std::string_view(text).substr(0, cut));
        ASSERT_FALSE(r.has_value()) << cut;
        EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
    }
}

// JSON has no infinity or NaN. Writing such a weight still succeeds, as null, but reading refuses
// null for a number, so this genome cannot make the round trip.
TEST(NetworkJson, NonFiniteWeightsWriteAsNullAndDoNotReadBack) {
    const double w[] = {std::numeric_limits<double>::infinity(), 1.0};
    auto text = Network::fully_connected(1, 1, w).to_json();
    EXPECT_NE(text.find("\"weight\":null"), std::string::npos);
    auto r = Network::from_json(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().substr(0, 32), "invalid type: null, expected f64");
}

}  // namespace
}  // namespace varnexis::neat::network
