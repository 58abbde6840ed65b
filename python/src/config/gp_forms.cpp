/*
 * Reads tree operators, constant distributions, primitive sets and trees out of buffered JSON.
 * Primitive sets take two steps: read_primitive_set_parts checks the outer shape and keeps
 * operators and distributions as raw JSON, then build_primitive_set checks the counts, interprets
 * those values through read_op and read_constants, and hands the result to trees::Set::from_parts.
 * Trees go through read_tree to a TreeForm, which to_tree turns into the library's nodes. Records
 * with named keys are read by read_lenient, while operators and constants go through
 * tagged_variant, which returns a variant's position in its word table.
 */
#include "config/gp_forms.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "error.hpp"

namespace varnexis_py::config {

namespace {

using Kd = BufferedValue::Kind;

// The records of the tree forms are lenient where the configuration's own are
// strict: a key they do not know is skipped with its value. Every key is required.
template <std::size_t N, class F>
Read<void> read_lenient(const BufferedValue& v, std::string_view expecting, const std::array<std::string_view, N>& keys,
                        F&& field) {
    // Members are handled in text order, so the first bad one decides the error; missing keys are
    // looked for after the loop, in key order.
    if (v.kind() == Kd::Object) {
        std::array<bool, N> seen{};
        for (const auto& m : v.as_object()) {
            std::size_t i = 0;
            while (i < N && keys[i] != m.key) ++i;
            if (i == N) continue;
            // Checked before the value is read, so a repeated known key fails as a duplicate even
            // if its second value is bad. Unknown keys may repeat, since they are skipped above.
            if (seen[i]) return fail(duplicate_field(keys[i]));
            seen[i] = true;
            VX_READ(field(i, m.value));
        }
        for (std::size_t i = 0; i < N; ++i)
            if (!seen[i]) return fail(missing_field(keys[i]));
        return {};
    }
    if (v.kind() == Kd::Array) {
        const auto& a = v.as_array();
        for (std::size_t i = 0; i < N; ++i) {
            // Length is checked as the elements are reached: for a two-key record, [0] has its
            // first value read and then fails with length 1.
            if (i >= a.size()) return fail(invalid_length(a.size(), length_text(expecting, N)));
            VX_READ(field(i, a[i]));
        }
        // Surplus values fail here, after the N known ones have been read, unlike surplus keys in
        // the object form.
        if (a.size() > N) return fail(invalid_length(a.size(), elements_in_sequence(N)));
        return {};
    }
    return fail(invalid_type(v, Flavor::Buffered, expecting));
}

constexpr std::array<std::string_view, 4> raw_keys{"types", "primitives", "constants", "root"};
constexpr std::array<std::string_view, 4> primitive_keys{"name", "value", "args", "returns"};
constexpr std::array<std::string_view, 1> tree_keys{"nodes"};
constexpr std::array<std::string_view, 2> constant_keys{"ty", "value"};
constexpr std::array<std::string_view, 2> node_variants{"Primitive", "Constant"};
constexpr std::array<std::string_view, 3> op_variants{"Math", "Logic", "User"};
// Order matters: read_op casts positions 0 to 18 straight to trees::Math::Kind and treats 19,
// Variable, as the one carrying an index. Moving or inserting a word without changing the enum and
// the 19 in read_op would select wrong operators.
constexpr std::array<std::string_view, 20> math_variants{
    "Add", "Sub", "Mul", "Div", "Aq", "Neg", "Inv", "Square", "Cube", "Sin", "Cos", "Exp", "Log", "Sqrt", "Tanh",
    "Abs", "ProtectedDiv", "ProtectedLog", "ProtectedSqrt", "Variable"};
// The same rule holds here: 0 to 5 are cast to trees::Logic::Kind, and 6, Input, carries an index.
constexpr std::array<std::string_view, 7> logic_variants{"And", "Or", "Nand", "Nor", "Not", "If", "Input"};
constexpr std::array<std::string_view, 4> constants_variants{"Uniform", "Integers", "Choice", "Normal"};
constexpr std::array<std::string_view, 2> range_keys{"low", "high"};
constexpr std::array<std::string_view, 2> normal_keys{"mean", "deviation"};

// An externally tagged value: a bare word for a variant without data, or an
// object with exactly one member naming the variant. `has_data(i)` says
// whether variant i carries data. Gives the variant and its payload (null for
// a bare word).
template <std::size_t N, class HasData>
Read<std::pair<std::size_t, const BufferedValue*>> tagged_variant(const BufferedValue& v,
                                                                  const std::array<std::string_view, N>& words,
                                                                  HasData&& has_data) {
    if (v.kind() == Kd::String) {
        auto i = match_word(words, v.as_string());
        if (!i) return std::unexpected(std::move(i).error());
        if (has_data(*i)) return fail("invalid type: unit variant, expected newtype variant");
        return std::pair<std::size_t, const BufferedValue*>{*i, nullptr};
    }
    if (v.kind() != Kd::Object) return fail(invalid_type(v, Flavor::Buffered, "string or map"));
    const auto& m = v.as_object();
    // Both {} and a two-member object fail here, so m[0] below exists.
    if (m.size() != 1) return fail(invalid_value(v, Flavor::Buffered, "map with a single key"));
    auto i = match_word(words, m[0].key);
    if (!i) return std::unexpected(std::move(i).error());
    // A unit variant may also be written as a one-member object with null.
    if (!has_data(*i)) {
        if (m[0].value.kind() != Kd::Null) return fail(invalid_type(m[0].value, Flavor::Buffered, "unit variant"));
        return std::pair<std::size_t, const BufferedValue*>{*i, nullptr};
    }
    // The payload points into v, so it must not outlive v. It is null just for variants without
    // data, so a caller may dereference it when its has_data is true for the position.
    return std::pair<std::size_t, const BufferedValue*>{*i, &m[0].value};
}

Read<TypeIndex> type_index(const BufferedValue& v) {
    auto t = as_u16(v);
    if (!t) return std::unexpected(std::move(t).error());
    return static_cast<TypeIndex>(*t);
}

Read<PrimitiveForm> read_primitive(const BufferedValue& v) {
    PrimitiveForm out;
    VX_READ(read_lenient(v, "struct Primitive", primitive_keys, [&](std::size_t i, const BufferedValue& x) -> Read<void> {
        switch (i) {
            case 0: return put(out.name, as_string(x));
            // The operator is stored uninterpreted; build_primitive_set passes it to read_op once
            // the counts have been checked.
            case 1: out.value = x; return {};
            case 2: return put(out.args, list(x, type_index));
            default: return put(out.returns, type_index(x));
        }
    }));
    return out;
}

// A (type, distribution) pair; the distribution is kept for the set's builder.
Read<std::pair<TypeIndex, BufferedValue>> constants_pair(const BufferedValue& v) {
    return pair(v, type_index, [](const BufferedValue& x) -> Read<BufferedValue> { return x; });
}

// A node is a one-member object naming its variant.
Read<TreeNode> read_node(const BufferedValue& v) {
    // An unknown word fails in match_word; a known one fails too, with a message that names the
    // shape its variant expects.
    if (v.kind() == Kd::String) {
        auto i = match_word(node_variants, v.as_string());
        if (!i) return std::unexpected(std::move(i).error());
        // Both variants carry data, so the bare name is not enough.
        return fail(fmt::format("invalid type: unit variant, expected {}", *i == 0 ? "newtype variant" : "struct variant"));
    }
    if (v.kind() != Kd::Object) return fail(invalid_type(v, Flavor::Buffered, "string or map"));
    const auto& m = v.as_object();
    if (m.size() != 1) return fail(invalid_value(v, Flavor::Buffered, "map with a single key"));
    auto i = match_word(node_variants, m[0].key);
    if (!i) return std::unexpected(std::move(i).error());
    // {"Primitive": 3} gives the index 3; whether a set has such a primitive is not checked here.
    if (*i == 0) {
        auto p = as_u32(m[0].value);
        if (!p) return std::unexpected(std::move(p).error());
        return TreeNode{static_cast<std::uint32_t>(*p)};
    }
    TreeNode::Constant c;
    // Accepts {"Constant": {"ty": 0, "value": 1.5}} and, through the array form, {"Constant": [0,
    // 1.5]}.
    VX_READ(read_lenient(m[0].value, "struct variant Node::Constant", constant_keys,
                         [&](std::size_t f, const BufferedValue& x) -> Read<void> {
                             if (f == 0) return put(c.ty, type_index(x));
                             return put(c.value, as_f64(x));
                         }));
    return TreeNode{c};
}

}  // namespace

// Unwraps two nested tags. {"Math": {"Variable": 2}} gives family 0 with payload {"Variable": 2},
// then position 19 with payload 2, and so variable(2). {"Math": "Add"} ends at position 0 without
// an inner payload.
Read<trees::Op> read_op(const BufferedValue& v) {
    // All families are declared as carrying data, so a bare "Math" is refused inside
    // tagged_variant and the pointer dereferenced below is not null.
    auto outer = tagged_variant(v, op_variants, [](std::size_t) { return true; });
    if (!outer) return std::unexpected(std::move(outer).error());
    const BufferedValue& payload = *outer->second;
    switch (outer->first) {
        case 0: {
            auto inner = tagged_variant(payload, math_variants, [](std::size_t i) { return i == 19; });
            if (!inner) return std::unexpected(std::move(inner).error());
            if (inner->first < 19) return trees::Op(trees::Math(static_cast<trees::Math::Kind>(inner->first)));
            auto index = as_u16(*inner->second);
            if (!index) return std::unexpected(std::move(index).error());
            return trees::Op(trees::Math::variable(static_cast<std::uint16_t>(*index)));
        }
        case 1: {
            auto inner = tagged_variant(payload, logic_variants, [](std::size_t i) { return i == 6; });
            if (!inner) return std::unexpected(std::move(inner).error());
            if (inner->first < 6) return trees::Op(trees::Logic(static_cast<trees::Logic::Kind>(inner->first)));
            auto index = as_u16(*inner->second);
            if (!index) return std::unexpected(std::move(index).error());
            return trees::Op(trees::Logic::input(static_cast<std::uint16_t>(*index)));
        }
        default: {
            // The payload is a bare number, as in {"User": 5}; the position is not compared with
            // any list of operators here.
            auto position = as_u32(payload);
            if (!position) return std::unexpected(std::move(position).error());
            return trees::Op(trees::Op::User{static_cast<std::uint32_t>(*position)});
        }
    }
}

Read<varnexis::gp::primitives::Constants> read_constants(const BufferedValue& v) {
    using C = varnexis::gp::primitives::Constants;
    // As in read_op, no variant may stand bare, so the payload pointer is set on success.
    auto tagged = tagged_variant(v, constants_variants, [](std::size_t) { return true; });
    if (!tagged) return std::unexpected(std::move(tagged).error());
    const BufferedValue& payload = *tagged->second;
    C::Variant raw;
    switch (tagged->first) {
        case 0: {
            C::Uniform u{};
            VX_READ(read_lenient(payload, "struct variant Raw::Uniform", range_keys,
                                 [&](std::size_t f, const BufferedValue& x) {
                                     return put(f == 0 ? u.low : u.high, as_f64(x));
                                 }));
            raw = u;
            break;
        }
        case 1: {
            C::Integers n{};
            VX_READ(read_lenient(payload, "struct variant Raw::Integers", range_keys,
                                 [&](std::size_t f, const BufferedValue& x) {
                                     return put(f == 0 ? n.low : n.high, as_i64(x));
                                 }));
            raw = n;
            break;
        }
        case 2: {
            C::Choice c;
            // The payload is the list itself, as in {"Choice": [0.5, 2.0]}, not a record with
            // keys.
            VX_READ(put(c.values, list(payload, as_f64)));
            raw = std::move(c);
            break;
        }
        default: {
            C::Normal n{};
            VX_READ(read_lenient(payload, "struct variant Raw::Normal", normal_keys,
                                 [&](std::size_t f, const BufferedValue& x) {
                                     return put(f == 0 ? n.mean : n.deviation, as_f64(x));
                                 }));
            raw = n;
            break;
        }
    }
    // The branches above check shape and number types; rules on the values themselves are left to
    // C::checked, whose message becomes the reading error.
    auto checked = C::checked(std::move(raw));
    if (!checked) return fail(checked.error().message());
    return std::move(*checked);
}

Read<PrimitiveSetParts> read_primitive_set_parts(const BufferedValue& v) {
    PrimitiveSetParts out;
    VX_READ(read_lenient(v, "struct Raw", raw_keys, [&](std::size_t i, const BufferedValue& x) -> Read<void> {
        switch (i) {
            case 0: return put(out.types, list(x, as_string));
            case 1: return put(out.primitives, list(x, read_primitive));
            case 2: return put(out.constants, list(x, constants_pair));
            default: return put(out.root, type_index(x));
        }
    }));
    return out;
}

// The order of steps decides which failure is reported: counts, then operators in list order, then
// constants, then whatever from_parts refuses. The parts are taken by value because their names
// and lists are moved into the set.
Read<PrimitiveSetHandle> build_primitive_set(PrimitiveSetParts parts, const TextReader* reader) {
    auto refuse = [](std::string reason) {
        return fail(varnexis::Error::invalid_setting("primitives", std::move(reason)).message());
    };
    // Failures of read_op and read_constants go through the reader's fix when a reader is given
    // and are passed on unchanged otherwise. Count refusals and from_parts failures do not come
    // this way.
    auto unread = [reader](ReadError e) { return std::unexpected(reader ? reader->fix(std::move(e)) : std::move(e)); };
    namespace gpp = varnexis::gp::primitives;
    // The counts first, so an oversized list is refused before its values are read.
    if (parts.types.empty() || parts.types.size() > gpp::kMaxTypes)
        return refuse(fmt::format("a set needs 1 to 2^16 types, got {}", parts.types.size()));
    if (parts.primitives.size() > gpp::kMaxPrimitives)
        return refuse(fmt::format("a set has at most 2^24 primitives, got {}", parts.primitives.size()));
    std::vector<gpp::Primitive<trees::Op>> primitives;
    primitives.reserve(parts.primitives.size());
    for (PrimitiveForm& p : parts.primitives) {
        auto op = read_op(p.value);
        if (!op) return unread(std::move(op).error());
        primitives.push_back(gpp::Primitive<trees::Op>{std::move(p.name), *op, std::move(p.args), p.returns});
    }
    std::vector<std::pair<gpp::Type, gpp::Constants>> constants;
    // The cap limits the reservation, not the list: the number of constants is not checked in this
    // function, and a longer list just makes the vector grow.
    constants.reserve(std::min<std::size_t>(parts.constants.size(), gpp::kMaxTypes));
    for (const auto& [ty, value] : parts.constants) {
        auto c = read_constants(value);
        if (!c) return unread(std::move(c).error());
        constants.emplace_back(ty, std::move(*c));
    }
    auto set = trees::Set::from_parts(std::move(parts.types), std::move(primitives), std::move(constants), parts.root);
    if (!set) return fail(set.error().message());
    return std::make_shared<const trees::Set>(std::move(*set));
}

Read<TreeForm> read_tree(const BufferedValue& v) {
    TreeForm out;
    VX_READ(read_lenient(v, "struct Tree", tree_keys,
                         [&](std::size_t, const BufferedValue& x) { return put(out.nodes, list(x, read_node)); }));
    return out;
}

// Nodes keep their order, one output node for one input node; neither indices nor types are
// checked against a set here.
varnexis::gp::tree::Tree to_tree(const TreeForm& form) {
    using varnexis::gp::tree::Node;
    std::vector<Node> nodes;
    nodes.reserve(form.nodes.size());
    for (const TreeNode& n : form.nodes) {
        if (const auto* p = std::get_if<std::uint32_t>(&n.node)) nodes.push_back(Node::primitive(*p));
        else {
            // Reached when the node is not a primitive index; std::get throws if it held anything
            // but a Constant.
            const auto& c = std::get<TreeNode::Constant>(n.node);
            nodes.push_back(Node::constant(c.ty, c.value));
        }
    }
    return varnexis::gp::tree::Tree(std::move(nodes));
}

}  // namespace varnexis_py::config
