/*
 * Wraps a shared set of gp primitives as the Python class PrimitiveSet and builds such sets either
 * from JSON text or from a user's own lists of types, functions and constants. Both builders end
 * in set_object, which moves a shared handle into a freshly allocated Python object; the getters,
 * hash, equality and repr then read through that handle. Pickling goes out through set_json and
 * comes back through from_json and set_from_json. Failures travel as a null or empty result with a
 * Python exception already set, so callers pass them on without raising again.
 */
#include "trees/primitive_set.hpp"
#include "guard.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <new>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "args.hpp"
#include "config/gp_forms.hpp"
#include "config/json.hpp"
#include "config/vocabulary.hpp"
#include "errors.hpp"
#include "float_text.hpp"
#include "gp/parser.hpp"
#include "trees/tree_object.hpp"
#include "read_failure.hpp"

namespace varnexis_py::trees {

namespace gpp = varnexis::gp::primitives;

namespace {

// Python allocates this memory without running C++ constructors, so set_object builds the handle
// in place and set_dealloc destroys it by hand. A further C++ member would need both steps too.
struct SetObject {
    PyObject_HEAD
    SetHandle set;
};

// Nothing is checked here: self must be a PrimitiveSet object and its handle must not be null.
const Set& set_ref(PyObject* self) { return *reinterpret_cast<SetObject*>(self)->set; }

PyObject* text_object(std::string_view s) {
    return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// PyList_SET_ITEM takes over the reference to each string, so only the list needs an owner. If a
// string cannot be made, out drops the partly filled list, whose remaining slots are still null.
PyObject* string_list(const std::vector<std::string>& names) {
    py::Ref out = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
    if (!out) return nullptr;
    for (std::size_t i = 0; i < names.size(); ++i) {
        PyObject* s = text_object(names[i]);
        if (s == nullptr) return nullptr;
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), s);
    }
    return out.release();
}

// The type is read before the memory goes. An instance of a heap type holds a reference to its
// type, so that reference is given back last, after tp_free has used the type.
void set_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<SetObject*>(self)->set.~SetHandle();
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* functions(PyObject* self, void*) { return string_list(set_ref(self).function_names()); }
PyObject* terminals(PyObject* self, void*) { return string_list(set_ref(self).terminal_names()); }
PyObject* types(PyObject* self, void*) {
    const auto t = set_ref(self).types();
    // string_list takes owned strings, so the type names are copied into a vector first.
    return string_list(std::vector<std::string>(t.begin(), t.end()));
}
PyObject* root_type(PyObject* self, void*) {
    const Set& s = set_ref(self);
    return text_object(s.type_name(s.root()));
}
// Looks only at the root type. A set whose constants belong to other types gives None here.
PyObject* constants(PyObject* self, void*) {
    auto text = constants_text(set_ref(self));
    if (!text) Py_RETURN_NONE;
    return text_object(*text);
}

// set_reduce calls this as well, so a pickle holds exactly the text that `_json` returns.
PyObject* set_json(PyObject* self, PyObject*) {
    std::string out;
    set_ref(self).write_json(out);
    return text_object(out);
}

constexpr args::Param kParseParams[] = {{"text", true}};
constexpr args::Signature kParseSignature{"parse", kParseParams};

PyObject* parse(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[1];
    if (!args::parse(kParseSignature, argv, nargs, kwnames, slots)) return nullptr;
    std::string text;
    if (!args::convert("text", slots[0], text, args::to_str)) return nullptr;
    auto tree = varnexis::gp::primitives::parse(set_ref(self), text);
    if (!tree) return py::raise(PyExc_ValueError, tree.error().message());
    // The tree receives this object's own handle, not a copy of the set, so it keeps the set alive
    // after the PrimitiveSet object is gone.
    return tree_object(std::move(*tree), reinterpret_cast<SetObject*>(self)->set).release();
}

constexpr args::Param kFromJsonParams[] = {{"text", true}};
constexpr args::Signature kFromJsonSignature{"_from_json", kFromJsonParams};

// Registered as a static method, hence the unnamed first parameter. set_from_json has already set
// the exception when it returns null, so the null is passed on as it is.
PyObject* from_json(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[1];
    if (!args::parse(kFromJsonSignature, argv, nargs, kwnames, slots)) return nullptr;
    std::string text;
    if (!args::convert("text", slots[0], text, args::to_str)) return nullptr;
    SetHandle set = set_from_json(text);
    if (!set) return nullptr;
    return set_object(std::move(set)).release();
}

// Gives pickle the pair (reader, (text,)), and unpickling calls reader(text). The "O" codes take
// references of their own, so both Refs can still release theirs on return.
PyObject* set_reduce(PyObject* self, PyObject*) {
    py::Ref reader = py::Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "_from_json"));
    if (!reader) return nullptr;
    py::Ref text = py::Ref::steal(set_json(self, nullptr));
    if (!text) return nullptr;
    return Py_BuildValue("(O(O))", reader.get(), text.get());
}

// Hashes the function names and then the terminal names, nothing else. Sets that differ only in
// their constants therefore share a hash, and set_richcompare has to tell them apart.
Py_hash_t set_hash(PyObject* self) {
    const Set& s = set_ref(self);
    std::vector<std::uint8_t> bytes;
    auto feed = [&](const std::vector<std::string>& names) {
        const std::uint64_t n = names.size();
        // The count goes first as eight bytes, lowest byte first, whatever the machine's byte
        // order. One name "ab" gives 8 bytes of count, 2 of text and 1 end mark, 11 in all.
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
        for (const auto& name : names) {
            bytes.insert(bytes.end(), name.begin(), name.end());
            // The byte 0xff does not occur in UTF-8, so it marks the end of a name without
            // ambiguity: "ab", "c" and "a", "bc" feed different bytes.
            bytes.push_back(0xff);
        }
    };
    // Functions before terminals is part of the hash, and the count in front of each list keeps a
    // name that moves from one list to the other from giving the same bytes.
    feed(s.function_names());
    feed(s.terminal_names());
    return python_hash(siphash13(bytes));
}

// Ordering operators give NotImplemented, which Python turns into a TypeError. An object of
// another class is simply unequal, so `==` with it is False and `!=` is True.
PyObject* set_richcompare(PyObject* self, PyObject* other, int op) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    bool equal = false;
    if (const SetHandle* o = handle_of(other)) {
        const SetHandle& a = reinterpret_cast<SetObject*>(self)->set;
        // Two objects over the same handle are equal without a look inside; the full comparison
        // runs only for separate handles.
        equal = a == *o || *a == **o;
    }
    if (op == Py_NE) equal = !equal;
    return PyBool_FromLong(equal ? 1 : 0);
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += names[i];
    }
    return out;
}

// A built-in set reads like `PrimitiveSet(functions=[add, mul], terminals=[x])`. The constants are
// added only when the root type has some.
PyObject* set_repr(PyObject* self) {
    const Set& s = set_ref(self);
    std::string out = "PrimitiveSet(";
    bool user = false;
    // A single user primitive is enough to have the type names shown; sets without one leave them
    // out.
    for (const auto& p : s.primitives()) user = user || p.value.user() != nullptr;
    if (user) {
        const auto t = s.types();
        out += "types=[" + joined(std::vector<std::string>(t.begin(), t.end())) + "], ";
    }
    out += "functions=[" + joined(s.function_names()) + "], terminals=[" + joined(s.terminal_names()) + "]";
    if (auto c = constants_text(s)) out += ", constants=" + *c;
    out += ')';
    return text_object(out);
}

// The cast through void (*)() fits functions with the fastcall signature into the table's
// PyCFunction field. Python picks the calling convention from the flags alone, so a function's
// signature and its flags must change together. The row of nulls ends the table.
PyMethodDef kSetMethods[] = {
    {"parse", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<parse>)), METH_FASTCALL | METH_KEYWORDS,
     "parse($self, text)\n--\n\nThe tree written as `display` writes it, e.g. `add(mul(x, x), 0.5)`."},
    {"_json", guard::guarded<set_json>, METH_NOARGS, "_json($self)\n--\n\nThe set as JSON, for a run's description."},
    {"_from_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<from_json>)),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "_from_json(text)\n--\n\nThe set of its JSON description, as `_json` gives it."},
    {"__reduce__", guard::guarded<set_reduce>, METH_NOARGS, "__reduce__($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The null in third place is the setter, which makes these attributes read-only.
PyGetSetDef kSetGetSet[] = {
    {"functions", guard::guarded<functions>, nullptr, "The names of the functions, in order.", nullptr},
    {"terminals", guard::guarded<terminals>, nullptr, "The names of the terminals (variables or inputs), in order.", nullptr},
    {"types", guard::guarded<types>, nullptr, "The names of the types, in order.", nullptr},
    {"root_type", guard::guarded<root_type>, nullptr, "The name of the type that trees return.", nullptr},
    {"constants", guard::guarded<constants>, nullptr, "The ephemeral random constants of the root type, as text, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Hash and comparison belong together: a class that fills Py_tp_richcompare but not Py_tp_hash
// becomes unhashable in Python.
PyType_Slot kSetSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(set_dealloc)},
    {Py_tp_methods, kSetMethods},
    {Py_tp_getset, kSetGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(guard::guarded<set_repr>)},
    {Py_tp_hash, reinterpret_cast<void*>(guard::guarded<set_hash>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(guard::guarded<set_richcompare>)},
    {Py_tp_doc, const_cast<char*>("A primitive set of `vx.gp`: functions, terminals and constants of varnexis's "
                                  "built-in\nprimitives.")},
    {0, nullptr},
};

// Python code cannot call the class, so an object with an unbuilt handle never comes from there.
// Without the base-type flag it cannot be subclassed either, which is why handle_of may compare
// types exactly.
PyType_Spec kSetSpec = {
    "varnexis._varnexis.PrimitiveSet",
    sizeof(SetObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    kSetSlots,
};

// The static is initialised once, on the first call, and a null from a failed attempt is kept too.
// Later calls then return null with no new exception, a case primitive_set_type covers.
PyTypeObject* set_type_object() {
    static PyObject* type = PyType_FromSpec(&kSetSpec);
    return reinterpret_cast<PyTypeObject*>(type);
}

// ---- user_primitives

constexpr std::array<std::string_view, 4> kConstantsTags{"uniform", "integers", "choice", "normal"};
// The order matters: read_constants takes low as f[0] and high as f[1]. Both uniform and integers
// use this table.
constexpr std::array<std::string_view, 2> kRangeFields{"low", "high"};
constexpr std::array<std::string_view, 1> kChoiceFields{"values"};
constexpr std::array<std::string_view, 2> kNormalFields{"mean", "deviation"};

// The tag is a position in kConstantsTags, so reordering that table means changing these numbers
// and the cases in read_constants.
std::span<const std::string_view> fields_of(std::size_t tag) {
    if (tag == 2) return kChoiceFields;
    if (tag == 3) return kNormalFields;
    return kRangeFields;
}

// The description's tag and its fields in table order, from the tagged
// object or from the array form.
config::Read<std::pair<std::size_t, std::vector<const config::BufferedValue*>>> tagged_fields(
    const config::BufferedValue& v) {
    using Kd = config::BufferedValue::Kind;
    // The array form is the tag followed by the fields in table order: ["uniform", -1.0, 1.0]
    // gives tag 0 and pointers to elements 1 and 2.
    if (v.kind() == Kd::Array) {
        const auto& a = v.as_array();
        if (a.empty()) return config::fail(config::invalid_length(0, "internally tagged enum ConstantsConfig"));
        if (a[0].kind() != Kd::String)
            return config::fail(config::invalid_type(a[0], config::Flavor::Buffered, "variant identifier"));
        auto tag = config::match_word(kConstantsTags, a[0].as_string());
        if (!tag) return std::unexpected(std::move(tag).error());
        const auto fields = fields_of(*tag);
        std::vector<const config::BufferedValue*> out;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // For ["uniform", -1.0] the size is 2, so at i = 1 the test 2 >= 2 holds and the
            // missing field is `high`.
            if (i + 1 >= a.size()) return config::fail(fmt::format("missing field `{}`", fields[i]));
            out.push_back(&a[i + 1]);
        }
        // The extra one is the tag itself. With two fields, an array of three elements passes and
        // one of four is refused.
        if (a.size() > fields.size() + 1)
            return config::fail(config::invalid_length(a.size(), config::elements_in_sequence(fields.size() + 1)));
        return std::pair{*tag, std::move(out)};
    }
    if (v.kind() != Kd::Object)
        return config::fail(config::invalid_type(v, config::Flavor::Buffered, "internally tagged enum ConstantsConfig"));
    const config::BufferedValue* tag_value = nullptr;
    // The tag is looked for in a pass of its own because `type` may stand after the fields, and
    // the field names cannot be judged before the tag is known.
    for (const auto& m : v.as_object()) {
        if (m.key != "type") continue;
        if (tag_value != nullptr) return config::fail("duplicate field `type`");
        tag_value = &m.value;
    }
    if (tag_value == nullptr) return config::fail("missing field `type`");
    if (tag_value->kind() != Kd::String)
        return config::fail(config::invalid_type(*tag_value, config::Flavor::Buffered, "variant identifier"));
    auto tag = config::match_word(kConstantsTags, tag_value->as_string());
    if (!tag) return std::unexpected(std::move(tag).error());
    const auto fields = fields_of(*tag);
    // Null means not seen yet. The same mark serves to catch a repeated key in the loop and a
    // missing field after it.
    std::vector<const config::BufferedValue*> out(fields.size(), nullptr);
    for (const auto& m : v.as_object()) {
        if (m.key == "type") continue;
        auto i = config::match_key(fields, m.key);
        if (!i) return std::unexpected(std::move(i).error());
        if (out[*i] != nullptr) return config::fail(config::duplicate_field(fields[*i]));
        out[*i] = &m.value;
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (out[i] == nullptr) return config::fail(config::missing_field(fields[i]));
    // The pointers refer into v, so the caller has to keep that value alive for as long as it uses
    // them.
    return std::pair{*tag, std::move(out)};
}

// Up to 2^53, that is 9007199254740992, a double holds every integer exactly; the next one up has
// no double of its own.
constexpr std::int64_t kMaxInteger = std::int64_t{1} << 53;

// A constants description of the Python package, read and checked; nothing
// with the exception set.
std::optional<gpp::Constants> read_constants(std::string_view text) {
    // This helper and the next set the exception and return nullopt, so their result can be
    // returned directly. This one is for text that cannot be read, the other for values that were
    // read but break a rule.
    auto unread = [](const config::ReadError& e) -> std::optional<gpp::Constants> {
        stack::raise_read_failure("invalid setting `constants`: " + e.text());
        return std::nullopt;
    };
    auto refuse = [](std::string reason) -> std::optional<gpp::Constants> {
        py::raise(PyExc_ValueError, errors::message(varnexis::Error::invalid_setting("constants", std::move(reason))));
        return std::nullopt;
    };
    // Reading errors carry the position the reader reached; the checks of the
    // values below do not.
    config::TextReader reader(text);
    auto value = reader.value();
    if (!value) return unread(value.error());
    // The end of the text is checked before the fields, so leftover text after the value is
    // reported ahead of a wrong tag or field.
    if (auto end = reader.finish(); !end) return unread(end.error());
    auto positioned = [&](config::ReadError e) { return unread(reader.fix(std::move(e))); };
    auto tagged = tagged_fields(*value);
    if (!tagged) return positioned(tagged.error());
    // These pointers refer into value, which has to live until the switch is done.
    const auto& f = tagged->second;
    switch (tagged->first) {
        case 0: {
            auto low = config::as_f64(*f[0]);
            if (!low) return positioned(low.error());
            auto high = config::as_f64(*f[1]);
            if (!high) return positioned(high.error());
            // Written as a negated `<=` so that NaN fails as well. The difference must be finite
            // too: -1e308 and 1e308 are both finite, but their distance overflows to infinity and
            // is refused. Equal bounds pass.
            if (!(*low <= *high) || !std::isfinite(*high - *low))
                return refuse("the range must be non-empty and finite, got " + varnexis::text::debug(*low) + "..=" +
                              varnexis::text::debug(*high));
            auto c = gpp::Constants::uniform(*low, *high);
            // The comma drops the null that raise returns and yields nullopt, which is what this
            // function's return type needs.
            if (!c) return py::raise(PyExc_ValueError, errors::message(c.error())), std::nullopt;
            return std::move(*c);
        }
        case 1: {
            auto low = config::as_i64(*f[0]);
            if (!low) return positioned(low.error());
            auto high = config::as_i64(*f[1]);
            if (!high) return positioned(high.error());
            // Both ends are inclusive, so 0..=0 passes and 3..=2 does not. Checking the bounds in
            // one chain also keeps low from lying above 2^53.
            if (!(-kMaxInteger <= *low && *low <= *high && *high <= kMaxInteger))
                return refuse(fmt::format("the range must be non-empty and within ±2^53, got {}..={}", *low, *high));
            auto c = gpp::Constants::integers(*low, *high);
            if (!c) return py::raise(PyExc_ValueError, errors::message(c.error())), std::nullopt;
            return std::move(*c);
        }
        case 2: {
            // Elements are read as doubles here, but no rule on the list is applied; what
            // Constants::choice refuses comes back as its own error.
            auto values = config::list(*f[0], config::as_f64);
            if (!values) return positioned(values.error());
            auto c = gpp::Constants::choice(std::move(*values));
            if (!c) return py::raise(PyExc_ValueError, errors::message(c.error())), std::nullopt;
            return std::move(*c);
        }
        // Only tag 3, normal, is left for this branch. A fifth tag would land here unless it got a
        // case of its own.
        default: {
            auto mean = config::as_f64(*f[0]);
            if (!mean) return positioned(mean.error());
            auto deviation = config::as_f64(*f[1]);
            if (!deviation) return positioned(deviation.error());
            // NaN fails `> 0.0`, as do zero and negative numbers, and isfinite then rules out
            // infinity. The mean may be negative or zero.
            if (!std::isfinite(*mean) || !(*deviation > 0.0 && std::isfinite(*deviation)))
                return refuse("the mean must be finite and the deviation positive and finite, got " +
                              varnexis::text::plain(*mean) + " and " + varnexis::text::plain(*deviation));
            auto c = gpp::Constants::normal(*mean, *deviation);
            if (!c) return py::raise(PyExc_ValueError, errors::message(c.error())), std::nullopt;
            return std::move(*c);
        }
    }
}

// A type position of the set being built.
bool type_position(PyObject* object, std::size_t count, gpp::Type& out) {
    std::uint64_t n = 0;
    if (!args::to_u64(object, n)) return false;
    // Positions count from 0: with two types, 0 and 1 pass and 2 gives "no type 2". On failure out
    // keeps its old value.
    if (n >= count) {
        py::raise(PyExc_ValueError, fmt::format("invalid setting `primitives`: no type {}", n));
        return false;
    }
    out = static_cast<gpp::Type>(n);
    return true;
}

// A sequence that is not a str, as a new list; null with TypeError set.
py::Ref str_free_sequence(PyObject* object) {
    // A str is a sequence to Python, so without this test "abc" would pass as the three items "a",
    // "b" and "c".
    if (PyUnicode_Check(object) || !PySequence_Check(object)) {
        py::raise(PyExc_TypeError, fmt::format("'{}' object can't be converted to 'Sequence'", py::type_name(object)));
        return {};
    }
    // The new list owns its items, so callers can use borrowed items from it even if the original
    // sequence changes meanwhile.
    return py::Ref::steal(PySequence_List(object));
}

// A tuple of exactly n items; null with the exception set.
bool tuple_of(PyObject* object, Py_ssize_t n) {
    // A list of the right length is still refused, with TypeError; a tuple of the wrong length
    // gives ValueError. The type test must come first because PyTuple_GET_SIZE does not check its
    // argument.
    if (!PyTuple_Check(object)) {
        py::raise(PyExc_TypeError, fmt::format("'{}' object can't be converted to 'PyTuple'", py::type_name(object)));
        return false;
    }
    if (PyTuple_GET_SIZE(object) != n) {
        py::raise(PyExc_ValueError, fmt::format("expected tuple of length {}, but got tuple of length {}", n,
                                                PyTuple_GET_SIZE(object)));
        return false;
    }
    return true;
}

constexpr args::Param kUserParams[] = {{"types", true}, {"functions", true}, {"constants", true}, {"root", true}};
constexpr args::Signature kUserSignature{"user_primitives", kUserParams};

// Types are registered first because functions, constants and the root refer to them by position.
// With types ["num"], the entry ("add", [0, 0], 0) is a function of two nums that returns a num.
PyObject* user_primitives(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[4];
    if (!args::parse(kUserSignature, argv, nargs, kwnames, slots)) return nullptr;
    gpp::PrimitiveSetBuilder<Op> builder;
    // The arguments are taken in order; the first that fails names itself.
    {
        py::Ref list = str_free_sequence(slots[0]);
        if (!list) return args::failed("types"), nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
            std::string name;
            if (!args::to_str(PyList_GET_ITEM(list.get(), i), name)) return args::failed("types"), nullptr;
            builder.new_type(std::move(name));
        }
    }
    // Taken once all types are in; each position read below is checked against it.
    const std::size_t count = builder.types.size();
    {
        py::Ref list = str_free_sequence(slots[1]);
        if (!list) return args::failed("functions"), nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
            PyObject* entry = PyList_GET_ITEM(list.get(), i);
            if (!tuple_of(entry, 3)) return args::failed("functions"), nullptr;
            std::string name;
            if (!args::to_str(PyTuple_GET_ITEM(entry, 0), name)) return args::failed("functions"), nullptr;
            py::Ref arg_list = str_free_sequence(PyTuple_GET_ITEM(entry, 1));
            if (!arg_list) return args::failed("functions"), nullptr;
            std::vector<gpp::Type> arg_types;
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(arg_list.get()); ++k) {
                gpp::Type t = 0;
                if (!type_position(PyList_GET_ITEM(arg_list.get(), k), count, t))
                    return args::failed("functions"), nullptr;
                arg_types.push_back(t);
            }
            // The position is stored in 32 bits below, and this test keeps that cast from cutting
            // it off.
            if (static_cast<std::uint64_t>(i) >= (std::uint64_t{1} << 32))
                return py::raise(PyExc_ValueError, "invalid setting `primitives`: too many");
            gpp::Type returns = 0;
            if (!type_position(PyTuple_GET_ITEM(entry, 2), count, returns)) return args::failed("functions"), nullptr;
            // The operation carries nothing but the entry's position in `functions`. The Python
            // callable is not part of the set; it is supplied by name when a tree is evaluated.
            builder.function(name, Op(Op::User{static_cast<std::uint32_t>(i)}), arg_types, returns);
        }
    }
    {
        py::Ref list = str_free_sequence(slots[2]);
        if (!list) return args::failed("constants"), nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
            PyObject* entry = PyList_GET_ITEM(list.get(), i);
            if (!tuple_of(entry, 2)) return args::failed("constants"), nullptr;
            gpp::Type t = 0;
            if (!type_position(PyTuple_GET_ITEM(entry, 0), count, t)) return args::failed("constants"), nullptr;
            std::string description;
            if (!args::to_str(PyTuple_GET_ITEM(entry, 1), description)) return args::failed("constants"), nullptr;
            auto c = read_constants(description);
            // read_constants has already set an exception that names the setting, so args::failed
            // is not called here.
            if (!c) return nullptr;
            builder.constants_for(t, std::move(*c));
        }
    }
    gpp::Type root = 0;
    if (!type_position(slots[3], count, root)) return args::failed("root"), nullptr;
    // build consumes the builder, which must not be used afterwards.
    auto set = std::move(builder).build(root);
    if (!set) return py::raise(PyExc_ValueError, errors::message(set.error()));
    return set_object(std::make_shared<const Set>(std::move(*set))).release();
}

}  // namespace

// Makes the file-local reader available under the name the header declares; the next function does
// the same for str_free_sequence.
std::optional<gpp::Constants> parse_constants(std::string_view text) { return read_constants(text); }
py::Ref sequence(PyObject* object) { return str_free_sequence(object); }

PyObject* primitive_set_type() {
    PyTypeObject* type = set_type_object();
    if (type == nullptr) {
        // An exception may be missing when the class failed to be made in an earlier call, and
        // returning null without one would be an error to Python.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "the PrimitiveSet class could not be made");
        return nullptr;
    }
    Py_INCREF(type);
    return reinterpret_cast<PyObject*>(type);
}

py::Ref set_object(SetHandle set) {
    PyTypeObject* type = set_type_object();
    // primitive_set_type returns null in this case as well, and makes sure that an exception is
    // set.
    if (type == nullptr) return py::Ref::steal(primitive_set_type());
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return {};
    // tp_alloc gives zeroed memory, not a live handle, so the handle is constructed in place
    // rather than assigned.
    new (&reinterpret_cast<SetObject*>(self)->set) SetHandle(std::move(set));
    return py::Ref::steal(self);
}

// Null in, null out. The pointer is borrowed and is good only while the object lives.
const SetHandle* handle_of(PyObject* object) noexcept {
    PyTypeObject* type = set_type_object();
    if (object == nullptr || type == nullptr || Py_TYPE(object) != type) return nullptr;
    return &reinterpret_cast<SetObject*>(object)->set;
}

SetHandle set_from_json(std::string_view text) {
    auto refuse = [](const config::ReadError& e) -> SetHandle {
        stack::raise_read_failure("invalid primitive set: " + e.text());
        return nullptr;
    };
    // Reading errors carry the position the reader reached; the set's own
    // refusals do not.
    config::TextReader reader(text);
    auto value = reader.value();
    if (!value) return refuse(value.error());
    auto parts = config::read_primitive_set_parts(*value);
    if (!parts) return refuse(reader.fix(std::move(parts).error()));
    auto set = config::build_primitive_set(std::move(*parts), &reader);
    if (!set) return refuse(set.error());
    // Here the end is checked last, so a set that cannot be built is reported before any leftover
    // text, unlike in read_constants.
    if (auto end = reader.finish(); !end) return refuse(end.error());
    return std::move(*set);
}

std::optional<std::string> constants_text(const Set& set) {
    const gpp::Constants* c = set.constants_of(set.root());
    if (c == nullptr) return std::nullopt;
    using C = gpp::Constants;
    // The branch is chosen at compile time for each kind of constants. Whatever is not one of the
    // three named kinds falls to the last branch and must have a mean and a deviation. Integer
    // bounds print plainly, as in `Constants.integers(-5, 5)`.
    return std::visit(
        [](const auto& d) -> std::string {
            using D = std::decay_t<decltype(d)>;
            namespace text = varnexis::text;
            if constexpr (std::is_same_v<D, C::Uniform>)
                return fmt::format("Constants.uniform({}, {})", text::debug(d.low), text::debug(d.high));
            else if constexpr (std::is_same_v<D, C::Integers>)
                return fmt::format("Constants.integers({}, {})", d.low, d.high);
            else if constexpr (std::is_same_v<D, C::Choice>) {
                std::string out = "Constants.choice([";
                for (std::size_t i = 0; i < d.values.size(); ++i) {
                    if (i) out += ", ";
                    out += text::debug(d.values[i]);
                }
                return out + "])";
            } else
                return fmt::format("Constants.normal({}, {})", text::debug(d.mean), text::debug(d.deviation));
        },
        c->variant());
}

// Stands outside the unnamed namespace so that the header's extern declaration refers to this
// object.
PyMethodDef user_primitives_method = {
    "user_primitives",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<user_primitives>)),
    METH_FASTCALL | METH_KEYWORDS,
    "user_primitives(types, functions, constants, root)\n--\n\n"
    "A set of the user's own primitives: the types by name, the functions and terminals as\n"
    "`(name, argument types, return type)`, with types by position in `types`, the constants of\n"
    "types as `(type, JSON description of vx.gp.Constants)`, and the root type.",
};

}  // namespace varnexis_py::trees
