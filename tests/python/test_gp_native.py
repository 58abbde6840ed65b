"""Tree runs scored natively by the module's regression and Boolean objects,
and NSGA-II over trees: the same values as the same fitness in Python, the
same run serially and in parallel, the benchmark problems solved, refusals of
unfit runs, and fronts of `Tree` objects that checkpoint and resume."""
import copy
import json

import numpy as np
import pytest

import varnexis._varnexis as vx


def genome(primitives, max_depth=6, max_size=40, depths=(1, 3)):
    return {"type": "gp", "primitives": json.loads(primitives._json()), "max_depth": max_depth,
            "max_size": max_size, "init": {"type": "ramped_half_and_half", "depths": list(depths)}}


def ga(population=60, seed=3, **extra):
    return {"type": "ga", "population_size": population, "seed": seed, "select": {"type": "tournament", "size": 4},
            "crossover": {"type": "subtree"}, "mutate": {"type": "subtree", "max_depth": 3}, **extra}


def nsga2(population=40, seed=5, **variation):
    return {"type": "nsga2", "population_size": population, "seed": seed,
            "variation": {"crossover": {"type": "subtree"}, "mutate": {"type": "subtree", "max_depth": 3},
                          **variation}}


def config(primitives, algorithm=None, generations=10, objectives=("minimize",), **genome_settings):
    return json.dumps({"genome": genome(primitives, **genome_settings), "algorithm": algorithm or ga(),
                       "objectives": list(objectives), "stop": {"generations": generations}})


def test_native_regression_gives_the_values_of_the_same_fitness_in_python():
    koza = vx.RegressionProblem("Koza-1")
    cfg = config(koza.primitives(), generations=8)
    native = vx.run(cfg, koza)
    python = vx.run(cfg, lambda tree: koza(tree))
    parallel = vx.run(cfg, koza, parallel=True)
    for other in (python, parallel):
        assert other["best_genome"] == native["best_genome"]
        assert other["best_fitness"] == native["best_fitness"]
        assert other["evaluations"] == native["evaluations"]
    assert native["best_fitness"] == koza(native["best_genome"])


@pytest.mark.parametrize("name", ["Koza-1", "Nguyen-5"])
def test_benchmarks_run_natively_and_improve(name):
    problem = vx.RegressionProblem(name)
    firsts = []

    def on_generation(generation, evaluations, seconds, best, tree, snapshot):
        firsts.append(best)
        assert isinstance(tree, vx.Tree) and all(isinstance(t, vx.Tree) for t in snapshot.genomes())
        return True

    result = vx.run(config(problem.primitives(), generations=25), problem, on_generation=on_generation)
    assert result["best_fitness"] < firsts[0]
    assert result["best_fitness"] == problem(result["best_genome"])


def test_a_users_dataset_runs_natively():
    xs = np.linspace(-1, 1, 21)
    ps = vx.regression_primitives(["add", "sub", "mul"], ["x", "y"])
    sample = vx.Sample(np.column_stack([xs, xs[::-1]]), xs * xs[::-1] + 3 * xs)
    regression = vx.Regression(ps, vx.Dataset(sample), metric="mse")
    result = vx.run(config(ps, generations=30), regression)
    assert result["best_fitness"] == regression(result["best_genome"])
    assert result["best_fitness"] < 1e-12


@pytest.mark.parametrize("kind, size", [("even_parity", 3), ("multiplexer", 2)])
def test_boolean_problems_are_solved_by_a_tree_ga(kind, size):
    problem = vx.BooleanProblem(kind, size)
    cfg = json.dumps({"genome": genome(problem.primitives(), max_depth=8, max_size=80, depths=(2, 4)),
                      "algorithm": ga(population=300, seed=11), "objectives": ["minimize"],
                      "stop": {"generations": 60, "target": 0}})
    result = vx.run(cfg, problem)
    assert result["best_fitness"] == 0.0 and result["stop_reason"] == "target"
    assert problem.errors(result["best_genome"]) == 0


parity = vx.BooleanProblem("even_parity", 3)


@pytest.mark.parametrize("fitness, primitives, objectives, algorithm, message", [
    (parity, vx.BooleanProblem("even_parity", 4).primitives(), ("minimize", "maximize"), ga(),
     "EvenParity evaluates trees of its own primitive set: build the Gp from its primitives"),
    (vx.WithSize(vx.RegressionProblem("Koza-1")), vx.RegressionProblem("Koza-1").primitives(), ("minimize",), ga(),
     "WithSize(Koza-1) has 2 objectives, the error and the size: use Nsga2 with 2 objectives"),
    (vx.BooleanProblem("multiplexer", 2), vx.BooleanProblem("multiplexer", 2).primitives(),
     ("minimize", "minimize"), nsga2(), "Multiplexer has one objective: use a single-objective algorithm, or WithSize"),
    (parity, parity.primitives(), ("maximize",), ga(), 'EvenParity minimizes its error: pass objective="minimize"'),
    (vx.WithSize(parity), parity.primitives(), ("minimize", "maximize"), nsga2(),
     'WithSize(EvenParity) minimizes the error and the size: pass objectives=["minimize", "minimize"]'),
    # The fitness is checked before the algorithm.
    (parity, parity.primitives(), ("minimize",), {"type": "de"},
     "trees run with Ga, Islands of Ga, or Nsga2 of 2 objectives"),
])
def test_unfit_native_runs_are_refused(fitness, primitives, objectives, algorithm, message):
    with pytest.raises(ValueError) as info:
        vx.run(config(primitives, algorithm, objectives=objectives), fitness)
    assert str(info.value) == message


def test_a_tree_fitness_needs_a_tree_genome():
    cfg = {"genome": {"type": "real", "bounds": [[0, 1]]}, "algorithm": {"type": "de", "population_size": 8},
           "objectives": ["minimize"], "stop": {"generations": 2}}
    with pytest.raises(ValueError, match="^a fitness of trees needs a vx.gp.Gp genome$"):
        vx.run(json.dumps(cfg), vx.RegressionProblem("Koza-1"))


def test_nsga2_over_trees_returns_a_front_of_trees():
    problem = vx.RegressionProblem("Koza-1")
    sized = vx.WithSize(problem)
    snapshots = []

    def on_generation(generation, evaluations, seconds, size, population, front):
        snapshots.append(population.genomes())
        return True

    cfg = config(problem.primitives(), nsga2(), generations=12, objectives=("minimize", "minimize"))
    result = vx.run(cfg, sized, on_generation=on_generation)
    trees, objectives = result["front_genomes"], result["front_objectives"]
    assert isinstance(trees, tuple) and len(trees) == len(objectives) > 1
    for tree, (error, size) in zip(trees, objectives):
        assert isinstance(tree, vx.Tree) and tree.primitives == problem.primitives()
        assert (error, size) == sized(tree)
    assert all(isinstance(t, vx.Tree) for t in snapshots[-1]) and len(snapshots[-1]) == 40
    # The Python form of the same fitness, and the native one in parallel, give the same front.
    for other in (vx.run(cfg, lambda tree: sized(tree)), vx.run(cfg, sized, parallel=True)):
        assert other["front_genomes"] == trees and (other["front_objectives"] == objectives).all()
    rows = lambda trees: np.array([sized(t) or (np.nan, np.nan) for t in trees])  # noqa: E731
    batch = vx.run(cfg, lambda trees: (rows(trees), None), batch=True)
    assert batch["front_genomes"] == trees


def test_nsga2_over_trees_resumes_exactly(tmp_path):
    problem = vx.BooleanProblem("even_parity", 3)
    sized = vx.WithSize(problem)
    whole = json.loads(config(problem.primitives(), nsga2(), generations=10, objectives=("minimize", "minimize")))
    first = copy.deepcopy(whole)
    first["stop"] = {"generations": 5}
    path = str(tmp_path / "front.ckpt")
    vx.run(json.dumps(first), sized, checkpoint=path, checkpoint_every=2)
    resumed = vx.run(json.dumps(whole), sized, resume=path)
    straight = vx.run(json.dumps(whole), sized)
    assert resumed["front_genomes"] == straight["front_genomes"]
    assert (resumed["front_objectives"] == straight["front_objectives"]).all()
    assert resumed["evaluations"] == straight["evaluations"]


def test_nsga2_over_trees_takes_initial_trees_and_its_defaults():
    ps = vx.RegressionProblem("Koza-1").primitives()
    start = json.loads(ps.parse("mul(x, x)")._json())
    algorithm = {"type": "nsga2", "population_size": 10, "seed": 1, "initial_genomes": [start],
                 "variation": {"crossover": {"type": "subtree"}, "mutate": {"type": "hoist"}}}
    result = vx.run(config(ps, algorithm, generations=3, objectives=("minimize", "minimize")),
                    lambda tree: (float(len(tree)), float(tree.depth)))
    assert all(isinstance(t, vx.Tree) for t in result["front_genomes"])
    algorithm["initial_genomes"] = [{"nodes": [{"Constant": {"ty": 0, "value": 5.0}}] * 2}]
    with pytest.raises(ValueError, match="^invalid setting `initial_genomes`: "):
        vx.run(config(ps, algorithm, generations=3, objectives=("minimize", "minimize")), lambda t: (0.0, 0.0))
    for count in (1, 3):
        with pytest.raises(ValueError, match=f"^trees run with Nsga2 of 2 objectives, e.g. the error and the size, "
                                             f"not {count}$"):
            vx.run(config(ps, nsga2(), objectives=("minimize",) * count), lambda t: 0.0)
