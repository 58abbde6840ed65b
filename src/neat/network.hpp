// The genome of a NEAT run: node genes sorted by id and connection genes
// sorted by innovation number, its stored forms (compact binary, JSON text),
// and the two evaluators a genome compiles into: a feed-forward one that
// computes every node once per activation in topological order, and a
// recurrent one that advances all nodes by one synchronous time step.
//
// Node id layout kept by every network the system builds: inputs 0..inputs-1,
// the bias at id inputs, outputs at inputs+1..inputs+outputs, hidden nodes
// above. A network read from JSON is taken as written.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compact.hpp"
#include "error.hpp"
#include "nn.hpp"

namespace varnexis::neat::network {

enum class NodeKind : std::uint8_t { Input = 0, Bias = 1, Output = 2, Hidden = 3 };
inline constexpr std::string_view kNodeKindNames[4] = {"Input", "Bias", "Output", "Hidden"};

struct NodeGene {
    std::uint32_t id = 0;
    NodeKind kind = NodeKind::Input;
    nn::Activation activation = nn::Activation::Identity;
    friend bool operator==(const NodeGene&, const NodeGene&) = default;
};

struct ConnectionGene {
    std::uint32_t innovation = 0;
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    double weight = 0.0;
    bool enabled = true;
    // Weights compare by bit pattern, so 0.0 != -0.0 and a NaN equals itself.
    friend bool operator==(const ConnectionGene& a, const ConnectionGene& b) noexcept {
        return a.innovation == b.innovation && a.from == b.from && a.to == b.to &&
               std::bit_cast<std::uint64_t>(a.weight) == std::bit_cast<std::uint64_t>(b.weight) &&
               a.enabled == b.enabled;
    }
};

class FeedForward;
class Recurrent;

struct Network {
    std::uint32_t inputs = 0;
    std::uint32_t outputs = 0;
    std::vector<NodeGene> nodes;
    std::vector<ConnectionGene> connections;

    static Network minimal(std::uint32_t inputs, std::uint32_t outputs, nn::Activation activation);
    // `weights` holds outputs x (inputs + 1) values, output by output, the bias last.
    static Network fully_connected(std::uint32_t inputs, std::uint32_t outputs, std::span<const double> weights);

    // Nodes beyond the inputs, the bias and the outputs; 0 for a genome read
    // as written with fewer nodes than its counts announce.
    std::size_t hidden_count() const noexcept {
        const std::size_t fixed = std::size_t{inputs} + outputs + 1;
        return nodes.size() > fixed ? nodes.size() - fixed : 0;
    }
    std::size_t enabled_count() const noexcept;

    // Position of the node with `id` in the node list, by binary search.
    std::optional<std::size_t> node_position(std::uint32_t id) const noexcept;
    bool has_node(std::uint32_t id) const noexcept { return node_position(id).has_value(); }
    // Inserts keeping the list sorted (by id, by innovation number).
    void insert_node(const NodeGene& node);
    void insert_connection(const ConnectionGene& gene);

    Result<FeedForward> feed_forward() const;
    Result<Recurrent> recurrent() const;

    // Refills this network's lists from `src`, keeping their storage.
    void assign_from(const Network& src) {
        inputs = src.inputs;
        outputs = src.outputs;
        nodes.assign(src.nodes.begin(), src.nodes.end());
        connections.assign(src.connections.begin(), src.connections.end());
    }

    friend bool operator==(const Network&, const Network&) = default;

    // The content in a fixed order and fixed widths, for any hasher taking
    // byte runs: `sink(const void*, std::size_t)`.
    template <class Sink>
    void feed(Sink&& sink) const {
        auto put = [&](auto v) { sink(&v, sizeof v); };
        put(inputs);
        put(outputs);
        put(static_cast<std::uint64_t>(nodes.size()));
        for (const auto& n : nodes) {
            put(n.id);
            put(static_cast<std::uint64_t>(n.kind));
            put(static_cast<std::uint64_t>(n.activation));
        }
        put(static_cast<std::uint64_t>(connections.size()));
        for (const auto& c : connections) {
            put(c.innovation);
            put(c.from);
            put(c.to);
            put(std::bit_cast<std::uint64_t>(c.weight));
            put(static_cast<std::uint8_t>(c.enabled ? 1 : 0));
        }
    }

    // The engine's word hasher: the same content as `feed`, in whole words.
    template <class H>
    void hash_words(H& h) const {
        h.word((std::uint64_t{inputs} << 32) | outputs);
        h.word(nodes.size());
        for (const auto& n : nodes)
            h.word((std::uint64_t{n.id} << 16) | (std::uint64_t(n.kind) << 8) | std::uint64_t(n.activation));
        h.word(connections.size());
        for (const auto& c : connections) {
            h.word((std::uint64_t{c.innovation} << 32) | c.from);
            h.word((std::uint64_t{c.to} << 1) | (c.enabled ? 1 : 0));
            h.word(std::bit_cast<std::uint64_t>(c.weight));
        }
    }

    void write(compact::Writer& w) const;
    static compact::Decoded<Network> read(compact::Reader& r);

    // Compact JSON text, members in field order; non-finite weights become null.
    std::string to_json() const;
    // The same members with keys sorted, as every JSON value the system writes.
    std::string to_json_sorted() const;
    // Reads the JSON form; the error is the reader's message with its position.
    static std::expected<Network, std::string> from_json(std::string_view text);
};

// The work of one computed node: its position and its run of incoming entries.
struct Step {
    std::uint32_t node;
    std::uint32_t start;
    std::uint32_t end;
    nn::Activation activation;
};

struct Incoming {
    std::uint32_t source;
    double weight;
};

class FeedForward {
public:
    // Exactly one value per input and per output, or the process aborts.
    void activate(std::span<const double> inputs, std::span<double> outputs);

    std::span<const Step> steps() const noexcept { return steps_; }
    std::span<const Incoming> incoming() const noexcept { return incoming_; }
    std::span<const double> values() const noexcept { return values_; }
    std::size_t inputs() const noexcept { return inputs_; }
    std::size_t outputs() const noexcept { return outputs_.size(); }

private:
    friend struct Network;
    std::vector<Step> steps_;
    std::vector<Incoming> incoming_;
    std::vector<std::uint32_t> outputs_;
    std::vector<double> values_;
    std::uint32_t inputs_ = 0;
    std::uint32_t bias_ = 0;
};

class Recurrent {
public:
    // One synchronous time step.
    void activate(std::span<const double> inputs, std::span<double> outputs);
    void reset() noexcept;

    std::span<const Step> steps() const noexcept { return steps_; }
    std::span<const Incoming> incoming() const noexcept { return incoming_; }
    std::span<const double> values() const noexcept { return values_; }
    std::size_t inputs() const noexcept { return inputs_; }
    std::size_t outputs() const noexcept { return outputs_.size(); }

private:
    friend struct Network;
    std::vector<Step> steps_;
    std::vector<Incoming> incoming_;
    std::vector<std::uint32_t> outputs_;
    std::vector<double> values_;
    std::vector<double> next_;
    std::uint32_t inputs_ = 0;
    std::uint32_t bias_ = 0;
};

}  // namespace varnexis::neat::network
