/*
 * Builds the dict that Python receives at the end of a single-objective run. `result_dict` passes
 * each entry through `insert`, and the first one that fails drops the half-filled dict and returns
 * null. A null genome or a failed insertion leaves its Python exception for the caller, while a
 * dict, key or plain value that cannot be made ends in `out_of_memory`.
 */
#include "run/generational.hpp"

#include <cmath>

namespace varnexis_py::run {

namespace {

// The interpreter could not make a plain number, a key or an empty dict:
// it is out of memory, and the run's result cannot be reported at all.
[[noreturn]] void out_of_memory(const char* what) {
    varnexis::internal_error(std::string("the result dict of a run could not be made: ") + what);
}

}  // namespace

bool insert(PyObject* dict, const char* key, py::Ref value) {
    if (!value) return false;
    py::Ref name = py::Ref::steal(PyUnicode_FromString(key));
    if (!name) out_of_memory("key");
    return PyDict_SetItem(dict, name.get(), value.get()) == 0;
}

py::Ref result_dict(py::Ref best_genome, const std::optional<varnexis::fitness::Fitness>& best,
                    std::uint64_t generations, std::uint64_t evaluations, const varnexis::engine::Duration& elapsed,
                    varnexis::engine::stop::Reason reason) {
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) out_of_memory("dict");
    if (!insert(dict.get(), "best_genome", std::move(best_genome))) return {};

    // No best and a NaN fitness end alike: None for the fitness and NaN for the violation,
    // whatever violation was stored. A best of 3.5 with violation 0 gives 3.5 and 0.0.
    const double value = best ? best->value() : std::nan("");
    const double violation = best ? best->violation() : 0.0;
    const bool invalid = std::isnan(value);
    auto number = [](PyObject* made) {
        if (made == nullptr) out_of_memory("number");
        return py::Ref::steal(made);
    };
    if (!insert(dict.get(), "best_fitness", invalid ? py::Ref::borrow(Py_None) : number(PyFloat_FromDouble(value))))
        return {};
    if (!insert(dict.get(), "violation", number(PyFloat_FromDouble(invalid ? std::nan("") : violation)))) return {};
    if (!insert(dict.get(), "generations", number(PyLong_FromUnsignedLongLong(generations)))) return {};
    if (!insert(dict.get(), "evaluations", number(PyLong_FromUnsignedLongLong(evaluations)))) return {};
    if (!insert(dict.get(), "seconds", number(PyFloat_FromDouble(seconds_of(elapsed))))) return {};
    const std::string_view name = varnexis::engine::stop::reason_name(reason);
    // The name is a view, so its length is passed instead of relying on a terminating zero.
    if (!insert(dict.get(), "stop_reason",
                number(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())))))
        return {};
    return dict;
}

}  // namespace varnexis_py::run
