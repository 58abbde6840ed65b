// The run-time settings of the gradient methods. Most of what they expose is
// read-only state (counts, convergence, the current gradient) for the callback
// to watch; only the step of first-order descent and the memory of L-BFGS-B
// change between generations. A continuation shows its stage and passes
// every other name to the adapter of the method it runs.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "algorithm/continuation.hpp"
#include "algorithm/first_order.hpp"
#include "algorithm/lbfgsb.hpp"
#include "algorithm/mma.hpp"
#include "control/evolutionary.hpp"
#include "control/settings.hpp"
#include "float_text.hpp"
#include "gradient.hpp"

namespace varnexis_py::control {

// The words are fixed literals, so the returned view stays valid after the Gradients object is
// gone.
inline std::string_view gradients_word(const varnexis::gradient::Gradients& g) {
    using Kind = varnexis::gradient::Gradients::Kind;
    switch (g.kind()) {
        case Kind::Auto: return "auto";
        case Kind::Supplied: return "supplied";
        case Kind::Forward: return "forward";
        case Kind::Central: return "central";
    }
    // Taken only by a kind outside the four cases, which then reads as "auto".
    return "auto";
}

// Each element goes through number, the same conversion as a single value, so lists and scalars
// are written alike. An empty span gives an empty array, not null.
inline Value numbers(std::span<const double> xs) {
    Value::Array out;
    out.reserve(xs.size());
    for (double x : xs) out.push_back(number(x));
    return Value::array(std::move(out));
}

// A convergence reason while there is one, null otherwise.
template <class C, class Name>
Value reason(const std::optional<C>& c, Name name_of) {
    // The caller supplies the naming function, so the algorithms share this although each has its
    // own convergence enum. It is called only when a reason is present.
    return c ? Value::string(std::string(name_of(*c))) : Value::null();
}

// Two of the names that get answers, learning_rate and multiplier, can also be set; the others
// fall through to no_setting in set.
class FirstOrderSettings {
public:
    using FirstOrder = varnexis::algorithm::first_order::FirstOrder;

    Answer<Value> get(const FirstOrder& fo, std::string_view name) const {
        namespace fo_ns = varnexis::algorithm::first_order;
        if (name == "steps") return count(fo.memory().steps);
        if (name == "converged")
            return reason(fo.convergence(), [](fo_ns::Convergence c) { return fo_ns::name(c); });
        // Reports the resolved gradients, the ones the method holds as its choice, by their
        // configuration-style word.
        if (name == "gradients") return Value::string(std::string(gradients_word(fo.resolved())));
        if (name == "gradient") return numbers(fo.gradient());
        if (name == "multiplier") return number(fo.multiplier());
        if (name == "iterations") return count(fo.iterations());
        if (name == "learning_rate") return number(fo.step().learning_rate);
        if (name == "gradient_norm") return number(fo.gradient_norm());
        if (name == "restart_count") return count(fo.restart_count());
        return no_setting(name);
    }

    Answer<void> set(FirstOrder& fo, std::string_view name, std::string_view text) const {
        if (name == "learning_rate") {
            auto rate = parse<double>(name, text);
            if (!rate) return std::unexpected(std::move(rate.error()));
            // No range check here: the core setter judges the rate, and applied words its refusal.
            return applied(fo.set_learning_rate(*rate));
        }
        if (name == "multiplier") {
            auto m = parse<double>(name, text);
            if (!m) return std::unexpected(std::move(m.error()));
            // The range is checked here, before the setter, whose call reports nothing back.
            // Writing the test as !(m > 0) also refuses NaN, for which every comparison is false;
            // infinity passes that half and is caught by isfinite. So 0.5 is accepted, while 0,
            // -1, NaN and infinity are refused.
            if (!(*m > 0.0) || !std::isfinite(*m))
                return invalid(name, fmt::format("must be greater than 0 and finite, got {}", varnexis::text::plain(*m)));
            fo.set_multiplier(*m);
            return {};
        }
        return no_setting(name);
    }
};

// The one setting that can change is memory, the number of correction pairs the method may hold;
// the rest is for watching.
class LbfgsbSettings {
public:
    using Lbfgsb = varnexis::algorithm::lbfgsb::Lbfgsb;

    Answer<Value> get(const Lbfgsb& l, std::string_view name) const {
        namespace lb = varnexis::algorithm::lbfgsb;
        // "pairs" is how many the memory holds now and "memory" how many it has room for: 3 pairs
        // in a memory of 10 read as 3 and 10.
        if (name == "pairs") return count(l.memory().len());
        if (name == "memory") return count(l.memory().capacity());
        if (name == "converged") return reason(l.criterion(), [](lb::Criterion c) { return lb::report_name(c); });
        if (name == "gradients") return Value::string(std::string(l.resolved_name()));
        if (name == "iterations") return count(l.iterations());
        if (name == "skipped_pairs") return count(l.skipped_pairs());
        if (name == "memory_resets") return count(l.memory_resets());
        if (name == "restart_count") return count(l.restart_count());
        if (name == "projected_gradient") {
            // NaN both before the point has a gradient and when a term is NaN.
            const double pg = l.current_projected_gradient();
            // NaN is turned into null so that the callback sees a missing value instead of a
            // number that compares false with everything.
            return std::isnan(pg) ? Value::null() : Value::f64(pg);
        }
        if (name == "stencil_evaluations") return count(l.stencil_evaluations());
        if (name == "gradient_evaluations") return count(l.gradient_evaluations());
        return no_setting(name);
    }

    Answer<void> set(Lbfgsb& l, std::string_view name, std::string_view text) const {
        // Names are settled first, so a read-only or unknown name is refused whatever its text
        // holds.
        if (name != "memory") return no_setting(name);
        auto m = parse<std::uint64_t>(name, text);
        if (!m) return std::unexpected(std::move(m.error()));
        // Worded here: the translation of a "memory" error belongs to
        // differential evolution's success memory.
        if (*m == 0) return invalid(name, "must be at least 1 correction pair, got 0");
        // An invalid setting is reported under the name the user wrote, with only the core's
        // reason kept; any other error goes through the general translation. Both return before
        // the success at the end.
        if (auto done = l.set_memory(static_cast<std::size_t>(*m)); !done) {
            if (const auto* s = done.error().get_if<varnexis::error::InvalidSetting>()) return invalid(name, s->reason);
            return std::unexpected(errors::message(done.error()));
        }
        return {};
    }
};

// Read-only throughout: get reports progress, the multipliers and the residual, and set refuses
// every name without looking at the value.
class MmaSettings {
public:
    using Mma = varnexis::algorithm::mma::Mma;

    Answer<Value> get(const Mma& m, std::string_view name) const {
        namespace mm = varnexis::algorithm::mma;
        // Null until the method has a convergence reason, as in the other adapters here.
        if (name == "converged") return reason(m.converged(), [](mm::Convergence c) { return mm::name(c); });
        if (name == "iterations") return count(m.iterations());
        if (name == "inner_iterations") return count(m.inner_iterations());
        if (name == "multipliers") return numbers(m.multipliers());
        if (name == "kkt_residual") return number(m.kkt_residual());
        return no_setting(name);
    }
    // Present so that this adapter has the same get and set shape as the rest, which
    // ContinuationSettings relies on when it forwards.
    Answer<void> set(Mma&, std::string_view name, std::string_view) const { return no_setting(name); }
};

// "stage" is the continuation's own and read-only; the inner adapter refuses
// to set it because it does not know the name.
template <class Inner>
class ContinuationSettings {
public:
    // The default argument lets an adapter without constructor arguments, such as those above, be
    // wrapped without naming one.
    explicit ContinuationSettings(Inner inner = {}) : inner_(std::move(inner)) {}

    template <class M>
    Answer<Value> get(const varnexis::algorithm::continuation::Continuation<M>& c, std::string_view name) const {
        // Tested before forwarding, so a setting called "stage" in the inner adapter would be
        // hidden by this one.
        if (name == "stage") return count(c.stage());
        return inner_.get(c.method(), name);
    }
    template <class M>
    Answer<void> set(varnexis::algorithm::continuation::Continuation<M>& c, std::string_view name,
                     std::string_view text) const {
        // The change is made on the method the continuation holds, and the inner adapter's answer
        // comes back unchanged. Over first-order descent, "learning_rate" reaches
        // FirstOrderSettings and is checked there.
        return inner_.set(c.method(), name, text);
    }

private:
    Inner inner_;
};

}  // namespace varnexis_py::control
