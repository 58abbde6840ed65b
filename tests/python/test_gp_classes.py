"""The tree classes: PrimitiveSet (views, parse, JSON, pickling, hash and
equality, repr), user_primitives with its refusals, and Tree and Node."""
import json
import pickle
import subprocess
import sys

import pytest

import varnexis._varnexis as vx

REGRESSION = json.dumps({
    "types": ["real"],
    "primitives": [
        {"name": "add", "value": {"Math": "Add"}, "args": [0, 0], "returns": 0},
        {"name": "mul", "value": {"Math": "Mul"}, "args": [0, 0], "returns": 0},
        {"name": "x", "value": {"Math": {"Variable": 0}}, "args": [], "returns": 0},
    ],
    "constants": [[0, {"Uniform": {"low": -1, "high": 1}}]],
    "root": 0,
})


def regression():
    return vx.PrimitiveSet._from_json(REGRESSION)


def user():
    return vx.user_primitives(["real"], [("add", [0, 0], 0), ("x", [], 0)], [], 0)


def test_a_user_set_shows_its_parts():
    s = user()
    assert s.functions == ["add"] and s.terminals == ["x"] and s.types == ["real"]
    assert s.root_type == "real" and s.constants is None
    assert repr(s) == str(s) == "PrimitiveSet(types=[real], functions=[add], terminals=[x])"
    typed = vx.user_primitives(["real", "bool"], [("gt", [0, 0], 1), ("choose", [1, 0, 0], 0), ("x", [], 0),
                                                  ("y", [], 1)], [], 0)
    assert repr(typed) == "PrimitiveSet(types=[real, bool], functions=[gt, choose], terminals=[x, y])"


def test_a_built_in_set_shows_no_types_and_its_root_constants():
    assert repr(regression()) == "PrimitiveSet(functions=[add, mul], terminals=[x], constants=Constants.uniform(-1.0, 1.0))"


@pytest.mark.parametrize("description, text", [
    ({"type": "choice", "values": [0.5, 2.0]}, "Constants.choice([0.5, 2.0])"),
    ({"type": "integers", "low": -5, "high": 5}, "Constants.integers(-5, 5)"),
    ({"type": "uniform", "low": 0, "high": 1e16}, "Constants.uniform(0.0, 1e16)"),
    (["normal", 0, 1], "Constants.normal(0.0, 1.0)"),
])
def test_constants_descriptions_read_and_show(description, text):
    s = vx.user_primitives(["real"], [("x", [], 0)], [(0, json.dumps(description))], 0)
    assert s.constants == text


@pytest.mark.parametrize("description, message", [
    ({"type": "uniform", "low": 1, "high": 0},
     "invalid setting `constants`: the range must be non-empty and finite, got 1.0..=0.0"),
    ({"type": "integers", "low": 0, "high": 9007199254740993},
     "invalid setting `constants`: the range must be non-empty and within ±2^53, got 0..=9007199254740993"),
    ({"type": "choice", "values": []}, "invalid setting `constants`: the values must be finite, and at least one, got []"),
    ({"type": "normal", "mean": 0, "deviation": 0},
     "invalid setting `constants`: the mean must be finite and the deviation positive and finite, got 0 and 0"),
    ({"type": "uniform", "low": 0, "high": 1, "step": 1},
     "invalid setting `constants`: unknown field `step`, expected `low` or `high`"),
    ({"type": "uniform", "low": 0}, "invalid setting `constants`: missing field `high`"),
    ({"low": 0, "high": 1}, "invalid setting `constants`: missing field `type`"),
    ({"type": "gaussian", "mean": 0}, "invalid setting `constants`: unknown variant `gaussian`, expected one of "),
])
def test_constants_descriptions_are_refused(description, message):
    with pytest.raises(ValueError) as info:
        vx.user_primitives(["real"], [("x", [], 0)], [(0, json.dumps(description))], 0)
    assert str(info.value).startswith(message), str(info.value)


@pytest.mark.parametrize("args, error, message, note", [
    ((["real"], [("x", [], 1)], [], 0), ValueError, "invalid setting `primitives`: no type 1", None),
    ((["real", "b"], [("x", [], 0)], [], 3), ValueError, "invalid setting `primitives`: no type 3", None),
    (("real", [("x", [], 0)], [], 0), TypeError, None, "while processing 'types'"),
    ((["real"], [("x", [])], [], 0), ValueError, "expected tuple of length 3, but got tuple of length 2",
     "while processing 'functions'"),
    ((["real"], [["x", [], 0]], [], 0), TypeError, None, "while processing 'functions'"),
    ((["real"], [("x", [], 0), ("x", [], 0)], [], 0), ValueError, "invalid setting `primitives`: ", None),
])
def test_user_primitives_refusals(args, error, message, note):
    with pytest.raises(error) as info:
        vx.user_primitives(*args)
    if message:
        assert str(info.value).startswith(message), str(info.value)
    if note:
        assert note in getattr(info.value, "__notes__", [])


def test_sets_compare_by_value_and_pickle_through_json():
    s = regression()
    again = vx.PrimitiveSet._from_json(s._json())
    assert again == s and again is not s and hash(again) == hash(s)
    assert pickle.loads(pickle.dumps(s)) == s
    assert s != 1 and not (s == 1)
    with pytest.raises(TypeError):
        s < s
    # The hash reads only the names.
    other = vx.user_primitives(["real"], [("add", [0, 0], 0), ("mul", [0, 0], 0), ("x", [], 0)], [], 0)
    assert hash(other) == hash(s) and other != s
    assert hash(s) != -1
    code = f"import varnexis._varnexis as vx; print(hash(vx.PrimitiveSet._from_json({REGRESSION!r})))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert int(out) == hash(s)
    with pytest.raises(ValueError, match="^invalid primitive set: "):
        vx.PrimitiveSet._from_json("{")
    with pytest.raises(TypeError):
        vx.PrimitiveSet()


def test_trees_parse_show_and_round_trip():
    s = regression()
    tree = s.parse("add(x, 0.5)")
    assert str(tree) == tree.display() == "add(x, 0.5)" and repr(tree) == "Tree('add(x, 0.5)')"
    assert len(tree) == 3 and tree.depth == 1
    assert tree.primitives == s and tree.primitives is not tree.primitives
    nodes = tree.nodes()
    assert [n.kind for n in nodes] == ["function", "terminal", "constant"]
    assert [n.name for n in nodes] == ["add", "x", "0.5"]
    assert [n.arity for n in nodes] == [2, 0, 0]
    assert [n.value for n in nodes] == [None, None, 0.5]
    assert repr(nodes[0]) == "Node(kind='function', name='add', arity=2, type='real')"
    single = s.parse("x")
    assert len(single) == 1 and single.depth == 0 and repr(single) == "Tree('x')"
    for text in ["mul(add(x, x), -0.25)", "x", "add(mul(x, x), add(x, 1e-5))"]:
        t = s.parse(text)
        assert str(s.parse(str(t))) == str(t)
        back = vx.Tree._from_json(s._json(), t._json())
        assert back == t and hash(back) == hash(t)
        loaded = pickle.loads(pickle.dumps(t))
        assert loaded == t and loaded.primitives == t.primitives
    with pytest.raises(ValueError):
        s.parse("add(x")


def test_tree_equality_needs_equal_sets_but_the_hash_reads_only_nodes():
    a = regression().parse("add(x, x)")
    b = regression().parse("add(x, x)")
    assert a == b and hash(a) == hash(b)
    other = vx.user_primitives(["real"], [("add", [0, 0], 0), ("mul", [0, 0], 0), ("x", [], 0)], [], 0)
    c = other.parse("add(x, x)")
    assert c != a and hash(c) == hash(a)
    assert a != "add(x, x)"
    with pytest.raises(TypeError):
        a < b


@pytest.mark.parametrize("tree, message", [
    ('{"nodes":[{"Primitive":7}]}', None),
    ('{"nodes":[{"Constant":{"ty":3,"value":0.5}}]}', None),
    ('{"nodes":[{"Primitive":2}', "invalid tree: "),
])
def test_tree_from_json_refusals(tree, message):
    with pytest.raises(ValueError) as info:
        vx.Tree._from_json(REGRESSION, tree)
    if message:
        assert str(info.value).startswith(message)


def with_primitive(value=None, constants=(), root=0):
    p = json.loads(REGRESSION)
    if value is not None:
        p["primitives"][0]["value"] = value
    p["constants"] = list(constants) if constants != () else p["constants"]
    p["root"] = root
    return json.dumps(p)


POSITIONED = r" at line \d+ column \d+$"


@pytest.mark.parametrize("text, positioned, start", [
    (with_primitive({"Gauss": "Add"}), True, "invalid primitive set: unknown variant `Gauss`"),
    (with_primitive({"Logic": {"And": 1}}), True, "invalid primitive set: invalid type: "),
    (with_primitive(constants=[[0, {"Uniform": 1}]]), True,
     "invalid primitive set: invalid type: integer `1`, expected struct variant Raw::Uniform"),
    (with_primitive(constants=[[0, {"Normal": {"mean": 0}}]]), True,
     "invalid primitive set: missing field `deviation`"),
    (with_primitive(constants=[[0, {"Uniform": {"low": 1, "high": 0}}]]), True,
     "invalid primitive set: invalid setting `constants`: the range must be non-empty and finite, got 1.0..=0.0"),
    # The set's own refusal is not a reading error.
    (with_primitive(root=3), False, "invalid primitive set: invalid setting `primitives`: "),
])
def test_reading_errors_of_sets_carry_their_position(text, positioned, start):
    import re
    with pytest.raises(ValueError) as info:
        vx.PrimitiveSet._from_json(text)
    message = str(info.value)
    assert message.startswith(start), message
    assert bool(re.search(POSITIONED, message)) == positioned, message


def test_unit_variants_read_as_objects_with_null():
    s = vx.PrimitiveSet._from_json(with_primitive({"Logic": {"And": None}}))
    assert json.loads(s._json())["primitives"][0]["value"] == {"Logic": "And"}
    assert vx.PrimitiveSet._from_json(with_primitive({"Math": {"Add": None}})) == regression()


def test_reading_errors_of_trees_and_constants_carry_their_position():
    with pytest.raises(ValueError, match=r"^invalid tree: missing field `nodes`" + POSITIONED):
        vx.Tree._from_json(REGRESSION, "{}")
    with pytest.raises(ValueError, match=r"^invalid setting `constants`: unknown variant `gaussian`, expected one of "
                                         r"`uniform`, `integers`, `choice`, `normal`" + POSITIONED):
        vx.regression_primitives(["add"], ["x"], '{"type": "gaussian", "mean": 0}')
    for text, field in [('{"type": "uniform", "low": 0, "high": 1, "step": 1}', "unknown field `step`"),
                        ('{"type": "uniform", "low": 0}', "missing field `high`"),
                        ('{"low": 0, "high": 1}', "missing field `type`")]:
        with pytest.raises(ValueError, match=f"^invalid setting `constants`: {field}.*" + POSITIONED):
            vx.regression_primitives(["add"], ["x"], text)
    with pytest.raises(ValueError, match=r"^invalid setting `genome`: unknown variant `Gauss`.*" + POSITIONED):
        vx.gp_check(json.dumps({"type": "gp", "primitives": json.loads(with_primitive({"Gauss": "Add"})),
                                "max_depth": 4, "max_size": 20, "init": {"type": "grow", "depths": [1, 2]}}))
