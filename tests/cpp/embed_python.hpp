// The interpreter that the C++ tests embed, started as the interpreter the
// module is built for would start: with the executable's own prefix, so a
// virtual environment's packages (numpy among them) are found.
#pragma once

#ifdef VARNEXIS_EMBED_PYTHON

namespace varnexis_test {

// Initialises the interpreter, with or without its signal handlers; exits the
// process with the interpreter's message if it cannot start.
void initialize_python(bool signal_handlers);

// Starts the shared interpreter once per process (with the SIGINT handler, as a
// real interpreter has), imports numpy's C API and leaves the main thread
// detached, as a run leaves it. Aborts if numpy cannot be imported.
void start_python();

}  // namespace varnexis_test

#endif  // VARNEXIS_EMBED_PYTHON
