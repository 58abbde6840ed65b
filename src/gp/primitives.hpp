// Typed primitive sets: the vocabulary of trees. A set is checked once, when
// `PrimitiveSet::from_parts` builds it, and derives every table that
// generation, variation, parsing and evaluation ask about; afterwards it never
// changes and is shared read-only.
//
// The set is generic over the op type of its primitives; of an op it asks only
// how many arguments the op takes, if the op fixes that (`op_arity`).
// Everything but the ops lives in the non-template `SetCore`, so the tree
// algorithms are compiled once for every op type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "compact.hpp"
#include "error.hpp"
#include "rng.hpp"

namespace varnexis::gp::primitives {

// The index of a type in its set's list of type names.
using Type = std::uint16_t;

inline constexpr std::uint64_t kMaxTypes = std::uint64_t{1} << 16;
inline constexpr std::uint64_t kMaxPrimitives = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kMaxTableEntries = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kMaxChoices = std::uint64_t{1} << 24;
inline constexpr std::int64_t kMaxInteger = std::int64_t{1} << 53;
// The smallest-size table's entry for "no tree at this depth".
inline constexpr std::uint32_t kNoTree = 0xffffffffu;

// "Type(3)"
std::string type_debug(Type t);

// JSON helpers shared by the JSON writers of the tree objects: a quoted string
// with JSON escapes, and a float in a shortest form that reads back (null when
// not finite, which no reader accepts back).
void json_string(std::string& out, std::string_view s);
void json_number(std::string& out, double v);

// The distribution of the ephemeral constants of one type.
class Constants {
public:
    struct Uniform {
        double low;
        double high;
    };
    struct Integers {
        std::int64_t low;
        std::int64_t high;
    };
    struct Choice {
        std::vector<double> values;
    };
    struct Normal {
        double mean;
        double deviation;
    };
    using Variant = std::variant<Uniform, Integers, Choice, Normal>;

    // Checked constructors; a refusal is an InvalidSetting on "constants".
    static Result<Constants> uniform(double low, double high) { return checked(Uniform{low, high}); }
    static Result<Constants> integers(std::int64_t low, std::int64_t high) { return checked(Integers{low, high}); }
    static Result<Constants> choice(std::vector<double> values) { return checked(Choice{std::move(values)}); }
    static Result<Constants> normal(double mean, double deviation) { return checked(Normal{mean, deviation}); }
    // Re-checks a distribution read from outside.
    static Result<Constants> checked(Variant raw);

    const Variant& variant() const noexcept { return v_; }
    std::size_t index() const noexcept { return v_.index(); }

    double sample(rng::StreamRng& rng) const;
    // A value other than `current`; call only when `can_differ(current)`.
    double other(rng::StreamRng& rng, double current) const;
    bool contains(double v) const noexcept;
    // Whether the distribution can give a value other than `current`.
    bool can_differ(double current) const noexcept;

    // {"Uniform":{"low":-1.0,"high":1.0}}, {"Choice":[1.0,2.0]}, ...
    void write_json(std::string& out) const;

    void write(compact::Writer& w) const;
    // Reads and re-checks; a refused distribution is a rejected record.
    static compact::Decoded<Constants> read(compact::Reader& r);

    friend bool operator==(const Constants& a, const Constants& b) noexcept;

private:
    explicit Constants(Variant v) : v_(std::move(v)) {}
    Variant v_;
};

template <class O>
struct Primitive {
    std::string name;
    O value;
    std::vector<Type> args;
    Type returns = 0;

    bool is_terminal() const noexcept { return args.empty(); }

    // The op writes itself in its own JSON form.
    void write_json(std::string& out) const {
        out += "{\"name\":";
        json_string(out, name);
        out += ",\"value\":";
        value.write_json(out);
        out += ",\"args\":[";
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (i) out += ',';
            out += std::to_string(args[i]);
        }
        out += "],\"returns\":";
        out += std::to_string(returns);
        out += '}';
    }

    void write(compact::Writer& w) const {
        w.text(name);
        value.write(w);
        w.usize(args.size());
        for (Type t : args) w.u16(t);
        w.u16(returns);
    }
    static compact::Decoded<Primitive> read(compact::Reader& r) {
        VX_TRY(std::string name, r.text());
        VX_TRY(O value, O::read(r));
        VX_TRY(auto args, r.sequence<Type>([](compact::Reader& rr) { return rr.u16(); }));
        VX_TRY(Type returns, r.u16());
        return Primitive{std::move(name), std::move(value), std::move(args), returns};
    }

    friend bool operator==(const Primitive&, const Primitive&) = default;
};

// The derived lookup tables of a set.
struct Tables {
    std::vector<std::vector<std::uint32_t>> terminals;
    std::vector<std::vector<std::uint32_t>> functions;
    std::vector<std::optional<std::uint32_t>> constant_of;
    std::vector<std::uint32_t> min_size_table;
    std::size_t rows = 1;
    std::vector<std::vector<std::uint32_t>> signatures;
    std::vector<std::uint32_t> signature_of;
    std::map<std::string, std::uint32_t, std::less<>> by_name;
};

// The name rule of primitives: the message of the first rule broken, if any.
std::optional<std::string> check_name(std::string_view name);

// Whether a whole token reads as a float by the tree text's number syntax, and its value.
std::optional<double> read_number(std::string_view token);

// The quoted form of a text: "a\"b", control characters escaped.
std::string quoted_name(std::string_view s);

// The whitespace that separates tokens of the tree text (and that names may not hold).
bool white_space(char32_t c) noexcept;
// Decodes the UTF-8 character at s[i] and moves i past it.
char32_t decode_char(std::string_view s, std::size_t& i) noexcept;

// An op that fixes how many arguments its primitive takes says so with
// `arity()`: a count, or none where the primitive's own declaration decides (a
// user's function). Its `variant_name()` names it when the counts disagree.
// Op types without `arity()` fix nothing.
template <class O>
std::optional<std::size_t> op_arity(const O& op) {
    if constexpr (requires { op.arity(); }) return op.arity();
    else return std::nullopt;
}
template <class O>
std::string_view op_name(const O& op) {
    if constexpr (requires { op.variant_name(); }) return op.variant_name();
    else return {};
}

// Everything of a set but the ops of its primitives.
class SetCore {
public:
    // What the checks read of one primitive.
    struct Shape {
        std::string_view name;
        std::span<const Type> args;
        Type returns;
        std::optional<std::size_t> op_arity;  // the arguments its op takes, when the op fixes that
        std::string_view op_name;
    };

    std::span<const std::string> types() const noexcept { return types_; }
    std::size_t type_count() const noexcept { return types_.size(); }
    const std::vector<std::pair<Type, Constants>>& constants() const noexcept { return constants_; }
    Type root() const noexcept { return root_; }
    const Tables& tables() const noexcept { return tables_; }
    std::size_t primitive_count() const noexcept { return names_.size(); }

    const std::string& type_name(Type t) const;
    const std::string& name(std::uint32_t i) const;
    std::span<const Type> args(std::uint32_t i) const;
    std::size_t arity(std::uint32_t i) const { return args(i).size(); }
    Type returns(std::uint32_t i) const;

    std::span<const std::uint32_t> terminals(Type t) const;
    std::span<const std::uint32_t> functions(Type t) const;
    const Constants* constants_of(Type t) const;
    std::optional<std::uint32_t> find(std::string_view name) const;
    // The fewest nodes of a tree of type t within depth d, or kNoTree.
    std::uint32_t min_size(Type t, std::uint64_t d) const;
    std::optional<std::uint64_t> min_depth(Type t) const;
    std::span<const std::uint32_t> same_signature(std::uint32_t i) const;
    std::vector<Type> needed_types() const;
    // The names of the terminals, or of the functions, in primitive order.
    std::vector<std::string> terminal_names() const;
    std::vector<std::string> function_names() const;

protected:
    SetCore() = default;
    static Result<void> check_counts(std::size_t types, std::size_t primitives);
    // Runs every check of a set and derives the tables.
    static Result<SetCore> build(std::vector<std::string> types, std::span<const Shape> shapes,
                                 std::vector<std::pair<Type, Constants>> constants, Type root);
    bool same_parts(const SetCore& o) const;

private:
    std::vector<std::string> types_;
    std::vector<std::string> names_;
    std::vector<Type> arg_types_;           // every primitive's arguments, one after another
    std::vector<std::size_t> arg_start_;  // primitive i's arguments: [arg_start_[i], arg_start_[i + 1])
    std::vector<Type> returns_;
    std::vector<std::pair<Type, Constants>> constants_;
    Tables tables_;
    Type root_ = 0;
};

template <class O>
class PrimitiveSet : public SetCore {
public:
    using Op = O;

    // Consumes the parts whether it succeeds or not.
    static Result<PrimitiveSet> from_parts(std::vector<std::string> types, std::vector<Primitive<O>> primitives,
                                           std::vector<std::pair<Type, Constants>> constants, Type root) {
        // The counts are checked before the shapes are gathered, so an
        // oversized list costs no second allocation.
        VX_TRY_VOID(SetCore::check_counts(types.size(), primitives.size()));
        std::vector<Shape> shapes;
        shapes.reserve(primitives.size());
        for (const auto& p : primitives)
            shapes.push_back(Shape{p.name, p.args, p.returns, op_arity(p.value), op_name(p.value)});
        VX_TRY(SetCore core, SetCore::build(std::move(types), shapes, std::move(constants), root));
        return PrimitiveSet(std::move(core), std::move(primitives));
    }

    const std::vector<Primitive<O>>& primitives() const noexcept { return primitives_; }
    const Primitive<O>& primitive(std::uint32_t i) const {
        if (i >= primitives_.size()) internal_error("a primitive of the set");
        return primitives_[i];
    }

    // {"types":[...],"primitives":[...],"constants":[[0,{...}]],"root":0}
    void write_json(std::string& out) const {
        out += "{\"types\":[";
        for (std::size_t i = 0; i < types().size(); ++i) {
            if (i) out += ',';
            json_string(out, types()[i]);
        }
        out += "],\"primitives\":[";
        for (std::size_t i = 0; i < primitives_.size(); ++i) {
            if (i) out += ',';
            primitives_[i].write_json(out);
        }
        out += "],\"constants\":[";
        for (std::size_t i = 0; i < constants().size(); ++i) {
            if (i) out += ',';
            out += '[';
            out += std::to_string(constants()[i].first);
            out += ',';
            constants()[i].second.write_json(out);
            out += ']';
        }
        out += "],\"root\":";
        out += std::to_string(root());
        out += '}';
    }

    // Types, primitives, constants, root; the tables are rebuilt on reading.
    void write(compact::Writer& w) const {
        w.usize(types().size());
        for (const auto& t : types()) w.text(t);
        w.usize(primitives_.size());
        for (const auto& p : primitives_) p.write(w);
        w.usize(constants().size());
        for (const auto& [t, c] : constants()) {
            w.u16(t);
            c.write(w);
        }
        w.u16(root());
    }
    static compact::Decoded<PrimitiveSet> read(compact::Reader& r) {
        VX_TRY(auto types, r.sequence<std::string>([](compact::Reader& rr) { return rr.text(); }));
        VX_TRY(auto prims, r.sequence<Primitive<O>>([](compact::Reader& rr) { return Primitive<O>::read(rr); }));
        VX_TRY(auto consts, (r.sequence<std::pair<Type, Constants>>(
                                [](compact::Reader& rr) -> compact::Decoded<std::pair<Type, Constants>> {
                                    VX_TRY(Type t, rr.u16());
                                    VX_TRY(Constants c, Constants::read(rr));
                                    return std::pair<Type, Constants>{t, std::move(c)};
                                })));
        VX_TRY(Type root, r.u16());
        auto set = from_parts(std::move(types), std::move(prims), std::move(consts), root);
        if (!set) return compact::reject();
        return std::move(*set);
    }

    friend bool operator==(const PrimitiveSet& a, const PrimitiveSet& b) {
        return a.primitives_ == b.primitives_ && a.same_parts(b);
    }

private:
    PrimitiveSet(SetCore core, std::vector<Primitive<O>> prims)
        : SetCore(std::move(core)), primitives_(std::move(prims)) {}

    std::vector<Primitive<O>> primitives_;
};

// Collects the three lists of a set; checks nothing (`from_parts` does).
template <class O>
class PrimitiveSetBuilder {
public:
    Type new_type(std::string name) {
        auto t = static_cast<Type>(types.size());
        types.push_back(std::move(name));
        return t;
    }
    template <class Args = std::initializer_list<Type>>
    PrimitiveSetBuilder& function(std::string_view name, O value, const Args& args, Type returns) {
        primitives.push_back(Primitive<O>{std::string(name), std::move(value),
                                          std::vector<Type>(std::begin(args), std::end(args)), returns});
        return *this;
    }
    PrimitiveSetBuilder& function(std::string_view name, O value, std::initializer_list<Type> args, Type returns) {
        primitives.push_back(Primitive<O>{std::string(name), std::move(value), std::vector<Type>(args), returns});
        return *this;
    }
    PrimitiveSetBuilder& terminal(std::string_view name, O value, Type returns) {
        return function(name, std::move(value), {}, returns);
    }
    PrimitiveSetBuilder& constants_for(Type t, Constants c) {
        constants.emplace_back(t, std::move(c));
        return *this;
    }
    Result<PrimitiveSet<O>> build(Type root) && {
        return PrimitiveSet<O>::from_parts(std::move(types), std::move(primitives), std::move(constants), root);
    }

    std::vector<std::string> types;
    std::vector<Primitive<O>> primitives;
    std::vector<std::pair<Type, Constants>> constants;
};

// The type number `n` of a set of `count` types, for callers that name types by number.
Result<Type> type_number(std::uint64_t n, std::size_t count);

}  // namespace varnexis::gp::primitives
