#include "trees/convert.hpp"

#include <string>
#include <vector>

namespace varnexis_py::trees {
namespace {

namespace gpp = varnexis::gp::primitives;

// Rebuilds a set with every operation mapped by `wrap`, which may refuse one
// (nothing then). Types, names, signatures, constants and root are kept; the
// validating constructor derives the tables again.
template <class To, class From, class Wrap>
std::optional<gpp::PrimitiveSet<To>> rebuilt(const gpp::PrimitiveSet<From>& set, Wrap wrap) {
    gpp::PrimitiveSetBuilder<To> builder;
    for (const std::string& name : set.types()) builder.new_type(name);
    builder.primitives.reserve(set.primitives().size());
    for (const auto& p : set.primitives()) {
        std::optional<To> op = wrap(p.value);
        if (!op) return std::nullopt;
        builder.primitives.push_back(gpp::Primitive<To>{p.name, *op, p.args, p.returns});
    }
    for (const auto& [type, constants] : set.constants()) builder.constants_for(type, constants);
    auto built = std::move(builder).build(set.root());
    if (!built) return std::nullopt;
    return std::move(*built);
}

}  // namespace

Set from_logic(const gpp::PrimitiveSet<Logic>& set) {
    auto out = rebuilt<Op>(set, [](const Logic& l) { return std::optional<Op>(Op(l)); });
    if (!out) varnexis::internal_error("the same set");
    return std::move(*out);
}

Set from_math(const gpp::PrimitiveSet<Math>& set) {
    auto out = rebuilt<Op>(set, [](const Math& m) { return std::optional<Op>(Op(m)); });
    if (!out) varnexis::internal_error("the same set");
    return std::move(*out);
}

std::optional<gpp::PrimitiveSet<Math>> to_math(const Set& set) {
    return rebuilt<Math>(set, [](const Op& op) -> std::optional<Math> {
        if (const Math* m = op.math()) return *m;
        return std::nullopt;
    });
}

}  // namespace varnexis_py::trees
