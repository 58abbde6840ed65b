// Settings checks, the initial population and the stored form of NEAT.
#include <cmath>
#include <string>

#include "float_text.hpp"
#include "interrupt.hpp"
#include "neat/neat.hpp"

namespace varnexis::neat {

namespace {

Error refuse(std::string_view setting, std::string reason) {
    return Error::invalid_setting(setting, std::move(reason));
}

// Both ends are allowed. A NaN compares false and is therefore refused as well.
bool probability(double p) { return p >= 0.0 && p <= 1.0; }

}  // namespace

// Checks every setting before it draws a seed or allocates a network, and returns the first
// refusal it meets. The builder is left unchanged, so it can build again; without a given seed
// each build draws a new one.
Result<Neat> NeatBuilder::build() const {
    // The counts are still 64-bit here. Checking them before the narrowing below matters: 2^32 + 1
    // inputs would otherwise wrap to 1 and be accepted.
    if (inputs_ < 1 || inputs_ > kMaxCount || outputs_ < 1 || outputs_ > kMaxCount)
        return std::unexpected(refuse("neat", "inputs and outputs must be 1 to 2^24, got " + std::to_string(inputs_) +
                                                  " and " + std::to_string(outputs_)));
    if (s_.population_size < 1 || s_.population_size > kMaxCount)
        return std::unexpected(
            refuse("population_size", "must be 1 to 2^24, got " + std::to_string(s_.population_size)));
    const auto& c = s_.compatibility;
    // The comparison refuses negatives and NaN, but infinity passes it, hence the separate
    // finiteness test.
    auto coefficient = [](double x) { return x >= 0.0 && std::isfinite(x); };
    if (!coefficient(c.excess) || !coefficient(c.disjoint) || !coefficient(c.weight) ||
        !(c.threshold > 0.0 && std::isfinite(c.threshold)))
        return std::unexpected(refuse(
            "compatibility", "the coefficients must be at least 0 and the threshold positive, all finite, got " +
                                 text::plain(c.excess) + ", " + text::plain(c.disjoint) + ", " +
                                 text::plain(c.weight) + " and " + text::plain(c.threshold)));
    // Each value is paired with the name of its setter, so the error points at the call to
    // correct. When several are wrong, the first in this order is reported.
    const std::pair<std::string_view, double> probabilities[] = {
        {"weight_mutation", s_.weight_mutation.first},     {"weight_mutation", s_.weight_mutation.second},
        {"structural_mutation", s_.structural_mutation.first}, {"structural_mutation", s_.structural_mutation.second},
        {"reproduction", s_.reproduction[0]},              {"reproduction", s_.reproduction[1]},
        {"reproduction", s_.reproduction[2]},
    };
    for (const auto& [setting, p] : probabilities)
        if (!probability(p))
            return std::unexpected(refuse(setting, "a probability must be in [0, 1], got " + text::plain(p)));
    // Unlike the probabilities, a deviation of 0 is refused.
    for (double d : {s_.weight_deviations.first, s_.weight_deviations.second})
        if (!(d > 0.0 && std::isfinite(d)))
            return std::unexpected(refuse("weight_deviations", "must be positive and finite, got " + text::plain(d)));
    // The range is open at 0 and closed at 1, and the negated form also refuses NaN.
    if (!(s_.survival > 0.0 && s_.survival <= 1.0))
        return std::unexpected(
            refuse("selection", "the survival fraction must be in (0, 1], got " + text::plain(s_.survival)));
    if (s_.stagnation < 1) return std::unexpected(refuse("stagnation", "must be at least 1"));
    // This depends on two settings at once, so it is checked here and not in the setters, which
    // may be called in either order.
    if (s_.sharing == Sharing::Raw && s_.objective == fitness::Objective::Minimize)
        return std::unexpected(refuse("sharing", "raw fitness sharing needs maximization"));

    // The number drawn from entropy becomes the run's stored seed, so an unseeded run can be
    // repeated by passing that seed to the builder.
    const std::uint64_t seed = seed_ ? *seed_ : rng::StreamRng::from_entropy().next_u64();
    Settings s = s_;
    s.inputs = static_cast<std::uint32_t>(inputs_);
    s.outputs = static_cast<std::uint32_t>(outputs_);
    Neat neat(s, seed);
    // Filling needs the finished object, because it draws weights from its stream and numbers
    // connections in its registry. The new run then starts with that stream already advanced.
    neat.population_ = Neat::Population(neat.initial_population());
    return neat;
}

// Works in two passes: it first allocates all networks, then gives each its connections and
// weights. It changes the registry and advances the stream, so a second call gives other weights
// under the same innovation numbers, and sets next_node back.
std::vector<Neat::Individual> Neat::initial_population() {
    const auto& s = settings_;
    const Network tmpl = Network::minimal(s.inputs, s.outputs, s.activation);
    // Ids 0 to inputs are connection sources and the outputs follow them. With 2 inputs and 1
    // output the sources are 0, 1 and 2, the output is 3, and the first node made by a split gets
    // 4.
    registry_.next_node = s.inputs + s.outputs + 1;
    // When this is false, the loops below take no innovation number and draw no weight.
    const bool connected = s.initial == Initial::FullyConnected && s.population_size > 0;
    // Each output is connected to inputs + 1 sources, so 2 inputs and 3 outputs give 3 * 3 = 9.
    // The product is formed in size_t because two counts near 2^24 would overflow 32 bits.
    const std::size_t per_network = connected ? std::size_t{s.outputs} * (std::size_t{s.inputs} + 1) : 0;
    // Every network's storage comes first: a population larger than memory
    // fails here at once, not after minutes of registry entries and weights.
    // A fill stopped by the caller leaves the population short; the stopped
    // call discards it.
    std::vector<Network> nets;
    nets.reserve(s.population_size);
    while (nets.size() < s.population_size && !interrupt::stop_requested()) {
        nets.push_back(tmpl);
        nets.back().connections.reserve(per_network);
    }
    // The first topology's innovations, in the order its connections are
    // made; every network has the same ones, so the registry is asked once.
    std::vector<std::uint32_t> innovations;
    innovations.reserve(per_network);
    // Outputs form the outer loop. With 2 inputs and 2 outputs the pairs are (0,3), (1,3), (2,3),
    // (0,4), (1,4), (2,4), which a fresh registry numbers 0 to 5.
    for (std::uint32_t o = 0; o < s.outputs && connected; ++o)
        for (std::uint32_t src = 0; src <= s.inputs; ++src) innovations.push_back(registry_.innovation(src, s.inputs + 1 + o));
    std::vector<Individual> out;
    out.reserve(s.population_size);
    for (Network& net : nets) {
        if (interrupt::stop_requested()) break;
        std::size_t k = 0;
        // Must run in the same order as the loop that filled innovations, since k only counts
        // along; a different order would give connections the numbers of other pairs.
        for (std::uint32_t o = 0; o < s.outputs && connected; ++o)
            for (std::uint32_t src = 0; src <= s.inputs; ++src) {
                // The second deviation is the one for new weights. One draw is made per
                // connection, by network, output and source, and changing that order would change
                // what a seed produces.
                const double weight = s.weight_deviations.second * rng_.normal();
                net.insert_connection({innovations[k++], src, s.inputs + 1 + o, weight, true});
            }
        out.emplace_back(std::move(net));
    }
    return out;
}

// ---- stored forms

void write_entries(compact::Writer& w, const Registry::Map& map) {
    // The size goes first to tell the reader where the list ends. The map iterates in key order,
    // so equal maps produce equal bytes.
    w.usize(map.size());
    for (const auto& [key, number] : map) {
        w.u32(key.first);
        w.u32(key.second);
        w.u32(number);
    }
}

compact::Decoded<Registry::Map> read_entries(compact::Reader& r) {
    VX_TRY(std::uint64_t n, r.count());
    Registry::Map map;
    for (std::uint64_t i = 0; i < n; ++i) {
        VX_TRY(std::uint32_t a, r.u32());
        VX_TRY(std::uint32_t b, r.u32());
        VX_TRY(std::uint32_t number, r.u32());
        // If a key occurs twice, the later number replaces the earlier one.
        map.insert_or_assign({a, b}, number);
    }
    return map;
}

// The fields carry no names or tags, so Species::read must take them in exactly this order.
void Species::write(compact::Writer& w) const {
    w.u64(id);
    w.usize(members.size());
    for (auto m : members) w.usize(m);
    representative.write(w);
    fitness::write_optional(w, best_fitness);
    w.u64(improved);
    w.u64(created);
}

namespace {

// The indices cannot be range-checked here, where the population size is unknown; Neat::read does
// that once everything is loaded.
compact::Decoded<std::vector<std::size_t>> read_indices(compact::Reader& r) {
    return r.sequence<std::size_t>([](compact::Reader& rr) -> compact::Decoded<std::size_t> {
        VX_TRY(std::uint64_t v, rr.u64());
        return static_cast<std::size_t>(v);
    });
}

}  // namespace

// Accepts an empty member list and any generation numbers; Neat::read refuses the unusable ones.
compact::Decoded<Species> Species::read(compact::Reader& r) {
    Species s;
    VX_TRY(s.id, r.u64());
    VX_TRY(s.members, read_indices(r));
    VX_TRY(s.representative, Network::read(r));
    VX_TRY(s.best_fitness, fitness::read_optional(r));
    VX_TRY(s.improved, r.u64());
    VX_TRY(s.created, r.u64());
    return s;
}

// The order of these calls is the stored format. Any field added, removed or moved here needs the
// same change in Neat::read, or every later field is misread.
void Neat::write(compact::Writer& w) const {
    const auto& s = settings_;
    w.u32(s.inputs);
    w.u32(s.outputs);
    w.u64(s.population_size);
    fitness::write_objective(w, s.objective);
    // Thirteen numbers without a count in front; the pointer array in Neat::read lists the same
    // fields in the same order.
    for (double x : {s.compatibility.excess, s.compatibility.disjoint, s.compatibility.weight,
                     s.compatibility.threshold, s.weight_mutation.first, s.weight_mutation.second,
                     s.weight_deviations.first, s.weight_deviations.second, s.structural_mutation.first,
                     s.structural_mutation.second, s.reproduction[0], s.reproduction[1], s.reproduction[2]})
        w.f64(x);
    w.u64(s.elite_size);
    w.f64(s.survival);
    w.u64(s.stagnation);
    nn::write_activation(w, s.activation);
    w.boolean(s.feed_forward);
    // The enumerator's number is what is stored, so renumbering Initial or Sharing changes the
    // meaning of existing states.
    w.variant(static_cast<std::uint32_t>(s.initial));
    w.variant(static_cast<std::uint32_t>(s.sharing));
    w.u64(seed_);
    // The stream is stored besides the seed because draws have moved it on; the seed alone would
    // restart it.
    rng_.write(w);
    write_entries(w, registry_.connections);
    write_entries(w, registry_.nodes);
    w.u32(registry_.next_innovation);
    w.u32(registry_.next_node);
    w.usize(population_.individuals.size());
    for (const auto& m : population_.individuals) m.write(w);
    w.usize(species_.size());
    for (const auto& sp : species_) sp.write(w);
    w.u64(next_species_);
    w.usize(pending_.size());
    for (auto i : pending_) w.usize(i);
    w.boolean(started_);
    w.boolean(asked_);
    w.boolean(reevaluate_);
    w.u64(generation_);
    w.u64(evaluations_);
    // The best is stored as a whole individual, not as an index into the population.
    w.option_tag(best_.has_value());
    if (best_) best_->write(w);
    w.u64(last_improvement_);
}

// Loads the fields first and checks how they relate afterwards, because an index or generation
// number can only be judged once the lists and counters it refers to are known.
compact::Decoded<Neat> Neat::read(compact::Reader& r) {
    Settings s;
    VX_TRY(s.inputs, r.u32());
    VX_TRY(s.outputs, r.u32());
    VX_TRY(s.population_size, r.u64());
    VX_TRY(s.objective, fitness::read_objective(r));
    // Pointers into s let one loop fill all the fields, in the order Neat::write emits them.
    double* floats[] = {&s.compatibility.excess,      &s.compatibility.disjoint,     &s.compatibility.weight,
                        &s.compatibility.threshold,   &s.weight_mutation.first,      &s.weight_mutation.second,
                        &s.weight_deviations.first,   &s.weight_deviations.second,   &s.structural_mutation.first,
                        &s.structural_mutation.second, &s.reproduction[0],           &s.reproduction[1],
                        &s.reproduction[2]};
    for (double* f : floats) {
        VX_TRY(*f, r.f64());
    }
    VX_TRY(s.elite_size, r.u64());
    VX_TRY(s.survival, r.f64());
    VX_TRY(s.stagnation, r.u64());
    VX_TRY(s.activation, nn::read_activation(r));
    VX_TRY(s.feed_forward, r.boolean());
    VX_TRY(std::uint32_t initial, r.variant(2));
    s.initial = static_cast<Initial>(initial);
    VX_TRY(std::uint32_t sharing, r.variant(2));
    s.sharing = static_cast<Sharing>(sharing);
    VX_TRY(std::uint64_t seed, r.u64());
    // The constructor needs the settings and the seed, so those come first. It also seeds the
    // stream, which the next line replaces with the stored one so that draws continue where they
    // stopped.
    Neat n(s, seed);
    VX_TRY(n.rng_, rng::StreamRng::read(r));
    VX_TRY(n.registry_.connections, read_entries(r));
    VX_TRY(n.registry_.nodes, read_entries(r));
    VX_TRY(n.registry_.next_innovation, r.u32());
    VX_TRY(n.registry_.next_node, r.u32());
    VX_TRY(n.population_.individuals,
           r.sequence<Individual>([](compact::Reader& rr) { return Individual::read(rr); }));
    VX_TRY(n.species_, r.sequence<Species>([](compact::Reader& rr) { return Species::read(rr); }));
    VX_TRY(n.next_species_, r.u64());
    VX_TRY(n.pending_, read_indices(r));
    VX_TRY(n.started_, r.boolean());
    VX_TRY(n.asked_, r.boolean());
    VX_TRY(n.reevaluate_, r.boolean());
    VX_TRY(n.generation_, r.u64());
    VX_TRY(n.evaluations_, r.u64());
    VX_TRY(bool has_best, r.option_tag());
    if (has_best) {
        VX_TRY(Individual best, Individual::read(r));
        n.best_.emplace(std::move(best));
    }
    VX_TRY(n.last_improvement_, r.u64());
    // The stored values are trusted as written, except where a later step
    // would index outside a list or size memory: the counts, pending entries and species members must
    // name population members, and a breeding step needs a species with
    // members.
    if (s.inputs < 1 || s.inputs > kMaxCount || s.outputs < 1 || s.outputs > kMaxCount ||
        s.population_size < 1 || s.population_size > kMaxCount)
        return compact::reject();
    // Indices are held against the individuals actually read, not the population_size setting.
    // With 5 individuals, index 4 passes and 5 is rejected.
    const std::size_t size = n.population_.individuals.size();
    for (auto i : n.pending_)
        if (i >= size) return compact::reject();
    for (const auto& sp : n.species_) {
        if (sp.members.empty()) return compact::reject();
        for (auto m : sp.members)
            if (m >= size) return compact::reject();
    }
    // A run before its first tell may have no species yet, so an empty list is rejected only once
    // started.
    if (n.started_ && n.species_.empty()) return compact::reject();
    // Neither generation number may lie ahead of the current one. They are unsigned, so an age
    // taken as 3 - 5 would wrap to 2^64 - 2.
    for (const auto& sp : n.species_)
        if (sp.improved > n.generation_ || sp.created > n.generation_) return compact::reject();
    // Having no best at all is accepted, but a stored best must carry a fitness.
    if (n.best_ && !n.best_->fitness) return compact::reject();
    // The next ask breeds, which relies on tell having accepted the
    // population's shares.
    if (n.started_ && !n.asked_ && !n.reevaluate_ && !n.shared_values()) return compact::reject();
    return n;
}

}  // namespace varnexis::neat
