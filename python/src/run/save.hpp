// The checkpoint saver of every run: the engine calls it through its
// checkpoint callback, on the engine's thread, detached from the interpreter.
#pragma once

#include <string_view>

#include "checkpoint/file.hpp"
#include "checkpoint/saved.hpp"
#include "error.hpp"
#include "run/context.hpp"

namespace varnexis_py::run {

// Writes the run's settings and the algorithm to `path`, or nothing at all
// while a Python exception is pending: the run is ending with that exception,
// and its last good checkpoint must stay the one on disk.
template <class A>
varnexis::Result<void> save(const Context& context, const A& algorithm, std::string_view path) {
    if (context.fitness.error_pending()) return {};
    const checkpoint::Saved<A> record(context.checkpoints.settings, algorithm);
    return varnexis::checkpoint::save_file(record, path);
}

}  // namespace varnexis_py::run
