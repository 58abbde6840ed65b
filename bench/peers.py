"""Our native kernels against the fastest peer libraries, one workload per subcommand.

    python bench/peers.py nsga2|hypervolume|cmaes|neat|trees|all [--rounds N] [--core C]

Every contender of a workload runs once per round, in turn, in this one process
pinned to one core, so a busy machine slows all of them alike; the script
prints each one's minimum and median time and the ratio peer / ours of the
minima and the median of the per-round ratios (above 1: we are faster). The
peers come from bench/requirements.txt (`pip install -r bench/requirements.txt`;
tests and CI never install them); a peer that is not installed is reported and
skipped.
"""
import argparse
import importlib
import json
import os
import statistics
import sys
import tempfile
import time

# One core for everyone: our worker pool and NumPy's BLAS threads too.
for variable in ("VARNEXIS_NUM_THREADS", "OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

import numpy as np  # noqa: E402

from varnexis import _varnexis as vx  # noqa: E402


def optional(name):
    try:
        return importlib.import_module(name)
    except ImportError:
        print(f"  ({name} is not installed: skipped)")
        return None


def compare(title, contenders, rounds):
    """contenders: list of (name, callable returning a quality figure or None); the first is ours."""
    print(f"== {title}")
    times = {name: [] for name, _ in contenders}
    quality = {}
    for _ in range(rounds):
        for name, run in contenders:
            start = time.perf_counter()
            q = run()
            times[name].append(time.perf_counter() - start)
            quality.setdefault(name, []).append(q)
    ours = contenders[0][0]
    for name, _ in contenders:
        t = times[name]
        line = f"  {name:<28} min {min(t) * 1e3:9.2f} ms  median {statistics.median(t) * 1e3:9.2f} ms"
        q = [x for x in quality[name] if x is not None]
        if q:
            line += f"  quality {statistics.median(q):.6g}"
        if name != ours:
            per_round = [p / o for p, o in zip(t, times[ours])]
            line += (f"  ratio {min(t) / min(times[ours]):6.2f}x (min)  {statistics.median(per_round):6.2f}x (median;"
                     f" spread {min(per_round):.2f}-{max(per_round):.2f})")
        print(line)


# ------------------------------------------------------------------ NSGA-II

NSGA2_GENES, NSGA2_POPULATION, NSGA2_GENERATIONS = 30, 100, 250


def zdt1(x):
    f1 = x[:, 0]
    g = 1.0 + 9.0 * np.sum(x[:, 1:], axis=1) / (x.shape[1] - 1)
    return np.column_stack([f1, g * (1.0 - np.sqrt(f1 / g))])


def zdt1_hypervolume(front):
    return vx.indicator("hypervolume", np.asarray(front, dtype=np.float64), np.array([[1.1, 1.1]]),
                        ["minimize", "minimize"])


def nsga2(rounds):
    config = json.dumps({
        "genome": {"type": "real", "bounds": [[0.0, 1.0]] * NSGA2_GENES},
        "algorithm": {"type": "nsga2", "population_size": NSGA2_POPULATION, "seed": 1, "variation": {
            "crossover": {"type": "simulated_binary", "eta": 15},
            "mutate": {"type": "polynomial", "eta": 20, "rate": 1.0 / NSGA2_GENES}}},
        "objectives": ["minimize", "minimize"],
        "stop": {"generations": NSGA2_GENERATIONS}})
    seed = [0]

    def ours():
        result = vx.run(config, lambda x: (zdt1(x), None), batch=True)
        return zdt1_hypervolume(result["front_objectives"])

    contenders = [("varnexis", ours)]
    if pymoo := optional("pymoo"):
        from pymoo.algorithms.moo.nsga2 import NSGA2
        from pymoo.core.problem import Problem
        from pymoo.optimize import minimize

        class Zdt1(Problem):
            def __init__(self):
                super().__init__(n_var=NSGA2_GENES, n_obj=2, xl=0.0, xu=1.0)

            def _evaluate(self, x, out, *args, **kwargs):
                out["F"] = zdt1(x)

        def with_pymoo():
            seed[0] += 1
            res = minimize(Zdt1(), NSGA2(pop_size=NSGA2_POPULATION), ("n_gen", NSGA2_GENERATIONS), seed=seed[0],
                           verbose=False)
            return zdt1_hypervolume(res.F)

        contenders.append((f"pymoo {pymoo.__version__}", with_pymoo))
    if pg := optional("pygmo"):
        # The peer's own compiled ZDT1: its fitness costs nothing from Python,
        # so this yardstick is harder than ours, which calls NumPy each generation.
        def with_pygmo():
            seed[0] += 1
            pop = pg.population(pg.problem(pg.zdt(1, NSGA2_GENES)), NSGA2_POPULATION, seed=seed[0])
            pop = pg.algorithm(pg.nsga2(gen=NSGA2_GENERATIONS, seed=seed[0])).evolve(pop)
            f = pop.get_f()
            return zdt1_hypervolume(f[pg.non_dominated_front_2d(f)])

        contenders.append((f"pygmo {pg.__version__} (compiled ZDT1)", with_pygmo))
    compare(f"NSGA-II, ZDT1 {NSGA2_GENES} variables, population {NSGA2_POPULATION}, {NSGA2_GENERATIONS} generations"
            " (quality: hypervolume to (1.1, 1.1))", contenders, rounds)


# ------------------------------------------------------------------ hypervolume

def sphere_points(n, d, seed):
    """Mutually non-dominated points on the positive part of the unit sphere."""
    x = np.abs(np.random.default_rng(seed).normal(size=(n, d)))
    return x / np.linalg.norm(x, axis=1, keepdims=True)


def hypervolume(rounds):
    moocore = None
    for d, n, repeat in ((3, 1000, 20), (5, 200, 1)):
        points = sphere_points(n, d, 7)
        reference = np.full((1, d), 1.1)
        senses = ["minimize"] * d

        def ours():
            for _ in range(repeat):
                v = vx.indicator("hypervolume", points, reference, senses)
            return v

        contenders = [("varnexis", ours)]
        if moocore is None:
            moocore = optional("moocore") or False
        if moocore:
            def with_moocore():
                for _ in range(repeat):
                    v = moocore.hypervolume(points, ref=reference[0])
                return v

            contenders.append((f"moocore {moocore.__version__}", with_moocore))
        compare(f"exact hypervolume, {d} objectives, {n} points (x{repeat} per round)", contenders, rounds)


# ------------------------------------------------------------------ CMA-ES

CMAES_DIMENSION, CMAES_TARGET = 10, 1e-8


def rosenbrock(x):
    return float(np.sum(100.0 * (x[1:] - x[:-1] ** 2) ** 2 + (1.0 - x[:-1]) ** 2))


def cmaes(rounds):
    seed = [0]

    def ours():
        seed[0] += 1
        config = json.dumps({
            "genome": {"type": "real", "bounds": [[-5.0, 5.0]] * CMAES_DIMENSION},
            "algorithm": {"type": "cmaes", "seed": seed[0]},
            "objectives": ["minimize"],
            "stop": {"target": CMAES_TARGET, "evaluations": 100000}})
        result = vx.run(config, rosenbrock)
        return result["evaluations"] if result["best_fitness"] <= CMAES_TARGET else float("inf")

    contenders = [("varnexis (evaluations)", ours)]
    if cma := optional("cma"):
        def with_pycma():
            seed[0] += 1
            x0 = np.random.default_rng(seed[0]).uniform(-5.0, 5.0, CMAES_DIMENSION)
            es = cma.CMAEvolutionStrategy(x0, 2.5, {"ftarget": CMAES_TARGET, "seed": seed[0], "verbose": -9,
                                                   "bounds": [-5.0, 5.0], "maxfevals": 100000})
            es.optimize(rosenbrock)
            return es.countevals if es.result.fbest <= CMAES_TARGET else float("inf")

        contenders.append((f"pycma {cma.__version__} (evaluations)", with_pycma))
    compare(f"CMA-ES, {CMAES_DIMENSION}-D Rosenbrock to {CMAES_TARGET:g}, Python fitness, time to target", contenders,
            rounds)


# ------------------------------------------------------------------ NEAT

NEAT_POPULATION, NEAT_GENERATIONS = 150, 100
XOR_IN = np.array([[0.0, 0.0], [0.0, 1.0], [1.0, 0.0], [1.0, 1.0]])
XOR_OUT = np.array([0.0, 1.0, 1.0, 0.0])
XOR_PAIRS = [((0.0, 0.0), 0.0), ((0.0, 1.0), 1.0), ((1.0, 0.0), 1.0), ((1.0, 1.0), 0.0)]

NEAT_PYTHON_CONFIG = """
[NEAT]
fitness_criterion     = max
fitness_threshold     = 1000
pop_size              = {population}
reset_on_extinction   = False
no_fitness_termination = True

[DefaultGenome]
activation_default      = sigmoid
activation_mutate_rate  = 0.0
activation_options      = sigmoid
aggregation_default     = sum
aggregation_mutate_rate = 0.0
aggregation_options     = sum
bias_init_mean          = 0.0
bias_init_stdev         = 1.0
bias_max_value          = 30.0
bias_min_value          = -30.0
bias_mutate_power       = 0.5
bias_mutate_rate        = 0.7
bias_replace_rate       = 0.1
compatibility_disjoint_coefficient = 1.0
compatibility_weight_coefficient   = 0.5
conn_add_prob           = 0.5
conn_delete_prob        = 0.5
enabled_default         = True
enabled_mutate_rate     = 0.01
feed_forward            = True
initial_connection      = full
node_add_prob           = 0.2
node_delete_prob        = 0.2
num_hidden              = 0
num_inputs              = 2
num_outputs             = 1
response_init_mean      = 1.0
response_init_stdev     = 0.0
response_max_value      = 30.0
response_min_value      = -30.0
response_mutate_power   = 0.0
response_mutate_rate    = 0.0
response_replace_rate   = 0.0
weight_init_mean        = 0.0
weight_init_stdev       = 1.0
weight_max_value        = 30
weight_min_value        = -30
weight_mutate_power     = 0.5
weight_mutate_rate      = 0.8
weight_replace_rate     = 0.1

[DefaultSpeciesSet]
compatibility_threshold = 3.0

[DefaultStagnation]
species_fitness_func = max
max_stagnation       = 20
species_elitism      = 2

[DefaultReproduction]
elitism            = 2
survival_threshold = 0.2
"""


def neat(rounds):
    config = json.dumps({
        "genome": {"type": "network", "inputs": 2, "outputs": 1},
        "algorithm": {"type": "neat", "population_size": NEAT_POPULATION, "seed": 7},
        "objectives": ["maximize"], "stop": {"generations": NEAT_GENERATIONS}})

    def xor_fitness(network):
        net = network.feed_forward()
        error = 0.0
        for x, y in XOR_PAIRS:
            error += (net.activate(x)[0] - y) ** 2
        return 4.0 - error

    def ours():
        return vx.run(config, xor_fitness)["best_fitness"]

    contenders = [("varnexis", ours)]
    if neat_python := optional("neat"):
        path = os.path.join(tempfile.mkdtemp(), "neat.ini")
        with open(path, "w") as f:
            f.write(NEAT_PYTHON_CONFIG.format(population=NEAT_POPULATION))
        neat_config = neat_python.Config(neat_python.DefaultGenome, neat_python.DefaultReproduction,
                                         neat_python.DefaultSpeciesSet, neat_python.DefaultStagnation, path)

        def evaluate(genomes, cfg):
            for _, genome in genomes:
                net = neat_python.nn.FeedForwardNetwork.create(genome, cfg)
                error = 0.0
                for x, y in XOR_PAIRS:
                    error += (net.activate(x)[0] - y) ** 2
                genome.fitness = 4.0 - error

        def with_neat_python():
            best = neat_python.Population(neat_config).run(evaluate, NEAT_GENERATIONS)
            return best.fitness

        contenders.append(("neat-python", with_neat_python))
    compare(f"NEAT, population {NEAT_POPULATION}, XOR, {NEAT_GENERATIONS} generations, a Python call per genome"
            " (quality: best fitness of 4)", contenders, rounds)


# ------------------------------------------------------------------ trees

TREE_COUNT, TREE_ROWS, TREE_VARIABLES, TREE_DEPTH = 500, 1000, 5, 6
TREE_FUNCTIONS = [("add", "+"), ("sub", "-"), ("mul", "*")]


def parse_display(text):
    """Our display form "add(x0, mul(x1, 0.5))" as nested tuples (name, children)."""
    pos = 0

    def node():
        nonlocal pos
        start = pos
        while pos < len(text) and text[pos] not in "(),":
            pos += 1
        name = text[start:pos].strip()
        children = []
        if pos < len(text) and text[pos] == "(":
            pos += 1
            while True:
                children.append(node())
                while text[pos] == " ":
                    pos += 1
                if text[pos] == ")":
                    pos += 1
                    break
                pos += 1  # the comma
        return name, children

    return node()


def infix(tree):
    name, children = tree
    if not children:
        return name
    symbol = dict(TREE_FUNCTIONS)[name]
    return f"({infix(children[0])} {symbol} {infix(children[1])})"


def trees(rounds):
    names = [f"x{i}" for i in range(TREE_VARIABLES)]
    primitives = [{"name": n, "value": {"Math": n.capitalize()}, "args": [0, 0], "returns": 0}
                  for n, _ in TREE_FUNCTIONS]
    primitives += [{"name": v, "value": {"Math": {"Variable": i}}, "args": [], "returns": 0}
                   for i, v in enumerate(names)]
    description = json.dumps({"type": "gp", "max_depth": TREE_DEPTH, "max_size": 2 ** (TREE_DEPTH + 1),
                              "init": {"type": "ramped_half_and_half", "depths": [2, TREE_DEPTH]},
                              "primitives": {"types": ["real"], "primitives": primitives,
                                             "constants": [[0, {"Uniform": {"low": -1, "high": 1}}]], "root": 0}})
    ours_trees = vx.gp_ramped_half_and_half(description, TREE_COUNT, 5)
    x = np.random.default_rng(3).uniform(-1.0, 1.0, (TREE_ROWS, TREE_VARIABLES))
    displays = [t.display() for t in ours_trees]
    print(f"  {sum(len(t) for t in ours_trees)} nodes in {TREE_COUNT} trees")

    def ours():
        total = 0.0
        for t in ours_trees:
            total += t.evaluate(x)[0]
        return None

    contenders = [("varnexis Tree.evaluate", ours)]
    if optional("deap"):
        from deap import gp

        pset = gp.PrimitiveSet("main", TREE_VARIABLES)
        pset.renameArguments(**{f"ARG{i}": v for i, v in enumerate(names)})
        for name, ufunc in (("add", np.add), ("sub", np.subtract), ("mul", np.multiply)):
            pset.addPrimitive(ufunc, 2, name=name)
        compiled = [gp.compile(display, pset) for display in displays]
        columns = [x[:, i].copy() for i in range(TREE_VARIABLES)]

        def with_deap():
            total = 0.0
            for f in compiled:
                out = f(*columns)
                total += out[0] if np.ndim(out) else out
            return None

        contenders.append(("DEAP precompiled lambdas", with_deap))
    if op := optional("pyoperon"):
        dataset = op.Dataset(np.asfortranarray(x))
        variables = {v.Name: v.Hash for v in dataset.Variables}
        column_names = [v.Name for v in dataset.Variables]
        rename = dict(zip(names, column_names))

        def renamed(tree):
            name, children = tree
            return (rename.get(name, name), [renamed(c) for c in children])

        operon_trees = [op.InfixParser.Parse(infix(renamed(parse_display(d))), variables) for d in displays]
        result = np.zeros(TREE_COUNT * TREE_ROWS, dtype=np.float32)
        rows = op.Range(0, TREE_ROWS)

        def with_pyoperon():
            op.EvaluateTrees(operon_trees, dataset, rows, result, nthread=1)
            return None

        contenders.append(("pyoperon EvaluateTrees (f32)", with_pyoperon))
    compare(f"{TREE_COUNT} random arithmetic trees (depth <= {TREE_DEPTH}) on {TREE_ROWS} rows x {TREE_VARIABLES}"
            " variables", contenders, rounds)


WORKLOADS = {"nsga2": nsga2, "hypervolume": hypervolume, "cmaes": cmaes, "neat": neat, "trees": trees}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("workload", choices=[*WORKLOADS, "all"])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--core", type=int, default=None, help="the core to pin to (default: the last one allowed)")
    args = parser.parse_args()
    allowed = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {args.core if args.core is not None else allowed[-1]})
    print(f"python {sys.version.split()[0]}, numpy {np.__version__}, pinned to core {sorted(os.sched_getaffinity(0))}")
    for name in WORKLOADS if args.workload == "all" else [args.workload]:
        WORKLOADS[name](args.rounds)


if __name__ == "__main__":
    main()
