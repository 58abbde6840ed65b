// The module's private question whether an entry point goes through the guard,
// asked by the tests of every function, method, getter, setter and slot the
// module registers, so that a new entry point cannot miss the guard.
#include "guard.hpp"

#include <initializer_list>
#include <string_view>

#include "args.hpp"

namespace varnexis_py::guard {
namespace {

// The slots behind each special method a type's own dictionary can show.
struct SlotName {
    std::string_view name;
    std::initializer_list<int> slots;
};

// Several names share a slot because CPython does the same: the six comparisons all arrive at
// Py_tp_richcompare, and deleting an attribute or item calls the setting slot with a null value. A
// length or item name lists both the mapping and the sequence slot, since a type may fill either.
const SlotName kSlots[] = {
    {"__new__", {Py_tp_new}},
    {"__init__", {Py_tp_init}},
    {"__call__", {Py_tp_call}},
    {"__repr__", {Py_tp_repr}},
    {"__str__", {Py_tp_str}},
    {"__hash__", {Py_tp_hash}},
    {"__lt__", {Py_tp_richcompare}},
    {"__le__", {Py_tp_richcompare}},
    {"__eq__", {Py_tp_richcompare}},
    {"__ne__", {Py_tp_richcompare}},
    {"__gt__", {Py_tp_richcompare}},
    {"__ge__", {Py_tp_richcompare}},
    {"__iter__", {Py_tp_iter}},
    {"__next__", {Py_tp_iternext}},
    {"__getattribute__", {Py_tp_getattro}},
    {"__setattr__", {Py_tp_setattro}},
    {"__delattr__", {Py_tp_setattro}},
    {"__get__", {Py_tp_descr_get}},
    {"__set__", {Py_tp_descr_set}},
    {"__delete__", {Py_tp_descr_set}},
    {"__len__", {Py_sq_length, Py_mp_length}},
    {"__getitem__", {Py_mp_subscript, Py_sq_item}},
    {"__setitem__", {Py_mp_ass_subscript, Py_sq_ass_item}},
    {"__delitem__", {Py_mp_ass_subscript, Py_sq_ass_item}},
    {"__contains__", {Py_sq_contains}},
    {"__bool__", {Py_nb_bool}},
};

PyObject* answer(bool guarded) { return PyBool_FromLong(guarded ? 1 : 0); }

// Function pointers are compared as const void*, the form in which a guarded entry recorded its
// own address.
const void* address(PyCFunction f) { return reinterpret_cast<const void*>(f); }

// A type's slots behind one special method: every one the type fills must be
// guarded, and at least one must be filled.
PyObject* slot_guarded(PyObject* object, PyObject* name_object) {
    // The check must precede the cast to PyTypeObject below, as PyType_GetSlot may only be given a
    // type.
    if (!PyType_Check(object))
        return py::raise(PyExc_TypeError, "argument 'entry' must be a type when a slot is named, not {}",
                         py::type_name(object));
    std::string_view name;
    if (!PyUnicode_Check(name_object))
        return py::raise(PyExc_TypeError, "argument 'slot' must be str, not {}", py::type_name(name_object));
    if (!py::utf8(name_object, name)) return nullptr;
    for (const SlotName& s : kSlots) {
        if (s.name != name) continue;
        bool filled = false, guarded = true;
        for (int slot : s.slots) {
            const void* entry = PyType_GetSlot(reinterpret_cast<PyTypeObject*>(object), slot);
            // Null alone may just mean an empty slot; only a pending exception makes it a failure
            // to hand on.
            if (entry == nullptr) {
                if (PyErr_Occurred()) return nullptr;
                continue;
            }
            filled = true;
            guarded = guarded && is_guarded(entry);
        }
        // For __getitem__, a guarded Py_mp_subscript beside an empty Py_sq_item gives True, and an
        // unguarded Py_sq_item next to it gives False. With both empty, `guarded` is still true,
        // so `filled` is what turns the answer to False.
        return answer(filled && guarded);
    }
    return py::raise(PyExc_ValueError, "no slot is known behind {}", name);
}

PyObject* guarded_function(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr args::Param kParams[] = {{"entry", true}, {"slot", false}};
    static constexpr args::Signature kSignature{"_guarded", kParams};
    PyObject* slots[2];
    if (!args::parse(kSignature, argv, nargs, kwnames, slots)) return nullptr;
    PyObject* entry = slots[0];
    // An absent slot and an explicit None mean the same: the entry itself is examined, not one of
    // its special methods.
    if (slots[1] != nullptr && slots[1] != Py_None) return slot_guarded(entry, slots[1]);
    if (PyCFunction_Check(entry)) return answer(is_guarded(address(PyCFunction_GetFunction(entry))));
    // A method fetched from its type is a descriptor, not a builtin function, so its C function
    // has to be taken from the PyMethodDef it points to.
    if (Py_IS_TYPE(entry, &PyMethodDescr_Type) || Py_IS_TYPE(entry, &PyClassMethodDescr_Type))
        return answer(is_guarded(address(reinterpret_cast<PyMethodDescrObject*>(entry)->d_method->ml_meth)));
    if (Py_IS_TYPE(entry, &PyGetSetDescr_Type)) {
        const PyGetSetDef* def = reinterpret_cast<PyGetSetDescrObject*>(entry)->d_getset;
        const void* get = reinterpret_cast<const void*>(def->get);
        const void* set = reinterpret_cast<const void*>(def->set);
        // A read-only attribute has a null setter, which does not count against it: a guarded
        // getter alone gives True. A pair with neither function gives False.
        return answer((get != nullptr || set != nullptr) && (get == nullptr || is_guarded(get)) &&
                      (set == nullptr || is_guarded(set)));
    }
    return py::raise(PyExc_TypeError,
                     "argument 'entry' must be a builtin function, a method or a getter and setter, not {}",
                     py::type_name(entry));
}

}  // namespace

// The interpreter calls by the flags, not by the pointer type: METH_FASTCALL | METH_KEYWORDS
// matches the four parameters of guarded_function. The step through void (*)() only carries the
// pointer to the PyCFunction type that the table wants.
PyMethodDef guarded_method = {
    "_guarded",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded<guarded_function>)),
    METH_FASTCALL | METH_KEYWORDS,
    "_guarded(entry, slot=None)\n--\n\n"
    "Whether the native code behind `entry` (a builtin function, a method or a getter and setter of\n"
    "a type), or behind the special method `slot` of the type `entry`, turns a failed allocation into\n"
    "MemoryError. For the module's tests.",
};

}  // namespace varnexis_py::guard
