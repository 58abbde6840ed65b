"""The balance fitness: real genomes as the weights of a fixed network that
balances a cart-pole task, in runs and through balance_evaluate."""
import json

import numpy as np
import pytest

import varnexis._varnexis as vx

MLP = {"type": "mlp", "layers": [4, 1], "activation": "tanh", "output_activation": "tanh", "bias": True}
BALANCE = {"type": "balance", "task": {"type": "cart_pole"}, "network": MLP, "fitness": "steps", "steps": 500}


def text(**change):
    return json.dumps({**BALANCE, **change})


def run_config(genes=5, objectives=("maximize",), genome="real"):
    return json.dumps({"genome": {"type": genome, "bounds": [[-2, 2]] * genes} if genome == "real"
                       else {"type": "binary", "length": genes},
                       "algorithm": {"type": "de", "population_size": 10, "seed": 3},
                       "objectives": list(objectives), "stop": {"generations": 3}})


def test_balance_evaluate_matches_the_task():
    genomes = np.array([[0.1, 0.5, 2.0, 0.3, 0.0], [0.0] * 5])
    values = vx.balance_evaluate(text(), genomes)
    task, network = vx.Task('{"type": "cart_pole"}'), vx.Network(json.dumps(MLP))
    assert list(values) == [float(task.run(network.policy(g), 500)) for g in genomes]
    assert list(vx.balance_evaluate(text(steps=0), genomes)) == [0.0, 0.0]
    assert vx.balance_evaluate(text(), np.zeros((0, 5))).shape == (0,)
    with pytest.raises(ValueError, match="^the network has 5 weights, but the genomes have 6 genes$"):
        vx.balance_evaluate(text(), np.zeros((0, 6)))


@pytest.mark.parametrize("description,piece", [
    (json.dumps({k: v for k, v in BALANCE.items() if k != "steps"}), "missing field `steps`"),
    (text(fitness="length"), "unknown variant `length`"),
    (text(fitness="damping"), "the damping fitness is DoublePole's, not CartPole's"),
    (text(task={"type": "double_pole", "velocities": False}),
     "DoublePole needs a network of 3 inputs and 1 output, not 4 inputs and 1 outputs"),
])
def test_description_errors(description, piece):
    with pytest.raises(ValueError) as info:
        vx.balance_evaluate(description, np.zeros((1, 5)))
    assert piece in str(info.value)


def test_a_run_scores_genomes_natively():
    def fitness(x):
        raise AssertionError("not called")

    result = vx.run(run_config(), fitness, problem=text())
    assert 0 <= result["best_fitness"] <= 500
    assert result["best_fitness"] == vx.balance_evaluate(text(), result["best_genome"][None, :])[0]


@pytest.mark.parametrize("config,message", [
    (run_config(objectives=("maximize", "maximize")), "Balance has one objective: use a single-objective algorithm"),
    (run_config(objectives=("minimize",)), 'Balance maximizes its fitness: pass objective="maximize" (the default)'),
    (run_config(genome="binary"), "Balance needs a Real genome of 5 genes, the network's weights"),
    (run_config(genes=4), "the network has 5 weights, but the genome has 4 genes"),
])
def test_run_checks(config, message):
    with pytest.raises(ValueError) as info:
        vx.run(config, lambda x: 0.0, problem=text())
    assert str(info.value) == message


def test_other_problems_are_read_as_test_problems():
    with pytest.raises(ValueError, match="^Sphere minimizes its objective"):
        vx.run(run_config(), lambda x: 0.0, problem='{"type": "sphere", "dimensions": 5}')
