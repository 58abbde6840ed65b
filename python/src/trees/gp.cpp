/*
 * Builds a tree representation from a genome record or its JSON text, and gives Python the module
 * functions that check a description, parse or validate a tree, and generate random trees. Each
 * function reads its arguments, then has `parse_gp` rebuild the representation, which hands the
 * record to `build_gp`; no representation is kept between calls. Trees returned to Python carry a
 * shared copy of the primitive set, since the representation itself ends with the call. Refusals
 * travel as message strings until a module function raises them.
 */
#include "trees/gp.hpp"

#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "args.hpp"
#include "config/frame.hpp"
#include "errors.hpp"
#include "gp/parser.hpp"
#include "guard.hpp"
#include "py.hpp"
#include "read_failure.hpp"
#include "rng.hpp"
#include "trees/tree_object.hpp"

namespace varnexis_py::trees {

namespace {

using varnexis::gp::representation::GpBuilder;
using varnexis::gp::representation::Init;

// Any method other than full or grow is built as ramped.
Init init_of(const config::Init& init) {
    const auto [start, end] = init.depths;
    switch (init.method) {
        case config::Init::Method::Full: return Init::full(start, end);
        case config::Init::Method::Grow: return Init::grow(start, end);
        default: return Init::ramped(start, end);
    }
}

// The builder's own setting names become the genome record's.
std::string gp_setting(std::string_view setting) {
    // For example, a refused `max_depth` is reported as `Gp.max_depth`; a name not listed passes
    // through unchanged.
    if (setting == "max_depth") return "Gp.max_depth";
    if (setting == "max_size") return "Gp.max_size";
    if (setting == "init") return "Gp.init";
    return std::string(setting);
}

// The description argument read into a representation; nothing with
// ValueError set.
std::optional<Gp> described(PyObject* argument) {
    std::string text;
    if (!args::convert("description", argument, text, args::to_str)) return std::nullopt;
    auto gp = parse_gp(text);
    if (!gp) {
        stack::raise_read_failure(gp.error());
        return std::nullopt;
    }
    return std::move(*gp);
}

// Copies the set to the heap under shared ownership, so that tree objects can outlive the local
// `Gp` it came from.
SetHandle shared_copy(const Gp& gp) { return std::make_shared<const Set>(gp.primitives()); }

constexpr args::Param kCheckParams[] = {{"description", true}};
constexpr args::Signature kCheckSignature{"gp_check", kCheckParams};

PyObject* gp_check(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[1];
    if (!args::parse(kCheckSignature, argv, nargs, kwnames, slots)) return nullptr;
    // Building the representation is the whole check, so the result is dropped and only a failure,
    // with its exception already set, matters.
    if (!described(slots[0])) return nullptr;
    Py_RETURN_NONE;
}

constexpr args::Param kParseParams[] = {{"description", true}, {"text", true}};
constexpr args::Signature kParseSignature{"gp_parse", kParseParams};

PyObject* gp_parse(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[2];
    if (!args::parse(kParseSignature, argv, nargs, kwnames, slots)) return nullptr;
    std::string description;
    std::string text;
    if (!args::convert("description", slots[0], description, args::to_str) ||
        !args::convert("text", slots[1], text, args::to_str))
        return nullptr;
    auto gp = parse_gp(description);
    if (!gp) return stack::raise_read_failure(gp.error());
    // Parsing is given only the primitive set; the representation's limits are tested by
    // `validate` afterwards, so text that parses can still be refused. The tree is moved into its
    // object only once both have passed.
    auto tree = varnexis::gp::primitives::parse(gp->primitives(), text);
    if (!tree) return py::raise(PyExc_ValueError, tree.error().message());
    if (auto valid = gp->validate(*tree); !valid) return py::raise(PyExc_ValueError, valid.error().message());
    return tree_object(std::move(*tree), shared_copy(*gp)).release();
}

// `out` receives the same pointer without a new reference, so the caller's argument must stay
// alive while it is used. The object is passed on, not its tree, because `gp_validate` needs its
// set as well.
bool to_tree(PyObject* object, PyObject*& out) noexcept {
    if (tree_of(object) == nullptr) {
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'Tree'", Py_TYPE(object)->tp_name);
        return false;
    }
    out = object;
    return true;
}

constexpr args::Param kValidateParams[] = {{"description", true}, {"tree", true}};
constexpr args::Signature kValidateSignature{"gp_validate", kValidateParams};

PyObject* gp_validate(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[2];
    if (!args::parse(kValidateSignature, argv, nargs, kwnames, slots)) return nullptr;
    std::string description;
    PyObject* tree = nullptr;
    if (!args::convert("description", slots[0], description, args::to_str) ||
        !args::convert("tree", slots[1], tree, to_tree))
        return nullptr;
    auto gp = parse_gp(description);
    if (!gp) return stack::raise_read_failure(gp.error());
    // The description has just produced a new set, so identity would tell nothing and the contents
    // are compared: one dereference reaches the handle, the second the set. This comes before
    // `validate`, so the limits are judged only for a tree of an equal set.
    if (!(**set_of(tree) == gp->primitives()))
        return py::raise(PyExc_ValueError, "the tree is of another primitive set than the Gp's");
    if (auto valid = gp->validate(*tree_of(tree)); !valid)
        return py::raise(PyExc_ValueError, valid.error().message());
    Py_RETURN_NONE;
}

constexpr args::Param kRandomParams[] = {{"description", true}, {"seed", true}};
constexpr args::Signature kRandomSignature{"gp_random_genome", kRandomParams};

PyObject* gp_random_genome(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[2];
    if (!args::parse(kRandomSignature, argv, nargs, kwnames, slots)) return nullptr;
    std::string description;
    std::uint64_t seed = 0;
    if (!args::convert("description", slots[0], description, args::to_str) ||
        !args::convert("seed", slots[1], seed, args::to_u64))
        return nullptr;
    auto gp = parse_gp(description);
    if (!gp) return stack::raise_read_failure(gp.error());
    SetHandle set = shared_copy(*gp);
    auto rng = varnexis::rng::StreamRng::seed_from_u64(seed);
    return tree_object(gp->random_genome(rng), set).release();
}

constexpr args::Param kRampedParams[] = {{"description", true}, {"count", true}, {"seed", true}};
constexpr args::Signature kRampedSignature{"gp_ramped_half_and_half", kRampedParams};

PyObject* gp_ramped_half_and_half(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[3];
    if (!args::parse(kRampedSignature, argv, nargs, kwnames, slots)) return nullptr;
    std::string description;
    std::uint64_t count = 0;
    std::uint64_t seed = 0;
    if (!args::convert("description", slots[0], description, args::to_str) ||
        !args::convert("count", slots[1], count, args::to_u64) ||
        !args::convert("seed", slots[2], seed, args::to_u64))
        return nullptr;
    auto gp = parse_gp(description);
    if (!gp) return stack::raise_read_failure(gp.error());
    SetHandle set = shared_copy(*gp);
    guard::InterruptWatch interrupts;
    // Declared outside the detached block so that the result outlives it; the empty vector is a
    // placeholder until generation assigns it.
    varnexis::Result<std::vector<Tree>> trees = std::vector<Tree>{};
    {
        // Generation reads only this call's representation and stream.
        py::Detached detached;
        auto rng = varnexis::rng::StreamRng::seed_from_u64(seed);
        trees = gp->ramped_half_and_half(count, rng);
    }
    // Raising needs the interpreter, so this waits until the detached block has closed. A stop
    // takes precedence over a generation error.
    if (interrupts.raise_if_stopped()) return nullptr;
    if (!trees) return py::raise(PyExc_ValueError, errors::message(trees.error()));
    // The list starts with null slots. An early return in the loop drops the partly filled list,
    // which releases the trees stored so far and skips the empty slots.
    py::Ref list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(trees->size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < trees->size(); ++i) {
        if (interrupts.stop_requested() && interrupts.raise_if_stopped()) return nullptr;
        py::Ref t = tree_object(std::move((*trees)[i]), set);
        if (!t) return nullptr;
        // The macro takes over the reference, hence `release()`. The list's trees share the one
        // `set`, so a count of 500 still makes a single copy of it.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), t.release());
    }
    return list.release();
}

PyCFunction fast(PyObject* (*f)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)) {
    // The cast goes through `void (*)()`, the generic function type, to avoid a mismatched-cast
    // warning. The method entry must carry the fast-call and keyword flags, which make the
    // interpreter call the function with its real signature.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace

std::expected<Gp, std::string> build_gp(const config::Gp& record) {
    // A record without its set counts as an internal error, so it does not come back as a message
    // like a refused setting.
    if (!record.primitives) varnexis::internal_error("a gp genome record holds its built primitive set");
    auto gp = GpBuilder<Op>{*record.primitives, init_of(record.init), record.max_depth, record.max_size}.build();
    if (!gp) {
        if (const auto* s = gp.error().get_if<varnexis::error::InvalidSetting>())
            return std::unexpected(fmt::format("invalid setting `{}`: {}", gp_setting(s->setting), s->reason));
        return std::unexpected(errors::message(gp.error()));
    }
    return std::move(*gp);
}

std::expected<Gp, std::string> parse_gp(std::string_view text) {
    auto genome = config::read_from_text<config::Genome>(text, true);
    if (!genome) return std::unexpected("invalid setting `genome`: " + genome.error().text());
    // A genome of another kind can read without error, so the kind is tested separately. `gp`
    // points to a box, which is why the record takes two dereferences.
    const auto* gp = std::get_if<config::Boxed<config::Gp>>(&genome->kind);
    if (gp == nullptr) return std::unexpected(std::string("not a Gp"));
    return build_gp(**gp);
}

// Python splits the text before the `--` line off as the signature, and the rest becomes the
// docstring; the entries below keep the same layout.
PyMethodDef gp_check_method = {
    "gp_check", fast(guard::guarded<gp_check>), METH_FASTCALL | METH_KEYWORDS,
    "gp_check(description)\n--\n\nChecks a `vx.gp.Gp`'s description: a ValueError naming the setting if it's wrong.",
};
PyMethodDef gp_parse_method = {
    "gp_parse", fast(guard::guarded<gp_parse>), METH_FASTCALL | METH_KEYWORDS,
    "gp_parse(description, text)\n--\n\nThe tree written in `text`, checked against the representation's limits.",
};
PyMethodDef gp_validate_method = {
    "gp_validate", fast(guard::guarded<gp_validate>), METH_FASTCALL | METH_KEYWORDS,
    "gp_validate(description, tree)\n--\n\nChecks that `tree` is a tree of the representation: of its set and "
    "within its limits.",
};
PyMethodDef gp_random_genome_method = {
    "gp_random_genome", fast(guard::guarded<gp_random_genome>), METH_FASTCALL | METH_KEYWORDS,
    "gp_random_genome(description, seed)\n--\n\nA random tree of the representation's initialization, from `seed`.",
};
PyMethodDef gp_ramped_half_and_half_method = {
    "gp_ramped_half_and_half", fast(guard::guarded<gp_ramped_half_and_half>), METH_FASTCALL | METH_KEYWORDS,
    "gp_ramped_half_and_half(description, count, seed)\n--\n\n`count` trees of Koza's ramped half-and-half, from "
    "`seed`: the representation's depths\ndivided evenly among the depths and the full and grow methods, without "
    "duplicates.",
};

}  // namespace varnexis_py::trees
