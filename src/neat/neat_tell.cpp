// The tell half of NEAT: storing results, the best so far, and speciation.
#include <cmath>

#include "neat/neat.hpp"

namespace varnexis::neat {

namespace {

// The rule by which a result replaces a kept one: never when it is NaN;
// always over a NaN; otherwise strictly better (violation first, then value).
bool replaces(const fitness::Fitness& candidate, const fitness::Fitness& kept, fitness::Objective objective) {
    if (std::isnan(candidate.value())) return false;
    if (std::isnan(kept.value())) return true;
    return fitness::better(candidate, kept, objective);
}

}  // namespace

// Merges two innovation-sorted gene lists. For innovations 1, 2, 3, 5 against 1, 2, 4 it finds two
// matches and two disjoint genes (3 and 4); the remaining 5 is excess.
double distance(const Network& a, const Network& b, const Compatibility& c) noexcept {
    const auto& ga = a.connections;
    const auto& gb = b.connections;
    std::size_t i = 0, j = 0;
    double matching = 0.0, disjoint = 0.0, weight_sum = 0.0;
    while (i < ga.size() && j < gb.size()) {
        if (ga[i].innovation == gb[j].innovation) {
            matching += 1.0;
            weight_sum = weight_sum + std::fabs(ga[i].weight - gb[j].weight);
            ++i;
            ++j;
        } else {
            disjoint += 1.0;
            if (ga[i].innovation < gb[j].innovation)
                ++i;
            else
                ++j;
        }
    }
    const double excess = static_cast<double>(ga.size() + gb.size() - i - j);
    const std::size_t longer = std::max(ga.size(), gb.size());
    // Gene counts are normalised by the longer list only from 20 genes on; below that, each
    // unmatched gene weighs in full.
    const double n = longer >= 20 ? static_cast<double>(longer) : 1.0;
    const double w = matching == 0.0 ? 0.0 : weight_sum / matching;
    return (c.disjoint * disjoint / n + c.excess * excess / n) + c.weight * w;
}

// Takes the results in the order of the pending positions from ask. Both checks and the raw
// sharing check come before any lasting change, so after an error the same ask can still be told.
Result<void> Neat::tell(std::span<const fitness::Fitness> results) {
    if (!asked_) return std::unexpected(Error::tell_without_ask());
    if (results.size() != pending_.size())
        return std::unexpected(Error::fitness_count(pending_.size(), results.size()));

    std::vector<Individual> updated = population_.individuals;
    for (std::size_t i = 0; i < pending_.size(); ++i) updated[pending_[i]].fitness = results[i];
    if (settings_.sharing == Sharing::Raw) {
        // The check runs on the updated copy; a refusal leaves everything as it was.
        std::swap(population_.individuals, updated);
        // shared_values reads the member population, hence the swap in before the check and the
        // swap back on refusal.
        auto shares = shared_values();
        if (!shares) {
            std::swap(population_.individuals, updated);
            return std::unexpected(std::move(shares).error());
        }
    } else {
        population_.individuals = std::move(updated);
    }

    asked_ = false;
    const bool reevaluated = reevaluate_;
    reevaluate_ = false;
    evaluations_ += results.size();
    // The first tell and a re-evaluation do not count as a generation. This must precede the steps
    // below, which stamp improvements with the new number.
    if (started_ && !reevaluated) ++generation_;
    // Old scores are dropped so that a best from before the re-evaluation cannot outlast it, and
    // each species' stagnation count starts afresh.
    if (reevaluated) {
        best_.reset();
        for (auto& s : species_) {
            s.best_fitness.reset();
            s.improved = generation_;
        }
    }

    bool changed = false;
    for (const auto& m : population_.individuals) {
        if (!m.fitness) continue;
        if (!best_ || replaces(*m.fitness, *best_->fitness, settings_.objective)) {
            best_ = m;
            changed = true;
        }
    }
    if (changed) last_improvement_ = generation_;

    speciate();
    started_ = true;
    return {};
}

void Neat::speciate() {
    // Only the members go; the representatives of the last round decide where individuals are
    // placed now.
    for (auto& s : species_) s.members.clear();
    const auto& members = population_.individuals;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Network& net = members[i].genome();
        bool placed = false;
        for (auto& s : species_) {
            // The first species within the threshold wins, not the nearest, so the order of
            // species_ matters.
            if (distance(net, s.representative, settings_.compatibility) < settings_.compatibility.threshold) {
                s.members.push_back(i);
                placed = true;
                break;
            }
        }
        if (!placed) {
            Species s;
            s.id = next_species_++;
            s.members.push_back(i);
            s.representative = net;
            s.improved = s.created = generation_;
            // The new species is open at once to the individuals that follow in this same pass.
            species_.push_back(std::move(s));
        }
    }
    // Must run before the loop below, which draws a random member of each species.
    std::erase_if(species_, [](const Species& s) { return s.members.empty(); });

    for (auto& s : species_) {
        const Individual* best = nullptr;
        for (auto m : s.members) {
            const auto& f = members[m].fitness;
            if (!f) continue;
            if (!best || replaces(*f, *best->fitness, settings_.objective)) best = &members[m];
        }
        if (best) {
            const auto& f = *best->fitness;
            if (!s.best_fitness || replaces(f, *s.best_fitness, settings_.objective)) {
                s.best_fitness = f;
                // Restarts the stagnation count that offspring_counts compares with its limit.
                s.improved = generation_;
            }
        }
        // A random current member stands for the species in the next round's placement.
        s.representative = members[s.members[static_cast<std::size_t>(rng_.index(s.members.size()))]].genome();
    }
}

Result<void> Neat::reevaluate() {
    // Refused between ask and tell, as the flag would otherwise be applied to results of an
    // ordinary ask.
    if (asked_) return std::unexpected(Error::reevaluation_out_of_turn());
    // Before the first tell there are no scores to renew, so the call succeeds without effect.
    if (started_) reevaluate_ = true;
    return {};
}

}  // namespace varnexis::neat
