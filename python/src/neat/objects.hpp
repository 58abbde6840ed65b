// NEAT networks as Python objects: the immutable Network class with its gene
// views, the compiled evaluators, and the network genome's crossing of the
// Python boundary for runs (one object per genome, a tuple per generation,
// the kept genomes of a snapshot).
#pragma once

#include "numpy.hpp"

#include <span>

#include "neat/network.hpp"
#include "networks/networks.hpp"
#include "py.hpp"

namespace varnexis_py::neat {

using varnexis::neat::network::Network;

// New references to the classes, made once per process; null with the
// exception set.
PyObject* network_type();
PyObject* node_gene_type();
PyObject* connection_gene_type();
PyObject* feed_forward_type();
PyObject* recurrent_type();

extern PyMethodDef neat_network_method;

// Whether `object` is a FeedForward or Recurrent evaluator.
bool is_evaluator(PyObject* object);
// A driver over a copy of the evaluator, scale 1 and offset 0; null with
// RuntimeError set while the evaluator is in exclusive use.
bool evaluator_driver(PyObject* object, networks::NeatDriver& out);

// A new network object holding a copy; null with the exception set. Attached.
py::Ref network_object(const Network& network);
// A tuple of new network objects, copies in order.
py::Ref network_tuple(std::span<const Network* const> networks);

}  // namespace varnexis_py::neat
