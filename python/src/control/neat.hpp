// The NEAT algorithm's read-only state for the control handle: its species,
// the innovation count and the seed. NEAT's settings are fixed for a run.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "config/json.hpp"
#include "control/settings.hpp"
#include "neat/neat.hpp"

namespace varnexis_py::control {

struct NeatSettings {
    Answer<Value> get(const varnexis::neat::Neat& neat, std::string_view name) const {
        if (name == "species") {
            Value::Array all;
            all.reserve(neat.species().size());
            for (const auto& s : neat.species()) {
                Value::Array members;
                members.reserve(s.members.size());
                for (std::size_t m : s.members) members.push_back(count(m));
                // The representative as a JSON value, exactly as a network is written.
                auto representative = config::parse(s.representative.to_json());
                if (!representative)
                    varnexis::internal_error("a network's JSON form reads back as JSON: " +
                                             representative.error().text());
                Value::Object record;
                record.push_back({"id", count(s.id)});
                record.push_back({"members", Value::array(std::move(members))});
                record.push_back({"best_fitness", s.best_fitness ? number(s.best_fitness->value()) : Value::null()});
                record.push_back({"improved", count(s.improved)});
                record.push_back({"created", count(s.created)});
                record.push_back({"representative", std::move(*representative)});
                all.push_back(Value::object(std::move(record)));
            }
            return Value::array(std::move(all));
        }
        if (name == "innovations") return count(neat.registry().next_innovation);
        if (name == "seed") return count(neat.seed());
        return no_setting(name);
    }
    Answer<void> set(varnexis::neat::Neat&, std::string_view name, std::string_view) const {
        return no_setting(name);
    }
};

}  // namespace varnexis_py::control
