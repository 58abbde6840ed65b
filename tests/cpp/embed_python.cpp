#ifdef VARNEXIS_EMBED_PYTHON

#include "numpy.hpp"

#include "embed_python.hpp"

#include <cstdlib>

namespace varnexis_test {

void initialize_python(bool signal_handlers) {
    // The path of the chosen interpreter's executable, as the build found it
    // (a virtual environment's, not the installation it was made from): from
    // it the interpreter finds pyvenv.cfg and so its prefix and site-packages.
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = signal_handlers ? 1 : 0;
    PyStatus status = PyConfig_SetBytesString(&config, &config.program_name, VARNEXIS_TEST_PYTHON);
    if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) Py_ExitStatusException(status);
}

void start_python() {
    static const bool started = [] {
        initialize_python(true);
        if (!varnexis_py::numpy::import()) {
            PyErr_Print();
            std::abort();
        }
        PyEval_SaveThread();
        return true;
    }();
    (void)started;
}

}  // namespace varnexis_test

#endif  // VARNEXIS_EMBED_PYTHON
