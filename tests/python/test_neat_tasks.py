"""The cart-pole tasks from Python: descriptions, the four kinds of policy,
and each method's results and refusals."""
import json

import numpy as np
import pytest

import varnexis._varnexis as vx

CART = '{"type": "cart_pole"}'


def double(velocities):
    return json.dumps({"type": "double_pole", "velocities": velocities})


def test_observations_and_constants():
    assert vx.Task(CART).observations == 4
    assert vx.Task(double(False)).observations == 3
    assert vx.Task(double(True)).observations == 6
    assert vx.Task(json.dumps(["double_pole", True])).observations == 6
    assert (vx.SUCCESS_STEPS, vx.DAMPING_STEPS, vx.GENERALIZATION_THRESHOLD) == (100000, 1000, 200)


@pytest.mark.parametrize("description,piece", [
    ('{"type": "double_pole"}', "missing field `velocities`"),
    ('{"type": "cart_pole", "velocities": true}', "unknown field `velocities`, there are no fields"),
    ('{"type": "triple_pole"}', "unknown variant `triple_pole`, expected `cart_pole` or `double_pole`"),
    ('{"type": "double_pole", "velocities": 1}', "invalid type"),
])
def test_description_errors(description, piece):
    with pytest.raises(ValueError) as info:
        vx.Task(description)
    assert str(info.value).startswith("invalid task `") and piece in str(info.value)


def test_callable_policy_episode_and_run():
    calls = []

    def push_right(observation, action):
        calls.append(observation.shape)
        action[0] = 1.0

    task = vx.Task(CART)
    rows = task.episode(push_right, 10_000)
    assert rows.shape[1] == 4 and 0 < rows.shape[0] < 10_000
    # The last row is the failing step's state: outside the track or the angle.
    assert abs(rows[-1, 0]) > 2.4 or abs(rows[-1, 2]) > 0.2
    assert task.run(push_right, 10_000) == rows.shape[0] - 1
    assert calls[0] == (4,)
    assert task.episode(push_right, 0).shape == (0, 4)
    assert vx.Task(double(True)).episode(push_right, 0).shape == (0, 6)


def test_a_raising_callable_is_called_once_and_its_error_raised():
    calls = []

    def broken(observation, action):
        calls.append(1)
        raise KeyError("boom")

    with pytest.raises(KeyError):
        vx.Task(double(False)).generalization(broken)
    assert len(calls) == 1


def test_native_policies_match_the_callable_with_the_same_network():
    mlp = vx.Network(json.dumps({"type": "mlp", "layers": [4, 1], "activation": "identity",
                                 "output_activation": "tanh", "bias": True}))
    weights = np.array([0.1, 0.5, 2.0, 0.3, 0.0])
    task = vx.Task(CART)

    def same(observation, action):
        action[:] = mlp.forward(weights, observation[None, :])[0]

    steps = task.run(same, 500)
    assert task.run(mlp.policy(weights), 500) == steps
    neat = vx.NeatNetwork.fully_connected(4, 1, [0.1, 0.5, 2.0, 0.3, 0.0]).feed_forward()
    assert isinstance(task.run(neat, 500), int)
    assert isinstance(task.run(neat.policy(scale=2.0, offset=-1.0), 500), int)
    assert task.solved(mlp.policy(np.zeros(5))) in (True, False)


def test_refusals():
    task = vx.Task(CART)
    with pytest.raises(ValueError, match="^generalization is DoublePole's, not CartPole's$"):
        task.generalization(3)
    with pytest.raises(ValueError, match="^damping_fitness is DoublePole's, not CartPole's$"):
        task.damping_fitness(None)
    with pytest.raises(TypeError, match="^a policy is a network's policy, .* not 3$"):
        task.run(3, 10)
    mlp3 = vx.Network(json.dumps({"type": "mlp", "layers": [3, 1], "activation": "tanh",
                                  "output_activation": "tanh", "bias": True}))
    with pytest.raises(ValueError) as info:
        vx.Task(double(True)).run(mlp3.policy(np.zeros(4)), 10)
    assert str(info.value) == "DoublePole needs a network of 6 inputs and 1 output, not 3 inputs and 1 outputs"
    with pytest.raises(OverflowError):
        task.run(lambda o, a: None, 2 ** 32)
    with pytest.raises(TypeError):
        vx.Task(3)


def test_a_callable_that_writes_nothing_acts_with_zero():
    def zero(observation, action):
        action[0] = 0.0

    task = vx.Task(CART)
    assert np.array_equal(task.episode(lambda o, a: None, 50), task.episode(zero, 50))
