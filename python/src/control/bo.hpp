// Bayesian optimisation under the control handle: its run-time settings (the
// batch, the fantasy and the acquisition function, plus two read-only counts),
// and the surrogate queries of the model, the acquisition function and the
// probability of feasibility. One adapter serves real and integer genes.
// Also the configuration's words as the core takes them, shared with the run
// paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "algorithm/bo.hpp"
#include "config/algorithms.hpp"
#include "config/choices.hpp"
#include "config/frame.hpp"
#include "control/evolutionary.hpp"
#include "control/gp_model.hpp"
#include "control/settings.hpp"
#include "control/slot.hpp"
#include "model/gp.hpp"

namespace varnexis_py::control {

namespace core_bo = varnexis::algorithm::bo;
namespace core_gp = varnexis::model::gp;

// The visitor returns one core type from every branch, which is why the lambda spells out its
// return type. Only two alternatives carry a parameter: xi goes to probability of improvement and
// beta to the upper confidence bound. The BO adapter's setter uses this same conversion, so a
// record means the same there.
inline core_bo::Acquisition acquisition_of(const config::Acquisition& a) {
    return std::visit(
        [](const auto& k) -> core_bo::Acquisition {
            using K = std::decay_t<decltype(k)>;
            // The chain tests types at compile time, because k.xi and k.beta exist only on their
            // own alternatives. The last else takes whatever is left: a new alternative without a
            // beta would not compile, and one with a beta would become an upper confidence bound.
            if constexpr (std::is_same_v<K, config::Acquisition::ExpectedImprovement>)
                return core_bo::Acquisition::expected_improvement();
            else if constexpr (std::is_same_v<K, config::Acquisition::LogExpectedImprovement>)
                return core_bo::Acquisition::log_expected_improvement();
            else if constexpr (std::is_same_v<K, config::Acquisition::ProbabilityOfImprovement>)
                return core_bo::Acquisition::probability_of_improvement(k.xi);
            else return core_bo::Acquisition::upper_confidence_bound(k.beta);
        },
        a.kind);
}

// A fixed record passes on its variance, a learned one its min. std::get throws if the variant
// holds neither, so a third kind of noise needs a branch of its own here.
inline core_gp::Noise noise_of(const config::NoiseConfig& n) {
    if (const auto* fixed = std::get_if<config::NoiseConfig::Fixed>(&n.kind)) return core_gp::Noise::fixed(fixed->variance);
    return core_gp::Noise::learned(std::get<config::NoiseConfig::Learned>(n.kind).min);
}

// Every name other than SquaredExponential becomes Matern52, so a name added to the configuration
// must be given its own case or it turns into Matern52 without an error.
inline core_gp::Kernel kernel_of(config::KernelName k) {
    return k == config::KernelName::SquaredExponential ? core_gp::Kernel::SquaredExponential
                                                       : core_gp::Kernel::Matern52;
}

// As with the kernel, there is one test and a fallback: whatever is not Log standardizes.
inline core_bo::Output output_of(config::BoOutput o) {
    return o == config::BoOutput::Log ? core_bo::Output::Log : core_bo::Output::Standardize;
}

inline core_bo::Fantasy fantasy_of(config::BoFantasy f) {
    switch (f) {
        case config::BoFantasy::Believer: return core_bo::Fantasy::believer();
        case config::BoFantasy::LiarMin: return core_bo::Fantasy::liar_with(core_bo::Fantasy::LiarValue::Min);
        case config::BoFantasy::LiarMean: return core_bo::Fantasy::liar_with(core_bo::Fantasy::LiarValue::Mean);
        case config::BoFantasy::LiarMax: return core_bo::Fantasy::liar_with(core_bo::Fantasy::LiarValue::Max);
    }
    // Each case returns, so control gets here only with a value that matches none of them.
    varnexis::internal_error("a fantasy outside the configuration's words");
}

// Keys in sorted order, as the configuration writes the record.
inline Value acquisition_value(const core_bo::Acquisition& a) {
    // The word comes from the core's kind, so what get reports follows the core's state and not
    // the text that was last set.
    const Value type = Value::string(std::string(core_bo::word(a.kind)));
    switch (a.kind) {
        case core_bo::Acquisition::Kind::ProbabilityOfImprovement:
            return Value::object({{"type", type}, {"xi", number(a.parameter)}});
        case core_bo::Acquisition::Kind::UpperConfidenceBound:
            // Here the parameter comes before the type, since "beta" sorts before "type" and
            // "type" before "xi". A bound with parameter 2 has beta 2 first and its type second.
            return Value::object({{"beta", number(a.parameter)}, {"type", type}});
        // Both forms of expected improvement land here; they take no parameter, so the record is
        // the type alone.
        default: return Value::object({{"type", type}});
    }
}

// Holds no state: get reads everything from the optimiser's state(), and set goes through the
// optimiser's own setters. The two counts have no branch in set, so an attempt to change them ends
// in no_setting like an unknown name.
class BoSettings {
public:
    template <class Rep>
    Answer<Value> get(const core_bo::Bo<Rep>& bo, std::string_view name) const {
        const auto& s = bo.state();
        if (name == "batch") return count(s.batch);
        if (name == "fantasy") return Value::string(std::string(core_bo::word(s.fantasy)));
        if (name == "acquisition") return acquisition_value(s.acquisition);
        // Null means that the optional count is absent, which a reader can tell apart from a count
        // of 0.
        if (name == "constraints") return s.constraints ? count(*s.constraints) : Value::null();
        if (name == "initial_points") return count(s.initial_points);
        return no_setting(name);
    }

    // Each change holds from the next ask on.
    template <class Rep>
    Answer<void> set(core_bo::Bo<Rep>& bo, std::string_view name, std::string_view text) const {
        if (name == "batch") {
            auto batch = parse<std::uint64_t>(name, text);
            if (!batch) return std::unexpected(std::move(batch.error()));
            // The parse only establishes an unsigned integer; whether that number is allowed as a
            // batch is the core setter's decision, and applied turns a refusal into the user's
            // message.
            return applied(bo.set_batch(*batch));
        }
        if (name == "fantasy") {
            // An unreadable word is reported under the setting's name, and the optimiser is
            // touched only after the text has been read.
            auto fantasy = config::read_from_text<config::BoFantasy>(text);
            if (!fantasy) return invalid(name, fantasy.error().text());
            bo.set_fantasy(fantasy_of(*fantasy));
            return {};
        }
        if (name == "acquisition") {
            auto acquisition = config::read_from_text<config::Acquisition>(text);
            if (!acquisition) return invalid(name, acquisition.error().text());
            // Unlike the fantasy, the acquisition can still be refused after it reads well, so the
            // setter's result has to be passed on.
            return applied(bo.set_acquisition(acquisition_of(*acquisition)));
        }
        return no_setting(name);
    }
};

namespace detail {

// One value per row, each row copied into one reused buffer of the genome's
// length; the first row without a model ends it.
template <class Rep, class Eval>
Answer<std::vector<double>> at_rows(const core_bo::Bo<Rep>& bo, const Points& points, Eval&& eval) {
    const std::size_t genes = bo.state().representation.size();
    // Checked before any row is read, since the buffer below has exactly one place per gene. With
    // 3 genes, points of shape (5, 2) are refused and the message names both the 3 and the (5, 2).
    if (points.columns != genes)
        return std::unexpected(fmt::format(
            "points is a point per row, a value per gene of the genome's {}, not of shape ({}, {})", genes,
            points.rows, points.columns));
    std::vector<double> row(genes);
    std::vector<double> out;
    out.reserve(points.rows);
    // With zero rows eval is never called, so the answer is an empty list even when there is no
    // model.
    for (std::size_t r = 0; r < points.rows; ++r) {
        points.row(r, row);
        // The span views the shared buffer, which the next row overwrites, so eval must not keep
        // it.
        std::optional<double> value = eval(std::span<const double>(row));
        if (!value)
            return std::unexpected(std::string(
                "no model yet: the first point after the initial design has its                             model"));
        out.push_back(*value);
    }
    // Reached only when every row had a value; a row without one returns earlier and drops the
    // values gathered so far.
    return out;
}

}  // namespace detail

template <class Rep>
struct Surrogate<core_bo::Bo<Rep>> {
    using Bo = core_bo::Bo<Rep>;

    // Null when nothing has been fitted. Otherwise GpModel takes the process by value, so the
    // result owns a copy and does not point into the optimiser. The gene count travels with it.
    static std::unique_ptr<Model> model(const Bo& bo) {
        const core_gp::GaussianProcess* fitted = bo.surrogate_model();
        if (fitted == nullptr) return nullptr;
        return std::make_unique<GpModel>(*fitted, bo.state().representation.size());
    }
    // The lambda holds the optimiser by reference, which is enough because at_rows calls it only
    // before returning. Shape errors and the lack of a model are handled there, the same way for
    // both queries.
    static Answer<std::vector<double>> acquisition(const Bo& bo, const Points& points) {
        return detail::at_rows(bo, points, [&](std::span<const double> x) { return bo.acquisition_at(x); });
    }
    static Answer<std::vector<double>> feasibility(const Bo& bo, const Points& points) {
        return detail::at_rows(bo, points,
                               [&](std::span<const double> x) { return bo.probability_of_feasibility_at(x); });
    }
};

}  // namespace varnexis_py::control
