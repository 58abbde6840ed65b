// The record a checkpoint file carries: the run's settings fingerprint, then
// the algorithm's whole state in its own stored form. Saving borrows both
// fields (a save copies neither the population nor the text); a record read
// back owns both, so resuming moves the algorithm out without a copy.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "checkpoint/tags.hpp"
#include "compact.hpp"
#include "error.hpp"

namespace varnexis_py::checkpoint {

template <class A>
class Saved {
public:
    static constexpr std::string_view tag = tags::tag_of<A>;

    // The form a save builds: both fields borrowed, valid while both live.
    Saved(std::string_view settings, const A& algorithm) : settings_(settings), algorithm_(&algorithm) {}

    std::string_view settings() const noexcept {
        return std::visit([](const auto& s) { return std::string_view(s); }, settings_);
    }
    const A& algorithm() const noexcept {
        if (const auto* borrowed = std::get_if<const A*>(&algorithm_)) return **borrowed;
        return std::get<A>(algorithm_);
    }
    // An owned algorithm moves out; a borrowed one is copied whole (island
    // models cannot be copied, and nothing takes a borrowed one of them).
    A take() && {
        if (auto* owned = std::get_if<A>(&algorithm_)) return std::move(*owned);
        if constexpr (std::is_copy_constructible_v<A>)
            return A(*std::get<const A*>(algorithm_));
        else
            varnexis::internal_error("the algorithm of a borrowed record was taken, but it cannot be copied");
    }

    // The text's byte length as a shortest varint, its bytes, then the state.
    void write(varnexis::compact::Writer& w) const {
        w.text(settings());
        algorithm().write(w);
    }
    // The text's length is checked against the bytes left before anything is
    // allocated; the state reader applies every check of the algorithm's own.
    static varnexis::compact::Decoded<Saved> read(varnexis::compact::Reader& r) {
        VX_TRY(std::string settings, r.text());
        VX_TRY(A algorithm, A::read(r));
        return Saved(Owned{}, std::move(settings), std::move(algorithm));
    }

private:
    struct Owned {};
    Saved(Owned, std::string settings, A algorithm)
        : settings_(std::move(settings)), algorithm_(std::in_place_type<A>, std::move(algorithm)) {}

    std::variant<std::string_view, std::string> settings_;
    std::variant<const A*, A> algorithm_;
};

}  // namespace varnexis_py::checkpoint
