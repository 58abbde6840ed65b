/*
 * Builds a selection from its configuration record, stores and reloads it, and compares two of
 * them. Numbers pass through the core's own checks both when building and when loading; a failure
 * becomes a worded refusal in the first case and a decoding failure in the second. A Tarpeian
 * selection owns another selection through InnerSelect, which holds it on the heap because the two
 * types contain each other. That nesting stops after one level: make refuses a second one,
 * InnerSelect::read rejects it, and the InnerSelect constructor aborts on it.
 */
#include "operators/select.hpp"

#include <utility>

#include "errors.hpp"

namespace varnexis_py::operators {

namespace compact = varnexis::compact;

namespace {

// The double tournament and the Tarpeian wrapper share setting names with other
// selections, so they carry their own keys, as the lexicographic tournament does.
constexpr errors::SettingPairs double_tournament_settings{"tournament_size", "DoubleTournament.fitness_size",
                                                          "parsimony", "DoubleTournament.parsimony"};
// The Tarpeian check raises a single setting name but the type takes two pairs, so the same pair
// fills both places.
constexpr errors::SettingPairs tarpeian_settings{"tarpeian_rate", "Tarpeian.rate", "tarpeian_rate", "Tarpeian.rate"};

// Turns a core check's outcome into a builder's result. The value is moved out only once the error
// has been ruled out.
template <class T>
Built<AnySelect> wrap(varnexis::Result<T>&& checked) {
    if (!checked) return worded(checked.error());
    return AnySelect(std::move(*checked));
}

// For selections whose setting names need qualifying: the error goes through setting_named with
// the given pairs before it becomes a refusal.
template <class T>
Built<AnySelect> wrap(varnexis::Result<T>&& checked, const errors::SettingPairs& pairs) {
    if (!checked) return refuse(errors::setting_named(pairs, checked.error()));
    return AnySelect(std::move(*checked));
}

// The loading counterpart of wrap. It takes the result of the same checked functions, so a limit
// changed in the core applies to stored data as well as to new configurations.
template <class T>
compact::Decoded<AnySelect> stored(varnexis::Result<T>&& checked) {
    VX_TRY(T value, recheck(std::move(checked)));
    return AnySelect(std::move(value));
}

}  // namespace

// ---- InnerSelect

InnerSelect::InnerSelect(AnySelect select) {
    // The index has to be tested before the next statement moves the selection away.
    if (select.index() == AnySelect::kTarpeian)
        varnexis::internal_error("entered unreachable code: a Tarpeian selection in a Tarpeian one");
    select_ = std::make_unique<AnySelect>(std::move(select));
}
// Copies the owned selection, not the pointer, so the two objects share nothing. The source must
// still own one: a moved-from InnerSelect holds null and cannot be copied.
InnerSelect::InnerSelect(const InnerSelect& other) : select_(std::make_unique<AnySelect>(*other.select_)) {}
InnerSelect& InnerSelect::operator=(const InnerSelect& other) {
    // The new copy is complete before the old selection is released, so an exception while copying
    // leaves this object as it was.
    if (this != &other) select_ = std::make_unique<AnySelect>(*other.select_);
    return *this;
}
// Moving hands over the pointer and leaves the source empty, fit only to be destroyed or assigned
// to.
InnerSelect::InnerSelect(InnerSelect&&) noexcept = default;
InnerSelect& InnerSelect::operator=(InnerSelect&&) noexcept = default;
// Defaulted here and not in the class, where AnySelect is still incomplete and unique_ptr could
// not delete it.
InnerSelect::~InnerSelect() = default;

// Adds nothing of its own: the inner selection is stored just like a standalone one, index first.
void InnerSelect::write(compact::Writer& w) const { select_->write(w); }

compact::Decoded<InnerSelect> InnerSelect::read(compact::Reader& r) {
    // The index is read here, not through AnySelect::read, so that a nested Tarpeian is rejected
    // before its settings are decoded. This also bounds the recursion: in a run of stored 8s, the
    // second one already ends the read.
    VX_TRY(std::uint32_t index, r.variant(AnySelect::kTarpeian + 1));
    if (index == AnySelect::kTarpeian) return compact::reject();
    VX_TRY(AnySelect select, AnySelect::read_settings(r, index));
    return InnerSelect(std::move(select));
}

// Compares the owned selections by value, so two separate copies are equal.
bool operator==(const InnerSelect& a, const InnerSelect& b) { return *a.select_ == *b.select_; }

// ---- AnySelect

Built<AnySelect> AnySelect::make(config::Select select) {
    using S = config::Select;
    // The lambda receives the record's kind as an rvalue, which lets the Tarpeian branch move the
    // nested record out. Kinds without settings are returned directly, as they have no check to
    // fail.
    return std::visit(
        [](auto&& kind) -> Built<AnySelect> {
            using K = std::remove_cvref_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, S::Tournament>) {
                return wrap(Tournament::checked(kind.size));
            } else if constexpr (std::is_same_v<K, S::Rank>) {
                return wrap(Rank::checked(kind.pressure));
            } else if constexpr (std::is_same_v<K, S::Roulette>) {
                return AnySelect(Roulette{});
            } else if constexpr (std::is_same_v<K, S::StochasticUniversalSampling>) {
                return AnySelect(StochasticUniversalSampling{});
            } else if constexpr (std::is_same_v<K, S::Truncation>) {
                return wrap(Truncation::checked(kind.fraction));
            } else if constexpr (std::is_same_v<K, S::Random>) {
                return AnySelect(Random{});
            } else if constexpr (std::is_same_v<K, S::LexicographicTournament>) {
                return wrap(LexicographicTournament::checked(kind.size, kind.bucket_ratio),
                            errors::lexicographic_tournament_settings);
            } else if constexpr (std::is_same_v<K, S::DoubleTournament>) {
                return wrap(DoubleTournament::checked(kind.fitness_size, kind.parsimony, kind.size_first),
                            double_tournament_settings);
            } else {
                // The inner selection is built, and so reports its own errors,
                // before it is looked at.
                const double rate = kind->rate;
                // Recurses once for the wrapped record, with all the checks a standalone selection
                // gets.
                Built<AnySelect> inner = make(std::move(kind->select));
                if (!inner) return inner;
                // Must come before the InnerSelect below, whose constructor aborts on a Tarpeian
                // selection. As the inner one is built first, a nested Tarpeian with a bad rate is
                // reported for that rate, not for the nesting.
                if (inner->index() == kTarpeian)
                    return refuse("invalid setting `Tarpeian.select`: a selection other than Tarpeian");
                auto checked = core_select::check_share("tarpeian_rate", rate);
                if (!checked) return refuse(errors::setting_named(tarpeian_settings, checked.error()));
                return AnySelect(Tarpeian{InnerSelect(std::move(*inner)), *checked});
            }
        },
        std::move(select.kind));
}

// The index comes first, as read needs it to know which settings follow. Each setting must then be
// written in the order read_settings takes it.
void AnySelect::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(v_.index()));
    std::visit(
        [&](const auto& s) {
            // Random is an empty tag without a write function, so its index is all that is stored.
            if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(s)>, Random>) s.write(w);
        },
        v_);
}

compact::Decoded<AnySelect> AnySelect::read(compact::Reader& r) {
    // The bound is the number of alternatives, 9, which admits indices 0 to 8.
    VX_TRY(std::uint32_t index, r.variant(kTarpeian + 1));
    return read_settings(r, index);
}

// Kept apart from reading the index so that InnerSelect::read can inspect the index first. The
// case numbers are positions in Variant and must move with it.
compact::Decoded<AnySelect> AnySelect::read_settings(compact::Reader& r, std::uint32_t index) {
    switch (index) {
        case 0: {
            VX_TRY(std::uint64_t size, r.u64());
            return stored(Tournament::checked(size));
        }
        case 1: {
            VX_TRY(double pressure, r.f64());
            return stored(Rank::checked(pressure));
        }
        case 2: return AnySelect(Roulette{});
        case 3: return AnySelect(StochasticUniversalSampling{});
        case 4: {
            VX_TRY(double fraction, r.f64());
            return stored(Truncation::checked(fraction));
        }
        case 5: return AnySelect(Random{});
        case 6: {
            VX_TRY(std::uint64_t size, r.u64());
            // The bucket ratio may be absent, and that absence is passed on to the check as an
            // empty optional.
            VX_TRY(std::optional<double> ratio, r.optional_f64());
            return stored(LexicographicTournament::checked(size, ratio));
        }
        case 7: {
            VX_TRY(std::uint64_t size, r.u64());
            VX_TRY(double parsimony, r.f64());
            VX_TRY(bool size_first, r.boolean());
            return stored(DoubleTournament::checked(size, parsimony, size_first));
        }
        case kTarpeian: {
            // The inner selection precedes the rate. A Tarpeian around a tournament is thus read
            // as index 8, index 0, the tournament size and finally the rate.
            VX_TRY(InnerSelect inner, InnerSelect::read(r));
            VX_TRY(double rate, r.f64());
            VX_TRY(double checked, recheck(core_select::check_share("tarpeian_rate", rate)));
            return AnySelect(Tarpeian{std::move(inner), checked});
        }
        // Both callers have already bounded the index to 0..8, so this case only completes the
        // switch.
        default: return compact::reject();
    }
}

bool operator==(const AnySelect& a, const AnySelect& b) {
    // Needed before the visit: std::get on `b` throws when the two hold different alternatives.
    if (a.v_.index() != b.v_.index()) return false;
    // The Tarpeian rates are compared by bit pattern, so 0.0 and -0.0 count as different and a NaN
    // equals an identical NaN. The other kinds use their own equality.
    return std::visit(
        [&](const auto& x) {
            using S = std::remove_cvref_t<decltype(x)>;
            const S& y = std::get<S>(b.v_);
            if constexpr (std::is_same_v<S, AnySelect::Tarpeian>)
                return x.inner == y.inner &&
                       std::bit_cast<std::uint64_t>(x.rate) == std::bit_cast<std::uint64_t>(y.rate);
            else
                return x == y;
        },
        a.v_);
}

}  // namespace varnexis_py::operators
