#include "neat/network.hpp"

#include <algorithm>
#include <functional>
#include <span>

namespace varnexis::neat::network {

Network Network::minimal(std::uint32_t inputs, std::uint32_t outputs, nn::Activation activation) {
    Network n;
    n.inputs = inputs;
    n.outputs = outputs;
    n.nodes.reserve(std::size_t{inputs} + outputs + 1);
    for (std::uint32_t i = 0; i < inputs; ++i) n.nodes.push_back({i, NodeKind::Input, nn::Activation::Identity});
    n.nodes.push_back({inputs, NodeKind::Bias, nn::Activation::Identity});
    for (std::uint32_t k = 0; k < outputs; ++k) n.nodes.push_back({inputs + 1 + k, NodeKind::Output, activation});
    return n;
}

Network Network::fully_connected(std::uint32_t inputs, std::uint32_t outputs, std::span<const double> weights) {
    const std::size_t row = std::size_t{inputs} + 1;
    if (weights.size() != std::size_t{outputs} * row)
        internal_error("a weight for each input and the bias, for each output");
    Network n = minimal(inputs, outputs, nn::Activation::SteepSigmoid);
    n.connections.reserve(weights.size());
    for (std::uint32_t k = 0; k < outputs; ++k)
        for (std::uint32_t j = 0; j <= inputs; ++j)
            n.connections.push_back({static_cast<std::uint32_t>(n.connections.size()), j, inputs + 1 + k,
                                     weights[k * row + j], true});
    return n;
}

std::size_t Network::enabled_count() const noexcept {
    return static_cast<std::size_t>(
        std::count_if(connections.begin(), connections.end(), [](const ConnectionGene& c) { return c.enabled; }));
}

std::optional<std::size_t> Network::node_position(std::uint32_t id) const noexcept {
    auto it = std::lower_bound(nodes.begin(), nodes.end(), id,
                               [](const NodeGene& n, std::uint32_t v) { return n.id < v; });
    if (it == nodes.end() || it->id != id) return std::nullopt;
    return static_cast<std::size_t>(it - nodes.begin());
}

void Network::insert_node(const NodeGene& node) {
    auto it = std::lower_bound(nodes.begin(), nodes.end(), node.id,
                               [](const NodeGene& n, std::uint32_t v) { return n.id < v; });
    nodes.insert(it, node);
}

void Network::insert_connection(const ConnectionGene& gene) {
    // Genes made in innovation order (a first topology) go straight to the end.
    if (connections.empty() || connections.back().innovation < gene.innovation) {
        connections.push_back(gene);
        return;
    }
    auto it = std::lower_bound(connections.begin(), connections.end(), gene.innovation,
                               [](const ConnectionGene& c, std::uint32_t v) { return c.innovation < v; });
    connections.insert(it, gene);
}

// ---- compact binary form

void Network::write(compact::Writer& w) const {
    w.u32(inputs);
    w.u32(outputs);
    w.usize(nodes.size());
    for (const auto& n : nodes) {
        w.u32(n.id);
        w.variant(static_cast<std::uint32_t>(n.kind));
        nn::write_activation(w, n.activation);
    }
    w.usize(connections.size());
    for (const auto& c : connections) {
        w.u32(c.innovation);
        w.u32(c.from);
        w.u32(c.to);
        w.f64(c.weight);
        w.boolean(c.enabled);
    }
}

compact::Decoded<Network> Network::read(compact::Reader& r) {
    Network n;
    VX_TRY(n.inputs, r.u32());
    VX_TRY(n.outputs, r.u32());
    VX_TRY(n.nodes, r.sequence<NodeGene>([](compact::Reader& rr) -> compact::Decoded<NodeGene> {
        NodeGene g;
        VX_TRY(g.id, rr.u32());
        VX_TRY(std::uint32_t kind, rr.variant(4));
        g.kind = static_cast<NodeKind>(kind);
        VX_TRY(g.activation, nn::read_activation(rr));
        return g;
    }));
    VX_TRY(n.connections, r.sequence<ConnectionGene>([](compact::Reader& rr) -> compact::Decoded<ConnectionGene> {
        ConnectionGene c;
        VX_TRY(c.innovation, rr.u32());
        VX_TRY(c.from, rr.u32());
        VX_TRY(c.to, rr.u32());
        VX_TRY(c.weight, rr.f64());
        VX_TRY(c.enabled, rr.boolean());
        return c;
    }));
    return n;
}

// ---- compiling

namespace {

struct Link {
    std::uint32_t from;
    std::uint32_t to;
    double weight;
};

struct Common {
    std::vector<Link> links;
    std::vector<std::uint32_t> outputs;
    std::uint32_t bias = 0;
};

Error no_node(std::uint32_t id) { return Error::invalid_genome("the network has no node " + std::to_string(id)); }

Result<Common> collect(const Network& net) {
    Common c;
    c.links.reserve(net.connections.size());
    for (const auto& g : net.connections) {
        if (!g.enabled) continue;
        auto from = net.node_position(g.from);
        if (!from) return std::unexpected(no_node(g.from));
        auto to = net.node_position(g.to);
        if (!to) return std::unexpected(no_node(g.to));
        c.links.push_back({static_cast<std::uint32_t>(*from), static_cast<std::uint32_t>(*to), g.weight});
    }
    auto bias = net.node_position(net.inputs);
    if (!bias) return std::unexpected(no_node(net.inputs));
    c.bias = static_cast<std::uint32_t>(*bias);
    // Each output found is a node of its own: a genome read as written may
    // declare billions of outputs, and the first missing one ends the search.
    c.outputs.reserve(std::min<std::size_t>(net.outputs, net.nodes.size()));
    for (std::uint32_t k = 0; k < net.outputs; ++k) {
        // inputs + 1 + k may pass 2^32 in a genome read as written; such an id
        // cannot be in the list.
        const std::uint64_t id = std::uint64_t{net.inputs} + 1 + k;
        if (id > UINT32_MAX) return std::unexpected(no_node(static_cast<std::uint32_t>(id)));
        auto pos = net.node_position(static_cast<std::uint32_t>(id));
        if (!pos) return std::unexpected(no_node(static_cast<std::uint32_t>(id)));
        c.outputs.push_back(static_cast<std::uint32_t>(*pos));
    }
    return c;
}

bool computed(NodeKind k) { return k == NodeKind::Output || k == NodeKind::Hidden; }

// The collected links of each node, by index in collection order: a counting
// sort of the links by their source or by their target, so that a node's
// links are found without a pass over all of them.
class PerNode {
public:
    PerNode(const std::vector<Link>& links, std::size_t nodes, std::uint32_t Link::*key)
        : end_(nodes + 1, 0), links_(links.size()) {
        // end_[k + 1] counts node k's links, then the prefix sums make end_[k]
        // the start of node k; placing each link advances its node's start to
        // its end.
        for (const auto& l : links) ++end_[std::size_t{l.*key} + 1];
        for (std::size_t k = 1; k <= nodes; ++k) end_[k] += end_[k - 1];
        for (std::size_t i = 0; i < links.size(); ++i)
            links_[end_[links[i].*key]++] = static_cast<std::uint32_t>(i);
    }
    // The indices of node k's links, ascending.
    std::span<const std::uint32_t> of(std::size_t k) const noexcept {
        const std::size_t start = k == 0 ? 0 : end_[k - 1];
        return std::span<const std::uint32_t>(links_).subspan(start, end_[k] - start);
    }

private:
    std::vector<std::size_t> end_;
    std::vector<std::uint32_t> links_;
};

// Appends the step of `node`: its incoming entries in collection order.
void add_step(const Network& net, std::uint32_t node, const std::vector<Link>& links, const PerNode& entering,
              std::vector<Step>& steps, std::vector<Incoming>& incoming) {
    const auto start = static_cast<std::uint32_t>(incoming.size());
    for (std::uint32_t i : entering.of(node)) incoming.push_back({links[i].from, links[i].weight});
    steps.push_back({node, start, static_cast<std::uint32_t>(incoming.size()), net.nodes[node].activation});
}

// Inputs go to the first positions; a genome read as written may have fewer
// nodes than inputs, and nothing may be written past the value list.
void load_inputs(std::span<const double> inputs, std::vector<double>& values, std::uint32_t bias) {
    const std::size_t n = std::min(inputs.size(), values.size());
    std::copy_n(inputs.begin(), n, values.begin());
    values[bias] = 1.0;
}

inline double weighted_sum(const Step& s, const std::vector<Incoming>& incoming, const std::vector<double>& values) {
    double sum = 0.0;
    for (std::uint32_t e = s.start; e < s.end; ++e) sum = sum + incoming[e].weight * values[incoming[e].source];
    return sum;
}

}  // namespace

Result<FeedForward> Network::feed_forward() const {
    VX_TRY(Common c, collect(*this));
    const std::size_t n = nodes.size();
    // Each node's links in collection order, as a pass over all the links
    // meets them: the same order and entries, in time linear in the links.
    const PerNode leaving(c.links, n, &Link::from);
    const PerNode entering(c.links, n, &Link::to);
    std::vector<std::size_t> degree(n, 0);
    for (std::size_t i = 0; i < n; ++i) degree[i] = entering.of(i).size();
    // The ready nodes, smallest position first (a node becomes ready once, so
    // a heap gives the order of a sorted set without a node per entry).
    std::vector<std::uint32_t> ready;
    ready.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (degree[i] == 0) ready.push_back(static_cast<std::uint32_t>(i));
    const std::greater<> later;
    std::make_heap(ready.begin(), ready.end(), later);
    std::vector<std::uint32_t> order;
    order.reserve(n);
    while (!ready.empty()) {
        std::pop_heap(ready.begin(), ready.end(), later);
        const std::uint32_t node = ready.back();
        ready.pop_back();
        order.push_back(node);
        for (std::uint32_t i : leaving.of(node)) {
            const std::uint32_t to = c.links[i].to;
            if (--degree[to] == 0) {
                ready.push_back(to);
                std::push_heap(ready.begin(), ready.end(), later);
            }
        }
    }
    if (order.size() < n)
        return std::unexpected(
            Error::invalid_genome("the enabled connections form a cycle: not a feed-forward network"));

    FeedForward f;
    // A network is compiled for every evaluation: its lists are sized once
    // instead of growing, and reallocating, step by step.
    f.steps_.reserve(n);
    f.incoming_.reserve(c.links.size());
    for (std::uint32_t node : order)
        if (computed(nodes[node].kind)) add_step(*this, node, c.links, entering, f.steps_, f.incoming_);
    f.outputs_ = std::move(c.outputs);
    f.values_.assign(n, 0.0);
    f.inputs_ = inputs;
    f.bias_ = c.bias;
    return f;
}

Result<Recurrent> Network::recurrent() const {
    VX_TRY(Common c, collect(*this));
    const PerNode entering(c.links, nodes.size(), &Link::to);
    Recurrent r;
    r.steps_.reserve(nodes.size());
    r.incoming_.reserve(c.links.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (computed(nodes[i].kind)) add_step(*this, static_cast<std::uint32_t>(i), c.links, entering, r.steps_,
                                            r.incoming_);
    r.outputs_ = std::move(c.outputs);
    r.values_.assign(nodes.size(), 0.0);
    r.next_.assign(nodes.size(), 0.0);
    r.inputs_ = inputs;
    r.bias_ = c.bias;
    return r;
}

void FeedForward::activate(std::span<const double> inputs, std::span<double> outputs) {
    if (inputs.size() != inputs_) internal_error("an input value per input");
    if (outputs.size() != outputs_.size()) internal_error("an output value per output");
    load_inputs(inputs, values_, bias_);
    for (const auto& s : steps_) values_[s.node] = nn::activate(s.activation, weighted_sum(s, incoming_, values_));
    for (std::size_t k = 0; k < outputs_.size(); ++k) outputs[k] = values_[outputs_[k]];
}

void Recurrent::activate(std::span<const double> inputs, std::span<double> outputs) {
    if (inputs.size() != inputs_) internal_error("an input value per input");
    if (outputs.size() != outputs_.size()) internal_error("an output value per output");
    load_inputs(inputs, values_, bias_);
    for (const auto& s : steps_) next_[s.node] = nn::activate(s.activation, weighted_sum(s, incoming_, values_));
    for (const auto& s : steps_) values_[s.node] = next_[s.node];
    for (std::size_t k = 0; k < outputs_.size(); ++k) outputs[k] = values_[outputs_[k]];
}

void Recurrent::reset() noexcept {
    std::fill(values_.begin(), values_.end(), 0.0);
    std::fill(next_.begin(), next_.end(), 0.0);
}

}  // namespace varnexis::neat::network
