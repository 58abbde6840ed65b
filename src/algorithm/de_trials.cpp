// Trial vectors of differential evolution: F and CR from the control, donors
// from the strategy, bounce-back repair and binomial crossover with one forced
// gene; sequentially from the algorithm's stream or on the worker pool.
#include <algorithm>
#include <bit>
#include <cmath>

#include "algorithm/de.hpp"
#include "interrupt.hpp"
#include "pool.hpp"

namespace varnexis::algorithm::de {

// Divides two normal draws to get a Cauchy variate centred on `mu` with scale 0.1, whose heavy
// tails give an occasional large F. Zero or negative results are redrawn rather than clamped,
// since F = 0 would remove the difference vector; results above 1 are cut to 1. With mu = 0.5, z1
// = 2 and z2 = -0.5, f is 0.2 / -0.5 + 0.5 = 0.1.
double adaptive_f(rng::StreamRng& rng, double mu) {
    for (;;) {
        const double z1 = rng.normal();
        const double z2 = rng.normal();
        if (z2 == 0) continue;
        const double f = (z1 * 0.1) / z2 + mu;
        if (f > 0) return std::min(f, 1.0);
    }
}

// Unlike F, a CR outside [0, 1] is clamped, not redrawn, so each call takes exactly one normal: mu
// = 0.95 and z = 1 give 1.05, which becomes 1.
double adaptive_cr(rng::StreamRng& rng, double mu) {
    const double z = rng.normal();
    double cr = mu + z * 0.1;
    if (cr < 0) cr = 0;
    if (cr > 1) cr = 1;
    return cr;
}

namespace {

// A mutant gene outside its bounds lands halfway between the violated bound
// and the member's gene; the halves are taken separately when the sum overflows.
double bounce_back(double v, double x, double lo, double hi) noexcept {
    auto halfway = [x](double bound) {
        const double m = (x + bound) * 0.5;
        return std::isfinite(m) ? m : 0.5 * x + 0.5 * bound;
    };
    // With x = 4 and lo = 0, a mutant of -3 lands on 2. A NaN fails both comparisons and reaches
    // the test below them, which keeps the member's gene.
    if (lo > v) return halfway(lo);
    if (v > hi) return halfway(hi);
    if (std::isnan(v)) return x;
    return v;
}

}  // namespace

// Builds the trial for member i into `genome`, whose old contents don't matter because each gene
// is overwritten. The random draws come in a fixed order (F and CR, donors, forced gene, then the
// genes), so moving one changes the results for a given seed.
Pair Trials::make(std::size_t i, rng::StreamRng& rng, Reals& genome) const {
    const std::size_t n = population.size();
    // F and CR.
    double f = 0;
    double cr = 0;
    switch (control.index()) {
        case 0: {
            const auto& c = std::get<Fixed>(control);
            f = c.f;
            cr = c.cr;
            break;
        }
        case 1: {
            const auto& c = std::get<Dither>(control);
            f = rng.uniform() * (c.max_f - c.min_f) + c.min_f;
            cr = c.cr;
            break;
        }
        case 2:
            f = adaptive_f(rng, means.first);
            cr = adaptive_cr(rng, means.second);
            break;
        default: {
            // F and CR come from the same memory slot, so the two means stay paired. A NaN second
            // mean stands for CR = 0: `cr > rng.uniform()` then fails and only the forced gene can
            // cross.
            const Pair slot = memory[static_cast<std::size_t>(rng.index(memory.size()))];
            f = adaptive_f(rng, slot.first);
            cr = std::isnan(slot.second) ? 0.0 : adaptive_cr(rng, slot.second);
            break;
        }
    }

    // Donors: base b and the difference d1 - d2; an index of n or more is an archived genome.
    auto draw_not = [&](std::uint64_t below, auto... excluded) {
        // Rejection sampling: it ends only if some index below `below` is not excluded. The first
        // strategy excludes three by its last draw, so it needs at least four members.
        for (;;) {
            const auto r = static_cast<std::size_t>(rng.index(below));
            if (((r != excluded) && ...)) return r;
        }
    };
    std::size_t b = 0, d1 = 0, d2 = 0;
    bool current_to = false;
    switch (strategy.index()) {
        case 0: {
            b = draw_not(n, i);
            d1 = draw_not(n, i, b);
            d2 = draw_not(n, i, b, d1);
            break;
        }
        case 1: {
            // The base is the best member and may be i itself; only the two difference donors are
            // kept distinct from both.
            b = pbest[0];
            d1 = draw_not(n, i, b);
            d2 = draw_not(n, i, b, d1);
            break;
        }
        default: {
            double p;
            if (const auto* s = std::get_if<CurrentToPBest>(&strategy)) {
                p = s->p;
            } else {
                const double lowest = 2.0 / static_cast<double>(n);
                const double max_p = std::get<CurrentToPBestRandomP>(strategy).max_p;
                // p is uniform between 2/n and max_p. With n = 100, max_p = 0.2 and a draw of 0.5
                // it is 0.02 + 0.18 * 0.5 = 0.11. A max_p below 2/n leaves p at 2/n.
                p = lowest + std::max(max_p - lowest, 0.0) * rng.uniform();
            }
            const std::uint64_t k = pbest_count(CurrentToPBest{p, 0.0}, n);
            // `breed` sorts `pbest` best first, so an index below k picks among the k best. k must
            // not exceed the length of that list.
            b = pbest[static_cast<std::size_t>(rng.index(k))];
            d1 = draw_not(n, i);
            // Only d2 may come from the archive: with n = 50, index 53 means archive[3]. The base
            // isn't excluded here, so a difference donor can coincide with it.
            d2 = draw_not(n + archive.size(), i, d1);
            current_to = true;
            break;
        }
    }
    auto donor = [&](std::size_t m) -> const std::vector<double>& {
        return m < n ? population[m].genome().genes : archive[m - n].genes;
    };
    const auto& x = population[i].genome().genes;
    const auto& xb = donor(b);
    const auto& x1 = donor(d1);
    const auto& x2 = donor(d2);

    const auto& variable = real.variable_genes();
    const std::size_t genes = x.size();
    // With no variable gene, `forced` is one past the last position and matches nothing, and no
    // index is drawn.
    const std::size_t forced =
        variable.empty() ? genes : static_cast<std::size_t>(variable[static_cast<std::size_t>(rng.index(variable.size()))]);

    if (genome.genes.size() != genes) genome.genes.assign(genes, 0.0);
    for (std::size_t g = 0; g < genes; ++g) {
        // The forced gene short-circuits the test and takes no uniform draw; each other gene takes
        // one, even a fixed gene that is copied just below.
        const bool crossed = g == forced || cr > rng.uniform();
        const auto& range = real.bound(g);
        if (!crossed || range.min == range.max) {
            genome.genes[g] = x[g];
            continue;
        }
        // With x = 1, xb = 3, x1 = 5, x2 = 4 and f = 0.5, the current-to form gives 1 + 1 + 0.5 =
        // 2.5 and the plain form 3 + 0.5 = 3.5.
        const double v = current_to ? ((xb[g] - x[g]) * f + x[g]) + (x1[g] - x2[g]) * f : xb[g] + (x1[g] - x2[g]) * f;
        genome.genes[g] = bounce_back(v, x[g], range.min, range.max);
    }
    return Pair{f, cr};
}

void Trials::build(std::size_t start, std::size_t end, rng::StreamRng& rng, std::vector<Reals>& spare,
                   std::vector<Individual>& trials, std::vector<Pair>& parameters) const {
    for (std::size_t i = start; i < end; ++i) {
        // A stopped ask is left short; it is never told.
        if (interrupt::stop_requested_at(i)) break;
        Reals genome;
        if (!spare.empty()) {
            genome = std::move(spare.back());
            spare.pop_back();
        }
        // Parameters and trial are appended together, so entry i of both lists describes the same
        // trial even when the loop stops early.
        parameters.push_back(make(i, rng, genome));
        trials.emplace_back(std::move(genome));
    }
}

void build_in_parallel(const Trials& view, const rng::StreamRng& generation, std::vector<Reals>& slots,
                       std::vector<Individual>& trials, std::vector<Pair>& parameters) {
    const std::size_t n = view.population.size();
    slots.resize(n);
    trials.clear();
    // Both lists get their full length before the tasks start, so each task writes only its own
    // index and needs no lock. A task that sees a stop leaves its empty placeholder in place.
    for (std::size_t i = 0; i < n; ++i) trials.emplace_back(Reals{});
    parameters.assign(n, Pair{0.0, 0.0});
    pool::for_each_index(n, [&](std::size_t i) {
        if (interrupt::stop_requested_at(i)) return;
        // Deriving the stream from the member index makes a trial independent of which thread runs
        // it and when.
        rng::StreamRng stream = generation.derive(i);
        Reals genome = std::move(slots[i]);
        parameters[i] = view.make(i, stream, genome);
        trials[i] = Individual(std::move(genome));
    });
}

// The key of a member for the p-best list: (violation bits, value key, index),
// smaller is better; members without a usable value come last in index order.
namespace {

struct Key {
    std::uint64_t a;
    std::uint64_t b;
    std::size_t k;
    friend bool operator<(const Key& x, const Key& y) noexcept {
        if (x.a != y.a) return x.a < y.a;
        if (x.b != y.b) return x.b < y.b;
        return x.k < y.k;
    }
};

Key key_of(const Individual& m, std::size_t k, fitness::Objective objective) noexcept {
    if (!m.fitness || std::isnan(m.fitness->value())) return Key{UINT64_MAX, 0, k};
    const auto bits = std::bit_cast<std::uint64_t>(m.fitness->value());
    // Maps doubles to integers that sort in numeric order: negatives have all bits inverted, the
    // others get the top bit set. So -1 becomes 0x400FFFFFFFFFFFFF, 0 becomes 0x8000000000000000
    // and 1 becomes 0xBFF0000000000000. Maximising inverts the result, so that smaller still means
    // better.
    std::uint64_t b = (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
    if (!fitness::minimise(objective)) b = ~b;
    return Key{std::bit_cast<std::uint64_t>(m.fitness->violation()), b, k};
}

}  // namespace

void De::breed() {
    trials_.clear();
    trial_parameters_.clear();
    const auto& members = population_.individuals;
    const std::size_t n = members.size();
    const std::size_t count = static_cast<std::size_t>(pbest_count(strategy_, n));
    pbest_.clear();
    if (count > 0) {
        thread_local std::vector<Key> keys;
        keys.clear();
        for (std::size_t k = 0; k < n; ++k) keys.push_back(key_of(members[k], k, objective_));
        // Partitions the `count` smallest keys to the front so that only those need sorting; with
        // count equal to n there is nothing to partition. The index inside the key makes the order
        // total, so ties come out the same each time.
        if (count < n) std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(count - 1), keys.end());
        std::sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(count));
        for (std::size_t j = 0; j < count; ++j) pbest_.push_back(keys[j].k);
    }
    const Trials view{strategy_, control_, real_, memory_, members, archive_, pbest_, means_};
    if (!parallel_breeding_) {
        view.build(0, n, rng_, spare_, trials_, trial_parameters_);
        return;
    }
    slots_.clear();
    for (std::size_t i = 0; i < n; ++i) {
        if (spare_.empty()) {
            slots_.emplace_back();
        } else {
            slots_.push_back(std::move(spare_.back()));
            spare_.pop_back();
        }
    }
    // The streams derive from the generation number, so that number has to change between calls
    // for the trials to differ.
    build_in_parallel(view, rng_.derive(1).derive(generation_), slots_, trials_, trial_parameters_);
    slots_.clear();
}

}  // namespace varnexis::algorithm::de
