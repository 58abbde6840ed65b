// Small sets and helpers shared by the tree tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "gp/parser.hpp"
#include "gp/primitives.hpp"
#include "gp/regression.hpp"
#include "gp/representation.hpp"
#include "gp/tree.hpp"

namespace gp_testing {

using namespace varnexis;
using gp::regression::Math;
using Set = gp::primitives::PrimitiveSet<Math>;

// Success gives an empty string, so comparing with an expected message also fails when the call
// wrongly succeeds.
template <class T>
std::string failure(const Result<T>& r) {
    return r ? std::string() : r.error().message();
}

// One type "num": add and mul of two arguments, the terminal x, and
// constants uniform in [-1, 1].
inline Set arithmetic() {
    gp::primitives::PrimitiveSetBuilder<Math> b;
    auto num = b.new_type("num");
    // Primitives are numbered in the order they are added: add is 0, mul is 1 and x is 2. Tests
    // write these numbers directly, so reordering the chain would change the trees they mean.
    b.function("add", Math::Kind::Add, {num, num}, num)
        .function("mul", Math::Kind::Mul, {num, num}, num)
        .terminal("x", Math::variable(0), num)
        .constants_for(num, expect(gp::primitives::Constants::uniform(-1, 1), "constants"));
    return expect(std::move(b).build(num), "the arithmetic set");
}

// The inverse of `text` for well-formed trees.
inline gp::tree::Tree tree_of(const gp::primitives::SetCore& set, std::string_view text) {
    return expect(gp::primitives::parse(set, text), "a tree text");
}

inline std::string text(const gp::primitives::SetCore& set, const gp::tree::Tree& t) {
    return gp::tree::to_text(t, set);
}

// The default init reaches depth 3, so a smaller `max_depth` needs an init of its own, or the
// builder refuses it.
inline gp::representation::Gp<Math> gp_of(Set set, std::uint64_t max_depth, std::uint64_t max_size,
                                          gp::representation::Init init = gp::representation::Init::ramped(1, 3)) {
    return expect(gp::representation::GpBuilder<Math>{std::move(set), init, max_depth, max_size}.build(), "a Gp");
}

}  // namespace gp_testing
