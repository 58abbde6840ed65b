"""The module under exhausted memory and under Ctrl-C inside long native steps.
Each case runs in a child interpreter (with an address-space limit where the
case needs one), so the suite itself never runs out of memory or takes a
signal: a failed allocation raises MemoryError instead of ending the process,
and Ctrl-C ends a long step with KeyboardInterrupt within a moment."""
import json
import os
import resource
import signal
import subprocess
import sys
import textwrap
import time

import pytest

GiB = 1 << 30

PRELUDE = """
import json, signal, sys, time
import numpy as np
import varnexis._varnexis as vx

def real(n, low=-1.0, high=1.0):
    return {"type": "real", "bounds": [[low, high]] * n}

def config(genome, algorithm, generations=3):
    return json.dumps({"genome": genome, "algorithm": algorithm, "objectives": ["minimize"],
                       "stop": {"generations": generations}})

def ga(population):
    return {"type": "ga", "population_size": population, "seed": 1, "select": {"type": "tournament", "size": 2},
            "crossover": {"type": "simulated_binary", "eta": 15}, "mutate": {"type": "gaussian", "sigma": 0.3, "rate": 0.5}}

def problem_genome(problem):
    return {"type": "real", "bounds": [list(b) for b in vx.problem_info(problem)["bounds"]]}

INVERTED_DTLZ1 = '{"type": "inverted_dtlz1", "objectives": 6}'

def model(genes, starts):
    return json.dumps({"bounds": [[0, 1]] * genes, "kernel": "matern52", "noise": {"type": "fixed", "variance": 0.0},
                       "starts": starts, "seed": 1})
"""


def child(body, limit=None, **kwargs):
    if limit is not None and os.environ.get("VARNEXIS_SANITIZED") == "1":
        pytest.skip("the address sanitizer reserves terabytes of address space for its shadow memory, "
                    "so a child under an address-space limit cannot start")

    def limited():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    # NumPy's BLAS would reserve buffers for every core under the limit.
    env = {**os.environ, "VARNEXIS_NUM_THREADS": kwargs.pop("threads", "2"), "OPENBLAS_NUM_THREADS": "1"}
    return subprocess.Popen([sys.executable, "-c", PRELUDE + textwrap.dedent(body)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, preexec_fn=limited, env=env, **kwargs)


# (address-space limit, statement that exhausts memory)
EXHAUSTING = {
    # One n×n matrix far larger than any memory.
    "cmaes_huge_genome": (4 * GiB, 'vx.run(config(real(200_000), {"type": "cmaes", "seed": 1}), lambda x: 0.0)'),
    "ga_huge_population": (4 * GiB, 'vx.run(config(real(3), ga(2**24)), lambda xs: (np.zeros(len(xs)), None), '
                                    'batch=True)'),
    "bo_many_genes": (4 * GiB, 'vx.run(config(real(20_000), {"type": "bo", "seed": 1}), lambda x: 0.0)'),
    # Each start of the fit, a pool task, makes its own n×n kernel matrix.
    "gaussian_process_fit_on_the_pool": (
        2 * GiB, 'vx.GaussianProcess(model(1, 4), np.linspace(0, 1, 20_000)[:, None], '
                 'np.sin(np.linspace(0, 9, 20_000)))'),
    "das_dennis": (384 << 20, "vx.das_dennis(6, 60)"),
    # Every first network is fully connected: 2^24 connections each.
    "neat_many_inputs": (4 * GiB, 'vx.run(config({"type": "network", "inputs": 2**24, "outputs": 1}, '
                                  '{"type": "neat", "population_size": 30, "seed": 7}), lambda network: 0.0)'),
}


@pytest.mark.parametrize("name", sorted(EXHAUSTING))
def test_exhausted_memory_raises_memory_error(name):
    limit, statement = EXHAUSTING[name]
    process = child(f"""
        try:
            {statement}
        except MemoryError:
            print("MemoryError")
        """, limit=limit)
    out, err = process.communicate(timeout=120)
    assert (process.returncode, out.strip()) == (0, "MemoryError"), err[-2000:]


ZDT1 = repr('{"type": "zdt1", "variables": 30}')
SPHERE = repr('{"type": "sphere", "dimensions": 30}')
TNK = repr('{"type": "tnk"}')
# The problems API: (address-space limit, statement that exhausts memory, a
# small call of the same function afterwards, what that call gives).
PROBLEMS_EXHAUSTING = {
    # The genomes are copied out of the array before they are evaluated.
    "evaluate_multi_objective": (4 * GiB, f"vx.evaluate({ZDT1}, np.zeros((10_000_000, 30)))",
                                 f"vx.evaluate({ZDT1}, np.zeros((2, 30))).shape", "(2, 2)"),
    "evaluate_single_objective": (4 * GiB, f"vx.evaluate({SPHERE}, np.zeros((10_000_000, 30)))",
                                  f"vx.evaluate({SPHERE}, np.ones((2, 30))).tolist()", "[30.0, 30.0]"),
    "optimal_front": (4 * GiB, f"vx.optimal_front({TNK}, 2**24)", f"vx.optimal_front({TNK}, 3).shape[1]", "2"),
    "problem_info": (512 << 20, "vx.problem_info(json.dumps({'type': 'dtlz2', 'objectives': 3, 'variables': 2**24}))",
                     "vx.problem_info(json.dumps({'type': 'dtlz2', 'objectives': 3, 'variables': 4}))['name']",
                     "DTLZ2"),
}


@pytest.mark.parametrize("name", sorted(PROBLEMS_EXHAUSTING))
def test_the_problems_api_raises_memory_error_and_goes_on_working(name):
    limit, statement, afterwards, expected = PROBLEMS_EXHAUSTING[name]
    process = child(f"""
        try:
            {statement}
        except MemoryError:
            print("MemoryError", {afterwards})
        """, limit=limit)
    out, err = process.communicate(timeout=120)
    assert (process.returncode, out.strip()) == (0, f"MemoryError {expected}"), err[-2000:]


def test_a_run_that_runs_out_of_memory_keeps_its_last_checkpoint(tmp_path):
    # The second batch takes nearly all the memory left, so what the run
    # allocates after it fails; the checkpoint of the generation before stays.
    path = tmp_path / "run.ckpt"
    process = child(f"""
        algorithm = ga(2**16)
        hog = []
        def fitness(xs):
            scores = np.zeros(len(xs))
            if fitness.calls == 1:
                try:
                    while True:
                        hog.append(bytearray(1 << 20))
                except MemoryError:
                    pass
            fitness.calls += 1
            return scores, None
        fitness.calls = 0
        try:
            vx.run(config(real(3), algorithm, generations=5), fitness, batch=True, checkpoint={str(path)!r},
                   checkpoint_every=1)
        except MemoryError:
            hog.clear()
            result = vx.run(config(real(3), algorithm, generations=0), fitness, batch=True, resume={str(path)!r})
            print("resumed", result["evaluations"])
        """, limit=2 * GiB)
    out, err = process.communicate(timeout=120)
    assert (process.returncode, out.strip()) == (0, f"resumed {2**16}"), err[-2000:]


# A parallel run whose pool has to start its threads when little memory is
# left (more threads than the memory left has room for the stacks of) ends
# with MemoryError, with RuntimeError saying that a thread could not start, or
# normally; never with the end of the process. Once the memory is free again,
# the same run finishes, with the result of a sequential run.
@pytest.mark.parametrize("fitness", ["native", "python"])
def test_a_pool_started_with_little_memory_left_fails_cleanly_and_works_afterwards(fitness):
    process = child(f"""
        settings = config(real(4), ga(4096))
        def go(parallel):
            if {fitness!r} == "native":
                result = vx.run(settings, lambda x: 0.0, problem='{{"type": "sphere", "dimensions": 4}}',
                                parallel=parallel)
            else:
                result = vx.run(settings, lambda x: float(np.dot(x, x)), parallel=parallel)
            return result["best_genome"].tobytes(), result["best_fitness"], result["evaluations"]
        expected = go(False)
        hog = []
        try:
            while True:
                hog.append(bytearray(1 << 20))
        except MemoryError:
            pass
        del hog[:20]
        try:
            go(True)
            print("finished")
        except MemoryError:
            print("MemoryError")
        except RuntimeError as e:
            print("RuntimeError:", e)
        hog.clear()
        print(go(True) == expected)
        """, limit=GiB, threads="8")
    try:
        out, err = process.communicate(timeout=120)
    finally:
        process.kill()
    first, _, again = out.strip().rpartition("\n")
    assert (process.returncode, again) == (0, "True"), err[-2000:]
    assert first in ("finished", "MemoryError") or first.startswith("RuntimeError:") and \
        "could not start a worker thread" in first, first


TREES = {"type": "gp", "max_depth": 6, "max_size": 127, "init": {"type": "ramped_half_and_half", "depths": [1, 6]},
         "primitives": {"types": ["real"], "constants": [], "root": 0, "primitives": [
             {"name": "add", "value": {"Math": "Add"}, "args": [0, 0], "returns": 0},
             {"name": "x", "value": {"Math": {"Variable": 0}}, "args": [], "returns": 0}]}}
# Trees of at most 7 nodes: millions of them fit in memory.
SMALL_TREES = {**TREES, "max_depth": 2, "max_size": 7, "init": {"type": "ramped_half_and_half", "depths": [1, 2]}}
TREE_GA = {"type": "ga", "population_size": 2**23, "seed": 1, "select": {"type": "tournament", "size": 2},
           "crossover": {"type": "subtree"}, "mutate": {"type": "subtree", "max_depth": 2}}

NSGA2 = {"type": "nsga2", "population_size": 2**24, "seed": 1,
         "variation": {"crossover": {"type": "simulated_binary", "eta": 15},
                       "mutate": {"type": "gaussian", "sigma": 0.3, "rate": 0.5}}}
NEAT = {"type": "neat", "population_size": 2**23, "seed": 7}

# Statements that would run for minutes; each must end with KeyboardInterrupt
# soon after Ctrl-C.
LONG_STEPS = {
    "bo_hyperparameter_starts": 'vx.run(config(real(2), {"type": "bo", "seed": 1, "initial_points": 3, '
                                '"hyperparameter_starts": 2**24}, generations=10), lambda x: float(np.sum(x**2)))',
    "bo_acquisition_search": 'vx.run(config(real(2), {"type": "bo", "seed": 1, "initial_points": 3, '
                             '"raw_samples": 2**24, "acquisition_starts": 2**24}, generations=10), '
                             'lambda x: float(np.sum(x**2)))',
    "gaussian_process_starts": 'vx.GaussianProcess(model(2, 2**24), np.random.default_rng(1).random((30, 2)), '
                               'np.arange(30.0))',
    # One likelihood evaluation of a fit on 4,096 points takes a minute: the
    # factorisation of the kernel matrix and, for the gradient, its inverse.
    "gaussian_process_many_points": 'vx.GaussianProcess(model(3, 1), np.random.default_rng(1).random((4096, 3)), '
                                    'np.arange(4096.0))',
    "bo_model_fit": 'vx.run(config(real(3), {"type": "bo", "seed": 1, "initial_points": 4096}), '
                    'lambda x: float(np.sum(x**2)))',
    "gp_ramped_half_and_half": f'vx.gp_ramped_half_and_half({json.dumps(json.dumps(TREES))}, 2**24, 0)',
    # The first population is made before anything is evaluated.
    "ga_first_population": 'vx.run(config(real(3), ga(2**24)), lambda xs: (np.zeros(len(xs)), None), batch=True)',
    "gp_first_population": f'vx.run(config({SMALL_TREES!r}, {TREE_GA!r}), lambda tree: 0.0)',
    "nsga2_first_population": f'vx.run(json.dumps({{"genome": real(3), "algorithm": {NSGA2!r}, '
                              '"objectives": ["minimize", "minimize"], "stop": {"generations": 3}}), '
                              'lambda xs: (np.zeros((len(xs), 2)), None), batch=True)',
    # Every weight vector's nearest neighbours are found before the first population.
    "moead_neighbourhoods": 'vx.run(json.dumps({"genome": real(3), "algorithm": {"type": "moead", "seed": 1, '
                            f'"variation": {NSGA2["variation"]!r}, "weights": vx.das_dennis(2, 2**16 - 1).tolist()}}, '
                            '"objectives": ["minimize", "minimize"], "stop": {"generations": 3}}), '
                            'lambda xs: (np.zeros((len(xs), 2)), None), batch=True)',
    "neat_first_population": f'vx.run(config({{"type": "network", "inputs": 2, "outputs": 1}}, {NEAT!r}), '
                             'lambda network: 0.0)',
    # Thousands of genes, where nearly every sample falls outside the box and
    # is drawn again, up to a hundred times per candidate.
    "cmaes_many_genes": 'vx.run(config(real(3000), {"type": "cmaes", "seed": 1}, generations=10**6), lambda x: 0.0)',
    # A minimiser search for every one of 2^24 coordinates.
    "michalewicz_optimum": """vx.problem_info('{"type": "michalewicz", "dimensions": 16777216}')""",
}


# Loops sized by a count the user gives, each taking minutes before it asked
# the watch: the start design of Bayesian optimisation with its test for
# repeated points, and the samplers of known fronts.
SIZED_LOOPS = {
    "bo_start_design": 'vx.run(config(real(3), {"type": "bo", "seed": 1, "initial_points": 2**24}), lambda x: 0.0)',
    # A root found by bisection for every direction of a lattice of 17 million.
    "wfg1_front": """vx.optimal_front('{"type": "wfg1", "objectives": 6, "distance": 4}', 2**24)""",
    # Lattices grow until enough of their directions land on the front.
    "wfg2_front": """vx.optimal_front('{"type": "wfg2", "objectives": 6, "distance": 4}', 2**24)""",
    "mw8_front": """vx.optimal_front('{"type": "mw8", "objectives": 6}', 2**24)""",
    # Ever finer grids, each sampled whole.
    "water_resource_planning_front": """vx.optimal_front('{"type": "water_resource_planning"}', 2**24)""",
}
LONG_STEPS.update(SIZED_LOOPS)


# Generations whose breeding (or, for SPEA2, whose selection: every member of
# an all-equal union is non-dominated, so the archive is truncated member by
# member) would run for minutes; `on_generation` says "ready" after the first
# population is evaluated, so Ctrl-C a second later lands inside the step.
SPEA2 = {"type": "spea2", "population_size": 4096, "seed": 1, "variation": NSGA2["variation"]}
SMS_EMOA = {"type": "sms_emoa", "seed": 1, "variation": NSGA2["variation"]}
NSGA3 = {"type": "nsga3", "seed": 1, "variation": NSGA2["variation"],
         "reference_directions": [[1, 0], [0, 1], [0.5, 0.5], [0.25, 0.75], [0.75, 0.25]]}
# Every point on the unit sphere is non-dominated by the others.
SPHERE_POINTS = 'lambda xs: (xs / np.linalg.norm(xs, axis=1, keepdims=True), None)'


def multi_run(algorithm, objectives, genome=None):
    """The settings of three generations on `objectives` minimised objectives, as the child's expression."""
    genome = genome or f"real({objectives}, 0.1, 1.0)"
    return (f'json.dumps({{"genome": {genome}, "algorithm": {algorithm!r}, '
            f'"objectives": ["minimize"] * {objectives}, "stop": {{"generations": 3}}}})')


# (settings, fitness[, further keywords of the run])
GENERATION_STEPS = {
    "ga": ('config(real(3), ga(2**22))', 'lambda xs: (np.zeros(len(xs)), None)'),
    "nsga2": (f'json.dumps({{"genome": real(3), "algorithm": {{**{NSGA2!r}, "population_size": 2**21}}, '
              '"objectives": ["minimize", "minimize"], "stop": {"generations": 3}})',
              'lambda xs: (np.zeros((len(xs), 2)), None)'),
    "spea2": (f'json.dumps({{"genome": real(3), "algorithm": {SPEA2!r}, '
              '"objectives": ["minimize", "minimize"], "stop": {"generations": 3}})',
              'lambda xs: (np.zeros((len(xs), 2)), None)'),
    # The survivals of a merged population that is one front: thinned member
    # by member by hypervolume contribution, or cut by niching.
    "sms_emoa_3_objectives": (multi_run({**SMS_EMOA, "population_size": 3000}, 3), SPHERE_POINTS),
    "sms_emoa_4_objectives": (multi_run({**SMS_EMOA, "population_size": 400}, 4), SPHERE_POINTS),
    "sms_emoa_6_objectives": (multi_run({**SMS_EMOA, "population_size": 1000}, 6, "problem_genome(INVERTED_DTLZ1)"),
                              "lambda xs: None", ", problem=INVERTED_DTLZ1"),
    "nsga3_niching": (multi_run({**NSGA3, "population_size": 2**17}, 2), SPHERE_POINTS),
}


def interrupt_soon(process, after):
    """Sends Ctrl-C to a child `after` seconds from now; the child must print
    "interrupted <time>" when it catches KeyboardInterrupt, soon after. Returns
    what the child printed after that line."""
    time.sleep(after)
    sent = time.time()
    process.send_signal(signal.SIGINT)
    try:
        out, err = process.communicate(timeout=120)
    finally:
        process.kill()
    first, _, rest = out.strip().partition("\n")
    word, _, when = first.partition(" ")
    assert (process.returncode, word) == (0, "interrupted"), err[-2000:]
    # Measured to the exception, not to the end of the process, with room
    # for a loaded machine (and for the several-fold slower sanitizer build).
    assert float(when) - sent < (30.0 if os.environ.get("VARNEXIS_SANITIZED") == "1" else 5.0)
    return rest


@pytest.mark.parametrize("name", sorted(LONG_STEPS))
def test_ctrl_c_ends_a_long_native_step(name):
    process = child(f"""
        # Started in the background, the child may have SIGINT ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        print("ready", flush=True)
        try:
            {LONG_STEPS[name]}
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", time.time())
        """, threads="3")
    assert process.stdout.readline().strip() == "ready"
    interrupt_soon(process, 1.0)


@pytest.mark.parametrize("name", sorted(GENERATION_STEPS))
def test_ctrl_c_ends_a_long_generation(name):
    settings, fitness, *keywords = GENERATION_STEPS[name]
    process = child(f"""
        signal.signal(signal.SIGINT, signal.default_int_handler)
        def ready(*args):
            if not hasattr(ready, "said"):
                ready.said = print("ready", flush=True)
            return True
        try:
            vx.run({settings}, {fitness}, batch=True, on_generation=ready{"".join(keywords)})
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", time.time())
        """, threads="3")
    assert process.stdout.readline().strip() == "ready"
    interrupt_soon(process, 1.0)


# The 2^24 points of a start design are copied for the first ask, and their
# values converted and told, natively and for seconds (left alone, the model
# fit after them would run out of memory). Ctrl-C a second after the fitness
# was first called lands in one of those passes, or in the fitness, which
# then raises it. (keyword of the run, fitness that says "ready" once)
HUGE_FIRST_BATCHES = {
    "one_call_per_point": ("False", "lambda x: 0.0"),
    "batch": ("True", "lambda xs: (np.zeros(len(xs)), None)"),
}


@pytest.mark.parametrize("name", sorted(HUGE_FIRST_BATCHES))
def test_ctrl_c_ends_the_passes_over_a_huge_start_design(name):
    batch, score = HUGE_FIRST_BATCHES[name]
    process = child(f"""
        signal.signal(signal.SIGINT, signal.default_int_handler)
        score = {score}
        def fitness(x):
            if not hasattr(fitness, "said"):
                fitness.said = print("ready", flush=True)
            return score(x)
        try:
            vx.run(config(real(3), {{"type": "bo", "seed": 1, "initial_points": 2**24}}), fitness, batch={batch})
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", time.time())
        """, threads="3")
    assert process.stdout.readline().strip() == "ready"
    interrupt_soon(process, 1.0)


def test_an_interrupted_run_keeps_its_last_checkpoint(tmp_path):
    path = tmp_path / "bo.ckpt"
    algorithm = {"type": "bo", "seed": 1, "initial_points": 3, "hyperparameter_starts": 2**24}
    process = child(f"""
        signal.signal(signal.SIGINT, signal.default_int_handler)
        algorithm = {algorithm!r}
        def fitness(x):
            if not hasattr(fitness, "told"):
                fitness.told = True
                print("ready", flush=True)
            return float(np.sum(x**2))
        try:
            vx.run(config(real(2), algorithm, generations=10), fitness, checkpoint={str(path)!r},
                   checkpoint_every=1)
        except KeyboardInterrupt:
            # The stop conditions are not part of the saved settings: a resumed
            # run that has already reached its stop reads the file and ends.
            result = vx.run(config(real(2), algorithm, generations=0), fitness, resume={str(path)!r})
            print("resumed", result["evaluations"])
        """)
    assert process.stdout.readline().strip() == "ready"
    time.sleep(1.0)
    process.send_signal(signal.SIGINT)
    try:
        out, err = process.communicate(timeout=60)
    finally:
        process.kill()
    assert (process.returncode, out.strip()) == (0, "resumed 3"), err[-2000:]


# Runs whose second generation's children alone make a survival of minutes;
# every other batch scores the same sum of squares in each objective, so its
# fronts have one member each. (algorithm, objectives, the slow batch's scores)
STOPPED_SURVIVALS = {
    # 2μ children that dominate every parent but not each other: 800 thinned to 400.
    "sms_emoa": ({**SMS_EMOA, "population_size": 400, "offspring": 800}, 4,
                 "-xs / np.linalg.norm(xs, axis=1, keepdims=True)"),
    # Children (a, -a) beside the best parent: a front of μ + 1 cut to μ by niching.
    "nsga3": ({**NSGA3, "population_size": 2**18}, 2, "np.stack([xs[:, 0], -xs[:, 0]], axis=1)"),
}


@pytest.mark.parametrize("name", sorted(STOPPED_SURVIVALS))
def test_a_run_stopped_in_its_survival_resumes_exactly(tmp_path, name):
    algorithm, objectives, slow_scores = STOPPED_SURVIVALS[name]
    path = tmp_path / "run.ckpt"
    process = child(f"""
        signal.signal(signal.SIGINT, signal.default_int_handler)
        settings = json.dumps({{"genome": real({objectives}, 0.1, 1.0), "algorithm": {algorithm!r},
                               "objectives": ["minimize"] * {objectives}, "stop": {{"generations": 4}}}})
        def fitness(xs):
            fitness.batches += 1
            if fitness.batches == fitness.slow_batch:
                print("ready", flush=True)
                return {slow_scores}, None
            return np.repeat(np.sum(xs**2, axis=1)[:, None], {objectives}, axis=1), None
        fitness.batches, fitness.slow_batch = 0, 3
        try:
            vx.run(settings, fitness, batch=True, checkpoint={str(path)!r}, checkpoint_every=1)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", time.time(), flush=True)
        fitness.slow_batch = None
        resumed = vx.run(settings, fitness, batch=True, resume={str(path)!r})
        fresh = vx.run(settings, fitness, batch=True)
        keys = ("evaluations", "front_genomes", "front_objectives")
        print("same" if all(np.array_equal(resumed[k], fresh[k]) for k in keys) else "differ")
        """, threads="3")
    assert process.stdout.readline().strip() == "ready"
    assert interrupt_soon(process, 1.0) == "same"


def bytes_read(pid):
    """What a process has read through the system's read calls so far."""
    with open(f"/proc/{pid}/io") as io:
        return int(next(line for line in io if line.startswith("rchar:")).split()[1])


def test_ctrl_c_ends_reading_a_huge_checkpoint(tmp_path):
    # A resume file of a gigabyte whose checksum is wrong: the run reads it
    # whole, then sums it for about a second (far longer than the wait below
    # takes to notice) before it can refuse it. Ctrl-C once the child has read
    # the last block finds it summing, and ends the resume with
    # KeyboardInterrupt, not with a refusal of the file.
    path = tmp_path / "big.ckpt"
    size = GiB
    with open(path, "wb") as file:
        file.write(b"varnexis")
        file.truncate(size)
    process = child(f"""
        signal.signal(signal.SIGINT, signal.default_int_handler)
        with open("/proc/self/io") as io:
            before = int(next(line for line in io if line.startswith("rchar:")).split()[1])
        print("ready", before, flush=True)
        try:
            vx.run(config(real(3), ga(10), generations=0), lambda x: 0.0, resume={str(path)!r})
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", time.time())
        except ValueError as e:
            print("refused", e)
        """)
    word, _, before = process.stdout.readline().strip().partition(" ")
    assert word == "ready", process.communicate()[1][-2000:]
    # The count the child read of itself leaves out that very read, so the
    # count is only reached once the file's last block has been read.
    try:
        while process.poll() is None and bytes_read(process.pid) < int(before) + size:
            time.sleep(0.001)
    except OSError:
        pass  # the child is gone, and says why below
    interrupt_soon(process, 0)
