"""Fixed-topology networks from their JSON descriptions, and the policies made
from them and from compiled NEAT networks."""
import json

import numpy as np
import pytest

import varnexis._varnexis as vx

MLP = {"type": "mlp", "layers": [4, 8, 1], "activation": "tanh", "output_activation": "identity", "bias": True}
ELMAN = {"type": "elman", "inputs": 2, "hidden": 3, "outputs": 1, "activation": "tanh",
         "output_activation": "identity", "bias": True}


def network(description):
    return vx.Network(json.dumps(description))


def test_counts_of_both_kinds():
    mlp = network(MLP)
    assert (mlp.inputs, mlp.outputs, mlp.parameters) == (4, 1, 49)
    assert network({**MLP, "bias": False}).parameters == 40
    assert network(ELMAN).parameters == 22
    # The array form gives the fields in declaration order.
    assert vx.Network(json.dumps(["mlp", [4, 8, 1], "tanh", "identity", True])).parameters == 49


@pytest.mark.parametrize("description,pieces", [
    ({k: v for k, v in MLP.items() if k != "type"}, ["invalid network `", "missing field `type`"]),
    ({**MLP, "type": "cnn"}, ["unknown variant `cnn`", "`mlp`", "`elman`"]),
    ({**MLP, "depth": 3}, ["unknown field `depth`"]),
    ({k: v for k, v in MLP.items() if k != "bias"}, ["missing field `bias`"]),
    ({**MLP, "bias": "yes"}, ["invalid type"]),
    ({**MLP, "activation": "softmax"}, ["unknown variant `softmax`", "`steep_sigmoid`"]),
    ({**MLP, "layers": [3]}, ["invalid setting `layers`"]),
    ({**ELMAN, "hidden": 0}, ["invalid setting `hidden`"]),
])
def test_description_errors(description, pieces):
    with pytest.raises(ValueError) as info:
        network(description)
    for piece in pieces:
        assert piece in str(info.value)


def test_description_must_be_text():
    with pytest.raises(TypeError):
        vx.Network(3)


def test_forward_rows_and_errors():
    mlp = network(MLP)
    weights = np.linspace(-1.0, 1.0, 49)
    x = np.arange(12.0).reshape(3, 4) / 10
    out = mlp.forward(weights, x)
    assert out.shape == (3, 1)
    # Rows of a perceptron are independent.
    assert np.array_equal(mlp.forward(weights, x[1:2]), out[1:2])
    assert mlp.forward(weights, np.zeros((0, 4))).shape == (0, 1)
    with pytest.raises(ValueError, match="^the network has 4 inputs, but the rows have 3 values$"):
        mlp.forward(weights[:3], np.zeros((5, 3)))
    with pytest.raises(ValueError, match="^the network has 49 weights, not 48$"):
        mlp.forward(weights[:48], np.zeros((0, 4)))
    with pytest.raises(TypeError):
        mlp.forward(list(weights), x)
    with pytest.raises(TypeError):
        mlp.forward(weights, x[0])


def test_elman_rows_are_one_sequence():
    elman = network(ELMAN)
    weights = np.linspace(-0.5, 0.7, 22)
    rows = np.ones((3, 2))
    out = elman.forward(weights, rows)
    assert len({float(v) for v in out[:, 0]}) > 1
    assert np.array_equal(elman.forward(weights, rows), out)


def test_policies():
    mlp = network(MLP)
    with pytest.raises(ValueError, match="^the network has 49 weights, not 48$"):
        mlp.policy(np.zeros(48))
    p = mlp.policy(np.zeros(49))
    assert repr(p) == "<policy of an Mlp of 49 weights>" and (p.inputs, p.outputs) == (4, 1)
    with pytest.raises(TypeError):
        vx.Policy()

    ff = vx.NeatNetwork.fully_connected(2, 1, [0.0, 0.0, 0.0]).feed_forward()
    q = ff.policy(scale=2.0, offset=-1.0)
    assert repr(q) == "<policy of a feed-forward NEAT network, actions 2 \u00d7 output + -1>"
    assert (q.inputs, q.outputs) == (2, 1)
    rec = vx.NeatNetwork.fully_connected(2, 1, [0.0, 0.0, 0.0]).recurrent()
    assert repr(rec.policy()) == "<policy of a recurrent NEAT network, actions 1 \u00d7 output + 0>"
    with pytest.raises(ValueError) as info:
        ff.policy(scale=float("nan"))
    assert str(info.value) == "scale and offset are finite numbers, not NaN and 0"
    with pytest.raises(TypeError) as info:
        ff.policy(offset="x")
    assert "while processing 'offset'" in info.value.__notes__
    with pytest.raises(TypeError):
        ff.policy(2.0)
