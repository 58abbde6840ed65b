"""Tree.evaluate: the built-in path over columns (numbers for real
functions, bools for Boolean ones) and the user path through Python
callables, with their refusals in the order they are checked."""
import json

import numpy as np
import pytest

import varnexis._varnexis as vx


def built_in(prims, constants=()):
    return vx.PrimitiveSet._from_json(json.dumps({"types": ["t"], "primitives": [
        {"name": n, "value": v, "args": [0] * a, "returns": 0} for n, v, a in prims], "constants": list(constants),
        "root": 0}))


REAL = built_in([("add", {"Math": "Add"}, 2), ("mul", {"Math": "Mul"}, 2), ("x", {"Math": {"Variable": 0}}, 0),
                 ("y", {"Math": {"Variable": 1}}, 0)], [[0, {"Uniform": {"low": -1, "high": 1}}]])
LOGIC = built_in([("if", {"Logic": "If"}, 3), ("not", {"Logic": "Not"}, 1), ("a", {"Logic": {"Input": 0}}, 0),
                  ("b", {"Logic": {"Input": 1}}, 0), ("c", {"Logic": {"Input": 2}}, 0)])


def test_real_trees_evaluate_on_rows_and_on_one_variable():
    tree = REAL.parse("add(mul(x, y), 0.5)")
    x = np.array([[1.0, 2.0], [3.0, -1.0], [0.0, 7.0]])
    out = tree.evaluate(x)
    assert out.dtype == np.float64 and out.tolist() == [2.5, -2.5, 0.5]
    # Any layout and element type converts; extra columns are not read.
    assert tree.evaluate(np.asfortranarray(np.hstack([x, x]))).tolist() == [2.5, -2.5, 0.5]
    assert tree.evaluate([[1, 2], [3, -1], [0, 7]]).tolist() == [2.5, -2.5, 0.5]
    one = built_in([("mul", {"Math": "Mul"}, 2), ("x", {"Math": {"Variable": 0}}, 0)])
    assert one.parse("mul(x, x)").evaluate([1.0, -2.0, 3.0]).tolist() == [1.0, 4.0, 9.0]


def test_consecutive_evaluations_of_other_sizes_and_shapes_stay_exact():
    # Columns are kept between calls: samples of other lengths, larger trees
    # and a sample too large to keep must not see each other's values.
    small = REAL.parse("add(mul(x, y), 0.5)")
    deep = REAL.parse("mul(add(mul(x, y), add(x, 0.25)), add(mul(y, y), add(x, mul(y, 0.75))))")
    rng = np.random.default_rng(5)
    for rows in (3, 1, 7, 3, 0, 2 ** 20 + 1, 7, 4):
        x = rng.uniform(-1.0, 1.0, (rows, 2))
        a, b = x[:, 0], x[:, 1]
        assert small.evaluate(x).tobytes() == (a * b + 0.5).tobytes()
        assert deep.evaluate(x).tobytes() == ((a * b + (a + 0.25)) * (b * b + (a + b * 0.75))).tobytes()
    # The same values are read once; an x changed in place, or the same values
    # in another shape, are read afresh.
    x = np.arange(8.0).reshape(4, 2)
    assert small.evaluate(x).tolist() == [0.5, 6.5, 20.5, 42.5]
    x[1, 1] = -1.0
    assert small.evaluate(x).tolist() == [0.5, -1.5, 20.5, 42.5]
    assert small.evaluate(x.reshape(2, 4)).tolist() == [0.5, 20.5]
    assert small.evaluate(x.reshape(2, 4).copy()).tolist() == [0.5, 20.5]


def test_boolean_trees_give_bools_and_treat_nonzero_as_true():
    tree = LOGIC.parse("if(a, b, not(c))")
    x = np.array([[0.0, 5.0, 1.0], [np.nan, 0.0, 0.0], [-0.0, 1.0, 0.0]])
    out = tree.evaluate(x)
    assert out.dtype == np.bool_ and out.tolist() == [False, False, True]


@pytest.mark.parametrize("tree, x, message", [
    ("add(x, y)", [1.0, 2.0], "the tree's set has 2 variables, but x has 1 columns"),
    ("x", np.zeros((2, 3, 4)), "x is a 2-D array, a point per row, or a 1-D array of one variable, not of shape [2, 3, 4]"),
    ("x", 3.0, "x is a 2-D array, a point per row, or a 1-D array of one variable, not of shape []"),
])
def test_built_in_refusals(tree, x, message):
    with pytest.raises(ValueError) as info:
        REAL.parse(tree).evaluate(x)
    assert str(info.value) == message


USER = vx.user_primitives(["real"], [("f", [0, 0], 0), ("g", [0], 0), ("u", [], 0), ("v", [], 0)],
                          [(0, json.dumps({"type": "uniform", "low": -1, "high": 1}))], 0)


def test_user_trees_call_their_functions_once_per_node_children_first():
    calls = []

    def f(a, b):
        calls.append(("f", a, b))
        return a - b

    def g(a):
        calls.append(("g", a))
        return 10 * a

    tree = USER.parse("f(g(u), f(v, 0.5))")
    assert tree.evaluate({"u": 1, "v": 2}, {"f": f, "g": g}) == 8.5
    # The later sibling subtree runs first.
    assert calls == [("f", 2, 0.5), ("g", 1), ("f", 10, 1.5)]
    columns = tree.evaluate(np.array([[1.0, 2.0], [3.0, 4.0]]), {"f": f, "g": g})
    assert columns.tolist() == [8.5, 26.5]
    with pytest.raises(ZeroDivisionError):
        tree.evaluate({"u": 1, "v": 2}, {"f": lambda a, b: a / 0, "g": g})


@pytest.mark.parametrize("tree_set, x, functions, message", [
    (USER, {"u": 1, "v": 2}, None, "a tree of your own primitives is evaluated with evaluate(x, functions), "
                                   "functions mapping each function's name to a callable"),
    (REAL, [1.0], {}, "functions are for trees of your own primitives: varnexis evaluates its own, with evaluate(x)"),
    (USER, {"u": 1, "v": 2}, [1], "functions is a mapping of each function's name to a callable"),
    (USER, np.zeros((2, 3)), {}, "the tree's set has 2 terminals, but x has 3 columns"),
    (USER, {"u": 1, "v": 2}, {"f": min}, "functions has no function `g`"),
    (USER, {"u": 1}, {"f": min, "g": abs}, "x has no value for the terminal `v`"),
])
def test_user_path_refusals(tree_set, x, functions, message):
    tree = tree_set.parse("x" if tree_set is REAL else "f(u, v)")
    with pytest.raises(ValueError) as info:
        tree.evaluate(x, functions)
    assert str(info.value) == message


def test_any_python_mapping_serves_as_functions_and_as_x():
    import collections
    import types

    tree = USER.parse("f(u, v)")
    functions = {"f": lambda a, b: a - b, "g": abs}
    for kind in (collections.UserDict, collections.ChainMap, types.MappingProxyType):
        assert tree.evaluate(kind({"u": 3, "v": 1}), kind(functions)) == 2

    class KeysOnly:
        """Indexable by name, but no Mapping: never read as one, nor as an array of keys."""
        def __getitem__(self, name):
            return functions[name]

        def __len__(self):
            return 2

    with pytest.raises(ValueError, match="^functions is a mapping of each function's name to a callable$"):
        tree.evaluate({"u": 3, "v": 1}, KeysOnly())
