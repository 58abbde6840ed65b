// A resumable line search after Moré and Thuente: it looks for a step α > 0
// meeting the strong Wolfe conditions for φ(α) = f(x + α·d),
//     φ(α) ≤ φ(0) + ftol·α·φ′(0)   and   |φ′(α)| ≤ gtol·|φ′(0)|,
// one evaluation per call. It evaluates nothing itself: the owner evaluates φ
// and φ′ at `step()` and tells the results, so a search can span several
// generations and sit in a checkpoint mid-way. Failed (non-finite)
// evaluations shrink the admissible range and bisect back towards the best
// step instead of aborting.
#pragma once

#include <cstdint>
#include <optional>

#include "compact.hpp"
#include "error.hpp"

namespace varnexis::algorithm::line_search {

struct Point {
    double step = 0.0;
    double value = 0.0;
    double derivative = 0.0;

    friend bool operator==(const Point&, const Point&) = default;
};

struct Settings {
    double ftol = 1e-4;
    double gtol = 0.9;
    double xtol = 1e-10;
    double min_step = 0.0;
    double max_step = 1.0;
    std::uint64_t max_trials = 20;

    friend bool operator==(const Settings&, const Settings&) = default;
};

enum class StopReason : std::uint8_t {
    MaxStep = 0,
    MinStep = 1,
    RoundingErrors = 2,
    Xtol = 3,
    MaxTrials = 4,
    NonFinite = 5,
};

struct Status {
    enum class Kind : std::uint8_t { Trial = 0, Converged = 1, Stopped = 2 };
    Kind kind = Kind::Trial;
    double step = 0.0;
    StopReason reason = StopReason::MaxStep;  // meaningful for Stopped only

    static Status trial(double s) { return {Kind::Trial, s, StopReason::MaxStep}; }
    static Status converged(double s) { return {Kind::Converged, s, StopReason::MaxStep}; }
    static Status stopped(double s, StopReason r) { return {Kind::Stopped, s, r}; }

    void write(compact::Writer& w) const;
    static compact::Decoded<Status> read(compact::Reader& r);

    friend bool operator==(const Status& a, const Status& b) noexcept {
        return a.kind == b.kind && a.step == b.step && (a.kind != Kind::Stopped || a.reason == b.reason);
    }
};

class MoreThuente {
public:
    // Checks the settings and the start values; the first trial is `initial_step`.
    static Result<MoreThuente> make(const Settings& settings, double value, double derivative, double initial_step);

    // The results φ(α), φ′(α) at `step()`; non-finite values mean the
    // evaluation failed. Once converged or stopped, answers the same again.
    Status tell(double value, double derivative);

    double step() const noexcept { return step_; }
    const Settings& settings() const noexcept { return settings_; }
    const Point& origin() const noexcept { return origin_; }
    const Point& best_point() const noexcept { return best_; }
    const Point& other_point() const noexcept { return other_; }
    bool bracketed() const noexcept { return bracketed_; }
    bool second_stage() const noexcept { return second_stage_; }
    std::optional<double> width() const noexcept { return width_; }
    std::optional<double> previous_width() const noexcept { return previous_width_; }
    double stmin() const noexcept { return stmin_; }
    double stmax() const noexcept { return stmax_; }
    std::uint64_t trial_count() const noexcept { return trial_count_; }
    std::optional<double> upper_cap() const noexcept { return upper_cap_; }
    std::optional<double> lower_cap() const noexcept { return lower_cap_; }
    const std::optional<Status>& outcome() const noexcept { return outcome_; }

    void write(compact::Writer& w) const;
    static compact::Decoded<MoreThuente> read(compact::Reader& r);

    friend bool operator==(const MoreThuente&, const MoreThuente&) = default;

private:
    Status finish(Status s) {
        outcome_ = s;
        return s;
    }
    Status after_failed_evaluation(double alpha);

    Settings settings_;
    Point origin_;
    Point best_;
    Point other_;
    bool bracketed_ = false;
    bool second_stage_ = false;
    std::optional<double> width_;
    std::optional<double> previous_width_;
    double stmin_ = 0.0;
    double stmax_ = 0.0;
    double step_ = 0.0;
    std::uint64_t trial_count_ = 0;
    std::optional<double> upper_cap_;
    std::optional<double> lower_cap_;
    std::optional<Status> outcome_;
};

}  // namespace varnexis::algorithm::line_search
