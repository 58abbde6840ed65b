"""Runs of tree genomes from Python: the fitness and the callbacks receive
`Tree` objects of the genome's primitive set, a run on a small regression
target improves, checkpoints resume exactly, and the tree-run settings are
refused with their messages in the order they are checked."""
import copy
import json
import math

import numpy as np

import pytest

import varnexis._varnexis as vx

XS = [i / 4 for i in range(-8, 9)]
TARGET = [x * x + x for x in XS]

PRIMITIVES = {
    "types": ["real"],
    "primitives": [
        {"name": "add", "value": {"Math": "Add"}, "args": [0, 0], "returns": 0},
        {"name": "sub", "value": {"Math": "Sub"}, "args": [0, 0], "returns": 0},
        {"name": "mul", "value": {"Math": "Mul"}, "args": [0, 0], "returns": 0},
        {"name": "x", "value": {"Math": {"Variable": 0}}, "args": [], "returns": 0},
    ],
    "constants": [[0, {"Uniform": {"low": -1, "high": 1}}]],
    "root": 0,
}

GENOME = {"type": "gp", "primitives": PRIMITIVES, "max_depth": 6, "max_size": 40,
          "init": {"type": "ramped_half_and_half", "depths": [1, 3]}}


def ga(population=20, seed=7, **extra):
    return {"type": "ga", "population_size": population, "seed": seed, "select": {"type": "tournament", "size": 3},
            "crossover": {"type": "subtree"}, "mutate": {"type": "subtree", "max_depth": 2}, **extra}


def config(algorithm=None, genome=None, generations=8, objectives=("minimize",)):
    return {"genome": genome or copy.deepcopy(GENOME), "algorithm": algorithm or ga(),
            "objectives": list(objectives), "stop": {"generations": generations}}


def value_at(tree, x):
    """The tree's value at x, read from its prefix-ordered nodes."""
    nodes = iter(tree.nodes())

    def walk():
        node = next(nodes)
        if node.kind == "constant":
            return node.value
        if node.kind == "terminal":
            return x
        a, b = walk(), walk()
        return {"add": a + b, "sub": a - b, "mul": a * b}[node.name]

    return walk()


def squared_error(tree):
    return sum((value_at(tree, x) - y) ** 2 for x, y in zip(XS, TARGET))


def test_a_regression_run_hands_trees_to_python_and_improves():
    seen = []

    def fitness(tree):
        seen.append(tree)
        return squared_error(tree)

    firsts = []

    def on_generation(generation, evaluations, seconds, best, genome, snapshot):
        firsts.append(best)
        assert isinstance(genome, vx.Tree)
        trees = snapshot.genomes()
        assert isinstance(trees, tuple) and len(trees) == 20
        assert all(isinstance(t, vx.Tree) for t in trees)
        return True

    result = vx.run(json.dumps(config(generations=15)), fitness, on_generation=on_generation)
    assert all(isinstance(t, vx.Tree) for t in seen)
    best = result["best_genome"]
    assert isinstance(best, vx.Tree)
    assert 1 <= len(best) <= 40 and best.depth <= 6
    assert result["best_fitness"] == pytest.approx(squared_error(best))
    assert result["best_fitness"] <= firsts[0]
    assert result["best_fitness"] < squared_error_of_constant_zero()
    assert str(best) == best.display() and repr(best) == f"Tree({best.display()!r})"


def squared_error_of_constant_zero():
    return sum(y * y for y in TARGET)


def test_batch_and_parallel_fitness_receive_trees():
    batches = []

    def batch(trees):
        batches.append(trees)
        return np.array([squared_error(t) for t in trees]), None

    a = vx.run(json.dumps(config()), batch, batch=True)
    assert all(isinstance(b, tuple) and all(isinstance(t, vx.Tree) for t in b) for b in batches)
    b = vx.run(json.dumps(config()), squared_error, parallel=True)
    c = vx.run(json.dumps(config()), squared_error)
    # The same seed gives the same run whichever way the fitness is called.
    assert a["best_genome"] == b["best_genome"] == c["best_genome"]
    assert a["best_fitness"] == b["best_fitness"] == c["best_fitness"]


def test_tree_objects_show_their_nodes_and_compare_by_value():
    result = vx.run(json.dumps(config(generations=2)), squared_error)
    tree = result["best_genome"]
    again = vx.run(json.dumps(config(generations=2)), squared_error)["best_genome"]
    assert tree is not again and tree == again and hash(tree) == hash(again)
    assert tree != "x" and not (tree == 1)
    with pytest.raises(TypeError):
        tree < again
    nodes = tree.nodes()
    assert len(nodes) == len(tree)
    for node in nodes:
        assert node.kind in ("function", "terminal", "constant")
        assert node.type == "real"
        assert (node.value is None) == (node.kind != "constant")
        assert node.arity == (2 if node.kind == "function" else 0)
    assert repr(nodes[0]).startswith(f"Node(kind='{nodes[0].kind}', name='{nodes[0].name}', arity=")
    assert json.loads(tree._json())["nodes"]
    with pytest.raises(TypeError):
        vx.Tree()
    with pytest.raises(TypeError):
        vx.Node()


def test_initial_genomes_seed_the_population():
    # add(x, mul(x, x)) is the target itself.
    exact = {"nodes": [{"Primitive": 0}, {"Primitive": 3}, {"Primitive": 2}, {"Primitive": 3}, {"Primitive": 3}]}
    result = vx.run(json.dumps(config(ga(initial_genomes=[exact]), generations=1)), squared_error)
    assert result["best_fitness"] == 0
    assert result["best_genome"].display() == "add(x, mul(x, x))"


def test_islands_of_trees_run():
    islands = {"type": "islands", "seed": 5, "islands": [ga(population=8, seed=s) for s in (1, 2)]}
    result = vx.run(json.dumps(config(islands, generations=4)), squared_error)
    assert isinstance(result["best_genome"], vx.Tree)


@pytest.mark.parametrize("algorithm", ["ga", "islands"])
def test_a_resumed_tree_run_ends_exactly_like_an_uninterrupted_one(algorithm, tmp_path):
    chosen = ga() if algorithm == "ga" else {
        "type": "islands", "seed": 5, "interval": 2, "islands": [ga(population=8, seed=s) for s in (1, 2)]}
    whole = config(chosen, generations=10)
    first = copy.deepcopy(whole)
    first["stop"] = {"generations": 5}
    path = str(tmp_path / "trees.ckpt")
    stopped = vx.run(json.dumps(first), squared_error, checkpoint=path, checkpoint_every=2)
    assert stopped["generations"] == 5
    resumed = vx.run(json.dumps(whole), squared_error, resume=path)
    straight = vx.run(json.dumps(whole), squared_error)
    assert resumed["best_genome"] == straight["best_genome"]
    assert resumed["best_fitness"] == straight["best_fitness"]
    assert resumed["evaluations"] == straight["evaluations"]


def with_genome(**changes):
    genome = copy.deepcopy(GENOME)
    genome.update(changes)
    return genome


def primitives_with(**changes):
    p = copy.deepcopy(PRIMITIVES)
    p.update(changes)
    return p


@pytest.mark.parametrize("cfg, message", [
    # The representation first, even when the algorithm is wrong too.
    (config({"type": "de"}, with_genome(max_depth=16777217)), "invalid setting `Gp.max_depth`: "),
    (config({"type": "de"}), "trees run with Ga, Islands of Ga, or Nsga2 of 2 objectives"),
    (config({"type": "nsga3", "reference_directions": [[1, 0], [0, 1]],
             "variation": {"crossover": {"type": "subtree"}, "mutate": {"type": "hoist"}}},
            objectives=("minimize", "minimize")),
     "trees run with Ga, Islands of Ga, or Nsga2 of 2 objectives"),
    (config({"type": "nsga2", "population_size": 10, "variation": {"crossover": {"type": "subtree"},
                                                                   "mutate": {"type": "hoist"}}}),
     "trees run with Nsga2 of 2 objectives, e.g. the error and the size, not 1"),
    (config({"type": "islands", "islands": [ga(), {"type": "de"}]}), "the islands of trees are Ga"),
    (config({"type": "islands", "islands": [ga(crossover={"type": "uniform"})]}),
     "UniformCrossover doesn't work with tree genomes; use vx.gp.SubtreeCrossover, vx.gp.OnePointCrossover or "
     "NoCrossover"),
    (config(ga(), objectives=("minimize", "maximize")),
     "this algorithm optimizes one objective, not 2; use Nsga2, Nsga3, Spea2, Moead or SmsEmoa for several"),
    (config(ga(initial_genomes=[{"nodes": [{"Constant": {"ty": 0, "value": 5.0}}]}])),
     "invalid setting `initial_genomes`: "),
])
def test_tree_run_settings_are_refused_in_order(cfg, message):
    with pytest.raises(ValueError) as info:
        vx.run(json.dumps(cfg), squared_error)
    assert str(info.value).startswith(message), str(info.value)


@pytest.mark.parametrize("crossover, mutate, message", [
    ({"type": "subtree", "internal_rate": 1.5}, {"type": "hoist"},
     "invalid setting `SubtreeCrossover.internal_rate`: must be between 0 and 1, got 1.5"),
    ({"type": "one_point"}, {"type": "subtree", "max_depth": 16777217},
     "invalid setting `SubtreeMutation.max_depth`: must be at most 16777216 (2^24), got 16777217"),
    ({"type": "none"}, {"type": "point"}, "a mutation needs either `rate` (per gene) or `count` (genes)"),
    ({"type": "none"}, {"type": "point", "rate": 0.5, "count": 1},
     "a mutation needs either `rate` (per gene) or `count` (genes)"),
    ({"type": "none"}, {"type": "point", "rate": 0}, "invalid setting `PointMutation.rate`: must be greater than 0 "
                                                      "and at most 1, got 0"),
    ({"type": "none"}, {"type": "point", "count": 0}, "invalid setting `PointMutation.count`: must be at least 1"),
    ({"type": "none"}, {"type": "constant", "sigma": 0},
     "invalid setting `ConstantMutation.sigma`: must be positive and finite, got 0"),
    ({"type": "none"}, {"type": "gaussian", "sigma": 1},
     "GaussianMutation doesn't work with tree genomes; use vx.gp.SubtreeMutation, vx.gp.PointMutation, "
     "vx.gp.HoistMutation, vx.gp.ShrinkMutation, vx.gp.ConstantMutation or vx.gp.Mutations"),
    # Every member is built before the weights are checked.
    ({"type": "none"}, {"type": "mutations", "mutations": [[-1, {"type": "hoist"}],
                                                           [1, {"type": "mutations", "mutations": []}]]},
     "invalid setting `Mutations.mutations`: a mix of single mutations, not of other mixes"),
    ({"type": "none"}, {"type": "mutations", "mutations": []},
     "invalid setting `Mutations.mutations`: the weights must add up to a positive, finite total, got -0"),
    ({"type": "none"}, {"type": "mutations", "mutations": [[0, {"type": "hoist"}], [0, {"type": "shrink"}]]},
     "invalid setting `Mutations.mutations`: the weights must add up to a positive, finite total, got 0"),
    ({"type": "none"}, {"type": "mutations", "mutations": [[-1, {"type": "hoist"}]]},
     "invalid setting `Mutations.mutations`: weights must be finite and at least 0, got -1"),
])
def test_tree_operators_are_refused_with_their_messages(crossover, mutate, message):
    with pytest.raises(ValueError) as info:
        vx.run(json.dumps(config(ga(crossover=crossover, mutate=mutate))), squared_error)
    assert str(info.value) == message


def test_every_tree_operator_runs():
    mix = {"type": "mutations", "mutations": [[1, {"type": "point", "rate": 0.2}], [1, {"type": "hoist"}],
                                              [1, {"type": "shrink"}], [3, {"type": "constant", "sigma": 0.1}]]}
    for crossover in ({"type": "subtree", "internal_rate": 0}, {"type": "one_point"}, {"type": "none"}):
        result = vx.run(json.dumps(config(ga(crossover=crossover, mutate=mix), generations=3)), squared_error)
        assert math.isfinite(result["best_fitness"])


@pytest.mark.parametrize("primitives, message", [
    (primitives_with(root=3), "invalid setting `primitives`: "),
    (primitives_with(types=[]), "invalid setting `primitives`: a set needs 1 to 2^16 types, got 0"),
    (primitives_with(primitives=[{"name": "x", "value": {"Maths": "Add"}, "args": [], "returns": 0}]),
     "unknown variant `Maths`, expected one of `Math`, `Logic`, `User`"),
    (primitives_with(primitives=[{"name": "x", "value": "Math", "args": [], "returns": 0}]),
     "invalid type: unit variant, expected newtype variant"),
    (primitives_with(primitives=[{"name": "x", "value": {"User": 4294967296}, "args": [], "returns": 0}]),
     "invalid value: integer `4294967296`, expected u32"),
    (primitives_with(constants=[[0, {"Choice": []}]]),
     "invalid setting `constants`: the values must be finite, and at least one, got []"),
])
def test_primitive_set_errors_carry_their_messages(primitives, message):
    with pytest.raises(ValueError) as info:
        vx.run(json.dumps(config(genome=with_genome(primitives=primitives))), squared_error)
    assert message in str(info.value), str(info.value)
