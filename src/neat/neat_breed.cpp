// The ask half of NEAT: shares, offspring counts, breeding, crossover and mutation.
#include <algorithm>
#include <cmath>
#include <limits>

#include "interrupt.hpp"
#include "neat/neat.hpp"

namespace varnexis::neat {

namespace {

// floor or ceil of a float as an unsigned count: negatives and NaN give 0,
// values beyond the range the largest count.
std::uint64_t to_count(double x) {
    // Written as a negated comparison so that NaN, which fails every ordering test, also returns
    // here and never reaches the cast.
    if (!(x > 0.0)) return 0;
    // The literal is 2^64; converting a double of that size or more to a 64-bit count is undefined
    // behaviour, so it is capped first.
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

}  // namespace

algorithm::Candidates<Network> Neat::ask() {
    // Until tell clears asked_, repeated calls return the same candidates and neither breed nor
    // draw random numbers again.
    if (!asked_) {
        pending_.clear();
        if (reevaluate_) {
            for (std::size_t i = 0; i < population_.individuals.size(); ++i) pending_.push_back(i);
        } else {
            // In the first round nothing has been scored, so the initial population is handed out
            // without breeding.
            if (started_) {
                // A stopped breeding keeps the last population; the ask is never told.
                std::vector<Individual> next = breed();
                if (!interrupt::stopped()) population_.individuals = std::move(next);
            }
            // An elite is copied with its fitness and is therefore not pending. The ascending
            // positions stored here fix the order in which tell expects its results.
            for (std::size_t i = 0; i < population_.individuals.size(); ++i)
                if (!population_.individuals[i].fitness) pending_.push_back(i);
        }
        asked_ = true;
    }
    return algorithm::Candidates<Network>(population_.individuals, pending_);
}

// Returns one share per individual, at the same index. Raw sharing uses the scores themselves and
// can fail; tell runs that check before accepting results, which is why offspring_counts can
// expect success. Otherwise scores are rescaled to 0..1.
Result<std::vector<double>> Neat::shared_values() const {
    const auto& members = population_.individuals;
    std::vector<double> shares(members.size(), 0.0);
    if (settings_.sharing == Sharing::Raw) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            const auto& f = members[i].fitness;
            // The negated comparison rejects NaN together with negative values.
            if (!f || !(f->value() >= 0.0) || f->violation() != 0.0)
                return std::unexpected(
                    Error::invalid_fitness("raw fitness sharing needs valid, feasible and non-negative scores"));
            shares[i] = f->value();
        }
        return shares;
    }
    // Individuals failing this test neither stretch the range nor receive a share; theirs stays 0.
    auto valid = [](const Individual& m) {
        return m.fitness && !std::isnan(m.fitness->value()) && m.fitness->violation() == 0.0;
    };
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
    for (const auto& m : members)
        if (valid(m)) {
            lo = std::min(lo, m.fitness->value());
            hi = std::max(hi, m.fitness->value());
        }
    // True when all valid scores are equal, and also when there are none, since lo and hi then
    // keep their infinities. It avoids dividing by a zero range.
    const bool flat = lo >= hi;
    const double d = hi - lo;
    const bool maximise = !fitness::minimise(settings_.objective);
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!valid(members[i])) continue;
        const double v = members[i].fitness->value();
        // Scores 2, 4 and 6 become 0, 0.5 and 1 when maximising, and 1, 0.5 and 0 when minimising.
        shares[i] = flat ? 1.0 : (maximise ? (v - lo) / d : (hi - v) / d);
    }
    return shares;
}

// Splits total in proportion to the weights: each entry gets the floor of its quota, then the
// units left over go to the largest fractions. Weights 5, 3, 1 with total 10 give quotas of about
// 5.56, 3.33 and 1.11, floors 5, 3, 1, and the missing unit goes to the first: 6, 3, 1.
std::vector<std::uint64_t> largest_remainder(std::span<const double> weights, std::uint64_t total) {
    const std::size_t k = weights.size();
    std::vector<std::uint64_t> counts(k, 0);
    if (k == 0) return counts;
    double s = -0.0;
    for (double w : weights) s = s + w;
    if (!(s > 0.0)) {
        // A NaN sum lands here too: it is not above 0.
        counts[0] = total;
        return counts;
    }
    std::vector<double> remainder(k);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < k; ++i) {
        const double quota = (weights[i] / s) * static_cast<double>(total);
        const double fl = std::floor(quota);
        counts[i] = to_count(fl);
        remainder[i] = quota - fl;
        sum += counts[i];
    }
    std::vector<std::size_t> order(k);
    for (std::size_t i = 0; i < k; ++i) order[i] = i;
    // The stable sort lets the lower index win between equal remainders, which keeps the result
    // reproducible.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return fitness::detail::total_key(remainder[a]) > fitness::detail::total_key(remainder[b]);
    });
    // The index wraps around, so the loop still ends at total if rounding leaves more units
    // missing than there are entries.
    for (std::size_t j = 0; sum < total; j = (j + 1) % k) {
        ++counts[order[j]];
        ++sum;
    }
    return counts;
}

// Weighs each species by the mean share of its members. The result is indexed like species_, which
// breed relies on.
std::vector<std::uint64_t> Neat::offspring_counts() const {
    auto shares = expect(shared_values(), "shares of a population that tell accepted");
    const auto best = population_.best_index(settings_.objective);
    std::vector<double> values(species_.size(), 0.0);
    std::vector<bool> alive(species_.size(), false);
    double total = -0.0;
    for (std::size_t i = 0; i < species_.size(); ++i) {
        const auto& s = species_[i];
        const bool holds_best = best && std::find(s.members.begin(), s.members.end(), *best) != s.members.end();
        // The species holding the best individual is exempt from stagnation. With a limit of 15, a
        // species that last improved in generation 10 is alive in generation 24 (14 < 15) but not
        // in 25.
        alive[i] = holds_best || generation_ - s.improved < settings_.stagnation;
        if (alive[i]) {
            double sum = -0.0;
            for (auto m : s.members) sum = sum + shares[m];
            // The mean keeps a species from gaining offspring through size alone. speciate erases
            // empty species, so the divisor is not zero.
            values[i] = sum / static_cast<double>(s.members.size());
        }
        // When the total is not positive, for example because each live species holds only
        // lowest-scoring members, the live species are weighted by size instead.
        total = total + values[i];
    }
    if (!(total > 0.0))
        for (std::size_t i = 0; i < species_.size(); ++i)
            values[i] = alive[i] ? static_cast<double>(species_[i].members.size()) : 0.0;
    // If no species is alive, all weights are zero and the first species receives the whole
    // population.
    return largest_remainder(values, settings_.population_size);
}

// Orders the species' population indices by rank, with the lower index first on ties. breed copies
// the front entry as the elite and draws parents from the first parent_count entries.
std::vector<std::size_t> Neat::ranked(const Species& s) const {
    std::vector<std::size_t> order = s.members;
    const auto& members = population_.individuals;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        auto c = fitness::rank_order(members[a].fitness, members[b].fitness, settings_.objective);
        return c < 0 || (c == 0 && a < b);
    });
    return order;
}

std::size_t Neat::parent_count(std::size_t members) const noexcept {
    // Rounds up: 7 members at a survival of 0.2 give 1.4, hence 2 parents.
    const std::uint64_t p = to_count(std::ceil(static_cast<double>(members) * settings_.survival));
    // At least one parent remains however small the survival rate. The clamp needs members to be
    // at least 1, as its upper bound must not lie below its lower one.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(p, 1, members));
}

std::vector<Neat::Individual> Neat::breed() {
    const auto counts = offspring_counts();
    // All species are ranked up front because a mate may come from any of them, including one with
    // no offspring of its own.
    std::vector<std::vector<std::size_t>> sorted;
    sorted.reserve(species_.size());
    for (const auto& s : species_) sorted.push_back(ranked(s));
    const auto& members = population_.individuals;

    std::vector<Individual> next;
    next.reserve(settings_.population_size);
    for (std::size_t si = 0; si < species_.size(); ++si) {
        const std::uint64_t c = counts[si];
        if (c == 0) continue;
        const auto& list = sorted[si];
        if (list.empty()) internal_error("a species with offspring has members");
        std::uint64_t produced = 0;
        // The champion passes unmutated and with its fitness, and counts towards the species'
        // share; c is at least 1 here, so this cannot exceed it.
        if (list.size() > settings_.elite_size) {
            next.push_back(members[list[0]]);
            produced = 1;
        }
        const std::size_t p = parent_count(list.size());
        while (produced < c) {
            // The partial list returned here is dropped by ask, which checks for the stop itself.
            if (interrupt::stop_requested_at(next.size())) return next;
            const std::size_t i = static_cast<std::size_t>(rng_.index(p));
            const Individual& parent1 = members[list[i]];
            Network child;
            // A single parent has nobody in its species to mate with, so it is copied without a
            // random draw. Past this point p is at least 2, which keeps index(p - 1) below from
            // being asked for an empty range.
            bool copy = p == 1;
            if (!copy) copy = rng_.uniform() < settings_.reproduction[0];
            if (copy) {
                child = parent1.genome();
            } else {
                const Individual* mate = nullptr;
                if (species_.size() >= 2 && rng_.uniform() < settings_.reproduction[1]) {
                    const std::size_t j = static_cast<std::size_t>(rng_.index(species_.size() - 1));
                    // Skips the species itself while keeping the others equally likely: with si =
                    // 2, draws 0 and 1 stand and draw 2 becomes 3.
                    const std::size_t t = j < si ? j : j + 1;
                    const std::size_t pt = parent_count(sorted[t].size());
                    mate = &members[sorted[t][static_cast<std::size_t>(rng_.index(pt))]];
                } else {
                    const std::size_t j = static_cast<std::size_t>(rng_.index(p - 1));
                    mate = &members[list[j < i ? j : j + 1]];
                }
                // crossover takes the structure of its first argument, so the fitter parent must
                // come first; parent1 leads unless the mate is better.
                const bool mate_fitter = fitness::better(mate->fitness, parent1.fitness, settings_.objective);
                child = mate_fitter ? crossover(mate->genome(), parent1.genome())
                                    : crossover(parent1.genome(), mate->genome());
            }
            mutate(child);
            next.emplace_back(std::move(child));
            ++produced;
        }
    }
    return next;
}

// Walks both connection lists in step, which requires each to be sorted by innovation. Genes found
// only in the other parent are skipped, so copying the fitter parent's nodes covers the child's
// endpoints.
Network Neat::crossover(const Network& fitter, const Network& other) {
    Network child;
    child.inputs = fitter.inputs;
    child.outputs = fitter.outputs;
    child.nodes = fitter.nodes;
    child.connections.reserve(fitter.connections.size());
    const auto& theirs = other.connections;
    std::size_t j = 0;
    for (const auto& g : fitter.connections) {
        while (j < theirs.size() && theirs[j].innovation < g.innovation) ++j;
        if (j < theirs.size() && theirs[j].innovation == g.innovation) {
            const auto& o = theirs[j];
            network::ConnectionGene gene = rng_.uniform() < 0.5 ? o : g;
            // A gene disabled in either parent, or in both, is enabled again with probability 1 -
            // reproduction[2]; at 0.75 that is one time in four.
            if (g.enabled && o.enabled)
                gene.enabled = true;
            else
                gene.enabled = rng_.uniform() >= settings_.reproduction[2];
            child.connections.push_back(gene);
        } else {
            child.connections.push_back(g);
        }
    }
    return child;
}

// Structure changes before weights, so a connection added here can have its weight altered in the
// same call.
void Neat::mutate(Network& network) {
    if (rng_.uniform() < settings_.structural_mutation.first) add_node(network);
    if (rng_.uniform() < settings_.structural_mutation.second) add_connection(network);
    // The draw comes before the emptiness test, so a network without connections uses up the same
    // random number.
    if (rng_.uniform() < settings_.weight_mutation.first && !network.connections.empty()) {
        const double replace = settings_.weight_mutation.second;
        const auto [perturb_dev, fresh_dev] = settings_.weight_deviations;
        for (auto& c : network.connections) {
            if (rng_.uniform() < replace)
                c.weight = rng_.normal() * fresh_dev;
            else
                c.weight = c.weight + rng_.normal() * perturb_dev;
        }
    }
}

void Neat::add_node(Network& network) {
    std::size_t enabled = 0;
    for (const auto& c : network.connections) enabled += c.enabled ? 1 : 0;
    if (enabled == 0) return;
    std::size_t pick = static_cast<std::size_t>(rng_.index(enabled));
    std::size_t at = 0;
    // pick counts down over enabled genes only, because the short-circuit skips the decrement for
    // disabled ones. With flags on, off, on and pick = 1, the loop stops at the third gene.
    for (; at < network.connections.size(); ++at)
        if (network.connections[at].enabled && pick-- == 0) break;
    network.connections[at].enabled = false;
    // Taken by value, since inserting connections below can reallocate the list and leave a
    // reference dangling.
    const network::ConnectionGene split = network.connections[at];

    // A connection that was split before and later enabled again may yield a node this network
    // already has; raising k asks the registry for another id until one is free.
    std::uint32_t k = 0;
    std::uint32_t id = registry_.node(split.innovation, k);
    while (network.has_node(id)) id = registry_.node(split.innovation, ++k);
    network.insert_node({id, network::NodeKind::Hidden, settings_.activation});
    const std::uint32_t i1 = registry_.innovation(split.from, id);
    const std::uint32_t i2 = registry_.innovation(id, split.to);
    // The incoming half gets weight 1 and the outgoing half keeps the old weight, so the new path
    // differs from the old one mainly by the hidden node's activation.
    network.insert_connection({i1, split.from, id, 1.0, true});
    network.insert_connection({i2, id, split.to, split.weight, true});
}

namespace {

// True when `target` can be reached from `start` along any connection gene.
bool reaches(const Network& net, std::uint32_t start, std::uint32_t target) {
    std::vector<std::uint32_t> stack{start};
    // Recurrent networks contain cycles; remembering visited nodes is what makes the search end.
    std::vector<std::uint32_t> seen{start};
    while (!stack.empty()) {
        const std::uint32_t node = stack.back();
        stack.pop_back();
        for (const auto& c : net.connections) {
            // Disabled genes are followed too, because crossover may enable them later and so
            // close a cycle.
            if (c.from != node) continue;
            if (c.to == target) return true;
            if (std::find(seen.begin(), seen.end(), c.to) == seen.end()) {
                seen.push_back(c.to);
                stack.push_back(c.to);
            }
        }
    }
    return false;
}

}  // namespace

void Neat::add_connection(Network& network) {
    const std::size_t n = network.nodes.size();
    // Nodes are sorted by id with the inputs first and the bias next, and neither may be a target.
    // With 2 inputs, positions 0 to 2 are skipped and targets start at 3.
    const std::size_t first_target = std::size_t{network.inputs} + 1;
    // A genome that breaks the id layout has no valid target range.
    if (n <= first_target) return;
    // A dense network may have no free pair, so the tries are bounded and the call may add
    // nothing.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::uint32_t from = network.nodes[static_cast<std::size_t>(rng_.index(n))].id;
        const std::uint32_t to =
            network.nodes[first_target + static_cast<std::size_t>(rng_.index(n - first_target))].id;
        const bool exists = std::any_of(network.connections.begin(), network.connections.end(),
                                        [&](const auto& c) { return c.from == from && c.to == to; });
        if (exists) continue;
        // A link from -> to closes a cycle exactly when from is already reachable from to; the
        // self-loop needs its own test because reaches does not count the start as reached.
        if (settings_.feed_forward && (to == from || reaches(network, to, from))) continue;
        const std::uint32_t innovation = registry_.innovation(from, to);
        const double weight = rng_.normal() * settings_.weight_deviations.second;
        network.insert_connection({innovation, from, to, weight, true});
        return;
    }
}

}  // namespace varnexis::neat
