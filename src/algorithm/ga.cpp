/*
 * Turns a replacement scheme and its single number into the counts a generation works with:
 * children bred, members kept and genome buffers worth recycling. The counting methods subtract
 * unsigned values without checking, so they rely on a scheme that `validate` has accepted for the
 * same population size. `check_memetic` builds on `survivors`, and so needs that order too. The
 * position of a scheme in the variant selects its rule, its printed name and its stored tag.
 */
#include "algorithm/ga.hpp"

#include <fmt/format.h>

namespace varnexis::algorithm::ga {

std::uint64_t Scheme::number() const noexcept {
    return std::visit(
        [](const auto& s) -> std::uint64_t {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::same_as<S, Generational>) return s.elitism;
            else if constexpr (std::same_as<S, SteadyState>) return s.replacements;
            else return s.lambda;
        },
        v_);
}

// Only the generational scheme derives its count: with mu 10 and elitism 1, 9 children are bred.
// An elitism above mu would wrap around to a huge count.
std::uint64_t Scheme::offspring_count(std::uint64_t mu) const noexcept {
    if (const auto* g = std::get_if<Generational>(&v_)) return mu - g->elitism;
    return number();
}

std::uint64_t Scheme::survivors(std::uint64_t mu) const noexcept {
    switch (v_.index()) {
        case 0: return number();
        case 1: return mu - number();
        case 2: return mu;
        // With (μ,λ) no parent outlives its generation, whatever lambda is.
        default: return 0;
    }
}

Result<void> Scheme::validate(std::uint64_t mu) const {
    const std::uint64_t x = number();
    auto refuse = [](std::string reason) -> Result<void> {
        return std::unexpected(Error::invalid_setting("scheme", std::move(reason)));
    };
    switch (v_.index()) {
        case 0:
            if (x >= mu) return refuse(fmt::format("elitism must be less than the population size {}, got {}", mu, x));
            return {};
        case 1:
            // No separate cap is needed here, since mu already bounds the replacements.
            if (x < 1 || x > mu)
                return refuse(fmt::format("replacements must be between 1 and the population size {}, got {}", mu, x));
            return {};
        case 2:
            if (x == 0) return refuse("lambda must be at least 1");
            if (x > kMaxCount) return refuse(fmt::format("lambda must be at most {}, got {}", kMaxCount, x));
            return {};
        default:
            if (x > kMaxCount) return refuse(fmt::format("lambda must be at most {}, got {}", kMaxCount, x));
            // The next population comes from the children alone, so fewer than mu of them could
            // not fill it. (μ+λ) has no such bound because its parents compete too.
            if (x < mu) return refuse(fmt::format("lambda must be at least the population size {}, got {}", mu, x));
            return {};
    }
}

std::string Scheme::text() const {
    // Both tables follow the order of the alternatives in `Variant` and must change with it.
    static constexpr const char* names[] = {"Generational", "SteadyState", "MuPlusLambda", "MuCommaLambda"};
    static constexpr const char* fields[] = {"elitism", "replacements", "lambda", "lambda"};
    return fmt::format("{} {{ {}: {} }}", names[v_.index()], fields[v_.index()], number());
}

void Scheme::write(compact::Writer& w) const {
    // The tag is the alternative's position, so reordering `Variant` would change the meaning of
    // stored records.
    w.variant(static_cast<std::uint32_t>(v_.index()));
    w.u64(number());
}

// Restores the number as stored; its range depends on the population size, which is not known
// here, so `validate` has to judge it.
compact::Decoded<Scheme> Scheme::read(compact::Reader& r) {
    VX_TRY(std::uint32_t index, r.variant(4));
    VX_TRY(std::uint64_t x, r.u64());
    switch (index) {
        case 0: return Scheme(Generational{x});
        case 1: return Scheme(SteadyState{x});
        case 2: return Scheme(MuPlusLambda{x});
        default: return Scheme(MuCommaLambda{x});
    }
}

std::uint64_t breeding_need(const Scheme& scheme, std::uint64_t population_size,
                            const std::optional<Memetic>& memetic) noexcept {
    std::uint64_t c = scheme.offspring_count(population_size);
    // Children are bred in whole pairs, so an odd count needs one extra buffer: 9 children take
    // 10, and 2 memetic parents with 3 neighbours each raise that to 16.
    std::uint64_t need = c + (c % 2);
    // The builder and the reader keep parents * neighbors within 2^24.
    if (memetic) need += memetic->parents * memetic->neighbors;
    return need;
}

namespace detail {

Result<void> check_population_size(const std::optional<std::uint64_t>& size) {
    if (!size) return std::unexpected(Error::missing_setting("population_size"));
    if (*size == 0) return std::unexpected(Error::invalid_setting("population_size", "must be at least 1"));
    if (*size > kMaxCount)
        return std::unexpected(Error::invalid_setting(
            "population_size", fmt::format("must be at most {} (2^24), got {}", kMaxCount, *size)));
    return {};
}

Result<void> check_memetic(const Memetic& m, const Scheme& scheme, std::uint64_t population_size) {
    const std::uint64_t s = scheme.survivors(population_size);
    std::uint64_t product = 0;
    // The overflow flag is needed because a wrapped product could be small enough to pass the cap.
    bool overflow = __builtin_mul_overflow(m.parents, m.neighbors, &product);
    // Under (μ,λ) `s` is 0, so every memetic setting is refused.
    if (m.parents == 0 || m.neighbors == 0 || m.parents > s || overflow || product > kMaxCount)
        return std::unexpected(Error::invalid_setting(
            "memetic",
            fmt::format("parents must be between 1 and the number of parents that survive a generation, {} with {} "
                        "(the elitism of a generational scheme, the population size minus the replacements of a "
                        "steady-state one, the population size with (μ+λ), none with (μ,λ)), neighbors at least 1, "
                        "and parents * neighbors at most {}; got {} and {}",
                        s, scheme.text(), kMaxCount, m.parents, m.neighbors)));
    return {};
}

// With n entries, all below n and none repeated, every value must occur, so no final count is
// needed. For {0, 2, 2} the second 2 is refused; an empty list passes.
Result<void> check_permutation(std::span<const std::uint64_t> indices) {
    const std::uint64_t n = indices.size();
    std::vector<unsigned char> seen(indices.size(), 0);
    for (std::uint64_t x : indices) {
        // The range test comes first because it guards the index into `seen`.
        if (x >= n || seen[x])
            return std::unexpected(Error::invalid_genome(
                fmt::format("not a permutation of 0..{}: {} is out of range or repeated", n, x)));
        seen[x] = 1;
    }
    return {};
}

}  // namespace detail

}  // namespace varnexis::algorithm::ga
