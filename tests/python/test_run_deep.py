"""A chain of runs nested through their fitness functions, with no depth limit
of its own: it ends with a RecursionError raised by every run of the chain
before the thread's stack runs out, and the process goes on working, on the
main thread, on pool threads and on threads made with small stacks. A thread
whose stack is too small for a run (Python allows 32 KiB) refuses it with a
RecursionError; a run that is not nested is not refused on a thread of 256 KiB,
whatever the algorithm. Each chain runs in a child process under a timeout, so
a crash or a hang fails the case instead of the suite."""
import json
import os
import subprocess
import sys
import textwrap
import threading

import pytest

import varnexis._varnexis as vx

CHILD = r"""
import json, sys, threading, time
import varnexis._varnexis as vx

where, limit = sys.argv[1], int(sys.argv[2])
if limit:
    sys.setrecursionlimit(limit)

def ga(population, generations):
    return json.dumps({
        "genome": {"type": "real", "bounds": [[-1.0, 1.0]] * 2},
        "algorithm": {"type": "ga", "population_size": population, "seed": 1,
                      "select": {"type": "tournament", "size": 2}, "crossover": {"type": "uniform"},
                      "mutate": {"type": "uniform", "rate": 0.3}},
        "objectives": ["minimize"], "stop": {"generations": generations}})

LEVEL = ga(4, 1)
chain = {"depth": 0, "raised": [], "on_pool": None}

def level(x, depth=1):
    chain["depth"] = max(chain["depth"], depth)
    try:
        vx.run(LEVEL, lambda y: level(y, depth + 1))
    except BaseException as e:
        # What the run started at this level raised.
        chain["raised"].append(type(e).__name__)
        raise
    return 0.0

lock = threading.Lock()

def outer(x):
    # Only a pool thread starts the chain, once; the calling thread's share of
    # the genomes is slow, so that the pool's threads take some.
    if threading.current_thread() is threading.main_thread():
        time.sleep(0.005)
        return 0.0
    with lock:
        if chain["on_pool"] is not None:
            return 0.0
        chain["on_pool"] = True
    return level(x)

error = None
try:
    if where == "main":
        vx.run(LEVEL, level)
    else:
        vx.run(ga(16, 50), outer, parallel=True)
except RecursionError as e:
    error = str(e)
after = vx.run(ga(8, 3), lambda x: float(sum(x)), parallel=where == "pool")
print(json.dumps({**chain, "error": error, "after": after["stop_reason"]}))
"""


@pytest.mark.parametrize("where, limit", [
    ("main", 0),          # the interpreter's own recursion limit
    ("main", 100_000),    # a limit the chain never reaches: only the stack check ends it
    ("pool", 100_000),
])
def test_a_chain_of_nested_runs_ends_with_recursion_error_and_the_process_goes_on(where, limit):
    env = dict(os.environ, VARNEXIS_NUM_THREADS="2", OPENBLAS_NUM_THREADS="1")
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD), where, str(limit)], env=env,
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr[-3000:]
    out = json.loads(proc.stdout)
    assert out["error"] is not None and out["error"].startswith("maximum recursion depth exceeded"), out
    if limit:
        assert "stack" in out["error"]
    if where == "pool":
        assert out["on_pool"], "no pool thread started the chain"
    # A real chain, not an early refusal; and every run of it raised the error,
    # the innermost one included.
    assert out["depth"] >= 50
    assert out["raised"] == ["RecursionError"] * out["depth"]
    assert out["after"] == "generations"


def test_a_run_that_is_not_nested_is_not_refused_on_a_thread_with_a_small_stack():
    config = json.dumps({
        "genome": {"type": "real", "bounds": [[-1.0, 1.0]] * 2},
        "algorithm": {"type": "ga", "population_size": 8, "seed": 1, "select": {"type": "tournament", "size": 2},
                      "crossover": {"type": "uniform"}, "mutate": {"type": "uniform", "rate": 0.3}},
        "objectives": ["minimize"], "stop": {"generations": 3}})
    outcome = []

    def start():
        try:
            outcome.append(vx.run(config, lambda x: float(sum(x)))["stop_reason"])
        except BaseException as e:
            outcome.append(repr(e))

    previous = threading.stack_size(256 * 1024)
    try:
        thread = threading.Thread(target=start)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    assert outcome == ["generations"]


# ---- threads with small stacks

# A child that starts one case's run on a thread of the given stack size, or a
# chain of them, each started by a fitness call (or stage call) of the one
# before, and prints how it ended and that the process still runs.
SMALL = r"""
import json, sys, threading
import numpy as np
import varnexis._varnexis as vx

name, kib, nested = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "nested"

REAL = {"type": "real", "bounds": [[-1.0, 1.0]] * 2}
VARIATION = {"crossover": {"type": "simulated_binary", "eta": 15},
             "mutate": {"type": "gaussian", "sigma": 0.2, "rate": 0.5}}
GA = {"type": "ga", "population_size": 4, "seed": 1, "select": {"type": "tournament", "size": 2},
      "crossover": {"type": "uniform"}, "mutate": {"type": "uniform", "rate": 0.3}}
LBFGSB = {"type": "lbfgsb", "seed": 1}
PRIMITIVES = {"types": ["real"], "primitives": [{"name": "add", "value": {"Math": "Add"}, "args": [0, 0], "returns": 0},
              {"name": "x", "value": {"Math": {"Variable": 0}}, "args": [], "returns": 0}],
              "constants": [], "root": 0}

def config(algorithm, genome=REAL, objectives=1, generations=2):
    return json.dumps({"genome": genome, "algorithm": algorithm, "objectives": ["minimize"] * objectives,
                       "stop": {"generations": generations}})

one = lambda x: float(np.sum((np.asarray(x) - 0.3) ** 2))
two = lambda x: [float(x[0]), float(x[1])]
# name: (configuration, fitness, keywords)
CASES = {
    "ga": (config(GA), one, {}),
    "ga_parallel": (config(GA), one, {"parallel": True}),
    "lbfgsb": (config(LBFGSB), one, {}),
    "continuation": (config({"type": "continuation", "algorithm": LBFGSB, "stages": 2, "generations": 2}), one,
                     {"on_stage": lambda i: None}),
    "cmaes": (config({"type": "cmaes", "seed": 1}), one, {}),
    "bo": (config({"type": "bo", "seed": 1, "initial_points": 3, "raw_samples": 50, "acquisition_starts": 2,
                   "hyperparameter_starts": 1}, generations=5), one, {}),
    "de": (config({"type": "de", "population_size": 6, "seed": 1}), one, {}),
    "es": (config({"type": "es", "parents": 2, "offspring": 4, "seed": 1}), one, {}),
    "islands": (config({"type": "islands", "islands": [GA, GA]}), one, {}),
    "pso": (config({"type": "pso", "population_size": 4, "seed": 1}), one, {}),
    "open_es": (config({"type": "open_es", "population_size": 4, "seed": 1}), one, {}),
    "local_search": (config({"type": "local_search", "neighbor": {"type": "gaussian", "sigma": 0.1, "rate": 0.5},
                             "seed": 1}), one, {}),
    "first_order": (config({"type": "first_order", "step": {"type": "gradient", "learning_rate": 0.2},
                            "seed": 1}), one, {}),
    "nelder_mead": (config({"type": "nelder_mead", "seed": 1}), one, {}),
    "mma": (config({"type": "mma", "seed": 1}), one, {"gradient": lambda x: np.ones(len(x))}),
    "nsga2": (config({"type": "nsga2", "population_size": 4, "seed": 1, "variation": VARIATION}, objectives=2), two, {}),
    "nsga3": (config({"type": "nsga3", "reference_directions": [[1.0, 0.0], [0.0, 1.0]], "seed": 1,
                      "variation": VARIATION}, objectives=2), two, {}),
    "spea2": (config({"type": "spea2", "population_size": 4, "seed": 1, "variation": VARIATION}, objectives=2), two, {}),
    "moead": (config({"type": "moead", "weights": [[1.0, 0.0], [0.5, 0.5], [0.0, 1.0]], "seed": 1,
                      "variation": VARIATION}, objectives=2), two, {}),
    "sms_emoa": (config({"type": "sms_emoa", "population_size": 4, "seed": 1, "variation": VARIATION},
                        objectives=2), two, {}),
    "neat": (config({"type": "neat", "population_size": 6, "seed": 1},
                    genome={"type": "network", "inputs": 2, "outputs": 1}), lambda network: 0.0, {}),
    "gp": (config({**GA, "crossover": {"type": "subtree"}, "mutate": {"type": "subtree", "max_depth": 2}},
                  genome={"type": "gp", "primitives": PRIMITIVES, "max_depth": 4, "max_size": 20,
                          "init": {"type": "ramped_half_and_half", "depths": [1, 2]}}), lambda tree: 0.0, {}),
    # The readers of the configuration and of a problem description at their
    # nesting limit, before the run's first check.
    "deep_config": ('{"genome": ' + '{"a": ' * 127 + "1" + "}" * 128, one, {}),
    "deep_problem": (config({"type": "cmaes", "seed": 1}), None,
                     {"problem": '{"type": "sphere", "genes": 2, "x": ' + "[" * 127 + "]" * 127 + "}"}),
}
# The stage callable starts the next run of the chain instead of the fitness.
CASES["on_stage"] = CASES["continuation"]

# Which call of a run starts the next run of a chain: one after the run's
# first steps (a generation bred, a model fitted, a stage ended), so that every
# run of the chain has gone through them.
NEST_AT = {"ga": 5, "ga_parallel": 5, "lbfgsb": 4, "continuation": 4, "on_stage": 2, "cmaes": 7, "bo": 4}

chain = {"depth": 0, "raised": []}
lock = threading.Lock()
calls = {}

def level(depth):
    text, fitness, keywords = CASES[name]
    if nested:
        chain["depth"] = depth

        def next_level(*args):
            # Only one call of each run starts the next one: the calls of a
            # parallel generation would start a chain each.
            with lock:
                calls[depth] = calls.get(depth, 0) + 1
                chosen = calls[depth] == NEST_AT[name]
            if chosen:
                level(depth + 1)
            return own(*args)

        if name == "on_stage":
            own, keywords = keywords["on_stage"], {**keywords, "on_stage": next_level}
        else:
            own, fitness = fitness, next_level
    try:
        return vx.run(text, fitness, **keywords)["stop_reason"]
    except BaseException as e:
        chain["raised"].append(type(e).__name__)
        raise

def start():
    try:
        chain["outcome"] = level(1)
    except Exception as e:
        chain["outcome"] = f"{type(e).__name__}: {e}"

threading.stack_size(kib * 1024)
thread = threading.Thread(target=start)
thread.start()
thread.join()
threading.stack_size(0)
chain["after"] = vx.run(CASES["ga"][0], one)["stop_reason"]
print(json.dumps(chain))
"""

STACK_LEFT = "KiB of this thread's stack is left"


def small_stack(name, kib, nested):
    env = dict(os.environ, VARNEXIS_NUM_THREADS="2", OPENBLAS_NUM_THREADS="1")
    proc = subprocess.run([sys.executable, "-c", SMALL, name, str(kib), "nested" if nested else "single"], env=env,
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr[-3000:]
    out = json.loads(proc.stdout)
    # The process goes on working.
    assert out["after"] == "generations"
    return out


CHAINED = ["ga", "ga_parallel", "lbfgsb", "continuation", "on_stage", "cmaes", "bo"]


@pytest.mark.parametrize("kib", [64, 112, 128, 160, 208, 256])
@pytest.mark.parametrize("name", CHAINED)
def test_a_chain_of_runs_on_a_thread_with_a_small_stack_ends_with_recursion_error(name, kib):
    out = small_stack(name, kib, nested=True)
    outcome = out["outcome"]
    assert outcome.startswith("RecursionError: maximum recursion depth exceeded while ") and STACK_LEFT in outcome, out
    assert out["raised"] == ["RecursionError"] * out["depth"], out


@pytest.mark.parametrize("name", CHAINED + ["de", "mma", "nsga2", "neat", "gp"])
def test_a_run_on_the_smallest_thread_stack_ends_cleanly(name):
    # 32 KiB, the least Python allows: a run either finishes or is refused.
    outcome = small_stack(name, 32, nested=False)["outcome"]
    assert outcome in ("generations", "converged") or (
        outcome.startswith("RecursionError: maximum recursion depth exceeded while ") and STACK_LEFT in outcome), outcome


ALGORITHMS = ["ga", "ga_parallel", "lbfgsb", "continuation", "cmaes", "bo", "de", "es", "islands", "pso", "open_es",
              "local_search", "first_order", "nelder_mead", "mma", "nsga2", "nsga3", "spea2", "moead", "sms_emoa",
              "neat", "gp"]


@pytest.mark.parametrize("name", ALGORITHMS)
def test_a_run_of_every_algorithm_that_is_not_nested_finishes_on_a_256_kib_thread(name):
    outcome = small_stack(name, 256, nested=False)["outcome"]
    assert outcome in ("generations", "converged"), outcome


@pytest.mark.parametrize("kib", [32, 64, 128, 256])
@pytest.mark.parametrize("name", ["deep_config", "deep_problem"])
def test_input_nested_to_the_readers_limit_is_read_or_refused_on_a_small_stack(name, kib):
    outcome = small_stack(name, kib, nested=False)["outcome"]
    if kib == 256 and os.environ.get("VARNEXIS_SANITIZED") == "1":
        # The address sanitizer's guard zones around every frame make the
        # readers at their depth limit need more stack than a run leaves them.
        assert outcome.startswith("RecursionError: maximum recursion depth exceeded while reading a JSON text: ") \
            and STACK_LEFT in outcome, outcome
    elif kib == 256:
        assert outcome.startswith("ValueError: invalid ") and "recursion limit exceeded" in outcome, outcome
    else:
        assert outcome.startswith("ValueError: invalid ") or outcome.startswith("RecursionError: "), outcome
