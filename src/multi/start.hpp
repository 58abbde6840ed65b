// What the five multi-objective algorithms share around their own work: the
// builder checks every one of them makes (the population count, the rates,
// the initial genomes), the seeding and filling of the first population once
// nothing can fail any more, and the checks a stored state must pass before a
// later ask or tell may rely on it. Kept in one place so that a fix reaches
// every algorithm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "error.hpp"
#include "interrupt.hpp"
#include "operator/operator.hpp"
#include "rng.hpp"

namespace varnexis::multi::breed {

// The cap on a population (or on anything else that sizes one), like every
// count that sizes memory.
inline constexpr std::uint64_t kMaxPopulation = std::uint64_t{1} << 24;

// Stands for an operator a builder has not been given yet.
struct Unset {};

// Refuses a count above the cap: "must be at most 16777216 (2^24), got n".
Result<void> check_at_most(std::string_view setting, std::uint64_t count);

// Refuses fewer than 2 members ("<algorithm> needs at least 2 <members>, got
// n"), then a count above the cap.
Result<void> check_members(std::string_view setting, std::string_view algorithm, std::string_view members,
                           std::uint64_t count);

// How the refusal of too many initial genomes names the room there is.
enum class Room {
    PopulationSize,  // "at most the population size n, got m"
    WeightVectors,   // "at most the n weight vectors, got m": one member per weight vector
};

Error too_many_initial_genomes(Room room, std::uint64_t size, std::uint64_t given);

// The genomes of a sequence in order: moved out of an rvalue sequence, copied
// otherwise. Builders take their initial genomes through it.
template <class G, std::ranges::input_range Seq>
    requires std::constructible_from<G, std::ranges::range_reference_t<Seq>>
std::vector<G> genome_list(Seq&& genomes) {
    std::vector<G> list;
    if constexpr (std::ranges::sized_range<Seq>) list.reserve(static_cast<std::size_t>(std::ranges::size(genomes)));
    for (auto&& g : genomes) {
        if constexpr (std::is_lvalue_reference_v<Seq>)
            list.push_back(g);
        else
            list.push_back(std::move(g));
    }
    return list;
}

// A checked start: the accepted rates, the seed (given or drawn), the stream
// it seeds after the fill drew from it, and the first population's genomes
// (the given ones first, then random ones).
template <class G>
struct Start {
    operators::Rates rates;
    std::uint64_t seed;
    rng::StreamRng rng;
    std::vector<G> genomes;

    // Moves the genomes into `members` as unevaluated individuals.
    template <class Individual>
    void fill(std::vector<Individual>& members) {
        members.reserve(members.size() + genomes.size());
        for (auto& g : genomes) members.emplace_back(std::move(g));
        genomes.clear();
    }
};

// The last checks of every builder, in this order: the rates, the number of
// initial genomes against `size`, each initial genome against the
// representation. Nothing can fail after them, so only then is the seed drawn
// from entropy (when none is given): a refused build has drawn no entropy.
// The stream then fills the population up to `size` with random genomes.
template <class R, class C>
Result<Start<typename R::Genome>> start(const R& representation, const C& crossover, double crossover_rate,
                                        double mutation_rate, std::vector<typename R::Genome>&& initial,
                                        std::uint64_t size, Room room, std::optional<std::uint64_t> seed) {
    VX_TRY(auto rates, operators::check_rates(crossover_rate, mutation_rate, crossover.recombines()));
    if (initial.size() > size) return std::unexpected(too_many_initial_genomes(room, size, initial.size()));
    for (const auto& g : initial) VX_TRY_VOID(representation.validate(g));

    const std::uint64_t used = seed ? *seed : rng::StreamRng::from_entropy().next_u64();
    Start<typename R::Genome> s{rates, used, rng::StreamRng::seed_from_u64(used), std::move(initial)};
    s.genomes.reserve(static_cast<std::size_t>(size));
    // A stopped fill leaves the population short; the stopped call discards it.
    while (s.genomes.size() < size && !interrupt::stop_requested())
        s.genomes.push_back(representation.random_genome(s.rng));
    return s;
}

// The checks of a stored state that every algorithm's next ask and tell rely
// on, and that every state a writer makes passes: `size` members (2 up to the
// cap), outstanding candidates inside their batch (the population before the
// first tell, the offspring after), and every stored genome one the
// representation accepts.
template <class A>
bool stored_state_usable(const A& a, std::uint64_t size) {
    const auto& members = a.population().individuals;
    if (size < 2 || size > kMaxPopulation || members.size() != size) return false;
    if (a.asked()) {
        const std::size_t batch = a.started() ? a.offspring().size() : members.size();
        for (auto i : a.pending())
            if (i >= batch) return false;
    }
    const auto& rep = a.variation().representation;
    auto fits = [&rep](const auto& list) {
        for (const auto& m : list)
            if (!rep.validate(m.genome())) return false;
        return true;
    };
    return fits(members) && fits(a.offspring()) && fits(a.front()) && fits(a.rejected());
}

}  // namespace varnexis::multi::breed
