#include "config/gp_forms.hpp"

#include <fmt/format.h>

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
    if (v.kind() == Kd::Object) {
        std::array<bool, N> seen{};
        for (const auto& m : v.as_object()) {
            std::size_t i = 0;
            while (i < N && keys[i] != m.key) ++i;
            if (i == N) continue;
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
            if (i >= a.size()) return fail(invalid_length(a.size(), length_text(expecting, N)));
            VX_READ(field(i, a[i]));
        }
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
    if (*i == 0) {
        auto p = as_u32(m[0].value);
        if (!p) return std::unexpected(std::move(p).error());
        return TreeNode{static_cast<std::uint32_t>(*p)};
    }
    TreeNode::Constant c;
    VX_READ(read_lenient(m[0].value, "struct variant Node::Constant", constant_keys,
                         [&](std::size_t f, const BufferedValue& x) -> Read<void> {
                             if (f == 0) return put(c.ty, type_index(x));
                             return put(c.value, as_f64(x));
                         }));
    return TreeNode{c};
}

}  // namespace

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

Read<PrimitiveSetHandle> build_primitive_set(PrimitiveSetParts parts) {
    auto refuse = [](std::string reason) {
        return fail(varnexis::Error::invalid_setting("primitives", std::move(reason)).message());
    };
    // The leading checks of a set, in their order; the rest belong to the tree
    // core's constructor.
    if (parts.types.empty() || parts.types.size() > (std::size_t{1} << 16))
        return refuse(fmt::format("a set needs 1 to 2^16 types, got {}", parts.types.size()));
    if (parts.primitives.size() > (std::size_t{1} << 24))
        return refuse(fmt::format("a set has at most 2^24 primitives, got {}", parts.primitives.size()));
    if (parts.root >= parts.types.size())
        return refuse(fmt::format("the root type Type({}) isn't a type of the set", parts.root));
    return std::make_shared<const PrimitiveSetParts>(std::move(parts));
}

Read<TreeForm> read_tree(const BufferedValue& v) {
    TreeForm out;
    VX_READ(read_lenient(v, "struct Tree", tree_keys,
                         [&](std::size_t, const BufferedValue& x) { return put(out.nodes, list(x, read_node)); }));
    return out;
}

}  // namespace varnexis_py::config
