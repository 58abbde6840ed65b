"""A chain of runs nested through their fitness functions, with no depth limit
of its own: it ends with a RecursionError raised by every run of the chain
before the thread's stack runs out, and the process goes on working. Each chain
runs in a child process under a timeout, so a crash or a hang fails the case
instead of the suite. A run that is not nested is refused on no thread, however
small the thread's stack."""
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
