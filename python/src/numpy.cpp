#define VARNEXIS_PY_NUMPY_IMPORT
#include "numpy.hpp"

namespace varnexis_py::numpy {

bool import() noexcept {
    // A second exec of the module (a new interpreter) finds the table filled.
    if (PyArray_API != nullptr) return true;
    return _import_array() >= 0;
}

}  // namespace varnexis_py::numpy
