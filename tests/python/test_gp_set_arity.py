"""A built-in operation given another number of arguments than it takes is
refused wherever a primitive set is read, so no tree of such a set is ever
evaluated; the user's own functions take what their primitive declares."""
import json
import pickle
import subprocess
import sys
import textwrap

import pytest

import varnexis._varnexis as vx

LEAF = {"Math": {"Math": {"Variable": 0}}, "Logic": {"Logic": {"Input": 0}}, "User": {"User": 1}}


def set_with(value, args):
    """One type, the primitive `f` of `value` with `args` arguments, and a terminal of its family."""
    family = next(iter(value))
    return {"types": ["t"], "primitives": [
        {"name": "f", "value": value, "args": [0] * args, "returns": 0},
        {"name": "a", "value": LEAF[family], "args": [], "returns": 0}], "constants": [], "root": 0}


# (operation, arguments given, its name, the arguments it takes)
WRONG = [
    ({"Logic": "If"}, 0, "If", 3),
    ({"Logic": "If"}, 4, "If", 3),
    ({"Logic": "Not"}, 2, "Not", 1),
    ({"Logic": {"Input": 0}}, 1, "Input", 0),
    ({"Math": "Sin"}, 0, "Sin", 1),
    ({"Math": "Sin"}, 2, "Sin", 1),
    ({"Math": "Add"}, 1, "Add", 2),
    ({"Math": "ProtectedDiv"}, 3, "ProtectedDiv", 2),
    ({"Math": {"Variable": 0}}, 1, "Variable", 0),
]


def refusal(given, name, takes):
    noun = "argument" if given == 1 else "arguments"
    return f"invalid setting `primitives`: `f` has {given} {noun}, but its operation {name} takes {takes}"


class Pickled:
    """Unpickles by calling `reader` with `args`, as a stored set or tree does."""

    def __init__(self, reader, *args):
        self.reader, self.args = reader, args

    def __reduce__(self):
        return self.reader, self.args


def gp(primitives):
    return json.dumps({"type": "gp", "primitives": primitives, "max_depth": 4, "max_size": 20,
                       "init": {"type": "ramped_half_and_half", "depths": [1, 2]}})


def run(primitives):
    config = {"genome": json.loads(gp(primitives)), "objectives": ["minimize"], "stop": {"generations": 1},
              "algorithm": {"type": "ga", "population_size": 4, "seed": 1, "select": {"type": "tournament", "size": 2},
                            "crossover": {"type": "subtree"}, "mutate": {"type": "subtree", "max_depth": 2}}}
    return vx.run(json.dumps(config), lambda tree: 0.0)


READERS = {
    "json": lambda p: vx.PrimitiveSet._from_json(json.dumps(p)),
    "pickled set": lambda p: pickle.loads(pickle.dumps(Pickled(vx.PrimitiveSet._from_json, json.dumps(p)))),
    "pickled tree": lambda p: pickle.loads(
        pickle.dumps(Pickled(vx.Tree._from_json, json.dumps(p), json.dumps({"nodes": [{"Primitive": 1}]})))),
    "gp description": lambda p: vx.gp_check(gp(p)),
    "gp random tree": lambda p: vx.gp_random_genome(gp(p), 3),
    "run": run,
}


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("value, given, name, takes", WRONG)
def test_every_reader_refuses_a_wrong_count_of_arguments(reader, value, given, name, takes):
    with pytest.raises(ValueError) as info:
        READERS[reader](set_with(value, given))
    assert refusal(given, name, takes) in str(info.value)
    if reader == "json":
        # Displayed like the set's other refusals, without a reading position.
        assert str(info.value) == "invalid primitive set: " + refusal(given, name, takes)


def test_the_first_fault_in_check_order_is_reported():
    # An unknown type is found before the count of arguments, the count before the name.
    p = set_with({"Logic": "If"}, 0)
    p["primitives"][0]["returns"] = 4
    with pytest.raises(ValueError, match="`f` has the type Type\\(4\\), which isn't a type of the set$"):
        READERS["json"](p)
    p = set_with({"Logic": "If"}, 0)
    p["primitives"][0]["name"] = "1"
    with pytest.raises(ValueError, match="`1` has 0 arguments, but its operation If takes 3$"):
        READERS["json"](p)


@pytest.mark.parametrize("given", [0, 1, 5])
def test_user_functions_take_what_they_declare(given):
    s = READERS["json"](set_with({"User": 0}, given))
    assert (s.functions, s.terminals) == ((["f"], ["a"]) if given else ([], ["f", "a"]))


# Before sets were checked these evaluations read past the argument list
# (a segmentation fault) or stopped the process on an internal error.
CHILD = """
import json, sys
import numpy as np
import varnexis._varnexis as vx
try:
    s = vx.PrimitiveSet._from_json(sys.argv[1])
    s.parse(sys.argv[2]).evaluate(np.ones((2, 1)))
except ValueError as e:
    print(e)
"""


@pytest.mark.parametrize("value, given, name, takes, text", [
    ({"Logic": "If"}, 0, "If", 3, "f"),
    ({"Logic": "And"}, 1, "And", 2, "f(a)"),
    ({"Math": "Sin"}, 0, "Sin", 1, "f"),
    ({"Math": "Mul"}, 1, "Mul", 2, "f(a)"),
])
def test_a_set_that_once_crashed_evaluation_is_refused(value, given, name, takes, text):
    child = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD), json.dumps(set_with(value, given)), text],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "invalid primitive set: " + refusal(given, name, takes)
