"""`run` with a built-in problem as `problem`: the checks of the configuration
against the problem, native scoring that matches the same problem written as
a Python fitness bit for bit, serial against parallel, and every algorithm."""
import copy
import json

import numpy as np
import pytest

import varnexis._varnexis as vx

SPHERE = '{"type": "sphere", "dimensions": 4}'


def config(algorithm, genome, objectives=("minimize",), generations=15):
    return json.dumps({"genome": copy.deepcopy(genome), "algorithm": algorithm, "objectives": list(objectives),
                       "stop": {"generations": generations}})


def real(n, low=-5.0, high=5.0):
    return {"type": "real", "bounds": [[low, high]] * n}


def bounds_of(problem):
    return {"type": "real", "bounds": [list(b) for b in vx.problem_info(problem)["bounds"]]}


GA = {"type": "ga", "population_size": 16, "seed": 5, "select": {"type": "tournament", "size": 2},
      "crossover": {"type": "simulated_binary", "eta": 15}, "mutate": {"type": "gaussian", "sigma": 0.3, "rate": 0.5}}
GA_INTEGER = {**GA, "crossover": {"type": "uniform"}, "mutate": {"type": "uniform", "rate": 0.5}}


def multi_variation():
    return {"crossover": {"type": "simulated_binary", "eta": 15}, "mutate": {"type": "gaussian", "sigma": 0.1,
                                                                             "rate": 0.5}}


def as_python(problem):
    """The problem written as a Python fitness through the problems API."""
    def fitness(genome):
        result = vx.evaluate(problem, np.asarray(genome, dtype=np.float64)[None, :])
        if isinstance(result, tuple):
            values, violations = result
            first = values[0]
            return (first.tolist() if np.ndim(first) else float(first)), float(violations[0])
        first = result[0]
        return first.tolist() if np.ndim(first) else float(first)
    return fitness


def unused(genome):
    raise AssertionError("a built-in problem does not call the Python fitness")


def same(a, b):
    assert a.keys() == b.keys()
    for key in a:
        if key == "seconds":
            continue
        if isinstance(a[key], np.ndarray):
            assert a[key].tobytes() == b[key].tobytes(), key
        else:
            assert a[key] == b[key] or (a[key] != a[key] and b[key] != b[key]), key


@pytest.mark.parametrize("problem, algorithm, genome", [
    (SPHERE, GA, real(4)),
    ('{"type": "g06"}', {"type": "de", "population_size": 12, "seed": 2}, None),
    ('{"type": "rosenbrock", "dimensions": 3}', {"type": "cmaes", "seed": 1}, real(3, -2, 2)),
    ('{"type": "gear_train"}', GA_INTEGER, {"type": "integer", "bounds": [[12, 60]] * 4}),
])
def test_single_objective_native_runs_match_the_python_fitness(problem, algorithm, genome):
    genome = genome or bounds_of(problem)
    text = config(algorithm, genome)
    native = vx.run(text, unused, problem=problem)
    if genome["type"] == "integer":
        def python(x):
            return float(vx.evaluate(problem, np.asarray(x, dtype=np.float64)[None, :])[0])
    else:
        python = as_python(problem)
    same(native, vx.run(text, python))


def nsga2(population=12, seed=3):
    return {"type": "nsga2", "population_size": population, "seed": seed, "variation": multi_variation()}


@pytest.mark.parametrize("problem", [
    '{"type": "zdt1", "variables": 6}', '{"type": "bnh"}', '{"type": "dtlz2", "objectives": 3, "variables": 5}',
])
def test_multi_objective_native_runs_match_the_python_fitness(problem):
    info = vx.problem_info(problem)
    text = config(nsga2(), bounds_of(problem), objectives=info["objectives"], generations=10)
    native = vx.run(text, unused, problem=problem)
    same(native, vx.run(text, as_python(problem)))
    same(native, vx.run(text, unused, problem=problem, parallel=True))


def test_zdt5_runs_on_bits():
    problem = '{"type": "zdt5", "first_bits": 10, "substrings": 4}'
    algorithm = {"type": "nsga2", "population_size": 12, "seed": 1,
                 "variation": {"crossover": {"type": "point", "points": 2},
                               "mutate": {"type": "bit_flip", "rate": 0.05}}}
    text = config(algorithm, {"type": "binary", "length": 30}, ("minimize", "minimize"), 10)
    result = vx.run(text, unused, problem=problem)
    rows = vx.evaluate(problem, result["front_genomes"].astype(np.float64))
    assert rows.tobytes() == result["front_objectives"].tobytes()


def test_serial_and_parallel_single_objective_native_runs_agree():
    text = config(GA, real(4))
    same(vx.run(text, unused, problem=SPHERE), vx.run(text, unused, problem=SPHERE, parallel=True))


SINGLE_ALGORITHMS = {
    "ga": GA,
    "ga_islands": {"type": "islands", "interval": 3, "seed": 2, "islands": [GA, {**GA, "seed": 6}]},
    "local_search": {"type": "local_search", "neighbor": {"type": "gaussian", "sigma": 0.3, "rate": 0.5},
                     "neighbors": 3, "seed": 1},
    "de": {"type": "de", "population_size": 12, "seed": 1},
    "es": {"type": "es", "parents": 3, "offspring": 12, "seed": 1},
    "cmaes": {"type": "cmaes", "seed": 1},
    "pso": {"type": "pso", "population_size": 12, "seed": 1},
    "open_es": {"type": "open_es", "population_size": 12, "sigma": 0.3, "seed": 1},
    "nelder_mead": {"type": "nelder_mead", "seed": 1},
    "first_order": {"type": "first_order", "step": {"type": "gradient", "learning_rate": 0.1}, "seed": 1},
    "lbfgsb": {"type": "lbfgsb", "seed": 1},
    "mma": {"type": "mma", "seed": 1},
    "continuation": {"type": "continuation", "algorithm": {"type": "lbfgsb", "seed": 1}, "stages": 2,
                     "generations": 5},
    "bo": {"type": "bo", "raw_samples": 64, "acquisition_starts": 2, "hyperparameter_starts": 2, "seed": 1},
}


@pytest.mark.parametrize("name", SINGLE_ALGORITHMS)
def test_every_single_objective_algorithm_runs_on_a_problem(name):
    generations = 4 if name == "bo" else 15
    stages = {"on_stage": lambda stage: None} if name == "continuation" else {}
    result = vx.run(config(SINGLE_ALGORITHMS[name], real(4), generations=generations), unused, problem=SPHERE,
                    **stages)
    best = np.asarray(result["best_genome"], dtype=np.float64)
    assert result["best_fitness"] == pytest.approx(float(vx.evaluate(SPHERE, best[None, :])[0]))
    assert result["best_fitness"] < 4 * 25.0


def test_the_adaptive_genome_runs_natively():
    genome = {"type": "adaptive_real", "bounds": [[-5, 5]] * 4, "initial_step": 0.5}
    algorithm = {**GA, "mutate": {"type": "self_adaptive"}, "crossover": {"type": "uniform"}}
    result = vx.run(config(algorithm, genome), unused, problem=SPHERE)
    assert result["best_fitness"] < 20


def test_gradient_methods_use_the_problems_own_gradient():
    # The sphere's exact gradient takes L-BFGS-B to the origin in very few steps.
    result = vx.run(config({"type": "lbfgsb", "seed": 1}, real(4), generations=20), unused, problem=SPHERE)
    assert result["best_fitness"] < 1e-12


MULTI_ALGORITHMS = {
    "nsga2": nsga2(),
    "nsga3": {"type": "nsga3", "reference_directions": vx.das_dennis(3, 4).tolist(), "seed": 3,
              "variation": multi_variation()},
    "spea2": {"type": "spea2", "population_size": 12, "seed": 3, "variation": multi_variation()},
    "sms_emoa": {"type": "sms_emoa", "population_size": 12, "seed": 3, "variation": multi_variation()},
    "moead": {"type": "moead", "weights": vx.das_dennis(3, 4).tolist(), "seed": 3, "variation": multi_variation()},
}


@pytest.mark.parametrize("name", MULTI_ALGORITHMS)
@pytest.mark.parametrize("problem", ['{"type": "dtlz2", "objectives": 3}', '{"type": "c2_dtlz2", "objectives": 3}'])
def test_every_multi_objective_algorithm_runs_on_a_problem(name, problem):
    text = config(MULTI_ALGORITHMS[name], bounds_of(problem), ("minimize",) * 3, 8)
    result = vx.run(text, unused, problem=problem)
    scored = vx.evaluate(problem, result["front_genomes"])
    objectives = scored[0] if isinstance(scored, tuple) else scored
    assert objectives.tobytes() == result["front_objectives"].tobytes()


@pytest.mark.parametrize("problem, genome, objectives, message", [
    (SPHERE, real(4), ("minimize", "minimize"), "Sphere has one objective: use a single-objective algorithm"),
    (SPHERE, real(4), ("maximize",),
     'Sphere minimizes its objective: pass objective="minimize" (the problem\'s objective)'),
    (SPHERE, {"type": "binary", "length": 4}, ("minimize",), "Sphere needs a Real genome"),
    (SPHERE, real(3), ("minimize",), "Sphere has 4 dimensions, but the genome has 3 genes"),
    ('{"type": "gear_train"}', real(4), ("minimize",), "GearTrain needs an Integer genome"),
    ('{"type": "gear_train"}', {"type": "integer", "bounds": [[12, 60]] * 3}, ("minimize",),
     "GearTrain has 4 dimensions, but the genome has 3 genes"),
    ('{"type": "gear_train"}', {"type": "integer", "bounds": [[12, 60]] * 4}, ("maximize",),
     'GearTrain minimizes its objective: pass objective="minimize" (the problem\'s objective)'),
    ('{"type": "zdt1", "variables": 5}', real(5), ("minimize",),
     "ZDT1 has 2 objectives: use a multi-objective algorithm"),
    ('{"type": "dtlz2", "objectives": 3}', real(12), ("minimize", "minimize"),
     "DTLZ2 has 3 objectives, but the algorithm has 2"),
    ('{"type": "zdt1", "variables": 5}', real(5), ("minimize", "maximize"), "ZDT1 minimizes its objectives"),
    ('{"type": "zdt5", "first_bits": 10, "substrings": 4}', real(30), ("minimize",) * 2, "ZDT5 needs a Binary genome"),
    ('{"type": "zdt5", "first_bits": 10, "substrings": 4}', {"type": "binary", "length": 29}, ("minimize",) * 2,
     "ZDT5 has 30 bits, but the genome has 29"),
    ('{"type": "zdt1", "variables": 5}', {"type": "integer", "bounds": [[0, 1]] * 5}, ("minimize",) * 2,
     "ZDT1 needs a Real genome"),
    ('{"type": "zdt1", "variables": 5}', real(6), ("minimize",) * 2,
     "ZDT1 has 5 dimensions, but the genome has 6 genes"),
    ('{"type": "dtlz2", "objectives": 9}', real(12), ("minimize",) * 2, "DTLZ takes 2 to 6 objectives in Python, not 9"),
    ('{"type": "sphere"}', real(4), ("minimize",), "invalid problem `.`: data did not match any variant of untagged "
                                                   "enum Config"),
    ('{"type": "sphere", "dimensions": 4}{"type": "zdt1"}', real(4), ("minimize",),
     "invalid problem `.`: trailing characters at line 1 column 36"),
])
def test_a_configuration_that_does_not_fit_the_problem_is_refused(problem, genome, objectives, message):
    with pytest.raises(ValueError) as info:
        algorithm = nsga2() if len(objectives) > 1 else GA_INTEGER if genome["type"] == "integer" else GA
        vx.run(config(algorithm, genome, objectives), unused, problem=problem)
    assert str(info.value) == message
