/*
 * Wraps NEAT networks, their genes and their two compiled evaluators as Python classes that only
 * C++ code can instantiate. A network comes from JSON, from a weight list or from a run's genome,
 * and is copied into its Python object. From there it hands out gene copies, or compiles into a
 * feed-forward or recurrent evaluator, whose activate turns input values into outputs. Evaluators
 * are mutable, so their methods first claim a borrow counter. The type objects are made on first
 * use, cached in file-level pointers and handed out as new references.
 */
#include "neat/objects.hpp"
#include "guard.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "args.hpp"
#include "float_text.hpp"
#include "genes.hpp"
#include "networks/networks.hpp"
#include "snapshot/snapshot.hpp"
#include "read_failure.hpp"

namespace varnexis_py::neat {

namespace nw = varnexis::neat::network;

namespace {

// The largest input or output count fully_connected takes. It keeps the weight count, at most 2^24
// × (2^24 + 1), far inside 64 bits, and lets both counts be narrowed to 32 bits.
constexpr std::uint64_t kMaxCount = std::uint64_t{1} << 24;

// Indexed by the number behind a gene's kind, so the order must match the enumeration's.
constexpr const char* kKindNames[4] = {"input", "bias", "output", "hidden"};
// Indexed by the number behind a gene's activation; as with the kinds, an activation added to the
// enumeration needs its name here or the lookup reads past the end.
constexpr const char* kActivationNames[5] = {"identity", "tanh", "sigmoid", "relu", "steep_sigmoid"};

// SipHash-1-3 under the zero key, fed byte by byte: the same hash in every
// process, so that hashes of equal networks agree across runs.
class SipHasher {
public:
    // Can be called many times: bytes gather in tail_, lowest first, and each full eight are mixed
    // in. How the data is split between calls doesn't change the hash, as only the running length
    // decides where a byte goes.
    void bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            // The byte's place is the length so far modulo 8: the 11th byte finds length_ at 10
            // and is shifted by 16 bits.
            tail_ |= std::uint64_t{p[i]} << (8 * (length_ % 8));
            ++length_;
            if (length_ % 8 == 0) {
                block(tail_);
                tail_ = 0;
            }
        }
    }
    // Call it once, after the last byte: it changes the state, so a second call would give another
    // value.
    std::uint64_t finish() {
        // The last block holds the bytes left over and, in its top byte, the length modulo 256.
        // After 10 bytes, two are left in the low 16 bits and the top byte is 10. At most seven
        // bytes can be left, so the two never overlap.
        block(tail_ | (std::uint64_t{length_ & 0xff} << 56));
        v2_ ^= 0xff;
        round();
        round();
        round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    // The shift must be from 1 to 63: with 0, the right shift by 64 would be undefined.
    static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    // The order of the steps is part of the algorithm: each one reads what earlier ones wrote, so
    // none can be moved without changing the hashes.
    void round() {
        v0_ += v1_; v1_ = rotl(v1_, 13); v1_ ^= v0_; v0_ = rotl(v0_, 32);
        v2_ += v3_; v3_ = rotl(v3_, 16); v3_ ^= v2_;
        v0_ += v3_; v3_ = rotl(v3_, 21); v3_ ^= v0_;
        v2_ += v1_; v1_ = rotl(v1_, 17); v1_ ^= v2_; v2_ = rotl(v2_, 32);
    }
    // One mixing round for each eight-byte word, with the word entering v3_ before the round and
    // v0_ after it.
    void block(std::uint64_t m) {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }
    std::uint64_t v0_ = 0x736f6d6570736575ULL, v1_ = 0x646f72616e646f6dULL, v2_ = 0x6c7967656e657261ULL,
                  v3_ = 0x7465646279746573ULL;
    // Bytes not yet mixed in. It must be zero after each full block, since new bytes are added
    // with a bitwise or.
    std::uint64_t tail_ = 0;
    // Counts all bytes fed, not only those waiting: the low three bits place the next byte and the
    // low eight go into the final block.
    std::uint64_t length_ = 0;
};

// Returns a new reference, or null with the exception set.
PyObject* make_type(PyType_Spec& spec) {
    return PyType_FromSpec(&spec);
}

// ---- gene views

struct NodeObject {
    // The object header has to come first, because Python sees the object through a PyObject
    // pointer. The gene is a copy, so the view stays valid after its network is gone.
    PyObject_HEAD
    nw::NodeGene gene;
};
struct ConnectionObject {
    PyObject_HEAD
    nw::ConnectionGene gene;
};

// Frees an object without running a C++ destructor, so O may hold only members that need none.
template <class O>
void plain_dealloc(PyObject* self) {
    // Instances of a heap type own a reference to it. The type is read before the memory goes, and
    // released last because tp_free is still called through it.
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* node_id(PyObject* self, void*) { return PyLong_FromUnsignedLong(reinterpret_cast<NodeObject*>(self)->gene.id); }
PyObject* node_kind(PyObject* self, void*) {
    // Passes the kind through the name table without a bounds check, so a gene's kind must be one
    // of the four.
    return PyUnicode_FromString(kKindNames[static_cast<int>(reinterpret_cast<NodeObject*>(self)->gene.kind)]);
}
PyObject* node_activation(PyObject* self, void*) {
    return PyUnicode_FromString(
        kActivationNames[static_cast<int>(reinterpret_cast<NodeObject*>(self)->gene.activation)]);
}
PyObject* node_repr(PyObject* self) {
    const auto& g = reinterpret_cast<NodeObject*>(self)->gene;
    const std::string text = fmt::format("NodeGene(id={}, kind='{}', activation='{}')", g.id,
                                         kKindNames[static_cast<int>(g.kind)],
                                         kActivationNames[static_cast<int>(g.activation)]);
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyGetSetDef kNodeGetSet[] = {
    {"id", guard::guarded<node_id>, nullptr, nullptr, nullptr},
    {"kind", guard::guarded<node_kind>, nullptr, nullptr, nullptr},
    {"activation", guard::guarded<node_activation>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kNodeSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(plain_dealloc<NodeObject>)},
    {Py_tp_getset, kNodeGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(guard::guarded<node_repr>)},
    {Py_tp_doc, const_cast<char*>(
                    "A node gene: its id, its kind (\"input\", \"bias\", \"output\" or \"hidden\") and its activation.")},
    {0, nullptr},
};
// Instantiation from Python is disallowed, so a gene view can only come from gene_object. The type
// isn't marked as a base type either, so it can't be subclassed.
PyType_Spec kNodeSpec = {"varnexis.neat.NodeGene", sizeof(NodeObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                         kNodeSlots};

ConnectionObject* connection(PyObject* self) { return reinterpret_cast<ConnectionObject*>(self); }
PyObject* conn_innovation(PyObject* self, void*) { return PyLong_FromUnsignedLong(connection(self)->gene.innovation); }
PyObject* conn_from(PyObject* self, void*) { return PyLong_FromUnsignedLong(connection(self)->gene.from); }
PyObject* conn_to(PyObject* self, void*) { return PyLong_FromUnsignedLong(connection(self)->gene.to); }
// A Python float is a double too, so the weight passes through without rounding.
PyObject* conn_weight(PyObject* self, void*) { return PyFloat_FromDouble(connection(self)->gene.weight); }
PyObject* conn_enabled(PyObject* self, void*) { return PyBool_FromLong(connection(self)->gene.enabled ? 1 : 0); }
PyObject* conn_repr(PyObject* self) {
    const auto& g = connection(self)->gene;
    // The format prints `from_`, with the underscore, to match the attribute: `from` is a Python
    // keyword and couldn't be read as one.
    const std::string text =
        fmt::format("ConnectionGene(innovation={}, from_={}, to={}, weight={}, enabled={})", g.innovation, g.from,
                    g.to, varnexis::text::plain(g.weight), g.enabled ? "True" : "False");
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyGetSetDef kConnectionGetSet[] = {
    {"innovation", guard::guarded<conn_innovation>, nullptr, nullptr, nullptr},
    {"from_", guard::guarded<conn_from>, nullptr, nullptr, nullptr},
    {"to", guard::guarded<conn_to>, nullptr, nullptr, nullptr},
    {"weight", guard::guarded<conn_weight>, nullptr, nullptr, nullptr},
    {"enabled", guard::guarded<conn_enabled>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kConnectionSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(plain_dealloc<ConnectionObject>)},
    {Py_tp_getset, kConnectionGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(guard::guarded<conn_repr>)},
    {Py_tp_doc, const_cast<char*>("A connection gene: its innovation number, the ids of the nodes it leaves (`from_`) "
                                  "and enters\n(`to`), its weight, and whether it's enabled.")},
    {0, nullptr},
};
PyType_Spec kConnectionSpec = {"varnexis.neat.ConnectionGene", sizeof(ConnectionObject), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                               kConnectionSlots};

// Makes one gene view. O is the object layout and must fit the type passed in; type_ref is only
// borrowed, as the new object takes its own reference to the type.
template <class O, class G>
py::Ref gene_object(PyObject* type_ref, const G& gene) {
    if (type_ref == nullptr) return {};
    auto* type = reinterpret_cast<PyTypeObject*>(type_ref);
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return {};
    // tp_alloc returns zeroed memory and no constructor has run, so this assignment is what fills
    // the gene.
    reinterpret_cast<O*>(self)->gene = gene;
    return py::Ref::steal(self);
}

// Makes the type on the first call and returns the same one after that. The slot owns the
// reference and the result is borrowed. A failed creation leaves the slot null, so the next call
// tries again.
PyTypeObject* cached(PyType_Spec& spec, PyObject*& slot) {
    if (slot == nullptr) slot = make_type(spec);
    return reinterpret_cast<PyTypeObject*>(slot);
}

// The five caches hold null until their class is first asked for. is_evaluator and
// evaluator_driver read them directly and take null to mean that no such object exists yet.
PyObject* node_type_object = nullptr;
PyObject* connection_type_object = nullptr;
PyObject* network_type_object = nullptr;
PyObject* feed_forward_type_object = nullptr;
PyObject* recurrent_type_object = nullptr;

// ---- evaluators

// Tracks the use of a mutable evaluator: -1 while used exclusively, the
// number of shared users otherwise.
struct Borrow {
    // Moves between 0 and -1 for an exclusive user, and up and down by one for shared users: two
    // readers make it 2, and an exclusive claim is refused until it is back to 0.
    int state = 0;
};

// The shared layout of both evaluator classes; E is the compiled network. The methods below are
// templates over the same E, so they must be registered only on the type made for it.
template <class E>
struct EvaluatorObject {
    PyObject_HEAD
    E evaluator;
    // The widths taken from the network when the object is made. activate checks its input against
    // them and sizes its output by them.
    std::size_t inputs;
    std::size_t outputs;
    Borrow borrow;
};

using FeedForwardObject = EvaluatorObject<nw::FeedForward>;
using RecurrentObject = EvaluatorObject<nw::Recurrent>;

// Runs the destructor of the whole struct, which frees what the evaluator owns, before the memory
// is returned. It relies on evaluator_object having constructed the evaluator.
template <class E>
void evaluator_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<EvaluatorObject<E>*>(self)->~EvaluatorObject<E>();
    type->tp_free(self);
    Py_DECREF(type);
}

// Exclusive use for the length of a call; false with RuntimeError set.
class Exclusive {
public:
    explicit Exclusive(Borrow& b) : b_(&b) {
        // Refuses while anyone else is using the evaluator, reader or writer.
        if (b.state != 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
            // With the pointer cleared the destructor does nothing, so a refused claim can't end
            // the hold of the user who was there first.
            b_ = nullptr;
        } else {
            b.state = -1;
        }
    }
    // Releases on each way out of the caller, early error returns included.
    ~Exclusive() {
        if (b_ != nullptr) b_->state = 0;
    }
    explicit operator bool() const { return b_ != nullptr; }

private:
    Borrow* b_;
};

// Shared use for the length of a call: several may hold it at once, but not during an exclusive
// use. Callers must test it and return null when it is false, as RuntimeError is then set.
class SharedUse {
public:
    explicit SharedUse(Borrow& b) : b_(&b) {
        if (b.state < 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            b_ = nullptr;
        } else {
            ++b.state;
        }
    }
    ~SharedUse() {
        if (b_ != nullptr) --b_->state;
    }
    explicit operator bool() const { return b_ != nullptr; }

private:
    Borrow* b_;
};

// Replaces the pending exception with a ValueError that shows the input's repr, and returns null
// so that callers can return it directly.
PyObject* refuse_input(PyObject* input) {
    // The conversion's own exception is dropped: the message names the input.
    PyErr_Clear();
    // The repr may itself fail, or not give readable text; the message then says "this" and the
    // second clear drops that failure.
    py::Ref r = py::Ref::steal(PyObject_Repr(input));
    std::string text = "this";
    if (r) {
        std::string_view view;
        if (py::utf8(r.get(), view)) text = std::string(view);
    }
    PyErr_Clear();
    return py::raise(PyExc_ValueError, "the input is a 1-D or a 2-D array of numbers, not {}", text);
}

// Reads a double at a byte offset. The copy through memcpy is needed because a NumPy array need
// not be aligned, and strides are counted in bytes.
double at(const char* data, npy_intp offset) {
    double v;
    std::memcpy(&v, data + offset, sizeof v);
    return v;
}

// A tuple or list of Python floats and ints reads straight into `values`,
// converted as NumPy converts them; anything else (nested sequences, other
// types, an int beyond the doubles) is left to NumPy, with its errors.
bool plain_numbers(PyObject* input, std::vector<double>& values) {
    // Exact types only: a subclass could override how it is iterated or converted, so it goes the
    // NumPy way.
    if (!PyTuple_CheckExact(input) && !PyList_CheckExact(input)) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(input);
    PyObject** items = PySequence_Fast_ITEMS(input);
    // Values may be left half filled when this returns false; the caller overwrites them or
    // doesn't use them.
    values.resize(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = items[i];
        if (PyFloat_CheckExact(item)) {
            values[static_cast<std::size_t>(i)] = PyFloat_AS_DOUBLE(item);
        } else if (PyLong_CheckExact(item)) {
            // -1.0 is both a possible value and the error signal, so the pending exception
            // decides. An int too large for a double, such as 10**400, ends here with the error
            // cleared.
            const double v = PyLong_AsDouble(item);
            if (v == -1.0 && PyErr_Occurred()) {
                PyErr_Clear();
                return false;
            }
            values[static_cast<std::size_t>(i)] = v;
        } else {
            return false;
        }
    }
    return true;
}

// Runs the evaluator on one input, or on each row of a 2-D one. It checks `out` first, then brings
// the input to plain doubles, then checks the widths, and only then calls the evaluator. A refused
// call therefore leaves a recurrent network's state and the contents of `out` as they were.
template <class E>
PyObject* activate(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr args::Param kParams[] = {{"input", true}, {"out", false}};
    static constexpr args::Signature kSignature{"activate", kParams};
    PyObject* slots[2];
    if (!args::parse(kSignature, argv, nargs, kwnames, slots)) return nullptr;
    auto* o = reinterpret_cast<EvaluatorObject<E>*>(self);
    // Claimed before the input is converted, because NumPy's conversion can run Python code that
    // calls back into this same evaluator. Such a call gets RuntimeError instead of changing the
    // state in the middle of a step.
    Exclusive use(o->borrow);
    if (!use) return nullptr;

    PyArrayObject* out = nullptr;
    // Leaving `out` away and passing None mean the same: a new array is made.
    if (slots[1] != nullptr && slots[1] != Py_None) {
        PyObject* candidate = slots[1];
        // The type number alone doesn't tell the byte order, so a float64 array with swapped bytes
        // has to be refused separately. Nothing is converted here, since results written to a
        // converted copy would not reach the caller's array.
        if (!PyArray_Check(candidate) || PyArray_NDIM(reinterpret_cast<PyArrayObject*>(candidate)) != 1 ||
            PyArray_TYPE(reinterpret_cast<PyArrayObject*>(candidate)) != NPY_DOUBLE ||
            !PyArray_ISNOTSWAPPED(reinterpret_cast<PyArrayObject*>(candidate))) {
            py::raise(PyExc_TypeError, "expected a 1-D float64 NumPy array, got {}", py::type_name(candidate));
            py::add_note_to_current("while processing 'out'");
            return nullptr;
        }
        out = reinterpret_cast<PyArrayObject*>(candidate);
        if (!PyArray_ISWRITEABLE(out))
            return py::raise(PyExc_ValueError, "out is a read-only array");
    }

    PyObject* input = slots[0];
    std::vector<double> values;
    const bool plain = plain_numbers(input, values);
    py::Ref array;
    if (plain) {
        // No array: the values are a copy, and `out` cannot overlap them.
    } else if (PyArray_Check(input) && PyArray_TYPE(reinterpret_cast<PyArrayObject*>(input)) == NPY_DOUBLE &&
        PyArray_ISNOTSWAPPED(reinterpret_cast<PyArrayObject*>(input)) &&
        (PyArray_NDIM(reinterpret_cast<PyArrayObject*>(input)) == 1 ||
         PyArray_NDIM(reinterpret_cast<PyArrayObject*>(input)) == 2)) {
        // A float64 array of native byte order is read where it lies, through its strides, so
        // slices and transposed views need no copy.
        array = py::Ref::borrow(input);
    } else {
        // Everything else goes through NumPy: other number types, nested lists, swapped bytes. The
        // result has at least one dimension, so a bare number counts as a 1-D input of one value.
        py::Ref numpy = py::Ref::steal(PyImport_ImportModule("numpy"));
        if (!numpy) return nullptr;
        array = py::Ref::steal(PyObject_CallMethod(numpy.get(), "ascontiguousarray", "Os", input, "float64"));
        if (!array) return refuse_input(input);
    }
    auto* a = reinterpret_cast<PyArrayObject*>(array.get());
    // Catches inputs that NumPy could convert but that have three or more dimensions. The array is
    // null when plain is set, so that test has to come first.
    if (!plain && (!PyArray_Check(array.get()) || (PyArray_NDIM(a) != 1 && PyArray_NDIM(a) != 2)))
        return refuse_input(input);
    const char* data = plain ? nullptr : static_cast<const char*>(PyArray_DATA(a));

    // One input vector. A plain list or tuple is in `values` already; an array is copied there
    // first, so the evaluator reads contiguous memory in both cases.
    if (plain || PyArray_NDIM(a) == 1) {
        const std::size_t n = plain ? values.size() : static_cast<std::size_t>(PyArray_DIM(a, 0));
        if (!plain) {
            values.resize(n);
            // The stride may be more than eight bytes, or negative for a reversed view; the offset
            // from the first element is right for both.
            for (std::size_t i = 0; i < n; ++i) values[i] = at(data, static_cast<npy_intp>(i) * PyArray_STRIDE(a, 0));
        }
        // Checked before the evaluator runs. The bias isn't counted: a network of 3 inputs takes 3
        // values.
        if (n != o->inputs)
            return py::raise(PyExc_ValueError, "the network has {} inputs, not {} input values", o->inputs, n);
        if (out != nullptr) {
            const std::size_t m = static_cast<std::size_t>(PyArray_DIM(out, 0));
            if (m != o->outputs)
                return py::raise(PyExc_ValueError, "out has {} values, but the network has {} outputs", m,
                                 o->outputs);
            // The evaluator writes through a span, which needs neighbouring doubles. With one
            // element or none the stride has no effect, so it isn't looked at.
            if (m > 1 && PyArray_STRIDE(out, 0) != static_cast<npy_intp>(sizeof(double)))
                return py::raise(PyExc_ValueError, "out is a contiguous array");
            // An output written over its own input is refused, whatever the
            // evaluator would have read first.
            if (!plain && m > 0 && n > 0) {
                const char* i0 = data;
                // The byte distance from the first to the last element. For 3 values with stride
                // -8 it is -16, so the memory used runs from i0 - 16 to i0 + 8. The test for n > 0
                // matters here, since n - 1 would wrap around for an empty input.
                const npy_intp reach = static_cast<npy_intp>(n - 1) * PyArray_STRIDE(a, 0);
                const char* lo = reach < 0 ? i0 + reach : i0;
                const char* hi = (reach < 0 ? i0 : i0 + reach) + sizeof(double);
                const char* o0 = static_cast<const char*>(PyArray_DATA(out));
                const char* o1 = o0 + m * sizeof(double);
                // Compares whole ranges, not single elements: with every second element of an
                // array as the input, an `out` lying in one of the gaps is refused as well.
                if (o0 < hi && lo < o1) return py::raise(PyExc_ValueError, "out shares its memory with the input");
            }
            o->evaluator.activate(values, std::span<double>(static_cast<double*>(PyArray_DATA(out)), m));
            // The caller gets `out` itself back, and the argument was only borrowed, so returning
            // it needs a reference of its own.
            Py_INCREF(reinterpret_cast<PyObject*>(out));
            return reinterpret_cast<PyObject*>(out);
        }
        npy_intp dims[1] = {static_cast<npy_intp>(o->outputs)};
        // The new array's memory is uninitialised; the activation below fills it.
        py::Ref result = py::Ref::steal(PyArray_SimpleNew(1, dims, NPY_DOUBLE));
        if (!result) return nullptr;
        o->evaluator.activate(
            values, std::span<double>(static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result.get()))),
                                      o->outputs));
        return result.release();
    }
    // A 2-D input always gets a new array with one row of outputs for each input row.
    if (out != nullptr) return py::raise(PyExc_ValueError, "out is for a 1-D input: a 2-D input gets a new array");
    const std::size_t rows = static_cast<std::size_t>(PyArray_DIM(a, 0));
    const std::size_t columns = static_cast<std::size_t>(PyArray_DIM(a, 1));
    // The width is checked once for all rows, before the first one is run, so a wrong shape can't
    // leave a recurrent network some steps further on.
    if (columns != o->inputs)
        return py::raise(PyExc_ValueError, "the network has {} inputs, not {} input values", o->inputs, columns);
    npy_intp dims[2] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(o->outputs)};
    py::Ref result = py::Ref::steal(PyArray_SimpleNew(2, dims, NPY_DOUBLE));
    if (!result) return nullptr;
    auto* target = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result.get())));
    // One buffer serves all rows: each is gathered into it from the strided array, overwriting the
    // one before.
    std::vector<double> row(columns);
    // The rows must run in order, because a recurrent evaluator carries its state from one to the
    // next. For the feed-forward one the order only decides where the results go.
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c)
            row[c] = at(data, static_cast<npy_intp>(r) * PyArray_STRIDE(a, 0) +
                                  static_cast<npy_intp>(c) * PyArray_STRIDE(a, 1));
        // The result is packed row by row, so with 2 outputs row 3 starts at element 6.
        o->evaluator.activate(row, std::span<double>(target + r * o->outputs, o->outputs));
    }
    return result.release();
}

// Builds a policy object from a copy of the evaluator, with a scale and an offset for its outputs.
// The arguments are read by hand as both are keyword-only and optional.
template <class E>
PyObject* evaluator_policy(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    if (nargs > 0)
        return py::raise(PyExc_TypeError, "policy() takes 0 positional arguments but {} were given", nargs);
    // The defaults leave the outputs as they are; a keyword that is given overwrites its place.
    // The order matches kNames.
    double values[2] = {1.0, 0.0};
    constexpr const char* kNames[2] = {"scale", "offset"};
    const Py_ssize_t given = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < given; ++i) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, i);
        int which = -1;
        for (int k = 0; k < 2; ++k)
            if (PyUnicode_CompareWithASCIIString(key, kNames[k]) == 0) which = k;
        if (which < 0) {
            PyErr_Format(PyExc_TypeError, "policy() got an unexpected keyword argument '%U'", key);
            return nullptr;
        }
        // In this calling convention the keyword values follow the positional ones. There are none
        // of those, so value i belongs to name i. The conversion may run an object's own
        // `__float__`, which is why the borrow is claimed only after the loop.
        const double x = PyFloat_AsDouble(argv[i]);
        if (x == -1.0 && PyErr_Occurred()) {
            py::add_note_to_current(fmt::format("while processing '{}'", kNames[which]));
            return nullptr;
        }
        values[which] = x;
    }
    auto* o = reinterpret_cast<EvaluatorObject<E>*>(self);
    SharedUse use(o->borrow);
    if (!use) return nullptr;
    // NaN and the infinities convert without an error, so they have to be refused here.
    if (!std::isfinite(values[0]) || !std::isfinite(values[1]))
        return py::raise(PyExc_ValueError, "scale and offset are finite numbers, not {} and {}",
                         varnexis::text::plain(values[0]), varnexis::text::plain(values[1]));
    // The policy holds its own copy, the current state of a recurrent network included.
    networks::NeatDriver driver{o->evaluator, o->inputs, o->outputs, values[0], values[1]};
    return networks::policy_object(std::move(driver)).release();
}

// Needs exclusive use, like activate, since it rewrites the state that a step reads and writes.
PyObject* recurrent_reset(PyObject* self, PyObject*) {
    auto* o = reinterpret_cast<RecurrentObject*>(self);
    Exclusive use(o->borrow);
    if (!use) return nullptr;
    o->evaluator.reset();
    Py_RETURN_NONE;
}

// Takes a shared borrow as the other readers do, so reading the count while an activation is
// running raises RuntimeError.
template <class E>
PyObject* evaluator_inputs(PyObject* self, void*) {
    auto* o = reinterpret_cast<EvaluatorObject<E>*>(self);
    SharedUse use(o->borrow);
    if (!use) return nullptr;
    return PyLong_FromSize_t(o->inputs);
}
template <class E>
PyObject* evaluator_outputs(PyObject* self, void*) {
    auto* o = reinterpret_cast<EvaluatorObject<E>*>(self);
    SharedUse use(o->borrow);
    if (!use) return nullptr;
    return PyLong_FromSize_t(o->outputs);
}
// E picks the class name at compile time: whatever isn't the feed-forward evaluator is shown as
// Recurrent.
template <class E>
PyObject* evaluator_repr(PyObject* self) {
    auto* o = reinterpret_cast<EvaluatorObject<E>*>(self);
    SharedUse use(o->borrow);
    if (!use) return nullptr;
    constexpr const char* name = std::is_same_v<E, nw::FeedForward> ? "FeedForward" : "Recurrent";
    const std::string text = fmt::format("{}(inputs={}, outputs={})", name, o->inputs, o->outputs);
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// One table for each E, because the getters cast the object to the layout of that evaluator.
template <class E>
PyGetSetDef kEvaluatorGetSet[] = {
    {"inputs", guard::guarded<evaluator_inputs<E>>, nullptr, nullptr, nullptr},
    {"outputs", guard::guarded<evaluator_outputs<E>>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The methods have more parameters than PyCFunction, hence the casts; the flags tell Python which
// signature to call with, so flags and function must agree. In each doc string the text before the
// `--` line is the signature that Python's inspection shows.
PyMethodDef kFeedForwardMethods[] = {
    {"activate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<activate<nw::FeedForward>>)),
     METH_FASTCALL | METH_KEYWORDS,
     "activate($self, input, out=None)\n--\n\nThe outputs for `input`, a 1-D array (into `out` if given), or for each "
     "row of a 2-D\narray."},
    {"policy", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<evaluator_policy<nw::FeedForward>>)),
     METH_FASTCALL | METH_KEYWORDS,
     "policy($self, *, scale=1.0, offset=0.0)\n--\n\nA policy of the control tasks: the actions are `scale \u00d7 "
     "output + offset`."},
    {nullptr, nullptr, 0, nullptr},
};
// The same methods as above, made for the recurrent evaluator, and reset, which only it has.
PyMethodDef kRecurrentMethods[] = {
    {"activate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<activate<nw::Recurrent>>)),
     METH_FASTCALL | METH_KEYWORDS,
     "activate($self, input, out=None)\n--\n\nOne step: the outputs for `input`, a 1-D array (into `out` if given); "
     "or a step for each\nrow of a 2-D array, in order."},
    {"policy", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<evaluator_policy<nw::Recurrent>>)),
     METH_FASTCALL | METH_KEYWORDS,
     "policy($self, *, scale=1.0, offset=0.0)\n--\n\nA policy of the control tasks: the actions are `scale \u00d7 "
     "output + offset`. Each episode\nstarts from a reset network."},
    {"reset", guard::guarded<recurrent_reset>, METH_NOARGS, "reset($self)\n--\n\nSets every node back to 0, as before the first step."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kFeedForwardSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(evaluator_dealloc<nw::FeedForward>)},
    {Py_tp_getset, kEvaluatorGetSet<nw::FeedForward>},
    {Py_tp_methods, kFeedForwardMethods},
    {Py_tp_repr, reinterpret_cast<void*>(guard::guarded<evaluator_repr<nw::FeedForward>>)},
    {Py_tp_doc, const_cast<char*>("A NEAT network compiled for feed-forward evaluation, from "
                                  "`Network.feed_forward()`.\nAlso a policy of the control tasks, run natively.")},
    {0, nullptr},
};
PyType_Slot kRecurrentSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(evaluator_dealloc<nw::Recurrent>)},
    {Py_tp_getset, kEvaluatorGetSet<nw::Recurrent>},
    {Py_tp_methods, kRecurrentMethods},
    {Py_tp_repr, reinterpret_cast<void*>(guard::guarded<evaluator_repr<nw::Recurrent>>)},
    {Py_tp_doc, const_cast<char*>("A NEAT network compiled for recurrent evaluation, from `Network.recurrent()`: a "
                                  "step of time per\nactivation until `reset`. Also a natively run policy of the "
                                  "control tasks.")},
    {0, nullptr},
};
// Disallowing instantiation is what the deallocator depends on: an object made from Python would
// reach it with an evaluator that was never constructed.
PyType_Spec kFeedForwardSpec = {"varnexis.neat.FeedForward", sizeof(FeedForwardObject), 0,
                                Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                                kFeedForwardSlots};
PyType_Spec kRecurrentSpec = {"varnexis.neat.Recurrent", sizeof(RecurrentObject), 0,
                              Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                              kRecurrentSlots};

// Moves a compiled evaluator into a new Python object. type_ref is borrowed and must be the type
// made for the same E, since its size decides how much memory is allocated.
template <class E>
PyObject* evaluator_object(PyObject* type_ref, E evaluator, std::size_t inputs, std::size_t outputs) {
    if (type_ref == nullptr) return nullptr;
    auto* type = reinterpret_cast<PyTypeObject*>(type_ref);
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    auto* o = reinterpret_cast<EvaluatorObject<E>*>(self);
    // The memory is zeroed but holds no object yet, so the evaluator is constructed in place;
    // assigning to it would use an evaluator that doesn't exist.
    new (&o->evaluator) E(std::move(evaluator));
    o->inputs = inputs;
    o->outputs = outputs;
    o->borrow = Borrow{};
    return self;
}

// ---- networks

struct NetworkObject {
    PyObject_HEAD
    Network network;
};

// The reference points into the Python object and is good only while that object lives. It is
// const: the methods here never change a network, which the hash relies on.
const Network& network_of(PyObject* self) { return reinterpret_cast<NetworkObject*>(self)->network; }

// The network is destroyed by hand because it was constructed in place; the type is released last,
// as for the genes.
void network_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<NetworkObject*>(self)->network.~Network();
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* network_inputs(PyObject* self, void*) { return PyLong_FromUnsignedLong(network_of(self).inputs); }
PyObject* network_outputs(PyObject* self, void*) { return PyLong_FromUnsignedLong(network_of(self).outputs); }

std::size_t hidden_of(const Network& n) {
    // Read from JSON, a network may hold fewer nodes than its counts claim.
    const std::size_t fixed = std::size_t{n.inputs} + n.outputs + 1;
    // The fixed nodes are the inputs, the outputs and the bias. With 2 inputs, 1 output and 6
    // nodes this is 6 - 4 = 2. With only 3 nodes it is 3 - 3 = 0, where a bare subtraction would
    // wrap around to a huge number.
    return n.nodes.size() - std::min(n.nodes.size(), fixed);
}

PyObject* network_hidden(PyObject* self, PyObject*) { return PyLong_FromSize_t(hidden_of(network_of(self))); }
PyObject* network_enabled(PyObject* self, PyObject*) { return PyLong_FromSize_t(network_of(self).enabled_count()); }

// Builds a new tuple of gene copies on each call, in the order the network stores them.
PyObject* network_nodes(PyObject* self, PyObject*) {
    const Network& n = network_of(self);
    PyObject* type = node_gene_type();
    if (type == nullptr) return nullptr;
    // Holds the type's reference until the end, while the raw pointer is used for each gene. An
    // early return also frees a tuple that is only partly filled.
    py::Ref owned = py::Ref::steal(type);
    py::Ref tuple = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(n.nodes.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < n.nodes.size(); ++i) {
        py::Ref g = gene_object<NodeObject>(type, n.nodes[i]);
        if (!g) return nullptr;
        // The macro takes over the reference, so it is released from the Ref; otherwise it would
        // be dropped twice.
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), g.release());
    }
    return tuple.release();
}

// Works as network_nodes does, over the connections; disabled ones are included.
PyObject* network_connections(PyObject* self, PyObject*) {
    const Network& n = network_of(self);
    PyObject* type = connection_gene_type();
    if (type == nullptr) return nullptr;
    py::Ref owned = py::Ref::steal(type);
    py::Ref tuple = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(n.connections.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < n.connections.size(); ++i) {
        py::Ref g = gene_object<ConnectionObject>(type, n.connections[i]);
        if (!g) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), g.release());
    }
    return tuple.release();
}

PyObject* network_feed_forward(PyObject* self, PyObject*) {
    const Network& n = network_of(self);
    // Compiled anew on each call, so keep the evaluator when many inputs are to be run. A network
    // that can't be evaluated this way gives an error, raised as ValueError.
    auto compiled = n.feed_forward();
    if (!compiled) return py::raise(PyExc_ValueError, compiled.error().message());
    py::Ref type = py::Ref::steal(feed_forward_type());
    if (!type) return nullptr;
    return evaluator_object(type.get(), std::move(*compiled), n.inputs, n.outputs);
}

// The counterpart of network_feed_forward for networks whose connections may form cycles.
PyObject* network_recurrent(PyObject* self, PyObject*) {
    const Network& n = network_of(self);
    auto compiled = n.recurrent();
    if (!compiled) return py::raise(PyExc_ValueError, compiled.error().message());
    py::Ref type = py::Ref::steal(recurrent_type());
    if (!type) return nullptr;
    return evaluator_object(type.get(), std::move(*compiled), n.inputs, n.outputs);
}

// Pickles a network as a call: the result is the pair of neat_network and its argument tuple, here
// the JSON text, and unpickling makes that call. to_json and from_json therefore have to agree for
// a copy to equal its source.
PyObject* network_reduce(PyObject* self, PyObject*) {
    const std::string json = network_of(self).to_json();
    py::Ref module = py::Ref::steal(PyImport_ImportModule("varnexis._varnexis"));
    if (!module) return nullptr;
    py::Ref reader = py::Ref::steal(PyObject_GetAttrString(module.get(), "neat_network"));
    if (!reader) return nullptr;
    // The O format takes a reference of its own to the reader, and the text is passed with its
    // length, so it need not end at a null byte.
    return Py_BuildValue("(O(s#))", reader.get(), json.data(), static_cast<Py_ssize_t>(json.size()));
}

// A static method, so the first argument isn't used. The arguments are all converted first, then
// the ranges checked, then the number of weights, so that a wrong type is reported before a wrong
// value.
PyObject* network_fully_connected(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr args::Param kParams[] = {{"inputs", true}, {"outputs", true}, {"weights", true}};
    static constexpr args::Signature kSignature{"fully_connected", kParams};
    PyObject* slots[3];
    if (!args::parse(kSignature, argv, nargs, kwnames, slots)) return nullptr;
    std::uint64_t inputs = 0, outputs = 0;
    if (!args::convert("inputs", slots[0], inputs, args::to_u64) ||
        !args::convert("outputs", slots[1], outputs, args::to_u64))
        return nullptr;
    PyObject* w = slots[2];
    // A str is a sequence too; it is refused here so that the message is about the weights as a
    // whole and not about their first character.
    if (PyUnicode_Check(w) || !PySequence_Check(w)) {
        py::raise(PyExc_TypeError, "expected a sequence of numbers, got {}", py::type_name(w));
        py::add_note_to_current("while processing 'weights'");
        return nullptr;
    }
    py::Ref fast = py::Ref::steal(PySequence_Fast(w, "expected a sequence of numbers"));
    if (!fast) {
        py::add_note_to_current("while processing 'weights'");
        return nullptr;
    }
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(fast.get());
    std::vector<double> weights;
    weights.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        const double x = PyFloat_AsDouble(PySequence_Fast_GET_ITEM(fast.get(), i));
        if (x == -1.0 && PyErr_Occurred()) {
            py::add_note_to_current("while processing 'weights'");
            return nullptr;
        }
        weights.push_back(x);
    }
    // Must come before the product and the narrowing below, which both rely on these limits.
    if (inputs == 0 || outputs == 0 || inputs > kMaxCount || outputs > kMaxCount)
        return py::raise(PyExc_ValueError, "inputs and outputs are 1 to 2^24, not {} and {}", inputs, outputs);
    // Each output has a weight for each input and one for the bias: 2 inputs and 3 outputs need 3
    // × (2 + 1) = 9.
    const std::uint64_t expected = outputs * (inputs + 1);
    if (weights.size() != expected)
        return py::raise(PyExc_ValueError,
                         "a network of {} inputs and {} outputs has {} weights, a weight for each input and the bias, "
                         "for each output, not {}",
                         inputs, outputs, expected, weights.size());
    return network_object(Network::fully_connected(static_cast<std::uint32_t>(inputs),
                                                   static_cast<std::uint32_t>(outputs), weights))
        .release();
}

// Counts disabled connections too. As Python takes an empty container as false, a network with no
// connections at all is false in a condition.
Py_ssize_t network_len(PyObject* self) { return static_cast<Py_ssize_t>(network_of(self).connections.size()); }

PyObject* network_repr(PyObject* self) {
    const Network& n = network_of(self);
    const std::string text = fmt::format("Network(inputs={}, outputs={}, hidden={}, enabled={} of {} connections)",
                                         n.inputs, n.outputs, hidden_of(n), n.enabled_count(), n.connections.size());
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Hashes the bytes that the network's own feed passes on. Equal networks must feed equal bytes, or
// sets and dictionaries would fail to find them.
Py_hash_t network_hash(PyObject* self) {
    SipHasher h;
    network_of(self).feed([&](const void* data, std::size_t size) { h.bytes(data, size); });
    const auto value = static_cast<Py_hash_t>(h.finish());
    // Python reserves -1 for a failed hash, so that value is moved to -2.
    return value == -1 ? -2 : value;
}

// Only equality is defined. For an ordering or for an object of another type, NotImplemented lets
// Python ask the other side and then fall back on its default. Comparing the types exactly is
// enough, since the class can't be subclassed.
PyObject* network_compare(PyObject* self, PyObject* other, int op) {
    PyTypeObject* type = Py_TYPE(self);
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != type) Py_RETURN_NOTIMPLEMENTED;
    const bool equal = network_of(self) == network_of(other);
    // The answer is true when the question and the finding agree: for `!=` on two different
    // networks both sides are false, which gives True.
    return PyBool_FromLong((op == Py_EQ) == equal ? 1 : 0);
}

// Neither entry has a setter, so both counts are read-only from Python.
PyGetSetDef kNetworkGetSet[] = {
    {"inputs", guard::guarded<network_inputs>, nullptr, const_cast<char*>("The number of inputs, without the bias."), nullptr},
    {"outputs", guard::guarded<network_outputs>, nullptr, const_cast<char*>("The number of outputs."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef kNetworkMethods[] = {
    {"fully_connected", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<network_fully_connected>)),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "fully_connected(inputs, outputs, weights)\n--\n\nThe network of `inputs` inputs and the bias, each connected to "
     "each of `outputs` outputs\nwith the steepened sigmoid, the weights output by output: the inputs', then the "
     "bias's."},
    {"hidden", guard::guarded<network_hidden>, METH_NOARGS, "hidden($self)\n--\n\nThe number of hidden nodes."},
    {"enabled", guard::guarded<network_enabled>, METH_NOARGS, "enabled($self)\n--\n\nThe number of enabled connections."},
    {"nodes", guard::guarded<network_nodes>, METH_NOARGS, "nodes($self)\n--\n\nThe node genes, by id."},
    {"connections", guard::guarded<network_connections>, METH_NOARGS,
     "connections($self)\n--\n\nThe connection genes, by innovation number."},
    {"feed_forward", guard::guarded<network_feed_forward>, METH_NOARGS,
     "feed_forward($self)\n--\n\nThe feed-forward evaluator: a `ValueError` if the enabled connections form a cycle."},
    {"recurrent", guard::guarded<network_recurrent>, METH_NOARGS, "recurrent($self)\n--\n\nThe recurrent evaluator."},
    {"__reduce__", guard::guarded<network_reduce>, METH_NOARGS, "__reduce__($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kNetworkSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(network_dealloc)},
    {Py_tp_getset, kNetworkGetSet},
    {Py_tp_methods, kNetworkMethods},
    {Py_tp_repr, reinterpret_cast<void*>(guard::guarded<network_repr>)},
    {Py_tp_hash, reinterpret_cast<void*>(guard::guarded<network_hash>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(guard::guarded<network_compare>)},
    {Py_sq_length, reinterpret_cast<void*>(guard::guarded<network_len>)},
    {Py_tp_doc, const_cast<char*>("A NEAT network: node genes and connection genes. A NEAT run's genome.")},
    {0, nullptr},
};
// As with the evaluators, network_dealloc depends on each instance having been made in C++, by
// network_object.
PyType_Spec kNetworkSpec = {"varnexis.neat.Network", sizeof(NetworkObject), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                            kNetworkSlots};

// Turns the cache's borrowed pointer into a reference the caller owns. For null it makes sure that
// an exception is set, as Python requires of a function that returns null.
PyObject* new_reference(PyTypeObject* type) {
    if (type == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "a NEAT class could not be made");
        return nullptr;
    }
    Py_INCREF(type);
    return reinterpret_cast<PyObject*>(type);
}

PyObject* neat_network_function(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr args::Param kParams[] = {{"json", true}};
    static constexpr args::Signature kSignature{"neat_network", kParams};
    PyObject* slots[1];
    if (!args::parse(kSignature, argv, nargs, kwnames, slots)) return nullptr;
    std::string json;
    if (!args::convert("json", slots[0], json, args::to_str)) return nullptr;
    // The result holds a network or a description of what is wrong with the text, which goes into
    // the message.
    auto network = Network::from_json(json);
    if (!network) return stack::raise_read_failure(fmt::format("not a NEAT network: {}", network.error()));
    // The object gets a copy; the parsed network ends with this call.
    return network_object(*network).release();
}

// The kept networks of a snapshot: copies, shown as new objects on request.
class KeptNetworks final : public snapshot::Kept {
public:
    // Takes the vector over by move, so the networks aren't copied a second time.
    explicit KeptNetworks(std::vector<Network> networks) : networks_(std::move(networks)) {}
    // The pointers only have to last for this call, since network_tuple copies what they point to.
    // The Python objects therefore don't depend on the snapshot, and two calls give separate
    // objects.
    py::Ref genomes() const override {
        std::vector<const Network*> pointers;
        pointers.reserve(networks_.size());
        for (const Network& n : networks_) pointers.push_back(&n);
        return network_tuple(pointers);
    }

private:
    std::vector<Network> networks_;
};

}  // namespace

// The type functions can be called in any order and any number of times: the first call for a
// class makes it, and each call gives a reference that the caller has to release.
PyObject* node_gene_type() { return new_reference(cached(kNodeSpec, node_type_object)); }
PyObject* connection_gene_type() { return new_reference(cached(kConnectionSpec, connection_type_object)); }
PyObject* network_type() { return new_reference(cached(kNetworkSpec, network_type_object)); }
PyObject* feed_forward_type() { return new_reference(cached(kFeedForwardSpec, feed_forward_type_object)); }
PyObject* recurrent_type() { return new_reference(cached(kRecurrentSpec, recurrent_type_object)); }

// Reads the caches without filling them: if a type was never made, the object can't be an instance
// of it. It sets no exception.
bool is_evaluator(PyObject* object) {
    auto is = [&](PyObject* type) {
        return type != nullptr && PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(type));
    };
    return is(feed_forward_type_object) || is(recurrent_type_object);
}

// Copies an evaluator, its current state included, into a driver that leaves the outputs unscaled.
// The object must have passed is_evaluator: whatever isn't feed-forward is cast to the recurrent
// layout with no further test.
bool evaluator_driver(PyObject* object, networks::NeatDriver& out) {
    auto copy = [&](auto* o) {
        // Copying only reads, so it can share the evaluator with other readers. During an
        // activation it fails, with RuntimeError set and `out` unchanged.
        SharedUse use(o->borrow);
        if (!use) return false;
        out = networks::NeatDriver{o->evaluator, o->inputs, o->outputs, 1.0, 0.0};
        return true;
    };
    if (feed_forward_type_object != nullptr &&
        PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(feed_forward_type_object)))
        return copy(reinterpret_cast<FeedForwardObject*>(object));
    return copy(reinterpret_cast<RecurrentObject*>(object));
}

PyMethodDef neat_network_method = {
    "neat_network",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<neat_network_function>)),
    METH_FASTCALL | METH_KEYWORDS,
    "neat_network(json)\n--\n\nThe network that `json` describes, as `__reduce__` writes it: for pickling.",
};

// The one place where a Network object is made. It copies the network, so the caller's may change
// or go afterwards, and returns null with the exception set on failure.
py::Ref network_object(const Network& network) {
    py::Ref type_ref = py::Ref::steal(network_type());
    if (!type_ref) return {};
    auto* type = reinterpret_cast<PyTypeObject*>(type_ref.get());
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return {};
    // Constructed in place because tp_alloc gives only zeroed memory; network_dealloc undoes it.
    new (&reinterpret_cast<NetworkObject*>(self)->network) Network(network);
    return py::Ref::steal(self);
}

// One new object for each pointer, in order; none of the pointers may be null. An empty span gives
// an empty tuple, and if one object fails those already made are freed with the tuple.
py::Ref network_tuple(std::span<const Network* const> networks) {
    py::Ref tuple = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(networks.size())));
    if (!tuple) return {};
    for (std::size_t i = 0; i < networks.size(); ++i) {
        py::Ref o = network_object(*networks[i]);
        if (!o) return {};
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), o.release());
    }
    return tuple;
}

}  // namespace varnexis_py::neat

namespace varnexis_py::genes {
// For this kind of genome there is no NumPy array: a single genome is shown as a Network object.
py::Ref array(const Network& genome) { return neat::network_object(genome); }
// Several genomes become a tuple of Network objects, as networks of different sizes wouldn't fit
// the rows of one matrix.
py::Ref matrix(std::span<const Network* const> genomes) { return neat::network_tuple(genomes); }
}  // namespace varnexis_py::genes

namespace varnexis_py::snapshot {
template <>
std::unique_ptr<Kept> keep<varnexis::neat::network::Network>(
    std::span<const varnexis::individual::Individual<varnexis::neat::network::Network>> individuals) {
    // Copied now, so that the kept networks don't depend on the individuals after this call. No
    // Python object is made until genomes is called.
    std::vector<varnexis::neat::network::Network> copies;
    copies.reserve(individuals.size());
    for (const auto& individual : individuals) copies.push_back(individual.genome());
    return std::make_unique<neat::KeptNetworks>(std::move(copies));
}
}  // namespace varnexis_py::snapshot
