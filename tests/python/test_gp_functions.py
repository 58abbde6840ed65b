"""The module functions over a tree representation's description: checking
it, parsing and validating trees against its limits, and random trees."""
import copy
import json

import pytest

import varnexis._varnexis as vx

PRIMITIVES = {
    "types": ["real"],
    "primitives": [
        {"name": "add", "value": {"Math": "Add"}, "args": [0, 0], "returns": 0},
        {"name": "neg", "value": {"Math": "Neg"}, "args": [0], "returns": 0},
        {"name": "x", "value": {"Math": {"Variable": 0}}, "args": [], "returns": 0},
        {"name": "y", "value": {"Math": {"Variable": 1}}, "args": [], "returns": 0},
    ],
    "constants": [],
    "root": 0,
}
GP = {"type": "gp", "primitives": PRIMITIVES, "max_depth": 3, "max_size": 7,
      "init": {"type": "ramped_half_and_half", "depths": [1, 3]}}


def description(**changes):
    d = copy.deepcopy(GP)
    d.update(changes)
    return json.dumps(d)


def test_gp_check_accepts_a_valid_description_and_names_a_wrong_setting():
    assert vx.gp_check(description()) is None
    with pytest.raises(ValueError, match="^invalid setting `Gp.max_depth`: "):
        vx.gp_check(description(max_depth=16777217))
    with pytest.raises(ValueError, match="^not a Gp$"):
        vx.gp_check(json.dumps({"type": "real", "bounds": [[0, 1]]}))
    with pytest.raises(ValueError, match="^invalid setting `genome`: "):
        vx.gp_check("not json")


def test_gp_parse_holds_the_text_to_the_limits():
    tree = vx.gp_parse(description(), "add(x, neg(y))")
    assert tree.display() == "add(x, neg(y))" and tree.depth == 2
    deep = "neg(neg(neg(neg(x))))"
    assert vx.PrimitiveSet._from_json(json.dumps(PRIMITIVES)).parse(deep).depth == 4
    with pytest.raises(ValueError):
        vx.gp_parse(description(), deep)
    with pytest.raises(ValueError):
        vx.gp_parse(description(max_depth=5), "add(add(x, y), add(x, add(y, y)))")
    with pytest.raises(ValueError):
        vx.gp_parse(description(), "add(x")


def test_gp_validate_compares_sets_by_value_then_the_limits():
    tree = vx.gp_parse(description(), "add(x, y)")
    assert vx.gp_validate(description(), tree) is None
    bigger = copy.deepcopy(PRIMITIVES)
    bigger["primitives"].append({"name": "z", "value": {"Math": {"Variable": 2}}, "args": [], "returns": 0})
    other = vx.PrimitiveSet._from_json(json.dumps(bigger)).parse("add(x, y)")
    with pytest.raises(ValueError, match="^the tree is of another primitive set than the Gp's$"):
        vx.gp_validate(description(), other)
    deep = vx.gp_parse(description(max_depth=6, max_size=20), "neg(neg(neg(neg(x))))")
    with pytest.raises(ValueError):
        vx.gp_validate(description(), deep)
    with pytest.raises(TypeError) as info:
        vx.gp_validate(description(), "add(x, y)")
    assert "while processing 'tree'" in info.value.__notes__


def test_random_trees_repeat_with_their_seed():
    a = vx.gp_random_genome(description(), 11)
    assert a == vx.gp_random_genome(description(), 11)
    assert vx.gp_validate(description(), a) is None
    assert len({vx.gp_random_genome(description(), s).display() for s in range(20)}) > 1
    with pytest.raises(OverflowError) as info:
        vx.gp_random_genome(description(), -1)
    assert "while processing 'seed'" in info.value.__notes__


def test_ramped_half_and_half_gives_distinct_trees_of_one_set():
    trees = vx.gp_ramped_half_and_half(description(), 12, 3)
    assert isinstance(trees, list) and len(trees) == 12
    assert len({t.display() for t in trees}) == 12
    assert all(t.primitives == trees[0].primitives for t in trees)
    assert [t.display() for t in trees] == [t.display() for t in vx.gp_ramped_half_and_half(description(), 12, 3)]
    assert vx.gp_ramped_half_and_half(description(), 0, 3) == []
    with pytest.raises(ValueError, match=r"^invalid setting `count`: must be at most 16777216 \(2\^24\), got 16777217$"):
        vx.gp_ramped_half_and_half(description(), 16777217, 3)
