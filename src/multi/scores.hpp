// The result of evaluating one solution of an N-objective problem (N = 2..6):
// its objective values, raw as the fitness returned them, and one constraint
// violation. Multi-objective individuals carry it as their optional result.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "array_forms.hpp"
#include "compact.hpp"
#include "error.hpp"
#include "float_text.hpp"

namespace varnexis::multi::scores {

using array_forms::ObjectiveCount;

// Every Scores is one of: feasible (numbers, violation +0.0), infeasible
// (numbers, violation > 0) or failed (every objective NaN, violation +0.0).
// No field is ever -0.0 and no violation is NaN or negative, so the sorting
// and comparison code never has to consider those cases. The only ways in are
// the constructors below and `read`, which apply the same checks.
template <std::size_t N>
    requires ObjectiveCount<N>
class Scores {
public:
    using Objectives = std::array<double, N>;

    static Result<Scores> try_constrained(const Objectives& objectives, double violation) {
        // The violation is looked at first: a failed evaluation with a negative
        // violation reports the violation.
        if (std::isnan(violation)) return std::unexpected(Error::nan_fitness());
        if (violation < 0)
            return std::unexpected(
                Error::invalid_fitness("a constraint violation can't be negative, got " + text::plain(violation)));
        for (double v : objectives)
            if (std::isnan(v)) return std::unexpected(Error::nan_fitness());
        return Scores(objectives, violation);
    }

    // As try_constrained, but anything unusable becomes the failed Scores.
    static Scores constrained(const Objectives& objectives, double violation) noexcept {
        if (std::isnan(violation) || violation < 0) return failed();
        for (double v : objectives)
            if (std::isnan(v)) return failed();
        return Scores(objectives, violation);
    }

    static constexpr Scores failed() noexcept {
        Objectives nan{};
        nan.fill(std::bit_cast<double>(std::uint64_t{0x7ff8000000000000}));
        Scores s;
        s.objectives_ = nan;
        s.violation_ = 0.0;
        return s;
    }

    // The invariants make the first objective stand for the whole record.
    bool is_failed() const noexcept { return std::isnan(objectives_[0]); }
    bool is_feasible() const noexcept { return !is_failed() && !(violation_ > 0); }

    const Objectives& objectives() const noexcept { return objectives_; }
    double objective(std::size_t k) const noexcept { return objectives_[k]; }
    double violation() const noexcept { return violation_; }

    // N objectives, then the violation: 8 bytes each, no tag, no length.
    void write(compact::Writer& w) const {
        array_forms::write<double, N>(w, objectives_);
        w.f64(violation_);
    }

    // Objectives that are all NaN read as the failed Scores whatever the stored
    // violation; anything else must pass the construction checks.
    static compact::Decoded<Scores> read(compact::Reader& r) {
        VX_TRY(Objectives objectives, (array_forms::read<double, N>(r)));
        VX_TRY(double violation, r.f64());
        bool all_nan = true;
        for (double v : objectives) all_nan = all_nan && std::isnan(v);
        if (all_nan) return failed();
        auto built = try_constrained(objectives, violation);
        if (!built) return compact::reject();
        return *built;
    }

    // Two failed Scores are equal; a failed one equals no valid one; valid ones
    // compare as numbers.
    friend bool operator==(const Scores& a, const Scores& b) noexcept {
        bool a_failed = a.is_failed(), b_failed = b.is_failed();
        if (a_failed || b_failed) return a_failed && b_failed;
        for (std::size_t k = 0; k < N; ++k)
            if (!(a.objectives_[k] == b.objectives_[k])) return false;
        return a.violation_ == b.violation_;
    }

private:
    constexpr Scores() noexcept = default;
    // Adding +0.0 turns -0.0 into +0.0 and leaves every other value alone.
    Scores(const Objectives& objectives, double violation) noexcept : violation_(violation + 0.0) {
        for (std::size_t k = 0; k < N; ++k) objectives_[k] = objectives[k] + 0.0;
    }

    Objectives objectives_{};
    double violation_ = 0.0;
};

}  // namespace varnexis::multi::scores
