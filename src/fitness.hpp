// Single-objective results, objective senses and the ranking rule that orders
// them everywhere (populations, selections, stop targets).
#pragma once

#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "compact.hpp"
#include "error.hpp"

namespace varnexis::fitness {

// One byte; ranking code reads it as a flag, nonzero meaning minimise.
enum class Objective : std::uint8_t { Maximize = 0, Minimize = 1 };

constexpr bool minimise(Objective o) noexcept { return static_cast<std::uint8_t>(o) != 0; }

// The configuration words "maximize" / "minimize".
constexpr std::string_view word(Objective o) noexcept {
    return minimise(o) ? std::string_view("minimize") : std::string_view("maximize");
}
constexpr std::optional<Objective> objective_from_word(std::string_view w) noexcept {
    if (w == "maximize") return Objective::Maximize;
    if (w == "minimize") return Objective::Minimize;
    return std::nullopt;
}

// An enumeration of two field-less variants: the index alone, one byte.
inline void write_objective(compact::Writer& w, Objective o) { w.variant(static_cast<std::uint32_t>(o)); }
inline compact::Decoded<Objective> read_objective(compact::Reader& r) {
    VX_TRY(std::uint32_t i, r.variant(2));
    return static_cast<Objective>(i);
}

// A value and its constraint violation. Every way of building one keeps the
// invariants the ranking relies on: the violation is never NaN or negative,
// neither field is -0.0, and a NaN value is always the canonical quiet NaN with
// violation 0. The fields are therefore only readable.
class Fitness {
public:
    static Result<Fitness> try_new(double value) {
        if (std::isnan(value)) return std::unexpected(Error::nan_fitness());
        return Fitness(value + 0.0, 0.0);
    }
    static Result<Fitness> try_constrained(double value, double violation);
    // As try_constrained, but anything unusable becomes the invalid fitness.
    static Fitness constrained(double value, double violation) noexcept {
        if (std::isnan(violation) || violation < 0 || std::isnan(value)) return invalid();
        return Fitness(value + 0.0, violation + 0.0);
    }
    static constexpr Fitness invalid() noexcept {
        return Fitness(std::numeric_limits<double>::quiet_NaN(), 0.0);
    }

    double value() const noexcept { return value_; }
    double violation() const noexcept { return violation_; }
    bool is_valid() const noexcept { return !std::isnan(value_); }
    bool is_feasible() const noexcept { return is_valid() && violation_ == 0; }

    // "Fitness(invalid)", "Fitness(2.0)", "Fitness(2.0, violation 0.5)".
    std::string debug() const;

    void write(compact::Writer& w) const {
        w.f64(value_);
        w.f64(violation_);
    }
    // A NaN value reads as the invalid fitness whatever the violation; a NaN or
    // negative violation is refused.
    static compact::Decoded<Fitness> read(compact::Reader& r);

    // Record identity. Construction canonicalises NaN and signed zeros, so
    // comparing bits makes two invalid fitnesses equal.
    friend bool operator==(const Fitness& a, const Fitness& b) noexcept {
        return std::bit_cast<std::uint64_t>(a.value_) == std::bit_cast<std::uint64_t>(b.value_) &&
               std::bit_cast<std::uint64_t>(a.violation_) == std::bit_cast<std::uint64_t>(b.violation_);
    }

private:
    constexpr Fitness(double value, double violation) noexcept : value_(value), violation_(violation) {}

    double value_;
    double violation_;
};

void write_optional(compact::Writer& w, const std::optional<Fitness>& f);
compact::Decoded<std::optional<Fitness>> read_optional(compact::Reader& r);

namespace detail {

// The IEEE 754 total order as a signed integer key (-0.0 sorts below +0.0).
inline std::int64_t total_key(double x) noexcept {
    auto k = std::bit_cast<std::int64_t>(x);
    return k ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(k >> 63) >> 1);
}

}  // namespace detail

// The ranking rule: less = `a` ranks before (is better than) `b`, equivalent =
// tied. A total preorder; callers break ties by position.
inline std::weak_ordering rank_order(const Fitness& a, const Fitness& b, Objective objective) noexcept {
    bool a_nan = std::isnan(a.value()), b_nan = std::isnan(b.value());
    if (a_nan || b_nan) {
        if (a_nan && b_nan) return std::weak_ordering::equivalent;
        return a_nan ? std::weak_ordering::greater : std::weak_ordering::less;
    }
    if (a.violation() == b.violation()) {
        auto ka = detail::total_key(a.value()), kb = detail::total_key(b.value());
        if (ka == kb) return std::weak_ordering::equivalent;
        bool a_lower = ka < kb;
        return a_lower == minimise(objective) ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    return detail::total_key(a.violation()) < detail::total_key(b.violation()) ? std::weak_ordering::less
                                                                                  : std::weak_ordering::greater;
}

// Absent (not evaluated) ranks after every present fitness.
inline std::weak_ordering rank_order(const std::optional<Fitness>& a, const std::optional<Fitness>& b,
                                     Objective objective) noexcept {
    if (!a || !b) {
        if (!a && !b) return std::weak_ordering::equivalent;
        return a ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    return rank_order(*a, *b, objective);
}

// True when `a` ranks strictly before `b`.
inline bool better(const std::optional<Fitness>& a, const std::optional<Fitness>& b, Objective objective) noexcept {
    return rank_order(a, b, objective) < 0;
}
inline bool better(const Fitness& a, const Fitness& b, Objective objective) noexcept {
    return rank_order(a, b, objective) < 0;
}

}  // namespace varnexis::fitness
