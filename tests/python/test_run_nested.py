"""Parallel runs whose fitness runs parallel work of its own: every case ends,
gives what the same runs give made sequentially, and Ctrl-C ends it. Each case
runs in a child process under a timeout, so a hang fails instead of stalling
the suite."""
import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

PRELUDE = r"""
import json, signal, sys, threading, time
import numpy as np
import varnexis._varnexis as vx

signal.signal(signal.SIGINT, signal.default_int_handler)

def ga(population, generations, seed):
    return json.dumps({
        "genome": {"type": "real", "bounds": [[-1.0, 1.0]] * 3},
        "algorithm": {"type": "ga", "population_size": population, "seed": seed,
                      "select": {"type": "tournament", "size": 2}, "crossover": {"type": "uniform"},
                      "mutate": {"type": "uniform", "rate": 0.3}},
        "objectives": ["minimize"], "stop": {"generations": generations}})

def nsga2(population, generations, seed):
    return json.dumps({
        "genome": {"type": "real", "bounds": [[-1.0, 1.0]] * 3},
        "algorithm": {"type": "nsga2", "population_size": population, "seed": seed,
                      "variation": {"crossover": {"type": "simulated_binary", "eta": 15},
                                    "mutate": {"type": "gaussian", "sigma": 0.2, "rate": 0.5}}},
        "objectives": ["minimize", "minimize"], "stop": {"generations": generations}})

def sphere(x):
    return float(np.sum(x * x))

def seed_of(x):
    return 1 + int(abs(float(x[0])) * 1e6) % 1000

def nested(x, parallel):
    return vx.run(ga(6, 3, seed_of(x)), sphere, parallel=parallel)["best_fitness"] + float(x[1])
"""

# What one child does with `parallel` standing for both levels' switch; it
# prints one JSON line of results.
CASES = {
    "direct": """
        r = vx.run(ga(16, 2, 5), lambda x: nested(x, parallel), parallel=parallel)
        print(json.dumps([r["best_fitness"], list(r["best_genome"]), r["evaluations"]]))
    """,
    # The fitness runs the nested run on a thread of its own and joins it.
    "joined_thread": """
        def fitness(x):
            out = []
            t = threading.Thread(target=lambda: out.append(nested(x, parallel)))
            t.start()
            t.join()
            return out[0]
        r = vx.run(ga(16, 2, 5), fitness, parallel=parallel)
        print(json.dumps([r["best_fitness"], list(r["best_genome"]), r["evaluations"]]))
    """,
    # Three threads, each with an outer run of its own.
    "several_outer_runs": """
        results = [None] * 3
        def outer(k):
            r = vx.run(ga(12, 2, 10 + k), lambda x: nested(x, parallel), parallel=parallel)
            results[k] = [r["best_fitness"], list(r["best_genome"])]
        threads = [threading.Thread(target=outer, args=(k,)) for k in range(3)]
        for t in threads: t.start()
        for t in threads: t.join()
        print(json.dumps(results))
    """,
    "multi_objective_outer": """
        def fitness(x):
            return [nested(x, parallel), float(x[1] - x[2])]
        r = vx.run(nsga2(12, 2, 7), fitness, parallel=parallel)
        print(json.dumps([r["front_objectives"].tolist(), [list(map(float, g)) for g in r["front_genomes"]]]))
    """,
}


def child(body, threads, *args, **kwargs):
    env = dict(os.environ)
    env.pop("VARNEXIS_NUM_THREADS", None)
    if threads is not None:
        env["VARNEXIS_NUM_THREADS"] = str(threads)
    env["OPENBLAS_NUM_THREADS"] = "1"
    return subprocess.Popen([sys.executable, "-c", PRELUDE + textwrap.dedent(body), *args], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def outcome(case, parallel, threads):
    body = "parallel = sys.argv[1] == 'parallel'\n" + textwrap.dedent(CASES[case])
    proc = child(body, threads, "parallel" if parallel else "sequential")
    try:
        out, err = proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        pytest.fail(f"{case} with {threads or 'the default'} pool threads did not end")
    assert proc.returncode == 0, err
    return json.loads(out)


@pytest.mark.parametrize("threads", [2, None], ids=["pool_2", "pool_default"])
@pytest.mark.parametrize("case", sorted(CASES))
def test_a_parallel_run_inside_a_parallel_run_ends_with_the_sequential_result(case, threads):
    assert outcome(case, True, threads) == outcome(case, False, threads)


INTERRUPTED = """
    started = threading.Event()
    def slow(x):
        started.set()
        time.sleep(0.002)
        return sphere(x)
    def fitness(x):
        # Each nested run alone lasts well beyond the time Ctrl-C is given.
        return vx.run(ga(8, 2000, seed_of(x)), slow, parallel=True)["best_fitness"]
    print("ready", flush=True)
    try:
        vx.run(ga(16, 10**6, 3), fitness, parallel=True)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    # The process stays usable: a following parallel run works.
    r = vx.run(ga(16, 3, 3), sphere, parallel=True)
    print("after", r["evaluations"], flush=True)
    # No thread was started beyond the pool's, however many maps were nested.
    import os
    print(len(os.listdir("/proc/self/task")), flush=True)
"""


@pytest.mark.parametrize("threads", [2, 4])
def test_ctrl_c_ends_a_parallel_run_inside_a_parallel_run(threads):
    proc = child(INTERRUPTED, threads)
    killer = threading.Timer(120, proc.kill)
    killer.start()
    try:
        assert proc.stdout.readline() == "ready\n"
        time.sleep(1.0)  # the nested runs are under way
        proc.send_signal(signal.SIGINT)
        sent = time.monotonic()
        line = proc.stdout.readline()
        elapsed = time.monotonic() - sent
        assert line == "interrupted\n", proc.stderr.read()
        assert elapsed < 3.0
        assert proc.stdout.readline().startswith("after ")
        assert int(proc.stdout.readline()) <= threads
        assert proc.wait() == 0
    finally:
        killer.cancel()
        proc.kill()
        proc.communicate()
