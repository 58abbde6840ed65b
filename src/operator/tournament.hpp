// Tournament selections: the plain tournament, the double tournament (fitness
// tournaments combined with size contests) and the lexicographic tournament
// (fitness first, the smaller genome between equals, optionally over ratio
// buckets of the fitness ranking).
//
// Entrants are drawn uniformly with replacement. A challenger takes the lead
// only when strictly better, so among equals the first drawn wins, not the
// lowest index. A size of 0 acts as 1.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "compact.hpp"
#include "error.hpp"
#include "operator/select.hpp"
#include "rng.hpp"

namespace varnexis::operators::select {

// True when count × (size − 1) >= n, an overflowing product counting as at
// least: then one pass computing every key is cheaper than keys per comparison.
bool precompute_keys(std::uint64_t n, std::uint64_t size, std::uint64_t count) noexcept;

// One tournament of `entrants` (at least one) index draws below n >= 1; a
// challenger replaces the leader when better(challenger, leader).
template <class Better>
std::uint64_t tournament_winner(std::uint64_t n, std::uint64_t entrants, rng::StreamRng& rng, Better& better) {
    std::uint64_t leader = rng.index(n);
    for (std::uint64_t e = 1; e < entrants; ++e) {
        std::uint64_t challenger = rng.index(n);
        if (better(challenger, leader)) leader = challenger;
    }
    return leader;
}

// The tournament loop shared by the tournaments: `count` winners in tournament
// order, each from `size` entrants (a size of 0 acts as 1); nothing, and no
// draw, when n = 0.
template <class Better>
Indices tournaments(std::uint64_t n, std::uint64_t size, std::uint64_t count, rng::StreamRng& rng,
                    Better&& better) {
    Indices out;
    if (n == 0) return out;
    out.reserve(count);
    std::uint64_t entrants = size == 0 ? 1 : size;
    for (std::uint64_t k = 0; k < count; ++k) out.push_back(tournament_winner(n, entrants, rng, better));
    return out;
}

// Stored sizes share the configuration's cap; a larger one is refused as a
// damaged record.
compact::Decoded<std::uint64_t> read_tournament_size(compact::Reader& r);

struct Tournament {
    std::uint64_t size = 0;

    static Result<Tournament> checked(std::uint64_t size);

    template <IndividualRange R>
    Indices select(const R& individuals, bool minimise, std::uint64_t count, rng::StreamRng& rng) const {
        auto pop = as_span(individuals);
        std::uint64_t n = pop.size();
        if (precompute_keys(n, size, count)) {
            auto keys = sort_keys(pop, minimise);
            return tournaments(n, size, count, rng,
                               [&](std::uint64_t c, std::uint64_t l) { return keys[c] > keys[l]; });
        }
        return tournaments(n, size, count, rng, [&](std::uint64_t c, std::uint64_t l) {
            return selection_key(pop[c].fitness, minimise) > selection_key(pop[l].fitness, minimise);
        });
    }

    void write(compact::Writer& w) const { w.u64(size); }
    static compact::Decoded<Tournament> read(compact::Reader& r) {
        VX_TRY(std::uint64_t s, read_tournament_size(r));
        return Tournament{s};
    }
    friend bool operator==(const Tournament&, const Tournament&) = default;
};

struct DoubleTournament {
    std::uint64_t fitness_size = 0;
    double parsimony = 1.0;  // twice the chance that the smaller genome wins a size contest
    bool size_first = false;

    static Result<DoubleTournament> checked(std::uint64_t fitness_size, double parsimony, bool size_first);

    template <IndividualRange R>
    Indices select(const R& individuals, bool minimise, std::uint64_t count, rng::StreamRng& rng) const {
        std::uint64_t n = std::ranges::size(individuals);
        Indices out;
        if (n == 0 || count == 0) return out;
        auto keys = sort_keys(individuals, minimise);
        auto sizes = genome_sizes(individuals);
        auto chance = rng::Chance::make(parsimony * 0.5);
        auto contest = [&](std::uint64_t a, std::uint64_t b) {
            if (sizes[a] == sizes[b]) return a;
            bool smaller_wins = chance.draw(rng);
            bool a_smaller = sizes[a] < sizes[b];
            return smaller_wins == a_smaller ? a : b;
        };
        auto fitter = [&](std::uint64_t c, std::uint64_t l) { return keys[c] > keys[l]; };
        std::uint64_t entrants = fitness_size == 0 ? 1 : fitness_size;
        out.reserve(count);
        for (std::uint64_t k = 0; k < count; ++k) {
            if (size_first) {
                std::uint64_t leader = 0;
                for (std::uint64_t e = 0; e < entrants; ++e) {
                    std::uint64_t a = rng.index(n);
                    std::uint64_t b = rng.index(n);
                    std::uint64_t w = contest(a, b);
                    if (e == 0 || fitter(w, leader)) leader = w;
                }
                out.push_back(leader);
            } else {
                std::uint64_t first = tournament_winner(n, entrants, rng, fitter);
                std::uint64_t second = tournament_winner(n, entrants, rng, fitter);
                out.push_back(contest(first, second));
            }
        }
        return out;
    }

    void write(compact::Writer& w) const {
        w.u64(fitness_size);
        w.f64(parsimony);
        w.boolean(size_first);
    }
    static compact::Decoded<DoubleTournament> read(compact::Reader& r) {
        VX_TRY(std::uint64_t s, read_tournament_size(r));
        VX_TRY(double p, r.f64());
        VX_TRY(bool first, r.boolean());
        return DoubleTournament{s, p, first};
    }
    friend bool operator==(const DoubleTournament& a, const DoubleTournament& b) noexcept {
        return a.fitness_size == b.fitness_size &&
               std::bit_cast<std::uint64_t>(a.parsimony) == std::bit_cast<std::uint64_t>(b.parsimony) &&
               a.size_first == b.size_first;
    }
};

// Bucket numbers for keys, 0 for the worst: each bucket takes ceil(remaining ×
// ratio) of the members not yet placed (at least one), extended so that equal
// keys always share a bucket.
std::vector<std::uint32_t> ratio_buckets(std::span<const Key> keys, double ratio);

struct LexicographicTournament {
    std::uint64_t size = 0;
    std::optional<double> bucket_ratio;  // greater than 0, at most 1, when present

    static Result<LexicographicTournament> checked(std::uint64_t size, std::optional<double> bucket_ratio);

    template <IndividualRange R>
    Indices select(const R& individuals, bool minimise, std::uint64_t count, rng::StreamRng& rng) const {
        auto pop = as_span(individuals);
        std::uint64_t n = pop.size();
        if (n == 0 || count == 0) return {};
        if (bucket_ratio) {
            auto buckets = ratio_buckets(sort_keys(pop, minimise), *bucket_ratio);
            auto sizes = genome_sizes(pop);
            return tournaments(n, size, count, rng, [&](std::uint64_t c, std::uint64_t l) {
                return buckets[c] > buckets[l] || (buckets[c] == buckets[l] && sizes[c] < sizes[l]);
            });
        }
        if (precompute_keys(n, size, count)) {
            auto keys = sort_keys(pop, minimise);
            auto sizes = genome_sizes(pop);
            return tournaments(n, size, count, rng, [&](std::uint64_t c, std::uint64_t l) {
                return keys[c] > keys[l] || (keys[c] == keys[l] && sizes[c] < sizes[l]);
            });
        }
        return tournaments(n, size, count, rng, [&](std::uint64_t c, std::uint64_t l) {
            Key kc = selection_key(pop[c].fitness, minimise), kl = selection_key(pop[l].fitness, minimise);
            return kc > kl || (kc == kl && genome_size(pop[c].genome()) < genome_size(pop[l].genome()));
        });
    }

    void write(compact::Writer& w) const {
        w.u64(size);
        w.optional_f64(bucket_ratio);
    }
    static compact::Decoded<LexicographicTournament> read(compact::Reader& r) {
        VX_TRY(std::uint64_t s, read_tournament_size(r));
        VX_TRY(std::optional<double> ratio, r.optional_f64());
        return LexicographicTournament{s, ratio};
    }
    friend bool operator==(const LexicographicTournament& a, const LexicographicTournament& b) noexcept {
        if (a.size != b.size || a.bucket_ratio.has_value() != b.bucket_ratio.has_value()) return false;
        return !a.bucket_ratio ||
               std::bit_cast<std::uint64_t>(*a.bucket_ratio) == std::bit_cast<std::uint64_t>(*b.bucket_ratio);
    }
};

}  // namespace varnexis::operators::select
