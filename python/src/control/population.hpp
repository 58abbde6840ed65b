// The run-time settings of the real-vector population methods: the strategy
// and F/CR control of differential evolution, the swarm's inertia and pulls,
// the natural evolution strategy's noise scale and learning rate, and the
// simplex's read-only state. The evolution strategies and CMA-ES adapt
// themselves and expose nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "algorithm/cmaes.hpp"
#include "algorithm/de.hpp"
#include "algorithm/es.hpp"
#include "algorithm/nelder_mead.hpp"
#include "algorithm/open_es.hpp"
#include "algorithm/pso.hpp"
#include "config/choices.hpp"
#include "control/evolutionary.hpp"
#include "control/settings.hpp"

namespace varnexis_py::control {

namespace core_de = varnexis::algorithm::de;

// The configuration's forms of differential evolution, as the core takes them.
inline core_de::Strategy strategy_of(const config::DeStrategy& strategy) {
    return std::visit(
        [](const auto& s) -> core_de::Strategy {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, config::DeStrategyName>) {
                if (s == config::DeStrategyName::Rand1) return core_de::Rand1{};
                return core_de::Best1{};
            } else if constexpr (std::is_same_v<S, config::CurrentToPBest>) {
                return core_de::CurrentToPBest{s.p, s.archive};
            } else {
                return core_de::CurrentToPBestRandomP{s.max_p, s.archive};
            }
        },
        strategy.form);
}

inline core_de::Control control_of(const config::DeControl& control) {
    return std::visit(
        [](const auto& c) -> core_de::Control {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, config::Fixed>) return core_de::Fixed{c.f, c.cr};
            else if constexpr (std::is_same_v<C, config::Dither>) return core_de::Dither{c.min_f, c.max_f, c.cr};
            else if constexpr (std::is_same_v<C, config::Jade>) return core_de::Jade{c.c};
            else return core_de::Shade{c.memory};
        },
        control.form);
}

namespace detail {

inline Value record(Value::Object members) { return Value::object(std::move(members)); }

// One record of an untagged choice from a whole text, read as the run
// configuration reads it.
template <class T>
Answer<T> choice(std::string_view name, std::string_view text) {
    auto read = config::read_from_text<T>(text);
    if (!read) return invalid(name, read.error().text());
    return std::move(*read);
}

}  // namespace detail

// Keys are listed in sorted order: the slot writes objects as they are.
inline Value strategy_value(const core_de::Strategy& strategy) {
    return std::visit(
        [](const auto& s) -> Value {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, core_de::Rand1>) return Value::string("rand1");
            else if constexpr (std::is_same_v<S, core_de::Best1>) return Value::string("best1");
            else if constexpr (std::is_same_v<S, core_de::CurrentToPBest>)
                return detail::record({{"archive", number(s.archive)}, {"p", number(s.p)}});
            else return detail::record({{"archive", number(s.archive)}, {"max_p", number(s.max_p)}});
        },
        strategy);
}

inline Value control_value(const core_de::Control& control) {
    return std::visit(
        [](const auto& c) -> Value {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, core_de::Fixed>)
                return detail::record({{"cr", number(c.cr)}, {"f", number(c.f)}});
            else if constexpr (std::is_same_v<C, core_de::Dither>)
                return detail::record({{"cr", number(c.cr)}, {"max_f", number(c.max_f)}, {"min_f", number(c.min_f)}});
            else if constexpr (std::is_same_v<C, core_de::Jade>) return detail::record({{"c", number(c.c)}});
            else return detail::record({{"memory", count(c.memory)}});
        },
        control);
}

// Serves a lone differential evolution and, under IslandsSettings, each island.
class DeSettings {
public:
    Answer<Value> get(const core_de::De& de, std::string_view name) const {
        if (name == "strategy") return strategy_value(de.strategy());
        if (name == "control") return control_value(de.control());
        return no_setting(name);
    }

    // A new strategy trims the archive at once; a new control keeps the
    // learned means or memory only when it is of the same rule and size.
    Answer<void> set(core_de::De& de, std::string_view name, std::string_view text) const {
        if (name == "strategy") {
            auto strategy = detail::choice<config::DeStrategy>(name, text);
            if (!strategy) return std::unexpected(std::move(strategy.error()));
            return applied(de.set_strategy(strategy_of(*strategy)));
        }
        if (name == "control") {
            auto control = detail::choice<config::DeControl>(name, text);
            if (!control) return std::unexpected(std::move(control.error()));
            return applied(de.set_control(control_of(*control)));
        }
        return no_setting(name);
    }
};

// Nothing to read or change: the step sizes and covariance adapt themselves.
template <class A>
class NoSettings {
public:
    Answer<Value> get(const A&, std::string_view name) const { return no_setting(name); }
    Answer<void> set(A&, std::string_view name, std::string_view) const { return no_setting(name); }
};
using EsSettings = NoSettings<varnexis::algorithm::es::Es>;
using CmaesSettings = NoSettings<varnexis::algorithm::cmaes::Cmaes>;

class PsoSettings {
public:
    using Pso = varnexis::algorithm::pso::Pso;

    Answer<Value> get(const Pso& pso, std::string_view name) const {
        if (name == "inertia") return number(pso.inertia());
        if (name == "acceleration") {
            const auto [cognitive, social] = pso.acceleration();
            return Value::array({number(cognitive), number(social)});
        }
        return no_setting(name);
    }

    // Both take effect at the particles' next move.
    Answer<void> set(Pso& pso, std::string_view name, std::string_view text) const {
        if (name == "inertia") {
            auto inertia = parse<double>(name, text);
            if (!inertia) return std::unexpected(std::move(inertia.error()));
            return applied(pso.set_inertia(*inertia));
        }
        if (name == "acceleration") {
            auto pulls = pair_of_numbers(name, text);
            if (!pulls) return std::unexpected(std::move(pulls.error()));
            return applied(pso.set_acceleration(pulls->first, pulls->second));
        }
        return no_setting(name);
    }

private:
    // Exactly two numbers in an array, as the configuration writes a pair.
    static Answer<std::pair<double, double>> pair_of_numbers(std::string_view name, std::string_view text) {
        config::TextReader r(text);
        auto v = r.value();
        if (!v) return invalid(name, v.error().text());
        auto pulls = config::pair(*v, config::as_f64, config::as_f64);
        if (!pulls) return invalid(name, r.fix(std::move(pulls.error())).text());
        if (auto end = r.finish(); !end) return invalid(name, end.error().text());
        return *pulls;
    }
};

class OpenEsSettings {
public:
    using OpenEs = varnexis::algorithm::open_es::OpenEs;

    Answer<Value> get(const OpenEs& es, std::string_view name) const {
        if (name == "sigma") return number(es.sigma());
        if (name == "learning_rate") return number(es.optimizer().learning_rate());
        return no_setting(name);
    }

    // The learning rate replaces only that one coefficient of the update
    // rule; the rule's moments carry on.
    Answer<void> set(OpenEs& es, std::string_view name, std::string_view text) const {
        if (name == "sigma") {
            auto sigma = parse<double>(name, text);
            if (!sigma) return std::unexpected(std::move(sigma.error()));
            return applied(es.set_sigma(*sigma));
        }
        if (name == "learning_rate") {
            auto rate = parse<double>(name, text);
            if (!rate) return std::unexpected(std::move(rate.error()));
            return applied(es.set_learning_rate(*rate));
        }
        return no_setting(name);
    }
};

// Read-only: the simplex's state, for a control that watches it converge.
class NelderMeadSettings {
public:
    using NelderMead = varnexis::algorithm::nelder_mead::NelderMead;

    Answer<Value> get(const NelderMead& nm, std::string_view name) const {
        if (name == "size") return number(nm.size());
        if (name == "converged") return Value::boolean(nm.converged());
        if (name == "iterations") return count(nm.iterations());
        if (name == "restart_count") return count(nm.restart_count());
        return no_setting(name);
    }
    Answer<void> set(NelderMead&, std::string_view name, std::string_view) const { return no_setting(name); }
};

}  // namespace varnexis_py::control
