/*
 * Turns a network description, given as text or as a buffered configuration value, into a core
 * network, and exposes it to Python as a Network type and a Policy type. Both input routes fill
 * the same tagged record and end in one builder, where the core can still refuse the sizes. Batch
 * evaluation copies the Python arguments into vectors first, so the arithmetic can run without the
 * GIL. A policy wraps a driver, either a description with weights or a NEAT evaluator, and native
 * code gets at that driver through a borrowed pointer. The two type objects are made on first
 * request and shared through globals, so those paths need the GIL.
 */
#include "networks/networks.hpp"
#include "guard.hpp"

#include <cstring>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "args.hpp"
#include "config/frame.hpp"
#include "config/kind_record.hpp"
#include "config/vocabulary.hpp"
#include "config/algorithms.hpp"
#include "errors.hpp"
#include "float_text.hpp"
#include "read_failure.hpp"

namespace varnexis_py::networks {

namespace nn = varnexis::nn;

namespace {

// ---- the description record

namespace words {
// A word's position is the field index that read_kind switches on: "layers" is 0 and "bias" is 3.
// Moving a word without moving its case would store the value in the wrong field.
inline constexpr std::array<std::string_view, 4> mlp{"layers", "activation", "output_activation", "bias"};
inline constexpr std::array<std::string_view, 6> elman{"inputs", "hidden", "outputs", "activation",
                                                       "output_activation", "bias"};
// The position here is the kind number, 0 for mlp and 1 for elman; read_kind tests for 0 and takes
// anything else as elman.
inline constexpr std::array<config::Kind, 2> kinds{{{"mlp", mlp}, {"elman", elman}}};
}  // namespace words

// The settings as read, before the core has judged them. Which alternative the variant holds
// records the kind, and build dispatches on that.
struct NetworkConfig {
    static constexpr config::TaggedSpec spec{"NetworkConfig", words::kinds};

    struct Mlp {
        std::vector<std::size_t> layers;
        ActivationName activation{};
        ActivationName output_activation{};
        bool bias = true;
    };
    struct Elman {
        std::size_t inputs = 0, hidden = 0, outputs = 0;
        ActivationName activation{};
        ActivationName output_activation{};
        bool bias = true;
    };
    std::variant<Mlp, Elman> kind;

    static config::Read<NetworkConfig> read_kind(std::size_t kind, const config::BufferedValue& s) {
        using config::as_bool;
        using config::as_usize;
        using config::put;
        constexpr auto word = config::as_word<ActivationName>;
        if (kind == 0) {
            Mlp out;
            // The mask has four set bits, as many as words::mlp has entries; the mask, the word
            // list and the switch have to change together.
            VX_READ(config::read_kind_record(spec, kind, 0b1111, s,
                                             [&](std::size_t f, const config::BufferedValue& x) -> config::Read<void> {
                                                 switch (f) {
                                                     case 0: return put(out.layers, config::list(x, as_usize));
                                                     case 1: return put(out.activation, word(x));
                                                     case 2: return put(out.output_activation, word(x));
                                                     // Index 3 falls to the default branch, so a fifth
                                                     // word without a case of its own would be read as
                                                     // the bias.
                                                     default: return put(out.bias, as_bool(x));
                                                 }
                                             }));
            return NetworkConfig{std::move(out)};
        }
        // Reached for kind 1 only, since the spec lists two kinds; a third kind would need its own
        // branch before this.
        Elman out;
        VX_READ(config::read_kind_record(spec, kind, 0b111111, s,
                                         [&](std::size_t f, const config::BufferedValue& x) -> config::Read<void> {
                                             switch (f) {
                                                 case 0: return put(out.inputs, as_usize(x));
                                                 case 1: return put(out.hidden, as_usize(x));
                                                 case 2: return put(out.outputs, as_usize(x));
                                                 case 3: return put(out.activation, word(x));
                                                 case 4: return put(out.output_activation, word(x));
                                                 default: return put(out.bias, as_bool(x));
                                             }
                                         }));
        return NetworkConfig{std::move(out)};
    }
};

// The configuration's activation words are in the core's order.
nn::Activation core(ActivationName a) { return static_cast<nn::Activation>(a); }

}  // namespace

namespace {

// Declared ahead of its definition because read and parse both end in it.
std::expected<Description, std::string> build(const NetworkConfig& config);

}  // namespace

// Failure has two levels. The outer error means the value could not be read as a record; the inner
// string means it was read but the core refused the network.
config::Read<std::expected<Description, std::string>> Description::read(const config::BufferedValue& value) {
    auto record = config::tagged<NetworkConfig>(value);
    if (!record) return std::unexpected(std::move(record).error());
    return build(*record);
}

// Reads the text in the same two stages as read, but folds both kinds of failure into one string.
// Only reading errors get the "invalid network" prefix; a refusal from build is returned as the
// core words it.
std::expected<Description, std::string> Description::parse(std::string_view text) {
    config::TextReader r(text);
    config::PathTrack track;
    // Called on the spot, so that the early returns of several steps land in one result and the
    // error is put into words in a single place below.
    auto read = [&]() -> config::Read<NetworkConfig> {
        auto s = config::split_tagged_text(r, NetworkConfig::spec, &track);
        if (!s) return std::unexpected(std::move(s).error());
        auto record = NetworkConfig::read_kind(s->kind, s->settings);
        if (!record) return record;
        // Runs after the settings are read, so an error inside them is reported ahead of anything
        // finish objects to.
        VX_READ(r.finish());
        return record;
    }();
    if (!read) {
        // The track has to be noted before take() draws the path out of it for the message.
        track.note();
        return std::unexpected(
            fmt::format("invalid network `{}`: {}", track.take().text(), r.fix(std::move(read).error()).text()));
    }
    return build(*read);
}

namespace {

// The core's make functions check the sizes and can fail. They take one activation, so the output
// activation and the bias are set on the finished network afterwards.
std::expected<Description, std::string> build(const NetworkConfig& config) {
    if (const auto* m = std::get_if<NetworkConfig::Mlp>(&config.kind)) {
        auto made = nn::Mlp::make(m->layers, core(m->activation));
        if (!made) return std::unexpected(errors::message(made.error()));
        made->set_output_activation(core(m->output_activation));
        made->set_bias(m->bias);
        return Description(Description::Kind(std::move(*made)));
    }
    // With Mlp ruled out, Elman is the only alternative left; adding a third would make this
    // std::get throw.
    const auto& e = std::get<NetworkConfig::Elman>(config.kind);
    auto made = nn::Elman::make(e.inputs, e.hidden, e.outputs, core(e.activation));
    if (!made) return std::unexpected(errors::message(made.error()));
    made->set_output_activation(core(e.output_activation));
    made->set_bias(e.bias);
    return Description(Description::Kind(std::move(*made)));
}

}  // namespace

// forward and network_policy format the same sentence themselves, so a change of wording belongs
// in all three places.
std::string Description::weight_count_message(std::size_t given) const {
    return fmt::format("the network has {} weights, not {}", parameters(), given);
}
std::string Description::core_message(const varnexis::Error& error) { return errors::message(error); }

// The evaluator writes its raw outputs into `action`, which is then mapped in place. With scale 4
// and offset -1, an output of 0.5 becomes 2 and then 1.
void Mapped::act(std::span<const double> observation, std::span<double> action) {
    std::visit([&](auto& e) { e.activate(observation, action); }, d_->evaluator);
    // The identity mapping leaves the evaluator's values bit for bit; going through the loop would
    // turn -0.0 into 0.0.
    if (d_->scale == 1.0 && d_->offset == 0.0) return;
    for (double& a : action) {
        // With the product in a statement of its own, a compiler that contracts only within one
        // expression rounds after the multiplication and again after the addition, instead of
        // fusing the two.
        const double scaled = a * d_->scale;
        a = scaled + d_->offset;
    }
}

// Acts on a Recurrent evaluator only and does nothing for another kind, so callers need not check
// which one they hold.
void Mapped::reset() {
    if (auto* r = std::get_if<varnexis::neat::network::Recurrent>(&d_->evaluator)) r->reset();
}

// A weights driver asks its description, while a NEAT driver carries the count as a field. As the
// function is noexcept, a third alternative reaching std::get would end the process.
std::size_t driver_inputs(const Driver& driver) noexcept {
    if (const auto* w = std::get_if<WeightsDriver>(&driver)) return w->network.inputs();
    return std::get<NeatDriver>(driver).inputs;
}
std::size_t driver_outputs(const Driver& driver) noexcept {
    if (const auto* w = std::get_if<WeightsDriver>(&driver)) return w->network.outputs();
    return std::get<NeatDriver>(driver).outputs;
}

std::size_t Description::inputs() const noexcept {
    return std::visit([](const auto& n) { return n.inputs(); }, kind_);
}
std::size_t Description::outputs() const noexcept {
    return std::visit([](const auto& n) { return n.outputs(); }, kind_);
}
// value_or keeps the noexcept promise, which value() could break by throwing on an empty optional.
std::uint64_t Description::parameters() const noexcept {
    // Building checked the count against its cap, so it is present.
    return std::visit([](const auto& n) { return n.weight_count().value_or(0); }, kind_);
}

// Evaluates a row-major batch with one set of weights. The caller must pass whole rows and an
// output span to match: with 3 inputs and 2 outputs, 12 input values make 4 rows, and row 2 reads
// values 6 to 8 and writes 4 and 5.
std::expected<void, std::string> Description::forward(std::span<const double> weights, std::span<const double> inputs,
                                                      std::span<double> outputs) const {
    if (weights.size() != parameters())
        return std::unexpected(fmt::format("the network has {} weights, not {}", parameters(), weights.size()));
    const std::size_t in = this->inputs(), out = this->outputs();
    return std::visit(
        [&](const auto& description) -> std::expected<void, std::string> {
            // The weights are bound once for the whole batch, in a local network, so the
            // description itself stays unchanged.
            auto network = description.with(weights);
            if (!network) return std::unexpected(errors::message(network.error()));
            // Without inputs the row count can't come from dividing by `in`, so the output span
            // decides: 6 values at 2 outputs are 3 rows. With neither inputs nor outputs there are
            // no rows.
            const std::size_t rows = in == 0 ? (out == 0 ? 0 : outputs.size() / out) : inputs.size() / in;
            for (std::size_t r = 0; r < rows; ++r)
                network->forward(inputs.subspan(r * in, in), outputs.subspan(r * out, out));
            return {};
        },
        kind_);
}

namespace {

// ---- Python classes

struct NetworkObject {
    // The header comes first so that PyObject* and NetworkObject* share an address, which the
    // casts below rely on. The member after it is built by placement new and destroyed by hand,
    // because CPython only manages the raw memory.
    PyObject_HEAD
    std::optional<Description> description;
};
struct PolicyObject {
    PyObject_HEAD
    Driver driver;
};

// Dereferences the optional unchecked: network_new fills it before the object reaches a caller.
// The reference lasts as long as `self`.
const Description& description_of(PyObject* self) { return *reinterpret_cast<NetworkObject*>(self)->description; }

// The type is fetched first because tp_free releases the memory it is read from. An instance of a
// heap type owns a reference to its type, which is dropped last.
void network_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<NetworkObject*>(self)->description.~optional();
    type->tp_free(self);
    Py_DECREF(type);
}

// Parses everything before allocating, so a failure leaves no half-built object to destroy. For
// Network(description="x"), n is 0, argv holds the one value and names holds "description".
PyObject* network_new(PyTypeObject* type, PyObject* a, PyObject* kw) {
    static constexpr args::Param kParams[] = {{"description", true}};
    static constexpr args::Signature kSignature{"Network", kParams};
    // The class call arrives as a tuple and a dict; the parser takes the vector form.
    const Py_ssize_t n = PyTuple_GET_SIZE(a);
    // These references are borrowed; the argument tuple and dict keep the objects alive for the
    // whole call.
    std::vector<PyObject*> argv;
    for (Py_ssize_t i = 0; i < n; ++i) argv.push_back(PyTuple_GET_ITEM(a, i));
    py::Ref names;
    if (kw != nullptr && PyDict_GET_SIZE(kw) > 0) {
        names = py::Ref::steal(PyTuple_New(PyDict_GET_SIZE(kw)));
        if (!names) return nullptr;
        PyObject *key, *value;
        Py_ssize_t pos = 0, at = 0;
        while (PyDict_Next(kw, &pos, &key, &value)) {
            // PyDict_Next lends the key but PyTuple_SET_ITEM steals a reference, so one has to be
            // added.
            Py_INCREF(key);
            PyTuple_SET_ITEM(names.get(), at++, key);
            argv.push_back(value);
        }
    }
    PyObject* slots[1];
    // `n` counts the positional arguments only; the keyword values follow them in argv, in the
    // order of `names`.
    if (!args::parse(kSignature, argv.data(), n, names.get(), slots)) return nullptr;
    std::string text;
    if (!args::convert("description", slots[0], text, args::to_str)) return nullptr;
    auto description = Description::parse(text);
    if (!description) return stack::raise_read_failure(description.error());
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    // tp_alloc returns zeroed bytes, not a constructed optional, so the member must be constructed
    // in place and not assigned to.
    new (&reinterpret_cast<NetworkObject*>(self)->description) std::optional<Description>(std::move(*description));
    return self;
}

PyObject* network_inputs(PyObject* self, void*) { return PyLong_FromSize_t(description_of(self).inputs()); }
PyObject* network_outputs(PyObject* self, void*) { return PyLong_FromSize_t(description_of(self).outputs()); }
PyObject* network_parameters(PyObject* self, void*) {
    return PyLong_FromUnsignedLongLong(description_of(self).parameters());
}

// The result owns its memory and depends on no Python object, so it can be read while the GIL is
// released.
std::vector<double> copied(const args::FloatArray& a) {
    std::vector<double> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i];
    return out;
}

// Works in three phases: check and copy the arguments with the GIL held, compute on the copies
// without it, then copy the result into a new array.
PyObject* network_forward(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr args::Param kParams[] = {{"weights", true}, {"inputs", true}};
    static constexpr args::Signature kSignature{"forward", kParams};
    PyObject* slots[2];
    if (!args::parse(kSignature, argv, nargs, kwnames, slots)) return nullptr;
    args::FloatArray weights;
    if (!args::convert("weights", slots[0], weights, args::to_float_array)) return nullptr;
    PyObject* in = slots[1];
    auto* array = reinterpret_cast<PyArrayObject*>(in);
    // The order matters, as the array macros may only be applied once PyArray_Check has passed. No
    // conversion is tried, so a list or a float32 array is refused. Byte-swapped data is refused
    // too, because the bytes are copied below as native doubles.
    if (!PyArray_Check(in) || PyArray_NDIM(array) != 2 || PyArray_TYPE(array) != NPY_DOUBLE ||
        !PyArray_ISNOTSWAPPED(array)) {
        py::raise(PyExc_TypeError, "expected a 2-D float64 NumPy array, got {}", py::type_name(in));
        // The note attaches to the exception being raised, so it has to come after the raise.
        py::add_note_to_current("while processing 'inputs'");
        return nullptr;
    }
    const Description& d = description_of(self);
    const auto rows = static_cast<std::size_t>(PyArray_DIM(array, 0));
    const auto columns = static_cast<std::size_t>(PyArray_DIM(array, 1));
    // Description::forward derives the row count by division and doesn't check for a remainder, so
    // the width has to be right here.
    if (columns != d.inputs())
        return py::raise(PyExc_ValueError, "the network has {} inputs, but the rows have {} values", d.inputs(),
                         columns);
    std::vector<double> w = copied(weights);
    std::vector<double> x(rows * columns);
    const char* data = static_cast<const char*>(PyArray_DATA(array));
    // Strides are in bytes and may skip or run backwards, so each element is located separately;
    // memcpy also copes with unaligned data. Taking every other column of a 6-column array gives
    // strides 48 and 16, so row 1, column 2 lies at byte 80 and lands in x[5].
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c)
            std::memcpy(&x[r * columns + c],
                        data + static_cast<npy_intp>(r) * PyArray_STRIDE(array, 0) +
                            static_cast<npy_intp>(c) * PyArray_STRIDE(array, 1),
                        sizeof(double));
    std::vector<double> y;
    std::expected<void, std::string> done;
    {
        // No Python API may be used until this scope closes. `d` stays valid because the caller
        // holds `self` during the call.
        py::Detached detached;
        // The exact size matters for a network without inputs, where forward takes the row count
        // from this span.
        y.assign(rows * d.outputs(), 0.0);
        done = d.forward(w, x, y);
    }
    // A wrong number of weights surfaces here, since this method leaves that check to
    // Description::forward.
    if (!done) return py::raise(PyExc_ValueError, done.error());
    npy_intp dims[2] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(d.outputs())};
    py::Ref result = py::Ref::steal(PyArray_SimpleNew(2, dims, NPY_DOUBLE));
    if (!result) return nullptr;
    // The new array is contiguous in row order, like `y`, so one copy is enough. An empty vector
    // may have a null data pointer, which memcpy must not be given.
    if (!y.empty())
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result.get())), y.data(), y.size() * sizeof(double));
    return result.release();
}

// Checks the weight count up front, so a wrong length fails here and not when the policy first
// runs.
PyObject* network_policy(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr args::Param kParams[] = {{"weights", true}};
    static constexpr args::Signature kSignature{"policy", kParams};
    PyObject* slots[1];
    if (!args::parse(kSignature, argv, nargs, kwnames, slots)) return nullptr;
    args::FloatArray weights;
    if (!args::convert("weights", slots[0], weights, args::to_float_array)) return nullptr;
    const Description& d = description_of(self);
    if (weights.size() != d.parameters())
        return py::raise(PyExc_ValueError, "the network has {} weights, not {}", d.parameters(), weights.size());
    return policy_object(WeightsDriver{d, copied(weights)}).release();
}

PyGetSetDef kNetworkGetSet[] = {
    {"inputs", guard::guarded<network_inputs>, nullptr, nullptr, nullptr},
    {"outputs", guard::guarded<network_outputs>, nullptr, nullptr, nullptr},
    {"parameters", guard::guarded<network_parameters>, nullptr, const_cast<char*>("The number of weights."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// These functions take four parameters, unlike PyCFunction, so the cast goes through a neutral
// function type; the flags tell CPython the real signature and must match it. The text before the
// "--" line becomes the signature shown to Python.
PyMethodDef kNetworkMethods[] = {
    {"forward", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<network_forward>)),
     METH_FASTCALL | METH_KEYWORDS,
     "forward($self, weights, inputs)\n--\n\nThe outputs for `inputs`, a row each, with `weights`, computed without "
     "the GIL."},
    {"policy", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<network_policy>)),
     METH_FASTCALL | METH_KEYWORDS,
     "policy($self, weights)\n--\n\nThe network with `weights`, as a policy for the control tasks."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kNetworkSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(guard::guarded<network_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(network_dealloc)},
    {Py_tp_getset, kNetworkGetSet},
    {Py_tp_methods, kNetworkMethods},
    {Py_tp_doc, const_cast<char*>("Network(description)\n--\n\nA network of `vx.nn`, from its description.")},
    {0, nullptr},
};
// Without the base-type flag Python code can't subclass it. It isn't tracked by the cycle
// collector either, so a member holding Python objects would call for the GC flag and a traverse
// function.
PyType_Spec kNetworkSpec = {"varnexis._varnexis.Network", sizeof(NetworkObject), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, kNetworkSlots};

// Follows the same order as network_dealloc: take the type, destroy the member, free the memory,
// drop the type.
void policy_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<PolicyObject*>(self)->driver.~Driver();
    type->tp_free(self);
    Py_DECREF(type);
}

// For objects already known to be policies, with no check. Calls inside this unnamed namespace
// find this overload and not the checking one further down, which returns a pointer.
const Driver& driver_of(PyObject* self) { return reinterpret_cast<PolicyObject*>(self)->driver; }

PyObject* policy_inputs(PyObject* self, void*) {
    const Driver& d = driver_of(self);
    if (const auto* w = std::get_if<WeightsDriver>(&d)) return PyLong_FromSize_t(w->network.inputs());
    return PyLong_FromSize_t(std::get<NeatDriver>(d).inputs);
}
PyObject* policy_outputs(PyObject* self, void*) {
    const Driver& d = driver_of(self);
    if (const auto* w = std::get_if<WeightsDriver>(&d)) return PyLong_FromSize_t(w->network.outputs());
    return PyLong_FromSize_t(std::get<NeatDriver>(d).outputs);
}
PyObject* policy_repr(PyObject* self) {
    const Driver& d = driver_of(self);
    std::string text;
    if (const auto* w = std::get_if<WeightsDriver>(&d)) {
        text = fmt::format("<policy of an {} of {} weights>", w->network.is_mlp() ? "Mlp" : "Elman",
                           w->network.parameters());
    } else {
        const auto& n = std::get<NeatDriver>(d);
        // Index 0 is taken to be the feed-forward evaluator, so reordering the variant's
        // alternatives would swap the two words.
        text = fmt::format("<policy of a {} NEAT network, actions {} \u00d7 output + {}>",
                           n.evaluator.index() == 0 ? "feed-forward" : "recurrent", varnexis::text::plain(n.scale),
                           varnexis::text::plain(n.offset));
    }
    // The length is in bytes, and the text is decoded as UTF-8, in which the multiplication sign
    // takes two.
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyGetSetDef kPolicyGetSet[] = {
    {"inputs", guard::guarded<policy_inputs>, nullptr, const_cast<char*>("The number of inputs: what the policy observes."), nullptr},
    {"outputs", guard::guarded<policy_outputs>, nullptr, const_cast<char*>("The number of outputs: its actions."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kPolicySlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(policy_dealloc)},
    {Py_tp_getset, kPolicyGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(guard::guarded<policy_repr>)},
    {Py_tp_doc, const_cast<char*>("A network with its weights, or a NEAT network's evaluator: a policy for the "
                                  "control tasks\nthat runs natively.")},
    {0, nullptr},
};
// Calling the class from Python raises TypeError, so policy_object is the one place that creates
// an instance and its driver is always constructed.
PyType_Spec kPolicySpec = {"varnexis._varnexis.Policy", sizeof(PolicyObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                           kPolicySlots};

// Each global owns one reference once filled and stays null until its class is first requested.
PyObject* network_type_object = nullptr;
PyObject* policy_type_object = nullptr;

// Returns a reference for the caller on top of the one the cache keeps. A failed creation leaves
// the slot null, so the next call tries again.
PyObject* new_reference(PyType_Spec& spec, PyObject*& slot) {
    if (slot == nullptr) slot = PyType_FromSpec(&spec);
    if (slot == nullptr) {
        // Keeps the promise that null comes with an exception set.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "a network class could not be made");
        return nullptr;
    }
    Py_INCREF(slot);
    return slot;
}

}  // namespace

// Returns null for anything but a policy and sets no exception. A null type means no policy has
// been made yet, and it must be tested before the type check uses it. The pointer is borrowed and
// lasts as long as the object.
const Driver* driver_of(PyObject* object) {
    if (policy_type_object == nullptr ||
        !PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(policy_type_object)))
        return nullptr;
    return &reinterpret_cast<PolicyObject*>(object)->driver;
}

PyObject* network_type() { return new_reference(kNetworkSpec, network_type_object); }
PyObject* policy_type() { return new_reference(kPolicySpec, policy_type_object); }

// An empty result leaves the Python exception set. The local type reference is dropped on return;
// the instance holds its own, taken by tp_alloc and given back in policy_dealloc.
py::Ref policy_object(Driver driver) {
    py::Ref type_ref = py::Ref::steal(policy_type());
    if (!type_ref) return {};
    auto* type = reinterpret_cast<PyTypeObject*>(type_ref.get());
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return {};
    // Constructed in place for the same reason as in network_new: the allocated bytes are not yet
    // a variant that could be assigned to.
    new (&reinterpret_cast<PolicyObject*>(self)->driver) Driver(std::move(driver));
    return py::Ref::steal(self);
}

}  // namespace varnexis_py::networks
