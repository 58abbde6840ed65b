// The operation every primitive set of the binding carries: a built-in real
// function, a built-in Boolean function, or a user function named by its
// position among the set's user functions. Small and copied freely; the name
// and signature belong to the primitive that holds it, and a user function's
// callable is supplied only when Python evaluates a tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "compact.hpp"
#include "gp/boolean.hpp"
#include "gp/primitives.hpp"
#include "gp/regression.hpp"

namespace varnexis_py::trees {

using varnexis::gp::boolean::Logic;
using varnexis::gp::regression::Math;

class Op {
public:
    struct User {
        std::uint32_t position = 0;
        friend bool operator==(const User&, const User&) = default;
    };
    using Variant = std::variant<Math, Logic, User>;

    Op() : v_(Math{}) {}
    Op(Math m) : v_(m) {}    // NOLINT: implicit, a built-in function is an operation
    Op(Logic l) : v_(l) {}   // NOLINT
    Op(User u) : v_(u) {}    // NOLINT

    const Variant& variant() const noexcept { return v_; }
    const Math* math() const noexcept { return std::get_if<Math>(&v_); }
    const Logic* logic() const noexcept { return std::get_if<Logic>(&v_); }
    const User* user() const noexcept { return std::get_if<User>(&v_); }

    // The arguments a built-in function takes; a user's function takes what
    // its primitive declares, so it fixes none.
    std::optional<std::size_t> arity() const noexcept {
        if (const Math* m = math()) return m->arity();
        if (const Logic* l = logic()) return l->arity();
        return std::nullopt;
    }
    // "Add", "If", "User"
    std::string_view variant_name() const noexcept {
        if (const Math* m = math()) return m->variant_name();
        if (const Logic* l = logic()) return l->variant_name();
        return "User";
    }

    // {"Math":"Add"}, {"Logic":{"Input":0}}, {"User":3}
    void write_json(std::string& out) const {
        if (const Math* m = math()) {
            out += "{\"Math\":";
            m->write_json(out);
        } else if (const Logic* l = logic()) {
            out += "{\"Logic\":";
            l->write_json(out);
        } else {
            out += "{\"User\":";
            out += std::to_string(user()->position);
        }
        out += '}';
    }

    void write(varnexis::compact::Writer& w) const {
        w.variant(static_cast<std::uint32_t>(v_.index()));
        if (const Math* m = math()) m->write(w);
        else if (const Logic* l = logic()) l->write(w);
        else w.u32(user()->position);
    }
    static varnexis::compact::Decoded<Op> read(varnexis::compact::Reader& r) {
        VX_TRY(std::uint32_t kind, r.variant(3));
        if (kind == 0) {
            VX_TRY(Math m, Math::read(r));
            return Op(m);
        }
        if (kind == 1) {
            VX_TRY(Logic l, Logic::read(r));
            return Op(l);
        }
        VX_TRY(std::uint32_t position, r.u32());
        return Op(User{position});
    }

    friend bool operator==(const Op&, const Op&) = default;

private:
    Variant v_;
};

using Set = varnexis::gp::primitives::PrimitiveSet<Op>;
// Sets never change once made, so every tree object and snapshot of a run
// shares one.
using SetHandle = std::shared_ptr<const Set>;

}  // namespace varnexis_py::trees
