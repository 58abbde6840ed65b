// The selection object of a run: any of the configuration's nine selection
// kinds, checked once when built and then handed to the genetic algorithm,
// which is compiled for each genome kind over it. The selection work itself is
// the core operators'; this object validates, words errors and dispatches.
#pragma once

#include <cstdint>
#include <memory>
#include <ranges>
#include <type_traits>
#include <variant>

#include "compact.hpp"
#include "config/operators.hpp"
#include "operator/operator.hpp"
#include "operator/select.hpp"
#include "operator/tournament.hpp"
#include "operators/built.hpp"
#include "rng.hpp"

namespace varnexis_py::operators {

namespace core_select = varnexis::operators::select;

class AnySelect;

// The selection a Tarpeian selection wraps. It is never a Tarpeian selection
// itself, so the chain of owned selections is at most two deep.
class InnerSelect {
public:
    // Aborts when handed a Tarpeian selection: the builders refuse one first.
    explicit InnerSelect(AnySelect select);
    InnerSelect(const InnerSelect& other);
    InnerSelect& operator=(const InnerSelect& other);
    InnerSelect(InnerSelect&&) noexcept;
    InnerSelect& operator=(InnerSelect&&) noexcept;
    ~InnerSelect();

    const AnySelect& get() const noexcept { return *select_; }

    // Runs over the view the Tarpeian selection builds (borrowed genomes, the
    // marked individuals made worst).
    template <core_select::IndividualRange R>
    core_select::Indices select(const R& individuals, bool minimise, std::uint64_t count,
                                varnexis::rng::StreamRng& rng) const;

    void write(varnexis::compact::Writer& w) const;
    // A stored Tarpeian selection here is refused: no built object holds one.
    static varnexis::compact::Decoded<InnerSelect> read(varnexis::compact::Reader& r);

    friend bool operator==(const InnerSelect& a, const InnerSelect& b);

private:
    std::unique_ptr<AnySelect> select_;
};

class AnySelect {
public:
    using Tournament = core_select::Tournament;
    using Rank = core_select::Rank;
    using Roulette = core_select::Roulette;
    using StochasticUniversalSampling = core_select::StochasticUniversalSampling;
    using Truncation = core_select::Truncation;
    // Parents drawn uniformly, whatever their fitness.
    struct Random {
        friend bool operator==(const Random&, const Random&) = default;
    };
    using LexicographicTournament = core_select::LexicographicTournament;
    using DoubleTournament = core_select::DoubleTournament;
    using Tarpeian = core_select::Tarpeian<InnerSelect>;

    // The order is the stored variant index.
    using Variant = std::variant<Tournament, Rank, Roulette, StochasticUniversalSampling, Truncation, Random,
                                 LexicographicTournament, DoubleTournament, Tarpeian>;
    static constexpr std::uint32_t kTarpeian = 8;

    // Checks the record's numbers (the first failing check decides the message)
    // and builds the selection; the record is consumed either way.
    static Built<AnySelect> make(config::Select select);

    // Takes the settings as they are; the checks are make's.
    explicit AnySelect(Variant v) : v_(std::move(v)) {}

    const Variant& variant() const noexcept { return v_; }
    std::size_t index() const noexcept { return v_.index(); }

    template <core_select::IndividualRange R>
    core_select::Indices select(const R& individuals, bool minimise, std::uint64_t count,
                                varnexis::rng::StreamRng& rng) const {
        return std::visit(
            [&](const auto& s) -> core_select::Indices {
                using S = std::remove_cvref_t<decltype(s)>;
                if constexpr (std::is_same_v<S, Random>)
                    return core_select::uniform_indices(std::ranges::size(individuals), count, rng);
                else
                    return s.select(individuals, minimise, count, rng);
            },
            v_);
    }

    void write(varnexis::compact::Writer& w) const;
    static varnexis::compact::Decoded<AnySelect> read(varnexis::compact::Reader& r);

    friend bool operator==(const AnySelect& a, const AnySelect& b);

private:
    friend class InnerSelect;
    // The settings of the variant `index` (already read and in range).
    static varnexis::compact::Decoded<AnySelect> read_settings(varnexis::compact::Reader& r, std::uint32_t index);

    Variant v_;
};

template <core_select::IndividualRange R>
core_select::Indices InnerSelect::select(const R& individuals, bool minimise, std::uint64_t count,
                                         varnexis::rng::StreamRng& rng) const {
    return std::visit(
        [&](const auto& s) -> core_select::Indices {
            using S = std::remove_cvref_t<decltype(s)>;
            if constexpr (std::is_same_v<S, AnySelect::Random>)
                return core_select::uniform_indices(std::ranges::size(individuals), count, rng);
            else if constexpr (std::is_same_v<S, AnySelect::Tarpeian>)
                varnexis::internal_error("entered unreachable code: a Tarpeian selection in a Tarpeian one");
            else
                return s.select(individuals, minimise, count, rng);
        },
        select_->variant());
}

}  // namespace varnexis_py::operators
